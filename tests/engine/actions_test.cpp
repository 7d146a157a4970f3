/*
 * Moves the kernel between icons by GoTo, call, return and Framework exit on small pieces built in
 * an EngineRig, and checks which icons are left and entered, and in which order. A test builds its
 * icons, opens the rig, brings the kernel to a starting icon, makes a move and compares the logged
 * messages with the kernel's state. A move is carried out as actions in the kernel's queue; when
 * an exit pane has to run first, the rest stays queued until Pump drives the kernel on. The last
 * tests hand stored queues and call stacks to the restore code, which must answer 5001 to
 * inconsistent ones.
 */
#include "engine/actions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exkernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "platform/mem.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Strings = std::vector<std::string>;

// Keeps the low 16 bits, the icon's number within its file, which is what the Builder returns. The
// rig's Icon() gives the full id with the file number in the upper half.
std::string I(uint32_t icon) { return std::to_string(icon & 0xFFFF); }

// The kernel placed on an icon as if it had walked there, its containers noted on the way.
void PlaceKernel(uint32_t icon, uint32_t state) {
  // Goes from the nearest container outward and stops at the root, whose parent is 0. This happens
  // before the icon becomes current, as it would on a real walk.
  for (uint32_t p = NodeParent(icon); p; p = NodeParent(p)) NoteContainerIcon(p);
  MakeIconCurrent(icon, state);
}

// Makes the executors of these types answer 0 and do nothing else, so a test sees the kernel's
// messages without the icons acting on them. FrameworkMove does without it, because its exit pane
// really has to run.
void ScriptAll(EngineRig& rig) {
  for (uint32_t type : {kNodeInteraction, kNodeMap, kNodeWait, kNodeDisplay})
    rig.ScriptExecutor(type, [](IconTypeMessage&) -> uint32_t { return 0; });
}

// ---- GoTo

TEST(GoTo, InsideTheCurrentContainerOnlyTheChildIsLeftAndTheContainerGetsCodeThree) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  const uint16_t r1 = rig.Builder().Response(q, "R1");
  const uint16_t r2 = rig.Builder().Response(q, "R2");
  ASSERT_EQ(rig.Open(), 0);
  ScriptAll(rig);
  PlaceKernel(rig.Icon("R1"), kStepWaiting);
  ASSERT_EQ(GoToIcon(rig.Icon("R2"), kGoToRequested), kMoveDone);
  // A logged message is its code, the icon that gets it and a parameter. Code 6 leaves R1, then
  // code 3 tells Q that R2 is its new child.
  EXPECT_EQ(rig.messages, (Strings{"6 " + I(r1) + " 0", "3 " + I(q) + " " + I(r2)}))
      << "the Interaction is neither left nor entered again";
  EXPECT_EQ(Kernel().currentIcon, rig.Icon("R2"));
  EXPECT_EQ(Kernel().stepState, kStepEnter);
  EXPECT_EQ(KernelActionCount(), 0u);
}

TEST(GoTo, AcrossContainersLeavesUpToTheAncestorAndEntersDownFromIt) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q1 = rig.Builder().Interaction(root, "Q1");
  const uint16_t r1 = rig.Builder().Response(q1, "R1");
  const uint16_t q2 = rig.Builder().Interaction(root, "Q2");
  const uint16_t s1 = rig.Builder().Response(q2, "S1");
  ASSERT_EQ(rig.Open(), 0);
  ScriptAll(rig);
  PlaceKernel(rig.Icon("R1"), kStepWaiting);
  ASSERT_EQ(GoToIcon(rig.Icon("S1"), kGoToRequested), kMoveDone);
  // Leaving goes from the inside out, R1 and then Q1. The common ancestor, the root with number 1,
  // is not left but told of its new child Q2; Q2 is entered with code 5 and told of S1. S1 itself
  // is only made current in kStepEnter and gets no message yet.
  EXPECT_EQ(rig.messages, (Strings{"6 " + I(r1) + " 0", "6 " + I(q1) + " 0", "3 1 " + I(q2), "5 " + I(q2) + " 0",
                                   "3 " + I(q2) + " " + I(s1)}));
  EXPECT_EQ(GetCurrentInteraction(), rig.Icon("Q2"));
  EXPECT_NE(rig.FlagsA("Q2") & kExecASequenceMask, 0) << "the entered container is stamped";
  EXPECT_EQ(Kernel().currentIcon, rig.Icon("S1"));
}

