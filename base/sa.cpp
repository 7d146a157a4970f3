/*
 * Implements a growable array of fixed-size elements, held either in a movable memory block or in
 * storage the caller supplies. Operations lock the array to get an address, work on the elements
 * through 1-based indices, and unlock it again; locks nest by count. Changes in length go through
 * Resize, apart from a quick path in ArrayAppend and the clearing of caller storage. Once caller
 * storage is too small, the elements move to a block and the array no longer uses that storage.
 * The sorted operations need the array to be in the order of the same key they are given.
 */
#include "base/sa.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/lockcount.h"
#include "base/sort.h"

namespace {

constexpr int64_t kMaxBlock = 0x7FFFFFFF;
constexpr uint32_t kMaxElementSize = 1u << 30;
constexpr int64_t kFirstRoom = 4;

// Elements sit at power-of-two distances so that an index becomes an offset by shifting. An
// element of 12 bytes gives shift 4 and a stride of 16, leaving 4 bytes of padding.
uint16_t ShiftFor(uint32_t element_size) {
  uint16_t shift = 0;
  while ((uint64_t{1} << shift) < element_size) ++shift;
  return shift;
}

// Caller storage never moves, so locking it only counts and publishes the address. Null means that
// no lock was taken and Unlock must not be called.
uint8_t* Lock(DynArray* a) {
  if (!a->storage) return CountedLock(a->handle, a->locks, a->data);
  if (a->locks == std::numeric_limits<uint32_t>::max()) return nullptr;
  ++a->locks;
  return a->data = a->storage;
}
void Unlock(DynArray* a) {
  if (!a->storage) return CountedUnlock(a->handle, a->locks, a->data);
  if (a->locks && --a->locks == 0) a->data = nullptr;
}
// Valid only while the array is locked, as data is null or stale otherwise. Index 1 is the first
// element.
uint8_t* At(const DynArray* a, uint32_t index) { return a->data + (static_cast<size_t>(index - 1) << a->shift); }

// Resizes the block, keeping the lock state and the array's record of the block's size.
int ResizeBlock(DynArray* a, int64_t size) {
  if (a->storage) {
    // The owner's storage keeps its room when the count falls; past it the elements take a block.
    if (size <= a->block_size) return 1;
    if (size > kMaxBlock) return 0;
    const MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovable);
    auto* p = h ? static_cast<uint8_t*>(MemLock(h)) : nullptr;
    if (!p) {
      MemFree(h);
      return 0;
    }
    std::memcpy(p, a->storage, static_cast<size_t>(a->count) << a->shift);
    // The array's nested locks stand for a single lock on the block. If any are held, the lock
    // just taken stays and data moves to the new address; pointers obtained earlier still point
    // into the old storage.
    if (a->locks) {
      a->data = p;
    } else {
      MemUnlock(h);
      a->data = nullptr;
    }
    a->handle = h;
    a->storage = nullptr;
    a->block_size = static_cast<uint32_t>(MemSize(h));
    return 1;
  }
  if (!CountedResize(a->handle, size, kMemMovable, a->locks, a->data)) return 0;
  a->block_size = static_cast<uint32_t>(MemSize(a->handle));
  return 1;
}

// Gives the array n elements' worth of block: growth leaves half as much again of slack, so that n
// appends cost linear time; a shrink happens only as the count falls, once half of the block is unused
// (so room reserved ahead stays while elements are added). Gives 1 with the count set, or 0 with
// nothing changed.
int Resize(DynArray* a, uint32_t n) {
  if (!a->handle && !a->storage) return 0;
  int64_t need = int64_t{n} << a->shift;
  int64_t block = a->block_size;
  if (need > kMaxBlock) return 0;
  // With 4-byte elements in a full 16-byte block, going to 5 needs 20 bytes but asks for 7
  // elements, 28 bytes. If the roomy size is refused, the exact need is tried before giving up.
  if (block < need) {
    // Small arrays go straight to room for four: most lists hold a few elements.
    int64_t roomy = std::max<int64_t>(int64_t{n} + n / 2, kFirstRoom) << a->shift;
    bool grown = roomy <= kMaxBlock && ResizeBlock(a, roomy);
    if (!grown && !ResizeBlock(a, need)) return 0;
  } else if (n < a->count && block >= 33 && need < block / 2) {
    ResizeBlock(a, need);  // a failed shrink costs only room
  }
  // Set last, because ResizeBlock uses the old count to know how much to copy out of caller
  // storage.
  a->count = n;
  return 1;
}

