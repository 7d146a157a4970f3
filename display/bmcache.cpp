// The bitmap cache's table: sorted by (key as a signed number, sub-key), searched by halves, the least
// recently used entry evicted when full, byte sizes measured from the bitmaps themselves.
#include "display/bmcache.h"

#include <algorithm>
#include <memory>
#include <new>

#include "display/services.h"
#include "platform/clock.h"

namespace {

// The first count slots of the table are in use and sorted without gaps. totalBytes is the sum of
// their size fields, and on is set only when a table was allocated.
struct BitmapCacheState {
  bool on = false;
  int16_t count = 0;
  int16_t capacity = 0;
  std::unique_ptr<BitmapCacheEntry[]> table;
  uint32_t totalBytes = 0;
};
BitmapCacheState g_cache;

// Publishes the total for other modules; it runs after each change to the sum.
void SyncBytes() { Display().BitmapCacheBytes = g_cache.totalBytes; }

// Bytes per row times rows: 300 bytes by 50 rows is 15000. A missing mask counts as 0.
uint32_t BitmapBytes(plat::HBITMAP bitmap) {
  if (!bitmap) return 0;
  plat::BITMAP bm{};
  if (!plat::GetObjectA(bitmap, sizeof bm, &bm)) return 0;
  return static_cast<uint32_t>(bm.bmWidthBytes) * static_cast<uint32_t>(bm.bmHeight);
}

void DeleteBitmaps(BitmapCacheEntry& e) {
  if (e.image) plat::DeleteObject(e.image);
  if (e.mask) plat::DeleteObject(e.mask);
  // Cleared so that a second call deletes nothing twice.
  e.image = e.mask = 0;
}

// True with the entry's slot; false with the slot where the pair would go.
bool Find(uint32_t key, int16_t subKey, int32_t* slot) {
  // As a signed number 0xFFFFFFFF sorts before 0, and inserts depend on that same order. Looking
  // for 25 among 10, 20 and 30 ends with slot 2, where it would go.
  int32_t low = 0, high = g_cache.count - 1;
  const auto k = static_cast<int32_t>(key);
  while (low <= high) {
    const int32_t middle = (low + high) >> 1;
    const BitmapCacheEntry& e = g_cache.table[middle];
    const auto ek = static_cast<int32_t>(e.key);
    if (ek > k || (ek == k && e.subKey > subKey)) {
      high = middle - 1;
    } else if (ek == k && e.subKey == subKey) {
      *slot = middle;
      return true;
    } else {
      low = middle + 1;
    }
  }
  *slot = low;
  return false;
}

// Deletes the entry at slot and closes the gap; its size.
uint32_t RemoveAt(int32_t slot) {
  BitmapCacheEntry* t = g_cache.table.get();
  // Read first, because the move below overwrites the slot.
  const uint32_t size = t[slot].size;
  DeleteBitmaps(t[slot]);
  g_cache.totalBytes -= size;
  std::move(t + slot + 1, t + g_cache.count, t + slot);
  --g_cache.count;
  // The last entry was shifted down, so its old slot is cleared to leave no second copy of the
  // handles.
  t[g_cache.count] = BitmapCacheEntry{};
  SyncBytes();
  return size;
}

// The least recently used entry (unsigned ticks, the first of equal ones) goes; its size.
uint32_t EvictOldest() {
  if (g_cache.count <= 0) return 0;
  int32_t oldest = 0;
  for (int32_t i = 1; i < g_cache.count; ++i)
    if (g_cache.table[i].lastUse < g_cache.table[oldest].lastUse) oldest = i;
  return RemoveAt(oldest);
}

}  // namespace

int BitmapCacheInit(int32_t capacity) {
  BitmapCacheFree();
  // A capacity below 1 counts as success and leaves the cache off.
  if (capacity < 1) return 1;
  // The count is a 16-bit word: a larger table could never be filled.
  capacity = std::min<int32_t>(capacity, INT16_MAX);
  // A failed allocation gives null instead of throwing, and the cache then stays off.
  g_cache.table.reset(new (std::nothrow) BitmapCacheEntry[static_cast<size_t>(capacity)]);
  if (!g_cache.table) return 0;
  g_cache.capacity = static_cast<int16_t>(capacity);
  g_cache.count = 0;
  g_cache.totalBytes = 0;
  g_cache.on = true;
  SyncBytes();
  return 1;
}

