/*
 * Runs the text routines under code page 1252 and under 932, where a character can take two bytes.
 * The mode is global: SetMode picks the code page and InitTextLocale then derives the flags that
 * the tests read back. The Str fixture starts each test in single-byte mode and puts that mode
 * back afterwards. Many tests are tables of cases, each giving the text, the buffer size and the
 * expected result. A katakana whose second byte equals a backslash recurs in them, because
 * stepping by bytes and stepping by characters then give different answers.
 */
#include "base/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "platform/text.h"

namespace {

// Japanese double-byte texts used below (Shift-JIS bytes).
#define HIRA_A "\x82\xA0"     // hiragana a
// These macros are string literals and join with their neighbours. Keeping each in its own quotes
// also ends the hex escape, so a following "b" is not read as one more hex digit.
#define KATA_SO "\x83\x5C"    // katakana so: its trail byte is a backslash
#define WIDE_ONE "\x82\x50"   // full-width 1
// The full-width space. Its trail byte 0x40 is '@' when read alone.
#define WIDE_BLANK "\x81\x40"

enum class Mode { kSingleByte, kJapanese };

// The code page has to be set first, since InitTextLocale works out the flags from it. In the
// other order the flags would still describe the previous mode.
void SetMode(Mode mode) {
  plat::test::SetActiveCodePage(mode == Mode::kJapanese ? 932 : 1252);
  InitTextLocale(0, 0);
}

class Str : public ::testing::Test {
 protected:
  void SetUp() override { SetMode(Mode::kSingleByte); }
  // Added strings and the locale flags are global and outlive the fixture object, so a test that
  // changes them would otherwise affect the next one.
  void TearDown() override {
    plat::test::ClearResources();
    SetMode(Mode::kSingleByte);
  }
};

// Returns what StrCopyN wrote and stores its return value in *result. The fill with 'x' makes the
// text end only where StrCopyN put a NUL. Below size 1 there is no room for a NUL, so out is not
// read. The size must not exceed the 64 bytes of out.
std::string Cut(const char* text, int32_t size, int32_t* result) {
  char out[64];
  std::memset(out, 'x', sizeof out);
  *result = StrCopyN(out, text, size);
  return size < 1 ? std::string() : std::string(out);
}

}  // namespace

TEST_F(Str, LocaleFlagsFollowCodePageFontAndLanguageEntry) {
  EXPECT_EQ(DoubleByteFlag, 0u);
  EXPECT_EQ(LanguageLetter, 'E');
  EXPECT_EQ(JapaneseFontFlag, 0u);
  EXPECT_FALSE(InJapaneseMode());
  InitTextLocale(0, 7);
  EXPECT_EQ(LanguageLetter, 'E') << "entry 7 of the program is E";
  EXPECT_EQ(DoubleByteFlag, 0u);
  // This string takes the place of the program's own entry 7. Its first character becomes
  // LanguageLetter, and the 2 turns DoubleByteFlag on although the code page is still 1252.
  plat::test::AddString(7, "J2");
  InitTextLocale(0, 7);
  EXPECT_EQ(LanguageLetter, 'J');
  EXPECT_EQ(DoubleByteFlag, 1u) << "a second character 2 forces double-byte handling";
  EXPECT_TRUE(InJapaneseMode());
  InitTextLocale(0, 0);
  EXPECT_EQ(LanguageLetter, 'E') << "with no entry the default letter";
  EXPECT_EQ(DoubleByteFlag, 0u);
  SetMode(Mode::kJapanese);
  EXPECT_EQ(DoubleByteFlag, 1u);
  EXPECT_EQ(JapaneseFontFlag, 1u);
  EXPECT_TRUE(InJapaneseMode());
  EXPECT_EQ(GetSystemFontCharSet(), 128);
  EXPECT_EQ(IsShiftJisSystemFont(), 1);
  EXPECT_EQ(IsDbcsCodePage(), 1);
}

