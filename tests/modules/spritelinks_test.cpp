// Sprite icons over the real asset cache: a Sprite icon whose asset type is the test module's shows that
// module's sprite on the rig's display, the calculation functions find it, the display object's messages
// reach it as sprite events, erasing gives it back, and the icon's asset is its event sender, whose posts
// from the sprite's host site reach the event queue.
#include <gtest/gtest.h>

#include <string>

#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/services.h"
#include "engine/sprite.h"
#include "expr/evlist.h"
#include "expr/symdict.h"
#include "expr/eval.h"
#include "modules/hostclass.h"
#include "modules/iconasset.h"
#include "modules/kivoevent.h"
#include "modules/services.h"
#include "tests/support/asset_host.h"
#include "tests/support/calc_run.h"
#include "tests/support/display_piece.h"

namespace {

using q7test::TestAsset;
using q7test::TestSprite;

class SpriteJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& b = piece_.Builder();
    shown_ = b.AssetSprite(piece_.Root(), "Shown", q7test::kTestAssetTypeName);
    plain_ = b.Sprite(piece_.Root(), "Plain");  // no asset type
    piece_.Rig().CalcIcon(piece_.Root(), "Probe", "x := 0");
    piece_.Rig().Variable("x");
    ASSERT_EQ(piece_.OpenWithButtons(), 0);  // with the display list's objects
    assets_.Register(q7test::kTestAssetTypeName, 1, 0, "Test Asset");
  }
  uint32_t Icon(uint16_t index) const { return piece_.Id(index); }
  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(piece_.Rig().Icon("Probe"), e); }
  // Shows the Sprite icon with the information its sprite will give; the module's sprite, or null.
  TestSprite* Show(uint32_t flags = 0) {
    IconAsset* a = nullptr;
    EXPECT_EQ(GetIconAsset(Icon(shown_), 0, &a), kQelOk);
    if (!a) return nullptr;
    auto* module = static_cast<TestAsset*>(a->asset);
    module->sprite_info[0] = flags;
    id_ = ShowKivoSprite(Icon(shown_), 0);
    return id_ && !module->sprites.empty() ? module->sprites.back() : nullptr;
  }
  int32_t Send(uint16_t message, int32_t x, int32_t y, uint16_t arg = 0) {
    DisplayObject* o = Display().GetIconObjectById(id_);
    EXPECT_NE(o, nullptr);
    if (!o) return 0;
    ObjectParams p;
    p.x = x;
    p.y = y;
    p.arg = arg;
    const int32_t r = SpriteObjectProc(o, message, &p);
    Display().UnlockDisplayList();
    return r;
  }

  q7test::AssetHost assets_;
  q7test::DisplayPiece piece_;
  uint16_t shown_ = 0, plain_ = 0;
  uint32_t id_ = 0;
};

TEST_F(SpriteJoin, TheIconShowsTheModulesSpriteAndTheCallsFindIt) {
  EXPECT_EQ(ShowKivoSprite(Icon(plain_), 0), 0u) << "a Sprite icon without an asset type shows nothing";
  ASSERT_EQ(piece_.Rig().alerts.size(), 1u) << "and its asset's error is reported";
  EXPECT_NE(piece_.Rig().alerts[0].find("\"Plain\""), std::string::npos);
  EXPECT_EQ(Eval("CallSprite(IconID(\"Shown\"), #echo, 7)"), "") << "not shown yet";
  TestSprite* s = Show();
  ASSERT_NE(s, nullptr);
  DisplayObject* o = Display().GetIconObjectById(id_);
  ASSERT_NE(o, nullptr);
  plat::RECT b{};
  Display().DisplayObjectBounds(o, &b);
  Display().UnlockDisplayList();
  // The test asset's default rectangle is top 10, left 20, bottom 30, right 40: 20 x 20 at the icon's (0, 0).
  EXPECT_EQ(b.right - b.left, 20);
  EXPECT_EQ(b.bottom - b.top, 20);
  EXPECT_NE(s->host, nullptr) << "the sprite was given its host site";
  Display().UpdateScreen();
  EXPECT_GT(s->draws, 0) << "painted through a graphics context";
  const struct {
    uint32_t answer;
    int32_t x, y;
    int32_t result;
  } hits[] = {{1, b.left + 5, b.top + 5, -1}, {0, b.left + 5, b.top + 5, 0}, {0x80040001, b.left + 5, b.top + 5, 0},
              {1, b.right + 5, b.top + 5, 0}};
  for (const auto& h : hits) {
    s->hit = h.answer;
    EXPECT_EQ(Send(kMsgHitTest, h.x, h.y), h.result) << h.answer << " at " << h.x;
  }

  EXPECT_EQ(Eval("CallSprite(IconID(\"Shown\"), #echo, 7, 8)"), "7");
  EXPECT_EQ(Eval("SetSpriteProperty(IconID(\"Shown\"), #size, 3)"), "1");
  EXPECT_EQ(Eval("GetSpriteProperty(IconID(\"Shown\"), #size)"), "3");

  bool released = false;
  s->released = &released;
  Send(kMsgErase, 0, 0);
  EXPECT_TRUE(released) << "erasing gives the sprite back";
  EXPECT_EQ(Eval("CallSprite(IconID(\"Shown\"), #echo, 7)"), "");
}

