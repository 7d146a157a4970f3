/*
 * Shows sprites as display objects and keeps their state over saves. ShowKivoSprite builds a byte
 * record, makes an instance of the icon's asset and hands the record to the display list with
 * SpriteObjectProc, which turns display messages into calls on that instance until a free or erase
 * message releases it. Those calls go through the SpriteAssets() table, whose defaults act as an
 * empty module. Records hold handles into a process-local pointer table, so a restored object must
 * get a new instance before other messages reach it. Asset states go to two user records through
 * AssetStateHandler, instance states through callbacks. An object fetched by id keeps the display
 * list held until UnlockDisplayList.
 */
#include "engine/sprite.h"

#include <cstring>

#include "base/clk.h"
#include "base/key_w.h"
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/inputq.h"
#include "engine/laterlinks.h"
#include "engine/movieicon.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"

namespace {

constexpr int32_t kShortBlock = kErrBadSlot;  // 5000
constexpr int32_t kNoMemory = 8;

// Ids of the user records made by the last save or taken over by the last restore, 0 for none. The
// next save removes them before it makes new ones.
struct Saved {
  uint16_t table = 0;
  uint16_t data = 0;
};
Saved g_saved;

// A key of the input queue, the key word the sprite gets for it, and the second word sent beside
// it.
struct KeyRow {
  uint32_t key, event, other;
};
// The rows from 0x70 to 0x7B share the key word 0x10, so a sprite can tell them apart only by the
// other word.
constexpr KeyRow kKeys[] = {
    {0x08, 8, 0x33},     {0x0D, 0x0D, 0x24},  {0x23, 4, 0x77},     {0x24, 1, 0x73},     {0x25, 0x1C, 0x7B},
    {0x26, 0x1E, 0x7E},  {0x27, 0x1D, 0x7C},  {0x28, 0x1F, 0x7D},  {0x2E, 0x7F, 0x75},  {0x70, 0x10, 0x7A},
    {0x71, 0x10, 0x78},  {0x72, 0x10, 0x63},  {0x73, 0x10, 0x76},  {0x74, 0x10, 0x60},  {0x75, 0x10, 0x61},
    {0x76, 0x10, 0x62},  {0x77, 0x10, 0x64},  {0x78, 0x10, 0x65},  {0x79, 0x10, 0x6D},  {0x7A, 0x10, 0x67},
    {0x7B, 0x10, 0x6F},
};

void ReadGlobalTempo() {
  if (Engine().ReadGlobalTempo) Engine().ReadGlobalTempo();
}

}  // namespace

// False only for a static sprite that asks for neither idle events nor steps. The answer decides
// whether the object is registered with SetMover.
bool SpriteWantsSteps(const SpriteInfo& info) {
  return !(info.options & kSpriteStatic) || (info.flags & (kSpriteWantsIdle | kSpriteWantsSteps)) != 0;
}

// Only the width and height of the asset's rectangle count; its own origin is dropped. A default
// of {10, 20, 110, 70} at position (5, 5) gives {5, 5, 105, 55}. A size, when given, replaces the
// asset's.
plat::RECT SpriteRect(const plat::RECT& assetDefault, const plat::POINT* size, plat::POINT position) {
  plat::RECT r{0, 0, assetDefault.right - assetDefault.left, assetDefault.bottom - assetDefault.top};
  if (size) r = {0, 0, size->x, size->y};
  return {r.left + position.x, r.top + position.y, r.right + position.x, r.bottom + position.y};
}

// A 2 in either depth word wins over the layer and gives 8. Otherwise a positive layer gives 4,
// and zero or a negative one gives 2.
SpriteDepth SpriteDepthOf(const SpriteInfo& info, int32_t layer) {
  if (info.depthA == 2 || info.depthB == 2) return {8, true};
  return {static_cast<uint16_t>(layer > 0 ? 4 : 2), false};
}

// The value matters only for messages 6 and 50, the over flag only for 4, 84 and 51.
// SpriteObjectProc sends the result on without testing for -1, so a message added to its mouse
// cases needs a case here too.
int32_t SpriteMouseEvent(uint16_t message, int32_t value, bool over) {
  switch (message) {
    case 4:
    case 84: return over ? 3 : 4;
    case 51: return over ? 7 : 8;
    case 6: return value == 0 ? 1 : 2;
    case 50: return value == 0 ? 5 : 6;
    case 79: return 23;
    case 80: return 24;
    case 81: return 25;
    default: return -1;
  }
}

// False means only that the key has no row; both outputs are filled either way. Key 0x25 gives
// 0x1C and 0x7B, while 0x41 gives 0x41 and 0.
bool SpriteVirtualKey(uint32_t key, uint32_t* event, uint32_t* other) {
  for (const KeyRow& row : kKeys) {
    if (row.key != key) continue;
    *event = row.event;
    *other = row.other;
    return true;
  }
  *event = key;
  *other = 0;
  return false;
}

// A state block is a 32-bit little-endian length followed by that many bytes. The data pointer
// returned lies inside the block, so the block must stay locked while it is used.
int32_t SpriteStateFromBlock(const uint8_t* block, size_t size, const uint8_t** data, uint32_t* length) {
  if (!block || size < 4) return kShortBlock;
  const uint32_t n = LoadU32LE(block);
  // Compared by subtraction because n + 4 could wrap around for a huge n; size is known to be at
  // least 4 here. A block of 10 bytes accepts a length of 6 and refuses 7. Bytes beyond the stated
  // length are allowed.
  if (n > size - 4) return kShortBlock;
  *data = block + 4;
  *length = n;
  return 0;
}

