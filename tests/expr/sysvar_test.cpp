/*
 * Checks the table of system variables, the choice of the icon a variable is read for, the
 * matching of a browser's agent text to a vendor, and the joining of search path parts. The table
 * tests gather names by a property and compare whole sets, so a missing entry fails as surely as
 * an extra one. The argument tests run on a small made-up icon tree, put in place through the
 * global engine services and link tables, which the fixture restores afterwards. The text tests
 * concentrate on damaged input and on cutting at a size limit.
 */
#include "expr/sysvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/byteio.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/evlinks.h"
#include "platform/mem.h"
#include "platform/text.h"

namespace {

// Splits at commas and drops the blanks before an item, so "A, B" gives {"A", "B"}. Blanks after a
// name would stay and spoil the comparison.
std::set<std::string> Split(const char* list) {
  std::set<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t a = item.find_first_not_of(' ');
    if (a != std::string::npos) out.insert(item.substr(a));
  }
  return out;
}

// Collects the names of the variables that satisfy pred. Ids with an empty name are left out, so a
// property held by a nameless id does not show here. The plain function pointer only accepts
// lambdas without captures.
std::set<std::string> Where(bool (*pred)(const SysVarInfo&)) {
  std::set<std::string> out;
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id)
    if (pred(*SysVarInfoOf(id)) && SysVarInfoOf(id)->name[0]) out.insert(SysVarInfoOf(id)->name);
  return out;
}

TEST(SysVarTable, WritableSetAndMask) {
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.writable != 0; }),
            Split("Precision, MaxRand, MinRand, EntryText, BranchPath, JudgeString, PresetEntry, JudgedInteractions, "
                  "JudgedResponses, TotalCorrect, TotalWrong, FirstTryCorrect, FirstTryWrong, UserName, FirstName, "
                  "EvalStatus, EvalMessage, Movable, Resume, LastX, LastY, ButtonTime, MenuTime, MaxBackground, "
                  "TimeOutLimit, ForceCaps, ResumeIcon, IconLog, SearchPath, HotTextClicked, LastSearchString, Checked, "
                  "PathType, FileNameType, GlobalTempo, DirectToScreen, EventsSuspended, Preroll, GlobalPreroll, "
                  "CMITrackAllInteractions, CMITrackInteraction, CMICompleted, CMIData, CMIFailed, CMILoggedOut, "
                  "CMIPassed, CMIReadComplete, CMIScore, CMIStarted, CMIStatus, CMITime, CMITimedOut, LorekinObjectID, "
                  "ExitIcon"));
  std::set<std::string> cmi;
  // Index 217 to 239 is 23 entries. The size check shows that their names differ, and the two
  // comparisons below that this same run alone has a mask and class 11.
  for (uint16_t i = 217; i <= 239; ++i) cmi.insert(SysVarInfoOf(kSysVarFirst + i)->name);
  EXPECT_EQ(cmi.size(), 23u);
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.mask != 0; }), cmi);
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.klass == 11; }), cmi);
}

