// Sprite icons: the object's rectangle and depth, the display messages that become sprite events, one
// sprite's saved state, and the assets' states kept across sessions in slot 12 (on fake assets).
#include "engine/sprite.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/services.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;

TEST(SpriteObject, RectangleAndDepth) {
  // The asset does not lie at the origin, so a result that kept its left 10 or top 20 would fail.
  // Only its width and height count: at (5, 7) they give 105 and 57, and an icon size of 30 x 40
  // gives 35 and 47.
  const plat::RECT asset{10, 20, 110, 70};  // 100 x 50 somewhere
  const plat::POINT size{30, 40};
  const struct {
    const char* what;
    const plat::POINT* size;
    plat::POINT at;
    plat::RECT rect;
  } rects[] = {
      {"the asset's own size at the origin", nullptr, {0, 0}, {0, 0, 100, 50}},
      {"moved by the position", nullptr, {5, 7}, {5, 7, 105, 57}},
      {"the icon's size wins", &size, {5, 7}, {5, 7, 35, 47}},
  };
  for (const auto& c : rects) {
    const plat::RECT r = SpriteRect(asset, c.size, c.at);
    EXPECT_EQ(r.left, c.rect.left) << c.what;
    EXPECT_EQ(r.top, c.rect.top) << c.what;
    EXPECT_EQ(r.right, c.rect.right) << c.what;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.what;
  }
  // A value of 2 in either depth field gives depth 8, whatever the layer. Otherwise a layer above
  // 0 gives 4, and a layer of 0 or below gives 2.
  const struct {
    uint32_t depthA, depthB;
    int32_t layer;
    uint16_t depth;
    bool deep;
  } depths[] = {
      {2, 0, 0, 8, true},  {0, 2, 0, 8, true}, {0, 2, 5, 8, true},
      // Only the value 2 makes a sprite deep, also when its information changes: bit 1 alone does not.
      {0, 3, 0, 2, false}, {0, 6, 3, 4, false}, {0, 0, 1, 4, false}, {0, 0, -1, 2, false},
  };
  for (const auto& c : depths) {
    SpriteInfo info;
    info.depthA = c.depthA;
    info.depthB = c.depthB;
    const SpriteDepth d = SpriteDepthOf(info, c.layer);
    EXPECT_EQ(d.depth, c.depth) << c.depthA << " " << c.depthB << " " << c.layer;
    EXPECT_EQ(d.deep, c.deep) << c.depthA << " " << c.depthB << " " << c.layer;
  }
  // A static sprite is stepped only when its flags ask for it; one that is not static needs no
  // flag.
  SpriteInfo still;
  still.options = kSpriteStatic;
  EXPECT_FALSE(SpriteWantsSteps(still)) << "static, no idle or step events";
  still.flags = kSpriteWantsSteps;
  EXPECT_TRUE(SpriteWantsSteps(still));
  EXPECT_TRUE(SpriteWantsSteps(SpriteInfo{})) << "not static";
}

TEST(SpriteObject, MessagesToEvents) {
  // For messages 4 and 51 the event depends on the over argument, for 6 and 50 on the value.
  // Message 61 has no event and gives -1.
  const struct {
    uint16_t message;
    int32_t value;
    bool over;
    int32_t event;
  } mouse[] = {{4, 0, true, 3},   {4, 0, false, 4},  {84, 0, true, 3}, {51, 0, true, 7}, {51, 0, false, 8},
               {6, 0, true, 1},   {6, 1, true, 2},   {50, 0, true, 5}, {50, 1, true, 6}, {79, 0, true, 23},
               {80, 0, true, 24}, {81, 0, true, 25}, {61, 0, true, -1}};
  for (const auto& c : mouse)
    EXPECT_EQ(SpriteMouseEvent(c.message, c.value, c.over), c.event) << c.message << " " << c.value;
  // The key 0x41 has no entry, so the call returns false and gives the key itself as the event,
  // with other 0. Keys 0x70 and 0x7B share event 0x10 and are told apart by other.
  const struct {
    uint32_t key;
    bool named;
    uint32_t event, other;
  } keys[] = {{0x08, true, 8, 0x33},     {0x0D, true, 0x0D, 0x24}, {0x23, true, 4, 0x77},
              {0x24, true, 1, 0x73},     {0x25, true, 0x1C, 0x7B}, {0x28, true, 0x1F, 0x7D},
              {0x2E, true, 0x7F, 0x75},  {0x70, true, 0x10, 0x7A}, {0x7B, true, 0x10, 0x6F},
              {0x41, false, 0x41, 0}};
  for (const auto& c : keys) {
    // Both start at 99, so an output left unwritten would fail the comparison.
    uint32_t event = 99, other = 99;
    EXPECT_EQ(SpriteVirtualKey(c.key, &event, &other), c.named) << c.key;
    EXPECT_EQ(event, c.event) << c.key;
    EXPECT_EQ(other, c.other) << c.key;
  }
}

