#include "engine/sprite.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"

namespace {

constexpr int32_t kShortBlock = kErrBadSlot;  // 5000
constexpr int32_t kNoMemory = 8;

struct Saved {
  uint16_t table = 0;
  uint16_t data = 0;
};
Saved g_saved;

struct KeyRow {
  uint32_t key, event, other;
};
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

bool SpriteWantsSteps(const SpriteInfo& info) {
  return !(info.options & kSpriteStatic) || (info.flags & (kSpriteWantsIdle | kSpriteWantsSteps)) != 0;
}

plat::RECT SpriteRect(const plat::RECT& assetDefault, const plat::POINT* size, plat::POINT position) {
  plat::RECT r{0, 0, assetDefault.right - assetDefault.left, assetDefault.bottom - assetDefault.top};
  if (size) r = {0, 0, size->x, size->y};
  return {r.left + position.x, r.top + position.y, r.right + position.x, r.bottom + position.y};
}

SpriteDepth SpriteDepthOf(const SpriteInfo& info, int32_t layer) {
  if (info.depthA == 2 || info.depthB == 2) return {8, true};
  return {static_cast<uint16_t>(layer > 0 ? 4 : 2), false};
}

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

int32_t SpriteStateFromBlock(const uint8_t* block, size_t size, const uint8_t** data, uint32_t* length) {
  if (!block || size < 4) return kShortBlock;
  const uint32_t n = LoadU32LE(block);
  if (n > size - 4) return kShortBlock;
  *data = block + 4;
  *length = n;
  return 0;
}

MemHandle SpriteStateToBlock(const uint8_t* data, uint32_t length) {
  const MemHandle h = MemAlloc(static_cast<int32_t>(length + 4), kMemMovableZero);
  if (!h) return 0;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) {
    MemFree(h);
    return 0;
  }
  StoreU32LE(p, length);
  if (length) std::memcpy(p + 4, data, length);
  MemUnlock(h);
  return h;
}

SpriteAssetLinks::SpriteAssetLinks() {
  CacheCount = []() -> int32_t { return 0; };
  CacheAt = [](int32_t) -> void* { return nullptr; };
  AssetIconIndex = [](void*) -> uint16_t { return 0; };
  IconAsset = [](uint32_t, int32_t* error) -> void* {
    if (error) *error = kEngineErrNoSoundData;
    return nullptr;
  };
  SaveAsset = [](void*, MemHandle* block) -> int32_t {
    *block = 0;
    return 0;
  };
  LoadAsset = [](void*, MemHandle block) -> int32_t {
    if (block) MemFree(block);
    return 0;
  };
  ReleaseAll = [] {};
}

SpriteAssetLinks& SpriteAssets() {
  static SpriteAssetLinks links;
  return links;
}

void FreeSavedAssetRecords() {
  if (g_saved.table) RemoveUserRecord(g_saved.table);
  if (g_saved.data) RemoveUserRecord(g_saved.data);
  g_saved = Saved{};
}

int32_t SaveAssetStates(uint16_t* tableOut, uint16_t* dataOut) {
  FreeSavedAssetRecords();
  *tableOut = *dataOut = 0;
  SpriteAssetLinks& links = SpriteAssets();
  const int32_t n = links.CacheCount();
  if (n <= 0) return 0;
  std::vector<uint8_t> table((static_cast<size_t>(n) + 1) * kAssetTableEntrySize, 0);
  std::vector<uint8_t> data;
  data.reserve(1024);
  int32_t error = 0;
  for (int32_t i = 0; i < n && !error; ++i) {
    void* asset = links.CacheAt(i);
    uint8_t* entry = table.data() + static_cast<size_t>(i) * kAssetTableEntrySize;
    StoreU16LE(entry, asset ? links.AssetIconIndex(asset) : 0);
    StoreU32LE(entry + 2, static_cast<uint32_t>(data.size()));
    MemHandle block = 0;
    if (asset) error = links.SaveAsset(asset, &block);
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
  StoreU32LE(table.data() + static_cast<size_t>(n) * kAssetTableEntrySize + 2, static_cast<uint32_t>(data.size()));
  if (!error) {
    g_saved.table = NewUserRecordId();
    error = g_saved.table ? StoreUserRecordBytes(g_saved.table, table.data(), static_cast<int32_t>(table.size()))
                          : kNoMemory;
  }
  if (!error && !data.empty()) {
    g_saved.data = NewUserRecordId();
    error = g_saved.data ? StoreUserRecordBytes(g_saved.data, data.data(), static_cast<int32_t>(data.size()))
                         : kNoMemory;
  }
  if (error) {
    FreeSavedAssetRecords();
    return error;
  }
  *tableOut = g_saved.table;
  *dataOut = g_saved.data;
  return 0;
}

void ForEachSavedAssetState(const uint8_t* table, size_t tableSize, const uint8_t* data, size_t dataSize,
                            SavedAssetVisitor visit, void* context) {
  if (!table || !data) return;
  const size_t entries = tableSize / kAssetTableEntrySize;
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

int32_t RestoreAssetStates(uint16_t tableRecord, uint16_t dataRecord) {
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
                             const uint32_t icon = uint32_t{Engine().CurrentPieceFile} << 16 | index;
                             if (!NodeIsValid(icon) || NodeGetType(icon) != kNodeSprite) return;
                             SpriteAssetLinks& links = SpriteAssets();
                             int32_t error = 0;
                             void* asset = links.IconAsset(icon, &error);
                             if (!asset || error) return;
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

int32_t AssetStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      m->blockSize = kAssetStateBlockSize;
      if (m->block) std::memset(m->block, 0, kAssetStateBlockSize);
      g_saved = Saved{};
      ReadGlobalTempo();
      return 0;
    case kModuleStateRestore: {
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

void InstallSpriteServices() {
  SetModuleStateHandler(kAssetStateSlot, AssetStateHandler);
  Later().ReleaseAssetCache = [] { SpriteAssets().ReleaseAll(); };
}
