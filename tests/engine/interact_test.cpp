/*
 * Builds small pieces in memory, runs them through the real kernel and checks how an interaction
 * waits, judges actions and branches. A test lays out its icons and variables first, then opens
 * the piece, pumps the kernel until it waits or ends, and feeds in an action. Results are read
 * from variables the calculation icons set, from the interaction's state, or from a log of handler
 * messages. That log comes from scripted handlers that share one global script, so they must be
 * installed before the piece opens if activation is to be logged.
 */
#include "engine/interact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exjudge.h"
#include "engine/kernel.h"
#include "engine/response.h"
#include "expr/var.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Strings = std::vector<std::string>;

// Scripted response handlers: every message they get is logged as "message title", and message 6 is
// answered by the case's match rule.
struct Script {
  EngineRig* rig = nullptr;
  Strings log;
  // Decides whether a response matches when it is judged. While it is empty, scripted responses
  // match nothing.
  std::function<bool(uint32_t response, const ResponseMessage& message)> match;
};
// Handlers are plain functions without a context argument, so they find the script of the running
// test here. One ScopedScript can therefore be in use at a time.
Script* g_script = nullptr;

std::string Title(uint32_t icon) {
  char title[64] = "";
  NodeGetTitle(icon, title, sizeof title);
  return title;
}

// Like the handlers of gesture types, activation marks the response active.
int32_t ScriptedHandler(uint32_t response, ResponseMessage* m) {
  g_script->log.push_back(std::to_string(m->message) + " " + Title(response));
  // The activation flag is set by hand because the scripted handler replaces the one that would
  // have done it. An icon without execution flags is left alone.
  if (m->message == kRespActivate)
    if (uint16_t* f = IconExecFlags(NodeIndex(response))) f[1] |= kExecBResponseActive;
  // The verdict travels in the message's result field, 1 for a match and 0 otherwise; the return
  // value is 1 for all messages.
  if (m->message == kRespJudge) m->result = g_script->match && g_script->match(response, *m) ? 1 : 0;
  return 1;
}

// Replaces the handlers of the listed response types for its lifetime. Tests declare it after the
// rig, so it is destroyed first and the rig is torn down with the ordinary handlers back in place.
class ScopedScript {
 public:
  ScopedScript(std::initializer_list<uint32_t> types) {
    g_script = &script;
    for (uint32_t t : types) SetResponseHandler(t, ScriptedHandler);
  }
  ~ScopedScript() {
    // The handlers go before the pointer is cleared, since a scripted handler that ran with a null
    // g_script would crash.
    ResetResponseHandlers();
    g_script = nullptr;
  }
  Script script;
};

// Checks both the step state and the current icon, because the kernel may also be waiting at
// another interaction.
bool WaitingAt(EngineRig& rig, const char* title) {
  return rig.StepState() == kStepWaiting && rig.Current() == rig.Icon(title);
}

// The status takes bits 2 and 3 of the first common byte, and the other bits are kept. Status 2
// sets 0x08 and status 1 sets 0x04; a value above 3 would spill into the neighbouring bits. It
// must be called before the piece is opened from the builder's data.
void SetStatus(EngineRig& rig, uint16_t response, uint8_t status) {
  auto& common = rig.Builder().At(response).common;
  common[0] = static_cast<uint8_t>((common[0] & ~0x0C) | status << 2);
}

