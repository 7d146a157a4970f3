// The evaluation functions run by calculations: Eval and EvalAssign with their separators and the
// refused assignment, the script functions with Args, Result, their statuses, counters and copy flag,
// the nesting limit of evaluated texts, reading a script file (trusting, not trusting, by origin), and
// CallTarget without a target.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/node.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/exvar.h"
#include "expr/javas.h"
#include "expr/sfeval.h"
#include "expr/sysvar.h"
#include "platform/fs.h"
#include "shell/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/script_calc.h"

namespace {

using q7test::EngineRig;

// Set to 1 on each icon that serves as a script function here.
constexpr uint32_t kAttrScriptFunction = 0x2020780;

class EvalFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are variables of the piece. The Args and Result among them are separate from the ones
    // single icons keep, which the scripts reach as Args@"Title".
    for (const char* name : {"x", "v", "w", "t", "lst", "depth", "nester", "Args", "Result"}) rig_.Variable(name);
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    b.Display(root, "Picture");
    // Script functions with their own Args and Result, or one of them missing. A calculation reaches
    // the variables its icon keeps by naming the icon.
    AddFunction(root, "Doubler", "Result@\"Doubler\" := Args@\"Doubler\" * 2", {{"Args", 0}, {"Result", 0}});
    AddFunction(root, "NoResult", "x := 1", {{"Args", 0}});
    AddFunction(root, "NoArgs", "x := 2\r\nResult@\"NoArgs\" := 7", {{"Result", 0}});
    // A script function in JavaScript calls itself: no value stack of the interpreter runs out on the way.
    const uint16_t nester = q7test::ScriptCalc(b, root, "Nester",
                                               "pv.depth = pv.depth + 1; pv.CallScriptIcon(pv.nester, 0, 0, 0);");
    // Nester is a JavaScript icon and so does not go through AddFunction; the attribute and its
    // variables are set by hand.
    b.SetAttribute(nester, kAttrScriptFunction, 1);
    q7test::IconOwnVariables(b, nester, {{"Args", 0}, {"Result", 0}});
    // Changer alters the list it finds in Args and then returns it, which shows whether the
    // caller's list was copied.
    AddFunction(root, "Changer", "AddProperty(Args@\"Changer\", #b, 2)\r\nResult@\"Changer\" := Args@\"Changer\"",
                {{"Args", 0}, {"Result", 0}});
    // The probe runs the script texts: it keeps an Args and a Result too.
    q7test::IconOwnVariables(b, rig_.CalcIcon(root, "Probe", ""), {{"Args", 0}, {"Result", 0}});
    ASSERT_EQ(rig_.Open(), 0);
    // Icon ids are taken from the opened piece, so this has to follow Open.
    probe_ = rig_.Icon("Probe");
    Engine().ContextIcon = probe_;
    // Puts the id in a variable because the JavaScript of Nester names itself through pv.nester.
    Run("nester := IconID@\"Nester\"");
  }
  // Runs before the fixture's members are destroyed, so the script engine is shut down while rig_
  // still exists.
  void TearDown() override { ShutdownScriptEngine(); }

  // The map gives each variable the icon keeps and its starting value. Leaving out Args or Result
  // makes the incomplete functions that the status cases need.
  void AddFunction(uint16_t parent, const char* title, const std::string& text,
                   const std::map<std::string, int32_t>& own) {
    const uint16_t icon = rig_.CalcIcon(parent, title, text);
    rig_.Builder().SetAttribute(icon, kAttrScriptFunction, 1);
    q7test::IconOwnVariables(rig_.Builder(), icon, own);
  }

  std::string Calc(const std::string& expression) { return q7test::EvalCalcExpression(probe_, expression); }
  // A failed assertion here ends only this helper; the calling test goes on with its next
  // statement.
  void Run(const std::string& statements) { ASSERT_EQ(q7test::RunCalcText(probe_, statements), 0) << statements; }
  static std::string SysVar(uint32_t icon, const char* name) { return q7test::SysVarText(icon, name); }
  // EvalStatus and EvalMessage are the piece's, whichever icon sets them.
  std::string Status() const { return SysVar(probe_, "EvalStatus"); }
  std::string Message() const { return SysVar(probe_, "EvalMessage"); }

  EngineRig rig_;
  uint32_t probe_ = 0;
};

