/*
 * Runs compiled and hand-made code blocks through the interpreter and checks status, result and
 * variables. Asm lays out a block by hand, for code the compiler would not produce, while Run
 * compiles a text first; both end in RunBytes, which calls EvaluateCode and keeps the result's
 * text. The fixture's teardown checks that no stack value or object is left over, so the tests
 * here also check for leaks. The last tests convert a block's byte order and rewrite the variable
 * ids inside it.
 */
#include "expr/evrun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/swap.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/evlinks.h"
#include "expr/evop.h"
#include "expr/evparse.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/var.h"
#include "platform/mem.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/services_fake.h"

namespace {

using compiletest::kIcon;

std::string TextOf(const Value& v) { return compiletest::CalcTest::TextOf(v); }

// A hand-made block: pool bytes from offset 6, then the instructions, then an optional token stream.
struct Asm {
  // Pool entries are only ever appended, so an offset handed out earlier stays right.
  std::vector<uint8_t> pool;
  std::vector<std::pair<uint16_t, int16_t>> code;
  std::vector<uint8_t> stream;

  // Gives the operand for the new entry: its offset from the start of the block, including the 6
  // header bytes. The first entry is at 6, and one added after a 4-byte integer is at 10. Entries
  // are not aligned.
  int16_t Int(int32_t n) {
    const int16_t at = static_cast<int16_t>(6 + pool.size());
    uint8_t b[4];
    StoreU32LE(b, static_cast<uint32_t>(n));
    pool.insert(pool.end(), b, b + 4);
    return at;
  }
  int16_t Real(double d) {
    const int16_t at = static_cast<int16_t>(6 + pool.size());
    uint8_t b[8];
    StoreDoubleLE(b, d);
    pool.insert(pool.end(), b, b + 8);
    return at;
  }
  // The terminating zero goes into the pool too, as the operand carries only the start of the text
  // and no length.
  int16_t Text(const char* text) {
    const int16_t at = static_cast<int16_t>(6 + pool.size());
    pool.insert(pool.end(), text, text + std::strlen(text) + 1);
    return at;
  }
  int16_t Var(uint16_t id, uint16_t runtime_icon = 0, uint16_t index = 0) {
    const int16_t at = static_cast<int16_t>(6 + pool.size());
    uint8_t b[6];
    StoreVariableOperand(b, VariableOperand{id, runtime_icon, index});
    pool.insert(pool.end(), b, b + 6);
    return at;
  }
  // Returns the block so that calls can be chained. A jump operand is the index of an instruction,
  // in the order of the Op calls.
  Asm& Op(uint16_t op, int16_t operand = 0) {
    code.emplace_back(op, operand);
    return *this;
  }
  // Joins the parts and fills in the header last, when the offsets are known. With one integer and
  // two instructions the pool ends at 10, is padded to 12, the second header word is 3 and the
  // total is 20.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(6);
    b.insert(b.end(), pool.begin(), pool.end());
    while (b.size() % 4) b.push_back(0);
    // The header stores this start divided by 4, so the padding above is required; otherwise the
    // division would lose the remainder.
    const size_t instr = b.size();
    for (auto [op, operand] : code) {
      uint8_t w[4];
      StoreU16LE(w, op);
      StoreU16LE(w + 2, static_cast<uint16_t>(operand));
      b.insert(b.end(), w, w + 4);
    }
    // Offset 0 means that the block has no token stream.
    const size_t stream_at = stream.empty() ? 0 : b.size();
    b.insert(b.end(), stream.begin(), stream.end());
    StoreU16LE(b.data(), static_cast<uint16_t>(b.size()));
    StoreU16LE(b.data() + 2, static_cast<uint16_t>(instr / 4));
    StoreU16LE(b.data() + 4, static_cast<uint16_t>(stream_at));
    return b;
  }
};

class RunTest : public compiletest::CompileTest {
 protected:
  // The base fixture comes first, then the object tables that lists need, then the interpreter's
  // links. TearDown goes the other way.
  void SetUp() override {
    CompileTest::SetUp();
    ASSERT_EQ(InitObjectTables(), 1);
    InstallInterpreterLinks();
  }
  void TearDown() override {
    // Variables can hold lists, so they are released before the live objects are counted, and the
    // tables go only after the count. A value that a run failed to release shows up here, whatever
    // the test itself checked.
    FreeAllVariables();
    EXPECT_EQ(ValueStackDepth(), 0);
    EXPECT_EQ(LiveObjectCount(), 0u);
    FreeObjectTables();
    CompileTest::TearDown();
  }

