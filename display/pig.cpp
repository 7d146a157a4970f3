// PIG pictures: the length table, the header, opening and closing, the drawing state's defaults and the
// shared state handlers, and the checks of the bitmaps that records lead to.
#include "display/pig.h"

#include <cstring>

#include "base/byteio.h"

namespace {

// Reads and builds PIG pictures, and turns their stored offsets into checked positions. Reading
// starts with PictureOpen, which locks the block until PictureClose; writing goes through
// PictureBeginWrite, PictureWriteRecord and PictureClose, which fills in the header last. During a
// walk, handlers change the state that later shapes and bitmaps are drawn with. Opcode 84 needs a
// colour table made earlier, because its indices replace colours in that block.
constexpr size_t kBiSize = 40;

}  // namespace

int8_t PigLengthEntry(uint8_t opcode) {
  switch (opcode) {
    case 0: return 42;
    case 1: case 2: case 4: case 16: case 33: case 34: case 48: case 49:
    case 64: case 65: case 66: case 67: case 73: case 82: return 2;
    case 3: case 35: return 6;
    case 5: return -6;
    case 6: case 14: case 38: case 46: return 8;
    case 7: return -8;
    case 10: case 42: case 113: case 117: case 121: case 125: return 10;
    case 12: case 44: return -7;
    case 72: case 80: case 81: return 4;
    case 84: case 152: return -14;
    case 86: return -10;
    case 96: return -74;
    case 101: return -58;
    case 129: return 14;
    case 133: case 137: return 18;
    case 141: return -16;
    default: return 0;
  }
}

uint32_t PigFixedPart(uint16_t opcode, uint16_t limit) {
  // The limit is tested on the full 16 bits before the cast: opcode 257 would otherwise be cut to
  // 1 and take that entry's length of 2.
  if (opcode > limit) return 6;
  const int8_t entry = PigLengthEntry(static_cast<uint8_t>(opcode));
  // Opcode 113 gives 10 from its positive entry, 84 gives 14 from -14, and 5 gives 6.
  if (entry > 0) return static_cast<uint32_t>(entry);
  return entry < -6 ? static_cast<uint32_t>(-entry) : 6;
}

void DefaultDrawState(PigState* s) {
  InitPictureDrawState(&s->pen);
  s->colourUse = 0;
  s->spare = 0;
}

bool EnsureColourTable(PigState* s, uint32_t count) {
  // A request for 6 entries still makes 40 + 4 * 256 = 1064 bytes, the size pigdraw.cpp passes on
  // as kTableBlockBytes.
  if (count < kColourTableMinEntries) count = kColourTableMinEntries;
  const uint32_t want = static_cast<uint32_t>(kBiSize) + 4 * count;
  if (s->colourTable) {
    // A block that is large enough is kept with its old contents, so callers overwrite what they
    // need.
    if (static_cast<uint32_t>(MemSize(s->colourTable)) >= want) return true;
    return MemReAlloc(s->colourTable, static_cast<int32_t>(want), kMemMovableZero) != 0;
  }
  s->colourTable = MemAlloc(static_cast<int32_t>(want), kMemMovableZero);
  return s->colourTable != 0;
}

void FreeColourTable(PigState* s) {
  if (s->colourTable) MemFree(s->colourTable);
  // Clearing the handle lets a second call do nothing and EnsureColourTable allocate afresh.
  s->colourTable = 0;
}

void ClearPictureHandlerTable(PigHandlerTable* table) { *table = PigHandlerTable{}; }
uint32_t PigNoOp(PictureContext*) { return 0; }

plat::RECT PigRect(const uint8_t* at) {
  // The fields are signed 16-bit values, so FF FF reads as -1.
  return {LoadI16LE(at), LoadI16LE(at + 2), LoadI16LE(at + 4), LoadI16LE(at + 6)};
}
plat::POINT PigPoint(const uint8_t* at) { return {LoadI16LE(at), LoadI16LE(at + 2)}; }
uint32_t PigRgb(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16;
}

