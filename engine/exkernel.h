// The kernel's own module state (slot 1): its 92-byte saved block with the KernelState at bytes 68-91
// (a nested wait saved as running), the icon log and the resume and exit icons.
//
// So far the block carries only the KernelState; the icon log is off.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint16_t kKernelBlockSize = 92;
constexpr uint32_t kKernelBlockStateOffset = 68;

int32_t KernelStateHandler(ModuleStateMessage* message);
// 1 when the run state is saved for resuming (the piece's Resume option).
int32_t GetResumeEnabled();
int32_t GetIconLogLength();
void AppendIconLog(uint32_t icon);
