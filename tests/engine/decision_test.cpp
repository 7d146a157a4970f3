/*
 * Builds small pieces in a test rig, steps the kernel through them and checks which paths a
 * Decision takes and how a Framework is entered, paged and left. Calc icons leave a trace in
 * variables, so a final value such as 121 shows both which icons ran and in what order. Variables,
 * icons and properties go into the rig first, Open starts the piece, and icon ids are looked up by
 * title after that. Pump then drives the kernel until a condition holds, while one test calls
 * KernelStep itself to see the states in between.
 */
#include "engine/decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/inputq.h"
#include "engine/laterlinks.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// A Decision whose paths are Calcs that append their digit to x; the piece is run to its end.
struct DecisionCase {
  const char* name;
  // Both go to the builder as they stand. In the rows, branching 0 is sequential, 1 random without
  // replacement and 3 calculated; repeat 2 goes on until all paths were taken, 3 repeats a counted
  // number of times and 5 repeats until a condition is true.
  uint8_t branching, repeat;
  int paths;
  // For this and the next two fields, null leaves the property off the decision altogether, which
  // is not the same as an expression that gives 0.
  const char* repeatCount;  // property 1002
  const char* until;        // property 1003
  const char* path;         // property 1004
  std::string x;            // x at the end, or "perm" for a permutation of every path's digit
};

TEST(Decision, Table) {
  // The first row takes P1, P2 and, with the marks reset, P1 again, so x goes 1, 12, 121. The
  // until row ends on the same value for another reason: 1 and 12 fail x > 100, and 121 is the
  // first value to pass. Where no path is taken, x keeps its starting 0.
  const DecisionCase cases[] = {
      {"sequential, three times over two paths: the marks are reset once all were taken", 0, 3, 2, "3", nullptr,
       nullptr, "121"},
      {"random without replacement until every path was taken takes each once", 1, 2, 3, nullptr, nullptr, nullptr,
       "perm"},
      {"a calculated path of 0 takes nothing", 3, 0, 2, nullptr, nullptr, "0", "0"},
      {"a calculated path past the last takes nothing", 3, 0, 2, nullptr, nullptr, "3", "0"},
      {"a calculated path takes that path", 3, 0, 3, nullptr, nullptr, "2", "2"},
      {"the undefined repeat mode 1 acts as once", 0, 1, 2, nullptr, nullptr, nullptr, "1"},
      {"until true repeats until the condition holds", 0, 5, 2, nullptr, "x > 100", nullptr, "121"},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, because x and the marks of taken paths would otherwise carry over
    // into the next one.
    EngineRig rig;
    rig.Variable("x");
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t d = rig.Builder().Decision(root, "D", c.branching, c.repeat);
    for (int i = 1; i <= c.paths; ++i) {
      const std::string title = "P" + std::to_string(i);
      rig.CalcIcon(d, title.c_str(), "x := x * 10 + " + std::to_string(i));
    }
    if (c.repeatCount) rig.CompiledProperty(d, kPropDecisionRepeatCount, c.repeatCount);
    if (c.until) rig.CompiledProperty(d, kPropDecisionUntil, c.until);
    if (c.path) rig.CompiledProperty(d, kPropDecisionPath, c.path);
    ASSERT_EQ(rig.Open(), 0);
    ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
    // The order is random, so the digits are sorted before the comparison: 312 and 231 both become
    // 123. The expected text is fixed, so a "perm" row must have exactly three paths.
    if (c.x == "perm") {
      std::string x = rig.Var("x");
      std::sort(x.begin(), x.end());
      EXPECT_EQ(x, "123");
    } else {
      EXPECT_EQ(rig.Var("x"), c.x);
    }
    // The decision counts as executed even in the rows where it took no path.
    EXPECT_TRUE(rig.FlagsA("D") & kExecAExecuted);
  }
}

