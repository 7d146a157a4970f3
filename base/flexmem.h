// A growable output buffer that builds a block of unknown size; FlexBufferEnd hands the block over.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/mem32_w.h"

struct FlexBuffer {
  MemHandle handle = 0;
  uint8_t* write = nullptr;  // at the write position; the block stays locked while the buffer is open
  uint32_t used = 0;
  uint32_t room = 0;
  uint32_t grow_step = 0;
  uint32_t failed = 0;
};

int FlexBufferBegin(FlexBuffer* buffer, uint32_t initial_size, uint32_t grow_step);
// The write that needs the block to grow (or finds the buffer failed).
int FlexBufferWriteGrowing(FlexBuffer* buffer, const void* source, uint32_t count);
inline int FlexBufferWrite(FlexBuffer* buffer, const void* source, uint32_t count) {
  // A write that fits is done here, without a call: buffers are built from many small writes.
  if (buffer->room < count || !buffer->write) return FlexBufferWriteGrowing(buffer, source, count);
  if (count) std::memcpy(buffer->write, source, count);
  buffer->write += count;
  buffer->used += count;
  buffer->room -= count;
  return 1;
}
MemHandle FlexBufferEnd(FlexBuffer* buffer, uint32_t* out_size);
