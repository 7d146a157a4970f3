/*
 * Exercises the variable store of a running piece: values, run-time names, change marks, the
 * global array, per-icon values, and their save and restore through a learner's records file. The
 * set-up opens a records file in memory and starts the variables state; tests then call the store
 * directly or compile and evaluate a short calculation with Run, and read results back as text
 * with Read. The tear-down ends the state and frees the variables before it counts live objects,
 * so a reference leaked by a test fails there. Engine callbacks log events and trigger requests in
 * statics that each set-up clears.
 */
#include "expr/var.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/fspglue.h"
#include "base/utils_w.h"
#include "base/version.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/records.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/ve.h"
#include "expr/varstate.h"
#include "platform/mem.h"
#include "platform/vinstall.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"

namespace {

using compiletest::kFile;
using compiletest::kIcon;
using q7test::PieceBuilder;

// The file number fills the upper sixteen bits and the icon number the lower ones: with file 1 the
// scope is 0x00010000, and kFileScope | 7 is icon 7 of that file.
constexpr uint32_t kFileScope = uint32_t{kFile} << 16;
// These ids have to match the dictionary of the compiler fixture, because a calculation assigns x
// by name and the test then reads it through kX.
constexpr uint16_t kX = 1, kY = 2, kA = 7, kB = 8, kList = 9, kC = 10, kUnstored = 11;

// A function-local static, so that the captureless RaiseEvent callback can append to it. SetUp
// empties it, or a test would see the events of an earlier one.
std::vector<std::pair<int32_t, uint32_t>>& Events() {
  static std::vector<std::pair<int32_t, uint32_t>> e;
  return e;
}
int& TriggersDue() {
  static int n = 0;
  return n;
}

// Variables of a piece (file 1, with the compiler fixture's dictionaries) kept in a learner's records
// file: in memory unless a test opens one on disk.
class VarTest : public compiletest::CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    q7test::NodeStoreUp();
    ASSERT_EQ(InitObjectTables(), 1);
    InstallInterpreterLinks();
    InstallRecordsFileServices();
    Engine().CurrentPieceFile = kFile;
    Events().clear();
    TriggersDue() = 0;
    Engine().RaiseEvent = [](int32_t code, uint32_t arg) { Events().emplace_back(code, arg); };
    Engine().SetTriggersDue = [](int32_t) { ++TriggersDue(); };
    ASSERT_EQ(OpenRecordsFile(nullptr, 1), 0);
    ASSERT_EQ(RunVariablesStateMessage(kModuleStateStart), 0);
  }
  void TearDown() override {
    // Ending the state and freeing the variables gives up the references they hold, which has to
    // happen before the live objects are counted. The object tables go only after that count.
    RunVariablesStateMessage(kModuleStateEnd);
    FreeAllVariables();
    CloseRecordsFile();
    EXPECT_EQ(ValueStackDepth(), 0);
    EXPECT_EQ(LiveObjectCount(), 0u) << "objects left alive";
    FreeObjectTables();
    for (FileSpec* s : specs_) FileSpecFree(s);
    q7test::NodeStoreDown();
    CompileTest::TearDown();
  }

  // The fixture owns the result: it stays in specs_ until the tear-down, which frees it after
  // closing the records file opened with it.
  FileSpec* Spec(const char* path) {
    FileSpec* s = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &s), 0);
    specs_.push_back(s);
    return s;
  }
  // Runs a calculation for the icon; gives its status.
  int Run(const char* text) {
    EXPECT_EQ(Compile(text, 1), 0) << text;
    Value out;
    // The code stays locked while it runs because the evaluator works on a raw pointer into the
    // block. The last argument, 1, lets the calculation assign; with 0 a store is refused.
    const int status = EvaluateCode(kIcon, static_cast<const uint8_t*>(MemLock(code_)), &out, 1);
    MemUnlock(code_);
    FreeValue(&out);
    return status;
  }
  // Converts a copy, so the caller's value keeps its type. The text is taken into a string of its
  // own before the value is unlocked and freed.
  static std::string TextOf(const Value& v) {
    Value copy;
    CopyValue(&copy, &v);
    ConvertValue(&copy, kValueString);
    std::string s = LockValueText(&copy);
    UnlockValueText(&copy);
    FreeValue(&copy);
    return s;
  }
  // Nothing is freed here because GetVariableValue adds no reference: the value still belongs to
  // the variable. The status is ignored, since a failed look-up also gives a usable value, the
  // empty text.
  static std::string Read(uint16_t id, uint32_t icon_arg = 0, uint32_t calling = kIcon) {
    Value v;
    GetVariableValue(calling, id, icon_arg, &v);
    return TextOf(v);
  }
  static uint32_t UserRecords() { return RecordFileRecordCount(kUserRecordsSlot); }
  // Calls the handler directly instead of going through RunVariablesStateMessage, so that the test
  // holds the block and can look into it, damage it or restore from it later.
  static int Save(uint8_t* block) {
    ModuleStateMessage m{kModuleStateSave, kVariablesBlockSize, block};
    return VariablesStateHandler(&m);
  }
  static int Restore(uint8_t* block, uint16_t size = kVariablesBlockSize) {
    ModuleStateMessage m{kModuleStateRestore, size, block};
    return VariablesStateHandler(&m);
  }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;  // trusting, so that the records file may be written
  ScopedServices<EngineServices> engine_{Engine()};
  std::vector<FileSpec*> specs_;
};

