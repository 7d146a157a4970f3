#include "engine/menus.h"

void EraseMenuOfIcon(uint32_t) {}
