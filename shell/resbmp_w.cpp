/*
 * Draws numbered bitmap resources into a caller's device context, choosing a picture variant by
 * the context's colour depth. A drawing call gets its bitmap from LoadDepthBitmap, hands it to a
 * Source that owns it until the call ends, and blits from there with the raster operation of the
 * mode. Masks are loaded by exact number, whatever the depth. Symbols are pictures shifted by a
 * hotspot and drawn through the masked path. No bitmap is kept between calls;
 * InstallResourceBitmapServices publishes the entry points in the shared service tables.
 */
#include "shell/resbmp_w.h"

#include "display/matchmark.h"
#include "platform/resource.h"
#include "shell/services.h"

namespace {

constexpr int32_t kVariant8 = 2000, kVariant4 = 1000, kMask = 3000, kSymbolBase = 500;
constexpr uint16_t kHotspotMask = 31;

// Bits 0-4 the hotspot's x, bits 5-9 its y, by symbol number.
uint16_t HotspotWord(int32_t symbol) {
  // The shift binds tighter than the OR, so 51 packs to 13 + 544 = 557. Unpacking gives 557 & 31 =
  // 13 and 557 >> 5 = 17. Both coordinates must stay within 0 to 31.
  switch (symbol) {
    case 51: return 13 | 17 << 5;
    case 52:
    case 53: return 3 | 3 << 5;
    case 54: return 10 | 4 << 5;
    default: return 0;
  }
}

plat::LPCSTR ResourceName(int32_t n) { return plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(n & 0xFFFF)); }

bool Exists(int32_t n) {
  return plat::FindResourceA(0, ResourceName(n), plat::MAKEINTRESOURCEA(plat::RT_BITMAP_ID)) != 0;
}

plat::HBITMAP LoadExact(int32_t n) { return plat::LoadBitmapA(0, ResourceName(n)); }

plat::SIZE BitmapSize(plat::HBITMAP bm) {
  plat::BITMAP info{};
  // A zero size on failure makes the following blit copy nothing.
  if (!bm || !plat::GetObjectA(bm, sizeof info, &info)) return {0, 0};
  return {info.bmWidth, info.bmHeight};
}

// A memory DC holding a bitmap, for the blits of one call.
class Source {
 public:
  // Takes ownership of the bitmap: it is deleted at the end even when no memory DC could be made,
  // and the object then tests false.
  Source(plat::HDC dc, plat::HBITMAP bm) : bm_(bm) {
    if (!bm_) return;
    mem_ = plat::CreateCompatibleDC(dc);
    if (mem_) old_ = plat::SelectObject(mem_, bm_);
  }
  ~Source() {
    if (mem_) {
      // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the
      // old one goes back in and the DC goes away first.
      plat::SelectObject(mem_, old_);
      plat::DeleteDC(mem_);
    }
    if (bm_) plat::DeleteObject(bm_);
  }
  // A copy would delete the same bitmap and DC twice.
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  explicit operator bool() const { return mem_ != 0; }
  plat::HDC dc() const { return mem_; }
  plat::SIZE size() const { return BitmapSize(bm_); }

 private:
  plat::HBITMAP bm_ = 0;
  plat::HDC mem_ = 0;
  plat::HGDIOBJ old_ = 0;
};

// Black and white as a monochrome mask's colours while it is blitted, restored after.
class MaskColours {
 public:
  // In a blit from monochrome to colour, black source pixels take the destination's text colour
  // and white ones its background colour. An AND needs pure black and white there, whatever
  // colours the caller has set.
  explicit MaskColours(plat::HDC dc)
      : dc_(dc), bk_(plat::SetBkColor(dc, 0xFFFFFF)), text_(plat::SetTextColor(dc, 0)) {}
  ~MaskColours() {
    plat::SetBkColor(dc_, bk_);
    plat::SetTextColor(dc_, text_);
  }

 private:
  plat::HDC dc_;
  plat::COLORREF bk_, text_;
};

}  // namespace

int32_t DepthVariant(int32_t n, int32_t depth) {
  // Picture 551 at depth 32 tries 2551, then 1551, then settles for 551. The last number is
  // returned without checking that it exists, so the load may still give 0.
  if (depth >= 8 && Exists(n + kVariant8)) return n + kVariant8;
  if (depth >= 4 && Exists(n + kVariant4)) return n + kVariant4;
  return n;
}

plat::HBITMAP LoadDepthBitmap(plat::HDC dc, int32_t n) {
  // Planar displays spread a pixel over planes: 1 bit on 4 planes counts as depth 4.
  const int depth = plat::GetDeviceCaps(dc, plat::BITSPIXEL) * plat::GetDeviceCaps(dc, plat::PLANES);
  return LoadExact(DepthVariant(n, depth));
}

plat::DWORD RasterOpForMode(int32_t mode) {
  switch (mode) {
    case kBitmapModeAnd: return plat::SRCAND;
    case kBitmapModeMerge: return plat::MERGEPAINT;
    case kBitmapModeXnor: return 0x990066;
    default: return plat::SRCCOPY;
  }
}

void BlitResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t mode) {
  Source picture(dc, LoadDepthBitmap(dc, n));
  if (!picture) return;
  const plat::SIZE s = picture.size();
  plat::BitBlt(dc, x, y, s.cx, s.cy, picture.dc(), 0, 0, RasterOpForMode(mode));
}

void StretchResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t mode) {
  Source picture(dc, LoadDepthBitmap(dc, n));
  if (!picture) return;
  plat::StretchBlt(dc, x, y, width, height, picture.dc(), sourceX, sourceY, sourceWidth, sourceHeight,
                   RasterOpForMode(mode));
}

void DrawMaskedResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t mode) {
  Source picture(dc, LoadDepthBitmap(dc, n));
  if (!picture) return;
  const plat::SIZE s = picture.size();
  Source mask(dc, LoadExact(n + kMask));
  if (!mask) {
    plat::BitBlt(dc, x, y, s.cx, s.cy, picture.dc(), 0, 0, RasterOpForMode(mode));
    return;
  }
  // XOR, AND, XOR. With destination 5 and picture 3 the first step gives 6; a black mask pixel
  // makes that 0 and the last XOR gives 3, the picture, while a white one keeps 6 and the last XOR
  // gives 5 back.
  plat::BitBlt(dc, x, y, s.cx, s.cy, picture.dc(), 0, 0, plat::SRCINVERT);
  {
    // Scoped so that the caller's colours are back for the second XOR. A monochrome picture must
    // be translated to the same colours in both XORs, or they would not cancel out.
    MaskColours colours(dc);
    plat::BitBlt(dc, x, y, s.cx, s.cy, mask.dc(), 0, 0, plat::SRCAND);
  }
  plat::BitBlt(dc, x, y, s.cx, s.cy, picture.dc(), 0, 0, plat::SRCINVERT);
}

void DrawResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                        int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t mode) {
  Source picture(dc, LoadDepthBitmap(dc, n));
  if (!picture) return;
  Source mask(dc, LoadExact(n + kMask));
  // MERGEPAINT ORs the inverted mask into the destination. In kBitmapModeAnd the picture then
  // shows unchanged on the whitened pixels, as white AND p is p.
  if (mask)
    plat::StretchBlt(dc, x, y, width, height, mask.dc(), sourceX, sourceY, sourceWidth, sourceHeight,
                     plat::MERGEPAINT);
  plat::StretchBlt(dc, x, y, width, height, picture.dc(), sourceX, sourceY, sourceWidth, sourceHeight,
                   RasterOpForMode(mode));
}

void ResourceBitmapSize(plat::HDC dc, int32_t n, int32_t* width, int32_t* height) {
  const plat::HBITMAP bm = LoadDepthBitmap(dc, n);
  const plat::SIZE s = BitmapSize(bm);
  // No Source holds the bitmap here, so it is deleted by hand, after its size has been read.
  if (bm) plat::DeleteObject(bm);
  if (width) *width = s.cx;
  if (height) *height = s.cy;
}

int32_t SymbolHotspotX(int32_t symbol) { return HotspotWord(symbol) & kHotspotMask; }
int32_t SymbolHotspotY(int32_t symbol) { return HotspotWord(symbol) >> 5 & kHotspotMask; }

void DrawSymbolAt(plat::HDC dc, int32_t symbol, int32_t x, int32_t y) {
  // Symbol 51 at (100, 100) draws picture 551 with its top-left at (87, 83). A symbol without a
  // hotspot entry is placed by its top-left corner.
  DrawMaskedResourceBitmap(dc, symbol + kSymbolBase, x - SymbolHotspotX(symbol), y - SymbolHotspotY(symbol),
                           kBitmapModeCopy);
}

void DrawSymbol(plat::HDC dc, int32_t symbol, plat::COLORREF colour, int32_t x, int32_t y) {
  // Set on the DC before the picture is blitted, because a monochrome picture takes its colours
  // from there; the caller's colours return afterwards.
  const plat::COLORREF text = plat::SetTextColor(dc, colour);
  const plat::COLORREF bk = plat::SetBkColor(dc, 0xFFFFFF);
  DrawSymbolAt(dc, symbol, x, y);
  plat::SetTextColor(dc, text);
  plat::SetBkColor(dc, bk);
}

void InstallResourceBitmapServices() {
  ShellServices& s = Shell();
  s.SymbolHotspotX = SymbolHotspotX;
  s.SymbolHotspotY = SymbolHotspotY;
  s.DrawSymbol = DrawSymbol;
  s.DrawResourceBitmap = DrawResourceBitmap;
  // Match marks pass no colour, so theirs is fixed at 0, black.
  MatchMarkLink().DrawSymbol = [](plat::HDC dc, int32_t symbol, int32_t x, int32_t y) { DrawSymbol(dc, symbol, 0, x, y); };
}
