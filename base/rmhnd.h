// The record cache's handle table: one entry per loaded record, found by a hash of its id. A main
// block of 1024 buckets (indices 1 to 1024) and an overflow block (indices from 1025) whose entries
// hang after their bucket's main entry; freed overflow entries are reused through a free chain.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// Cache entry flags.
constexpr uint8_t kCacheUnwritten = 1;  // bytes only in memory until the next flush
constexpr uint8_t kCacheReserved = 2;   // being edited in place: kept off the least-recently-used list
constexpr uint8_t kCacheOnList = 4;

struct CacheEntry {
  uint32_t id = 0;  // RecordId; 0 = free
  MemHandle block = 0;
  uint8_t flags = 0;
  uint8_t locks = 0;
  uint16_t chain = 0;  // next entry of the same bucket
  uint16_t newer = 0;  // least-recently-used links
  uint16_t older = 0;
  uint32_t bytes = 0;  // the loaded size this entry adds to the cached-bytes count
};

constexpr uint16_t kMainEntries = 1024;
constexpr uint32_t kOverflowStep = 100;
constexpr uint32_t kOverflowMaxEntries = 32768;

bool HandleTableInit();  // allocates the main block and the first overflow block
void HandleTableFree();
bool HandleTableReady();
uint16_t HandleBucket(uint32_t id);  // the main entry's index
// The entry's index, or 0 when the record is not loaded.
uint16_t HandleFind(uint32_t id);
CacheEntry* HandleEntry(uint16_t index);  // null for 0 and indices never handed out
// A zeroed entry for id (which must not be in the table), or 0 when the overflow block cannot grow
// (5003 past its limit, 8 when memory runs out: *error).
uint16_t HandleInsert(uint32_t id, int* error);
// Takes the entry off the least-recently-used list and out of the table. A main entry with followers
// takes over its first follower's contents, so look entries up again after a removal.
void HandleRemove(uint16_t index);
// Overflow entries in use, and the overflow capacity in entries.
uint32_t HandleOverflowInUse();
uint32_t HandleOverflowCapacity();
// Calls fn for every entry in use (fn must not insert or remove).
template <class Fn>
void HandleForEach(Fn fn);
uint32_t HandleHighestIndex();
template <class Fn>
void HandleForEach(Fn fn) {
  for (uint32_t i = 1, n = HandleHighestIndex(); i <= n; ++i) {
    CacheEntry* e = HandleEntry(static_cast<uint16_t>(i));
    if (e && e->id) fn(static_cast<uint16_t>(i), e);
  }
}

// ---- least-recently-used list (rmlru) ----------------------------------------------------------------

void LruReset();
void LruUnlink(uint16_t index);
void LruPushNewest(uint16_t index);
uint16_t LruOldest();
uint16_t LruNewest();
uint16_t LruCount();
uint16_t LruLimit();
void LruSetLimitValue(uint16_t limit);
// Points every link (list ends and neighbours) that names from at to instead.
void LruRedirect(uint16_t from, uint16_t to);

// The other caches that share the memory budget: the media-asset cache and the bitmap cache.
uint64_t MediaCacheBytes();
// Trims whichever of the two holds the older least-recently-used entry by bytes.
void TrimMediaCaches(uint32_t bytes);
