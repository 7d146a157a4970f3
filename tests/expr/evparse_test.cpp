/*
 * Checks what the expression compiler makes of short texts by comparing a printed instruction
 * listing, or an error number, with the expected string. Compile leaves its block in the fixture's
 * code_, which Listing prints and the layout test reads byte by byte. Other tests call the name
 * and title resolvers directly, with the fixture's own names and with a run-time name hook. Jump
 * operands in the listings are instruction indexes counted from 0, so adding or dropping an
 * instruction shifts the targets behind it.
 */
#include "expr/evparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "expr/cplinks.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "tests/support/compile_fixture.h"

namespace {

using compiletest::CompileTest;

class ParseTest : public CompileTest {
 protected:
  // Folds both outcomes into one string, so a row can expect a listing or a failure such as "error
  // 29". With statement 0 the text is one expression whose value stays on the stack; with 1 it is
  // a run of statements, and an assignment then ends in Pop.
  std::string Code(const char* text, int statement = 0) {
    int err = Compile(text, statement);
    if (err) return "error " + std::to_string(err);
    return Listing();
  }
};

// The power operator groups to the left: 2 ** 3 ** 2 applies Binary 37 to 2 and 3 first. Compare
// leaves its left value under the result, which makes "x > 1 & < 10" work: the second Compare uses
// the x still on the stack, and DropSecond at index 6 removes it on both paths. Test without a
// third argument gives 0 when its condition is false.
TEST_F(ParseTest, PrecedenceAndOperators) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"", "End"},
      {"1 + 2 * 3 ^ 4",
       "PushSmall 1; PushSmall 2; PushSmall 3; Binary 3; Binary 5; PushSmall 4; Binary 35; End"},
      {"-2 ** 2", "PushSmall 2; Unary 6; PushSmall 2; Binary 37; End"},
      {"2 ** 3 ** 2", "PushSmall 2; PushSmall 3; Binary 37; PushSmall 2; Binary 37; End"},
      {"a & b", "PushVariable v7; JumpFalseKeep 3; PushVariable v8; End"},
      {"a | b", "PushVariable v7; JumpTrueKeep 3; PushVariable v8; End"},
      {"x > 1 & < 10",
       "PushVariable v1; PushSmall 1; Compare 8; JumpFalseKeep 6; PushSmall 10; Compare 9; DropSecond; End"},
      {"x = 1", "PushVariable v1; PushSmall 1; Compare 7; DropSecond; End"},
      {"~x", "PushVariable v1; Unary 15; End"},
      {"70000", "PushInteger 70000; End"},
      {"-32768 + 32767", "PushInteger 32768; Unary 6; PushSmall 32767; Binary 5; End"},
      {"1.5 ^ \"ab\" ^ #sym", "PushReal 1.5; PushString \"ab\"; Binary 35; PushSymbol \"sym\"; Binary 35; End"},
      {"TRUE + OFF", "PushSmall 1; PushSmall 0; Binary 5; End"},
      {"x := y := 3", "PushReference v1; PushReference v2; PushSmall 3; StoreReference; StoreReference; End"},
      {"list[1, 2]", "PushVariable v9; PushSmall 1; SubscriptGet; PushSmall 2; SubscriptGet; End"},
      {"list[1][2] := 5", "PushReference v9; PushSmall 1; SubscriptGet; PushSmall 2; PushSmall 5; SubscriptSet; End"},
      {"[]", "NewList; End"},
      {"[:]", "NewPropList; End"},
      {"[1, x]", "NewList; PushSmall 1; ListAppend; PushVariable v1; ListAppend; End"},
      {"[#a: 1, #b: 2]",
       "NewPropList; PushSymbol \"a\"; PushSmall 1; PropListAdd; PushSymbol \"b\"; PushSmall 2; PropListAdd; End"},
      {"Test(x, 1)", "PushVariable v1; JumpFalsePop 4; PushSmall 1; Jump 5; PushSmall 0; End"},
      {"Test(x, 1, 2)", "PushVariable v1; JumpFalsePop 4; PushSmall 1; Jump 5; PushSmall 2; End"},
      {"IconTitle@x", "PushVariable v1; PushIconVariable v8381@; End"},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.text), c.code) << c.text;
  // The "-32768" above is a negated 32768, which needs the pool: 32768 does not fit a small operand.
}

