// Icon assets and the asset cache on a built piece: one object per icon made from its stored asset type,
// properties and media kept in the icon and its media record, the least-recently-used list of purgeable
// assets and the purges the record loader and the assets' loading ask for.
#include "modules/iconasset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/node.h"
#include "base/rmhnd.h"
#include "display/services.h"
#include "modules/services.h"
#include "tests/support/asset_host.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::NewTestAsset;
using q7test::TestAsset;
using q7test::TestSprite;

std::vector<TestAsset*>& Made() { return q7test::MadeTestAssets(); }

class IconAssets : public ::testing::Test {
 protected:
  uint16_t Sprite(const char* title, const char* type) {
    auto& b = rig_.Builder();
    if (!root_) root_ = b.Root(kNodeMap, "Root");
    return type ? b.AssetSprite(root_, title, type) : b.Sprite(root_, title);
  }
  void Register(const char* name, int32_t actor) { assets_.Register(name, actor); }
  IconAsset* Get(const char* title, QelResult* result = nullptr) {
    IconAsset* a = nullptr;
    QelResult r = GetIconAsset(rig_.Icon(title), 0, &a);
    if (result) *result = r;
    return a;
  }
  using Bytes = std::vector<uint8_t>;
  q7test::AssetHost assets_;
  EngineRig rig_;
  uint16_t root_ = 0;
};

TEST_F(IconAssets, OneObjectPerIconFromItsStoredType) {
  Sprite("S", q7test::kTestAssetTypeName);
  Sprite("Other", "otherType");
  Sprite("Bare", nullptr);
  ASSERT_EQ(rig_.Open(), 0);
  Register(q7test::kTestAssetTypeName, 1);
  Register("otherType", 2);
  IconAsset* a = Get("S");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Get("S"), a);
  EXPECT_EQ(AssetCacheCount(), 1);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("S"), kAttrAssetMade), 1u);
  EXPECT_EQ(Made().size(), 1u);
  EXPECT_EQ(IconOfModuleAsset(a->asset), rig_.Icon("S"));

  struct Case {
    const char* title;
    QelResult want;
  };
  for (const Case& c : {Case{"Other", kQelWrongAssetType}, Case{"Bare", kQelNoObject}}) {
    QelResult r = 0;
    EXPECT_EQ(Get(c.title, &r), nullptr) << c.title;
    EXPECT_EQ(r, c.want) << c.title;
    EXPECT_EQ(AssetCacheCount(), 1) << c.title << ": no entry left behind";
  }
}

TEST_F(IconAssets, PropertiesAndMediaAreKeptInTheIconAndItsRecord) {
  Sprite("S", q7test::kTestAssetTypeName);
  ASSERT_EQ(rig_.Open(), 0);
  Register(q7test::kTestAssetTypeName, 1);
  const uint32_t icon = rig_.Icon("S");
  ASSERT_NE(Get("S"), nullptr);
  EXPECT_EQ(Made()[0]->calls, (std::vector<std::string>{"new", "save properties", "save media"}));
  EXPECT_TRUE(NodeHasProp(icon, kPropAssetProperties));
  EXPECT_NE(NodeGetAttr(icon, kAttrAssetMediaRecord), 0u);

  AssetCacheReleaseAll();
  IconAsset* again = Get("S");
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(Made().size(), 2u);
  TestAsset* m = Made()[1];
  EXPECT_EQ(m->calls, std::vector<std::string>{"load properties"}) << "made before: loaded, not new";
  EXPECT_EQ(m->properties, "new properties");
  ASSERT_EQ(KivoAssetEnsureLoaded(again), kQelOk);
  EXPECT_EQ(m->media, "new media");
  EXPECT_EQ(again->media_size, m->media_size);
  EXPECT_EQ(AssetLoadedBytes(), m->media_size);
}