// The counterpart of SpriteStateFromBlock. The caller owns the block returned; 0 means no memory.
// A length of 0 still gives a valid block of 4 bytes.
MemHandle SpriteStateToBlock(const uint8_t* data, uint32_t length) {
  const MemHandle h = MemAlloc(static_cast<int32_t>(length + 4), kMemMovableZero);
  if (!h) return 0;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) {
    MemFree(h);
    return 0;
  }
  StoreU32LE(p, length);
  // With a length of 0 the data pointer may be null, as it is when SaveSpriteState has nothing to
  // write.
  if (length) std::memcpy(p + 4, data, length);
  MemUnlock(h);
  return h;
}

// The code here calls these links without testing them for null, so a link it uses needs a
// default.
SpriteAssetLinks::SpriteAssetLinks() {
  CacheCount = []() -> int32_t { return 0; };
  CacheAt = [](int32_t) -> void* { return nullptr; };
  AssetIconIndex = [](void*) -> uint16_t { return 0; };
  // No asset module: nothing to show, and nothing to report.
  IconAsset = [](uint32_t, int32_t* error) -> void* {
    if (error) *error = 0;
    return nullptr;
  };
  SaveAsset = [](void*, MemHandle* block) -> int32_t {
    *block = 0;
    return 0;
  };
  // A load link takes the block over, and its callers don't free it afterwards. Even a default
  // that ignores the state must therefore free it.
  LoadAsset = [](void*, MemHandle block) -> int32_t {
    if (block) MemFree(block);
    return 0;
  };
  ReleaseAll = [] {};
  DefaultRect = [](void*, plat::RECT* out) -> int32_t {
    *out = {0, 0, 0, 0};
    return 0;
  };
  // Unlike IconAsset, this reports an error with its null, so an asset that cannot be instantiated
  // is not passed over in silence.
  NewInstance = [](void*, int32_t* error) -> void* {
    *error = kEngineErrNoSoundData;
    return nullptr;
  };
  ReleaseInstance = [](void*) {};
  GetInfo = [](void*, SpriteInfo* out) { *out = SpriteInfo{}; };
  AttachHost = [](void*, void*, uint32_t) {};
  Draw = [](void*, plat::HDC, const uint8_t*) {};
  HitTest = [](void*, const uint8_t*, int32_t, int32_t) -> int32_t { return 0; };
  HandleEvent = [](void*, const uint32_t*, uint32_t* answer) -> int32_t {
    *answer = 0;
    return 0;
  };
  Notice = [](void*, int32_t, uint32_t* answer) -> int32_t {
    if (answer) *answer = 0;
    return 0;
  };
  CacheFind = [](uint32_t) -> void* { return nullptr; };
  SaveInstance = [](void*, MemHandle* block) -> int32_t {
    *block = 0;
    return 0;
  };
  LoadInstance = [](void*, MemHandle block) -> int32_t {
    if (block) MemFree(block);
    return 0;
  };
  DrawOnScreen = [](void*, const uint8_t*) {};
  TakeInvalidated = []() -> uint32_t { return 0; };
}

SpriteAssetLinks& SpriteAssets() {
  static SpriteAssetLinks links;
  return links;
}

// Clearing the ids makes a second call harmless.
void FreeSavedAssetRecords() {
  if (g_saved.table) RemoveUserRecord(g_saved.table);
  if (g_saved.data) RemoveUserRecord(g_saved.data);
  g_saved = Saved{};
}

// The table has one entry per cached asset, with the icon's index and the offset of its state in
// the data record, plus a closing entry that only marks the end. States of 10 and 0 bytes give the
// offsets 0, 10, 10; the second is empty and is skipped on restoring.
int32_t SaveAssetStates(uint16_t* tableOut, uint16_t* dataOut) {
  // The previous save's records go first, even if this save fails later.
  FreeSavedAssetRecords();
  *tableOut = *dataOut = 0;
  SpriteAssetLinks& links = SpriteAssets();
  const int32_t n = links.CacheCount();
  // An empty cache is a success with both ids 0.
  if (n <= 0) return 0;
  std::vector<uint8_t> table((static_cast<size_t>(n) + 1) * kAssetTableEntrySize, 0);
  std::vector<uint8_t> data;
  data.reserve(1024);
  int32_t error = 0;
  for (int32_t i = 0; i < n && !error; ++i) {
    void* asset = links.CacheAt(i);
    uint8_t* entry = table.data() + static_cast<size_t>(i) * kAssetTableEntrySize;
    // An empty cache slot keeps its place with index 0, which the reader skips, so entry i + 1
    // still gives the end of entry i.
    StoreU16LE(entry, asset ? links.AssetIconIndex(asset) : 0);
    StoreU32LE(entry + 2, static_cast<uint32_t>(data.size()));
    MemHandle block = 0;
    if (asset) error = links.SaveAsset(asset, &block);
    // Not tied to the error, so that a block handed over by a failing SaveAsset is freed as well.
    if (block) {
      if (const auto* p = static_cast<const uint8_t*>(MemLock(block))) {
        data.insert(data.end(), p, p + MemSize(block));
        MemUnlock(block);
      } else if (!error) {
        error = kNoMemory;
      }
      MemFree(block);
    }
  }
  // The closing entry gives the last asset's state its end.
  StoreU32LE(table.data() + static_cast<size_t>(n) * kAssetTableEntrySize + 2, static_cast<uint32_t>(data.size()));
  if (!error) {
    g_saved.table = NewUserRecordId();
    error = g_saved.table ? StoreUserRecordBytes(g_saved.table, table.data(), static_cast<int32_t>(table.size()))
                          : kNoMemory;
  }
  // When no asset had any state, the table is stored alone and the data id stays 0.
  if (!error && !data.empty()) {
    g_saved.data = NewUserRecordId();
    error = g_saved.data ? StoreUserRecordBytes(g_saved.data, data.data(), static_cast<int32_t>(data.size()))
                         : kNoMemory;
  }
  // Whichever record was already made is removed, so a failed save leaves no half pair and both
  // outputs stay 0.
  if (error) {
    FreeSavedAssetRecords();
    return error;
  }
  *tableOut = g_saved.table;
  *dataOut = g_saved.data;
  return 0;
}

