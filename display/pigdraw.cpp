// Drawing PIG pictures into a DC: placement through the window origin, the per-drawing handler entries,
// shapes through the drawing layer and bitmaps through StretchDIBits by draw mode.
#include "display/pigdraw.h"

#include <cstring>
#include <memory>

#include "base/byteio.h"
#include "base/record.h"
#include "display/dib.h"
#include "display/drawshape.h"
#include "platform/core.h"

namespace {

// Draws a stored picture into a DC by running its records through a handler table. DrawPicture
// opens the picture, binds a frame holding the DC, callbacks and drawing state, shifts the window
// origin, runs the records and closes it. Shape handlers ask the clip callback, then pass the
// state's pen to the drawing layer. Bitmap records are located and checked by two readers that
// hand them to DrawPictureDib, which paints in one or two passes with the state's colour table.
// The handler table, shape back colour and low-memory callback are shared between drawings.
constexpr size_t kBiSize = 40;
constexpr size_t kTableBlockBytes = kBiSize + 4 * kColourTableMinEntries;  // 1064
// White source pixels leave the destination as it is and black ones invert it: 1 XOR NOT d is d, 0
// XOR NOT d is NOT d.
constexpr plat::DWORD kRopNotXor = 0x990066;  // source XOR NOT destination

// One value for the whole module; SetShapeBackColour returns the old one so a caller can put it
// back.
plat::COLORREF g_shapeBack = 0xFFFFFF;
PigLowMemoryCallback g_lowMemory = nullptr;
// Built by the first DrawPicture and shared by later and nested ones. FreePictureDrawTable must
// not run during a drawing, which holds a pointer to the entries.
std::unique_ptr<PigHandlerTable> g_drawTable;

// A drawing's context: user points at its frame; a marker tells it from other uses.
struct DrawContext {
  PictureContext head;
  PigDrawFrame frame;
};
// Just the address counts: PigBindDrawFrame stores it in the frame and DrawOf compares it.
const char kDrawMarker = 0;

PigDrawFrame* DrawOf(PictureContext* c) {
  // The marker is read through user, so user must be null or point at readable memory of the
  // frame's layout.
  auto* d = static_cast<PigDrawFrame*>(c ? c->user : nullptr);
  return d && d->marker == &kDrawMarker ? d : nullptr;
}

// Stands in when the request has no clip callback: the rectangle is kept whole, and 1 lets the
// record be drawn.
int CopyClip(const plat::RECT* rect, uintptr_t, plat::RECT* out) {
  *out = *rect;
  return 1;
}
uint32_t NoAux(PictureContext*, uintptr_t) { return 0; }

// Asks the drawing's clip callback; false skips the record.
bool Clip(PictureContext* c, const plat::RECT& rect, plat::RECT* out) {
  PigDrawFrame* d = DrawOf(c);
  // A context without a bound frame is refused here, which is why shape handlers can follow
  // DrawOf(c) without a test once Clip has said yes.
  if (!d) return false;
  return d->tail.clipCallback(&rect, d->tail.userValue, out) != 0;
}

// ---- Shapes.

uint32_t ShapeRect(PictureContext* c) {
  plat::RECT r = PigRect(c->record + 2), unused;
  // Shapes use just the callback's yes or no and are drawn whole. A refusal returns 0, so the walk
  // moves on to the next record.
  if (!Clip(c, r, &unused)) return 0;
  DrawRectShape(DrawOf(c)->tail.dc, &c->state->pen, r.left, r.top, r.right, r.bottom, g_shapeBack);
  return 0;
}

uint32_t ShapeOval(PictureContext* c) {
  plat::RECT r = PigRect(c->record + 2), unused;
  if (!Clip(c, r, &unused)) return 0;
  DrawOvalShape(DrawOf(c)->tail.dc, &c->state->pen, r.left, r.top, r.right, r.bottom, g_shapeBack);
  return 0;
}

uint32_t ShapeRoundRect(PictureContext* c) {
  plat::RECT r = PigRect(c->record + 2), unused;
  if (!Clip(c, r, &unused)) return 0;
  DrawRoundRectShape(DrawOf(c)->tail.dc, &c->state->pen, r.left, r.top, r.right, r.bottom,
                     LoadU16LE(c->record + 10), LoadU16LE(c->record + 12), g_shapeBack);
  return 0;
}

uint32_t ShapePieOrArc(PictureContext* c) {
  plat::RECT r = PigRect(c->record + 2), unused;
  if (!Clip(c, r, &unused)) return 0;
  const plat::POINT a = PigPoint(c->record + 10), b = PigPoint(c->record + 14);
  // Pie and arc records share one layout, a rectangle and two points in 18 bytes, so the opcode
  // alone picks the call.
  auto draw = LoadU16LE(c->record) == kPigPie ? DrawPieShape : DrawArcShape;
  draw(DrawOf(c)->tail.dc, &c->state->pen, r.left, r.top, r.right, r.bottom, a.x, a.y, b.x, b.y, g_shapeBack);
  return 0;
}

uint32_t ShapeLine(PictureContext* c) {
  const plat::POINT a = PigPoint(c->record + 2), b = PigPoint(c->record + 6);
  const DrawState& pen = c->state->pen;
  plat::RECT r, unused;
  // A line record holds no rectangle to clip, so one is worked out from the end points, frame
  // width and arrow setting.
  LineShapeBounds(&r, a.x, a.y, b.x, b.y, static_cast<int16_t>(pen.frameWidth), pen.arrow);
  if (!Clip(c, r, &unused)) return 0;
  DrawLineShape(DrawOf(c)->tail.dc, &pen, a.x, a.y, b.x, b.y, g_shapeBack);
  return 0;
}

uint32_t ShapePoly(PictureContext* c) {
  const uint8_t* rec = c->record;
  // Points start at byte 16, so a 28-byte record has room for (28 - 16) / 4 = 3 of them.
  const int16_t count = LoadI16LE(rec + 14);
  // The points must lie in the record.
  if (count < 0 || 16 + 4 * static_cast<uint32_t>(count) > c->recordLength) return kPigDamaged;
  plat::RECT r = PigRect(rec + 6), unused;
  if (!Clip(c, r, &unused)) return 0;
  // This must come before the closing test, which reads point count - 1.
  if (count == 0) return 0;
  // The mode bit of value 8 asks for a closed outline. Points (0,0), (10,0), (10,10) get a fourth,
  // (0,0); nothing is added when the last point already equals the first.
  const bool closed = (c->state->pen.polyMode & 8) != 0 &&
                      std::memcmp(rec + 16, rec + 16 + 4 * (count - 1), 4) != 0;
  const int n = count + (closed ? 1 : 0);
  // The record's 16-bit pairs are widened to POINTs in a temporary block, with room for the
  // closing point.
  MemHandle block = MemAlloc(n * static_cast<int32_t>(sizeof(plat::POINT)), kMemMovable);
  if (!block) return kPigNoMemory;
  auto* points = static_cast<plat::POINT*>(MemLock(block));
  for (int i = 0; i < count; ++i) points[i] = PigPoint(rec + 16 + 4 * i);
  if (closed) points[count] = points[0];
  // A closed copy of 32767 points still fits the primitive's count only up to 32767.
  DrawPolygonShape(DrawOf(c)->tail.dc, &c->state->pen, points, static_cast<int16_t>(n > 32767 ? 32767 : n),
                   g_shapeBack);
  MemUnlock(block);
  MemFree(block);
  return 0;
}

// ---- Comments and bitmaps.

uint32_t Comment(PictureContext* c) {
  // The callback's result is dropped, so a comment cannot end the drawing. The 8-byte fixed part
  // keeps the size from wrapping; a bare comment passes size 0.
  if (c->commentCallback)
    c->commentCallback(c, LoadU16LE(c->record + 6), c->record + 8, c->recordLength - 8);
  return 0;
}

uint32_t BitmapInline(PictureContext* c) { return BitmapRecordInline(c, DrawPictureDib); }
uint32_t BitmapByReference(PictureContext* c) { return BitmapRecordByReference(c, DrawPictureDib); }

bool IsWhite(const uint8_t* quad) { return quad[0] == 0xFF && quad[1] == 0xFF && quad[2] == 0xFF; }
void PutQuad(uint8_t* at, plat::COLORREF c) {
  // A COLORREF has red in its low byte while the table entry starts with blue: 0x332211 is stored
  // as 33 22 11 00.
  at[0] = static_cast<uint8_t>(c >> 16);
  at[1] = static_cast<uint8_t>(c >> 8);
  at[2] = static_cast<uint8_t>(c);
  at[3] = 0;
}

// A 1-bit pass (mask or white key): the header of the 1-bit bitmap with a two-entry table of its own,
// ORed onto the destination.
uint32_t OnePass(plat::HDC dc, const uint8_t* header, const uint8_t* rows, size_t rowBytes, plat::COLORREF entry0,
                 plat::COLORREF entry1, const plat::RECT& d, const plat::RECT& s) {
  struct {
    plat::BITMAPINFOHEADER h;
    plat::RGBQUAD q[2];
  } info;
  std::memcpy(&info.h, header, kBiSize);
  // Just 40 bytes were copied, so the size is set to match even when the stored header is longer.
  info.h.biSize = kBiSize;
  info.h.biClrUsed = 2;
  PutQuad(reinterpret_cast<uint8_t*>(&info.q[0]), entry0);
  PutQuad(reinterpret_cast<uint8_t*>(&info.q[1]), entry1);
  // Shrinking in this mode ORs dropped pixels into their neighbours, so thin white parts of the
  // mask survive.
  plat::SetStretchBltMode(dc, plat::WHITEONBLACK);
  // Source rectangles count from the top, StretchDIBits from the bottom row: with height 100 and a
  // source from 10 to 30, the source y is 100 - 30 = 70.
  const int height = static_cast<int16_t>(LoadU32LE(header + 8) & 0xFFFF);
  return StretchDibRetry(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left, height - s.bottom,
                         s.right - s.left, s.bottom - s.top, rows, rowBytes,
                         reinterpret_cast<plat::BITMAPINFO*>(&info), sizeof info, plat::SRCPAINT, plat::DIB_RGB_COLORS);
}

// A compressed image on a device that is not a raster display: expanded through a device bitmap first.
bool DrawExpanded(plat::HDC dc, uint8_t* table, const uint8_t* rows, size_t rowBytes, plat::UINT use,
                  const plat::RECT& s, const plat::RECT& d, plat::DWORD rop) {
  plat::HDC screen = plat::GetDC(0);
  // CBM_INIT makes GDI decode the compressed rows into a screen bitmap, with colours from the
  // table.
  plat::HBITMAP bm = plat::CreateDIBitmap(screen, reinterpret_cast<plat::BITMAPINFOHEADER*>(table), plat::CBM_INIT,
                                          rows, rowBytes, reinterpret_cast<plat::BITMAPINFO*>(table),
                                          kTableBlockBytes, use);
  plat::ReleaseDC(0, screen);
  // A false result sends the caller back to drawing the compressed rows directly, so failure here
  // does not end the walk.
  if (!bm) return false;
  MemHandle dib = BitmapToDib(bm, 0, 0, 0);
  plat::DeleteObject(bm);
  if (!dib) return false;
  const int ok = DrawDib(dc, dib, &s, &d, rop);
  MemFree(dib);
  return ok != 0;
}

}  // namespace

