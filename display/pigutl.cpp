// Cached drawing by record id and the process-wide handler tables. The cached table's handlers count
// the elements and bitmaps of the picture, blit bitmaps the cache holds, render the others into it,
// and hand everything else to the base drawing table (the fall-back) with the drawing frame of the
// cached context, so that what they draw matches a direct drawing pixel for pixel.
#include "display/pigutl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/byteio.h"
#include "base/record.h"
#include "base/syserror.h"
#include "display/dirtyrect.h"
#include "display/drawshape.h"
#include "display/pighit.h"
#include "display/pigplain.h"
#include "display/pigsilh.h"
#include "engine/executive.h"
#include "modules/services.h"

namespace {

// Draws a picture by record id, keeping its bitmaps as device bitmaps for the next time, or only
// loads it when the request has no DC. DrawPictureCached makes a pair of memory DCs, tries the
// whole-picture entry, then opens the record and runs it through the cached table. Those handlers
// find their run through CachedContextOf, share its counters, flags and budget, and reach normal
// drawing through g_fallback. A bitmap goes through RenderDibToCache, which leaves it selected in
// the DC pair, then BlitCachedBitmap, and must be released before the pair is freed. The tables
// are process-wide and are built on first need or by InitPictureHandlers.
constexpr size_t kBiSize = 40;
constexpr size_t kTableBlockBytes = kBiSize + 4 * kColourTableMinEntries;  // 1064
// Given back by CachedMedia when no media object can be made, and compared with RecordLastError in
// DrawPictureCached, which turns it into kPigNoMemory.
constexpr uint32_t kRecordNoMemory = 8;
constexpr plat::DWORD kRopNotXor = 0x990066;

std::unique_ptr<PigHandlerTable> g_baseTable, g_cachedTable, g_silhouetteTable;
// The locked base table while a cached or silhouette run goes on.
PigHandlerTable* g_fallback = nullptr;
// Only the address matters: it marks a context as one made by DrawPictureCached.
const char kCachedTag = 0;

int CopyClip(const plat::RECT* rect, uintptr_t, plat::RECT* out) {
  *out = *rect;
  return 1;
}
uint32_t NoAux(PictureContext*, uintptr_t) { return 0; }

// Gives null when memory runs out, so whoever takes a table from here has to test it.
PigHandlerTable* NewTable(void (*fill)(PigHandlerTable*)) {
  auto* t = new (std::nothrow) PigHandlerTable;
  if (t) fill(t);
  return t;
}

// The tables a drawing runs with exist even when the start-up step has not run (tests, tools).
void EnsureTables() {
  // A table that could not be made stays null and is tried again at the next call; existing ones
  // are left as they are.
  if (!g_baseTable) g_baseTable.reset(NewTable(InitPictureDrawHandlers));
  if (!g_cachedTable) g_cachedTable.reset(NewTable(InitPictureCachedHandlers));
  if (!g_silhouetteTable) g_silhouetteTable.reset(NewTable(InitPictureSilhouetteHandlers));
}

// Stops at zero where a plain unsigned subtraction would wrap to a huge budget: 100 less 150
// leaves 0.
void ChargeBudget(uint32_t* budget, uint32_t bytes) { *budget = bytes > *budget ? 0 : *budget - bytes; }

bool IsWhite(const uint8_t* quad) { return quad[0] == 0xFF && quad[1] == 0xFF && quad[2] == 0xFF; }
void PutQuad(uint8_t* at, plat::COLORREF c) {
  at[0] = static_cast<uint8_t>(c >> 16);
  at[1] = static_cast<uint8_t>(c >> 8);
  at[2] = static_cast<uint8_t>(c);
  at[3] = 0;
}

// Bytes a w x h bitmap takes at the screen's depth (64 bits: the format allows sizes whose product
// overflows 32).
uint64_t ScreenBytes(int32_t w, int32_t h) {
  // Both sizes must be positive, because a negative one would turn into a huge unsigned value;
  // RenderDibToCache tests them first.
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const int bits = GetScreenBitsPerPixel();
  if (bits <= 1) return area / 8;
  if (bits <= 2) return area / 4;
  if (bits <= 4) return area / 2;
  if (bits <= 8) return area;
  if (bits <= 16) return area * 2;
  // Depths above 16 count as four bytes a pixel: 100 x 50 takes 5000 bytes at 8 bits and 20000 at
  // 24.
  return area * 4;
}

// Blits the cache entry (key, sub-key) when there is one; false when there is none.
bool BlitIfCached(CachedPictureContext* x, int16_t subKey, uint32_t* result) {
  BitmapCacheEntry e;
  // A hit without a DC also counts as handled, with result 0: the bitmap is in the cache already
  // and there is nowhere to draw it.
  if (!BitmapCacheGet(x->cacheKey, subKey, x->pair, &e)) return false;
  const PigDrawTail& t = x->frame.tail;
  *result = t.dc ? BlitCachedBitmap(t.dc, t.clipCallback, t.auxCallback, t.userValue, &e, x->pair) : 0;
  BitmapCacheRelease(&e, x->pair);
  return true;
}

// Renders a bitmap into the cache and blits it; false when nothing was cached (the caller draws
// directly), with *result the rendering's error when it failed.
bool CacheBitmap(CachedPictureContext* x, const uint8_t* image, size_t imageBytes, const uint8_t* mask,
                 size_t maskBytes, plat::RECT source, plat::RECT destination, uint32_t* result) {
  BitmapCacheEntry e;
  *result = RenderDibToCache(x, &e, image, imageBytes, mask, maskBytes, source, destination);
  // Two cases come back as false: an error in *result, which the handlers return, and 0 with no
  // image (an empty rectangle, or the cache refused the entry), after which they draw directly.
  if (*result != 0 || !e.image) return false;
  const PigDrawTail& t = x->frame.tail;
  if (t.dc) *result = BlitCachedBitmap(t.dc, t.clipCallback, t.auxCallback, t.userValue, &e, x->pair);
  BitmapCacheRelease(&e, x->pair);
  return true;
}

// ---- The cached table's handlers.

uint32_t Forward(PictureContext* c) {
  CachedPictureContext* x = CachedContextOf(c);
  if (!x) return CallFallbackHandler(c);
  // Counted even when nothing is drawn, because DrawPictureCached uses the count to tell whether
  // the picture holds a single element.
  ++x->elementCount;
  return x->frame.tail.dc ? CallFallbackHandler(c) : 0;
}

uint32_t CachedBitmapByReference(PictureContext* c) {
  CachedPictureContext* x = CachedContextOf(c);
  if (!x) return CallFallbackHandler(c);
  ++x->elementCount;
  // Raised before the lookup, on hits as well, so a bitmap gets the same number each time the
  // records are walked in the same order. RenderDibToCache reads the counter again as the entry's
  // sub-key. Sub-key 0 is the one looked up for the whole picture.
  const auto subKey = static_cast<int16_t>(++x->bitmapCounter);
  uint32_t result = 0;
  if (BlitIfCached(x, subKey, &result)) return result;
  const uint8_t* r = c->record;
  const RecordId id = MakeRecordId(c->file, LoadU32LE(r + 10) & 0xFFFF);
  uint32_t size = 0;
  // The record is charged before it is loaded, so one that is too big costs no memory: a budget of
  // 1000 refuses 1200 bytes but accepts exactly 1000.
  if (x->flags & kCacheCharge) {
    size = RecordSize(id, 1);
    if (size > x->budget) return kPigBudget;
    x->budget -= size;
  }
  MemHandle block = GetRecord(id);
  if (!block) return kPigRecordMissing;
  if ((x->flags & kCacheKeep) && BitmapCacheIsOn()) {
    const auto* data = static_cast<const uint8_t*>(MemLock(block));
    const size_t bytes = static_cast<size_t>(MemSize(block));
    // Both offsets count from the start of the referenced record's block, not from this picture
    // record; all ones means there is no mask.
    const uint32_t imageAt = LoadU32LE(r + 46), maskAt = LoadU32LE(r + 42);
    const bool hasMask = maskAt != 0xFFFFFFFFu;
    bool cached = false;
    // The checks come before the pointers and lengths are formed, since bytes - imageAt would wrap
    // for an offset past the block.
    if (!PigCheckDib(data, bytes, imageAt, false) || (hasMask && !PigCheckDib(data, bytes, maskAt, true)))
      result = kPigDamaged;
    else
      cached = CacheBitmap(x, data + imageAt, bytes - imageAt, hasMask ? data + maskAt : nullptr,
                           hasMask ? bytes - maskAt : 0, PigRect(r + 14), PigRect(r + 22), &result);
    // The image and mask pointers lead into this block, so it stays locked until the rendering and
    // the blit are done.
    MemUnlock(block);
    ReleaseRecord(id, 0);
    if (cached) {
      // The device bitmap stands in for the record from now on.
      DiscardRecord(id);
      // Rendering has charged the entry by now, so the record's own charge goes back. From 10000,
      // a record of 3000 leaves 7000, an entry of 4000 leaves 3000, and the refund gives 6000:
      // only the entry is paid for.
      if (x->flags & kCacheCharge) x->budget += size;
      return result;
    }
    if (result != 0) return result;
  } else {
    // Without caching, the record was fetched to charge it and to report it when missing; the
    // fall-back handler gets only the context and draws from that.
    ReleaseRecord(id, 0);
  }
  return x->frame.tail.dc ? CallFallbackHandler(c) : 0;
}

uint32_t CachedBitmapInline(PictureContext* c) {
  CachedPictureContext* x = CachedContextOf(c);
  if (!x) return CallFallbackHandler(c);
  ++x->elementCount;
  const auto subKey = static_cast<int16_t>(++x->bitmapCounter);
  // With no DC and nothing to keep there is no work left. The test follows the counting so that
  // the sub-keys of later bitmaps do not shift.
  if (!x->frame.tail.dc && !(x->flags & kCacheKeep)) return 0;
  uint32_t result = 0;
  if (BlitIfCached(x, subKey, &result)) return result;
  if ((x->flags & kCacheKeep) && BitmapCacheIsOn()) {
    const uint8_t* r = c->record;
    const uint32_t length = c->recordLength;
    const size_t image = PigInlineImageOffset(r), mask = PigInlineMaskOffset(r);
    // The bitmap lies within the picture record, which DrawPictureCached has charged already, so
    // no record size is charged here. A mask offset of 0 means there is no mask.
    if (!PigCheckDib(r, length, image, false) || (mask && !PigCheckDib(r, length, mask, true))) return kPigDamaged;
    if (CacheBitmap(x, r + image, length - image, mask ? r + mask : nullptr, mask ? length - mask : 0,
                    PigRect(r + 10), PigRect(r + 18), &result))
      return result;
    if (result != 0) return result;
  }
  return x->frame.tail.dc ? CallFallbackHandler(c) : 0;
}

uint32_t CachedMedia(PictureContext* c) {
  CachedPictureContext* x = CachedContextOf(c);
  if (!x) return CallFallbackHandler(c);
  ++x->elementCount;
  // Below this point the run only loads: the object is bound, given its data, perhaps prepared,
  // and released again without being drawn.
  if (x->frame.tail.dc) return CallFallbackHandler(c);
  // The media data starts at byte 46; a record of exactly 46 bytes passes with an empty block of
  // data.
  if (c->recordLength < 46) return 0;
  ModulesServices& m = Modules();
  MediaObject* media = m.MediaObjectCreate();
  if (!media) return kRecordNoMemory;
  uint32_t result = 0;
  // Each step runs only when the one before gave 0, and the first error becomes the result. All of
  // these paths meet at the release below.
  if (const int32_t e = m.MediaBind(media, x->iconId)) {
    result = MediaErrorToResult(static_cast<uint32_t>(e));
  } else if (const int32_t e2 = m.MediaLoadData(media, c->record + 46, static_cast<int32_t>(c->recordLength - 46))) {
    result = MediaErrorToResult(static_cast<uint32_t>(e2));
  } else if (x->flags & (kCacheCharge | kCachePreloadMedia)) {
    // The media object knows how to keep its data within the budget; the flag tells it which way.
    if (const int32_t e3 = m.MediaObjectPrepare(media, (x->flags & kCacheCharge) ? 2 : 1))
      result = MediaErrorToResult(static_cast<uint32_t>(e3));
  }
  m.MediaObjectRelease(media);
  return result;
}

}  // namespace

