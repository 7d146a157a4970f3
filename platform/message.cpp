#include "platform/message.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/embed_internal.h"
#include "platform/window_internal.h"

namespace plat {

using namespace detail;

namespace {

constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

struct IncomingSend {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::function<void(LRESULT)> reply;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<InputEvent> input;
  std::deque<IncomingSend> sent;
  bool quit = false;
  int quit_code = 0;
  LONG last_time = 0;
  DWORD last_pos = 0;
  DWORD status_seen = 0;
  std::function<bool()> idle;
  std::vector<std::pair<int, WaitSource>> sources;
  int next_source = 1;
  std::vector<UINT> beeps;
  std::vector<std::pair<DWORD, DWORD>> tones;
  bool task_bar_hidden = false;
  // Entries that came into the queue (input, posted, sent from elsewhere), and how many of each the
  // program had when it last looked: MsgWaitForMultipleObjects waits for more than it saw.
  uint64_t arrived_input = 0, arrived_posted = 0, arrived_sent = 0;
  uint64_t seen_input = 0, seen_posted = 0, seen_sent = 0;
  // The previous button press, for double clicks.
  UINT click_message = 0;
  HWND click_hwnd = 0;
  DWORD click_time = 0;
  POINT click_pt{0, 0};
};

Queue& q() {
  static Queue s;
  return s;
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }
bool IsButtonDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }

void QueueInput(const InputEvent& ev) {
  if (RouteInput(ev)) return;  // it belongs to a window another process has placed in ours
  Queue& s = q();
  ++s.arrived_input;
  // Moves coalesce: only the latest position of an unbroken run of moves is kept.
  if (ev.message == WM_MOUSEMOVE && !s.input.empty() && s.input.back().message == WM_MOUSEMOVE) {
    s.input.back() = ev;
    return;
  }
  s.input.push_back(ev);
}

const bool g_sink_installed = (SetInputSink(QueueInput), true);

bool MatchesWindow(HWND msg_hwnd, HWND filter) {
  if (filter == 0) return true;
  if (filter == HWND_THREAD) return msg_hwnd == 0;
  return msg_hwnd == filter;
}

}  // namespace

void detail::DeliverIncomingSends() {
  Queue& s = q();
  while (!s.sent.empty()) {
    IncomingSend in = std::move(s.sent.front());
    s.sent.pop_front();
    LRESULT r = CallProc(in.hwnd, in.message, in.wparam, in.lparam);
    if (in.reply) in.reply(r);
  }
}

namespace {

// Turns an input event into the message its target window gets; false when no window can take it.
bool ConvertInput(const InputEvent& ev, MSG* out, bool* dblclk) {
  Window* w;
  *dblclk = false;
  *out = MSG{0, ev.message, ev.wparam, ev.lparam, ev.time, ev.pt};
  if (IsKeyMessage(ev.message)) {
    HWND target = GetFocus();
    if (!target) {
      // With no focus window the active window gets keys as system keys.
      target = GetActiveWindow();
      if (ev.message == WM_KEYDOWN) out->message = WM_SYSKEYDOWN;
      if (ev.message == WM_KEYUP) out->message = WM_SYSKEYUP;
    }
    out->hwnd = target;
    return target != 0;
  }
  if (!IsMouseMessage(ev.message)) return false;
  HWND capture = GetCapture();
  if (capture) {
    POINT c = ev.pt;
    ScreenToClient(capture, &c);
    out->hwnd = capture;
    out->lParam = MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y));
    return true;
  }
  HWND target = ev.root ? WindowAtPointIn(ev.root, ev.pt) : WindowAtScreenPoint(ev.pt);
  while ((w = FindWindowRec(target)) && (w->style & WS_CHILD) && (w->style & WS_DISABLED)) target = w->parent;
  w = FindWindowRec(target);
  if (!w || (w->style & WS_DISABLED)) return false;
  LRESULT hit = HitTest(target, ev.pt);
  // A transparent child (a static text) lets the point through to its parent.
  while (hit == HTTRANSPARENT && (w = FindWindowRec(target)) && (w->style & WS_CHILD)) {
    target = w->parent;
    hit = HitTest(target, ev.pt);
  }
  if (!FindWindowRec(target) || hit == HTERROR || hit == HTTRANSPARENT || hit == HTNOWHERE) return false;
  out->hwnd = target;
  UINT m = ev.message;
  if (IsButtonDown(m)) {
    Queue& s = q();
    w = FindWindowRec(target);
    bool dbl_class = w && w->cls && (w->cls->style & CS_DBLCLKS);
    int dx = ev.pt.x - s.click_pt.x, dy = ev.pt.y - s.click_pt.y;
    if ((dbl_class || hit != HTCLIENT) && s.click_message == m && s.click_hwnd == target &&
        ev.time - s.click_time <= GetDoubleClickTime() && std::abs(dx) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
        std::abs(dy) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2) {
      m += 2;  // WM_xBUTTONDOWN + 2 is WM_xBUTTONDBLCLK
      *dblclk = true;
    }
  }
  if (hit == HTCLIENT) {
    POINT c = ev.pt;
    ScreenToClient(target, &c);
    out->message = m;
    out->lParam = MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y));
  } else {
    out->message = m - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
    out->wParam = static_cast<WPARAM>(hit);
    out->lParam = MAKELPARAM(static_cast<WORD>(ev.pt.x), static_cast<WORD>(ev.pt.y));
  }
  return true;
}

