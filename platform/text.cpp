/*
 * Implements the Windows ANSI text calls for code pages 1252 and 932, with UTF-8 in the
 * conversions. The active page, g_acp, steers case mapping, character stepping, comparison and the
 * pseudo code pages such as CP_ACP. Conversions go through a CodePage table built from iconv at
 * first use, or through the UTF-8 routines, into a temporary vector that is then measured against
 * the caller's buffer. Comparison turns each string into a SortKey from one weight table and
 * compares the keys level by level. Tables are kept once built, so changing the active page only
 * changes which one is used.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cstring>
#include <memory>
#include <vector>

namespace plat {

namespace {

// Holds 1252 or 932 and nothing else; code below relies on this by treating any value other than
// 932 as 1252.
UINT g_acp = 1252;

constexpr char16_t kUnmapped = 0xFFFF;  // never a character of either code page
// Cannot clash with a real code, because cp932 lead bytes end at 0xFC.
constexpr uint16_t kNoByteForm = 0xFFFF;

// One code page as conversion tables, built once through iconv. Double-byte codes are kept as
// lead << 8 | trail.
struct CodePage {
  // The table dbl stays empty for 1252, so it may be indexed only after lead[] says true. The
  // table bytes has an entry for every 16-bit unit and needs no range check.
  UINT number = 0;
  bool lead[256] = {};
  char16_t single[256] = {};
  std::vector<char16_t> dbl;    // 65536 entries, kUnmapped where no character
  std::vector<uint16_t> bytes;  // UTF-16 unit -> code, kNoByteForm where none
  char16_t unicode_default = u'?';
};

// Converts one code-page sequence to one UTF-16 unit; kUnmapped when iconv refuses it.
char16_t ProbeOne(iconv_t cd, const unsigned char* in, size_t n) {
  // The call with null buffers resets the converter, so a refused earlier probe cannot affect this
  // one. The descriptor must be valid; BuildCodePage checks that before each call.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char inbuf[2] = {static_cast<char>(in[0]), n > 1 ? static_cast<char>(in[1]) : '\0'};
  char* ip = inbuf;
  size_t il = n;
  unsigned char out[8];
  char* op = reinterpret_cast<char*>(out);
  size_t ol = sizeof out;
  // A lead byte probed alone is incomplete input, which iconv reports as an error, so it comes
  // back as kUnmapped.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return kUnmapped;
  if (sizeof out - ol != 2) return kUnmapped;  // nothing outside the BMP lives in these code pages
  // UTF-16LE puts the low byte first: 0x42 0x30 gives 0x3042.
  return static_cast<char16_t>(out[0] | out[1] << 8);
}

// The order of calls matters, because "first" means first added. BuildCodePage adds single bytes
// and then pairs, both in rising order, so the lowest code wins apart from the exception below.
void AddReverse(CodePage& cp, char16_t u, uint16_t code) {
  if (u == kUnmapped) return;
  uint16_t& slot = cp.bytes[u];
  // The first code of a character wins, except that the NEC-selected rows (0xED, 0xEE) of cp932
  // give way to the IBM rows (0xFA-0xFC) holding the same characters.
  if (slot == kNoByteForm || ((slot >> 8) == 0xED || (slot >> 8) == 0xEE)) slot = code;
}

// Expects 932 or 1252. When iconv cannot open the page, single bytes fall back to the values set
// below and each double-byte entry stays kUnmapped, so the result is still a usable table.
std::unique_ptr<CodePage> BuildCodePage(UINT number) {
  auto cp = std::make_unique<CodePage>();
  cp->number = number;
  cp->bytes.assign(65536, kNoByteForm);
  const char* name = number == 932 ? "CP932" : "CP1252";
  iconv_t cd = iconv_open("UTF-16LE", name);
  for (int b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    char16_t u = kUnmapped;
    if (cd != reinterpret_cast<iconv_t>(-1)) u = ProbeOne(cd, &c, 1);
    if (u == kUnmapped) {
      // Bytes without a character map as the system maps them: to the C1 controls in cp1252, to
      // the private-use forms in cp932.
      if (number == 932 && b == 0xA0) u = 0xF8F0;
      else if (number == 932 && b >= 0xFD) u = static_cast<char16_t>(0xF8F1 + (b - 0xFD));
      else u = static_cast<char16_t>(b);
    }
    cp->single[b] = u;
  }
  if (number == 932) {
    // Stands in for a lead byte that forms no mapped character when MultiByteToWideChar is not
    // strict.
    cp->unicode_default = 0x30FB;
    // These ranges must agree with LeadByteIn and with those GetCPInfo reports, or stepping and
    // conversion would divide the same text differently.
    for (int b = 0x81; b <= 0x9F; ++b) cp->lead[b] = true;
    for (int b = 0xE0; b <= 0xFC; ++b) cp->lead[b] = true;
    cp->dbl.assign(65536, kUnmapped);
    for (int lead = 0; lead < 256; ++lead) {
      if (!cp->lead[lead]) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        // The trail range, 0x40 to 0xFC without 0x7F, is the same one MultiByteToWideChar tests
        // before it reads dbl.
        if (trail == 0x7F) continue;
        unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
        if (cd != reinterpret_cast<iconv_t>(-1)) cp->dbl[lead << 8 | trail] = ProbeOne(cd, pair, 2);
      }
    }
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  // Lead bytes got a placeholder in single[], but alone they are no character, so they must not
  // become the byte form of one.
  for (int b = 0; b < 256; ++b) {
    if (!cp->lead[b]) AddReverse(*cp, cp->single[b], static_cast<uint16_t>(b));
  }
  if (number == 932) {
    for (int code = 0x8100; code < 0x10000; ++code) AddReverse(*cp, cp->dbl[code], static_cast<uint16_t>(code));
  }
  return cp;
}

// Builds a page on first request and keeps it, so the pointer stays valid while the program runs.
// UTF-8 has no table and gives nullptr like any unknown number; the converters handle it before
// they call here.
const CodePage* GetCodePage(UINT number) {
  static std::unique_ptr<CodePage> cp1252, cp932;
  if (number == CP_ACP || number == CP_OEMCP || number == CP_THREAD_ACP) number = g_acp;
  if (number == 1252) {
    if (!cp1252) cp1252 = BuildCodePage(1252);
    return cp1252.get();
  }
  if (number == 932) {
    if (!cp932) cp932 = BuildCodePage(932);
    return cp932.get();
  }
  return nullptr;
}

UINT ResolveCodePage(UINT code_page) {
  if (code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP) return g_acp;
  return code_page;
}

// Tests the ranges directly, so stepping through text never has to build the conversion tables.
// For every page but 932 the answer is false.
bool LeadByteIn(UINT code_page, BYTE b) {
  return ResolveCodePage(code_page) == 932 && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

// ---- case ---------------------------------------------------------------------------------------

struct CaseTables {
  BYTE upper[256];
  BYTE lower[256];
};

// Starts with every byte mapping to itself, then links the pairs in both directions. Bytes without
// a partner, such as 0xDF and 0xB5, therefore come back unchanged.
const CaseTables& Cases1252() {
  static const CaseTables t = [] {
    CaseTables c;
    for (int i = 0; i < 256; ++i) c.upper[i] = c.lower[i] = static_cast<BYTE>(i);
    auto pair = [&c](int up, int low) {
      c.upper[low] = static_cast<BYTE>(up);
      c.lower[up] = static_cast<BYTE>(low);
    };
    for (int i = 'A'; i <= 'Z'; ++i) pair(i, i + 32);
    for (int i = 0xC0; i <= 0xDE; ++i) {
      // 0xD7 and 0xF7 are the multiplication and division signs, which lie 32 apart like letters
      // but are not a case pair.
      if (i != 0xD7) pair(i, i + 32);
    }
    pair(0x8A, 0x9A);  // S caron
    pair(0x8C, 0x9C);  // OE
    pair(0x8E, 0x9E);  // Z caron
    pair(0x9F, 0xFF);  // Y diaeresis
    return c;
  }();
  return t;
}

// Under 932 only ASCII letters change, because bytes from 0x80 up are kana or parts of pairs.
// Callers skip whole pairs first, so the full-width letters keep their case.
BYTE MapCase(BYTE c, bool upper) {
  if (g_acp == 932) {
    if (upper && c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') return static_cast<BYTE>(c + 32);
    return c;
  }
  return upper ? Cases1252().upper[c] : Cases1252().lower[c];
}

// Works on exactly length bytes and does not stop at a zero byte. The result is the length given,
// or 0 for a null buffer.
DWORD MapBuffer(LPSTR text, DWORD length, bool upper) {
  if (!text) return 0;
  DWORD i = 0;
  while (i < length) {
    BYTE c = static_cast<BYTE>(text[i]);
    // With 0x83 0x61 both bytes are passed over; otherwise 0x61 would be raised to 0x41 and give
    // another character. A lead byte at the very end has no partner and goes through MapCase,
    // which leaves it alone.
    if (IsDBCSLeadByte(c) && i + 1 < length) {
      i += 2;  // a trail byte may look like a letter and must stay as it is
      continue;
    }
    text[i] = static_cast<char>(MapCase(c, upper));
    ++i;
  }
  return length;
}

LPSTR MapString(LPSTR text, bool upper) {
  uintptr_t v = reinterpret_cast<uintptr_t>(text);
  // Values below 0x10000 are no pointers: the low byte is the character, and the result comes back
  // in the same form. A null pointer falls in here too and gives null.
  if (v < 0x10000) {
    // The documented single-character form.
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(MapCase(static_cast<BYTE>(v & 0xFF), upper)));
  }
  for (char* p = text; *p;) {
    BYTE c = static_cast<BYTE>(*p);
    // Requires a following byte, since stepping two from a lead byte before the terminator would
    // run past the end.
    if (IsDBCSLeadByte(c) && p[1]) {
      p += 2;
      continue;
    }
    *p = static_cast<char>(MapCase(c, upper));
    ++p;
  }
  return text;
}

// ---- collation ----------------------------------------------------------------------------------

enum Accent : uint8_t {
  // The numeric order is the sort order among characters with equal primaries: plain, then acute,
  // then grave. Plain must stay 0, the value that unaccented and later elements get.
  kNoAccent = 0,
  kAcute,
  kGrave,
  kCircumflex,
  kTilde,
  kDiaeresis,
  kRing,
  kCedilla,
  kStroke,
  kCaron,
  kHook,
  kOrdinal,
  kSuperscript,
  kLigature,
};

// Primary weight bands: blanks and punctuation, then digits, then letters, then the rest of cp932.
constexpr uint16_t kDigitBase = 0x100;
// The bands must not overlap. Letters run from 0x200 for a to 0x232 for z, with thorn and micro
// after them; half-width kana start at 0x8A1.
constexpr uint16_t kLetterBase = 0x200;
constexpr uint16_t kKanaBase = 0x800;
// The highest pair, 0xFCFC, reaches 0x8BFC, which still fits in 16 bits.
constexpr uint16_t kDoubleByteBase = 0x1000;

// One byte may stand for up to three elements, so that a ligature or a fraction sorts like the
// characters it spells out.
struct Weight {
  uint16_t primary[3];
  uint8_t count;    // elements; 0: ignored unless all else is equal
  uint8_t accent;   // on the first element
  uint8_t upper;    // case, on every element
};

// In w the hyphen and the apostrophe have count 0 and are skipped; the two separate primaries
// replace that only for string sort.
struct SortTable {
  Weight w[256];
  uint16_t hyphen_primary;  // hyphen and apostrophe under SORT_STRINGSORT
  uint16_t apostrophe_primary;
};

// Takes a lower-case letter. The step of two gives 0x200 for a and 0x202 for b.
uint16_t LetterWeight(char letter) { return static_cast<uint16_t>(kLetterBase + (letter - 'a') * 2); }

const SortTable& Sort1252() {
  // The table starts zeroed, so a byte only marked as assigned keeps count 0, which is what makes
  // it ignored. Filling order matters: later set1 calls override earlier marks.
  static const SortTable table = [] {
    SortTable t{};
    bool assigned[256] = {};
    auto set1 = [&](int b, uint16_t p, uint8_t accent = 0, uint8_t upper = 0) {
      t.w[b] = Weight{{p, 0, 0}, 1, accent, upper};
      assigned[b] = true;
    };
    // A zero p2 means two elements, so zero cannot serve as a real third weight.
    auto set2 = [&](int b, uint16_t p0, uint16_t p1, uint8_t accent, uint8_t upper, uint16_t p2 = 0) {
      t.w[b] = Weight{{p0, p1, p2}, static_cast<uint8_t>(p2 ? 3 : 2), accent, upper};
      assigned[b] = true;
    };
    // Ignored for word sort: controls, the code points without a character, hyphens, apostrophe.
    for (int b : {0x27, 0x2D, 0x96, 0x97, 0xAD, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) assigned[b] = true;
    for (int b = 1; b < 0x20; ++b) assigned[b] = true;
    // Numbering starts at 1, giving the apostrophe 1, the hyphen 2 and the tab 3. The order of the
    // list below is thus the sort order, and its 77 entries end at 79, well under the digits.
    uint16_t next = 1;
    t.apostrophe_primary = next++;
    t.hyphen_primary = next++;
    static const unsigned char kPunctuation[] = {
        0x09, 0x0A, 0x0B, 0x0C, 0x0D, ' ',  0xA0, '!',  '"',  '#',  '$',  '%',  '&',  '(',  ')',  '*',
        ',',  '.',  '/',  ':',  ';',  '?',  '@',  '[',  '\\', ']',  '^',  '_',  '`',  '{',  '|',  '}',
        '~',  0xA1, 0xA6, 0xA8, 0xAF, 0xB4, 0xB8, 0xBF, 0x88, 0x98, 0x91, 0x92, 0x82, 0x93, 0x94, 0x84,
        0x8B, 0x9B, 0x95, 0x85, 0x89, 0x86, 0x87, '+',  0xB1, 0xAB, 0xBB, '<',  '=',  '>',  0xD7, 0xF7,
        0xAC, 0xA2, 0xA3, 0xA4, 0xA5, 0x80, 0xA7, 0xA9, 0xAE, 0xB0, 0xB6, 0xB7, 0x99};
    for (unsigned char b : kPunctuation) set1(b, next++);  // the blanks among the controls do count
    for (int d = 0; d <= 9; ++d) set1('0' + d, static_cast<uint16_t>(kDigitBase + d));
    // Superscripts share the digit's primary and differ only in accent, so they follow the plain
    // digit when all primaries match.
    set1(0xB9, kDigitBase + 1, kSuperscript);
    set1(0xB2, kDigitBase + 2, kSuperscript);
    set1(0xB3, kDigitBase + 3, kSuperscript);
    // Read after the punctuation loop, which assigns it (21). The quarter sign becomes 0x101, 21,
    // 0x104, the primaries of "1/4", and the accent then puts it after the spelled-out form.
    const uint16_t slash = t.w[static_cast<unsigned char>('/')].primary[0];
    set2(0xBC, kDigitBase + 1, slash, kSuperscript, 0, kDigitBase + 4);
    set2(0xBD, kDigitBase + 1, slash, kSuperscript, 0, kDigitBase + 2);
    set2(0xBE, kDigitBase + 3, slash, kSuperscript, 0, kDigitBase + 4);
    for (int c = 'a'; c <= 'z'; ++c) {
      // Lower case carries 0 and upper case 1, so "a" comes before "A" when nothing else differs.
      set1(c, LetterWeight(static_cast<char>(c)));
      set1(c - 32, LetterWeight(static_cast<char>(c)), kNoAccent, 1);
    }
    const uint16_t thorn = LetterWeight('z') + 2;
    const uint16_t micro = thorn + 2;
    struct Letter {
      int byte;
      char base;
      uint8_t accent;
    };
    // Upper-case forms; the lower-case ones sit 0x20 above (except where listed separately).
    static const Letter kLatin[] = {
        {0xC0, 'a', kGrave},  {0xC1, 'a', kAcute},     {0xC2, 'a', kCircumflex}, {0xC3, 'a', kTilde},
        {0xC4, 'a', kDiaeresis}, {0xC5, 'a', kRing},   {0xC7, 'c', kCedilla},    {0xC8, 'e', kGrave},
        {0xC9, 'e', kAcute},  {0xCA, 'e', kCircumflex}, {0xCB, 'e', kDiaeresis}, {0xCC, 'i', kGrave},
        {0xCD, 'i', kAcute},  {0xCE, 'i', kCircumflex}, {0xCF, 'i', kDiaeresis}, {0xD0, 'd', kStroke},
        {0xD1, 'n', kTilde},  {0xD2, 'o', kGrave},     {0xD3, 'o', kAcute},      {0xD4, 'o', kCircumflex},
        {0xD5, 'o', kTilde},  {0xD6, 'o', kDiaeresis}, {0xD8, 'o', kStroke},     {0xD9, 'u', kGrave},
        {0xDA, 'u', kAcute},  {0xDB, 'u', kCircumflex}, {0xDC, 'u', kDiaeresis}, {0xDD, 'y', kAcute},
    };
    for (const Letter& l : kLatin) {
      set1(l.byte, LetterWeight(l.base), l.accent, 1);
      set1(l.byte + 0x20, LetterWeight(l.base), l.accent, 0);
    }
    set1(0x8A, LetterWeight('s'), kCaron, 1);
    set1(0x9A, LetterWeight('s'), kCaron, 0);
    set1(0x8E, LetterWeight('z'), kCaron, 1);
    set1(0x9E, LetterWeight('z'), kCaron, 0);
    set1(0x9F, LetterWeight('y'), kDiaeresis, 1);
    set1(0xFF, LetterWeight('y'), kDiaeresis, 0);
    set1(0x83, LetterWeight('f'), kHook, 0);
    set1(0xAA, LetterWeight('a'), kOrdinal, 0);
    set1(0xBA, LetterWeight('o'), kOrdinal, 0);
    // Sorts as the two letters a and e; the ligature mark on the first element puts it after the
    // plain "ae".
    set2(0xC6, LetterWeight('a'), LetterWeight('e'), kLigature, 1);
    set2(0xE6, LetterWeight('a'), LetterWeight('e'), kLigature, 0);
    set2(0x8C, LetterWeight('o'), LetterWeight('e'), kLigature, 1);
    set2(0x9C, LetterWeight('o'), LetterWeight('e'), kLigature, 0);
    set2(0xDF, LetterWeight('s'), LetterWeight('s'), kLigature, 0);
    set1(0xDE, thorn, kNoAccent, 1);
    set1(0xFE, thorn, kNoAccent, 0);
    set1(0xB5, micro);
    // Anything left (nothing, as the tables stand) sorts among the symbols.
    for (int b = 1; b < 256; ++b) {
      if (!assigned[b]) set1(b, next++);
    }
    return t;
  }();
  return table;
}

struct SortElement {
  uint16_t primary;
  uint8_t accent;
  uint8_t upper;
};

// Keeps counted and skipped characters apart, so that skipped ones can decide only between strings
// whose elements are equal.
struct SortKey {
  std::vector<SortElement> elements;
  std::vector<uint32_t> ignored;  // (element position << 8 | byte) of what word sort skipped
};

void AddWeight(SortKey& key, const Weight& w, BYTE byte) {
  if (w.count == 0) {
    // In "co-op" the hyphen follows two elements and is stored as 0x22D. The elements equal those
    // of "coop", whose ignored list is empty, so "coop" sorts first.
    key.ignored.push_back(static_cast<uint32_t>(key.elements.size()) << 8 | byte);
    return;
  }
  for (int i = 0; i < w.count; ++i) {
    key.elements.push_back(SortElement{w.primary[i], static_cast<uint8_t>(i == 0 ? w.accent : 0), w.upper});
  }
}

// A negative length means up to the terminator; a given length is an upper limit, and a zero byte
// before it still ends the string.
SortKey MakeSortKey(const char* s, int length, bool string_sort) {
  SortKey key;
  const SortTable& t = Sort1252();
  const bool dbcs = g_acp == 932;
  size_t n = length < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(length));
  for (size_t i = 0; i < n; ++i) {
    BYTE b = static_cast<BYTE>(s[i]);
    if (string_sort && (b == '-' || b == '\'')) {
      key.elements.push_back(SortElement{b == '-' ? t.hyphen_primary : t.apostrophe_primary, 0, 0});
      continue;
    }
    // The weight table describes cp1252, and under 932 it holds only for bytes below 0x80; higher
    // bytes mean other characters there.
    if (!dbcs || b < 0x80) {
      AddWeight(key, t.w[b], b);
      continue;
    }
    if (LeadByteIn(932, b) && i + 1 < n) {
      uint16_t code = static_cast<uint16_t>(b << 8 | static_cast<BYTE>(s[++i]));
      // Full-width letters, digits and the blank sort with their half-width forms, after them.
      if (code >= 0x8260 && code <= 0x8279) {
        // The case values 2 and 3 continue the 0 and 1 of the half-width letters, so the order is
        // a, A, full-width a, full-width A. With NORM_IGNORECASE that level is skipped and all
        // four are equal.
        key.elements.push_back(SortElement{LetterWeight(static_cast<char>('a' + code - 0x8260)), 0, 3});
      } else if (code >= 0x8281 && code <= 0x829A) {
        key.elements.push_back(SortElement{LetterWeight(static_cast<char>('a' + code - 0x8281)), 0, 2});
      } else if (code >= 0x824F && code <= 0x8258) {
        key.elements.push_back(SortElement{static_cast<uint16_t>(kDigitBase + code - 0x824F), 0, 2});
      } else if (code == 0x8140) {
        key.elements.push_back(SortElement{t.w[static_cast<unsigned char>(' ')].primary[0], 0, 2});
      } else {
        // Other pairs sort by code: 0x889F becomes 0x179F. The lead byte is at least 0x81, so the
        // subtraction cannot go below zero.
        key.elements.push_back(SortElement{static_cast<uint16_t>(kDoubleByteBase + (code - 0x8100)), 0, 0});
      }
    } else if (b >= 0xA1 && b <= 0xDF) {
      key.elements.push_back(SortElement{static_cast<uint16_t>(kKanaBase + b), 0, 0});
    } else {
      // Reached by a lead byte at the end of the text and by bytes that are neither kana nor lead
      // bytes. They still count in the last comparison, so such strings do not become equal to
      // ones without them.
      key.ignored.push_back(static_cast<uint32_t>(key.elements.size()) << 8 | b);
    }
  }
  return key;
}

// Compares one field across two sequences; when one is a prefix of the other, the shorter comes
// first.
template <typename T, typename F>
int CompareSeq(const std::vector<T>& a, const std::vector<T>& b, F field) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = field(a[i]), y = field(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Each level covers the whole string before the next is looked at. "Ab" comes before "ac" because
// b and c differ in primary, whatever the capital says. Skipped characters are compared last, even
// when case is ignored.
int CompareKeys(const SortKey& a, const SortKey& b, bool ignore_case) {
  int r = CompareSeq(a.elements, b.elements, [](const SortElement& e) { return e.primary; });
  if (r == 0) r = CompareSeq(a.elements, b.elements, [](const SortElement& e) { return e.accent; });
  if (r == 0 && !ignore_case) r = CompareSeq(a.elements, b.elements, [](const SortElement& e) { return e.upper; });
  if (r == 0) r = CompareSeq(a.ignored, b.ignored, [](uint32_t v) { return v; });
  return r;
}

// ---- UTF-8 at the boundary ------------------------------------------------------------------------

void AppendUtf8(std::vector<char>& out, uint32_t c) {
  // U+20AC takes the three-byte form 0xE2 0x82 0xAC. Surrogates must be joined or replaced
  // beforehand, since they would be encoded here like any other value.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-8 into UTF-16; false on a malformed sequence when strict (else U+FFFD is put there).
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::vector<char16_t>& out) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    uint32_t cp = 0;
    size_t len = 0;
    uint32_t min = 0;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; min = 0x10000; }
    // A length of 0 marks a byte that cannot start a sequence. The bound is tested before any
    // following byte is read, so a cut-off sequence at the end is malformed, not read past.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // The minimum refuses overlong forms: 0xC0 0x80 decodes to 0, below the 0x80 a two-byte form
    // must reach. Encoded surrogates and values past U+10FFFF are refused as well.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return false;
      out.push_back(0xFFFD);
      // Moves one byte only, so decoding can resume at a good byte right after a bad one. A lone
      // 0xE2 0x82 therefore gives two U+FFFD.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | cp >> 10));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

}  // namespace

// ---- code pages -----------------------------------------------------------------------------------

UINT GetACP() { return g_acp; }

// Knows real numbers only; pseudo pages such as CP_ACP must go through ResolveCodePage first, as
// GetCPInfo does.
BOOL IsValidCodePage(UINT code_page) { return code_page == 1252 || code_page == 932 || code_page == CP_UTF8; }

BOOL GetCPInfo(UINT code_page, CPINFO* info) {
  UINT cp = ResolveCodePage(code_page);
  if (!info || !IsValidCodePage(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::memset(info, 0, sizeof *info);
  info->DefaultChar[0] = '?';
  if (cp == 932) {
    info->MaxCharSize = 2;
    // Pairs of first and last lead byte. The zeros left by the memset above end the list.
    const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
    std::memcpy(info->LeadByte, ranges, sizeof ranges);
  } else {
    info->MaxCharSize = cp == CP_UTF8 ? 4 : 1;
  }
  return TRUE_;
}

BOOL IsDBCSLeadByteEx(UINT code_page, BYTE b) { return LeadByteIn(code_page, b) ? TRUE_ : FALSE_; }
BOOL IsDBCSLeadByte(BYTE b) { return IsDBCSLeadByteEx(CP_ACP, b); }

BOOL TranslateCharsetInfo(DWORD* src, CHARSETINFO* info, DWORD flags) {
  struct Row {
    UINT charset, code_page;
    DWORD csb;
  };
  static const Row kRows[] = {{ANSI_CHARSET, 1252, 0x00000001}, {SHIFTJIS_CHARSET, 932, 0x00020000}};
  if (!info) return FALSE_;
  // The meaning of src depends on flags: for a charset or a code page the pointer itself is the
  // number, and only for a font signature is it read as memory. There src[4] is the first
  // code-page word, after the four Unicode-range words.
  const uintptr_t value = reinterpret_cast<uintptr_t>(src);
  // The first matching row wins, so a signature with both bits set gives the 1252 row.
  for (const Row& r : kRows) {
    bool hit = (flags == TCI_SRCCHARSET && value == r.charset) ||
               (flags == TCI_SRCCODEPAGE && (value & 0xFFFF) == r.code_page) ||
               (flags == TCI_SRCFONTSIG && src && (src[4] & r.csb));
    if (!hit) continue;
    std::memset(info, 0, sizeof *info);
    info->ciCharset = r.charset;
    info->ciACP = r.code_page;
    info->fs.fsCsb[0] = r.csb;
    return TRUE_;
  }
  return FALSE_;
}

LPSTR CharNextExA(UINT code_page, LPCSTR current, DWORD) {
  // At the terminator the pointer stays where it is, so a loop cannot step past the end.
  if (!current || !*current) return const_cast<LPSTR>(current);
  if (LeadByteIn(code_page, static_cast<BYTE>(*current)) && current[1]) return const_cast<LPSTR>(current + 2);
  return const_cast<LPSTR>(current + 1);
}

LPSTR CharNextA(LPCSTR current) { return CharNextExA(CP_ACP, current, 0); }

LPSTR CharPrevExA(UINT code_page, LPCSTR start, LPCSTR current, DWORD) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  if (ResolveCodePage(code_page) != 932) return const_cast<LPSTR>(current - 1);
  // Trail bytes overlap the lead-byte range. A byte outside that range always ends a character, so
  // the run of lead-range bytes before the last byte pairs up from its start: an odd run makes the
  // byte before the last one its lead byte.
  LPCSTR last = current - 1;
  LPCSTR run = last;
  while (run > start && LeadByteIn(code_page, static_cast<BYTE>(run[-1]))) --run;
  // After 0x83 0x41 the run is one byte, so both are stepped over as one character. After 0x83
  // 0x83 0x41 the run is two, a complete pair, and only 0x41 is stepped over.
  return const_cast<LPSTR>((last - run) % 2 ? last - 1 : last);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) { return CharPrevExA(CP_ACP, start, current, 0); }

LPSTR CharUpperA(LPSTR text) { return MapString(text, true); }
LPSTR CharLowerA(LPSTR text) { return MapString(text, false); }
DWORD CharUpperBuffA(LPSTR text, DWORD length) { return MapBuffer(text, length, true); }
DWORD CharLowerBuffA(LPSTR text, DWORD length) { return MapBuffer(text, length, false); }

BOOL IsCharLowerA(CHAR c) {
  BYTE b = static_cast<BYTE>(c);
  // 0xDF and 0xB5 are lower-case letters without an upper form in the case table, so the mapping
  // test alone would miss them.
  return MapCase(b, true) != b || (g_acp != 932 && (b == 0xDF || b == 0xB5)) ? TRUE_ : FALSE_;
}
BOOL IsCharUpperA(CHAR c) {
  BYTE b = static_cast<BYTE>(c);
  return MapCase(b, false) != b ? TRUE_ : FALSE_;
}
BOOL IsCharAlphaA(CHAR c) {
  BYTE b = static_cast<BYTE>(c);
  if (g_acp == 932 && b >= 0x80) return FALSE_;
  const Weight& w = Sort1252().w[b];
  // Uses the letter band of the sort weights, which also takes in ligatures, the ordinal signs and
  // micro, while superscript digits fall in the digit band and are left out.
  return w.count && w.primary[0] >= kLetterBase ? TRUE_ : FALSE_;
}
BOOL IsCharAlphaNumericA(CHAR c) {
  BYTE b = static_cast<BYTE>(c);
  return IsCharAlphaA(c) || (b >= '0' && b <= '9') ? TRUE_ : FALSE_;
}

// Returns 0 only on failure; the three results are the CSTR_ values, which CompareOrNull shifts to
// -1, 0 and 1.
int CompareStringA(LCID, DWORD flags, LPCSTR a, int a_length, LPCSTR b, int b_length) {
  if (!a || !b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool string_sort = (flags & SORT_STRINGSORT) != 0;
  int r = CompareKeys(MakeSortKey(a, a_length, string_sort), MakeSortKey(b, b_length, string_sort),
                      (flags & NORM_IGNORECASE) != 0);
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

namespace {
int CompareOrNull(LPCSTR a, LPCSTR b, DWORD flags) {
  // Two nulls are equal and a null sorts before any string, so CompareStringA never sees a null
  // from here.
  if (!a || !b) return !a && !b ? 0 : !a ? -1 : 1;
  return CompareStringA(LOCALE_USER_DEFAULT, flags, a, -1, b, -1) - CSTR_EQUAL;
}
}  // namespace

int lstrcmpA(LPCSTR a, LPCSTR b) { return CompareOrNull(a, b, 0); }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareOrNull(a, b, NORM_IGNORECASE); }
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// ---- conversions ----------------------------------------------------------------------------------

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, WCHAR* out, int out_size) {
  UINT cp_number = ResolveCodePage(code_page);
  if (!text || length == 0 || length < -1 || out_size < 0 || (out_size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too; with a given length, zero bytes are
  // ordinary characters and no terminator is added.
  size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::vector<char16_t> wide;
  wide.reserve(n);
  if (cp_number == CP_UTF8) {
    if (!DecodeUtf8(s, n, strict, wide)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const CodePage* cp = GetCodePage(cp_number);
    if (!cp) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = s[i];
      if (!cp->lead[c]) {
        wide.push_back(cp->single[c]);
        continue;
      }
      char16_t u = kUnmapped;
      // When the next byte is no trail byte, only the lead byte is used up: 0x81 0x20 gives the
      // default character and then a blank.
      if (i + 1 < n) {
        unsigned char t = s[i + 1];
        if (t >= 0x40 && t <= 0xFC && t != 0x7F) {
          u = cp->dbl[c << 8 | t];
          ++i;  // a pair in the trail range is one character, mapped or not
        }
      }
      if (u == kUnmapped) {
        if (strict) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        u = cp->unicode_default;
      }
      wide.push_back(u);
    }
  }
  int count = static_cast<int>(wide.size());
  // A size of 0 only asks for the length needed; out is not touched.
  if (out_size == 0) return count;
  if (count > out_size) {
    // A buffer that is too small still receives as many units as fit, though the call reports
    // failure with 0.
    std::memcpy(out, wide.data(), static_cast<size_t>(out_size) * sizeof(WCHAR));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), static_cast<size_t>(count) * sizeof(WCHAR));
  return count;
}

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* text, int length, LPSTR out, int out_size,
                        LPCSTR default_char, BOOL* used_default) {
  UINT cp_number = ResolveCodePage(code_page);
  if (!text || length == 0 || length < -1 || out_size < 0 || (out_size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (length == -1) {
    while (text[n]) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(length);
  }
  std::vector<char> bytes;
  bytes.reserve(n * 2);
  // Cleared before converting and set on the first substitution. In the UTF-8 branch it stays
  // false, even when a lone surrogate becomes U+FFFD.
  if (used_default) *used_default = FALSE_;
  if (cp_number == CP_UTF8) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The index moves on here
        // so that the second half is not read again.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      AppendUtf8(bytes, c);
    }
  } else {
    const CodePage* cp = GetCodePage(cp_number);
    if (!cp) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const char* fallback = default_char && *default_char ? default_char : "?";
    for (size_t i = 0; i < n; ++i) {
      char16_t c = text[i];
      uint16_t code = cp->bytes[c];
      bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      // Surrogates are never looked up as characters, whatever the table holds for them.
      if (pair || (c >= 0xD800 && c <= 0xDFFF)) code = kNoByteForm;
      if (pair) ++i;  // one character outside the code page, one default character
      if (code == kNoByteForm) {
        if (used_default) *used_default = TRUE_;
        BYTE lead = static_cast<BYTE>(fallback[0]);
        bytes.push_back(fallback[0]);
        // Under 932 the default may itself be a double-byte character, and both of its bytes must
        // then be written.
        if (LeadByteIn(cp_number, lead) && fallback[1]) bytes.push_back(fallback[1]);
        continue;
      }
      // Codes above 0xFF are pairs, written lead byte first: 0x82A0 becomes 0x82 0xA0.
      if (code > 0xFF) bytes.push_back(static_cast<char>(code >> 8));
      bytes.push_back(static_cast<char>(code & 0xFF));
    }
  }
  int count = static_cast<int>(bytes.size());
  if (out_size == 0) return count;
  if (count > out_size) {
    std::memcpy(out, bytes.data(), static_cast<size_t>(out_size));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, bytes.data(), static_cast<size_t>(count));
  return count;
}

namespace test {
// Refuses every page but the two that the case, sort and lead-byte code can serve. Tables already
// built stay valid, since each belongs to its own page.
BOOL SetActiveCodePage(UINT code_page) {
  if (code_page != 1252 && code_page != 932) return FALSE_;
  g_acp = code_page;
  return TRUE_;
}
}  // namespace test

}  // namespace plat
