/*
 * Passes the icon to the display and returns its wait answer.
 */
#include "engine/motion.h"

#include "display/services.h"

uint32_t StartIconMotion(uint32_t icon) { return Display().MotionIconStart(icon); }
