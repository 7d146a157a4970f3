/*
 * Works out where the responses of an Interaction lie on screen and judges clicks and drops
 * against those rectangles. The response handlers take messages: activation computes and stores an
 * expression-driven rectangle and adds triggers on its properties, later messages recompute it,
 * and deactivation drops both. Judging reads the rectangle back through GetResponseArea, or looks
 * the clicked object up in a list, and leaves the verdict in the message's result. A matching drop
 * may be remembered in a module variable, which the taken message then uses to place the object,
 * so judging must come before taking.
 */
#include "engine/arearesp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/byteio.h"
#include "base/node.h"
#include "base/task.h"
#include "engine/cursorzone.h"
#include "engine/exjudge.h"
#include "engine/iconcalc.h"
#include "engine/interact.h"
#include "engine/exdata.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "platform/clock.h"

namespace {

constexpr uint16_t kPropLeft = 1040, kPropTop = 1041, kPropWidth = 1042, kPropHeight = 1043;
constexpr uint16_t kPropObjects = 30;
constexpr uint16_t kPropTarget = 39;
constexpr uint32_t kAttrAnyObject = 0x1090520;
constexpr uint32_t kAttrPlacing = 0x10906c0;
constexpr int32_t kSubEntryField = 2;
constexpr int32_t kSubButton = 1;

constexpr uint32_t kAttrDoubleOnly = 0x10b0780;
constexpr uint32_t kAttrCursorNumber = 0x3090002;
constexpr uint16_t kExecAObjectCleared = 1u << 15;

// Set only by GetResponseArea while it computes. Evaluating the property expressions may ask for a
// response area again, and the flag stops that from recursing. It is one flag for all responses,
// not one for each.
bool g_computing = false;
// Holds the object of the latest drop that an any-object target accepted. Each target judge
// empties it first.
IconObjectRef g_lastDropped;

bool FollowsExpressions(uint32_t response) { return NodeKindValue(response) != 0; }

plat::RECT StoredRect(uint32_t response) {
  int32_t r[4] = {0, 0, 0, 0};
  if (!NodeGetBounds(response, r)) return {0, 0, 0, 0};
  return {r[0], r[1], r[2], r[3]};
}

bool SameRect(const plat::RECT& a, const plat::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Half the size is added to the near edge, and an odd size rounds down: edges 10 and 15 give 12.
plat::POINT Centre(const plat::RECT& r) { return {r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2}; }

constexpr uint32_t kPutBackMs = 1500;
// Beyond this the put-back is ended at its end point: the motion task does not run while the engine's
// tasks are suspended.
constexpr uint32_t kPutBackLimitMs = kPutBackMs + 1000;

// An object that no longer exists counts as arrived, so the waiting loop ends. The display list is
// unlocked only on the path where the object was found.
bool StillAnimating(const IconObjectRef& o) {
  DisplayObject* d = Display().FindIconObject(o.icon, o.subId);
  if (!d) return false;
  const bool moving = Display().DisplayObjectMotionWord(d) == 0;
  Display().UnlockDisplayList();
  return moving;
}

// The object glides back to where it was before the drag; the due tasks (the motion task among them)
// run and the screen follows until it arrives.
void PutBack(const IconObjectRef& o, plat::POINT centre) {
  Display().AnimateObjectTo(o.icon, o.subId, centre.x, centre.y, kPutBackMs);
  const uint32_t start = plat::GetTickCount();
  while (StillAnimating(o)) {
    // The unsigned difference stays right when the tick counter wraps: start 0xFFFFFFF0 and now
    // 0x10 give 32 ms. The loop gives up after 2500 ms.
    if (plat::GetTickCount() - start >= kPutBackLimitMs) {
      // A duration of 0 puts the object straight at its end point, so it is not left halfway.
      Display().AnimateObjectTo(o.icon, o.subId, centre.x, centre.y, 0);
      break;
    }
    RunTasks(0x7FFF);
    Display().UpdateScreen();
    plat::Sleep(1);
  }
}

}  // namespace

// Turns an expression's value into a signed 16-bit coordinate. The fraction is cut off, then only
// the low 16 bits are kept: 10.9 gives 10, 40000 gives -25536 and 70000 gives 4464. NaN becomes 0,
// and the clamp to the int32 range comes first because casting a double outside it is undefined.
int32_t AreaCoordinate(double value) {
  if (std::isnan(value)) value = 0;
  const double clamped = std::clamp(value, double{std::numeric_limits<int32_t>::min()},
                                    double{std::numeric_limits<int32_t>::max()});
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(clamped) & 0xFFFF));
}

