// Word breaks in code-page text that has no terminator: where a word ends (NextWordBreak), where it starts
// (PrevWordBreak), and whether double-byte text may be broken between two characters (CanBreakBetween).
// Every position is a byte index into text; nothing at or past the given end is ever read, and a lead byte
// is never split from its trail byte.
//
// The double-byte rules use a break-class table built on first use from string-table texts 7792 to 7797
// (resources/strings/text.txt): characters that never start a line, characters that never end one, and
// pairs that stay together (with digits and the characters that stick to digits). A missing text adds
// nothing.
#pragma once
#include <cstdint>

// Options of the word-break scans (bits, combined).
constexpr int32_t kBreakUseTable = 1;       // apply the break-class table
constexpr int32_t kBreakSkipAfter = 2;      // also skip the blanks after the word
constexpr int32_t kBreakStepOneBlank = 4;   // backward: from a blank, step back over that one blank only
constexpr int32_t kBreakClassGroups = 8;    // no break inside a run of one character-class group
constexpr int32_t kBreakStopAfterBlanks = 16;  // forward: stop after leading blanks when there were any
constexpr int32_t kBreakPunctAsLetter = 0x20;  // with kBreakClassGroups: punctuation groups with letters

// Bits of the break-class table.
constexpr uint8_t kBreakNoBefore = 1;     // no break before this character
constexpr uint8_t kBreakNoAfter = 2;      // no break after it
constexpr uint8_t kBreakPairFirst = 4;
constexpr uint8_t kBreakPairSecond = 8;
constexpr uint8_t kBreakDigit = 0x10;
constexpr uint8_t kBreakAfterDigit = 0x20;
constexpr uint8_t kBreakBeforeDigit = 0x40;

constexpr int32_t kBreakTableText = 7792;  // the first of the six texts

// Bytes of the character at pos of text[0, end): 2 for a lead byte with its trail byte in double-byte mode.
int32_t TextCharBytes(const char* text, int32_t pos, int32_t end);
// The start of the character that ends at pos (walking from start, which must be a character boundary).
int32_t TextPrevChar(const char* text, int32_t start, int32_t pos);
// A character as its bytes in memory order (lead byte low), the value the break rules compare.
uint16_t TextCharAt(const char* text, int32_t pos, int32_t end);
// " " or the double-byte blank (the full-width form of " "), tab, CR or LF.
bool IsBreakBlank(uint16_t ch);
// The double-byte blank of the code page in use, 0 on single-byte systems.
uint16_t DoubleByteBlank();

// The table's bits for a character (0 on single-byte systems or without the texts).
uint8_t BreakClassOf(uint16_t ch);
// Whether a line or word may end between before and after (double-byte text).
bool CanBreakBetween(uint16_t before, uint16_t after, int32_t options);

// The index just past the word at or after from, at most to. Leading blanks are skipped first.
int32_t NextWordBreak(const char* text, int32_t from, int32_t to, int32_t options);
// The start of the word before from, at least lower; length bounds the reads.
int32_t PrevWordBreak(const char* text, int32_t from, int32_t length, int32_t lower, int32_t options);

// Forgets the table so that the next use builds it again (after the code page or the texts changed).
void ResetBreakClassTable();
