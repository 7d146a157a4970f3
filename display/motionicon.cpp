/*
 * Moves one icon's display object on behalf of another icon, either as a timed motion or as a
 * single jump. MotionIconStart reads the settings, builds a path through object centres and turns
 * a time or speed into a duration; it then hands the object a TimedMotion or places it at the end
 * at once. MotionTriggerHandler adjusts a motion the icon still owns or starts it again, and
 * MotionCompleted restores the layer and releases the kernel. The object's PositionState records
 * which icon placed it last and how far along, so a later start can continue from there.
 */
#include "display/motionicon.h"

#include <cmath>
#include <cstring>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dispicon.h"
#include "display/iconobj.h"
#include "display/screen_w.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sfuncs.h"

namespace {

constexpr uint16_t kPropObject = 12;
constexpr uint16_t kPropRate = 1012;
constexpr uint16_t kPropMotionLayer = 1013;
constexpr uint16_t kPropMoveWhen = 1024;
constexpr uint16_t kPropValueX = 1025, kPropValueY = 1026;
constexpr uint16_t kPropBaseX = 1027, kPropBaseY = 1028;
constexpr uint16_t kPropEndX = 1029, kPropEndY = 1030;
constexpr uint32_t kMotionIconType = 2;
constexpr uint16_t kMotionDepth = kObjClassObjects;

enum Kind : uint32_t { kToPoint = 0, kAlongPath = 1, kToPathPosition = 2, kOnLine = 3, kInArea = 4 };

struct ObjectRef {
  uint32_t icon = 0;
  uint16_t sub = 0;
  int32_t x = 0, y = 0;  // the destination's top-left for kind 0
};

// Property 12: the moved object (none with index 0 or a record too short).
ObjectRef MovedObject(uint32_t icon) {
  ObjectRef r;
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, kPropObject, &length);
  if (!p) return r;
  if (length >= 8) {
    const uint16_t index = LoadU16LE(p);
    if (index) r.icon = (icon & 0xFFFF0000u) | index;
    r.sub = LoadU16LE(p + 2);
    r.x = LoadI16LE(p + 4);
    r.y = LoadI16LE(p + 6);
  }
  NodeUnlock(icon, kPropObject, 0);
  return r;
}

// Milliseconds from a real: NaN and negative values are none, too large a value the most there is.
uint32_t Milliseconds(double ms) {
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ms);
}

void ReachSyncPoint(int32_t mode, uint32_t icon) {
  if (SyncPointPending(mode)) SyncPointReached(mode, kMotionIconType, icon);
}

// For starts that end without a motion: both the start and the end sync points are reached here,
// since no completion will follow to report the second, and the kernel is not made to wait.
uint32_t Exit(uint32_t icon) {
  ReachSyncPoint(1, icon);
  ReachSyncPoint(2, icon);
  return 0;
}

}  // namespace