// A text longer than seven characters keeps a block of its own while the session runs (an assignment
// never writes to the records file); a save moves it into a record of its own, and replacing it then
// deletes that record.
TEST_F(VarTest, LongTextsKeepABlockUntilASaveMovesThemIntoRecords) {
  const struct {
    const char* text;
    // The two middle cases sit on either side of the limit: "seven c" has seven characters and
    // stays inline, "eight ch" has eight and needs a block.
    int kind;
  } kCases[] = {
      {"", kTextInline},
      {"seven c", kTextInline},
      {"eight ch", kTextBlock},
      {"a text that is a good deal longer than seven", kTextBlock},
  };
  const uint32_t before = UserRecords();
  for (const auto& c : kCases) {
    ASSERT_EQ(SetVariableText(kIcon, kX, 0, c.text), 1);
    Value v;
    GetVariableValue(kIcon, kX, 0, &v);
    EXPECT_EQ(ValueTextKind(&v), c.kind) << c.text;
    EXPECT_EQ(Read(kX), c.text);
    EXPECT_EQ(UserRecords(), before) << c.text;
  }
  uint8_t block[kVariablesBlockSize] = {};
  // The loop has left its last and longest text in x, so this save has a block to move into a
  // record.
  ASSERT_EQ(Save(block), 0);
  Value v;
  GetVariableValue(kIcon, kX, 0, &v);
  EXPECT_EQ(ValueTextKind(&v), kTextUserRecord);
  EXPECT_EQ(Read(kX), "a text that is a good deal longer than seven");
  const uint32_t saved = UserRecords();
  SetVariableInteger(kIcon, kX, 0, 1);
  EXPECT_EQ(UserRecords(), saved - 1) << "the replaced text's record is deleted";
  // A text read from a record of the learner's file is copied, not shared, by an assignment.
  Value copy;
  ASSERT_EQ(SetVariableText(kIcon, kY, 0, "another text, long"), 1);
  ASSERT_EQ(Save(block), 0);
  GetVariableValue(kIcon, kY, 0, &copy);
  ASSERT_EQ(ValueTextKind(&copy), kTextUserRecord);
  // Assigning from a value that names y's record must give x a block of its own. Were the record
  // shared, overwriting y below would delete the text that x still needs.
  ASSERT_EQ(SetVariableValue(kIcon, kX, 0, &copy), 1);
  GetVariableValue(kIcon, kX, 0, &v);
  EXPECT_EQ(ValueTextKind(&v), kTextBlock);
  SetVariableInteger(kIcon, kY, 0, 2);
  EXPECT_EQ(Read(kX), "another text, long");
}

TEST_F(VarTest, UnsetUnstoredAndIconScopedVariables) {
  EXPECT_EQ(Read(kX), "0") << "an all-zero initial value reads as the integer 0";
  // The store reports 1 although nothing is kept, so the status alone does not tell a caller that
  // the value can be read back. The store to an icon's scope below behaves the same way.
  EXPECT_EQ(SetVariableInteger(kIcon, kUnstored, 0, 5), 1);
  EXPECT_EQ(Read(kUnstored), "") << "a variable its file stores no value for gets no slot: the empty value";
  EXPECT_EQ(SetVariableInteger(kIcon, kX, kIcon, 6), 1);
  EXPECT_EQ(Read(kX, kIcon), "") << "the icon keeps no values of its own";
  SetVariableInteger(kIcon, kX, 0, 5);
  Value v;
  // Scope 0 finds the x that was set through kIcon, while a scope with 2 in its upper half looks
  // in file 2 and gives 0.
  EXPECT_EQ(ReadVariableValue(0, kX, &v), 1);
  EXPECT_EQ(ValueInteger(&v), 5);
  EXPECT_EQ(ReadVariableValue(0x00020000, kX, &v), 0) << "another file has its own";
  EXPECT_EQ(SetVariableInteger(kIcon, 0, 0, 1), 0) << "no id";
  // A list is held by reference: assigning it again releases it.
  ASSERT_EQ(Run("a := [1, 2]"), 0);
  EXPECT_EQ(Read(kA), "[1, 2]");
  // The variable held the only reference to the list, so overwriting it with an integer must bring
  // the live count to zero.
  SetVariableInteger(kIcon, kA, 0, 0);
  EXPECT_EQ(LiveObjectCount(), 0u);
}

TEST_F(VarTest, RunTimeNamesAreCountedPerScope) {
  const uint16_t id = InternVariableName(kFileScope, "Score");
  EXPECT_EQ(id, kRunTimeVariableFirst);
  // Interning a known name takes another reference. After "Score" and "score" the count is two,
  // which is why two releases are needed below; the look-ups in between take none.
  EXPECT_EQ(InternVariableName(kFileScope, "score"), id) << "names compare ignoring case";
  EXPECT_EQ(FindRunTimeVariable(kFileScope, "SCORE"), id);
  EXPECT_EQ(FindRunTimeVariable(kFileScope | 7, "Score"), 0) << "no slot in that scope";
  char name[64];
  EXPECT_EQ(RunTimeVariableName(id, name, sizeof name), 5);
  EXPECT_STREQ(name, "Score");
  ASSERT_EQ(SetVariableText(kIcon, id, 0, "a long run-time text"), 1);
  EXPECT_EQ(Read(id), "a long run-time text");

  ReleaseRunTimeVariable(kFileScope, id);
  EXPECT_EQ(RunTimeVariableName(id, name, sizeof name), 5) << "one reference is left";
  EXPECT_EQ(FindRunTimeVariable(kFileScope, "Score"), 0) << "the slot went with the release";
  ReleaseRunTimeVariable(kFileScope, id);
  EXPECT_EQ(RunTimeVariableName(id, name, sizeof name), 0);
  // No name is left at this point, yet the counter moves on to the second id, so an old id cannot
  // come to mean a different variable.
  EXPECT_EQ(InternVariableName(kFileScope, "Other"), kRunTimeVariableFirst + 1) << "ids are not reused";
  EXPECT_EQ(InternVariableName(kFileScope, ""), 0);
}