uint32_t PictureOpen(PictureContext* c, MemHandle picture, uint32_t file) {
  c->picture = picture;
  c->file = file;
  // Cleared before the null test, so a reused context keeps no pointer from an earlier picture
  // when opening fails.
  c->base = nullptr;
  c->offset = 0;
  c->recordIndex = 0;
  c->gdiObject = 0;
  c->spare = 0;
  c->spare2 = 0;
  if (!picture) return kPigNull;
  const int32_t blockSize = MemSize(picture);
  // The header fields below are read without further tests, so the block must hold the full 42
  // bytes.
  if (blockSize < static_cast<int32_t>(kPigHeaderSize)) {
    c->picture = 0;
    return kPigDamaged;
  }
  // This lock lasts until PictureClose; pointers into the picture are good just that long.
  c->base = static_cast<uint8_t*>(MemLock(picture));
  c->reading = 1;
  c->recordCount = LoadI32LE(c->base + kPigHeaderCountOffset);
  // The header's size is believed only as far as the block goes: a record past the block is past the picture.
  const uint32_t stated = LoadU32LE(c->base + kPigHeaderSizeOffset);
  c->byteSize = stated < static_cast<uint32_t>(blockSize) ? stated : static_cast<uint32_t>(blockSize);
  c->reserved = LoadU32LE(c->base + kPigHeaderReservedOffset);
  const plat::RECT p = PigRect(c->base + kPigHeaderPlacementOffset);
  c->placement[0] = p.left;
  c->placement[1] = p.top;
  c->placement[2] = p.right;
  c->placement[3] = p.bottom;
  return kPigDone;
}

bool PictureBeginWrite(PictureContext* c, const plat::RECT& placement, uint32_t reserved) {
  c->reading = 0;
  c->picture = 0;
  c->base = nullptr;
  c->recordCount = 1;  // the header
  c->reserved = reserved;
  c->placement[0] = placement.left;
  c->placement[1] = placement.top;
  c->placement[2] = placement.right;
  c->placement[3] = placement.bottom;
  if (!FlexBufferBegin(&c->output, 1024, 1024)) return false;
  // Zero bytes hold the header's place so the first record lands at byte 42. PictureClose writes
  // over them once the count and size are known.
  const uint8_t room[kPigHeaderSize] = {};
  return FlexBufferWrite(&c->output, room, sizeof room) != 0;
}

bool PictureWriteRecord(PictureContext* c, const void* bytes, uint32_t size) {
  // The count rises after a successful append, so the header's number matches the buffer. The
  // caller supplies the opcode and length, which are not checked here.
  if (c->reading || !FlexBufferWrite(&c->output, bytes, size)) return false;
  ++c->recordCount;
  return true;
}

PictureHandleFile PictureClose(PictureContext* c) {
  PictureHandleFile out;
  if (c->reading) {
    if (c->picture && c->base) MemUnlock(c->picture);
    out = {c->picture, c->file};
    c->base = nullptr;
    c->reading = 0;
    return out;
  }
  if (!c->output.handle) return out;
  uint32_t size = 0;
  MemHandle block = FlexBufferEnd(&c->output, &size);
  // A block too short for the header is freed here, since the caller gets a null handle and could
  // not free it.
  if (!block || size < kPigHeaderSize) {
    if (block) MemFree(block);
    return out;
  }
  auto* h = static_cast<uint8_t*>(MemLock(block));
  StoreU16LE(h, kPigHeader);
  // Four bytes are copied from each string, its ending zero included: 2 to 5, 6 to 9 and 10 to 13,
  // right up to the count at 14.
  std::memcpy(h + 2, "PIG", 4);
  std::memcpy(h + 6, "WIN", 4);
  std::memcpy(h + 10, "001", 4);
  StoreU32LE(h + kPigHeaderCountOffset, static_cast<uint32_t>(c->recordCount));
  StoreU32LE(h + kPigHeaderSizeOffset, size);
  StoreU32LE(h + kPigHeaderReservedOffset, c->reserved);
  // Placement and origin start out equal. DrawPicture shifts by their difference, so a new picture
  // drawn at its own placement is not moved.
  for (size_t at : {kPigHeaderPlacementOffset, kPigHeaderOriginOffset})
    for (int i = 0; i < 4; ++i) StoreI16LE(h + at + 2 * i, static_cast<int16_t>(c->placement[i]));
  MemUnlock(block);
  return {block, c->file};
}

// ---- Bitmap checks.

