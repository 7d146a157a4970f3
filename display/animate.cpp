/*
 * Moves icon display objects along timed paths or under a drag, with each object's motion state
 * kept as packed bytes in its tail. Functions load those bytes into a struct, change the copy and
 * write it back, so an unwritten change is lost. A timed motion is set by SetTimedMotion, advanced
 * by StepObject in each pass of the motion task and closed by EndObjectMotion; a drag runs from
 * BeginIconObjectDrag through DragObjectsTo to EndDrags. Path points sit in separate blocks that
 * the state only refers to, so copies of a state share them and one owner frees them.
 * ReadGlobalTempo sets the shared g_tempo, and RunPass uses it.
 */
#include "display/animate.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/byteio.h"
#include "base/node.h"
#include "base/set.h"
#include "base/unpack.h"
#include "display/dirtyrect.h"
#include "display/dispicon.h"
#include "display/iconobj.h"
#include "display/motionicon.h"
#include "display/screen_w.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/laterlinks.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

// Movability of an icon's main object (type-specific byte 3, bits 6-7): 2 by the icon's motion settings,
// 3 anywhere on the screen.
constexpr uint32_t kAttrMovability = 0x020306C0;
constexpr uint32_t kMovableByMotion = 2;
constexpr uint32_t kMovableOnScreen = 3;
constexpr uint32_t kPositionOnPath = 2;
constexpr uint32_t kPositionInArea = 4;
constexpr uint16_t kPropPath = 15;
constexpr uint16_t kPropArea = 16;
constexpr uint16_t kPropBaseX = 1027, kPropBaseY = 1028, kPropEndX = 1029, kPropEndY = 1030;
// The piece's menu bar lies over the presentation (root options).
constexpr uint32_t kAttrMenuBarShown = 0x02000204;
constexpr uint32_t kAttrMenuBarOver = 0x02010640;
// The depth an object is sent to while it moves; RestDepth gives the one it goes back to.
constexpr uint16_t kObjectsDepth = kObjClassObjects;

// With next at 0, the first pass after the tempo is switched on ticks at once.
struct Tempo {
  uint32_t on = 0;
  uint32_t interval = 0;
  uint64_t next = 0;
};
Tempo g_tempo;

// Joins both halves of the counter, so that now + interval does not wrap as a 32-bit sum would.
uint64_t TickNow() {
  const Int64Pair t = TickCounterAdvance(&ProgramTickCounter());
  return uint64_t{t.high} << 32 | t.low;
}

// Points into the live object, so it is to be used only while the object is locked.
uint8_t* MotionBytes(DisplayObject* o) { return IconTail(o) + kTailMotion; }
const uint8_t* MotionBytes(const DisplayObject* o) { return IconTail(o) + kTailMotion; }

uint16_t RestDepth(const DisplayObject* o) { return LoadU16LE(IconTail(o) + kTailClass); }

void SendDepth(DisplayObject* o, uint16_t depth) {
  ObjectParams p;
  p.arg = depth;
  SendObjectMessage(o, kMsgSetClass, &p);
}

// The one place a mode changes: event 4 exactly when it does.
void ChangeMode(DisplayObject* o, ObjectMotionState* s, uint32_t mode) {
  // An unchanged mode returns without writing anything, so callers store their other changes
  // first, as SetDragTrack and EndObjectMotion do.
  if (s->mode == mode) return;
  s->mode = mode;
  // Stored before the event is raised, so that a handler reading the object finds the new mode.
  WriteMotionState(o, *s);
  RaiseEvent(kEventMotionMode, IconObjectKey(o).icon);
}

plat::POINT Centre(const plat::RECT& r) {
  plat::POINT c;
  RectCentre(r, &c);
  return c;
}

// A drag's bounds may come back from a records file with corners anywhere in 32 bits: a corner beyond what
// a moved rectangle can hold stops at that edge instead of wrapping round.
int32_t HeldInPlane(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x3FFFFFFF, 0x3FFFFFFF)); }

// The top-left corner that puts the bounds' centre on the point: (left - right) / 2 and (top - bottom) / 2,
// each truncated toward zero, from the point.
plat::POINT TopLeftFor(const plat::RECT& b, plat::POINT centre) {
  // Widened to 64 bits because left - right can overflow 32. For edges 10 and 21 and a centre of
  // 100, (10 - 21) / 2 is -5 and the corner is 95.
  return {HeldInPlane(int64_t{centre.x} + (int64_t{b.left} - b.right) / 2),
          HeldInPlane(int64_t{centre.y} + (int64_t{b.top} - b.bottom) / 2)};
}

// The caller writes the state back afterwards; otherwise the tail would go on naming freed blocks.
void FreePaths(ObjectMotionState* s) {
  CurveFree(&s->timed.path);
  CurveFree(&s->drag.path);
}

