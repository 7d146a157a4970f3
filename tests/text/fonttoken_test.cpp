/*
 * Runs font map text through a FontTokenizer with an in-memory reader and compares the token codes
 * that come back. Tokens() drains a text into one string for the table tests, while the last test
 * brings a reader that fails. Start comes before NextToken, and the caller has to act on two
 * tokens: ReadQuoted after a quote, NextLine after a comment.
 */
#include "text/fonttoken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tokens of a text as "code" or "code:text" for names and numbers, separated by blanks.
std::string Tokens(const std::string& text, int32_t* reads = nullptr) {
  size_t at = 0;
  int32_t count = 0;
  FontTokenizer tokens;
  EXPECT_EQ(tokens.Start([&](void* buffer, int32_t size) -> int32_t {
    ++count;
    // Once the text is used up n is 0, and that empty read is what ends the file.
    const size_t n = std::min(static_cast<size_t>(size), text.size() - at);
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<int32_t>(n);
  }),
            0);
  std::string out;
  for (int guard = 0; guard < 10000; ++guard) {
    const int t = tokens.NextToken();
    if (!out.empty()) out += ' ';
    out += std::to_string(t);
    if (t == kTokName) out += std::string(":") + tokens.Text();
    if (t == kTokNumber) out += ":" + std::to_string(tokens.NumberValue());
    if (t == kTokQuote) {
      tokens.ReadQuoted();
      out += std::string("[") + tokens.Text() + "]";
    }
    // NextLine also swallows the line end: the comment rows go from 4 straight to 6, with no 12
    // between.
    if (t == kTokComment) tokens.NextLine();
    if (t == kTokEndOfFile || t == kTokReadError) break;
  }
  if (reads) *reads = count;
  return out;
}

TEST(FontTokenizer, TokenTable) {
  // Paired line ends, \r\n or \n\r, give one 12, but \r\r gives two. A doubled quote is no escape:
  // 'it''s' is two quoted texts.
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"Mac:Geneva => Win:Arial", "6 14 16:Geneva 15 7 14 16:Arial 18"},
      {"mAC : _default_=>win:\"Times New Roman\"", "6 14 11 15 7 14 13[Times New Roman] 18"},
      {"Map All none MAP", "8 9 10 8 18"},
      {"9 => 8 12x 0042", "17:9 15 17:8 16:12x 17:42"  " 18"},
      {"a\rb\nc\r\nd\n\re\r\rf", "16:a 12 16:b 12 16:c 12 16:d 12 16:e 12 12 16:f 18"},
      {"Win ; a comment: 1 => 2\nMac", "7 4 6 18"},
      {"Win -- dashes\nMac", "7 4 6 18"},
      {"Win;$!$:Mac", "7 6 18"},
      {"'it''s' \"open", "13[it] 13[s] 13[open] 18"},
      {"\x01\t Win\t", "7 18"},
      {"", "18"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(FontTokenizer, LongWordsAreCutAndTheBufferRefills) {
  const std::string longWord(300, 'x');
  // The 173 characters beyond the first 127 are dropped, not returned as a second name.
  EXPECT_EQ(Tokens(longWord + " Win"), "16:" + std::string(127, 'x') + " 7 18");
  std::string file;
  for (int i = 0; i < 200; ++i) file += "Mac:Geneva => Win:Arial\r\n";  // 5000 bytes
  int32_t reads = 0;
  const std::string tokens = Tokens(file, &reads);
  EXPECT_GT(reads, 4) << "read through the 1024-byte window";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "6 14 16:Geneva 15 7 14 16:Arial 12 ";
  EXPECT_EQ(tokens, expected + "18");
}

TEST(FontTokenizer, PlatformsOfTokens) {
  EXPECT_EQ(PlatformOfToken(kTokMac), 2u);
  EXPECT_EQ(PlatformOfToken(kTokWin), 1u);
  EXPECT_EQ(PlatformOfToken(kTokName), 0u);
}

TEST(FontTokenizer, AReadErrorEndsTheFile) {
  FontTokenizer tokens;
  int calls = 0;
  ASSERT_EQ(tokens.Start([&](void* buffer, int32_t size) -> int32_t {
    // The first read succeeds, so Win still arrives before the error; ReadError then gives the
    // code without its sign.
    if (calls++) return -5;
    std::memset(buffer, ' ', size);
    std::memcpy(buffer, "Win", 3);
    return size;
  }), 0);
  EXPECT_EQ(tokens.NextToken(), kTokWin);
  EXPECT_EQ(tokens.NextToken(), kTokReadError);
  EXPECT_EQ(tokens.ReadError(), 5);
}

}  // namespace
