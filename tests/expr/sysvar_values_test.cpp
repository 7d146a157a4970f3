// The system variables read and assigned on a running piece: the engine rig with the real display, a
// piece that has shown a display, chosen a Decision path, judged an interaction twice (a wrong key, then a
// click on the right area) and halted on a Framework's page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/node.h"
#include "display/dispicon.h"
#include "display/displist.h"
#include "display/pig.h"
#include "engine/kernel.h"
#include "engine/mousetrack.h"
#include "engine/inputq.h"
#include "expr/cplinks.h"
#include "expr/eval.h"
#include "expr/evlinks.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/calc_run.h"
#include "tests/support/display_piece.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"

namespace {

using q7test::DisplayPiece;
using q7test::EngineRig;
using q7test::PieceBuilder;
using q7test::PigBuilder;

constexpr uint32_t kKeypress = 6;
constexpr uint8_t kTryAgain = 0, kExit = 1;
constexpr uint8_t kCorrect = 1, kWrong = 2;
// 2024-03-05 14:07:09 UTC, a Tuesday.
constexpr int64_t kWallClock = 1709647629;

std::string TextOf(const Value* v) {
  Value copy;
  CopyValue(&copy, v);
  ConvertValue(&copy, kValueString);
  const char* t = LockValueText(&copy);
  std::string out(t, strnlen(t, ValueTextLength(&copy)));
  UnlockValueText(&copy);
  FreeValue(&copy);
  return out;
}

void SetStatus(PieceBuilder& b, uint16_t response, uint8_t status) {
  auto& common = b.At(response).common;
  common[0] = static_cast<uint8_t>((common[0] & ~0x0C) | status << 2);
}

class SysVarValues : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    EngineRig& rig = piece_.Rig();
    PieceBuilder& b = piece_.Builder();
    const uint16_t root = piece_.Root();
    rig.Variable("p");
    q7test::StoredTextSpec hello;
    hello.chars = "Hello";
    PigBuilder picture({0, 0, 200, 100});
    picture.Rect({10, 10, 60, 40}).Text({0, 50, 100, 70}, hello);
    rig.CompiledProperty(piece_.DisplayIcon("Pic", &picture), kPropLayer, "3");
    rig.CalcIcon(root, "Probe", "p := 0");
    const uint16_t choose = b.Decision(root, "Choose", 0, 0);
    rig.CalcIcon(choose, "Path A", "p := 1");
    const uint16_t q = b.Interaction(root, "Q");
    SetStatus(b, b.BranchedResponse(q, "w", kKeypress, kTryAgain), kWrong);
    SetStatus(b, b.AreaResponse(q, "Area|the box", {100, 100, 150, 150}, 0, kExit), kCorrect);
    rig.CalcIcon(root, "Tally", "p := TimesMatched@\"w\" * 10 + ChoiceCount@\"Q\"");
    const uint16_t book = b.Framework(root, "Book");
    b.Page(book, kNodeDisplay, "Page 1");
    b.Page(book, kNodeDisplay, "Page 2");
    b.Add(root, kNodeSound, "Tune");
    b.SetProp(root, 38, q7test::Bytes{'m', 'e', 'd', 'i', 'a', 0});
    b.Movie(root, "Film");
    const uint16_t lorekin = b.Add(root, kNodeLorekin, "Model");
    b.SetProp(lorekin, 82, q7test::Bytes{'o', 'b', 'j', '-', '7', 0});
    plat::test::SetWallClockSeconds(kWallClock);
    ASSERT_EQ(piece_.Open(), 0);
    saved_expr_ = g_expr_links;
    InstallNodeStoreCompilerLinks();
    ASSERT_TRUE(rig.Pump([&] { return Waiting("Q"); }));
    PostKeyCode('w');
    ASSERT_TRUE(rig.Pump([&] { return InputQueueCount() == 0 && Waiting("Q"); }));
    OnMouseDown(120, 120, 0);
    OnMouseUp(120, 120);
    ASSERT_TRUE(rig.Pump([&] { return rig.Current() == Icon("Page 1") || IsKernelAtEnd(); }));
    rig.PumpUntilQuiet();
    // The rig stands in for the display list while the engine runs; the real one shows the picture.
    InstallDisplayListServices();
    InstallPictureWalkServices();
    ASSERT_NE(ShowDisplayIcon(Icon("Pic"), 0), 0);
  }
  void TearDown() override {
    ResetMouseTracking();
    g_expr_links = saved_expr_;
  }
  bool Waiting(const char* title) {
    return piece_.Rig().StepState() == kStepWaiting && piece_.Rig().Current() == Icon(title);
  }
  uint16_t Id(const char* name) {
    const uint16_t id = SysVarIdByName(name);
    EXPECT_NE(id, 0) << name;
    return id;
  }
  std::string Read(const char* name, const char* at = "") {
    Value v;
    GetSysVarValue(Icon("Probe"), Id(name), Icon(at), &v);
    return TextOf(&v);
  }
  void Assign(const char* name, const char* at, const char* text) {
    Value v;
    SetValueText(&v, text);
    SetSysVarValue(Icon("Probe"), Id(name), Icon(at), &v);
  }
  uint32_t Icon(const char* title) { return title && *title ? piece_.Rig().Icon(title) : 0; }

  ScopedTrustMode trusting_{0};
  DisplayPiece piece_;
  ExprLinks saved_expr_;
};

