// ByteArray: a growable byte block with an 8-byte header {u32 0, u32 used length}, used mostly as a
// string pool whose strings are found again by their byte offset from the block start (the first
// content byte has offset 8; an offset below 8 means the end of the contents).
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct ByteArray {
  MemHandle handle;
  uint8_t* data;  // block address while locked, else null
  uint16_t locks;
};

constexpr uint32_t kByteArrayHeader = 8;
constexpr uint32_t kByteArraySpare = 2048;

int ByteArrayNew(ByteArray* array, MemHandle source);
void ByteArrayFree(ByteArray* array);
int ByteArrayIsCreated(const ByteArray* array);
uint32_t ByteArrayUsedLength(ByteArray* array);
// Takes over a block in the format above; the block belongs to the array from then on.
int ByteArrayAttach(ByteArray* array, MemHandle handle);
MemHandle ByteArrayDetach(ByteArray* array);
uint8_t* ByteArrayLock(ByteArray* array);
void ByteArrayUnlock(ByteArray* array);
// Locks the array (the caller unlocks it when the pointer given is not null) and gives the contents after the header (whole = 0) or the
// whole used block, with its length.
uint32_t ByteArrayData(ByteArray* array, int whole, uint8_t** out);
int ByteArraySetSize(ByteArray* array, uint32_t size);
uint32_t ByteArrayReplace(ByteArray* array, uint32_t offset, uint32_t old_length, uint32_t new_length);
uint32_t ByteArrayAppendString(ByteArray* array, const char* string, uint32_t offset);
void ByteArrayReadString(ByteArray* array, uint32_t offset, char* buffer, uint32_t size);
