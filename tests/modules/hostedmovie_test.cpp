// Hosted movies against the stand-in host: starting one from its facts and properties, the open-movie list,
// the playback tick with repeats, resume frames and the no-tick flag, the object's mouse and key messages,
// and release.
#include "modules/hostedmovie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "display/dobject.h"
#include "display/movieobj.h"
#include "engine/movieicon.h"
#include "modules/moviehost.h"
#include "platform/module.h"
#include "tests/modules/fakelibs/fake_moviehost.h"
#include "tests/support/fake_library_install.h"

namespace {

plat::HWND g_window = 7;
uint32_t g_object_instance = 0;
bool g_has_object = false;
int g_sound_stops = 0;

class HostedMovies : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.Put(Q7_FAKE_LIBS, "moviehost.so", "C:\\APP\\fake.xmo");
    // Copied before any link is replaced, so that TearDown can restore the whole table.
    saved_ = HostedMovieLinksTable();
    HostedMovieLinks& l = HostedMovieLinksTable();
    g_window = 7;
    g_has_object = false;
    g_sound_stops = 0;
    l.PresentationWindow = [] { return g_window; };
    l.ProgramInstance = []() -> uint32_t { return 0; };
    l.EngineStopped = []() -> uint32_t { return 0; };
    // Bit 4 is set and bit 5 clear, so the two bits read as (0x10 >> 4) & 3 = 1, the value the
    // property test expects the host to receive.
    l.IconSetting = [](uint32_t) -> uint32_t { return 0x10; };
    l.PieceKeyColour = []() -> uint32_t { return 0xFF00FF; };
    l.StopSound = [](int32_t) { ++g_sound_stops; };
    l.ToWindow = [](plat::POINT p) { return p; };
    l.PushPaletteBackground = [](int32_t) {};
    l.PaletteBackgroundCount = []() -> int32_t { return 0; };
    l.ReturnFocus = [] {};
    l.HandlePaletteChanged = [](plat::HWND) {};
    l.DefaultProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
    // The result, not the stored instance, says whether the icon has an object; the instance is
    // written in both cases.
    l.IconObjectInstance = [](uint32_t, uint32_t* instance) -> int32_t {
      *instance = g_object_instance;
      return g_has_object ? 1 : 0;
    };
    // FileSpecSetPath gives 0 on success, while this link answers 1 for a file that was found.
    l.LocateIconFile = [](uint32_t, FileSpec* spec) -> int32_t {
      return FileSpecSetPath(spec, "C:\\MOVIES\\intro.fka") == 0 ? 1 : 0;
    };
    l.ResolvedPath = [](FileSpec*, char*, int32_t) -> int32_t { return 0; };
    std::memset(record_, 0, sizeof record_);
    SetObjectBounds(AsObject(record_), plat::RECT{10, 20, 10, 20});
    uint8_t description[kHostedDescriptionSize] = {};
    // Only the leading word is set. A start fills in the frame count at offset 2, the rate at 6,
    // the width at 8 and the height at 10.
    StoreU16LE(description, 8192);
    // The record holds a handle to its own copy, which TearDown frees.
    StoreU32LE(record_ + kMovieData, MemNewCopy(description, sizeof description));
    // -1 means no resume frame. The 0 left by the memset would be a real frame number.
    StoreI32LE(record_ + kMovieRestartFrame, -1);
    FileSpecFromPath("C:\\MOVIES\\intro.fka", &spec_);
  }
  void TearDown() override {
    if (const MemHandle d = LoadU32LE(record_ + kMovieData)) MemFree(d);
    FileSpecFree(spec_);
    // The host shuts down while the test's links are still installed; the saved ones return only
    // afterwards.
    MovieHostShutdown();
    HostedMovieLinksTable() = saved_;
  }
  // The stand-in's record while it is loaded (its host is type 1, the table's last entry).
  FakeMovieHostState* Host() {
    MovieHostRecord* host = MovieHostAt(2);
    // Null once the module is unloaded. The state lives inside the module, so a pointer from here
    // is good only while some movie keeps the host loaded.
    if (!host || !host->module.module) return nullptr;
    auto fn = reinterpret_cast<FakeMovieHostStateFn>(plat::GetProcAddress(host->module.module, "fake_moviehost_state"));
    return fn ? fn() : nullptr;
  }
  plat::HMODULE HostModule() { return MovieHostAt(2) ? MovieHostAt(2)->module.module : 0; }
  // Locks the handle; the pointer holds only until the matching DoneWithDescription.
  const uint8_t* Description() { return static_cast<const uint8_t*>(MemLock(LoadU32LE(record_ + kMovieData))); }
  void DoneWithDescription() { MemUnlock(LoadU32LE(record_ + kMovieData)); }
  std::vector<uint32_t> TakeOps() {
    // Copies and then empties the log, so each check sees only the operations since the last one.
    // The host must be loaded.
    std::vector<uint32_t> ops = Host()->ops;
    Host()->ops.clear();
    return ops;
  }

  FakeLibraryInstall install_;
  HostedMovieLinks saved_;
  alignas(8) uint8_t record_[kMovieRecordSize + 16];
  FileSpec* spec_ = nullptr;
};

