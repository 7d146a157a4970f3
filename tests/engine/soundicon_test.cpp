// The Sound icon's player on a fake viewer player: play modes, concurrency, perpetual sounds, the poll's
// end of a sound, finishes inside an idle poll, rates, a new start and the sound error alert.
#include "engine/soundicon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/executive.h"
#include "engine/executors.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// The player: it sounds while `sounding`, and starts at its first idle call unless `slowStart`.
struct FakePlayer {
  // What Status reports. A successful load sets it, Stop clears it, and a test clears it by hand
  // to play the sound's natural end.
  bool sounding = false;
  bool slowStart = false;
  // Makes the next Idle call StopSound from inside the poll, once.
  bool stopInIdle = false;
  // Returned by LoadSound when not 0. The request is recorded all the same, so loads also counts
  // attempts that failed.
  int32_t loadError = 0;
  uint32_t lastRate = 0;
  std::vector<std::string> calls;
  std::vector<SoundLoadRequest> loads;
};
// The links are lambdas that capture nothing, so they reach the player through this pointer; it
// has to be set for as long as they are installed.
FakePlayer* g_player = nullptr;
// Only its address is used, as a non-null handle for both the player and the media object.
int g_playerToken = 0;

void Log(const std::string& call) { g_player->calls.push_back(call); }

// The fake in place of the media modules' links while it lives.
struct FakeSoundLinks {
  explicit FakeSoundLinks(FakePlayer* player) : links(SoundMedia()) {
    g_player = player;
    links->HasViewer = []() -> int32_t { return 1; };
    links->MakePlayer = []() -> void* { return &g_playerToken; };
    links->Release = [](void*) { Log("release"); };
    links->Idle = [](void*) -> int32_t {
      if (g_player->stopInIdle) {
        // Cleared before the call, so a poll entered again from StopSound would not stop a second
        // time.
        g_player->stopInIdle = false;
        StopSound(0);
      }
      return g_player->slowStart ? 0 : 1;
    };
    links->Status = [](void*) -> int32_t { return g_player->sounding ? 1 : 0; };
    links->Stop = [](void*) {
      Log("stop");
      g_player->sounding = false;
    };
    links->Pause = [](void*) -> int32_t { return 1; };
    links->Play = [](void*) -> int32_t { return 1; };
    links->LoadSound = [](const SoundLoadRequest* r, uint32_t* id, void** asset) -> int32_t {
      g_player->loads.push_back(*r);
      if (g_player->loadError) return g_player->loadError;
      g_player->sounding = true;
      *id = 7;
      *asset = &g_playerToken;
      return 0;
    };
    links->EraseSoundObjects = [](uint32_t id) { Log("erase " + std::to_string(id)); };
    links->SetAssetPlayRate = [](void*, uint32_t rate) { g_player->lastRate = rate; };
    links->ErrorText = [](int32_t e) -> const char* { return e == 8 ? "Not enough memory" : "?"; };
  }
  ~FakeSoundLinks() {
    // Closing comes first because the module may still call the links, and several of them go
    // through g_player. The links themselves are put back after this body, when the member is
    // destroyed.
    CloseSoundModule();
    g_player = nullptr;
  }
  ScopedServices<SoundMediaLinks> links;
};

// A test adds its icons under the root map, then calls Open, then pumps the kernel until a
// condition holds. The variable n tells whether the flowline got past the sounds, and go drives
// the watched conditions.
class SoundIcons : public ::testing::Test {
 protected:
  SoundIcons() : fake_(&player_), links_(fake_.links) {
    rig.Variable("n");
    rig.Variable("go");
    root_ = rig.Builder().Root(kNodeMap);
  }

