/*
 * Paints the dialog controls with plain drawing calls on a DC the caller supplies, reading text,
 * style, focus and enabled state from the control's window at the moment of painting. The painters
 * fill the background first and put edges, marks and text over it, so the order of calls inside
 * them matters. Text goes through DrawLines, apart from a message box's caption. Pens, brushes and
 * fonts selected by the helpers are put back, but the text colour and background mode of the DC
 * stay changed. The dialog font is the one thing kept between calls.
 */
#include "platform/ctlpaint.h"

#include <cstring>

#include "platform/dialog.h"
#include "platform/window.h"

namespace plat::detail {

// The dialog font: 8-point sans serif, made once.
HFONT DialogFont() {
  // The one font is shared by all callers, so a caller selects it into a DC but must not delete
  // it.
  static HFONT font = 0;
  // Made again when the drawing layer was reset under it (tests start each case from a fresh object table).
  if (!font || GetObjectType(font) != OBJ_FONT)
    font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

namespace {
// Declared ahead of its definition because WrapWords measures with it.
int TextWidth(HDC hdc, const std::string& text);
}  // namespace

// Greedy wrapping: a word joins the current line while the joined text still fits. If "aa bb" fits
// the width and "aa bb cc" does not, the result is "aa bb" and "cc". The font must already be
// selected in the DC, since the widths are measured with it. Empty text gives one empty line,
// never an empty list.
std::vector<std::string> WrapWords(HDC hdc, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  // The test includes at == size so that a blank at the very end yields a last empty word and is
  // kept: "a " stays "a ". Text ending in a word leaves at one past the size and stops.
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // Leading blanks disappear, because an empty line is replaced by the next word. A double blank
    // inside a line survives as an empty word between two joins.
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(hdc, candidate) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    at = end + 1;
  }
  lines.push_back(line);
  return lines;
}

namespace {

// Draws with a solid pen of a colour, restoring the DC's pen.
void Line(HDC hdc, int x0, int y0, int x1, int y1, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(hdc, pen);
  MoveToEx(hdc, x0, y0, nullptr);
  // LineTo leaves out its end point: a line from x 0 to x 5 colours 0 to 4. The edge functions
  // below choose their end coordinates with this in mind.
  LineTo(hdc, x1, y1);
  // The pen has to leave the DC before it is deleted, since a selected object must not be
  // destroyed.
  SelectObject(hdc, old);
  DeleteObject(pen);
}

// As with FillRect, the right column and bottom row named by the rectangle are not painted.
void Fill(HDC hdc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(hdc, &r, b);
  DeleteObject(b);
}

// The two-pixel sunken edge of a field: shadow and black above and left, white and face below and right.
void SunkenEdge(HDC hdc, const RECT& r) {
  // The order settles the corners: the white lines come after the shadow ones and take the
  // bottom-left and top-right pixels. In a 10 by 10 rectangle at 0,0 the pixels (0,9) and (9,0)
  // end up white. The inner pair of lines works the same way one pixel further in.
  Line(hdc, r.left, r.bottom - 1, r.left, r.top, kShadowColour);
  Line(hdc, r.left, r.top, r.right, r.top, kShadowColour);
  Line(hdc, r.left + 1, r.bottom - 2, r.left + 1, r.top + 1, RGB(0, 0, 0));
  Line(hdc, r.left + 1, r.top + 1, r.right - 1, r.top + 1, RGB(0, 0, 0));
  Line(hdc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(255, 255, 255));
  Line(hdc, r.right - 1, r.bottom - 1, r.right - 1, r.top - 1, RGB(255, 255, 255));
  Line(hdc, r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 2, kFaceColour);
  Line(hdc, r.right - 2, r.bottom - 2, r.right - 2, r.top, kFaceColour);
}

// The raised edge of a button: white and face above and left, black and shadow below and right.
void RaisedEdge(HDC hdc, const RECT& r) {
  // The inner lines above and left are not drawn here: they are the face colour the caller has
  // already filled in, so the fill must come first.
  Line(hdc, r.left, r.bottom - 1, r.left, r.top, RGB(255, 255, 255));
  Line(hdc, r.left, r.top, r.right - 1, r.top, RGB(255, 255, 255));
  Line(hdc, r.left, r.bottom - 1, r.right - 1, r.bottom - 1, RGB(0, 0, 0));
  Line(hdc, r.right - 1, r.bottom - 1, r.right - 1, r.top - 1, RGB(0, 0, 0));
  Line(hdc, r.left + 1, r.bottom - 2, r.right - 2, r.bottom - 2, kShadowColour);
  Line(hdc, r.right - 2, r.bottom - 2, r.right - 2, r.top, kShadowColour);
}


// Reads a control's text for display. A non-zero style_prefix_off keeps every '&' as it is;
// otherwise "Save && E&xit" becomes "Save & Exit", and a single '&' at the end is dropped. Text
// beyond 1023 characters is cut by the buffer.
std::string TextOf(HWND control, DWORD style_prefix_off) {
  char buffer[1024];
  GetWindowTextA(control, buffer, sizeof buffer);
  std::string out;
  for (const char* p = buffer; *p; ++p) {
    // '&' marks the mnemonic; "&&" is an ampersand.
    if (*p == '&' && !style_prefix_off) {
      if (p[1] == '&') out += *++p;
      continue;
    }
    out += *p;
  }
  return out;
}

// Measures in whatever font the DC has selected, so the caller selects the font first.
int TextWidth(HDC hdc, const std::string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// Draws lines of text in a rectangle, clipped to it: wrapped at blanks when wrap is set; align 0 left,
// 1 centred, 2 right; centred in height when middle is set.
void DrawLines(HDC hdc, const RECT& r, const std::string& text, COLORREF colour, int align, bool wrap, bool middle) {
  // The font goes in before anything is measured, because the line height, the wrapping and the
  // alignment all depend on it.
  HGDIOBJ old_font = SelectObject(hdc, DialogFont());
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, colour);
  TEXTMETRICA tm{};
  GetTextMetricsA(hdc, &tm);
  // The 13 stands in when the metrics give no height, so that lines still advance instead of
  // landing on top of each other.
  const int line_height = tm.tmHeight > 0 ? tm.tmHeight : 13;
  const std::vector<std::string> lines = wrap ? WrapWords(hdc, text, r.right - r.left) : std::vector<std::string>{text};
  int y = r.top;
  // One 13-pixel line in a 20-pixel rectangle starts (20 - 13) / 2 = 3 pixels down. A block taller
  // than the rectangle starts above it and loses its top to the clipping.
  if (middle) y = r.top + (r.bottom - r.top - line_height * static_cast<int>(lines.size())) / 2;
  for (const std::string& line : lines) {
    const int w = TextWidth(hdc, line);
    const int x = align == 1 ? r.left + (r.right - r.left - w) / 2 : align == 2 ? r.right - w : r.left;
    ExtTextOutA(hdc, x, y, ETO_CLIPPED, &r, line.c_str(), static_cast<UINT>(line.size()), nullptr);
    y += line_height;
  }
  SelectObject(hdc, old_font);
}

// Has the name of the drawing call it wraps, so the call inside needs its plat:: qualifier;
// without it the name would find this function.
void Ellipse(HDC hdc, int l, int t, int r, int b, COLORREF pen_colour, COLORREF fill) {
  HPEN pen = CreatePen(PS_SOLID, 1, pen_colour);
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ old_pen = SelectObject(hdc, pen);
  HGDIOBJ old_brush = SelectObject(hdc, brush);
  plat::Ellipse(hdc, l, t, r, b);
  SelectObject(hdc, old_brush);
  SelectObject(hdc, old_pen);
  DeleteObject(brush);
  DeleteObject(pen);
}

}  // namespace

// The brush stays with the parent or the stock, so callers must not delete it. A text colour the
// parent sets on the DC while answering has no effect on these controls, since DrawLines sets its
// own afterwards.
HBRUSH ControlBrush(HWND control, HDC hdc, UINT ctlcolor_message, int default_stock) {
  HWND parent = GetParent(control);
  LRESULT brush = parent ? SendMessageA(parent, ctlcolor_message, static_cast<WPARAM>(hdc), static_cast<LPARAM>(control)) : 0;
  return brush ? static_cast<HBRUSH>(brush) : static_cast<HBRUSH>(GetStockObject(default_stock));
}

void PaintCheckButton(HWND control, HDC hdc, bool radio, UINT check) {
  RECT client;
  GetClientRect(control, &client);
  FillRect(hdc, &client, ControlBrush(control, hdc, WM_CTLCOLORSTATIC, LTGRAY_BRUSH));
  // In a client area 20 pixels high the 13-pixel box starts 3 pixels down. The label begins 4
  // pixels after the box, at x 17 when the client starts at 0.
  const int top = client.top + (client.bottom - client.top - kCheckSize) / 2;
  const RECT box{client.left, top, client.left + kCheckSize, top + kCheckSize};
  const bool enabled = IsWindowEnabled(control);
  const COLORREF mark = enabled ? RGB(0, 0, 0) : kShadowColour;
  DrawLines(hdc, RECT{client.left + kCheckSize + 4, client.top, client.right, client.bottom}, TextOf(control, 0), mark,
            0, false, true);
  if (radio) {
    Ellipse(hdc, box.left, box.top, box.right, box.bottom, kShadowColour, RGB(255, 255, 255));
    // An inset of 4 on each side leaves a 5-pixel dot in the 13-pixel circle.
    if (check & BST_CHECKED) Ellipse(hdc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4, mark, mark);
    return;
  }
  // Only the inside of the two-pixel edge is filled. A disabled or indeterminate box gets the face
  // colour as its ground.
  Fill(hdc, RECT{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2},
       enabled && check != 2 ? RGB(255, 255, 255) : kFaceColour);
  SunkenEdge(hdc, box);
  if (check == 0) return;
  // The tick: a short stroke down to the right, then a long one up, three pixels thick.
  const COLORREF c = check == 2 ? kShadowColour : mark;
  // Each pass draws the same two strokes one pixel lower. The long stroke starts at the point the
  // short one leaves out, so the tick has no gap, and its lowest pixel, 9 below the box top, stays
  // inside the edge.
  for (int d = 0; d < 3; ++d) {
    Line(hdc, box.left + 3, box.top + 5 + d, box.left + 5, box.top + 7 + d, c);
    Line(hdc, box.left + 5, box.top + 7 + d, box.left + 10, box.top + 2 + d, c);
  }
}

// Without items the count is 0 and just the background and border are painted. This holds for an
// owner-drawn list too, since draw_row is called once per visible item.
void PaintListBox(HWND control, HDC hdc, const ListPaint& rows) {
  const int count = rows.items ? static_cast<int>(rows.items->size()) : 0;
  const int height = rows.row_height > 0 ? rows.row_height : kListItemHeight;
  RECT client;
  GetClientRect(control, &client);
  FillRect(hdc, &client, ControlBrush(control, hdc, WM_CTLCOLORLISTBOX, WHITE_BRUSH));
  const bool bordered = (GetWindowLongA(control, GWL_STYLE) & WS_BORDER) != 0;
  const bool focused = GetFocus() == control;
  for (int i = rows.top < 0 ? 0 : rows.top; i < count; ++i) {
    const int y = client.top + (i - rows.top) * height;
    // A row that is cut by the bottom edge is still drawn; the loop ends at the first row lying
    // wholly below.
    if (y >= client.bottom) break;
    const RECT row{client.left, y, client.right, y + height};
    // The selected vector may be shorter than the items; rows past its end count as not selected.
    const bool selected = static_cast<size_t>(i) < rows.selected.size() && rows.selected[static_cast<size_t>(i)];
    if (rows.draw_row) {
      rows.draw_row(i, row, selected, focused && i == rows.caret);
      continue;
    }
    if (selected) Fill(hdc, row, kHighlightColour);
    if (focused && i == rows.caret) DrawFocusRect(hdc, &row);
    DrawLines(hdc, RECT{client.left + 3, y, client.right - 2, y + height}, (*rows.items)[static_cast<size_t>(i)],
              selected ? RGB(255, 255, 255) : RGB(0, 0, 0), 0, false, true);
  }
  // The border comes last because the rows span the full client width and would paint over it.
  if (bordered) SunkenEdge(hdc, client);
}

void PaintComboBox(HWND control, HDC hdc, const std::string& text, bool focus,
                   const std::function<void(const RECT& field)>& draw_field) {
  RECT r;
  GetClientRect(control, &r);
  const bool enabled = IsWindowEnabled(control) != 0;
  Fill(hdc, r, enabled ? RGB(255, 255, 255) : kFaceColour);
  constexpr int kButton = 16;
  // The button keeps two pixels off the right, top and bottom, the room the sunken edge takes at
  // the end.
  const RECT button{r.right - 2 - kButton, r.top + 2, r.right - 2, r.bottom - 2};
  Fill(hdc, button, kFaceColour);
  RaisedEdge(hdc, button);
  // The arrow: a small triangle pointing down, centred on the button.
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
  // The rows are 7, 5, 3 and 1 pixels wide, as the end point of each line is not drawn.
  for (int d = 0; d < 4; ++d)
    Line(hdc, cx - 3 + d, cy + d, cx + 4 - d, cy + d, enabled ? RGB(0, 0, 0) : kShadowColour);
  const RECT field{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
  if (draw_field) {
    draw_field(field);
  } else {
    if (focus) Fill(hdc, field, kHighlightColour);
    DrawLines(hdc, RECT{field.left + 1, field.top, field.right, field.bottom}, text,
              focus ? RGB(255, 255, 255) : (enabled ? RGB(0, 0, 0) : kShadowColour), 0, false, true);
  }
  // The focus rectangle is drawn here for a custom field as well, so draw_field need not draw one;
  // the highlight fill, by contrast, is left to it.
  if (focus) DrawFocusRect(hdc, &field);
  SunkenEdge(hdc, r);
}

void PaintPushButton(HWND control, HDC hdc, bool pushed, bool is_default) {
  RECT r;
  GetClientRect(control, &r);
  Fill(hdc, r, kFaceColour);
  RECT face = r;
  // The black frame takes the outermost pixel, and the face shrinks by one so that its own edge
  // lies inside the frame.
  if (is_default) {
    FrameRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&face, -1, -1);
  }
  if (pushed) {
    FrameRect(hdc, &face, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  } else {
    RaisedEdge(hdc, face);
  }
  RECT text = face;
  // The label moves one pixel right and down while pushed; the focus rectangle is built from the
  // face and stays put.
  if (pushed) OffsetRect(&text, 1, 1);
  DrawLines(hdc, text, TextOf(control, 0), IsWindowEnabled(control) ? RGB(0, 0, 0) : kShadowColour, 1, false, true);
  if (GetFocus() == control) {
    RECT focus = face;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(hdc, &focus);
  }
}

void PaintStatic(HWND control, HDC hdc) {
  RECT r;
  GetClientRect(control, &r);
  FillRect(hdc, &r, ControlBrush(control, hdc, WM_CTLCOLORSTATIC, LTGRAY_BRUSH));
  const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  // The low five bits hold the kind of static. Left, centre and right are 0, 1 and 2, the same
  // numbers DrawLines takes as its alignment, so the kind is passed on directly.
  const DWORD kind = style & 0x1F;
  if (kind > SS_RIGHT) return;  // icons, frames and the like carry no text
  DrawLines(hdc, r, TextOf(control, style & SS_NOPREFIX), RGB(0, 0, 0), static_cast<int>(kind), true, false);
}

void PaintEdit(HWND control, HDC hdc) {
  RECT r;
  GetClientRect(control, &r);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  Fill(hdc, r, (style & ES_READONLY) ? kFaceColour : RGB(255, 255, 255));
  const bool bordered = (style & WS_BORDER) != 0;
  if (bordered) SunkenEdge(hdc, r);
  char buffer[1024];
  // Read straight from the window and not through TextOf, because an '&' in an edit is ordinary
  // text.
  GetWindowTextA(control, buffer, sizeof buffer);
  RECT text{r.left + (bordered ? 4 : 1), r.top + (bordered ? 2 : 0), r.right - (bordered ? 2 : 0),
            r.bottom - (bordered ? 2 : 0)};
  DrawLines(hdc, text, buffer, RGB(0, 0, 0), 0, false, true);
}

// The caption must not be null, as its length is taken. The icon argument may carry other message
// box bits; they are masked off below.
void PaintMessageBoxFrame(HWND box, HDC hdc, const char* caption, UINT icon, POINT icon_at) {
  RECT r;
  GetClientRect(box, &r);
  Fill(hdc, r, kFaceColour);
  RaisedEdge(hdc, r);
  RECT bar{r.left + 2, r.top + 2, r.right - 2, r.top + 2 + kMessageBoxCaption};
  Fill(hdc, bar, kHighlightColour);
  HFONT bold = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
  HGDIOBJ old_font = SelectObject(hdc, bold);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, RGB(255, 255, 255));
  RECT text = bar;
  text.left += 4;
  TEXTMETRICA tm{};
  GetTextMetricsA(hdc, &tm);
  // A 13-pixel font in the 18-pixel bar starts 2 pixels below the bar's top.
  const int y = bar.top + (kMessageBoxCaption - (tm.tmHeight > 0 ? tm.tmHeight : 13)) / 2;
  ExtTextOutA(hdc, text.left, y, ETO_CLIPPED, &text, caption, static_cast<UINT>(std::strlen(caption)), nullptr);
  SelectObject(hdc, old_font);
  DeleteObject(bold);
  // The icon: a round sign in the colour of its kind, with its letter.
  COLORREF fill = 0;
  const char* letter = nullptr;
  // Just the icon bits count: 0x34 and 0x30 give the same sign. Any other value returns here,
  // before the null letter could be used, with the font already restored and deleted.
  switch (icon & 0xF0) {
    case 0x10: fill = RGB(255, 0, 0), letter = "X"; break;
    case 0x20: fill = RGB(0, 0, 255), letter = "?"; break;
    case 0x30: fill = RGB(255, 255, 0), letter = "!"; break;
    case 0x40: fill = RGB(0, 0, 255), letter = "i"; break;
    default: return;
  }
  Ellipse(hdc, icon_at.x, icon_at.y, icon_at.x + kMessageBoxIcon, icon_at.y + kMessageBoxIcon, RGB(0, 0, 0), fill);
  RECT sign{icon_at.x, icon_at.y, icon_at.x + kMessageBoxIcon, icon_at.y + kMessageBoxIcon};
  DrawLines(hdc, sign, letter, (icon & 0xF0) == 0x30 ? RGB(0, 0, 0) : RGB(255, 255, 255), 1, false, true);
}

}  // namespace plat::detail