int BitmapCacheIsOn() { return g_cache.on ? 1 : 0; }

// Empties the cache but keeps the table and its capacity, so entries can be put in again.
int BitmapCacheFlush() {
  const bool any = g_cache.count > 0;
  for (int32_t i = 0; i < g_cache.count; ++i) {
    DeleteBitmaps(g_cache.table[i]);
    g_cache.table[i] = BitmapCacheEntry{};
  }
  g_cache.count = 0;
  g_cache.totalBytes = 0;
  SyncBytes();
  return any ? 1 : 0;
}

void BitmapCacheFree() {
  // Must come first: releasing the table frees only the array, not the bitmaps its entries name.
  BitmapCacheFlush();
  g_cache.table.reset();
  g_cache.capacity = 0;
  g_cache.on = false;
}

// On 1 the cache owns the bitmaps and deletes them later; on 0 they stay the caller's. The key,
// size and time of use are also filled in on the caller's entry.
int BitmapCachePut(uint32_t key, BitmapCacheEntry* entry) {
  if (!g_cache.on || !entry || !entry->image) return 0;
  entry->key = key;
  int32_t slot;
  if (Find(key, entry->subKey, &slot)) {
    BitmapCacheEntry& old = g_cache.table[slot];
    // Takes the old size out of the total, since the new one is added at the end.
    g_cache.totalBytes -= old.size;
    // The caller may hand back the very bitmaps the slot holds.
    if (old.image != entry->image && old.image != entry->mask) plat::DeleteObject(old.image);
    if (old.mask && old.mask != entry->image && old.mask != entry->mask) plat::DeleteObject(old.mask);
  } else {
    if (g_cache.count >= g_cache.capacity) {
      while (g_cache.count > g_cache.capacity - 1) EvictOldest();
      // Eviction may have shifted the entries, so the place is looked up again.
      Find(key, entry->subKey, &slot);
    }
    BitmapCacheEntry* t = g_cache.table.get();
    // Moves from the back because the ranges overlap; a forward move would overwrite entries not
    // yet moved.
    std::move_backward(t + slot, t + g_cache.count, t + g_cache.count + 1);
    ++g_cache.count;
  }
  entry->size = BitmapBytes(entry->image) + BitmapBytes(entry->mask);
  entry->lastUse = plat::GetTickCount();
  g_cache.table[slot] = *entry;
  g_cache.totalBytes += entry->size;
  SyncBytes();
  return 1;
}

int BitmapCacheGet(uint32_t key, int16_t subKey, BitmapCacheDcSet* dcs, BitmapCacheEntry* out) {
  int32_t slot;
  if (!g_cache.on || !dcs || !dcs->imageDc || !dcs->maskDc || !Find(key, subKey, &slot)) return 0;
  BitmapCacheEntry& e = g_cache.table[slot];
  if (!plat::SelectObject(dcs->imageDc, e.image)) return 0;
  if (e.mask && !plat::SelectObject(dcs->maskDc, e.mask)) {
    // Without its mask the entry is no use, so the image is taken out of the DC again.
    plat::SelectObject(dcs->imageDc, dcs->imagePrevious);
    return 0;
  }
  // Counts as a use, which moves the entry away from eviction. The handles given out still belong
  // to the cache.
  e.lastUse = plat::GetTickCount();
  *out = e;
  return 1;
}

// Pairs with a successful BitmapCacheGet. Windows does not delete a bitmap that is still selected
// into a DC, so this has to come before the entry is dropped.
void BitmapCacheRelease(const BitmapCacheEntry* entry, BitmapCacheDcSet* dcs) {
  if (!entry || !dcs) return;
  plat::SelectObject(dcs->imageDc, dcs->imagePrevious);
  if (entry->mask) plat::SelectObject(dcs->maskDc, dcs->maskPrevious);
}

