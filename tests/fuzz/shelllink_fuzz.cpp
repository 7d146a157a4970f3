// The shell-link parser on arbitrary bytes: it reads only inside the bytes it is given (AddressSanitizer
// watches an exactly sized copy), and a target it reports fits the buffer with its terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fs_w.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 70000) return 0;
  std::vector<uint8_t> exact(bytes, bytes + size);
  char out[261];
  std::memset(out, 0x55, sizeof out);
  for (int32_t room : {261, 16, 1}) {
    if (ParseShellLink(exact.data(), exact.size(), out, room) == 0) {
      size_t n = strnlen(out, static_cast<size_t>(room));
      if (n >= static_cast<size_t>(room) || n == 0) std::abort();
    }
  }
  return 0;
}
