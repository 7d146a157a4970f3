// Typed-text matching on arbitrary patterns and entries, in the single-byte and the double-byte code
// page: every option combination answers 0 or 1, the word matcher stays inside its range, and its steps
// never exceed pattern length times text length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/set.h"
#include "base/str.h"
#include "engine/typedmatch.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t options = data[0];
  plat::test::SetActiveCodePage(options & 1 ? 932 : 1252);
  InitTextLocale(0, 0);
  TypedMatchOptions o;
  o.ignoreCase = options & 2;
  o.ignorePunctuation = options & 4;
  o.ignoreSurplusWords = options & 8;
  o.anyWordOrder = options & 16;
  o.ignoreSpaces = options & 32;
  o.incremental = options & 64;
  o.minimumWords = data[1] & 7;
  const uint16_t tries = data[2] & 15;
  data += 3;
  size -= 3;

  // pattern NUL typed; the typed text is an exact-size block so that a read past its end is caught.
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string pattern(reinterpret_cast<const char*>(data), nul ? static_cast<size_t>(nul - data) : size);
  const size_t typedLength = nul ? size - pattern.size() - 1 : 0;
  std::unique_ptr<char[]> typed(new char[typedLength + 1]);
  if (typedLength) std::memcpy(typed.get(), nul + 1, typedLength);
  typed[typedLength] = 0;

  MemHandle set = o.incremental ? SetNew() : 0;
  const int r = MatchTypedPattern(pattern.c_str(), typed.get(), tries, o, set);
  if (r != 0 && r != 1) std::abort();
  if (set) SetFree(set);

  const size_t n = std::strlen(typed.get());
  typedmatch_test::ResetSteps();
  const char* end = typed.get() + n;
  const char* m = MatchTypedWord(typed.get(), end, pattern.c_str(), o.ignoreCase, o.ignorePunctuation, options >> 7);
  if (m && (m < typed.get() || m > end)) std::abort();
  if (typedmatch_test::Steps() > (pattern.size() + 1) * (n + 1)) std::abort();
  return 0;
}
