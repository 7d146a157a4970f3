// Shared state of the window manager, the queue, timers and dialogs (not for use outside platform/).
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi_internal.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"

namespace plat::detail {

struct WndClassRec {
  ATOM atom = 0;
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = 0;
  HICON icon = 0, icon_small = 0;
  HCURSOR cursor = 0;
  HBRUSH background = 0;
  std::string menu_name;
  bool has_menu_name = false;
  std::vector<BYTE> cls_bytes;
  int windows = 0;      // live windows of the class
  bool system = false;  // the layer's own classes survive test resets
};

struct Window {
  HWND h = 0;
  WndClassRec* cls = nullptr;
  WNDPROC proc = nullptr;
  std::string title;
  DWORD style = 0, ex_style = 0;
  HWND parent = 0;  // child windows only
  HWND owner = 0;   // top-level windows only
  HWND foreign_parent = 0;  // a window of another process that holds this top-level one (SetParent)
  POINT foreign_origin{0, 0};  // the screen origin of the holder's client area, as last heard
  std::shared_ptr<gdi::Surface> surface;  // where a held window draws (it is not on this screen)
  HMENU menu = 0;   // the id of a child window
  HINSTANCE instance = 0;
  LONG_PTR user_data = 0;
  std::vector<BYTE> extra;
  RECT rect{};    // window rectangle, screen coordinates
  RECT client{};  // client rectangle, screen coordinates
  RECT normal{};  // window rectangle (parent-client coordinates) to restore from minimised or maximised
  std::vector<HWND> children;  // z-order, top first
  std::vector<std::pair<std::string, HANDLE>> props;
  gdi::Region update;        // update region, client coordinates
  bool erase = false;        // the update region's background still needs erasing
  bool destroying = false;
  bool size_sent = false;
  bool nc_active = false;    // the frame was last drawn active (WM_NCACTIVATE)
  HWND last_active_popup = 0;
};

// The window table.
Window* FindWindowRec(HWND h);
const std::vector<HWND>& TopLevelWindows();  // z-order, top first
bool IsDescendantOrSelf(HWND ancestor, HWND h);
WndClassRec* FindClassRec(const char* name_or_atom);
ATOM RegisterClassRec(const WndClassRec& rec);
// The layer's own classes (dialogs and the controls in them), registered on first use.
void RegisterSystemClasses();
// The list controls' procedures ("listbox" and the combo's dropped "ComboLBox"; "combobox").
LRESULT ListBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
LRESULT ComboBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
ATOM AddAtom(const char* name);  // the session's user atoms, 0xC000 upward (window messages, classes)
ATOM FindAtom(const char* name);
const char* AtomName(ATOM atom);

// Painting, for the queue: the first window in paint order that needs a WM_PAINT and passes the filter.
HWND FindWindowToPaint(HWND filter);
bool HasUpdate(const Window& w);

// The default frame (ncpaint): whether the window has one to draw (a visible top-level window with a
// non-client area), and drawing it into the window's DC now.
bool PaintsDefaultFrame(const Window& w);
void PaintNonClient(HWND h);

// The queue's housekeeping when a window dies.
void ForgetQueuedMessages(HWND h);
void KillTimersOf(HWND h);
// Timers, for the queue: the first due timer passing the filter; taking it re-arms it.
bool FindDueTimer(HWND filter, UINT min, UINT max, bool take, MSG* out);
// Whether a timer passing the filter exists, and the milliseconds until the first is due (0: due now).
bool AnyTimerPending(HWND filter, UINT min, UINT max, DWORD* ms_to_next);
bool IsTimerProc(HWND h, UINT_PTR id, LPARAM proc);
void ResetTimers();
void ResetQueue();
void ResetDialogs();

// Mouse targeting for the queue: the window under a screen point (skipping hidden windows, and the held
// windows, which are not on this screen), or the one under it inside the top-level window root.
HWND WindowAtScreenPoint(POINT pt);
HWND WindowAtPointIn(HWND root, POINT pt);
// The hit-test code the window answers for a screen point.
LRESULT HitTest(HWND h, POINT pt);
// Activation on a click in an inactive top-level window (WM_MOUSEACTIVATE); gives whether to eat the click.
bool MouseActivate(HWND target, LRESULT hit, UINT message);

// Calls a window procedure (the layer's one entry into program code for window messages).
LRESULT CallProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam);

bool MatchesRange(UINT message, UINT min, UINT max);

// Windows of other processes, through the transport hooks.
BOOL RemoteSend(HWND h, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
BOOL RemotePost(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
BOOL RemoteSendTimeout(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout, LRESULT* result);
DWORD ThreadId();

}  // namespace plat::detail
