// The execution flags of every icon of the open piece (module state slot 7): two u16 words per icon
// index in one block, u32 header 1 first, then the entry of index i at byte 4 + 4i (word A, word B).
// Word A: bits 0-8 the display sequence number, 9 executed, 10 the icon's option 0x20306c0, 11 set at
// start, 12 not yet taken, 13-14 a response's branch code. Word B: bits 0-7 times taken, 8 raise event
// 16 on entry and exit, 11 an Interaction's tracking option, 12-13 kept by their users.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint16_t kExecASequenceMask = 0x1FF;
constexpr uint16_t kExecAOptionShown = 1u << 10;  // the option 0x20306c0 (same bit as kExecAMovable)
constexpr uint16_t kExecAStarted = 1u << 11;
constexpr uint16_t kExecANotTaken = 1u << 12;
constexpr uint16_t kExecBEnterLeaveEvent = 1u << 8;
constexpr uint16_t kExecBTracked = 1u << 11;
constexpr uint16_t kExecBOwnMask = 3u << 12;

constexpr uint16_t kExecFlagsBlockSize = 10;
// The header word of the flags block (and of a prepared record that may stand in for it).
constexpr uint32_t kExecFlagsHeader = 1;
// The header-record word naming a prepared flags record (byte 58).
constexpr uint32_t kHdrPreparedFlags = 29;

// Module state handler 7.
int32_t ExecFlagsStateHandler(ModuleStateMessage* message);
// Word A and B of an icon of the open piece by index; null when there is no flags block or the index
// lies outside it.
uint16_t* IconExecFlags(uint32_t iconIndex);
// A bit of an icon's word B (false, and nothing set, without the icon's entry).
bool ExecFlagB(uint32_t icon, uint16_t bit);
void SetExecFlagB(uint32_t icon, uint16_t bit, bool on);
// The number of icon entries in the block (0 without one).
uint32_t ExecFlagsCount();
