// Plain drawing of pictures into any DC, metafiles, bitmaps and DIBs of pictures, stretched and clipped
// drawing, preloading, palette helpers and the zoom's picture images.
#include "display/pigplain.h"

#include <cstring>
#include <type_traits>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "display/bmcache.h"
#include "display/dib.h"
#include "display/drawshape.h"
#include "display/pigutl.h"
#include "display/zoom.h"
#include "engine/executive.h"
#include "engine/laterlinks.h"
#include "expr/embed.h"
#include "modules/services.h"
#include "platform/window.h"
#include "text/services.h"

namespace {

// Draws pictures into device contexts and turns them into metafiles, bitmaps, DIBs and zoom
// images. Most conversions prepare a DC, call DrawPictureToDc with origin (0, 0), then keep or
// discard the target by the result. DrawPictureToDc hands its stack-held user block through
// DrawPicture to the text, OLE and media handlers, which read it back with UserOf. Stretched and
// clipped drawing call DrawPicture directly, while preloading and drawing at the origin walk the
// records with their own handlers and no DC. InstallPicturePlainServices links the preload,
// at-origin and zoom entries to the rest of the engine.
constexpr uint32_t kRecordNoMemory = 8;

// The cast is unchecked: a drawing that installs these handlers must put a PlainDrawUser in its
// user value and keep it alive until the drawing ends. Null comes back when there is no draw tail
// or the user value is 0, and the handlers then skip the record with result 0.
PlainDrawUser* UserOf(PictureContext* c) {
  PigDrawTail* t = PigDrawTailOf(c);
  return t ? reinterpret_cast<PlainDrawUser*>(t->userValue) : nullptr;
}

// The icon's file: the world its (resolved) node lives in.
uint16_t IconFile(uint32_t icon) { return static_cast<uint16_t>(NodeWorld(ResolveLibraryRef(icon))); }

// 152: the stored text becomes an edit record of the icon's file.
uint32_t PlainText(PictureContext* c) {
  PlainDrawUser* u = UserOf(c);
  if (!u) return 0;
  const uint32_t size = c->recordLength - 14;
  // A record with no text after its 14 leading bytes still gets a one-byte block, so a null handle
  // here means that memory ran out.
  MemHandle copy = MemAlloc(static_cast<int32_t>(size ? size : 1), kMemMovable);
  if (!copy) return kPigNoMemory;
  void* at = MemLock(copy);
  std::memcpy(at, c->record + 14, size);
  EditRecord* edit = Text().EditUnpack(at, static_cast<int32_t>(size), IconFile(u->iconId), 0);
  // Stays at no memory unless an edit record is made, so a failed unpack is reported that way too.
  uint32_t result = kPigNoMemory;
  if (edit) {
    TextServices& t = Text();
    // Embedded values are refreshed before the recalculation so that the text is laid out with
    // current values, and only then drawn. The unpacked copy stays locked until the edit record
    // has been freed.
    RefreshEmbeddedValues(edit, u->iconId, static_cast<int>(u->mode));
    t.EditRecalcAndRedraw(edit, u->dc, nullptr, 1, 0, 0);
    t.EditDraw(edit, u->dc, nullptr);
    t.EditFree(edit);
    result = 0;
  }
  MemUnlock(copy);
  MemFree(copy);
  return result;
}

// 153: the rectangle, then the stored object; the module services draw its saved picture.
uint32_t PlainOle(PictureContext* c) {
  PlainDrawUser* u = UserOf(c);
  // The stored object starts at byte 14, so a record of exactly 14 bytes holds none and draws
  // nothing.
  if (!u || c->recordLength <= 14) return 0;
  Modules().DrawStoredOleObject(c->record + 14, c->recordLength - 14, u->dc);
  return 0;
}

// 154: a media object of the module services, bound to the icon and loaded from the record.
uint32_t PlainMedia(PictureContext* c) {
  PlainDrawUser* u = UserOf(c);
  // Media data starts at byte 46. A length of exactly 46 passes and loads zero bytes; a length of
  // 60 loads 14.
  if (!u || c->recordLength < 46) return 0;
  ModulesServices& m = Modules();
  MediaObject* media = m.MediaObjectCreate();
  if (!media) return 0;  // no media module present
  uint32_t result = 0;
  // Loading is tried only after binding gave 0. The first nonzero error is translated, and the
  // release below runs in either case.
  if (const int32_t e = m.MediaBind(media, u->iconId))
    result = MediaErrorToResult(static_cast<uint32_t>(e));
  else if (const int32_t e2 = m.MediaLoadData(media, c->record + 46, static_cast<int32_t>(c->recordLength - 46)))
    result = MediaErrorToResult(static_cast<uint32_t>(e2));
  m.MediaObjectRelease(media);
  return result;
}

// The rectangle starts as zeros because GetPictureOriginRect leaves it alone on failure. Callers
// then see an empty picture, which PictureToBitmap and CreateOffscreen refuse.
plat::RECT OriginRectOf(MemHandle picture) {
  plat::RECT r{0, 0, 0, 0};
  GetPictureOriginRect(picture, 0, &r);
  return r;
}

// The walk of a preload: the icon and whether each record could be preloaded.
uint32_t PreloadBitmap(PictureContext* c) {
  // Only the low 16 bits of the stored value are used, and the file comes from the walk: a stored
  // 0x00120034 names record 0x34 of that file.
  const RecordId id = MakeRecordId(c->file, LoadU32LE(c->record + 10) & 0xFFFF);
  return PreloadRecord(id) ? 0 : kPigDamaged;
}

// Reads the icon id through the walk's user pointer, which PreloadPictureMedia aims at its own
// local variable. A missing media service counts as a failure here, whereas PlainMedia treats it
// as nothing to draw.
uint32_t PreloadMedia(PictureContext* c) {
  const uint32_t icon = *static_cast<const uint32_t*>(c->user);
  if (c->recordLength < 46) return kPigDamaged;
  ModulesServices& m = Modules();
  MediaObject* media = m.MediaObjectCreate();
  if (!media) return kPigDamaged;
  // The steps depend on each other, so the chain stops at the first failure: bind, then load, then
  // prepare.
  const bool ok = m.MediaBind(media, icon) == 0 &&
                  m.MediaLoadData(media, c->record + 46, static_cast<int32_t>(c->recordLength - 46)) == 0 &&
                  m.MediaObjectPrepare(media, 1) == 0;
  m.MediaObjectRelease(media);
  return ok ? 0 : kPigDamaged;
}

// A picture run without a window: each bitmap record it names is loaded (and charged to the budget).
struct AtOriginWalk {
  // Borrowed from the caller of DrawPictureAtOriginEntry; the budget is lowered through it while
  // the walk runs.
  DrawRequest* request;
};

// Charges first, then loads and at once releases the bitmap record, which proves that it can be
// loaded. A bitmap named by two records is charged twice.
uint32_t ChargeBitmap(PictureContext* c) {
  const auto* w = static_cast<const AtOriginWalk*>(c->user);
  const RecordId id = MakeRecordId(c->file, LoadU32LE(c->record + 10) & 0xFFFF);
  DrawRequest* q = w->request;
  if (q->flags & kDrawCharge) {
    const uint32_t size = RecordSize(id, 0);
    // A size equal to the budget still fits. With a budget of 1000, a bitmap of 600 leaves 400,
    // and one of 500 is then refused with the 400 left unchanged. Charging without a budget
    // pointer is refused as well.
    if (!q->budget || size > *q->budget) return kPigBudget;
    *q->budget -= size;
  }
  // The last error must be read before another record call can replace it; it separates lack of
  // memory from a record that cannot be had.
  if (!GetRecord(id)) return RecordLastError() == static_cast<int>(kRecordNoMemory) ? kPigNoMemory : kPigRecordMissing;
  ReleaseRecord(id, 0);
  return 0;
}

// Takes one of two routes. A request naming a record goes to the bitmap cache when that is on;
// otherwise the picture block itself is walked and its bitmaps are loaded and released one by one.
int32_t DrawPictureAtOriginEntry(DrawRequest* q) {
  if (!q) return static_cast<int32_t>(kPigCannotOpen);
  // A picture named by its record goes through the bitmap cache, which keeps its bitmaps.
  if (q->record && BitmapCacheIsOn()) {
    if (q->flags & kDrawUnload) {
      BitmapCacheRemove(q->record);
      return 0;
    }
    PictureCacheRequest c;
    c.recordId = q->record;
    c.flags = static_cast<uint16_t>(q->flags & (kCacheCharge | kCacheKeep));
    // The budget pointer travels in the user value. Without one the charge flag is dropped, so the
    // cache is not asked to charge against nothing; the walk below refuses such a request at its
    // first bitmap instead.
    if (q->budget) c.userValue = reinterpret_cast<uintptr_t>(q->budget);
    else c.flags = static_cast<uint16_t>(c.flags & ~kCacheCharge);
    c.iconId = q->icon;
    return static_cast<int32_t>(DrawPictureAtOrigin(&c));
  }
  if (!q->picture) return static_cast<int32_t>(kPigCannotOpen);
  // Without the cache nothing is kept for a picture, so there is nothing to unload.
  if (q->flags & kDrawUnload) return 0;
  PictureWalkContext walk;
  const uint32_t file = IconFile(q->icon);
  // A null picture is reported as one that cannot be opened; other open errors pass through
  // unchanged.
  if (const uint32_t r = PictureWalkOpen(&walk, q->picture, file)) return static_cast<int32_t>(r == kPigNull ? kPigCannotOpen : r);
  AtOriginWalk w{q};
  // The walk holds a pointer to this local, so it must stay in scope until the run is over.
  walk.head.user = &w;
  walk.table.entries[kPigBitmapRef] = ChargeBitmap;
  const uint32_t result = PictureWalkRun(&walk);
  PictureWalkClose(&walk);
  return static_cast<int32_t>(result);
}

}  // namespace

