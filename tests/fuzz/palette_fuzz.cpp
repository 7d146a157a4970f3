// Palette blocks from pieces (property 36) and saved palette records from the learner's records file: any
// bytes are read or refused without reading past them; a block that is read writes back as the bytes it
// came from, adapts to a full palette screen, and a saved record installs or falls back without leaking.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "display/palette.h"
#include "platform/gdi.h"

namespace {

DisplayColourCaps PaletteScreen() {
  DisplayColourCaps caps;
  caps.paletteSize = 256;
  caps.staticCount = 20;
  for (uint32_t i = 0; i < 20; ++i)
    caps.staticColours[i] = {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(255 - i * 7), static_cast<uint8_t>(i), 0};
  return caps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);  // exactly the block, so a read past it is caught
  static const DisplayColourCaps caps = PaletteScreen();
  if (mode & 1) {
    // A saved palette record, through the restore of the window state.
    static const int start = plat::test::LiveGdiObjects();
    SetColourCaps(caps);
    SavedPalette saved;
    if (ReadSavedPalette(bytes.data(), bytes.size(), &saved) && SavedPaletteBytes(saved).size() > bytes.size())
      std::abort();
    RestoreSavedPaletteBytes(bytes.data(), bytes.size());
    ResetPaletteState();
    if (plat::test::LiveGdiObjects() != start) std::abort();
    return 0;
  }
  LogPalette palette;
  if (!ReadLogPalette(bytes.data(), bytes.size(), &palette)) return 0;
  const std::vector<uint8_t> back = LogPaletteBytes(palette);
  if (back.size() > bytes.size() || !std::equal(back.begin(), back.end(), bytes.begin())) std::abort();
  PaletteChecksum(palette);
  if (!AdaptPaletteToSystem(&palette, (mode >> 1) & 1, caps) || palette.entries.size() != caps.paletteSize)
    std::abort();
  PaletteChecksum(palette);
  return 0;
}
