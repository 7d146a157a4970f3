#include "platform/mem.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

// The handle of each live block by its address, for GlobalHandle. Open addressing with linear probing
// in one array (no allocation per block, as a node-based map would make on every allocation, resize
// and free); a removal shifts the entries behind it back, so no tombstones build up.
class AddressIndex {
 public:
  HGLOBAL Find(const void* p) const {
    if (table_.empty()) return 0;
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (table_[i].key == key) return table_[i].handle;
      if (table_[i].key == 0) return 0;
    }
  }

  void Put(const void* p, HGLOBAL h) {
    if ((used_ + 1) * 2 > table_.size()) Rehash(table_.empty() ? 64 : table_.size() * 2);
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    size_t i = Home(key);
    while (table_[i].key != 0 && table_[i].key != key) i = (i + 1) & mask_;
    if (table_[i].key == 0) ++used_;
    table_[i] = Entry{key, h};
  }

  void Erase(const void* p) {
    if (table_.empty()) return;
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    size_t i = Home(key);
    while (table_[i].key != key) {
      if (table_[i].key == 0) return;
      i = (i + 1) & mask_;
    }
    // Close the gap: move back every following entry of the run that may not stay behind it.
    for (size_t j = (i + 1) & mask_; table_[j].key != 0; j = (j + 1) & mask_) {
      const size_t home = Home(table_[j].key);
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      table_[i] = table_[j];
      i = j;
    }
    table_[i] = Entry{};
    --used_;
  }

 private:
  struct Entry {
    uintptr_t key = 0;  // 0: empty (a live block always has an address)
    HGLOBAL handle = 0;
  };

  size_t Home(uintptr_t key) const {
    // Block addresses are 16-byte aligned: the low bits carry nothing.
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void Rehash(size_t capacity) {
    std::vector<Entry> old;
    old.swap(table_);
    table_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    used_ = 0;
    for (const Entry& e : old) {
      if (e.key) Put(reinterpret_cast<const void*>(e.key), e.handle);
    }
  }

  std::vector<Entry> table_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

struct Heap {
  std::vector<Block> blocks;
  std::vector<uint32_t> free_slots;
  AddressIndex by_address;
  size_t live = 0;
  size_t max_block = 0;
  size_t avail_override = 0;
  long fail_after = -1;
};

// Zero-initialised before any constructor runs, so blocks can be made and freed from static
// constructors and destructors; never destroyed.
Heap* g_heap = nullptr;

Heap& heap() {
  if (!g_heap) [[unlikely]] g_heap = new Heap;
  return *g_heap;
}

constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

HGLOBAL MakeHandle(uint32_t index, uint8_t generation) {
  return (static_cast<uint32_t>(generation) << kIndexBits) | (index + 1);
}

Block* Find(HGLOBAL h) {
  // A handle without a slot part (0 among them) gives index 0xFFFFFFFF, beyond any table.
  const uint32_t index = (h & kIndexMask) - 1;
  const uint8_t generation = static_cast<uint8_t>(h >> kIndexBits);
  Heap& hp = heap();
  if (index >= hp.blocks.size()) return nullptr;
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

#ifndef NDEBUG
// Debug builds fill what a block was not asked to zero, so a reader that counts on zeros it did not ask
// for shows up in tests instead of working by luck of a fresh page.
constexpr uint8_t kUnsetByte = 0xCD;
#endif

// A block's bytes, zeroed only when asked: zeroing 4 MB costs what copying them does. The two calls stay
// apart (not malloc and a memset under a test), which the optimiser would fold into calloc on every path.
uint8_t* RawAlloc(size_t bytes, bool zero) {
  // Never hand out a null for a live block: a zero-size block still has an address.
  const size_t n = bytes ? bytes : 1;
  if (zero) return static_cast<uint8_t*>(std::calloc(n, 1));
  uint8_t* data = static_cast<uint8_t*>(std::malloc(n));
#ifndef NDEBUG
  if (data) std::memset(data, kUnsetByte, n);
#endif
  return data;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  Heap& hp = heap();
  if (!AllocationAllowed(bytes) || bytes > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  uint8_t* data = RawAlloc(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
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
  hp.by_address.Put(data, h);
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
      hp.by_address.Erase(b->data);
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
#ifdef NDEBUG
  // Release builds let the C library grow the block in place when it can.
  uint8_t* const before = b->data;
  if (before) hp.by_address.Erase(before);
  uint8_t* data = before ? static_cast<uint8_t*>(std::realloc(before, bytes)) : RawAlloc(bytes, false);
  if (!data) {
    if (before) hp.by_address.Put(before, h);  // the block stays where it was
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
#else
  // Growing always moves the block: a stale pointer kept across a resize then shows up at once.
  uint8_t* data = RawAlloc(bytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (b->data) {
    std::memcpy(data, b->data, old_size);
    hp.by_address.Erase(b->data);
    std::free(b->data);
  }
#endif
  if (flags & GMEM_ZEROINIT) std::memset(data + old_size, 0, bytes - old_size);
  b->data = data;
  b->size = bytes;
  b->discarded = false;
  hp.by_address.Put(data, h);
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
    hp.by_address.Erase(b->data);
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
  const HGLOBAL h = hp.by_address.Find(data);
  if (!h) SetLastError(ERROR_INVALID_HANDLE);
  return h;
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
bool DiscardBlock(HGLOBAL h) {
  Block* b = Find(h);
  if (!b || !b->movable || !b->discardable || b->locks) return false;
  return GlobalReAlloc(h, 0, GMEM_MOVEABLE) == h;
}
}  // namespace test

}  // namespace plat