void BitmapCacheRemove(uint32_t key) {
  int32_t slot;
  // Starts at sub-key 0, and entries of one key lie side by side. RemoveAt closes the gap, so the
  // loop stays on the same slot.
  if (!g_cache.on || !Find(key, 0, &slot)) return;
  while (slot < g_cache.count && g_cache.table[slot].key == key) RemoveAt(slot);
}

void BitmapCacheDropFirst(uint32_t key) {
  if (!g_cache.on) return;
  int32_t slot;
  // The result is not needed: on a miss the slot is where the pair would go, which the next line
  // checks.
  Find(key, 0, &slot);
  if (slot >= g_cache.count || g_cache.table[slot].key != key) return;
  if (g_cache.table[slot].subKey == 0) RemoveAt(slot);
  // The next entry takes over sub-key 0: from 0, 1 and 2, what remains is 0 and 2, still in order.
  if (slot < g_cache.count && g_cache.table[slot].key == key) g_cache.table[slot].subKey = 0;
}

uint32_t BitmapCacheOldestTime() {
  // The largest time, so an empty cache never looks older than another.
  if (g_cache.count <= 0) return 0xFFFFFFFFu;
  uint32_t oldest = g_cache.table[0].lastUse;
  for (int32_t i = 1; i < g_cache.count; ++i) oldest = std::min(oldest, g_cache.table[i].lastUse);
  return oldest;
}

uint32_t BitmapCacheFreeOldest(uint32_t wanted) {
  // Dead entries go first and count towards the wanted bytes; a wanted size of 0 asks for nothing
  // more.
  uint32_t freed = BitmapCachePurgeDiscarded();
  if (wanted == 0) return freed;
  while (freed < wanted && g_cache.count > 0) freed += EvictOldest();
  return freed;
}

uint32_t BitmapCachePurgeDiscarded() {
  if (g_cache.count <= 0) return 0;
  plat::HDC dc = plat::CreateCompatibleDC(0);
  if (!dc) return 0;
  uint32_t freed = 0;
  // A bitmap the DC cannot take any more (its memory gone) makes its entry dead.
  plat::HGDIOBJ own = 0;
  // Runs backwards, so that removing an entry does not make the loop skip the one after it.
  for (int32_t i = g_cache.count - 1; i >= 0; --i) {
    const BitmapCacheEntry& e = g_cache.table[i];
    bool alive = true;
    for (plat::HBITMAP bm : {e.image, e.mask}) {
      if (!bm || !alive) continue;
      const plat::HGDIOBJ previous = plat::SelectObject(dc, bm);
      if (!previous) {
        alive = false;
      } else {
        if (!own) own = previous;
        // Puts the DC's own bitmap back, so the tested one is not left selected and can be
        // deleted.
        plat::SelectObject(dc, own);
      }
    }
    if (!alive) freed += RemoveAt(i);
  }
  plat::DeleteDC(dc);
  return freed;
}

int32_t BitmapCacheCount() { return g_cache.count; }
uint32_t BitmapCacheTotalBytes() { return g_cache.totalBytes; }
// The pointer holds only until the table next changes.
const BitmapCacheEntry* BitmapCacheEntryAt(int32_t index) {
  return index >= 0 && index < g_cache.count ? &g_cache.table[index] : nullptr;
}

void InstallBitmapCacheServices() {
  DisplayServices& d = Display();
  d.BitmapCachePurgeDiscarded = [] { BitmapCachePurgeDiscarded(); };
  d.BitmapCacheRemove = BitmapCacheRemove;
  d.BitmapCacheFlush = [] { BitmapCacheFlush(); };
  d.BitmapCacheFreeOldest = BitmapCacheFreeOldest;
  d.BitmapCacheInit = BitmapCacheInit;
  d.BitmapCacheOldestTime = BitmapCacheOldestTime;
  d.BitmapCacheFree = BitmapCacheFree;
  SyncBytes();
}
