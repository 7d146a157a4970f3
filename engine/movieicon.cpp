/*
 * Turns an icon's movie properties into a movie object on the display and runs its play.
 * ShowIconMovie opens the media into a byte record, hands that record to the display, and calls
 * ApplyMovieSettings, which reads the properties and ends in MovieStart. MovieStart derives the
 * play order, duration, stopwatch and done flag that stepping, seeking, pausing and the queries
 * then read. Two object procedures receive the display's messages, one for frame-based movies
 * (kind 2) and one for hosted movies (kind 1). Trigger callbacks change single settings of a shown
 * movie and restart its timing.
 */
#include "engine/movieicon.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/messag_w.h"
#include "base/clib.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/movieobj.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/executors.h"
#include "engine/framemovie.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/soundicon.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"
#include "modules/services.h"
#include "platform/gdi.h"

namespace {

// Set once the alert is answered with 2, and not cleared again here, so one such answer silences
// the alerts for all later hosted movies.
int32_t g_hostAlertsOff = 0;

// A hosted movie's description copy: u16 8192, u32 frames, u16 rate at 6, width at 8, height at 10, flags at 12.
constexpr size_t kHostedDescriptionBytes = 14;
constexpr size_t kMovieHostedOption1 = 98;
constexpr size_t kMovieHostedOption2 = 102;
constexpr uint32_t kAttrMovieHostedOption1 = 0x2050102;
constexpr uint32_t kAttrMovieHostedOption2 = 0x2050001;
constexpr uint16_t kMovieFlagHostedDepth4 = 0x0020;

double Rate(const uint8_t* r) { return LoadDoubleLE(r + kMovieRate); }

bool Plays(const uint8_t* r) { return LoadU32LE(r + kMovieDone) == 0; }

bool IsFrameMovie(const uint8_t* r) { return LoadU16LE(r + kMovieKind) == 2; }

// The stopwatch restarted and set where play of `current` within the range stands.
void Retime(uint8_t* r) {
  // Works on a copy that is stored back at the end, so the record's stopwatch changes in one step.
  // The frame must already be in the record, because the elapsed time is derived from it.
  Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
  StopwatchControl(&sw, kSwRestart);
  StoreU32LE(r + kMovieLastTick, 0);
  const double rate = std::fmin(std::fabs(Rate(r)), kMovieMaxRate);
  const int32_t current = LoadI32LE(r + kMovieFrame);
  const int32_t first = LoadI32LE(r + kMovieRangeStart);
  // The elapsed time is the distance from the range's first frame at the current rate, plus 1 ms
  // against rounding down. Ten frames at 30 a second give 333.3 + 1, stored as 334 ms. 334 * 30 /
  // 1000 is 10.02, still frame 10, where 333 ms would give 9.99. At rate 0 there is no such time,
  // so the stopwatch stays at its restarted value.
  if (rate != 0 && current != first)
    StopwatchSetElapsed(&sw, static_cast<uint32_t>(std::abs(current - first) * 1000.0 / rate + 1));
  StoreStopwatch(r + kMovieStopwatch, sw);
}

}  // namespace

MovieObjectLinks::MovieObjectLinks() {
  // The default only records the frame index, so seeking and starting keep a consistent record
  // even before the display supplies its own function.
  SetFrame = [](uint8_t* r, uint32_t frame) { StoreU32LE(r + kMovieFrame, frame); };
  SetMover = [](uint8_t*, uint32_t) {};
  HostedGoToFrame = [](uint8_t* r, int32_t frame) { Modules().HostedMovieGoToFrame(r, frame); };
  UntilTrue = [](const uint8_t* r) -> int32_t {
    const uint32_t icon = LoadU32LE(r + kFmIcon);
    return icon ? GetIconPropertyValue(icon, kPropMovieUntil, 0) : 0;
  };
  BaseProc = [](DisplayObject*, uint16_t, void*) -> int32_t { return 0; };
  // A default MovieMotion is at rest, so until the display fills this in, movies in play modes 3
  // and 4 are done as soon as MovieStart sees them.
  MotionOf = [](DisplayObject*) { return MovieMotion{}; };
  Place = [](DisplayObject*, uint32_t) {};
}

MovieObjectLinks& MovieLinks() {
  // Built on the first call, so the defaults are in place whichever caller comes first. All
  // callers share this one table, and replacing a pointer affects every movie.
  static MovieObjectLinks links;
  return links;
}

int32_t ClampRange(int32_t n, int32_t lo, int32_t hi) { return n < lo ? lo : n > hi ? hi : n; }