PigDrawTail* PigDrawTailOf(PictureContext* c) {
  PigDrawFrame* d = DrawOf(c);
  return d ? &d->tail : nullptr;
}

void PigBindDrawFrame(PictureContext* c, PigDrawFrame* frame) {
  frame->marker = &kDrawMarker;
  c->user = frame;
  // Both pointers lead into the frame, so it must outlive the run.
  c->state = c->baseState = &frame->tail.state;
}

PigDrawFrame* PigDrawFrameOf(PictureContext* c) { return DrawOf(c); }

plat::COLORREF GetShapeBackColour() { return g_shapeBack; }
plat::COLORREF SetShapeBackColour(plat::COLORREF colour) {
  const plat::COLORREF old = g_shapeBack;
  g_shapeBack = colour;
  return old;
}
void SetPictureLowMemoryCallback(PigLowMemoryCallback callback) { g_lowMemory = callback; }
// Without a callback the answer is 0, which makes StretchDibRetry give up.
uint32_t CallPictureLowMemoryCallback() { return g_lowMemory ? g_lowMemory() : 0; }

void InitPictureDrawHandlers(PigHandlerTable* t) {
  InstallPigStateHandlers(t);
  PigHandler* e = t->entries;
  // These opcodes draw nothing by default. Entries 152, 153 and 154 are replaced by DrawPicture
  // for the length of a run.
  for (uint16_t op : {12, 16, 44, 48, 0, 4, 5, 8, 64, 65, 152, 153, 154}) e[op] = PigNoOp;
  e[kPigComment] = Comment;
  e[kPigBitmapRef] = BitmapByReference;
  e[kPigBitmapInline] = BitmapInline;
  e[kPigRect] = ShapeRect;
  e[kPigLine] = ShapeLine;
  e[kPigOval] = ShapeOval;
  e[kPigRoundRect] = ShapeRoundRect;
  e[kPigPie] = ShapePieOrArc;
  e[kPigArc] = ShapePieOrArc;
  e[kPigPoly] = ShapePoly;
}