  // Compiles and runs; gives the status, the result's text in result_.
  int Run(const char* text, int statement = 1, int assign = 1) {
    const int err = Compile(text, statement);
    EXPECT_EQ(err, 0) << text;
    if (err) return -100;
    // The interpreter reads the block in place, so the lock is held until the run is over. The
    // -100 above marks a failed compile and is unlike the run statuses expected in these tests.
    MemLockGuard lock(code_);
    return RunBytes(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)), assign);
  }
  int RunBytes(const uint8_t* code, uint32_t size, int assign = 1) {
    Value out;
    const int status = EvaluateCode(kIcon, code, size, &out, assign);
    // The text is taken before the value is freed, as a list or a text result may go away with it.
    result_ = TextOf(out);
    FreeValue(&out);
    return status;
  }
  int RunBlock(const Asm& a) {
    const std::vector<uint8_t> b = a.Bytes();
    return RunBytes(b.data(), static_cast<uint32_t>(b.size()));
  }
  static std::string Var(uint16_t id, uint32_t icon_arg = 0) {
    Value v;
    GetVariableValue(kIcon, id, icon_arg, &v);
    return TextOf(v);
  }

  std::string result_;
};

// The row "0 & (1 / 0)" shows that the right side is not evaluated when the left one decides. "1 &
// 2" gives 2 because the result is the last operand evaluated, not a 0 or 1. Repeated powers give
// (2 ** 3) ** 2 = 64.
TEST_F(RunTest, ExpressionsGiveTheirValues) {
  const struct {
    const char* text;
    const char* result;
  } kCases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 - 4 - 3", "3"},
      {"2 ** 3 ** 2", "64"},
      {"-2 + 70000", "69998"},
      {"1.5 * 2", "3"},
      {"\"ab\" ^ \"cd\" ^ 5", "abcd5"},
      {"3 > 2", "1"},
      {"3 < 2", "0"},
      {"2 <= 2", "1"},
      {"2 >= 3", "0"},
      {"\"a\" = \"a\"", "1"},
      {"1 <> 1", "0"},
      {"~0", "1"},
      {"0 & (1 / 0)", "0"},
      {"1 | x", "1"},
      {"1 & 2", "2"},
      {"TRUE + ON", "2"},
      {"[]", "[]"},
      {"[:]", "[:]"},
      {"Test(1, \"yes\", \"no\")", "yes"},
      {"Test(0, \"yes\", \"no\")", "no"},
      {"x := y := 3", "3"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Run(c.text, 0), 0) << c.text;
    EXPECT_EQ(result_, c.result) << c.text;
  }
}

// An index past the end, an absent key and a subscript on a plain integer all read as 0 with
// status 0. Storing through a subscript on an integer leaves that integer as it was.
TEST_F(RunTest, SubscriptsReadListsAndIgnoreTheRest) {
  const struct {
    const char* text;
    const char* result;
  } kCases[] = {
      {"list := [1, 2, 3]\r\ny := list[2]", "2"},
      {"list := [1, [5, 6]]\r\ny := list[2, 1]", "5"},
      {"list := [1, 2]\r\ny := list[5]", "0"},
      {"list := 5\r\ny := list[1]", "0"},
      {"list := [#a: 5, #b: 6]\r\ny := list[#b]", "6"},
      {"list := [#a: 5]\r\ny := list[#c]", "0"},
      {"list := 5\r\nlist[1] := 3\r\ny := list", "5"},
  };
  for (const auto& c : kCases) {
    // Without this, a row whose assignment did nothing could pass on the y left by the row before.
    FreeAllVariables();
    EXPECT_EQ(Run(c.text), 0) << c.text;
    EXPECT_EQ(Var(2), c.result) << c.text;
  }
}

