/*
 * Keeps a growable byte block behind a memory handle, with the used length stored in its header.
 * An operation on the contents locks the block, takes the length through Used, which limits it to
 * the real block size, does its work and unlocks again. Appending a string goes through
 * ByteArrayReplace, which also inserts and removes. Growing may move the block, so callers hold
 * byte offsets, and an edit that changes the length shifts what lies behind it.
 */
#include "base/wbs.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/lockcount.h"

namespace {

uint8_t* Lock(ByteArray* a) { return CountedLock(a->handle, a->locks, a->data); }
void Unlock(ByteArray* a) { CountedUnlock(a->handle, a->locks, a->data); }

// The used length the block can be trusted with: at least the header and at most the block, or 0
// for a block too small to hold a header. An attached block may come from a file.
uint32_t Used(const ByteArray* a) {
  uint32_t size = static_cast<uint32_t>(MemSize(a->handle));
  if (!a->data || size < kByteArrayHeader) return 0;
  uint32_t used = LoadU32LE(a->data + 4);
  if (used < kByteArrayHeader) return kByteArrayHeader;
  return used < size ? used : size;
}

}  // namespace

int ByteArrayNew(ByteArray* array, MemHandle source) {
  *array = ByteArray{};
  int64_t source_size = source ? MemSize(source) : 0;
  int64_t size = source_size + kByteArrayHeader + kByteArraySpare;
  if (size > 0x7FFFFFFF) return 0;
  MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
  if (!h) return 0;
  uint8_t* data = static_cast<uint8_t*>(MemLock(h));
  if (source_size > 0) {
    // The source is copied and stays with the caller.
    MemLockGuard from(source);
    if (from.get()) std::memcpy(data + kByteArrayHeader, from.get(), static_cast<size_t>(source_size));
  }
  // The first header word is already zero, because the block was allocated zeroed.
  StoreU32LE(data + 4, static_cast<uint32_t>(source_size + kByteArrayHeader));
  MemUnlock(h);
  array->handle = h;
  return 1;
}

void ByteArrayFree(ByteArray* array) {
  CountedFree(array->handle, array->locks);
  *array = ByteArray{};
}

int ByteArrayIsCreated(const ByteArray* array) { return array && array->handle ? 1 : 0; }

uint32_t ByteArrayUsedLength(ByteArray* array) {
  if (!Lock(array)) return 0;
  uint32_t used = Used(array);
  Unlock(array);
  return used;
}

int ByteArrayAttach(ByteArray* array, MemHandle handle) {
  *array = ByteArray{};
  array->handle = handle;
  return 0;
}

MemHandle ByteArrayDetach(ByteArray* array) {
  MemHandle h = array->handle;
  // One MemUnlock is given however many locks are counted; the array then forgets the block and
  // the caller owns it.
  if (h && array->locks) MemUnlock(h);
  *array = ByteArray{};
  return h;
}

uint8_t* ByteArrayLock(ByteArray* array) { return Lock(array); }

void ByteArrayUnlock(ByteArray* array) { Unlock(array); }

// With whole = 0 an empty array gives length 0 but a non-null pointer, and stays locked, so the
// pointer and not the length tells whether to unlock.
uint32_t ByteArrayData(ByteArray* array, int whole, uint8_t** out) {
  *out = nullptr;
  if (!Lock(array)) return 0;
  uint32_t used = Used(array);
  if (used == 0) {
    Unlock(array);
    return 0;
  }
  *out = whole ? array->data : array->data + kByteArrayHeader;
  return whole ? used : used - kByteArrayHeader;
}

int ByteArraySetSize(ByteArray* array, uint32_t size) {
  // The size includes the header, so 8 is the smallest one accepted.
  if (!array->handle || size < kByteArrayHeader || size > 0x7FFFFFFF) return 0;
  if (static_cast<uint32_t>(MemSize(array->handle)) == size) return 1;
  if (!CountedResize(array->handle, size, kMemMovableZero, array->locks, array->data)) return 0;
  // A block cut below its used length keeps only what is left.
  if (Lock(array)) {
    if (LoadU32LE(array->data + 4) > size) StoreU32LE(array->data + 4, size);
    Unlock(array);
  }
  return 1;
}

uint32_t ByteArrayReplace(ByteArray* array, uint32_t offset, uint32_t old_length, uint32_t new_length) {
  if (!Lock(array)) return 0;
  uint32_t used = Used(array);
  uint32_t position = offset < kByteArrayHeader ? used : offset;
  if (used == 0 || position > used) {
    Unlock(array);
    return 0;
  }
  if (old_length > used - position) old_length = used - position;
  // Signed 64-bit, so a shorter replacement gives a negative difference instead of wrapping.
  int64_t delta = int64_t{new_length} - old_length;
  int64_t new_used = used + delta;
  int64_t size = MemSize(array->handle);
  // A new empty array has 2056 bytes, 8 of them used. Adding 2048 reaches 2056, so it grows to
  // 2056 + 2048 + 2048 = 6152.
  if (new_used >= size) {
    // At least half again of what the block holds, so that many small additions cost linear time.
    int64_t grown = size + delta + std::max<int64_t>(kByteArraySpare, size / 2);
    if (!CountedResize(array->handle, grown, kMemMovableZero, array->locks, array->data)) {
      Unlock(array);
      return 0;
    }
  }
  // Taken after any resize, since the block may have moved. The opened gap isn't cleared; the
  // caller fills it.
  uint8_t* at = array->data + position;
  std::memmove(at + new_length, at + old_length, used - position - old_length);
  StoreU32LE(array->data + 4, static_cast<uint32_t>(new_used));
  Unlock(array);
  // A valid position is at least 8, which leaves 0 free to mean failure.
  return position;
}

uint32_t ByteArrayAppendString(ByteArray* array, const char* string, uint32_t offset) {
  // The terminator is stored too, as it ends the string for ByteArrayReadString.
  size_t length = std::strlen(string) + 1;
  if (length > 0x7FFFFFFF) return 0;
  uint32_t at = ByteArrayReplace(array, offset, 0, static_cast<uint32_t>(length));
  if (!at || !Lock(array)) return 0;
  std::memcpy(array->data + at, string, length);
  Unlock(array);
  return at;
}

void ByteArrayReadString(ByteArray* array, uint32_t offset, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (!Lock(array)) return;
  uint32_t used = Used(array);
  if (offset >= kByteArrayHeader && offset < used) {
    uint32_t n = 0;
    // n + 1 keeps room for the terminator: a size of 4 takes at most 3 characters. The used length
    // ends a string that has no terminator.
    while (n + 1 < size && offset + n < used && array->data[offset + n]) {
      buffer[n] = static_cast<char>(array->data[offset + n]);
      ++n;
    }
    buffer[n] = '\0';
  }
  Unlock(array);
}
