// The walk of a run-length encoded bitmap (8 or 4 bits a pixel), shared by the DIB decoder and the frame
// movie's frames. The caller places the pixels: the walk only reads the stream.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Walks `size` bytes of RLE8 (or RLE4 when `four`) data of a bottom-up bitmap `width` pixels wide and
// `height` rows high. For every run and every absolute stretch, row(y) is called once and then pixel(x, y,
// index) for each of its pixels left of `width`; y counts rows from the bottom. The walk ends at the
// end-of-bitmap escape, above the top row, or where the data runs out (a stretch or a delta cut short by
// the end is dropped).
template <typename Row, typename Pixel>
void WalkRle(const uint8_t* bits, size_t size, int32_t width, int32_t height, bool four, Row row, Pixel pixel) {
  int32_t x = 0, y = 0;
  size_t i = 0;
  while (i + 1 < size && y < height) {
    const int32_t n = bits[i], v = bits[i + 1];
    i += 2;
    if (n) {
      row(y);
      for (int32_t k = 0; k < n && x + k < width; ++k)
        pixel(x + k, y, static_cast<uint8_t>(four ? ((k & 1) ? (v & 15) : (v >> 4)) : v));
      x += n;
    } else if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (i + 1 >= size) break;
      x += bits[i];
      y += bits[i + 1];
      i += 2;
    } else {
      const size_t bytes = four ? static_cast<size_t>((v + 1) / 2) : static_cast<size_t>(v);
      if (i + bytes > size) break;
      row(y);
      for (int32_t k = 0; k < v && x + k < width; ++k) {
        const size_t at = i + static_cast<size_t>(four ? k / 2 : k);
        pixel(x + k, y, static_cast<uint8_t>(four ? ((bits[at] >> ((k & 1) ? 0 : 4)) & 15) : bits[at]));
      }
      x += v;
      i += bytes + (bytes & 1);
    }
  }
}

}  // namespace plat
