/*
 * Checks the drawing calls pixel by pixel on small memory canvases. Where a rule can be computed,
 * as for raster operations, polygon fills and flood fills, seeded random input is drawn and then
 * compared with a simple reference written in the test. Where the exact pixels are the point, as
 * for lines, curved shapes and frames, the canvas is compared with a text picture. Tests that
 * create pens or brushes select another object before deleting them, since a GDI object must not
 * be deleted while a DC still uses it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "platform/gdi.h"
#include "tests/support/gdicanvas.h"

using namespace plat;

namespace {

class Shapes : public q7test::GdiCanvasTest {
 protected:
};

TEST_F(Shapes, Rop2ModesFollowTheirTruthTable) {
  std::mt19937 rng(5);
  HDC dc = Canvas(8, 1);
  for (int mode = R2_BLACK; mode <= R2_WHITE; ++mode) {
    // Masked to 24 bits because the top byte of a COLORREF carries no colour.
    COLORREF pen = rng() & 0xFFFFFF;
    std::vector<COLORREF> d(8);
    for (int x = 0; x < 8; ++x) SetPixel(dc, x, 0, d[x] = rng() & 0xFFFFFF);
    HPEN p = CreatePen(PS_SOLID, 1, pen);
    HGDIOBJ old = SelectObject(dc, p);
    SetROP2(dc, mode);
    MoveToEx(dc, 0, 0, nullptr);
    // The line leaves out its end point, so drawing to x = 8 covers exactly pixels 0 to 7.
    LineTo(dc, 8, 0);
    // The DC is shared by all rounds, so the mode and the pen are put back before the next one.
    SetROP2(dc, R2_COPYPEN);
    SelectObject(dc, old);
    DeleteObject(p);
    for (int x = 0; x < 8; ++x) {
      COLORREF want = 0;
      for (int bit = 0; bit < 24; ++bit) {
        int pb = (pen >> bit) & 1, db = (d[x] >> bit) & 1;
        // Mode minus one is a four-bit truth table indexed by pen bit times two plus destination
        // bit. R2_COPYPEN is 13, and 12 is binary 1100: entries 2 and 3 are set, so the result
        // follows the pen bit whatever the destination holds.
        want |= static_cast<COLORREF>(((mode - 1) >> ((pb << 1) | db)) & 1) << bit;
      }
      ASSERT_EQ(GetPixel(dc, x, 0), want) << "mode " << mode << " pixel " << x;
    }
  }
}

TEST_F(Shapes, LinesLeaveOutTheirLastPixel) {
  HDC dc = Canvas(6, 4);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 5, 0);
  // This line starts on (5, 0), the pixel the first one left out, which closes the corner. Its own
  // end (5, 3) stays white, yet becomes the current position.
  LineTo(dc, 5, 3);
  POINT cur;
  GetCurrentPositionEx(dc, &cur);
  EXPECT_EQ(cur.x, 5);
  EXPECT_EQ(cur.y, 3);
  // Of the diagonal only (0, 1), (1, 2) and (2, 2) are drawn; (3, 3) is left out as the end point.
  POINT diag[] = {{0, 1}, {3, 3}};
  Polyline(dc, diag, 2);
  EXPECT_EQ(Art(),
            "######\n"
            "#....#\n"
            ".##..#\n"
            "......");
}

// One drawing and its expected 10 by 8 picture, in which # is the black pen, r the red brush and a
// dot the untouched canvas.
struct ShapeCase {
  const char* name;
  int pen;  // 0: null pen
  std::function<void(HDC)> draw;
  const char* want;
};

TEST_F(Shapes, EachShapeWithTheNullOneAndThreePixelPens) {
  // With a one-pixel pen this covers columns 1 to 6 and rows 1 to 5. The null pen loses the last
  // column and row, and the three-pixel pen is centred on the outline, so it reaches one pixel
  // further out on each side.
  auto rect = [](HDC dc) { Rectangle(dc, 1, 1, 7, 6); };
  auto ellipse = [](HDC dc) { Ellipse(dc, 1, 1, 8, 7); };
  auto round = [](HDC dc) { RoundRect(dc, 1, 1, 9, 7, 4, 4); };
  // The last four numbers are the points (8, 4) and (4, 0). The curve runs counter-clockwise from
  // the first direction to the second, which gives the upper right quarter; the pie adds the two
  // radii and the fill, the arc has neither.
  auto pie = [](HDC dc) { Pie(dc, 1, 1, 8, 8, 8, 4, 4, 0); };
  auto arc = [](HDC dc) { Arc(dc, 1, 1, 8, 8, 8, 4, 4, 0); };
  const ShapeCase cases[] = {
      {"rectangle null", 0, rect,
       "..........\n.rrrrr....\n.rrrrr....\n.rrrrr....\n.rrrrr....\n..........\n..........\n.........."},
      {"rectangle 1", 1, rect,
       "..........\n.######...\n.#rrrr#...\n.#rrrr#...\n.#rrrr#...\n.######...\n..........\n.........."},
      {"rectangle 3", 3, rect,
       "########..\n########..\n########..\n###rr###..\n########..\n########..\n########..\n.........."},
      {"ellipse null", 0, ellipse,
       "..........\n..rrrr....\n.rrrrrr...\n.rrrrrr...\n.rrrrrr...\n..rrrr....\n..........\n.........."},
      {"ellipse 1", 1, ellipse,
       "..........\n...###....\n.##rrr##..\n.#rrrrr#..\n.#rrrrr#..\n.##rrr##..\n...###....\n.........."},
      {"ellipse 3", 3, ellipse,
       "..#####...\n.#######..\n#########.\n###rrr###.\n###rrr###.\n#########.\n.#######..\n..#####..."},
      {"roundrect 1", 1, round,
       "..........\n..######..\n.##rrrr##.\n.#rrrrrr#.\n.#rrrrrr#.\n.##rrrr##.\n..######..\n.........."},
      {"roundrect null", 0, round,
       "..........\n..rrrrr...\n.rrrrrrr..\n.rrrrrrr..\n.rrrrrrr..\n..rrrrr...\n..........\n.........."},
      {"roundrect 3", 3, round,
       ".########.\n##########\n##########\n###rrrr###\n###rrrr###\n##########\n##########\n.########."},
      {"pie null", 0, pie,
       "..........\n....rr....\n....rrr...\n....rrr...\n..........\n..........\n..........\n.........."},
      {"pie 3", 3, pie,
       "....###...\n...#####..\n...######.\n...######.\n...######.\n...######.\n..........\n.........."},
      {"arc 3", 3, arc,
       "....###...\n....####..\n....#####.\n......###.\n..........\n..........\n..........\n.........."},
      {"pie 1", 1, pie,
       "..........\n....##....\n....#r#...\n....#rr#..\n....####..\n..........\n..........\n.........."},
      {"arc 1", 1, arc,
       "..........\n....##....\n......#...\n.......#..\n..........\n..........\n..........\n.........."},
  };
  for (const auto& c : cases) {
    HDC dc = Canvas(10, 8);
    HPEN pen = c.pen ? CreatePen(PS_SOLID, c.pen, RGB(0, 0, 0)) : static_cast<HPEN>(GetStockObject(NULL_PEN));
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, pen);
    SelectObject(dc, brush);
    c.draw(dc);
    std::string got = Art();
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // In the null pen cases this is passed a stock object. Later rows fetch the same pen again, so
    // the table relies on stock objects surviving the call.
    DeleteObject(pen);
    DeleteObject(brush);
    EXPECT_EQ(got, c.want) << c.name << ":\n" << got;
  }
}

TEST_F(Shapes, TwoPassPatternDrawingMergesThenMasks) {
  HDC dc = Canvas(4, 1);
  const COLORREF d[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0x12, 0x34, 0x56), RGB(0xF0, 0x0F, 0x55)};
  for (int x = 0; x < 4; ++x) SetPixel(dc, x, 0, d[x]);
  SelectObject(dc, GetStockObject(NULL_PEN));
  const COLORREF merge = RGB(0x0F, 0x00, 0x81), mask = RGB(0x3C, 0xFF, 0x0F);
  HBRUSH a = CreateSolidBrush(merge), b = CreateSolidBrush(mask);
  // The merge pass has to come first, since the expected value is (d | merge) & mask. The third
  // pixel's red goes from 0x12 to 0x1F with 0x0F merged in, and then to 0x1C under the mask 0x3C.
  SetROP2(dc, R2_MERGEPEN);
  SelectObject(dc, a);
  // Without a pen the last column and row are left out, so a 5 by 2 rectangle is needed to cover
  // the 4 by 1 canvas.
  Rectangle(dc, 0, 0, 5, 2);
  SetROP2(dc, R2_MASKPEN);
  SelectObject(dc, b);
  Rectangle(dc, 0, 0, 5, 2);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dc, x, 0), (d[x] | merge) & mask) << x;
  DeleteObject(a);
  DeleteObject(b);
}

TEST_F(Shapes, AnisotropicMappingScalesShapesBlitsAndClipping) {
  HDC dc = Canvas(10, 4);
  // The mode comes first because the extents can be changed only in a scalable mapping mode.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 100, 100, nullptr);
  SetViewportExtEx(dc, 10, 10, nullptr);
  SetWindowOrgEx(dc, 10, 0, nullptr);
  POINT p{60, 20};
  // Device x is (60 - 10) * 10 / 100 = 5 and device y is 20 * 10 / 100 = 2.
  LPtoDP(dc, &p, 1);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 2);
  DPtoLP(dc, &p, 1);
  EXPECT_EQ(p.x, 60);
  // The right edge is exclusive, so columns 0 to 5 stay open. The rectangle below would fill
  // columns 0 to 7 in rows 0 and 1, and the clip cuts it to six columns.
  IntersectClipRect(dc, 10, 0, 70, 100);  // device 0..6
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 10, 0, 100, 30);  // device 0..9 x 0..3, less the right and bottom pixel
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(Art(),
            "######....\n"
            "######....\n"
            "..........\n"
            "..........");
}

// Polygon fills against a point-in-polygon test at every pixel centre.
TEST_F(Shapes, PolygonFillModesMatchAPointInPolygonGrid) {
  std::mt19937 rng(11);
  const int n = 24;
  for (int round = 0; round < 40; ++round) {
    HDC dc = Canvas(n, n);
    // Three to eight corners in random order often make edges cross, which is where the two fill
    // modes differ. Coordinates run up to n itself, so edges may lie on the canvas border.
    std::vector<POINT> pts(3 + rng() % 6);
    for (auto& pt : pts) pt = {static_cast<LONG>(rng() % (n + 1)), static_cast<LONG>(rng() % (n + 1))};
    for (int mode : {ALTERNATE, WINDING}) {
      // Both modes draw on the same canvas, so the first result must be wiped.
      PatBlt(dc, 0, 0, n, n, WHITENESS);
      SetPolyFillMode(dc, mode);
      SelectObject(dc, GetStockObject(NULL_PEN));
      SelectObject(dc, GetStockObject(BLACK_BRUSH));
      Polygon(dc, pts.data(), static_cast<int>(pts.size()));
      SelectObject(dc, GetStockObject(WHITE_BRUSH));
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          double px = x + 0.5, py = y + 0.5;
          int crossings = 0, wind = 0;
          for (size_t i = 0; i < pts.size(); ++i) {
            POINT a = pts[i], b = pts[(i + 1) % pts.size()];
            // Pixel centres lie at half units and corners at whole ones, so a corner is never
            // level with the ray. Horizontal edges are skipped here too, which keeps the division
            // below from having a zero divisor.
            if ((a.y > py) == (b.y > py)) continue;
            // For an edge from (2, 0) to (6, 4) and py = 1.5 this gives 3.5, so the centre at 2.5
            // counts the crossing and the one at 3.5 does not.
            double cx = a.x + (py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
            if (cx > px) {
              ++crossings;
              // Downward edges add one and upward edges subtract one. Two crossings in the same
              // direction give 2, which is inside for WINDING, while ALTERNATE sees an even count
              // and calls it outside.
              wind += b.y > a.y ? 1 : -1;
            }
          }
          bool inside = mode == ALTERNATE ? (crossings & 1) : wind != 0;
          ASSERT_EQ(GetPixel(dc, x, y) == RGB(0, 0, 0), inside)
              << "round " << round << " mode " << mode << " at " << x << "," << y;
        }
    }
  }
}

// Flood fill against a breadth-first reference over 4-neighbours.
TEST_F(Shapes, FloodFillMatchesABreadthFirstReference) {
  std::mt19937 rng(3);
  const int n = 20;
  for (int round = 0; round < 20; ++round) {
    HDC dc = Canvas(n, n);
    std::vector<int> grid(n * n);
    for (int i = 0; i < n * n; ++i) {
      grid[i] = rng() % 3 == 0;
      SetPixel(dc, i % n, i / n, grid[i] ? RGB(0, 0, 255) : RGB(255, 255, 255));
    }
    int sx = rng() % n, sy = rng() % n;
    bool surface = round % 2 == 0;
    // Surface: the start pixel's colour spreads; border: everything but blue spreads.
    COLORREF key = surface ? (grid[sy * n + sx] ? RGB(0, 0, 255) : RGB(255, 255, 255)) : RGB(0, 0, 255);
    // Tells whether a cell lets the fill through: in surface rounds it must match the start cell,
    // in border rounds it must not be blue.
    auto ok = [&](int v) { return surface ? (v != 0) == (key == RGB(0, 0, 255)) : v == 0; };
    std::vector<bool> want(n * n, false);
    // False only when a border fill starts on a blue pixel. Then no cell is wanted, and the call
    // must report failure and leave the canvas as it was.
    bool started = ok(grid[sy * n + sx]);
    if (started) {
      std::deque<std::pair<int, int>> q{{sx, sy}};
      want[sy * n + sx] = true;
      while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          int nx = x + dx[k], ny = y + dy[k];
          if (nx < 0 || ny < 0 || nx >= n || ny >= n || want[ny * n + nx] || !ok(grid[ny * n + nx])) continue;
          // Marked when queued, not when taken out, so that a cell reached from two sides enters
          // the queue once.
          want[ny * n + nx] = true;
          q.push_back({nx, ny});
        }
      }
    }
    // Red does not occur in the random grid, so a red pixel afterwards can only come from the
    // fill.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, red);
    EXPECT_EQ(ExtFloodFill(dc, sx, sy, key, surface ? FLOODFILLSURFACE : FLOODFILLBORDER) != 0, started);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
    for (int i = 0; i < n * n; ++i)
      ASSERT_EQ(GetPixel(dc, i % n, i / n) == RGB(255, 0, 0), want[i]) << "round " << round << " pixel " << i;
  }
}

TEST_F(Shapes, FramesFocusRectanglesAndInversion) {
  HDC dc = Canvas(6, 4);
  RECT r{0, 0, 6, 4};
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  RECT inner{1, 1, 3, 3};
  InvertRect(dc, &inner);
  EXPECT_EQ(Art(),
            "######\n"
            "###..#\n"
            "###..#\n"
            "######");
  PatBlt(dc, 0, 0, 6, 4, WHITENESS);
  // The dots fall where x + y is even, counted around the corners: (4, 0), then (5, 1), then (5,
  // 3). They are drawn by inversion, so a second call restores the pixels.
  DrawFocusRect(dc, &r);
  EXPECT_EQ(Art(),
            "#.#.#.\n"
            ".....#\n"
            "#.....\n"
            ".#.#.#");
  DrawFocusRect(dc, &r);
  EXPECT_EQ(Art(), "......\n......\n......\n......") << "drawn twice it is gone";
}

}  // namespace
