// The millisecond clock. Tests switch to a virtual clock that they set and advance; busy waits read the
// clock, so a virtual clock can advance itself on every read to let them end.
#pragma once
#include "platform/core.h"

namespace plat {

DWORD GetTickCount();
DWORD timeGetTime();
void Sleep(DWORD ms);

// Local wall-clock time as seconds since 1970 (the layer's time(); virtual in tests).
int64_t GetWallClockSeconds();

namespace test {
// Switches the whole layer to the virtual clock (on) or back to the real one (off).
void UseVirtualClock(bool on);
bool VirtualClockActive();
void SetClock(DWORD ms);
void AdvanceClock(DWORD ms);
// Every read of the virtual clock advances it by this many milliseconds afterwards (0: off).
void SetClockAutoAdvance(DWORD ms);
// The virtual wall clock (seconds since 1970) used while the virtual clock is active.
void SetWallClockSeconds(int64_t seconds);
}  // namespace test

}  // namespace plat