TEST_F(ParseTest, CallsAndArguments) {
  // The function number is looked up by name, so the listings still match if the function table is
  // renumbered. The figure after the slash is the argument count; an argument left empty counts
  // too and is pushed as 0.
  const std::string sub = std::to_string(SysFuncIdByName("SubStr"));
  EXPECT_EQ(Code("SubStr(x, , 3)"), "PushVariable v1; PushSmall 0; PushSmall 3; Call call" + sub + "/3; End");
  EXPECT_EQ(Code("SubStr(x := 2, 1, 1)"),
            "PushReference v1; PushSmall 2; StoreReference; PushSmall 1; PushSmall 1; Call call" + sub + "/3; End");
  // Three arguments compile, one is too few (29) and four are too many (15). A line break between
  // the name and its parenthesis is also refused, with 9.
  EXPECT_EQ(Code("SubStr(x)"), "error 29");
  EXPECT_EQ(Code("SubStr(x, 1, 2, 3)"), "error 15");
  EXPECT_EQ(Code("SubStr\r\n(x)"), "error 9");
  EXPECT_EQ(Code("SubStr(x, 1, 2"), "error 8");
  EXPECT_EQ(Code("Test(x)"), "error 7");
  // A calculation-only function, and a variable with the calculation-only mask.
  uint32_t calc_only = 0;
  // Stops at the first function that is calculation-only, takes no arguments and has a name, so
  // that "name()" is a complete call. Zero means none was found, and the assertion below then ends
  // the test.
  for (uint32_t id = kSysFuncFirst; id <= kSysFuncLast && !calc_only; ++id)
    if (SysFuncCalcOnly(id) == 1 && SysFuncMinArgs(id) == 0 && SysFuncEntryOf(id)->name[0]) calc_only = id;
  ASSERT_NE(calc_only, 0u);
  std::string call = std::string(SysFuncEntryOf(calc_only)->name) + "()";
  EXPECT_EQ(Code(call.c_str()), "error 30");
  EXPECT_EQ(Code("CMIScore"), "error 56");
  // The mode is shared state outside the fixture object: the same two texts that failed above now
  // compile. It is put back to 0 at the end of the test.
  int previous = SetCalcCompile(1);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(Code(call.c_str()), "Call call" + std::to_string(calc_only) + "/0; End");
  EXPECT_EQ(Code("CMIScore"), "PushVariable v" + std::to_string(8193 + 231) + "; End");
  SetCalcCompile(0);
}

