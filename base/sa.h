// DynArray: fixed-size elements in one movable block, 1-based, with a counted lock, comparison by key,
// linear and binary searches, sorted insertion and sorting.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// compare(a, b, key) gives <0, 0 or >0.
using ArrayCompare = int (*)(const void* a, const void* b, uint32_t key);
// merge(key record, element, key) folds a record into the equal element already stored.
using ArrayMerge = void (*)(void* key_record, void* element, uint32_t key);
// Visitor of ArrayForEach: non-zero goes on.
using ArrayVisitor = int (*)(void* element, void* context);

struct DynArray {
  uint32_t count;
  uint32_t element_size;
  uint32_t stride;  // 1 << shift: the smallest power of two not below the element size
  uint16_t shift;
  uint32_t locks;
  // The block's size as the array last made or found it: only the array resizes its block, so an append
  // that fits asks the memory layer nothing.
  uint32_t block_size;
  ArrayCompare compare;  // null: the built-in comparison by key
  MemHandle handle;
  uint8_t* data;  // block address while locked, else null
  // Elements kept in memory the array's owner holds (made with the owner, so that a container of known
  // size is one allocation); null once they outgrow it into a block of their own, and for a block array.
  uint8_t* storage;
};

// Key = kind << 16 | byte offset of the compared part of each element.
constexpr uint32_t ArrayKey(uint32_t kind, uint32_t offset) { return kind << 16 | (offset & 0xFFFF); }
// Kinds: 0 nothing (all equal), 1 a u8, 2 a u16 (always compared directly), 4 a u32, 6 three u16s in
// turn; any other kind compares that many bytes as unsigned bytes.
constexpr uint32_t kKeyNone = 0;
constexpr uint32_t kKeyByte = 1;
constexpr uint32_t kKeyWord = 2;
constexpr uint32_t kKeyLong = 4;
constexpr uint32_t kKeyThreeWords = 6;

// room: elements the first block holds (none: the smallest block).
int ArrayCreate(DynArray* array, uint32_t element_size, ArrayCompare compare, uint32_t room = 0);
// An array whose first room elements live in storage, which the caller keeps (and frees) for as long
// as the array exists; past that room the elements move into a block like any array's.
int ArrayCreateInPlace(DynArray* array, uint32_t element_size, ArrayCompare compare, void* storage, uint32_t room);
int ArrayFree(DynArray* array);
void ArrayClear(DynArray* array);
inline int ArrayIsCreated(const DynArray* array) { return array->handle || array->storage ? 1 : 0; }
inline uint32_t ArrayCount(const DynArray* array) { return array->count; }
// Takes over a block holding count elements at the stride for the size (the count is cut to what
// the block holds). Gives the stride, or 0 for an element size of 0.
uint32_t ArrayAttach(DynArray* array, uint32_t element_size, ArrayCompare compare, MemHandle handle, uint32_t count);
// Hands the block (shrunk to count x stride, unlocked) and the count over and zeroes the array.
void ArrayDetach(DynArray* array, MemHandle* out_handle, uint32_t* out_count);
uint32_t ArrayLock(DynArray* array);
void ArrayUnlock(DynArray* array);
// Address of element index of a locked array; null outside 1..count.
inline void* ArrayElementPtr(const DynArray* array, uint32_t index) {
  if (!array->data || index < 1 || index > array->count) return nullptr;
  return array->data + (static_cast<size_t>(index - 1) << array->shift);
}
uint32_t ArrayForEach(DynArray* array, ArrayVisitor visit, void* context);

// Operations that change the count resize the block: the caller must not hold the array locked.
uint32_t ArrayAppend(DynArray* array, const void* element);
int ArrayAppendMany(DynArray* array, uint32_t n, const void* element);
// Room for n elements in all without another resize, for a caller that knows how many it will add;
// the count stays. Gives 1, or 0 when the block could not grow.
int ArrayReserve(DynArray* array, uint32_t n);
int ArrayInsertAt(DynArray* array, uint32_t index, const void* element);
int ArraySetAt(DynArray* array, uint32_t index, const void* element);
int ArrayGetAt(DynArray* array, uint32_t index, void* element);
int ArrayDeleteAt(DynArray* array, uint32_t index);

uint32_t ArrayFindByKey(DynArray* array, const void* key_record, void* out_element, uint32_t key);
uint32_t ArrayRemoveByKey(DynArray* array, void* key_record, uint32_t key);
uint32_t ArrayBinarySearch(DynArray* array, const void* key_record, void* out_element, uint32_t key);
uint32_t ArrayRemoveSorted(DynArray* array, void* key_record, uint32_t key);
uint32_t ArrayStoreSorted(DynArray* array, void* key_record, ArrayMerge merge, uint32_t key);
int ArraySort(DynArray* array, uint32_t key);

// The comparison the array applies for a key: kind 2 directly, else the callback when there is one,
// else the built-in comparison.
int ArrayCompareByKey(const DynArray* array, const void* a, const void* b, uint32_t key);
// The built-in comparison alone.
int CompareByKey(const void* a, const void* b, uint32_t key);