// On each early return the caller's rectangle keeps its old contents, so it must be initialised
// first, as OriginRectOf does.
void GetPictureOriginRect(MemHandle picture, uint32_t, plat::RECT* out) {
  if (!picture || MemSize(picture) < static_cast<int32_t>(kPigHeaderSize)) return;
  const auto* base = static_cast<const uint8_t*>(MemLock(picture));
  if (!base) return;
  *out = PigRect(base + kPigHeaderOriginOffset);
  MemUnlock(picture);
}

// Gives the file-local handler a name that other drawings can put in their tables.
uint32_t DrawPlainMedia(PictureContext* context) { return PlainMedia(context); }

// Call it only with a nonzero error: 0 has no case of its own and would come out as no memory.
uint32_t MediaErrorToResult(uint32_t error) {
  switch (error) {
    case 8008: return 23;
    case 8009: return 24;
    case 8011: return 25;
    case 2: return 26;
    default: return kPigNoMemory;  // 8 and anything else
  }
}

uint32_t DrawPictureToDc(MemHandle picture, uint32_t file, plat::HDC dc, uint32_t outputOnly, uint32_t iconId,
                         uint32_t mode, const plat::POINT* origin) {
  // An icon id whose low 16 bits are 0 forces mode 2: 0x00050000 with mode 0 gets 2, while
  // 0x00050003 keeps 0. The block lives on this stack frame, which outlasts the DrawPicture call
  // that uses it.
  PlainDrawUser user{dc, outputOnly, iconId, (iconId & 0xFFFF) == 0 ? 2u : mode};
  PictureDrawRequest q;
  q.dc = dc;
  q.outputOnly = outputOnly;
  q.picture = picture;
  q.file = file;
  q.origin = origin;
  q.textHandler = PlainText;
  q.oleHandler = PlainOle;
  q.mediaHandler = PlainMedia;
  q.userValue = reinterpret_cast<uintptr_t>(&user);
  return DrawPicture(&q);
}

