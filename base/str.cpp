/*
 * Handles NUL-terminated text whose characters take one or two bytes, with special rules for
 * Shift-JIS in Japanese mode. Most functions step through the text by CharByteLength, so that a
 * trail byte is not mistaken for an ASCII character. Characters are compared as values with the
 * lead byte in the low half and the trail byte in the high half. Functions that fill a sized
 * buffer stop at a whole character and keep room for the NUL. Behaviour depends on shared state:
 * the double-byte flag, the Japanese mode, the locale character lists and the position remembered
 * by the tokenizer.
 */
#include "base/str.h"

#include <cstring>

// In these three lists NormalizeNumberText goes by the place of a character, counted in characters
// and not bytes, so they may hold double-byte characters.
char LocaleDecimalChars[43] = ".";
char LocaleSignChars[43] = "+-";
char LocaleDigitChars[43] = "0123456789";

// ---- characters ---------------------------------------------------------------------------------

int CharByteLength(const char* p) {
  // Length 0 marks the end of the text, and null is treated alike.
  if (!p || !*p) return 0;
  if (!DoubleByteFlag) return 1;
  return static_cast<int>(PlatformNextChar(p) - p);
}

// The bytes 0x82 0x60 give 0x6082; the end of the text gives 0.
CharValue CharValueAt(const char* p) {
  int n = CharByteLength(p);
  if (n == 0) return 0;
  CharValue c = static_cast<unsigned char>(p[0]);
  if (n == 2) c = static_cast<CharValue>(c | static_cast<unsigned char>(p[1]) << 8);
  return c;
}

// Undoes CharValueAt. Writes no NUL, and dst needs room for two bytes.
int PutCharValue(char* dst, CharValue c) {
  dst[0] = static_cast<char>(c & 0xFF);
  if (!IsDoubleByteValue(c)) return 1;
  dst[1] = static_cast<char>(c >> 8);
  return 2;
}

namespace {

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Lead byte 0x81 trail bytes of the full-width symbols, in search order; the double quote has two.
struct SymbolPair {
  char half;
  unsigned char trail;
};
// A half-width quote finds trail 0x67 first, while 0x67 and 0x68 both lead back to it. A
// full-width quote with trail 0x68 that is narrowed and widened again thus returns as 0x67. The
// apostrophe and the backquote have no entry and keep their width.
constexpr SymbolPair kSymbols[32] = {
    {' ', 0x40}, {'!', 0x49}, {'#', 0xF2}, {'$', 0x90}, {'%', 0x93}, {'&', 0x95}, {'(', 0x69}, {')', 0x6A},
    {'*', 0x96}, {'+', 0x7B}, {',', 0x43}, {'-', 0x7C}, {'.', 0x44}, {'/', 0x5E}, {':', 0x46}, {';', 0x47},
    {'<', 0x83}, {'=', 0x81}, {'>', 0x84}, {'?', 0x48}, {'@', 0x97}, {'[', 0x6D}, {'\\', 0x5F}, {']', 0x6E},
    {'^', 0x4F}, {'_', 0x51}, {'{', 0x6F}, {'|', 0x62}, {'}', 0x70}, {'~', 0x60}, {'"', 0x67}, {'"', 0x68},
};

// Trail bytes (lead 0x83) of the full-width katakana for the half-width katakana 0xA6 to 0xDD;
// 0 where there is none (0xB0, the prolonged sound mark, whose full form has lead byte 0x81).
constexpr unsigned char kKatakana[0xDD - 0xA6 + 1] = {
    0x92, 0x40, 0x42, 0x44, 0x46, 0x48, 0x83, 0x85, 0x87, 0x62,  // A6-AF
    0x00, 0x41, 0x43, 0x45, 0x47, 0x49, 0x4A, 0x4C, 0x4E, 0x50,  // B0-B9
    0x52, 0x54, 0x56, 0x58, 0x5A, 0x5C, 0x5E, 0x60, 0x63, 0x65,  // BA-C3
    0x67, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x71, 0x74, 0x77,  // C4-CD
    0x7A, 0x7D, 0x7E, 0x80, 0x81, 0x82, 0x84, 0x86, 0x88, 0x89,  // CE-D7
    0x8A, 0x8B, 0x8C, 0x8D, 0x8F, 0x93,                          // D8-DD
};

// Uses the byte layout of CharValueAt, so the two can be compared directly.
CharValue Wide(unsigned char lead, unsigned char trail) { return static_cast<CharValue>(lead | trail << 8); }

// Walks the characters of text, calling f(position, byte length) until it gives false or the NUL.
template <typename F>
void ForEachChar(const char* text, F f) {
  for (const char* p = text; *p;) {
    int n = CharByteLength(p);
    if (!f(p, n)) return;
    p += n;
  }
}

// Index (in characters) of c within set, -1 when absent.
int CharIndexIn(CharValue c, const char* set) {
  // Counting characters makes the index usable as a digit's value even in a list of double-byte
  // digits. The value 0 is not found, because the loop stops at the NUL.
  int index = 0;
  for (const char* p = set; *p; p += CharByteLength(p), ++index) {
    if (CharValueAt(p) == c) return index;
  }
  return -1;
}

}  // namespace

