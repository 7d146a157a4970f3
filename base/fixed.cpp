/*
 * Does arithmetic on fixed-point numbers in which raw 65536 is 1.0, together with angles in
 * radians, rounded distances, a nearest-point search and rectangle moves. Intermediate values are
 * widened to 64 or 128 bits or to double, and results too large for their type are mostly clamped,
 * while rectangle moves wrap. No state is kept between calls.
 */
#include "base/fixed.h"

#include <cmath>
#include <limits>

namespace {

// sin(i / 16) * 65536 for i = 0 .. 25.
constexpr uint16_t kSineTable[26] = {0,     4093,  8170,  12216, 16213, 20148, 24004, 27766, 31419,
                                     34950, 38344, 41589, 44671, 47579, 50301, 52827, 55146, 57250,
                                     59130, 60780, 62192, 63361, 64283, 64953, 65370, 65532};

// 32768 - 1/65536: the first magnitude that no longer fits.
constexpr double kFixedLimit = 32767.99998474121;

Fixed Saturate(int64_t v) {
  if (v > kFixedMax) return kFixedMax;
  if (v < kFixedMinSaturated) return kFixedMinSaturated;
  return static_cast<Fixed>(v);
}

// The limits are tested before the cast, because casting a double outside the int32_t range is
// undefined. Ties go to even in the default rounding mode, so 2.5 gives 2.
int32_t RoundToInt32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Widens before negating, since the lowest int32_t has no positive counterpart in 32 bits.
uint64_t Magnitude(int32_t v) { return v < 0 ? static_cast<uint64_t>(-int64_t{v}) : static_cast<uint64_t>(v); }

}  // namespace

Fixed DoubleToFixed(double x) {
  if (std::isnan(x)) return 0;
  if (x >= kFixedLimit) return kFixedMax;
  if (x <= -kFixedLimit) return kFixedMinSaturated;
  // nearbyint rounds ties to even in the default rounding mode.
  return static_cast<Fixed>(std::nearbyint(x * 65536.0));
}

// Multiplying magnitudes makes the shift round toward zero for both signs: raw -3 times 32768
// (0.5) gives -1, where shifting a negative product would give -2.
Fixed FixedMul(Fixed a, Fixed b) {
  uint64_t m = (Magnitude(a) * Magnitude(b)) >> 16;
  bool negative = (a < 0) != (b < 0);
  if (m >= 0x80000000u) return negative ? kFixedMinSaturated : kFixedMax;
  return negative ? -static_cast<Fixed>(m) : static_cast<Fixed>(m);
}

Fixed FixedDiv(Fixed a, Fixed b) {
  if (b == 0) return a < 0 ? kFixedMinDivByZero : kFixedMax;
  // For dividends from -0.5 to just under 0.5 the scaled value fits easily, so the full divisor is
  // used.
  if (a >= -32768 && a <= 32767) {
    // -32768.0 / -1 (raw) is the one quotient that leaves the 32-bit range.
    int64_t q = (int64_t{a} * 65536) / b;
    return q > kFixedMax ? kFixedMax : static_cast<Fixed>(q);
  }
  uint64_t ma = Magnitude(a), mb = Magnitude(b);
  bool negative = (a < 0) != (b < 0);
  uint64_t q;
  if (ma < 0x1000000) {
    // Scaling is split, 256 on the dividend and 256 off the divisor: 3.0 / 2.0 is 196608 * 256 /
    // 512 = 98304, or 1.5. The divisor's low 8 bits are dropped.
    uint64_t d = mb / 256;
    if (d == 0) return negative ? kFixedMinSaturated : kFixedMax;
    q = (ma * 256) / d;
  } else {
    // From 256.0 up the divisor keeps only its whole part: 512.0 / 2.0 is 33554432 / 2 = 16777216,
    // or 256.0.
    uint64_t d = mb / 65536;
    if (d == 0) return negative ? kFixedMinSaturated : kFixedMax;
    q = ma / d;
  }
  if (q > static_cast<uint64_t>(kFixedMax)) return negative ? kFixedMinSaturated : kFixedMax;
  return negative ? -static_cast<Fixed>(q) : static_cast<Fixed>(q);
}

// Rounds to the nearest integer: 6 leaves 2 over 2 * 2 and gives 2, while 7 leaves 3 and gives 3.
int64_t IntSqrt(int64_t n) {
  if (n < 1) return 0;
  auto un = static_cast<unsigned __int128>(n);
  // Only an estimate; the two loops correct it to the exact floor, with squares in 128 bits so
  // they cannot overflow.
  auto r = static_cast<int64_t>(std::sqrt(static_cast<long double>(n)));
  while (r > 0 && static_cast<unsigned __int128>(r) * r > un) --r;
  while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= un) ++r;
  // (r + 1/2)^2 = r^2 + r + 1/4, so an integer n rounds up exactly when n - r^2 > r.
  if (un - static_cast<unsigned __int128>(r) * r > static_cast<unsigned __int128>(r)) ++r;
  return r;
}

