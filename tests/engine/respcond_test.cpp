/*
 * Builds small pieces with the rig, runs the engine until an interaction waits, makes a learner's
 * move by calling the engine directly, and checks which responses were entered and what the
 * countdown clock was told. The clock is faked: ClockFake points g_clock at its own log, and the
 * functions that ShowThroughEngine installs append to that log. Each test keeps one order: fake,
 * rig, piece, Open, then ShowThroughEngine, and after that the moves.
 */
#include "engine/respcond.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/exbrdata.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/resplinks.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::TriggerDependencies;

// Call depth 0 is part of the test, so a pump loop that uses this goes on while a call is still on
// the stack, even if the step state and the icon already fit.
bool WaitingAt(EngineRig& rig, const char* title) {
  return rig.StepState() == kStepWaiting && rig.Current() == rig.Icon(title) && Kernel().callDepth == 0;
}

// The mask keeps the match count and drops whatever else the flags word holds.
int TimesEntered(EngineRig& rig, const char* title) { return rig.FlagsB(title) & kExecBMatchCountMask; }

// What the countdown clocks were asked to do, as "show <ms> <visible> <response>", "pause", "resume",
// "restart <ms>".
std::vector<std::string>* g_clock = nullptr;
// The answer of the faked CountdownClockRunOut, read at the time of the call. It is global, so a
// test that sets it has to set it back.
bool g_run_out = false;

// The installed functions capture nothing and reach the log through g_clock, so one instance may
// live at a time: a second would take the pointer over, and the end of either would clear it.
struct ClockFake {
  ScopedServices<ResponseLinks> links{ResponseLink()};
  std::vector<std::string> log;
  ClockFake() { g_clock = &log; }
  // Once the piece is open (the engine puts its own clocks in when it starts; the rig gives the engine's
  // table back at its end).
  void ShowThroughEngine() {
    // The response id is ignored here and below. The log tells what was asked but not for which
    // response, which is enough while a piece has a single time limit.
    links->PauseCountdownClock = [](uint32_t) { g_clock->push_back("pause"); };
    links->ResumeCountdownClock = [](uint32_t) { g_clock->push_back("resume"); };
    links->RestartCountdownClock = [](uint32_t, int32_t ms) { g_clock->push_back("restart " + std::to_string(ms)); };
    links->CountdownClockRunOut = [](uint32_t) -> int32_t { return g_run_out ? 1 : 0; };
    Engine().ShowCountdownClock = [](uint32_t, int32_t ms, int32_t visible, int32_t response) {
      g_clock->push_back("show " + std::to_string(ms) + " " + std::to_string(visible) + " " + std::to_string(response));
    };
  }
  // A clock call after this would write through null. The tests declare the fake before the rig,
  // so the rig is destroyed first, while the log is still there.
  ~ClockFake() { g_clock = nullptr; }
};

