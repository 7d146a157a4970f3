/*
 * Threads cache entries into a doubly linked list by their table indices, and trims the media
 * caches by age. Index 0 marks both ends, which works because HandleEntry gives null for it. The
 * on-list flag guards each change, so a repeated unlink or push does nothing. The limit is only
 * stored here; a push evicts nothing.
 */
#include "base/rmhnd.h"

#include "display/services.h"
#include "modules/services.h"

namespace {

uint16_t g_newest = 0, g_oldest = 0, g_count = 0;
uint16_t g_limit = 500;

}  // namespace

// Entries keep their links and flags, so they must be cleared too, as HandleTableInit and
// HandleTableFree do.
void LruReset() { g_newest = g_oldest = g_count = 0; }

void LruUnlink(uint16_t index) {
  CacheEntry* e = HandleEntry(index);
  if (!e || !(e->flags & kCacheOnList)) return;
  if (CacheEntry* n = HandleEntry(e->newer)) n->older = e->older;
  else g_newest = e->older;
  if (CacheEntry* o = HandleEntry(e->older)) o->newer = e->newer;
  else g_oldest = e->newer;
  e->newer = e->older = 0;
  e->flags &= static_cast<uint8_t>(~kCacheOnList);
  --g_count;
}

// An entry already listed keeps its place; unlink it first to make it the newest.
void LruPushNewest(uint16_t index) {
  CacheEntry* e = HandleEntry(index);
  if (!e || (e->flags & kCacheOnList)) return;
  e->older = g_newest;
  e->newer = 0;
  if (CacheEntry* n = HandleEntry(g_newest)) n->newer = index;
  g_newest = index;
  if (!g_oldest) g_oldest = index;
  e->flags |= kCacheOnList;
  ++g_count;
}

// The entry must already have been copied to its new index, since its links are read there.
void LruRedirect(uint16_t from, uint16_t to) {
  CacheEntry* e = HandleEntry(to);
  if (!e || !(e->flags & kCacheOnList)) return;
  if (g_newest == from) g_newest = to;
  if (g_oldest == from) g_oldest = to;
  if (CacheEntry* n = HandleEntry(e->newer)) n->older = to;
  if (CacheEntry* o = HandleEntry(e->older)) o->newer = to;
}

uint16_t LruOldest() { return g_oldest; }
uint16_t LruNewest() { return g_newest; }
uint16_t LruCount() { return g_count; }
uint16_t LruLimit() { return g_limit; }
void LruSetLimitValue(uint16_t limit) { g_limit = limit; }

uint64_t MediaCacheBytes() {
  uint64_t assets = Modules().AssetLoadedBytes ? Modules().AssetLoadedBytes() : 0;
  return assets + Display().BitmapCacheBytes;
}

void TrimMediaCaches(uint32_t bytes) {
  // Each gives the last-use tick of its oldest entry, 0xFFFFFFFF when empty.
  uint32_t asset_age = Modules().AssetOldestLoadedSize ? Modules().AssetOldestLoadedSize() : 0xFFFFFFFFu;
  uint32_t bitmap_age = Display().BitmapCacheOldestTime ? Display().BitmapCacheOldestTime() : 0xFFFFFFFFu;
  // The smaller tick is the older: 500 for assets against 900 for bitmaps trims the assets. A tie
  // goes to the bitmaps.
  if (asset_age < bitmap_age) {
    if (Modules().AssetPurgeBytes) Modules().AssetPurgeBytes(bytes);
  } else if (Display().BitmapCacheFreeOldest) {
    Display().BitmapCacheFreeOldest(bytes);
  }
}
