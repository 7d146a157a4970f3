// The DVD bridge: the outside DVD player library (DVD.DLL) loaded from the program folder through the module
// layer (module folders only) and bound by 39 names, all of them required; one thin operation per entry
// (0 while the library is not loaded), starting a DVD for a Video icon, ending it (the library's end at most
// once per DVD window), the time range, and the engine's three hooks: module state slot 15, idle task 1 and
// trigger kind 7.
#pragma once
#include <cstdint>

#include "platform/core.h"

struct ModuleStateMessage;
struct Value;

constexpr const char* kDvdLibraryFile = "DVD.DLL";
constexpr int32_t kDvdEntryCount = 39;
extern const char* const kDvdEntryNames[kDvdEntryCount];
extern const int8_t kDvdBindOrder[kDvdEntryCount];

// Video icon settings.
constexpr uint16_t kDvdPropWidth = 1025, kDvdPropHeight = 1026, kDvdPropX = 1027, kDvdPropY = 1028;
constexpr uint16_t kDvdPropTitle = 1031, kDvdPropControl = 1032, kDvdPropStart = 1033, kDvdPropEnd = 1034;
constexpr uint16_t kDvdPropDrive = 1700;
constexpr uint32_t kAttrVideoTypeByte0 = 0x20000FF;
constexpr uint32_t kAttrVideoEndMode = 0x20106C0;
constexpr uint16_t kSysVarDvdWindowHeight = 8447, kSysVarDvdWindowWidth = 8448;
constexpr int32_t kDvdMenuBarHeight = 21;
constexpr int32_t kDvdDriveTextMax = 260;

// What the bridge needs of the rest of the program; tests replace entries.
struct DvdLinks {
  DvdLinks();
  plat::HWND (*PresentationWindow)() = nullptr;
  int32_t (*MenuBarShown)() = nullptr;
  int32_t (*WindowWidth)() = nullptr;   // system variables 42 and 43 of the presentation window
  int32_t (*WindowHeight)() = nullptr;
  // The icon's property as a number; has is set when the icon has the property.
  int32_t (*IconNumber)(uint32_t icon, uint16_t property, int32_t* has) = nullptr;
  // The icon's drive expression evaluated as text (empty without the property), at most size - 1 bytes.
  void (*DriveText)(uint32_t icon, char* buffer, int32_t size) = nullptr;
  uint32_t (*IconAttr)(uint32_t icon, uint32_t code) = nullptr;
  void (*SetWindowSize)(uint32_t icon, int32_t width, int32_t height) = nullptr;  // 8448, 8447 and their events
  void (*CreateVideoWindow)(uint32_t icon) = nullptr;
  void (*DestroyVideoWindow)() = nullptr;
  uint32_t (*VideoWindowIcon)() = nullptr;
  void (*SetVideoOverlayWord)(uint32_t word) = nullptr;
  int32_t (*IsPieceOpen)() = nullptr;
  int32_t (*IconValid)(uint32_t icon) = nullptr;
  void (*RemoveTrigger)(uint32_t icon, uint16_t property) = nullptr;
  int32_t (*SyncStateIs2)() = nullptr;
  void (*SyncPointReached)(uint32_t icon) = nullptr;  // mode 2, Video icons
  void (*ReleaseWaitingIcon)(uint32_t icon) = nullptr;
  uint32_t (*ContextIcon)() = nullptr;
  int32_t (*IconIsVideo)(uint32_t icon) = nullptr;
  int32_t (*EngineStopped)() = nullptr;
  uint32_t (*StepState)() = nullptr;
  int32_t (*PropertyHasValue)(uint32_t icon, uint16_t property) = nullptr;
};
DvdLinks& DvdLinksTable();

int32_t StartDvdLibrary();  // 1 always
void StopDvdLibrary();
int32_t DvdIsLoaded();
int32_t DvdWindowMade();
plat::HMODULE DvdLibraryModule();

int32_t DvdCreate(int32_t x, int32_t y, int32_t width, int32_t height, const char* drive);
int32_t DvdEnd(uint32_t icon);
int32_t DvdSetTimeRange(int32_t title, int32_t startSeconds, int32_t endSeconds);
int32_t DvdGetDrive(char* buffer);  // at most two characters and a terminator
int32_t StartDvdForIcon(uint32_t icon);
uint32_t DvdIdleTask(uint32_t icon, uint32_t unused);
void DvdIconPropertyChanged(uint32_t icon, uint16_t property, int32_t value);
int32_t DvdModuleState(ModuleStateMessage* message);

// Fills the module table's DVD entries, the engine's DVD links, idle task 1 and trigger kind 7.
void InstallDvdServices();