// The visitor gets a pointer into the data record, valid only while the caller keeps that record
// locked. Without a data record nothing is visited.
void ForEachSavedAssetState(const uint8_t* table, size_t tableSize, const uint8_t* data, size_t dataSize,
                            SavedAssetVisitor visit, void* context) {
  if (!table || !data) return;
  const size_t entries = tableSize / kAssetTableEntrySize;
  // The closing entry is not a state. Written as i + 1 < entries, the test also holds for an empty
  // table, where entries - 1 would wrap around.
  for (size_t i = 0; i + 1 < entries; ++i) {
    const uint8_t* entry = table + i * kAssetTableEntrySize;
    const uint16_t index = LoadU16LE(entry);
    const uint32_t from = LoadU32LE(entry + 2);
    const uint32_t to = LoadU32LE(entry + kAssetTableEntrySize + 2);
    // A state that is empty or does not lie within the data record is passed over.
    if (!index || from >= to || to > dataSize) continue;
    visit(index, data + from, to - from, context);
  }
}

// Record 0 for the table means nothing was saved and counts as success. A record that cannot be
// loaded gives its error; trouble with a single asset is passed over so that the others still get
// their state.
int32_t RestoreAssetStates(uint16_t tableRecord, uint16_t dataRecord) {
  // The ids are taken over before anything can fail, so the next save or discard removes these
  // records even if loading them goes wrong.
  g_saved = Saved{tableRecord, dataRecord};
  if (!tableRecord) return 0;
  MemHandle table = 0, data = 0;
  int32_t tableSize = 0, dataSize = 0;
  if (const int32_t e = LoadUserRecordCopy(tableRecord, &table, &tableSize)) return e;
  if (dataRecord) {
    if (const int32_t e = LoadUserRecordCopy(dataRecord, &data, &dataSize)) {
      MemFree(table);
      return e;
    }
  }
  const auto* t = static_cast<const uint8_t*>(MemLock(table));
  const auto* d = data ? static_cast<const uint8_t*>(MemLock(data)) : nullptr;
  if (t)
    ForEachSavedAssetState(t, static_cast<size_t>(tableSize), d, d ? static_cast<size_t>(dataSize) : 0,
                           [](uint16_t index, const uint8_t* state, uint32_t length, void*) {
                             // The table keeps only the low half of the icon id; the high half is
                             // the current piece's file. File 3 with index 0x12 gives 0x00030012.
                             const uint32_t icon = uint32_t{Engine().CurrentPieceFile} << 16 | index;
                             // The index may no longer name a Sprite icon, and its state is then
                             // dropped.
                             if (!NodeIsValid(icon) || NodeGetType(icon) != kNodeSprite) return;
                             SpriteAssetLinks& links = SpriteAssets();
                             int32_t error = 0;
                             void* asset = links.IconAsset(icon, &error);
                             if (!asset || error) return;
                             // LoadAsset takes over the block it gets, and the state itself lies
                             // in the locked data record, so it needs a copy of its own.
                             if (const MemHandle copy = MemNewCopy(state, static_cast<int32_t>(length)))
                               links.LoadAsset(asset, copy);
                           },
                           nullptr);
  if (t) MemUnlock(table);
  if (d) MemUnlock(data);
  MemFree(table);
  if (data) MemFree(data);
  return 0;
}

// The module's block holds two 16-bit record ids, the table's at offset 0 and the data's at offset
// 2.
int32_t AssetStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      m->blockSize = kAssetStateBlockSize;
      if (m->block) std::memset(m->block, 0, kAssetStateBlockSize);
      // The ids are only forgotten here; kModuleStateDiscard is the message that removes the
      // records.
      g_saved = Saved{};
      ReadGlobalTempo();
      return 0;
    case kModuleStateRestore: {
      // A missing block or one of another size is refused before any record is touched. The tempo
      // is read again in either case.
      int32_t result = kErrRunStateMismatch;
      if (m->block && m->blockSize == kAssetStateBlockSize)
        result = RestoreAssetStates(LoadU16LE(m->block), LoadU16LE(m->block + 2));
      ReadGlobalTempo();
      return result;
    }
    case kModuleStateSave: {
      uint16_t table = 0, data = 0;
      const int32_t result = SaveAssetStates(&table, &data);
      if (m->block && m->blockSize >= kAssetStateBlockSize) {
        StoreU16LE(m->block, table);
        StoreU16LE(m->block + 2, data);
      }
      return result;
    }
    case kModuleStateDiscard:
      FreeSavedAssetRecords();
      return 0;
    default:
      return 0;
  }
}

// The release link is looked up when it is called, so a module that fills SpriteAssets() after
// this still gets the call.
void InstallSpriteServices() {
  SetModuleStateHandler(kAssetStateSlot, AssetStateHandler);
  InputLink().SpriteKeepsTab = SpriteKeepsTab;
  Later().ReleaseAssetCache = [] { SpriteAssets().ReleaseAll(); };
}

