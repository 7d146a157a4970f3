// Raster operations: the ROP3 engine, pattern brushes, mono/colour conversion, BitBlt, StretchBlt, PatBlt,
// FillRect and the pixel calls.
#include <algorithm>
#include <cstring>

#include "platform/gdi_blt.h"
#include "platform/gdi_internal.h"

namespace plat {
namespace gdi {

namespace {
// Off until ClearBlitLog first runs, and nothing here turns it off again. A test therefore has to
// call ClearBlitLog before the blits it wants to read back through BlitLog.
bool g_logging = false;
std::vector<test::BlitRecord>& Log() {
  static std::vector<test::BlitRecord> log;
  return log;
}
}  // namespace

void LogBlit(const char* op, HDC dc, RECT device_rect, DWORD rop) {
  if (!g_logging) return;
  auto& log = Log();
  // A full log is emptied whole before the new record goes in, so it never holds more than 100000
  // records, and a long run keeps only the latest stretch of calls.
  if (log.size() >= 100000) log.clear();
  log.push_back({op, dc, device_rect, rop});
}

// Works on all 32 bits of the words at once. Bit i of the code is the result wherever the pattern,
// source and destination bits spell i as a three-digit binary number, pattern highest. For 0xCC
// bits 2, 3, 6 and 7 are set, exactly those with i & 2, so the result is s.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

bool MakePattern(DCObj& dc, HBRUSH brush, const Surface& s, POINT origin, Pattern* out) {
  auto* b = FindAs<BrushObj>(brush, Kind::Brush);
  if (!b || b->style == BS_NULL) return false;
  // The anchor is in surface coordinates, as are the rectangles RopRect works on: the DC's origin
  // on the surface plus the brush origin. RopRect takes the pattern cell from the distance to this
  // point, modulo 8.
  out->ox = origin.x + dc.st.brush_org.x;
  out->oy = origin.y + dc.st.brush_org.y;
  if (b->style == BS_SOLID) {
    out->solid = true;
    out->px.fill(ColorToPixel(dc, b->color, s));
    return true;
  }
  out->solid = false;
  // A monochrome pattern has no colours of its own. Its 0 cells take the DC's current text colour
  // and its nonzero cells the background colour, so the pattern has to be made again after either
  // changes.
  uint32_t fg = ColorToPixel(dc, dc.st.text, s), bg = ColorToPixel(dc, dc.st.bk, s);
  for (size_t i = 0; i < 64; ++i)
    out->px[i] = b->mono_pattern ? (b->pattern[i] ? bg : fg) : RgbToPixel(b->pattern[i], s.bpp);
  return true;
}

namespace {

// One row of a raster operation. The pattern row is already expanded to the row's length and a ROP that
// reads no source gets a row of zeros, so the loop is plain arithmetic the compiler can vectorise.
template <bool kMask, typename F>
void RowLoop(uint32_t* __restrict d, const uint32_t* __restrict s, const uint8_t* __restrict m,
             const uint32_t* __restrict p, int n, uint32_t mask, F f) {
  // The mask keeps each result within the bits the surface's format uses: ~0 on an 8-bit surface
  // is stored as 0xFF. In the kMask form, pixels whose mask byte is zero are not written at all.
  // The restrict qualifiers require that d overlaps neither the source nor the pattern row.
  if constexpr (kMask) {
    for (int i = 0; i < n; ++i)
      if (m[i]) d[i] = f(p[i], s[i], d[i]) & mask;
  } else {
    for (int i = 0; i < n; ++i) d[i] = f(p[i], s[i], d[i]) & mask;
  }
}

// The ROP is chosen once per row, so that each case gets its own tight loop. The listed codes are
// shortcuts for what Rop3 computes and must agree with it bit for bit. For example, 0xE2 has bits
// 1, 5, 6 and 7 set, which reduces to the pattern where the source is 1 and the destination where
// it is 0.
template <bool kMask>
void RopRow(uint8_t rop, uint32_t* d, const uint32_t* s, const uint8_t* m, const uint32_t* p, int n,
            uint32_t mask) {
  switch (rop) {
    case 0xCC:
      // The plain copy skips the format mask, so the source words must already lie within the
      // destination's value range.
      if constexpr (!kMask) {
        std::memcpy(d, s, static_cast<size_t>(n) * 4);
        return;
      }
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t) { return sv; });
    case 0x00: return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t, uint32_t) { return 0u; });
    case 0xFF: return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t, uint32_t) { return ~0u; });
    case 0xF0: return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t p, uint32_t, uint32_t) { return p; });
    case 0x55:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t, uint32_t dv) { return ~dv; });
    case 0x5A:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t p, uint32_t, uint32_t dv) { return p ^ dv; });
    case 0x66:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t dv) { return sv ^ dv; });
    case 0x88:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t dv) { return sv & dv; });
    case 0xEE:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t dv) { return sv | dv; });
    case 0x33:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t) { return ~sv; });
    case 0xBB:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t dv) { return dv | ~sv; });
    case 0x99:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [](uint32_t, uint32_t sv, uint32_t dv) { return ~(sv ^ dv); });
    case 0x44:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t, uint32_t sv, uint32_t dv) { return sv & ~dv; });
    case 0x11:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [](uint32_t, uint32_t sv, uint32_t dv) { return ~(sv | dv); });
    case 0xAF:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t p, uint32_t, uint32_t dv) { return dv | ~p; });
    case 0xC0:
      return RowLoop<kMask>(d, s, m, p, n, mask, [](uint32_t p, uint32_t sv, uint32_t) { return p & sv; });
    case 0xCA:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [](uint32_t p, uint32_t sv, uint32_t dv) { return (p & sv) | (~p & dv); });
    case 0xB8:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [](uint32_t p, uint32_t sv, uint32_t dv) { return (sv & dv) | (~sv & p); });
    case 0xE2:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [](uint32_t p, uint32_t sv, uint32_t dv) { return (sv & p) | (~sv & dv); });
    default:
      return RowLoop<kMask>(d, s, m, p, n, mask,
                            [rop](uint32_t p, uint32_t sv, uint32_t dv) { return Rop3(rop, p, sv, dv); });
  }
}

