// The list controls: "listbox" (one or several selected rows, owner-drawn rows) and "combobox" (a field
// showing the selection over a list that drops as a popup, "ComboLBox", which is a list box of its own).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ctlpaint.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/text.h"
#include "platform/window_internal.h"

namespace plat::detail {

namespace {

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

constexpr char kComboProp[] = "ComboBox";  // a dropped list's combo box

bool IsClass(HWND h, const char* name);

// Where a control's notices and owner-drawing questions go: a dropped list's to its combo box (a popup's own
// parent is the combo's top-level window).
HWND Parent(HWND h) {
  // The popup keeps its combo box in a window property, set by DropDown right after creation.
  // Until then this gives 0, and the callers that send messages check for that.
  if (IsClass(h, "ComboLBox")) return static_cast<HWND>(GetPropA(h, kComboProp));
  return GetParent(h);
}

// Sends a WM_COMMAND notice: the control's id in the low word, the notice code in the high word,
// the control's handle in lParam. It is sent, not posted, so the receiver has finished handling it
// before the control goes on.
void Notify(HWND h, WORD code) {
  if (HWND parent = Parent(h))
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code), static_cast<LPARAM>(h));
}

bool IsClass(HWND h, const char* name) {
  // The buffer holds 15 characters and the terminator, enough for the class names asked about
  // here. If the query writes nothing the name stays empty and matches none of them.
  char cls[16] = {};
  GetClassNameA(h, cls, sizeof cls);
  return lstrcmpiA(cls, name) == 0;
}

// The rows of a list box or a combo box, kept beside the window (the window bytes are too small for them).
struct Rows {
  // items, data and selected run in parallel, so one index must be valid in all three. Insert,
  // Delete, Clear and DropDown change them together; code that touches only one breaks the lookups
  // in the others.
  std::vector<std::string> items;
  std::vector<LPARAM> data;      // the data word of each row
  std::vector<char> selected;    // multiple selection: each row's state
  int current = LB_ERR;          // the selection (single) or the caret row (multiple)
  int anchor = LB_ERR;           // where a Shift+click range starts
  // First row shown at the top of the window. Painting, hit testing and LB_GETITEMRECT all count
  // from it.
  int top = 0;
  int height = kListItemHeight;  // of every row
  // Cleared by WM_SETREDRAW or LBS_NOREDRAW; Invalidate then does nothing, so long fills cause no
  // repainting.
  bool redraw = true;
  bool measured = false;
  // Combo boxes only.
  HWND dropped = 0;  // the popup list while it is shown (kept hidden between drops)
};

// The window procedures hold references into this map while they send messages that may add
// entries for other windows. That works because a std::map keeps its elements in place on
// insertion; a vector or a hash map with open addressing would not. Only erasing the window's own
// entry ends its reference.
std::map<HWND, Rows>& AllRows() {
  static std::map<HWND, Rows> rows;
  return rows;
}

int Count(const Rows& r) { return static_cast<int>(r.items.size()); }

// Turns a message's index into a valid row or LB_ERR. The cast to 32 bits makes 0xFFFFFFFF and a
// 64-bit -1 the same negative number, so both are refused instead of passing as a huge index.
int RowIndex(const Rows& r, WPARAM wp) {
  const auto i = static_cast<int>(static_cast<int32_t>(wp));
  return i >= 0 && i < Count(r) ? i : LB_ERR;
}

void Invalidate(HWND h, const Rows& r) {
  if (r.redraw) InvalidateRect(h, nullptr, TRUE_);
}

bool SameTextNoCase(const std::string& a, const char* b, bool prefix) {
  const auto n = static_cast<int>(std::strlen(b));
  // A prefix match needs at least n characters, an exact match just n. The check also keeps the
  // comparison below from reading past the end of a.
  if (prefix ? static_cast<int>(a.size()) < n : static_cast<int>(a.size()) != n) return false;
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), n, b, n) == CSTR_EQUAL;
}

