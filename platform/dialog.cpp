/*
 * Turns dialog templates into windows and runs them: ParseDialogTemplate reads the binary form,
 * CreateDialogImpl builds the window and its controls, and DialogBoxIndirectParamA loops over
 * messages until EndDialog marks the state as ended. Per-dialog state lives in one map keyed by
 * window handle, shared by the dialog procedure, the modal loop and the creation code. In the
 * modal loop input goes through IsDialogMessageA first, which turns keys into focus moves and
 * WM_COMMAND. With no screen backend, or while scripted answers are queued, an idle loop takes its
 * answers from the script instead of waiting.
 */
#include "platform/dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/backend.h"
#include "platform/ctlpaint.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace plat {

using namespace detail;

namespace {

constexpr WORD kEnChange = 0x0300;

// What is remembered per dialog. base_x and base_y are the pixel size of an average character: 4
// horizontal units make base_x pixels and 8 vertical units make base_y, so the 8 x 16 default
// turns one unit into 2 pixels.
struct DlgState {
  DLGPROC proc = nullptr;
  int base_x = 8, base_y = 16;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  // The child that WM_SETFOCUS hands the focus to; 0 makes it fall back to the first tab stop.
  HWND saved_focus = 0;
  WORD def_id = 0;
  bool default_pressed = false;
  bool shown_logged = false;
  size_t log_index = 0;
};

// A std::map keeps a state's address stable while other dialogs come and go, so a DlgState pointer
// survives nested dialogs. It dangles once its own entry is erased, so look the state up again
// after running program code.
struct Dialogs {
  std::map<HWND, DlgState> states;
  std::deque<std::function<void(HWND)>> script;
  std::vector<test::ShownDialog> shown;
  DialogFontMetrics metrics = nullptr;
};

Dialogs& dg() {
  static Dialogs d;
  return d;
}

// Null for a window without a state, which includes a dialog still inside its CreateWindowExA
// call: the entry is added only after that returns.
DlgState* State(HWND h) {
  auto it = dg().states.find(h);
  return it == dg().states.end() ? nullptr : &it->second;
}

// The 36 added before the division is half of 72 and rounds to the nearest pixel. At 10 points:
// (960 + 36) / 72 = 13, plus 2 gives height 15, and (90 + 6) / 13 gives width 7.
void DefaultFontMetrics(const char* /*face*/, int point_size, int* avg_width, int* height) {
  // Cell height at 96 dpi plus the face's internal leading; the sans serif faces' average width is
  // close to 6/13 of that (6 x 13 at 8 points).
  int h = (point_size * 96 + 36) / 72 + 2;
  *height = h;
  *avg_width = (h * 6 + 6) / 13;
}

// Reads as 0 when the window is unknown or its class reserved too few extra bytes. A button has 8
// bytes, so the four at offset 4 just fit.
LONG GetLongAt(HWND h, int offset) {
  Window* w = FindWindowRec(h);
  return (w && static_cast<size_t>(offset) + 4 <= w->extra.size()) ? GetWindowLongA(h, offset) : 0;
}

void SetLongAt(HWND h, int offset, LONG v) {
  Window* w = FindWindowRec(h);
  if (w && static_cast<size_t>(offset) + 4 <= w->extra.size()) SetWindowLongA(h, offset, v);
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// Tests the control's own WS_VISIBLE bit and not IsWindowVisible, so a tab stop is found while the
// dialog itself is still hidden, as it is when CreateDialogImpl picks the first focus.
bool IsTabTarget(HWND h) {
  DWORD s = StyleOf(h);
  return (s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

// Sent, not posted: the parent's handler has run when this returns and may have destroyed the
// control, so callers notify last or check IsWindow before going on.
void NotifyParent(HWND h, WORD code) {
  HWND parent = GetParent(h);
  if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code), static_cast<LPARAM>(h));
}

// ---- Controls ------------------------------------------------------------------------------------------

constexpr int kBtnCheck = 0;  // window bytes of a button: check state, pushed flag
constexpr int kBtnPushed = 4;

LRESULT PaintMessage(HWND h, UINT m, WPARAM wp, LPARAM lp, void (*paint)(HWND, HDC));
LRESULT ButtonProcCommon(HWND h, UINT m, WPARAM wp, LPARAM lp, DWORD type);

// The common end of a mouse click, a released space key and BM_CLICK. The check state changes
// before the parent hears BN_CLICKED, so a handler that calls IsDlgButtonChecked gets the new
// value. Types that are not automatic keep their state for the parent to change.
void ButtonClick(HWND h) {
  if (!IsWindowEnabled(h)) return;
  DWORD type = StyleOf(h) & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) {
    SetLongAt(h, kBtnCheck, GetLongAt(h, kBtnCheck) ? BST_UNCHECKED : BST_CHECKED);
    InvalidateRect(h, nullptr, TRUE_);
  } else if (type == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the group (from a WS_GROUP control to the next) clear.
    HWND first = h;
    while (!(StyleOf(first) & WS_GROUP)) {
      HWND prev = GetWindow(first, GW_HWNDPREV);
      if (!prev) break;
      first = prev;
    }
    // With siblings A (WS_GROUP), B, C and D (WS_GROUP), all automatic radio buttons, a click on B
    // starts at A, checks B, clears A and C, and stops at D. Controls of another kind in between
    // are skipped.
    for (HWND s = first; s; s = GetWindow(s, GW_HWNDNEXT)) {
      if (s != first && (StyleOf(s) & WS_GROUP)) break;
      if ((StyleOf(s) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        SetLongAt(s, kBtnCheck, s == h ? BST_CHECKED : BST_UNCHECKED);
        InvalidateRect(s, nullptr, TRUE_);
      }
    }
  }
  NotifyParent(h, BN_CLICKED);
}

// An owner-drawn button asks its parent to draw it whole, or only the change of focus or pushed state.
void OwnerDrawButton(HWND h, HDC dc, UINT action, int focus = -1) {
  DRAWITEMSTRUCT di{};
  di.CtlType = ODT_BUTTON;
  di.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
  di.itemAction = action;
  const bool focused = focus < 0 ? GetFocus() == h : focus != 0;
  di.itemState = (GetLongAt(h, kBtnPushed) ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0) |
                 (IsWindowEnabled(h) ? 0 : ODS_DISABLED);
  di.hwndItem = h;
  di.hDC = dc;
  GetClientRect(h, &di.rcItem);
  if (HWND parent = GetParent(h)) SendMessageA(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// Draws at once through GetDC instead of waiting for WM_PAINT, so that action can tell the parent
// which part changed. Only the focus messages go on to DefWindowProcA; for a push,
// ButtonProcCommon has already handled the message.
LRESULT OwnerDrawnButtonChange(HWND h, UINT m, WPARAM wp, LPARAM lp, UINT action) {
  const LRESULT r = m == WM_SETFOCUS || m == WM_KILLFOCUS ? DefWindowProcA(h, m, wp, lp) : 0;
  const int focus = m == WM_SETFOCUS ? 1 : m == WM_KILLFOCUS ? 0 : -1;  // the focus is moving
  if (HDC dc = GetDC(h)) {
    OwnerDrawButton(h, dc, action, focus);
    ReleaseDC(h, dc);
  }
  return r;
}

LRESULT ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  DWORD type = StyleOf(h) & BS_TYPEMASK;
  if (type == BS_OWNERDRAW) {
    if (m == WM_SETFOCUS || m == WM_KILLFOCUS) return OwnerDrawnButtonChange(h, m, wp, lp, ODA_FOCUS);
    if (m == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) OwnerDrawButton(h, dc, ODA_DRAWENTIRE);
      EndPaint(h, &ps);
      return 0;
    }
    const bool pushing = m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_LBUTTONUP || m == BM_SETSTATE ||
                         (m == WM_KEYDOWN && wp == VK_SPACE) || (m == WM_KEYUP && wp == VK_SPACE);
    if (pushing) {
      const LONG before = GetLongAt(h, kBtnPushed);
      const LRESULT r = ButtonProcCommon(h, m, wp, lp, type);
      // The click may have led the parent to destroy the button, hence IsWindow. Comparing with
      // the earlier flag means that a repeated space key, which finds it at 1 already, draws
      // nothing.
      if (IsWindow(h) && GetLongAt(h, kBtnPushed) != before) OwnerDrawnButtonChange(h, m, wp, lp, ODA_SELECT);
      return r;
    }
  }
  return ButtonProcCommon(h, m, wp, lp, type);
}

LRESULT ButtonProcCommon(HWND h, UINT m, WPARAM wp, LPARAM lp, DWORD type) {
  switch (m) {
    case WM_GETDLGCODE:
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      return type == BS_GROUPBOX ? HTTRANSPARENT : DefWindowProcA(h, m, wp, lp);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(h);
      // With the capture the matching WM_LBUTTONUP arrives here even when the pointer has left the
      // button.
      SetCapture(h);
      SetLongAt(h, kBtnPushed, 1);
      InvalidateRect(h, nullptr, TRUE_);
      return 0;
    case WM_LBUTTONUP: {
      // Read before the flag is cleared and the capture released below. A release without a press
      // on this button, or after the capture was lost, is not a click.
      bool pressed = GetCapture() == h && GetLongAt(h, kBtnPushed);
      SetLongAt(h, kBtnPushed, 0);
      InvalidateRect(h, nullptr, TRUE_);
      if (GetCapture() == h) ReleaseCapture();
      RECT r;
      GetClientRect(h, &r);
      // lp holds client coordinates, so letting go outside the button cancels the click.
      // ButtonClick comes last because the parent's handler may destroy the window.
      if (pressed && PtInRect(&r, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) ButtonClick(h);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE) {
        SetLongAt(h, kBtnPushed, 1);
        InvalidateRect(h, nullptr, TRUE_);
      }
      return 0;
    case WM_KEYUP:
      if (wp == VK_SPACE && GetLongAt(h, kBtnPushed)) {
        SetLongAt(h, kBtnPushed, 0);
        InvalidateRect(h, nullptr, TRUE_);
        ButtonClick(h);
      }
      return 0;
    case WM_CHAR:
      return 0;
    case BM_CLICK:
      ButtonClick(h);
      return 0;
    case BM_GETCHECK:
      return GetLongAt(h, kBtnCheck);
    case BM_SETCHECK:
      SetLongAt(h, kBtnCheck, static_cast<LONG>(wp));
      InvalidateRect(h, nullptr, TRUE_);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
      // Group boxes draw nothing, yet BeginPaint and EndPaint still have to run: they validate the
      // window, and without that WM_PAINT would keep coming.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      const bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == 0x5 /*BS_3STATE*/ || type == 0x6;
      const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      if (dc && (check || radio)) PaintCheckButton(h, dc, radio, static_cast<UINT>(GetLongAt(h, kBtnCheck)));
      else if (dc && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
        PaintPushButton(h, dc, GetLongAt(h, kBtnPushed) != 0, type == BS_DEFPUSHBUTTON);
      EndPaint(h, &ps);
      return 0;
    }
    case BM_GETSTATE:
      return GetLongAt(h, kBtnCheck) | (GetLongAt(h, kBtnPushed) ? BST_PUSHED : 0);
    case BM_SETSTATE:
      SetLongAt(h, kBtnPushed, wp ? 1 : 0);
      InvalidateRect(h, nullptr, TRUE_);
      return 0;
    case WM_SETTEXT:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      return PaintMessage(h, m, wp, lp, nullptr);
    case BM_SETSTYLE:
      // Replaces only the low 16 bits, where the button styles sit, and keeps the WS_ bits above:
      // 0x50010000 with wp 1 becomes 0x50010001.
      SetWindowLongA(h, GWL_STYLE, static_cast<LONG>((StyleOf(h) & ~0xFFFFu) | (wp & 0xFFFF)));
      if (lp) InvalidateRect(h, nullptr, TRUE_);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

// Controls draw their whole client area in WM_PAINT, and show a new text or focus at once.
LRESULT PaintMessage(HWND h, UINT m, WPARAM wp, LPARAM lp, void (*paint)(HWND, HDC)) {
  switch (m) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc && paint) paint(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, wp, lp);
      InvalidateRect(h, nullptr, TRUE_);
      return r;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE_);
      return DefWindowProcA(h, m, wp, lp);
    default:
      // Marks a message that is not handled here. Callers avoid it by testing IsPaintMessage first
      // or by passing only messages from that set.
      return -1;
  }
}

bool IsPaintMessage(UINT m) {
  return m == WM_ERASEBKGND || m == WM_PAINT || m == WM_SETTEXT || m == WM_SETFOCUS || m == WM_KILLFOCUS ||
         m == WM_ENABLE;
}

LRESULT StaticProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (IsPaintMessage(m)) return PaintMessage(h, m, wp, lp, PaintStatic);
  switch (m) {
    case WM_NCHITTEST:
      return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON: {
      // The class reserves 4 extra bytes for this handle. The previous one goes back to the sender
      // and is not destroyed here.
      LONG old = GetLongAt(h, 0);
      SetLongAt(h, 0, static_cast<LONG>(wp));
      InvalidateRect(h, nullptr, TRUE_);
      return old;
    }
    case STM_GETICON:
      return GetLongAt(h, 0);
    case WM_LBUTTONDOWN:
      if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, 0);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

// Editing happens at the end of the text: a character is appended, backspace drops the last byte,
// and the whole text is read and written back for each key.
LRESULT EditProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (IsPaintMessage(m)) return PaintMessage(h, m, wp, lp, PaintEdit);
  switch (m) {
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | ((StyleOf(h) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_CHAR: {
      if (StyleOf(h) & ES_READONLY) return 0;
      int n = GetWindowTextLengthA(h);
      // One byte more for the terminator that GetWindowTextA writes; the resize below takes it off
      // again.
      std::string text(static_cast<size_t>(n) + 1, '\0');
      GetWindowTextA(h, text.data(), n + 1);
      text.resize(static_cast<size_t>(n));
      BYTE c = static_cast<BYTE>(wp);
      if (c == 0x08) {
        if (text.empty()) return 0;
        text.pop_back();
      } else if (c == '\r' && (StyleOf(h) & ES_MULTILINE)) {
        text += "\r\n";
      } else if (c >= 0x20) {
        text += static_cast<char>(c);
      } else {
        return 0;
      }
      SetWindowTextA(h, text.c_str());
      NotifyParent(h, kEnChange);
      return 0;
    }
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

// ---- Dialog creation ---------------------------------------------------------------------------

bool MessageReturnsDirectly(UINT m) {
  // For these messages the dialog procedure's return value is itself the answer, such as a brush.
  // For others it only says whether the message was handled, and DefDlgProcA fetches the answer
  // from DWLP_MSGRESULT.
  return m == WM_INITDIALOG || (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) || m == 0x0039 /*COMPAREITEM*/ ||
         m == 0x002E /*VKEYTOITEM*/ || m == 0x002F /*CHARTOITEM*/ || m == 0x0037 /*QUERYDRAGICON*/;
}

// Position and size are rounded apart, so controls of equal size stay equal wherever they stand.
// With base_x 6, x 7 and cx 7 both become 11, so right is 22; mapping the edge 14 directly would
// give 21.
RECT MapUnits(const DlgState& st, int x, int y, int cx, int cy) {
  RECT r{MulDiv(x, st.base_x, 4), MulDiv(y, st.base_y, 8), 0, 0};
  r.right = r.left + MulDiv(cx, st.base_x, 4);
  r.bottom = r.top + MulDiv(cy, st.base_y, 8);
  return r;
}

// Creates the window hidden, then its controls, sends WM_INITDIALOG and only then shows it, so the
// procedure can fill the controls unseen. Creation and WM_INITDIALOG run program code that may
// destroy the dialog, so the handle is checked after each. Gives 0 on failure.
HWND CreateDialogImpl(HINSTANCE instance, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (owner && !IsWindow(owner)) owner = 0;
  DlgState st;
  st.proc = proc;
  if ((t->style & DS_SETFONT) && t->point_size) {
    int w = 0, h = 0;
    (dg().metrics ? dg().metrics : DefaultFontMetrics)(t->face.c_str(), t->point_size, &w, &h);
    if (w > 0 && h > 0) st.base_x = w, st.base_y = h;
  }
  DWORD style = t->style;
  DWORD ex = t->ex_style | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  RECT client = MapUnits(st, t->x, t->y, t->cx, t->cy);
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  // The template's size is that of the client area, so the frame is grown around it. Only the size
  // is taken from the result.
  AdjustWindowRectEx(&frame, style, FALSE_, ex);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  int x = client.left, y = client.top;
  bool child = (style & WS_CHILD) != 0;
  if (style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    if (child && owner) {
      // A child's position counts from its parent, so the screen position is shifted by the screen
      // origin as the owner sees it. With the owner's client area at (100, 50), o is (-100, -50)
      // and a screen x of 300 becomes 200.
      POINT o{0, 0};
      ScreenToClient(owner, &o);
      x += o.x, y += o.y;
    }
  } else if (owner && !(style & DS_ABSALIGN) && !child) {
    // Without DS_ABSALIGN a popup's position counts from the owner's client area, while
    // CreateWindowExA expects screen coordinates for it.
    POINT o{x, y};
    ClientToScreen(owner, &o);
    x = o.x, y = o.y;
  }
  const char* cls = t->class_name.empty() ? "#32770" : t->class_name.c_str();
  HWND dlg = CreateWindowExA(ex, cls, t->title.c_str(), style & ~WS_VISIBLE, x, y, w, h, owner, 0, instance, nullptr);
  if (!dlg) return 0;
  dg().states[dlg] = st;
  // DefDlgProcA reads this slot only when no state gives it a procedure. DWLP_USER is the offset
  // just past the slot, so the test asks for room for the whole pointer.
  if (Window* dw = FindWindowRec(dlg); dw && dw->extra.size() >= static_cast<size_t>(DWLP_USER))
    SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const DialogItemTemplate& item : t->items) {
    RECT r = MapUnits(st, item.x, item.y, item.cx, item.cy);
    HWND c = CreateWindowExA(item.ex_style | WS_EX_NOPARENTNOTIFY, item.class_name.c_str(), item.text.c_str(),
                             item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dlg,
                             item.id, instance, nullptr);
    // One control that cannot be created takes the whole dialog down, unless DS_NOFAILCREATE lets
    // it be left out.
    if (!c && !(style & DS_NOFAILCREATE)) {
      DestroyWindow(dlg);
      return 0;
    }
  }
  if (!IsWindow(dlg)) return 0;
  HWND first = GetNextDlgTabItem(dlg, 0, FALSE_);
  // The procedure is offered the first tab stop. A non-zero answer accepts it, and it is stored
  // for WM_SETFOCUS to use when the dialog is shown and activated; 0 leaves saved_focus as it is,
  // for a procedure that has set the focus itself.
  LRESULT focus_first = SendMessageA(dlg, WM_INITDIALOG, static_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return 0;
  if (DlgState* s = State(dlg); s && focus_first && first) s->saved_focus = first;
  if ((style & WS_VISIBLE) && IsWindow(dlg)) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

// Records the dialog once, as it stands before its first scripted answer or, if none was needed,
// at the end of the modal loop. Texts are cut at 511 bytes.
void LogShown(HWND dlg) {
  DlgState* st = State(dlg);
  if (!st || st->shown_logged) return;
  st->shown_logged = true;
  test::ShownDialog d{};
  d.hwnd = dlg;
  char buf[512];
  GetWindowTextA(dlg, buf, sizeof buf);
  d.title = buf;
  GetWindowRect(dlg, &d.rect);
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    test::ShownControl sc{};
    sc.id = GetDlgCtrlID(c);
    GetClassNameA(c, buf, sizeof buf);
    sc.class_name = buf;
    GetWindowTextA(c, buf, sizeof buf);
    sc.text = buf;
    sc.style = StyleOf(c);
    sc.visible = IsWindowVisible(c) != 0;
    GetWindowRect(c, &sc.rect);
    // Treats the RECT as its two corner points and turns them from screen into the dialog's client
    // coordinates.
    MapWindowPoints(0, dlg, reinterpret_cast<POINT*>(&sc.rect), 2);
    d.controls.push_back(std::move(sc));
  }
  st->log_index = dg().shown.size();
  dg().shown.push_back(std::move(d));
}

bool SameLetter(char a, char b) {
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return up(a) == up(b);
}

bool IsStaticControl(HWND c) {
  char cls[32];
  GetClassNameA(c, cls, sizeof cls);
  // Runs until both strings have ended, so a shorter "stat" and a longer "statics" both fail on
  // the missing letter.
  for (const char *a = cls, *b = "static"; *a || *b; ++a, ++b)
    if (!*a || !*b || !SameLetter(*a, *b)) return false;
  return true;
}

// Nobody sees a headless dialog that no script answers: its texts go to stderr, as message boxes do.
void EchoUnanswered(HWND dlg) {
  char title[256];
  GetWindowTextA(dlg, title, sizeof title);
  std::string texts;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char text[1024];
    // A leading '#' is how TextOrOrdinal writes a resource number, such as an icon's "#101", which
    // is no text to read.
    if (!IsStaticControl(c) || GetWindowTextA(c, text, sizeof text) <= 0 || text[0] == '#') continue;
    texts += ' ';
    texts += text;
  }
  std::fprintf(stderr, "[%s]%s\n", title, texts.c_str());
}

// A modal dialog waits for input: the script answers, or a headless run presses Enter once.
bool AnswerByScript(HWND dlg) {
  LogShown(dlg);
  Dialogs& d = dg();
  if (!d.script.empty()) {
    // Taken off the queue before it runs, because the step may open another modal dialog, whose
    // loop then takes the next step.
    auto step = std::move(d.script.front());
    d.script.pop_front();
    step(dlg);
    return true;
  }
  DlgState* st = State(dlg);
  if (st && !st->default_pressed) {
    st->default_pressed = true;
    EchoUnanswered(dlg);
    test::PressKey(VK_RETURN);
    return true;
  }
  // Enter has been pressed once and the dialog is still open. No further input would come, so the
  // run ends here with the title on stderr.
  char title[256];
  GetWindowTextA(dlg, title, sizeof title);
  std::fprintf(stderr, "plat: the dialog \"%s\" waits for an answer that no script gives\n", title);
  std::abort();
}

// The control whose text has '&' before the letter.
HWND FindMnemonic(HWND dlg, char letter) {
  char text[256];
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c) || !IsWindowEnabled(c)) continue;
    DWORD s = StyleOf(c);
    if (IsStaticControl(c) && (s & SS_NOPREFIX)) continue;
    GetWindowTextA(c, text, sizeof text);
    for (const char* p = text; *p; ++p) {
      if (*p != '&') continue;
      // A doubled "&&" is a literal ampersand and is skipped as a pair; the first single '&'
      // decides. In "R&&D &Save" the letter is S.
      if (p[1] == '&') {
        ++p;
        continue;
      }
      if (p[1] && SameLetter(p[1], letter)) return c;
      break;
    }
  }
  return 0;
}

}  // namespace

