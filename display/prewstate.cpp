/*
 * Keeps the display part of a run across saving and resuming, and tracks which display object has
 * the keyboard focus. PresentationStateHandler receives the module state messages and hands
 * starting, saving and restoring to Start, Save and Restore; g_state is shared by all of them. The
 * small block holds the ids of the records where the bulky data lies, so a restore has to read the
 * block before anything else. The display list must then be back in place before the objects' own
 * states are handed out, because these are found by object id. Focus changes go through
 * SetFocusObject, and window activation through NotifyFocusObject.
 */
#include "display/prewstate.h"

#include <cstring>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/services.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "modules/services.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kEventFocusChanged = 9;
constexpr uint32_t kStoredIconMinimum = kObjHeaderSize + kIconTailSize;

struct State {
  // Ids of the user records; 0 stands for no record, and StoreBytes and SavePalette then store
  // nothing and report success.
  uint16_t list = 0, data = 0, index = 0, palette = 0;
  ObjectKey focus;
  // The code the focus object was last given, 1 or 0. NotifyFocusObject compares against it so
  // that the same code is not sent twice.
  uint32_t focusShown = 0;
  // Brought up to date by Save only; between saves the running counter of the record lists is the
  // one that counts.
  uint32_t nextListId = 0;
};
State g_state;

// Writes exactly 22 bytes, the last field being four bytes at offset 18, and checks no size
// itself.
void WriteBlock(uint8_t* b) {
  StoreU16LE(b + kPwListRecord, g_state.list);
  StoreU16LE(b + kPwStateDataRecord, g_state.data);
  StoreU16LE(b + kPwStateIndexRecord, g_state.index);
  StoreU16LE(b + kPwPaletteRecord, g_state.palette);
  StoreU32LE(b + kPwFocusIcon, g_state.focus.icon);
  StoreU16LE(b + kPwFocusSub, g_state.focus.sub);
  StoreU32LE(b + kPwFocusShown, g_state.focusShown);
  StoreU32LE(b + kPwNextListId, g_state.nextListId);
}

// Restore has to check the block size first, since nothing here does.
void ReadBlock(const uint8_t* b) {
  g_state.list = LoadU16LE(b + kPwListRecord);
  g_state.data = LoadU16LE(b + kPwStateDataRecord);
  g_state.index = LoadU16LE(b + kPwStateIndexRecord);
  g_state.palette = LoadU16LE(b + kPwPaletteRecord);
  g_state.focus = {LoadU32LE(b + kPwFocusIcon), LoadU16LE(b + kPwFocusSub)};
  g_state.focusShown = LoadU32LE(b + kPwFocusShown);
  g_state.nextListId = LoadU32LE(b + kPwNextListId);
}

plat::HWND Window() { return Display().PresentationWindowHandle; }

// Every record of the global list gets the message (a cleared parameter record, arg as given).
void SendToEveryObject(uint16_t message, uint16_t arg) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return;
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
    // A fresh record for each object, so that what one object writes into it does not reach the
    // next.
    ObjectParams p;
    p.arg = arg;
    SendObjectMessage(AsObject(r), message, &p);
  }
  RecordListUnlock(list);
}

int32_t SendCleared(DisplayObject* o, uintptr_t message, uintptr_t) {
  ObjectParams p;
  SendObjectMessage(o, static_cast<uint16_t>(message), &p);
  return 1;
}

// ---- Saving and restoring the objects' own states.

struct StateContext {
  // Set by HandStates before each message. Together with the tag it makes the key of an index
  // entry, so different objects may use the same tags.
  uint32_t objectId = 0;
  int32_t error = 0;
  // Saving.
  std::vector<uint8_t> data, index;
  // Restoring.
  const uint8_t* savedData = nullptr;
  uint32_t savedDataSize = 0;
  const uint8_t* savedIndex = nullptr;
  uint32_t savedIndexSize = 0;
};