// Derives everything play depends on from the mode, start and end frames, rate and repeats already
// in the record, so those must be stored first. The current frame is kept when it lies in the
// range; otherwise play begins at the range's first frame. goTo tells whether a hosted movie is
// also moved to that frame or only has it recorded.
void MovieStart(uint8_t* r, int32_t goTo, const MovieMotion& motion) {
  const uint16_t mode = LoadU16LE(r + kMoviePlayMode);
  bool fixed = false;
  if (mode == 3 || mode == 4) {
    // Without motion these modes have nothing to play along with. The return comes before the
    // range and rate are worked out, so those fields keep their earlier values. A frame of -1 is
    // replaced so that a real frame can be shown.
    if (motion.atRest) {
      StoreU32LE(r + kMovieDone, 1);
      if (LoadI32LE(r + kMovieFrame) == -1) StoreI32LE(r + kMovieFrame, LoadI32LE(r + kMovieStartFrame));
      MovieLinks().SetMover(r, 0);
      return;
    }
    // The passes share the motion's time equally: a motion of 3000 ms with 3 passes gives each
    // pass 1000 ms. That duration must survive the rate-based calculation below, hence the fixed
    // flag. Zero passes give duration 0 and, further down, a movie that is done.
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
  // A negative rate reverses the order from start to end. Start 0, end 9 and rate -10 give
  // direction -1, and the swap makes first 9 and last 0. Start 9, end 0 and rate 10 also give -1,
  // but need no swap. From here on, first is where a pass begins and last is where it ends,
  // whichever is larger.
  const int32_t direction = (end < start) == (rate < 0) ? 1 : -1;
  int32_t first = start, last = end;
  if ((last > first) != (direction > 0)) std::swap(first, last);
  StoreI32LE(r + kMovieRangeStart, first);
  StoreI32LE(r + kMovieRangeEnd, last);
  // The cap keeps the sign, so 9999 becomes 240 and -500 becomes -240. The stored rate is the
  // capped one, which later queries return.
  if (std::fabs(rate) > kMovieMaxRate) rate = rate < 0 ? -kMovieMaxRate : kMovieMaxRate;
  StoreDoubleLE(r + kMovieRate, rate);
  uint16_t flags = LoadU16LE(r + kMovieFlags);
  flags = rate == 0 ? flags | kMovieFlagRateZero : flags & ~kMovieFlagRateZero;
  StoreU16LE(r + kMovieFlags, flags);
  const double speed = std::fabs(rate);
  if (!fixed) {
    uint32_t duration = 0;
    // Both ends of the range count, so frames 0 to 9 at 10 a second last 10 * 1000 / 10 = 1000 ms.
    // Duration 0 stands for play without a set time: a rate of 0, a single frame, or the top rate
    // with every frame to be shown.
    if (rate != 0 && first != last && !(speed == kMovieMaxRate && LoadU16LE(r + kMovieEveryFrame)))
      duration = static_cast<uint32_t>((std::abs(last - first) + 1) * 1000.0 / speed);
    StoreU32LE(r + kMovieDuration, duration);
  }
  Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
  StopwatchControl(&sw, kSwRestart);
  StoreU32LE(r + kMovieLastTick, 0);
  // The host is asked before the frame is read from the record on the next line, so the range test
  // uses the hosted movie's present position.
  if (LoadU16LE(r + kMovieKind) == 1) Modules().HostedMovieGetFrame(r);
  const int32_t current = LoadI32LE(r + kMovieFrame);
  // A stored frame of -1 is below every range, since start and end are clamped to 0 or more.
  // Storing -1 is therefore how other code asks for play from the first frame.
  const bool outside = direction > 0 ? current > last || current < first : current < last || current > first;
  if (outside) {
    if (IsFrameMovie(r)) MovieLinks().SetFrame(r, static_cast<uint32_t>(first));
    else if (goTo) MovieLinks().HostedGoToFrame(r, first);
    else StoreI32LE(r + kMovieFrame, first);
  } else if (current != first && LoadU32LE(r + kMovieDuration)) {
    // Play goes on from the middle of the range, so the stopwatch must read as if the frames
    // before it had been played. The calculation is the one in Retime.
    StopwatchSetElapsed(&sw, static_cast<uint32_t>(std::abs(current - first) * 1000.0 / speed + 1));
  }
  // Stored after the frame calls above, so the value worked out here replaces whatever they may
  // have written to the record's stopwatch.
  StoreStopwatch(r + kMovieStopwatch, sw);
  StoreU16LE(r + kMoviePassesDone, 0);
  StoreU32LE(r + kMoviePaused, 0);
  StoreI32LE(r + kMovieRestartFrame, -1);
  const uint16_t repeats = LoadU16LE(r + kMovieRepeats);
  // A movie is done at once if its range is one frame, if its until condition already holds, or if
  // a counted mode has no passes. Mode 4 gets its count only from a running timed motion, so with
  // an untimed one it ends up here too.
  const bool done = first == last || (mode == 2 && MovieLinks().UntilTrue(r)) ||
                    ((mode == 1 || mode == 4) && repeats == 0);
  StoreU32LE(r + kMovieDone, done ? 1 : 0);
  MovieLinks().SetMover(r, done ? 0 : 1);
}

int32_t SeekMovie(uint8_t* r, int32_t frame) {
  const int32_t last = static_cast<int32_t>(LoadU32LE(r + kMovieLastIndex));
  // With a last index of 9, frames 1 to 10 are accepted and 11 is refused without touching the
  // record.
  if (frame < 1 || frame > last + 1) return 0;
  if (IsFrameMovie(r)) {
    // The frame is set first because Retime computes the elapsed time from it. In the other order
    // the stopwatch would still describe the old position. A hosted movie is left to its host and
    // its stopwatch is not changed here.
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
    // Held is kept apart from paused so that a pause message from the display, which may resume
    // everything, cannot restart a movie that was stopped on purpose. Both object procedures
    // ignore kMsgPause while it is set.
    StoreU32LE(r + kMovieHeld, 1);
  } else {
    // Retime comes first because the frame may have changed during the hold. It writes the
    // record's stopwatch itself, so the local copy must be loaded again before it is resumed, or
    // the old time would come back.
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
  // At most 38 characters are copied. The array starts out all zero and its last byte is not
  // written, so a longer name is cut and still terminated.
  std::strncpy(text, fileText ? fileText : "", sizeof text - 1);
  if (ShowAlert(kMovieHostAlert, text) == 2) g_hostAlertsOff = 1;
}

int32_t MovieHostAlertsOff() { return g_hostAlertsOff; }

namespace {

// The layer override applies only to a new object for this icon. ShowIconMovie sets it back to 0
// after a successful show, so it is used for one show only.
uint32_t g_layerIcon = 0;
int32_t g_layer = 0;

uint8_t* Bytes(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }

// Runs f on the icon's movie object while the display list is held; false without one.
template <typename F>
bool WithMovie(uint32_t icon, F f) {
  // The unlock pairs with a successful find, so f must run to its end and must not keep the object
  // pointer: it is valid only while the list is held.
  DisplayObject* o = Display().FindIconObject(icon, kMovieSubId);
  if (!o) return false;
  f(o);
  Display().UnlockDisplayList();
  return true;
}

bool FollowsMotion(const uint8_t* r) {
  const uint16_t mode = LoadU16LE(r + kMoviePlayMode);
  return mode == 3 || mode == 4;
}

// Reached both from the end of play and from erasing, so a movie that plays out and is then erased
// passes through here twice.
void MediaEnded(uint32_t icon) {
  SyncPointReached(2, kNodeMovie, icon);
  RaiseEvent(kEventMovieStarted, icon);
  RaiseEvent(kEventMovieShown, icon);
}

// What both movie kinds do before their own handling in the play modes that follow the object's motion.
void FollowMotion(DisplayObject* o, uint16_t message, uint32_t icon) {
  uint8_t* r = Bytes(o);
  if (!FollowsMotion(r)) return;
  MovieObjectLinks& links = MovieLinks();
  // Each move recalculates the play from the motion as it is now, which is how a mode 4 movie
  // picks up the duration of a new timed motion.
  if (message == kMsgMoved) MovieStart(r, 0, links.MotionOf(o));
  // When the object comes to rest, a movie without counted passes ends with it. One with passes
  // remaining is left to finish them.
  if (message == kMsgAnimate && LoadU16LE(r + kMovieRepeats) == 0 && links.MotionOf(o).atRest && !LoadU32LE(r + kMovieDone))
    StoreU32LE(r + kMovieDone, 1);
  if (message == kMsgErase) RemoveTriggersOfKind(icon, kTriggerMovie);
}

// After an animation step: the end of play releases the flowline and reaches the end sync point.
int32_t PlayStepped(uint32_t icon, int32_t ended) {
  if (ended) {
    ReleaseWaitingIcon(icon);
    MediaEnded(icon);
  }
  RaiseEvent(kEventMediaProgress, icon);
  return ended;
}

// The text that names a hosted movie's file: its movie file expression, else the icon's title.
void HostedMovieFileText(uint32_t icon, char* file, size_t size) {
  file[0] = '\0';
  Value v;
  if (EvaluateIconProperty(icon, kPropMovieFile, &v, 0) == 0) {
    ConvertValue(&v, kValueString);
    if (const char* text = LockValueText(&v)) {
      std::strncpy(file, text, size - 1);
      file[size - 1] = '\0';
      UnlockValueText(&v);
    }
    FreeValue(&v);
  }
  // This also covers an expression that evaluates to empty text, not just one that cannot be
  // evaluated.
  if (!file[0]) NodeGetTitle(icon, file, static_cast<int32_t>(size));
}

// A hosted movie (property 33) through the movie hosts: 1 started, -1 its file not found, -2 no host could
// start it (the missing-driver alert), 0 a description too short to hold its size.
int32_t OpenHostedIconMovie(uint8_t* r, uint32_t icon, uint32_t node) {
  uint32_t length = 0;
  const uint8_t* d = NodeLock(node, kPropHostedMovie, &length);
  if (!d) return 0;
  uint8_t description[kHostedDescriptionBytes] = {};
  // Width and height end at byte 12, so a shorter description is refused. One of 12 or 13 bytes is
  // accepted, and its missing flag bytes stay 0 from the initialiser. The data is copied out
  // before the node is unlocked.
  const bool sized = length >= 12;
  std::memcpy(description, d, std::min<size_t>(length, sizeof description));
  NodeUnlock(node, kPropHostedMovie, 0);
  if (!sized) return 0;
  const int32_t width = LoadU16LE(description + 8), height = LoadU16LE(description + 10);
  const plat::RECT bounds{0, 0, width, height};
  Display().SetDisplayObjectBounds(reinterpret_cast<DisplayObject*>(r), &bounds);
  StoreU16LE(r + kMovieKind, 1);
  const MemHandle copy = MemNewCopy(description, sizeof description);
  if (!copy) return -5;
  StoreU32LE(r + kMovieData, copy);
  StoreU32LE(r + kMovieLastIndex, LoadU32LE(description + 2) - 1);
  StoreU32LE(r + kMovieHostedOption1, NodeGetAttr(node, kAttrMovieHostedOption1));
  StoreU32LE(r + kMovieHostedOption2, NodeGetAttr(node, kAttrMovieHostedOption2));
  char file[64] = "";
  HostedMovieFileText(icon, file, sizeof file);
  FileSpec* spec = NewFileSpec();
  int32_t result = 1;
  if (!spec) {
    result = -5;
  } else {
    // The file named by the module services comes first, and the text from the icon's expression
    // or title is used only without one.
    if (!Modules().GetMovieIconFileText(icon, spec)) FileSpecSetPath(spec, file);
    if (!Modules().LocateMovieFile(spec)) {
      result = -1;
    } else if (!Modules().StartHostedMovie(icon, r, spec)) {
      ReportMovieHostFailure(file);
      result = -2;
    }
    FileSpecFree(spec);
  }
  // The handle is cleared along with the free, so that later cleanup of the record does not free
  // the same block again.
  if (result != 1) {
    MemFree(copy);
    StoreU32LE(r + kMovieData, 0);
    return result;
  }
  plat::RECT now{};
  Display().DisplayObjectBounds(reinterpret_cast<DisplayObject*>(r), &now);
  if (now.right <= now.left || now.bottom <= now.top) {
    // The host may have given the size the description left open.
    const auto* kept = static_cast<const uint8_t*>(MemLock(copy));
    const plat::RECT sized{0, 0, LoadI16LE(kept + 8), LoadI16LE(kept + 10)};
    MemUnlock(copy);
    Display().SetDisplayObjectBounds(reinterpret_cast<DisplayObject*>(r), &sized);
  }
  return 1;
}

// 5 opened, else minus the error (2 no movie host, 5 the movie cannot be opened), or 0 nothing to show.
int32_t OpenIconMovie(uint8_t* r, uint32_t icon) {
  // The icon may refer to a library entry, so the media and attributes come from the resolved
  // node, while expressions are still evaluated for the icon itself.
  const uint32_t node = ResolveLibraryRef(icon);
  if (!node) return 0;
  uint32_t length = 0;
  // Frame-based data takes precedence. If the node has it but it cannot be read or opened, the
  // result is returned without trying the hosted property. The node stays locked until after
  // FrameMovieOpen, which reads d.
  if (const uint8_t* d = NodeLock(node, kPropFrameMovie, &length)) {
    FrameMovieDescription description;
    int32_t result = 0;
    if (ReadFrameMovieDescription(d, length, &description)) {
      const plat::RECT bounds{0, 0, description.width, description.height};
      Display().SetDisplayObjectBounds(reinterpret_cast<DisplayObject*>(r), &bounds);
      StoreU16LE(r + kMovieKind, 2);
      StoreU32LE(r + kMovieData, MemNewCopy(d, static_cast<int32_t>(length)));
      StoreU32LE(r + kMovieLastIndex, description.frameCount - 1);
      const plat::HDC screen = plat::GetDC(0);
      const plat::HPALETTE palette =
          Display().GetCurrentPalette ? static_cast<plat::HPALETTE>(Display().GetCurrentPalette()) : 0;
      result = FrameMovieOpen(icon, d, length, r, screen, palette) ? 5 : -5;
      plat::ReleaseDC(0, screen);
    }
    NodeUnlock(node, kPropFrameMovie, 0);
    return result;
  }
  if (NodeHasProp(node, kPropHostedMovie)) return OpenHostedIconMovie(r, icon, node);
  return 0;
}

}  // namespace

namespace {

// After the display list came back from the records file: the record's blocks and handles were the
// saved run's, so they are forgotten (never freed) and the movie is opened again from its icon.
void RebuildMovie(DisplayObject* o, uint32_t icon) {
  uint8_t* r = Bytes(o);
  for (size_t at : {kFmChunkList, kFmChunk1, kFmMaskBitmap, kFmMaskInfo, kFmFrameInfo, kFmFrameBitmap, kMovieData})
    StoreU32LE(r + at, 0);
  // Only 5, the frame-based success, goes on, as this runs from the frame-based procedure's
  // restore message.
  if (!ResolveLibraryRef(icon) || OpenIconMovie(r, icon) != 5) {
    // Nothing to play: the copy stays cleared and the object no longer steps.
    StoreU32LE(r + kMovieDone, 1);
    MovieLinks().SetMover(r, 0);
    return;
  }
  MovieLinks().Place(o, icon);
  ApplyMovieSettings(r, icon, MovieLinks().MotionOf(o));
}

// Property 1700 names another movie file: the object goes and the movie is shown again in its place in
// the display order.
void ReloadIconMovie(uint32_t icon) {
  DisplayServices& d = Display();
  uint16_t sequence = 0;
  WithMovie(icon, [&](DisplayObject* o) {
    const uint8_t* r = Bytes(o);
    // The icon tail is the last kIconTailSize bytes of the object, so the sequence is found by
    // counting back from its size. It must be read before the erase below, and a result of 0
    // leaves the new object with the number ShowIconMovie gives it.
    sequence = LoadU16LE(r + LoadU16LE(r + kObjSize) - kIconTailSize + kTailSequence);
  });
  d.EraseIconObject(icon, kMovieSubId);
  d.UpdateScreen();
  ShowIconMovie(icon);
  if (sequence) d.SetIconObjectSequence(icon, kMovieSubId, sequence);
}

}  // namespace

void ApplyMovieSettings(uint8_t* r, uint32_t icon, const MovieMotion& motion) {
  const uint32_t node = ResolveLibraryRef(icon);
  if (!node) return;
  const uint16_t mode = static_cast<uint16_t>(NodeGetAttr(node, kAttrMoviePlayMode));
  // The old mode is read before the new one overwrites it, because the next lines record whether
  // the movie gains or loses a controller. Changing between 5 and 6 does not count as a change.
  const uint16_t before = LoadU16LE(r + kMoviePlayMode);
  const bool controller = mode == 5 || mode == 6;
  StoreU32LE(r + 118, controller != (before == 5 || before == 6) ? 1 : 0);
  StoreU16LE(r + 122, controller ? mode : 0);
  StoreU16LE(r + kMoviePlayMode, mode);
  uint16_t repeats = 0;
  if (mode == 1) repeats = static_cast<uint16_t>(GetIconPropertyInt(icon, kPropMovieTimes, 1));
  if (mode == 4) StoreU16LE(r + kMoviePassesPerMotion, static_cast<uint16_t>(GetIconPropertyInt(icon, kPropMoviePasses, 0)));
  StoreU16LE(r + kMovieRepeats, repeats);
  const int32_t last = static_cast<int32_t>(LoadU32LE(r + kMovieLastIndex));
  // Properties count frames from 1 and the record from 0. A start of 5 is stored as 4, and the
  // default 0 becomes -1 and is clamped to 0.
  StoreI32LE(r + kMovieStartFrame, ClampRange(GetIconPropertyInt(icon, kPropMovieStart, 0) - 1, 0, last));
  int32_t end = ClampRange(GetIconPropertyInt(icon, kPropMovieEnd, last + 1) - 1, 0, last);
  // An end that comes out as frame 0 without the property being present means the whole movie.
  // When the property is present, an end of 1 is kept and gives frame 0.
  if (end == 0 && !NodeHasProp(node, kPropMovieEnd)) end = last;
  StoreI32LE(r + kMovieEndFrame, end);
  StoreU32LE(r + kMovieWait, NodeGetAttr(node, kAttrMovieConcurrencyMode) == 0 ? 1 : 0);
  const uint16_t everyFrame = NodeGetAttr(node, kAttrMovieEveryFrame) ? 1 : 0;
  StoreU16LE(r + kMovieEveryFrame, everyFrame);
  const bool frameMovie = LoadU16LE(r + kMovieKind) == 2;
  // The default 9999 is capped to 240 by MovieStart, which for a movie showing every frame gives
  // duration 0, so it plays untimed.
  double rate = GetIconPropertyReal(icon, kPropMovieRate, everyFrame && frameMovie ? 9999 : 0);
  // The movie's own rate fills in only when the icon has no rate property. A property that
  // evaluates to 0 is kept, and the movie stands still.
  if (rate == 0 && !NodeHasProp(node, kPropMovieRate)) {
    uint32_t length = 0;
    if (const uint8_t* d = NodeLock(node, kPropFrameMovie, &length)) {
      if (length >= kFrameMovieDescriptionSize) rate = LoadU16LE(d + 34);
      NodeUnlock(node, kPropFrameMovie, 0);
    }
  }
  if (!frameMovie && rate == 0 && !NodeHasProp(node, kPropMovieRate)) {
    uint8_t facts[kHostedDescriptionBytes] = {};
    // The host's figure is preferred, and the stored description serves when the host gives none.
    if (Modules().GetHostedMovieRect(r, facts)) rate = LoadU16LE(facts + 6);
    if (rate == 0) {
      uint32_t length = 0;
      if (const uint8_t* d = NodeLock(node, kPropHostedMovie, &length)) {
        if (length >= 8) rate = LoadU16LE(d + 6);
        NodeUnlock(node, kPropHostedMovie, 0);
      }
    }
  }
  StoreDoubleLE(r + kMovieRate, rate);
  // A movie standing on its end frame would have nothing left to play, so -1 makes MovieStart
  // begin again at the first frame. With a range of 0 to 9 played forwards, frame 9 restarts at 0,
  // while frame 5 continues from 5.
  if (LoadI32LE(r + kMovieFrame) == end) StoreI32LE(r + kMovieFrame, -1);
  MovieStart(r, 0, motion);
  if (!frameMovie) {
    // The host takes the rate as the two words of its f64.
    const uint64_t bits = LoadU64LE(r + kMovieRate);
    Modules().UpdateHostedMovie(r, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
  }
}

int32_t FrameMovieObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  uint8_t* r = Bytes(o);
  auto* p = static_cast<ObjectParams*>(parameter);
  const uint32_t icon = LoadU32LE(r + kFmIcon);
  MovieObjectLinks& links = MovieLinks();
  // Runs before the switch so that an animation step already sees the done flag or new timing that
  // the object's motion calls for.
  FollowMotion(o, message, icon);
  switch (message) {
    case kMsgPaint:
      if (p && p->dc) {
        // Clipping changes the device context, so its state is saved first and restored even when
        // nothing is left to draw.
        const int saved = plat::SaveDC(p->dc);
        plat::RECT b{};
        Display().DisplayObjectBounds(o, &b);
        if (Display().ClipToOwnList(o, b, p->dc)) FrameMovieDraw(icon, r, p->dc, b, b);
        plat::RestoreDC(p->dc, saved);
      }
      return links.BaseProc(o, message, parameter);
    case kMsgAnimate:
      return PlayStepped(icon, links.BaseProc(o, message, parameter));
    case kMsgErase:
      MediaEnded(icon);
      return links.BaseProc(o, message, parameter);
    case kMsgFree:
      // The movie's own resources are closed while the record is still there to name them, before
      // the base procedure handles the free.
      FrameMovieClose(r);
      return links.BaseProc(o, message, parameter);
    case kMsgRestoreState:
      RebuildMovie(o, icon);
      return links.BaseProc(o, message, parameter);
    case kMsgPause: {
      if (LoadU32LE(r + kMovieHeld)) return 0;
      // A nonzero argument means run. Missing parameters count as a pause.
      const bool runs = p && p->arg;
      Stopwatch sw = LoadStopwatch(r + kMovieStopwatch);
      StopwatchControl(&sw, runs ? kSwResume0 : kSwPause0);
      StoreStopwatch(r + kMovieStopwatch, sw);
      StoreU32LE(r + kMoviePaused, runs ? 0 : 1);
      return 0;
    }
    default:
      return links.BaseProc(o, message, parameter);
  }
}

// The hosted kind: the movie host's procedure does the drawing and the stepping; play's end and erasing
// release the flowline and reach the sync points as for frame-based movies.
int32_t HostedMovieKindProc(DisplayObject* o, uint16_t message, void* parameter) {
  uint8_t* r = Bytes(o);
  auto* p = static_cast<ObjectParams*>(parameter);
  const uint32_t icon = LoadU32LE(r + kFmIcon);
  ModulesServices& m = Modules();
  FollowMotion(o, message, icon);
  switch (message) {
    case kMsgAnimate:
      return PlayStepped(icon, m.HostedMovieObjectProc(o, message, parameter));
    case kMsgErase:
      MediaEnded(icon);
      return m.HostedMovieObjectProc(o, message, parameter);
    case kMsgPause: {
      if (LoadU32LE(r + kMovieHeld)) return 0;
      const uint32_t paused = p && p->arg ? 0 : 1;
      const bool changed = paused != LoadU32LE(r + kMoviePaused);
      StoreU32LE(r + kMoviePaused, paused);
      // The host procedure gets one step so that it can act on the changed flag. The call bypasses
      // PlayStepped, so its answer is not taken as the end of play.
      if (changed) m.HostedMovieObjectProc(o, kMsgAnimate, nullptr);
      return 0;
    }
    case kMsgSaveState:
      return 0;
    default:
      return m.HostedMovieObjectProc(o, message, parameter);
  }
}

int32_t ShowIconMovie(uint32_t icon) {
  DisplayServices& d = Display();
  int32_t result = 0;
  // An object already on display is reused: it moves to the icon's present sequence and gets fresh
  // settings, but its media is not opened again.
  const bool existing = WithMovie(icon, [&](DisplayObject* o) {
    d.SetIconObjectSequence(icon, kMovieSubId, d.GetIconSequence(icon));
    d.NextSequenceNumber();
    ApplyMovieSettings(Bytes(o), icon, MovieLinks().MotionOf(o));
    result = LoadU32LE(Bytes(o) + kMovieDone) ? 4 : 3;
  });
  if (!existing) {
    // The buffer leaves room for the icon tail, while the stored size covers the movie record
    // alone. The frame starts at -1 so that the first MovieStart chooses the range's first frame.
    std::vector<uint8_t> full(kMovieRecordSize + kIconTailSize, 0);
    uint8_t* r = full.data();
    StoreU16LE(r + kObjSize, kMovieRecordSize);
    StoreI32LE(r + kMovieFrame, -1);
    const int32_t opened = OpenIconMovie(r, icon);
    uint32_t id = 0;
    if (opened == 5 || opened == 1) {
      const uint32_t node = ResolveLibraryRef(icon);
      const bool hosted = opened == 1;
      const uint16_t depth = hosted ? ((LoadU16LE(r + kMovieFlags) & kMovieFlagHostedDepth4) ? 4 : 8)
                                    : NodeGetAttr(node, kAttrMovieDeep) && LoadU32LE(r + kFmDrawMode) == 3 ? 8 : 4;
      const int32_t layer = g_layerIcon == icon ? g_layer : d.GetIconLayer(icon, kPropMovieLayer);
      d.ClearPendingTransition();
      id = d.CreateIconObject(r, hosted ? HostedMovieKindProc : FrameMovieObjectProc, icon, kMovieSubId, depth, layer);
      // No object took over the record, so what opening acquired has to be given back here,
      // including the description copy.
      if (!id) {
        if (hosted)
          Modules().HostedMovieRelease(r);
        else
          FrameMovieClose(r);
        if (const MemHandle copy = LoadU32LE(r + kMovieData)) MemFree(copy);
      }
    }
    if (!id) {
      // No movie will start or end for this icon, so both sync points are reached now, and nothing
      // is left waiting for them.
      SyncPointReached(1, kNodeMovie, icon);
      SyncPointReached(2, kNodeMovie, icon);
      // A movie that opened but got no object reports 5. Otherwise the sign is turned, so -2 from
      // the missing host becomes 2, and 0 stays 0.
      return opened == 5 || opened == 1 ? 5 : opened < 0 ? -opened : 0;
    }
    d.SetIconObjectSequence(icon, kMovieSubId, d.NextSequenceNumber());
    RaiseEventNow(kEventLayerChanged, icon);
    WithMovie(icon, [&](DisplayObject* o) {
      MovieLinks().Place(o, icon);
      // Only this concurrency mode follows later changes to the properties. The until condition is
      // not in the list because it is registered below for mode 2, whatever the concurrency.
      if (NodeGetAttr(ResolveLibraryRef(icon), kAttrMovieConcurrencyMode) == 2) {
        for (uint16_t property : {kPropMovieRate, kPropMovieStart, kPropMovieEnd, kPropMovieTimes, kPropMoviePasses,
                                  kPropMovieLayer, kPropMovieFile})
          AddTrigger(kTriggerMovie, icon, static_cast<int16_t>(property), 0, 0);
      }
      ApplyMovieSettings(Bytes(o), icon, MovieLinks().MotionOf(o));
      // Comes after ApplyMovieSettings, which writes the play mode tested here.
      if (LoadU16LE(Bytes(o) + kMoviePlayMode) == 2)
        AddTrigger(kTriggerMovie, icon, static_cast<int16_t>(kPropMovieUntil), kTrigTruthValue, 0);
      result = LoadU32LE(Bytes(o) + kMovieDone) ? 4 : 3;
    });
  }
  SyncPointReached(1, kNodeMovie, icon);
  d.UpdateScreen();
  g_layerIcon = 0;
  return result;
}

int32_t PlayIconMovie(uint32_t icon) {
  int32_t plays = 0;
  if (!WithMovie(icon, [&](DisplayObject* o) {
        // Puts the movie back to the start of its previous range. The settings applied next may
        // change the range, and MovieStart then moves the frame if it falls outside.
        StoreI32LE(Bytes(o) + kMovieFrame, LoadI32LE(Bytes(o) + kMovieRangeStart));
        ApplyMovieSettings(Bytes(o), icon, MovieLinks().MotionOf(o));
        plays = LoadU32LE(Bytes(o) + kMovieDone) ? 0 : 1;
      }))
    plays = ShowIconMovie(icon) == 3 ? 1 : 0;
  RaiseEvent(kEventMovieStarted, icon);
  RaiseEvent(kEventMovieShown, icon);
  return plays;
}

int32_t IsMoviePlaying(uint32_t icon) {
  if (icon) {
    int32_t plays = 0;
    WithMovie(icon, [&](DisplayObject* o) { plays = LoadU32LE(Bytes(o) + kMovieDone) ? 0 : 1; });
    return plays;
  }
  int32_t any = 0;
  Display().ForEachIconObject(
      [](DisplayObject* o, void* context) -> int32_t {
        uint32_t owner = 0;
        uint16_t sub = 0;
        Display().IconObjectKeyOf(o, &owner, &sub);
        const DisplayObjectProc kind = Display().IconObjectKindOf(o);
        // The procedure pointer identifies a movie record, so the done flag is read only from
        // objects that have that layout.
        if ((kind == FrameMovieObjectProc || kind == HostedMovieKindProc) && NodeGetType(owner) == kNodeMovie &&
            !LoadU32LE(Bytes(o) + kMovieDone)) {
          *static_cast<int32_t*>(context) = 1;
          return 0;
        }
        return 1;
      },
      &any);
  return any;
}

int32_t GetMovieFrame(uint32_t icon) {
  int32_t frame = 1;
  WithMovie(icon, [&](DisplayObject* o) { frame = LoadI32LE(Bytes(o) + kMovieFrame) + 1; });
  return frame;
}

int32_t GetMovieRate(uint32_t icon) {
  int32_t rate = 0;
  // The fraction is dropped, so 29.97 reads as 29. The sign is kept for movies with a negative
  // rate.
  WithMovie(icon, [&](DisplayObject* o) { rate = static_cast<int32_t>(LoadDoubleLE(Bytes(o) + kMovieRate)); });
  return rate;
}

int32_t GetMovieFrameCount(uint32_t icon) {
  int32_t count = 0;
  WithMovie(icon, [&](DisplayObject* o) { count = static_cast<int32_t>(LoadU32LE(Bytes(o) + kMovieLastIndex)) + 1; });
  return count;
}

void SetMovieLayerOverride(uint32_t icon, int32_t layer) {
  g_layerIcon = icon;
  g_layer = layer;
}

void MovieTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t) {
  if (static_cast<uint16_t>(property) == kPropMovieFile) {
    // Handled before WithMovie because reloading erases the object, which must not happen while
    // the code below holds a pointer to it. An icon without an object is left alone rather than
    // shown.
    if (!Display().IconObjectExists(icon, kMovieSubId)) return;
    ReloadIconMovie(icon);
    RaiseEvent(kEventMovieReloaded, icon);
    return;
  }
  WithMovie(icon, [&](DisplayObject* o) {
    uint8_t* r = Bytes(o);
    const int32_t n = value ? ValueAsInteger(value) : 0;
    const int32_t last = static_cast<int32_t>(LoadU32LE(r + kMovieLastIndex));
    switch (static_cast<uint16_t>(property)) {
      case kPropMovieStart:
      case kPropMovieEnd:
        // A missing value counts as 0 and clamps to the first frame. MovieStart then keeps the
        // current frame if it still lies in the new range, and its goTo of 1 makes a hosted movie
        // really move when it does not.
        StoreI32LE(r + (property == static_cast<int16_t>(kPropMovieStart) ? kMovieStartFrame : kMovieEndFrame),
                   ClampRange(n - 1, 0, last));
        MovieStart(r, 1, MovieLinks().MotionOf(o));
        break;
      case kPropMovieRate:
        StoreDoubleLE(r + kMovieRate, value ? ValueAsReal(value) : 0);
        MovieStart(r, 1, MovieLinks().MotionOf(o));
        RaiseEvent(kEventMovieShown, icon);
        break;
      case kPropMovieTimes:
      case kPropMoviePasses:
        StoreU16LE(r + kMovieRepeats, static_cast<uint16_t>(n));
        MovieStart(r, 1, MovieLinks().MotionOf(o));
        break;
      case kPropMovieUntil:
        // A true condition ends play. A later false one does not start it again.
        if (value && ValueToBoolean(value)) StoreU32LE(r + kMovieDone, 1);
        break;
      case kPropMovieLayer:
        Display().SetObjectLayer(icon, kMovieSubId, Display().ClampIconLayer(icon, n), 0);
        break;
      default:
        break;
    }
  });
}

void InstallMovieIconServices() {
  SetTriggerKindHandler(kTriggerMovie, MovieTriggerHandler);
  EngineServices& e = Engine();
  e.GetMovieFrame = GetMovieFrame;
  e.IsMoviePlaying = IsMoviePlaying;
  e.GetMovieLength = GetMovieFrameCount;
  e.GetMovieRate = GetMovieRate;
  e.PauseIconMovie = [](uint32_t icon, int32_t hold) {
    WithMovie(icon, [&](DisplayObject* o) { PauseMovie(Bytes(o), hold); });
  };
  e.PlayIconMovie = [](uint32_t icon) { PlayIconMovie(icon); };
  e.SeekIconMovie = [](uint32_t icon, int32_t frame) {
    WithMovie(icon, [&](DisplayObject* o) { SeekMovie(Bytes(o), frame); });
  };
  e.ShowIconMovie = [](uint32_t icon) { ShowIconMovie(icon); };
  e.SetMovieLayerOverride = SetMovieLayerOverride;
  LaterLinks& l = Later();
  l.ShowIconMovie = [](uint32_t icon) -> int32_t {
    const int32_t shown = ShowIconMovie(icon);
    // Callers of this link get 0 for a movie that was shown, whether playing or done, and the
    // error number otherwise. Nothing to show is also 0.
    return shown == 3 || shown == 4 ? 0 : shown;
  };
  l.IsIconMoviePlaying = IsMoviePlaying;
}
