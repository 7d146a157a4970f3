/*
 * Follows a mouse press to its release through one click record whose state says who owns the
 * press. The press handler offers it to the object under the pointer, then to the response
 * judging, then to dragging or a plain click, and stores the outcome. Move and release messages
 * act on that stored state, so they reach the object that was pressed even when the pointer has
 * left it. Right and middle presses use two separate trackers, and the mouse capture is shared by
 * all three.
 */
#include "engine/mousetrack.h"

#include <cmath>
#include <cstring>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/cursorzone.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/exjudge.h"
#include "engine/idletask.h"
#include "engine/inputq.h"
#include "engine/kernel.h"
#include "engine/laterlinks.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

constexpr uint16_t kExecAClickAnywhere = 1u << 11;
constexpr uint16_t kExecAMovableObject = 1u << 10;
constexpr uint16_t kObjMsgRightDown = 50, kObjMsgRightUp = 51, kObjMsgMiddleDown = 52, kObjMsgMiddleUp = 53;

// The press's point, time, double flag and object stay after the release until the next press
// replaces them, so they can still be asked for. The match and highlight fields have meaning only
// during the press that set them.
struct ClickRecord {
  MouseTrackerState state = kTrackIdle;
  plat::POINT point{0, 0};
  uint32_t time = 0;
  uint32_t doubleClick = 0;
  IconObjectRef clicked;
  IconObjectRef movedAway;
  IconObjectRef over;  // the rollover object the pointer is over
  uint32_t match = 0;
  uint32_t highlight = 0;
  plat::RECT highlightRect{0, 0, 0, 0};
  // Inverting twice restores the screen, so this flag must change with every inversion; if the two
  // got out of step, the highlight would be left behind or drawn at the wrong time.
  int32_t highlightShown = 0;
  int32_t objectMatch = 0;
  MouseCallback clientMove = nullptr, clientUp = nullptr;
  // The drag: the object and where it began.
  IconObjectRef dragged;
  // Where the object lay before the drag, compared at the release to tell whether it moved.
  plat::RECT dragStart{0, 0, 0, 0};
  bool capturing = false;
};
ClickRecord g_m;

// Tracks one extra button: its two message numbers, and the object that accepted the press and is
// owed the release.
struct ButtonTracker {
  ButtonTracker(uint16_t down, uint16_t up) : downMessage(down), upMessage(up) {}
  uint16_t downMessage, upMessage;
  int32_t tracking = 0;
  IconObjectRef object;
  int32_t capturing = 0;
};
ButtonTracker g_right(kObjMsgRightDown, kObjMsgRightUp);
ButtonTracker g_middle(kObjMsgMiddleDown, kObjMsgMiddleUp);

// Either half of the reference being set counts as an object, so a sub-object with no icon is
// still one.
bool HasObject(const IconObjectRef& o) { return o.icon != 0 || o.subId != 0; }

void Capture() {
  if (const plat::HWND w = Display().PresentationWindowHandle) plat::SetCapture(w);
  g_m.capturing = true;
}

// Gives the first word of the icon's flags. An icon of another file than the current piece gives
// 0, because the lookup uses the index alone and would find a different icon's flags.
uint16_t WordA(uint32_t icon) {
  if (!icon || (icon >> 16) != Engine().CurrentPieceFile) return 0;
  const uint16_t* f = IconExecFlags(NodeIndex(icon));
  return f ? f[0] : 0;
}

// Sets the variable before raising the changed event, so a listener reads the new text. A name
// without an id is ignored.
void SetSysVarText(const char* name, const char* text) {
  const uint16_t id = SysVarIdByName(name);
  if (!id) return;
  Value v;
  ClearValue(&v);
  SetValueText(&v, text);
  SetSysVarValue(0, id, 0, &v);
  FreeValue(&v);
  Engine().RaiseEvent(kEventVariableChanged, id);
}

void SetSysVarNumber(const char* name, int32_t n) {
  const uint16_t id = SysVarIdByName(name);
  if (!id) return;
  Value v;
  SetValueInteger(n, &v);
  SetSysVarValue(0, id, 0, &v);
  Engine().RaiseEvent(kEventVariableChanged, id);
}

void ClearSysVar(const char* name) {
  if (const uint16_t id = SysVarIdByName(name)) {
    ResetSysVar(id);
    Engine().RaiseEvent(kEventVariableChanged, id);
  }
}

