/*
 * Sets the program-wide text flags and forms a thin layer over the platform's ANSI text calls.
 * InitTextLocale derives the flags from the code page, an optional string-table entry and the
 * system font, and InJapaneseMode reads two of them, so it answers from the defaults until that
 * call has run. String loads, character steps and locale compares go straight to the platform.
 */
#include "base/str_w.h"

#include "platform/resource.h"
#include "platform/text.h"

uint32_t DoubleByteFlag = 0;
uint8_t LanguageLetter = 'E';
uint32_t JapaneseFontFlag = 0;

bool InJapaneseMode() { return LanguageLetter == 'J' || JapaneseFontFlag == 1; }

// The system font is made for the ANSI code page; once fonts exist this can ask the stock font.
int32_t GetSystemFontCharSet() {
  plat::CHARSETINFO info;
  // TCI_SRCCODEPAGE makes the call take the code page number itself in its pointer argument, so
  // the number is cast and is not an address.
  auto* acp = reinterpret_cast<plat::DWORD*>(static_cast<uintptr_t>(plat::GetACP()));
  return plat::TranslateCharsetInfo(acp, &info, plat::TCI_SRCCODEPAGE) ? static_cast<int32_t>(info.ciCharset)
                                                                       : plat::ANSI_CHARSET;
}
int IsShiftJisSystemFont() { return GetSystemFontCharSet() == plat::SHIFTJIS_CHARSET ? 1 : 0; }

int IsDbcsCodePage() {
  plat::CPINFO info;
  return plat::GetCPInfo(plat::CP_ACP, &info) && info.MaxCharSize == 2 ? 1 : 0;
}

void InitTextLocale(int32_t group, int32_t index) {
  DoubleByteFlag = IsDbcsCodePage() ? 1 : 0;
  LanguageLetter = 'E';
  if (group != 0 || index != 0) {
    char entry[8];
    if (LoadResString(entry, sizeof entry, group, index) > 0) {
      LanguageLetter = static_cast<uint8_t>(entry[0]);
      // A one-letter entry has its NUL at entry[1], so this test fails and DoubleByteFlag keeps
      // the code page's answer.
      if (entry[1] == '2') DoubleByteFlag = 1;
    }
  }
  JapaneseFontFlag = IsShiftJisSystemFont() ? 1 : 0;
}

int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index) {
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  int64_t id = static_cast<int64_t>(group) + index;
  if (id < 0 || id > 0xFFFF) return 0;  // the string table has 16-bit ids; others are missing
  return plat::LoadStringA(0, static_cast<plat::UINT>(id), buffer, size);
}

const char* PlatformNextChar(const char* p) { return plat::CharNextA(p); }
const char* PlatformPrevChar(const char* start, const char* p) { return plat::CharPrevA(start, p); }
int PlatformCompare(const char* a, const char* b) { return plat::lstrcmpA(a, b); }
int PlatformCompareNoCase(const char* a, const char* b) { return plat::lstrcmpiA(a, b); }
