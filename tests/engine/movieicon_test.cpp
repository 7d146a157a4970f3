// The Movie icon's play settings on a movie object's record: range and direction, the rate cap, the
// duration, where play goes on from, when a movie is done at once, the modes that follow motion, seeking
// within the frames, and the hosted-movie alert.
#include "engine/movieicon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/node.h"
#include "display/movieobj.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

// Ten frames, a frame-based movie that has shown no frame yet.
std::vector<uint8_t> Record(int32_t start, int32_t end, double rate, uint16_t mode = 0) {
  std::vector<uint8_t> r(kMovieRecordSize, 0);
  StoreU16LE(r.data() + kMovieKind, 2);
  // Frames are counted from 0, so a last index of 9 makes ten frames.
  StoreU32LE(r.data() + kMovieLastIndex, 9);
  // -1 lies outside every range, which forces MovieStart to go to the first frame of the range
  // unless a test stores another frame.
  StoreI32LE(r.data() + kMovieFrame, -1);
  StoreI32LE(r.data() + kMovieStartFrame, start);
  StoreI32LE(r.data() + kMovieEndFrame, end);
  StoreDoubleLE(r.data() + kMovieRate, rate);
  StoreU16LE(r.data() + kMoviePlayMode, mode);
  return r;
}

// Shared by the fake links and the tests; each new FakeMovieLinks empties it, so a test sees only
// the calls made since its own fake was set up.
std::vector<std::string> g_calls;

struct FakeMovieLinks {
  FakeMovieLinks() : links(MovieLinks()) {
    g_calls.clear();
    // The fake stores the frame in the record as well as logging it, because the tests read
    // kMovieFrame back afterwards.
    links->SetFrame = [](uint8_t* r, uint32_t frame) {
      StoreU32LE(r + kMovieFrame, frame);
      g_calls.push_back("frame " + std::to_string(frame));
    };
    links->SetMover = [](uint8_t*, uint32_t on) { g_calls.push_back("mover " + std::to_string(on)); };
  }
  ScopedServices<MovieObjectLinks> links;
};

// start to everyFrame are the inputs, with frames counted from 0; first to current are what the
// record must hold after MovieStart.
struct StartCase {
  const char* what;
  int32_t start, end;
  double rate;
  uint16_t mode, repeats, everyFrame;
  int32_t first, last;
  double storedRate;
  uint32_t duration, done;
  int32_t current;
};

TEST(MovieStart, RangeDirectionRateDurationAndDone) {
  // A negative rate swaps the ends of the range: 9 to 0 at -10 plays 0 to 9. The duration is
  // frames times 1000 over the size of the rate, cut to whole milliseconds: 10 frames at 5 give
  // 2000, and at 240 they give 41 from 41.67. The rate is capped at 240 either way and keeps its
  // sign.
  const StartCase cases[] = {
      {"start 10 to end 1 at a positive rate plays backwards", 9, 0, 10, 0, 0, 0, 9, 0, 10, 1000, 0, 9},
      {"the same at a negative rate plays forwards", 9, 0, -10, 0, 0, 0, 0, 9, -10, 1000, 0, 0},
      {"1 to 10 at a negative rate plays backwards", 0, 9, -5, 0, 0, 0, 9, 0, -5, 2000, 0, 9},
      {"a rate of 500 plays at 240", 0, 9, 500, 0, 0, 0, 0, 9, 240, 41, 0, 0},
      {"-500 at -240", 0, 9, -500, 0, 0, 0, 9, 0, -240, 41, 0, 9},
      {"240 frame by frame has no duration", 0, 9, 240, 0, 0, 1, 0, 9, 240, 0, 0, 0},
      {"rate 0", 0, 9, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0},
      {"times 0 is done at once", 0, 9, 10, 1, 0, 0, 0, 9, 10, 1000, 1, 0},
      {"times 2 plays", 0, 9, 10, 1, 2, 0, 0, 9, 10, 1000, 0, 0},
      {"mode 0 repeats until stopped", 0, 9, 10, 0, 0, 0, 0, 9, 10, 1000, 0, 0},
      {"start equal to end is shown and done", 4, 4, 10, 0, 0, 0, 4, 4, 10, 0, 1, 4},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMovieLinks fake;
    std::vector<uint8_t> r = Record(c.start, c.end, c.rate, c.mode);
    StoreU16LE(r.data() + kMovieRepeats, c.repeats);
    StoreU16LE(r.data() + kMovieEveryFrame, c.everyFrame);
    MovieStart(r.data(), 0, MovieMotion{});
    EXPECT_EQ(LoadI32LE(r.data() + kMovieRangeStart), c.first);
    EXPECT_EQ(LoadI32LE(r.data() + kMovieRangeEnd), c.last);
    EXPECT_EQ(LoadDoubleLE(r.data() + kMovieRate), c.storedRate);
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDuration), c.duration);
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDone), c.done);
    EXPECT_EQ(LoadI32LE(r.data() + kMovieFrame), c.current) << "a movie outside its range starts at its first frame";
    EXPECT_EQ((LoadU16LE(r.data() + kMovieFlags) & kMovieFlagRateZero) != 0, c.rate == 0);
    // The last call logged must be the mover's: switched on for a movie that plays, off for one
    // that is done at once.
    EXPECT_EQ(g_calls.back(), c.done ? "mover 0" : "mover 1");
  }
}

