/*
 * Checks what the engine does around the kernel: the idle step and its timer, quit and restart
 * requests, error alerts, and the seeding of the random generator. The fixture first runs a tiny
 * piece to its end, so the kernel has no work of its own and each test adds just the condition it
 * is about. RequestQuit merely leaves a request, which the next KernelStep carries out; the tests
 * see the effect through a counter in the hook that would close the main window. Alerts are
 * collected by the rig, which can also be given the answers to choose.
 */
#include "engine/executive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "base/task.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/sfuncs.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// These counters are globals because the task and the hooks that raise them capture nothing. SetUp
// sets them back to 0 before each test.
int g_task_runs = 0;
int g_kivo_ticks = 0;
int g_closes = 0;

// Asks to be kept after each run, so a task added by a test stays scheduled.
uint32_t CountingTask(TimedTask*) {
  ++g_task_runs;
  return kTaskContinue;
}

// A piece that has run to its end: the kernel idles.
class Executive : public ::testing::Test {
 protected:
  void SetUp() override {
    g_task_runs = g_kivo_ticks = g_closes = 0;
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().Display(root, "D");
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
    // Hooked in after the run to the end, so steps made during set-up are not counted. The
    // comparison adds 1 for an idle tick and 0 for other notifications.
    Modules().SendKivoNotification = [](int32_t n, uint32_t) { g_kivo_ticks += n == kKivoNotifyIdleTick; };
    Shell().PostCloseMainWindow = []() -> int32_t { return ++g_closes; };
  }
  static void AddTask(uint32_t interval) {
    TimedTask t;
    AddTaskWithId(0, &t, sizeof t, CountingTask, interval, 4);
  }
  EngineRig rig_;
};

// Result 0 means there is more to do at once, 1 that the loop may wait. The timer is armed where
// something falls due later, as with the task in 500; due work gives 0 and needs no timer, and
// with nothing pending neither applies.
TEST_F(Executive, TheIdleStepResultTable) {
  struct Case {
    const char* name;
    void (*setup)();
    uint32_t result;
    bool armed;
  };
  const Case kCases[] = {
      {"nothing pending", [] {}, 1, false},
      {"triggers due while the kernel is stopped",
       [] {
         Engine().KernelStoppedFlag = 1;
         SetTriggersDue(1);
       },
       0, false},
      {"a task due later arms the timer", [] { AddTask(500); }, 1, true},
      {"a one-millisecond task, once run, arms the timer rather than spinning", [] { AddTask(1); }, 1, true},
      {"a Kivo idle client due later",
       [] {
         Modules().KivoIdleClientCount = []() -> int32_t { return 1; };
         Modules().SendKivoIdleNotification = [](int32_t) -> uint32_t { return 30; };
       },
       1, true},
      {"a Kivo idle client due now",
       [] {
         Modules().KivoIdleClientCount = []() -> int32_t { return 1; };
         Modules().SendKivoIdleNotification = [](int32_t) -> uint32_t { return 0; };
       },
       0, false},
      {"a Kivo event to process", [] { Modules().KivoEventPending = []() -> int32_t { return 1; }; }, 0, false},
      {"the kernel has work", [] { Kernel().stepState = kStepEnter; Kernel().currentIcon = MakeNodeId(1, 7); }, 0,
       false},
      {"no presentation window", [] { Display().PresentationWindowHandle = 0; }, 1, false},
  };
  for (const Case& c : kCases) {
    // The rows share one fixture, so the hooks a row replaces are put back at the end of its
    // round.
    ScopedServices<ModulesServices> modules(Modules());
    ScopedServices<DisplayServices> display(Display());
    const KernelState kernel = Kernel();
    c.setup();
    EXPECT_EQ(IdleStep(kIdleTaskMaskAll), c.result) << c.name;
    EXPECT_EQ(ArmedIdleTimerDelay() != 0, c.armed) << c.name;
    // The stopped flag, the triggers, the kernel state and the tasks are not covered by the guards
    // above and are reset by hand. A task left over from an earlier row, for instance, would arm
    // the timer in a row that expects none.
    Engine().KernelStoppedFlag = 0;
    SetTriggersDue(0);
    Kernel() = kernel;
    FreeTasks();
    InitTasks();
  }
}

TEST_F(Executive, AStoppedKernelStillRunsTheTasksAndTheKivoTick) {
  AddTask(100);
  // Moves the clock by exactly the task's interval, so it is due once and not twice.
  plat::test::AdvanceClock(100);
  // Gives the kernel work to do. Without it, an unchanged step state would not prove that the idle
  // step held the kernel back.
  Kernel().stepState = kStepEnter;
  SuspendRunState(0);
  ASSERT_EQ(Engine().KernelStoppedFlag, 1u);
  IdleStep(kIdleTaskMaskAll);
  EXPECT_EQ(g_task_runs, 1);
  EXPECT_EQ(g_kivo_ticks, 1);
  EXPECT_EQ(Kernel().stepState, kStepEnter) << "the kernel never steps while stopped";
  EXPECT_EQ(RunEngineStep(), 0u) << "the engine step itself does not look at the stopped flag";
}

// Requests do not queue up: the first one stays and the second, which asks for a restart, is lost.
// The last KernelStep would raise the count to 2 if it had been kept for later.
TEST_F(Executive, TheSecondQuitOfAStepIsDropped) {
  RequestQuit(1, 0);
  RequestQuit(0, 1);
  EXPECT_EQ(KernelRequestPending(), 1);
  KernelStep();
  EXPECT_EQ(g_closes, 1);
  EXPECT_EQ(KernelRequestPending(), 0);
  KernelStep();
  EXPECT_EQ(g_closes, 1);
}

