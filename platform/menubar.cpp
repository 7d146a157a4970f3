// The menu bar a top-level window shows above its client area, and the pop-ups it opens: laid out in the
// non-client metrics' menu font, drawn into the frame by the frame painter, and tracked in a loop of the
// layer's own (as the desktop's menu mode) while the program waits inside the default window procedure.
//
// The bar opens from a press on it (mouse mode), from Alt or F10 going up alone, or from Alt and an item's
// mnemonic (keyboard mode). In the loop the arrows move along the bar and down the pop-up, Return chooses,
// Escape closes the pop-up and then the bar, Alt or F10 closes the bar, a letter chooses by mnemonic; a
// press outside the bar and its pop-up ends the loop. A chosen item posts WM_COMMAND with its id to the
// window (a copy of the system menu in the bar is an ordinary pop-up: its SC_ ids come so too). Pop-ups are windows of the layer's
// class "#32768": topmost tool windows that never take the activation. Items inside a pop-up that open a
// further pop-up are shown but not opened: menus one level deep are what programs here build.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/menu_internal.h"
#include "platform/message.h"
#include "platform/window.h"
#include "platform/window_internal.h"

namespace plat::detail {

namespace {

// Indices for GetSysColor, used through Sys beside the COLOR_ names.
constexpr int kColorMenu = 4;
constexpr int kColorMenuText = 7;
constexpr int kColorWindowFrame = 6;
constexpr int kColorHighlightText = 14;
constexpr int kColorGrayText = 17;
constexpr int kBarPadding = 6;      // each side of a bar item's text
constexpr int kPopupBorder = 3;     // the raised edge around a pop-up
constexpr int kPopupMargin = 17;    // room for the check mark at the left, and at the right
constexpr int kPopupKeyGap = 16;    // between the widest title and the widest key name
constexpr int kSeparatorHeight = 8;
constexpr const char* kPopupClass = "#32768";

COLORREF Sys(int index) { return static_cast<COLORREF>(GetSysColor(index)); }

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  // An empty or inverted rectangle returns before a brush is made, so callers may pass
  // clipped-away areas.
  if (r.right <= r.left || r.bottom <= r.top) return;
  const HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// An item's text split at the Tab into its title and key name, with '&' marking the mnemonic taken out of
// the title ("&&" is one '&').
struct Label {
  std::string title, key;
  int mnemonic = -1;  // index into title
};

// "Mi&nimize" gives the title "Minimize" with mnemonic 2; "&Close\tAlt+F4" gives "Close", key
// "Alt+F4" and mnemonic 0.
Label SplitLabel(const std::string& text) {
  Label l;
  const size_t tab = text.find('\t');
  // Without a Tab the position is npos, and substr then takes the whole text.
  const std::string title = text.substr(0, tab);
  if (tab != std::string::npos) l.key = text.substr(tab + 1);
  for (size_t i = 0; i < title.size(); ++i) {
    // A '&' at the very end has nothing to mark and stays in the title as it is.
    if (title[i] == '&' && i + 1 < title.size()) {
      ++i;
      // The index is taken before the letter is appended, so it already counts in the stripped
      // title. The first mark wins.
      if (title[i] != '&' && l.mnemonic < 0) l.mnemonic = static_cast<int>(l.title.size());
    }
    l.title += title[i];
  }
  return l;
}

// Changes ASCII letters only, independent of the locale; other bytes compare as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ItemText(HMENU menu, int position) {
  // Longer texts are cut to 255 bytes. GetMenuStringA terminates the buffer for a missing item
  // too, which then reads as empty.
  char buffer[256];
  GetMenuStringA(menu, static_cast<UINT>(position), buffer, sizeof buffer, MF_BYPOSITION);
  return buffer;
}

// A missing item gives all bits set, so it tests as disabled and as a separator and cannot be
// selected or chosen.
UINT ItemState(HMENU menu, int position) { return GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION); }

bool Disabled(UINT state) { return (state & (MF_GRAYED | MF_DISABLED)) != 0; }

