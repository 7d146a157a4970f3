#include "base/task.h"

#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/mem32_w.h"

namespace {

struct TaskList {
  MemHandle handles = 0;  // one u32 per task: the MemHandle of its copy, in the order of addition
  uint16_t count = 0;
  uint32_t next_id = 1;
  uint32_t active = 0;
  uint32_t removal_pending = 0;
  uint32_t previous_pass = 0;
};

TaskList g_tasks;

MemHandle HandleAt(uint16_t i) { return LoadU32LE(static_cast<uint8_t*>(MemDeref(g_tasks.handles)) + 4 * i); }

uint32_t NewId() {
  uint32_t id = g_tasks.next_id++;
  if (g_tasks.next_id == 0) g_tasks.next_id = 1;
  return id;
}

uint32_t StoreCopy(const TimedTask* record) {
  if (!g_tasks.handles || record->size < sizeof(TimedTask) || g_tasks.count == 0xFFFF) return 0;
  MemHandle copy = MemNewCopy(record, record->size);
  if (!copy) return 0;
  int32_t bytes = 4 * (g_tasks.count + 1);
  if (MemSize(g_tasks.handles) < bytes && !MemReAlloc(g_tasks.handles, bytes + 32, kMemMovable)) {
    MemFree(copy);
    return 0;
  }
  StoreU32LE(static_cast<uint8_t*>(MemDeref(g_tasks.handles)) + 4 * g_tasks.count, copy);
  ++g_tasks.count;
  const TimedTask* stored = static_cast<const TimedTask*>(MemDeref(copy));
  if (!stored->suspended) g_tasks.active = 1;
  return stored->id;
}

void DeleteRemoved() {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < g_tasks.count; ++i) {
    MemHandle h = HandleAt(i);
    if (static_cast<TimedTask*>(MemDeref(h))->removed) {
      MemFree(h);
    } else {
      StoreU32LE(static_cast<uint8_t*>(MemDeref(g_tasks.handles)) + 4 * kept++, h);
    }
  }
  g_tasks.count = kept;
  g_tasks.removal_pending = 0;
}

// A task is due up to one timer tick early, but one with an interval runs at most once a millisecond:
// moved early by the whole tick, a short interval would be due again at once and keep the idle loop from
// ever waiting. An interval within the tick (a countdown clock of under about 7 s ticks that often) is
// due after its whole interval, so that it runs at its own pace rather than every millisecond. Interval
// 0 asks for every pass.
uint32_t NextDueAfterRun(uint32_t now, uint32_t interval) {
  if (interval == 0) return now;
  return interval <= kTaskEarlyMs ? now + interval : now + (interval - kTaskEarlyMs);
}

struct PassContext {
  uint16_t mask;
  uint32_t now;
};

uint32_t RunOne(TimedTask* task, void* context) {
  PassContext* pass = static_cast<PassContext*>(context);
  if (task->suspended || !(task->event_mask & pass->mask)) return kTaskContinue;
  if (task->next_due > pass->now) return kTaskContinue;
  uint32_t result = task->callback ? task->callback(task) : kTaskContinue;
  task->next_due = NextDueAfterRun(pass->now, task->interval);
  return result;
}

}  // namespace

int InitTasks() {
  FreeTasks();
  g_tasks = TaskList{};
  g_tasks.handles = MemAlloc(64, kMemMovableZero);
  return g_tasks.handles ? 1 : 0;
}

void FreeTasks() {
  if (!g_tasks.handles) return;
  for (uint16_t i = 0; i < g_tasks.count; ++i) MemFree(HandleAt(i));
  MemFree(g_tasks.handles);
  g_tasks = TaskList{};
}

uint32_t AddTask(const TimedTask* record) {
  if (!g_tasks.handles || !record || record->size < sizeof(TimedTask)) return 0;
  MemHandle tmp = MemNewCopy(record, record->size);
  if (!tmp) return 0;
  TimedTask* t = static_cast<TimedTask*>(MemDeref(tmp));
  t->id = NewId();
  t->removed = 0;
  t->next_due = GetMilliseconds();
  uint32_t id = StoreCopy(t);
  MemFree(tmp);
  return id;
}