Fixed FixedAtan2(int32_t a, int32_t b) { return DoubleToFixed(std::atan2(double(a), double(b))); }

Fixed FixedAngleBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The x difference comes first, so the angle is measured from the positive y axis: straight
  // along y gives 0, along positive x a quarter turn.
  return DoubleToFixed(std::atan2(double(int64_t{x1} - x0), double(int64_t{y1} - y0)));
}

// Shifts by whole turns until the angle is within half a turn of the centre; one exactly half a
// turn away stays put.
Fixed FixedWrapAngle(Fixed angle, Fixed centre) {
  int64_t a = angle, c = centre;
  if (a < c - kFixedPi) a += ((c - a + kFixedPi - 1) / kFixedTwoPi) * kFixedTwoPi;
  if (a > c + kFixedPi) a -= ((a - c + kFixedPi - 1) / kFixedTwoPi) * kFixedTwoPi;
  return Saturate(a);
}

Fixed FixedSin(Fixed angle) {
  // The remainder keeps the sign of the angle. The steps below fold it into the first quarter turn
  // and carry the sign separately.
  int32_t a = angle % kFixedTwoPi;
  int32_t sign = 1;
  if (a < 0) {
    sign = -1;
    a = -a;
  }
  if (a > kFixedPi) {
    sign = -sign;
    a -= kFixedPi;
  }
  if (a > kFixedHalfPi) a = kFixedPi - a;
  if (a == kFixedHalfPi) return sign * kFixedOne;
  // Each table step is 4096 raw (1/16), so i picks the entry and f is the distance past it. Raw
  // 6144 gives i = 1 and f = 2048.
  int64_t i = a >> 12, f = a & 0xFFF;
  int64_t s = kSineTable[i];
  // The slope is read from the same table backwards; i = 0 would index 26, past its end, so 1.0 is
  // used.
  int64_t c = i >= 1 ? kSineTable[26 - i] : 0x10000;
  int64_t r = s + ((f * c) >> 16);
  // Takes off an amount that grows with the square of f, so at a table point the entry comes back
  // unchanged. Raw 6144 has r = 6140, loses 8 and gives 6132.
  int64_t result = r - (((((f * f) >> 10) * r) >> 16) * 192 >> 13);
  return static_cast<Fixed>(sign * result);
}

int64_t PointDistanceSquared(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto dx = static_cast<uint64_t>(x1 >= x0 ? int64_t{x1} - x0 : int64_t{x0} - x1);
  auto dy = static_cast<uint64_t>(y1 >= y0 ? int64_t{y1} - y0 : int64_t{y0} - y1);
  // Each difference can take 32 bits, so the sum of squares can pass 64 bits and is capped only
  // after adding.
  unsigned __int128 sum = static_cast<unsigned __int128>(dx) * dx + static_cast<unsigned __int128>(dy) * dy;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  return sum > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(sum);
}

int32_t PointDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int64_t d = IntSqrt(PointDistanceSquared(x0, y0, x1, y1));
  return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

PackedPoint NearestPointOnLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t px, int32_t py) {
  // Treats the line as endless, not as a segment. Level and upright lines are answered first
  // because the slopes below would be zero or divide by zero; two equal points give (px, y0).
  if (y1 == y0) return PackPoint(px, y0);
  if (x1 == x0) return PackPoint(x0, py);
  double dx = double(int64_t{x1} - x0), dy = double(int64_t{y1} - y0);
  double m = dy / dx;
  double k = dx / dy;
  // Intersects the line with its perpendicular through the point. For (0,0)-(2,2) and (4,0) both
  // slopes are 1, so x = 4 / 2 = 2 and y = 2.
  double x = (px * k + m * x0 + (double(py) - y0)) / (k + m);
  double y = (x - x0) * m + y0;
  return PackPoint(RoundToInt32(x), RoundToInt32(y));
}

void RectOffset(plat::RECT* rect, int32_t dx, int32_t dy) {
  // Wrapping as the platform's own rectangle offset does, without signed overflow.
  auto add = [](int32_t v, int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d)); };
  rect->left = add(rect->left, dx);
  rect->right = add(rect->right, dx);
  rect->top = add(rect->top, dy);
  rect->bottom = add(rect->bottom, dy);
}

// Moves all edges by one difference, which keeps the size: left 10 and right 30 moved to x 100
// become 100 and 120.
void RectMoveTo(plat::RECT* rect, int32_t x, int32_t y) {
  RectOffset(rect, static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(rect->left)),
             static_cast<int32_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(rect->top)));
}
