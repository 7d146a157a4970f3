/*
 * Checks how variable ids map to kinds, names and values, how stored text is evaluated, and how
 * packed tables of items are edited. Lookups go through one file's scope and cover live, deleted
 * and valueless entries, first by a plain search and then through a name hash that is built and
 * dropped. The table and initial-value cases lay out their bytes by hand, so they pin the stored
 * format as well as the results. The initial-value case also swaps the evaluator link for a
 * counting stub, which shows when stored code is really run.
 */
#include "expr/exvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "expr/cplinks.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "tests/support/compile_fixture.h"

namespace {

using compiletest::CompileTest;
using compiletest::kFile;
using compiletest::kIcon;

constexpr uint32_t kScope = uint32_t{kFile} << 16;

class VariableTest : public CompileTest {};

TEST_F(VariableTest, IdKinds) {
  const struct {
    uint32_t id;
    int kind;
  } cases[] = {{0, 0}, {1, 1}, {8192, 1}, {8193, 2}, {12288, 2}, {12289, 3}, {16383, 3}, {16384, 0}, {65535, 0}};
  // The ids sit on both sides of each boundary, so an off-by-one shows: 8192 is still kind 1 and
  // 8193 is kind 2, while 16384 falls outside the ranges and gives 0.
  for (const auto& c : cases) EXPECT_EQ(VariableIdKind(c.id), c.kind) << c.id;
}

TEST_F(VariableTest, LookupsSkipDeletedEntries) {
  EXPECT_EQ(VariableIdByName(kScope, "X"), 1);
  EXPECT_EQ(VariableIdByName(kScope, "%"), 0);
  // Id 11 has a name but no stored value. The user lookup still returns it; the general lookup
  // finds no system variable of that name and answers 0.
  EXPECT_EQ(UserVariableIdByName(kScope, "unstored"), 11);
  EXPECT_EQ(VariableIdByName(kScope, "unstored"), 0);
  // A user name without a stored value gives way to the system variable of that name.
  AddVariable(12, "Key", false);
  EXPECT_EQ(VariableIdByName(kScope, "key"), SysVarIdByName("Key"));
  char name[64];
  EXPECT_EQ(VariableNameById(kScope, 4, name, sizeof name), 0);
  EXPECT_EQ(VariableNameById(kScope, 3, name, sizeof name), 1);
  EXPECT_STREQ(name, "my score");
  EXPECT_EQ(GetFileVariableName(kFile, 4, name, sizeof name), 8006);
  EXPECT_EQ(MaxUserVariableId(kFile), 12);
  std::vector<uint16_t> seen;
  ForEachVariable(
      kScope,
      [](uint32_t, uint16_t id, const char*, void* context) {
        static_cast<std::vector<uint16_t>*>(context)->push_back(id);
        return 1;
      },
      &seen);
  // Id 4 is missing because it is deleted, 11 and 12 because they have no stored value, although
  // 12 still counts as the highest id.
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
  // The name hash of the running piece finds the same variables, ignoring case.
  ASSERT_EQ(BuildVariableNameHash(kFile), 1);
  EXPECT_EQ(UserVariableIdByName(kScope, "MY SCORE"), 3);
  EXPECT_EQ(UserVariableIdByName(kScope, "%"), 0);
  DropVariableNameHash(kFile);
  EXPECT_EQ(TranslateVariableId(kFile, 3, kFile), 3);
  EXPECT_EQ(TranslateVariableId(kFile, 8193, 2), 8193);
}

TEST_F(VariableTest, ReferenceText) {
  char text[128];
  FormatVariableReference(kIcon, 1, 0, 1, text, sizeof text);
  EXPECT_STREQ(text, "x");
  // Variable 4 is deleted and icon 99 does not exist, so each half of the reference gets its
  // placeholder.
  FormatVariableReference(kIcon, 4, (uint32_t{kFile} << 16) | 99, 1, text, sizeof text);
  EXPECT_STREQ(text, "DeletedVariable@\"DeletedIcon\"");
  FormatVariableReference(kIcon, SysVarIdByName("ExecutingIconTitle"), kIcon, 1, text, sizeof text);
  EXPECT_STREQ(text, "IconTitle@\"Intro\"");
}

TEST_F(VariableTest, EvaluateTextConstantsOnly) {
  Value v;
  int32_t start = 0, length = 0;
  // The code tells why a text is not constant: 22 for a variable, 21 for a function call.
  EXPECT_EQ(EvaluateText(kIcon, "[1, x]", 1, &v, &start, &length, '.', ','), 22);
  EXPECT_EQ(EvaluateText(kIcon, "SubStr(\"ab\", 1, 1)", 1, &v, &start, &length, '.', ','), 21);
  EXPECT_EQ(EvaluateText(kIcon, "[1, 2]", 1, &v, &start, &length, '.', ','), 0);
  EXPECT_EQ(length, 32767);
  EXPECT_EQ(EvaluateText(kIcon, "1 +", 1, &v, &start, &length, '.', ','), 14);
}

TEST_F(VariableTest, OffsetTables) {
  // Three items: "ab", "", "cdef".
  uint8_t table[16 + 6] = {};
  // Item i runs from offset i to offset i+1, and the fourth offset marks the end of the data. Item
  // 1 is therefore empty (18 to 18) and item 2 takes the four bytes from 18 to 22.
  StoreU32LE(table, 16);
  StoreU32LE(table + 4, 18);
  StoreU32LE(table + 8, 18);
  StoreU32LE(table + 12, 22);
  std::memcpy(table + 16, "abcdef", 6);
  MemHandle h = MemNewCopy(table, sizeof table);
  h = ReplaceOffsetItem(h, 1, "xyz", 3);
  ASSERT_NE(h, 0u);
  MemHandle item = CopyOffsetItem(h, 1);
  ASSERT_NE(item, 0u);
  // The copy carries an added zero byte, so three bytes of data give a size of 4.
  EXPECT_EQ(MemSize(item), 4);
  EXPECT_EQ(std::memcmp(MemLock(item), "xyz\0", 4), 0);
  MemUnlock(item);
  MemFree(item);
  item = CopyOffsetItem(h, 2);
  EXPECT_EQ(std::memcmp(MemLock(item), "cdef", 4), 0);
  MemUnlock(item);
  MemFree(item);
  EXPECT_EQ(ReplaceOffsetItem(h, 0, nullptr, 0), h);
  EXPECT_EQ(CopyOffsetItem(h, 0), 0u);
  EXPECT_EQ(CopyOffsetItem(h, 3), 0u);
  // A table whose offsets run past the block is refused.
  StoreU32LE(static_cast<uint8_t*>(MemLock(h)) + 8, 9999);
  MemUnlock(h);
  EXPECT_EQ(ReplaceOffsetItem(h, 1, "q", 1), 0u);
  MemFree(h);
}

}  // namespace

