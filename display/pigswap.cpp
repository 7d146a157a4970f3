// The picture byte-order conversion: the conversion table and context, the body of each record, and
// the rebuilding of palette-index records for the running piece's palette.
#include "display/pigswap.h"

#include <cstring>

#include "base/byteio.h"
#include "base/swap.h"
#include "display/pig.h"
#include "display/services.h"
#include "platform/gdi.h"
#include "text/services.h"

namespace {

constexpr size_t kBlockHeader = 40;
constexpr uint32_t kBlockEntries = 256;
constexpr size_t kBlockSize = kBlockHeader + 4 * kBlockEntries;  // 1064

struct SwapContext {
  PictureContext head;
  uint32_t fromOther = 0;
  uint32_t paletteChecksum = 0;
  plat::HPALETTE palette = 0;
  MemHandle colourBlock = 0;  // the last colour table: a bitmap header and room for 256 entries
  PigState state;
};

SwapContext& Swap(PictureContext* c) { return *static_cast<SwapContext*>(c->user); }

PigOleSwap g_oleSwap = nullptr;
PigHandlerTable g_table;
bool g_built = false;

// The fields of one record's body; a field past the record marks it damaged and is left alone.
class Body {
 public:
  explicit Body(PictureContext* c) : r_(c->record), length_(c->recordLength) {}
  void U16(size_t at) {
    if (Fits(at, 2)) StoreU16LE(r_ + at, ByteSwap16(LoadU16LE(r_ + at)));
  }
  void U32(size_t at) {
    if (Fits(at, 4)) StoreU32LE(r_ + at, ByteSwap32(LoadU32LE(r_ + at)));
  }
  // A point (y, x on the other side) is one 32-bit unit reversed, a rectangle two.
  void Point(size_t at) { U32(at); }
  void Rect(size_t at) {
    U32(at);
    U32(at + 4);
  }
  void Points(size_t at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Point(at + 4 * static_cast<size_t>(i));
  }
  // A 40-byte bitmap header; its colour table and rows are the same in both orders.
  void DibHeader(size_t at) {
    if (!Fits(at, kBlockHeader)) return;
    for (size_t f : {0, 4, 8}) U32(at + f);
    U16(at + 12);
    U16(at + 14);
    for (size_t f = 16; f < 40; f += 4) U32(at + f);
  }
  bool Fits(size_t at, size_t width) {
    if (at <= length_ && length_ - at >= width) return true;
    ok_ = false;
    return false;
  }
  uint32_t LoadU32(size_t at) const { return at + 4 <= length_ ? LoadU32LE(r_ + at) : 0; }
  uint8_t* bytes() const { return r_; }
  uint32_t length() const { return length_; }
  uint32_t Result() const { return ok_ ? 0 : kPigDamaged; }
  void Damaged() { ok_ = false; }

 private:
  uint8_t* r_;
  uint32_t length_;
  bool ok_ = true;
};

bool FromOther(PictureContext* c) { return Swap(c).fromOther != 0; }

// A count field read in this program's order: after its conversion when coming from the other order,
// before it when going there.
template <typename Convert>
uint32_t CountAround(PictureContext* c, Body& b, size_t at, Convert convert) {
  if (FromOther(c)) {
    convert();
    return b.LoadU32(at);
  }
  const uint32_t n = b.LoadU32(at);
  convert();
  return n;
}

uint32_t Header(PictureContext* c) {
  Body b(c);
  b.U32(14);
  b.U32(18);  // the reserved word at 22 stays as it is
  b.Rect(26);
  b.Rect(34);
  return b.Result();
}

uint32_t Comment(PictureContext* c) {
  Body b(c);
  b.U16(6);
  return b.Result();
}

uint32_t FrameSize(PictureContext* c) {
  Body b(c);
  b.U16(2);  // width stays first in both orders
  b.U16(4);
  return b.Result();
}

uint32_t PaletteIndices(PictureContext* c) {
  SwapContext& s = Swap(c);
  Body b(c);
  const uint32_t count = CountAround(c, b, 6, [&] {
    b.U32(6);
    b.U32(10);
  });
  if (!s.palette || !s.colourBlock || b.Result()) return b.Result();
  MemLockGuard block(s.colourBlock);
  const auto* t = static_cast<const uint8_t*>(block.get());
  const uint32_t used = LoadU32LE(t + 32);
  uint32_t n = used ? used : kBlockEntries;
  if (n > kBlockEntries) n = kBlockEntries;
  if (n > count) n = count;
  if (n > b.length() - 14) n = b.length() - 14;
  uint8_t* indices = b.bytes() + 14;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* q = t + kBlockHeader + 4 * static_cast<size_t>(i);  // blue, green, red, 0
    const plat::UINT nearest = plat::GetNearestPaletteIndex(s.palette, plat::RGB(q[2], q[1], q[0]));
    if (nearest < 256) indices[i] = static_cast<uint8_t>(nearest);
  }
  StoreU32LE(b.bytes() + 10, s.fromOther ? s.paletteChecksum : ByteSwap32(s.paletteChecksum));
  return 0;
}