void FreePictureDrawTable() { g_drawTable.reset(); }

uint32_t DrawPicture(const PictureDrawRequest* q) {
  DrawContext d;
  const uint32_t opened = PictureOpen(&d.head, q->picture, q->file);
  // A null picture is reported as kPigCannotOpen, while a damaged one keeps its own code. The DC
  // has not been touched yet.
  if (opened == kPigNull) return kPigCannotOpen;
  if (opened != kPigDone) return opened;
  // The window origin the caller's DC carries: the shift is made relative to it.
  const plat::POINT before = GetDcWindowOrigin(q->dc);
  if (!g_drawTable) {
    g_drawTable = std::make_unique<PigHandlerTable>();
    InitPictureDrawHandlers(g_drawTable.get());
  }
  // The frame's table handle starts at 0 and is left alone here, so each drawing builds a colour
  // table of its own.
  DefaultDrawState(&d.frame.tail.state);
  d.frame.tail.dc = q->dc;
  d.frame.tail.userValue = q->userValue;
  // Substitutes for missing callbacks let the handlers call them without null tests.
  d.frame.tail.clipCallback = q->clipCallback ? q->clipCallback : CopyClip;
  d.frame.tail.auxCallback = q->auxCallback ? q->auxCallback : NoAux;
  d.frame.tail.auxValue = q->auxValue;
  PigBindDrawFrame(&d.head, &d.frame);
  d.head.commentCallback = q->commentCallback;

  const plat::RECT origin = PigRect(d.head.base + kPigHeaderOriginOffset);
  const plat::POINT at = q->origin ? *q->origin : plat::POINT{d.head.placement[0], d.head.placement[1]};
  // GDI subtracts the window origin from coordinates. With origin.left 100, at.x 20 and an earlier
  // origin of 0 it becomes 80, so a record's x of 100 lands at 20.
  SetDcWindowOrigin(q->dc, before.x + origin.left - at.x, before.y + origin.top - at.y);

  // The four per-drawing entries are put back afterwards, so a handler may start a drawing of its own.
  PigHandler* e = g_drawTable->entries;
  const PigHandler saved152 = e[kPigText], saved153 = e[kPigOle], saved154 = e[kPigImage],
                   saved84 = e[kPigPaletteIndices];
  // With outputOnly the opcode 84 handler is taken out too, so palette indices do not replace the
  // table's colours.
  if (q->outputOnly) {
    e[kPigText] = nullptr;
    e[kPigPaletteIndices] = nullptr;
  } else {
    e[kPigText] = q->textHandler;
  }
  e[kPigOle] = q->oleHandler;
  e[kPigImage] = q->mediaHandler;
  const uint32_t result = RunPictureSimple(&d.head, g_drawTable.get(), kPigLimit);
  // Restored after a failed run too, because the table outlives this drawing and an enclosing one
  // may still be using it.
  e[kPigText] = saved152;
  e[kPigOle] = saved153;
  e[kPigImage] = saved154;
  if (q->outputOnly) e[kPigPaletteIndices] = saved84;

  // This unlocks the picture; the handle remains the caller's, so the result is not needed.
  PictureClose(&d.head);
  FreeColourTable(&d.frame.tail.state);
  // With outputOnly the DC keeps the shifted origin.
  if (!q->outputOnly) SetDcWindowOrigin(q->dc, before.x, before.y);
  return result;
}

