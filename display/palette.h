// Colours and palettes. On a palette screen (8 bits per pixel) every picture of a piece is drawn through
// one logical palette: the piece's own (property 36 of its root icon) or a built-in one (resources of type
// 264, ids 16 and 256), adapted to the system's static colours, realised in the presentation window while
// the program is active, and named by a checksum so that pictures made for it skip colour matching. The
// piece's background and key colours come from its root icon too.
//
// The pure part (palette.cpp): palette blocks and their checks, the adaptation and the checksum as
// functions of the screen's capabilities. The device part (palette_w.cpp): the capabilities, the current
// palette and its activation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mem32_w.h"
#include "platform/gdi.h"

// ---- Pure part.

// A LOGPALETTE as stored: u16 version, u16 entry count, then {red, green, blue, flags} per entry.
constexpr uint16_t kLogPaletteVersion = 0x300;
constexpr size_t kLogPaletteHeader = 4;
struct LogPalette {
  uint16_t version = kLogPaletteVersion;
  std::vector<plat::PALETTEENTRY> entries;
};

// What the screen offers (filled once at start-up). paletteSize 0: no palette screen, every palette
// operation is plain.
constexpr uint32_t kMaxStaticColours = 20;
struct DisplayColourCaps {
  uint32_t paletteSize = 0;
  uint32_t staticCount = 0;  // at most 20
  // The first staticCount / 2 entries of the system palette, then its last staticCount / 2.
  plat::PALETTEENTRY staticColours[kMaxStaticColours] = {};
};

// Reads a palette block. Its entry count must fit its length: a block shorter than its header or than
// its count of entries is absent (false).
bool ReadLogPalette(const uint8_t* bytes, size_t length, LogPalette* out);
std::vector<uint8_t> LogPaletteBytes(const LogPalette& palette);
// Over the 4 + 4 x count bytes of the block: c = (c rotated right by 8) XOR byte, from 0.
uint32_t PaletteChecksum(const LogPalette& palette);
// Fits the palette to the system: duplicates and reserved colours out, the colours nearest to the
// reserved ones trimmed until the rest fit, the reserved colours at both ends and PC_NOCOLLAPSE between.
// Without a palette screen nothing changes. Always succeeds here (the block is a vector).
bool AdaptPaletteToSystem(LogPalette* palette, int32_t useStatic, const DisplayColourCaps& caps);

// A built-in palette resource: a RIFF palette file whose LOGPALETTE starts at byte 20.
constexpr size_t kRiffPaletteOffset = 20;
bool ReadRiffPalette(const uint8_t* bytes, size_t length, LogPalette* out);

// The saved palette record of the window state: {u16 0, u32 use static colours, LOGPALETTE}; an entry
// count of 0 stands for the piece's own palette.
constexpr size_t kSavedPaletteHeader = 6;
struct SavedPalette {
  uint16_t kind = 0;  // 0 is the only kind restored
  uint32_t useStatic = 1;
  LogPalette palette;
};
std::vector<uint8_t> SavedPaletteBytes(const SavedPalette& saved);
// False for a record shorter than its header or whose palette block is absent.
bool ReadSavedPalette(const uint8_t* bytes, size_t length, SavedPalette* out);

// ---- Device part.

// Attributes and properties of the root icon.
constexpr uint16_t kPropPieceBackground = 26;
constexpr uint16_t kPropPieceKeyColour = 31;
constexpr uint16_t kPropPiecePalette = 36;
constexpr uint32_t kAttrWindowColourBackground = 0x020A0410;
constexpr uint32_t kAttrNoStaticColours = 0x02010520;
constexpr uint16_t kPaletteResourceType = 264;
constexpr uint16_t kPaletteResourceLowDepth = 16;  // screens below 8 bits per pixel
constexpr uint16_t kPaletteResourceFull = 256;
// The Kivo host notification that the system palette changed.
constexpr int32_t kKivoNotifyPaletteChanged = 4;

int32_t InitDisplayColourCaps();  // 1, 0 when no screen DC
const DisplayColourCaps& ColourCaps();
void SetColourCaps(const DisplayColourCaps& caps);  // tests

plat::COLORREF GetPieceBackgroundColour();
plat::COLORREF GetPieceKeyColour();

plat::HPALETTE GetCurrentPalette();
uint32_t GetCurrentPaletteChecksum();
int32_t CurrentPaletteUsesStatic();
int32_t CurrentPaletteFromPiece();
void DeleteCurrentPalette();
void SelectRealizePalette(plat::HDC dc);
void PushPaletteBackground(int32_t flag);
int32_t GetPaletteBackgroundCount();

// The block to use without one: the piece's property 36 on a screen of 8 bits or more with a running
// piece, else the built-in resource (also when the piece's block is absent).
bool GetDefaultPaletteBlock(LogPalette* out, bool* fromPiece);
// Adapts (a copy of) the block, or the default without one; with out a palette handle. The checksum, 0
// on failure.
uint32_t LoadPaletteData(const LogPalette* block, int32_t useStatic, plat::HPALETTE* out);
int32_t InstallPalette(const LogPalette* block, int32_t useStatic);
void SetCurrentPalette(plat::HPALETTE palette, uint32_t checksum, int32_t fromPiece, int32_t useStatic);
int32_t ResetPiecePalette();
uint32_t CreatePiecePalette(plat::HPALETTE* out);
void ForgetPiecePalette();

// The saved palette record of the current state (size 10 + 4 x count) and its restore. A record that is
// not kind 0, is absent or damaged, or cannot be installed falls back to the piece's palette.
MemHandle SaveCurrentPalette(uint32_t* size);
void RestoreSavedPalette(MemHandle record);
void RestoreSavedPaletteBytes(const uint8_t* record, size_t length);
// The window state's pair (the same as the two above).
MemHandle SavePaletteRecord(uint32_t* size);
void RestorePaletteRecord(MemHandle record);
void RestorePaletteRecord(const uint8_t* record, size_t length);

// flags 0x01: no static colours, 0x04: static colours, 0x08: as the piece asks.
int32_t SetPaletteFromHandle(plat::HPALETTE palette, int32_t flags, int32_t keepHandle);
int32_t ApplySystemPaletteUse(int32_t useStatic);
void RealizePaletteForeground();
void RestorePaletteBackground();
void HandlePaletteChanged(plat::HWND window);
void ReturnFocusToWindow();

// Fills Display()'s palette and colour entries.
void InstallPaletteServices();
// No palette, nothing kept, inactive, background count 0 (the capabilities stay).
void ResetPaletteState();
