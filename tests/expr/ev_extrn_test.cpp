// External functions on a fake user-code table: descriptions and library headers read from bytes, the
// arguments as the callee receives them, the results by letter, entries by name, by header list and by
// ordinal, forwarding, the UCD library found as U32, returned texts, the alert and its flag, trust,
// module methods, and what the platform's own table answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/close.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "display/services.h"
#include "expr/ev_extrn.h"
#include "expr/evrun.h"
#include "expr/eval.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "platform/usercode.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/usercode_fake.h"

namespace {

using q7test::EngineRig;
using q7test::FakeUserCode;

// Borrows the string's bytes without copying, so the string has to outlive the use of the pointer.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- Descriptions and headers, from bytes.

TEST(ExternalDescriptions, LettersAfterTheResult) {
  struct Case {
    // Entries with an embedded NUL are built with an explicit length; a plain literal would stop
    // at the first NUL and lose the bytes under test.
    std::string bytes;
    bool ok;
    char result;
    const char* letters;
    bool host;
  } cases[] = {
      {std::string("LALL\0", 5), true, 'L', "LL", true},
      {"SV", true, 'S', "", false},
      {"LAV", true, 'L', "", true},
      {"D", true, 'D', "", false},
      {std::string("LS\0junk", 7), true, 'L', "S", false},
      {"LSS", true, 'L', "SS", false},  // no NUL: the block's end ends it
      {std::string("\0LL", 3), false, 0, "", false},
      {"", false, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ExternalDescription d;
    // The first letter is the result, an A right after it asks for the host record and is not kept
    // among the letters, and a V stands for no arguments. "LALL" thus gives L, the host flag and
    // "LL". Input with no result letter fails and leaves every field empty.
    EXPECT_EQ(ParseExternalDescription(U8(c.bytes), c.bytes.size(), &d), c.ok);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.letters, c.letters);
    EXPECT_EQ(d.host_record, c.host);
  }
  EXPECT_EQ(ExternalLetterType('S'), kValueString);
  EXPECT_EQ(ExternalLetterType('F'), kValueReal);
  EXPECT_EQ(ExternalLetterType('U'), kValueInteger);
  // -1 marks a letter with no value type. A result letter is judged separately: V is callable
  // although it carries no value.
  EXPECT_EQ(ExternalLetterType('E'), -1);
  EXPECT_TRUE(IsCallableResultLetter('V'));
  EXPECT_FALSE(IsCallableResultLetter('X'));
  EXPECT_FALSE(IsCallableResultLetter('A'));
}

TEST(ExternalDescriptions, TheHeaderListNamesEntries) {
  // The length counts the NULs inside the list. The empty line after Gamma ends it, so Delta is
  // present in the bytes but must not be found.
  const std::string list("Alpha=EntryA\0beta\0Gamma= \tEntryG\0\0Delta=Late\0", 45);
  struct Case {
    const char* name;
    bool found;
    const char* entry;
  } cases[] = {
      {"alpha", true, "EntryA"}, {"BETA", true, "beta"},   {"gamma", true, "EntryG"},
      {"Delta", false, ""},      {"Alph", false, ""},      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string entry;
    // Names match whole and without regard to case. An item without an equals sign is its own
    // entry in the list's spelling, so "BETA" gives "beta", and the blank and tab after "Gamma="
    // are skipped.
    EXPECT_EQ(FindDllHeaderEntry(U8(list), list.size(), c.name, &entry), c.found);
    if (c.found) {
      EXPECT_EQ(entry, c.entry);
    }
  }
  // A list cut short, and one without its ending line, are read to their end.
  std::string entry;
  // Twelve bytes end right after "EntryA", before its NUL, and the item still counts; three bytes
  // leave only "Alp", which matches nothing.
  EXPECT_TRUE(FindDllHeaderEntry(U8(list), 12, "Alpha", &entry));
  EXPECT_EQ(entry, "EntryA");
  EXPECT_FALSE(FindDllHeaderEntry(U8(list), 3, "Alpha", &entry));
}

TEST(ExternalDescriptions, APrototypeGivesTheDescription) {
  struct Case {
    std::string bytes;
    bool ok;
    const char* path;
    const char* description;
  } cases[] = {
      {std::string("\0LONG\0LS\0", 9), true, "", "LLS"},
      {std::string("C:\\x.u32\0S\0\0", 12), true, "C:\\x.u32", "S"},
      {std::string("\0\0LS\0", 5), true, "", ""},
      {std::string("\0L", 2), true, "", "L"},
      {std::string("only", 4), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    DllHeaderPrototype p;
    // The bytes hold the path, the result type and the argument letters, each ended by a NUL.
    // Missing the last parts is accepted, but a path that never ends is not.
    EXPECT_EQ(ParseDllHeaderPrototype(U8(c.bytes), c.bytes.size(), &p), c.ok);
    EXPECT_EQ(p.path, c.path);
    // The result type contributes its first letter and the argument letters follow: "LONG" and
    // "LS" make "LLS". With an empty result type the description stays empty, even when argument
    // letters are present.
    EXPECT_EQ(DescriptionFromPrototype(p), c.description);
  }
}

// ---- Calls on the rig.

constexpr char kTools[] = "C:\\libs\\tools.u32";

// A callee that gives back a text block of its own.
FakeUserCode::Callee GivesBlock(std::function<MemHandle()> make) {
  // The block is made anew for each call, and the test keeps no handle to it after handing it
  // back.
  return [make](std::vector<plat::UserCodeArg>&) { return plat::UserCodeResult{make(), 0}; };
}

// Fixture with a piece that declares external functions by id and a table of pretend libraries
// that logs loads, calls and frees. The tests call by id, so the numbers in the list below must
// agree with those used in the test bodies.
class ExternalCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Variable("x");
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    rig_.CalcIcon(root, "Probe", "");
    // Each row gives the id, name, description, entry and library path. Some rows are incomplete
    // on purpose: Lonely has no library, Forwarded has no description, and Missing and Native name
    // files that the pretend table does not know.
    q7test::DeclareExternals(b, {
        {1, "Sum", "LALL", "", kTools},
        {2, "Greet", "LLS", "", kTools},
        {3, "Lonely", "LLS", "", ""},
        {4, "ByOrdinal", "LV", "@12", kTools},
        {5, "Mixed", "LBCIWLUDFPPS", "", kTools},
        {6, "Text", "SV", "", kTools},
        {7, "Alias", "LV", "", kTools},
        {8, "Forwarded", "", "", kTools},
        {9, "Old", "LV", "", "C:\\libs\\old.ucd"},
        {10, "Native", "LV", "", "C:\\libs\\native.u32"},
        {11, "Missing", "LV", "", "C:\\libs\\missing.u32"},
        {12, "%", "LV", "", kTools},  // deleted
        {13, "Method", "XL", "", ""},
        {14, "NoEntry", "LV", "", kTools},
        {15, "Fetched", "LV", "", "C:\\libs\\dl.u32"},
        {16, "Echo", "SS", "", kTools},
        {20, "RB", "BV", "", kTools},
        {21, "RC", "CV", "", kTools},
        {22, "RI", "IV", "", kTools},
        {23, "RW", "WV", "", kTools},
        {24, "RL", "LV", "", kTools},
        {25, "RU", "UV", "", kTools},
        {26, "RP", "PV", "", kTools},
        {27, "RD", "DV", "", kTools},
        {28, "RF", "FV", "", kTools},
        {29, "RV", "VV", "", kTools},
        {30, "RE", "EV", "", kTools},
    });
    // The declarations are part of the piece, so they must all be in the builder before it is
    // opened; the icon is looked up only afterwards.
    ASSERT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    Engine().ContextIcon = probe_;
    InstallExternalFunctions();
    // Clears the state that outlives a piece, among it the flag that silences further alerts, so
    // that tests do not depend on their order.
    ResetExternalLibraries();
    // Enough answers for every alert a test may raise. Tests of the silencing flag replace this
    // list.
    rig_.answers.assign(100, 1);  // Continue

    FakeUserCode::Library& tools = fake_.Add(kTools);
    tools.entries["Sum"] = [](std::vector<plat::UserCodeArg>& a) {
      // The host record is argument 0, so the numbers are at 1 and 2. A wrong argument count gives
      // 0, which cannot pass for the expected sum.
      return plat::UserCodeResult{a.size() == 3 ? a[1].word + a[2].word : 0, 0};
    };
    tools.entries["Greet"] = FakeUserCode::Returns(1);
    tools.entries["Mixed"] = FakeUserCode::Returns(0);
    tools.ordinals[12] = FakeUserCode::Returns(12);
    tools.entries["RealAlias"] = FakeUserCode::Returns(70);
    // The header list that maps Alias to RealAlias. The library has no entry called Alias, so the
    // call can succeed only by way of this list, whose names are matched without regard to case.
    tools.resources["#1"] = std::string("Other=Thing\0alias=\t RealAlias\0\0", 31);
    // A resource with the function's own name holds its prototype: another library's path, the
    // result type and the letters LL. It supplies the description that the declaration of
    // Forwarded lacks.
    tools.resources["Forwarded"] = std::string("C:\\libs\\other.u32\0LONG\0LL\0", 26);
    for (const char* name : {"RB", "RC", "RI", "RW", "RL", "RU", "RP", "RD", "RF", "RV", "RE"})
      tools.entries[name] = FakeUserCode::Returns(0xFFFF8001u, 1.5);
    // All these entries return the same word and the same real number, so any difference between
    // their results comes from the result letter alone.
    fake_.Add("C:\\libs\\other.u32").entries["Forwarded"] = [](std::vector<plat::UserCodeArg>& a) {
      return plat::UserCodeResult{a.size() == 2 ? a[0].word * a[1].word : 0, 0};
    };
    // The .ucd file is refused for its format, and only the .U32 name beside it has the entry,
    // which makes the second attempt visible in the list of loads.
    fake_.Refuse("C:\\libs\\old.ucd", plat::ERROR_BAD_EXE_FORMAT);
    fake_.Add("C:\\libs\\old.U32").entries["Old"] = FakeUserCode::Returns(32);
  }
  void TearDown() override {
    // Libraries are released while the pretend table still exists; the handler is removed last so
    // that later tests do not reach this fixture's set-up.
    FreeExternalLibraries();
    ResetExternalLibraries();
    SetExternalCallHandler(nullptr);
  }

