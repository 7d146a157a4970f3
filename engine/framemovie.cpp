/*
 * Plays a movie stored as frame records in the chunks of a node, where a frame can be a delta that
 * holds only what changed since the one before. FrameMovieOpen parses chunk 1, keeps it locked and
 * fills the fields of a byte record, which the other calls read back and FrameMovieClose empties.
 * Drawing walks from a usable earlier state to the current frame, composes every step into one
 * frame bitmap and, in draw modes 0 and 1, a mask bitmap, then blits both. The number of the last
 * composed frame links the calls: it decides where the next walk starts, so it may change only
 * once the bitmap really holds that frame.
 */
#include "engine/framemovie.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/clib.h"
#include "base/node.h"
#include "display/services.h"
#include "platform/rle.h"
#include "platform/window.h"
#include "engine/executive.h"
#include "engine/services.h"

namespace {

// Tables built here hold 256 entries however few the movie stores, so any 8-bit pixel value finds
// an entry.
constexpr uint16_t kColours = 256;
constexpr int32_t kFramesAhead = 1;

// Subtracting after the first test keeps a huge offset from wrapping: length 100, offset 90, size
// 20 fails because 20 > 10.
bool Within(size_t length, uint64_t offset, uint64_t size) { return offset <= length && size <= length - offset; }

// A band of rows [top, bottom), empty while they are equal.
struct RowBand {
  int32_t top = 0, bottom = 0;
  // An empty band starts afresh at the row instead of stretching from its old place. Touching 5
  // gives [5, 6), and touching 2 next gives [2, 6).
  void Touch(int32_t row) {
    if (top >= bottom) {
      top = row;
      bottom = row + 1;
    } else {
      top = std::min(top, row);
      bottom = std::max(bottom, row + 1);
    }
  }
};

// Chunk 1 of an opened movie, locked for the movie's life.
struct Opened {
  const uint8_t* chunk1 = nullptr;
  size_t length = 0;
  FrameMovieHeader header;
  FrameMovieDescription description;
  uint32_t records = 0;
};

// Returns a pointer that outlives its lock, so it must be used before anything can resize or free
// the block. Length is set only when a pointer is returned.
const uint8_t* DescriptionOf(const uint8_t* record, size_t* length) {
  const MemHandle data = LoadU32LE(record + 52);
  if (!data) return nullptr;
  const auto* p = static_cast<const uint8_t*>(MemLock(data));
  if (!p) return nullptr;
  MemUnlock(data);  // a movable block stays where it is while it is not resized
  *length = static_cast<size_t>(std::max<int32_t>(0, MemSize(data)));
  return p;
}

// A looping movie has one more record than frames: the delta from the last frame back to the
// first. With 10 frames it is record 10.
uint32_t RecordsOf(const FrameMovieDescription& d) {
  return d.frameCount + (d.loop ? 1u : 0u);
}

// Parses the movie again from the record on each call and holds nothing, so there is nothing for
// the caller to release. The pointers it fills in are good until FrameMovieClose.
bool OpenedOf(const uint8_t* record, Opened* o) {
  const MemHandle chunk = LoadU32LE(record + kFmChunk1);
  size_t dlength = 0;
  const uint8_t* d = DescriptionOf(record, &dlength);
  if (!chunk || !d || !ReadFrameMovieDescription(d, dlength, &o->description)) return false;
  const MemHandle list = LoadU32LE(record + kFmChunkList);
  // This lock and the unlock below cancel out; the lock taken by FrameMovieOpen is what keeps
  // chunk1 in place after the return.
  o->chunk1 = static_cast<const uint8_t*>(MemLock(chunk));
  if (!o->chunk1) return false;
  MemUnlock(chunk);
  // The smaller of the block's size and the chunk's own size bounds all later reads, as a block
  // may be larger than its data.
  o->length = std::min<size_t>(static_cast<size_t>(std::max<int32_t>(0, MemSize(chunk))), ChunkSize(list, 1));
  o->records = RecordsOf(o->description);
  return ReadFrameMovieHeader(o->chunk1, o->length, o->records, &o->header) != 0;
}

bool IsKeyFrame(int32_t n, void* context) {
  const Opened& o = *static_cast<Opened*>(context);
  FrameRecord r;
  // An unreadable record counts as a key frame so that the walk back ends there; composing then
  // fails on reading that same record.
  if (!ReadFrameRecord(o.chunk1, o.length, o.header, o.records, n, &r)) return true;
  return (r.flags & kFrameKey) != 0;
}

// The current frame number is kept at offset 70 of the record, and the index of the last frame is
// one less than the frame count.
FrameRange RangeOf(const uint8_t* record, Opened* o) {
  const int32_t current = LoadI32LE(record + 70);
  const int32_t last = static_cast<int32_t>(o->description.frameCount) - 1;
  return ComposeRange(current, LoadI32LE(record + kFmLastComposed), last, o->description.loop != 0, IsKeyFrame, o);
}

// The bitmap-info entry of colour table t: the shared header and the table in the device's form.
size_t EntrySize(const uint8_t* record) { return kFrameBitmapHeaderSize + LoadU16LE(record + kFmTableBytes); }

uint8_t* Entry(MemHandle block, const uint8_t* record, uint16_t t) {
  auto* p = static_cast<uint8_t*>(MemLock(block));
  if (!p) return nullptr;
  MemUnlock(block);
  const size_t at = static_cast<size_t>(t) * EntrySize(record);
  // A table number past the end of the block gives null, so callers have to test the result before
  // using it.
  if (at + EntrySize(record) > static_cast<size_t>(MemSize(block))) return nullptr;
  return p + at;
}

plat::COLORREF ColourAt(const Opened& o, uint16_t t, uint16_t i) {
  const size_t at = o.header.colourTables + static_cast<size_t>(t) * o.header.tableBytes + i * 4u;
  // A table may store fewer than 256 colours; an index past its end reads as black.
  if (i * 4u + 4 > o.header.tableBytes) return 0;
  const uint8_t* c = o.chunk1 + at;
  // The bytes are stored blue, green, red, while RGB takes red first.
  return plat::RGB(c[2], c[1], c[0]);
}

// Four bytes make a colour, so a table of 64 bytes has 16 colours, and anything above 1024 bytes
// is cut to 256.
uint16_t StoredColours(const Opened& o) { return static_cast<uint16_t>(std::min<uint32_t>(kColours, o.header.tableBytes / 4)); }

// Ready-made index tables name entries of one particular palette, so they serve only while the
// current palette has the same checksum. A checksum of 0 means the movie has none.
bool IndexTablesFit(const uint8_t* record, const Opened& o) {
  if (!o.header.paletteChecksum || LoadU16LE(record + kFmColourUsage) != plat::DIB_PAL_COLORS) return false;
  return Display().GetCurrentPaletteChecksum && o.header.paletteChecksum == Display().GetCurrentPaletteChecksum();
}

plat::HPALETTE CurrentPalette() {
  return Display().GetCurrentPalette ? static_cast<plat::HPALETTE>(Display().GetCurrentPalette()) : 0;
}

void PutHeader(uint8_t* entry, const Opened& o) {
  std::memcpy(entry, o.chunk1 + o.header.bitmapHeader, kFrameBitmapHeaderSize);
  // Besides giving the header size, this nonzero field marks the entry as built; EntryEmpty looks
  // for 0 here.
  StoreU32LE(entry, kFrameBitmapHeaderSize);
  StoreU32LE(entry + 32, kColours);  // the entry always holds a whole table
  StoreU32LE(entry + 36, 0);
}

// Entry t of the block at the record's field, cleared to the shared header; its colour table, or null.
uint8_t* StartEntry(uint8_t* record, size_t blockField, const Opened& o, uint16_t t) {
  uint8_t* e = Entry(LoadU32LE(record + blockField), record, t);
  if (!e) return nullptr;
  // Clearing first leaves the colours that the movie does not store black, or index 0 in palette
  // form.
  std::memset(e, 0, EntrySize(record));
  PutHeader(e, o);
  return e + kFrameBitmapHeaderSize;
}

// Fills the table in one of three ways: a copy of the movie's index tables when they fit the
// palette, the nearest palette index for each colour, or the colours as stored when the device
// takes RGB.
void BuildFrameEntry(uint8_t* record, const Opened& o, uint16_t t) {
  uint8_t* table = StartEntry(record, kFmFrameInfo, o, t);
  if (!table) return;
  const bool indices = LoadU16LE(record + kFmColourUsage) == plat::DIB_PAL_COLORS;
  const uint16_t stored = StoredColours(o);
  if (indices && IndexTablesFit(record, o)) {
    // An index takes two bytes where a colour takes four, so an index table is half as long as its
    // colour table.
    const size_t half = o.header.tableBytes / 2;
    std::memcpy(table, o.chunk1 + o.header.indexTables + t * half, std::min<size_t>(half, kColours * 2u));
    return;
  }
  const plat::HPALETTE palette = CurrentPalette();
  for (uint16_t i = 0; i < stored; ++i) {
    const plat::COLORREF c = ColourAt(o, t, i);
    // With no palette to search, each colour simply gets its own number as index.
    if (indices) StoreU16LE(table + i * 2, static_cast<uint16_t>(palette ? plat::GetNearestPaletteIndex(palette, c) : i));
    else std::memcpy(table + i * 4, o.chunk1 + o.header.colourTables + t * o.header.tableBytes + i * 4u, 4);
  }
}

// The mask's table: opaque colours white, the transparent one black (white and black swap on a black
// background), so that OR-ing the mask clears the frame's area and AND-ing the frame fills it.
void BuildMaskEntry(uint8_t* record, const Opened& o, uint16_t t) {
  uint8_t* table = StartEntry(record, kFmMaskInfo, o, t);
  if (!table) return;
  const bool black = (LoadU16LE(record + 148) & 0x0002) != 0;
  // The transparent colour is the background colour: white normally, black when flag 0x0002 is
  // set.
  const plat::COLORREF transparent = black ? plat::RGB(0, 0, 0) : plat::RGB(255, 255, 255);
  const bool indices = LoadU16LE(record + kFmColourUsage) == plat::DIB_PAL_COLORS;
  // In draw mode 1 the frame has mask bits of its own, and just entries 0 and 255 are filled for
  // them; in mode 0 the frame's pixels are read through this table, so every index needs an entry.
  const bool stored = LoadU32LE(record + kFmDrawMode) == 1;
  const uint16_t colours = StoredColours(o);
  for (uint16_t i = 0; i < kColours; ++i) {
    if (stored && i != 0 && i != 255) continue;
    const plat::COLORREF c = i < colours ? ColourAt(o, t, i) : 0;
    // Traced on a white background: a white entry is transparent and becomes black, a red one
    // becomes white. On a black background a black entry becomes white and red becomes black.
    const bool isTransparent = c == transparent;
    // The transparent colour maps to its opposite, every other colour to the transparent colour.
    const bool white = isTransparent ? black : !black;
    if (indices) StoreU16LE(table + i * 2, white ? 255 : 0);
    else StoreU32LE(table + i * 4, white ? 0xFFFFFFu : 0);
  }
}

// New blocks are zeroed, so a header size of 0 means the table was not built yet. An entry that
// cannot be reached gives false, and the caller's own Entry call then returns null.
bool EntryEmpty(uint8_t* record, size_t blockField, uint16_t t) {
  const uint8_t* e = Entry(LoadU32LE(record + blockField), record, t);
  return e && LoadU32LE(e) == 0;
}

// The size comes from the shared header, cut to 16 bits. A zero or negative side gives no bitmap,
// and FrameMovieOpen then refuses the movie.
plat::HBITMAP CreateFrameBitmap(const Opened& o) {
  const uint8_t* h = o.chunk1 + o.header.bitmapHeader;
  const int16_t width = static_cast<int16_t>(LoadU32LE(h + 4));
  const int16_t height = static_cast<int16_t>(LoadU32LE(h + 8));
  if (width <= 0 || height <= 0) return 0;
  const plat::HDC screen = plat::GetDC(0);
  const plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, width, height);
  plat::ReleaseDC(0, screen);
  return bm;
}