// ---- Public interface -------------------------------------------------------------------------------------

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product of two 32-bit numbers fits in 64 bits, so only the quotient can overflow, which
  // gives -1 like a zero denominator. Working on magnitudes rounds halves away from zero: -7 * 6 /
  // 4 becomes (42 + 2) / 4 = 11, then -11.
  int64_t p = static_cast<int64_t>(number) * numerator;
  bool negative = (p < 0) != (denominator < 0);
  int64_t ap = p < 0 ? -p : p, ad = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  int64_t r = (ap + ad / 2) / ad;
  if (r > 0x7FFFFFFF) return -1;
  return static_cast<int>(negative ? -r : r);
}

LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }

// Uses the base of this dialog's own font, so it needs a window with a state. Each edge is rounded
// by itself, not as position plus size.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  DlgState* st = State(dialog);
  if (!st || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  rect->left = MulDiv(rect->left, st->base_x, 4);
  rect->right = MulDiv(rect->right, st->base_x, 4);
  rect->top = MulDiv(rect->top, st->base_y, 8);
  rect->bottom = MulDiv(rect->bottom, st->base_y, 8);
  return TRUE_;
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                                LPARAM init_param) {
  return CreateDialogImpl(instance, tmpl, owner, proc, init_param);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                                LPARAM init_param) {
  HWND owner_root = owner ? GetAncestor(owner, GA_ROOT) : 0;
  // The owner is disabled before the dialog exists, so that the dialog's creation cannot activate it.
  bool reenable = owner_root && IsWindowEnabled(owner_root);
  // An owner that was disabled already is left so at the end; otherwise a nested dialog with the
  // same owner would enable it while the outer one still runs.
  if (reenable) EnableWindow(owner_root, FALSE_);
  HWND dlg = CreateDialogImpl(instance, tmpl, owner_root, proc, init_param);
  if (!dlg) {
    if (reenable && IsWindow(owner_root)) EnableWindow(owner_root, TRUE_);
    return -1;
  }
  State(dlg)->modal = true;
  bool quit = false;
  int quit_code = 0;
  // EndDialog may have been called during WM_INITDIALOG; the loop then ends at its first test.
  if (!State(dlg)->ended) ShowWindow(dlg, SW_SHOWNORMAL);
  // Headless no person can answer: the script does, else the default button. Waiting on the other
  // sources (the channel) would hang a runtime whose peer never drives its dialogs.
  detail::StartConfiguredBackend();
  for (;;) {
    DlgState* st = State(dlg);
    if (!st || st->ended || !IsWindow(dlg)) break;
    MSG m;
    if (!PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      // The owner's handler for WM_ENTERIDLE may end the dialog, so the state is looked up again
      // before anything waits.
      if (owner_root && !(tmpl->style & DS_NOIDLEMSG))
        SendMessageA(owner_root, WM_ENTERIDLE, MSGF_DIALOGBOX, static_cast<LPARAM>(dlg));
      if (!State(dlg) || State(dlg)->ended) break;
      // Without a backend no input can come, so the script or the single Enter answers. With one,
      // a queued step still goes first and GetMessageA waits only when the script is empty.
      if (!detail::ActiveBackend() || !dg().script.empty()) {
        AnswerByScript(dlg);
        continue;
      }
      if (GetMessageA(&m, 0, 0, 0) == -1) break;
    }
    if (m.message == WM_QUIT) {
      // The quit request belongs to the program's own loop: end the dialog and pass it on.
      quit = true;
      quit_code = static_cast<int>(m.wParam);
      break;
    }
    if (!IsDialogMessageA(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  DlgState* st = State(dlg);
  INT_PTR result = (st && st->ended) ? st->result : (quit ? 0 : -1);
  if (st) {
    // Adds the entry if no answer has logged the dialog yet. The result goes in by the saved index
    // and not into the last entry, since nested dialogs may have been logged later.
    LogShown(dlg);
    dg().shown[st->log_index].result = result;
  }
  // Enabled before the dialog is destroyed, because activation cannot pass to a disabled window
  // and would go to some other one.
  if (reenable && IsWindow(owner_root)) EnableWindow(owner_root, TRUE_);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  dg().states.erase(dlg);
  if (quit) PostQuitMessage(quit_code);
  return result;
}

namespace {
bool LoadDialogResource(HINSTANCE instance, const char* name, DialogTemplate* out) {
  HRSRC r = FindResourceA(instance, name, MAKEINTRESOURCEA(RT_DIALOG_ID));
  if (!r) return false;
  HGLOBAL g = LoadResource(instance, r);
  const void* data = g ? LockResource(g) : nullptr;
  // False for a missing resource, a failed load or a malformed template; *out is then unchanged.
  return data && ParseDialogTemplate(data, SizeofResource(instance, r), out);
}
}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc, LPARAM init_param) {
  DialogTemplate t;
  if (!LoadDialogResource(instance, template_name, &t)) return -1;
  return DialogBoxIndirectParamA(instance, &t, owner, proc, init_param);
}

HWND CreateDialogParamA(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc, LPARAM init_param) {
  DialogTemplate t;
  if (!LoadDialogResource(instance, template_name, &t)) return 0;
  return CreateDialogImpl(instance, &t, owner, proc, init_param);
}

// Only records the answer: a modal dialog's window lives on until its loop sees the flag, so the
// procedure can still use the handle after this call. A modeless dialog has no such loop and is
// only hidden; its creator must destroy it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DlgState* st = State(dialog);
  if (!st) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  st->ended = true;
  st->result = result;
  if (!st->modal) ShowWindow(dialog, SW_HIDE);
  return TRUE_;
}

// Offers each message to the program's procedure first; the default actions below run only when
// that gives 0 or there is none.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  DlgState* st = State(dialog);
  DLGPROC proc = st ? st->proc : nullptr;
  if (!proc && FindWindowRec(dialog) && FindWindowRec(dialog)->extra.size() >= static_cast<size_t>(DWLP_USER))
    proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Cleared so that an answer left by an earlier message is not returned for this one.
    if (FindWindowRec(dialog)->extra.size() >= sizeof(LRESULT)) SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(dialog, message, wparam, lparam);
    if (r) {
      // The procedure may have destroyed the window, so its record is looked up again before the
      // extra bytes are read.
      if (MessageReturnsDirectly(message) || !FindWindowRec(dialog)) return r;
      return FindWindowRec(dialog)->extra.size() >= sizeof(LRESULT) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : r;
    }
    if (message == WM_INITDIALOG) return 0;
  }
  if (!FindWindowRec(dialog)) return 0;
  // The procedure may also have caused the state to be erased, which would leave the earlier
  // pointer dangling.
  st = State(dialog);
  switch (message) {
    case WM_CLOSE: {
      // Closing means Cancel: the command is posted even when there is no such button, and a
      // disabled one refuses with a beep. Whether the dialog ends is up to its procedure.
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      // DC_HASDEFID in the high word marks a found id. Without it IsDialogMessageA falls back to
      // IDOK.
      if (st && st->def_id) return MAKELONG(st->def_id, DC_HASDEFID);
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if ((SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
          return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID: {
      // Restyles each push button, so the old default loses its look as the new one gains it.
      // Check boxes and radio buttons report neither code and are passed over.
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        LRESULT code = SendMessageA(c, WM_GETDLGCODE, 0, 0);
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
        bool def = GetDlgCtrlID(c) == static_cast<int>(wparam);
        SendMessageA(c, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE_);
      }
      if (st) st->def_id = static_cast<WORD>(wparam);
      return TRUE_;
    }
    case WM_NEXTDLGCTL: {
      // A non-zero low word of lparam means that wparam is a window handle; otherwise wparam gives
      // the direction, non-zero for backwards.
      HWND target = LOWORD(lparam) ? static_cast<HWND>(wparam) : GetNextDlgTabItem(dialog, GetFocus(), wparam ? TRUE_ : FALSE_);
      if (target) SetFocus(target);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND f = GetFocus();
        // The focus may already be in another window by now, so only a child of this dialog is
        // remembered.
        if (st && f && IsChild(dialog, f)) st->saved_focus = f;
        return 0;
      }
      return DefWindowProcA(dialog, message, wparam, lparam);
    case WM_SETFOCUS: {
      // The control that had the focus gets it back, unless it has been hidden or disabled since.
      HWND saved = st ? st->saved_focus : 0;
      bool usable = saved && IsChild(dialog, saved) && IsWindowVisible(saved) && IsWindowEnabled(saved);
      HWND target = usable ? saved : GetNextDlgTabItem(dialog, 0, FALSE_);
      if (target) SetFocus(target);
      return 0;
    }
    case WM_CTLCOLORDLG:
      return static_cast<LRESULT>(GetStockObject(LTGRAY_BRUSH));
    case WM_ERASEBKGND: {
      // The dialog's brush comes from its procedure (WM_CTLCOLORDLG), else the face colour.
      RECT box;
      HDC dc = static_cast<HDC>(wparam);
      if (!dc || GetClipBox(dc, &box) == ERROR) return 1;
      LRESULT brush = SendMessageA(dialog, WM_CTLCOLORDLG, wparam, static_cast<LPARAM>(dialog));
      FillRect(dc, &box, brush ? static_cast<HBRUSH>(brush) : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      return 1;
    }
    case WM_NCDESTROY:
      // A modal dialog's state outlives its window: the loop still has to read the result from it
      // and erases it afterwards.
      if (st && !st->modal) dg().states.erase(dialog);
      return DefWindowProcA(dialog, message, wparam, lparam);
    default:
      return DefWindowProcA(dialog, message, wparam, lparam);
  }
}

// TRUE means that the message has been dealt with, by an action here or by the dispatch at the
// end, so the caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (!msg || !IsWindow(dialog) || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE_;
  HWND focus = GetFocus();
  HWND target = msg->hwnd;
  // The control is asked which keys it wants for itself. An edit control reports DLGC_WANTARROWS,
  // so its arrow keys break out of the switch to the ordinary dispatch below.
  LRESULT code = SendMessageA(target, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
  bool wants_all = (code & DLGC_WANTALLKEYS) != 0;
  auto command = [&](int id) {
    // The command goes out with a 0 handle when no control has the id, so Escape works in a dialog
    // without a Cancel button. A disabled control swallows the key.
    HWND ctl = GetDlgItem(dialog, id);
    if (ctl && !IsWindowEnabled(ctl)) return;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), static_cast<LPARAM>(ctl));
  };
  switch (msg->message) {
    case WM_KEYDOWN:
      switch (msg->wParam) {
        case VK_TAB:
          if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
          if (HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0)) SetFocus(next);
          return TRUE_;
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
          if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
          {
            // Arrows move within the group: the controls up to the next WS_GROUP.
            bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
            HWND c = focus;
            for (int guard = 0; c && guard < 1000; ++guard) {
              HWND n = GetWindow(c, back ? GW_HWNDPREV : GW_HWNDNEXT);
              // Going forward, WS_GROUP on the next control marks the end of the group. Going
              // back, it is the flag on the current control, which is still the first member. The
              // walk does not wrap round.
              if (!n || (!back && (StyleOf(n) & WS_GROUP)) || (back && (StyleOf(c) & WS_GROUP))) break;
              c = n;
              if (IsWindowVisible(c) && IsWindowEnabled(c)) {
                SetFocus(c);
                break;
              }
            }
          }
          return TRUE_;
        case VK_RETURN: {
          if (wants_all) break;
          // A focused push button takes Enter ahead of the default button.
          LRESULT fcode = focus ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
          if (focus && IsChild(dialog, focus) && (fcode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            command(GetDlgCtrlID(focus));
          } else {
            LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
            command(HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
          }
          return TRUE_;
        }
        case VK_ESCAPE:
          if (wants_all) break;
          command(IDCANCEL);
          return TRUE_;
        default:
          break;
      }
      break;
    case WM_CHAR:
      // A plain letter is a mnemonic only when the control does not want characters; with Alt it
      // arrives as WM_SYSCHAR and is tried whatever the control wants.
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
      [[fallthrough]];
    case WM_SYSCHAR:
      if (HWND c = FindMnemonic(dialog, static_cast<char>(msg->wParam))) {
        LRESULT ccode = SendMessageA(c, WM_GETDLGCODE, 0, 0);
        if (ccode & DLGC_STATIC) {
          // A label's mnemonic moves to the control after it.
          if (HWND n = GetWindow(c, GW_HWNDNEXT)) SetFocus(n);
        } else if (ccode & DLGC_BUTTON) {
          SetFocus(c);
          SendMessageA(c, BM_CLICK, 0, 0);
        } else {
          SetFocus(c);
        }
        return TRUE_;
      }
      // An Alt letter that matches nothing is used up here and is not dispatched.
      if (msg->message == WM_SYSCHAR) return TRUE_;
      break;
    default:
      break;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE_;
}

// Searches direct children only, in sibling order; of several controls with the same id the first
// is found.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id) return c;
  return 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE_;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  // Emptied first, so that a missing control still leaves a terminated text.
  if (buffer && size > 0) buffer[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(GetWindowTextA(c, buffer, size)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  char buf[16];
  if (is_signed) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemTextA(dialog, id, buf);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed) {
  char buf[64];
  if (ok) *ok = FALSE_;
  if (!GetDlgItemTextA(dialog, id, buf, sizeof buf)) return 0;
  const char* p = buf;
  while (*p == ' ') ++p;
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  while (end && *end == ' ') ++end;
  // Fails when there are no digits, when text is left over ("12x") or when the value is out of
  // range. strtoll clamps larger numbers to the 64-bit limits, which lie outside both ranges, so
  // they fail too. As 0 is also a valid number, only *ok tells the cases apart.
  if (!end || end == p || *end || (!is_signed && (v < 0 || v > 0xFFFFFFFFLL)) ||
      (is_signed && (v < INT32_MIN || v > INT32_MAX)))
    return 0;
  if (ok) *ok = TRUE_;
  return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageA(c, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE_;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE_;
}

UINT IsDlgButtonChecked(HWND dialog, int id) { return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0)); }

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) all.push_back(c);
  if (all.empty()) return 0;
  size_t n = all.size();
  size_t start = n;  // "before the first" (or "after the last" going back)
  for (size_t i = 0; i < n; ++i)
    if (all[i] == control) start = i;
  // Goes round the ring once and tries the starting control last, at k = n. Adding n keeps the
  // unsigned subtraction from wrapping: going back from 0 with n = 4, k = 1 gives 3. A control
  // that is not a direct child counts as none, and the search starts at an end.
  for (size_t k = 1; k <= n; ++k) {
    size_t i;
    if (start == n) i = previous ? n - k : k - 1;
    else i = previous ? (start + n - k) % n : (start + k) % n;
    if (IsTabTarget(all[i])) return all[i];
  }
  return control;
}

