// The counted lock shared by the containers that cache their block's address (record lists, dynamic
// arrays, byte arrays): the platform lock is taken when the container's own counter goes from 0 to 1
// and released when it goes back to 0, which clears the cached address.
#pragma once
#include <cstdint>
#include <limits>

#include "base/mem32_w.h"

// Gives the cached address, or null when there is no block or the counter is at its ceiling (a lock
// that cannot be counted is refused rather than letting the counter wrap and unlock a block in use).
template <typename Count>
uint8_t* CountedLock(MemHandle h, Count& locks, uint8_t*& data) {
  if (!h || locks == std::numeric_limits<Count>::max()) return nullptr;
  if (locks == 0) {
    data = static_cast<uint8_t*>(MemLock(h));
    if (!data) return nullptr;
  }
  ++locks;
  return data;
}

template <typename Count>
void CountedUnlock(MemHandle h, Count& locks, uint8_t*& data) {
  if (!h || locks == 0) return;
  if (--locks == 0) {
    MemUnlock(h);
    data = nullptr;
  }
}

// Resizes the block with no upper limit, keeping the lock state: a locked block is unlocked for the
// resize (a locked block cannot move) and locked again, refreshing the cached address. Gives 1, or 0
// with the block unchanged.
template <typename Count>
int CountedResize(MemHandle& h, int64_t size, uint16_t flags, Count locks, uint8_t*& data) {
  if (!h || size < 0 || size > 0x7FFFFFFF) return 0;
  if (locks) MemUnlock(h);
  MemHandle resized = MemReAllocHandle(h, static_cast<int32_t>(size), flags);
  if (resized) h = resized;
  if (locks) data = static_cast<uint8_t*>(MemLock(h));
  return resized ? 1 : 0;
}

// Frees a container's block, dropping its platform lock first when the container holds one.
template <typename Count>
void CountedFree(MemHandle h, Count locks) {
  if (!h) return;
  if (locks) MemUnlock(h);
  MemFree(h);
}
