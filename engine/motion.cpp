#include "engine/motion.h"

uint32_t MotionIconStart(uint32_t) { return 0; }
