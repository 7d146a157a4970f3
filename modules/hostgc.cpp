// Graphics contexts for modules: a window DC, a DIB in memory or a memory DC with a bitmap, with bounds,
// depth, the context record and Blit in the runtime's transfer modes (masks built where the mode needs one).
#include "modules/hostgc.h"

#include <cstdlib>
#include <cstring>

#include "display/dib.h"
#include "display/palette.h"
#include "display/pigplain.h"
#include "display/services.h"
#include "modules/hostservices.h"
#include "modules/qellib.h"
#include "platform/gdi.h"

namespace {

// Gives modules drawing contexts they call through slot tables, and copies pictures between them.
// Everything turns on the context record an object holds: its kind decides what the words after it
// mean, and queries, blits and clean-up branch on it. A blit or mask request reads its source
// through that object's own context slot, then works on the handles returned. Two flags settle who
// disposes of a context: one for a context to be given back, the other for a memory context
// deleted together with its bitmap. Masks are built from DIB bits, so a source that is a device
// context is first copied into a temporary DIB.
QelGcObject* Gc(const void* iface) { return HostOuter<QelGcObject>(iface); }

// These defaults stand until the bridge overwrites the table. Dispose just zeroes the caller's
// context word, and the rest fail without touching a device.
ImageLibraryGcCalls DefaultImageLibraryGc() {
  return ImageLibraryGcCalls{
      [](uintptr_t* context) { *context = 0; },
      [](uintptr_t, int32_t out[4]) -> QelResult {
        // As a parameter out is a pointer, so the size is spelled out as four elements; the caller
        // gets a zero rectangle along with the error.
        std::memset(out, 0, 4 * sizeof *out);
        return kQelNoObject;
      },
      [](uintptr_t, uint32_t*) -> QelResult { return kQelNoObject; },
      [](const uintptr_t*, const uintptr_t*, const int32_t*, const int32_t*, int32_t, const uint8_t*, const void*,
         const void*, plat::HRGN) -> QelResult { return kQelNotImplemented; },
  };
}
ImageLibraryGcCalls g_image_library = DefaultImageLibraryGc();

// For kinds 1, 2 and 3 the first word is the device context; for kind 7 it is an image-library
// context, so test the kind before calling this.
plat::HDC DcOf(const QelGcRecord& r) { return static_cast<plat::HDC>(r.w1); }

// Returns an owned context the way its kind demands: kind 7 to the image library, kind 1 to the
// window in w2, the others as a screen context of the presentation window. Borrowed contexts are
// left alone.
void GiveBack(QelGcObject* g) {
  if (!g->owns) return;
  if (g->record.kind == 7)
    g_image_library.Dispose(&g->record.w1);
  else if (g->record.kind == 1)
    plat::ReleaseDC(static_cast<plat::HWND>(g->record.w2), DcOf(g->record));
  else
    Display().ReleaseScreenDC(Display().PresentationWindowHandle, DcOf(g->record));
  // Cleared so that a second call, from a later attach or from the clean-up, releases nothing
  // twice.
  g->owns = 0;
}

// Kind 1 is a window's context with the window in w2, 2 a context with a DIB header in w2 and its
// bits in w3, 3 a context with a bitmap handle or 0 in w2, and 7 an image-library context.
bool KnownKind(uintptr_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 7; }

// The record is checked before the old context is given back, so a refused record leaves the
// object as it was. The lock is not tested here: GSetContext tests it and then comes through this
// function.
QelResult GAttach(const void* self, const QelGcRecord* record, int32_t owns, int32_t locked) {
  if (!record || !KnownKind(record->kind)) return kQelBadArgument;
  QelGcObject* g = Gc(self);
  GiveBack(g);
  g->record = *record;
  g->owns = owns ? 1 : 0;
  g->locked = locked ? 1 : 0;
  return kQelOk;
}

// Setting the flag also makes GcObjectCleanup delete the device context and the bitmap then
// selected in it, so call this just for a memory context the object is meant to dispose of.
QelResult GSetRestoreBitmap(const void* self, uint32_t bitmap) {
  QelGcObject* g = Gc(self);
  g->restore = 1;
  g->saved_bitmap = bitmap;
  return kQelOk;
}

// The rectangle comes out as left, top, right, bottom, whereas Rect4 starts with top. A viewport
// origin of (10, 20) with an extent of 300 by 200 gives 10, 20, 310, 220.
QelResult GGetBounds(const void* self, int32_t* out) {
  QelGcObject* g = Gc(self);
  if (!out) return kQelBadArgument;
  if (g->record.kind == 7) return g_image_library.Bounds(g->record.w1, out);
  plat::POINT origin{};
  plat::SIZE extent{};
  plat::GetViewportOrgEx(DcOf(g->record), &origin);
  plat::GetViewportExtEx(DcOf(g->record), &extent);
  out[0] = origin.x;
  out[1] = origin.y;
  out[2] = origin.x + extent.cx;
  out[3] = origin.y + extent.cy;
  return kQelOk;
}

// Bits per pixel counted over all planes, so one plane of 24 bits gives 24. The result is zeroed
// before the kind is looked at, and a null w2 for kinds 2 and 3 is a bad argument.
QelResult GGetDepth(const void* self, uint32_t* out) {
  QelGcObject* g = Gc(self);
  if (!out) return kQelBadArgument;
  *out = 0;
  switch (g->record.kind) {
    case 7:
      return g_image_library.Depth(g->record.w1, out);
    case 1:
      *out = static_cast<uint32_t>(plat::GetDeviceCaps(DcOf(g->record), plat::BITSPIXEL) *
                                   plat::GetDeviceCaps(DcOf(g->record), plat::PLANES));
      return kQelOk;
    case 2: {
      const auto* h = reinterpret_cast<const plat::BITMAPINFOHEADER*>(g->record.w2);
      if (!h) return kQelBadArgument;
      *out = static_cast<uint32_t>(h->biPlanes) * h->biBitCount;
      return kQelOk;
    }
    case 3: {
      plat::BITMAP bm{};
      if (!g->record.w2 || !plat::GetObjectA(static_cast<plat::HGDIOBJ>(g->record.w2), sizeof bm, &bm))
        return kQelBadArgument;
      *out = static_cast<uint32_t>(bm.bmPlanes) * bm.bmBitsPixel;
      return kQelOk;
    }
    // GAttach admits no other kind, so this answers for an object that has not been given a
    // context.
    default:
      return 0x800407D4;
  }
}

// The handles are copied, not the ownership: the object still gives its context back, and the copy
// is of use just as long as that context lives.
QelResult GGetContext(const void* self, QelGcRecord* out) {
  if (!out) return kQelBadArgument;
  *out = Gc(self)->record;
  return kQelOk;
}

QelResult GSetContext(const void* self, const QelGcRecord* record) {
  QelGcObject* g = Gc(self);
  // Contexts made by NewQelGcForDC and MaskContext are locked, which keeps a module from swapping
  // the device context under them.
  if (g->locked) return 0xFFFFFFFF;
  return GAttach(self, record, 0, 0);  // a module's own context: the host never gives it back
}

// Picks the GDI raster code for a transfer mode and the mask it needs: 0 none, 1 colour, 2 matte.
// A result of 0 means the mode is not supported, which GBlit reports as not implemented.
plat::DWORD RasterOperation(int32_t mode, int* mask) {
  *mask = 0;
  switch (mode) {
    case 0:
      return 0xCC0020;
    case 1:
    case 36:
      *mask = 1;
      // The code is SRCAND: the mask has turned the picture's area white beforehand, and white AND
      // picture leaves the picture.
      return 0x8800C6;
    case 8:
      *mask = 2;
      return 0x8800C6;
    case 2:
      return 0x440328;
    case 3:
      return 0xBB0226;
    case 4:
      return 0x330008;
    case 6:
      return 0x1100A6;
    default:
      return 0;
  }
}

// Bytes 3 and 7 are the is-RGB flags of the two colours and must be 0 or 1. No ink at all is valid
// and leaves the context's colours alone.
bool InkValid(const uint8_t* ink) { return !ink || (ink[3] <= 1 && ink[7] <= 1); }

// A packed DIB's sizes: the header with its colour table, and the bits of an uncompressed image.
bool DibSizes(const plat::BITMAPINFOHEADER* h, size_t* info, size_t* bits) {
  // A negative height marks a top-down image and is accepted, so users of the height take its
  // absolute value.
  if (!h || h->biSize < 40 || h->biWidth <= 0 || h->biHeight == 0) return false;
  // A zero count means the full table for depths up to 8 bits: 256 colours, or 1024 bytes, at 8
  // bits, and no table at 24.
  const uint32_t colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? (1u << h->biBitCount) : 0;
  *info = h->biSize + colours * 4 + (h->biCompression == plat::BI_BITFIELDS ? 12 : 0);
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  const uint64_t stride = ((uint64_t{static_cast<uint32_t>(h->biWidth)} * h->biBitCount + 31) / 32) * 4;
  *bits = h->biSizeImage ? h->biSizeImage : static_cast<size_t>(stride * std::labs(h->biHeight));
  return true;
}

// The field order matters beyond this file, as GBlit passes the address of top to the image
// library as an array of four integers.
struct Rect4 {
  int32_t top, left, bottom, right;
};

// Builds the mask of a DIB and draws it into the destination with MERGEPAINT; 0 or a result. *masked says
// whether a mask was drawn: a matte picture with no background area reaching its edges has none.
QelResult DrawMask(plat::HDC dc, const plat::BITMAPINFOHEADER* h, const void* bits, int kind, const Rect4& d,
                   const Rect4& r, int32_t source_y, bool* masked) {
  *masked = false;
  size_t info_bytes = 0, bits_bytes = 0;
  if (!DibSizes(h, &info_bytes, &bits_bytes)) return kQelBadArgument;
  MemHandle mask = 0;
  const int error = kind == 2 ? MakeMatteMask(reinterpret_cast<const uint8_t*>(h), info_bytes,
                                              static_cast<const uint8_t*>(bits), bits_bytes, &mask, 0xFFFFFF, 0)
                              : MakeColourMask(reinterpret_cast<const uint8_t*>(h), info_bytes,
                                               static_cast<const uint8_t*>(bits), bits_bytes, &mask, 0xFFFFFF, 0);
  if (error) return QelResultFromRuntimeError(error);
  if (!mask) return kQelOk;
  *masked = true;
  {
    // The inner block ends the lock before the handle is freed.
    MemLockGuard lock(mask);
    const auto* mh = lock.as<const plat::BITMAPINFOHEADER>();
    size_t mi = 0, mb = 0;
    // Header, table and bits must fit in the block before GDI is pointed at them.
    if (mh && DibSizes(mh, &mi, &mb) && static_cast<size_t>(MemSize(mask)) >= mi + mb) {
      // MERGEPAINT ORs the inverted mask into the destination, so black mask pixels turn white and
      // white ones change nothing. BLACKONWHITE keeps the black pixels when the mask shrinks.
      plat::SetStretchBltMode(dc, plat::BLACKONWHITE);
      plat::StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, r.left, source_y,
                          r.right - r.left, r.bottom - r.top, reinterpret_cast<const uint8_t*>(mh) + mi, mb,
                          reinterpret_cast<const plat::BITMAPINFO*>(mh), mi, plat::DIB_RGB_COLORS, 0xBB0226);
    }
  }
  MemFree(mask);
  return kQelOk;
}

