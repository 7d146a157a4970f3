/*
 * Pins the exact integer results of 16.16 fixed-point arithmetic, in which 0x10000 stands for 1.0,
 * and of the angle, distance, line and rectangle helpers built around it. Expected values are raw
 * integers, so a change in rounding, saturation or intermediate width shows up as a failure. Most
 * tests loop over a table and print the operands on a mismatch. The cases share no state, so their
 * order does not matter.
 */
#include "base/fixed.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row for the multiply and divide tables: two raw operands and the raw result.
struct BinaryCase {
  int32_t a, b, want;
};

}  // namespace

TEST(Fixed, DoubleToFixedSaturatesAndRoundsToEven) {
  EXPECT_EQ(DoubleToFixed(1.0), 0x10000);
  EXPECT_EQ(DoubleToFixed(-2.5), -0x28000);
  // The limits are symmetric: negative overflow stops at 0x80000001, which is -0x7FFFFFFF, and not
  // at INT32_MIN.
  EXPECT_EQ(DoubleToFixed(32767.99998474121), 0x7FFFFFFF);
  EXPECT_EQ(DoubleToFixed(1e9), 0x7FFFFFFF);
  EXPECT_EQ(DoubleToFixed(-32767.99998474121), static_cast<int32_t>(0x80000001));
  EXPECT_EQ(DoubleToFixed(-1e9), static_cast<int32_t>(0x80000001));
  // Just below the limit the value is still rounded normally: 32767.9999 * 65536 is about
  // 2147483641.45, which gives 2147483641.
  EXPECT_EQ(DoubleToFixed(32767.9999), 2147483641);
  // Half a unit: ties go to the even neighbour.
  EXPECT_EQ(DoubleToFixed(0.5 / 65536), 0);
  EXPECT_EQ(DoubleToFixed(1.5 / 65536), 2);
  EXPECT_EQ(DoubleToFixed(-1.5 / 65536), -2);
  EXPECT_EQ(DoubleToFixed(std::nan("")), 0);
}