CachedPictureContext* CachedContextOf(PictureContext* c) {
  PigDrawFrame* f = PigDrawFrameOf(c);
  auto* x = f ? static_cast<CachedPictureContext*>(f->owner) : nullptr;
  // The owner is compared by tag before anyone uses it as a cached context. A null result tells
  // the handlers to pass the record straight to the fall-back.
  return x && x->tag == &kCachedTag ? x : nullptr;
}

// Gives 1 with both DCs ready, or 0 with the pair left empty and everything made so far freed.
int MakeDcPair(DcPair* p) {
  *p = DcPair{};
  plat::HDC screen = plat::GetDC(0);
  plat::HDC first = plat::CreateCompatibleDC(screen);
  // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would be monochrome too.
  plat::HBITMAP colour = plat::CreateCompatibleBitmap(screen, 1, 1);
  plat::HDC second = plat::CreateCompatibleDC(screen);
  plat::HBITMAP mono = plat::CreateBitmap(1, 1, 1, 1, nullptr);
  plat::ReleaseDC(0, screen);
  // SelectObject hands back the DC's original monochrome bitmap. It is kept as imageSpare, needed
  // later both for making 1-bit images and for freeing the DC.
  plat::HGDIOBJ firstOwn = first && colour ? plat::SelectObject(first, colour) : 0;
  plat::HGDIOBJ secondOwn = second && mono ? plat::SelectObject(second, mono) : 0;
  if (!firstOwn || !secondOwn) {
    // The DCs go first: a bitmap cannot be deleted while it is selected into one.
    if (first) plat::DeleteDC(first);
    if (second) plat::DeleteDC(second);
    if (colour) plat::DeleteObject(colour);
    if (mono) plat::DeleteObject(mono);
    return 0;
  }
  Display().SelectRealizePalette(first);
  // The cache selects the 1 x 1 bitmaps back after each use; the DCs' own bitmaps go back at the end.
  *p = DcPair{first, firstOwn, colour, second, secondOwn, mono};
  return 1;
}

