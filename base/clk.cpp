/*
 * Keeps one replaceable millisecond source and builds stopwatches and a 64-bit tick counter on it.
 * InitClock switches to the multimedia timer if it can be bound, and ShutdownClock goes back to
 * the tick count. A stopwatch is only a stored number, read as a start time or an elapsed time
 * depending on its state, so it needs no upkeep between calls. Differences are taken in unsigned
 * 32-bit arithmetic and stay right when the clock wraps.
 */
#include "base/clk.h"

#include "base/byteio.h"
#include "base/dll_w.h"
#include "platform/clock.h"
#include "platform/vinstall.h"

namespace {

using ClockFn = uint32_t (*)();
uint32_t TickCountClock() { return plat::GetTickCount(); }
ClockFn g_clock = TickCountClock;
plat::HMODULE g_multimedia = 0;

bool Running(const Stopwatch* sw) { return sw->pause == 0 && sw->stopped == 0; }

TickCounter MakeStartedCounter() {
  TickCounter c;
  TickCounterStart(&c);
  return c;
}

}  // namespace

int InitClock() {
  // The multimedia clock counts finer than the tick count; without its library the tick count serves.
  char folder[plat::MAX_PATH + 1];
  plat::UINT n = plat::GetSystemDirectoryA(folder, sizeof folder);
  FileSpec* spec = nullptr;
  // When the buffer is too small GetSystemDirectoryA returns the size it needs, so n has to be
  // below the room as well as above 0.
  if (n > 0 && n < sizeof folder && FileSpecFromFolderText(folder, &spec) == 0 &&
      FileSpecSetName(spec, "WINMM.DLL") == 0) {
    g_multimedia = DllLoadFromSpec(spec);
  }
  FileSpecFree(spec);
  DllProcRecord proc;
  if (g_multimedia && DllBindProc(&proc, g_multimedia, "timeGetTime") == 0) {
    g_clock = reinterpret_cast<ClockFn>(DllBoundProc(&proc));
  } else {
    DllFree(g_multimedia);
    g_multimedia = 0;
    g_clock = TickCountClock;
  }
  return 1;
}

void ShutdownClock() {
  // The pointer is reset before the library goes, so g_clock does not point into unloaded code.
  g_clock = TickCountClock;
  DllFree(g_multimedia);
  g_multimedia = 0;
}

uint32_t GetMilliseconds() { return g_clock(); }

uint32_t StopwatchControl(Stopwatch* sw, int operation) {
  uint32_t now = GetMilliseconds();
  if (operation == kSwRestart) {
    sw->pause = 0;
    sw->stopped = 0;
    sw->mark = now;
    return now;
  }
  // Only a real change of state converts the mark. Started at 1000 and paused at 1500 it becomes
  // 500; resumed at 4000 it becomes 3500. A second pause reason, or lifting one of two, leaves it
  // alone.
  bool was_running = Running(sw);
  switch (operation) {
    case kSwClearStopped: sw->stopped = 0; break;
    case kSwSetStopped: sw->stopped = 1; break;
    case kSwPause0: sw->pause |= 1; break;
    case kSwResume0: sw->pause &= static_cast<uint8_t>(~1); break;
    case kSwPause1: sw->pause |= 2; break;
    case kSwResume1: sw->pause &= static_cast<uint8_t>(~2); break;
    case kSwSetOwner: sw->owner = 1; break;
    case kSwClearOwner: sw->owner = 0; break;
    default: break;
  }
  // Crossing between running and halted turns a start time into an elapsed time and back.
  if (was_running != Running(sw)) sw->mark = now - sw->mark;
  return 0;
}

uint32_t StopwatchElapsed(const Stopwatch* sw) { return Running(sw) ? GetMilliseconds() - sw->mark : sw->mark; }

void StopwatchSetElapsed(Stopwatch* sw, uint32_t ms) { sw->mark = Running(sw) ? GetMilliseconds() - ms : ms; }

Fixed StopwatchFraction(const Stopwatch* sw, uint32_t duration) {
  // A zero duration counts as complete, 1.0 in 16.16.
  if (duration == 0) return 0x10000;
  return FixedDiv(static_cast<Fixed>(StopwatchElapsed(sw)), static_cast<Fixed>(duration));
}

int StopwatchCycle(const Stopwatch* sw, uint32_t period, int32_t scale, uint32_t limit, int32_t* phase) {
  uint32_t e = StopwatchElapsed(sw);
  uint32_t whole, fraction;
  if (period == 0) {
    whole = 1;
    fraction = 0;
  } else {
    // Keep the 16.16 division in range by taking whole periods off in steps first.
    uint32_t count = 0;
    // The step is a multiple of the period that leaves a quotient of at most 32767. With period
    // 1000, q is 32: elapsed 70500 drops by 32000 twice to 6500, count is 64, and the division
    // adds 6.5, giving 70 whole periods and fraction 0x8000.
    uint32_t q = (period | 0x7FFF) / period;
    uint64_t step = uint64_t{period} * q;
    while (step < e) {
      e -= static_cast<uint32_t>(step);
      count += q;
    }
    uint32_t d = static_cast<uint32_t>(FixedDiv(static_cast<Fixed>(e), static_cast<Fixed>(period)));
    whole = count + (d >> 16);
    fraction = d & 0xFFFF;
  }
  // A limit of 0 means no end. At the limit `phase` is left unwritten.
  if (limit != 0 && whole >= limit) return 1;
  int64_t p = int64_t{scale} * fraction;
  // Negative products are shifted as positives to round toward zero: -1.5 gives -1, not -2.
  if (phase) *phase = static_cast<int32_t>(p < 0 ? -((-p) >> 16) : p >> 16);
  return 0;
}

void TickCounterStart(TickCounter* counter) {
  counter->last = GetMilliseconds();
  counter->total = Int64Pair{0, counter->last};
}

Int64Pair TickCounterAdvance(TickCounter* counter) {
  uint32_t now = GetMilliseconds();
  int32_t d = static_cast<int32_t>(now - counter->last);
  counter->last = now;
  // A difference that reads as negative adds nothing, so the total does not step back; calls must
  // come less than 2^31 ms (about 24 days) apart for all time to be counted.
  if (d >= 0) Int64AddInPlace(&counter->total, Int64Pair{0, static_cast<uint32_t>(d)});
  return counter->total;
}

TickCounter& ProgramTickCounter() {
  static TickCounter counter = MakeStartedCounter();
  return counter;
}

void StoreStopwatch(uint8_t* p, const Stopwatch& s) {
  StoreU32LE(p, s.mark);
  p[4] = s.pause;
  p[5] = s.stopped;
  StoreU32LE(p + 6, s.owner);
}

Stopwatch LoadStopwatch(const uint8_t* p) {
  Stopwatch s;
  s.mark = LoadU32LE(p);
  s.pause = p[4];
  s.stopped = p[5];
  s.owner = LoadU32LE(p + 6);
  return s;
}