int CharClassAt(const char* p) {
  if (!p || !*p) return kClassEnd;
  unsigned char c = Byte(p);
  // The mode matters only for double-byte characters and for single bytes from 128 up; ASCII is
  // classed the same either way.
  const bool japanese = InJapaneseMode();
  if (CharByteLength(p) == 2) {
    if (!japanese) return kClassDoubleByte;
    unsigned char t = static_cast<unsigned char>(p[1]);
    switch (c) {
      case 0x81: return t == 0x40 ? kClassWideBlank : kClassWideSymbol;
      case 0x82:
        // Full-width A to Z have trails 0x60 to 0x79 and a to z have 0x81 to 0x9A; the gap between
        // them belongs to neither.
        if ((t >= 0x60 && t <= 0x79) || (t >= 0x81 && t <= 0x9A)) return kClassWideLetter;
        if (t >= 0x4F && t <= 0x58) return kClassWideDigit;
        return kClassWideKana;
      case 0x83: return t < 0x97 ? kClassWideKatakana : kClassWideSymbol;
      case 0x84:
      case 0x87: return kClassWideSymbol;
      case 0x85:
      case 0x86: return kClassDoubleByte;
      default: return c >= 0x88 ? kClassKanji : kClassDoubleByte;
    }
  }
  if (IsAsciiLetter(c)) return kClassLetter;
  if (IsAsciiDigit(c)) return kClassDigit;
  // Control characters count as blanks along with the space.
  if (c < 33) return kClassBlank;
  if (c < 128) return kClassSymbol;
  if (japanese) {
    // 0xDE and 0xDF are the voicing marks, which sit right after the half-width katakana but are
    // not letters themselves.
    if ((c >= 0xA0 && c <= 0xA5) || c == 0xDE || c == 0xDF) return kClassSymbol;
    if (c >= 0xA6 && c <= 0xDD) return kClassHalfKatakana;
  }
  return kClassHighByte;
}

// ---- copying and building -----------------------------------------------------------------------

int32_t StrCopyN(char* dst, const char* src, int32_t size) {
  if (!dst || size < 1) return 0;
  int32_t used = 0;
  if (src) {
    ForEachChar(src, [&](const char* p, int n) {
      // One byte is kept for the NUL, and a character that does not fit ends the copy. With size
      // 4, two double-byte characters give only the first: 2 + 2 is more than 3.
      if (used + n > size - 1) return false;
      std::memcpy(dst + used, p, static_cast<size_t>(n));
      used += n;
      return true;
    });
  }
  dst[used] = '\0';
  return used;
}

// size is that of the whole buffer, not of the room left. If dst already fills it, the text stays
// as it is.
char* StrCatN(char* dst, const char* src, int32_t size) {
  if (!dst) return dst;
  int32_t length = static_cast<int32_t>(std::strlen(dst));
  if (length < size - 1) StrCopyN(dst + length, src, size - length);
  return dst;
}

