// Solid fills and plain copies take a shorter road through the raster engine than the other operations.
// Each is checked against an operation that goes the general way to the same result on a black
// destination (P | D for PATCOPY, S | D for SRCCOPY), pixel by pixel, over clipped (a holed region, a comb
// of narrow columns), offset and odd-sized rectangles on colour and monochrome bitmaps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/gdi.h"

using namespace plat;

namespace {

constexpr DWORD kPatOrDest = 0x00FA0089;  // P | D
constexpr DWORD kSrcOrDest = 0x00EE0086;  // S | D (SRCPAINT)

std::vector<BYTE> Bits(HBITMAP bm) {
  std::vector<BYTE> out(static_cast<size_t>(GetBitmapBits(bm, 0, nullptr)));
  GetBitmapBits(bm, static_cast<LONG>(out.size()), out.data());
  return out;
}

void Scribble(HBITMAP bm, uint32_t seed) {
  std::vector<BYTE> bits(static_cast<size_t>(GetBitmapBits(bm, 0, nullptr)));
  std::mt19937 rng(seed);
  for (BYTE& b : bits) b = static_cast<BYTE>(rng());
  SetBitmapBits(bm, static_cast<DWORD>(bits.size()), bits.data());
}

struct Canvas {
  HBITMAP bm = 0;
  HDC dc = 0;
  Canvas(int w, int h, int bpp, uint32_t seed) {
    bm = CreateBitmap(w, h, 1, static_cast<UINT>(bpp), nullptr);
    dc = CreateCompatibleDC(0);
    SelectObject(dc, bm);
    Scribble(bm, seed);
  }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bm);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
};

// The clip of a placement: none; a region with a hole (several bands, some rows cut in two); a comb of
// one-pixel columns every third pixel beside a 12-pixel column, in two bands (the copy walks such a region
// row by row across its rectangles); combs of columns all as wide at an even pitch, narrower and wider
// than the runs copied word by word.
enum Clip { kNoClip, kHoledClip, kCombClip, kEvenComb1, kEvenComb5, kEvenComb9, kEvenComb20, kEvenComb40 };

// Where the operation lands: the destination's size, the logical rectangle, the viewport origin and the
// clip.
struct Placement {
  const char* name;
  int w, h;
  RECT r;  // x, y, right, bottom in logical coordinates
  POINT viewport;
  Clip clip;
};

const Placement kPlacements[] = {
    {"inside, odd sizes", 37, 23, {3, 2, 30, 21}, {0, 0}, kNoClip},
    {"the whole bitmap", 37, 23, {0, 0, 37, 23}, {0, 0}, kNoClip},
    {"past every edge", 37, 23, {-5, -4, 50, 40}, {0, 0}, kNoClip},
    {"one pixel", 37, 23, {36, 22, 37, 23}, {0, 0}, kNoClip},
    {"viewport offset", 41, 19, {0, 0, 20, 11}, {13, 5}, kNoClip},
    {"negative viewport", 41, 19, {10, 6, 41, 19}, {-7, -3}, kNoClip},
    {"whole width, holed clip", 33, 29, {0, 0, 33, 29}, {0, 0}, kHoledClip},
    {"offset and holed clip", 33, 29, {2, 3, 31, 27}, {1, 1}, kHoledClip},
    {"whole width, comb clip", 40, 21, {0, 0, 40, 21}, {0, 0}, kCombClip},
    {"offset and comb clip", 40, 21, {3, 1, 37, 20}, {2, 1}, kCombClip},
    {"even comb of single columns", 40, 21, {0, 0, 40, 21}, {0, 0}, kEvenComb1},
    {"offset even comb of 5-pixel columns", 43, 21, {2, 1, 41, 20}, {1, 0}, kEvenComb5},
    {"even comb of 9-pixel columns cut by the rectangle", 50, 9, {4, 0, 47, 9}, {0, 0}, kEvenComb9},
    {"even comb of 20-pixel columns", 100, 7, {0, 0, 100, 7}, {0, 0}, kEvenComb20},
    {"even comb of 40-pixel columns", 190, 5, {1, 0, 189, 5}, {0, 0}, kEvenComb40},
    {"band 3 wide", 40, 21, {7, 0, 10, 21}, {0, 0}, kNoClip},
    {"band 10 wide", 40, 21, {7, 0, 17, 21}, {0, 0}, kNoClip},
    {"band 33 wide", 90, 6, {7, 0, 40, 6}, {0, 0}, kNoClip},
    {"band 63 wide", 90, 6, {7, 0, 70, 6}, {0, 0}, kNoClip},
    {"wholly outside", 16, 16, {20, 20, 30, 30}, {0, 0}, kNoClip},
};