// ---- Binary templates --------------------------------------------------------------------------------

namespace {

// Bounds-checked little-endian reading. After the first failure ok stays false and later numbers
// read as 0 and texts as empty, so the parser can read a run of fields and test ok once.
struct Reader {
  const BYTE* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;
  bool Need(size_t k) {
    // pos does not pass n, so n - pos cannot wrap; comparing this way also avoids an overflow of
    // pos + k.
    if (!ok || k > n - pos) ok = false;
    return ok;
  }
  WORD U16() {
    if (!Need(2)) return 0;
    WORD v = static_cast<WORD>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
  }
  DWORD U32() {
    WORD lo = U16();
    WORD hi = U16();
    return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  void Align4() {
    // Counts from the start of the data and not from the memory address: 26 becomes 28, and 28
    // stays.
    size_t a = (pos + 3) & ~static_cast<size_t>(3);
    if (a > n) {
      ok = false;
      return;
    }
    pos = a;
  }
  void Skip(size_t k) {
    if (Need(k)) pos += k;
  }
  // A NUL-terminated UTF-16 text, turned into the active code page.
  std::string Text() {
    std::u16string w;
    for (;;) {
      WORD c = U16();
      if (!ok || c == 0) break;
      w.push_back(static_cast<char16_t>(c));
    }
    if (w.empty()) return {};
    // The first call measures and the second converts. With an explicit length no terminator is
    // counted or written, so len is exactly the string's size.
    int len = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (len <= 0) return {};
    std::string s(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), len, nullptr, nullptr);
    return s;
  }
  // Either 0 (none), 0xFFFF and an ordinal, or a text.
  std::string TextOrOrdinal(WORD* ordinal) {
    *ordinal = 0;
    if (!Need(2)) return {};
    // Only peeked at: when it is not the ordinal mark it is the first character of the text, which
    // Text has to read again.
    WORD first = static_cast<WORD>(p[pos] | (p[pos + 1] << 8));
    if (first == 0xFFFF) {
      pos += 2;
      *ordinal = U16();
      std::string text(1, '#');
      text += std::to_string(*ordinal);
      return text;
    }
    return Text();
  }
};

// An ordinal outside the list keeps the text that TextOrOrdinal made, so 0x90 asks for a class
// named "#144".
std::string ControlClassName(const std::string& text, WORD ordinal) {
  switch (ordinal) {
    case 0: return text;
    case 0x80: return "button";
    case 0x81: return "edit";
    case 0x82: return "static";
    case 0x83: return "listbox";
    case 0x84: return "scrollbar";
    case 0x85: return "combobox";
    default: return text;
  }
}

}  // namespace

