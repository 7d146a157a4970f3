// The Motion icon.
//
// So far no motion runs, so a Motion icon never waits.
#pragma once
#include <cstdint>

// Starts the icon's motion; non-zero when the icon must wait for its end.
uint32_t MotionIconStart(uint32_t icon);
