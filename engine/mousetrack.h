// Mouse-click tracking: the presentation window's mouse messages reach the engine here. A left press goes
// first to the display object under the pointer; when it does not take it, the press is judged as a click
// against the active responses; when nothing matches it may start dragging a movable object, or wait to
// see whether the pointer moves 26 pixels away. The tracker's state remembers which until the release,
// which finishes what the press began. The right and middle buttons have small trackers of their own.
//
// A highlighted match is taken at the release only while the pointer is still inside its area, and never
// sooner than 150 ms after the press; the wait sleeps through the layer's clock.
#pragma once
#include <cstdint>

#include "display/services.h"

enum MouseTrackerState : uint32_t {
  kTrackIdle = 0,
  kTrackObject = 1,     // an object took message 6 and follows the mouse
  kTrackHighlight = 2,  // a highlighted area or object response matched at the press
  kTrackDrag = 3,       // a movable object is dragged
  kTrackClickAnywhere = 4,  // the icon's word A bit 11: the release is a plain click wherever it is
  kTrackClient = 7,     // a client's move and up callbacks
  kTrackPending = 8,    // nothing took the press: a plain click unless the pointer moves away
};
constexpr int32_t kClickMoveAway = 26;
constexpr uint32_t kHighlightMinimumMs = 150;

// Display-object messages of the tracking.
constexpr uint16_t kObjMsgDragMove = 3;
constexpr uint16_t kObjMsgMouseUp = 4;
constexpr uint16_t kObjMsgMouseDown = 6;
constexpr uint16_t kObjMsgPointerEnters = 79;
constexpr uint16_t kObjMsgPointerLeaves = 80;
constexpr uint16_t kObjMsgPointerOver = 81;
constexpr uint16_t kObjMsgMouseUp2 = 84;

void OnMouseDown(int32_t x, int32_t y, uint32_t doubleClick);
void OnMouseMove(int32_t x, int32_t y);
void OnMouseUp(int32_t x, int32_t y);
void HandleOtherMouseButtons(uint32_t message, int32_t x, int32_t y);
int32_t JudgeClickOnMouseDown(int32_t x, int32_t y, uint32_t doubleClick);
// 1 when the last press was a double-click.
int32_t GetClickState(plat::POINT* point, uint32_t* time, IconObjectRef* object);
using MouseCallback = void (*)(plat::POINT position);
void SetClientMouseTracking(MouseCallback move, MouseCallback up);
void StartDrag(uint32_t icon, uint16_t subId, int32_t x, int32_t y);
void ReleaseCaptureIfIdle();
MouseTrackerState TrackerState();
// The object pressed and then moved away from (state 8), and the object a drag moves.
IconObjectRef MovedAwayObject();
// Back to idle with an empty click record (tests and a restart).
void ResetMouseTracking();

// Puts the tracking into Later()'s mouse entries and Engine()'s click state and client tracking.
void InstallMouseTrackingServices();
