/*
 * Puts the real display on top of an engine rig and compares what it paints with stored images.
 * Icons and pictures go into the rig's builder first; Open then opens the rig, resets the screen
 * and palette state, installs the display services and blackens the window. The destructor takes
 * the display's global state down while the rig still exists, since rig_ is destroyed after the
 * destructor's body.
 */
#include "tests/support/display_piece.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "display/bmcache.h"
#include "display/buttondraw.h"
#include "display/buttonstyle.h"
#include "display/displist.h"
#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/objinput.h"
#include "display/palette.h"
#include "display/pigutl.h"
#include "display/screen_w.h"
#include "engine/button.h"
#include "platform/gdi.h"
#include "tests/support/xdisplay.h"
#include "tests/support/text_fake.h"
#include "text/styles.h"

namespace q7test {

namespace {
constexpr uint16_t kPictureRecordType = 52;
}

DisplayPiece::DisplayPiece() { root_ = rig_.Builder().Root(kNodeMap); }

DisplayPiece::~DisplayPiece() {
  if (buttons_) {
    FreeSystemButtonStyles();
    ResetButtonState();
  }
  // Objects get their free message while they are still in the list; the next call discards the
  // list itself.
  SendToFlaggedObjects(nullptr, 0, kMsgFree, nullptr);
  FreeGlobalDisplayList();
  FreePictureHandlers();
  BitmapCacheFree();
  ResetScreenState();
  ResetPaletteState();
}

uint16_t DisplayPiece::DisplayIcon(const char* title, const PigBuilder* picture) {
  PieceBuilder& b = rig_.Builder();
  const uint16_t icon = b.Display(root_, title);
  b.SetSubtype(icon, 3);
  if (picture) {
    const PigBytes bytes = picture->Bytes();
    // The picture is a record of its own, and the icon stores only that record's number, at offset
    // 4 of its specific data.
    b.SetSpecificU16(icon, 4, b.AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())));
  }
  return icon;
}

int DisplayPiece::Open() {
  // Comes first because the steps below need the rig's window and file.
  if (int e = rig_.Open()) return e;
  ResetScreenState();
  ResetPaletteState();
  InstallTextServices();
  PlainTextFake::ReapplyIfLive();
  LoadFileStyles(EngineRig::kFile);
  InstallScreenServices();
  InstallPaletteServices();
  InstallBitmapCacheServices();
  InstallDisplayIcons();
  InitPictureHandlers();
  BitmapCacheInit(40);
  SetPresentationWindow(rig_.window());
  UpdateWindowRect(rig_.window());
  SetBackgroundColour(0xFFFFFF);
  // Black until something is painted (the screen outlives a test's window).
  const plat::HDC dc = plat::GetDC(rig_.window());
  const plat::HBRUSH black = plat::CreateSolidBrush(0);
  const plat::RECT all{0, 0, EngineRig::kWidth, EngineRig::kHeight};
  plat::FillRect(dc, &all, black);
  plat::DeleteObject(black);
  plat::ReleaseDC(rig_.window(), dc);
  return 0;
}

int DisplayPiece::OpenWithButtons() {
  if (int e = Open()) return e;
  InstallDisplayListServices();
  InstallObjectInputServices();
  InstallButtonStyleServices();
  InstallButtonObjectServices();
  // Set before the styles are initialised, so the destructor cleans up even when that step fails.
  buttons_ = true;
  if (InitSystemButtonStyles() != 1) return 1;
  LoadSystemButtonStyles(EngineRig::kFile, 1);
  return 0;
}

plat::COLORREF DisplayPiece::Pixel(int x, int y) const { return plat::test::ScreenPixel(x, y); }

void CompareWindowWithGolden(plat::HWND window, const std::string& golden_dir, const std::string& name) {
  const std::string path = ::testing::TempDir() + name;
  ASSERT_TRUE(plat::SaveWindowPng(window, path.c_str()));
  const std::string golden = golden_dir + "/" + name;
  // Only the variable's presence counts, so an empty value also switches to updating.
  if (std::getenv("Q7_UPDATE_GOLDEN")) {
    RgbImage check;
    // The new image must be readable before the old golden one is removed.
    ASSERT_TRUE(ReadPng(path, &check));
    // Removed first because rename does not replace an existing file on every platform.
    std::remove(golden.c_str());
    ASSERT_EQ(std::rename(path.c_str(), golden.c_str()), 0) << golden;
    GTEST_SKIP() << "wrote " << golden;
  }
  RgbImage now, want;
  ASSERT_TRUE(ReadPng(path, &now));
  std::remove(path.c_str());
  ASSERT_TRUE(ReadPng(golden, &want)) << golden;
  // Sizes must agree before the loop, which uses the bounds of one image to index both.
  ASSERT_EQ(now.width, want.width);
  ASSERT_EQ(now.height, want.height);
  // Every differing pixel is counted, but only the first in row order is remembered, to give the
  // failure message a place to look.
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < now.height; ++y)
    for (int x = 0; x < now.width; ++x)
      if (now.at(x, y) != want.at(x, y) && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
  EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
}

}  // namespace q7test
