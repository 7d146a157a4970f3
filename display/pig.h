// PIG pictures: the stored format (length table, header, record layouts), the interpretation's drawing
// state, opening and closing a picture, the record loop with its handler tables and the walk context
// that outside readers fill with their own handlers.
//
// A picture is a movable block of records packed back to back, each led by a u16 opcode, the first one
// the 42-byte header. Every offset a record holds is checked against the record before it is followed:
// a record that would end past the picture, a u32 length shorter than the opcode's fixed part, or a
// bitmap header or rows outside their record make the picture damaged (kPigDamaged).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/flexmem.h"
#include "base/mem32_w.h"
#include "display/services.h"
#include "platform/gdi.h"

// Results of the picture routines.
constexpr uint32_t kPigDone = 0;
constexpr uint32_t kPigNull = 2;
constexpr uint32_t kPigCannotOpen = 3;
constexpr uint32_t kPigNoMemory = 4;
constexpr uint32_t kPigDamaged = 11;
constexpr uint32_t kPigHit = 13;
constexpr uint32_t kPigRecordMissing = 15;
constexpr uint32_t kPigNoMask = 19;
constexpr uint32_t kPigBudget = 20;

// The limit every caller passes: opcodes above it always carry a u32 length and reach no handler.
constexpr uint16_t kPigLimit = 159;

// Opcodes.
enum : uint16_t {
  kPigHeader = 0,
  kPigFillOn = 1,
  kPigFillOff = 2,
  kPigFillFore = 6,
  kPigComment = 7,
  kPigFillPattern = 10,
  kPigFillBack = 14,
  kPigFrameOn = 33,
  kPigFrameOff = 34,
  kPigFrameSize = 35,
  kPigFrameFore = 38,
  kPigFramePattern = 42,
  kPigFrameBack = 46,
  kPigConstrainedOn = 66,
  kPigConstrainedOff = 67,
  kPigArrow = 72,
  kPigNoArrow = 73,
  kPigDrawModeOp = 80,
  kPigPolyModeOp = 81,
  kPigPaletteIndices = 84,
  kPigColourTable = 86,
  kPigBitmapRef = 96,
  kPigBitmapInline = 101,
  kPigRect = 113,
  kPigLine = 117,
  kPigOval = 125,
  kPigRoundRect = 129,
  kPigPie = 133,
  kPigArc = 137,
  kPigPoly = 141,
  kPigText = 152,
  kPigOle = 153,
  kPigImage = 154,
};

// The per-opcode length table: a positive entry is the record's total length; 0 or below means a u32
// total length at byte 2, a negative entry being the size of the fixed part ahead of the variable data.
int8_t PigLengthEntry(uint8_t opcode);
// Bytes a record of the opcode has at least: the positive entry, the fixed part, or 6 (opcode and length).
uint32_t PigFixedPart(uint16_t opcode, uint16_t limit = kPigLimit);

// Header record.
constexpr size_t kPigHeaderSize = 42;
constexpr size_t kPigHeaderCountOffset = 14;
constexpr size_t kPigHeaderSizeOffset = 18;
constexpr size_t kPigHeaderReservedOffset = 22;
constexpr size_t kPigHeaderPlacementOffset = 26;
constexpr size_t kPigHeaderOriginOffset = 34;

// The interpretation's drawing state: the 48-byte pen and the colour table that opcodes 86 and 84 (or
// bitmap drawing) put there. The table block is a 40-byte bitmap header followed by room for at least
// 256 four-byte entries; it belongs to the interpretation.
struct PigState {
  DrawState pen;
  MemHandle colourTable = 0;
  uint16_t colourUse = 0;  // 0: the entries are colours, 1: palette indices (u16)
  uint16_t spare = 0;
};
// The picture interpretation's defaults (draw mode 0, poly mode 1, fill and frame on, 1 x 1, black on
// white, zero patterns); the table is left alone.
void DefaultDrawState(PigState* state);
// Makes sure the state has a colour table with room for count entries (at least 256). False when out of memory.
bool EnsureColourTable(PigState* state, uint32_t count);
void FreeColourTable(PigState* state);
constexpr uint32_t kColourTableMinEntries = 256;

struct PictureContext;
// 0 to go on, anything else ends the walk with that result.
using PigHandler = uint32_t (*)(PictureContext* context);
struct PigHandlerTable {
  PigHandler entries[256] = {};
};
void ClearPictureHandlerTable(PigHandlerTable* table);
uint32_t PigNoOp(PictureContext* context);  // always 0
// The comment callback: the record's kind (+6) and the data behind it (+8 to the end of the record).
using PigCommentCallback = uint32_t (*)(PictureContext* context, uint16_t kind, const uint8_t* data, uint32_t size);

