#include "shell/menus.h"

int32_t MenuListInit() { return 1; }
int32_t SystemMenuItemWidth() { return 0; }
