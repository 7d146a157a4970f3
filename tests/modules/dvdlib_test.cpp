// The DVD bridge against the stand-in library: loading only with all 39 names, the absent answers, the time
// range, starting a Video icon's DVD, ending once per window, the idle task's end modes, trigger kind 7 and
// the module state messages.
#include "modules/dvdlib.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/services.h"
#include "modules/services.h"
#include "platform/module.h"
#include "tests/modules/fakelibs/fake_dvd.h"
#include "tests/support/fake_library_install.h"

namespace {

struct World {
  plat::HWND window = 9;
  int32_t menuBar = 0;
  // A property missing here differs from one with value 0: only the missing one is reported as
  // absent.
  std::map<uint16_t, int32_t> props;
  uint32_t typeByte0 = 0;
  uint32_t endMode = 0;
  std::string drive;
  uint32_t videoIcon = 0;
  uint32_t context = 0;
  int32_t syncPending = 0;
  int32_t stopped = 0;
  uint32_t stepState = 0;
  std::vector<std::string> events;
};
// The link functions capture nothing, so they reach the current test's world through this pointer.
// It is valid only between SetUp and TearDown.
World* g_world = nullptr;

void Note(const std::string& s) { g_world->events.push_back(s); }

class Dvd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = &world_;
    // Copied before the first replacement, so that TearDown can put back the whole table at once.
    saved_ = DvdLinksTable();
    DvdLinks& l = DvdLinksTable();
    l.PresentationWindow = [] { return g_world->window; };
    l.MenuBarShown = [] { return g_world->menuBar; };
    l.WindowWidth = []() -> int32_t { return 640; };
    l.WindowHeight = []() -> int32_t { return 480; };
    l.IconNumber = [](uint32_t, uint16_t property, int32_t* has) -> int32_t {
      auto it = g_world->props.find(property);
      *has = it != g_world->props.end();
      return *has ? it->second : 0;
    };
    l.DriveText = [](uint32_t, char* buffer, int32_t size) {
      snprintf(buffer, static_cast<size_t>(size), "%s", g_world->drive.c_str());
    };
    l.IconAttr = [](uint32_t, uint32_t code) -> uint32_t {
      // Codes other than these two answer 0.
      return code == kAttrVideoTypeByte0 ? g_world->typeByte0 : code == kAttrVideoEndMode ? g_world->endMode : 0;
    };
    l.SetWindowSize = [](uint32_t, int32_t w, int32_t h) {
      Note("size " + std::to_string(w) + " " + std::to_string(h));
    };
    l.CreateVideoWindow = [](uint32_t icon) { Note("video window " + std::to_string(icon)); };
    l.DestroyVideoWindow = [] { Note("destroy video window"); };
    l.VideoWindowIcon = [] { return g_world->videoIcon; };
    l.SetVideoOverlayWord = [](uint32_t w) { Note("overlay " + std::to_string(w)); };
    l.IsPieceOpen = []() -> int32_t { return 1; };
    l.IconValid = [](uint32_t) -> int32_t { return 1; };
    l.RemoveTrigger = [](uint32_t icon, uint16_t p) {
      Note("remove trigger " + std::to_string(icon) + " " + std::to_string(p));
    };
    l.SyncStateIs2 = [] { return g_world->syncPending; };
    l.SyncPointReached = [](uint32_t icon) { Note("sync " + std::to_string(icon)); };
    l.ReleaseWaitingIcon = [](uint32_t icon) { Note("release " + std::to_string(icon)); };
    l.ContextIcon = [] { return g_world->context; };
    // Icon 77 is the only Video icon, which is why the tests start that one.
    l.IconIsVideo = [](uint32_t icon) -> int32_t { return icon == 77; };
    l.EngineStopped = [] { return g_world->stopped; };
    l.StepState = [] { return g_world->stepState; };
    l.PropertyHasValue = [](uint32_t, uint16_t p) -> int32_t { return g_world->props.count(p) ? 1 : 0; };
  }
  void TearDown() override {
    StopDvdLibrary();
    DvdLinksTable() = saved_;
    g_world = nullptr;
  }
  // Installs the built library under the name the bridge looks for. StartDvdLibrary answers 1 even
  // when the library is absent or refused, so only DvdIsLoaded tells whether it was taken.
  void Load(const char* built = "dvd.so") {
    install_.Put(Q7_FAKE_LIBS, built, "C:\\APP\\DVD.DLL");
    EXPECT_EQ(StartDvdLibrary(), 1);
  }
  FakeDvdState* Lib() {
    // The state lives inside the loaded library and is asked for by an exported name, so it can be
    // used only while that library stays loaded.
    auto fn = reinterpret_cast<FakeDvdStateFn>(plat::GetProcAddress(DvdLibraryModule(), "fake_dvd_state"));
    return fn ? fn() : nullptr;
  }
  // Returns the calls since the last take, in order, and empties the log. State polls are left out
  // because they say nothing about what the bridge made the DVD do.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    for (std::string& c : Lib()->calls)
      if (c != "pvDVDGetState") calls.push_back(c);
    Lib()->calls.clear();
    return calls;
  }
  // Empties the log as well, so each expectation covers only the steps since the last take.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> e = world_.events;
    world_.events.clear();
    return e;
  }
  FakeLibraryInstall install_;
  DvdLinks saved_;
  World world_;
};