MemHandle StrNewHandle(const char* text) {
  if (!text) text = "";
  return StrNewHandleN(text, static_cast<int32_t>(std::strlen(text)));
}

// Copies exactly n bytes, including NULs among them, and adds a NUL. A null buffer is accepted
// only with n = 0. The caller receives the handle unlocked and has to free it.
MemHandle StrNewHandleN(const char* buffer, int32_t n) {
  if (n < 0 || (n > 0 && !buffer)) return 0;
  MemHandle h = MemAlloc(n + 1, kMemMovable);
  if (!h) return 0;
  char* p = MemLockAs<char>(h);
  if (n) std::memcpy(p, buffer, static_cast<size_t>(n));
  p[n] = '\0';
  MemUnlock(h);
  return h;
}

void QuoteString(char* text, int32_t size) {
  if (!text) return;
  // The result is built in a local array of 512 bytes, since quoting lengthens the text and would
  // overwrite input not yet read.
  if (size > 512) size = 512;
  // Two quotes and the NUL are the shortest possible result.
  if (size < 3) return;
  char out[512];
  int32_t used = 0;
  out[used++] = '"';
  ForEachChar(text, [&](const char* p, int n) {
    // Only single-byte characters are escaped: in Shift-JIS the backslash code 0x5C also occurs as
    // a trail byte, as in 0x83 0x5C.
    bool escape = n == 1 && (*p == '"' || *p == '\\');
    int need = n + (escape ? 1 : 0);
    if (used + need + 2 > size) return false;  // the closing quote and the NUL must still fit
    if (escape) out[used++] = '\\';
    std::memcpy(out + used, p, static_cast<size_t>(n));
    used += n;
    return true;
  });
  // Added even when the text was cut short, so the result is closed. For example, a"b becomes
  // "a\"b", which takes 7 bytes with its NUL.
  out[used++] = '"';
  out[used] = '\0';
  std::memcpy(text, out, static_cast<size_t>(used) + 1);
}

// Works in two ways: with count it only adds the number of characters to escape to *count, which
// the caller sets beforehand; without it the text is rewritten in place.
void StrEscapeChars(char* text, int32_t size, const char* specials, const char* escapes, int32_t* count) {
  if (!text || !specials) return;
  const size_t escape_count = escapes ? std::strlen(escapes) : 0;
  size_t length = std::strlen(text);
  int32_t at = 0;
  while (text[at] && at < size - 1) {
    int n = CharByteLength(text + at);
    const char* hit = n == 1 ? std::strchr(specials, text[at]) : nullptr;
    if (!hit) {
      at += n;
      continue;
    }
    if (count) {
      ++*count;
      at += n;
      continue;
    }
    // The longer text and its NUL must fit in the buffer.
    if (length + 2 > static_cast<size_t>(size)) return;
    size_t k = static_cast<size_t>(hit - specials);
    // The special at place k takes the letter at place k of escapes. With a newline and a quote as
    // specials and "n" as escapes, the newline becomes \n, and the quote, having no partner, is
    // written after the backslash as itself.
    char letter = k < escape_count ? escapes[k] : *hit;
    // Moves the rest including the NUL up one byte; the backslash and the letter then take the
    // place of the one character.
    std::memmove(text + at + 1, text + at, length - static_cast<size_t>(at) + 1);
    text[at] = '\\';
    text[at + 1] = letter;
    ++length;
    // Steps over both bytes, so that an inserted backslash is not escaped in turn.
    at += 2;
  }
}

// Going byte by byte is enough here, as CR and LF lie below the range of trail bytes.
void CrToCrLf(char* text, int32_t size) {
  if (!text) return;
  size_t length = std::strlen(text);
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] != '\r' || text[i + 1] == '\n') continue;
    // Without room for one more byte and the NUL, the rest of the text keeps its line ends.
    if (length + 2 > static_cast<size_t>(size < 0 ? 0 : size)) return;
    // From i + 1 up to and including the NUL there are length - i bytes.
    std::memmove(text + i + 2, text + i + 1, length - i);
    text[i + 1] = '\n';
    ++length;
    // Steps onto the inserted LF, which the loop then passes.
    ++i;
  }
}