TEST_F(ParseTest, Statements) {
  // As a statement, "x = 5" assigns, while the expression "x = 1" in the table above compares.
  EXPECT_EQ(Code("x = 5", 1), "PushReference v1; PushSmall 5; StoreReference; Pop; End");
  EXPECT_EQ(Code("-- a comment\r\n\r\n", 1), "End");
  EXPECT_EQ(Code("if x then y := 1 else y := 2", 1),
            "PushVariable v1; JumpFalsePop 7; PushReference v2; PushSmall 1; StoreReference; Pop; Jump 11; "
            "PushReference v2; PushSmall 2; StoreReference; Pop; End");
  EXPECT_EQ(Code("if x then\r\n  y := 1\r\nend if", 1),
            "PushVariable v1; JumpFalsePop 6; PushReference v2; PushSmall 1; StoreReference; Pop; End");
  // The jump back goes to index 0, so the condition is evaluated again on each pass; the exit goes
  // to 7, just past that jump.
  EXPECT_EQ(Code("repeat while x\r\nx := 0\r\nend repeat", 1),
            "PushVariable v1; JumpFalsePop 7; PushReference v1; PushSmall 0; StoreReference; Pop; Jump 0; End");
  // The reference to a stays on the stack for the whole loop and the Pop at 14 removes it. The
  // first pass stores 1 and jumps to 8, past the increment at 4 to 7. The limit is compiled inside
  // the loop, at 9, so it is evaluated again on each pass.
  EXPECT_EQ(Code("repeat with a := 1 to 3\r\nend repeat", 1),
            "PushReference v7; Duplicate 1; PushSmall 1; Jump 8; Duplicate 1; Duplicate -1; PushSmall 1; "
            "Binary 5; StoreReference; PushSmall 3; Compare 10; DropSecond; JumpFalsePop 14; Jump 4; Pop; End");
  EXPECT_EQ(Code("repeat with a down to 1\r\nend repeat", 1), "error 13");
  // The reference and a counter starting at 0 stay below the list, hence the two Pops at the end.
  // Jump 2 adds 1 to the counter and builds the list again before RepeatInStep. The exit lands on
  // 14, the first Pop, so leaving early cleans the stack as well.
  EXPECT_EQ(Code("repeat with a in [10, 20]\r\nexit repeat\r\nend repeat", 1),
            "PushReference v7; PushSmall 0; PushSmall 1; Binary 5; Duplicate 2; NewList; PushSmall 10; ListAppend; "
            "PushSmall 20; ListAppend; RepeatInStep; JumpFalsePop 14; Jump 14; Jump 2; Pop; Pop; End");
  // exit repeat inside an if inside a loop joins the loop's exit chain; nested loops keep their own.
  EXPECT_EQ(Code("repeat while x\r\nif y then exit repeat\r\nrepeat while a\r\nnext repeat\r\nend repeat\r\n"
                 "end repeat",
                 1),
            "PushVariable v1; JumpFalsePop 10; PushVariable v2; JumpFalsePop 5; Jump 10; PushVariable v7; "
            "JumpFalsePop 9; Jump 5; Jump 5; Jump 0; End");
  // The statement emits an End of its own, and the block still gets its closing one.
  EXPECT_EQ(Code("exit", 1), "End; End");
}

// Small differences select the number: an if block cut off right after its last statement gives 5,
// but 36 once a line break follows, and a bare "end" gives 34 in an if but 39 in a repeat.
TEST_F(ParseTest, StatementErrors) {
  const struct {
    const char* text;
    int error;
  } cases[] = {
      {"exit repeat", 41},
      {"next repeat", 41},
      {"if x\r\ny := 1", 35},
      {"if x then\r\ny := 1\r\nend", 34},
      {"if x then\r\ny := 1", 5},
      {"if x then\r\ny := 1\r\n", 36},
      {"repeat while x\r\ny := 1\r\nend", 39},
      {"repeat 3\r\nend repeat", 38},
      {"repeat with a := 1 to 2 y := 1\r\nend repeat", 37},
      {"repeat with a := 1 2\r\nend repeat", 40},
      {"repeat with a := \r\nend repeat", 40},
      {"x := ", 14},
      {"x := (1", 8},
      {"x := 1 +", 14},
      {"x := [1, 2: 3]", 45},
      {"x := [1, ]", 44},
      {"x := list[1", 46},
      {"x := ()", 14},
      {"x := 1 y", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.text, 1), "error " + std::to_string(c.error)) << c.text;
}

// Operands are signed 16-bit, so the pool stops where they can no longer address it.
// Operands are signed 16-bit, so the pool stops where they can no longer address it. A subscript is
// parsed twice (first as an assignment target), so its texts enter the pool twice.
TEST_F(ParseTest, PoolPastTheOperandsIsRefused) {
  // One text takes 17001 bytes with its terminator. Entered twice, its second copy starts near
  // 17000, which an operand can still hold. Nesting the subscript doubles the copies again, and a
  // third would start past 34000, above the limit of 32767.
  const std::string big(17000, 'a');
  std::string text = "x[\"" + big + "\"]";
  EXPECT_EQ(Compile(text.c_str(), 0), 0);
  text = "x[x[\"" + big + "\"]]";
  EXPECT_EQ(Compile(text.c_str(), 0), 1);
  // The reported range is the whole text, not just the string that no longer fitted.
  EXPECT_EQ(error_start_, 0);
  EXPECT_EQ(error_length_, static_cast<int32_t>(text.size()));
}

