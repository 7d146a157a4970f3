// Packed DIBs: arithmetic, drawing, conversion from device bitmaps, palettes and masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/dib.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/pig_builder.h"

using namespace plat;
using q7test::DibImage;
using q7test::EncodeDib;
using q7test::PigBytes;

namespace {

PigBytes Header(int w, int h, int bits, uint32_t compression, uint32_t sizeImage = 0, uint32_t used = 0) {
  DibImage im;
  im.width = 1;
  im.height = 1;
  im.bits = bits;
  im.pixels.assign(1, 0);
  PigBytes v = EncodeDib(im);
  v.resize(40);
  StoreU32LE(v.data() + 4, static_cast<uint32_t>(w));
  StoreU32LE(v.data() + 8, static_cast<uint32_t>(h));
  StoreU32LE(v.data() + 16, compression);
  StoreU32LE(v.data() + 20, sizeImage);
  StoreU32LE(v.data() + 32, used);
  return v;
}

// A DIB block from the builder's encoder, with its table.
MemHandle Block(const PigBytes& bytes) { return MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size())); }

DibImage FromArt(const std::vector<std::string>& rows, int bits, std::vector<COLORREF> table = {}) {
  const test::Legend legend = test::DefaultLegend();
  DibImage im;
  im.width = static_cast<int>(rows[0].size());
  im.height = static_cast<int>(rows.size());
  im.bits = bits;
  im.withTable = bits <= 8;
  im.colours = table;
  for (const auto& row : rows)
    for (char ch : row) {
      COLORREF c = 0;
      for (const auto& [k, v] : legend)
        if (k == ch) c = v;
      if (bits <= 8) {
        uint32_t index = 0;
        for (size_t i = 0; i < table.size(); ++i)
          if (table[i] == c) index = static_cast<uint32_t>(i);
        im.pixels.push_back(index);
      } else {
        im.pixels.push_back(c);
      }
    }
  return im;
}

std::string Join(const std::vector<std::string>& rows) {
  std::string s;
  for (size_t i = 0; i < rows.size(); ++i) s += rows[i] + (i + 1 < rows.size() ? "\n" : "");
  return s;
}

class Dib : public q7test::GdiCanvasTest {
 public:
  // Draws the whole DIB block 1:1 at 0,0 of a fresh white canvas of its size.
  std::string Drawn(MemHandle dib) {
    const auto* h = static_cast<const uint8_t*>(MemLock(dib));
    const int w = LoadI32LE(h + 4), ht = LoadI32LE(h + 8);
    MemUnlock(dib);
    Canvas(w, ht);
    RECT r{0, 0, w, ht};
    EXPECT_EQ(DrawDib(dc_, dib, &r, &r, SRCCOPY), 1);
    return Art();
  }
};

const std::vector<std::string> kPicture = {"rgb.#", "..ry#", "#bbcm"};

}  // namespace

TEST(DibArithmetic, SizesAndPointers) {
  EXPECT_EQ(DibImageSize(Header(3, 2, 24, 0).data(), 40), 24u);
  EXPECT_EQ(DibImageSize(Header(10, 10, 8, 1).data(), 40), 180u);
  EXPECT_EQ(DibImageSize(Header(10, 10, 8, 1, 77).data(), 40), 77u);
  EXPECT_EQ(DibImageSize(Header(5, -4, 1, 0).data(), 40), 16u);  // top-down
  EXPECT_EQ(DibImageSize(Header(0x7FFFFFFF, 0x7FFFFFFF, 32, 0).data(), 40), 0x7FFFFFFFull * 4 * 0x7FFFFFFF);
  EXPECT_EQ(DibImageSize(nullptr, 40), 0u);
  PigBytes h = Header(4, 4, 8, 0, 0, 3);
  h.resize(40 + 12 + 16);
  EXPECT_EQ(DibBitsPointer(h.data(), h.size()), h.data() + 52);
  EXPECT_EQ(DibBitsPointer(h.data(), 51), nullptr);
  EXPECT_EQ(DibBitsPointer(Header(2, 2, 24, 3).data(), 40), nullptr);  // the bitfields need 12 bytes
  const RGBQUAD q = ColourToRgbQuad(0x00332211);
  EXPECT_EQ(q.rgbRed, 0x11);
  EXPECT_EQ(q.rgbGreen, 0x22);
  EXPECT_EQ(q.rgbBlue, 0x33);
  EXPECT_EQ(q.rgbReserved, 0);
}