// In the rows with a jump out of the body, exit at a = 4 leaves x at 3, and skipping a = 2 sums 1
// + 3 + 4 + 5 = 13. A loop over a list leaves its variable at the last element, 20. The loop
// variable may itself be a list element, as in list[2].
TEST_F(RunTest, StatementsAssignAndLoop) {
  const struct {
    const char* text;
    uint16_t var;
    const char* value;
  } kCases[] = {
      {"x := 5\r\ny := x + 1", 2, "6"},
      {"x := 5\r\nif x > 3 then y := 1 else y := 2", 2, "1"},
      {"x := 2\r\nif x > 3 then y := 1 else y := 2", 2, "2"},
      {"x := 0\r\nrepeat while x < 5\r\nx := x + 1\r\nend repeat", 1, "5"},
      {"x := 0\r\nrepeat with a := 1 to 4\r\nx := x + a\r\nend repeat", 1, "10"},
      {"x := \"\"\r\nrepeat with a := 3 down to 1\r\nx := x ^ a\r\nend repeat", 1, "321"},
      {"x := 0\r\nrepeat with a in [10, 20]\r\nx := x + a\r\nend repeat", 1, "30"},
      {"x := 0\r\nrepeat with a in [10, 20]\r\nx := x + a\r\nend repeat", 7, "20"},
      {"x := 0\r\nrepeat with a in []\r\nx := 9\r\nend repeat", 1, "0"},
      {"x := 0\r\nrepeat with a := 1 to 10\r\nif a = 4 then exit repeat\r\nx := a\r\nend repeat", 1, "3"},
      {"x := 0\r\nrepeat with a := 1 to 5\r\nif a = 2 then next repeat\r\nx := x + a\r\nend repeat", 1, "13"},
      {"list := [0, 0]\r\nrepeat with list[2] in [7, 8]\r\nend repeat", 9, "[0, 8]"},
      {"list := [#k: 1]\r\nlist[#k] := 4", 9, "[#k:4]"},
      {"x := \"a long text of many characters\"", 1, "a long text of many characters"},
      // Texts made in a block by the run: the variable takes the block over.
      {"x := \"abcdef\" ^ \"ghijkl\"\r\ny := x ^ 1", 1, "abcdefghijkl"},
      {"x := \"abcdef\" ^ \"ghijkl\"\r\ny := x ^ 1", 2, "abcdefghijkl1"},
      {"x := \"ab\"\r\nrepeat with a := 1 to 3\r\nx := x ^ a ^ \"cdefgh\"\r\nend repeat", 1,
       "ab1cdefgh2cdefgh3cdefgh"},
  };
  for (const auto& c : kCases) {
    FreeAllVariables();
    EXPECT_EQ(Run(c.text), 0) << c.text;
    EXPECT_EQ(Var(c.var), c.value) << c.text;
  }
}

TEST_F(RunTest, ListsAreSharedBetweenVariables) {
  // Assigning a list copies the reference, not the elements, so the store through y is seen
  // through x.
  EXPECT_EQ(Run("x := [1, 2]\r\ny := x\r\ny[1] := 5"), 0);
  EXPECT_EQ(Var(1), "[5, 2]");
  EXPECT_EQ(Var(2), "[5, 2]");
  // A loop over a list literal makes the list anew on each pass and visits each element once.
  EXPECT_EQ(Run("x := 0\r\nrepeat with a in [1, 2, 3]\r\nx := x + 1\r\nend repeat"), 0);
  EXPECT_EQ(Var(1), "3");
}

TEST_F(RunTest, AssignmentRefusedAtDepth) {
  // With assign 0 the store ends the run with status 12 and x still reads as 0, the value of an
  // unset variable. The depth counter must be back at 0 after the failure, or the next run, which
  // may assign, would be refused too.
  EXPECT_EQ(Run("x := 1", 1, 0), 12);
  EXPECT_EQ(Var(1), "0");
  EXPECT_EQ(NoAssignmentDepth(), 0);
  EXPECT_EQ(Run("x := 1", 1, 1), 0);
  EXPECT_EQ(Var(1), "1");
}

TEST_F(RunTest, EmptyCodeAndPoppedStatementsGiveTheEmptyString) {
  // Statements pop their values, so a block of statements ends with an empty stack and gives the
  // empty string, like a block holding only End.
  EXPECT_EQ(RunBlock(Asm().Op(kOpEnd)), 0);
  EXPECT_EQ(result_, "");
  EXPECT_EQ(Run("x := 1\r\ny := 2"), 0);
  EXPECT_EQ(result_, "");
  // More than one value left: all released, the empty string given.
  EXPECT_EQ(RunBlock(Asm().Op(kOpNewList).Op(kOpPushSmall, 2).Op(kOpEnd)), 0);
  EXPECT_EQ(result_, "");
}

