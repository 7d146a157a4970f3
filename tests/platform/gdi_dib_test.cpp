#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/gdi.h"
#include "tests/support/dibbuild.h"

using namespace plat;
using q7test::DibHeader;

namespace {

class Dibs : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetGdi();
    screen_ = GetDC(0);
    start_ = test::LiveGdiObjects();
  }
  void TearDown() override {
    ReleaseDC(0, screen_);
    test::ResetGdi();
  }
  const BITMAPINFO* Info(const std::vector<uint8_t>& v) { return reinterpret_cast<const BITMAPINFO*>(v.data()); }
  int start_ = 0;
  HDC screen_ = 0;
};

// The colours of the 16-colour set, with characters for ASCII art.
const test::Legend kVgaLegend = {
    {'#', RGB(0, 0, 0)},       {'1', RGB(128, 0, 0)},     {'2', RGB(0, 128, 0)},   {'3', RGB(128, 128, 0)},
    {'4', RGB(0, 0, 128)},     {'5', RGB(128, 0, 128)},   {'6', RGB(0, 128, 128)}, {'7', RGB(192, 192, 192)},
    {'8', RGB(128, 128, 128)}, {'r', RGB(255, 0, 0)},     {'g', RGB(0, 255, 0)},   {'y', RGB(255, 255, 0)},
    {'b', RGB(0, 0, 255)},     {'m', RGB(255, 0, 255)},   {'c', RGB(0, 255, 255)}, {'.', RGB(255, 255, 255)},
    {'a', RGB(132, 66, 255)},  {'z', RGB(66, 132, 0)}};

