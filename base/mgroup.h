// Tagged property blocks: a list of {u16 tag, u16 length, data, pad to even} entries ended by a u16 0,
// kept in a movable block. The layout is also the stored form of node properties, saved state and
// group records.
//
// Blocks come from files, possibly downloaded, so every reader is bounded by the bytes the block
// really holds: the pointer forms take that size, the handle forms use the block's own size. An entry
// whose header or data would pass the end reads as absent and ends the walk; a block without its
// terminator inside its size has no used size and is refused by every writer.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

using PropBlock = MemHandle;

// A tag's data is at most this long.
constexpr uint32_t kPropMaxLength = 65498;
// Without the large flag a block stays below this size.
constexpr uint32_t kPropBlockLimit = 65504;
// PropGetHandle's answer when memory is short (absence is 0).
constexpr MemHandle kPropNoMemory = 0xFFFFFFFFu;

// Reading.
PropBlock PropBlockNew();
uint32_t PropBlockEmptySize();
// Bytes up to and including the terminator; 0 for null or a block whose walk does not end inside size.
uint32_t PropBlockUsedSize(const void* block, uint32_t size);
int PropBlockIsEmpty(PropBlock h);
// The entry (its tag word) of the tag, or null.
const uint8_t* PropFind(const void* block, uint32_t size, uint16_t tag);
uint32_t PropGetLength(const void* block, uint32_t size, uint16_t tag);
uint32_t PropGetData(const void* block, uint32_t size, uint16_t tag, void* buffer, uint32_t buffer_size);
uint32_t PropGetString(const void* block, uint32_t size, uint16_t tag, char* buffer, uint32_t buffer_size);
MemHandle PropGetHandle(PropBlock h, uint16_t tag);
MemHandle PropCopyData(const void* block, uint32_t size, uint16_t tag);
// Locks the block and gives the tag's data (null, block unlocked again, when absent).
uint8_t* PropLockData(PropBlock h, uint16_t tag, uint32_t* out_length);
void PropUnlockData(PropBlock h, void* data);

// callback(tag, data, length, context, flag preset to 0): may change the data in place (not its
// length) and set the flag; gives 0 to stop the walk.
using PropEnumCallback = int (*)(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed);
// Gives the tag at which the callback stopped, 0 when the walk reached the end.
uint16_t PropEnumerate(void* block, uint32_t size, PropEnumCallback callback, void* context,
                       uint32_t* out_changed);
uint16_t PropEnumerateH(PropBlock h, PropEnumCallback callback, void* context, uint32_t* out_changed);

// Writing: 1 done, 0 refused or short of memory (the block unchanged).
int PropSet(PropBlock* h, uint16_t tag, const void* data, uint32_t length, int large);
int PropSetH(PropBlock h, uint16_t tag, const void* data, uint32_t length);
int PropSetFromHandle(PropBlock h, uint16_t tag, MemHandle source, uint32_t length);
int PropSetFromHandleRef(PropBlock* h, uint16_t tag, MemHandle source, uint32_t length);
int PropSetString(PropBlock h, uint16_t tag, const char* string);
int PropSetStringRef(PropBlock* h, uint16_t tag, const char* string);
int PropDelete(PropBlock h, uint16_t tag);
