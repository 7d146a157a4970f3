// Code pages and ANSI string calls: the active code page (1252, or 932 for double-byte mode), lead
// bytes, character steps, case mapping, locale-aware comparison and the conversions to and from UTF-16.
// Program text stays code-page bytes; UTF-16 exists only where text leaves the program.
#pragma once
#include "platform/core.h"

namespace plat {

using WCHAR = char16_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LCID = DWORD;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

constexpr UINT MAX_LEADBYTES = 12;
constexpr UINT MAX_DEFAULTCHAR = 2;
struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];  // pairs of inclusive ranges, ended by a 0 pair
};

// Character sets of fonts (LOGFONT lfCharSet).
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SHIFTJIS_CHARSET = 128;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr DWORD NORM_IGNORECASE = 0x00000001;
constexpr DWORD SORT_STRINGSORT = 0x00001000;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// The ANSI code page of the system: 1252 unless a test chose 932.
UINT GetACP();
BOOL GetCPInfo(UINT code_page, CPINFO* info);
BOOL IsValidCodePage(UINT code_page);
BOOL IsDBCSLeadByte(BYTE b);
BOOL IsDBCSLeadByteEx(UINT code_page, BYTE b);

// Character set <-> code page. The stock system font is made for the active code page, so its
// character set is the one this gives for GetACP().
struct FONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};
struct CHARSETINFO {
  UINT ciCharset;
  UINT ciACP;
  FONTSIGNATURE fs;
};
constexpr DWORD TCI_SRCCHARSET = 1;
constexpr DWORD TCI_SRCCODEPAGE = 2;
constexpr DWORD TCI_SRCFONTSIG = 3;
// As documented, with TCI_SRCCHARSET or TCI_SRCCODEPAGE the value itself stands in place of src.
BOOL TranslateCharsetInfo(DWORD* src, CHARSETINFO* info, DWORD flags);

// Steps over one character of the active code page. CharNextA stays on the terminating NUL; a lead
// byte followed by NUL is one character. CharPrevA gives start when current is not after it.
LPSTR CharNextA(LPCSTR current);
LPSTR CharPrevA(LPCSTR start, LPCSTR current);
LPSTR CharNextExA(UINT code_page, LPCSTR current, DWORD flags);
LPSTR CharPrevExA(UINT code_page, LPCSTR start, LPCSTR current, DWORD flags);

// Case mapping of the active code page (cp1252 maps its accented letters too; trail bytes of
// double-byte characters are never touched). As documented, a "pointer" below 0x10000 is a single
// character in its low byte, and the mapped character comes back the same way.
LPSTR CharUpperA(LPSTR text);
LPSTR CharLowerA(LPSTR text);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);
BOOL IsCharUpperA(CHAR c);
BOOL IsCharLowerA(CHAR c);
BOOL IsCharAlphaA(CHAR c);
BOOL IsCharAlphaNumericA(CHAR c);

// Locale-aware comparison in the manner of the system's word sort: letters with their accents
// together (base letter, then accent, then case with lower case first), hyphen and apostrophe
// counted only when nothing else differs, punctuation before digits before letters.
// Gives CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 with ERROR_INVALID_PARAMETER for a null text.
int CompareStringA(LCID locale, DWORD flags, LPCSTR a, int a_length, LPCSTR b, int b_length);
// -1, 0 or 1. A null text sorts before every other.
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrlenA(LPCSTR text);

// Conversions. A length of -1 takes the text up to and including its NUL. With an output size of 0
// they give the size needed; a short output gives 0 with ERROR_INSUFFICIENT_BUFFER. Unmappable
// characters become the default character ('?' unless one is given) and set *used_default.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, WCHAR* out, int out_size);
int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* text, int length, LPSTR out, int out_size,
                        LPCSTR default_char, BOOL* used_default);

namespace test {
// Switches the active ANSI code page (1252 or 932); gives FALSE for any other.
BOOL SetActiveCodePage(UINT code_page);
}  // namespace test

}  // namespace plat
