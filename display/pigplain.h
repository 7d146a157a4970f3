// Pictures into any device context and out of it: plain drawing with handlers that draw the text, OLE
// and media records themselves, metafiles, device bitmaps and packed DIBs of pictures, stretched and
// clipped drawing, preloading what a picture needs, small palette and mapping helpers, and the picture
// images the zoom effects draw.
#pragma once
#include <cstdint>

#include "display/pigdraw.h"
#include "platform/gdi.h"

// The header's origin rectangle: the picture's own frame (its size is the picture's size). Nothing
// happens when the block cannot be locked or is shorter than its header.
void GetPictureOriginRect(MemHandle picture, uint32_t file, plat::RECT* out);
// A media object's error as a picture result: 8 -> 4, 8008 -> 23, 8009 -> 24, 8011 -> 25, 2 -> 26, else 4.
uint32_t MediaErrorToResult(uint32_t error);

// The user block the plain handlers read (the drawing's user value points at it).
struct PlainDrawUser {
  plat::HDC dc = 0;
  uint32_t outputOnly = 0;
  uint32_t iconId = 0;
  uint32_t mode = 0;  // embedded-value mode; 2 when the icon id's low 16 bits are 0
};
// The plain drawing's media handler (154), for drawings that run their own tables with a PlainDrawUser.
uint32_t DrawPlainMedia(PictureContext* context);
// Draws every record; text through the text layer's edit records, OLE and media through the module
// services (records whose service is not present draw nothing). Gives DrawPicture's result.
uint32_t DrawPictureToDc(MemHandle picture, uint32_t file, plat::HDC dc, uint32_t outputOnly, uint32_t iconId,
                         uint32_t mode, const plat::POINT* origin);

// A metafile picture block (16 bytes, movable): mapping mode, x extent, y extent, metafile handle.
struct MetafilePict {
  int32_t mapMode = 1;
  int32_t xExt = 0;
  int32_t yExt = 0;
  plat::HMETAFILE metafile = 0;
};
static_assert(sizeof(MetafilePict) == 16);
struct MetafileState {
  plat::HDC dc = 0;
  int32_t xExt = 0, yExt = 0;
};
plat::HDC BeginMetafile(MetafileState* state, int32_t xExt, int32_t yExt);
MemHandle EndMetafile(MetafileState* state);  // the MetafilePict block, or 0
// 1 for 0, 0 when the block cannot be locked, else DeleteMetaFile's result.
int DeleteMetafileBlock(MemHandle block);
// The picture as a metafile of its origin rectangle's size with its top-left at (0, 0); text records
// are left out. 0 when anything fails.
MemHandle PictureToMetafile(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode);
// The picture on white in a screen-compatible bitmap of its origin rectangle's size (the palette
// selected and realised when given); 0 when anything fails.
plat::HBITMAP PictureToBitmap(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode,
                              plat::HPALETTE palette);
// The same as a packed DIB block at the bitmap's own depth; 0 when anything fails.
MemHandle PictureToDib(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode, plat::HPALETTE palette);

// An offscreen bitmap: screen-compatible, selected into a memory DC and filled white.
struct Offscreen {
  plat::HDC dc = 0;
  plat::HBITMAP bitmap = 0;
  plat::HGDIOBJ previous = 0;
};
plat::HDC CreateOffscreen(Offscreen* state, int width, int height);  // 0 when it cannot be made
void FreeOffscreen(Offscreen* state);
void StretchOffscreen(Offscreen* state, plat::HDC dc, const plat::RECT* source, const plat::RECT* destination);
// The picture drawn at its own coordinates offscreen, then its source part stretched onto the
// destination. The drawing's result (4 when the offscreen bitmap cannot be made).
uint32_t DrawPictureStretched(plat::HDC dc, MemHandle picture, uint32_t file, const plat::RECT* source,
                              const plat::RECT* destination);

// The clip callback that cuts each element to the rectangle its user value points at.
int IntersectClip(const plat::RECT* element, uintptr_t clip, plat::RECT* out);
// DrawPicture with the request's DC, picture, file and origin filled; without a clip callback of its own
// every element is cut to clip.
uint32_t DrawPictureClipped(plat::HDC dc, MemHandle picture, uint32_t file, plat::POINT origin, const plat::RECT* clip,
                            PictureDrawRequest* request);
// The same with the origin (b.left - a.left, b.top - a.top) and the clip a.
uint32_t DrawPictureClippedOffset(plat::HDC dc, MemHandle picture, uint32_t file, const plat::RECT* a,
                                  const plat::RECT* b, PictureDrawRequest* request);

void ResetDcMapping(plat::HDC dc);  // text mapping, both origins 0
// Anisotropic mapping: the viewport's origin and extent from the first rectangle, the window's from the second.
void SetDcRectMapping(plat::HDC dc, const plat::RECT* viewport, const plat::RECT* window);

// Asks the record store to preload the bitmap records the icon's picture uses, and its media objects to
// preload themselves. 0; 4 or 15 when the picture cannot be loaded.
uint32_t PreloadPictureMedia(uint32_t iconId);

// Palettes.
int GetScreenBitsPerPixel();  // 0 when no screen DC can be had
int GetPaletteEntryCount(plat::HPALETTE palette);
MemHandle PaletteToLogPalette(plat::HPALETTE palette);  // a LOGPALETTE block of every entry, or 0
plat::HPALETTE CopyPaletteHandle(plat::HPALETTE palette);
plat::COLORREF GetPaletteEntryRgb(plat::HPALETTE palette, int index);

// A picture image for the zoom effects: kind 0 draws the picture each time, kind 1 keeps it rendered.
struct PictureImage {
  uint32_t kind = 0;
  int32_t width = 0, height = 0;
  plat::HDC dc = 0;
  plat::HGDIOBJ previousBitmap = 0;
  plat::HPALETTE previousPalette = 0;
  uint32_t record = 0;  // the picture record kept loaded (kind 0)
  MemHandle picture = 0;
  uint32_t world = 0;
  uint32_t icon = 0;
  plat::RECT bounds{};  // the picture's bounds moved to (0, 0)
};
int OpenPictureImage(uint32_t icon, PictureImage* image, uint32_t kind);  // 1, or 0
void DrawPictureImage(plat::HDC dc, const plat::RECT* rect, PictureImage* image);
void ClosePictureImage(PictureImage* image);

// Puts DrawPictureAtOrigin and PreloadPictureMedia behind Display() and the picture low-memory callback
// on the engine's cache release.
void InstallPicturePlainServices();