namespace {

// Sprite record fields.
constexpr size_t kSpIcon = 98, kSpAsset = 102, kSpInstance = 106, kSpInfo = 110, kSpLastDrawn = 126,
                 kSpPending = 142;

// The record keeps 32-bit words; the module's objects are named there by their place in this table.
std::vector<void*>& Handles() {
  // Slot 0 is taken from the start and stays null, so handle 0 can mean no object.
  static std::vector<void*> handles(1, nullptr);
  return handles;
}
// The first emptied slot is used again before the table grows. A pointer given twice gets two
// handles, which lets sprites sharing an asset each drop their own.
uint32_t HandleOf(void* p) {
  if (!p) return 0;
  std::vector<void*>& h = Handles();
  for (size_t i = 1; i < h.size(); ++i)
    if (!h[i]) {
      h[i] = p;
      return static_cast<uint32_t>(i);
    }
  h.push_back(p);
  return static_cast<uint32_t>(h.size() - 1);
}
void* PointerOf(uint32_t handle) { return handle < Handles().size() ? Handles()[handle] : nullptr; }
// Empties the slot without freeing the object. The slot may soon name something else, so a record
// must not keep a handle it has dropped.
void DropHandle(uint32_t handle) {
  if (handle && handle < Handles().size()) Handles()[handle] = nullptr;
}

uint8_t* Rec(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }
void* Instance(DisplayObject* o) { return PointerOf(LoadU32LE(Rec(o) + kSpInstance)); }

// The four words stand in the order of SpriteInfo's members; PutInfo must write them in the same
// order.
SpriteInfo InfoOf(const uint8_t* r) {
  return {LoadU32LE(r + kSpInfo), LoadU32LE(r + kSpInfo + 4), LoadU32LE(r + kSpInfo + 8), LoadU32LE(r + kSpInfo + 12)};
}
void PutInfo(uint8_t* r, const SpriteInfo& i) {
  StoreU32LE(r + kSpInfo, i.flags);
  StoreU32LE(r + kSpInfo + 4, i.options);
  StoreU32LE(r + kSpInfo + 8, i.depthA);
  StoreU32LE(r + kSpInfo + 12, i.depthB);
}

// Reads x, then y, as signed 16-bit values, so the bytes FF FF mean -1. A missing or short
// property leaves the output untouched, and callers rely on the zeros they put there.
bool PointProp(uint32_t icon, uint16_t tag, plat::POINT* out) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, tag, &length);
  if (!p) return false;
  const bool ok = length >= 4;
  if (ok) *out = {static_cast<int16_t>(LoadU16LE(p)), static_cast<int16_t>(LoadU16LE(p + 2))};
  NodeUnlock(icon, tag, 0);
  return ok;
}

uint32_t ColourProp(uint32_t icon, uint16_t tag, uint32_t fallback) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, tag, &length);
  if (!p) return fallback;
  const uint32_t c = length >= 4 ? LoadU32LE(p) : fallback;
  NodeUnlock(icon, tag, 0);
  return c;
}

// A notice to the instance; nonzero when it handled it.
int32_t Notice(DisplayObject* o, int32_t code, uint32_t* answer = nullptr) {
  // The links write through the answer pointer, so a caller that does not want it still needs a
  // place for it.
  uint32_t ignored = 0;
  return SpriteAssets().Notice(Instance(o), code, answer ? answer : &ignored);
}

// Counts back from the object's stored size, so it holds only for an object whose size includes
// the tail.
uint8_t* TailOf(DisplayObject* o) { return Rec(o) + LoadU16LE(Rec(o) + kObjSize) - kIconTailSize; }

// The layer of a new sprite object: the override of LayerDisplay when it names the icon.
int32_t SpriteLayer(uint32_t icon) {
  // Icon 0 means there is no override, so it must not match by equality alone.
  uint32_t overridden = 0;
  int32_t layer = 0;
  if (Display().GetLayerOverride) Display().GetLayerOverride(&overridden, &layer);
  return overridden && overridden == icon ? layer : Display().GetIconLayer(icon, kPropMovieLayer);
}

// The right and bottom edges lie outside: with left 5 and right 105, x counts from 5 to 104.
bool Over(const plat::RECT& b, int32_t x, int32_t y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; }

// Keys-wanted sprites take the keyboard focus on a press.
void TakeFocus(DisplayObject* o, const SpriteInfo& info) {
  if (!(info.flags & kSpriteWantsKeys) || !Display().SetFocusObject) return;
  uint32_t icon = 0;
  uint16_t sub = 0;
  Display().IconObjectKeyOf(o, &icon, &sub);
  Display().SetFocusObject(icon, sub);
}

// Sends the event (code, y, x, key, modifiers, other key); nonzero when the sprite handled it.
int32_t SendEvent(DisplayObject* o, uint32_t code, int32_t x, int32_t y, uint32_t key, uint32_t other,
                  uint32_t* answer) {
  // The parameters come as x, y, but the words hold y first. Word 4 is the time in milliseconds;
  // words 1, 6 and 8 stay 0.
  uint32_t e[9] = {};
  e[0] = code;
  e[2] = static_cast<uint32_t>(y);
  e[3] = static_cast<uint32_t>(x);
  e[4] = GetMilliseconds();
  e[5] = key;
  e[7] = other;
  uint32_t ignored = 0;
  return SpriteAssets().HandleEvent(Instance(o), e, answer ? answer : &ignored);
}

// The instance pointer is read through its handle, so it must be released before the handle is
// dropped. The asset is not released, only its handle. With both words at 0 a second call does
// nothing, and SpriteObjectProc leaves later messages to the default procedure.
void ReleaseInstanceOf(DisplayObject* o) {
  uint8_t* r = Rec(o);
  if (void* instance = Instance(o)) SpriteAssets().ReleaseInstance(instance);
  DropHandle(LoadU32LE(r + kSpInstance));
  DropHandle(LoadU32LE(r + kSpAsset));
  StoreU32LE(r + kSpInstance, 0);
  StoreU32LE(r + kSpAsset, 0);
}