// Turns CR LF into a lone CR; a lone LF becomes CR or stays, depending on lone_lf. The output is
// never longer than the input, so it can be written in place.
void NormalizeLineEnds(char* text, int lone_lf) {
  if (!text) return;
  char* out = text;
  char previous = '\0';  // the input byte before, as out may already have changed it
  for (char* p = text; *p; ++p) {
    char c = *p;
    if (c == '\n') {
      if (previous != '\r') *out++ = lone_lf ? '\r' : '\n';  // after a CR, the CR is already out
    } else {
      *out++ = c;
    }
    previous = c;
  }
  *out = '\0';
}

void StrReplaceChar(char* text, char old_char, char replacement) {
  if (!text) return;
  for (char* p = text; *p;) {
    int n = CharByteLength(p);
    if (n == 1 && *p == old_char) {
      *p = replacement;
      // Replacing by NUL cuts the text at the first match, and nothing after it may be touched.
      if (replacement == 0) return;
    }
    p += n;
  }
}

// Reduces a number written in locale characters to ASCII digits, signs and points; other
// characters are dropped. With the initial lists, "-1,234.5" gives "-1234.5".
void NormalizeNumberText(char* dst, int32_t size, const char* src) {
  if (!dst || size < 1) return;
  int32_t used = 0;
  if (src) {
    ForEachChar(src, [&](const char* p, int) {
      if (used >= size - 1) return false;
      CharValue c = CharValueAt(p);
      int k = CharIndexIn(c, LocaleDigitChars);
      if (k >= 0) {
        // The list may hold several runs of ten digits, so place 13 also gives '3'.
        dst[used++] = static_cast<char>('0' + k % 10);
      } else if ((k = CharIndexIn(c, LocaleSignChars)) >= 0) {
        // The sign list alternates plus and minus, so odd places are minus.
        dst[used++] = k % 2 ? '-' : '+';
      } else if (CharIndexIn(c, LocaleDecimalChars) >= 0) {
        dst[used++] = '.';
      }
      return true;
    });
  }
  dst[used] = '\0';
}

// ---- comparing and searching --------------------------------------------------------------------

int StrCompareBytes(const char* a, const char* b) {
  // Read as unsigned, so bytes from 128 up come after ASCII.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return *x - *y;
}

namespace {
unsigned char FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

int ComparePrefix(const char* a, const char* b, bool fold, int (*rest)(const char*, const char*)) {
  for (size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // The ASCII part is settled here, and from the first higher byte in either text the platform
    // compares both remainders. What precedes is equal ASCII, so the remainders start at whole
    // characters.
    if (x >= 128 || y >= 128) return rest(a + i, b + i);
    if (fold) x = FoldAscii(x), y = FoldAscii(y);
    // ASCII is ordered by code, after folding when asked: "a" against "B" without case gives 65 -
    // 66 = -1.
    if (x != y) return x - y;
    if (!x) return 0;
  }
}
}  // namespace

int StrCompare(const char* a, const char* b) { return ComparePrefix(a, b, false, PlatformCompare); }
int StrCompareNoCase(const char* a, const char* b) { return ComparePrefix(a, b, true, PlatformCompareNoCase); }

// Bytes outside a to z are compared unchanged, with no call to the platform.
int StrCompareNoCaseAscii(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && FoldAscii(*x) == FoldAscii(*y)) ++x, ++y;
  return FoldAscii(*x) - FoldAscii(*y);
}

int StrCompareN(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Signed bytes put values from 128 up before ASCII, the reverse of StrCompareBytes.
    signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
    if (x != y) return x - y;
    if (!x) return 0;
  }
  return 0;
}