// A null file name makes a metafile held in memory. The extents are kept in the state because
// EndMetafile writes them into the block; a nonzero DC must be finished there.
plat::HDC BeginMetafile(MetafileState* s, int32_t xExt, int32_t yExt) {
  s->xExt = xExt;
  s->yExt = yExt;
  s->dc = plat::CreateMetaFileA(nullptr, xExt, yExt);
  return s->dc;
}

// Closes the metafile even when the block could not be allocated, since closing is what ends the
// DC. On success the block owns the metafile handle, so free it with DeleteMetafileBlock; MemFree
// alone would leak the metafile.
MemHandle EndMetafile(MetafileState* s) {
  MemHandle block = MemAlloc(sizeof(MetafilePict), kMemMovableZero);
  const plat::HMETAFILE mf = plat::CloseMetaFile(s->dc);
  s->dc = 0;
  // Either half may have failed, so whichever one exists is given back.
  if (!block || !mf) {
    if (block) MemFree(block);
    if (mf) plat::DeleteMetaFile(mf);
    return 0;
  }
  auto* p = static_cast<MetafilePict*>(MemLock(block));
  *p = MetafilePict{1, s->xExt, s->yExt, mf};
  MemUnlock(block);
  return block;
}

// Having nothing to delete counts as success. If the lock fails the block is still the caller's;
// otherwise it is freed whatever DeleteMetaFile returns.
int DeleteMetafileBlock(MemHandle block) {
  if (!block) return 1;
  auto* p = static_cast<MetafilePict*>(MemLock(block));
  if (!p) return 0;
  const int result = plat::DeleteMetaFile(p->metafile);
  MemUnlock(block);
  MemFree(block);
  return result;
}

