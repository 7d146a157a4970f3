/*
 * Checks the drawing side of the GDI layer pixel by pixel: bitmaps and handles, raster operations,
 * pattern fills, stretching, saved DC state, palettes and scrolling. The fixture resets the GDI
 * state around each test and notes how many objects are live at the start; several tests compare
 * that count again at the end to catch leaks. Most tests draw into a memory DC from ColourDC and
 * read the result with GetPixel or as letters through Art. Expected values come from small
 * pictures or from a reference formula worked out beside the call.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/gdi.h"

using namespace plat;

namespace {

class Gdi : public ::testing::Test {
 protected:
  // The count is taken after the reset, so start_ does not include objects left by an earlier
  // test.
  void SetUp() override {
    test::ResetGdi();
    start_ = test::LiveGdiObjects();
  }
  void TearDown() override { test::ResetGdi(); }
  // A memory DC holding a new colour bitmap of the given size, filled white.
  HDC ColourDC(int w, int h, HBITMAP* bm_out = nullptr) {
    // A new memory DC holds a 1 x 1 monochrome bitmap, and a bitmap made compatible with it would
    // be monochrome too. The screen DC is fetched just to get the colour format. The caller owns
    // the DC and the bitmap, and deletes the DC first so that the bitmap is no longer selected.
    HDC dc = CreateCompatibleDC(0);
    HDC screen = GetDC(0);
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(0, screen);
    SelectObject(dc, bm);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    if (bm_out) *bm_out = bm;
    return dc;
  }
  int start_ = 0;
};

// GetObjectA returns the number of bytes it wrote, so a result equal to the structure's size shows
// that the record was filled. On failure the fields stay zero.
BITMAP Info(HBITMAP bm) {
  BITMAP b{};
  EXPECT_EQ(GetObjectA(bm, sizeof b, &b), static_cast<int>(sizeof b));
  return b;
}

TEST_F(Gdi, MemoryDCStartsMonochromeAndCompatibleBitmapsTakeTheSelectedFormat) {
  HDC mem = CreateCompatibleDC(0);
  BITMAP b = Info(static_cast<HBITMAP>(GetCurrentObject(mem, OBJ_BITMAP)));
  EXPECT_EQ(b.bmWidth, 1);
  EXPECT_EQ(b.bmHeight, 1);
  EXPECT_EQ(b.bmBitsPixel, 1);
  // The format follows the bitmap selected in the DC, not the DC itself. This call gives 1 bit per
  // pixel, and the same kind of call gives 32 once a colour bitmap is selected below.
  HBITMAP mono = CreateCompatibleBitmap(mem, 10, 4);
  EXPECT_EQ(Info(mono).bmBitsPixel, 1) << "the default 1 x 1 bitmap is monochrome";
  EXPECT_EQ(Info(mono).bmWidthBytes, 2) << "rows are padded to 16 bits";
  HDC screen = GetDC(0);
  HBITMAP colour = CreateCompatibleBitmap(screen, 10, 4);
  EXPECT_EQ(Info(colour).bmBitsPixel, 32);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  SelectObject(mem, colour);
  EXPECT_EQ(Info(CreateCompatibleBitmap(mem, 2, 2)).bmBitsPixel, 32);
  EXPECT_EQ(Info(CreateCompatibleBitmap(mem, 0, 5)).bmWidth, 1) << "an empty size gives 1 x 1 monochrome";
  ReleaseDC(0, screen);
}

TEST_F(Gdi, OneDCPerBitmapDiscardedBitmapsRefusedHandlesCountedAndStale) {
  HDC a = CreateCompatibleDC(0), b = CreateCompatibleDC(0);
  HDC screen = GetDC(0);
  HBITMAP bm = CreateCompatibleBitmap(screen, 4, 4);
  // old is the DC's default bitmap. It is kept because selecting it again is how bm is let go.
  HBITMAP old = static_cast<HBITMAP>(SelectObject(a, bm));
  EXPECT_NE(old, 0u);
  EXPECT_EQ(SelectObject(b, bm), 0u) << "a bitmap is selected into one DC at a time";
  SelectObject(a, old);
  EXPECT_NE(SelectObject(b, bm), 0u);
  SelectObject(b, old);

  HBITMAP disc = CreateDiscardableBitmap(screen, 4, 4);
  SelectObject(a, disc);
  // DiscardBitmaps returns how many bitmaps it discarded: 0 while the bitmap is selected, 1 after
  // it has been let go.
  EXPECT_EQ(test::DiscardBitmaps(), 0) << "a selected bitmap is not discarded";
  SelectObject(a, old);
  EXPECT_EQ(test::DiscardBitmaps(), 1);
  EXPECT_EQ(SelectObject(a, disc), 0u) << "a discarded bitmap cannot be selected";
  // Discarding takes the pixels but not the handle, which still has to be deleted for the final
  // count to match.
  EXPECT_TRUE(DeleteObject(disc));

  // Deleting a selected object waits until the DC lets it go.
  HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ prev = SelectObject(a, br);
  // Deletion reports success at once although the brush is still in use, so the return value does
  // not say that the handle is gone. The later SelectObject of prev is what frees it.
  EXPECT_TRUE(DeleteObject(br));
  EXPECT_EQ(GetObjectType(br), static_cast<DWORD>(OBJ_BRUSH));
  SelectObject(a, prev);
  EXPECT_EQ(GetObjectType(br), 0u) << "freed once deselected";
  EXPECT_EQ(GetObjectA(br, 0, nullptr), 0) << "a stale handle fails";

  EXPECT_TRUE(DeleteObject(bm));
  DeleteDC(a);
  DeleteDC(b);
  ReleaseDC(0, screen);
  // Every object made here has been deleted by now, including the DCs and the brush whose deletion
  // was delayed.
  EXPECT_EQ(test::LiveGdiObjects(), start_);
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects survive deletion";
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
}

TEST_F(Gdi, HugeBitmapsFailAsOutOfMemory) {
  // Clearing the error first shows that the code read afterwards was set by this call.
  SetLastError(0);
  // 65535 x 65535 pixels still fit an unsigned 32-bit count, but at 4 bytes each they need about
  // 17 GB. A size worked out in 32 bits would wrap around.
  EXPECT_EQ(CreateBitmap(65535, 65535, 1, 32, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HDC screen = GetDC(0);
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 65535, 65535), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  test::SetBitmapMemoryLimit(1000);
  // At 32 bits per pixel 16 x 16 takes 1024 bytes, just over the limit of 1000, while 8 x 8 takes
  // 256 and fits.
  EXPECT_EQ(CreateCompatibleBitmap(screen, 16, 16), 0u) << "the limit is configurable";
  EXPECT_NE(CreateCompatibleBitmap(screen, 8, 8), 0u);
  ReleaseDC(0, screen);
}

// Every ROP3 code against its truth table: bit i of the code is the result for pattern bit i>>2,
// source bit (i>>1)&1 and destination bit i&1, for each of the 24 colour bits separately.
TEST_F(Gdi, All256RopCodesFollowTheirTruthTable) {
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // The size equals that of a pattern brush, so one tile covers the destination and pattern pixel
  // i lines up with destination pixel i.
  const int n = 8;
  HBITMAP sbm, dbm, pbm;
  HDC src = ColourDC(n, n, &sbm), dst = ColourDC(n, n, &dbm), pat = ColourDC(n, n, &pbm);
  std::vector<COLORREF> s(n * n), p(n * n), d(n * n);
  for (int code = 0; code < 256; ++code) {
    for (int i = 0; i < n * n; ++i) {
      // The mask keeps the top byte zero, since a COLORREF uses that byte to mark palette forms.
      s[i] = rng() & 0xFFFFFF;
      p[i] = rng() & 0xFFFFFF;
      d[i] = rng() & 0xFFFFFF;
      SetPixel(src, i % n, i / n, s[i]);
      SetPixel(pat, i % n, i / n, p[i]);
      SetPixel(dst, i % n, i / n, d[i]);
    }
    HBRUSH brush = CreatePatternBrush(pbm);  // the pixels are copied now
    HGDIOBJ old = SelectObject(dst, brush);
    // The truth table of a ROP3 code is in bits 16 to 23. The low word is left at 0, so the blit
    // has to go by the table alone.
    DWORD rop = static_cast<DWORD>(code) << 16;
    ASSERT_TRUE(BitBlt(dst, 0, 0, n, n, src, 0, 0, rop));
    for (int i = 0; i < n * n; ++i) {
      COLORREF want = 0;
      for (int bit = 0; bit < 24; ++bit) {
        int pb = (p[i] >> bit) & 1, sb = (s[i] >> bit) & 1, db = (d[i] >> bit) & 1;
        // Pattern, source and destination bits form an index from 0 to 7 into the code. For code
        // 0xCC, binary 11001100, source 1 with the others 0 gives index 2, whose bit is 1. All
        // indexes with the source bit set give 1 and the rest give 0, which is a plain copy of the
        // source.
        want |= static_cast<COLORREF>((code >> ((pb << 2) | (sb << 1) | db)) & 1) << bit;
      }
      ASSERT_EQ(GetPixel(dst, i % n, i / n), want) << "rop " << code << " pixel " << i;
    }
    SelectObject(dst, old);
    DeleteObject(brush);
  }
  // The DCs go first, so that the bitmaps are no longer selected when they are deleted.
  DeleteDC(src);
  DeleteDC(dst);
  DeleteDC(pat);
  DeleteObject(sbm);
  DeleteObject(dbm);
  DeleteObject(pbm);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Gdi, FillsExcludeRightAndBottomAndPatternsFollowTheBrushOrigin) {
  HBITMAP bm;
  HDC dc = ColourDC(6, 4, &bm);
  // Columns 1 to 3 and rows 1 to 2 are filled; column 4 and row 3 stay white.
  RECT r{1, 1, 4, 3};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(test::Art(bm),
            "......\n"
            ".###..\n"
            ".###..\n"
            "......");
  // A monochrome 8 x 8 pattern: 0 bits take the text colour, 1 bits the background colour.
  HBITMAP checker = test::BitmapFromArt(
      "#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#\n#.#.#.#.\n.#.#.#.#", 1);
  HBRUSH br = CreatePatternBrush(checker);
  // The colours are set after the brush was made, because a monochrome pattern takes them from the
  // DC when it is drawn. '#' stands for a 0 bit and turns red, '.' for a 1 bit and turns blue.
  SetTextColor(dc, RGB(255, 0, 0));
  SetBkColor(dc, RGB(0, 0, 255));
  HGDIOBJ old = SelectObject(dc, br);
  PatBlt(dc, 0, 0, 6, 2, PATCOPY);
  // With the origin at 1, column x takes pattern column x - 1, wrapping at 8. In row 2, column 0
  // takes pattern column 7, a '.', and turns blue; without the move it would be red.
  SetBrushOrgEx(dc, 1, 0, nullptr);
  PatBlt(dc, 0, 2, 6, 2, PATCOPY);
  EXPECT_EQ(test::Art(bm),
            "rbrbrb\n"
            "brbrbr\n"
            "brbrbr\n"
            "rbrbrb")
      << "the origin moved by one column shifts the pattern";
  SelectObject(dc, old);
  DeleteObject(br);
  DeleteObject(checker);
  DeleteDC(dc);
  DeleteObject(bm);
}

TEST_F(Gdi, MonoAndColourConvertByTheDCColours) {
  HBITMAP cbm, mbm;
  HDC colour = ColourDC(4, 1, &cbm);
  HDC mono = CreateCompatibleDC(0);
  mbm = test::BitmapFromArt("#..#", 1);
  SelectObject(mono, mbm);
  // The colours that matter are those of the colour DC, which is the destination of the first blit
  // and the source of the second.
  SetTextColor(colour, RGB(255, 0, 0));
  SetBkColor(colour, RGB(0, 255, 0));
  BitBlt(colour, 0, 0, 4, 1, mono, 0, 0, SRCCOPY);
  EXPECT_EQ(test::Art(cbm), "rggr") << "0 bits become the text colour, 1 bits the background colour";
  // Colour to monochrome: pixels of the source's background colour become 1 (white), others 0.
  SetPixel(colour, 0, 0, RGB(0, 0, 255));
  // Only pixel 0 was just painted blue, so it alone matches the background and becomes white. The
  // red and green pixels become black.
  SetBkColor(colour, RGB(0, 0, 255));
  BitBlt(mono, 0, 0, 4, 1, colour, 0, 0, SRCCOPY);
  EXPECT_EQ(test::Art(mbm), ".###");
  DeleteDC(mono);
  DeleteDC(colour);
  DeleteObject(mbm);
  DeleteObject(cbm);
}

// Stretching samples the source at the centre of each destination pixel.
TEST_F(Gdi, StretchingMatchesANearestPixelReference) {
  std::mt19937 rng(99);
  HBITMAP sbm;
  const int sw = 13, sh = 7;
  HDC src = ColourDC(sw, sh, &sbm);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) SetPixel(src, x, y, rng() & 0xFFFFFF);
  // The sizes cover doubling, shrinking, an equal size, growing one way while shrinking the other,
  // and a single pixel.
  const int sizes[][2] = {{26, 14}, {5, 3}, {13, 7}, {31, 2}, {1, 1}, {7, 20}};
  for (auto [dw, dh] : sizes) {
    HBITMAP dbm;
    HDC dst = ColourDC(dw, dh, &dbm);
    // COLORONCOLOR drops surplus pixels instead of combining them, so each result equals exactly
    // one source pixel.
    SetStretchBltMode(dst, COLORONCOLOR);
    ASSERT_TRUE(StretchBlt(dst, 0, 0, dw, dh, src, 0, 0, sw, sh, SRCCOPY));
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        // This is (x + 0.5) * sw / dw rounded down, in whole numbers. For sw 13 and dw 5, x 0
        // gives 13 / 10 = 1 and x 4 gives 117 / 10 = 11.
        int rx = (2 * x + 1) * sw / (2 * dw), ry = (2 * y + 1) * sh / (2 * dh);
        ASSERT_EQ(GetPixel(dst, x, y), GetPixel(src, rx, ry)) << dw << "x" << dh << " at " << x << "," << y;
      }
    // A negative width mirrors.
    StretchBlt(dst, dw - 1, 0, -dw, dh, src, 0, 0, sw, sh, SRCCOPY);
    // The blit starts at the last column and runs left, so column dw - 1 - x holds what column x
    // held before. The row is the same formula with y = 0.
    for (int x = 0; x < dw; ++x)
      ASSERT_EQ(GetPixel(dst, dw - 1 - x, 0), GetPixel(src, (2 * x + 1) * sw / (2 * dw), (sh) / (2 * dh)));
    DeleteDC(dst);
    DeleteObject(dbm);
  }
  DeleteDC(src);
  DeleteObject(sbm);
}

TEST_F(Gdi, ShrinkingInAndOrModesKeepsThinLines) {
  HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
  HBITMAP sbm = test::BitmapFromArt("#...\n....\n...#\n....", 1);
  HBITMAP dbm = test::BitmapFromArt("..\n..", 1);
  SelectObject(src, sbm);
  SelectObject(dst, dbm);
  // Each result pixel stands for a 2 x 2 block. BLACKONWHITE combines the block with AND, so one
  // black pixel (a 0 bit) keeps it black. WHITEONBLACK uses OR and loses that pixel among the
  // white ones. COLORONCOLOR reads just columns and rows 1 and 3, where the source is white.
  const struct {
    int mode;
    const char* want;
  } cases[] = {{BLACKONWHITE, "#.\n.#"}, {WHITEONBLACK, "..\n.."}, {COLORONCOLOR, "..\n.."}};
  for (const auto& c : cases) {
    SetStretchBltMode(dst, c.mode);
    StretchBlt(dst, 0, 0, 2, 2, src, 0, 0, 4, 4, SRCCOPY);
    EXPECT_EQ(test::Art(dbm), c.want) << "mode " << c.mode;
  }
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(sbm);
  DeleteObject(dbm);
}

TEST_F(Gdi, SaveAndRestoreDCStateAndOrigins) {
  HBITMAP bm;
  HDC dc = ColourDC(4, 2, &bm);
  SetTextColor(dc, RGB(1, 2, 3));
  int level = SaveDC(dc);
  EXPECT_EQ(level, 1);
  SetTextColor(dc, RGB(9, 9, 9));
  SetWindowOrgEx(dc, 2, 0, nullptr);
  // This second save holds the text colour 9,9,9 and the moved origin, so restoring it undoes the
  // background mode and nothing else.
  SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(GetTextColor(dc), RGB(9, 9, 9));
  RECT r{2, 0, 3, 1};  // logical 2 is device 0
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(test::Art(bm), "#...\n....");
  // Going back to the first level brings back the first text colour and the origin 0. It also uses
  // up that level, which is why restoring it again fails.
  EXPECT_TRUE(RestoreDC(dc, level));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  POINT org;
  GetWindowOrgEx(dc, &org);
  EXPECT_EQ(org.x, 0);
  EXPECT_FALSE(RestoreDC(dc, 1)) << "the level is gone";
  DeleteDC(dc);
  DeleteObject(bm);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Gdi, PaletteFormsOfColourResolveAgainstTheDCPalette) {
  HBITMAP bm;
  HDC dc = ColourDC(3, 1, &bm);
  // LOGPALETTE declares room for one entry, so a local structure with the same layout and two
  // entries is passed by cast.
  struct {
    WORD version, count;
    PALETTEENTRY e[2];
  } lp{0x300, 2, {{10, 20, 30, 0}, {200, 100, 50, 0}}};
  HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
  HPALETTE old = SelectPalette(dc, pal, FALSE_);
  EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
  // An index form picks an entry of the selected palette, here the second one.
  SetPixel(dc, 0, 0, PALETTEINDEX(1));
  SetPixel(dc, 1, 0, PALETTERGB(12, 34, 56));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(200, 100, 50));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(12, 34, 56)) << "true colour keeps the colour of a palette-relative form";
  // The squared distance to entry 1 is 100 + 100 + 100 = 300, far less than to entry 0.
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(190, 110, 40)), 1u);
  EXPECT_EQ(GetNearestColor(dc, PALETTEINDEX(0)), RGB(10, 20, 30));
  SelectPalette(dc, old, FALSE_);
  DeleteObject(pal);
  DeleteDC(dc);
  DeleteObject(bm);
}

TEST_F(Gdi, PalettisedScreenRealisesPalettes) {
  // The depth is changed before the screen DC is fetched, so that DC sees a palettised device.
  test::SetScreenDepth(8);
  HDC screen = GetDC(0);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
  EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
  EXPECT_EQ(GetDeviceCaps(screen, NUMRESERVED), 20);
  PALETTEENTRY sys[256];
  ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, sys), 256u);
  EXPECT_EQ(sys[255].peRed, 255);
  EXPECT_EQ(sys[249].peRed, 255) << "static red";

  // The first and third entries are the same red. PC_NOCOLLAPSE keeps the third from sharing an
  // existing slot, so it needs one of its own.
  struct {
    WORD version, count;
    PALETTEENTRY e[3];
  } lp{0x300, 3, {{255, 0, 0, 0}, {1, 2, 3, 0}, {255, 0, 0, PC_NOCOLLAPSE}}};
  HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
  SelectPalette(screen, pal, FALSE_);
  // The result counts the entries that changed the system palette, not the entries in the logical
  // one.
  EXPECT_EQ(RealizePalette(screen), 2u) << "red collapses onto the static red; the others take new slots";
  EXPECT_EQ(RealizePalette(screen), 0u) << "nothing changes the second time";
  SetPixel(screen, 5, 5, PALETTEINDEX(1));
  EXPECT_EQ(GetPixel(screen, 5, 5), RGB(1, 2, 3));
  EXPECT_EQ(test::ScreenPixel(5, 5), RGB(1, 2, 3)) << "the index buffer reads back as RGB";
  SetPixel(screen, 6, 5, RGB(250, 5, 5));
  EXPECT_EQ(GetPixel(screen, 6, 5), RGB(255, 0, 0)) << "plain RGB maps to the nearest static colour";

  // A background palette does not take the foreground palette's slots.
  struct {
    WORD version, count;
    PALETTEENTRY e[1];
  } lp2{0x300, 1, {{7, 7, 7, 0}}};
  HPALETTE bg = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp2));
  HDC other = GetDC(0);
  SelectPalette(other, bg, TRUE_);
  // The one colour of the background palette takes a slot of its own. The next call returns 0
  // because none of the foreground slots was overwritten.
  EXPECT_EQ(RealizePalette(other), 1u);
  EXPECT_EQ(RealizePalette(screen), 0u) << "the foreground palette's colours are still in place";
  // The call returns the previous setting, so the new one is read back separately.
  EXPECT_EQ(SetSystemPaletteUse(screen, SYSPAL_NOSTATIC), SYSPAL_STATIC);
  EXPECT_EQ(GetSystemPaletteUse(screen), SYSPAL_NOSTATIC);
  // Both DCs get the default palette back before pal and bg are deleted, so that neither is still
  // selected and the final count matches.
  SelectPalette(other, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE_);
  SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE_);
  ReleaseDC(0, other);
  ReleaseDC(0, screen);
  DeleteObject(pal);
  DeleteObject(bg);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Gdi, BlitLogRecordsDeviceRectangles) {
  HBITMAP bm;
  HDC dc = ColourDC(10, 10, &bm);
  // ColourDC has already filled the bitmap with PatBlt, and that entry must not be counted.
  test::ClearBlitLog();
  SetWindowOrgEx(dc, 5, 0, nullptr);
  // With the window origin at 5, logical column 5 is device column 0. Rows 1 and 2 are painted, so
  // the logged bottom is 1 + 2 = 3, one past the last row.
  PatBlt(dc, 5, 1, 3, 2, BLACKNESS);
  RECT r{6, 0, 8, 8};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  // FillRect adds one entry under its own name and no second one for PatBlt.
  ASSERT_EQ(test::BlitLog().size(), 2u);
  EXPECT_EQ(test::BlitLog()[0].op, "PatBlt");
  EXPECT_EQ(test::BlitLog()[0].rect.left, 0);
  EXPECT_EQ(test::BlitLog()[0].rect.bottom, 3);
  EXPECT_EQ(test::BlitLog()[1].op, "FillRect");
  EXPECT_EQ(test::BlitLog()[1].rect.left, 1);
  DeleteDC(dc);
  DeleteObject(bm);
}

// ScrollDC moves the pixels within the clip and reports the part the move uncovered.
TEST_F(Gdi, ScrollDCMovesWithinTheClipAndReportsTheUncoveredPart) {
  // clip limits both the pixels read and those written, and update is the part of it that no moved
  // pixel reaches.
  struct Case {
    const char* name;
    int dx, dy;
    RECT clip;
    RECT update;
  };
  // In the clipped case columns 5 to 7 take the pixels of columns 2 to 4, which leaves 2 to 4
  // uncovered. A move of 9 rows in a clip 6 rows high leaves nothing to copy, so the whole clip is
  // uncovered.
  const Case cases[] = {
      {"up two rows", 0, -2, {0, 0, 10, 6}, {0, 4, 10, 6}},
      {"down one row", 0, 1, {0, 0, 10, 6}, {0, 0, 10, 1}},
      {"right three, clipped", 3, 0, {2, 0, 8, 6}, {2, 0, 5, 6}},
      {"further than the clip", 0, 9, {0, 0, 10, 6}, {0, 0, 10, 6}},
  };
  // Each position has its own colour, so a pixel's colour tells where it came from.
  auto colour = [](int x, int y) { return RGB(x * 20, y * 30, 7); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HBITMAP bm;
    HDC dc = ColourDC(10, 6, &bm);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) SetPixel(dc, x, y, colour(x, y));
    const RECT scroll{0, 0, 10, 6};
    // The region must exist before the call, which replaces its empty shape with the uncovered
    // area.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    RECT update{};
    ASSERT_EQ(ScrollDC(dc, c.dx, c.dy, &scroll, &c.clip, rgn, &update), TRUE_);
    EXPECT_EQ(update.left, c.update.left);
    EXPECT_EQ(update.top, c.update.top);
    EXPECT_EQ(update.right, c.update.right);
    EXPECT_EQ(update.bottom, c.update.bottom);
    RECT box{};
    EXPECT_EQ(GetRgnBox(rgn, &box), SIMPLEREGION);
    EXPECT_TRUE(EqualRect(&box, &update));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) {
        const POINT p{x, y};
        const bool inClip = PtInRect(&c.clip, p) != FALSE_;
        const bool uncovered = PtInRect(&c.update, p) != FALSE_;
        // Pixels outside the clip do not move. Uncovered pixels keep their old colour as well,
        // because ScrollDC reports the area and leaves repainting to the caller.
        if (!inClip || uncovered) {
          EXPECT_EQ(GetPixel(dc, x, y), colour(x, y)) << x << "," << y;
        } else {
          // A moved pixel shows the colour of the place it came from. For "up two rows", row 0
          // holds what was in row 0 - (-2) = 2.
          EXPECT_EQ(GetPixel(dc, x, y), colour(x - c.dx, y - c.dy)) << x << "," << y;
        }
      }
    DeleteObject(rgn);
    DeleteDC(dc);
    DeleteObject(bm);
  }
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

}  // namespace