// Lists are used as filler because they are objects: if any were not released at the end or on
// overflow, TearDown would count it. Duplicate checks its whole count as well: 30 values plus 20
// more exceed the 40 slots.
TEST_F(RunTest, FullStackStopsWithStatus10) {
  Asm a;
  for (int n = 0; n < kValueStackSlots; ++n) a.Op(kOpNewList);
  a.Op(kOpEnd);
  EXPECT_EQ(RunBlock(a), 0) << "40 values fit";
  Asm b;
  for (int n = 0; n <= kValueStackSlots; ++n) b.Op(kOpNewList);
  b.Op(kOpEnd);
  EXPECT_EQ(RunBlock(b), 10);
  EXPECT_EQ(result_, "");
  Asm c;
  for (int n = 0; n < 30; ++n) c.Op(kOpPushSmall, 1);
  c.Op(kOpDuplicate, 20).Op(kOpEnd);
  EXPECT_EQ(RunBlock(c), 10);
}

TEST_F(RunTest, MalformedBlocksAreRefused) {
  // Takes the block by value, so base stays intact and each row differs from it in a single word.
  auto with = [](std::vector<uint8_t> b, size_t at, uint16_t word) {
    StoreU16LE(b.data() + at, word);
    return b;
  };
  Asm good;
  const int16_t n = good.Int(7);
  good.Op(kOpPushInteger, n).Op(kOpEnd);
  const std::vector<uint8_t> base = good.Bytes();
  // The first instruction is here, opcode word first and operand word 2 bytes later; the second
  // instruction starts at instr + 4.
  const size_t instr = 4u * LoadU16LE(base.data() + 2);
  ASSERT_EQ(RunBytes(base.data(), static_cast<uint32_t>(base.size())), 0);
  EXPECT_EQ(result_, "7");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } kBad[] = {
      {"total past the block", with(base, 0, static_cast<uint16_t>(base.size() + 4))},
      {"total below the header", with(base, 0, 4)},
      {"instructions past the total", with(base, 2, 0x4000)},
      {"instructions inside the header", with(base, 2, 1)},
      {"stream before the instructions", with(base, 4, 6)},
      {"unused opcode 5", with(base, instr, 5)},
      {"opcode past 35", with(base, instr, 36)},
      {"pool offset past the pool", with(base, instr + 2, static_cast<uint16_t>(instr))},
      {"negative pool offset", with(base, instr + 2, 0xFFF0)},
      {"no final OpEnd", with(base, instr + 4, kOpPop)},
      {"jump past the end", Asm().Op(kOpJump, 9).Op(kOpEnd).Bytes()},
      {"negative jump", Asm().Op(kOpJumpFalsePop, -1).Op(kOpEnd).Bytes()},
      {"no instructions", Asm().Bytes()},
  };
  for (const auto& c : kBad) {
    // The validator and the evaluator must agree: what the first rejects, the second refuses with
    // -1 before giving any result.
    EXPECT_EQ(ValidateCompiledCode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0) << c.what;
    EXPECT_EQ(RunBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), -1) << c.what;
    EXPECT_EQ(result_, "") << c.what;
  }
  // A token stream without its end token.
  Asm s;
  s.Op(kOpEnd);
  // The instructions are just an End and could run, yet the block is refused until the stream has
  // its end token, so the stream is checked as well.
  s.stream = {kTokInteger, '1', kTokInteger};
  std::vector<uint8_t> b = s.Bytes();
  EXPECT_EQ(RunBytes(b.data(), static_cast<uint32_t>(b.size())), -1);
  s.stream.push_back(kTokEnd);
  b = s.Bytes();
  EXPECT_EQ(RunBytes(b.data(), static_cast<uint32_t>(b.size())), 0);
}

