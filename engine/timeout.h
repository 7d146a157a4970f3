// The piece-wide time-out: a limit and a target icon, counted by a scheduled task that the message
// loop starts when the learner has been idle.
//
// So far no time-out is ever set.
#pragma once
#include <cstdint>

// 1 when a limit and a target are set and the time-out task is not scheduled.
int32_t TimeOutClockWanted();
void StartTimeOutClock();
void StopTimeOutClock();