TEST(SysVarTable, ArgumentKinds) {
  const std::map<int, const char*> kinds = {
      {1, "TimeRemaining, DisplayX, DisplayY, PathPosition, PositionX, PositionY, Moving, Animating, Dragging, "
          "Movable, VideoFrame, Within, VideoDone, VideoResponding, ResponseTop, ResponseLeft, ResponseHeight, "
          "ResponseWidth, Layer, MatchCount, CalledFrom, MediaPosition, MediaPlaying, MediaLength, DisplayTop, "
          "DisplayLeft, DisplayWidth, DisplayHeight, SearchPercentComplete, Checked, IconID, IconTitle, MediaRate, "
          "DirectToScreen, Preroll, CalcText, DisplayText, SoundBytes"},
      {2, "NumEntry, NumEntry2, NumEntry3, EntryText, NumCount, TimeInInteraction, Tries, ChoiceCount, "
          "ResponseStatus, Correct, CorrectChoice, ChoicesMatched, WordCount, CharCount, ResponseTime, ObjectMatched, "
          "ForceCaps, CorrectChoicesMatched, WrongChoicesMatched, AllCorrectMatched, CMITrackInteraction, "
          "ObjectMatchedID"},
      {3, "RepCount, AllSelected, PathCount, TimeExpired"},
      {4, "ChoiceNumber, TimesMatched, MatchedEver, BranchPath, MatchedIconTitle, ResponseType, PreviousMatch"},
      {5, "PathSelected, TimesSelected, SelectedEver"},
      {6, "ExecutingIconID, ExecutingIconTitle"},
      {7, "PageCount, CurrentPageID, CurrentPageNum"},
      {8, "EventLastMatched"},
      {16, "LorekinObjectID"},
  };
  for (const auto& [kind, names] : kinds) {
    // A lambda without captures can read a static but not the loop's variable. The value is
    // assigned separately because a static's initializer would run only in the first round.
    static int k;
    k = kind;
    EXPECT_EQ(Where([](const SysVarInfo& v) { return v.argument == k; }), Split(names)) << kind;
  }
  EXPECT_EQ(SysVarArgumentKind(kSysVarNameless), 1);
}

// Value types come from what each variable's getter gives; the totals are the documented ones.
TEST(SysVarTable, TypeAndClassTotals) {
  std::map<int, int> types, classes;
  // Nameless ids are counted here, unlike in Where. Both lists of totals add up to 259, one for
  // each id from 8193 to 8451, so a changed entry moves two counts.
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id) {
    ++types[SysVarInfoOf(id)->type];
    ++classes[SysVarInfoOf(id)->klass];
  }
  EXPECT_EQ(types, (std::map<int, int>{{0, 75}, {1, 126}, {2, 17}, {7, 3}, {9, 1}, {17, 37}}));
  EXPECT_EQ(classes, (std::map<int, int>{{1, 59}, {2, 7}, {3, 21}, {4, 65}, {5, 5}, {6, 4}, {7, 12}, {8, 10},
                                         {9, 23}, {10, 7}, {11, 23}, {99, 23}}));
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 68)->type, 2);  // Pi
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 203)->type, 7);  // EventQueue
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 204)->type, 9);  // EventLastMatched
}

TEST(SysVarTable, RecordsAndChangeEvents) {
  // The table is built before records are read and freed at the end of the test.
  ASSERT_EQ(BuildSysVarTable(), 1);
  // Byte 2 of a record holds the argument kind, combined with kSysVarWritable where the variable
  // can be set: 1 for Layer, 2 with the flag for EntryText. Bytes 4 to 7 are one little-endian
  // number, which for Layer is its own id.
  uint8_t r[kSysVarRecordSize];
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("ShiftDown"), r), 1);
  EXPECT_EQ(r[3], 8);
  EXPECT_EQ(LoadU32LE(r + 4), 0x10010u);
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("Layer"), r), 1);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(LoadU32LE(r + 4), SysVarIdByName("Layer"));
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("TotalTime"), r), 1);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(LoadU32LE(r + 4), 60000u);
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("EntryText"), r), 1);
  EXPECT_EQ(r[2], 2 | kSysVarWritable);
  EXPECT_EQ(LoadU32LE(r + 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetSysVarRecord(kSysVarLast + 1, r), 0);
  FreeSysVarTable();
}

TEST(SysVarTable, LookupByName) {
  // Taken before the first lookup, so whatever the lookups allocate has to be released by
  // FreeSysVarTable for the counts to agree at the end.
  const size_t blocks = plat::test::LiveBlockCount();
  EXPECT_EQ(SysVarIdByName("numentry"), 8193);
  // 8451 is 8193 + 258, the last of the 259 ids.
  EXPECT_EQ(SysVarIdByName("DVDTotalTime"), 8451);
  EXPECT_EQ(SysVarIdByName("PI"), 8193 + 68);
  EXPECT_EQ(SysVarIdByName(""), 0);
  EXPECT_EQ(SysVarIdByName("NoSuchVariable"), 0);
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id) {
    const SysVarInfo* v = SysVarInfoOf(id);
    // An empty name cannot lead back to its id, since looking up "" gives 0.
    if (!v->name[0]) continue;
    // Finding its own id for each name also proves that no two variables share one.
    EXPECT_EQ(SysVarIdByName(v->name), id) << v->name;
    char name[64];
    EXPECT_GT(SysVarName(id, name, sizeof name), 0);
    EXPECT_STREQ(name, v->name);
  }
  // Filled beforehand, so the empty string below shows that SysVarName clears the buffer even when
  // it returns 0.
  char name[64] = "x";
  EXPECT_EQ(SysVarName(8193 + 181, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(IsSysVarUnavailable(8193));
  FreeSysVarTable();
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks);
}

}  // namespace

