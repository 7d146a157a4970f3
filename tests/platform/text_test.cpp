/*
 * Tests the Windows ANSI text calls for code pages 1252 and 932: stepping through characters, case
 * mapping, collation, and conversion to and from UTF-16 and UTF-8. Expected values are written as
 * raw bytes, because the same byte can be a letter in 1252 and half of a character in 932. The
 * active code page is shared by the whole process, so tests that need 932 switch to it and the
 * fixture puts 1252 back afterwards. Wide and Bytes wrap the conversion calls for tests that care
 * about the result rather than the buffer rules.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat;

namespace {

class CodePage : public ::testing::Test {
 protected:
  void TearDown() override { test::SetActiveCodePage(1252); }
  // A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
  void UseJapanese() { ASSERT_TRUE(test::SetActiveCodePage(932)); }
};

// Calls once to measure and once to write. The length is passed explicitly, so no NUL is counted,
// and a failed conversion gives an empty string.
std::u16string Wide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// used_default goes only to the second call, so it stays unwritten when the measured length is 0.
std::string Bytes(UINT cp, const std::u16string& wide, BOOL* used_default = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, used_default);
  return out;
}

}  // namespace

TEST_F(CodePage, ActiveCodePageSwitchesBetween1252And932Only) {
  EXPECT_EQ(GetACP(), 1252u);
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.LeadByte[0], 0);
  EXPECT_FALSE(test::SetActiveCodePage(437));
  UseJapanese();
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // The lead bytes come as pairs of first and last value, both inclusive, and a pair of zeros ends
  // the list.
  const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info.LeadByte[i], ranges[i]) << i;
  EXPECT_FALSE(GetCPInfo(850, &info));
}

TEST_F(CodePage, LeadBytesOf932) {
  // The bytes sit on both sides of each range edge: 80/81, 9F/A0, DF/E0 and FC/FD. B1 lies in the
  // gap, where 932 keeps its single-byte katakana.
  struct Case {
    BYTE b;
    bool lead;
  } cases[] = {{0x40, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xB1, false},
               {0xDF, false}, {0xE0, true},  {0xFC, true}, {0xFD, false}, {0xFF, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsDBCSLeadByteEx(932, c.b) != 0, c.lead) << std::hex << int(c.b);
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, c.b));
    EXPECT_FALSE(IsDBCSLeadByte(c.b)) << "the active code page is 1252";
  }
}

TEST_F(CodePage, CharNextAndCharPrevKeepDoubleByteCharactersWhole) {
  UseJapanese();
  // 'a', hiragana a (82 A0), katakana so whose trail byte is a backslash (83 5C), a backslash, then
  // two characters made only of lead-range bytes (81 81, 81 40), then a lead byte before the NUL.
  const char text[] = "a\x82\xA0\x83\x5C\\\x81\x81\x81\x40\x82";
  // Offsets at which a character begins. The lone lead byte at 10 counts as one byte, so the step
  // from it lands on the NUL at 11 and not beyond it.
  const std::vector<int> starts = {0, 1, 3, 5, 6, 8, 10};
  const int end = 11;
  for (size_t i = 0; i < starts.size(); ++i) {
    const char* p = text + starts[i];
    int next = i + 1 < starts.size() ? starts[i + 1] : end;
    EXPECT_EQ(CharNextA(p) - text, next) << "from " << starts[i];
    // Going back needs more than the previous byte: from 8 the bytes before are 81 81, both in the
    // lead range, and only the backslash at 5 shows that the pair starts at 6.
    EXPECT_EQ(CharPrevA(text, text + next) - text, starts[i]) << "back from " << next;
  }
  EXPECT_EQ(CharNextA(text + end), text + end) << "stays on the NUL";
  EXPECT_EQ(CharPrevA(text, text), text);
  test::SetActiveCodePage(1252);
  EXPECT_EQ(CharNextA(text + 1) - text, 2) << "no lead bytes in 1252";
  // With one byte to a character, going back from 5 gives 4, the 5C that was a trail byte under
  // 932.
  EXPECT_EQ(CharPrevA(text, text + 5) - text, 4);
}

TEST_F(CodePage, CaseMappingOf1252IncludesAccentedLetters) {
  struct Case {
    std::string lower, upper;
  } cases[] = {
      {"abc xyz", "ABC XYZ"},
      {"\xE0\xE9\xEE\xF5\xFC\xE7\xF1\xFE", "\xC0\xC9\xCE\xD5\xDC\xC7\xD1\xDE"},
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},  // s caron, oe, z caron, y diaeresis
  };
  for (const Case& c : cases) {
    std::string s = c.lower;
    // The mapping works in place and returns the pointer it was given.
    EXPECT_EQ(CharUpperA(s.data()), s.data());
    EXPECT_EQ(s, c.upper);
    CharLowerA(s.data());
    EXPECT_EQ(s, c.lower);
  }
  // Letters without a case partner and the two signs stay.
  std::string fixed = "\xDF\xB5\xD7\xF7" "123";
  // F7 and D7 lie 0x20 apart just as E9 and C9 do, but they are the division and multiplication
  // signs, so a plain offset rule would be wrong here.
  CharUpperA(fixed.data());
  EXPECT_EQ(fixed, "\xDF\xB5\xD7\xF7" "123");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t{0xE9}))), 0xC9u)
      << "a value below 0x10000 is one character";
  std::string part = "abcd";
  EXPECT_EQ(CharUpperBuffA(part.data(), 2), 2u);
  EXPECT_EQ(part, "ABcd");
  EXPECT_TRUE(IsCharLowerA('\xE9'));
  EXPECT_TRUE(IsCharUpperA('\xC9'));
  EXPECT_TRUE(IsCharAlphaA('\xE9'));
  EXPECT_FALSE(IsCharAlphaA('\xD7'));
  EXPECT_TRUE(IsCharAlphaNumericA('7'));
}

TEST_F(CodePage, CaseMappingOf932LeavesDoubleByteCharactersAlone) {
  UseJapanese();
  // 83 61 is a katakana whose trail byte is 'a'; E0 is a lead byte here, not a-grave.
  std::string s = "a\x83\x61z\xE0\x61";
  CharUpperA(s.data());
  // Treating each byte alone would turn the trail byte 61 into 41 and so change the character.
  EXPECT_EQ(s, "A\x83\x61Z\xE0\x61");
  std::string b = "\x83\x61q";
  // The count is in bytes: 3 covers the two-byte character and the q.
  CharUpperBuffA(b.data(), 3);
  EXPECT_EQ(b, "\x83\x61Q");
}

// Each text sorts before the next, as the system's word sort orders them.
TEST_F(CodePage, CollationOrderOf1252) {
  // Accents and case only break ties between equal letters, so the forms of "a" all come before
  // "ab". The hyphen weighs little, which puts "co-op" between "coop" and "cop", and digits
  // compare as characters, so "10" precedes "2". The literal with E4 is split because the b would
  // otherwise be read as part of the hex escape.
  const std::vector<std::string> order = {
      "", " ", "!", "+", "0", "1", "10", "2", "a", "A", "\xE1", "\xC1", "\xE0", "ab", "\xE4" "b", "ac",
      "ae", "\xE6", "\xC6", "af", "coop", "co-op", "cop", "s", "ss", "\xDF", "st", "z", "\x9E", "\xFE",
  };
  // Compares every pair in both directions, not just neighbours, so an order that contradicts
  // itself further apart is caught too.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    for (size_t j = i + 1; j < order.size(); ++j) {
      EXPECT_LT(lstrcmpA(order[i].c_str(), order[j].c_str()), 0) << i << " < " << j;
      EXPECT_GT(lstrcmpA(order[j].c_str(), order[i].c_str()), 0) << j << " > " << i;
    }
    EXPECT_EQ(lstrcmpA(order[i].c_str(), order[i].c_str()), 0);
  }
}

TEST_F(CodePage, CollationWithoutCaseAndEdgeCases) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"\xE9t\xE9", "\xC9T\xC9", 0}, {"e", "\xE9", -1}, {"coop", "co-op", -1},
      {"Apple", "apricot", -1}, {"\x9A", "\x8A", 0},
  };
  for (const Case& c : cases) {
    int r = lstrcmpiA(c.a, c.b);
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1. Accents and hyphens
    // still count when case does not.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  EXPECT_LT(lstrcmpA(nullptr, "a"), 0);
  EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
  // Only "ab" is compared with "ab", as both lengths are 2.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "abc", 2, "abd", 2), CSTR_EQUAL) << "lengths are honoured";
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT, "co-op", -1, "coop", -1), CSTR_LESS_THAN)
      << "string sort counts the hyphen as a symbol";
  // Unlike lstrcmpA, this call refuses a null string. Its 0 means failure, since the three real
  // results are 1, 2 and 3.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, nullptr, -1, "a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(lstrlenA("abc"), 3);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST_F(CodePage, CollationOf932KeepsWideFormsWithTheirLetters) {
  UseJapanese();
  // a, full-width a (82 81), b; kana after letters; the trail byte 'a' of 83 61 is no letter.
  EXPECT_LT(lstrcmpA("a", "\x82\x81"), 0);
  EXPECT_LT(lstrcmpA("\x82\x81", "b"), 0);
  EXPECT_EQ(lstrcmpiA("A", "a"), 0);
  // B1 is the half-width katakana a, which sorts after the Latin letters and before the hiragana
  // a.
  EXPECT_LT(lstrcmpA("z", "\xB1"), 0);
  EXPECT_LT(lstrcmpA("\xB1", "\x82\xA0"), 0);
  // The trail bytes 61 and 41 look like "a" and "A", so folding case byte by byte would wrongly
  // make these two characters equal.
  EXPECT_NE(lstrcmpiA("\x83\x61", "\x83\x41"), 0);
}

TEST_F(CodePage, Conversions1252) {
  // Byte 81 has no character in 1252 and passes through as U+0081.
  EXPECT_EQ(Wide(1252, "A\x80\x9F\xE9\x81"), std::u16string(u"A\u20AC\u0178\u00E9\u0081"));
  BOOL used = TRUE_;
  EXPECT_EQ(Bytes(1252, u"\u20AC\u00E9"), "\x80\xE9");
  EXPECT_EQ(Bytes(1252, u"x\u4E00", &used), "x?");
  EXPECT_TRUE(used);
  EXPECT_EQ(Bytes(1252, u"\U0001D11E", &used), "?") << "a surrogate pair is one character";
  EXPECT_EQ(Bytes(1252, u"plain", &used), "plain");
  // The pair above left the flag set, so this shows that a conversion without losses clears it.
  EXPECT_FALSE(used);
  char custom[4];
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u4E00", 1, custom, 4, "#", nullptr), 1);
  EXPECT_EQ(custom[0], '#');
}

TEST_F(CodePage, Conversions932) {
  // hiragana a, katakana so (trail byte 0x5C), a backslash, half-width katakana a.
  EXPECT_EQ(Wide(932, "\x82\xA0\x83\x5C\x5C\xB1"), std::u16string(u"\u3042\u30BD\\\uFF71"));
  EXPECT_EQ(Bytes(932, u"\u3042\u30BD\\\uFF71"), "\x82\xA0\x83\x5C\x5C\xB1");
  // Characters held twice: the first code wins, except the NEC-selected rows give way to IBM's.
  EXPECT_EQ(Bytes(932, u"\u2252\uFFE2\u7E8A"), "\x81\xE0\x81\xCA\xFA\x5C");
  EXPECT_EQ(Wide(932, "\x81"), std::u16string(u"\u30FB")) << "a lead byte without trail byte";
  SetLastError(0);
  // With this flag the cut character is an error instead of a substitute, and the measuring call
  // already reports it.
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x81", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  UseJapanese();
  EXPECT_EQ(Wide(CP_ACP, "\x82\xA0"), std::u16string(u"\u3042")) << "CP_ACP follows the active code page";
}

TEST_F(CodePage, ConversionLengthsAndBuffers) {
  WCHAR w[8];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4) << "-1 counts the NUL";
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 8), 4);
  EXPECT_EQ(w[3], 0);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A length of 0 is an error, not an empty result.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 0, w, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char b[2];
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042", 1, b, 1, nullptr, nullptr), 0)
      << "a double-byte character does not fit in one byte";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, w, 8), 0);
}

TEST_F(CodePage, Utf8AtTheBoundary) {
  const std::u16string text = u"\u00E9\u20AC\U0001D11E";
  std::string utf8 = Bytes(CP_UTF8, text);
  // The three characters take 2, 3 and 4 bytes; the surrogate pair is joined before it is encoded.
  EXPECT_EQ(utf8, "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
  EXPECT_EQ(Wide(CP_UTF8, utf8), text);
  EXPECT_EQ(Wide(CP_UTF8, "a\xC3"), std::u16string(u"a\uFFFD"));
  // Decoded loosely, C0 80 would be a NUL in two bytes, which strict UTF-8 forbids.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\x80", 2, nullptr, 0), 0) << "overlong form";
}

TEST_F(CodePage, CharsetsAndCodePages) {
  CHARSETINFO info;
  // The first parameter has a pointer type, but for a code page or charset it carries the number
  // itself. Only the font signature below is a real pointer.
  ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{932}), &info, TCI_SRCCODEPAGE));
  EXPECT_EQ(info.ciCharset, SHIFTJIS_CHARSET);
  ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{ANSI_CHARSET}), &info, TCI_SRCCHARSET));
  EXPECT_EQ(info.ciACP, 1252u);
  // The first four words are Unicode ranges and the last two are code page bits; bit 17 of the
  // fifth word stands for 932.
  DWORD signature[6] = {0, 0, 0, 0, 0x00020000, 0};
  ASSERT_TRUE(TranslateCharsetInfo(signature, &info, TCI_SRCFONTSIG));
  EXPECT_EQ(info.ciACP, 932u);
  EXPECT_FALSE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{437}), &info, TCI_SRCCODEPAGE));
}