// Appends one index entry and then the state's bytes. The offset is the data size before the
// append: states of 40 and 10 bytes get offset 0, size 40 and offset 40, size 10. A missing or
// empty block still gets an entry, with size 0.
int32_t WriteState(void* context, int32_t tag, MemHandle* block) {
  auto* c = static_cast<StateContext*>(context);
  const MemHandle h = block ? *block : 0;
  const auto size = static_cast<uint32_t>(h ? MemSize(h) : 0);
  uint8_t entry[kStateIndexEntrySize];
  StoreU32LE(entry, c->objectId);
  StoreU32LE(entry + 4, static_cast<uint32_t>(tag));
  StoreU32LE(entry + 8, static_cast<uint32_t>(c->data.size()));
  StoreU32LE(entry + 12, size);
  try {
    c->index.insert(c->index.end(), entry, entry + sizeof entry);
    if (size) {
      const auto* bytes = static_cast<const uint8_t*>(MemLock(h));
      c->data.insert(c->data.end(), bytes, bytes + size);
      MemUnlock(h);
    }
  } catch (const std::bad_alloc&) {
    c->error = kNoMemory;
    return kNoMemory;
  }
  return 0;
}

// Searches the index from the start for the object id and tag, and the first match decides.
// Finding no entry is not an error: the answer is 0 and the block stays 0.
int32_t ReadState(void* context, int32_t tag, MemHandle* block) {
  auto* c = static_cast<StateContext*>(context);
  if (block) *block = 0;
  for (uint32_t at = 0; at + kStateIndexEntrySize <= c->savedIndexSize; at += kStateIndexEntrySize) {
    const uint8_t* e = c->savedIndex + at;
    if (LoadU32LE(e) != c->objectId || LoadU32LE(e + 4) != static_cast<uint32_t>(tag)) continue;
    // The sum below is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32
    // bits and pass the test.
    const uint32_t offset = LoadU32LE(e + 8), size = LoadU32LE(e + 12);
    // The index was checked when it was loaded; a stretch outside the data is never copied all the same.
    if (size == 0 || static_cast<uint64_t>(offset) + size > c->savedDataSize) return 0;
    const MemHandle h = MemNewCopy(c->savedData + offset, static_cast<int32_t>(size));
    if (!h) {
      c->error = kNoMemory;
      return kNoMemory;
    }
    // With nowhere to put the copy, nobody would own it, so it is freed at once.
    if (block) *block = h;
    else MemFree(h);
    return 0;
  }
  return 0;
}

// Message 66 or 67 to one object with the context and its callback; a non-zero arg in the answer is
// kept as the error.
void HandStates(DisplayObject* o, StateContext* c, uint16_t message, ObjectStateCallback callback) {
  ObjectParams p;
  p.ptr = c;
  p.stateCallback = callback;
  // Must be set before the message goes out, because the object calls back during it and the
  // callback reads the id.
  c->objectId = ObjectId(o);
  SendObjectMessage(o, message, &p);
  // An error the callback has already noted wins over the one the object answers with.
  if (p.arg && !c->error) c->error = p.arg;
}

// SaveObjectStates ignores the result of the walk and looks at the error in the context.
int32_t SaveOneObject(DisplayObject* o, void* data) {
  auto* c = static_cast<StateContext*>(data);
  HandStates(o, c, kMsgSaveState, WriteState);
  return c->error ? 1 : 0;
}

// Answers 0 even after an error; RestoreDisplay picks the error up from the context when the walk
// is over.
int32_t RestoreOneObject(DisplayObject* o, void* data) {
  HandStates(o, static_cast<StateContext*>(data), kMsgRestoreState, ReadState);
  // Dirty-area lists that came with the saved record belong to the rectangle store of the earlier
  // run, so they are dropped.
  SetObjectOwnList(o, 0);
  SetObjectLayerList(o, 0);
  return 0;
}

int32_t StoreBytes(uint16_t record, const std::vector<uint8_t>& bytes) {
  if (!record) return 0;
  // An empty vector may have a null data pointer, so an empty string stands in for it with size 0.
  return StoreUserRecordBytes(record, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                              static_cast<int32_t>(bytes.size()));
}

