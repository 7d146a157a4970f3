// The movie-object procedure's stepping on the virtual clock: by the stopwatch's phase over the duration
// and frame by frame, with repeat counts (0 for ever).
#include "display/movieobj.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byteio.h"
#include "base/clk.h"
#include "platform/clock.h"
#include "tests/support/services_fake.h"

namespace {

// Each test starts at virtual time 5000, so a clock value of 5350 means 350 ms into the movie.
// Playback state stays in the raw record that Movie builds: Tick lets the procedure change it and
// Frame reads the result.
class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(5000);
    Display().PresentationWindowHandle = 1;  // a window to play in
  }
  void TearDown() override { plat::test::UseVirtualClock(false); }

  // A movie record playing frames first..last over duration ms, started now.
  std::vector<uint8_t> Movie(int32_t first, int32_t last, uint32_t duration, uint16_t repeats, bool everyFrame) {
    // Fields not stored below stay 0, so the movie starts unpaused. The frame starts as -1,
    // outside the ranges used here, so a test can tell that the first tick chose one.
    std::vector<uint8_t> r(kMovieRecordSize, 0);
    StoreU16LE(r.data(), kMovieRecordSize);
    StoreU32LE(r.data() + kMovieFrame, 0xFFFFFFFFu);
    StoreU32LE(r.data() + kMovieLastIndex, 99);
    StoreU32LE(r.data() + kMovieRangeStart, static_cast<uint32_t>(first));
    StoreU32LE(r.data() + kMovieRangeEnd, static_cast<uint32_t>(last));
    StoreU32LE(r.data() + kMovieDuration, duration);
    StoreU16LE(r.data() + kMovieRepeats, repeats);
    StoreU16LE(r.data() + kMovieEveryFrame, everyFrame ? 1 : 0);
    StoreU32LE(r.data() + kMovieStopwatch, GetMilliseconds());  // running since now
    return r;
  }
  static int32_t Tick(std::vector<uint8_t>& r) {
    return MovieObjectProc(AsObject(r.data()), kMsgTick, nullptr);
  }
  static int32_t Frame(const std::vector<uint8_t>& r) { return LoadI32LE(r.data() + kMovieFrame); }

  ScopedServices<DisplayServices> display_{Display()};
};

TEST_F(MovieTest, ARepeatCountOfTwoStopsAtTheEndOfTheSecondPass) {
  std::vector<uint8_t> movie = Movie(0, 9, 1000, 2, false);
  std::vector<int32_t> frames;
  int32_t done = 0;
  uint32_t doneAt = 0;
  // Each frame lasts 100 ms, and ticks at 50, 150, 250 fall in the middle of one, clear of
  // rounding at the edges. Entry k is taken at 50 + 100k, so entry 13 is 1350 ms, 350 ms into the
  // second pass. The 3000 limit ends the loop if done never comes.
  for (uint32_t t = 50; t <= 3000 && !done; t += 100) {
    plat::test::SetClock(5000 + t);
    done = Tick(movie);
    frames.push_back(Frame(movie));
    if (done) doneAt = t;
  }
  EXPECT_EQ(doneAt, 2050u) << "the first tick after two passes";
  EXPECT_EQ(Frame(movie), 9) << "it stops on the range's end";
  EXPECT_EQ(frames[6], 6) << "650 ms into a 1000 ms pass of ten frames";
  EXPECT_EQ(frames[13], 3) << "the second pass starts over";
  // Done stays done.
  plat::test::SetClock(9000);
  EXPECT_EQ(Tick(movie), 1);
  EXPECT_EQ(Frame(movie), 9);
}

TEST_F(MovieTest, ARepeatCountOfZeroLoopsForEver) {
  for (bool everyFrame : {false, true}) {
    std::vector<uint8_t> movie = Movie(0, 4, 500, 0, everyFrame);
    // The 400 ticks cover 40 passes of 500 ms when the clock chooses the frame.
    for (uint32_t t = 0; t < 20000; t += 50) {
      plat::test::SetClock(5000 + t);
      ASSERT_EQ(Tick(movie), 0) << everyFrame << " at " << t;
    }
  }
}

TEST_F(MovieTest, FrameByFrameCountsPassesAndPlaysBackwards) {
  std::vector<uint8_t> movie = Movie(3, 1, 300, 2, true);
  std::vector<int32_t> frames;
  // The clock stands still here, so each step comes from the tick itself. The tick that answers
  // done ends the loop before its frame is recorded.
  for (int i = 0; i < 10 && !Tick(movie); ++i) frames.push_back(Frame(movie));
  EXPECT_EQ(frames, (std::vector<int32_t>{3, 2, 1, 3, 2, 1})) << "two whole passes";
  EXPECT_EQ(Frame(movie), 1);
}

TEST_F(MovieTest, APausedMovieHoldsItsFrameAndWithoutAWindowTheTickAnswersDone) {
  std::vector<uint8_t> movie = Movie(0, 9, 1000, 0, false);
  plat::test::SetClock(5350);
  Tick(movie);
  EXPECT_EQ(Frame(movie), 3);
  StoreU32LE(movie.data() + kMoviePaused, 1);
  // Unpaused, 800 ms would give frame 8.
  plat::test::SetClock(5800);
  Tick(movie);
  EXPECT_EQ(Frame(movie), 3);
  // The missing window ends even a paused movie that repeats for ever.
  Display().PresentationWindowHandle = 0;
  EXPECT_EQ(Tick(movie), 1);
}

}  // namespace
