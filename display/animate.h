// Animation of icon display objects: every icon object carries a motion state in its tail (a timed
// motion along a path, a drag along its track, or at rest). One idle task, the motion task (engine
// task 2), advances the timed motions, sends the objects that animate themselves (movers) their steps
// with the global tempo's tick, and completes the Motion icons whose motions ended. Objects move by
// their top-left corner and raise engine event 5; a change of motion mode raises event 4.
//
// The motion state lies at tail offset 16 and is saved with the display list, so it is 144 packed
// little-endian bytes:
//   0 u32 mode (0 timed motion, 1 dragged, 2 at rest)
//   4 position (40): u32 position icon, i32 16.16 fraction, f64 base x, end x, base y, end y
//   44 timed motion (46): u32 duration ms, 10-byte stopwatch {u32 mark, u8 pause, u8 stopped, u32 owner},
//      u32 from, to, current (16.16 positions), u32 repeat, 16-byte path (display/curve.h)
//   90 drag track (54): u32 kind (0 free, 1 path, 2 rectangle), i32 dx, dy (centre minus grab point),
//      i32 left, top, right, bottom, u16 segment, 8 reserved bytes, 16-byte path
// The two paths' points live in blocks of their own, saved and restored apart (messages 66 and 67, tags
// -1 and -2); a restored state whose fields or points do not fit leaves the object at rest.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/clk.h"
#include "display/curve.h"
#include "display/dobject.h"

constexpr size_t kMotionStateSize = 144;
constexpr size_t kMsPosition = 4;
constexpr size_t kMsTimed = 44;
constexpr size_t kMsDrag = 90;

constexpr uint32_t kTrackFree = 0;
constexpr uint32_t kTrackPath = 1;
constexpr uint32_t kTrackRect = 2;

// Engine events the motions raise.
constexpr int32_t kEventMotionMode = 4;
constexpr int32_t kEventObjectMoved = 5;
// The Kivo host notification sent on each tick of the global tempo.
constexpr int32_t kKivoNotifyTempo = 5;
// Tags under which the two paths' points are saved with the object.
constexpr int32_t kStateTagTimedPath = -1;
constexpr int32_t kStateTagDragPath = -2;

struct PositionState {
  uint32_t icon = 0;
  Fixed fraction = 0;
  double baseX = 0, endX = 0, baseY = 0, endY = 0;
};

struct TimedMotion {
  uint32_t duration = 0;
  Stopwatch watch;
  uint32_t from = 0, to = 0, current = 0;
  uint32_t repeat = 0;
  MotionPath path;
};

struct DragTrack {
  uint32_t kind = kTrackFree;
  int32_t dx = 0, dy = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t segment = 0;
  MotionPath path;
};

struct ObjectMotionState {
  uint32_t mode = 2;
  PositionState position;
  TimedMotion timed;
  DragTrack drag;
};

void LoadObjectMotionState(const uint8_t* stored, ObjectMotionState* out);
void StoreObjectMotionState(const ObjectMotionState& state, uint8_t* stored);
// An icon object's motion state (the object locked).
ObjectMotionState ReadMotionState(const DisplayObject* o);
void WriteMotionState(DisplayObject* o, const ObjectMotionState& state);

// The motion task: scheduled every 1 ms while anything moves, dropped after a pass with no work.
void StartMotionTask();
void StopMotionTask();
uint32_t MotionTask(uint32_t argument1, uint32_t argument2);
// Reads GlobalTempo: positive turns the tempo tick on with 1000 / tempo ms between ticks.
void ReadGlobalTempo();

// 0 once the motion has finished (one pass after it showed its end point), else 1 with its point.
int32_t AdvanceTimedMotion(TimedMotion* motion, plat::POINT* out);
int32_t StepTimedMotion(DisplayObject* o, ObjectMotionState* state);

// On a locked object. A null motion stops any motion of the object.
void SetTimedMotion(DisplayObject* o, const TimedMotion* motion);
int32_t GetTimedMotion(const DisplayObject* o, TimedMotion* out);  // 1 while mode 0
void SetDragTrack(DisplayObject* o, const DragTrack& track);
int32_t GetDragTrack(const DisplayObject* o, DragTrack* out);  // 1 while mode 1
void SetObjectMotionState(DisplayObject* o, const PositionState& state);
void GetObjectMotionState(const DisplayObject* o, PositionState* out);  // with the live fraction
// By key; 0 when the object does not exist. The state setter also sets the last positioning icon.
int32_t SetIconObjectTimedMotion(uint32_t icon, uint16_t sub, const TimedMotion* motion);
int32_t GetIconObjectTimedMotion(uint32_t icon, uint16_t sub, TimedMotion* out);
int32_t SetIconObjectMotionState(uint32_t icon, uint16_t sub, const PositionState& state, uint32_t positioner);
int32_t GetIconObjectMotionState(uint32_t icon, uint16_t sub, PositionState* out, uint32_t* positioner);

void BeginObjectMotion(DisplayObject* o);
void EndObjectMotion(DisplayObject* o);
void MoveObjectTopLeft(DisplayObject* o, int32_t x, int32_t y);
// Moves the object's centre to (x, y) over the duration (0: at once); with stop, a motion of the
// object that this one does not replace is stopped.
void MoveIconObject(uint32_t icon, uint16_t sub, int32_t x, int32_t y, uint32_t duration, int32_t stop);
void AnimateObjectTo(uint32_t icon, uint16_t sub, int32_t x, int32_t y, uint32_t duration);

// An icon's stored line or area (property 16: {i16 x1, y1, x2, y2}) and path (property 15); 0 when the
// property is missing, too short, or its points do not fit.
int32_t IconStoredCorners(uint32_t icon, int32_t out[4]);
int32_t IconStoredPath(uint32_t icon, MotionPath* path);

// Dragging.
// The learner grabs a movable object at (x, y): its track by the icon's movability and motion settings.
void BeginIconObjectDrag(uint32_t icon, uint16_t sub, int32_t x, int32_t y);
void DragObjectsTo(int32_t x, int32_t y);
void EndDrags();
int32_t GetObjectDragStartRect(uint32_t icon, uint16_t sub, plat::RECT* out);
plat::POINT TrackConstrain(DragTrack* track, int32_t x, int32_t y);
Fixed TrackPosition(const DragTrack& track, int32_t x, int32_t y);

// The icon object messages 65, 66, 67 and 12.
void PauseTimedMotion(DisplayObject* o, int32_t running);
void SaveMotionPaths(DisplayObject* o, ObjectParams* p);
void RestoreMotionPaths(DisplayObject* o, ObjectParams* p);
void FreeMotionPaths(DisplayObject* o);

// Forgets the tempo and the finished set (tests, a new piece).
void ResetAnimationState();
// Puts the motion task, the object hooks and the Display() motion entries in.
void InstallAnimationServices();
