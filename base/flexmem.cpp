/*
 * Builds a moveable global memory block whose final size is not known in advance, then gives it
 * away. FlexBufferBegin allocates and locks it, a write larger than the room reallocates it, and
 * FlexBufferEnd unlocks it, trims it and returns the handle, which the caller then owns. A failed
 * growth frees the block and sets failed, so later writes and FlexBufferEnd give 0.
 */
#include "base/flexmem.h"

#include <algorithm>
#include <cstring>

#include "platform/mem.h"

int FlexBufferBegin(FlexBuffer* buffer, uint32_t initial_size, uint32_t grow_step) {
  *buffer = FlexBuffer{};
  buffer->grow_step = grow_step;
  buffer->handle = plat::GlobalAlloc(plat::GMEM_MOVEABLE, initial_size);
  if (!buffer->handle) {
    buffer->failed = 1;
    return 0;
  }
  buffer->write = static_cast<uint8_t*>(plat::GlobalLock(buffer->handle));
  buffer->room = initial_size;
  return 1;
}

int FlexBufferWriteGrowing(FlexBuffer* buffer, const void* source, uint32_t count) {
  if (buffer->failed || !buffer->handle) return 0;
  if (buffer->room < count) {
    plat::GlobalUnlock(buffer->handle);
    // Growth by at least half of what is held, so that many small writes cost linear time.
    const uint64_t step = std::max<uint64_t>(buffer->grow_step, buffer->used / 2);
    // With used 1000, room 50, grow_step 100 and count 200, step is 500, room 750 and total 1750,
    // which leaves 550 bytes free after the copy.
    uint64_t room = step + buffer->room + count;
    uint64_t total = buffer->used + room;
    if (total > 0x7FFFFFFF || !plat::GlobalReAlloc(buffer->handle, static_cast<size_t>(total), plat::GMEM_MOVEABLE)) {
      plat::GlobalFree(buffer->handle);
      buffer->handle = 0;
      buffer->write = nullptr;
      buffer->failed = 1;
      return 0;
    }
    buffer->room = static_cast<uint32_t>(room);
    // Growth may have moved the block, so the write position is rebuilt from the new lock.
    buffer->write = static_cast<uint8_t*>(plat::GlobalLock(buffer->handle)) + buffer->used;
  }
  if (count) std::memcpy(buffer->write, source, count);
  buffer->write += count;
  buffer->used += count;
  buffer->room -= count;
  return 1;
}

MemHandle FlexBufferEnd(FlexBuffer* buffer, uint32_t* out_size) {
  if (buffer->failed || !buffer->handle) {
    if (out_size) *out_size = 0;
    return 0;
  }
  plat::GlobalUnlock(buffer->handle);
  // A failed shrink leaves the larger block, which is still correct for the used size.
  plat::GlobalReAlloc(buffer->handle, buffer->used, 0);
  MemHandle h = buffer->handle;
  if (out_size) *out_size = buffer->used;
  *buffer = FlexBuffer{};
  return h;
}
