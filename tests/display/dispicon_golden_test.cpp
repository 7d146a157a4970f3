// The picture of a built piece on the screen, compared with its golden image: a background display, a
// display with an 8-bit bitmap, shapes (rectangle, oval, line, a framed rounded rectangle) and a text,
// shown through ShowDisplayIcon and painted by UpdateScreen. The golden file was looked at by a person;
// run with Q7_UPDATE_GOLDEN=1 to write it anew after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/dispicon.h"
#include "display/screen_w.h"
#include "platform/gdi.h"
#include "tests/support/display_piece.h"
#include "tests/support/text_fake.h"
#include "tests/support/xdisplay.h"

namespace q7test {
namespace {

PigBytes Gradient(int width, int height) {
  DibImage d;
  d.width = width;
  d.height = height;
  d.bits = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      d.pixels.push_back(plat::RGB(static_cast<uint8_t>(x * 255 / (width - 1)), static_cast<uint8_t>(y * 255 / (height - 1)), 128));
  return EncodeDib(d);
}

TEST(DisplayIconGolden, ABuiltPieceWithBackgroundBitmapShapesAndText) {
  DisplayPiece piece;
  PlainTextFake text;
  PigBuilder background({0, 0, 640, 480});
  background.FrameOff().FillFore(0xE0F0F8).Rect({0, 0, 640, 480}).FillFore(0xB08040).Rect({0, 400, 640, 480});
  const uint16_t ground = piece.DisplayIcon("Background", &background);

  PigBuilder scene({40, 40, 600, 380});
  scene.BitmapInline({0, 0, 64, 48}, {60, 60, 188, 156}, Gradient(64, 48));
  scene.FrameOn().FrameSize(3, 3).FrameFore(0x000080).FillOn().FillFore(0x30C0F0).Rect({240, 60, 400, 160});
  scene.FillFore(0x40A040).FrameFore(0x004000).Oval({420, 60, 580, 180});
  scene.FrameSize(5, 5).FrameFore(0x8000C0).Line({60, 200}, {580, 240});
  scene.FrameSize(1, 1).FrameFore(0).FillFore(0xFFFFFF).RoundRect({60, 260, 580, 360}, 24, 24);
  StoredTextSpec spec = PlainStoredText("A display icon\rdrawn from its picture record");
  spec.view = {80, 280, 560, 340};
  spec.dest = spec.view;
  scene.Text({80, 280, 560, 340}, spec);
  const uint16_t shown = piece.DisplayIcon("Scene", &scene);
  ASSERT_EQ(piece.Open(), 0);
  ASSERT_NE(ShowDisplayIcon(piece.Id(ground), 0), 0);
  ASSERT_NE(ShowDisplayIcon(piece.Id(shown), 0), 0);
  UpdateScreen();

  CompareWindowWithGolden(piece.Rig().window(), Q7_GOLDEN_DIR, "display_icon.png");
}

}  // namespace
}  // namespace q7test
