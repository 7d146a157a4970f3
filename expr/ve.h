// The variables' module state: start, restore, save, end and discard of everything expr/var.h keeps,
// with the 32-byte saved block that the module state protocol holds for it.
//
// Saved block, little-endian u16 record numbers of the learner's records file: 0 slots, 2 symbol store,
// 4 symbol names, 6 scripting module instances, 8 active event responses, 10 objects, 12 zero,
// 14 run-time names, 16 entry texts, 18 event values, 20 Preroll values, 22 the array, 24 response
// texts, 26 the next run-time id; bytes 28-31 the u32 number of slots.
#pragma once
#include <cstdint>

#include "engine/services.h"

constexpr uint16_t kVariablesBlockSize = 32;
constexpr int32_t kVarErrBlockSize = 5001;
constexpr int32_t kVarErrState = 8006;  // block too small, no slot array, an object that cannot be saved

// Module state handler 9: messages 1 start, 2 restore, 3 save, 4 end, 5 discard; any other gives 0.
int32_t VariablesStateHandler(ModuleStateMessage* message);
// Start, end or discard without the protocol's block.
int32_t RunVariablesStateMessage(int32_t message);
