// The [Programs] and [Print] value splitter over arbitrary values: it either refuses a value or gives an
// argument vector whose program is an absolute host path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shellexec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv;
  if (plat::shellexec::SplitArguments(std::string(reinterpret_cast<const char*>(data), size), &argv) &&
      (argv.empty() || argv[0].empty() || argv[0][0] != '/'))
    std::abort();
  return 0;
}