TEST_F(Str, LoadResStringByGroupAndIndex) {
  char buffer[32] = "junk";
  EXPECT_EQ(LoadResString(buffer, sizeof buffer, 0, 49), 7);
  EXPECT_STREQ(buffer, "Q7W.LOG");
  EXPECT_EQ(LoadResString(buffer, sizeof buffer, 6890, 9), 10);
  EXPECT_STREQ(buffer, "ShowErrors");
  // The size includes the NUL, so 4 leaves room for three characters, and the result counts only
  // those.
  EXPECT_EQ(LoadResString(buffer, 4, 0, 6898), 3);
  EXPECT_STREQ(buffer, "Deb");
  EXPECT_EQ(LoadResString(buffer, sizeof buffer, 0, 12345), 0);
  EXPECT_STREQ(buffer, "") << "a missing entry leaves an empty buffer";
  // Cut to 16 bits, 65536 + 49 would be 49 again and would load Q7W.LOG.
  EXPECT_EQ(LoadResString(buffer, sizeof buffer, 65536, 49), 0) << "no wrapping into the 16-bit ids";
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(LoadResString(buffer, 0, 0, 49), 0);
}

// The size includes the NUL and the result does not. With size 3, "a" and a hiragana compete for 2
// bytes: single-byte mode keeps "a" and 0x82, while Japanese mode keeps "a" alone because half a
// character must not be left behind.
TEST_F(Str, BoundedCopyEndsOnACharacterBoundary) {
  struct Case {
    Mode mode;
    const char* src;
    int32_t size;
    const char* out;
    int32_t result;
  } cases[] = {
      {Mode::kSingleByte, "abc", 10, "abc", 3},
      {Mode::kSingleByte, "abc", 3, "ab", 2},
      {Mode::kSingleByte, "abc", 1, "", 0},
      {Mode::kSingleByte, "abc", 0, "", 0},
      {Mode::kSingleByte, "a" HIRA_A, 3, "a\x82", 2},
      {Mode::kJapanese, "a" HIRA_A, 3, "a", 1},  // the lead byte is dropped with its trail byte
      {Mode::kJapanese, "a" HIRA_A, 4, "a" HIRA_A, 3},
      {Mode::kJapanese, HIRA_A HIRA_A, 4, HIRA_A, 2},
      {Mode::kJapanese, "ab\x82", 10, "ab\x82", 3},  // a lead byte before the NUL is one character
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    int32_t result = -1;
    EXPECT_EQ(Cut(c.src, c.size, &result), c.out) << c.src << " size " << c.size;
    EXPECT_EQ(result, c.result) << c.src << " size " << c.size;
  }
}

TEST_F(Str, AppendFillsWhatIsLeft) {
  SetMode(Mode::kJapanese);
  char buffer[8] = "ab";
  // The 7 limits the whole text with its NUL, not just the added part. "abc" and one hiragana take
  // 5 bytes; a second hiragana would make 7 and leave no place for the NUL.
  EXPECT_EQ(StrCatN(buffer, "c" HIRA_A HIRA_A, 7), buffer);
  EXPECT_STREQ(buffer, "abc" HIRA_A) << "6 bytes of room, the second character does not fit";
  char full[4] = "abc";
  // "abc" and its NUL already fill the 4 bytes, so nothing is added.
  StrCatN(full, "d", 4);
  EXPECT_STREQ(full, "abc");
}

TEST_F(Str, NewHandlesHoldTheTextAndItsNul) {
  // The caller owns the new block. The pointer from MemLockAs is used only until MemUnlock, and
  // MemFree comes last.
  MemHandle h = StrNewHandle("hello");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(MemSize(h), 6);
  EXPECT_STREQ(MemLockAs<char>(h), "hello");
  MemUnlock(h);
  MemFree(h);
  h = StrNewHandleN("abcdef", 3);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(MemSize(h), 4);
  EXPECT_STREQ(MemLockAs<char>(h), "abc");
  MemUnlock(h);
  MemFree(h);
  // A negative length gives handle 0, so there is nothing to free.
  EXPECT_EQ(StrNewHandleN("x", -1), 0u);
}