MemHandle PictureToMetafile(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode) {
  const plat::RECT o = OriginRectOf(picture);
  MetafileState s;
  if (!BeginMetafile(&s, o.right - o.left, o.bottom - o.top)) return 0;
  const plat::POINT zero{0, 0};
  const uint32_t drawn = DrawPictureToDc(picture, file, s.dc, 1, iconId, mode, &zero);
  // Ends the metafile before looking at the drawing's result, because a failed drawing must still
  // close its DC.
  MemHandle block = EndMetafile(&s);
  if (drawn != 0 && block) {
    DeleteMetafileBlock(block);
    return 0;
  }
  return block;
}

plat::HBITMAP PictureToBitmap(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode,
                              plat::HPALETTE palette) {
  const plat::RECT o = OriginRectOf(picture);
  const int w = o.right - o.left, h = o.bottom - o.top;
  if (w <= 0 || h <= 0) return 0;
  plat::HDC screen = plat::GetDC(0);
  // Made from the screen DC, not the memory DC: a new memory DC holds a monochrome bitmap, and a
  // bitmap compatible with it would have no colours.
  plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, w, h);
  plat::HDC dc = bm ? plat::CreateCompatibleDC(screen) : 0;
  plat::ReleaseDC(0, screen);
  if (!dc) {
    if (bm) plat::DeleteObject(bm);
    return 0;
  }
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  plat::HPALETTE oldPalette = 0;
  if (palette) {
    oldPalette = plat::SelectPalette(dc, palette, 0);
    plat::RealizePalette(dc);
  }
  // A new bitmap's pixels are undefined, so areas the picture does not cover need this white fill.
  plat::PatBlt(dc, 0, 0, w, h, plat::WHITENESS);
  const plat::POINT zero{0, 0};
  const uint32_t drawn = DrawPictureToDc(picture, file, dc, 0, iconId, mode, &zero);
  if (palette) plat::SelectPalette(dc, oldPalette, 0);
  // The bitmap must leave the DC before it is deleted or handed to the caller, who owns it from
  // then on.
  plat::SelectObject(dc, old);
  plat::DeleteDC(dc);
  if (drawn != 0) {
    plat::DeleteObject(bm);
    return 0;
  }
  return bm;
}