TEST_F(SpriteJoin, TheObjectsMessagesReachTheSpriteAsEvents) {
  TestSprite* s = Show(kSpriteWantsMouse | kSpriteWantsShowHide);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(s->events[0], 14u) << "the show notice";
  const struct {
    uint16_t message;
    int32_t x, y;
    uint16_t arg;
    uint32_t event;
  } cases[] = {{kMsgMouseDown, 5, 5, 0, 1}, {kMsgMouseUp, 5, 5, 0, 3}, {kMsgMouseUp, 500, 400, 0, 4}, {79, 5, 5, 0, 23}};
  for (const auto& c : cases) {
    s->events.clear();
    EXPECT_EQ(Send(c.message, c.x, c.y, c.arg), 1) << c.message << ": handled";
    ASSERT_EQ(s->events.size(), 1u) << c.message;
    EXPECT_EQ(s->events[0], c.event) << c.message;
  }
}

TEST_F(SpriteJoin, TheIconsAssetIsItsEventSenderAndTheSpritesPostsAreQueued) {
  void* sender = reinterpret_cast<void*>(1);
  EXPECT_NE(Modules().AssetEventSender(Icon(plain_), &sender), kQelOk) << "no asset type";
  EXPECT_EQ(sender, nullptr);
  ASSERT_EQ(Modules().AssetEventSender(Icon(shown_), &sender), kQelOk);
  ASSERT_FALSE(q7test::MadeTestAssets().empty());
  EXPECT_EQ(sender, q7test::MadeTestAssets().back()) << "the test asset answers for every interface";
  QelRelease(sender);

  InstallKivoEventServices();
  AddActiveEventResponse(Icon(plain_));  // posts are kept only while an Event response is active
  TestSprite* s = Show();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->host, nullptr);
  void* services = nullptr;
  ASSERT_EQ(QelQuery(s->host, &qelid::kSpriteServices, &services), kQelOk);
  const QelValue argument{1, 42};
  EXPECT_EQ(QelCall(services, 4, InternSymbol("boom", 0), int32_t{1}, &argument), kQelOk);  // PostSpriteEvent
  QelRelease(services);
  Value queue;
  GetEventQueueValue(&queue);
  ASSERT_EQ(ValueType(&queue), kValueList);
  EXPECT_EQ(ObjectElementCount(&queue), 1);
  Value event, key, icon;
  ClearValue(&event);
  ListGetAt(&queue, 1, &event);
  SetValueSymbol(InternSymbol("__SenderIconId", 0), &key);
  ASSERT_EQ(PropListGet(&event, &key, &icon), 0);
  EXPECT_EQ(ValueInteger(&icon), static_cast<int32_t>(Icon(shown_))) << "the icon the cache records for the sprite";
  FreeValue(&icon);
  FreeValue(&event);
  FreeValue(&queue);
  FreeKivoEvents();
}

// The sprite's host site asks for a redraw and tells of changed information: the sprite draws into the
// host's screen context, and a second depth selector of 2 puts its object at the front depth.
TEST_F(SpriteJoin, TheHostSitesRedrawAndSyncReachTheSpriteObject) {
  TestSprite* s = Show();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->host, nullptr);
  EXPECT_EQ(QelCall(s->host, 3), kQelOk);  // RedrawSprite
  EXPECT_EQ(s->host_draws, 1);
  s->info[3] = 2;
  EXPECT_EQ(QelCall(s->host, 4), kQelOk);  // SyncSprite
  DisplayObject* o = Display().GetIconObjectById(id_);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(Display().DisplayObjectFlags(o) & kObjClassMask, kObjClassScreen);
  Display().UnlockDisplayList();
  void* host = s->host;
  QelAddRef(host);
  Display().EraseIconObject(Icon(shown_), 0);  // the sprite goes with its object
  EXPECT_EQ(QelCall(host, 3), kSpriteObjectMissing) << "its object is gone";
  QelRelease(host);
}

}  // namespace
