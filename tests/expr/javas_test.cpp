// The JavaScript host on an open piece: values carried both ways, text through the code page, pv with
// the system functions and variables, the Icon class, errors, stopping a script (abort, budget, jumps),
// nesting, the collector, and the guards against cyclic values, re-parenting keys and internal errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/node.h"
#include "base/syserror.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/exvar.h"
#include "expr/javas.h"
#include "expr/sfeval.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/script_calc.h"

namespace {

using q7test::EngineRig;

// The names stand in the numeric order of the value types, because the type code is the index. The
// range check keeps an unexpected code from reading past the table.
const char* TypeName(int type) {
  static const char* const kNames[] = {"string", "integer", "real",     "?",        "symbol",
                                       "rect",   "point",   "linear",   "proplist", "event"};
  return type >= 0 && type <= kValueEvent ? kNames[type] : "?";
}

// Opens a piece in which the map Root holds the map Holder, and Holder holds the calculation icon
// Probe. Holder has its own variable `own` with the value 41, which the Icon tests use to tell the
// two icons apart.
class ScriptHost : public ::testing::Test {
 protected:
  // Variables and icons are declared before the piece is opened, and the icon ids are looked up
  // only afterwards. Probe becomes the context icon, the one a script's `new Icon()` stands for.
  void SetUp() override {
    for (const char* name : {"v", "w", "x", "t", "ev", "target", "own"}) rig_.Variable(name);
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const uint16_t holder = b.MapIcon(root, "Holder");
    q7test::IconOwnVariables(b, holder, {{"own", 41}});
    rig_.CalcIcon(holder, "Probe", "");
    ASSERT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    holder_ = rig_.Icon("Holder");
    Engine().ContextIcon = probe_;
  }
  // The tests change process-wide state: the code page, the clock and the handlers of system
  // functions. Installing the evaluation functions again replaces any handler a test put in.
  void TearDown() override {
    ShutdownScriptEngine();
    plat::test::SetActiveCodePage(1252);
    plat::test::SetClockAutoAdvance(0);
    InstallEvalFunctions();
  }

  // The script's result as "type:text", or "failed" when it failed (EvalStatus says why).
  std::string Js(const std::string& script) {
    Value out;
    ClearValue(&out);
    // A failing script leaves the result as it was, here cleared, so the early return has nothing
    // to free.
    if (EvaluateScript(script.c_str(), &out, 0) != 0) return "failed";
    std::string s = std::string(TypeName(ValueType(&out))) + ":" + q7test::ValueText(&out);
    FreeValue(&out);
    return s;
  }
  std::string Calc(const std::string& expression) { return q7test::EvalCalcExpression(probe_, expression); }
  // The assertion returns only from this helper: a failing statement is reported with its text,
  // but the calling test goes on.
  void Run(const std::string& statements) { ASSERT_EQ(q7test::RunCalcText(probe_, statements), 0) << statements; }
  std::string SysVar(const char* name) const { return q7test::SysVarText(probe_, name); }
  // Sets the bytes directly instead of through a `:=` statement, so text of any code page reaches
  // the variable without passing through the expression parser.
  void SetText(const char* variable, const std::string& bytes) {
    Value v;
    ClearValue(&v);
    SetValueText(&v, bytes.c_str());
    SetVariableValue(probe_, VariableIdByName(FileScope(), variable), 0, &v);
  }
  static uint32_t FileScope() { return uint32_t{EngineRig::kFile} << 16; }

