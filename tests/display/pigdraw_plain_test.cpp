// Pictures into metafiles, bitmaps and DIBs, stretched and clipped drawing, and the small helpers
// around them.
#include "display/pigplain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/node.h"
#include "display/drawshape.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/piece_builder.h"
#include "tests/support/pig_builder.h"
#include "display/services.h"
#include "text/services.h"

using namespace q7test;

namespace {

// A COLORREF keeps red in the low byte and blue in the third, so 0x0000FF is red and 0xFF0000 is
// blue.
constexpr plat::COLORREF kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00;

// The text layer's edit records stand in: each unpack is counted and gives a record that draws nothing.
int g_unpacked;

// Each test runs with its own edit services in Text(): SetUp copies the table before replacing
// entries and TearDown puts the copy back before the base class tears down. A test may therefore
// overwrite further entries of Text() without restoring them itself.
class PigPlainTest : public GdiCanvasTest {
 protected:
  void SetUp() override {
    GdiCanvasTest::SetUp();
    saved_ = Text();
    g_unpacked = 0;
    // The returned pointer is only a non-null token. It addresses one static char, so code that
    // read an EditRecord through it would read past that char; EditFree is replaced along with it
    // because there is nothing to release.
    Text().EditUnpack = [](const void*, int32_t, uint16_t, plat::HWND) -> EditRecord* {
      ++g_unpacked;
      static char record;
      return reinterpret_cast<EditRecord*>(&record);
    };
    Text().EditFree = [](EditRecord*) {};
  }
  void TearDown() override {
    Text() = saved_;
    GdiCanvasTest::TearDown();
  }
  TextServices saved_;
  void Fill(plat::COLORREF c) {
    plat::HBRUSH b = plat::CreateSolidBrush(c);
    plat::RECT all{0, 0, 200, 200};
    plat::FillRect(dc_, &all, b);
    plat::DeleteObject(b);
  }
  plat::COLORREF At(int x, int y) { return plat::test::PixelAt(dc_, x, y); }
};

// A picture whose records read the destination: a masked bitmap, an inverse shape, a transparent
// pattern fill, over the origin rectangle (10, 20, 110, 70).
PigBuilder Scene() {
  // The frame (40, 40, 140, 90) and the origin rectangle are both 100 by 50 but lie apart. Records
  // use origin coordinates, so with the picture drawn at (0, 0) the record point (10, 20) lands on
  // (0, 0) and the oval's corner (30, 25) on (20, 5).
  PigBuilder b({40, 40, 140, 90});
  b.Origin({10, 20, 110, 70});
  b.FillFore(kRed).Rect({10, 20, 40, 40});
  b.DrawMode(kModeTransparent).FillPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}).Oval({30, 25, 70, 60});
  b.DrawMode(kModeInverse).Rect({50, 30, 90, 50});
  // State records act on the records behind them, so the mode and the colour table have to come
  // before the bitmap.
  b.DrawMode(kModeCropped).ColourTable({kWhite, kBlue});
  // The 4 by 2 image goes into 8 by 4, two pixels each way for every source pixel. Index 0 occurs
  // four times, twice under a mask value of 0 and twice under 1, so a masked-out pixel and an
  // opaque one of the same index both occur.
  b.BitmapInline({0, 0, 4, 2}, {80, 50, 88, 54}, EncodePictureImage(4, 2, 8, {0, 1, 1, 0, 1, 0, 0, 1}),
                 EncodeMask(4, 2, {0, 1, 1, 1, 1, 1, 0, 1}));
  b.RawLong(kPigText, PigBytes(12, 0));
  return b;
}

// Several of the scene's records combine with what is already on the canvas, so both passes must
// start from the same size and the same green fill for their pictures to be comparable.
TEST_F(PigPlainTest, MetafilePlaybackEqualsDirectDrawing) {
  MemHandle pic = Scene().Block();
  // Direct: the picture's top-left element at (0, 0) over green.
  Canvas(120, 60);
  Fill(kGreen);
  const plat::POINT zero{0, 0};
  ASSERT_EQ(DrawPictureToDc(pic, 0, dc_, 0, 1, 0, &zero), 0u);
  const std::string direct = Art();
  EXPECT_EQ(g_unpacked, 1);

  MemHandle block = PictureToMetafile(pic, 0, 1, 0);
  ASSERT_NE(block, 0);
  auto* mp = static_cast<MetafilePict*>(MemLock(block));
  // Map mode 1 is MM_TEXT, one unit to a pixel, so the extents are the picture's size in pixels:
  // 140 - 40 = 100 and 90 - 40 = 50.
  EXPECT_EQ(mp->mapMode, 1);
  EXPECT_EQ(mp->xExt, 100);
  EXPECT_EQ(mp->yExt, 50);
  Canvas(120, 60);
  Fill(kGreen);
  EXPECT_TRUE(plat::PlayMetaFile(dc_, mp->metafile));
  // The metafile handle is read through mp, so the block stays locked until playback is over and
  // is unlocked before it is deleted.
  MemUnlock(block);
  EXPECT_EQ(Art(), direct);
  EXPECT_EQ(g_unpacked, 1) << "text records are not in the metafile";
  EXPECT_EQ(At(0, 0), 0x000000u) << "the picture's top-left element (framed) at (0, 0)";
  EXPECT_EQ(At(1, 1), kRed);
  EXPECT_EQ(DeleteMetafileBlock(block), 1);
  EXPECT_EQ(DeleteMetafileBlock(0), 1);
  MemFree(pic);
}

