#include "engine/movieicon.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/messag_w.h"
#include "display/movieobj.h"

namespace {

int32_t g_hostAlertsOff = 0;

double Rate(const uint8_t* r) { return LoadDoubleLE(r + kMovieRate); }

bool Plays(const uint8_t* r) { return LoadU32LE(r + kMovieDone) == 0; }

bool IsFrameMovie(const uint8_t* r) { return LoadU16LE(r + kMovieKind) == 2; }

// The stopwatch restarted and set where play of `current` within the range stands.
void Retime(uint8_t* r) {
  Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
  StopwatchControl(&sw, kSwRestart);
  StoreU32LE(r + kMovieLastTick, 0);
  const double rate = std::fmin(std::fabs(Rate(r)), kMovieMaxRate);
  const int32_t current = LoadI32LE(r + kMovieFrame);
  const int32_t first = LoadI32LE(r + kMovieRangeStart);
  if (rate != 0 && current != first)
    StopwatchSetElapsed(&sw, static_cast<uint32_t>(std::abs(current - first) * 1000.0 / rate + 1));
  StoreStopwatch(r + kMovieStopwatch, sw);
}

}  // namespace

MovieObjectLinks::MovieObjectLinks() {
  SetFrame = [](uint8_t* r, uint32_t frame) { StoreU32LE(r + kMovieFrame, frame); };
  SetMover = [](uint8_t*, uint32_t) {};
  HostedGoToFrame = [](uint8_t*, int32_t) {};
  UntilTrue = [](const uint8_t*) -> int32_t { return 0; };
}

MovieObjectLinks& MovieLinks() {
  static MovieObjectLinks links;
  return links;
}

int32_t ClampRange(int32_t n, int32_t lo, int32_t hi) { return n < lo ? lo : n > hi ? hi : n; }

void MovieStart(uint8_t* r, int32_t goTo, const MovieMotion& motion) {
  const uint16_t mode = LoadU16LE(r + kMoviePlayMode);
  bool fixed = false;
  if (mode == 3 || mode == 4) {
    if (motion.atRest) {
      StoreU32LE(r + kMovieDone, 1);
      if (LoadI32LE(r + kMovieFrame) == -1) StoreI32LE(r + kMovieFrame, LoadI32LE(r + kMovieStartFrame));
      MovieLinks().SetMover(r, 0);
      return;
    }
    if (mode == 4 && motion.timedRunning) {
      const uint16_t passes = LoadU16LE(r + kMoviePassesPerMotion);
      StoreU32LE(r + kMovieDuration, passes ? motion.duration / passes : 0);
      StoreU16LE(r + kMovieRepeats, passes);
      StoreI32LE(r + kMovieFrame, LoadI32LE(r + kMovieStartFrame));
      fixed = true;
    } else {
      StoreU16LE(r + kMovieRepeats, 0);
    }
  }
  double rate = Rate(r);
  const int32_t start = LoadI32LE(r + kMovieStartFrame);
  const int32_t end = LoadI32LE(r + kMovieEndFrame);
  const int32_t direction = (end < start) == (rate < 0) ? 1 : -1;
  int32_t first = start, last = end;
  if ((last > first) != (direction > 0)) std::swap(first, last);
  StoreI32LE(r + kMovieRangeStart, first);
  StoreI32LE(r + kMovieRangeEnd, last);
  if (std::fabs(rate) > kMovieMaxRate) rate = rate < 0 ? -kMovieMaxRate : kMovieMaxRate;
  StoreDoubleLE(r + kMovieRate, rate);
  uint16_t flags = LoadU16LE(r + kMovieFlags);
  flags = rate == 0 ? flags | kMovieFlagRateZero : flags & ~kMovieFlagRateZero;
  StoreU16LE(r + kMovieFlags, flags);
  const double speed = std::fabs(rate);
  if (!fixed) {
    uint32_t duration = 0;
    if (rate != 0 && first != last && !(speed == kMovieMaxRate && LoadU16LE(r + kMovieEveryFrame)))
      duration = static_cast<uint32_t>((std::abs(last - first) + 1) * 1000.0 / speed);
    StoreU32LE(r + kMovieDuration, duration);
  }
  Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
  StopwatchControl(&sw, kSwRestart);
  StoreU32LE(r + kMovieLastTick, 0);
  const int32_t current = LoadI32LE(r + kMovieFrame);
  const bool outside = direction > 0 ? current > last || current < first : current < last || current > first;
  if (outside) {
    if (IsFrameMovie(r)) MovieLinks().SetFrame(r, static_cast<uint32_t>(first));
    else if (goTo) MovieLinks().HostedGoToFrame(r, first);
    else StoreI32LE(r + kMovieFrame, first);
  } else if (current != first && LoadU32LE(r + kMovieDuration)) {
    StopwatchSetElapsed(&sw, static_cast<uint32_t>(std::abs(current - first) * 1000.0 / speed + 1));
  }
  StoreStopwatch(r + kMovieStopwatch, sw);
  StoreU16LE(r + kMoviePassesDone, 0);
  StoreU32LE(r + kMoviePaused, 0);
  StoreI32LE(r + kMovieRestartFrame, -1);
  const uint16_t repeats = LoadU16LE(r + kMovieRepeats);
  const bool done = first == last || (mode == 2 && MovieLinks().UntilTrue(r)) ||
                    ((mode == 1 || mode == 4) && repeats == 0);
  StoreU32LE(r + kMovieDone, done ? 1 : 0);
  MovieLinks().SetMover(r, done ? 0 : 1);
}

int32_t SeekMovie(uint8_t* r, int32_t frame) {
  const int32_t last = static_cast<int32_t>(LoadU32LE(r + kMovieLastIndex));
  if (frame < 1 || frame > last + 1) return 0;
  if (IsFrameMovie(r)) {
    MovieLinks().SetFrame(r, static_cast<uint32_t>(frame - 1));
    Retime(r);
  } else {
    MovieLinks().HostedGoToFrame(r, frame - 1);
  }
  return Plays(r) ? 1 : 0;
}

int32_t PauseMovie(uint8_t* r, int32_t hold) {
  Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
  if (hold) {
    StopwatchControl(&sw, kSwPause0);
    StoreStopwatch(r + kMovieStopwatch, sw);
    StoreU32LE(r + kMoviePaused, 1);
    StoreU32LE(r + kMovieHeld, 1);
  } else {
    Retime(r);
    sw = LoadStopwatch(r + kMovieStopwatch);
    StopwatchControl(&sw, kSwResume0);
    StoreStopwatch(r + kMovieStopwatch, sw);
    StoreU32LE(r + kMovieHeld, 0);
    StoreU32LE(r + kMoviePaused, 0);
  }
  return Plays(r) ? 1 : 0;
}

void ReportMovieHostFailure(const char* fileText) {
  if (g_hostAlertsOff) return;
  char text[39] = "";
  std::strncpy(text, fileText ? fileText : "", sizeof text - 1);
  if (ShowAlert(kMovieHostAlert, text) == 2) g_hostAlertsOff = 1;
}

int32_t MovieHostAlertsOff() { return g_hostAlertsOff; }
