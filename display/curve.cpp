#include "display/curve.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/byteio.h"
#include "base/swap.h"
#include "display/services.h"

namespace {

// About three degrees either way: a segment whose tangent lies this close to its chord is drawn straight.
constexpr int32_t kStraightBelow = -3428;
constexpr int32_t kStraightUpTo = 3429;
constexpr int64_t kTwoTurns = 2 * int64_t{kFixedTwoPi};

int16_t ClampI16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}
int32_t ClampI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The points a path names that its block really holds.
size_t StoredCount(const MotionPath* path) {
  const size_t n = path && path->points ? path->count : 0;
  const int32_t bytes = n ? MemSize(path->points) : 0;
  return std::min(n, bytes > 0 ? static_cast<size_t>(bytes) / kCurvePointSize : 0);
}

// The stored points of a path, unpacked for the time of one operation.
class Points {
 public:
  explicit Points(const MotionPath* path) {
    count_ = StoredCount(path);
    if (!count_) return;
    const auto* base = static_cast<const uint8_t*>(MemLock(path->points));
    if (!base) {
      count_ = 0;
      return;
    }
    points_.reserve(count_);
    for (size_t i = 0; i < count_; ++i) points_.push_back(LoadCurvePoint(base + i * kCurvePointSize));
    MemUnlock(path->points);
  }
  size_t count() const { return count_; }
  // 1-based, as the points are named.
  const CurvePoint& at(size_t n) const { return points_[n - 1]; }
  CurvePoint& at(size_t n) { return points_[n - 1]; }

  void StoreBack(const MotionPath* path) const {
    if (!count_) return;
    auto* base = static_cast<uint8_t*>(MemLock(path->points));
    if (!base) return;
    for (size_t i = 0; i < count_; ++i) StoreCurvePoint(points_[i], base + i * kCurvePointSize);
    MemUnlock(path->points);
  }

 private:
  size_t count_ = 0;
  std::vector<CurvePoint> points_;
};

// The stored points of a path read in place, locked for the time of one query.
class PointView {
 public:
  explicit PointView(const MotionPath* path) : handle_(path ? path->points : 0), count_(StoredCount(path)) {
    if (count_) base_ = static_cast<const uint8_t*>(MemLock(handle_));
    if (!base_) count_ = 0;
  }
  ~PointView() {
    if (base_) MemUnlock(handle_);
  }
  PointView(const PointView&) = delete;
  PointView& operator=(const PointView&) = delete;
  size_t count() const { return count_; }
  CurvePoint at(size_t n) const { return LoadCurvePoint(base_ + (n - 1) * kCurvePointSize); }
  plat::POINT place(size_t n) const {
    const uint8_t* p = base_ + (n - 1) * kCurvePointSize;
    return {LoadI16LE(p), LoadI16LE(p + 2)};
  }
  int32_t length(size_t n) const { return std::max<int32_t>(LoadI16LE(base_ + (n - 1) * kCurvePointSize + 30), 0); }

 private:
  MemHandle handle_;
  size_t count_;
  const uint8_t* base_ = nullptr;
};

plat::POINT OnCircle(const CurvePoint& p, int64_t angle) {
  const Fixed a = ClampI32(angle);
  const int64_t r = std::abs(int64_t{p.radius});
  return {ClampI32(p.centreX + Round16(int64_t{FixedSin(a)} * r)),
          ClampI32(p.centreY + Round16(int64_t{FixedSin(ClampI32(int64_t{a} + kFixedHalfPi))} * r))};
}

int32_t SegmentLength(const CurvePoint& p) { return std::max(p.length, 0); }

// The start tangent of the run s..q that makes the squared differences between each segment's tangent
// and its chord smallest.
int64_t StartTangent(const std::vector<int64_t>& chord, size_t s, size_t q) {
  const size_t n = q - s;
  if (n < 2) return chord[s];
  int64_t sum = 0, weight = 2, sign = (n & 1) ? 1 : -1;
  for (size_t p = q - 1;; --p) {
    sum += (chord[p] >> 6) * sign * weight;
    sign = -sign;
    weight += 4;
    if (p == s) break;
  }
  return (sum / static_cast<int64_t>(n)) * 32;
}