// The instance of a restored object: a new one from the cached asset, given its host site and its
// saved state. 0, or the error; without asset or instance the object is dead.
int32_t RebuildInstance(DisplayObject* o, ObjectParams* p) {
  uint8_t* r = Rec(o);
  // The saved words named the objects of another run: forget them, never release them.
  StoreU32LE(r + kSpInstance, 0);
  StoreU32LE(r + kSpAsset, 0);
  SpriteAssetLinks& links = SpriteAssets();
  const uint32_t icon = LoadU32LE(r + kSpIcon);
  // Only an asset already in the cache will do. If it is missing the object dies quietly: the
  // error stays 0, since only NewInstance sets it.
  void* asset = links.CacheFind(icon);
  int32_t error = 0;
  void* instance = asset ? links.NewInstance(asset, &error) : nullptr;
  if (!asset || !instance) {
    if (instance) links.ReleaseInstance(instance);
    StoreU16LE(r + kObjFlags, static_cast<uint16_t>((LoadU16LE(r + kObjFlags) & ~kObjLive) | kObjDead));
    StoreU32LE(TailOf(o) + kTailKind, 0);  // the default procedure from now on
    return error;
  }
  StoreU32LE(r + kSpAsset, HandleOf(asset));
  StoreU32LE(r + kSpInstance, HandleOf(instance));
  // The instance gets its host before its state, so LoadInstance runs on an attached instance.
  links.AttachHost(instance, asset, Display().DisplayObjectId(o));
  error = p && p->stateCallback ? RestoreSpriteState(o, p->stateCallback, p->ptr) : 0;
  if (!error && (InfoOf(r).flags & kSpriteWantsShowHide)) Notice(o, 14);
  // The object is not marked dead here, but its zero handle has the same effect on the messages
  // that follow.
  if (error) ReleaseInstanceOf(o);
  return error;
}

}  // namespace

// Lays out the block that the draw and hit-test links read: bounds at 0, the screen word at 16,
// flags at 20, transfer at 24 and the two colours at 28 and 32.
void FillSpriteDrawParams(DisplayObject* o, uint8_t* out) {
  std::memset(out, 0, kSpriteDrawParamsSize);
  const uint8_t* r = Rec(o);
  plat::RECT b{};
  Display().DisplayObjectBounds(o, &b);
  // The order is top, left, bottom, right, not the left, top, right, bottom of plat::RECT.
  StoreI32LE(out, b.top);
  StoreI32LE(out + 4, b.left);
  StoreI32LE(out + 8, b.bottom);
  StoreI32LE(out + 12, b.right);
  StoreU32LE(out + 16, (LoadU16LE(r + kObjFlags) & kObjClassScreen) ? 2 : 1);
  const uint32_t icon = LoadU32LE(r + kSpIcon);
  const uint16_t* flags = Engine().IconExecFlags ? Engine().IconExecFlags(icon & 0xFFFF) : nullptr;
  // Gives 68 for a movable icon and 64 for any other.
  StoreU32LE(out + 20, (flags && (flags[0] & kExecAMovable) ? 4u : 0u) | 64u);
  uint32_t transfer = 0;
  // Values without a case, such as 4 to 6, give 0.
  switch (NodeGetAttr(icon, kAttrSpriteTransfer)) {
    case 0: transfer = 8; break;
    case 1: transfer = 36; break;
    case 2: transfer = 2; break;
    case 3: transfer = 3; break;
    case 7: transfer = 9; break;
    default: transfer = 0; break;
  }
  StoreU32LE(out + 24, transfer);
  // An icon without colours gets black on white. A stored 0x00FF8040 becomes red 0x40, green 0x80,
  // blue 0xFF.
  const uint32_t fore = ColourProp(icon, 79, 0), back = ColourProp(icon, 80, 0xFFFFFF);
  const uint32_t colours[2] = {fore, back};
  for (int i = 0; i < 2; ++i) {
    uint8_t* c = out + 28 + i * 4;
    c[0] = static_cast<uint8_t>(colours[i]);        // red
    c[1] = static_cast<uint8_t>(colours[i] >> 8);   // green
    c[2] = static_cast<uint8_t>(colours[i] >> 16);  // blue
    c[3] = 1;
  }
}

// Returns the new display object's id, or 0. An icon without an asset and without an error shows
// nothing and reports nothing.
uint32_t ShowKivoSprite(uint32_t icon, uint16_t sub) {
  SpriteAssetLinks& links = SpriteAssets();
  int32_t error = 0;
  void* asset = links.IconAsset(icon, &error);
  if (!asset || error) {
    if (error) ReportIconError(icon, static_cast<uint32_t>(error));
    return 0;
  }
  // The record is built in a buffer that dies with this function, so the steps after creation work
  // on the object fetched by id.
  std::vector<uint8_t> full(kSpriteRecordSize + kIconTailSize, 0);
  uint8_t* r = full.data();
  StoreU16LE(r + kObjSize, kSpriteRecordSize);
  StoreU32LE(r + kSpIcon, icon);
  void* instance = links.NewInstance(asset, &error);
  if (!instance || error) {
    ReportIconError(icon, static_cast<uint32_t>(error ? error : kEngineErrNoSoundData));
    return 0;
  }
  plat::RECT assetRect{};
  links.DefaultRect(asset, &assetRect);
  plat::POINT size{}, at{};
  // A missing size falls back to the asset's own, a missing position to (0, 0).
  const bool sized = PointProp(icon, kPropSpriteSize, &size);
  PointProp(icon, kPropSpritePosition, &at);
  const plat::RECT rect = SpriteRect(assetRect, sized ? &size : nullptr, at);
  Display().SetDisplayObjectBounds(reinterpret_cast<DisplayObject*>(r), &rect);
  // The information comes from the instance and settles depth, cut-out and rollover, so it must be
  // read before the object is created.
  SpriteInfo info;
  links.GetInfo(instance, &info);
  PutInfo(r, info);
  const int32_t layer = SpriteLayer(icon);
  const SpriteDepth depth = SpriteDepthOf(info, layer);
  uint16_t flags = LoadU16LE(r + kObjFlags);
  if (depth.deep) flags |= kObjCutOut;
  if (info.flags & kSpriteWantsMouse) flags |= kObjRollover;
  StoreU16LE(r + kObjFlags, flags);
  // The handles must be in the record before it is passed on, because SpriteObjectProc treats an
  // object with a zero instance handle as having no sprite.
  StoreU32LE(r + kSpAsset, HandleOf(asset));
  StoreU32LE(r + kSpInstance, HandleOf(instance));
  const uint32_t id = Display().CreateIconObject(r, SpriteObjectProc, icon, sub, depth.depth, layer);
  // Without an object nobody would send the message that releases the instance, so it is undone
  // here, handles included.
  if (!id) {
    links.ReleaseInstance(instance);
    DropHandle(LoadU32LE(r + kSpInstance));
    DropHandle(LoadU32LE(r + kSpAsset));
    return 0;
  }
  // The host is named by the object's id, which exists only now.
  links.AttachHost(instance, asset, id);
  if (DisplayObject* o = Display().GetIconObjectById(id)) {
    if (SpriteWantsSteps(info)) MovieLinks().SetMover(Rec(o), 1);
    // Notice 14 is matched by notice 15 when the object is freed or erased.
    if (info.flags & kSpriteWantsShowHide) Notice(o, 14);
    Display().UnlockDisplayList();
  }
  return id;
}