// Runs fn on size bytes at offset of the chunk, when the chunk has them; its result, or false.
template <typename Fn>
bool WithChunkBytes(MemHandle list, uint16_t chunk, uint32_t offset, uint32_t size, Fn fn) {
  // Chunks are numbered from 1, so 0, as in a record without a mask, fails here.
  if (chunk < 1 || chunk > ChunkCount(list)) return false;
  const MemHandle h = NodeGetChunk(list, chunk);
  if (!h) return false;
  bool ok = false;
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  const size_t length = std::min<size_t>(p ? static_cast<size_t>(std::max<int32_t>(0, MemSize(h))) : 0,
                                         ChunkSize(list, chunk));
  // The bytes stay locked only while fn runs, so fn must not keep the pointer.
  if (p && Within(length, offset, size)) ok = fn(p + offset);
  if (p) MemUnlock(h);
  NodeReleaseChunk(list, chunk);
  return ok;
}

// Writes bits (size bytes of a chunk at offset) into the bitmap through the entry.
bool WriteBits(uint8_t* record, plat::HDC memory, plat::HBITMAP bitmap, const uint8_t* entry, MemHandle list,
               uint16_t chunk, uint32_t offset, uint32_t size, bool rle) {
  return WithChunkBytes(list, chunk, offset, size, [&](const uint8_t* bits) {
    // Works on a copy because compression and size differ from frame to frame, while the entry is
    // shared by all frames that use its table.
    std::vector<uint8_t> info(entry, entry + EntrySize(record));
    StoreU32LE(info.data() + 16, rle ? plat::BI_RLE8 : plat::BI_RGB);
    StoreU32LE(info.data() + 20, size);
    StoreU16LE(info.data() + 14, 8);
    plat::SetStretchBltMode(memory, plat::COLORONCOLOR);
    const int32_t height = LoadI32LE(info.data() + 8);
    return plat::SetDIBits(memory, bitmap, 0, static_cast<plat::UINT>(height < 0 ? -height : height), bits, size,
                           reinterpret_cast<const plat::BITMAPINFO*>(info.data()), info.size(),
                           LoadU16LE(record + kFmColourUsage)) > 0;
  });
}

