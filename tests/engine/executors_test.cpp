/*
 * Builds small pieces with EngineRig, has one icon's executor run by kernel steps or by a direct
 * message, and checks the step state it leaves and the display or media calls it makes. A test
 * adds its nodes and properties, opens the rig, and then puts recording functions into the service
 * tables where it needs them. Those functions capture nothing, so what they see goes into globals
 * or statics, which outlive a test and are reset before use. An icon left waiting is released by
 * input or by a direct release call, and running the kernel to its end shows that nothing still
 * waits.
 */
#include "engine/executors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/exbrdata.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/mousetrack.h"
#include "engine/laterlinks.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Strings = std::vector<std::string>;

// Milliseconds last given to the countdown clock. Here -1 means the clock was not called, which
// keeps that case apart from a real 0.
int32_t g_countdown_ms = -1;

// A Map root with one Wait icon of the given option byte (and a time limit when given).
class WaitIcon : public ::testing::Test {
 protected:
  // The option byte goes into byte 0 of the icon's specific data; the limit is text because it is
  // compiled as a property. ASSERT_EQ leaves with a bare return, so the function must return void.
  void Build(uint8_t options, const char* limit = nullptr) {
    g_countdown_ms = -1;
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    const uint16_t w = rig_.Builder().Add(root, kNodeWait, "W");
    rig_.Builder().SetSpecific(w, 0, options);
    if (limit) rig_.CompiledProperty(w, kPropWaitLimit, limit);
    ASSERT_EQ(rig_.Open(), 0);
    Engine().ShowCountdownClock = [](uint32_t, int32_t ms, int32_t, int32_t) { g_countdown_ms = ms; };
  }
  // Steps until the Wait has had its code 0; the state it left.
  uint32_t EnterWait() {
    // The kernel state is read before the step because the step changes it: the first step taken
    // while W is current and running is the one whose outcome is returned. Twenty steps bound the
    // loop if W never comes up.
    const uint32_t w = rig_.Icon("W");
    for (int i = 0; i < 20; ++i) {
      const bool running = Kernel().currentIcon == w && Kernel().stepState == kStepRunning;
      KernelStep();
      if (running) return Kernel().stepState;
    }
    // FAIL would return without a value, which this function cannot do, so the failure is recorded
    // and a dummy state returned.
    ADD_FAILURE() << "the Wait icon was never run";
    return 0;
  }
  EngineRig rig_;
};

TEST_F(WaitIcon, WithoutOptionsOrALimitItDoesNotWait) {
  Build(0);
  EXPECT_EQ(EnterWait(), kStepDone);
  EXPECT_EQ(g_countdown_ms, -1);
}

TEST_F(WaitIcon, WaitingForAKeyIgnoresClicksAndConsumesEveryKey) {
  Build(0x40);
  EXPECT_EQ(EnterWait(), kStepWaiting);
  // A click is passed as an event with key 0, a key as a null event with its character. The result
  // says whether the input was consumed, not whether the wait ended: an icon that waits for a
  // click consumes a key and goes on waiting.
  uint8_t click[14] = {};
  EXPECT_EQ(PassInputToWaitingIcon(click, 0), 0u);
  EXPECT_EQ(Kernel().stepState, kStepWaiting);
  EXPECT_EQ(PassInputToWaitingIcon(nullptr, 'x'), 1u);
  EXPECT_EQ(Kernel().stepState, kStepDone);
  const std::string w = std::to_string(rig_.Icon("W") & 0xFFFF);
  EXPECT_EQ(rig_.display, (Strings{"EraseIconObject " + w + " 4", "EraseIconObject " + w + " 5"}))
      << "the release takes the Continue button and the countdown clock away";
}

TEST_F(WaitIcon, WaitingForAClickTakesOnlyClicks) {
  Build(0x80);
  EXPECT_EQ(EnterWait(), kStepWaiting);
  EXPECT_EQ(PassInputToWaitingIcon(nullptr, 'x'), 1u) << "a key is consumed";
  EXPECT_EQ(Kernel().stepState, kStepWaiting);
  // A press on nothing and its release: a plain click.
  OnMouseDown(5, 5, 0);
  // The click goes through mouse tracking, so there is no result to look at. Reaching the end of
  // the piece is the proof, since the kernel cannot pass W while W still waits.
  OnMouseUp(5, 5);
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
}