// Stores an icon's title and id in a pair of variables; each raises its own event, the title
// first.
void NoteIcon(const char* titleVar, const char* idVar, uint32_t icon) {
  char title[kTitleMax + 1] = {};
  NodeGetTitle(icon, title, sizeof title);
  SetSysVarText(titleVar, title);
  SetSysVarNumber(idVar, static_cast<int32_t>(icon));
}

// The interaction's matched object and the two variable-changed events.
void NoteMatchedObject(uint32_t response, uint32_t objectIcon) {
  // The match is recorded before the events are raised, so that what reacts to them finds the new
  // object.
  SetIconObjectMatched(NodeParent(response), objectIcon);
  for (const char* name : {"ObjectMatched", "ObjectMatchedID"})
    if (const uint16_t id = SysVarIdByName(name)) Engine().RaiseEvent(kEventVariableChanged, id);
}

// The right and bottom edges are outside: in a rectangle from 10 to 20, x = 10 is in and x = 20 is
// not.
bool PointIn(const plat::RECT& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A plain click at the release: the waiting icon, a pause before exit, a wait-for-click request.
bool OfferClick(int32_t x, int32_t y) {
  // The input record has 2 in its first four bytes, then x at offset 4 and y at offset 8; the last
  // two bytes stay zero. The takers are asked in turn and the first to accept ends the search.
  uint8_t bytes[14] = {};
  StoreU32LE(bytes, 2);
  StoreU32LE(bytes + 4, static_cast<uint32_t>(x));
  StoreU32LE(bytes + 8, static_cast<uint32_t>(y));
  if (PassInputToWaitingIcon(bytes, 0)) return true;
  if (EndPauseBeforeExit(0)) return true;
  return InputLink().WaitForClickRequest() != 0;
}

// Unsigned subtraction stays right when the tick count wraps: a press at 0xFFFFFFF0 and a clock of
// 0x10 give 32 ms.
void WaitSincePress(uint32_t ms) {
  while (plat::GetTickCount() - g_m.time < ms) plat::Sleep(1);
}

void TrackerDown(ButtonTracker& t, int32_t x, int32_t y, uint32_t dbl);
void TrackerUp(ButtonTracker& t, int32_t x, int32_t y) {
  t.capturing = 0;
  ReleaseCaptureIfIdle();
  // The release goes to the object that took the press, wherever the pointer is now.
  if (t.tracking) Display().SendPointerMessage(t.object.icon, t.object.subId, t.upMessage, x, y, 0);
  t.tracking = 0;
}
void TrackerDown(ButtonTracker& t, int32_t x, int32_t y, uint32_t dbl) {
  // A second press without a release in between first finishes the old one, so its object still
  // gets the up message.
  if (t.tracking) TrackerUp(t, x, y);
  Display().FindObjectUnderPoint(x, y, &t.object);
  if (!HasObject(t.object)) return;
  // Only an object that accepts the press is tracked; for any other, the later release sends
  // nothing.
  if (Display().SendPointerMessage(t.object.icon, t.object.subId, t.downMessage, x, y, dbl)) {
    t.tracking = 1;
    t.capturing = 1;
    if (const plat::HWND w = Display().PresentationWindowHandle) plat::SetCapture(w);
  }
}

}  // namespace

MouseTrackerState TrackerState() { return g_m.state; }
IconObjectRef MovedAwayObject() { return g_m.movedAway; }

void ResetMouseTracking() {
  g_m = ClickRecord{};
  g_right = ButtonTracker(kObjMsgRightDown, kObjMsgRightUp);
  g_middle = ButtonTracker(kObjMsgMiddleDown, kObjMsgMiddleUp);
}

// Capture is let go only when no button is being tracked, so a caller must set the state to idle
// before the call.
void ReleaseCaptureIfIdle() {
  if (g_m.state != kTrackIdle || g_right.tracking || g_middle.tracking) return;
  g_m.capturing = false;
  if (plat::GetCapture()) plat::ReleaseCapture();
}

