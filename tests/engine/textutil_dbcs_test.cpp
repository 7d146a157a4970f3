// The engine's text helpers under the double-byte code page: double-byte characters are walked whole,
// so a trail byte that looks like a backslash or a wildcard never acts as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/str.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/text.h"
#include "tests/support/services_fake.h"
#include "text/services.h"

namespace {

#define HIRA_A "\x82\xA0"   // hiragana a
#define KATA_SO "\x83\x5C"  // katakana so: its trail byte is a backslash
#define WIDE_BLANK "\x81\x40"

void UseCodePage(unsigned codePage) {
  plat::test::SetActiveCodePage(codePage);
  InitTextLocale(0, 0);
}

class DoubleByte : public ::testing::Test {
 protected:
  void SetUp() override { UseCodePage(932); }
  void TearDown() override { UseCodePage(1252); }
};

long Match(const std::string& text, const char* pattern, int ignoreCase = 0, int longest = 0) {
  const char* t = text.data();
  const char* r = MatchWildcard(t, t + text.size(), pattern, ignoreCase, 0, longest);
  return r ? r - t : -1;
}

TEST_F(DoubleByte, WildcardsTakeWholeCharacters) {
  ASSERT_NE(DoubleByteFlag, 0u);
  EXPECT_EQ(Match(HIRA_A "b", "?b"), 3);
  EXPECT_EQ(Match(HIRA_A HIRA_A "b", "*b"), 5);
  EXPECT_EQ(Match(KATA_SO "x", KATA_SO "*"), 3);     // the trail backslash is no escape
  EXPECT_EQ(Match(KATA_SO "x", "\\" KATA_SO "x"), 3);  // an escaped double-byte character is literal whole
  EXPECT_EQ(Match(HIRA_A, "\x82"), -1);                // half a character never matches
  // The star's run never ends inside a character: the lone backslash is found, not the trail byte.
  EXPECT_EQ(Match(KATA_SO "\\", "*\\\\"), 3);
  EXPECT_EQ(Match(KATA_SO "\\", "*\\\\", 0, 1), 3);
}

TEST(SingleByte, WildcardsTakeBytesAndFoldTheCodePagesLetters) {
  UseCodePage(1252);
  EXPECT_EQ(Match(HIRA_A "b", "?b"), -1);
  EXPECT_EQ(Match(KATA_SO "\\", "*\\\\"), 2);
  EXPECT_EQ(Match("\xE9t\xE9", "\xC9T\xC9", 1), 3);
  EXPECT_EQ(Match("\xE9t\xE9", "\xC9T\xC9", 0), -1);
}

TEST_F(DoubleByte, TheDoubleByteBlankSeparatesWords) {
  EXPECT_EQ(IsWhiteSpaceChar(WIDE_BLANK), 1);
  EXPECT_EQ(CountWords("A" WIDE_BLANK "B" WIDE_BLANK), 2);
  EXPECT_EQ(CountWords(HIRA_A " " HIRA_A), 2);
  UseCodePage(1252);
  EXPECT_EQ(IsWhiteSpaceChar(WIDE_BLANK), 0);
  EXPECT_EQ(CountWords("A" WIDE_BLANK "B"), 1);
}

// Under a double-byte code page the word's end comes from the text subsystem's word breaking.
TEST_F(DoubleByte, WordEndsComeFromTheWordBreaker) {
  ScopedServices<TextServices> text(Text());
  static int calls;
  calls = 0;
  text->NextWordBreak = [](const char*, int32_t start, int32_t length, int32_t options) -> int32_t {
    ++calls;
    EXPECT_EQ(options, kWordBreakNextWord);
    return start + 2 <= length ? start + 2 : length;  // every word two bytes long
  };
  const char words[] = HIRA_A HIRA_A " x";
  int32_t length = 0;
  EXPECT_EQ(NextWord(words, words + sizeof words - 1, &length), words);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(calls, 1);

  UseCodePage(1252);
  EXPECT_EQ(NextWord(words, words + sizeof words - 1, &length), words);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(calls, 1);
}

// A lead byte as the range's last byte is a character of its own, and nothing past the range is read
// to tell whether it starts the double-byte blank (the buffer is exactly the range, for the sanitizer).
TEST_F(DoubleByte, RangesEndingInALeadByte) {
  const std::vector<char> range = {'A', ' ', 'B', '\x81'};
  int32_t length = 0;
  const char* end = range.data() + range.size();
  const char* second = NextWord(range.data() + 1, end, &length);
  EXPECT_EQ(second, range.data() + 2);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(MatchWildcard(range.data(), end, "A B?", 0, 1, 0), end);
  EXPECT_EQ(MatchWildcard(range.data(), end, "*\x81", 0, 0, 0), end);
}

TEST_F(DoubleByte, EscapesSkipTrailBytes) {
  char text[] = KATA_SO "a\\b -- c";
  StripEscapesAndComment(text);
  EXPECT_STREQ(text, KATA_SO "ab ");

  const char list[] = KATA_SO ",x";
  EXPECT_EQ(FindUnescapedChar(list, ','), list + 2);
  EXPECT_EQ(FindUnescapedChar(HIRA_A, 0xA0), nullptr);  // a trail byte is not the character
}

TEST_F(DoubleByte, StoredPathsKeepCharactersWhole) {
  char buffer[16];
  EXPECT_EQ(StoredPathToNative(":" KATA_SO ":" KATA_SO, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, ".\\" KATA_SO "\\" KATA_SO);
  StoredPathToNative(":" KATA_SO, buffer, 5);
  EXPECT_STREQ(buffer, ".\\" KATA_SO);
  StoredPathToNative(":" KATA_SO, buffer, 4);  // no room for the whole character
  EXPECT_STREQ(buffer, ".\\");
  StoredPathToNative("c:\\" KATA_SO "x", buffer, 5);
  EXPECT_STREQ(buffer, "c:\\");
}

}  // namespace
