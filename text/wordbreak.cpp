/*
 * Finds where words begin and end in single-byte and double-byte text. NextWordBreak and
 * PrevWordBreak step over whole characters and stop at blanks; in double-byte text they also ask
 * CanBreakBetween about each neighbouring pair. That test can consult a shared table of break
 * classes, built from string resources when BreakClassOf first needs it and kept until
 * ResetBreakClassTable. A character travels as a 16-bit value with its first byte in the low half,
 * and a high half of zero means a single byte.
 */
#include "text/wordbreak.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/str.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "platform/text.h"

namespace {

bool IsLead(unsigned char b) { return DoubleByteFlag && plat::IsDBCSLeadByte(b); }

// A character value as a NUL-terminated buffer, for the class helpers that read up to a NUL.
struct CharText {
  char bytes[3] = {0, 0, 0};
  // The low byte comes first, as in the text, so a single-byte character leaves a zero that
  // already ends the string.
  explicit CharText(uint16_t ch) {
    bytes[0] = static_cast<char>(ch & 0xFF);
    bytes[1] = static_cast<char>(ch >> 8);
  }
};

// ---- the break-class table --------------------------------------------------------------------------------

struct BreakTable {
  // Stays set even when no class was found, so an empty table is not built again at each lookup.
  bool built = false;
  bool any = false;                                    // some text contributed
  std::array<std::unique_ptr<uint8_t[]>, 256> pages;  // by lead byte; page 0 holds the single bytes
  std::vector<uint16_t> pairFirst, pairSecond;         // full-width forms, at the same index
};

BreakTable& Table() {
  static BreakTable table;
  return table;
}

uint8_t* PageFor(BreakTable& t, uint16_t ch) {
  // The first byte picks the page and the second the entry: 0x4081 is entry 0x40 of page 0x81.
  // Pages are made on the first mark, so a missing page means no classes.
  const size_t lead = (ch >> 8) ? (ch & 0xFF) : 0;
  auto& page = t.pages[lead];
  if (!page) {
    page = std::make_unique<uint8_t[]>(256);
    std::memset(page.get(), 0, 256);
  }
  return page.get();
}

void Mark(BreakTable& t, uint16_t ch, uint8_t bits) {
  if (ch == 0) return;
  const unsigned index = (ch >> 8) ? (ch >> 8) : (ch & 0xFF);
  // Bits are added, since one character may hold several classes.
  PageFor(t, ch)[index] |= bits;
  t.any = true;
}

// The characters of a string-table text, in order.
std::vector<uint16_t> TextChars(int32_t index) {
  char buffer[1024];
  const int32_t n = LoadResString(buffer, sizeof buffer, kBreakTableText, index);
  std::vector<uint16_t> out;
  for (int32_t p = 0; p < n;) {
    out.push_back(TextCharAt(buffer, p, n));
    p += TextCharBytes(buffer, p, n);
  }
  return out;
}

uint16_t FullWidth(uint16_t ch) {
  const CharText c(ch);
  return CharToFullWidth(c.bytes, kFoldLetters | kFoldDigits | kFoldSymbols | kFoldKatakana);
}

void MarkDigits(BreakTable& t, uint8_t bits) {
  for (char d = '0'; d <= '9'; ++d) {
    Mark(t, static_cast<uint8_t>(d), bits);
    const uint16_t wide = FullWidth(static_cast<uint8_t>(d));
    if (wide != static_cast<uint8_t>(d)) Mark(t, wide, bits);
  }
}

void Build(BreakTable& t) {
  t = BreakTable{};
  t.built = true;
  // An empty table counts as built, so a later change of DoubleByteFlag takes effect here only
  // after ResetBreakClassTable.
  if (!DoubleByteFlag) return;
  for (int32_t i : {0, 1})
    for (uint16_t ch : TextChars(i)) Mark(t, ch, kBreakNoBefore);
  for (int32_t i : {2, 3})
    for (uint16_t ch : TextChars(i)) Mark(t, ch, kBreakNoAfter);
  const std::vector<uint16_t> firsts = TextChars(4), seconds = TextChars(5);
  if (firsts.empty() || seconds.empty()) return;
  // The two texts are matched by position and surplus characters are ignored. A '0' stands for any
  // digit: '0' with '%' keeps "5%" together, and '$' with '0' keeps "$5" together.
  const size_t n = std::min(firsts.size(), seconds.size());
  for (size_t i = 0; i < n; ++i) {
    const bool noFirst = firsts[i] == '0', noSecond = seconds[i] == '0';
    if (noFirst && noSecond) {
      MarkDigits(t, kBreakAfterDigit | kBreakBeforeDigit);
    } else if (noFirst) {
      Mark(t, seconds[i], kBreakAfterDigit);
    } else if (noSecond) {
      Mark(t, firsts[i], kBreakBeforeDigit);
    } else {
      // The bits are only a quick first test. With pairs A-B and C-D, A before D passes it, so
      // DeclaredPair looks for the exact pair.
      Mark(t, firsts[i], kBreakPairFirst);
      Mark(t, seconds[i], kBreakPairSecond);
      t.pairFirst.push_back(FullWidth(firsts[i]));
      t.pairSecond.push_back(FullWidth(seconds[i]));
    }
  }
  MarkDigits(t, kBreakDigit);
}

bool DeclaredPair(const BreakTable& t, uint16_t before, uint16_t after) {
  const uint16_t a = FullWidth(before), b = FullWidth(after);
  for (size_t i = 0; i < t.pairFirst.size(); ++i)
    if (t.pairFirst[i] == a && t.pairSecond[i] == b) return true;
  return false;
}

// The class group of option 8: letters and digits one group, wide letters and wide digits another.
int ClassGroup(uint16_t ch, int32_t options) {
  if (!DoubleByteFlag) return 0;
  const CharText c(ch);
  int cls = CharClassAt(c.bytes);
  if (cls == kClassDigit) cls = kClassLetter;
  if (cls == kClassWideDigit) cls = kClassWideLetter;
  if (options & kBreakPunctAsLetter) {
    if (cls == kClassSymbol) cls = kClassLetter;
    if (cls == kClassWideSymbol) cls = kClassWideLetter;
  }
  return cls;
}

bool IsWordChar(uint16_t ch) {
  const CharText c(ch);
  return IsDbcsWordChar(c.bytes) != 0;
}

}  // namespace