uint32_t MotionIconStart(uint32_t icon) {
  const ObjectRef object = MovedObject(icon);
  if (!object.icon) return Exit(icon);
  TimedMotion running;
  const bool moving = GetIconObjectTimedMotion(object.icon, object.sub, &running) != 0;
  if (!moving && !IconObjectExists(object.icon, object.sub)) return Exit(icon);
  PositionState state;
  uint32_t positioner = 0;
  GetIconObjectMotionState(object.icon, object.sub, &state, &positioner);

  const uint32_t kind = NodeGetAttr(icon, kAttrMotionKind);
  const bool perpetual = NodeGetAttr(icon, kAttrMotionConcurrency) >= 2;
  const uint32_t concurrency = NodeGetAttr(icon, kAttrMotionConcurrency);
  const auto beyond = static_cast<int32_t>(NodeGetAttr(icon, kAttrMotionBeyondRange));

  uint32_t repeat = 0;
  if (kind == kAlongPath && NodeHasProp(icon, kPropMoveWhen)) {
    repeat = static_cast<uint32_t>(GetIconPropertyValue(icon, kPropMoveWhen, 0));
    // A false condition leaves the object where it is. For a perpetual motion the trigger is added
    // first, so the motion can still start once the expression turns true.
    if (perpetual || repeat) AddTrigger(kTriggerKindMotion, icon, kPropMoveWhen, kTrigTruthValue, 0);
    if (!repeat) return 0;
  }
  if (perpetual) {
    if (kind == kInArea)
      for (uint16_t p : {kPropValueY, kPropBaseY, kPropEndY}) AddTrigger(kTriggerKindMotion, icon, p, 0, 0);
    if (kind >= kToPathPosition && kind <= kInArea)
      for (uint16_t p : {kPropValueX, kPropBaseX, kPropEndX}) AddTrigger(kTriggerKindMotion, icon, p, 0, 0);
    for (uint16_t p : {kPropRate, kPropMotionLayer}) AddTrigger(kTriggerKindMotion, icon, p, 0, 0);
  }

  plat::POINT start{0, 0};
  GetIconObjectCentre(object.icon, object.sub, &start);
  MotionPath path;
  if (!CurveInit(&path)) return Exit(icon);
  if (kind == kAlongPath || kind == kToPathPosition) IconStoredPath(icon, &path);
  // Only a fraction left by this same icon is a usable starting point. If it last placed the
  // object at 0x8000, a new path position runs from the middle; after another icon's move it runs
  // from 0.
  const Fixed previous = positioner == icon ? state.fraction : 0;
  if (positioner != icon) state.fraction = 0;

  uint32_t from = 0, to = static_cast<uint32_t>(kFixedOne);
  bool twoPoints = false;
  plat::POINT destination = start;
  switch (kind) {
    case kToPoint:
      // The stored point is a top-left corner but paths run through centres, so the object's
      // rectangle is moved there and its centre taken.
      if (!NodeHasProp(icon, kPropValueX) && !NodeHasProp(icon, kPropValueY)) {
        plat::RECT r{0, 0, 0, 0};
        GetIconObjectRect(object.icon, object.sub, &r);
        MoveRectTo(object.x, object.y, &r);
        RectCentre(r, &destination);
      } else {
        destination.x = static_cast<int16_t>(GetIconPropertyInt(icon, kPropValueX, start.x));
        destination.y = static_cast<int16_t>(GetIconPropertyInt(icon, kPropValueY, start.y));
      }
      twoPoints = true;
      break;
    case kAlongPath:
      break;
    case kToPathPosition:
      from = static_cast<uint32_t>(previous);
      to = static_cast<uint32_t>(
          LimitFraction(PositionFraction(icon, kPropBaseX, kPropValueX, kPropEndX, &state.baseX, &state.endX), beyond));
      break;
    case kOnLine:
    case kInArea: {
      const int32_t placed = kind == kOnLine ? IconPointOnLine(icon, beyond, &destination, &state)
                                             : IconPointInArea(icon, beyond, &destination, &state);
      if (!placed) destination = start;
      twoPoints = true;
      break;
    }
    default:
      break;
  }
  if (twoPoints) {
    CurveInsertPoint(&path, 1, start.x, start.y, 0);
    CurveInsertPoint(&path, 2, destination.x, destination.y, 0);
  }

  if (path.count < 2) {
    CurveFree(&path);
    SetIconObjectTimedMotion(object.icon, object.sub, nullptr);
    return Exit(icon);
  }
  CurveRecompute(&path);
  const uint32_t duration = MotionDurationMs(icon, GetIconPropertyReal(icon, kPropRate, 0), from, to, path.total);
  const int32_t layer = ClampIconLayer(object.icon, GetIconLayer(icon, kPropMotionLayer));
  ReachSyncPoint(1, icon);

  // A zero duration or equal ends leaves nothing to animate, so the object jumps below. Two equal
  // points with a fixed time still count as a motion, since from and to remain 0 and 0x10000.
  if (duration && from != to) {
    state.icon = icon;
    SetIconObjectMotionState(object.icon, object.sub, state, icon);
    TimedMotion m;
    m.duration = duration;
    // The watch starts at zero and is held there, so the screen update below uses up none of the
    // duration.
    StopwatchControl(&m.watch, kSwRestart);
    StopwatchControl(&m.watch, kSwSetStopped);
    m.from = from;
    m.to = to;
    m.current = from;
    m.repeat = repeat;
    m.path = path;
    // Once stored, the path belongs to the object's motion and must not be freed here; only a
    // refused motion leaves it with this function.
    if (!SetIconObjectTimedMotion(object.icon, object.sub, &m)) {
      CurveFree(&path);
      return 0;
    }
    SetObjectLayer(object.icon, object.sub, layer, 1);
    UpdateScreen();
    // Timing starts once the object is on the screen in its motion layer.
    TimedMotion stored;
    // The motion is fetched again because the object holds its own copy; if it is gone by now,
    // there is no watch to start.
    if (GetIconObjectTimedMotion(object.icon, object.sub, &stored)) {
      StopwatchControl(&stored.watch, kSwClearStopped);
      SetIconObjectTimedMotion(object.icon, object.sub, &stored);
    }
    return concurrency == 0 ? 1 : 0;
  }

  const bool followsExpressions = perpetual && kind >= kToPathPosition && kind <= kInArea;
  if (followsExpressions) {
    RedrawIconObject(object.icon, object.sub, kMotionDepth);
    SetObjectLayer(object.icon, object.sub, layer, 1);
    if (NodeGetType(object.icon) == kNodeInteraction) InputLink().RaiseResponseButtons(object.icon);
  }
  const plat::POINT point = CurvePointAtPosition(&path, static_cast<Fixed>(to));
  if (kind == kToPathPosition) state.fraction = static_cast<Fixed>(to);
  state.icon = icon;
  SetIconObjectMotionState(object.icon, object.sub, state, icon);
  MoveIconObject(object.icon, object.sub, point.x, point.y, 0, followsExpressions ? 0 : 1);
  CurveFree(&path);
  UpdateScreen();
  return 0;
}

