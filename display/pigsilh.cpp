// Silhouettes: the silhouette table forces a black-on-white exclusive-or pen on every element and lets
// the base drawing table draw it; bitmaps are drawn as their mask, or as their image with every colour
// but the first turned white, with exclusive-or.
#include "display/pigsilh.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/record.h"
#include "display/drawshape.h"
#include "display/pigdraw.h"
#include "display/pigplain.h"
#include "display/pigutl.h"

namespace {

// Draws a picture so that painting it a second time at the same place removes it.
// DrawPictureSilhouette shifts the DC's window origin, builds a context and drawing frame on the
// stack and runs the picture through the silhouette table. The handlers there rewrite the run's
// shared pen, then go to the base table's handler for shapes, to a plain rectangle for text and
// OLE, or to SilhouetteDib for bitmaps. The base table must be locked as the fall-back before the
// run starts, and the origin and shape back colour are put back afterwards.
constexpr size_t kBiSize = 40;
constexpr uint8_t kMediaCroppedOwn = 100;     // the media object draws its own silhouette, cropped
constexpr uint8_t kMediaTransparentOwn = 101;  // and transparent

// Overwrites the state's pen in place, so it is called again before each shape or box: nothing
// here puts the old pen back. With keepFrame the picture's own frame setting survives, but the
// frame colours are still forced.
void ForcePen(DrawState* pen, bool keepFrame) {
  pen->drawMode = kModeInverse;
  pen->fill = 1;
  pen->fillForeColor = 0x000000;
  pen->fillBackColor = 0xFFFFFF;
  if (!keepFrame) pen->frame = 1;
  pen->frameForeColor = 0x000000;
  pen->frameBackColor = 0xFFFFFF;
  std::memset(pen->fillPatMono, 0, sizeof pen->fillPatMono);
  std::memset(pen->framePatMono, 0, sizeof pen->framePatMono);
}

plat::HDC DcOf(PictureContext* c) {
  PigDrawTail* t = PigDrawTailOf(c);
  return t ? t->dc : 0;
}

uint32_t SilhouetteShape(PictureContext* c) {
  ForcePen(&c->state->pen, false);
  return CallFallbackHandler(c);
}

// The rectangle fills bytes 6 to 13, hence the minimum length of 14. A shorter record is skipped
// with 0 and does not end the run.
uint32_t Box(PictureContext* c, bool keepFrame) {
  ForcePen(&c->state->pen, keepFrame);
  if (c->recordLength < 14) return 0;
  const plat::RECT r = PigRect(c->record + 6);
  DrawRectShape(DcOf(c), &c->state->pen, r.left, r.top, r.right, r.bottom, 0xFFFFFF);
  return 0;
}
uint32_t SilhouetteText(PictureContext* c) { return Box(c, false); }
uint32_t SilhouetteOle(PictureContext* c) { return Box(c, true); }

// In the cropped and transparent modes the media object draws itself, told by a private mode
// value. The mode is put back afterwards because later elements share this pen; in other modes a
// box with the picture's own frame stands in.
uint32_t SilhouetteMedia(PictureContext* c) {
  DrawState& pen = c->state->pen;
  if (pen.drawMode != kModeCropped && pen.drawMode != kModeTransparent) return Box(c, true);
  const uint8_t mode = pen.drawMode;
  pen.drawMode = mode == kModeCropped ? kMediaCroppedOwn : kMediaTransparentOwn;
  const uint32_t result = DrawPlainMedia(c);
  pen.drawMode = mode;
  return result;
}

// COLORREF keeps red in its low byte while a bitmap's colour entry starts with blue, so the order
// is turned round: 0x0000FF becomes the bytes 00 00 FF 00.
void PutQuad(uint8_t* at, plat::COLORREF c) {
  at[0] = static_cast<uint8_t>(c >> 16);
  at[1] = static_cast<uint8_t>(c >> 8);
  at[2] = static_cast<uint8_t>(c);
  at[3] = 0;
}

// The image (rows behind its header) or its mask, exclusive-ored onto the destination.
uint32_t SilhouetteDib(PictureContext* c, const uint8_t* image, size_t imageBytes, const uint8_t* mask,
                       size_t maskBytes, plat::RECT s, plat::RECT d) {
  plat::HDC dc = DcOf(c);
  // The image is checked even when only the mask will be drawn. A result of 0 means damaged,
  // otherwise it is the offset of the rows from the header.
  const size_t imageRows = PigCheckDib(image, imageBytes, 0, false);
  const size_t maskRows = mask ? PigCheckDib(mask, maskBytes, 0, true) : 0;
  if (!imageRows || (mask && !maskRows)) return kPigDamaged;
  const uint8_t* header = mask ? mask : image;
  // The colour block holds the image's own colours and no more than 256 of them.
  const int32_t count = mask ? 2 : std::clamp<int32_t>(DibColourCount(header, kBiSize), 0, 256);
  // Sized from the clamped count: 256 colours take 40 + 1024 = 1064 bytes. With a count of 0 there
  // is no table to recolour, and the rows are exclusive-ored with their own colours.
  std::vector<uint8_t> info(kBiSize + 4 * static_cast<size_t>(count), 0);
  std::memcpy(info.data(), header, kBiSize);
  StoreU32LE(info.data(), kBiSize);
  if (count > 0) {
    StoreU32LE(info.data() + 32, static_cast<uint32_t>(count));
    // Under exclusive-or black leaves the destination alone and white inverts it, so pixels of
    // index 0 do not show and the others flip.
    PutQuad(info.data() + kBiSize, 0x000000);
    for (int32_t i = 1; i < count; ++i) PutQuad(info.data() + kBiSize + 4 * static_cast<size_t>(i), 0xFFFFFF);
  }
  const uint8_t* rows = mask ? mask + maskRows : image + imageRows;
  const size_t rowBytes = mask ? maskBytes - maskRows : imageBytes - imageRows;
  plat::SetStretchBltMode(dc, plat::BLACKONWHITE);
  const int height = static_cast<int16_t>(LoadU32LE(header + 8) & 0xFFFF);
  // Source rows are counted from the bottom of the bitmap, so the top-down rectangle is turned
  // over: height 100 with s.bottom 30 starts at row 70.
  return StretchDibRetry(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left, height - s.bottom,
                         s.right - s.left, s.bottom - s.top, rows, rowBytes,
                         reinterpret_cast<plat::BITMAPINFO*>(info.data()), info.size(), plat::SRCINVERT,
                         plat::DIB_RGB_COLORS);
}

uint32_t SilhouetteBitmapInline(PictureContext* c) { return BitmapRecordInline(c, SilhouetteDib); }
uint32_t SilhouetteBitmapByReference(PictureContext* c) { return BitmapRecordByReference(c, SilhouetteDib); }

int CopyClip(const plat::RECT* rect, uintptr_t, plat::RECT* out) {
  *out = *rect;
  return 1;
}
uint32_t NoAux(PictureContext*, uintptr_t) { return 0; }

}  // namespace