// Each odd bit of the code is the result for destination 1, and the even bit below it the result
// for destination 0 with the same pattern and source. The shift lines the two up, and any
// difference means the destination matters. 0xF0 gives 0x50 on both sides, so it does not; 0x5A
// gives 0x05 against 0x50, so it does.
inline bool RopUsesDest(uint8_t rop) { return ((rop >> 1) & 0x55) != (rop & 0x55); }

// True when every pattern pixel the general path would read is the same word.
bool PatternIsUniform(const Pattern& pat) {
  const size_t n = pat.solid ? 8 : 64;  // a solid pattern is read from its first row only
  for (size_t i = 1; i < n; ++i)
    if (pat.px[i] != pat.px[0]) return false;
  return true;
}

// A plain typed fill: the compiler turns it into its vector word fill, with no aliasing games.
inline void FillWords(uint32_t* d, uint32_t v, size_t n) { std::fill_n(d, n, v); }

// Calls f(first row, x, pixels) over the area. A rectangle as wide as the surface is one run of memory
// and, when whole_rows allows it, one call; any other rectangle is a call per row.
template <typename F>
void ForEachRun(const Surface& s, const Region& area, bool whole_rows, F f) {
  area.ForEach([&](const RECT& c) {
    const size_t n = static_cast<size_t>(c.right - c.left);
    // Rows follow each other in memory without gaps, so a full-width rectangle is one run: 640 x
    // 480 becomes a single call for 307200 pixels. A callback that reads a second buffer may allow
    // this only when that buffer has the same row length.
    if (whole_rows && c.left == 0 && c.right == s.w) {
      f(c.top, c.left, n * static_cast<size_t>(c.bottom - c.top));
      return;
    }
    for (int y = c.top; y < c.bottom; ++y) f(y, c.left, n);
  });
}

// A ROP whose result reads neither the destination nor a varying pattern nor a source gives one word for
// every pixel: the area is filled with it. False when the ROP is not of that kind.
bool FillConstant(Surface& s, const Region& area, uint8_t rop, bool use_src, bool use_pat, const Pattern* pat,
                  uint32_t mask) {
  // The pattern is looked at only when use_pat is set, which in RopRect implies that pat is not
  // null. A ROP that reads a source but was given none also arrives with use_src false and is
  // worked out with a source of zeros.
  if (use_src || RopUsesDest(rop) || (use_pat && !PatternIsUniform(*pat))) return false;
  // The word comes from the general row code itself, so both paths agree on every ROP.
  const uint32_t zero = 0, p = use_pat ? pat->px[0] : 0;
  uint32_t v = 0;
  RopRow<false>(rop, &v, &zero, nullptr, &p, 1, mask);
  ForEachRun(s, area, true, [&](int y, int x, size_t n) { FillWords(s.Row(y) + x, v, n); });
  return true;
}

