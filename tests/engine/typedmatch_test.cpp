// Judging typed text against a response's pattern, and the character classes the matcher shares.
#include "engine/typedmatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/set.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "platform/mem.h"
#include "platform/text.h"
#include "tests/support/services_fake.h"

namespace {

enum Option : unsigned { kCase = 1, kPunct = 2, kSurplus = 4, kOrder = 8, kSpaces = 16 };

TypedMatchOptions Options(unsigned bits, int32_t minimum = 0) {
  TypedMatchOptions o;
  o.ignoreCase = bits & kCase;
  o.ignorePunctuation = bits & kPunct;
  o.ignoreSurplusWords = bits & kSurplus;
  o.anyWordOrder = bits & kOrder;
  o.ignoreSpaces = bits & kSpaces;
  o.minimumWords = minimum;
  return o;
}

struct Case {
  const char* pattern;
  const char* typed;
  unsigned options;
  int32_t minimum;
  uint16_t tries;
  int expected;
};

const Case kCases[] = {
    {"yes|yeah", "yeah", 0, 0, 1, 1},
    {"yes|yeah", "nope", 0, 0, 1, 0},
    {"ye\\|s", "ye|s", 0, 0, 1, 1},  // an escaped bar does not separate
    {"ye\\|s", "ye", 0, 0, 1, 0},
    {"red apple", "red apple", 0, 0, 1, 1},
    {"red apple", "apple red", 0, 0, 1, 0},
    {"red apple", "apple red", kOrder, 0, 1, 1},
    {"red apple", "big red apple", 0, 0, 1, 0},
    {"red apple", "big red apple", kSurplus, 0, 1, 1},
    {"red apple", "red", 0, 1, 1, 1},  // one word is enough
    {"red apple", "red", 0, 0, 1, 0},
    {"~red", "blue", kSurplus, 0, 1, 1},
    {"~red", "", kSurplus, 0, 1, 1},
    {"~red", "red", kSurplus, 0, 1, 0},
    {"~red", "blue", 0, 0, 1, 0},  // a typed word that matches nothing fails the alternative
    {"~red", "", 0, 0, 1, 1},
    {"#2 Paris", "Paris", 0, 0, 2, 1},
    {"#2 Paris", "Paris", 0, 0, 1, 0},
    {"#2 Paris|#1 Rome", "Rome", 0, 0, 1, 1},
    {"#Paris", "Paris", 0, 0, 1, 1},  // a "#" without a digit is dropped
    {"colo?r", "colour", 0, 0, 1, 1},
    {"colo?r", "color", 0, 0, 1, 0},
    {"colo*r", "color", 0, 0, 1, 1},
    {"colo*r", "colour", 0, 0, 1, 1},
    {"apple", "apple!", kPunct, 0, 1, 1},
    {"apple", "apple!", 0, 0, 1, 0},
    {"apple pie", "apple , pie", kPunct, 0, 1, 1},
    {"apple pie", "apple , pie", 0, 0, 1, 0},
    {"don't", "dont", kPunct, 0, 1, 0},  // the pattern's own punctuation must be typed
    {"dont", "don't", kPunct, 0, 1, 1},  // typed punctuation that does not match is passed over
    {"yes", "YES", kCase, 0, 1, 1},
    {"yes", "YES", 0, 0, 1, 0},
    {"no", "no no", 0, 0, 1, 0},  // one pattern word matches one typed word
    {"no", "no no", kSurplus, 0, 1, 1},
    {"", "", 0, 0, 1, 1},  // no words against no words
    {"", "word", 0, 0, 1, 0},
    {"new york", "newyork", kSpaces, 0, 1, 0},
    {"newyork", "new york", kSpaces, 0, 1, 1},
    {"   red", "red", 0, 0, 1, 1},  // leading blanks of an alternative
    {"a\\*b", "a*b", 0, 0, 1, 1},
    {"a\\*b", "axb", 0, 0, 1, 0},
    {"ab\\", "ab", 0, 0, 1, 0},  // a backslash ending a word matches nothing
};

TEST(MatchTypedPattern, GrammarAndOptions) {
  for (const Case& c : kCases)
    EXPECT_EQ(MatchTypedPattern(c.pattern, c.typed, c.tries, Options(c.options, c.minimum), 0), c.expected)
        << "pattern '" << c.pattern << "' typed '" << c.typed << "' options " << c.options;
}

TEST(MatchTypedPattern, IncrementalWordsCountAcrossTries) {
  TypedMatchOptions o = Options(0, 2);
  o.incremental = true;
  const size_t blocks = plat::test::LiveBlockCount();
  MemHandle set = SetNew();
  ASSERT_NE(set, 0u);
  EXPECT_EQ(MatchTypedPattern("red green", "red", 1, o, set), 0);
  EXPECT_EQ(MatchTypedPattern("red green", "green", 2, o, set), 1);
  EXPECT_EQ(SetCount(set), 2);
  SetFree(set);
  o.incremental = false;
  EXPECT_EQ(MatchTypedPattern("red green", "green", 2, o, 0), 0);
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks) << "a set made for the call is freed";
}

