// Shape hit geometry: rectangles (frame band or inside), ellipses judged at the probe's centre with the
// axes halved until the products are small, thick lines by the slopes of two parallels, polylines by
// their segments and closed polygons by an even-odd ray.
#include "display/hitgeom.h"

namespace {

using i64 = int64_t;

// Closed bounds, with no special case: the rectangles made here from a shape (its frame's inner edge,
// a line's box) are real areas.
bool Touches(const plat::RECT& probe, i64 left, i64 top, i64 right, i64 bottom) {
  return probe.bottom >= top && probe.top <= bottom && probe.right >= left && right >= probe.left;
}

struct Pt64 {
  i64 x, y;
};

// The probe's centre, halves truncating toward zero.
Pt64 ProbeCentre(const plat::RECT& probe) {
  const i64 w = static_cast<i64>(probe.right) - probe.left;
  const i64 h = static_cast<i64>(probe.bottom) - probe.top;
  return {probe.left + w / 2, probe.top + h / 2};
}

// Halving stops when both values are small; a far negative value is halved too, so that the squares
// below stay within 64 bits whatever the coordinates.
constexpr i64 kSmall = 256;
constexpr i64 kFar = 16384;
void HalveTogether(i64* d, i64* axis) {
  while (*d > kSmall || *axis > kSmall || *d < -kFar || *axis < -kFar) {
    *d >>= 1;
    *axis >>= 1;
  }
}

bool InEllipse(i64 l, i64 t, i64 r, i64 b, Pt64 p) {
  const i64 cx = (l + r) >> 1, cy = (t + b) >> 1;
  i64 a = r - cx, bb = b - cy;
  i64 dx = p.x - cx, dy = p.y - cy;
  HalveTogether(&dx, &a);
  HalveTogether(&dy, &bb);
  return bb * bb * a * a >= dx * dx * bb * bb + dy * dy * a * a;
}

// 16.16 slope from a to b; 0 for points with equal x.
i64 Slope(Pt64 a, Pt64 b) {
  const i64 run = b.x - a.x;
  if (run == 0) return 0;
  return (b.y - a.y) * 65536 / run;
}

// Coordinates beyond any screen are pulled in, so that the squares of their differences fit 64 bits.
constexpr i64 kReach = i64{1} << 29;
Pt64 Near(Pt64 p) {
  auto c = [](i64 v) { return v < -kReach ? -kReach : v > kReach ? kReach : v; };
  return {c(p.x), c(p.y)};
}

int32_t Turn(Pt64 a, Pt64 b, Pt64 q) {
  a = Near(a);
  b = Near(b);
  q = Near(q);
  const i64 dx1 = b.x - a.x, dy1 = b.y - a.y;
  const i64 dx2 = q.x - a.x, dy2 = q.y - a.y;
  if (dx2 * dy1 < dy2 * dx1) return 1;
  if (dy2 * dx1 < dx2 * dy1) return -1;
  if (dy1 == 0 && q.y == b.y) return dx2 > 0 ? 1 : dx2 < 0 ? -1 : 0;
  if (dx2 * dx1 < 0 || dy2 * dy1 < 0) return -1;
  if (dx2 * dx2 + dy2 * dy2 > dx1 * dx1 + dy1 * dy1) return 1;
  return 0;
}

bool Intersect(Pt64 p1, Pt64 p2, Pt64 p3, Pt64 p4) {
  return Turn(p1, p2, p4) * Turn(p1, p2, p3) <= 0 && Turn(p3, p4, p2) * Turn(p3, p4, p1) <= 0;
}

Pt64 P64(plat::POINT p) { return {p.x, p.y}; }

}  // namespace

int32_t ProbeTouchesRect(const plat::RECT& probe, const plat::RECT& shape) {
  if (static_cast<i64>(shape.top) + shape.bottom == 0) return 1;
  return Touches(probe, shape.left, shape.top, shape.right, shape.bottom) ? 1 : 0;
}

int32_t HitTestRectShape(const plat::RECT& probe, const plat::RECT& shape, HitSize frame, uint32_t filled) {
  if (!ProbeTouchesRect(probe, shape)) return 0;
  if (filled) return 1;
  const i64 w = static_cast<i64>(probe.right) - probe.left;
  const i64 h = static_cast<i64>(probe.bottom) - probe.top;
  const i64 dx = w + frame.width, dy = h + frame.height;
  // On the frame band when the probe misses the inside.
  return Touches(probe, shape.left + dx, shape.top + dy, shape.right - dx, shape.bottom - dy) ? 0 : 1;
}