// Stored initial values: sixteen zero bytes are a variable that holds nothing yet (the integer 0);
// what cannot be carried over from another run reads as an empty text.
TEST_F(VarTest, StoredInitialValuesAndMissingSlots) {
  // Byte 1 of a stored value is its type and byte 2 the kind of a text, whose characters, when
  // inline, start at byte 8. The expected type can differ from the stored one: the list comes back
  // as an empty text.
  const struct {
    uint8_t stored[16];
    int type;
    const char* text;
    const char* what;
  } kCases[] = {
      {{}, kValueInteger, "0", "sixteen zero bytes"},
      {{0, kValueString, kTextBlock, 0, 9, 0, 0, 0, 1, 0, 0, 0}, kValueString, "", "a handle of another run"},
      {{0, kValueString, kTextBorrowed, 0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, kValueString, "", "an address"},
      {{0, kValueList, 1, 0, 0, 0}, kValueString, "", "an object outside a restore"},
      {{0, kValueString, kTextInline, 0, 4, 0, 0, 0, 'a', 'b', 'c'}, kValueString, "abc", "an inline text"},
  };
  for (const auto& c : kCases) {
    StoreInitialValue(kY, c.stored);
    // A stored initial value reaches the variable through the reset, so each case replaces what
    // the case before it left in y.
    ASSERT_EQ(ResetVariableToInitial(kIcon, kY, 0), 1) << c.what;
    Value v;
    GetVariableValue(kIcon, kY, 0, &v);
    EXPECT_EQ(ValueType(&v), c.type) << c.what;
    EXPECT_EQ(TextOf(v), c.text) << c.what;
  }
  // Ids without a slot: an unused user id and a run-time id never named.
  for (const uint16_t id : {uint16_t{7000}, uint16_t{kRunTimeVariableFirst + 40}}) {
    Value v;
    // The status is 0, but the value is still filled in with an empty text, so callers that do not
    // check the status have something valid to work with.
    EXPECT_EQ(GetVariableValue(kIcon, id, 0, &v), 0) << id;
    EXPECT_EQ(ValueType(&v), kValueString) << id;
    EXPECT_EQ(TextOf(v), "") << id;
  }
}

// Look-ups remember where they found a slot; slots inserted and removed before it move it, and every
// read must still find the variable's own value. A model of the values is the reference.
TEST_F(VarTest, SlotsFoundAgainAfterTheArrayChanges) {
  std::map<uint16_t, int32_t> model;
  std::vector<uint16_t> ids;
  // Because 41 is prime, (i * 37) % 41 gives forty different numbers, 0, 37, 33, 29 and so on, and
  // no name is interned twice.
  for (int i = 0; i < 40; ++i) {
    // Names that sort before and after the ones made so far, so that inserts land on both sides.
    const uint16_t id = InternVariableName(kFileScope, ("v" + std::to_string((i * 37) % 41)).c_str());
    ASSERT_NE(id, 0);
    ids.push_back(id);
    // Each pass stores into every third variable only. As k stays below 40, i * 100 + k never
    // repeats between passes, so a read that lands on another variable's slot, or misses the
    // latest store, shows up as a wrong number.
    for (size_t k = 0; k < ids.size(); k += 3) {
      const int32_t value = i * 100 + static_cast<int32_t>(k);
      ASSERT_EQ(SetVariableInteger(kIcon, ids[k], 0, value), 1);
      model[ids[k]] = value;
    }
    if (i % 7 == 6) {
      // After passes 6, 13, 20, 27 and 34 the oldest name goes, and its slot with it. Index 0 is
      // written in every pass, so the model already has an entry to erase.
      ReleaseRunTimeVariable(kFileScope, ids.front());
      model.erase(ids.front());
      ids.erase(ids.begin());
    }
    // The model holds only ids that have been stored to. All of them are read after every pass,
    // because a remembered position can go stale through a change made for another variable.
    for (const auto& [id, value] : model) {
      Value v;
      GetVariableValue(kIcon, id, 0, &v);
      ASSERT_EQ(ValueType(&v), kValueInteger) << id;
      EXPECT_EQ(ValueInteger(&v), value) << id;
    }
  }
  // The interpreter's reads and stores agree with the direct ones.
  ASSERT_EQ(Run("x := 0\r\nrepeat with a := 1 to 50\r\nx := a * 3 - x\r\nend repeat"), 0);
  // Each term depends on the one before: x runs 3, 3, 6, 6, 9, 9 and ends at 75 after fifty
  // passes, so one read from a wrong slot would upset the rest.
  int32_t x = 0;
  for (int a = 1; a <= 50; ++a) x = a * 3 - x;
  EXPECT_EQ(Read(kX), std::to_string(x));
}

// The interpreter's fast paths (slots resolved once per run, the counting step of a repeat loop, plain
// stores, subscripted stores into a variable's list) against the general calls: the same calculations
// give the same results, values, change reports and saved slots.
TEST_F(VarTest, FastPathsAgreeWithTheGeneralCalls) {
  // The entries aim at edges where a short cut could differ. In the fourth, 2147483640 becomes
  // 2147483645 on the first pass and goes beyond the largest 32-bit integer, 2147483647, on the
  // second; in the fifth the counter itself ends on that integer. Others assign the counter inside
  // the loop, run no pass at all, or add to a text. No results are written down, since the general
  // path supplies them.
  const char* const kCalculations[] = {
      "x := 0\r\nrepeat with a := 1 to 30\r\nx := a * 3 - x\r\nend repeat\r\nc := x",
      "y := \"\"\r\nrepeat with a := 12 down to 1\r\ny := y ^ a\r\nend repeat\r\nc := y",
      "list := []\r\nrepeat with b := 1 to 20\r\nlist[b] := b * b\r\nend repeat\r\nc := list\r\nc[3] := \"x\"",
      "x := 2147483640\r\nrepeat with b := 1 to 3\r\nx := x + 5\r\nend repeat\r\nc := x",
      "repeat with a := 2147483646 to 2147483647\r\nx := a\r\nend repeat",
      "x := #s\r\ny := x\r\nx := 1.5\r\ny := \"short\"\r\ny := \"longer than seven\"\r\nx := y\r\nb := [x]",
      "repeat with a := 1 to 10\r\na := a + 1\r\nx := x + a\r\nend repeat\r\nc := a",
      "repeat with a := 1 to 0\r\nx := 9\r\nend repeat\r\nc := x",
      "a := \"5\"\r\nrepeat with b := 1 to 3\r\na := a + b\r\nend repeat\r\nc := a",
      "list := [1, 2]\r\nlist[2] := [3]\r\nlist[1] := list[2]\r\nlist[5] := 1\r\nc := list",
      // Numbers and symbols stored into a held list: over an object element, the same value again, at
      // the end, past the end, at 0, through a text index; a second holder sees every change.
      "list := [[1], 2, \"t\"]\r\nc := list\r\nlist[1] := 7\r\nlist[2] := 2\r\nlist[3] := 1.5\r\n"
      "list[4] := #s\r\nlist[\"2\"] := 9\r\nlist[7] := 3\r\nlist[0] := 1\r\nlist[8] := list[1]\r\nc[9] := 4",
      "repeat with a := 1 to 6\r\nif a = 4 then exit repeat\r\nx := a\r\nend repeat\r\nc := a ^ \",\" ^ x",
  };
  struct Outcome {
    int status = 0;
    std::string result, values, saved;
    std::vector<std::pair<uint32_t, uint16_t>> reports;
  };
  // Static so that the captureless callback can reach it, and null except while a calculation is
  // compiled and run, so changes reported by the discard, the start or the save are not collected.
  static std::vector<std::pair<uint32_t, uint16_t>>* reports = nullptr;
  Engine().NotifyVariableChanged = [](uint32_t scope, uint16_t id) {
    if (reports) reports->emplace_back(scope, id);
  };
  auto run = [&](const char* text, bool fast) {
    Outcome o;
    // Both runs of a calculation must begin from the same fresh state. Without the discard, the
    // second would start with the variables and records of the first.
    RunVariablesStateMessage(kModuleStateDiscard);
    EXPECT_EQ(RunVariablesStateMessage(kModuleStateStart), 0);
    SetInterpreterFastPaths(fast);
    reports = &o.reports;
    EXPECT_EQ(Compile(text, 1), 0) << text;
    Value out;
    o.status = EvaluateCode(kIcon, static_cast<const uint8_t*>(MemLock(code_)), &out, 1);
    MemUnlock(code_);
    reports = nullptr;
    // The switch outlives this call, so it is turned on again whichever path was asked for;
    // otherwise the reads below and later tests would depend on the last run.
    SetInterpreterFastPaths(true);
    o.result = TextOf(out);
    FreeValue(&out);
    for (uint16_t id : {kX, kY, kA, kB, kList, kC}) {
      Value v;
      GetVariableValue(kIcon, id, 0, &v);
      // The type stands in front of the text, so that the integer 5 and the text "5" do not
      // compare as equal.
      o.values += std::to_string(ValueType(&v)) + ":" + TextOf(v) + "|";
    }
    // The saved slots: keys, types and texts, stored texts read back from their records.
    uint8_t block[kVariablesBlockSize] = {};
    EXPECT_EQ(Save(block), 0);
    // The block is only a header: its first two bytes name the record that holds the slots, and
    // the four bytes at offset 28 give their count.
    const uint32_t count = LoadU32LE(block + 28);
    MemHandle h = GetRecord(UserRecord(LoadU16LE(block)));
    EXPECT_NE(h, 0u);
    if (!h) return o;
    const auto* p = static_cast<const uint8_t*>(MemLock(h));
    for (uint32_t i = 0; i < count; ++i) {
      // A slot takes 32 bytes: the scope in bytes 0 to 3, the id in bytes 4 and 5, and the sixteen
      // bytes of the value from byte 6, which are copied out because that offset is not aligned.
      const uint8_t* slot = p + size_t{i} * 32;
      Value v;
      std::memcpy(v.b, slot + 6, 16);
      o.saved += std::to_string(LoadU32LE(slot)) + "/" + std::to_string(LoadU16LE(slot + 4)) + "/" +
                 std::to_string(ValueType(&v)) + "/";
      // Texts are compared by kind and content and objects by type alone, so the result does not
      // hang on which record or object number a run was given. Other values are compared byte for
      // byte.
      if (ValueType(&v) == kValueString) o.saved += std::to_string(ValueTextKind(&v)) + ":" + TextOf(v);
      else if (!IsObjectValue(&v)) o.saved += std::string(reinterpret_cast<const char*>(v.b), 16);
      o.saved += "|";
    }
    MemUnlock(h);
    ReleaseRecord(UserRecord(LoadU16LE(block)), 0);
    return o;
  };
  for (const char* text : kCalculations) {
    const Outcome general = run(text, false);
    const Outcome fast = run(text, true);
    EXPECT_EQ(fast.status, general.status) << text;
    EXPECT_EQ(fast.result, general.result) << text;
    EXPECT_EQ(fast.values, general.values) << text;
    EXPECT_EQ(fast.saved, general.saved) << text;
    EXPECT_EQ(fast.reports, general.reports) << text;
    // Two empty lists of reports would also be equal, so this makes sure that the comparison above
    // had something to compare.
    EXPECT_FALSE(general.reports.empty()) << text;
  }
  // The loop that the counting step runs, checked against its plain arithmetic.
  const Outcome loop = run(kCalculations[0], true);
  int32_t x = 0;
  for (int a = 1; a <= 30; ++a) x = a * 3 - x;
  // x is the first id gathered, so the part before the first bar is its type and value. After
  // thirty passes x is 45, which makes "1:45".
  EXPECT_EQ(loop.values.substr(0, loop.values.find('|')), "1:" + std::to_string(x)) << "x, an integer";
  // That makes 63 reports. There are thirty counter steps, not twenty-nine, because the step after
  // the last pass, which ends the loop, is reported too.
  EXPECT_EQ(loop.reports.size(), 3u + 30 + 30) << "x := 0 and a := 1, each pass's x and counter step, c := x";
}

// The global array from expressions; a store in an evaluation that may not assign is refused.
TEST_F(VarTest, ArrayFunctionsFromExpressions) {
  ASSERT_EQ(Run("x := ArraySet(4, \"a longer text\")"), 0);
  EXPECT_EQ(Read(kX), "a longer text") << "ArraySet gives the value as stored";
  ASSERT_EQ(Run("y := ArrayGet(4)"), 0);
  EXPECT_EQ(Read(kY), "a longer text");
  Value out;
  ArrayGet(4, &out);
  EXPECT_EQ(TextOf(out), "a longer text");
  ASSERT_EQ(Run("y := ArrayGet(2600)"), 0);
  EXPECT_EQ(Read(kY), "");

  // The text compiles without complaint. The refusal comes during evaluation, from the 0 passed as
  // the last argument below.
  ASSERT_EQ(Compile("ArraySet(4, 9)", 1), 0);
  Value result;
  const int status = EvaluateCode(kIcon, static_cast<const uint8_t*>(MemLock(code_)), &result, 0);
  MemUnlock(code_);
  FreeValue(&result);
  EXPECT_EQ(status, int{kStatusAssignRefused});
  ArrayGet(4, &out);
  EXPECT_EQ(TextOf(out), "a longer text") << "nothing stored";

  // An authoring-only function (calculation icons only) with an empty list for a player.
  Value list;
  // The caller owns the list it gets, so it has to be freed below, or the tear-down would find a
  // live object.
  CallSysFunc(kIcon, SysFuncIdByName("GetLibraryInfo"), 0, nullptr, &list);
  EXPECT_EQ(ValueType(&list), kValueList);
  EXPECT_EQ(TextOf(list), "[]");
  FreeValue(&list);
}

// System variables that need no engine state.
TEST_F(VarTest, SystemVariablesWithoutEngineState) {
  char version[128];
  // The version texts depend on the build and on the system the test runs on, so the expected
  // values are asked for at run time instead of being written into the table.
  GetVersionText(version, sizeof version);
  const struct {
    const char* expression;
    std::string text;
  } kCases[] = {
      {"Pi", "3.1415926536"},
      {"Pi = 3.1415926536", "1"},
      {"e", "2.71828182846"},
      {"Tab", "\t"},
      {"Return", "\r"},
      {"Machine", "3"},
      {"OSNumber", "3"},
      {"MachineName", "IBM-PC or compatible"},
      {"OSName", "Microsoft Windows"},
      {"OSVersion", GetOsInfo()->text},
      {"AppType", "2"},
      {"AppTypeName", "32-bit"},
      {"Version", version},
      {"CreatorProgram", "Pelorvanta"},
      {"NetConnected", "1"},
      {"GlobalTempo", "15"},
      {"ListSeparator", ","},
      {"DecimalCharacter", "."},
      {"IconTitle", "Intro"},
      {"IconTitle@\"Intro\"", "Intro"},
      {"IconID@\"Intro\"", std::to_string(kIcon)},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(Run((std::string("x := ") + c.expression).c_str()), 0) << c.expression;
    EXPECT_EQ(Read(kX), c.text) << c.expression;
  }
  // This assignment has to follow the table, whose GlobalTempo entry expects the value 15.
  ASSERT_EQ(Run("GlobalTempo := 20"), 0);
  ASSERT_EQ(Run("x := GlobalTempo"), 0);
  EXPECT_EQ(Read(kX), "20") << "assigned";

  // With a comma, the first name is the first word after it, with leading spaces skipped: "Doe,
  // John Q" gives "John". Without one it is the first word of the whole name.
  const struct {
    const char* user;
    const char* first;
  } kNames[] = {{"Doe, John Q", "John"}, {"Jane Roe", "Jane"}, {"Smith,   Ann", "Ann"}, {"", ""}};
  for (const auto& n : kNames) {
    ASSERT_EQ(Run((std::string("UserName := \"") + n.user + "\"").c_str()), 0) << n.user;
    ASSERT_EQ(Run("x := FirstName"), 0);
    EXPECT_EQ(Read(kX), n.first) << n.user;
    ASSERT_EQ(Run("x := UserName"), 0);
    EXPECT_EQ(Read(kX), n.user);
  }
}

TEST_F(VarTest, GlobalArray) {
  const struct {
    int32_t index;
    // Both ends of the range, 0 and 2500, can be used. One step outside it, ArraySet stores
    // nothing and hands back an empty text.
    bool stored;
  } kCases[] = {{0, true}, {2500, true}, {2501, false}, {-1, false}};
  for (const auto& c : kCases) {
    Value v, out;
    SetValueInteger(42, &v);
    ArraySet(c.index, &v, &out);
    EXPECT_EQ(TextOf(out), c.stored ? "42" : "") << c.index;
    ArrayGet(c.index, &out);
    EXPECT_EQ(ValueType(&out) == kValueInteger ? ValueInteger(&out) : 0, c.stored ? 42 : 0) << c.index;
  }
  Value never;
  ArrayGet(17, &never);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(never.b, zero, 16), 0) << "an index never set gives the all-zero value";
  // A long text goes to a record; replacing it releases the old value.
  Value text, out;
  ASSERT_EQ(SetValueText(&text, "longer than seven"), 1);
  ArraySet(3, &text, &out);
  ArrayGet(3, &out);
  EXPECT_EQ(TextOf(out), "longer than seven");
  const uint32_t records = UserRecords();
  ASSERT_EQ(Run("a := [1]"), 0);
  Value list;
  GetVariableValue(kIcon, kA, 0, &list);
  Value mine;
  // ArraySet takes over the reference in the value it is given, while the list read from the
  // variable carries none of its own. A copy is therefore passed, and the count of 2 is made up of
  // a's reference and the array's.
  CopyValue(&mine, &list);
  ArraySet(3, &mine, &out);
  EXPECT_EQ(UserRecords(), records - 1) << "the text's record was deleted";
  EXPECT_EQ(ObjectRefCount(&list), 2u);
  Value n;
  SetValueInteger(0, &n);
  // Storing a number gives up the array's reference, which leaves only a's.
  ArraySet(3, &n, &out);
  EXPECT_EQ(ObjectRefCount(&list), 1u);
}