void FreeDcPair(DcPair* p) {
  // Cached bitmaps must have been released from the DCs before this. An empty pair is skipped, and
  // the pair is cleared at the end, so a second call does nothing.
  if (p->imageDc) {
    plat::SelectObject(p->imageDc, p->imageSpare);
    plat::DeleteDC(p->imageDc);
    plat::DeleteObject(p->imagePrevious);
  }
  if (p->maskDc) {
    plat::SelectObject(p->maskDc, p->maskSpare);
    plat::DeleteDC(p->maskDc);
    plat::DeleteObject(p->maskPrevious);
  }
  *p = DcPair{};
}

// A result of 0 has two meanings: with out->image set the entry is in the cache and its bitmaps
// are still selected in the DC pair, ready to blit; with it empty nothing was kept. Other results
// are errors.
uint32_t RenderDibToCache(CachedPictureContext* x, BitmapCacheEntry* out, const uint8_t* image, size_t imageBytes,
                          const uint8_t* mask, size_t maskBytes, plat::RECT s, plat::RECT d) {
  *out = BitmapCacheEntry{};
  PigState* st = x->head.state;
  const size_t imageRows = PigCheckDib(image, imageBytes, 0, false);
  const size_t maskRows = mask ? PigCheckDib(mask, maskBytes, 0, true) : 0;
  if (!imageRows || (mask && !maskRows)) return kPigDamaged;
  // 1. The colour-table block with the image's header.
  if (!st->colourTable && !EnsureColourTable(st, kColourTableMinEntries)) return kPigNoMemory;
  const bool oneBit = LoadU16LE(image + 14) == 1;
  // 2. The size, and whether the mask takes part.
  const int32_t w = d.right - d.left, h = d.bottom - d.top;
  const int sw = s.right - s.left, sh = s.bottom - s.top;
  // Nothing to keep for an empty or mirrored rectangle: the direct drawing handles those.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
  const uint8_t mode = st->pen.drawMode;
  // A 1-bit image in transparent mode needs no separate mask, because BlitCachedBitmap uses the
  // image itself as one.
  const bool useMask = mask && (mode == kModeCropped || (mode == kModeTransparent && !oneBit));
  // 3. The budget.
  if (x->flags & kCacheCharge) {
    const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // The mask adds one bit a pixel: 100 x 100 at 8 bits needs 10000 + 1250 = 11250 bytes. This
    // estimate only decides whether to go on; the charge made at the end is the entry's own size.
    const uint64_t needed = ScreenBytes(w, h) + (useMask ? area / 8 : 0);
    if (needed > x->budget) return kPigBudget;
  }
  DcPair* pair = x->pair;
  // Stays locked until step 5, so code added in between must not return without unlocking it.
  auto* table = static_cast<uint8_t*>(MemLock(st->colourTable));
  // Only the 40 header bytes come from the image; the colours behind them are those the state's
  // table holds already.
  std::memcpy(table, image, kBiSize);
  StoreU32LE(table, kBiSize);
  // A 1-bit image's key (what shows the destination in the transparent and erase modes) is its white
  // entry, as the direct drawing takes it: the bitmap is kept with the key as its 0-bits, and the fill
  // colours follow when that turns the bits over. Without a white entry the transparent mode copies.
  uint8_t keptMode = mode;
  bool flip = false;
  const plat::COLORREF back = st->pen.fillBackColor, fore = st->pen.fillForeColor;
  plat::COLORREF keptBack = back, keptFore = fore;
  if (oneBit && (mode == kModeTransparent || mode == kModeErase)) {
    const bool whiteFirst = IsWhite(table + kBiSize);
    if (mode == kModeTransparent && !whiteFirst && !IsWhite(table + kBiSize + 4)) keptMode = kModeCropped;
    // With entry 0 black and entry 1 white the key is index 1, so flip is set: index 1 is drawn
    // black and becomes the 0-bits, index 0 becomes the 1-bits. With white first, index 0 gives
    // the 0-bits already.
    flip = keptMode != kModeCropped && !whiteFirst;
    if (flip) std::swap(keptBack, keptFore);
  }
  // 4. The image bitmap: monochrome (made while the first DC holds its own monochrome bitmap) or
  // screen-compatible.
  plat::HBITMAP bm = 0;
  if (oneBit) {
    plat::SelectObject(pair->imageDc, pair->imageSpare);
    bm = plat::CreateDiscardableBitmap(pair->imageDc, w, h);
    plat::SelectObject(pair->imageDc, pair->imagePrevious);
  } else {
    bm = plat::CreateDiscardableBitmap(pair->imageDc, w, h);
  }
  // A bitmap that cannot be selected is dropped, and the function then ends with kPigNoMemory.
  if (bm && !plat::SelectObject(pair->imageDc, bm)) {
    plat::DeleteObject(bm);
    bm = 0;
  }
  if (bm) {
    const plat::UINT use = st->colourUse ? plat::DIB_PAL_COLORS : plat::DIB_RGB_COLORS;
    uint8_t saved[8];
    // The first two colours are overwritten for a 1-bit image, so they are saved here for the
    // erase mode, which puts them back.
    std::memcpy(saved, table + kBiSize, sizeof saved);
    if (oneBit) {
      PutQuad(table + kBiSize, flip ? 0xFFFFFF : 0x000000);
      PutQuad(table + kBiSize + 4, flip ? 0x000000 : 0xFFFFFF);
      plat::SetStretchBltMode(pair->imageDc, plat::WHITEONBLACK);
    } else {
      plat::SetStretchBltMode(pair->imageDc, plat::COLORONCOLOR);
    }
    // Used to count the source rows from the bottom: height 64 with s.bottom 16 starts at row 48.
    const int height = LoadI32LE(table + 8);
    const uint32_t drawn = StretchDibRetry(pair->imageDc, 0, 0, w, h, s.left, height - s.bottom, sw, sh,
                                           image + imageRows, imageBytes - imageRows,
                                           reinterpret_cast<plat::BITMAPINFO*>(table), kTableBlockBytes,
                                           plat::SRCCOPY, use);
    if (oneBit) {
      // The block's colours as a direct drawing leaves them (its image pass writes the fill colours).
      if (mode == kModeErase) {
        std::memcpy(table + kBiSize, saved, sizeof saved);
      } else {
        PutQuad(table + kBiSize, back);
        PutQuad(table + kBiSize + 4, fore);
      }
    }
    if (drawn != 0) {
      // The 1 x 1 bitmap goes back in first so that the failed one is free to be deleted.
      plat::SelectObject(pair->imageDc, pair->imagePrevious);
      plat::DeleteObject(bm);
      bm = 0;
    }
  }
  MemUnlock(st->colourTable);
  // 5. The mask.
  plat::HBITMAP mbm = 0;
  if (bm && useMask) {
    // The mask DC holds a monochrome bitmap at this point, so the new one comes out with one bit a
    // pixel.
    mbm = plat::CreateDiscardableBitmap(pair->maskDc, w, h);
    bool ok = mbm && plat::SelectObject(pair->maskDc, mbm);
    if (ok) {
      struct {
        plat::BITMAPINFOHEADER h;
        plat::RGBQUAD q[2];
      } info;
      std::memcpy(&info.h, mask, kBiSize);
      info.h.biSize = kBiSize;
      info.h.biClrUsed = 2;
      // The mask's own colours are ignored: index 0 is drawn black and index 1 white, which gives
      // the bits BlitCachedBitmap expects.
      PutQuad(reinterpret_cast<uint8_t*>(&info.q[0]), 0x000000);
      PutQuad(reinterpret_cast<uint8_t*>(&info.q[1]), 0xFFFFFF);
      plat::SetStretchBltMode(pair->maskDc, plat::WHITEONBLACK);
      const int mh = static_cast<int16_t>(LoadU32LE(mask + 8) & 0xFFFF);
      ok = StretchDibRetry(pair->maskDc, 0, 0, w, h, s.left, mh - s.bottom, sw, sh, mask + maskRows,
                           maskBytes - maskRows, reinterpret_cast<plat::BITMAPINFO*>(&info), sizeof info,
                           plat::SRCCOPY, plat::DIB_RGB_COLORS) == 0;
      if (!ok) plat::SelectObject(pair->maskDc, pair->maskPrevious);
    }
    // An image whose mask failed is thrown away as well, since the blit would take an entry
    // without a mask for an unmasked bitmap.
    if (!ok) {
      if (mbm) plat::DeleteObject(mbm);
      plat::SelectObject(pair->imageDc, pair->imagePrevious);
      plat::DeleteObject(bm);
      bm = mbm = 0;
    }
  }
  // 6. The entry.
  if (!bm) return kPigNoMemory;
  BitmapCacheEntry e;
  e.key = x->cacheKey;
  // The handler raised this counter just before, so the next run's lookup for the same bitmap asks
  // for the same sub-key.
  e.subKey = static_cast<int16_t>(x->bitmapCounter);
  e.image = bm;
  e.mask = mbm;
  // The mode and colours kept are the adjusted ones, because they must agree with the bits as
  // stored, not as the picture had them.
  e.drawMode = keptMode;
  e.fillForeColor = keptFore;
  e.fillBackColor = keptBack;
  e.width = w;
  e.height = h;
  e.destination = d;
  e.pictureOrigin = {x->head.base ? PigRect(x->head.base + kPigHeaderOriginOffset).left : 0,
                     x->head.base ? PigRect(x->head.base + kPigHeaderOriginOffset).top : 0};
  e.placement = {x->head.placement[0], x->head.placement[1]};
  // Once the cache accepts the entry the bitmaps are no longer deleted here. If it refuses, they
  // are released from the DCs, deleted, and 0 with no image sends the caller to direct drawing.
  if (!BitmapCachePut(x->cacheKey, &e)) {
    BitmapCacheRelease(&e, pair);
    plat::DeleteObject(bm);
    if (mbm) plat::DeleteObject(mbm);
    return 0;
  }
  // Comes after the put because this function does not fill in e.size itself. The subtraction
  // stops at zero, as the size may differ from the estimate checked earlier.
  if (x->flags & kCacheCharge) ChargeBudget(&x->budget, e.size);
  *out = e;
  return 0;
}

