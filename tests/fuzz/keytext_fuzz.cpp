// Arbitrary bytes as a response's key text (its first byte chooses a menu response or not, and the
// code page: single- or double-byte). The parser reads nothing past the text, a lone trailing backslash
// or a lead byte at the very end included.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/str_w.h"
#include "engine/hotkeys.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2000) return 0;
  const uint8_t mode = data[0];
  static unsigned page = 0;
  const unsigned wanted = (mode & 2) ? 932 : 1252;
  if (page != wanted) {
    plat::test::SetActiveCodePage(wanted);
    InitTextLocale(0, 0);
    page = wanted;
  }
  // An exact-size copy, so a read past the text is a read past the block.
  const size_t n = size - 1;
  std::unique_ptr<char[]> text(new char[n ? n : 1]);
  if (n) std::memcpy(text.get(), data + 1, n);
  for (uint32_t key : ParseKeyText(text.get(), n, mode & 1)) {
    if (key == 0) __builtin_trap();  // codes 0 are never added
  }
  return 0;
}
