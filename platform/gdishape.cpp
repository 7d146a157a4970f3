// Pens, mixing modes, lines and shapes, flood fill. Every shape becomes a set of pixel spans in surface
// coordinates, which is then drawn once per pixel through the ROP engine with the pen or the brush.
#include <cmath>
#include <deque>

#include "platform/gdi_internal.h"

namespace plat {
namespace gdi {
namespace {

using Spans = std::vector<RECT>;

// ROP2 (1..16: a truth table over pen and destination) as the ROP3 index that ignores the source.
uint8_t Rop3OfRop2(int rop2) {
  // A ROP2 code minus one is a truth table indexed by (pen << 1) | destination. Bit i of a ROP3
  // code is the result for pattern = bit 2, source = bit 1 and destination = bit 0 of i, so each
  // table entry is copied to both source values. R2_COPYPEN (13) gives t = 1100b, which sets bits
  // 4 to 7: 0xF0. R2_XORPEN (7) gives t = 0110b and 0x5A.
  int t = (rop2 - 1) & 15;
  uint8_t code = 0;
  for (int i = 0; i < 8; ++i) {
    int p = (i >> 2) & 1, d = i & 1;
    if ((t >> ((p << 1) | d)) & 1) code |= static_cast<uint8_t>(1 << i);
  }
  return code;
}

// What a drawing call works with: the DC and the surface it draws on. The target t may be used
// only when ok is true.
struct Shape {
  DCObj* dc = nullptr;
  Target t;
  bool ok = false;
};

// Fails only for an unknown handle. A valid DC without a target still returns true, with ok left
// false, so most callers can report success and draw nothing.
bool Begin(HDC hdc, Shape* s) {
  s->dc = FindDC(hdc);
  if (!s->dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  s->ok = GetTarget(*s->dc, &s->t);
  return true;
}

// Device point to surface point.
POINT Dev(const Shape& s, POINT p) {
  // Maps through the DC's mapping mode first and adds the target's origin afterwards, so it needs
  // a Shape whose ok is true.
  POINT d = ToDevice(s.dc->st, p);
  return {d.x + s.t.origin.x, d.y + s.t.origin.y};
}

// Works on a copy of the target, because narrowing the clip must not last: the same Shape is often
// drawn twice, first with the brush and then with the pen. RopRect gets only the bounding box; the
// narrowed clip is what gives the area its form.
void Draw(Shape& s, const Region& area, uint8_t rop, const Pattern& pat) {
  if (area.Empty()) return;
  Target t = s.t;
  t.clip.Intersect(area);
  RopRect(t, t.clip.Box(), rop, nullptr, &pat);
}

// Spans may overlap, as the squares of a wide line do. Joined in a region they cover each pixel
// once, without which an XOR pen would undo itself where they meet. Empty or inverted spans are
// dropped first.
Region FromSpans(const Spans& spans) {
  std::vector<pixman_box32_t> boxes;
  boxes.reserve(spans.size());
  for (const RECT& r : spans)
    if (r.left < r.right && r.top < r.bottom) boxes.push_back({r.left, r.top, r.right, r.bottom});
  Region out;
  if (!boxes.empty()) out = Region::FromBoxes(boxes.data(), static_cast<int>(boxes.size()));
  return out;
}

PenObj* CurrentPen(Shape& s) { return FindAs<PenObj>(s.dc->st.pen, Kind::Pen); }

// A pen handle that does not resolve to a pen counts as no pen, just like PS_NULL.
bool HasPen(Shape& s) {
  PenObj* p = CurrentPen(s);
  return p && p->style != PS_NULL;
}

// The pen's width in device pixels.
int PenWidth(Shape& s) {
  // Widths of 0 and 1 stay one pixel whatever the mapping. Wider pens scale by the horizontal
  // extents alone: width 3 with a viewport extent of 200 and a window extent of 100 gives 6. The
  // product is taken in 64 bits so that it cannot overflow, and the result is held to 1..4096.
  PenObj* p = CurrentPen(s);
  if (!p || p->width <= 1) return 1;
  const DCState& st = s.dc->st;
  if (st.map_mode == MM_TEXT) return p->width;
  int64_t w = std::llabs(static_cast<int64_t>(p->width) * st.vp_ext.cx / (st.win_ext.cx ? st.win_ext.cx : 1));
  return static_cast<int>(std::clamp<int64_t>(w, 1, 4096));
}

// The caller must have checked HasPen, since the pen is used here without a null test. The pattern
// is one colour throughout, already converted to the surface's pixel format.
void StrokeArea(Shape& s, const Region& area) {
  Pattern pat;
  pat.px.fill(ColorToPixel(*s.dc, CurrentPen(s)->color, *s.t.s));
  Draw(s, area, Rop3OfRop2(s.dc->st.rop2), pat);
}

// When MakePattern yields no pattern the area is left as it was. The target's origin goes along so
// that the pattern can be placed relative to the DC and not to the surface.
void FillArea(Shape& s, const Region& area) {
  Pattern pat;
  if (!MakePattern(*s.dc, s.dc->st.brush, *s.t.s, s.t.origin, &pat)) return;
  Draw(s, area, Rop3OfRop2(s.dc->st.rop2), pat);
}

// The pixels of a line from a to b (surface coordinates), the last one left out, each widened to a
// w x w square for wide pens.
void LinePixels(POINT a, POINT b, int w, Spans* out) {
  // Bresenham's algorithm for all directions, with dy held negative so that one error term serves
  // both axes. From (0,0) to (3,1): dx = 3, dy = -1, err = 2, and the pixels are (0,0), (1,0) and
  // (2,1).
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy;
  // lo + hi + 1 equals w, and even widths reach one pixel further right and down: w = 4 covers p -
  // 1 to p + 2.
  int lo = (w - 1) / 2, hi = w / 2;
  POINT p = a;
  // The step limit ends the loop even for absurdly distant end points; such a line is cut short.
  for (int guard = 0; guard < (1 << 24); ++guard) {
    // Tested before the push, so b is left out and a line of no length yields no spans.
    if (p.x == b.x && p.y == b.y) break;
    out->push_back({p.x - lo, p.y - lo, p.x + hi + 1, p.y + hi + 1});
    // Taken once for both tests: a diagonal step must judge x and y by the same error, not by the
    // one already changed for x.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      p.x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      p.y += sy;
    }
  }
}

// The span of an ellipse inscribed in the box [l, r) x [t, b) on row y (pixel centres inside).
bool EllipseRow(const RECT& box, int y, int* x0, int* x1) {
  // For the box 0..4 by 0..4 and y = 0: dy = (0.5 - 2) / 2 = -0.75, half = 2 * sqrt(0.4375) =
  // 1.32, so x0 = ceil(0.18) = 1 and x1 = floor(2.82) + 1 = 3, the columns 1 and 2. On a false
  // return for an empty box or a row outside the ellipse, x0 and x1 are not written.
  double w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return false;
  double cy = box.top + h / 2.0, cx = box.left + w / 2.0;
  double dy = (y + 0.5 - cy) / (h / 2.0);
  if (dy * dy > 1.0) return false;
  double half = (w / 2.0) * std::sqrt(1.0 - dy * dy);
  *x0 = static_cast<int>(std::ceil(cx - half - 0.5));
  *x1 = static_cast<int>(std::floor(cx + half - 0.5)) + 1;
  return *x0 < *x1;
}

Region EllipseRegion(const RECT& box) {
  Spans spans;
  for (int y = box.top; y < box.bottom; ++y) {
    int a, b;
    if (EllipseRow(box, y, &a, &b)) spans.push_back({a, y, b, y + 1});
  }
  return FromSpans(spans);
}

// ew and eh are the full width and height of the ellipse whose quarters round the corners, not
// radii.
Region RoundRectRegion(const RECT& box, int ew, int eh) {
  int w = box.right - box.left, h = box.bottom - box.top;
  // Must come before the clamps, because std::clamp requires a lower bound no greater than the
  // upper one.
  if (w <= 0 || h <= 0) return Region();
  ew = std::clamp(ew, 0, w);
  eh = std::clamp(eh, 0, h);
  if (ew < 2 || eh < 2) return Region(box);
  Spans spans;
  for (int y = box.top; y < box.bottom; ++y) {
    int a = box.left, b = box.right;
    RECT corner{};
    // Only rows within half the ellipse's height of the top or bottom get a corner box; for the
    // rest it stays empty and the row keeps the full width. In a box 20 wide and 10 high with ew =
    // eh = 4, rows 2 to 7 run from 0 to 20.
    if (y < box.top + eh / 2)
      corner = {box.left, box.top, box.left + ew, box.top + eh};
    else if (y >= box.bottom - eh / 2)
      corner = {box.left, box.bottom - eh, box.left + ew, box.bottom};
    if (corner.right > corner.left) {
      int c0, c1;
      if (!EllipseRow(corner, y, &c0, &c1)) continue;
      // Only the left edge is computed; the right one mirrors it. With the 4 by 4 corner above,
      // row 0 has c0 = 1 and runs from 1 to 19.
      a = c0;
      b = box.right - (c0 - box.left);
    }
    if (a < b) spans.push_back({a, y, b, y + 1});
  }
  return FromSpans(spans);
}

// The outline band of a box for a pen of width w, and the interior inside it.
struct Frame {
  RECT outer, inner;
};
// The pen is centred on the pixels left, top, right - 1 and bottom - 1, as the box excludes its
// right and bottom edges. A box 0..10 with w = 3 gives an outer of -1..11 and an inner of 2..8, so
// three pixels on either side. In a box too small for the pen the inner rectangle comes out
// inverted.
Frame FrameOf(RECT box, int w) {
  int lo = (w - 1) / 2, hi = w / 2;
  return {{box.left - lo, box.top - lo, box.right + hi, box.bottom + hi},
          {box.left + hi + 1, box.top + hi + 1, box.right - lo - 1, box.bottom - lo - 1}};
}

// The corners may come in any order, and the mapping may flip an axis, so they are sorted only
// after conversion.
RECT NormalBox(Shape& s, int l, int t, int r, int b) {
  POINT a = Dev(s, {l, t}), z = Dev(s, {r, b});
  return {std::min(a.x, z.x), std::min(a.y, z.y), std::max(a.x, z.x), std::max(a.y, z.y)};
}

using RegionOfBox = Region (*)(const RECT&, int, int);
// Takes the unused corner sizes only to match RegionOfBox, so that BoxShape can call each shape
// alike.
Region RectRegionOf(const RECT& r, int, int) { return Region(r); }
Region EllipseRegionOf(const RECT& r, int, int) { return EllipseRegion(r); }

// Rectangle, Ellipse and RoundRect: the brush fills the inside, the pen draws the band.
BOOL BoxShape(HDC hdc, int l, int t, int r, int b, RegionOfBox shape, int ew, int eh) {
  Shape s;
  if (!Begin(hdc, &s)) return FALSE_;
  if (!s.ok) return TRUE_;
  RECT box = NormalBox(s, l, t, r, b);
  if (HasPen(s)) {
    Frame f = FrameOf(box, PenWidth(s));
    // The band is the outer shape minus the inner one, so brush and pen never touch the same pixel
    // and mixing modes that read the destination see it unpainted.
    Region band = shape(f.outer, ew, eh);
    Region inside = shape(f.inner, ew, eh);
    band.Subtract(inside);
    FillArea(s, inside);
    StrokeArea(s, band);
  } else {
    // Without a pen the filled shape is one pixel smaller at the right and bottom: a box 0..10
    // fills 0..9.
    FillArea(s, shape({box.left, box.top, box.right - 1, box.bottom - 1}, ew, eh));
  }
  return TRUE_;
}

// The angle of a point about the centre, counterclockwise from the x axis with y pointing up.
double AngleOf(double x, double y, double cx, double cy) {
  // Surface y grows downwards, hence the minus sign: a point straight above the centre gets pi /
  // 2. Negative results of atan2 are moved up, so angles run from 0 to 2 pi.
  double a = std::atan2(-(y - cy), x - cx);
  return a < 0 ? a + 2 * M_PI : a;
}

bool InSweep(double a, double start, double end) {
  // Counterclockwise from start to end; equal angles make the whole ellipse.
  double sweep = end - start;
  // Handles arcs that pass the x axis. From 3 pi / 2 to pi / 2 the difference is -pi, so the sweep
  // becomes pi; the angle 0 then lies d = pi / 2 past the start and is inside.
  if (sweep <= 0) sweep += 2 * M_PI;
  double d = a - start;
  if (d < 0) d += 2 * M_PI;
  return d <= sweep;
}

Region SweepOf(const Region& r, double cx, double cy, double start, double end) {
  Spans spans;
  r.ForEach([&](const RECT& rc) {
    for (int y = rc.top; y < rc.bottom; ++y) {
      int run = -1;
      // Goes one column past the right edge, where in is always false, so a run that reaches the
      // edge is closed as well.
      for (int x = rc.left; x <= rc.right; ++x) {
        bool in = x < rc.right && InSweep(AngleOf(x + 0.5, y + 0.5, cx, cy), start, end);
        if (in && run < 0) run = x;
        if (!in && run >= 0) {
          spans.push_back({run, y, x, y + 1});
          run = -1;
        }
      }
    }
  });
  return FromSpans(spans);
}

BOOL ArcShape(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye, bool pie) {
  Shape s;
  if (!Begin(hdc, &s)) return FALSE_;
  if (!s.ok) return TRUE_;
  RECT box = NormalBox(s, l, t, r, b);
  POINT ps = Dev(s, {xs, ys}), pe = Dev(s, {xe, ye});
  double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  // The start and end points only give directions from the centre; they need not lie on the
  // ellipse.
  double start = AngleOf(ps.x, ps.y, cx, cy), end = AngleOf(pe.x, pe.y, cx, cy);
  bool pen = HasPen(s);
  int w = pen ? PenWidth(s) : 1;
  Frame f = FrameOf(box, w);
  if (pie) {
    Region inside = pen ? EllipseRegion(f.inner) : EllipseRegion({box.left, box.top, box.right - 1, box.bottom - 1});
    FillArea(s, SweepOf(inside, cx, cy, start, end));
  }
  // Without a pen an arc draws nothing, and a pie consists of its filled sector alone.
  if (!pen) return TRUE_;
  Region band = EllipseRegion(f.outer);
  band.Subtract(EllipseRegion(f.inner));
  Region stroke = SweepOf(band, cx, cy, start, end);
  if (pie) {
    // The two radii, from the centre to where the arc starts and ends.
    Spans spans;
    double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
    POINT c{static_cast<LONG>(std::floor(cx)), static_cast<LONG>(std::floor(cy))};
    for (double a : {start, end}) {
      POINT e{static_cast<LONG>(std::lround(cx + rx * std::cos(a))), static_cast<LONG>(std::lround(cy - ry * std::sin(a)))};
      LinePixels(c, e, w, &spans);
    }
    // Joined with the arc before drawing, so pixels where a radius meets the band are stroked
    // once.
    stroke.Union(FromSpans(spans));
  }
  StrokeArea(s, stroke);
  return TRUE_;
}

// Polygon interiors by pixel centres: even-odd or nonzero winding.
Region PolygonRegion(const std::vector<POINT>& pts, int mode) {
  Spans spans;
  if (pts.size() < 3) return Region();
  LONG top = pts[0].y, bottom = pts[0].y;
  for (const POINT& p : pts) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  struct Cross {
    double x;
    int dir;
  };
  std::vector<Cross> xs;
  // Each row is tested at its centre, y + 0.5. Vertices are whole numbers, so a centre never meets
  // one, horizontal edges never cross, and a closed outline crosses each row an even number of
  // times.
  for (LONG y = top; y < bottom; ++y) {
    double yc = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const POINT& a = pts[i];
      const POINT& b = pts[(i + 1) % pts.size()];
      if ((a.y > yc) == (b.y > yc)) continue;
      double x = a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
      xs.push_back({x, b.y > a.y ? 1 : -1});
    }
    std::sort(xs.begin(), xs.end(), [](const Cross& p, const Cross& q) { return p.x < q.x; });
    int wind = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      wind += xs[i].dir;
      // Even-odd fills every second interval; WINDING fills while the directions do not cancel
      // out. Where an outline runs around twice the same way, the sums are 1, 2, 1: WINDING fills
      // all three intervals, even-odd leaves the middle one open.
      bool inside = mode == WINDING ? wind != 0 : (i % 2 == 0);
      if (!inside) continue;
      // Pixels whose centres lie in [x_i, x_i+1).
      int x0 = static_cast<int>(std::ceil(xs[i].x - 0.5)), x1 = static_cast<int>(std::ceil(xs[i + 1].x - 0.5));
      // Crossings at 1.2 and 3.5 give x0 = 1 and x1 = 3, the columns 1 and 2. Rounding both ends
      // alike lets neighbouring intervals meet without a gap or an overlap.
      if (x0 < x1) spans.push_back({x0, static_cast<LONG>(y), x1, static_cast<LONG>(y + 1)});
    }
  }
  return FromSpans(spans);
}

// Each segment omits its last pixel, which the next one supplies as its first. An open line
// therefore ends just before its last point. Closing needs at least three points, since with two
// the closing segment would only retrace the line.
Region PolylinePixels(const std::vector<POINT>& pts, int w, bool closed) {
  Spans spans;
  for (size_t i = 0; i + 1 < pts.size(); ++i) LinePixels(pts[i], pts[i + 1], w, &spans);
  if (closed && pts.size() > 2) LinePixels(pts.back(), pts.front(), w, &spans);
  return FromSpans(spans);
}

}  // namespace
}  // namespace gdi

