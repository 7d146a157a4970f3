// SetPalette: the presentation window's palette from a palette file (RIFF "PAL ") or from the colour
// table of a Windows bitmap, or back to the piece's own palette.
#pragma once
#include <cstddef>
#include <cstdint>

void InstallPaletteFunctions();

// The palette a file's first bytes hold: version, count (at most 256) and entries {red, green, blue,
// flags}. Only entries that lie within the bytes given are taken: a RIFF count above them is cut to
// them, a bitmap whose colour table does not fit is refused.
struct FilePalette {
  uint16_t version = 0;
  uint16_t count = 0;
  uint8_t entries[256][4] = {};
};
// The most bytes ParsePaletteFile reads of a file (a bitmap's two headers and a 256-colour table).
constexpr size_t kPaletteFileReadMax = 14 + 40 + 256 * 4;
// true with the palette; false for bytes that are neither form (SetPalette's result 4).
bool ParsePaletteFile(const uint8_t* data, size_t size, FilePalette* out);

// The presentation window's message that puts the piece's own palette back.
constexpr uint32_t kMsgResetPalette = 0x6006;
