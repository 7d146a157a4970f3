/*
 * Gives compiler and interpreter tests a small world without a real piece file. Two static maps
 * stand in for the record cache and the icon titles, and SetUp points the compiler's and
 * interpreter's links at functions that read them. A test then compiles a text into code_, and
 * looks at it through Printed or Listing, or runs it through CalcTest. TearDown empties the maps,
 * restores the default links and checks that the number of live memory blocks is back where it
 * started.
 */
#include "tests/support/compile_fixture.h"

#include <cstdio>
#include <cstring>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/evlinks.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/var.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "platform/mem.h"

namespace compiletest {

namespace {

// The world header built in SetUp carries these two numbers at offsets 20 and 24, which ties the
// header to the dictionaries that PutProp fills.
constexpr uint16_t kNamesRecord = 2;
constexpr uint16_t kValuesRecord = 3;

std::map<uint32_t, MemHandle>& Records() {
  static std::map<uint32_t, MemHandle> r;
  return r;
}
std::map<uint16_t, std::string>& Titles() {
  static std::map<uint16_t, std::string> t;
  return t;
}

// Builds the map key with the file in the high word and the record in the low word: record 2 of
// file 1 is 0x00010002.
uint32_t Rec(uint16_t number, uint16_t file = kFile) { return (uint32_t{file} << 16) | number; }

void PutProp(uint16_t record, uint16_t tag, const void* data, uint32_t length, uint16_t file = kFile) {
  // A reference into the map, so a handle that PropSet changes through the pointer is the one the
  // map keeps.
  MemHandle& h = Records()[Rec(record, file)];
  if (!h) h = PropBlockNew();
  PropSet(&h, tag, data, length, 0);
}

// The map keeps ownership of the handle it hands out; TearDown frees it.
MemHandle GetRecord(uint32_t id) {
  auto it = Records().find(id);
  return it == Records().end() ? 0 : it->second;
}

// Counts titles equal without regard to case and reports the lowest matching index, since the map
// is walked in key order. With the icons from SetUp, "twice" gives 2 and *first is 0x00010008.
int FindTitles(uint16_t file, const char* title, uint32_t* first) {
  int n = 0;
  *first = 0;
  if (file != kFile) return 0;
  for (auto& [index, t] : Titles()) {
    if (StrCompareNoCase(t.c_str(), title) == 0) {
      if (!n) *first = (uint32_t{kFile} << 16) | index;
      ++n;
    }
  }
  return n;
}

int StoredTitle(uint32_t icon, char* buf, int size) {
  auto it = Titles().find(static_cast<uint16_t>(icon & 0xFFFF));
  // Zero covers both an icon of another file and an index without a title. Otherwise the answer is
  // the length actually copied, which may be shorter than the title.
  if ((icon >> 16) != kFile || it == Titles().end()) return 0;
  StrCopyN(buf, it->second.c_str(), size);
  return static_cast<int>(std::strlen(buf));
}

const char* OpName(int op) {
  // Indexed by opcode, so position matters: the "?4" to "?6" entries hold places and keep
  // PushInteger at 7. A new opcode needs its name at its own index.
  static const char* const kNames[] = {
      "End",    "PushReal", "PushString", "PushSmall", "?4", "?5", "?6", "PushInteger", "PushVariable",
      "PushReference", "StoreVariable", "Unary", "Binary", "Compare", "Call", "DropSecond", "JumpFalseKeep",
      "JumpTrueKeep", "JumpFalsePop", "Jump", "Pop", "PushIconVariable", "PushStringHigh",
      "PushStringForeign", "PushSymbol", "NewList", "NewPropList", "ListAppend", "PropListAdd",
      "SubscriptGet", "SubscriptSet", "PushIconReference", "StoreReference", "RepeatInStep",
      "RepeatInStepSubscript", "Duplicate"};
  return op >= 0 && op <= kOpLast ? kNames[op] : "?";
}

}  // namespace

void CompileTest::SetUp() {
  // Taken before the fixture allocates anything, so the comparison in TearDown covers the tables,
  // the records and the code.
  blocks_at_start_ = plat::test::LiveBlockCount();
  // Defaults go in first and the fakes replace single entries, so every link not named below keeps
  // its default.
  g_expr_links = DefaultExprLinks();
  g_compiler_links = DefaultCompilerLinks();
  g_expr_links.get_record = GetRecord;
  g_expr_links.node_is_valid = [](uint32_t node) {
    return (node >> 16) == kFile && Titles().count(static_cast<uint16_t>(node & 0xFFFF)) ? 1 : 0;
  };
  g_compiler_links.find_icons_by_title = FindTitles;
  g_compiler_links.icon_stored_title = StoredTitle;
  SetCalcCompile(0);
  ASSERT_EQ(InitSymbolDictionary(), 0);
  ASSERT_EQ(BuildSysFuncTable(), 1);
  ASSERT_EQ(BuildSysVarTable(), 1);
  uint8_t header[80] = {};
  StoreU16LE(header + 20, kNamesRecord);
  StoreU16LE(header + 24, kValuesRecord);
  Records()[Rec(1)] = MemNewCopy(header, sizeof header);
  AddIcon(7, "Intro");
  AddIcon(8, "Twice");
  // This title and the next differ only in case, which makes a lookup by either one ambiguous.
  AddIcon(9, "twice");
  AddIcon(10, "Say \"hi\"");
  AddVariable(1, "x");
  AddVariable(2, "y");
  AddVariable(3, "my score");
  AddVariable(4, "%");
  AddVariable(5, "Total");
  AddVariable(6, "e2");
  AddVariable(7, "a");
  AddVariable(8, "b");
  AddVariable(9, "list");
  AddVariable(10, "c");
  // Has a name but no entry in the values dictionary, for the case of a variable without a stored
  // initial value.
  AddVariable(11, "unstored", false);
}

void CompileTest::TearDown() {
  MemFree(code_);
  code_ = 0;
  // The maps hold bare handles, so each block must be freed before clear() drops the last
  // reference to it.
  for (auto& [id, h] : Records()) MemFree(h);
  Records().clear();
  Titles().clear();
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
  SetCalcCompile(0);
  g_compiler_links = DefaultCompilerLinks();
  g_expr_links = DefaultExprLinks();
  plat::test::FailAllocationsAfter(-1);
  // Stays last: anything still held when this runs counts as a leak.
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks_at_start_) << "memory blocks leaked by the test";
}