// What one variable reads, as its type and its text.
struct Reading {
  const char* name;
  const char* at;  // the icon named after "@", by title; none when empty
  int type;
  const char* text;
};

TEST_F(SysVarValues, ReadTheStateOfTheRunningPiece) {
  const Reading rows[] = {
      // The interaction judged last (the current one) and its matched response.
      {"Tries", "", kValueInteger, "2"},
      {"ChoiceCount", "", kValueInteger, "2"},
      {"Correct", "", kValueString, "Area"},
      {"CorrectChoice", "", kValueInteger, "2"},
      {"ChoicesMatched", "", kValueInteger, "2"},
      {"CorrectChoicesMatched", "", kValueInteger, "1"},
      {"WrongChoicesMatched", "", kValueInteger, "1"},
      {"AllCorrectMatched", "", kValueInteger, "1"},
      {"ChoiceNumber", "", kValueInteger, "2"},
      {"ChoiceNumber", "w", kValueInteger, "1"},
      {"TimesMatched", "", kValueInteger, "1"},
      {"MatchedEver", "w", kValueInteger, "1"},
      {"BranchPath", "", kValueInteger, "1"},
      {"BranchPath", "w", kValueInteger, "2"},  // try again
      {"MatchedIconTitle", "Q", kValueString, "Area|the box"},
      {"ResponseType", "", kValueInteger, "2"},
      {"ResponseType", "w", kValueInteger, "5"},
      {"PreviousMatch", "", kValueInteger, "1"},
      {"PreviousMatch", "w", kValueInteger, "0"},
      {"ResponseTop", "Area|the box", kValueInteger, "100"},
      {"ResponseLeft", "Area|the box", kValueInteger, "100"},
      {"ResponseHeight", "Area|the box", kValueInteger, "50"},
      {"ResponseWidth", "Area|the box", kValueInteger, "50"},
      {"EntryText", "", kValueString, ""},
      {"NumEntry", "", kValueString, ""},
      {"NumCount", "", kValueInteger, "0"},
      // The judging counters.
      {"JudgedInteractions", "", kValueInteger, "1"},
      {"JudgedResponses", "", kValueInteger, "2"},
      {"TotalCorrect", "", kValueInteger, "1"},
      {"TotalWrong", "", kValueInteger, "1"},
      {"FirstTryCorrect", "", kValueInteger, "0"},
      {"FirstTryWrong", "", kValueInteger, "1"},
      {"PercentCorrect", "", kValueInteger, "50"},
      {"PercentWrong", "", kValueInteger, "50"},
      // The decision and its chosen path.
      {"RepCount", "", kValueInteger, "1"},
      {"PathCount", "Choose", kValueInteger, "1"},
      {"AllSelected", "", kValueInteger, "1"},
      {"PathSelected", "", kValueInteger, "1"},
      {"TimesSelected", "Path A", kValueInteger, "1"},
      {"SelectedEver", "Choose", kValueInteger, "1"},
      // The clocks: an hour, two minutes and three seconds into the session.
      {"Date", "", kValueString, "3/5/24"},
      {"FullDate", "", kValueString, "Tuesday, March 5, 2024"},
      {"DayName", "", kValueString, "Tuesday"},
      {"MonthName", "", kValueString, "March"},
      {"Year", "", kValueInteger, "2024"},
      {"Month", "", kValueInteger, "3"},
      {"Day", "", kValueInteger, "5"},
      {"FirstDate", "", kValueString, "3/5/24"},
      {"StartTime", "", kValueString, "2:07 PM"},
      {"Sessions", "", kValueInteger, "1"},
      {"SessionTime", "", kValueString, "1:02"},
      {"TotalTime", "", kValueString, "1:02"},
      {"ElapsedDays", "", kValueReal, "0"},
      // The keyboard and the mouse.
      {"Key", "", kValueString, "w"},
      {"KeyNum", "", kValueInteger, "119"},
      {"ClickX", "", kValueInteger, "120"},
      {"ClickY", "", kValueInteger, "120"},
      {"MouseDown", "", kValueInteger, "0"},
      {"WindowWidth", "", kValueInteger, "640"},
      {"WindowHeight", "", kValueInteger, "480"},
      // Icons and display objects.
      {"IconID", "", kValueInteger, "@Probe"},
      {"IconTitle", "Tune", kValueString, "Tune"},
      {"ExecutingIconTitle", "", kValueString, "Page 1"},
      {"ExecutingIconID", "Q", kValueInteger, "@Q"},
      {"RootIcon", "", kValueInteger, "65537"},
      {"Within", "Book", kValueInteger, "1"},
      {"Within", "Q", kValueInteger, "0"},
      {"DisplayLeft", "Pic", kValueInteger, "0"},
      {"DisplayTop", "Pic", kValueInteger, "0"},
      {"DisplayWidth", "Pic", kValueInteger, "200"},
      {"DisplayHeight", "Pic", kValueInteger, "100"},
      {"DisplayX", "Pic", kValueInteger, "100"},
      {"DisplayY", "Pic", kValueInteger, "50"},
      {"Layer", "Pic", kValueInteger, "3"},
      {"Layer", "Probe", kValueInteger, "-1"},
      {"DirectToScreen", "Pic", kValueInteger, "0"},
      {"Moving", "Pic", kValueInteger, "0"},
      {"CalcText", "", kValueString, "p := 0"},
      {"DisplayText", "Pic", kValueString, "Hello"},
      {"DisplayText", "Probe", kValueString, ""},
      {"LorekinObjectID", "Model", kValueString, "obj-7"},
      {"LorekinObjectID", "Pic", kValueString, ""},
      // The framework and its page.
      {"PageCount", "", kValueInteger, "2"},
      {"CurrentPageID", "Book", kValueInteger, "@Page 1"},
      {"CurrentPageNum", "", kValueInteger, "1"},
      {"PageCount", "Q", kValueInteger, "0"},
      // Constants and the rest.
      {"Pi", "", kValueReal, "3.1415926536"},
      {"VideoFrame", "", kValueInteger, "-1"},
      {"CreatorProgram", "", kValueString, "Pelorvanta"},
      {"NetBrowserVendor", "", kValueString, "Unknown"},
      {"GlobalTempo", "", kValueReal, "15"},
      {"SearchPath", "", kValueString, "media"},
      {"Tab", "", kValueString, "\t"},
      {"Return", "", kValueString, "\r"},
      {"CMIAttempts", "", kValueList, "[]"},
      {"TimeOutLimit", "", kValueReal, "0"},
  };
  plat::test::AdvanceClock(((1 * 60 + 2) * 60 + 3) * 1000);
  for (const Reading& r : rows) {
    SCOPED_TRACE(std::string(r.name) + "@" + r.at);
    const uint16_t id = SysVarIdByName(r.name);
    ASSERT_NE(id, 0);
    Value v;
    GetSysVarValue(Icon("Probe"), id, Icon(r.at), &v);
    EXPECT_EQ(ValueType(&v), r.type);
    const std::string expected = r.text[0] == '@' ? std::to_string(Icon(r.text + 1)) : r.text;
    EXPECT_EQ(TextOf(&v), expected);
  }
  EXPECT_TRUE(piece_.Rig().alerts.empty());
}