plat::RECT ClampResponseArea(int32_t left, int32_t top, int32_t width, int32_t height) {
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kAreaMin, kAreaMax)); };
  // The far edges are summed in 64 bits from the unclamped inputs, so a large left plus width
  // cannot overflow before the clamp.
  plat::RECT r{clamp(left), clamp(top), clamp(int64_t{left} + width), clamp(int64_t{top} + height)};
  // A negative size collapses to an empty rectangle: left 100 with width -20 gives right 80, which
  // is raised to 100.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Reads the four properties afresh, each call passing along the matching stored edge or size. The
// stored result, the button and the match mark are touched only when the rectangle is new or
// differs, so repeated calls with the same values cause no display work.
void ComputeResponseArea(uint32_t response, plat::RECT* out) {
  const plat::RECT s = StoredRect(response);
  const int32_t left = AreaCoordinate(GetIconPropertyReal(response, kPropLeft, s.left));
  const int32_t top = AreaCoordinate(GetIconPropertyReal(response, kPropTop, s.top));
  const int32_t width = AreaCoordinate(GetIconPropertyReal(response, kPropWidth, s.right - s.left));
  const int32_t height = AreaCoordinate(GetIconPropertyReal(response, kPropHeight, s.bottom - s.top));
  const plat::RECT r = ClampResponseArea(left, top, width, height);
  plat::RECT old;
  const bool had = GetComputedArea(response, &old) != 0;
  if (!had || !SameRect(old, r)) {
    SetComputedArea(response, &r);
    Display().MoveIconObjectTo(response, kSubButton, &r);
    // The old rectangle goes along so that the mark's former place is known; null means there was
    // none.
    Display().UpdateMatchMark(response, had ? &old : nullptr);
  }
  if (out) *out = r;
}

// Gives 0 with an empty rectangle when the parent is not an Interaction, else 1, even if the
// rectangle found is empty. Text responses use the parent's entry field, object responses their
// first listed object that has a rectangle, and the others their stored or computed one.
int32_t GetResponseArea(uint32_t response, plat::RECT* out) {
  plat::RECT r{0, 0, 0, 0};
  if (out) *out = r;
  if (!NodeParentIsInteraction(response)) return 0;
  const uint32_t type = NodeGetSubtype(response);
  if (type == kResponseText) {
    Display().GetIconObjectRect(NodeParent(response), kSubEntryField, &r);
  } else if (type == kResponseObject) {
    ObjectResponseRect(response, &r);
  } else if (!FollowsExpressions(response)) {
    r = StoredRect(response);
  } else if (!GetComputedArea(response, &r) && !g_computing) {
    g_computing = true;
    ComputeResponseArea(response, &r);
    g_computing = false;
  }
  if (out) *out = r;
  return 1;
}

// The callback returns true to go on to the next listed object and false to stop, so objects
// without a rectangle are passed over.
int32_t ObjectResponseRect(uint32_t response, plat::RECT* out) {
  if (out) *out = {0, 0, 0, 0};
  int32_t found = 0;
  ForEachListedObject(response, kPropObjects, [&](const IconObjectRef& o) {
    plat::RECT r;
    if (!Display().GetIconObjectRect(o.icon, o.subId, &r)) return true;
    if (out) *out = r;
    found = 1;
    return false;
  });
  return found;
}

int32_t FirstListedObject(uint32_t icon, uint16_t property, IconObjectRef* out) {
  if (out) *out = {};
  int32_t found = 0;
  ForEachListedObject(icon, property, [&](const IconObjectRef& o) {
    if (!NodeIsValid(o.icon)) return true;
    if (out) *out = o;
    found = 1;
    return false;
  });
  return found;
}

// Every pair counts here, whatever its index, as the action names the object by its own.
int32_t ObjectListContains(uint32_t icon, uint16_t property, uint16_t iconIndex, uint16_t subId) {
  uint32_t length = 0;
  const uint8_t* list = NodeLock(icon, property, &length);
  if (!list) return 0;
  int32_t found = 0;
  // The list is a run of 4-byte pairs, a 16-bit icon index and a 16-bit sub id, low byte first. An
  // incomplete pair at the end is ignored: 10 bytes hold two pairs.
  for (uint32_t i = 0; i + 4 <= length && !found; i += 4)
    found = LoadU16LE(list + i) == iconIndex && LoadU16LE(list + i + 2) == subId ? 1 : 0;
  NodeUnlock(icon, property, 0);
  return found;
}