int32_t TextCharBytes(const char* text, int32_t pos, int32_t end) {
  // A lead byte right before the end counts as one byte, so a step never passes the end.
  if (pos + 1 < end && IsLead(static_cast<unsigned char>(text[pos]))) return 2;
  return 1;
}

// Walks forward from start, which must be a character boundary, because a second byte can look
// like a lead byte when read backwards. For a two-byte character followed by "A", position 3 gives
// 2.
int32_t TextPrevChar(const char* text, int32_t start, int32_t pos) {
  if (!DoubleByteFlag) return pos > start ? pos - 1 : start;
  int32_t p = start, last = start;
  while (p < pos) {
    last = p;
    p += TextCharBytes(text, p, pos);
  }
  return last;
}

uint16_t TextCharAt(const char* text, int32_t pos, int32_t end) {
  if (pos >= end) return 0;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (TextCharBytes(text, pos, end) == 2) return static_cast<uint16_t>(lead | static_cast<unsigned char>(text[pos + 1]) << 8);
  return lead;
}

uint16_t DoubleByteBlank() {
  if (!DoubleByteFlag) return 0;
  static plat::UINT page = 0;
  static uint16_t blank = 0;
  // The blank is converted again only when the code page changes. It counts only if U+3000 becomes
  // exactly two bytes without a substitute character; otherwise the answer is 0.
  if (page != plat::GetACP()) {
    page = plat::GetACP();
    const plat::WCHAR wide[1] = {0x3000};
    char out[4] = {0, 0, 0, 0};
    plat::BOOL used = 0;
    const int n = plat::WideCharToMultiByte(plat::CP_ACP, 0, wide, 1, out, sizeof out, nullptr, &used);
    blank = (n == 2 && !used) ? static_cast<uint16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8) : 0;
  }
  return blank;
}

bool IsBreakBlank(uint16_t ch) {
  if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') return true;
  // Without the high-byte test, character 0 would match the 0 that means there is no double-byte
  // blank.
  return (ch >> 8) && ch == DoubleByteBlank();
}

uint8_t BreakClassOf(uint16_t ch) {
  BreakTable& t = Table();
  if (!t.built) Build(t);
  if (!t.any || ch == 0) return 0;
  const size_t lead = (ch >> 8) ? (ch & 0xFF) : 0;
  const auto& page = t.pages[lead];
  if (!page) return 0;
  return page[(ch >> 8) ? (ch >> 8) : (ch & 0xFF)];
}

