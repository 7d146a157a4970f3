// The engine's text helpers, the URL scheme helpers and StoredPathToNative on arbitrary bytes, in the
// single-byte and the double-byte code page: no read outside the text, results inside their ranges,
// and the two wildcard modes agree on whether there is a match.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/str.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/text.h"
#include "plugin/services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  plat::test::SetActiveCodePage(options & 1 ? 932 : 1252);
  InitTextLocale(0, 0);
  ++data;
  --size;

  // pattern NUL text; the text is an exact-size block so that a read past its end is caught.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t patternLength = nul ? static_cast<size_t>(nul - data) : size;
  const std::vector<char> pattern(data, data + patternLength);
  std::vector<char> patternText(pattern);
  patternText.push_back('\0');
  const size_t textLength = nul ? size - patternLength - 1 : 0;
  std::unique_ptr<char[]> text(new char[textLength ? textLength : 1]);
  if (textLength) std::memcpy(text.get(), nul + 1, textLength);
  const char* begin = text.get();
  const char* end = begin + textLength;

  const int ignoreCase = options >> 1 & 1;
  const int blank = options >> 2 & 1;
  const char* shortest = MatchWildcard(begin, end, patternText.data(), ignoreCase, blank, 0);
  const char* longest = MatchWildcard(begin, end, patternText.data(), ignoreCase, blank, 1);
  if ((shortest == nullptr) != (longest == nullptr)) __builtin_trap();
  if (shortest && (shortest < begin || shortest > end || longest < shortest || longest > end)) __builtin_trap();

  int32_t length = 0;
  for (const char* w = NextWord(begin, end, &length); w; w = NextWord(w + length, end, &length))
    if (w < begin || length <= 0 || w + length > end) __builtin_trap();

  // The NUL-terminated helpers take the pattern bytes as their text.
  CountWords(patternText.data());
  FindUnescapedChar(patternText.data(), options);
  std::vector<char> stripped(patternText);
  StripEscapesAndComment(stripped.data());
  if (std::strlen(stripped.data()) > patternLength) __builtin_trap();

  char scheme[kUrlSchemeSize];
  if (UrlGetScheme(patternText.data(), scheme, sizeof scheme) != static_cast<int32_t>(std::strlen(scheme)))
    __builtin_trap();
  UrlIsAbsolute(patternText.data());
  UrlSchemeEquals(patternText.data(), "file");

  const int32_t room = 1 + (options >> 3);
  std::unique_ptr<char[]> path(new char[static_cast<size_t>(room)]);
  if (const char* native = StoredPathToNative(patternText.data(), path.get(), room))
    if (std::strlen(native) >= static_cast<size_t>(room)) __builtin_trap();
  return 0;
}
