// Arbitrary texts turned from stored paths into local ones under a single-byte and a double-byte code
// page (the first byte chooses, the second the buffer size): the output always ends within the buffer and
// nothing is read past the text's terminator (AddressSanitizer watches the exact copy).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/str.h"
#include "modules/services.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2 || size > 4096) return 0;
  static int page = 0;
  const int want = bytes[0] & 1 ? 932 : 1252;
  if (page != want) {
    plat::test::SetActiveCodePage(want);
    InitTextLocale(0, 0);
    page = want;
  }
  const int32_t room = 1 + bytes[1] % 300;
  std::vector<char> text(bytes + 2, bytes + size);
  text.push_back('\0');
  std::vector<char> out(static_cast<size_t>(room) + 1, '#');
  LocalPathFromModulePath(text.data(), out.data(), room);
  if (out[static_cast<size_t>(room)] != '#') std::abort();  // nothing written past the buffer
  const size_t n = strnlen(out.data(), static_cast<size_t>(room));
  if (n >= static_cast<size_t>(room)) std::abort();  // terminated inside it
  return 0;
}