QelResult GBlit(const void* self, const Rect4* dest, const void* source, const Rect4* src, int32_t mode,
                const uint8_t* ink, plat::HRGN clip) {
  if (!InkValid(ink)) return kQelBadArgument;
  if (!dest || !source || !src) return kQelBadArgument;
  QelGcRecord s{};
  if (QelResult r = QelCall(source, kGcSlotGetContext, &s)) return r;
  // An image-library source is drawn by the library, whatever kind the destination is. Each array
  // holds the five words of a record followed by two more.
  if (s.kind == 7) {
    QelGcObject* g = Gc(self);
    const uintptr_t from[7] = {s.kind, s.w1, s.w2, s.w3, s.w4, 16, 0};
    const uintptr_t to[7] = {g->record.kind, g->record.w1, g->record.w2, g->record.w3, g->record.w4, 0, 0};
    return g_image_library.Draw(from, to, &src->top, &dest->top, mode, ink, nullptr, nullptr, clip);
  }
  int mask = 0;
  plat::DWORD rop = RasterOperation(mode, &mask);
  // Unsupported modes leave here, before the destination's state is saved or changed.
  if (!rop) return kQelNotImplemented;
  // The picture is ANDed over the whitened mask; with no mask drawn every pixel is opaque, so it is copied
  // (ANDed over the destination it would take on the background's colours).
  bool masked = false;
  const auto maskless_copy = [&] {
    if (mask && !masked) rop = 0xCC0020;
  };
  QelGcObject* g = Gc(self);
  const plat::HDC dc = DcOf(g->record);
  // Clip region, ink colours and stretch mode are all changed below and undone by RestoreDC. Later
  // failures therefore go into result instead of returning early.
  const int saved = plat::SaveDC(dc);
  if (clip) plat::SelectClipRgn(dc, clip);
  const Rect4 d = *dest, r = *src;
  QelResult result = kQelOk;
  if (s.kind == 2) {
    const auto* h = reinterpret_cast<const plat::BITMAPINFOHEADER*>(s.w2);
    const void* bits = reinterpret_cast<const void*>(s.w3);
    size_t info_bytes = 0, bits_bytes = 0;
    if (!DibSizes(h, &info_bytes, &bits_bytes) || !bits) {
      result = kQelBadArgument;
    } else {
      // The source row is counted from the bottom of the picture: with 100 rows and a rectangle
      // covering rows 10 to 30, it is 100 - 30 = 70.
      const int32_t source_y = std::abs(h->biHeight) - r.bottom;
      // The mask goes down first, since the AND that follows relies on the whitened area; if it
      // fails the picture is not drawn either.
      if (mask) result = DrawMask(dc, h, bits, mask, d, r, source_y, &masked);
      maskless_copy();
      if (result == kQelOk) {
        if (ink) SetInkColours(dc, ink);
        plat::SetStretchBltMode(dc, h->biBitCount == 1 ? plat::BLACKONWHITE : plat::COLORONCOLOR);
        plat::StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, r.left, source_y,
                            r.right - r.left, r.bottom - r.top, bits, bits_bytes,
                            reinterpret_cast<const plat::BITMAPINFO*>(h), info_bytes, plat::DIB_RGB_COLORS, rop);
      }
    }
  } else {
    const plat::HDC sdc = DcOf(s);
    // Whether the bitmap selected into the source is 1-bit: swap a 1 x 1 bitmap in to learn it.
    const plat::HBITMAP probe = plat::CreateBitmap(1, 1, 1, 1, nullptr);
    // A bitmap can be selected just into a memory context. For a window source this yields 0, the
    // record below stays zero and the source counts as not 1-bit.
    const plat::HGDIOBJ selected = plat::SelectObject(sdc, probe);
    plat::BITMAP bm{};
    plat::GetObjectA(selected, sizeof bm, &bm);
    // The source gets its own bitmap back before the probe is deleted, because GDI does not delete
    // a bitmap that is still selected.
    plat::SelectObject(sdc, selected);
    plat::DeleteObject(probe);
    const bool one_bit = bm.bmBitsPixel == 1 && bm.bmPlanes == 1;
    // The DIB serves the mask alone; the picture itself is still stretched from the source
    // context.
    if (mask) {
      MemHandle dib = DibFromSelectedBitmap(sdc);
      if (!dib) {
        result = kQelOutOfMemory;
      } else {
        {
          MemLockGuard lock(dib);
          const auto* h = lock.as<const plat::BITMAPINFOHEADER>();
          size_t info_bytes = 0, bits_bytes = 0;
          if (h && DibSizes(h, &info_bytes, &bits_bytes) &&
              static_cast<size_t>(MemSize(dib)) >= info_bytes + bits_bytes) {
            result = DrawMask(dc, h, reinterpret_cast<const uint8_t*>(h) + info_bytes, mask, d, r,
                              std::abs(h->biHeight) - r.bottom, &masked);
          }
        }
        MemFree(dib);
      }
    }
    maskless_copy();
    if (result == kQelOk) {
      if (ink) SetInkColours(dc, ink);
      plat::SetStretchBltMode(dc, one_bit ? plat::BLACKONWHITE : plat::COLORONCOLOR);
      plat::StretchBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, sdc, r.left, r.top, r.right - r.left,
                       r.bottom - r.top, rop);
    }
  }
  plat::RestoreDC(dc, saved);
  return result;
}

