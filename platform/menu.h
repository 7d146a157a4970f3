// Menus as data: menu bars and pop-ups with their items (text or bitmap, separators, pop-ups, states),
// a window's system menu, and the bar a top-level window shows above its client area. Drawing and
// tracking of menus are not here yet; the items are what the program reads and changes.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "platform/window.h"

namespace plat {

using UINT_PTR = uintptr_t;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and the pop-ups its items hold.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// With MF_POPUP the id is the pop-up's handle, which the item then owns; with MF_BITMAP the item is a
// bitmap handle given as the text argument's value.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* item);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* item);
BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* item);
// Removes the item; a pop-up it held is destroyed (DeleteMenu) or kept (RemoveMenu).
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The previous MF_GRAYED | MF_DISABLED state, or -1 (as a DWORD) when there is no such item.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);

int GetMenuItemCount(HMENU menu);  // -1 for no menu
UINT GetMenuItemID(HMENU menu, int position);  // -1 for a pop-up or no item
HMENU GetSubMenu(HMENU menu, int position);
// The item's flags (MF_ ...); for a pop-up the high byte is its item count. -1 when missing.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Copies the text (at most size - 1 bytes); the length, 0 when missing.
int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags);

// The window's system menu (made on first use: Restore, Move, Size, Minimize, Maximize, a separator and
// Close); with revert the window's copy is destroyed and 0 given. A child window without WS_SYSMENU has none.
HMENU GetSystemMenu(HWND window, BOOL revert);
// The bar is taken from the top of the client area; 0 takes it away. The menu stays the caller's.
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetMenu(HWND window);
BOOL DrawMenuBar(HWND window);

namespace test {
// Live menus (bars and pop-ups, system menus included).
int MenuCount();
}  // namespace test

}  // namespace plat
