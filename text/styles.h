// Text styles: each open file (slots 0 to 25) has an array of 128-byte TextStyle entries, loaded from the
// file's stored style record (version 19) when it opens and freed when it closes. Rich text names a style by
// (style number, file slot); style number n is entry n (1-based). Styles the edit code makes at run time live
// in the same array.
//
// Entries never move while their file's array exists: a pointer from StyleLock stays valid until the array
// is freed, even while styles are added.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "platform/gdi.h"
#include "text/fontlayer_w.h"

#pragma pack(push, 1)
struct TextStyle {
  // The stored body (82 bytes).
  uint32_t attributes;  // which attributes the style sets (kStyleAttr*)
  uint32_t textColour;  // COLORREF
  uint32_t valueOption;
  uint16_t state;  // kStyleState*
  uint16_t kind;
  uint8_t hotText;
  uint8_t spareByte;
  uint16_t fontFlags;
  int16_t alignment;
  int16_t firstIndent;
  int16_t leftMargin;
  int16_t rightMargin;
  int16_t tabCount;
  uint16_t cursor;
  uint16_t spareWord;
  uint16_t linkedIcon;
  uint16_t fontNumber;
  uint16_t fontId;
  uint8_t spare[42];
  // Made at load time.
  MemHandle tabStops;  // tabCount i32 positions, owned by the style
  int16_t pointSize;
  uint8_t rest[40];
};
#pragma pack(pop)
static_assert(sizeof(TextStyle) == 128);
static_assert(offsetof(TextStyle, tabStops) == 82);

// Attribute bits.
constexpr uint32_t kStyleAttrFontFlags = 0x7F;  // bits 0 to 6: one per font flag
constexpr uint32_t kStyleAttrFont = 1u << 8;
constexpr uint32_t kStyleAttrSize = 1u << 9;
constexpr uint32_t kStyleAttrAlignment = 1u << 11;
constexpr uint32_t kStyleAttrValueOption = 1u << 12;
constexpr uint32_t kStyleAttrColour = 1u << 14;
constexpr uint32_t kStyleAttrLeftMargin = 1u << 20;
constexpr uint32_t kStyleAttrRightMargin = 1u << 21;
constexpr uint32_t kStyleAttrFirstIndent = 1u << 22;
constexpr uint32_t kStyleAttrTabs = 1u << 23;
constexpr uint32_t kStyleAttrCursor = 1u << 24;
constexpr uint32_t kStyleAttrHotText = 1u << 25;
constexpr uint32_t kStyleAttrLink = 1u << 28;
// Style 1 never carries hot text, a cursor or a link.
constexpr uint32_t kStyleOneMask = 0xE8FFFFFF;

// State flags.
constexpr uint16_t kStyleStateInUse = 0x01;
constexpr uint16_t kStyleStatePrivate = 0x02;
constexpr uint16_t kStyleStateCreated = 0x80;
constexpr uint16_t kStyleStateCounted = 0x04 | 0x20;  // counted into the file style flags' bit 0

constexpr uint16_t kStyleRecordVersion = 19;
constexpr size_t kStyleRecordHeader = 24;
constexpr size_t kStoredStyleSize = 84;  // u16 number + the 82-byte body; the tab words follow
constexpr int32_t kStyleFileSlots = 26;

// ---- start-up, files, shutdown ----------------------------------------------------------------------------
int32_t StyleTableInit();  // 1
void StyleTableFree();
// 0; 5001 for a record that is not version 19 or whose offsets, sizes or counts do not fit it; 5002 without a
// record; 8 out of memory; else the record layer's error or the font mapper's.
int32_t LoadFileStyles(int32_t fileSlot);
int32_t FreeFileStyles(int32_t fileSlot);
// Builds the file's array from a style record in native order: 0, 1 for another version, 2 for a damaged
// record (the array stays empty), 8 out of memory.
int32_t ReadStyleRecord(int32_t fileSlot, const uint8_t* record, size_t size);
// Byte order of a style record; every offset and count that steers the walk is checked against size.
void SwapStyleRecord(uint8_t* record, size_t size, int32_t toNative);
uint16_t StyleTableFileWord(int32_t fileSlot);  // the default style number
uint16_t StyleFileFlags(int32_t fileSlot);
int32_t StyleCount(int32_t fileSlot);  // entries of the file's array (free ones included)