  // The call's result as text ("(none)" when it stays cleared).
  std::string Call(uint32_t id, std::vector<Value> args) {
    // The output starts cleared, so a call that was refused or failed can be told from one that
    // returned 0 or an empty text.
    Value out;
    ClearValue(&out);
    CallExternalChecked(probe_, id, static_cast<int>(args.size()), args.data(), &out);
    // The arguments remain the caller's during the call and are freed here, so pass values that
    // nothing else will free.
    for (Value& v : args) FreeValue(&v);
    if (IsAllZeroValue(&out)) return "(none)";
    std::string s = q7test::ValueText(&out);
    FreeValue(&out);
    return s;
  }
  static Value Int(int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    return v;
  }
  static Value Real(double x) {
    Value v;
    SetValueReal(x, &v);
    return v;
  }
  static Value Text(const char* s) {
    Value v;
    ClearValue(&v);
    SetValueText(&v, s);
    return v;
  }
  // Gives the alerts raised since the caller noted the size of the list, which keeps alerts from
  // earlier steps out of the comparison.
  std::vector<std::string> NewAlerts(size_t from) const {
    return std::vector<std::string>(rig_.alerts.begin() + static_cast<long>(from), rig_.alerts.end());
  }

  EngineRig rig_;
  q7test::ScopedPathSpecLists lists_;
  FakeUserCode fake_;
  uint32_t probe_ = 0;
};