TEST(MatchTypedPattern, NoSetNoMatch) {
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(MatchTypedPattern("yes", "yes", 1, Options(0), 0), 0);
  plat::test::FailAllocationsAfter(-1);
}

// A title loses its backslashes before it becomes the pattern: "ye\|s" is two alternatives.
TEST(MatchTypedPattern, TitlesLoseTheirEscapes) {
  char title[] = "ye\\|s";
  StripEscapesAndComment(title);
  EXPECT_EQ(MatchTypedPattern(title, "s", 1, Options(0), 0), 1);
  EXPECT_EQ(MatchTypedPattern(title, "ye", 1, Options(0), 0), 1);
}

TEST(MatchTypedText, ReadsTheLabelExpression) {
  ScopedServices<EngineServices> engine(Engine());
  engine->EvaluateIconProperty = [](uint32_t, uint16_t property, Value* out, uint32_t) -> int32_t {
    if (property != kPropLabelExpression) return kEngineErrNoProperty;
    SetValueText(out, "ye\\|s");
    return 0;
  };
  engine->GetIconPropertyValue = [](uint32_t, uint16_t, int32_t d) -> int32_t { return d; };
  EXPECT_EQ(MatchTypedText(0x10005, "ye|s", 1, 0), 1);
  EXPECT_EQ(MatchTypedText(0x10005, "ye", 1, 0), 0);
}