uint32_t BlitCachedBitmap(plat::HDC dc, PigClipCallback clip, PigAuxCallback, uintptr_t userValue,
                          const BitmapCacheEntry* e, DcPair* pair) {
  plat::RECT cut;
  // A clip callback that gives 0 means nothing of the bitmap is wanted, which counts as success.
  if (!(clip ? clip : CopyClip)(&e->destination, userValue, &cut)) return 0;
  // The bitmap was stretched to its final size when rendered, so the cut is a plain offset:
  // destination.left 100 and cut.left 120 start 20 pixels into the image.
  const int sx = cut.left - e->destination.left + e->source.x, sy = cut.top - e->destination.top + e->source.y;
  const int cw = cut.right - cut.left, ch = cut.bottom - cut.top;
  plat::BITMAP bm{};
  plat::GetObjectA(e->image, sizeof bm, &bm);
  const bool mono = bm.bmPlanes * bm.bmBitsPixel == 1;
  bool maskPass = false, imagePass = true;
  plat::HDC maskSource = pair->maskDc;
  plat::DWORD rop = plat::SRCCOPY;
  switch (e->drawMode) {
    case kModeCropped:
    case kModeTransparent:
      // The 1-bit image serves as its own mask: its 1-bits whiten the destination, then the AND
      // pass colours them with the foreground.
      if (mono && e->drawMode == kModeTransparent) {
        maskPass = true;
        maskSource = pair->imageDc;
        rop = plat::SRCAND;
      } else if (e->mask) {
        maskPass = true;
        rop = plat::SRCAND;
      }
      break;
    // White source pixels leave the destination as it is and black ones invert it.
    case kModeInverse: rop = kRopNotXor; break;
    case kModeErase:
      if (mono) {
        maskPass = true;
        maskSource = pair->imageDc;
        // The mask pass alone does the erasing: 1-bits turn white and 0-bits, the key, stay.
        imagePass = false;
      } else {
        // ORs the inverted image in: black pixels become white, and white ones leave the
        // destination alone.
        rop = plat::MERGEPAINT;
      }
      break;
    default: break;
  }
  const plat::COLORREF oldText = plat::GetTextColor(dc), oldBack = plat::GetBkColor(dc);
  if (maskPass) {
    // When a monochrome bitmap is copied to a colour DC, 0-bits take the text colour and 1-bits
    // the background colour. Here that gives black, which the OR ignores, and white, which it
    // paints.
    plat::SetTextColor(dc, kPaletteRelative | 0x000000);
    plat::SetBkColor(dc, kPaletteRelative | 0xFFFFFF);
    plat::BitBlt(dc, cut.left, cut.top, cw, ch, maskSource, sx, sy, plat::SRCPAINT);
  }
  if (imagePass) {
    // The colours look crossed but are not: 0-bits stand for the fill's background and GDI gives
    // them the text colour.
    plat::SetTextColor(dc, kPaletteRelative | (e->fillBackColor & 0xFFFFFF));
    plat::SetBkColor(dc, kPaletteRelative | (e->fillForeColor & 0xFFFFFF));
    plat::BitBlt(dc, cut.left, cut.top, cw, ch, pair->imageDc, sx, sy, rop);
  }
  plat::SetTextColor(dc, oldText);
  plat::SetBkColor(dc, oldBack);
  return 0;
}

