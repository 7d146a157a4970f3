/*
 * Feeds source text to the tokenizer and compares the outcome with tables written by hand. On
 * success Describe turns the token stream into one line of text, so a case can be compared as a
 * string; on failure the error code and the range it covers are checked. ScanTest makes the call
 * and leaves code and range in members that the tests read afterwards. The later tests go through
 * the whole compiler, some of them under a double-byte code page.
 */
#include "expr/ev_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "base/byteio.h"
#include "base/str_w.h"
#include "platform/text.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "tests/support/compile_fixture.h"

namespace {

using compiletest::CompileTest;
using compiletest::kIcon;

// The stream as "code:payload" records, blanks shown as 25 with their payload; variables as v<id>
// (with @ for the run-time icon flag, @n for an icon index), functions as f<id>.
std::string Describe(MemHandle stream, int32_t length) {
  std::string out;
  // The lock must last as long as the reader, which works on the locked pointer. A blank's payload
  // stands before the separator, so "x to 10" reads "24:v1 25:  51 25:  17:10" with two spaces
  // after 25:.
  MemLockGuard lock(stream);
  TokenReader reader(lock.as<uint8_t>(), static_cast<uint32_t>(length));
  TokenRecord r;
  while (reader.Next(&r)) {
    if (r.code == kTokEnd) break;
    if (!out.empty()) out += ' ';
    out += std::to_string(r.code);
    if (r.code == kTokVariable) {
      VariableOperand v = LoadVariableOperand(r.payload);
      out += ":v" + std::to_string(v.id);
      if (v.runtime_icon) out += "@";
      if (v.icon_index) out += "@" + std::to_string(v.icon_index);
    } else if (r.code == kTokFunction) {
      out += ":f" + std::to_string(LoadU16LE(r.payload));
    } else if (r.payload) {
      out += ":" + std::string(reinterpret_cast<const char*>(r.payload), r.length);
    }
  }
  // Leaving the loop is no proof of a whole stream: without this check a malformed one could pass
  // as a shorter result.
  EXPECT_FALSE(reader.Broken());
  return out;
}

struct ScanCase {
  const char* text;
  char decimal;
  char list;
  const char* stream;
};

class ScanTest : public CompileTest {
 protected:
  // The error code and the start are refreshed by each call, but length_ only by a failing one, so
  // read it after an error.
  std::string Tokens(const char* text, char decimal = '.', char list = ',', int statement = 0) {
    MemHandle stream = 0;
    int32_t start = 0, length = 0;
    err_ = TokenizeText(kIcon, text, &stream, statement, decimal, list, &start, &length);
    start_ = start;
    if (err_) {
      length_ = length;
      return "error " + std::to_string(err_);
    }
    std::string d = Describe(stream, length);
    MemFree(stream);
    return d;
  }
  int err_ = 0;
  int32_t start_ = 0;
  int32_t length_ = 0;
};

TEST_F(ScanTest, TokenTable) {
  const uint32_t sub_str = SysFuncIdByName("SubStr");
  const std::string f = std::to_string(sub_str);
  // Nine digits keep code 17 while ten get 19, as does a number with a decimal point at either
  // end. There are no exponents: "3e2" splits into the number 3 and a variable. A decimal comma is
  // stored as a point, so "1,5" becomes 19:1.5.
  const ScanCase cases[] = {
      {"", '.', ',', ""},
      {"   ", '.', ',', ""},
      {"1234567890", '.', ',', "19:1234567890"},
      {"123456789", '.', ',', "17:123456789"},
      {".5", '.', ',', "19:.5"},
      {"12.", '.', ',', "19:12."},
      {"3e2", '.', ',', "17:3 24:v6"},
      {"1,5", ',', ';', "19:1.5"},
      {"\"a\\qb\"", '.', ',', "18:a\\qb"},
      {"\"t\\t\\\"\\\\\"", '.', ',', "18:t\t\"\\"},
      {"#abc_1 #X", '.', ',', "34:abc_1 25:  34:X"},
      {"my score + Total", '.', ',', "24:v3 25:  5 25:  24:v5"},
      {"x to 10", '.', ',', "24:v1 25:  51 25:  17:10"},
      {"end  if", '.', ',', "45 25:   42"},
      {"IconTitle@\"Intro\"", '.', ',', "24:v8381@7"},
      {"x@y", '.', ',', "24:v1@ 24:v2"},
      {"@\"Intro\"", '.', ',', "24:v8374@7"},
      {"a<=b<>c>=x**y:=[]^&|~", '.', ',',
       "24:v7 10 24:v8 12 24:v10 11 24:v1 37 24:v2 16 53 54 35 13 14 15"},
      {"x -- note", '.', ',', "24:v1 25:  25:; note"},
      {"x \xAC \r\n+ 1", '.', ',', "24:v1 25:  25:\xAC 5 25:  17:1"},
      {"TRUE false On OFF test", '.', ',', "21 25:  20 25:  40 25:  41 25:  36"},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(Tokens(c.text, c.decimal, c.list), c.stream) << c.text;
  EXPECT_EQ(Tokens("SubStr(x, 1, 2)"), "33:f" + f + " 1 24:v1 38 25:  17:1 38 25:  17:2 2");
  // A name at a line's end followed by "(" on the next line is a function.
  EXPECT_EQ(Tokens("SubStr\r\n(x)"), "33:f" + f + " 23 1 24:v1 2");
  // With "," as the decimal character and ";" as the list separator.
  EXPECT_EQ(Tokens("SubStr(1,5;2)", ',', ';'), "33:f" + f + " 1 19:1.5 38 17:2 2");
}

struct ErrorCase {
  const char* text;
  int error;
  int32_t start;
  int32_t length;
};

TEST_F(ScanTest, ScanErrors) {
  // These reach the length limits. A name of 41 characters gives error 27, one of 410 gives 2
  // instead, and 256 characters after the # give 43.
  const std::string long41(41, 'n');
  const std::string long410(410, 'n');
  const std::string sym256 = "#" + std::string(256, 's');
  // In x@"Nowhere" the range 2, 9 takes just the title with both quotes, whereas 1 + Key@"Intro"
  // reports 4, 11, the entire reference. An unclosed string is marked by its opening quote alone.
  const ErrorCase cases[] = {
      {"\"abc", 3, 0, 1},
      {"x + \"a\rb\"", 3, 4, 1},
      {"x $ 1", 4, 2, 1},
      {"x @\"Intro\"", 6, 2, 1},
      {"#", 43, 0, 0},
      {"# a", 43, 0, 0},
      {sym256.c_str(), 43, 0, 256},
      {long41.c_str(), 27, 0, 41},
      {long410.c_str(), 2, 0, 410},
      {"nothing + 1", 22, 0, 7},
      {"unstored", 22, 0, 8},
      {"NoSuchFunction(1)", 21, 0, 14},
      {"x@\"Nowhere\"", 23, 2, 9},
      {"x@\"Twice\"", 26, 2, 7},
      {"x@\"Untitled\"", 28, 2, 10},
      {"1 + Key@\"Intro\"", 24, 4, 11},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Tokens(c.text), "error " + std::to_string(c.error)) << c.text;
    EXPECT_EQ(start_, c.start) << c.text;
    EXPECT_EQ(length_, c.length) << c.text;
  }
}

TEST_F(ScanTest, KeywordsIgnoreCaseAndLength) {
  EXPECT_EQ(LookupKeyword("REPEAT"), kTokRepeat);
  EXPECT_EQ(LookupKeyword("Down"), kTokDown);
  EXPECT_EQ(LookupKeyword("repeats"), 0);
  EXPECT_EQ(LookupKeyword("whilex"), 0);
  EXPECT_EQ(LookupKeyword(""), 0);
}

// Statement shapes: calculations (statement flag 1) against single expressions.
TEST_F(ScanTest, StatementShapes) {
  // The same text can pass or fail by its flag: "x + 1" is an expression but gives 13 as a
  // statement. The two nested cases differ by one pair of parentheses, which is where error 1
  // begins.
  const struct {
    const char* text;
    int statement;
    int error;
  } cases[] = {
      {"x = 5", 1, 0},
      {"if x = 5 then y := 1", 1, 0},
      {"x + 1", 1, 13},
      {"3 + x", 1, 17},
      {"x", 1, 13},
      {"x", 0, 0},
      {"x + 1", 0, 0},
      {"Test(x, y := 1, a := 2)", 1, 0},
      {"-- only a comment\r\n\r\n   \r\nx := 1", 1, 0},
      {"if x then\r\ny := 2\r\nend if", 1, 0},
      {"Random := 1", 1, 12},
      {"Precision := 1", 1, 0},
      {"SubStr(x, 1, 2) := 3", 1, 12},
      {"repeat with a in [1, 2]\r\nend repeat", 1, 0},
      {"x, y", 1, 13},
      {")", 0, 9},
      {"(((((((((((((((1)))))))))))))))", 0, 0},
      {"((((((((((((((((1))))))))))))))))", 0, 1},
  };
  for (const auto& c : cases) {
    std::string got = Tokens(c.text, '.', ',', c.statement);
    EXPECT_EQ(err_, c.error) << c.text << " -> " << got;
  }
}

// Literals whose payload would hold the byte of their own token code cannot be stored in the stream.
TEST_F(ScanTest, ControlBytesEqualToTheirCodeAreRefused) {
  // 0x12 is 18, the code of a string token, and 0x19 below is 25, the code of blanks and comments.
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(Tokens("\"a\x12" "b\""), "error 5");
  EXPECT_EQ(start_, 0);
  EXPECT_EQ(Tokens("x -- a\x19" "b"), "error 5");
  EXPECT_EQ(start_, 2);
  // Other control bytes are carried.
  EXPECT_EQ(Tokens("\"a\x13" "b\""), "18:a\x13" "b");
}

TEST_F(ScanTest, CompileExpressionGivesTheTokenizerRange) {
  EXPECT_EQ(Compile("1 + nothing", 0), 22);
  EXPECT_EQ(code_, 0u);
  EXPECT_EQ(error_start_, 4);
  EXPECT_EQ(error_length_, 7);
}

}  // namespace