void ComputeRun(Points& pts, size_t s, size_t e) {
  // chord[p] and tangent[p] by point number (1-based), for p in s .. e.
  std::vector<int64_t> chord(e + 1, 0), tangent(e + 1, 0);
  for (size_t p = s; p < e; ++p) {
    int64_t reference = 0;
    if (p > s) {
      // The tangent the run so far predicts at p, so that the chord is taken on the same turn.
      tangent[s] = StartTangent(chord, s, p);
      for (size_t q = s; q + 1 < p; ++q) tangent[q + 1] = 2 * chord[q] - tangent[q];
      reference = 2 * chord[p - 1] - tangent[p - 1];
    }
    const CurvePoint& a = pts.at(p);
    const CurvePoint& b = pts.at(p + 1);
    chord[p] = FixedWrapAngle(FixedAngleBetween(a.x, a.y, b.x, b.y), ClampI32(reference));
  }
  tangent[s] = StartTangent(chord, s, e);
  for (size_t p = s; p < e; ++p) tangent[p + 1] = 2 * chord[p] - tangent[p];

  for (size_t p = s; p < e; ++p) {
    CurvePoint& a = pts.at(p);
    const CurvePoint& b = pts.at(p + 1);
    a.tangent = ClampI32(tangent[p]);
    a.chord = ClampI32(chord[p]);
    const int64_t raw = tangent[p] - chord[p];
    const int32_t d = FixedWrapAngle(ClampI32(raw), 0);
    const int64_t len = PointDistance(a.x, a.y, b.x, b.y);
    const int64_t sine = FixedSin(ClampI32(raw));
    // r = (len << 15) / sin in 64 bits; a zero sine (a turn of half a circle) or a radius beyond the
    // stored 16 bits gives no arc through both ends, so the segment is straight.
    const int64_t r = sine ? (len << 15) / sine : 0;
    const int64_t radius = r < 0 ? -r : r;
    if ((d >= kStraightBelow && d < kStraightUpTo) || sine == 0 || radius > std::numeric_limits<int16_t>::max()) {
      a.straight = 1;
      a.length = ClampI16(len);
      a.centreX = a.centreY = a.radius = a.start = a.sweep = 0;
      continue;
    }
    a.straight = 0;
    a.radius = static_cast<int32_t>(radius);
    a.centreX = ClampI16(a.x - Round16(FixedSin(ClampI32(tangent[p] + kFixedHalfPi)) * r));
    a.centreY = ClampI16(a.y + Round16(FixedSin(a.tangent) * r));
    a.start = ClampI32(tangent[p] - kFixedHalfPi + (r > 0 ? kFixedPi : 0));
    int64_t w = -2 * raw;
    if (w >= int64_t{kFixedTwoPi} + 1) w -= kTwoTurns;
    if (w < -int64_t{kFixedTwoPi}) w += kTwoTurns;
    a.sweep = ClampI32(w);
    a.length = ClampI16(Round16((w < 0 ? -w : w) * radius));
  }
}

void SetTotal(MotionPath* path, const Points& pts) {
  uint64_t total = 0;
  for (size_t i = 1; i < pts.count(); ++i) total += static_cast<uint64_t>(SegmentLength(pts.at(i)));
  path->total = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

bool InGrownRect(const CurvePoint& a, const CurvePoint& b, int32_t x, int32_t y) {
  return x >= std::min(a.x, b.x) - 1 && x <= std::max(a.x, b.x) + 1 && y >= std::min(a.y, b.y) - 1 &&
         y <= std::max(a.y, b.y) + 1;
}

// The nearest point of segment n: 1 on it, 0 before its start, 2 past its end.
int32_t NearestOnSegment(const PointView& pts, size_t n, int32_t x, int32_t y, plat::POINT* out) {
  const CurvePoint& a = pts.at(n);
  const CurvePoint& b = pts.at(n + 1);
  if (a.straight) {
    const PackedPoint f = NearestPointOnLine(a.x, a.y, b.x, b.y, x, y);
    const int32_t fx = PackedPointX(f), fy = PackedPointY(f);
    if (InGrownRect(a, b, fx, fy)) {
      *out = {fx, fy};
      return 1;
    }
    if (PointDistanceSquared(x, y, b.x, b.y) <= PointDistanceSquared(x, y, a.x, a.y)) {
      *out = {b.x, b.y};
      return 2;
    }
    *out = {a.x, a.y};
    return 0;
  }
  const int64_t middle = int64_t{a.start} + a.sweep / 2;
  const int64_t angle = FixedWrapAngle(FixedAngleBetween(a.centreX, a.centreY, x, y), ClampI32(middle));
  const int64_t rel = angle - a.start;
  if ((a.sweep >= rel) == (rel >= 0)) {
    *out = OnCircle(a, angle);
    return 1;
  }
  if ((rel >= 1) == (a.sweep >= 1)) {
    *out = OnCircle(a, int64_t{a.start} + a.sweep);
    return 2;
  }
  *out = OnCircle(a, a.start);
  return 0;
}

}  // namespace

