// Silhouettes: every element exclusive-ored in black on white, so a silhouette drawn twice gives the
// image back; overlaps cancel; text and OLE records as boxes; bitmaps by their mask or by every colour
// but the first.
#include "display/pigsilh.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/drawshape.h"
#include "display/pigutl.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/pig_builder.h"

using namespace q7test;

namespace {

constexpr plat::COLORREF kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0x0000FF, kBlue = 0xFF0000,
                         kGreen = 0x00FF00;
constexpr int kW = 24, kH = 16;

plat::COLORREF Not(plat::COLORREF c) { return ~c & 0xFFFFFF; }

class SilhouetteTest : public GdiCanvasTest {
 protected:
  void SetUp() override {
    GdiCanvasTest::SetUp();
    InitPictureHandlers();
    Canvas(kW, kH);
    // A background of stripes, so an exclusive-or shows everywhere.
    for (int x = 0; x < kW; ++x) {
      plat::HBRUSH b = plat::CreateSolidBrush(x % 3 == 0 ? kRed : x % 3 == 1 ? kGreen : kBlue);
      plat::RECT column{x, 0, x + 1, kH};
      plat::FillRect(dc_, &column, b);
      plat::DeleteObject(b);
    }
  }
  void TearDown() override {
    FreePictureHandlers();
    SetPictureLowMemoryCallback(nullptr);
    GdiCanvasTest::TearDown();
  }
  std::vector<plat::COLORREF> Pixels() {
    std::vector<plat::COLORREF> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(At(x, y));
    return px;
  }
  plat::COLORREF At(int x, int y) { return plat::test::PixelAt(dc_, x, y); }
  uint32_t Silhouette(const PigBuilder& b, int x = 0, int y = 0) {
    MemHandle picture = b.Block();
    const uint32_t r = DrawPictureSilhouette(dc_, picture, 0, 0, x, y);
    MemFree(picture);
    return r;
  }
};

TEST_F(SilhouetteTest, DrawnTwiceGivesTheImageBack) {
  PigBuilder b({0, 0, 20, 12});
  b.ColourTable({kWhite, kRed, kBlue, kBlack}).FillFore(kRed).DrawMode(kModeCropped);
  b.Rect({0, 0, 6, 6}).Rect({3, 3, 9, 9}).Oval({10, 0, 16, 5}).FrameOff();
  b.TextBytes({0, 9, 5, 12}, {0, 0, 0, 0}).Ole({6, 9, 9, 12}, {1, 2, 3});
  b.BitmapInline({0, 0, 4, 2}, {12, 6, 16, 8}, EncodePictureImage(4, 2, 8, {0, 1, 2, 3, 3, 2, 1, 0}),
                 EncodeMask(4, 2, {0, 1, 1, 1, 1, 0, 1, 1}));
  b.BitmapInline({0, 0, 4, 1}, {16, 9, 20, 10}, EncodePictureImage(4, 1, 1, {0, 1, 0, 1}));
  b.BitmapInline({0, 0, 2, 1}, {16, 11, 18, 12}, EncodePictureImage(2, 1, 24, {kWhite, kRed}));
  const std::vector<plat::COLORREF> before = Pixels();
  ASSERT_EQ(Silhouette(b, 2, 3), 0u);
  EXPECT_NE(Pixels(), before);
  EXPECT_EQ(GetDcWindowOrigin(dc_).x, 0) << "the window origin is put back";
  EXPECT_EQ(GetShapeBackColour(), 0xFFFFFFu);
  ASSERT_EQ(Silhouette(b, 2, 3), 0u);
  EXPECT_EQ(Pixels(), before);
}

TEST_F(SilhouetteTest, ElementsInBlackOnWhiteExclusiveOr) {
  const std::vector<plat::COLORREF> before = Pixels();
  auto was = [&](int x, int y) { return before[static_cast<size_t>(y * kW + x)]; };
  PigBuilder b({0, 0, 20, 12});
  b.ColourTable({kRed, kWhite}).FillFore(kBlue).FrameOff();
  b.Rect({0, 0, 6, 6}).Rect({3, 3, 9, 9});
  // Boxes for OLE (the frame off here) and text (always framed): each pixel inverted once.
  b.Ole({10, 0, 14, 4}, {1});
  b.TextBytes({15, 0, 19, 4}, {0, 0, 0, 0});
  // A 1-bit image: its first colour leaves the destination, the other inverts it; and a mask inverts
  // where it is opaque.
  b.BitmapInline({0, 0, 2, 1}, {10, 8, 12, 9}, EncodePictureImage(2, 1, 1, {0, 1}));
  b.BitmapInline({0, 0, 2, 1}, {13, 8, 15, 9}, EncodePictureImage(2, 1, 24, {kRed, kRed}), EncodeMask(2, 1, {1, 0}));
  ASSERT_EQ(Silhouette(b), 0u);
  EXPECT_EQ(At(1, 1), Not(was(1, 1))) << "inside one rectangle";
  EXPECT_EQ(At(4, 4), was(4, 4)) << "the overlap is inverted twice";
  for (int x : {10, 13, 15, 18})
    for (int y : {0, 1, 3}) EXPECT_EQ(At(x, y), Not(was(x, y))) << x << ", " << y;
  EXPECT_EQ(At(14, 1), was(14, 1)) << "beside the boxes";
  EXPECT_EQ(At(10, 4), was(10, 4));
  EXPECT_EQ(At(10, 8), was(10, 8));
  EXPECT_EQ(At(11, 8), Not(was(11, 8)));
  EXPECT_EQ(At(13, 8), Not(was(13, 8)));
  EXPECT_EQ(At(14, 8), was(14, 8));
}

// The colour entries written for an unmasked image stay within the image's own count: a 4-bit image
// that uses 3 colours, drawn after a colour table of 256 entries.
TEST_F(SilhouetteTest, ColourBlockOfTheImagesOwnCount) {
  const std::vector<plat::COLORREF> before = Pixels();
  auto was = [&](int x, int y) { return before[static_cast<size_t>(y * kW + x)]; };
  std::vector<plat::COLORREF> big(256, kBlack);
  DibImage image;
  image.width = 3;
  image.height = 1;
  image.bits = 4;
  image.pixels = {0, 1, 2};
  image.clrUsed = 3;
  PigBuilder b({0, 0, 20, 12});
  b.ColourTable(big).BitmapInline({0, 0, 3, 1}, {0, 0, 3, 1}, EncodeDib(image));
  ASSERT_EQ(Silhouette(b), 0u);
  EXPECT_EQ(At(0, 0), was(0, 0));
  EXPECT_EQ(At(1, 0), Not(was(1, 0)));
  EXPECT_EQ(At(2, 0), Not(was(2, 0)));
  EXPECT_EQ(DrawPictureSilhouette(dc_, 0, 0, 0, 0, 0), kPigNull);
}

}  // namespace