TEST_F(WaitIcon, ATimeLimitShowsTheCountdownAndWaits) {
  Build(0x10, "2.5");
  EXPECT_EQ(EnterWait(), kStepWaiting);
  // The limit is in seconds and the clock takes milliseconds: 2.5 becomes 2500.
  EXPECT_EQ(g_countdown_ms, 2500);
}

TEST_F(WaitIcon, ANegativeLimitCountsAsZero) {
  // The option byte is 0, so the limit alone causes the wait. The clock receives 0 rather than
  // -3000.
  Build(0, "-3");
  EXPECT_EQ(EnterWait(), kStepWaiting) << "a time limit makes it wait";
  EXPECT_EQ(g_countdown_ms, 0);
}

// An Erase icon with a list naming a display and a menu response.
class EraseIcon : public ::testing::TestWithParam<uint8_t> {};

// The mode sits in the top three bits of specific byte 1, so mode 2 is stored as 0x40. Mode 0
// erases the listed display objects one by one, mode 1 hands over the whole list, and mode 2 drops
// the object focus; the three expectations together show that a mode does not also do the work of
// another.
TEST_P(EraseIcon, ByMode) {
  const uint8_t mode = GetParam();
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t d = rig.Builder().Display(root, "D");
  const uint16_t q = rig.Builder().Interaction(root, "Q");
  const uint16_t menu = rig.Builder().Response(q, "Menu");
  const uint16_t e = rig.Builder().Add(root, kNodeErase, "E");
  rig.Builder().SetSpecific(e, 1, static_cast<uint8_t>(mode << 5));
  // Two entries of four bytes, each a 16-bit node index followed by a 16-bit sub-id. The sub-id is
  // what marks the second entry as belonging to a menu.
  q7test::Bytes list(8);
  StoreU16LE(list.data(), d);
  StoreU16LE(list.data() + 2, 0);
  StoreU16LE(list.data() + 4, menu);
  StoreU16LE(list.data() + 6, kMenuSubId);
  rig.Builder().SetProp(e, kPropEraseList, list);
  ASSERT_EQ(rig.Open(), 0);
  static int dropped, listed;
  dropped = listed = 0;
  Display().DropAllObjectFocus = [] { ++dropped; };
  // Count and flag are folded into one number: two entries with flag 1 give 21.
  Display().EraseIconObjects = [](uint32_t, const uint8_t*, int32_t count, int32_t flag) { listed = count * 10 + flag; };
  IconTypeMessage m;
  m.code = kIconMsgEnter;
  m.icon = rig.Icon("E");
  EXPECT_EQ(EraseIconExecutor(&m), 0u);
  const Strings erased = mode == 0 ? Strings{"EraseIconObject " + std::to_string(d) + " 0"} : Strings{};
  EXPECT_EQ(rig.display, erased) << "a menu response's entries are not a display object";
  EXPECT_EQ(listed, mode == 1 ? 21 : 0);
  EXPECT_EQ(dropped, mode == 2 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, EraseIcon, ::testing::Values(0, 1, 2));

// A Movie icon with two attached children, the movie playing: it waits for its sync points while
// children remain and, after the last, waits for the movie only when its concurrency option says so.
class MovieIcon : public ::testing::TestWithParam<uint8_t> {
 protected:
  // Static members, because the capture-free service functions below must reach them.
  static inline std::vector<uint32_t> children;
  static inline std::vector<int32_t> notified;
};

// The variable x records the order in which the children ran: from nothing, C1 makes it 1 and C2
// then makes it 12, while the reverse order would give 21.
TEST_P(MovieIcon, WithChildren) {
  const uint8_t concurrency = GetParam();
  EngineRig rig;
  rig.Variable("x");
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t movie = rig.Builder().Movie(root, "M", concurrency);
  rig.CalcIcon(movie, "C1", "x := x * 10 + 1");
  rig.CalcIcon(movie, "C2", "x := x * 10 + 2");
  ASSERT_EQ(rig.Open(), 0);
  children = {rig.Icon("C1"), rig.Icon("C2")};
  notified.clear();
  ScopedServices<LaterLinks> media(Later());
  media->IsIconMoviePlaying = [](uint32_t) -> int32_t { return 1; };
  media->NotifySyncChildren = [](uint32_t, int32_t code) { notified.push_back(code); };
  static size_t taken;
  taken = 0;
  media->ResetSyncCount = [] { taken = 0; };
  // Hands out the children in order and then 0, which tells the movie that none is left.
  media->NextSyncChild = [](uint32_t) -> uint32_t { return ++taken <= children.size() ? children[taken - 1] : 0; };
  const uint32_t m = rig.Icon("M");
  auto movie_waits = [&] { return Kernel().currentIcon == m && Kernel().stepState == kStepWaiting; };
  for (uint32_t child : children) {
    ASSERT_TRUE(rig.Pump(movie_waits)) << "the movie waits for the sync point of the next child";
    EnterChildIcon(m, child, 0);  // as the sync point does
  }
  // With option 1 this block is skipped, and the kernel must reach the end without any release.
  if (concurrency == 0) {
    ASSERT_TRUE(rig.Pump(movie_waits)) << "after the last child it waits for the movie";
    EXPECT_EQ(rig.Var("x"), "12");
    ASSERT_EQ(ReleaseWaitingIcon(m), 1u);  // the movie ended
  }
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  EXPECT_EQ(rig.Var("x"), "12");
  // The codes must be the same for both options, so the extra wait adds no notification and
  // removes none.
  EXPECT_EQ(notified, (std::vector<int32_t>{0, 2, 3, 2, 1}));
  EXPECT_EQ(GetIconCurrentChild(m), children.back());
}

INSTANTIATE_TEST_SUITE_P(Concurrency, MovieIcon, ::testing::Values(0, 1));

// A Sound icon without children: it plays its sound, and waits for it only while the player holds one
// and its concurrency option says to wait.
TEST(SoundIcon, WaitsForItsSoundOnlyWhenTheOptionSaysSo) {
  struct Case {
    uint8_t option;  // specific byte 2, bits 6-7
    int32_t holds;
    bool waits;
  } cases[] = {{0, 1, true}, {0x40, 1, false}, {0, 0, false}};
  // A wait needs both conditions: 0x40 puts 1 into bits 6-7 and turns it off although a sound is
  // held, and the last case has nothing to wait for.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.holds));
    EngineRig rig;
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t sound = rig.Builder().Add(root, kNodeSound, "S");
    rig.Builder().SetSpecific(sound, 2, c.option);
    ASSERT_EQ(rig.Open(), 0);
    static int played, waited;
    static int32_t holds;
    played = waited = 0;
    holds = c.holds;
    ScopedServices<LaterLinks> media(Later());
    // Adding the argument checks two things at once: a total of 1 means one call with the flag set
    // to 1.
    media->PlayIconSound = [](uint32_t, int32_t byFunction) { played += byFunction; };
    media->SoundPlayerHoldsSound = []() -> int32_t { return holds; };
    media->WaitForSound = [] { ++waited; };
    ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
    EXPECT_EQ(played, 1);
    EXPECT_EQ(waited, c.waits ? 1 : 0);
  }
}

TEST(VideoIcon, WithoutTheDvdLibraryItOnlyReportsItsSyncPoint) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  rig.Builder().Add(root, kNodeVideo, "V");
  ASSERT_EQ(rig.Open(), 0);
  // The sync point is made pending by hand so that its clearing can be seen; the executor is then
  // called directly, without stepping the kernel.
  SetPendingSyncPoint(1, rig.Icon("V"));
  IconTypeMessage m;
  m.code = kIconMsgEnter;
  m.icon = rig.Icon("V");
  EXPECT_EQ(VideoIconExecutor(&m), 0u);
  EXPECT_EQ(SyncPointPending(1), 0) << "the sync point was reached";
  EXPECT_NE(Kernel().stepState, kStepWaiting);
}

}  // namespace