TEST_F(VarTest, ChangeMarks) {
  NoteVariableChanged(kFileScope | 1, kY);
  NoteVariableChanged(kFileScope | 1, kSysVarFirst + 5);
  // Each note asks for the triggers again, which makes two calls, while VariablesChanged is a flag
  // that stays at 1.
  EXPECT_EQ(TriggersDue(), 2);
  EXPECT_EQ(VariablesChanged(), 1u);
  // The change was noted with icon 1 in the scope, yet asking with scope 0 finds it: the mark is
  // not tied to the icon that was named.
  EXPECT_EQ(IsVariableMarked(0, kY), 1);
  EXPECT_EQ(IsVariableMarked(0, kX), 0);
  EXPECT_EQ(IsVariableMarked(0, kSysVarFirst + 5), 1);
  ClearVariableMarks();
  EXPECT_EQ(VariablesChanged(), 0u);
  EXPECT_EQ(IsVariableMarked(0, kY), 0);
  // Run-time ids and ids beyond the piece's highest user id only set the flag.
  NoteVariableChanged(0, kRunTimeVariableFirst);
  NoteVariableChanged(0, 200);
  EXPECT_EQ(VariablesChanged(), 1u);
  EXPECT_EQ(IsVariableMarked(0, kRunTimeVariableFirst), 0);
  EXPECT_EQ(IsVariableMarked(0, 200), 0);
}