// ---- The motion task's pass.

struct Pass {
  bool tick = false;
  bool work = false;
  // Indices of the Motion icons whose motions ended in this pass; 0 until the first one ends.
  MemHandle finished = 0;
};

// Visits one object in a pass: first its timed motion, then its mover, since an object may have
// both. Returning 1 keeps the walk going.
int32_t StepObject(DisplayObject* o, uintptr_t a, uintptr_t) {
  auto* pass = reinterpret_cast<Pass*>(a);
  ObjectMotionState s = ReadMotionState(o);
  if (s.mode == kMotionTimed) {
    // Set even when the motion ends in this very pass, so the task gets one more pass before it
    // can be dropped.
    pass->work = true;
    if (!StepTimedMotion(o, &s)) {
      // The low half of the icon number is its index, the high half its file. Index 0 means that
      // no icon is waiting for this motion.
      const uint16_t index = static_cast<uint16_t>(s.position.icon & 0xFFFF);
      if (index) {
        if (!pass->finished) pass->finished = SetNew();
        if (pass->finished) SetAdd(pass->finished, index);
      }
      // At rest, GetObjectMotionState reports the stored fraction, so the last live one is kept
      // here. It must be written before EndObjectMotion, which reads the state afresh from the
      // tail.
      s.position.fraction = static_cast<Fixed>(s.timed.current);
      WriteMotionState(o, s);
      EndObjectMotion(o);
    }
  }
  if (LoadU32LE(IconTail(o) + kTailMover)) {
    pass->work = true;
    ObjectParams p;
    p.arg = pass->tick ? 1 : 0;
    // A nonzero answer means the mover is done, and clearing it stops further steps.
    if (SendObjectMessage(o, kMsgAnimate, &p)) SetObjectMover(o, 0);
  }
  return 1;
}

// Puts the file number back over the index: file 2 and index 5 give 0x00020005.
int CompleteFinished(uint16_t index, void*) {
  MotionCompleted(uint32_t{Engine().CurrentPieceFile} << 16 | index);
  return 1;
}

uint32_t RunPass() {
  Pass pass;
  if (g_tempo.on) {
    const uint64_t now = TickNow();
    // The next tick is counted from now, so missed ticks are dropped and not caught up. With an
    // interval of 500 and next at 1000, a pass at 1700 ticks once and sets next to 2200.
    if (g_tempo.next < now) {
      g_tempo.next = now + g_tempo.interval;
      pass.tick = true;
    }
  }
  if (pass.tick) Modules().SendKivoNotification(kKivoNotifyTempo, 0);
  ForEachDisplayObject(StepObject, reinterpret_cast<uintptr_t>(&pass), 0, nullptr);
  // Completions wait until the walk is over, so MotionCompleted is not called while the display
  // objects are being visited.
  if (pass.finished) {
    SetForEach(pass.finished, 1, CompleteFinished, nullptr);
    SetFree(pass.finished);
  }
  // Clients waiting for the tempo keep the task alive even when nothing on the screen moves.
  return pass.work || Modules().KivoNotificationClientCount(kKivoNotifyTempo) > 0 ? 1 : 0;
}

// ---- Dragging.

int32_t DragOne(DisplayObject* o, uintptr_t a, uintptr_t) {
  if (IconObjectMotionMode(o) != kMotionDragged) return 1;
  const auto* at = reinterpret_cast<const plat::POINT*>(a);
  ObjectMotionState s = ReadMotionState(o);
  // The constraint may move the track on to another segment, so the state is written back for the
  // next drag step to start from.
  const plat::POINT q = TrackConstrain(&s.drag, at->x, at->y);
  WriteMotionState(o, s);
  const plat::POINT corner = TopLeftFor(ObjectBounds(o), q);
  MoveObjectTopLeft(o, corner.x, corner.y);
  return 1;
}

int32_t EndOne(DisplayObject* o, uintptr_t, uintptr_t) {
  if (IconObjectMotionMode(o) != kMotionDragged) return 1;
  ObjectMotionState s = ReadMotionState(o);
  const plat::RECT bounds = ObjectBounds(o);
  // The fraction is worked out from the path, so this has to come before EndObjectMotion frees it.
  if (s.drag.kind == kTrackPath) {
    const plat::POINT c = Centre(bounds);
    s.position.fraction = TrackPosition(s.drag, c.x, c.y);
    WriteMotionState(o, s);
  }
  // Moved somewhere else by the learner, the object no longer stands where a Motion icon put it.
  const plat::RECT before = ObjectRecordedRect(o);
  // Bounds that match the recorded rectangle on all four edges keep their last positioner.
  if (std::memcmp(&before, &bounds, sizeof bounds) != 0) StoreU32LE(IconTail(o) + kTailLastPositioner, 0);
  EndObjectMotion(o);
  return 1;
}