// LB_FINDSTRING and LB_FINDSTRINGEXACT: from the row after start, wrapping round.
LRESULT Find(const Rows& r, WPARAM start, const char* text, bool exact) {
  const int n = Count(r);
  if (!text || n == 0) return LB_ERR;
  // A start outside the rows counts as -1, a search from the top. With 5 rows and start 3 the loop
  // tries 4, 0, 1, 2, 3, so the start row itself comes last; with start -1 it tries 0 to 4.
  int from = static_cast<int>(static_cast<int32_t>(start));
  if (from < -1 || from >= n) from = -1;
  for (int k = 1; k <= n; ++k) {
    const int i = (from + k) % n;
    if (SameTextNoCase(r.items[static_cast<size_t>(i)], text, !exact)) return i;
  }
  return LB_ERR;
}

// Adds a row at want (-1 the end), or in order when sorted; its index, or LB_ERR past the end.
LRESULT Insert(Rows& r, const char* text, int want, bool sorted) {
  std::string item = text ? text : "";
  size_t at = r.items.size();
  if (want >= 0) {
    // want equal to the count is allowed and appends; one more is refused before anything has
    // changed.
    if (want > Count(r)) return LB_ERR;
    at = static_cast<size_t>(want);
  } else if (sorted) {
    // Linear scan past every row that sorts before the new one or equals it, so equal texts keep
    // the order they were added in. Adding "pear" to "apple", "Pear" passes both and lands at 2.
    // The result is only in order if the rows already were.
    at = 0;
    while (at < r.items.size() &&
           CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, r.items[at].c_str(), -1, item.c_str(), -1) <= CSTR_EQUAL)
      ++at;
  }
  const auto pos = static_cast<std::ptrdiff_t>(at);
  r.items.insert(r.items.begin() + pos, std::move(item));
  r.data.insert(r.data.begin() + pos, 0);
  r.selected.insert(r.selected.begin() + pos, 0);
  // The marks follow their rows: with current 2, a row inserted at 1 makes it 3. LB_ERR is
  // negative and at is not, so an unset mark stays unset.
  if (r.current >= static_cast<int>(at)) ++r.current;
  if (r.anchor >= static_cast<int>(at)) ++r.anchor;
  return static_cast<LRESULT>(at);
}

// Gives the number of rows left, or LB_ERR for an invalid index, which callers pass straight from
// RowIndex.
LRESULT Delete(Rows& r, int i) {
  if (i == LB_ERR) return LB_ERR;
  r.items.erase(r.items.begin() + i);
  r.data.erase(r.data.begin() + i);
  r.selected.erase(r.selected.begin() + i);
  // A mark on the deleted row is cleared, one behind it moves up: deleting row 1 turns current 3
  // into 2, deleting row 3 turns it into LB_ERR.
  for (int* mark : {&r.current, &r.anchor}) {
    if (*mark == i) *mark = LB_ERR;
    else if (*mark > i) --*mark;
  }
  // Keeps the first shown row inside the shortened list; an empty list gets 0.
  r.top = std::min(r.top, std::max(Count(r) - 1, 0));
  return Count(r);
}

void Clear(Rows& r) {
  r.items.clear();
  r.data.clear();
  r.selected.clear();
  r.current = r.anchor = LB_ERR;
  r.top = 0;
}

LRESULT GetText(const Rows& r, WPARAM wp, LPARAM lp) {
  // As documented, the buffer must hold the text's length + 1 bytes.
  const int i = RowIndex(r, wp);
  char* out = reinterpret_cast<char*>(lp);
  if (i == LB_ERR || !out) return LB_ERR;
  const std::string& t = r.items[static_cast<size_t>(i)];
  std::memcpy(out, t.c_str(), t.size() + 1);
  return static_cast<LRESULT>(t.size());
}