IconObjectRef LastDroppedObject() { return g_lastDropped; }
void ClearLastDroppedObject() { g_lastDropped = {}; }

// Runs once a target response has been taken. The remembered drop is used only if the response
// accepts any object; otherwise, or when nothing is remembered, the first valid listed object is
// placed.
void PlaceTargetObject(uint32_t response) {
  IconObjectRef o;
  if (g_lastDropped.icon && NodeGetAttr(response, kAttrAnyObject))
    o = g_lastDropped;
  else
    FirstListedObject(response, kPropTarget, &o);
  if (!o.icon) return;
  switch (NodeGetAttr(response, kAttrPlacing)) {
    case 1: {
      plat::RECT before;
      // Without a recorded rectangle there is no place to go back to, so the object stays where it
      // is.
      if (!Display().GetIconObjectRecordedRect(o.icon, o.subId, &before)) return;
      PutBack(o, Centre(before));
      Display().ApplyIconLayer(o.icon, o.subId);
      Display().FlushInputMessages(3);
      break;
    }
    case 2: {
      plat::RECT area;
      GetResponseArea(response, &area);
      Display().AnimateObjectTo(o.icon, o.subId, Centre(area).x, Centre(area).y, 0);
      Display().ApplyIconLayer(o.icon, o.subId);
      break;
    }
    default:
      break;
  }
}

