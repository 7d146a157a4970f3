#include "expr/embed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clib.h"
#include "base/close.h"
#include "base/intl_w.h"
#include "base/node.h"
#include "expr/cplinks.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/var.h"
#include "platform/mem.h"
#include "platform/vinstall.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"
#include "tests/support/style_record.h"
#include "text/editbuf.h"
#include "text/editlayout.h"
#include "text/editruns.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

using compiletest::kIcon;
using q7test::Bytes;
using q7test::PieceBuilder;

// An edit record as the text subsystem keeps one, reduced to its text and run list.
struct FakeEdit {
  std::string text;
  std::vector<TextRun> runs;
  uint32_t number_format = kDefaultNumberFormat;
  // Positions at which a format was asked for, in order, so a test can prove that strings never
  // ask for one.
  std::vector<int32_t> format_asked_at;

  // The record pointer is only this object's address under another type. It is valid solely for
  // services that turn it back with Of, so the functions from InstallFakeEdit must be in place
  // whenever it is passed on.
  EditRecord* record() { return reinterpret_cast<EditRecord*>(this); }
  static FakeEdit* Of(EditRecord* edit) { return reinterpret_cast<FakeEdit*>(edit); }

  // Text with a run over each "{...}" group: the run covers the group's inner text.
  static FakeEdit Make(const char* pattern, std::initializer_list<std::pair<uint16_t, uint32_t>> kinds_values) {
    FakeEdit e;
    auto kv = kinds_values.begin();
    int16_t start = 0;
    for (const char* p = pattern; *p; ++p) {
      if (*p == '{') {
        // Braces are not copied, so offsets count in the stripped text: "x={?}, y={?}." becomes
        // "x=?, y=?." with runs 2 to 3 and 7 to 8, the end being exclusive.
        start = static_cast<int16_t>(e.text.size());
      } else if (*p == '}') {
        TextRun run;
        run.start = start;
        run.end = static_cast<int16_t>(e.text.size());
        // Each closing brace takes the next kind and value pair, so the list must hold at least
        // one pair for each group in the pattern.
        run.kind = kv->first;
        run.value = kv->second;
        ++kv;
        e.runs.push_back(run);
      } else {
        e.text += *p;
      }
    }
    return e;
  }
  std::string RunText(size_t index) const {
    const TextRun& r = runs.at(index);
    return text.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.end - r.start));
  }
};

void InstallFakeEdit(TextServices* text) {
  text->EditGetRun = [](EditRecord* edit, int32_t index, TextRun* out) -> int32_t {
    auto& runs = FakeEdit::Of(edit)->runs;
    // Run indexes count from 1 here, while the vector and RunText count from 0. An index outside
    // the list returns 0 and leaves the output untouched.
    if (index < 1 || static_cast<size_t>(index) > runs.size()) return 0;
    *out = runs[static_cast<size_t>(index - 1)];
    return 1;
  };
  text->EditReplaceRange = [](EditRecord* edit, const char* chars, int32_t start, int32_t end) {
    FakeEdit* e = FakeEdit::Of(edit);
    const std::string with = *chars ? chars : " ";  // a run never becomes empty
    e->text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), with);
    // Growth of the text: putting "12345" over the range 2 to 3 gives 5 - 1 = 4, so a run at 7 to
    // 8 moves to 11 to 12.
    const int32_t delta = static_cast<int32_t>(with.size()) - (end - start);
    for (TextRun& r : e->runs) {
      // A run that starts at or after the replaced range moves as a whole. The start must be
      // tested first, because such a run also ends past the range and would otherwise only be
      // stretched.
      if (r.start >= end) {
        r.start = static_cast<int16_t>(r.start + delta);
        r.end = static_cast<int16_t>(r.end + delta);
      } else if (r.end >= end) {
        // A run that starts before the end of the range and reaches it keeps its start and changes
        // length. This includes the replaced run itself, which is how it comes to cover the new
        // value.
        r.end = static_cast<int16_t>(r.end + delta);
      }
    }
  };
  text->EditStyleValueAtLine = [](EditRecord* edit, int32_t position) -> uint32_t {
    FakeEdit* e = FakeEdit::Of(edit);
    e->format_asked_at.push_back(position);
    return e->number_format;
  };
}