int32_t SaveObjectStates() {
  StateContext c;
  try {
    c.data.reserve(1024);
    c.index.reserve(1024);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  FindDisplayObject(nullptr, SaveOneObject, &c);
  if (c.error) return c.error;
  // The data is stored before the index; if it fails, the index record is left as it was.
  if (int32_t e = StoreBytes(g_state.data, c.data)) return e;
  return StoreBytes(g_state.index, c.index);
}

int32_t SaveDisplayList() {
  RecordList* list = GlobalDisplayList();
  std::vector<uint8_t> copy;
  if (uint8_t* base = RecordListLock(list)) {
    try {
      // Only the bytes in use are copied, framing words included, so the record has the very
      // layout that SavedDisplayListIsSound checks.
      copy.assign(base, base + list->used);
    } catch (const std::bad_alloc&) {
      RecordListUnlock(list);
      return kNoMemory;
    }
    RecordListUnlock(list);
    // In the copy every icon object takes its storable form; the live list keeps its procedures.
    for (uint32_t at = 2; at + 2 <= copy.size();) {
      // The size word counts itself and the body but not the trailing copy of the size. A record
      // of 50 bytes at offset 2 has its trailing word at 52, and the next record begins at 54.
      const uint16_t size = LoadU16LE(copy.data() + at);
      // The closing zero word ends the walk here.
      if (size == 0 || at + size > copy.size()) break;
      SaveObjectKind(AsObject(copy.data() + at));
      at += size + 2u;
    }
  }
  return StoreBytes(g_state.list, copy);
}

// Loads a record as a block the caller owns; 0 with *error set when it cannot (5002 when it is missing).
MemHandle LoadRecord(uint16_t record, int32_t* size, int32_t* error) {
  MemHandle copy = 0;
  *size = 0;
  // On success *error is left untouched, so a caller can use one variable for several loads.
  if (const int32_t e = LoadUserRecordCopy(record, &copy, size)) {
    *error = e;
    return 0;
  }
  return copy;
}

// Takes over the block in every case: it becomes the global list's memory, or is freed at once
// when used is 0. The previous list is freed first, without any message to its objects.
void AdoptList(MemHandle block, uint32_t used) {
  RecordList* list = GlobalDisplayList();
  FreeGlobalDisplayList();
  RecordListInit(list);
  if (!block || used == 0) {
    if (block) MemFree(block);
    return;
  }
  list->handle = block;
  // The block goes in as unlocked, whatever locks the caller had on it; callers must have unlocked
  // it before.
  list->base = nullptr;
  list->used = used;
  list->locks = 0;
  if (!RecordListLock(list)) return;
  // Stored icon objects carry a zero procedure word, so this has to happen before any message is
  // sent to them.
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) RestoreObjectProcs(AsObject(r));
  RecordListUnlock(list);
}

int32_t RestoreDisplay() {
  // The live list gives way to the saved one: its objects are freed as at the end of a run, or their OLE
  // objects, text edits and members would outlive them.
  SendToEveryObject(kMsgFree, 0);
  int32_t error = 0, size = 0;
  const MemHandle listBlock = LoadRecord(g_state.list, &size, &error);
  // Without a saved list the display starts empty; error is the load's own code, or still 0 if the
  // load reported none.
  if (!listBlock) {
    AdoptList(0, 0);
    return error;
  }
  uint32_t maxId = 0;
  // Checked before adoption, because walking the list steps by the size words found in it.
  bool sound = SavedDisplayListIsSound(static_cast<const uint8_t*>(MemLock(listBlock)), static_cast<uint32_t>(size), &maxId);
  MemUnlock(listBlock);
  if (!sound) {
    MemFree(listBlock);
    AdoptList(0, 0);
    return kErrRunStateMismatch;
  }
  // From here on the global list owns the block, so the paths below must not free it.
  AdoptList(listBlock, static_cast<uint32_t>(size));
  // New objects get ids above every restored one, whatever the block's counter says.
  if (maxId >= g_state.nextListId) SetNextRecordListId(maxId + 1);

  int32_t dataSize = 0, indexSize = 0;
  const MemHandle data = LoadRecord(g_state.data, &dataSize, &error);
  // The index is not loaded when the data failed, so the first error is the one returned. The list
  // adopted above stays in either case.
  const MemHandle index = data ? LoadRecord(g_state.index, &indexSize, &error) : 0;
  if (!data || !index) {
    if (data) MemFree(data);
    return error;
  }
  StateContext c;
  // Both blocks stay locked until the walk is over, since ReadState copies straight from these
  // pointers.
  c.savedData = static_cast<const uint8_t*>(MemLock(data));
  c.savedDataSize = static_cast<uint32_t>(dataSize);
  c.savedIndex = static_cast<const uint8_t*>(MemLock(index));
  c.savedIndexSize = static_cast<uint32_t>(indexSize);
  if (StateIndexIsSound(c.savedIndex, c.savedIndexSize, c.savedDataSize)) {
    FindDisplayObject(nullptr, RestoreOneObject, &c);
    error = c.error;
  } else {
    error = kErrRunStateMismatch;
  }
  MemUnlock(index);
  MemUnlock(data);
  MemFree(index);
  MemFree(data);
  // States that do not match throw away the list adopted above as well; other errors, such as
  // running out of memory, keep it.
  if (error == kErrRunStateMismatch) AdoptList(0, 0);
  return error;
}