// ---- Masks on request: the mask of a DIB as a device bitmap in a memory context that deletes both when
// the context is released.
QelResult MaskContext(const void* self, const plat::BITMAPINFOHEADER* h, const void* bits, int kind, int32_t flag,
                      void** out) {
  *out = nullptr;
  size_t info_bytes = 0, bits_bytes = 0;
  if (!DibSizes(h, &info_bytes, &bits_bytes) || !bits) return kQelBadArgument;
  MemHandle mask = 0;
  const auto* info = reinterpret_cast<const uint8_t*>(h);
  const auto* pixels = static_cast<const uint8_t*>(bits);
  // The flag changes just the last argument of the matte builder; the colour mask ignores it.
  const int error = kind == 2 ? MakeMatteMask(info, info_bytes, pixels, bits_bytes, &mask, 0xFFFFFF, flag ? 0 : 0xFFFFFF)
                              : MakeColourMask(info, info_bytes, pixels, bits_bytes, &mask, 0xFFFFFF, 0);
  if (error) return kQelOutOfMemory;
  // No mask is a success with a null result, so callers must test the pointer as well as the code.
  if (!mask) return kQelOk;
  QelResult r = kQelOutOfMemory;
  // From here on there is no early return, as the screen context must be released at the end. The
  // result starts as out of memory and changes when the object is made.
  const plat::HDC screen = Display().GetScreenDC();
  plat::HBITMAP bitmap = 0;
  {
    MemLockGuard lock(mask);
    const auto* mh = lock.as<const plat::BITMAPINFOHEADER>();
    size_t mi = 0, mb = 0;
    if (mh && DibSizes(mh, &mi, &mb) && static_cast<size_t>(MemSize(mask)) >= mi + mb) {
      // The bitmap takes the screen's format, and its height must be positive even where the DIB's
      // is negative.
      bitmap = plat::CreateCompatibleBitmap(screen, mh->biWidth, std::abs(mh->biHeight));
      if (bitmap && !plat::SetDIBits(screen, bitmap, 0, static_cast<plat::UINT>(std::abs(mh->biHeight)),
                                     reinterpret_cast<const uint8_t*>(mh) + mi, mb,
                                     reinterpret_cast<const plat::BITMAPINFO*>(mh), mi, plat::DIB_RGB_COLORS)) {
        plat::DeleteObject(bitmap);
        bitmap = 0;
      }
    }
  }
  MemFree(mask);
  if (bitmap) {
    const plat::HDC memory = plat::CreateCompatibleDC(screen);
    const plat::HGDIOBJ previous = memory ? plat::SelectObject(memory, bitmap) : 0;
    void* gc = nullptr;
    void* attach = nullptr;
    // One object is made with two interfaces: attach sets it up and is released, gc goes to the
    // caller.
    r = memory ? HostCreateWithInterface(HostOuter<QelInstance>(self), &qelid::kGcObject, &qelid::kGc, &gc,
                                         &qelid::kGcAttach, &attach)
               : kQelOutOfMemory;
    if (r == kQelOk) {
      const QelGcRecord record{3, memory, 0, 0, 0};
      // Not owned, because giving back would treat the memory context as a screen one; locked,
      // because the clean-up must find this same context.
      r = QelCall(attach, kGcAttachSlotAttach, &record, int32_t{0}, int32_t{1});
      // Done last: until the restore flag is set, the object's clean-up leaves the handles alone
      // and the failure branch below can delete them itself.
      if (r == kQelOk) QelCall(attach, kGcAttachSlotSetRestoreBitmap, static_cast<uint32_t>(previous));
      QelRelease(attach);
    }
    if (r == kQelOk) {
      *out = gc;  // its release deletes the bitmap and the memory context
    } else {
      if (gc) QelRelease(gc);
      if (memory) {
        // The bitmap must be out of the context before it can be deleted.
        plat::SelectObject(memory, previous);
        plat::DeleteDC(memory);
      }
      plat::DeleteObject(bitmap);
    }
  }
  Display().ReleaseScreenDC(Display().PresentationWindowHandle, screen);
  return r;
}