TEST_F(VarTest, PerIconValues) {
  EXPECT_EQ(GetIconEntryText(kIcon), nullptr);
  ASSERT_EQ(SetIconEntryText(kIcon, "forty two"), 1);
  ASSERT_FALSE(Events().empty());
  EXPECT_EQ(Events().back(), std::make_pair(kEventEntryTextSet, kIcon));
  const char* text = GetIconEntryText(kIcon);
  // The pointer is on loan until it is handed back together with the same icon, so the text has to
  // be compared before the release.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "forty two");
  ReleaseIconEntryText(kIcon, text);

  // The event value holds a reference of its own and gives it up when replaced.
  ASSERT_EQ(Run("a := [#e:1]"), 0);
  Value list;
  GetVariableValue(kIcon, kA, 0, &list);
  // Unlike ArraySet, this call takes a reference of its own, so the value read from a can be
  // passed without a copy. The count of 2 is a's reference and the event value's.
  ASSERT_EQ(SetIconEventValue(kIcon, &list), 1);
  EXPECT_EQ(ObjectRefCount(&list), 2u);
  Value got;
  GetIconEventValue(kIcon, &got);
  EXPECT_EQ(TextOf(got), "[#e:1]");
  Value five;
  SetValueInteger(5, &five);
  ASSERT_EQ(SetIconEventValue(kIcon, &five), 1);
  EXPECT_EQ(ObjectRefCount(&list), 1u);
  ASSERT_EQ(SetIconPreroll(kIcon, &five), 1);
  GetIconPreroll(kIcon, &got);
  EXPECT_EQ(ValueInteger(&got), 5);
}