using namespace gdi;

HPEN CreatePen(int style, int width, COLORREF c) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto p = std::make_unique<PenObj>();
  p->kind = Kind::Pen;
  p->style = static_cast<UINT>(style);
  // Zero and negative widths become 1, so PenWidth never has to deal with them.
  p->width = std::max(width, 1);
  p->color = c;
  return AddObject(std::move(p));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return 0;
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

// Returns the previous mode, or 0 on failure, which is no valid mode. The range check keeps
// Rop3OfRop2 to the codes 1..16.
int SetROP2(HDC hdc, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc || mode < R2_BLACK || mode > R2_WHITE) return 0;
  int old = dc->st.rop2;
  dc->st.rop2 = mode;
  return old;
}
int GetROP2(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.rop2 : 0;
}
int SetPolyFillMode(HDC hdc, int mode) {
  DCObj* dc = FindDC(hdc);
  if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = dc->st.poly_fill;
  dc->st.poly_fill = mode;
  return old;
}
int GetPolyFillMode(HDC hdc) {
  DCObj* dc = FindDC(hdc);
  return dc ? dc->st.poly_fill : 0;
}

// The position is stored in logical coordinates and mapped only when LineTo draws, so a mapping
// change in between moves the start of the line too.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  if (old) *old = dc->st.cur;
  dc->st.cur = {x, y};
  return TRUE_;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* out) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !out) return FALSE_;
  *out = dc->st.cur;
  return TRUE_;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Shape s;
  if (!Begin(hdc, &s)) return FALSE_;
  // The position advances even when there is no target or no pen, so the old one is read first and
  // the early return comes after the update.
  POINT from = s.dc->st.cur;
  s.dc->st.cur = {x, y};
  if (!s.ok || !HasPen(s)) return TRUE_;
  StrokeArea(s, PolylinePixels({Dev(s, from), Dev(s, {x, y})}, PenWidth(s), false));
  return TRUE_;
}

