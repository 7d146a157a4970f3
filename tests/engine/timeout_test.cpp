// The piece-wide time-out: it fires once after its limit of idle time, goes to (or calls) its target, and
// its state survives a save in slot 19.
#include "engine/timeout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/node.h"
#include "engine/exdata.h"
#include "engine/executive.h"
#include "engine/exjudge.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// A piece that waits at an interaction nobody answers, with a Calc icon after it that counts its runs.
struct WaitingPiece {
  // The rig comes first because the constructor builds the piece through it. The two counters tell
  // the tests which of the Calc icons ran: Late adds to n, Other to m.
  EngineRig rig;
  WaitingPiece() {
    q7test::PieceBuilder& b = rig.Builder();
    rig.Variable("n");
    rig.Variable("m");
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t w = b.Interaction(root, "W");
    b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
    rig.CalcIcon(root, "Late", "n := n + 1");
    rig.CalcIcon(root, "Other", "m := m + 1");
  }
  // Pumping goes on until the piece both waits and stands at W, so a test starts its time-out from
  // a settled interaction. Variables, icons and attributes have to be set up before this call.
  bool Open() {
    if (rig.Open() != 0) return false;
    return rig.Pump([&] { return rig.StepState() == kStepWaiting && rig.Current() == rig.Icon("W"); });
  }
};

// The limit and the target together schedule the task. After the firing, the limit reads 0 and no
// task is pending; further pumping leaves n at 1, which rules out a second firing.
TEST(TimeOut, FiresOnceAfterItsLimitAndIsThenCleared) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  EngineRig& rig = piece.rig;
  const uint32_t start = GetMilliseconds();
  SetTimeOutLimit(5.0);
  SetTimeOutGoTo(rig.Icon("Late"));
  EXPECT_EQ(TimeOutTaskPending(), 1);
  EXPECT_DOUBLE_EQ(GetTimeOutRemaining(), 5.0);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  const uint32_t fired = GetMilliseconds() - start;
  EXPECT_GE(fired, 5000u - 100u);  // the scheduler runs a task a little early
  EXPECT_LT(fired, 5200u);
  EXPECT_DOUBLE_EQ(GetTimeOutLimit(), 0.0) << "a fired time-out is cleared";
  EXPECT_EQ(TimeOutTaskPending(), 0);
  rig.PumpUntilQuiet();
  EXPECT_EQ(rig.Var("n"), "1");
}

// With 3000 of the 5000 ms gone, changing the target leaves 2.0 seconds. A count begun again at
// the change would end at about 8000 ms, well past the 5200 allowed below.
TEST(TimeOut, AChangedTargetKeepsTheRunningCount) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  EngineRig& rig = piece.rig;
  const uint32_t start = GetMilliseconds();
  SetTimeOutLimit(5.0);
  SetTimeOutGoTo(rig.Icon("Late"));
  IdleStep(kIdleTaskMaskAll);  // the task's first run, which only starts the count
  plat::test::AdvanceClock(3000);
  SetTimeOutGoTo(rig.Icon("Other"));
  EXPECT_NEAR(GetTimeOutRemaining(), 2.0, 0.01);
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("m") == "1"; }));
  EXPECT_LT(GetMilliseconds() - start, 5200u) << "the count did not start again at the change";
  EXPECT_EQ(rig.Var("n"), "0");
}

// Seconds become whole milliseconds held within 0 to 0x7fffffff: 0.0015 s is 1.5 ms and is cut to
// 1, giving 0.001, while 1e12 s stops at 2147483.647 s.
TEST(TimeOut, LimitsAreStoredInWholeMilliseconds) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  struct Case {
    double seconds;
    double stored;
  } cases[] = {{-5, 0}, {0.0015, 0.001}, {2.5, 2.5}, {1e12, 0x7fffffff * 0.001}};
  for (const Case& c : cases) {
    SetTimeOutLimit(c.seconds);
    EXPECT_DOUBLE_EQ(GetTimeOutLimit(), c.stored) << c.seconds;
  }
  // A negative limit also stops a running count.
  SetTimeOutGoTo(piece.rig.Icon("Late"));
  SetTimeOutLimit(5);
  ASSERT_EQ(TimeOutTaskPending(), 1);
  // The target is still set here, so it is the limit of 0 alone that disarms the time-out and
  // takes its task away.
  SetTimeOutLimit(-5);
  EXPECT_EQ(TimeOutTaskPending(), 0);
  EXPECT_EQ(TimeOutArmed(), 0);
}

