// A built piece played by the engine with the real display: a Display icon appears with a dissolve, a
// Motion icon moves it along a smooth path over one second while the flowline waits, and the Calc icon
// after it runs only once the display stands at the path's end. The final screen is compared with its
// golden image (looked at by a person; Q7_UPDATE_GOLDEN=1 writes it anew after a deliberate change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/curve.h"
#include "display/dispicon.h"
#include "display/iconobj.h"
#include "display/motionicon.h"
#include "display/screen_w.h"
#include "display/transit.h"
#include "engine/kernel.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "tests/support/display_piece.h"
#include "tests/support/xdisplay.h"

namespace q7test {
namespace {

struct PathPoint {
  int x, y;
  bool smooth;
};

// A path as a Motion icon stores it: the points with their computed arcs and lengths.
Bytes StoredPath(const std::vector<PathPoint>& points) {
  MotionPath path;
  EXPECT_EQ(CurveInit(&path), 1);
  for (size_t i = 0; i < points.size(); ++i)
    CurveInsertPoint(&path, static_cast<int32_t>(i + 1), points[i].x, points[i].y, points[i].smooth ? 1 : 0);
  int32_t size = 0;
  const MemHandle block = CurveCopyPoints(&path, &size);
  Bytes out(static_cast<size_t>(size));
  std::memcpy(out.data(), MemLock(block), out.size());
  MemUnlock(block);
  MemFree(block);
  CurveFree(&path);
  return out;
}

plat::POINT Centre(uint32_t icon) {
  plat::POINT c{-1, -1};
  GetIconObjectCentre(icon, 0, &c);
  return c;
}

TEST(MotionPiece, ADisplayDissolvesInAndMovesAlongAPathWhileTheFlowlineWaits) {
  DisplayPiece piece;
  EngineRig& rig = piece.Rig();
  PieceBuilder& b = piece.Builder();
  PigBuilder background({0, 0, 640, 480});
  background.FrameOff().FillFore(0xF0E8D8).Rect({0, 0, 640, 480});
  piece.DisplayIcon("Background", &background);
  PigBuilder ball({100, 100, 140, 140});
  ball.FrameOff().FillOn().FillFore(0x2040E0).Oval({100, 100, 140, 140});
  const uint16_t shown = piece.DisplayIcon("Ball", &ball);

  const uint16_t motion = b.Add(piece.Root(), kNodeMotion, "Roll");
  b.SetAttribute(motion, kAttrMotionKind, 1);         // along the path
  b.SetAttribute(motion, kAttrMotionConcurrency, 0);  // wait for it
  Bytes object(8, 0);
  StoreU16LE(object.data(), shown);
  b.SetProp(motion, 12, object);
  b.SetProp(motion, 15, StoredPath({{120, 120, false}, {320, 160, true}, {420, 360, true}, {560, 400, false}}));
  rig.CompiledProperty(motion, 1012, "1");  // seconds
  rig.Variable("moved");
  rig.CalcIcon(piece.Root(), "After", "moved := 1");

  ASSERT_EQ(piece.Open(), 0);
  NodeSetAttr(piece.Id(shown), kAttrTransition, 18);  // the dissolve
  InstallMotionServices();
  InstallTransitionServices();
  // Transitions copy from the offscreen layers.
  ASSERT_EQ(SetBufferingMode(3), 3);
  plat::test::ClearBlitLog();
  const uint32_t ball_icon = piece.Id(shown);
  plat::POINT at_calc{-1, -1};
  uint32_t started = 0, ended = 0;
  ASSERT_TRUE(rig.Pump([&] {
    if (!started && IconObjectExists(ball_icon, 0) && Centre(ball_icon).x != 120) started = plat::GetTickCount();
    if (rig.Var("moved") == "1" && at_calc.x < 0) {
      at_calc = Centre(ball_icon);
      ended = plat::GetTickCount();
    }
    // The motion task is due every millisecond, so the engine never arms its idle timer while the
    // object moves: the rig's clock moves on a millisecond a step.
    plat::test::AdvanceClock(1);
    return IsKernelAtEnd();
  }));
  EXPECT_EQ(at_calc.x, 560) << "the Calc icon ran only once the motion ended";
  EXPECT_EQ(at_calc.y, 400);
  EXPECT_GE(ended - started, 950u) << "over about the rate's second";

  // The dissolve copies the changed area (here the whole window, the background's first paint
  // included) in square cells smaller than the ball, each once; everything else is whole areas.
  std::vector<int> covered(static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight, 0);
  for (const plat::test::BlitRecord& r : plat::test::BlitLog()) {
    if (r.op != "BitBlt" || r.rect.right - r.rect.left >= 40 || r.rect.bottom - r.rect.top >= 40) continue;
    for (int y = std::max(0, static_cast<int>(r.rect.top)); y < std::min(EngineRig::kHeight, static_cast<int>(r.rect.bottom)); ++y)
      for (int x = std::max(0, static_cast<int>(r.rect.left)); x < std::min(EngineRig::kWidth, static_cast<int>(r.rect.right)); ++x)
        ++covered[static_cast<size_t>(y) * EngineRig::kWidth + x];
  }
  int once = 0, twice = 0;
  for (int c : covered) once += c == 1, twice += c > 1;
  EXPECT_EQ(once, EngineRig::kWidth * EngineRig::kHeight) << "the dissolve covered the window cell by cell";
  EXPECT_EQ(twice, 0);

  UpdateScreen();
  CompareWindowWithGolden(rig.window(), Q7_GOLDEN_DIR, "motion_piece.png");
}


// Property 12 of a Motion icon: the moved object and, for a move to a point, its top-left there.
Bytes MovedObject(uint16_t icon, int16_t x, int16_t y) {
  Bytes object(8, 0);
  StoreU16LE(object.data(), icon);
  StoreU16LE(object.data() + 4, static_cast<uint16_t>(x));
  StoreU16LE(object.data() + 6, static_cast<uint16_t>(y));
  return object;
}

// A motion that lets the flowline go on is taken over by the next Motion icon that moves the same
// object: the object goes from where it stands to the second destination over the second rate, and the
// first motion neither moves it again nor shows its end.
TEST(MotionPiece, ASecondMotionIconTakesTheObjectOverFromAConcurrentOne) {
  DisplayPiece piece;
  EngineRig& rig = piece.Rig();
  PieceBuilder& b = piece.Builder();
  PigBuilder ball({100, 100, 140, 140});
  ball.FrameOff().FillOn().FillFore(0x2040E0).Oval({100, 100, 140, 140});
  const uint16_t shown = piece.DisplayIcon("Ball", &ball);
  const uint16_t first = b.Add(piece.Root(), kNodeMotion, "Across");
  b.SetAttribute(first, kAttrMotionKind, 0);         // to a point
  b.SetAttribute(first, kAttrMotionConcurrency, 1);  // the flowline goes on
  b.SetProp(first, 12, MovedObject(shown, 300, 100));
  rig.CompiledProperty(first, 1012, "2");
  const uint16_t second = b.Add(piece.Root(), kNodeMotion, "Down");
  b.SetAttribute(second, kAttrMotionKind, 0);
  b.SetAttribute(second, kAttrMotionConcurrency, 0);  // wait for it
  b.SetProp(second, 12, MovedObject(shown, 100, 300));
  rig.CompiledProperty(second, 1012, "1");

  ASSERT_EQ(piece.Open(), 0);
  InstallMotionServices();
  const uint32_t ball_icon = piece.Id(shown);
  const uint32_t down = piece.Id(second);
  uint32_t started = 0;
  int strayed = 0;
  ASSERT_TRUE(rig.Pump([&] {
    if (rig.Current() == down && rig.StepState() == kStepWaiting) {
      if (!started) started = plat::GetTickCount();
      strayed += Centre(ball_icon).x != 120;
    }
    plat::test::AdvanceClock(1);
    return IsKernelAtEnd();
  }));
  EXPECT_NE(started, 0u) << "the second icon waited for its motion";
  EXPECT_EQ(strayed, 0) << "the first motion no longer moved the object";
  const uint32_t took = plat::GetTickCount() - started;
  EXPECT_GE(took, 950u);
  EXPECT_LT(took, 1500u) << "over the second icon's second, not the first one's two";
  const plat::POINT end = Centre(ball_icon);
  EXPECT_EQ(end.x, 120);
  EXPECT_EQ(end.y, 320);
}

}  // namespace
}  // namespace q7test
