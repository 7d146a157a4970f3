/*
 * Wraps the platform's movable global blocks in functions that check handles, sizes and limits
 * before calling it. Callers hold a MemHandle and fetch an address only for use, since a resize
 * may move the data; functions here that resize and then write therefore take the address
 * afterwards. Objects and locked buffers are known by pointer instead, and their handle is looked
 * up again when they are freed.
 */
#include "base/mem32_w.h"

#include <cstring>

#include "platform/mem.h"

// Stays 0 until MemInitLimits has run.
uint32_t MemoryBudget = 0;

namespace {

// Resizes never go below this, so asking for 0 bytes keeps a small block, and MemSize may then
// exceed the length requested.
constexpr int32_t kMinBlock = 8;

plat::UINT ResizeFlags(bool zero) { return plat::GMEM_MOVEABLE | (zero ? plat::GMEM_ZEROINIT : 0); }

}  // namespace

// Only a size of 0 is raised to the minimum; other flag bits than movable and zero-fill are
// dropped.
MemHandle MemAlloc(int32_t size, uint16_t flags) {
  if (size < 0) return 0;
  if (size == 0) size = kMinBlock;
  return plat::GlobalAlloc(flags & (kMemMovable | kMemZeroInit), static_cast<size_t>(size));
}

MemHandle MemNewCopy(const void* source, int32_t size) {
  // An empty copy is still a block (of one zero byte), but nothing is read from the source.
  const size_t copied = size > 0 ? static_cast<size_t>(size) : 0;
  MemHandle h = plat::GlobalAlloc(plat::GMEM_MOVEABLE | (copied ? 0 : plat::GMEM_ZEROINIT), copied ? copied : 1);
  if (!h) return 0;
  if (source && copied) std::memcpy(plat::GlobalDeref(h), source, copied);
  return h;
}

int MemReAlloc(MemHandle h, int32_t size, uint16_t flags) {
  if (!h || size > kMemReAllocLimit || size < 0) return 0;
  if (size < kMinBlock) size = kMinBlock;
  return plat::GlobalReAlloc(h, static_cast<size_t>(size), ResizeFlags((flags & kMemZeroInit) != 0)) ? 1 : 0;
}

// Unlike MemReAlloc it has no upper limit, and flags of 0 also ask for added bytes to be zeroed;
// kMemMovable alone does not. On 0 the caller still owns the old block.
MemHandle MemReAllocHandle(MemHandle h, int32_t size, uint16_t flags) {
  if (!h || size < 0) return 0;
  if (size < kMinBlock) size = kMinBlock;
  bool zero = flags == 0 || (flags & kMemZeroInit) != 0;
  return plat::GlobalReAlloc(h, static_cast<size_t>(size), ResizeFlags(zero));
}

void MemFree(MemHandle h) {
  if (h) plat::GlobalFree(h);
}

int MemSetDiscardable(MemHandle h, int flag) {
  if (!h) return 0;
  int previous = (plat::GlobalFlags(h) & plat::GMEM_DISCARDABLE) ? 1 : 0;
  // GMEM_MODIFY changes the attributes only, so the size of 0 is ignored.
  plat::GlobalReAlloc(h, 0, plat::GMEM_MODIFY | (flag ? plat::GMEM_DISCARDABLE : 0));
  return previous;
}

MemHandle MemDuplicate(MemHandle h) {
  if (!h) return 0;
  int32_t size = MemSize(h);
  MemHandle copy = plat::GlobalAlloc(plat::GMEM_MOVEABLE, static_cast<size_t>(size));
  if (!copy) return 0;
  if (size > 0) std::memcpy(plat::GlobalDeref(copy), plat::GlobalDeref(h), static_cast<size_t>(size));
  return copy;
}

// The block ends exactly where the write ends, so later bytes are cut off: 4 bytes at offset 10
// leave 14, even of a block of 100. A null source only resizes.
static MemHandle WriteAt(MemHandle h, const void* source, int32_t count, int32_t offset, bool limited) {
  if (!h || count < 0 || offset < 0) return 0;
  // Added in 64 bits so that a large offset and count cannot wrap past the limit check.
  int64_t end = int64_t{offset} + count;
  if (end > (limited ? kMemWriteAtLimit : INT32_MAX)) return 0;
  // Flags 0: a size of 0 must shrink the block, not discard it.
  if (!plat::GlobalReAlloc(h, static_cast<size_t>(end), 0)) return 0;
  if (count > 0 && source) std::memcpy(static_cast<uint8_t*>(plat::GlobalDeref(h)) + offset, source, count);
  return h;
}

int MemWriteAt(MemHandle h, const void* source, int32_t count, int32_t offset) {
  return WriteAt(h, source, count, offset, true) ? 1 : 0;
}

MemHandle MemWriteAtGrow(MemHandle h, const void* source, int32_t count, int32_t offset) {
  return WriteAt(h, source, count, offset, false);
}

int32_t MemSize(MemHandle h) {
  if (!h) return 0;
  return static_cast<int32_t>(plat::GlobalSize(h));
}

int MemIsDiscarded(MemHandle h) {
  if (!h) return 0;
  return (plat::GlobalFlags(h) & plat::GMEM_DISCARDED) ? 1 : 0;
}