// With RGB colours the frames are composed in a picture of our own that mirrors the frame bitmap, and
// only the band of rows the frames changed goes to the bitmap: a delta touches a few rows, and writing
// each one whole through the bitmap would convert every pixel of the frame.
struct Canvas : RowBand {  // the band: the rows changed since the last flush
  int32_t w = 0, h = 0;
  std::vector<uint32_t> px;  // top row first, 0x00RRGGBB
};

// Keyed by bitmap handle. FrameMovieClose drops the canvas before it deletes the bitmap; otherwise
// a later bitmap given the same handle would start with the old picture.
std::unordered_map<plat::HBITMAP, Canvas>& Canvases() {
  static std::unordered_map<plat::HBITMAP, Canvas> canvases;
  return canvases;
}

Canvas* CanvasOf(const uint8_t* record, const Opened& o) {
  // Palette movies get no canvas: their tables hold 2-byte indices, not the 4-byte colours that
  // DecodeFrameBits reads, so they go through WriteBits.
  if (LoadU16LE(record + kFmColourUsage) != plat::DIB_RGB_COLORS) return nullptr;
  const plat::HBITMAP bitmap = LoadU32LE(record + kFmFrameBitmap);
  if (!bitmap) return nullptr;
  Canvas& c = Canvases()[bitmap];
  // An empty picture marks a canvas just made by the lookup above; later calls find it filled and
  // keep its contents for the next delta.
  if (c.px.empty()) {
    const uint8_t* h = o.chunk1 + o.header.bitmapHeader;
    c.w = static_cast<int16_t>(LoadU32LE(h + 4));
    c.h = static_cast<int16_t>(LoadU32LE(h + 8));
    if (c.w <= 0 || c.h <= 0) {
      Canvases().erase(bitmap);
      return nullptr;
    }
    c.px.assign(static_cast<size_t>(c.w) * static_cast<size_t>(c.h), 0);  // a new bitmap is black
  }
  return &c;
}

