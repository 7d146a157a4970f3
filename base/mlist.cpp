/*
 * Keeps owned pointers in a slot array that grows in steps. PositionOf turns the caller's index
 * into a storage position, and the other code works on positions. PtrArrayInit must come first;
 * PtrArrayAlloc is optional when step is not 0, since PtrArraySet can grow from no slots.
 */
#include "base/mlist.h"

#include <cstdlib>
#include <cstring>

namespace {

// Storage position of an index, or -1 for index 0 of a one-based array.
int64_t PositionOf(const PtrArray* a, uint32_t index) {
  if (a->zero_based) return index;
  return index == 0 ? -1 : int64_t{index} - 1;
}

void FreeObject(const PtrArray* a, void* object) {
  if (a->free_object) {
    a->free_object(object);
  } else {
    std::free(object);
  }
}

}  // namespace

// Overwrites the slots pointer without freeing it, so an array in use must go through PtrArrayFree
// first.
void PtrArrayInit(PtrArray* array, uint32_t initial, uint32_t step, uint32_t zero_based, PtrArrayFreeFn free_object) {
  *array = PtrArray{};
  array->initial = initial;
  array->step = step;
  array->zero_based = zero_based ? 1 : 0;
  array->free_object = free_object;
}

// Objects still held would be lost here, as only the slot array is freed.
int PtrArrayAlloc(PtrArray* array) {
  std::free(array->slots);
  array->slots = nullptr;
  array->capacity = 0;
  array->count = 0;
  if (array->initial == 0) return 0;
  array->slots = static_cast<void**>(std::calloc(array->initial, sizeof(void*)));
  if (!array->slots) return kPtrArrayOutOfMemory;
  array->capacity = array->initial;
  return 0;
}

// A stored null and an index out of range both give null.
void* PtrArrayGet(const PtrArray* array, uint32_t index) {
  int64_t p = PositionOf(array, index);
  if (!array->slots || p < 0 || p >= array->count) return nullptr;
  return array->slots[p];
}

// A value already in the slot is replaced, not freed; the caller must free it first if it is
// owned.
int PtrArraySet(PtrArray* array, uint32_t index, void* value) {
  int64_t p = PositionOf(array, index);
  if (p < 0) return kPtrArrayNoObject;
  if (p >= array->capacity) {
    // Whole steps until the position lies below the capacity, in one allocation.
    if (array->step == 0) return kPtrArrayOutOfMemory;
    // With capacity 4 and step 4, position 8 gives 4 / 4 + 1 = 2 steps and capacity 12. The 64-bit
    // sums let the limit check below see a result too large for the field.
    int64_t steps = (p - array->capacity) / array->step + 1;
    int64_t capacity = array->capacity + steps * array->step;
    if (capacity > 0xFFFFFFFFll) return kPtrArrayOutOfMemory;
    void** slots = static_cast<void**>(std::calloc(static_cast<size_t>(capacity), sizeof(void*)));
    if (!slots) return kPtrArrayOutOfMemory;
    if (array->slots) std::memcpy(slots, array->slots, sizeof(void*) * array->capacity);
    std::free(array->slots);
    array->slots = slots;
    array->capacity = static_cast<uint32_t>(capacity);
  }
  array->slots[p] = value;
  if (array->count < p + 1) array->count = static_cast<uint32_t>(p + 1);
  return 0;
}

int PtrArrayFreeAt(PtrArray* array, uint32_t index) {
  int64_t p = PositionOf(array, index);
  if (!array->slots || p < 0 || p >= array->capacity || !array->slots[p]) return kPtrArrayNoObject;
  FreeObject(array, array->slots[p]);
  array->slots[p] = nullptr;
  // Count falls by one at most: after freeing position 1 and then 2 of three, it is 2.
  if (p + 1 == array->count) array->count -= 1;
  return 0;
}

// The settings stay, so PtrArrayAlloc can set the array up again.
void PtrArrayFree(PtrArray* array) {
  for (uint32_t p = 0; array->slots && p < array->capacity; ++p) {
    if (array->slots[p]) FreeObject(array, array->slots[p]);
  }
  std::free(array->slots);
  array->slots = nullptr;
  array->capacity = 0;
  array->count = 0;
}