// A kind-2 source lends its header and bits as they are. Other sources need a device context in
// w1, from which a temporary DIB is made and freed after the mask is built.
QelResult MaskFromGc(const void* self, const void* source, void** out, int32_t flag, int kind) {
  if (!out || !source) return kQelBadArgument;
  *out = nullptr;
  QelGcRecord s{};
  if (QelResult r = QelCall(source, kGcSlotGetContext, &s)) return r;
  if (s.kind == 2)
    return MaskContext(self, reinterpret_cast<const plat::BITMAPINFOHEADER*>(s.w2),
                       reinterpret_cast<const void*>(s.w3), kind, flag, out);
  if (!s.w1) return kQelNotLoaded;
  MemHandle dib = DibFromSelectedBitmap(DcOf(s));
  if (!dib) return kQelOutOfMemory;
  QelResult r = kQelBadArgument;
  {
    MemLockGuard lock(dib);
    const auto* h = lock.as<const plat::BITMAPINFOHEADER>();
    size_t info_bytes = 0, bits_bytes = 0;
    if (h && DibSizes(h, &info_bytes, &bits_bytes) && static_cast<size_t>(MemSize(dib)) >= info_bytes + bits_bytes)
      r = MaskContext(self, h, reinterpret_cast<const uint8_t*>(h) + info_bytes, kind, flag, out);
  }
  MemFree(dib);
  return r;
}

