// Animation of icon objects: timed motions follow the clock, the motion task's passes move objects and end
// their motions, movers get their steps, drags keep to their tracks, a mode change raises event 4 exactly
// once, and saved states come back only when their paths fit.
#include "display/animate.h"

#include <limits>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/fixed.h"
#include "display/displist.h"
#include "display/iconobj.h"
#include "engine/idletask.h"
#include "engine/laterlinks.h"
#include "engine/triggers.h"
#include "platform/clock.h"
#include "tests/support/display_objects.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayListFixture;

constexpr uint32_t kIcon = 0x10009;

// Filled by the observer that SetUp installs, in the order the events are raised. Each pair is
// (event code, argument), so a test can compare both the number of events and their sequence.
std::vector<std::pair<int32_t, uint32_t>> g_events;
int g_animateAnswerAfter = 0;  // message 15 answers non-zero on this call (0: never)
// The argument of each kMsgAnimate seen so far. Its size doubles as the call counter that
// MovingKind compares with g_animateAnswerAfter.
std::vector<uint16_t> g_animateArgs;

// The argument is stored before the comparison, so the first call sees a size of 1 and a
// g_animateAnswerAfter of 0 can't match. With 3, calls one and two answer 0 and the third answers
// 1. Other messages go to the default procedure, which the pause, save and restore tests depend
// on.
int32_t MovingKind(DisplayObject* o, uint16_t message, void* parameter) {
  if (message == kMsgAnimate) {
    g_animateArgs.push_back(static_cast<ObjectParams*>(parameter)->arg);
    return static_cast<int>(g_animateArgs.size()) == g_animateAnswerAfter ? 1 : 0;
  }
  return DisplayObjectDefaultProc(o, message, parameter);
}

plat::POINT Pt(int x, int y) { return {x, y}; }

// A straight path between two points.
MotionPath Line(plat::POINT a, plat::POINT b) {
  // The points go in at positions 1 and 2, and CurveRecompute runs after both so that the derived
  // data covers the finished line. The path holds memory: whoever receives it ends with CurveFree,
  // as the tests below do.
  MotionPath path;
  EXPECT_EQ(CurveInit(&path), 1);
  CurveInsertPoint(&path, 1, a.x, a.y, 0);
  CurveInsertPoint(&path, 2, b.x, b.y, 0);
  CurveRecompute(&path);
  return path;
}

// Each test starts at rest at clock 10000 with empty recordings. What SetUp changes outside the
// object is put back in TearDown from copies taken when the fixture was constructed.
class Animation : public DisplayListFixture {
 protected:
  void SetUp() override {
    DisplayListFixture::SetUp();
    RegisterObjectKind(1, MovingKind);
    // With the virtual clock, time stands still until a test calls AdvanceClock, which makes exact
    // positions predictable.
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(10000);
    g_events.clear();
    g_animateArgs.clear();
    g_animateAnswerAfter = 0;
    // The observer captures nothing and therefore writes to a global. Dropping other event codes
    // keeps g_events.size() equal to mode changes plus moves.
    SetRaisedEventObserver([](int32_t code, uint32_t argument, int32_t) {
      if (code == kEventMotionMode || code == kEventObjectMoved) g_events.emplace_back(code, argument);
    });
    // No module listens to the tempo by default, so the result of MotionTask depends on motions
    // and movers alone. The mover test swaps this answer to show the difference.
    modules->KivoNotificationClientCount = [](int32_t) { return 0; };
    InstallAnimationServices();
    ResetAnimationState();
  }
  void TearDown() override {
    // Several tests end with a motion still going. Cancelling its task keeps it from running into
    // the next test.
    CancelTask(kTaskMotion, 0, 0);
    SetRaisedEventObserver(nullptr);
    IconMotion() = hooks_;
    Later() = later_;
    DisplayListFixture::TearDown();
    RegisterObjectKind(1, nullptr);
    plat::test::UseVirtualClock(false);
  }
  // The resize appends kIconTailSize zero bytes to the record, giving the object an empty icon
  // tail to start from. The result is 0 when no object was made, which callers assert against.
  uint32_t Make(uint16_t sub, const plat::RECT& bounds) {
    std::vector<uint8_t> r = KindRecord(bounds, 0, "m");
    r.resize(r.size() + kIconTailSize);
    return CreateIconObject(r.data(), MovingKind, kIcon, sub, 0, 0);
  }
  plat::RECT Bounds(uint16_t sub) {
    plat::RECT r{};
    EXPECT_EQ(GetIconObjectRect(kIcon, sub, &r), 1);
    return r;
  }
  // FindIconObject leaves the display list locked when it finds an object, so each successful find
  // is paired with UnlockDisplayList, and the early return for a missing object has nothing to
  // unlock. The value 99 stands for "no object" and differs from the modes the tests expect.
  uint32_t Mode(uint16_t sub) {
    DisplayObject* o = FindIconObject(kIcon, sub);
    if (!o) return 99;
    const uint32_t mode = IconObjectMotionMode(o);
    UnlockDisplayList();
    return mode;
  }
  int ModeEvents() {
    int n = 0;
    for (const auto& e : g_events) n += e.first == kEventMotionMode;
    return n;
  }
  // Sends a message to the icon object of sub.
  int32_t Send(uint16_t sub, uint16_t message, ObjectParams* p) {
    // A missing object gives -1 and leaves no lock behind; otherwise the lock is held until the
    // message has been handled, because o points into the locked list.
    DisplayObject* o = FindIconObject(kIcon, sub);
    if (!o) return -1;
    const int32_t r = SendObjectMessage(o, message, p);
    UnlockDisplayList();
    return r;
  }

