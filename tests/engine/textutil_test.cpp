// The engine's pure text helpers: wildcards, words, escapes and comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/services.h"

namespace {

// Offset just past the match, or -1 for none.
long Match(const std::string& text, const char* pattern, int ignoreCase = 0, int blank = 0, int longest = 0) {
  const char* t = text.data();
  const char* r = MatchWildcard(t, t + text.size(), pattern, ignoreCase, blank, longest);
  return r ? r - t : -1;
}

struct WildCase {
  const char* text;
  const char* pattern;
  int ignoreCase, blank, longest;
  long expected;
};

const WildCase kWildCases[] = {
    {"hello world", "hello", 0, 0, 0, 5},  // anchored at the start, free at the end
    {"hello", "help", 0, 0, 0, -1},
    {"say hello", "hello", 0, 0, 0, -1},
    {"hello", "HELLO", 0, 0, 0, -1},
    {"hello", "HELLO", 1, 0, 0, 5},
    {"abc", "a?c", 0, 0, 0, 3},
    {"ac", "a?c", 0, 0, 0, -1},
    {"ab", "ab?", 0, 0, 0, -1},
    {"abcabc", "a*c", 0, 0, 0, 3},  // the shortest run
    {"abcabc", "a*c", 0, 0, 1, 6},  // the longest run
    {"abcbd", "a*b", 0, 0, 0, 2},
    {"abcbd", "a*b", 0, 0, 1, 4},
    {"a1b2b3c4c", "a*b*c", 0, 0, 0, 7},
    {"a1b2b3c4c", "a*b*c", 0, 0, 1, 9},
    {"xaby", "*b", 0, 0, 0, 3},
    {"abcabc", "*", 0, 0, 0, 6},  // a trailing star runs to the end
    {"abcabc", "a*", 0, 0, 0, 6},
    {"abcabc", "a*b*", 0, 0, 0, 6},
    {"abc", "a**c", 0, 0, 0, 3},
    {"abc", "*d", 0, 0, 0, -1},
    {"ABCabc", "*C", 1, 0, 0, 3},
    {"ABCabc", "*C", 1, 0, 1, 6},
    {"a*c", "a\\*c", 0, 0, 0, 3},  // escaped characters are literal
    {"abc", "a\\*c", 0, 0, 0, -1},
    {"a?c", "a\\?", 0, 0, 0, 2},
    {"abc", "a\\?", 0, 0, 0, -1},
    {"a\\b", "a\\\\b", 0, 0, 0, 3},
    {"a\\", "a\\", 0, 0, 0, 2},  // a lone backslash at the end stands for itself
    {"", "", 0, 0, 0, 0},
    {"", "*", 0, 0, 0, 0},
    {"", "?", 0, 0, 0, -1},
    {"a\tb", "a b", 0, 0, 0, -1},
    {"a\tb", "a b", 0, 1, 0, 3},  // with the blank option a blank matches any white space
    {"a\r\nb", "a  b", 0, 1, 0, 4},
};

TEST(MatchWildcard, Table) {
  for (const auto& c : kWildCases)
    EXPECT_EQ(Match(c.text, c.pattern, c.ignoreCase, c.blank, c.longest), c.expected)
        << "text \"" << c.text << "\" pattern \"" << c.pattern << "\" case " << c.ignoreCase << " longest "
        << c.longest;
}

TEST(MatchWildcard, StopsAtTheRangeEnd) {
  const char text[] = "abcdef";
  EXPECT_EQ(MatchWildcard(text, text + 3, "*", 0, 0, 0), text + 3);
  EXPECT_EQ(MatchWildcard(text, text + 3, "abcd", 0, 0, 0), nullptr);
  EXPECT_EQ(MatchWildcard(text, text + 3, "*c", 0, 0, 1), text + 3);
  EXPECT_EQ(MatchWildcard(text, text + 3, "*d", 0, 0, 1), nullptr);
}

TEST(MatchWildcard, NullArgumentsMatchNothing) {
  const char text[] = "abc";
  EXPECT_EQ(MatchWildcard(nullptr, text, "*", 0, 0, 0), nullptr);
  EXPECT_EQ(MatchWildcard(text, text + 3, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(MatchWildcard(text + 3, text, "*", 0, 0, 0), nullptr);
}

// Many stars over a long run of the same character, with no match at the end: a backtracking matcher
// takes exponential time here. This one finishes at once in both modes.
TEST(MatchWildcard, PathologicalPatternsFinish) {
  const std::string text(20000, 'a');
  std::string failing;
  for (int i = 0; i < 40; ++i) failing += "*a";
  std::string matching = failing;
  failing += "*b";
  EXPECT_EQ(Match(text, failing.c_str(), 0, 0, 0), -1);
  EXPECT_EQ(Match(text, failing.c_str(), 1, 0, 1), -1);
  EXPECT_EQ(Match(text, matching.c_str(), 0, 0, 0), 40);
  EXPECT_EQ(Match(text, matching.c_str(), 0, 0, 1), 20000);
  EXPECT_EQ(Match(text + "b", failing.c_str()), 20001);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  const char* end = text.data() + text.size();
  int32_t length = 0;
  for (const char* w = NextWord(text.data(), end, &length); w; w = NextWord(w + length, end, &length))
    words.emplace_back(w, static_cast<size_t>(length));
  return words;
}

TEST(NextWord, SplitsAtTabLineFeedReturnAndSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Words(""), V{});
  EXPECT_EQ(Words(" \t\r\n "), V{});
  EXPECT_EQ(Words("one"), V{"one"});
  EXPECT_EQ(Words("  one  two\tthree\r\nfour "), (V{"one", "two", "three", "four"}));
  EXPECT_EQ(Words("a,b;c\vd"), V{"a,b;c\vd"});  // only those four are blanks
}

TEST(NextWord, EndOfTextAndNulls) {
  int32_t length = 99;
  const char text[] = "word";
  EXPECT_EQ(NextWord(text, text, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(NextWord(nullptr, text, &length), nullptr);
  EXPECT_EQ(NextWord(text, text + 2, &length), text);  // the range cuts the word
  EXPECT_EQ(length, 2);
}

TEST(CountWords, CountsWhatNextWordFinds) {
  EXPECT_EQ(CountWords(nullptr), 0);
  EXPECT_EQ(CountWords(""), 0);
  EXPECT_EQ(CountWords("   "), 0);
  EXPECT_EQ(CountWords("one"), 1);
  EXPECT_EQ(CountWords(" one  two\tthree\r\nfour "), 4);
}

TEST(StripEscapesAndComment, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\\-b", "a-b"},
      {"a -- comment", "a "},
      {"--", ""},
      {"a\\--b", "a--b"},    // an escaped dash does not start a comment
      {"a\\---b", "a-"},     // ...but the two after it do
      {"x\\\\y", "x\\y"},
      {"\\\\--x", "\\"},
      {"trail\\", "trail"},  // a backslash at the end just goes
      {"a-b-c", "a-b-c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.in, c.in + std::strlen(c.in) + 1);
    StripEscapesAndComment(buffer.data());
    EXPECT_STREQ(buffer.data(), c.out) << "from \"" << c.in << "\"";
  }
  StripEscapesAndComment(nullptr);
}

TEST(FindUnescapedChar, Table) {
  struct Case {
    const char* text;
    char ch;
    long expected;
  };
  const Case cases[] = {
      {"a,b", ',', 1},
      {"a\\,b,c", ',', 4},
      {"a\\,b", ',', -1},
      {"\\\\,", ',', 2},  // an escaped backslash does not escape what follows it
      {"abc", 'x', -1},
      {"a\\b", '\\', 1},
      {"", ',', -1},
  };
  for (const auto& c : cases) {
    const char* r = FindUnescapedChar(c.text, static_cast<unsigned char>(c.ch));
    EXPECT_EQ(r ? r - c.text : -1, c.expected) << "in \"" << c.text << "\"";
  }
  EXPECT_EQ(FindUnescapedChar(nullptr, ','), nullptr);
}

TEST(IsWhiteSpaceChar, TheFourBlanks) {
  EXPECT_EQ(IsWhiteSpaceChar(nullptr), 0);
  for (const char* s : {"\t", "\n", "\r", " "}) EXPECT_EQ(IsWhiteSpaceChar(s), 1) << int(s[0]);
  for (const char* s : {"a", "\v", "\f", "", "\xA0"}) EXPECT_EQ(IsWhiteSpaceChar(s), 0) << int(s[0]);
}

}  // namespace