QelResult MMatteFromGc(const void* self, const void* source, void** out, int32_t flag) {
  return MaskFromGc(self, source, out, flag, 2);
}
QelResult MColourFromGc(const void* self, const void* source, void** out, int32_t flag) {
  return MaskFromGc(self, source, out, flag, 1);
}
// The null test comes here because MaskContext clears the result at once; MaskFromGc makes its
// own.
QelResult MMatteFromDib(const void* self, const plat::BITMAPINFOHEADER* h, const void* bits, void** out, int32_t flag) {
  if (!out) return kQelBadArgument;
  return MaskContext(self, h, bits, 2, flag, out);
}
QelResult MColourFromDib(const void* self, const plat::BITMAPINFOHEADER* h, const void* bits, void** out,
                         int32_t flag) {
  if (!out) return kQelBadArgument;
  return MaskContext(self, h, bits, 1, flag, out);
}

#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)
}  // namespace

// Slot order is the contract with modules: after three shared entries come bounds at 3 through
// Blit at 7, matching QelGcSlot.
const QelProc kGcOps[] = {Q7_SHARED,          Q7_OP(GGetBounds), Q7_OP(GGetDepth),
                          Q7_OP(GGetContext), Q7_OP(GSetContext), Q7_OP(GBlit)};
const QelProc kGcAttachOps[] = {Q7_SHARED, Q7_OP(GAttach), Q7_OP(GSetRestoreBitmap)};
const QelProc kMaskOps[] = {Q7_SHARED, Q7_OP(MMatteFromGc), Q7_OP(MMatteFromDib), Q7_OP(MColourFromGc),
                            Q7_OP(MColourFromDib)};
