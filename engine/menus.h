// Menu responses: the piece's menu bar (the File menu with Quit, the copy of the system menu for a piece
// without a title bar, one menu per Interaction with menu responses), the menu commands and accelerators,
// the menu-bar and window states the piece sets, and module state slot 14.
//
// The menus are the shell's menu records, reached through Shell()'s menu entries; without them (no shell)
// no menu is ever made and every call here does nothing.
#pragma once
#include <cstdint>

#include "engine/services.h"
#include "shell/services.h"

constexpr int32_t kFileMenuId = 30000;
constexpr int32_t kQuitItemId = 30001;
constexpr int32_t kAboutItemId = 30002;
constexpr int32_t kSystemMenuCopyId = 32767;
constexpr uint32_t kQuitAccelerator = 0x40051;  // Ctrl+Q
constexpr int32_t kMenusBlockSize = 10;
constexpr int32_t kMenuTextMax = 410;
constexpr uint16_t kMenuItemDisabledBit = 1;  // an item record's state bit 0

// Adds the Interaction's menu when the piece menu exists and has none for it.
void AddInteractionMenu(uint32_t interaction);
// Items for the Interaction's menu responses (all, or only the perpetual ones) appended to menu.
void FillInteractionMenu(MenuRecord* menu, uint32_t interaction, uint32_t all);
// 1 when the Interaction has a menu: its items are made again.
int32_t RefreshInteractionMenu(uint32_t interaction, uint32_t all);
int32_t InteractionMenuExists(uint32_t interaction);
// A menu response's label changed (its display trigger on property 1011): its Interaction's menu is made
// again, with every item while the Interaction is the kernel's current icon, else the perpetual ones only.
void RefreshMenuOfLabel(uint32_t response);
// Sets or clears the disabled bit of the response's item in its Interaction's menu.
void EnableMenuResponse(uint32_t response, uint32_t enable);
// Removes the Interaction's menu and the kind-2 triggers of its menu responses.
void EraseMenuOfIcon(uint32_t interaction);
// 1 when the command was handled.
int32_t HandleMenuCommand(uint16_t id);
// 1 when the key is an accelerator of the piece menu and its command was handled.
int32_t MenuAccelerator(uint32_t key);
void AttachPieceMenus(uint32_t attach);
void SetMenuBarState(uint32_t state, uint32_t flag, uint32_t rememberOnly);
void SetTaskBarShown(uint32_t state);
// Slot 14: {u16 user record of the top-level ids, u32 menu-bar state, u32 window state}.
int32_t MenusStateHandler(ModuleStateMessage* message);

// The piece menu (null when none), for tests and the shell.
MenuRecord* PieceMenu();
// The Engine(), ResponseLink() and InputLink() entries of this module.
void InstallPieceMenuServices();
