// The engine's idle tasks and clocks. Six task functions by index run as timed tasks of the scheduler
// (base/task.h) with two arguments each, suspended while the kernel is stopped and saved with the run
// state (slot 3, extask). The run clock (slot 2, experm) counts sessions, their dates and the time spent
// in the piece; its sync clock is what the media sync functions wait on.
//
// Stored: a task as 40 bytes {u16 size 40, u32 id 0, u32 callback 0, u32 interval, u32 next due,
// u16 mask 4, u32 suspended, u32 removed, u32 index, u32 argument 1, u32 argument 2}; the run clock as
// 38 bytes {u16 sessions, u32 first start, u32 previous start, u32 this start (DateTime), u32 session
// stamp, u32 save stamp, u32 seconds before, u32 sync start, u32 pending icon, u32 pending mode}.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr int16_t kTaskTriggers = 0;
constexpr int16_t kTaskDvd = 1;
constexpr int16_t kTaskMotion = 2;
constexpr int16_t kTaskPeriodicSave = 3;
constexpr int16_t kTaskClocks = 4;
constexpr int16_t kTaskConditional = 5;
constexpr int16_t kEngineTaskCount = 6;
constexpr uint16_t kEngineTaskMask = 4;
constexpr uint32_t kEngineTaskRecordSize = 40;
constexpr uint16_t kTaskListBlockSize = 2;
constexpr uint16_t kRunClockBlockSize = 38;

// A task function: non-zero keeps the task scheduled, 0 ends it.
using EngineTaskFunction = uint32_t (*)(uint32_t argument1, uint32_t argument2);
// The function of an index (later modules put theirs in; null: the task ends at its first run).
void SetEngineTaskFunction(int16_t index, EngineTaskFunction function);
void ResetEngineTaskFunctions();

// 1 when scheduled (or already scheduled with the index and arguments), 0 when refused.
int32_t ScheduleTask(int16_t index, uint32_t argument1, uint32_t argument2, uint32_t intervalMs);
void CancelTask(int16_t index, uint32_t argument1, uint32_t argument2);
int32_t IsTaskScheduled(int16_t index, uint32_t argument1, uint32_t argument2);
void SetEngineTasksRunning(uint32_t run);
uint32_t PeriodicSaveTask(uint32_t argument1, uint32_t argument2);

int32_t TaskListStateHandler(ModuleStateMessage* message);
int32_t RunClockStateHandler(ModuleStateMessage* message);

void GetRunClockState(uint8_t* state /* kRunClockBlockSize */);
uint32_t GetRunSeconds();
int32_t IsSyncClockStopped();
uint32_t SyncElapsedMs();
int32_t SyncSecondsReached(double seconds);
void SetPendingSyncPoint(uint32_t mode, uint32_t icon);
// 1 when a sync point is pending in the mode.
int32_t SyncPointPending(int32_t mode);
void SyncPointReached(int32_t mode, uint32_t type, uint32_t icon);
// Restarts the sync clock (it runs) and clears the pending sync point.
void ResetSyncClock();
