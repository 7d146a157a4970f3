/*
 * Keeps one drawing record that every caller shares through Graphics(). A reset or restore
 * replaces the whole record, so a shape in progress and a pen kept aside go with it. DrawablePen
 * corrects a copy and leaves the persisted pen as it is.
 */
#include "expr/grstate.h"

namespace {
GraphicsState g_graphics;
}  // namespace

GraphicsState& Graphics() { return g_graphics; }

void ResetGraphicsState() {
  g_graphics = GraphicsState{};
  InitDrawState(&g_graphics.pen);
  // Has to follow InitDrawState, which sets the pen's defaults.
  g_graphics.pen.fill = 0;
}

void SetGraphicsState(const uint8_t* words) {
  g_graphics = GraphicsState{};
  DrawStateFromBytes(words, &g_graphics.pen);
}

void GetGraphicsState(uint8_t* words) { DrawStateToBytes(g_graphics.pen, words); }

DrawState DrawablePen(const DrawState& pen) {
  DrawState defaults;
  InitDrawState(&defaults);
  DrawState p = pen;
  if (p.drawMode > 9) p.drawMode = defaults.drawMode;
  if (p.polyMode > 3) p.polyMode = defaults.polyMode;
  if (p.arrow > 3) p.arrow = defaults.arrow;
  p.constrained = p.constrained ? 1 : 0;
  p.fill = p.fill ? 1 : 0;
  p.frame = p.frame ? 1 : 0;
  if (p.frameWidth > kLargestPenSize) p.frameWidth = kLargestPenSize;
  if (p.frameHeight > kLargestPenSize) p.frameHeight = kLargestPenSize;
  return p;
}
