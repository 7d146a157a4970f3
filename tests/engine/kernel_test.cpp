/*
 * Steps small pieces through the kernel and checks which icon is current, the step state, and the
 * messages, variables and display calls that result. A test builds its icons on an EngineRig,
 * opens the piece, then moves it on with KernelStep or with the rig's Pump until a condition
 * holds. Scripted executors answer for the icon types and have to be in place before the first
 * step that reaches such an icon. Kernel() is state shared by the engine and the tests, so some
 * scripts and checks read or set it directly.
 */
#include "engine/kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "engine/exdata.h"
#include "engine/executive.h"
#include "engine/inputq.h"
#include "engine/mousetrack.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// The icon index and step state after each kernel step, until the piece ends or the cap.
std::vector<std::string> Trace(int cap = 40) {
  std::vector<std::string> trace;
  // The cap ends the loop for a piece that never reaches its end. The state is tested before each
  // step, so the entry that reaches kStepEnd is still recorded and is the last one.
  for (int i = 0; i < cap && Kernel().stepState != kStepEnd; ++i) {
    KernelStep();
    trace.push_back(std::to_string(Kernel().currentIcon & 0xFFFF) + ":" + std::to_string(Kernel().stepState));
  }
  return trace;
}

using Strings = std::vector<std::string>;