uint32_t DrawPictureDib(PictureContext* c, const uint8_t* image, size_t imageBytes, const uint8_t* mask,
                        size_t maskBytes, plat::RECT s, plat::RECT dst) {
  PigDrawFrame* d = DrawOf(c);
  if (!d) return 0;
  plat::HDC dc = d->tail.dc;
  PigState* st = c->state;
  // Both buffers begin at their header, hence offset 0. A mask is optional, but one that fails its
  // check stops the drawing.
  const size_t imageRows = PigCheckDib(image, imageBytes, 0, false);
  const size_t maskRows = mask ? PigCheckDib(mask, maskBytes, 0, true) : 0;
  if (!imageRows || (mask && !maskRows)) return kPigDamaged;

  // 1. The colour-table block, made now when no colour table came before.
  const bool isNew = !st->colourTable;
  if (isNew && !EnsureColourTable(st, kColourTableMinEntries)) return kPigNoMemory;
  // 2. The part to draw.
  plat::RECT cut;
  if (!Clip(c, dst, &cut)) return 0;
  // 3. A bitmap with no width or height on either side has nothing to draw, and would divide by zero.
  const int sw = s.right - s.left, sh = s.bottom - s.top, dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return 0;
  if (sw > 0 && sh > 0 && dw > 0 && dh > 0) {
    // Source and destination are cut together when one height is a whole multiple of the other. 50
    // to 100 qualifies; 50 to 75 leaves a remainder of 25, and both rectangles stay whole.
    const int big = dh > sh ? dh : sh, small = dh > sh ? sh : dh;
    if (big % small == 0) {
      // Offsets are scaled to the source and rounded up: cutting 25 of 100 destination pixels from
      // a 50-pixel source gives (25 * 50 + 99) / 100 = 13.
      const int64_t l = s.left + ((static_cast<int64_t>(cut.left) - dst.left) * sw + dw - 1) / dw;
      const int64_t t = s.top + ((static_cast<int64_t>(cut.top) - dst.top) * sh + dh - 1) / dh;
      s.right = static_cast<int>(l + ((static_cast<int64_t>(cut.right) - cut.left) * sw + dw - 1) / dw);
      s.bottom = static_cast<int>(t + ((static_cast<int64_t>(cut.bottom) - cut.top) * sh + dh - 1) / dh);
      // The old left, top and dst are used in the sums above, so they are replaced last.
      s.left = static_cast<int>(l);
      s.top = static_cast<int>(t);
      dst = cut;
    }
  }

  // 4. The image's header into the block; its colours stay as the last colour table left them.
  auto* table = static_cast<uint8_t*>(MemLock(st->colourTable));
  std::memcpy(table, image, kBiSize);
  // Entries start at byte 40 of the block whatever the image's own header size, so the copied size
  // is overwritten.
  StoreU32LE(table, kBiSize);
  const uint16_t planes = LoadU16LE(image + 12), bits = LoadU16LE(image + 14);
  // A block made just now is zero-filled and holds no colours, so only a 24-bit image goes on
  // without an earlier table.
  if (isNew && planes * bits != 24) {
    MemUnlock(st->colourTable);
    return kPigNoMemory;
  }
  const uint8_t* rows = image + imageRows;
  const size_t rowBytes = imageBytes - imageRows;
  const bool oneBit = bits == 1;
  const uint8_t mode = st->pen.drawMode;

  // 5. The passes and the image pass's raster operation.
  bool maskPass = false, keyPass = false, imagePass = true;
  plat::DWORD rop = plat::SRCCOPY;
  switch (mode) {
    case kModeCropped:
    case kModeTransparent:
      // A 1-bit transparent image is keyed by its own white entry and ignores a mask; with no
      // white entry it is copied whole.
      if (oneBit && mode == kModeTransparent) {
        if (IsWhite(table + kBiSize) || IsWhite(table + kBiSize + 4)) {
          keyPass = true;
          rop = plat::SRCAND;
        }
      } else if (mask) {
        // The mask pass turns the destination white where mask bits are 1, and SRCAND then lays
        // the image there. Elsewhere white image pixels leave the destination alone.
        maskPass = true;
        rop = plat::SRCAND;
      }
      break;
    case kModeInverse: rop = kRopNotXor; break;
    case kModeErase:
      // Erasing a 1-bit image needs just the key pass, which whitens its non-white pixels. Deeper
      // images use MERGEPAINT, NOT source OR destination: black gives white, and white changes
      // nothing.
      if (oneBit) {
        keyPass = true;
        imagePass = false;
      } else {
        rop = plat::MERGEPAINT;
      }
      break;
    default: break;
  }

  uint32_t result = 0;
  // 6. The first pass: the mask, or the image's own pixels as a key of its white entry.
  if (maskPass) {
    result = OnePass(dc, mask, mask + maskRows, maskBytes - maskRows, 0x000000, 0xFFFFFF, dst, s);
  } else if (keyPass) {
    // With entry 0 white, 0 bits OR in black and change nothing while 1 bits turn the destination
    // white. The test has to come before the image pass overwrites both entries.
    const bool whiteFirst = IsWhite(table + kBiSize);
    result = OnePass(dc, image, rows, rowBytes, whiteFirst ? 0x000000 : 0xFFFFFF, whiteFirst ? 0xFFFFFF : 0x000000,
                     dst, s);
  }
  // 8. The image pass.
  if (result == 0 && imagePass) {
    const plat::UINT use = st->colourUse ? plat::DIB_PAL_COLORS : plat::DIB_RGB_COLORS;
    if (oneBit) {
      // A 1-bit image takes its colours from the pen: 0 bits get the back colour, 1 bits the fore
      // colour.
      PutQuad(table + kBiSize, st->pen.fillBackColor);
      PutQuad(table + kBiSize + 4, st->pen.fillForeColor);
      // When a 1-bit image shrinks, this mode keeps black pixels; COLORONCOLOR below drops surplus
      // lines without mixing colours.
      plat::SetStretchBltMode(dc, plat::BLACKONWHITE);
    } else {
      plat::SetStretchBltMode(dc, plat::COLORONCOLOR);
    }
    const uint32_t compression = LoadU32LE(table + 16);
    bool done = false;
    if (compression != 0 && plat::GetDeviceCaps(dc, plat::TECHNOLOGY) != plat::DT_RASDISPLAY)
      done = DrawExpanded(dc, table, rows, rowBytes, use, s, dst, rop);
    // Reached for plain images, for raster displays and when expanding failed.
    if (!done) {
      const int height = LoadI32LE(table + 8);
      result = StretchDibRetry(dc, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, s.left,
                               height - s.bottom, s.right - s.left, s.bottom - s.top, rows, rowBytes,
                               reinterpret_cast<plat::BITMAPINFO*>(table), kTableBlockBytes, rop, use);
    }
  }
  MemUnlock(st->colourTable);
  return result;
}

