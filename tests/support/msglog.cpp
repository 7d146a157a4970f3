/*
 * Logs the messages that test windows receive as lines of text in one process-wide log.
 * LoggingWndProc fetches that log for each message, gives a pending name to a window being
 * created, adds an entry unless the message is ignored, then lets the hook answer before
 * DefWindowProcA does. The ignore set is empty until Reset fills it, so call Reset before the
 * first window is made. Take hands over the entries and leaves names, hook and ignore set as they
 * are.
 */
#include "tests/support/msglog.h"

#include <cstdio>

namespace q7test {

using namespace plat;

MsgLog& MsgLog::Get() {
  static MsgLog log;
  return log;
}

void MsgLog::Reset() {
  entries_.clear();
  names_.clear();
  next_name_.clear();
  hook = nullptr;
  // MessageName still knows WM_SETFONT and WM_GETDLGCODE, so a test that erases them from this set
  // sees them by name.
  ignored = {WM_NCHITTEST, WM_SETCURSOR, WM_GETTEXT, WM_GETTEXTLENGTH, WM_GETMINMAXINFO, WM_NCPAINT,
             WM_GETICON, WM_GETDLGCODE, WM_SETFONT, WM_CTLCOLORBTN, WM_CTLCOLORSTATIC, WM_CTLCOLORDLG};
}

void MsgLog::Name(HWND h, std::string name) { names_.emplace_back(h, std::move(name)); }

bool MsgLog::Named(HWND h) const {
  for (const auto& n : names_)
    if (n.first == h) return true;
  return false;
}

// A pending name is cleared once given, so it goes to one window. A window that already has a name
// leaves it pending for a later one.
void MsgLog::NameIfNext(HWND h) {
  if (next_name_.empty() || Named(h)) return;
  Name(h, next_name_);
  next_name_.clear();
}

// Name appends without removing older pairs, so the search runs from the newest back and a handle
// named twice shows its latest name. Without a name, handle 0x1a shows as "#1a".
std::string MsgLog::NameOf(HWND h) const {
  for (auto it = names_.rbegin(); it != names_.rend(); ++it)
    if (it->first == h) return it->second;
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%x", h);
  return buf;
}

std::vector<std::string> MsgLog::Take() {
  std::vector<std::string> out;
  out.swap(entries_);
  return out;
}

LRESULT LoggingWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  MsgLog& log = MsgLog::Get();
  // Must run before the entry is built, or WM_NCCREATE itself would be logged under the handle's
  // number.
  if (m == WM_NCCREATE) log.NameIfNext(h);
  if (!log.ignored.count(m)) log.Add(log.NameOf(h) + " " + MessageName(m));
  // The entry is already in the log, so messages that the hook causes come after it. An answer of
  // 0 still counts as an answer, because the test is on the optional and not on its value.
  if (log.hook) {
    if (auto r = log.hook(h, m, wp, lp)) return *r;
  }
  return DefWindowProcA(h, m, wp, lp);
}

ATOM RegisterLoggingClass(const char* name, UINT style, int wnd_extra) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = LoggingWndProc;
  wc.cbWndExtra = wnd_extra;
  wc.lpszClassName = name;
  return RegisterClassA(&wc);
}

std::string MessageName(UINT m) {
  struct Name {
    UINT m;
    const char* name;
  };
  static const Name kNames[] = {
      {WM_CREATE, "WM_CREATE"}, {WM_DESTROY, "WM_DESTROY"}, {WM_MOVE, "WM_MOVE"}, {WM_SIZE, "WM_SIZE"},
      {WM_ACTIVATE, "WM_ACTIVATE"}, {WM_SETFOCUS, "WM_SETFOCUS"}, {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ENABLE, "WM_ENABLE"}, {WM_SETTEXT, "WM_SETTEXT"}, {WM_PAINT, "WM_PAINT"}, {WM_CLOSE, "WM_CLOSE"},
      {WM_QUIT, "WM_QUIT"}, {WM_ERASEBKGND, "WM_ERASEBKGND"}, {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_CANCELMODE, "WM_CANCELMODE"}, {WM_MOUSEACTIVATE, "WM_MOUSEACTIVATE"},
      {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"}, {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
      {WM_NCCREATE, "WM_NCCREATE"}, {WM_NCDESTROY, "WM_NCDESTROY"}, {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
      {WM_NCACTIVATE, "WM_NCACTIVATE"}, {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"}, {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
      {WM_NCLBUTTONUP, "WM_NCLBUTTONUP"}, {WM_KEYDOWN, "WM_KEYDOWN"}, {WM_KEYUP, "WM_KEYUP"}, {WM_CHAR, "WM_CHAR"},
      {WM_DEADCHAR, "WM_DEADCHAR"}, {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"}, {WM_SYSKEYUP, "WM_SYSKEYUP"},
      {WM_SYSCHAR, "WM_SYSCHAR"}, {WM_SYSDEADCHAR, "WM_SYSDEADCHAR"}, {WM_INITDIALOG, "WM_INITDIALOG"},
      {WM_COMMAND, "WM_COMMAND"}, {WM_SYSCOMMAND, "WM_SYSCOMMAND"}, {WM_TIMER, "WM_TIMER"},
      {WM_MOUSEMOVE, "WM_MOUSEMOVE"}, {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"}, {WM_LBUTTONUP, "WM_LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"}, {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"}, {WM_RBUTTONUP, "WM_RBUTTONUP"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"}, {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"},
      {WM_STYLECHANGING, "WM_STYLECHANGING"}, {WM_STYLECHANGED, "WM_STYLECHANGED"}, {WM_USER, "WM_USER"},
      {WM_NEXTDLGCTL, "WM_NEXTDLGCTL"}, {WM_SETFONT, "WM_SETFONT"}, {WM_GETDLGCODE, "WM_GETDLGCODE"},
  };
  for (const Name& n : kNames)
    if (n.m == m) return n.name;
  char buf[24];
  // WM_USER itself is found in the table, so the range starts above it: WM_USER + 5 gives
  // "WM_USER+5".
  if (m > WM_USER && m < WM_USER + 0x100) {
    std::snprintf(buf, sizeof buf, "WM_USER+%u", m - WM_USER);
  } else {
    std::snprintf(buf, sizeof buf, "0x%04X", m);
  }
  return buf;
}

}  // namespace q7test