// GetDIBits into each format, then SetDIBits back into a new bitmap: the pixels survive.
TEST_F(Dibs, RoundTripsAtEveryDepth) {
  const char* vga = "#12345678\nrgybmc.#1\n....rrrrr\nrr.rr.rr.";
  const char* mono = "#.#..##\n.......\n#######";
  const char* five = "#a.z\nza#.\n....";
  const struct {
    WORD bpp;
    DWORD comp;
    const char* art;
  } cases[] = {{1, BI_RGB, mono},  {4, BI_RGB, vga},  {4, BI_RLE4, vga},       {8, BI_RGB, vga},
               {8, BI_RLE8, vga},  {16, BI_RGB, five}, {16, BI_BITFIELDS, five}, {24, BI_RGB, vga},
               {32, BI_RGB, vga},  {32, BI_BITFIELDS, vga}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, compression " << c.comp);
    HBITMAP src = test::BitmapFromArt(c.art, 32, kVgaLegend);
    for (int order : {1, -1}) {
      if (order < 0 && (c.comp == BI_RLE4 || c.comp == BI_RLE8)) continue;
      std::vector<uint8_t> info(40 + 256 * 4, 0);
      auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
      bi->bmiHeader.biSize = 40;
      bi->bmiHeader.biBitCount = c.bpp;
      bi->bmiHeader.biCompression = c.comp;
      bi->bmiHeader.biHeight = order;
      ASSERT_NE(GetDIBits(screen_, src, 0, 0, nullptr, 0, bi, info.size(), DIB_RGB_COLORS), 0);
      ASSERT_GT(bi->bmiHeader.biSizeImage, 0u);
      std::vector<uint8_t> bits(bi->bmiHeader.biSizeImage);
      int h = std::abs(bi->bmiHeader.biHeight);
      ASSERT_EQ(GetDIBits(screen_, src, 0, static_cast<UINT>(h), bits.data(), bits.size(), bi, info.size(),
                          DIB_RGB_COLORS),
                h);
      EXPECT_EQ(bi->bmiHeader.biHeight, order * h);
      HBITMAP back = CreateDIBitmap(screen_, &bi->bmiHeader, CBM_INIT, bits.data(), bits.size(), bi, info.size(),
                                    DIB_RGB_COLORS);
      ASSERT_NE(back, 0u);
      EXPECT_EQ(test::Art(back, kVgaLegend), c.art);
      // And drawn with StretchDIBits, one to one.
      HDC dc = CreateCompatibleDC(screen_);
      HBITMAP dst = CreateCompatibleBitmap(screen_, static_cast<int>(bi->bmiHeader.biWidth), h);
      SelectObject(dc, dst);
      EXPECT_EQ(StretchDIBits(dc, 0, 0, bi->bmiHeader.biWidth, h, 0, 0, bi->bmiHeader.biWidth, h, bits.data(),
                              bits.size(), bi, info.size(), DIB_RGB_COLORS, SRCCOPY),
                h);
      EXPECT_EQ(test::Art(dst, kVgaLegend), c.art);
      DeleteDC(dc);
      DeleteObject(dst);
      DeleteObject(back);
    }
    DeleteObject(src);
  }
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

// Run-length data: deltas, line ends and the end of the bitmap skip pixels, which keep what was there.
TEST_F(Dibs, RleSkipsLeaveTheDestinationUnchanged) {
  const uint8_t rle8[] = {2, 1, 0, 2, 1, 1, 1, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1};
  const uint8_t rle4[] = {2, 0x11, 0, 2, 1, 1, 1, 0x10, 0, 0, 0, 3, 0x10, 0x10, 0, 1};
  const struct {
    WORD bpp;
    DWORD comp;
    const uint8_t* data;
    size_t size;
  } cases[] = {{8, BI_RLE8, rle8, sizeof rle8}, {4, BI_RLE4, rle4, sizeof rle4}};
  for (const auto& c : cases) {
    auto info = DibHeader(4, 3, c.bpp, c.comp, {RGB(0, 0, 0), RGB(255, 0, 0)}, 2);
    HDC dc = CreateCompatibleDC(screen_);
    HBITMAP bm = test::BitmapFromArt("gggg\ngggg\ngggg");
    SelectObject(dc, bm);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 3, 0, 0, 4, 3, c.data, c.size, Info(info), info.size(), DIB_RGB_COLORS,
                            SRCCOPY),
              3);
    const char* want = "r#rg\ngggr\nrrgg";
    EXPECT_EQ(test::Art(bm), want) << c.bpp;
    HBITMAP set = test::BitmapFromArt("bbbb\nbbbb\nbbbb");
    EXPECT_EQ(SetDIBits(screen_, set, 0, 3, c.data, c.size, Info(info), info.size(), DIB_RGB_COLORS), 3);
    EXPECT_EQ(test::Art(set), "r#rb\nbbbr\nrrbb");
    // A stream cut short stops where it ends.
    EXPECT_EQ(SetDIBits(screen_, set, 0, 3, c.data, 3, Info(info), info.size(), DIB_RGB_COLORS), 3);
    DeleteDC(dc);
    DeleteObject(bm);
    DeleteObject(set);
  }
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Dibs, SourceRowsCountFromTheBottomAndPaletteIndicesUseTheDCPalette) {
  // 1 x 4, bottom-up: scan 0 (the bottom row) red, 1 green, 2 blue, 3 white.
  auto info = DibHeader(1, 4, 8, BI_RGB, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)}, 4);
  std::vector<uint8_t> bits = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  HDC dc = CreateCompatibleDC(screen_);
  HBITMAP bm = test::BitmapFromArt("#\n#");
  SelectObject(dc, bm);
  StretchDIBits(dc, 0, 0, 1, 2, 0, 1, 1, 2, bits.data(), bits.size(), Info(info), info.size(), DIB_RGB_COLORS,
                SRCCOPY);
  EXPECT_EQ(test::Art(bm), "b\ng") << "scans 1 and 2, the higher on top";
  // DIB_PAL_COLORS: the table holds indices into the DC's palette.
  struct {
    WORD version, count;
    PALETTEENTRY e[2];
  } lp{0x300, 2, {{0, 0, 255, 0}, {255, 255, 0, 0}}};
  HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
  SelectPalette(dc, pal, FALSE_);
  auto pinfo = DibHeader(1, 2, 8, BI_RGB, {1, 0}, 2, true);
  std::vector<uint8_t> pbits = {0, 0, 0, 0, 1, 0, 0, 0};
  StretchDIBits(dc, 0, 0, 1, 2, 0, 0, 1, 2, pbits.data(), pbits.size(), Info(pinfo), pinfo.size(), DIB_PAL_COLORS,
                SRCCOPY);
  EXPECT_EQ(test::Art(bm), "b\ny");
  SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE_);
  DeleteObject(pal);
  // Stretched to twice the size.
  HBITMAP big = test::BitmapFromArt("##\n##\n##\n##");
  SelectObject(dc, big);
  StretchDIBits(dc, 0, 0, 2, 4, 0, 2, 1, 2, bits.data(), bits.size(), Info(info), info.size(), DIB_RGB_COLORS,
                SRCCOPY);
  EXPECT_EQ(test::Art(big), "..\n..\nbb\nbb");
  DeleteDC(dc);
  DeleteObject(bm);
  DeleteObject(big);
}