void Place(HDC dc, const Placement& p) {
  SetViewportOrgEx(dc, p.viewport.x, p.viewport.y, nullptr);
  if (p.clip == kNoClip) return;
  if (p.clip == kHoledClip) {
    HRGN clip = CreateRectRgn(1, 2, p.w - 2, p.h - 1);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    ExcludeClipRect(dc, p.w / 3, p.h / 3, p.w / 2, p.h / 2);
    return;
  }
  if (p.clip != kCombClip) {
    const int width = p.clip == kEvenComb1    ? 1
                      : p.clip == kEvenComb5  ? 5
                      : p.clip == kEvenComb9  ? 9
                      : p.clip == kEvenComb20 ? 20
                                              : 40;
    HRGN comb = CreateRectRgn(0, 0, 0, 0);
    for (int x = 1; x < p.w; x += width + 3) {
      HRGN column = CreateRectRgn(x, 0, x + width, p.h);
      CombineRgn(comb, comb, column, RGN_OR);
      DeleteObject(column);
    }
    SelectClipRgn(dc, comb);
    DeleteObject(comb);
    return;
  }
  HRGN comb = CreateRectRgn(0, 0, 12, p.h);
  for (int x = 14; x < p.w; x += 3) {
    HRGN column = CreateRectRgn(x, x % 2 ? 0 : p.h / 2, x + 1, p.h);
    CombineRgn(comb, comb, column, RGN_OR);
    DeleteObject(column);
  }
  SelectClipRgn(dc, comb);
  DeleteObject(comb);
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

struct BrushKind {
  const char* name;
  HBRUSH (*make)();
};

HBRUSH PatternOf(const char* art) {
  HBITMAP bm = test::BitmapFromArt(art, 32);
  HBRUSH br = CreatePatternBrush(bm);
  DeleteObject(bm);
  return br;
}

const BrushKind kBrushes[] = {
    {"solid", [] { return CreateSolidBrush(RGB(200, 30, 90)); }},
    {"white", [] { return CreateSolidBrush(RGB(255, 255, 255)); }},
    {"one-colour pattern",
     [] { return PatternOf("rrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr"); }},
    {"pattern differing only in its last row",
     [] { return PatternOf("rrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrb"); }},
    {"checker pattern",
     [] { return PatternOf("rb.#rb.#\nb.#rb.#r\n.#rb.#rb\n#rb.#rb.\nrb.#rb.#\nb.#rb.#r\n.#rb.#rb\n#rb.#rb."); }},
    {"null brush", [] { return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); }},
};

TEST(GdiShortPaths, PatternFillsMatchTheGeneralPath) {
  test::ResetGdi();
  for (int bpp : {32, 1}) {
    for (const Placement& p : kPlacements) {
      for (const BrushKind& kind : kBrushes) {
        SCOPED_TRACE(std::string(p.name) + ", " + kind.name + ", " + std::to_string(bpp) + " bpp");
        Canvas quick(p.w, p.h, bpp, 7), general(p.w, p.h, bpp, 7);
        const std::vector<BYTE> before = Bits(quick.bm);
        HBRUSH brush = kind.make();
        for (Canvas* c : {&quick, &general}) {
          Place(c->dc, p);
          SelectObject(c->dc, brush);
          SetBrushOrgEx(c->dc, 3, 5, nullptr);
        }
        ASSERT_TRUE(PatBlt(quick.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), PATCOPY));
        ASSERT_TRUE(PatBlt(general.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), BLACKNESS));
        ASSERT_TRUE(PatBlt(general.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), kPatOrDest));
        EXPECT_EQ(Bits(quick.bm), Bits(general.bm));
        // (A monochrome pixel may already hold the fill; a random colour pixel hardly ever.)
        if (bpp == 32 && std::string(p.name) != "wholly outside") {
          EXPECT_NE(Bits(quick.bm), before) << "the fill drew nothing";
        }
        for (Canvas* c : {&quick, &general}) SelectObject(c->dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(brush);
      }
    }
  }
  test::ResetGdi();
}