// QuoteString works in place, and its size has to cover both quotes, the added backslashes and the
// NUL. With size 5, "abc" keeps two letters: quote, a, b, quote, NUL. Below 3 not even an empty
// pair of quotes fits, so the text stays as it was.
TEST_F(Str, QuoteStringEscapesAndStopsBeforeTheEdge) {
  struct Case {
    Mode mode;
    const char* in;
    int32_t size;
    const char* out;
  } cases[] = {
      {Mode::kSingleByte, "he\"l\\lo", 64, "\"he\\\"l\\\\lo\""},
      {Mode::kSingleByte, "", 64, "\"\""},
      {Mode::kSingleByte, "abc", 5, "\"ab\""},
      {Mode::kSingleByte, "a\"", 5, "\"a\""},  // the escaped quote and its backslash need 2 bytes
      {Mode::kSingleByte, "abc", 2, "abc"},   // no room even for the quotes
      {Mode::kSingleByte, KATA_SO, 64, "\"\x83\\\\\""},
      {Mode::kJapanese, KATA_SO, 64, "\"" KATA_SO "\""},  // a trail byte is no backslash
      {Mode::kJapanese, HIRA_A HIRA_A, 6, "\"" HIRA_A "\""},
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    char buffer[600];
    std::strcpy(buffer, c.in);
    QuoteString(buffer, c.size);
    EXPECT_STREQ(buffer, c.out) << c.in << " size " << c.size;
  }
  // Sizes above 512 count as 512.
  std::string longer(600, 'a');
  std::vector<char> buffer(longer.begin(), longer.end());
  buffer.push_back('\0');
  QuoteString(buffer.data(), 4000);
  // Two quotes around 509 letters make 511 bytes before the NUL. The buffer relies on the cap: it
  // holds 601 bytes, and quoting all 600 letters would take 603.
  EXPECT_EQ(std::strlen(buffer.data()), 511u);
}

TEST_F(Str, EscapeCharsCountsThenEscapesWithinTheBuffer) {
  // The two strings run in parallel: a character found at some position in specials is replaced by
  // a backslash and the character at the same position in escapes. Both must keep the same order
  // and length.
  const char* specials = "\r\t\"\\";
  const char* escapes = "rt\"\\";
  int32_t count = 0;
  char text[32] = "a\rb\"c\t";
  // A non-null count pointer selects counting only; with nullptr the text itself is rewritten. A
  // caller can therefore learn first how many bytes the text will grow by, here 3.
  StrEscapeChars(text, sizeof text, specials, escapes, &count);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(text, "a\rb\"c\t") << "counting changes nothing";
  StrEscapeChars(text, sizeof text, specials, escapes, nullptr);
  EXPECT_STREQ(text, "a\\rb\\\"c\\t");
  char tight[8] = "\"\"\"";
  // Three quotes and a NUL take 4 bytes and each escape adds one, so size 6 allows two escapes and
  // the third quote stays bare.
  StrEscapeChars(tight, 6, specials, escapes, nullptr);
  EXPECT_STREQ(tight, "\\\"\\\"\"") << "only the escapes that fit in 6 bytes";
  SetMode(Mode::kJapanese);
  count = 0;
  char sjis[16] = KATA_SO "\\";
  StrEscapeChars(sjis, sizeof sjis, specials, escapes, &count);
  EXPECT_EQ(count, 1) << "the trail byte of the katakana is not a backslash";
  StrEscapeChars(sjis, sizeof sjis, specials, escapes, nullptr);
  EXPECT_STREQ(sjis, KATA_SO "\\\\");
}

