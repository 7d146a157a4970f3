// A picture's stored OLE object (record 153) drawn by the picture walk: the object's saved picture at its
// bounds, nothing for a block that fails its checks, and a picture from the other byte order converted
// with its OLE block.
#include <gtest/gtest.h>

#include "display/pigplain.h"
#include "display/pigswap.h"
#include "modules/oleobject.h"
#include "modules/olestart.h"
#include "modules/services.h"
#include "platform/gdi.h"
#include "tests/support/dibbuild.h"
#include "tests/support/ole_block.h"
#include "tests/support/pig_builder.h"

namespace {

using q7test::OleBlock;
using q7test::OleBlockSpec;
using q7test::PigBuilder;
using q7test::PigBytes;

// The bounds run from 4 to 6 on both axes with the far edge left out, so the picture covers pixels
// 4 and 5 and leaves 3 and 6 white. The first row is red and the second blue, so one pixel from
// each row shows both place and row order.
OleBlockSpec TwoByTwo() {
  OleBlockSpec s;
  s.bounds[0] = 4;
  s.bounds[1] = 4;
  s.bounds[2] = 6;
  s.bounds[3] = 6;
  s.storage = {1, 2, 3};
  s.picture = q7test::RowsPicture(2, {0xFF0000, 0x0000FF});
  return s;
}

class OlePicture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service table is global, so the entry is kept before the install call replaces it, and
    // TearDown puts it back for the next test.
    saved_ = Modules().DrawStoredOleObject;
    InstallOleServices();
    screen_ = plat::GetDC(0);
    dc_ = plat::CreateCompatibleDC(screen_);
    bitmap_ = plat::CreateCompatibleBitmap(screen_, 10, 10);
    old_ = plat::SelectObject(dc_, bitmap_);
  }
  void TearDown() override {
    // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back in
    // first.
    plat::SelectObject(dc_, old_);
    plat::DeleteObject(bitmap_);
    plat::DeleteDC(dc_);
    plat::ReleaseDC(0, screen_);
    Modules().DrawStoredOleObject = saved_;
    SetPictureOleSwap(nullptr);
  }
  // Whitens the bitmap first, so a pixel the walk never touched reads 255, 255, 255. It also frees
  // the picture, so the caller must not use the handle afterwards.
  void Draw(MemHandle picture) {
    plat::PatBlt(dc_, 0, 0, 10, 10, plat::WHITENESS);
    const plat::POINT zero{0, 0};
    EXPECT_EQ(DrawPictureToDc(picture, 0, dc_, 0, 1, 0, &zero), 0u);
    MemFree(picture);
  }
  plat::COLORREF At(int x, int y) { return plat::GetPixel(dc_, x, y); }

  decltype(Modules().DrawStoredOleObject) saved_ = nullptr;
  plat::HDC screen_ = 0, dc_ = 0;
  plat::HBITMAP bitmap_ = 0;
  plat::HGDIOBJ old_ = 0;
};

TEST_F(OlePicture, ShowsTheSavedPictureAtTheObjectsBounds) {
  PigBuilder b({0, 0, 10, 10});
  q7test::AddOleObject(b, TwoByTwo());
  Draw(b.Block());
  EXPECT_EQ(At(4, 4), plat::RGB(255, 0, 0));
  EXPECT_EQ(At(5, 5), plat::RGB(0, 0, 255));
  EXPECT_EQ(At(3, 3), plat::RGB(255, 255, 255));
  EXPECT_EQ(At(6, 6), plat::RGB(255, 255, 255));
}

TEST_F(OlePicture, ABadBlockDrawsNothing) {
  std::vector<uint8_t> block = OleBlock(TwoByTwo());
  block[38] = 0xFF;  // the storage size runs past the block
  PigBuilder b({0, 0, 10, 10});
  b.RawLong(kPigOle, q7test::OlePictureRecord(TwoByTwo(), block));
  // Draw still expects result 0, so a rejected block is skipped without failing the whole picture.
  Draw(b.Block());
  EXPECT_EQ(At(4, 4), plat::RGB(255, 255, 255));
}

TEST_F(OlePicture, APictureOfTheOtherByteOrderConvertsItsBlock) {
  PigBuilder b({0, 0, 10, 10}, true);
  q7test::AddOleObject(b, TwoByTwo(), true);
  MemHandle picture = b.Block();
  // The conversion must come before Draw, which walks the same handle. The pixels then match those
  // of the picture built without the swap flag.
  ASSERT_EQ(SwapPicture(picture, 0, 0, 1), 0u);
  Draw(picture);
  EXPECT_EQ(At(4, 4), plat::RGB(255, 0, 0));
  EXPECT_EQ(At(5, 5), plat::RGB(0, 0, 255));
}

}  // namespace