// The saved state of a piece's asset is the file's: properties, media record and the made flag written back
// with the icon's groups come back when the piece is opened again, and a later save replaces them.
TEST_F(IconAssets, SavedStateSurvivesClosingAndReopeningThePiece) {
  Sprite("S", q7test::kTestAssetTypeName);
  Sprite("Untouched", q7test::kTestAssetTypeName);
  ASSERT_EQ(rig_.Open(), 0);
  Register(q7test::kTestAssetTypeName, 1);
  IconAsset* a = Get("S");
  ASSERT_NE(a, nullptr);
  TestAsset* first = Made()[0];
  ASSERT_EQ(KivoAssetEnsureLoaded(a), kQelOk);
  first->properties = "changed properties";
  first->media = "changed media";
  KivoAssetSetFlags(a, kAssetMediaChanged | kAssetPropertiesChanged);
  ASSERT_EQ(KivoAssetSaveChanges(a), kQelOk);
  const uint32_t record = NodeGetAttr(rig_.Icon("S"), kAttrAssetMediaRecord);
  ASSERT_NE(record, 0u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AssetCacheReleaseAll();
    ASSERT_EQ(rig_.Reopen(), 0);
    const uint32_t icon = rig_.Icon("S");
    EXPECT_EQ(NodeGetAttr(icon, kAttrAssetMade), 1u);
    EXPECT_EQ(NodeGetAttr(icon, kAttrAssetMediaRecord), record) << "the same record rewritten";
    EXPECT_EQ(NodeGetAttr(rig_.Icon("Untouched"), kAttrAssetMade), 0u) << "never made: nothing kept";
    Made().clear();
    IconAsset* again = Get("S");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(Made().size(), 1u);
    TestAsset* m = Made()[0];
    EXPECT_EQ(m->calls, std::vector<std::string>{"load properties"}) << "made before the reopen: loaded, not new";
    EXPECT_EQ(m->properties, "changed properties");
    ASSERT_EQ(KivoAssetEnsureLoaded(again), kQelOk);
    EXPECT_EQ(m->media, "changed media") << "from the type-59 record";
  }

  // Opened read-only, as the player opens pieces: a new asset is made and saved for the run, and the file
  // keeps none of it.
  AssetCacheReleaseAll();
  ASSERT_EQ(rig_.Reopen(false), 0);
  IconAsset* fresh = Get("Untouched");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("Untouched"), kAttrAssetMade), 1u);
  EXPECT_NE(NodeGetAttr(rig_.Icon("Untouched"), kAttrAssetMediaRecord), 0u);
  AssetCacheReleaseAll();
  Made().clear();
  ASSERT_NE(Get("Untouched"), nullptr) << "the saved state serves the rest of the run";
  EXPECT_EQ(Made()[0]->calls, std::vector<std::string>{"load properties"});
  AssetCacheReleaseAll();
  ASSERT_EQ(rig_.Reopen(), 0);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("Untouched"), kAttrAssetMade), 0u);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("Untouched"), kAttrAssetMediaRecord), 0u);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("S"), kAttrAssetMediaRecord), record);
}

TEST_F(IconAssets, TheListHoldsThePurgeableAssets) {
  for (const char* t : {"A", "B", "C"}) Sprite(t, q7test::kTestAssetTypeName);
  ASSERT_EQ(rig_.Open(), 0);
  Register(q7test::kTestAssetTypeName, 1);
  EXPECT_EQ(AssetOldestUseTick(), -1) << "an empty list";
  IconAsset* a = Get("A");
  IconAsset* b = Get("B");
  IconAsset* c = Get("C");
  ASSERT_TRUE(a && b && c);
  // New assets have their media loaded and saved: all three wait in the list, the newest at the head.
  EXPECT_EQ(AssetListHead(), c);
  void* sprite = nullptr;
  ASSERT_EQ(KivoAssetNewSprite(b, &sprite), kQelOk);
  EXPECT_FALSE(b->listed) << "in use";
  AssetPurgeBytes(0xFFFFFFFFu);
  EXPECT_EQ(b->media_loaded, 1u) << "an asset with a sprite is never purged";
  EXPECT_EQ(a->media_loaded, 0u);
  EXPECT_EQ(c->media_loaded, 0u);
  EXPECT_EQ(AssetLoadedBytes(), b->media_size);
  KivoAssetReleaseSprite(b, sprite);
  EXPECT_EQ(AssetListHead(), b) << "enters at the head after its last release";
  KivoAssetSetFlags(b, kAssetMediaChanged);
  EXPECT_FALSE(b->listed) << "unsaved media stay";
  ASSERT_EQ(KivoAssetSaveChanges(b), kQelOk);
  EXPECT_TRUE(b->listed);

  // A purge of one byte frees the whole tail asset, however large.
  ASSERT_EQ(KivoAssetEnsureLoaded(a), kQelOk);
  ASSERT_EQ(KivoAssetEnsureLoaded(c), kQelOk);
  Made()[1]->media_size = 5000000;  // b's module, now at the tail
  b->SizeChanged();
  EXPECT_EQ(AssetPurgeBytes(1), 5000000u);
  EXPECT_EQ(b->media_loaded, 0u);
  EXPECT_EQ(a->media_loaded, 1u);
  EXPECT_EQ(c->media_loaded, 1u);
  EXPECT_EQ(AssetCachePurgeableBytes(), a->media_size + c->media_size);
}