int32_t RestorePalette() {
  int32_t size = 0, error = 0;
  const MemHandle record = LoadRecord(g_state.palette, &size, &error);
  if (!record) {
    Display().RestoreSavedPalette(nullptr, 0);
    return error;
  }
  Display().RestoreSavedPalette(static_cast<const uint8_t*>(MemLock(record)), size);
  MemUnlock(record);
  MemFree(record);
  return 0;
}

int32_t SavePalette() {
  uint32_t size = 0;
  const MemHandle record = Display().SaveCurrentPalette(&size);
  if (!record) return kNoMemory;
  // The block is ours until a store succeeds: it is freed when there is no record to put it in and
  // when storing fails, but not after a success.
  if (!g_state.palette) {
    MemFree(record);
    return 0;
  }
  const int32_t error = StoreUserRecord(g_state.palette, record, static_cast<int32_t>(size));
  if (error) MemFree(record);
  return error;
}

// The window's background follows the piece; it is set after the palette so that its brush is matched
// against the palette the piece paints in.
void UsePieceBackground() { Display().SetBackgroundColour(Display().GetPieceBackgroundColour()); }

int32_t Start(ModuleStateMessage* m) {
  g_state.list = NewUserRecordId();
  g_state.data = NewUserRecordId();
  g_state.index = NewUserRecordId();
  g_state.palette = NewUserRecordId();
  Display().ResetPiecePalette();
  UsePieceBackground();
  Display().SetPendingTransitionNumber(-1);
  DropAllObjectFocus();
  SetRolloverPresent(0);
  m->blockSize = kPresentationBlockSize;
  // Written last, so that the block holds the new record ids and the dropped focus.
  if (m->block) WriteBlock(m->block);
  return 0;
}

int32_t Restore(ModuleStateMessage* m) {
  // The size has to match exactly here, while Save also accepts a larger block.
  if (!m->block || m->blockSize != kPresentationBlockSize) return kErrRunStateMismatch;
  ReadBlock(m->block);
  Display().SetPendingTransitionNumber(0);
  // No object has been told of the focus in this run yet. With a saved 1 left here, the next
  // NotifyFocusObject(1) would be skipped.
  g_state.focusShown = 0;
  // Set before the list is loaded; RestoreDisplay raises it further if a restored id is not below
  // it.
  SetNextRecordListId(g_state.nextListId);
  // A resumed run gets no start message: the piece's colours are taken here as well.
  int32_t error = RestorePalette();
  UsePieceBackground();
  const int32_t display = RestoreDisplay();
  // The display is restored even if the palette failed, but the palette's error is reported first.
  return error ? error : display;
}

int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kPresentationBlockSize) return kErrRunStateMismatch;
  // Paints what is still queued, so that the objects are saved with their pending redraws done.
  Display().UpdateScreen();
  // Draws one id from the counter to learn where it stands; the resumed run goes on from that
  // number.
  g_state.nextListId = NewRecordListId();
  WriteBlock(m->block);
  if (int32_t e = SavePalette()) return e;
  if (int32_t e = SaveObjectStates()) return e;
  return SaveDisplayList();
}

void StartOrStopMotion(bool start) {
  if (start) Later().StartMotionTask();
  else Later().StopMotionTask();
}

}  // namespace

