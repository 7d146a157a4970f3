// The pen of the drawing functions, one for the whole runtime, that the engine saves and restores with
// the run state as twelve words (the 48 bytes of DrawStateToBytes).
#pragma once
#include <cstdint>

#include "display/services.h"

constexpr uint32_t kGraphicsStateSize = kDrawStateSize;

DrawState& GraphicsPen();
// The pen at its defaults, with fill off.
void ResetGraphicsState();
void SetGraphicsState(const uint8_t* words /* kGraphicsStateSize */);
void GetGraphicsState(uint8_t* words /* kGraphicsStateSize */);
