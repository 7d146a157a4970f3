// Resource bitmaps in the variant of a depth, drawn opaque, stretched or through their masks, and the
// symbols placed by their hotspots.
#include "shell/resbmp_w.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resource.h"
#include "tests/support/dibbuild.h"
#include "tests/support/gdicanvas.h"

namespace {

using q7test::DibHeader;

// A one-bit DIB from rows of '#' (black, index 0) and '.' (white, index 1), top row first.
std::vector<uint8_t> MonoDib(const std::vector<std::string>& rows) {
  // The first row sets the width, so each other row must be at least that long, and an empty list
  // of rows is not allowed.
  const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  std::vector<uint8_t> dib = DibHeader(w, h, 1, 0, {0x000000, 0xFFFFFF});
  // Each DIB scan line is padded to a multiple of four bytes: a width of 1 to 32 gives 4, a width
  // of 33 gives (33 + 31) / 32 * 4 = 8.
  const size_t stride = (static_cast<size_t>(w) + 31) / 32 * 4;
  // A positive height means a DIB stored bottom row first, so the rows are appended from the last
  // to the first.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    // The leftmost pixel is the highest bit of its byte: x = 9 sets 0x80 >> 1 = 0x40 in byte 1.
    // Bits left at zero are black.
    for (int x = 0; x < w; ++x)
      if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '.') row[x / 8] |= static_cast<uint8_t>(0x80 >> x % 8);
    dib.insert(dib.end(), row.begin(), row.end());
  }
  return dib;
}

class ResourceBitmaps : public q7test::GdiCanvasTest {
 protected:
  void TearDown() override {
    // Numbers such as 600 and 3600 change what a draw does by merely existing, so a leftover one
    // could alter a later test.
    plat::test::ClearResources();
    GdiCanvasTest::TearDown();
  }
  void Add(int id, const std::vector<std::string>& rows) {
    const std::vector<uint8_t> dib = MonoDib(rows);
    plat::test::AddResource(plat::RT_BITMAP_ID, static_cast<plat::WORD>(id), dib.data(), static_cast<plat::DWORD>(dib.size()));
  }
  // A canvas of one row drawn with the default legend's colours.
  plat::HDC Row(const std::string& art) {
    // The canvas is made anew each time, so a second Row starts from fresh pixels and not from the
    // last drawing. A character outside the legend leaves its pixel unset.
    Canvas(static_cast<int>(art.size()), 1);
    for (size_t x = 0; x < art.size(); ++x)
      for (const auto& [c, colour] : plat::test::DefaultLegend())
        if (c == art[x]) plat::SetPixel(dc_, static_cast<int>(x), 0, colour);
    return dc_;
  }
};

