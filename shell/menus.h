// Menu records (MenuRecord, shell/services.h): a menu handle plus a tagged block of 74-byte item records (tag = item id; a pop-up's own
// item block lies under tag -id), so that the engine finds items by id or shortcut, enables them and lays
// the bar out in stock font 14. Item 32767 is the system menu at the left of the bar. Also the menu bar
// shown or hidden over the presentation, and whether the presentation covers the screen.
#pragma once
#include <cstdint>

#include "base/key_w.h"
#include "base/mgroup.h"
#include "platform/core.h"
#include "shell/services.h"

constexpr int32_t kSystemMenuItem = 32767;
constexpr int32_t kMenuItemSize = 74;
constexpr int32_t kMenuItemTextSize = 60;
constexpr int32_t kMenuTitleMax = 59;
constexpr int32_t kMenuShortcutTitleMax = 54;  // a title this long or shorter gets the key's name
constexpr int32_t kMenuFontId = 14;

constexpr uint16_t kMenuItemDisabled = 1;
constexpr uint16_t kMenuItemChecked = 2;


// An item record as stored.
struct MenuItemRecord {
  uint16_t state = 0;
  KeyCode key = 0;
  int32_t left = 0, right = 0;
  char text[kMenuItemTextSize] = {};
};
void PackMenuItem(const MenuItemRecord& item, uint8_t out[kMenuItemSize]);
bool UnpackMenuItem(const uint8_t* data, uint32_t length, MenuItemRecord* out);
// The item text: the title cut to 59 characters, and with a shortcut and a title shorter than 55, a Tab
// and the key's name.
void MenuItemText(const char* title, KeyCode key, char out[kMenuItemTextSize]);

// Calls the shell makes into the engine and the display (null: nothing there yet).
struct MenuLinks {
  void (*attachPieceMenus)(int32_t show) = nullptr;
  void (*setScrollOffset)(int32_t x, int32_t y) = nullptr;
  plat::HGDIOBJ systemMenuBitmap = 0;  // the bitmap item 32767 shows
  int32_t systemMenuBitmapWidth = 0;
};
MenuLinks& MenuLinksTable();
// Puts the menu records' calls into Shell(), for the engine's piece menu.
void InstallMenuServices();

int32_t MenuCreate(MenuRecord* record, uint32_t owner, int32_t ignored);
void MenuBarFree(MenuRecord* record);
int32_t MenuAppendItem(MenuRecord* record, int32_t id, int32_t ignored, uint16_t state, const char* title, KeyCode key,
                       MenuRecord* subMenu);
int32_t MenuFromSystemMenu(MenuRecord* record);
int32_t MenuItemPosition(MenuRecord* record, int32_t id);
int32_t MenuHasItem(MenuRecord* record, int32_t id);
uint16_t MenuItemState(MenuRecord* record, int32_t id);
void MenuItemEnable(MenuRecord* record, int32_t id, uint16_t state);
int32_t MenuDeleteItem(MenuRecord* record, int32_t id);
void MenuItemReplace(MenuRecord* record, int32_t id, MenuRecord* subMenu);
void MenuClear(MenuRecord* record);
int32_t MenuGetSubMenu(MenuRecord* record, int32_t id, MenuRecord* out);
int32_t MenuForEachItem(MenuRecord* record, MenuItemFunction function, void* a, void* b);
int32_t MenuFindShortcut(MenuRecord* record, KeyCode key);
// The item record of an id (pop-ups searched too); false when missing.
bool MenuGetItem(MenuRecord* record, int32_t id, MenuItemRecord* out);
void MenuAttach(MenuRecord* record, plat::HWND window);
void MenuDetach(MenuRecord* record, plat::HWND window);
void MenuRedraw(MenuRecord* record, plat::HWND window);
plat::HMENU GetWindowMenu(plat::HWND window);
void DestroyMenuSafe(plat::HMENU menu);
// The width of the system-menu item at the left of the menu bar; 0 while it has no bitmap.
int32_t SystemMenuItemWidth();
int32_t IsMenuBarShown();
void SetMenuBarShown(int32_t show, int32_t overlay);
int32_t WindowCoversScreen(int32_t testHeight, int32_t testWidth);
// The menu-bar height, margin and baseline, computed with the first menu record.
int32_t MenuItemMargin();
// 1.
int32_t MenuListInit();
int32_t BuildDisplay();
