// Menu records and the menu bar. Not built yet: there are no menus.
#pragma once
#include <cstdint>

// 1.
int32_t MenuListInit();
// The width of the system-menu item at the left of the menu bar; 0 without a menu bar.
int32_t SystemMenuItemWidth();
