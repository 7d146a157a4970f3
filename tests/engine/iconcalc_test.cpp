/*
 * Runs icon calculations and reads icon properties on a small piece, checking them through the
 * variable x or the value returned. The fixture builds the piece anew for each test, so the
 * expected numbers add up only the runs made within that test. Compiled expressions and the script
 * work on the same variable, which the script reaches as pv.x.
 */
#include "engine/iconcalc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/node.h"
#include "engine/kernel.h"
#include "expr/eval.h"
#include "expr/javas.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

class IconCalc : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Variable("x");
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.CalcIcon(root, "Plain", "x := x + 1");
    const uint16_t called = rig_.CalcIcon(root, "Called", "x := x + 10");
    rig_.Builder().SetSpecific(called, 2, 0x80);  // run only when called
    const uint16_t w = rig_.Builder().Add(root, kNodeWait, "Wait");
    rig_.CompiledProperty(w, 1007, "x * 2 + 1.5");
    const uint16_t d = rig_.Builder().Display(root, "Scripted");
    const char script[] = "pv.x = pv.x + 5; 'ignored'";
    // sizeof counts the terminating zero, so the stored script includes it.
    rig_.Builder().SetProp(d, kPropScript, q7test::Bytes(script, script + sizeof script));
    ASSERT_EQ(rig_.Open(), 0);
  }
  EngineRig rig_;
};

TEST_F(IconCalc, RunOnlyWhenCalledIsSkippedButRunsInAContext) {
  RunIconCalc(rig_.Icon("Plain"));
  EXPECT_EQ(rig_.Var("x"), "1");
  RunIconCalc(rig_.Icon("Called"));
  EXPECT_EQ(rig_.Var("x"), "1") << "skipped unless called";
  RunIconCalcInContext(rig_.Icon("Called"), rig_.Icon("Plain"));
  EXPECT_EQ(rig_.Var("x"), "11");
}

TEST_F(IconCalc, PropertiesAnswerTheirValuesOrTheDefault) {
  const uint32_t plain = rig_.Icon("Plain");
  Value v;
  EXPECT_EQ(EvaluateIconProperty(plain, 1234, &v, 0), kErrNoProperty);
  EXPECT_EQ(ValueType(&v), kValueString);
  EXPECT_EQ(GetIconPropertyInt(plain, 1234, 17), 17);
  EXPECT_EQ(GetIconPropertyReal(plain, 1234, 2.5), 2.5);
  EXPECT_EQ(GetIconPropertyValue(plain, 1234, 5), 5);
  const uint32_t wait = rig_.Icon("Wait");
  RunIconCalc(plain);  // x = 1
  // With x at 1 the property is 1 * 2 + 1.5 = 3.5; the typed readers below turn that into 3.5, 3
  // and 1.
  EXPECT_EQ(EvaluateIconProperty(wait, 1007, &v, 0), 0);
  FreeValue(&v);
  EXPECT_EQ(GetIconPropertyReal(wait, 1007, 0), 3.5);
  EXPECT_EQ(GetIconPropertyInt(wait, 1007, -1), 3) << "converted as the expression language converts";
  EXPECT_EQ(GetIconPropertyValue(wait, 1007, 0), 1) << "a truth value";
}

// A script property runs in the JavaScript host; its result is not kept.
TEST_F(IconCalc, AScriptRunsInTheScriptHost) {
  const uint32_t d = rig_.Icon("Scripted");
  Value v;
  EXPECT_EQ(EvaluateIconProperty(d, kPropScript, &v, 0), 0);
  EXPECT_EQ(ValueType(&v), kValueString);
  EXPECT_EQ(rig_.Var("x"), "5");
  // Running the icon's calculation executes the script too, taking x from 5 to 10.
  RunIconCalc(d);
  EXPECT_EQ(rig_.Var("x"), "10");
  // Ends the script host while the fixture's rig still exists.
  ShutdownScriptEngine();
}

}  // namespace
