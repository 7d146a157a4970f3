#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace plat {

namespace {

struct Clock {
  bool is_virtual = false;
  DWORD now = 0;
  DWORD auto_advance = 0;
  int64_t wall = 0;
};

Clock& clk() {
  static Clock c;
  return c;
}

// The real tick count starts near zero at load time, as a freshly booted machine's would not; only
// differences of tick counts carry meaning.
const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

DWORD ReadVirtual() {
  Clock& c = clk();
  DWORD t = c.now;
  c.now += c.auto_advance;
  return t;
}

}  // namespace

DWORD GetTickCount() {
  if (clk().is_virtual) return ReadVirtual();
  auto elapsed = std::chrono::steady_clock::now() - g_start;
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

DWORD timeGetTime() { return GetTickCount(); }

void Sleep(DWORD ms) {
  if (clk().is_virtual) {
    clk().now += ms;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t GetWallClockSeconds() {
  if (clk().is_virtual) return clk().wall;
  return static_cast<int64_t>(std::time(nullptr));
}

namespace test {
void UseVirtualClock(bool on) { clk().is_virtual = on; }
bool VirtualClockActive() { return clk().is_virtual; }
void SetClock(DWORD ms) { clk().now = ms; }
void AdvanceClock(DWORD ms) { clk().now += ms; }
void SetClockAutoAdvance(DWORD ms) { clk().auto_advance = ms; }
void SetWallClockSeconds(int64_t seconds) { clk().wall = seconds; }
}  // namespace test

}  // namespace plat