// Device bitmaps to DIBs at every depth, plain and run-length, drawn back unchanged.
TEST_F(Dib, BitmapToDibRoundTrips) {
  const struct {
    int bits;
    uint32_t flags;
    uint32_t compression;
  } cases[] = {{24, 0, 0}, {0, 0, 0}, {8, 0, 0}, {4, 0, 0}, {8, 1, 1}, {4, 1, 2}, {24, 1, 0}};
  for (const auto& c : cases) {
    HBITMAP source = test::BitmapFromArt(Join(kPicture));
    MemHandle dib = BitmapToDib(source, c.flags, c.bits, 0);
    DeleteObject(source);
    ASSERT_NE(dib, 0u) << c.bits;
    const auto* h = static_cast<const uint8_t*>(MemLock(dib));
    EXPECT_EQ(LoadU32LE(h + 16), c.compression) << c.bits;
    EXPECT_EQ(LoadU16LE(h + 14), c.bits ? c.bits : 24) << c.bits;
    EXPECT_NE(LoadU32LE(h + 20), 0u);
    MemUnlock(dib);
    EXPECT_EQ(Drawn(dib), Join(kPicture)) << c.bits << " bits, flags " << c.flags;
    MemFree(dib);
  }
  // One bit: black and white survive; the last row can be left out.
  HBITMAP mono = test::BitmapFromArt("#..#\n.##.\n####", 1);
  MemHandle dib = BitmapToDib(mono, kDibDropLastRow, 1, 0);
  DeleteObject(mono);
  ASSERT_NE(dib, 0u);
  EXPECT_EQ(Drawn(dib), "#..#\n.##.");
  MemFree(dib);
  EXPECT_EQ(BitmapToDib(0, 0, 0, 0), 0u);
}

TEST_F(Dib, FromSelectedBitmap) {
  Canvas(3, 2);
  RECT r{1, 0, 2, 2};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc_, &r, red);
  DeleteObject(red);
  MemHandle dib = DibFromSelectedBitmap(dc_);
  ASSERT_NE(dib, 0u);
  EXPECT_EQ(GetCurrentObject(dc_, OBJ_BITMAP), bm_);  // selected back
  EXPECT_EQ(Drawn(dib), ".r.\n.r.");
  MemFree(dib);
}

// DrawDib draws only the part of the source that exists, at the scale of the whole.
TEST_F(Dib, DrawDibCutsTheSource) {
  MemHandle dib = Block(EncodeDib(FromArt({"rgb", "#.c"}, 24)));
  Canvas(8, 3);
  const RECT wide{1, 0, 6, 2}, dst{0, 0, 5, 2};
  EXPECT_EQ(DrawDib(dc_, dib, &wide, &dst, SRCCOPY), 1);
  EXPECT_EQ(Art(), "gb......\n.c......\n........");
  // Twice the size: each existing column doubled, nothing past them.
  Canvas(8, 4);
  const RECT src{0, 0, 4, 2}, big{0, 0, 8, 4};
  EXPECT_EQ(DrawDib(dc_, dib, &src, &big, SRCCOPY), 1);
  EXPECT_EQ(Art(), "rrggbb..\nrrggbb..\n##..cc..\n##..cc..");
  // Nothing of the source left, or a block that is not a DIB: 0, and nothing drawn.
  const RECT past{5, 0, 9, 2};
  EXPECT_EQ(DrawDib(dc_, dib, &past, &big, SRCCOPY), 0);
  MemHandle junk = MemNewCopy("not a bitmap header at all, really not", 39);
  EXPECT_EQ(DrawDib(dc_, junk, &src, &big, SRCCOPY), 0);
  MemFree(junk);
  MemFree(dib);
}

TEST_F(Dib, PalettesFromColourTables) {
  const std::vector<COLORREF> colours = {RGB(255, 0, 0), RGB(0, 128, 0), RGB(10, 20, 30)};
  PigBytes dib = EncodeDib(FromArt({"r"}, 8, colours));
  StoreU32LE(dib.data() + 32, 3);
  HPALETTE pal = PaletteFromDib(dib.data(), dib.size());
  ASSERT_NE(pal, 0u);
  PALETTEENTRY e[3];
  ASSERT_EQ(GetPaletteEntries(pal, 0, 3, e), 3u);
  EXPECT_EQ(e[0].peRed, 255);
  EXPECT_EQ(e[1].peGreen, 128);
  EXPECT_EQ(e[2].peBlue, 30);
  uint8_t map[3] = {};
  MapDibColoursToPalette(dib.data(), dib.size(), map, pal);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], 2);
  DeleteObject(pal);
  EXPECT_EQ(LogPaletteFromRgbQuads(nullptr, 3), 0u);
  const RGBQUAD q[1] = {{1, 2, 3, 0}};
  MemHandle block = LogPaletteFromRgbQuads(q, 1);
  const auto* p = static_cast<const uint8_t*>(MemLock(block));
  EXPECT_EQ(LoadU16LE(p), 0x300);
  EXPECT_EQ(LoadU16LE(p + 2), 1);
  EXPECT_EQ(p[4], 3);  // red first
  EXPECT_EQ(p[6], 1);
  MemUnlock(block);
  MemFree(block);
  EXPECT_EQ(PaletteFromDib(Header(2, 2, 24, 0).data(), 40), 0u);  // no table
}