// The table can only forbid a break. If it does not, two characters of the same class group, or
// two word characters when that option is off, still stay together.
bool CanBreakBetween(uint16_t before, uint16_t after, int32_t options) {
  if (options & kBreakUseTable) {
    const uint8_t b = BreakClassOf(before), a = BreakClassOf(after);
    if ((b & kBreakNoAfter) || (a & kBreakNoBefore)) return false;
    if ((b & kBreakDigit) && (a & kBreakAfterDigit)) return false;
    if ((b & kBreakBeforeDigit) && (a & kBreakDigit)) return false;
    if ((b & kBreakPairFirst) && (a & kBreakPairSecond) && DeclaredPair(Table(), before, after)) return false;
  }
  if (options & kBreakClassGroups) {
    const int g = ClassGroup(before, options);
    if (g != 0 && g == ClassGroup(after, options)) return false;
  } else if (IsWordChar(before) && IsWordChar(after)) {
    return false;
  }
  return true;
}

// For "ab  cd" from 0 the answer is 2, or 4 with kBreakSkipAfter. From 2 it is 6, or 4 with
// kBreakStopAfterBlanks.
int32_t NextWordBreak(const char* text, int32_t from, int32_t to, int32_t options) {
  if (!text || from >= to) return to;
  if (from < 0) from = 0;
  int32_t p = from;
  while (p < to && IsBreakBlank(TextCharAt(text, p, to))) p += TextCharBytes(text, p, to);
  if ((options & kBreakStopAfterBlanks) && p > from) return p;
  if (p < to) {
    uint16_t previous = TextCharAt(text, p, to);
    p += TextCharBytes(text, p, to);
    while (p < to) {
      const uint16_t ch = TextCharAt(text, p, to);
      if (IsBreakBlank(ch)) break;
      if (DoubleByteFlag && CanBreakBetween(previous, ch, options)) break;
      previous = ch;
      p += TextCharBytes(text, p, to);
    }
  }
  if (options & kBreakSkipAfter)
    while (p < to && IsBreakBlank(TextCharAt(text, p, to))) p += TextCharBytes(text, p, to);
  return p < to ? p : to;
}

// For "ab  cd", 6 gives 4, and 4 gives 0 because both blanks are passed. With kBreakStepOneBlank,
// 4 gives 3: one blank is passed and the next one stops the search.
int32_t PrevWordBreak(const char* text, int32_t from, int32_t length, int32_t lower, int32_t options) {
  if (lower < 0) lower = 0;
  if (from > length) from = length;
  if (!text || from <= lower) return from < lower ? from : lower;
  // Character boundaries are known only from the text's start: in double-byte text they are found once.
  std::vector<int32_t> starts;
  if (DoubleByteFlag)
    for (int32_t q = 0; q < from; q += TextCharBytes(text, q, length)) starts.push_back(q);
  // Gives the start of the character before a position, or -1 when there is none.
  auto before = [&](int32_t at) -> int32_t {
    if (!DoubleByteFlag) return at - 1;
    auto it = std::lower_bound(starts.begin(), starts.end(), at);
    return it == starts.begin() ? -1 : *(it - 1);
  };
  int32_t p = from;
  if (options & kBreakStepOneBlank) {
    const int32_t b = before(p);
    if (b >= lower && IsBreakBlank(TextCharAt(text, b, length))) p = b;
  } else {
    while (p > lower) {
      const int32_t b = before(p);
      if (b < lower || !IsBreakBlank(TextCharAt(text, b, length))) break;
      p = b;
    }
  }
  if (p <= lower) return lower;
  int32_t start = before(p);
  if (start < lower) return lower;
  uint16_t after = TextCharAt(text, start, length);
  if (IsBreakBlank(after)) return p;
  while (start > lower) {
    const int32_t b = before(start);
    if (b < lower) break;
    const uint16_t ch = TextCharAt(text, b, length);
    if (IsBreakBlank(ch)) break;
    if (DoubleByteFlag && CanBreakBetween(ch, after, options)) break;
    after = ch;
    start = b;
  }
  return start;
}

// The next BreakClassOf call builds the table anew.
void ResetBreakClassTable() { Table() = BreakTable{}; }