size_t PigCheckDib(const uint8_t* data, size_t size, size_t offset, bool mask) {
  // The offset is compared first, or the unsigned subtraction would wrap and let a far offset
  // through.
  if (!data || offset > size || size - offset < kBiSize) return 0;
  const uint8_t* h = data + offset;
  const uint32_t headerSize = LoadU32LE(h);
  const int32_t width = LoadI32LE(h + 4);
  const int32_t height = LoadI32LE(h + 8);
  const uint16_t bits = LoadU16LE(h + 14);
  const uint32_t compression = LoadU32LE(h + 16);
  const uint32_t sizeImage = LoadU32LE(h + 20);
  const uint32_t used = LoadU32LE(h + 32);
  if (headerSize < kBiSize || headerSize > size - offset) return 0;
  // A negative height means rows stored top down.
  if (width < 1 || width > 32767 || height == 0 || height < -32767 || height > 32767) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (used > 256) return 0;
  // Compression 1 and 2 are the 8-bit and 4-bit run-length forms, so the depth must agree.
  switch (compression) {
    case 0: break;
    case 1: if (bits != 8) return 0; break;
    case 2: if (bits != 4) return 0; break;
    case 3: case 4: if (bits != 1) return 0; break;
    default: return 0;
  }
  if (mask && bits != 1) return 0;
  // An image's rows follow its header directly, as its colours come from the state's table. A mask
  // has two 4-byte entries between, so after a 40-byte header its rows start at 48.
  const uint64_t rows = offset + static_cast<uint64_t>(headerSize) + (mask ? 8 : 0);
  if (rows > size) return 0;
  uint64_t need;
  if (compression == 0) {
    // Rows are padded to 4 bytes: width 10 at 24 bits gives (240 + 31) >> 5 = 8 units, so 32
    // bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) >> 5) * 4;
    need = stride * static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  } else {
    // A run-length image needs at least its end-of-bitmap escape; its stated size, when it has one, must fit.
    need = sizeImage ? sizeImage : 2;
  }
  if (need > size - rows) return 0;
  // This is at least 40, which keeps 0 free as the failure value.
  return static_cast<size_t>(rows);
}

// The stored value counts from the end of its own field, 34 + 4. A value of 20 puts the image at
// byte 58, right behind the fixed part.
size_t PigInlineImageOffset(const uint8_t* r) { return 38 + static_cast<size_t>(LoadU32LE(r + 34)); }
size_t PigInlineMaskOffset(const uint8_t* r) {
  const uint32_t v = LoadU32LE(r + 30);
  return v ? 34 + static_cast<size_t>(v) : 0;
}
size_t PigHitMaskOffset(const uint8_t* r) {
  const uint32_t v = LoadU32LE(r + 50);
  return v ? 54 + static_cast<size_t>(v) : 0;
}

uint32_t PigCheckBitmapRecord(const uint8_t* r, uint32_t length) {
  const uint16_t op = LoadU16LE(r);
  if (op == kPigBitmapInline) {
    // The length test must come before the offset helpers, which read fields up to byte 37.
    if (length < 58 || !PigCheckDib(r, length, PigInlineImageOffset(r), false)) return kPigDamaged;
    const size_t m = PigInlineMaskOffset(r);
    if (m && !PigCheckDib(r, length, m, true)) return kPigDamaged;
  } else if (op == kPigBitmapRef) {
    // The referenced bitmap lies in another block, and BitmapRecordByReference checks it once
    // fetched.
    if (length < 74) return kPigDamaged;
    const size_t m = PigHitMaskOffset(r);
    if (m && !PigCheckDib(r, length, m, true)) return kPigDamaged;
  }
  return kPigDone;
}

// ---- State handlers.

namespace {

// The small handlers below write through this to the state in use and return 0, so the walk goes
// on.
DrawState& Pen(PictureContext* c) { return c->state->pen; }
const uint8_t* Rec(PictureContext* c) { return c->record; }

uint32_t FillOn(PictureContext* c) { Pen(c).fill = 1; return 0; }
uint32_t FillOff(PictureContext* c) { Pen(c).fill = 0; return 0; }
uint32_t FillFore(PictureContext* c) { Pen(c).fillForeColor = PigRgb(Rec(c) + 2); return 0; }
uint32_t FillBack(PictureContext* c) { Pen(c).fillBackColor = PigRgb(Rec(c) + 2); return 0; }
uint32_t FillPattern(PictureContext* c) { std::memcpy(Pen(c).fillPatMono, Rec(c) + 2, 8); return 0; }
uint32_t FrameOn(PictureContext* c) { Pen(c).frame = 1; return 0; }
uint32_t FrameOff(PictureContext* c) { Pen(c).frame = 0; return 0; }
uint32_t FrameSize(PictureContext* c) {
  Pen(c).frameWidth = LoadU16LE(Rec(c) + 2);
  Pen(c).frameHeight = LoadU16LE(Rec(c) + 4);
  return 0;
}
uint32_t FrameFore(PictureContext* c) { Pen(c).frameForeColor = PigRgb(Rec(c) + 2); return 0; }
uint32_t FrameBack(PictureContext* c) { Pen(c).frameBackColor = PigRgb(Rec(c) + 2); return 0; }
uint32_t FramePattern(PictureContext* c) { std::memcpy(Pen(c).framePatMono, Rec(c) + 2, 8); return 0; }
uint32_t ConstrainedOn(PictureContext* c) { Pen(c).constrained = 1; return 0; }
uint32_t ConstrainedOff(PictureContext* c) { Pen(c).constrained = 0; return 0; }
uint32_t Arrow(PictureContext* c) { Pen(c).arrow = Rec(c)[2]; return 0; }
uint32_t NoArrow(PictureContext* c) { Pen(c).arrow = 0; return 0; }
// The mode byte is stored unchecked; DrawPictureDib treats a value it has no case for as a plain
// copy.
uint32_t DrawModeH(PictureContext* c) { Pen(c).drawMode = Rec(c)[2]; return 0; }
uint32_t PolyModeH(PictureContext* c) { Pen(c).polyMode = Rec(c)[2]; return 0; }

}  // namespace