// Returns 1 when a response matched and the press is used up. The object comes from g_m.clicked,
// which the caller must have filled for this press.
int32_t JudgeClickOnMouseDown(int32_t x, int32_t y, uint32_t doubleClick) {
  ActionRecord action;
  action.type = kResponseArea;
  action.clickX = x;
  action.clickY = y;
  action.doubleClick = doubleClick;
  action.objectIcon = g_m.clicked.icon;
  action.objectSubId = static_cast<uint16_t>(g_m.clicked.subId);
  JudgeResult result;
  if (!InputLink().Judge(&action, &result) || !result.response) return 0;
  g_m.match = result.response;
  g_m.objectMatch = NodeGetSubtype(result.response) == kResponseObject ? 1 : 0;
  // A match with a highlight is only shown now and taken at the release. The area is read once and
  // kept, so that each later inversion covers the same pixels.
  if (result.highlight) {
    g_m.highlight = result.highlight;
    Engine().GetResponseArea(result.highlight, &g_m.highlightRect);
    InputLink().InvertResponseHighlight(result.highlight, &g_m.highlightRect);
    g_m.highlightShown = 1;
    g_m.state = kTrackHighlight;
    // Engine tasks stand still while the highlight is up; both ways out of the highlight state in
    // OnMouseUp start them again.
    SetEngineTasksRunning(0);
    Capture();
    return 1;
  }
  // Without a highlight the response is taken at once and the state stays idle, so the release has
  // no match left to take.
  if (g_m.objectMatch) NoteMatchedObject(result.response, g_m.clicked.icon);
  InputLink().TakeResponse(result.response, 1);
  return 1;
}

void OnMouseDown(int32_t x, int32_t y, uint32_t doubleClick) {
  // A press that arrives while another is open means its release was missed, so that one is
  // finished here before its record is overwritten.
  if (g_m.state != kTrackIdle) OnMouseUp(x, y);
  g_m.doubleClick = doubleClick;
  g_m.time = plat::GetTickCount();
  g_m.point = {x, y};
  g_m.match = g_m.highlight = 0;
  // These variables describe this press alone and are emptied even when it hits nothing; the
  // LastObjectClicked pair keeps its old values until another object is hit.
  for (const char* name : {"ObjectClickedID", "ObjectClicked", "WordClicked", "LineClicked", "ParagraphClicked"})
    ClearSysVar(name);
  Display().UpdateObjectOver(x, y, &g_m.clicked);
  const IconObjectRef o = g_m.clicked;
  if (HasObject(o)) {
    NoteIcon("ObjectClicked", "ObjectClickedID", o.icon);
    NoteIcon("LastObjectClicked", "LastObjectClickedID", o.icon);
    // An object that accepts the message owns the press until the release, and no response is
    // judged.
    if (Display().SendPointerMessage(o.icon, o.subId, kObjMsgMouseDown, x, y, doubleClick)) {
      g_m.state = kTrackObject;
      Capture();
      return;
    }
  }
  if (JudgeClickOnMouseDown(x, y, doubleClick)) return;
  // A double press that matched nothing ends any drag and starts neither a new one nor a pending
  // click.
  if (doubleClick) {
    g_m.dragged = {};
    Display().EndDrags();
    InputLink().RaiseResponseButtons(Kernel().currentIcon);
    ReleaseCaptureIfIdle();
    return;
  }
  if (HasObject(o) && o.subId == 1) return;
  const uint16_t a = WordA(o.icon);
  // The movable bit is tested before the click-anywhere bit, so an icon with both is dragged. Only
  // sub-ids 0, 2 and 10 can be dragged.
  if (HasObject(o) && (o.subId == 0 || o.subId == 2 || o.subId == 10) && (a & kExecAMovableObject)) {
    StartDrag(o.icon, static_cast<uint16_t>(o.subId), x, y);
    g_m.state = kTrackDrag;
  } else if (HasObject(o) && (a & kExecAClickAnywhere)) {
    g_m.state = kTrackClickAnywhere;
  } else {
    g_m.state = kTrackPending;
  }
  // Captures the mouse so that moves and the release still arrive when the pointer leaves the
  // window.
  Capture();
}