plat::RECT PresentationArea() {
  // Without a presentation window the size stays zero, and only the offsets below apply.
  plat::RECT r{0, 0, 0, 0};
  if (const plat::HWND w = Display().PresentationWindowHandle) plat::GetClientRect(w, &r);
  int32_t sx = 0, sy = 0;
  Display().GetScrollOffset(&sx, &sy);
  // Shifts the client area by the scroll offset, so that its limits can be compared with object
  // bounds.
  RectOffset(&r, sx, sy);
  const uint32_t root = uint32_t{Engine().CurrentPieceFile} << 16 | 1;
  // The bar takes room from the top only when both root options are set and it is showing at the
  // moment.
  if (NodeGetAttr(root, kAttrMenuBarShown) && NodeGetAttr(root, kAttrMenuBarOver) && Shell().IsMenuBarShown())
    r.top += Shell().MenuBarHeight();
  return r;
}

}  // namespace

// ---- An icon's stored line, area and path.

int32_t IconStoredCorners(uint32_t icon, int32_t out[4]) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, kPropArea, &length);
  if (!p) return 0;
  // Four 16-bit values need 8 bytes. A shorter property leaves out untouched but is still unlocked
  // below.
  const bool whole = length >= 8;
  if (whole)
    for (int i = 0; i < 4; ++i) out[i] = LoadI16LE(p + 2 * i);
  NodeUnlock(icon, kPropArea, 0);
  return whole ? 1 : 0;
}

int32_t IconStoredPath(uint32_t icon, MotionPath* path) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, kPropPath, &length);
  if (!p) return 0;
  const int32_t ok = CurveSetPoints(path, p, length) != 0 ? 1 : 0;
  // Unlocked whether or not the points were accepted; the path stays with the caller, who frees it
  // after a failure too.
  NodeUnlock(icon, kPropPath, 0);
  return ok;
}

// ---- Stored form.

void LoadObjectMotionState(const uint8_t* p, ObjectMotionState* s) {
  // Each offset here has a twin in StoreObjectMotionState, and the two must change together, since
  // saved display lists hold these bytes.
  s->mode = LoadU32LE(p);
  const uint8_t* q = p + kMsPosition;
  s->position.icon = LoadU32LE(q);
  s->position.fraction = LoadI32LE(q + 4);
  s->position.baseX = LoadDoubleLE(q + 8);
  s->position.endX = LoadDoubleLE(q + 16);
  s->position.baseY = LoadDoubleLE(q + 24);
  s->position.endY = LoadDoubleLE(q + 32);
  const uint8_t* t = p + kMsTimed;
  s->timed.duration = LoadU32LE(t);
  s->timed.watch = LoadStopwatch(t + 4);
  // The stopwatch fills 10 bytes from offset 4, so the next field starts at 14.
  s->timed.from = LoadU32LE(t + 14);
  s->timed.to = LoadU32LE(t + 18);
  s->timed.current = LoadU32LE(t + 22);
  s->timed.repeat = LoadU32LE(t + 26);
  // Only the reference to the points is loaded, so two states read from one object name the same
  // block.
  s->timed.path = MotionPathFromBytes(t + 30);
  const uint8_t* d = p + kMsDrag;
  s->drag.kind = LoadU32LE(d);
  s->drag.dx = LoadI32LE(d + 4);
  s->drag.dy = LoadI32LE(d + 8);
  s->drag.left = LoadI32LE(d + 12);
  s->drag.top = LoadI32LE(d + 16);
  s->drag.right = LoadI32LE(d + 20);
  s->drag.bottom = LoadI32LE(d + 24);
  s->drag.segment = LoadU16LE(d + 28);
  // The segment ends at 30 and 8 reserved bytes follow, which puts the path at 38.
  s->drag.path = MotionPathFromBytes(d + 38);
}

void StoreObjectMotionState(const ObjectMotionState& s, uint8_t* p) {
  // Clears the reserved bytes as well, so the saved form holds no leftovers.
  std::memset(p, 0, kMotionStateSize);
  StoreU32LE(p, s.mode);
  uint8_t* q = p + kMsPosition;
  StoreU32LE(q, s.position.icon);
  StoreI32LE(q + 4, s.position.fraction);
  StoreDoubleLE(q + 8, s.position.baseX);
  StoreDoubleLE(q + 16, s.position.endX);
  StoreDoubleLE(q + 24, s.position.baseY);
  StoreDoubleLE(q + 32, s.position.endY);
  uint8_t* t = p + kMsTimed;
  StoreU32LE(t, s.timed.duration);
  StoreStopwatch(t + 4, s.timed.watch);
  StoreU32LE(t + 14, s.timed.from);
  StoreU32LE(t + 18, s.timed.to);
  StoreU32LE(t + 22, s.timed.current);
  StoreU32LE(t + 26, s.timed.repeat);
  MotionPathToBytes(s.timed.path, t + 30);
  uint8_t* d = p + kMsDrag;
  StoreU32LE(d, s.drag.kind);
  StoreI32LE(d + 4, s.drag.dx);
  StoreI32LE(d + 8, s.drag.dy);
  StoreI32LE(d + 12, s.drag.left);
  StoreI32LE(d + 16, s.drag.top);
  StoreI32LE(d + 20, s.drag.right);
  StoreI32LE(d + 24, s.drag.bottom);
  StoreU16LE(d + 28, s.drag.segment);
  MotionPathToBytes(s.drag.path, d + 38);
}