// Calls of Probe() from embedded code land here.
std::function<void()> g_probe;
// Lets the current test act in the middle of an evaluation, then yields 77 so that the text shows
// whether the call completed. With no probe set, it still returns 77.
int ProbeCall(uint32_t, uint32_t, int, Value*, Value* out) {
  if (g_probe) g_probe();
  SetValueInteger(77, out);
  return 0;
}

constexpr uint16_t kLinkedIcon = 8;  // linked to node 17 of a stored library
constexpr uint16_t kLibraryNode = 17;
const NodeId kLinked = MakeNodeId(compiletest::kFile, kLinkedIcon);

// A piece (world 1) whose icon 7 keeps compiled expressions as properties, and an icon 8 linked into a
// library that is opened only when a test asks.
class EmbedTest : public compiletest::CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    q7test::NodeStoreUp();
    ASSERT_EQ(InitObjectTables(), 1);
    InstallInterpreterLinks();
    // Only the name Probe compiles to an external function; the id 1 stands for it and 0 means the
    // name is unknown.
    g_compiler_links.external_function_id = [](uint32_t, const char* name) -> uint16_t {
      return std::strcmp(name, "Probe") == 0 ? 1 : 0;
    };
    g_compiler_links.external_arg_count = [](uint32_t, uint16_t) { return 0; };
    SetExternalCallHandler(ProbeCall);
    InstallFakeEdit(&*text_);
    saved_locale_ = g_locale;
  }
  void TearDown() override {
    // The probes capture locals of the test body by reference, and those are gone by now, so the
    // callback is dropped before anything else is torn down.
    g_probe = nullptr;
    SetExternalCallHandler(nullptr);
    g_locale = saved_locale_;
    CloseAllLibraries();
    q7test::NodeStoreDown();
    FreeAllVariables();
    // Leak checks. They come after the variables are freed, since those may hold objects, and
    // before FreeObjectTables, while the live objects can still be counted.
    EXPECT_EQ(ValueStackDepth(), 0);
    EXPECT_EQ(GetVariableScopeIcon(), 0u);
    EXPECT_EQ(GetListTextSeparator(), 0);
    EXPECT_EQ(LiveObjectCount(), 0u);
    FreeObjectTables();
    CompileTest::TearDown();
  }

  // Compiles the text and copies the result out of the shared code_ block while it is locked, so a
  // later compilation cannot change bytes already handed to the builder. A block that cannot be
  // locked gives an empty vector.
  Bytes Code(const char* text) {
    EXPECT_EQ(Compile(text, 0), 0) << text;
    MemLockGuard lock(code_);
    const auto* p = lock.as<uint8_t>();
    return p ? Bytes(p, p + MemSize(code_)) : Bytes{};
  }

  // Writes and opens the piece with these expressions in icon 7; the linked icon 8 carries the same
  // ids so that only its link decides what runs.
  void OpenPiece(const std::map<uint16_t, const char*>& expressions,
                 const std::map<uint16_t, Bytes>& raw = {}) {
    PieceBuilder b;
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t icon = b.Display(root, "Intro");
    const uint16_t linked = b.Display(root, "Linked");
    // The builder hands out the node numbers, while the constants in the tests are fixed. A change
    // in the order of creation stops here instead of sending later refreshes to the wrong icon.
    ASSERT_EQ(icon, kIcon & 0xFFFF);
    ASSERT_EQ(linked, kLinkedIcon);
    for (const auto& [id, text] : expressions) {
      b.SetProp(icon, id, Code(text));
      b.SetProp(linked, id, Code(text));
    }
    // Raw bytes go to icon 7 alone and are stored after the compiled code, for properties that the
    // compiler would not produce.
    for (const auto& [id, bytes] : raw) b.SetProp(icon, id, bytes);
    // Only the link is recorded here; no library file is written, so icon 8 stays unresolved until
    // a test supplies one.
    b.LinkTo(linked, b.StoredLibrary("C:\\lib.a7l"), kLibraryNode, kNodeDisplay);
    ASSERT_EQ(b.Write("C:\\piece.a7p", compiletest::kFile), 0);
    ASSERT_EQ(q7test::OpenBuiltWorld("C:\\piece.a7p", compiletest::kFile), 0);
  }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  ScopedServices<TextServices> text_{Text()};
  LocaleSettings saved_locale_;
};

