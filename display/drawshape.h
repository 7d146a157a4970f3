// The drawing layer: every shape the system draws (picture shapes, shape objects, button looks, focus
// frames) is turned into GDI calls here from a drawing state, so pens, patterns, draw modes and
// arrowheads look the same everywhere. Each primitive puts back what it changes in the DC (pen, brush,
// colours, mix mode) and deletes every pen and brush it makes.
#pragma once
#include <cstdint>

#include "display/dirtyrect.h"  // kPaletteRelative
#include "display/services.h"
#include "platform/gdi.h"

// Draw modes.
enum : uint8_t {
  kModeCropped = 0,
  kModeTransparent = 1,
  kModeInverse = 2,
  kModeErase = 3,
  kModeOpaque = 4,
  kModeCopy = 5,
  kModeOr = 6,
  kModeAlpha = 7,
  kModeInvertCropped = 8,
  kModeInvertTransparent = 9,
};
// Arrow settings.
enum : uint8_t { kArrowNone = 0, kArrowStart = 1, kArrowEnd = 2, kArrowBoth = 3 };


// bg is the colour "erase" paints (the piece's background colour).
void DrawRectShape(plat::HDC dc, const DrawState* state, int l, int t, int r, int b, plat::COLORREF bg);
void DrawOvalShape(plat::HDC dc, const DrawState* state, int l, int t, int r, int b, plat::COLORREF bg);
void DrawRoundRectShape(plat::HDC dc, const DrawState* state, int l, int t, int r, int b, int cornerWidth,
                        int cornerHeight, plat::COLORREF bg);
void DrawPieShape(plat::HDC dc, const DrawState* state, int l, int t, int r, int b, int x3, int y3, int x4, int y4,
                  plat::COLORREF bg);
void DrawArcShape(plat::HDC dc, const DrawState* state, int l, int t, int r, int b, int x3, int y3, int x4, int y4,
                  plat::COLORREF bg);
// The points are joined as given; a polygon whose last point differs from its first is open.
void DrawPolygonShape(plat::HDC dc, const DrawState* state, const plat::POINT* points, int16_t count,
                      plat::COLORREF bg);
void DrawLineShape(plat::HDC dc, const DrawState* state, int x1, int y1, int x2, int y2, plat::COLORREF bg);

// The area a line of that width (and arrows) covers.
void LineShapeBounds(plat::RECT* out, int x1, int y1, int x2, int y2, int32_t frameWidth, uint16_t arrow);
// A hollow rectangle with the null brush and the DC's own pen.
void FrameRectDebug(plat::HDC dc, const plat::RECT* rect);

void SetDcWindowOrigin(plat::HDC dc, int x, int y);
plat::POINT GetDcWindowOrigin(plat::HDC dc);
void OffsetDcWindowOrigin(plat::HDC dc, int dx, int dy);

// The Bresenham stepper the arrowheads walk with (one program-wide state). LineStep gives the next
// point and whether the count had not yet passed the major extent.
void LineStepInit(int x1, int y1, int x2, int y2);
bool LineStep(plat::POINT* out);

// Puts the rectangle, oval and line shapes behind Display()'s entries (coordinates in a RECT, the piece's
// background colour for "erase").
void InstallDrawShapeServices();