void InitPictureSilhouetteHandlers(PigHandlerTable* t) {
  // The base handlers must go in first, since the assignments below replace only some of them; the
  // remaining opcodes keep their normal handling.
  InitPictureDrawHandlers(t);
  PigHandler* e = t->entries;
  for (uint16_t op : {kPigRect, kPigLine, kPigOval, kPigRoundRect, kPigPie, kPigArc, kPigPoly}) e[op] = SilhouetteShape;
  e[kPigText] = SilhouetteText;
  e[kPigOle] = SilhouetteOle;
  e[kPigImage] = SilhouetteMedia;
  e[kPigBitmapRef] = SilhouetteBitmapByReference;
  e[kPigBitmapInline] = SilhouetteBitmapInline;
}

uint32_t DrawPictureSilhouette(plat::HDC dc, MemHandle picture, uint32_t file, uint32_t iconId, int32_t x, int32_t y) {
  if (!picture) return kPigNull;
  PigHandlerTable* table = SilhouetteTable();
  if (!table) return kPigNoMemory;
  // 1. The picture's (x, y) shift.
  const plat::POINT before = GetDcWindowOrigin(dc);
  // Moving the window origin back moves the output forward: from origin 0, x = 10 gives -10, and
  // logical 0 lands 10 units to the right.
  SetDcWindowOrigin(dc, before.x - x, before.y - y);
  // 2. The context.
  struct {
    PictureContext head;
    PigDrawFrame frame;
  } s;
  // The frame's userValue carries this local's address, so it has to stay in scope until the run
  // is over.
  PlainDrawUser user{dc, 0, iconId, 2};
  DefaultDrawState(&s.frame.tail.state);
  s.frame.tail.dc = dc;
  s.frame.tail.userValue = reinterpret_cast<uintptr_t>(&user);
  s.frame.tail.clipCallback = CopyClip;
  s.frame.tail.auxCallback = NoAux;
  // 3. The run.
  uint32_t result = PictureOpen(&s.head, picture, file);
  if (result == kPigDone) {
    PigBindDrawFrame(&s.head, &s.frame);
    const plat::COLORREF back = SetShapeBackColour(0xFFFFFF);
    // SilhouetteShape reaches the base handlers through the fall-back table. The previous one is
    // kept and put back, so a silhouette can be drawn inside another run.
    PigHandlerTable* outer = LockFallbackTable();
    result = RunPictureSimple(&s.head, table, kPigLimit);
    UnlockFallbackTable(outer);
    PictureClose(&s.head);
    SetShapeBackColour(back);
  }
  // Done on the failed-open path too; DefaultDrawState has already set up the state by then.
  FreeColourTable(&s.frame.tail.state);
  // 4. The origin back.
  SetDcWindowOrigin(dc, before.x, before.y);
  return result;
}