// Popping an empty stack is harmless and gives 0, but an instruction that needs more values than
// the run has pushed stops with -4. An unknown operator has its operands and gives -3 instead.
// After either failure the stack must be empty again.
TEST_F(RunTest, ReadingBelowTheStackIsStoppedAtEachLevel) {
  const struct {
    const char* what;
    Asm code;
    int status;
  } kCases[] = {
      {"pop of nothing sets nothing", Asm().Op(kOpPop).Op(kOpPop).Op(kOpEnd), 0},
      {"binary on one value", Asm().Op(kOpPushSmall, 1).Op(kOpBinary, 5).Op(kOpEnd), -4},
      {"drop second of one", Asm().Op(kOpPushSmall, 1).Op(kOpDropSecond).Op(kOpEnd), -4},
      {"duplicate more than there is", Asm().Op(kOpPushSmall, 1).Op(kOpDuplicate, 2).Op(kOpEnd), -4},
      {"subscript set without container", Asm().Op(kOpPushSmall, 1).Op(kOpSubscriptSet).Op(kOpEnd), -4},
      {"repeat step on a short stack", Asm().Op(kOpNewList).Op(kOpRepeatInStep).Op(kOpEnd), -4},
      {"unary on nothing", Asm().Op(kOpUnary, 6).Op(kOpEnd), -4},
      {"invalid operator", Asm().Op(kOpPushSmall, 1).Op(kOpPushSmall, 1).Op(kOpBinary, 99).Op(kOpEnd), -3},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RunBlock(c.code), c.status) << c.what;
    EXPECT_EQ(ValueStackDepth(), 0) << c.what;
  }
}

// The nested evaluation a system function makes, as Eval does: it runs the block given in its argument.
std::vector<uint8_t> g_inner;
// Kept outside the test, since the handler is a lambda without captures and can reach only
// globals.
int g_inner_status = 0;

TEST_F(RunTest, NestedRunsKeepToTheirOwnPartOfTheStack) {
  const uint32_t char_count = SysFuncIdByName("CharCount");
  ASSERT_EQ(SetSysFuncHandler(char_count, [](int, Value*) -> int32_t {
              Value out;
              g_inner_status = EvaluateCode(kIcon, g_inner.data(), static_cast<uint32_t>(g_inner.size()), &out, 1);
              const int32_t n = ValueType(&out) == kValueInteger ? ValueInteger(&out) : -1;
              FreeValue(&out);
              return n;
            }),
            1);
  // The inner block tries to add to a value of the outer run.
  g_inner = Asm().Op(kOpPushSmall, 1).Op(kOpBinary, 5).Op(kOpEnd).Bytes();
  // When the function runs, 100 already lies on the shared stack. The inner Binary must not take
  // it as its missing operand, so it stops with -4. Its result is then not an integer, the handler
  // returns -1, and the outer sum is 100 - 1 = 99.
  EXPECT_EQ(Run("100 + CharCount(\"abc\")", 0), 0);
  EXPECT_EQ(g_inner_status, -4);
  EXPECT_EQ(result_, "99") << "the outer run goes on with the function's result";
  g_inner = Asm().Op(kOpPushSmall, 4).Op(kOpEnd).Bytes();
  EXPECT_EQ(Run("100 + CharCount(\"abc\")", 0), 0);
  EXPECT_EQ(result_, "104");
}

// The handler only raises the stop flag. The run loop sees it after the call and ends with status
// 0, so x keeps 1 and the last assignment is not carried out.
TEST_F(RunTest, JumpFunctionEndsTheRunWithStatusZero) {
  ScopedServices<EngineServices> engine(Engine());
  const uint32_t quit = SysFuncIdByName("Quit");
  ASSERT_EQ(SetSysFuncHandler(quit, [](int, Value*) -> int32_t {
              Engine().KernelStoppedFlag = 1;
              return 0;
            }),
            1);
  // Calculation mode admits functions that a plain compile refuses with error 30.
  SetCalcCompile(1);
  EXPECT_EQ(Run("x := 1\r\nQuit()\r\nx := 2"), 0);
  EXPECT_EQ(Var(1), "1");
}