// SRCCOPY from an unmasked source: its rows copied as they stand. False for any other operation. A clip
// region of several rectangles side by side is copied row by row across them, and runs of a few pixels
// word by word (a call per pixel-wide run costs more than the copy).
bool CopySource(Surface& s, const Region& area, uint8_t rop, const SrcView* src, bool use_src) {
  // A masked source has to go through RopRow, because a block copy would overwrite the pixels the
  // mask leaves undefined.
  if (rop != 0xCC || !use_src || src->mask) return false;
  const auto copy = [&](int y, int x, size_t n) {
    const uint32_t* from = src->px + static_cast<size_t>(y - src->sy) * static_cast<size_t>(src->stride) +
                           static_cast<size_t>(x - src->sx);
    uint32_t* to = s.Row(y) + x;
    if (n <= 8) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n * 4);
    }
  };
  if (area.Count() > 1) {
    area.ForEachBandRow([&](int y, const pixman_box32_t* first, const pixman_box32_t* end) {
      // The row pointer is shifted by sx, so the same surface x indexes both the source and the
      // destination row for every rectangle of the band.
      const uint32_t* from = src->px + static_cast<ptrdiff_t>(y - src->sy) * src->stride - src->sx;
      uint32_t* to = s.Row(y);
      for (const pixman_box32_t* b = first; b != end; ++b) {
        if (b->x2 - b->x1 > 8) {
          std::memcpy(to + b->x1, from + b->x1, static_cast<size_t>(b->x2 - b->x1) * 4);
          continue;
        }
        for (int x = b->x1; x < b->x2; ++x) to[x] = from[x];
      }
    });
    return true;
  }
  // Whole-area runs are allowed only when a source row is as long as a surface row; otherwise the
  // copy would drift sideways from the second row on.
  ForEachRun(s, area, src->stride == s.w, copy);
  return true;
}

}  // namespace

// The recorder gets the rectangle as passed in, before clipping. After that the two fast paths are
// tried, and what they decline runs row by row through RopRow. Nothing here checks r against the
// source's extent, so the caller must pass a rectangle for which the source has pixels wherever
// the clip lets it through.
void RopRect(Target& t, RECT r, uint8_t rop, const SrcView* src, const Pattern* pat) {
  if (t.s->recorder) RecordRop(t, r, rop, src, pat);
  Region area = t.clip;
  area.Intersect(r);
  if (area.Empty()) return;
  Surface& s = *t.s;
  uint32_t mask = s.Mask();
  const bool use_src = src && RopUsesSource(rop);
  const bool use_pat = pat && RopUsesPattern(rop);
  if (FillConstant(s, area, rop, use_src, use_pat, pat, mask) || CopySource(s, area, rop, src, use_src)) return;
  const RECT box = area.Box();
  const size_t width = static_cast<size_t>(box.right - box.left);
  // These buffers outlive the call to save allocations. The zeros are only ever read, so growing
  // them is enough; they stand in for a source or pattern the ROP does not use.
  thread_local std::vector<uint32_t> zeros;
  thread_local std::vector<uint32_t> rows[8];  // the pattern's rows expanded across the area's width
  if (zeros.size() < width) zeros.assign(width, 0);
  // The row buffers still hold the pattern of an earlier call, so this per-call flag, not their
  // size, tells whether a row is valid now. Each of the eight rows is expanded at most once per
  // call, when it is first needed.
  bool expanded[8] = {};
  auto pattern_row = [&](int y) -> const uint32_t* {
    // The & 7 also wraps correctly above the anchor: y = 2 with oy = 5 gives -3, and -3 & 7 is 5.
    // A % would give a negative index.
    int k = pat->solid ? 0 : (y - pat->oy) & 7;
    std::vector<uint32_t>& row = rows[k];
    if (!expanded[k]) {
      if (row.size() < width) row.resize(width);
      const uint32_t* row8 = pat->px.data() + static_cast<size_t>(k * 8);
      // The expanded row starts at the left edge of the area's box, not at the anchor. With
      // box.left = 10 and ox = 3 the phase is 7, so the first pixel reads cell 7 and the next one
      // cell 0.
      int phase = (box.left - pat->ox) & 7;
      for (size_t j = 0; j < width; ++j) row[j] = row8[(phase + static_cast<int>(j)) & 7];
      expanded[k] = true;
    }
    return row.data();
  };
  const uint32_t* zero_row = zeros.data();
  area.ForEach([&](const RECT& c) {
    int n = c.right - c.left;
    for (int y = c.top; y < c.bottom; ++y) {
      uint32_t* d = s.Row(y) + c.left;
      const uint32_t* sp = zero_row;
      const uint8_t* mp = nullptr;
      if (use_src) {
        size_t off = static_cast<size_t>(y - src->sy) * static_cast<size_t>(src->stride) +
                     static_cast<size_t>(c.left - src->sx);
        sp = src->px + off;
        if (src->mask) mp = src->mask + off;
      }
      // The expanded row begins at box.left, so a rectangle further right must skip ahead by the
      // difference to keep the pattern continuous across the clip rectangles.
      const uint32_t* pp = use_pat ? pattern_row(y) + (c.left - box.left) : zero_row;
      if (mp)
        RopRow<true>(rop, d, sp, mp, pp, n, mask);
      else
        RopRow<false>(rop, d, sp, nullptr, pp, n, mask);
    }
  });
}