TEST_F(Executive, QuitsThatWouldRestartOrPowerOffTheMachineQuitTheRuntime) {
  // QuitEngine acts at once, without a KernelStep in between. The counter is reset each time so
  // that every mode has to post its own close.
  for (uint16_t mode = 0; mode <= 3; ++mode) {
    g_closes = 0;
    EXPECT_EQ(QuitEngine(mode, 0), 1u) << mode;
    EXPECT_EQ(g_closes, 1) << mode;
  }
}

// The second argument asks for the restart. The close is still posted once, but the kernel ends up
// at node 1, ready to enter, with the run state active again.
TEST_F(Executive, AQuitWithTheRestartFlagRestartsThePiece) {
  RequestQuit(1, 1);
  KernelStep();
  EXPECT_EQ(g_closes, 1);
  EXPECT_EQ(Kernel().stepState, kStepEnter) << "the kernel starts again at the root";
  EXPECT_EQ(Kernel().currentIcon, MakeNodeId(EngineRig::kFile, 1));
  EXPECT_EQ(RunStateActive(), 1);
}

TEST_F(Executive, DisplayErrorsAlertOncePerSession) {
  struct Case {
    uint32_t code;
    const char* reason;
  };
  const Case kCases[] = {{8, "memory is full"},
                         {4, "memory is full"},
                         {15, "an error occured when reading the icon (probably bad data)."},
                         {99, "an unknown error occurred"}};
  // Each code is reported twice and must alert once; clearing the session flags in between lets
  // the next code alert again. Codes 8 and 4 share a reason, and 99 stands for codes without a
  // text of their own.
  for (const Case& c : kCases) {
    rig_.alerts.clear();
    ClearOncePerSessionAlerts();
    ReportDisplayError(rig_.Icon("D"), c.code);
    ReportDisplayError(rig_.Icon("D"), c.code);
    ASSERT_EQ(rig_.alerts.size(), 1u) << c.code;
    EXPECT_EQ(rig_.alerts[0], std::string("Unable to display \"D\" because ") + c.reason +
                                  ".  If you continue other objects may also fail to appear.");
  }
  EXPECT_EQ(KernelRequestPending(), 0) << "Continue was chosen";
  ClearOncePerSessionAlerts();
  // The flags were cleared just before, so this report does alert and takes the queued answer.
  // Choosing Quit leaves a request instead of closing directly.
  rig_.answers.push_back(1);  // Quit
  ReportDisplayError(rig_.Icon("D"), 8);
  EXPECT_EQ(KernelRequestPending(), 1);
}

TEST_F(Executive, ADisplayErrorWithoutTheChannelQuitsWithoutAnAlert) {
  // With no channel the user is not asked, and the error leads to the same quit request as
  // choosing Quit.
  ExecutiveLink().channel_connected = []() -> int32_t { return 0; };
  ReportDisplayError(rig_.Icon("D"), 8);
  EXPECT_TRUE(rig_.alerts.empty());
  EXPECT_EQ(KernelRequestPending(), 1);
  KernelStep();
  EXPECT_EQ(g_closes, 1);
}

TEST_F(Executive, TheQuitAlertIsShownOnceAndStopsTheSaves) {
  ReportIconError(rig_.Icon("D"), 8);
  ASSERT_EQ(rig_.alerts.size(), 1u);
  EXPECT_EQ(rig_.alerts[0],
            "Unable to display icon \"D\" because the following error has occurred: Out of memory.  Other objects may "
            "also fail to appear.  Records of this session will not be saved.");
  // Neither kind of report may alert again, which is why the count is checked after both and still
  // has to be 1.
  ReportIconError(rig_.Icon("D"), 8);
  ReportDisplayError(rig_.Icon("D"), 8);
  EXPECT_EQ(rig_.alerts.size(), 1u) << "after a quit alert the display alert stays silent too";
  RestartPiece();
  EXPECT_EQ(FatalAlertShown(), 0) << "a restart clears the flags";
}

TEST_F(Executive, WakeIdleLoopPostsTheTimerOnlyWhileTheLoopWaits) {
  // The result 1 puts the loop in its waiting state, which WakeIdleLoop depends on. The first wake
  // ends that state, so the second posts nothing.
  ASSERT_EQ(IdleStep(kIdleTaskMaskAll), 1u);
  WakeIdleLoop();
  WakeIdleLoop();
  plat::MSG msg;
  int timers = 0;
  // Takes out all timer messages, but counts those with the idle timer's id that were sent to the
  // rig's window.
  while (plat::PeekMessageA(&msg, 0, plat::WM_TIMER, plat::WM_TIMER, plat::PM_REMOVE))
    if (msg.wParam == kIdleTimerId && msg.hwnd == rig_.window()) ++timers;
  EXPECT_EQ(timers, 1);
}

}  // namespace

namespace {

// The value functions' generator, not the C library's, is the one the engine seeds: a piece's Random
// differs from run to run only through the tick count at start.
TEST(ExecutiveStart, SeedsTheValueFunctionsGeneratorWithTheTickCount) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  // The clock must be set before Open, because the seed is taken at start. Seeding again with the
  // same 123456 then has to give the same first number; a draw made in between would break the
  // match.
  plat::test::SetClock(123456);
  ASSERT_EQ(rig.Open(), 0);
  const int32_t first = NextRandom();
  SeedRandom(123456);
  EXPECT_EQ(first, NextRandom());
}

}  // namespace