// The bitmap is only a step on the way and is deleted whether or not the conversion gave a block.
MemHandle PictureToDib(MemHandle picture, uint32_t file, uint32_t iconId, uint32_t mode, plat::HPALETTE palette) {
  plat::HBITMAP bm = PictureToBitmap(picture, file, iconId, mode, palette);
  if (!bm) return 0;
  MemHandle dib = BitmapToDib(bm, 0, 0, palette);
  plat::DeleteObject(bm);
  return dib;
}

// Overwrites the state without freeing it, so one still in use must go through FreeOffscreen
// first. On failure the state is all zeros, which FreeOffscreen accepts.
plat::HDC CreateOffscreen(Offscreen* s, int width, int height) {
  *s = Offscreen{};
  if (width <= 0 || height <= 0) return 0;
  plat::HDC screen = plat::GetDC(0);
  s->bitmap = plat::CreateCompatibleBitmap(screen, width, height);
  s->dc = s->bitmap ? plat::CreateCompatibleDC(screen) : 0;
  plat::ReleaseDC(0, screen);
  if (!s->dc) {
    if (s->bitmap) plat::DeleteObject(s->bitmap);
    *s = Offscreen{};
    return 0;
  }
  s->previous = plat::SelectObject(s->dc, s->bitmap);
  plat::PatBlt(s->dc, 0, 0, width, height, plat::WHITENESS);
  return s->dc;
}

// A zero DC marks an empty state, so a second call does nothing. The old bitmap is selected back
// first because GDI does not delete a bitmap that is still selected into a DC.
void FreeOffscreen(Offscreen* s) {
  if (!s->dc) return;
  plat::SelectObject(s->dc, s->previous);
  plat::DeleteDC(s->dc);
  plat::DeleteObject(s->bitmap);
  *s = Offscreen{};
}

void StretchOffscreen(Offscreen* s, plat::HDC dc, const plat::RECT* src, const plat::RECT* dst) {
  // COLORONCOLOR drops surplus rows and columns when shrinking, where the default mode would
  // combine them and darken colours. The mode stays set on the target DC.
  plat::SetStretchBltMode(dc, plat::COLORONCOLOR);
  plat::StretchBlt(dc, dst->left, dst->top, dst->right - dst->left, dst->bottom - dst->top, s->dc, src->left, src->top,
                   src->right - src->left, src->bottom - src->top, plat::SRCCOPY);
}

uint32_t DrawPictureStretched(plat::HDC dc, MemHandle picture, uint32_t file, const plat::RECT* source,
                              const plat::RECT* destination) {
  const plat::RECT o = OriginRectOf(picture);
  Offscreen off;
  // Sized by the right and bottom edges, not by width and height, because the picture keeps its
  // own coordinates. An origin rectangle of (10, 20, 110, 70) needs 110 by 70 pixels, and the
  // source rectangle is in those same coordinates.
  if (!CreateOffscreen(&off, o.right, o.bottom)) return kPigNoMemory;
  const plat::POINT at{o.left, o.top};
  PictureDrawRequest q;
  q.dc = off.dc;
  q.picture = picture;
  q.file = file;
  q.origin = &at;
  const uint32_t result = DrawPicture(&q);
  // A failed drawing leaves the destination untouched.
  if (result == 0) StretchOffscreen(&off, dc, source, destination);
  FreeOffscreen(&off);
  return result;
}

// For an element (0, 0, 50, 50) and a clip (40, 10, 90, 90) it gives 1 and (40, 10, 50, 50).
// Rectangles that do not overlap, or only share an edge, give 0.
int IntersectClip(const plat::RECT* element, uintptr_t clip, plat::RECT* out) {
  return plat::IntersectRect(out, element, reinterpret_cast<const plat::RECT*>(clip)) ? 1 : 0;
}