void CompileTest::AddVariable(uint16_t id, const char* name, bool stored) {
  // The stored length includes the terminating zero, so "x" takes two bytes.
  PutProp(kNamesRecord, id, name, static_cast<uint32_t>(std::strlen(name) + 1));
  if (stored) {
    uint8_t value[16] = {};
    value[1] = 1;  // integer 0
    PutProp(kValuesRecord, id, value, sizeof value);
  }
}

void CompileTest::AddFileVariable(uint16_t file, uint16_t id, const char* name, const uint8_t* value) {
  // The first variable of a file finds an empty slot here and creates the world header; later ones
  // reuse it. File 1 already has its header from SetUp.
  MemHandle& header = Records()[Rec(1, file)];
  if (!header) {
    uint8_t bytes[80] = {};
    StoreU16LE(bytes + 20, kNamesRecord);
    StoreU16LE(bytes + 24, kValuesRecord);
    header = MemNewCopy(bytes, sizeof bytes);
  }
  PutProp(kNamesRecord, id, name, static_cast<uint32_t>(std::strlen(name) + 1), file);
  if (value) PutProp(kValuesRecord, id, value, 16, file);
}

void CompileTest::StoreInitialValue(uint16_t id, const uint8_t* value) { PutProp(kValuesRecord, id, value, 16); }

void CompileTest::AddIcon(uint16_t index, const char* title) { Titles()[index] = title; }

int CompileTest::Compile(const char* text, int statement, char decimal, char list) {
  // Only the latest code block is kept, so a test can compile many texts and TearDown has one
  // block to free.
  MemFree(code_);
  code_ = 0;
  std::string copy = text;
  int32_t offset = 0;
  return CompileExpression(kIcon, copy.data(), &code_, &offset, statement, decimal, list, &error_start_,
                           &error_length_);
}

// CodeToText returns a new block, which is copied into the string and freed here, so printing does
// not disturb the leak count.
std::string CompileTest::Printed() const {
  MemHandle h = CodeToText(kIcon, code_);
  if (!h) return "<none>";
  std::string s = static_cast<const char*>(MemLock(h));
  MemUnlock(h);
  MemFree(h);
  return s;
}

