/*
 * Plays made-up PCM through the audio layer and checks how far it has got against the clock. In
 * the fixture's tests time is virtual: SetUp starts it at 1000, and position moves when a test
 * advances the clock, so frame counts are exact. A stream is opened, fed with Queue, read back
 * through Position and Pending, and closed, after which its sink record shows the format and the
 * bytes that reached the device. The SDL test stands outside the fixture because SDL's own thread
 * takes the samples in real time, so it polls instead of advancing a clock.
 */
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/clock.h"

namespace {

using namespace plat;

// SetUp clears the sink records, so index 0 in AudioSinks() is the first stream the running test
// opened. TearDown undoes the two switches, which would otherwise stay on for later tests in the
// same process.
class HeadlessAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(1000);
    test::ResetAudioSinks();
    test::KeepAudioSamples(true);
  }
  void TearDown() override {
    test::KeepAudioSamples(false);
    test::UseVirtualClock(false);
  }
};

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on. As 7 is odd, the values do not repeat within
// 256 bytes, so lost, doubled or shifted samples show up when the sink is compared.
std::vector<uint8_t> Ramp(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The rows step over each limit: 1000 and 192000 open while 999 and 192001 do not, channels stop
// at 2, and 8 and 16 are the sample widths that open. A refused Open gives 0, which the loop still
// hands to Close.
TEST_F(HeadlessAudio, OpensOnlyTheFormatsItPlays) {
  struct Case {
    uint32_t rate, channels, bits;
    bool opens;
  };
  const Case cases[] = {
      {22050, 1, 16, true},  {44100, 2, 16, true},  {8000, 1, 8, true},     {1000, 2, 8, true},
      {192000, 2, 16, true}, {999, 1, 16, false},   {192001, 1, 16, false}, {22050, 0, 16, false},
      {22050, 3, 16, false}, {22050, 1, 12, false}, {22050, 1, 24, false},  {22050, 1, 0, false},
  };
  for (const Case& c : cases) {
    const audio::Stream s = audio::Open(c.rate, c.channels, c.bits);
    EXPECT_EQ(s != 0, c.opens) << c.rate << " " << c.channels << " " << c.bits;
    audio::Close(s);
  }
}

TEST_F(HeadlessAudio, PlaysAtItsRateOnTheClockAndKeepsItsSamples) {
  const audio::Stream s = audio::Open(8000, 2, 16);  // 4-byte frames, 8 frames a millisecond
  ASSERT_NE(s, 0u);
  // 3203 bytes make 800 whole frames; the 3 bytes left over are accepted but never counted, so
  // Pending is 800 just below.
  const std::vector<uint8_t> pcm = Ramp(4 * 800 + 3);  // 100 ms and a part frame
  ASSERT_TRUE(audio::Queue(s, pcm.data(), pcm.size()));
  EXPECT_EQ(audio::Position(s), 0u);
  EXPECT_EQ(audio::Pending(s), 800u);
  // 25 ms at 8 frames a millisecond gives 200 frames.
  test::AdvanceClock(25);
  EXPECT_EQ(audio::Position(s), 200u);
  // Paused, the clock runs on without it.
  ASSERT_TRUE(audio::Pause(s));
  EXPECT_TRUE(audio::IsPaused(s));
  test::AdvanceClock(500);
  EXPECT_EQ(audio::Position(s), 200u);
  ASSERT_TRUE(audio::Resume(s));
  // Another 50 ms adds 400 frames to the 200 from before the pause; the 500 ms spent paused add
  // nothing.
  test::AdvanceClock(50);
  EXPECT_EQ(audio::Position(s), 600u);
  // A second would play 8000 frames, but 200 are left, so the position stops at 800.
  test::AdvanceClock(1000);
  EXPECT_EQ(audio::Position(s), 800u);
  EXPECT_EQ(audio::Pending(s), 0u);
  // Starved for a second, it plays what comes next from when it comes.
  ASSERT_TRUE(audio::Queue(s, pcm.data(), 4 * 80));
  EXPECT_EQ(audio::Position(s), 800u);
  // 5 ms after the new data came gives 40 frames on top of 800. Had the starved time counted, all
  // 80 new frames would be through already.
  test::AdvanceClock(5);
  EXPECT_EQ(audio::Position(s), 840u);
  audio::Close(s);

  ASSERT_EQ(test::AudioSinks().size(), 1u);
  const test::AudioSink& sink = test::AudioSinks()[0];
  EXPECT_EQ(sink.rate, 8000u);
  EXPECT_EQ(sink.channels, 2u);
  EXPECT_EQ(sink.bits, 16u);
  EXPECT_TRUE(sink.closed);
  // The sink holds the 800 whole frames without the 3 odd bytes, then the full 80 frames of the
  // second Queue, although the stream was closed when 40 of them had played.
  std::vector<uint8_t> expected(pcm.begin(), pcm.begin() + 4 * 800);
  expected.insert(expected.end(), pcm.begin(), pcm.begin() + 4 * 80);
  EXPECT_EQ(sink.bytes, expected);
}

TEST_F(HeadlessAudio, StopDropsWhatHasNotPlayed) {
  // At 1000 Hz, mono and 8 bits, one byte is one frame and lasts one millisecond, so bytes, frames
  // and clock steps are the same numbers here.
  const audio::Stream s = audio::Open(1000, 1, 8);
  const std::vector<uint8_t> pcm = Ramp(500);
  audio::Queue(s, pcm.data(), pcm.size());
  test::AdvanceClock(100);
  EXPECT_EQ(audio::Position(s), 100u);
  // Stop throws away the 400 frames still waiting and also sets the position back to 0, unlike
  // Pause, which keeps both.
  ASSERT_TRUE(audio::Stop(s));
  EXPECT_EQ(audio::Position(s), 0u);
  EXPECT_EQ(audio::Pending(s), 0u);
  test::AdvanceClock(100);
  EXPECT_EQ(audio::Position(s), 0u);
  // The stream stays open after Stop, and its position counts from 0 again: 20 ms gives 20, not
  // 120.
  audio::Queue(s, pcm.data(), 50);
  test::AdvanceClock(20);
  EXPECT_EQ(audio::Position(s), 20u);
  audio::Close(s);
}

TEST_F(HeadlessAudio, UnknownStreamsAreRefused) {
  const uint8_t byte = 0;
  // 0 is what a failed Open returns, so a caller that did not check it is refused here instead of
  // reaching some stream.
  EXPECT_FALSE(audio::Queue(0, &byte, 1));
  EXPECT_FALSE(audio::Pause(77));
  EXPECT_FALSE(audio::Resume(77));
  EXPECT_FALSE(audio::Stop(77));
  EXPECT_EQ(audio::Position(77), 0u);
  const audio::Stream s = audio::Open(8000, 1, 8);
  audio::Close(s);
  EXPECT_FALSE(audio::Queue(s, &byte, 1));
  audio::Close(s);  // closing twice is harmless
}

// A headless run that sounds for hours keeps none of it unless a test asks.
TEST_F(HeadlessAudio, KeepsSamplesOnlyWhenAsked) {
  // Turns off what SetUp turned on. Position and Pending must stay right without stored samples,
  // and the sink is still listed, just with no bytes.
  test::KeepAudioSamples(false);
  const audio::Stream s = audio::Open(1000, 1, 8);
  const std::vector<uint8_t> pcm = Ramp(300);
  audio::Queue(s, pcm.data(), pcm.size());
  test::AdvanceClock(100);
  EXPECT_EQ(audio::Position(s), 100u);
  EXPECT_EQ(audio::Pending(s), 200u);
  audio::Close(s);
  ASSERT_EQ(test::AudioSinks().size(), 1u);
  EXPECT_TRUE(test::AudioSinks()[0].bytes.empty());
}

TEST_F(HeadlessAudio, TheSinkIsOneDevice) { EXPECT_EQ(waveOutGetNumDevs(), 1u); }

// Under SDL's dummy driver what is queued is taken by SDL's thread at the device's pace.
TEST(SdlAudio, TheQueueDrainsUnderTheDummyDriver) {
  // Must come before UseSdlAudio, since SDL reads the variable when its audio starts.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!test::UseSdlAudio(true)) GTEST_SKIP() << "SDL's audio does not start here";
  EXPECT_GE(waveOutGetNumDevs(), 1u);
  const audio::Stream s = audio::Open(22050, 1, 16);
  ASSERT_NE(s, 0u);
  const std::vector<uint8_t> pcm = Ramp(2 * 2205);  // 100 ms
  ASSERT_TRUE(audio::Queue(s, pcm.data(), pcm.size()));
  // Holds just after queueing because the dummy device needs about 100 ms for these 2205 frames.
  EXPECT_GT(audio::Pending(s), 0u);
  // The wait is bounded only so that a device that never takes anything fails instead of hanging.
  for (int i = 0; i < 2000 && audio::Pending(s) > 0; ++i) {
    // 5 ms a turn for up to 2000 turns gives the device at least 10 seconds for 100 ms of sound.
    const timespec slice{0, 5 * 1000 * 1000};
    nanosleep(&slice, nullptr);
  }
  EXPECT_EQ(audio::Pending(s), 0u);
  EXPECT_EQ(audio::Position(s), 2205u);
  audio::Close(s);
  test::UseSdlAudio(false);
}

}  // namespace