TEST(GoTo, WhilePausedBeforeExitTheContinueButtonGoesFirst) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  rig.Builder().Display(root, "D");
  ASSERT_EQ(rig.Open(), 0);
  ScriptAll(rig);
  PlaceKernel(rig.Icon("Q"), kStepPausedBeforeExit);
  // Puts a Continue button on show for Q. An object's key is its icon shifted up by 8 bits with
  // the sub id below, and 64 bits keep the shift from losing the file number.
  rig.objects.push_back(uint64_t{rig.Icon("Q")} << 8 | kContinueButtonSubId);
  ASSERT_EQ(GoToIcon(rig.Icon("D"), kGoToRequested), kMoveDone);
  ASSERT_FALSE(rig.display.empty());
  // The erase has to be the first display call, ahead of anything that leaving Q causes.
  EXPECT_EQ(rig.display.front(), "EraseIconObject " + I(q) + " 4");
  EXPECT_TRUE(rig.objects.empty());
  EXPECT_EQ(Kernel().currentIcon, rig.Icon("D"));
  EXPECT_EQ(Kernel().stepState, kStepEnter);
}

// A perpetual response with branch 3 called from a waiting icon; its sibling has branch 3 as well.
class CalledResponse : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    w_ = rig_.Builder().Wait(root, "W", 0x40);
    q_ = rig_.Builder().Interaction(root, "Q");
    p1_ = rig_.Builder().BranchedResponse(q_, "P1", 2, 3, true);
    p2_ = rig_.Builder().BranchedResponse(q_, "P2", 2, 3, true);
    rig_.Builder().Display(root, "D");
    ASSERT_EQ(rig_.Open(), 0);
    ScriptAll(rig_);
    PlaceKernel(rig_.Icon("W"), kStepWaiting);
  }
  EngineRig rig_;
  uint16_t w_ = 0, q_ = 0, p1_ = 0, p2_ = 0;
};

TEST_F(CalledResponse, AGoToToASiblingWithBranchThreeRedirectsTheFrame) {
  // The frame now holds W as the caller and P1 as the called icon.
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  ASSERT_EQ(Kernel().callDepth, 1);
  ASSERT_EQ(GoToIcon(rig_.Icon("P2"), kGoToRequested), kMoveDone);
  EXPECT_EQ(Kernel().callDepth, 1) << "the call is not returned from";
  EXPECT_EQ(GetCallerOf(rig_.Icon("P2")), rig_.Icon("W"));
  EXPECT_EQ(GetCallerOf(rig_.Icon("P1")), 0u);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P2"));
  // The redirected frame accepts P2 as its called icon and still brings the kernel back to W, in
  // the waiting state in which W made the call.
  ASSERT_TRUE(FinishCalledIcon(rig_.Icon("P2")));
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("W"));
  EXPECT_EQ(Kernel().stepState, kStepWaiting);
}

TEST_F(CalledResponse, AGoToOutOfTheCallDropsTheFrameAndLeavesTheCaller) {
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  // Drops the messages of the call, so that only those of the GoTo are compared.
  rig_.messages.clear();
  ASSERT_EQ(GoToIcon(rig_.Icon("D"), kGoToRequested), kMoveDone);
  EXPECT_EQ(Kernel().callDepth, 0);
  // Both the called icon and the caller waiting in the frame are left before the root is told of
  // D. Q gets no leave message.
  EXPECT_EQ(rig_.messages, (Strings{"6 " + I(p1_) + " 0", "6 " + I(w_) + " 0", "3 1 " + I(rig_.Icon("D"))}));
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("D"));
}

// A global because the observer captures nothing; it is cleared before each move whose events are
// compared.
std::vector<std::string> g_events;