uint32_t ColourTable(PictureContext* c) {
  SwapContext& s = Swap(c);
  Body b(c);
  const uint32_t count = CountAround(c, b, 6, [&] { b.U32(6); });
  if (!s.colourBlock) return b.Result();
  uint32_t n = count;
  if (n > (b.length() - 10) / 4) n = (b.length() - 10) / 4;
  if (n > kBlockEntries) n = kBlockEntries;
  MemLockGuard block(s.colourBlock);
  auto* t = static_cast<uint8_t*>(block.get());
  std::memcpy(t + kBlockHeader, b.bytes() + 10, 4 * static_cast<size_t>(n));
  StoreU32LE(t + 32, n);
  return b.Result();
}

// 96: the fixed fields, and the inline hit mask's header, which the offset at +50 leads to.
uint32_t BitmapRef(PictureContext* c) {
  Body b(c);
  auto fixed = [&] {
    b.U32(6);
    b.U32(10);
    b.Rect(14);
    b.Rect(22);
    b.Rect(30);
    b.U16(38);
    b.U16(40);
    for (size_t at : {42, 46, 50}) b.U32(at);
  };
  uint8_t* r = b.bytes();
  if (FromOther(c)) {
    fixed();
    if (b.Result()) return b.Result();
    if (const size_t mask = PigHitMaskOffset(r)) {
      b.DibHeader(mask);
      if (!b.Result() && !PigCheckDib(r, b.length(), mask, true)) b.Damaged();
    }
  } else {
    if (const size_t mask = PigHitMaskOffset(r)) b.DibHeader(mask);
    fixed();
  }
  return b.Result();
}

// 101: the fixed fields, the image's header and the mask's (when there is one).
uint32_t BitmapInline(PictureContext* c) {
  Body b(c);
  auto fixed = [&] {
    b.U32(6);
    b.Rect(10);
    b.Rect(18);
    b.U16(26);
    b.U16(28);
    b.U32(30);
    b.U32(34);
  };
  uint8_t* r = b.bytes();
  auto headers = [&] {
    b.DibHeader(PigInlineImageOffset(r));
    if (const size_t mask = PigInlineMaskOffset(r)) b.DibHeader(mask);
  };
  if (FromOther(c)) {
    fixed();
    if (b.Result()) return b.Result();
    headers();
    // Now readable, the headers must pass the checks the record loop makes of pictures in this order.
    const size_t mask = PigInlineMaskOffset(r);
    if (!b.Result() && (!PigCheckDib(r, b.length(), PigInlineImageOffset(r), false) ||
                        (mask && !PigCheckDib(r, b.length(), mask, true))))
      b.Damaged();
  } else {
    headers();
    fixed();
  }
  return b.Result();
}

uint32_t RectAt2(PictureContext* c) {
  Body b(c);
  b.Rect(2);
  return b.Result();
}
uint32_t LineShape(PictureContext* c) {
  Body b(c);
  b.Point(2);
  b.Point(6);
  return b.Result();
}
uint32_t RoundRect(PictureContext* c) {
  Body b(c);
  b.Rect(2);
  b.U16(10);
  b.U16(12);
  return b.Result();
}
uint32_t PieOrArc(PictureContext* c) {
  Body b(c);
  b.Rect(2);
  b.Point(10);
  b.Point(14);
  return b.Result();
}
uint32_t Poly(PictureContext* c) {
  Body b(c);
  b.Rect(6);
  uint32_t count = 0;
  if (FromOther(c)) {
    b.U16(14);
    count = static_cast<uint32_t>(LoadI16LE(b.bytes() + 14) < 0 ? 0 : LoadI16LE(b.bytes() + 14));
  } else {
    count = static_cast<uint32_t>(LoadI16LE(b.bytes() + 14) < 0 ? 0 : LoadI16LE(b.bytes() + 14));
    b.U16(14);
  }
  const uint32_t held = (b.length() - 16) / 4;
  b.Points(16, count < held ? count : held);
  return b.Result();
}
uint32_t TextPart(PictureContext* c) {
  Body b(c);
  b.Rect(6);
  if (b.length() > 14 && Text().StoredTextSwap)
    Text().StoredTextSwap(b.bytes() + 14, static_cast<int32_t>(b.length() - 14), static_cast<int32_t>(Swap(c).fromOther));
  return b.Result();
}
uint32_t OlePart(PictureContext* c) {
  Body b(c);
  if (!b.Fits(6, 8)) return b.Result();
  b.Rect(6);
  if (b.length() > 14 && g_oleSwap) g_oleSwap(b.bytes() + 14, b.length() - 14, Swap(c).fromOther);
  return b.Result();
}
uint32_t MediaPart(PictureContext* c) {
  Body b(c);
  if (!b.Fits(6, 18)) return b.Result();
  b.Rect(6);
  b.U16(14);
  b.Rect(16);
  return b.Result();
}