uint32_t StretchDibRetry(plat::HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                         const void* bits, size_t bitsBytes, plat::BITMAPINFO* info, size_t infoBytes,
                         plat::DWORD rop, plat::UINT colourUse) {
  plat::BITMAPINFOHEADER& h = info->bmiHeader;
  const int bmWidth = static_cast<int16_t>(h.biWidth & 0xFFFF);
  const int bmHeight = static_cast<int16_t>(h.biHeight & 0xFFFF);
  // A source running past the bitmap is cut: width 100, sx 90 and sw 20 leave 10. The destination
  // keeps its size.
  if (sw > bmWidth - sx) sw = bmWidth - sx;
  if (sh > bmHeight - sy) sh = bmHeight - sy;
  // A count of 0 stands for the full 16 colours of a 4-bit image. The change is made in the
  // caller's header.
  if (h.biClrUsed == 0 && h.biBitCount == 4) h.biClrUsed = 16;
  if (sw <= 0 || sh <= 0) return 0;
  for (;;) {
    // An error left by an earlier call must not be taken for this one's.
    plat::SetLastError(0);
    if (plat::StretchDIBits(dc, x, y, width, height, sx, sy, sw, sh, bits, bitsBytes, info, infoBytes, colourUse,
                            rop) != 0)
      return 0;
    // Only a want of memory is worth freeing caches for; an image the GDI refuses stays undrawn.
    if (plat::GetLastError() != plat::ERROR_NOT_ENOUGH_MEMORY) return 0;
    // The whole destination: a one-pixel-high image is still visible.
    const plat::RECT area{x, y, x + width, y + height};
    const bool visible = plat::RectVisible(dc, &area) != 0;
    // A nonzero answer leads to another try if the area is visible, so the callback has to return
    // 0 once it can free nothing more, or the loop could run on.
    if (!CallPictureLowMemoryCallback()) return kPigNoMemory;
    if (!visible) return 0;
  }
}