// The first visit takes P1 and leaves x at 1. The jump back finds P1 still marked and takes P2,
// giving 12; had the marks been reset on entry, the result would be 11.
TEST(Decision, WithoutResettingAnEnteredDecisionGoesOnWithTheNextUntakenPath) {
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t d = rig.Builder().Decision(root, "D", 0, 0);
  rig.CalcIcon(d, "P1", "x := x * 10 + 1");
  rig.CalcIcon(d, "P2", "x := x * 10 + 2");
  rig.Builder().MapIcon(root, "After");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return rig.Current() == rig.Icon("After"); }));
  ASSERT_EQ(GoToIcon(rig.Icon("D"), kGoToRequested), kMoveDone);
  ASSERT_TRUE(rig.Pump([&] { return rig.Current() == rig.Icon("After"); }));
  EXPECT_EQ(rig.Var("x"), "12");
}

// The kernel is stepped by hand here because the wait lasts a single step, which a pump to the end
// would hide.
TEST(Decision, AQueuedKeyMakesTheNextRepetitionWaitOneStep) {
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t d = rig.Builder().Decision(root, "D", 0, 3);
  rig.CalcIcon(d, "P1", "x := x * 10 + 1");
  rig.CompiledProperty(d, kPropDecisionRepeatCount, "2");
  ASSERT_EQ(rig.Open(), 0);
  const uint32_t decision = rig.Icon("D");
  // Stops the first time the decision is current and running, just before it picks a path. The
  // bound of 20 steps makes a kernel that never gets there fail the assertion below instead of
  // hanging the test.
  for (int i = 0; i < 20 && !(Kernel().currentIcon == decision && Kernel().stepState == kStepRunning); ++i) KernelStep();
  ASSERT_EQ(Kernel().currentIcon, decision);
  PostKeyCode('a');
  KernelStep();  // code 11 with a key waiting
  EXPECT_EQ(Kernel().currentIcon, decision);
  EXPECT_EQ(Kernel().stepState, kStepWaiting);
  KernelStep();  // code 11 in state 2: released, the path is entered
  EXPECT_EQ(Kernel().currentIcon, rig.Icon("P1"));
  EXPECT_EQ(Kernel().stepState, kStepEnter);
  // A key left in the queue could make the second repetition wait as well, so the queue is emptied
  // before the piece runs on to its end.
  FlushInputQueue();
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("x"), "11");
}

// The count allows five repetitions, but the path blocks on its first run. Ending the piece with x
// at 7 therefore shows that the expiry both broke off the wait and cancelled the four repetitions
// still due.
TEST(Decision, AnExpiredTimeLimitLeavesThePathAndFinishes) {
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t d = rig.Builder().Decision(root, "D", 0, 3);
  rig.Builder().Wait(d, "W", 0x40);  // waits for a key that never comes
  rig.CompiledProperty(d, kPropDecisionRepeatCount, "5");
  rig.CalcIcon(root, "After", "x := 7");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return rig.Current() == rig.Icon("W") && Kernel().stepState == kStepWaiting; }));
  // Expiry is signalled directly instead of by moving the clock, so the test does not depend on
  // how the limit is timed. The kernel must already be waiting inside W, or there would be no path
  // to leave.
  DecisionTimeExpired(rig.Icon("D"));
  EXPECT_EQ(GetIconTimeExpired(rig.Icon("D")), 1);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("x"), "7");
  EXPECT_EQ(GetIconRunCount(rig.Icon("D")), 1) << "no repetition after the time ran out";
}

// With nothing to show, the Framework must not halt for navigation: control has to pass straight
// on to After, which sets y.
TEST(Framework, WithoutPanesOrPagesItFinishesAtOnce) {
  EngineRig rig;
  rig.Variable("y");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.Builder().Framework(root, "F");
  rig.CalcIcon(root, "After", "y := 1");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("y"), "1");
}