// Many stars over a long word that never matches: the steps grow with pattern length times word
// length, never with the number of ways to place the stars.
TEST(MatchTypedWord, StarsTakeBoundedSteps) {
  const std::string word(2000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  typedmatch_test::ResetSteps();
  EXPECT_EQ(MatchTypedWord(word.data(), word.data() + word.size(), pattern.c_str(), 0, 1, 1), nullptr);
  const uint64_t bound = (pattern.size() + 1) * (word.size() + 1);
  EXPECT_LE(typedmatch_test::Steps(), bound);
  EXPECT_GT(typedmatch_test::Steps(), 0u);
  const std::string text = word + "b";
  EXPECT_EQ(MatchTypedWord(text.data(), text.data() + text.size(), pattern.c_str(), 0, 0, 1), text.data() + text.size());
}

TEST(MatchTypedWord, LongestAndNearest) {
  const char text[] = "abcbd";
  EXPECT_EQ(MatchTypedWord(text, text + 5, "a*b", 0, 0, 1), text + 4);
  EXPECT_EQ(MatchTypedWord(text, text + 5, "a*b", 0, 0, 0), text + 2);
  EXPECT_EQ(MatchTypedWord(text, text + 5, "a*", 0, 0, 1), text + 5);
  EXPECT_EQ(MatchTypedWord(text, text + 5, "x", 0, 0, 1), nullptr);
  EXPECT_EQ(MatchTypedWord(text, text, "", 0, 0, 1), text);
  EXPECT_EQ(MatchTypedWord(text, text, "*", 0, 0, 1), text);
  EXPECT_EQ(MatchTypedWord(text, text, "?", 0, 0, 1), nullptr);
}

TEST(CharacterClasses, SingleByte) {
  EXPECT_EQ(IsPunctuationChar("!"), 1);
  EXPECT_EQ(IsPunctuationChar("a"), 0);
  EXPECT_EQ(IsPunctuationChar(""), 0);
  EXPECT_EQ(IsPunctuationChar(nullptr), 0);
  EXPECT_EQ(IsAllPunctuation("!?.", 3), 1);
  EXPECT_EQ(IsAllPunctuation("!a", 2), 0);
  EXPECT_EQ(IsAllPunctuation("a", 0), 1);
  EXPECT_EQ(IsWordBreakChar(nullptr), 1);
  EXPECT_EQ(IsWordBreakChar(""), 1);
  EXPECT_EQ(IsWordBreakChar(" "), 1);
  EXPECT_EQ(IsWordBreakChar(","), 1);
  EXPECT_EQ(IsWordBreakChar("x"), 0);
  const char text[] = "cat concat";
  EXPECT_EQ(IsWholeWordAt(text, text, text + 3), 1);
  EXPECT_EQ(IsWholeWordAt(text, text + 4, text + 7), 0);
  EXPECT_EQ(IsWholeWordAt(text, text + 3, text + 3), 0);  // an empty match is no word
  EXPECT_EQ(IsDbcsWordChar("\x82"), 1);
  char chars[] = "a-b-c";
  RemoveChar(chars, '-');
  EXPECT_STREQ(chars, "abc");
}

#define HIRA_A "\x82\xA0"      // hiragana a
#define KATA_SO "\x83\x5C"     // katakana so: its trail byte is a backslash
#define WIDE_EXCL "\x81\x49"   // full-width exclamation mark
#define WIDE_A "\x82\x60"      // full-width A
#define WIDE_BLANK "\x81\x40"  // full-width blank

class DoubleByteMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::SetActiveCodePage(932);
    InitTextLocale(0, 0);
  }
  void TearDown() override {
    plat::test::SetActiveCodePage(1252);
    InitTextLocale(0, 0);
  }
};

TEST_F(DoubleByteMatching, CharactersAreWholeAndTrailBytesAreNotSyntax) {
  ASSERT_NE(DoubleByteFlag, 0u);
  const Case cases[] = {
      {HIRA_A KATA_SO, HIRA_A KATA_SO, 0, 0, 1, 1},
      {HIRA_A "?", HIRA_A KATA_SO, 0, 0, 1, 1},  // "?" takes the whole character
      {"?", HIRA_A, 0, 0, 1, 1},
      {"??", HIRA_A, 0, 0, 1, 0},
      {KATA_SO "|x", KATA_SO, 0, 0, 1, 1},  // the trail byte of so is no escape
      {"x|" KATA_SO, KATA_SO, 0, 0, 1, 1},
      {HIRA_A, HIRA_A WIDE_EXCL, kPunct, 0, 1, 1},  // a full-width punctuation mark is passed over
      {HIRA_A, HIRA_A WIDE_EXCL, 0, 0, 1, 0},
      {HIRA_A " " KATA_SO, HIRA_A WIDE_BLANK KATA_SO, 0, 0, 1, 1},  // the full-width blank separates words
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchTypedPattern(c.pattern, c.typed, c.tries, Options(c.options, c.minimum), 0), c.expected)
        << "pattern '" << c.pattern << "' typed '" << c.typed << "'";
  EXPECT_EQ(IsPunctuationChar(WIDE_EXCL), 1);
  EXPECT_EQ(IsPunctuationChar(WIDE_A), 0);
  EXPECT_EQ(IsPunctuationChar(HIRA_A), 0);
  EXPECT_EQ(IsWordBreakChar(HIRA_A), 1);
  char text[] = KATA_SO "\\" KATA_SO;
  RemoveChar(text, '\\');
  EXPECT_STREQ(text, KATA_SO KATA_SO);
  EXPECT_EQ(IsDbcsWordChar(HIRA_A), 0);
  EXPECT_EQ(IsDbcsWordChar("a"), 1);
  const char words[] = HIRA_A HIRA_A " x";
  EXPECT_EQ(IsWholeWordAt(words, words, words + 4), 1);
  EXPECT_EQ(IsWholeWordAt(words, words, words + 2), 0);  // the same class runs on
}

}  // namespace