TEST_F(ParseTest, BlockLayout) {
  // The header is three 16-bit words: total size, start of the instructions divided by 4, and
  // offset of the token stream. Here the pool ends at 16, so the second word is 4, and five
  // instructions of 4 bytes put the stream at 36.
  ASSERT_EQ(Compile("x := 70000", 1), 0);
  MemLockGuard lock(code_);
  const uint8_t* p = lock.as<uint8_t>();
  CodeView view(p, static_cast<uint32_t>(MemSize(code_)));
  ASSERT_TRUE(view.Valid());
  // Pool: the variable operand (6 bytes) at 6, the integer at 12; instructions at 16.
  EXPECT_EQ(LoadU16LE(p + 2), 4);
  EXPECT_EQ(LoadU16LE(p + 6), 1);
  EXPECT_EQ(LoadI32LE(p + 12), 70000);
  EXPECT_EQ(view.InstructionCount(), 5u);
  EXPECT_EQ(LoadU16LE(p + 4), 16 + 5 * 4);
  EXPECT_EQ(LoadU16LE(p), MemSize(code_));
}

TEST_F(ParseTest, ResolvesTitlesAndAssignability) {
  uint16_t index = 0;
  // Titles match without regard to case: "intro" and "Intro" both lead to index 7.
  EXPECT_EQ(ResolveIconTitle(compiletest::kFile, "intro", &index), 0);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(ResolveIconTitle(compiletest::kFile, "Twice", &index), 26);
  EXPECT_EQ(ResolveIconTitle(compiletest::kFile, "nowhere", &index), 23);
  EXPECT_EQ(ResolveIconTitle(compiletest::kFile, "DELETEDICON", &index), 28);
  EXPECT_EQ(ResolveIconTitle(compiletest::kFile, "", &index), 28);
  // Assignability depends on the id: within the 8193 group it differs from one variable to the
  // next, and 16384 is refused.
  EXPECT_EQ(IsVariableAssignable({1, 0, 0}), 1);
  EXPECT_EQ(IsVariableAssignable({12289, 0, 0}), 1);
  EXPECT_EQ(IsVariableAssignable({8193, 0, 0}), 0);  // NumEntry
  EXPECT_EQ(IsVariableAssignable({8196, 0, 0}), 1);  // Precision
  EXPECT_EQ(IsVariableAssignable({16384, 0, 0}), 0);
  VariableOperand v;
  // An empty name with a title is valid and gives variable 8374, with the icon's index kept in the
  // operand.
  EXPECT_EQ(ResolveVariableName(compiletest::kIcon, "", "Intro", 0, &v), 0);
  EXPECT_EQ(v.id, 8374);
  EXPECT_EQ(v.icon_index, 7);
  EXPECT_EQ(ResolveVariableName(compiletest::kIcon, "Key", nullptr, compiletest::kIcon, &v), 24);
}

}  // namespace

namespace {

class RunTimeNames : public compiletest::CompileTest {};

// Names made at run time are taken before the piece's own; an id outside their range is not one.
TEST_F(RunTimeNames, TakenWhenInRange) {
  // Static, so that the lambda can read it without a capture. The hook answers 0 for a name it
  // does not know.
  static uint16_t answer = 0;
  g_compiler_links.find_runtime_variable = [](uint32_t, const char* name) {
    return std::strcmp(name, "made") == 0 ? answer : uint16_t{0};
  };
  answer = 12300;
  VariableOperand v;
  EXPECT_EQ(ResolveVariableName(compiletest::kIcon, "made", nullptr, 0, &v), 0);
  EXPECT_EQ(v.id, 12300);
  // A run-time name cannot be combined with an icon title.
  EXPECT_EQ(ResolveVariableName(compiletest::kIcon, "made", "Intro", 0, &v), 25);
  answer = 16384;
  EXPECT_EQ(ResolveVariableName(compiletest::kIcon, "made", nullptr, 0, &v), 22);
}

}  // namespace

namespace {

class Nesting : public compiletest::CompileTest {};

// Chained assignments recurse; a chain deeper than any real text is refused instead of exhausting the
// stack.
TEST_F(Nesting, DeepChainsAreTooComplex) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "x := ";
  EXPECT_EQ(Compile((text + "1").c_str(), 1), 0);
  // Appends to the 150 links already there, so the second text has 5150.
  for (int i = 0; i < 5000; ++i) text += "x := ";
  EXPECT_EQ(Compile((text + "1").c_str(), 1), 10);
}

}  // namespace
