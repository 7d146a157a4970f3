// Painting of the dialog controls: push buttons, check boxes, radio buttons, statics, edits and list boxes,
// in the face colours of the classic desktop, with their texts in the dialog font (8-point sans serif).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace plat::detail {

constexpr COLORREF kFaceColour = RGB(192, 192, 192);   // dialog and button face
constexpr COLORREF kShadowColour = RGB(128, 128, 128);
constexpr COLORREF kHighlightColour = RGB(0, 0, 128);  // a list box's selected row
constexpr int kCheckSize = 13;                         // check box square and radio circle

constexpr int kMessageBoxCaption = 18;  // the title bar a message box draws inside its client area
constexpr int kMessageBoxIcon = 32;

// The dialog font: 8-point sans serif.
HFONT DialogFont();
// A text broken at blanks into lines no wider than width in the DC's font (a word wider than that keeps a
// line of its own).
std::vector<std::string> WrapWords(HDC hdc, const std::string& text, int width);
// A message box on a screen backend: the face, a raised edge, the title bar with the caption, and the icon of
// the box type's MB_ICON... bits at icon_at (nothing for no icon).
void PaintMessageBoxFrame(HWND box, HDC hdc, const char* caption, UINT icon, POINT icon_at);

// The brush a control's parent gives for its background (WM_CTLCOLOR...), else the stock brush named.
HBRUSH ControlBrush(HWND control, HDC hdc, UINT ctlcolor_message, int default_stock);
// A check box or radio button: its background, the sunken square or circle at the left, centred in height,
// and the mark of its state (check 1, or 2 for the indeterminate grey mark).
void PaintCheckButton(HWND control, HDC hdc, bool radio, UINT check);
// A list box's rows from top: the selected ones highlighted, the focus rectangle on the caret row while the
// list has the focus; an owner-drawn list has draw_row paint each visible row instead (on the list's brush).
struct ListPaint {
  int top = 0;
  int row_height = 16;
  int caret = -1;
  const std::vector<std::string>* items = nullptr;
  std::vector<char> selected;  // each row's state
  std::function<void(int row, const RECT& rect, bool selected, bool focus)> draw_row;
};
void PaintListBox(HWND control, HDC hdc, const ListPaint& rows);
// A drop-down combo box: the sunken white field with the text (highlighted while focused) and the arrow
// button at the right; draw_field, when given, paints the field's inside instead.
void PaintComboBox(HWND control, HDC hdc, const std::string& text, bool focus,
                   const std::function<void(const RECT& field)>& draw_field);
// A push button: raised (sunken while pushed), a black frame when it is the default, its text centred.
void PaintPushButton(HWND control, HDC hdc, bool pushed, bool is_default);
// A static text (left, centred or right, wrapped at words) on its parent's brush.
void PaintStatic(HWND control, HDC hdc);
// A single-line edit: white (face colour when read-only), sunken when bordered, its text from the left.
void PaintEdit(HWND control, HDC hdc);

}  // namespace plat::detail
