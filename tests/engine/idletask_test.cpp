/*
 * Checks the engine's timed tasks, the run clock and the sync clock on a virtual clock, so minutes
 * pass without waiting. The fixture brings a piece to its end with a records file on disk, and a
 * handler in module-state slot 12 counts the saves. Tests that end and restore the run state do so
 * through the fixture's file spec, which therefore lives until TearDown.
 */
#include "engine/idletask.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/task.h"
#include "engine/executive.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

int g_saves = 0;
// A start message is answered with the block size of slot 12, the slot it is installed in. The
// count is a global because the handler gets nothing but the message.
int32_t CountSaves(ModuleStateMessage* m) {
  if (m->message == kModuleStateStart) m->blockSize = ModuleStateBlockSize(12);
  if (m->message == kModuleStateSave) ++g_saves;
  return 0;
}

uint32_t CountEngineTasks() {
  uint32_t n = 0;
  TaskForEach([](TimedTask* t, void* c) -> uint32_t {
    // Tasks marked removed may still be in the list, so they are passed over. The count travels
    // through the context pointer, as the callback captures nothing.
    if (t->event_mask == kEngineTaskMask && !t->removed) ++*static_cast<uint32_t*>(c);
    return kTaskContinue;
  }, &n);
  return n;
}

// A piece at its end, with a records file on disk.
class IdleTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_saves = 0;
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().SetSpecific(root, 0, 0x08);  // the piece resumes
    rig_.Builder().Add(root, kNodeWait, "W");
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_EQ(FileSpecFromPath("C:\\rig\\piece.rec", &spec_), 0);
    // The run state from opening the rig is ended first, so the one created below begins with the
    // counting handler in place.
    EndRunState();
    SetModuleStateHandler(12, CountSaves);
    ASSERT_EQ(CreateRunState(spec_), 0);
    ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
  }
  void TearDown() override {
    // The run state ends before its file spec is freed.
    EndRunState();
    FileSpecFree(spec_);
  }
  // Runs the idle steps of a period of the virtual clock.
  void Run(uint32_t ms) {
    // Time moves in whole seconds, and a part of one counts as a full step: 1500 would advance the
    // clock by 2000.
    for (uint32_t step = 0; step < ms; step += 1000) {
      plat::test::AdvanceClock(1000);
      IdleStep(kIdleTaskMaskAll);
      IdleStep(kIdleTaskMaskAll);
    }
  }
  EngineRig rig_;
  FileSpec* spec_ = nullptr;
};

TEST_F(IdleTasks, ATaskScheduledTwiceIsKeptOnce) {
  // Kind and both numbers together identify a task. The repeated call still returns 1 but adds
  // nothing, while 9 in place of 8 makes a second task.
  EXPECT_EQ(ScheduleTask(kTaskMotion, 7, 8, 1), 1);
  EXPECT_EQ(ScheduleTask(kTaskMotion, 7, 8, 1), 1);
  EXPECT_EQ(ScheduleTask(kTaskMotion, 7, 9, 1), 1);
  EXPECT_EQ(CountEngineTasks(), 2u);
  EXPECT_EQ(IsTaskScheduled(kTaskMotion, 7, 8), 1);
  CancelTask(kTaskMotion, 7, 8);
  EXPECT_EQ(IsTaskScheduled(kTaskMotion, 7, 8), 0);
  EXPECT_EQ(IsTaskScheduled(kTaskMotion, 7, 9), 1);
  EXPECT_EQ(ScheduleTask(6, 0, 0, 1), 0) << "no such task";
}

TEST_F(IdleTasks, PeriodicAndSingleSaves) {
  ASSERT_EQ(ScheduleTask(kTaskPeriodicSave, 1, 0, 300000), 1);
  Run(900000);
  EXPECT_EQ(g_saves, 3) << "every 300000 ms, the first at once";
  CancelTask(kTaskPeriodicSave, 1, 0);
  g_saves = 0;
  // The first number is 0 here, not 1: the task saves once and then leaves the list.
  ASSERT_EQ(ScheduleTask(kTaskPeriodicSave, 0, 0, 1), 1);
  Run(10000);
  EXPECT_EQ(g_saves, 1) << "without minutes the records are saved once";
  EXPECT_EQ(IsTaskScheduled(kTaskPeriodicSave, 0, 0), 0);
}

