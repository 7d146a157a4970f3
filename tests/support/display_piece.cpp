#include "tests/support/display_piece.h"

#include "display/bmcache.h"
#include "display/dispicon.h"
#include "display/dobject.h"
#include "display/palette.h"
#include "display/pigutl.h"
#include "display/screen_w.h"
#include "platform/gdi.h"
#include "tests/support/text_fake.h"
#include "text/styles.h"

namespace q7test {

namespace {
constexpr uint16_t kPictureRecordType = 52;
}

DisplayPiece::DisplayPiece() { root_ = rig_.Builder().Root(kNodeMap); }

DisplayPiece::~DisplayPiece() {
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
    b.SetSpecificU16(icon, 4, b.AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())));
  }
  return icon;
}

int DisplayPiece::Open() {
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

plat::COLORREF DisplayPiece::Pixel(int x, int y) const { return plat::test::ScreenPixel(x, y); }

}  // namespace q7test
