// q7qamcut INPUT FOLDER [--name NAME] [--segment BYTES | --count N] [--preload 1,3] [--short 2:100]
//          [--get BASEURL] [--line "OPT WIN BYPASSSECURITYDIALOG=true"]...
// Cuts INPUT into FOLDER/NAME_001.qas ... and writes FOLDER/NAME.qam naming them; prints one line per
// written file.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qamcut/qamcut.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: q7qamcut INPUT FOLDER [--name NAME] [--segment BYTES | --count N] [--preload LIST]\n"
                 "                [--short SEGMENT:BYTES] [--get BASEURL] [--line TEXT]...\n");
    return 2;
  }
  qamcut::Options options;
  std::string error;
  if (!qamcut::ParseArgs(std::vector<std::string>(argv + 3, argv + argc), &options, &error)) {
    std::fprintf(stderr, "q7qamcut: %s\n", error.c_str());
    return 2;
  }
  qamcut::Cut cut;
  if (!qamcut::CutFile(argv[1], argv[2], options, &cut, &error)) {
    std::fprintf(stderr, "q7qamcut: %s\n", error.c_str());
    return 1;
  }
  for (const auto& s : cut.segments)
    std::printf("%s %lld %lld%s\n", s.file.c_str(), static_cast<long long>(s.offset), static_cast<long long>(s.length),
                s.written < s.length ? " short" : "");
  std::printf("%s.qam\n", options.name.c_str());
  return 0;
}