int CharsEqual(const char* a, const char* b) {
  // Two empty texts do not count as equal, since neither has a character.
  if (!a || !b || !*a || !*b) return 0;
  int n = CharByteLength(a);
  return n == CharByteLength(b) && std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

int StrContainsChar(CharValue c, const char* set) {
  if (!set || c == 0) return 0;
  return CharIndexIn(c, set) >= 0 ? 1 : 0;
}

char* StrFindChar(const char* text, CharValue c) {
  if (!text) return nullptr;
  const char* found = nullptr;
  ForEachChar(text, [&](const char* p, int) {
    if (CharValueAt(p) != c) return true;
    found = p;
    return false;
  });
  // Looking for 0 gives the address of the NUL, which the walk itself does not visit.
  if (!found && c == 0) found = text + std::strlen(text);
  return const_cast<char*>(found);
}

char* StrFindLastChar(const char* text, CharValue c) {
  if (!text) return nullptr;
  if (c == 0) return const_cast<char*>(text + std::strlen(text));
  const char* found = nullptr;
  // Walks forward through the whole text and keeps the latest match, because character boundaries
  // are only certain when counted from the start.
  ForEachChar(text, [&](const char* p, int) {
    if (CharValueAt(p) == c) found = p;
    return true;
  });
  return const_cast<char*>(found);
}

char* StrFindAnyChar(const char* text, const char* set) {
  if (!text || !set) return nullptr;
  const char* found = nullptr;
  ForEachChar(text, [&](const char* p, int) {
    if (!StrContainsChar(CharValueAt(p), set)) return true;
    found = p;
    return false;
  });
  return const_cast<char*>(found);
}

// Tries a match only where a character begins, so a part cannot be found starting at a trail byte.
// An empty part matches at the start.
char* StrFindString(const char* text, const char* part) {
  if (!text || !part) return nullptr;
  if (!*part) return const_cast<char*>(text);
  const size_t n = std::strlen(part);
  const char* found = nullptr;
  ForEachChar(text, [&](const char* p, int) {
    if (std::strncmp(p, part, n) != 0) return true;
    found = p;
    return false;
  });
  return const_cast<char*>(found);
}

char* StrTokenize(char* text, const char* delimiters) {
  // Holds the place for the next call, which passes a null text. There is one such place for all
  // callers, so two texts cannot be split by turns.
  static char* next = nullptr;
  char* p = text ? text : next;
  if (!p || !delimiters) return nullptr;
  while (*p && StrContainsChar(CharValueAt(p), delimiters)) p += CharByteLength(p);
  // Runs of delimiters are skipped first, so "a,,b" gives "a" and "b" with no empty token between.
  if (!*p) {
    next = nullptr;
    return nullptr;
  }
  char* token = p;
  while (*p && !StrContainsChar(CharValueAt(p), delimiters)) p += CharByteLength(p);
  if (*p) {
    // Measured before the NUL overwrites the first byte; a double-byte delimiter must be passed
    // whole.
    int n = CharByteLength(p);
    *p = '\0';
    next = p + n;
  } else {
    // The next call starts at the NUL, finds no token and gives null.
    next = p;
  }
  return token;
}

// Skips blanks, takes one optional sign and reads digits up to the first other character, so
// "12ab" gives 12 and text without digits gives 0.
int32_t ParseInteger(const char* text) {
  if (!text) return 0;
  const char* p = text;
  for (;;) {
    CharValue c = CharValueAt(p);
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == Wide(0x81, 0x40)) {
      p += CharByteLength(p);
      continue;
    }
    break;
  }
  bool negative = false;
  CharValue sign = CharValueAt(p);
  // Besides the ASCII and full-width minus, the prolonged sound mark 0x81 0x5B is taken as a
  // minus.
  if (sign == '-' || sign == Wide(0x81, 0x7C) || sign == Wide(0x81, 0x5B)) {
    negative = true;
    p += CharByteLength(p);
  } else if (sign == '+' || sign == Wide(0x81, 0x7B)) {
    p += CharByteLength(p);
  }
  uint32_t value = 0;
  for (;;) {
    CharValue c = CharValueAt(p);
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if ((c & 0xFF) == 0x82 && (c >> 8) >= 0x4F && (c >> 8) <= 0x58) digit = (c >> 8) - 0x4F;
    else break;
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1.
    value = value * 10 + static_cast<uint32_t>(digit);
    p += CharByteLength(p);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// ---- counting -------------------------------------------------------------------------------------

int32_t StrCharCount(const char* text) {
  if (!text) return 0;
  int32_t count = 0;
  ForEachChar(text, [&](const char*, int) {
    ++count;
    return true;
  });
  return count;
}

// Counts the CRs, so a last line without one is not included and a lone LF does not count.
int32_t CountLines(const char* text) {
  if (!text) return 0;
  int32_t count = 0;
  for (const char* p = text; *p; ++p) count += *p == '\r';
  return count;
}

namespace {
// Walks at most length bytes: the characters and bytes of the longest run that either limit allows.
struct Walk {
  // chars is the sum of single and dbl, and bytes is single + 2 * dbl.
  int32_t chars = 0;
  int32_t bytes = 0;
  int32_t single = 0;
  int32_t dbl = 0;
};

Walk WalkWithin(const char* text, int32_t byte_limit, int32_t char_limit) {
  Walk w;
  for (const char* p = text; *p && w.chars < char_limit;) {
    int n = CharByteLength(p);
    // A character lying across the byte limit is left out whole: a limit of 3 over two double-byte
    // characters gives 2 bytes and 1 character.
    if (w.bytes + n > byte_limit) break;
    w.bytes += n;
    ++w.chars;
    (n == 2 ? w.dbl : w.single)++;
    p += n;
  }
  return w;
}

// The shared rules of the two count conversions: n below 0 or above the length comes back as it is.
int32_t ConvertCount(const char* text, int32_t length, int32_t n, bool chars_to_bytes) {
  if (n < 0) return n;
  if (n == 0 || !text) return 0;
  // A length of 0 asks for the text to be measured.
  int32_t len = length ? length : static_cast<int32_t>(std::strlen(text));
  if (n > len) return n;
  // With one double-byte character followed by two single ones, 3 characters give 4 bytes, and 3
  // bytes give 2 characters.
  return chars_to_bytes ? WalkWithin(text, len, n).bytes : WalkWithin(text, n, INT32_MAX).chars;
}
}  // namespace

int32_t CharCountToByteCount(const char* text, int32_t length, int32_t n) {
  return ConvertCount(text, length, n, true);
}

int32_t ByteCountToCharCount(const char* text, int32_t length, int32_t n) {
  return ConvertCount(text, length, n, false);
}

int32_t StrCountCharKinds(const char* text, int32_t n, int selector) {
  if (!text) return 0;
  // Without double-byte characters the whole text counts as single and n plays no part.
  if (!DoubleByteFlag) return selector ? static_cast<int32_t>(std::strlen(text)) : 0;
  Walk w = WalkWithin(text, n, INT32_MAX);
  return selector ? w.single : w.dbl;
}

// Gives the longest length within max that splits no character: three double-byte characters with
// max 5 give 4.
int32_t StrClipLength(const char* text, int32_t max) {
  if (!text) return 0;
  int32_t len = static_cast<int32_t>(std::strlen(text));
  if (len <= max) return len;
  return WalkWithin(text, max < 0 ? 0 : max, INT32_MAX).bytes;
}

// The end of the text and a null pointer also give 1, as their length is 0.
int IsSingleByteCharAt(const char* p) { return CharByteLength(p) != 2 ? 1 : 0; }

const char* StrPrevChar(const char* start, const char* position, int32_t) {
  if (!start || !position || position <= start) return start;
  if (!DoubleByteFlag) return position - 1;
  // The platform needs the start of the text, because a byte seen from behind may be a trail byte
  // or a character of its own.
  return PlatformPrevChar(start, position);
}

// ---- width folding --------------------------------------------------------------------------------

CharValue CharToFullWidth(const char* p, uint8_t flags) {
  CharValue c = CharValueAt(p);
  if (!InJapaneseMode() || IsDoubleByteValue(c) || c == 0) return c;
  // The codes differ by a fixed step: 'A' is 65, and 65 + 31 = 0x60; 'a' is 97, and 97 + 32 =
  // 0x81; '0' is 48, and 48 + 31 = 0x4F.
  if (c >= 'A' && c <= 'Z') return flags & kFoldLetters ? Wide(0x82, static_cast<unsigned char>(c + 31)) : c;
  if (c >= 'a' && c <= 'z') return flags & kFoldLetters ? Wide(0x82, static_cast<unsigned char>(c + 32)) : c;
  if (c >= '0' && c <= '9') return flags & kFoldDigits ? Wide(0x82, static_cast<unsigned char>(c + 31)) : c;
  if (c >= 0xA6 && c <= 0xDD) {
    unsigned char trail = kKatakana[c - 0xA6];
    // The test for 0x40 rejects the table's empty entry, so 0xB0 comes back unchanged.
    return (flags & kFoldKatakana) && trail >= 0x40 ? Wide(0x83, trail) : c;
  }
  if (flags & kFoldSymbols) {
    for (const SymbolPair& s : kSymbols) {
      if (static_cast<unsigned char>(s.half) == c) return Wide(0x81, s.trail);
    }
  }
  return c;
}

CharValue CharToHalfWidth(const char* p, uint8_t flags) {
  if (!p || !*p) return 0;
  unsigned char c = Byte(p);
  if (!InJapaneseMode()) return CharValueAt(p);
  // ASCII and the half-width katakana range are single bytes already and need no folding.
  if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) return c;
  int n = CharByteLength(p);
  if (n != 2) return c;
  unsigned char t = static_cast<unsigned char>(p[1]);
  if (t < 0x40) return c;
  if (c == 0x82) {
    if (t >= 0x60 && t <= 0x79 && (flags & kFoldLetters)) return static_cast<CharValue>(t - 31);
    if (t >= 0x81 && t <= 0x9A && (flags & kFoldLetters)) return static_cast<CharValue>(t - 32);
    if (t >= 0x4F && t <= 0x58 && (flags & kFoldDigits)) return static_cast<CharValue>(t - 31);
  } else if (c == 0x81 && (flags & kFoldSymbols)) {
    for (const SymbolPair& s : kSymbols) {
      if (s.trail == t) return static_cast<unsigned char>(s.half);
    }
  } else if (c == 0x83 && (flags & kFoldKatakana)) {
    // The place in the table gives the code: trail 0x41 is at place 11, so the result is 0xA6 + 11
    // = 0xB1. Voiced katakana such as trail 0x4B are not in the table and stay full-width.
    for (unsigned i = 0; i < sizeof kKatakana; ++i) {
      if (kKatakana[i] == t) return static_cast<CharValue>(0xA6 + i);
    }
  }
  return Wide(c, t);
}

namespace {
int32_t FoldCopy(const char* src, char* dst, int32_t size, uint8_t flags, CharValue (*fold)(const char*, uint8_t)) {
  if (!dst || size < 1) return 0;
  // Outside Japanese double-byte text there is nothing to fold, so this is a plain bounded copy.
  if (!InJapaneseMode() || !DoubleByteFlag) return StrCopyN(dst, src, size);
  int32_t used = 0;
  if (src) {
    ForEachChar(src, [&](const char* p, int n) {
      CharValue c = fold(p, flags);
      char bytes[2];
      int out = PutCharValue(bytes, c);
      // A character that stays double-byte keeps its own two bytes.
      if (out == 2 && n == 2 && c == CharValueAt(p)) std::memcpy(bytes, p, 2);
      // Tests the length after folding, which may differ from n in either direction.
      if (used + out > size - 1) return false;
      std::memcpy(dst + used, bytes, static_cast<size_t>(out));
      used += out;
      return true;
    });
  }
  dst[used] = '\0';
  return used;
}
}  // namespace

// The result can take twice the bytes of src plus the NUL. src and dst must be separate buffers,
// as the output can overtake the input.
int32_t StrToFullWidth(const char* src, char* dst, int32_t size, uint8_t flags) {
  return FoldCopy(src, dst, size, flags, CharToFullWidth);
}

// Folding to half width never lengthens the text, so a buffer of the source's length plus one
// holds the whole result.
int32_t StrToHalfWidth(const char* src, char* dst, int32_t size, uint8_t flags) {
  return FoldCopy(src, dst, size, flags, CharToHalfWidth);
}