// Reads the plain and the extended layout through one Reader. *out is written only after the whole
// template has been read, so a failure leaves it as it was.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out) {
  if (!data || !out) return false;
  Reader r{static_cast<const BYTE*>(data), size};
  DialogTemplate t;
  WORD ord;
  bool ex = size >= 4 && r.p[0] == 1 && r.p[1] == 0 && r.p[2] == 0xFF && r.p[3] == 0xFF;
  WORD count;
  if (ex) {
    r.Skip(4);
    r.U32();  // help id
    t.ex_style = r.U32();
    t.style = r.U32();
  } else {
    // The plain layout has the style before the extended style, the extended layout the other way
    // round; the items differ in the same way.
    t.style = r.U32();
    t.ex_style = r.U32();
  }
  count = r.U16();
  t.x = r.I16();
  t.y = r.I16();
  t.cx = r.I16();
  t.cy = r.I16();
  r.TextOrOrdinal(&ord);  // menu: dialogs here have none
  t.class_name = r.TextOrOrdinal(&ord);
  t.title = r.Text();
  // The font fields are present only with this style; reading them without it would eat into the
  // first control.
  if (t.style & DS_SETFONT) {
    t.point_size = r.U16();
    if (ex) {
      r.U16();  // weight
      r.Skip(2);  // italic, character set
    }
    t.face = r.Text();
  }
  if (!r.ok) return false;
  for (WORD i = 0; i < count; ++i) {
    DialogItemTemplate item;
    r.Align4();
    if (ex) {
      r.U32();  // help id
      item.ex_style = r.U32();
      item.style = r.U32();
    } else {
      item.style = r.U32();
      item.ex_style = r.U32();
    }
    item.x = r.I16();
    item.y = r.I16();
    item.cx = r.I16();
    item.cy = r.I16();
    item.id = ex ? static_cast<WORD>(r.U32()) : r.U16();
    std::string cls = r.TextOrOrdinal(&ord);
    item.class_name = ControlClassName(cls, ord);
    item.text = r.TextOrOrdinal(&ord);
    WORD extra = r.U16();  // bytes of creation data that follow
    r.Skip(extra);
    // Tested for each item, so a count larger than the data holds stops at the first incomplete
    // item.
    if (!r.ok) return false;
    t.items.push_back(std::move(item));
  }
  *out = std::move(t);
  return true;
}