TEST_F(Dibs, HostileHeadersAreRefusedAndDrawNothing) {
  auto good = [] { return DibHeader(4, 4, 8, BI_RGB, {RGB(255, 0, 0)}, 1); };
  std::vector<uint8_t> bits(16, 0);
  using Edit = std::function<void(std::vector<uint8_t>&, size_t&, size_t&)>;
  auto set32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
  };
  auto set16 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  };
  const struct {
    const char* what;
    Edit edit;
  } cases[] = {
      {"short header size", [&](auto& v, auto&, auto&) { set32(v, 0, 12); }},
      {"header larger than the bytes", [&](auto& v, auto&, auto&) { set32(v, 0, 4000); }},
      {"info bytes below 40", [&](auto&, auto& isz, auto&) { isz = 39; }},
      {"zero width", [&](auto& v, auto&, auto&) { set32(v, 4, 0); }},
      {"negative width", [&](auto& v, auto&, auto&) { set32(v, 4, static_cast<uint32_t>(-4)); }},
      {"width past 32767", [&](auto& v, auto&, auto&) { set32(v, 4, 40000); }},
      {"zero height", [&](auto& v, auto&, auto&) { set32(v, 8, 0); }},
      {"height past -32767", [&](auto& v, auto&, auto&) { set32(v, 8, static_cast<uint32_t>(-40000)); }},
      {"two planes", [&](auto& v, auto&, auto&) { set16(v, 12, 2); }},
      {"bit count 7", [&](auto& v, auto&, auto&) { set16(v, 14, 7); }},
      {"unknown compression", [&](auto& v, auto&, auto&) { set32(v, 16, 9); }},
      {"RLE8 at 4 bits", [&](auto& v, auto&, auto&) { set16(v, 14, 4), set32(v, 16, BI_RLE8); }},
      {"top-down RLE", [&](auto& v, auto&, auto&) { set32(v, 16, BI_RLE8), set32(v, 8, static_cast<uint32_t>(-4)); }},
      {"colour table past the bytes", [&](auto& v, auto&, auto&) { set32(v, 32, 200); }},
      {"rows past the bits", [&](auto&, auto&, auto& bsz) { bsz = 15; }},
      {"bitfields without masks", [&](auto& v, auto& isz, auto&) { set16(v, 14, 32), set32(v, 16, BI_BITFIELDS), isz = 44; }},
  };
  HDC dc = CreateCompatibleDC(screen_);
  HBITMAP bm = test::BitmapFromArt("gggg\ngggg\ngggg\ngggg");
  SelectObject(dc, bm);
  for (const auto& c : cases) {
    auto info = good();
    size_t isz = info.size(), bsz = bits.size();
    c.edit(info, isz, bsz);
    SetLastError(0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, bits.data(), bsz, Info(info), isz, DIB_RGB_COLORS, SRCCOPY), 0)
        << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    HBITMAP other = test::BitmapFromArt("gggg\ngggg\ngggg\ngggg");
    EXPECT_EQ(SetDIBits(screen_, other, 0, 4, bits.data(), bsz, Info(info), isz, DIB_RGB_COLORS), 0) << c.what;
    EXPECT_EQ(test::Art(other), "gggg\ngggg\ngggg\ngggg") << c.what;
    DeleteObject(other);
  }
  EXPECT_EQ(test::Art(bm), "gggg\ngggg\ngggg\ngggg");
  // biClrUsed past 256 with a whole table is read as 256 colours.
  auto many = DibHeader(4, 4, 8, BI_RGB, {RGB(0, 0, 255)}, 300);
  many.resize(40 + 256 * 4, 0);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, bits.data(), bits.size(), Info(many), many.size(),
                          DIB_RGB_COLORS, SRCCOPY),
            4);
  EXPECT_EQ(test::Art(bm), "bbbb\nbbbb\nbbbb\nbbbb");
  // Too big to convert: out of memory, so a caller can flush its caches and retry.
  auto huge = DibHeader(32767, 32767, 8, BI_RLE8, {RGB(0, 0, 0)}, 1);
  const uint8_t eob[] = {0, 1};
  SetLastError(0);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 32767, 32767, eob, sizeof eob, Info(huge), huge.size(),
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  DeleteDC(dc);
  DeleteObject(bm);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

