// Stored text: the byte form of an edit record kept in pieces (display pictures, records) and in transfers
// between records. A 76-byte header, then five blocks in a fixed order (style entries, lines, runs, a
// reserved block, characters) and one zero byte when the total would be odd; little-endian as written here.
//
// Everything that reads a stored text takes its length and checks the header's sizes and counts against
// it before using them: a text that fails is refused, never read past.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/core.h"
#include "text/edit.h"

constexpr uint32_t kStoredTextVersion = 10;
constexpr uint32_t kStoredTextOldVersion = 9;  // upgraded on reading
constexpr size_t kStoredTextHeaderSize = 76;
constexpr uint16_t kStoredStyleElementSize = 8;
constexpr size_t kStoredLineSize = 8;
constexpr size_t kStoredRunSize = 10;

// Header offsets.
namespace stored_text {
constexpr size_t kVersion = 0;
constexpr size_t kViewRect = 4;  // 4 x i16: left, top, right, bottom
constexpr size_t kDestRect = 12;
constexpr size_t kLineSpacing = 22;
constexpr size_t kDrawMode = 24;
constexpr size_t kStyleBlockSize = 26;
constexpr size_t kCharCount = 38;
constexpr size_t kBackground = 42;
constexpr size_t kFrameStyle = 48;
constexpr size_t kScrollAdjust = 50;
constexpr size_t kHasScrollBar = 52;
constexpr size_t kScrollPosition = 54;
constexpr size_t kFixedHeight = 56;
constexpr size_t kLineBlockSize = 60;
constexpr size_t kRunBlockSize = 64;
constexpr size_t kReservedBlockSize = 68;
constexpr size_t kPlatform = 72;
constexpr size_t kFlags = 73;
constexpr size_t kModuleDraw = 74;
}  // namespace stored_text

// Header flags.
constexpr uint8_t kStoredNoCharsetConversion = 1;
constexpr uint8_t kStoredSourceMetrics = 2;

// The byte-order descriptor of the header (each rectangle converts as two u32, on purpose: that turns the
// other platform's {top, left, bottom, right} into {left, top, right, bottom}).
extern const uint8_t kStoredTextHeaderDescriptor[];

// Where the blocks of a checked stored text lie.
struct StoredTextLayout {
  uint32_t version;
  uint32_t styleSize, lineSize, runSize, reservedSize, charCount;
  size_t styles, lines, runs, reserved, chars;  // offsets from the start
};
// Reads and checks the header of a stored text in this byte order (foreign: in the other order): the
// header and the blocks lie within length, the style block is {u16 8, 8-byte elements}, the line and run
// blocks hold whole elements and the characters are at most kEditMaxChars. 0 when any of that fails.
// Without elementSize the style block's element-size word is not read (conversion leaves it to the reader:
// a block whose reserved size keeps it unconverted must convert back).
int StoredTextCheck(const uint8_t* data, size_t length, bool foreign, StoredTextLayout* out,
                    bool elementSize = true);

// ---- packing ----------------------------------------------------------------------------------------------
// The characters [from, to) of the record with their styles and runs (and, for the whole text, its lines).
// With wantStyleSet the style ids used are collected (given out through usedStyles when it is not null,
// else freed) and icon-link runs are left out. 0 when out of memory.
MemHandle EditPack(EditHandle edit, int32_t from, int32_t to, int32_t wantStyleSet, int32_t* outSize,
                   uint32_t platform, MemHandle* usedStyles = nullptr);
MemHandle EditPackRange(EditHandle edit, int32_t from, int32_t to, int32_t wantStyleSet, int32_t* outSize);

// ---- unpacking --------------------------------------------------------------------------------------------
// With *edit 0 a new record is made (no window); otherwise the text is inserted at the record's selection.
// 1, or 0 for a text that is not version 10, is malformed, would take the record past kEditMaxChars, or
// cannot be stored: a new record is freed then and a record inserted into is left as it was.
int32_t UnpackStoredText(const uint8_t* data, int32_t length, EditHandle* edit, uint16_t fileSlot);
EditHandle EditUnpackLocked(const void* data, int32_t length, uint16_t fileSlot, plat::HWND window);
// length is bounded by the block's size.
EditHandle EditUnpack(MemHandle stored, int32_t length, uint16_t fileSlot, plat::HWND window);

// The characters of a stored text and their count (version 9 is upgraded first); null when malformed.
const char* StoredTextChars(uint8_t* data, int32_t length, int32_t* count);

// Converts a stored text between byte orders (direction 1: from the other order to this one, 0: to the
// other). A version 9 text is upgraded to 10. 1 when converted; 0 when the header's sizes disagree with
// length, in which case nothing is converted.
int32_t StoredTextSwap(void* data, int32_t length, int32_t direction);

// Fills Text()'s edit-record and stored-text entries.
void InstallEditServices();
