// A Sprite icon of a built piece shown by the flowline with the real display on fake Kivo assets: the object takes the
// asset's size at the icon's position, the instance draws with the object's draw parameters, a click is
// its mouse-down event, steps reach it only on a tempo tick, and erasing the object releases the instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/services.h"
#include "engine/sprite.h"
#include "tests/support/display_piece.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayPiece;

int g_asset = 0, g_instance = 0;
std::vector<std::string> g_log;

struct FakeSpriteAssets {
  FakeSpriteAssets() : links(SpriteAssets()) {
    g_log.clear();
    links->IconAsset = [](uint32_t, int32_t* error) -> void* {
      *error = 0;
      return &g_asset;
    };
    links->DefaultRect = [](void*, plat::RECT* out) -> int32_t {
      *out = {100, 100, 130, 120};  // 30 x 20
      return 0;
    };
    links->NewInstance = [](void*, int32_t* error) -> void* {
      *error = 0;
      g_log.push_back("new");
      return &g_instance;
    };
    links->GetInfo = [](void*, SpriteInfo* out) {
      *out = SpriteInfo{};
      out->flags = kSpriteWantsMouse | kSpriteWantsSteps;
    };
    links->ReleaseInstance = [](void*) { g_log.push_back("release"); };
    links->Draw = [](void*, plat::HDC, const uint8_t* params) {
      g_log.push_back("draw " + std::to_string(LoadI32LE(params)) + " " + std::to_string(LoadI32LE(params + 4)) +
                      " " + std::to_string(LoadI32LE(params + 8)) + " " + std::to_string(LoadI32LE(params + 12)));
    };
    links->HandleEvent = [](void*, const uint32_t* event, uint32_t* answer) -> int32_t {
      g_log.push_back("event " + std::to_string(event[0]));
      *answer = 1;
      return 1;
    };
  }
  ScopedServices<SpriteAssetLinks> links;
};

TEST(SpritePiece, ShowsTheAssetAtTheIconsPositionAndPassesItsEvents) {
  FakeSpriteAssets fake;
  DisplayPiece piece;
  const uint16_t sprite = piece.Builder().Sprite(piece.Root(), "S");
  piece.Builder().SetProp(sprite, kPropSpritePosition, {10, 0, 20, 0});  // (10, 20)
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  const uint32_t icon = piece.Id(sprite);
  q7test::EngineRig& rig = piece.Rig();
  ASSERT_TRUE(rig.Pump([&] { return Display().IconObjectExists(icon, 0) != 0; })) << "the flowline shows it";
  DisplayObject* shown = Display().FindIconObject(icon, 0);
  ASSERT_NE(shown, nullptr);
  const uint32_t id = Display().DisplayObjectId(shown);
  Display().UnlockDisplayList();
  plat::RECT r{};
  ASSERT_EQ(Display().GetIconObjectRect(icon, 0, &r), 1);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 40);
  Display().UpdateScreen();
  EXPECT_NE(std::find(g_log.begin(), g_log.end(), "draw 20 10 40 40"), g_log.end()) << "top, left, bottom, right";

  DisplayObject* o = Display().GetIconObjectById(id);
  ASSERT_NE(o, nullptr);
  ObjectParams click;
  click.x = 15;
  click.y = 25;
  EXPECT_EQ(Display().SendDisplayMessage(o, kMsgMouseDown, &click), 1);
  ObjectParams step;
  step.arg = 0;
  Display().SendDisplayMessage(o, kMsgAnimate, &step);
  step.arg = 1;
  Display().SendDisplayMessage(o, kMsgAnimate, &step);
  Display().UnlockDisplayList();
  const std::vector<std::string> events(std::find(g_log.begin(), g_log.end(), "event 1"), g_log.end());
  EXPECT_EQ(events, (std::vector<std::string>{"event 1", "event 13"})) << "a step only on a tempo tick";

  Display().EraseIconObject(icon, 0);
  EXPECT_EQ(g_log.back(), "release");
}

}  // namespace