TEST_F(Dvd, WithoutTheLibraryEverythingAnswersZeroAndTheIdleTaskReleasesAtOnce) {
  EXPECT_EQ(StartDvdLibrary(), 1);
  EXPECT_EQ(DvdIsLoaded(), 0);
  EXPECT_EQ(DvdCreate(0, 0, 10, 10, ""), 0);
  EXPECT_EQ(DvdEnd(5), 0);
  EXPECT_EQ(DvdSetTimeRange(1, 10, 20), 0);
  char drive[4] = "x";
  EXPECT_EQ(DvdGetDrive(drive), 0);
  // With a sync point pending, the idle task reports it before it releases the icon; 0 means that
  // the task is done, 1 that it waits on.
  world_.syncPending = 1;
  EXPECT_EQ(DvdIdleTask(5, 0), 0u);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"sync 5", "release 5"}));
}

TEST_F(Dvd, ALibraryMissingOneNameIsUnloaded) {
  Load("dvd_missing.so");
  EXPECT_EQ(DvdIsLoaded(), 0);
  // The module handle is back to zero too, so no half-usable library is kept.
  EXPECT_EQ(DvdLibraryModule(), 0u);
}

TEST_F(Dvd, TimesSplitIntoHoursMinutesAndSecondsAndAnEndBeforeTheStartIsNone) {
  Load();
  ASSERT_EQ(DvdIsLoaded(), 1);
  struct Case {
    int32_t title, start, end;
    const char* call;
  };
  // The call lists the title, then hours, minutes and seconds of the start and of the end. 3725 is
  // 3600 + 120 + 5, so 1 2 5. A negative time becomes 0, as does an end of 100 before a start of
  // 3725; an end equal to the start, as with 61, is kept.
  const Case cases[] = {
      {1, 3725, 7200, "pvDVDPassTimeValues 1 1 2 5 2 0 0"},
      {2, 3725, 100, "pvDVDPassTimeValues 2 1 2 5 0 0 0"},
      {1, -5, 59, "pvDVDPassTimeValues 1 0 0 0 0 0 59"},
      {1, 0, -1, "pvDVDPassTimeValues 1 0 0 0 0 0 0"},
      {3, 61, 61, "pvDVDPassTimeValues 3 0 1 1 0 1 1"},
  };
  for (const Case& c : cases) {
    DvdSetTimeRange(c.title, c.start, c.end);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{c.call})) << c.start << " " << c.end;
  }
}

TEST_F(Dvd, TheDriveTakesAtMostTwoCharacters) {
  Load();
  // Longer than a drive on purpose: only "F:" may come back, since callers such as the first test
  // offer just 4 bytes.
  Lib()->drive = "F:\\VIDEO_TS";
  char drive[8] = {};
  EXPECT_EQ(DvdGetDrive(drive), 1);
  EXPECT_STREQ(drive, "F:");
}

TEST_F(Dvd, StartingAnIconsDvdPlacesItPlaysItsTitleAndEndsOncePerWindow) {
  Load();
  // With no title and no end property the title is 1 and the end 0 0 0. The menu bar moves the
  // window down by 21, so y 7 becomes 28 in the create call.
  world_.props = {{kDvdPropX, 5}, {kDvdPropY, 7}, {kDvdPropWidth, 320}, {kDvdPropHeight, 200}, {kDvdPropStart, 3725}};
  world_.menuBar = 1;
  world_.drive = "E:";
  world_.typeByte0 = 0x80 | 0x20 | 0x08;  // DVD window shown, captions, video window; sound bit clear
  EXPECT_EQ(StartDvdForIcon(77), 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDPassTimeValues 1 1 2 5 0 0 0", "pvDVDCreate 5 28 320 200",
                                                   "pvDVDShow 1", "pvDVDMute 1", "pvDVDEnableCaptions 1",
                                                   "pvDVDPlay"}));
  EXPECT_EQ(Lib()->createDrive, "E:");
  EXPECT_EQ(Lib()->createWindow, 9u);
  // The old video window goes before the presentation is resized, and the new one is made after
  // that.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"destroy video window", "size 320 200", "video window 77"}));
  EXPECT_EQ(DvdWindowMade(), 1);
  DvdEnd(77);
  // The second end finds no DVD window and leaves the library alone, but the engine side is
  // cleaned up again: its events appear twice.
  DvdEnd(77);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDEnd"})) << "two ends make one call";
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"destroy video window", "remove trigger 77 1031",
                                                    "remove trigger 77 1032", "destroy video window",
                                                    "remove trigger 77 1031", "remove trigger 77 1032"}));
}