TEST_F(EmbedTest, EvaluateModeShowsEachRunsValueFollowingTheShifts) {
  OpenPiece({{3, "x"}, {5, "\"five\" ^ y"}});
  // The second argument picks the variable: the expected text shows 1 reaching x and 2 reaching y.
  ASSERT_EQ(SetVariableInteger(kIcon, 1, 0, 12345), 1);
  ASSERT_EQ(SetVariableInteger(kIcon, 2, 0, 5), 1);
  FakeEdit e = FakeEdit::Make("x={?}, y={?}.", {{4, 3}, {4, 5}});

  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);

  EXPECT_EQ(e.text, "x=12345, y=five5.");
  EXPECT_EQ(e.RunText(0), "12345");
  EXPECT_EQ(e.RunText(1), "five5");
  // Starting at 99, a value outside the expected results, shows that the call really writes both
  // outputs.
  uint16_t lowest = 99;
  int16_t highest = 99;
  EXPECT_EQ(GetEmbeddedIdRange(e.record(), &lowest, &highest), 1);
  EXPECT_EQ(lowest, 3);
  EXPECT_EQ(highest, 5);
  EXPECT_EQ(CountEmbeddedValues(e.record()), 2);
}

TEST_F(EmbedTest, ModesTreatIdZeroAndOtherIds) {
  OpenPiece({{3, "1 + 2"}});
  const struct {
    int mode;
    uint32_t value;
    const char* text;
  } kCases[] = {
      {kEmbedEvaluate, 0, "< >"}, {kEmbedMark, 0, "<\\>"}, {kEmbedClear, 0, "< >"}, {7, 0, "<ab>"},
      {-1, 0, "<ab>"},            {kEmbedEvaluate, 3, "<3>"}, {kEmbedMark, 3, "<ab>"}, {kEmbedClear, 3, "< >"},
      {7, 3, "<ab>"},
      // Only the low 16 bits name the expression.
      {kEmbedEvaluate, 0x70003, "<3>"}, {kEmbedMark, 0x10000, "<\\>"},
  };
  for (const auto& c : kCases) {
    FakeEdit e = FakeEdit::Make("<{ab}>", {{4, c.value}});
    RefreshEmbeddedValues(e.record(), kIcon, c.mode);
    EXPECT_EQ(e.text, c.text) << "mode " << c.mode << " value " << c.value;
  }
  // Runs of other kinds are never touched.
  FakeEdit other = FakeEdit::Make("<{ab}{cd}>", {{5, 0}, {1, 3}});
  for (int mode : {0, 1, 2}) RefreshEmbeddedValues(other.record(), kIcon, mode);
  EXPECT_EQ(other.text, "<abcd>");
}

TEST_F(EmbedTest, NumbersTakeTheFormatOfTheStyleAtTheirLine) {
  OpenPiece({{3, "5 / 2"}, {4, "\"1.5\""}});
  FakeEdit e = FakeEdit::Make("ab {?} {?}", {{4, 3}, {4, 4}});
  e.number_format = 0x882;  // two decimals, trailing zeros kept
  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);
  EXPECT_EQ(e.text, "ab 2.50 1.5");  // a string is shown as it is
  // One entry only: the number's run starts at 3, after "ab ", and the string beside it asked for
  // no format.
  EXPECT_EQ(e.format_asked_at, std::vector<int32_t>{3});

  Value v;
  SetValueReal(2.5, &v);
  FakeEdit plain = FakeEdit::Make("{?}", {{4, 1}});
  ShowValueInRange(plain.record(), &v, 0, 1);
  EXPECT_EQ(plain.text, "2.5");
  plain.number_format = 0x882;
  SetValueInteger(7, &v);
  // The range now ends at 3 because the call before left "2.5" there; a stale end of 1 would leave
  // part of the old number behind.
  ShowValueInRange(plain.record(), &v, 0, 3);
  EXPECT_EQ(plain.text, "7.00");
}

