// Memory metafiles: what is drawn into a metafile DC and played back gives the pixels direct drawing
// gives, destination-reading operations included, at the target's logical origin.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "tests/support/dibbuild.h"
#include "tests/support/gdicanvas.h"

using namespace plat;

namespace {

class MetaFileTest : public q7test::GdiCanvasTest {
 protected:
  // A 24 x 16 canvas in stripes, so that operations reading the destination show it.
  HDC Striped() {
    Canvas(24, 16);
    for (int y = 0; y < 16; y += 4) {
      HBRUSH b = CreateSolidBrush(y % 8 ? RGB(0, 255, 0) : RGB(0, 0, 255));
      RECT r{0, y, 24, y + 2};
      FillRect(dc_, &r, b);
      DeleteObject(b);
    }
    return dc_;
  }
};

// A scene of operations of every kind the pictures use: brushes and pens, a pattern, a DIB with a
// masking raster operation, an inversion.
void Scene(HDC dc) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ oldBrush = SelectObject(dc, red);
  Rectangle(dc, 1, 1, 9, 7);
  uint8_t rows[16] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
  HBITMAP bits = CreateBitmap(8, 8, 1, 1, rows);
  HBRUSH pattern = CreatePatternBrush(bits);
  SelectObject(dc, pattern);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 0));
  Ellipse(dc, 8, 2, 20, 12);
  SetROP2(dc, R2_XORPEN);
  Rectangle(dc, 4, 4, 14, 10);
  SetROP2(dc, R2_COPYPEN);
  SelectObject(dc, oldBrush);
  DeleteObject(pattern);
  DeleteObject(bits);
  DeleteObject(red);
  std::vector<uint8_t> info = q7test::DibHeader(4, 2, 8, 0, {RGB(255, 255, 255), RGB(255, 0, 0)}, 2);
  const uint8_t px[8] = {0, 1, 1, 0, 1, 0, 0, 1};
  StretchDIBits(dc, 12, 10, 8, 4, 0, 0, 4, 2, px, sizeof px, reinterpret_cast<const BITMAPINFO*>(info.data()),
                info.size(), DIB_RGB_COLORS, SRCAND);
  PatBlt(dc, 2, 12, 6, 3, DSTINVERT);
}

TEST_F(MetaFileTest, PlaybackEqualsDirectDrawing) {
  struct Case {
    const char* what;
    POINT targetOrigin;  // the target's window origin during both drawings
  } cases[] = {{"unmoved", {0, 0}}, {"scrolled target", {3, -2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Striped();
    SetWindowOrgEx(dc_, c.targetOrigin.x, c.targetOrigin.y, nullptr);
    Scene(dc_);
    const std::string direct = Art();

    HDC meta = CreateMetaFileA(nullptr, 24, 16);
    ASSERT_NE(meta, 0u);
    Scene(meta);
    HMETAFILE mf = CloseMetaFile(meta);
    ASSERT_NE(mf, 0u);
    Striped();
    SetWindowOrgEx(dc_, c.targetOrigin.x, c.targetOrigin.y, nullptr);
    EXPECT_TRUE(PlayMetaFile(dc_, mf));
    EXPECT_EQ(Art(), direct);
    EXPECT_TRUE(DeleteMetaFile(mf));
  }
}

TEST_F(MetaFileTest, HandlesAndRefusals) {
  Canvas(4, 4);
  EXPECT_EQ(CreateMetaFileA("picture.wmf"), 0u) << "only memory metafiles";
  EXPECT_EQ(CloseMetaFile(dc_), 0u) << "a plain memory DC is no metafile";
  EXPECT_FALSE(DeleteMetaFile(dc_));
  EXPECT_FALSE(PlayMetaFile(dc_, 12345));
  // An empty metafile plays as nothing; a metafile DC without a size takes the screen's.
  HDC meta = CreateMetaFileA(nullptr);
  ASSERT_NE(meta, 0u);
  HMETAFILE mf = CloseMetaFile(meta);
  const std::string before = Art();
  EXPECT_TRUE(PlayMetaFile(dc_, mf));
  EXPECT_EQ(Art(), before);
  EXPECT_TRUE(DeleteMetaFile(mf));
  EXPECT_FALSE(DeleteMetaFile(mf)) << "deleted once";
}

TEST_F(MetaFileTest, DrawingOutsideItsSizeIsCut) {
  HDC meta = CreateMetaFileA(nullptr, 4, 4);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{2, 2, 8, 8};
  FillRect(meta, &r, red);
  DeleteObject(red);
  HMETAFILE mf = CloseMetaFile(meta);
  Canvas(8, 8);
  PlayMetaFile(dc_, mf);
  EXPECT_EQ(Art(),
            "........\n"
            "........\n"
            "..rr....\n"
            "..rr....\n"
            "........\n"
            "........\n"
            "........\n"
            "........");
  DeleteMetaFile(mf);
}

}  // namespace
