// Builds stored font descriptions (versions 1 to 3) byte by byte from their layout, in either byte order,
// without the product's own structures.
#pragma once
#include <cstdint>
#include <vector>

namespace q7test {

// Values are held as ordinary numbers in the host's order, and BuildStoredFontSpec applies the
// byte order as it writes. Left at their defaults the fields describe a version 3 record whose
// other contents are zero.
struct StoredFontSpecFields {
  int16_t version = 3;
  uint16_t styleFlags = 0;
  uint16_t specFlags = 0;
  // The source part.
  int16_t srcPointSize = 0;
  uint8_t srcStyle = 0;
  uint8_t srcBytes[3] = {};
  uint16_t srcWords[2] = {};
  int16_t srcAscent = 0, srcDescent = 0, srcLeading = 0;
  uint16_t srcWord = 0;
  // The measured part.
  int16_t height = 0;
  uint8_t measured = 0, outlineAtHeight = 0, outlineFace = 0;
  int16_t cellHeight = 0, ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0, maxCharWidth = 0;
  uint8_t pitchAndFamily = 0, charSet = 0;
  int16_t overhang = 0;
  uint16_t outlineSize = 0;
  int16_t fontBoxBottom = 0, macAscent = 0, macDescent = 0;
  int16_t pointSize = 0;  // version 3 only
};

// Appends every field in stored order, so each offset follows from what was written before it and
// inserting a field moves all later ones. Versions 1 and 2 come to 60 bytes and version 3 to 62.
inline std::vector<uint8_t> BuildStoredFontSpec(const StoredFontSpecFields& f, bool bigEndian) {
  std::vector<uint8_t> out;
  auto u8 = [&](uint8_t v) { out.push_back(v); };
  // The value 0x0102 becomes 01 02 when bigEndian is set and 02 01 otherwise. Signed fields are
  // cast first, which keeps their bit pattern: -2 is stored as 0xFFFE.
  auto u16 = [&](uint16_t v) {
    if (bigEndian) {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    } else {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  u16(static_cast<uint16_t>(f.version));
  u16(f.styleFlags);
  u16(f.specFlags);
  u16(static_cast<uint16_t>(f.srcPointSize));
  u8(f.srcStyle);
  for (uint8_t b : f.srcBytes) u8(b);
  for (uint16_t w : f.srcWords) u16(w);
  u16(static_cast<uint16_t>(f.srcAscent));
  u16(static_cast<uint16_t>(f.srcDescent));
  u16(static_cast<uint16_t>(f.srcLeading));
  u16(f.srcWord);
  // Version 1 has no such word, so its height starts at offset 24, while in the other versions it
  // starts at 26.
  if (f.version != 1) u16(0);  // the source part's zero word
  u16(static_cast<uint16_t>(f.height));
  u8(f.measured);
  u8(f.outlineAtHeight);
  u8(f.outlineFace);
  u8(0);
  u16(0);
  u16(0);
  for (int16_t v : {f.cellHeight, f.ascent, f.descent, f.internalLeading, f.externalLeading, f.maxCharWidth})
    u16(static_cast<uint16_t>(v));
  u8(f.pitchAndFamily);
  u8(f.charSet);
  u16(static_cast<uint16_t>(f.overhang));
  u16(f.outlineSize);
  for (int16_t v : {f.fontBoxBottom, f.macAscent, f.macDescent}) u16(static_cast<uint16_t>(v));
  // Version 0 and versions above 3 take the version 3 ending, so a reader can be given an unknown
  // version number on a full-length record. Version 2 ends without these two bytes.
  if (f.version == 3 || f.version == 0 || f.version > 3) {
    u16(static_cast<uint16_t>(f.pointSize));
  } else if (f.version == 1) {
    u16(0);  // two bytes that carry nothing
  }
  return out;
}

}  // namespace q7test
