/*
 * Maps the id of a loaded record to a 16-bit index. Look-ups, inserts and removals start at the
 * bucket the id hashes to and follow the chain fields into the overflow block. A bucket's main
 * entry is filled before any follower and refilled when it is removed, so an id of 0 there means
 * the whole bucket is empty. Entries are linked by index, not by pointer, because growing the
 * overflow block can move it.
 */
#include "base/rmhnd.h"

#include <vector>

namespace {

std::vector<CacheEntry> g_main;      // index 0 unused
std::vector<CacheEntry> g_overflow;  // index i is overflow entry i - 1025
uint32_t g_overflow_used = 0;        // entries ever handed out (the free chain holds the returned ones)
uint32_t g_overflow_live = 0;
uint16_t g_free_head = 0;

constexpr uint32_t kFirstOverflow = kMainEntries + 1;

}  // namespace

bool HandleTableInit() {
  g_main.assign(kMainEntries + 1, CacheEntry{});
  g_overflow.assign(kOverflowStep, CacheEntry{});
  g_overflow_used = g_overflow_live = 0;
  g_free_head = 0;
  LruReset();
  return true;
}

void HandleTableFree() {
  g_main.clear();
  g_main.shrink_to_fit();
  g_overflow.clear();
  g_overflow.shrink_to_fit();
  g_overflow_used = g_overflow_live = 0;
  g_free_head = 0;
  LruReset();
}

bool HandleTableReady() { return !g_main.empty(); }

// Each slot's records start 64 buckets after those of the slot before, wrapping at 1024. Slot 2,
// record 5 gives 64 + 5 + 1 = 70, the same bucket as slot 1, record 69.
uint16_t HandleBucket(uint32_t id) {
  uint32_t slot = id >> 16, number = id & 0xFFFF;
  return static_cast<uint16_t>((((slot - 1) * 64 + number) & 1023) + 1);
}

CacheEntry* HandleEntry(uint16_t index) {
  if (index == 0) return nullptr;
  if (index <= kMainEntries) return index < g_main.size() ? &g_main[index] : nullptr;
  uint32_t o = index - kFirstOverflow;
  return o < g_overflow_used ? &g_overflow[o] : nullptr;
}

uint32_t HandleHighestIndex() { return g_main.empty() ? 0 : kMainEntries + g_overflow_used; }

uint16_t HandleFind(uint32_t id) {
  if (g_main.empty() || id == 0) return 0;
  uint16_t i = HandleBucket(id);
  while (i) {
    CacheEntry* e = HandleEntry(i);
    if (!e) return 0;
    if (e->id == id) return i;
    i = e->chain;
  }
  return 0;
}

uint16_t HandleInsert(uint32_t id, int* error) {
  *error = 0;
  if (g_main.empty()) {
    *error = 8;
    return 0;
  }
  uint16_t b = HandleBucket(id);
  // This reference survives the overflow resize below, as g_main is a separate vector.
  CacheEntry& head = g_main[b];
  if (head.id == 0) {
    head = CacheEntry{};
    head.id = id;
    return b;
  }
  uint16_t index;
  if (g_free_head) {
    index = g_free_head;
    g_free_head = HandleEntry(index)->chain;
  } else {
    if (g_overflow_used == g_overflow.size()) {
      // Growth ends at 32700 entries, so the highest index is 33724 and fits in 16 bits.
      if (g_overflow.size() + kOverflowStep > kOverflowMaxEntries) {
        *error = 5003;
        return 0;
      }
      g_overflow.resize(g_overflow.size() + kOverflowStep);
    }
    index = static_cast<uint16_t>(kFirstOverflow + g_overflow_used++);
  }
  CacheEntry* e = HandleEntry(index);
  *e = CacheEntry{};
  e->id = id;
  e->chain = head.chain;
  head.chain = index;
  ++g_overflow_live;
  return index;
}

void HandleRemove(uint16_t index) {
  CacheEntry* e = HandleEntry(index);
  if (!e || e->id == 0) return;
  LruUnlink(index);
  auto to_free_chain = [](uint16_t i) {
    CacheEntry* f = HandleEntry(i);
    *f = CacheEntry{};
    f->chain = g_free_head;
    g_free_head = i;
    --g_overflow_live;
  };
  if (index <= kMainEntries) {
    if (e->chain == 0) {
      *e = CacheEntry{};
      return;
    }
    // The hash leads straight to the main entry, so it cannot be unlinked; the first follower
    // moves in instead. LruRedirect has to follow the copy, because it reads the neighbours from
    // the new place.
    uint16_t follower = e->chain;
    *e = *HandleEntry(follower);  // its chain, list links and flags come along
    LruRedirect(follower, index);
    to_free_chain(follower);
    return;
  }
  // An overflow entry: unlink it from its predecessor in the bucket.
  uint16_t i = HandleBucket(e->id);
  while (i) {
    CacheEntry* p = HandleEntry(i);
    if (p->chain == index) {
      p->chain = e->chain;
      break;
    }
    i = p->chain;
  }
  to_free_chain(index);
}

uint32_t HandleOverflowInUse() { return g_overflow_live; }
uint32_t HandleOverflowCapacity() { return static_cast<uint32_t>(g_overflow.size()); }
