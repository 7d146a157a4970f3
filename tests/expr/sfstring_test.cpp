// Text functions, reached through compiled calculations, under the single-byte and the double-byte
// code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/intl_w.h"
#include "base/str_w.h"
#include "platform/text.h"
#include "tests/support/compile_fixture.h"

namespace {

using StringFunctions = compiletest::CalcTest;

// Texts are written in the calculations with their control characters spelt out by the language.
TEST_F(StringFunctions, SubstringsCaseAndCounting) {
  Check({
      {"SubStr(\"abcdef\", 2, 4)", "bcd"},
      {"SubStr(\"abc\", 0, 2)", "ab"},
      {"SubStr(\"abc\", 3, 2)", ""},
      {"SubStr(\"abc\", 2, 9)", "bc"},
      {"SubStr(\"abc\", 4, 9)", ""},
      {"UpperCase(\"abc d\xe9\")", "ABC D\xc9"},
      {"LowerCase(\"ABC\")", "abc"},
      {"Capitalize(\"one two\", 1)", "One two"},
      {"Capitalize(\"one two\")", "One Two"},
      {"Capitalize(\"  one\ttwo\")", "  One\tTwo"},
      {"CharCount(\"abc\")", "3"},
      {"CharCount(\"\")", "0"},
  });
}

TEST_F(StringFunctions, StripReduceAndRepeat) {
  Check({
      {"Strip(\"ab\", \"abcab\")", "c"},
      {"Strip(\"\", \"abc\")", "abc"},
      {"Reduce(\"-\", \"a--b---c\")", "a-b-c"},
      {"Reduce(\"- \", \"a-- -b\")", "a- -b"},  // runs of different set characters stay
      {"Reduce(\" \", \"a   b\")", "a b"},
      {"RepeatString(\"ab\", 3)", "ababab"},
      {"RepeatString(\"ab\", 0)", ""},
      {"RepeatString(\"ab\", -5)", ""},
      {"CharCount(RepeatString(\"x\", 600000))", "524288"},  // the count is capped
      {"CharCount(RepeatString(\"abc\", 524288))", "1572864"},
  });
}

TEST_F(StringFunctions, FindingAndReplacingWithPatterns) {
  Check({
      {"Find(\"b?d\", \"abcd\")", "2"},
      {"Find(\"x\", \"abc\")", "0"},
      {"Find(\"B\", \"abc\")", "0"},  // case-sensitive
      {"Find(\"c*\", \"abcd\")", "3"},
      {"Find(\"\\\\*\", \"a*b\")", "2"},
      {"RFind(\"a\", \"banana\")", "6"},
      {"RFind(\"an\", \"banana\")", "4"},
      {"RFind(\"x\", \"banana\")", "0"},
      {"Replace(\"a*c\", \"X\", \"abcabc\")", "XX"},  // the shortest matches
      {"Replace(\"a\", \"aa\", \"aba\")", "aabaa"},  // the scan goes on after the replacement
      {"Replace(\"\", \"X\", \"abc\")", "abc"},
      {"Replace(\"*\", \"X\", \"abc\")", "X"},
      {"Replace(\"?\", \"\", \"abc\")", ""},
      {"Replace(\"q\", \"X\", \"abc\")", "abc"},
      {"ReplaceWord(\"cat\", \"dog\", \"cat concat cat\")", "dog concat dog"},
      {"ReplaceWord(\"c*t\", \"dog\", \"cat  coat\tconcat\")", "dog  dog\tdog"},
      {"ReplaceWord(\"ca?\", \"X\", \"cat ca cats\")", "X ca cats"},
      {"ReplaceString(\"abcdef\", 2, 3, \"XY\")", "aXYef"},
      {"ReplaceString(\"abc\", 3, 5, \"X\")", "abX"},
      {"ReplaceString(\"abc\", 7, 1, \"X\")", "abcX"},
      {"ReplaceString(\"abc\", 2, 0, \"X\")", "aXbc"},
      // A negative count names an end before the start: nothing is replaced, the text is inserted.
      {"ReplaceString(\"abc\", 2, -5, \"X\")", "aXbc"},
  });
}

TEST_F(StringFunctions, CalculationsAssignTheirResults) {
  ASSERT_EQ(Run("y := \"xabc\"\rx := Replace(\"A?\", \"b\", UpperCase(y))"), 0);
  EXPECT_EQ(VarText(1), "XbC");
  ASSERT_EQ(Run("x := GetLine(RepeatString(\"ab\\r\", 3), 2, 3) ^ \"!\""), 0);
  EXPECT_EQ(VarText(1), "ab\rab!");
}

TEST_F(StringFunctions, WordsAndNumbers) {
  Check({
      {"WordCount(\" one  two\tthree \")", "3"},
      {"WordCount(\"\")", "0"},
      {"GetWord(2, \"one two three\")", "two"},
      {"GetWord(4, \"one two three\")", ""},
      {"GetWord(0, \"one\")", ""},
      {"GetNumber(2, \"x-1.5y 20.\")", "20"},
      {"GetNumber(1, \"x-1.5y 20.\")", "-1.5"},
      {"GetNumber(3, \"x-1.5y 20.\")", "0"},
      {"GetNumber(1, \"a.5b\")", ".5"},
      {"GetNumber(1, \"+-7\")", "-7"},
      {"NumCount(\"1,000\")", "2"},
      {"NumCount(\"a - . 1.2.3\")", "2"},
      {"TypeOf(GetNumber(1, \"x 12 y\"))", "#integer"},
  });
}

TEST_F(StringFunctions, CharactersAndCodes) {
  Check({
      {"Char(\"65\")", "A"},
      {"Char(\"A\")", "A"},
      {"Char(\"0\")", ""},
      {"Code(\"A\")", "65"},
      {"Code(\"\")", "0"},
      {"Code(\"\xe9\")", "233"},
      {"Code(Char(\"Tab\"))", "9"},
  });
}

TEST_F(StringFunctions, LinesWithTheirDelimiter) {
  Check({
      {"GetLine(\"a\\rb\\rc\", 2, 3)", "b\rc"},
      {"GetLine(\"a\\rb\\rc\", 2)", "b"},
      {"GetLine(\"a\\rb\\rc\", 3, 2)", "b\rc"},
      {"GetLine(\"a\\rb\\rc\", 0)", ""},
      {"GetLine(\"a\\rb\\rc\", 0, 1)", "a"},
      {"GetLine(\"a\\rb\\r\", 2, 9)", "b"},
      {"GetLine(\"a\\rb\", 5)", ""},
      {"GetLine(\"a,b,c\", 2, 2, \",\")", "b"},
      {"GetLine(\"a\\rb\", 65537)", "a"},  // line numbers are 16-bit: 65537 is line 1
      {"DeleteLine(\"a\\rb\\rc\", 2)", "a\rc"},
      {"DeleteLine(\"a\\rb\\rc\", 2, 3)", "a\r"},
      {"DeleteLine(\"a\\rb\\rc\", 5)", "a\rb\rc"},
      {"DeleteLine(\"a\\rb\\rc\", 0)", ""},
      {"InsertLine(\"a\", 2, \"x\")", "a\r\rx\r"},
      {"InsertLine(\"a\", 0, \"x\")", "x\ra"},
      {"InsertLine(\"a\\rb\", 1, \"x\")", "a\rx\rb"},
      {"InsertLine(\"a\\r\", 1, \"x\")", "a\rx\r"},
      {"InsertLine(\"a;b\", 1, \"x\", \";\")", "a;x;b"},
      {"ReplaceLine(\"a\\rb\", 2, \"x\")", "a\rx\r"},
      {"ReplaceLine(\"a\\rb\\rc\", 1, \"x\")", "x\rb\rc"},
      {"ReplaceLine(\"a\", 3, \"x\")", "a\r\rx\r"},
      {"LineCount(\"a\\rb\\r\")", "2"},
      {"LineCount(\"a\\r\\r\")", "1"},
      {"LineCount(\"\\r\")", "1"},
      {"LineCount(\"\\r\\r\")", "2"},
      {"LineCount(\"\")", "0"},
      {"LineCount(\"a;b;c\", \";\")", "3"},
  });
}

TEST_F(StringFunctions, UrlEncodingAndCharacterMaps) {
  Check({
      {"URLEncode(\"a b&c\")", "a%20b%26c"},
      {"URLEncode(\"a/b:c\\\\d|e}\")", "a/b:c\\d|e}"},
      {"URLDecode(\"%41%2a\")", "A*"},
      {"URLDecode(\"a+b\")", "a+b"},
      {"MapChars(\"abc\", 1, 1)", "abc"},
      {"MapChars(\"abc\", 5)", "abc"},
  });
}

// Under the double-byte code page a character counts once and a lead byte never leaves its trail byte.
class DoubleByteStrings : public StringFunctions {
 protected:
  void SetUp() override {
    plat::test::SetActiveCodePage(932);
    InitTextLocale(0, 0);
    StringFunctions::SetUp();
  }
  void TearDown() override {
    StringFunctions::TearDown();
    plat::test::SetActiveCodePage(1252);
    InitTextLocale(0, 0);
  }
};

#define HIRA_A "\x82\xA0"   // hiragana a
#define KATA_SO "\x83\x5C"  // katakana so: its trail byte is a backslash
#define KANJI "\x88\x9F"

TEST_F(DoubleByteStrings, CharactersAreWalkedWhole) {
  ASSERT_NE(DoubleByteFlag, 0u);
  Check({
      {"CharCount(\"a" HIRA_A KATA_SO "b\")", "4"},
      {"SubStr(\"a" HIRA_A KATA_SO "b\", 2, 3)", HIRA_A KATA_SO},
      {"SubStr(\"" HIRA_A KANJI "\", 2, 2)", KANJI},
      {"Find(\"" KANJI "\", \"a" HIRA_A KANJI "\")", "3"},
      {"Find(\"?" KANJI "\", \"a" HIRA_A KANJI "\")", "2"},
      // The trail byte of so is not the pattern's backslash: no match inside a character.
      {"Find(\"\\\\\", \"" KATA_SO "\")", "0"},
      {"RFind(\"" HIRA_A "\", \"" HIRA_A "x" HIRA_A "\")", "3"},
      {"Replace(\"?\", \"-\", \"" HIRA_A "b\")", "--"},
      {"Strip(\"" HIRA_A "\", \"a" HIRA_A "b" HIRA_A "\")", "ab"},
      // Stripping the backslash never takes the trail byte of so.
      {"Strip(\"\\\\\", \"" KATA_SO "\\\\\")", KATA_SO},
      {"Reduce(\"" HIRA_A "\", \"" HIRA_A HIRA_A "x\")", HIRA_A "x"},
      {"Code(\"" HIRA_A "\")", "0"},
      {"Char(\"" HIRA_A "\")", ""},
      {"ReplaceString(\"" HIRA_A KANJI "b\", 2, 1, \"x\")", HIRA_A "xb"},
      {"GetLine(\"" HIRA_A KANJI HIRA_A "\", 2, 2, \"" KANJI "\")", HIRA_A},
      {"LineCount(\"" KATA_SO KATA_SO "\", \"\\\\\")", "1"},  // the delimiter "\" occurs nowhere
      {"UpperCase(\"a" KATA_SO "b\")", "A" KATA_SO "B"},
  });
}

// In Japanese mode the locale's sign, digit and decimal sets hold the full-width forms too.
TEST_F(DoubleByteStrings, NumbersInFullWidthForms) {
  const uint8_t language = LanguageLetter;
  LanguageLetter = 'J';
  ReadLocaleSettings();
  Check({
      {"GetNumber(1, \"x\x82\x50\x82\x51y\")", "12"},  // full-width 1 and 2
      {"NumCount(\"\x82\x50 \x82\x51\x81\x44\x82\x53\")", "2"},  // 1, then 2.4 with a full-width point
      {"GetNumber(2, \"\x82\x50 \x81\x7B\x82\x52x\")", "3"},  // a full-width plus
  });
  LanguageLetter = language;
  ReadLocaleSettings();
}

}  // namespace