// Binary search of a locked array: the 1-based index of an equal element, or 0 with the 0-based
// insertion position in *insert.
uint32_t Search(const DynArray* a, const void* key_record, uint32_t key, uint32_t* insert) {
  int64_t low = 0;
  // Signed and 64 bits wide, so an empty array gives -1 and skips the loop.
  int64_t high = int64_t{a->count} - 1;
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    // The key record is the first operand, so a positive result means it belongs after the
    // element. Looking for 25 in 10, 20, 30 passes 20, stops before 30 and leaves low at 2, the
    // place between them. Among equal elements, whichever is probed first is returned.
    int c = ArrayCompareByKey(a, key_record, At(a, static_cast<uint32_t>(mid + 1)), key);
    if (c > 0) {
      low = mid + 1;
    } else if (c < 0) {
      high = mid - 1;
    } else {
      return static_cast<uint32_t>(mid + 1);
    }
  }
  if (insert) *insert = static_cast<uint32_t>(low);
  return 0;
}

uint32_t FindLinear(const DynArray* a, const void* key_record, uint32_t key) {
  for (uint32_t i = 1; i <= a->count; ++i) {
    if (ArrayCompareByKey(a, key_record, At(a, i), key) == 0) return i;
  }
  return 0;
}

// Takes out the element at index after copying it over the key record.
uint32_t TakeOut(DynArray* a, uint32_t index, void* key_record) {
  std::memcpy(key_record, At(a, index), a->element_size);
  Unlock(a);
  ArrayDeleteAt(a, index);
  return index;
}

struct SortContext {
  const DynArray* array;
  uint32_t key;
};

// Adapts the sort's callback to the array's comparison; the context carries the array and the key.
int CompareForSort(const void* x, const void* y, void* context) {
  const SortContext* s = static_cast<const SortContext*>(context);
  return ArrayCompareByKey(s->array, x, y, s->key);
}

}  // namespace

// The key's high half selects the kind of comparison and its low half is the byte offset of the
// field in both records. A kind matching none of the named ones is itself the number of bytes to
// compare, as unsigned values from the lowest address up.
int CompareByKey(const void* a, const void* b, uint32_t key) {
  uint32_t kind = key >> 16;
  const uint8_t* pa = static_cast<const uint8_t*>(a) + (key & 0xFFFF);
  const uint8_t* pb = static_cast<const uint8_t*>(b) + (key & 0xFFFF);
  switch (kind) {
    case kKeyNone:
      return 0;
    case kKeyByte:
      return int{pa[0]} - int{pb[0]};
    case kKeyWord:
    case kKeyThreeWords: {
      int words = kind == kKeyWord ? 1 : 3;
      for (int k = 0; k < words; ++k) {
        uint16_t wa, wb;
        // Copied out because the offset need not be aligned for a 16-bit read.
        std::memcpy(&wa, pa + 2 * k, 2);
        std::memcpy(&wb, pb + 2 * k, 2);
        if (wa != wb) return int{wa} - int{wb};
      }
      return 0;
    }
    case kKeyLong: {
      uint32_t la, lb;
      std::memcpy(&la, pa, 4);
      std::memcpy(&lb, pb, 4);
      // Compared rather than subtracted, since the difference of two unsigned 32-bit values may
      // not fit in an int.
      return la < lb ? -1 : la > lb ? 1 : 0;
    }
    default:
      for (uint32_t k = 0; k < kind; ++k) {
        if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
      }
      return 0;
  }
}