namespace {

// A small tree of file 1: an Interaction (0x10010) with two responses, a Decision (0x10020) with one
// path, a Framework, a Lorekin Object, and a calculation on the flowline (0x10007); 0x10050 lies in the
// file's library part.
int TypeOf(uint32_t icon) {
  switch (icon) {
    case 0x10010: return kIconInteraction;
    case 0x10020: return kIconDecision;
    case 0x10030: return kIconFramework;
    case 0x10040: return kIconLorekinObject;
    default: return 1;
  }
}
// Icons outside the Interaction and the Decision hang under 0x10001, which has the plain type 1.
// That is why 0x10007 is no response for kind 4 and resolves to 0.
uint32_t ParentOf(uint32_t icon) {
  if (icon == 0x10011 || icon == 0x10012) return 0x10010;
  if (icon == 0x10021) return 0x10020;
  return 0x10001;
}

class ArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine services are one shared object, so a copy is kept and written back in TearDown;
    // otherwise these fakes would leak into later tests.
    saved_ = Engine();
    g_expr_links = DefaultExprLinks();
    g_compiler_links = DefaultCompilerLinks();
    // Valid means file 1 with a low part under 0x60: 0x10050 passes, 0x19999 does not, and neither
    // does 0.
    g_expr_links.node_is_valid = [](uint32_t icon) { return icon >> 16 == 1 && (icon & 0xFFFF) < 0x60 ? 1 : 0; };
    g_compiler_links.node_type = TypeOf;
    g_compiler_links.node_parent = ParentOf;
    g_compiler_links.is_library_icon = [](uint32_t icon) { return icon == 0x10050 ? 1 : 0; };
    Engine().GetCurrentInteraction = [] { return uint32_t{0x10010}; };
    Engine().GetCurrentDecision = [] { return uint32_t{0x10020}; };
    Engine().GetCurrentFramework = [] { return uint32_t{0x10030}; };
    // The Interaction's current child is its second response, so a result of 0x10012 can be told
    // from the 0x10011 that some cases pass in directly.
    Engine().GetIconCurrentChild = [](uint32_t icon) {
      return icon == 0x10010 ? uint32_t{0x10012} : icon == 0x10020 ? uint32_t{0x10021} : 0u;
    };
    // Different from the calling icon 0x10007, so the kind 6 case without an argument shows which
    // of the two was used.
    Engine().ContextIcon = 0x10009;
  }
  void TearDown() override {
    Engine() = saved_;
    g_expr_links = DefaultExprLinks();
    g_compiler_links = DefaultCompilerLinks();
  }
  EngineServices saved_;
};