// A text record drawn plainly is laid out and drawn into the caller's DC, where the picture is placed
// (the DC's window origin carries the shift), and its edit record freed; its embedded values are
// evaluated for the icon. Without an edit record nothing is drawn and the drawing says so.
std::vector<std::string> g_text_calls;

TEST_F(PigPlainTest, ATextRecordIsLaidOutAndDrawnIntoTheDc) {
  Text().EditRecalcAndRedraw = [](EditRecord*, plat::HDC dc, plat::RECT*, int32_t, int32_t, int32_t) -> int32_t {
    g_text_calls.push_back(dc ? "layout into the DC" : "layout without a DC");
    return 0;
  };
  Text().EditDraw = [](EditRecord*, plat::HDC dc, const plat::RECT*) {
    plat::POINT at{};
    plat::GetWindowOrgEx(dc, &at);
    g_text_calls.push_back("draw at " + std::to_string(at.x) + "," + std::to_string(at.y));
  };
  Text().EditFree = [](EditRecord*) { g_text_calls.push_back("free"); };
  Text().EditGetRun = [](EditRecord*, int32_t, TextRun*) -> int32_t {
    g_text_calls.push_back("runs read");
    return 0;
  };
  PigBuilder b({40, 40, 140, 90});
  b.Origin({10, 20, 110, 70});
  b.RawLong(kPigText, PigBytes(12, 0));
  MemHandle pic = b.Block();
  Canvas(120, 60);
  // SetUp does not reset this log, so it is emptied before each drawing whose calls are compared.
  g_text_calls.clear();
  const plat::POINT zero{0, 0};
  ASSERT_EQ(DrawPictureToDc(pic, 0, dc_, 0, 1, 0, &zero), 0u);
  // The window origin (10, 20) is the origin rectangle's corner: logical (10, 20) falls on device
  // (0, 0), and the text can be drawn in the picture's own coordinates.
  EXPECT_EQ(g_text_calls, (std::vector<std::string>{"runs read", "layout into the DC", "draw at 10,20", "free"}));

  Text().EditUnpack = [](const void*, int32_t, uint16_t, plat::HWND) -> EditRecord* { return nullptr; };
  g_text_calls.clear();
  EXPECT_EQ(DrawPictureToDc(pic, 0, dc_, 0, 1, 0, &zero), 4u) << "no edit record";
  EXPECT_TRUE(g_text_calls.empty());
  MemFree(pic);
}

TEST_F(PigPlainTest, BitmapsAndDibsOfPictures) {
  PigBuilder empty({5, 5, 25, 15});
  MemHandle pic = empty.Block();
  plat::HBITMAP bm = PictureToBitmap(pic, 0, 1, 0, 0);
  ASSERT_NE(bm, 0u);
  // The frame (5, 5, 25, 15) gives 20 by 10, hence ten rows of twenty dots, with a line break
  // after each row but the last.
  std::string white;
  for (int y = 0; y < 10; ++y) white += std::string(20, '.') + (y < 9 ? "\n" : "");
  EXPECT_EQ(plat::test::Art(bm), white)
      << "an empty picture gives a white bitmap of its size";
  plat::DeleteObject(bm);
  MemFree(pic);

  pic = Scene().Block();
  MemHandle dib = PictureToDib(pic, 0, 1, 0, 0);
  ASSERT_NE(dib, 0);
  const auto* h = static_cast<const uint8_t*>(MemLock(dib));
  // Only the low two bytes of each little-endian field are read. That is enough for 100 and 50,
  // and a negative height would fail: -50 would read as 65486.
  EXPECT_EQ(h[4] | h[5] << 8, 100);  // width
  EXPECT_EQ(h[8] | h[9] << 8, 50);   // height
  MemUnlock(dib);
  MemFree(dib);
  MemFree(pic);
}

