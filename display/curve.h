// Motion paths: polylines of corner and smooth points along which objects move or are dragged. A run of
// smooth points becomes a chain of circular arcs that join without a kink; every segment knows its
// length, so a position along the whole path (a 16.16 fraction of its length) turns into a point and a
// point back into a position. Integer and 16.16 geometry only; angles are the fixed-point radians of
// base/fixed.h, measured so that a vector of length d at angle a is d * (sin a, cos a).
//
// Stored point (32 bytes, little-endian; a Motion icon's property 15 is an array of them):
//   0 i16 x, 2 i16 y, 4 u16 smooth, 6 u16 straight (computed), 8 i32 tangent, 12 i32 chord angle,
//   16 i16 centre x, 18 i16 centre y, 20 i16 radius, 22 i32 start angle, 26 i32 sweep, 30 i16 length.
// Point i describes the segment from point i to point i + 1; the last point's computed fields are unused.
//
// A path in memory: {u16 count, u32 total length, u16 0, u32 dirty, u32 block of points}; 16 bytes
// where a motion state stores it. The block handle is meaningless once stored: whoever restores a stored
// path gives it its points again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/fixed.h"
#include "base/mem32_w.h"

constexpr size_t kCurvePointSize = 32;
constexpr size_t kMotionPathSize = 16;
constexpr size_t kCurvePointMaxCount = 65535;

struct MotionPath {
  uint16_t count = 0;
  uint32_t total = 0;
  uint16_t reserved = 0;
  uint32_t dirty = 0;
  MemHandle points = 0;
};

// One stored point, unpacked.
struct CurvePoint {
  int32_t x = 0, y = 0;
  uint16_t smooth = 0, straight = 0;
  int32_t tangent = 0, chord = 0;
  int32_t centreX = 0, centreY = 0, radius = 0;
  int32_t start = 0, sweep = 0;
  int32_t length = 0;
};
CurvePoint LoadCurvePoint(const uint8_t* stored);
void StoreCurvePoint(const CurvePoint& point, uint8_t* stored);

void MotionPathToBytes(const MotionPath& path, uint8_t* out /* kMotionPathSize */);
MotionPath MotionPathFromBytes(const uint8_t* in /* kMotionPathSize */);

// (v + 32768) >> 16 for v >= 0, else -((32768 - v) >> 16).
int64_t Round16(int64_t v);

int32_t CurveInit(MotionPath* path);  // 1, or 0 without memory
void CurveFree(MotionPath* path);
// Takes a copy of size bytes of stored points (count = size / 32); 0 when it cannot, the old points
// staying. The stored lengths give the total; a negative one counts as 0.
int32_t CurveSetPoints(MotionPath* path, const uint8_t* points, size_t size);
// Recomputes a dirty path and gives a new block with its points (size = count * 32); 0 when empty.
MemHandle CurveCopyPoints(MotionPath* path, int32_t* size);
// Inserts a point at index 1 to count + 1 (its computed fields 0); the path becomes dirty.
int32_t CurveInsertPoint(MotionPath* path, int32_t index, int32_t x, int32_t y, uint16_t smooth);
// Point n's place (1-based); (0, 0) past the end.
plat::POINT CurvePointAt(const MotionPath* path, int32_t n);
// 0 when the path was clean, else 1 after computing arcs, tangents and lengths.
int32_t CurveRecompute(MotionPath* path);
plat::POINT CurvePointAtPosition(const MotionPath* path, Fixed position);
Fixed CurvePositionOfPoint(const MotionPath* path, int32_t x, int32_t y, int32_t segment);
// The 1-based segment whose nearest point is nearest (0 without points) and that point.
int32_t CurveNearestPoint(const MotionPath* path, int32_t x, int32_t y, plat::POINT* out);
// Moves (x, y) onto the path starting from *segment, walking to neighbouring segments: 1 on the path,
// 0 before its start, 2 past its end; *segment is left at the final segment.
int32_t CurveConstrainPoint(const MotionPath* path, int32_t x, int32_t y, int32_t* segment, plat::POINT* out);

// The stored points of the other byte order, converted in place (length / 32 points); the (x, y) and
// centre pairs are (y, x) there and turn as one 32-bit unit each.
void SwapCurvePoints(uint8_t* data, int32_t length);
// Puts SwapCurvePoints into Display().
void InstallCurveServices();
