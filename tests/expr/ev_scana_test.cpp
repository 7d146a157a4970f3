/*
 * Compiles text and prints the code back as text, to pin down what the printer normalises and what
 * it keeps. The tests share one fixture: Compile leaves its result in code_ and the error range
 * beside it, and Printed and the checks on stored code read from there, so a compile has to come
 * first. Messages for compile errors and damaged streams are covered too.
 */
#include "base/intl_w.h"
#include "expr/ev_scana.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/cplinks.h"
#include "tests/support/compile_fixture.h"

namespace {

using compiletest::CompileTest;

class PrintTest : public CompileTest {
 protected:
  std::string RoundTrip(const char* text, int statement = 1, char decimal = '.', char list = ',') {
    int err = Compile(text, statement, decimal, list);
    if (err) return "error " + std::to_string(err);
    return Printed();
  }
  // Takes over the handle: the text is copied out before the block is unlocked and freed, so h
  // must not be used again.
  static std::string Message(MemHandle h) {
    std::string s = static_cast<const char*>(MemLock(h));
    MemUnlock(h);
    MemFree(h);
    return s;
  }
};

TEST_F(PrintTest, RoundTrips) {
  // Names and keywords come back in their stored spelling, blanks and comments as typed. A
  // statement's "=" prints as ":=", while the one in an if condition stays. "\q" is no escape, so
  // its backslash is text and prints doubled.
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"x = 5", "x := 5"},
      {"x:=y+1", "x:=y+1"},
      {"y := \"a\tb\"", "y := \"a\\tb\""},
      {"y := \"a\\qb\"", "y := \"a\\\\qb\""},
      {"y := \"say \\\"hi\\\"\"", "y := \"say \\\"hi\\\"\""},
      {"-- note\r\nx := 1", "-- note\r\nx := 1"},
      {"x := 1 --set\r\n", "x := 1 --set\r\n"},
      {"x := 1 + \xAC\r\n 2", "x := 1 + \xAC\r\n 2"},
      {"if X = 5 THEN\r\n  Y := #Sym\r\nEND IF", "if x = 5 then\r\n  y := #Sym\r\nend if"},
      {"my score := total", "my score := Total"},
      {"x := IconTitle@\"Intro\"", "x := IconTitle@\"Intro\""},
      {"x := IconTitle@\"Say \\\"hi\\\"\"", "x := IconTitle@\"Say \\\"hi\\\"\""},
      {"x := IconTitle@y", "x := IconTitle@y"},
      {"x := [1, 2.50]", "x := [1, 2.50]"},
      {"x := subSTR(\"abc\", 1, 2)", "x := SubStr(\"abc\", 1, 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.text), c.printed) << c.text;
}

TEST_F(PrintTest, LocaleDecimalAndListSeparator) {
  // Zero for both separators in the call below makes the compiler use these two characters.
  g_locale.decimal_char = ',';
  g_locale.list_char = ';';
  EXPECT_EQ(RoundTrip("[1,5; 2]", 0, 0, 0), "[1,5; 2]");
  g_locale = LocaleSettings{};
  g_compiler_links = DefaultCompilerLinks();
  g_compiler_links.find_icons_by_title = nullptr;  // not reached below
  EXPECT_EQ(RoundTrip("[1.5, 2]", 0), "[1.5, 2]");
}

TEST_F(PrintTest, ErrorPlacement) {
  // In the second case y sits at 11 in the typed text; the printed form, with its longer ":=" and
  // doubled backslash, would put it at 13.
  const struct {
    const char* text;
    int statement;
    int error;
    int32_t start;
    int32_t length;
  } cases[] = {
      // The error lies on the last token; the "=" typed for ":=" keeps the places in step.
      {"x = 1 +", 1, 14, 6, 1},
      {"x = \"a\\qb\" y", 1, 5, 11, 1},
      // An error on the end itself covers the whole text.
      {"x := (1", 1, 8, 0, 7},
      {"x := 1\r\ny := (2", 1, 8, 0, 15},
      {"if x then\r\ny := 1\r\n", 1, 36, 0, 19},
      {"x := [1, 2: 3]", 1, 45, 10, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compile(c.text, c.statement), c.error) << c.text;
    EXPECT_EQ(error_start_, c.start) << c.text;
    EXPECT_EQ(error_length_, c.length) << c.text;
  }
}

TEST_F(PrintTest, FormatCompileError) {
  EXPECT_EQ(Message(FormatCompileError(22, "1 + nothing", 4, 7)), "Variable 'nothing' is not defined.");
  EXPECT_EQ(Message(FormatCompileError(70, "", 0, 0)), "An internal error 70 occurred.");
  EXPECT_EQ(Message(FormatCompileError(35, "if x", 0, 4)), "");
  EXPECT_EQ(Message(FormatCompileError(0, "x", 0, 1)), "");
  EXPECT_EQ(Message(FormatCompileError(5, "x", 0, 1)), "Syntax error.");
  const std::string long_name(600, 'n');
  // A 600-character name is cut short: the whole message has 409 characters.
  EXPECT_EQ(Message(FormatCompileError(21, long_name.c_str(), 0, 600)).size(), 410u - 1);
}

TEST_F(PrintTest, StoredExpressionTests) {
  ASSERT_EQ(Compile("\"abc\" -- a comment", 0), 0);
  {
    // The inner block ends the lock before the next Compile replaces code_.
    MemLockGuard lock(code_);
    EXPECT_EQ(IsSingleStringLiteral(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_))), 1);
  }
  ASSERT_EQ(Compile("\"a\" ^ \"b\"", 0), 0);
  {
    MemLockGuard lock(code_);
    EXPECT_EQ(IsSingleStringLiteral(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_))), 0);
  }
  // Static so that the lambda below can use the handle without a capture. The lambda gives out a
  // duplicate, which leaves code_ itself with the fixture.
  static MemHandle property = 0;
  property = code_;
  g_compiler_links.copy_node_property = [](uint32_t, uint16_t tag, uint32_t* size) -> MemHandle {
    if (tag != 1001) return 0;
    *size = static_cast<uint32_t>(MemSize(property));
    return MemDuplicate(property);
  };
  EXPECT_EQ(IsPropertyComputed(compiletest::kIcon, 1001), 1);
  EXPECT_EQ(IsPropertyComputed(compiletest::kIcon, 1011), 0);
}

// Code from a file is not trusted: a stream whose record runs past its end prints what holds together.
TEST_F(PrintTest, BrokenStreamsPrintSafely) {
  ASSERT_EQ(Compile("x := \"abc\"", 1), 0);
  MemLockGuard lock(code_);
  uint8_t* p = lock.as<uint8_t>();
  const uint32_t size = static_cast<uint32_t>(MemSize(code_));
  p[size - 2] = 'z';  // the string's closing code byte
  MemHandle text = CodeToTextFrom(compiletest::kIcon, p, size);
  ASSERT_NE(text, 0u);
  // The damaged string record is dropped whole, and what was read before it still prints.
  EXPECT_EQ(Message(text), "x := ");
  p[4] = 0xFF;  // stream offset past the total
  EXPECT_EQ(Message(CodeToTextFrom(compiletest::kIcon, p, size)), "");
}

}  // namespace
