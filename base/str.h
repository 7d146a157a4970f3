// Strings in the system's ANSI code page, single-byte or double-byte. Every routine here walks text
// character by character when DoubleByteFlag is set and never splits a lead byte from its trail byte.
// Sizes are buffer sizes in bytes with the NUL included; positions and counts are bytes unless the
// name says characters.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "base/str_w.h"

// ---- characters ---------------------------------------------------------------------------------

// A character value: a single-byte character in the low byte with 0 above it, or a double-byte
// character as its two bytes in memory order (lead byte low, trail byte high).
using CharValue = uint16_t;

inline bool IsDoubleByteValue(CharValue c) { return (c >> 8) != 0; }

// Bytes taken by the character at p: 2 for a lead byte with its trail byte (double-byte mode only),
// 1 otherwise, 0 at the NUL.
int CharByteLength(const char* p);
// The character at p (0 at the NUL).
CharValue CharValueAt(const char* p);
// Stores a character value (one or two bytes); gives the bytes written.
int PutCharValue(char* dst, CharValue c);

// Folding flags (u8 bits) of the width folding.
constexpr uint8_t kFoldLetters = 1;
constexpr uint8_t kFoldDigits = 2;
constexpr uint8_t kFoldSymbols = 4;
constexpr uint8_t kFoldKatakana = 8;

// Character classes given by CharClassAt; bit 128 marks a double-byte character, bit 64 a digit.
constexpr int kClassEnd = 0;
constexpr int kClassLetter = 1;
constexpr int kClassSymbol = 3;
constexpr int kClassHalfKatakana = 4;
constexpr int kClassBlank = 7;
constexpr int kClassHighByte = 8;
constexpr int kClassDigit = 65;
constexpr int kClassWideLetter = 129;
constexpr int kClassWideSymbol = 131;
constexpr int kClassWideKatakana = 132;
constexpr int kClassWideKana = 133;
constexpr int kClassKanji = 134;
constexpr int kClassWideBlank = 135;
constexpr int kClassDoubleByte = 136;
constexpr int kClassWideDigit = 193;

int CharClassAt(const char* p);

// ---- copying and building -----------------------------------------------------------------------

// At most size - 1 bytes and a NUL, ending on a character boundary. Gives the bytes copied (0 for a
// size below 1, when dst is not touched).
int32_t StrCopyN(char* dst, const char* src, int32_t size);
// Appends what fits in size - length(dst) - 1 bytes, ending on a character boundary; gives dst.
char* StrCatN(char* dst, const char* src, int32_t size);
// A new movable block holding a copy of the text with its NUL (0 when out of memory).
MemHandle StrNewHandle(const char* text);
// A new movable block of n + 1 bytes: the n bytes and a NUL.
MemHandle StrNewHandleN(const char* buffer, int32_t n);
// In place: the text in double quotes, a backslash before every single-byte '"' and '\'; stops
// before the character that would leave no room for the closing quote and NUL within size bytes
// (sizes above 512 count as 512). A size below 3 leaves the text as it is.
void QuoteString(char* text, int32_t size);
// With count null: in place, each single-byte character of specials becomes a backslash and the
// escape letter at the same position of escapes, while the longer text and its NUL fit in size
// bytes. With count given: changes nothing and adds the number of characters to escape to *count.
// Scanning stops at the end or after size - 1 bytes.
void StrEscapeChars(char* text, int32_t size, const char* specials, const char* escapes, int32_t* count);
// In place: a LF after every CR not followed by one, while the longer text and its NUL fit.
void CrToCrLf(char* text, int32_t size);
// In place: every CR LF becomes CR; with lone_lf set every other LF becomes CR too.
void NormalizeLineEnds(char* text, int lone_lf);
// Replaces every occurrence of a single-byte character; with replacement 0 the text ends at the first.
void StrReplaceChar(char* text, char old_char, char replacement);
// Copies the characters of a number text: digits and signs of the locale's sets as their half-width
// forms, its decimal characters as '.', everything else dropped; at most size - 1 bytes and a NUL.
void NormalizeNumberText(char* dst, int32_t size, const char* src);