TEST(MovieStart, AFrameInsideTheRangeGoesOnFromWhereItIs) {
  FakeMovieLinks fake;
  std::vector<uint8_t> r = Record(0, 9, 10);
  StoreI32LE(r.data() + kMovieFrame, 5);
  MovieStart(r.data(), 0, MovieMotion{});
  EXPECT_EQ(LoadI32LE(r.data() + kMovieFrame), 5);
  const Stopwatch sw = LoadStopwatch(r.data() + kMovieStopwatch);
  EXPECT_EQ(StopwatchElapsed(&sw), 501u) << "5 frames at 10 a second, and one ms into the sixth";
  // A rewind followed by a jump to frame 5 would leave the same record, so the log is searched for
  // frame 0.
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "frame 0"), 0);
}

TEST(MovieStart, ModesThatFollowMotion) {
  {
    FakeMovieLinks fake;
    std::vector<uint8_t> r = Record(2, 9, 10, 3);
    MovieStart(r.data(), 0, MovieMotion{});  // at rest
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDone), 1u) << "mode 3 ends at rest";
    EXPECT_EQ(LoadI32LE(r.data() + kMovieFrame), 2) << "showing the start frame";
    // The same record is started again, now with motion: the done mark left by the first start has
    // to be cleared.
    MovieStart(r.data(), 0, MovieMotion{false, false, 0});
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDone), 0u) << "it plays while the object moves";
    EXPECT_EQ(LoadU16LE(r.data() + kMovieRepeats), 0);
  }
  {
    FakeMovieLinks fake;
    std::vector<uint8_t> r = Record(0, 9, 10, 4);
    StoreU16LE(r.data() + kMoviePassesPerMotion, 3);
    MovieStart(r.data(), 0, MovieMotion{false, true, 3000});
    // 3000 ms of motion shared by 3 passes gives 1000 ms a pass, whatever the rate of 10 says.
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDuration), 1000u) << "a pass each third of the motion";
    EXPECT_EQ(LoadU16LE(r.data() + kMovieRepeats), 3);
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDone), 0u);
    // Zero passes cannot divide the motion's time; the duration becomes 0 and the movie is done.
    StoreU16LE(r.data() + kMoviePassesPerMotion, 0);
    MovieStart(r.data(), 0, MovieMotion{false, true, 3000});
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDuration), 0u);
    EXPECT_EQ(LoadU32LE(r.data() + kMovieDone), 1u) << "no passes: done";
  }
}

TEST(MovieSeek, OnlyFramesOfTheMovie) {
  FakeMovieLinks fake;
  std::vector<uint8_t> r = Record(0, 9, 10);
  // The movie has to be playing first, since a seek on one that is done is refused, as the end of
  // this test shows.
  MovieStart(r.data(), 0, MovieMotion{});
  const struct {
    int32_t frame;
    int32_t result;
    int32_t current;
  } cases[] = {{0, 0, 0}, {11, 0, 0}, {-3, 0, 0}, {10, 1, 9}, {1, 1, 0}, {4, 1, 3}};
  // SeekMovie counts frames from 1 while the record counts from 0, so 10 is stored as 9 and 4 as
  // 3. The refused values 0, 11 and -3 leave the frame where it was.
  for (const auto& c : cases) {
    EXPECT_EQ(SeekMovie(r.data(), c.frame), c.result) << c.frame;
    EXPECT_EQ(LoadI32LE(r.data() + kMovieFrame), c.current) << c.frame;
  }
  const Stopwatch sw = LoadStopwatch(r.data() + kMovieStopwatch);
  // Stored frame 3 at 10 frames a second begins at 300 ms, and the clock is set one ms into it.
  EXPECT_EQ(StopwatchElapsed(&sw), 301u) << "re-timed at the sought frame";
  StoreU32LE(r.data() + kMovieDone, 1);
  EXPECT_EQ(SeekMovie(r.data(), 2), 0) << "a movie that does not play";
  EXPECT_EQ(PauseMovie(r.data(), 1), 0);
}

TEST(MovieHostAlert, ShownUntilTheLearnerTurnsItOff) {
  q7test::EngineRig rig;
  rig.Builder().Root(kNodeMap);
  ASSERT_EQ(rig.Open(), 0);
  // One answer is queued for two reports. The first alert takes it, and answer 2 turns the alerts
  // off, so the second report shows nothing.
  rig.answers.push_back(2);
  ReportMovieHostFailure("C:\\MOVIES\\A VERY LONG MOVIE FILE NAME THAT GOES ON.MOV");
  ReportMovieHostFailure("C:\\B.MOV");
  ASSERT_EQ(rig.alerts.size(), 1u);
  // The file name is cut after 38 characters, here just behind the space that follows NAME.
  EXPECT_EQ(rig.alerts[0],
            "Unable to load external movie driver for: C:\\MOVIES\\A VERY LONG MOVIE FILE NAME .  Possibly the "
            "driver is missing or there is not enough memory.");
  EXPECT_EQ(MovieHostAlertsOff(), 1);
}

}  // namespace