TEST_F(SysVarValues, CompiledCodeReadsAVariableOfANamedIcon) { EXPECT_EQ(piece_.Rig().Var("p"), "12"); }

// The engine events raised while a test runs, as "code argument".
std::vector<std::string> g_events;
void RecordEvent(int32_t code, uint32_t argument) { g_events.push_back(std::to_string(code) + " " + std::to_string(argument)); }

struct Effect {
  const char* name;
  const char* at;
  const char* value;
  std::vector<Reading> then;
};

TEST_F(SysVarValues, AssignmentsActOnTheirSubsystemAndReadBack) {
  const Effect effects[] = {
      {"EntryText", "Q", "12 apples and 3.5 pears",
       {{"EntryText", "Q", kValueString, "12 apples and 3.5 pears"},
        {"NumEntry", "Q", kValueReal, "12"},
        {"NumEntry2", "Q", kValueReal, "3.5"},
        {"NumEntry3", "Q", kValueReal, "0"},
        {"NumCount", "Q", kValueInteger, "2"},
        {"WordCount", "Q", kValueInteger, "5"},
        {"CharCount", "Q", kValueInteger, "23"}}},
      {"EntryText", "Q", "none here", {{"NumEntry", "Q", kValueReal, "0"}, {"NumCount", "Q", kValueInteger, "0"}}},
      {"BranchPath", "w", "0", {{"BranchPath", "w", kValueInteger, "0"}}},
      {"BranchPath", "w", "3", {{"BranchPath", "w", kValueInteger, "3"}}},
      {"Movable", "Pic", "1", {{"Movable", "Pic", kValueInteger, "1"}}},
      {"Checked", "w", "1", {{"Checked", "w", kValueInteger, "1"}}},
      {"CMITrackInteraction", "Q", "1", {{"CMITrackInteraction", "Q", kValueInteger, "1"}}},
      {"ForceCaps", "Q", "1", {{"ForceCaps", "Q", kValueInteger, "1"}}},
      // Family name, comma, given names; blanks before the first given name are skipped.
      {"UserName", "", "Smith,  John Paul",
       {{"UserName", "", kValueString, "Smith,  John Paul"}, {"FirstName", "", kValueString, "John"}}},
      {"UserName", "", "Ann Lee", {{"FirstName", "", kValueString, "Ann"}}},
      {"UserName", "", "de la Cruz, Maria,Rosa", {{"FirstName", "", kValueString, "Rosa"}}},
      {"PresetEntry", "", "yes", {{"PresetEntry", "", kValueString, "yes"}}},
      {"GlobalTempo", "", "30", {{"GlobalTempo", "", kValueReal, "30"}}},
      {"IconLog", "", "40", {{"IconLog", "", kValueInteger, "40"}}},
      {"ResumeIcon", "", "@Probe", {{"ResumeIcon", "", kValueInteger, "@Probe"}}},
      {"ExitIcon", "", "@Tally", {{"ExitIcon", "", kValueInteger, "@Tally"}}},
      {"Layer", "Pic", "7", {{"Layer", "Pic", kValueInteger, "3"}}},
      {"DirectToScreen", "Pic", "1", {{"DirectToScreen", "Pic", kValueInteger, "1"}, {"Layer", "Pic", kValueInteger, "3"}}},
      {"DirectToScreen", "Pic", "0", {{"DirectToScreen", "Pic", kValueInteger, "0"}}},
      {"TotalCorrect", "", "5", {{"TotalCorrect", "", kValueInteger, "5"}}},
      {"EventsSuspended", "", "1", {{"EventsSuspended", "", kValueInteger, "1"}}},
      {"CMITrackAllInteractions", "", "1", {{"CMITrackAllInteractions", "", kValueInteger, "1"}}},
      // The piece's resume option is off: nothing to switch on.
      {"Resume", "", "1", {{"Resume", "", kValueInteger, "0"}}},
      // Stored, and read back converted to the variable's type.
      {"MaxRand", "", "9", {{"MaxRand", "", kValueInteger, "9"}}},
      {"LastX", "", "17.8", {{"LastX", "", kValueInteger, "17"}}},
      {"HotTextClicked", "", "here", {{"HotTextClicked", "", kValueString, "here"}}},
      {"DVDWindowWidth", "", "320", {{"DVDWindowWidth", "", kValueInteger, "320"}}},
      {"GlobalPreroll", "", "1", {{"GlobalPreroll", "", kValueInteger, "1"}}},
      {"SearchPath", "", "D:\\clips", {{"SearchPath", "", kValueString, "D:\\clips"}}},
      {"CustomBanner", "", "Hi", {{"CustomBanner", "", kValueString, "Hi"}}},
  };
  for (const Effect& e : effects) {
    SCOPED_TRACE(std::string(e.name) + "@" + e.at + " := " + e.value);
    const std::string value = e.value[0] == '@' ? std::to_string(Icon(e.value + 1)) : e.value;
    Assign(e.name, e.at, value.c_str());
    for (const Reading& r : e.then) {
      Value v;
      GetSysVarValue(Icon("Probe"), Id(r.name), Icon(r.at), &v);
      EXPECT_EQ(ValueType(&v), r.type) << r.name;
      const std::string expected = r.text[0] == '@' ? std::to_string(Icon(r.text + 1)) : r.text;
      EXPECT_EQ(TextOf(&v), expected) << r.name;
    }
  }
}

