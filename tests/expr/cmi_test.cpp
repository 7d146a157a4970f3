// The tracking bridge against a logging scripting module: which name answers, the warning when none does,
// the CMI variables, the cached lists, the interaction record and the report at the end of a run.
#include "expr/cmi.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/services.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;

// The module: the methods it offers, what each gives, and every call as "Name(arg, arg)".
std::set<std::string> g_methods;
// Answers by method name. A method that is offered but has no entry here is logged and leaves its
// result untouched.
std::map<std::string, std::string> g_answers;
std::vector<std::string> g_calls;
std::vector<std::vector<std::string>> g_arguments;

// Gives 0 when the method is offered and 1 when it is not, which is how the bridge learns that it
// must try another name or warn.
int32_t FindMethod(const char* name, ScriptMethod*, void** context) {
  if (context) *context = nullptr;
  return g_methods.count(name) ? 0 : 1;
}

// Logs the call twice, as one readable line and as a list of arguments, then gives the prepared
// answer. An answer that is a whole decimal number goes out as an integer, anything else as text:
// "40" becomes 40, "u17" stays text.
int32_t CallMethod(Value* out, int32_t argc, int32_t, int32_t, const char* name, int32_t, Value* argv) {
  std::string call = std::string(name) + "(";
  std::vector<std::string> args;
  for (int32_t i = 0; i < argc; ++i) {
    args.push_back(q7test::ValueText(&argv[i]));
    call += (i ? ", " : "") + args.back();
  }
  g_calls.push_back(call + ")");
  g_arguments.push_back(args);
  const auto a = g_answers.find(name);
  if (a != g_answers.end()) {
    char* end = nullptr;
    const long n = std::strtol(a->second.c_str(), &end, 10);
    // The test for an empty answer matters: strtol reads nothing from "" and leaves the end at the
    // terminator, so without it an empty text would turn into the integer 0.
    if (!a->second.empty() && end && !*end)
      SetValueInteger(static_cast<int32_t>(n), out);
    else
      SetValueText(out, a->second.c_str());
  }
  return 0;
}

class TrackingBridge : public ::testing::Test {
 protected:
  // The module's tables are globals that outlive a test, so they are emptied first. No method is
  // offered until a test calls Offer.
  void SetUp() override {
    g_methods.clear();
    g_answers.clear();
    g_calls.clear();
    g_arguments.clear();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "x := 0");
    rig_.Variable("x");
    const uint16_t q = b.Interaction(root, "Colour question");
    // Response status (bits 2-3 of the common part's first byte): red wrong, green and blue correct.
    const std::pair<const char*, uint8_t> responses[] = {{"red", 2}, {"green", 1}, {"blue", 1}};
    for (const auto& [title, status] : responses) {
      const uint16_t r = b.TextEntryResponse(q, title);
      auto& common = b.At(r).common;
      // Only the two status bits change: red gets 2 << 2 = 0x08, green and blue get 1 << 2 = 0x04,
      // and the other bits keep the builder's values.
      common[0] = static_cast<uint8_t>((common[0] & ~0x0C) | status << 2);
    }
    ASSERT_EQ(rig_.Open(), 0);
    ResetTrackingBridge();
    modules_->FindScriptKivoMethod = FindMethod;
    modules_->CallScriptKivoMethod = CallMethod;
  }
  // Runs before the members are destroyed, so the bridge is reset while the rig and the module
  // services still exist.
  void TearDown() override { ResetTrackingBridge(); }

  void Offer(std::initializer_list<const char*> names) {
    for (const char* n : names) g_methods.insert(n);
  }
  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(rig_.Icon("Scratch"), e); }
  int Run(const std::string& t) { return q7test::RunCalcText(rig_.Icon("Scratch"), t); }

  EngineRig rig_;
  // Declared after rig_, so it is constructed after the rig and destroyed before it.
  ScopedServices<ModulesServices> modules_{Modules()};
};

