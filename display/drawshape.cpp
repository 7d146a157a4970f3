// The drawing layer's shape primitives: pens, brushes and patterns from a drawing state, the draw
// modes (with the two-pass transparent and erase), the frame inset, thick lines and arrowheads.
#include "display/drawshape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace plat;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;

COLORREF Rel(COLORREF c) { return (c & 0xFFFFFF) | kPaletteRelative; }

// What a primitive changes in the DC (pen, brush, colours, mix mode), put back as it was when it ends:
// cheaper than a whole SaveDC for the many small shapes a picture holds.
struct DcSaver {
  HDC dc;
  HGDIOBJ pen, brush;
  COLORREF text, back;
  int rop;
  explicit DcSaver(HDC d)
      : dc(d),
        pen(GetCurrentObject(d, OBJ_PEN)),
        brush(GetCurrentObject(d, OBJ_BRUSH)),
        text(GetTextColor(d)),
        back(GetBkColor(d)),
        rop(GetROP2(d)) {}
  ~DcSaver() {
    SelectObject(dc, pen);
    SelectObject(dc, brush);
    SetTextColor(dc, text);
    SetBkColor(dc, back);
    SetROP2(dc, rop);
  }
  DcSaver(const DcSaver&) = delete;
  DcSaver& operator=(const DcSaver&) = delete;
};

bool AllZero(const uint8_t* p) {
  for (int i = 0; i < 8; ++i)
    if (p[i]) return false;
  return true;
}
bool AllOnes(const uint8_t* p) {
  for (int i = 0; i < 8; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}
int FrameW(const DrawState& s) { return static_cast<int16_t>(s.frameWidth); }
int FrameH(const DrawState& s) { return static_cast<int16_t>(s.frameHeight); }

// The mode a shape is drawn in: a transparent fill whose pattern is solid or whose back colour is not
// white looks exactly like an opaque one, so it is drawn as one.
uint8_t ShapeMode(const DrawState& s) {
  if (s.drawMode == kModeTransparent && s.fill &&
      (AllZero(s.fillPatMono) || (s.fillBackColor & 0xFFFFFF) != kWhite))
    return kModeOpaque;
  return s.drawMode;
}
bool SolidBrushMode(uint8_t mode) { return mode == kModeCropped || mode == kModeOpaque || mode == kModeAlpha; }

// What one pass selects; the objects are deleted after the DC's state is restored.
struct Pass {
  HGDIOBJ pen = 0;
  HGDIOBJ brush = 0;
  HBITMAP pattern = 0;
  void Free() {
    if (pen) DeleteObject(pen);
    if (brush) DeleteObject(brush);
    if (pattern) DeleteObject(pattern);
    *this = Pass{};
  }
};

HGDIOBJ MakePen(const DrawState& s, uint8_t mode, COLORREF bg, bool whiteFore) {
  if (!s.frame || FrameW(s) <= 0 || FrameH(s) <= 0) return 0;
  COLORREF c;
  if (mode == kModeErase)
    c = bg;
  else if (mode == kModeInverse || AllOnes(s.framePatMono) || whiteFore)
    c = kWhite;
  else
    c = s.frameForeColor;
  return CreatePen(PS_SOLID, FrameW(s), Rel(c));
}

// The 8 x 8 one-bit pattern bitmap: row i is pattern byte i, rows padded to 16 bits.
HBITMAP PatternBitmap(const uint8_t* pattern) {
  uint8_t rows[16] = {};
  for (int i = 0; i < 8; ++i) rows[2 * i] = pattern[i];
  return CreateBitmap(8, 8, 1, 1, rows);
}

void SelectBrush(HDC dc, const DrawState& s, uint8_t mode, COLORREF bg, Pass* p) {
  if (!s.fill) {
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    return;
  }
  if (SolidBrushMode(mode) && AllZero(s.fillPatMono)) {
    COLORREF c = s.fillForeColor & 0xFFFFFF;
    if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) c = GetNearestColor(dc, Rel(c)) & 0xFFFFFF;
    p->brush = CreateSolidBrush(Rel(c));
  } else {
    p->pattern = PatternBitmap(s.fillPatMono);
    p->brush = CreatePatternBrush(p->pattern);
  }
  SelectObject(dc, p->brush ? p->brush : GetStockObject(NULL_BRUSH));
  if (SolidBrushMode(mode)) {
    SetTextColor(dc, Rel(s.fillForeColor));
    SetBkColor(dc, Rel(s.fillBackColor));
  } else if (mode == kModeErase) {
    SetTextColor(dc, Rel(bg));
    SetBkColor(dc, Rel(kBlack));
  } else if (mode == kModeTransparent && (s.fillBackColor & 0xFFFFFF) < kWhite) {
    SetTextColor(dc, Rel(kWhite));
    SetBkColor(dc, Rel(s.fillBackColor));
  } else {
    SetTextColor(dc, Rel(kWhite));
    SetBkColor(dc, Rel(kBlack));
  }
}