TEST_F(SysVarValues, FlagAssignmentsLandInTheIconsExecutionFlags) {
  EngineRig& rig = piece_.Rig();
  Assign("BranchPath", "w", "0");
  EXPECT_EQ(rig.FlagsA("w") >> 13 & 3, 2) << "the branch code whose mapped value is 0";
  Assign("Movable", "Pic", "1");
  EXPECT_EQ(rig.FlagsA("Pic") & 0x0C00, 0x0C00);
  Assign("Movable", "Pic", "0");
  EXPECT_EQ(rig.FlagsA("Pic") & 0x0C00, 0);
  Assign("CMITrackInteraction", "Q", "1");
  EXPECT_EQ(rig.FlagsB("Q") & 0x0800, 0x0800);
  Assign("Checked", "w", "1");
  EXPECT_EQ(rig.FlagsB("w") & 0x0400, 0x0400);
  EXPECT_EQ(rig.FlagsB("w") & 0xFF, 1) << "the times-matched count stays";
}

TEST_F(SysVarValues, AssignmentsRaiseTheEventsThatRefreshDisplays) {
  ScopedServices<EngineServices> engine(Engine());
  g_events.clear();
  engine->RaiseEvent = RecordEvent;
  static std::vector<std::string> refreshed;
  refreshed.clear();
  engine->RefreshButtonState = [](uint32_t icon, int32_t sub) {
    refreshed.push_back(std::to_string(icon) + " " + std::to_string(sub));
  };
  static int preset_cleared = 0, tempo_read = 0;
  preset_cleared = tempo_read = 0;
  engine->SetPresetEntryFlag = [](int32_t flag) { preset_cleared += flag == 0; };
  engine->ReadGlobalTempo = [] { ++tempo_read; };
  const auto event = [&](int code, uint32_t argument) { return std::to_string(code) + " " + std::to_string(argument); };

  Assign("TotalCorrect", "", "5");
  Assign("TimeOutLimit", "", "3");
  Assign("Preroll", "Film", "1");
  Assign("EntryText", "Q", "typed");
  Assign("DirectToScreen", "Pic", "1");
  Assign("MaxRand", "", "4");  // stored only
  EXPECT_EQ(g_events, (std::vector<std::string>{event(1, Id("TotalCorrect")), event(1, Id("TimeOutLimit")),
                                                event(1, Id("Preroll")), event(13, Icon("Q")), event(1, Id("Layer")),
                                                event(5, Icon("Pic"))}));
  Assign("Checked", "w", "1");
  EXPECT_EQ(refreshed, std::vector<std::string>{std::to_string(Icon("w")) + " 1"});
  Assign("PresetEntry", "", "x");
  EXPECT_EQ(preset_cleared, 1);
  Assign("GlobalTempo", "", "20");
  EXPECT_EQ(tempo_read, 1);
}

