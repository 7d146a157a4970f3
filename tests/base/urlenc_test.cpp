/*
 * Checks percent-encoding, in-place decoding and the word checksum against fixed tables.
 */
#include "base/urlenc.h"

#include <gtest/gtest.h>

#include <string>

#include "base/mem32_w.h"
#include "base/utils.h"

namespace {
std::string Encoded(const char* text, uint8_t mask) {
  char* out = UrlEncode(text, mask);
  std::string s = out ? out : "<null>";
  MemUnlockFree(out);
  return s;
}
// UrlDecode edits in place, so it works on a copy that is re-read up to its new terminator.
std::string Decoded(std::string text) {
  UrlDecode(text.data());
  return std::string(text.c_str());
}
}  // namespace

TEST(UrlText, EncodeByClassMask) {
  EXPECT_EQ(Encoded("a b/c?d", 15), "a%20b/c%3Fd");
  EXPECT_EQ(Encoded("a b/c?d", 1), "a%20b%2Fc%3Fd");
  EXPECT_EQ(Encoded("\xE9~", 15), "%E9%7E");
  EXPECT_EQ(Encoded(nullptr, 15), "<null>");
}

// A single hex digit is accepted only at the end of the text: "%4" gives 0x40, while "%4g" stays
// as it is.
TEST(UrlText, DecodeOnlyRealEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41%42", "AB"}, {"%4", "\x40"},   {"a+b", "a+b"},       {"100%", "100%"},
      {"%zz", "%zz"},   {"%4g", "%4g"},   {"%e9x", "\xE9x"},    {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.in), c.out) << c.in;
}

// The expected sums start from the byte length, add a word, OR in a count that falls by 4, and
// leave out the last word: 12 + 1 = 13, 13 | 12 = 13, 13 + 2 = 15, 15 | 8 = 15.
TEST(WordChecksums, Table) {
  const uint8_t eight[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(WordChecksum(eight, 8), (8u + 1) | 8);
  EXPECT_EQ(WordChecksum(eight, 4), 4u);
  EXPECT_EQ(WordChecksum(eight, 0), 0u);
  const uint8_t twelve[12] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_EQ(WordChecksum(twelve, 12), (((12u + 1) | 12) + 2) | 8);
}

TEST(UrlText, EachCallerNamesItsClassTable) {
  EXPECT_EQ(Encoded("a*b}c", 15), "a%2Ab}c") << "the runtime keeps '}' and encodes '*'";
  char* out = UrlEncode("a*b}c", 15, UrlClasses::kPlugin);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "a*b%7Dc");
  MemUnlockFree(out);
}
