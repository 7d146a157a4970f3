// A headless run on the 8-bit screen: two layers of scripted objects painted in the piece's palette, the
// window written as a PNG and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display/palette.h"
#include "display/screen_w.h"
#include "platform/gdi.h"
#include "tests/support/paint_scene.h"
#include "tests/support/xdisplay.h"

namespace q7test {
namespace {

class ScreenPng : public PaintSceneFixture {
 protected:
  void SetUp() override {
    PaintSceneFixture::SetUp();
    plat::test::SetScreenDepth(8);
    ASSERT_EQ(InitDisplayColourCaps(), 1);
  }
  void TearDown() override {
    PaintSceneFixture::TearDown();
    SetColourCaps(DisplayColourCaps{});
    plat::test::SetScreenDepth(32);
  }
};

TEST_F(ScreenPng, TwoLayersInThePiecesPaletteWrittenAsPng) {
  // The piece's palette: colours the static ones do not hold.
  LogPalette piece;
  piece.entries = {{200, 100, 50, 0}, {40, 160, 90, 0}, {90, 60, 200, 0}, {230, 220, 120, 0}};
  ASSERT_EQ(InstallPalette(&piece, 1), 1);
  SetBackgroundColour(plat::RGB(230, 220, 120));
  // Background layer: a band; objects layer: two overlapping squares.
  AddPainted({0, 0, 640, 120}, kObjClassBackground, plat::RGB(90, 60, 200), "band");
  AddPainted({100, 60, 300, 260}, kObjClassObjects, plat::RGB(200, 100, 50), "one");
  AddPainted({220, 180, 420, 380}, kObjClassObjects, plat::RGB(40, 160, 90), "two");
  RepaintWholeWindow();
  UpdateScreen();

  const std::string path = ::testing::TempDir() + "screen_png_test.png";
  ASSERT_TRUE(plat::SaveWindowPng(window, path.c_str()));
  RgbImage image;
  ASSERT_TRUE(ReadPng(path, &image));
  std::remove(path.c_str());
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  struct Probe {
    int x, y;
    uint32_t rgb;
  };
  const Probe probes[] = {
      {5, 5, 0x5A3CC8},      // the band
      {5, 400, 0xE6DC78},    // the background colour
      {150, 70, 0xC86432},   // one over the band
      {250, 200, 0x28A05A},  // two in front of one
      {400, 370, 0x28A05A},
      {150, 250, 0xC86432},
  };
  for (const Probe& p : probes) EXPECT_EQ(image.at(p.x, p.y), p.rgb) << p.x << "," << p.y;
}

}  // namespace
}  // namespace q7test
