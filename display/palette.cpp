// Palette blocks, the adaptation to the system's static colours and the checksum: pure functions of the
// bytes and the screen's capabilities.
#include "display/palette.h"

#include <algorithm>
#include <cstdlib>

#include "base/byteio.h"

namespace {

// The flags byte is left out, so entries that differ only in peFlags count as duplicates.
bool SameColour(const plat::PALETTEENTRY& a, const plat::PALETTEENTRY& b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// The sum of the three channel differences, from 0 for equal colours to 765 between black and
// white.
int Distance(const plat::PALETTEENTRY& a, const plat::PALETTEENTRY& b) {
  return std::abs(a.peRed - b.peRed) + std::abs(a.peGreen - b.peGreen) + std::abs(a.peBlue - b.peBlue);
}

// Removes the count entries nearest to the reserved colours, at most reserved.size() per round: pairs
// (entry, reserved colour) by rising distance, each entry taken once, removed from the highest index down.
void TrimNearest(std::vector<plat::PALETTEENTRY>* entries, const std::vector<plat::PALETTEENTRY>& reserved,
                 size_t count) {
  struct Pair {
    int distance;
    size_t entry;
  };
  while (count > 0 && !entries->empty() && !reserved.empty()) {
    std::vector<Pair> pairs;
    pairs.reserve(entries->size() * reserved.size());
    for (size_t i = 0; i < entries->size(); ++i)
      for (const plat::PALETTEENTRY& r : reserved) pairs.push_back({Distance((*entries)[i], r), i});
    // The stable sort keeps entries of equal distance in palette order, so the same palette is
    // trimmed the same way each time and its checksum stays repeatable.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
    // With 30 entries to remove and 20 reserved colours, the first round takes 20 and the second
    // 10.
    const size_t round = std::min(count, reserved.size());
    std::vector<size_t> taken;
    for (const Pair& p : pairs) {
      if (taken.size() == round) break;
      if (std::find(taken.begin(), taken.end(), p.entry) == taken.end()) taken.push_back(p.entry);
    }
    // Erasing from the highest index down keeps the lower indices in taken valid.
    std::sort(taken.begin(), taken.end(), std::greater<size_t>());
    for (size_t i : taken) entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
    count -= taken.size();
  }
}

}  // namespace

bool ReadLogPalette(const uint8_t* bytes, size_t length, LogPalette* out) {
  if (!bytes || length < kLogPaletteHeader) return false;
  const uint16_t count = LoadU16LE(bytes + 2);
  // A count of 256 needs 4 + 1024 = 1028 bytes; bytes beyond that are accepted and ignored.
  if (kLogPaletteHeader + 4u * count > length) return false;
  // A null out makes this a check of the block only.
  if (!out) return true;
  out->version = LoadU16LE(bytes);
  out->entries.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + kLogPaletteHeader + 4u * i;
    out->entries[i] = {e[0], e[1], e[2], e[3]};
  }
  return true;
}

std::vector<uint8_t> LogPaletteBytes(const LogPalette& palette) {
  // The stored count is a u16, so entries past 65535 are dropped to keep the count and the bytes
  // in step.
  const size_t count = std::min<size_t>(palette.entries.size(), 0xFFFF);
  std::vector<uint8_t> out(kLogPaletteHeader + 4 * count);
  StoreU16LE(out.data(), palette.version);
  StoreU16LE(out.data() + 2, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const plat::PALETTEENTRY& e = palette.entries[i];
    uint8_t* p = out.data() + kLogPaletteHeader + 4 * i;
    p[0] = e.peRed;
    p[1] = e.peGreen;
    p[2] = e.peBlue;
    p[3] = e.peFlags;
  }
  return out;
}

uint32_t PaletteChecksum(const LogPalette& palette) {
  uint32_t c = 0;
  // An empty palette of version 0x300 has the bytes 00 03 00 00, and c goes 0, 3, 0x03000000,
  // 0x00030000. The flags bytes count too, so the same colours with other flags give another
  // checksum.
  for (uint8_t b : LogPaletteBytes(palette)) c = ((c >> 8) | (c << 24)) ^ b;
  return c;
}