// Walks the records by their size words. With one record of 50 bytes the total is 2 + 50 + 2 + 2 =
// 56, end is 54, the trailing size lies at 52, and the step leads from 2 to 54, exactly the end.
// Zero bytes and two lone zero words both count as an empty list. maxId is filled as the walk
// goes, so it means something only when the answer is true.
bool SavedDisplayListIsSound(const uint8_t* b, uint32_t size, uint32_t* maxId) {
  if (maxId) *maxId = 0;
  if (size == 0) return true;
  if (!b || size < 4 || LoadU16LE(b) != 0 || LoadU16LE(b + size - 2) != 0) return false;
  const uint32_t end = size - 2;  // where the closing zero word lies
  uint32_t at = 2;
  while (at < end) {
    if (end - at < 2) return false;
    const uint16_t recordSize = LoadU16LE(b + at);
    if (recordSize < kObjHeaderSize || (recordSize & 1) != 0) return false;
    if (static_cast<uint64_t>(at) + recordSize + 2 > end) return false;
    if (LoadU16LE(b + at + recordSize) != recordSize) return false;
    // A zero procedure word marks a stored icon object, whose tail must lie inside the record.
    if (LoadU32LE(b + at + kObjProc) == 0 && recordSize < kStoredIconMinimum) return false;
    const uint32_t id = LoadU32LE(b + at + kObjId);
    if (maxId && id > *maxId) *maxId = id;
    at += recordSize + 2u;
  }
  return at == end;
}

bool StateIndexIsSound(const uint8_t* index, uint32_t indexSize, uint32_t dataSize) {
  if (indexSize % kStateIndexEntrySize != 0) return false;
  if (indexSize && !index) return false;
  for (uint32_t at = 0; at < indexSize; at += kStateIndexEntrySize) {
    const uint64_t offset = LoadU32LE(index + at + 8), length = LoadU32LE(index + at + 12);
    // Added in 64 bits so the sum cannot wrap. The length must also fit a signed 32-bit number,
    // because ReadState passes it on as one.
    if (offset + length > dataSize || length > 0x7FFFFFFFu) return false;
  }
  return true;
}

int32_t PresentationStateHandler(ModuleStateMessage* m) {
  if (!m) return 0;
  switch (m->message) {
    case kModuleStateProgramStart:
      g_state.focus = ObjectKey{};
      return 0;
    case kModuleStateStart:
      return Start(m);
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      return Save(m);
    case kModuleStateEnd:
      // The objects must hear this while their records still exist, so the list is freed after it.
      SendToEveryObject(kMsgFree, 0);
      FreeGlobalDisplayList();
      Display().BitmapCacheFlush();
      Later().ClearDefaultButton();
      Later().ReleaseAssetCache();
      return 0;
    case kModuleStateDiscard:
      DropAllObjectFocus();
      Display().BitmapCacheFlush();
      Later().ClearDefaultButton();
      for (uint16_t r : {g_state.list, g_state.data, g_state.index})
        if (r) RemoveUserRecord(r);
      Later().ReleaseAssetCache();
      return 0;
    case kModuleStateKernelStops:
    case kModuleStateKernelRuns: {
      const bool runs = m->message == kModuleStateKernelRuns;
      SendToEveryObject(kMsgPause, runs ? 1 : 0);
      // Stopping needs no window, starting does. Without one, the motion starts later, when the
      // display is resumed.
      if (!runs) StartOrStopMotion(false);
      else if (Window()) StartOrStopMotion(true);
      return 0;
    }
    case kModuleStateActivated:
      NotifyFocusObject(1);
      return 0;
    case kModuleStateDeactivated:
      NotifyFocusObject(0);
      return 0;
    case kModuleStateDisplayResumed:
      // While the kernel is stopped the motion stays off; the message that the kernel runs again
      // starts it.
      if (!Engine().KernelStoppedFlag) StartOrStopMotion(true);
      SendToEveryObject(kMsgShown, 0);
      Modules().SendKivoNotification(kKivoNotifyPresentationShown, Window());
      return 0;
    case kModuleStateDisplaySuspended:
      Modules().SendKivoNotification(kKivoNotifyPresentationClosed, Window());
      SendToEveryObject(kMsgClosing, 0);
      SweepDisplayObjects(GlobalDisplayList(), 1);
      StartOrStopMotion(false);
      return 0;
    default:
      return 0;
  }
}

