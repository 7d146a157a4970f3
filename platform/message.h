// Window messages: their numbers, the MSG record and the thread's message queue.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "platform/core.h"

namespace plat {

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCMBUTTONUP = 0x00A8;
constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_DEADCHAR = 0x0103;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_SYSDEADCHAR = 0x0107;
constexpr UINT WM_KEYLAST = 0x0108;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSELAST = 0x0209;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUERYOPEN = 0x0013;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_CHILDACTIVATE = 0x0022;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_ENTERIDLE = 0x0121;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Mouse-message key flags (wParam).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LONG MAKELONG(WORD lo, WORD hi) {
  return static_cast<LONG>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(lo, hi))); }
// Signed coordinates packed in an lParam.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(lp & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>((lp >> 16) & 0xFFFF); }

// The queue. Messages are taken in this order, as on Windows: messages sent from elsewhere (dispatched
// inside the call), posted messages, WM_QUIT once PostQuitMessage was called and no posted message is
// left, input (keys and mouse, turned into messages for the focus, capture or pointed-at window when
// examined), WM_PAINT for a window with a non-empty update region (parents before children, top windows
// first), WM_TIMER of a due timer. WM_PAINT and WM_TIMER are made when looked for, so they never pile up.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
constexpr HWND HWND_BROADCAST = 0xFFFF;
// A window filter of HWND_THREAD ((HWND)-1) takes only messages posted to the thread (hwnd 0).
constexpr HWND HWND_THREAD = 0xFFFFFFFFu;

// Gives 1 for a message, 0 for WM_QUIT, -1 for a bad window filter. WM_QUIT passes every filter.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT min, UINT max);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);
BOOL WaitMessage();
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// WM_COPYDATA's lParam: the bytes are the sender's during the send; the receiver copies what it keeps.
struct COPYDATASTRUCT {
  uintptr_t dwData;
  DWORD cbData;
  void* lpData;
};
LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout,
                            uintptr_t* result);
BOOL InSendMessage();
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Numbers from 0xC000, the same for the same name compared without case; 0 for an empty name.
UINT RegisterWindowMessageA(const char* name);
LONG GetMessageTime();
DWORD GetMessagePos();  // x in the low word, y in the high word, screen coordinates

constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY;
constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT;
constexpr UINT QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;
// High word: kinds present now; low word: kinds added since the previous call.
DWORD GetQueueStatus(UINT flags);
BOOL GetInputState();

// Beeps are recorded (test::Beeps) and played on a screen backend; types 0, 0x10-0x40, 0xFFFFFFFF (box icons).
BOOL MessageBeep(UINT type);
// A tone of frequency Hz (37 to 32767, else FALSE) for duration ms: recorded (test::Tones), silent headless,
// played on a screen backend that has sound. The tone is queued: the call returns at once.
BOOL Beep(DWORD frequency, DWORD duration);

// The system task bar. The layer's desktop has none, so showing and hiding it changes nothing on the
// screen; the state asked for last is remembered (shown until hidden).
void ShowTaskBar(BOOL shown);
BOOL IsTaskBarShown();

// Waits for queue entries of the wake mask's kinds (QS_KEY, QS_MOUSE..., QS_POSTMESSAGE, QS_SENDMESSAGE,
// QS_TIMER) that arrived since the program last looked into its queue (GetMessageA, PeekMessageA), at most
// ms milliseconds (INFINITE: no limit). Only count 0 is supported (no handles): WAIT_OBJECT_0 when such an
// entry is there, WAIT_TIMEOUT when the time ran out, WAIT_FAILED for handles. Nothing is removed, so a
// loop that looks with PM_NOREMOVE and then waits sleeps until something new comes.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms, DWORD wake_mask);

namespace detail {
// A message sent by another process: it is handled at the next look into the queue (before posted
// messages) or while this thread waits in SendMessageA, and the result goes back through reply.
void QueueIncomingSend(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                       std::function<void(LRESULT)> reply);
// Something outside the queue that the queue's waits watch (a transport, the session, later a screen
// backend): its descriptors, and what to do when one is ready. When the queue looks for a message it takes
// what every source has ready; when it waits it sleeps on all their descriptors at once (and the earliest
// timer), so that each source is served while the program waits for any of them.
struct WaitSource {
  // Appends the descriptors to watch for reading; none: nothing can come from the source now.
  void (*descriptors)(std::vector<int>* out) = nullptr;
  // Appends the descriptors that wait to be written to (a connection being made), if any.
  void (*write_descriptors)(std::vector<int>* out) = nullptr;
  // Takes what has arrived, without waiting; true when it may have queued a message.
  bool (*serve)() = nullptr;
};
// Gives an id for RemoveWaitSource.
int AddWaitSource(const WaitSource& source);
void RemoveWaitSource(int id);
// Handles the messages sent from elsewhere now (for a sender that waits for its own answer meanwhile).
void DeliverIncomingSends();
}  // namespace detail

namespace test {
// Called when GetMessageA or WaitMessage find the queue empty and no timer pending; the handler injects
// input or posts messages and gives true, or gives false when it has nothing more (the wait then fails
// loudly instead of hanging the test).
void SetIdleHandler(std::function<bool()> handler);
// Dispatches what is queued now (without waiting, timers included when due); gives the number dispatched.
int PumpMessages();
const std::vector<UINT>& Beeps();
void ClearBeeps();
// Every Beep since the last reset, as {frequency, duration}.
const std::vector<std::pair<DWORD, DWORD>>& Tones();
}  // namespace test

}  // namespace plat