// ---- allocation -------------------------------------------------------------------------------------------
int32_t StyleAlloc(uint16_t kind, int32_t fileSlot);  // the style number, 0 when the array cannot grow
int32_t StyleNew(uint16_t kind, int32_t fileSlot);    // the same, private
void StyleInit(TextStyle* style, uint16_t kind);
void StyleFree(int32_t number, int32_t fileSlot);
void StyleRelease(TextStyle* style);
void StyleSetPrivate(int32_t number, int32_t fileSlot, int32_t on);
TextStyle* StyleLock(int32_t number, int32_t fileSlot);  // null for a number outside the array
void StyleUnlock(int32_t number, int32_t fileSlot);

// ---- attributes (0 for a number outside the array) --------------------------------------------------------
uint32_t StyleAttributeMask(int32_t number, int32_t fileSlot);
uint32_t StyleTextColour(int32_t number, int32_t fileSlot);
uint32_t StyleValueOption(int32_t number, int32_t fileSlot);
uint16_t StyleFontFlags(int32_t number, int32_t fileSlot);
int32_t StylePointSize(int32_t number, int32_t fileSlot);
int32_t StyleParagraphWord(int32_t number, int32_t fileSlot);
int32_t StyleFirstIndent(int32_t number, int32_t fileSlot);
int32_t StyleLeftMargin(int32_t number, int32_t fileSlot);
int32_t StyleRightMargin(int32_t number, int32_t fileSlot);
uint8_t StyleOptionWord(int32_t number, int32_t fileSlot);  // the hot-text byte
MemHandle StyleTabStops(int32_t number, int32_t fileSlot, int32_t* count);
uint16_t StyleLinkedIcon(int32_t number, int32_t fileSlot);
uint16_t StyleFontId(int32_t number, int32_t fileSlot);
int32_t StyleFontName(int32_t number, int32_t fileSlot, char* out, int32_t size);
int32_t StyleMapsCharacters(int32_t number, int32_t fileSlot, int32_t defaultAnswer);
// The cursor number shown over the style's hot text (0 without bit 24); the display makes its reference.
uint16_t StyleCursorNumber(int32_t number, int32_t fileSlot);
void StyleSetFontFlags(int32_t number, int32_t fileSlot, uint16_t mask, uint16_t values);
void StyleClearAttributes(int32_t number, int32_t fileSlot, uint32_t mask);

// ---- fonts and metrics ------------------------------------------------------------------------------------
// A handle with a null font when the style has no font id; the caller releases it (FontHandleRelease).
void StyleMakeFont(int32_t number, int32_t fileSlot, FontHandle* out);
int32_t StyleTextWidth(plat::HDC dc, int32_t number, int32_t fileSlot, const char* text, int32_t length);
// A font made from the description, one of the last 16 made (measuring and drawing share them); 0 when none
// can be made. They go with the style table.
plat::HFONT StyleCachedFont(const FontSpec& spec);
int32_t StyleFontAscent(int32_t number, int32_t fileSlot, int32_t selector);
int32_t StyleFontDescent(int32_t number, int32_t fileSlot, int32_t selector);
int32_t StyleFontLeading(int32_t number, int32_t fileSlot, int32_t selector);

// ---- comparing and merging --------------------------------------------------------------------------------
void MergeStyleInto(const TextStyle& source, TextStyle* target);
void MergeStyle(int32_t source, int32_t target, int32_t fileSlot);
void MergeStyleList(const uint16_t* ids, int32_t count, int32_t target, int32_t fileSlot);
uint32_t StyleDifferences(const TextStyle& a, const TextStyle& b);
uint32_t CompareStyles(int32_t a, int32_t slotA, int32_t b, int32_t slotB);
int32_t FindEqualStyle(int32_t number, int32_t fileSlot);

// Fills Text()'s style, font-map and start-up entries, registers the converters of record types 25 and 40
// and gives the font descriptions their name and size services. The shell calls it first among the text
// subsystem's start-up steps.
void InstallTextServices();