// Each entry reads node number, colon, step state. With an empty Map, root 1 goes to state 4,
// child 7 passes through 0, 4 and 1, and the root then ends through 6 and 7. With two children, 8
// follows 7 directly and the root comes back only after 8. An Interaction as root goes from 1 to 7
// without the 6.
TEST(Kernel, SmallFlowlines) {
  struct Case {
    const char* name;
    void (*build)(EngineRig& rig);
    Strings trace;
  };
  const Case kCases[] = {
      {"an empty Map is entered, takes code 0, is done on the next step and left",
       [](EngineRig& rig) {
         const uint16_t root = rig.Builder().Root(kNodeMap);
         rig.Builder().MapIcon(root, "Empty");
       },
       {"1:4", "7:0", "7:4", "7:1", "1:6", "1:7"}},
      {"siblings run in order and the last one leaves the parent",
       [](EngineRig& rig) {
         const uint16_t root = rig.Builder().Root(kNodeMap);
         rig.Builder().MapIcon(root, "A");
         rig.Builder().MapIcon(root, "B");
       },
       {"1:4", "7:0", "7:4", "7:1", "8:0", "8:4", "8:1", "1:6", "1:7"}},
      {"a container root is left with state 7",
       [](EngineRig& rig) {
         rig.Builder().Root(kNodeInteraction);
         rig.ScriptExecutor(kNodeInteraction, [](IconTypeMessage&) -> uint32_t { return 0; });
       },
       {"1:4", "1:1", "1:7"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so node numbers start over and the expected traces can name them.
    EngineRig rig;
    c.build(rig);
    ASSERT_EQ(rig.Open(), 0);
    EXPECT_EQ(Trace(), c.trace);
  }
}

TEST(Kernel, ACalcRunsWhenEnteredAndGetsNoMessage) {
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.CalcIcon(root, "Set x", "x := 5");
  ASSERT_EQ(rig.Open(), 0);
  // Gives a Calc message somewhere to go, which makes the check for an empty message list below
  // meaningful.
  rig.ScriptExecutor(kNodeCalc, [](IconTypeMessage&) -> uint32_t { return 0; });
  KernelStep();  // the root
  KernelStep();  // the root's code 0 makes the Calc current
  ASSERT_EQ(Kernel().currentIcon, rig.Icon("Set x"));
  // Being current is not enough: x keeps its 0 until the next step runs the calculation.
  EXPECT_EQ(rig.Var("x"), "0");
  KernelStep();
  EXPECT_EQ(rig.Var("x"), "5") << "the calculation runs in state 0";
  EXPECT_EQ(Kernel().stepState, kStepRunning);
  KernelStep();
  EXPECT_EQ(Kernel().stepState, kStepDone);
  EXPECT_TRUE(rig.messages.empty()) << "a Calc icon never gets a message";
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_TRUE(rig.FlagsA("Set x") & kExecAExecuted);
}

TEST(Kernel, ContainersAreStampedCountedAndNoted) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  rig.Builder().Display(root, "D");
  rig.ScriptExecutor(kNodeInteraction, [](IconTypeMessage&) -> uint32_t { return 0; });
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  // An entry reads code, icon, second icon; the second is 0 because Q has no child. The comparison
  // is exact, so it also shows that the Display adds no message to the list.
  EXPECT_EQ(rig.messages, (Strings{"0 " + std::to_string(q) + " 0", "2 " + std::to_string(q) + " 0",
                                   "11 " + std::to_string(q) + " 0", "1 " + std::to_string(q) + " 0"}));
  EXPECT_EQ(GetCurrentInteraction(), rig.Icon("Q"));
  EXPECT_EQ(rig.FlagsA("Q") & kExecASequenceMask, 1) << "the container took number 1";
  EXPECT_EQ(rig.FlagsA("D") & kExecASequenceMask, 2) << "the display is stamped with the next, not counted";
  EXPECT_EQ(rig.display, (Strings{"EraseIconDisplays " + std::to_string(q) + " 2"}));
}

// An Interaction without responses that pauses before exit, with or without its Continue button.
class PauseBeforeExit : public ::testing::TestWithParam<bool> {};

// The parameter says whether the Continue button is shown. Both runs get the same click, which
// ends the piece without a button and changes nothing with one; there a key is needed.
TEST_P(PauseBeforeExit, EndsOnAKeyAndOnAClickWhenNoButtonIsShown) {
  const bool button = GetParam();
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  // 0x40 asks for the pause in both runs and 0x80 adds the button, so the byte is 0x40 or 0xC0.
  rig.Builder().SetSpecific(q, 8, static_cast<uint8_t>(0x40 | (button ? 0x80 : 0)));
  rig.ScriptExecutor(kNodeInteraction, [](IconTypeMessage&) -> uint32_t { return 0; });
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return Kernel().stepState == kStepPausedBeforeExit; }));
  EXPECT_EQ(rig.Current(), rig.Icon("Q"));
  EXPECT_EQ(rig.PumpUntilQuiet(), 1) << "the pause waits for input";
  // An object is listed as its icon shifted left by 8 with the sub id in the low byte. The icon is
  // widened to 64 bits first, so the shift does not cut off its top bits.
  if (button) rig.objects.push_back(uint64_t{rig.Icon("Q")} << 8 | kContinueButtonSubId);

  // A press on nothing and its release: a plain click.
  OnMouseDown(5, 5, 0);
  OnMouseUp(5, 5);
  rig.PumpUntilQuiet();
  if (button) {
    EXPECT_EQ(Kernel().stepState, kStepPausedBeforeExit) << "a click does not pass the Continue button";
    PostKeyCode('a');
    ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
    EXPECT_EQ(rig.display.front(), "EraseIconObject " + std::to_string(q) + " 4");
    // The button entered by hand above must be gone once the pause has ended.
    EXPECT_TRUE(rig.objects.empty());
  } else {
    EXPECT_TRUE(IsKernelAtEnd());
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutButton, PauseBeforeExit, ::testing::Bool());

// The amounts tell which request ran: 1 for the first, 10 for the second, 100 for the one posted
// from inside. A total of 1 therefore means the first alone; the first two together would give 11.
int g_calls = 0;

TEST(Kernel, ARequestPostedWhileOneRunsIsDropped) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  ASSERT_EQ(rig.Open(), 0);
  g_calls = 0;
  KernelRequest outer;
  outer.kind = kKernelRequestCall;
  outer.function = [](uintptr_t argument) {
    g_calls += static_cast<int>(argument);
    KernelRequest inner;
    inner.kind = kKernelRequestCall;
    inner.function = [](uintptr_t) { g_calls += 100; };
    // The running request still holds the only slot, so this one is lost, not queued.
    PostKernelRequest(&inner);
  };
  outer.functionArgument = 1;
  PostKernelRequest(&outer);
  KernelRequest second = outer;
  second.functionArgument = 10;
  PostKernelRequest(&second);  // a request is pending already
  const KernelState before = Kernel();
  EXPECT_EQ(KernelStep(), 0u);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(KernelRequestPending(), 0) << "the slot is emptied after the request returns";
  EXPECT_EQ(Kernel().stepState, before.stepState) << "a step that runs a request does nothing else";
  // One more step shows that neither dropped request was kept for later.
  KernelStep();
  EXPECT_EQ(g_calls, 1);
}