// Without a DC nothing is drawn: the run fills the cache and charges the budget as the flags ask.
// The DC pair, the record and the window origin are given back on the way out, so a new early
// return must undo what has been taken by then.
uint32_t DrawPictureCached(PictureCacheRequest* q) {
  EnsureTables();
  if (!g_baseTable || !g_cachedTable) return kPigNoMemory;
  DcPair pair;
  // 1. The DC pair.
  if (!MakeDcPair(&pair)) return kPigNoMemory;
  // The same field is handed to the callbacks, so it is read as the budget's address only together
  // with kCacheCharge.
  auto* budget = reinterpret_cast<uint32_t*>(q->userValue);
  const bool charging = (q->flags & kCacheCharge) && budget;
  // 2. A whole-picture entry ends the drawing.
  BitmapCacheEntry whole;
  if (BitmapCacheGet(q->recordId, 0, &pair, &whole)) {
    if (q->dc) {
      // Placed as the picture was when the entry was made: its origin rectangle at the request's point.
      const plat::POINT at = q->origin ? *q->origin : whole.placement;
      const plat::POINT before = GetDcWindowOrigin(q->dc);
      // Puts the picture's origin corner at the wanted point: with the window origin at 0, a
      // corner at 10 and a target of 50 give -40, so logical 10 lands on 50.
      SetDcWindowOrigin(q->dc, before.x + whole.pictureOrigin.x - at.x, before.y + whole.pictureOrigin.y - at.y);
      BlitCachedBitmap(q->dc, q->clipCallback, q->auxCallback, q->userValue, &whole, &pair);
      SetDcWindowOrigin(q->dc, before.x, before.y);
    } else if (charging) {
      // The record is not loaded in this case, so the entry's size is charged in its place.
      ChargeBudget(budget, whole.size);
    }
    BitmapCacheRelease(&whole, &pair);
    FreeDcPair(&pair);
    return 0;
  }
  // 3. The picture record against the budget.
  if (charging) {
    const uint32_t size = RecordSize(q->recordId, 1);
    if (size > *budget) {
      FreeDcPair(&pair);
      return kPigBudget;
    }
    *budget -= size;
  }
  // 4. The picture record.
  MemHandle picture = GetRecord(q->recordId);
  if (!picture) {
    FreeDcPair(&pair);
    const int error = RecordLastError();
    // No record and no error counts as nothing to draw, not as a failure.
    if (error == 0) return 0;
    return error == static_cast<int>(kRecordNoMemory) ? kPigNoMemory : kPigRecordMissing;
  }
  // 5. The context.
  CachedPictureContext x;
  x.tag = &kCachedTag;
  DefaultDrawState(&x.frame.tail.state);
  x.frame.tail.dc = q->dc;
  x.frame.tail.userValue = q->userValue;
  x.frame.tail.clipCallback = q->clipCallback ? q->clipCallback : CopyClip;
  x.frame.tail.auxCallback = q->auxCallback ? q->auxCallback : NoAux;
  x.frame.tail.auxValue = q->auxValue;
  // The handlers see only the head; this pointer back to x, with the tag, is how CachedContextOf
  // finds the rest.
  x.frame.owner = &x;
  x.cacheKey = q->recordId;
  x.flags = q->flags;
  x.pair = &pair;
  // The handlers count down this copy, and the caller's value is written once after the run.
  x.budget = charging ? *budget : 0;
  x.iconId = q->iconId;
  uint32_t result = PictureOpen(&x.head, picture, RecordIdSlot(q->recordId));
  if (result != kPigDone) {
    ReleaseRecord(q->recordId, 0);
    FreeDcPair(&pair);
    return kPigCannotOpen;
  }
  PigBindDrawFrame(&x.head, &x.frame);
  x.head.commentCallback = q->commentCallback;
  plat::POINT before{0, 0};
  if (q->dc) {
    before = GetDcWindowOrigin(q->dc);
    const plat::RECT origin = PigRect(x.head.base + kPigHeaderOriginOffset);
    const plat::POINT at = q->origin ? *q->origin : plat::POINT{x.head.placement[0], x.head.placement[1]};
    SetDcWindowOrigin(q->dc, before.x + origin.left - at.x, before.y + origin.top - at.y);
  }
  // 6. The run, with the request's handlers in the fall-back table for its time.
  PigHandlerTable* const outer = g_fallback;
  g_fallback = g_baseTable.get();
  PigHandler* e = g_fallback->entries;
  // The base table is shared, so the request's handlers are in it only during the run and nothing
  // may return before they are taken out. A request handler left null makes the fall-back skip
  // that kind of element.
  const PigHandler saved152 = e[kPigText], saved153 = e[kPigOle], saved154 = e[kPigImage];
  e[kPigText] = q->textHandler;
  e[kPigOle] = q->oleHandler;
  e[kPigImage] = q->mediaHandler;
  result = RunPictureSimple(&x.head, g_cachedTable.get(), kPigLimit);
  e[kPigText] = saved152;
  e[kPigOle] = saved153;
  e[kPigImage] = saved154;
  g_fallback = outer;
  // 7. Close; a picture of one bitmap becomes its whole-picture entry.
  PictureClose(&x.head);
  FreeColourTable(&x.frame.tail.state);
  if (q->dc) SetDcWindowOrigin(q->dc, before.x, before.y);
  // Shapes, text and media count as elements too, so a bitmap with a single line beside it keeps
  // its own sub-key.
  if (result == 0 && x.elementCount == 1 && (q->flags & kCacheKeep)) BitmapCacheDropFirst(q->recordId);
  // 8. The budget left.
  if (charging) *budget = x.budget;
  // The picture was opened on this record's memory, so the release waits until after PictureClose.
  ReleaseRecord(q->recordId, 0);
  FreeDcPair(&pair);
  return result;
}

