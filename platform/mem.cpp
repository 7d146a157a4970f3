#include "platform/mem.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {

struct Block {
  uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t locks = 0;
  uint8_t generation = 1;
  bool live = false;
  bool movable = false;
  bool discardable = false;
  bool discarded = false;
};

struct Heap {
  std::vector<Block> blocks;
  std::vector<uint32_t> free_slots;
  std::unordered_map<const void*, HGLOBAL> by_address;
  size_t live = 0;
  size_t max_block = 0;
  size_t avail_override = 0;
  long fail_after = -1;
};

Heap& heap() {
  static Heap* h = new Heap;  // never destroyed: blocks may be freed from static destructors
  return *h;
}

constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

HGLOBAL MakeHandle(uint32_t index, uint8_t generation) {
  return (static_cast<uint32_t>(generation) << kIndexBits) | (index + 1);
}

Block* Find(HGLOBAL h) {
  if (h == 0) return nullptr;
  uint32_t index = (h & kIndexMask) - 1;
  uint8_t generation = static_cast<uint8_t>(h >> kIndexBits);
  Heap& hp = heap();
  if ((h & kIndexMask) == 0 || index >= hp.blocks.size()) return nullptr;
  Block& b = hp.blocks[index];
  if (!b.live || b.generation != generation) return nullptr;
  return &b;
}

bool AllocationAllowed(size_t bytes) {
  Heap& hp = heap();
  if (hp.max_block && bytes > hp.max_block) return false;
  if (hp.fail_after == 0) return false;
  if (hp.fail_after > 0) --hp.fail_after;
  return true;
}

uint8_t* RawAlloc(size_t bytes) {
  // Never hand out a null for a live block: a zero-size block still has an address.
  return static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  Heap& hp = heap();
  if (!AllocationAllowed(bytes) || bytes > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  uint8_t* data = RawAlloc(bytes);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (flags & GMEM_ZEROINIT) std::memset(data, 0, bytes ? bytes : 1);
  uint32_t index;
  if (!hp.free_slots.empty()) {
    index = hp.free_slots.back();
    hp.free_slots.pop_back();
  } else {
    if (hp.blocks.size() >= kIndexMask) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    index = static_cast<uint32_t>(hp.blocks.size());
    hp.blocks.emplace_back();
  }
  Block& b = hp.blocks[index];
  b.data = data;
  b.size = bytes;
  b.locks = 0;
  b.live = true;
  b.movable = (flags & GMEM_MOVEABLE) != 0;
  b.discardable = (flags & GMEM_DISCARDABLE) != 0;
  b.discarded = false;
  HGLOBAL h = MakeHandle(index, b.generation);
  hp.by_address[data] = h;
  ++hp.live;
  return h;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Heap& hp = heap();
  if (flags & GMEM_MODIFY) {
    if (b->movable) b->discardable = (flags & GMEM_DISCARDABLE) != 0;
    return h;
  }
  if (bytes == 0 && b->movable && (flags & GMEM_MOVEABLE)) {
    // Discard: the handle stays valid, the data goes.
    if (b->locks) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (b->data) {
      hp.by_address.erase(b->data);
      std::free(b->data);
    }
    b->data = nullptr;
    b->size = 0;
    b->discarded = true;
    return h;
  }
  if (!AllocationAllowed(bytes) || bytes > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  size_t old_size = b->data ? b->size : 0;
  if (b->data && bytes <= old_size) {
    // Shrinking never moves the block, locked or not.
    b->size = bytes;
    return h;
  }
  if (b->locks) {
    // A locked block cannot move, and growing would move it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Growing always moves the block: a stale pointer kept across a resize then shows up at once.
  uint8_t* data = RawAlloc(bytes);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (b->data) {
    std::memcpy(data, b->data, old_size);
    hp.by_address.erase(b->data);
    std::free(b->data);
  }
  if (flags & GMEM_ZEROINIT) std::memset(data + old_size, 0, bytes - old_size);
  b->data = data;
  b->size = bytes;
  b->discarded = false;
  hp.by_address[data] = h;
  return h;
}

void* GlobalLock(HGLOBAL h) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!b->data) return nullptr;  // discarded
  if (b->movable) {
    if (b->locks < GMEM_LOCKCOUNT) ++b->locks;  // the count saturates, as the platform's does
  }
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!b->movable || b->locks == 0) {
    SetLastError(b->movable ? 158 /* ERROR_NOT_LOCKED */ : ERROR_SUCCESS);
    return 0;
  }
  --b->locks;
  if (b->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return 1;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  Heap& hp = heap();
  if (b->data) {
    hp.by_address.erase(b->data);
    std::free(b->data);
  }
  uint32_t index = (h & kIndexMask) - 1;
  *b = Block{};
  b->generation = static_cast<uint8_t>((h >> kIndexBits) + 1);
  if (b->generation == 0) b->generation = 1;
  hp.free_slots.push_back(index);
  --hp.live;
  return 0;
}

size_t GlobalSize(HGLOBAL h) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->data ? b->size : 0;
}

UINT GlobalFlags(HGLOBAL h) {
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  UINT flags = b->locks & GMEM_LOCKCOUNT;
  if (b->discardable) flags |= GMEM_DISCARDABLE;
  if (b->discarded) flags |= GMEM_DISCARDED;
  return flags;
}

HGLOBAL GlobalHandle(const void* data) {
  if (!data) return 0;
  Heap& hp = heap();
  auto it = hp.by_address.find(data);
  if (it == hp.by_address.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second;
}

void* GlobalDeref(HGLOBAL h) {
  Block* b = Find(h);
  return b ? b->data : nullptr;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  size_t total = 0, avail = 0, swap_free = 0, swap_total = 0;
  std::ifstream in("/proc/meminfo");
  std::string key;
  size_t value;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemTotal:") total = value * 1024;
    else if (key == "MemAvailable:") avail = value * 1024;
    else if (key == "SwapTotal:") swap_total = value * 1024;
    else if (key == "SwapFree:") swap_free = value * 1024;
  }
  Heap& hp = heap();
  *status = MEMORYSTATUS{};
  status->dwLength = sizeof(MEMORYSTATUS);
  status->dwTotalPhys = total;
  status->dwAvailPhys = avail;
  status->dwTotalPageFile = total + swap_total;
  status->dwAvailPageFile = hp.avail_override ? hp.avail_override : avail + swap_free;
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
  status->dwTotalVirtual = status->dwTotalPageFile;
  status->dwAvailVirtual = status->dwAvailPageFile;
}

namespace test {
void SetMemoryLimits(size_t max_block, size_t avail_bytes) {
  heap().max_block = max_block;
  heap().avail_override = avail_bytes;
}
void FailAllocationsAfter(long n) { heap().fail_after = n; }
size_t LiveBlockCount() { return heap().live; }
}  // namespace test

}  // namespace plat