  // A Sound icon of the play mode and concurrency, followed by a Calc icon that counts.
  uint16_t Sound(const char* title, uint32_t mode, uint32_t concurrency) {
    const uint16_t s = rig.Builder().Add(root_, kNodeSound, title);
    rig.Builder().SetAttribute(s, kAttrSoundPlayMode, mode);
    rig.Builder().SetAttribute(s, kAttrSoundConcurrency, concurrency);
    return s;
  }
  void Counter() { rig.CalcIcon(root_, "After", "n := n + 1"); }
  // A property expression that the triggers watch through the variable go.
  void Watched(uint16_t icon, uint16_t property, const char* text) {
    rig.CompiledProperty(icon, property, text);
    q7test::TriggerDependencies deps;
    deps.variables = {"go"};
    rig.Builder().Dependencies(icon, property, deps);
  }
  // Idle steps with the clock moved on, whatever they do.
  void Idle(int steps) {
    for (int i = 0; i < steps; ++i) {
      plat::test::AdvanceClock(50);
      IdleStep(kIdleTaskMaskAll);
    }
  }
  bool Open() {
    if (rig.Open() != 0) return false;
    return InitSoundModule() == 1;
  }
  bool AtEnd() { return rig.Pump([] { return IsKernelAtEnd() != 0; }); }

  // Members are destroyed in reverse order: the rig goes first, then the fake closes the sound
  // module, and the player that the fake points to goes last.
  FakePlayer player_;
  FakeSoundLinks fake_;
  ScopedServices<SoundMediaLinks>& links_;
  EngineRig rig;
  uint16_t root_ = 0;
};

// Concurrency 0 holds the flowline at the sound. The fake keeps sounding until the test clears the
// flag; a later poll sees status 0, ends the sound, erases its objects and lets the Calc icon set
// n to 1.
TEST_F(SoundIcons, TheFlowlineWaitsForASoundOfConcurrencyZeroUntilThePlayerEnds) {
  Sound("S", 0, 0);
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  Idle(20);
  EXPECT_EQ(rig.Var("n"), "0") << "waiting for the sound";
  EXPECT_EQ(rig.StepState(), kStepWaiting);
  EXPECT_EQ(GetPlayingSoundIcon(), rig.Icon("S"));
  EXPECT_EQ(IsSoundPlaying(), 1);
  player_.sounding = false;  // the player reports the end
  ASSERT_TRUE(AtEnd());
  EXPECT_EQ(rig.Var("n"), "1");
  EXPECT_EQ(IsSoundActive(), 0);
  EXPECT_EQ(GetPlayingSoundIcon(), 0u);
  EXPECT_NE(std::find(player_.calls.begin(), player_.calls.end(), "erase 7"), player_.calls.end())
      << "the ended sound's objects are erased";
}

// Nothing clears sounding here, so n can reach 1 only because concurrency 1 does not wait for the
// end.
TEST_F(SoundIcons, AConcurrentSoundLetsTheFlowlineGoOn) {
  Sound("S", 0, 1);
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_EQ(IsSoundActive(), 1) << "still sounding after the flowline went on";
}

// Sounds that never start: the flowline goes on at once and the player reads nothing.
struct NotPlayed {
  const char* what;
  uint32_t mode;
  uint32_t concurrency;
  const char* times;  // property 1022
  const char* until;  // property 1023
  const char* start;  // property 1021
};

TEST(SoundIconStarts, SoundsThatHaveNothingToPlayAreAbandoned) {
  const NotPlayed cases[] = {
      {"times 0", 1, 0, "0", nullptr, nullptr},
      {"times -3", 1, 0, "-3", nullptr, nullptr},
      {"until already true", 2, 0, nullptr, "1", nullptr},
      {"start condition false", 0, 0, nullptr, nullptr, "0"},
  };
  for (const NotPlayed& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own player, links and piece, declared in this order so that the piece is
    // destroyed before the links and the links before the player.
    FakePlayer player;
    FakeSoundLinks fake(&player);
    EngineRig local;
    local.Variable("n");
    const uint16_t root = local.Builder().Root(kNodeMap);
    const uint16_t s = local.Builder().Add(root, kNodeSound, "S");
    local.Builder().SetAttribute(s, kAttrSoundPlayMode, c.mode);
    local.Builder().SetAttribute(s, kAttrSoundConcurrency, c.concurrency);
    if (c.times) local.CompiledProperty(s, kPropSoundTimes, c.times);
    if (c.until) local.CompiledProperty(s, kPropSoundUntil, c.until);
    if (c.start) local.CompiledProperty(s, kPropSoundStartWhen, c.start);
    local.CalcIcon(root, "After", "n := n + 1");
    ASSERT_EQ(local.Open(), 0);
    ASSERT_EQ(InitSoundModule(), 1);
    // The cases have concurrency 0, which would hold the flowline at a sound that plays; one with
    // nothing to play is not waited for.
    ASSERT_TRUE(local.Pump([&] { return local.Var("n") == "1"; }));
    EXPECT_TRUE(player.loads.empty());
    EXPECT_EQ(IsSoundActive(), 0);
  }
}