TEST_F(RunTest, IconVariablesAreKeptPerIcon) {
  // The icon keeps values of its own for variable 1 (its stored values).
  g_compiler_links.copy_node_property = [](uint32_t icon, uint16_t tag, uint32_t* size) -> MemHandle {
    *size = 0;
    if (icon != kIcon || tag != kIconValuesProperty) return 0;
    // PropSet is given the address of the handle, so h is used afterwards only as PropSet left it.
    // The block holds an integer entry for variable 1, which gives the icon a place of its own for
    // that value.
    MemHandle h = PropBlockNew();
    uint8_t zero[16] = {0, kValueInteger};
    PropSet(&h, 1, zero, sizeof zero, 0);
    *size = static_cast<uint32_t>(MemSize(h));
    return h;
  };
  // The same variable gets 3 without an icon and 4 at the icon, so a result shows which of the two
  // was read.
  SetVariableInteger(kIcon, 1, 0, 3);
  SetVariableInteger(kIcon, 1, kIcon, 4);
  // The icon argument comes from the stack, as a title or as an id with the file number in the
  // upper 16 bits. One that leads to no icon of this file gives the empty string, and the run
  // still ends with 0.
  const struct {
    const char* what;
    bool by_title;
    const char* title;
    int32_t icon;
    const char* result;
  } kCases[] = {
      {"a title", true, "intro", 0, "4"},
      {"an icon id", false, nullptr, static_cast<int32_t>(kIcon), "4"},
      {"an unknown title", true, "Nowhere", 0, ""},
      {"an empty title", true, "", 0, ""},
      {"an icon of another file", false, nullptr, (2 << 16) | 7, ""},
      {"no icon", false, nullptr, 0, ""},
  };
  for (const auto& c : kCases) {
    Asm a;
    const int16_t v = a.Var(1);
    if (c.by_title) {
      a.Op(kOpPushString, a.Text(c.title));
    } else {
      a.Op(kOpPushInteger, a.Int(c.icon));
    }
    a.Op(kOpPushIconVariable, v).Op(kOpEnd);
    EXPECT_EQ(RunBlock(a), 0) << c.what;
    EXPECT_EQ(result_, c.result) << c.what;
  }
  // A reference to the variable at the icon, stored through.
  Asm r;
  const int16_t v = r.Var(1);
  // The title is consumed in forming the reference, and the store through it changes only the
  // icon's value; the plain variable keeps 3.
  r.Op(kOpPushString, r.Text("Intro")).Op(kOpPushIconReference, v).Op(kOpPushSmall, 9).Op(kOpStoreReference).Op(kOpEnd);
  EXPECT_EQ(RunBlock(r), 0);
  EXPECT_EQ(result_, "9");
  EXPECT_EQ(Var(1, kIcon), "9");
  EXPECT_EQ(Var(1), "3");
}