// The locale's character sets that number input recognises (up to 42 bytes each, NUL-terminated).
// They hold the defaults until the locale settings are read, which adds the profile's characters
// and, in Japanese mode, the full-width forms.
extern char LocaleDecimalChars[43];
extern char LocaleSignChars[43];
extern char LocaleDigitChars[43];

// ---- comparing and searching --------------------------------------------------------------------

// Byte-wise on unsigned bytes: the difference of the first differing bytes.
int StrCompareBytes(const char* a, const char* b);
// Byte-wise while both bytes are below 128; from the first byte of 128 or more in either text, the
// platform's locale-aware compare of the rest decides.
int StrCompare(const char* a, const char* b);
// Byte-wise with a-z taken as A-Z.
int StrCompareNoCaseAscii(const char* a, const char* b);
// As StrCompareNoCaseAscii while both bytes are below 128, then the locale-aware compare without case.
int StrCompareNoCase(const char* a, const char* b);
// At most n bytes as signed bytes, stopping at a NUL; n = 0 gives 0.
int StrCompareN(const char* a, const char* b, int32_t n);
// Whether the characters at a and b are the same character; a NUL at either gives 0.
int CharsEqual(const char* a, const char* b);
// Whether the character occurs in the set.
int StrContainsChar(CharValue c, const char* set);
// strchr, strrchr, strpbrk, strstr and strtok, never matching inside a double-byte character.
// A character value above 255 finds that double-byte character.
char* StrFindChar(const char* text, CharValue c);
char* StrFindLastChar(const char* text, CharValue c);
char* StrFindAnyChar(const char* text, const char* set);
char* StrFindString(const char* text, const char* part);
char* StrTokenize(char* text, const char* delimiters);
// Skips white space (tab, LF, CR, blank; the double-byte blank in double-byte mode), an optional sign,
// then decimal digits (full-width forms too in double-byte mode); the value wraps at 32 bits; 0
// without digits.
int32_t ParseInteger(const char* text);

// ---- counting -------------------------------------------------------------------------------------

int32_t StrCharCount(const char* text);
// Number of CR characters.
int32_t CountLines(const char* text);
// Bytes taken by the first n characters. length 0 means the text's length; n comes back unchanged
// when it is negative or above the length, 0 when it is 0.
int32_t CharCountToByteCount(const char* text, int32_t length, int32_t n);
// Characters lying wholly within the first n bytes; the same rules for n out of range.
int32_t ByteCountToCharCount(const char* text, int32_t length, int32_t n);
// Within the first n bytes: with selector non-zero the single-byte characters, with 0 the double-byte
// characters lying wholly within n. Without DoubleByteFlag: the text's length and 0.
int32_t StrCountCharKinds(const char* text, int32_t n, int selector);
// The text's length, or the largest character boundary not above max.
int32_t StrClipLength(const char* text, int32_t max);
// Whether the character at p is other than a two-byte character.
int IsSingleByteCharAt(const char* p);
// Start of the character before position (start itself when position is not after it). threshold
// is accepted for callers' sake and has no effect on the result.
const char* StrPrevChar(const char* start, const char* position, int32_t threshold);
inline char* StrPrevChar(char* start, char* position, int32_t threshold) {
  return const_cast<char*>(StrPrevChar(static_cast<const char*>(start), static_cast<const char*>(position), threshold));
}

// ---- width folding (Japanese mode only; otherwise the character comes back as it is) -------------

// The full-width form of the single-byte character at p when its kind is selected by flags.
CharValue CharToFullWidth(const char* p, uint8_t flags);
// The single-byte form of the full-width letter, digit, symbol or katakana at p when selected; a
// lead byte whose next byte is below 0x40 comes back alone, other double-byte characters whole.
CharValue CharToHalfWidth(const char* p, uint8_t flags);
// Copies src folding each character; never splits a character or overflows size bytes; gives the
// bytes written without the NUL. Outside Japanese mode a plain bounded copy.
int32_t StrToFullWidth(const char* src, char* dst, int32_t size, uint8_t flags);
int32_t StrToHalfWidth(const char* src, char* dst, int32_t size, uint8_t flags);
