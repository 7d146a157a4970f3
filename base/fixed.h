// 16.16 fixed-point arithmetic with saturation, the table sine, angles, and small integer geometry.
#pragma once
#include <cstdint>

#include "platform/core.h"

// value / 65536; 1.0 is 0x10000.
using Fixed = int32_t;

constexpr Fixed kFixedOne = 0x10000;
constexpr Fixed kFixedMax = 0x7FFFFFFF;
// Saturated negative results of DoubleToFixed and FixedMul (and of FixedDiv's large-quotient path).
constexpr Fixed kFixedMinSaturated = -0x7FFFFFFF;  // 0x80000001
// FixedDiv of a negative number by zero.
constexpr Fixed kFixedMinDivByZero = INT32_MIN;  // 0x80000000

// Angles are Fixed radians with this pi (3.1416015625).
constexpr Fixed kFixedPi = 205888;
constexpr Fixed kFixedHalfPi = 102944;
constexpr Fixed kFixedTwoPi = 411776;

Fixed DoubleToFixed(double x);
Fixed FixedMul(Fixed a, Fixed b);
Fixed FixedDiv(Fixed a, Fixed b);
// Square root rounded to the nearest integer; 0 below 1.
int64_t IntSqrt(int64_t n);
Fixed FixedAtan2(int32_t a, int32_t b);
// The angle of (x1 - x0, y1 - y0) measured from +y toward +x.
Fixed FixedAngleBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
Fixed FixedWrapAngle(Fixed angle, Fixed centre);
Fixed FixedSin(Fixed angle);

// Distances work in 64 bits; the results saturate (0x7FFFFFFF, INT64_MAX) rather than wrap.
int32_t PointDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int64_t PointDistanceSquared(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// A point result packed with x in the low 32 bits and y in the high 32 bits.
using PackedPoint = uint64_t;
inline PackedPoint PackPoint(int32_t x, int32_t y) {
  return (uint64_t{static_cast<uint32_t>(y)} << 32) | static_cast<uint32_t>(x);
}
inline int32_t PackedPointX(PackedPoint p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }
inline int32_t PackedPointY(PackedPoint p) { return static_cast<int32_t>(static_cast<uint32_t>(p >> 32)); }

PackedPoint NearestPointOnLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t px, int32_t py);

void RectOffset(plat::RECT* rect, int32_t dx, int32_t dy);
void RectMoveTo(plat::RECT* rect, int32_t x, int32_t y);
