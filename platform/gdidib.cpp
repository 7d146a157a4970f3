// Device-independent bitmaps: header checks, decoding at every depth (RLE8/RLE4 skips leave the
// destination alone), StretchDIBits, SetDIBits, GetDIBits with RLE encoding, CreateDIBitmap.
#include <cstring>
#include <unordered_map>

#include "platform/gdi_blt.h"
#include "platform/gdi_internal.h"
#include "platform/resource.h"
#include "platform/rle.h"

namespace plat {
namespace gdi {
namespace {

// Assembling the value byte by byte works at any alignment and gives the little-endian reading on
// any host, so headers may sit anywhere in a resource.
uint32_t Load32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Load16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Store32(BYTE* p, uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

// Largest width or height accepted. ParseDib checks against it before negating a negative height,
// so the negation cannot overflow.
constexpr int kMaxSide = 32767;

// What ParseDib extracts from a header. The decoders rely on its checks and repeat few of them, so
// fill it only through ParseDib.
struct DibFormat {
  int w = 0, h = 0;  // h positive
  bool top_down = false;
  int bpp = 0;
  DWORD compression = BI_RGB;
  int colors = 0;
  // Each entry is 0x00RRGGBB; entries from `colors` on stay 0.
  std::array<uint32_t, 256> table{};  // RGB
  // Red, green and blue masks in that order, filled only for BI_BITFIELDS.
  uint32_t masks[3]{};
  // Bytes from one stored row to the next, padding included.
  uint64_t stride = 0;
};

// Reads and checks a header and its colour table from the bytes given.
bool ParseDib(DCObj* dc, const BITMAPINFO* info, size_t info_size, UINT usage, DibFormat* f) {
  auto bad = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  };
  // The fixed header fields are read at offsets up to 35, so 40 bytes must be present before the
  // first Load32. A null dc is allowed.
  if (!info || info_size < 40 || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return bad();
  const BYTE* b = reinterpret_cast<const BYTE*>(info);
  uint32_t size = Load32(b);
  int32_t w = static_cast<int32_t>(Load32(b + 4)), h = static_cast<int32_t>(Load32(b + 8));
  uint16_t planes = Load16(b + 12), bpp = Load16(b + 14);
  uint32_t comp = Load32(b + 16), clr_used = Load32(b + 32);
  // The header's own size must lie within info_size, because the colour table is found at b + size
  // and `avail` is an unsigned difference.
  if (size < 40 || size > info_size || w <= 0 || w > kMaxSide || h == 0 || h < -kMaxSide || h > kMaxSide ||
      planes != 1)
    return bad();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return bad();
  switch (comp) {
    case BI_RGB: break;
    case BI_RLE8:
      // Run-length data is accepted only bottom-up; Decode's put depends on this when it counts y
      // from the bottom.
      if (bpp != 8 || h < 0) return bad();
      break;
    case BI_RLE4:
      if (bpp != 4 || h < 0) return bad();
      break;
    case BI_BITFIELDS:
      if (bpp != 16 && bpp != 32) return bad();
      break;
    default: return bad();
  }
  f->w = w;
  f->h = h < 0 ? -h : h;
  f->top_down = h < 0;
  f->bpp = bpp;
  f->compression = comp;
  // Rows are padded to a multiple of four bytes. Three pixels at 24 bits are 72 bits: (72 + 31) /
  // 32 = 3 words, so 12 bytes.
  f->stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  const BYTE* table = b + size;
  size_t avail = info_size - size;
  if (bpp <= 8) {
    uint32_t max = 1u << bpp;
    // The header's count can only shorten the table: at 8 bits, 16 gives 16 entries, while 0 or
    // 300 gives the full 256. A 1-bit image has two entries whatever the header says.
    uint32_t n = bpp == 1 ? 2 : (clr_used && clr_used < max ? clr_used : max);
    size_t esize = usage == DIB_PAL_COLORS ? 2 : 4;
    if (static_cast<uint64_t>(n) * esize > avail) return bad();
    f->colors = static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (usage == DIB_PAL_COLORS) {
        // With DIB_PAL_COLORS the table holds 16-bit palette indices. They are resolved through
        // the DC's palette, or through the stock default palette when there is no DC, where an
        // index past its end leaves black.
        uint16_t idx = Load16(table + i * 2);
        f->table[i] = dc ? ColorToRgb(*dc, PALETTEINDEX(idx)) : 0;
        if (!dc) {
          auto* def = FindAs<PaletteObj>(GetStockObject(DEFAULT_PALETTE), Kind::Palette);
          if (def && idx < def->entries.size()) {
            const PALETTEENTRY& e = def->entries[idx];
            f->table[i] = (static_cast<uint32_t>(e.peRed) << 16) | (e.peGreen << 8) | e.peBlue;
          }
        }
      } else {
        const BYTE* q = table + i * 4;
        f->table[i] = (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
      }
    }
  } else if (comp == BI_BITFIELDS) {
    // A header of 52 bytes or more contains the masks at offset 40; a shorter one is followed by
    // them, which needs 12 more bytes.
    const BYTE* m = size >= 52 ? b + 40 : table;
    if (size < 52 && avail < 12) return bad();
    for (int i = 0; i < 3; ++i) f->masks[i] = Load32(m + i * 4);
    // Field counts the trailing zeros of a mask, which is undefined for 0, so an empty mask has to
    // be refused here.
    if (!f->masks[0] || !f->masks[1] || !f->masks[2]) return bad();
  }
  return true;
}

// A bitfield value scaled to 8 bits.
uint32_t Field(uint32_t v, uint32_t mask) {
  // The mask must not be 0. Shifting out its low zeros leaves the field's value in x and its width
  // in bits: mask 0x7C00 gives shift 10 and 5 bits.
  int shift = __builtin_ctz(mask);
  uint32_t m = mask >> shift;
  uint32_t x = (v & mask) >> shift;
  int bits = 32 - __builtin_clz(m);
  // Wide fields keep their top eight bits, so a 10-bit 1023 becomes 255.
  if (bits >= 8) return x >> (bits - 8);
  // Widen by repeating the top bits.
  uint32_t out = 0;
  int have = 0;
  // For the 5-bit value 10101 (21), two rounds give 1010110101 with have = 10, and dropping the 2
  // spare bits leaves 10101101 (173). A full field becomes 255 and an empty one 0 at any width.
  while (have < 8) {
    out = (out << bits) | x;
    have += bits;
  }
  return out >> (have - 8);
}

// Repeats the top three bits at the bottom so that the range is filled: 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132.
uint32_t Expand5(uint32_t c) { return (c << 3) | (c >> 2); }

// Decodes pixels [x0, x0 + n) of one stored row of an uncompressed DIB into RGB.
void DecodeSpan(const DibFormat& f, const BYTE* row, int x0, int n, uint32_t* out) {
  // `row` points at the start of the stored row, not at x0, since below 8 bits a pixel may begin
  // inside a byte. `out` is indexed from 0.
  for (int x = x0; x < x0 + n; ++x) {
    uint32_t v;
    switch (f.bpp) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. No range
      // check is needed because a 1-bit table has two entries.
      case 1: v = f.table[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
      case 4: {
        // Even columns are in the high nibble, odd ones in the low nibble.
        int i = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        // A shortened table can leave indices without an entry; they read as black.
        v = i < f.colors ? f.table[static_cast<size_t>(i)] : 0;
        break;
      }
      case 8: v = row[x] < f.colors ? f.table[row[x]] : 0; break;
      case 16: {
        uint32_t p = Load16(row + x * 2);
        // Without masks a 16-bit pixel is 5-5-5 with red on top, and its highest bit is ignored.
        if (f.compression == BI_BITFIELDS)
          v = (Field(p, f.masks[0]) << 16) | (Field(p, f.masks[1]) << 8) | Field(p, f.masks[2]);
        else
          v = (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
        break;
      }
      // Stored bytes run blue, green, red.
      case 24: v = (static_cast<uint32_t>(row[x * 3 + 2]) << 16) | (row[x * 3 + 1] << 8) | row[x * 3]; break;
      default: {
        uint32_t p = Load32(row + x * 4);
        if (f.compression == BI_BITFIELDS)
          v = (Field(p, f.masks[0]) << 16) | (Field(p, f.masks[1]) << 8) | Field(p, f.masks[2]);
        else
          v = p & 0xFFFFFF;
        break;
      }
    }
    out[x - x0] = v;
  }
}

void DecodeRow(const DibFormat& f, const BYTE* row, uint32_t* out) { DecodeSpan(f, row, 0, f.w, out); }

// A decoded image: scan lines [first, first + count) of the DIB, top-down in the surface (row 0 is the
// highest scan line), RGB; a mask when the data is run-length encoded.
struct Decoded {
  std::shared_ptr<Surface> s;
  // One byte per pixel, f.w to a row in the surface's order: 1 where the data wrote a pixel, 0
  // where it skipped. Uncompressed images leave it empty, which callers read as no pixel skipped.
  std::vector<uint8_t> mask;
};

// Decodes scan lines [first, first + count) (scan 0 = the bottom row of a bottom-up DIB, the top row of
// a top-down one; the surface's row 0 is always the image's topmost row of the band). bits hold the rows
// from scan `bits_first` on.
bool Decode(const DibFormat& f, const BYTE* bits, size_t bits_size, int first, int count, int bits_first,
            Decoded* out) {
  if (count <= 0) return false;
  // Five bytes a pixel: four for the surface and one for the mask. The limit is tested before
  // anything is allocated.
  if (!BitmapBytesAllowed(static_cast<uint64_t>(f.w) * static_cast<uint64_t>(count) * 5)) return false;
  out->s = NewSurface(f.w, count, 32);
  if (!out->s) return false;
  Surface& s = *out->s;
  // Surface row of scan line k.
  auto row_of = [&](int k) { return f.top_down ? k - first : (first + count - 1) - k; };
  if (f.compression == BI_RLE8 || f.compression == BI_RLE4) {
    // Starting from 0 means that a pixel the data jumps over stays unmarked, and the caller then
    // keeps the destination there.
    out->mask.assign(static_cast<size_t>(f.w) * static_cast<size_t>(count), 0);
    const bool four = f.compression == BI_RLE4;
    // y: scan line from the bottom.
    auto put = [&](int32_t px, int32_t y, uint8_t idx) {
      // Run-length data has no fixed row offsets, so the walk starts at the bottom of the image
      // even for a partial band, and pixels outside the band are dropped here. For the same reason
      // bits_first plays no part in this branch.
      if (px < 0 || px >= f.w || y < first || y >= first + count) return;
      size_t at = static_cast<size_t>(row_of(y)) * static_cast<size_t>(f.w) + static_cast<size_t>(px);
      s.px[at] = idx < f.colors ? f.table[static_cast<size_t>(idx)] : 0;
      out->mask[at] = 1;
    };
    WalkRle(bits, bits_size, f.w, f.h, four, [](int32_t) {}, put);
    return true;
  }
  // The buffer is measured from bits_first, not from the band: with first = 20, count = 5 and
  // bits_first = 0 it must hold 25 rows, but only 5 if bits_first is 20. Each row counts with its
  // full padding.
  uint64_t need = static_cast<uint64_t>(first - bits_first + count) * f.stride;
  if (first < bits_first || need > bits_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // For a bottom-up band with first = 10 and count = 3, scan 10 goes to surface row 2 and scan 12
  // to row 0. Top-down scans keep their order.
  for (int k = first; k < first + count; ++k) {
    const BYTE* row = bits + static_cast<size_t>(k - bits_first) * f.stride;
    DecodeRow(f, row, s.Row(row_of(k)));
  }
  return true;
}

// The decoded RGB surface in a destination format (monochrome by lightness, 8 bits by nearest index).
void ToFormat(Surface& s, int bpp) {
  // Decoded pixels are RGB, which is already the 32-bit format.
  if (bpp == 32) return;
  // Remembers each distinct colour's result, so RgbToPixel runs once per colour rather than once
  // per pixel.
  std::unordered_map<uint32_t, uint32_t> cache;
  for (uint32_t& p : s.px) {
    auto it = cache.find(p);
    if (it == cache.end()) it = cache.emplace(p, RgbToPixel(p, bpp)).first;
    p = it->second;
  }
  // The pixels have been replaced in place, so the recorded depth must change with them.
  s.bpp = bpp;
}

// Pixels of an uncompressed DIB converted straight into a destination format: a palette image goes
// through its table already in that format (entries past the table read as black, like the decoder's),
// a deeper one is decoded to RGB, which is only the destination's format on a 32-bit surface.
class SpanConverter {
 public:
  SpanConverter(const DibFormat& f, const Surface& dst) : f_(f) {
    if (f.bpp > 8) return;
    const uint32_t mask = dst.Mask();
    // Filling all 256 entries, black past the table, lets operator() look up any byte or nibble
    // without a range check.
    for (size_t i = 0; i < lut_.size(); ++i) {
      const uint32_t rgb = static_cast<int>(i) < f.colors ? f.table[i] : 0;
      lut_[i] = RgbToPixel(rgb, dst.bpp) & mask;
    }
  }
  // Must be true before the converter is used. Run-length data has no directly addressable rows,
  // and a deeper image on a lower-depth surface would need the conversion that ToFormat does after
  // decoding.
  static bool Handles(const DibFormat& f, const Surface& dst) {
    return (f.compression == BI_RGB || f.compression == BI_BITFIELDS) && (f.bpp <= 8 || dst.bpp == 32);
  }
  void operator()(const BYTE* row, int x0, int n, uint32_t* out) const {
    switch (f_.bpp) {
      case 8: {
        // Eight indices a load, so that only the lookups and the stores bound the loop.
        const BYTE* in = row + x0;
        // __restrict promises that writing to `out` does not change the table, so the compiler
        // need not reload it after each store.
        const uint32_t* __restrict lut = lut_.data();
        uint32_t* __restrict to = out;
        int i = 0;
        // memcpy makes the eight-byte load legal at any alignment of x0. The bound i + 8 <= n
        // keeps it inside the span.
        for (; i + 8 <= n; i += 8) {
          uint64_t v;
          std::memcpy(&v, in + i, 8);
          // On a little-endian host a shift by 8 * k picks the byte at in[i + k].
          for (int k = 0; k < 8; ++k) to[i + k] = lut[(v >> (8 * k)) & 0xFF];
        }
        // The remainder: a span of 19 takes two wide steps and leaves three pixels for this loop.
        for (; i < n; ++i) to[i] = lut[in[i]];
        break;
      }
      case 4:
        for (int i = 0, x = x0; i < n; ++i, ++x) out[i] = lut_[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
      case 1:
        for (int i = 0, x = x0; i < n; ++i, ++x) out[i] = lut_[(row[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      // DecodeSpan yields plain RGB, correct here because Handles lets deeper images through only
      // for 32-bit surfaces.
      default: DecodeSpan(f_, row, x0, n, out); break;
    }
  }

 private:
  // Held by reference, so the DibFormat must outlive the converter.
  const DibFormat& f_;
  std::array<uint32_t, 256> lut_{};
};

// What an unstretched, unmirrored draw of an uncompressed DIB needs besides the DIB: the destination
// rectangle (surface coordinates) and the source column and top-down image row its top left shows.
struct UnstretchedDraw {
  RECT full{};     // the whole destination rectangle
  RECT dst{};      // its part inside the clip box
  // May be negative when the source rectangle starts left of the image.
  int sx0 = 0;     // image column at full.left
  int top = 0;     // top-down image row at full.top
  // Half-open and already clamped to the image's height by the caller.
  int r0 = 0, r1 = 0;  // the image rows the source rectangle reaches, top-down
};

// Draws without a decoded copy of the image or a prepared source: SRCCOPY converts rows straight into
// the destination, other raster operations read a reused scratch copy of just the visible source. The
// checks and their errors are those of the decoding path, so callers see the same failures.
bool DrawUnstretched(const DibFormat& f, const BYTE* bits, size_t bits_size, Target& t, const UnstretchedDraw& u,
                     uint8_t code, const Pattern* pat) {
  const int count = u.r1 - u.r0;
  // No image copy is made here, but the limit Decode would apply to this band is kept, so an
  // oversized request still fails.
  if (!BitmapBytesAllowed(static_cast<uint64_t>(f.w) * static_cast<uint64_t>(count) * 5)) return false;
  // Converts image rows to stored scans. For a bottom-up image 100 rows high, rows 10 to 30 start
  // at scan 70.
  const int first_scan = f.top_down ? u.r0 : f.h - u.r1;
  // `bits` starts at scan 0, so the rows before the band count too: scan 70 and 20 rows need 90
  // strides.
  if (static_cast<uint64_t>(first_scan + count) * f.stride > bits_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint64_t cells =
      static_cast<uint64_t>(u.dst.right - u.dst.left) * static_cast<uint64_t>(u.dst.bottom - u.dst.top);
  if (!BitmapBytesAllowed(cells * 5)) return false;
  // Destination pixels whose source pixel lies inside the image; the others keep what they hold.
  RECT valid{u.full.left + std::max(0, -u.sx0), u.full.top + (u.r0 - u.top),
             u.full.left + std::min(u.full.right - u.full.left, f.w - u.sx0), u.full.top + (u.r1 - u.top)};
  // If sx0 is -4 and full.left is 50, columns 50 to 53 have no source pixel and `valid` starts at
  // 54. An empty result means there is nothing to draw, which is success, not an error.
  if (!IntersectRect(&valid, &valid, &u.dst)) return true;
  const SpanConverter convert(f, *t.s);
  // Expects y inside `valid`; that bound and the size check above keep the scan within the
  // caller's buffer.
  auto source_row = [&](int y) {
    const int ty = u.top + (y - u.full.top);
    const int scan = f.top_down ? ty : f.h - 1 - ty;
    return bits + static_cast<size_t>(scan) * f.stride;
  };
  auto source_col = [&](int x) { return u.sx0 + (x - u.full.left); };
  // 0xCC is the operation byte of SRCCOPY. It needs neither the old destination nor a pattern, so
  // pixels can be written directly.
  if (code == 0xCC) {
    // Works on a copy of the clip region, since Intersect narrows it. Direct writes bypass
    // RopRect, so clipping must be done here, one rectangle at a time.
    Region area = t.clip;
    area.Intersect(valid);
    area.ForEach([&](const RECT& c) {
      for (int y = c.top; y < c.bottom; ++y)
        convert(source_row(y), source_col(c.left), c.right - c.left, t.s->Row(y) + c.left);
    });
    return true;
  }
  const int vw = valid.right - valid.left, vh = valid.bottom - valid.top;
  // Kept between calls, one per thread, and only ever enlarged. It may hold more than `need`
  // pixels, with old contents beyond them.
  thread_local std::vector<uint32_t> scratch;
  const size_t need = static_cast<size_t>(vw) * static_cast<size_t>(vh);
  if (scratch.size() < need) scratch.resize(need);
  for (int y = valid.top; y < valid.bottom; ++y)
    convert(source_row(y), source_col(valid.left), vw, scratch.data() + static_cast<size_t>(y - valid.top) * static_cast<size_t>(vw));
  SrcView view;
  view.px = scratch.data();
  view.stride = vw;
  // The first scratch pixel belongs to the destination pixel at valid's top left, so the view's
  // origin is set there.
  view.sx = valid.left;
  view.sy = valid.top;
  RopRect(t, valid, code, &view, pat);
  return true;
}

}  // namespace
}  // namespace gdi

using namespace gdi;

// Returns |cy1| on success, even when clipping leaves nothing to draw, and 0 on failure. `bits` is
// taken to start at scan 0 of the DIB.
int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int x1, int y1, int cx1, int cy1, const void* bits,
                  size_t bits_size, const BITMAPINFO* info, size_t info_size, UINT usage, DWORD rop) {
  DCObj* dc = FindDC(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DibFormat f;
  if (!ParseDib(dc, info, info_size, usage, &f)) return 0;
  // The operation byte is bits 16 to 23 of the code: SRCCOPY, 0x00CC0020, gives 0xCC.
  const uint8_t code = static_cast<uint8_t>(rop >> 16);
  bool uses_src = RopUsesSource(code);
  // Null bits are acceptable for an operation that ignores the source, though the header has been
  // checked by then all the same.
  if (uses_src && !bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Target t;
  if (!GetTarget(*dc, &t)) return 0;
  bool mirror_x = false, mirror_y = false;
  RECT full = MirroredExtent(dc->st, {x, y, x + cx, y + cy}, &mirror_x, &mirror_y);
  // A negative source extent flips the image once more, so two flips on one axis cancel; hence the
  // != as an exclusive or.
  mirror_x = mirror_x != (cx1 < 0);
  mirror_y = mirror_y != (cy1 < 0);
  LogBlit("StretchDIBits", hdc, full, rop);
  // From here on rectangles are in surface coordinates; the log line above has the position before
  // this shift.
  OffsetRect(&full, t.origin.x, t.origin.y);
  // A negative extent runs leftwards from x1 and includes it: x1 = 9 with cx1 = -10 covers columns
  // 0 to 9, so sx0 = 0 and sx1 = 10. The result is half-open either way.
  int sx0 = cx1 < 0 ? x1 + cx1 + 1 : x1, sx1 = cx1 < 0 ? x1 + 1 : x1 + cx1;
  int sy0 = cy1 < 0 ? y1 + cy1 + 1 : y1, sy1 = cy1 < 0 ? y1 + 1 : y1 + cy1;
  // Source rows in top-down image coordinates: y1 counts from the bottom of a bottom-up DIB.
  int top = f.top_down ? sy0 : f.h - sy1, bottom = f.top_down ? sy1 : f.h - sy0;
  RECT box = t.clip.Box();
  Geometry g;
  // The unclipped rectangle is kept beside the clipped one because the source rectangle
  // corresponds to the whole of it.
  g.full_dst = full;
  if (!IntersectRect(&g.dst, &full, &box) || sx1 <= sx0 || bottom <= top) return std::abs(cy1);
  Pattern pat;
  bool have_pat = RopUsesPattern(code) && MakePattern(*dc, dc->st.brush, *t.s, t.origin, &pat);
  // Without a source the DIB's pixels are not read, so this case ends before any size check on
  // `bits`.
  if (!uses_src) {
    RopRect(t, g.dst, code, nullptr, have_pat ? &pat : nullptr);
    return std::abs(cy1);
  }
  // Decode only the scan lines the source rectangle reaches.
  int r0 = std::max(top, 0), r1 = std::min(bottom, f.h);
  if (r0 >= r1) return std::abs(cy1);
  const bool unstretched = !mirror_x && !mirror_y && full.right - full.left == sx1 - sx0 &&
                           full.bottom - full.top == bottom - top;
  // A metafile DC's recorder keeps the general path's form of the operation.
  if (unstretched && !t.s->recorder && SpanConverter::Handles(f, *t.s)) {
    UnstretchedDraw u;
    u.full = full;
    u.dst = g.dst;
    u.sx0 = sx0;
    u.top = top;
    u.r0 = r0;
    u.r1 = r1;
    if (!DrawUnstretched(f, static_cast<const BYTE*>(bits), bits_size, t, u, code, have_pat ? &pat : nullptr))
      return 0;
    return std::abs(cy1);
  }
  int first_scan = f.top_down ? r0 : f.h - r1;
  Decoded dec;
  // Run-length images reach this path even when unstretched, since Handles refuses them. Decode
  // gets 0 as bits_first because the buffer holds the image from its first scan.
  if (!Decode(f, static_cast<const BYTE*>(bits), bits_size, first_scan, r1 - r0, 0, &dec)) return 0;
  ToFormat(*dec.s, t.s->bpp == 1 ? 1 : t.s->bpp);
  // Rows are made relative to the decoded band, which starts at r0. With top = -5 and r0 = 0 the
  // source starts at row -5, so the part outside the image still counts in the mapping.
  g.src = {sx0, top - r0, sx1, bottom - r0};
  g.mirror_x = mirror_x;
  g.mirror_y = mirror_y;
  g.stretch_mode = dc->st.stretch;
  SourceImage img;
  // `img` borrows the surface and mask from `dec`, which therefore has to live until the drawing
  // is done.
  img.s = dec.s.get();
  img.mask = dec.mask.empty() ? nullptr : dec.mask.data();
  PreparedSource prep;
  if (!PrepareSource(img, g, t.s->bpp, &prep)) return 0;
  RopRect(t, g.dst, code, &prep.view, have_pat ? &pat : nullptr);
  return std::abs(cy1);
}

// Returns the number of scan lines processed, or 0. The DC is optional and serves only to resolve
// DIB_PAL_COLORS tables; a non-null handle must still be valid. Stock bitmaps are refused.
int SetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, const void* bits, size_t bits_size,
              const BITMAPINFO* info, size_t info_size, UINT usage) {
  DCObj* dc = hdc ? FindDC(hdc) : nullptr;
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if ((hdc && !dc) || !b || !b->surf || b->stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DibFormat f;
  if (!ParseDib(dc, info, info_size, usage, &f) || !bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool rle = f.compression == BI_RLE8 || f.compression == BI_RLE4;
  // A run-length stream describes the whole image and cannot be entered at a given line, so the
  // caller's range is replaced and the return value is the full height.
  if (rle) {
    start = 0;
    lines = static_cast<UINT>(f.h);
  }
  if (start >= static_cast<UINT>(f.h) || lines == 0) return 0;
  // start is below the height here, so the subtraction cannot wrap: height 100, start 90 and 20
  // lines leave 10.
  lines = std::min<UINT>(lines, static_cast<UINT>(f.h) - start);
  // Unlike in StretchDIBits, `bits` begins with scan `start`, so the same value is passed as first
  // and bits_first.
  Decoded dec;
  if (!Decode(f, static_cast<const BYTE*>(bits), bits_size, static_cast<int>(start), static_cast<int>(lines),
              static_cast<int>(start), &dec))
    return 0;
  ToFormat(*dec.s, b->bpp);
  // The band's scan lines land on the bitmap's rows counted the DIB's way.
  Surface& dst = *b->surf;
  // Nothing is scaled: columns and rows beyond the bitmap are dropped, and any part the DIB does
  // not reach keeps its contents.
  int w = std::min(f.w, b->width);
  for (int k = 0; k < static_cast<int>(lines); ++k) {
    int scan = static_cast<int>(start) + k;
    // Rows are counted from the DIB's height, not the bitmap's. Scan 0 of a bottom-up DIB of 100
    // rows is row 99, which an 80-row bitmap skips.
    int row = f.top_down ? scan : f.h - 1 - scan;
    // The row within the decoded band; it must agree with row_of in Decode.
    int src_row = f.top_down ? k : static_cast<int>(lines) - 1 - k;
    if (row < 0 || row >= b->height) continue;
    const uint32_t* in = dec.s->Row(src_row);
    uint32_t* out = dst.Row(row);
    for (int i = 0; i < w; ++i) {
      if (!dec.mask.empty() && !dec.mask[static_cast<size_t>(src_row) * static_cast<size_t>(f.w) + static_cast<size_t>(i)])
        continue;
      out[i] = in[i];
    }
  }
  return static_cast<int>(lines);
}

namespace {

// Red, green, blue for each index. GetDIBits writes this as the table of 4-bit DIBs and matches
// pixels against it, so the order decides the stored indices.
constexpr BYTE kVga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                              {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                              {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                              {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Appends one row's codes to `out` without an end marker; the caller adds it. With `four` set the
// indices must be below 16, as two share a byte.
void EncodeRleRow(const std::vector<uint8_t>& px, bool four, std::vector<BYTE>& out) {
  int w = static_cast<int>(px.size());
  int i = 0;
  while (i < w) {
    int run = 1;
    while (i + run < w && run < 255 && px[static_cast<size_t>(i + run)] == px[static_cast<size_t>(i)]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<BYTE>(run));
      uint8_t v = px[static_cast<size_t>(i)];
      // A 4-bit run alternates between the two nibbles of its byte, so both hold the index: five
      // pixels of index 3 become 05 33.
      out.push_back(four ? static_cast<BYTE>((v << 4) | v) : v);
      i += run;
      continue;
    }
    int j = i;
    // Collects pixels up to the start of the next repeat. For 1 2 3 3 it stops with j at the first
    // 3, giving two literals and leaving 3 3 to be a run.
    while (j < w && j - i < 255) {
      if (j + 1 < w && px[static_cast<size_t>(j + 1)] == px[static_cast<size_t>(j)]) break;
      ++j;
    }
    int lit = std::max(1, j - i);
    // After a zero byte the values 0, 1 and 2 mean end of line, end of bitmap and a jump, so one
    // or two literals cannot use the literal form and become runs of length 1.
    if (lit < 3) {
      for (int k = 0; k < lit; ++k) {
        uint8_t v = px[static_cast<size_t>(i + k)];
        out.push_back(1);
        out.push_back(four ? static_cast<BYTE>(v << 4) : v);
      }
    } else {
      // Literal form: zero, the count, then the pixels. In 8 bits, 7 8 9 becomes 00 03 07 08 09
      // 00.
      out.push_back(0);
      out.push_back(static_cast<BYTE>(lit));
      size_t bytes = 0;
      if (four) {
        for (int k = 0; k < lit; k += 2) {
          uint8_t hi = px[static_cast<size_t>(i + k)];
          uint8_t lo = k + 1 < lit ? px[static_cast<size_t>(i + k + 1)] : 0;
          out.push_back(static_cast<BYTE>((hi << 4) | lo));
          ++bytes;
        }
      } else {
        for (int k = 0; k < lit; ++k) out.push_back(px[static_cast<size_t>(i + k)]);
        bytes = static_cast<size_t>(lit);
      }
      // Literal data is padded to an even number of bytes. Five 4-bit pixels take three bytes and
      // get a fourth.
      if (bytes & 1) out.push_back(0);
    }
    i += lit;
  }
}

}  // namespace

// Fills in the header and colour table, then the pixels if `bits` is given. With null bits it
// returns the bitmap's height and leaves the needed size in biSizeImage, so a caller can ask first
// and allocate afterwards. Unlike SetDIBits it requires a DC.
int GetDIBits(HDC hdc, HBITMAP bm, UINT start, UINT lines, void* bits, size_t bits_size, BITMAPINFO* info,
              size_t info_size, UINT usage) {
  DCObj* dc = FindDC(hdc);
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if (!dc || !b || !b->surf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!info || info_size < 40 || info->bmiHeader.biSize < 40 || info->bmiHeader.biSize > info_size ||
      (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  const int w = b->width, ht = b->height;
  // A bit count of 0 asks only for the bitmap's own format. This comes before the format check
  // because the remaining fields are output, and no colour table is written.
  if (h.biBitCount == 0) {
    h.biWidth = w;
    h.biHeight = ht;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((static_cast<uint64_t>(w) * b->bpp + 31) / 32) * 4 * ht);
    return ht;
  }
  const int bpp = h.biBitCount;
  const DWORD comp = h.biCompression;
  bool ok_format = (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
                   (comp == BI_RGB || (comp == BI_RLE8 && bpp == 8) || (comp == BI_RLE4 && bpp == 4) ||
                    (comp == BI_BITFIELDS && (bpp == 16 || bpp == 32)));
  if (!ok_format) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The sign of the caller's height picks the row order, except for run-length formats, which come
  // out bottom-up.
  const bool top_down = h.biHeight < 0 && comp != BI_RLE8 && comp != BI_RLE4;
  // The caller's dimensions are overwritten with the bitmap's; just the sign of the height was
  // input.
  h.biWidth = w;
  h.biHeight = top_down ? -ht : ht;
  h.biPlanes = 1;
  // The colour table.
  std::vector<uint32_t> table;
  if (bpp == 1) {
    table = {0x000000, 0xFFFFFF};
  } else if (bpp == 4) {
    for (auto& c : kVga) table.push_back((static_cast<uint32_t>(c[0]) << 16) | (c[1] << 8) | c[2]);
  } else if (bpp == 8) {
    PaletteObj* p = DCPalette(*dc);
    // An 8-bit bitmap under a stock palette takes its table from the system colours; otherwise the
    // DC palette's first 256 entries are used.
    if (b->bpp == 8 && p && p->stock) {
      for (int i = 0; i < 256; ++i) table.push_back(SystemRgb(static_cast<uint8_t>(i)));
    } else if (p) {
      for (size_t i = 0; i < p->entries.size() && i < 256; ++i)
        table.push_back((static_cast<uint32_t>(p->entries[i].peRed) << 16) | (p->entries[i].peGreen << 8) |
                        p->entries[i].peBlue);
    }
  }
  BYTE* tbytes = reinterpret_cast<BYTE*>(info) + h.biSize;
  if (bpp <= 8) {
    size_t entries = static_cast<size_t>(1) << bpp;
    size_t esize = usage == DIB_PAL_COLORS ? 2 : 4;
    // The full table is written whatever biClrUsed says: 8 bits with RGB entries and a 40-byte
    // header need 40 + 1024 = 1064 bytes.
    if (h.biSize + entries * esize > info_size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    for (size_t i = 0; i < entries; ++i) {
      uint32_t c = i < table.size() ? table[i] : 0;
      // Here entry i is simply the palette index i, stored as 16 bits with the low byte first.
      if (usage == DIB_PAL_COLORS) {
        tbytes[i * 2] = static_cast<BYTE>(i);
        tbytes[i * 2 + 1] = static_cast<BYTE>(i >> 8);
      } else {
        Store32(tbytes + i * 4, c & 0xFFFFFF);  // blue, green, red, 0
      }
    }
  } else if (comp == BI_BITFIELDS) {
    if (h.biSize + 12 > info_size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // The masks describe the layout the pixel loop below writes, so the two have to change
    // together.
    Store32(tbytes, bpp == 16 ? 0x7C00 : 0xFF0000);
    Store32(tbytes + 4, bpp == 16 ? 0x03E0 : 0x00FF00);
    Store32(tbytes + 8, bpp == 16 ? 0x001F : 0x0000FF);
  }
  // Pixels in the DIB's terms, scan line by scan line from the bottom (or the top, top-down).
  std::unordered_map<uint32_t, uint8_t> nearest;
  // Nearest table entry by squared RGB distance, remembered per colour. The strict < gives ties to
  // the lower index, and an empty table yields 0. In a 1-bit table, grey 127 goes to black and 128
  // to white.
  auto index_of = [&](uint32_t rgb) -> uint8_t {
    auto it = nearest.find(rgb);
    if (it != nearest.end()) return it->second;
    int best = 0, best_d = 1 << 30;
    for (size_t i = 0; i < table.size(); ++i) {
      int dr = static_cast<int>((rgb >> 16) & 0xFF) - static_cast<int>((table[i] >> 16) & 0xFF);
      int dg = static_cast<int>((rgb >> 8) & 0xFF) - static_cast<int>((table[i] >> 8) & 0xFF);
      int db = static_cast<int>(rgb & 0xFF) - static_cast<int>(table[i] & 0xFF);
      int d = dr * dr + dg * dg + db * db;
      if (d < best_d) {
        best_d = d;
        best = static_cast<int>(i);
      }
    }
    nearest.emplace(rgb, static_cast<uint8_t>(best));
    return static_cast<uint8_t>(best);
  };
  auto scan_row = [&](int scan) { return top_down ? scan : ht - 1 - scan; };
  const uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  // The stream covers the whole bitmap; start and lines are not consulted. It is built even when
  // `bits` is null, since its length is known only after encoding.
  if (comp == BI_RLE8 || comp == BI_RLE4) {
    std::vector<BYTE> enc;
    std::vector<uint8_t> idx(static_cast<size_t>(w));
    for (int scan = 0; scan < ht; ++scan) {
      const uint32_t* row = b->surf->Row(scan_row(scan));
      for (int x = 0; x < w; ++x) idx[static_cast<size_t>(x)] = index_of(PixelToRgb(row[x], *b->surf));
      EncodeRleRow(idx, comp == BI_RLE4, enc);
      enc.push_back(0);
      // 00 00 ends a line; after the last row 00 01 ends the bitmap.
      enc.push_back(scan + 1 < ht ? 0 : 1);
    }
    h.biSizeImage = static_cast<DWORD>(enc.size());
    if (!bits) return ht;
    if (enc.size() > bits_size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(bits, enc.data(), enc.size());
    return ht;
  }
  // The size of the whole image, even when fewer lines are requested.
  h.biSizeImage = static_cast<DWORD>(stride * static_cast<uint64_t>(ht));
  if (!bits) return ht;
  if (start >= static_cast<UINT>(ht)) return 0;
  lines = std::min<UINT>(lines, static_cast<UINT>(ht) - start);
  if (stride * lines > bits_size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  BYTE* out = static_cast<BYTE*>(bits);
  for (UINT k = 0; k < lines; ++k) {
    int scan = static_cast<int>(start + k);
    const uint32_t* row = b->surf->Row(scan_row(scan));
    BYTE* o = out + static_cast<size_t>(k) * stride;
    // The 1-bit and 4-bit cases OR pixels into their bytes, so the row must start at zero; this
    // also clears the padding.
    std::memset(o, 0, stride);
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = PixelToRgb(row[x], *b->surf);
      switch (bpp) {
        case 1:
          if (index_of(rgb)) o[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
          break;
        case 4: o[x >> 1] |= static_cast<BYTE>(index_of(rgb) << ((x & 1) ? 0 : 4)); break;
        case 8: o[x] = index_of(rgb); break;
        case 16: {
          // Keeps the top five bits of each channel, so 255 becomes 31 and values below 8 become
          // 0.
          uint32_t v = (((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31);
          o[x * 2] = static_cast<BYTE>(v);
          o[x * 2 + 1] = static_cast<BYTE>(v >> 8);
          break;
        }
        case 24:
          o[x * 3] = static_cast<BYTE>(rgb);
          o[x * 3 + 1] = static_cast<BYTE>(rgb >> 8);
          o[x * 3 + 2] = static_cast<BYTE>(rgb >> 16);
          break;
        default: Store32(o + x * 4, rgb); break;
      }
    }
  }
  return static_cast<int>(lines);
}

// `header` sets the size of the new bitmap, while `info` describes `bits`. The two may differ, and
// SetDIBits then copies the overlap.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, size_t bits_size,
                       const BITMAPINFO* info, size_t info_size, UINT usage) {
  if (!header || header->biWidth <= 0 || header->biWidth > kMaxSide || header->biHeight == 0 ||
      header->biHeight < -kMaxSide || header->biHeight > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  HBITMAP bm = CreateCompatibleBitmap(hdc, header->biWidth, h);
  if (!bm) return 0;
  if (init & CBM_INIT) {
    if (!SetDIBits(hdc, bm, 0, static_cast<UINT>(h), bits, bits_size, info, info_size, usage)) {
      // The error is saved across DeleteObject so that the caller sees why SetDIBits failed.
      DWORD err = GetLastError();
      DeleteObject(bm);
      SetLastError(err);
      return 0;
    }
  }
  return bm;
}

namespace {
// The system's close-box bitmap, drawn for this layer: two 16 x 16 halves, the close box on the left and a
// check mark on the right, one bit per pixel ('#' black).
HBITMAP SystemCloseBitmap() {
  static const char* const kRows[16] = {
      "................................", ".##########.....................",
      ".#........#.....................", ".#.#....#.#..............##.....",
      ".#..#..#..#.............##......", ".#...##...#............##.......",
      ".#...##...#...........##........", ".#..#..#..#..##......##.........",
      ".#.#....#.#...##....##..........", ".#........#....##..##...........",
      ".##########.....####............", ".................##.............",
      "................................", "................................",
      "................................", "................................",
  };
  BYTE bits[16 * 4] = {};
  // A set bit is white, so bits are set where the drawing has no '#'. Column 9 is bit 0x40 of the
  // row's second byte.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      if (kRows[y][x] != '#') bits[y * 4 + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
  return CreateBitmap(32, 16, 1, 1, bits);
}
}  // namespace

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, MAKEINTRESOURCEA(RT_BITMAP_ID));
  // The built-in drawing is used only when the lookup fails and no module was named.
  // IS_INTRESOURCE comes first because `name` is a number only then, and otherwise a string
  // pointer.
  if (!found && !instance && IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) == OBM_CLOSE)
    return SystemCloseBitmap();
  if (!found) return 0;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(instance, found)));
  const size_t size = SizeofResource(instance, found);
  // The fields read below reach offset 35, so a full header must be present first.
  if (!bytes || size < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  // The bits follow the header and its colour table (or the three masks of BI_BITFIELDS).
  const uint32_t header = gdi::Load32(bytes);
  const uint16_t bpp = gdi::Load16(bytes + 14);
  const uint32_t compression = gdi::Load32(bytes + 16), used = gdi::Load32(bytes + 32);
  const int32_t w = static_cast<int32_t>(gdi::Load32(bytes + 4)), h = static_cast<int32_t>(gdi::Load32(bytes + 8));
  // Sizes the table to find where the pixels start: 8 bits with 16 colours used is 64 bytes, so
  // after a 40-byte header they begin at 104.
  const uint64_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : (1u << bpp)) : 0;
  // Masks take space after the header only when it is too short to contain them.
  const uint64_t table = compression == BI_BITFIELDS && header < 52 ? 12 : colours * 4;
  if (header < 40 || header + table > size || w <= 0 || h == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const size_t info = static_cast<size_t>(header + table);
  const int rows = h < 0 ? -h : h;
  const HDC screen = GetDC(0);
  // A 1-bit resource stays monochrome; other depths take the screen's format, and SetDIBits
  // converts the pixels.
  const HBITMAP bm = bpp == 1 ? CreateBitmap(w, rows, 1, 1, nullptr) : CreateCompatibleBitmap(screen, w, rows);
  // The info size passed ends exactly where the pixels begin, so ParseDib cannot read pixel data
  // as colour table.
  if (bm && !SetDIBits(screen, bm, 0, static_cast<UINT>(rows), bytes + info, size - info,
                       reinterpret_cast<const BITMAPINFO*>(bytes), info, DIB_RGB_COLORS)) {
    DeleteObject(bm);
    ReleaseDC(0, screen);
    return 0;
  }
  ReleaseDC(0, screen);
  return bm;
}

}  // namespace plat
