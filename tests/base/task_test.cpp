#include "base/task.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/clk.h"
#include "platform/clock.h"

namespace {

struct VirtualTime {
  VirtualTime() {
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(0);
  }
  ~VirtualTime() { plat::test::UseVirtualClock(false); }
  void At(uint32_t ms) { plat::test::SetClock(ms); }
};

struct Counting : TimedTask {
  std::vector<uint32_t>* runs;
  uint32_t result = kTaskContinue;
};

uint32_t Record(TimedTask* task) {
  Counting* c = static_cast<Counting*>(task);
  c->runs->push_back(GetMilliseconds());
  return c->result;
}

uint32_t AddCounting(std::vector<uint32_t>* runs, uint32_t interval, uint16_t mask, uint32_t result = kTaskContinue) {
  Counting c;
  c.size = sizeof(Counting);
  c.callback = Record;
  c.interval = interval;
  c.event_mask = mask;
  c.runs = runs;
  c.result = result;
  return AddTask(&c);
}

struct Tasks {
  Tasks() { EXPECT_EQ(InitTasks(), 1); }
  ~Tasks() { FreeTasks(); }
};

}  // namespace

TEST(TimedTasks, RunAtOnceThenFiftySixMsEarly) {
  VirtualTime t;
  Tasks tasks;
  std::vector<uint32_t> runs;
  t.At(5000);
  ASSERT_NE(AddCounting(&runs, 1000, 1), 0u);
  for (uint32_t now : {5000u, 5500u, 5943u, 5944u, 6000u, 6887u, 6888u}) {
    t.At(now);
    RunTasks(1);
  }
  EXPECT_EQ(runs, (std::vector<uint32_t>{5000, 5944, 6888}));
}

TEST(TimedTasks, MaskSuspendRemoveAndStop) {
  VirtualTime t;
  Tasks tasks;
  std::vector<uint32_t> a, b, c;
  uint32_t masked = AddCounting(&a, 10, 2);
  uint32_t stopper = AddCounting(&b, 10, 1, kTaskStop);
  AddCounting(&c, 10, 1);
  EXPECT_NE(masked, stopper);
  t.At(100);
  RunTasks(1);
  EXPECT_TRUE(a.empty()) << "mask 2 does not run in a pass with mask 1";
  EXPECT_EQ(b.size(), 1u);
  EXPECT_TRUE(c.empty()) << "a result of 2 ends the pass";
  FindTask(stopper)->suspended = 1;
  RunTasks(1);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(c.size(), 1u);

  std::vector<uint32_t> once;
  AddCounting(&once, 10, 1, kTaskRemove);
  t.At(200);
  RunTasks(1);
  t.At(300);
  RunTasks(1);
  EXPECT_EQ(once.size(), 1u) << "a result of 1 is never called again";
  RemoveTask(masked);
  EXPECT_EQ(FindTask(masked), nullptr);
}

TEST(TimedTasks, ClockWrapRunsWaitingTasks) {
  VirtualTime t;
  Tasks tasks;
  std::vector<uint32_t> runs;
  t.At(4294966000u);  // near the top of the u32 clock
  uint32_t id = AddCounting(&runs, 1000, 1);
  FindTask(id)->next_due = 4294967200u;
  t.At(4294967000u);
  RunTasks(1);
  EXPECT_TRUE(runs.empty());
  t.At(100);
  RunTasks(1);
  EXPECT_EQ(runs.size(), 1u);
}

TEST(TimedTasks, TimeToNextDue) {
  VirtualTime t;
  Tasks tasks;
  EXPECT_EQ(TaskTimeToNextDue(0), kNoTaskDue);
  std::vector<uint32_t> runs;
  t.At(1000);
  TimedTask rec;
  uint32_t id = AddTaskWithId(0, &rec, sizeof rec, Record, 58, 1);  // due at 1000 + 58 - 56
  ASSERT_NE(id, 0u);
  EXPECT_EQ(TaskTimeToNextDue(0), 2u);
  EXPECT_EQ(TaskTimeToNextDue(1), 1u) << "a task not yet due is waited for, however close";
  t.At(2000);
  EXPECT_EQ(TaskTimeToNextDue(0), 0u) << "overdue";
  // Reusing the id replaces the task.
  uint32_t again = AddTaskWithId(id, &rec, sizeof rec, Record, 5000, 1);
  EXPECT_EQ(again, id);
  EXPECT_EQ(FindTask(id)->interval, 5000u);
  EXPECT_EQ(TaskTimeToNextDue(0), 5000u - 56);
  FindTask(id)->suspended = 1;
  EXPECT_EQ(TaskTimeToNextDue(0), kNoTaskDue);
  TimedTask tiny;
  tiny.size = 8;
  EXPECT_EQ(AddTask(&tiny), 0u);
}

