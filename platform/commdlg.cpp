#include "platform/commdlg.h"

#include <cstring>

#include "platform/message.h"

namespace plat {

namespace {

DWORD g_error = 0;

INT_PTR OpenDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* ofn = reinterpret_cast<OPENFILENAMEA*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      ofn = reinterpret_cast<OPENFILENAMEA*>(lparam);
      if (ofn->lpstrFile) SetDlgItemTextA(dialog, edt1, ofn->lpstrFile);
      if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook) ofn->lpfnHook(dialog, message, wparam, lparam);
      return TRUE_;
    case WM_COMMAND:
      if (!ofn) return FALSE_;
      if (LOWORD(wparam) == IDOK) {
        char name[1024] = {};
        GetDlgItemTextA(dialog, edt1, name, sizeof name);
        if (!name[0]) return TRUE_;  // nothing chosen yet
        if (!ofn->lpstrFile || std::strlen(name) + 1 > ofn->nMaxFile) {
          g_error = FNERR_BUFFERTOOSMALL;
          EndDialog(dialog, 0);
          return TRUE_;
        }
        std::memcpy(ofn->lpstrFile, name, std::strlen(name) + 1);
        EndDialog(dialog, 1);
        return TRUE_;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE_;
      }
      return FALSE_;
    default:
      if (ofn && (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook)
        return static_cast<INT_PTR>(ofn->lpfnHook(dialog, message, wparam, lparam));
      return FALSE_;
  }
}

}  // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
  g_error = 0;
  if (!ofn) return FALSE_;
  DialogTemplate t;
  t.style = DS_MODALFRAME | DS_SETFONT;
  t.cx = 280;
  t.cy = 90;
  t.title = ofn->lpstrTitle ? ofn->lpstrTitle : "Open";
  t.point_size = 8;
  t.face = "MS Sans Serif";
  DialogItemTemplate prompt;
  prompt.class_name = "static";
  prompt.id = stc1;
  prompt.x = 7, prompt.y = 7, prompt.cx = 266, prompt.cy = 10;
  DialogItemTemplate edit;
  edit.class_name = "edit";
  edit.id = edt1;
  edit.style = ES_AUTOHSCROLL | WS_TABSTOP;
  edit.x = 7, edit.y = 24, edit.cx = 266, edit.cy = 12;
  DialogItemTemplate ok;
  ok.class_name = "button";
  ok.id = IDOK;
  ok.text = std::string("OK");
  ok.style = BS_DEFPUSHBUTTON | WS_TABSTOP;
  ok.x = 166, ok.y = 66, ok.cx = 50, ok.cy = 14;
  DialogItemTemplate cancel = ok;
  cancel.id = IDCANCEL;
  cancel.text = "Cancel";
  cancel.style = BS_PUSHBUTTON | WS_TABSTOP;
  cancel.x = 223;
  for (DialogItemTemplate* i : {&prompt, &edit, &ok, &cancel}) {
    i->style |= WS_CHILD | WS_VISIBLE;
    t.items.push_back(*i);
  }
  INT_PTR r = DialogBoxIndirectParamA(ofn->hInstance, &t, ofn->hwndOwner, OpenDialogProc,
                                      reinterpret_cast<LPARAM>(ofn));
  return r == 1 ? TRUE_ : FALSE_;
}

DWORD CommDlgExtendedError() { return g_error; }

}  // namespace plat