TEST_F(ExternalCalls, TheHostRecordGoesFirst) {
  EXPECT_EQ(Call(1, {Int(2), Int(40)}), "42");
  // The window handle is not a fixed number, so it is read at run time and written unsigned, as
  // the call log shows it.
  const std::string window = std::to_string(static_cast<uint32_t>(Display().PresentationWindowHandle));
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0], "Sum({20," + window + ",0,0,0} 2 40)");
  EXPECT_EQ(fake_.loads, std::vector<std::string>{kTools});
  EXPECT_TRUE(rig_.alerts.empty());
}

TEST_F(ExternalCalls, ArgumentsGoByTheirLetters) {
  Call(5, {Int(300), Int(200), Int(70000), Int(5), Int(-1), Int(7), Real(2.5), Real(0.1), Int(9), Text("pp"), Int(12)});
  ASSERT_EQ(fake_.calls.size(), 1u);
  // B keeps the low byte, 300 - 256 = 44. C is sign-extended, so 200 becomes -56 and is logged as
  // 4294967240. P passes a number as it is and a text as text, while S turns the number 12 into
  // the text '12'.
  EXPECT_EQ(fake_.calls[0], "Mixed(44 4294967240 70000 5 4294967295 7 d2.5 f0.1 9 'pp' '12')");
  // Too many arguments for a known library: the extra ones are dropped.
  Call(1, {Int(1), Int(2), Int(3)});
  // Only the tail is compared, because the text before it holds the host record with its window
  // handle.
  EXPECT_EQ(fake_.calls.back().substr(fake_.calls.back().size() - 5), " 1 2)");
}