// Each row gives calling icon, variable index, argument, kind and expected icon, with argument 0
// meaning none. Kinds 2, 3 and 7 then fall back on the current Interaction, Decision or Framework,
// and an argument of another type gives 0. Kinds 4 and 5 want a child: given 0x10010, kind 4 takes
// its current child 0x10012, but given the response 0x10011 it keeps that.
TEST_F(ArgumentTest, KindsWithAndWithoutAnIcon) {
  const struct {
    uint32_t calling;
    int index;
    uint32_t arg;
    int kind;
    uint32_t expected;
  } cases[] = {
      {0x10007, 0, 0, 0, 0},
      {0x10007, 0, 0, 1, 0x10007},          {0x10007, 0, 0x10008, 1, 0x10008},
      {0x10007, 0, 0x19999, 1, 0},          // not a valid icon
      {0x10007, 0, 0, 2, 0x10010},          {0x10007, 0, 0x10010, 2, 0x10010},
      {0x10007, 0, 0x10020, 2, 0},          {0x10007, 0, 0, 3, 0x10020},
      {0x10007, 0, 0x10010, 3, 0},          {0x10007, 0, 0x10010, 4, 0x10012},
      {0x10007, 0, 0x10011, 4, 0x10011},    {0x10007, 0, 0x10007, 4, 0},
      {0x10011, 94, 0, 4, 0x10011},         // ResponseType at a response: the response itself
      {0x10011, 12, 0, 4, 0x10012},         // ChoiceNumber: the Interaction's current child
      {0x10007, 0, 0, 4, 0x10012},          {0x10007, 0, 0x10020, 5, 0x10021},
      {0x10007, 0, 0x10021, 5, 0x10021},    {0x10007, 0, 0, 5, 0x10021},
      {0x10007, 0, 0, 6, 0x10009},          {0x10007, 0, 0x10008, 6, 0x10008},
      {0x10007, 0, 0, 7, 0x10030},          {0x10007, 0, 0x10010, 7, 0},
      {0x10007, 0, 0, 8, 0},                {0x10007, 0, 0x10008, 8, 0x10008},
      {0x10040, 0, 0, 16, 0x10040},         {0x10007, 0, 0, 16, 0},
      {0x10007, 0, 0x10040, 16, 0x10040},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveSysVarArgument(c.calling, c.index, c.arg, c.kind), c.expected)
        << std::hex << c.calling << " " << c.arg << " kind " << std::dec << c.kind;
}

TEST_F(ArgumentTest, LibraryIconsReadForTheScopeIcon) {
  EXPECT_EQ(ResolveSysVarArgument(0x10050, 0, 0, 1), 0x10050u);
  // Until a scope icon is supplied the library icon stands for itself. From here on 0x10050 is
  // replaced by 0x10008, whether it is the calling icon or the argument, while the ordinary icon
  // 0x10007 is left alone.
  g_compiler_links.variable_scope_icon = [] { return uint32_t{0x10008}; };
  EXPECT_EQ(ResolveSysVarArgument(0x10050, 0, 0, 1), 0x10008u);
  EXPECT_EQ(ResolveSysVarArgument(0x10007, 0, 0x10050, 6), 0x10008u);
  EXPECT_EQ(ResolveSysVarArgument(0x10007, 0, 0, 1), 0x10007u);
}

// Runs the lookup and checks that the returned count is the length of the text. The buffer starts
// full of x's, so one left unwritten cannot pass for an empty result. The size may be smaller than
// the real buffer to test cutting, but must not exceed 64.
std::string VendorOf(const char* table, const char* agent, int size = 64) {
  char out[64];
  std::memset(out, 'x', sizeof out);
  const int n = BrowserVendorOf(table, agent, out, size);
  EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
  return out;
}

