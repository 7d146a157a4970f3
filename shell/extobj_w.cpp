/*
 * Gives display objects whose drawing and input belong to a library entry a place in the display
 * list. CreateProcDisplayObject wraps an external record in a display record and registers it with
 * ExternalDisplayObjectProc, which turns display messages into entry calls with small numeric
 * codes or passes them to the default procedure. The request functions find an object by id, which
 * leaves the display list locked, send it one message and unlock. Update areas gather in lists
 * kept in the object's own record until a paint uses them.
 */
#include "shell/extobj_w.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "display/dirtyrect.h"
#include "display/dobject.h"
#include "display/funcpict.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "shell/extapi_w.h"

namespace {

constexpr int32_t kExternalLayer = 0;
// Carries two kinds of call, told apart by wparam: kExternalAddRectCode extends an update list
// here, other values go to the entry as its code.
constexpr uint16_t kMsgUser = kMsgOutside;  // 28: the outside code's own calls
constexpr uint16_t kMsgNameSet = 54, kMsgNameGet = 55, kMsgNameErase = 56;

// One counter for all icons, running from 100 to 0x7FFF and then back to 100.
uint16_t g_next_sub = kExternalFirstSub;

// The right and bottom edges lie outside: a rectangle from 10 to 20 holds x = 10 but not 20, and
// an empty one holds no point.
bool Hit(const plat::RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// x goes in the low word and y in the high word, 16 bits each, so x = -1 and y = 2 give
// 0x0002FFFF.
uint32_t PointWord(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
}

// The object's own name starts right after the 132-byte head. Case is ignored.
bool NameMatches(const uint8_t* ext, const void* name) {
  if (!name) return false;
  const char* own = reinterpret_cast<const char*>(ext + kExternalRecordHead);
  return strncasecmp(own, static_cast<const char*>(name), kExternalNameMax) == 0;
}

// The object of the id, with the list locked once more (the caller unlocks), or null.
DisplayObject* ExternalObject(uint32_t id) {
  DisplayObject* o = GetIconObjectById(id);
  // The lookup has locked the list, but a caller that gets null does not unlock, so the lock for
  // an object of another kind must be given back here.
  if (o && IconObjectKind(o) != ExternalDisplayObjectProc) {
    UnlockDisplayList();
    return nullptr;
  }
  return o;
}

}  // namespace

// The lock is only a test that the handle is usable and is undone at once. A caller that passes
// the block's present size therefore gets the check without a resize. *out is cleared first, so it
// stays 0 on every failure.
int32_t ResizeExternalArg(MemHandle block, int32_t size, MemHandle* out) {
  if (out) *out = 0;
  if (!block || size < 0 || !MemLock(block)) return kExternalArgUnlockable;
  MemUnlock(block);
  if (MemSize(block) != size && !MemReAlloc(block, size, 0)) return kExternalArgUnlockable;
  if (out) *out = block;
  return 0;
}

MemHandle ExternalNameBlock(const ObjectParams& p) { return LoadU32LE(p.kind4 + kExtNameBlockAt); }
void StoreExternalNameBlock(ObjectParams* p, MemHandle block) { StoreU32LE(p->kind4 + kExtNameBlockAt, block); }

// Offsets such as kExtDrawListAt count from this address, not from the start of the object.
uint8_t* ExternalRecordOf(DisplayObject* object) { return ObjectBytes(object) + kObjHeaderSize; }

int32_t ExternalDisplayObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  uint8_t* ext = ExternalRecordOf(o);
  auto* p = static_cast<ObjectParams*>(parameter);
  const plat::RECT bounds = ObjectBounds(o);
  switch (message) {
    case kMsgPaint:
      if (p) {
        // The library draws only what was asked for: the clip keeps it off the rest of the window.
        const int saved = plat::SaveDC(p->dc);
        // Code 2 asks the entry to paint, with the device context as arg1.
        if (ClipToRectList(LoadU16LE(ext + kExtDrawListAt), &bounds, p->dc))
          CallExternalEntry(ext, 2, static_cast<uint32_t>(p->dc), 0);
        plat::RestoreDC(p->dc, saved);
        // Back to the empty state a new object starts in, so the next paint covers only areas
        // added after this one.
        StoreU16LE(ext + kExtDrawListAt, 0);
      }
      return 0;
    case kMsgHitTest:
      // The entry's non-zero answer lets the point through.
      if (!p || !Hit(bounds, p->x, p->y) || CallExternalEntry(ext, 14, 0, PointWord(p->x, p->y))) return 0;
      // Reached only for a point inside the bounds to which the entry answered 0. The tests stop
      // at the first that holds, so the entry is not asked about points outside.
      p->id = ObjectId(o);
      return -1;
    case kMsgMouseDown:
    case kMsgMouseUp:
      CallExternalEntry(ext, message == kMsgMouseDown ? 13 : 7, 0, p ? PointWord(p->x, p->y) : 0);
      return 0;
    case kMsgKey:
      // Code 6 when p->arg is set, else 5. The entry's answer goes back to the sender, while the
      // answers to the mouse codes above are dropped.
      return static_cast<int32_t>(CallExternalEntry(ext, p && p->arg ? 6 : 5, 0, p ? PointWord(p->x, p->y) : 0));
    case kMsgFree:
      // The entry hears of the end (code 1) first, while its library is still loaded; after
      // ReleaseExternalLibrary its code may be gone. The default procedure comes last because the
      // steps before it still use the record.
      CallExternalEntry(ext, 1, 0, 0);
      SendObjectMessage(o, kMsgQueueLayer, nullptr);
      ReleaseExternalLibrary(ext);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgUser:
      if (p && p->wparam == kExternalAddRectCode) {
        // List 2 is the one kMsgPaint clips to; any other number goes to the second list.
        const size_t at = p->arg == 2 ? kExtDrawListAt : kExtSecondListAt;
        StoreU16LE(ext + at, AddDirtyRect(LoadU16LE(ext + at), p->rect));
        InvalidateObjectRect(o, p->rect);
        SetDisplayDirty(1);
        p->result = 0;
      } else if (p) {
        // p->result carries the value in and the answer out. The 16-bit arg is sign-extended, so
        // 0xFFFF reaches the entry as 0xFFFFFFFF.
        p->result = static_cast<intptr_t>(
            CallExternalEntry(ext, p->wparam, static_cast<uint32_t>(static_cast<int16_t>(p->arg)), static_cast<uint32_t>(p->result)));
      }
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgShown:
    case kMsgClosing:
      CallExternalEntry(ext, message == kMsgShown ? 8 : 9, 0, 0);
      return 0;
    case kMsgNameSet:
    case kMsgNameGet:
    case kMsgNameErase:
      // These three messages address an object by name: 0 says the name is another's, and 1 below
      // says it matched, whatever the entry answered.
      if (!p || !NameMatches(ext, p->ptr)) return 0;
      if (message == kMsgNameErase) {
        // A non-zero answer to code 12 keeps the object from being erased.
        if (!CallExternalEntry(ext, 12, 0, 0)) SendObjectMessage(o, kMsgErase, nullptr);
      } else if (message == kMsgNameSet) {
        p->result = static_cast<intptr_t>(CallExternalEntry(ext, 10, 0, static_cast<uint32_t>(p->result)));
      } else {
        const auto answer = static_cast<MemHandle>(CallExternalEntry(ext, 11, 0, static_cast<uint32_t>(p->result)));
        MemHandle block = 0;
        // The entry's answer is a memory handle; it is stored only after it has proved lockable.
        if (answer && ResizeExternalArg(answer, MemSize(answer), &block) == 0) StoreExternalNameBlock(p, block);
      }
      return 1;
    case kMsgSaveState:
      if (p && p->stateCallback) {
        const auto answer = static_cast<MemHandle>(CallExternalEntry(ext, 3, 0, 0));
        MemHandle block = 0;
        if (answer && ResizeExternalArg(answer, MemSize(answer), &block) == 0) {
          // A save that could not be kept is the display state's error, not a silent loss.
          if (const int32_t error = p->stateCallback(p->ptr, kExternalStateTag, &block)) p->arg = static_cast<uint16_t>(error);
          // Frees whatever handle the callback left in block, also when the callback reported an
          // error.
          MemFree(block);
        }
      }
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgRestoreState:
      // The entry has to be looked up again before it can take its data, so nothing is read back
      // unless the rebind succeeds.
      if (p && p->stateCallback && RebindExternalEntry(ext) == 1) {
        MemHandle block = 0;
        if (const int32_t error = p->stateCallback(p->ptr, kExternalStateTag, &block)) p->arg = static_cast<uint16_t>(error);
        if (block) CallExternalEntry(ext, 4, block, 0);
      }
      return DisplayObjectDefaultProc(o, message, parameter);
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

int32_t CreateProcDisplayObject(const uint8_t* record, uint32_t size, uint32_t icon, uint16_t kind, uint32_t) {
  // The size word inside the record must agree with the size given, since the copy below relies on
  // it.
  if (!record || size < kExternalRecordHead || LoadU16LE(record + kExtSizeAt) != size) return 0;
  // Rounded up to an even length, so that the tail starts on an even offset: 301 bytes become 302,
  // and 300 stay 300.
  const uint32_t front = (kObjHeaderSize + size + 1u) & ~1u;
  if (front + kIconTailSize > kRecordMaxSize) return 0;
  std::vector<uint8_t> bytes(front + kIconTailSize, 0);
  StoreU16LE(bytes.data() + kObjSize, static_cast<uint16_t>(front));
  std::memcpy(bytes.data() + kObjHeaderSize, record, size);
  uint8_t* ext = bytes.data() + kObjHeaderSize;
  StoreU16LE(ext + kExtKindAt, kind);
  // List numbers that came in with the record are dropped; the new object starts with no pending
  // areas.
  StoreU16LE(ext + kExtDrawListAt, 0);
  StoreU16LE(ext + kExtSecondListAt, 0);
  plat::RECT r;
  r.left = static_cast<int32_t>(LoadU32LE(ext + kExtRectAt));
  r.top = static_cast<int32_t>(LoadU32LE(ext + kExtRectAt + 4));
  r.right = static_cast<int32_t>(LoadU32LE(ext + kExtRectAt + 8));
  r.bottom = static_cast<int32_t>(LoadU32LE(ext + kExtRectAt + 12));
  SetObjectBounds(AsObject(bytes.data()), r);
  // A sub id of its own, so that an icon may own several such objects.
  for (uint32_t tries = 0; tries < 0x8000u && IconObjectExists(icon, g_next_sub); ++tries)
    g_next_sub = g_next_sub >= 0x7FFF ? kExternalFirstSub : static_cast<uint16_t>(g_next_sub + 1);
  // The 0x8000 tries above are enough to pass all 32668 values from 100 to 0x7FFF. The counter
  // moves on before the creation, so a failed one uses up its number too.
  const uint16_t sub = g_next_sub;
  g_next_sub = g_next_sub >= 0x7FFF ? kExternalFirstSub : static_cast<uint16_t>(g_next_sub + 1);
  const uint32_t id = CreateIconObject(bytes.data(), ExternalDisplayObjectProc, icon, sub, kObjClassObjects, kExternalLayer);
  if (!id) return 0;
  // The id exists only now, so it is written into the object in the list and not into the local
  // buffer, which ends with this call.
  if (DisplayObject* o = GetIconObjectById(id)) {
    StoreU32LE(ExternalRecordOf(o) + kExtObjectAt, id);
    UnlockDisplayList();
  }
  return static_cast<int32_t>(id);
}

int32_t SetFunctionContainerWord(uint32_t icon, uint32_t word) {
  DisplayObject* o = FindIconObject(icon, kFunctionPictureSub);
  if (!o) return -1;
  int32_t result = -1;
  const uint16_t size = ObjectSize(o);
  // Both tests come before the write: the kind shows that the record has this layout, the size
  // that it is long enough. In a record of 200 bytes the word starts at offset 192.
  if (IconObjectKind(o) == FunctionPictureProc && size >= kObjHeaderSize + kIconTailSize) {
    StoreU32LE(ObjectBytes(o) + size - 8, word);
    result = 0;
  }
  UnlockDisplayList();
  return result;
}

plat::LRESULT EraseExternalObject(uint32_t id) {
  if (DisplayObject* o = ExternalObject(id)) {
    ObjectParams q;
    SendObjectMessage(o, kMsgErase, &q);
    UnlockDisplayList();
  }
  return 0;
}

// Only the low 16 bits of request[1] travel in q.arg. The unlock waits until the message is done,
// because o points into the locked list.
plat::LRESULT CallExternalObject(uint32_t code, const uint32_t* request) {
  if (!request) return 0;
  DisplayObject* o = ExternalObject(request[0]);
  if (!o) return 0;
  ObjectParams q;
  q.arg = static_cast<uint16_t>(request[1]);
  q.result = static_cast<intptr_t>(request[2]);
  q.wparam = code;
  SendObjectMessage(o, kMsgUser, &q);
  UnlockDisplayList();
  return static_cast<plat::LRESULT>(static_cast<uint32_t>(q.result));
}

void InvalidateExternalObject(const int32_t* request) {
  if (!request) return;
  DisplayObject* o = ExternalObject(static_cast<uint32_t>(request[0]));
  if (!o) return;
  ObjectParams q;
  q.arg = static_cast<uint16_t>(request[1]);
  // The request's words 2 to 5 are left, top, right and bottom.
  q.rect = {request[2], request[3], request[4], request[5]};
  q.wparam = kExternalAddRectCode;
  SendObjectMessage(o, kMsgUser, &q);
  UnlockDisplayList();
}

void InstallExternalObjects() {
  DisplayServices& d = Display();
  d.CreateProcDisplayObject = CreateProcDisplayObject;
  d.SetFunctionContainerWord = SetFunctionContainerWord;
}
