// The drawing layer in pixels on a 32-bit memory DC; the fixture checks that no GDI object outlives a test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/drawshape.h"
#include "display/pig.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"

using namespace plat;

namespace {

constexpr COLORREF kWhiteBg = 0xFFFFFF;

DrawState Pen(uint8_t mode = kModeOpaque) {
  DrawState s;
  InitDrawState(&s);  // black on white, solid
  s.drawMode = mode;
  return s;
}

class DrawShape : public q7test::GdiCanvasTest {
 protected:
  // The bounding box of the pixels that are not white, or an empty box.
  RECT Painted(int w, int h) {
    RECT box{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((test::PixelAt(dc_, x, y) & 0xFFFFFF) != 0xFFFFFF) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }
};

enum class Shape { Rect, Oval, RoundRect, Pie, Arc, Polygon };
void DrawOne(HDC dc, const DrawState& s, Shape shape, int l, int t, int r, int b) {
  switch (shape) {
    case Shape::Rect: DrawRectShape(dc, &s, l, t, r, b, kWhiteBg); break;
    case Shape::Oval: DrawOvalShape(dc, &s, l, t, r, b, kWhiteBg); break;
    case Shape::RoundRect: DrawRoundRectShape(dc, &s, l, t, r, b, 6, 6, kWhiteBg); break;
    case Shape::Pie: DrawPieShape(dc, &s, l, t, r, b, r, t, l, b, kWhiteBg); break;
    case Shape::Arc: DrawArcShape(dc, &s, l, t, r, b, r, t, l, b, kWhiteBg); break;
    case Shape::Polygon: {
      const POINT pts[] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}, {l, t}};
      DrawPolygonShape(dc, &s, pts, 5, kWhiteBg);
      break;
    }
  }
}

}  // namespace

// The pen stays inside the shape's rectangle for odd and even frame sizes, and reaches its edges.
TEST_F(DrawShape, FrameInsetKeepsThePenInside) {
  for (Shape shape : {Shape::Rect, Shape::Oval, Shape::RoundRect}) {
    for (int w = 1; w <= 5; ++w) {
      Canvas(20, 20);
      DrawState s = Pen();
      s.fill = 0;
      s.frameWidth = s.frameHeight = static_cast<uint16_t>(w);
      DrawOne(dc_, s, shape, 2, 3, 14, 13);
      const RECT box = Painted(20, 20);
      // The layer centres an even pen with its extra pixel to the right and below (Windows puts it to the
      // left and above, which the inset is made for): even frames keep the shape's size, one pixel over.
      const int shift = w % 2 == 0 ? 1 : 0;
      EXPECT_EQ(box.left, 2 + shift) << "width " << w;
      EXPECT_EQ(box.top, 3 + shift) << "width " << w;
      EXPECT_EQ(box.right, 14 + shift) << "width " << w;
      EXPECT_EQ(box.bottom, 13 + shift) << "width " << w;
    }
  }
}

// A frame of width or height 0 draws no frame at all, and no line.
TEST_F(DrawShape, ZeroFrameDrawsNothing) {
  for (int which = 0; which < 2; ++which) {
    Canvas(16, 16);
    DrawState s = Pen();
    s.fill = 0;
    (which ? s.frameHeight : s.frameWidth) = 0;
    DrawRectShape(dc_, &s, 1, 1, 12, 12, kWhiteBg);
    DrawOvalShape(dc_, &s, 1, 1, 12, 12, kWhiteBg);
    DrawLineShape(dc_, &s, 1, 1, 12, 9, kWhiteBg);
    EXPECT_EQ(Painted(16, 16).right, -1);
  }
}

// A transparent fill with a solid pattern draws exactly like an opaque one, for every shape.
TEST_F(DrawShape, TransparentWithSolidPatternIsOpaque) {
  for (Shape shape : {Shape::Rect, Shape::Oval, Shape::RoundRect, Shape::Pie, Shape::Arc, Shape::Polygon}) {
    DrawState s = Pen(kModeOpaque);
    s.fillForeColor = 0x0000FF;
    s.frameWidth = s.frameHeight = 2;
    Canvas(20, 20);
    DrawOne(dc_, s, shape, 1, 2, 17, 15);
    const std::string opaque = Art();
    s.drawMode = kModeTransparent;
    Canvas(20, 20);
    DrawOne(dc_, s, shape, 1, 2, 17, 15);
    EXPECT_EQ(Art(), opaque) << static_cast<int>(shape);
  }
}