  ScopedServices<ModulesServices> modules{Modules()};
  ScopedServices<EngineServices> engine{Engine()};
  ScopedServices<DisplayServices> display{Display()};
  // This copy and the next are taken at construction, before SetUp installs the animation
  // services, so TearDown can restore the state from before the test.
  IconMotionHooks hooks_ = IconMotion();
  LaterLinks later_ = Later();
};

TEST_F(Animation, TimedMotionsFollowTheClockAndShowTheirEndOnce) {
  // One call of AdvanceTimedMotion after moving the clock on by advance. While going is 1, x is
  // the expected point; once it is 0, x is checked against current times 100 instead.
  struct Step {
    uint32_t advance;
    int32_t going;
    int32_t x;
  };
  struct Case {
    const char* name;
    uint32_t from, to, repeat, duration;
    std::vector<Step> steps;
  };
  const uint32_t one = static_cast<uint32_t>(kFixedOne);
  // Positions are shares of a path 100 long. In the middle part, half of the time gives 1/4 + 1/2
  // x 1/2 = 1/2, so x is 50; backwards, a quarter of the time gives 1 - 1/4, so x is 75. The
  // repeating case shows its end at 1100 and counts its next round from there, not from 1000: 500
  // later x is 50, not 60.
  const Case cases[] = {
      {"the whole path", 0, one, 0, 1000, {{0, 1, 0}, {500, 1, 50}, {600, 1, 100}, {0, 0, 100}}},
      {"a middle part", one / 4, one * 3 / 4, 0, 1000, {{500, 1, 50}, {600, 1, 75}, {0, 0, 75}}},
      {"backwards", one, 0, 0, 1000, {{250, 1, 75}, {1000, 1, 0}, {0, 0, 0}}},
      {"repeating starts over", 0, one, 1, 1000, {{1100, 1, 100}, {500, 1, 50}, {600, 1, 100}, {1, 1, 0}}},
      {"no duration shows its end and stays in motion there", 0, one, 0, 0,
       {{0, 1, 100}, {0, 1, 100}, {5000, 1, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimedMotion m;
    m.from = m.current = c.from;
    m.to = c.to;
    m.repeat = c.repeat;
    m.duration = c.duration;
    m.path = Line(Pt(0, 0), Pt(100, 0));
    // The watch starts at zero here, so the advances of a case add up to its elapsed time: 500 and
    // then 600 make 1100, past the duration of 1000, and the position is held at the end.
    StopwatchControl(&m.watch, kSwRestart);
    for (const Step& s : c.steps) {
      plat::test::AdvanceClock(s.advance);
      plat::POINT p{-1, -1};
      ASSERT_EQ(AdvanceTimedMotion(&m, &p), s.going);
      if (s.going) EXPECT_EQ(p.x, s.x);
      else EXPECT_EQ(static_cast<int32_t>(FixedMul(static_cast<Fixed>(m.current), 100)), s.x);
    }
    CurveFree(&m.path);
  }
}

TEST_F(Animation, TracksKeepTheDraggedCentreOnThemselves) {
  struct Case {
    const char* name;
    DragTrack track;
    plat::POINT mouse, expect;
  };
  DragTrack free;
  free.dx = 5, free.dy = -3;
  DragTrack box;
  box.kind = kTrackRect, box.left = 10, box.top = 20, box.right = 100, box.bottom = 80;
  DragTrack inverted = box;
  // With a mouse x of 50, raising it to left gives 100 and lowering that to right gives 10.
  // Applying the two limits in the other order would end at 100, so the expected 10 pins the
  // order.
  inverted.left = 100, inverted.right = 10;  // corners the wrong way round: right and bottom win
  const Case cases[] = {
      {"free moves with the grab offset", free, Pt(50, 50), Pt(55, 47)},
      {"inside a rectangle", box, Pt(50, 50), Pt(50, 50)},
      {"left of and above a rectangle", box, Pt(-5, 0), Pt(10, 20)},
      {"right of and below a rectangle", box, Pt(300, 200), Pt(100, 80)},
      {"an inverted rectangle", inverted, Pt(50, 50), Pt(10, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TrackConstrain takes a pointer it may write through, so each case works on its own copy of
    // the constant track.
    DragTrack t = c.track;
    const plat::POINT p = TrackConstrain(&t, c.mouse.x, c.mouse.y);
    EXPECT_EQ(p.x, c.expect.x);
    EXPECT_EQ(p.y, c.expect.y);
  }
  DragTrack path;
  path.kind = kTrackPath;
  path.path = Line(Pt(0, 0), Pt(100, 0));
  path.segment = 1;
  const plat::POINT p = TrackConstrain(&path, 40, 30);
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 0) << "onto the path";
  // The position is a fixed-point share of the path: 40 of 100 is two fifths of kFixedOne.
  EXPECT_EQ(TrackPosition(path, 40, 0), kFixedOne * 2 / 5);
  const plat::POINT beyond = TrackConstrain(&path, 180, -30);
  EXPECT_EQ(beyond.x, 100) << "not past its end";
  EXPECT_EQ(beyond.y, 0);
  CurveFree(&path.path);
}

TEST_F(Animation, TheTaskMovesAnObjectToItsEndAndPutsItAtRest) {
  ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);  // centre (10, 5)
  // The target is a place for the centre, not for the corner. Going from (10, 5) to (110, 5) moves
  // the left edge from 0 to 100 over 1000.
  MoveIconObject(kIcon, 1, 110, 5, 1000, 1);
  EXPECT_EQ(Mode(1), kMotionTimed);
  // Starting raises the mode event alone; the first move event has to wait for a pass of the task.
  EXPECT_EQ(g_events, (std::vector<std::pair<int32_t, uint32_t>>{{kEventMotionMode, kIcon}}));

  // Each pass is 300 later, so the left edge reads 30, 60 and 90. The fourth pass stands at 1200,
  // past the duration, and shows the end at 100 instead of 120.
  std::vector<int32_t> lefts;
  for (int i = 0; i < 4; ++i) {
    plat::test::AdvanceClock(300);
    EXPECT_EQ(MotionTask(0, 0), 1u);
    lefts.push_back(Bounds(1).left);
  }
  EXPECT_EQ(lefts, (std::vector<int32_t>{30, 60, 90, 100}));
  EXPECT_EQ(Mode(1), kMotionTimed) << "the end is shown one pass before the motion ends";
  // The clock hasn't moved since the last pass. This pass ends the motion and still reports work;
  // the one after it finds nothing to do.
  EXPECT_EQ(MotionTask(0, 0), 1u);
  EXPECT_EQ(Mode(1), kMotionAtRest);
  EXPECT_EQ(MotionTask(0, 0), 0u) << "a pass with no work lets the task go";
  EXPECT_EQ(ModeEvents(), 2) << "one on starting, one on ending";
  // Two mode events and four moves make six, so the pass that ended the motion raised no further
  // move.
  EXPECT_EQ(g_events.size(), 6u) << "and one move event per step";
  const plat::RECT b = Bounds(1);
  EXPECT_EQ(b.right - b.left, 20) << "the size is kept";
}

TEST_F(Animation, MovesWithoutATimeOrDistanceNeverStartAMotion) {
  ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
  // (10, 5) is already the centre of this object, so even a duration of 1000 leaves nothing to do
  // and no event is raised.
  MoveIconObject(kIcon, 1, 10, 5, 1000, 1);
  EXPECT_TRUE(g_events.empty()) << "already there";
  // A duration of 0 places the object at once: half the size, (10, 5), is taken off the centre
  // (50, 45), giving the corner (40, 40). One move event is raised and the mode stays at rest.
  MoveIconObject(kIcon, 1, 50, 45, 0, 1);
  EXPECT_EQ(Bounds(1).left, 40);
  EXPECT_EQ(Bounds(1).top, 40);
  EXPECT_EQ(Mode(1), kMotionAtRest);
  EXPECT_EQ(g_events, (std::vector<std::pair<int32_t, uint32_t>>{{kEventObjectMoved, kIcon}}));
  MoveIconObject(kIcon, 2, 50, 45, 1000, 1);  // no such object
  EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Animation, MoversStepUntilTheyAnswerAndTheTempoKeepsTheTaskAlive) {
  ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
  DisplayObject* o = FindIconObject(kIcon, 1);
  ASSERT_NE(o, nullptr);
  SetObjectMover(o, 1);
  UnlockDisplayList();
  // The pass in which the mover answers still counts as work, so three passes return 1 and the
  // fourth returns 0 without calling the mover again.
  g_animateAnswerAfter = 3;
  EXPECT_EQ(MotionTask(0, 0), 1u);
  EXPECT_EQ(MotionTask(0, 0), 1u);
  EXPECT_EQ(MotionTask(0, 0), 1u);
  EXPECT_EQ(MotionTask(0, 0), 0u) << "the mover answered: no work left";
  EXPECT_EQ(g_animateArgs, (std::vector<uint16_t>{0, 0, 0})) << "no tempo, no tick";
  // No mover or motion is left at this point, so the 1 comes from the tempo listener alone.
  modules->KivoNotificationClientCount = [](int32_t n) { return n == kKivoNotifyTempo ? 1 : 0; };
  EXPECT_EQ(MotionTask(0, 0), 1u) << "modules listening to the tempo";
}

TEST_F(Animation, PauseHoldsATimedMotion) {
  ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
  MoveIconObject(kIcon, 1, 110, 5, 1000, 1);
  plat::test::AdvanceClock(500);
  MotionTask(0, 0);
  EXPECT_EQ(Bounds(1).left, 50);
  ObjectParams p;
  // An argument of 0 pauses and 1 resumes. The 5000 that pass in between don't count: 500 before
  // the pause and 250 after it make 750 of 1000, so the left edge is at 75.
  p.arg = 0;
  Send(1, kMsgPause, &p);
  plat::test::AdvanceClock(5000);
  MotionTask(0, 0);
  EXPECT_EQ(Bounds(1).left, 50) << "paused";
  p.arg = 1;
  Send(1, kMsgPause, &p);
  plat::test::AdvanceClock(250);
  MotionTask(0, 0);
  EXPECT_EQ(Bounds(1).left, 75);
}

// The context passed through ObjectParams to both callbacks. It holds copies of the bytes, so they
// don't depend on the memory handles, and damage makes RestoreBlock hand back a shortened block.
struct SavedBlocks {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> blocks;
  bool damage = false;
};
int32_t SaveBlock(void* context, int32_t tag, MemHandle* block) {
  auto* s = static_cast<SavedBlocks*>(context);
  const auto* p = static_cast<const uint8_t*>(MemLock(*block));
  s->blocks.emplace_back(tag, std::vector<uint8_t>(p, p + MemSize(*block)));
  MemUnlock(*block);
  return 0;
}
// A tag with no saved block leaves *block as it came. Shortening is done on a copy, and one byte
// less than two points is no longer a whole number of points.
int32_t RestoreBlock(void* context, int32_t tag, MemHandle* block) {
  auto* s = static_cast<SavedBlocks*>(context);
  for (auto& [t, bytes] : s->blocks)
    if (t == tag) {
      std::vector<uint8_t> b = bytes;
      if (s->damage) b.resize(b.size() - 1);
      *block = MemNewCopy(b.data(), static_cast<int32_t>(b.size()));
    }
  return 0;
}

TEST_F(Animation, SavedPathsComeBackOnlyWhenTheyFit) {
  for (const bool damage : {false, true}) {
    SCOPED_TRACE(damage ? "a damaged block" : "the saved block");
    // Both rounds use sub 1, so the object left by the first round has to go before the second
    // makes its own.
    FreeGlobalDisplayList();
    ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
    MoveIconObject(kIcon, 1, 110, 5, 1000, 1);
    SavedBlocks saved;
    saved.damage = damage;
    ObjectParams p;
    p.ptr = &saved;
    p.stateCallback = SaveBlock;
    Send(1, kMsgSaveState, &p);
    ASSERT_EQ(saved.blocks.size(), 1u) << "only the timed path has points";
    EXPECT_EQ(saved.blocks[0].first, kStateTagTimedPath);
    EXPECT_EQ(saved.blocks[0].second.size(), 2 * kCurvePointSize);

    // The tail still names the block of this run; the restore must take the saved points instead.
    p.stateCallback = RestoreBlock;
    Send(1, kMsgRestoreState, &p);
    EXPECT_EQ(Mode(1), damage ? kMotionAtRest : kMotionTimed);
    // The motion was saved with no time elapsed, so a restored one is halfway after 500, with its
    // left edge at 50. With the damaged block the object is at rest and stays at 0.
    plat::test::AdvanceClock(500);
    MotionTask(0, 0);
    EXPECT_EQ(Bounds(1).left, damage ? 0 : 50);
  }
}

TEST_F(Animation, DragsMoveByTheGrabPointAndEndAtRest) {
  ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
  BeginIconObjectDrag(kIcon, 1, 4, 2);  // grabbed 6, 3 left of and above the centre
  EXPECT_EQ(Mode(1), kMotionDragged);
  // The grab offset (6, 3) is added to the mouse: (104, 52) gives the centre (110, 55) and so the
  // corner (100, 50).
  DragObjectsTo(104, 52);
  EXPECT_EQ(Bounds(1).left, 100);
  EXPECT_EQ(Bounds(1).top, 50);
  DragObjectsTo(4, 2);
  EXPECT_EQ(Bounds(1).left, 0);
  EndDrags();
  EXPECT_EQ(Mode(1), kMotionAtRest);
  // One event for the start and one for the end; the two moves in between raise no mode event.
  EXPECT_EQ(ModeEvents(), 2);
}

// A drag's rectangle restored from a records file can name corners anywhere in 32 bits: the object stops at
// the edge of the plane a moved rectangle can hold instead of wrapping round.
TEST_F(Animation, ADragBoundedFarOutsideThePlaneStopsAtItsEdge) {
  for (const int32_t corner : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(corner);
    FreeGlobalDisplayList();
    ASSERT_NE(Make(1, {0, 0, 20, 10}), 0u);
    DragTrack far;
    far.kind = kTrackRect;
    // With all four corners equal the rectangle is a single point, so the mouse position given
    // below has no influence on the result.
    far.left = far.top = far.right = far.bottom = corner;
    DisplayObject* o = FindIconObject(kIcon, 1);
    ASSERT_NE(o, nullptr);
    SetDragTrack(o, far);
    UnlockDisplayList();
    DragObjectsTo(10, 5);
    // The limit is 2^30 - 1 on either side. Adding the size of 20 or 10 to it still fits in 32
    // bits, so the rectangle keeps its size at the edge.
    const int32_t edge = corner < 0 ? -0x3FFFFFFF : 0x3FFFFFFF;
    EXPECT_EQ(Bounds(1).left, edge);
    EXPECT_EQ(Bounds(1).top, edge);
    EXPECT_EQ(Bounds(1).right - Bounds(1).left, 20);
    EXPECT_EQ(Bounds(1).bottom - Bounds(1).top, 10);
    EndDrags();
  }
}

// Storing is checked against fixed offsets as well as by loading back, because a store and a load
// sharing the same wrong offset would still agree with each other.
TEST(MotionStateBytes, RoundTripAtTheirOffsets) {
  ObjectMotionState s;
  s.mode = kMotionDragged;
  s.position.icon = 0x10004;
  s.position.fraction = -7;
  // 2.5 is exact in binary floating point, so the comparison after the round trip can ask for
  // equality.
  s.position.endY = 2.5;
  s.timed.duration = 1234;
  s.timed.watch.mark = 99;
  s.timed.watch.owner = 0x55;
  s.timed.repeat = 1;
  s.drag.kind = kTrackRect;
  s.drag.bottom = -9;
  s.drag.segment = 3;
  uint8_t b[kMotionStateSize];
  StoreObjectMotionState(s, b);
  EXPECT_EQ(LoadU32LE(b), kMotionDragged);
  EXPECT_EQ(LoadU32LE(b + kMsPosition), 0x10004u);
  EXPECT_EQ(LoadU32LE(b + kMsTimed), 1234u);
  EXPECT_EQ(LoadU32LE(b + kMsTimed + 4), 99u);
  // Offset 10 is not a multiple of four: the fields are packed byte by byte, so they're read with
  // the Load functions and not through a struct pointer.
  EXPECT_EQ(LoadU32LE(b + kMsTimed + 10), 0x55u);
  EXPECT_EQ(LoadU32LE(b + kMsDrag), kTrackRect);
  EXPECT_EQ(LoadI32LE(b + kMsDrag + 24), -9);
  EXPECT_EQ(LoadU16LE(b + kMsDrag + 28), 3);
  ObjectMotionState back;
  LoadObjectMotionState(b, &back);
  EXPECT_EQ(back.position.fraction, -7);
  EXPECT_EQ(back.position.endY, 2.5);
  EXPECT_EQ(back.timed.repeat, 1u);
  EXPECT_EQ(back.drag.segment, 3);
}

}  // namespace
