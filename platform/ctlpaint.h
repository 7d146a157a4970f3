// Painting of the dialog controls that draw their own state: check boxes, radio buttons and list boxes, and
// the dialog's background. Shapes only so far: labels and list texts wait for the text layer of the GDI.
#pragma once
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace plat::detail {

constexpr COLORREF kFaceColour = RGB(192, 192, 192);   // dialog and button face
constexpr COLORREF kShadowColour = RGB(128, 128, 128);
constexpr COLORREF kHighlightColour = RGB(0, 0, 128);  // a list box's selected row
constexpr int kCheckSize = 13;                         // check box square and radio circle

// The brush a control's parent gives for its background (WM_CTLCOLOR...), else the stock brush named.
HBRUSH ControlBrush(HWND control, HDC hdc, UINT ctlcolor_message, int default_stock);
// A check box or radio button: its background, the sunken square or circle at the left, centred in height,
// and the mark of its state (check 1, or 2 for the indeterminate grey mark).
void PaintCheckButton(HWND control, HDC hdc, bool radio, UINT check);
// A list box: white, with the selected row highlighted and the focus rectangle on it while focused.
void PaintListBox(HWND control, HDC hdc, int top, int selected, int count);

}  // namespace plat::detail