TEST_F(PigPlainTest, StretchedAndClipped) {
  PigBuilder b({0, 0, 10, 10});
  // With the frame off, the fill reaches the edges of both squares, so the pixels at their borders
  // can be checked for the fill colour.
  b.FrameOff().FillFore(kRed).Rect({0, 0, 5, 5}).FillFore(kBlue).Rect({5, 5, 10, 10});
  MemHandle pic = b.Block();
  Canvas(30, 30);
  const plat::RECT source{0, 0, 10, 10}, destination{0, 0, 20, 20};
  EXPECT_EQ(DrawPictureStretched(dc_, pic, 0, &source, &destination), 0u);
  // Ten units become twenty pixels, so the red square's edge at 5 moves to 10: (9, 9) is the last
  // red pixel on the diagonal, (10, 10) the first blue one, and (20, 20) is already outside.
  EXPECT_EQ(At(9, 9), kRed);
  EXPECT_EQ(At(10, 10), kBlue);
  EXPECT_EQ(At(19, 19), kBlue);
  EXPECT_EQ(At(20, 20), kWhite);

  Canvas(30, 30);
  PictureDrawRequest q;
  // The clip is in picture coordinates. Canvas (10, 10) is picture (0, 0) and inside it, while
  // (16, 16) is picture (6, 6), beyond the right edge at 5; taken as canvas coordinates, the clip
  // would have excluded the red square too.
  const plat::RECT clip{0, 0, 5, 30};
  // Drawn at (10, 10): the blue square lies outside the clip and is skipped.
  EXPECT_EQ(DrawPictureClipped(dc_, pic, 0, {10, 10}, &clip, &q), 0u);
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(16, 16), kWhite);
  Canvas(30, 30);
  // Here the position comes from the second rectangle's corner (10, 10), and the clip is again
  // relative to the picture, so the same two pixels are expected.
  const plat::RECT a{0, 0, 5, 30}, bb{10, 10, 20, 20};
  EXPECT_EQ(DrawPictureClippedOffset(dc_, pic, 0, &a, &bb, &q), 0u);
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(16, 16), kWhite);
  MemFree(pic);
}

TEST_F(PigPlainTest, Helpers) {
  // Pairs of error and expected result. An unlisted error such as 77 gives 4, and so does 0, which
  // means the mapping does not report success.
  const std::pair<uint32_t, uint32_t> errors[] = {{8, 4}, {8008, 23}, {8009, 24}, {8011, 25}, {2, 26}, {77, 4}, {0, 4}};
  for (auto [error, result] : errors) EXPECT_EQ(MediaErrorToResult(error), result) << error;

  PigBuilder b({1, 2, 3, 4});
  // The origin differs from the frame in every coordinate, so the result shows which of the two
  // was read.
  b.Origin({-5, -6, 7, 8});
  MemHandle pic = b.Block();
  plat::RECT r{};
  GetPictureOriginRect(pic, 0, &r);
  EXPECT_EQ(r.left, -5);
  EXPECT_EQ(r.bottom, 8);
  MemFree(pic);

  EXPECT_EQ(GetScreenBitsPerPixel(), 32);
  // LOGPALETTE ends in an array of one entry; the two that follow it in the struct make the three
  // consecutive entries that palNumEntries announces.
  struct {
    plat::LOGPALETTE head;
    plat::PALETTEENTRY more[2];
  } lp{};
  lp.head.palVersion = 0x300;
  lp.head.palNumEntries = 3;
  lp.head.palPalEntry[0] = {10, 20, 30, 0};
  lp.more[0] = {40, 50, 60, 0};
  lp.more[1] = {70, 80, 90, 0};
  plat::HPALETTE pal = plat::CreatePalette(&lp.head);
  EXPECT_EQ(GetPaletteEntryCount(pal), 3);
  EXPECT_EQ(GetPaletteEntryCount(0), 0);
  plat::HPALETTE copy = CopyPaletteHandle(pal);
  // Index 1 is lp.more[0], since index 0 sits in the head.
  EXPECT_EQ(GetPaletteEntryRgb(copy, 1), plat::RGB(40, 50, 60));
  EXPECT_EQ(CopyPaletteHandle(0), 0u);
  plat::DeleteObject(copy);
  plat::DeleteObject(pal);

  EXPECT_EQ(PreloadPictureMedia(0x10005), 0u) << "an icon without a picture";
}