TEST(Kernel, ReleaseAndTheWaitStates) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.Builder().Add(root, kNodeWait, "W");
  rig.ScriptExecutor(kNodeWait, [](IconTypeMessage& m) -> uint32_t {
    // The executor sets the waiting state itself while handling the enter message, and the kernel
    // leaves it in place when the answer is 0.
    if (m.code == kIconMsgEnter) Kernel().stepState = kStepWaiting;
    return 0;
  });
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return Kernel().stepState == kStepWaiting; }));
  const uint32_t w = rig.Icon("W");
  EXPECT_EQ(EngineHasWork(), 0u);
  EXPECT_EQ(ReleaseWaitingIcon(w + 1), 0u) << "not the waiting icon";
  EXPECT_EQ(ReleaseWaitingIcon(w), 1u);
  EXPECT_EQ(Kernel().stepState, kStepDone);

  // From here on the calls only switch the state, without running the piece. Ending a pause gives
  // running, not the done state that came before it, and EndKernelWait refuses with 0 because a
  // pause is not its state.
  BeginKernelPause();
  EXPECT_EQ(IsKernelIdle(), 0u);
  EXPECT_EQ(KernelStep(), 1u) << "a paused kernel does nothing";
  EXPECT_EQ(EndKernelWait(), 0u);
  EXPECT_EQ(EndKernelPause(), 1u);
  EXPECT_EQ(Kernel().stepState, kStepRunning);
  BeginSoundQueue();
  EXPECT_EQ(EndSoundQueue(), 1u);
  EXPECT_EQ(Kernel().stepState, kStepEnter) << "the Sound icon is entered again";
}

TEST(Kernel, ABranchAnsweringThreeHaltsTheKernel) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  const uint16_t r = rig.Builder().Response(q, "R");
  rig.ScriptExecutor(kNodeInteraction, [](IconTypeMessage& m) -> uint32_t {
    // The test for no second icon makes the Interaction enter its child only on the message that
    // names none; a later one naming the Response must not enter it again.
    if (m.code == kIconMsgChildDone && !m.secondIcon) EnterChildIcon(m.icon, NodeFirstChild(m.icon), kEnterCountTry);
    return m.code == kIconMsgMayLeaveChild ? kAnswerHalt : 0;
  });
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return Kernel().stepState == kStepHalted; }));
  // The halt comes before the Response is left, so it stays the current icon.
  EXPECT_EQ(rig.Current(), rig.Icon("R"));
  const std::string qs = std::to_string(q), rs = std::to_string(r);
  // The list stops at the message that was answered with a halt; the closing messages 11 and 1
  // seen in the container test do not follow.
  EXPECT_EQ(rig.messages, (Strings{"0 " + qs + " 0", "2 " + qs + " 0", "3 " + qs + " " + rs, "12 " + qs + " " + rs}));
  EXPECT_EQ(rig.display, (Strings{"NoteChildEraseLevel " + qs + " " + rs}));
}

}  // namespace

namespace {

// Checks order across a nested Map through values: 3 * 3 + 4 * 4 gives 25, Label reads it as "sum
// 25", and only then does Twice double it to 50. Had Twice run before the group was finished, the
// label or the total would differ.
TEST(Kernel, APieceOfCalcsRunsToItsEndWithItsVariablesSet) {
  EngineRig rig;
  for (const char* name : {"a", "b", "total", "label"}) rig.Variable(name);
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.CalcIcon(root, "Start", "a := 3\r\nb := 4");
  const uint16_t group = rig.Builder().MapIcon(root, "Group");
  rig.CalcIcon(group, "Sum", "total := a * a + b * b");
  rig.CalcIcon(group, "Label", "label := \"sum \" ^ total");
  rig.CalcIcon(root, "Twice", "total := total * 2");
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("total"), "50");
  EXPECT_EQ(rig.Var("label"), "sum 25");
  for (const char* title : {"Start", "Sum", "Label", "Twice"})
    EXPECT_TRUE(rig.FlagsA(title) & kExecAExecuted) << title;
  EXPECT_EQ(rig.PumpUntilQuiet(), 1) << "an ended piece idles";
}

}  // namespace
