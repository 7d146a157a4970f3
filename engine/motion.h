// The Motion icon's entry from its executor. The motion itself is the display's (display/motionicon,
// MotionIconStart), reached through Display().MotionIconStart; without the display nothing moves and
// nothing waits.
#pragma once
#include <cstdint>

// Starts the icon's motion; non-zero when the icon must wait for its end.
uint32_t StartIconMotion(uint32_t icon);