void OnMouseMove(int32_t x, int32_t y) {
  switch (g_m.state) {
    case kTrackIdle: {
      IconObjectRef now;
      Display().UpdateObjectOver(x, y, &now);
      const plat::POINT at{x, y};
      const int32_t taken = UpdateCursorAt(&at, 1, 1);
      // Rollover messages are sent only when the cursor update did not take the position and some
      // object uses them.
      if (!taken && Display().AnyRolloverObjects()) {
        if (now.icon != g_m.over.icon || now.subId != g_m.over.subId) {
          // The old object hears that the pointer left before the new one hears that it entered.
          if (HasObject(g_m.over) && Display().ObjectHasRollover(g_m.over.icon, g_m.over.subId))
            Display().SendPointerMessage(g_m.over.icon, g_m.over.subId, kObjMsgPointerLeaves, x, y, 0);
          if (HasObject(now) && Display().ObjectHasRollover(now.icon, now.subId))
            Display().SendPointerMessage(now.icon, now.subId, kObjMsgPointerEnters, x, y, 0);
          // The new object is noted even when it has no rollover, so the next move compares with
          // what is really under the pointer.
          g_m.over = now;
        } else if (HasObject(now) && Display().ObjectHasRollover(now.icon, now.subId)) {
          Display().SendPointerMessage(now.icon, now.subId, kObjMsgPointerOver, x, y, 0);
        }
      }
      break;
    }
    case kTrackObject:
      Display().SendPointerMessage(g_m.clicked.icon, g_m.clicked.subId, kObjMsgDragMove, x, y, 0);
      break;
    case kTrackHighlight: {
      const int32_t inside = PointIn(g_m.highlightRect, x, y) ? 1 : 0;
      // Inverts only when the pointer crosses the area's edge; doing it on every move would make
      // the highlight flicker.
      if (inside != g_m.highlightShown) {
        InputLink().InvertResponseHighlight(g_m.highlight, &g_m.highlightRect);
        g_m.highlightShown = inside;
      }
      break;
    }
    case kTrackDrag:
      Display().DragObjectsTo(x, y);
      break;
    case kTrackClient:
      if (g_m.clientMove) g_m.clientMove(plat::POINT{x, y});
      break;
    case kTrackPending: {
      // The distance is the straight line from the press: 10 across and 24 down is exactly 26,
      // which already counts as moved away.
      const double d = std::hypot(static_cast<double>(x) - g_m.point.x, static_cast<double>(y) - g_m.point.y);
      if (d >= kClickMoveAway) {
        g_m.state = kTrackIdle;
        // The object is remembered because the state is now idle; the release finds it here and
        // still sends it the up message.
        g_m.movedAway = g_m.clicked;
      }
      break;
    }
    default:
      break;
  }
  if (!Engine().KernelStoppedFlag && CurrentZoneCursor().index != kCursorLeaveAsIs &&
      CursorRefEqual(Display().GetCurrentCursorRef(), Display().GetWantedCursorRef()))
    Display().RestoreCursor();
}

