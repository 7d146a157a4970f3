// The presentation window's system menu: the About item added at start-up, a pop-up copy of the menu, the
// small check bitmap made from half of the system's close bitmap (the menus use it too), and the standard
// items enabled or grayed to match the window each time the menu opens.
#pragma once
#include <cstdint>

#include "platform/gdi.h"
#include "platform/menu.h"

constexpr uint32_t kAboutCommand = 30002;
constexpr uint32_t kAboutTextString = 6700;

struct SystemMenuRecord {
  plat::HBITMAP checkBitmap = 0;
  plat::HMENU popupCopy = 0;
  int32_t sharedPopup = 0;  // nothing sets it: the copy is always the program's to destroy
};
const SystemMenuRecord& SystemMenuState();

// 1, or 0 when a step failed; a window without a system menu is 1 while bit 10 of option word B is set.
int32_t SetUpSystemMenu();
void FreeSystemMenu();
// The check bitmap, or 0.
plat::HBITMAP MakeSystemMenuBitmaps();
void UpdateSystemMenuItems(plat::HMENU menu);
int32_t IsKeyStateDown(uint16_t state);
int32_t IsSystemMenuPopupShared();

// Fills the module table's system-menu entries.
void InstallSystemMenuServices();