// The instructions the run loop carries out itself (pushes, integer arithmetic and comparisons, jumps,
// pops and stores of plain values by reference and by operand, a store into a held list) against the
// general calls, on hand-made blocks that also give the loop what it must leave to them: objects, reals,
// borrowed and long texts, an icon argument, a store with nothing below it. Both ways give the same status,
// result, variables and change reports.
TEST_F(RunTest, RunLoopAgreesWithTheGeneralCalls) {
  struct Block {
    const char* what;
    Asm a;
  };
  std::vector<Block> blocks;
  auto add = [&](const char* what, auto build) {
    Block b{what, {}};
    build(b.a);
    blocks.push_back(std::move(b));
  };
  // Storing by operand leaves the value on the stack, so a Pop follows where it is not wanted. The
  // last store keeps 5 * 2 = 10 as the result.
  add("stores by operand, kept and popped", [](Asm& a) {
    const int16_t x = a.Var(1), y = a.Var(2);
    a.Op(kOpPushSmall, 5).Op(kOpStoreVariable, x).Op(kOpPop).Op(kOpPushVariable, x).Op(kOpPushSmall, 2);
    a.Op(kOpBinary, kOpMultiply).Op(kOpStoreVariable, y).Op(kOpEnd);
  });
  add("a counting loop by operand", [](Asm& a) {
    const int16_t x = a.Var(1);
    // The trailing comments number the instructions, and jump operands 12 and 3 rely on them. The
    // kept sum is compared with 7, so the loop goes back to 3 while x is below 7 and ends with x
    // at 7.
    a.Op(kOpPushSmall, 0).Op(kOpStoreVariable, x).Op(kOpPop);                      // 0-2
    a.Op(kOpPushVariable, x).Op(kOpPushSmall, 1).Op(kOpBinary, kOpAdd);            // 3-5
    a.Op(kOpStoreVariable, x).Op(kOpPushInteger, a.Int(7)).Op(kOpCompare, kOpLess);  // 6-8
    a.Op(kOpDropSecond).Op(kOpJumpFalsePop, 12).Op(kOpJump, 3);                      // 9-11
    a.Op(kOpPushVariable, x).Op(kOpEnd);                                            // 12-13
  });
  add("a borrowed text and a list stored by operand", [](Asm& a) {
    const int16_t x = a.Var(1), y = a.Var(2);
    a.Op(kOpPushString, a.Text("abc")).Op(kOpStoreVariable, x).Op(kOpPop);
    a.Op(kOpNewList).Op(kOpStoreVariable, y).Op(kOpPop).Op(kOpPushVariable, y).Op(kOpPop);
    a.Op(kOpPushVariable, x).Op(kOpEnd);
  });
  // Overwriting must release the list that x held, both for a plain value and for the later store
  // by reference.
  add("a plain value over a list, and back", [](Asm& a) {
    const int16_t x = a.Var(1);
    a.Op(kOpNewList).Op(kOpStoreVariable, x).Op(kOpPop).Op(kOpPushSmall, 4).Op(kOpStoreVariable, x);
    a.Op(kOpPop).Op(kOpPushReference, x).Op(kOpNewList).Op(kOpStoreReference).Op(kOpEnd);
  });
  // More than one value is left at End whichever way the jump goes, so the result is the empty
  // string and the leftovers must be released.
  add("objects and reals below and on top", [](Asm& a) {
    a.Op(kOpNewList).Op(kOpPushSmall, 1).Op(kOpDropSecond).Op(kOpNewList).Op(kOpPop);
    a.Op(kOpPushReal, a.Real(1.5)).Op(kOpPushSmall, 1).Op(kOpCompare, kOpGreater).Op(kOpDropSecond);
    a.Op(kOpPushReal, a.Real(0.0)).Op(kOpJumpFalsePop, 12).Op(kOpPushSmall, 9).Op(kOpEnd);
  });
  // The product 2147483647 * 2 does not fit 32 bits, so this compares how both ways treat the
  // overflow.
  add("integer overflow and operators the loop leaves alone", [](Asm& a) {
    a.Op(kOpPushInteger, a.Int(2147483647)).Op(kOpPushSmall, 2).Op(kOpBinary, kOpMultiply);
    a.Op(kOpPushSmall, 7).Op(kOpPushSmall, 2).Op(kOpBinary, kOpDivide).Op(kOpBinary, kOpAdd).Op(kOpEnd);
  });
  add("a variable at an icon and a store of nothing", [](Asm& a) {
    // The operand itself names icon index 7, unlike y, so the store must go to the icon's
    // variable.
    const int16_t at_icon = a.Var(1, 0, 7), y = a.Var(2);
    a.Op(kOpPushSmall, 3).Op(kOpStoreVariable, at_icon).Op(kOpPop).Op(kOpStoreVariable, y).Op(kOpEnd);
  });
  add("list stores by index", [](Asm& a) {
    const int16_t l = a.Var(3);
    a.Op(kOpPushReference, l).Op(kOpNewList).Op(kOpStoreReference).Op(kOpPop);
    // The stores write 10, 20, 10 and 40. Index 4 lies past the end, so element 3 is filled with
    // 0. The real index 2.0 then overwrites element 2 with 5, and the text "t" replaces that.
    for (int16_t i : {1, 2, 1, 4}) {
      a.Op(kOpPushReference, l).Op(kOpPushSmall, i).Op(kOpPushSmall, static_cast<int16_t>(10 * i));
      a.Op(kOpSubscriptSet).Op(kOpPop);
    }
    a.Op(kOpPushReference, l).Op(kOpPushReal, a.Real(2.0)).Op(kOpPushSmall, 5).Op(kOpSubscriptSet).Op(kOpPop);
    a.Op(kOpPushReference, l).Op(kOpPushSmall, 2).Op(kOpPushString, a.Text("t")).Op(kOpSubscriptSet);
    a.Op(kOpPop).Op(kOpPushVariable, l).Op(kOpEnd);
  });
  struct Outcome {
    int status = 0;
    std::string result, values;
    std::vector<std::pair<uint32_t, uint16_t>> reports;
  };
  // Static, so the notification lambda needs no capture. It is null between runs, so changes made
  // while variables are cleared or read are not recorded.
  static std::vector<std::pair<uint32_t, uint16_t>>* reports = nullptr;
  ScopedServices<EngineServices> engine(Engine());
  Engine().NotifyVariableChanged = [](uint32_t scope, uint16_t id) {
    if (reports) reports->emplace_back(scope, id);
  };
  // Clears the variables first so that both ways start alike, and turns the fast paths back on
  // afterwards so that later tests run with them.
  auto run = [&](const Asm& a, bool fast) {
    Outcome o;
    FreeAllVariables();
    SetInterpreterFastPaths(fast);
    reports = &o.reports;
    o.status = RunBlock(a);
    reports = nullptr;
    SetInterpreterFastPaths(true);
    o.result = result_;
    for (uint16_t id : {1, 2, 3}) o.values += Var(id) + "|";
    o.values += Var(1, kIcon);
    return o;
  };
  for (const Block& b : blocks) {
    const Outcome general = run(b.a, false);
    const Outcome fast = run(b.a, true);
    EXPECT_EQ(fast.status, general.status) << b.what;
    EXPECT_EQ(fast.result, general.result) << b.what;
    EXPECT_EQ(fast.values, general.values) << b.what;
    EXPECT_EQ(fast.reports, general.reports) << b.what;
  }
  // What some of them give.
  EXPECT_EQ(run(blocks[0].a, true).result, "10");
  // The numbers are positions in the order of the add calls; a block inserted earlier shifts them.
  EXPECT_EQ(run(blocks[1].a, true).result, "7");
  EXPECT_EQ(run(blocks[7].a, true).result, "[10, \"t\", 0, 40]");
}