BOOL Polyline(HDC hdc, const POINT* pts, int count) {
  Shape s;
  if (!Begin(hdc, &s) || !pts || count < 2) return FALSE_;
  if (!s.ok || !HasPen(s)) return TRUE_;
  std::vector<POINT> dev;
  for (int i = 0; i < count; ++i) dev.push_back(Dev(s, pts[i]));
  StrokeArea(s, PolylinePixels(dev, PenWidth(s), false));
  return TRUE_;
}

// Two points are accepted: the interior is then empty and only the line between them is drawn.
BOOL Polygon(HDC hdc, const POINT* pts, int count) {
  Shape s;
  if (!Begin(hdc, &s) || !pts || count < 2) return FALSE_;
  if (!s.ok) return TRUE_;
  std::vector<POINT> dev;
  for (int i = 0; i < count; ++i) dev.push_back(Dev(s, pts[i]));
  Region inside = PolygonRegion(dev, s.dc->st.poly_fill);
  if (HasPen(s)) {
    Region outline = PolylinePixels(dev, PenWidth(s), true);
    // Removes the outline from the interior so that the brush does not paint below the pen, which
    // would alter the result of mixing modes.
    inside.Subtract(outline);
    FillArea(s, inside);
    StrokeArea(s, outline);
  } else {
    FillArea(s, inside);
  }
  return TRUE_;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return BoxShape(hdc, left, top, right, bottom, RectRegionOf, 0, 0);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return BoxShape(hdc, left, top, right, bottom, EllipseRegionOf, 0, 0);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int ew, int eh) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE_;
  // The corner ellipse's size in device units.
  POINT o = ToDevice(dc->st, {0, 0}), e = ToDevice(dc->st, {ew, eh});
  // Subtracting the mapped origin cancels the mapping's offset and leaves only its scale; a
  // flipped axis would make the size negative, hence the absolute values.
  return BoxShape(hdc, left, top, right, bottom, RoundRectRegion, std::abs(e.x - o.x), std::abs(e.y - o.y));
}