// Draws one shape by the state's rules: one pass, or for a filled transparent or erase shape the
// merge pass and the mask pass, so that only the pattern's foreground pixels and the frame are painted.
template <class Shape>
void Paint(HDC dc, const DrawState& s, COLORREF bg, Shape shape) {
  const uint8_t mode = ShapeMode(s);
  // One pass with its pen and brush; they are deleted once the DC has its own back.
  auto pass = [&](bool whiteFore, int rop, bool maskColours) {
    Pass p;
    {
      DcSaver keep(dc);
      p.pen = MakePen(s, mode, bg, whiteFore);
      SelectObject(dc, p.pen ? p.pen : GetStockObject(NULL_PEN));
      SelectBrush(dc, s, mode, bg, &p);
      if (maskColours) {
        SetTextColor(dc, Rel(mode == kModeErase ? bg : s.fillForeColor));
        SetBkColor(dc, Rel(mode == kModeErase ? kWhite : s.fillBackColor));
      }
      SetROP2(dc, rop);
      shape();
    }
    p.Free();
  };
  if ((mode == kModeTransparent || mode == kModeErase) && s.fill) {
    pass(true, R2_MERGEPEN, false);
    pass(false, R2_MASKPEN, true);
    return;
  }
  pass(false, mode == kModeInverse ? R2_XORPEN : R2_COPYPEN, false);
}

// Keeps the pen inside the shape's rectangle: an even (or no) frame grows the right and bottom by one,
// then every side moves in by half the frame.
void Inset(const DrawState& s, int* l, int* t, int* r, int* b) {
  const int w = s.frame ? FrameH(s) : 0;
  if (w % 2 == 0) {
    ++*r;
    ++*b;
  }
  *l += w / 2;
  *t += w / 2;
  *r -= w / 2;
  *b -= w / 2;
}

// An inverse framed and filled ellipse with a 1-pixel frame inverts its outline once: fill inside it
// first, then the outline alone.
bool SplitInverse(const DrawState& s) {
  return s.frame && s.fill && FrameH(s) == 1 && ShapeMode(s) == kModeInverse;
}

template <class Shape>
void PaintRounded(HDC dc, const DrawState& s, int l, int t, int r, int b, COLORREF bg, Shape shape) {
  Inset(s, &l, &t, &r, &b);
  if (SplitInverse(s)) {
    DrawState inner = s;
    inner.frame = 0;
    // Without a pen the shape already leaves out its right column and bottom row, so moving the left and
    // top in by one shrinks the painted area by a pixel on every side.
    Paint(dc, inner, bg, [&] { shape(l + 1, t + 1, r, b); });
    DrawState outline = s;
    outline.fill = 0;
    Paint(dc, outline, bg, [&] { shape(l, t, r, b); });
    return;
  }
  Paint(dc, s, bg, [&] { shape(l, t, r, b); });
}