std::string CompileTest::Listing() const {
  if (!code_) return "<none>";
  MemLockGuard lock(code_);
  CodeView view(lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)));
  std::string out;
  uint16_t op;
  int16_t operand;
  // The walk ends when Instruction reports that there is no instruction n.
  for (uint32_t n = 0; view.Instruction(n, &op, &operand); ++n) {
    if (!out.empty()) out += "; ";
    out += OpName(op);
    uint32_t length = 0;
    const uint8_t* p = view.PoolOperand(n, &length);
    char buf[64];
    switch (OpPoolOperandKind(op)) {
      case kPoolReal:
        std::snprintf(buf, sizeof buf, " %g", LoadDoubleLE(p));
        out += buf;
        break;
      case kPoolInteger:
        out += " " + std::to_string(LoadI32LE(p));
        break;
      case kPoolText:
        out += " \"" + std::string(reinterpret_cast<const char*>(p)) + "\"";
        break;
      case kPoolCall:
        // The count is the first word and the id the second, but the id is printed first: words 2
        // and 5 give "call5/2".
        out += " call" + std::to_string(LoadU16LE(p + 2)) + "/" + std::to_string(LoadU16LE(p));
        break;
      case kPoolVariable: {
        VariableOperand v = LoadVariableOperand(p);
        out += " v" + std::to_string(v.id);
        // A bare "@" marks an operand with runtime_icon set, and "@9" one with icon index 9; an
        // operand with both prints both.
        if (v.runtime_icon) out += "@";
        if (v.icon_index) out += "@" + std::to_string(v.icon_index);
        break;
      }
      default:
        // These opcodes print as a name alone; the others without a pool operand show their
        // operand number, so a jump reads like "Jump 4".
        if (op != kOpEnd && op != kOpPop && op != kOpDropSecond && op != kOpNewList && op != kOpNewPropList &&
            op != kOpListAppend && op != kOpPropListAdd && op != kOpSubscriptGet && op != kOpSubscriptSet &&
            op != kOpStoreReference && op != kOpRepeatInStep && op != kOpRepeatInStepSubscript)
          out += " " + std::to_string(operand);
        break;
    }
  }
  return out;
}

void CalcTest::SetUp() {
  CompileTest::SetUp();
  ASSERT_EQ(InitObjectTables(), 1);
  InstallInterpreterLinks();
}

void CalcTest::TearDown() {
  // Variables can hold objects, so they are released before the live objects are counted, and the
  // object tables go only after that count.
  FreeAllVariables();
  EXPECT_EQ(ValueStackDepth(), 0);
  EXPECT_EQ(LiveObjectCount(), 0u) << "objects left alive";
  FreeObjectTables();
  CompileTest::TearDown();
}

// Converts a copy, so the caller's value keeps its type. Failure to copy and a null text each get
// their own marker, distinct from an empty string.
std::string CalcTest::TextOf(const Value& value) {
  Value c;
  if (CopyValue(&c, &value) != 0) return "<copy failed>";
  ConvertValue(&c, kValueString);
  const char* t = LockValueText(&c);
  std::string s = t ? t : "<null>";
  UnlockValueText(&c);
  FreeValue(&c);
  return s;
}

int CalcTest::Run(const char* text, int statement) {
  result_.clear();
  const int err = Compile(text, statement);
  // result_ was cleared above, so after a failed compile it is empty and not the previous run's
  // text.
  if (err) return -100;
  MemLockGuard lock(code_);
  Value out;
  ClearValue(&out);
  const int status = EvaluateCode(kIcon, lock.as<uint8_t>(), static_cast<uint32_t>(MemSize(code_)), &out, 1);
  result_ = TextOf(out);
  FreeValue(&out);
  return status;
}

std::string CalcTest::Eval(const char* text) {
  const int status = Run(text, 0);
  // Run reports only -100, so the text is compiled a second time to get the error number. A run
  // whose own status was -100 would take this path too.
  if (status == -100) return "<compile error " + std::to_string(Compile(text, 0)) + ">";
  return result_;
}

void CalcTest::Check(const std::vector<EvalCase>& cases) {
  for (const EvalCase& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

std::string CalcTest::VarText(uint16_t id) {
  Value v;
  ClearValue(&v);
  GetVariableValue(kIcon, id, 0, &v);  // a view of the variable's storage
  // TextOf works on a copy, so the variable's storage is neither converted nor freed.
  return TextOf(v);
}

}  // namespace compiletest
