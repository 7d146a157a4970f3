// Geometric hit tests of a small probe rectangle (a few pixels around the mouse point) against the
// outline or the inside of a rectangle, an ellipse, a thick line and a polyline or polygon. Used by the
// picture hit tester and by the line and rectangle display objects.
//
// Rectangles are (left, top, right, bottom), closed at both ends; the frame size is the outline's width
// and height as the caller sees it (0, 0 for a shape without outline). Degenerate shapes (a zero axis,
// a line with equal x) never divide by zero, and every product is taken in 64 bits.
#pragma once
#include <cstdint>

#include "platform/core.h"

struct HitSize {
  int32_t width = 0;
  int32_t height = 0;
};

// 1 when the probe touches the shape's rectangle; a rectangle whose top and bottom add up to 0 touches
// everything.
int32_t ProbeTouchesRect(const plat::RECT& probe, const plat::RECT& shape);
// Filled: anywhere the probe touches; outline: only the frame band (rounded corners are not considered).
int32_t HitTestRectShape(const plat::RECT& probe, const plat::RECT& shape, HitSize frame, uint32_t filled);
// The ellipse inscribed in the rectangle, judged at the probe's centre.
int32_t HitTestOvalShape(const plat::RECT& probe, const plat::RECT& shape, HitSize frame, uint32_t filled);
// A line of the frame's width (the frame height is not used).
int32_t HitTestLineShape(const plat::RECT& probe, plat::POINT start, plat::POINT end, HitSize frame);
// Segments from each point to the next (the last back to the first when closed); a closed shape is
// also hit inside (even-odd rule). segment gets the index of the first segment hit, else 0.
int32_t HitTestPolyShape(const plat::RECT& probe, int16_t count, const plat::POINT* points, const plat::RECT& bounds,
                         HitSize frame, uint32_t closed, uint16_t* segment);

// The pieces the tests are made of.
// Inside (or on) the ellipse inscribed in the rectangle.
bool PointInEllipse(const plat::RECT& rect, plat::POINT p);
// 1, -1 or 0: the side of q relative to the line from a to b (collinear points by their order along it).
int32_t TurnDirection(plat::POINT a, plat::POINT b, plat::POINT q);
bool SegmentsIntersect(plat::POINT p1, plat::POINT p2, plat::POINT p3, plat::POINT p4);