// The operations that read no destination nor source fill with one word too.
TEST(GdiShortPaths, BlacknessAndWhitenessMatchTheirColours) {
  test::ResetGdi();
  for (int bpp : {32, 1}) {
    for (const Placement& p : kPlacements) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(bpp) + " bpp");
      Canvas quick(p.w, p.h, bpp, 11), general(p.w, p.h, bpp, 11);
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      for (Canvas* c : {&quick, &general}) Place(c->dc, p);
      SelectObject(general.dc, white);
      ASSERT_TRUE(PatBlt(quick.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), WHITENESS));
      ASSERT_TRUE(PatBlt(general.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), PATCOPY));
      EXPECT_EQ(Bits(quick.bm), Bits(general.bm)) << "WHITENESS";
      ASSERT_TRUE(PatBlt(quick.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), BLACKNESS));
      ASSERT_TRUE(PatBlt(general.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), 0x00550009));  // ~D: white to black
      EXPECT_EQ(Bits(quick.bm), Bits(general.bm)) << "BLACKNESS";
      SelectObject(general.dc, GetStockObject(WHITE_BRUSH));
      DeleteObject(white);
    }
  }
  test::ResetGdi();
}

// Copies: the source's size and where in it the rectangle starts, against each placement.
TEST(GdiShortPaths, SourceCopiesMatchTheGeneralPath) {
  test::ResetGdi();
  struct Source {
    const char* name;
    int w, h;      // 0: the destination's size
    POINT offset;  // of the source rectangle from the destination rectangle's logical origin
  };
  const Source kSources[] = {
      {"same size, same place", 0, 0, {0, 0}},
      {"same size, rows lower", 0, 0, {0, 3}},
      {"same size, shifted left", 0, 0, {-4, 0}},
      {"wider source", 53, 31, {5, 2}},
      {"small source, partly outside", 9, 7, {-2, -1}},
  };
  for (int bpp : {32, 8, 1}) {
    for (const Placement& p : kPlacements) {
      for (const Source& s : kSources) {
        SCOPED_TRACE(std::string(p.name) + ", " + s.name + ", " + std::to_string(bpp) + " bpp");
        Canvas quick(p.w, p.h, bpp, 3), general(p.w, p.h, bpp, 3);
        Canvas from(s.w ? s.w : p.w, s.h ? s.h : p.h, bpp, 5);
        for (Canvas* c : {&quick, &general}) Place(c->dc, p);
        const int sx = p.r.left + s.offset.x, sy = p.r.top + s.offset.y;
        // Both start black over the rectangle, so where the source has no pixels (the copy leaves the
        // destination alone there) they agree too.
        for (Canvas* c : {&quick, &general})
          ASSERT_TRUE(PatBlt(c->dc, p.r.left, p.r.top, Width(p.r), Height(p.r), BLACKNESS));
        ASSERT_TRUE(BitBlt(quick.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), from.dc, sx, sy, SRCCOPY));
        ASSERT_TRUE(BitBlt(general.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), from.dc, sx, sy, kSrcOrDest));
        EXPECT_EQ(Bits(quick.bm), Bits(general.bm));
      }
    }
  }
  test::ResetGdi();
}

}  // namespace

namespace {

// A copy of a canvas's pixels on a bitmap of its own.
void CopyBits(const Canvas& from, Canvas* to) {
  const std::vector<BYTE> bits = Bits(from.bm);
  SetBitmapBits(to->bm, static_cast<DWORD>(bits.size()), bits.data());
}

}  // namespace

// A copy within one bitmap whose source and destination overlap shows the source as it was before the copy:
// the same as a copy from a snapshot of the bitmap, for each direction of overlap and clip.
TEST(GdiShortPaths, OverlappingCopiesWithinABitmapReadTheSourceAsItWas) {
  test::ResetGdi();
  const POINT kShifts[] = {{3, 2}, {-3, -2}, {5, 0}, {-5, 0}, {0, 4}, {0, -4}, {1, -1}};
  for (int bpp : {32, 8, 1}) {
    for (const Placement& p : kPlacements) {
      for (const POINT& d : kShifts) {
        SCOPED_TRACE(std::string(p.name) + ", shifted " + std::to_string(d.x) + "," + std::to_string(d.y) + ", " +
                     std::to_string(bpp) + " bpp");
        Canvas within(p.w, p.h, bpp, 7), expected(p.w, p.h, bpp, 7), snapshot(p.w, p.h, bpp, 0);
        CopyBits(within, &snapshot);
        for (Canvas* c : {&within, &expected}) Place(c->dc, p);
        SetViewportOrgEx(snapshot.dc, p.viewport.x, p.viewport.y, nullptr);
        const int sx = p.r.left - d.x, sy = p.r.top - d.y;
        ASSERT_TRUE(BitBlt(within.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), within.dc, sx, sy, SRCCOPY));
        ASSERT_TRUE(BitBlt(expected.dc, p.r.left, p.r.top, Width(p.r), Height(p.r), snapshot.dc, sx, sy, SRCCOPY));
        EXPECT_EQ(Bits(within.bm), Bits(expected.bm));
      }
    }
  }
  test::ResetGdi();
}