// Returns a copy; changes reach the object only through WriteMotionState.
ObjectMotionState ReadMotionState(const DisplayObject* o) {
  ObjectMotionState s;
  LoadObjectMotionState(MotionBytes(o), &s);
  return s;
}

void WriteMotionState(DisplayObject* o, const ObjectMotionState& s) { StoreObjectMotionState(s, MotionBytes(o)); }

// ---- The task.

void StartMotionTask() { ScheduleTask(kTaskMotion, 0, 0, 1); }
void StopMotionTask() { CancelTask(kTaskMotion, 0, 0); }
// The result of the pass tells the scheduler whether to keep the task: 0 drops it.
uint32_t MotionTask(uint32_t, uint32_t) { return RunPass(); }

void ReadGlobalTempo() {
  Value v;
  ClearValue(&v);
  const uint16_t id = SysVarIdByName("GlobalTempo");
  // Stays 0, which turns the tempo off, when the variable is missing, cannot be read or does not
  // convert to a real.
  double tempo = 0;
  if (id && GetSysVarValue(0, id, 0, &v) == 0) {
    ConvertValue(&v, kValueReal);
    if (ValueType(&v) == kValueReal) tempo = ValueReal(&v);
  }
  FreeValue(&v);
  g_tempo.on = tempo > 0 ? 1 : 0;
  if (g_tempo.on) {
    const double interval = 1000.0 / tempo;
    // A tempo of 4 gives 250 ms. A tiny tempo is held at the largest 32-bit value, because
    // converting a double that does not fit is undefined in C++. Above 1000 the interval truncates
    // to 0, and a tick comes whenever the counter has moved on between passes.
    g_tempo.interval = interval > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(interval);
  }
  g_tempo.next = 0;
}

// Turns elapsed time into a path position. The end takes two passes: the first past the duration
// gives out the end point and stores it as current, the next finds current equal to the end and
// returns 0.
int32_t AdvanceTimedMotion(TimedMotion* m, plat::POINT* out) {
  // A motion without a duration (its rate changed to 0) is at its end at once, and since its fraction never
  // passes the end it stays there in motion until it is replaced or stopped.
  Fixed f = StopwatchFraction(&m->watch, m->duration);
  if (f > kFixedOne) {
    f = kFixedOne;
    if (m->repeat) {
      // This pass still shows the end point, and the next one runs on from the restarted watch. A
      // motion that first began partway along repeats from the start of the path.
      StopwatchControl(&m->watch, kSwRestart);
      m->from = 0;
    } else if (m->to == m->current) {
      return 0;
    }
  }
  // Interpolates between from and to. With from 0x4000, to 0xC000 and f 0x8000, half of 0x8000 is
  // added and p is 0x8000. The difference is taken as signed, so a motion with to below from runs
  // backwards. The exact end skips the multiplication and its rounding.
  uint32_t p;
  if (f == kFixedOne) p = m->to;
  else if (m->from == 0 && m->to == static_cast<uint32_t>(kFixedOne)) p = static_cast<uint32_t>(f);
  else p = m->from + static_cast<uint32_t>(FixedMul(f, static_cast<Fixed>(m->to - m->from)));
  if (out) *out = CurvePointAtPosition(&m->path, static_cast<Fixed>(p));
  m->current = p;
  return 1;
}

int32_t StepTimedMotion(DisplayObject* o, ObjectMotionState* s) {
  plat::POINT point;
  const int32_t going = AdvanceTimedMotion(&s->timed, &point);
  // Written before the object moves, so whatever reads the state during the move sees the new
  // position.
  WriteMotionState(o, *s);
  // No point was filled in for a finished motion, so nothing below may run.
  if (!going) return 0;
  const plat::RECT b = ObjectBounds(o);
  const plat::POINT corner = TopLeftFor(b, point);
  // A step that lands on the same pixel causes no redraw and no moved event.
  if (corner.x != b.left || corner.y != b.top) MoveObjectTopLeft(o, corner.x, corner.y);
  return 1;
}

