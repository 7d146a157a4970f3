// Dialog boxes: templates (in memory, or the standard binary form of a dialog resource), the modal
// runner, the dialog manager's keyboard interface, dialog units, and the simple controls a dialog holds
// ("button" with push buttons, check boxes and radio buttons, "static", "edit", "listbox", "combobox"). A
// headless dialog is answered by a test script
// (test::QueueDialogAnswer), or else by its default button as a user pressing Enter would.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/msgbox.h"  // IDOK, IDCANCEL ...
#include "platform/window.h"

namespace plat {

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles.
constexpr DWORD DS_ABSALIGN = 0x0001;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_NOFAILCREATE = 0x0010;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_NOIDLEMSG = 0x0100;
constexpr DWORD DS_SETFOREGROUND = 0x0200;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;

// Window bytes of a dialog window.
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
constexpr int DLGWINDOWEXTRA = 30;

// Dialog messages and codes.
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;
constexpr WPARAM MSGF_DIALOGBOX = 0;

// Buttons.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_RADIOBUTTON = 0x0004;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
constexpr DWORD BS_OWNERDRAW = 0x000B;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BM_SETSTYLE = 0x00F4;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_PUSHED = 4;
// Statics.
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD SS_NOTIFY = 0x0100;
constexpr UINT STM_SETICON = 0x0170;
constexpr UINT STM_GETICON = 0x0171;
// Edits.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
// List boxes: texts, each with a data word, in rows of one height (kListItemHeight, or what the parent's
// WM_MEASUREITEM gives an owner-drawn list); one selection, or several with LBS_MULTIPLESEL (a click toggles a
// row) or LBS_EXTENDEDSEL (a click selects one row, Ctrl+click toggles, Shift+click a range). An owner-drawn
// list (LBS_OWNERDRAWFIXED) has each visible row painted by its parent through WM_DRAWITEM.
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOREDRAW = 0x0004;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;  // taken as fixed: every row has the first row's height
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
constexpr DWORD LBS_STANDARD = 0x00A00003;  // notify, sort, vertical scroll bar, border
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;  // wParam on or off, lParam the row (-1 every row); multiple selection only
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETSEL = 0x0187;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETTOPINDEX = 0x018E;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETSELCOUNT = 0x0190;  // LB_ERR for a single-selection list
constexpr UINT LB_GETSELITEMS = 0x0191;  // wParam room, lParam int[]: the selected rows in order
constexpr UINT LB_SETTOPINDEX = 0x0197;
constexpr UINT LB_GETITEMRECT = 0x0198;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SETFOCUS = 4;
constexpr WORD LBN_KILLFOCUS = 5;
constexpr int kListItemHeight = 16;

// Combo boxes: a drop-down list (CBS_DROPDOWNLIST; CBS_DROPDOWN and CBS_SIMPLE are taken as that) showing the
// selected text in its field; a click drops the list as a popup below the field, a click on a row selects it
// and closes the list (CBN_SELCHANGE), the arrow keys step through the rows. Owner-drawn combos have their
// field and rows painted by the parent (WM_DRAWITEM with ODT_COMBOBOX; the field's with ODS_COMBOBOXEDIT).
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_SHOWDROPDOWN = 0x014F;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_SETITEMHEIGHT = 0x0153;
constexpr UINT CB_GETITEMHEIGHT = 0x0154;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DBLCLK = 2;
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_DROPDOWN = 7;
constexpr WORD CBN_CLOSEUP = 8;
constexpr int kComboDropRows = 8;  // the dropped list shows at most this many rows

// Owner drawing: what a list, combo or owner-drawn button (BS_OWNERDRAW) asks of its parent.
constexpr UINT ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 0x0001, ODS_DISABLED = 0x0004, ODS_FOCUS = 0x0010, ODS_COMBOBOXEDIT = 0x1000;
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;  // the row height the parent gives
  ULONG_PTR itemData;
};
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;  // the row, or (UINT)-1 for an empty list or field
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

// A dialog template in memory. Coordinates are dialog units; class names are texts ("button", "static",
// "edit", or a registered class); an empty dialog class means the dialog class "#32770".
struct DialogItemTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  WORD id = 0;
  std::string class_name;
  std::string text;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string class_name;
  std::string title;
  WORD point_size = 0;  // with DS_SETFONT
  std::string face;
  std::vector<DialogItemTemplate> items;
};

// Reads the standard binary form of a dialog resource (DLGTEMPLATE or DLGTEMPLATEEX with their item
// records; texts in UTF-16, turned into the active code page). Every count and string is checked against
// the size; false for a damaged template.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out);

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                                LPARAM init_param);
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc,
                                LPARAM init_param);
// The same from a dialog resource (type RT_DIALOG) of the module; -1 (or 0) when it cannot be read.
INT_PTR DialogBoxParamA(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc, LPARAM init_param);
HWND CreateDialogParamA(HINSTANCE instance, const char* template_name, HWND owner, DLGPROC proc, LPARAM init_param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
BOOL IsDialogMessageA(HWND dialog, MSG* msg);

HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// Dialog units: the system font's base units (8 x 16), and a dialog's own from its template font:
// x = left * base x / 4, y = top * base y / 8.
LONG GetDialogBaseUnits();
BOOL MapDialogRect(HWND dialog, RECT* rect);

int MulDiv(int number, int numerator, int denominator);  // rounded, -1 on a zero denominator

namespace detail {
// The average character width and the height of a dialog font, for its base units; the text layer
// installs the real measurements. The default knows the 8-point sans serif faces (6 x 13) and scales.
using DialogFontMetrics = void (*)(const char* face, int point_size, int* avg_width, int* height);
void SetDialogFontMetrics(DialogFontMetrics metrics);
}  // namespace detail

namespace test {
struct ShownControl {
  int id;
  std::string class_name;
  std::string text;
  DWORD style;
  bool visible;
  RECT rect;  // pixels, in the dialog's client coordinates
};
struct ShownDialog {
  HWND hwnd;
  std::string title;
  RECT rect;  // the dialog window, screen coordinates
  std::vector<ShownControl> controls;  // as they were when the dialog first waited for input
  INT_PTR result;
};
// Each step runs when a modal dialog waits for input, one step per wait; steps are shared by all
// dialogs in the order they come up. Without a step, the first wait presses Enter; a dialog still
// open at its next unanswered wait stops the program with a message.
void QueueDialogAnswer(std::function<void(HWND dialog)> step);
void QueueDialogButton(int id);  // clicks the control with the mouse
void QueueDialogKey(UINT vk, bool alt = false);
void ClickDlgItem(HWND dialog, int id);
// Selects a list box's row as a click on it would (LBN_SELCHANGE to a notifying list's dialog); with ctrl or
// shift held as the modifier (MK_CONTROL, MK_SHIFT) for a multiple-selection list. On a combo box: drops its
// list with a click and clicks the row.
void SelectListItem(HWND dialog, int id, int index, WPARAM modifiers = 0);
// Replaces an edit control's text by typing it, as a user would (EN_CHANGE for each character).
void TypeDlgItemText(HWND dialog, int id, const char* text);
const std::vector<ShownDialog>& ShownDialogs();
void ResetDialogs();
}  // namespace test

}  // namespace plat
