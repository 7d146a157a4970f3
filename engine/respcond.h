// Responses matched by the state of the piece rather than by a gesture: conditional responses (type 8,
// by their condition, polled by idle task 5 or driven by a trigger on the condition), time limits
// (type 9, by their countdown clock running out) and tries limits (type 10, by the number of tries).
#pragma once
#include <cstdint>

#include "engine/response.h"

// Response options (node attribute codes).
constexpr uint32_t kAttrConditionalAuto = 0x10106c0;    // 0 off, 1 whenever true, 2 on false-to-true
constexpr uint32_t kAttrTimeInterruption = 0x1010430;   // 0 keep timing, 1 pause, 2 restart, 3 restart unless run out
constexpr uint32_t kAttrTimeRestartPerTry = 0x1010640;  // restart the clock for each try
constexpr uint32_t kAttrTimeShowClock = 0x1010780;      // the clock is visible

int32_t ConditionalResponseHandler(uint32_t response, ResponseMessage* message);
int32_t TimeLimitResponseHandler(uint32_t response, ResponseMessage* message);
int32_t TriesLimitResponseHandler(uint32_t response, ResponseMessage* message);

// 0, 1 or 2: the option, or 2 for a perpetual response.
int32_t ConditionalAutoMode(uint32_t response);
// Idle task 5 (argument 1 the response): 0 when the condition was true and the response taken, else 1.
uint32_t ConditionalIdleTask(uint32_t response, uint32_t unused);
// The time limit in milliseconds (property 1009 x 1000, truncated); 0 without one (*has 0).
int32_t TimeLimitMs(uint32_t response, int32_t* has);
