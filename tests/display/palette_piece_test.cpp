// The running piece's palette and colours, read from its root icon: property 36 (and what happens when its
// count lies), the background and key colours, and activation on the 8-bit screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "tests/support/engine_rig.h"

namespace q7test {
namespace {

constexpr uint16_t kRoot = 1;

// n distinct colours none of which is static.
std::vector<plat::PALETTEENTRY> Own(int n) {
  std::vector<plat::PALETTEENTRY> out;
  for (int i = 0; i < n; ++i) out.push_back({static_cast<uint8_t>(2 + i / 250), static_cast<uint8_t>(1 + i % 250), 5, 0});
  return out;
}

Bytes PaletteBytes(const std::vector<plat::PALETTEENTRY>& entries) {
  LogPalette p;
  p.entries = entries;
  const std::vector<uint8_t> b = LogPaletteBytes(p);
  return Bytes(b.begin(), b.end());
}

Bytes Colour(uint32_t c) {
  Bytes b(4);
  StoreU32LE(b.data(), c);
  return b;
}

bool Same(const plat::PALETTEENTRY& a, const plat::PALETTEENTRY& b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

class PiecePalette : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::SetScreenDepth(8);
    ResetPaletteState();
    ResetScreenState();
    ASSERT_EQ(InitDisplayColourCaps(), 1);
  }
  void TearDown() override {
    ResetPaletteState();
    ResetScreenState();
    SetColourCaps(DisplayColourCaps{});
    plat::test::SetScreenDepth(32);
  }
};

TEST_F(PiecePalette, ThePiecesPaletteAndColoursComeFromItsRootIcon) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  rig.Builder().SetProp(kRoot, kPropPiecePalette, PaletteBytes(Own(240)));
  rig.Builder().SetProp(kRoot, kPropPieceBackground, Colour(0x00336699));
  rig.Builder().SetProp(kRoot, kPropPieceKeyColour, Colour(0x0000FF00));
  ASSERT_EQ(rig.Open(), 0);
  EXPECT_EQ(GetPieceBackgroundColour(), 0x336699u);
  EXPECT_EQ(GetPieceKeyColour(), 0x00FF00u);
  ASSERT_EQ(ResetPiecePalette(), 1);
  EXPECT_TRUE(CurrentPaletteFromPiece());
  std::vector<plat::PALETTEENTRY> entries(256);
  ASSERT_EQ(plat::GetPaletteEntries(GetCurrentPalette(), 0, 256, entries.data()), 256u);
  // 240 colours, 236 places: the four nearest the static colours went.
  const std::vector<plat::PALETTEENTRY> own = Own(240);
  int kept = 0;
  for (const auto& e : own)
    kept += std::any_of(entries.begin() + 10, entries.begin() + 246, [&e](const auto& x) { return Same(x, e); });
  EXPECT_EQ(kept, 236);
  // The copy for callers that keep their own: the same colours and checksum.
  plat::HPALETTE copy = 0;
  EXPECT_EQ(CreatePiecePalette(&copy), GetCurrentPaletteChecksum());
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, GetCurrentPalette());
  plat::DeleteObject(copy);
}

// A property 36 whose count runs past its bytes is no palette: the built-in one is installed instead.
TEST_F(PiecePalette, APaletteBlockWhoseCountDoesNotFitIsAbsent) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  Bytes lying = PaletteBytes(Own(8));
  StoreU16LE(lying.data() + 2, 4000);
  rig.Builder().SetProp(kRoot, kPropPiecePalette, lying);
  ASSERT_EQ(rig.Open(), 0);
  LogPalette block;
  bool fromPiece = true;
  ASSERT_TRUE(GetDefaultPaletteBlock(&block, &fromPiece));
  EXPECT_FALSE(fromPiece);
  EXPECT_EQ(block.entries.size(), 256u) << "the built-in palette";
  ASSERT_EQ(ResetPiecePalette(), 1);
  EXPECT_NE(GetCurrentPalette(), 0u);
}

TEST_F(PiecePalette, TheWindowColourAttributeGivesTheSystemWindowColour) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  rig.Builder().SetProp(kRoot, kPropPieceBackground, Colour(0x00336699));
  rig.Builder().SetAttribute(kRoot, kAttrWindowColourBackground, 1);
  ASSERT_EQ(rig.Open(), 0);
  EXPECT_EQ(GetPieceBackgroundColour(), plat::GetSysColor(plat::COLOR_WINDOW));
  EXPECT_EQ(GetPieceKeyColour(), 0xFF00FFu) << "no property 31";
}

// A piece that asks for the whole palette takes it while the program is active; deactivating gives the
// static colours back.
TEST_F(PiecePalette, DeactivatingAfterThePieceTookTheWholePaletteRestoresTheStaticColours) {
  EngineRig rig;
  rig.Builder().Root(kNodeMap);
  rig.Builder().SetProp(kRoot, kPropPiecePalette, PaletteBytes(Own(254)));
  rig.Builder().SetAttribute(kRoot, kAttrNoStaticColours, 1);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(ResetPiecePalette(), 1);
  EXPECT_EQ(CurrentPaletteUsesStatic(), 0);
  const plat::HDC screen = plat::GetDC(0);
  RealizePaletteForeground();
  EXPECT_EQ(plat::GetSystemPaletteUse(screen), plat::SYSPAL_NOSTATIC);
  std::vector<plat::PALETTEENTRY> system(256);
  plat::GetSystemPaletteEntries(screen, 0, 256, system.data());
  int found = 0;
  for (const auto& e : Own(254)) found += std::any_of(system.begin(), system.end(), [&e](const auto& x) { return Same(x, e); });
  EXPECT_EQ(found, 254) << "all but black and white reach the system palette";
  RestorePaletteBackground();
  EXPECT_EQ(plat::GetSystemPaletteUse(screen), plat::SYSPAL_STATIC);
  plat::GetSystemPaletteEntries(screen, 0, 256, system.data());
  EXPECT_TRUE(Same(system[3], {128, 128, 0, 0}));
  EXPECT_TRUE(Same(system[255], {255, 255, 255, 0}));
  // Installing anew while active applies it at once.
  RealizePaletteForeground();
  ASSERT_EQ(ResetPiecePalette(), 1);
  EXPECT_EQ(plat::GetSystemPaletteUse(screen), plat::SYSPAL_NOSTATIC);
  RestorePaletteBackground();
  plat::ReleaseDC(0, screen);
}

}  // namespace
}  // namespace q7test