TEST_F(Dvd, WindowSizeFallsBackToThePresentationAndNoWindowMakesNothing) {
  Load();
  // A width of 0 makes both sides fall back: the given height of 200 is dropped too and the window
  // becomes 640 by 480.
  world_.props = {{kDvdPropWidth, 0}, {kDvdPropHeight, 200}};
  world_.typeByte0 = 0x40 | 0x10;  // sound on, full screen
  EXPECT_EQ(StartDvdForIcon(77), 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDPassTimeValues 1 0 0 0 0 0 0", "pvDVDCreate 0 0 640 480",
                                                   "pvDVDShow 0", "pvDVDMute 0", "pvDVDEnableCaptions 0",
                                                   "pvDVDPlay", "pvDVDFullScreen"}));
  // Without a presentation window, starting first ends the running DVD and still passes the times,
  // then gives up before creating anything.
  world_.window = 0;
  EXPECT_EQ(StartDvdForIcon(77), 0);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDEnd", "pvDVDPassTimeValues 1 0 0 0 0 0 0"}));
  EXPECT_EQ(DvdWindowMade(), 0);
}

TEST_F(Dvd, TheIdleTaskWaitsForState4ThenEndsByTheEndMode) {
  Load();
  world_.context = 77;
  world_.props = {{kDvdPropEnd, 90}};
  ASSERT_EQ(StartDvdForIcon(77), 1);
  // Both logs are emptied, so the checks below see only what the idle task does.
  TakeCalls();
  TakeEvents();
  EXPECT_EQ(DvdIdleTask(77, 0), 1u) << "still playing";
  // State 4 is what the idle task waits for; it stays set for the rest of the test, so the later
  // calls go straight to the end mode.
  Lib()->state = 4;
  // End mode 0: the DVD ends, the waiting icon is released, the control trigger removed.
  EXPECT_EQ(DvdIdleTask(77, 0), 0u);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDEnd"}));
  EXPECT_EQ(TakeEvents().back(), "remove trigger 77 1032");
  // End mode 2 away from the end time: back near the start; without a title nothing ends.
  ASSERT_EQ(StartDvdForIcon(77), 1);
  TakeCalls();
  world_.endMode = 2;
  // 40 differs from the end property of 90, so the DVD is sent back to play, and its window stays.
  Lib()->currentSecs = 40;
  EXPECT_EQ(DvdIdleTask(77, 0), 0u);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDGetCurrentTimeSecs", "pvDVDPlayTimeTo 1 0 10 0 0 10 0"}));
  EXPECT_EQ(DvdWindowMade(), 1);
  // With a title the DVD ends too.
  world_.props[kDvdPropTitle] = 2;
  // Now the current time equals the end property, so no jump back is made and only the end call
  // follows.
  Lib()->currentSecs = 90;
  EXPECT_EQ(DvdIdleTask(77, 0), 0u);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDGetCurrentTimeSecs", "pvDVDEnd"}));
  // Bit 0 clear and another icon in context: wait on.
  world_.context = 12;
  EXPECT_EQ(DvdIdleTask(77, 0), 1u);
}

TEST_F(Dvd, TheControlPropertyStopsOrEndsByTheEndMode) {
  Load();
  ASSERT_EQ(StartDvdForIcon(77), 1);
  TakeCalls();
  // Neither a control value of 0 nor a change of another property may reach the library.
  DvdIconPropertyChanged(77, kDvdPropControl, 0);
  DvdIconPropertyChanged(77, kDvdPropTitle, 1);
  EXPECT_TRUE(TakeCalls().empty());
  world_.endMode = 1;
  DvdIconPropertyChanged(77, kDvdPropControl, 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDStop"}));
  world_.endMode = 0;
  // The stop above left the DVD window in place, so this end still gets through to the library.
  DvdIconPropertyChanged(77, kDvdPropControl, 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDEnd"}));
}

TEST_F(Dvd, ModuleStateMessages) {
  Load();
  world_.context = 77;
  world_.videoIcon = 77;
  world_.typeByte0 = 0x08;
  // One message object serves for all the calls; only its number changes between them.
  ModuleStateMessage m;
  m.blockSize = 12;
  m.message = 1;
  DvdModuleState(&m);
  // Message 1 sets the block size to 0: the bridge has nothing to keep in the block.
  EXPECT_EQ(m.blockSize, 0);
  m.message = 2;
  DvdModuleState(&m);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDPlay"}));
  m.message = 6;
  DvdModuleState(&m);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDPause"}));
  // Drops the events of the messages so far, so that the video window seen next is due to message
  // 7.
  TakeEvents();
  m.message = 7;
  // Step state 2 is set for message 7, which here plays on and makes the icon's video window
  // again.
  world_.stepState = 2;
  DvdModuleState(&m);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDPlay"}));
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"video window 77"}));
  m.message = 5;
  DvdModuleState(&m);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"overlay 0"}));
  // An end reaches the library only while a DVD window is made, so one is started before message
  // 14.
  ASSERT_EQ(StartDvdForIcon(77), 1);
  TakeCalls();
  m.message = 14;
  DvdModuleState(&m);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"pvDVDEnd"}));
}

}  // namespace