// The ids do not follow from the number by one fixed offset: 1 and 50 fit 31263 + n, but 51 jumps
// to 31318 and 57 to 31330. Numbers 0 and 60 lie just outside the table and give id 0; 60 also
// gives an empty name.
TEST_F(TrackingBridge, TheNameTableAndItsSystemFunctions) {
  const struct {
    int32_t n;
    const char* cmi;
    const char* zt;
    uint32_t id;
  } cases[] = {{1, "CMIGetUserID", "ZTGetUserID", 31264},      {50, "CMINewLesson", "ZTNewLesson", 31313},
               {51, "CMIInitialize", "ZTInitialize", 31318},   {56, "CMIGetLastError", "ZTGetLastError", 31323},
               {57, "CMIShowErrors", "ZTShowErrors", 31330},   {59, "CMIGetAICCVersion", "ZTGetAICCVersion", 31346}};
  for (const auto& c : cases) {
    EXPECT_EQ(TrackingSysFuncId(c.n), c.id) << c.n;
    EXPECT_EQ(TrackingFunctionName(c.n, false), c.cmi);
    EXPECT_EQ(TrackingFunctionName(c.n, true), c.zt);
  }
  EXPECT_EQ(TrackingSysFuncId(0), 0u);
  EXPECT_EQ(TrackingSysFuncId(60), 0u);
  EXPECT_EQ(TrackingFunctionName(60, false), "");
}

// With both names offered only the CMI one is called; the ZT name is used when it alone exists, as
// for the user name. Looking up a missing name leaves no line in the call log.
TEST_F(TrackingBridge, TheCmiNameAnswersBeforeTheZtName) {
  Offer({"CMIGetUserID", "ZTGetUserID", "ZTGetUserName", "CMISetScore"});
  g_answers = {{"CMIGetUserID", "u17"}, {"ZTGetUserName", "Ada"}, {"CMISetScore", "1"}};
  EXPECT_EQ(Eval("CMIGetUserID()"), "u17");
  EXPECT_EQ(Eval("CMIGetUserName()"), "Ada");
  EXPECT_EQ(Eval("CMISetScore(88)"), "1");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"CMIGetUserID()", "ZTGetUserName()", "CMISetScore(88)"}));
  EXPECT_TRUE(rig_.alerts.empty());
}

// No method is offered here, so neither name can answer. A text function then gives an empty text
// and the score gives 0.
TEST_F(TrackingBridge, WithoutAModuleTheWarningShowsUntilTurnedOff) {
  rig_.answers = {1, 1};  // Continue
  EXPECT_EQ(Eval("CMIGetUserID()"), "");
  ASSERT_EQ(rig_.alerts.size(), 1u);
  EXPECT_NE(rig_.alerts[0].find("Cannot complete CMI operation"), std::string::npos) << rig_.alerts[0];
  EXPECT_EQ(Eval("CMIGetScore()"), "0");
  EXPECT_EQ(rig_.alerts.size(), 2u) << "Continue keeps the warning on";
  // Button 2 turns the warning off, but only after the third one has been shown. From then on
  // functions and variables alike fail silently.
  rig_.answers.push_back(2);
  Eval("CMIIsPassed()");
  ASSERT_EQ(rig_.alerts.size(), 3u);
  EXPECT_EQ(Eval("CMIGetUserName()"), "");
  EXPECT_EQ(q7test::SysVarText(rig_.Icon("Scratch"), "CMIScore"), "");
  EXPECT_EQ(rig_.alerts.size(), 3u) << "silent after \"Don't Show Further Errors\"";
}