CurvePoint LoadCurvePoint(const uint8_t* s) {
  CurvePoint p;
  p.x = LoadI16LE(s + 0);
  p.y = LoadI16LE(s + 2);
  p.smooth = LoadU16LE(s + 4);
  p.straight = LoadU16LE(s + 6);
  p.tangent = LoadI32LE(s + 8);
  p.chord = LoadI32LE(s + 12);
  p.centreX = LoadI16LE(s + 16);
  p.centreY = LoadI16LE(s + 18);
  p.radius = LoadI16LE(s + 20);
  p.start = LoadI32LE(s + 22);
  p.sweep = LoadI32LE(s + 26);
  p.length = LoadI16LE(s + 30);
  return p;
}

void StoreCurvePoint(const CurvePoint& p, uint8_t* s) {
  StoreI16LE(s + 0, ClampI16(p.x));
  StoreI16LE(s + 2, ClampI16(p.y));
  StoreU16LE(s + 4, p.smooth);
  StoreU16LE(s + 6, p.straight);
  StoreI32LE(s + 8, p.tangent);
  StoreI32LE(s + 12, p.chord);
  StoreI16LE(s + 16, ClampI16(p.centreX));
  StoreI16LE(s + 18, ClampI16(p.centreY));
  StoreI16LE(s + 20, ClampI16(p.radius));
  StoreI32LE(s + 22, p.start);
  StoreI32LE(s + 26, p.sweep);
  StoreI16LE(s + 30, ClampI16(p.length));
}

void MotionPathToBytes(const MotionPath& path, uint8_t* out) {
  StoreU16LE(out, path.count);
  StoreU32LE(out + 2, path.total);
  StoreU16LE(out + 6, 0);
  StoreU32LE(out + 8, path.dirty);
  StoreU32LE(out + 12, path.points);
}

MotionPath MotionPathFromBytes(const uint8_t* in) {
  MotionPath p;
  p.count = LoadU16LE(in);
  p.total = LoadU32LE(in + 2);
  p.dirty = LoadU32LE(in + 8);
  p.points = LoadU32LE(in + 12);
  return p;
}

int64_t Round16(int64_t v) { return v >= 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16); }

int32_t CurveInit(MotionPath* path) {
  const MemHandle block = MemAlloc(0, kMemMovableZero);
  if (!block) return 0;
  *path = MotionPath{};
  path->points = block;
  return 1;
}

void CurveFree(MotionPath* path) {
  MemFree(path->points);
  path->points = 0;
  path->count = 0;
  path->total = 0;
}

int32_t CurveSetPoints(MotionPath* path, const uint8_t* points, size_t size) {
  const size_t count = size / kCurvePointSize;
  if (count > kCurvePointMaxCount || (count && !points)) return 0;
  const MemHandle copy = MemNewCopy(points, static_cast<int32_t>(count * kCurvePointSize));
  if (!copy) return 0;
  MemFree(path->points);
  path->points = copy;
  path->count = static_cast<uint16_t>(count);
  path->dirty = 0;
  path->reserved = 0;
  SetTotal(path, Points(path));
  return 1;
}