void ConvertRow(const uint32_t* in, uint32_t* out, int n, const Surface& from, int to_bpp, uint32_t text_px,
                uint32_t bk_px, uint32_t src_bk_px) {
  // Equal formats are copied unchanged, so the text and background colours have no effect between
  // two monochrome surfaces.
  if (from.bpp == to_bpp) {
    std::memcpy(out, in, static_cast<size_t>(n) * 4);
    return;
  }
  if (from.bpp == 1) {
    for (int i = 0; i < n; ++i) out[i] = in[i] ? bk_px : text_px;
    return;
  }
  if (to_bpp == 1) {
    // A one on a monochrome surface is stored as 0xFFFFFF, not as 1. Only an exact match with
    // src_bk_px becomes one; a colour that is merely close becomes zero.
    for (int i = 0; i < n; ++i) out[i] = in[i] == src_bk_px ? 0xFFFFFFu : 0u;
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = RgbToPixel(PixelToRgb(in[i], from), to_bpp);
}

// ---- Prepared sources ----------------------------------------------------------------------------------------

namespace {

// Source index for destination index i of n when n destination pixels show m source pixels.
inline int NearestIndex(int i, int m, int n) {
  // This is the centre (i + 1/2) * m / n in whole numbers, rounded down. Showing 4 pixels in 2
  // picks 1 and 3; showing 2 in 4 picks 0, 0, 1, 1. For i from 0 to n - 1 the result stays below
  // m. The product is taken in 64 bits so that large extents do not overflow.
  return static_cast<int>((static_cast<int64_t>(2 * i + 1) * m) / (2 * static_cast<int64_t>(n)));
}

// The source pixels [*a, *b] that destination pixel i of n shows of m source pixels: the nearest one, or
// when combining every one it covers.
void SourceSpan(int i, int m, int n, bool combine, bool mirror, int* a, int* b) {
  // When shrinking, the spans meet without gap or overlap, so every source pixel counts exactly
  // once: 5 pixels in 2 give 0 to 1 and 2 to 4. The max keeps at least one pixel should a span
  // come out empty.
  if (combine) {
    *a = static_cast<int>(static_cast<int64_t>(i) * m / n);
    *b = std::max(*a, static_cast<int>(static_cast<int64_t>(i + 1) * m / n) - 1);
  } else {
    *a = *b = NearestIndex(i, m, n);
  }
  // Mirroring reverses the span as well as its place, so the ends swap to keep *a <= *b: of 5
  // pixels, 0 to 1 becomes 3 to 4.
  if (mirror) {
    int na = m - 1 - *b, nb = m - 1 - *a;
    *a = na;
    *b = nb;
  }
}

}  // namespace

RECT MirroredExtent(const DCState& st, RECT r, bool* mirror_x, bool* mirror_y) {
  POINT a = ToDevice(st, {r.left, r.top}), b = ToDevice(st, {r.right, r.bottom});
  // A negative extent runs from its start point backwards, the start point included.
  *mirror_x = a.x > b.x;
  *mirror_y = a.y > b.y;
  RECT out{a.x, a.y, b.x, b.y};
  // Left and right stay half-open after the swap. With a.x = 10 and b.x = 5 the result is 6 to 11,
  // which covers the five pixels 6 to 10 and includes the start point 10 but not 5.
  if (*mirror_x) out = {b.x + 1, out.top, a.x + 1, out.bottom};
  if (*mirror_y) out = {out.left, b.y + 1, out.right, a.y + 1};
  return out;
}

bool PrepareSource(const SourceImage& img, const Geometry& g, int dst_bpp, PreparedSource* out) {
  RECT d = g.dst;  // surface coordinates, normalised, already limited to the clip box
  int dw = d.right - d.left, dh = d.bottom - d.top;
  if (dw <= 0 || dh <= 0) return false;
  uint64_t cells = static_cast<uint64_t>(dw) * static_cast<uint64_t>(dh);
  // Five bytes per pixel: four for the colour word and one for the mask. The limit is checked
  // before anything is allocated.
  if (!BitmapBytesAllowed(cells * 5)) return false;
  out->px.assign(static_cast<size_t>(cells), 0);
  out->mask.assign(static_cast<size_t>(cells), 0);
  // The view points into out's own vectors, so out must stay alive and its vectors must not be
  // resized while the view is in use.
  out->view.px = out->px.data();
  out->view.mask = out->mask.data();
  out->view.stride = dw;
  // RopRect looks pixels up by surface coordinate; with the part's corner as sx and sy, pixel
  // (d.left, d.top) reads cell 0.
  out->view.sx = d.left;
  out->view.sy = d.top;
  const Surface& s = *img.s;
  const int fw = g.full_dst.right - g.full_dst.left, fh = g.full_dst.bottom - g.full_dst.top;
  const int sw = g.src.right - g.src.left, sh = g.src.bottom - g.src.top;
  const bool shrink_x = sw > fw, shrink_y = sh > fh;
  // Combining is switched per axis further down: if only the width shrinks, each row still samples
  // a single source row while the columns are merged.
  const bool combine = (g.stretch_mode == BLACKONWHITE || g.stretch_mode == WHITEONBLACK) && (shrink_x || shrink_y);
  const bool and_mode = g.stretch_mode == BLACKONWHITE;
  std::vector<int> col_first(static_cast<size_t>(dw)), col_last(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    int a, b;
    // The index counts from the edge of the whole destination, not of the clipped part, so a
    // partial repaint picks the same source pixels as a full one and leaves no seam.
    SourceSpan(d.left + i - g.full_dst.left, sw, fw, combine && shrink_x, g.mirror_x, &a, &b);
    col_first[static_cast<size_t>(i)] = g.src.left + a;
    col_last[static_cast<size_t>(i)] = g.src.left + b;
  }
  std::vector<uint32_t> row(static_cast<size_t>(dw));
  std::vector<uint8_t> defined(static_cast<size_t>(dw));
  for (int j = 0; j < dh; ++j) {
    int a, b;
    SourceSpan(d.top + j - g.full_dst.top, sh, fh, combine && shrink_y, g.mirror_y, &a, &b);
    int y0 = g.src.top + a, y1 = g.src.top + b;
    for (int i = 0; i < dw; ++i) {
      int x0 = col_first[static_cast<size_t>(i)], x1 = col_last[static_cast<size_t>(i)];
      bool have = false;
      // The starting value is neutral for the operation: all ones for AND, zeros for OR. If no
      // source pixel contributes, have stays false and the mask leaves the destination pixel as it
      // is, whatever acc holds.
      uint32_t acc = and_mode ? ~0u : 0u;
      for (int y = y0; y <= y1; ++y) {
        // A source rectangle may reach beyond its surface; the pixels out there count as undefined
        // instead of being read.
        if (y < 0 || y >= s.h) continue;
        for (int x = x0; x <= x1; ++x) {
          if (x < 0 || x >= s.w) continue;
          size_t at = static_cast<size_t>(y) * static_cast<size_t>(s.w) + static_cast<size_t>(x);
          if (img.mask && !img.mask[at]) continue;
          uint32_t v = s.px[at];
          if (!combine) {
            acc = v;
          } else {
            acc = and_mode ? (acc & v) : (acc | v);
          }
          have = true;
        }
      }
      // Combining is done on the source's own words and conversion comes afterwards. The mask
      // drops the high bits left over from a start value of all ones.
      row[static_cast<size_t>(i)] = acc & s.Mask();
      defined[static_cast<size_t>(i)] = have ? 1 : 0;
    }
    size_t base = static_cast<size_t>(j) * static_cast<size_t>(dw);
    ConvertRow(row.data(), out->px.data() + base, dw, s, dst_bpp, img.text_px, img.bk_px, img.src_bk_px);
    std::memcpy(out->mask.data() + base, defined.data(), defined.size());
  }
  return true;
}

}  // namespace gdi