TEST_F(SoundIcons, PlayCountsAndTheRateGoToTheMediaObject) {
  const uint16_t times = Sound("Times", 1, 1);
  rig.CompiledProperty(times, kPropSoundTimes, "3");
  // 50 percent of 0x10000 is 0x8000. The second icon has no rate property and gets kSoundRateOne.
  rig.CompiledProperty(times, kPropSoundRate, "50");
  const uint16_t until = Sound("Until", 2, 1);
  // The variable go stays 0 in this test, so the condition is false at the start and the sound is
  // played instead of abandoned.
  Watched(until, kPropSoundUntil, "go = 1");
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  ASSERT_EQ(player_.loads.size(), 2u);
  EXPECT_EQ(player_.loads[0].playCount, 3u);
  EXPECT_EQ(player_.loads[0].rate, 0x8000u);
  EXPECT_EQ(player_.loads[1].playCount, 0u) << "until true: repeats until stopped";
  EXPECT_EQ(player_.loads[1].rate, kSoundRateOne);
  EXPECT_EQ(GetPlayingSoundIcon(), rig.Icon("Until")) << "the second start stopped the first";
  EXPECT_EQ(HasTrigger(rig.Icon("Until"), kPropSoundUntil, 0), 1);
}

// Concurrency 1 lets the flowline reach the Calc icon that sets go, and that change has the
// watched condition evaluated. The fake goes on sounding by itself, so the stop has to come from
// the trigger.
TEST_F(SoundIcons, AnUntilConditionThatTurnsTrueStopsTheSound) {
  const uint16_t s = Sound("S", 2, 1);
  Watched(s, kPropSoundUntil, "go = 1");
  rig.CalcIcon(root_, "Go", "go := 1");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("go") == "1"; }));
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() == 0; }));
  EXPECT_NE(std::find(player_.calls.begin(), player_.calls.end(), "stop"), player_.calls.end());
  EXPECT_EQ(HasTrigger(rig.Icon("S"), kPropSoundUntil, 0), 0) << "the trigger went with the sound";
}

TEST_F(SoundIcons, ANewStartStopsTheSoundOfAnotherIcon) {
  Sound("A", 0, 1);
  Sound("B", 0, 1);
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
  EXPECT_EQ(GetPlayingSoundIcon(), rig.Icon("B"));
  ASSERT_FALSE(player_.calls.empty());
  EXPECT_EQ(player_.calls[0], "stop") << "A was stopped before B was read";
  EXPECT_EQ(player_.calls[1], "erase 7");
}

// Concurrency 2 makes the sound perpetual. Its start condition is false when the flowline arrives,
// as go is 0, but the icon keeps its triggers while the flowline moves on to set go; that change
// then starts the sound.
TEST_F(SoundIcons, APerpetualSoundWithAFalseStartPlaysWhenItsConditionTurnsTrue) {
  const uint16_t s = Sound("S", 0, 2);
  Watched(s, kPropSoundStartWhen, "go");
  Watched(s, kPropSoundRate, "100 + go");
  rig.CalcIcon(root_, "Go", "go := 1");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("go") == "1"; }));
  const uint32_t icon = rig.Icon("S");
  EXPECT_EQ(HasTrigger(icon, kPropSoundStartWhen, 0), 1);
  EXPECT_EQ(HasTrigger(icon, kPropSoundRate, 0), 1);
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  ASSERT_EQ(player_.loads.size(), 1u) << "read only once the condition held";
  EXPECT_EQ(GetPlayingSoundIcon(), icon);
}