// Passed and failed are opposites, so assigning FALSE to one calls the setter of the other. Logged
// out has no such opposite, and assigning FALSE to it calls nothing.
TEST_F(TrackingBridge, VariablesWriteThroughTheirFunctions) {
  Offer({"CMISetPassed", "CMISetFailed", "CMISetLoggedOut", "CMISetTimedOut", "CMISetCompleted", "CMISetScore",
         "CMIGetStatus"});
  // Longer than a variable can return: reading CMIStatus below cuts the 1500 characters to 1023.
  g_answers = {{"CMIGetStatus", std::string(1500, 's')}};
  const struct {
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      {"CMIPassed := FALSE", {"CMISetFailed()"}},   {"CMIPassed := TRUE", {"CMISetPassed()"}},
      {"CMIFailed := FALSE", {"CMISetPassed()"}},   {"CMIFailed := TRUE", {"CMISetFailed()"}},
      {"CMILoggedOut := TRUE", {"CMISetLoggedOut()"}}, {"CMILoggedOut := FALSE", {}},
      {"CMITimedOut := TRUE", {"CMISetTimedOut()"}}, {"CMICompleted := TRUE", {"CMISetCompleted()"}},
      {"CMIScore := 75", {"CMISetScore(75)"}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    Run(c.text);
    EXPECT_EQ(g_calls, c.calls) << c.text;
  }
  const uint32_t icon = rig_.Icon("Scratch");
  EXPECT_EQ(q7test::SysVarText(icon, "CMILoggedOut"), "0") << "the assignment only reaches the back end";
  EXPECT_EQ(q7test::SysVarText(icon, "CMITimedOut"), "0");
  EXPECT_EQ(q7test::SysVarText(icon, "CMIStatus").size(), 1023u);
  g_calls.clear();
  // The direct entry point reaches the same module method as the assignment to CMITimedOut.
  CmiSetTimedOut();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"CMISetTimedOut()"}));
}

// The attempt count of 2 gives two entries, equal because the module answers the same for each.
// Fields whose method is not offered come out as 0 or an empty text, and so does the objective's
// score, whose method is offered but has no answer.
TEST_F(TrackingBridge, CachedListsStayTheSameForTheRun) {
  Offer({"CMIGetAttempt", "CMIGetAttemptScore", "CMIGetAttemptStatus", "CMIIsAttemptPassed", "CMIGetObjCount",
         "CMIGetObjID", "CMIGetObjScore"});
  g_answers = {{"CMIGetAttempt", "2"}, {"CMIGetAttemptScore", "40"}, {"CMIGetAttemptStatus", "incomplete"},
               {"CMIIsAttemptPassed", "1"}, {"CMIGetObjCount", "1"}, {"CMIGetObjID", "obj-1"}};
  const uint32_t icon = rig_.Icon("Scratch");
  const std::string attempts = q7test::SysVarText(icon, "CMIAttempts");
  EXPECT_EQ(attempts,
            "[[#Score:40, #Status:\"incomplete\", #Completed:0, #Failed:0, #Passed:1, #Started:0], "
            "[#Score:40, #Status:\"incomplete\", #Completed:0, #Failed:0, #Passed:1, #Started:0]]");
  EXPECT_EQ(q7test::SysVarText(icon, "CMIObjectives"),
            "[[#ID:\"obj-1\", #Score:0, #Status:\"\", #Completed:0, #Failed:0, #Passed:0, #Started:0]]");
  // The back end now reports five attempts, so an unchanged list can only come from the cache.
  // Ending the session drops that cache.
  g_answers["CMIGetAttempt"] = "5";
  g_calls.clear();
  EXPECT_EQ(q7test::SysVarText(icon, "CMIAttempts"), attempts);
  EXPECT_TRUE(g_calls.empty()) << "the second reading copies the cache";
  TrackSessionEnd();
  EXPECT_NE(q7test::SysVarText(icon, "CMIAttempts"), attempts) << "a new run reads the back end again";
}

// Dates are day, month and the year modulo 100, so 2100 gives 00. Latencies drop the fraction of a
// second and wrap at 24 hours: 3725000 ms is 1 h 2 min 5 s, and 90000000 ms is 25 h, shown as
// 01:00:00.
TEST_F(TrackingBridge, TheTextsOfAnInteractionRecord) {
  EXPECT_EQ(TrackingDateText(5, 3, 2007), "05/03/07");
  EXPECT_EQ(TrackingDateText(31, 12, 2100), "31/12/00");
  EXPECT_EQ(TrackingTimeText(9, 5, 0), "09:05:00");
  const std::pair<uint32_t, const char*> latencies[] = {
      {0, "00:00:00"}, {999, "00:00:00"}, {3725000, "01:02:05"}, {90000000, "01:00:00"}};
  for (const auto& [ms, text] : latencies) EXPECT_EQ(TrackingLatencyText(ms), text) << ms;
}