void DecodeInto(Canvas& c, const uint8_t* bits, size_t size, bool rle, const uint8_t* table) {
  int32_t top = 0, bottom = 0;
  DecodeFrameBits(c.px.data(), c.w, c.h, bits, size, rle, table, &top, &bottom);
  // Joins the decoded rows to the band. With band [2, 5) and rows [10, 12) decoded, touching 10
  // and 11 gives [2, 12), because bottom is one past the last row.
  if (top < bottom) {
    c.Touch(top);
    c.Touch(bottom - 1);
  }
}

// The changed band of the canvas into the bitmap.
bool FlushCanvas(Canvas& c, plat::HDC memory, plat::HBITMAP bitmap) {
  // Nothing changed counts as success, since a delta may touch no rows at all.
  if (c.top >= c.bottom) return true;
  plat::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = c.w;
  info.bmiHeader.biHeight = -c.h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = plat::BI_RGB;
  const plat::UINT lines = static_cast<plat::UINT>(c.bottom - c.top);
  // The bits passed begin at the band's first row, not at the top of the picture.
  const uint32_t* band = c.px.data() + static_cast<size_t>(c.top) * static_cast<size_t>(c.w);
  const int written = plat::SetDIBits(memory, bitmap, static_cast<plat::UINT>(c.top), lines, band,
                                      static_cast<size_t>(lines) * static_cast<size_t>(c.w) * 4, &info,
                                      sizeof info.bmiHeader, plat::DIB_RGB_COLORS);
  // The band is emptied even when the write failed, so the next flush covers only rows changed
  // after this one.
  c.top = c.bottom = 0;
  return written > 0;
}

bool DecodeBits(Canvas& c, const uint8_t* entry, MemHandle list, const FrameRecord& r) {
  return WithChunkBytes(list, r.bitsChunk, r.bitsOffset, r.bitsSize, [&](const uint8_t* bits) {
    DecodeInto(c, bits, r.bitsSize, (r.flags & kFrameBitsRle) != 0, entry + kFrameBitmapHeaderSize);
    return true;
  });
}

// Mode 0 makes the mask from the frame's own bits, mode 1 from separate mask bits; the other modes
// draw without a mask.
bool WantsMask(uint32_t mode) { return mode == 0 || mode == 1; }

MemHandle NewEntries(const uint8_t* record, const Opened& o) {
  return MemAlloc(static_cast<int32_t>(EntrySize(record) * std::max<uint16_t>(1, o.header.tableCount)),
                  kMemMovableZero);
}

// Creates what is absent and keeps the blocks that exist. On failure it returns 0 with the part
// already made still in the record, where FrameMovieClose finds and frees it.
int32_t PrepareFrameColourTables(uint8_t* record, const Opened& o) {
  if (!LoadU32LE(record + kFmFrameInfo)) {
    const MemHandle h = NewEntries(record, o);
    if (!h) return 0;
    StoreU32LE(record + kFmFrameInfo, h);
  }
  // Up to five tables are built now and the rest when a frame first needs them. With 8 tables, 0
  // to 4 are built here and 5 to 7 in ComposeMovieFrame.
  const uint16_t first = std::min<uint16_t>(5, o.header.tableCount);
  for (uint16_t t = 0; t < first; ++t) BuildFrameEntry(record, o, t);
  if (!WantsMask(LoadU32LE(record + kFmDrawMode))) {
    if (const plat::HBITMAP m = LoadU32LE(record + kFmMaskBitmap)) plat::DeleteObject(m);
    if (const MemHandle h = LoadU32LE(record + kFmMaskInfo)) MemFree(h);
    StoreU32LE(record + kFmMaskBitmap, 0);
    StoreU32LE(record + kFmMaskInfo, 0);
    return 1;
  }
  if (!LoadU32LE(record + kFmMaskBitmap)) StoreU32LE(record + kFmMaskBitmap, CreateFrameBitmap(o));
  if (!LoadU32LE(record + kFmMaskInfo)) StoreU32LE(record + kFmMaskInfo, NewEntries(record, o));
  if (!LoadU32LE(record + kFmMaskBitmap) || !LoadU32LE(record + kFmMaskInfo)) return 0;
  for (uint16_t t = 0; t < first; ++t) BuildMaskEntry(record, o, t);
  return 1;
}

}  // namespace