TEST_F(IconAssets, TheRecordLoaderPurgesUnusedAssetMedia) {
  for (const char* t : {"A", "B"}) Sprite(t, q7test::kTestAssetTypeName);
  ASSERT_EQ(rig_.Open(), 0);
  Register(q7test::kTestAssetTypeName, 1);
  IconAsset* a = Get("A");
  IconAsset* b = Get("B");
  ASSERT_TRUE(a && b);
  auto saved_oldest = Display().BitmapCacheOldestTime;
  Display().BitmapCacheOldestTime = []() -> uint32_t { return 0xFFFFFFFFu; };  // no bitmaps: assets go first
  TrimMediaCaches(1);
  EXPECT_EQ(a->media_loaded, 0u) << "the older";
  EXPECT_EQ(b->media_loaded, 1u);
  Display().BitmapCacheOldestTime = saved_oldest;
}

// Under random uses, loads, unloads, changes and saves the list holds exactly the purgeable assets and the
// loaded-bytes count is the sum of the loaded media.
TEST_F(IconAssets, RandomSequencesKeepTheListExact) {
  std::vector<IconAsset*> assets;
  for (uint32_t icon = 1; icon <= 6; ++icon) {
    auto* a = new IconAsset(0x20000 + icon);
    TestAsset* m = NewTestAsset();
    m->media_size = 100 * icon;
    ASSERT_EQ(KivoAssetAttach(a, m, 0), kQelOk);
    QelRelease(m);
    ASSERT_EQ(AssetCacheAdd(a, a->icon), kQelOk);
    assets.push_back(a);
  }
  std::mt19937 random(7);
  std::vector<std::vector<void*>> sprites(assets.size());
  for (int step = 0; step < 2000; ++step) {
    const size_t i = random() % assets.size();
    IconAsset* a = assets[i];
    switch (random() % 7) {
      case 0: KivoAssetEnsureLoaded(a); break;
      case 1: KivoAssetUnload(a); break;
      case 2: {
        void* s = nullptr;
        if (KivoAssetNewSprite(a, &s) == kQelOk && s) sprites[i].push_back(s);
        break;
      }
      case 3:
        if (!sprites[i].empty()) {
          KivoAssetReleaseSprite(a, sprites[i].back());
          sprites[i].pop_back();
        }
        break;
      case 4: KivoAssetSetFlags(a, kAssetMediaChanged); break;
      case 5:
        a->changed &= ~kAssetMediaChanged;  // saved
        a->Update();
        break;
      case 6: a->Touch(); AssetPurgeBytes(static_cast<uint32_t>(random() % 700)); break;
    }
    std::set<IconAsset*> listed, purgeable;
    uint32_t bytes = 0;
    for (IconAsset* p = AssetListHead(); p; p = p->older) listed.insert(p);
    for (IconAsset* p : assets) {
      if (p->Purgeable()) purgeable.insert(p);
      bytes += p->media_size;
      EXPECT_EQ(p->media_size != 0, p->media_loaded != 0);
    }
    ASSERT_EQ(listed, purgeable) << "step " << step;
    ASSERT_EQ(AssetLoadedBytes(), bytes) << "step " << step;
  }
  for (size_t i = 0; i < assets.size(); ++i)
    for (void* s : sprites[i]) KivoAssetReleaseSprite(assets[i], s);
}

}  // namespace