TEST(SpriteState, ABlockShorterThanItsLengthGives5000) {
  const uint8_t bytes[] = {1, 2, 3};
  // The block is a 4-byte length followed by the bytes, 7 in all here. Sizes of 6 and 3 below cut
  // into the state and into the length field.
  const MemHandle h = SpriteStateToBlock(bytes, 3);
  ASSERT_NE(h, 0u);
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(SpriteStateFromBlock(p, 7, &data, &length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(SpriteStateFromBlock(p, 6, &data, &length), 5000) << "a byte short";
  EXPECT_EQ(SpriteStateFromBlock(p, 3, &data, &length), 5000) << "not even the length";
  MemUnlock(h);
  MemFree(h);
}

// ---- The assets' states across sessions, on fake cached assets: each is a Sprite icon's index with
// the bytes it saves and the bytes it was given back.

struct FakeAsset {
  uint16_t index;
  std::vector<uint8_t> state;
  std::vector<uint8_t> restored;
};
// Reaches the fakes from links that capture nothing. The links hand out addresses of the vector's
// elements as assets, so the vector must not grow while a FakeAssets lives.
std::vector<FakeAsset>* g_assets = nullptr;

struct FakeAssets {
  explicit FakeAssets(std::vector<FakeAsset>* assets) : links(SpriteAssets()) {
    g_assets = assets;
    links->CacheCount = []() -> int32_t { return static_cast<int32_t>(g_assets->size()); };
    links->CacheAt = [](int32_t n) -> void* { return &(*g_assets)[static_cast<size_t>(n)]; };
    links->AssetIconIndex = [](void* a) -> uint16_t { return static_cast<FakeAsset*>(a)->index; };
    // Finds the asset by the low 16 bits of the icon id, which hold the icon's index; without a
    // match the error is 8004 and the asset null.
    links->IconAsset = [](uint32_t icon, int32_t* error) -> void* {
      *error = 0;
      for (FakeAsset& a : *g_assets)
        if (a.index == (icon & 0xFFFF)) return &a;
      *error = 8004;
      return nullptr;
    };
    links->SaveAsset = [](void* a, MemHandle* block) -> int32_t {
      // An empty state gives handle 0 and still reports success, so the caller has to accept an
      // asset with nothing to save.
      const std::vector<uint8_t>& s = static_cast<FakeAsset*>(a)->state;
      *block = s.empty() ? 0 : MemNewCopy(s.data(), static_cast<int32_t>(s.size()));
      return 0;
    };
    // Takes over the block and frees it, so the caller must not use the handle afterwards.
    links->LoadAsset = [](void* a, MemHandle block) -> int32_t {
      const auto* p = static_cast<const uint8_t*>(MemLock(block));
      static_cast<FakeAsset*>(a)->restored.assign(p, p + MemSize(block));
      MemUnlock(block);
      MemFree(block);
      return 0;
    };
  }
  ~FakeAssets() { g_assets = nullptr; }
  ScopedServices<SpriteAssetLinks> links;
};

// The icons' indexes are kept so that a test can tie its fake assets to them.
struct SpritePiece {
  EngineRig rig;
  uint16_t a = 0, b = 0, calc = 0;
  SpritePiece() {
    const uint16_t root = rig.Builder().Root(kNodeMap);
    a = rig.Builder().Sprite(root, "A");
    b = rig.Builder().Sprite(root, "B");
    calc = rig.CalcIcon(root, "C", "x := 1");
    rig.Variable("x");
  }
};

TEST(AssetStates, RoundTripThroughTheRecordsFile) {
  SpritePiece piece;
  ASSERT_EQ(piece.rig.Open(), 0);
  std::vector<FakeAsset> assets{{piece.a, {1, 2, 3}, {}}, {piece.b, {9, 8}, {}}};
  FakeAssets fake(&assets);
  ModuleStateMessage save;
  uint8_t block[kAssetStateBlockSize] = {};
  save.message = kModuleStateSave;
  save.block = block;
  save.blockSize = kAssetStateBlockSize;
  ASSERT_EQ(AssetStateHandler(&save), 0);
  // The slot block holds two record ids, the table's at byte 0 and the data's at byte 2; the
  // states themselves are in those records.
  const uint16_t table = LoadU16LE(block), data = LoadU16LE(block + 2);
  ASSERT_NE(table, 0);
  ASSERT_NE(data, 0);
  // The copied message points to the same block, so restoring reads the ids just saved.
  ModuleStateMessage restore = save;
  restore.message = kModuleStateRestore;
  ASSERT_EQ(AssetStateHandler(&restore), 0);
  EXPECT_EQ(assets[0].restored, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(assets[1].restored, (std::vector<uint8_t>{9, 8}));
  restore.blockSize = 3;
  EXPECT_EQ(AssetStateHandler(&restore), kErrRunStateMismatch) << "a slot block of the wrong size";

  // Discarding has to remove both records, although this message is not given the block with their
  // ids.
  ModuleStateMessage discard;
  discard.message = kModuleStateDiscard;
  AssetStateHandler(&discard);
  MemHandle copy = 0;
  int32_t size = 0;
  EXPECT_EQ(LoadUserRecordCopy(table, &copy, &size), kErrNoRunState) << "the table is gone";
  EXPECT_EQ(LoadUserRecordCopy(data, &copy, &size), kErrNoRunState) << "and the data";
}

TEST(AssetStates, EntriesOutsideTheirRecordsOrNotSpritesArePassedOver) {
  SpritePiece piece;
  ASSERT_EQ(piece.rig.Open(), 0);
  std::vector<FakeAsset> assets{{piece.a, {}, {}}, {piece.b, {}, {}}, {piece.calc, {}, {}}};
  FakeAssets fake(&assets);
  // Data of 6 bytes; A's state runs past it, B's is whole, C is not a Sprite icon.
  const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6};
  // An entry is a 16-bit icon index with a 32-bit offset at byte 2. A state runs from its own
  // offset to the next entry's: B has bytes 2 and 3, the values 3 and 4, while A would run from 4
  // to 40 in 6 bytes of data.
  std::vector<uint8_t> table(4 * kAssetTableEntrySize, 0);
  auto entry = [&](size_t i, uint16_t index, uint32_t offset) {
    StoreU16LE(table.data() + i * kAssetTableEntrySize, index);
    StoreU32LE(table.data() + i * kAssetTableEntrySize + 2, offset);
  };
  entry(0, piece.calc, 0);
  entry(1, piece.b, 2);
  entry(2, piece.a, 4);
  entry(3, 0, 40);  // the total size stored: beyond the data
  const uint16_t t = NewUserRecordId();
  ASSERT_EQ(StoreUserRecordBytes(t, table.data(), static_cast<int32_t>(table.size())), 0);
  const uint16_t d = NewUserRecordId();
  ASSERT_EQ(StoreUserRecordBytes(d, data.data(), static_cast<int32_t>(data.size())), 0);
  // Entries that cannot be used are skipped one by one, so the call still gives 0 and B is
  // restored from between them.
  EXPECT_EQ(RestoreAssetStates(t, d), 0);
  EXPECT_TRUE(assets[2].restored.empty()) << "not a Sprite icon";
  EXPECT_EQ(assets[1].restored, (std::vector<uint8_t>{3, 4}));
  EXPECT_TRUE(assets[0].restored.empty()) << "its state ends past the data";
  // A missing table fails the whole call, unlike a bad entry inside one.
  EXPECT_EQ(RestoreAssetStates(static_cast<uint16_t>(t + 100), d), kErrNoRunState) << "no table record";
}

}  // namespace