uint32_t DrawPictureClipped(plat::HDC dc, MemHandle picture, uint32_t file, plat::POINT origin, const plat::RECT* clip,
                            PictureDrawRequest* q) {
  q->dc = dc;
  q->picture = picture;
  q->file = file;
  q->origin = &origin;
  q->outputOnly = 0;
  plat::RECT copy = *clip;
  // A caller's own callback is kept together with its user value; the clip argument then has no
  // effect.
  if (!q->clipCallback) {
    q->clipCallback = IntersectClip;
    q->userValue = reinterpret_cast<uintptr_t>(&copy);
  }
  const uint32_t result = DrawPicture(q);
  // The origin pointed at this call's parameter and would dangle after the return.
  q->origin = nullptr;
  // Removes only what was installed above. Left in place, the callback would make the next call
  // with this request skip its own clip and read a dead stack address.
  if (q->clipCallback == IntersectClip && q->userValue == reinterpret_cast<uintptr_t>(&copy)) {
    q->clipCallback = nullptr;
    q->userValue = 0;
  }
  return result;
}

uint32_t DrawPictureClippedOffset(plat::HDC dc, MemHandle picture, uint32_t file, const plat::RECT* a,
                                  const plat::RECT* b, PictureDrawRequest* q) {
  // With a at (10, 10) and b at (25, 40) the picture's origin becomes (15, 30), while the clip
  // stays at a.
  return DrawPictureClipped(dc, picture, file, {b->left - a->left, b->top - a->top}, a, q);
}

// Origins survive a change of mapping mode, so they are reset separately. Extents need no reset
// because MM_TEXT fixes them at one unit per pixel.
void ResetDcMapping(plat::HDC dc) {
  plat::SetMapMode(dc, plat::MM_TEXT);
  plat::SetWindowOrgEx(dc, 0, 0, nullptr);
  plat::SetViewportOrgEx(dc, 0, 0, nullptr);
}

void SetDcRectMapping(plat::HDC dc, const plat::RECT* vp, const plat::RECT* win) {
  // The mode comes first because GDI ignores extent calls in fixed modes such as MM_TEXT. With a
  // viewport (100, 50, 300, 150) and a window (0, 0, 400, 200), the logical point (200, 100) lands
  // on (200, 100): 100 + 200 * 200 / 400 and 50 + 100 * 100 / 200.
  plat::SetMapMode(dc, plat::MM_ANISOTROPIC);
  plat::SetViewportOrgEx(dc, vp->left, vp->top, nullptr);
  plat::SetViewportExtEx(dc, vp->right - vp->left, vp->bottom - vp->top, nullptr);
  plat::SetWindowOrgEx(dc, win->left, win->top, nullptr);
  plat::SetWindowExtEx(dc, win->right - win->left, win->bottom - win->top, nullptr);
}

uint32_t PreloadPictureMedia(uint32_t iconId) {
  const RecordId id = ResolveLibraryRefTarget(iconId);
  if (!id) return 0;
  MemHandle block = GetRecord(id);
  if (!block) {
    const int error = RecordLastError();
    // No block but no error either is taken as nothing to preload.
    if (error == 0) return 0;
    return error == static_cast<int>(kRecordNoMemory) ? kPigNoMemory : kPigRecordMissing;
  }
  PictureWalkContext walk;
  if (PictureWalkOpen(&walk, block, RecordIdSlot(id)) == kPigDone) {
    uint32_t icon = iconId;
    walk.head.user = &icon;
    walk.table.entries[kPigBitmapRef] = PreloadBitmap;
    walk.table.entries[kPigImage] = PreloadMedia;
    (void)PictureWalkRun(&walk);  // what could not be preloaded is loaded when it is drawn
  }
  PictureWalkClose(&walk);
  // The record is given back only after the walk is closed, since the walk reads its block.
  ReleaseRecord(id, 0);
  return 0;
}

int GetScreenBitsPerPixel() {
  plat::HDC screen = plat::GetDC(0);
  if (!screen) return 0;
  // Depth is bits per plane times planes: 8 bits in 1 plane give 8, and 1 bit in 4 planes gives 4.
  const int bits = plat::GetDeviceCaps(screen, plat::BITSPIXEL) * plat::GetDeviceCaps(screen, plat::PLANES);
  plat::ReleaseDC(0, screen);
  return bits;
}

