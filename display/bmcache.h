// The bitmap cache: device bitmaps (and masks) made from picture records, kept in one table sorted by
// (record id, sub-key) and found by binary search, the least recently used entry evicted when the table
// is full, and the bytes their bitmaps take counted for the record manager's memory budget
// (Display().BitmapCacheBytes follows the total).
#pragma once
#include <cstdint>

#include "platform/gdi.h"

// One cached bitmap. The cache reads key, subKey, image and mask and keeps lastUse and size; the rest is
// the caller's, kept with the entry and handed back by BitmapCacheGet.
struct BitmapCacheEntry {
  uint32_t key = 0;    // the picture's record id
  int16_t subKey = 0;  // 0: the whole picture; 1, 2, 3 ...: the picture's bitmaps in stream order
  plat::HBITMAP image = 0;
  plat::HBITMAP mask = 0;  // 0: none
  // The caller's data: the pen's draw mode and fill colours when the bitmap was made, the source origin
  // inside the bitmaps, their size and where they stand in picture coordinates.
  uint8_t drawMode = 0;
  uint32_t fillForeColor = 0;
  uint32_t fillBackColor = 0;
  plat::POINT source{0, 0};
  int32_t width = 0;
  int32_t height = 0;
  plat::RECT destination{0, 0, 0, 0};
  // The picture's origin rectangle's and placement's top-left, so a whole-picture entry is placed as
  // the picture it stands for.
  plat::POINT pictureOrigin{0, 0};
  plat::POINT placement{0, 0};
  uint32_t lastUse = 0;  // GetTickCount at the last store or hit
  uint32_t size = 0;     // bmWidthBytes x bmHeight of the image plus the same of the mask
};

// The caller's DCs for a get: the bitmaps of the entry are selected into them, and Release selects the
// previous ones back. spare words are the caller's (the DC pair keeps its 1 x 1 bitmaps there).
struct BitmapCacheDcSet {
  plat::HDC imageDc = 0;
  plat::HGDIOBJ imageSpare = 0;
  plat::HGDIOBJ imagePrevious = 0;
  plat::HDC maskDc = 0;
  plat::HGDIOBJ maskSpare = 0;
  plat::HGDIOBJ maskPrevious = 0;
};

// Frees an existing cache first; a capacity below 1 leaves the cache off and gives 1; else 1, or 0 when
// the table cannot be had (the cache stays off).
int BitmapCacheInit(int32_t capacity);
int BitmapCacheIsOn();
// Deletes every entry's bitmaps; 1 when any entry was freed.
int BitmapCacheFlush();
// Flush, free the table, cache off.
void BitmapCacheFree();
// Stores the entry under key (the entry's key field must carry it) and writes its size and last use
// back into *entry; the cache owns the bitmaps from then on. 0 when the cache is off or the entry has no
// image (the caller keeps its bitmaps).
int BitmapCachePut(uint32_t key, BitmapCacheEntry* entry);
// 1 with the entry's bitmaps selected into the set's DCs and the entry copied out, else 0.
int BitmapCacheGet(uint32_t key, int16_t subKey, BitmapCacheDcSet* dcs, BitmapCacheEntry* out);
void BitmapCacheRelease(const BitmapCacheEntry* entry, BitmapCacheDcSet* dcs);
// Removes every entry of the key, but only when the key has a whole-picture entry (sub-key 0).
void BitmapCacheRemove(uint32_t key);
// The slot of (key, 0): a sub-key 0 entry there is removed, and the entry then in that slot (when it is
// the key's) becomes sub-key 0.
void BitmapCacheDropFirst(uint32_t key);
// Last use of the least recently used entry, 0xFFFFFFFF when empty.
uint32_t BitmapCacheOldestTime();
// Purges dead bitmaps, then evicts least recently used entries until wanted bytes were freed (0 wanted:
// only the purge). The bytes freed.
uint32_t BitmapCacheFreeOldest(uint32_t wanted);
// Deletes entries whose image or mask cannot be selected into a DC any more; the bytes freed.
uint32_t BitmapCachePurgeDiscarded();

// The table as it stands: the entry count, the total bytes, and the entry at an index (null outside).
int32_t BitmapCacheCount();
uint32_t BitmapCacheTotalBytes();
const BitmapCacheEntry* BitmapCacheEntryAt(int32_t index);

// Puts the cache behind Display()'s bitmap-cache entries.
void InstallBitmapCacheServices();