uint32_t DrawPictureAtOrigin(PictureCacheRequest* q) {
  if (!q->dc) return DrawPictureCached(q);
  const plat::POINT before = GetDcWindowOrigin(q->dc);
  const uint32_t result = DrawPictureCached(q);
  SetDcWindowOrigin(q->dc, before.x, before.y);
  return result;
}

// Fills in the request's record, DC and origin itself. The clip must not be null even when the
// request brings its own callback, which is then used in place of this rectangle.
uint32_t DrawRecordClipped(plat::HDC dc, uint32_t recordId, plat::POINT origin, const plat::RECT* clip,
                           PictureCacheRequest* q) {
  q->recordId = recordId;
  q->dc = dc;
  q->origin = &origin;
  plat::RECT copy = *clip;
  const bool ownClip = !q->clipCallback;
  if (ownClip) {
    q->clipCallback = IntersectClip;
    // The callback gets the address of a local copy, so both fields are cleared again before the
    // copy goes out of scope.
    q->userValue = reinterpret_cast<uintptr_t>(&copy);
  }
  const uint32_t result = DrawPictureAtOrigin(q);
  // The origin was the address of a parameter and would dangle after the return.
  q->origin = nullptr;
  if (ownClip) {
    q->clipCallback = nullptr;
    q->userValue = 0;
  }
  return result;
}