TEST(Interaction, WaitsOnlyForResponsesThatAreNotPerpetual) {
  struct Case {
    const char* name;
    std::vector<bool> perpetual;  // the responses of the interaction
    bool waits;
  };
  // One response that is not perpetual is enough to make the interaction wait; the number of
  // perpetual ones does not matter.
  const Case kCases[] = {
      {"without responses it completes at once", {}, false},
      {"with only perpetual responses it completes, leaving them active", {true, true}, false},
      {"with one response that is not perpetual it waits", {true, false}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.Variable("after");
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t q = rig.Builder().Interaction(root, "Q");
    for (size_t i = 0; i < c.perpetual.size(); ++i)
      rig.Builder().BranchedResponse(q, ("R" + std::to_string(i)).c_str(), kResponseButton, kBranchExit, c.perpetual[i]);
    rig.CalcIcon(root, "After", "after := 1");
    ASSERT_EQ(rig.Open(), 0);
    if (c.waits) {
      ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q"); }));
      // The calculation lies after the interaction on the flowline, so "0" proves that the flow
      // has not gone past the wait.
      EXPECT_EQ(rig.Var("after"), "0");
      continue;
    }
    ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
    EXPECT_EQ(rig.Var("after"), "1");
    for (size_t i = 0; i < c.perpetual.size(); ++i)
      EXPECT_EQ(IsActivePerpetual(rig.Icon(("R" + std::to_string(i)).c_str())), 1);
  }
}

// JudgeString is judged as typed text at the waiting point, before the interaction waits.
TEST(Interaction, JudgeStringIsJudgedBeforeTheWait) {
  EngineRig rig;
  rig.Variable("taken");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  // This icon runs before the interaction, so the text is already there when Q reaches its waiting
  // point and no typing is simulated.
  rig.CalcIcon(root, "Preset", "JudgeString := \"yes\"");
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  const uint16_t t = rig.Builder().BranchedResponse(q, "Typed", kResponseText, kBranchExit);
  rig.CalcIcon(t, "Mark", "taken := 1");
  rig.Builder().BranchedResponse(q, "Other", kResponseButton, kBranchTryAgain);
  ScopedScript scripted({kResponseText});
  std::string judged;
  scripted.script.match = [&](uint32_t, const ResponseMessage& m) {
    // Records what the handler was given, with "(none)" for an action without text, so that a
    // failure shows which of the two happened.
    judged = m.action && m.action->text ? m.action->text : "(none)";
    return judged == "yes";
  };
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(judged, "yes");
  EXPECT_EQ(rig.Var("taken"), "1");
  EXPECT_EQ(GetInteractionTries(rig.Icon("Q")), 1) << "the match counts as a try";
  std::string left;
  EXPECT_EQ(SysVarText(rig.Icon("Q"), kSysVarJudgeString, &left), 0) << "entering a response empties it: " << left;
  // The button response keeps its own handler and does not appear in this log. A single "6 Typed"
  // shows that the text was judged once, and the messages after it belong to entering and leaving.
  EXPECT_EQ(scripted.script.log, (Strings{"0 Typed", "6 Typed", "2 Typed", "10 Typed", "9 Typed", "1 Typed"}))
      << "judged once, at the waiting point";
}

TEST(Interaction, ContinueEntersTheNextMatchOrWaitsAgain) {
  struct Case {
    const char* name;
    bool laterMatches;
  };
  for (const Case& c : {Case{"a later sibling matches the same action: it is entered", true},
                        Case{"no later sibling matches: as try again, the interaction waits", false}}) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.Variable("first");
    rig.Variable("second");
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t q = rig.Builder().Interaction(root, "Q");
    const uint16_t a = rig.Builder().BranchedResponse(q, "First", kResponseButton, kBranchContinue);
    rig.CalcIcon(a, "Mark first", "first := first + 1");
    const uint16_t b = rig.Builder().BranchedResponse(q, "Second", kResponseButton, kBranchExit);
    rig.CalcIcon(b, "Mark second", "second := second + 1");
    ScopedScript scripted({kResponseButton});
    ASSERT_EQ(rig.Open(), 0);
    const uint32_t first = rig.Icon("First");
    // The rule is set after opening because it compares icon ids, which are looked up in the
    // opened piece. First always matches; Second matches only in the first case.
    scripted.script.match = [&](uint32_t response, const ResponseMessage&) {
      return response == first || c.laterMatches;
    };
    ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q"); }));
    JudgeResponseAction(rig.Icon("First"));
    if (c.laterMatches) {
      ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
      EXPECT_EQ(rig.Var("second"), "1");
    } else {
      // The kernel was already waiting at Q before the action, so waiting alone would not show
      // that the branch had run. The current child is checked too, as it is set once a response
      // has been entered.
      ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q") && GetIconCurrentChild(rig.Icon("Q")); }));
      EXPECT_EQ(rig.Var("second"), "0");
      EXPECT_EQ(GetIconCurrentChild(rig.Icon("Q")), rig.Icon("First"));
    }
    // In both cases First is entered exactly once: the continue branch looks at the siblings after
    // it and does not take First again for the same action.
    EXPECT_EQ(rig.Var("first"), "1");
  }
}

// Both responses try again, so two can be entered in one interaction. Wrong (2) followed by Right
// (1) leaves 2, and the reverse order leaves 1, while the tries count both.
TEST(Interaction, OnlyTheFirstResponseEnteredSetsTheStatus) {
  struct Case {
    const char* first;
    const char* second;
    int status;
  };
  for (const Case& c : {Case{"Wrong", "Right", 2}, Case{"Right", "Wrong", 1}}) {
    SCOPED_TRACE(c.first);
    EngineRig rig;
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t q = rig.Builder().Interaction(root, "Q");
    SetStatus(rig, rig.Builder().BranchedResponse(q, "Wrong", kResponseButton, kBranchTryAgain), 2);
    SetStatus(rig, rig.Builder().BranchedResponse(q, "Right", kResponseButton, kBranchTryAgain), 1);
    ASSERT_EQ(rig.Open(), 0);
    const uint32_t icon = rig.Icon("Q");
    ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q"); }));
    for (const char* pressed : {c.first, c.second}) {
      JudgeResponseAction(rig.Icon(pressed));
      // Waiting is already true before the press, so the current child has to become the pressed
      // response before the next action is sent.
      ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q") && GetIconCurrentChild(icon) == rig.Icon(pressed); }));
    }
    EXPECT_EQ(GetIconResponseStatus(icon), c.status);
    EXPECT_EQ(GetInteractionTries(icon), 2);
  }
}