TEST(Fixed, MulTruncatesTowardZeroAndSaturates) {
  // The product is divided by 65536 and the fraction dropped: 3 * 0x8000 = 98304, or 1.5 units,
  // gives 1. The same product with a minus gives -1, where an arithmetic right shift would give
  // -2.
  const BinaryCase cases[] = {
      {0x10000, 0x10000, 0x10000},
      {-0x18000, 0x20000, -0x30000},
      {0x800000, 0x1000000, 0x7FFFFFFF},                            // 128 x 256
      {-0x800000, 0x1000000, static_cast<int32_t>(0x80000001)},     // negative saturation
      {INT32_MIN, INT32_MIN, 0x7FFFFFFF},
      {3, 0x8000, 1},    // 1.5 units truncated
      {-3, 0x8000, -1},  // toward zero, not down
      {0, -5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedMul(c.a, c.b), c.want) << c.a << " * " << c.b;
}

TEST(Fixed, DivFollowsItsThreeRanges) {
  // Division by zero goes to INT32_MIN for a negative numerator, while a finite negative overflow
  // stops at 0x80000001. In the large-numerator path 0x100000 * 256 / (0x20000 / 256) = 0x80000.
  // For the largest numerators b is reduced to whole units first: 0x2000000 / 3 = 0xAAAAAA.
  const BinaryCase cases[] = {
      {1, 2, 0x8000},
      {5, 0, 0x7FFFFFFF},
      {-5, 0, INT32_MIN},
      {0x100000, 0x20000, 0x80000},            // 16.0 / 2.0 through the large-numerator path
      {-0x100000, 0x20000, -0x80000},
      {0x10000, 0x4000, 0x40000},              // 1.0 / 0.25
      {-7, 2, -229376},                        // (-7 * 65536) / 2, truncated toward zero
      {0x2000000, 0x30000, 0xAAAAAA},          // |a| >= 0x1000000: 512.0 / 3.0 from whole units of b
      {0x100000, 0x80, 0x7FFFFFFF},            // |b| / 256 = 0
      {-0x100000, 0x80, static_cast<int32_t>(0x80000001)},  // keeps the quotient's sign
      {0x7FFFFFFF, 0x100, 0x7FFFFFFF},         // quotient beyond 32 bits saturates
      {-32768, -1, 0x7FFFFFFF},                // the one small-numerator overflow
  };
  for (const auto& c : cases) EXPECT_EQ(FixedDiv(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Fixed, IntSqrtRoundsToNearest) {
  // Negative input gives 0. The root of 6 is about 2.449 and goes down to 2, that of 7 is about
  // 2.646 and goes up to 3. The root of INT64_MAX rounds up to 3037000500, which needs a 64-bit
  // result.
  const int64_t cases[][2] = {{-4, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3},
                              {2147395600, 46340}, {INT64_MAX, 3037000500}};
  for (const auto& c : cases) EXPECT_EQ(IntSqrt(c[0]), c[1]) << c[0];
}

TEST(Fixed, SineMatchesTableAndCurve) {
  EXPECT_EQ(FixedSin(kFixedHalfPi), 0x10000);
  EXPECT_EQ(FixedSin(0), 0);
  EXPECT_EQ(FixedSin(-kFixedHalfPi), -0x10000);
  // 4096 is 0.0625 radians, whose sine times 65536 is about 4093.3.
  EXPECT_EQ(FixedSin(4096), 4093);                    // table entries at multiples of 4,096
  EXPECT_EQ(FixedSin(kFixedPi + 4096), -4093);        // second half-turn flips the sign
  EXPECT_EQ(FixedSin(kFixedPi - 4096), 4093);         // mirrored about pi/2
  EXPECT_EQ(FixedSin(kFixedTwoPi * 3 + 4096), 4093);  // whole turns drop out
  EXPECT_EQ(FixedSin(kFixedTwoPi + 4096), FixedSin(4096));
  // Over a whole turn the table sine stays within 47 units of the real curve.
  for (int32_t a = -kFixedTwoPi; a <= kFixedTwoPi; a += 97) {
    // The factor uses the fixed-point pi, 205888 / 65536 = 3.1416015625, so the reference curve
    // crosses zero where the table does.
    double want = std::sin(a * (3.1416015625 / kFixedPi)) * 65536;
    EXPECT_NEAR(FixedSin(a), want, 48) << a;
  }
}

TEST(Fixed, AnglesAndWrapping) {
  // Angles are measured from the positive y axis towards positive x, so a point straight along x
  // is a quarter turn, 102944, and one along negative y is pi.
  EXPECT_EQ(FixedAngleBetween(0, 0, 10, 0), 102944);
  EXPECT_EQ(FixedAngleBetween(0, 0, 0, 10), 0);
  EXPECT_EQ(FixedAngleBetween(0, 0, 0, -10), DoubleToFixed(M_PI));
  EXPECT_EQ(FixedAtan2(-1, -1), DoubleToFixed(std::atan2(-1.0, -1.0)));
  // The true difference is 2^32 - 1. Cut to 32 bits it would become -1 and turn the angle the
  // other way.
  EXPECT_EQ(FixedAngleBetween(INT32_MIN, 0, INT32_MAX, 0), 102944) << "difference beyond 32 bits";

  // Each row holds an angle, the centre of the window and the wrapped result. A whole turn is
  // 411776 units, so -205889 about 0 becomes -205889 + 411776 = 205887.
  const int32_t cases[][3] = {
      {-205889, 0, 205887},
      {205889, 0, -205887},
      {0, 0, 0},
      {kFixedPi, 0, kFixedPi},     // the ends of the window stay
      {-kFixedPi, 0, -kFixedPi},
      {kFixedTwoPi * 5 + 7, 0, 7},
      {-kFixedTwoPi * 5 - 7, 0, -7},
      {0, kFixedTwoPi * 2, kFixedTwoPi * 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedWrapAngle(c[0], c[1]), c[2]) << c[0] << " about " << c[1];
}

TEST(Fixed, DistancesWorkInSixtyFourBits) {
  EXPECT_EQ(PointDistance(0, 0, 3, 4), 5);
  EXPECT_EQ(PointDistanceSquared(0, 0, 3, 4), 25);
  EXPECT_EQ(PointDistance(0, 0, 1, 1), 1);
  EXPECT_EQ(PointDistance(-32768, 0, 32767, 0), 65535) << "32-bit squares would overflow";
  EXPECT_EQ(PointDistance(0, 0, 40000, 30000), 50000);
  EXPECT_EQ(PointDistanceSquared(0, 0, 40000, 30000), int64_t{2500000000});
  // The real distance is about 6.07e9 and its square about 3.7e19, so each result is clamped to
  // the maximum of its own type.
  EXPECT_EQ(PointDistance(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT32_MAX);
  EXPECT_EQ(PointDistanceSquared(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT64_MAX);
}

TEST(Fixed, NearestPointAndRects) {
  struct Case {
    int32_t x0, y0, x1, y1, px, py, wx, wy;
  } cases[] = {
      {0, 0, 10, 10, 10, 0, 5, 5},
      {0, 3, 10, 3, 7, 9, 7, 3},     // horizontal
      {4, 0, 4, 10, 7, 9, 4, 9},     // vertical
      {0, 0, 10, -10, 0, -10, 5, -5},
      {0, 0, 20, 10, 10, 0, 8, 4},   // (10,0) onto y = x/2: (8, 4)
  };
  for (const auto& c : cases) {
    PackedPoint p = NearestPointOnLine(c.x0, c.y0, c.x1, c.y1, c.px, c.py);
    EXPECT_EQ(PackedPointX(p), c.wx);
    EXPECT_EQ(PackedPointY(p), c.wy);
  }
  // x fills the low half and y the high half. A negative x must be zero-extended, or its sign bits
  // would overwrite y.
  EXPECT_EQ(PackPoint(-1, 2), (uint64_t{2} << 32) | 0xFFFFFFFFu);

  plat::RECT r{10, 20, 30, 50};
  RectOffset(&r, -5, 7);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 27);
  EXPECT_EQ(r.right, 25);
  EXPECT_EQ(r.bottom, 57);
  // Moving sets the top left corner and keeps the size, here 20 by 30, so right becomes 100 + 20
  // and bottom -100 + 30.
  RectMoveTo(&r, 100, -100);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, -100);
  EXPECT_EQ(r.right, 120);
  EXPECT_EQ(r.bottom, -70);
}