void OnMouseUp(int32_t x, int32_t y) {
  const MouseTrackerState old = g_m.state;
  // Set to idle before anything is sent, since the capture is released only in that state; the old
  // state picks the work below.
  g_m.state = kTrackIdle;
  ReleaseCaptureIfIdle();
  switch (old) {
    case kTrackIdle:
      if (HasObject(g_m.movedAway))
        Display().SendPointerMessage(g_m.movedAway.icon, g_m.movedAway.subId, kObjMsgMouseUp2, x, y, 0);
      g_m.movedAway = {};
      break;
    case kTrackObject:
      Display().SendPointerMessage(g_m.clicked.icon, g_m.clicked.subId, kObjMsgMouseUp, x, y, 0);
      break;
    case kTrackHighlight:
      // Released outside the area, where the last move already removed the highlight: the match is
      // dropped and only the tasks restart.
      if (!g_m.highlightShown) {
        SetEngineTasksRunning(1);
        break;
      }
      // Keeps a quick click visible: a press at 1000 ms released at 1040 waits about 110 ms more
      // before the highlight goes.
      WaitSincePress(kHighlightMinimumMs);
      InputLink().InvertResponseHighlight(g_m.highlight, &g_m.highlightRect);
      g_m.highlightShown = 0;
      SetEngineTasksRunning(1);
      if (g_m.objectMatch) NoteMatchedObject(g_m.match, g_m.clicked.icon);
      InputLink().TakeResponse(g_m.match, 1);
      break;
    case kTrackDrag: {
      // Copied before the record is cleared, as the rest of the branch needs the object while
      // nothing is being dragged any more.
      const IconObjectRef o = g_m.dragged;
      g_m.dragged = {};
      Display().EndDrags();
      if (NodeGetType(o.icon) == kNodeInteraction) InputLink().RaiseResponseButtons(o.icon);
      // With the kernel stopped the drag is still ended above, but the drop is neither recorded
      // nor judged.
      if (Engine().KernelStoppedFlag) break;
      plat::RECT now;
      if (!Display().GetIconObjectRect(o.icon, o.subId, &now)) break;
      // An object dropped exactly where it began is not noted as moved, though its drop is still
      // judged.
      if (std::memcmp(&now, &g_m.dragStart, sizeof now) != 0) NoteIcon("ObjectMoved", "ObjectMovedID", o.icon);
      Display().SendPointerMessage(o.icon, o.subId, kObjMsgMouseUp2, x, y, 0);
      ActionRecord drop;
      drop.type = kResponseTarget;
      // The drop point is the middle of the object and not the pointer's position: edges at 100
      // and 161 give 130.
      drop.dropX = now.left + (now.right - now.left) / 2;
      drop.dropY = now.top + (now.bottom - now.top) / 2;
      drop.objectIcon = o.icon;
      drop.objectSubId = static_cast<uint16_t>(o.subId);
      JudgeResult result;
      if (InputLink().Judge(&drop, &result) && result.response) {
        NoteMatchedObject(result.response, o.icon);
        InputLink().TakeResponse(result.response, 1);
      }
      break;
    }
    case kTrackClickAnywhere:
    case kTrackPending:
      // The pressed object gets the up message only when no waiting icon, pause or click request
      // took the click.
      if (!OfferClick(x, y) && HasObject(g_m.clicked))
        Display().SendPointerMessage(g_m.clicked.icon, g_m.clicked.subId, kObjMsgMouseUp2, x, y, 0);
      break;
    case kTrackClient:
      if (g_m.clientUp) g_m.clientUp(plat::POINT{x, y});
      // The callbacks serve one press; the next client must set its own.
      g_m.clientMove = g_m.clientUp = nullptr;
      break;
  }
}

void HandleOtherMouseButtons(uint32_t message, int32_t x, int32_t y) {
  switch (message) {
    // Messages 516 to 518 belong to the right tracker and 519 to 521 to the middle one; 518 and
    // 521 pass on the double flag.
    case 516: case 518: TrackerDown(g_right, x, y, message == 518); break;
    case 517: TrackerUp(g_right, x, y); break;
    case 519: case 521: TrackerDown(g_middle, x, y, message == 521); break;
    case 520: TrackerUp(g_middle, x, y); break;
    default: break;
  }
}

// Each pointer may be null when that answer is not wanted. The values are those of the last left
// press, whether or not it has ended.
int32_t GetClickState(plat::POINT* point, uint32_t* time, IconObjectRef* object) {
  if (point) *point = g_m.point;
  if (time) *time = g_m.time;
  if (object) *object = g_m.clicked;
  return g_m.doubleClick ? 1 : 0;
}

// Takes the tracking over from whatever state it was in, so the moves and the next release go to
// the two callbacks.
void SetClientMouseTracking(MouseCallback move, MouseCallback up) {
  g_m.clientMove = move;
  g_m.clientUp = up;
  g_m.state = kTrackClient;
  Capture();
}

// The display keeps the drag's track (free, on the icon's path, in its area or on the screen).
void StartDrag(uint32_t icon, uint16_t subId, int32_t x, int32_t y) {
  // Notes the object and its rectangle before the display begins the drag, so the start is the
  // untouched position. The state is not set here, so the caller must set kTrackDrag for moves to
  // reach the drag.
  g_m.dragged = {icon, subId};
  plat::RECT r{0, 0, 0, 0};
  Display().GetIconObjectRect(icon, subId, &r);
  g_m.dragStart = r;
  Display().BeginObjectDrag(icon, subId, x, y);
}

void InstallMouseTrackingServices() {
  LaterLinks& l = Later();
  l.OnMouseDown = [](int32_t x, int32_t y, int32_t dbl) { OnMouseDown(x, y, dbl ? 1 : 0); };
  l.OnMouseMove = OnMouseMove;
  l.OnMouseUp = OnMouseUp;
  l.HandleOtherMouseButtons = HandleOtherMouseButtons;
  EngineServices& e = Engine();
  e.GetClickState = GetClickState;
  e.TrackMouseDrag = [](DragCallback move, DragCallback up) { SetClientMouseTracking(move, up); };
}