uint32_t BitmapRecordInline(PictureContext* c, PigDibDrawer draw) {
  const uint8_t* r = c->record;
  const uint32_t length = c->recordLength;
  // The loop checked both headers; the rows follow them inside the record.
  const size_t image = PigInlineImageOffset(r);
  const size_t mask = PigInlineMaskOffset(r);
  if (!PigCheckDib(r, length, image, false) || (mask && !PigCheckDib(r, length, mask, true))) return kPigDamaged;
  // The sizes run from each header to the record's end, so the drawer can check from offset 0. The
  // source rectangle is at 10, the destination at 18.
  return draw(c, r + image, length - image, mask ? r + mask : nullptr, mask ? length - mask : 0,
                        PigRect(r + 10), PigRect(r + 18));
}

uint32_t BitmapRecordByReference(PictureContext* c, PigDibDrawer draw) {
  const uint8_t* r = c->record;
  // The bitmap is looked up in the picture's own file, by the low 16 bits of the field at 10.
  const RecordId id = MakeRecordId(c->file, LoadU32LE(r + 10) & 0xFFFF);
  MemHandle block = GetRecord(id);
  if (!block) return kPigRecordMissing;
  const auto* data = static_cast<const uint8_t*>(MemLock(block));
  const size_t size = static_cast<size_t>(MemSize(block));
  // These offsets count from the start of the fetched block, unlike the inline record's, which
  // count from the end of their own fields.
  const uint32_t imageAt = LoadU32LE(r + 46);
  const uint32_t maskAt = LoadU32LE(r + 42);
  // Here 0 is not the sign for a missing mask; all ones is.
  const bool hasMask = maskAt != 0xFFFFFFFFu;
  uint32_t result;
  if (!PigCheckDib(data, size, imageAt, false) || (hasMask && !PigCheckDib(data, size, maskAt, true)))
    result = kPigDamaged;
  else
    result = draw(c, data + imageAt, size - imageAt, hasMask ? data + maskAt : nullptr,
                            hasMask ? size - maskAt : 0, PigRect(r + 14), PigRect(r + 22));
  // Both outcomes meet here, so the lock and the fetched record are given back after a failed
  // check as well. A drawer must not keep the pointers it was passed.
  MemUnlock(block);
  ReleaseRecord(id, 0);
  return result;
}