// A perpetual response with the return branch is called from wherever the flowline waits, and the call
// comes back there.
TEST(Interaction, APerpetualReturnResponseIsCalledAndReturns) {
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t p = rig.Builder().Interaction(root, "Menu");
  const uint16_t r = rig.Builder().BranchedResponse(p, "Help", kResponseButton, kBranchReturn, true);
  rig.CalcIcon(r, "Count", "x := x + 1");
  const uint16_t w = rig.Builder().Interaction(root, "Question");
  rig.Builder().BranchedResponse(w, "Answer", kResponseButton, kBranchExit);
  ScopedScript scripted({kResponseKey});  // no handler of the button type is replaced
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Question"); }));
  // The call is made twice to show that the response is still active after returning. The counter
  // proves that its icons ran, and a call depth of 0 that the call was fully unwound.
  for (int call = 1; call <= 2; ++call) {
    JudgeResponseAction(rig.Icon("Help"));
    ASSERT_TRUE(rig.Pump([&] { return rig.Var("x") == std::to_string(call) && WaitingAt(rig, "Question"); }));
    EXPECT_EQ(Kernel().callDepth, 0);
    EXPECT_EQ(IsActivePerpetual(rig.Icon("Help")), 1);
  }
  JudgeResponseAction(rig.Icon("Answer"));
  EXPECT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
}

// Perpetual responses of the interaction entered last are ahead in the set, and broadcasts give them
// message 0 only.
TEST(Interaction, PerpetualResponsesOfALaterInteractionComeFirst) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t p1 = rig.Builder().Interaction(root, "P1");
  rig.Builder().BranchedResponse(p1, "A1", kResponseKey, kBranchReturn, true);
  rig.Builder().BranchedResponse(p1, "A2", kResponseKey, kBranchReturn, true);
  const uint16_t p2 = rig.Builder().Interaction(root, "P2");
  rig.Builder().BranchedResponse(p2, "B1", kResponseKey, kBranchReturn, true);
  const uint16_t w = rig.Builder().Interaction(root, "W");
  rig.Builder().BranchedResponse(w, "K", kResponseKey, kBranchExit);
  ScopedScript scripted({kResponseKey});
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
  Strings order;
  // The callback returns 1 to go on to the next response, so the whole set is listed in its order.
  ActivePerpetualForEach(
      [](uint32_t response, void* context) -> int32_t {
        static_cast<Strings*>(context)->push_back(Title(response));
        return 1;
      },
      &order);
  // P2 was entered after P1, so B1 leads, while A1 and A2 keep their order within P1.
  EXPECT_EQ(order, (Strings{"B1", "A1", "A2"}));
  EXPECT_EQ(scripted.script.log, (Strings{"0 A1", "0 A2", "0 B1", "0 K"}))
      << "the interactions P1 and P2 were left without a message to their perpetual responses";
  // A key that all of them match is taken by the later interaction's response.
  scripted.script.match = [](uint32_t, const ResponseMessage&) { return true; };
  ActionRecord key;
  ClearActionRecord(&key);
  key.type = kResponseKey;
  key.keyCode = 'a';
  JudgeResult result;
  // The rule also accepts K of the waiting interaction, so the answer B1 shows that the perpetual
  // set is searched from its front and ahead of the interaction's own responses.
  ASSERT_EQ(JudgeAction(&key, &result), 1);
  EXPECT_EQ(Title(result.response), "B1");
}

// A continue branch taken by a click goes on to a text-entry response, judged against the entry text.
TEST(Interaction, AContinueBranchGoesOnToTextEntry) {
  EngineRig rig;
  rig.Variable("typed");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  rig.Builder().BranchedResponse(q, "Area", kResponseArea, kBranchContinue);
  const uint16_t t = rig.Builder().BranchedResponse(q, "Typed", kResponseText, kBranchExit);
  rig.CalcIcon(t, "Mark", "typed := 1");
  ScopedScript scripted({kResponseArea, kResponseText});
  // The action is a click, so the area is matched by its x of 10. When the continue branch reaches
  // the text response, the action must carry the entry text; the pointer is tested first because
  // an action may have none.
  scripted.script.match = [](uint32_t, const ResponseMessage& m) {
    if (m.type == kResponseArea) return m.action->clickX == 10;
    return m.type == kResponseText && m.action->text && std::string(m.action->text) == "abc";
  };
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "Q"); }));
  SetIconEntryText(rig.Icon("Q"), "abc");
  ActionRecord click;
  ClearActionRecord(&click);
  click.type = kResponseArea;
  click.clickX = 10;
  JudgeResult result;
  ASSERT_EQ(JudgeAction(&click, &result), 1);
  ASSERT_EQ(Title(result.response), "Area");
  // JudgeAction only finds the matching response; the flow moves once that response is handed to
  // TakeResponse.
  TakeResponse(result.response, 1);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("typed"), "1");
}

