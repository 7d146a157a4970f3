// The standard Open dialog, headless: a modal dialog with a prompt (stc1), the file-name edit (edt1), the
// file types (cmb1, a list of the filter's descriptions), OK and Cancel, run by the dialog runner so that
// a test script answers it (platform/dialog.h): it types a path, changes the type or cancels, and
// test::FailNextOpenDialog makes the next call fail with an error code.
//
// The filter is pairs of NUL-terminated texts ending in an empty one; nFilterIndex (1-based) selects the
// type shown first and holds the chosen type afterwards. A name without an extension gets lpstrDefExt.
// With OFN_ENABLEHOOK the hook sees WM_INITDIALOG with the OPENFILENAMEA as its parameter; with
// OFN_EXPLORER it also gets the CDN_ notices as WM_NOTIFY (CDN_INITDONE, CDN_SELCHANGE when the name is
// edited, CDN_TYPECHANGE, CDN_FILEOK: a non-zero DWLP_MSGRESULT keeps the dialog open), else every other
// message of the dialog. A successful choice makes the chosen file's folder current. Without OFN_EXPLORER the
// dialog is the older one, which makes the folder it shows current: the initial folder as it opens and the
// folder of a typed path as OK takes it, before the hook sees the command. OFN_NOCHANGEDIR gives the
// current folder back at the end.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dialog.h"

namespace plat {

using LPOFNHOOKPROC = uintptr_t (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize = sizeof(OPENFILENAMEA);
  HWND hwndOwner = 0;
  HINSTANCE hInstance = 0;
  const char* lpstrFilter = nullptr;
  char* lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;
  char* lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  char* lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  const char* lpstrInitialDir = nullptr;
  const char* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const char* lpstrDefExt = nullptr;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook = nullptr;
  const char* lpTemplateName = nullptr;
};

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// Control ids of the dialog.
constexpr int stc1 = 0x0440;
constexpr int cmb1 = 0x0470;
constexpr int edt1 = 0x0480;

constexpr WORD EN_CHANGE = 0x0300;

struct NMHDR {
  HWND hwndFrom;
  uintptr_t idFrom;
  UINT code;
};
struct OFNOTIFYA {
  NMHDR hdr;
  OPENFILENAMEA* lpOFN;
  char* pszFile;
};
constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
constexpr UINT CDN_INITDONE = CDN_FIRST;
constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1;
constexpr UINT CDN_FOLDERCHANGE = CDN_FIRST - 2;
constexpr UINT CDN_SHAREVIOLATION = CDN_FIRST - 3;
constexpr UINT CDN_HELP = CDN_FIRST - 4;
constexpr UINT CDN_FILEOK = CDN_FIRST - 5;
constexpr UINT CDN_TYPECHANGE = CDN_FIRST - 6;

// TRUE with the chosen name in lpstrFile (nFileOffset and nFileExtension set); FALSE for Cancel
// (CommDlgExtendedError 0), a name that does not fit (FNERR_BUFFERTOOSMALL) or an error.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD CDERR_FINDRESFAILURE = 0x0006;
constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

namespace test {
// The next GetOpenFileNameA fails at once with the code (0: as a cancel).
void FailNextOpenDialog(DWORD code);
// What the last GetOpenFileNameA was asked: its flags, template name (a number as "#n"), initial folder,
// default extension as it was when the dialog ended, and the filter's descriptions joined by '|'.
struct OpenDialogCall {
  DWORD flags = 0;
  std::string template_name;
  std::string initial_dir;
  std::string def_ext;
  std::string types;
  DWORD filter_index = 0;
};
const OpenDialogCall& LastOpenDialog();
}  // namespace test

}  // namespace plat