// A Display icon of a built piece whose picture (red left half, blue right half, 10 x 4) uses a bitmap
// record: its picture image in both kinds, and the preload.
TEST_F(PigPlainTest, PictureImagesAndPreloadOfAnIcon) {
  plat::test::TempInstallation installation;
  FileChannelFake channel;
  NodeStoreUp();
  {
    PieceBuilder piece;
    const uint16_t root = piece.Root(kNodeMap);
    const uint16_t disp = piece.Display(root, "Picture");
    piece.SetSubtype(disp, 3);
    // The bitmap record is added first because the picture's reference needs both its number and
    // the offset of the image within it.
    BitmapRecordOffsets offsets;
    const uint16_t bitmap = AddBitmapRecord(piece, EncodePictureImage(1, 1, 24, {kGreen}), {}, &offsets);
    PigBuilder b({30, 30, 40, 34});
    b.Origin({0, 0, 10, 4}).FrameOff().FillFore(kRed).Rect({0, 0, 5, 4}).FillFore(kBlue).Rect({5, 0, 10, 4});
    b.BitmapRef(bitmap, {0, 0, 1, 1}, {9, 3, 10, 4}, {9, 3, 10, 4}, offsets.image);
    const PigBytes bytes = b.Bytes();
    // The icon finds its picture through this record number, so the record has to be added and the
    // number stored before the piece is written.
    piece.SetSpecificU16(disp, 4, piece.AddRecord(52, Bytes(bytes.begin(), bytes.end())));
    ASSERT_EQ(piece.Write("C:\\icons.a7p", 1), 0);
    ASSERT_EQ(OpenBuiltWorld("C:\\icons.a7p", 1), 0);
    const NodeId icon = MakeNodeId(1, disp);

    for (uint32_t kind : {0u, 1u}) {
      SCOPED_TRACE(kind);
      PictureImage image;
      ASSERT_EQ(OpenPictureImage(icon, &image, kind), 1);
      EXPECT_EQ(image.width, 10);
      EXPECT_EQ(image.height, 4);
      Canvas(30, 12);
      // Picture pixel (x, y) covers two by two canvas pixels from (2 + 2x, 2 + 2y). Blue starts at
      // x = 5, canvas 12, and the green pixel (9, 3) covers 20 to 21 by 8 to 9.
      const plat::RECT twice{2, 2, 22, 10};
      DrawPictureImage(dc_, &twice, &image);
      EXPECT_EQ(At(2, 2), kRed);
      EXPECT_EQ(At(11, 9), kRed);
      EXPECT_EQ(At(12, 2), kBlue);
      EXPECT_EQ(At(20, 8), kGreen) << "the bitmap record's pixel, doubled";
      EXPECT_EQ(At(23, 5), kWhite);
      EXPECT_EQ(At(1, 1), kWhite);
      ClosePictureImage(&image);
    }
    PictureImage none;
    EXPECT_EQ(OpenPictureImage(MakeNodeId(1, root), &none, 1), 0) << "a map has no picture";
    // The two calls report differently: opening an image returns 1 for success and 0 for none,
    // while the preload returns 0 both for a picture it handled and for a node without one.
    EXPECT_EQ(PreloadPictureMedia(icon), 0u);
    EXPECT_EQ(PreloadPictureMedia(MakeNodeId(1, root)), 0u);
  }
  NodeStoreDown();
}

TEST_F(PigPlainTest, DrawPictureAtOriginWithoutAWindow) {
  // The whole table is copied before the install and put back at the end; the checks between are
  // EXPECTs, which do not leave the test early, so the restore is reached even when one fails.
  const DisplayServices saved = Display();
  InstallPicturePlainServices();
  PigBuilder b({0, 0, 10, 10});
  b.FillFore(kRed).Rect({0, 0, 5, 5});
  MemHandle shapes = b.Block();
  PigBuilder missing({0, 0, 10, 10});
  // This test opens no piece, so record 9 cannot be found: drawing with a charge gives 15, whereas
  // unloading the same picture gives 0.
  missing.BitmapRef(9, {0, 0, 2, 1}, {0, 0, 2, 1}, {0, 0, 2, 1}, 0);
  MemHandle referencing = missing.Block();
  uint32_t budget = 100;
  struct Case {
    const char* what;
    MemHandle picture;
    uint32_t flags;
    int32_t result;
  } cases[] = {
      {"no picture", 0, kDrawCharge, 3},
      {"shapes only", shapes, kDrawCharge | kDrawKeepCached, 0},
      {"a bitmap record that is not there", referencing, kDrawCharge, 15},
      {"unloading", referencing, kDrawUnload, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrawRequest q;
    q.picture = c.picture;
    q.flags = c.flags;
    // All four cases share one budget, so the check after the loop covers them together.
    q.budget = &budget;
    EXPECT_EQ(Display().DrawPictureAtOrigin(&q), c.result);
  }
  EXPECT_EQ(budget, 100u) << "nothing loaded, nothing charged";
  MemFree(shapes);
  MemFree(referencing);
  SetPictureLowMemoryCallback(nullptr);
  Display() = saved;
}

}  // namespace