// 4000 of the 5000 ms pass before the input. A count that merely went on would fire about 1000 ms
// later, so the bound of 4900 shows that the full limit runs again, less 100 ms for a task run
// early.
TEST(TimeOut, InputRestartsTheCount) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  EngineRig& rig = piece.rig;
  SetTimeOutLimit(5.0);
  SetTimeOutGoTo(rig.Icon("Late"));
  IdleStep(kIdleTaskMaskAll);
  plat::test::AdvanceClock(4000);
  // What the message loop does for a key or mouse message.
  CancelTimeOut();
  StartTimeOutClock();
  const uint32_t restarted = GetMilliseconds();
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_GE(GetMilliseconds() - restarted, 4900u);
}

TEST(TimeOut, ATargetWithTheReturnBranchIsCalled) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  EngineRig& rig = piece.rig;
  uint16_t* f = IconExecFlags(NodeIndex(rig.Icon("Late")));
  ASSERT_NE(f, nullptr);
  // Only the branch field of the flags is replaced, with the value 3; the icon's other flag bits
  // stay as they were. The icon must be part of an open piece for its flags to be found.
  f[0] = static_cast<uint16_t>((f[0] & ~kExecABranchMask) | (3u << kExecABranchShift));
  SetTimeOutLimit(1.0);
  SetTimeOutGoTo(rig.Icon("Late"));
  ASSERT_TRUE(rig.Pump([&] { return Kernel().callDepth == 1; }));
  EXPECT_EQ(rig.Current(), rig.Icon("Late")) << "called from the waiting interaction, not gone to";
}

TEST(TimeOut, TheTrackingBackEndIsToldOnlyWhenThePieceAsks) {
  for (const bool asks : {false, true}) {
    SCOPED_TRACE(asks);
    WaitingPiece piece;
    piece.rig.Builder().SetAttribute(1, kAttrTellTrackingOfTimeOut, asks ? 1 : 0);
    ASSERT_TRUE(piece.Open());
    // The hook's lambda captures nothing, so it can reach the counter only because that is static.
    // It therefore has to be set to 0 again for each of the two runs.
    static int told;
    told = 0;
    ResponseLink().CmiSetTimedOut = [] { ++told; };
    SetTimeOutLimit(1.0);
    SetTimeOutGoTo(piece.rig.Icon("Late"));
    ASSERT_TRUE(piece.rig.Pump([&] { return piece.rig.Var("n") == "1"; }));
    EXPECT_EQ(told, asks ? 1 : 0);
    // The link outlives the piece, so the counting hook is replaced before the next piece is
    // built.
    ResponseLink().CmiSetTimedOut = [] {};
  }
}

// The block holds four little-endian 32-bit words, with the target first and then the limit in
// milliseconds, so 7.0 s is stored as 7000. The start message in between clears the target, which
// proves that the later values come from the block and not from what was left in memory.
TEST(TimeOutState, SavesAndRestoresSixteenBytes) {
  WaitingPiece piece;
  ASSERT_TRUE(piece.Open());
  SetTimeOutLimit(7.0);
  SetTimeOutGoTo(piece.rig.Icon("Late"));
  uint8_t block[kTimeOutBlockSize] = {};
  ModuleStateMessage save;
  save.message = kModuleStateSave;
  save.block = block;
  save.blockSize = kTimeOutBlockSize;
  ASSERT_EQ(ClockStateHandler(&save), 0);
  EXPECT_EQ(LoadU32LE(block), piece.rig.Icon("Late"));
  EXPECT_EQ(LoadU32LE(block + 4), 7000u);
  EXPECT_EQ(LoadU32LE(block + 8), 1u);
  EXPECT_EQ(LoadU32LE(block + 12), 1u);

  ModuleStateMessage start;
  start.message = kModuleStateStart;
  ASSERT_EQ(ClockStateHandler(&start), 0);
  EXPECT_EQ(start.blockSize, kTimeOutBlockSize);
  EXPECT_EQ(GetTimeOutTarget(), 0u);

  ModuleStateMessage restore;
  restore.message = kModuleStateRestore;
  restore.block = block;
  restore.blockSize = kTimeOutBlockSize;
  ASSERT_EQ(ClockStateHandler(&restore), 0);
  EXPECT_EQ(GetTimeOutTarget(), piece.rig.Icon("Late"));
  EXPECT_DOUBLE_EQ(GetTimeOutLimit(), 7.0);
  EXPECT_EQ(TimeOutTaskPending(), 1);

  // One byte too few and one too many are refused just like an empty block. The buffer has a byte
  // to spare so that even size 0 comes with a real pointer, and the size alone decides.
  for (uint16_t size : {0, 15, 17}) {
    std::vector<uint8_t> other(size + 1, 0);
    ModuleStateMessage bad;
    bad.message = kModuleStateRestore;
    bad.block = other.data();
    bad.blockSize = size;
    EXPECT_EQ(ClockStateHandler(&bad), 5001) << size;
  }
  EXPECT_DOUBLE_EQ(GetTimeOutLimit(), 7.0) << "a refused block changes nothing";
}

}  // namespace