TEST_F(Str, LineEnds) {
  struct Case {
    const char* in;
    int32_t size;
    const char* out;
  } cr_lf[] = {
      {"a\rb", 5, "a\r\nb"}, {"a\rb", 4, "a\rb"}, {"a\r\nb", 8, "a\r\nb"}, {"\r\r", 5, "\r\n\r\n"},
      {"\r\r", 4, "\r\n\r"},
  };
  // Each lone CR grows by one byte if the size allows it. "\r\r" needs 5 bytes in full, so with
  // size 4 only the first CR gets its LF. A CR already followed by LF is left alone.
  for (const Case& c : cr_lf) {
    char buffer[16];
    std::strcpy(buffer, c.in);
    CrToCrLf(buffer, c.size);
    EXPECT_STREQ(buffer, c.out) << "size " << c.size;
  }
  struct Normal {
    const char* in;
    int lone_lf;
    const char* out;
  } normal[] = {
      {"a\r\nb\nc", 1, "a\rb\rc"}, {"a\r\nb\nc", 0, "a\rb\nc"}, {"a\n\nb", 1, "a\r\rb"}, {"\r\n\r\n", 0, "\r\r"},
  };
  // CR LF becomes a single CR in either case; lone_lf decides whether an LF without a CR is turned
  // into CR as well.
  for (const Normal& c : normal) {
    char buffer[16];
    std::strcpy(buffer, c.in);
    NormalizeLineEnds(buffer, c.lone_lf);
    EXPECT_STREQ(buffer, c.out);
  }
  EXPECT_EQ(CountLines("a\rb\r\nc\n"), 2);
}

TEST_F(Str, ReplaceCharSkipsTrailBytes) {
  SetMode(Mode::kJapanese);
  char text[16] = KATA_SO "\\a\\";
  StrReplaceChar(text, '\\', '/');
  EXPECT_STREQ(text, KATA_SO "/a/");
  // Replacing with NUL ends the text at the first match, so what followed the 'a' is no longer
  // part of it.
  StrReplaceChar(text, 'a', '\0');
  EXPECT_STREQ(text, KATA_SO "/");
}

TEST_F(Str, NormalizeNumberTextKeepsDigitsSignsAndDecimals) {
  char out[32];
  NormalizeNumberText(out, sizeof out, " -1,234.5x");
  EXPECT_STREQ(out, "-1234.5");
  // Size 4 holds three digits and the NUL; the remaining digits are dropped.
  NormalizeNumberText(out, 4, "12345");
  EXPECT_STREQ(out, "123");
  SetMode(Mode::kJapanese);
  // The locale settings add the full-width forms in Japanese mode.
  std::strcpy(LocaleDigitChars, "0123456789\x82\x4F\x82\x50\x82\x51\x82\x52\x82\x53\x82\x54\x82\x55\x82\x56\x82\x57\x82\x58");
  std::strcpy(LocaleSignChars, "+-\x81\x7B\x81\x5B");
  std::strcpy(LocaleDecimalChars, ".\x81\x42\x81\x44");
  // The full-width characters come out as '-', '1', '2', '.' and '6', followed by the plain 7.
  // That 7 has its own literal because the hex escape before it would otherwise take it in.
  NormalizeNumberText(out, sizeof out, "\x81\x5B" WIDE_ONE "\x82\x51\x81\x44\x82\x55" "7");
  EXPECT_STREQ(out, "-12.67");
  // The lists are globals, so the plain ones are put back for later tests.
  std::strcpy(LocaleDigitChars, "0123456789");
  std::strcpy(LocaleSignChars, "+-");
  std::strcpy(LocaleDecimalChars, ".");
}