TEST(Stopwatches, PauseResumeAndCycle) {
  VirtualTime t;
  Stopwatch sw;
  t.At(1000);
  StopwatchControl(&sw, kSwRestart);
  t.At(1500);
  StopwatchControl(&sw, kSwPause0);
  t.At(4000);
  EXPECT_EQ(StopwatchElapsed(&sw), 500u);
  StopwatchControl(&sw, kSwResume0);
  t.At(4100);
  EXPECT_EQ(StopwatchElapsed(&sw), 600u);
  // Two pause reasons: both must clear before it runs again.
  StopwatchControl(&sw, kSwPause0);
  StopwatchControl(&sw, kSwPause1);
  StopwatchControl(&sw, kSwResume0);
  t.At(9000);
  EXPECT_EQ(StopwatchElapsed(&sw), 600u);
  StopwatchControl(&sw, kSwResume1);
  StopwatchSetElapsed(&sw, 2500);
  EXPECT_EQ(StopwatchFraction(&sw, 1000), 0x28000);
  EXPECT_EQ(StopwatchFraction(&sw, 0), 0x10000);
  int32_t phase = -1;
  EXPECT_EQ(StopwatchCycle(&sw, 1000, 100, 0, &phase), 0);
  EXPECT_EQ(phase, 50);
  EXPECT_EQ(StopwatchCycle(&sw, 1000, 100, 2, &phase), 1);
  StopwatchSetElapsed(&sw, 100000);  // many periods: taken off in steps before the 16.16 division
  EXPECT_EQ(StopwatchCycle(&sw, 3, 300, 0, &phase), 0);
  EXPECT_EQ(phase, 99);  // 100000 = 33333 periods + 1/3, and 1/3 in 16 bits is a little short
}

TEST(TickCounters, AddSignedDifferences) {
  VirtualTime t;
  t.At(0xFFFFFF00u);
  TickCounter c;
  TickCounterStart(&c);
  t.At(0x100);  // wrapped: +0x200
  Int64Pair total = TickCounterAdvance(&c);
  EXPECT_EQ(total.high, 1u);
  EXPECT_EQ(total.low, 0x100u);
  t.At(0x50);  // went back: nothing added
  total = TickCounterAdvance(&c);
  EXPECT_EQ(total.low, 0x100u);
}

// A waiting idle step is cut 2 ms short, yet a task that is not due yet always gives a wait of at least a
// millisecond (0 would arm no timer and the idle loop would spin until the task came due).
TEST(TimedTasks, TheWaitForATaskNotYetDueIsNeverZero) {
  VirtualTime t;
  Tasks tasks;
  std::vector<uint32_t> runs;
  struct Case {
    uint32_t dueIn, plain, waiting;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 2}, {100, 100, 98}};
  t.At(1000);
  const uint32_t id = AddCounting(&runs, 1000, 1);
  ASSERT_NE(id, 0u);
  for (const Case& c : cases) {
    FindTask(id)->next_due = 1000 + c.dueIn;
    EXPECT_EQ(TaskTimeToNextDue(0), c.plain) << c.dueIn;
    EXPECT_EQ(TaskTimeToNextDue(1), c.waiting) << c.dueIn;
  }
}

// Tasks of a short interval (the motion task's 1 ms) run at most once a millisecond, so the idle step can
// wait between their passes; one within the early tick runs after its whole interval (a 30 ms clock tick
// every 30 ms, not every millisecond); interval 0 runs on every pass; intervals beyond the tick keep it.
TEST(TimedTasks, AShortIntervalRunsOnceAMillisecond) {
  struct Case {
    uint32_t interval;
    std::vector<uint32_t> runs;  // over passes at 1000, 1000, 1001, 1001, 1002, 1057, 1058
  };
  const Case cases[] = {{0, {1000, 1000, 1001, 1001, 1002, 1057, 1058}},
                        {1, {1000, 1001, 1002, 1057, 1058}},
                        {2, {1000, 1002, 1057}},
                        {30, {1000, 1057}},
                        {56, {1000, 1057}},
                        {57, {1000, 1001, 1002, 1057, 1058}},
                        {58, {1000, 1002, 1057}}};
  for (const Case& c : cases) {
    VirtualTime t;
    Tasks tasks;
    std::vector<uint32_t> runs;
    t.At(1000);
    ASSERT_NE(AddCounting(&runs, c.interval, 1), 0u);
    for (uint32_t now : {1000u, 1000u, 1001u, 1001u, 1002u, 1057u, 1058u}) {
      t.At(now);
      RunTasks(1);
    }
    EXPECT_EQ(runs, c.runs) << "interval " << c.interval;
  }
}