// ---- Setting and reading the state of a locked object.

void SetTimedMotion(DisplayObject* o, const TimedMotion* m) {
  if (!m) {
    EndObjectMotion(o);
    return;
  }
  ObjectMotionState s = ReadMotionState(o);
  // A motion read with GetTimedMotion and set again shares its points with the tail; freeing them
  // here would destroy the path being set.
  if (m->path.points != s.timed.path.points) CurveFree(&s.timed.path);
  // The object owns the path from here on, and the caller must not free it.
  s.timed = *m;
  WriteMotionState(o, s);
  // Replacing one timed motion with another raises no mode event and does not begin the motion
  // again.
  if (s.mode != kMotionTimed) {
    ChangeMode(o, &s, kMotionTimed);
    BeginObjectMotion(o);
  }
}

int32_t GetTimedMotion(const DisplayObject* o, TimedMotion* out) {
  const ObjectMotionState s = ReadMotionState(o);
  // Filled in whether or not the motion is running. The path is still the object's, so the caller
  // does not free it.
  if (out) *out = s.timed;
  return s.mode == kMotionTimed ? 1 : 0;
}

void SetDragTrack(DisplayObject* o, const DragTrack& t) {
  ObjectMotionState s = ReadMotionState(o);
  // As for a timed motion, points shared with the new track are kept. The object then owns the
  // track's path.
  if (t.path.points != s.drag.path.points) CurveFree(&s.drag.path);
  s.drag = t;
  WriteMotionState(o, s);
  ChangeMode(o, &s, kMotionDragged);
  BeginObjectMotion(o);
}

int32_t GetDragTrack(const DisplayObject* o, DragTrack* out) {
  const ObjectMotionState s = ReadMotionState(o);
  if (out) *out = s.drag;
  return s.mode == kMotionDragged ? 1 : 0;
}

// Replaces the position part alone; the mode and both paths stay as they are.
void SetObjectMotionState(DisplayObject* o, const PositionState& state) {
  ObjectMotionState s = ReadMotionState(o);
  s.position = state;
  WriteMotionState(o, s);
}

void GetObjectMotionState(const DisplayObject* o, PositionState* out) {
  const ObjectMotionState s = ReadMotionState(o);
  *out = s.position;
  // While an object moves its stored fraction is out of date, so the live one comes from the timed
  // position or from where the centre lies on the drag path.
  if (s.mode == kMotionTimed) {
    out->fraction = static_cast<Fixed>(s.timed.current);
  } else if (s.mode == kMotionDragged && s.drag.kind == kTrackPath) {
    const plat::POINT c = Centre(ObjectBounds(o));
    out->fraction = TrackPosition(s.drag, c.x, c.y);
  }
}

int32_t SetIconObjectTimedMotion(uint32_t icon, uint16_t sub, const TimedMotion* m) {
  DisplayObject* o = FindIconObject(icon, sub);
  // An object that was not found leaves nothing to unlock, and the motion's path still belongs to
  // the caller.
  if (!o) return 0;
  SetTimedMotion(o, m);
  UnlockDisplayList();
  return 1;
}

int32_t GetIconObjectTimedMotion(uint32_t icon, uint16_t sub, TimedMotion* out) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) {
    // Clears the result, so a caller that ignores the 0 does not read old values.
    if (out) *out = TimedMotion{};
    return 0;
  }
  const int32_t running = GetTimedMotion(o, out);
  UnlockDisplayList();
  return running;
}

int32_t SetIconObjectMotionState(uint32_t icon, uint16_t sub, const PositionState& state, uint32_t positioner) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return 0;
  SetObjectMotionState(o, state);
  // Done under the same lock as the position, so the two stay in step.
  StoreU32LE(IconTail(o) + kTailLastPositioner, positioner);
  UnlockDisplayList();
  return 1;
}

int32_t GetIconObjectMotionState(uint32_t icon, uint16_t sub, PositionState* out, uint32_t* positioner) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return 0;
  GetObjectMotionState(o, out);
  if (positioner) *positioner = LoadU32LE(IconTail(o) + kTailLastPositioner);
  UnlockDisplayList();
  return 1;
}

// ---- Beginning, ending and moving.

void BeginObjectMotion(DisplayObject* o) {
  SendObjectMessage(o, kMsgMoved, nullptr);
  const uint16_t flags = ObjectFlags(o);
  // An object with the screen class and the cut-out flag together keeps its depth; the others go
  // to the objects' depth while they move.
  if ((flags & (kObjClassScreen | kObjCutOut)) != (kObjClassScreen | kObjCutOut)) SendDepth(o, kObjectsDepth);
  // Reads the mode from the tail, so it must be stored by now. Drags need no task, as
  // DragObjectsTo moves them.
  if (IconObjectMotionMode(o) == kMotionTimed) StartMotionTask();
}

