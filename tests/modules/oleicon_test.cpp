// A built piece whose Display icon holds an OLE object: shown and painted, the icon shows the picture saved
// with the object at the object's bounds, beside the picture's other records; a bad block shows nothing.
#include <gtest/gtest.h>

#include "display/dispicon.h"
#include "display/pig.h"
#include "display/screen_w.h"
#include "modules/olestart.h"
#include "modules/services.h"
#include "platform/gdi.h"
#include "tests/support/dibbuild.h"
#include "tests/support/display_piece.h"
#include "tests/support/ole_block.h"

namespace q7test {
namespace {

// A 4 x 2 saved picture: the top row red, the bottom row blue.
OleBlockSpec Object(int16_t left, int16_t top) {
  OleBlockSpec s;
  s.bounds[0] = left;
  s.bounds[1] = top;
  s.bounds[2] = static_cast<int16_t>(left + 4);
  s.bounds[3] = static_cast<int16_t>(top + 2);
  s.storage = {0xD0, 0xCF, 0x11, 0xE0};
  s.picture = DibHeader(4, 2, 24, 0, {});
  for (uint32_t rgb : {0x0000FFu, 0xFF0000u}) {  // 0xRRGGBB, the bottom row first, each pixel blue, green, red
    for (int x = 0; x < 4; ++x) {
      s.picture.push_back(static_cast<uint8_t>(rgb));
      s.picture.push_back(static_cast<uint8_t>(rgb >> 8));
      s.picture.push_back(static_cast<uint8_t>(rgb >> 16));
    }
  }
  return s;
}

class OleIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Modules().DrawStoredOleObject;
    InstallOleServices();
  }
  void TearDown() override { Modules().DrawStoredOleObject = saved_; }
  decltype(Modules().DrawStoredOleObject) saved_ = nullptr;
};

TEST_F(OleIcon, ShowsTheSavedPictureOfItsObject) {
  DisplayPiece piece;
  PigBuilder picture({0, 0, 100, 100});
  picture.FrameOff().FillFore(0x00FF00).Rect({0, 0, 100, 100});
  const OleBlockSpec good = Object(20, 30);
  picture.RawLong(kPigOle, OlePictureRecord(good, OleBlock(good)));
  OleBlockSpec bad = Object(60, 30);
  std::vector<uint8_t> broken = OleBlock(bad);
  broken[0] = 0xFF;  // a total past the record
  broken[1] = 0xFF;
  picture.RawLong(kPigOle, OlePictureRecord(bad, broken));
  const uint16_t icon = piece.DisplayIcon("Embedded", &picture);
  ASSERT_EQ(piece.Open(), 0);
  ASSERT_NE(ShowDisplayIcon(piece.Id(icon), 0), 0);
  UpdateScreen();
  EXPECT_EQ(piece.Pixel(20, 30), plat::RGB(255, 0, 0));
  EXPECT_EQ(piece.Pixel(23, 31), plat::RGB(0, 0, 255));
  EXPECT_EQ(piece.Pixel(24, 30), plat::RGB(0, 255, 0)) << "beside the object, the picture's own fill";
  EXPECT_EQ(piece.Pixel(60, 30), plat::RGB(0, 255, 0)) << "a bad block shows nothing";
}

}  // namespace
}  // namespace q7test