namespace {
// The mask drawn through its own table.
std::string MaskArt(Dib* t, MemHandle mask) { return t->Drawn(mask); }
}  // namespace

// A colour mask: key pixels white and the rest black (raw: the other way round), for a true-colour image
// keyed on white and a table image keyed on its colour.
TEST_F(Dib, ColourMasks) {
  const PigBytes rgb = EncodeDib(FromArt({".r.", "g.#"}, 24));
  MemHandle mask = 0;
  ASSERT_EQ(MakeColourMask(rgb.data(), 40, rgb.data() + 40, rgb.size() - 40, &mask, 0xFFFFFF, 0), 0);
  ASSERT_NE(mask, 0u);
  EXPECT_EQ(MaskArt(this, mask), ".#.\n#.#");
  MemFree(mask);
  ASSERT_EQ(MakeColourMask(rgb.data(), 40, rgb.data() + 40, rgb.size() - 40, &mask, 0xFFFFFF, 1), 0);
  EXPECT_EQ(MaskArt(this, mask), "#.#\n.#.");
  MemFree(mask);

  const PigBytes indexed = EncodeDib(FromArt({"rrb", "brr"}, 8, {RGB(0, 0, 255), RGB(255, 0, 0)}));
  StoreU32LE(const_cast<uint8_t*>(indexed.data()) + 32, 2);
  const size_t info = 40 + 8;
  ASSERT_EQ(MakeColourMask(indexed.data(), info, indexed.data() + info, indexed.size() - info, &mask, RGB(255, 0, 0),
                           0),
            0);
  EXPECT_EQ(MaskArt(this, mask), "..#\n#..");
  MemFree(mask);
  EXPECT_EQ(MakeColourMask(indexed.data(), 20, indexed.data(), 4, &mask, 0, 0), kMaskNoMemory);
  EXPECT_EQ(mask, 0u);
}

// A matte mask: key areas reaching the edges are index 0 (black with polarity white, else white); a key
// hole enclosed by another colour stays opaque; no key colour on the edges gives no mask at all.
TEST_F(Dib, MatteMasks) {
  const std::vector<std::string> art = {"mm###", "m#m#.", "##m#m", "..###"};
  const PigBytes dib = EncodeDib(FromArt(art, 24));
  MemHandle mask = 0;
  // A true-colour image is first reduced to its white pixels, so only a white key finds anything in it.
  ASSERT_EQ(MakeMatteMask(dib.data(), 40, dib.data() + 40, dib.size() - 40, &mask, RGB(255, 0, 255), 0xFFFFFF), 0);
  EXPECT_EQ(mask, 0u);
  ASSERT_EQ(MakeMatteMask(dib.data(), 40, dib.data() + 40, dib.size() - 40, &mask, 0xFFFFFF, 0xFFFFFF), 0);
  ASSERT_NE(mask, 0u);
  EXPECT_EQ(MaskArt(this, mask), ".....\n....#\n.....\n##...");
  MemFree(mask);

  // A table image keyed on magenta: the corner area is transparent, the enclosed hole is not.
  const std::vector<std::string> hole = {"mm###", "m#m#.", "###..", ".#m#."};
  const PigBytes indexed =
      EncodeDib(FromArt(hole, 8, {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 255)}));
  const size_t info = 40 + 12;
  PigBytes withUsed = indexed;
  StoreU32LE(withUsed.data() + 32, 3);
  ASSERT_EQ(MakeMatteMask(withUsed.data(), info, withUsed.data() + info, withUsed.size() - info, &mask,
                          RGB(255, 0, 255), 0xFFFFFF),
            0);
  ASSERT_NE(mask, 0u);
  EXPECT_EQ(MaskArt(this, mask), "##...\n#....\n.....\n..#..");
  MemFree(mask);
  ASSERT_EQ(MakeMatteMask(withUsed.data(), info, withUsed.data() + info, withUsed.size() - info, &mask,
                          RGB(255, 0, 255), 0),
            0);
  EXPECT_EQ(MaskArt(this, mask), "..###\n.####\n#####\n##.##");
  MemFree(mask);

  const std::vector<std::string> inner = {"#####", "#m#m#", "#####"};
  const PigBytes enclosed = EncodeDib(FromArt(inner, 8, {RGB(0, 0, 0), RGB(255, 0, 255)}));
  PigBytes e2 = enclosed;
  StoreU32LE(e2.data() + 32, 2);
  mask = 0xDEAD;
  EXPECT_EQ(MakeMatteMask(e2.data(), 48, e2.data() + 48, e2.size() - 48, &mask, RGB(255, 0, 255), 0xFFFFFF), 0);
  EXPECT_EQ(mask, 0u);
}
