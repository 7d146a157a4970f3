// Motion paths: smooth runs as arcs that join without a kink, positions and points both ways, nearest
// points and dragging along the path, the guards for degenerate and stored paths, both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/swap.h"
#include "display/curve.h"

namespace {

struct Pt {
  int x, y;
  bool smooth;
};

class Path {
 public:
  explicit Path(const std::vector<Pt>& points) {
    EXPECT_EQ(CurveInit(&path), 1);
    for (size_t i = 0; i < points.size(); ++i)
      EXPECT_EQ(CurveInsertPoint(&path, static_cast<int32_t>(i + 1), points[i].x, points[i].y, points[i].smooth ? 1 : 0), 1);
    CurveRecompute(&path);
  }
  ~Path() { CurveFree(&path); }
  CurvePoint At(int n) const {
    const auto* base = static_cast<const uint8_t*>(MemLock(path.points));
    const CurvePoint p = LoadCurvePoint(base + (n - 1) * kCurvePointSize);
    MemUnlock(path.points);
    return p;
  }
  MotionPath path;
};

// Wraps a difference of angles into -pi .. pi.
int32_t AngleGap(int64_t a, int64_t b) { return FixedWrapAngle(static_cast<int32_t>(a - b), 0); }

// The direction of travel where an arc stands at angle a from its centre.
int64_t TravelAt(const CurvePoint& p, int64_t a) { return a + (p.sweep > 0 ? kFixedHalfPi : -kFixedHalfPi); }

TEST(Curve, SmoothMiddlePointMakesTwoArcsThatJoinWithoutAKink) {
  Path p({{100, 300, false}, {300, 200, true}, {500, 300, false}});
  const CurvePoint a = p.At(1), b = p.At(2);
  ASSERT_EQ(a.straight, 0);
  ASSERT_EQ(b.straight, 0);
  // The start tangent of a two-segment run is (3 * chord0 - chord1) / 2.
  EXPECT_NEAR(a.tangent, (3.0 * a.chord - b.chord) / 2, 64);
  // The first arc leaves along its tangent and arrives along the second's.
  EXPECT_LE(std::abs(AngleGap(TravelAt(a, a.start), a.tangent)), 2);
  EXPECT_LE(std::abs(AngleGap(TravelAt(a, int64_t{a.start} + a.sweep), b.tangent)), 2);
  EXPECT_LE(std::abs(AngleGap(TravelAt(b, b.start), b.tangent)), 2);
  EXPECT_EQ(p.path.total, static_cast<uint32_t>(a.length + b.length));
  // An arc bulges: longer than its chord.
  EXPECT_GT(a.length, PointDistance(100, 300, 300, 200));
  // Each arc runs from its point to the next.
  const plat::POINT join = CurvePointAtPosition(&p.path, static_cast<Fixed>((int64_t{a.length} << 16) / p.path.total));
  EXPECT_NEAR(join.x, 300, 1);
  EXPECT_NEAR(join.y, 200, 1);
  const plat::POINT end = CurvePointAtPosition(&p.path, kFixedOne);
  EXPECT_EQ(end.x, 500);
  EXPECT_EQ(end.y, 300);
}

TEST(Curve, LongSmoothRunStaysContinuousAtEveryJoin) {
  std::vector<Pt> pts;
  for (int i = 0; i < 12; ++i) pts.push_back({40 + i * 50, 240 + ((i & 1) ? 60 : -60) + i * 3, i > 0 && i < 11});
  Path p(pts);
  for (int n = 1; n + 1 < 12; ++n) {
    const CurvePoint a = p.At(n), b = p.At(n + 1);
    const int64_t arrive = a.straight ? a.chord : TravelAt(a, int64_t{a.start} + a.sweep);
    const int64_t leave = b.straight ? b.chord : TravelAt(b, b.start);
    EXPECT_LE(std::abs(AngleGap(arrive, leave)), 3429 * 2 + 4) << "join " << n + 1;
  }
}

TEST(Curve, SmoothPointsOnAStraightLineGiveStraightSegments) {
  Path p({{0, 50, true}, {100, 50, true}, {250, 50, true}});
  EXPECT_EQ(p.At(1).straight, 1);
  EXPECT_EQ(p.At(2).straight, 1);
  EXPECT_EQ(p.At(1).length, 100);
  EXPECT_EQ(p.At(2).length, 150);
  EXPECT_EQ(p.path.total, 250u);
}

TEST(Curve, PositionsAlongCornerSegments) {
  Path p({{0, 0, false}, {100, 0, false}, {100, 100, false}});
  struct Case {
    Fixed position;
    int x, y;
  } cases[] = {
      {0, 0, 0},             // the first point
      {0x4000, 50, 0},       // halfway along the first segment
      {0x8000, 100, 0},      // exactly the end of a segment: the next one's start
      {0xC000, 100, 50},
      {kFixedOne, 100, 100},  // the end
      {0x20000, 100, 100},   // past the end stays at the last point
  };
  for (const Case& c : cases) {
    const plat::POINT q = CurvePointAtPosition(&p.path, c.position);
    EXPECT_EQ(q.x, c.x) << c.position;
    EXPECT_EQ(q.y, c.y) << c.position;
  }
}

TEST(Curve, PositionToPointToPositionWithinAPixel) {
  Path p({{60, 400, false}, {160, 120, true}, {320, 380, true}, {480, 100, true}, {580, 300, false}});
  for (Fixed pos = 0; pos <= kFixedOne; pos += 0x0800) {
    const plat::POINT q = CurvePointAtPosition(&p.path, pos);
    plat::POINT near;
    const int32_t segment = CurveNearestPoint(&p.path, q.x, q.y, &near);
    ASSERT_GE(segment, 1);
    EXPECT_LE(PointDistance(q.x, q.y, near.x, near.y), 1) << pos;
    const Fixed back = CurvePositionOfPoint(&p.path, q.x, q.y, segment);
    const plat::POINT again = CurvePointAtPosition(&p.path, back);
    EXPECT_LE(PointDistance(q.x, q.y, again.x, again.y), 1) << pos << " q " << q.x << "," << q.y << " seg " << segment << " back " << back << " again " << again.x << "," << again.y;
  }
}

TEST(Curve, PositionOfAPointOnALongPathKeepsItsFraction) {
  // 50,000 pixels in all: the sum before the point is beyond what 16.16 holds.
  Path p({{-15000, 0, false}, {15000, 0, false}, {15000, 20000, false}});
  ASSERT_EQ(p.path.total, 50000u);
  EXPECT_EQ(CurvePositionOfPoint(&p.path, 15000, 10000, 2), static_cast<Fixed>(40000.0 * 65536 / 50000));
  EXPECT_EQ(CurvePositionOfPoint(&p.path, 0, 0, 1), static_cast<Fixed>(15000.0 * 65536 / 50000));
}

TEST(Curve, EmptyAndSinglePointPaths) {
  Path empty({});
  EXPECT_EQ(CurvePositionOfPoint(&empty.path, 10, 10, 1), kFixedOne);
  EXPECT_EQ(CurvePointAtPosition(&empty.path, 0x8000).x, 0);
  plat::POINT q;
  EXPECT_EQ(CurveNearestPoint(&empty.path, 7, 9, &q), 0);
  EXPECT_EQ(q.x, 7);
  int32_t segment = 0;
  EXPECT_EQ(CurveConstrainPoint(&empty.path, 7, 9, &segment, &q), 2);
  EXPECT_EQ(segment, 1);
  int32_t size = -1;
  EXPECT_EQ(CurveCopyPoints(&empty.path, &size), 0u);
  EXPECT_EQ(size, 0);

  Path one({{30, 40, false}});
  EXPECT_EQ(CurvePointAtPosition(&one.path, 0x8000).y, 40);
  EXPECT_EQ(CurvePositionOfPoint(&one.path, 30, 40, 1), kFixedOne);
  EXPECT_EQ(CurveNearestPoint(&one.path, 0, 0, &q), 1);
  EXPECT_EQ(q.x, 30);
}

TEST(Curve, ConstrainWalksToTheRightSegmentAndSettles) {
  Path p({{0, 0, false}, {100, 0, false}, {100, 100, false}, {200, 100, false}});
  struct Case {
    int x, y, from;
    int answer, segment, px, py;
  } cases[] = {
      {50, 10, 1, 1, 1, 50, 0},        // on the first segment
      {110, 60, 1, 1, 2, 100, 60},     // walks forward to the second
      {150, 110, 1, 1, 3, 150, 100},   // and on to the third
      {300, 130, 1, 2, 3, 200, 100},   // past the end: the last point
      {-40, -5, 3, 0, 1, 0, 0},        // back to before the start
      {140, -40, 1, 1, 2, 100, 0},     // outside the corner from the first: settles at the corner
      {140, -40, 2, 1, 1, 100, 0},     // from the second: the same corner, without going back again
      {10, 10, 0, 1, 1, 10, 0},        // segment 0 counts as 1
      {150, 100, 9, 1, 3, 150, 100},   // a segment past the end counts as the last
  };
  for (const Case& c : cases) {
    int32_t segment = c.from;
    plat::POINT q;
    EXPECT_EQ(CurveConstrainPoint(&p.path, c.x, c.y, &segment, &q), c.answer) << c.x << "," << c.y;
    EXPECT_EQ(segment, c.segment) << c.x << "," << c.y;
    EXPECT_EQ(q.x, c.px) << c.x << "," << c.y;
    EXPECT_EQ(q.y, c.py) << c.x << "," << c.y;
  }
}

TEST(Curve, ConstrainOnAnArcFollowsTheCircle) {
  Path p({{100, 300, false}, {300, 200, true}, {500, 300, false}});
  const CurvePoint a = p.At(1);
  ASSERT_EQ(a.straight, 0);
  int32_t segment = 1;
  plat::POINT q;
  // A pointer off the arc goes onto it, at the arc's radius from its centre.
  EXPECT_EQ(CurveConstrainPoint(&p.path, 180, 150, &segment, &q), 1);
  EXPECT_NEAR(PointDistance(a.centreX, a.centreY, q.x, q.y), a.radius, 1);
  // Far beyond the end of the last arc: the last point.
  segment = 1;
  EXPECT_EQ(CurveConstrainPoint(&p.path, 700, 420, &segment, &q), 2);
  EXPECT_EQ(segment, 2);
  EXPECT_EQ(q.x, 500);
  EXPECT_EQ(q.y, 300);
}

TEST(Curve, DegeneratePathsComputeWithoutFault) {
  // A smooth point where the path turns back on itself, points that coincide, and segments longer than
  // 65,536 pixels and than a stored length can hold.
  Path back({{0, 0, false}, {100, 0, true}, {0, 0, true}, {100, 0, false}});
  Path same({{50, 50, true}, {50, 50, true}, {50, 50, true}});
  Path huge({{-32000, -32000, false}, {32000, 32000, true}, {-32000, 31000, true}, {32000, -31000, false}});
  for (const Path* p : {&back, &same, &huge}) {
    for (Fixed pos = -0x8000; pos <= 0x18000; pos += 0x1000) CurvePointAtPosition(&p->path, pos);
    plat::POINT q;
    int32_t segment = 1;
    CurveConstrainPoint(&p->path, 10, 10, &segment, &q);
    CurvePositionOfPoint(&p->path, 10, 10, segment);
  }
  EXPECT_EQ(same.path.total, 0u);
  EXPECT_EQ(CurvePointAtPosition(&same.path, 0x8000).x, 50);
  for (int n = 1; n < 4; ++n) {
    const CurvePoint c = huge.At(n);
    EXPECT_GE(c.length, 0);
    if (!c.straight) {
      EXPECT_LE(c.radius, 32767);
    }
  }
}

// Stored points with every computed field set by hand.
std::vector<uint8_t> StoredPoints(const std::vector<CurvePoint>& points) {
  std::vector<uint8_t> bytes(points.size() * kCurvePointSize);
  for (size_t i = 0; i < points.size(); ++i) StoreCurvePoint(points[i], bytes.data() + i * kCurvePointSize);
  return bytes;
}

TEST(Curve, StoredPathsKeepTheirComputedFieldsAndNegativeLengthsCountNothing) {
  CurvePoint a, b, c;
  a.x = 0, a.y = 0, a.straight = 1, a.length = 100;
  b.x = 100, b.y = 0, b.straight = 1, b.length = -40;
  c.x = 100, c.y = 100;
  const std::vector<uint8_t> bytes = StoredPoints({a, b, c});
  MotionPath path;
  ASSERT_EQ(CurveInit(&path), 1);
  ASSERT_EQ(CurveSetPoints(&path, bytes.data(), bytes.size() + 5), 1);  // a partial point is no point
  EXPECT_EQ(path.count, 3);
  EXPECT_EQ(path.dirty, 0u);
  EXPECT_EQ(path.total, 100u);
  EXPECT_EQ(CurvePointAtPosition(&path, 0x8000).x, 50);
  // The second segment has no length: past the first, the walk ends at its start.
  EXPECT_EQ(CurvePointAtPosition(&path, kFixedOne).x, 100);
  int32_t size = 0;
  const MemHandle copy = CurveCopyPoints(&path, &size);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(size, 96);
  EXPECT_EQ(std::memcmp(MemLock(copy), bytes.data(), 96), 0);
  MemUnlock(copy);
  MemFree(copy);
  CurveFree(&path);
}

TEST(Curve, InsertingAndCopyingRecomputes) {
  MotionPath path;
  ASSERT_EQ(CurveInit(&path), 1);
  EXPECT_EQ(CurveInsertPoint(&path, 2, 0, 0, 0), 0);  // only 1 to count + 1
  ASSERT_EQ(CurveInsertPoint(&path, 1, 40, 0, 0), 1);
  ASSERT_EQ(CurveInsertPoint(&path, 1, 0, 0, 0), 1);   // before the first
  ASSERT_EQ(CurveInsertPoint(&path, 3, 40, 30, 0), 1);  // after the last
  EXPECT_EQ(path.dirty, 1u);
  EXPECT_EQ(CurvePointAt(&path, 1).x, 0);
  EXPECT_EQ(CurvePointAt(&path, 2).x, 40);
  EXPECT_EQ(CurvePointAt(&path, 4).x, 0);  // past the end
  int32_t size = 0;
  const MemHandle copy = CurveCopyPoints(&path, &size);
  EXPECT_EQ(path.dirty, 0u);
  EXPECT_EQ(path.total, 70u);
  EXPECT_EQ(CurveRecompute(&path), 0);
  EXPECT_EQ(size, 96);
  MemFree(copy);
  CurveFree(&path);
}

TEST(Curve, Round16RoundsHalvesAwayFromZero) {
  struct {
    int64_t v, r;
  } cases[] = {{0, 0}, {32767, 0}, {32768, 1}, {-32767, 0}, {-32768, -1}, {-32769, -1}, {3 * 65536 + 40000, 4},
               {-(3 * 65536 + 40000), -4}};
  for (const auto& c : cases) EXPECT_EQ(Round16(c.v), c.r) << c.v;
}

TEST(Curve, OtherByteOrderConvertsToThisOne) {
  CurvePoint p;
  p.x = 0x1234, p.y = -2, p.smooth = 1, p.straight = 0, p.tangent = 0x01020304, p.chord = -7;
  p.centreX = 300, p.centreY = -400, p.radius = 0x0506, p.start = 0x0A0B0C0D, p.sweep = -123456, p.length = 0x0708;
  std::vector<uint8_t> little(kCurvePointSize);
  StoreCurvePoint(p, little.data());
  // The same point as the other platform writes it: pairs as (y, x), every field big-endian.
  std::vector<uint8_t> big(kCurvePointSize);
  uint8_t* b = big.data();
  StoreU16BE(b + 0, static_cast<uint16_t>(p.y));
  StoreU16BE(b + 2, static_cast<uint16_t>(p.x));
  StoreU16BE(b + 4, p.smooth);
  StoreU16BE(b + 6, p.straight);
  StoreU32BE(b + 8, static_cast<uint32_t>(p.tangent));
  StoreU32BE(b + 12, static_cast<uint32_t>(p.chord));
  StoreU16BE(b + 16, static_cast<uint16_t>(p.centreY));
  StoreU16BE(b + 18, static_cast<uint16_t>(p.centreX));
  StoreU16BE(b + 20, static_cast<uint16_t>(p.radius));
  StoreU32BE(b + 22, static_cast<uint32_t>(p.start));
  StoreU32BE(b + 26, static_cast<uint32_t>(p.sweep));
  StoreU16BE(b + 30, static_cast<uint16_t>(p.length));
  std::vector<uint8_t> two = big;
  two.insert(two.end(), big.begin(), big.end());
  SetSwapFlag(1);
  SwapCurvePoints(two.data(), static_cast<int32_t>(two.size() + 7));  // a partial point is left alone
  SetSwapFlag(0);
  EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 32), little);
  EXPECT_EQ(std::vector<uint8_t>(two.begin() + 32, two.end()), little);
}

}  // namespace