TEST_F(CalledResponse, CallsAndReturnsSwitchContainersInOrder) {
  // The enter and leave events expected below belong to the three icons flagged here.
  for (const char* t : {"W", "Q", "P1"})
    IconExecFlags(NodeIndex(rig_.Icon(t)))[1] |= kExecBEnterLeaveEvent;
  g_events.clear();
  SetRaisedEventObserver([](int32_t code, uint32_t icon, int32_t) {
    if (code == kEventEnterLeave || code == kEventCallStackChanged)
      g_events.push_back(std::to_string(code) + " " + I(icon));
  });
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  // One 19 names the icon that takes over, then a 16 follows for the caller W and one each for P1
  // and its container Q.
  EXPECT_EQ(g_events, (Strings{"19 " + I(p1_), "16 " + I(w_), "16 " + I(p1_), "16 " + I(q_)}));
  // Code 14 goes to the side that stops, W, and code 15 to the side that takes over, P1 before Q.
  // After that W gets 9, and Q is told of its child P1.
  EXPECT_EQ(rig_.messages, (Strings{"14 " + I(w_) + " 0", "15 " + I(p1_) + " 0", "15 " + I(q_) + " 0",
                                    "9 " + I(w_) + " 0", "3 " + I(q_) + " " + I(p1_)}));
  EXPECT_EQ(Engine().ContextIcon, rig_.Icon("P1"));
  g_events.clear();
  rig_.messages.clear();
  ASSERT_TRUE(FinishCalledIcon(rig_.Icon("P1")));
  // Removed before the comparisons, so that no later test writes into g_events.
  SetRaisedEventObserver(nullptr);
  // The return mirrors the call: P1 and Q get 14, W gets 15, and 10 to W answers the 9 it got when
  // it made the call.
  EXPECT_EQ(g_events, (Strings{"19 " + I(w_), "16 " + I(p1_), "16 " + I(q_), "16 " + I(w_)}));
  EXPECT_EQ(rig_.messages, (Strings{"14 " + I(p1_) + " 0", "14 " + I(q_) + " 0", "15 " + I(w_) + " 0",
                                    "10 " + I(w_) + " 0"}));
  EXPECT_EQ(Engine().ContextIcon, rig_.Icon("W"));
  EXPECT_FALSE(ReturnFromCall(rig_.Icon("P1"))) << "no frame is left";
}

TEST_F(CalledResponse, AReturnForAnotherIconThanTheTopFramesIsIgnored) {
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  // The top frame was made for P1. A return in the name of P2 must not pop it, or the kernel would
  // go back to W while P1 is still running.
  EXPECT_FALSE(ReturnFromCall(rig_.Icon("P2")));
  EXPECT_EQ(Kernel().callDepth, 1);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P1"));
}

TEST_F(CalledResponse, TheCallChainHasOneLinePerFrameNewestFirst) {
  // Without a frame the text is empty.
  Value empty;
  BuildCallChainText(&empty);
  EXPECT_STREQ(LockValueText(&empty), "");
  UnlockValueText(&empty);
  FreeValue(&empty);
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  // A call made from a called icon, so there are two frames: W called P1, and P1 called P2.
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P2"), 1), kMoveDone);
  Value chain;
  BuildCallChainText(&chain);
  EXPECT_STREQ(LockValueText(&chain),
               "Map \"P2\" called from Map \"P1\"\rMap \"P1\" called from Wait \"W\"\r");
  UnlockValueText(&chain);
  FreeValue(&chain);
  uint32_t called = 0;
  // Frames are counted from the newest, which is 0. Number 1 is therefore the older call from W to
  // P1, and 2 lies past the end, giving 0 for the caller and for the called icon alike.
  EXPECT_EQ(PeekCallFrame(1, &called), rig_.Icon("W"));
  EXPECT_EQ(called, rig_.Icon("P1"));
  EXPECT_EQ(PeekCallFrame(2, &called), 0u);
  EXPECT_EQ(called, 0u);
  EXPECT_TRUE(IsCalledIconRunning(rig_.Icon("P1")));
}

TEST_F(CalledResponse, AWaitingCallerIsReleasedInsideItsFrame) {
  ASSERT_EQ(CallIconAsSubroutine(rig_.Icon("P1"), 1), kMoveDone);
  // W is not current but waits in the frame, so the release has to change the state saved there.
  // That shows only on the return, which finds kStepDone in place of kStepWaiting.
  EXPECT_EQ(ReleaseWaitingIcon(rig_.Icon("W")), 1u);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P1")) << "the call goes on";
  ASSERT_TRUE(FinishCalledIcon(rig_.Icon("P1")));
  EXPECT_EQ(Kernel().stepState, kStepDone) << "the caller comes back released";
}

