// Resource bitmaps and symbols: the small pictures of the program's own controls and markers (the button
// styles' strips, the scroll bar's strips, the engine's symbols), kept as bitmap resources and loaded in
// the variant that suits a device context's depth. Any part of the program may call these.
//
// A picture has a base number n: n + 2000 is its variant for 8 bits per pixel or more, n + 1000 for 4 or
// more, n itself the monochrome or fallback picture; a variant that does not exist is skipped. Its mask
// (black: the picture shows, white: the destination stays) is n + 3000 at every depth. Numbers are taken
// as 16-bit values. Each call loads the picture for the device context's depth and frees it afterwards;
// nothing is drawn when no variant exists.
//
// Symbol n is picture n + 500 with mask n + 3500, placed by its hotspot: 51 the countdown clock
// (13, 17), 52 and 53 the match marks (3, 3), 54 the text-entry marker (10, 4).
#pragma once
#include <cstdint>

#include "platform/gdi.h"

// Drawing modes.
constexpr int32_t kBitmapModeAnd = 0;    // SRCAND
constexpr int32_t kBitmapModeMerge = 1;  // MERGEPAINT
constexpr int32_t kBitmapModeXnor = 2;   // destination := NOT (source XOR destination)
constexpr int32_t kBitmapModeCopy = 3;   // SRCCOPY, also every other mode

// The number of the variant of picture n that a depth (bits per pixel) takes, among those that exist.
int32_t DepthVariant(int32_t n, int32_t depth);
// The variant for the device context's depth (BITSPIXEL x PLANES); the caller deletes it. 0 when none.
plat::HBITMAP LoadDepthBitmap(plat::HDC dc, int32_t n);
plat::DWORD RasterOpForMode(int32_t mode);
// The picture at its own size with its top-left at (x, y).
void BlitResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t mode);
// A part of the picture (source x, y, width, height) stretched onto the destination.
void StretchResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t mode);
// At its own size through its mask (the mode is not used then), else one blit in the mode.
void DrawMaskedResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t mode);
// A part stretched onto the destination: with a mask the mask first makes the destination white where it
// is black (MERGEPAINT), then the picture follows in the mode.
void DrawResourceBitmap(plat::HDC dc, int32_t n, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceX,
                        int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t mode);
// The size of the variant chosen for the device context; 0 by 0 when none exists.
void ResourceBitmapSize(plat::HDC dc, int32_t n, int32_t* width, int32_t* height);

int32_t SymbolHotspotX(int32_t symbol);
int32_t SymbolHotspotY(int32_t symbol);
// The symbol with its hotspot on (x, y), through its mask.
void DrawSymbolAt(plat::HDC dc, int32_t symbol, int32_t x, int32_t y);
// The same in a colour: the monochrome picture's black pixels take it (on white).
void DrawSymbol(plat::HDC dc, int32_t symbol, plat::COLORREF colour, int32_t x, int32_t y);

// Fills Shell()'s symbol and resource-bitmap entries and the match marks' symbol drawing.
void InstallResourceBitmapServices();