// The five behaviours of state-matched responses, each a small piece and the learner's moves on it.
TEST(StateMatchedResponses, ScriptedSequences) {
  // build runs before the piece is opened and run after it, so build may only lay out icons and
  // properties, while run may pump and judge.
  struct Case {
    const char* name;
    std::function<void(EngineRig&)> build;
    std::function<void(EngineRig&, ClockFake&)> run;
  };
  const Case kCases[] = {
      {"a mode-2 conditional whose condition became true while the interaction was paused by a match is taken "
       "when it resumes",
       [](EngineRig& rig) {
         q7test::PieceBuilder& b = rig.Builder();
         rig.Variable("x");
         const uint16_t root = b.Root(kNodeMap);
         const uint16_t w = b.Interaction(root, "W");
         const uint16_t r = b.BranchedResponse(w, "Press", kResponseButton, kBranchTryAgain);
         rig.CalcIcon(r, "Set", "x := 1");
         const uint16_t c = b.ConditionalResponse(w, "When", 2, kBranchExit);
         rig.CompiledProperty(c, kPropCondition, "x = 1");
         TriggerDependencies deps;
         deps.variables = {"x"};
         // Names x as the variable the condition depends on, so that the change made by "Set"
         // concerns this response.
         b.Dependencies(c, kPropCondition, deps);
       },
       [](EngineRig& rig, ClockFake&) {
         ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
         // This is the one move made. "Press" branches back to try again, so the piece can reach
         // its end only through the exit branch of "When".
         JudgeResponseAction(rig.Icon("Press"));
         ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
         EXPECT_EQ(TimesEntered(rig, "Press"), 1);
         EXPECT_EQ(TimesEntered(rig, "When"), 1);
       }},
      {"a mode-1 conditional already true on entry is taken on the next idle pass, once",
       [](EngineRig& rig) {
         q7test::PieceBuilder& b = rig.Builder();
         rig.Variable("x");
         rig.Variable("n");
         const uint16_t root = b.Root(kNodeMap);
         // Stands before "W" in the map, so x is already 1 when the interaction is entered and no
         // later change makes the condition true.
         rig.CalcIcon(root, "Before", "x := 1");
         const uint16_t w = b.Interaction(root, "W");
         b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
         const uint16_t c = b.ConditionalResponse(w, "When", 1, kBranchExit);
         rig.CompiledProperty(c, kPropCondition, "x = 1");
         rig.CalcIcon(c, "Count", "n := n + 1");
       },
       [](EngineRig& rig, ClockFake&) {
         ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
         // n counts the runs of the icon under "When": "1" means it was taken, and not a second
         // time before the piece ended.
         EXPECT_EQ(rig.Var("n"), "1");
         EXPECT_EQ(TimesEntered(rig, "Press"), 0);
       }},
      {"a tries limit entered once since its interaction was entered no longer matches",
       [](EngineRig& rig) {
         q7test::PieceBuilder& b = rig.Builder();
         rig.Variable("t");
         const uint16_t root = b.Root(kNodeMap);
         const uint16_t w = b.Interaction(root, "W");
         b.BranchedResponse(w, "Press", kResponseButton, kBranchTryAgain);
         const uint16_t t = b.TriesLimitResponse(w, "Limit", kBranchTryAgain);
         rig.CompiledProperty(t, kPropTriesLimit, "1");
         rig.CalcIcon(t, "Count", "t := t + 1");
         b.BranchedResponse(w, "Leave", kResponseButton, kBranchExit);
       },
       [](EngineRig& rig, ClockFake&) {
         const uint32_t w = rig.Icon("W");
         ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
         for (int press = 1; press <= 3; ++press) {
           JudgeResponseAction(rig.Icon("Press"));
           // Waiting for the tries to equal the press number makes sure the press has been judged.
           // With a limit of 1, press 1 gives tries 1 and t 1; presses 2 and 3 give tries 2 and 3
           // while t stays 1.
           ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W") && GetInteractionTries(w) == press; }));
           EXPECT_EQ(rig.Var("t"), "1") << "after press " << press;
         }
         // "Press" and "Limit" both lead back to the interaction, so the piece needs this third
         // response to end.
         JudgeResponseAction(rig.Icon("Leave"));
         EXPECT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
       }},
      {"a time limit without the show option gets a clock that is not drawn, and still times out",
       [](EngineRig& rig) {
         q7test::PieceBuilder& b = rig.Builder();
         const uint16_t root = b.Root(kNodeMap);
         const uint16_t w = b.Interaction(root, "W");
         b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
         const uint16_t l = b.TimeLimitResponse(w, "Late", 0, false, false, kBranchExit);
         rig.CompiledProperty(l, kPropTimeLimit, "2.5");
       },
       [](EngineRig& rig, ClockFake& clock) {
         ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
         // The limit of 2.5 seconds becomes 2500 ms, and the last false given to TimeLimitResponse
         // becomes visible 0.
         EXPECT_EQ(clock.log, (std::vector<std::string>{"show 2500 0 1"}));
         // The clock runs out: it asks the response whether it may fire, then takes it.
         const uint32_t late = rig.Icon("Late");
         ResponseMessage may;
         may.message = kRespTaken;
         SendResponseMessage(late, &may);
         ASSERT_EQ(may.result, 1u);
         TakeResponse(late, 0);
         // "Press" would exit too, but it was never judged, so reaching the end comes from "Late".
         ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
         EXPECT_EQ(TimesEntered(rig, "Late"), 1);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClockFake clock;
    EngineRig rig;
    c.build(rig);
    ASSERT_EQ(rig.Open(), 0);
    clock.ShowThroughEngine();
    c.run(rig, clock);
  }
}

// A perpetual call suspends the waiting interaction; its time limit's clock follows the interruption
// option.
TEST(StateMatchedResponses, TimeLimitsDuringAPerpetualCall) {
  struct Case {
    uint8_t interruption;
    bool restartPerTry;
    bool runOut;
    // A set, so the order of the clock's messages and repeats of one message are not checked.
    std::set<std::string> clock;  // what the call did to the clock
  };
  // Option 0 leaves the clock alone, 1 pauses and resumes it, and 2 restarts it with the full 3
  // seconds. Option 3 restarts it as well, but not once it has run out, unless the limit restarts
  // per try: the last two rows differ in that flag alone.
  const Case kCases[] = {
      {0, false, false, {}},
      {1, false, false, {"pause", "resume"}},
      {2, false, false, {"pause", "restart 3000"}},
      {3, false, false, {"pause", "restart 3000"}},
      {3, false, true, {"pause"}},
      {3, true, true, {"pause", "restart 3000"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("interruption " + std::to_string(c.interruption) + (c.restartPerTry ? ", restart per try" : "") +
                 (c.runOut ? ", run out" : ""));
    ClockFake clock;
    g_run_out = c.runOut;
    EngineRig rig;
    q7test::PieceBuilder& b = rig.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t p = b.Interaction(root, "P");
    // "P" comes before "W", and the final true makes "Help" perpetual, so it can still be answered
    // while "W" waits.
    b.BranchedResponse(p, "Help", kResponseButton, kBranchReturn, true);
    const uint16_t w = b.Interaction(root, "W");
    b.BranchedResponse(w, "Press", kResponseButton, kBranchExit);
    const uint16_t l = b.TimeLimitResponse(w, "Late", c.interruption, c.restartPerTry, true, kBranchExit);
    rig.CompiledProperty(l, kPropTimeLimit, "3");
    ASSERT_EQ(rig.Open(), 0);
    clock.ShowThroughEngine();
    ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
    ASSERT_EQ(clock.log, (std::vector<std::string>{"show 3000 1 1"}));
    // Drops the "show" from entering "W", so that what remains comes from the call.
    clock.log.clear();
    JudgeResponseAction(rig.Icon("Help"));
    ASSERT_TRUE(rig.Pump([&] { return WaitingAt(rig, "W"); }));
    EXPECT_EQ(std::set<std::string>(clock.log.begin(), clock.log.end()), c.clock);
  }
  // The flag outlives the test, and a later one would otherwise see a clock that has run out.
  g_run_out = false;
}

}  // namespace
