// Packed DIBs built byte by byte from the published layout (40-byte header, RGBQUAD or u16 table),
// independent of the layer's own DIB code.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace q7test {

struct DibBytes {
  std::vector<uint8_t> info;  // header and colour table
  std::vector<uint8_t> bits;
};

inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// The header; colours are COLORREFs (0x00BBGGRR) written as RGBQUADs, or palette indices as u16.
inline std::vector<uint8_t> DibHeader(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                                      std::initializer_list<uint32_t> colours, uint32_t clr_used = 0,
                                      bool pal_indices = false, uint32_t size_image = 0) {
  std::vector<uint8_t> v;
  Put32(v, 40);
  Put32(v, static_cast<uint32_t>(w));
  Put32(v, static_cast<uint32_t>(h));
  Put16(v, 1);
  Put16(v, bpp);
  Put32(v, compression);
  Put32(v, size_image);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, clr_used);
  Put32(v, 0);
  for (uint32_t c : colours) {
    if (pal_indices) {
      Put16(v, c);
    } else {
      v.push_back(static_cast<uint8_t>(c >> 16));  // blue
      v.push_back(static_cast<uint8_t>(c >> 8));   // green
      v.push_back(static_cast<uint8_t>(c));        // red
      v.push_back(0);
    }
  }
  return v;
}

}  // namespace q7test