TEST_F(RunTest, SwapRoundTripCoversEveryPoolKind) {
  // The text puts a real, a large integer, a string and variables into the pool, as these entries
  // differ in size and in what has to be swapped.
  ASSERT_EQ(Compile("x := 1.5 + 70000 + CharCount(\"text\") + y", 1), 0);
  std::vector<uint8_t> original(static_cast<size_t>(MemSize(code_)));
  {
    MemLockGuard lock(code_);
    std::memcpy(original.data(), lock.get(), original.size());
  }
  std::vector<uint8_t> b = original;
  SetSwapFlag(1);
  // The last argument gives the direction: 0 converts from this machine's order, 1 converts back.
  // Conversion is active only while the swap flag is set.
  ASSERT_EQ(SwapCompiledCode(b.data(), static_cast<uint32_t>(b.size()), 0), 1);
  EXPECT_EQ(LoadU16BE(b.data()), LoadU16LE(original.data())) << "the header is converted";
  EXPECT_NE(b, original);
  ASSERT_EQ(SwapCompiledCode(b.data(), static_cast<uint32_t>(b.size()), 1), 1);
  SetSwapFlag(0);
  EXPECT_EQ(b, original);
  // A block in the other order that does not hold together is left as it came.
  std::vector<uint8_t> junk = {0xFF, 0xFF, 0, 1, 0, 0, 0, 0};
  const std::vector<uint8_t> junk_copy = junk;
  SetSwapFlag(1);
  EXPECT_EQ(SwapCompiledCode(junk.data(), static_cast<uint32_t>(junk.size()), 1), 0);
  SetSwapFlag(0);
  EXPECT_EQ(junk, junk_copy);
}

// The callback edits the id in place, in little-endian order, and only for kind 0. Returning 1
// lets the walk go on; 0 stops it.
int RenameXToY(uint8_t* id, int kind, void*) {
  if (kind == 0 && LoadU16LE(id) == 1) StoreU16LE(id, 2);
  return 1;
}

TEST_F(RunTest, RemapRewritesInstructionsAndTokenStream) {
  ASSERT_EQ(Compile("x := x + 1", 1), 0);
  int changed = 0;
  {
    MemLockGuard lock(code_);
    ASSERT_EQ(RemapCodeIds(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)), RenameXToY, nullptr, &changed),
              1);
  }
  // This is a flag, not a count: x occurs twice in the text and the value is still 1.
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(Listing(), "PushReference v2; PushVariable v2; PushSmall 1; Binary 5; StoreReference; Pop; End");
  // Printed gives the text back with the new name, so the token stream was rewritten along with
  // the instructions; changing only one would leave the two in disagreement.
  EXPECT_EQ(Printed(), "y := y + 1");
  // Nothing to rewrite: the flag stays as it was; a callback that stops gives 0.
  changed = 0;
  MemLockGuard lock(code_);
  EXPECT_EQ(RemapCodeIds(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)), RenameXToY, nullptr, &changed), 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(RemapCodeIds(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)),
                         [](uint8_t*, int, void*) { return 0; }, nullptr, &changed),
            0);
}

}  // namespace
