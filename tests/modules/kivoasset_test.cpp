// Asset host objects over the test asset module: the default rectangle, property and method relays, the
// changed word and its sprite events, sprites, the modifier word and the property-size limit.
#include "modules/kivoasset.h"

#include <gtest/gtest.h>

#include <array>
#include <new>
#include <string>
#include <vector>

#include "expr/eval.h"
#include "modules/assetcb.h"
#include "modules/kivosystem.h"
#include "modules/services.h"
#include "platform/input.h"
#include "tests/support/host_library.h"
#include "tests/support/test_asset.h"

namespace {

using q7test::NewTestAsset;
using q7test::TestAsset;
using q7test::TestSprite;

// The library pointer and the callback table are global, so their old values are kept here and put
// back in TearDown. module_ is a borrowed pointer: after SetUp the asset's reference keeps the
// module alive.
class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = KivoSystem().library;
    KivoSystem().library = host_.lib;
    saved_tables_ = Modules().AssetCallbackOperations;
    InstallAssetCallbacks();
    module_ = NewTestAsset();
    ASSERT_EQ(KivoAssetAttach(&asset_, module_, 0), kQelOk);
    QelRelease(module_);  // the host's reference keeps it
  }
  void TearDown() override {
    Modules().AssetCallbackOperations = saved_tables_;
    KivoSystem().library = saved_;
  }
  // Declared before asset_ and so destroyed after it: the library is still there when the asset
  // lets its module go.
  HostLibrary host_;
  QelLibrary* saved_ = nullptr;
  const QelProc* (*saved_tables_)(int32_t) = nullptr;
  TestAsset* module_ = nullptr;
  KivoAsset asset_;
};

TEST_F(Assets, AttachingHandsTheModuleItsCallbackLinkedToTheHost) {
  ASSERT_NE(module_->callback, nullptr);
  // Starts at 9 so that the 0 read back proves the callback wrote it.
  uint32_t state = 9;
  ASSERT_EQ(QelCall(module_->callback, 3, &state), kQelOk);
  EXPECT_EQ(state, 0u);
  ASSERT_EQ(QelCall(module_->callback, 4, uint32_t{kAssetPropertiesChanged}), kQelOk);  // AddAssetState
  // The bit was set through the module's callback and shows up in the host's own record, which
  // proves that the two are linked.
  EXPECT_EQ(asset_.changed, kAssetPropertiesChanged);
}

TEST_F(Assets, TheDefaultRectangleIsAskedOnceAndAgainAfterAFailure) {
  int32_t r[4] = {1, 1, 1, 1};
  // A failure clears the caller's rectangle and is not remembered, so the next call asks the
  // module again.
  module_->rect_result = 0x80040006;
  EXPECT_EQ(KivoAssetGetDefaultRect(&asset_, r), 0x80040006u);
  EXPECT_EQ((std::array<int32_t, 4>{r[0], r[1], r[2], r[3]}), (std::array<int32_t, 4>{0, 0, 0, 0}));
  module_->rect_result = 0;
  // The low half of 0x7FFF000A is 0x000A, so the top comes out as 10.
  module_->rect[0] = 0x7FFF000A;  // only the low 16 bits count, signed
  module_->rect[1] = -20;
  ASSERT_EQ(KivoAssetGetDefaultRect(&asset_, r), kQelOk);
  EXPECT_EQ((std::array<int32_t, 4>{r[0], r[1], r[2], r[3]}), (std::array<int32_t, 4>{-20, 10, 40, 30}))
      << "top, left, bottom, right become left, top, right, bottom";
  ASSERT_EQ(KivoAssetGetDefaultRect(&asset_, r), kQelOk);
  // Two asks for three calls: the failed one and the first success. The third call was answered
  // from the stored rectangle until KivoAssetResetRect below drops it.
  EXPECT_EQ(module_->rect_asks, 2);
  KivoAssetResetRect(&asset_);
  KivoAssetGetDefaultRect(&asset_, r);
  EXPECT_EQ(module_->rect_asks, 3);
}

TEST_F(Assets, MethodCallsPassAVoidFirstAndTheValuesAfter) {
  Value out{};
  ASSERT_EQ(KivoAssetCallMethod(&asset_, 7, 0, nullptr, &out), kQelOk);
  EXPECT_EQ(module_->last_count, 0u);
  EXPECT_TRUE(module_->first_void);
  Value args[2];
  SetValueInteger(41, &args[0]);
  SetValueInteger(5, &args[1]);
  ASSERT_EQ(KivoAssetCallMethod(&asset_, 7, 2, args, &out), kQelOk);
  // The void that comes first is not counted: two arguments are reported as 2, and a call without
  // arguments still has the void.
  EXPECT_EQ(module_->last_count, 2u);
  EXPECT_TRUE(module_->first_void);
  EXPECT_EQ(ValueInteger(&out), 41) << "the echo of the first value";
  FreeValue(&out);
}

TEST_F(Assets, PropertiesRelayThroughModuleValues) {
  module_->values[5] = 3;
  Value v{};
  ASSERT_EQ(KivoAssetGetProperty(&asset_, 5, &v), kQelOk);
  EXPECT_EQ(ValueInteger(&v), 3);
  SetValueInteger(8, &v);
  ASSERT_EQ(KivoAssetSetProperty(&asset_, 5, &v), kQelOk);
  EXPECT_EQ(module_->values[5], 8);
  // The module's own error code passes through the host unchanged.
  EXPECT_EQ(KivoAssetGetProperty(&asset_, 6, &v), q7test::kTestAssetUnknownProperty);
}

