// The layer's own side of menus: what the frame painter and the window procedure's defaults ask of the
// menu bar (its items' places, its painting, its tracking) and the item data the menu code keeps.
#pragma once
#include <vector>

#include "platform/core.h"
#include "platform/menu.h"

namespace plat::detail {

// WM_SYSCOMMAND of a press on the bar (the hit-test code in the low bits).
constexpr WPARAM SC_MOUSEMENU = 0xF090;

// The bitmap a MF_BITMAP item shows (0 for other items or no such item).
UINT_PTR MenuItemBitmap(HMENU menu, int position);

// The bar's band and its items' rectangles in screen coordinates (items that do not fit get none).
struct MenuBarLayout {
  RECT band{};
  std::vector<RECT> items;
};
bool LayoutMenuBar(HWND window, MenuBarLayout* out);
// Draws the items of the window's bar into the band (dc: the window's DC, window coordinates).
void PaintMenuBar(HWND window, HDC dc);

// The tracking the default window procedure starts: with the mouse from a press on the bar at the screen
// point, or with the keyboard (Alt, F10, or Alt and a mnemonic character, 0 for none).
void TrackMenuBarWithMouse(HWND window, POINT screen);
void TrackMenuBarWithKeyboard(HWND window, UINT character);
// The default window procedure's part in starting a menu from the keyboard: true when the key message was
// the menu's (Alt alone or F10 going up opens the bar).
bool MenuKeyMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace plat::detail
