/*
 * Runs the engine's timed tasks and keeps its run and sync clocks, both saved and restored through
 * module state messages. A due task reaches Dispatch, which looks its index up in g_functions and
 * drops the task when that function answers 0. TaskListStateHandler suspends the tasks while the
 * kernel or display is stopped and writes them to a user record, whose id is all that goes into
 * its state block. RunClockStateHandler keeps g_clock and g_sync_stop, which have to change
 * together because a stop equal to the start marks a running sync clock.
 */
#include "engine/idletask.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/intl_w.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/task.h"
#include "display/services.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kWrongSize = 5001;

// The scheduler keeps a copy of the whole record; the engine's part follows the scheduler's head.
struct EngineTask {
  // Has to stay the first member: the callbacks get a TimedTask pointer and cast it to EngineTask.
  TimedTask head;
  uint32_t index = 0;
  uint32_t argument1 = 0;
  uint32_t argument2 = 0;
};

// The position is the index stored in saved task records, so reordering would give restored tasks
// other functions.
EngineTaskFunction g_functions[kEngineTaskCount] = {TriggerTask, nullptr, nullptr, PeriodicSaveTask, nullptr, nullptr};
uint16_t g_task_record = 0;
uint16_t g_next_tag = 1;

// Two units of time live here: firstStart, previousStart and thisStart are dates from
// GetCurrentDateTime, while sessionStamp, saveStamp and syncStart are Now() milliseconds, which
// RestoreClock has to rebase for a new session. A saveStamp of 0 means no save since the session
// began.
struct RunClock {
  uint16_t sessions = 0;
  uint32_t firstStart = 0, previousStart = 0, thisStart = 0;
  uint32_t sessionStamp = 0, saveStamp = 0, secondsBefore = 0;
  uint32_t syncStart = 0, pendingIcon = 0, pendingMode = 0;
};
RunClock g_clock;
// Tick at which the sync clock stopped, equal to syncStart while it runs. It is not in the saved
// block, so SaveClock folds the stopped time into syncStart.
uint32_t g_sync_stop = 0;

uint32_t Now() { return GetMilliseconds(); }

uint32_t Dispatch(TimedTask* task) {
  auto* t = reinterpret_cast<EngineTask*>(task);
  const EngineTaskFunction f = t->index < static_cast<uint32_t>(kEngineTaskCount) ? g_functions[t->index] : nullptr;
  return f && f(t->argument1, t->argument2) ? kTaskContinue : kTaskRemove;
}

// The scheduler's list can hold other tasks, so each visitor tests this before it touches one. The
// size test makes sure the bytes behind the head are there.
bool IsEngineTask(const TimedTask* t) { return t->callback == Dispatch && t->size >= sizeof(EngineTask); }

int32_t AddEngineTask(uint32_t index, uint32_t argument1, uint32_t argument2, uint32_t interval, uint32_t suspended) {
  EngineTask t;
  t.index = index;
  t.argument1 = argument1;
  t.argument2 = argument2;
  if (!AddTaskWithId(0, &t.head, sizeof t, Dispatch, interval, kEngineTaskMask)) return 0;
  // Due at once, suspended as the kernel is.
  if (TimedTask* stored = FindTask(t.head.id)) {
    // These go into the scheduler's copy; setting them on t after the add would change only the
    // local record. Due now, an unsuspended task with a 60000 ms interval need not wait a minute
    // for its first run.
    stored->next_due = Now();
    stored->suspended = suspended;
  }
  return 1;
}

struct Match {
  uint32_t index, argument1, argument2;
  bool remove;
  bool found = false;
};

// One visitor serves two uses: for CancelTask it asks for removal of a match, for IsTaskScheduled
// it notes the find and ends the walk. Index and both arguments have to agree, so the same index
// with other arguments is a separate task.
uint32_t VisitMatch(TimedTask* task, void* context) {
  auto* m = static_cast<Match*>(context);
  if (!IsEngineTask(task)) return kTaskContinue;
  const auto* t = reinterpret_cast<const EngineTask*>(task);
  if (t->index != m->index || t->argument1 != m->argument1 || t->argument2 != m->argument2) return kTaskContinue;
  m->found = true;
  return m->remove ? kTaskRemove : kTaskStop;
}

uint32_t VisitSetSuspended(TimedTask* task, void* context) {
  if (IsEngineTask(task)) task->suspended = *static_cast<uint32_t*>(context);
  return kTaskContinue;
}