// Turns 8-bit bits, stored bottom row first, into 32-bit pixels with the top row first, and
// returns the rows touched as [top, bottom), equal when there are none. Pixels must have room for
// w times h values, table must hold 256 colours of 4 bytes, and w must be above 0. Pixels the data
// skips keep their value, which is what lets a delta build on the frame before.
void DecodeFrameBits(uint32_t* pixels, int32_t w, int32_t h, const uint8_t* bits, size_t size, bool rle,
                     const uint8_t* table, int32_t* top, int32_t* bottom) {
  struct : RowBand {
    int32_t w, h;
  } c;
  c.w = w;
  c.h = h;
  auto put = [&](int32_t x, int32_t y, uint8_t index) {
    // Points outside the picture are dropped, so faulty runs cannot write beyond the pixels.
    if (x < 0 || x >= c.w || y < 0 || y >= c.h) return;
    // With h at 100, stored row 0 lands in row 99 and stored row 99 in row 0.
    const int32_t row = c.h - 1 - y;
    pixels[static_cast<size_t>(row) * static_cast<size_t>(c.w) + static_cast<size_t>(x)] =
        LoadU32LE(table + index * 4u) & 0xFFFFFFu;
  };
  if (!rle) {
    // Raw rows are padded to a multiple of 4 bytes: a width of 10 takes 12.
    const size_t stride = (static_cast<size_t>(c.w) + 3) & ~size_t{3};
    // Short data gives whole rows only: 50 bytes at a stride of 12 decode 4 rows, and the 2 bytes
    // left over are ignored.
    const int32_t rows = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(c.h), size / stride));
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < c.w; ++x) put(x, y, bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]);
      c.Touch(c.h - 1 - y);
    }
    *top = c.top;
    *bottom = c.bottom;
    return;
  }
  // The rows the walker reports are flipped in the same way as in put, so the band matches the
  // rows written.
  plat::WalkRle(bits, size, c.w, c.h, false, [&](int32_t y) { c.Touch(c.h - 1 - y); }, put);
  *top = c.top;
  *bottom = c.bottom;
}

// Returns 1 for a block of the right type with at least one frame. The fields are filled before
// the count is tested, so they mean something only when the result is 1.
int32_t ReadFrameMovieDescription(const uint8_t* p, size_t length, FrameMovieDescription* out) {
  if (!p || length < kFrameMovieDescriptionSize || LoadU16LE(p) != kFrameMovieType) return 0;
  out->frameCount = LoadU32LE(p + 2);
  out->width = LoadU16LE(p + 16);
  out->height = LoadU16LE(p + 18);
  out->loop = LoadU16LE(p + 20);
  out->rate = LoadU16LE(p + 34);
  return out->frameCount >= 1 ? 1 : 0;
}

// Checks every table against the chunk once, so that code such as ColourAt and PutHeader can index
// without a test against the length. Out is written only on success.
int32_t ReadFrameMovieHeader(const uint8_t* p, size_t length, uint32_t records, FrameMovieHeader* out) {
  if (!p || length < kFrameMovieHeaderSize) return 0;
  FrameMovieHeader h;
  h.tableCount = LoadU16LE(p + 4);
  h.tableBytes = LoadU16LE(p + 6);
  h.frameTable = LoadU32LE(p + 8);
  h.bitmapHeader = LoadU32LE(p + 16);
  h.colourTables = LoadU32LE(p + 20);
  h.paletteChecksum = LoadU32LE(p + 26);
  h.indexTables = LoadU32LE(p + 30);
  // Colours take 4 bytes, so a table whose size is no multiple of 4 is refused, as is a movie
  // without tables.
  if (h.tableCount < 1 || h.tableBytes < 4 || (h.tableBytes & 3) != 0) return 0;
  // Records includes the loop record, so a looping movie must have room for one more than its
  // frame count.
  if (!Within(length, h.frameTable, static_cast<uint64_t>(records) * kFrameRecordSize)) return 0;
  if (!Within(length, h.bitmapHeader, kFrameBitmapHeaderSize)) return 0;
  if (!Within(length, h.colourTables, static_cast<uint64_t>(h.tableCount) * h.tableBytes)) return 0;
  // The index tables are read only when there is a checksum, so their place matters only then.
  if (h.paletteChecksum && !Within(length, h.indexTables, static_cast<uint64_t>(h.tableCount) * (h.tableBytes / 2)))
    return 0;
  *out = h;
  return 1;
}

// Reads record n, or returns 0 and leaves out untouched. It does not check where the bits and mask
// lie, as they may be in other chunks; WithChunkBytes does that on use.
int32_t ReadFrameRecord(const uint8_t* p, size_t length, const FrameMovieHeader& h, uint32_t records, int32_t n,
                        FrameRecord* out) {
  if (!p || n < 0 || static_cast<uint32_t>(n) >= records) return 0;
  const uint64_t at = h.frameTable + static_cast<uint64_t>(n) * kFrameRecordSize;
  if (!Within(length, at, kFrameRecordSize)) return 0;
  const uint8_t* r = p + at;
  FrameRecord f;
  f.flags = LoadU16LE(r);
  f.left = static_cast<int16_t>(LoadU16LE(r + 2));
  f.top = static_cast<int16_t>(LoadU16LE(r + 4));
  f.right = static_cast<int16_t>(LoadU16LE(r + 6));
  f.bottom = static_cast<int16_t>(LoadU16LE(r + 8));
  f.table = LoadU16LE(r + 10);
  f.bitsChunk = LoadU16LE(r + 12);
  f.bitsOffset = LoadU32LE(r + 14);
  f.bitsSize = LoadU32LE(r + 18);
  f.maskChunk = LoadU16LE(r + 22);
  f.maskOffset = LoadU32LE(r + 24);
  f.maskSize = LoadU32LE(r + 28);
  // This keeps r.table within the colour tables and the entry blocks, which both have tableCount
  // members.
  if (f.table >= h.tableCount || f.bitsChunk < 1) return 0;
  *out = f;
  return 1;
}

