// The kernel's own module state (slot 1): its 92-byte saved block, the icon log (the last icons entered,
// a ring of 101 ids kept as a user record while the log is on), the resume and exit icons (Calc icons run
// after reopening and at window close), and the Resume and CMITrackAllInteractions switches.
//
// Saved block: 0 u32 0; 4-19 the request slot (written as zeros, emptied on restore); 20 u16 log length
// (0..100); 22 u16 log position (0..100); 24 u32 wrapped; 28 u16 log record; 30 u32 0; 34 u16 call-stack
// record; 36 u32 Resume; 40 u32 until-input armed; 44 u32 until-input seen; 48 u16 resume icon index;
// 50 NavFrom; 54 NavTo; 58 Navigating; 62 u32 CMI flag; 66 u16 exit icon index; 68-91 the KernelState
// (a nested wait saved as running).
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint16_t kKernelBlockSize = 92;
constexpr uint32_t kKernelBlockStateOffset = 68;
constexpr int32_t kIconLogMax = 100;
constexpr uint32_t kIconLogEntries = 101;
constexpr uint32_t kIconLogBytes = 4 * kIconLogEntries;
constexpr uint32_t kAttrCmiTrackAll = 0x20a0102;  // root
constexpr uint32_t kFunctionIconLogTitle = 31115;
constexpr uint32_t kFunctionIconLogId = 31133;

int32_t KernelStateHandler(ModuleStateMessage* message);

void SetIconLogLength(int32_t n);
int32_t GetIconLogLength();
void AppendIconLog(uint32_t icon);
uint32_t GetIconLogEntry(int32_t n);  // 0 is the newest

void SetResumeIcon(uint32_t icon);
uint32_t GetResumeIcon();  // the index, 0 none
void RunResumeIconCalc();
void SetExitIcon(uint32_t icon);
uint32_t GetExitIcon();
void RunExitIconCalc();

// 1 when the run state is saved for resuming: the Resume flag and the piece's Resume option.
int32_t GetResumeEnabled();
// Only for a piece with the Resume option; switching it off saves the run state once more, forced.
void SetResumeEnabled(uint32_t on);
int32_t GetCmiTrackAllInteractions();
void SetCmiTrackAllInteractions(uint32_t on);

// The navigation words and the Decisions' until-input flags kept in the block.
struct KernelWords {
  uint32_t navFrom = 0, navTo = 0, navigating = 0;
  uint32_t untilInputArmed = 0, untilInputSeen = 0;
};
KernelWords& KernelBlockWords();