uint32_t VisitRemove(TimedTask* task, void*) { return IsEngineTask(task) ? kTaskRemove : kTaskContinue; }

void StoreTask(uint8_t* p, const EngineTask& t) {
  std::memset(p, 0, kEngineTaskRecordSize);
  StoreU16LE(p, kEngineTaskRecordSize);
  StoreU32LE(p + 10, t.head.interval);
  StoreU32LE(p + 14, t.head.next_due);
  StoreU16LE(p + 18, t.head.event_mask);
  StoreU32LE(p + 20, t.head.suspended);
  StoreU32LE(p + 28, t.index);
  StoreU32LE(p + 32, t.argument1);
  StoreU32LE(p + 36, t.argument2);
}

struct SaveWalk {
  PropBlock block;
  bool failed = false;
};

uint32_t VisitSave(TimedTask* task, void* context) {
  auto* walk = static_cast<SaveWalk*>(context);
  if (!IsEngineTask(task) || task->removed) return kTaskContinue;
  uint8_t bytes[kEngineTaskRecordSize];
  StoreTask(bytes, *reinterpret_cast<const EngineTask*>(task));
  if (!PropSetH(walk->block, g_next_tag++, bytes, kEngineTaskRecordSize)) {
    walk->failed = true;
    return kTaskStop;
  }
  // Tag 0 is skipped when the counter wraps, so 65535 is followed by 1.
  if (g_next_tag == 0) g_next_tag = 1;
  return kTaskContinue;
}

struct RestoreWalk {
  std::vector<EngineTask> tasks;
  int32_t error = 0;
};

// The list comes from a file the learner can write: only whole records naming a known task.
int RestoreOneTask(uint16_t, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* walk = static_cast<RestoreWalk*>(context);
  // A wrong length is turned into index 6, the first invalid one, so the single range test below
  // refuses both bad sizes and unknown tasks.
  const uint32_t index = length == kEngineTaskRecordSize ? LoadU32LE(data + 28) : kEngineTaskCount;
  if (index >= static_cast<uint32_t>(kEngineTaskCount)) {
    walk->error = kWrongSize;
    return 0;
  }
  EngineTask t;
  t.head.interval = LoadU32LE(data + 10);
  t.index = index;
  t.argument1 = LoadU32LE(data + 32);
  t.argument2 = LoadU32LE(data + 36);
  walk->tasks.push_back(t);
  return 1;
}

// Collects the whole list before scheduling anything, so one bad record refuses the list with no
// task added and g_task_record unchanged. The tasks go in suspended and are released together once
// all are in.
int32_t RestoreTasks(ModuleStateMessage* m) {
  if (m->blockSize != kTaskListBlockSize || !m->block) return kWrongSize;
  const uint16_t record = LoadU16LE(m->block);
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  RestoreWalk walk;
  PropEnumerate(MemLock(copy), static_cast<uint32_t>(size), RestoreOneTask, &walk, nullptr);
  MemUnlock(copy);
  MemFree(copy);
  if (walk.error) return walk.error;
  g_task_record = record;
  for (const EngineTask& t : walk.tasks)
    if (!AddEngineTask(t.index, t.argument1, t.argument2, t.head.interval, 1)) return kNoMemory;
  SetEngineTasksRunning(1);
  return 0;
}

int32_t SaveTasks(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kTaskListBlockSize) return kWrongSize;
  StoreU16LE(m->block, g_task_record);
  SaveWalk walk{PropBlockNew()};
  if (!walk.block) return kNoMemory;
  TaskForEach(VisitSave, &walk);
  int32_t error = walk.failed ? kNoMemory : 0;
  if (!error) {
    const auto* bytes = static_cast<const uint8_t*>(MemLock(walk.block));
    const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(walk.block)));
    error = StoreUserRecordBytes(g_task_record, bytes, static_cast<int32_t>(used));
    MemUnlock(walk.block);
  }
  MemFree(walk.block);
  return error;
}

void StoreClock(uint8_t* p) {
  StoreU16LE(p, g_clock.sessions);
  StoreU32LE(p + 2, g_clock.firstStart);
  StoreU32LE(p + 6, g_clock.previousStart);
  StoreU32LE(p + 10, g_clock.thisStart);
  StoreU32LE(p + 14, g_clock.sessionStamp);
  StoreU32LE(p + 18, g_clock.saveStamp);
  StoreU32LE(p + 22, g_clock.secondsBefore);
  StoreU32LE(p + 26, g_clock.syncStart);
  StoreU32LE(p + 30, g_clock.pendingIcon);
  StoreU32LE(p + 34, g_clock.pendingMode);
}