TEST_F(TrackingBridge, AJudgedInteractionIsRecordedWithTenTexts) {
  Offer({"CMIAddInteraction"});
  ScopedServices<EngineServices> engine(Engine());
  // Static so that the lambda, which captures nothing, can read the value the current row sets.
  static int32_t inside;
  Engine().GetIconTimeInside = [](uint32_t) -> int32_t { return inside; };
  const uint32_t q = rig_.Icon("Colour question");
  const uint32_t red = rig_.Icon("red"), green = rig_.Icon("green"), blue = rig_.Icon("blue");
  constexpr uint32_t kKind = 0x020904F0;
  // Checks that the status bits written into the piece by SetUp arrive as the attribute: 2 marks
  // red as wrong.
  ASSERT_EQ(NodeGetAttr(red, 0x0100020C), 2u);
  // Red, green and blue are responses 1, 2 and 3, and the last two are correct. Kinds 0 and 2 list
  // them by number, "2,3"; kind 1 lists titles, "green,blue"; kind 5 lists nothing. The result is
  // C or W by the status of the matched response, and N when none matched.
  const struct {
    uint32_t kind;
    uint32_t matched;  // the response matched (times-matched 1), 0 none
    int32_t inside;
    const char* kindText;
    const char* correct;
    const char* result;
    const char* latency;
  } cases[] = {
      {0, green, 400, "C", "2,3", "C", "00:00:00"},
      {1, red, 61000, "F", "green,blue", "W", "00:01:01"},
      {2, 0, 0, "", "2,3", "N", "00:00:00"},
      {5, 0, 0, "", "", "N", "00:00:00"},
  };
  for (const auto& c : cases) {
    NodeSetAttr(q, kKind, c.kind);
    for (uint32_t r : {red, green, blue}) {
      uint16_t* flags = Engine().IconExecFlags(r & 0xFFFF);
      ASSERT_NE(flags, nullptr);
      // The low byte counts the matches. Writing 0 for the other responses clears the match left
      // by the previous row, and the high byte is kept.
      flags[1] = static_cast<uint16_t>((flags[1] & ~0xFFu) | (r == c.matched ? 1 : 0));
    }
    inside = c.inside;
    g_arguments.clear();
    TrackInteraction(q);
    ASSERT_EQ(g_arguments.size(), 1u) << c.kind;
    const std::vector<std::string>& a = g_arguments[0];
    ASSERT_EQ(a.size(), 10u);
    // Date and time depend on when the test runs, so only their form is checked.
    EXPECT_TRUE(std::regex_match(a[0], std::regex("\\d\\d/\\d\\d/\\d\\d"))) << a[0];
    EXPECT_TRUE(std::regex_match(a[1], std::regex("\\d\\d:\\d\\d:\\d\\d"))) << a[1];
    EXPECT_EQ(a[2], "Colour question") << "the title without property 1052";
    EXPECT_EQ(a[3], "");
    EXPECT_EQ(a[4], c.kindText) << c.kind;
    EXPECT_EQ(a[5], c.correct) << c.kind;
    EXPECT_EQ(a[7], c.result) << c.kind;
    EXPECT_EQ(a[8], "0") << "no weight";
    EXPECT_EQ(a[9], c.latency) << c.kind;
  }
}

// The three root attributes act independently, and the score goes out before the logout. A
// requested score or time is sent even when it is 0.
TEST_F(TrackingBridge, TheEndOfARunReportsWhatTheRootAsks) {
  Offer({"CMISetScore", "CMISetTime", "CMISetLoggedOut"});
  const uint32_t root = MakeNodeId(Engine().CurrentPieceFile, 1);
  const struct {
    uint32_t score, time, logout;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 0, 0, {}},
      {1, 0, 1, {"CMISetScore(0)", "CMISetLoggedOut()"}},
      {0, 1, 0, {"CMISetTime(0)"}},
  };
  for (const auto& c : cases) {
    // All three are written for each row, so a request from the row before cannot carry over.
    NodeSetAttr(root, 0x020A0001, c.score);
    NodeSetAttr(root, 0x020B0780, c.time);
    NodeSetAttr(root, 0x020B0520, c.logout);
    g_calls.clear();
    TrackSessionEnd();
    EXPECT_EQ(g_calls, c.calls);
  }
}

}  // namespace
