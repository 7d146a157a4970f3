// Frame-based movies stored in a Movie icon: 8-bit frames, most of them run-length deltas whose skipped
// runs leave the picture below, some key frames holding a whole picture, each naming one of the movie's
// colour tables. Composing the current frame applies the frame records from the nearest key frame (or
// from the frame composed last) into an offscreen bitmap, and for transparent movies into a mask.
//
// Stored form: property 28 (description) and the icon's chunked content. Chunk 1 begins with a header
// that places the frame table, a 40-byte bitmap header shared by all frames, the colour tables and the
// index tables; every offset and size read from them is checked against the chunk it names before it
// is used, and a frame number is checked against the table before its record is read.
//
// The fields kept in the movie object's record (display/movieobj.h names the rest), offsets from the
// record's start:
//   156 chunk list, 160 chunk 1 (locked), 164 draw mode (0 transparent, 1 stored masks, 3 copied, others
//   inverted), 168 mask bitmap, 172 u16 colour usage, 174 u16 mask bits per pixel, 176 u16 bytes per
//   colour, 178 u16 colours, 180 u16 colour-table bytes, 182 mask bitmap-info block, 186 frame
//   bitmap-info block, 190 icon, 194 last step time, 206 frame bitmap, 210 i32 last composed frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/gdi.h"

constexpr uint16_t kPropFrameMovie = 28;
constexpr uint16_t kFrameMovieType = 4098;
constexpr size_t kFrameMovieDescriptionSize = 36;
constexpr size_t kFrameMovieHeaderSize = 34;
constexpr size_t kFrameRecordSize = 32;
constexpr size_t kFrameBitmapHeaderSize = 40;
constexpr uint32_t kAttrMovieDrawMode = 0x20505E0;
constexpr uint32_t kAttrMovieBlackBackground = 0x2060780;

// Frame record flags.
constexpr uint16_t kFrameBitsRle = 0x0001;
constexpr uint16_t kFrameMaskRle = 0x0002;
constexpr uint16_t kFrameKey = 0x0040;

// Record offsets of the frame movie's fields.
constexpr size_t kFmChunkList = 156;
constexpr size_t kFmChunk1 = 160;
constexpr size_t kFmDrawMode = 164;
constexpr size_t kFmMaskBitmap = 168;
constexpr size_t kFmColourUsage = 172;
constexpr size_t kFmMaskBits = 174;
constexpr size_t kFmEntryBytes = 176;
constexpr size_t kFmColours = 178;
constexpr size_t kFmTableBytes = 180;
constexpr size_t kFmMaskInfo = 182;
constexpr size_t kFmFrameInfo = 186;
constexpr size_t kFmIcon = 190;
constexpr size_t kFmFrameBitmap = 206;
constexpr size_t kFmLastComposed = 210;

struct FrameMovieDescription {
  uint32_t frameCount = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t loop = 0;
  uint16_t rate = 0;
};
// 1 for a frame movie's description (type 4098, all its fields within length), else 0.
int32_t ReadFrameMovieDescription(const uint8_t* bytes, size_t length, FrameMovieDescription* out);

struct FrameMovieHeader {
  uint16_t tableCount = 0;
  uint16_t tableBytes = 0;
  uint32_t frameTable = 0;
  uint32_t bitmapHeader = 0;
  uint32_t colourTables = 0;
  uint32_t paletteChecksum = 0;
  uint32_t indexTables = 0;
};
// 1 when chunk 1 (length bytes) holds the header, the bitmap header, every colour table, the index
// tables it announces and records frame records; else 0.
int32_t ReadFrameMovieHeader(const uint8_t* chunk1, size_t length, uint32_t records, FrameMovieHeader* out);

struct FrameRecord {
  uint16_t flags = 0;
  int16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t table = 0;
  uint16_t bitsChunk = 0;
  uint32_t bitsOffset = 0;
  uint32_t bitsSize = 0;
  uint16_t maskChunk = 0;
  uint32_t maskOffset = 0;
  uint32_t maskSize = 0;
};
// Frame n's record: 1, or 0 when n is not below records, the record lies outside chunk 1, or its colour
// table is not one of the header's.
int32_t ReadFrameRecord(const uint8_t* chunk1, size_t length, const FrameMovieHeader& header, uint32_t records,
                        int32_t n, FrameRecord* out);

// The frames that composing `current` applies, in order from `from` to `to`; after the highest frame
// number (the last frame, or the loop record with the loop flag) comes frame 1. isKey(n) tells a key
// frame; a record it cannot read counts as one (composing then fails on it).
struct FrameRange {
  int32_t from = 0;
  int32_t to = 0;
  int32_t highest = 0;
};
using KeyFrameProbe = bool (*)(int32_t n, void* context);
FrameRange ComposeRange(int32_t current, int32_t lastComposed, int32_t lastIndex, bool loop, KeyFrameProbe isKey,
                        void* context);
// The frame after n in a range walk.
int32_t NextRangeFrame(const FrameRange& range, int32_t n);

// Decodes 8-bit frame bits (run-length or plain rows, bottom row first) into w x h pixels (top row first,
// 0x00RRGGBB) through a 256-entry table of 4-byte colours; skipped runs leave pixels alone. The rows
// changed are [*top, *bottom) (empty when equal). Reads nothing past size.
void DecodeFrameBits(uint32_t* pixels, int32_t w, int32_t h, const uint8_t* bits, size_t size, bool rle,
                     const uint8_t* table, int32_t* top, int32_t* bottom);

// The opened movie of a movie object's record (its bytes, kMovieRecordSize long).
int32_t FrameMovieOpen(uint32_t icon, const uint8_t* description, size_t descriptionLength, uint8_t* record,
                       plat::HDC dc, plat::HPALETTE palette);
void FrameMovieClose(uint8_t* record);
// Composes the current frame (record offset 70) into the frame bitmap (and mask) on the memory
// context: 1, or 0 when a frame's record or bits cannot be had.
int32_t ComposeMovieFrame(uint8_t* record, plat::HDC memory);
// Draws the composed frame into dc at the object's bounds, the area given (device coordinates).
void BlitMovieFrame(const uint8_t* record, plat::HDC dc, plat::HDC memory, const plat::RECT& bounds,
                    const plat::RECT& area);
// Composes and draws; a failed composition is reported once for the icon as a display error.
void FrameMovieDraw(uint32_t icon, uint8_t* record, plat::HDC dc, const plat::RECT& bounds, const plat::RECT& area);
// The union of the changed areas of the frames that composing the current frame applies.
plat::RECT FrameMovieBounds(const uint8_t* record);
// Loads the next frame's chunks ahead and releases them.
void FrameMovieLoadFrames(const uint8_t* record);
int32_t FrameMovieInit();

// Fills FrameMovieInit in Engine().
void InstallFrameMovieServices();