// ---- Eval and EvalAssign.

TEST_F(EvalFunctions, EvalCompilesWithTheSeparatorsGiven) {
  // With a decimal comma and no list separator given, the list separator is the semicolon, so
  // "[1;2]" has two items. A third argument names another separator.
  struct Case {
    const char* call;
    const char* value;
    const char* type;
    const char* status;
  } cases[] = {
      {"Eval(\"3,5\", \",\")", "3.5", "#real", "0"},
      {"Eval(\"3.5\")", "3.5", "#real", "0"},
      {"Eval(\"[1;2]\", \",\")", "[1, 2]", "#linearList", "0"},
      {"Eval(\"[1|2]\", \".\", \"|\")", "[1, 2]", "#linearList", "0"},
      {"Eval(\"1 + 2\")", "3", "#integer", "0"},
      {"Eval(\"\")", "", "#string", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Calc(c.call), c.value);
    // The call is evaluated a second time inside TypeOf, since the text "3" alone cannot tell an
    // integer from a string.
    EXPECT_EQ(Calc(std::string("TypeOf(") + c.call + ")"), c.type);
    EXPECT_EQ(Status(), c.status);
  }
}

// The refused assignment must leave x at 1 and set a status and a message. The EvalAssign that
// follows must clear both, so the order of the two halves matters.
TEST_F(EvalFunctions, OnlyEvalAssignMayAssign) {
  Run("x := 1");
  EXPECT_EQ(Calc("Eval(\"x := 5\")"), "");
  EXPECT_EQ(Status(), "12");
  EXPECT_EQ(Message(), "Improper assignment.");
  EXPECT_EQ(rig_.Var("x"), "1");
  Calc("EvalAssign(\"x := 5\")");
  EXPECT_EQ(Status(), "0");
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(rig_.Var("x"), "5");
}

TEST_F(EvalFunctions, ACompileErrorNamesTheText) {
  EXPECT_EQ(Calc("Eval(\"1 + nosuchfunction(2)\")"), "");
  EXPECT_NE(Status(), "0");
  EXPECT_NE(Message().find("nosuchfunction"), std::string::npos) << Message();
}