void LoadClock(const uint8_t* p) {
  g_clock.sessions = LoadU16LE(p);
  g_clock.firstStart = LoadU32LE(p + 2);
  g_clock.previousStart = LoadU32LE(p + 6);
  g_clock.thisStart = LoadU32LE(p + 10);
  g_clock.sessionStamp = LoadU32LE(p + 14);
  g_clock.saveStamp = LoadU32LE(p + 18);
  g_clock.secondsBefore = LoadU32LE(p + 22);
  g_clock.syncStart = LoadU32LE(p + 26);
  g_clock.pendingIcon = LoadU32LE(p + 30);
  g_clock.pendingMode = LoadU32LE(p + 34);
}

// A pending sync point makes the clock read as not stopped, whatever g_sync_stop holds.
bool SyncStopped() { return !g_clock.pendingMode && g_sync_stop != g_clock.syncStart; }

int32_t RestoreClock(const ModuleStateMessage* m) {
  if (m->blockSize != kRunClockBlockSize || !m->block) return kWrongSize;
  LoadClock(m->block);
  const uint32_t now = Now();
  g_sync_stop = g_clock.syncStart;
  ++g_clock.sessions;
  if (g_clock.saveStamp) {
    if (g_clock.syncStart < g_clock.saveStamp) {
      // Carries the elapsed time over: with syncStart 5000, saveStamp 8000 and now 100000 the
      // start becomes 97000, so 3000 ms have still elapsed. Setting the stop to the new start
      // leaves the clock running.
      g_clock.syncStart += now - g_clock.saveStamp;
      g_sync_stop = g_clock.syncStart;
    }
    // The previous session counts up to its last save.
    g_clock.secondsBefore += (g_clock.saveStamp - g_clock.sessionStamp) / 1000;
  }
  g_clock.previousStart = g_clock.thisStart;
  g_clock.thisStart = GetCurrentDateTime();
  g_clock.saveStamp = 0;
  g_clock.sessionStamp = now;
  return 0;
}

void SaveClock(ModuleStateMessage* m) {
  const uint32_t now = Now();
  g_clock.saveStamp = now;
  // With syncStart 1000, stop 4000 and now 10000 the start moves to 7000 and the stop to 10000,
  // 3000 ms either way. A restore can then work out the elapsed time from syncStart and saveStamp
  // alone.
  if (SyncStopped()) {
    // Keeps the elapsed time with the stop at the save.
    g_clock.syncStart += now - g_sync_stop;
    g_sync_stop = now;
  }
  StoreClock(m->block);
}

}  // namespace

void SetEngineTaskFunction(int16_t index, EngineTaskFunction function) {
  if (index >= 0 && index < kEngineTaskCount) g_functions[index] = function;
}

void ResetEngineTaskFunctions() {
  for (EngineTaskFunction& f : g_functions) f = nullptr;
  g_functions[kTaskTriggers] = TriggerTask;
  g_functions[kTaskPeriodicSave] = PeriodicSaveTask;
}

int32_t ScheduleTask(int16_t index, uint32_t argument1, uint32_t argument2, uint32_t intervalMs) {
  if (index < 0 || index >= kEngineTaskCount) return 0;
  // An existing task keeps its interval; the new intervalMs is not applied.
  if (IsTaskScheduled(index, argument1, argument2)) return 1;
  return AddEngineTask(static_cast<uint32_t>(index), argument1, argument2, intervalMs, Engine().KernelStoppedFlag ? 1 : 0);
}

void CancelTask(int16_t index, uint32_t argument1, uint32_t argument2) {
  Match m{static_cast<uint32_t>(index), argument1, argument2, true};
  TaskForEach(VisitMatch, &m);
}

int32_t IsTaskScheduled(int16_t index, uint32_t argument1, uint32_t argument2) {
  Match m{static_cast<uint32_t>(index), argument1, argument2, false};
  TaskForEach(VisitMatch, &m);
  return m.found ? 1 : 0;
}

void SetEngineTasksRunning(uint32_t run) {
  uint32_t suspended = run ? 0 : 1;
  TaskForEach(VisitSetSuspended, &suspended);
}