TEST_F(SysVarValues, TrackingWritersCallTheBridge) {
  ScopedServices<SysVarLinks> links(SysVarLink());
  static std::vector<std::string> calls;
  calls.clear();
  links->CallTrackingFunction = [](Value* out, int32_t argc, int32_t index, Value* argv) {
    std::string call = std::to_string(index);
    for (int32_t i = 0; i < argc; ++i) call += " " + TextOf(&argv[i]);
    calls.push_back(call);
    ClearValue(out);
  };
  const struct {
    const char* name;
    const char* value;
    const char* call;  // empty: none
  } cases[] = {
      {"CMIPassed", "1", "41"},     {"CMIPassed", "0", "42"},   {"CMIFailed", "1", "42"},
      {"CMIFailed", "0", "41"},     {"CMICompleted", "1", "18"}, {"CMICompleted", "0", ""},
      {"CMIStarted", "1", "19"},    {"CMIReadComplete", "1", "20"}, {"CMITimedOut", "1", "43"},
      {"CMILoggedOut", "1", "44"},  {"CMIScore", "88", "15 88"}, {"CMITime", "61", "17 61"},
      {"CMIStatus", "passed", "14 passed"}, {"CMIData", "bookmark=3", "16 bookmark=3"},
  };
  for (const auto& c : cases) {
    calls.clear();
    Assign(c.name, "", c.value);
    EXPECT_EQ(calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{})
        << c.name << " := " << c.value;
  }
  EXPECT_EQ(Read("CMIPassed"), "0") << "what a tracking writer hands on is not kept";
}