TEST_F(EmbedTest, ListsUseTheLocaleListCharacterOnlyWhileShown) {
  OpenPiece({{3, "[1, 2]"}, {4, "[1, [2.5, \"a\"]]"}});
  g_locale.list_char = ';';
  // A separator that is already in use before the refresh. The list has to be written with the
  // locale's semicolon, and this bar has to be back afterwards.
  SetListTextSeparator('|');
  FakeEdit e = FakeEdit::Make("{?} {?}", {{4, 3}, {4, 4}});
  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);
  EXPECT_EQ(GetListTextSeparator(), '|');
  // TearDown expects no separator to be set, so the test clears its own.
  SetListTextSeparator(0);
  EXPECT_EQ(e.text, "[1; 2] [1; [2.5; \"a\"]]");
  EXPECT_EQ(LiveObjectCount(), 0u);  // the results were released
}

TEST_F(EmbedTest, SetEmbeddedValueUpdatesTheFirstRunWithTheWholeValue) {
  FakeEdit e = FakeEdit::Make("{a}{b}{c}{d}", {{5, 3}, {4, 0x10003}, {4, 3}, {4, 3}});
  TextRun run;
  // The search compares all 32 bits, unlike a refresh: the first run has kind 5, the second holds
  // 0x10003, and so the third is the first match for 3. A null output is accepted when only the
  // index is wanted.
  EXPECT_EQ(FindEmbeddedRun(e.record(), 3, &run), 3);
  EXPECT_EQ(run.start, 2);
  EXPECT_EQ(FindEmbeddedRun(e.record(), 0x10003, nullptr), 2);
  EXPECT_EQ(FindEmbeddedRun(e.record(), 9, &run), 0);

  Value v;
  ASSERT_EQ(SetValueText(&v, "a longer text"), 1);
  EXPECT_EQ(SetEmbeddedValue(e.record(), 9, &v), -1);
  EXPECT_EQ(e.text, "abcd");
  // The result is -1 with and without a match, so only the text tells whether a run was updated.
  // The 13 characters replace one, which moves the last run from 3 to 15 and leaves the fourth
  // run's "d" as it was.
  EXPECT_EQ(SetEmbeddedValue(e.record(), 3, &v), -1);
  EXPECT_EQ(e.text, "aba longer textd");
  EXPECT_EQ(e.RunText(3), "d");
  // The value stays the caller's.
  EXPECT_STREQ(LockValueText(&v), "a longer text");
  UnlockValueText(&v);
  FreeValue(&v);
}