uint32_t DrawRecordClippedOffset(plat::HDC dc, uint32_t recordId, const plat::RECT* a, const plat::RECT* b,
                                 PictureCacheRequest* q) {
  // The picture moves by the distance between the two corners and is clipped to a: a at (10, 10)
  // and b at (30, 15) give the origin (20, 5).
  return DrawRecordClipped(dc, recordId, {b->left - a->left, b->top - a->top}, a, q);
}

void InitPictureCachedHandlers(PigHandlerTable* t) {
  // Fills in the normal handlers first; the opcodes not replaced below act on the state directly
  // and are not counted as elements.
  InitPictureDrawHandlers(t);
  PigHandler* e = t->entries;
  for (uint16_t op : {kPigRect, kPigLine, kPigOval, kPigRoundRect, kPigPie, kPigArc, kPigPoly, kPigText, kPigOle})
    e[op] = Forward;
  e[kPigBitmapRef] = CachedBitmapByReference;
  e[kPigBitmapInline] = CachedBitmapInline;
  e[kPigImage] = CachedMedia;
}

// Null until a start-up step or a first drawing has built the table.
PigHandlerTable* BasePictureDrawTable() { return g_baseTable.get(); }

// The caller keeps the returned table and hands it to UnlockFallbackTable, so that locks can be
// nested if they are undone in reverse order.
PigHandlerTable* LockFallbackTable() {
  EnsureTables();
  PigHandlerTable* outer = g_fallback;
  g_fallback = g_baseTable.get();
  return outer;
}
void UnlockFallbackTable(PigHandlerTable* outer) { g_fallback = outer; }
PigHandlerTable* SilhouetteTable() {
  EnsureTables();
  return g_silhouetteTable.get();
}

