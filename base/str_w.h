// The text locale (code page, language letter, system font) and the string table.
#pragma once
#include <cstdint>

// Program-wide text locale flags, set by InitTextLocale.
// 1 when the ANSI code page has two-byte characters, or the language entry forces it.
extern uint32_t DoubleByteFlag;
// 'E' by default; the first character of the language entry of the string table.
extern uint8_t LanguageLetter;
// 1 when the system font's character set is SHIFTJIS_CHARSET (128).
extern uint32_t JapaneseFontFlag;

// Japanese mode: LanguageLetter 'J' or JapaneseFontFlag. The width folding and the Japanese
// character classes apply only then.
bool InJapaneseMode();

// Start-up calls it with (0, 7). With both 0 only the code-page and font flags are set.
void InitTextLocale(int32_t group, int32_t index);
// String-table entry group + index into the buffer (at most size - 1 bytes, never half a character)
// and a NUL; gives the length, 0 for a missing entry or a size below 1.
int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

int32_t GetSystemFontCharSet();
int IsShiftJisSystemFont();
int IsDbcsCodePage();

// The platform's character steps and locale compares, which the string routines build on.
const char* PlatformNextChar(const char* p);
const char* PlatformPrevChar(const char* start, const char* p);
int PlatformCompare(const char* a, const char* b);
int PlatformCompareNoCase(const char* a, const char* b);