TEST_F(EmbedTest, IdRangeOverKindsFourAndFive) {
  const struct {
    std::vector<std::pair<uint16_t, uint32_t>> runs;  // kind, value
    int found;
    uint16_t lowest;
    int16_t highest;
  } kCases[] = {
      {{}, 0, 0, 0},
      {{{1, 3}, {6, 5}}, 0, 0, 0},
      {{{4, 5}, {4, 3}}, 1, 3, 5},
      {{{5, 7}, {1, 1}, {4, 3}, {4, 5}}, 1, 3, 7},
      {{{4, 0x20004}}, 1, 4, 4},
      // Ids compare as signed numbers; the lowest comes out as its 16 bits.
      {{{4, 3}, {4, 0xFFFF}}, 1, 0xFFFF, 3},
      {{{4, 0x8000}, {4, 2}}, 1, 0x8000, 2},
      // The lowest at 0 means "none yet", so the next id starts the range afresh.
      {{{4, 0}, {4, 3}}, 1, 3, 3},
      {{{4, 3}, {4, 0}}, 1, 0, 3},
      {{{4, 3}, {4, 0}, {4, 5}}, 1, 5, 5},
  };
  for (const auto& c : kCases) {
    FakeEdit e;
    for (auto [kind, value] : c.runs) e.runs.push_back(TextRun{0, 1, value, kind});
    e.text = " ";
    uint16_t lowest = 99;
    int16_t highest = 99;
    // With nothing found both outputs become 0, not the 99 set above. For ids 3, 0, 5 the lowest
    // falls to 0 at the second run, the third then starts over, and the range ends as 5 to 5.
    // 0xFFFF compares as -1 and is therefore below 3.
    EXPECT_EQ(GetEmbeddedIdRange(e.record(), &lowest, &highest), c.found) << testing::PrintToString(c.runs);
    EXPECT_EQ(lowest, c.lowest) << testing::PrintToString(c.runs);
    EXPECT_EQ(highest, c.highest) << testing::PrintToString(c.runs);
  }
  FakeEdit counted = FakeEdit::Make("{a}{b}{c}{d}", {{4, 0}, {5, 3}, {4, 3}, {1, 3}});
  // The count takes in less than the range does: three of these runs have kind 4 or 5, yet two are
  // counted.
  EXPECT_EQ(CountEmbeddedValues(counted.record()), 2);
}

TEST_F(EmbedTest, LinkedIconRunsItsLibraryNodeOrNothing) {
  OpenPiece({{3, "\"piece\""}});
  FakeEdit e = FakeEdit::Make("[{old}]", {{4, 3}});
  // The library is not open: the icon does not resolve and the text stays.
  ASSERT_EQ(ResolveLibraryRef(kLinked), 0u);
  RefreshEmbeddedValues(e.record(), kLinked, kEmbedEvaluate);
  EXPECT_EQ(e.text, "[old]");

  PieceBuilder lib;
  lib.Root(kNodeMap);
  lib.AddAt(2, 0, kNodeMap);
  lib.AddAt(kLibraryNode, 2, kNodeDisplay, "Shared");
  lib.SetProp(kLibraryNode, 3, Code("\"library\""));
  ASSERT_EQ(lib.Write("C:\\lib.a7l", 9, "PLIB"), 0);
  // The link was stored when the piece was written, so it has to be resolved again now that the
  // library exists. Icon 8 also carries its own "piece" expression under id 3, and that must not
  // show.
  ASSERT_EQ(ResolveLibraryLinksForWorld(compiletest::kFile, 0, 0), 0);
  ASSERT_NE(ResolveLibraryRef(kLinked), 0u);
  RefreshEmbeddedValues(e.record(), kLinked, kEmbedEvaluate);
  EXPECT_EQ(e.text, "[library]");
}

TEST_F(EmbedTest, MissingCodeLeavesTheTextAndBrokenCodeShowsNothing) {
  OpenPiece({{3, "1"}}, {{4, Bytes{1, 2, 3, 4}}});
  FakeEdit e = FakeEdit::Make("{a}-{b}-{c}", {{4, 9}, {4, 4}, {4, 3}});
  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);
  EXPECT_EQ(e.text, "a- -1");
  // An icon that is not in any open file has no code either.
  FakeEdit far = FakeEdit::Make("{a}", {{4, 3}});
  RefreshEmbeddedValues(far.record(), MakeNodeId(40, 7), kEmbedEvaluate);
  EXPECT_EQ(far.text, "a");
}

