// The "Find Library" dialog: the standard Open dialog whose prompt names the missing library.
#include <cstring>
#include <string>

#include "base/clib.h"
#include "base/str.h"
#include "platform/commdlg.h"
#include "platform/message.h"

namespace {

constexpr char kFindLibraryTitle[] = "Find Library";
constexpr char kFindLibraryPrompt[] = "Where is library %s:";

uintptr_t FindLibraryHook(plat::HWND dialog, plat::UINT message, plat::WPARAM, plat::LPARAM lparam) {
  if (message != plat::WM_INITDIALOG) return 0;
  auto* ofn = reinterpret_cast<plat::OPENFILENAMEA*>(lparam);
  std::string text = kFindLibraryPrompt;
  // Built by appending: the optimiser's overlap check misreads an in-place replace of this size.
  const size_t at = text.find("%s");
  if (at != std::string::npos) {
    std::string out(text, 0, at);
    out.append(reinterpret_cast<const char*>(ofn->lCustData));
    out.append(text, at + 2, std::string::npos);
    text.swap(out);
  }
  plat::SetDlgItemTextA(dialog, plat::stc1, text.c_str());
  return 1;
}

}  // namespace

int AskForLibraryFile(const char* library_name, char* path, int size) {
  if (!path || size < 2) return 0;
  path[0] = 0;
  plat::OPENFILENAMEA ofn;
  ofn.lpstrFile = path;
  ofn.nMaxFile = static_cast<plat::DWORD>(size);
  ofn.lpstrTitle = kFindLibraryTitle;
  ofn.lpstrFilter = "Libraries\0*.a7l\0All files\0*.*\0";
  ofn.Flags = plat::OFN_ENABLEHOOK | plat::OFN_FILEMUSTEXIST | plat::OFN_HIDEREADONLY;
  ofn.lpfnHook = FindLibraryHook;
  ofn.lCustData = reinterpret_cast<plat::LPARAM>(library_name ? library_name : "");
  return plat::GetOpenFileNameA(&ofn) ? 1 : 0;
}
