// PtrArray: a growable array of owned pointers on the C heap, indexed from 0 or from 1.
#pragma once
#include <cstdint>

// Frees one held object; the default is std::free (objects from malloc or calloc).
using PtrArrayFreeFn = void (*)(void* object);

struct PtrArray {
  uint32_t initial;     // slots allocated by PtrArrayAlloc
  uint32_t step;        // slots added per growth
  uint32_t capacity;    // slots allocated now
  uint32_t count;       // one past the highest storage position set or still holding a value
  uint32_t zero_based;  // 1: indexes start at 0; 0: at 1
  void** slots;         // zero-filled when allocated
  PtrArrayFreeFn free_object;
};

constexpr int kPtrArrayOutOfMemory = 8;
constexpr int kPtrArrayNoObject = 8004;

// Fills the fields; allocates nothing.
void PtrArrayInit(PtrArray* array, uint32_t initial, uint32_t step, uint32_t zero_based,
                  PtrArrayFreeFn free_object = nullptr);
// Frees any slot array (not the objects) and allocates `initial` empty slots: 0, or 8 when short.
int PtrArrayAlloc(PtrArray* array);
// The value at the index; null without slots or outside the used range.
void* PtrArrayGet(const PtrArray* array, uint32_t index);
// Stores the value, growing by the step as far as needed: 0, or 8 when the growth failed (nothing
// changed), or 8004 for index 0 of a one-based array.
int PtrArraySet(PtrArray* array, uint32_t index, void* value);
// Frees the object in the slot and clears it: 0, or 8004 when the slot is empty or outside.
int PtrArrayFreeAt(PtrArray* array, uint32_t index);
// Frees every held object and the slot array; the array is empty and unallocated afterwards.
void PtrArrayFree(PtrArray* array);