int ArrayCompareByKey(const DynArray* array, const void* a, const void* b, uint32_t key) {
  // Word keys bypass the array's own comparison function even when one is set.
  if ((key >> 16) == kKeyWord || !array->compare) return CompareByKey(a, b, key);
  return array->compare(a, b, key);
}

int ArrayCreate(DynArray* array, uint32_t element_size, ArrayCompare compare, uint32_t room) {
  *array = DynArray{};
  if (element_size == 0 || element_size > kMaxElementSize) return 0;
  const uint16_t shift = ShiftFor(element_size);
  // At least 8 bytes are requested, so an array created with no room still has a block, which
  // Resize requires.
  const int64_t bytes = std::max<int64_t>(8, int64_t{room} << shift);
  if (bytes > kMaxBlock) return 0;
  array->handle = MemAlloc(static_cast<int32_t>(bytes), kMemMovableZero);
  if (!array->handle) return 0;
  array->block_size = static_cast<uint32_t>(MemSize(array->handle));
  array->element_size = element_size;
  array->shift = shift;
  array->stride = 1u << array->shift;
  array->compare = compare;
  return 1;
}

// The storage must hold room strides, not room elements: four 12-byte elements take 64 bytes, not
// 48. It has to outlive its use by the array, which does not free it.
int ArrayCreateInPlace(DynArray* array, uint32_t element_size, ArrayCompare compare, void* storage, uint32_t room) {
  *array = DynArray{};
  if (element_size == 0 || element_size > kMaxElementSize || !storage) return 0;
  const uint16_t shift = ShiftFor(element_size);
  if ((int64_t{room} << shift) > kMaxBlock) return 0;
  array->storage = static_cast<uint8_t*>(storage);
  array->block_size = room << shift;
  array->element_size = element_size;
  array->shift = shift;
  array->stride = 1u << shift;
  array->compare = compare;
  return 1;
}

int ArrayFree(DynArray* array) {
  // Only a memory block is released; caller storage is merely forgotten.
  CountedFree(array->handle, array->locks);
  *array = DynArray{};
  return 0;
}

void ArrayClear(DynArray* array) {
  // Caller storage stays in use at its full size, while a block is cut down to 8 bytes. The count
  // is already 0 by then, so a failed cut loses nothing but space.
  if (array->storage) array->count = 0;
  if (!array->handle) return;
  array->count = 0;
  ResizeBlock(array, 8);
}


uint32_t ArrayAttach(DynArray* array, uint32_t element_size, ArrayCompare compare, MemHandle handle, uint32_t count) {
  *array = DynArray{};
  if (element_size == 0 || element_size > kMaxElementSize) return 0;
  array->element_size = element_size;
  array->shift = ShiftFor(element_size);
  array->stride = 1u << array->shift;
  array->compare = compare;
  array->handle = handle;
  array->block_size = static_cast<uint32_t>(MemSize(handle));
  // A block that came from elsewhere may claim more elements than it holds.
  uint32_t holds = static_cast<uint32_t>(uint64_t{array->block_size} >> array->shift);
  // A 64-byte block with a stride of 16 holds 4 elements, so a claimed count of 10 becomes 4.
  array->count = count < holds ? count : holds;
  return array->stride;
}

void ArrayDetach(DynArray* array, MemHandle* out_handle, uint32_t* out_count) {
  MemHandle h = array->handle;
  if (array->storage) {
    // The caller gets a block of its own: the storage stays with the array's owner.
    const size_t bytes = static_cast<size_t>(array->count) << array->shift;
    h = MemAlloc(static_cast<int32_t>(bytes), kMemMovable);
    if (void* p = h ? MemLock(h) : nullptr) {
      std::memcpy(p, array->storage, bytes);
      MemUnlock(h);
    }
  } else if (h) {
    // One unlock is enough however many array locks are nested, because they share one lock on the
    // block.
    if (array->locks) MemUnlock(h);
    MemHandle shrunk = MemReAllocHandle(h, static_cast<int32_t>(int64_t{array->count} << array->shift), kMemMovable);
    // If the trim fails, the untrimmed block is handed over instead.
    if (shrunk) h = shrunk;
  }
  if (out_handle) *out_handle = h;
  if (out_count) *out_count = h ? array->count : 0;
  *array = DynArray{};
}