// Frees the paths, restores the depth and only then changes the mode, so the event finds a
// finished object. Anything still needed from a path must be read before this call.
void EndObjectMotion(DisplayObject* o) {
  ObjectMotionState s = ReadMotionState(o);
  FreePaths(&s);
  WriteMotionState(o, s);
  SendDepth(o, RestDepth(o));
  ChangeMode(o, &s, kMotionAtRest);
}

void MoveObjectTopLeft(DisplayObject* o, int32_t x, int32_t y) {
  plat::RECT r = ObjectBounds(o);
  MoveRectTo(x, y, &r);
  // Queued here for the old place and again after the bounds change for the new one, so that both
  // are redrawn.
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  ObjectParams p;
  p.rect = r;
  SendObjectMessage(o, kMsgSetBounds, &p);
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  RaiseEvent(kEventObjectMoved, IconObjectKey(o).icon);
}

void MoveIconObject(uint32_t icon, uint16_t sub, int32_t x, int32_t y, uint32_t duration, int32_t stop) {
  plat::POINT centre;
  if (!GetIconObjectCentre(icon, sub, &centre)) return;
  if (centre.x == x && centre.y == y) return;
  if (duration) {
    TimedMotion m;
    m.duration = duration;
    StopwatchControl(&m.watch, kSwRestart);
    m.from = 0;
    m.to = static_cast<uint32_t>(kFixedOne);
    if (!CurveInit(&m.path)) return;
    // Points are numbered from 1: the present centre, then the target.
    CurveInsertPoint(&m.path, 1, centre.x, centre.y, 0);
    CurveInsertPoint(&m.path, 2, x, y, 0);
    CurveRecompute(&m.path);
    // Only a path with some length can be travelled; otherwise it is freed here, and stop ends the
    // motion in progress.
    if (m.path.total) {
      // Once set, the path is the object's. If the object is gone, nobody has taken the path and
      // it is freed here.
      if (!SetIconObjectTimedMotion(icon, sub, &m)) CurveFree(&m.path);
      return;
    }
    CurveFree(&m.path);
    if (stop) SetIconObjectTimedMotion(icon, sub, nullptr);
    return;
  }
  ClearPendingTransition();
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return;
  plat::RECT r = ObjectBounds(o);
  CentreRectOnPoint({x, y}, &r);
  SendObjectMessage(o, kMsgMoved, nullptr);
  MoveObjectTopLeft(o, r.left, r.top);
  // Comes after the move, so the object is already in its new place when its old motion ends.
  if (stop) SetTimedMotion(o, nullptr);
  UnlockDisplayList();
}

void AnimateObjectTo(uint32_t icon, uint16_t sub, int32_t x, int32_t y, uint32_t duration) {
  MoveIconObject(icon, sub, x, y, duration, 1);
}

// ---- Dragging.

void BeginIconObjectDrag(uint32_t icon, uint16_t sub, int32_t x, int32_t y) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return;
  const plat::RECT bounds = ObjectBounds(o);
  const plat::POINT c = Centre(bounds);
  // The pointer is not used past this unlock; the object is looked up again once its track is
  // ready.
  UnlockDisplayList();
  DragTrack t;
  // Keeps the grabbed spot under the pointer. A centre at 100 grabbed at 90 gives dx 10, so a
  // pointer at 120 puts the centre at 130.
  t.dx = c.x - x;
  t.dy = c.y - y;
  PositionState position;
  uint32_t positioner = 0;
  GetIconObjectMotionState(icon, sub, &position, &positioner);
  bool positioned = false;
  // Objects with another sub number skip the icon's settings and drag freely, as does a main
  // object that matches none of the cases below.
  if (sub == 0) {
    const uint32_t movable = NodeGetAttr(icon, kAttrMovability);
    const uint32_t placing = NodeGetAttr(icon, kAttrPositioning);
    if (movable == kMovableOnScreen) {
      const plat::RECT area = PresentationArea();
      const int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
      t.kind = kTrackRect;
      // The limits are for the centre, so they are drawn in by half the object. In an area from 0
      // to 640, a width of 101 gives 50 and 589, which puts the object's edges exactly on 0 and
      // 640. The odd pixel goes to the right and bottom.
      t.left = area.left + w / 2;
      t.top = area.top + h / 2;
      t.right = area.right - (w - w / 2);
      t.bottom = area.bottom - (h - h / 2);
    } else if (movable == kMovableByMotion && placing == kPositionOnPath) {
      if (CurveInit(&t.path) && IconStoredPath(icon, &t.path) && t.path.count >= 2) {
        t.kind = kTrackPath;
        // Segments count from 1, so a lower answer from the search is raised to 1.
        t.segment = static_cast<uint16_t>(std::max(CurveNearestPoint(&t.path, c.x, c.y, nullptr), 1));
        position.icon = icon;
        position.baseX = GetIconPropertyReal(icon, kPropBaseX, 0);
        position.endX = GetIconPropertyReal(icon, kPropEndX, 0);
        positioned = true;
      } else {
        // Without a usable path the kind stays free, and the partly filled path is released.
        CurveFree(&t.path);
      }
    } else if (movable == kMovableByMotion && placing == kPositionInArea) {
      plat::RECT area;
      int32_t corners[4];
      if (IconStoredCorners(icon, corners)) {
        area = RectFromPoints({corners[0], corners[1]}, {corners[2], corners[3]});
        t.kind = kTrackRect;
        // Unlike the screen case these are limits for the centre itself, so the object's edges may
        // reach past the area.
        t.left = area.left;
        t.top = area.top;
        t.right = area.right;
        t.bottom = area.bottom;
        position.icon = icon;
        position.baseX = GetIconPropertyReal(icon, kPropBaseX, 0);
        position.endX = GetIconPropertyReal(icon, kPropEndX, 0);
        position.baseY = GetIconPropertyReal(icon, kPropBaseY, 0);
        position.endY = GetIconPropertyReal(icon, kPropEndY, 0);
        positioned = true;
      }
    }
  }
  o = FindIconObject(icon, sub);
  if (!o) {
    // The track was never handed to an object, so its path is still owned here.
    CurveFree(&t.path);
    return;
  }
  // Set before the track, whose mode event may lead to the position being read.
  if (positioned) SetObjectMotionState(o, position);
  SetDragTrack(o, t);
  UnlockDisplayList();
}