BOOL Pie(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcShape(hdc, l, t, r, b, xs, ys, xe, ye, true);
}

BOOL Arc(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return ArcShape(hdc, l, t, r, b, xs, ys, xe, ye, false);
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
  Shape s;
  if (!Begin(hdc, &s) || !r || !FindAs<BrushObj>(brush, Kind::Brush)) return 0;
  if (!s.ok) return 1;
  RECT box = NormalBox(s, r->left, r->top, r->right, r->bottom);
  Region band(box);
  band.Subtract(RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1});
  Pattern pat;
  // 0xF0 copies the pattern whatever the DC's ROP2 mode is. The frame is one device pixel thick
  // under any mapping.
  if (MakePattern(*s.dc, brush, *s.t.s, s.t.origin, &pat)) Draw(s, band, 0xF0, pat);
  return 1;
}

BOOL InvertRect(HDC hdc, const RECT* r) {
  Shape s;
  if (!Begin(hdc, &s) || !r) return FALSE_;
  if (!s.ok) return TRUE_;
  // 0x55 inverts the destination and ignores the pattern, so an empty one will do.
  Draw(s, Region(NormalBox(s, r->left, r->top, r->right, r->bottom)), 0x55, Pattern{});
  return TRUE_;
}

BOOL DrawFocusRect(HDC hdc, const RECT* r) {
  Shape s;
  if (!Begin(hdc, &s) || !r) return FALSE_;
  if (!s.ok) return TRUE_;
  // Every other pixel of the frame inverted, so drawing it twice takes it away.
  RECT box = NormalBox(s, r->left, r->top, r->right, r->bottom);
  Spans dots;
  auto dot = [&](int x, int y) {
    if (((x + y) & 1) == 0) dots.push_back({x, y, x + 1, y + 1});
  };
  for (int x = box.left; x < box.right; ++x) {
    dot(x, box.top);
    // A box one row high has the same top and bottom row; its dots must not be listed a second
    // time. The corners belong to these two rows, so the loop for the sides leaves them out.
    if (box.bottom - 1 > box.top) dot(x, box.bottom - 1);
  }
  for (int y = box.top + 1; y < box.bottom - 1; ++y) {
    dot(box.left, y);
    if (box.right - 1 > box.left) dot(box.right - 1, y);
  }
  Draw(s, FromSpans(dots), 0x55, Pattern{});
  return TRUE_;
}