#undef Q7_SHARED
#undef Q7_OP

// Bytes 0 to 3 set the text colour, 4 to 7 the background. 255, 128, 0, 1 gives the colour
// 0x0080FF; with a last byte of 0 the first is a palette index, and without a palette that colour
// is left unchanged.
void SetInkColours(plat::HDC dc, const uint8_t* ink) {
  const plat::HPALETTE palette = GetCurrentPalette();
  for (int part = 0; part < 2; ++part) {
    const uint8_t* c = ink + 4 * part;
    plat::COLORREF colour = 0;
    if (c[3]) {
      colour = static_cast<plat::COLORREF>(c[0] | c[1] << 8 | c[2] << 16);
    } else if (palette) {
      colour = GetPaletteEntryRgb(palette, c[0]);
    } else {
      continue;
    }
    if (part == 0)
      plat::SetTextColor(dc, colour);
    else
      plat::SetBkColor(dc, colour);
  }
}

// An owned context is given back. One with a restore bitmap gets that bitmap selected again, which
// frees the displaced one for deletion, and then the context is deleted. A context with neither
// flag is borrowed and stays untouched.
QelResult GcObjectCleanup(QelInstance* self) {
  auto* g = reinterpret_cast<QelGcObject*>(self);
  if (g->owns) {
    GiveBack(g);
  } else if (g->restore && g->record.w1 && g->record.kind != 7) {
    const plat::HDC dc = DcOf(g->record);
    const plat::HGDIOBJ displaced = plat::SelectObject(dc, g->saved_bitmap);
    if (displaced) plat::DeleteObject(displaced);
    plat::DeleteDC(dc);
  }
  return kQelOk;
}

// Returned by reference so that the bridge can fill the entries in place.
ImageLibraryGcCalls& ImageLibraryGc() { return g_image_library; }
void ResetImageLibraryGc() { g_image_library = DefaultImageLibraryGc(); }

QelResult NewQelGcForDC(QelLibrary* lib, plat::HDC dc, plat::HWND window, void** out) {
  *out = nullptr;
  void* gc = nullptr;
  void* attach = nullptr;
  if (QelResult r = QelCreateWithInterface(lib, &qelid::kGcObject, &qelid::kGc, &gc, &qelid::kGcAttach, &attach))
    return r;
  const QelGcRecord record = window ? QelGcRecord{1, dc, window, 0, 0} : QelGcRecord{3, dc, 0, 0, 0};
  // Neither owned nor given a restore bitmap, so releasing the object leaves dc alone; the caller
  // must keep dc valid for as long as the object is used.
  QelResult r = QelCall(attach, kGcAttachSlotAttach, &record, int32_t{0}, int32_t{1});
  QelRelease(attach);
  if (r) {
    QelRelease(gc);
    return r;
  }
  *out = gc;
  return kQelOk;
}
