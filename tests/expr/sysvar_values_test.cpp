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

}  // namespace