TEST(BrowserVendor, FirstVendorWithAKeywordInTheAgent) {
  // Entries end at ";", the vendor stands before ":" and its keywords are parted by ","; "*"
  // matches whatever is left. Order decides: the first agent below contains both "IE" and
  // "Mozilla", and Microsoft comes first.
  const char kTable[] = "Microsoft:Internet Explorer,IE;Netscape:Mozilla,Netscape,Communicator;Unknown:*";
  const struct {
    const char* agent;
    const char* vendor;
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows 98)", "Microsoft"},  // the first entry wins
      {"Mozilla/4.7 [en] (Win98; I)", "Netscape"},
      {"Lynx/2.8", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(VendorOf(kTable, c.agent), c.vendor) << c.agent;
}

// A faulty entry is passed over and the search goes on, as the Beta rows show. The keyword must
// lie within the agent, not the other way round, so "avery" does not match the longer keyword. A
// null agent is accepted.
TEST(BrowserVendor, DamagedTablesGiveUnknown) {
  const struct {
    const char* table;
    const char* agent;
    const char* vendor;
  } cases[] = {
      {"", "Lynx", "Unknown"},
      {"Acme", "Acme", "Unknown"},                       // no ":"
      {":Lynx", "Lynx", "Unknown"},                      // no vendor
      {"Acme:", "Lynx", "Unknown"},                      // no keywords
      {"Acme:,,;Beta:Lynx", "Lynx", "Beta"},             // empty keywords match nothing
      {";;Beta:Lynx;", "Lynx", "Beta"},                  // empty entries
      {"Acme:averyveryverylongkeyword", "avery", "Unknown"},
      {"Acme:Lynx", "Mosaic", "Unknown"},                // nothing matches and no "*"
      {"Acme:Ly", nullptr, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(VendorOf(c.table, c.agent), c.vendor) << c.table;
}

TEST(BrowserVendor, TheVendorIsCutToTheBuffer) {
  // The size includes the terminating zero: 4 leaves room for three letters, 1 for none.
  EXPECT_EQ(VendorOf("Microsoft:IE", "MSIE", 4), "Mic");
  EXPECT_EQ(VendorOf("Microsoft:IE", "MSIE", 1), "");
}

// One character of two bytes under code page 932, but two separate characters under 1252.
#define HIRA_A "\x82\xA0"

class SearchPathText : public ::testing::Test {
 protected:
  // Returns to the single-byte page even if a test stops early while Japanese is on.
  void TearDown() override { Japanese(false); }
  static void Japanese(bool on) {
    plat::test::SetActiveCodePage(on ? 932 : 1252);
    InitTextLocale(0, 0);
  }
};

// Null counts as an empty part, and an empty part brings no separator with it.
TEST_F(SearchPathText, SeparatorsOnlyBetweenPartsThatAreThere) {
  const struct {
    const char *piece, *section, *directory, *path;
  } cases[] = {
      {"a", "b", "c", "a;b;c"}, {"", "b", "", "b"},   {"a", "", "c", "a;c"},
      {"", "", "", ""},         {nullptr, "b", "c", "b;c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeSearchPath(c.piece, c.section, c.directory), c.path)
        << (c.piece ? c.piece : "-") << "|" << c.section << "|" << c.directory;
}

TEST_F(SearchPathText, TheWholeStaysWithinItsBound) {
  // Already as long as allowed, so neither the extra "y" nor a separator can be added.
  const std::string x(kSearchPathMax, 'x');
  EXPECT_EQ(ComposeSearchPath((x + "y").c_str(), "", ""), x);
  EXPECT_EQ(ComposeSearchPath(x.c_str(), "b", "c"), x);
  const std::string short_by_one(kSearchPathMax - 1, 'x');
  EXPECT_EQ(ComposeSearchPath(short_by_one.c_str(), "bc", "d"), short_by_one) << "no room after the separator";
  // Three bytes are free: the separator and "bc" fill them, and "d" and the whole last part are
  // lost.
  const std::string short_by_three(kSearchPathMax - 3, 'x');
  EXPECT_EQ(ComposeSearchPath(short_by_three.c_str(), "bcd", "e"), short_by_three + ";bc");
}

TEST_F(SearchPathText, ADoubleByteCharacterIsNeverCutInTwo) {
  Japanese(true);
  // Of the three free bytes the separator takes one, which leaves exactly one whole character; the
  // second is dropped.
  const std::string two_left(kSearchPathMax - 3, 'x');
  EXPECT_EQ(ComposeSearchPath(two_left.c_str(), HIRA_A HIRA_A, ""), two_left + ";" HIRA_A);
  // After the separator a single byte would remain, too little for the character. The separator is
  // then left out as well, and the shorter "z" does not take the free place.
  const std::string one_left(kSearchPathMax - 2, 'x');
  EXPECT_EQ(ComposeSearchPath(one_left.c_str(), HIRA_A, "z"), one_left) << "half a character does not fit";
  Japanese(false);
  EXPECT_EQ(ComposeSearchPath(one_left.c_str(), HIRA_A, "z"), one_left + ";\x82") << "single-byte text cuts anywhere";
}

}  // namespace
