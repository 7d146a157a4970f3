// Countdown clocks on the real display list: their tick, the face's sector, the firing of time-limit
// responses, Wait and Decision limits, and the media sync points whose time children they time.
#include "engine/countdown.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clk.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/screen_w.h"
#include "engine/exjudge.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/mediasync.h"
#include "engine/response.h"
#include "engine/triggers.h"
#include "platform/clock.h"
#include "tests/support/display_piece.h"

namespace {

using q7test::DisplayPiece;
using q7test::EngineRig;
using q7test::PieceBuilder;

constexpr uint16_t kPropTimeLimit = 1009;

// A clock ticking faster than the scheduler's wake-up margin keeps its task due at every idle pass, so the
// idle loop never sleeps and the virtual clock would stand still: every read moves it on a millisecond.
struct MovingClock {
  MovingClock() { plat::test::SetClockAutoAdvance(1); }
  ~MovingClock() { plat::test::SetClockAutoAdvance(0); }
};

TEST(ClockTick, IsAHundredAndTwentyEighthOfTheLimitWithinOneAndTenThousandMs) {
  struct Case {
    uint32_t ms, tick;
  } cases[] = {{10000, 78}, {100, 1}, {127, 1}, {128, 1}, {256, 2}, {30 * 60 * 1000, 10000}, {0, 1}};
  for (const Case& c : cases) EXPECT_EQ(ClockTickInterval(c.ms), c.tick) << c.ms;
}

// The sector's end point: (sin a x r - 1, -cos a x r), a running counter-clockwise up to 31/32 of a turn.
TEST(ClockHand, EndPointsAlongTheSweep) {
  struct Case {
    Fixed fraction;
    int32_t x, y;
  } cases[] = {
      {0, -1, -11},           // 12 o'clock
      {0x4000, -12, -1},      // about a quarter turn back: 9 o'clock
      {0x8000, -2, 11},       // about half a turn: 6 o'clock, a little to the left
      {0xC000, 10, 2},        // three quarters of the sweep: near 3 o'clock
      {0x10000, 1, -11},      // 31/32 of a turn: just right of 12 o'clock
  };
  for (const Case& c : cases) {
    const plat::POINT p = ClockHandEnd(c.fraction, kClockFaceRadius);
    EXPECT_EQ(p.x, c.x) << c.fraction;
    EXPECT_EQ(p.y, c.y) << c.fraction;
  }
}

// The interaction waits for a button nobody presses; its time limit's response counts its runs.
struct TimeLimitPiece {
  DisplayPiece piece;
  MovingClock moving;
  uint16_t late = 0;
  explicit TimeLimitPiece(const char* limit, const char* activeIf = nullptr, bool show = true) {
    EngineRig& rig = piece.Rig();
    PieceBuilder& b = piece.Builder();
    rig.Variable("n");
    const uint16_t w = b.Interaction(piece.Root(), "W");
    b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
    late = b.TimeLimitResponse(w, "Late", 0, false, show, kBranchExit);
    rig.CompiledProperty(late, kPropTimeLimit, limit);
    if (activeIf) rig.CompiledProperty(late, kPropActiveIf, activeIf);
    b.SetProp(late, 7, {100, 0, 80, 0});  // the clock's point (100, 80)
    rig.CalcIcon(late, "Count", "n := n + 1");
  }
  bool Open() {
    if (piece.OpenWithButtons() != 0) return false;
    SetBackgroundColour(0);
    EngineRig& rig = piece.Rig();
    return rig.Pump([&] { return rig.StepState() == kStepWaiting && rig.Current() == rig.Icon("W"); });
  }
  uint32_t Icon() { return piece.Id(late); }
  bool Pixel(int x, int y, plat::COLORREF c) { return piece.Pixel(x, y) == c; }
};

TEST(TimeLimitClock, DrawsItsSectorAndTakesTheResponseWhenTheTimeIsUp) {
  TimeLimitPiece t("5");
  ASSERT_TRUE(t.Open());
  EngineRig& rig = t.piece.Rig();
  const uint32_t start = GetMilliseconds();
  ASSERT_EQ(Display().IconObjectExists(t.Icon(), kClockSubId), 1);
  plat::RECT r{};
  ASSERT_EQ(Display().GetIconObjectRect(t.Icon(), kClockSubId, &r), 1);
  EXPECT_EQ(r.left, 100 - 17);
  EXPECT_EQ(r.top, 80 - 17);
  EXPECT_EQ(r.right - r.left, 34);
  EXPECT_EQ(r.bottom - r.top, 34);
  EXPECT_NEAR(ClockRemaining(t.Icon()), 5000, 50);

  // Past a quarter of the time the sector has swept counter-clockwise from 12 o'clock: the upper left
  // quarter of the face is white, the right half still black.
  ASSERT_TRUE(rig.Pump([&] { return GetMilliseconds() - start >= 1500; }));
  EXPECT_TRUE(t.Pixel(100 - 5, 80 - 5, 0xFFFFFF));
  EXPECT_TRUE(t.Pixel(100 + 5, 80 - 5, 0));
  EXPECT_TRUE(t.Pixel(100 + 5, 80 + 5, 0));
  EXPECT_NEAR(ClockRemaining(t.Icon()), 3500, 100);
  // The screen then: the button and the clock's face with its swept sector (a golden image looked at by
  // a person; Q7_UPDATE_GOLDEN=1 writes it anew).
  q7test::CompareWindowWithGolden(rig.window(), Q7_GOLDEN_DIR, "time_limit_clock.png");

  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_GE(GetMilliseconds() - start, 4900u);
  EXPECT_LT(GetMilliseconds() - start, 5200u);
}

TEST(TimeLimitClock, AnInactiveResponseDoesNotFireAndCanBeRestarted) {
  TimeLimitPiece t("0.5", "0");
  ASSERT_TRUE(t.Open());
  EngineRig& rig = t.piece.Rig();
  const uint32_t icon = t.Icon();
  const uint32_t start = GetMilliseconds();
  ASSERT_TRUE(rig.Pump([&] { return !IsTaskScheduled(kTaskClocks, icon, 0); }));
  EXPECT_GE(GetMilliseconds() - start, 450u);
  EXPECT_EQ(rig.Var("n"), "0");
  EXPECT_EQ(ClockHasRunOut(icon), 0) << "not fired, so not run out";
  DisplayObject* o = Display().FindIconObject(icon, kClockSubId);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(LoadStopwatch(reinterpret_cast<uint8_t*>(o) + kClockStopwatchAt).stopped, 1) << "held";
  Display().UnlockDisplayList();
  RestartClock(icon, 500, 1);
  EXPECT_TRUE(IsTaskScheduled(kTaskClocks, icon, 0)) << "a clock that never ran out restarts";
}

TEST(TimeLimitClock, PausedAndFrozenClocksDoNotRunOut) {
  TimeLimitPiece t("1", nullptr, false);
  ASSERT_TRUE(t.Open());
  EngineRig& rig = t.piece.Rig();
  const uint32_t icon = t.Icon();
  DisplayObject* o = Display().FindIconObject(icon, kClockSubId);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(Display().DisplayObjectFlags(o) & kObjLive, 0) << "an invisible clock is not shown";
  Display().UnlockDisplayList();

  auto for3s = [&] {
    const uint32_t from = GetMilliseconds();
    return rig.Pump([&] { return GetMilliseconds() - from >= 3000; });
  };
  PauseClock(icon);
  ASSERT_TRUE(for3s());
  EXPECT_EQ(rig.Var("n"), "0") << "paused";
  ResumeClock(icon);
  FreezeClock(icon);
  ASSERT_TRUE(for3s());
  EXPECT_EQ(rig.Var("n"), "0") << "frozen";
  UnfreezeClock(icon);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
}

TEST(WaitClock, ReleasesTheWaitWhenItsLimitRunsOut) {
  DisplayPiece piece;
  MovingClock moving;
  EngineRig& rig = piece.Rig();
  rig.Variable("n");
  const uint16_t wait = piece.Builder().Wait(piece.Root(), "Pause", 0x10);
  rig.CompiledProperty(wait, 1007, "0.5");
  rig.CalcIcon(piece.Root(), "After", "n := 1");
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  const uint32_t start = GetMilliseconds();
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_GE(GetMilliseconds() - start, 450u);
  EXPECT_EQ(Display().IconObjectExists(piece.Id(wait), kClockSubId), 0) << "the released Wait erased its clock";
}

TEST(DecisionClock, EndsTheDecisionWhenItsLimitRunsOut) {
  DisplayPiece piece;
  MovingClock moving;
  EngineRig& rig = piece.Rig();
  rig.Variable("n");
  const uint16_t decision = piece.Builder().Decision(piece.Root(), "D", 0, 0);
  rig.CompiledProperty(decision, 1005, "1");
  piece.Builder().Wait(decision, "Forever", 0x40);  // waits for a key that never comes
  rig.CalcIcon(piece.Root(), "After", "n := 1");
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  const uint32_t start = GetMilliseconds();
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_GE(GetMilliseconds() - start, 950u);
  EXPECT_EQ(Display().IconObjectExists(piece.Id(decision), kClockSubId), 0);
}

// A Sound icon's attached children: time children fire at their time (at once without one), a condition
// child whose condition came true while a sibling ran fires once that sibling is done.
TEST(SyncPoints, TimeAndConditionChildrenAreEnteredAtTheirSyncPoints) {
  DisplayPiece piece;
  MovingClock moving;
  EngineRig& rig = piece.Rig();
  PieceBuilder& b = piece.Builder();
  rig.Variable("x");
  rig.Variable("y");
  rig.Variable("log");
  const uint16_t sound = b.Add(piece.Root(), kNodeSound, "S");
  const uint16_t first = rig.CalcIcon(sound, "AtOnce", "x := 1\r\nlog := log * 10 + 1");
  b.SetSubtype(first, 1);  // a node with a common byte to hold its sync kind
  b.SetCommon(first, 0, 0x10);
  const uint16_t when = rig.CalcIcon(sound, "WhenX", "y := y + 1\r\nlog := log * 10 + 2");
  rig.CompiledProperty(when, kPropSyncCondition, "x = 1");
  q7test::TriggerDependencies deps;
  deps.variables = {"x"};
  b.Dependencies(when, kPropSyncCondition, deps);
  const uint16_t later = rig.CalcIcon(sound, "Later", "log := log * 10 + 3");
  b.SetSubtype(later, 1);
  b.SetCommon(later, 0, 0x10);
  rig.CompiledProperty(later, kPropSyncTime, "2");
  rig.CalcIcon(piece.Root(), "After", "log := log * 10 + 4");
  ASSERT_EQ(piece.OpenWithButtons(), 0);
  const uint32_t start = GetMilliseconds();
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; })) << rig.Var("log") << " x " << rig.Var("x") << " level "
                                                             << CurrentSyncLevel() << " count " << SyncCount();
  EXPECT_EQ(rig.Var("log"), "1234");
  EXPECT_EQ(rig.Var("y"), "1") << "the condition child fired once";
  EXPECT_GE(GetMilliseconds() - start, 1900u);
  EXPECT_EQ(Display().IconObjectExists(piece.Id(later), kClockSubId), 0) << "left: disarmed";
  EXPECT_EQ(HasTrigger(piece.Id(when), kPropSyncCondition, 0), 0);
  EXPECT_EQ(CurrentSyncLevel(), -1);
}

}  // namespace