// A variant's number is the base plus 1000 for 4 bits or plus 2000 for 8. The search only goes
// down from the depth: 720 at 4 bits falls back to the base although 2720 exists, while 710 at 8
// bits settles for 1710. Depths 24 and 32 choose as 8 does.
TEST_F(ResourceBitmaps, EachDepthTakesTheRichestVariantThatExists) {
  // 700 has every variant, 710 the 4-bit one, 720 the 8-bit one, 730 only its base.
  for (int id : {700, 1700, 2700, 710, 1710, 720, 2720, 730}) Add(id, {"#"});
  struct Case {
    int depth, n, expected;
  };
  const Case cases[] = {
      {1, 700, 700},   {1, 710, 710},   {1, 720, 720},   {1, 730, 730},    {4, 700, 1700},
      {4, 710, 1710},  {4, 720, 720},   {4, 730, 730},   {8, 700, 2700},   {8, 710, 1710},
      {8, 720, 2720},  {8, 730, 730},   {24, 700, 2700}, {24, 710, 1710},  {32, 720, 2720},
  };
  for (const Case& c : cases) EXPECT_EQ(DepthVariant(c.n, c.depth), c.expected) << c.n << " at " << c.depth << " bits";

  // Through device contexts: a monochrome bitmap's DC is 1 bit deep, a colour one the screen's 32.
  Add(740, {"#"});
  // The three variants differ in width, so the size reported tells which one was chosen.
  Add(1740, {"##"});
  Add(2740, {"###"});
  int32_t w = 0, h = 0;
  ResourceBitmapSize(Canvas(4, 4, 1), 740, &w, &h);
  EXPECT_EQ(w, 1);
  ResourceBitmapSize(Canvas(4, 4, 32), 740, &w, &h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
}

TEST_F(ResourceBitmaps, ModesNameTheirRasterOperations) {
  EXPECT_EQ(RasterOpForMode(0), plat::SRCAND);
  EXPECT_EQ(RasterOpForMode(1), plat::MERGEPAINT);
  EXPECT_EQ(RasterOpForMode(2), 0x990066u);
  // A mode outside 0 to 2, negative ones included, falls back to a plain copy.
  for (int mode : {3, 4, -1, 200}) EXPECT_EQ(RasterOpForMode(mode), plat::SRCCOPY) << mode;
}

TEST_F(ResourceBitmaps, AMaskShowsThePictureOnlyWhereItIsBlack) {
  Add(600, {"#.#."});
  Row("rgby");
  DrawMaskedResourceBitmap(dc_, 600, 0, 0, 0);
  EXPECT_EQ(Art(), "#g#y") << "without a mask the mode's SRCAND";

  // The mask is the picture's number plus 3000. Its two black pixels let the picture's black and
  // white through, and the two white ones keep the canvas's b and y.
  Add(3600, {"##.."});
  Row("rgby");
  DrawMaskedResourceBitmap(dc_, 600, 0, 0, 0);
  EXPECT_EQ(Art(), "#.by") << "with a mask the mode is not used";
}

TEST_F(ResourceBitmaps, AStretchedPartGoesThroughItsMaskThenTheMode) {
  // Only the top row is asked for, a 2 by 1 part stretched to 4 by 1. The second row differs, so
  // taking the wrong one would show.
  Add(610, {"#.", ".."});
  Row("rgby");
  DrawResourceBitmap(dc_, 610, 0, 0, 4, 1, 0, 0, 2, 1, 0);
  EXPECT_EQ(Art(), "##by") << "without a mask only the picture, stretched, with SRCAND";

  // The mask's top row stretches to "..##", which turns "rgby" into "rg..". ANDing in the
  // picture's "##.." then gives "##..".
  Add(3610, {".#", "##"});
  Row("rgby");
  DrawResourceBitmap(dc_, 610, 0, 0, 4, 1, 0, 0, 2, 1, 0);
  EXPECT_EQ(Art(), "##..") << "the mask's black part is made white before the picture is ANDed in";
  Row("rgby");
  StretchResourceBitmap(dc_, 610, 0, 0, 4, 1, 0, 0, 2, 1, 3);
  EXPECT_EQ(Art(), "##..") << "a plain stretch copies and ignores the mask";
}

TEST_F(ResourceBitmaps, AnUnknownPictureDrawsNothing) {
  Canvas(8, 8);
  // Emptied after the canvas is made, so that only blits from the four draws below can be in the
  // log.
  plat::test::ClearBlitLog();
  BlitResourceBitmap(dc_, 9999, 0, 0, 3);
  DrawMaskedResourceBitmap(dc_, 9999, 0, 0, 3);
  DrawResourceBitmap(dc_, 9999, 0, 0, 8, 8, 0, 0, 8, 8, 3);
  DrawSymbol(dc_, 99, 0, 4, 4);
  EXPECT_TRUE(plat::test::BlitLog().empty());
  // Starting from -1 proves that the call writes zeros for a missing picture and does not just
  // leave the values alone.
  int32_t w = -1, h = -1;
  ResourceBitmapSize(dc_, 9999, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  std::string white;
  for (int y = 0; y < 8; ++y) white += y ? "\n........" : "........";
  EXPECT_EQ(Art(), white);
}

TEST_F(ResourceBitmaps, SymbolsHaveTheirHotspots) {
  struct Case {
    int symbol, x, y;
  };
  // Symbol 50 stands for those without a hotspot of their own, which get 0, 0.
  for (const Case& c : {Case{51, 13, 17}, Case{52, 3, 3}, Case{53, 3, 3}, Case{54, 10, 4}, Case{50, 0, 0}}) {
    EXPECT_EQ(SymbolHotspotX(c.symbol), c.x) << c.symbol;
    EXPECT_EQ(SymbolHotspotY(c.symbol), c.y) << c.symbol;
  }
}

TEST_F(ResourceBitmaps, TheClockSymbolAtAPointLandsByItsHotspot) {
  Canvas(140, 140);
  const plat::RECT all{0, 0, 140, 140};
  const plat::HBRUSH red = plat::CreateSolidBrush(0x0000FF);
  plat::FillRect(dc_, &all, red);
  plat::DeleteObject(red);
  // Colours are 0x00BBGGRR, so this is blue on the red ground. The hotspot 13, 17 puts the
  // top-left at 100 - 13 = 87 and 100 - 17 = 83.
  DrawSymbol(dc_, 51, 0xFF0000, 100, 100);

  // What the picture and its mask say, one character a pixel, framed by the untouched red.
  const plat::HBITMAP picture = plat::LoadBitmapA(0, plat::MAKEINTRESOURCEA(551));
  const plat::HBITMAP mask = plat::LoadBitmapA(0, plat::MAKEINTRESOURCEA(3551));
  ASSERT_NE(picture, 0u);
  ASSERT_NE(mask, 0u);
  const std::string p = plat::test::Art(picture), m = plat::test::Art(mask);
  plat::DeleteObject(picture);
  plat::DeleteObject(mask);
  // The art has a newline between rows but none after the last, hence the + 1 in the height: 27 by
  // 35 is 979 characters, and 980 / 28 = 35.
  const size_t w = p.find('\n');
  const size_t h = (p.size() + 1) / (w + 1);
  std::string expected = std::string(w + 2, 'r') + "\n";
  for (size_t y = 0; y < h; ++y) {
    expected += 'r';
    for (size_t x = 0; x < w; ++x) {
      const size_t at = y * (w + 1) + x;
      // Where the mask is black, the picture's black takes the symbol's colour and its white stays
      // white; elsewhere the red shows through.
      expected += m[at] == '#' ? (p[at] == '#' ? 'b' : '.') : 'r';
    }
    expected += "r\n";
  }
  expected += std::string(w + 2, 'r');
  // The rectangle reaches one pixel beyond the symbol on each side, so a shift by a single pixel
  // breaks the frame.
  EXPECT_EQ(plat::test::ArtOf(dc_, {86, 82, 88 + static_cast<int>(w), 84 + static_cast<int>(h)}), expected)
      << "symbol 51 at (100, 100) has its top-left at (87, 83)";
}

TEST_F(ResourceBitmaps, TheProgramHasItsStripsAndSymbols) {
  Canvas(1, 1);
  struct Case {
    int n, w, h;
  };
  std::vector<Case> cases = {{551, 27, 35}, {3551, 27, 35}, {552, 9, 9},  {3552, 9, 9},
                             {553, 9, 9},   {3553, 9, 9},   {554, 11, 9}, {3554, 11, 9}};
  for (int n = 215; n <= 223; ++n) {
    cases.push_back({n, 24, 88});
    cases.push_back({n + 1000, 24, 88});
  }
  for (const Case& c : cases) {
    const plat::HBITMAP bm = plat::LoadBitmapA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(c.n)));
    ASSERT_NE(bm, 0u) << c.n;
    plat::BITMAP info{};
    plat::GetObjectA(bm, sizeof info, &info);
    plat::DeleteObject(bm);
    EXPECT_EQ(info.bmWidth, c.w) << c.n;
    EXPECT_EQ(info.bmHeight, c.h) << c.n;
    // A one-bit picture or mask loads as a monochrome bitmap, while the variants from 1000 up take
    // the screen's 32 bits.
    EXPECT_EQ(info.bmBitsPixel, c.n < 1000 || c.n >= 3000 ? 1 : 32) << c.n;
  }
}

}  // namespace
