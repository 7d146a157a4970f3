// The zoom effects (pending transitions 1 and 2): an icon's picture grows from a small central rectangle
// to its full size, or shrinks away (1), or opens or closes from a horizontal line through its middle (2).
// A temporary 110-byte zoom object in front of the display list carries the picture while it moves; the
// real object is hidden meanwhile and shown again at the end of a growing zoom.
#pragma once
#include <cstdint>
#include <vector>

#include "display/dobject.h"

constexpr uint32_t kZoomShow = 1;
constexpr uint32_t kZoomHide = 0;
constexpr uint16_t kZoomObjectSize = 110;
constexpr size_t kZoomMode = 50;
constexpr size_t kZoomImage = 54;
constexpr size_t kZoomImageSize = 56;

// The frames of a zoom of kind z (1 or 2) over the rectangle r in the given number of steps, when the
// pacing lets every frame go on: the rectangle of each frame, the last one where the loop ends.
struct ZoomGeometry {
  plat::RECT start{};  // the rectangle before the first frame
  int64_t step = 0;    // pixels per side and frame
  int64_t frames = 0;  // the frame count the pacing is told
};
ZoomGeometry PlanZoom(const plat::RECT& r, int32_t z, uint32_t mode, int32_t steps);
// One frame's change of the current rectangle (mode 1 stops at r once its bottom went past r's).
plat::RECT NextZoomFrame(const plat::RECT& current, const plat::RECT& r, int32_t z, uint32_t mode, int64_t step);
// Whether the loop ends after a frame showing current.
bool ZoomEnds(const plat::RECT& current, const plat::RECT& r);
std::vector<plat::RECT> ZoomFrames(const plat::RECT& r, int32_t z, uint32_t mode, int32_t steps);

// mode kZoomShow after an icon's object was shown, kZoomHide before it is erased or hidden.
void ZoomEffect(uint32_t icon, uint16_t sub, uint32_t mode);
int32_t ZoomObjectProc(DisplayObject* object, uint16_t message, void* parameter);
