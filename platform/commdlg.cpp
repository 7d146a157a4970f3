/*
 * Runs the file open dialog on the layer's own dialog code, with a text field for the name and a
 * list of file types. GetOpenFileNameA builds the template and runs it modally; OpenDialogProc
 * handles its messages and hands OK to Choose, which checks the name and fills the caller's
 * structure. A hook takes part in one of two ways: the explorer style gets notices, the older
 * style gets the commands themselves and can swallow them. The error code and the record of the
 * last call are kept in globals for later queries.
 */
#include "platform/commdlg.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "platform/vinstall.h"

namespace plat {

namespace {

DWORD g_error = 0;
// Applies to one call: the next open dialog clears it and fails with g_fail_code before showing
// anything.
bool g_fail_next = false;
DWORD g_fail_code = 0;
test::OpenDialogCall g_last;

// Lives on the stack of GetOpenFileNameA for as long as the modal dialog runs; the dialog reaches
// it through DWLP_USER.
struct Session {
  OPENFILENAMEA* ofn = nullptr;
  std::vector<std::string> patterns;
};

bool Explorer(const OPENFILENAMEA* ofn) { return (ofn->Flags & OFN_EXPLORER) != 0; }
bool Hooked(const OPENFILENAMEA* ofn) { return (ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook; }

// A CDN_ notice to the hook; gives the hook's DWLP_MSGRESULT.
LRESULT Notify(HWND dialog, OPENFILENAMEA* ofn, UINT code, char* file) {
  // With no explorer-style hook the answer is 0, which Choose takes as consent to the file.
  if (!Hooked(ofn) || !Explorer(ofn)) return 0;
  OFNOTIFYA n{{dialog, 0, code}, ofn, file};
  // Cleared first, so a hook that sets no result is not credited with the answer to an earlier
  // notice.
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
  ofn->lpfnHook(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
}

// The name as the dialog hands it back: relative names under the initial folder, the default extension
// on a name without one.
std::string FinishName(const OPENFILENAMEA* ofn, std::string name) {
  const size_t slash = name.find_last_of("\\/:");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The dot is looked for only after the last separator, so a dot in a folder's name does not
  // count: with the default extension "txt", "a.b\note" becomes "a.b\note.txt".
  if (name.find('.', base) == std::string::npos && ofn->lpstrDefExt && ofn->lpstrDefExt[0])
    name += std::string(".") + ofn->lpstrDefExt;
  const bool absolute = name.size() >= 2 && (name[1] == ':' || (name[0] == '\\' && name[1] == '\\'));
  if (!absolute && ofn->lpstrInitialDir && ofn->lpstrInitialDir[0]) {
    std::string dir = ofn->lpstrInitialDir;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    name = dir + name;
  }
  return name;
}

bool FileThere(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder part of a path ("" for a bare name), the drive's root kept whole.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  // For "C:\a.txt" the slash is at 2, so three characters are kept, giving "C:\"; for "C:\d\a.txt"
  // it is at 4, giving "C:\d".
  return path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
}

bool IsFolder(const std::string& folder) {
  const DWORD a = GetFileAttributesA(folder.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderThere(const std::string& path) {
  const std::string folder = FolderOf(path);
  // A bare name has no folder to check and passes.
  return folder.empty() || IsFolder(folder);
}

// The older dialog shows one folder at a time and makes it current: the initial folder when it opens, the
// folder of a typed path when OK takes it (before the hook hears the command).
void EnterFolder(const std::string& folder) {
  if (!folder.empty() && IsFolder(folder)) SetCurrentDirectoryA(folder.c_str());
}

// Takes the typed name through completion, the existence checks, the buffer check and the hook's
// consent, in that order. An empty or refused name returns without ending the dialog, so the user
// can try again; a buffer that is too small ends it with an error.
void Choose(HWND dialog, Session* s) {
  OPENFILENAMEA* ofn = s->ofn;
  char typed[1024] = {};
  GetDlgItemTextA(dialog, edt1, typed, sizeof typed);
  if (!typed[0]) return;  // nothing chosen yet
  const std::string name = FinishName(ofn, typed);
  if (((ofn->Flags & OFN_FILEMUSTEXIST) && !FileThere(name)) || ((ofn->Flags & OFN_PATHMUSTEXIST) && !FolderThere(name)))
    return;  // the dialog stays for another name
  // The extra one is for the ending NUL: a name of 12 characters needs nMaxFile of at least 13.
  if (!ofn->lpstrFile || name.size() + 1 > ofn->nMaxFile) {
    g_error = FNERR_BUFFERTOOSMALL;
    EndDialog(dialog, 0);
    return;
  }
  std::memcpy(ofn->lpstrFile, name.c_str(), name.size() + 1);
  // The name is already in the caller's buffer when the hook is asked, so the hook can read it
  // there. A nonzero answer keeps the dialog open, with the offsets not yet set and the current
  // folder not yet changed by this step.
  if (Notify(dialog, ofn, CDN_FILEOK, ofn->lpstrFile)) return;
  const size_t slash = name.find_last_of("\\/:");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  ofn->nFileOffset = static_cast<WORD>(base);
  // For "C:\d\a.txt" the file offset is 5 and the extension offset 7. Without a dot in the last
  // part the extension offset is the name's length, where the NUL stands.
  ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot >= base ? dot + 1 : name.size());
  if (!(ofn->Flags & OFN_NOCHANGEDIR) && slash != std::string::npos)
    SetCurrentDirectoryA(name.substr(0, slash == 2 && name[1] == ':' ? 3 : slash).c_str());
  EndDialog(dialog, 1);
}

INT_PTR OpenDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* s = reinterpret_cast<Session*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    s = reinterpret_cast<Session*>(lparam);
    OPENFILENAMEA* ofn = s->ofn;
    if (ofn->lpstrFile) SetDlgItemTextA(dialog, edt1, ofn->lpstrFile);
    const char* f = ofn->lpstrFilter;
    // The filter is a run of label and pattern strings closed by an empty one. "Text\0*.txt\0\0"
    // puts "Text" in the list and "*.txt" in patterns; a last label without a pattern stores an
    // empty pattern and ends the walk.
    while (f && *f) {
      SendDlgItemMessageA(dialog, cmb1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
      f += std::strlen(f) + 1;
      s->patterns.push_back(f);
      if (!*f) break;
      f += std::strlen(f) + 1;
    }
    if (!s->patterns.empty()) {
      // nFilterIndex counts from 1 and the list from 0. Zero or a number past the last type
      // selects the first, and the corrected value is written back for the hook and the caller.
      DWORD index = ofn->nFilterIndex ? ofn->nFilterIndex : 1;
      if (index > s->patterns.size()) index = 1;
      ofn->nFilterIndex = index;
      SendDlgItemMessageA(dialog, cmb1, LB_SETCURSEL, index - 1, 0);
    }
    if (!Explorer(ofn) && ofn->lpstrInitialDir) EnterFolder(ofn->lpstrInitialDir);
    // The hook gets the caller's structure as lparam, not the session this procedure was given.
    if (Hooked(ofn)) ofn->lpfnHook(dialog, message, wparam, reinterpret_cast<LPARAM>(ofn));
    Notify(dialog, ofn, CDN_INITDONE, nullptr);
    return TRUE_;
  }
  // Messages that come before WM_INITDIALOG has stored the session are left to the default
  // handling.
  if (!s) return FALSE_;
  OPENFILENAMEA* ofn = s->ofn;
  if (message == WM_COMMAND) {
    const WORD id = LOWORD(wparam), code = HIWORD(wparam);
    if (id == IDOK && !Explorer(ofn)) {
      char typed[1024] = {};
      GetDlgItemTextA(dialog, edt1, typed, sizeof typed);
      const std::string name = FinishName(ofn, typed);
      EnterFolder(FolderOf(name));
    }
    // A nonzero return from an older hook ends the handling here, so it can keep OK from reaching
    // Choose or Cancel from closing the dialog.
    if (Hooked(ofn) && !Explorer(ofn) && ofn->lpfnHook(dialog, message, wparam, lparam)) return TRUE_;
    if (id == IDOK) {
      Choose(dialog, s);
      return TRUE_;
    }
    if (id == IDCANCEL) {
      EndDialog(dialog, 0);
      return TRUE_;
    }
    if (id == cmb1 && code == LBN_SELCHANGE) {
      const LRESULT sel = SendDlgItemMessageA(dialog, cmb1, LB_GETCURSEL, 0, 0);
      if (sel >= 0) ofn->nFilterIndex = static_cast<DWORD>(sel + 1);
      Notify(dialog, ofn, CDN_TYPECHANGE, nullptr);
      return TRUE_;
    }
    if (id == edt1 && code == EN_CHANGE) {
      Notify(dialog, ofn, CDN_SELCHANGE, nullptr);
      return TRUE_;
    }
    return FALSE_;
  }
  // The explorer-style hook stands for the dialog's own child: it sees every message but the commands of
  // the dialog's controls, which come to it as notices.
  if (Hooked(ofn)) return static_cast<INT_PTR>(ofn->lpfnHook(dialog, message, wparam, lparam));
  return FALSE_;
}

// Used only for the record of the call: an integer resource such as 12 is written as "#12", and
// the dialog keeps its built-in layout.
std::string TemplateName(const OPENFILENAMEA* ofn) {
  if (!(ofn->Flags & OFN_ENABLETEMPLATE) || !ofn->lpTemplateName) return "";
  if (IS_INTRESOURCE(ofn->lpTemplateName))
    return "#" + std::to_string(reinterpret_cast<uintptr_t>(ofn->lpTemplateName));
  return ofn->lpTemplateName;
}

}  // namespace

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) {
  g_error = 0;
  if (!ofn) return FALSE_;
  // The record is filled in two steps: flags, template and initial folder now, the rest after the
  // dialog has closed. A call that fails before the dialog leaves the later fields empty.
  g_last = test::OpenDialogCall{};
  g_last.flags = ofn->Flags;
  g_last.template_name = TemplateName(ofn);
  g_last.initial_dir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  if (g_fail_next) {
    g_fail_next = false;
    g_error = g_fail_code;
    return FALSE_;
  }
  if (ofn->lStructSize != sizeof(OPENFILENAMEA)) {
    g_error = CDERR_INITIALIZATION;
    return FALSE_;
  }
  DialogTemplate t;
  t.style = DS_MODALFRAME | DS_SETFONT;
  t.cx = 280;
  t.cy = 110;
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
  DialogItemTemplate types;
  types.class_name = "listbox";
  types.id = cmb1;
  types.style = LBS_NOTIFY | WS_TABSTOP | WS_BORDER;
  types.x = 7, types.y = 42, types.cx = 150, types.cy = 40;
  DialogItemTemplate ok;
  ok.class_name = "button";
  ok.id = IDOK;
  ok.text = std::string("OK");
  ok.style = BS_DEFPUSHBUTTON | WS_TABSTOP;
  ok.x = 166, ok.y = 88, ok.cx = 50, ok.cy = 14;
  DialogItemTemplate cancel = ok;
  cancel.id = IDCANCEL;
  cancel.text = "Cancel";
  cancel.style = BS_PUSHBUTTON | WS_TABSTOP;
  cancel.x = 223;
  for (DialogItemTemplate* i : {&prompt, &edit, &types, &ok, &cancel}) {
    i->style |= WS_CHILD | WS_VISIBLE;
    t.items.push_back(*i);
  }
  Session session;
  session.ofn = ofn;
  char before[MAX_PATH] = {};
  // Saved because the older style changes the current folder while the dialog runs; with
  // OFN_NOCHANGEDIR it is put back on cancel as well as on success.
  GetCurrentDirectoryA(sizeof before, before);
  const INT_PTR r = DialogBoxIndirectParamA(ofn->hInstance, &t, ofn->hwndOwner, OpenDialogProc,
                                            reinterpret_cast<LPARAM>(&session));
  // Read after the dialog, so changes a hook made to the structure meanwhile show in the record.
  g_last.def_ext = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
  g_last.filter_index = ofn->nFilterIndex;
  // Joins the labels alone and skips the patterns, so two types "Text" and "All" are recorded as
  // "Text|All".
  for (const char* f = ofn->lpstrFilter; f && *f;) {
    if (!g_last.types.empty()) g_last.types += '|';
    g_last.types += f;
    f += std::strlen(f) + 1;
    if (!*f) break;
    f += std::strlen(f) + 1;
  }
  // An error set while the dialog ran is kept rather than replaced by the general one.
  if (r == -1 && !g_error) g_error = CDERR_DIALOGFAILURE;
  if (ofn->Flags & OFN_NOCHANGEDIR) SetCurrentDirectoryA(before);
  // Cancel and a short buffer both give FALSE_; the caller tells them apart by
  // CommDlgExtendedError, which stays 0 after a plain cancel.
  return r == 1 ? TRUE_ : FALSE_;
}

DWORD CommDlgExtendedError() { return g_error; }

namespace test {
void FailNextOpenDialog(DWORD code) {
  g_fail_next = true;
  g_fail_code = code;
}
const OpenDialogCall& LastOpenDialog() { return g_last; }
}  // namespace test

}  // namespace plat