TEST_F(ExternalCalls, MissingArgumentsTakeDefaultsOnlyWhenTheLibraryIsKnown) {
  EXPECT_EQ(Call(2, {Int(5)}), "1");
  // The letters ask for a number and a text; the missing text is filled in as an empty one.
  EXPECT_EQ(fake_.calls.back(), "Greet(5 '')");
  const size_t before = rig_.alerts.size();
  EXPECT_EQ(Call(3, {Int(5)}), "(none)");
  EXPECT_EQ(NewAlerts(before), std::vector<std::string>{
                                   "Wrong number of parameters in a call to a user code function in the icon \"Probe\"."});
  // Still the one call to Greet: without a library the wrong count is an error, and nothing runs.
  EXPECT_EQ(fake_.calls.size(), 1u);
}

TEST_F(ExternalCalls, EntriesByNameHeaderListAndOrdinal) {
  // An entry written as "@12" is looked up by number, and the log shows it as "#12".
  EXPECT_EQ(Call(4, {}), "12");
  EXPECT_EQ(fake_.calls.back(), "#12()");
  EXPECT_EQ(Call(7, {}), "70");
  EXPECT_EQ(fake_.calls.back(), "RealAlias()");
  // The description comes from the header named after the function, which forwards it to another library.
  EXPECT_EQ(Call(8, {Int(6), Int(7)}), "42");
  EXPECT_EQ(fake_.calls.back(), "Forwarded(6 7)");
  // The tools library, where the prototype was read, and the one it forwards to both stay loaded.
  EXPECT_EQ(LoadedExternalLibraryCount(), 2);
  const size_t before = rig_.alerts.size();
  EXPECT_EQ(Call(14, {}), "(none)");
  EXPECT_EQ(NewAlerts(before), std::vector<std::string>{"The user code function NoEntry was not found in its library."});
}

