// Arbitrary bytes through the code-page calls and the string routines, in single-byte and in
// double-byte (cp932) mode: nothing may read or write out of bounds, and the routines' promises hold.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/str.h"
#include "platform/text.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool japanese = data[0] & 1;
  const int32_t limit = data[1] % 80;
  plat::test::SetActiveCodePage(japanese ? 932 : 1252);
  InitTextLocale(0, 0);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text = text.c_str();  // up to the first NUL
  const char* s = text.c_str();
  const int32_t length = static_cast<int32_t>(text.size());

  // Character steps: every step back lands on the start of the step forward.
  for (const char* p = s; *p;) {
    const char* next = plat::CharNextA(p);
    Check(next > p && next <= s + length);
    Check(plat::CharPrevA(s, next) == p);
    Check(StrPrevChar(s, next, 0) == p);
    p = next;
  }

  // Bounded copies keep whole characters and their NUL inside the size.
  std::vector<char> out(static_cast<size_t>(limit) + 1, 'x');
  int32_t copied = StrCopyN(out.data(), s, limit);
  Check(limit < 1 || (copied < limit && out[static_cast<size_t>(copied)] == '\0'));
  Check(std::memcmp(out.data(), s, static_cast<size_t>(copied)) == 0);
  Check(copied == length || StrClipLength(s, copied) == copied);
  StrToFullWidth(s, out.data(), limit, 0xFF);
  Check(limit < 1 || std::strlen(out.data()) < static_cast<size_t>(limit));
  StrToHalfWidth(s, out.data(), limit, 0xFF);
  Check(limit < 1 || std::strlen(out.data()) < static_cast<size_t>(limit));

  // Escaping in a buffer sized as the callers size it.
  int32_t count = 0;
  StrEscapeChars(const_cast<char*>(s), length + 1, "\r\t\"\\", "rt\"\\", &count);
  std::vector<char> grown(static_cast<size_t>(length + count + 8));
  std::memcpy(grown.data(), s, static_cast<size_t>(length) + 1);
  StrEscapeChars(grown.data(), static_cast<int32_t>(grown.size()), "\r\t\"\\", "rt\"\\", nullptr);
  Check(std::strlen(grown.data()) == static_cast<size_t>(length + count));

  std::vector<char> quoted(600);
  std::memcpy(quoted.data(), s, std::min<size_t>(text.size() + 1, 599));
  quoted[599] = '\0';
  QuoteString(quoted.data(), limit * 8);
  Check(std::strlen(quoted.data()) < 600);

  std::vector<char> lines(static_cast<size_t>(length) * 2 + 1);
  std::memcpy(lines.data(), s, static_cast<size_t>(length) + 1);
  CrToCrLf(lines.data(), static_cast<int32_t>(lines.size()));
  for (const char* p = lines.data(); *p; ++p) Check(*p != '\r' || p[1] == '\n');
  NormalizeLineEnds(lines.data(), 1);
  Check(std::strchr(lines.data(), '\n') == nullptr);

  ParseInteger(s);
  Check(StrCharCount(s) <= length);
  for (const char* p = s; *p; p += CharByteLength(p)) CharClassAt(p);

  // Comparison is antisymmetric.
  size_t half = text.size() / 2;
  std::string a = text.substr(0, half), b = text.substr(half);
  Check(plat::lstrcmpA(a.c_str(), b.c_str()) == -plat::lstrcmpA(b.c_str(), a.c_str()));
  Check(plat::lstrcmpiA(a.c_str(), b.c_str()) == -plat::lstrcmpiA(b.c_str(), a.c_str()));

  // Conversions: the size asked for is the size written; cp1252 comes back byte for byte.
  if (length > 0) {
    int n = plat::MultiByteToWideChar(plat::CP_ACP, 0, s, length, nullptr, 0);
    Check(n > 0 && n <= length);
    std::vector<plat::WCHAR> wide(static_cast<size_t>(n));
    Check(plat::MultiByteToWideChar(plat::CP_ACP, 0, s, length, wide.data(), n) == n);
    int m = plat::WideCharToMultiByte(plat::CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::vector<char> back(static_cast<size_t>(m) + 1);
    Check(plat::WideCharToMultiByte(plat::CP_ACP, 0, wide.data(), n, back.data(), m, nullptr, nullptr) == m);
    if (!japanese) Check(m == length && std::memcmp(back.data(), s, static_cast<size_t>(length)) == 0);
  }
  return 0;
}
