// The runtime program: turns its arguments into the command line the entry expects and runs it.
//
//   runq7w32 [--trace-steps] [/PARENT <window>] [piece]
//
// --trace-steps prints every start-up and shutdown step as it runs (to standard error).
//
// The program's folder is where the runtime finds its own files (its KIVOS modules, movie hosts, support
// libraries) through Windows paths, so a folder outside every mapped drive gets a drive of its own first.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/main2_w.h"

namespace {

void PrintStep(const char* chain, const char* step) { std::fprintf(stderr, "%s: %s\n", chain, step); }

void GiveProgramFolderADrive() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/'));
  if (folder.empty()) return;
  plat::vinstall::DriveForFolder(folder);
}

}  // namespace

int main(int argc, char** argv) {
  GiveProgramFolderADrive();
  std::vector<const char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--trace-steps") == 0) {
      SetStepTrace(PrintStep);
      continue;
    }
    args.push_back(argv[i]);
  }
  std::string line = CommandLineFromArguments(static_cast<int>(args.size()), args.data());
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  return WinMain(0, 0, buffer.data(), plat::SW_SHOWNORMAL);
}
