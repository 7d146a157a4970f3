// SHELL32's ShellExecuteA in the form the runtime may use it: nothing a piece names ever reaches a shell
// or a command line. A program starts only when the [Programs] section of the installation's settings
// file maps its name (the last name of the path, compared without case, exactly: "calc" is not
// "calc.exe") to a host argument vector; the document, when one is given, is one more argument, its host
// path. A document alone inside the mapped drives opens with xdg-open (when installed) with its absolute
// host path as the only argument. Printing takes the [Print] entry of the document's extension ("*" for
// any). Every start goes through ipc::SpawnUnconnected, in the host folder of the working folder.
//
//   [Programs]
//   notepad.exe = /usr/bin/gedit --new-window
//   [Print]
//   txt = /usr/bin/lp -o sides=one-sided
//
// Argument vectors are split at blanks and tabs; double quotes keep blanks in one argument, and a value
// whose quotes do not pair, or whose program is not an absolute host path, maps nothing.
#pragma once
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat {

// Above 32 when started; 2 (ERROR_FILE_NOT_FOUND) when the file or document is not there or the program
// could not be started; 31 (SE_ERR_NOASSOC) when nothing is listed for it.
constexpr UINT SE_ERR_NOASSOC = 31;
UINT ShellExecuteA(HWND window, const char* operation, const char* file, const char* parameters,
                   const char* folder, int show);

namespace shellexec {
// A value of [Programs] or [Print] as its argument vector; false (and no vector) for a broken one.
bool SplitArguments(const std::string& value, std::vector<std::string>* out);
// The argument vector a section maps a key to (without case); false when none.
bool Lookup(const char* section, const std::string& key, std::vector<std::string>* out);
// The host's document opener (xdg-open from the search path, or the test's stand-in); "" when none.
std::string DocumentOpener();
}  // namespace shellexec

namespace test {
// The document opener ShellExecuteA uses while the object lives: a host program path, "" for none.
class ScopedDocumentOpener {
 public:
  explicit ScopedDocumentOpener(const std::string& path);
  ~ScopedDocumentOpener();
  ScopedDocumentOpener(const ScopedDocumentOpener&) = delete;
  ScopedDocumentOpener& operator=(const ScopedDocumentOpener&) = delete;

 private:
  std::string saved_;
  bool had_;
};
}  // namespace test

}  // namespace plat
