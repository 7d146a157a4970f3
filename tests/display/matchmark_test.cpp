// Match marks: an interaction gets a mark object only when a response asks for marks, and a response
// whose area moves has both its old and its new mark square repainted.
#include "display/matchmark.h"

#include <gtest/gtest.h>

#include "base/node.h"
#include "display/dirtyrect.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "engine/arearesp.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::PieceBuilder;

// The second interaction mixes a response without the mark option and one with it, so the tests
// can tell a mark per interaction from a mark per response.
class MatchMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = rig_.Builder().Root(kNodeMap);
    plain_ = rig_.Builder().Interaction(root_, "Plain");
    rig_.Builder().AreaResponse(plain_, "NoMark", {0, 0, 10, 10});
    marked_ = rig_.Builder().Interaction(root_, "Marked");
    rig_.Builder().AreaResponse(marked_, "First", {100, 100, 140, 120});
    rig_.Builder().AreaResponse(marked_, "Mark", {200, 0, 210, 10}, PieceBuilder::kAreaMark);
    ASSERT_EQ(rig_.Open(), 0);
    SetDisplayWindowRect({0, 0, 640, 480});
  }
  // The display list is not part of the fixture, so objects left in it would outlast this test.
  void TearDown() override { FreeGlobalDisplayList(); }
  EngineRig rig_;
  uint16_t root_ = 0, plain_ = 0, marked_ = 0;
};

TEST_F(MatchMarks, OnlyAnInteractionWithMarkedResponsesGetsAMarkObject) {
  ShowMatchMark(rig_.Icon("Plain"));
  EXPECT_EQ(IconObjectExists(rig_.Icon("Plain"), kMatchMarkSub), 0);
  ShowMatchMark(rig_.Icon("Marked"));
  EXPECT_EQ(IconObjectExists(rig_.Icon("Marked"), kMatchMarkSub), 1);
  plat::RECT square;
  EXPECT_EQ(MatchMarkRect(rig_.Icon("First"), &square), 0) << "a response without the option has no mark";
  EraseMatchMark(rig_.Icon("Marked"));
  // Either outcome passes: the object is gone, or it is still listed but flagged dead. A found
  // object comes with the list locked, hence the unlock only in that branch.
  DisplayObject* o = FindIconObject(rig_.Icon("Marked"), kMatchMarkSub);
  if (o) {
    EXPECT_TRUE(ObjectFlags(o) & kObjDead);
    UnlockDisplayList();
  }
}

TEST_F(MatchMarks, AMovedAreaRepaintsTheOldAndTheNewSquare) {
  const uint32_t mark = rig_.Icon("Mark");
  ShowMatchMark(rig_.Icon("Marked"));
  DisplayObject* o = FindIconObject(rig_.Icon("Marked"), kMatchMarkSub);
  ASSERT_NE(o, nullptr);
  // Both lists start empty, so the bounds read below come from UpdateMatchMark alone.
  SetObjectOwnList(o, 0);
  SetObjectLayerList(o, 0);
  UnlockDisplayList();

  const plat::RECT before{0, 100, 10, 110};  // where the area was
  UpdateMatchMark(mark, &before);
  // Looked up again because the earlier pointer was given up with the unlock.
  o = FindIconObject(rig_.Icon("Marked"), kMatchMarkSub);
  ASSERT_NE(o, nullptr);
  plat::RECT now{}, old{};
  // The object's own list takes the new square, its layer list the old one.
  ASSERT_EQ(RectListBounds(ObjectOwnList(o), &now), 1);
  ASSERT_EQ(RectListBounds(ObjectLayerList(o), &old), 1);
  UnlockDisplayList();
  EXPECT_EQ(now.left, 200 + 14 - 12);
  EXPECT_EQ(now.right - now.left, 24);
  EXPECT_EQ(old.left, 2);
  // The old area's middle is (100 + 110) / 2 = 105, less half the 24-pixel side.
  EXPECT_EQ(old.top, 93);
  EXPECT_EQ(old.right - old.left, 24);
  EXPECT_EQ(old.bottom - old.top, 24);
}

TEST(MarkSquares, Geometry) {
  // The centre lies 14 right of the left edge, whatever the width: 114, so 102 to 126. The odd
  // height rounds down: (40 + 61) / 2 = 50, so 38 to 62.
  const plat::RECT s = MarkSquareBeside({100, 40, 180, 61});
  EXPECT_EQ(s.left, 102);
  EXPECT_EQ(s.top, 38);
  EXPECT_EQ(s.right, 126);
  EXPECT_EQ(s.bottom, 62);
}

}  // namespace
