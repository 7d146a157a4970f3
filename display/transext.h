// Transitions supplied by Kivo modules. At the Kivo system's start-up the registrations whose actorType
// is 2 are collected by their symbolString into a registry sorted without regard to case; an icon's
// transition 255 names one by symbol and becomes 255 + its 1-based index. Running one creates an instance
// of the registered class, loads the icon's stored settings into it and drives its actor over the area:
// begin, step until done (or until Escape or a close request), finish, always in that order.
//
// The registry also owns the carried-over block: the return transition of a piece being left, used by the
// first screen shown in the calling piece.
//
// What the modules offer goes through Modules()'s transition entries (modules/services.h); until the
// module subsystem fills them nothing is registered and every lookup gives 0.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"

struct TransitionParams;  // display/transit.h

constexpr int32_t kTransitionSymbolSize = 32;  // with its terminator
constexpr int32_t kTransitionNameSize = 64;
constexpr int32_t kTransitionCarryBlockSize = 114;
constexpr int32_t kTransitionEntrySize = 46;
constexpr int32_t kMissingTransitionAlert = 24;
constexpr uint32_t kTransitionListFailed = 0x80040002;
// The actorType of the registrations that are transitions.
constexpr int32_t kTransitionActorType = 2;
// The registration flag that keeps the registration's record from being handed to the library.
constexpr uint32_t kRegistrationNoHold = 4;
// The graphics contexts handed to an actor: the offscreen source and the window.
constexpr int32_t kGraphicsContextOffscreen = 3;
constexpr int32_t kGraphicsContextWindow = 1;

// The carried-over block's contents. locked is false when the block could not be read or is not valid.
struct TransitionCarry {
  bool locked = false;
  int32_t smoothness = 0;
  int32_t duration = 0;
  char symbol[kTransitionSymbolSize] = {};
  char name[kTransitionNameSize] = {};
};

// The 114-byte block: u16 valid, u32 settings handle, u32 settings length, i32 smoothness, i32 duration,
// char[32] symbol, char[64] display name, zeros.
struct TransitionCarryBlock {
  uint16_t valid = 0;
  MemHandle settings = 0;
  uint32_t length = 0;
  int32_t smoothness = 0;
  int32_t duration = 0;
  char symbol[kTransitionSymbolSize] = {};
  char name[kTransitionNameSize] = {};
};
void CarryBlockToBytes(const TransitionCarryBlock& block, uint8_t* bytes);
TransitionCarryBlock CarryBlockFromBytes(const uint8_t* bytes);

// The block through its handle: Lock gives 0 when there is none.
int32_t LockTransitionTable(TransitionCarryBlock* out);
void UnlockTransitionTable(const TransitionCarryBlock& block);
// The valid block's parameters (locked false when there is none or it is not valid).
TransitionCarry ReadTransitionCarry();
// Marks the block used.
void ClearTransitionCarry();
// Fills the block from a root icon: its return transition's parameters and, for number 255, the symbol
// (property 64), display name (63) and settings (65). Gives the return transition's number.
uint32_t CarryReturnTransition(uint32_t root);

// The registry.
void TransitionRegistryConstruct();
uint32_t TransitionRegistryInit();  // 0, 0x80040002, or the enumeration's error
void TransitionRegistryFree();
// One registration as the enumeration hands it over: the class's key, the registration record, the
// registration's interface, its flags and whether its interface type is the one transitions implement.
uint32_t RegisterExtensionTransitions(uint32_t key, void* record, void* registration, uint32_t flags,
                                      int32_t transitionType, void* context);
int32_t FindExtensionTransition(const char* name);  // 1-based index, 0 when absent
int32_t ExtensionTransitionCount();
const char* ExtensionTransitionSymbol(int32_t index);  // null outside 1..count
void* GetTransitionInterface(int32_t index);
// Shows alert 24 with the name, once per name for the whole run.
void ReportMissingTransition(const char* name);

uint32_t LoadTransitionSettings(void* instance, uint32_t icon, uint16_t property);
uint32_t LoadSettingsIntoInstance(void* instance, const uint8_t* data, uint32_t length);
// Non-zero once the actor's loop has run (also when stopped); 0 when the transition could not start.
int32_t RunExtensionTransition(int32_t index, plat::HDC dst, plat::HDC src, const plat::RECT& area, uint32_t icon,
                               uint16_t attribute, TransitionParams* p);

// Puts the lookup, the report and the carry into Display().
void InstallExtensionTransitionServices();