void BuildTable() {
  ClearPictureHandlerTable(&g_table);
  PigHandler* e = g_table.entries;
  e[kPigHeader] = Header;
  e[kPigComment] = Comment;
  e[kPigFrameSize] = FrameSize;
  e[kPigPaletteIndices] = PaletteIndices;
  e[kPigColourTable] = ColourTable;
  e[kPigBitmapRef] = BitmapRef;
  e[kPigBitmapInline] = BitmapInline;
  e[kPigRect] = RectAt2;
  e[kPigOval] = RectAt2;
  e[kPigLine] = LineShape;
  e[kPigRoundRect] = RoundRect;
  e[kPigPie] = PieOrArc;
  e[kPigArc] = PieOrArc;
  e[kPigPoly] = Poly;
  e[kPigText] = TextPart;
  e[kPigOle] = OlePart;
  e[kPigImage] = MediaPart;
  g_built = true;
}

}  // namespace

uint32_t SwapPicture(MemHandle picture, uint32_t file, uint32_t, uint32_t fromOther) {
  if (!picture) return kPigCannotOpen;
  SwapContext s;
  s.head.user = &s;
  uint32_t result = PictureOpen(&s.head, picture, file);
  if (result != kPigDone) {
    PictureClose(&s.head);
    return result == kPigNull ? kPigCannotOpen : result;
  }
  if (!g_built) BuildTable();
  DefaultDrawState(&s.state);
  s.head.baseState = s.head.state = &s.state;
  s.fromOther = fromOther ? 1 : 0;
  if (s.fromOther) {
    // The walk frames the records by the header's counts, read here in this program's order.
    const uint8_t* h = s.head.base;
    s.head.recordCount = static_cast<int32_t>(ByteSwap32(LoadU32LE(h + kPigHeaderCountOffset)));
    const uint32_t stated = ByteSwap32(LoadU32LE(h + kPigHeaderSizeOffset));
    const uint32_t block = static_cast<uint32_t>(MemSize(picture));
    s.head.byteSize = stated < block ? stated : block;
    for (int i = 0; i < 2; ++i) {
      const uint32_t unit = ByteSwap32(LoadU32LE(h + kPigHeaderPlacementOffset + 4 * i));
      s.head.placement[2 * i] = static_cast<int16_t>(unit & 0xFFFF);
      s.head.placement[2 * i + 1] = static_cast<int16_t>(unit >> 16);
    }
  }
  s.colourBlock = MemAlloc(static_cast<int32_t>(kBlockSize), kMemMovableZero);
  if (s.colourBlock) {
    MemLockGuard block(s.colourBlock);
    auto* t = static_cast<uint8_t*>(block.get());
    StoreU32LE(t, kBlockHeader);
    StoreU16LE(t + 12, 1);
    StoreU16LE(t + 14, 8);
  }
  s.paletteChecksum = Display().GetCurrentPaletteChecksum();
  // The running piece's palette belongs to the palette layer: it is used here, never deleted.
  s.palette = s.paletteChecksum ? Display().GetCurrentPalette() : 0;
  result = RunPicture(&s.head, &g_table, kPigLimit, 1, s.fromOther);
  PictureClose(&s.head);
  if (s.colourBlock) MemFree(s.colourBlock);
  FreeColourTable(&s.state);
  return result;
}

void SetPictureOleSwap(PigOleSwap swap) { g_oleSwap = swap; }

void InstallPictureSwapServices() {
  Display().SwapPicture = [](MemHandle picture, int32_t file, int32_t spare, int32_t direction) -> int32_t {
    return static_cast<int32_t>(
        SwapPicture(picture, static_cast<uint32_t>(file), static_cast<uint32_t>(spare), direction ? 1u : 0u));
  };
  RegisterSwapRoutine(52, [](RecordBuffer* record, uint32_t direction) -> int {
    if (!record || !record->data) return 0;
    return static_cast<int>(SwapPicture(record->data, record->slot, 0, direction));
  });
}