using namespace gdi;

namespace {

// The conversion colours of a blit from a surface of one format to another.
void ConversionColours(DCObj& dst, const Surface& ds, DCObj* src, const Surface& ss, SourceImage* img) {
  img->text_px = ColorToPixel(dst, dst.st.text, ds);
  img->bk_px = ColorToPixel(dst, dst.st.bk, ds);
  // Without a source DC the colour that becomes 1 is white, cut to the source format's bits.
  img->src_bk_px = src ? ColorToPixel(*src, src->st.bk, ss) : 0xFFFFFFu & ss.Mask();
}

// Common path of BitBlt, StretchBlt and PatBlt. It maps both rectangles to surface coordinates,
// then takes one of three ways: no source at all, source rows read in place, or a copy built by
// PrepareSource. Each way ends in RopRect, which does the clipping and the drawing.
BOOL StretchCore(const char* op, HDC hdst, RECT ldst, HDC hsrc, RECT lsrc, DWORD rop, bool stretch) {
  DCObj* dst = FindDC(hdst);
  if (!dst) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  const uint8_t code = static_cast<uint8_t>(rop >> 16);
  Target t;
  // Having nothing to draw on counts as success, except on an Info DC.
  if (!GetTarget(*dst, &t)) return dst->type == DCType::Info ? FALSE_ : TRUE_;
  bool mirror_x = false, mirror_y = false;
  RECT dd = MirroredExtent(dst->st, ldst, &mirror_x, &mirror_y);
  LogBlit(op, hdst, dd, rop);
  RECT full = dd;
  OffsetRect(&full, t.origin.x, t.origin.y);
  Pattern pat;
  bool have_pat = RopUsesPattern(code) && MakePattern(*dst, dst->st.brush, *t.s, t.origin, &pat);
  if (RopUsesPattern(code) && !have_pat) {
    // A null brush: the pattern reads as black.
    pat.px.fill(0);
    have_pat = true;
  }
  // The source handle is not looked at for such a ROP, which is why PatBlt can pass 0 for it.
  if (!RopUsesSource(code)) {
    RopRect(t, full, code, nullptr, have_pat ? &pat : nullptr);
    return TRUE_;
  }
  DCObj* src = FindDC(hsrc);
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  Target st;
  if (!GetTarget(*src, &st)) return FALSE_;
  bool smx = false, smy = false;
  RECT sr = MirroredExtent(src->st, lsrc, &smx, &smy);
  // Two mirrorings on the same axis cancel out, so only a difference between source and
  // destination flips the image.
  mirror_x = mirror_x != smx;
  mirror_y = mirror_y != smy;
  OffsetRect(&sr, st.origin.x, st.origin.y);
  const int fw = full.right - full.left, fh = full.bottom - full.top;
  if (fw <= 0 || fh <= 0 || sr.right <= sr.left || sr.bottom <= sr.top) return TRUE_;
  Surface& ss = *st.s;
  const bool same_size = sr.right - sr.left == fw && sr.bottom - sr.top == fh && !mirror_x && !mirror_y;
  if (!stretch && !same_size) stretch = true;
  // Reading in place needs equal formats and two different surfaces. Within one surface, an
  // overlapping blit would read pixels it has already overwritten, so scrolling goes through the
  // prepared copy below.
  if (same_size && ss.bpp == t.s->bpp && st.s != t.s) {
    // The direct path: the source rows are read in place, limited to the source surface.
    RECT lim = full;
    // A destination x reads source x + dx. With full.left = 100 and sr.left = -10, dx is -110 and
    // lim.left becomes 110, so the ten columns without a source stay unchanged and the first one
    // drawn reads source column 0.
    int dx = sr.left - full.left, dy = sr.top - full.top;
    lim.left = std::max(lim.left, -dx);
    lim.top = std::max(lim.top, -dy);
    lim.right = std::min(lim.right, ss.w - dx);
    lim.bottom = std::min(lim.bottom, ss.h - dy);
    if (lim.left >= lim.right || lim.top >= lim.bottom) return TRUE_;
    SrcView v;
    v.px = ss.px.data();
    v.stride = ss.w;
    v.sx = -dx;
    v.sy = -dy;
    RopRect(t, lim, code, &v, have_pat ? &pat : nullptr);
    return TRUE_;
  }
  // Only the part inside the clip's bounding box is prepared, so a huge stretch costs memory for
  // its visible part alone.
  RECT box = t.clip.Box();
  Geometry g;
  g.full_dst = full;
  if (!IntersectRect(&g.dst, &full, &box)) return TRUE_;
  g.src = sr;
  g.mirror_x = mirror_x;
  g.mirror_y = mirror_y;
  g.stretch_mode = same_size ? COLORONCOLOR : dst->st.stretch;
  SourceImage img;
  img.s = &ss;
  ConversionColours(*dst, *t.s, src, ss, &img);
  PreparedSource prep;
  if (!PrepareSource(img, g, t.s->bpp, &prep)) return FALSE_;
  RopRect(t, g.dst, code, &prep.view, have_pat ? &pat : nullptr);
  return TRUE_;
}

}  // namespace