// Finds the records to apply to reach current. It walks back to a key frame, to frame 0 or to the
// one right after lastComposed, whichever comes first. With no key frames, current 7 and
// lastComposed 5 give 6 to 7; with a key frame at 4 and lastComposed 10, current 7 gives 4 to 7.
FrameRange ComposeRange(int32_t current, int32_t lastComposed, int32_t lastIndex, bool loop, KeyFrameProbe isKey,
                        void* context) {
  FrameRange range;
  range.highest = loop ? lastIndex + 1 : lastIndex;
  int32_t n = current;
  while (n > 0 && !isKey(n, context) && n - 1 != lastComposed) --n;
  range.from = n;
  range.to = current;
  // No key frame was met, so a looping movie goes on forward from where it stands and over the
  // end. With 10 frames, lastComposed 9 and current 2, the walk is 10, 1, 2.
  if (n == 0 && loop && lastComposed > 0) {
    range.from = lastComposed + 1;
    // The loop record already produces the picture of frame 0, so the walk ends on it: from 9 to 0
    // it is record 10 alone.
    if (current == 0) range.to = range.highest;
  }
  return range;
}

int32_t NextRangeFrame(const FrameRange& range, int32_t n) {
  // After the loop record comes 1 and not 0, because the loop record has just brought back frame
  // 0.
  if (n >= range.highest) return 1;
  if (n < 0) return range.highest;
  return n + 1;
}

// Returns 1 with the bitmaps, blocks, chunk list and locked chunk 1 owned by the record until
// FrameMovieClose, or 0 with none of them held. The record's movie fields are written only after
// the frame bitmap exists.
int32_t FrameMovieOpen(uint32_t icon, const uint8_t* description, size_t descriptionLength, uint8_t* record,
                       plat::HDC dc, plat::HPALETTE) {
  FrameMovieDescription d;
  if (!ReadFrameMovieDescription(description, descriptionLength, &d)) return 0;
  const uint32_t node = ResolveLibraryRef(icon);
  if (!node) return 0;
  const MemHandle list = NodeGetChunkList(node);
  if (!list) return 0;
  const MemHandle chunk = ChunkCount(list) >= 1 ? NodeGetChunk(list, 1) : 0;
  const auto* p = chunk ? static_cast<const uint8_t*>(MemLock(chunk)) : nullptr;
  Opened o;
  o.chunk1 = p;
  o.length = p ? std::min<size_t>(static_cast<size_t>(std::max<int32_t>(0, MemSize(chunk))), ChunkSize(list, 1)) : 0;
  o.description = d;
  o.records = RecordsOf(d);
  const plat::HBITMAP bitmap =
      p && ReadFrameMovieHeader(p, o.length, o.records, &o.header) ? CreateFrameBitmap(o) : 0;
  // Nothing is in the record yet, so this path gives back by hand what was taken, the chunk before
  // the list it belongs to.
  if (!bitmap) {
    if (p) MemUnlock(chunk);
    if (chunk) NodeReleaseChunk(list, 1);
    NodeFreeChunkList(list);
    return 0;
  }
  const bool palette = dc && (plat::GetDeviceCaps(dc, plat::RASTERCAPS) & plat::RC_PALETTE) != 0;
  StoreU16LE(record + kFmColourUsage, palette ? plat::DIB_PAL_COLORS : plat::DIB_RGB_COLORS);
  StoreU16LE(record + kFmEntryBytes, palette ? 2 : 4);
  StoreU16LE(record + kFmColours, kColours);
  // 512 bytes of indices on a palette device, 1024 bytes of colours elsewhere. EntrySize depends
  // on this field, so it has to be set before any entry block is allocated.
  StoreU16LE(record + kFmTableBytes, static_cast<uint16_t>(kColours * (palette ? 2 : 4)));
  StoreU32LE(record + kFmDrawMode, NodeGetAttr(node, kAttrMovieDrawMode));
  uint16_t flags = LoadU16LE(record + 148);
  if (NodeGetAttr(node, kAttrMovieBlackBackground)) flags |= 0x0002;
  StoreU16LE(record + 148, flags);
  StoreU32LE(record + kFmChunkList, list);
  StoreU32LE(record + kFmChunk1, chunk);
  StoreU32LE(record + kFmFrameBitmap, bitmap);
  StoreU32LE(record + kFmIcon, icon);
  // No frame has number -1, so the first walk goes back to a key frame or to frame 0.
  StoreI32LE(record + kFmLastComposed, -1);
  StoreU16LE(record + kFmMaskBits, 8);
  // From here on the record owns everything, so FrameMovieClose can do the clearing up.
  if (!PrepareFrameColourTables(record, o)) {
    FrameMovieClose(record);
    return 0;
  }
  FrameMovieLoadFrames(record);
  return 1;
}