void GetFocusObject(ObjectKey* out) {
  if (out) *out = g_state.focus;
}

uint32_t FocusShown() { return g_state.focusShown; }

int32_t IsPresentationWindowActive() {
  const plat::HWND w = Window();
  // The window is tested first, since with no window and no active window both handles would be 0
  // and compare equal.
  return w && plat::GetActiveWindow() == w ? 1 : 0;
}

namespace {

// Sends message 62 to an icon object when it exists: its answer, or 0.
int32_t SendFocus(const ObjectKey& key, uint16_t code, plat::HDC dc) {
  DisplayObject* o = FindIconObject(key.icon, key.sub);
  if (!o) return 0;
  ObjectParams p;
  p.arg = code;
  p.dc = dc;
  const int32_t answer = SendObjectMessage(o, kMsgFocus, &p);
  // FindIconObject leaves the list locked when it finds the object, so the unlock belongs to this
  // path only.
  UnlockDisplayList();
  return answer;
}

bool IsSprite(uint32_t icon) { return NodeGetType(icon) == kNodeSprite; }

}  // namespace

// The new object is asked first, and the old one is told it lost the focus only if the new one
// accepts. A refusal therefore leaves everything as it was. Setting the same key again sends no
// message.
int32_t SetFocusObject(uint32_t icon, uint16_t sub) {
  const ObjectKey key{icon, sub};
  if (key.icon == g_state.focus.icon && key.sub == g_state.focus.sub) {
    if (icon && !IsSprite(icon)) Shell().SetFocusWindow(Window());
    return 1;
  }
  // Dropping the focus (icon 0) succeeds even without a window. A real icon is refused unless
  // there is a DC and the object exists and accepts.
  int32_t accepted = icon == 0 ? 1 : 0;
  uint32_t shown = 0;
  const plat::HWND window = Window();
  if (const plat::HDC dc = window ? Display().GetScreenDC() : 0) {
    if (icon && IconObjectExists(icon, sub)) {
      accepted = SendFocus(key, 1, dc) ? 1 : 0;
      shown = static_cast<uint32_t>(IsPresentationWindowActive());
    }
    if (accepted && (g_state.focus.icon || g_state.focus.sub)) SendFocus(g_state.focus, 0, dc);
    Display().ReleaseScreenDC(window, dc);
  }
  if (accepted) {
    g_state.focus = key;
    g_state.focusShown = shown;
    RaiseEvent(kEventFocusChanged, 0);
    if (shown && !IsSprite(icon)) Shell().SetFocusWindow(window);
  }
  return accepted;
}

void NotifyFocusObject(uint32_t code) {
  if (code == g_state.focusShown || (!g_state.focus.icon && !g_state.focus.sub)) return;
  const plat::HWND window = Window();
  const plat::HDC dc = window ? Display().GetScreenDC() : 0;
  if (!dc) {
    // Nothing could be sent, so the state goes to 0, and a later call with 1 gets through once a
    // DC can be had.
    g_state.focusShown = 0;
    return;
  }
  SendFocus(g_state.focus, static_cast<uint16_t>(code), dc);
  g_state.focusShown = code;
  Display().ReleaseScreenDC(window, dc);
}

void DropAllObjectFocus() {
  SetFocusObject(0, 0);
  Later().SetResponseMarking(0);
  SendToIconObjects(kMsgErase);
}

void SendToIconObjects(uint16_t message) { ForEachDisplayObject(SendCleared, message, 0, nullptr); }

void InstallPresentationStateServices() {
  DisplayServices& d = Display();
  d.GetFocusObject = [](IconObjectRef* out) {
    if (out) *out = {g_state.focus.icon, g_state.focus.sub};
  };
  d.SetFocusObject = [](uint32_t icon, int32_t sub) { SetFocusObject(icon, static_cast<uint16_t>(sub)); };
  d.DropAllObjectFocus = DropAllObjectFocus;
  SetModuleStateHandler(kPresentationStateSlot, PresentationStateHandler);
}

namespace display_test {
void ResetPresentationState() { g_state = State{}; }
}  // namespace display_test
