/*
 * Checks where word scans stop and which neighbouring characters may be parted, first on
 * single-byte text, then on double-byte text under code page 932. Positions are byte offsets, so a
 * kanji counts two. The double-byte tests share a fixture that sets the code page and returns to
 * 1252 afterwards. The class table follows string resources, so a test that changes those strings
 * resets the table before it asks about breaks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/str_w.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "text/wordbreak.h"

namespace {

// Macros rather than constants, so that neighbouring literals join into one string. Each literal's
// escapes are read before the joining, so KAN "ab" keeps its letters; written as one literal, \xBF
// would take the hex digits a and b into the escape.
#define KAN "\x8A\xBF"     // a kanji
#define JI "\x8E\x9A"      // another
#define MARU "\x81\x42"    // the ideographic full stop
#define KAKKO "\x81\x69"   // full-width opening parenthesis
#define WIDE_BLANK "\x81\x40"
#define WIDE_PERCENT "\x81\x93"
#define WIDE_YEN "\x81\x8F"

// The length bounds the read, and the active code page decides whether one byte or two make the
// character.
uint16_t Ch(const char* bytes) { return TextCharAt(bytes, 0, static_cast<int32_t>(std::strlen(bytes))); }

TEST(WordBreak, SingleByteScans) {
  const char text[] = "  alpha  beta";
  const int32_t n = 13;
  // The blanks lie at 0-1 and 7-8, alpha at 2-6 and beta at 9-12. Forward from 0 the plain scan
  // passes the leading blanks and the word and stops at 7; kBreakSkipAfter passes the next blanks
  // too, giving 9. Backward from 9, kBreakStepOneBlank stops at 8 because another blank still lies
  // before it; from 8 it steps over the blank at 7 and runs on to 2. A start of 20 is cut to the
  // length, 13.
  struct Case {
    bool backward;
    int32_t from, lower, options, expected;
  } cases[] = {
      {false, 0, 0, 0, 7},
      {false, 0, 0, kBreakStopAfterBlanks, 2},
      {false, 2, 0, kBreakStopAfterBlanks, 7},
      {false, 0, 0, kBreakSkipAfter, 9},
      {false, 9, 0, 0, 13},
      {false, 20, 0, 0, 13},
      {true, 13, 0, 0, 9},
      {true, 9, 0, 0, 2},
      {true, 9, 0, kBreakStepOneBlank, 8},
      {true, 8, 0, kBreakStepOneBlank, 2},
      {true, 13, 11, 0, 11},
      {true, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t got = c.backward ? PrevWordBreak(text, c.from, n, c.lower, c.options) : NextWordBreak(text, c.from, n, c.options);
    EXPECT_EQ(got, c.expected) << (c.backward ? "back from " : "on from ") << c.from << " options " << c.options;
  }
}

class WordBreakDoubleByte : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::SetActiveCodePage(932);
    InitTextLocale(0, 0);
    ResetBreakClassTable();
  }
  void TearDown() override {
    plat::test::ClearResources();
    plat::test::SetActiveCodePage(1252);
    InitTextLocale(0, 0);
    ResetBreakClassTable();
  }
  // The table's texts take six consecutive resource ids; the second and fourth are left empty
  // here. The reset must follow the additions, or classes already built from older texts could
  // answer.
  static void Texts(const char* noBefore, const char* noAfter, const char* firsts, const char* seconds) {
    const char* texts[] = {noBefore, "", noAfter, "", firsts, seconds};
    for (int i = 0; i < 6; ++i) plat::test::AddString(kBreakTableText + i, texts[i]);
    ResetBreakClassTable();
  }
};

TEST_F(WordBreakDoubleByte, TheClassTableDecidesWithOptionOne) {
  // Pairs: both "0" marks the digits, "$"-like signs stick to the digits after them, "%" to those before.
  Texts("\u3002", "\uFF08", "0\uFFE50\u6F22", "00\uFF05\u5B57");
  struct Case {
    const char* what;
    const char *before, *after;
    int32_t options;
    bool breaks;
  } cases[] = {
      {"no break before a full stop", KAN, MARU, kBreakUseTable, false},
      {"without the table the kanji and the stop part", KAN, MARU, kBreakClassGroups, true},
      {"no break after an opening mark", KAKKO, KAN, kBreakUseTable, false},
      {"a digit keeps its percent sign", "1", WIDE_PERCENT, kBreakUseTable | kBreakClassGroups, false},
      {"the same pair without the table", "1", WIDE_PERCENT, kBreakClassGroups, true},
      {"a currency sign keeps its digit", WIDE_YEN, "1", kBreakUseTable | kBreakClassGroups, false},
      {"a declared pair stays together", KAN, JI, kBreakUseTable, false},
      {"the pair the other way round parts", JI, KAN, kBreakUseTable, true},
      {"two kanji group together under option 8", KAN, JI, kBreakClassGroups, false},
      {"one-byte letters are word characters", "a", "b", 0, false},
      {"a kanji and a letter part", KAN, "a", 0, true},
      {"punctuation joins letters only with option 0x20", "a", ",", kBreakClassGroups, true},
      {"punctuation joined to letters", "a", ",", kBreakClassGroups | kBreakPunctAsLetter, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CanBreakBetween(Ch(c.before), Ch(c.after), c.options), c.breaks) << c.what;
  // The pairs name just "0", yet 5 must carry the digit class as well.
  EXPECT_EQ(BreakClassOf('5') & kBreakDigit, kBreakDigit) << "digits are marked once pairs exist";
}

TEST_F(WordBreakDoubleByte, ScansStopAtBreaksAndTheWideBlank) {
  Texts("", "", "", "");
  // Byte offsets: KAN 0, JI 2, the wide blank 4, KAN 6, "ab" 8-9, KAN 10, end 12.
  const char text[] = KAN JI WIDE_BLANK KAN "ab" KAN;
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  EXPECT_EQ(DoubleByteBlank(), Ch(WIDE_BLANK));
  EXPECT_EQ(NextWordBreak(text, 0, n, kBreakClassGroups), 4);
  EXPECT_EQ(NextWordBreak(text, 0, n, kBreakClassGroups | kBreakSkipAfter), 6);
  EXPECT_EQ(NextWordBreak(text, 4, n, kBreakClassGroups | kBreakStopAfterBlanks), 6);
  EXPECT_EQ(NextWordBreak(text, 6, n, kBreakClassGroups), 8) << "the kanji before the letters";
  EXPECT_EQ(NextWordBreak(text, 0, n, 0), 2) << "kanji are no word characters: each is a word";
  EXPECT_EQ(PrevWordBreak(text, n, n, 0, kBreakClassGroups), 10);
  EXPECT_EQ(PrevWordBreak(text, 10, n, 0, kBreakClassGroups), 8);
  EXPECT_EQ(PrevWordBreak(text, 6, n, 0, kBreakClassGroups | kBreakStepOneBlank), 0) << "over one blank, then the word";
  EXPECT_EQ(PrevWordBreak(text, 4, n, 0, kBreakClassGroups), 0);
  EXPECT_EQ(NextWordBreak(text, 0, 3, 0), 2) << "never past to, never half a character";
}

// The shipped texts, read as a double-byte system reads them.
TEST_F(WordBreakDoubleByte, TheShippedTextsMarkTheUsualCharacters) {
  // With added strings cleared and the table reset, the classes come from the shipped texts.
  plat::test::ClearResources();
  ResetBreakClassTable();
  EXPECT_TRUE(BreakClassOf(Ch(MARU)) & kBreakNoBefore);
  EXPECT_TRUE(BreakClassOf(Ch(KAKKO)) & kBreakNoAfter);
  EXPECT_TRUE(BreakClassOf(Ch("\x82\x50")) & kBreakDigit) << "the full-width 1";
  EXPECT_TRUE(BreakClassOf(Ch(WIDE_PERCENT)) & kBreakAfterDigit);
  EXPECT_TRUE(BreakClassOf(Ch(WIDE_YEN)) & kBreakBeforeDigit);
  EXPECT_TRUE(BreakClassOf(Ch("\x81\x63")) & kBreakPairFirst) << "the ellipsis";
  EXPECT_FALSE(CanBreakBetween(Ch(KAN), Ch(MARU), kBreakUseTable));
}

}  // namespace