uint32_t ArrayLock(DynArray* array) {
  Lock(array);
  return array->count;
}

void ArrayUnlock(DynArray* array) { Unlock(array); }


// Returns the index of the element at which the visitor gave zero, or 0 when it went through them
// all or the lock failed. The count is read afresh each turn, so a visitor that changes the
// array's length also changes how far the loop runs.
uint32_t ArrayForEach(DynArray* array, ArrayVisitor visit, void* context) {
  if (!Lock(array)) return 0;
  uint32_t stopped = 0;
  for (uint32_t i = 1; i <= array->count; ++i) {
    if (!visit(At(array, i), context)) {
      stopped = i;
      break;
    }
  }
  Unlock(array);
  return stopped;
}

// Returns the new element's index, which equals the new count, or 0 on failure.
uint32_t ArrayAppend(DynArray* array, const void* element) {
  const uint32_t old = array->count;
  if (old == 0xFFFFFFFFu) return 0;
  // What ArrayInsertAt does at the end when the block has room (Resize would not touch it), without
  // moving the (no) elements after it. A locked array's address is its cached one.
  const int64_t need = (int64_t{old} + 1) << array->shift, block = array->block_size;
  // The quick path needs a lock already held, as only then is data a usable address; it takes no
  // lock of its own.
  if (array->locks && array->data && need <= block) {
    // Sixteen-byte elements (the interpreter's values) are copied with a size known here.
    if (array->element_size == 16) {
      std::memcpy(At(array, old + 1), element, 16);
    } else {
      std::memcpy(At(array, old + 1), element, array->element_size);
    }
    array->count = old + 1;
    return array->count;
  }
  return ArrayInsertAt(array, old + 1, element) ? array->count : 0;
}

int ArrayAppendMany(DynArray* array, uint32_t n, const void* element) {
  if (n == 0) return 1;
  // Taken before Resize raises the count, so that the loop covers just the new elements.
  uint32_t first = array->count + 1;
  if (uint64_t{array->count} + n > 0xFFFFFFFFu || !Resize(array, array->count + n)) return 0;
  if (!Lock(array)) return 0;
  for (uint32_t i = first; i <= array->count; ++i) {
    if (element) {
      std::memcpy(At(array, i), element, array->element_size);
    } else {
      // Without a source element the whole stride is cleared, padding included.
      std::memset(At(array, i), 0, array->stride);
    }
  }
  Unlock(array);
  return 1;
}

// Only the block grows; the count stays. The room survives later appends because Resize shrinks
// only when the count falls.
int ArrayReserve(DynArray* array, uint32_t n) {
  if (!ArrayIsCreated(array)) return 0;
  const int64_t need = int64_t{n} << array->shift;
  if (need > kMaxBlock) return 0;
  return need <= array->block_size || ResizeBlock(array, need);
}

// An index beyond the end is pulled back to count + 1, making it an append. The source must not
// lie inside this array, since growing may move the block and the shift below moves elements.
int ArrayInsertAt(DynArray* array, uint32_t index, const void* element) {
  if (index < 1 || array->count == 0xFFFFFFFFu) return 0;
  uint32_t old = array->count;
  if (index > old + 1) index = old + 1;
  if (!Resize(array, old + 1)) return 0;
  if (!Lock(array)) {
    // Resize has already raised the count, so it is put back when the new element cannot be
    // written.
    Resize(array, old);
    return 0;
  }
  uint8_t* at = At(array, index);
  // The regions overlap, hence memmove. Inserting at 2 into 5 elements moves 4 of them, 2 to 5, up
  // one stride.
  std::memmove(at + array->stride, at, static_cast<size_t>(old - (index - 1)) << array->shift);
  std::memcpy(at, element, array->element_size);
  Unlock(array);
  return 1;
}

