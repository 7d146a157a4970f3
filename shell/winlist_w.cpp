/*
 * Keeps a packed array that ties window handles to a kind and an owner word, and wraps the window
 * calls that depend on it. WindowListInit has to run before entries can be added; until then
 * lookups answer 0. Lookups by window go through one linear search, which the walk over the main
 * window's children and the removal code share. The active windoid, the mouse capture and the main
 * window are remembered in file variables, so destroying a listed window can hand activation to
 * the child then on top.
 */
#include "shell/winlist_w.h"

#include "base/byteio.h"
#include "base/node.h"
#include "base/sa.h"
#include "base/utils_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/caret.h"
#include "shell/mainwnd_w.h"
#include "shell/services.h"
#include "shell/windoid_w.h"

namespace {

DynArray g_list = {};
plat::HWND g_active_windoid = 0;
// Records what CaptureMouse last asked for; the system is not queried when it is read.
plat::HWND g_capture = 0;
plat::HWND g_main = 0;

// An unpacked copy of an entry. The stored form has no padding, so it is read field by field and
// not by casting.
struct Entry {
  uint32_t owner;
  uint16_t kind;
  plat::HWND window;
};

Entry Unpack(const uint8_t* p) { return Entry{LoadU32LE(p), LoadU16LE(p + 4), LoadU32LE(p + 6)}; }

// The index (1-based) of the first entry of the window, or 0.
uint32_t FindWindow(plat::HWND window, Entry* out) {
  // Handle 0 is refused here, so it can never match a stored entry.
  if (!ArrayIsCreated(&g_list) || window == 0) return 0;
  uint32_t found = 0;
  ArrayLock(&g_list);
  for (uint32_t i = 1; i <= ArrayCount(&g_list); ++i) {
    const Entry e = Unpack(static_cast<const uint8_t*>(ArrayElementPtr(&g_list, i)));
    if (e.window == window) {
      if (out) *out = e;
      found = i;
      // Leaves by break, not return, so that the unlock below still runs.
      break;
    }
  }
  ArrayUnlock(&g_list);
  return found;
}

}  // namespace

int32_t WindowListInit() {
  // A second call keeps the existing list and its entries, and only computes the caption height
  // again.
  if (!ArrayIsCreated(&g_list) && !ArrayCreate(&g_list, kWindowListEntrySize, nullptr)) return 0;
  UpdateWindoidCaptionHeight();
  return 1;
}

// Drops the entries but destroys no window; the capture and main window records stay.
void WindowListFree() {
  if (ArrayIsCreated(&g_list)) ArrayFree(&g_list);
  g_list = {};
  g_active_windoid = 0;
}

int32_t WindowListAdd(plat::HWND window, uint16_t kind, uint32_t owner) {
  if (!ArrayIsCreated(&g_list)) return 0;
  // The zero fill also clears the last four bytes, which no field uses. Duplicates are not
  // checked: a window added twice is found by its earlier entry, and one removal leaves the later
  // one.
  uint8_t entry[kWindowListEntrySize] = {};
  StoreU32LE(entry, owner);
  StoreU16LE(entry + 4, kind);
  StoreU32LE(entry + 6, window);
  return static_cast<int32_t>(ArrayAppend(&g_list, entry));
}

int32_t WindowListRemove(plat::HWND window) {
  const uint32_t index = FindWindow(window, nullptr);
  return index ? ArrayDeleteAt(&g_list, index) : 0;
}

// An unlisted window and a listed one with owner word 0 both give 0.
uint32_t WindowListOwnerOf(plat::HWND window) {
  Entry e{};
  return FindWindow(window, &e) ? e.owner : 0;
}

uint16_t WindowListKindOf(plat::HWND window) {
  Entry e{};
  return FindWindow(window, &e) ? e.kind : 0;
}

plat::HWND WindowListFindByKind(uint16_t kind) {
  if (!ArrayIsCreated(&g_list)) return 0;
  plat::HWND found = 0;
  ArrayLock(&g_list);
  for (uint32_t i = 1; i <= ArrayCount(&g_list) && !found; ++i) {
    const Entry e = Unpack(static_cast<const uint8_t*>(ArrayElementPtr(&g_list, i)));
    if (e.kind == kind) found = e.window;
  }
  ArrayUnlock(&g_list);
  return found;
}

plat::HWND WindowListFindChild(WindowListTest function, void* data) {
  const plat::HWND top = TopChildOfMain();
  if (!top || !function) return 0;
  for (plat::HWND w = plat::GetWindow(top, plat::GW_HWNDLAST); w; w = plat::GetWindow(w, plat::GW_HWNDPREV)) {
    Entry e{};
    // FindWindow has unlocked the list by the time function runs. A function that answers nonzero
    // must leave w alive, since the walk continues from it.
    if (FindWindow(w, &e) && function(w, e.kind, e.owner, data) == 0) return w;
    if (w == top) break;
  }
  return 0;
}