// Only posts a request, so the save runs when the kernel handles it and not inside the scheduler's
// callback. The first argument is the answer: non-zero repeats the save, 0 makes it a single one.
uint32_t PeriodicSaveTask(uint32_t argument1, uint32_t) {
  KernelRequest request;
  request.kind = kKernelRequestCall;
  request.function = [](uintptr_t) { SaveRunState(1); };
  PostKernelRequest(&request);
  return argument1;
}

int32_t TaskListStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      g_task_record = NewUserRecordId();
      m->blockSize = kTaskListBlockSize;
      return g_task_record ? 0 : kNoMemory;
    case kModuleStateRestore:
      return RestoreTasks(m);
    case kModuleStateSave:
      return SaveTasks(m);
    case kModuleStateEnd:
      TaskForEach(VisitRemove, nullptr);
      return 0;
    case kModuleStateDiscard:
      TaskForEach(VisitRemove, nullptr);
      RemoveUserRecord(g_task_record);
      g_task_record = 0;
      return 0;
    case kModuleStateKernelStops:
    case kModuleStateDisplaySuspended:
      SetEngineTasksRunning(0);
      return 0;
    case kModuleStateKernelRuns:
      // Kernel and display both have to be up before these messages set the tasks running, so each
      // checks the other: here the window, for the display message the kernel's stopped flag.
      if (Display().PresentationWindowHandle) SetEngineTasksRunning(1);
      return 0;
    case kModuleStateDisplayResumed:
      if (!Engine().KernelStoppedFlag) SetEngineTasksRunning(1);
      return 0;
    default:
      return 0;
  }
}

int32_t RunClockStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      if (m->freshStart) {
        g_clock = RunClock{};
        g_clock.sessions = 1;
        g_clock.firstStart = g_clock.thisStart = GetCurrentDateTime();
        g_clock.sessionStamp = Now();
      }
      ResetSyncClock();
      m->blockSize = kRunClockBlockSize;
      return 0;
    case kModuleStateRestore:
      return RestoreClock(m);
    case kModuleStateSave:
      if (!m->block || m->blockSize < kRunClockBlockSize) return kWrongSize;
      SaveClock(m);
      return 0;
    case kModuleStateKernelStops: {
      const uint32_t now = Now();
      // A stop equal to syncStart would read as running, so a stop in the very millisecond of the
      // start is moved on by one: start 500 and now 500 give stop 501.
      g_sync_stop = now == g_clock.syncStart ? now + 1 : now;
      return 0;
    }
    case kModuleStateKernelRuns:
      if (SyncStopped()) {
        // Moves the start on by the length of the stop, which therefore does not count: start
        // 1000, stop 4000 and now 9000 give a start of 6000 and 3000 ms elapsed.
        g_clock.syncStart += Now() - g_sync_stop;
        g_sync_stop = g_clock.syncStart;
      }
      return 0;
    default:
      return 0;
  }
}

void GetRunClockState(uint8_t* state) { StoreClock(state); }

uint32_t GetRunSeconds() { return g_clock.secondsBefore + (Now() - g_clock.sessionStamp) / 1000; }

int32_t IsSyncClockStopped() { return SyncStopped() ? 1 : 0; }

uint32_t SyncElapsedMs() { return (SyncStopped() ? g_sync_stop : Now()) - g_clock.syncStart; }

// A stopped clock answers 1 for any time, since its count would not advance while it stands; a
// pending sync point answers 0, since its count begins when the point is reached.
int32_t SyncSecondsReached(double seconds) {
  if (SyncStopped()) return 1;
  if (g_clock.pendingMode) return 0;
  return SyncElapsedMs() * 0.001 >= seconds ? 1 : 0;
}

void SetPendingSyncPoint(uint32_t mode, uint32_t icon) {
  g_clock.pendingMode = mode;
  g_clock.pendingIcon = mode ? icon : 0;
}

int32_t SyncPointPending(int32_t mode) {
  return g_clock.pendingMode && g_clock.pendingMode == static_cast<uint32_t>(mode) ? 1 : 0;
}

// A non-zero icon is compared by id and type is ignored; only with icon 0 does the pending icon's
// type decide. A match restarts the clock, so times waited on count from this moment.
void SyncPointReached(int32_t mode, uint32_t type, uint32_t icon) {
  if (!SyncPointPending(mode)) return;
  const bool matches = icon ? g_clock.pendingIcon == icon : NodeGetType(g_clock.pendingIcon) == type;
  if (matches) ResetSyncClock();
}

void ResetSyncClock() {
  g_clock.syncStart = g_sync_stop = Now();
  g_clock.pendingIcon = g_clock.pendingMode = 0;
}