// Unlike an empty Framework, one with an entry pane does not pass control on. The pane runs and
// sets x, then the kernel stays halted on it, so After is not reached and y keeps 0.
TEST(Framework, WithOnlyAnEntryPaneTheKernelHaltsAfterThePane) {
  EngineRig rig;
  rig.Variable("x");
  rig.Variable("y");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t f = rig.Builder().Framework(root, "F");
  const uint16_t e = rig.Builder().EntryPane(f, kNodeCalc, "E");
  // EntryPane takes no calculation text, so the flag bit and property 1001 are set by hand, before
  // Open. The calc helper in the three-page test does the same.
  rig.Builder().At(e).flags |= 1u << 20;
  rig.CompiledProperty(e, 1001, "x := 5");
  rig.CalcIcon(root, "After", "y := 1");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return Kernel().stepState == kStepHalted; }));
  EXPECT_EQ(rig.Var("x"), "5");
  EXPECT_EQ(rig.Var("y"), "0");
  EXPECT_EQ(rig.Current(), rig.Icon("E"));
}

// The visible check: a three-page Framework with an entry and an exit pane, paged by GoTo requests
// (as the system function GoTo posts them), runs to the end of the piece.
TEST(Framework, AThreePageFrameworkPagedByGoToRunsToItsEnd) {
  EngineRig rig;
  for (const char* v : {"x", "paneIn", "paneOut", "done"}) rig.Variable(v);
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t f = rig.Builder().Framework(root, "F");
  auto calc = [&](uint16_t icon, const char* text) {
    rig.Builder().At(icon).flags |= 1u << 20;
    rig.CompiledProperty(icon, 1001, text);
  };
  calc(rig.Builder().EntryPane(f, kNodeCalc, "Entry"), "paneIn := paneIn + 1");
  calc(rig.Builder().ExitPane(f, kNodeCalc, "Exit"), "paneOut := paneOut + 1");
  for (int i = 1; i <= 3; ++i) {
    const std::string title = "Page " + std::to_string(i);
    const uint16_t page = rig.Builder().Page(f, kNodeMap, title.c_str());
    rig.CalcIcon(page, ("Count " + std::to_string(i)).c_str(), "x := x * 10 + " + std::to_string(i));
  }
  rig.CalcIcon(root, "Done", "done := 1");
  // Static because the hook below is a lambda without captures and could not reach a local vector.
  // It is cleared so that a repeated run in the same process starts empty.
  static std::vector<uint32_t> pages;
  pages.clear();
  ScopedServices<LaterLinks> later(Later());
  // The low 16 bits of a page id are its node index, which is what the final comparison gets from
  // NodeIndex.
  later->PageEntered = [](uint32_t page, uint16_t) { pages.push_back(page & 0xFFFF); };
  ASSERT_EQ(rig.Open(), 0);
  // Page 1 is missing from the list because the Framework opens it unasked. The last target lies
  // outside the Framework, so going there leaves it and runs the exit pane.
  const char* next[] = {"Page 2", "Page 3", "Done"};
  for (const char* target : next) {
    ASSERT_TRUE(rig.Pump([] { return Kernel().stepState == kStepHalted; })) << "before " << target;
    KernelRequest request;
    request.kind = kKernelRequestGoTo;
    request.argument = rig.Icon(target);
    PostKernelRequest(&request);
    // The kernel still reads as halted right after the post. Without waiting for the request to be
    // taken, the next round would see that old halt and post its target too early.
    ASSERT_TRUE(rig.Pump([] { return KernelRequestPending() == 0; }));
  }
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("x"), "123");
  // Paging inside the Framework must not run the panes again: three pages and two page changes
  // still give one entry and one exit.
  EXPECT_EQ(rig.Var("paneIn"), "1");
  EXPECT_EQ(rig.Var("paneOut"), "1");
  EXPECT_EQ(rig.Var("done"), "1");
  EXPECT_EQ(pages, (std::vector<uint32_t>{NodeIndex(rig.Icon("Page 1")), NodeIndex(rig.Icon("Page 2")),
                                          NodeIndex(rig.Icon("Page 3"))}));
  EXPECT_EQ(GetIconRunCount(rig.Icon("F")), 3) << "three pages entered";
  // Leaving by a jump must also unwind what entering set up, so no call level and no pending
  // action may remain.
  EXPECT_EQ(Kernel().callDepth, 0);
  EXPECT_EQ(KernelActionCount(), 0u);
}

}  // namespace