uint32_t MotionCompleted(uint32_t icon) {
  const ObjectRef object = MovedObject(icon);
  if (!object.icon) return 0;
  ApplyIconLayer(object.icon, object.sub);
  const uint32_t released = ReleaseWaitingIcon(icon);
  ReachSyncPoint(2, icon);
  return released;
}

void MotionTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t) {
  const ObjectRef object = MovedObject(icon);
  if (!object.icon) return;
  DisplayObject* o = FindIconObject(object.icon, object.sub);
  if (!o) return;
  // The icon owns the motion only while it is the last positioner and the object is in timed
  // motion. This is read before the list is unlocked, while the pointer is still valid.
  const bool owns = LoadU32LE(IconTail(o) + kTailLastPositioner) == icon && IconObjectMotionMode(o) == kMotionTimed;
  UnlockDisplayList();
  if (!owns) {
    MotionIconStart(icon);
    return;
  }
  TimedMotion m;
  const bool running = GetIconObjectTimedMotion(object.icon, object.sub, &m) != 0;
  switch (property) {
    case kPropRate: {
      if (!running || !value) return;
      const uint32_t duration = MotionDurationMs(icon, ValueAsReal(value), m.from, m.to, m.path.total);
      // With 1000 of 4000 ms gone, a new duration of 2000 ms sets the watch to 500. A zero old
      // duration has no progress to scale and would divide by zero.
      if (m.duration) {
        // The motion keeps its progress: the time gone is scaled to the new duration.
        const double elapsed = static_cast<double>(StopwatchElapsed(&m.watch));
        StopwatchSetElapsed(&m.watch, Milliseconds(elapsed / m.duration * duration));
      }
      m.duration = duration;
      SetIconObjectTimedMotion(object.icon, object.sub, &m);
      return;
    }
    case kPropMotionLayer:
      if (value)
        SetObjectLayer(object.icon, object.sub, ClampIconLayer(object.icon, ValueAsInteger(value)), 0);
      return;
    case kPropMoveWhen: {
      const uint32_t v = value && ValueAsInteger(value) ? 1 : 0;
      const bool perpetual = NodeGetAttr(icon, kAttrMotionConcurrency) >= 2;
      // A motion that is not perpetual ignores a true value. A false one clears the repeat without
      // cutting the running motion short and removes the triggers, so the expression is no longer
      // watched.
      if (!perpetual) {
        if (v) return;
        if (running) {
          m.repeat = 0;
          SetIconObjectTimedMotion(object.icon, object.sub, &m);
        }
        RemoveTriggersOfKind(icon, kTriggerKindMotion);
        return;
      }
      if (!running && v) {
        MotionIconStart(icon);
      } else if (running && m.repeat != v) {
        m.repeat = v;
        SetIconObjectTimedMotion(object.icon, object.sub, &m);
      }
      return;
    }
    default:
      // The remaining properties change the destination itself, so the whole motion is set up
      // again from freshly read expressions.
      MotionIconStart(icon);
      return;
  }
}