void DestroyListedWindow(plat::HWND window) {
  // Must be read first, because deactivating clears the record. Deactivation comes before the
  // destruction, as SetActiveWindoid ignores handles that are no longer windows.
  const bool was_active = window != 0 && window == g_active_windoid;
  if (was_active) SetActiveWindoid(window, 0);
  WindowListRemove(window);
  plat::DestroyWindow(window);
  if (was_active) SetActiveWindoid(TopChildOfMain(), 1);
}

void SetActiveWindoid(plat::HWND window, int32_t active) {
  if (!window || !plat::IsWindow(window)) return;
  if (active) plat::CreateCaret(window, 0, 1, 1);
  // The record changes only after both messages, so a handler calling ActiveWindoid() during them
  // still sees the former one. An answer other than 0 to this message keeps the focus where it is.
  const plat::LRESULT answer = plat::SendMessageA(window, kMsgWindoidCaption, active ? 1 : 0, 0);
  plat::SendMessageA(window, plat::WM_NCACTIVATE, active ? 1 : 0, 0);
  if (active) {
    g_active_windoid = window;
    if (answer == 0) SetFocusWindow(window);
  } else if (window == g_active_windoid) {
    g_active_windoid = 0;
  }
}

plat::HWND ActiveWindoid() { return g_active_windoid; }

plat::HWND PresentationWindow() { return g_main; }
void SetPresentationWindowHandle(plat::HWND window) { g_main = window; }

void CaptureMouse(plat::HWND window) {
  plat::SetCapture(window);
  g_capture = window;
}

void ReleaseMouse() {
  plat::ReleaseCapture();
  g_capture = 0;
}

plat::HWND CapturedWindow() { return g_capture; }

plat::HWND ParentOfChildWindow(plat::HWND window) {
  // GetParent gives the owner for an owned top-level window, so the style is tested first.
  return (GetWindowStyle(window) & plat::WS_CHILD) ? plat::GetParent(window) : 0;
}

uint64_t GetWindowOrigin(plat::HWND window) {
  plat::RECT r{0, 0, 0, 0};
  GetWindowRectInParent(window, &r);
  // The casts stop a negative left from spreading into the high half: left -1, top 2 gives
  // 0x00000002FFFFFFFF.
  return static_cast<uint32_t>(r.left) | static_cast<uint64_t>(static_cast<uint32_t>(r.top)) << 32;
}

plat::RECT* GetWindowRectInParent(plat::HWND window, plat::RECT* out) {
  if (!out) return out;
  *out = {0, 0, 0, 0};
  plat::GetWindowRect(window, out);
  if (const plat::HWND parent = ParentOfChildWindow(window)) {
    // The rectangle is mapped as two points, its top-left and bottom-right corners.
    plat::MapWindowPoints(0, parent, reinterpret_cast<plat::POINT*>(out), 2);
  }
  return out;
}

plat::RECT* GetClientRectInto(plat::HWND window, plat::RECT* out) {
  if (!out) return out;
  *out = {0, 0, 0, 0};
  plat::GetClientRect(window, out);
  return out;
}

uint64_t GetClientSize(plat::HWND window) {
  plat::RECT r;
  GetClientRectInto(window, &r);
  return static_cast<uint32_t>(r.right - r.left) |
         static_cast<uint64_t>(static_cast<uint32_t>(r.bottom - r.top)) << 32;
}

void GetWindowFrameMargins(plat::HWND window, int32_t* margins) {
  if (!margins) return;
  plat::RECT outer{0, 0, 0, 0}, client{0, 0, 0, 0};
  plat::GetWindowRect(window, &outer);
  plat::GetClientRect(window, &client);
  // The client rectangle starts at 0, 0 and must be in screen coordinates before subtracting: an
  // outer left of 100 and a client left of 104 give a margin of 4.
  plat::MapWindowPoints(window, 0, reinterpret_cast<plat::POINT*>(&client), 2);
  margins[0] = client.left - outer.left;
  margins[1] = client.top - outer.top;
  margins[2] = outer.right - client.right;
  margins[3] = outer.bottom - client.bottom;
}

uint32_t GetWindowStyle(plat::HWND window) {
  return static_cast<uint32_t>(plat::GetWindowLongA(window, plat::GWL_STYLE));
}

