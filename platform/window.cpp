/*
 * Keeps one process-wide table of windows arranged as a tree under a desktop window, and runs the
 * Win32-style calls on it: classes, creation, placement, activation, focus, capture, painting and
 * default message handling. A call looks its handle up, changes the record and sends messages to
 * the window's procedure. That procedure may call back in and destroy windows, so records are
 * looked up again after a send. Moves, sizes, shows and hides meet in SetWindowPosImpl, which
 * updates rectangles and marks areas for repaint; BeginPaint later empties those areas. Some calls
 * pass a handle missing from the table to hooks that reach another process.
 */
#include "platform/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/backend.h"
#include "platform/cursor.h"
#include "platform/embed_internal.h"
#include "platform/menu_internal.h"
#include "platform/window_internal.h"

namespace plat {

using namespace detail;

namespace {

// Handles start above the range of small integers so that a stray count or id is never a window.
constexpr HWND kFirstHandle = 0x00010010;
// GetWindowThreadProcessId reports this same pair of ids for each window in the table.
constexpr DWORD kThreadId = 1;
constexpr DWORD kProcessId = 1;
// Flags WM_WINDOWPOSCHANGED carries for DefWindowProcA when the client area kept its size or place.
constexpr UINT kNoClientSize = 0x0800;
// Both bits lie above the 0x07FF mask that SetWindowPos applies to its flags, so a caller of that
// function cannot pass them in by accident.
constexpr UINT kNoClientMove = 0x1000;

// The state behind the calls in this file. The windows map owns the records and the rest refers to
// windows by handle, so a reference to a destroyed window turns up as a failed lookup and not as a
// dangling pointer.
struct WinSys {
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  // Windows keep plain pointers to their class record. Holding each record in its own allocation
  // keeps its address fixed when this vector grows.
  std::vector<std::unique_ptr<WndClassRec>> classes;
  // Entries are appended and never removed, not even by ResetWindowSystem, because an atom's
  // number is its position here.
  std::vector<std::string> atoms;  // atom 0xC000 + i
  HWND next_handle = kFirstHandle;
  // 0 means the tree is not built yet; ws() makes the desktop on first use.
  HWND desktop = 0;
  HWND focus = 0, active = 0, capture = 0;
  // The desktop's rectangles hold the same size, so a change has to go through SetScreenSize,
  // which updates both.
  int screen_w = 800, screen_h = 600;
  // Counts the overlapped windows placed by default; CreateWindowExA turns it into the stepped
  // starting position.
  int cascade = 0;
  // Each hook in here may be unset and is tested before it is called. Without hooks, a handle
  // missing from the table is simply unknown.
  RemoteWindows remote;
  PaintDCHooks dc;
};

WinSys& ws();

// A screen backend keeps the person's pointer to the window while one holds the capture.
void TellCapture(bool on) {
  if (const ScreenBackend* b = ActiveBackend(); b && b->capture) b->capture(on);
}

// Null for 0, for a destroyed window and for a window of another process. The pointer survives
// growth of the map but not the removal of the window, which a sent message can bring about; call
// W again after a send before touching the record.
Window* W(HWND h) {
  auto& m = ws().windows;
  auto it = m.find(h);
  return it == m.end() ? nullptr : it->second.get();
}

// Folds ASCII a to z and nothing else, so bytes from 0x80 up must match exactly. The texts are
// equal when both reach their NUL together; "Edit" and "EDIT" match, "Edit" and "Edits" do not.
bool SameTextNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

// By Win32 convention a name pointer below 0x10000 carries a number in place of an address. Test
// this before reading the text. A null pointer also answers true.
bool IsIntAtom(const char* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// Once a new_handle hook is installed it supplies the handles and the local counter stands still.
HWND NewHandle() {
  WinSys& s = ws();
  if (s.remote.new_handle) return s.remote.new_handle();
  return s.next_handle++;
}

WinSys& ws() {
  static WinSys s;
  // Tested on each call, but true just once, since building the desktop sets the handle.
  if (!s.desktop) {
    // The desktop is the root of the tree: top-level windows are its children.
    auto d = std::make_unique<Window>();
    // Takes the handle straight from the counter: NewHandle calls ws(), which would land here
    // again while the desktop is still 0.
    d->h = s.desktop = s.next_handle++;
    d->style = WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_POPUP;
    d->rect = d->client = {0, 0, s.screen_w, s.screen_h};
    d->title = "";
    s.windows[d->h] = std::move(d);
  }
  return s;
}

// Also true for a window held by another process, since SetParent leaves such a window among the
// desktop's children. Code that must tell the two apart asks IsHeld as well.
bool IsTop(const Window& w) { return w.parent == ws().desktop; }

// The list runs from front to back, and its order is the z-order. The parent must be in the table,
// so this must not be called for the desktop, which has none.
std::vector<HWND>& Siblings(const Window& w) { return W(w.parent)->children; }

POINT ClientOrigin(HWND parent) {
  Window* p = W(parent);
  return p ? POINT{p->client.left, p->client.top} : POINT{0, 0};
}

// Where the coordinates of a window's placement start: its parent's client area, for a held window its
// holder's in the other process.
POINT ParentOrigin(const Window& w) { return w.foreign_parent ? w.foreign_origin : ClientOrigin(w.parent); }

// Records store screen coordinates, while placement calls and messages use the parent's client
// coordinates. With the parent's client area at (100, 50), a window whose screen corner is (130,
// 70) is at (30, 20) here.
RECT ToParentClient(const Window& w, const RECT& screen) {
  POINT o = ParentOrigin(w);
  return {screen.left - o.x, screen.top - o.y, screen.right - o.x, screen.bottom - o.y};
}

// Because rectangles are kept in screen coordinates, moving a window means shifting the whole
// subtree; a descendant left out would stay behind on the screen.
void OffsetTree(Window& w, int dx, int dy) {
  OffsetRect(&w.rect, dx, dy);
  OffsetRect(&w.client, dx, dy);
  for (HWND c : w.children)
    if (Window* cw = W(c)) OffsetTree(*cw, dx, dy);
}

// The walk has to arrive at the desktop. A hidden ancestor or a broken parent chain gives false
// even when the window's own visible bit is set.
bool VisibleWithAncestors(HWND h) {
  for (Window* w = W(h); w; w = W(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->h == ws().desktop) return true;
  }
  return false;
}

// Places h among its siblings: topmost top-level windows stay above the others.
void PlaceInZOrder(Window& w, HWND after) {
  auto& sib = Siblings(w);
  // The window is taken out first so that the bands below are worked out among the others. If
  // after names the window itself, it is then not found and the window goes to the front of its
  // band.
  sib.erase(std::remove(sib.begin(), sib.end(), w.h), sib.end());
  bool top = IsTop(w);
  // Child windows never gain or lose the topmost bit here; for them the two special values just
  // mean the front of the list.
  if (top && after == HWND_TOPMOST) w.ex_style |= WS_EX_TOPMOST;
  if (top && after == HWND_NOTOPMOST) w.ex_style &= ~WS_EX_TOPMOST;
  bool topmost = top && (w.ex_style & WS_EX_TOPMOST);
  auto band_begin = sib.begin(), band_end = sib.end();
  if (top) {
    // Topmost windows form the front part of the list. With A and B topmost and C and D normal,
    // the order is A B C D: a normal window sent to HWND_TOP lands between B and C, and a topmost
    // one sent to HWND_BOTTOM lands there too.
    auto first_normal = std::find_if(sib.begin(), sib.end(), [](HWND s) {
      Window* sw = W(s);
      return sw && !(sw->ex_style & WS_EX_TOPMOST);
    });
    if (topmost) band_end = first_normal; else band_begin = first_normal;
  }
  auto pos = band_begin;
  if (after == HWND_BOTTOM) {
    pos = band_end;
  } else if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
    // A neighbour outside the window's own band is not found, and the window then goes to the
    // front of its band, so the bands cannot mix.
    auto it = std::find(band_begin, band_end, after);
    if (it != band_end) pos = it + 1;
  }
  sib.insert(pos, w.h);
}

// The frame sizes AdjustWindowRectEx adds around a client area.
RECT FrameInsets(DWORD style, DWORD ex_style, bool menu) {
  // Growing an empty rectangle leaves left and top negative and right and bottom positive. A
  // sizing frame with caption gives {-4, -23, 4, 4}, and with a menu bar the top is -42.
  // Subtracting these values from a window rectangle therefore moves each edge inward.
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, style, menu ? TRUE_ : FALSE_, ex_style);
  return r;
}

// The menu field of a child window holds its control id, so a non-zero value there does not mean a
// menu bar.
bool HasMenuBar(const Window& w) { return !(w.style & WS_CHILD) && w.menu != 0; }

// The rectangle is in client coordinates and is cut to the client area first; one that lies wholly
// outside adds nothing.
void AddUpdateRect(Window& w, RECT r) {
  RECT all{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
  if (!IntersectRect(&r, &r, &all)) return;
  w.update.Union(r);
}

void InvalidateTree(Window& w, const RECT& client_rect, bool erase, bool children) {
  AddUpdateRect(w, client_rect);
  // The erase mark is set only when something is waiting to be painted. Otherwise an invalidation
  // that missed the client area would leave a stray erase behind.
  if (erase && !w.update.Empty()) w.erase = true;
  // With WS_CLIPCHILDREN the parent does not draw over its children, so they are left as they are.
  if (!children || (w.style & WS_CLIPCHILDREN)) return;
  for (HWND c : w.children) {
    Window* cw = W(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    RECT r = client_rect;
    // Converts from this client area to the child's. With client areas starting at x 100 and x
    // 130, an x of 40 here becomes 10 in the child. Parts that miss the child are cut off by
    // AddUpdateRect.
    OffsetRect(&r, w.client.left - cw->client.left, w.client.top - cw->client.top);
    InvalidateTree(*cw, r, erase, true);
  }
}

RECT ClientBox(const Window& w) { return {0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top}; }

// What a window leaves uncovered when it hides, moves or shrinks is repainted by the windows below; the
// top-level windows whose frames it uncovered are added to `frames` for a WM_NCPAINT.
void ExposeScreenRect(const Window& w, const RECT& screen, std::vector<HWND>* frames) {
  if (IsHeld(w)) return;  // it was never on this screen
  if (IsTop(w)) {
    // All visible top-level windows that touch the rectangle are marked, whatever their place in
    // the z-order.
    for (HWND t : TopLevelWindows()) {
      Window* tw = W(t);
      if (!tw || t == w.h || !(tw->style & WS_VISIBLE) || IsHeld(*tw)) continue;
      RECT r;
      if (frames && PaintsDefaultFrame(*tw) && IntersectRect(&r, &screen, &tw->rect)) {
        RECT inside;
        // When the part inside the client area equals the whole overlap, no frame was uncovered
        // and no frame needs drawing.
        if (!IntersectRect(&inside, &screen, &tw->client) || !EqualRect(&inside, &r)) frames->push_back(t);
      }
      if (!IntersectRect(&r, &screen, &tw->client)) continue;
      OffsetRect(&r, -tw->client.left, -tw->client.top);
      InvalidateTree(*tw, r, true, true);
    }
    return;
  }
  // For a child window the uncovered area is repainted by the parent, and by siblings through
  // InvalidateTree unless the parent clips its children.
  Window* p = W(w.parent);
  if (!p) return;
  RECT r;
  if (!IntersectRect(&r, &screen, &p->client)) return;
  OffsetRect(&r, -p->client.left, -p->client.top);
  InvalidateTree(*p, r, true, true);
}

void Activate(HWND h, WPARAM how);

// The window that takes over activation from h: its owner when that can be active, else the next
// visible, enabled top-level window.
HWND NextToActivate(HWND h) {
  Window* w = W(h);
  if (w && w->owner) {
    Window* o = W(w->owner);
    if (o && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->h;
  }
  // Searched from front to back. Windows being destroyed are passed over, so that activation does
  // not go to one that is about to disappear.
  for (HWND t : TopLevelWindows()) {
    Window* tw = W(t);
    if (t != h && tw && !tw->destroying && (tw->style & WS_VISIBLE) && !(tw->style & WS_DISABLED) &&
        !(tw->style & WS_MINIMIZE))
      return t;
  }
  return 0;
}

// Does nothing unless h is the active window. When a successor exists, Activate tells h that it
// lost activation; the messages are sent from here only when there is none.
void PassActivationOn(HWND h) {
  if (ws().active != h) return;
  HWND next = NextToActivate(h);
  if (next) {
    Activate(next, WA_ACTIVE);
  } else {
    // Cleared before the messages go out, so a handler that asks for the active window gets 0.
    ws().active = 0;
    SendMessageA(h, WM_NCACTIVATE, FALSE_, 0);
    SendMessageA(h, WM_ACTIVATE, WA_INACTIVE, 0);
  }
}

// The common path for moving, sizing, showing, hiding, reordering and frame changes. x and y are
// relative to the parent's client area. Handlers of the messages sent along the way may destroy
// the window; the function then stops and returns FALSE_ as soon as the lookup fails.
BOOL SetWindowPosImpl(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = W(h);
  if (!w || h == ws().desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  RECT cur = ToParentClient(*w, w->rect);
  WINDOWPOS pos{h, after, x, y, cx, cy, flags};
  // The fields for parts that stay the same are filled with the current values, so the handler of
  // WM_WINDOWPOSCHANGING sees a complete placement.
  if (flags & SWP_NOMOVE) pos.x = cur.left, pos.y = cur.top;
  if (flags & SWP_NOSIZE) pos.cx = cur.right - cur.left, pos.cy = cur.bottom - cur.top;
  bool visible = (w->style & WS_VISIBLE) != 0;
  // Showing a visible window or hiding a hidden one is no change. Dropping the flag keeps the
  // repaint, capture and activation steps below for real transitions.
  if ((pos.flags & SWP_SHOWWINDOW) && visible) pos.flags &= ~SWP_SHOWWINDOW;
  if ((pos.flags & SWP_HIDEWINDOW) && !visible) pos.flags &= ~SWP_HIDEWINDOW;
  if (!(pos.flags & SWP_NOSENDCHANGING)) {
    SendMessageA(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (!(w = W(h))) return FALSE_;
  }
  // The handler may have edited pos, so position, size and flags are taken from it from here on.
  flags = pos.flags;
  if (pos.cx < 0) pos.cx = 0;
  if (pos.cy < 0) pos.cy = 0;
  RECT old_rect = w->rect, old_client = w->client;
  std::vector<HWND> frames;  // the frames to draw again once the window stands in its new place
  // Example: a window at {10, 10, 110, 60} moved to (20, 10) with SWP_NOSIZE gives {20, 10, 120,
  // 60}. Moving shifts all four edges, then sizing sets right and bottom from the new corner.
  RECT nr = cur;
  if (!(flags & SWP_NOMOVE)) OffsetRect(&nr, pos.x - cur.left, pos.y - cur.top);
  if (!(flags & SWP_NOSIZE)) nr.right = nr.left + pos.cx, nr.bottom = nr.top + pos.cy;
  // Compares results and not flags, so a request for the place and size the window already has
  // counts as neither a move nor a resize.
  bool moved = nr.left != cur.left || nr.top != cur.top;
  bool sized = (nr.right - nr.left) != (cur.right - cur.left) || (nr.bottom - nr.top) != (cur.bottom - cur.top);
  POINT o = ParentOrigin(*w);
  RECT new_client_pc;
  if (sized || (flags & SWP_FRAMECHANGED)) {
    // The window's procedure decides how much of the window is client area. It gets the new window
    // rectangle, the old one and the old client rectangle, all relative to the parent's client
    // area, and writes the new client rectangle over the first.
    NCCALCSIZE_PARAMS p{};
    p.rgrc[0] = nr;
    p.rgrc[1] = cur;
    p.rgrc[2] = ToParentClient(*w, w->client);
    p.lppos = &pos;
    SendMessageA(h, WM_NCCALCSIZE, TRUE_, reinterpret_cast<LPARAM>(&p));
    if (!(w = W(h))) return FALSE_;
    new_client_pc = p.rgrc[0];
  } else {
    // With the size and frame unchanged, the client area travels with the window and the procedure
    // is not asked.
    new_client_pc = ToParentClient(*w, w->client);
    OffsetRect(&new_client_pc, nr.left - cur.left, nr.top - cur.top);
  }
  // Children follow the client area and not the window's corner. A frame change that adds a
  // 19-pixel caption moves them down by 19 though the window itself stays put.
  int dx = (new_client_pc.left + o.x) - w->client.left, dy = (new_client_pc.top + o.y) - w->client.top;
  for (HWND c : w->children)
    if (Window* cw = W(c)) OffsetTree(*cw, dx, dy);
  w->rect = {nr.left + o.x, nr.top + o.y, nr.right + o.x, nr.bottom + o.y};
  w->client = {new_client_pc.left + o.x, new_client_pc.top + o.y, new_client_pc.right + o.x,
               new_client_pc.bottom + o.y};
  // Taken from the client rectangles, since a frame change can alter the client area while the
  // window keeps its size.
  bool client_sized = (w->client.right - w->client.left) != (old_client.right - old_client.left) ||
                      (w->client.bottom - w->client.top) != (old_client.bottom - old_client.top);
  bool client_moved = dx != 0 || dy != 0;
  // DefWindowProcA reads these two marks to decide whether WM_SIZE and WM_MOVE follow.
  if (!client_sized) pos.flags |= kNoClientSize;
  if (!client_moved) pos.flags |= kNoClientMove;
  if (!(flags & SWP_NOZORDER)) PlaceInZOrder(*w, after);
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  if (IsHeld(*w)) {
    HeldPlaced(h);  // its surface takes the new size before anything paints into it
    if (!(w = W(h))) return FALSE_;
  }
  if (!(flags & SWP_NOREDRAW)) {
    if (flags & SWP_SHOWWINDOW) {
      InvalidateTree(*w, ClientBox(*w), true, true);
    } else if (visible && !(flags & SWP_HIDEWINDOW)) {
      // CS_HREDRAW and CS_VREDRAW ask for a full repaint when the client width or height changes;
      // the background or content of such classes depends on the whole size.
      UINT cs = w->cls ? w->cls->style : 0;
      bool redraw_all = (client_sized && (((cs & CS_HREDRAW) && (w->client.right - w->client.left) !=
                                                                      (old_client.right - old_client.left)) ||
                                          ((cs & CS_VREDRAW) && (w->client.bottom - w->client.top) !=
                                                                      (old_client.bottom - old_client.top)))) ||
                        (flags & SWP_FRAMECHANGED);
      if (redraw_all) {
        InvalidateTree(*w, ClientBox(*w), true, true);
      } else if (client_sized) {
        // Only the strips the larger client area gained need paint.
        RECT box = ClientBox(*w);
        // Growing from 200 by 100 to 250 by 120 marks {200, 0, 250, 120} and {0, 100, 250, 120}.
        // The shared corner does no harm, as the update region is a union. A shrinking client area
        // marks nothing in the window itself.
        LONG ow = old_client.right - old_client.left, oh = old_client.bottom - old_client.top;
        if (box.right > ow) InvalidateTree(*w, {ow, 0, box.right, box.bottom}, true, true);
        if (box.bottom > oh) InvalidateTree(*w, {0, oh, box.right, box.bottom}, true, true);
      }
    }
    // Uses the visibility from before the call and the old rectangle: what matters is where the
    // window used to cover others.
    if (visible && ((flags & SWP_HIDEWINDOW) || moved || sized)) ExposeScreenRect(*w, old_rect, &frames);
    if ((w->style & WS_VISIBLE) && ((flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)) || moved || sized) &&
        PaintsDefaultFrame(*w))
      frames.insert(frames.begin(), h);
  }
  if (flags & SWP_HIDEWINDOW) {
    // A hidden window or its descendant must not go on receiving the mouse, and a hidden top-level
    // window must not stay active.
    if (ws().capture && IsDescendantOrSelf(h, ws().capture)) ReleaseCapture();
    if (IsTop(*w)) PassActivationOn(h);
  }
  // Frames are drawn once all rectangles and styles are final. Each handle is looked up again,
  // because an earlier WM_NCPAINT handler may have destroyed a later window in the list.
  for (HWND f : frames)
    if (Window* fw = W(f); fw && PaintsDefaultFrame(*fw)) SendMessageA(f, WM_NCPAINT, 1, 0);
  if (!(w = W(h))) return FALSE_;
  HoldersChanged();
  // Worked out while w is known to be valid; the next send may destroy the window. Note that a
  // plain move without SWP_NOACTIVATE also activates a visible top-level window.
  bool activate = IsTop(*w) && (w->style & WS_VISIBLE) && !(flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) &&
                  !(w->ex_style & WS_EX_NOACTIVATE) && !(w->style & WS_DISABLED);
  SendMessageA(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (activate && W(h)) Activate(h, WA_ACTIVE);
  return TRUE_;
}

// Makes h the active top-level window, tells the old and the new one, and brings h to the front of
// its band. Handlers may activate something else meanwhile; each stage checks that h is still the
// active window and gives up if it is not.
void Activate(HWND h, WPARAM how) {
  WinSys& s = ws();
  HWND old = s.active;
  if (old == h) return;
  // Set before any message, so that handlers see the new state and a nested call for the same
  // window returns at once.
  s.active = h;
  if (old && W(old)) {
    SendMessageA(old, WM_NCACTIVATE, FALSE_, 0);
    SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(h));
  }
  Window* w = W(h);
  if (!w || s.active != h) return;
  if (w->owner)
    if (Window* o = W(GetAncestor(w->owner, GA_ROOTOWNER))) o->last_active_popup = h;
  auto& sib = Siblings(*w);
  if (!sib.empty() && sib.front() != h) {
    // A normal window behind a topmost one is not first in the list, yet bringing it to the top
    // may leave the order as it was. Comparing with a copy avoids reporting a move that did not
    // happen.
    auto before = sib;
    PlaceInZOrder(*w, HWND_TOP);
    if (sib != before) {
      HoldersChanged();
      // Being brought to the top is a window-position change like any other.
      WINDOWPOS pos{h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | kNoClientSize | kNoClientMove};
      SendMessageA(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
      SendMessageA(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
  }
  if (!W(h) || s.active != h) return;
  SendMessageA(h, WM_NCACTIVATE, TRUE_, 0);
  // The high word tells the receiver that the window is minimized; DefWindowProcA then does not
  // move the focus into it.
  bool minimized = (W(h) && (W(h)->style & WS_MINIMIZE));
  SendMessageA(h, WM_ACTIVATE, MAKEWPARAM(static_cast<WORD>(how), minimized ? 1 : 0), static_cast<LPARAM>(old));
  // Focus left in the window that lost activation does not stay there.
  if (s.focus && !IsDescendantOrSelf(h, s.focus) && s.active == h) SetFocus(0);
  // The same rule for focus in a child that belongs to another process: it is judged by the window
  // here that holds that child.
  if (ForeignFocus() && s.active == h && !IsDescendantOrSelf(h, ForeignHolder(ForeignFocus()))) DropForeignFocus();
}

// Copies at most size - 1 bytes and adds the NUL; the count leaves the NUL out. "Hello" into 4
// bytes gives "Hel" and a count of 3. With a size of 0 or less nothing is written and the count is
// 0.
void CopyText(const std::string& text, char* buffer, int size, int* copied) {
  int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  if (n < 0) n = 0;
  if (size > 0) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = 0;
  }
  *copied = size > 0 ? n : 0;
}

// Makes one kind of key for both forms of property name: the number 5 becomes "#5", and text is
// folded to upper case in ASCII. The text "#5" therefore names the same property as the number 5.
std::string PropKey(const char* name) {
  if (IsIntAtom(name)) {
    std::string key(1, '#');
    key += std::to_string(reinterpret_cast<uintptr_t>(name));
    return key;
  }
  std::string k = name;
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return k;
}

void DestroyTree(HWND h);

// Takes the record out of the table and clears what refers to it. It sends neither WM_DESTROY nor
// WM_NCDESTROY; DestroyTree and a failed creation do that beforehand.
void RemoveWindow(HWND h) {
  WinSys& s = ws();
  Window* w = W(h);
  if (!w) return;
  // A window never outlives its parent in the table.
  while (!w->children.empty()) {
    // Removing a child also takes it out of this list, so the loop shrinks it. A handle with no
    // record is popped by hand, or the loop would not end.
    HWND c = w->children.back();
    if (W(c)) RemoveWindow(c);
    else w->children.pop_back();
    if (!(w = W(h))) return;
  }
  if (Window* p = W(w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
  KillTimersOf(h);
  ForgetQueuedMessages(h);
  if (IsHeld(*w)) HeldReleased(h);
  HolderDestroyed(h);
  if (!(w = W(h))) return;
  // UnregisterClassA relies on this count to know when no window points at the class record any
  // more.
  if (w->cls) w->cls->windows--;
  if (s.focus == h) {
    s.focus = 0;
    NoteFocus(h, 0);
  }
  if (s.active == h) s.active = 0;
  if (s.capture == h) {
    s.capture = 0;
    TellCapture(false);
    NoteCapture(h, 0);
  }
  // Owners and popups are remembered by handle in other records. They are reset to 0 so that no
  // window keeps naming one that is gone.
  for (auto& [k, other] : s.windows) {
    if (other->owner == h) other->owner = 0;
    if (other->last_active_popup == h) other->last_active_popup = 0;
  }
  s.windows.erase(h);
}

// WM_DESTROY reaches a window before its children, WM_NCDESTROY after them.
void DestroyTree(HWND h) {
  Window* w = W(h);
  if (!w) return;
  // With the mark set, a DestroyWindow call made by a handler for this window returns at once and
  // does not start over.
  w->destroying = true;
  SendMessageA(h, WM_DESTROY, 0, 0);
  // Handlers can add or remove children, so the first child is fetched afresh on each round and no
  // position in the list is kept.
  for (;;) {
    Window* cur = W(h);
    if (!cur || cur->children.empty()) break;
    HWND c = cur->children.front();
    if (Window* cw = W(c)) cw->destroying = true;
    DestroyTree(c);
    if (W(c)) RemoveWindow(c);  // a child that would not go (it stays unreachable otherwise)
  }
  // Catches focus that a handler gave to this window after DestroyWindow had already taken it
  // away. No WM_KILLFOCUS is sent at this stage.
  if (ws().focus == h) {
    ws().focus = 0;
    NoteFocus(h, 0);
  }
  SendMessageA(h, WM_NCDESTROY, 0, 0);
  RemoveWindow(h);
}

// Non-client area hit test from the frame geometry.
LRESULT DefHitTest(const Window& w, POINT pt) {
  // The point is in screen coordinates. The order of the tests decides the answer: client area,
  // then sizing frame, caption and menu bar, with HTBORDER for what remains.
  if (!PtInRect(&w.rect, pt)) return HTNOWHERE;
  // A minimized window has no client area and counts as caption all over.
  if (w.style & WS_MINIMIZE) return HTCAPTION;
  if (PtInRect(&w.client, pt)) return HTCLIENT;
  if (w.style & WS_THICKFRAME) {
    int f = GetSystemMetrics(SM_CXFRAME);
    bool l = pt.x < w.rect.left + f, r = pt.x >= w.rect.right - f;
    bool t = pt.y < w.rect.top + f, b = pt.y >= w.rect.bottom - f;
    // Corners come before edges, since a corner point satisfies two edge tests. In a window {0, 0,
    // 200, 100} with a 4-pixel frame, (2, 2) is the top left corner and (2, 50) the left edge.
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  if ((w.style & WS_CAPTION) == WS_CAPTION) {
    // Without the caption style the insets hold just the border. With a 4-pixel sizing frame on a
    // window whose top is 0, the caption covers rows 4 to 22.
    RECT ins = FrameInsets(w.style & ~WS_CAPTION, w.ex_style, false);
    int cap = (w.ex_style & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
    int top = w.rect.top - ins.top;
    if (pt.y >= top && pt.y < top + cap) return HTCAPTION;
  }
  // The menu bar is looked for in the strip directly above the client area, which is where
  // WM_NCCALCSIZE leaves room for it.
  if (HasMenuBar(w) && pt.y < w.client.top && pt.y >= w.client.top - GetSystemMetrics(SM_CYMENU)) return HTMENU;
  return HTBORDER;
}

}  // namespace

// ---- Internal interface ---------------------------------------------------------------------------

namespace detail {

Window* FindWindowRec(HWND h) { return W(h); }

// This is the desktop's live child list, front window first. Creating, destroying or reordering
// windows changes it, so a walk that lets handlers run has to copy it, as EnumWindows does, or
// start again after each change, as DestroyWindow does.
const std::vector<HWND>& TopLevelWindows() { return W(ws().desktop)->children; }

// Climbs parents and not owners: a dialog is not a descendant of the window that owns it. A handle
// missing from the table gives false.
bool IsDescendantOrSelf(HWND ancestor, HWND h) {
  for (Window* w = W(h); w; w = W(w->parent)) {
    if (w->h == ancestor) return true;
    if (w->h == ws().desktop) break;
  }
  return false;
}

// Adding a known name returns its existing atom. A text such as "#12" yields the number 12 and is
// not stored. 0 means the table is full: with at most 0x3FFF entries the highest atom is 0xFFFE.
ATOM AddAtom(const char* name) {
  if (ATOM a = FindAtom(name)) return a;
  auto& atoms = ws().atoms;
  if (atoms.size() >= 0x3FFF) return 0;
  atoms.emplace_back(name);
  return static_cast<ATOM>(0xC000 + atoms.size() - 1);
}

ATOM FindAtom(const char* name) {
  if (!name || !*name) return 0;
  // "#123" stands for the integer atom 123. Forms that are not a whole number from 1 to 0xBFFF,
  // such as "#0" or "#12a", are looked up as ordinary text.
  if (name[0] == '#') {
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 1, &end, 10);
    if (end && !*end && v > 0 && v < 0xC000) return static_cast<ATOM>(v);
  }
  auto& atoms = ws().atoms;
  for (size_t i = 0; i < atoms.size(); ++i)
    if (SameTextNoCase(atoms[i].c_str(), name)) return static_cast<ATOM>(0xC000 + i);
  return 0;
}

// Integer atoms below 0xC000 have no stored text and give null. The pointer leads into the atom
// table and can go stale when another atom is added.
const char* AtomName(ATOM atom) {
  auto& atoms = ws().atoms;
  if (atom < 0xC000 || atom - 0xC000u >= atoms.size()) return nullptr;
  return atoms[atom - 0xC000].c_str();
}

// Accepts a class name or a number in place of the pointer. A system class is remembered while the
// search goes on, and is returned when no program class matches.
WndClassRec* FindClassRec(const char* name) {
  if (!name) return nullptr;
  RegisterSystemClasses();
  WndClassRec* found = nullptr;
  for (auto& c : ws().classes) {
    bool match = IsIntAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                 : SameTextNoCase(c->name.c_str(), name);
    if (!match) continue;
    if (!c->system) return c.get();  // a program's class goes before the layer's class of that name
    found = c.get();
  }
  return found;
}

ATOM RegisterClassRec(const WndClassRec& rec) {
  WinSys& s = ws();
  for (auto& c : s.classes) {
    // A program may register a name that a system class already uses, but not a name another
    // program class has. The instance plays no part in this.
    if (c->system == rec.system && SameTextNoCase(c->name.c_str(), rec.name.c_str())) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_unique<WndClassRec>(rec);
  // Atoms belong to names, so a program class and a system class of the same name share one.
  c->atom = AddAtom(c->name.c_str());
  if (!c->atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  c->cls_bytes.assign(static_cast<size_t>(c->cls_extra), 0);
  ATOM a = c->atom;
  s.classes.push_back(std::move(c));
  return a;
}

HWND FindWindowToPaint(HWND filter) {
  // Pre-order walk: a parent is painted before its children, top windows before those below.
  std::vector<HWND> stack(TopLevelWindows().rbegin(), TopLevelWindows().rend());
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    Window* w = W(h);
    // A hidden window is dropped along with everything below it, since its children cannot be seen
    // either.
    if (!w || !(w->style & WS_VISIBLE)) continue;
    // The filter limits which window is returned, not where the walk goes, so a child is found
    // even though its parent does not match.
    if (HasUpdate(*w) && (filter == 0 || filter == h)) return h;
    // Pushed from back to front, so that the front child is the next one taken off the stack.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
  }
  return 0;
}

bool HasUpdate(const Window& w) { return !w.update.Empty(); }

namespace {

// Goes down one level at a time and returns the deepest visible window under the screen point. The
// first hit in a list wins because lists run front to back. Held top-level windows are passed
// over, as they are not shown on this screen.
HWND WindowAtPointFrom(const std::vector<HWND>* level, POINT pt) {
  HWND found = 0;
  for (;;) {
    HWND hit = 0;
    for (HWND h : *level) {
      Window* w = W(h);
      if (w && (w->style & WS_VISIBLE) && PtInRect(&w->rect, pt) && !(IsTop(*w) && IsHeld(*w))) {
        hit = h;
        break;
      }
    }
    if (!hit) return found;
    found = hit;
    Window* w = W(hit);
    // Over the frame the search ends: children live in the client area and cannot be hit outside
    // it.
    if (!PtInRect(&w->client, pt)) return found;
    level = &w->children;
  }
}

}  // namespace

HWND WindowAtScreenPoint(POINT pt) { return WindowAtPointFrom(&TopLevelWindows(), pt); }

// Unlike WindowAtScreenPoint, the search starts at a given window, so it also works inside a held
// one. Gives 0 when the root is hidden or the point lies outside it.
HWND WindowAtPointIn(HWND root, POINT pt) {
  Window* r = W(root);
  if (!r || !(r->style & WS_VISIBLE) || !PtInRect(&r->rect, pt)) return 0;
  if (!PtInRect(&r->client, pt)) return root;
  HWND inner = WindowAtPointFrom(&r->children, pt);
  return inner ? inner : root;
}

// Screen coordinates travel as two 16-bit words. Negative ones survive, because DefWindowProcA
// reads them back with their sign.
LRESULT HitTest(HWND h, POINT pt) {
  return SendMessageA(h, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

// Asks the clicked window whether the click should activate its top-level window. The result is
// true when the click itself is to be swallowed; an already active window is not asked.
bool MouseActivate(HWND target, LRESULT hit, UINT message) {
  HWND root = GetAncestor(target, GA_ROOT);
  if (!root || root == ws().active) return false;
  LRESULT r = SendMessageA(target, WM_MOUSEACTIVATE, root, MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(message)));
  if ((r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) && W(root)) Activate(root, WA_CLICKACTIVE);
  return r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT;
}

// The procedure is read from the record for each message, so one installed with SetWindowLongPtrA
// takes effect with the next message. A window without a procedure gets the default handling.
LRESULT CallProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = W(h);
  if (!w) return 0;
  WNDPROC proc = w->proc;
  if (!proc) return DefWindowProcA(h, message, wparam, lparam);
  return proc(h, message, wparam, lparam);
}

// Both ends are included, and 0 to 0 means no filter at all.
bool MatchesRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

void SetRemoteWindows(const RemoteWindows& hooks) { ws().remote = hooks; }
void SetPaintDCHooks(const PaintDCHooks& hooks) { ws().dc = hooks; }

BOOL RemoteSend(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  auto& r = ws().remote;
  return r.send ? r.send(h, m, wp, lp, result) : FALSE_;
}
BOOL RemotePost(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  auto& r = ws().remote;
  return r.post ? r.post(h, m, wp, lp) : FALSE_;
}
BOOL RemoteSendTimeout(HWND h, UINT m, WPARAM wp, LPARAM lp, UINT timeout, LRESULT* result) {
  auto& r = ws().remote;
  // Without a hook that knows timeouts, the ordinary remote send is used and the timeout is not
  // applied.
  if (r.send_timeout) return r.send_timeout(h, m, wp, lp, timeout, result);
  return RemoteSend(h, m, wp, lp, result);
}
DWORD ThreadId() { return kThreadId; }

// The answering side of AskOwner: carries out an operation on a window of this process. The six
// numbers of arg serve as input or output depending on the operation. False means that the window
// or the operation is not known; failure of the operation itself is reported through *value.
bool RunWindowOp(UINT op, HWND h, int32_t arg[6], int64_t* value) {
  Window* w = W(h);
  if (!w || h == ws().desktop) return false;
  switch (op) {
    case kOpParent: *value = GetParent(h); return true;
    case kOpClientRect:
      // The rectangle goes back in arg, in screen coordinates, and *value is left alone.
      // ClientArea reads it in this order.
      arg[0] = w->client.left, arg[1] = w->client.top, arg[2] = w->client.right, arg[3] = w->client.bottom;
      return true;
    case kOpVisible: *value = IsWindowVisible(h); return true;
    case kOpShow: *value = ShowWindow(h, arg[0]); return true;
    case kOpPlace:
      *value = SetWindowPos(h, static_cast<HWND>(arg[0]), arg[1], arg[2], arg[3], arg[4], static_cast<UINT>(arg[5]));
      return true;
    case kOpForeground: *value = SetForegroundWindow(h); return true;
    case kOpClassName: {
      // The name travels in the 24 bytes of the six numbers, so at most 23 characters and the NUL
      // arrive at the other side.
      char name[sizeof(int32_t) * 6] = {};
      *value = GetClassNameA(h, name, sizeof name);
      std::memcpy(arg, name, sizeof name);
      return true;
    }
    default: return false;
  }
}

}  // namespace detail

namespace {

// One of the window operations, run by the process that owns a window of another process.
bool AskOwner(HWND h, UINT op, int32_t arg[6], int64_t* value) {
  // False when no hook is installed or the hook does not answer; callers then treat the handle as
  // unknown.
  auto& r = ws().remote;
  return r.ask && r.ask(h, op, arg, value);
}

bool AskOwner(HWND h, UINT op, int64_t* value) {
  int32_t arg[6] = {};
  return AskOwner(h, op, arg, value);
}

// The screen rectangle of a window's client area, of this process or another.
bool ClientArea(HWND h, RECT* out) {
  if (Window* w = W(h)) {
    *out = w->client;
    return true;
  }
  int32_t arg[6] = {};
  int64_t unused = 0;
  // The answer comes back in arg; the separate value has no meaning for this operation.
  if (!h || !AskOwner(h, kOpClientRect, arg, &unused)) return false;
  *out = {arg[0], arg[1], arg[2], arg[3]};
  return true;
}

}  // namespace

// ---- Classes ---------------------------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // The test for a number in place of the name, which also catches null, has to come before the
  // first character is read. Class and window extra bytes are limited to 0 to 40000, so the sizes
  // allocated from them later stay small and positive.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || IsIntAtom(wc->lpszClassName) ||
      !*wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > 40000 ||
      wc->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WndClassRec rec;
  rec.name = wc->lpszClassName;
  rec.style = wc->style;
  rec.proc = wc->lpfnWndProc;
  rec.cls_extra = wc->cbClsExtra;
  rec.wnd_extra = wc->cbWndExtra;
  rec.instance = wc->hInstance;
  rec.icon = wc->hIcon;
  rec.icon_small = wc->hIconSm;
  rec.cursor = wc->hCursor;
  rec.background = wc->hbrBackground;
  rec.has_menu_name = wc->lpszMenuName != nullptr;
  if (wc->lpszMenuName && !IsIntAtom(wc->lpszMenuName)) rec.menu_name = wc->lpszMenuName;
  RegisterSystemClasses();
  return RegisterClassRec(rec);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widened to the larger structure with no small icon, so both functions share one set of checks.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, 0};
  return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(const char* class_name, HINSTANCE instance) {
  WinSys& s = ws();
  for (auto it = s.classes.begin(); it != s.classes.end(); ++it) {
    WndClassRec& c = **it;
    // System classes cannot be removed, and a program class of the same name may still follow in
    // the list.
    if (c.system) continue;
    bool match = IsIntAtom(class_name) ? c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(class_name))
                                       : class_name && SameTextNoCase(c.name.c_str(), class_name);
    if (!match) continue;
    // A class of another instance is reported as missing, unless it was registered for global use.
    if (c.instance != instance && !(c.style & CS_GLOBALCLASS)) break;
    // Live windows point at this record, so it must stay until the last of them is removed.
    if (c.windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE_;
    }
    s.classes.erase(it);
    return TRUE_;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE_;
}

// The instance takes no part in the search. The strings handed out lie inside the class record and
// last until the class is unregistered. Success is the class atom, which is never 0 for a
// registered class.
BOOL GetClassInfoExA(HINSTANCE /*instance*/, const char* class_name, WNDCLASSEXA* out) {
  WndClassRec* c = FindClassRec(class_name);
  if (!c || !out) {
    SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE_;
  }
  *out = {sizeof(WNDCLASSEXA), c->style, c->proc, c->cls_extra, c->wnd_extra, c->instance, c->icon, c->cursor,
          c->background, c->has_menu_name ? c->menu_name.c_str() : nullptr, c->name.c_str(), c->icon_small};
  return static_cast<BOOL>(c->atom);
}

BOOL GetClassInfoA(HINSTANCE instance, const char* class_name, WNDCLASSA* out) {
  WNDCLASSEXA ex;
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  // The strings copied on from here still belong to the class record and not to the local
  // structure.
  BOOL r = GetClassInfoExA(instance, class_name, &ex);
  if (r) {
    *out = {ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon,
            ex.hCursor, ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  }
  return r;
}

int GetClassNameA(HWND hwnd, char* buffer, int size) {
  Window* w = W(hwnd);
  int32_t arg[6] = {};
  int64_t length = 0;
  // A window of the connected peer: its owner names the class.
  if (!w && buffer && hwnd && AskOwner(hwnd, kOpClassName, arg, &length) && length > 0) {
    // One byte longer than the transferred data and zero-filled, so the text ends even if all 24
    // bytes are used.
    char name[sizeof arg + 1] = {};
    std::memcpy(name, arg, sizeof arg);
    int n;
    CopyText(name, buffer, size, &n);
    return n;
  }
  if (!w || !buffer) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window without a class record, which the desktop is, reports a fixed class name.
  int n;
  CopyText(w->cls ? w->cls->name : std::string("#32769"), buffer, size, &n);
  return n;
}

DWORD GetClassLongA(HWND hwnd, int index) {
  Window* w = W(hwnd);
  if (!w || !w->cls) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Indexes from 0 up are byte offsets into the extra bytes of the class, negative ones name
  // fields. With 8 extra bytes, offsets 0 to 4 work and 5 fails, because 5 + 4 exceeds 8.
  WndClassRec& c = *w->cls;
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > c.cls_bytes.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    DWORD v;
    // Copied byte by byte, since a caller may pass an offset that is not a multiple of 4.
    std::memcpy(&v, c.cls_bytes.data() + index, 4);
    return v;
  }
  switch (index) {
    case GCL_STYLE: return c.style;
    case GCL_CBWNDEXTRA: return static_cast<DWORD>(c.wnd_extra);
    case GCL_CBCLSEXTRA: return static_cast<DWORD>(c.cls_extra);
    case GCL_HBRBACKGROUND: return c.background;
    case GCL_HCURSOR: return c.cursor;
    case GCL_HICON: return c.icon;
    case GCW_ATOM: return c.atom;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
  Window* w = W(hwnd);
  if (!w || !w->cls) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WndClassRec& c = *w->cls;
  // This read also sets the last error for an offset out of range, so the check below can return
  // without setting it again.
  DWORD old = GetClassLongA(hwnd, index);
  DWORD v = static_cast<DWORD>(value);
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > c.cls_bytes.size()) return 0;
    std::memcpy(c.cls_bytes.data() + index, &v, 4);
    return old;
  }
  // A change here applies to all windows of the class, present and future, but nothing is
  // repainted by it. The remaining fields cannot be written and give an error.
  switch (index) {
    case GCL_STYLE: c.style = v; break;
    case GCL_HBRBACKGROUND: c.background = v; break;
    case GCL_HCURSOR: c.cursor = v; break;
    case GCL_HICON: c.icon = v; break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
  return old;
}

// ---- Creation and destruction -------------------------------------------------------------------------

HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  // Builds the record, enters it in the table and then sends WM_NCCREATE, WM_NCCALCSIZE,
  // WM_CREATE, WM_SIZE and WM_MOVE in that order, with the parent's notification and the showing
  // last. The window can be destroyed in any handler, in which case the result is 0.
  WinSys& s = ws();
  WndClassRec* cls = FindClassRec(class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return 0;
  }
  // Naming the desktop is the same as naming no parent.
  if (parent == s.desktop) parent = 0;
  if (parent && !W(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return 0;
  }
  auto rec = std::make_unique<Window>();
  Window& w = *rec;
  w.h = NewHandle();
  w.cls = cls;
  w.proc = cls->proc;
  // The window starts hidden whatever the caller asked for. ShowWindow at the end turns it
  // visible, so it gets the same messages and repaint as a later show.
  w.style = style & ~WS_VISIBLE;
  w.ex_style = ex_style;
  w.menu = menu;
  w.instance = instance;
  w.extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
  bool child = (style & WS_CHILD) != 0;
  if (child) {
    w.parent = parent;
  } else {
    w.parent = s.desktop;
    // An owner is a top-level window: when a button is passed as parent of a popup, the dialog
    // around the button becomes the owner.
    w.owner = parent ? GetAncestor(parent, GA_ROOT) : 0;
    if (!(style & (WS_POPUP | WS_CHILD))) w.style |= WS_CLIPSIBLINGS | WS_CAPTION;  // overlapped windows
  }
  // A default x also replaces y. Overlapped windows step down by 26 pixels: 0, 26, 52 and so on up
  // to 182, then 0 again.
  if (x == CW_USEDEFAULT) {
    if (child || (style & WS_POPUP)) {
      x = y = 0;
    } else {
      x = y = 26 * (s.cascade++ % 8);
    }
  }
  // A default width replaces the height as well. On an 800 by 600 screen an overlapped window
  // becomes 600 by 450.
  if (width == CW_USEDEFAULT) {
    if (child || (style & WS_POPUP)) {
      width = height = 0;
    } else {
      width = s.screen_w * 3 / 4;
      height = s.screen_h * 3 / 4;
    }
  }
  POINT o = ClientOrigin(w.parent);
  w.rect = {x + o.x, y + o.y, x + o.x + std::max(width, 0), y + o.y + std::max(height, 0)};
  w.client = w.rect;
  // The place to restore to, should the window be minimized or maximized later.
  w.normal = ToParentClient(w, w.rect);
  HWND h = w.h;
  cls->windows++;
  // From here on the table owns the record. It is entered before the first message, because the
  // procedure can only be reached through the handle.
  s.windows[h] = std::move(rec);
  // A new top-level window goes on top; a new child below its siblings, so that the children's order
  // (and a dialog's tab order) is the order in which they were made.
  PlaceInZOrder(*W(h), child ? HWND_BOTTOM : HWND_TOP);

  // Carries the style the caller asked for, with WS_VISIBLE if given, while the record does not
  // have that bit yet.
  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title,
                   class_name, ex_style};
  // A zero answer refuses the window. It is told WM_NCDESTROY but not WM_DESTROY, since WM_CREATE
  // never reached it.
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (W(h)) {
      SendMessageA(h, WM_NCDESTROY, 0, 0);
      RemoveWindow(h);
    }
    return 0;
  }
  if (!W(h)) return 0;
  // In this form the message carries a single rectangle and not the three that SetWindowPosImpl
  // sends. The procedure turns the window rectangle into the client rectangle, and an inverted
  // result is widened to empty.
  RECT r = ToParentClient(*W(h), W(h)->rect);
  SendMessageA(h, WM_NCCALCSIZE, FALSE_, reinterpret_cast<LPARAM>(&r));
  if (Window* cw = W(h)) cw->client = {r.left + o.x, r.top + o.y, std::max(r.right, r.left) + o.x, std::max(r.bottom, r.top) + o.y};
  // By now the window counts as created, so -1 takes it down the normal way with the full set of
  // destruction messages.
  if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return 0;
  }
  Window* cw = W(h);
  if (!cw) return 0;
  WPARAM size_kind = (cw->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (cw->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
  RECT cpc = ToParentClient(*cw, cw->client);
  cw->size_sent = true;
  // A new window hears of its first size and position directly, since its creation did not go
  // through SetWindowPosImpl.
  SendMessageA(h, WM_SIZE, size_kind,
               MAKELPARAM(static_cast<WORD>(cpc.right - cpc.left), static_cast<WORD>(cpc.bottom - cpc.top)));
  SendMessageA(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(cpc.left), static_cast<WORD>(cpc.top)));
  if (child && !(ex_style & WS_EX_NOPARENTNOTIFY) && W(h))
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(static_cast<WORD>(WM_CREATE), static_cast<WORD>(menu)),
                 static_cast<LPARAM>(h));
  if ((style & WS_VISIBLE) && W(h)) ShowWindow(h, SW_SHOW);
  return W(h) ? h : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  WinSys& s = ws();
  Window* w = W(hwnd);
  if (!w || hwnd == s.desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  // Already on its way out: a handler of one of the destruction messages has called this again.
  if (w->destroying) return TRUE_;
  w->destroying = true;
  // The parent hears of it while the window and its children are still complete.
  if (!IsTop(*w) && !(w->ex_style & WS_EX_NOPARENTNOTIFY))
    SendMessageA(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(static_cast<WORD>(WM_DESTROY), static_cast<WORD>(w->menu)),
                 static_cast<LPARAM>(hwnd));
  // Owned windows go first.
  for (bool again = true; again;) {
    // Destroying one window changes the list being walked, so the search starts again after each.
    // It ends because windows already marked as being destroyed are skipped.
    again = false;
    for (HWND t : TopLevelWindows()) {
      Window* tw = W(t);
      if (tw && tw->owner == hwnd && !tw->destroying) {
        DestroyWindow(t);
        again = true;
        break;
      }
    }
  }
  // Hiding first makes the windows below repaint the area and lets go of capture and activation in
  // the usual way.
  if ((w = W(hwnd)) && (w->style & WS_VISIBLE))
    SetWindowPosImpl(hwnd, 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!W(hwnd)) return TRUE_;
  // A window that is active although hidden missed the step above and passes activation on here.
  if (IsTop(*W(hwnd))) PassActivationOn(hwnd);
  if (s.capture && IsDescendantOrSelf(hwnd, s.capture)) ReleaseCapture();
  // The focus is cleared before WM_KILLFOCUS, and this happens before WM_DESTROY, while the window
  // that loses it can still handle the message.
  if (s.focus && IsDescendantOrSelf(hwnd, s.focus)) {
    HWND f = s.focus;
    s.focus = 0;
    SendMessageA(f, WM_KILLFOCUS, 0, 0);
    NoteFocus(f, 0);
  }
  DestroyTree(hwnd);
  return TRUE_;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE_;
  if (W(hwnd)) return TRUE_;
  auto& r = ws().remote;
  return r.is_window ? r.is_window(hwnd) : FALSE_;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  Window* w = W(hwnd);
  if (!w || parent == hwnd) return FALSE_;
  // The climb ends at the first window without the child style, so a popup and its contents are
  // not children of the window behind them.
  for (; w && (w->style & WS_CHILD); w = W(w->parent))
    if (w->parent == parent) return TRUE_;
  return FALSE_;
}

BOOL IsWindowVisible(HWND hwnd) {
  int64_t shown = 0;
  // A window of another process is judged by its owner; no answer counts as not visible.
  if (!W(hwnd)) return hwnd && AskOwner(hwnd, kOpVisible, &shown) && shown ? TRUE_ : FALSE_;
  return VisibleWithAncestors(hwnd) ? TRUE_ : FALSE_;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = W(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE_ : FALSE_;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE_ : FALSE_;
  // No message is sent when the state is already the one asked for. The return value tells the
  // earlier state: non-zero if the window was disabled.
  if (!enable == !!was_disabled) return was_disabled;
  if (!enable) {
    // Sent while the window is still enabled, so that it can end a drag or a similar mode. It may
    // be destroyed by that.
    SendMessageA(hwnd, WM_CANCELMODE, 0, 0);
    if (!(w = W(hwnd))) return was_disabled;
    w->style |= WS_DISABLED;
    // Focus and capture are taken away from descendants too, not just from the window itself.
    if (ws().focus && IsDescendantOrSelf(hwnd, ws().focus)) SetFocus(0);
    if (ws().capture && IsDescendantOrSelf(hwnd, ws().capture)) ReleaseCapture();
  } else {
    w->style &= ~WS_DISABLED;
  }
  SendMessageA(hwnd, WM_ENABLE, enable ? TRUE_ : FALSE_, 0);
  return was_disabled;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = W(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE_ : FALSE_;
}

BOOL IsZoomed(HWND hwnd) {
  Window* w = W(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? TRUE_ : FALSE_;
}

HWND GetDesktopWindow() { return ws().desktop; }

// ---- Tree walks ---------------------------------------------------------------------------------------------

HWND GetParent(HWND hwnd) {
  Window* w = W(hwnd);
  if (!w) {
    int64_t parent = 0;
    if (hwnd && AskOwner(hwnd, kOpParent, &parent)) return static_cast<HWND>(parent);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The answer depends on the kind of window: a child gives its parent, a held window its holder
  // in the other process, a popup its owner. An overlapped window gives 0 even if it is owned.
  if (w->style & WS_CHILD) return w->parent;
  if (w->foreign_parent) return w->foreign_parent;
  if (w->style & WS_POPUP) return w->owner;
  return 0;
}

HWND SetParent(HWND hwnd, HWND new_parent) {
  WinSys& s = ws();
  Window* w = W(hwnd);
  // A parent in another process holds the window: it stays one of this process's top-level windows,
  // placed over the parent's client area and drawn by the parent's process.
  if (w && hwnd != s.desktop && new_parent && !W(new_parent) && IsWindow(new_parent)) {
    RECT area{};
    const bool known = ClientArea(new_parent, &area);
    // Noted first, because the steps below change it.
    const HWND old = w->foreign_parent ? w->foreign_parent : (w->style & WS_CHILD) ? w->parent : s.desktop;
    // A held window must hang below the desktop here, so a child is first moved there by the
    // ordinary route.
    if (w->style & WS_CHILD) SetParent(hwnd, 0);
    if (!(w = W(hwnd))) return 0;
    // Done before the new holder is recorded: ExposeScreenRect ignores held windows, and the area
    // left on this screen would not be repainted.
    if (!w->foreign_parent && (w->style & WS_VISIBLE)) ExposeScreenRect(*w, w->rect, nullptr);
    if (w->foreign_parent && w->foreign_parent != new_parent) HeldReleased(hwnd);
    w->foreign_parent = new_parent;
    // Coordinates of the window are counted from here as long as it is held, see ParentOrigin. If
    // the holder's area could not be found out, this is (0, 0).
    w->foreign_origin = {area.left, area.top};
    HeldPlaced(hwnd);
    // The window is made to fill the holder's client area.
    if (known)
      SetWindowPosImpl(hwnd, 0, 0, 0, area.right - area.left, area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if ((w = W(hwnd))) InvalidateTree(*w, ClientBox(*w), true, true);  // it is drawn again where it is shown now
    return old;
  }
  // Being given a parent in this process, or none, ends the holding; then the ordinary steps
  // follow.
  if (w && w->foreign_parent) {
    HeldReleased(hwnd);
    w->foreign_parent = 0;
    if (w->style & WS_VISIBLE) InvalidateTree(*w, ClientBox(*w), true, true);
  }
  if (!w || hwnd == s.desktop || (new_parent && !W(new_parent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!new_parent) new_parent = s.desktop;
  // A window cannot be put inside itself or its own descendant, since the tree would turn into a
  // ring and the parent walks would not end.
  if (IsDescendantOrSelf(hwnd, new_parent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HWND old = w->parent;
  bool visible = (w->style & WS_VISIBLE) != 0;
  // Hidden at the old place and shown at the new one, so that the repaint of both places follows
  // from the usual hide and show.
  if (visible) SetWindowPosImpl(hwnd, 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!(w = W(hwnd))) return 0;
  // The window keeps its position relative to its parent's client area.
  RECT pc = ToParentClient(*w, w->rect);
  if (Window* p = W(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
  // The child style is not touched by this; the caller changes it separately when needed.
  w->parent = new_parent;
  if (new_parent == s.desktop) w->owner = 0;
  POINT o = ClientOrigin(new_parent);
  // Example: a child at 30 inside a client area starting at x 100 stands at 130 on the screen.
  // Under a parent whose client area starts at 400 it moves by 30 + 400 - 130 = 300, to 430.
  OffsetTree(*w, pc.left + o.x - w->rect.left, pc.top + o.y - w->rect.top);
  PlaceInZOrder(*w, HWND_TOP);
  if (visible) SetWindowPosImpl(hwnd, 0, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  return old == s.desktop ? s.desktop : old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  WinSys& s = ws();
  Window* w = W(hwnd);
  if (!w || hwnd == s.desktop) return 0;
  // GA_ROOT climbs parents up to the window just below the desktop; GA_ROOTOWNER goes on from
  // there through owners. For a message box owned by a dialog owned by the main window it gives
  // the main window.
  switch (flags) {
    case GA_PARENT:
      return w->parent;
    case GA_ROOT:
      while (w->parent != s.desktop && W(w->parent)) w = W(w->parent);
      return w->h;
    case GA_ROOTOWNER: {
      HWND r = GetAncestor(hwnd, GA_ROOT);
      for (Window* o = W(r); o && o->owner && W(o->owner); o = W(o->owner)) r = o->owner;
      return r;
    }
    default:
      return 0;
  }
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (cmd == GW_CHILD) {
    if (HWND held = FirstForeignChild(hwnd)) return held;  // above its own children
    return w->children.empty() ? 0 : w->children.front();
  }
  if (cmd == GW_OWNER) return w->owner;
  if (cmd == GW_ENABLEDPOPUP) {
    // The frontmost owned window that is visible and enabled, or 0 when there is none.
    for (HWND t : TopLevelWindows()) {
      Window* tw = W(t);
      if (tw && tw->owner == hwnd && (tw->style & WS_VISIBLE) && !(tw->style & WS_DISABLED)) return t;
    }
    return 0;
  }
  // The desktop has no parent and so no sibling list to look in.
  if (hwnd == ws().desktop) return 0;
  const auto& sib = Siblings(*w);
  auto it = std::find(sib.begin(), sib.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return (it != sib.end() && it + 1 != sib.end()) ? *(it + 1) : 0;
    case GW_HWNDPREV: return (it != sib.end() && it != sib.begin()) ? *(it - 1) : 0;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : ws().desktop, GW_CHILD); }

// Activate records the popup on the topmost owner. If that popup is gone, hidden or disabled by
// now, the answer is the owner itself.
HWND GetLastActivePopup(HWND owner) {
  Window* w = W(owner);
  if (!w) return 0;
  Window* p = W(w->last_active_popup);
  return (p && (p->style & WS_VISIBLE) && !(p->style & WS_DISABLED)) ? p->h : owner;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE_;
  // The callback may create or destroy windows, so it runs over a copy. Windows destroyed
  // meanwhile are skipped and new ones are not visited.
  std::vector<HWND> snapshot = TopLevelWindows();
  for (HWND h : snapshot)
    if (W(h) && !proc(h, lparam)) return FALSE_;
  return TRUE_;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  Window* p = W(parent ? parent : ws().desktop);
  if (!p || !proc) return FALSE_;
  // The whole subtree is collected before the first callback, for the same reason as in
  // EnumWindows. A window comes before its own children and siblings come front to back. No parent
  // means the whole tree.
  std::vector<HWND> all;
  std::vector<HWND> stack(p->children.rbegin(), p->children.rend());
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    all.push_back(h);
    if (Window* w = W(h)) stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
  }
  for (HWND h : all)
    if (W(h) && !proc(h, lparam)) return FALSE_;
  return TRUE_;
}

HWND FindWindowA(const char* class_name, const char* title) {
  WndClassRec* cls = nullptr;
  // A class that is not registered cannot have windows, so the search ends at once.
  if (class_name && !(cls = FindClassRec(class_name))) return 0;
  for (HWND h : TopLevelWindows()) {
    Window* w = W(h);
    if (!w || (cls && w->cls != cls)) continue;
    // Compares the stored title without sending WM_GETTEXT; a window that answers that message
    // with other text is found by its stored title.
    if (title && !SameTextNoCase(w->title.c_str(), title)) continue;
    return h;
  }
  return 0;
}

HWND WindowFromPoint(POINT pt) {
  HWND h = WindowAtScreenPoint(pt);
  // A disabled child passes the point on to its parent.
  for (Window* w = W(h); w && (w->style & WS_CHILD) && (w->style & WS_DISABLED); w = W(w->parent)) h = w->parent;
  return h;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  Window* p = W(parent);
  if (!p) return 0;
  // The point is relative to the client area while child rectangles are in screen coordinates.
  // Hidden and disabled children count as well, and only direct children are looked at.
  POINT sp{pt.x + p->client.left, pt.y + p->client.top};
  for (HWND c : p->children) {
    Window* cw = W(c);
    if (cw && PtInRect(&cw->rect, sp)) return c;
  }
  RECT box = ClientBox(*p);
  return PtInRect(&box, pt) ? parent : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  // A window of another process is not asked about and gives 0.
  if (!W(hwnd)) return 0;
  if (process_id) *process_id = kProcessId;
  return kThreadId;
}

// ---- Words, properties, text ---------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index >= 0) {
    // The whole value has to fit: the offset plus the size of LONG_PTR may not pass the end of the
    // window's extra bytes.
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return static_cast<LONG_PTR>(w->instance);
    // One index with two meanings: the owner of a top-level window, the parent of a child.
    case GWLP_HWNDPARENT: return static_cast<LONG_PTR>(IsTop(*w) ? w->owner : w->parent);
    case GWLP_ID: return static_cast<LONG_PTR>(w->menu);
    // The cast through the signed 32-bit type extends the sign, so a style with its top bit set,
    // as WS_POPUP has, comes out negative.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA: return w->user_data;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  if (index >= 0) {
    if (static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) return 0;
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_HINSTANCE: w->instance = static_cast<HINSTANCE>(value); break;
    case GWLP_HWNDPARENT:
      // An owner that does not exist becomes 0. For a child window the value is ignored; its
      // parent is changed with SetParent.
      if (IsTop(*w)) w->owner = W(static_cast<HWND>(value)) ? static_cast<HWND>(value) : 0;
      break;
    case GWLP_ID: w->menu = static_cast<HMENU>(value); break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      // The window hears of a style change before and after; it may adjust the new style first.
      STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
      WPARAM which = static_cast<WPARAM>(static_cast<intptr_t>(index));
      SendMessageA(hwnd, WM_STYLECHANGING, which, reinterpret_cast<LPARAM>(&ss));
      if (!(w = W(hwnd))) return old;
      (index == GWL_STYLE ? w->style : w->ex_style) = ss.styleNew;
      // The handler of the first message may have written to the structure, so the old style is
      // put back. Changing a style recalculates and repaints nothing; a new frame needs
      // SetWindowPos with SWP_FRAMECHANGED.
      ss.styleOld = static_cast<DWORD>(old);
      SendMessageA(hwnd, WM_STYLECHANGED, which, reinterpret_cast<LPARAM>(&ss));
      break;
    }
    case GWLP_USERDATA: w->user_data = value; break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
  return old;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG v;
    std::memcpy(&v, w->extra.data() + index, 4);
    return v;
  }
  // A procedure's address may not fit in the 32-bit result, so it is available only through
  // GetWindowLongPtrA.
  if (index == GWL_WNDPROC) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index >= 0) {
    if (static_cast<size_t>(index) + 4 > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    // Handled here and not by the pointer-sized version, which would need more room and overwrite
    // the bytes after these four.
    LONG old;
    std::memcpy(&old, w->extra.data() + index, 4);
    std::memcpy(w->extra.data() + index, &value, 4);
    return old;
  }
  if (index == GWL_WNDPROC) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

WORD GetWindowWord(HWND hwnd, int index) {
  Window* w = W(hwnd);
  // Word access covers the extra bytes only; there are no named fields for negative indexes.
  if (!w || index < 0 || static_cast<size_t>(index) + 2 > w->extra.size()) {
    SetLastError(w ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WORD v;
  std::memcpy(&v, w->extra.data() + index, 2);
  return v;
}

WORD SetWindowWord(HWND hwnd, int index, WORD value) {
  // A bad handle or index sets the last error in this call, so the check below does not.
  WORD old = GetWindowWord(hwnd, index);
  Window* w = W(hwnd);
  if (!w || index < 0 || static_cast<size_t>(index) + 2 > w->extra.size()) return 0;
  std::memcpy(w->extra.data() + index, &value, 2);
  return old;
}

BOOL SetPropA(HWND hwnd, const char* name, HANDLE data) {
  Window* w = W(hwnd);
  if (!w || !name) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  std::string key = PropKey(name);
  for (auto& p : w->props) {
    // A property that already exists is overwritten, so a name occurs once in the list.
    if (p.first == key) {
      p.second = data;
      return TRUE_;
    }
  }
  w->props.emplace_back(std::move(key), data);
  return TRUE_;
}

HANDLE GetPropA(HWND hwnd, const char* name) {
  Window* w = W(hwnd);
  if (!w || !name) return 0;
  std::string key = PropKey(name);
  for (auto& p : w->props)
    if (p.first == key) return p.second;
  return 0;
}

HANDLE RemovePropA(HWND hwnd, const char* name) {
  Window* w = W(hwnd);
  if (!w || !name) return 0;
  std::string key = PropKey(name);
  for (auto it = w->props.begin(); it != w->props.end(); ++it) {
    if (it->first == key) {
      HANDLE d = it->second;
      w->props.erase(it);
      return d;
    }
  }
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = W(hwnd);
  // The menu field doubles as the control id of a child window; other windows have none.
  return (w && (w->style & WS_CHILD)) ? static_cast<int>(w->menu) : 0;
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Emptied first, so that the caller has a valid empty text even when the window is unknown or
  // does not answer.
  buffer[0] = 0;
  if (!W(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Asked by message, because the window's own procedure may keep its text elsewhere than in the
  // stored title.
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) { return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  if (!W(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  return static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

// ---- Placement ---------------------------------------------------------------------------------------------

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  if (hwnd && !W(hwnd)) {
    // The order of these six values is the one RunWindowOp unpacks for kOpPlace. The mask keeps
    // the internal flag bits out. If nobody answers, the call below reports the invalid handle.
    int32_t arg[6] = {static_cast<int32_t>(insert_after), x, y, cx, cy, static_cast<int32_t>(flags & 0x07FF)};
    int64_t done = 0;
    if (AskOwner(hwnd, kOpPlace, arg, &done)) return done ? TRUE_ : FALSE_;
  }
  return SetWindowPosImpl(hwnd, insert_after, x, y, cx, cy, flags & 0x07FF);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Without SWP_NOACTIVATE this also activates a visible, enabled top-level window.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPosImpl(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL ShowOwnedPopups(HWND owner, BOOL show) {
  // Remembers which popups were hidden for each owner, so that showing brings back those and not
  // popups that were hidden for another reason.
  static std::map<HWND, std::vector<HWND>> hidden;
  if (!IsWindow(owner)) return FALSE_;
  if (!show) {
    // The callback cannot capture local variables, so the owner and its list travel through the
    // numeric parameter.
    std::pair<HWND, std::vector<HWND>*> walk(owner, &hidden[owner]);
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
          auto* pair = reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(data);
          if (GetWindow(w, GW_OWNER) == pair->first && IsWindowVisible(w) &&
              (static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & WS_POPUP)) {
            ShowWindow(w, SW_HIDE);
            pair->second->push_back(w);
          }
          return TRUE_;
        },
        reinterpret_cast<LPARAM>(&walk));
    return TRUE_;
  }
  auto it = hidden.find(owner);
  if (it == hidden.end()) return TRUE_;
  for (HWND w : it->second)
    if (IsWindow(w)) ShowWindow(w, SW_SHOWNA);
  // Forgotten after use: a second show does nothing until popups are hidden again.
  hidden.erase(it);
  return TRUE_;
}

// Works out the flags and rectangle for a show command and leaves the change to SetWindowPosImpl.
// The result is whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
  Window* w = W(hwnd);
  if (!w && hwnd) {
    int32_t arg[6] = {cmd};
    int64_t was = 0;
    if (AskOwner(hwnd, kOpShow, arg, &was)) return was ? TRUE_ : FALSE_;
  }
  if (!w || hwnd == ws().desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  BOOL was_visible = (w->style & WS_VISIBLE) ? TRUE_ : FALSE_;
  bool top = IsTop(*w);
  UINT swp = SWP_NOZORDER;
  // Child windows are never activated; for top-level windows it depends on the command.
  bool show = true, activate = top;
  enum { kKeep, kNormal, kMin, kMax } geometry = kKeep;
  switch (cmd) {
    case SW_HIDE: show = false; activate = false; break;
    case SW_SHOWNORMAL: case SW_RESTORE: case SW_SHOWDEFAULT: geometry = kNormal; break;
    case SW_SHOWNOACTIVATE: geometry = kNormal; activate = false; break;
    case SW_SHOW: break;
    case SW_SHOWNA: activate = false; break;
    case SW_SHOWMINIMIZED: geometry = kMin; break;
    case SW_MINIMIZE: case SW_SHOWMINNOACTIVE: geometry = kMin; activate = false; break;
    case SW_SHOWMAXIMIZED: geometry = kMax; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE_;
  }
  if (!show && !was_visible) return FALSE_;
  // WM_SHOWWINDOW goes out only when the visibility really changes, not on minimizing a visible
  // window for example.
  if (show != !!was_visible) {
    SendMessageA(hwnd, WM_SHOWWINDOW, show ? TRUE_ : FALSE_, 0);
    if (!(w = W(hwnd))) return was_visible;
  }
  int x = 0, y = 0, cx = 0, cy = 0;
  bool was_normal = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  if (geometry != kKeep) {
    // Saved only while the window is in its normal state. Going from minimized to maximized must
    // not overwrite the place it will be restored to.
    if (was_normal) w->normal = ToParentClient(*w, w->rect);
    RECT r = w->normal;
    if (geometry == kNormal) {
      if (was_normal) geometry = kKeep;
      w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    } else if (geometry == kMin) {
      if (w->style & WS_MINIMIZE) geometry = kKeep;
      w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
      // A minimized window is parked far off the screen, at (-32000, -32000), and keeps its
      // visible bit.
      r = {-32000, -32000, -32000 + GetSystemMetrics(SM_CXMINIMIZED), -32000 + GetSystemMetrics(SM_CYMINIMIZED)};
      swp |= SWP_FRAMECHANGED;
    } else {
      if (w->style & WS_MAXIMIZE) geometry = kKeep;
      w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      RECT scr{0, 0, ws().screen_w, ws().screen_h};
      if (top) {
        RECT ins = FrameInsets(w->style & ~WS_CAPTION, w->ex_style, false);
        // The sizing border hangs over the edges of the screen. At 800 by 600 with a 4-pixel frame
        // the rectangle is {-4, -4, 804, 604}, which is 808 by 608, in line with the maximized
        // size GetSystemMetrics gives.
        r = {scr.left + ins.left, scr.top + ins.top, scr.right + ins.right, scr.bottom + ins.bottom};
      } else if (Window* p = W(w->parent)) {
        // A maximized child fills its parent's client area.
        r = ClientBox(*p);
      }
    }
    x = r.left, y = r.top, cx = r.right - r.left, cy = r.bottom - r.top;
    // The minimized and maximized bits were changed directly above, so the client area must be
    // computed again even if the size should come out the same.
    if (geometry != kKeep) swp |= SWP_FRAMECHANGED;
  }
  if (geometry == kKeep) swp |= SWP_NOMOVE | SWP_NOSIZE;
  swp |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  if (!activate) swp |= SWP_NOACTIVATE;
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINNOACTIVE) {
    SetWindowPosImpl(hwnd, 0, x, y, cx, cy, swp);
    // SetWindowPosImpl passes activation on for hidden windows only, and a minimized one is not
    // hidden.
    if (W(hwnd) && top) PassActivationOn(hwnd);
  } else {
    SetWindowPosImpl(hwnd, 0, x, y, cx, cy, swp);
  }
  return was_visible;
}

BOOL CloseWindow(HWND hwnd) {
  if (!W(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  ShowWindow(hwnd, SW_MINIMIZE);
  return TRUE_;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Window* w = W(hwnd);
  const auto& remote = ws().remote;
  // Rectangles of windows in another process have a hook of their own and do not go through
  // AskOwner.
  if (rect && !w && hwnd && remote.window_rect && remote.window_rect(hwnd, rect)) return TRUE_;
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  *rect = w->rect;
  return TRUE_;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT area{};
  if (!rect || !ClientArea(hwnd, &area)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  *rect = {0, 0, area.right - area.left, area.bottom - area.top};
  return TRUE_;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  RECT area{};
  if (!pt || !ClientArea(hwnd, &area)) return FALSE_;
  pt->x -= area.left;
  pt->y -= area.top;
  return TRUE_;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  RECT area{};
  if (!pt || !ClientArea(hwnd, &area)) return FALSE_;
  pt->x += area.left;
  pt->y += area.top;
  return TRUE_;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  // A handle of 0 stands for the screen, whose origin is (0, 0).
  RECT fa{}, ta{};
  if ((from && !ClientArea(from, &fa)) || (to && !ClientArea(to, &ta))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  POINT a{fa.left, fa.top}, b{ta.left, ta.top};
  // From a client area at (100, 50) to one at (30, 20) the offset is (70, 30), so (5, 5) becomes
  // (75, 35). The offset is returned packed in two words; it can be 0 for a successful call too,
  // when both origins agree.
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) points[i].x += dx, points[i].y += dy;
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) return FALSE_;
  int f = 0;
  // One kind of border applies, the widest that matches: 4 pixels for a sizing frame, 3 for a
  // dialog frame, 1 for a plain border.
  if (style & WS_THICKFRAME) f = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) f = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER) f = GetSystemMetrics(SM_CXBORDER);
  InflateRect(rect, f, f);
  // WS_CAPTION consists of two bits that also occur alone as border styles, so both have to be
  // set.
  if ((style & WS_CAPTION) == WS_CAPTION)
    rect->top -= (ex_style & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
  if (menu) rect->top -= GetSystemMetrics(SM_CYMENU);
  if (ex_style & WS_EX_CLIENTEDGE) InflateRect(rect, 2, 2);
  return TRUE_;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Most values are constants and some follow the screen size; an unknown index gives 0.
// AdjustWindowRectEx and DefHitTest both take their frame measures from here, so layout and hit
// testing change together.
int GetSystemMetrics(int index) {
  WinSys& s = ws();
  switch (index) {
    case SM_CXSCREEN: case SM_CXVIRTUALSCREEN: case SM_CXFULLSCREEN: return s.screen_w;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN: return s.screen_h;
    // The screen height less one caption.
    case SM_CYFULLSCREEN: return s.screen_h - 19;
    case SM_XVIRTUALSCREEN: case SM_YVIRTUALSCREEN: return 0;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 15;
    case SM_CXMINIMIZED: return 160;
    case SM_CYMINIMIZED: return 24;
    // The screen plus a 4-pixel frame on either side.
    case SM_CXMAXIMIZED: return s.screen_w + 8;
    case SM_CYMAXIMIZED: return s.screen_h + 8;
    case SM_CMONITORS: return 1;
    default: return 0;
  }
}

UINT GetDoubleClickTime() { return 500; }

// ---- Painting -----------------------------------------------------------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) {
    // No window means all of them. A copy of the list is walked.
    for (HWND t : std::vector<HWND>(TopLevelWindows()))
      if (Window* w = W(t)) InvalidateTree(*w, ClientBox(*w), erase != 0, true);
    return TRUE_;
  }
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  InvalidateTree(*w, rect ? *rect : ClientBox(*w), erase != 0, true);
  return TRUE_;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  // No rectangle means the whole client area, and the pending erase goes too.
  if (!rect) {
    w->update.Clear();
    w->erase = false;
    return TRUE_;
  }
  w->update.Subtract(*rect);
  // While part of the region is left, the erase is still owed for that part.
  if (w->update.Empty()) w->erase = false;
  return TRUE_;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  Window* w = W(hwnd);
  if (!w) {
    if (rect) SetRectEmpty(rect);
    return FALSE_;
  }
  // The box around the region, which is reported even when the result is FALSE_ because nothing is
  // waiting.
  if (rect) *rect = w->update.Box();
  if (w->update.Empty()) return FALSE_;
  if (erase && w->erase) {
    // Cleared before the message and set again if the window did not erase, so that a later paint
    // tries once more. The update region itself stays, unlike in BeginPaint.
    w->erase = false;
    HDC dc = ws().dc.get ? ws().dc.get(hwnd) : 0;
    if (!SendMessageA(hwnd, WM_ERASEBKGND, dc, 0))
      if (Window* again = W(hwnd)) again->erase = true;
    if (dc && ws().dc.release) ws().dc.release(hwnd, dc);
  }
  return TRUE_;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  // The window, then its children, each painted now when it needs it.
  std::vector<HWND> stack{hwnd};
  // Paints directly, without waiting for the message loop. Each window is visited once, so one
  // whose handler leaves its region marked does not hold up the loop.
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    Window* cw = W(h);
    if (!cw || !VisibleWithAncestors(h)) continue;
    if (HasUpdate(*cw)) SendMessageA(h, WM_PAINT, 0, 0);
    // The children are read after the paint, because the handler may have added or removed some.
    if ((cw = W(h))) stack.insert(stack.end(), cw->children.rbegin(), cw->children.rend());
  }
  return TRUE_;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* w = W(hwnd);
  if (!w || !ps) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  *ps = PAINTSTRUCT{};
  // Without a drawing layer a paint still needs a non-zero device context to hand out.
  HDC dc = ws().dc.get ? ws().dc.get(hwnd) : (0x7D000000u | (hwnd & 0x00FFFFFFu));
  ps->hdc = dc;
  // Has to be copied before the region is cleared below.
  ps->rcPaint = w->update.Box();
  bool erase = w->erase;
  // Cleared before the erase message and the drawing, so that whatever is invalidated during them
  // is kept for the next paint.
  w->update.Clear();
  w->erase = false;
  // fErase tells the program that the background was not erased and that it has to do so itself.
  if (erase) ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, dc, 0) ? FALSE_ : TRUE_;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE_;
  // Only the device context is given back; the region was already emptied in BeginPaint.
  if (ws().dc.release && ps->hdc) ws().dc.release(hwnd, ps->hdc);
  return TRUE_;
}

// ---- Focus, activation, capture ----------------------------------------------------------------------------

HWND SetFocus(HWND hwnd) {
  WinSys& s = ws();
  // A child that belongs to another process gets the focus through that process.
  if (hwnd && !W(hwnd) && IsForeignChild(hwnd)) return GiveForeignFocus(hwnd);
  HWND old = s.focus;
  // The focus may lie in a child of another process, in which case the local field is 0 and that
  // child counts as the previous holder.
  if (!old && ForeignFocus()) {
    old = ForeignFocus();
    if (hwnd == old) return old;
  }
  if (!hwnd) {
    DropForeignFocus();
    if (s.focus) {
      const HWND losing = s.focus;
      // Cleared before the message, so the window that loses the focus sees that nobody has it.
      s.focus = 0;
      SendMessageA(losing, WM_KILLFOCUS, 0, 0);
      NoteFocus(losing, 0);
    }
    return old;
  }
  Window* w = W(hwnd);
  if (!w || hwnd == s.desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (old == hwnd) return old;
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (root != s.active) {
    // Activating the window's top-level window may move the focus (DefWindowProcA on WM_ACTIVATE).
    Activate(root, WA_ACTIVE);
    if (!W(hwnd)) return 0;
  }
  // Read again: activation can have moved the focus in the meantime, even to this very window, and
  // then the messages were already sent.
  HWND losing = s.focus;
  if (losing == hwnd) return old;
  if (!losing && ForeignFocus()) losing = ForeignFocus();
  DropForeignFocus();
  if (W(losing)) SendMessageA(losing, WM_KILLFOCUS, static_cast<WPARAM>(hwnd), 0);
  // The handler of WM_KILLFOCUS may have destroyed the window that was to receive the focus.
  if (!W(hwnd)) return 0;
  s.focus = hwnd;
  SendMessageA(hwnd, WM_SETFOCUS, static_cast<WPARAM>(losing), 0);
  // The window that lost the focus may be gone or belong to another process; it is then reported
  // as 0.
  NoteFocus(W(losing) ? losing : 0, hwnd);
  return old;
}

HWND GetFocus() { return ws().focus ? ws().focus : ForeignFocus(); }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = ws().active;
  // Activation belongs to top-level windows, so a child stands for the one it lies in.
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Activate(root, WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() { return ws().active; }

BOOL SetForegroundWindow(HWND hwnd) {
  int64_t done = 0;
  if (hwnd && !W(hwnd)) return AskOwner(hwnd, kOpForeground, &done) && done ? TRUE_ : FALSE_;
  if (!W(hwnd)) return FALSE_;
  SetActiveWindow(hwnd);
  return TRUE_;
}

HWND GetForegroundWindow() { return ws().active; }

HWND SetCapture(HWND hwnd) {
  WinSys& s = ws();
  HWND old = s.capture;
  // An unknown window, or none, leaves the capture where it is; ending it is the task of
  // ReleaseCapture.
  if (!W(hwnd)) return old;
  const bool foreign = ForeignCapture() != 0;
  if (foreign) DropForeignCapture();
  s.capture = hwnd;
  // The backend is told when capture begins, not when it is handed from one window to another.
  if (!old && !foreign) TellCapture(true);
  if (old && old != hwnd) SendMessageA(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  if (old != hwnd) NoteCapture(old, hwnd);
  return old;
}

BOOL ReleaseCapture() {
  WinSys& s = ws();
  HWND old = s.capture;
  // Cleared before the message, so that a handler that calls this again finds nothing left to
  // release.
  s.capture = 0;
  if (old) TellCapture(false);
  if (old) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  if (old) NoteCapture(old, 0);
  return TRUE_;
}

HWND GetCapture() { return ws().capture; }

// ---- The default window procedure ------------------------------------------------------------------------

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!proc) return 0;
  return proc(hwnd, message, wparam, lparam);
}

// The fallback for messages a window's own procedure does not handle. Much of the behaviour of a
// window depends on its procedure passing messages on to here: client area, focus on activation,
// WM_SIZE and WM_MOVE, and closing.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = W(hwnd);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      // The text is copied. A number in place of the name is not text and leaves the title empty.
      if (cs && cs->lpszName && !IsIntAtom(cs->lpszName)) w->title = cs->lpszName;
      // CreateWindowExA gives up the window if this answer is zero.
      return TRUE_;
    }
    case WM_NCCALCSIZE: {
      // A non-zero wparam announces the structure with three rectangles, otherwise lparam is a
      // single one; the first rectangle is adjusted in both cases.
      RECT* r = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
      if (!r) return 0;
      if (w->style & WS_MINIMIZE) {
        r->right = r->left;
        r->bottom = r->top;
        return 0;
      }
      // A window {0, 0, 200, 100} with sizing frame, caption and menu bar gets the client area {4,
      // 42, 196, 96}, where 42 is 4 + 19 + 19. A window smaller than its frame ends up with an
      // empty client area, not an inverted one.
      RECT ins = FrameInsets(w->style, w->ex_style, HasMenuBar(*w));
      r->left -= ins.left;
      r->top -= ins.top;
      r->right -= ins.right;
      r->bottom -= ins.bottom;
      if (r->right < r->left) r->right = r->left;
      if (r->bottom < r->top) r->bottom = r->top;
      return 0;
    }
    case WM_NCHITTEST:
      return DefHitTest(*w, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    case WM_NCACTIVATE:
      w->nc_active = wparam != 0;
      PaintNonClient(hwnd);
      return TRUE_;
    case WM_NCPAINT:
      PaintNonClient(hwnd);
      return 0;
    case WM_ACTIVATE:
      // A foreign child inside the window keeps the focus it has (its process holds the keyboard).
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) &&
          !(ForeignFocus() && IsDescendantOrSelf(hwnd, ForeignHolder(ForeignFocus()))))
        SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      if ((w->style & WS_CHILD) && w->parent) {
        // The parent is asked first, and so on upwards; any non-zero answer from it decides.
        LRESULT r = SendMessageA(w->parent, WM_MOUSEACTIVATE, wparam, lparam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR: {
      // A parent that answers non-zero has chosen the cursor itself.
      if ((w->style & WS_CHILD) && w->parent && SendMessageA(w->parent, WM_SETCURSOR, wparam, lparam)) return TRUE_;
      // The class cursor over the client area, the arrow or a sizing arrow over the frame.
      const auto hit = static_cast<LRESULT>(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lparam))));
      if (hit == HTCLIENT) {
        if (w->cls && w->cls->cursor) SetCursor(w->cls->cursor);
      } else if (hit != HTERROR && hit != HTNOWHERE) {
        SetCursor(CursorForHit(hit));
      }
      return FALSE_;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command: WM_NCLBUTTONDOWN puts the hit code there.
      switch (wparam & 0xFFF0) {
        case SC_KEYMENU: TrackMenuBarWithKeyboard(GetAncestor(hwnd, GA_ROOT), static_cast<UINT>(lparam)); break;
        case SC_MOUSEMENU:
          TrackMenuBarWithMouse(hwnd, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
          break;
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      MenuKeyMessage(hwnd, message, wparam, lparam);
      // Bit 29 says that Alt is down, so this is Alt+F4. It closes the top-level window even when
      // a child has the focus.
      if (wparam == VK_F4 && (static_cast<DWORD>(lparam) & (1u << 29))) {
        HWND root = GetAncestor(hwnd, GA_ROOT);
        SendMessageA(root, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      MenuKeyMessage(hwnd, message, wparam, lparam);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wparam == static_cast<WPARAM>(HTMENU) && !(w->style & WS_CHILD))
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | static_cast<WPARAM>(HTMENU), lparam);
      return 0;
    // The empty pair clears the update region. Without it FindWindowToPaint would return this
    // window again and again.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      // Answering 0 leaves the background marked as not erased, which BeginPaint passes on to the
      // program.
      if (!w->cls || !w->cls->background) return 0;
      // The class brush fills what the DC may draw, which for a paint DC is the update region.
      RECT box;
      if (wparam && GetClipBox(static_cast<HDC>(wparam), &box) != ERROR)
        FillRect(static_cast<HDC>(wparam), &box, w->cls->background);
      return 1;
    }
    case WM_SETTEXT:
      w->title = lparam ? reinterpret_cast<const char*>(lparam) : "";
      // The title is drawn in the caption, so the frame is painted again when there is one.
      if ((w->style & WS_CAPTION) == WS_CAPTION) PaintNonClient(hwnd);
      return TRUE_;
    case WM_GETTEXT: {
      int n;
      CopyText(w->title, reinterpret_cast<char*>(lparam), static_cast<int>(wparam), &n);
      return n;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->title.size());
    // WM_SIZE and WM_MOVE come from here: a procedure that handles this message without passing it
    // on gets neither after a change of placement. Both describe the client area, the position
    // being relative to the parent's client area.
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      RECT c = ToParentClient(*w, w->client);
      if (!(pos->flags & kNoClientSize)) {
        WPARAM kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageA(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
      }
      // The handler of WM_SIZE may have destroyed the window.
      if (!(pos->flags & kNoClientMove) && W(hwnd))
        SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(c.left), static_cast<WORD>(c.top)));
      return 0;
    }
    case WM_CANCELMODE:
      if (ws().capture == hwnd) ReleaseCapture();
      return 0;
    // Agrees by default, so a window has to handle these messages to object.
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
      return TRUE_;
    default:
      return 0;
  }
}

// ---- Rectangles ----------------------------------------------------------------------------------------------

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE_;
  *r = {left, top, right, bottom};
  return TRUE_;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE_;
  *dst = *src;
  return TRUE_;
}
// Null and inverted rectangles count as empty too.
BOOL IsRectEmpty(const RECT* r) { return (!r || r->right <= r->left || r->bottom <= r->top) ? TRUE_ : FALSE_; }
BOOL EqualRect(const RECT* a, const RECT* b) {
  return (a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom)
             ? TRUE_ : FALSE_;
}
// Left and top edges belong to the rectangle, right and bottom do not, so a point on the line
// between two neighbours lies in one of them only.
BOOL PtInRect(const RECT* r, POINT pt) {
  return (r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom) ? TRUE_ : FALSE_;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE_;
  r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
  return TRUE_;
}
// Negative amounts shrink the rectangle and can turn it inside out; there is no check here.
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE_;
  r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
  return TRUE_;
}
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE_;
  // Built in a local first, so dst may be one of the inputs. Rectangles that merely touch have
  // nothing in common and give an empty result.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE_;
  }
  *dst = r;
  return TRUE_;
}
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE_;
  // An empty rectangle is left out of the union; otherwise {0, 0, 0, 0} would stretch the result
  // to the origin.
  if (IsRectEmpty(a)) {
    if (IsRectEmpty(b)) return SetRectEmpty(dst), FALSE_;
    *dst = *b;
    return TRUE_;
  }
  if (IsRectEmpty(b)) {
    *dst = *a;
    return TRUE_;
  }
  *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  return TRUE_;
}
BOOL SubtractRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE_;
  RECT r = *a, i;
  // Only a full-width or full-height overlap leaves a rectangle.
  if (IntersectRect(&i, a, b)) {
    // {0, 0, 100, 50} less {0, 0, 100, 20} leaves {0, 20, 100, 50}. An overlap in a corner or in
    // the middle leaves the rectangle whole, and one that covers all of it gives an empty result.
    if (i.left == a->left && i.right == a->right) {
      if (i.top == a->top) r.top = i.bottom;
      else if (i.bottom == a->bottom) r.bottom = i.top;
    } else if (i.top == a->top && i.bottom == a->bottom) {
      if (i.left == a->left) r.left = i.right;
      else if (i.right == a->right) r.right = i.left;
    }
  }
  if (IsRectEmpty(&r)) return SetRectEmpty(dst), FALSE_;
  *dst = r;
  return TRUE_;
}

namespace test {

// Puts the window system back into its starting state between tests. Windows go first, since they
// point at the classes that are erased after them.
void ResetWindowSystem() {
  WinSys& s = ws();
  // The bound keeps a handler that creates a new window whenever one is destroyed from looping
  // forever.
  for (int guard = 0; guard < 10000 && !TopLevelWindows().empty(); ++guard) {
    HWND h = TopLevelWindows().front();
    DestroyWindow(h);
    // A window already marked as being destroyed makes DestroyWindow return without removing it,
    // so it is taken out by hand.
    if (W(h)) RemoveWindow(h);
  }
  s.focus = s.active = s.capture = 0;
  s.classes.erase(std::remove_if(s.classes.begin(), s.classes.end(),
                                 [](const std::unique_ptr<WndClassRec>& c) { return !c->system; }),
                  s.classes.end());
  s.cascade = 0;
  ResetTimers();
  ResetQueue();
  ResetDialogs();
  ResetInput();
  SetScreenSize(800, 600);
}

// Sends no messages and moves no windows: a maximized window keeps the size it had on the old
// screen.
void SetScreenSize(int width, int height) {
  WinSys& s = ws();
  s.screen_w = width;
  s.screen_h = height;
  Window* d = W(s.desktop);
  d->rect = d->client = {0, 0, width, height};
}

}  // namespace test

}  // namespace plat