// FLOODFILLSURFACE spreads over pixels that have colour c, FLOODFILLBORDER over all pixels until
// it meets c. Unlike the shapes, it reports failure when there is no target or the start pixel
// cannot be filled.
BOOL ExtFloodFill(HDC hdc, int x, int y, COLORREF c, UINT type) {
  Shape s;
  if (!Begin(hdc, &s) || (type != FLOODFILLBORDER && type != FLOODFILLSURFACE)) return FALSE_;
  if (!s.ok) return FALSE_;
  POINT p = Dev(s, {x, y});
  const Region& clip = s.t.clip;
  if (!clip.Contains(p.x, p.y)) return FALSE_;
  Surface& surf = *s.t.s;
  const uint32_t key = ColorToPixel(*s.dc, c, surf);
  auto fillable = [&](int px, int py) {
    // The clip test comes first, so the surface is never read outside the clip.
    if (!clip.Contains(px, py)) return false;
    uint32_t v = surf.Row(py)[px];
    return type == FLOODFILLSURFACE ? v == key : v != key;
  };
  if (!fillable(p.x, p.y)) return FALSE_;
  // Scanline fill with an explicit queue: each run is taken whole, and the rows above and below are
  // searched for new runs.
  RECT box = clip.Box();
  const int w = box.right - box.left, h = box.bottom - box.top;
  // One byte per pixel of the clip's bounding box. mark does no bounds check, so its callers
  // compare with box first.
  std::vector<uint8_t> seen(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  auto mark = [&](int px, int py) -> uint8_t& {
    return seen[static_cast<size_t>(py - box.top) * static_cast<size_t>(w) + static_cast<size_t>(px - box.left)];
  };
  Spans spans;
  std::deque<POINT> queue{p};
  while (!queue.empty()) {
    POINT q = queue.front();
    queue.pop_front();
    // The same run can be queued from several neighbouring runs; all but the first are dropped
    // here.
    if (mark(q.x, q.y) || !fillable(q.x, q.y)) continue;
    int a = q.x, b = q.x;
    while (a - 1 >= box.left && !mark(a - 1, q.y) && fillable(a - 1, q.y)) --a;
    while (b + 1 < box.right && !mark(b + 1, q.y) && fillable(b + 1, q.y)) ++b;
    for (int i = a; i <= b; ++i) mark(i, q.y) = 1;
    spans.push_back({a, q.y, b + 1, q.y + 1});
    for (int ny : {q.y - 1, q.y + 1}) {
      if (ny < box.top || ny >= box.bottom) continue;
      bool in_run = false;
      for (int i = a; i <= b; ++i) {
        bool f = !mark(i, ny) && fillable(i, ny);
        // Queues only the first pixel of each run, as the run is widened both ways when it is
        // taken out. Fillable columns 3 to 5 and 8 to 9 put just 3 and 8 in the queue.
        if (f && !in_run) queue.push_back({i, ny});
        in_run = f;
      }
    }
  }
  Pattern pat;
  // Painting waits until the search is over, because painted pixels would change what fillable
  // sees.
  if (MakePattern(*s.dc, s.dc->st.brush, surf, s.t.origin, &pat)) Draw(s, FromSpans(spans), 0xF0, pat);
  return TRUE_;
}

BOOL FloodFill(HDC hdc, int x, int y, COLORREF border) { return ExtFloodFill(hdc, x, y, border, FLOODFILLBORDER); }

}  // namespace plat
