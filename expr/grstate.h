// The drawing functions' state, one record for the whole runtime: the pen that persists between calls
// (saved and restored with the run state as twelve words, the 48 bytes of DrawStateToBytes), the
// points and limit of a shape being drawn, the shape kind, the calling icon, the screen context and
// draw mode kept while the mouse drags an outline, the pen kept aside by a negative width, the layer.
#pragma once
#include <cstdint>

#include "display/services.h"

constexpr uint32_t kGraphicsStateSize = kDrawStateSize;

struct GraphicsState {
  plat::POINT start{0, 0};
  plat::POINT end{0, 0};
  plat::RECT limit{0, 0, 0, 0};  // empty: no limit
  DrawState pen;
  int32_t shape = 0;  // 0 line, 1 rectangle, 2 ellipse
  uint32_t icon = 0;
  plat::HDC screen = 0;
  uint8_t savedMode = 0;
  bool penSaved = false;
  DrawState savedPen;
  int32_t layer = 0;
};

GraphicsState& Graphics();
inline DrawState& GraphicsPen() { return Graphics().pen; }
// The record cleared, the pen at its defaults with fill off.
void ResetGraphicsState();
// The record cleared, the pen from the words.
void SetGraphicsState(const uint8_t* words /* kGraphicsStateSize */);
void GetGraphicsState(uint8_t* words /* kGraphicsStateSize */);

// A copy of a pen with every field the drawing reads inside its range: a pen restored from a records
// file may hold anything. Unknown draw, poly and arrow modes take the pen's defaults, on/off words
// their truth, line sizes at most kLargestPenSize (a stored size above 32767 would read as a negative width).
constexpr uint16_t kLargestPenSize = 255;
DrawState DrawablePen(const DrawState& pen);