void NoteRetrieved(const MSG& m) {
  q().last_time = static_cast<LONG>(m.time);
  q().last_pos = static_cast<DWORD>(MAKELONG(static_cast<WORD>(m.pt.x), static_cast<WORD>(m.pt.y)));
}

long MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Sleeps at most timeout_ms (0xFFFFFFFF: without limit) on the wait sources' descriptors and serves the
// sources that have something; gives true once one may have queued a message, false when none did in time
// or no source has anything to watch.
bool WaitOnSources(DWORD timeout_ms) {
  Queue& s = q();
  if (s.sources.empty()) return false;
  const long start = MonotonicMs();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    std::vector<int> descriptors;
    for (size_t k = 0; k < s.sources.size(); ++k) {
      const auto watch = [&](void (*list)(std::vector<int>*), short events) {
        if (!list) return;
        descriptors.clear();
        list(&descriptors);
        for (int fd : descriptors) fds.push_back(pollfd{fd, events, 0});
        owner.resize(fds.size(), k);
      };
      watch(s.sources[k].second.descriptors, POLLIN);
      watch(s.sources[k].second.write_descriptors, POLLOUT);
    }
    if (fds.empty()) return false;
    int wait = -1;
    if (timeout_ms != 0xFFFFFFFFu) {
      const long left = static_cast<long>(timeout_ms) - (MonotonicMs() - start);
      wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    const int r = poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // Each ready source is served once, even when several of its descriptors are ready.
    std::vector<bool> ready(s.sources.size(), false);
    for (size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents) ready[owner[k]] = true;
    bool queued = false;
    const auto sources = s.sources;  // a source may add or remove sources while it is served
    for (size_t k = 0; k < sources.size(); ++k)
      if (ready[k] && sources[k].second.serve) queued |= sources[k].second.serve();
    if (queued) return true;
    if (timeout_ms == 0) return false;
    if (timeout_ms != 0xFFFFFFFFu && MonotonicMs() - start >= static_cast<long>(timeout_ms)) return false;
  }
}