struct PictureContext {
  uint32_t spare = 0;
  uint32_t reading = 0;  // 1 when opened on an existing block, 0 for a writer
  MemHandle picture = 0;
  uint8_t* base = nullptr;  // the locked block
  uint32_t file = 0;        // file number of the piece that holds the picture
  uint8_t* record = nullptr;
  FlexBuffer output;  // writer only; the first 42 bytes are left for the header
  PigState* baseState = nullptr;
  PigState* state = nullptr;
  PigCommentCallback commentCallback = nullptr;
  uint32_t reserved = 0;
  int32_t placement[4] = {};  // left, top, right, bottom
  int32_t recordCount = 0;
  int32_t recordIndex = 0;
  uint32_t byteSize = 0;  // the header's size, never more than the block holds
  uint32_t offset = 0;
  plat::HGDIOBJ gdiObject = 0;
  uint32_t spare2 = 0;
  uint32_t recordLength = 0;  // the length of the record being handled, inside byteSize
  void* user = nullptr;       // the caller's own
};

// Fills the context for reading the picture block. 0; 2 for a null handle (the context then holds no
// block); 11 when the block is too short for its header (the context then holds no block either).
uint32_t PictureOpen(PictureContext* context, MemHandle picture, uint32_t file);
// Starts a writer context: an output buffer with the header's 42 bytes left free. False when out of memory.
bool PictureBeginWrite(PictureContext* context, const plat::RECT& placement, uint32_t reserved = 0);
// Appends one record to a writer context and counts it.
bool PictureWriteRecord(PictureContext* context, const void* bytes, uint32_t size);
struct PictureHandleFile {
  MemHandle picture = 0;
  uint32_t file = 0;
};
// Reading: unlocks the block and gives it back. Writing: finishes the buffer, writes the header (the
// placement rectangle twice) and gives the new block; a null handle and file 0 when that fails.
PictureHandleFile PictureClose(PictureContext* context);

// The record loop: 0 when every record was handled, 11 when a record would end past the picture (or is
// shorter than its opcode's fixed part), else the first nonzero handler result. convert turns on the
// byte-order conversion of each record's opcode and length; fromOther says the picture is in the other
// byte order now.
uint32_t RunPicture(PictureContext* context, const PigHandlerTable* table, uint16_t limit, uint32_t convert,
                    uint32_t fromOther);
uint32_t RunPictureSimple(PictureContext* context, const PigHandlerTable* table, uint16_t limit);

// The walk context: the common head, two embedded states (the first the base state, the second the one
// in use) and the walk's own handler table.
struct PictureWalkContext {
  PictureContext head;
  PigState states[2];
  PigHandlerTable table;
};
uint32_t PictureWalkOpen(PictureWalkContext* walk, MemHandle picture, uint32_t file);
uint32_t PictureWalkRun(PictureWalkContext* walk);
PictureHandleFile PictureWalkClose(PictureWalkContext* walk);

// The shared state handlers: fill, frame, colours, patterns, sizes, modes, arrows, opcodes 84 and 86.
// InstallPigStateHandlers puts them into a table.
void InstallPigStateHandlers(PigHandlerTable* table);
uint32_t PigColourTableHandler(PictureContext* context);    // 86
uint32_t PigPaletteIndexHandler(PictureContext* context);   // 84

// Record fields, read little-endian. A rect is left, top, right, bottom; a point x then y.
plat::RECT PigRect(const uint8_t* at);
plat::POINT PigPoint(const uint8_t* at);
// An RGB of three bytes: red | green << 8 | blue << 16.
uint32_t PigRgb(const uint8_t* at);

// Bitmap checks. A header at offset of the size-byte data must lie inside it, be sane (size 40 or more,
// width 1..32767, height non-zero within 32767, bit count 1, 4, 8, 16, 24 or 32, compression 0 to 4 fitting
// the bit count, at most 256 colours) and its rows (behind the header, and a two-entry table for a mask)
// must fit. Gives the rows' offset, or 0 when the check fails.
size_t PigCheckDib(const uint8_t* data, size_t size, size_t offset, bool mask);
// The inline bitmap record (101): its image and its mask (when there is one) pass PigCheckDib inside the
// record. The by-reference record (96): its inline hit mask (when there is one) does. 0 or 11.
uint32_t PigCheckBitmapRecord(const uint8_t* record, uint32_t length);
// Offsets of the images and masks inside a record (or 0 when there is none).
size_t PigInlineImageOffset(const uint8_t* record);  // 101: 38 + u32 at +34
size_t PigInlineMaskOffset(const uint8_t* record);   // 101: 34 + u32 at +30, 0 when none
size_t PigHitMaskOffset(const uint8_t* record);      // 96: 54 + u32 at +50, 0 when none

// The walk entries of Display() over a PictureWalk: the walk's own table of handlers taking the
// PictureWalk. Installed by InstallPictureWalkServices.
void InstallPictureWalkServices();