TEST_F(Assets, ChangedMediaSendEvent22ToEverySpriteAndUnknownSpritesAreRefused) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(KivoAssetNewSprite(&asset_, &first), kQelOk);
  ASSERT_EQ(KivoAssetNewSprite(&asset_, &second), kQelOk);
  EXPECT_EQ(asset_.media_loaded, 1u) << "a new sprite loads the media";
  EXPECT_EQ(asset_.sprites->sprite, second) << "newest first";
  KivoAssetSetFlags(&asset_, kAssetMediaChanged);
  // Comparing the whole vector also shows that the event reached each sprite once, with nothing
  // before it.
  for (void* s : {first, second}) EXPECT_EQ(static_cast<TestSprite*>(s)->events, std::vector<uint32_t>{22});
  KivoAssetNotifySprites(&asset_, 3, 4);
  EXPECT_EQ(static_cast<TestSprite*>(first)->notifies.size(), 1u);

  // Shares the first sprite's operation table but was not made through the asset, so it is missing
  // from the asset's list. The refused release must not drop its reference, and the test frees it
  // itself.
  TestSprite* stranger = new TestSprite{static_cast<TestSprite*>(first)->ops};
  EXPECT_EQ(KivoAssetReleaseSprite(&asset_, stranger), 1);
  EXPECT_EQ(asset_.sprites->sprite, second) << "nothing changed";
  QelRelease(stranger);
  bool gone = false;
  static_cast<TestSprite*>(first)->released = &gone;
  EXPECT_EQ(KivoAssetReleaseSprite(&asset_, first), 0);
  EXPECT_TRUE(gone);
  // Second was at the head and first behind it, so removing first leaves a list of one.
  EXPECT_EQ(asset_.sprites->next, nullptr);
}

TEST(SpriteEvents, TheModifierWord) {
  struct Case {
    std::vector<plat::UINT> keys;
    uint32_t want;
  };
  // The values combine as bits: Control gives 10 and Alt 4, so both together give 10 + 4 = 14.
  const Case cases[] = {
      {{}, 0}, {{plat::VK_SHIFT}, 1}, {{plat::VK_MENU}, 4}, {{plat::VK_CONTROL}, 10}, {{plat::VK_CONTROL, plat::VK_MENU}, 14},
  };
  for (const auto& c : cases) {
    for (plat::UINT k : c.keys) plat::test::SetKeyState(k, true);
    EXPECT_EQ(GetModifierKeys(), c.want);
    SpriteEventRecord r;
    FillSpriteEventRecord(&r, 15);
    EXPECT_EQ(r.code, 15u);
    EXPECT_EQ(r.modifiers, c.want);
    // The key state is shared between cases and tests, so the keys pressed for a case are lifted
    // before the next one.
    for (plat::UINT k : c.keys) plat::test::SetKeyState(k, false);
  }
}

TEST_F(Assets, PropertiesOverTheIconLimitAreRefused) {
  // One byte over the limit, the smallest size that has to be refused.
  module_->properties.assign(kAssetPropertyLimit + 1, 'p');
  EXPECT_EQ(SaveAssetPropertiesToIcon(module_, 0, 76), kQelPropertiesTooLarge);
}

TEST_F(Assets, PropertiesAndMediaRoundTripThroughBlocks) {
  // The length is given because the text contains a zero byte: 5 + 1 + 11 = 17. Without it the
  // string would end after "props".
  module_->properties = std::string("props\0with a zero", 17);
  module_->media.assign(10000, 'm');  // beyond the first growth step
  MemHandle h = 0;
  uint32_t size = 0;
  ASSERT_EQ(SaveAssetProperties(module_, &h, &size), kQelOk);
  EXPECT_EQ(size, 17u);
  // Emptied before loading, so the text compared below can have come only from the saved block.
  module_->properties.clear();
  ASSERT_EQ(LoadAssetProperties(module_, h, size), kQelOk);
  EXPECT_EQ(module_->properties, std::string("props\0with a zero", 17));
  ASSERT_EQ(SaveAssetMedia(module_, &h, &size), kQelOk);
  module_->media.clear();
  ASSERT_EQ(LoadAssetMedia(module_, h, size), kQelOk);
  EXPECT_EQ(module_->media, std::string(10000, 'm'));
  module_->properties.clear();
  // h still holds the handle of the media block, so the 0 expected next has to be written by this
  // call.
  ASSERT_EQ(SaveAssetProperties(module_, &h, &size), kQelOk);
  EXPECT_EQ(h, 0u) << "nothing to save: no block";
}

TEST_F(Assets, NewMakesBothAndDestroyingUnloadsAndDrops) {
  bool gone = false;
  module_->released = &gone;
  ASSERT_EQ(KivoAssetNew(&asset_, 0), kQelOk);
  EXPECT_EQ(asset_.properties_loaded, 1u);
  EXPECT_EQ(asset_.media_loaded, 1u);
  EXPECT_EQ(asset_.changed, 0u) << "the base saves into nothing and clears both bits";
  // This extra reference keeps the module alive past the asset's destruction, so that its call
  // list can still be read.
  QelAddRef(module_);  // kept to read its calls
  // Destroyed by hand to see what the destructor does, then built again in the same storage,
  // because the fixture will destroy the member once more.
  asset_.~KivoAsset();
  new (&asset_) KivoAsset();
  EXPECT_FALSE(gone);
  // The last two calls must come in this order: the media is unloaded before the properties are
  // dropped.
  const std::vector<std::string> tail(module_->calls.end() - 2, module_->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"unload", "drop properties"}));
  QelRelease(module_);
  EXPECT_TRUE(gone) << "the host held the last other reference";
}

}  // namespace