// Skips fields that are 0, so it also serves a movie that was only half opened, and a second call
// does nothing.
void FrameMovieClose(uint8_t* record) {
  if (const plat::HBITMAP m = LoadU32LE(record + kFmMaskBitmap)) plat::DeleteObject(m);
  if (const plat::HBITMAP f = LoadU32LE(record + kFmFrameBitmap)) {
    Canvases().erase(f);
    plat::DeleteObject(f);
  }
  if (const MemHandle h = LoadU32LE(record + kFmMaskInfo)) MemFree(h);
  if (const MemHandle h = LoadU32LE(record + kFmFrameInfo)) MemFree(h);
  const MemHandle list = LoadU32LE(record + kFmChunkList);
  // Undoes the lock FrameMovieOpen kept; the chunk goes back before its list is freed below.
  if (const MemHandle chunk = LoadU32LE(record + kFmChunk1)) {
    MemUnlock(chunk);
    NodeReleaseChunk(list, 1);
  }
  if (list) NodeFreeChunkList(list);
  for (size_t at : {kFmChunkList, kFmChunk1, kFmMaskBitmap, kFmMaskInfo, kFmFrameInfo, kFmFrameBitmap})
    StoreU32LE(record + at, 0);
}

// Brings the frame bitmap, and the mask if there is one, to the current frame by applying each
// record of the range in turn. Returns 0 on the first record that fails and leaves the last
// composed number alone, so the next call plans its walk from the old state.
int32_t ComposeMovieFrame(uint8_t* record, plat::HDC memory) {
  const int32_t current = LoadI32LE(record + 70);
  // A repaint of the same frame needs no decoding, as the bitmaps still hold it.
  if (LoadI32LE(record + kFmLastComposed) == current) return 1;
  Opened o;
  if (!OpenedOf(record, &o)) return 0;
  const FrameRange range = RangeOf(record, &o);
  const MemHandle list = LoadU32LE(record + kFmChunkList);
  const uint32_t mode = LoadU32LE(record + kFmDrawMode);
  const plat::HBITMAP frameBitmap = LoadU32LE(record + kFmFrameBitmap);
  const plat::HBITMAP maskBitmap = LoadU32LE(record + kFmMaskBitmap);
  Canvas* canvas = CanvasOf(record, o);
  int32_t n = range.from;
  // Each frame number comes at most once in a walk.
  for (int32_t steps = 0; steps <= range.highest + 1; ++steps) {
    FrameRecord r;
    if (!ReadFrameRecord(o.chunk1, o.length, o.header, o.records, n, &r)) return 0;
    if (WantsMask(mode) && maskBitmap) {
      if (EntryEmpty(record, kFmMaskInfo, r.table)) BuildMaskEntry(record, o, r.table);
      const uint8_t* e = Entry(LoadU32LE(record + kFmMaskInfo), record, r.table);
      // Mode 0 sends the frame's bits through the mask's colour table; mode 1 writes the record's
      // separate mask bits.
      const bool ok = mode == 0 ? WriteBits(record, memory, maskBitmap, e, list, r.bitsChunk, r.bitsOffset, r.bitsSize,
                                            (r.flags & kFrameBitsRle) != 0)
                                : WriteBits(record, memory, maskBitmap, e, list, r.maskChunk, r.maskOffset, r.maskSize,
                                            (r.flags & kFrameMaskRle) != 0);
      if (!e || !ok) return 0;
    }
    // Tables beyond the first five are built here, on the first frame that uses them.
    if (EntryEmpty(record, kFmFrameInfo, r.table)) BuildFrameEntry(record, o, r.table);
    const uint8_t* e = Entry(LoadU32LE(record + kFmFrameInfo), record, r.table);
    if (!e) return 0;
    if (canvas ? !DecodeBits(*canvas, e, list, r)
               : !WriteBits(record, memory, frameBitmap, e, list, r.bitsChunk, r.bitsOffset, r.bitsSize,
                            (r.flags & kFrameBitsRle) != 0)) {
      // The steps before the failure are already in the canvas; flushing them keeps the bitmap the
      // same as the canvas.
      if (canvas) FlushCanvas(*canvas, memory, frameBitmap);
      return 0;
    }
    // A walk can cover many frames in one call, so sound gets its turn after each of them.
    if (Engine().SoundIdleUpdate) Engine().SoundIdleUpdate();
    if (n == range.to) break;
    n = NextRangeFrame(range, n);
  }
  // One write covers all the steps, so ten deltas in the same few rows cost a single conversion of
  // those rows.
  if (canvas && !FlushCanvas(*canvas, memory, frameBitmap)) return 0;
  // Set last, after the flush: a number stored earlier would make the next call skip a frame the
  // bitmap never got.
  StoreI32LE(record + kFmLastComposed, current);
  return 1;
}

