// The Kivo call functions in calculations on a built piece whose Sprite icon holds the test asset: calls
// on the asset and its newest sprite, sprite properties, #filename through SetIconProperty and
// GetIconProperty, and BackDoor 13's list of asset types.
#include "expr/sfkivo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "modules/iconasset.h"
#include "modules/services.h"
#include "tests/support/asset_host.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::EvalCalcExpression;
using q7test::TestAsset;
using q7test::TestSprite;
using Bytes = std::vector<uint8_t>;

// The list is shared with the test support code, so a test clears it before checking what a single
// call opened.
std::vector<std::string>& Opened() { return q7test::OpenedLinkedFiles(); }

class KivoCalls : public ::testing::Test {
 protected:
  // Builds three kinds of target: S with a linked file, Shown without one, and D, which is no
  // Sprite icon. The asset type is registered before any expression is evaluated.
  void SetUp() override {
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const char* type = q7test::kTestAssetTypeName;
    q7test::PieceBuilder::AssetSpriteParts linked;
    linked.linked_file = true;
    const uint16_t s = b.AssetSprite(root, "S", type, linked);
    // The property is itself an expression, so the path carries its own quotes and doubled
    // backslashes.
    rig_.CompiledProperty(s, kPropLinkedFileName, "\"C:\\\\m\\\\a.avi\"");
    b.AssetSprite(root, "Shown", type);  // no linked file
    b.Display(root, "D");
    rig_.CalcIcon(root, "Probe", "x := 0");
    rig_.Variable("x");
    ASSERT_EQ(rig_.Open(), 0);
    assets_.Register(type, 1, 0, "Test Asset");
  }
  // Results come back as text: a success reads "1", and a call without a value reads "".
  std::string Eval(const std::string& e) { return EvalCalcExpression(rig_.Icon("Probe"), e); }
  // Creates the sprite that the sprite functions look for. The caller must release it together
  // with the asset kept in sprite_asset_.
  TestSprite* ShowSprite() {
    IconAsset* a = nullptr;
    EXPECT_EQ(GetIconAsset(rig_.Icon("Shown"), 0, &a), kQelOk);
    void* s = nullptr;
    EXPECT_EQ(KivoAssetNewSprite(a, &s), kQelOk);
    sprite_asset_ = a;
    return static_cast<TestSprite*>(s);
  }
  // Declared before the rig, so it is destroyed after it.
  q7test::AssetHost assets_;
  EngineRig rig_;
  IconAsset* sprite_asset_ = nullptr;
};

TEST_F(KivoCalls, CallIconRelaysToTheAsset) {
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #echo, 41, 2)"), "41");
  ASSERT_FALSE(q7test::MadeTestAssets().empty());
  // Only the values after the symbol count: 41 and 2.
  EXPECT_EQ(q7test::MadeTestAssets().back()->last_count, 2u);
  EXPECT_EQ(Eval("CallIcon(IconID(\"D\"), #echo, 41)"), "") << "not a Sprite icon";
}

TEST_F(KivoCalls, SpriteFunctionsNeedASpriteOnScreen) {
  EXPECT_EQ(Eval("CallSprite(IconID(\"Shown\"), #echo, 7)"), "") << "no sprite instance";
  // Setting a property reports failure as "0", whereas a failed call gives an empty result.
  EXPECT_EQ(Eval("SetSpriteProperty(IconID(\"D\"), #size, 3)"), "0") << "a Display icon";
  EXPECT_EQ(Eval("SetSpriteProperty(IconID(\"Shown\"), #size, 3)"), "0") << "no sprite instance";
  TestSprite* s = ShowSprite();
  ASSERT_NE(s, nullptr);
  // The sprite receives a void value followed by 7 and 8, which makes three, yet the echo still
  // answers 7.
  EXPECT_EQ(Eval("CallSprite(IconID(\"Shown\"), #echo, 7, 8)"), "7");
  EXPECT_EQ(s->last_count, 3u) << "n + 1 values";
  EXPECT_TRUE(s->first_void);
  EXPECT_EQ(Eval("SetSpriteProperty(IconID(\"Shown\"), #size, 3)"), "1");
  EXPECT_EQ(Eval("GetSpriteProperty(IconID(\"Shown\"), #size)"), "3");
  EXPECT_EQ(Eval("GetSpriteProperty(IconID(\"Shown\"), #other)"), "");
  KivoAssetReleaseSprite(sprite_asset_, s);
}

TEST_F(KivoCalls, FilenameIsKeptForTheIconAndTheMediaReloadFromIt) {
  EXPECT_EQ(Eval("GetIconProperty(IconID(\"S\"), #filename)"), "C:\\m\\a.avi") << "the stored name";
  // Drops earlier openings, so an entry found below must come from setting the name.
  Opened().clear();
  EXPECT_EQ(Eval("SetIconProperty(IconID(\"S\"), #filename, \"C:\\\\new\\\\b.avi\")"), "1");
  EXPECT_EQ(Eval("GetIconProperty(IconID(\"S\"), #filename)"), "C:\\new\\b.avi");
  ASSERT_FALSE(Opened().empty()) << "the asset reloads";
  EXPECT_EQ(Opened().back(), "C:\\new\\b.avi") << "the linked-file class gets the resolved path";
  // Unlike SetSpriteProperty, which gives "0" for this Display icon, setting #filename on it
  // reports success.
  EXPECT_EQ(Eval("SetIconProperty(IconID(\"D\"), #filename, \"x\")"), "1") << "not a sprite: nothing to do";
}

TEST_F(KivoCalls, BackDoor13ListsTheAssetTypes) {
  // Each line ends with a carriage return. The type's name comes first, and its details follow
  // indented by four spaces, beginning with the label given at registration.
  EXPECT_EQ(Eval("BackDoor(13)"), "testAsset\r    Test Asset\r    ???\r    global\r");
}

}  // namespace