namespace detail {

void SetDialogFontMetrics(DialogFontMetrics metrics) { dg().metrics = metrics; }

// Works on the first call only. The extra sizes have to match their use: 8 bytes for a button's
// check state and pushed flag, 4 for a static's icon. With fewer, GetLongAt would give 0 and
// SetLongAt would drop the write.
void RegisterSystemClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  struct Sys {
    const char* name;
    WNDPROC proc;
    int extra;
    UINT style;
  };
  const Sys classes[] = {
      {"#32770", DefDlgProcA, DLGWINDOWEXTRA, CS_SAVEBITS | CS_DBLCLKS},
      {"button", ButtonProc, 8, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_PARENTDC},
      {"static", StaticProc, 4, CS_DBLCLKS | CS_PARENTDC},
      {"edit", EditProc, 0, CS_DBLCLKS | CS_PARENTDC},
      {"listbox", ListBoxProc, 0, CS_DBLCLKS | CS_PARENTDC},
      {"ComboLBox", ListBoxProc, 0, CS_DBLCLKS | CS_SAVEBITS},
      {"combobox", ComboBoxProc, 0, CS_DBLCLKS | CS_PARENTDC | CS_VREDRAW | CS_HREDRAW},
  };
  for (const Sys& s : classes) {
    WndClassRec rec;
    rec.name = s.name;
    rec.proc = s.proc;
    rec.wnd_extra = s.extra;
    // CS_GLOBALCLASS lets a window of any module use these classes, whatever instance a dialog is
    // created with.
    rec.style = s.style | CS_GLOBALCLASS;
    rec.system = true;
    RegisterClassRec(rec);
  }
}