// A queue that cannot grow: nothing of the move is done.
TEST_F(CalledResponse, AMoveThatDoesNotFitTheQueueLeavesTheKernelWhereItWas) {
  const KernelState before = Kernel();
  // From here every allocation fails until the -1 below switches it off again. The move has to
  // find out that its actions do not fit before it sends the first leave message, because a move
  // broken off halfway could not be undone.
  plat::test::FailAllocationsAfter(0);
  const int32_t result = GoToIcon(rig_.Icon("D"), kGoToRequested);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(result, kMoveNoRoom);
  EXPECT_EQ(Kernel().currentIcon, before.currentIcon);
  EXPECT_EQ(Kernel().stepState, before.stepState);
  EXPECT_TRUE(rig_.messages.empty()) << "no icon was left";
  EXPECT_EQ(KernelActionCount(), 0u);
  // The same call with nothing else changed, which shows that memory was the only reason for the
  // refusal.
  EXPECT_EQ(GoToIcon(rig_.Icon("D"), kGoToRequested), kMoveDone) << "with memory the move goes through";
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("D"));
}

TEST(KernelActions, ABatchRunsInOrderAndBeforeOlderActions) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  ASSERT_EQ(rig.Open(), 0);
  // The second batch is queued while 1 and 2 are still waiting and is taken first, but each batch
  // keeps its own order. A plain stack would give 4, 3, 2, 1 and a plain queue 1, 2, 3, 4.
  StartActionBatch(kKernelActionSize, 0);
  for (uint32_t i = 1; i <= 2; ++i) ASSERT_TRUE(QueueKernelAction({100, i, 0, 0, 0}));
  StartActionBatch(kKernelActionSize, 1);
  for (uint32_t i = 3; i <= 4; ++i) ASSERT_TRUE(QueueKernelAction({100, i, 0, 0, 0}));
  std::vector<uint32_t> order;
  KernelAction a;
  while (TakeKernelAction(&a)) order.push_back(a.icon);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 1, 2}));
}

// ---- Frameworks in the middle of a move

// A Framework of two pages with an exit pane, and a Map after it.
class FrameworkMove : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts the runs of the exit pane: E1 adds 1 each time, so "1" means exactly once and "0" not
    // at all.
    rig_.Variable("e");
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    const uint16_t f = rig_.Builder().Framework(root, "F");
    rig_.Builder().Page(f, kNodeMap, "P1");
    rig_.Builder().Page(f, kNodeMap, "P2");
    const uint16_t e1 = rig_.Builder().ExitPane(f, kNodeCalc, "E1");
    rig_.Builder().At(e1).flags |= 1u << 20;
    rig_.CompiledProperty(e1, 1001, "e := e + 1");
    rig_.Builder().MapIcon(root, "T");
    ASSERT_EQ(rig_.Open(), 0);
    // Halted on the first page.
    ASSERT_TRUE(rig_.Pump([] { return Kernel().stepState == kStepHalted; }));
    ASSERT_EQ(Kernel().currentIcon, rig_.Icon("P1"));
  }
  EngineRig rig_;
};

TEST_F(FrameworkMove, AGoToOutOfAPageRunsTheExitPaneBeforeTheTarget) {
  // kMoveDone does not mean that the target has been reached. The kernel stands on the exit pane,
  // and the steps that lead to T wait in the queue until the pane is finished.
  ASSERT_EQ(GoToIcon(rig_.Icon("T"), kGoToRequested), kMoveDone);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("E1")) << "the exit pane runs first";
  // While the pane runs, this names the page that was left.
  EXPECT_EQ(GetNavFrom(), rig_.Icon("P1"));
  EXPECT_GT(KernelActionCount(), 0u);
  ASSERT_TRUE(rig_.Pump([&] { return Kernel().currentIcon == rig_.Icon("T"); }));
  EXPECT_EQ(rig_.Var("e"), "1");
  EXPECT_EQ(GetNavFrom(), 0u) << "the pane puts the words back";
  EXPECT_EQ(KernelActionCount(), 0u);
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
}

TEST_F(FrameworkMove, AGoToBetweenPagesDoesNotRunTheExitPane) {
  ASSERT_EQ(GoToIcon(rig_.Icon("P2"), kGoToRequested), kMoveDone);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P2"));
  EXPECT_EQ(GetIconCurrentChild(rig_.Icon("F")), rig_.Icon("P2"));
  // The Framework itself is not left, so its pane has no reason to run.
  EXPECT_EQ(rig_.Var("e"), "0");
}