// The frame brush of thick and axis-aligned lines, with the null pen.
void PaintLineArea(HDC dc, const DrawState& s, COLORREF bg, const POINT* pts, int count, const RECT* rect) {
  COLORREF c;
  if (s.drawMode == kModeErase)
    c = bg;
  else if (s.drawMode == kModeInverse || AllOnes(s.framePatMono))
    c = kWhite;
  else
    c = s.frameForeColor;
  HBRUSH brush = CreateSolidBrush(Rel(c));
  {
    DcSaver keep(dc);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, brush ? brush : GetStockObject(NULL_BRUSH));
    SetROP2(dc, s.drawMode == kModeInverse ? R2_XORPEN : R2_COPYPEN);
    if (rect)
      Rectangle(dc, rect->left, rect->top, rect->right, rect->bottom);
    else
      Polygon(dc, pts, count);
  }
  if (brush) DeleteObject(brush);
}

// A horizontal, vertical or one-point line as one rectangle of the pen's size.
void AxisLine(HDC dc, const DrawState& s, COLORREF bg, int x1, int y1, int x2, int y2) {
  const int w = FrameW(s), h = FrameH(s);
  RECT r;
  r.left = std::min(x1, x2) - w / 2;
  r.top = std::min(y1, y2) - h / 2;
  r.right = std::max(x1, x2) + (w + 1) / 2 + 1;
  r.bottom = std::max(y1, y2) + (h + 1) / 2 + 1;
  PaintLineArea(dc, s, bg, nullptr, 0, &r);
}

struct Stepper {
  POINT cur{0, 0}, end{0, 0};
  int major = 0, minor = 0, error = 0, count = 0;
  POINT straight{0, 0}, diagonal{0, 0};
};
Stepper g_step;

int ArrowSize(int frameWidth) {
  if (frameWidth == 1) return 10;
  if (frameWidth == 2) return 13;
  return (5 * frameWidth + 20) / 2 - 1;
}

}  // namespace

void LineStepInit(int x1, int y1, int x2, int y2) {
  Stepper& s = g_step;
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  s.cur = {x1, y1};
  s.end = {x2, y2};
  s.major = std::max(dx, dy);
  s.minor = std::min(dx, dy);
  s.error = s.major / 2;
  s.count = 1;
  s.straight = dx >= dy ? POINT{sx, 0} : POINT{0, sy};
  s.diagonal = {sx, sy};
}

bool LineStep(POINT* out) {
  Stepper& s = g_step;
  s.error += s.minor;
  if (s.error > s.major) {
    s.error -= s.major;
    s.cur.x += s.diagonal.x;
    s.cur.y += s.diagonal.y;
  } else {
    s.cur.x += s.straight.x;
    s.cur.y += s.straight.y;
  }
  *out = s.cur;
  return s.count++ <= s.major;
}

void DrawRectShape(HDC dc, const DrawState* s, int l, int t, int r, int b, COLORREF bg) {
  Inset(*s, &l, &t, &r, &b);
  Paint(dc, *s, bg, [&] { Rectangle(dc, l, t, r, b); });
}

void DrawOvalShape(HDC dc, const DrawState* s, int l, int t, int r, int b, COLORREF bg) {
  PaintRounded(dc, *s, l, t, r, b, bg, [&](int a, int c, int d, int e) { Ellipse(dc, a, c, d, e); });
}

void DrawRoundRectShape(HDC dc, const DrawState* s, int l, int t, int r, int b, int cw, int ch, COLORREF bg) {
  PaintRounded(dc, *s, l, t, r, b, bg, [&](int a, int c, int d, int e) { RoundRect(dc, a, c, d, e, cw, ch); });
}

