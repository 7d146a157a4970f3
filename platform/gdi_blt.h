// Sources of blits prepared in the destination's format: stretched, mirrored, converted (gdiblt, gdidib).
#pragma once
#include <vector>

#include "platform/gdi_internal.h"

namespace plat::gdi {

struct SourceImage {
  const Surface* s = nullptr;
  const uint8_t* mask = nullptr;  // per source pixel, nonzero = defined (RLE skips are not)
  uint32_t text_px = 0, bk_px = 0xFFFFFF;  // monochrome source 0 / 1 in the destination's format
  uint32_t src_bk_px = 0xFFFFFF;           // the source colour that becomes 1 on a monochrome destination
};

struct Geometry {
  RECT full_dst{};  // the whole destination rectangle, surface coordinates
  RECT dst{};       // the part of it to prepare
  RECT src{};       // the source rectangle, source surface coordinates, normalised
  bool mirror_x = false, mirror_y = false;
  int stretch_mode = COLORONCOLOR;
};

struct PreparedSource {
  std::vector<uint32_t> px;
  std::vector<uint8_t> mask;
  SrcView view;
};

// A logical rectangle whose extents may be negative, in device coordinates and normalised.
RECT MirroredExtent(const DCState& st, RECT r, bool* mirror_x, bool* mirror_y);

// Nearest-pixel sampling (the centre of each destination pixel), or when shrinking in BLACKONWHITE or
// WHITEONBLACK mode the AND or OR of every source pixel a destination pixel covers. False when memory is
// over the limit (ERROR_NOT_ENOUGH_MEMORY) or nothing is to be drawn.
bool PrepareSource(const SourceImage& img, const Geometry& g, int dst_bpp, PreparedSource* out);

}  // namespace plat::gdi
