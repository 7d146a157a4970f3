// Pictures from piece records, hit-tested and converted: any bytes opened as a picture must be hit-tested
// at a few points (the same bytes standing in for the bitmap record that by-reference bitmaps name),
// converted from and to the other byte order (with a piece palette, so that palette-index records are
// rebuilt) and hit-tested again, without reading or writing outside the blocks, and leave no memory or
// GDI object behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/pighit.h"
#include "display/pigswap.h"
#include "platform/gdi.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
MemHandle g_record = 0;

MemHandle GetRecordCopy(uint32_t) {
  if (!g_record) g_record = MemNewCopy(g_data, static_cast<int32_t>(g_size));
  return g_record;
}
void ReleaseRecordCopy(uint32_t) {
  if (g_record) MemFree(g_record);
  g_record = 0;
}

plat::HPALETTE PiecePalette() {
  static plat::HPALETTE palette = [] {
    uint8_t block[4 + 4 * 4] = {};
    auto* lp = reinterpret_cast<plat::LOGPALETTE*>(block);
    lp->palVersion = 0x300;
    lp->palNumEntries = 4;
    lp->palPalEntry[0] = {255, 0, 0, 0};
    lp->palPalEntry[1] = {0, 255, 0, 0};
    lp->palPalEntry[2] = {0, 0, 255, 0};
    lp->palPalEntry[3] = {255, 255, 255, 0};
    return plat::CreatePalette(lp);
  }();
  return palette;
}

void HitEverywhere(MemHandle block) {
  const plat::POINT points[] = {{0, 0}, {10, 10}, {50, 50}, {-5, 3}, {300, 200}, {32767, -32768}};
  for (const auto& p : points)
    for (uint32_t skipText : {0u, 1u}) HitTestPicture(block, 1, p.x, p.y, {p.x - 2, p.y - 2, p.x + 2, p.y + 2}, skipText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static int start = [] {
    PiecePalette();
    return plat::test::LiveGdiObjects();
  }();
  g_data = data;
  g_size = size;
  PigBitmapRecords().get = GetRecordCopy;
  PigBitmapRecords().release = ReleaseRecordCopy;
  Display().GetCurrentPaletteChecksum = []() -> uint32_t { return 0x5A5A5A5A; };
  Display().GetCurrentPalette = []() -> plat::HGDIOBJ { return PiecePalette(); };

  MemHandle block = MemNewCopy(data, static_cast<int32_t>(size));
  if (!block && size) return 0;
  HitEverywhere(block);
  for (uint32_t fromOther : {1u, 0u}) {
    MemHandle copy = MemNewCopy(data, static_cast<int32_t>(size));
    if (!copy) continue;
    SwapPicture(copy, 1, 0, fromOther);
    HitEverywhere(copy);
    SwapPicture(copy, 1, 0, fromOther ? 0 : 1);
    MemFree(copy);
  }
  if (block) MemFree(block);
  if (g_record) std::abort();  // every record loaded was given back
  if (plat::test::LiveGdiObjects() != start) std::abort();
  return 0;
}