TEST_F(FrameworkMove, AQueueSavedInTheMiddleOfAPaneResumesAfterARestore) {
  ASSERT_EQ(GoToIcon(rig_.Icon("T"), kGoToRequested), kMoveDone);
  ASSERT_EQ(Kernel().currentIcon, rig_.Icon("E1"));
  // The number of actions that still have to bring the kernel to T; the restored queue must hold
  // just as many.
  const uint32_t pending = KernelActionCount();
  ASSERT_EQ(SaveRunState(1), 0);
  // Slots are numbered from 1, so element 0 stays unused.
  std::vector<std::vector<uint8_t>> saved(kModuleStateSlots + 1);
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    std::vector<uint8_t> block(4096);
    const int32_t n = GetUserRecordTag(kRunStateRecord, static_cast<uint16_t>(slot), block.data(), 4096);
    // A slot without a stored block, or one that cannot be read, gives no positive length and is
    // kept as an empty block.
    block.resize(static_cast<size_t>(n > 0 ? n : 0));
    saved[static_cast<size_t>(slot)] = block;
  }
  // The modules end as a new session would find them, the records file staying open; then the restore.
  for (int16_t slot = kModuleStateSlots; slot >= 1; --slot) {
    ModuleStateMessage m;
    m.message = kModuleStateEnd;
    SendStateMessage(slot, &m);
  }
  // The queue has to be empty at this point, or the count after the restore would prove nothing.
  EXPECT_EQ(KernelActionCount(), 0u);
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    std::vector<uint8_t>& block = saved[static_cast<size_t>(slot)];
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(block.size());
    // An empty slot is restored with a null block and size 0, and its module has to accept that as
    // well.
    m.block = block.empty() ? nullptr : block.data();
    ASSERT_EQ(SendStateMessage(slot, &m), 0) << "slot " << slot;
  }
  // Sent only after every slot is restored, so no module hears that the kernel runs while another
  // is still without its state.
  BroadcastStateMessage(kModuleStateKernelRuns);
  EXPECT_EQ(KernelActionCount(), pending);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("E1"));
  ASSERT_TRUE(rig_.Pump([&] { return Kernel().currentIcon == rig_.Icon("T"); }));
  EXPECT_EQ(rig_.Var("e"), "1");
}

TEST_F(FrameworkMove, ExitFrameworkRunsTheExitPaneAndFinishesTheFramework) {
  // No target is given here. After the pane the flow goes on to the icon after the Framework,
  // which is T.
  ASSERT_EQ(ExitFramework(rig_.Icon("F")), kMoveDone);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("E1"));
  ASSERT_TRUE(rig_.Pump([&] { return Kernel().currentIcon == rig_.Icon("T"); }));
  EXPECT_EQ(rig_.Var("e"), "1");
}

TEST_F(FrameworkMove, ACalledPageReturnsThroughTheExitPaneToItsCaller) {
  ASSERT_EQ(CallPage(rig_.Icon("P2")), kMoveDone);
  EXPECT_EQ(Kernel().callDepth, 1);
  EXPECT_EQ(GetCallerOf(rig_.Icon("P2")), rig_.Icon("P1"));
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P2"));
  // Finishing the called page does not return from the call. The frame stays until the Framework
  // is exited, and the exit pane runs before the kernel is back on P1.
  ASSERT_TRUE(rig_.Pump([] { return Kernel().stepState == kStepHalted; }));
  ASSERT_EQ(Kernel().currentIcon, rig_.Icon("P2")) << "a called page halts when it finishes";
  ASSERT_EQ(ExitFramework(rig_.Icon("F")), kMoveDone);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("E1"));
  ASSERT_TRUE(rig_.Pump([] { return Kernel().callDepth == 0; }));
  EXPECT_EQ(rig_.Var("e"), "1");
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("P1")) << "back on the caller";
  EXPECT_EQ(Kernel().stepState, kStepHalted);
  EXPECT_EQ(KernelActionCount(), 0u);
}

// ---- restores of the queue and the call stack check what they read

class QueueRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().MapIcon(root, "A");
    ASSERT_EQ(rig_.Open(), 0);
    record_ = NewUserRecordId();
    ASSERT_NE(record_, 0);
  }
  // A saved block over elements stored as the record.
  int32_t Restore(uint32_t count, uint32_t batch, uint32_t element, const std::vector<KernelAction>& actions) {
    std::vector<uint8_t> bytes(actions.size() * kKernelActionSize);
    for (size_t i = 0; i < actions.size(); ++i) KernelActionToBytes(actions[i], bytes.data() + i * kKernelActionSize);
    EXPECT_EQ(StoreUserRecordBytes(record_, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    uint8_t block[kActionQueueBlockSize] = {};
    StoreU32LE(block + 8, count);
    StoreU32LE(block + 12, batch);
    StoreU16LE(block + 16, record_);
    StoreU32LE(block + 18, element);
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.block = block;
    m.blockSize = kActionQueueBlockSize;
    return ActionQueueStateHandler(&m);
  }
  EngineRig rig_;
  uint16_t record_ = 0;
};

TEST_F(QueueRestore, Table) {
  const uint32_t a = rig_.Icon("A");
  // A valid action, so that a refused case fails only for the defect it names. The first case
  // shows that actions like this one are accepted.
  const KernelAction leave{kActionLeave, a, 0, 0, 3};
  struct Case {
    const char* name;
    // An element takes 18 bytes. Two stored actions are 36 bytes, so a count of 3 would read up to
    // 54; a batch start may not lie past the count either. Icon ids carry the file number in their
    // upper half, which is 2 in 0x20000 | 7.
    uint32_t count, batch, element;
    std::vector<KernelAction> actions;
    int32_t result;
  } cases[] = {
      {"a sound queue", 2, 1, 18, {leave, {kActionMakeCurrent, a, kStepEnter, 0, 3}}, 0},
      {"more elements than the record holds", 3, 0, 18, {leave, leave}, 5001},
      {"another element size", 1, 0, 20, {leave}, 5001},
      {"the batch start past the count", 1, 2, 18, {leave}, 5001},
      {"an icon the piece does not have", 1, 0, 18, {{kActionLeave, 0x10000 | 999, 0, 0, 3}}, 5001},
      {"an icon of another file", 1, 0, 18, {{kActionStamp, 0x20000 | 7, 0, 0, 0}}, 5001},
      {"a step state past 10", 1, 0, 18, {{kActionMakeCurrent, a, 11, 0, 0}}, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Restore(c.count, c.batch, c.element, c.actions), c.result);
  }
}

TEST(CallStackRestore, FramesMustBeWholeAndMatchTheDepth) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.Builder().MapIcon(root, "A");
  ASSERT_EQ(rig.Open(), 0);
  const uint32_t a = rig.Icon("A");
  // Builds one stored frame. Its callDepth is the depth at the moment of the call, so the first
  // frame holds 0 and the second 1.
  auto frame = [&](uint16_t depth, uint32_t caller) {
    CallFrame f;
    f.state.currentIcon = caller;
    f.state.callDepth = depth;
    f.called = a;
    std::vector<uint8_t> b(kCallFrameSize);
    CallFrameToBytes(f, b.data());
    return b;
  };
  struct Case {
    const char* name;
    // The key is the number of the frame, counted from 1. The number of frames has to equal the
    // depth handed to LoadCallStack, neither more nor fewer.
    std::map<uint16_t, std::vector<uint8_t>> tags;
    uint16_t depth;
    int32_t result;
  };
  // One byte is missing from a full frame of 36.
  std::vector<uint8_t> short_frame = frame(0, a);
  short_frame.pop_back();
  const Case cases[] = {
      {"two frames at depth 2", {{1, frame(0, a)}, {2, frame(1, a)}}, 2, 0},
      {"two frames at depth 1", {{1, frame(0, a)}, {2, frame(1, a)}}, 1, 5001},
      {"one frame at depth 2", {{1, frame(0, a)}}, 2, 5001},
      {"a frame of 35 bytes", {{1, short_frame}}, 1, 5001},
      {"a caller the piece does not have", {{1, frame(0, 0x10000 | 999)}}, 1, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so that no frame of an earlier case is left in it.
    const uint16_t record = NewUserRecordId();
    const q7test::Bytes bytes = q7test::PropBlockBytes(c.tags);
    ASSERT_EQ(StoreUserRecordBytes(record, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    EXPECT_EQ(LoadCallStack(record, c.depth), c.result);
  }
}

}  // namespace