uint32_t MotionDurationMs(uint32_t icon, double rate, uint32_t from, uint32_t to, uint32_t length) {
  // As a time the rate is plain seconds, whatever the distance. As a speed it is seconds per 72
  // pixels: a rate of 0.5 over 144 pixels takes about one second.
  if (!NodeGetAttr(icon, kAttrMotionRateIsSpeed)) return Milliseconds(rate * 1000.0);
  // The distance in whole pixels: the share of the length between the two positions.
  const int64_t span = static_cast<int64_t>(static_cast<int32_t>(to - from));
  // A backward move is as long as a forward one. Going from 0x10000 to 0x8000 on a path of 301
  // pixels covers 150.5, rounded to 151; the product can exceed 32 bits.
  const int64_t product = (span < 0 ? -span : span) * static_cast<int64_t>(length);
  const int64_t distance = (product + 0x8000) >> 16;
  return Milliseconds(static_cast<double>(distance) * rate * (1000.0 / 72.0));
}

Fixed PositionFraction(uint32_t icon, uint16_t baseProperty, uint16_t positionProperty, uint16_t endProperty,
                       double* base, double* end) {
  const double b = GetIconPropertyReal(icon, baseProperty, 0);
  const double e = GetIconPropertyReal(icon, endProperty, 0);
  if (base) *base = b;
  if (end) *end = e;
  // Base 0, end 200 and position 50 give 0.25, or 0x4000. Equal ends would divide by zero, so the
  // position counts as fully at the end.
  if (b == e) return kFixedOne;
  return DoubleToFixed((GetIconPropertyReal(icon, positionProperty, 0) - b) / (e - b));
}

Fixed LimitFraction(Fixed f, int32_t mode) {
  if (mode == 0) return f < 0 ? 0 : f > kFixedOne ? kFixedOne : f;
  // Wrapping keeps the part within one length: -0x4000 (-0.25) becomes 0xC000 (0.75), and 0x14000
  // becomes 0x4000. Exactly 0x10000 is not wrapped, so the end itself can be reached.
  if (mode == 1) {
    if (f < 0) return static_cast<Fixed>((static_cast<uint32_t>(f) | 0xFFFF0000u) + 0x10000u);
    if (f > kFixedOne) return f & 0xFFFF;
  }
  return f;
}

int32_t LerpFixed(Fixed t, int32_t a, int32_t b) {
  const int64_t product = (int64_t{b} - a) * t;
  // A negative product is negated before the shift, so halves round away from zero both ways: from
  // 10 to 7 at 0x8000 the step is -1.5, taken as -2, giving 8.
  const int64_t step = product >= 0 ? (product + 0x8000) >> 16 : -((-product + 0x8000) >> 16);
  const int64_t v = int64_t{a} + step;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t IconPointOnLine(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state) {
  int32_t c[4];
  if (!IconStoredCorners(icon, c)) return 0;
  PositionState scratch;
  PositionState* s = state ? state : &scratch;
  // One fraction, from the X expressions, serves both axes, which keeps the point on the line.
  const Fixed f = LimitFraction(PositionFraction(icon, kPropBaseX, kPropValueX, kPropEndX, &s->baseX, &s->endX), mode);
  if (out) *out = {LerpFixed(f, c[0], c[2]), LerpFixed(f, c[1], c[3])};
  return 1;
}

int32_t IconPointInArea(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state) {
  int32_t c[4];
  if (!IconStoredCorners(icon, c)) return 0;
  PositionState scratch;
  PositionState* s = state ? state : &scratch;
  const Fixed fx = LimitFraction(PositionFraction(icon, kPropBaseX, kPropValueX, kPropEndX, &s->baseX, &s->endX), mode);
  const Fixed fy = LimitFraction(PositionFraction(icon, kPropBaseY, kPropValueY, kPropEndY, &s->baseY, &s->endY), mode);
  if (out) *out = {LerpFixed(fx, c[0], c[2]), LerpFixed(fy, c[1], c[3])};
  return 1;
}

int32_t IconPointOnPath(uint32_t icon, int32_t mode, plat::POINT* out, PositionState* state) {
  MotionPath path;
  if (!CurveInit(&path)) return 0;
  if (!IconStoredPath(icon, &path)) {
    CurveFree(&path);
    return 0;
  }
  PositionState scratch;
  PositionState* s = state ? state : &scratch;
  const Fixed f = LimitFraction(PositionFraction(icon, kPropBaseX, kPropValueX, kPropEndX, &s->baseX, &s->endX), mode);
  if (out) *out = CurvePointAtPosition(&path, f);
  s->fraction = f;
  CurveFree(&path);
  return 1;
}

void InstallMotionIconServices() {
  SetTriggerKindHandler(kTriggerKindMotion, MotionTriggerHandler);
  Display().MotionIconStart = MotionIconStart;
}

void InstallMotionServices() {
  InstallCurveServices();
  InstallAnimationServices();
  InstallMotionIconServices();
}