// Both rectangles get the same logical size, but if the two DCs map coordinates differently their
// device sizes differ, and the blit then stretches by the destination's stretch mode.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  return StretchCore("BitBlt", dst, {x, y, x + cx, y + cy}, src, {x1, y1, x1 + cx, y1 + cy}, rop, false);
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
  return StretchCore("StretchBlt", dst, {x, y, x + cx, y + cy}, src, {x1, y1, x1 + cx1, y1 + cy1}, rop, true);
}

// Moves the pixels inside the area and reports the part of it that received none. For an area of
// rows 0 to 100 and dy = -10, the moved area is -10 to 90, rows 0 to 90 are filled from 10 to 100,
// and rows 90 to 100 are reported. A move further than the area's size copies nothing and reports
// the whole area.
BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* update_rect) {
  if (!FindDC(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  RECT area{};
  if (scroll) {
    area = *scroll;
  } else {
    GetClipBox(hdc, &area);
  }
  if (clip && !IntersectRect(&area, &area, clip)) SetRectEmpty(&area);
  // The moved pixels land on the source moved, kept within the area.
  RECT moved = area;
  OffsetRect(&moved, dx, dy);
  RECT landed{};
  const bool any = IntersectRect(&landed, &moved, &area) != FALSE_;
  if (any)
    BitBlt(hdc, landed.left, landed.top, landed.right - landed.left, landed.bottom - landed.top, hdc,
           landed.left - dx, landed.top - dy, SRCCOPY);
  const HRGN left = CreateRectRgnIndirect(&area);
  if (any) {
    const HRGN covered = CreateRectRgnIndirect(&landed);
    CombineRgn(left, left, covered, RGN_DIFF);
    DeleteObject(covered);
  }
  if (update) CombineRgn(update, left, left, RGN_COPY);
  if (update_rect) GetRgnBox(left, update_rect);
  DeleteObject(left);
  return TRUE_;
}

BOOL PatBlt(HDC hdc, int x, int y, int cx, int cy, DWORD rop) {
  // There is no source DC to read from, so a ROP that needs one is refused.
  if (RopUsesSource(static_cast<uint8_t>(rop >> 16))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  return StretchCore("PatBlt", hdc, {x, y, x + cx, y + cy}, 0, {0, 0, 0, 0}, rop, false);
}

namespace {
BOOL FillDeviceRegion(const char* op, HDC hdc, const Region& device_rgn, HBRUSH brush, uint8_t code) {
  DCObj* dc = FindDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  Target t;
  if (!GetTarget(*dc, &t)) return FALSE_;
  LogBlit(op, hdc, device_rgn.Box(), static_cast<DWORD>(code) << 16);
  Pattern pat;
  // A null brush paints nothing and still succeeds, unlike in StretchCore, where it reads as
  // black.
  if (RopUsesPattern(code) && !MakePattern(*dc, brush, *t.s, t.origin, &pat)) return TRUE_;
  Region area = device_rgn;
  area.Offset(t.origin.x, t.origin.y);
  // The target is local to this call, so the region can be narrowed into its clip directly without
  // touching the DC's own clip. The rectangle given to RopRect is then just the clip's bounding
  // box.
  t.clip.Intersect(area);
  RopRect(t, t.clip.Box(), code, nullptr, &pat);
  return TRUE_;
}

Region LogicalRegionToDevice(DCObj& dc, const Region& r) {
  Region out;
  // In MM_TEXT the mapping is a pure shift, so the region moves as a whole: with a window origin
  // of 10 and a viewport origin of 0, x = 15 becomes 5. In other modes each rectangle is scaled by
  // itself and the results are joined.
  if (dc.st.map_mode == MM_TEXT) {
    out = r;
    out.Offset(dc.st.vp_org.x - dc.st.win_org.x, dc.st.vp_org.y - dc.st.win_org.y);
    return out;
  }
  r.ForEach([&](const RECT& rc) { out.Union(ToDeviceRect(dc.st, rc)); });
  return out;
}
}  // namespace

int FillRect(HDC hdc, const RECT* r, HBRUSH brush) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // An unknown brush handle is an error here, whereas a valid brush of null style passes and fills
  // nothing.
  if (!FindAs<BrushObj>(brush, Kind::Brush)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return FillDeviceRegion("FillRect", hdc, Region(ToDeviceRect(dc->st, *r)), brush, 0xF0);
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  DCObj* dc = FindDC(hdc);
  auto* r = FindAs<RegionObj>(rgn, Kind::Region);
  if (!dc || !r || !FindAs<BrushObj>(brush, Kind::Brush)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return FillDeviceRegion("FillRgn", hdc, LogicalRegionToDevice(*dc, r->rgn), brush, 0xF0);
}

BOOL PaintRgn(HDC hdc, HRGN rgn) {
  DCObj* dc = FindDC(hdc);
  return dc ? FillRgn(hdc, rgn, dc->st.brush) : FALSE_;
}

BOOL InvertRgn(HDC hdc, HRGN rgn) {
  DCObj* dc = FindDC(hdc);
  auto* r = FindAs<RegionObj>(rgn, Kind::Region);
  if (!dc || !r) return FALSE_;
  // 0x55 inverts the destination and reads no pattern, so the brush handle 0 is never looked up.
  // The stored word is what gets inverted: on an 8-bit surface 0x0F becomes 0xF0.
  return FillDeviceRegion("InvertRgn", hdc, LogicalRegionToDevice(*dc, r->rgn), 0, 0x55);
}

namespace {

// The surface word under a logical point of the DC, or null outside its clip (or for a bad DC).
uint32_t* PixelWord(HDC hdc, int x, int y, DCObj** dcOut, Target* t) {
  DCObj* dc = FindDC(hdc);
  if (!dc || !GetTarget(*dc, t)) return nullptr;
  POINT p = ToDevice(dc->st, {x, y});
  p.x += t->origin.x;
  p.y += t->origin.y;
  // The target's clip is kept within the surface bounds, so this test also guards the array access
  // that follows.
  if (!t->clip.Contains(p.x, p.y)) return nullptr;
  *dcOut = dc;
  return &t->s->Row(p.y)[p.x];
}

}  // namespace

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
  DCObj* dc = nullptr;
  Target t;
  uint32_t* word = PixelWord(hdc, x, y, &dc, &t);
  if (!word) return CLR_INVALID;
  *word = ColorToPixel(*dc, c, *t.s);
  // The answer is read back from the stored word, so it is the colour the surface's format could
  // hold, which may differ from c.
  return ColorrefOfRgb(PixelToRgb(*word, *t.s));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DCObj* dc = nullptr;
  Target t;
  const uint32_t* word = PixelWord(hdc, x, y, &dc, &t);
  return word ? ColorrefOfRgb(PixelToRgb(*word, *t.s)) : CLR_INVALID;
}

namespace test {
const std::vector<BlitRecord>& BlitLog() { return Log(); }
// Starts the recording as well as emptying it. BlitLog hands out a reference to the live log, so
// its contents vanish here too.
void ClearBlitLog() {
  g_logging = true;
  Log().clear();
}
}  // namespace test

}  // namespace plat
