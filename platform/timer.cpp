/*
 * Keeps the armed timers in one list, each with the tick at which it next falls due, and turns a
 * due one into a WM_TIMER when asked. SetTimer and KillTimer edit the list; FindDueTimer looks for
 * a message to hand out and AnyTimerPending tells how long there is to wait. Nothing runs by
 * itself: a timer moves on to its next period when its message is taken.
 */
#include "platform/timer.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/window_internal.h"

namespace plat {

using namespace detail;

namespace {

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  DWORD due;
};

struct Timers {
  std::vector<Timer> list;  // in the order they were set
  UINT_PTR next_thread_id = 1;
};

Timers& t() {
  static Timers s;
  return s;
}

// Due when the clock has reached the due time; the difference is read signed so the tick count may wrap.
LONG Remaining(const Timer& tm, DWORD now) { return static_cast<LONG>(tm.due - now); }

// A filter of 0 lets every timer through and HWND_THREAD just the window-less ones; any other
// value is compared with the timer's window.
bool Passes(const Timer& tm, HWND filter) {
  if (filter == 0) return true;
  if (filter == HWND_THREAD) return tm.hwnd == 0;
  return tm.hwnd == filter;
}

Timer* Find(HWND hwnd, UINT_PTR id) {
  for (Timer& tm : t().list)
    if (tm.hwnd == hwnd && tm.id == id) return &tm;
  return nullptr;
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd && !FindWindowRec(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  DWORD now = GetTickCount();
  Timers& s = t();
  if (!hwnd && (id == 0 || !Find(0, id))) {
    // A new window-less timer gets an id no live window-less timer has.
    do {
      // Ids run from 1 to 0x7FFF and then start over at 1, so a long-lived timer may still hold
      // the next number; the loop moves on until Find reports a free one.
      id = s.next_thread_id++;
      if (s.next_thread_id > 0x7FFF) s.next_thread_id = 1;
    } while (Find(0, id));
  }
  if (Timer* tm = Find(hwnd, id)) {
    tm->elapse = elapse;
    tm->proc = proc;
    tm->due = now + elapse;
  } else {
    s.list.push_back(Timer{hwnd, id, elapse, proc, now + elapse});
  }
  // A window timer may have id 0, but 0 means failure to the caller, so 1 is returned for it while
  // its message still carries id 0.
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& list = t().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      list.erase(it);
      return TRUE_;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE_;
}

namespace detail {

bool FindDueTimer(HWND filter, UINT min, UINT max, bool take, MSG* out) {
  if (!MatchesRange(WM_TIMER, min, max)) return false;
  DWORD now = GetTickCount();
  Timer* best = nullptr;
  for (Timer& tm : t().list) {
    if (!Passes(tm, filter) || Remaining(tm, now) > 0) continue;
    if (!best || Remaining(tm, now) < Remaining(*best, now)) best = &tm;  // the longest overdue first
  }
  if (!best) return false;
  POINT pt;
  GetCursorPos(&pt);
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, pt};
  // Taking the message starts the next period; a late program gets one message, not a burst.
  if (take) best->due = now + best->elapse;
  return true;
}

bool AnyTimerPending(HWND filter, UINT min, UINT max, DWORD* ms_to_next) {
  if (!MatchesRange(WM_TIMER, min, max)) return false;
  DWORD now = GetTickCount();
  bool any = false;
  LONG best = 0;
  for (const Timer& tm : t().list) {
    if (!Passes(tm, filter)) continue;
    LONG r = std::max<LONG>(Remaining(tm, now), 0);
    if (!any || r < best) best = r;
    any = true;
  }
  // With no timer passing the filter this stores 0, the same as for one already due, so the return
  // value has to be read first.
  if (ms_to_next) *ms_to_next = static_cast<DWORD>(best);
  return any;
}

bool IsTimerProc(HWND h, UINT_PTR id, LPARAM proc) {
  Timer* tm = Find(h, id);
  return tm && tm->proc && reinterpret_cast<LPARAM>(tm->proc) == proc;
}

void KillTimersOf(HWND h) {
  auto& list = t().list;
  list.erase(std::remove_if(list.begin(), list.end(), [h](const Timer& tm) { return tm.hwnd == h; }), list.end());
}

void ResetTimers() {
  t().list.clear();
  t().next_thread_id = 1;
}

}  // namespace detail

}  // namespace plat