MemHandle CurveCopyPoints(MotionPath* path, int32_t* size) {
  CurveRecompute(path);
  const size_t count = StoredCount(path);
  if (size) *size = 0;
  if (!count) return 0;
  const int32_t bytes = static_cast<int32_t>(count * kCurvePointSize);
  const auto* base = static_cast<const uint8_t*>(MemLock(path->points));
  if (!base) return 0;
  const MemHandle copy = MemNewCopy(base, bytes);
  MemUnlock(path->points);
  if (copy && size) *size = bytes;
  return copy;
}

int32_t CurveInsertPoint(MotionPath* path, int32_t index, int32_t x, int32_t y, uint16_t smooth) {
  const size_t count = StoredCount(path);
  if (count >= kCurvePointMaxCount || index < 1 || static_cast<size_t>(index) > count + 1) return 0;
  const int32_t bytes = static_cast<int32_t>((count + 1) * kCurvePointSize);
  if (!path->points) {
    path->points = MemAlloc(bytes, kMemMovableZero);
    if (!path->points) return 0;
  } else if (MemSize(path->points) < bytes && !MemReAlloc(path->points, bytes, kMemMovableZero)) {
    return 0;
  }
  auto* base = static_cast<uint8_t*>(MemLock(path->points));
  if (!base) return 0;
  uint8_t* at = base + (index - 1) * kCurvePointSize;
  std::memmove(at + kCurvePointSize, at, (count - (index - 1)) * kCurvePointSize);
  CurvePoint p;
  p.x = x;
  p.y = y;
  p.smooth = smooth;
  StoreCurvePoint(p, at);
  MemUnlock(path->points);
  path->count = static_cast<uint16_t>(count + 1);
  path->dirty = 1;
  return 1;
}

plat::POINT CurvePointAt(const MotionPath* path, int32_t n) {
  const PointView pts(path);
  if (n < 1 || static_cast<size_t>(n) > pts.count()) return {0, 0};
  return {pts.at(n).x, pts.at(n).y};
}

int32_t CurveRecompute(MotionPath* path) {
  if (!path->dirty) return 0;
  path->dirty = 0;
  Points pts(path);
  const size_t count = pts.count();
  if (count < 2) return 1;
  size_t runStart = 0;  // 0: no run open
  for (size_t i = 1; i < count; ++i) {
    CurvePoint& p = pts.at(i);
    if (!p.smooth) {
      if (runStart) ComputeRun(pts, runStart, i);
      runStart = 0;
      const CurvePoint& next = pts.at(i + 1);
      p.straight = 1;
      p.tangent = 0;
      p.length = ClampI16(PointDistance(p.x, p.y, next.x, next.y));
      p.centreX = p.centreY = p.radius = p.start = p.sweep = 0;
    } else if (!runStart) {
      runStart = i == 1 ? 1 : i - 1;
    }
  }
  if (runStart) ComputeRun(pts, runStart, count);
  pts.StoreBack(path);
  SetTotal(path, pts);
  return 1;
}

plat::POINT CurvePointAtPosition(const MotionPath* path, Fixed position) {
  const PointView pts(path);
  const size_t count = pts.count();
  if (!count) return {0, 0};
  if (count == 1 || position == 0) return {pts.at(1).x, pts.at(1).y};
  int64_t target = Round16(int64_t{path->total} * position);
  size_t n = 1;
  while (n < count && pts.length(n) <= target) {
    target -= pts.length(n);
    ++n;
  }
  const CurvePoint& a = pts.at(n);
  const int32_t length = n < count ? SegmentLength(a) : 0;
  if (!length) return {a.x, a.y};
  const int64_t f = std::clamp<int64_t>((target << 16) / length, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max());
  if (a.straight) {
    const CurvePoint& b = pts.at(n + 1);
    return {ClampI32(a.x + Round16((int64_t{b.x} - a.x) * f)), ClampI32(a.y + Round16((int64_t{b.y} - a.y) * f))};
  }
  return OnCircle(a, int64_t{a.start} + FixedMul(static_cast<Fixed>(f), a.sweep));
}

