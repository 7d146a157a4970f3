// Module state slot 23: a flag word (bit 0: the entry-preset flag) and the pen of the drawing
// functions, 50 bytes saved.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint16_t kMiscBlockSize = 50;

int32_t MiscStateHandler(ModuleStateMessage* message);
uint32_t GetEntryPresetFlag();
void SetEntryPresetFlag(uint32_t on);