TEST_F(SysVarValues, ResetKeepsTheLearnersStateAndClearsTheRest) {
  Assign("UserName", "", "Lee, Ann");
  Assign("Movable", "Pic", "1");
  Assign("ForceCaps", "Q", "1");
  Assign("IconLog", "", "10");
  Assign("MaxRand", "", "9");
  Assign("TotalCorrect", "", "5");
  Assign("GlobalTempo", "", "40");
  for (const char* name : {"UserName", "Movable", "ForceCaps", "IconLog", "MaxRand", "TotalCorrect", "GlobalTempo", "FirstName"})
    ResetSysVar(Id(name));
  EXPECT_EQ(Read("UserName"), "Lee, Ann");
  EXPECT_EQ(Read("Movable", "Pic"), "1");
  EXPECT_EQ(Read("ForceCaps", "Q"), "1");
  EXPECT_EQ(Read("IconLog"), "10");
  EXPECT_EQ(Read("MaxRand"), "0");
  EXPECT_EQ(Read("TotalCorrect"), "0");
  EXPECT_EQ(Read("GlobalTempo"), "15");
  EXPECT_EQ(Read("FirstName"), "");
}

TEST_F(SysVarValues, AVariableNotAvailableAlertsAndReadsZero) {
  EngineRig& rig = piece_.Rig();
  const uint16_t id = Id("MaxRand");
  Assign("MaxRand", "", "9");
  SetSysVarClassForTest(id, 98);
  Value v;
  GetSysVarValue(Icon("Probe"), id, 0, &v);
  EXPECT_EQ(ValueType(&v), kValueInteger);
  EXPECT_EQ(TextOf(&v), "0");
  Assign("MaxRand", "", "3");
  ResetSysVar(id);
  SetSysVarClassForTest(id, 99);
  EXPECT_EQ(Read("MaxRand"), "9") << "neither the assignment nor the reset reached the slot";
  ASSERT_EQ(rig.alerts.size(), 3u);
  EXPECT_NE(rig.alerts[0].find("not available in your software"), std::string::npos) << rig.alerts[0];
}