uint32_t CallFallbackHandler(PictureContext* c) {
  // Outside a locked run the base table is used directly.
  PigHandlerTable* t = g_fallback ? g_fallback : g_baseTable.get();
  if (!t || !c->record) return 0;
  // The low byte of the record's first word picks the handler, which keeps the index within 0 to
  // 255. An empty slot counts as done.
  const PigHandler h = t->entries[LoadU16LE(c->record) & 0xFF];
  return h ? h(c) : 0;
}

void InitPictureHandlers() {
  SetPictureLowMemoryCallback(ReleaseCachedMemory);
  if (!g_baseTable) g_baseTable.reset(NewTable(InitPictureDrawHandlers));
  // Unlike EnsureTables, which leaves a table null for its callers to test, the start-up step
  // reports the failure at once.
  if (!g_baseTable) InternalError("%s, %d", "pigutl", 146);
  if (!g_cachedTable) g_cachedTable.reset(NewTable(InitPictureCachedHandlers));
  if (!g_cachedTable) InternalError("%s, %d", "pigutl", 2002);
  InitPictureHitHandlers();
  if (!g_silhouetteTable) g_silhouetteTable.reset(NewTable(InitPictureSilhouetteHandlers));
  if (!g_silhouetteTable) InternalError("%s, %d", "pigutl", 2053);
}

// No run may be going on: g_fallback only borrows the base table and is not cleared here. A later
// drawing builds the tables again.
void FreePictureHandlers() {
  FreePictureDrawTable();
  g_cachedTable.reset();
  FreePictureHitHandlers();
  g_silhouetteTable.reset();
  g_baseTable.reset();
}
