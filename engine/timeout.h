// The piece-wide time-out: a limit and a target icon set through TimeOutLimit and TimeOutGoTo. After the
// limit passes without keyboard or mouse input the flowline goes to the target (or calls it, when the
// target's branch is "return"). The message loop restarts the count for every input message; idle task 4
// with arguments (1, 1) counts it.
//
// Saved (module state slot 19) as 16 bytes: u32 target icon, u32 limit ms, u32 and u32 the scheduled
// task's arguments (both 1 while scheduled, else 0).
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr int16_t kTimeOutSlot = 19;
constexpr uint16_t kTimeOutBlockSize = 16;
constexpr uint32_t kTimeOutTaskArgument = 1;
// The root icon's option: the learner-tracking back end is told of a time-out.
constexpr uint32_t kAttrTellTrackingOfTimeOut = 0x20b0640;

void SetTimeOutGoTo(uint32_t icon);
void SetTimeOutLimit(double seconds);
double GetTimeOutLimit();
double GetTimeOutRemaining();
void StartTimeOutClock();
void StopTimeOutClock();
void CancelTimeOut();
void FireTimeOut();
// The time-out's run of idle task 4; 1 keeps the task.
uint32_t TimeOutTask();
// 1 when a limit and a target are set and the time-out task is not scheduled.
int32_t TimeOutClockWanted();
int32_t TimeOutArmed();
int32_t TimeOutTaskPending();
uint32_t GetTimeOutTarget();
int32_t ClockStateHandler(ModuleStateMessage* message);

// Fills the time-out entries of Engine() and slot 19.
void InstallTimeOutServices();