// Looks once through the queue in Windows' order.
bool Look(MSG* out, HWND filter, UINT min, UINT max, UINT flags) {
  Queue& s = q();
  s.seen_input = s.arrived_input;
  s.seen_posted = s.arrived_posted;
  s.seen_sent = s.arrived_sent;
  bool remove = (flags & PM_REMOVE) != 0;
  // The configured screen comes up the first time a program looks for its messages; what was drawn since
  // the last look is shown (a few times a second at most, so a busy loop does not spend its time there).
  StartConfiguredBackend();
  PresentScreen(false);
  // What a transport has received by now becomes messages before the queue is looked through.
  WaitOnSources(0);
  DeliverIncomingSends();

  for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
    if (MatchesWindow(it->hwnd, filter) && MatchesRange(it->message, min, max)) {
      *out = *it;
      if (remove) s.posted.erase(it);
      NoteRetrieved(*out);
      return true;
    }
  }

  if (s.quit) {
    POINT pt;
    GetCursorPos(&pt);
    *out = MSG{0, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, GetTickCount(), pt};
    if (remove) s.quit = false;
    NoteRetrieved(*out);
    return true;
  }

  for (size_t i = 0; i < s.input.size();) {
    InputEvent ev = s.input[i];
    MSG m;
    bool dbl;
    if (!ConvertInput(ev, &m, &dbl)) {
      s.input.erase(s.input.begin() + static_cast<std::ptrdiff_t>(i));  // nobody can take it
      continue;
    }
    if (!MatchesWindow(m.hwnd, filter) || !MatchesRange(m.message, min, max)) {
      ++i;
      continue;
    }
    if (remove) {
      s.input.erase(s.input.begin() + static_cast<std::ptrdiff_t>(i));
      ApplyInputToKeyState(m.message, ev.wparam, m.lParam);
      if (IsMouseMessage(m.message) || (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMBUTTONDBLCLK)) {
        ApplyInputToKeyState(ev.message, ev.wparam, 0);
        UINT base = ev.message;
        if (IsButtonDown(base)) {
          if (dbl) {
            s.click_message = 0;
          } else {
            s.click_message = base;
            s.click_hwnd = m.hwnd;
            s.click_time = ev.time;
            s.click_pt = ev.pt;
          }
          LRESULT hit = IsMouseMessage(m.message) ? HTCLIENT : static_cast<LRESULT>(m.wParam);
          if (!GetCapture() && MouseActivate(m.hwnd, hit, m.message)) continue;  // the click was eaten
          if (!FindWindowRec(m.hwnd)) continue;
        }
        if (!GetCapture()) {
          LRESULT hit = IsMouseMessage(m.message) ? HTCLIENT : static_cast<LRESULT>(m.wParam);
          SendMessageA(m.hwnd, WM_SETCURSOR, m.hwnd, MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(m.message)));
        }
      }
    }
    *out = m;
    NoteRetrieved(*out);
    return true;
  }

  if (filter != HWND_THREAD && MatchesRange(WM_PAINT, min, max)) {
    if (HWND h = FindWindowToPaint(filter)) {
      POINT pt;
      GetCursorPos(&pt);
      *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), pt};
      NoteRetrieved(*out);
      return true;
    }
  }

  if (FindDueTimer(filter, min, max, remove, out)) {
    NoteRetrieved(*out);
    return true;
  }
  return false;
}

bool ValidFilter(HWND filter) { return filter == 0 || filter == HWND_THREAD || FindWindowRec(filter) != nullptr; }

// Waits until something may have arrived: the test's idle handler, then a backend or transport, then
// the earliest timer (sleeping on the layer's clock, which a virtual clock just advances).
void WaitForSomething(HWND filter, UINT min, UINT max) {
  Queue& s = q();
  if (s.idle && s.idle()) return;
  PresentScreen(true);  // the person sees everything drawn before the program sleeps
  DWORD next = 0;
  bool timers = AnyTimerPending(filter, min, max, &next);
  if (WaitOnSources(timers ? next : 0xFFFFFFFFu)) return;
  if (timers) {
    Sleep(next);
    return;
  }
  std::fprintf(stderr, "plat: the program waits for a message, but none can come (no input, no timer)\n");
  std::abort();
}

void PostTo(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  POINT pt;
  GetCursorPos(&pt);
  q().posted.push_back(MSG{hwnd, message, wparam, lparam, GetTickCount(), pt});
  ++q().arrived_posted;
}

}  // namespace