int GetPaletteEntryCount(plat::HPALETTE palette) {
  // With a null buffer GetPaletteEntries returns the number of entries instead of copying them.
  return palette ? static_cast<int>(plat::GetPaletteEntries(palette, 0, 0, nullptr)) : 0;
}

MemHandle PaletteToLogPalette(plat::HPALETTE palette) {
  const int count = GetPaletteEntryCount(palette);
  if (count <= 0) return 0;
  // Four header bytes plus four per entry: 256 entries take 1028 bytes.
  MemHandle block = MemAlloc(4 + 4 * count, kMemMovableZero);
  if (!block) return 0;
  auto* p = static_cast<uint8_t*>(MemLock(block));
  // 0x300 is the version word that Windows expects at the start of a LOGPALETTE; the entry count
  // follows it.
  StoreU16LE(p, 0x300);
  StoreU16LE(p + 2, static_cast<uint16_t>(count));
  plat::GetPaletteEntries(palette, 0, static_cast<plat::UINT>(count), reinterpret_cast<plat::PALETTEENTRY*>(p + 4));
  MemUnlock(block);
  return block;
}

// Copies by way of a temporary LOGPALETTE block. The result is a separate palette that the caller
// must delete.
plat::HPALETTE CopyPaletteHandle(plat::HPALETTE palette) {
  MemHandle block = PaletteToLogPalette(palette);
  if (!block) return 0;
  plat::HPALETTE copy = CreatePaletteFromBlock(block);
  MemFree(block);
  return copy;
}

plat::COLORREF GetPaletteEntryRgb(plat::HPALETTE palette, int index) {
  plat::PALETTEENTRY e{};
  // A negative index is refused before the cast could turn it into a huge one; an index past the
  // end copies no entry. Both give 0, the same value as black.
  if (!palette || index < 0 || plat::GetPaletteEntries(palette, static_cast<plat::UINT>(index), 1, &e) != 1) return 0;
  return plat::RGB(e.peRed, e.peGreen, e.peBlue);
}

// Clears the image without releasing what it held, so close an open one first. Success must be
// matched by ClosePictureImage, which gives back the loaded record (kind 0) or the DC and bitmap
// (other kinds).
int OpenPictureImage(uint32_t icon, PictureImage* image, uint32_t kind) {
  *image = PictureImage{};
  const RecordId id = ResolveLibraryRefTarget(icon);
  if (!id) return 0;
  MemHandle picture = GetRecord(id);
  if (!picture) return 0;
  const plat::RECT o = OriginRectOf(picture);
  image->kind = kind;
  image->width = o.right - o.left;
  image->height = o.bottom - o.top;
  image->bounds = {0, 0, image->width, image->height};
  image->world = RecordIdSlot(id);
  image->icon = icon;
  if (kind == 0) {
    // The record is not released here: the picture handle is used at each drawing, so it stays
    // loaded until the image is closed.
    image->record = id;
    image->picture = picture;
    return 1;
  }
  // Rendered once: the picture on white in a bitmap of its size, in the current palette.
  int ok = 0;
  plat::HDC screen = plat::GetDC(0);
  plat::HBITMAP bm = image->width > 0 && image->height > 0
                         ? plat::CreateCompatibleBitmap(screen, image->width, image->height)
                         : 0;
  plat::HDC dc = bm ? plat::CreateCompatibleDC(screen) : 0;
  plat::ReleaseDC(0, screen);
  if (dc) {
    image->dc = dc;
    image->previousBitmap = plat::SelectObject(dc, bm);
    if (plat::HGDIOBJ palette = Display().GetCurrentPalette()) {
      image->previousPalette = plat::SelectPalette(dc, palette, 0);
      plat::RealizePalette(dc);
    }
    plat::PatBlt(dc, 0, 0, image->width, image->height, plat::WHITENESS);
    const plat::POINT zero{0, 0};
    ok = DrawPictureToDc(picture, image->world, dc, 0, icon, 0, &zero) == 0;
  }
  // The rendered bitmap no longer needs the picture, so its record goes back whether or not the
  // drawing worked.
  ReleaseRecord(id, 0);
  if (!ok) {
    if (dc) {
      if (image->previousPalette) plat::SelectPalette(dc, image->previousPalette, 0);
      plat::SelectObject(dc, image->previousBitmap);
      plat::DeleteDC(dc);
    }
    // Outside the DC test because the bitmap can exist when its DC could not be made.
    if (bm) plat::DeleteObject(bm);
    *image = PictureImage{};
    return 0;
  }
  return 1;
}