TEST_F(ExternalCalls, ResultsByTheirLetters) {
  struct Case {
    uint32_t id;
    const char* result;
  } cases[] = {
      {20, "1"},      {21, "1"},      {22, "-32767"}, {23, "32769"}, {24, "-32767"}, {25, "-32767"},
      {26, "-32767"}, {27, "1.5"},    {28, "1.5"},    {29, "0"},     {30, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Call(c.id, {}), c.result);
  }
  // Eleven functions are tried and ten calls logged; E is the one turned away before the call.
  EXPECT_EQ(fake_.calls.size(), 10u) << "a result letter outside the table makes no call";
}

TEST_F(ExternalCalls, ReturnedTexts) {
  FakeUserCode::Library& tools = fake_.Add(kTools);
  struct Case {
    std::function<MemHandle()> make;
    size_t length;
    const char* alert;  // "" for none
  } cases[] = {
      {[] { return MemNewCopy("hello", 6); }, 5, ""},
      {[] { return MemHandle{0}; }, 0, ""},
      {[] {
         MemHandle h = MemAlloc(600000, 0);
         std::memset(MemLock(h), 'a', 600000);
         MemUnlock(h);
         return h;
       },
       524288, "The text returned by the user code function Text is longer than 524288 bytes."},
      {[] {
         MemHandle h = MemAlloc(100, 0);
         std::memset(MemLock(h), 'b', 100);
         MemUnlock(h);
         return h;
       },
       99, "The text returned by the user code function Text is not terminated."},
      {[] { return MemHandle{0x7FFF0001u}; }, 0, "The user code function Text returned an invalid or discarded handle."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    tools.entries["Text"] = GivesBlock(c.make);
    const size_t before = rig_.alerts.size();
    Value out;
    ClearValue(&out);
    // Called directly and not through Call, because the type and the length of the result have to
    // be examined before it is freed.
    CallExternalChecked(probe_, 6, 0, nullptr, &out);
    EXPECT_EQ(ValueType(&out), kValueString);
    const char* p = LockValueText(&out);
    // A null handle and an invalid one both give an empty text, but only the invalid one raises an
    // alert. An oversized text is cut at the limit of 524288, and a block of 100 bytes without a
    // NUL keeps 99 characters.
    EXPECT_EQ(std::strlen(p ? p : ""), c.length);
    UnlockValueText(&out);
    FreeValue(&out);
    if (*c.alert) EXPECT_EQ(NewAlerts(before), std::vector<std::string>{c.alert});
    else EXPECT_TRUE(NewAlerts(before).empty());
  }
}

// A function may change a text argument in place and hand that very block back as its result: the
// argument keeps its block and the result is a copy, so the block is freed once.
TEST_F(ExternalCalls, AFunctionMayGiveBackItsOwnArgument) {
  fake_.Add(kTools).entries["Echo"] = [](std::vector<plat::UserCodeArg>& a) {
    // An unexpected argument gives an empty result, so the comparison fails instead of the callee
    // writing through a bad pointer.
    if (a.size() != 1 || a[0].kind != plat::UserCodeArg::kText || !a[0].text) return plat::UserCodeResult{};
    a[0].text[0] = 'J';
    return plat::UserCodeResult{MemHandleFromPointer(a[0].text), 0};
  };
  // Two lengths, because a short text may be kept inline while a long one has its own block, and
  // both must come back intact.
  for (const char* text : {"hello", "a text long enough to have a block of its own beyond the inline size"}) {
    SCOPED_TRACE(text);
    std::string expected = text;
    expected[0] = 'J';
    EXPECT_EQ(Call(16, {Text(text)}), expected);
  }
  EXPECT_TRUE(rig_.alerts.empty());
}

TEST_F(ExternalCalls, ADeletedFunctionIsAMissingDeclaration) {
  // 12 is the function whose name was replaced by "%"; the other two ids were never declared. All
  // three must end in the same alert.
  for (uint32_t id : {12u, 20000u, 40000u}) {
    SCOPED_TRACE(id);
    const size_t before = rig_.alerts.size();
    EXPECT_EQ(Call(id, {Int(1)}), "(none)");
    EXPECT_EQ(NewAlerts(before),
              std::vector<std::string>{"A user code function cannot be run because the file is damaged."});
  }
  ScopedTrustMode not_trusting(1);
  const size_t before = rig_.alerts.size();
  const size_t loads = fake_.loads.size();
  // The undeclared id is now refused for lack of trust and not reported as damage, which shows
  // that trust is checked before the declaration is looked up.
  EXPECT_EQ(Call(20000, {Int(1)}), "(none)");
  EXPECT_EQ(Call(1, {Int(1), Int(2)}), "(none)");
  const std::string refused =
      "Function call to external code not allowed in non-trusting mode.  To change security settings, hold down "
      "the control key while opening this Pelorvanta file.";
  EXPECT_EQ(NewAlerts(before), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(fake_.loads.size(), loads) << "nothing is loaded";
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(ExternalCalls, DontShowFurtherErrorsLastsUntilStartUp) {
  // A single answer is enough: it sets the silencing flag, and the two calls that follow, one of
  // them with a different error, must not ask again.
  rig_.answers.assign({2});
  const size_t before = rig_.alerts.size();
  Call(14, {});
  EXPECT_EQ(ExternalErrorsSuppressed(), 1);
  Call(14, {});
  Call(3, {Int(1)});
  EXPECT_EQ(rig_.alerts.size(), before + 1);
  // Resetting clears the flag, so the same failure is reported once more; answer 1 leaves further
  // alerts on.
  ResetExternalLibraries();
  rig_.answers.assign({1});
  Call(14, {});
  EXPECT_EQ(rig_.alerts.size(), before + 2);
  EXPECT_EQ(ExternalErrorsSuppressed(), 0);
}

TEST_F(ExternalCalls, AUcdLibraryIsLookedForAsU32) {
  EXPECT_EQ(Call(9, {}), "32");
  // The declared path is tried first, and only after its refusal the same name with the extension
  // U32.
  EXPECT_EQ(fake_.loads, (std::vector<std::string>{"C:\\libs\\old.ucd", "C:\\libs\\old.U32"}));
  EXPECT_EQ(Call(9, {}), "32");
  EXPECT_EQ(fake_.loads.size(), 2u) << "kept loaded";
  EXPECT_TRUE(rig_.alerts.empty());
}

TEST_F(ExternalCalls, LibrariesStayLoadedUntilThePieceCloses) {
  Call(1, {Int(1), Int(2)});
  Call(2, {Int(1), Text("a")});
  Call(8, {Int(1), Int(2)});
  // Three calls but two loads: Sum and Greet share the tools library, and Forwarded adds the
  // second one.
  EXPECT_EQ(fake_.loads.size(), 2u);
  EXPECT_EQ(LoadedExternalLibraryCount(), 2);
  ASSERT_NE(CloseHooks().free_external_libraries, nullptr);
  // Goes through the hook that closing a piece uses, so the test also proves that
  // InstallExternalFunctions connected it.
  CloseHooks().free_external_libraries();
  EXPECT_EQ(fake_.frees, 2);
  EXPECT_EQ(LoadedExternalLibraryCount(), 0);
}

// Code that came with the piece from elsewhere is never loaded: the plug-in's downloaded content is not
// searched for a library; the search paths are.
TEST_F(ExternalCalls, ALibraryIsNeverTakenFromDownloadedContent) {
  // Static, because the replacement function must convert to a plain function pointer and so
  // cannot capture a local.
  static int content_searches = 0;
  content_searches = 0;
  const InetSearchCalls saved = InetSearch();
  InetSearch().SearchContent = [](const char*, char* out, int32_t size, int32_t) -> int32_t {
    ++content_searches;
    std::snprintf(out, static_cast<size_t>(size), "%s", "C:\\downloads\\dl.u32");
    return 1;
  };
  fake_.Add("C:\\downloads\\dl.u32").entries["Fetched"] = FakeUserCode::Returns(66);
  // The two copies return different numbers, 66 and 77, so the result itself tells which one was
  // loaded.
  fake_.Add("C:\\search\\dl.u32").entries["Fetched"] = FakeUserCode::Returns(77);
  const size_t before = rig_.alerts.size();
  EXPECT_EQ(Call(15, {}), "(none)");
  EXPECT_EQ(NewAlerts(before), std::vector<std::string>{"The user code component C:\\libs\\dl.u32 was not found."});
  // With a search path that now finds the file, the same call succeeds. FileSpecFromPath reports
  // success as 0, whereas this service has to answer 1 when found.
  Shell().ResolveFileSpec = [](FileSpec*, FileSpec** found) -> int32_t {
    return FileSpecFromPath("C:\\search\\dl.u32", found) == 0 ? 1 : 0;
  };
  EXPECT_EQ(Call(15, {}), "77");
  EXPECT_EQ(content_searches, 0);
  for (const std::string& path : fake_.loads) EXPECT_EQ(path.find("downloads"), std::string::npos) << path;
  InetSearch() = saved;
}

TEST_F(ExternalCalls, CalculationsCallThem) {
  // Sum gives 42 and the entry found by ordinal gives 12, so 54 needs both calls to work within
  // one expression.
  EXPECT_EQ(q7test::EvalCalcExpression(probe_, "Sum(20, 22) + ByOrdinal()"), "54");
  EXPECT_EQ(q7test::EvalCalcExpression(probe_, "Greet(1)"), "1");
}

TEST_F(ExternalCalls, ModuleMethodsGoToTheModules) {
  static std::vector<std::string> seen;
  seen.clear();
  // Only function 13 is claimed as a module method, and the replacement below answers 1 with 77 as
  // its result.
  Modules().IsKivoDeclaration = [](uint16_t, uint16_t id) -> int32_t { return id == 13; };
  Modules().CallExternalViaKivo = [](uint32_t, uint16_t id, int argc, Value*, Value* out) -> int32_t {
    seen.push_back(std::to_string(id) + "/" + std::to_string(argc));
    SetValueInteger(77, out);
    return 1;
  };
  EXPECT_EQ(Call(13, {Int(1)}), "77");
  EXPECT_EQ(seen, std::vector<std::string>{"13/1"});
  // Module methods bypass the libraries altogether, so not even an attempt to load one may be
  // logged.
  EXPECT_TRUE(fake_.loads.empty());
}

// ---- The platform's own table.

class PlatformUserCode : public ExternalCalls {
 protected:
  void SetUp() override {
    ExternalCalls::SetUp();
    // Set after the base set-up, so the same declarations now meet the platform's own answers and
    // not those of the pretend table.
    plat::UserCode() = plat::DefaultUserCode();
  }
};

TEST_F(PlatformUserCode, LoadsNothing) {
  plat::CreateDirectoryA("C:\\libs", nullptr);
  // Native.u32 has to exist on disk: the test tells a file that is present but cannot be loaded
  // from one that is absent, and each has its own alert.
  plat::HANDLE f = plat::CreateFileA("C:\\libs\\native.u32", plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(f, plat::INVALID_HANDLE_VALUE);
  plat::DWORD written = 0;
  plat::WriteFile(f, "MZ", 2, &written, nullptr);
  plat::CloseHandle(f);
  const size_t before = rig_.alerts.size();
  EXPECT_EQ(Call(10, {}), "(none)");
  EXPECT_EQ(Call(11, {}), "(none)");
  EXPECT_EQ(NewAlerts(before),
            (std::vector<std::string>{"C:\\libs\\native.u32 is not a 32-bit library that can be loaded on this system.",
                                      "The user code component C:\\libs\\missing.u32 was not found."}));
  EXPECT_EQ(LoadedExternalLibraryCount(), 0);
}

}  // namespace