namespace detail {

void ForgetQueuedMessages(HWND h) {
  auto& p = q().posted;
  for (auto it = p.begin(); it != p.end();) it = it->hwnd == h ? p.erase(it) : it + 1;
  auto& sent = q().sent;
  for (auto it = sent.begin(); it != sent.end();) {
    if (it->hwnd == h) {
      if (it->reply) it->reply(0);
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
}

void ResetQueue() {
  Queue& s = q();
  s.posted.clear();
  s.input.clear();
  s.sent.clear();
  s.quit = false;
  s.quit_code = 0;
  s.idle = nullptr;
  s.beeps.clear();
  s.tones.clear();
  s.task_bar_hidden = false;
  s.click_message = 0;
  s.status_seen = 0;
  SetInputSink(QueueInput);
}

void QueueIncomingSend(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, std::function<void(LRESULT)> reply) {
  q().sent.push_back(IncomingSend{hwnd, message, wparam, lparam, std::move(reply)});
  ++q().arrived_sent;
}

int AddWaitSource(const WaitSource& source) {
  Queue& s = q();
  const int id = s.next_source++;
  s.sources.emplace_back(id, source);
  return id;
}

void RemoveWaitSource(int id) {
  auto& v = q().sources;
  for (auto it = v.begin(); it != v.end();) it = it->first == id ? v.erase(it) : it + 1;
}

}  // namespace detail

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if (!ValidFilter(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  return Look(msg, hwnd, min, max, remove) ? TRUE_ : FALSE_;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    if (!ValidFilter(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (Look(msg, hwnd, min, max, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE_ : TRUE_;
    WaitForSomething(hwnd, min, max);
  }
}

BOOL WaitMessage() {
  MSG m;
  while (!Look(&m, 0, 0, 0, PM_NOREMOVE)) WaitForSomething(0, 0, 0);
  return TRUE_;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == 0) {
    PostTo(0, message, wparam, lparam);
    return TRUE_;
  }
  if (hwnd == HWND_BROADCAST) {
    for (HWND t : TopLevelWindows()) PostTo(t, message, wparam, lparam);
    return TRUE_;
  }
  if (FindWindowRec(hwnd)) {
    PostTo(hwnd, message, wparam, lparam);
    return TRUE_;
  }
  if (RemotePost(hwnd, message, wparam, lparam)) return TRUE_;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE_;
}

BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  if (thread_id != ThreadId()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE_;
  }
  PostTo(0, message, wparam, lparam);
  return TRUE_;
}

void PostQuitMessage(int exit_code) {
  q().quit = true;
  q().quit_code = exit_code;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND t : std::vector<HWND>(TopLevelWindows())) CallProc(t, message, wparam, lparam);
    return 0;
  }
  if (FindWindowRec(hwnd)) return CallProc(hwnd, message, wparam, lparam);
  LRESULT r = 0;
  if (RemoteSend(hwnd, message, wparam, lparam, &r)) return r;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT /*flags*/, UINT timeout,
                            uintptr_t* result) {
  if (!IsWindow(hwnd) && hwnd != HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT r = 0;
  if (hwnd != HWND_BROADCAST && !FindWindowRec(hwnd)) {
    if (!RemoteSendTimeout(hwnd, message, wparam, lparam, timeout, &r)) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  } else {
    r = SendMessageA(hwnd, message, wparam, lparam);
  }
  if (result) *result = static_cast<uintptr_t>(r);
  return 1;
}

BOOL InSendMessage() { return FALSE_; }

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE_;
  UINT m = msg->message;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE_;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return FALSE_;
  BYTE state[256];
  GetKeyboardState(state);
  WORD chars[2] = {0, 0};
  UINT scan = (static_cast<DWORD>(msg->lParam) >> 16) & 0xFF;
  int n = TranslateKeyForMessage(static_cast<UINT>(msg->wParam), scan, state, chars);
  bool sys = m == WM_SYSKEYDOWN;
  auto post = [&](UINT message, WORD ch) {
    q().posted.push_back(MSG{msg->hwnd, message, ch, msg->lParam, msg->time, msg->pt});
  };
  if (n < 0) {
    post(sys ? WM_SYSDEADCHAR : WM_DEADCHAR, chars[0]);
  } else {
    for (int i = 0; i < n; ++i) post(sys ? WM_SYSCHAR : WM_CHAR, chars[i]);
  }
  return TRUE_;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A WM_TIMER carries its timer procedure in lParam; only a procedure the timer really has is called,
  // so a posted WM_TIMER cannot make the program jump to an address of the sender's choosing.
  if (msg->message == WM_TIMER && msg->lParam != 0 && IsTimerProc(msg->hwnd, msg->wParam, msg->lParam)) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  if (!FindWindowRec(msg->hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessageA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddAtom(name);
}

LONG GetMessageTime() { return q().last_time; }
DWORD GetMessagePos() { return q().last_pos; }

DWORD GetQueueStatus(UINT flags) {
  Queue& s = q();
  DWORD now = 0;
  if (!s.posted.empty() || s.quit) now |= QS_POSTMESSAGE;
  if (!s.sent.empty()) now |= QS_SENDMESSAGE;
  for (const InputEvent& ev : s.input) {
    if (IsKeyMessage(ev.message)) now |= QS_KEY;
    else if (ev.message == WM_MOUSEMOVE) now |= QS_MOUSEMOVE;
    else now |= QS_MOUSEBUTTON;
  }
  if (FindWindowToPaint(0)) now |= QS_PAINT;
  DWORD ms;
  if (AnyTimerPending(0, 0, 0, &ms) && ms == 0) now |= QS_TIMER;
  DWORD fresh = now & ~s.status_seen;
  s.status_seen = now;
  return (static_cast<DWORD>(now & flags) << 16) | (fresh & flags);
}

BOOL GetInputState() {
  for (const InputEvent& ev : q().input)
    if (IsKeyMessage(ev.message) || (IsMouseMessage(ev.message) && ev.message != WM_MOUSEMOVE)) return TRUE_;
  return FALSE_;
}

BOOL MessageBeep(UINT type) {
  q().beeps.push_back(type);
  if (const ScreenBackend* b = ActiveBackend(); b && b->beep) b->beep(type);
  return TRUE_;
}

BOOL Beep(DWORD frequency, DWORD duration) {
  if (frequency < 37 || frequency > 32767) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER
    return FALSE_;
  }
  q().tones.emplace_back(frequency, duration);
  if (const ScreenBackend* b = ActiveBackend(); b && b->tone) b->tone(frequency, duration);
  return TRUE_;
}

void ShowTaskBar(BOOL shown) { q().task_bar_hidden = !shown; }
BOOL IsTaskBarShown() { return q().task_bar_hidden ? FALSE_ : TRUE_; }

namespace {

bool NewEntries(DWORD mask) {
  const Queue& s = q();
  if ((mask & QS_INPUT) && s.arrived_input > s.seen_input) return true;
  if ((mask & QS_POSTMESSAGE) && s.arrived_posted > s.seen_posted) return true;
  if ((mask & QS_SENDMESSAGE) && s.arrived_sent > s.seen_sent) return true;
  DWORD ms;
  return (mask & QS_TIMER) && AnyTimerPending(0, 0, 0, &ms) && ms == 0;
}

}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD ms, DWORD wake_mask) {
  if (count != 0) {
    SetLastError(87);
    return WAIT_FAILED;
  }
  Queue& s = q();
  const DWORD start = GetTickCount();
  for (;;) {
    WaitOnSources(0);
    if (NewEntries(wake_mask)) return WAIT_OBJECT_0;
    const DWORD spent = GetTickCount() - start;
    if (ms != INFINITE && spent >= ms) return WAIT_TIMEOUT;
    // A test's idle handler brings what it has; with nothing more, the time runs out on the layer's clock.
    if (s.idle && s.idle()) continue;
    PresentScreen(true);
    DWORD left = ms == INFINITE ? INFINITE : ms - spent;
    DWORD next = 0;
    if ((wake_mask & QS_TIMER) && AnyTimerPending(0, 0, 0, &next) && next < left) left = next;
    if (left == INFINITE && s.sources.empty()) {
      std::fprintf(stderr, "plat: the program waits for input, but none can come\n");
      std::abort();
    }
    if (!s.sources.empty()) {
      if (WaitOnSources(left)) continue;
      // On the real clock the sources' wait took the time; a virtual clock has to be moved on.
      if (!test::VirtualClockActive() || left == INFINITE) continue;
    }
    Sleep(left);
  }
}

namespace test {

const std::vector<std::pair<DWORD, DWORD>>& Tones() { return q().tones; }

void SetIdleHandler(std::function<bool()> handler) { q().idle = std::move(handler); }

int PumpMessages() {
  int n = 0;
  MSG m;
  // A window that never validates its update region would be painted forever; stop well before.
  while (n < 100000 && PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE) && m.message != WM_QUIT) {
    PeekMessageA(&m, 0, 0, 0, PM_REMOVE);
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ++n;
  }
  return n;
}

const std::vector<UINT>& Beeps() { return q().beeps; }
void ClearBeeps() { q().beeps.clear(); }

}  // namespace test

}  // namespace plat