// The rate is percent * 0x10000 / 100, so 200 gives 0x20000. A percent of 0 or less is raised to a
// rate of 1.
TEST_F(SoundIcons, ARateOfZeroOrLessBecomesTheSmallestStep) {
  Sound("S", 0, 1);
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  const uint32_t icon = rig.Icon("S");
  const struct {
    double percent;
    uint32_t rate;
  } cases[] = {{0, 1}, {-20, 1}, {200, 0x20000}, {100, 0x10000}};
  // The case of 100 stands last because GetSoundPercent below reads back the rate that the loop
  // leaves.
  for (const auto& c : cases) {
    Value v;
    SetValueReal(c.percent, &v);
    SoundTriggerHandler(icon, static_cast<int16_t>(kPropSoundRate), &v, 0);
    EXPECT_EQ(GetSoundRate(icon), c.rate) << c.percent;
    EXPECT_EQ(player_.lastRate, c.rate) << c.percent;
  }
  int32_t percent = 0;
  EXPECT_EQ(GetSoundPercent(icon, &percent), 0);
  EXPECT_EQ(percent, 100);
  percent = -5;
  // The next id is not the sound that plays: the call still returns 0 but does not write the
  // percent.
  EXPECT_EQ(GetSoundPercent(icon + 1, &percent), 0);
  EXPECT_EQ(percent, -5) << "another icon's percent is left as it was";
  EXPECT_EQ(GetSoundPercent(icon, nullptr), kEngineErrNotSoundIcon);
  EXPECT_EQ(GetSoundRate(icon + 1), 0u);
}

// StopSound is called from the player's Idle, that is, from inside the module's own poll. Putting
// the finish off keeps the poll from going on with a sound that was torn down beneath it.
TEST_F(SoundIcons, AFinishDuringTheIdlePollIsDoneByTheNextPoll) {
  Sound("S", 0, 1);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  player_.stopInIdle = true;
  plat::test::AdvanceClock(200);
  SoundIdleUpdate();
  EXPECT_EQ(IsSoundActive(), 1) << "the finish waits for the poll";
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() == 0; }));
}

// A prerolled sound is active once it is loaded but counts as playing only when Idle answers
// non-zero, which slowStart holds back.
TEST_F(SoundIcons, PrerollHoldsPlayingUntilThePlayerStarts) {
  Sound("S", 0, 1);
  ASSERT_TRUE(Open());
  Value preroll;
  SetValueInteger(1, &preroll);
  ASSERT_EQ(SetIconPreroll(rig.Icon("S"), &preroll), 1);
  player_.slowStart = true;
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  EXPECT_EQ(IsSoundPlaying(), 0) << "prerolling";
  player_.slowStart = false;
  ASSERT_TRUE(rig.Pump([&] { return IsSoundPlaying() != 0; }));
}

TEST_F(SoundIcons, PlayerControlNeedsAPlayingSound) {
  Sound("S", 0, 1);
  ASSERT_TRUE(Open());
  int32_t position = 9;
  EXPECT_EQ(PauseCurrentSound(1), kEngineErrNoSoundData);
  EXPECT_EQ(SeekCurrentSound(10), kEngineErrNoSoundData);
  EXPECT_EQ(GetCurrentSoundPosition(0, &position), kEngineErrNoSoundData);
  // A null pointer is answered before the check for a playing sound, hence the other error code.
  EXPECT_EQ(GetCurrentSoundPosition(0, nullptr), kEngineErrNotSoundIcon);
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  EXPECT_EQ(PauseCurrentSound(1), 0);
  EXPECT_EQ(IsSoundPlaying(), 0) << "paused";
  // Status would now report the end. It is not asked during a pause, so the sound stays active
  // through the five idle steps.
  player_.sounding = false;
  Idle(5);
  EXPECT_EQ(IsSoundActive(), 1) << "a paused sound is not asked its status";
  // Playing is checked right after resuming, with no poll in between: sounding is still false, and
  // a poll would find the sound ended.
  EXPECT_EQ(PauseCurrentSound(0), 0);
  EXPECT_EQ(IsSoundPlaying(), 1);
}