int32_t HitTestOvalShape(const plat::RECT& probe, const plat::RECT& shape, HitSize frame, uint32_t filled) {
  const i64 w = static_cast<i64>(probe.right) - probe.left;
  const i64 h = static_cast<i64>(probe.bottom) - probe.top;
  const Pt64 c = ProbeCentre(probe);
  if (!InEllipse(shape.left - w, shape.top - h, shape.right + w, shape.bottom + h, c)) return 0;
  if (filled) return 1;
  const i64 dx = frame.width + w, dy = frame.height + h;
  // An outline too thick for an inside is outline all over.
  if (shape.right - dx < shape.left + dx || shape.bottom - dy < shape.top + dy) return 1;
  return InEllipse(shape.left + dx, shape.top + dy, shape.right - dx, shape.bottom - dy, c) ? 0 : 1;
}

int32_t HitTestLineShape(const plat::RECT& probe, plat::POINT start, plat::POINT end, HitSize frame) {
  const i64 d = frame.width / 2 + (static_cast<i64>(probe.right) - probe.left);
  Pt64 s = P64(start), e = P64(end);
  const i64 minX = s.x < e.x ? s.x : e.x, maxX = s.x < e.x ? e.x : s.x;
  const i64 minY = s.y < e.y ? s.y : e.y, maxY = s.y < e.y ? e.y : s.y;
  if (!Touches(probe, minX - d, minY - d, maxX + d, maxY + d)) return 0;
  Pt64 c = ProbeCentre(probe);
  if (maxY - minY > maxX - minX) {
    // Steep lines are judged with the axes exchanged, so that a vertical one has a slope at all.
    s = {s.y, s.x};
    e = {e.y, e.x};
    c = {c.y, c.x};
  }
  const i64 s0 = Slope(s, e);
  const i64 s1 = Slope({s.x, s.y - d}, c);
  const i64 s2 = Slope({s.x, s.y + d}, c);
  return (s2 > s0) != (s1 > s0) ? 1 : 0;
}

int32_t HitTestPolyShape(const plat::RECT& probe, int16_t count, const plat::POINT* points, const plat::RECT& bounds,
                         HitSize frame, uint32_t closed, uint16_t* segment) {
  if (segment) *segment = 0;
  if (!ProbeTouchesRect(probe, bounds)) return 0;
  const int n = count > 0 && points ? count : 0;
  for (int i = 0; i < n; ++i) {
    const int j = i + 1 < n ? i + 1 : (closed ? 0 : i);
    if (points[i].x == points[j].x && points[i].y == points[j].y) continue;
    if (HitTestLineShape(probe, points[i], points[j], frame)) {
      if (segment) *segment = static_cast<uint16_t>(i);
      return 1;
    }
  }
  if (!closed || n == 0) return 0;
  const Pt64 c{(static_cast<i64>(probe.left) + probe.right) >> 1, (static_cast<i64>(probe.top) + probe.bottom) >> 1};
  const Pt64 rayEnd{32767, c.y};
  int first = 0;
  for (int i = 1; i < n; ++i)
    if (points[i].y < points[first].y || (points[i].y == points[first].y && points[i].x < points[first].x)) first = i;
  int crossings = 0;
  for (int k = 0; k < n; ++k) {
    const int i = (first + k) % n, j = (first + k + 1) % n;
    const Pt64 p = P64(points[i]), q = P64(points[j]);
    if (p.x == q.x && p.y == q.y) continue;
    const bool onRay = p.y == c.y && p.x >= c.x && p.x <= rayEnd.x;
    if (!onRay && Intersect(p, q, c, rayEnd)) ++crossings;
  }
  return crossings % 2 ? 1 : 0;
}

bool PointInEllipse(const plat::RECT& r, plat::POINT p) { return InEllipse(r.left, r.top, r.right, r.bottom, P64(p)); }
int32_t TurnDirection(plat::POINT a, plat::POINT b, plat::POINT q) { return Turn(P64(a), P64(b), P64(q)); }
bool SegmentsIntersect(plat::POINT p1, plat::POINT p2, plat::POINT p3, plat::POINT p4) {
  return Intersect(P64(p1), P64(p2), P64(p3), P64(p4));
}
