// Packed DIBs (a BITMAPINFOHEADER, its colour table and the bits, rows bottom-up padded to 4 bytes, in
// one movable block): header arithmetic, drawing part of one, device bitmaps to DIBs, palettes from
// colour tables, and transparency masks by key colour (every key pixel) or by matte (only the key areas
// that touch the image's edges).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "display/services.h"  // DibColourCount, DibColourTableBytes
#include "platform/gdi.h"

// The bits behind the header and its table, or null when they would lie past available bytes.
const uint8_t* DibBitsPointer(const uint8_t* header, size_t available);
// biSizeImage when set, else the rows' size (half as much again when compressed); 64-bit so that no
// stored width and height can wrap it.
uint64_t DibImageSize(const uint8_t* header, size_t available);
plat::RGBQUAD ColourToRgbQuad(plat::COLORREF colour);

// StretchDIBits of the source part of the DIB (cut to the DIB) into the destination, the destination
// cut in proportion. 1 on success (or when the destination is not visible), 0 on failure or a bad DIB.
int DrawDib(plat::HDC dc, MemHandle dib, const plat::RECT* source, const plat::RECT* destination, plat::DWORD rop);

// The nearest palette index for each colour of the DIB's table.
void MapDibColoursToPalette(const uint8_t* header, size_t available, uint8_t* out, plat::HPALETTE palette);

// Flags of BitmapToDib.
constexpr uint32_t kDibDropLastRow = 0x8000;
constexpr uint32_t kDibCompress = 0x7FFF;
// The bitmap as a DIB of the bit count asked (0: the bitmap's own, rounded up to 1, 4, 8 or 24), run-length
// compressed at 4 and 8 bits when asked; 0 when it fails.
MemHandle BitmapToDib(plat::HBITMAP bitmap, uint32_t flags, int bitsPerPixel, plat::HPALETTE palette);
MemHandle DibFromSelectedBitmap(plat::HDC dc);

// A LOGPALETTE block (version 0x300) of the colours; the palette made from one; a DIB's table as a palette.
MemHandle LogPaletteFromRgbQuads(const plat::RGBQUAD* quads, int count);
plat::HPALETTE CreatePaletteFromBlock(MemHandle block);
plat::HPALETTE PaletteFromDib(const uint8_t* header, size_t available);

// Masks. The DIB is a header with its table (info bytes) and its bits. out gets a 1-bit DIB block. 0, or
// 8 when memory or a GDI call fails (or the DIB is bad).
// Colour mask: key pixels white and the others black (raw: the other way round).
int MakeColourMask(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, MemHandle* out,
                   plat::COLORREF key, int raw);
// Matte mask: the key areas connected to the image's edges get index 0; no such area gives no mask
// (out 0, result 0). Polarity 0xFFFFFF keeps index 0 black, anything else makes it white.
int MakeMatteMask(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, MemHandle* out,
                  plat::COLORREF key, plat::COLORREF polarity);
constexpr int kMaskNoMemory = 8;
