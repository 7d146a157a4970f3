/*
 * Checks region arithmetic, DC clipping and window painting by comparing the GDI layer's answers
 * with flags computed by hand or with pictures written as text. The region fixture resets the
 * window system and GDI around each test and records the live object count, so a test that ends by
 * comparing with it also proves that it freed what it made. The screen fixture adds two window
 * classes and a white screen. Its tests draw through a window DC or call UpdateWindow to run a
 * window procedure, then read the screen back; the painting procedure takes its orders from two
 * globals set beforehand.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/gdi.h"

using namespace plat;

namespace {

class Regions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetWindowSystem();
    test::ResetGdi();
    // Read after both resets, so the baseline is the state the test really begins with.
    start_ = test::LiveGdiObjects();
  }
  void TearDown() override {
    test::ResetWindowSystem();
    test::ResetGdi();
  }
  int start_ = 0;
};

constexpr int kGrid = 40;
using Grid = std::vector<bool>;

// Builds one random shape in two forms: a region made by OR-ing 1 to 6 rectangles, and a
// row-by-row flag grid indexed y * kGrid + x. The caller owns the returned region and must delete
// it.
HRGN RandomRegion(std::mt19937& rng, Grid* grid) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  grid->assign(kGrid * kGrid, false);
  int n = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) {
    int l = static_cast<int>(rng() % kGrid), t = static_cast<int>(rng() % kGrid);
    // Sizes are at least 1, so no piece is empty. With l = 39 and w = 15 a piece reaches x = 53;
    // the region keeps that part, while the flag loops stop at the grid's edge.
    int w = 1 + static_cast<int>(rng() % 15), h = 1 + static_cast<int>(rng() % 15);
    HRGN piece = CreateRectRgn(l, t, l + w, t + h);
    // The region is both source and destination, so the union builds up in place and the piece can
    // be deleted straight away.
    CombineRgn(r, r, piece, RGN_OR);
    DeleteObject(piece);
    for (int y = t; y < std::min(t + h, kGrid); ++y)
      for (int x = l; x < std::min(l + w, kGrid); ++x) (*grid)[static_cast<size_t>(y * kGrid + x)] = true;
  }
  return r;
}

TEST_F(Regions, CombineRgnMatchesABitmapOracle) {
  // The fixed seed repeats the same regions on each run, so the round and mode in a failure
  // message identify the case.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Grid ga, gb;
    HRGN a = RandomRegion(rng, &ga), b = RandomRegion(rng, &gb);
    for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY}) {
      HRGN out = CreateRectRgn(0, 0, 0, 0);
      int kind = CombineRgn(out, a, b, mode);
      int count = 0;
      for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
          bool pa = ga[static_cast<size_t>(y * kGrid + x)], pb = gb[static_cast<size_t>(y * kGrid + x)];
          // RGN_COPY falls through to the last arm, which looks at the first region alone.
          bool want = mode == RGN_AND ? pa && pb : mode == RGN_OR ? pa || pb : mode == RGN_XOR ? pa != pb
                                                   : mode == RGN_DIFF ? pa && !pb : pa;
          count += want;
          ASSERT_EQ(PtInRegion(out, x, y) != 0, want) << "round " << round << " mode " << mode << " at " << x
                                                      << "," << y;
        }
      EXPECT_EQ(kind == NULLREGION, count == 0);
      // The rectangles are banded: sorted, disjoint.
      auto rects = RegionRects(out);
      // For (0,0)-(10,10) joined with (20,0)-(30,5) the tops may run 0, 0, 5: the second rectangle
      // starts at 20, past the first one's right edge 10, and the third opens a lower band.
      for (size_t i = 1; i < rects.size(); ++i)
        ASSERT_TRUE(rects[i].top > rects[i - 1].top ||
                    (rects[i].top == rects[i - 1].top && rects[i].left >= rects[i - 1].right));
      DeleteObject(out);
    }
    DeleteObject(a);
    DeleteObject(b);
  }
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Regions, BoxesComplexityAndOffsets) {
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(20, 0, 30, 5);
  RECT box;
  EXPECT_EQ(GetRgnBox(a, &box), SIMPLEREGION);
  // Columns 0 to 9 and 20 to 29 leave a gap, so one rectangle cannot describe the union, though
  // its bounding box spans the gap up to 30.
  EXPECT_EQ(CombineRgn(a, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_EQ(GetRgnBox(a, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 30);
  EXPECT_EQ(OffsetRgn(a, 5, 5), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(a, 5, 5));
  EXPECT_FALSE(PtInRegion(a, 4, 5));
  // The offset moved the second rectangle to x 25..35 and y 5..10, with 35 excluded. A probe
  // starting at 35 therefore misses, and one starting at 34 hits the last column.
  RECT r{35, 5, 36, 6};
  EXPECT_FALSE(RectInRegion(a, &r)) << "right edge is exclusive";
  r = {34, 5, 36, 6};
  EXPECT_TRUE(RectInRegion(a, &r));
  // One handle serves as destination and both sources, so the operands must be read before the
  // result replaces them.
  EXPECT_EQ(CombineRgn(a, a, a, RGN_DIFF), NULLREGION);
  HRGN c = CreateRectRgn(0, 0, 0, 0);
  EXPECT_TRUE(EqualRgn(a, c));
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(c);
}

TEST_F(Regions, ClipRegionsAreDeviceCoordinatesAndClipRectsLogical) {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bm = test::BitmapFromArt("......\n......\n......");
  SelectObject(dc, bm);
  HRGN clip = CreateRectRgn(1, 0, 3, 2);
  EXPECT_EQ(SelectClipRgn(dc, clip), SIMPLEREGION);
  DeleteObject(clip);  // the DC keeps a copy
  // Logical x 10 now means device x 0. The clip region was given in device units and stays on
  // pixels 1 and 2, so logical 14, which is device 4, lies outside it.
  SetWindowOrgEx(dc, 10, 0, nullptr);
  RECT all{10, 0, 16, 3};
  EXPECT_TRUE(RectVisible(dc, &all));
  RECT outside{14, 0, 16, 3};
  EXPECT_FALSE(RectVisible(dc, &outside));
  ExcludeClipRect(dc, 12, 1, 13, 2);  // device (2, 1)
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(test::Art(bm),
            ".##...\n"
            ".#....\n"
            "......");
  RECT box;
  // Cutting one pixel out of the 2 by 2 clip leaves an L shape, hence the complex result. Its
  // device left edge 1 is reported as 1 + 10 = 11.
  EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 11) << "the clip box is logical";
  HRGN got = CreateRectRgn(0, 0, 0, 0);
  // A result of 1 means that a clip region is set, 0 that there is none. The copy comes back in
  // device units, so it contains (1, 0) in spite of the moved origin.
  EXPECT_EQ(GetClipRgn(dc, got), 1);
  EXPECT_TRUE(PtInRegion(got, 1, 0));
  SelectClipRgn(dc, 0);
  EXPECT_EQ(GetClipRgn(dc, got), 0);
  DeleteObject(got);
  // The bitmap is still selected into the DC, so the DC has to go first.
  DeleteDC(dc);
  DeleteObject(bm);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

// ---- Window DCs on the screen ----------------------------------------------------------------------------------

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Read by Painter on each WM_PAINT. The fixture does not reset these two, so a test that turns
// painting off must turn it on again.
COLORREF g_paint_colour = 0;
bool g_paint_nothing = false;
LRESULT Painter(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even when nothing is drawn, because BeginPaint is what validates
    // the update region; without it the window would go on asking to be painted.
    HDC dc = BeginPaint(h, &ps);
    if (!g_paint_nothing) {
      RECT all;
      GetClientRect(h, &all);
      HBRUSH br = CreateSolidBrush(g_paint_colour);
      FillRect(dc, &all, br);  // the paint DC clips to the update region
      DeleteObject(br);
    }
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Tests here compare the live object count while their windows are still open, so windows, classes
// and the screen itself must not add to it.
class Screen : public Regions {
 protected:
  void SetUp() override {
    Regions::SetUp();
    // The structure starts zeroed and is reused for both classes, so neither has a background
    // brush and erasing leaves the pixels alone.
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "GdiPlain";
    RegisterClassA(&wc);
    wc.lpfnWndProc = Painter;
    wc.lpszClassName = "GdiPainter";
    RegisterClassA(&wc);
    test::SetScreenSize(64, 48);
    HDC s = GetDC(0);
    PatBlt(s, 0, 0, 64, 48, WHITENESS);
    ReleaseDC(0, s);
  }
};

TEST_F(Screen, WindowDCsDrawIntoTheScreenClippedToTheVisibleRegion) {
  HWND low = CreateWindowExA(0, "GdiPlain", "", WS_POPUP | WS_VISIBLE, 0, 0, 8, 4, 0, 0, 0, nullptr);
  HWND high = CreateWindowExA(0, "GdiPlain", "", WS_POPUP | WS_VISIBLE, 4, 2, 8, 4, 0, 0, 0, nullptr);
  ASSERT_NE(high, 0u);
  HDC dc = GetDC(low);
  // Much larger than either window, so that only the DC's clipping can limit the fill.
  RECT all{0, 0, 100, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(low, dc);
  EXPECT_EQ(test::ScreenArt({0, 0, 10, 5}),
            "########..\n"
            "########..\n"
            "####......\n"
            "####......\n"
            "..........")
      << "the window above and the area outside the client stay as they were";
  // Children clip their parent only with WS_CLIPCHILDREN.
  HWND parent = CreateWindowExA(0, "GdiPlain", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20, 10, 4, 0, 0, 0,
                                nullptr);
  // Placed at (2, 1) in a parent at (20, 20), the child covers screen columns 22 to 24 in rows 21
  // and 22, which is the hole in the picture below.
  CreateWindowExA(0, "GdiPlain", "", WS_CHILD | WS_VISIBLE, 2, 1, 3, 2, parent, 0, 0, nullptr);
  dc = GetDC(parent);
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(parent, dc);
  EXPECT_EQ(test::ScreenArt({20, 20, 30, 24}),
            "##########\n"
            "##...#####\n"
            "##...#####\n"
            "##########");
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Screen, BeginPaintClipsToTheUpdateRegionAndAnUnpaintedWindowShowsWhatLayBeneath) {
  HWND w = CreateWindowExA(0, "GdiPainter", "", WS_POPUP | WS_VISIBLE, 0, 0, 8, 4, 0, 0, 0, nullptr);
  // Empties the update region left by creating the window, so that the two rectangles alone make
  // up the one tested.
  ValidateRect(w, nullptr);
  RECT a{0, 0, 2, 2}, b{5, 1, 7, 4};
  InvalidateRect(w, &a, FALSE_);
  InvalidateRect(w, &b, FALSE_);
  HRGN upd = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(w, upd, FALSE_), COMPLEXREGION);
  // Point (3, 1) lies in the bounding box (0,0)-(7,4) but in neither rectangle.
  EXPECT_FALSE(PtInRegion(upd, 3, 1)) << "the update region is exact, not the bounding box";
  DeleteObject(upd);
  g_paint_colour = RGB(0, 0, 0);
  UpdateWindow(w);
  EXPECT_EQ(test::ScreenArt({0, 0, 8, 4}),
            "##......\n"
            "##...##.\n"
            ".....##.\n"
            ".....##.");
  // A cover window that paints nothing keeps the pixels below it.
  g_paint_nothing = true;
  HWND cover = CreateWindowExA(0, "GdiPainter", "", WS_POPUP | WS_VISIBLE, 0, 0, 8, 4, 0, 0, 0, nullptr);
  UpdateWindow(cover);
  EXPECT_EQ(test::ScreenArt({0, 0, 8, 1}), "##......");
  g_paint_nothing = false;
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Screen, ErasingFillsTheUpdateRegionWithTheClassBrush) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "GdiErased";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GdiErased", "", WS_POPUP | WS_VISIBLE, 0, 0, 4, 2, 0, 0, 0, nullptr);
  ValidateRect(w, nullptr);
  RECT r{1, 0, 2, 2};
  // The erase flag matters: Plain draws nothing of its own, so the black column can come only from
  // the class brush.
  InvalidateRect(w, &r, TRUE_);
  UpdateWindow(w);  // DefWindowProcA paints: BeginPaint erases with the class brush
  EXPECT_EQ(test::ScreenArt({0, 0, 4, 2}), ".#..\n.#..");
}

TEST_F(Screen, SavesAPngOfASmallScene) {
  // The window reaches (110, 70), beyond the fixture's 64 by 48 screen.
  test::SetScreenSize(120, 80);
  HWND w = CreateWindowExA(0, "GdiPlain", "", WS_POPUP | WS_VISIBLE, 10, 10, 100, 60, 0, 0, 0, nullptr);
  HDC dc = GetDC(w);
  RECT r{0, 0, 100, 60};
  HBRUSH sky = CreateSolidBrush(RGB(120, 180, 255)), sun = CreateSolidBrush(RGB(255, 210, 0)),
         grass = CreateSolidBrush(RGB(40, 160, 60));
  FillRect(dc, &r, sky);
  r = {70, 8, 86, 24};
  FillRect(dc, &r, sun);
  r = {0, 42, 100, 60};
  FillRect(dc, &r, grass);
  HBITMAP checker = test::BitmapFromArt(
      "#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#", 1);
  HBRUSH house = CreatePatternBrush(checker);
  // A monochrome pattern takes the DC's text and background colours when it is drawn, so both are
  // set before PatBlt.
  SetTextColor(dc, RGB(160, 40, 40));
  SetBkColor(dc, RGB(230, 200, 170));
  SelectObject(dc, house);
  PatBlt(dc, 20, 24, 30, 24, PATCOPY);
  // Releasing the DC first lets go of the pattern brush, which is still selected when the drawing
  // ends and is deleted further down.
  ReleaseDC(w, dc);
  ASSERT_TRUE(SaveWindowPng(w, "gdi_scene.png"));
  FILE* f = std::fopen("gdi_scene.png", "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  // A PNG signature holds the letters PNG from its second byte on.
  EXPECT_EQ(sig[1], 'P');
  EXPECT_TRUE(SaveScreenPng("gdi_screen.png"));
  EXPECT_FALSE(SaveScreenPng("/nonexistent-folder/x.png"));
  for (HGDIOBJ o : {sky, sun, grass, house, checker}) DeleteObject(o);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

}  // namespace
