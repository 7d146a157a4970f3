#include "expr/grstate.h"

namespace {
DrawState g_pen;
}  // namespace

DrawState& GraphicsPen() { return g_pen; }

void ResetGraphicsState() {
  InitDrawState(&g_pen);
  g_pen.fill = 0;
}

void SetGraphicsState(const uint8_t* words) { DrawStateFromBytes(words, &g_pen); }

void GetGraphicsState(uint8_t* words) { DrawStateToBytes(g_pen, words); }