void MoveWindowTo(plat::HWND window, int32_t x, int32_t y) {
  if (IsNewShell()) {
    plat::RECT r;
    GetWindowRectInParent(window, &r);
    plat::SetWindowPos(window, 0, x, y, r.right - r.left, r.bottom - r.top, plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  } else {
    plat::SetWindowPos(window, 0, x, y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
  }
}

void SizeWindowTo(plat::HWND window, int32_t width, int32_t height) {
  plat::SetWindowPos(window, 0, 0, 0, width, height, plat::SWP_NOMOVE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

void WindowRectAt(uint32_t style, int32_t hasMenu, int32_t x, int32_t y, int32_t width, int32_t height,
                  plat::RECT* out) {
  if (!out) return;
  *out = {0, 0, width, height};
  plat::AdjustWindowRect(out, style, hasMenu ? 1 : 0);
  // Cancels the negative corner AdjustWindowRect leaves: {-4, -20, 204, 104} at 10, 10 becomes
  // {10, 10, 218, 134}.
  plat::OffsetRect(out, x - out->left, y - out->top);
}

void WindowRectForClientAt(uint32_t style, int32_t hasMenu, int32_t x, int32_t y, int32_t width, int32_t height,
                           plat::RECT* out) {
  if (!out) return;
  *out = {0, 0, width, height};
  plat::AdjustWindowRect(out, style, hasMenu ? 1 : 0);
  // Here the frame stays outside the point: the same rectangle becomes {6, -10, 214, 114}.
  plat::OffsetRect(out, x, y);
}

void KeepRectOnScreen(plat::RECT* rect) {
  if (!rect) return;
  const int32_t width = GetSystemMetricsMM(plat::SM_CXVIRTUALSCREEN);
  const int32_t height = GetSystemMetricsMM(plat::SM_CYVIRTUALSCREEN);
  if (rect->right > width) plat::OffsetRect(rect, width - rect->right, 0);
  if (rect->bottom > height) plat::OffsetRect(rect, 0, height - rect->bottom);
  // Left and top come last so they win for a rectangle larger than the screen: 1200 wide on 1000
  // first moves to -200, then back to 0.
  if (rect->left < 0) plat::OffsetRect(rect, -rect->left, 0);
  if (rect->top < 0) plat::OffsetRect(rect, 0, -rect->top);
}

void KeepRectInMain(plat::RECT* rect, int32_t testFirst) {
  if (!rect) return;
  constexpr int32_t kKeep = 6;
  plat::RECT main;
  GetMainClientRect(&main);
  if (testFirst) {
    plat::RECT common;
    // Any overlap at all leaves the rectangle untouched.
    if (plat::IntersectRect(&common, rect, &main)) return;
    KeepRectOnScreen(rect);
  }
  // Keeps at least 6 pixels within reach at each edge: with a main width of 640, a left of 700
  // becomes 634.
  if (rect->left > main.right - kKeep) plat::OffsetRect(rect, main.right - kKeep - rect->left, 0);
  if (rect->top > main.bottom - kKeep) plat::OffsetRect(rect, 0, main.bottom - kKeep - rect->top);
  if (rect->right < main.left + kKeep) plat::OffsetRect(rect, main.left + kKeep - rect->right, 0);
  if (rect->bottom < main.top + kKeep) plat::OffsetRect(rect, 0, main.top + kKeep - rect->bottom);
}

void GetMainClientRect(plat::RECT* out) { GetClientRectInto(g_main, out); }

void EnableAndRaiseWindow(plat::HWND window) {
  plat::BringWindowToTop(window);
  plat::EnableWindow(window, 1);
}

void PlaceWindowAfter(plat::HWND window, plat::HWND after) {
  if (!after) {
    // Only this branch enables the window; the other changes nothing but its z-order.
    EnableAndRaiseWindow(window);
    return;
  }
  plat::SetWindowPos(window, after, 0, 0, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOACTIVATE);
}

void EnableWindowsBelow(plat::HWND window, plat::HWND except, int32_t enable) {
  // Starts at the next window down, so the given one keeps its state.
  for (plat::HWND w = NextWindow(window); w; w = NextWindow(w)) {
    if (w != except) plat::EnableWindow(w, enable ? 1 : 0);
  }
}

plat::HWND TopChildOfMain() { return g_main ? plat::GetTopWindow(g_main) : 0; }

plat::HWND LastChildOfMain() {
  const plat::HWND top = TopChildOfMain();
  return top ? plat::GetWindow(top, plat::GW_HWNDLAST) : 0;
}

plat::HWND NextWindow(plat::HWND window) { return plat::GetWindow(window, plat::GW_HWNDNEXT); }
plat::HWND PrevWindow(plat::HWND window) { return plat::GetWindow(window, plat::GW_HWNDPREV); }

void SetFocusWindow(plat::HWND window) {
  if (Modules().IsPieceOpen() && Engine().CurrentPieceFile != 0) {
    IconObjectRef focus;
    Display().GetFocusObject(&focus);
    if (focus.icon != 0 && NodeGetType(focus.icon) == kNodeSprite) Display().SetFocusObject(0, 0);
  }
  plat::SetFocus(window);
}

// The metric covers a single-line menu bar, so a menu wrapped onto more rows is not accounted for.
int32_t MenuBarHeight() { return plat::GetSystemMetrics(plat::SM_CYMENU) + 1; }
