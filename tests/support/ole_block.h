// Stored OLE object blocks built byte by byte from the published layout, in either byte order, independent
// of the module's own reader and writer.
#pragma once
#include <cstdint>
#include <vector>

#include "display/pig.h"
#include "tests/support/dibbuild.h"
#include "tests/support/pig_builder.h"

namespace q7test {

// A 24-bit packed DIB `width` pixels wide, each row one colour (0xRRGGBB), the rows listed top first.
inline std::vector<uint8_t> RowsPicture(int32_t width, const std::vector<uint32_t>& topDown) {
  std::vector<uint8_t> p = DibHeader(width, static_cast<int32_t>(topDown.size()), 24, 0, {});
  for (auto row = topDown.rbegin(); row != topDown.rend(); ++row) {
    for (int32_t x = 0; x < width; ++x)
      p.insert(p.end(), {static_cast<uint8_t>(*row), static_cast<uint8_t>(*row >> 8), static_cast<uint8_t>(*row >> 16)});
    for (int32_t pad = (width * 3) % 4; pad && pad < 4; ++pad) p.push_back(0);
  }
  return p;
}

struct OleBlockSpec {
  int16_t bounds[4] = {10, 20, 110, 70};  // left, top, right, bottom
  uint16_t trigger = 0, triggerVerb = 0, keptWord = 1, iconic = 0;
  std::vector<uint8_t> storage;
  std::vector<uint8_t> picture;  // a packed DIB, little-endian as built
};

inline void PutOrder(std::vector<uint8_t>& v, uint64_t x, int bytes, bool big) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (big ? bytes - 1 - i : i);
    v.push_back(static_cast<uint8_t>(x >> shift));
  }
}

// The block; with big the header and the picture's 40-byte header are in the other byte order, the bounds
// written as two 32-bit units (so read natively they come as top, left, bottom, right).
inline std::vector<uint8_t> OleBlock(const OleBlockSpec& s, bool big = false) {
  std::vector<uint8_t> v;
  const uint32_t storage = static_cast<uint32_t>(s.storage.size());
  const uint32_t total = 42 + storage + static_cast<uint32_t>(s.picture.size());
  PutOrder(v, total, 4, big);
  PutOrder(v, 0, 2, big);
  PutOrder(v, 0, 4, big);
  auto pair = [&](int16_t a, int16_t b) {
    const uint32_t unit = static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
    PutOrder(v, unit, 4, big);
  };
  pair(s.bounds[0], s.bounds[1]);
  pair(s.bounds[2], s.bounds[3]);
  for (uint16_t w : {s.trigger, s.triggerVerb, s.keptWord, s.iconic}) PutOrder(v, w, 2, big);
  PutOrder(v, 42 + storage, 4, big);
  PutOrder(v, s.picture.size(), 4, big);
  PutOrder(v, 42, 4, big);
  PutOrder(v, storage, 4, big);
  v.insert(v.end(), s.storage.begin(), s.storage.end());
  if (!big || s.picture.size() < 40) {
    v.insert(v.end(), s.picture.begin(), s.picture.end());
    return v;
  }
  // The bitmap header's fields: u32, u32, u32, u16, u16 and six u32.
  static const int kWidths[] = {4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};
  size_t at = 0;
  for (int w : kWidths) {
    for (int i = 0; i < w; ++i) v.push_back(s.picture[at + static_cast<size_t>(w - 1 - i)]);
    at += static_cast<size_t>(w);
  }
  v.insert(v.end(), s.picture.begin() + 40, s.picture.end());
  return v;
}

// The body of a picture's record 153 (after its opcode and length): the object's rectangle, then the block.
inline std::vector<uint8_t> OlePictureRecord(const OleBlockSpec& s, const std::vector<uint8_t>& block,
                                             bool big = false) {
  std::vector<uint8_t> v;
  for (int16_t c : s.bounds) PutOrder(v, static_cast<uint16_t>(c), 2, big);
  v.insert(v.end(), block.begin(), block.end());
  return v;
}

// The OLE element of a picture: record 153 holding the object's stored block at its bounds.
inline PigBuilder& AddOleObject(PigBuilder& picture, const OleBlockSpec& s, bool big = false) {
  const std::vector<uint8_t> block = OleBlock(s, big);
  return picture.RawLong(kPigOle, OlePictureRecord(s, block, big));
}

}  // namespace q7test