// The row messages lists and combos share (the combo's under their CB_ numbers); false when m is not one.
bool RowMessage(Rows& r, UINT m, WPARAM wp, LPARAM lp, bool sorted, LRESULT* out) {
  switch (m) {
    case LB_ADDSTRING: *out = Insert(r, reinterpret_cast<const char*>(lp), -1, sorted); return true;
    case LB_INSERTSTRING: {
      // Insertion by index ignores the sort style, and a negative index appends.
      const auto at = static_cast<int32_t>(wp);
      *out = Insert(r, reinterpret_cast<const char*>(lp), at < 0 ? -1 : at, false);
      return true;
    }
    case LB_DELETESTRING: *out = Delete(r, RowIndex(r, wp)); return true;
    case LB_RESETCONTENT: Clear(r); *out = 0; return true;
    case LB_GETCOUNT: *out = Count(r); return true;
    case LB_GETTEXTLEN: {
      const int i = RowIndex(r, wp);
      *out = i == LB_ERR ? LB_ERR : static_cast<LRESULT>(r.items[static_cast<size_t>(i)].size());
      return true;
    }
    case LB_GETTEXT: *out = GetText(r, wp, lp); return true;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: *out = Find(r, wp, reinterpret_cast<const char*>(lp), m == LB_FINDSTRINGEXACT); return true;
    case LB_SETITEMDATA: {
      const int i = RowIndex(r, wp);
      if (i != LB_ERR) r.data[static_cast<size_t>(i)] = lp;
      *out = i == LB_ERR ? LB_ERR : 0;
      return true;
    }
    case LB_GETITEMDATA: {
      const int i = RowIndex(r, wp);
      *out = i == LB_ERR ? LB_ERR : r.data[static_cast<size_t>(i)];
      return true;
    }
    case LB_GETITEMHEIGHT: *out = r.height; return true;
    case LB_SETITEMHEIGHT:
      // Heights stay within 1 to 255, here as in Measure. The scrolling and mouse code divides by
      // the height, so 0 must not get in.
      if (lp <= 0 || lp > 255) { *out = LB_ERR; return true; }
      r.height = static_cast<int>(lp);
      *out = 0;
      return true;
    default: return false;
  }
}

// The combo box messages under the list box's numbers.
UINT ComboToList(UINT m) {
  switch (m) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_GETITEMHEIGHT: return LB_GETITEMHEIGHT;
    case CB_SETITEMHEIGHT: return LB_SETITEMHEIGHT;
    // 0 means "not a row message"; ComboBoxProc then handles the number itself.
    default: return 0;
  }
}

