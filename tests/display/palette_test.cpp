// Palettes: the adaptation to the static colours, the checksum, palette blocks and their checks, the
// built-in palettes, the saved palette record, activation on the 8-bit screen, and the piece's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/byteio.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "engine/services.h"
#include "platform/window.h"
#include "tests/support/gdicanvas.h"
#include "tests/support/services_fake.h"

namespace {

// The classic static colours, written out here from the system's table of the 8-bit screen.
const plat::PALETTEENTRY kStatics[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

// Filled by hand, so the adaptation tests need no 8-bit screen set up first.
DisplayColourCaps PaletteScreen() {
  DisplayColourCaps caps;
  caps.paletteSize = 256;
  caps.staticCount = 20;
  std::copy(std::begin(kStatics), std::end(kStatics), caps.staticColours);
  return caps;
}

// Flags are left out because adaptation rewrites them; tests that care check peFlags separately.
bool Same(const plat::PALETTEENTRY& a, const plat::PALETTEENTRY& b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// n distinct colours none of which is static: greens 1..n with red 1 and blue 3 (far from every static).
std::vector<plat::PALETTEENTRY> Distinct(int n) {
  std::vector<plat::PALETTEENTRY> out;
  // Green runs 1 to 250 and then red steps up, so entry 250 is (2, 1, 3). This keeps the colours
  // distinct without overflowing a byte.
  for (int i = 0; i < n; ++i) out.push_back({static_cast<uint8_t>(1 + i / 250), static_cast<uint8_t>(1 + i % 250), 3, 0});
  return out;
}

// The three examples: static colours kept in place, the nearest trimmed, the two ends without statics.
TEST(AdaptPalette, APieceOf256WithTheStaticColoursKeepsItsOtherColoursInTheMiddle) {
  LogPalette p;
  p.entries = Distinct(236);
  // The statics are mixed in among the piece's own colours.
  for (int i = 0; i < 20; ++i) p.entries.insert(p.entries.begin() + 11 * i, kStatics[i]);
  // Static i lands at index 11 * i, the last at 209, with ten of the piece's own colours between
  // neighbours. None but the first is already in its final place.
  ASSERT_EQ(p.entries.size(), 256u);
  const std::vector<plat::PALETTEENTRY> own = Distinct(236);
  // The second argument says whether the static colours are kept: 1 reserves all twenty, 0 only
  // black and white.
  ASSERT_TRUE(AdaptPaletteToSystem(&p, 1, PaletteScreen()));
  ASSERT_EQ(p.entries.size(), 256u);
  // The twenty statics are split over the two ends, 0 to 9 at the bottom and 10 to 19 at 246 to
  // 255, which leaves 236 places between them.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(Same(p.entries[static_cast<size_t>(i)], kStatics[i])) << i;
    EXPECT_TRUE(Same(p.entries[static_cast<size_t>(246 + i)], kStatics[10 + i])) << i;
    EXPECT_EQ(p.entries[static_cast<size_t>(i)].peFlags, 0);
  }
  // The piece's own colours close up but keep their order. PC_NOCOLLAPSE asks the system to give
  // each its own entry instead of matching it to an existing one; the statics need no such flag.
  for (int i = 0; i < 236; ++i) {
    EXPECT_TRUE(Same(p.entries[static_cast<size_t>(10 + i)], own[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(p.entries[static_cast<size_t>(10 + i)].peFlags, plat::PC_NOCOLLAPSE) << i;
  }
}

TEST(AdaptPalette, TooManyColoursLoseThoseNearestTheStaticColours) {
  LogPalette p;
  p.entries = Distinct(236);
  // Four more that lie next to static colours (one step from white, black, red and blue).
  const plat::PALETTEENTRY near[] = {{254, 255, 255, 0}, {1, 0, 0, 0}, {255, 0, 1, 0}, {0, 1, 255, 0}};
  // Inserted in the middle, so cutting the surplus from either end of the list would not remove
  // them. 240 colours compete for 236 places, so exactly these four must go.
  for (const auto& e : near) p.entries.insert(p.entries.begin() + 50, e);
  ASSERT_EQ(p.entries.size(), 240u);
  ASSERT_TRUE(AdaptPaletteToSystem(&p, 1, PaletteScreen()));
  for (const auto& e : near)
    EXPECT_TRUE(std::none_of(p.entries.begin() + 10, p.entries.begin() + 246,
                             [&e](const plat::PALETTEENTRY& x) { return Same(x, e); }))
        << int(e.peRed) << "," << int(e.peGreen) << "," << int(e.peBlue);
  const std::vector<plat::PALETTEENTRY> own = Distinct(236);
  for (int i = 0; i < 236; ++i) EXPECT_TRUE(Same(p.entries[static_cast<size_t>(10 + i)], own[static_cast<size_t>(i)])) << i;
}

TEST(AdaptPalette, WithoutStaticColoursOnlyBlackAndWhiteAreReserved) {
  LogPalette p;
  p.entries = Distinct(254);
  // White goes in first and moves to 101 when black is inserted at 7. Both therefore have to be
  // found by colour and moved to the ends, leaving 1 to 254 for the other colours.
  p.entries.insert(p.entries.begin() + 100, {255, 255, 255, 0});
  p.entries.insert(p.entries.begin() + 7, {0, 0, 0, 0});
  ASSERT_TRUE(AdaptPaletteToSystem(&p, 0, PaletteScreen()));
  EXPECT_TRUE(Same(p.entries[0], {0, 0, 0, 0}));
  EXPECT_TRUE(Same(p.entries[255], {255, 255, 255, 0}));
  const std::vector<plat::PALETTEENTRY> own = Distinct(254);
  for (int i = 0; i < 254; ++i) {
    EXPECT_TRUE(Same(p.entries[static_cast<size_t>(1 + i)], own[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(p.entries[static_cast<size_t>(1 + i)].peFlags, plat::PC_NOCOLLAPSE);
  }
}

TEST(AdaptPalette, DuplicatesGoAndShortPalettesAreFilledWithZeroEntries) {
  LogPalette p;
  // Duplicates are judged by colour alone: the two 9, 9, 9 entries differ in flags and still
  // become one. The first of each is kept in order, at 10 and 11, and the places from 12 to 245
  // are filled with black.
  p.entries = {{9, 9, 9, 0}, {5, 6, 7, 1}, {9, 9, 9, 2}, {5, 6, 7, 0}};
  ASSERT_TRUE(AdaptPaletteToSystem(&p, 1, PaletteScreen()));
  ASSERT_EQ(p.entries.size(), 256u);
  EXPECT_TRUE(Same(p.entries[10], {9, 9, 9, 0}));
  EXPECT_TRUE(Same(p.entries[11], {5, 6, 7, 0}));
  EXPECT_TRUE(Same(p.entries[12], {0, 0, 0, 0}));
  EXPECT_EQ(p.entries[200].peFlags, plat::PC_NOCOLLAPSE);
}

TEST(AdaptPalette, AScreenWithoutAPaletteLeavesTheBlockAsItIs) {
  LogPalette p;
  // Two equal blacks and an odd flag value would both be changed by a real adaptation. Default
  // capabilities have no palette, so the call succeeds and touches nothing.
  p.entries = {{0, 0, 0, 0}, {0, 0, 0, 0}, {7, 7, 7, 9}};
  const LogPalette before = p;
  ASSERT_TRUE(AdaptPaletteToSystem(&p, 1, DisplayColourCaps{}));
  ASSERT_EQ(p.entries.size(), before.entries.size());
  EXPECT_EQ(p.entries[2].peFlags, 9);
}

// The checksum: each byte XORed into the word rotated right by 8, over the header and the entries.
TEST(PaletteChecksum, RotatesRightAndXorsEachByte) {
  struct Case {
    std::vector<plat::PALETTEENTRY> entries;
    uint32_t expected;
  };
  // Worked by hand. 00 03 00 00: 0, 3, 0x03000000, 0x00030000.
  // 00 03 01 00 0A 0B 0C 00: ..., 0x01030000, 0x0001030A, 0x0A000108, 0x080A000D, 0x0D080A00.
  const Case cases[] = {{{}, 0x00030000u}, {{{0x0A, 0x0B, 0x0C, 0}}, 0x0D080A00u}};
  for (const Case& c : cases) {
    LogPalette p;
    p.entries = c.entries;
    EXPECT_EQ(PaletteChecksum(p), c.expected) << c.entries.size();
  }
  LogPalette flagged;
  flagged.entries = {{0x0A, 0x0B, 0x0C, plat::PC_NOCOLLAPSE}};
  // PC_NOCOLLAPSE is 4 and goes into the last byte, giving 0x0D080A04. A palette therefore has a
  // different checksum before and after adaptation sets its flags.
  EXPECT_NE(PaletteChecksum(flagged), 0x0D080A00u) << "the flags count too";
}

// A palette block's entry count must fit its length, else the block is absent.
TEST(PaletteBlocks, ACountThatDoesNotFitTheLengthMakesTheBlockAbsent) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool present;
    size_t count;
  };
  // A block needs 4 + 4 * count bytes. Count 2 needs 12 and is refused with 8, while a count of 0
  // is a valid empty palette and bytes after the last entry are ignored. For the empty case data()
  // may be null, with length 0.
  const Case cases[] = {
      {{}, false, 0},
      {{0x00, 0x03, 0x00}, false, 0},
      {{0x00, 0x03, 0x00, 0x00}, true, 0},
      {{0x00, 0x03, 0x01, 0x00, 1, 2, 3, 0}, true, 1},
      {{0x00, 0x03, 0x02, 0x00, 1, 2, 3, 0}, false, 0},
      {{0x00, 0x03, 0xFF, 0xFF, 1, 2, 3, 0}, false, 0},
      {{0x00, 0x03, 0x01, 0x00, 1, 2, 3, 0, 9, 9}, true, 1},
  };
  for (const Case& c : cases) {
    LogPalette p;
    EXPECT_EQ(ReadLogPalette(c.bytes.data(), c.bytes.size(), &p), c.present) << c.bytes.size();
    if (c.present) {
      EXPECT_EQ(p.entries.size(), c.count);
    }
  }
  LogPalette p;
  p.version = 0x300;
  p.entries = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const std::vector<uint8_t> bytes = LogPaletteBytes(p);
  // Version and count are little-endian words, followed by four bytes for each entry: red, green,
  // blue, flags.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x03, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PaletteBlocks, SavedRecordsRoundTripAndDamagedOnesAreRefused) {
  SavedPalette s;
  s.useStatic = 0;
  s.palette.entries = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  const std::vector<uint8_t> bytes = SavedPaletteBytes(s);
  // Six bytes come before the palette block and its header takes four more, which puts the entry
  // count at offset 8.
  ASSERT_EQ(bytes.size(), 10u + 4 * 2);
  SavedPalette back;
  ASSERT_TRUE(ReadSavedPalette(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.kind, 0);
  EXPECT_EQ(back.useStatic, 0u);
  ASSERT_EQ(back.palette.entries.size(), 2u);
  EXPECT_TRUE(Same(back.palette.entries[1], {4, 5, 6, 0}));
  std::vector<uint8_t> lying = bytes;
  // 300 entries would need 1210 bytes, and the record has 18.
  StoreU16LE(lying.data() + 8, 300);  // more entries than the record holds
  EXPECT_FALSE(ReadSavedPalette(lying.data(), lying.size(), &back));
  // Five bytes end inside the fixed part, and one byte less than the full size cuts the last
  // entry. Both must fail without a partial read.
  EXPECT_FALSE(ReadSavedPalette(bytes.data(), 5, &back));
  EXPECT_FALSE(ReadSavedPalette(bytes.data(), bytes.size() - 1, &back));
}

// ---- The device side.

class PaletteDevice : public q7test::GdiCanvasTest {
 protected:
  // The palette, screen and capability state is global, so it is cleared before and after each
  // test. With no current piece file, the palette and colours fall back to the built-in ones.
  void SetUp() override {
    GdiCanvasTest::SetUp();
    plat::test::ResetWindowSystem();
    ResetPaletteState();
    ResetScreenState();
    engine->CurrentPieceFile = 0;
  }
  void TearDown() override {
    ResetPaletteState();
    ResetScreenState();
    // Left at 256 entries, the global capabilities would make later tests adapt palettes as if on
    // an 8-bit screen.
    SetColourCaps(DisplayColourCaps{});
    plat::test::ResetWindowSystem();
    GdiCanvasTest::TearDown();
  }
  void EightBitScreen() {
    // The depth must be set first, because the capabilities are taken from the screen at the time
    // of the call. A failed ASSERT here leaves only this helper, not the test that called it.
    plat::test::SetScreenDepth(8);
    ASSERT_EQ(InitDisplayColourCaps(), 1);
  }
  ScopedServices<EngineServices> engine{Engine()};
  ScopedServices<DisplayServices> display{Display()};
  ScopedServices<ShellServices> shell{Shell()};
};

TEST_F(PaletteDevice, TheCapabilitiesOfEachScreen) {
  ASSERT_EQ(InitDisplayColourCaps(), 1);
  EXPECT_EQ(ColourCaps().paletteSize, 0u) << "true colour";
  EightBitScreen();
  EXPECT_EQ(ColourCaps().paletteSize, 256u);
  EXPECT_EQ(ColourCaps().staticCount, 20u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Same(ColourCaps().staticColours[i], kStatics[i])) << i;
}

// Without a piece the built-in palette of 256 colours is installed; its checksum names its adapted form.
TEST_F(PaletteDevice, TheBuiltInPaletteWithoutAPiece) {
  EightBitScreen();
  LogPalette builtIn;
  // Starts as true so that the check below proves the call wrote false.
  bool fromPiece = true;
  ASSERT_TRUE(GetDefaultPaletteBlock(&builtIn, &fromPiece));
  EXPECT_FALSE(fromPiece);
  ASSERT_EQ(builtIn.entries.size(), 256u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Same(builtIn.entries[static_cast<size_t>(i)], kStatics[i]));
  ASSERT_EQ(ResetPiecePalette(), 1);
  ASSERT_NE(GetCurrentPalette(), 0u);
  // Installing adapts the palette first, so the expected checksum has to come from an adapted
  // copy, not from the block as returned.
  LogPalette adapted = builtIn;
  AdaptPaletteToSystem(&adapted, 1, ColourCaps());
  EXPECT_EQ(GetCurrentPaletteChecksum(), PaletteChecksum(adapted));
  // With a count of 0 and no buffer, GDI returns the number of entries in the palette.
  EXPECT_EQ(plat::GetPaletteEntries(GetCurrentPalette(), 0, 0, nullptr), 256u);
  // Below 8 bits the sixteen colours.
  DisplayColourCaps none;
  // The capabilities now report no palette, yet 256 colours are still returned: a palette size of
  // 0 alone does not select the smaller set.
  SetColourCaps(none);
  plat::test::SetScreenDepth(32);
  ASSERT_TRUE(GetDefaultPaletteBlock(&builtIn, &fromPiece));
  EXPECT_EQ(builtIn.entries.size(), 256u) << "a true-colour screen has 32 bits";
}

// The saved record: the piece's palette saves no entries; another palette saves all of them; a damaged
// record falls back to the piece's palette.
TEST_F(PaletteDevice, TheSavedRecordRoundTrips) {
  EightBitScreen();
  ASSERT_EQ(ResetPiecePalette(), 1);
  const uint32_t pieceChecksum = GetCurrentPaletteChecksum();
  uint32_t size = 0;
  // The caller owns the returned handle and must free it. Ten bytes are the fixed part with an
  // entry count of 0.
  MemHandle saved = SavePaletteRecord(&size);
  ASSERT_NE(saved, 0u);
  EXPECT_EQ(size, 10u);
  MemFree(saved);

  LogPalette own;
  own.entries = Distinct(30);
  ASSERT_EQ(InstallPalette(&own, 0), 1);
  const uint32_t ownChecksum = GetCurrentPaletteChecksum();
  saved = SavePaletteRecord(&size);
  // The 30 colours were filled up to 256 when installed, so the record saves the adapted palette,
  // 1034 bytes, and not the short one passed in.
  EXPECT_EQ(size, 10u + 4 * 256);
  ResetPiecePalette();
  EXPECT_EQ(GetCurrentPaletteChecksum(), pieceChecksum);
  RestorePaletteRecord(saved);
  // Restoring adapts the saved entries again. The checksum matches only if that second pass
  // changes neither order nor flags.
  EXPECT_EQ(GetCurrentPaletteChecksum(), ownChecksum) << "an adapted palette adapts to itself";
  EXPECT_EQ(CurrentPaletteUsesStatic(), 0);

  // Damaged: the entry count does not fit.
  std::vector<uint8_t> bad(static_cast<size_t>(MemSize(saved)));
  // The bytes are copied out while the block is locked, since the handle is unlocked and freed
  // before the damaged copy is used.
  std::memcpy(bad.data(), MemLock(saved), bad.size());
  MemUnlock(saved);
  MemFree(saved);
  // 2000 entries would need 8010 bytes.
  StoreU16LE(bad.data() + 8, 2000);
  RestorePaletteRecord(bad.data(), bad.size());
  EXPECT_EQ(GetCurrentPaletteChecksum(), pieceChecksum);
  EXPECT_EQ(CurrentPaletteUsesStatic(), 1);
  // Another kind of record, or none.
  InstallPalette(&own, 0);
  std::vector<uint8_t> other = bad;
  StoreU16LE(other.data(), 1);
  // A count of 0 fits the ten bytes exactly, so the length is in order and only the kind, 1
  // instead of 0, can cause the fallback.
  StoreU16LE(other.data() + 8, 0);
  RestorePaletteRecord(other.data(), 10);
  EXPECT_EQ(GetCurrentPaletteChecksum(), pieceChecksum);
}

// SelectRealizePalette puts the current palette into a DC: palette-relative colours then come from it.
TEST_F(PaletteDevice, DrawingGoesThroughTheCurrentPalette) {
  EightBitScreen();
  LogPalette own;
  own.entries = {{10, 200, 30, 0}};
  ASSERT_EQ(InstallPalette(&own, 1), 1);
  const plat::HDC screen = plat::GetDC(0);
  SelectRealizePalette(screen);
  // The high byte 2 marks a palette-relative colour, matched against the palette selected in the
  // DC. (12, 198, 33) is 2, 2 and 3 steps from the one installed colour, so that colour comes back
  // exactly.
  const plat::COLORREF c = plat::GetNearestColor(screen, 0x02000000 | plat::RGB(12, 198, 33));
  EXPECT_EQ(c, plat::RGB(10, 200, 30));
  plat::ReleaseDC(0, screen);
}

TEST_F(PaletteDevice, SetPaletteFromHandleKeepsOrCopiesTheHandle) {
  EightBitScreen();
  LogPalette own;
  own.entries = Distinct(5);
  plat::HPALETTE handle = 0;
  LoadPaletteData(&own, 1, &handle);
  ASSERT_NE(handle, 0u);
  // With 0x01 the handle itself becomes the current palette, so the test does not delete it. No
  // checksum is worked out for it and it stays 0.
  EXPECT_EQ(SetPaletteFromHandle(handle, 0x01, 1), 1);
  EXPECT_EQ(GetCurrentPalette(), handle) << "kept as it is";
  EXPECT_EQ(GetCurrentPaletteChecksum(), 0u);
  EXPECT_EQ(CurrentPaletteUsesStatic(), 0);
  plat::HPALETTE second = 0;
  LoadPaletteData(&own, 1, &second);
  // This time the handle is used up: GetObjectType answers 0 for it afterwards, so a caller must
  // not touch it again. The last argument runs opposite to CurrentPaletteUsesStatic in these two
  // calls: 1 ended with 0, and 0 ends with 1.
  EXPECT_EQ(SetPaletteFromHandle(second, 0x04, 0), 1);
  EXPECT_NE(GetCurrentPalette(), second) << "a copy is installed and the handle deleted";
  EXPECT_EQ(plat::GetObjectType(second), 0u);
  EXPECT_EQ(CurrentPaletteUsesStatic(), 1);
}

TEST_F(PaletteDevice, WithoutAPieceTheColoursAreWhiteAndMagenta) {
  EXPECT_EQ(GetPieceBackgroundColour(), 0xFFFFFFu);
  EXPECT_EQ(GetPieceKeyColour(), 0xFF00FFu);
  // The same answers must come through the service table once it is filled in. The checksum is 0
  // because no palette has been installed since SetUp cleared the state.
  InstallPaletteServices();
  EXPECT_EQ(Display().GetPieceBackgroundColour(), 0xFFFFFFu);
  EXPECT_EQ(Display().GetPieceKeyColour(), 0xFF00FFu);
  EXPECT_EQ(Display().GetCurrentPaletteChecksum(), 0u);
}

}  // namespace