void DrawPictureImage(plat::HDC dc, const plat::RECT* rect, PictureImage* image) {
  if (image->kind == 0) {
    if (!image->picture) return;
    // Scales the picture's bounds onto the rectangle. The reset afterwards goes to plain text
    // mapping, not to the caller's earlier mapping, so a caller that needs its own must set it
    // again.
    SetDcRectMapping(dc, rect, &image->bounds);
    const plat::POINT zero{0, 0};
    DrawPictureToDc(image->picture, image->world, dc, 0, image->icon, 0, &zero);
    ResetDcMapping(dc);
    return;
  }
  if (!image->dc) return;
  plat::SetStretchBltMode(dc, plat::COLORONCOLOR);
  plat::StretchBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, image->dc, 0, 0,
                   image->width, image->height, plat::SRCCOPY);
}

// Clearing the image at the end makes a second close harmless: kind 0 with record 0 releases
// nothing.
void ClosePictureImage(PictureImage* image) {
  if (image->kind == 0) {
    if (image->record) ReleaseRecord(image->record, 0);
  } else if (image->dc) {
    if (image->previousPalette) plat::SelectPalette(image->dc, image->previousPalette, 0);
    // The image has no field for its bitmap; selecting the previous one back returns it, so that
    // it can be deleted after the DC.
    const plat::HGDIOBJ bm = plat::SelectObject(image->dc, image->previousBitmap);
    plat::DeleteDC(image->dc);
    plat::DeleteObject(bm);
  }
  *image = PictureImage{};
}

void InstallPicturePlainServices() {
  DisplayServices& d = Display();
  d.DrawPictureAtOrigin = DrawPictureAtOriginEntry;
  d.PreloadPictureMedia = [](uint32_t node) -> int32_t { return static_cast<int32_t>(PreloadPictureMedia(node)); };
  SetPictureLowMemoryCallback(ReleaseCachedMemory);
  // The zoom keeps its image inside a display-list record, which may move: the image travels as bytes.
  static_assert(sizeof(PictureImage) == kZoomImageSize && std::is_trivially_copyable_v<PictureImage>);
  LaterLinks& l = Later();
  // The result is turned round for this link: 0 means opened and 1 means failed, in which case the
  // bytes are not written.
  l.OpenPictureImage = [](uint32_t icon, uint8_t* bytes, int32_t flags) -> int32_t {
    PictureImage image;
    if (!OpenPictureImage(icon, &image, static_cast<uint32_t>(flags))) return 1;
    std::memcpy(bytes, &image, sizeof image);
    return 0;
  };
  l.DrawPictureImage = [](uint32_t dc, const uint8_t* bytes, const int32_t* r) {
    PictureImage image;
    // Works on a copy; drawing changes nothing in the image, so nothing is written back.
    std::memcpy(&image, bytes, sizeof image);
    const plat::RECT rect{r[0], r[1], r[2], r[3]};
    DrawPictureImage(dc, &rect, &image);
  };
  l.ClosePictureImage = [](uint8_t* bytes) {
    PictureImage image;
    std::memcpy(&image, bytes, sizeof image);
    ClosePictureImage(&image);
    // Zeroed bytes read back as a closed image, so closing the same record again releases nothing
    // twice.
    std::memset(bytes, 0, sizeof image);
  };
}
