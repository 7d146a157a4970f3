/*
 * Creates the program's main window, runs the message loop and answers the window's messages. A
 * message taken by RunMessageLoop or PumpOneMessage goes through DispatchAppMessage, where
 * FilterKeyMessage may swallow a key, and on to its window. In MainWndProc the target,
 * external-API and presentation handlers are asked in turn, and what they leave falls to the
 * switch and its helpers. The window in use is the handle behind PresentationWindow(), set at
 * creation and cleared at WM_DESTROY. Static variables carry key, minimise and caption state from
 * one message to the next, and RequestClose only sets a flag that the loop acts on later.
 */
#include "shell/mainwnd_w.h"

#include <cfenv>
#include <cstring>

#include "base/clib.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inetitc.h"
#include "base/key_w.h"
#include "base/record.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/module.h"
#include "shell/dialogs_w.h"
#include "shell/main2_w.h"
#include "shell/menus.h"
#include "shell/options.h"
#include "shell/placement_w.h"
#include "shell/print_w.h"
#include "shell/progress_w.h"
#include "shell/services.h"
#include "shell/extapi_w.h"
#include "shell/target_w.h"
#include "shell/windoid_w.h"
#include "shell/winlist_w.h"
#include "text/services.h"

namespace {

// A class background may be a system colour number plus one in place of a brush handle; the one
// keeps colour 0 apart from a null brush. There is no object to delete.
constexpr plat::HBRUSH kAppWorkspaceBrush = 12 + 1;  // COLOR_APPWORKSPACE + 1
constexpr int32_t kTitleChars = 127;

uint32_t g_close_requested = 0;
uint32_t g_keys = 0;  // bit 0 a dead-key composition runs, bit 1 a key went down during it
// The character of the last dead-key message, with which FilterKeyMessage recognises that
// character when it comes back as an ordinary WM_CHAR.
uint32_t g_last_dead = 0;
// Set while OnActivate sends WM_ACTIVATE to its own window, so that the nested call takes the
// plain path instead of sending again.
uint32_t g_activate_guard = 0;
// Set when SC_MINIMIZE comes through OnCommand. A later restore then gets the default handling
// only, while a window minimised in another way is also fitted again.
uint32_t g_user_minimised = 0;
// The last caption state passed to a windoid. It starts as inactive, so a first deactivation is
// not passed on.
plat::WPARAM g_last_caption = 0;

// Multi-monitor entry points.
bool g_mm_done = false;
// The result of the one probe in InitMultiMonitor; g_mm_metrics may be called only while this is
// true.
bool g_mm_usable = false;
using GetSystemMetricsFn = int (*)(int);
GetSystemMetricsFn g_mm_metrics = nullptr;

bool PieceRunning() { return Shell().RunningPieceWorld != 0 && Modules().IsPieceOpen() != 0; }

// The ranges include both ends: 0x209 still counts as input and 0x20A does not. DispatchAppMessage
// uses the answer to restart the time-out.
bool IsInputMessage(plat::UINT m) {
  return m == plat::WM_MOUSEACTIVATE || (m >= 0xA0 && m <= 0xA9) || (m >= 0x100 && m <= 0x107) || m == 0x10F ||
         (m >= 0x200 && m <= 0x209);
}

// The engine's own answer counts only while the kernel runs and the presentation window exists. A
// message handler can change any of the three, so DispatchAppMessage asks again after the
// dispatch.
bool TimeOutArmed() {
  return Engine().TimeOutArmed() && Engine().KernelStoppedFlag == 0 && Display().PresentationWindowHandle != 0;
}

// All floating-point exceptions masked, as the runtime's arithmetic expects.
void MaskFloatingPointExceptions() {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
  // A glibc extension for the calling thread; on other platforms the function does nothing.
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

bool RegisterMainClass() {
  plat::WNDCLASSA existing;
  // Registering a class name twice in one module fails, so a class left from an earlier call
  // counts as success.
  if (plat::GetClassInfoA(ProgramInstance(), kMainWindowClass, &existing)) return true;
  plat::WNDCLASSA wc{};
  wc.style = plat::CS_DBLCLKS;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = ProgramInstance();
  wc.hbrBackground = kAppWorkspaceBrush;
  wc.lpszClassName = kMainWindowClass;
  return plat::RegisterClassA(&wc) != 0;
}

void LoadTitle(char* title, int32_t size) {
  // A missing string gives an empty title, and the window is still created.
  if (LoadResString(title, size, kMainWindowTitleString, 0) == 0) title[0] = '\0';
}

// The window starts with an empty rectangle. WM_CREATE reaches MainWndProc before CreateWindowExA
// returns, and its case there records the handle and sets the first placement.
plat::HWND MakeMainWindow(plat::DWORD exStyle, plat::DWORD style) {
  char title[kTitleChars + 1] = {};
  LoadTitle(title, sizeof title);
  plat::HWND w = plat::CreateWindowExA(exStyle, kMainWindowClass, title, style, 0, 0, 0, 0, 0, 0, ProgramInstance(),
                                       nullptr);
  if (!w) return 0;
  SetPresentationWindowHandle(w);
  // From now on the other runtimes' file question is answered whenever the loop waits.
  FileLayerAnswerOtherRuntimes(AnswerFileQuestion);
  return w;
}

void DestroyExistingMainWindow() {
  const plat::HWND w = PresentationWindow();
  if (w && plat::IsWindow(w)) plat::DestroyWindow(w);
  // Cleared here too, because a handle whose window is already gone brings no WM_DESTROY to do it.
  SetPresentationWindowHandle(0);
}

plat::LRESULT Default(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  return plat::DefWindowProcA(w, m, wp, lp);
}

// The top-level window that holds the plug-in's window (0 without a channel).
plat::HWND PluginTopWindow() {
  // Climbs from the plug-in's window until a window has no parent, and gives that last one.
  plat::HWND w = ChannelPluginWindow();
  while (w) {
    const plat::HWND parent = plat::GetParent(w);
    if (!parent) break;
    w = parent;
  }
  return w;
}

plat::LRESULT OnActivate(plat::HWND w, plat::WPARAM wp, plat::LPARAM lp) {
  // The low word of wParam is the activation state and the high word tells whether the window is
  // minimised, so only the low word is tested.
  if (plat::LOWORD(wp) != 0) FileSpecPoolRefreshDrives();
  if (ChannelEmbedStyle() != 0) return Default(w, plat::WM_ACTIVATE, wp, lp);
  if (plat::LOWORD(wp) == plat::WA_INACTIVE) {
    Display().RestorePaletteBackground();
    return Default(w, plat::WM_ACTIVATE, wp, lp);
  }
  const plat::HWND top = PluginTopWindow();
  // The plug-in's top window is brought to the front and the former foreground window is then put
  // back. The two messages sent afterwards make this window look and act active: with the guard
  // set, the nested WM_ACTIVATE skips this block and reaches RealizePaletteForeground below.
  if (top && !g_activate_guard) {
    g_activate_guard = 1;
    const plat::HWND foreground = plat::GetForegroundWindow();
    plat::SetForegroundWindow(top);
    plat::SetWindowPos(top, 0, 0, 0, 0, 0,
                       plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOACTIVATE | plat::SWP_SHOWWINDOW);
    plat::SetForegroundWindow(foreground);
    plat::SendMessageA(w, plat::WM_NCACTIVATE, 1, 0);
    plat::SendMessageA(w, plat::WM_ACTIVATE, wp, lp);
    g_activate_guard = 0;
    return 0;
  }
  Display().RealizePaletteForeground();
  return Default(w, plat::WM_ACTIVATE, wp, lp);
}

plat::LRESULT OnNcButtonDown(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  // Swallowing the press on the caption keeps Windows from starting its move loop. A minimised
  // window can still be dragged.
  if (CaptionDragLocked() && wp == static_cast<plat::WPARAM>(plat::HTCAPTION) && !plat::IsIconic(w)) return 1;
  return Default(w, m, wp, lp);
}

plat::LRESULT OnCommand(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  const uint32_t id = plat::LOWORD(wp);
  // The SC_ commands have the top bit set, which separates them from the menu ids handled further
  // down, whichever of the two messages brought them.
  if (id & 0x8000) {
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0xF012 becomes 0xF010, which is SC_MOVE.
    const plat::WPARAM cmd = id & 0xFFF0;
    if ((Shell().RuntimeFlagsB & kOptionBCloseMoveOnly) && cmd != plat::SC_CLOSE && cmd != plat::SC_MOVE) return 1;
    if (cmd == plat::SC_MINIMIZE) {
      g_user_minimised = 1;
      return Default(w, plat::WM_SYSCOMMAND, wp, lp);
    }
    if (cmd == plat::SC_MAXIMIZE || cmd == plat::SC_RESTORE) {
      // The user cannot maximise the presentation window; a restore from the minimised state fits it again.
      if (plat::IsIconic(w) && !g_user_minimised) {
        Default(w, m, wp, lp);
        FitMainWindow(w, 0);
      } else if (g_user_minimised) {
        Default(w, m, wp, lp);
      }
      g_user_minimised = 0;
      return 1;
    }
    if (cmd == plat::SC_KEYMENU) {
      // The engine must not see Alt as held once the menu took it.
      KeyEvent up;
      DecodeKeyMessage(plat::WM_KEYUP, plat::VK_MENU, 0, &up);
      Engine().PostInputEvent(&up);
    }
    return Default(w, plat::WM_SYSCOMMAND, wp, lp);
  }
  // Ids with the top bit are gone by now, so the first test leaves 0x7FF1 to 0x7FFF to the default
  // procedure. The second sorts out notifications from controls, which carry a window handle in
  // lParam where a menu choice has 0.
  if (id > 0x7FF0 || (m == plat::WM_COMMAND && plat::LOWORD(lp) != 0)) return Default(w, m, wp, lp);
  if (Engine().HandleMenuCommand(id)) return 0;
  return Default(w, m, wp, lp);
}

plat::LRESULT OnNcActivate(plat::HWND w, plat::WPARAM wp, plat::LPARAM lp) {
  plat::LRESULT result = 0;
  // Takes wParam and lParam by address, so the lines below work with the values as this call left
  // them.
  if (WindoidKeepsMainActive(w, &wp, &lp, &result)) return result;
  const plat::HWND windoid = ActiveWindoid();
  // Passed on only when the state changes, so repeated activation messages do not make the windoid
  // redraw its caption each time. The test against w keeps the window from sending to itself.
  if (windoid && windoid != w && wp != g_last_caption) {
    g_last_caption = wp;
    plat::SendMessageA(windoid, kMsgWindoidCaption, wp, 0);
    plat::SendMessageA(windoid, plat::WM_NCACTIVATE, wp, lp);
  }
  return Default(w, plat::WM_NCACTIVATE, wp, lp);
}

}  // namespace

int32_t CreateMainWindow(int32_t show, int32_t maximisable) {
  DestroyExistingMainWindow();
  plat::DWORD style = plat::WS_CLIPCHILDREN | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX;
  if (maximisable) style |= plat::WS_MAXIMIZEBOX;
  plat::DWORD exStyle = 0;
  // The tool-window option overrides maximisable: both size boxes go, while the caption and the
  // system menu stay.
  if (Shell().RuntimeFlagsB & kOptionBToolWindow) {
    style &= ~(plat::WS_MAXIMIZEBOX | plat::WS_MINIMIZEBOX | plat::WS_THICKFRAME);
    exStyle = plat::WS_EX_TOPMOST | plat::WS_EX_TOOLWINDOW | plat::WS_EX_STATICEDGE;
  }
  const plat::HWND w = MakeMainWindow(exStyle, style);
  if (!w) return 0;
  plat::ShowWindow(w, show);
  plat::UpdateWindow(w);
  return 1;
}

int32_t RegisterAndCreateMainWindow(int32_t show) {
  if (!RegisterMainClass()) return 0;
  // Without a channel the window stands on its own and has no maximise box. With one, embed style
  // 0 puts it inside the plug-in's window, and any other style gives a captioned window that is
  // only announced to the channel.
  if (!ChannelIsConnected()) return CreateMainWindow(show, 0);
  DestroyExistingMainWindow();
  plat::HWND w = 0;
  if (ChannelEmbedStyle() == 0) {
    // In place: a pop-up that the plug-in's window takes as its child.
    w = MakeMainWindow(0, plat::WS_POPUP | plat::WS_CLIPCHILDREN);
    if (!w) return 0;
    ChannelSetRuntimeWindow(w);
    plat::SetParent(w, ChannelPluginWindow());
    SetFocusWindow(w);
  } else {
    w = MakeMainWindow(0, plat::WS_CLIPCHILDREN | plat::WS_CAPTION | plat::WS_SYSMENU | plat::WS_MINIMIZEBOX);
    if (!w) return 0;
    ChannelSetRuntimeWindow(w);
  }
  plat::ShowWindow(w, show);
  plat::UpdateWindow(w);
  return 1;
}

void ClearMainWindowHandle() { SetPresentationWindowHandle(0); }

void RequestClose() { g_close_requested = 1; }
int32_t IsCloseRequested() { return static_cast<int32_t>(g_close_requested); }
void ClearCloseRequest() { g_close_requested = 0; }

int32_t RunMessageLoop() {
  plat::MSG msg{};
  // A piece opened in place may have nothing to paint or place when the loop starts (its window already
  // stands where the plug-in's window is, painted): the engine gets its first turn before the first wait.
  RunIdleLoop(kIdleTaskMaskAll);
  for (;;) {
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; both end the loop.
    if (plat::GetMessageA(&msg, 0, 0, 0) <= 0) break;
    // Repeated for each message, since code run by the previous one may have changed the
    // floating-point control state.
    MaskFloatingPointExceptions();
    DispatchAppMessage(&msg);
    RunIdleLoop(kIdleTaskMaskAll);
    const plat::HWND w = PresentationWindow();
    const bool window = w != 0 && plat::IsWindow(w);
    if (!ChannelIsConnected()) {
      RequestClose();
      if (!window) plat::PostQuitMessage(0);
    }
    if (g_close_requested && window) {
      // The 0 is the counterpart of the 1 that the entry sends at start-up. It goes out before
      // closing, while the window it names still exists.
      NotifyTargetWindow(w, 0);
      Display().ClosePresentationWindow(w);
    }
  }
  return static_cast<int32_t>(msg.wParam);
}

void DispatchAppMessage(const plat::MSG* msg) {
  if (!msg) return;
  // Input counts as activity before its handler runs: a time-out already queued is withdrawn and
  // the clock starts afresh.
  if (TimeOutArmed() && IsInputMessage(msg->message)) {
    if (Engine().TimeOutTaskPending()) Engine().CancelTimeOut();
    Engine().StartTimeOutClock();
  }
  int32_t translate = 1;
  if (FilterKeyMessage(msg, &translate)) {
    // Skipped when the filter has already translated the key, as a second translation would queue
    // its character twice.
    if (translate) plat::TranslateMessage(msg);
    plat::DispatchMessageA(msg);
  }
  if (TimeOutArmed() && !Engine().TimeOutTaskPending()) Engine().StartTimeOutClock();
}

// The result says whether the message is to be dispatched, and translate whether the caller still
// has to call TranslateMessage. A null translate is allowed. Messages outside the keyboard range
// pass unchanged.
int32_t FilterKeyMessage(const plat::MSG* msg, int32_t* translate) {
  int32_t unused = 1;
  if (!translate) translate = &unused;
  *translate = 1;
  const plat::UINT m = msg->message;
  const plat::WPARAM vk = msg->wParam;
  const bool shift_or_ctrl = vk == plat::VK_SHIFT || vk == plat::VK_CONTROL;
  // Bit 30 of lParam tells that the key was already down, so the repeats of a held Shift or Ctrl
  // are dropped.
  if (m == plat::WM_KEYDOWN && shift_or_ctrl && (msg->lParam & (1 << 30))) return 0;
  if (m < plat::WM_KEYDOWN || m > plat::WM_SYSDEADCHAR) return 1;

  if (m == plat::WM_KEYDOWN || m == plat::WM_SYSKEYDOWN) {
    // While a composition runs the key goes out with translate still 1, so that the caller's
    // TranslateMessage can combine it with the dead key. Shift and Ctrl only prepare the next key
    // and therefore clear bit 1 instead of setting it.
    if (g_keys & 1) {
      if (shift_or_ctrl) {
        g_keys &= ~2u;
      } else {
        g_keys |= 2u;
      }
      return 1;
    }
    // Done ahead of the dispatch because only the translation puts a dead-key message into the
    // queue, where the two peeks below can see it. They leave it there, and it comes through this
    // function again later.
    plat::TranslateMessage(msg);
    *translate = 0;
    plat::MSG peek;
    if (plat::PeekMessageA(&peek, msg->hwnd, plat::WM_DEADCHAR, plat::WM_DEADCHAR, plat::PM_NOREMOVE) ||
        plat::PeekMessageA(&peek, msg->hwnd, plat::WM_SYSDEADCHAR, plat::WM_SYSDEADCHAR, plat::PM_NOREMOVE)) {
      g_keys = 3;
      return 1;
    }
    if (PieceRunning() && Engine().KernelStoppedFlag == 0 && msg->hwnd == Display().PresentationWindowHandle) {
      KeyEvent key;
      DecodeKeyMessage(plat::WM_KEYDOWN, vk, msg->lParam, &key);
      // Ctrl+Q, Ctrl+F2 and the piece's hot keys reach the presentation window even past a modeless dialog.
      if (Engine().FilterInputEvent(&key) &&
          (Engine().IsHotKey(key.code) || ((vk == 'Q' || vk == plat::VK_F2) && (key.code & kKeyCtrl))))
        return 1;
    }
    if (const plat::HWND dialog = CurrentModelessDialog()) {
      if (m == plat::WM_KEYDOWN && vk == plat::VK_TAB && DialogLetsTabThrough(dialog)) return 1;
      // IsDialogMessageA takes a pointer it may write through, and the caller's message is const.
      plat::MSG copy = *msg;
      if (plat::IsDialogMessageA(dialog, &copy)) {
        // The dialog translates the key itself, so the character queued by the early translation
        // would be a second one and is removed. Handling the key may have destroyed the target
        // window; the search then covers all windows of the thread.
        const plat::HWND filter = plat::IsWindow(msg->hwnd) ? msg->hwnd : 0;
        plat::MSG drop;
        if (!plat::PeekMessageA(&drop, filter, plat::WM_CHAR, plat::WM_CHAR, plat::PM_REMOVE))
          plat::PeekMessageA(&drop, filter, plat::WM_SYSCHAR, plat::WM_SYSCHAR, plat::PM_REMOVE);
        return 0;
      }
    }
    return 1;
  }
  if (m == plat::WM_KEYUP || m == plat::WM_SYSKEYUP) {
    // During a composition the release of an ordinary key is swallowed, while releases of Shift
    // and Ctrl pass so that they do not seem held.
    if (g_keys & 1) return shift_or_ctrl ? 1 : 0;
    return 1;
  }
  if (m == plat::WM_CHAR || m == plat::WM_SYSCHAR) {
    // A dead ^ followed by e yields one character that differs from g_last_dead, and the state
    // returns to 0. Followed by x, which has no combined form, it yields ^ and then x: the first
    // clears bit 1 and leaves 1, the second ends the composition with 0.
    if (g_keys & 1) g_keys = (vk == g_last_dead) ? (g_keys & ~2u) : 0;
    // The presentation window posts the character to the engine itself when it is dispatched: posting it
    // here too typed every character twice.
    return 1;
  }
  // WM_DEADCHAR and WM_SYSDEADCHAR.
  g_keys = 3;
  g_last_dead = static_cast<uint32_t>(vk);
  return 1;
}

// Needs both bits, so pressing Shift or Ctrl within a composition turns the answer to 0 until the
// next key.
int32_t DeadKeyPending() { return (g_keys & 3) == 3 ? 1 : 0; }

// Gives 0 for an empty queue, 2 when an SC_CLOSE is next and 1 otherwise. The first look does not
// remove anything, so the close command is still in the queue for the program's loop.
int32_t PumpOneMessage() {
  plat::MSG msg;
  if (!plat::PeekMessageA(&msg, 0, 0, 0, plat::PM_NOREMOVE)) return 0;
  if (msg.message == plat::WM_SYSCOMMAND) {
    if (msg.wParam == plat::SC_MAXIMIZE) return 1;
    if (msg.wParam == plat::SC_CLOSE) return 2;
  }
  if (plat::GetMessageA(&msg, 0, 0, 0) <= 0) {
    // The quit request belongs to the program's loop.
    plat::PostQuitMessage(static_cast<int>(msg.wParam));
    return 1;
  }
  DispatchAppMessage(&msg);
  return 1;
}

int32_t InitMultiMonitor() {
  if (g_mm_done) return g_mm_usable ? 1 : 0;
  // Set before the probe, so that a failure is remembered as well and USER32 is not searched
  // again.
  g_mm_done = true;
  static const char* const kEntries[] = {"GetSystemMetrics", "MonitorFromWindow", "MonitorFromRect",
                                         "MonitorFromPoint", "EnumDisplayMonitors", "GetMonitorInfoA",
                                         "EnumDisplayDevicesA"};
  const plat::HMODULE user = plat::LoadLibraryA("USER32");
  bool all = user != 0;
  for (const char* name : kEntries) all = all && plat::GetProcAddress(user, name) != nullptr;
  if (all) {
    g_mm_metrics = reinterpret_cast<GetSystemMetricsFn>(plat::GetProcAddress(user, "GetSystemMetrics"));
    // A system that does not know the virtual-screen metrics gives 0 for them; 0 >= 1024 is false,
    // so the entry points are then not used.
    all = g_mm_metrics && g_mm_metrics(plat::SM_CXVIRTUALSCREEN) >= g_mm_metrics(plat::SM_CXSCREEN) &&
          g_mm_metrics(plat::SM_CYVIRTUALSCREEN) >= g_mm_metrics(plat::SM_CYSCREEN);
  }
  if (!all) {
    // On failure the library is released and the pointer dropped together. On success it stays
    // loaded, because g_mm_metrics points into it.
    g_mm_metrics = nullptr;
    if (user) plat::FreeLibrary(user);
  }
  g_mm_usable = all;
  return all ? 1 : 0;
}

int32_t GetSystemMetricsMM(int32_t index) {
  if (InitMultiMonitor()) return g_mm_metrics(index);
  // Without multi-monitor support the virtual screen is described as a single monitor at 0, 0 with
  // the size of the primary screen.
  switch (index) {
    case plat::SM_XVIRTUALSCREEN:
    case plat::SM_YVIRTUALSCREEN:
      return 0;
    case plat::SM_CXVIRTUALSCREEN:
      return plat::GetSystemMetrics(plat::SM_CXSCREEN);
    case plat::SM_CYVIRTUALSCREEN:
      return plat::GetSystemMetrics(plat::SM_CYSCREEN);
    case plat::SM_CMONITORS:
    case 81:  // SM_SAMEDISPLAYFORMAT
      return 1;
    default:
      return plat::GetSystemMetrics(index);
  }
}

plat::LRESULT MainWndProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  // A paint during a channel call stays pending: the update region is left for after the call.
  if (m == plat::WM_PAINT && ChannelIsBusy()) return 0;
  plat::LRESULT result = 0;
  if (HandleTargetMessage(w, m, wp, lp, &result)) return result;
  if (HandleExternalApiMessage(w, m, wp, lp, &result)) return result;
  if (Display().PresentationWindowHandle) {
    plat::POINT p{plat::GET_X_LPARAM(lp), plat::GET_Y_LPARAM(lp)};
    plat::LPARAM rebuilt = lp;
    // Only client-area mouse messages get their position moved: if the scroll offset adds 100 to
    // y, a click at 10, 20 reaches the presentation procedure as 10, 120. The switch below still
    // works with the original lParam.
    if (m >= plat::WM_MOUSEFIRST && m <= plat::WM_MOUSELAST) {
      Display().AddScrollOffset(&p);
      rebuilt = plat::MAKELPARAM(static_cast<plat::WORD>(p.x), static_cast<plat::WORD>(p.y));
    }
    // Reset because the handlers above were given the same variable and may have written to it.
    result = 0;
    if (Display().PresentationWndProc(w, m, wp, rebuilt, &result)) return result;
  }
  switch (m) {
    case plat::WM_CREATE:
      SetPresentationWindowHandle(w);
      ChannelSetRuntimeWindow(w);
      InitMainWindowPlacement(w);
      return 0;
    case plat::WM_DESTROY:
      ChannelSetRuntimeWindow(0);
      if (Shell().RuntimeFlagsA & kOptionAClosingScreen) ShowAboutBox(1);
      // Posted after the about box, since a message loop run by the box would otherwise take the
      // quit request.
      plat::PostQuitMessage(0);
      ClearMainWindowHandle();
      return 0;
    case plat::WM_MOVE:
      return 0;
    case plat::WM_SIZE:
      Modules().OleUpdateInPlaceRects();
      return 0;
    case plat::WM_ACTIVATE:
      return OnActivate(w, wp, lp);
    case plat::WM_SETFOCUS:
      Modules().OleFocusInPlaceWindow();
      return 0;
    case plat::WM_QUERYENDSESSION:
      // Agrees to the end of the session but releases nothing yet, because another program can
      // still refuse.
      return 1;
    case plat::WM_QUERYOPEN:
      // Answering 0 keeps a minimised window from being opened.
      if (Shell().RuntimeFlagsB & kOptionBToolWindow) return 0;
      return Default(w, m, wp, lp);
    case plat::WM_ENDSESSION:
      // The process may be ended as soon as this message returns, so the shutdown list runs right
      // here. A zero wParam means that the session goes on.
      if (wp) ShutdownAll();
      return 0;
    case WM_SETTINGCHANGE:
      if (IsNewShell()) {
        UpdateWindoidCaptionHeight();
        Text().StockFontCacheFree();
        Text().StockFontCacheAlloc();
      }
      PrinterSettingChanged(lp);
      return 0;
    case plat::WM_ACTIVATEAPP:
      if (!wp) {
        Display().RestorePaletteBackground();
      } else {
        const plat::HWND popup = plat::GetLastActivePopup(w);
        // When the last active popup is hidden, activation would go to a window the user cannot
        // see, so the main window takes it.
        if (popup && popup != w && !plat::IsWindowVisible(popup)) plat::SetActiveWindow(w);
      }
      Display().RebuildBackgroundBrush();
      return 0;
    case plat::WM_GETMINMAXINFO:
      // Windows can send this message during creation before WM_CREATE, when no handle is recorded
      // yet.
      if (PresentationWindow()) FillMainMinMaxInfo(lp);
      return 0;
    case WM_COMPACTING:
      return 0;
    case plat::WM_DISPLAYCHANGE:
      RecentreOnDisplayChange(PresentationWindow());
      return 0;
    case plat::WM_NCACTIVATE:
      return OnNcActivate(w, wp, lp);
    case plat::WM_NCLBUTTONDOWN:
      return OnNcButtonDown(w, m, wp, lp);
    case plat::WM_NCLBUTTONDBLCLK: {
      // The message carries screen coordinates, so the window's left edge is added. With left 100,
      // a border of 1 and an item width of 20, a double click on the menu up to x = 121 closes the
      // window as one on a system-menu icon does.
      const int32_t left = static_cast<int32_t>(GetWindowOrigin(w) & 0xFFFFFFFFu);
      if (wp == static_cast<plat::WPARAM>(plat::HTMENU) &&
          plat::GET_X_LPARAM(lp) <= left + GetSystemMetricsMM(plat::SM_CXBORDER) + SystemMenuItemWidth()) {
        plat::PostMessageA(w, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
        return 1;
      }
      return OnNcButtonDown(w, m, wp, lp);
    }
    case plat::WM_SYSKEYDOWN:
      // The default procedure would move the focus to the menu bar on F10.
      if (wp == plat::VK_F10) return 0;
      return Default(w, m, wp, lp);
    case plat::WM_COMMAND:
    case plat::WM_SYSCOMMAND:
      return OnCommand(w, m, wp, lp);
    case plat::WM_INITMENUPOPUP:
      // The high word of lParam is set only for the window menu, so other popups are left alone.
      if (plat::HIWORD(static_cast<uintptr_t>(lp))) Modules().UpdateSystemMenuItems(static_cast<plat::HMENU>(wp));
      return 0;
    case plat::WM_QUERYNEWPALETTE:
      Display().RealizePaletteForeground();
      return 1;
    case plat::WM_PALETTECHANGED:
      // An object active in place hears of the change before the window deals with its own
      // palette.
      if (Modules().IsOleInPlaceActive()) Modules().OleForwardPaletteChanged(wp);
      Display().HandlePaletteChanged(static_cast<plat::HWND>(wp));
      return 0;
    case kMsgFileQuestion:
      // Other runtimes ask through the session, never by a window message that names a global atom.
      return 0;
    case kMsgReserved50:
      return 0;
    default:
      return Default(w, m, wp, lp);
  }
}

// Asks the open piece, then the user records and last the libraries. An answer of 2 passes the
// question on to the next and any other is final, so the result is 2 only if LibraryFileInUse
// gives it. A null or overlong path, or one that makes no spec, gives 0.
int32_t AnswerFileQuestion(const char* path) {
  if (!path || std::strlen(path) > kMaxQuestionPath) return 0;
  FileSpec* spec = nullptr;
  if (FileSpecFromPath(path, &spec) != 0 || !spec) return 0;
  int32_t answer = RecordFileIsSpec(Shell().OpenPieceSpec, Shell().OpenPieceSlot, spec);
  if (answer == 2) answer = RecordFileIsSpec(Engine().UserRecordsSpec, Engine().UserRecordsFile, spec);
  if (answer == 2) answer = LibraryFileInUse(spec);
  // The spec was made for this question only and is freed on the one path that got it, whichever
  // owner answered.
  FileSpecFree(spec);
  return answer;
}

namespace shell_test {
void ResetMainWindowState() {
  // Only forgets the handle; the window itself is not destroyed. Clearing g_mm_done makes the next
  // InitMultiMonitor probe again.
  SetPresentationWindowHandle(0);
  g_close_requested = 0;
  g_keys = 0;
  g_last_dead = 0;
  g_activate_guard = 0;
  g_user_minimised = 0;
  g_last_caption = 0;
  g_mm_done = false;
  g_mm_usable = false;
  g_mm_metrics = nullptr;
}
uint32_t KeyState() { return g_keys; }
}  // namespace shell_test
