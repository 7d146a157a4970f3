#include "engine/timeout.h"

int32_t TimeOutClockWanted() { return 0; }
void StartTimeOutClock() {}
void StopTimeOutClock() {}
