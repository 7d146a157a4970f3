/*
 * Runs the common Open dialog, in its explorer or its older form, and turns the answer into a file
 * spec. FileDialog fills the system's structure from the request; while the dialog is up the
 * system calls FileDialogHook, which hands explorer notices on as WM_COMMAND messages, so a
 * request's hook deals with one form. The two sides share g_state: the hooks leave the default
 * extension, the kept folder, the retry mark and a ready-made result there, and FileDialog reads
 * them when the dialog returns.
 */
#include "shell/dialogs_w.h"

#include <cstring>
#include <string>

#include "base/aprintf.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/inifile_w.h"
#include "shell/openpiece_w.h"
#include "shell/winlist_w.h"

// ---- the Open dialog -----------------------------------------------------------------------------------

namespace {

constexpr int32_t kTitleGroup = 1264;
constexpr int32_t kFilterGroup = 6758;
constexpr int32_t kExtensionGroup = 1472;
// kFilterMax and kTitleMax leave out the terminator, so their buffers are one longer;
// kFileBufferSize counts it.
constexpr int32_t kFilterMax = 255;
constexpr int32_t kTitleMax = 63;
constexpr int32_t kFileBufferSize = 261;
constexpr plat::DWORD kContextHelp = 0x00000400;  // WS_EX_CONTEXTHELP

FileDialogLinks DefaultLinks() {
  return FileDialogLinks{plat::GetOpenFileNameA, plat::CommDlgExtendedError, FileSpecNameIsValid, IsNewShell};
}
FileDialogLinks g_links = DefaultLinks();

// The dialog being shown; saved and restored around each call so that calls may nest.
struct DialogState {
  FileDialogRequest* request = nullptr;
  // Points at a local of FileDialog, so it holds good just while that call runs; the hooks test it
  // for null.
  plat::OPENFILENAMEA* ofn = nullptr;
  int32_t retry = 0;
  // Owned here until FileDialog takes it for the request or frees it on the way out.
  FileSpec* result = nullptr;
  // Three characters and a terminator. ofn.lpstrDefExt points straight at this array, so a new
  // extension is written in place while the dialog runs.
  char defExt[4] = {};
  bool newShell = true;
  // The older dialog's folder, which its hook keeps after every command.
  FileSpec* folder = nullptr;
};
DialogState g_state;

void SetDefaultExtension(const std::string& ext) {
  // Without the clearing a shorter text would keep the old tail: "c" after "txt" would read "cxt".
  std::memset(g_state.defExt, 0, sizeof g_state.defExt);
  std::memcpy(g_state.defExt, ext.data(), std::min<size_t>(ext.size(), 3));
}

// The explorer dialog hands its hook a child of the real dialog; the older dialog is the hook's own.
plat::HWND RealDialog(plat::HWND dialog) {
  if (!g_state.newShell) return dialog;
  const plat::HWND parent = plat::GetParent(dialog);
  return parent ? parent : dialog;
}

// The folder is asked for after the commands rather than at the end, and held as one spec that
// later calls update. If the update fails the spec is dropped, so FileDialog then remembers no
// folder instead of a stale one.
void KeepOlderDialogFolder() {
  char current[kFileBufferSize] = {};
  plat::GetCurrentDirectoryA(sizeof current, current);
  if (!current[0]) return;
  if (!g_state.folder) {
    if (FileSpecFromPath(current, &g_state.folder) != 0) g_state.folder = nullptr;
  } else if (FileSpecSetPath(g_state.folder, current) != 0) {
    FileSpecFree(g_state.folder);
    g_state.folder = nullptr;
  }
}

// The older dialog's OK: a name that would make too long a path is cut before its extension, and without a
// default extension a name with no extension of its own takes the selected type's.
void CheckOlderDialogName(plat::HWND dialog) {
  char name[1024] = {};
  plat::GetDlgItemTextA(dialog, kFileNameControl, name, sizeof name);
  std::string text = name;
  const size_t slash = text.find_last_of("\\/:");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The search starts behind the last separator, so a dot in a folder name does not count. It
  // finds the first dot: in "a.b.c" the extension kept below is ".b.c".
  const size_t dot = text.find('.', base);
  // A name with a drive or a leading slash does not get the current folder put before it, so the
  // folder then adds nothing to the length.
  const bool ownPath = text.size() >= 2 && (text[1] == ':' || text[0] == '\\' || text[0] == '/');
  char current[kFileBufferSize] = {};
  if (!ownPath) plat::GetCurrentDirectoryA(sizeof current, current);
  // One more for the backslash that joins folder and name.
  const size_t folder = current[0] ? std::strlen(current) + 1 : 0;
  bool changed = false;
  if (folder + text.size() > static_cast<size_t>(kFileDialogPathMax)) {
    const std::string ext = dot == std::string::npos ? std::string() : text.substr(dot);
    const size_t stem = (dot == std::string::npos ? text.size() : dot);
    // With the folder "C:\DOCS" (7 + 1 = 8) and a name of 255 characters ending in ".abc", the
    // path would be 263 long. The room is 259 - 8 - 4 = 247, and the name becomes 247 + 4 = 251,
    // which makes 259 again. The comparison first keeps the unsigned subtraction from wrapping.
    const size_t room = static_cast<size_t>(kFileDialogPathMax) > folder + ext.size()
                            ? static_cast<size_t>(kFileDialogPathMax) - folder - ext.size()
                            : 0;
    // The cut must leave at least one character of the name itself, and must really shorten it;
    // otherwise the text stays as typed.
    if (room > base && room < stem) {
      text = text.substr(0, room) + ext;
      changed = true;
    }
  }
  if (!g_state.defExt[0] && g_state.ofn) {
    const plat::LRESULT count = plat::SendDlgItemMessageA(dialog, kFileTypeControl, plat::LB_GETCOUNT, 0, 0);
    const plat::LRESULT selected = plat::SendDlgItemMessageA(dialog, kFileTypeControl, plat::LB_GETCURSEL, 0, 0);
    // The selection counts from 0 and FilterExtension from 1. The last type is passed over: of
    // four types, selections 0 to 2 go on and 3 does not.
    if (selected >= 0 && selected + 1 < count) {
      SetDefaultExtension(FilterExtension(g_state.ofn->lpstrFilter, static_cast<uint32_t>(selected + 1)));
      const size_t backslash = text.find_last_of('\\');
      if (g_state.defExt[0] && text.find('.', backslash == std::string::npos ? 0 : backslash + 1) == std::string::npos) {
        text += std::string(".") + g_state.defExt;
        changed = true;
      }
    }
  }
  if (changed) plat::SetDlgItemTextA(dialog, kFileNameControl, text.c_str());
}

}  // namespace

