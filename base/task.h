// Timed tasks: periodic work that the engine's idle step runs, by interval and event mask.
#pragma once
#include <cstdint>

struct TimedTask;
// Results of callbacks and visitors.
constexpr uint32_t kTaskContinue = 0, kTaskRemove = 1, kTaskStop = 2;
using TaskCallback = uint32_t (*)(TimedTask* task);

// The caller builds the record (its own data may follow; size covers the whole record) and the list
// keeps a private copy of it.
struct TimedTask {
  uint16_t size = sizeof(TimedTask);
  uint32_t id = 0;
  TaskCallback callback = nullptr;
  uint32_t interval = 0;
  uint32_t next_due = 0;
  uint16_t event_mask = 0;
  uint32_t suspended = 0;
  uint32_t removed = 0;
};

// Tasks become due this long before a full interval has passed, so a pass that comes a little late
// does not slip a whole interval.
constexpr uint32_t kTaskEarlyMs = 56;
constexpr uint32_t kNoTaskDue = 0xFFFFFFFE;

int InitTasks();
void FreeTasks();
uint32_t AddTask(const TimedTask* record);
uint32_t AddTaskWithId(uint32_t id, TimedTask* record, uint16_t size, TaskCallback callback, uint32_t interval,
                       uint16_t mask);
void RemoveTask(uint32_t id);
using TaskVisitor = uint32_t (*)(TimedTask* task, void* context);
uint32_t TaskForEach(TaskVisitor visitor, void* context);
uint32_t RunTasks(uint16_t mask);
uint32_t TaskTimeToNextDue(int for_waiting);
// The live copy of a task, for callers that change its fields (suspend it, change the interval);
// valid until the next call that adds or deletes tasks.
TimedTask* FindTask(uint32_t id);