// An uncompressed DIB of pseudo-random pixels: a table of random colours shorter than the index range
// (so that indices past it read as black), 5-6-5 masks at 16 bits, random bytes in the row padding.
struct RandomDib {
  std::vector<uint8_t> info, bits;
  RandomDib(int w, int h, WORD bpp, bool top_down, uint32_t seed) {
    uint32_t r = seed;
    auto next = [&r] {
      r = r * 1664525u + 1013904223u;
      return r >> 8;
    };
    const bool fields = bpp == 16;
    const uint32_t colours = bpp == 1 ? 2 : bpp == 4 ? 12 : bpp == 8 ? 200 : 0;
    info = DibHeader(w, top_down ? -h : h, bpp, fields ? BI_BITFIELDS : BI_RGB, {}, colours);
    for (uint32_t i = 0; i < colours; ++i) q7test::Put32(info, next() & 0xFFFFFF);
    if (fields) {
      q7test::Put32(info, 0xF800);
      q7test::Put32(info, 0x07E0);
      q7test::Put32(info, 0x001F);
    }
    const size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    bits.resize(stride * static_cast<size_t>(h));
    for (auto& b : bits) b = static_cast<uint8_t>(next());
  }
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// A bitmap of random pixels, so that pixels a draw leaves alone show; 8 bits only on an 8-bit screen.
HBITMAP RandomBitmap(int w, int h, UINT bits, uint32_t seed) {
  HBITMAP bm = CreateBitmap(w, h, 1, bits, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(GetBitmapBits(bm, 0, nullptr)));
  for (auto& b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  SetBitmapBits(bm, static_cast<DWORD>(bytes.size()), bytes.data());
  return bm;
}

std::vector<uint8_t> DeviceBits(HBITMAP bm) {
  std::vector<uint8_t> v(static_cast<size_t>(GetBitmapBits(bm, 0, nullptr)));
  GetBitmapBits(bm, static_cast<LONG>(v.size()), v.data());
  return v;
}

// How many device bytes of two bitmaps of one size differ.
int DifferingBytes(HBITMAP a, HBITMAP b) {
  const auto x = DeviceBits(a), y = DeviceBits(b);
  int n = 0;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) n += x[i] != y[i];
  return n + static_cast<int>(x.size() > y.size() ? x.size() - y.size() : y.size() - x.size());
}

// Every screen depth, destination format (the screen's or monochrome), source depth and row order.
void ForEachFormat(const std::function<void(HDC screen, UINT bits, WORD bpp, bool top_down)>& body) {
  for (int depth : {32, 8}) {
    test::SetScreenDepth(depth);
    HDC screen = GetDC(0);
    for (UINT bits : {static_cast<UINT>(depth), 1u})
      for (WORD bpp : {1, 4, 8, 16, 24, 32})
        for (bool top_down : {false, true}) {
          SCOPED_TRACE(testing::Message() << "screen " << depth << ", destination " << bits << " bpp, source "
                                          << bpp << " bpp" << (top_down ? ", top-down" : ""));
          body(screen, bits, bpp, top_down);
        }
    ReleaseDC(0, screen);
  }
}

// A one-to-one draw takes a shortcut past the stretching machinery; it must give the pixels the
// stretching path gives. Pixel (x, y) of a draw at twice the size shows the same source pixel as
// pixel (x, y) of a one-to-one draw, so the two are compared pixel by pixel, at every source depth,
// both row orders and the screen depths a destination can have.
TEST_F(Dibs, OneToOneDrawsMatchTwiceTheSizeSampled) {
  constexpr int kW = 21, kH = 7;
  ForEachFormat([&](HDC screen, UINT bits, WORD bpp, bool top_down) {
    RandomDib dib(kW, kH, bpp, top_down, bpp * 31u + top_down);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP one = RandomBitmap(kW, kH, bits, 1), two = RandomBitmap(2 * kW, 2 * kH, bits, 2);
    SelectObject(dc, one);
    SetStretchBltMode(dc, COLORONCOLOR);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, kW, kH, 0, 0, kW, kH, dib.bits.data(), dib.bits.size(), dib.Info(),
                            dib.info.size(), DIB_RGB_COLORS, SRCCOPY),
              kH);
    SelectObject(dc, two);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2 * kW, 2 * kH, 0, 0, kW, kH, dib.bits.data(), dib.bits.size(),
                            dib.Info(), dib.info.size(), DIB_RGB_COLORS, SRCCOPY),
              kH);
    HDC other = CreateCompatibleDC(screen);
    SelectObject(other, one);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (GetPixel(other, x, y) != GetPixel(dc, 2 * x, 2 * y)) ++wrong;
    EXPECT_EQ(wrong, 0);
    DeleteDC(other);
    DeleteDC(dc);
    DeleteObject(one);
    DeleteObject(two);
  });
}