// Draws outside a paint message through DrawOnScreen; kMsgPaint uses Draw with the device context
// it was given.
void DrawSprite(DisplayObject* o) {
  void* instance = Instance(o);
  if (!instance) return;
  uint8_t params[kSpriteDrawParamsSize];
  FillSpriteDrawParams(o, params);
  SpriteAssets().DrawOnScreen(instance, params);
}

// Wraps the instance's state in a length block and offers it to the callback. An instance with
// nothing to save still writes a block of length 0, so that reading the blocks back keeps in step
// with writing them.
int32_t SaveSpriteState(DisplayObject* o, SpriteStateCallback callback, void* context) {
  void* instance = Instance(o);
  if (!instance || !callback) return 0;
  MemHandle saved = 0;
  const int32_t error = SpriteAssets().SaveInstance(instance, &saved);
  if (error) {
    if (saved) MemFree(saved);
    return error;
  }
  const auto* bytes = saved ? static_cast<const uint8_t*>(MemLock(saved)) : nullptr;
  const uint32_t length = bytes ? static_cast<uint32_t>(MemSize(saved)) : 0;
  MemHandle block = SpriteStateToBlock(bytes, length);
  if (bytes) MemUnlock(saved);
  if (saved) MemFree(saved);
  if (!block) return kNoMemory;
  const int32_t result = callback(context, 1, &block);
  // The callback gets the handle's address; a block it leaves there is freed here.
  if (block) MemFree(block);
  return result;
}

int32_t RestoreSpriteState(DisplayObject* o, SpriteStateCallback callback, void* context) {
  void* instance = Instance(o);
  if (!instance || !callback) return 0;
  MemHandle block = 0;
  if (const int32_t e = callback(context, 1, &block)) {
    if (block) MemFree(block);
    return e;
  }
  if (!block) return 0;
  const auto* p = static_cast<const uint8_t*>(MemLock(block));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  // A block that cannot be locked is passed as size 0 and so counts as too short.
  int32_t result = SpriteStateFromBlock(p, p ? static_cast<size_t>(MemSize(block)) : 0, &data, &length);
  MemHandle copy = 0;
  if (!result) {
    // LoadInstance takes over its block and wants the bare state, without the length in front, so
    // it gets a copy.
    copy = MemNewCopy(data, static_cast<int32_t>(length));
    // No copy for a length of 0 is not an error; LoadInstance is then simply not called.
    if (!copy && length) result = kNoMemory;
  }
  if (p) MemUnlock(block);
  MemFree(block);
  if (!result && copy) result = SpriteAssets().LoadInstance(instance, copy);
  return result;
}

namespace {

// The object of a Sprite icon by its display-object id, with the display list held; null when none.
DisplayObject* SpriteObjectOf(uint32_t id) {
  // After a non-null result the caller must call UnlockDisplayList. When the object turns out not
  // to be a sprite, the list is let go here.
  DisplayObject* o = id ? Display().GetIconObjectById(id) : nullptr;
  if (!o) return nullptr;
  uint32_t icon = 0;
  uint16_t sub = 0;
  Display().IconObjectKeyOf(o, &icon, &sub);
  if (sub == 0 && NodeGetType(icon) == kNodeSprite && Display().IconObjectKindOf(o) == SpriteObjectProc) return o;
  Display().UnlockDisplayList();
  return nullptr;
}

bool IsMediaAsset(uint32_t icon) {
  uint32_t length = 0;
  const auto* p = static_cast<const char*>(static_cast<const void*>(NodeLock(icon, kPropAssetTypeName, &length)));
  if (!p) return false;
  static constexpr char kMedia[] = "QuickTimeMedia";
  // Leaves out the closing zero, so n is 14. The text must match whole: a longer property counts
  // only if its next byte is 0, and the length test keeps that byte from being read when it is not
  // there.
  const size_t n = sizeof kMedia - 1;
  const bool media = length >= n && std::memcmp(p, kMedia, n) == 0 && (length == n || p[n] == 0);
  NodeUnlock(icon, kPropAssetTypeName, 0);
  return media;
}

}  // namespace

