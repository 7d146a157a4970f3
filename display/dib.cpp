// Packed DIBs: arithmetic, drawing, conversion from device bitmaps, palettes and transparency masks.
#include "display/dib.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"

namespace {

using namespace plat;

constexpr size_t kBi = 40;
// High byte 2 marks a COLORREF as palette-relative, which matters on palette displays. The colour
// itself is the low 24 bits, hence the & 0xFFFFFF wherever colours are compared below.
constexpr COLORREF kRel = 0x02000000;

int32_t Width(const uint8_t* h) { return LoadI32LE(h + 4); }
// The sign is kept: a negative height means the rows run from top to bottom, so callers that need
// a row count take the absolute value.
int32_t Height(const uint8_t* h) { return LoadI32LE(h + 8); }
uint16_t BitCount(const uint8_t* h) { return LoadU16LE(h + 14); }
uint32_t Compression(const uint8_t* h) { return LoadU32LE(h + 16); }

// Memory DCs on the screen, and the objects selected into them, freed in reverse on every way out.
struct MemDc {
  HDC dc = 0;
  HGDIOBJ old = 0;
  explicit MemDc(HBITMAP bm) {
    dc = CreateCompatibleDC(0);
    if (dc && bm) old = SelectObject(dc, bm);
  }
  ~MemDc() {
    if (dc) {
      // The old object goes back first because GDI does not delete a bitmap that is still
      // selected. For the same reason a MemDc has to end before the Bitmap it shows, and before
      // GetDIBits reads that bitmap.
      if (old) SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  MemDc(const MemDc&) = delete;
  MemDc& operator=(const MemDc&) = delete;
};
struct Bitmap {
  HBITMAP h = 0;
  explicit Bitmap(HBITMAP b) : h(b) {}
  ~Bitmap() {
    if (h) DeleteObject(h);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
};
struct ScreenDc {
  HDC dc = GetDC(0);
  ~ScreenDc() {
    if (dc) ReleaseDC(0, dc);
  }
};

// The DIB block's parts: header and table bytes, bits.
struct DibView {
  const uint8_t* header = nullptr;
  size_t infoBytes = 0;
  const uint8_t* bits = nullptr;
  size_t bitsBytes = 0;
};
// The view borrows the block and is good only while the block stays locked. bitsBytes is
// everything after the table, which may be more than the image needs, or 0.
bool ViewOf(const uint8_t* block, size_t size, DibView* v) {
  const uint8_t* bits = DibBitsPointer(block, size);
  if (!bits) return false;
  v->header = block;
  v->infoBytes = static_cast<size_t>(bits - block);
  v->bits = bits;
  v->bitsBytes = size - v->infoBytes;
  return true;
}

// Table entries equal to the key colour become black, every other one white.
void KeyTable(uint8_t* table, int count, COLORREF key) {
  for (int i = 0; i < count; ++i) {
    uint8_t* e = table + 4 * i;
    // Table entries are stored blue, green, red, the reverse of a COLORREF. If the key colour
    // occurs twice in the table, both entries turn black, so pixels of either index count as key.
    const bool match = e[2] == GetRValue(key) && e[1] == GetGValue(key) && e[0] == GetBValue(key);
    const uint8_t v = match ? 0 : 0xFF;
    e[0] = e[1] = e[2] = v;
    e[3] = 0;
  }
}

// Black entries white, every other one black.
void InvertTable(uint8_t* table, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t* e = table + 4 * i;
    const bool black = !e[0] && !e[1] && !e[2];
    const uint8_t v = black ? 0xFF : 0;
    e[0] = e[1] = e[2] = v;
    e[3] = 0;
  }
}

// A 1-bit DIB of a true-colour one: the bit is set for every pure white pixel.
std::vector<uint8_t> WhiteBitsOf(const uint8_t* h, const uint8_t* bits, size_t bitsBytes, std::vector<uint8_t>* info) {
  const int32_t w = Width(h), ht = Height(h);
  const int32_t rows = ht < 0 ? -ht : ht;
  const int bpp = BitCount(h);
  // Rows are padded to whole 32-bit units. Five pixels of 24 bits are 120 bits: (120 + 31) >> 5 is
  // 4 units, 16 bytes for 15 bytes of pixels. The same row takes 4 bytes at one bit per pixel.
  const size_t inStride = ((static_cast<size_t>(w) * bpp + 31) >> 5) * 4;
  const size_t outStride = ((static_cast<size_t>(w) + 31) >> 5) * 4;
  std::vector<uint8_t> out(outStride * static_cast<size_t>(rows));
  // An empty result tells the caller that the bits are too short for the stated size; the loops
  // below rely on this check.
  if (inStride * static_cast<size_t>(rows) > bitsBytes) return {};
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = bits + inStride * static_cast<size_t>(y);
    for (int32_t x = 0; x < w; ++x) {
      bool white;
      if (bpp == 16) {
        const uint16_t p = LoadU16LE(row + 2 * x);
        const int r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
        // Five-bit channels are widened to eight. 31 gives 248 | 7 = 255, while 30 stays below
        // 255, so a pixel is white only when all 15 colour bits are set; the top bit is ignored.
        const int R = (r << 3) | (r >> 2), G = (g << 3) | (g >> 2), B = (b << 3) | (b & 7);
        white = R == 255 && G == 255 && B == 255;
      } else {
        const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
        white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      }
      if (white) out[outStride * static_cast<size_t>(y) + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  info->assign(kBi + 8, 0);
  // Copying the old header keeps the width and the signed height, so the new bits, written in the
  // same row order, need no flip. The fields that described the old format are then replaced.
  std::memcpy(info->data(), h, kBi);
  StoreU32LE(info->data(), kBi);
  StoreU16LE(info->data() + 14, 1);
  StoreU32LE(info->data() + 16, 0);
  StoreU32LE(info->data() + 20, 0);
  StoreU32LE(info->data() + 32, 2);
  StoreU32LE(info->data() + 36, 2);
  StoreU32LE(info->data() + kBi, 0x000000);
  StoreU32LE(info->data() + kBi + 4, 0xFFFFFF);
  return out;
}

// Step 1 of both masks: a monochrome bitmap one row taller than the image in which key pixels are 0.
HBITMAP KeyMonoBitmap(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, COLORREF key) {
  // How the key is found: the colour table is rewritten so that key entries are black and the rest
  // white, GDI renders the image with it, and a blit to a monochrome bitmap turns that into bits.
  // The pixels of images with up to 8 bits are not touched. The caller owns the bitmap returned,
  // and 0 stands for every failure.
  if (!info || infoBytes < kBi || !bits) return 0;
  const int32_t w = Width(info), ht = Height(info);
  const int32_t rows = ht < 0 ? -ht : ht;
  // The height limit is one lower than the width limit because a row is added below: 32766 rows
  // become 32767.
  if (w <= 0 || rows <= 0 || w > 32767 || rows > 32766) return 0;
  std::vector<uint8_t> tinfo(info, info + infoBytes);
  std::vector<uint8_t> tbits;
  const uint8_t* useBits = bits;
  size_t useBitsBytes = bitsBytes;
  // True-colour images have no table to rewrite, so they are first reduced to a two-colour image
  // that tells pure white from everything else. With a white key, entry 1 then turns black and the
  // white pixels end up as 0.
  if (BitCount(info) > 8) {
    if (Compression(info) != 0 || (BitCount(info) != 16 && BitCount(info) != 24 && BitCount(info) != 32)) return 0;
    tbits = WhiteBitsOf(info, bits, bitsBytes, &tinfo);
    if (tbits.empty()) return 0;
    useBits = tbits.data();
    useBitsBytes = tbits.size();
  }
  const int colours = DibColourCount(tinfo.data(), tinfo.size());
  const size_t tableAt = LoadU32LE(tinfo.data());
  // A header may state more colours than the block holds; KeyTable would write past the end
  // without this.
  if (tableAt + 4 * static_cast<size_t>(colours) > tinfo.size()) return 0;
  KeyTable(tinfo.data() + tableAt, colours, key);
  ScreenDc screen;
  if (!screen.dc) return 0;
  auto* bi = reinterpret_cast<const BITMAPINFO*>(tinfo.data());
  Bitmap colour(CreateDIBitmap(screen.dc, &bi->bmiHeader, CBM_INIT, useBits, useBitsBytes, bi, tinfo.size(),
                               DIB_RGB_COLORS));
  if (!colour.h) return 0;
  HBITMAP mono = CreateBitmap(w, rows + 1, 1, 1, nullptr);
  if (!mono) return 0;
  {
    MemDc src(colour.h), dst(mono);
    if (!src.dc || !dst.dc) {
      DeleteObject(mono);
      return 0;
    }
    // Sets the whole bitmap to 1. The blit below covers just the image rows, so the added last row
    // stays 1, that is, not key.
    PatBlt(dst.dc, 0, 0, w, rows + 1, WHITENESS);
    SetTextColor(src.dc, kRel | 0x000000);
    // When GDI copies colour to monochrome, source pixels equal to the source DC's background
    // colour become 1 and the others 0. A white background therefore gives 0 for the blackened key
    // pixels.
    SetBkColor(src.dc, kRel | 0xFFFFFF);
    if (!BitBlt(dst.dc, 0, 0, w, rows, src.dc, 0, 0, SRCCOPY)) {
      DeleteObject(mono);
      return 0;
    }
  }
  return mono;
}

MemHandle BlockOf(const std::vector<uint8_t>& bytes) {
  return MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace

const uint8_t* DibBitsPointer(const uint8_t* h, size_t available) {
  if (!h || available < kBi) return nullptr;
  // Added in 64 bits, so a huge header size cannot wrap around to a small offset and pass the
  // test. An offset equal to available is accepted: the pointer is then at the end of the block
  // with no bits behind it.
  const uint64_t at = static_cast<uint64_t>(LoadU32LE(h)) + static_cast<uint64_t>(DibColourTableBytes(h, available));
  if (LoadU32LE(h) < kBi || at > available) return nullptr;
  return h + at;
}

uint64_t DibImageSize(const uint8_t* h, size_t available) {
  if (!h || available < kBi) return 0;
  // A size stated in the header is taken as it is; the calculation serves headers that leave it 0,
  // as uncompressed DIBs may.
  if (const uint32_t stated = LoadU32LE(h + 20)) return stated;
  const int64_t ht = Height(h);
  const uint64_t rows = static_cast<uint64_t>(ht < 0 ? -ht : ht);
  const uint64_t w = static_cast<uint64_t>(static_cast<uint32_t>(Width(h)));
  // A 4-bit image 10 pixels wide has 40 bits per row, which is 2 units or 8 bytes; 3 rows make 24.
  uint64_t size = ((BitCount(h) * w + 31) >> 5) * 4 * rows;
  const uint32_t c = Compression(h);
  // Run-length coding can make an image larger than its plain form, so half is added as room: 24
  // becomes 36.
  if (c != BI_RGB && c != BI_BITFIELDS) size += size / 2;
  return size;
}

RGBQUAD ColourToRgbQuad(COLORREF c) { return {GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

int DrawDib(HDC dc, MemHandle dib, const RECT* s, const RECT* d, DWORD rop) {
  if (!dib || !s || !d) return 0;
  const auto* block = static_cast<const uint8_t*>(MemLock(dib));
  DibView v;
  int result = 0;
  if (ViewOf(block, static_cast<size_t>(MemSize(dib)), &v)) {
    const int32_t bw = Width(v.header), bh = std::abs(Height(v.header));
    const int sw = s->right - s->left, sh = s->bottom - s->top;
    // Cuts the source rectangle to the image. If 100 columns are asked for and 80 exist, cw is 80,
    // and a 200 wide target shrinks to 200 * 80 / 100 = 160.
    const int cw = std::min(sw, bw - s->left), ch = std::min(sh, bh - s->top);
    if (sw > 0 && sh > 0 && cw > 0 && ch > 0) {
      // Only the part that exists is drawn, at the scale the whole would have had.
      const int dw = static_cast<int>(static_cast<int64_t>(d->right - d->left) * cw / sw);
      const int dh = static_cast<int>(static_cast<int64_t>(d->bottom - d->top) * ch / sh);
      // StretchDIBits counts source rows from the bottom of a bottom-up DIB while the rectangle
      // counts from the top. With 100 rows, top 10 and 30 rows drawn, the source begins at 60.
      const int ySrc = bh - s->top - ch;
      const int r = StretchDIBits(dc, d->left, d->top, dw, dh, s->left, ySrc, cw, ch, v.bits, v.bitsBytes,
                                  reinterpret_cast<const BITMAPINFO*>(v.header), v.infoBytes, DIB_RGB_COLORS, rop);
      // Zero scan lines can also mean that the target is clipped away, which counts as success; it
      // is a failure only when some part of the target is visible.
      if (r > 0)
        result = 1;
      else if (r == 0)
        result = RectVisible(dc, d) ? 0 : 1;
    }
  }
  MemUnlock(dib);
  return result;
}

void MapDibColoursToPalette(const uint8_t* h, size_t available, uint8_t* out, HPALETTE palette) {
  // out must have room for one byte per table colour. It is left untouched when the table does not
  // fit in the block.
  const int n = DibColourCount(h, available);
  if (!h || available < kBi || LoadU32LE(h) + 4ull * n > available) return;
  const uint8_t* t = h + LoadU32LE(h);
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(GetNearestPaletteIndex(palette, RGB(t[4 * i + 2], t[4 * i + 1], t[4 * i])));
}

MemHandle BitmapToDib(HBITMAP bitmap, uint32_t flags, int bitsPerPixel, HPALETTE palette) {
  BITMAP bm{};
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return 0;
  int height = bm.bmHeight;
  // The masks make their bitmaps one row taller; that row is left out through a copy without it.
  HBITMAP source = bitmap;
  Bitmap shorter(0);
  // GetDIBits is asked for rows from the bottom up, so the extra row would come first in the bits.
  // Copying the upper rows to a shorter bitmap avoids that, and the DCs close with this block,
  // leaving the copy free to be read.
  if (flags & kDibDropLastRow) {
    height -= 1;
    if (height <= 0) return 0;
    shorter.h = CreateBitmap(bm.bmWidth, height, bm.bmPlanes, bm.bmBitsPixel, nullptr);
    if (!shorter.h) return 0;
    MemDc from(bitmap), to(shorter.h);
    if (!from.dc || !to.dc || !BitBlt(to.dc, 0, 0, bm.bmWidth, height, from.dc, 0, 0, SRCCOPY)) return 0;
    source = shorter.h;
  }
  // 0 takes the bitmap's own depth. The result is rounded up to 1, 4, 8 or 24 bits: 2 becomes 4,
  // and 16 or 32 become 24, which has no table.
  int bits = bitsPerPixel ? bitsPerPixel : bm.bmPlanes * bm.bmBitsPixel;
  int colours;
  if (bits < 2) {
    bits = 1;
    colours = 2;
  } else if (bits < 5) {
    bits = 4;
    colours = 16;
  } else if (bits < 9) {
    bits = 8;
    colours = 256;
  } else {
    bits = 24;
    colours = 0;
  }
  const bool compress = (flags & kDibCompress) != 0 && (bits == 4 || bits == 8);
  const size_t infoBytes = kBi + 4 * static_cast<size_t>(colours);
  std::vector<uint8_t> info(infoBytes, 0);
  StoreU32LE(info.data(), kBi);
  StoreI32LE(info.data() + 4, bm.bmWidth);
  StoreI32LE(info.data() + 8, height);
  StoreU16LE(info.data() + 12, 1);
  StoreU16LE(info.data() + 14, static_cast<uint16_t>(bits));
  StoreU32LE(info.data() + 16, compress ? (bits == 4 ? BI_RLE4 : BI_RLE8) : BI_RGB);
  StoreU32LE(info.data() + 32, static_cast<uint32_t>(colours));
  StoreU32LE(info.data() + 36, static_cast<uint32_t>(colours));
  ScreenDc screen;
  if (!screen.dc) return 0;
  HPALETTE use = palette ? palette : static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  // The palette decides which colours GetDIBits puts in the table and so which index a pixel gets.
  // It is selected into the shared screen DC, so the old one has to be put back before the DC is
  // released.
  HPALETTE oldPalette = SelectPalette(screen.dc, use, 0);
  if (!oldPalette) return 0;
  RealizePalette(screen.dc);
  MemHandle result = 0;
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  // The first call has no buffer and just fills in the header, above all the image size, which for
  // run-length coding cannot be known beforehand. The second call fetches the bits into a block of
  // that size.
  if (GetDIBits(screen.dc, source, 0, static_cast<UINT>(height), nullptr, 0, bi, info.size(), DIB_RGB_COLORS)) {
    uint64_t sizeImage = LoadU32LE(info.data() + 20);
    if (!sizeImage) sizeImage = DibImageSize(info.data(), info.size());
    // The limit keeps the whole block within the 32-bit signed size that BlockOf passes on.
    if (sizeImage && sizeImage < (1u << 30)) {
      std::vector<uint8_t> whole(infoBytes + static_cast<size_t>(sizeImage), 0);
      std::memcpy(whole.data(), info.data(), infoBytes);
      auto* wi = reinterpret_cast<BITMAPINFO*>(whole.data());
      if (GetDIBits(screen.dc, source, 0, static_cast<UINT>(height), whole.data() + infoBytes,
                    static_cast<size_t>(sizeImage), wi, infoBytes, DIB_RGB_COLORS)) {
        if (!LoadU32LE(whole.data() + 20)) StoreU32LE(whole.data() + 20, static_cast<uint32_t>(sizeImage));
        result = BlockOf(whole);
      }
    }
  }
  SelectPalette(screen.dc, oldPalette, 0);
  return result;
}

MemHandle DibFromSelectedBitmap(HDC dc) {
  HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
  if (!probe) return 0;
  // SelectObject returns the object it replaces, so putting in a 1 by 1 bitmap both finds the
  // current one and frees it from the DC, as GetDIBits requires. It is selected again before the
  // probe is deleted.
  const HGDIOBJ current = SelectObject(dc, probe);
  MemHandle result = current ? BitmapToDib(static_cast<HBITMAP>(current), 0, 0, 0) : 0;
  if (current) SelectObject(dc, current);
  DeleteObject(probe);
  return result;
}

MemHandle LogPaletteFromRgbQuads(const RGBQUAD* quads, int count) {
  if (!quads || count <= 0 || count > 256) return 0;
  std::vector<uint8_t> block(4 + 4 * static_cast<size_t>(count));
  // A LOGPALETTE: version 0x300, the count, then 4 bytes per entry. Two colours take 4 + 8 = 12
  // bytes. Entries are red, green, blue, so the order of the quads is turned round.
  StoreU16LE(block.data(), 0x300);
  StoreU16LE(block.data() + 2, static_cast<uint16_t>(count));
  for (int i = 0; i < count; ++i) {
    uint8_t* e = block.data() + 4 + 4 * i;
    e[0] = quads[i].rgbRed;
    e[1] = quads[i].rgbGreen;
    e[2] = quads[i].rgbBlue;
    e[3] = 0;
  }
  return BlockOf(block);
}

HPALETTE CreatePaletteFromBlock(MemHandle block) {
  // 8 bytes are the header and one entry, the smallest palette that can be made.
  if (!block || MemSize(block) < 8) return 0;
  const auto* p = static_cast<const uint8_t*>(MemLock(block));
  const uint16_t n = LoadU16LE(p + 2);
  HPALETTE pal = 0;
  // The count comes from the block itself and is checked against its size: 256 entries need 1028
  // bytes. The block stays the caller's, whether or not a palette results.
  if (n && 4 + 4 * static_cast<int32_t>(n) <= MemSize(block)) {
    std::vector<uint8_t> copy(p, p + 4 + 4 * static_cast<size_t>(n));  // aligned for the layer
    pal = CreatePalette(reinterpret_cast<const LOGPALETTE*>(copy.data()));
  }
  MemUnlock(block);
  return pal;
}

HPALETTE PaletteFromDib(const uint8_t* h, size_t available) {
  const int n = DibColourCount(h, available);
  if (!n || LoadU32LE(h) + 4ull * n > available) return 0;
  std::vector<RGBQUAD> quads(static_cast<size_t>(n));
  std::memcpy(quads.data(), h + LoadU32LE(h), 4 * static_cast<size_t>(n));
  MemHandle block = LogPaletteFromRgbQuads(quads.data(), n);
  if (!block) return 0;
  HPALETTE pal = CreatePaletteFromBlock(block);
  // The block was just a step on the way: CreatePalette keeps its own copy of the entries, so the
  // palette outlives it.
  MemFree(block);
  return pal;
}

int MakeColourMask(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, MemHandle* out,
                   COLORREF key, int raw) {
  *out = 0;
  // In the raw mask key pixels are 0 and all others 1. Otherwise just the two table entries are
  // exchanged, so the bits stay the same but key pixels are drawn white and the rest black.
  Bitmap mono(KeyMonoBitmap(info, infoBytes, bits, bitsBytes, key));
  if (!mono.h) return kMaskNoMemory;
  MemHandle dib = BitmapToDib(mono.h, kDibDropLastRow, 1, 0);
  if (!dib) return kMaskNoMemory;
  if (!raw) {
    auto* p = static_cast<uint8_t*>(MemLock(dib));
    InvertTable(p + kBi, 2);
    MemUnlock(dib);
  }
  *out = dib;
  return 0;
}

int MakeMatteMask(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, MemHandle* out,
                  COLORREF key, COLORREF polarity) {
  // Unlike a colour mask, a matte removes only key pixels connected to the edge of the image: in a
  // ring on a key-coloured ground, the ground goes and the hole stays. If no edge pixel has the
  // key colour, the result is 0 with *out also 0, so callers need to look at both.
  if (out) *out = 0;
  Bitmap mono(KeyMonoBitmap(info, infoBytes, bits, bitsBytes, key));
  if (!mono.h) return kMaskNoMemory;
  BITMAP bm{};
  GetObjectA(mono.h, sizeof bm, &bm);
  const int w = bm.bmWidth, h = bm.bmHeight - 1;
  ScreenDc screen;
  if (!screen.dc) return kMaskNoMemory;
  Bitmap a(CreateCompatibleBitmap(screen.dc, w + 3, h + 1));
  Bitmap b(CreateCompatibleBitmap(screen.dc, w, h + 1));
  if (!a.h || !b.h) return kMaskNoMemory;
  bool filled = false;
  {
    MemDc ad(a.h), md(mono.h);
    if (!ad.dc || !md.dc) return kMaskNoMemory;
    SetBkColor(ad.dc, kRel | 0xFFFFFF);
    // The display may not have pure green. Asking for the nearest colour it does have lets
    // GetPixel and the flood fill match the marked pixels exactly.
    const COLORREF green = GetNearestColor(ad.dc, 0x00FF00) & 0xFFFFFF;
    // Going from monochrome to colour, 0 bits take the target's text colour and 1 bits its
    // background colour: key pixels turn green, the others white.
    SetTextColor(ad.dc, kRel | green);
    // Two columns right of the image are painted in colours other than green, and the extra bottom
    // row is white, so a fill cannot run out of the image and around its edge.
    PatBlt(ad.dc, w, 0, 1, h + 1, BLACKNESS);
    PatBlt(ad.dc, w + 1, 0, 1, h + 1, WHITENESS);
    if (!BitBlt(ad.dc, 0, 0, w, h + 1, md.dc, 0, 0, SRCCOPY)) return kMaskNoMemory;
    const HGDIOBJ oldBrush = SelectObject(ad.dc, GetStockObject(BLACK_BRUSH));
    auto seed = [&](int x, int y) {
      // FLOODFILLSURFACE spreads through neighbouring green pixels and paints them black. Seeds
      // already reached from an earlier one are no longer green and are skipped, so one connected
      // area is filled once.
      if ((GetPixel(ad.dc, x, y) & 0xFFFFFF) == green && ExtFloodFill(ad.dc, x, y, kRel | green, FLOODFILLSURFACE))
        filled = true;
    };
    for (int x = 0; x < w; ++x) seed(x, 0);
    for (int y = 0; y < h; ++y) seed(w - 1, y);
    for (int x = 0; x < w; ++x) seed(x, h - 1);
    for (int y = 0; y < h; ++y) seed(0, y);
    SelectObject(ad.dc, oldBrush);
    // At this point outer key pixels are black, enclosed ones still green and the image white. The
    // copy drops the two guard columns, and its last row is left for BitmapToDib to cut off.
    if (filled) {
      MemDc bd(b.h);
      if (!bd.dc || !BitBlt(bd.dc, 0, 0, w, h, ad.dc, 0, 0, SRCCOPY)) return kMaskNoMemory;
    }
  }
  if (!filled) return 0;
  MemHandle indexed = BitmapToDib(b.h, kDibDropLastRow, 8, 0);
  if (!indexed) return kMaskNoMemory;
  // One bit per pixel: set wherever the 8-bit index is not 0.
  const size_t inStride = ((static_cast<size_t>(w) * 8 + 31) >> 5) * 4;
  const size_t outStride = ((static_cast<size_t>(w) + 31) >> 5) * 4;
  // 40 bytes of header, 8 of table, then the bits. Starting from zeros lets the loop set just the
  // bits of the pixels that stay.
  std::vector<uint8_t> mask(kBi + 8 + outStride * static_cast<size_t>(h), 0);
  {
    const auto* p = static_cast<const uint8_t*>(MemLock(indexed));
    const uint8_t* rows = DibBitsPointer(p, static_cast<size_t>(MemSize(indexed)));
    // The loop below reads inStride * h bytes, so the block must hold that many after its table.
    // Both images are bottom-up, so rows are copied in order without a flip.
    const bool ok = rows && static_cast<size_t>(MemSize(indexed)) - static_cast<size_t>(rows - p) >= inStride * h;
    if (ok)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (rows[inStride * y + x]) mask[kBi + 8 + outStride * y + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    MemUnlock(indexed);
    MemFree(indexed);
    if (!ok) return kMaskNoMemory;
  }
  StoreU32LE(mask.data(), kBi);
  StoreI32LE(mask.data() + 4, w);
  StoreI32LE(mask.data() + 8, h);
  StoreU16LE(mask.data() + 12, 1);
  StoreU16LE(mask.data() + 14, 1);
  StoreU32LE(mask.data() + 20, static_cast<uint32_t>(outStride * static_cast<size_t>(h)));
  StoreU32LE(mask.data() + 32, 2);
  StoreU32LE(mask.data() + 36, 2);
  StoreU32LE(mask.data() + kBi, 0x000000);
  StoreU32LE(mask.data() + kBi + 4, 0xFFFFFF);
  // White polarity draws the kept pixels white and the removed ground black; any other colour
  // exchanges the two table entries and leaves the bits alone.
  if ((polarity & 0xFFFFFF) != 0xFFFFFF) InvertTable(mask.data() + kBi, 2);
  // Without out the caller learns just the status, and no block is made that nobody would free.
  if (!out) return 0;
  *out = BlockOf(mask);
  return *out ? 0 : kMaskNoMemory;
}