// A memory DC with the menu font selected, for measuring.
class MenuFontDc {
 public:
  // With a DC given, the font is selected into that borrowed DC for the object's lifetime; with 0
  // the object makes a memory DC and owns it.
  explicit MenuFontDc(HDC dc = 0) : dc_(dc ? dc : CreateCompatibleDC(0)), own_(dc == 0) {
    NONCLIENTMETRICSA metrics{};
    // The size must be filled in before the call, which uses it to tell which layout the caller
    // has.
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_ = CreateFontIndirectA(&metrics.lfMenuFont);
    old_ = font_ ? SelectObject(dc_, font_) : 0;
  }
  // The old font goes back first, because a font must not be deleted while a DC still has it
  // selected. A borrowed DC is thus returned with the font it came with.
  ~MenuFontDc() {
    if (font_) {
      SelectObject(dc_, old_);
      DeleteObject(font_);
    }
    if (own_) DeleteDC(dc_);
  }
  // A copy would delete the same font and DC a second time.
  MenuFontDc(const MenuFontDc&) = delete;
  MenuFontDc& operator=(const MenuFontDc&) = delete;
  HDC dc() const { return dc_; }
  SIZE Extent(const std::string& s) const {
    SIZE size{0, 0};
    if (!s.empty()) GetTextExtentPoint32A(dc_, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
  }

 private:
  HDC dc_;
  bool own_;
  HFONT font_ = 0;
  HGDIOBJ old_ = 0;
};

SIZE BitmapSize(UINT_PTR bitmap) {
  BITMAP bm{};
  // Zero or a handle that is no bitmap measures 0 by 0, which gives its bar item no width.
  if (!bitmap || !GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof bm, &bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// The title with its mnemonic underlined, in the DC's text colour.
void DrawLabel(HDC dc, const Label& l, int x, int y, COLORREF colour) {
  SetTextColor(dc, colour);
  TextOutA(dc, x, y, l.title.c_str(), static_cast<int>(l.title.size()));
  if (l.mnemonic < 0) return;
  // The width of the text before the mnemonic places the underline and the letter's own width sets
  // its length: for "Minimize" with mnemonic 2, "Mi" and then "n" are measured. The menu font must
  // already be selected in the DC.
  SIZE before{0, 0}, letter{0, 0};
  GetTextExtentPoint32A(dc, l.title.c_str(), l.mnemonic, &before);
  GetTextExtentPoint32A(dc, l.title.c_str() + l.mnemonic, 1, &letter);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The baseline lies tmAscent below the top of the text; the line goes one pixel under it.
  const int line = y + tm.tmAscent + 1;
  Fill(dc, {x + before.cx, line, x + before.cx + letter.cx, line + 1}, colour);
}

// What a window's bar shows while it is tracked: the selected item, drawn in the highlight colour.
struct BarSelection {
  HWND window = 0;
  int item = -1;
};
// Kept outside the tracker because PaintMenuBar gets only a window and a DC. SetBarSelection
// writes it and then repaints.
BarSelection g_selection;

}  // namespace

bool LayoutMenuBar(HWND window, MenuBarLayout* out) {
  Window* w = FindWindowRec(window);
  const HMENU menu = GetMenu(window);
  if (!w || !menu) return false;
  const int height = GetSystemMetrics(SM_CYMENU);
  // The band ends where the client area starts, so the client rectangle must already leave room
  // for it: a client top of 60 and a height of 20 give 40 to 60.
  out->band = {w->client.left, w->client.top - height, w->client.right, w->client.top};
  out->items.clear();
  MenuFontDc measure;
  int x = out->band.left;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    int width;
    // A bitmap takes its own width, a separator one padding, an empty text nothing, and a text its
    // title plus padding on both sides: 30 pixels become 42. The key name is not measured.
    if (const UINT_PTR bitmap = MenuItemBitmap(menu, i))
      width = BitmapSize(bitmap).cx;
    else if (ItemState(menu, i) & MF_SEPARATOR)
      width = kBarPadding;
    else if (ItemText(menu, i).empty())
      width = 0;
    else
      width = measure.Extent(SplitLabel(ItemText(menu, i)).title).cx + 2 * kBarPadding;
    // Items past the right edge shrink to zero width but are still stored, so an index into the
    // list remains the item's menu position. With the edge at 200, an item from 190 is cut to 10
    // pixels and the next one is 200 to 200.
    const int right = std::min<int>(x + width, out->band.right);
    out->items.push_back({x, out->band.top, right, out->band.bottom});
    x = right;
  }
  return true;
}

void PaintMenuBar(HWND window, HDC dc) {
  Window* w = FindWindowRec(window);
  MenuBarLayout layout;
  if (!w || !LayoutMenuBar(window, &layout)) return;
  const HMENU menu = GetMenu(window);
  // The layout is in screen coordinates and the DC in window coordinates. In a window whose left
  // edge is 100, an item at 106 is drawn at 6.
  const POINT origin{w->rect.left, w->rect.top};
  RECT band = layout.band;
  OffsetRect(&band, -origin.x, -origin.y);
  Fill(dc, band, Sys(kColorMenu));
  // Borrows the painter's DC, so the text metrics and labels below use the menu font until this
  // function returns.
  MenuFontDc font(dc);
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  for (size_t i = 0; i < layout.items.size(); ++i) {
    RECT r = layout.items[i];
    OffsetRect(&r, -origin.x, -origin.y);
    if (r.right <= r.left) continue;
    const int position = static_cast<int>(i);
    const bool selected = g_selection.window == window && g_selection.item == position;
    if (selected) Fill(dc, r, Sys(COLOR_HIGHLIGHT));
    if (const UINT_PTR bitmap = MenuItemBitmap(menu, position)) {
      const SIZE size = BitmapSize(bitmap);
      const HDC source = CreateCompatibleDC(dc);
      // The bitmap is put back out of the memory DC before that DC is deleted, leaving it free to
      // be selected elsewhere.
      const HGDIOBJ old = SelectObject(source, static_cast<HGDIOBJ>(bitmap));
      BitBlt(dc, r.left, r.top + (r.bottom - r.top - size.cy) / 2, r.right - r.left, size.cy, source, 0, 0, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
      continue;
    }
    const Label label = SplitLabel(ItemText(menu, position));
    // Separators end here as well, since they are stored without text.
    if (label.title.empty()) continue;
    const int y = r.top + (r.bottom - r.top - tm.tmHeight) / 2;
    // The clip keeps the title of a cut-off item inside its rectangle. Restoring the DC lifts it
    // again for the next item.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    if (selected)
      DrawLabel(dc, label, r.left + kBarPadding, y, Sys(kColorHighlightText));
    else if (Disabled(ItemState(menu, position))) {
      // The light copy, one pixel right and down, must come first: the gray text drawn over it
      // leaves just a bright edge, which looks engraved.
      DrawLabel(dc, label, r.left + kBarPadding + 1, y + 1, Sys(COLOR_BTNHIGHLIGHT));
      DrawLabel(dc, label, r.left + kBarPadding, y, Sys(kColorGrayText));
    } else {
      DrawLabel(dc, label, r.left + kBarPadding, y, Sys(kColorMenuText));
    }
    RestoreDC(dc, saved);
  }
}

namespace {

// An open pop-up: its window, its menu and its rows (client coordinates).
struct Popup {
  HWND window = 0;
  HMENU menu = 0;
  // One row for each menu item, separators included, so a row index is also the menu position.
  std::vector<RECT> rows;
  int row = -1;  // the highlighted row
  int keyColumn = 0;
};
// Points at the tracker's own popup_, because the window procedure receives nothing but a window
// handle. ClosePopup clears it before the tracker goes away.
Popup* g_popup = nullptr;  // the one the pop-up class paints

void PaintPopup(HWND window) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(window, &ps);
  RECT all{};
  GetClientRect(window, &all);
  Fill(dc, all, Sys(kColorMenu));
  // The raised edge: face and frame outside, highlight and shadow inside.
  auto edge = [dc](const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
    // The light sides stop one pixel short, which leaves the top right and bottom left corners to
    // the dark sides.
    Fill(dc, {r.left, r.top, r.right - 1, r.top + 1}, topLeft);
    Fill(dc, {r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
    Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, bottomRight);
  };
  edge(all, Sys(COLOR_BTNFACE), Sys(kColorWindowFrame));
  edge({1, 1, all.right - 1, all.bottom - 1}, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_BTNSHADOW));
  Popup* p = g_popup;
  // While the window is still being created its handle is not yet in the record, so a paint
  // arriving then draws the empty frame only.
  if (p && p->window == window) {
    MenuFontDc font(dc);
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    for (size_t i = 0; i < p->rows.size(); ++i) {
      const RECT& r = p->rows[i];
      const int position = static_cast<int>(i);
      const UINT state = ItemState(p->menu, position);
      if (state & MF_SEPARATOR) {
        // A dark line above a light one, around the middle: a row from 3 to 11 gets them at 6 and
        // 7.
        const int mid = (r.top + r.bottom) / 2 - 1;
        Fill(dc, {r.left + 1, mid, r.right - 1, mid + 1}, Sys(COLOR_BTNSHADOW));
        Fill(dc, {r.left + 1, mid + 1, r.right - 1, mid + 2}, Sys(COLOR_BTNHIGHLIGHT));
        continue;
      }
      const bool selected = p->row == position;
      if (selected) Fill(dc, r, Sys(COLOR_HIGHLIGHT));
      const COLORREF ink = selected ? Sys(kColorHighlightText) : Disabled(state) ? Sys(kColorGrayText) : Sys(kColorMenuText);
      const Label label = SplitLabel(ItemText(p->menu, position));
      const int y = r.top + (r.bottom - r.top - tm.tmHeight) / 2;
      // The one offset moves title and key name both right and down, so the light copy of a
      // disabled row lies diagonally behind the text.
      const auto draw = [&](int dx, COLORREF colour) {
        DrawLabel(dc, label, r.left + kPopupMargin + dx, y + dx, colour);
        if (!label.key.empty()) {
          SetTextColor(dc, colour);
          TextOutA(dc, p->keyColumn + dx, y + dx, label.key.c_str(), static_cast<int>(label.key.size()));
        }
      };
      if (Disabled(state) && !selected) draw(1, Sys(COLOR_BTNHIGHLIGHT));
      draw(0, ink);
      if (state & MF_CHECKED) {
        // A tick of two-pixel strokes in the check-mark room.
        const int x0 = r.left + 5, y0 = (r.top + r.bottom) / 2 - 1;
        // Seven columns, each three pixels tall: three step down, then four step up from the
        // lowest point. They span r.left + 5 to r.left + 11, within the 17-pixel margin.
        for (int k = 0; k < 3; ++k) Fill(dc, {x0 + k, y0 + k - 1, x0 + k + 1, y0 + k + 2}, ink);
        for (int k = 0; k < 4; ++k) Fill(dc, {x0 + 3 + k, y0 + 1 - k, x0 + 4 + k, y0 + 4 - k}, ink);
      }
    }
  }
  EndPaint(window, &ps);
}

LRESULT PopupProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintPopup(window);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, since PaintPopup fills the whole client area; erasing
      // first would only flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      return 3;  // MA_NOACTIVATE
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void RegisterPopupClass() {
  // Each menu session calls this, so a class already registered is left alone.
  if (FindClassRec(kPopupClass)) return;
  WndClassRec rec;
  rec.name = kPopupClass;
  rec.proc = PopupProc;
  rec.style = CS_GLOBALCLASS | CS_SAVEBITS;
  rec.system = true;
  RegisterClassRec(rec);
}

// One menu session: it lives on the stack, Run is called once and returns when the menu has ended.
// The handlers for keys and mouse change the selection or set done_, and the loop ends on that
// flag.
class Tracker {
 public:
  explicit Tracker(HWND window) : window_(window), bar_(GetMenu(window)) {}
  // The destructor covers each way out of Run, so no pop-up window or g_popup pointer outlives the
  // tracker.
  ~Tracker() { ClosePopup(); }

  // From the keyboard the open pop-up's first row is highlighted.
  void Run(int item, bool open, bool keyboard, UINT character) {
    if (!bar_ || !LayoutMenuBar(window_, &layout_) || layout_.items.empty()) return;
    RegisterPopupClass();
    // Sent before anything is highlighted or opened, so the program can bring its items up to
    // date.
    SendMessageA(window_, WM_INITMENU, static_cast<WPARAM>(bar_), 0);
    if (character) {
      item = BarMnemonic(character);
      // This exit comes before the capture is taken and the bar is highlighted, so there is
      // nothing to undo.
      if (item < 0) {
        MessageBeep(0);
        return;
      }
      open = true;
    }
    // With the capture, presses outside the window also reach the loop and can end the menu.
    SetCapture(window_);
    Select(item < 0 ? FirstSelectable() : item, open, keyboard);
    Loop();
    ReleaseCapture();
    ClosePopup();
    SetBarSelection(-1);
    // The command is posted only after capture, pop-up and highlight are gone. Being posted, it is
    // not handled inside this call, so its handler may freely destroy the window or the menu.
    if (chosen_) PostMessageA(window_, WM_COMMAND, static_cast<WPARAM>(chosenId_), 0);
  }

 private:
  void Loop() {
    MSG msg;
    while (!done_) {
      // Checked before each wait, because a dispatched message may have destroyed the window or
      // given it another bar; the layout would then no longer fit.
      if (!IsWindow(window_) || GetMenu(window_) != bar_) return;
      if (GetMessageA(&msg, 0, 0, 0) <= 0) {
        // The loop has taken WM_QUIT out of the queue, so it is posted again with its exit code
        // for the program's own loop to find.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
          Key(static_cast<UINT>(msg.wParam));
          break;
        // Key releases and characters are dropped here so that they do not reach the program as
        // input while the menu is open.
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
          break;
        default:
          // Mouse messages of whichever window are judged by their screen point. Non-client ones
          // come in the same order as the client ones, so moving the base turns a WM_NCLBUTTONDOWN
          // into WM_LBUTTONDOWN. The remaining messages are dispatched, which keeps painting and
          // timers running.
          if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
            Mouse(msg.message, msg.pt);
          else if (msg.message >= WM_NCMOUSEMOVE && msg.message <= WM_NCMBUTTONDBLCLK)
            Mouse(msg.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE, msg.pt);
          else
            DispatchMessageA(&msg);
      }
    }
  }

  int Count() const { return static_cast<int>(layout_.items.size()); }
  bool Selectable(int i) const {
    // Disabled items pass this test: they can be highlighted, and Choose turns them down.
    return i >= 0 && i < Count() && layout_.items[static_cast<size_t>(i)].right > layout_.items[static_cast<size_t>(i)].left &&
           !(ItemState(bar_, i) & MF_SEPARATOR);
  }
  int FirstSelectable() const {
    for (int i = 0; i < Count(); ++i)
      if (Selectable(i)) return i;
    return 0;
  }
  int Step(int from, int by) const {
    for (int k = 1; k <= Count(); ++k) {
      // Adding the count keeps the remainder from going negative: from item 0 of four, a step of
      // -1 gives 3. The last round comes back to the starting item, and an empty bar never reaches
      // the division.
      const int i = ((from + by * k) % Count() + Count()) % Count();
      if (Selectable(i)) return i;
    }
    return from;
  }
  int BarMnemonic(UINT character) const {
    for (int i = 0; i < Count(); ++i) {
      const Label l = SplitLabel(ItemText(bar_, i));
      if (l.mnemonic >= 0 && Upper(l.title[static_cast<size_t>(l.mnemonic)]) == Upper(static_cast<char>(character)))
        return i;
    }
    return -1;
  }

  void SetBarSelection(int item) {
    // The window is cleared together with the item, so an idle bar matches no selection. The
    // repaint is what makes the change visible.
    g_selection = {item < 0 ? 0 : window_, item};
    PaintNonClient(window_);
  }

  // Selects the bar's item, opening its pop-up when asked (with the first row highlighted from the keyboard).
  void Select(int item, bool open, bool firstRow = false) {
    // The pop-up stays when the same item is asked for in the same open state, so repeated calls
    // do not rebuild it.
    if (item != item_ || (open && !popup_.window) || (!open && popup_.window)) ClosePopup();
    // Set before OpenPopup, which reads it to find the pop-up and its place.
    item_ = item;
    SetBarSelection(item);
    if (open && !popup_.window) OpenPopup(firstRow);
  }

  void OpenPopup(bool firstRow) {
    const HMENU sub = GetSubMenu(bar_, item_);
    if (!sub) return;
    // The program may enable, check or change the pop-up's items in this message, so measuring
    // waits until it returns.
    SendMessageA(window_, WM_INITMENUPOPUP, static_cast<WPARAM>(sub), MAKELPARAM(static_cast<WORD>(item_), 0));
    // That handler may also have destroyed the window or replaced the pop-up, so both are looked
    // up again.
    if (!IsWindow(window_) || GetSubMenu(bar_, item_) != sub) return;
    popup_ = Popup{};
    popup_.menu = sub;
    MenuFontDc measure;
    int titleWidth = 0, keyWidth = 0, y = kPopupBorder;
    const int rowHeight = std::max<int>(GetSystemMetrics(SM_CYMENU), measure.Extent("Ag").cy + 4);
    const int count = GetMenuItemCount(sub);
    for (int i = 0; i < count; ++i) {
      const bool separator = (ItemState(sub, i) & MF_SEPARATOR) != 0;
      const int h = separator ? kSeparatorHeight : rowHeight;
      // The right edge stays 0 until all rows are measured and the common width is known.
      popup_.rows.push_back({kPopupBorder, y, 0, y + h});
      y += h;
      if (separator) continue;
      const Label l = SplitLabel(ItemText(sub, i));
      titleWidth = std::max<int>(titleWidth, measure.Extent(l.title).cx);
      keyWidth = std::max<int>(keyWidth, measure.Extent(l.key).cx);
    }
    // Titles of 60 and key names of 40 pixels give 6 + 34 + 60 + 16 + 40 = 156; without key names
    // it is 100. Key names then start at 96 and end 20 pixels before the edge.
    const int width = 2 * kPopupBorder + 2 * kPopupMargin + titleWidth + (keyWidth ? kPopupKeyGap + keyWidth : 0);
    const int height = y + kPopupBorder;
    for (RECT& r : popup_.rows) r.right = width - kPopupBorder;
    popup_.keyColumn = kPopupBorder + kPopupMargin + titleWidth + kPopupKeyGap;
    const RECT& at = layout_.items[static_cast<size_t>(item_)];
    int x = at.left, top = at.bottom;
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // Shifted left to stay on the screen: at x 600, a width of 156 on a 640-pixel screen moves to
    // 484.
    if (x + width > screenW) x = std::max(0, screenW - width);
    // Without room below, the pop-up goes above the bar, but not past the top of the screen.
    if (top + height > screenH) top = std::max(0, at.top - height);
    g_popup = &popup_;
    popup_.window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kPopupClass, "", WS_POPUP,
                                    x, top, width, height, window_, 0, 0, nullptr);
    // The row is set while the window is still hidden, so the first paint already shows it.
    // Stepping on from -1 tries row 0 first.
    if (firstRow) popup_.row = StepRow(-1, 1);
    // If creation failed the handle is 0, and the other methods treat the pop-up as closed.
    if (popup_.window) {
      // Shown without activation, so the program's window stays the active one.
      SetWindowPos(popup_.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      UpdateWindow(popup_.window);
    }
  }

  void ClosePopup() {
    // Harmless when nothing is open, which lets Select, Run and the destructor call it without
    // asking.
    if (popup_.window) DestroyWindow(popup_.window);
    if (g_popup == &popup_) g_popup = nullptr;
    popup_ = Popup{};
  }

  int Rows() const { return static_cast<int>(popup_.rows.size()); }
  bool RowSelectable(int row) const { return row >= 0 && row < Rows() && !(ItemState(popup_.menu, row) & MF_SEPARATOR); }
  int StepRow(int from, int by) const {
    for (int k = 1; k <= Rows(); ++k) {
      const int i = ((from + by * k) % Rows() + Rows()) % Rows();
      if (RowSelectable(i)) return i;
    }
    // Unlike Step on the bar, no usable row means no highlight at all.
    return -1;
  }
  void SetRow(int row) {
    // Mouse moves within one row come through here constantly; without this test each would
    // repaint the pop-up.
    if (row == popup_.row) return;
    popup_.row = row;
    if (popup_.window) {
      InvalidateRect(popup_.window, nullptr, FALSE_);
      UpdateWindow(popup_.window);
    }
  }

  // Chooses the bar's item (a command item) or the open pop-up's row; a disabled one ends the menu alone.
  void Choose(HMENU menu, int position) {
    // Set before the tests below, so a refused item closes the menu too. The id is only noted
    // here, and Run posts it after cleaning up.
    done_ = true;
    const UINT state = ItemState(menu, position);
    if (Disabled(state) || (state & (MF_POPUP | MF_SEPARATOR))) return;
    chosen_ = true;
    chosenId_ = GetMenuItemID(menu, position);
  }

  void Key(UINT vk) {
    const bool open = popup_.window != 0;
    switch (vk) {
      case VK_LEFT:
      case VK_RIGHT: {
        const int next = Step(item_, vk == VK_LEFT ? -1 : 1);
        // The next pop-up opens only if one was open before, and then with its first row
        // highlighted.
        Select(next, open, open);
        return;
      }
      case VK_DOWN:
      case VK_UP:
        if (!open) {
          if (GetSubMenu(bar_, item_)) Select(item_, true, true);
        } else {
          // Up with no highlight counts from row 0, so in five rows it lands on 4; counting from
          // -1 would give 3.
          SetRow(StepRow(popup_.row < 0 && vk == VK_UP ? 0 : popup_.row, vk == VK_UP ? -1 : 1));
        }
        return;
      case VK_RETURN:
        // Return with a pop-up open but no row highlighted does nothing.
        if (open && popup_.row >= 0)
          Choose(popup_.menu, popup_.row);
        else if (!open && GetSubMenu(bar_, item_))
          Select(item_, true, true);
        else if (!open)
          Choose(bar_, item_);
        return;
      case VK_ESCAPE:
        // The first Escape leaves the bar item highlighted, the second ends the menu.
        if (open)
          Select(item_, false);
        else
          done_ = true;
        return;
      case VK_MENU:
      case VK_F10:
        // This press is taken by the loop and not recorded by MenuKeyMessage, so letting go of the
        // key does not count as a new opening.
        done_ = true;
        return;
      default:
        break;
    }
    // Virtual-key codes of letters and digits equal their upper-case ASCII characters, so they
    // compare directly with a mnemonic.
    if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return;
    if (open) {
      for (int i = 0; i < Rows(); ++i) {
        const Label l = SplitLabel(ItemText(popup_.menu, i));
        if (l.mnemonic >= 0 && Upper(l.title[static_cast<size_t>(l.mnemonic)]) == static_cast<char>(vk)) {
          Choose(popup_.menu, i);
          return;
        }
      }
      // While a pop-up is open a letter is looked up in it alone, not on the bar.
      return;
    }
    const int item = BarMnemonic(vk);
    if (item < 0) return;
    if (GetSubMenu(bar_, item))
      Select(item, true, true);
    else
      Choose(bar_, item);
  }

  int BarItemAt(POINT pt) const {
    for (int i = 0; i < Count(); ++i)
      if (Selectable(i) && PtInRect(&layout_.items[static_cast<size_t>(i)], pt)) return i;
    return -1;
  }
  int RowAt(POINT pt) const {
    if (!popup_.window) return -1;
    RECT wr{};
    GetWindowRect(popup_.window, &wr);
    // The pop-up has no frame of its own outside the client area, so subtracting the window's
    // corner gives the client coordinates of the rows.
    const POINT c{pt.x - wr.left, pt.y - wr.top};
    for (int i = 0; i < Rows(); ++i)
      if (RowSelectable(i) && PtInRect(&popup_.rows[static_cast<size_t>(i)], c)) return i;
    return -1;
  }
  bool InPopup(POINT pt) const {
    RECT wr{};
    return popup_.window && GetWindowRect(popup_.window, &wr) && PtInRect(&wr, pt);
  }

  void Mouse(UINT message, POINT pt) {
    const int item = BarItemAt(pt);
    switch (message) {
      case WM_MOUSEMOVE:
        // The selection follows the mouse only with a pop-up open or a button held; a bar merely
        // highlighted from the keyboard ignores passing movement.
        if (item >= 0 && item != item_ && (popup_.window || pressed_)) Select(item, true);
        // RowAt gives -1 over the border or a separator, so the highlight goes out there as it
        // does outside the pop-up.
        if (InPopup(pt)) SetRow(RowAt(pt));
        else if (popup_.window) SetRow(-1);
        return;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (item >= 0) {
          if (item == item_ && popup_.window && !pressed_) {
            done_ = true;  // a second press on the open item closes the menu
            return;
          }
          pressed_ = true;
          Select(item, true);
        } else if (!InPopup(pt)) {
          done_ = true;
        }
        return;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_MBUTTONUP:
        pressed_ = false;
        // Releasing over a row chooses it, so press, drag and release works as well as two clicks.
        // Releasing on an item with a pop-up leaves that open.
        if (InPopup(pt)) {
          const int row = RowAt(pt);
          if (row >= 0) Choose(popup_.menu, row);
        } else if (item >= 0 && item == item_ && !GetSubMenu(bar_, item)) {
          Choose(bar_, item);
        }
        return;
      default:
        return;
    }
  }

  HWND window_;
  HMENU bar_;
  MenuBarLayout layout_;
  Popup popup_;
  int item_ = -1;
  // True from a press on the bar seen by this loop until a button comes up. The press that started
  // the menu came earlier and does not set it.
  bool pressed_ = false;
  bool done_ = false;
  bool chosen_ = false;
  UINT chosenId_ = 0;
};

// Alt (or F10) went down with no other key since: its going up opens the bar.
HWND g_menu_key_window = 0;
// Remembers which key it was, so Alt going down and F10 coming up are not taken as a pair.
UINT g_menu_key = 0;

}  // namespace

void TrackMenuBarWithMouse(HWND window, POINT screen) {
  MenuBarLayout layout;
  if (!LayoutMenuBar(window, &layout)) return;
  int item = -1;
  for (size_t i = 0; i < layout.items.size(); ++i)
    if (PtInRect(&layout.items[i], screen) && layout.items[i].right > layout.items[i].left) item = static_cast<int>(i);
  // A press on the empty part of the band starts no menu.
  if (item < 0) return;
  Tracker t(window);
  t.Run(item, true, false, 0);
}

void TrackMenuBarWithKeyboard(HWND window, UINT character) {
  if (!GetMenu(window)) return;
  Tracker t(window);
  // Item -1 lets Run begin at the first selectable item, unless a character picks one.
  t.Run(-1, false, true, character);
}

bool MenuKeyMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Keys go to the focused window, often a child, but the bar belongs to its top-level window.
  const HWND root = GetAncestor(window, GA_ROOT);
  const UINT vk = static_cast<UINT>(wparam);
  // Bit 30 tells that the key was already down, which marks auto-repeat; a held Alt is recorded
  // only once.
  const bool repeat = (static_cast<DWORD>(lparam) & (1u << 30)) != 0;
  switch (message) {
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
      if ((vk == VK_MENU || vk == VK_F10) && message == WM_SYSKEYDOWN) {
        if (!repeat) {
          g_menu_key_window = root;
          g_menu_key = vk;
        }
      } else {
        // Another key in between cancels the wait, so releasing Alt after a shortcut does not open
        // the bar.
        g_menu_key_window = 0;
      }
      return false;
    case WM_SYSKEYUP:
    case WM_KEYUP:
      if (vk == VK_MENU || vk == VK_F10) {
        // Read before the record is cleared on the next line.
        const bool alone = g_menu_key_window == root && g_menu_key == vk;
        g_menu_key_window = 0;
        if (alone && GetMenu(root)) {
          // Sent as a system command rather than tracked directly, so the window's own procedure
          // sees it first and can handle it differently.
          SendMessageA(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
          return true;
        }
      }
      return false;
    case WM_SYSCHAR:
      g_menu_key_window = 0;
      // Bit 29 tells that Alt is held, and here vk holds a character, not a key code. The space is
      // left out because Alt+Space belongs to the system menu.
      if ((static_cast<DWORD>(lparam) & (1u << 29)) && vk != ' ' && GetMenu(root)) {
        SendMessageA(root, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(vk));
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace plat::detail
