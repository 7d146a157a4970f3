#include "platform/ctlpaint.h"

#include "platform/dialog.h"
#include "platform/window.h"

namespace plat::detail {

namespace {

// Draws with a solid pen of a colour, restoring the DC's pen.
void Line(HDC hdc, int x0, int y0, int x1, int y1, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(hdc, pen);
  MoveToEx(hdc, x0, y0, nullptr);
  LineTo(hdc, x1, y1);
  SelectObject(hdc, old);
  DeleteObject(pen);
}

void Fill(HDC hdc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(hdc, &r, b);
  DeleteObject(b);
}

// The two-pixel sunken edge of a field: shadow and black above and left, white and face below and right.
void SunkenEdge(HDC hdc, const RECT& r) {
  Line(hdc, r.left, r.bottom - 1, r.left, r.top, kShadowColour);
  Line(hdc, r.left, r.top, r.right, r.top, kShadowColour);
  Line(hdc, r.left + 1, r.bottom - 2, r.left + 1, r.top + 1, RGB(0, 0, 0));
  Line(hdc, r.left + 1, r.top + 1, r.right - 1, r.top + 1, RGB(0, 0, 0));
  Line(hdc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(255, 255, 255));
  Line(hdc, r.right - 1, r.bottom - 1, r.right - 1, r.top - 1, RGB(255, 255, 255));
  Line(hdc, r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 2, kFaceColour);
  Line(hdc, r.right - 2, r.bottom - 2, r.right - 2, r.top, kFaceColour);
}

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

HBRUSH ControlBrush(HWND control, HDC hdc, UINT ctlcolor_message, int default_stock) {
  HWND parent = GetParent(control);
  LRESULT brush = parent ? SendMessageA(parent, ctlcolor_message, static_cast<WPARAM>(hdc), static_cast<LPARAM>(control)) : 0;
  return brush ? static_cast<HBRUSH>(brush) : static_cast<HBRUSH>(GetStockObject(default_stock));
}

void PaintCheckButton(HWND control, HDC hdc, bool radio, UINT check) {
  RECT client;
  GetClientRect(control, &client);
  FillRect(hdc, &client, ControlBrush(control, hdc, WM_CTLCOLORSTATIC, LTGRAY_BRUSH));
  const int top = client.top + (client.bottom - client.top - kCheckSize) / 2;
  const RECT box{client.left, top, client.left + kCheckSize, top + kCheckSize};
  const bool enabled = IsWindowEnabled(control);
  const COLORREF mark = enabled ? RGB(0, 0, 0) : kShadowColour;
  if (radio) {
    Ellipse(hdc, box.left, box.top, box.right, box.bottom, kShadowColour, RGB(255, 255, 255));
    if (check & BST_CHECKED) Ellipse(hdc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4, mark, mark);
    return;
  }
  Fill(hdc, RECT{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2},
       enabled && check != 2 ? RGB(255, 255, 255) : kFaceColour);
  SunkenEdge(hdc, box);
  if (check == 0) return;
  // The tick: a short stroke down to the right, then a long one up, three pixels thick.
  const COLORREF c = check == 2 ? kShadowColour : mark;
  for (int d = 0; d < 3; ++d) {
    Line(hdc, box.left + 3, box.top + 5 + d, box.left + 5, box.top + 7 + d, c);
    Line(hdc, box.left + 5, box.top + 7 + d, box.left + 10, box.top + 2 + d, c);
  }
}

void PaintListBox(HWND control, HDC hdc, int top, int selected, int count) {
  RECT client;
  GetClientRect(control, &client);
  FillRect(hdc, &client, ControlBrush(control, hdc, WM_CTLCOLORLISTBOX, WHITE_BRUSH));
  const bool bordered = (GetWindowLongA(control, GWL_STYLE) & WS_BORDER) != 0;
  if (selected >= top && selected < count) {
    const int y = client.top + (selected - top) * kListItemHeight;
    RECT row{client.left, y, client.right, y + kListItemHeight};
    Fill(hdc, row, kHighlightColour);
    if (GetFocus() == control) DrawFocusRect(hdc, &row);
  }
  if (bordered) SunkenEdge(hdc, client);
}

}  // namespace plat::detail