namespace {

// Run-time ids stop at the end of their range instead of running into other kinds.
TEST(RunTimeIds, StopAtTheEndOfTheRange) {
  uint16_t next = kRunTimeVariableFirst;
  EXPECT_EQ(TakeRunTimeVariableId(&next), 12289);
  EXPECT_EQ(next, 12290);
  next = kRunTimeVariableLast;
  EXPECT_EQ(TakeRunTimeVariableId(&next), 16383);
  // The last id is handed out once; after that the counter stays exhausted and each take gives 0.
  EXPECT_EQ(TakeRunTimeVariableId(&next), 0);
  EXPECT_EQ(TakeRunTimeVariableId(&next), 0);
  next = 5;  // a damaged counter
  EXPECT_EQ(TakeRunTimeVariableId(&next), 0);
  EXPECT_EQ(TakeRunTimeVariableId(nullptr), 0);
}

}  // namespace

namespace {

class InitialValues : public compiletest::CompileTest {
 protected:
  // A stored string-like value of the type with its text inline.
  static void Store(uint16_t id, uint8_t type, const char* text) {
    // Byte 1 is the type, bytes 4 to 7 the length including the terminator, and the text starts at
    // byte 8. Text must therefore stay within seven characters to keep its zero.
    uint8_t value[16] = {};
    value[1] = type;
    StoreU32LE(value + 4, static_cast<uint32_t>(std::strlen(text) + 1));
    std::memcpy(value + 8, text, std::strlen(text));
    StoreInitialValue(id, value);
  }
};

// Stored expressions run once when first read; one that names a variable or a function is not run and
// the variable reads as the integer 0. Stored symbol names become symbols.
TEST_F(InitialValues, StoredExpressionsAndSymbols) {
  // Static, because a lambda without captures can still reach it; the reset below covers repeated
  // runs in one process.
  static int runs = 0;
  runs = 0;
  g_compiler_links.evaluate_code = [](uint32_t, const uint8_t*, Value* out, int) {
    ++runs;
    SetValueInteger(42, out);
    return 0;
  };
  Store(1, kStoredExpression, "[1, x]");
  Store(2, kStoredExpression, "6 * 7");
  Store(3, kStoredSymbolName, "Sym");
  Store(5, kValueString, "text");
  Value v;
  EXPECT_EQ(GetInitialVariableValue(kScope, 1, &v), 1);
  EXPECT_EQ(ValueType(&v), kValueInteger);
  EXPECT_EQ(ValueInteger(&v), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(GetInitialVariableValue(kScope, 2, &v), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ValueInteger(&v), 42);
  EXPECT_EQ(GetInitialVariableValue(kScope, 3, &v), 1);
  EXPECT_EQ(ValueType(&v), kValueSymbol);
  char name[16];
  SymbolName(ValueRefId(&v), name, sizeof name);
  EXPECT_STREQ(name, "Sym");
  EXPECT_EQ(GetInitialVariableValue(kScope, 5, &v), 1);
  EXPECT_STREQ(LockValueText(&v), "text");
  UnlockValueText(&v);
  FreeValue(&v);
  EXPECT_EQ(GetInitialVariableValue(kScope, 9999, &v), 0);
  EXPECT_EQ(ValueInteger(&v), 0);
}

}  // namespace