void DragObjectsTo(int32_t x, int32_t y) {
  ClearPendingTransition();
  const plat::POINT at{x, y};
  ForEachDisplayObject(DragOne, reinterpret_cast<uintptr_t>(&at), 0, nullptr);
  // Lets timed motions and movers advance with each drag step, without waiting for the task's
  // turn.
  RunPass();
}

void EndDrags() { ForEachDisplayObject(EndOne, 0, 0, nullptr); }

int32_t GetObjectDragStartRect(uint32_t icon, uint16_t sub, plat::RECT* out) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return 0;
  if (out) *out = ObjectRecordedRect(o);
  UnlockDisplayList();
  return 1;
}

plat::POINT TrackConstrain(DragTrack* t, int32_t mx, int32_t my) {
  // Added as unsigned values, because signed overflow is undefined in C++.
  plat::POINT p{static_cast<int32_t>(static_cast<uint32_t>(mx) + static_cast<uint32_t>(t->dx)),
                static_cast<int32_t>(static_cast<uint32_t>(my) + static_cast<uint32_t>(t->dy))};
  if (t->kind == kTrackPath) {
    int32_t segment = t->segment;
    CurveConstrainPoint(&t->path, p.x, p.y, &segment, &p);
    t->segment = static_cast<uint16_t>(segment);
  } else if (t->kind == kTrackRect) {
    // Right and bottom win in a rectangle whose corners are the wrong way round.
    p.x = std::min(std::max(p.x, t->left), t->right);
    // With top 40 and bottom 300, 350 becomes 300 and 10 becomes 40. With the two swapped, the
    // result is always 40.
    p.y = std::min(std::max(p.y, t->top), t->bottom);
  }
  // A free track arrives here with the point unchanged.
  return p;
}

// Has a meaning only for a track of the path kind, which callers check first.
Fixed TrackPosition(const DragTrack& t, int32_t x, int32_t y) { return CurvePositionOfPoint(&t.path, x, y, t.segment); }

// ---- Messages.

void PauseTimedMotion(DisplayObject* o, int32_t running) {
  ObjectMotionState s = ReadMotionState(o);
  if (s.mode != kMotionTimed) return;
  // Only the watch stops. The mode stays timed, and the position follows the watch, so the object
  // resumes from where it stood.
  StopwatchControl(&s.timed.watch, running ? kSwResume0 : kSwPause0);
  WriteMotionState(o, s);
}

// Hands a copy of each path's points to the callback under its own tag. A path without points is
// skipped, and an object at rest has nothing to save.
void SaveMotionPaths(DisplayObject* o, ObjectParams* p) {
  ObjectMotionState s = ReadMotionState(o);
  if (s.mode == kMotionAtRest || !p || !p->stateCallback) return;
  for (MotionPath* path : {&s.timed.path, &s.drag.path}) {
    const int32_t tag = path == &s.timed.path ? kStateTagTimedPath : kStateTagDragPath;
    MemHandle copy = CurveCopyPoints(path, nullptr);
    if (!copy) continue;
    const int32_t error = p->stateCallback(p->ptr, tag, &copy);
    MemFree(copy);
    // Keeps the first error only; the other path is still offered to the callback.
    if (error && !p->arg) p->arg = static_cast<uint16_t>(error);
  }
  WriteMotionState(o, s);
}

