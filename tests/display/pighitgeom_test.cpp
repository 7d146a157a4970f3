// Shape hit geometry: rectangles, ellipses, thick lines, polylines and polygons against a probe of a few
// pixels, and the degenerate shapes that must not divide by zero.
#include <gtest/gtest.h>

#include <vector>

#include "display/hitgeom.h"

namespace {

// The 5 x 5 probe the display-icon objects use: the point inflated by 2.
plat::RECT Probe(int x, int y) { return {x - 2, y - 2, x + 2, y + 2}; }

// One probe per row. x and y are the centre that Probe inflates by 2 on each side, so the tested
// area runs from x - 2 to x + 2, and hit is the expected return value.
struct ShapeCase {
  const char* name;
  int x, y;
  uint32_t filled;
  HitSize frame;
  int32_t hit;
};

// An outline is hit when the probe touches the shape but does not lie wholly in its inside, and
// touching the inner edge still counts as inside. With frame 1 the inside starts at x = 11: centre
// 13 gives a probe of 11 to 15, a miss, while centre 10 gives 8 to 12, a hit. With frame 10 the
// inside starts at 20, so a probe of 18 to 22 straddles the band and hits.
TEST(ShapeHitTest, RectangleFrameBandOrInside) {
  const plat::RECT shape{10, 10, 50, 40};
  const ShapeCase cases[] = {
      {"outline on the left edge", 10, 25, 0, {1, 1}, 1},
      {"outline just outside, probe reaching the edge", 8, 25, 0, {1, 1}, 1},
      {"outline in the middle", 30, 25, 0, {1, 1}, 0},
      {"outline, probe touching the inner edge", 13, 25, 0, {1, 1}, 0},
      {"outline on the bottom edge", 30, 40, 0, {1, 1}, 1},
      {"outline, thick frame, well inside the band", 20, 25, 0, {10, 10}, 1},
      {"filled in the middle", 30, 25, 1, {1, 1}, 1},
      {"filled, beyond the right edge", 60, 25, 1, {1, 1}, 0},
      {"outline, far away", 100, 100, 0, {1, 1}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HitTestRectShape(Probe(c.x, c.y), shape, c.frame, c.filled), c.hit) << c.name;
  // A shape too small for an inside is frame all over.
  EXPECT_EQ(HitTestRectShape(Probe(12, 12), {10, 10, 14, 14}, {1, 1}, 0), 1);
}

TEST(ShapeHitTest, TouchTestIsClosedAndZeroRectTouchesEverything) {
  EXPECT_EQ(ProbeTouchesRect({0, 0, 10, 10}, {10, 10, 20, 20}), 1);  // corners meet
  EXPECT_EQ(ProbeTouchesRect({0, 0, 9, 10}, {10, 10, 20, 20}), 0);
  EXPECT_EQ(ProbeTouchesRect({500, 500, 505, 505}, {0, 0, 0, 0}), 1);
  EXPECT_EQ(ProbeTouchesRect({500, 500, 505, 505}, {3, -7, 9, 7}), 1);  // top + bottom = 0
}

// The corner case shows why the bounding box alone cannot decide. The probe at (0, 0) overlaps the
// box, but its innermost corner (2, 2) is 18 of 20 across and 8 of 10 down from the centre, and
// 0.81 + 0.64 is more than 1, so every part of the probe lies outside the curve.
TEST(ShapeHitTest, EllipseInsideOutlineAndCorners) {
  const plat::RECT shape{0, 0, 40, 20};
  const ShapeCase cases[] = {
      {"filled centre", 20, 10, 1, {1, 1}, 1},
      {"filled, bounding box corner outside the curve", 0, 0, 1, {1, 1}, 0},
      {"filled, top of the curve", 20, 0, 1, {1, 1}, 1},
      {"outline centre", 20, 10, 0, {1, 1}, 0},
      {"outline near the left end", 2, 10, 0, {1, 1}, 1},
      {"outline, far right", 60, 10, 0, {1, 1}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HitTestOvalShape(Probe(c.x, c.y), shape, c.frame, c.filled), c.hit) << c.name;
}

// The boundary belongs to the ellipse: (20, 0) is exactly one half-axis above the centre and
// counts as inside, while one pixel further out does not.
TEST(ShapeHitTest, PointOnTheEllipseBoundaryIsInside) {
  const plat::RECT r{0, 0, 40, 20};
  EXPECT_TRUE(PointInEllipse(r, {20, 0}));
  EXPECT_TRUE(PointInEllipse(r, {0, 10}));
  EXPECT_FALSE(PointInEllipse(r, {20, -1}));
  EXPECT_FALSE(PointInEllipse(r, {-1, 10}));
  // Large ellipses are judged on halved values (halving rounds down, so the top edge comes in a little).
  const plat::RECT big{0, 0, 20000, 10000};
  // These points keep clear of the true curve, 200 and 10 pixels inside it, then 50 and 300
  // outside, so the expectations do not depend on the exact pixel where the halved arithmetic puts
  // the edge.
  EXPECT_TRUE(PointInEllipse(big, {10000, 200}));
  EXPECT_TRUE(PointInEllipse(big, {10000, 9990}));
  EXPECT_FALSE(PointInEllipse(big, {10000, -50}));
  EXPECT_FALSE(PointInEllipse(big, {-300, 5000}));
}

// start and end keep the order in which the line was drawn, because the slope's sign and the end
// that comes first both vary between cases.
struct LineCase {
  const char* name;
  plat::POINT start, end;
  int x, y;
  HitSize frame;
  int32_t hit;
};

// Neighbouring cases bracket the reach. For a 1-pixel line at y = 10, a probe whose top is at 11
// hits and one whose top is at 13 misses; at thickness 10, a top of 16 hits and 19 misses. The
// upward line passes x = 25 at y = 50, so it must be hit although its y values fall from start to
// end.
TEST(ShapeHitTest, ThickLinesBetweenTheirParallels) {
  const LineCase cases[] = {
      {"on a horizontal line", {0, 10}, {100, 10}, 50, 10, {1, 1}, 1},
      {"3 below, still within reach", {0, 10}, {100, 10}, 50, 13, {1, 1}, 1},
      {"5 below", {0, 10}, {100, 10}, 50, 15, {1, 1}, 0},
      {"10 below, outside the box", {0, 10}, {100, 10}, 50, 20, {1, 1}, 0},
      {"beyond the end", {0, 10}, {100, 10}, 110, 10, {1, 1}, 0},
      {"thick line, 8 below", {0, 10}, {100, 10}, 50, 18, {10, 10}, 1},
      {"thick line, 11 below", {0, 10}, {100, 10}, 50, 21, {10, 10}, 0},
      {"along a vertical line", {10, 0}, {10, 100}, 10, 50, {1, 1}, 1},
      {"near its top", {10, 0}, {10, 100}, 11, 3, {1, 1}, 1},
      {"beside a vertical line", {10, 0}, {10, 100}, 20, 50, {1, 1}, 0},
      {"on a diagonal", {0, 0}, {100, 100}, 50, 50, {1, 1}, 1},
      {"off a diagonal", {0, 0}, {100, 100}, 50, 70, {1, 1}, 0},
      {"steep line drawn upward", {20, 100}, {30, 0}, 25, 50, {1, 1}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HitTestLineShape(Probe(c.x, c.y), c.start, c.end, c.frame), c.hit) << c.name;
}

// segment is the index of the outline side that was hit. It is 0 for a miss and also for a hit in
// the interior, so it means something only together with hit.
struct PolyCase {
  const char* name;
  int x, y;
  uint32_t closed;
  int32_t hit;
  uint16_t segment;
};

// The closing side runs from the last point (30, 40) back to (10, 10), passes (20, 25), and gets
// the index count - 1 = 2. It exists only when closed is set. The probe at (14, 36) lies within
// the bounds, but the left side is at about x = 27 on that row, so only the interior test can
// reject it.
TEST(ShapeHitTest, PolylinesAndClosedPolygons) {
  const std::vector<plat::POINT> triangle{{10, 10}, {50, 10}, {30, 40}};
  const plat::RECT bounds{10, 10, 50, 40};
  const PolyCase cases[] = {
      {"open, on the first segment", 30, 10, 0, 1, 0},
      {"open, on the second segment", 40, 25, 0, 1, 1},
      {"open, inside", 30, 20, 0, 0, 0},
      {"open, on the closing side (not drawn)", 20, 25, 0, 0, 0},
      {"closed, on the closing side", 20, 25, 1, 1, 2},
      {"closed, inside", 30, 20, 1, 1, 0},
      {"closed, inside the bounds but outside the shape", 14, 36, 1, 0, 0},
      {"closed, outside the bounds", 70, 20, 1, 0, 0},
  };
  for (const auto& c : cases) {
    // 99 is no valid side here, so the check below also proves that the output is written on a
    // miss.
    uint16_t segment = 99;
    EXPECT_EQ(HitTestPolyShape(Probe(c.x, c.y), 3, triangle.data(), bounds, {1, 1}, c.closed, &segment), c.hit)
        << c.name;
    EXPECT_EQ(segment, c.segment) << c.name;
  }
}

// The inside test counts sides crossed by a ray. Two sides share the corner (50, 30); counting
// both would make an even number and report the centre as outside.
TEST(ShapeHitTest, PolygonRayThroughAVertexCountsOnce) {
  // A diamond whose right corner lies on the ray from its centre.
  const std::vector<plat::POINT> diamond{{30, 10}, {50, 30}, {30, 50}, {10, 30}};
  const plat::RECT bounds{10, 10, 50, 50};
  EXPECT_EQ(HitTestPolyShape(Probe(30, 30), 4, diamond.data(), bounds, {1, 1}, 1, nullptr), 1);
  EXPECT_EQ(HitTestPolyShape(Probe(12, 14), 4, diamond.data(), bounds, {1, 1}, 1, nullptr), 0);
  // The same ring started elsewhere gives the same answers.
  const std::vector<plat::POINT> turned{{30, 50}, {10, 30}, {30, 10}, {50, 30}};
  // The right corner is now the last point, so the two sides that meet on the ray are the last
  // listed one and the closing one, where the ring wraps round to its start.
  EXPECT_EQ(HitTestPolyShape(Probe(30, 30), 4, turned.data(), bounds, {1, 1}, 1, nullptr), 1);
  EXPECT_EQ(HitTestPolyShape(Probe(12, 14), 4, turned.data(), bounds, {1, 1}, 1, nullptr), 0);
}

TEST(ShapeHitTest, PolygonWithoutPointsIsNeverHit) {
  uint16_t segment = 7;
  EXPECT_EQ(HitTestPolyShape(Probe(0, 0), 0, nullptr, {0, 0, 0, 0}, {1, 1}, 1, &segment), 0);
  EXPECT_EQ(segment, 0);
  const plat::POINT one{5, 5};
  // Zero bounds touch everything by the rule tested for ProbeTouchesRect, so the bounds alone
  // would not turn this distant probe away.
  EXPECT_EQ(HitTestPolyShape(Probe(40, 40), 1, &one, {0, 0, 0, 0}, {1, 1}, 1, nullptr), 0);
  // A negative count is treated as no points, even with the probe on the point and within the
  // bounds.
  EXPECT_EQ(HitTestPolyShape(Probe(5, 5), -3, &one, {0, 0, 10, 10}, {1, 1}, 1, nullptr), 0);
}

TEST(ShapeHitTest, SegmentIntersectionAndTurns) {
  EXPECT_TRUE(SegmentsIntersect({0, 0}, {10, 10}, {0, 10}, {10, 0}));
  EXPECT_FALSE(SegmentsIntersect({0, 0}, {10, 10}, {20, 0}, {30, 5}));
  EXPECT_TRUE(SegmentsIntersect({5, -5}, {5, 5}, {0, 0}, {10, 0}));
  // y grows downward, so a point below a rightward line gives 1 and one above it gives -1. For a
  // point in line with a and b the sign tells where it lies along them, so 0 means on the segment
  // and not merely collinear.
  EXPECT_EQ(TurnDirection({0, 0}, {10, 0}, {5, 5}), 1);
  EXPECT_EQ(TurnDirection({0, 0}, {10, 0}, {5, -5}), -1);
  EXPECT_EQ(TurnDirection({0, 0}, {10, 0}, {20, 0}), 1);   // collinear, on the row, past b
  EXPECT_EQ(TurnDirection({0, 0}, {10, 0}, {-5, 0}), -1);  // collinear, behind a
  EXPECT_EQ(TurnDirection({0, 0}, {10, 10}, {5, 5}), 0);   // collinear, between
  EXPECT_EQ(TurnDirection({0, 0}, {10, 10}, {20, 20}), 1);
}

// Zero axes, equal x and far coordinates: answers without a division by zero or an overflow (the
// sanitizers of the test build catch either).
TEST(ShapeHitTest, DegenerateShapesAnswerWithoutDividingByZero) {
  EXPECT_EQ(HitTestOvalShape(Probe(10, 20), {10, 0, 10, 40}, {1, 1}, 1), 1);
  EXPECT_EQ(HitTestOvalShape(Probe(10, 20), {10, 0, 10, 40}, {1, 1}, 0), 1);  // nothing inside to miss
  EXPECT_EQ(HitTestOvalShape(Probe(30, 20), {10, 0, 10, 40}, {1, 1}, 1), 0);
  EXPECT_EQ(HitTestOvalShape(Probe(20, 5), {0, 5, 40, 5}, {1, 1}, 0), 1);
  EXPECT_EQ(HitTestOvalShape(Probe(20, 30), {0, 5, 40, 5}, {1, 1}, 1), 0);
  EXPECT_EQ(HitTestOvalShape(Probe(0, 0), {0, 0, 0, 0}, {0, 0}, 1), 1);
  EXPECT_EQ(HitTestLineShape(Probe(60, 60), {5, 5}, {5, 5}, {1, 1}), 0);
  // The answer for a probe on a zero-length line is left open; this call and the next only have to
  // return.
  HitTestLineShape(Probe(5, 5), {5, 5}, {5, 5}, {1, 1});
  HitTestLineShape(Probe(5, 5), {5, 0}, {5, 0}, {0, 0});
  // It fits in 32 bits, but the width from -far to far is 4000000000 and does not, so differences
  // and products of such coordinates need a wider type.
  const int32_t far = 2000000000;
  HitTestOvalShape(Probe(0, 0), {-far, -far, far, far}, {far, far}, 0);
  HitTestOvalShape({-far, -far, far, far}, {-far, 0, far, 10}, {1, 1}, 1);
  HitTestLineShape({-far, -far, far, far}, {-far, -far}, {far, far}, {far, far});
  const std::vector<plat::POINT> wide{{-far, -far}, {far, -far}, {far, far}, {-far, far}};
  HitTestPolyShape(Probe(0, 0), 4, wide.data(), {-far, -far, far, far}, {1, 1}, 1, nullptr);
  // All sides have zero length and the bounds contain the probe, so the answer has to come from
  // the side and ray tests.
  const std::vector<plat::POINT> same{{7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(HitTestPolyShape(Probe(50, 50), 3, same.data(), {0, 0, 100, 100}, {1, 1}, 1, nullptr), 0);
}

}  // namespace