TEST_F(VarTest, ResponseTextsGrowByCommaUpToTheCap) {
  PieceBuilder b;
  const uint16_t root = b.Root(kNodeMap);
  const uint16_t interaction = b.Interaction(root, "Question");
  // The calls below use the fixture's kIcon, so the interaction built here has to receive that
  // very number.
  ASSERT_EQ(interaction, kIcon & 0xFFFF);
  const uint16_t yes = b.Response(interaction, "Yes");
  const uint16_t no = b.Response(interaction, "No");
  ASSERT_EQ(b.Write("C:\\piece.a7p", kFile), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\piece.a7p", kFile), 0);
  auto response_text = [] {
    const char* t = LockIconResponseText(kIcon);
    std::string s = t ? t : "<none>";
    ReleaseIconResponseText(kIcon, t);
    return s;
  };
  // What is added is the response's place among the interaction's children, in the order of the
  // calls: "No" is the second child and comes first here, "Yes" is the first, so the text is
  // "2,1".
  EXPECT_EQ(ComposeIconText(kIcon, kFileScope | no), 1);
  EXPECT_EQ(ComposeIconText(kIcon, kFileScope | yes), 1);
  EXPECT_EQ(response_text(), "2,1");
  EXPECT_EQ(ComposeIconText(kIcon, kFileScope | 99), 0) << "not a child";
  ASSERT_EQ(ClearIconText(kIcon), 1);
  EXPECT_EQ(response_text(), "");

  // Kind 1 takes the entry text; the text never grows past its cap.
  NodeSetAttr(kIcon, kAttrResponseTextKind, 1);
  const std::string long_entry(20000, 'w');
  SetIconEntryText(kIcon, long_entry.c_str());
  EXPECT_EQ(ComposeIconText(kIcon, 0), 1);
  // A second copy would need 20000 + 1 + 20000 = 40001 characters with its comma. It is refused as
  // a whole, not cut to fit, so the text stays as it was.
  EXPECT_EQ(ComposeIconText(kIcon, 0), 0);
  EXPECT_EQ(response_text(), long_entry);
  NodeSetAttr(kIcon, kAttrResponseTextKind, 3);
  EXPECT_EQ(ComposeIconText(kIcon, kFileScope | yes), 0) << "kinds above 2 are not handled";
}

TEST_F(VarTest, ForeignVariablesOfALibraryResolveByNameInThePiece) {
  PieceBuilder lib;
  lib.Root(kNodeMap);
  ASSERT_EQ(lib.Write("C:\\lib.a7l", 2, "PLIB"), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\lib.a7l", 2, false, "PLIB"), 0);
  SetWorldFlag8(2, 1);
  uint8_t text[16] = {0, kValueString, kTextInline, 0, 4, 0, 0, 0, 'l', 'i', 'b', 0};
  AddFileVariable(2, 4, "x", text);           // the piece has an "x" of its own (id 1)
  AddFileVariable(2, 5, "onlyhere", text);  // the piece has no such name
  // The upper half is file 2, the library. The file of the calling icon decides whose dictionary
  // an id belongs to, so id 4 seen from here is the library's "x".
  const uint32_t library_icon = 0x00020007;
  SetVariableInteger(kIcon, kX, 0, 33);
  EXPECT_EQ(Read(4, 0, library_icon), "33") << "the library's x is the piece's x";
  EXPECT_EQ(Read(5, 0, library_icon), "lib") << "a run-time variable with the library's initial value";
  const uint16_t made = FindRunTimeVariable(kFileScope, "onlyhere");
  EXPECT_NE(made, 0);
  // A store through the library's id 5 and a read through the piece's run-time id must meet in the
  // same slot; two separate slots would leave "lib" in the second.
  SetVariableInteger(library_icon, 5, 0, 8);
  EXPECT_EQ(Read(made), "8");
  uint32_t scope = kFileScope;
  uint16_t id = kX;
  EXPECT_EQ(MapForeignVariable(&scope, &id), 0) << "the piece's own variables stay";
}

TEST_F(VarTest, RestoreRefusesDamagedBlocks) {
  uint8_t block[40] = {};
  ASSERT_EQ(Save(block), 0);
  // The slot count at offset 28 ends at byte 32, so these sizes are one too few and one too many.
  // The forty-byte buffer keeps even the larger one within bounds.
  for (uint16_t size : {31, 33}) EXPECT_EQ(Restore(block, size), kVarErrBlockSize) << size;
  // A slot count larger than its record holds.
  StoreU32LE(block + 28, 100000);
  // At 32 bytes a slot, this count would need 3200000 bytes, far more than the record has. The
  // restore has to notice that before it reads slots, and it leaves none behind when it fails.
  EXPECT_EQ(Restore(block), kVarErrState);
  EXPECT_EQ(VariableSlotCount(), 0u);
  uint8_t small[8] = {};
  ModuleStateMessage m{kModuleStateSave, sizeof small, small};
  EXPECT_EQ(VariablesStateHandler(&m), kVarErrState) << "no room for the saved block";
  ModuleStateMessage other{42, 0, nullptr};
  // A message the handler does not know gives 0, the same status as success, and needs no block.
  EXPECT_EQ(VariablesStateHandler(&other), 0);
}

TEST_F(VarTest, SaveAndRestoreThroughARecordsFileOnDisk) {
  // The set-up's records file lives in memory and would not survive being closed and opened again,
  // so one on disk takes its place and the state is started anew on it.
  CloseRecordsFile();
  ASSERT_EQ(OpenRecordsFile(Spec("C:\\piece.rec"), 1), 0);
  ASSERT_EQ(RunVariablesStateMessage(kModuleStateStart), 0);
  ASSERT_EQ(Run("x := \"short\"\r\ny := \"a text longer than seven\"\r\n"
                "a := [1, #apple, \"inside a list and long\", [2, 3]]\r\nb := a\r\n"
                "list := [#k:#v, #n:5.5]\r\nc := #banana"),
            0);
  const uint16_t extra = InternVariableName(kFileScope, "Extra");
  ASSERT_EQ(SetVariableText(kIcon, extra, 0, "run-time value, long"), 1);
  Value cherry, out;
  SetValueSymbol(InternSymbol("cherry", 1), &cherry);
  ArraySet(5, &cherry, &out);
  Value list;
  GetVariableValue(kIcon, kList, 0, &list);
  SetIconEventValue(kIcon, &list);
  SetIconEntryText(kIcon, "typed");
  uint8_t block[kVariablesBlockSize] = {};
  ASSERT_EQ(Save(block), 0);
  // Offset 26 holds the next run-time id to give out. "Extra" took the first, so the next is one
  // higher, and the restored session has to carry on from there.
  EXPECT_EQ(LoadU16LE(block + 26), kRunTimeVariableFirst + 1);
  EXPECT_EQ(LoadU32LE(block + 28), VariableSlotCount());
  // Ending the state frees the values in memory but, unlike a discard, keeps the saved records,
  // which the restore below depends on.
  ASSERT_EQ(RunVariablesStateMessage(kModuleStateEnd), 0);
  EXPECT_EQ(LiveObjectCount(), 0u);
  CloseRecordsFile();

  // A new session: the symbols of this run are numbered differently.
  FreeSymbolDictionary();
  ASSERT_EQ(InitSymbolDictionary(), 0);
  // Filling the dictionary with other names first gives apple, banana and cherry new numbers. A
  // restore that took the saved numbers as they are would show the wrong symbols.
  for (const char* s : {"zero", "one", "two", "three"}) InternSymbol(s, 1);
  ASSERT_EQ(OpenRecordsFile(Spec("C:\\piece.rec"), 1), 0);
  ASSERT_EQ(Restore(block), 0);
  EXPECT_EQ(Read(kX), "short");
  EXPECT_EQ(Read(kY), "a text longer than seven");
  EXPECT_EQ(Read(kA), "[1, #apple, \"inside a list and long\", [2, 3]]");
  EXPECT_EQ(Read(kList), "[#k:#v, #n:5.5]");
  EXPECT_EQ(Read(kC), "#banana");
  EXPECT_EQ(FindRunTimeVariable(kFileScope, "extra"), extra);
  EXPECT_EQ(Read(extra), "run-time value, long");
  ArrayGet(5, &out);
  EXPECT_EQ(TextOf(out), "#cherry");
  Value event;
  GetIconEventValue(kIcon, &event);
  EXPECT_EQ(TextOf(event), "[#k:#v, #n:5.5]");
  const char* typed = GetIconEntryText(kIcon);
  ASSERT_NE(typed, nullptr);
  EXPECT_STREQ(typed, "typed");
  ReleaseIconEntryText(kIcon, typed);
  // b still shares a's list, and the event value shares the property list.
  ASSERT_EQ(Run("a[1] := 9"), 0);
  EXPECT_EQ(Read(kB), "[9, #apple, \"inside a list and long\", [2, 3]]");
  Value restored_list;
  GetVariableValue(kIcon, kList, 0, &restored_list);
  // The references are the variable's and the event value's. A restore that built a separate list
  // for each holder would give 1 here.
  EXPECT_EQ(ObjectRefCount(&restored_list), 2u);
  EXPECT_EQ(InternVariableName(kFileScope, "Another"), kRunTimeVariableFirst + 1) << "the id counter goes on";
}

TEST_F(VarTest, AFailedSaveKeepsThePreviousSavedState) {
  ASSERT_EQ(Run("x := 5\r\ny := \"a long text, kept\"\r\na := [#one]"), 0);
  uint8_t first[kVariablesBlockSize] = {};
  ASSERT_EQ(Save(first), 0);
  ASSERT_EQ(Run("x := 6\r\na := [#two]"), 0);
  const uint32_t before = UserRecords();
  // The fourth record written (after the module instances, the slots and the event values) fails.
  static int calls;
  static int32_t (*real)(uint16_t, MemHandle, int32_t);
  calls = 0;
  real = Engine().StoreUserRecord;
  Engine().StoreUserRecord = [](uint16_t n, MemHandle block, int32_t size) -> int32_t {
    // The first three calls go through to the real service, so by the time the fourth fails there
    // are records to clean up. The 112 must come back from Save unchanged.
    return ++calls == 4 ? 112 : real(n, block, size);
  };
  // Starting as a copy of the first block, it shows any byte that the failing save writes before
  // it is sure of success.
  uint8_t second[kVariablesBlockSize];
  std::memcpy(second, first, sizeof second);
  EXPECT_EQ(Save(second), 112);
  EXPECT_EQ(std::memcmp(second, first, sizeof first), 0) << "the protocol's block is left alone";
  EXPECT_EQ(UserRecords(), before) << "the records of the failed save are gone";
  Engine().StoreUserRecord = real;
  ASSERT_EQ(RunVariablesStateMessage(kModuleStateEnd), 0);
  // The state was ended with x at 6, so reading 5 below proves that the value comes from the first
  // save and that the failed one harmed none of its records.
  ASSERT_EQ(Restore(first), 0);
  EXPECT_EQ(Read(kX), "5");
  EXPECT_EQ(Read(kY), "a long text, kept");
  EXPECT_EQ(Read(kA), "[#one]");
}

TEST_F(VarTest, DiscardDeletesEveryRecordItMade) {
  RunVariablesStateMessage(kModuleStateDiscard);
  // Counted after a discard, so that records left from the set-up's start do not raise the figure
  // which the final discard has to reach again.
  const uint32_t baseline = UserRecords();
  ASSERT_EQ(RunVariablesStateMessage(kModuleStateStart), 0);
  ASSERT_EQ(Run("x := \"a long text to keep\"\r\na := [\"another long text\", #s]"), 0);
  InternVariableName(kFileScope, "Named");
  SetIconEntryText(kIcon, "typed");
  Value t, out;
  SetValueText(&t, "array text, long");
  ArraySet(1, &t, &out);
  uint8_t block[kVariablesBlockSize] = {};
  ASSERT_EQ(Save(block), 0);
  // The second save replaces the first one's records. Any that it dropped without deleting would
  // still be counted after the discard.
  ASSERT_EQ(Save(block), 0);
  EXPECT_GT(UserRecords(), baseline);
  ASSERT_EQ(RunVariablesStateMessage(kModuleStateDiscard), 0);
  EXPECT_EQ(UserRecords(), baseline);
  EXPECT_EQ(LiveObjectCount(), 0u);
}

TEST_F(VarTest, ResetAllVariablesStartsAfresh) {
  ASSERT_EQ(Run("x := 5\r\na := [1]"), 0);
  const uint16_t named = InternVariableName(kFileScope, "Named");
  ASSERT_EQ(ResetAllVariables(), 1);
  EXPECT_EQ(Read(kX), "0");
  EXPECT_EQ(FindRunTimeVariable(kFileScope, "Named"), 0);
  EXPECT_EQ(LiveObjectCount(), 0u);
  // Releasing a name leaves the id counter where it is, but a full reset also sets the counter
  // back, so the same name gets the same id again.
  EXPECT_EQ(InternVariableName(kFileScope, "Named"), named) << "a fresh start numbers from the first id again";
  bool tempo = false;
  // The event may stand anywhere among those logged since the set-up cleared the list, so the
  // whole list is searched instead of its last entry.
  for (const auto& [code, id] : Events()) tempo |= code == kEventVariableChanged && id == SysVarIdByName("GlobalTempo");
  EXPECT_TRUE(tempo);
}

}  // namespace
