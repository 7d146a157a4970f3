// The process-wide font-name table and font table. Stored text styles name their fonts by numbers local to
// their file; loading a file's styles enters each stored name and description once into these tables and
// renumbers the styles to point into them. A font number is a 1-based index into the name table, a font id a
// 1-based index into the font table. Both are shared by every open file and freed with the last file's styles.
//
// Entries are never removed and never move: a pointer from FontNameLock or FontTableLock stays valid until the
// table is freed, even while entries are added.
#pragma once
#include <cstddef>
#include <cstdint>

#include "text/fontspec_w.h"

#pragma pack(push, 1)
struct FontNameEntry {
  char macName[32];
  uint32_t macHash;
  uint8_t reserved1[6];
  char winName[32];
  uint32_t winHash;
  uint16_t flags;
  uint8_t reserved2[6];
};
struct FontEntry {
  FontSpec spec;
  uint16_t fontNumber;
};
#pragma pack(pop)
static_assert(sizeof(FontNameEntry) == 86);
static_assert(sizeof(FontEntry) == 94);

constexpr uint16_t kFontNameFromMac = 0x10;
constexpr uint16_t kFontNameFromWin = 0x20;
constexpr uint16_t kFontNameMapsChars = 0x40;
constexpr uint16_t kFontNameDerived = 0x80;
constexpr int32_t kFontNameWin = 1;  // kinds and platforms
constexpr int32_t kFontNameMac = 2;

// ---- the font-name table ----------------------------------------------------------------------------------
int32_t FontNameCount();
int32_t FontNameAdd(const char* name, int32_t kind);  // the new font number, 0 for an empty name or no room
void FontNameSet(int32_t number, int32_t kind, const char* name, uint16_t flags);
void FontNameSetFlags(int32_t number, uint16_t flags);
int32_t FontNameFind(int32_t platform, const char* name);  // the font number, or 0
// The output is cleared first; gives 1 when a nonempty name was written.
int32_t GetFontName(int32_t number, int32_t platform, char* out, int32_t size);
uint16_t FontNameFlags(int32_t number);
FontNameEntry* FontNameLock(int32_t number);  // null for a number outside the table
void FontNameUnlock(int32_t number);
void FontNameTableFree();

// ---- the font table ---------------------------------------------------------------------------------------
int32_t FontTableCount();
int32_t FontTableAdd(int32_t fontNumber, const FontSpec& spec);  // the font id, or 0
int32_t FontTableFindByPoints(int32_t fontNumber, int32_t points);
int32_t FontTableFindBySourceSize(int32_t fontNumber, int32_t size);
FontSpec* FontTableLock(int32_t fontId);  // null for an id outside the table
FontSpec* FontTableEntry(int32_t fontId);
void FontTableUnlock(int32_t fontId);
void FontTableFree();

// ---- stored tables (inside a style record, in native order) -----------------------------------------------
//
// A view of a stored table checked against the bytes it lies in: Open gives false when the header or the
// entries it counts do not fit. Entry n is 1-based.
struct StoredFontNames {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool newer = false;
  int32_t count = 0;
  bool Open(const uint8_t* bytes, size_t length);
  // Entry n's names (each at most 31 characters, NUL-terminated) and flags; false outside the table.
  bool Entry(int32_t n, char mac[32], char win[32], uint16_t* flags) const;
};
struct StoredFontTable {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int32_t count = 0;
  int32_t entrySize = 0;
  bool Open(const uint8_t* bytes, size_t length);
  // Entry n's stored description and its bytes; null outside the table or when the entry is too small for
  // its description's version.
  const uint8_t* Description(int32_t n, size_t* length) const;
};

// The font number for entry n of a stored name table: 0 for n = 0, -1 for a bad entry.
int32_t ImportStoredFontName(int32_t n, const StoredFontNames& table);
// The font id for entry n of a stored font table whose face is fontNumber: 0 for n = 0, -1 for a bad entry.
// Through points, when given, the table entry's point size (0 without an entry).
int32_t ImportStoredFont(int32_t n, const StoredFontTable& table, int32_t fontNumber, int16_t* points = nullptr);

// ImportStoredFont remembers each description it converted, past FontTableFree; this forgets them (start-up
// and shutdown of the style tables).
void FontDescriptionCacheFree();

// Byte order of the stored tables; every field that steers the walk is checked against size.
void SwapStoredFontNames(uint8_t* table, size_t size, int32_t toNative);
void SwapStoredFontTable(uint8_t* table, size_t size, int32_t toNative);

// The settling services of FontSpec (names by font number, Mac sizes through the mapper).
void InstallFontTableServices();