TEST_F(EmbedTest, ScopeIconIsTheIconWhileTheCodeRuns) {
  OpenPiece({{3, "Probe()"}});
  uint32_t scope_seen = 0;
  g_probe = [&] { scope_seen = GetVariableScopeIcon(); };
  FakeEdit e = FakeEdit::Make("{a}", {{4, 3}});
  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);
  EXPECT_EQ(e.text, "77");
  // The probe reads the scope during the run; afterwards it must be 0 again, the value it had
  // before the refresh.
  EXPECT_EQ(scope_seen, kIcon);
  EXPECT_EQ(GetVariableScopeIcon(), 0u);

  // A scope icon that someone else had set is theirs again afterwards.
  SetVariableScopeIcon(MakeNodeId(compiletest::kFile, 9));
  RefreshEmbeddedValues(e.record(), kIcon, kEmbedEvaluate);
  EXPECT_EQ(scope_seen, kIcon);
  EXPECT_EQ(GetVariableScopeIcon(), MakeNodeId(compiletest::kFile, 9));
  SetVariableScopeIcon(0);
}

TEST_F(EmbedTest, EmbeddedEvaluationDoesNotNest) {
  OpenPiece({{3, "Probe()"}, {4, "4"}});
  FakeEdit outer = FakeEdit::Make("{a} {b}", {{4, 3}, {4, 4}});
  FakeEdit other = FakeEdit::Make("{c}", {{4, 4}});
  Value v;
  SetValueInteger(5, &v);
  g_probe = [&] {
    // Another record's evaluation waits; its other edits go ahead.
    RefreshEmbeddedValues(other.record(), kIcon, kEmbedEvaluate);
    EXPECT_EQ(other.text, "c");
    SetEmbeddedValue(other.record(), 4, &v);
    EXPECT_EQ(other.text, "5");
    // The record being evaluated is left alone: its run would move under the outer evaluation.
    RefreshEmbeddedValues(outer.record(), kIcon, kEmbedClear);
    SetEmbeddedValue(outer.record(), 4, &v);
    ShowValueInRange(outer.record(), &v, 0, 1);
    EXPECT_EQ(outer.text, "a b");
  };
  RefreshEmbeddedValues(outer.record(), kIcon, kEmbedEvaluate);
  // The outer refresh carries on with its second run after the probe returns, so nothing attempted
  // inside has disturbed the positions it works with.
  EXPECT_EQ(outer.text, "77 4");
}

// The same refreshes over a real edit record: its runs follow the values shown, a cleared run keeps one
// hidden brace that takes no width, and numbers take the format of the style at their line.
class EmbedRealRecordTest : public EmbedTest {
 protected:
  void SetUp() override {
    EmbedTest::SetUp();
    InstallEditServices();
    InstallEditBufferServices();
  }
  void TearDown() override {
    // The record and the styles go before the base class runs its leak checks. The handle is 0
    // when a test failed before making a record.
    if (edit_) EditFree(edit_);
    FreeFileStyles(compiletest::kFile);
    EmbedTest::TearDown();
  }
  // The text with a kind-4 run over each "{...}" group, as FakeEdit::Make.
  EditRecord* Make(const char* pattern, std::initializer_list<uint32_t> ids) {
    const plat::RECT r{0, 0, 300, kUnboundedBottom};
    edit_ = EditCreate(r, r, compiletest::kFile, 0);
    EXPECT_NE(edit_, 0u);
    std::string text;
    std::vector<TextRun> runs;
    auto id = ids.begin();
    int16_t start = 0;
    for (const char* p = pattern; *p; ++p) {
      if (*p == '{') {
        start = static_cast<int16_t>(text.size());
      } else if (*p == '}') {
        TextRun run;
        run.start = start;
        run.end = static_cast<int16_t>(text.size());
        run.kind = kRunKindExpression;
        run.value = *id++;
        runs.push_back(run);
      } else {
        text += *p;
      }
    }
    // The text goes in before the runs, because their offsets refer to it. Call Make once in a
    // test, since only the last handle is kept for freeing.
    EditInsertText(edit_, text.data(), static_cast<int32_t>(text.size()));
    for (const TextRun& run : runs) EXPECT_GT(EditAppendRun(edit_, run), 0);
    return EditRecordOf(edit_);
  }
  std::string Text() const {
    char buffer[256];
    EditCopyTextToBuffer(edit_, 0, 255, buffer);
    return buffer;
  }
  // The index counts from 1 and goes straight to EditGetRun, unlike FakeEdit::RunText, which
  // counts from 0.
  std::string RunText(int32_t index) const {
    TextRun run;
    EXPECT_EQ(EditGetRun(edit_, index, &run), 1);
    return Text().substr(static_cast<size_t>(run.start), static_cast<size_t>(run.end - run.start));
  }
  bool HiddenAt(int32_t p) const {
    // The style tables are read only while this lock is held, and the entry is looked up through
    // the locked pointer.
    EditTablesLock e(edit_);
    return (e->styles[StyleEntryAt(e.get(), p)].flags & kStyleEntryHidden) != 0;
  }