uint32_t RedrawKivoSprite(uint32_t id) {
  DisplayObject* o = SpriteObjectOf(id);
  if (!o) return kSpriteObjectMissing;
  SpriteAssetLinks& links = SpriteAssets();
  // Clears what was marked earlier, so that the second call tells only what this drawing marked.
  links.TakeInvalidated();
  DrawSprite(o);
  // A sprite that marked nothing changed while it drew still gets its area painted when its drawing
  // goes straight to the screen beside the display list's own painting.
  if (!links.TakeInvalidated() && IsMediaAsset(LoadU32LE(Rec(o) + kSpIcon))) {
    plat::RECT b{};
    Display().DisplayObjectBounds(o, &b);
    const bool own = (LoadU16LE(Rec(o) + kObjFlags) & kObjClassMask) == kObjClassScreen;
    Display().QueueObjectArea(o, own ? 0 : 1, b);
  }
  Display().UnlockDisplayList();
  return 0;
}

// Answers 1 only for a live sprite whose options don't let Tab move on. No object, another kind of
// object or a sprite without an instance gives 0.
int32_t SpriteKeepsTab(uint32_t icon, int32_t sub) {
  DisplayObject* o = Display().FindIconObject(icon, sub);
  if (!o) return 0;
  const bool keeps = Display().IconObjectKindOf(o) == SpriteObjectProc && Instance(o) &&
                     !(InfoOf(Rec(o)).options & kSpriteTabMovesOn);
  Display().UnlockDisplayList();
  return keeps ? 1 : 0;
}

// Reads the instance's information again and brings mover, cut-out flag and class into line with
// it.
uint32_t SpriteInfoChanged(uint32_t id) {
  DisplayObject* o = SpriteObjectOf(id);
  if (!o) return kSpriteObjectMissing;
  uint8_t* r = Rec(o);
  void* instance = Instance(o);
  if (!instance) {
    Display().UnlockDisplayList();
    return 0;
  }
  // Must be read before PutInfo overwrites it, since the mover is changed only when the need for
  // steps has changed.
  const SpriteInfo before = InfoOf(r);
  SpriteInfo info;
  SpriteAssets().GetInfo(instance, &info);
  PutInfo(r, info);
  if (SpriteWantsSteps(info) != SpriteWantsSteps(before)) MovieLinks().SetMover(r, SpriteWantsSteps(info) ? 1 : 0);
  const uint32_t icon = LoadU32LE(r + kSpIcon);
  // The depth by the rule of a new sprite object, so that a sprite's depth follows its information alone.
  const SpriteDepth depth = SpriteDepthOf(info, Display().GetIconLayer(icon, kPropMovieLayer));
  uint16_t flags = LoadU16LE(r + kObjFlags);
  flags = static_cast<uint16_t>(depth.deep ? flags | kObjCutOut : flags & ~kObjCutOut);
  StoreU16LE(r + kObjFlags, flags);
  // The depth values 2, 4 and 8 are compared with the class bits of the flags, and the object
  // changes class only when they differ.
  const bool moved = (flags & kObjClassMask) != depth.depth;
  if (moved) {
    ObjectParams p;
    p.arg = depth.depth;
    Display().SendDisplayMessage(o, kMsgSetClass, &p);
  }
  Display().UnlockDisplayList();
  // The screen is updated only after the display list is let go.
  if (moved) Display().UpdateScreen();
  return 0;
}