TEST_F(Str, ComparisonsBytePrefixThenLocale) {
  EXPECT_LT(StrCompare("abc", "abd"), 0);
  EXPECT_LT(StrCompare("ab", "abc"), 0);
  EXPECT_EQ(StrCompare("abc", "abc"), 0);
  // 'Z' is 90 and 'a' is 97, so bytes put 'Z' first, where a dictionary order would put 'a' first.
  EXPECT_LT(StrCompare("Z", "a"), 0) << "byte order while both bytes are ASCII";
  // From the first byte of 128 or more the locale decides: e-acute before f, lower before upper.
  EXPECT_LT(StrCompare("x\xE9z", "xf"), 0);
  EXPECT_LT(StrCompare("x\xE9", "x\xC9"), 0);
  EXPECT_GT(StrCompareBytes("x\xE9", "x\xC9"), 0);
  EXPECT_EQ(StrCompareNoCase("ABC\xC9", "abc\xE9"), 0);
  EXPECT_LT(StrCompareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(StrCompareNoCaseAscii("Hello", "hELLO"), 0);
  EXPECT_NE(StrCompareNoCaseAscii("\xE9", "\xC9"), 0) << "only a-z are folded";
  // StrCompareBytes reads 0x80 as 128, above 'a' at 97. StrCompareN reads the same byte as -128,
  // below it. The two are not interchangeable for text beyond ASCII.
  EXPECT_GT(StrCompareBytes("\x80", "a"), 0);
  EXPECT_LT(StrCompareN("\x80", "a", 1), 0) << "signed bytes";
  EXPECT_EQ(StrCompareN("abc", "abd", 2), 0);
  EXPECT_LT(StrCompareN("abc", "abd", 3), 0);
  EXPECT_EQ(StrCompareN("ab", "ab", 10), 0) << "stops at the NUL";
  EXPECT_EQ(StrCompareN("a", "b", 0), 0);
}

TEST_F(Str, CharsEqualAndContains) {
  SetMode(Mode::kJapanese);
  EXPECT_EQ(CharsEqual(HIRA_A, HIRA_A), 1);
  EXPECT_EQ(CharsEqual(HIRA_A, "\x82\xA1"), 0);
  EXPECT_EQ(CharsEqual("\x82", HIRA_A), 0) << "a lone lead byte is not the double-byte character";
  EXPECT_EQ(CharsEqual("a", ""), 0);
  // A NUL does not count as a character, so even two ends of text are not equal.
  EXPECT_EQ(CharsEqual("", ""), 0);
  EXPECT_EQ(StrContainsChar(CharValueAt(HIRA_A), "x" HIRA_A), 1);
  EXPECT_EQ(StrContainsChar('\\', KATA_SO), 0);
  SetMode(Mode::kSingleByte);
  EXPECT_EQ(StrContainsChar('\\', KATA_SO), 1);
}

TEST_F(Str, SearchesNeverMatchInsideACharacter) {
  // The byte 0x5C stands at offsets 1, 2 and 4, but only the one at 2 is a character of its own; 1
  // and 4 are trail bytes. Single-byte mode finds the outer ones, Japanese mode only the middle
  // one.
  const char text[] = KATA_SO "\\" KATA_SO "x";
  struct Case {
    Mode mode;
    ptrdiff_t first, last, any, string;
  } cases[] = {
      {Mode::kSingleByte, 1, 4, 1, 1},
      {Mode::kJapanese, 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    EXPECT_EQ(StrFindChar(text, '\\') - text, c.first);
    EXPECT_EQ(StrFindLastChar(text, '\\') - text, c.last);
    EXPECT_EQ(StrFindAnyChar(text, "\\y") - text, c.any);
    EXPECT_EQ(StrFindString(text, "\\") - text, c.string);
    // Searching for 0 finds the NUL at offset 6 instead of failing.
    EXPECT_EQ(StrFindChar(text, 0) - text, 6);
    EXPECT_EQ(StrFindChar(text, 'q'), nullptr);
  }
  // The last case of the loop left Japanese mode on, and the searches from here on depend on it.
  EXPECT_EQ(StrFindChar(text, CharValueAt(KATA_SO)) - text, 0) << "a double-byte character value";
  EXPECT_EQ(StrFindString(text, "") - text, 0);
  EXPECT_EQ(StrFindString(text, KATA_SO "x") - text, 3);
}

TEST_F(Str, TokenizeLikeStrtok) {
  SetMode(Mode::kJapanese);
  char text[] = ",a,," KATA_SO "\\b";
  std::vector<std::string> tokens;
  // The first call gets the text and later ones nullptr, which continues where the last call
  // stopped. Leading and doubled separators give no empty tokens, and the katakana is not split at
  // its trail byte.
  for (char* t = StrTokenize(text, ",\\"); t; t = StrTokenize(nullptr, ",\\")) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", KATA_SO, "b"}));
}

// Blanks and one sign may come before the digits, and parsing stops at the first other character.
// The sign must touch the digits, so "- 5" gives 0. Full-width blanks, signs and digits count only
// in Japanese mode, where they can mix with plain digits.
TEST_F(Str, ParseInteger) {
  struct Case {
    Mode mode;
    const char* text;
    int32_t value;
  } cases[] = {
      {Mode::kSingleByte, "  -42x", -42},
      {Mode::kSingleByte, "abc", 0},
      {Mode::kSingleByte, "\t\r\n+7", 7},
      {Mode::kSingleByte, "- 5", 0},
      {Mode::kSingleByte, "2147483648", INT32_MIN},  // wraps at 32 bits
      {Mode::kSingleByte, WIDE_BLANK "1", 0},
      {Mode::kJapanese, WIDE_BLANK "\x81\x7C" WIDE_ONE "\x82\x52" "4", -134},
      {Mode::kJapanese, "\x81\x7B" WIDE_ONE, 1},
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    EXPECT_EQ(ParseInteger(c.text), c.value) << c.text;
  }
}

TEST_F(Str, CountingCharactersAndBytes) {
  const char text[] = "a" HIRA_A "b";  // 4 bytes, 3 characters in double-byte mode
  struct Case {
    Mode mode;
    // For the bytes 61 82 A0 62 in Japanese mode, two characters take 3 bytes, while 2 bytes hold
    // just one whole character, so chars_in_2 and clip_2 are 1.
    int32_t chars, bytes_for_2, chars_in_2, chars_in_3, single_in_3, double_in_3, clip_2;
  } cases[] = {
      {Mode::kSingleByte, 4, 2, 2, 3, 4, 0, 2},
      {Mode::kJapanese, 3, 3, 1, 2, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SetMode(c.mode);
    EXPECT_EQ(StrCharCount(text), c.chars);
    // With length 0 the text is measured up to its NUL.
    EXPECT_EQ(CharCountToByteCount(text, 0, 2), c.bytes_for_2);
    EXPECT_EQ(ByteCountToCharCount(text, 0, 2), c.chars_in_2);
    EXPECT_EQ(ByteCountToCharCount(text, 0, 3), c.chars_in_3);
    EXPECT_EQ(StrCountCharKinds(text, 3, 1), c.single_in_3);
    EXPECT_EQ(StrCountCharKinds(text, 3, 0), c.double_in_3);
    EXPECT_EQ(StrClipLength(text, 2), c.clip_2);
    EXPECT_EQ(StrClipLength(text, 10), 4);
    // n out of range comes back as it is.
    EXPECT_EQ(CharCountToByteCount(text, 0, -3), -3);
    EXPECT_EQ(CharCountToByteCount(text, 0, 9), 9);
    EXPECT_EQ(CharCountToByteCount(text, 0, 0), 0);
    EXPECT_EQ(ByteCountToCharCount(text, 0, 9), 9);
    EXPECT_EQ(ByteCountToCharCount(text, 2, 2), c.chars_in_2) << "an explicit length";
  }
}

TEST_F(Str, StepsBackAndSingleByteTest) {
  SetMode(Mode::kJapanese);
  // 0x81 can be a lead or a trail byte, so the byte before a position does not show where a
  // character begins. The pairs here are 0-1 and 2-3, which is why a step back from 4 lands on 2,
  // not on 3 or 1.
  const char text[] = "\x81\x81\x81\x40" "a";  // two characters of lead-range bytes
  EXPECT_EQ(StrPrevChar(text, text + 4, 0) - text, 2);
  EXPECT_EQ(StrPrevChar(text, text + 2, 0) - text, 0);
  EXPECT_EQ(StrPrevChar(text, text, 0), text);
  EXPECT_EQ(IsSingleByteCharAt(text), 0);
  EXPECT_EQ(IsSingleByteCharAt(text + 4), 1);
  EXPECT_EQ(IsSingleByteCharAt("\x82"), 1) << "a lead byte before the NUL";
  SetMode(Mode::kSingleByte);
  EXPECT_EQ(StrPrevChar(text, text + 4, 0) - text, 3);
  EXPECT_EQ(IsSingleByteCharAt(text), 1);
}

TEST_F(Str, CharacterClasses) {
  struct Case {
    const char* at;
    // The same bytes are classed in both modes. Outside Japanese mode each case that starts with a
    // byte of 0x80 or more gives 8. In Japanese mode the two-byte characters give 128 or more: a
    // full-width 5 is 193, which is 128 plus the 65 of a plain 5.
    int outside, japanese;
  } cases[] = {
      {"", 0, 0},          {"a", 1, 1},          {"Z", 1, 1},          {"5", 65, 65},        {"!", 3, 3},
      {" ", 7, 7},         {"\t", 7, 7},         {"\xA0", 8, 3},       {"\xDE", 8, 3},       {"\xB1", 8, 4},
      {"\xE9", 8, 8},      {"\x82", 8, 8},       {WIDE_BLANK, 8, 135}, {"\x81\x49", 8, 131},
      {"\x82\x60", 8, 129}, {"\x82\x9A", 8, 129}, {"\x82\x54", 8, 193}, {HIRA_A, 8, 133},
      {KATA_SO, 8, 132},   {"\x83\x97", 8, 131}, {"\x84\x40", 8, 131}, {"\x87\x40", 8, 131},
      {"\x85\x40", 8, 136}, {"\x88\x9F", 8, 134}, {"\xE0\x40", 8, 134},
  };
  EXPECT_EQ(CharClassAt(nullptr), 0);
  for (const Case& c : cases) {
    SetMode(Mode::kSingleByte);
    EXPECT_EQ(CharClassAt(c.at), c.outside) << "single-byte: " << c.at;
    SetMode(Mode::kJapanese);
    EXPECT_EQ(CharClassAt(c.at), c.japanese) << "Japanese: " << c.at;
  }
  // A double-byte character outside Japanese mode (forced double-byte flag on a 932 system).
  plat::test::SetActiveCodePage(932);
  plat::test::AddString(7, "E2");
  InitTextLocale(0, 7);
  // Has to follow InitTextLocale, which sets this flag on code page 932; cleared earlier, it would
  // be set again and Japanese mode would stay on.
  JapaneseFontFlag = 0;
  EXPECT_EQ(CharClassAt(HIRA_A), 136);
}

TEST_F(Str, WidthFoldingRoundTrips) {
  SetMode(Mode::kJapanese);
  struct Case {
    std::string half;
    uint8_t flag;
    // The first byte of the character is in the low 8 bits: 0x8182 stands for the bytes 82 81.
    CharValue full;
  } cases[] = {
      {"a", kFoldLetters, 0x8182},   {"z", kFoldLetters, 0x9A82},   {"A", kFoldLetters, 0x6082},
      {"Z", kFoldLetters, 0x7982},   {"0", kFoldDigits, 0x4F82},    {"9", kFoldDigits, 0x5882},
      {" ", kFoldSymbols, 0x4081},   {"\"", kFoldSymbols, 0x6781},  {"~", kFoldSymbols, 0x6081},
      {"\xA6", kFoldKatakana, 0x9283}, {"\xA7", kFoldKatakana, 0x4083}, {"\xB1", kFoldKatakana, 0x4183},
      {"\xCB", kFoldKatakana, 0x7183}, {"\xDD", kFoldKatakana, 0x9383},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharToFullWidth(c.half.c_str(), c.flag), c.full) << c.half;
    EXPECT_EQ(CharToFullWidth(c.half.c_str(), 0), static_cast<unsigned char>(c.half[0])) << "not selected";
    char wide[3];
    // PutCharValue returns the number of bytes it wrote, which is where the NUL belongs.
    wide[PutCharValue(wide, c.full)] = '\0';
    EXPECT_EQ(CharToHalfWidth(wide, c.flag), static_cast<unsigned char>(c.half[0])) << c.half;
    EXPECT_EQ(CharToHalfWidth(wide, 0), c.full) << "not selected: the character whole";
  }
  // Every table entry folds back to where it came from.
  for (int b = 0xA6; b <= 0xDD; ++b) {
    char half[2] = {static_cast<char>(b), 0};
    CharValue full = CharToFullWidth(half, kFoldKatakana);
    if (b == 0xB0) {
      EXPECT_EQ(full, 0xB0) << "the prolonged sound mark has no entry";
      continue;
    }
    char wide[3] = {static_cast<char>(full & 0xFF), static_cast<char>(full >> 8), 0};
    EXPECT_EQ(CharToHalfWidth(wide, kFoldKatakana), b) << std::hex << b;
  }
  const char quote2[] = "\x81\x68";
  // A plain quote widens to the bytes 81 67, yet 81 68 narrows to it too, so narrowing and
  // widening again can change a text.
  EXPECT_EQ(CharToHalfWidth(quote2, kFoldSymbols), '"') << "both double quotes fold back";
  // 0x30 cannot be a trail byte, so 0x82 is taken as a character by itself.
  EXPECT_EQ(CharToHalfWidth("\x82\x30", kFoldLetters), 0x82) << "a lead byte before a byte below 0x40";
  EXPECT_EQ(CharToHalfWidth("\xB1", 0xFF), 0xB1);
  EXPECT_EQ(CharToHalfWidth(HIRA_A, 0xFF), CharValueAt(HIRA_A));
  SetMode(Mode::kSingleByte);
  EXPECT_EQ(CharToFullWidth("a", kFoldLetters), 'a') << "outside Japanese mode nothing folds";
}

TEST_F(Str, WidthFoldingOfTexts) {
  SetMode(Mode::kJapanese);
  char out[16];
  // Three characters widen to 2 bytes each and the hyphen stays at 1, since kFoldSymbols is not
  // passed: 7 in all.
  EXPECT_EQ(StrToFullWidth("aB1-", out, sizeof out, kFoldLetters | kFoldDigits), 7);
  EXPECT_STREQ(out, "\x82\x81\x82\x61" WIDE_ONE "-");
  // 'B' would need bytes 3 and 4, leaving no room for the NUL, so the text ends after the first
  // character.
  EXPECT_EQ(StrToFullWidth("aB1", out, 4, kFoldLetters), 2) << "the second character does not fit";
  EXPECT_STREQ(out, "\x82\x81");
  EXPECT_EQ(StrToHalfWidth("\x82\x81\x82\x61" WIDE_ONE HIRA_A, out, sizeof out, 0xFF), 5);
  EXPECT_STREQ(out, "aB1" HIRA_A);
  EXPECT_EQ(StrToHalfWidth(HIRA_A "a", out, 3, 0xFF), 2);
  EXPECT_STREQ(out, HIRA_A);
  SetMode(Mode::kSingleByte);
  EXPECT_EQ(StrToFullWidth("abc", out, 3, kFoldLetters), 2) << "a plain bounded copy";
  EXPECT_STREQ(out, "ab");
  // Language J on a single-byte system: no Shift-JIS bytes are made in a cp1252 text.
  plat::test::AddString(7, "J");
  InitTextLocale(0, 7);
  // Without this check the next call could return its text unchanged merely because Japanese mode
  // was off.
  ASSERT_TRUE(InJapaneseMode());
  EXPECT_EQ(StrToFullWidth("ab", out, sizeof out, kFoldLetters), 2);
  EXPECT_STREQ(out, "ab");
}