// The shortcut against an independent route to the same pixels: the DIB set into a bitmap of the
// destination's format and blitted from there, which leaves alone destination pixels whose source lies
// outside the image just as a DIB draw does. Clip regions with holes, sources reaching past every edge
// of the image, destinations past the surface's edges and raster operations other than a copy (with a
// pattern, too) all take part.
TEST_F(Dibs, OneToOneDrawsMatchTheDibBlittedFromABitmap) {
  constexpr int kW = 21, kH = 7, kDW = 26, kDH = 12;
  const struct {
    const char* what;
    int x, y, cx, cy, x1, y1;  // destination and source origins; the extents are the same
    bool clip;
  } geometry[] = {
      {"whole image", 2, 3, kW, kH, 0, 0, false},
      {"part of the image", 5, 1, 9, 4, 7, 2, false},
      {"past the image's left and bottom", 0, 2, kW, kH, -4, -3, false},
      {"past the image's right and top", 3, 0, kW, kH, 6, 4, false},
      {"past the surface's edges", -5, -2, kW + 12, kH + 8, -3, -4, false},
      {"clip region with a hole", 1, 1, kW, kH, 0, 0, true},
      {"clipped, past the image", 4, 2, kW, kH, -2, 3, true},
  };
  const DWORD rops[] = {SRCCOPY, SRCINVERT, SRCAND, MERGECOPY, NOTSRCCOPY};
  HBRUSH brush = CreateSolidBrush(RGB(40, 200, 90));
  ForEachFormat([&](HDC screen, UINT bits, WORD bpp, bool top_down) {
    RandomDib dib(kW, kH, bpp, top_down, bpp * 17u + top_down);
    // The image's pixels, top row first, in the destination's format.
    HBITMAP image = CreateBitmap(kW, kH, 1, bits, nullptr);
    ASSERT_EQ(SetDIBits(screen, image, 0, kH, dib.bits.data(), dib.bits.size(), dib.Info(), dib.info.size(),
                        DIB_RGB_COLORS),
              kH);
    HDC from = CreateCompatibleDC(screen);
    SelectObject(from, image);
    for (const auto& g : geometry) {
      for (DWORD rop : rops) {
        SCOPED_TRACE(testing::Message() << g.what << ", rop " << std::hex << rop);
        HBITMAP drawn = RandomBitmap(kDW, kDH, bits, 7), blitted = RandomBitmap(kDW, kDH, bits, 7);
        HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
        SelectObject(a, drawn);
        SelectObject(b, blitted);
        for (HDC dc : {a, b}) {
          SelectObject(dc, brush);
          if (g.clip) {
            IntersectClipRect(dc, 2, 1, kDW - 3, kDH - 1);
            ExcludeClipRect(dc, 6, 3, 11, 6);
          }
        }
        EXPECT_EQ(StretchDIBits(a, g.x, g.y, g.cx, g.cy, g.x1, g.y1, g.cx, g.cy, dib.bits.data(),
                                dib.bits.size(), dib.Info(), dib.info.size(), DIB_RGB_COLORS, rop),
                  g.cy);
        // A bottom-up DIB counts source rows from its bottom.
        const int top = top_down ? g.y1 : kH - (g.y1 + g.cy);
        BitBlt(b, g.x, g.y, g.cx, g.cy, from, g.x1, top, rop);
        EXPECT_EQ(DifferingBytes(drawn, blitted), 0);
        DeleteDC(a);
        DeleteDC(b);
        DeleteObject(drawn);
        DeleteObject(blitted);
      }
    }
    DeleteDC(from);
    DeleteObject(image);
  });
  DeleteObject(brush);
  EXPECT_EQ(test::LiveGdiObjects(), start_);
}

TEST_F(Dibs, HeaderQueryAndDeviceBits) {
  HBITMAP bm = test::BitmapFromArt("#.#\n.#.", 1);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = 40;
  ASSERT_NE(GetDIBits(screen_, bm, 0, 0, nullptr, 0, &bi, sizeof bi, DIB_RGB_COLORS), 0);
  EXPECT_EQ(bi.bmiHeader.biWidth, 3);
  EXPECT_EQ(bi.bmiHeader.biHeight, 2);
  EXPECT_EQ(bi.bmiHeader.biBitCount, 1);
  EXPECT_EQ(bi.bmiHeader.biSizeImage, 8u);
  uint8_t dev[4] = {};
  EXPECT_EQ(GetBitmapBits(bm, sizeof dev, dev), 4);
  EXPECT_EQ(dev[0], 0x40) << "monochrome device rows: bit 7 first, 1 = white";
  EXPECT_EQ(dev[2], 0xA0);
  DeleteObject(bm);
}

}  // namespace