TEST_F(IdleTasks, TasksAreSavedAndComeBackSuspendedWithTheKernel) {
  ASSERT_EQ(ScheduleTask(kTaskClocks, 3, 4, 250), 1);
  ASSERT_EQ(SaveRunState(1), 0);
  EndRunState();
  EXPECT_EQ(CountEngineTasks(), 0u) << "the end removes the engine's tasks";
  ASSERT_EQ(RestoreRunState(spec_, 0), 0);
  EXPECT_EQ(IsTaskScheduled(kTaskClocks, 3, 4), 1);
  SuspendRunState(0);
  uint32_t suspended = 0;
  TaskForEach([](TimedTask* t, void* c) -> uint32_t {
    if (t->event_mask == kEngineTaskMask) *static_cast<uint32_t*>(c) += t->suspended;
    return kTaskContinue;
  }, &suspended);
  EXPECT_EQ(suspended, 1u);
}

// Ten seconds are saved and twenty more are lost at the end, so the second session starts from 10,
// not 30. The minute between the sessions does not count either.
TEST_F(IdleTasks, TheRunClockCountsSessionsUpToTheLastSave) {
  uint8_t state[kRunClockBlockSize];
  GetRunClockState(state);
  EXPECT_EQ(LoadU16LE(state), 1);
  plat::test::AdvanceClock(10000);
  ASSERT_EQ(SaveRunState(1), 0);
  plat::test::AdvanceClock(20000);  // not saved: does not count
  EXPECT_EQ(GetRunSeconds(), 30u);
  EndRunState();
  plat::test::AdvanceClock(60000);
  ASSERT_EQ(RestoreRunState(spec_, 0), 0);
  GetRunClockState(state);
  EXPECT_EQ(LoadU16LE(state), 2);
  EXPECT_EQ(GetRunSeconds(), 10u);
  plat::test::AdvanceClock(5000);
  EXPECT_EQ(GetRunSeconds(), 15u);
}

TEST_F(IdleTasks, TheSyncClockLeavesOutStoppedTime) {
  ResetSyncClock();
  plat::test::AdvanceClock(1000);
  // SuspendRunState(0) stops the sync clock and SuspendRunState(1) starts it again, so 1000 + 500
  // ms count and the 10000 between them do not.
  SuspendRunState(0);
  plat::test::AdvanceClock(10000);
  EXPECT_EQ(IsSyncClockStopped(), 1);
  EXPECT_EQ(SyncElapsedMs(), 1000u);
  SuspendRunState(1);
  plat::test::AdvanceClock(500);
  EXPECT_EQ(SyncElapsedMs(), 1500u);
  EXPECT_EQ(SyncSecondsReached(1.5), 1);
  EXPECT_EQ(SyncSecondsReached(1.6), 0);
  SetPendingSyncPoint(2, 0);
  EXPECT_EQ(SyncSecondsReached(0), 0) << "waiting for the sync point";
}

TEST_F(IdleTasks, ASyncPointWithoutAnIconMatchesByType) {
  const uint32_t w = rig_.Icon("W");
  SetPendingSyncPoint(2, w);
  // Puts the clock above zero, so that its restart at the end can be seen.
  plat::test::AdvanceClock(700);
  SyncPointReached(3, kNodeWait, 0);
  EXPECT_EQ(SyncPointPending(2), 1) << "another mode";
  SyncPointReached(2, kNodeCalc, 0);
  EXPECT_EQ(SyncPointPending(2), 1) << "another type";
  SyncPointReached(2, kNodeWait, 0);
  EXPECT_EQ(SyncPointPending(2), 0);
  EXPECT_EQ(SyncElapsedMs(), 0u) << "the sync clock starts again";
}

TEST_F(IdleTasks, ARestoreRefusesTaskRecordsItCannotTrust) {
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t index;
  };
  // A task record is 40 bytes, so 39 is one too few; index 6 is the first past the table, the same
  // number ScheduleTask refuses.
  const Case kCases[] = {{"a short record", 39, 2}, {"an index past the table", 40, 6}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> record(c.length, 0);
    // The index fills bytes 28 to 31, so a record needs 32 bytes before it can be written.
    if (c.length >= 32) StoreU32LE(record.data() + 28, c.index);
    PropBlock list = PropBlockNew();
    PropSetH(list, 1, record.data(), c.length);
    const uint16_t number = NewUserRecordId();
    const auto* bytes = static_cast<const uint8_t*>(MemLock(list));
    // Only the used part of the block is stored, and the list stays locked while its bytes are
    // read.
    StoreUserRecordBytes(number, bytes, static_cast<int32_t>(PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(list)))));
    MemUnlock(list);
    MemFree(list);
    uint8_t block[kTaskListBlockSize];
    // The saved block holds just a record number; the restore follows it to the list stored above.
    StoreU16LE(block, number);
    ModuleStateMessage m{kModuleStateRestore, kTaskListBlockSize, block};
    EXPECT_EQ(TaskListStateHandler(&m), 5001) << c.name;
  }
}

}  // namespace