void DrawPieShape(HDC dc, const DrawState* s, int l, int t, int r, int b, int x3, int y3, int x4, int y4,
                  COLORREF bg) {
  Inset(*s, &l, &t, &r, &b);
  Paint(dc, *s, bg, [&] { Pie(dc, l, t, r, b, x3, y3, x4, y4); });
}

void DrawArcShape(HDC dc, const DrawState* s, int l, int t, int r, int b, int x3, int y3, int x4, int y4,
                  COLORREF bg) {
  if (s->fill) {
    DrawState wedge = *s;
    wedge.frame = 0;
    DrawPieShape(dc, &wedge, l, t, r, b, x3, y3, x4, y4, bg);
  }
  DrawState outline = *s;
  outline.fill = 0;
  Inset(outline, &l, &t, &r, &b);
  Paint(dc, outline, bg, [&] { Arc(dc, l, t, r, b, x3, y3, x4, y4); });
}

void DrawPolygonShape(HDC dc, const DrawState* s, const POINT* pts, int16_t count, COLORREF bg) {
  if (!pts || count <= 0) return;
  const bool open = pts[count - 1].x != pts[0].x || pts[count - 1].y != pts[0].y;
  if (s->frame && open) {
    DrawState fill = *s;
    fill.frame = 0;
    if (fill.fill) Paint(dc, fill, bg, [&] { Polygon(dc, pts, count); });
    DrawState outline = *s;
    outline.fill = 0;
    Paint(dc, outline, bg, [&] { Polyline(dc, pts, count); });
    return;
  }
  Paint(dc, *s, bg, [&] { Polygon(dc, pts, count); });
}

void DrawLineShape(HDC dc, const DrawState* s, int x1, int y1, int x2, int y2, COLORREF bg) {
  if (!s->frame || FrameW(*s) == 0 || FrameH(*s) == 0) return;
  const int w = FrameW(*s), h = FrameH(*s);
  int sx = 0, sy = 0, ex = 0, ey = 0;  // how far each headed end moves in
  if (s->arrow != kArrowNone) {
    const int dx = x2 - x1, dy = y2 - y1;
    const int length = static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) + 0.5);
    const int head = ArrowSize(w);
    const bool both = s->arrow == kArrowBoth;
    if (both ? length > 2 * head : length > head) {
      LineStepInit(x1, y1, x2, y2);
      POINT p{x1, y1};
      for (int i = 0; i < head * 7 / 10; ++i) LineStep(&p);
      const int ox = p.x - x1, oy = p.y - y1;
      const double a = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
      const double radius = head + 1;
      const int vx = static_cast<int>(radius * std::cos(a) + 0.5), vy = static_cast<int>(radius * std::sin(a) + 0.5);
      const double half = static_cast<int>(radius * 0.4067366);
      const int px = static_cast<int>(half * std::cos(a - 1.57079635));
      const int py = static_cast<int>(half * std::sin(a - 1.57079635));
      DrawState tip{};
      tip.drawMode = s->drawMode == kModeTransparent ? static_cast<uint8_t>(kModeOpaque) : s->drawMode;
      tip.fill = 1;
      tip.fillForeColor = s->frameForeColor;
      tip.fillBackColor = kBlack;
      tip.frame = 0;
      if (s->arrow == kArrowStart || both) {
        const POINT t[4] = {{x1, y1}, {x1 + vx - px, y1 + vy - py}, {x1 + vx + px, y1 + vy + py}, {x1, y1}};
        DrawPolygonShape(dc, &tip, t, 4, bg);
        sx = ox;
        sy = oy;
      }
      if (s->arrow == kArrowEnd || both) {
        const POINT t[4] = {{x2, y2}, {x2 - vx - px, y2 - vy - py}, {x2 - vx + px, y2 - vy + py}, {x2, y2}};
        DrawPolygonShape(dc, &tip, t, 4, bg);
        ex = ox;
        ey = oy;
      }
    }
  }
  x1 += sx;
  y1 += sy;
  x2 -= ex;
  y2 -= ey;
  if (x1 == x2 || y1 == y2) {
    AxisLine(dc, *s, bg, x1, y1, x2, y2);
    return;
  }
  if (w == 1) {
    HGDIOBJ pen = MakePen(*s, s->drawMode, bg, false);
    {
      DcSaver keep(dc);
      POINT was{0, 0};
      SelectObject(dc, pen ? pen : GetStockObject(NULL_PEN));
      SetROP2(dc, s->drawMode == kModeInverse ? R2_XORPEN : R2_COPYPEN);
      MoveToEx(dc, x1, y1, &was);
      LineTo(dc, x2, y2);
      MoveToEx(dc, was.x, was.y, nullptr);
    }
    if (pen) DeleteObject(pen);
    // LineTo leaves the last pixel out.
    AxisLine(dc, *s, bg, x2, y2, x2, y2);
    return;
  }
  // The pen rectangle swept along the line.
  POINT p{x1, y1}, q{x2, y2};
  if (q.x < p.x) std::swap(p, q);
  const int x0 = p.x - w / 2, y0 = p.y - h / 2, xe = q.x - w / 2, ye = q.y - h / 2;
  POINT pts[6];
  if (ye <= y0) {
    pts[0] = {x0 + w - 1, y0 + h};
    pts[1] = {x0, y0 + h};
    pts[2] = {x0, y0};
    pts[3] = {xe, ye};
    pts[4] = {xe + w, ye};
    pts[5] = {xe + w, ye + h - 1};
  } else {
    pts[0] = {x0, y0 + h - 1};
    pts[1] = {x0, y0};
    pts[2] = {x0 + w, y0};
    pts[3] = {xe + w, ye};
    pts[4] = {xe + w, ye + h};
    pts[5] = {xe + 1, ye + h};
  }
  PaintLineArea(dc, *s, bg, pts, 6, nullptr);
}