// What the learner sees: the piece waits at an Interaction until a calculation run somewhere else makes
// the condition of its exit response true, and then goes on after it.
TEST(Interaction, AWaitingInteractionIsLeftWhenACalcMakesItsConditionTrue) {
  struct Case {
    const char* name;
    bool perpetualCall;
  };
  // In the first case the polled Count is entered while n < 3, taking n from 0 to 3, after which
  // its condition is false and Done's is true. In the second, one call of Help sets n to 3 while W
  // waits.
  for (const Case& c : {Case{"the calculation is in a polled response of the same interaction", false},
                        Case{"the calculation is in a perpetual response called while it waits", true}}) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    q7test::PieceBuilder& b = rig.Builder();
    rig.Variable("n");
    rig.Variable("after");
    const uint16_t root = b.Root(kNodeMap);
    if (c.perpetualCall) {
      const uint16_t p = b.Interaction(root, "P");
      const uint16_t h = b.BranchedResponse(p, "Help", kResponseButton, kBranchReturn, true);
      rig.CalcIcon(h, "Count", "n := 3");
    }
    const uint16_t w = b.Interaction(root, "W");
    if (!c.perpetualCall) {
      const uint16_t count = b.ConditionalResponse(w, "Count", 1, kBranchTryAgain);
      rig.CompiledProperty(count, kPropCondition, "n < 3");
      rig.CalcIcon(count, "Add", "n := n + 1");
    }
    b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
    const uint16_t done = b.ConditionalResponse(w, "Done", 2, kBranchExit);
    rig.CompiledProperty(done, kPropCondition, "n = 3");
    // Names n as a variable that Done's condition depends on, so that a change made by a
    // calculation elsewhere can lead to the condition being looked at again.
    q7test::TriggerDependencies deps;
    deps.variables = {"n"};
    b.Dependencies(done, kPropCondition, deps);
    rig.CalcIcon(root, "After", "after := 1");
    ASSERT_EQ(rig.Open(), 0);
    // Help has to be triggered from outside, once W is waiting. The polled case runs to the end by
    // itself and needs no action.
    if (c.perpetualCall) {
      ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
      JudgeResponseAction(rig.Icon("Help"));
    }
    ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
    EXPECT_EQ(rig.Var("n"), "3");
    EXPECT_EQ(rig.Var("after"), "1");
    // Press would also leave the interaction, so the current child is checked to show that the
    // exit came through Done.
    EXPECT_EQ(GetIconCurrentChild(rig.Icon("W")), rig.Icon("Done"));
  }
}

// The time-limit and tries-limit handlers of a waiting interaction hear of a perpetual call through
// messages 11 and 12.
TEST(Interaction, APerpetualCallSuspendsAndResumesTheWaitingInteraction) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t p = rig.Builder().Interaction(root, "P");
  rig.Builder().BranchedResponse(p, "Help", kResponseButton, kBranchReturn, true);
  const uint16_t w = rig.Builder().Interaction(root, "W");
  rig.Builder().BranchedResponse(w, "K", kResponseKey, kBranchExit);
  ScopedScript scripted({kResponseKey});
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
  // Drops the messages of activation, so the log starts with the call itself.
  scripted.script.log.clear();
  JudgeResponseAction(rig.Icon("Help"));
  // A call depth of 0 is required as well, so that the log is read after the call has returned.
  ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W") && Kernel().callDepth == 0; }));
  const Strings& log = scripted.script.log;
  // Guards the reads below: the expected messages 11, 2, 14 and 12 make at least four, and
  // stepping back two entries from the end of a shorter log could leave its range. Help is a
  // button and keeps its own handler, so the log holds messages to K alone.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "11 K") << "suspended first";
  EXPECT_NE(std::find(log.begin(), log.end(), "2 K"), log.end()) << "and paused by the call";
  EXPECT_EQ(Strings(log.end() - 2, log.end()), (Strings{"14 K", "12 K"})) << "the return ends with 14, then 12";
  EXPECT_EQ(std::count(log.begin(), log.end(), "3 K"), 0) << "no resume after a try";
}

}  // namespace