TEST_F(HostedMovies, StartTakesTheMovieFactsAndProperties) {
  ASSERT_EQ(StartHostedMovie(42, record_, spec_), 1);
  FakeMovieHostState* host = Host();
  ASSERT_NE(host, nullptr);
  // 4 is the open and 7 the request for facts; a start on an already listed instance logs no 4.
  EXPECT_EQ(host->ops, (std::vector<uint32_t>{4, 10, 7, 11}));
  EXPECT_EQ(host->openIcon, 42u);
  EXPECT_EQ(host->openWindow, 7u);
  EXPECT_EQ(host->absolutePath, "C:\\MOVIES\\intro.fka");
  // The last index counts from zero: 100 frames give 99.
  EXPECT_EQ(LoadU32LE(record_ + kMovieLastIndex), 99u);
  EXPECT_EQ(LoadU32LE(record_ + kHmHostValueA), 0u);
  EXPECT_EQ(LoadU32LE(record_ + kHmIcon), 42u);
  EXPECT_NE(LoadU32LE(record_ + kHmInstance), 0u);
  const uint8_t* d = Description();
  EXPECT_EQ(LoadU32LE(d + 2), 100u);
  EXPECT_EQ(LoadU16LE(d + 6), 15u) << "the rate's fraction is cut off";
  EXPECT_EQ(LoadI16LE(d + 8), 320);
  EXPECT_EQ(LoadI16LE(d + 10), 240);
  DoneWithDescription();
  // 1 means the release closed the instance; a listed movie gives 0 instead.
  EXPECT_EQ(HostedMovieRelease(record_), 1);
  EXPECT_EQ(HostModule(), 0u) << "the last movie of the host unloads it";
}

