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
#include "expr/eval.h"
#include "expr/var.h"
#include "expr/exvar.h"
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

// A piece whose flowline shows the ball (its centre at (120, 120)) and then waits for a key, with two
// Motion icons beside it that move the ball to a position on a straight path to (520, 120): the
// position is the variable pos from 0 to 100, the rate (seconds) the variable rate. The tests start the
// icons and run the motion task's passes themselves on the rig's clock.
class PathPositionPiece {
 public:
  explicit PathPositionPiece(uint8_t concurrency) {
    PieceBuilder& b = piece_.Builder();
    PigBuilder ball({100, 100, 140, 140});
    ball.FrameOff().FillOn().FillFore(0x2040E0).Oval({100, 100, 140, 140});
    ball_ = piece_.DisplayIcon("Ball", &ball);
    b.Wait(piece_.Root(), "Hold", 0x40);
    for (uint16_t* icon : {&first_, &second_}) {
      *icon = b.Add(piece_.Root(), kNodeMotion, icon == &first_ ? "First" : "Second");
      b.SetAttribute(*icon, kAttrMotionKind, 2);  // to a position on the path
      b.SetAttribute(*icon, kAttrMotionConcurrency, concurrency);
      b.SetProp(*icon, 12, MovedObject(ball_, 0, 0));
      b.SetProp(*icon, 15, StoredPath({{120, 120, false}, {520, 120, false}}));
      piece_.Rig().CompiledProperty(*icon, 1012, "rate");
      piece_.Rig().CompiledProperty(*icon, 1025, "pos");
      piece_.Rig().CompiledProperty(*icon, 1029, "100");
    }
    piece_.Rig().Variable("pos");
    piece_.Rig().Variable("rate");
  }
  bool Open() {
    EngineRig& rig = piece_.Rig();
    if (piece_.Open() != 0) return false;
    InstallMotionServices();
    const uint32_t hold = rig.Icon("Hold");
    return rig.Pump([&] { return rig.Current() == hold && rig.StepState() == kStepWaiting; });
  }
  void Set(const char* name, int32_t value) {
    const uint16_t id = VariableIdByName(uint32_t{EngineRig::kFile} << 16, name);
    ASSERT_NE(id, 0) << name;
    ASSERT_EQ(SetVariableInteger(piece_.Id(1), id, 0, value), 1) << name;
  }
  // The clock moves on by ms, then one pass of the motion task.
  void Pass(uint32_t ms) {
    plat::test::AdvanceClock(ms);
    MotionTask(0, 0);
  }
  int32_t X() { return Centre(piece_.Id(ball_)).x; }
  uint32_t Mode() {
    DisplayObject* o = FindIconObject(piece_.Id(ball_), 0);
    if (!o) return 99;
    const uint32_t mode = IconObjectMotionMode(o);
    UnlockDisplayList();
    return mode;
  }
  uint32_t First() { return piece_.Id(first_); }
  uint32_t Second() { return piece_.Id(second_); }

 private:
  DisplayPiece piece_;
  uint16_t ball_ = 0, first_ = 0, second_ = 0;
};

// A Motion icon that moves the object to a path position again starts from where its own last motion
// left the object, or from where that motion has brought it so far; run by another icon it starts from
// the path's beginning. Either way the new motion replaces the running one and takes its full time.
TEST(MotionPiece, APathPositionRerunStartsWhereTheSameIconLeftTheObject) {
  struct Case {
    const char* what;
    bool same;          // the rerun by the icon that moved the object
    uint32_t ranMs;     // of the first motion's second before the rerun
    int32_t fromX;      // where the rerun's motion begins
  };
  const std::vector<Case> cases = {
      {"same icon mid-motion", true, 500, 220},
      {"same icon after the end", true, 1100, 320},
      {"another icon mid-motion", false, 500, 120},
      {"another icon after the end", false, 1100, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathPositionPiece piece(1);  // concurrent
    ASSERT_TRUE(piece.Open());
    piece.Set("rate", 1);
    piece.Set("pos", 50);
    EXPECT_EQ(MotionIconStart(piece.First()), 0u);
    for (uint32_t t = 0; t < c.ranMs; t += 100) piece.Pass(100);
    EXPECT_NEAR(piece.X(), c.ranMs < 1000 ? 220 : 320, 2);
    EXPECT_EQ(piece.Mode(), c.ranMs < 1000 ? kMotionTimed : kMotionAtRest);

    piece.Set("pos", 100);
    EXPECT_EQ(MotionIconStart(c.same ? piece.First() : piece.Second()), 0u);
    piece.Pass(1);
    EXPECT_NEAR(piece.X(), c.fromX, 2) << "the rerun's first step";
    piece.Pass(499);
    EXPECT_NEAR(piece.X(), (c.fromX + 520) / 2, 2) << "halfway over the rerun's second";
    EXPECT_EQ(piece.Mode(), kMotionTimed);
    piece.Pass(501);
    piece.Pass(1);
    EXPECT_EQ(piece.X(), 520);
    EXPECT_EQ(piece.Mode(), kMotionAtRest);
  }
}

// A new rate while the object moves keeps the share of the way it has made and gives the rest of the
// way the new rate's share of time; a rate of 0 shows the end at once and holds the object there, still in
// motion, until the motion is replaced or stopped.
TEST(MotionPiece, ARateChangeMidMotionKeepsTheProgress) {
  struct Case {
    double rate;      // seconds, set halfway through a 2 s motion
    uint32_t restMs;  // the time left after the change
  };
  const std::vector<Case> cases = {{4, 2000}, {1, 500}, {2, 1000}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PathPositionPiece piece(2);  // perpetual: the rate is watched
    ASSERT_TRUE(piece.Open());
    piece.Set("rate", 2);
    piece.Set("pos", 100);
    EXPECT_EQ(MotionIconStart(piece.First()), 0u);
    piece.Pass(1000);
    EXPECT_NEAR(piece.X(), 320, 2);

    Value rate;
    ClearValue(&rate);
    SetValueReal(c.rate, &rate);
    MotionTriggerHandler(piece.First(), 1012, &rate, 0);
    FreeValue(&rate);
    piece.Pass(0);
    if (c.restMs) {
      EXPECT_NEAR(piece.X(), 320, 2) << "no jump at the change";
      piece.Pass(c.restMs / 2);
      EXPECT_NEAR(piece.X(), 420, 2) << "three quarters of the way after half the time left";
      EXPECT_EQ(piece.Mode(), kMotionTimed);
      piece.Pass(c.restMs / 2 - 20);
      EXPECT_LT(piece.X(), 520) << "not before the time left has run";
      piece.Pass(21);
    }
    EXPECT_EQ(piece.X(), 520);
    piece.Pass(1);
    EXPECT_EQ(piece.X(), 520);
    if (c.restMs) {
      EXPECT_EQ(piece.Mode(), kMotionAtRest);
      continue;
    }
    piece.Pass(5000);
    EXPECT_EQ(piece.X(), 520);
    EXPECT_EQ(piece.Mode(), kMotionTimed) << "without a duration the motion never passes its end";
  }
}

}  // namespace
}  // namespace q7test