// Leaves the windows and the font metrics function alone. Do not call it while a modal loop runs,
// as the loop stops without a result once its state is gone.
void ResetDialogs() {
  Dialogs& d = dg();
  d.states.clear();
  d.script.clear();
  d.shown.clear();
}

}  // namespace detail

namespace test {

// Steps run in the order queued, one each time a modal loop finds no message waiting.
void QueueDialogAnswer(std::function<void(HWND)> step) { dg().script.push_back(std::move(step)); }

void QueueDialogButton(int id) {
  QueueDialogAnswer([id](HWND dlg) { ClickDlgItem(dlg, id); });
}

void QueueDialogKey(UINT vk, bool alt) {
  QueueDialogAnswer([vk, alt](HWND) {
    if (alt) KeyDown(VK_MENU);
    PressKey(vk);
    if (alt) KeyUp(VK_MENU);
  });
}

void SelectListItem(HWND dialog, int id, int index, WPARAM modifiers) {
  HWND c = GetDlgItem(dialog, id);
  RECT r;
  if (!c || !GetClientRect(c, &r)) {
    std::fprintf(stderr, "plat: the dialog has no list %d\n", id);
    return;
  }
  char cls[16] = {};
  GetClassNameA(c, cls, sizeof cls);
  if (lstrcmpiA(cls, "combobox") == 0) {
    if (!SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0)) {
      SendMessageA(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, r.bottom / 2));
      SendMessageA(c, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, r.bottom / 2));
    }
    // The dropped list is the combo's owned popup.
    c = 0;
    // The list carries the combo box's handle in its "ComboBox" property, which tells it from the
    // lists of other combo boxes.
    for (HWND w : TopLevelWindows())
      if (static_cast<HWND>(GetPropA(w, "ComboBox")) == GetDlgItem(dialog, id) && IsWindowVisible(w)) c = w;
    if (!c || !GetClientRect(c, &r)) {
      std::fprintf(stderr, "plat: the combo box %d dropped no list\n", id);
      return;
    }
  }
  const int height = static_cast<int>(SendMessageA(c, LB_GETITEMHEIGHT, 0, 0));
  // The middle of the item's row, counted from the first visible item: index 5 with top index 3
  // and height 16 gives 2 * 16 + 8 = 40.
  const int y = (index - static_cast<int>(SendMessageA(c, LB_GETTOPINDEX, 0, 0))) * height + height / 2;
  SendMessageA(c, WM_LBUTTONDOWN, MK_LBUTTON | modifiers, MAKELPARAM(r.right / 2, y));
  SendMessageA(c, WM_LBUTTONUP, modifiers, MAKELPARAM(r.right / 2, y));
}

void TypeDlgItemText(HWND dialog, int id, const char* text) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    std::fprintf(stderr, "plat: the dialog has no control %d to type into\n", id);
    return;
  }
  SetFocus(c);
  SetWindowTextA(c, "");
  // Sent as characters so that EditProc's rules apply and the parent is notified for each one. The
  // BYTE cast keeps characters from 0x80 up from turning into negative values.
  for (const char* p = text; p && *p; ++p) SendMessageA(c, WM_CHAR, static_cast<BYTE>(*p), 1);
}

void ClickDlgItem(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    std::fprintf(stderr, "plat: the dialog has no control %d to click\n", id);
    return;
  }
  RECT r;
  GetWindowRect(c, &r);
  Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Refers to the live log, so a dialog logged later or a reset can invalidate references to its
// elements.
const std::vector<ShownDialog>& ShownDialogs() { return dg().shown; }

void ResetDialogs() { detail::ResetDialogs(); }

}  // namespace test

}  // namespace plat