TEST_F(SoundIcons, ErrorsShowTheAlertUntilTheLearnerTurnsThemOff) {
  Sound("A", 0, 0);
  Sound("B", 0, 0);
  Counter();
  player_.loadError = 8;
  // One answer is enough because B's failure must not raise a second alert. B is still tried, as
  // the two loads at the end show.
  rig.answers.push_back(2);  // "&Don't Show Further Errors"
  ASSERT_TRUE(Open());
  ASSERT_TRUE(AtEnd());
  ASSERT_EQ(rig.alerts.size(), 1u) << "B's error is not shown";
  EXPECT_EQ(rig.alerts[0],
            "A problem was encountered while trying to play the sound in icon \"A\".  The internal sound driver "
            "reports the following error:  \"Not enough memory\".");
  EXPECT_EQ(SoundErrorsOff(), 1);
  EXPECT_EQ(rig.Var("n"), "1") << "a sound that failed does not keep the flowline waiting";
  EXPECT_EQ(player_.loads.size(), 2u);
}

TEST_F(SoundIcons, WithoutAViewerASoundIsTakenAsPlayedAtItsFirstPoll) {
  // The load still happens and leaves sounding true, so reaching the end shows that the flowline
  // does not wait for the player's status to change.
  links_->HasViewer = []() -> int32_t { return 0; };
  Sound("S", 0, 0);
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(AtEnd());
  EXPECT_EQ(rig.Var("n"), "1");
  EXPECT_EQ(player_.loads.size(), 1u);
}

TEST_F(SoundIcons, TheStateSlotSavesNothingAndStopsTheSoundAtTheRunsEnds) {
  Sound("S", 0, 1);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  ModuleStateMessage start;
  start.message = kModuleStateStart;
  // Starts at 9 so that 0 afterwards shows the handler set it: this slot asks for no saved bytes.
  start.blockSize = 9;
  EXPECT_EQ(SoundStateHandler(&start), 0);
  EXPECT_EQ(start.blockSize, 0);
  EXPECT_EQ(IsSoundActive(), 1);
  ModuleStateMessage stops;
  stops.message = kModuleStateKernelStops;
  SoundStateHandler(&stops);
  EXPECT_EQ(IsSoundActive(), 0);
}

// A button state's sound plays through the same player for the piece's root icon, alongside the flowline:
// the media object reads the header bytes and the style's chunk list, which the sound keeps until it ends.
TEST_F(SoundIcons, AButtonSoundPlaysThroughThePlayerBesideTheFlowline) {
  // This sound is there to be interrupted: the fake keeps it sounding, so it is still active when
  // the button sound arrives.
  const uint16_t icon = Sound("S", 0, 1);
  (void)icon;
  Counter();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(rig.Pump([&] { return IsSoundActive() != 0; }));
  const uint32_t root = MakeNodeId(EngineRig::kFile, root_);
  const uint8_t header[] = {'R', 'I', 'F', 'F', 1, 2, 3};
  const MemHandle chunks = MemNewCopy(header, 4);
  ASSERT_NE(chunks, 0u);
  PlayButtonSound(root, chunks, header, sizeof header);
  ASSERT_EQ(player_.loads.size(), 2u);
  const SoundLoadRequest& r = player_.loads.back();
  EXPECT_EQ(r.icon, root);
  EXPECT_EQ(r.explicitSource, static_cast<uintptr_t>(chunks));
  ASSERT_NE(r.explicitData, 0u);
  ASSERT_EQ(r.explicitSize, static_cast<int32_t>(sizeof header));
  // The header is handed on in a memory block of its own, all 7 bytes, so the request does not
  // depend on the caller's array.
  EXPECT_EQ(std::memcmp(MemLock(r.explicitData), header, sizeof header), 0);
  MemUnlock(r.explicitData);
  EXPECT_EQ(GetPlayingSoundIcon(), root) << "the icon's sound was stopped for it";
  EXPECT_NE(std::find(player_.calls.begin(), player_.calls.end(), "stop"), player_.calls.end());
  ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; })) << "the flowline does not wait for it";
  player_.sounding = false;
  Idle(4);
  EXPECT_EQ(IsSoundActive(), 0);

  // Nothing to tell the player what the chunks hold, or no sound module: nothing plays, nothing is kept.
  PlayButtonSound(root, MemNewCopy(header, 4), header, 0);
  EXPECT_EQ(player_.loads.size(), 2u);
  // The fixture's teardown closes the module again, so closing has to cope with being repeated.
  CloseSoundModule();
  PlayButtonSound(root, MemNewCopy(header, 4), header, sizeof header);
  EXPECT_EQ(player_.loads.size(), 2u);
}

}  // namespace