Fixed CurvePositionOfPoint(const MotionPath* path, int32_t x, int32_t y, int32_t segment) {
  const PointView pts(path);
  const int64_t count = static_cast<int64_t>(pts.count());
  if (count < 2 || segment >= count || path->total == 0) return kFixedOne;
  const size_t k = static_cast<size_t>(std::max(segment, 1));
  int64_t sum = 0;
  for (size_t i = 1; i < k; ++i) sum += pts.length(i);
  const CurvePoint& a = pts.at(k);
  if (a.straight) {
    sum += PointDistance(a.x, a.y, x, y);
  } else {
    // Measured about the arc's middle, as the nearest point is: an arc may turn more than half a circle,
    // and about its start such an arc's far end would be measured the short way round.
    const int64_t middle = int64_t{a.start} + a.sweep / 2;
    const int64_t angle = FixedWrapAngle(FixedAngleBetween(a.centreX, a.centreY, x, y), ClampI32(middle));
    const int64_t turned = angle - a.start;
    sum += Round16(std::abs(int64_t{a.radius}) * (turned < 0 ? -turned : turned));
  }
  // In floating point throughout: a sum of 32768 pixels or more still gives its fraction.
  const double fraction = static_cast<double>(sum) * 65536.0 / static_cast<double>(path->total);
  return ClampI32(static_cast<int64_t>(std::clamp(fraction, -2147483648.0, 2147483647.0)));
}

int32_t CurveNearestPoint(const MotionPath* path, int32_t x, int32_t y, plat::POINT* out) {
  const PointView pts(path);
  plat::POINT best{x, y};
  int32_t index = 0;
  if (pts.count() == 1) {
    best = {pts.at(1).x, pts.at(1).y};
    index = 1;
  } else if (pts.count() > 1) {
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t n = 1; n < pts.count(); ++n) {
      plat::POINT p;
      NearestOnSegment(pts, n, x, y, &p);
      const int64_t d = PointDistanceSquared(x, y, p.x, p.y);
      if (d < bestDistance) {
        bestDistance = d;
        best = p;
        index = static_cast<int32_t>(n);
      }
    }
  }
  if (out) *out = best;
  return index;
}

int32_t CurveConstrainPoint(const MotionPath* path, int32_t x, int32_t y, int32_t* segment, plat::POINT* out) {
  const PointView pts(path);
  const int64_t count = static_cast<int64_t>(pts.count());
  plat::POINT p{x, y};
  if (count < 2) {
    if (segment) *segment = 1;
    if (out) *out = p;
    return 2;
  }
  int64_t n = segment ? *segment : 1;
  if (n < 1) n = 1;
  if (n >= count) n = count - 1;
  enum { kNone, kBack, kForward } direction = kNone;
  int32_t answer = 1;
  for (;;) {
    const int32_t at = NearestOnSegment(pts, static_cast<size_t>(n), x, y, &p);
    if (at == 1) break;
    if (at == 0) {
      if (direction == kForward) {
        p = {pts.at(n).x, pts.at(n).y};
        break;
      }
      if (n == 1) {
        p = {pts.at(1).x, pts.at(1).y};
        answer = 0;
        break;
      }
      --n;
      direction = kBack;
      continue;
    }
    if (direction == kBack) {
      p = {pts.at(n + 1).x, pts.at(n + 1).y};
      break;
    }
    if (n == count - 1) {
      p = {pts.at(count).x, pts.at(count).y};
      answer = 2;
      break;
    }
    ++n;
    direction = kForward;
  }
  if (segment) *segment = static_cast<int32_t>(n);
  if (out) *out = p;
  return answer;
}

void SwapCurvePoints(uint8_t* data, int32_t length) {
  if (!data || length < 0) return;
  const size_t count = static_cast<size_t>(length) / kCurvePointSize;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = data + i * kCurvePointSize;
    SwapU32InPlace(p);  // (y, x) -> (x, y)
    SwapU16InPlace(p + 4);
    SwapU16InPlace(p + 6);
    SwapU32InPlace(p + 8);
    SwapU32InPlace(p + 12);
    SwapU32InPlace(p + 16);  // the centre, a pair again
    SwapU16InPlace(p + 20);
    SwapU32InPlace(p + 22);
    SwapU32InPlace(p + 26);
    SwapU16InPlace(p + 30);
  }
}

void InstallCurveServices() { Display().SwapCurvePoints = SwapCurvePoints; }
