// Id sets: a MemHandle whose block is the set, an i16 count followed by the ids (u16 ids for IdSet,
// u32 ids for LongIdSet, whose count sits in the low half of the first u32). Positions are 1-based;
// blocks grow in 128-byte steps.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// The most ids a set can hold: past these its 16-bit size would wrap, so additions are refused.
constexpr int32_t kSetMaxIds = 32703;
constexpr int32_t kLongSetMaxIds = 16351;
constexpr int32_t kSetBlockStep = 128;

// compare(a, b) on ids widened to 32 bits, <0, 0 or >0.
using SetCompare = int (*)(uint32_t a, uint32_t b);
// Visitors give 0 to stop.
using SetVisitor = int (*)(uint16_t id, void* context);
using LongSetVisitor = int (*)(uint32_t id, void* context);

// SetFindSorted actions.
constexpr int kSetFind = 0;
constexpr int kSetFindOrInsert = 1;
constexpr int kSetFindAndRemove = 2;

// Shared by both kinds (the block starts the same way).
MemHandle SetNew();
void SetFree(MemHandle set);
MemHandle SetDuplicate(MemHandle set);
MemHandle SetGetHandle(MemHandle set);
int32_t SetCount(MemHandle set);
void SetClear(MemHandle set);

// u16 sets.
int32_t SetByteSize(MemHandle set);
int SetContains(MemHandle set, uint16_t id);
int SetAdd(MemHandle set, uint16_t id);
int SetInsertAt(MemHandle set, uint32_t position, uint16_t id);
uint16_t SetItemAt(MemHandle set, uint32_t position);
void SetRemove(MemHandle set, uint16_t id);
void SetRemoveAll(MemHandle set, MemHandle other);
uint32_t SetForEach(MemHandle set, int direction, SetVisitor visit, void* context);
// Without a compare the ids are ordered as signed 16-bit numbers.
void SetSort(MemHandle set, SetCompare compare);
int SetFindSorted(MemHandle set, int action, uint16_t id, SetCompare compare);

// u32 sets.
int32_t LongSetByteSize(MemHandle set);
int LongSetContains(MemHandle set, uint32_t id);
int LongSetAdd(MemHandle set, uint32_t id);
int LongSetInsertAt(MemHandle set, uint32_t position, uint32_t id);
uint32_t LongSetItemAt(MemHandle set, uint32_t position);
int LongSetSetAt(MemHandle set, uint32_t position, uint32_t value);
void LongSetRemove(MemHandle set, uint32_t id);
uint32_t LongSetForEach(MemHandle set, int direction, LongSetVisitor visit, void* context);