int32_t SpriteObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  DisplayServices& d = Display();
  // Comes before the instance test because the restored record still holds handles of another run,
  // which could name unrelated objects here.
  if (message == kMsgRestoreState) {
    const int32_t error = RebuildInstance(o, p);
    if (p) p->arg = static_cast<uint16_t>(error);
    return d.DisplayObjectDefaultProc(o, message, parameter);
  }
  // Covers dead objects and those already released; the code below may rely on an instance.
  if (!Instance(o)) return d.DisplayObjectDefaultProc(o, message, parameter);
  uint8_t* r = Rec(o);
  const SpriteInfo info = InfoOf(r);
  const bool mouse = (info.flags & kSpriteWantsMouse) != 0;
  const bool keys = (info.flags & kSpriteWantsKeys) != 0;
  plat::RECT b{};
  d.DisplayObjectBounds(o, &b);
  switch (message) {
    case kMsgPaint: {
      // Saved so that the clipping set by ClipToOwnList ends with this paint.
      if (!p || !p->dc) return 0;
      const int saved = plat::SaveDC(p->dc);
      if (d.ClipToOwnList(o, b, p->dc)) {
        uint8_t params[kSpriteDrawParamsSize];
        FillSpriteDrawParams(o, params);
        SpriteAssets().Draw(Instance(o), p->dc, params);
      }
      plat::RestoreDC(p->dc, saved);
      const plat::RECT last{LoadI32LE(r + kSpLastDrawn), LoadI32LE(r + kSpLastDrawn + 4),
                            LoadI32LE(r + kSpLastDrawn + 8), LoadI32LE(r + kSpLastDrawn + 12)};
      // After a move or resize the old rectangle is kept as pending for kMsgScreenAreas. It must
      // be copied before the new bounds overwrite it.
      if (last.left != b.left || last.top != b.top || last.right != b.right || last.bottom != b.bottom)
        std::memcpy(r + kSpPending, r + kSpLastDrawn, 16);
      StoreI32LE(r + kSpLastDrawn, b.left);
      StoreI32LE(r + kSpLastDrawn + 4, b.top);
      StoreI32LE(r + kSpLastDrawn + 8, b.right);
      StoreI32LE(r + kSpLastDrawn + 12, b.bottom);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    }
    case kMsgHitTest: {
      // The sprite is asked only about points inside its bounds. A hit puts the object's id in the
      // parameters and returns -1.
      if (!p || !Over(b, p->x, p->y)) return 0;
      uint8_t params[kSpriteDrawParamsSize];
      FillSpriteDrawParams(o, params);
      if (!SpriteAssets().HitTest(Instance(o), params, p->x, p->y)) return 0;
      p->id = d.DisplayObjectId(o);
      return -1;
    }
    case kMsgMouseDown:
    case 50:
      if (!mouse || !p) return 0;
      // The focus moves before the press is sent, so it moves even if the sprite does not handle
      // the press.
      TakeFocus(o, info);
      return SendEvent(o, static_cast<uint32_t>(SpriteMouseEvent(message, p->arg, true)), p->x, p->y, 0, 0, nullptr)
                 ? 1
                 : 0;
    case kMsgMouseUp:
    case kMsgMouseUp2:
    case 51:
    case kMsgPointerEnters:
    case kMsgPointerLeaves:
    case kMsgPointerOver: {
      if (!mouse || !p) return 0;
      // A release outside the bounds is sent as another event: message 51 gives 7 inside and 8
      // outside.
      const int32_t event = SpriteMouseEvent(message, p->arg, Over(b, p->x, p->y));
      return SendEvent(o, static_cast<uint32_t>(event), p->x, p->y, 0, 0, nullptr) ? 1 : 0;
    }
    case kMsgFree:
    case kMsgErase:
      // The notice needs the instance, so it goes out before the release; the default procedure
      // comes last.
      if (info.flags & kSpriteWantsShowHide) Notice(o, 15);
      ReleaseInstanceOf(o);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgAnimate:
      if (!p || !p->arg) return 0;
      // A static sprite is not redrawn here but can still ask for the step and idle events below.
      if (!(info.options & kSpriteStatic)) DrawSprite(o);
      if (info.flags & kSpriteWantsSteps) SendEvent(o, 13, 0, 0, 0, 0, nullptr);
      if (info.flags & kSpriteWantsIdle) SendEvent(o, 0, 0, 0, 0, 0, nullptr);
      return 0;
    case kMsgShown:
      if (info.flags & kSpriteWantsShown) Notice(o, 18);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgClosing:
      if (info.flags & kSpriteWantsKernel) Notice(o, 17);
      if (info.flags & kSpriteWantsShown) Notice(o, 19);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgDepthChanged:
      if (info.flags & kSpriteWantsShown) Notice(o, 20);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgIdleTick:
      if (info.flags & kSpriteWantsIdle) Notice(o, 0);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgPause:
      // A nonzero argument gives notice 16; zero, or no parameters at all, gives 17.
      if (info.flags & kSpriteWantsKernel) Notice(o, p && p->arg ? 16 : 17);
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgSaveState:
      if (p) {
        const int32_t error = SaveSpriteState(o, p->stateCallback, p->ptr);
        // Written only on failure, so a success leaves the argument as it came.
        if (error) p->arg = static_cast<uint16_t>(error);
      }
      return d.DisplayObjectDefaultProc(o, message, parameter);
    case kMsgFocus: {
      if (!keys || !p) return 0;
      uint32_t answer = 0;
      // The sprite must both handle the notice and answer nonzero to count as taking the focus
      // change.
      return Notice(o, p->arg ? 12 : 11, &answer) && answer ? 1 : 0;
    }
    case kFocusMsgKeyDown: {
      if (!keys || !p || !p->ptr) return 0;
      const uint32_t code = static_cast<const InputEvent*>(p->ptr)->code;
      // Other keys are left to the character message, so they are not sent twice.
      if (!(code & kKeyVirtual)) return 0;
      // A virtual key with Shift, Ctrl or Alt is not the sprite's.
      if (code & (kKeyShift | kKeyCtrl | kKeyAlt)) return 1;
      uint32_t key = 0, other = 0, answer = 0;
      // The result can be ignored because both words are filled either way. Key 0x25 is sent as
      // event 9 with 0x1C and 0x7B.
      SpriteVirtualKey(code & 0xFFFF, &key, &other);
      return SendEvent(o, 9, 0, 0, key, other, &answer) && answer ? 1 : 0;
    }
    case kFocusMsgKeyUp: {
      if (!keys || !p || !p->ptr) return 0;
      const uint32_t code = static_cast<const InputEvent*>(p->ptr)->code;
      // The release carries the untranslated code: 0x25 arrives as 0x25, although its press was
      // sent as 0x1C.
      return SendEvent(o, 10, 0, 0, code & 0xFFFF, 0, nullptr) ? 1 : 0;
    }
    case kFocusMsgChar: {
      if (!keys || !p || !p->ptr) return 0;
      const uint32_t code = static_cast<const InputEvent*>(p->ptr)->code;
      // A virtual key has its event 9 from the key-down message, so here it only gives the sprite
      // an idle event.
      if (code & kKeyVirtual) return SendEvent(o, 0, 0, 0, 0, 0, nullptr) ? 1 : 0;
      return SendEvent(o, 9, 0, 0, code & 0xFFFF, 0, nullptr) ? 1 : 0;
    }
    case kMsgScreenAreas: {
      const plat::RECT pending{LoadI32LE(r + kSpPending), LoadI32LE(r + kSpPending + 4),
                               LoadI32LE(r + kSpPending + 8), LoadI32LE(r + kSpPending + 12)};
      if (!p) return 0;
      // Nothing pending: the list goes back unchanged.
      if (pending.right <= pending.left || pending.bottom <= pending.top) return p->list;
      // Cleared so that the old area is added only once; the local copy is still used below.
      std::memset(r + kSpPending, 0, 16);
      return d.AddDirtyRect(p->list, &pending);
    }
    default:
      return d.DisplayObjectDefaultProc(o, message, parameter);
  }
}
