// The picture builder's own encodings: its run-length images decode through the layer like its plain
// ones, skipped pixels keep the destination, the 1-bit forms and the big-endian layout are as laid out.
#include <gtest/gtest.h>

#include "tests/support/gdicanvas.h"
#include "tests/support/pig_builder.h"

using namespace plat;
using q7test::DibImage;
using q7test::EncodeDib;
using q7test::PigBytes;

namespace {

class PigBuilderDib : public q7test::GdiCanvasTest {
 protected:
  std::string Drawn(const DibImage& im) {
    const PigBytes dib = EncodeDib(im);
    const size_t info = 40 + 4 * im.colours.size();
    Canvas(im.width, im.height);
    RECT all{0, 0, im.width, im.height};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc_, &all, green);
    DeleteObject(green);
    EXPECT_GT(StretchDIBits(dc_, 0, 0, im.width, im.height, 0, 0, im.width, im.height, dib.data() + info,
                            dib.size() - info, reinterpret_cast<const BITMAPINFO*>(dib.data()), info, DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    return Art();
  }
};

DibImage Indexed(int bits, uint32_t compression, std::vector<uint32_t> pixels, int w, int h) {
  DibImage im;
  im.width = w;
  im.height = h;
  im.bits = bits;
  im.compression = compression;
  im.withTable = true;
  im.colours = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255)};
  if (bits == 4) im.colours.resize(16, 0);
  if (bits == 8) im.colours.resize(256, 0);
  im.clrUsed = static_cast<uint32_t>(im.colours.size());
  im.pixels = std::move(pixels);
  return im;
}

}  // namespace

// Runs, absolute runs and a row of one colour give the plain image; skipped pixels (delta escapes and the
// end of a line) keep what was there.
TEST_F(PigBuilderDib, RunLengthMatchesPlain) {
  const std::vector<uint32_t> px = {2, 2, 2, 1, 0, 3, 1, 0, 0, 0, 0, 0, 3, 2, 1, 0, 1, 1,
                                    0, 1, 2, 3, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int bits : {8, 4}) {
    const std::string plain = Drawn(Indexed(bits, 0, px, 12, 3));
    EXPECT_EQ(plain, "rrr#.b#.....\nbr#.##.#rb.#\nbbbbbbbbbbbb");
    EXPECT_EQ(Drawn(Indexed(bits, bits == 8 ? 1 : 2, px, 12, 3)), plain) << bits;
  }
  std::vector<uint32_t> skipped = px;
  skipped[3] = skipped[4] = q7test::kDibSkip;
  for (int x = 8; x < 12; ++x) skipped[12 + x] = q7test::kDibSkip;
  EXPECT_EQ(Drawn(Indexed(8, 1, skipped, 12, 3)), "rrrggb#.....\nbr#.##.#gggg\nbbbbbbbbbbbb");
  EXPECT_EQ(Drawn(Indexed(4, 2, skipped, 12, 3)), "rrrggb#.....\nbr#.##.#gggg\nbbbbbbbbbbbb");
}

TEST_F(PigBuilderDib, TrueColourDepths) {
  for (int bits : {16, 24, 32}) {
    DibImage im;
    im.width = 3;
    im.height = 2;
    im.bits = bits;
    im.pixels = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 255)};
    EXPECT_EQ(Drawn(im), "rgb\n#.m") << bits;
  }
  DibImage mono = Indexed(1, 0, {1, 0, 0, 1, 1, 1, 0, 0, 0, 1}, 5, 2);
  mono.colours = {RGB(255, 255, 255), RGB(0, 0, 0)};
  EXPECT_EQ(Drawn(mono), "#..##\n#...#");
}

// The 1-bit forms: the packed row run-length coded by nibbles (3) or bytes (4).
TEST(PigBuilderForms, OneBitRunLength) {
  DibImage im;
  im.width = 16;
  im.height = 1;
  im.bits = 1;
  im.pixels.assign(16, 1);
  for (int x = 8; x < 12; ++x) im.pixels[x] = 0;
  im.compression = 4;
  EXPECT_EQ(q7test::EncodeDibBits(im), (PigBytes{1, 0xFF, 1, 0x0F, 0, 1}));
  im.compression = 3;
  // Nibbles F F 0 F: a run of two F, then one 0 and one F.
  EXPECT_EQ(q7test::EncodeDibBits(im), (PigBytes{2, 0xFF, 1, 0x00, 1, 0xF0, 0, 1}));
}

// The big-endian mode writes its own fields: u16 and u32 high byte first, points (y, x), rectangles
// (top, left, bottom, right), colours and patterns as bytes.
TEST(PigBuilderOrder, BigEndianLayout) {
  q7test::PigBuilder b({1, 2, 3, 4}, true);
  b.Rect({0x0102, 0x0304, 0x0506, 0x0708}).Line({0x11, 0x22}, {0x33, 0x44}).FillFore(0x0A0B0C).Comment(9, {7});
  const PigBytes v = b.Bytes();
  ASSERT_EQ(v.size(), 42u + 10 + 10 + 8 + 9);
  EXPECT_EQ(PigBytes(v.begin() + 14, v.begin() + 22), (PigBytes{0, 0, 0, 5, 0, 0, 0, 79}));  // count, size
  EXPECT_EQ(PigBytes(v.begin() + 26, v.begin() + 34), (PigBytes{0, 2, 0, 1, 0, 4, 0, 3}));   // placement
  EXPECT_EQ(PigBytes(v.begin() + 42, v.begin() + 52), (PigBytes{0, 113, 3, 4, 1, 2, 7, 8, 5, 6}));
  EXPECT_EQ(PigBytes(v.begin() + 52, v.begin() + 62), (PigBytes{0, 117, 0, 0x22, 0, 0x11, 0, 0x44, 0, 0x33}));
  EXPECT_EQ(PigBytes(v.begin() + 62, v.begin() + 70), (PigBytes{0, 6, 0x0C, 0x0B, 0x0A, 0, 0, 0}));
  EXPECT_EQ(PigBytes(v.begin() + 70, v.end()), (PigBytes{0, 7, 0, 0, 0, 9, 0, 9, 7}));
}