  EditHandle edit_ = 0;
};

TEST_F(EmbedRealRecordTest, ValuesReplaceTheirRunsAndClearedRunsKeepAHiddenBrace) {
  OpenPiece({{3, "x"}, {5, "\"five\" ^ y"}});
  ASSERT_EQ(SetVariableInteger(kIcon, 1, 0, 12345), 1);
  ASSERT_EQ(SetVariableInteger(kIcon, 2, 0, 5), 1);
  EditRecord* e = Make("x={?}, y={?}.", {3, 5});

  RefreshEmbeddedValues(e, kIcon, kEmbedEvaluate);
  EXPECT_EQ(Text(), "x=12345, y=five5.");
  EXPECT_EQ(RunText(1), "12345");
  EXPECT_EQ(RunText(2), "five5");
  EXPECT_EQ(CountEmbeddedValues(e), 2);

  RefreshEmbeddedValues(e, kIcon, kEmbedClear);
  EXPECT_EQ(Text(), "x={, y={.");
  EXPECT_EQ(RunText(1), "{");
  EXPECT_EQ(RunText(2), "{");
  // In "x={, y={." the braces sit at 2 and 7, and the comma at 3 has to stay visible.
  EXPECT_TRUE(HiddenAt(2));
  EXPECT_FALSE(HiddenAt(3)) << "only the brace is hidden";
  EXPECT_TRUE(HiddenAt(7));
  {
    EditTablesLock locked(edit_);
    EXPECT_EQ(MeasureText(locked.get(), 2, 1), 0) << "the brace takes no width";
  }

  // Shown again, the values replace the braces and show.
  RefreshEmbeddedValues(e, kIcon, kEmbedEvaluate);
  EXPECT_EQ(Text(), "x=12345, y=five5.");
  EXPECT_FALSE(HiddenAt(2));
  // Position 11 is the first character of "five5", so the second run must have lost the hidden
  // flag too.
  EXPECT_FALSE(HiddenAt(11));
  EXPECT_EQ(RunText(2), "five5");
  EXPECT_GT(EditRecalcAndRedraw(edit_, 0, nullptr, 0, 0, 0), 0) << "the record lays out after the edits";
}

TEST_F(EmbedRealRecordTest, NumbersTakeTheValueOptionOfTheirLinesStyle) {
  OpenPiece({{3, "5 / 2"}});
  q7test::StyleRecordSpec styles;
  q7test::StoredStyle two;
  two.number = 2;
  two.attributes = kStyleAttrValueOption;
  two.valueOption = 0x882;  // two decimals, trailing zeros kept
  styles.styles = {q7test::StoredStyle{}, two};
  const std::vector<uint8_t> bytes = q7test::BuildStyleRecord(styles);
  // Here the format comes from a style record read for the file, not from a preset answer, so the
  // lookup of the style at the line is exercised as well.
  ASSERT_EQ(ReadStyleRecord(compiletest::kFile, bytes.data(), bytes.size()), 0);
  EditRecord* e = Make("ab {?}", {3});
  RefreshEmbeddedValues(e, kIcon, kEmbedEvaluate);
  EXPECT_EQ(Text(), "ab 2.50");
}

}  // namespace