TEST_F(HostedMovies, PropertyWordsAskForTheSettingKeyColourAndController) {
  // Only the stand-in's script carries the words, and it lives in the loaded module: open through the list
  // first so the module stays loaded while the words are set.
  ASSERT_EQ(OpenHostedMovie(42), 1);
  FakeMovieHostState* host = Host();
  ASSERT_NE(host, nullptr);
  host->properties[2] = 1;
  host->properties[4] = 9;
  host->properties[5] = 1;
  host->properties[7] = 1;
  host->properties[8] = 1;
  host->properties[10] = 1;
  host->factFlags = 1;
  StoreI16LE(record_ + kHmControllerKind, 5);
  // Both logs are emptied so that the indexes checked below count from this start and not from the
  // listed open.
  host->ops.clear();
  host->values.clear();
  ASSERT_EQ(StartHostedMovie(42, record_, spec_), 1);
  EXPECT_EQ(host->ops, (std::vector<uint32_t>{7, 11, 9, 24, 8})) << "the listed instance is not opened again";
  EXPECT_EQ(host->values[2], 1u) << "bits 4 and 5 of the icon's setting";
  EXPECT_EQ(host->values[3] & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(LoadU32LE(record_ + kHmHostValueA), 9u);
  EXPECT_EQ(LoadU16LE(record_ + kHmMovieFlags), kHmFlagFacts | kHmFlagProperties);
  EXPECT_EQ(LoadI16LE(record_ + kHmControllerHeight), 16);
  EXPECT_EQ(LoadU32LE(record_ + kHmBits) & (kHmWantsMouse | kHmWantsKeys), kHmWantsMouse);
  EXPECT_EQ(HostedMovieRelease(record_), 0) << "a listed movie stays open";
  EXPECT_EQ(host->closed, 0);
  // This drops the last hold on the host, so the host pointer must not be read afterwards; the
  // module handle is checked instead.
  CloseHostedMovie(42);
  EXPECT_EQ(HostModule(), 0u);
}

TEST_F(HostedMovies, OpeningTwiceKeepsOneInstance) {
  ASSERT_EQ(OpenHostedMovie(42), 1);
  // The second open finds icon 42 already listed and adds no count, which is why one close below
  // is enough to unload the host.
  ASSERT_EQ(OpenHostedMovie(42), 1);
  EXPECT_EQ(Host()->opened, 1);
  EXPECT_EQ(HostedMovieIsOpen(42), 1);
  EXPECT_EQ(GetHostedMovieInstance(42), 0x5001u);
  CloseHostedMovie(42);
  EXPECT_EQ(HostedMovieIsOpen(42), 0);
  EXPECT_EQ(HostModule(), 0u);
  EXPECT_EQ(GetHostedMovieInstance(42), 0u);
}

TEST_F(HostedMovies, AnIconWithAnObjectListsTheObjectsInstanceAndClosingLeavesIt) {
  ASSERT_EQ(StartHostedMovie(42, record_, spec_), 1);
  g_has_object = true;
  // The instance exists only after the start. From here the link reports it, and the open lists
  // that instance instead of asking the host for another.
  g_object_instance = LoadU32LE(record_ + kHmInstance);
  ASSERT_EQ(OpenHostedMovie(42), 1);
  EXPECT_EQ(Host()->opened, 1);
  CloseHostedMovie(42);
  EXPECT_EQ(Host()->closed, 0) << "the object keeps its instance";
  EXPECT_EQ(HostedMovieRelease(record_), 1);
}

TEST_F(HostedMovies, AFailedStartClosesAndUnloads) {
  // A host that gives no facts: script it through a listed open, then start a second movie of another icon.
  ASSERT_EQ(OpenHostedMovie(1), 1);
  // Set after the listed open, so only the second movie fails. Its start has already opened an
  // instance by then and must close it, leaving the use count at 1 for icon 1.
  Host()->failOp = 7;
  EXPECT_EQ(StartHostedMovie(42, record_, spec_), 0);
  EXPECT_EQ(Host()->closed, 1);
  EXPECT_EQ(LoadU32LE(record_ + kHmInstance), 0u);
  EXPECT_EQ(MovieHostAt(2)->useCount, 1u) << "only the listed movie holds the host";
  CloseHostedMovie(1);
}

TEST_F(HostedMovies, AHostsRateIsCutToTheDescriptionsWord) {
  ASSERT_EQ(OpenHostedMovie(42), 1);
  ASSERT_EQ(StartHostedMovie(42, record_, spec_), 1);
  struct Case {
    double rate;
    uint16_t word;
  };
  // The fraction is cut, not rounded: 65534.9 gives 65534. Values too large stop at 65535, and
  // negative ones and NaN give 0. Converting such a double straight to a 16-bit integer is
  // undefined in C++, so the range must be settled before the cast.
  const Case cases[] = {{15.7, 15}, {1e12, 65535}, {-3.0, 0}, {std::nan(""), 0}, {65534.9, 65534}};
  for (const Case& c : cases) {
    Host()->rate = c.rate;
    // A separate buffer with the description's layout, so the record's own copy plays no part in
    // the check.
    uint8_t facts[kHostedDescriptionSize] = {};
    ASSERT_EQ(GetHostedMovieRect(record_, facts), 1);
    EXPECT_EQ(LoadU16LE(facts + 6), c.word) << c.rate;
    EXPECT_EQ(LoadI16LE(facts + 8), 320);
  }
  HostedMovieRelease(record_);
  CloseHostedMovie(42);
}

class HostedMovieTick : public HostedMovies {
 protected:
  void SetUp() override {
    HostedMovies::SetUp();
    ASSERT_EQ(OpenHostedMovie(42), 1);  // keeps the stand-in loaded between the steps
    ASSERT_EQ(StartHostedMovie(42, record_, spec_), 1);
    StoreI32LE(record_ + kMovieRangeStart, 5);
    StoreI32LE(record_ + kMovieRangeEnd, 50);
    // Drops what the open and start logged, leaving only the ticks' operations.
    Host()->ops.clear();
  }
  void TearDown() override {
    // Must come before the base TearDown, which frees the record's description and shuts the host
    // down.
    HostedMovieRelease(record_);
    HostedMovies::TearDown();
  }
  // 0 means the movie goes on; 1 means it is done or there is no window to play in.
  int32_t Tick() { return HostedMovieObjectProc(AsObject(record_), kMsgAnimate, nullptr); }
};

TEST_F(HostedMovieTick, ARepeatLimitOfTwoRestartsOnceMoreThenIsDone) {
  // The stopped host ends a pass and the count goes from 1 to 2, which is not above the limit of
  // 2, so play restarts from 5 towards 50. The next end makes it 3, above the limit, and the movie
  // is marked done.
  StoreI16LE(record_ + kMovieRepeats, 2);
  StoreI16LE(record_ + kMoviePassesDone, 1);
  Host()->stopped = 1;
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(LoadI16LE(record_ + kMoviePassesDone), 2);
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{20, 17, 16}));
  EXPECT_EQ(Host()->playTo[0], 50u);
  EXPECT_EQ(Host()->playTo[1], 1u) << "forward";
  EXPECT_EQ(Host()->frame, 5u) << "a resume frame of -1 restarts at the start frame";
  Host()->frame = 50;
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(LoadI16LE(record_ + kMoviePassesDone), 3);
  EXPECT_EQ(LoadU32LE(record_ + kMovieDone), 1u);
  EXPECT_EQ(LoadU32LE(record_ + kMovieFrame), 50u);
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{20, 14}));
}