// The text in t evaluates t again, and each level adds one item to lst before going deeper, so the
// list's length afterwards is the depth reached. The JavaScript row passes through EvalJS and then
// pv.Eval at each level, two nestings for one item, hence half the limit.
TEST_F(EvalFunctions, ATextThatEvaluatesItselfEndsAtTheNestingLimit) {
  struct Case {
    const char* text;  // t, which the call evaluates
    const char* call;
    int levels;        // the levels that added to lst; 0 where the interpreter's value stack ends it first
  } cases[] = {
      {"AddLinear(lst, 1) + Eval(t)", "Eval(t)", 0},
      {"AddLinear(lst, 1) + EvalAssign(t)", "EvalAssign(t)", 0},
      {"pv.Eval('AddLinear(lst, 1) + EvalJS(t)')", "EvalJS(t)", kMaxEvalNesting / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is placed between double quotes of a calculation, so a row may use only single
    // quotes inside.
    Run(std::string("t := \"") + c.text + "\"\r\nlst := []");
    Calc(c.call);
    const int levels = std::stoi(Calc("ListCount(lst)"));
    // Where the value stack gives out first, the exact depth is not pinned: it must only have
    // nested at all and stayed within the limit.
    if (c.levels) EXPECT_EQ(levels, c.levels);
    else EXPECT_TRUE(levels > 1 && levels <= kMaxEvalNesting) << levels;
    // Both depths must be back at 0 after the refusal. A level left counted would shorten the
    // nesting open to every later evaluation.
    EXPECT_EQ(EvalNestingDepth(), 0);
    EXPECT_EQ(ScriptEvaluationDepth(), 0);
  }
  // EvalJS leaves a status alone when it succeeds, so the refusal shows.
  Run("t := \"pv.EvalJS(pv.t)\"\r\nEvalStatus := 0");
  Calc("EvalJS(t)");
  EXPECT_EQ(Status(), std::to_string(kEvalNestingStatus));
  EXPECT_EQ(Message(), "UserFunction nesting exceeds recursion limit.");
}

// ---- Script functions.

TEST_F(EvalFunctions, ScriptFunctionsPassArgsAndResult) {
  // An icon that is no script function and an unknown id both give 60. A missing Result gives 61.
  // A missing Args gives 62 only when an argument is passed, and the result still comes back.
  struct Case {
    const char* call;
    const char* result;
    const char* status;  // "" when the call sets none
  } cases[] = {
      {"CallScriptIcon(IconID@\"Doubler\", 21)", "42", ""},
      {"CallScriptIcon(IconID@\"Picture\", 21)", "", "60"},
      {"CallScriptIcon(12345678, 21)", "", "60"},
      {"CallScriptIcon(IconID@\"NoResult\", 21)", "", "61"},
      {"CallScriptIcon(IconID@\"NoArgs\", 21)", "7", "62"},
      {"CallScriptIcon(IconID@\"NoArgs\")", "7", ""},
      {"CallScriptString(\"Result@\\\"Probe\\\" := Args@\\\"Probe\\\" + 1\", 4)", "5", ""},
      {"CallScriptString(\"\", 4)", "", ""},
      {"CallScriptString(\"x := 1\", 4)", "0", ""},
      {"CallScriptString(\"Result := 1 +\", 4)", "", "nonzero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The -1 marks a status the call did not touch. Result@"Probe" is reset to 0 because
    // CallScriptString returns it: a script that only sets x therefore gives "0", while an empty
    // script gives an empty text.
    Run("x := 0\r\nEvalStatus := -1\r\nResult@\"Probe\" := 0");
    EXPECT_EQ(Calc(c.call), c.result);
    if (std::string(c.status) == "nonzero") EXPECT_NE(Status(), "-1");
    else EXPECT_EQ(Status(), *c.status ? c.status : "-1");
    // Both counters must return to their start after failed calls too, or later calls would meet
    // the nesting limit early.
    EXPECT_EQ(ScriptIconCallCounter(), kScriptCallStart);
    EXPECT_EQ(ScriptTextCallCounter(), kScriptCallStart);
  }
  // The calculation ran although Args was missing.
  Run("x := 0");
  Calc("CallScriptIcon(IconID@\"NoArgs\", 21)");
  EXPECT_EQ(rig_.Var("x"), "2");
}

// Nester adds to depth before calling itself, so depth counts the runs that started: eight run,
// and the ninth call is turned away before its script begins.
TEST_F(EvalFunctions, TheNinthNestedFourArgumentCallIsRefused) {
  Run("depth := 0");
  Calc("CallScriptIcon(IconID@\"Nester\", 0, 0, 0)");
  EXPECT_EQ(rig_.Var("depth"), "8");
  EXPECT_EQ(Status(), std::to_string(kEvalNestingStatus));
  EXPECT_EQ(Message(), "UserFunction nesting exceeds recursion limit.");
  EXPECT_EQ(ScriptIconCallCounter(), kScriptCallStart);
}

// The third argument decides: 1 hands the function a copy, 0 the caller's own list. The copying
// call comes first because the other one changes v for good.
TEST_F(EvalFunctions, TheCopyFlagKeepsTheCallersList) {
  Run("v := [#a: 1]");
  EXPECT_EQ(Calc("CallScriptIcon(IconID@\"Changer\", v, 1)"), "[#a:1, #b:2]");
  EXPECT_EQ(rig_.Var("v"), "[#a:1]");
  EXPECT_EQ(Calc("CallScriptIcon(IconID@\"Changer\", v, 0)"), "[#a:1, #b:2]");
  EXPECT_EQ(rig_.Var("v"), "[#a:1, #b:2]");
  // The result is a copy too: changing it leaves the function's Result alone.
  Run("v := [#a: 1]\r\nw := CallScriptIcon(IconID@\"Changer\", v, 1)\r\nAddProperty(w, #c, 3)");
  EXPECT_EQ(Calc("Result@\"Changer\""), "[#a:1, #b:2]");
}

// A target number of -1 reports a missing target file, while a call without one reports the
// function by name.
TEST_F(EvalFunctions, CallTargetWithoutATarget) {
  struct Case {
    const char* call;
    const char* status;
    const char* message;
  } cases[] = {
      {"CallTarget(\"ABS\", -1)", "48", "Cannot locate target file."},
      {"CallTarget(\"NoSuchFunction\")", "21", "Function 'NoSuchFunction()' is not defined."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Calc(c.call), "");
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Message(), c.message);
  }
}

// ---- Script files.

void WriteFile(const char* path, const std::string& bytes) {
  // CREATE_ALWAYS replaces an earlier file. The bytes are written as given, so the line ends under
  // test reach the disk unchanged.
  plat::HANDLE f = plat::CreateFileA(path, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(f, plat::INVALID_HANDLE_VALUE);
  plat::DWORD written = 0;
  plat::WriteFile(f, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr);
  plat::CloseHandle(f);
}

TEST_F(EvalFunctions, ScriptFilesAreReadWithTheirLineEndsMadeCR) {
  WriteFile("C:\\rig\\add.js", "var a = 20;\n"
                               "a + 22\n");
  // The first line ends in CR LF and the second in LF alone. Both must be seen as separate
  // statements for 4 to become 5 and then 10.
  WriteFile("C:\\rig\\add.txt", "Result@\"Probe\" := Args@\"Probe\" + 1\r\n"
                                "Result@\"Probe\" := Result@\"Probe\" * 2\n");
  // The backslashes are doubled once for C++ and once more for the calculation's own string.
  EXPECT_EQ(Calc("EvalJSFile(\"C:\\\\rig\\\\add.js\")"), "42");
  EXPECT_EQ(SysVar(probe_, "IOStatus"), "0");
  EXPECT_EQ(Calc("CallScriptFile(\"C:\\\\rig\\\\add.txt\", 4)"), "10");
  EXPECT_EQ(Calc("EvalJSFile(\"C:\\\\rig\\\\none.js\")"), "");
  EXPECT_NE(SysVar(probe_, "IOStatus"), "0");
}

TEST_F(EvalFunctions, NotTrustingScriptsComeOnlyFromThePiecesOrigin) {
  FileChannelFake channel;
  channel.Serve("http://courses.example/unit/lib.js", "6 * 7");
  // Served under both spellings, so the row in capitals gets an answer whichever way its address
  // is passed on.
  channel.Serve("HTTP://COURSES.EXAMPLE/unit/lib.js", "6 * 7");
  // Served as well, so an empty result for it means a refusal and not a missing file.
  channel.Serve("http://elsewhere.example/lib.js", "666");
  channel.SetTrustMode(1);
  FileSpec* piece = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://courses.example/unit/piece.a7p", &piece), 0);
  // The spec stays owned by this test; the shell only points at it while the cases run.
  Shell().OpenPieceSpec = piece;
  // Scheme and host compare without regard to case, but another port is another origin. A foreign
  // origin fails silently with 8020, while a local path gives 108 and one alert.
  struct Case {
    const char* path;
    const char* result;
    const char* io_status;
    size_t alerts;  // added
  } cases[] = {
      {"http://courses.example/unit/lib.js", "42", "0", 0},
      {"HTTP://COURSES.EXAMPLE/unit/lib.js", "42", "0", 0},
      {"http://elsewhere.example/lib.js", "", "8020", 0},
      {"http://courses.example:8080/unit/lib.js", "", "8020", 0},
      {"C:\\\\rig\\\\add.js", "", "108", 1},
      {"file:///C:/rig/add.js", "", "108", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Alerts pile up over the rows, so each row is judged by the difference.
    const size_t alerts = rig_.alerts.size();
    const int opens = channel.opens;
    EXPECT_EQ(Calc(std::string("EvalJSFile(\"") + c.path + "\")"), c.result);
    EXPECT_EQ(SysVar(probe_, "IOStatus"), c.io_status);
    EXPECT_EQ(rig_.alerts.size() - alerts, c.alerts);
    if (std::string(c.io_status) != "0") {
      EXPECT_EQ(channel.opens, opens) << "nothing is fetched";
    }
  }
  // Cleared before the spec is freed, so the shell never points at freed memory.
  Shell().OpenPieceSpec = nullptr;
  FileSpecFree(piece);
}

}  // namespace