uint32_t AddTaskWithId(uint32_t id, TimedTask* record, uint16_t size, TaskCallback callback, uint32_t interval,
                       uint16_t mask) {
  record->size = size;
  record->callback = callback;
  record->interval = interval;
  record->event_mask = mask;
  record->suspended = 0;
  record->removed = 0;
  if (id == 0) {
    id = NewId();
  } else {
    RemoveTask(id);
    // The old task must go before its id is reused, or the pass would delete both.
    DeleteRemoved();
  }
  record->id = id;
  record->next_due = GetMilliseconds() + interval - kTaskEarlyMs;
  uint32_t stored = StoreCopy(record);
  if (!stored) record->id = 0;
  return stored;
}

TimedTask* FindTask(uint32_t id) {
  if (!g_tasks.handles) return nullptr;
  for (uint16_t i = 0; i < g_tasks.count; ++i) {
    TimedTask* t = static_cast<TimedTask*>(MemDeref(HandleAt(i)));
    if (t->id == id && !t->removed) return t;
  }
  return nullptr;
}

void RemoveTask(uint32_t id) {
  if (TimedTask* t = FindTask(id)) {
    t->removed = 1;
    g_tasks.removal_pending = 1;
  }
}

uint32_t TaskForEach(TaskVisitor visitor, void* context) {
  if (!g_tasks.handles) return 0;
  // A callback may add tasks: the count is read afresh each step, and new tasks are visited too.
  for (uint16_t i = 0; i < g_tasks.count; ++i) {
    MemHandle h = HandleAt(i);
    TimedTask* t = static_cast<TimedTask*>(MemLock(h));
    if (!t) continue;
    uint32_t result = kTaskContinue;
    if (!t->removed) {
      result = visitor(t, context);
      if (result == kTaskRemove) {
        t->removed = 1;
        g_tasks.removal_pending = 1;
      }
      if (!t->suspended && !t->removed) g_tasks.active = 1;
    }
    uint32_t id = t->id;
    MemUnlock(h);
    if (result == kTaskStop) return id;
  }
  return 0;
}

uint32_t RunTasks(uint16_t mask) {
  if (!g_tasks.handles) return 0;
  uint32_t now = GetMilliseconds();
  if (now < g_tasks.previous_pass) {
    // The clock wrapped or went back: whatever waits beyond one interval runs now.
    for (uint16_t i = 0; i < g_tasks.count; ++i) {
      TimedTask* t = static_cast<TimedTask*>(MemDeref(HandleAt(i)));
      if (t->next_due > t->interval - kTaskEarlyMs) t->next_due = 0;
    }
  }
  g_tasks.active = 0;
  PassContext pass{mask, now};
  TaskForEach(RunOne, &pass);
  g_tasks.previous_pass = now;
  if (g_tasks.removal_pending) DeleteRemoved();
  return g_tasks.active;
}

uint32_t TaskTimeToNextDue(int for_waiting) {
  if (!g_tasks.handles) return kNoTaskDue;
  uint32_t now = GetMilliseconds();
  bool any = false;
  uint32_t best = kNoTaskDue;
  for (uint16_t i = 0; i < g_tasks.count; ++i) {
    const TimedTask* t = static_cast<const TimedTask*>(MemDeref(HandleAt(i)));
    if (t->suspended || t->removed) continue;
    any = true;
    uint32_t wait = t->next_due > now ? t->next_due - now : 0;
    if (wait < best) best = wait;
  }
  if (!any) return kNoTaskDue;
  // Waiting is cut 2 ms short for the timer's lateness, yet a task not due yet is waited for at least a
  // millisecond: a wait of 0 arms no timer and the idle loop would spin until the task is due.
  if (for_waiting && best > 0) best = best > 3 ? best - 2 : 1;
  return best;
}