uint32_t PigColourTableHandler(PictureContext* c) {
  const uint8_t* r = c->record;
  // The count is bounded by the entries the record holds (and the 256 a table can use).
  uint32_t count = LoadU32LE(r + 6);
  // The 10-byte fixed part has to be there, or the subtraction would wrap. A 34-byte record holds
  // (34 - 10) / 4 = 6 entries, however large its count.
  const uint32_t held = (c->recordLength - 10) / 4;
  if (count > held) count = held;
  if (count > kColourTableMinEntries) count = kColourTableMinEntries;
  if (!EnsureColourTable(c->state, count)) return kPigNoMemory;
  auto* t = static_cast<uint8_t*>(MemLock(c->state->colourTable));
  // The header is rebuilt because DrawPictureDib leaves an image's header in the same block.
  // Entries past count keep what they held before.
  std::memset(t, 0, kBiSize);
  StoreU32LE(t, kBiSize);
  StoreU16LE(t + 12, 1);
  StoreU16LE(t + 14, 8);
  StoreU32LE(t + 32, count);
  std::memcpy(t + kBiSize, r + 10, 4 * static_cast<size_t>(count));
  MemUnlock(c->state->colourTable);
  c->state->colourUse = 0;
  return 0;
}

uint32_t PigPaletteIndexHandler(PictureContext* c) {
  if (!c->state->colourTable) return 0;
  plat::HDC screen = plat::GetDC(0);
  const int bits = plat::GetDeviceCaps(screen, plat::BITSPIXEL);
  plat::ReleaseDC(0, screen);
  const uint8_t* r = c->record;
  const uint32_t sum = LoadU32LE(r + 10);
  // Indices are used when the screen is 8-bit and its current palette has the record's checksum.
  // Otherwise the table stays as it was and the walk goes on.
  if (bits != 8 || sum == 0 || sum != Display().GetCurrentPaletteChecksum()) return 0;
  uint32_t count = LoadU32LE(r + 6);
  if (count > c->recordLength - 14) count = c->recordLength - 14;
  if (count > kColourTableMinEntries) count = kColourTableMinEntries;
  auto* t = static_cast<uint8_t*>(MemLock(c->state->colourTable));
  // Byte indices widen to the 16-bit entries that DIB_PAL_COLORS reads. 256 of them take 512 bytes
  // and overwrite the first 128 colours, hence colourUse = 1 below.
  for (uint32_t i = 0; i < count; ++i) StoreU16LE(t + kBiSize + 2 * i, r[14 + i]);
  MemUnlock(c->state->colourTable);
  c->state->colourUse = 1;
  return 0;
}

// Slots not named here stay as they were, so a caller can add drawing handlers to the same table.
void InstallPigStateHandlers(PigHandlerTable* t) {
  PigHandler* e = t->entries;
  e[kPigFillOn] = FillOn;
  e[kPigFillOff] = FillOff;
  e[kPigFillFore] = FillFore;
  e[kPigFillBack] = FillBack;
  e[kPigFillPattern] = FillPattern;
  e[kPigFrameOn] = FrameOn;
  e[kPigFrameOff] = FrameOff;
  e[kPigFrameSize] = FrameSize;
  e[kPigFrameFore] = FrameFore;
  e[kPigFrameBack] = FrameBack;
  e[kPigFramePattern] = FramePattern;
  e[kPigConstrainedOn] = ConstrainedOn;
  e[kPigConstrainedOff] = ConstrainedOff;
  e[kPigArrow] = Arrow;
  e[kPigNoArrow] = NoArrow;
  e[kPigDrawModeOp] = DrawModeH;
  e[kPigPolyModeOp] = PolyModeH;
  e[kPigPaletteIndices] = PigPaletteIndexHandler;
  e[kPigColourTable] = PigColourTableHandler;
}
