// Cached drawing of pictures by record id: every bitmap of a picture becomes a device bitmap (and mask)
// in the bitmap cache under (picture record id, position in the picture), later drawings blit them with
// the draw mode they were made for, a one-bitmap picture is cached whole, and a run without a DC fills
// the cache ahead of time under a memory budget. Also the process-wide handler tables of the picture
// code, built and freed by the start-up and shutdown steps.
#pragma once
#include <cstdint>

#include "display/bmcache.h"
#include "display/pig.h"
#include "display/pigdraw.h"
#include "platform/gdi.h"

// A cached drawing request, filled by the caller.
struct PictureCacheRequest {
  uint32_t recordId = 0;                 // the picture's record id; also the cache key
  plat::HDC dc = 0;                      // null: fills the cache without drawing
  const plat::POINT* origin = nullptr;   // null: the placement rectangle's top-left
  PigClipCallback clipCallback = nullptr;
  PigAuxCallback auxCallback = nullptr;
  uintptr_t auxValue = 0;
  PigHandler textHandler = nullptr;   // 152
  PigHandler oleHandler = nullptr;    // 153
  PigHandler mediaHandler = nullptr;  // 154
  PigCommentCallback commentCallback = nullptr;
  uintptr_t userValue = 0;  // handed to the callbacks; with kCacheCharge the address of the u32 budget
  uint16_t flags = 0;
  uint32_t iconId = 0;  // media objects are attached to it
};
constexpr uint16_t kCacheCharge = 1;        // count memory against the budget (20 when it runs out)
constexpr uint16_t kCacheKeep = 2;          // put bitmaps into the cache
constexpr uint16_t kCachePreloadMedia = 4;  // without a DC: media objects prepare their data

// Two memory DCs for one cached drawing, each with a 1 x 1 bitmap selected (in the previous word, which
// the cache selects back after each use; the bitmap the DC had at creation is kept in the spare word):
// the image DC screen-compatible with the current palette realised, the mask DC monochrome.
using DcPair = BitmapCacheDcSet;
int MakeDcPair(DcPair* pair);  // 1, or 0 (nothing left made)
void FreeDcPair(DcPair* pair);

// The cached context: the head, the drawing frame the drawing table's handlers draw through, and the
// cached drawing's own words.
struct CachedPictureContext {
  PictureContext head;
  PigDrawFrame frame;
  uint16_t elementCount = 0;
  uint16_t bitmapCounter = 0;
  uint32_t cacheKey = 0;
  uint16_t flags = 0;
  DcPair* pair = nullptr;
  uint32_t budget = 0;  // remaining, with kCacheCharge
  uint32_t iconId = 0;
  const void* tag = nullptr;  // marks a cached drawing's context
};
// The cached context a handler runs in, else null.
CachedPictureContext* CachedContextOf(PictureContext* context);

// 0; 3 the picture cannot be opened; 4 out of memory (or the DC pair cannot be made); 15 the picture
// record cannot be loaded; 20 the budget ran out; or a handler's result.
uint32_t DrawPictureCached(PictureCacheRequest* request);
// Blits an entry (whose bitmaps the cache selected into the pair) by its draw mode onto the DC, cut by
// the clip callback. 0.
uint32_t BlitCachedBitmap(plat::HDC dc, PigClipCallback clip, PigAuxCallback aux, uintptr_t userValue,
                          const BitmapCacheEntry* entry, DcPair* pair);
// Renders an image (and mask) of a bitmap record into new bitmaps and stores them as the context's
// current bitmap entry, written to *out. image and mask point at their headers within imageBytes and
// maskBytes. 0, 4 (nothing could be made) or 20 (the budget is too small).
uint32_t RenderDibToCache(CachedPictureContext* context, BitmapCacheEntry* out, const uint8_t* image,
                          size_t imageBytes, const uint8_t* mask, size_t maskBytes, plat::RECT source,
                          plat::RECT destination);

// With a DC its window origin is kept across the drawing; DrawPictureCached's result.
uint32_t DrawPictureAtOrigin(PictureCacheRequest* request);
// The record-id forms of DrawPictureClipped and DrawPictureClippedOffset.
uint32_t DrawRecordClipped(plat::HDC dc, uint32_t recordId, plat::POINT origin, const plat::RECT* clip,
                           PictureCacheRequest* request);
uint32_t DrawRecordClippedOffset(plat::HDC dc, uint32_t recordId, const plat::RECT* a, const plat::RECT* b,
                                 PictureCacheRequest* request);

// The cached table: the drawing table with the shapes, text and OLE forwarded, the bitmaps cached and
// media prepared when there is no DC.
void InitPictureCachedHandlers(PigHandlerTable* table);
// The base drawing table, the fall-back of the cached and silhouette tables: null before
// InitPictureHandlers and after FreePictureHandlers.
PigHandlerTable* BasePictureDrawTable();
// Calls the fall-back table's entry for the record's opcode (0 when there is none).
uint32_t CallFallbackHandler(PictureContext* context);
// Makes the base table the fall-back for a run and gives the one it replaces, to be put back after.
PigHandlerTable* LockFallbackTable();
void UnlockFallbackTable(PigHandlerTable* outer);
// The silhouette table (built when missing).
PigHandlerTable* SilhouetteTable();

// Start-up: the low-memory callback, the base drawing, cached, hit and silhouette tables. Shutdown: all
// of them and the lazy drawing table.
void InitPictureHandlers();
void FreePictureHandlers();