bool AdaptPaletteToSystem(LogPalette* palette, int32_t useStatic, const DisplayColourCaps& caps) {
  if (!palette || caps.paletteSize == 0) return true;
  const size_t size = caps.paletteSize;
  const size_t statics = std::min<size_t>(caps.staticCount, kMaxStaticColours);
  // With 256 entries and 20 static colours, useStatic reserves 20 and leaves 236 free, half being
  // 10. Without it 2 are reserved and 254 are free, half being 1.
  const size_t reservedCount = useStatic ? statics : 2;
  const size_t freeSlots = size > reservedCount ? size - reservedCount : 0;
  const size_t half = reservedCount / 2;

  std::vector<plat::PALETTEENTRY> reserved;
  // Two reserved places are compared against plain black and white, not against the screen's own
  // static colours.
  if (reservedCount == 2) reserved = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  else reserved.assign(caps.staticColours, caps.staticColours + statics);

  std::vector<plat::PALETTEENTRY> colours;
  for (const plat::PALETTEENTRY& e : palette->entries) {
    const auto same = [&e](const plat::PALETTEENTRY& o) { return SameColour(o, e); };
    if (std::none_of(colours.begin(), colours.end(), same) && std::none_of(reserved.begin(), reserved.end(), same))
      colours.push_back(e);
  }
  if (colours.size() > freeSlots) TrimNearest(&colours, reserved, colours.size() - freeSlots);

  std::vector<plat::PALETTEENTRY> adapted(size, plat::PALETTEENTRY{0, 0, 0, 0});
  // The piece's colours fill the middle: indices 10 to 245 in the 20-colour case, 1 to 254 in the
  // two-colour case. The room limit matters when nothing is reserved, because TrimNearest then
  // removes nothing and the colours could outnumber the entries.
  const size_t room = size > 2 * half ? size - 2 * half : 0;
  for (size_t i = 0; i < colours.size() && i < room; ++i) adapted[half + i] = colours[i];
  for (size_t i = half; i + half < size; ++i) adapted[i].peFlags = plat::PC_NOCOLLAPSE;
  // Picks the static colours for the top end. With 20 statics and half 10, tail is 10 and entries
  // 246 to 255 take statics 10 to 19; with half 1, tail is 19 and entry 255 takes the last one.
  const size_t tail = statics >= half ? statics - half : 0;
  for (size_t i = 0; i < half && i < size; ++i) {
    adapted[i] = caps.staticColours[i < statics ? i : 0];
    adapted[size - half + i] = caps.staticColours[tail + i < kMaxStaticColours ? tail + i : 0];
  }
  palette->entries = std::move(adapted);
  return true;
}

bool ReadRiffPalette(const uint8_t* bytes, size_t length, LogPalette* out) {
  // This check also keeps the subtraction below from wrapping round.
  if (!bytes || length < kRiffPaletteOffset) return false;
  return ReadLogPalette(bytes + kRiffPaletteOffset, length - kRiffPaletteOffset, out);
}

std::vector<uint8_t> SavedPaletteBytes(const SavedPalette& saved) {
  std::vector<uint8_t> out(kSavedPaletteHeader);
  StoreU16LE(out.data(), saved.kind);
  StoreU32LE(out.data() + 2, saved.useStatic);
  const std::vector<uint8_t> block = LogPaletteBytes(saved.palette);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

bool ReadSavedPalette(const uint8_t* bytes, size_t length, SavedPalette* out) {
  if (!bytes || length < kSavedPaletteHeader) return false;
  // Parsed into a local first, so a damaged record leaves *out as it was.
  SavedPalette s;
  s.kind = LoadU16LE(bytes);
  s.useStatic = LoadU32LE(bytes + 2);
  if (!ReadLogPalette(bytes + kSavedPaletteHeader, length - kSavedPaletteHeader, &s.palette)) return false;
  if (out) *out = std::move(s);
  return true;
}