namespace {

// The high 16 bits of an icon number name its piece file and the low 16 its index. The flags are
// looked up by index alone, so an icon of another file gets null, which callers must check.
uint16_t* FlagsOf(uint32_t response) {
  if ((response >> 16) != Engine().CurrentPieceFile) return nullptr;
  return IconExecFlags(NodeIndex(response));
}

void ClearWordABit15(uint32_t response) {
  if (uint16_t* f = FlagsOf(response)) f[0] = static_cast<uint16_t>(f[0] & ~kExecAObjectCleared);
}

// The area is computed at once, then a trigger is added for each of the four properties. A
// response with a fixed rectangle needs neither.
void WatchArea(uint32_t response) {
  if (!FollowsExpressions(response)) return;
  ComputeResponseArea(response, nullptr);
  for (uint16_t p : {kPropLeft, kPropTop, kPropWidth, kPropHeight})
    AddTrigger(kTriggerResponse, response, static_cast<int16_t>(p), 0, 0);
}

void Recompute(uint32_t response) {
  if (FollowsExpressions(response)) ComputeResponseArea(response, nullptr);
}

// A result of 0 means that the response needs no cursor zone.
uint16_t ZoneMode(uint32_t response) {
  uint16_t mode = 0;
  if (NodeGetAttr(response, kAttrCursorNumber) & 0xFFFF) mode |= kZoneCursor;
  if (IsRolloverResponse(response)) mode |= kZoneRollover;
  return mode;
}

// What area and object responses share: the zone, the computed rectangle and their triggers.
void AreaCommon(uint32_t response, ResponseMessage* m) {
  const uint16_t mode = ZoneMode(response);
  switch (m->message) {
    case kRespActivate: {
      WatchArea(response);
      // A perpetual response that is already active keeps its zone, and the counter of zones is
      // not advanced.
      if (IsActivePerpetual(response) && HasCursorZone(response)) break;
      if (mode) {
        auto* c = static_cast<BroadcastContext*>(m->context);
        int16_t position = 1;
        // The counter in the context is shared by the responses activated with it, so each new
        // zone gets the next position; without a context the position is 1.
        if (c) position = static_cast<int16_t>(++c->cursorZones);
        AddCursorZone(response, position, mode);
      }
      break;
    }
    case kRespDeactivate:
      if (mode) RemoveCursorZone(response);
      DropComputedArea(response);
      RemoveTriggersOfKind(response, kTriggerResponse);
      break;
    case kRespPause:
      // Perpetual responses keep their zones live while the others are paused.
      if (!IsPerpetualResponse(response)) SetZoneLive(response, 0);
      break;
    case kRespResume:
    case kRespCallReturned:
      SetZoneLive(response, 1);
      // Values behind the expressions may have changed during the pause or the call.
      Recompute(response);
      break;
    case kRespAreaChanged:
      Recompute(response);
      break;
    case kRespEnable:
    case kRespDisable:
      SetZoneActive(response, m->message == kRespEnable);
      UpdateCursorAt(nullptr, 1, 1);
      break;
    default:
      break;
  }
}

// The right and bottom edges are outside, so edges 10 and 20 take in 10 to 19 and an empty
// rectangle holds no point.
bool Inside(const plat::RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

int32_t AreaResponseHandler(uint32_t response, ResponseMessage* m) {
  if (m->message != kRespJudge) {
    AreaCommon(response, m);
    return 1;
  }
  m->result = 0;
  const ActionRecord* a = m->action;
  if (!a || IsRolloverResponse(response)) return 1;
  plat::RECT r;
  if (!GetResponseArea(response, &r) || !Inside(r, a->clickX, a->clickY)) return 1;
  // A double click always matches here; a single click matches only if the response does not
  // insist on a double one.
  m->result = a->doubleClick || !NodeGetAttr(response, kAttrDoubleOnly) ? 1 : 0;
  return 1;
}

int32_t ObjectResponseHandler(uint32_t response, ResponseMessage* m) {
  if (m->message != kRespJudge) {
    if (m->message == kRespDeactivate) ClearWordABit15(response);
    AreaCommon(response, m);
    return 1;
  }
  m->result = 0;
  const ActionRecord* a = m->action;
  if (!a || IsRolloverResponse(response)) return 1;
  if (!a->doubleClick && NodeGetAttr(response, kAttrDoubleOnly)) return 1;
  // The list lookup compares only 16-bit indexes, so the file halves must agree first: object
  // 0x00030007 is refused for response 0x00020005 even if index 7 is listed.
  if (!a->objectIcon || (a->objectIcon & 0xFFFF0000u) != (response & 0xFFFF0000u)) return 1;
  m->result = static_cast<uint32_t>(ObjectListContains(response, kPropObjects, NodeIndex(a->objectIcon), a->objectSubId));
  return 1;
}

// Unlike the area and object handlers, this one adds no cursor zone and judges the drop point
// instead of the click point.
int32_t TargetAreaResponseHandler(uint32_t response, ResponseMessage* m) {
  switch (m->message) {
    case kRespActivate:
      if (uint16_t* f = FlagsOf(response)) f[1] = static_cast<uint16_t>(f[1] | kExecBResponseActive);
      WatchArea(response);
      break;
    case kRespDeactivate:
      DropComputedArea(response);
      ClearWordABit15(response);
      RemoveTriggersOfKind(response, kTriggerResponse);
      break;
    case kRespResume:
    case kRespCallReturned:
    case kRespAreaChanged:
      Recompute(response);
      break;
    case kRespJudge: {
      g_lastDropped = {};
      m->result = 0;
      const ActionRecord* a = m->action;
      plat::RECT r;
      if (!a || !GetResponseArea(response, &r) || !Inside(r, a->dropX, a->dropY)) break;
      // An any-object target matches whatever was dropped inside and remembers it for placing.
      // Otherwise only the first valid listed object counts, by both icon and sub id.
      if (NodeGetAttr(response, kAttrAnyObject)) {
        g_lastDropped = {a->objectIcon, a->objectSubId};
        m->result = 1;
        break;
      }
      IconObjectRef listed;
      m->result = FirstListedObject(response, kPropTarget, &listed) && listed.icon == a->objectIcon &&
                          listed.subId == a->objectSubId
                      ? 1
                      : 0;
      break;
    }
    case kRespTaken:
      PlaceTargetObject(response);
      break;
    default:
      break;
  }
  return 1;
}

void InstallAreaResponseServices() {
  Engine().GetResponseArea = GetResponseArea;
  // A handler put in first (a test's) stays.
  const std::pair<uint32_t, ResponseHandler> own[] = {{kResponseArea, AreaResponseHandler},
                                                      {kResponseObject, ObjectResponseHandler},
                                                      {kResponseTarget, TargetAreaResponseHandler}};
  for (const auto& [type, handler] : own)
    if (!GetResponseHandler(type)) SetResponseHandler(type, handler);
  ResponseLinks& l = ResponseLink();
  l.DropComputedArea = DropComputedArea;
  // The wrapper supplies the null output pointer, since the link takes the response alone.
  l.RecomputeResponseArea = [](uint32_t response) { ComputeResponseArea(response, nullptr); };
  l.ClearLastDroppedObject = ClearLastDroppedObject;
}
