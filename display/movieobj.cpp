/*
 * Steps a movie object through its frame range and has the changed area repainted. The playback
 * state sits in the object's byte record. A tick message goes through AdvanceMovie to
 * NextMovieFrame, which picks a frame by elapsed time or by stepping, and then, if the frame
 * changed, to SetMovieFrame, which stores it and queues the repaint. MovieObjectProc passes what
 * it does not handle to the default procedure, and the installed links let other code set frames,
 * read the motion and place the object.
 */
#include "display/movieobj.h"

#include <cstdlib>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/mem32_w.h"
#include "display/animate.h"
#include "display/dispicon.h"
#include "display/iconobj.h"
#include "engine/movieicon.h"

namespace {

uint16_t DataKind(const uint8_t* b) {
  const MemHandle data = LoadU32LE(b + kMovieData);
  const auto* p = data ? static_cast<const uint8_t*>(MemLock(data)) : nullptr;
  if (!p) return 0;
  const uint16_t kind = MemSize(data) >= 2 ? LoadU16LE(p) : 0;
  MemUnlock(data);
  return kind;
}

// A frame movie's width and height (words 8 and 9 of its data); 0 when they cannot be read.
plat::RECT MovieSize(const uint8_t* b) {
  const MemHandle data = LoadU32LE(b + kMovieData);
  const auto* p = data ? static_cast<const uint8_t*>(MemLock(data)) : nullptr;
  plat::RECT r{0, 0, 0, 0};
  // The two words occupy bytes 16 to 19, so at least 20 bytes must be there.
  if (p && MemSize(data) >= 20) r = {0, 0, LoadU16LE(p + 16), LoadU16LE(p + 18)};
  if (p) MemUnlock(data);
  return r;
}

bool InBounds(const DisplayObject* o, int32_t x, int32_t y) {
  const plat::RECT b = ObjectBounds(o);
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

}  // namespace

// A call can move the last-tick mark and the pass count, so make it once per tick and do not use
// it to peek at the next frame.
int32_t NextMovieFrame(DisplayObject* o, int32_t* done) {
  uint8_t* b = ObjectBytes(o);
  if (done) *done = 0;
  const int32_t start = LoadI32LE(b + kMovieRangeStart);
  const int32_t end = LoadI32LE(b + kMovieRangeEnd);
  const int32_t current = LoadI32LE(b + kMovieFrame);
  if (start == end) return start;
  const int32_t direction = end > start ? 1 : -1;
  const uint32_t duration = LoadU32LE(b + kMovieDuration);
  const uint16_t repeats = LoadU16LE(b + kMovieRepeats);
  const Stopwatch sw = LoadStopwatch(b + kMovieStopwatch);
  if (LoadU16LE(b + kMovieEveryFrame) == 0) {
    if (duration == 0) return current;
    // Both ends are counted, with the direction's sign: 0 to 9 gives 10 and 9 to 0 gives -10. In
    // this mode frames are skipped when ticks come late.
    const int32_t span = (end - start) + direction;
    int32_t phase = 0;
    if (StopwatchCycle(&sw, duration, span, repeats, &phase)) {
      if (done) *done = 1;
      return end;
    }
    return start + phase;
  }
  const bool frameMovie = DataKind(b) == kMovieDataFrame;
  if (frameMovie) {
    if (LoadU16LE(b + kMovieFlags) & kMovieFlagHold) return current;
    const uint32_t frames = static_cast<uint32_t>(std::abs(end - start)) + 1;
    const uint32_t now = StopwatchElapsed(&sw);
    const uint32_t last = LoadU32LE(b + kMovieLastTick);
    // With 10 frames in 1000 ms a step waits until 100 ms have passed. The unsigned difference
    // stays right when the tick counter wraps.
    if (now - last < duration / frames) return current;
    StoreU32LE(b + kMovieLastTick, now);
  }
  const int32_t next = current + direction;
  const bool past = direction > 0 ? next > end : next < end;
  if (!past && current >= 0) return next;
  // A negative frame means none has been shown yet, so play begins at the start without counting a
  // pass.
  if (current < 0) return start;
  const uint16_t passes = static_cast<uint16_t>(LoadU16LE(b + kMoviePassesDone) + 1);
  StoreU16LE(b + kMoviePassesDone, passes);
  // Zero repeats means no limit; with 2, the second passing of the end reports done and stays on
  // the last frame.
  if (repeats != 0 && passes >= repeats) {
    if (done) *done = 1;
    return end;
  }
  return start;
}

void SetMovieFrame(DisplayObject* o, uint32_t frame) {
  uint8_t* b = ObjectBytes(o);
  StoreU32LE(b + kMovieFrame, frame);
  if (DataKind(b) != kMovieDataFrame) return;
  // Until frames are composed the whole movie changes.
  plat::RECT area = MovieSize(b);
  const plat::RECT bounds = ObjectBounds(o);
  plat::OffsetRect(&area, bounds.left, bounds.top);
  const plat::RECT window = DisplayWindowRect();
  plat::RECT clipped;
  if (LoadU32LE(b + kMovieDrawMode) == 3) InvalidateObjectRect2(o, area);
  else if (plat::IntersectRect(&clipped, &area, &window))
    SetObjectLayerList(o, AddDirtyRect(ObjectLayerList(o), clipped));
  SetDisplayDirty(1);
}

void AdvanceMovie(DisplayObject* o) {
  uint8_t* b = ObjectBytes(o);
  if (LoadU32LE(b + kMoviePaused) || LoadU32LE(b + kMovieDone)) return;
  int32_t done = 0;
  const int32_t frame = NextMovieFrame(o, &done);
  if (done) StoreU32LE(b + kMovieDone, 1);
  // A frame outside 0 to the last index is dropped and the present one stays, though the done flag
  // is already stored.
  if (frame != LoadI32LE(b + kMovieFrame) && frame >= 0 &&
      static_cast<uint32_t>(frame) <= LoadU32LE(b + kMovieLastIndex))
    SetMovieFrame(o, static_cast<uint32_t>(frame));
}

int32_t MovieObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  uint8_t* b = ObjectBytes(o);
  switch (message) {
    case kMsgPaint:
      // A frame movie's own procedure has drawn the frame before it hands the paint on; the area behind is drawn.
      SetObjectOwnList(o, 0);
      return 0;
    case kMsgHitTest:
      if (!p || !InBounds(o, p->x, p->y)) return 0;
      p->id = ObjectId(o);
      return -1;
    case kMsgFree:
      if (const MemHandle data = LoadU32LE(b + kMovieData)) MemFree(data);
      // Cleared so that nothing later, the default procedure included, reaches the freed block
      // through the record.
      StoreU32LE(b + kMovieData, 0);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgTick:
      // Without a presentation window the tick reports 1, as a finished movie does, and no frame
      // is advanced.
      if (!Display().PresentationWindowHandle) return 1;
      AdvanceMovie(o);
      return static_cast<int32_t>(LoadU32LE(b + kMovieDone));
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

void InstallMovieObjectServices() {
  MovieObjectLinks& l = MovieLinks();
  l.SetFrame = [](uint8_t* record, uint32_t frame) { SetMovieFrame(AsObject(record), frame); };
  l.SetMover = [](uint8_t* record, uint32_t mover) { SetObjectMover(AsObject(record), mover); };
  l.BaseProc = MovieObjectProc;
  l.MotionOf = [](DisplayObject* o) {
    MovieMotion m;
    const uint32_t mode = IconObjectMotionMode(o);
    m.atRest = mode == kMotionAtRest;
    m.timedRunning = mode == kMotionTimed;
    if (m.timedRunning) m.duration = ReadMotionState(o).timed.duration;
    return m;
  };
  // The icon's positioning places the object's centre, as a Display icon's.
  l.Place = [](DisplayObject* o, uint32_t icon) {
    PlaceObjectByIcon(o, icon);
    // The own list is emptied first; in the other order the area just queued would be lost.
    SetObjectOwnList(o, 0);
    SendObjectMessage(o, kMsgQueueOwn, nullptr);
  };
}