int ArraySetAt(DynArray* array, uint32_t index, const void* element) {
  // The range is tested before locking, so a bad index returns with no lock to release.
  if (index < 1 || index > array->count || !Lock(array)) return 0;
  std::memcpy(At(array, index), element, array->element_size);
  Unlock(array);
  return 1;
}

int ArrayGetAt(DynArray* array, uint32_t index, void* element) {
  if (index < 1 || index > array->count || !Lock(array)) return 0;
  std::memcpy(element, At(array, index), array->element_size);
  Unlock(array);
  return 1;
}

int ArrayDeleteAt(DynArray* array, uint32_t index) {
  if (index < 1 || index > array->count || !Lock(array)) return 0;
  uint8_t* at = At(array, index);
  // Deleting 2 of 5 elements' positions moves the 3 after it down one stride; deleting the last
  // moves nothing.
  std::memmove(at, at + array->stride, static_cast<size_t>(array->count - index) << array->shift);
  Unlock(array);
  if (!Resize(array, array->count - 1)) array->count -= 1;  // a shrink never fails, but the count must fall
  return 1;
}

// Scans from the start, so the array may be in any order and the first match wins. The output is
// left untouched when nothing matches.
uint32_t ArrayFindByKey(DynArray* array, const void* key_record, void* out_element, uint32_t key) {
  if (!Lock(array)) return 0;
  uint32_t found = FindLinear(array, key_record, key);
  if (found && out_element) std::memcpy(out_element, At(array, found), array->element_size);
  Unlock(array);
  return found;
}

// On success the key record is overwritten with the removed element; on failure it is unchanged.
uint32_t ArrayRemoveByKey(DynArray* array, void* key_record, uint32_t key) {
  if (!Lock(array)) return 0;
  uint32_t found = FindLinear(array, key_record, key);
  if (!found) {
    Unlock(array);
    return 0;
  }
  return TakeOut(array, found, key_record);
}

uint32_t ArrayBinarySearch(DynArray* array, const void* key_record, void* out_element, uint32_t key) {
  if (!Lock(array)) return 0;
  uint32_t found = Search(array, key_record, key, nullptr);
  if (found && out_element) std::memcpy(out_element, At(array, found), array->element_size);
  Unlock(array);
  return found;
}

// Like ArrayRemoveByKey but by binary search, so the array must be sorted by this key.
uint32_t ArrayRemoveSorted(DynArray* array, void* key_record, uint32_t key) {
  if (!Lock(array)) return 0;
  uint32_t found = Search(array, key_record, key, nullptr);
  if (!found) {
    Unlock(array);
    return 0;
  }
  return TakeOut(array, found, key_record);
}

uint32_t ArrayStoreSorted(DynArray* array, void* key_record, ArrayMerge merge, uint32_t key) {
  if (!Lock(array)) return 0;
  uint32_t insert = 0;
  uint32_t found = Search(array, key_record, key, &insert);
  if (!found) {
    // The lock is dropped first because ArrayInsertAt takes its own. The search position is
    // 0-based, hence the + 1.
    Unlock(array);
    return ArrayInsertAt(array, insert + 1, key_record) ? insert + 1 : 0;
  }
  uint8_t* element = At(array, found);
  if (merge) {
    // The merge works on the stored element in place, so it must leave the key fields alone or the
    // order breaks.
    merge(key_record, element, key);
  } else {
    uint8_t* record = static_cast<uint8_t*>(key_record);
    // Without a merge the two records trade contents, and the caller gets the replaced element
    // back in the key record.
    for (uint32_t k = 0; k < array->element_size; ++k) {
      uint8_t t = record[k];
      record[k] = element[k];
      element[k] = t;
    }
  }
  Unlock(array);
  return found;
}

int ArraySort(DynArray* array, uint32_t key) {
  if (!Lock(array)) return 0;
  SortContext context{array, key};
  // Sorting moves whole strides, so padding travels with its element.
  QuickSortWith(array->data, array->count, array->stride, CompareForSort, &context);
  Unlock(array);
  return 0;
}