TEST_F(SysVarValues, NotTrustingRefusesTheDiskAndFolderVariables) {
  EngineRig& rig = piece_.Rig();
  ScopedTrustMode refusing(1);
  const struct {
    const char* name;
    const char* text;
    const char* part;  // named in the alert; empty: no alert
  } cases[] = {
      {"DiskBytes", "-1", "DiskBytes"},
      {"SearchPath", "", "SearchPath"},
      {"OrigWorkingDirectory", "", "OrigWorkingDirectory"},
      {"RecordsLocation", "", "RecordsLocation"},
      {"FileLocation", "", ""},
      {"UserApplicationData", "", ""},
  };
  for (const auto& c : cases) {
    rig.alerts.clear();
    EXPECT_EQ(Read(c.name), c.text) << c.name;
    if (!c.part[0]) {
      EXPECT_TRUE(rig.alerts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rig.alerts.size(), 1u) << c.name;
    EXPECT_NE(rig.alerts[0].find(std::string("Access to variable ") + c.part + " not allowed"), std::string::npos)
        << rig.alerts[0];
  }
}

TEST_F(SysVarValues, IconsOfAnotherPieceKeepTheirFlags) {
  // A second file open beside the piece, its icons at the same indexes as the piece's own.
  PieceBuilder other;
  const uint16_t root = other.Root(kNodeMap);
  for (const char* title : {"One", "Two", "Three", "Four"}) other.Add(root, kNodeCalc, title);
  const uint16_t q = other.Interaction(root, "Other Q");
  const uint16_t r = other.BranchedResponse(q, "Other w", kKeypress, kTryAgain);
  ASSERT_EQ(other.Write("C:\\rig\\other.a7p", 2), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\rig\\other.a7p", 2), 0);
  EngineRig& rig = piece_.Rig();
  const uint16_t before_a = rig.FlagsA("Q"), before_b = rig.FlagsB("Q");
  const uint16_t response_a = rig.FlagsA("w"), response_b = rig.FlagsB("w");
  ASSERT_EQ(NodeIndex(Icon("Q")), q) << "the other file's Interaction shares the index of the piece's own";
  ASSERT_EQ(NodeIndex(Icon("w")), r);
  const auto set = [](const char* name, uint32_t icon, int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    SetSysVarValue(icon, SysVarIdByName(name), icon, &v);
  };
  const uint32_t other_q = MakeNodeId(2, q), other_r = MakeNodeId(2, r);
  set("BranchPath", other_r, 0);
  set("Movable", other_q, 1);
  set("Checked", other_r, 1);
  set("CMITrackInteraction", other_q, 1);
  EXPECT_EQ(rig.FlagsA("Q"), before_a);
  EXPECT_EQ(rig.FlagsB("Q"), before_b);
  EXPECT_EQ(rig.FlagsA("w"), response_a);
  EXPECT_EQ(rig.FlagsB("w"), response_b);
  CloseWorld(2);
}

TEST_F(SysVarValues, KeysButtonsAndTheCursorAsTheyAreNow) {
  using plat::test::SetKeyState;
  const struct {
    plat::UINT vk;
    bool down, toggled;
    std::vector<Reading> reads;
  } cases[] = {
      {plat::VK_SHIFT, true, false, {{"ShiftDown", "", kValueInteger, "1"}, {"ControlDown", "", kValueInteger, "0"}}},
      {plat::VK_CONTROL, true, false, {{"ControlDown", "", kValueInteger, "1"}, {"CommandDown", "", kValueInteger, "1"}}},
      {plat::VK_MENU, true, false, {{"AltDown", "", kValueInteger, "1"}, {"ShiftDown", "", kValueInteger, "0"}}},
      {plat::VK_RBUTTON, true, false, {{"RightMouseDown", "", kValueInteger, "1"}, {"MouseDown", "", kValueInteger, "0"}}},
      {plat::VK_MBUTTON, true, false, {{"MiddleMouseDown", "", kValueInteger, "1"}}},
      // Caps Lock reads its toggle, not the key.
      {plat::VK_CAPITAL, false, true, {{"CapsLock", "", kValueInteger, "1"}}},
      {plat::VK_CAPITAL, true, false, {{"CapsLock", "", kValueInteger, "0"}}},
  };
  for (const auto& c : cases) {
    plat::test::ResetInput();
    SetKeyState(c.vk, c.down);
    plat::test::SetKeyToggled(c.vk, c.toggled);
    for (const Reading& r : c.reads) EXPECT_EQ(Read(r.name), r.text) << r.name << " with key " << c.vk;
  }
  plat::test::ResetInput();
  plat::POINT corner{0, 0};
  plat::ClientToScreen(piece_.Rig().window(), &corner);
  plat::test::MouseMove(corner.x + 33, corner.y + 44);
  EXPECT_EQ(Read("CursorX"), "33");
  EXPECT_EQ(Read("CursorY"), "44");
  EXPECT_EQ(Read("WindowLeft"), std::to_string(corner.x));
  EXPECT_EQ(Read("WindowTop"), std::to_string(corner.y));
  plat::test::ResetInput();
}

}  // namespace