namespace {

class DoubleByteCompile : public compiletest::CompileTest {
 protected:
  // The page is switched before the base fixture starts and switched back after it has ended, with
  // InitTextLocale run after each change. Leaving 932 active would carry double-byte rules into
  // later tests of the same process.
  void SetUp() override {
    plat::test::SetActiveCodePage(932);
    InitTextLocale(0, 0);
    CompileTest::SetUp();
  }
  void TearDown() override {
    CompileTest::TearDown();
    plat::test::SetActiveCodePage(1252);
    InitTextLocale(0, 0);
  }
};

// Full-width letters and digits outside strings fold to their half-width forms; error ranges count
// characters.
TEST_F(DoubleByteCompile, FoldsAndCountsCharacters) {
  ASSERT_NE(IsDbcsCodePage(), 0);
  EXPECT_EQ(Compile("\x82\x98 := \x82\x50", 1), 0);  // full-width x and 1
  EXPECT_EQ(Printed(), "x := 1");
  EXPECT_EQ(Compile("x := \"\x82\x98\x82\xA0\"", 1), 0);  // kept as typed inside the string
  EXPECT_EQ(Printed(), "x := \"\x82\x98\x82\xA0\"");
  // The quoted character takes two bytes but counts as one: quote, character, quote, blank, ^ and
  // blank put the name at 6, where a byte count would give 7.
  EXPECT_EQ(Compile("\"\x82\xA0\" ^ nothing", 0), 22);
  EXPECT_EQ(error_start_, 6);
  EXPECT_EQ(error_length_, 7);
}

TEST_F(ScanTest, ErrorRangesStayInsideTheText) {
  // A continuation at the very end leaves an empty statement behind the text; found by fuzzing.
  for (const char* text : {"\xac\r\r", "a\xac\r\r", "1 +\xac\r"}) {
    if (Compile(text, 0, ',', ';') == 0) continue;
    const int32_t n = static_cast<int32_t>(std::string(text).size());
    EXPECT_GE(error_start_, 0) << text;
    EXPECT_GE(error_length_, 0) << text;
    // Start plus length may equal n, which allows an empty range just behind the last character.
    EXPECT_LE(error_start_ + error_length_, n) << text;
  }
}

}  // namespace