  EngineRig rig_;
  uint32_t probe_ = 0, holder_ = 0;
};

// ---- Values both ways.

TEST_F(ScriptHost, IntegersBeyondThirtyBitsCrossAsReals) {
  // The limit is the same on both sides of zero: 2^30 - 1 = 1073741823 comes back as an integer,
  // 2^30 = 1073741824 as a real. The script sees the exact number in either case; just the type of
  // the value handed back differs.
  struct Case {
    int32_t n;
    const char* back;
  } cases[] = {
      {1073741823, "integer:1073741823"}, {-1073741823, "integer:-1073741823"}, {0, "integer:0"},
      {1073741824, "real:1073741824"},    {-1073741824, "real:-1073741824"},    {2147483647, "real:2147483647"},
      {INT32_MIN, "real:-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    SetVariableInteger(probe_, VariableIdByName(FileScope(), "v"), 0, c.n);
    EXPECT_EQ(Js("pv.v === " + std::to_string(c.n)), "integer:1");
    EXPECT_EQ(Js("pv.v"), c.back);
  }
}

TEST_F(ScriptHost, ValuesCrossIntoScriptsAndBack) {
  struct Case {
    const char* value;  // an expression of the piece's language
    const char* check;  // what the script sees of it
    const char* type;   // the type of the value the script hands back (its text is the value's)
  } cases[] = {
      {"2.5", "pv.v === 2.5", "real"},
      {"\"word\"", "pv.v === 'word'", "string"},
      {"\"\"", "pv.v === ''", "string"},
      {"#apple", "pv.v instanceof Symbol && pv.v.name === 'apple' && typeof pv.v.value === 'number'", "symbol"},
      {"Rect(1, 2, 30, 40)", "pv.v instanceof Rect && pv.v.left === 1 && pv.v.bottom === 40", "rect"},
      {"Point(5, -6)", "pv.v instanceof Point && pv.v.x === 5 && pv.v.y === -6", "point"},
      {"[1, \"a\", 2.5, [#b]]",
       "Array.isArray(pv.v) && pv.v.length === 4 && pv.v[1] === 'a' && pv.v[3][0] instanceof Symbol", "linear"},
      {"[#k: 1, #m: [2, 3]]", "pv.v instanceof PropertyList && pv.v.k === 1 && pv.v.m[1] === 3", "proplist"},
      {"[]", "Array.isArray(pv.v) && pv.v.length === 0", "linear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Run(std::string("v := ") + c.value);
    // Each value is checked twice: from inside the script, and after the round trip against the
    // text the engine itself gives for the variable.
    EXPECT_EQ(Js(c.check), "integer:1");
    EXPECT_EQ(Js("pv.v"), std::string(c.type) + ":" + rig_.Var("v"));
  }
}

// Number objects and the coordinates of points are cut towards zero (7.9 gives 7, -7.9 gives -7),
// while a plain -7.75 stays a real. A plain object turns into the string "object"; a PropertyList
// is needed to get a property list. The symbol name ends at its first space.
TEST_F(ScriptHost, ScriptValuesBecomeValues) {
  struct Case {
    const char* script;
    const char* value;  // type:text
  } cases[] = {
      {"undefined", "integer:0"},
      {"null", "integer:0"},
      {"true", "integer:1"},
      {"false", "integer:0"},
      {"7", "integer:7"},
      {"-7.75", "real:-7.75"},
      {"new Number(7.9)", "integer:7"},
      {"new Number(-7.9)", "integer:-7"},
      {"new String('s t')", "string:s t"},
      {"'abc'", "string:abc"},
      {"({a: 1})", "string:object"},
      {"[1, 'a', 2.5]", "linear:[1, \"a\", 2.5]"},
      {"var p = new PropertyList(); p.a = 1; p.b = 'x'; p", "proplist:[#a:1, #b:\"x\"]"},
      {"new Symbol('abc def', 0)", "symbol:#abc"},
      {"new Point(3.7, -4)", "point:point(3, -4)"},
      {"new Rect(1, 2, 3, 4)", "rect:rect(1, 2, 3, 4)"},
      {"(function f() { return 1; })", "string:function f() { return 1; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Js(c.script), c.value);
  }
}

TEST_F(ScriptHost, EventListsCrossAsEvents) {
  EXPECT_EQ(Js("var e = new EventList(); e.k = 5; pv.ev = e; pv.ev instanceof EventList && pv.ev.k === 5"),
            "integer:1");
  // Asks the engine for the type, because the check inside the script alone would not show what
  // was stored in the variable.
  EXPECT_EQ(Calc("TypeOf(ev)"), "#event");
}

// Under code page 932 the five bytes of the second case make three units, since two of the
// characters take two bytes each. Its literal is split before the `a`, which would otherwise be
// read as one more hex digit of the escape.
TEST_F(ScriptHost, TextCrossesThroughTheCodePage) {
  struct Case {
    unsigned code_page;
    const char* bytes;
    const char* codes;  // the UTF-16 units the script sees
  } cases[] = {
      {1252, "A\xE9\x80\x9F", "65,233,8364,376"},
      {932, "\x82\xA0" "a\x93\xFA", "12354,97,26085"},
      {932, "\xB1", "65393"},  // a half-width katakana
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    ASSERT_TRUE(plat::test::SetActiveCodePage(c.code_page));
    SetText("t", c.bytes);
    EXPECT_EQ(Js("Array.from(pv.t).map(function (c) { return c.charCodeAt(0); }).join()"),
              std::string("string:") + c.codes);
    // Built in the script from its units, the text comes back as the same bytes.
    EXPECT_EQ(Js("String.fromCharCode(" + std::string(c.codes) + ")"), std::string("string:") + c.bytes);
    // The first check compares the texts inside the script; the next one confirms that the
    // variable holds the original bytes.
    EXPECT_EQ(Js("pv.w = pv.t; pv.w === pv.t"), "integer:1");
    EXPECT_EQ(rig_.Var("w"), c.bytes);
  }
}

// ---- pv.

TEST_F(ScriptHost, PvHoldsTheNamedFunctionsWithTheirLeastArgumentCounts) {
  std::vector<std::string> expected;
  for (uint32_t id = kSysFuncFirst; id <= kSysFuncLast; ++id) {
    const SysFuncEntry* e = SysFuncEntryOf(id);
    if (!e || !e->name || !*e->name || std::string(e->name) == "Test") continue;
    // The least count is taken from the id that the name resolves to, not from the loop's id,
    // because pv has one property for a name even where several entries share it.
    expected.push_back(std::string(e->name) + "=" + std::to_string(SysFuncMinArgs(SysFuncIdByName(e->name))));
  }
  // Entries that share a name now give equal strings. Sorting brings them together for `unique`
  // and also matches the order of the script's own sort.
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::string joined;
  for (const std::string& s : expected) joined += (joined.empty() ? "" : ",") + s;
  // Filtering by descriptor picks out the functions without calling the getters of the variables:
  // an accessor property has no `value`.
  EXPECT_EQ(Js("Object.getOwnPropertyNames(pv).filter(function (n) {"
               "  var d = Object.getOwnPropertyDescriptor(pv, n); return typeof d.value === 'function'; })"
               ".map(function (n) { return n + '=' + pv[n].length; }).sort().join()"),
            "string:" + joined);
  EXPECT_EQ(Js("'Test' in pv"), "integer:0");
}

TEST_F(ScriptHost, TooFewArgumentsStopTheScriptWithTheEnginesMessage) {
  // A function whose least count is more than one, for the plural text.
  std::string two;
  for (uint32_t id = kSysFuncFirst; id <= kSysFuncLast && two.empty(); ++id) {
    const SysFuncEntry* e = SysFuncEntryOf(id);
    // The name has to lead back to the same id, since the script calls by name and would otherwise
    // reach an entry with another least count.
    if (e && e->name && *e->name && SysFuncMinArgs(id) == 2 && SysFuncIdByName(e->name) == id) two = e->name;
  }
  ASSERT_FALSE(two.empty());
  struct Case {
    std::string script, message;
  } cases[] = {
      {"pv.x = 1; pv.ABS(); pv.x = 2", "Function ABS takes a minimum of 1 arg"},
      {"pv.x = 1; pv." + two + "(1); pv.x = 2", "Function " + two + " takes a minimum of 2 args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // With x starting at 0, a final 1 shows that the statement before the bad call ran and the one
    // after it did not.
    Run("x := 0\r\nv := 99");
    Value out;
    SetValueInteger(99, &out);
    EXPECT_EQ(EvaluateScript(c.script.c_str(), &out, 0), kScriptErrorStatus);
    EXPECT_EQ(ValueInteger(&out), 99) << "a failing script leaves the result alone";
    EXPECT_EQ(SysVar("EvalStatus"), "5");
    EXPECT_EQ(SysVar("EvalMessage"), c.message);
    EXPECT_EQ(rig_.Var("x"), "1");
  }
  EXPECT_EQ(Js("pv.ABS(-3)"), "integer:3");
}

TEST_F(ScriptHost, PvPropertiesReachVariables) {
  EXPECT_EQ(Js("pv.x = 12; pv.x + 1"), "integer:13");
  EXPECT_EQ(rig_.Var("x"), "12");
  Run("x := \"later\"");
  // The engine changed x after a script had last read it, so this shows that the property reads
  // the variable each time and keeps no copy.
  EXPECT_EQ(Js("pv.x"), "string:later");
  // A system variable that cannot be written is a property without a setter.
  std::string fixed;
  for (uint16_t id = 8193; id <= 8451 && fixed.empty(); ++id) {
    char name[41] = {};
    VariableNameById(FileScope(), id, name, sizeof name);
    // A name that is also a system function is passed over, because the property looked at below
    // must be the variable's.
    if (name[0] && !IsSysVarWritable(id) && SysFuncIdByName(name) == 0) fixed = name;
  }
  ASSERT_FALSE(fixed.empty());
  SCOPED_TRACE(fixed);
  EXPECT_EQ(Js("var d = Object.getOwnPropertyDescriptor(pv, '" + fixed + "');"
               "d.get !== undefined && d.set === undefined && d.enumerable && !d.configurable"),
            "integer:1");
  const std::string before = Js("pv." + fixed);
  // In sloppy mode an assignment to a property without a setter is silently ignored; in strict
  // mode it throws, which is why the next script fails with status 5.
  EXPECT_EQ(Js("pv." + fixed + " = 12345; pv." + fixed), before);
  EXPECT_EQ(Js("'use strict'; pv." + fixed + " = 1"), "failed");
  EXPECT_EQ(SysVar("EvalStatus"), "5");
  EXPECT_EQ(Js("var d = Object.getOwnPropertyDescriptor(pv, 'x'); d.set !== undefined && !d.configurable"),
            "integer:1");
}

// ---- Icon.

TEST_F(ScriptHost, IconObjectsStandForIcons) {
  const std::string probe = std::to_string(probe_), holder = std::to_string(holder_);
  // A number that names no icon gives an object for the context icon.
  for (const char* bad : {"", "0", "123456789", "'x'", "-1", "1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Js(std::string("new Icon(") + bad + ").IconID"), "integer:" + probe);
  }
  EXPECT_EQ(Js("new Icon(" + holder + ").IconID"), "integer:" + holder);
  EXPECT_EQ(Js("new Icon().IconTitle()"), "string:Probe");
  // The parent's object is made for the parent: its own variables are there, and its methods act on it.
  EXPECT_EQ(Js("var p = new Icon().IconParent(); p instanceof Icon && p.IconID"), "integer:" + holder);
  // This has to come before the script further down that sets `own` to 9.
  EXPECT_EQ(Js("new Icon().IconParent().own"), "integer:41");
  EXPECT_EQ(Js("'own' in new Icon()"), "integer:0");
  EXPECT_EQ(Js("new Icon().IconParent().IconTitle()"), "string:Holder");
  // The steps go from Probe to Holder to Root and then to nothing. The null reaches the caller as
  // the integer 0, so the next check compares inside the script to tell it from a number.
  EXPECT_EQ(Js("new Icon().IconParent().IconParent().IconParent()"), "integer:0") << "the root has no parent";
  EXPECT_EQ(Js("new Icon().IconParent().IconParent().IconParent() === null"), "integer:1");
  EXPECT_EQ(Js("var p = new Icon(" + holder + "); p.own = 9; p.own"), "integer:9");
  EXPECT_EQ(Js("new Icon(" + holder + ").IconFirstChild().IconID"), "integer:" + probe);
}

TEST_F(ScriptHost, TheCollectorFinalizesIconObjects) {
  const int before = LiveScriptIconCount();
  // The closing `0` makes the script's result a number; otherwise the last Icon made would be the
  // result.
  EXPECT_EQ(Js("for (var i = 0; i < 5; ++i) new Icon(); 0"), "integer:0");
  EXPECT_EQ(LiveScriptIconCount(), before + 5);
  // Called from the piece's own language, with no script running that could still refer to one of
  // the five objects.
  EXPECT_EQ(Calc("JSGarbageCollect()"), "0");
  EXPECT_EQ(LiveScriptIconCount(), before);
}

// ---- Stopping.

// A handler that asks the running script to stop, and one that moves the clock on, put in place of
// JSGarbageCollect while a test runs.
int32_t AbortingHandler(int, Value*) {
  // This only files a request and returns normally; the running script is stopped afterwards.
  RequestScriptAbort();
  return 0;
}
int32_t SlowHandler(int, Value*) {
  // One minute is well beyond the ten-second budget, so a script charged for this time would be
  // stopped at once.
  plat::test::AdvanceClock(60000);
  return 0;
}
// The exception starts inside a system function and so has to get past the script that called it.
int32_t FailingHandler(int, Value*) { throw RecoveryJump{}; }

TEST_F(ScriptHost, AnAbortStopsTheScriptOnce) {
  SetSysFuncHandler(31383, AbortingHandler);
  Run("x := 0\r\nEvalStatus := 0");
  // The endless loop makes sure that the script can end only by being stopped, and that `pv.x = 2`
  // is never reached.
  EXPECT_EQ(Js("pv.x = 1; pv.JSGarbageCollect(); while (true) {} pv.x = 2"), "failed");
  EXPECT_EQ(rig_.Var("x"), "1");
  EXPECT_EQ(SysVar("EvalStatus"), "0") << "a stopped script is no error";
  // A request left pending would stop this next script too.
  EXPECT_EQ(Js("pv.x = 3; 4"), "integer:4") << "the request was used up";
  EXPECT_EQ(ScriptEvaluationDepth(), 0);
}

TEST_F(ScriptHost, ARunawayScriptStopsAtItsBudget) {
  // The virtual clock moves on by itself, so the endless loop uses up its budget without the test
  // waiting for real seconds.
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(1000);
  plat::test::SetClockAutoAdvance(500);
  Run("x := 0");
  EXPECT_EQ(Js("pv.x = 1; while (true) {}"), "failed");
  EXPECT_EQ(SysVar("EvalStatus"), "5");
  EXPECT_EQ(SysVar("EvalMessage"), "The script ran longer than 10 seconds and was stopped.");
  EXPECT_GE(plat::GetTickCount(), 1000u + kScriptBudgetMs);
  // The time spent in system functions is not the script's.
  SetSysFuncHandler(31383, SlowHandler);
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(Js("pv.JSGarbageCollect(); while (true) {}"), "failed");
  // If the handler's minute were charged to the script, it would stop at about 60000 ms. Needing
  // the whole budget on top of that shows that the minute was left out.
  EXPECT_GE(plat::GetTickCount() - start, 60000u + kScriptBudgetMs);
  plat::test::SetClockAutoAdvance(0);
  EXPECT_EQ(Js("pv.x = 2; 1"), "integer:1") << "the engine goes on";
  plat::test::UseVirtualClock(false);
}

TEST_F(ScriptHost, AnInternalErrorInAFunctionLeavesAfterTheOutermostScript) {
  SetSysFuncHandler(31383, FailingHandler);
  Run("x := 0");
  Value out;
  ClearValue(&out);
  const std::string script = "pv.x = 1; try { pv.EvalJS('pv.JSGarbageCollect(); pv.x = 2'); } catch (e) {} pv.x = 3";
  // The error passes through two evaluations and the script's own `catch`, which must not swallow
  // it. That x stays 1 shows that neither the inner script nor the outer one ran on.
  EXPECT_THROW(EvaluateScript(script.c_str(), &out, 0), RecoveryJump);
  EXPECT_EQ(rig_.Var("x"), "1");
  // Both depths must be back at zero although the evaluations were left by an exception; otherwise
  // later scripts would start out nested.
  EXPECT_EQ(ScriptEvaluationDepth(), 0);
  EXPECT_EQ(EvalNestingDepth(), 0);
  InstallEvalFunctions();
  EXPECT_EQ(Js("pv.x = 4; 5"), "integer:5");
  EXPECT_EQ(rig_.Var("x"), "4");
}

// ---- Nesting.

TEST_F(ScriptHost, EvaluationsNest) {
  // The innermost text gives 21, the middle one doubles it to 42, and the outer one adds 1.
  EXPECT_EQ(Js("pv.EvalJS('pv.EvalJS(\"20 + 1\") * 2') + 1"), "integer:43");
  // An error inside is reported and the outer script goes on.
  Run("EvalStatus := 0");
  // The failed inner evaluation hands an empty string to the outer script, so nothing follows
  // "after ".
  EXPECT_EQ(Js("var r = pv.EvalJS('throw \"inner\"'); 'after ' + r"), "string:after ");
  EXPECT_EQ(SysVar("EvalStatus"), "5");
  EXPECT_EQ(SysVar("EvalMessage"), "uncaught exception: inner");
  // A text that evaluates itself ends at the nesting limit instead of the stack's end.
  Run("t := \"pv.EvalJS(pv.t)\"\r\nEvalStatus := 0");
  // Each level reads t and evaluates it again until the limit refuses one. That refusal shows in
  // EvalStatus, while the outermost script still reaches 'done'.
  EXPECT_EQ(Js("pv.EvalJS(pv.t); 'done'"), "string:done");
  EXPECT_EQ(SysVar("EvalStatus"), std::to_string(kEvalNestingStatus));
  EXPECT_EQ(EvalNestingDepth(), 0);
  EXPECT_EQ(ScriptEvaluationDepth(), 0);
}

// ---- Guards.

TEST_F(ScriptHost, CyclicAndDeepValuesConvertUnderALimit) {
  // Just the type prefix is compared here and below, because where the conversion cuts off a
  // cyclic or very deep value is left open.
  const std::string cyclic = Js("var a = [1]; a.push(a); a");
  EXPECT_EQ(cyclic.substr(0, 7), "linear:");
  const std::string deep = Js("var d = [0]; for (var i = 0; i < 100000; ++i) d = [d]; d");
  EXPECT_EQ(deep.substr(0, 7), "linear:");
  EXPECT_EQ(Js("var p = new PropertyList(); p.self = p; p.n = 2; p").substr(0, 9), "proplist:");
  // Shows that the engine is still usable after 100000 levels of nesting.
  EXPECT_EQ(Js("'still' + ' running'"), "string:still running");
}

TEST_F(ScriptHost, PropertyListKeysAreDefinedNotAssigned) {
  // Assigning to `__proto__` on a script object would change its prototype instead of adding a
  // key. Defining the key keeps it as an ordinary property, so the object still has PropertyList's
  // prototype and lists both names.
  Run("v := [#__proto__: 5, #a: 1]");
  EXPECT_EQ(Js("Object.getPrototypeOf(pv.v) === PropertyList.prototype && "
               "Object.getOwnPropertyNames(pv.v).join() === '__proto__,a' && pv.v.a === 1"),
            "integer:1");
  EXPECT_EQ(Js("var p = pv.v; p.__proto__"), "integer:5");
}

// ---- Calculations run by the engine.

class ScriptCalcs : public ::testing::Test {
 protected:
  // The scripts here run as icons of a piece that each test builds and opens itself, so the engine
  // is all there is to shut down.
  void TearDown() override { ShutdownScriptEngine(); }
  EngineRig rig_;
};

TEST_F(ScriptCalcs, AJumpEndsTheScript) {
  for (const char* name : {"x", "y", "z", "target"}) rig_.Variable(name);
  auto& b = rig_.Builder();
  const uint16_t root = b.Root(kNodeMap, "Root");
  q7test::ScriptCalc(b, root, "Jumper", "pv.x = 1; pv.GoTo(pv.target); pv.x = 2;");
  rig_.CalcIcon(root, "Skipped", "y := 1");
  rig_.CalcIcon(root, "Target", "z := 1");
  ASSERT_EQ(rig_.Open(), 0);
  // The target's icon id is known only once the piece is open, so the script reads it from a
  // variable instead of having it in its text.
  SetVariableInteger(rig_.Icon("Jumper"), VariableIdByName(uint32_t{EngineRig::kFile} << 16, "target"), 0,
                     static_cast<int32_t>(rig_.Icon("Target")));
  // The kernel runs until the piece ends. Then x is 1 because the script stopped at the jump, y is
  // 0 because Skipped was passed over, and z is 1 because Target ran.
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd(); }));
  EXPECT_EQ(rig_.Var("x"), "1");
  EXPECT_EQ(rig_.Var("y"), "0");
  EXPECT_EQ(rig_.Var("z"), "1");
}

TEST_F(ScriptCalcs, ScriptsCallFunctionsAndIconMethodsForTheirIcon) {
  for (const char* name : {"x", "title"}) rig_.Variable(name);
  auto& b = rig_.Builder();
  const uint16_t root = b.Root(kNodeMap, "Root");
  q7test::ScriptCalc(b, root, "Scripted", "pv.x = pv.ABS(-5) + pv.CharCount(\"a\"); pv.title = pv.UpperCase(new Icon().IconTitle());");
  q7test::ScriptCalc(b, root, "Broken", "pv.x = pv.x + 1; this is not a script");
  rig_.CalcIcon(root, "After", "x := x * 10");
  ASSERT_EQ(rig_.Open(), 0);
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd(); }));
  // ABS(-5) + CharCount("a") is 6. Broken fails as a whole, so even its valid first statement adds
  // nothing, and After makes 60; had that statement run, the result would be 70.
  EXPECT_EQ(rig_.Var("x"), "60") << "the broken script does not run; the piece goes on";
  // `new Icon()` stood for the icon whose calculation was running, with no context icon set by the
  // test.
  EXPECT_EQ(rig_.Var("title"), "SCRIPTED");
  EXPECT_EQ(q7test::SysVarText(rig_.Icon("Broken"), "EvalStatus"), "5");
}

}  // namespace