int32_t MemAvailable() {
  plat::MEMORYSTATUS status;
  plat::GlobalMemoryStatus(&status);
  return status.dwAvailPageFile > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(status.dwAvailPageFile);
}

int32_t MemAvailableBytes() { return MemAvailable(); }

// Orders a missing block before any present one, then by the first differing unsigned byte, then
// by length: {1, 2} comes before {1, 2, 0}.
int MemCompare(MemHandle a, MemHandle b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  int32_t size_a = MemSize(a), size_b = MemSize(b);
  const uint8_t* pa = static_cast<const uint8_t*>(plat::GlobalDeref(a));
  const uint8_t* pb = static_cast<const uint8_t*>(plat::GlobalDeref(b));
  if (pa && pb) {
    int32_t n = size_a < size_b ? size_a : size_b;
    for (int32_t i = 0; i < n; ++i) {
      if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
  }
  if (size_a < size_b) return -1;
  if (size_a > size_b) return 1;
  return 0;
}

// Halves the request until one succeeds or it drops below the minimum: 8000 with a minimum of 1000
// tries 8000, 4000, 2000 and 1000. The minimum is tried even when less memory is reported
// available.
MemHandle MemAllocLargest(int32_t minimum, int32_t maximum) {
  int32_t size = MemAvailable();
  if (maximum < size) size = maximum;
  if (size < minimum) size = minimum;
  while (size >= minimum && size > 0) {
    MemHandle h = plat::GlobalAlloc(plat::GHND, static_cast<size_t>(size));
    if (h) return h;
    size >>= 1;
  }
  return 0;
}

// The caller gets only the address; MemUnlockFree finds the handle from it again.
void* MemAllocLock(int32_t size, uint16_t flags) {
  MemHandle h = MemAlloc(size, flags);
  return h ? plat::GlobalLock(h) : nullptr;
}

void* MemNewCopyLocked(const void* source, int32_t size) {
  MemHandle h = MemNewCopy(source, size);
  return h ? plat::GlobalLock(h) : nullptr;
}

void MemUnlockFree(void* data) {
  if (!data) return;
  MemHandle h = plat::GlobalHandle(data);
  if (h) plat::GlobalFree(h);
}

// Replaces old_length bytes at offset and gives the position just after the new bytes, or -1. A
// size of -1 means the whole block; offset and old_length are clipped to the size. With size 10,
// offset 2, old length 3 and new length 5, the 5 tail bytes move from 5 to 7, the size becomes 12
// and the result is 7.
int32_t ReplaceInHandle(MemHandle h, int32_t size, int32_t offset, int32_t old_length, const void* source,
                        int32_t new_length) {
  if (!h || new_length < 0 || old_length < 0) return -1;
  if (size == -1) size = MemSize(h);
  if (offset < 0) offset = 0;
  if (offset > size) offset = size;
  if (old_length > size - offset) old_length = size - offset;
  int32_t new_size = size - old_length + new_length;
  // Growth comes before the tail moves up, to make room for it; shrinking waits until the tail has
  // moved down, or its end would be lost.
  if (new_length > old_length && !MemReAlloc(h, new_size, 0)) return -1;
  uint8_t* data = static_cast<uint8_t*>(plat::GlobalDeref(h));
  if (!data) return -1;
  int32_t tail = size - offset - old_length;
  if (tail > 0 && new_length != old_length) std::memmove(data + offset + new_length, data + offset + old_length, tail);
  if (new_length > 0) {
    if (source) std::memmove(data + offset, source, new_length);
    else std::memset(data + offset, 0, new_length);
  }
  if (new_length < old_length && !MemReAlloc(h, new_size, 0)) return -1;
  return offset + new_length;
}

void ZeroRecord(void* p) { std::memset(p, 0, kZeroRecordSize); }

int MemInitLimits() {
  plat::MEMORYSTATUS status;
  plat::GlobalMemoryStatus(&status);
  // The budget is a u32 read back as a signed integer by the system functions, so it saturates at
  // 2 GB rather than wrapping on machines with more memory than a 32-bit word can count.
  uint64_t budget = status.dwTotalPhys > 3145728 ? status.dwTotalPhys - 3145728 : 0;
  MemoryBudget = budget > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(budget);
  return 1;
}

// The block is zero-filled and its address is used without a lock, so it must not be resized while
// the object lives.
void* ObjAlloc(size_t size) {
  MemHandle h = plat::GlobalAlloc(plat::GHND, size);
  return h ? plat::GlobalDeref(h) : nullptr;
}

// The handle is found from the address, so this must be the pointer ObjAlloc gave, not one inside
// the object.
void ObjFree(void* object) {
  if (!object) return;
  MemHandle h = plat::GlobalHandle(object);
  if (h) plat::GlobalFree(h);
}

void* MemLock(MemHandle h) { return h ? plat::GlobalLock(h) : nullptr; }
void MemUnlock(MemHandle h) {
  if (h) plat::GlobalUnlock(h);
}
void* MemDeref(MemHandle h) { return plat::GlobalDeref(h); }
MemHandle MemHandleFromPointer(const void* p) { return plat::GlobalHandle(p); }