FileDialogLinks& FileDialogLinksTable() { return g_links; }
void ResetFileDialogLinks() { g_links = DefaultLinks(); }

std::string FilterToTerminators(const char* filter) {
  // The text must end with its separator: "Text|*.txt|" becomes "Text", "*.txt" and an empty text,
  // each with its terminator. Null or empty input gives two terminators, an empty list.
  std::string out = filter ? filter : "";
  if (out.empty()) return std::string(2, '\0');
  const char separator = out.back();
  for (size_t i = 0; i < out.size(); ++i) {
    // The second byte of a double-byte character can have the same value as the separator; turning
    // it into a terminator would split the character and the list.
    if (plat::IsDBCSLeadByte(static_cast<plat::BYTE>(out[i])) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    if (out[i] == separator) out[i] = '\0';
  }
  out.push_back('\0');
  return out;
}

// Walks the description and pattern pairs up to the empty text that ends the list. Types count
// from 1, and 0 is taken as 1; an index past the end gives "".
std::string FilterExtension(const char* terminated, uint32_t index) {
  if (!terminated) return "";
  const char* p = terminated;
  for (uint32_t k = 1; *p; ++k) {
    p += std::strlen(p) + 1;  // the description
    if (!*p) break;
    const char* pattern = p;
    p += std::strlen(p) + 1;
    if (k != (index ? index : 1)) continue;
    const char* dot = std::strchr(pattern, '.');
    if (!dot || dot[1] == '*' || dot[1] == '?') return "";
    // Of "*.html;*.txt" the text after the first dot runs to the semicolon, "html", and is cut to
    // "htm".
    std::string ext(dot + 1, std::min<size_t>(std::strcspn(dot + 1, ";"), 3));
    return ext;
  }
  return "";
}

int32_t ReadFolderMemory(int32_t group, int32_t index, char* buffer, int32_t size) {
  return ProfileGetStringById(buffer, size, group, 0, index, "");
}

int32_t WriteFolderMemory(int32_t group, int32_t index, const char* text) {
  return ProfilePutStringById(group, 0, index, text);
}

FileDialogRequest* CurrentFileDialogRequest() { return g_state.request; }
plat::OPENFILENAMEA* CurrentOpenFileName() {
  // Set again at each request for it, so a hook gets the current request even if the field was
  // changed meanwhile.
  if (g_state.ofn) g_state.ofn->lCustData = reinterpret_cast<plat::LPARAM>(g_state.request);
  return g_state.ofn;
}
void SetFileDialogRetry(int32_t retry) { g_state.retry = retry; }
void SetFileDialogResultSpec(FileSpec* spec) {
  // The state takes the spec over and frees the one it replaces; handing in the same spec twice
  // must not free it.
  if (g_state.result && g_state.result != spec) FileSpecFree(g_state.result);
  g_state.result = spec;
}

plat::LRESULT FileDialogHookProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM) {
  if (message == plat::WM_INITDIALOG) {
    const plat::HWND real = RealDialog(dialog);
    plat::RECT r{};
    plat::GetWindowRect(real, &r);
    // The size is left alone below, so the centred rectangle gives just the new corner. For the
    // explorer dialog the real window is moved, not the child the hook was given.
    Shell().CentreRectOnPoint(&r, plat::POINT{plat::GetSystemMetrics(plat::SM_CXSCREEN) / 2,
                                              plat::GetSystemMetrics(plat::SM_CYSCREEN) / 2});
    plat::SetWindowPos(real, 0, r.left, r.top, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
    return 1;
  }
  // The hook sees OK before the older dialog reads its name field, so a name changed here is the
  // one the dialog goes on with.
  if (message == plat::WM_COMMAND && plat::LOWORD(wParam) == plat::IDOK && !g_state.newShell)
    CheckOlderDialogName(dialog);
  if (message == plat::WM_COMMAND && plat::LOWORD(wParam) == kFileTypeControl &&
      plat::HIWORD(wParam) == plat::CBN_SELCHANGE && g_state.ofn) {
    // The older dialog tells its hook before it notes the new type: the list's selection names it.
    uint32_t index = g_state.ofn->nFilterIndex;
    if (!g_state.newShell) {
      const plat::LRESULT selected = plat::SendDlgItemMessageA(dialog, kFileTypeControl, plat::LB_GETCURSEL, 0, 0);
      if (selected >= 0) index = static_cast<uint32_t>(selected + 1);
    }
    SetDefaultExtension(FilterExtension(g_state.ofn->lpstrFilter, index));
  }
  return 0;
}

uintptr_t FileDialogHook(plat::HWND dialog, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  FileDialogRequest* request = g_state.request;
  if (message == plat::WM_INITDIALOG) {
    Shell().ApplyDialogFont(dialog);
    // The hook's own window is the one listed, and the one taken off again at WM_DESTROY; the
    // style change below goes to the real dialog.
    WindowListAdd(dialog, kFileDialogListKind, request ? request->titleIndex : 0);
    const plat::HWND real = RealDialog(dialog);
    plat::SetWindowLongA(real, plat::GWL_EXSTYLE,
                         static_cast<plat::LONG>(plat::GetWindowLongA(real, plat::GWL_EXSTYLE) & ~kContextHelp));
  }
  // A request's own hook replaces FileDialogHookProc entirely: placing the dialog and following
  // the type are then its work, unless it calls that procedure itself.
  auto handler = request && request->hook ? request->hook : FileDialogHookProc;
  plat::LRESULT result = 0;
  if (message == plat::WM_NOTIFY && g_state.newShell) {
    const auto* notice = reinterpret_cast<const plat::OFNOTIFYA*>(lParam);
    const plat::UINT code = notice ? notice->hdr.code : 0;
    plat::WPARAM command = 0;
    if (code == plat::CDN_TYPECHANGE)
      command = plat::MAKEWPARAM(kFileTypeControl, plat::CBN_SELCHANGE);
    else if (code == plat::CDN_FILEOK)
      command = plat::MAKEWPARAM(plat::IDOK, 0);
    else if (code == plat::CDN_FOLDERCHANGE)
      command = plat::MAKEWPARAM(kFolderListControl, 0x186);
    else if (code == plat::CDN_SELCHANGE)
      command = plat::MAKEWPARAM(kFileNameControl, plat::EN_CHANGE);
    // A notice with no counterpart leaves the command 0 and does not reach the handler; the result
    // is then 0, which lets the dialog carry on.
    if (command) result = handler(dialog, plat::WM_COMMAND, command, 0);
  } else {
    result = handler(dialog, message, wParam, lParam);
  }
  // Comes after the handler, so that a folder the handler changed is the one kept.
  if (message == plat::WM_COMMAND && !g_state.newShell) KeepOlderDialogFolder();
  if (message == plat::WM_DESTROY) WindowListRemove(dialog);
  return static_cast<uintptr_t>(result);
}

int32_t FileDialog(int32_t, FileDialogRequest* request, const char* titleArgument) {
  if (!request) return 0;
  // The copy holds the extension's text too. An inner call writes into the same array that the
  // outer call's lpstrDefExt points at, and putting the copy back at the end restores the outer
  // text in its place.
  const DialogState saved = g_state;
  g_state = DialogState{};
  g_state.request = request;
  g_state.newShell = g_links.isNewShell() != 0;

  // 1. The filter.
  std::string filter;
  if (request->filterIndex) {
    char text[kFilterMax + 1] = {};
    LoadResString(text, sizeof text, kFilterGroup, static_cast<int32_t>(request->filterIndex));
    filter = FilterToTerminators(text);
  } else {
    filter = FilterToTerminators(request->filters);
  }
  plat::OPENFILENAMEA ofn;
  ofn.hwndOwner = PresentationWindow();
  ofn.hInstance = 0;
  // The structure keeps the pointer, so the filter string must stay unchanged until the loop below
  // is done.
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  // 2. The default extension.
  if (request->ownExtension) {
    char ext[8] = {};
    LoadResString(ext, sizeof ext, kExtensionGroup, static_cast<int32_t>(request->extensionIndex));
    SetDefaultExtension(ext);
  } else {
    SetDefaultExtension(FilterExtension(filter.c_str(), 1));
  }
  ofn.lpstrDefExt = g_state.defExt;
  // 3. The title.
  char format[256] = {};
  char title[kTitleMax + 1] = {};
  if (request->titleIndex)
    LoadResString(format, sizeof format, kTitleGroup, static_cast<int32_t>(request->titleIndex));
  else if (request->title)
    BoundedPrintf(format, sizeof format, "%s", request->title);
  if (format[0]) BoundedPrintf(title, sizeof title, format, titleArgument ? titleArgument : "");
  // With neither a title number nor a title text the pointer is null, and the system shows its own
  // title.
  ofn.lpstrTitle = format[0] ? title : nullptr;
  // 4. Flags and template: the newer shell's templates are 1000 further on.
  const uint16_t asked = request->templateId;
  const bool newShell = g_state.newShell;
  // A request for 1500 gets 2500 here and one for 0 gets 2000. The number is written into the
  // caller's request, where hooks can read it, and put back in step 7.
  if (newShell) request->templateId = static_cast<uint16_t>(asked ? asked + 1000 : 2000);
  const uint16_t number = request->templateId ? request->templateId : 1000;
  ofn.Flags = plat::OFN_HIDEREADONLY | plat::OFN_PATHMUSTEXIST | plat::OFN_FILEMUSTEXIST;
  // Templates 1000 and 1001 run as the system's plain dialog, with no hook; for the older form
  // that means no folder is kept to remember.
  if (number != 1000 && number != 1001) ofn.Flags |= plat::OFN_ENABLEHOOK | plat::OFN_ENABLETEMPLATE;
  if (newShell) ofn.Flags |= plat::OFN_EXPLORER;
  ofn.lpTemplateName = plat::MAKEINTRESOURCEA(number);
  ofn.lpfnHook = FileDialogHook;
  ofn.lCustData = reinterpret_cast<plat::LPARAM>(request);
  // 5. The name and the folder.
  char file[kFileBufferSize] = {};
  if (request->initialName) BoundedPrintf(file, sizeof file, "%s", request->initialName);
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  char folder[kFileBufferSize] = {};
  const uint32_t kind = request->folderKind;
  if (kind >= 1 && kind <= 4) ReadFolderMemory(kFolderMemoryGroup, static_cast<int32_t>(kind), folder, sizeof folder);
  // Kinds 1 to 4 fall back to the program's folder while nothing is remembered. A kind outside
  // these and kFolderKindProgram leaves the choice of folder to the system.
  if ((kind >= 1 && kind <= 4 && !folder[0]) || kind == kFolderKindProgram) GetProgramFolderPath(folder, sizeof folder, 0);
  ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
  g_state.ofn = &ofn;

  // 6.
  int32_t chosen = 0;
  for (;;) {
    g_state.retry = 0;
    if (!g_links.getOpenFileName(&ofn)) {
      // A cancelled dialog reports code 0 and raises no alert. The retry mark is looked at after a
      // cancel as well as after an error, and is cleared before each showing so that one request
      // for a retry gives one.
      const plat::DWORD code = g_links.extendedError();
      if (code && !(IsWindowsNT() && code == plat::CDERR_DIALOGFAILURE))
        ShowAlert(kFileDialogFailedAlert, static_cast<int32_t>(code));
      if (g_state.retry) continue;
      break;
    }
    if (kind >= 1 && kind <= 4) {
      // The folder in use: the current one of the explorer dialog, the one the older dialog's hook kept.
      char current[kFileBufferSize] = {};
      if (newShell)
        plat::GetCurrentDirectoryA(sizeof current, current);
      else if (g_state.folder)
        FileSpecGetNormalPath(g_state.folder, current, sizeof current);
      // Written before the name is checked: the folder is remembered even if the name is then
      // refused.
      if (current[0]) WriteFolderMemory(kFolderMemoryGroup, static_cast<int32_t>(kind), current);
    }
    // A spec left by the hook goes before the path in the file buffer. Taking it out of g_state
    // hands over its ownership, so step 7 does not free it.
    FileSpec* spec = g_state.result;
    g_state.result = nullptr;
    if (!spec && FileSpecFromPath(file, &spec) != 0) spec = nullptr;
    if (!spec) break;
    if (!g_links.nameIsValid(spec)) {
      ShowAlert(kFileNameInvalidAlert, 2, OsErrorToMessage(1118));
      FileSpecFree(spec);
      // The dialog comes up again with the refused name still in the file buffer.
      continue;
    }
    request->chosen = spec;
    chosen = 1;
    break;
  }
  // 7.
  request->templateId = asked;
  // A hook may have left a result and the dialog then been cancelled. Both specs must go before
  // the saved state overwrites the pointers to them.
  if (g_state.result) FileSpecFree(g_state.result);
  if (g_state.folder) FileSpecFree(g_state.folder);
  g_state = saved;
  return chosen;
}

int32_t ChooseFile(FileDialogRequest* request, const char* titleArgument) { return FileDialog(0, request, titleArgument); }

void InstallFileDialogServices() {
  ShellServices& s = Shell();
  s.ChooseFile = ChooseFile;
  s.FileDialogRequest = [](plat::HWND) -> ::FileDialogRequest* { return CurrentFileDialogRequest(); };
  s.FileDialogHookProc = FileDialogHookProc;
}
