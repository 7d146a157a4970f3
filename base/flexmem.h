// A growable output buffer that builds a block of unknown size; FlexBufferEnd hands the block over.
#pragma once
#include <cstdint>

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
int FlexBufferWrite(FlexBuffer* buffer, const void* source, uint32_t count);
MemHandle FlexBufferEnd(FlexBuffer* buffer, uint32_t* out_size);
