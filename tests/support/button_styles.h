// Stored button styles laid out byte by byte from their table, independently of the product's reader: a
// 154-byte style (little-endian, or in the other byte order with the label rectangle stored as (top, left,
// bottom, right) and the image position as (y, x)), and the ButtonStyleBlock that holds a file's styles.
//
//   StoredButtonStyle s;
//   s.flags = 0x01;
//   s.width = 40; s.height = 20; s.look = picture;
//   s.states[0] = {.flags = 0x02};
//   uint16_t block = builder.AddRecord(31, ButtonStyleBlockBytes(6, {{52, StoredButtonStyleBytes(s)}}));
//   builder.SetHeaderWord(31, block);
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/piece_builder.h"
#include "tests/support/style_record.h"

namespace q7test {

struct StoredButtonState {
  uint8_t flags = 0;
  uint8_t image = 0;
  uint8_t align = 0;
  std::array<int16_t, 4> label = {0, 0, 0, 0};  // left, top, right, bottom
  int16_t imageX = 0, imageY = 0;
  uint16_t textStyle = 0;
};

struct StoredButtonStyle {
  uint8_t flags = 0;
  int16_t width = 0, height = 0;
  uint16_t look = 0, sound = 0;
  std::array<StoredButtonState, 8> states{};
};

inline void PutU16(Bytes& b, size_t at, uint16_t v, bool big) {
  b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
  b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}

inline Bytes StoredButtonStyleBytes(const StoredButtonStyle& s, bool bigEndian = false) {
  Bytes b(154, 0);
  b[0] = s.flags;
  PutU16(b, 2, static_cast<uint16_t>(s.width), bigEndian);
  PutU16(b, 4, static_cast<uint16_t>(s.height), bigEndian);
  PutU16(b, 6, s.look, bigEndian);
  PutU16(b, 8, s.sound, bigEndian);
  for (size_t i = 0; i < 8; ++i) {
    const StoredButtonState& st = s.states[i];
    const size_t at = 10 + 18 * i;
    b[at] = st.flags;
    b[at + 1] = st.image;
    b[at + 2] = st.align;
    const auto& r = st.label;
    // The other byte order keeps each pair as one reversed 32-bit unit.
    const int16_t words[6] = {bigEndian ? r[1] : r[0], bigEndian ? r[0] : r[1], bigEndian ? r[3] : r[2],
                              bigEndian ? r[2] : r[3], bigEndian ? st.imageY : st.imageX,
                              bigEndian ? st.imageX : st.imageY};
    for (size_t k = 0; k < 6; ++k) PutU16(b, at + 4 + 2 * k, static_cast<uint16_t>(words[k]), bigEndian);
    PutU16(b, at + 16, st.textStyle, bigEndian);
  }
  return b;
}

// The header tag {u16 version, u16 0} (no header when version is 0) and the styles by index.
inline Bytes ButtonStyleBlockBytes(uint16_t version, const std::map<uint16_t, Bytes>& styles) {
  std::map<uint16_t, Bytes> props = styles;
  if (version) props[1] = Bytes{static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8), 0, 0};
  return PropBlockBytes(props);
}

// Adds the block as the file's ButtonStyleBlock (record type 31, header word 31); its record number.
inline uint16_t AddButtonStyleBlock(PieceBuilder& b, uint16_t version, const std::map<uint16_t, Bytes>& styles) {
  const uint16_t record = b.AddRecord(31, ButtonStyleBlockBytes(version, styles));
  b.SetHeaderWord(31, record);
  return record;
}

// Gives the piece the text styles 1, 2, ... in Arial 12, one for each colour, and the default style.
inline void SetLabelTextStyles(PieceBuilder& b, uint16_t defaultStyle, const std::vector<uint32_t>& colours) {
  StyleRecordSpec r;
  r.defaultStyle = defaultStyle;
  r.names.push_back({"Helvetica", "Arial", 0});
  r.fonts.push_back({1, StoredFontAtPoints(12)});
  for (size_t i = 0; i < colours.size(); ++i) {
    StoredStyle s;
    s.number = static_cast<uint16_t>(i + 1);
    s.attributes = 0x7F | (1u << 8) | (1u << 9) | (1u << 14);
    s.colour = colours[i];
    s.fontNumber = 1;
    s.fontId = 1;
    r.styles.push_back(s);
  }
  const std::vector<uint8_t> style = BuildStyleRecord(r);
  b.SetStyleRecord(Bytes(style.begin(), style.end()));
}

}  // namespace q7test