void LineShapeBounds(RECT* out, int x1, int y1, int x2, int y2, int32_t fw, uint16_t arrow) {
  RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  const int half = fw / 2, odd = fw % 2 != 0 ? 1 : 0;
  r.left -= half;
  r.top -= half;
  r.right += half + odd;
  r.bottom += half + odd;
  if (arrow != kArrowNone) {
    const int grow = ((fw == 1 ? 0 : fw) * 5 + 20) / 4;
    r.left -= grow;
    r.top -= grow;
    r.right += grow;
    r.bottom += grow;
  }
  *out = r;
}

void FrameRectDebug(HDC dc, const RECT* rect) {
  HGDIOBJ old = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, rect->left, rect->top, rect->right, rect->bottom);
  SelectObject(dc, old);
}

void SetDcWindowOrigin(HDC dc, int x, int y) { SetWindowOrgEx(dc, x, y, nullptr); }
POINT GetDcWindowOrigin(HDC dc) {
  POINT p{0, 0};
  GetWindowOrgEx(dc, &p);
  return p;
}
void OffsetDcWindowOrigin(HDC dc, int dx, int dy) { OffsetWindowOrgEx(dc, dx, dy, nullptr); }

void InstallDrawShapeServices() {
  Display().DrawRectShape = [](HDC dc, const DrawState* pen, const RECT* c, int32_t) {
    DrawRectShape(dc, pen, c->left, c->top, c->right, c->bottom, Display().GetPieceBackgroundColour());
  };
  Display().DrawOvalShape = [](HDC dc, const DrawState* pen, const RECT* c, int32_t) {
    DrawOvalShape(dc, pen, c->left, c->top, c->right, c->bottom, Display().GetPieceBackgroundColour());
  };
  Display().DrawLineShape = [](HDC dc, const DrawState* pen, const RECT* c, int32_t) {
    DrawLineShape(dc, pen, c->left, c->top, c->right, c->bottom, Display().GetPieceBackgroundColour());
  };
}