// Transparent with a pattern: only the pattern's foreground (0) bits and the frame are painted; what lies
// under the pattern's 1 bits stays. Erase paints the foreground bits in the background colour.
TEST_F(DrawShape, TwoPassPaintsOnlyForegroundBits) {
  Canvas(8, 4);
  RECT all{0, 0, 8, 4};
  HBRUSH blue = CreateSolidBrush(0xFF0000);
  FillRect(dc_, &all, blue);
  DeleteObject(blue);
  DrawState s = Pen(kModeTransparent);
  s.frame = 0;
  s.fillForeColor = 0x0000FF;
  const uint8_t rows[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  std::memcpy(s.fillPatMono, rows, 8);
  DrawRectShape(dc_, &s, 0, 0, 8, 4, kWhiteBg);
  EXPECT_EQ(Art(),
            "brbrbrbr\n"
            "rbrbrbrb\n"
            "brbrbrbr\n"
            "rbrbrbrb");

  Canvas(8, 2);
  RECT top{0, 0, 8, 2};
  HBRUSH black = CreateSolidBrush(0);
  FillRect(dc_, &top, black);
  DeleteObject(black);
  s.drawMode = kModeErase;
  DrawRectShape(dc_, &s, 0, 0, 8, 2, 0x00FF00);
  EXPECT_EQ(Art(),
            "#g#g#g#g\n"
            "g#g#g#g#");
}

// An inverse ellipse with a 1-pixel frame and a fill inverts each of its pixels exactly once: on white it
// leaves what a black opaque one paints.
TEST_F(DrawShape, InverseOvalInvertsEachPixelOnce) {
  for (Shape shape : {Shape::Oval, Shape::RoundRect}) {
    DrawState s = Pen(kModeOpaque);
    Canvas(24, 20);
    DrawOne(dc_, s, shape, 2, 2, 21, 17);
    const std::string black = Art();
    s.drawMode = kModeInverse;
    Canvas(24, 20);
    DrawOne(dc_, s, shape, 2, 2, 21, 17);
    EXPECT_EQ(Art(), black) << static_cast<int>(shape);
  }
}

// Lines: a diagonal includes its last pixel; axis lines are the pen's rectangle; thick diagonals fill
// the swept pen.
TEST_F(DrawShape, Lines) {
  Canvas(6, 6);
  DrawState s = Pen();
  DrawLineShape(dc_, &s, 1, 1, 4, 4, kWhiteBg);
  EXPECT_EQ(Art(),
            "......\n"
            ".#....\n"
            "..#...\n"
            "...#..\n"
            "....#.\n"
            "......");
  Canvas(4, 4);
  DrawLineShape(dc_, &s, 1, 2, 2, 1, kWhiteBg);
  EXPECT_EQ(Art(),
            "....\n"
            "..#.\n"
            ".#..\n"
            "....");
  Canvas(12, 8);
  s.frameWidth = 3;
  s.frameHeight = 2;
  DrawLineShape(dc_, &s, 2, 4, 8, 4, kWhiteBg);
  EXPECT_EQ(Art(),
            "............\n"
            "............\n"
            "............\n"
            ".#########..\n"
            ".#########..\n"
            "............\n"
            "............\n"
            "............");
  Canvas(20, 20);
  s.frameWidth = s.frameHeight = 4;
  DrawLineShape(dc_, &s, 3, 3, 15, 12, kWhiteBg);
  EXPECT_EQ(test::PixelAt(dc_, 9, 8) & 0xFFFFFF, 0u);   // on the line
  EXPECT_EQ(test::PixelAt(dc_, 15, 3) & 0xFFFFFF, 0xFFFFFFu);  // off it
  // Inverse lines invert once, their end pixel included.
  Canvas(6, 6);
  DrawState inv = Pen(kModeInverse);
  DrawLineShape(dc_, &inv, 1, 1, 4, 4, kWhiteBg);
  EXPECT_EQ(test::PixelAt(dc_, 4, 4) & 0xFFFFFF, 0u);
  EXPECT_EQ(test::PixelAt(dc_, 1, 1) & 0xFFFFFF, 0u);
}

// Every pixel a line draws, with or without heads, lies inside LineShapeBounds.
TEST_F(DrawShape, LinesStayInsideTheirBounds) {
  const POINT ends[][2] = {{{20, 20}, {50, 20}}, {{20, 20}, {20, 55}}, {{10, 10}, {50, 40}},
                           {{50, 12}, {12, 50}}, {{30, 30}, {31, 30}}, {{40, 45}, {8, 5}},
                           {{30, 30}, {30, 30}}};
  for (const auto& e : ends)
    for (int w : {1, 2, 3, 5})
      for (uint8_t arrow : {kArrowNone, kArrowStart, kArrowEnd, kArrowBoth}) {
        Canvas(64, 64);
        DrawState s = Pen();
        s.frameWidth = s.frameHeight = static_cast<uint16_t>(w);
        s.arrow = arrow;
        DrawLineShape(dc_, &s, e[0].x, e[0].y, e[1].x, e[1].y, kWhiteBg);
        RECT bounds;
        LineShapeBounds(&bounds, e[0].x, e[0].y, e[1].x, e[1].y, w, arrow);
        const RECT box = Painted(64, 64);
        ASSERT_GE(box.right, 0);
        EXPECT_GE(box.left, bounds.left) << w << " " << int(arrow);
        EXPECT_GE(box.top, bounds.top) << w << " " << int(arrow);
        EXPECT_LE(box.right, bounds.right) << w << " " << int(arrow);
        EXPECT_LE(box.bottom, bounds.bottom) << w << " " << int(arrow);
      }
}

// A 30-pixel line of width 3 has heads of size 16: long enough for one, too short for both.
TEST_F(DrawShape, ArrowheadSizes) {
  auto draw = [&](uint8_t arrow) {
    Canvas(50, 20);
    DrawState s = Pen();
    s.frameWidth = s.frameHeight = 3;
    s.arrow = arrow;
    DrawLineShape(dc_, &s, 10, 10, 40, 10, kWhiteBg);
    return Art();
  };
  const std::string none = draw(kArrowNone);
  const std::string end = draw(kArrowEnd);
  EXPECT_NE(end, none);
  EXPECT_EQ(draw(kArrowBoth), none);
  // The end head's base lies 17 pixels back from the tip (size + 1) and spreads about 6 to each side.
  Canvas(50, 20);
  DrawState s = Pen();
  s.frameWidth = s.frameHeight = 3;
  s.arrow = kArrowEnd;
  DrawLineShape(dc_, &s, 10, 10, 40, 10, kWhiteBg);
  EXPECT_EQ(test::PixelAt(dc_, 23, 5) & 0xFFFFFF, 0u);
  EXPECT_EQ(test::PixelAt(dc_, 23, 14) & 0xFFFFFF, 0u);
  EXPECT_EQ(test::PixelAt(dc_, 22, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(test::PixelAt(dc_, 20, 8) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(DrawShapeStepper, WalksTheMajorAxis) {
  LineStepInit(0, 0, 6, 3);
  std::vector<POINT> pts;
  POINT p;
  while (LineStep(&p)) pts.push_back(p);
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_EQ(pts.back().x, 6);
  EXPECT_EQ(pts.back().y, 3);
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_EQ(pts[i].x - pts[i - 1].x, 1);
    EXPECT_LE(pts[i].y - pts[i - 1].y, 1);
  }
}

// An open polygon with a frame gets its outline as a polyline (no closing edge); a closed one is one polygon.
TEST_F(DrawShape, OpenAndClosedPolygons) {
  DrawState s = Pen();
  s.fill = 0;
  const POINT open[] = {{1, 1}, {8, 1}, {8, 6}};
  Canvas(10, 8);
  DrawPolygonShape(dc_, &s, open, 3, kWhiteBg);
  EXPECT_EQ(test::PixelAt(dc_, 4, 3) & 0xFFFFFF, 0xFFFFFFu);  // no edge from (8, 6) back to (1, 1)
  EXPECT_EQ(test::PixelAt(dc_, 8, 4) & 0xFFFFFF, 0u);
}

// Picture shapes drawn through the layer, saved once as a PNG for a person to look at.
TEST_F(DrawShape, PictureShapesPng) {
  q7test::PigBuilder b({0, 0, 160, 120});
  b.FrameSize(2, 2).FillFore(0x0000FF).Rect({5, 5, 50, 40}).FillFore(0x00C000).Oval({60, 5, 110, 40})
      .DrawMode(kModeTransparent).FillPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}).FillFore(0xFF0000)
      .RoundRect({115, 5, 155, 40}, 10, 10).DrawMode(kModeOpaque).FillPattern({})
      .Pie({5, 50, 50, 95}, {50, 50}, {5, 95}).FillOff().Arc({60, 50, 110, 95}, {110, 50}, {60, 95})
      .FrameSize(3, 3).Arrow(kArrowEnd).Line({115, 60}, {155, 110}).NoArrow().FillOn().FillFore(0x00FFFF)
      .FrameSize(1, 1).Poly({5, 100, 50, 118}, {{5, 118}, {27, 100}, {50, 118}, {5, 118}});
  MemHandle picture = b.Block();
  HDC screen = GetDC(0);
  RECT all{0, 0, 160, 120};
  FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  PictureWalkContext w;
  ASSERT_EQ(PictureWalkOpen(&w, picture, 1), kPigDone);
  InstallPigStateHandlers(&w.table);
  static HDC target;
  target = screen;
  w.table.entries[kPigRect] = [](PictureContext* c) -> uint32_t {
    const RECT r = PigRect(c->record + 2);
    DrawRectShape(target, &c->state->pen, r.left, r.top, r.right, r.bottom, kWhiteBg);
    return 0;
  };
  w.table.entries[kPigOval] = [](PictureContext* c) -> uint32_t {
    const RECT r = PigRect(c->record + 2);
    DrawOvalShape(target, &c->state->pen, r.left, r.top, r.right, r.bottom, kWhiteBg);
    return 0;
  };
  w.table.entries[kPigRoundRect] = [](PictureContext* c) -> uint32_t {
    const RECT r = PigRect(c->record + 2);
    DrawRoundRectShape(target, &c->state->pen, r.left, r.top, r.right, r.bottom, LoadI16LE(c->record + 10),
                       LoadI16LE(c->record + 12), kWhiteBg);
    return 0;
  };
  w.table.entries[kPigPie] = w.table.entries[kPigArc] = [](PictureContext* c) -> uint32_t {
    const RECT r = PigRect(c->record + 2);
    const POINT a = PigPoint(c->record + 10), e = PigPoint(c->record + 14);
    auto draw = c->record[0] == kPigPie ? DrawPieShape : DrawArcShape;
    draw(target, &c->state->pen, r.left, r.top, r.right, r.bottom, a.x, a.y, e.x, e.y, kWhiteBg);
    return 0;
  };
  w.table.entries[kPigLine] = [](PictureContext* c) -> uint32_t {
    const POINT a = PigPoint(c->record + 2), e = PigPoint(c->record + 6);
    DrawLineShape(target, &c->state->pen, a.x, a.y, e.x, e.y, kWhiteBg);
    return 0;
  };
  w.table.entries[kPigPoly] = [](PictureContext* c) -> uint32_t {
    const int n = LoadI16LE(c->record + 14);
    std::vector<POINT> pts;
    for (int i = 0; i < n; ++i) pts.push_back(PigPoint(c->record + 16 + 4 * i));
    DrawPolygonShape(target, &c->state->pen, pts.data(), static_cast<int16_t>(n), kWhiteBg);
    return 0;
  };
  EXPECT_EQ(PictureWalkRun(&w), kPigDone);
  PictureWalkClose(&w);
  MemFree(picture);
  EXPECT_EQ(test::PixelAt(screen, 20, 20) & 0xFFFFFF, 0x0000FFu);  // the red rectangle
  EXPECT_EQ(test::PixelAt(screen, 85, 22) & 0xFFFFFF, 0x00C000u);
  const std::string png = ::testing::TempDir() + "pig_shapes.png";
  EXPECT_TRUE(SaveScreenPng(png.c_str()));
  std::remove(png.c_str());
  ReleaseDC(0, screen);
}

// The rubber band's entries: coordinates in a RECT, "erase" in the piece's background colour; the DC
// keeps its own pen, brush, colours and mix mode.
TEST_F(DrawShape, DisplayEntries) {
  ScopedServices<DisplayServices> display(Display());
  InstallDrawShapeServices();
  display->GetPieceBackgroundColour = []() -> uint32_t { return RGB(0, 255, 0); };
  Canvas(8, 4);
  const HGDIOBJ pen = GetCurrentObject(dc_, OBJ_PEN), brush = GetCurrentObject(dc_, OBJ_BRUSH);
  SetTextColor(dc_, RGB(1, 2, 3));
  SetROP2(dc_, R2_NOP);
  DrawState s = Pen(kModeErase);
  s.fill = 0;
  const RECT r{0, 0, 8, 4};
  Display().DrawRectShape(dc_, &s, &r, 0);
  EXPECT_EQ(Art(), "gggggggg\ng......g\ng......g\ngggggggg");
  const RECT line{1, 1, 6, 1};
  s.drawMode = kModeOpaque;
  Display().DrawLineShape(dc_, &s, &line, 0);
  EXPECT_EQ(Art(), "gggggggg\ng######g\ng......g\ngggggggg");
  EXPECT_EQ(GetCurrentObject(dc_, OBJ_PEN), pen);
  EXPECT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), brush);
  EXPECT_EQ(GetTextColor(dc_), RGB(1, 2, 3));
  EXPECT_EQ(GetROP2(dc_), R2_NOP);
}