// Copies area, given in dc coordinates, from the composed bitmaps; bounds is where the whole frame
// lies. Colours, modes and the selected bitmap are put back before it returns.
void BlitMovieFrame(const uint8_t* record, plat::HDC dc, plat::HDC memory, const plat::RECT& bounds,
                    const plat::RECT& area) {
  const int x = area.left, y = area.top, w = area.right - area.left, h = area.bottom - area.top;
  // With bounds starting at 100 and area at 130, the copy starts 30 pixels into the bitmap.
  const int sx = area.left - bounds.left, sy = area.top - bounds.top;
  const uint32_t mode = LoadU32LE(record + kFmDrawMode);
  const plat::HBITMAP frame = LoadU32LE(record + kFmFrameBitmap);
  const plat::HBITMAP mask = LoadU32LE(record + kFmMaskBitmap);
  const bool black = (LoadU16LE(record + 148) & 0x0002) != 0;
  if (WantsMask(mode) && mask) {
    const plat::HGDIOBJ old = plat::SelectObject(memory, mask);
    // BitBlt colours a monochrome source by the text and background colours of the target, so
    // black and white are set for the mask.
    const plat::COLORREF text = plat::SetTextColor(dc, 0);
    const plat::COLORREF back = plat::SetBkColor(dc, 0xFFFFFF);
    const int bk = plat::SetBkMode(dc, plat::OPAQUE);
    // On white, OR turns the opaque area white and the AND below puts the frame there, while the
    // frame's white pixels leave the target as it was. On black, AND clears the opaque area and OR
    // fills it.
    plat::BitBlt(dc, x, y, w, h, memory, sx, sy, black ? plat::SRCAND : plat::SRCPAINT);
    plat::SetTextColor(dc, text);
    plat::SetBkColor(dc, back);
    plat::SetBkMode(dc, bk);
    plat::SelectObject(memory, frame);
    plat::BitBlt(dc, x, y, w, h, memory, sx, sy, black ? plat::SRCPAINT : plat::SRCAND);
    plat::SelectObject(memory, old);
    return;
  }
  const plat::HGDIOBJ old = plat::SelectObject(memory, frame);
  plat::BitBlt(dc, x, y, w, h, memory, sx, sy, mode == 3 ? plat::SRCCOPY : 0x00990066);
  plat::SelectObject(memory, old);
}

void FrameMovieDraw(uint32_t icon, uint8_t* record, plat::HDC dc, const plat::RECT& bounds, const plat::RECT& area) {
  const plat::HDC memory = plat::CreateCompatibleDC(dc);
  if (!memory) return;
  const plat::HPALETTE palette = CurrentPalette();
  plat::HPALETTE oldPalette = 0;
  if (palette) {
    // The palette has to be in the memory DC before composing, because palette index tables are
    // looked up in the palette of the DC they are written through.
    oldPalette = plat::SelectPalette(memory, palette, 0);
    plat::RealizePalette(memory);
  }
  if (LoadU32LE(record + kFmFrameBitmap)) {
    // After an error the blit still goes ahead, with whatever the bitmap holds. Composing comes
    // before the test for an empty area, so the movie keeps up even when nothing shows.
    if (!ComposeMovieFrame(record, memory)) ReportDisplayError(icon, 8);
    if (area.right > area.left && area.bottom > area.top) BlitMovieFrame(record, dc, memory, bounds, area);
  }
  // The shared palette is taken out before the DC is deleted.
  if (palette) plat::SelectPalette(memory, oldPalette, 0);
  plat::DeleteDC(memory);
}

// Joins the changed rectangles of all records on the way to the current frame, relative to the
// frame. Ask before that frame is composed: afterwards the last composed number equals the current
// one, and the walk no longer stops at the step just taken.
plat::RECT FrameMovieBounds(const uint8_t* record) {
  plat::RECT u{0, 0, 0, 0};
  Opened o;
  if (!LoadU32LE(record + kFmChunkList) || !OpenedOf(record, &o)) return u;
  const FrameRange range = RangeOf(record, &o);
  int32_t n = range.from;
  for (int32_t steps = 0; steps <= range.highest + 1; ++steps) {
    FrameRecord r;
    // A record that cannot be read ends the walk, and the result covers the records before it.
    if (!ReadFrameRecord(o.chunk1, o.length, o.header, o.records, n, &r)) break;
    const plat::RECT changed{r.left, r.top, r.right, r.bottom};
    plat::RECT joined;
    // UnionRect ignores an empty rectangle, so the zero start does not pull the corner at 0, 0
    // into the result.
    plat::UnionRect(&joined, &u, &changed);
    u = joined;
    if (n == range.to) break;
    n = NextRangeFrame(range, n);
  }
  return u;
}

// Gets the chunks of the coming frame ahead of time and gives them back at once, so nothing stays
// held. A failure is passed over, since composing gets the chunks again itself.
void FrameMovieLoadFrames(const uint8_t* record) {
  Opened o;
  if (!OpenedOf(record, &o)) return;
  const MemHandle list = LoadU32LE(record + kFmChunkList);
  // In a looping movie of 10 frames, frame 9 leads to record 10, the loop record, which exists and
  // is loaded as well.
  const int32_t next = LoadI32LE(record + 70) + kFramesAhead;
  FrameRecord r;
  // Past the last frame there is no record to load ahead.
  if (!ReadFrameRecord(o.chunk1, o.length, o.header, o.records, next, &r)) return;
  const bool mask = LoadU32LE(record + kFmDrawMode) == 1;
  // Without separate mask bits the second number is 0, which the range test below skips.
  for (uint16_t chunk : {r.bitsChunk, mask ? r.maskChunk : uint16_t{0}}) {
    if (chunk < 1 || chunk > ChunkCount(list)) continue;
    if (NodeGetChunk(list, chunk)) NodeReleaseChunk(list, chunk);
  }
}

int32_t FrameMovieInit() { return 1; }

void InstallFrameMovieServices() { Engine().FrameMovieInit = FrameMovieInit; }