TEST_F(HostedMovieTick, AResumeFrameIsPlayedFromAndCleared) {
  StoreI32LE(record_ + kMovieRestartFrame, 12);
  // The end, 10, lies below the start, 60, so play runs backward. It begins at the resume frame
  // 12, not at 60, and the field returns to -1 so that later passes begin at the range start.
  StoreI32LE(record_ + kMovieRangeStart, 60);
  StoreI32LE(record_ + kMovieRangeEnd, 10);
  Host()->stopped = 1;
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(Host()->frame, 12u);
  EXPECT_EQ(LoadI32LE(record_ + kMovieRestartFrame), -1);
  EXPECT_EQ(Host()->playTo[1], 0u) << "backward";
}

TEST_F(HostedMovieTick, TheNoTickFlagOnlyPassesTheEngineState) {
  // The flag is added to those the start stored. Although the host reports a stop, no pass is
  // counted and nothing restarts.
  StoreU16LE(record_ + kHmMovieFlags, LoadU16LE(record_ + kHmMovieFlags) | kHmFlagNoTick);
  Host()->stopped = 1;
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{20, 19}));
}

TEST_F(HostedMovieTick, AStopRequestPausesAtTheCurrentFrameAndTheNextTickRestartsThere) {
  StoreI16LE(record_ + kMovieRepeats, 3);
  // Pausing takes one off the passes, 1 to 0, because the restart after it counts one again, 0 to
  // 1. The interrupted pass is therefore not counted twice against the limit of 3.
  StoreI16LE(record_ + kMoviePassesDone, 1);
  Host()->frame = 33;
  StoreU32LE(record_ + kMoviePaused, 1);
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{20, 19, 14}));
  EXPECT_EQ(LoadI16LE(record_ + kHmState), 2);
  EXPECT_EQ(LoadI32LE(record_ + kMovieRestartFrame), 33);
  EXPECT_EQ(LoadI16LE(record_ + kMoviePassesDone), 0);
  EXPECT_EQ(Tick(), 0) << "still paused: nothing more";
  // State 2 records that the pause is already done, so later ticks do not pause the host again.
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{20}));
  StoreU32LE(record_ + kMoviePaused, 0);
  Host()->stopped = 1;
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(LoadI16LE(record_ + kHmState), 0);
  EXPECT_EQ(LoadI16LE(record_ + kMoviePassesDone), 1);
  EXPECT_EQ(Host()->frame, 33u);
}

TEST_F(HostedMovieTick, NoPresentationWindowGivesOneAndCallsNothing) {
  g_window = 0;
  // Even operation 20, which begins the other ticks, is skipped without a window.
  EXPECT_EQ(Tick(), 1);
  EXPECT_TRUE(TakeOps().empty());
}

TEST_F(HostedMovieTick, MouseAndKeyMessagesGoToTheHostOnlyWhenItWantsThem) {
  struct Case {
    uint16_t message;
    uint16_t arg;
    uint32_t op;
  };
  // Each row is a message, its argument and the operation expected. The argument chooses between
  // two operations for one message: 6 gives 27 with 0 and 33 with 1.
  const Case cases[] = {{6, 0, 27}, {6, 1, 33}, {50, 0, 29}, {50, 1, 34}, {52, 1, 35}, {4, 0, 28}, {3, 0, 36}};
  ObjectParams p;
  // The ToWindow link returns points unchanged, so the host should receive 15 itself, not 5
  // measured from the object's left edge at 10.
  p.x = 15;
  p.y = 25;
  for (const Case& c : cases) {
    p.arg = c.arg;
    HostedMovieObjectProc(AsObject(record_), c.message, &p);
  }
  EXPECT_TRUE(TakeOps().empty()) << "the movie does not want the mouse";
  // The same table runs again with both bits set, so the bits alone account for the difference.
  StoreU32LE(record_ + kHmBits, LoadU32LE(record_ + kHmBits) | kHmWantsMouse | kHmWantsKeys);
  for (const Case& c : cases) {
    p.arg = c.arg;
    HostedMovieObjectProc(AsObject(record_), c.message, &p);
    // Taking the log inside the loop proves that each message causes exactly one operation.
    EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{c.op})) << "message " << c.message << " arg " << c.arg;
    EXPECT_EQ(Host()->values.back(), 15u) << "the point's x";
  }
  // For message 62 the host receives this argument rather than the point's x.
  p.arg = 1;
  EXPECT_EQ(HostedMovieObjectProc(AsObject(record_), 62, &p), 1);
  EXPECT_EQ(TakeOps(), (std::vector<uint32_t>{38}));
  EXPECT_EQ(Host()->values.back(), 1u) << "gaining the focus";
}

}  // namespace
