// Window timers. A timer does not queue messages: when the queue is looked into and nothing else is
// waiting, a due timer gives one WM_TIMER, and taking it re-arms the timer for one period later. So a
// slow program sees one WM_TIMER per timer however late it is (timers coalesce), and timers never
// delay posted messages, input or painting. Times come from the layer's clock (virtual in tests).
#pragma once
#include <cstdint>

#include "platform/core.h"

namespace plat {

using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// With a window: (window, id) names the timer; setting it again re-arms it with the new period and
// gives the id. Without a window the id argument names an existing window-less timer to re-arm, or is
// ignored and a new id is made. Periods are clamped to USER_TIMER_MINIMUM .. USER_TIMER_MAXIMUM.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace plat
