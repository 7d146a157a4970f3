// The one millisecond clock, stopwatches and the 64-bit tick counter.
#pragma once
#include <cstdint>

#include "base/fixed.h"
#include "base/unpack.h"

int InitClock();
void ShutdownClock();
uint32_t GetMilliseconds();

struct Stopwatch {
  uint32_t mark = 0;  // start time while running, elapsed milliseconds while halted
  uint8_t pause = 0;  // bits 0 and 1: two independent pause reasons
  uint8_t stopped = 0;
  uint32_t owner = 0;
};

enum StopwatchOp : int {
  kSwRestart = 0,
  kSwClearStopped = 1,
  kSwSetStopped = 2,
  kSwPause0 = 3,
  kSwResume0 = 4,
  kSwPause1 = 5,
  kSwResume1 = 6,
  kSwSetOwner = 7,
  kSwClearOwner = 8,
};

uint32_t StopwatchControl(Stopwatch* sw, int operation);
uint32_t StopwatchElapsed(const Stopwatch* sw);
void StopwatchSetElapsed(Stopwatch* sw, uint32_t ms);
Fixed StopwatchFraction(const Stopwatch* sw, uint32_t duration);
int StopwatchCycle(const Stopwatch* sw, uint32_t period, int32_t scale, uint32_t limit, int32_t* phase);
// The 10-byte stored form: u32 mark, u8 pause, u8 stopped, u32 owner (little-endian).
constexpr uint32_t kStoredStopwatchSize = 10;
void StoreStopwatch(uint8_t* p, const Stopwatch& s);
Stopwatch LoadStopwatch(const uint8_t* p);

struct TickCounter {
  uint32_t last = 0;
  Int64Pair total;
};
void TickCounterStart(TickCounter* counter);
Int64Pair TickCounterAdvance(TickCounter* counter);
// The program-wide counter, started when the program starts.
TickCounter& ProgramTickCounter();