// Asks the parent for the row height of an owner-drawn control once, when it is made.
void Measure(HWND h, Rows& r, UINT type) {
  r.measured = true;
  // The current height goes in as the suggestion, so a parent that leaves the structure alone
  // keeps it. An answer outside 1 to 255 is ignored below.
  MEASUREITEMSTRUCT mi{type, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, static_cast<UINT>(r.height), 0};
  RECT c{0, 0, 0, 0};
  GetClientRect(h, &c);
  mi.itemWidth = static_cast<UINT>(std::max<LONG>(c.right, 0));
  if (HWND parent = Parent(h)) SendMessageA(parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
  if (mi.itemHeight > 0 && mi.itemHeight <= 255) r.height = static_cast<int>(mi.itemHeight);
}

void SendDrawItem(HWND to, UINT type, HWND control, HDC dc, int row, const Rows& r, const RECT& rect, UINT state) {
  DRAWITEMSTRUCT di{};
  di.CtlType = type;
  di.CtlID = static_cast<UINT>(GetDlgCtrlID(control));
  // A negative row, as for a combo box with no selection, goes out as item id -1 with item data 0,
  // which tells the parent to draw an empty field.
  di.itemID = row >= 0 ? static_cast<UINT>(row) : static_cast<UINT>(-1);
  di.itemAction = ODA_DRAWENTIRE;
  di.itemState = state | (IsWindowEnabled(control) ? 0 : ODS_DISABLED);
  di.hwndItem = control;
  di.hDC = dc;
  di.rcItem = rect;
  di.itemData = row >= 0 && row < Count(r) ? static_cast<ULONG_PTR>(r.data[static_cast<size_t>(row)]) : 0;
  if (to) SendMessageA(to, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// The row an arrow, Home or End key moves to from current; LB_ERR for another key.
int StepRow(int current, int count, WPARAM vk) {
  // Callers must rule out an empty list first, since End gives count - 1. With no current row
  // (-1), Up and Down both go to row 0; at either end the row stays where it is.
  if (vk == VK_UP) return current <= 0 ? 0 : current - 1;
  if (vk == VK_DOWN) return current < 0 ? 0 : std::min(current + 1, count - 1);
  if (vk == VK_HOME) return 0;
  if (vk == VK_END) return count - 1;
  return LB_ERR;
}

bool Multiple(HWND h) { return (StyleOf(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
bool OwnerDrawn(HWND h) { return (StyleOf(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
bool IsDropList(HWND h) { return IsClass(h, "ComboLBox"); }

// With multiple selection the per-row states decide and current is only the caret; otherwise the
// current row is the selected one.
bool RowSelected(HWND h, const Rows& r, int i) {
  return Multiple(h) ? r.selected[static_cast<size_t>(i)] != 0 : i == r.current;
}

// A click or a key on row i, with the modifiers of the mouse message (MK_CONTROL, MK_SHIFT).
void Choose(HWND h, Rows& r, int i, WPARAM keys, bool toggle) {
  // i must be a valid row. The branches are, in order: single selection, a Shift range, toggling
  // one row, and a plain choice that replaces the selection.
  const DWORD style = StyleOf(h);
  if (!Multiple(h)) {
    if (i == r.current) return;
    r.current = i;
  } else if ((style & LBS_EXTENDEDSEL) && (keys & MK_SHIFT) && r.anchor != LB_ERR) {
    // The range replaces the old selection unless Ctrl is held, and the anchor stays put so that
    // the range can be redrawn from it. With the anchor at 2, Shift+click on 5 selects 2 to 5, and
    // a further one on 3 leaves 2 to 3.
    if (!(keys & MK_CONTROL)) std::fill(r.selected.begin(), r.selected.end(), 0);
    for (int k = std::min(r.anchor, i); k <= std::max(r.anchor, i); ++k) r.selected[static_cast<size_t>(k)] = 1;
    r.current = i;
  } else if ((style & LBS_MULTIPLESEL) || (keys & MK_CONTROL)) {
    // toggle is false for arrow keys, so Ctrl+arrow moves the caret and the anchor without
    // changing a row's state.
    if (toggle) r.selected[static_cast<size_t>(i)] = r.selected[static_cast<size_t>(i)] ? 0 : 1;
    r.current = r.anchor = i;
  } else {
    std::fill(r.selected.begin(), r.selected.end(), 0);
    r.selected[static_cast<size_t>(i)] = 1;
    r.current = r.anchor = i;
  }
  // Keep the row in view.
  RECT c{0, 0, 0, 0};
  GetClientRect(h, &c);
  // Only whole rows count, and at least one. With a client height of 100 and rows of 16, 6 are
  // visible; choosing row 10 from top 0 sets top to 5, so rows 5 to 10 show.
  const int visible = std::max<int>(c.bottom / r.height, 1);
  if (i < r.top) r.top = i;
  else if (i >= r.top + visible) r.top = i - visible + 1;
  Invalidate(h, r);
  // The notice goes last, when selection, caret and top are settled, because the parent may query
  // the list while handling it.
  if (style & LBS_NOTIFY) Notify(h, LBN_SELCHANGE);
}

void PaintRows(HWND h, HDC dc, const Rows& r) {
  ListPaint p;
  p.top = r.top;
  p.row_height = r.height;
  p.caret = r.current;
  // Borrowed, not copied: p and the drawing callback refer to r, h and dc, so they are good only
  // for the PaintListBox call below.
  p.items = &r.items;
  for (int i = 0; i < Count(r); ++i) p.selected.push_back(RowSelected(h, r, i) ? 1 : 0);
  if (OwnerDrawn(h)) {
    p.draw_row = [&](int row, const RECT& rect, bool selected, bool focus) {
      SendDrawItem(Parent(h), ODT_LISTBOX, h, dc, row, r, rect, (selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0));
    };
  }
  PaintListBox(h, dc, p);
}

}  // namespace

LRESULT ListBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // Makes the entry on the window's first message, so rows exist before WM_CREATE is handled.
  Rows& r = AllRows()[h];
  const int count = Count(r);
  LRESULT answer = 0;
  const DWORD style = StyleOf(h);
  // Row messages go first. Those that add or remove rows return from here, so count stays right
  // for the cases below.
  if (RowMessage(r, m, wp, lp, (style & LBS_SORT) != 0, &answer)) {
    // Pure queries need no repaint; the other row messages do.
    if (m != LB_GETCOUNT && m != LB_GETTEXT && m != LB_GETTEXTLEN && m != LB_GETITEMDATA && m != LB_GETITEMHEIGHT &&
        m != LB_FINDSTRING && m != LB_FINDSTRINGEXACT)
      Invalidate(h, r);
    return answer;
  }
  switch (m) {
    case WM_CREATE:
      if (style & LBS_NOREDRAW) r.redraw = false;
      if (OwnerDrawn(h)) Measure(h, r, ODT_LISTBOX);
      return 0;
    case WM_NCDESTROY:
      // r refers to the erased entry from here on and must not be used again.
      AllRows().erase(h);
      return DefWindowProcA(h, m, wp, lp);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // A dropped list must not take activation from the combo box's window: the combo closes its
    // list when it loses the focus.
    case WM_MOUSEACTIVATE:
      return IsDropList(h) ? MA_NOACTIVATE : DefWindowProcA(h, m, wp, lp);
    case WM_SETREDRAW:
      // Turning redraw on paints nothing by itself; the program has to invalidate the window
      // afterwards.
      r.redraw = wp != 0;
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) PaintRows(h, dc, r);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Invalidate(h, r);
      if (style & LBS_NOTIFY) Notify(h, m == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case LB_GETCURSEL:
      return r.current;
    case LB_SETCURSEL: {
      if (Multiple(h)) return LB_ERR;
      const int i = RowIndex(r, wp);
      if (i != r.current) {
        // Any index out of range, -1 included, clears the selection and gives LB_ERR. No
        // LBN_SELCHANGE is sent, since the program made the change itself; ComboBoxProc relies on
        // this when it moves the highlight in its open list.
        r.current = i;
        if (i != LB_ERR) {
          if (i < r.top) r.top = i;
          RECT c{0, 0, 0, 0};
          GetClientRect(h, &c);
          const int visible = std::max<int>(c.bottom / r.height, 1);
          if (i >= r.top + visible) r.top = i - visible + 1;
        }
        Invalidate(h, r);
      }
      return i == LB_ERR && static_cast<int32_t>(wp) != -1 ? LB_ERR : i;
    }
    case LB_SETSEL: {
      if (!Multiple(h)) return LB_ERR;
      const auto at = static_cast<int32_t>(lp);
      // Row -1 means all rows and leaves the caret and the anchor alone; a single row takes both
      // with it.
      if (at == -1) {
        std::fill(r.selected.begin(), r.selected.end(), wp ? 1 : 0);
      } else {
        const int i = RowIndex(r, static_cast<WPARAM>(at));
        if (i == LB_ERR) return LB_ERR;
        r.selected[static_cast<size_t>(i)] = wp ? 1 : 0;
        r.current = r.anchor = i;
      }
      Invalidate(h, r);
      return 0;
    }
    case LB_GETSEL: {
      const int i = RowIndex(r, wp);
      return i == LB_ERR ? LB_ERR : (RowSelected(h, r, i) ? 1 : 0);
    }
    case LB_GETSELCOUNT:
      if (!Multiple(h)) return LB_ERR;
      return std::count(r.selected.begin(), r.selected.end(), 1);
    case LB_GETSELITEMS: {
      if (!Multiple(h)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int n = 0;
      // wParam is the capacity of the caller's array, so at most that many indices are written, in
      // ascending order. A null array gives 0.
      for (int i = 0; i < count && out && n < static_cast<int>(wp); ++i)
        if (r.selected[static_cast<size_t>(i)]) out[n++] = i;
      return n;
    }
    case LB_GETTOPINDEX:
      return r.top;
    case LB_SETTOPINDEX: {
      const int i = RowIndex(r, wp);
      if (i == LB_ERR) return LB_ERR;
      r.top = i;
      Invalidate(h, r);
      return 0;
    }
    case LB_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lp);
      const int i = RowIndex(r, wp);
      // The rectangle is relative to the first shown row: with top 3 and height 16, row 5 spans 32
      // to 48. Rows above the top get negative coordinates.
      if (i == LB_ERR || !out) return LB_ERR;
      RECT c{0, 0, 0, 0};
      GetClientRect(h, &c);
      *out = RECT{0, (i - r.top) * r.height, c.right, (i - r.top + 1) * r.height};
      return 1;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsDropList(h)) SetFocus(h);
      const int y = GET_Y_LPARAM(lp);
      // A negative y is caught before the division, which rounds towards zero and would turn -5 /
      // 16 into the top row. A click below the last row gives an index past count and chooses
      // nothing.
      const int i = y < 0 ? LB_ERR : r.top + y / r.height;
      if (i >= 0 && i < count) Choose(h, r, i, wp, true);
      if (m == WM_LBUTTONDBLCLK && (style & LBS_NOTIFY)) Notify(h, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      if (count == 0) return 0;
      // Space toggles the caret row in an LBS_MULTIPLESEL list, where the arrow keys below only
      // move the caret.
      if (wp == VK_SPACE && (style & LBS_MULTIPLESEL) && r.current >= 0) {
        Choose(h, r, r.current, 0, true);
        return 0;
      }
      const int i = StepRow(r.current, count, wp);
      if (i == LB_ERR) return 0;
      // WM_KEYDOWN carries the key code in wParam, so the modifiers are asked for and put in the
      // mouse message's form that Choose expects.
      const WPARAM keys = (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0);
      if (style & LBS_MULTIPLESEL) {  // the caret moves, the selection stays
        r.current = i;
        Invalidate(h, r);
      } else {
        Choose(h, r, i, keys, false);
      }
      return 0;
    }
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

namespace {

HWND DropList(HWND combo) {
  // Looks up without creating an entry, unlike the index operator.
  auto it = AllRows().find(combo);
  return it == AllRows().end() ? 0 : it->second.dropped;
}

bool IsDropped(HWND combo) {
  const HWND list = DropList(combo);
  return list && IsWindowVisible(list);
}

void CloseUp(HWND combo, Rows& r) {
  // Does nothing when no list is showing, so callers need not check and CBN_CLOSEUP goes out once
  // per drop. The popup is hidden, not destroyed, and serves the next drop.
  if (!r.dropped || !IsWindowVisible(r.dropped)) return;
  ShowWindow(r.dropped, SW_HIDE);
  Notify(combo, CBN_CLOSEUP);
}

void DropDown(HWND combo, Rows& r) {
  if (IsDropped(combo) || !IsWindowEnabled(combo)) return;
  // Sent before the rows are counted and copied, so a parent that fills the combo box on
  // CBN_DROPDOWN sees its new rows in this same drop.
  Notify(combo, CBN_DROPDOWN);
  RECT field{0, 0, 0, 0};
  GetWindowRect(combo, &field);
  // An empty combo box still drops a list one row high.
  const int rows = std::clamp(Count(r), 1, kComboDropRows);
  const DWORD own = (StyleOf(combo) & CBS_OWNERDRAWFIXED) ? LBS_OWNERDRAWFIXED : 0;
  if (!r.dropped) {
    r.dropped = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "ComboLBox", "",
                                WS_POPUP | WS_BORDER | LBS_NOTIFY | own, 0, 0, 1, 1, combo, 0, 0, nullptr);
    if (!r.dropped) return;
    // Ties the popup to its combo box, so that Parent sends its notices here. Messages during
    // creation come before this and find no combo, which is why the row height is copied below and
    // not left to Measure.
    SetPropA(r.dropped, kComboProp, static_cast<HANDLE>(combo));
  }
  // The popup is refilled at each drop: the combo's rows are the ones kept.
  Rows& list = AllRows()[r.dropped];
  list.items = r.items;
  list.data = r.data;
  list.selected.assign(r.items.size(), 0);
  list.current = r.current;
  list.height = r.height;
  // Puts the selected row last in view when it lies beyond the first page. With 20 rows, 8 shown
  // and row 12 selected, top is 5. The upper limit keeps the last page full, and the inner max
  // keeps it from going below 0.
  list.top = std::clamp(r.current - rows + 1, 0, std::max(Count(r) - rows, 0));
  // Shown right under the field without activation, so the focus and the keyboard stay with the
  // combo box.
  SetWindowPos(r.dropped, HWND_TOPMOST, field.left, field.bottom, field.right - field.left, rows * r.height + 2,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(r.dropped, nullptr, TRUE_);
}

// notify is true for choices made by the user and false for those the program makes by message. An
// unchanged row neither repaints nor notifies.
void SelectFromCombo(HWND combo, Rows& r, int i, bool notify) {
  if (i == r.current) return;
  r.current = i;
  Invalidate(combo, r);
  if (notify) Notify(combo, CBN_SELCHANGE);
}

void PaintCombo(HWND h, HDC dc, const Rows& r) {
  RECT c{0, 0, 0, 0};
  GetClientRect(h, &c);
  // While the list is down the field loses its focus look, as the highlight is then in the list.
  const bool focus = GetFocus() == h && !IsDropped(h);
  if (StyleOf(h) & CBS_OWNERDRAWFIXED) {
    PaintComboBox(h, dc, "", focus, [&](const RECT& field) {
      SendDrawItem(GetParent(h), ODT_COMBOBOX, h, dc, r.current, r, field,
                   ODS_COMBOBOXEDIT | (focus ? ODS_SELECTED | ODS_FOCUS : 0));
    });
    return;
  }
  const std::string text = r.current >= 0 && r.current < Count(r) ? r.items[static_cast<size_t>(r.current)] : "";
  PaintComboBox(h, dc, text, focus, nullptr);
}

}  // namespace

LRESULT ComboBoxProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  Rows& r = AllRows()[h];
  if (const UINT as = ComboToList(m)) {
    LRESULT answer = 0;
    RowMessage(r, as, wp, lp, (StyleOf(h) & CBS_SORT) != 0, &answer);
    // These can change what the field shows. Adding or inserting rows cannot, because current
    // moves along with its text.
    if (as == LB_DELETESTRING || as == LB_RESETCONTENT || as == LB_SETITEMHEIGHT) Invalidate(h, r);
    return answer;
  }
  switch (m) {
    case WM_CREATE:
      if (StyleOf(h) & CBS_OWNERDRAWFIXED) Measure(h, r, ODT_COMBOBOX);
      return 0;
    case WM_NCDESTROY: {
      // The popup's handle is taken out before the entry goes, since r is dead after the erase.
      const HWND list = r.dropped;
      AllRows().erase(h);
      if (list) DestroyWindow(list);
      return DefWindowProcA(h, m, wp, lp);
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_SETREDRAW:
      r.redraw = wp != 0;
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) PaintCombo(h, dc, r);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFOCUS:
      Invalidate(h, r);
      Notify(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Closing comes before CBN_KILLFOCUS, so the parent gets CBN_CLOSEUP first.
      CloseUp(h, r);
      Invalidate(h, r);
      Notify(h, CBN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      if (!wp) CloseUp(h, r);
      Invalidate(h, r);
      return 0;
    case CB_GETCURSEL:
      return r.current;
    case CB_SETCURSEL: {
      const int i = RowIndex(r, wp);
      SelectFromCombo(h, r, i, false);
      return i == LB_ERR && static_cast<int32_t>(wp) != -1 ? CB_ERR : i;
    }
    case CB_SELECTSTRING: {
      // Matches by prefix from the row after wParam, wrapping round. Without a match the selection
      // stays and the result is LB_ERR.
      const LRESULT i = Find(r, wp, reinterpret_cast<const char*>(lp), false);
      if (i != LB_ERR) SelectFromCombo(h, r, static_cast<int>(i), false);
      return i;
    }
    case CB_SHOWDROPDOWN:
      if (wp) DropDown(h, r);
      else CloseUp(h, r);
      return 1;
    case CB_GETDROPPEDSTATE:
      return IsDropped(h) ? 1 : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(h);
      if (IsDropped(h)) CloseUp(h, r);
      else DropDown(h, r);
      return 0;
    case WM_COMMAND:  // from the dropped list
      if (static_cast<HWND>(lp) == r.dropped && HIWORD(static_cast<DWORD>(wp)) == LBN_SELCHANGE) {
        // The list is closed before the row is taken over, so the parent gets CBN_CLOSEUP and then
        // CBN_SELCHANGE, and finds the new row already current in the latter.
        const auto i = static_cast<int>(SendMessageA(r.dropped, LB_GETCURSEL, 0, 0));
        CloseUp(h, r);
        SelectFromCombo(h, r, i, true);
      }
      return 0;
    case WM_MEASUREITEM: {  // the dropped list's rows are the combo's
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (mi) mi->itemHeight = static_cast<UINT>(r.height);
      return 1;
    }
    case WM_DRAWITEM: {  // a dropped row, drawn by the combo's parent as the combo's
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (!di) return 0;
      // Works on a copy, leaving the list's structure as it was. Row, state, rectangle and item
      // data go through unchanged; the data is right because DropDown copied the combo's own.
      DRAWITEMSTRUCT as = *di;
      as.CtlType = ODT_COMBOBOX;
      as.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      as.hwndItem = h;
      if (HWND parent = GetParent(h)) SendMessageA(parent, WM_DRAWITEM, as.CtlID, reinterpret_cast<LPARAM>(&as));
      return 1;
    }
    case WM_KEYDOWN: {
      const int count = Count(r);
      if (wp == VK_ESCAPE || wp == VK_RETURN) {
        CloseUp(h, r);
        return 0;
      }
      if (wp == VK_F4) {
        if (IsDropped(h)) CloseUp(h, r);
        else DropDown(h, r);
        return 0;
      }
      if (count == 0) return 0;
      const int i = StepRow(r.current, count, wp);
      if (i == LB_ERR) return 0;
      // The combo box takes the row first and then moves the open list's highlight along.
      // LB_SETCURSEL sends no notice back, so the WM_COMMAND case above does not close the list on
      // each arrow key.
      SelectFromCombo(h, r, i, true);
      if (IsDropped(h)) SendMessageA(r.dropped, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return 0;
    }
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

}  // namespace plat::detail