void RestoreMotionPaths(DisplayObject* o, ObjectParams* p) {
  ObjectMotionState s = ReadMotionState(o);
  // A stored mode outside the known ones counts as not moving and ends at rest below.
  bool moving = s.mode == kMotionTimed || s.mode == kMotionDragged;
  for (MotionPath* path : {&s.timed.path, &s.drag.path}) {
    // The blocks a saved list names belong to another run: never freed, always replaced by the saved
    // points when those fit the record, else by none.
    const uint16_t count = path->count;
    *path = MotionPath{};
    if (!moving || !p || !p->stateCallback) continue;
    MemHandle block = 0;
    p->stateCallback(p->ptr, path == &s.timed.path ? kStateTagTimedPath : kStateTagDragPath, &block);
    const int32_t size = block ? MemSize(block) : 0;
    // The block must hold exactly the number of points the record names, and at least two, or the
    // path stays empty.
    if (count >= 2 && size > 0 && static_cast<size_t>(size) == count * kCurvePointSize) {
      if (const auto* bytes = static_cast<const uint8_t*>(MemLock(block))) {
        CurveSetPoints(path, bytes, static_cast<size_t>(size));
        MemUnlock(block);
      }
    }
    MemFree(block);
  }
  // A path needs two points to be travelled. A drag segment must also lie inside it: with 4
  // points, 1 to 3 are accepted.
  if (s.mode == kMotionTimed) moving = s.timed.path.count >= 2;
  if (s.mode == kMotionDragged)
    moving = s.drag.kind == kTrackFree || s.drag.kind == kTrackRect ||
             (s.drag.kind == kTrackPath && s.drag.path.count >= 2 && s.drag.segment >= 1 &&
              s.drag.segment < s.drag.path.count);
  if (!moving) {
    const bool wasMoving = s.mode != kMotionAtRest;
    FreePaths(&s);
    // Set directly and not through ChangeMode, so restoring an object raises no mode event.
    s.mode = kMotionAtRest;
    WriteMotionState(o, s);
    // An object saved in motion was sent to the moving depth, so it goes back to its own.
    if (wasMoving) SendDepth(o, RestDepth(o));
    return;
  }
  WriteMotionState(o, s);
}

// Writes the emptied paths back so the tail names no freed blocks; the mode is left alone.
void FreeMotionPaths(DisplayObject* o) {
  ObjectMotionState s = ReadMotionState(o);
  FreePaths(&s);
  WriteMotionState(o, s);
}

// The tempo stays off until ReadGlobalTempo runs again.
void ResetAnimationState() { g_tempo = Tempo{}; }

void InstallAnimationServices() {
  IconMotionHooks& hooks = IconMotion();
  hooks.FreeMotionPaths = FreeMotionPaths;
  hooks.PauseTimedMotion = PauseTimedMotion;
  hooks.SaveMotionPaths = SaveMotionPaths;
  hooks.RestoreMotionPaths = RestoreMotionPaths;
  hooks.StartMotionTask = StartMotionTask;
  SetEngineTaskFunction(kTaskMotion, MotionTask);
  LaterLinks& later = Later();
  later.StartMotionTask = StartMotionTask;
  later.StopMotionTask = StopMotionTask;
  Engine().ReadGlobalTempo = ReadGlobalTempo;
  DisplayServices& d = Display();
  d.GetObjectMotionState = [](DisplayObject* o, MotionState* out) -> int32_t {
    if (!out) return 0;
    *out = MotionState{};
    // For an object that is not an icon object the result is already cleared, so the caller gets
    // defaults with the 0.
    if (!IsIconObject(o)) return 0;
    PositionState s;
    GetObjectMotionState(o, &s);
    out->motionIcon = s.icon;
    out->rangeStart = s.baseX;
    out->rangeEnd = s.endX;
    out->rangeStartY = s.baseY;
    out->rangeEndY = s.endY;
    // Turns 16.16 into a real number: 0x8000 becomes 0.5.
    out->fraction = s.fraction / 65536.0;
    out->point = Centre(ObjectBounds(o));
    return 1;
  };
  d.AnimateObjectTo = [](uint32_t icon, int32_t sub, int32_t x, int32_t y, uint32_t duration) {
    AnimateObjectTo(icon, static_cast<uint16_t>(sub), x, y, duration);
  };
  d.BeginObjectDrag = [](uint32_t icon, int32_t sub, int32_t x, int32_t y) {
    BeginIconObjectDrag(icon, static_cast<uint16_t>(sub), x, y);
  };
  d.DragObjectsTo = DragObjectsTo;
  d.EndDrags = EndDrags;
}
