// The font mapper: face names and point sizes from one platform to the other (2 the Mac, 1 Windows), from a
// piece's font-map record and the lines of the font-mapping file (FONTMAP.TXT in the piece's folder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/fonttoken.h"

struct FontMapEntry {
  uint32_t source;  // name offset; kFontMapDefault for the default entry
  uint32_t target;
  int16_t sourceSize;
  int16_t targetSize;
  uint32_t flags;
};
static_assert(sizeof(FontMapEntry) == 16);

constexpr uint32_t kFontMapDefault = 0xFFFFFFFE;
constexpr uint32_t kMapEntryUsed = 1;
constexpr uint32_t kMapEntryNoCharMap = 2;
constexpr uint32_t kMapEntryChecked = 4;
constexpr uint32_t kMapEntryInstalled = 8;
constexpr uint32_t kMapEntryChosen = 16;
constexpr uint32_t kMapperInitialised = 1;
constexpr uint32_t kMapperLoaded = 4;
constexpr uint32_t kMapperChanged = 8;

// 0 for (2, 1), 1 for (1, 2), and 0 for any other pair.
int32_t PlatformPairIndex(uint32_t from, uint32_t to);

class FontMapper {
 public:
  FontMapper();
  virtual ~FontMapper() = default;

  // Adds or updates one entry; source null is the default entry.
  void AddMapping(uint32_t from, uint32_t to, const char* source, const char* target, int16_t sourceSize,
                  int16_t targetSize, bool noCharMap);
  // Reads every line of a font-mapping file into the tables as they stand; gives the tokenizer's read error,
  // or 0.
  int32_t ReadLines(FontTokenizer& tokens);
  // Reads a whole font-mapping file, then puts back each face pair held before that the file did not name.
  int32_t ReadFile(FontTokenizer& tokens);
  // Takes the names and tables of a stored font-map record (a tagged block in native order). False, with
  // nothing changed, when the record has no header (tag 1). Counts are bounded by the tags' lengths; index
  // offsets and entries naming offsets outside the name list are dropped.
  bool LoadStored(const uint8_t* record, size_t size);
  // Empty names, index and tables; only the initialised flag stays.
  void Clear();
  // 0 when no entry applies (name and size unchanged, mapChars untouched), else 1, 2 or 3.
  int32_t MapFont(char* outName, int32_t nameSize, int32_t* outSize, int32_t* mapChars, uint32_t to,
                  const char* source, int32_t sourceSize, uint32_t from);

  const std::vector<FontMapEntry>& Table(int32_t k) const { return tables_[k & 1]; }
  const char* NameAt(uint32_t offset) const;  // null outside the name list
  uint32_t state = kMapperInitialised;

 private:
  uint32_t FindName(const char* name) const;  // 0 when unknown
  uint32_t AddName(const char* name);
  void InsertEntry(std::vector<FontMapEntry>& table, const FontMapEntry& entry);
  bool ValidOffset(uint32_t offset) const;
  bool HasPair(int32_t table, uint32_t source, uint32_t target) const;
  int32_t Choose(int32_t table, uint32_t source, uint32_t to);  // the winning entry's index, or -1
  int ParseFaceLine(FontTokenizer& tokens, uint32_t from);  // the last token read

  std::string names_;               // NUL-terminated names; offset = 8 + position
  std::vector<uint32_t> index_;     // name offsets sorted by their bytes
  std::vector<FontMapEntry> tables_[2];
};

// Tags of the stored font-map record.
constexpr uint16_t kFontMapHeaderTag = 1;
constexpr uint16_t kFontMapNamesTag = 2;
constexpr uint16_t kFontMapIndexTag = 3;
constexpr uint16_t kFontMapTableTag = 100;  // table k is tag 100 + k

// Byte order of one item of the stored record (tags 1, 2, 3, 100 to 199; others are left alone), and of a
// whole record. direction 1 brings foreign bytes to this order, 0 takes native bytes to the other.
void SwapFontMapTable(uint16_t tag, uint8_t* data, int32_t length, int32_t fileWord, int32_t direction);
void SwapFontMapTableData(uint8_t* data, int32_t length, int32_t direction);

// The process's one mapper: made by the main initialisation, null before and after.
FontMapper* TheFontMapper();
int32_t CreateFontMapper();  // 0, or 8 with no mapper
void FreeFontMapper();
// Before a piece opens: empties the tables when they changed, forgets the current file, resets the
// character map's tables. 0 or the first error.
int32_t FontMapperReload(FontMapper* mapper);
// The tables of the file's font-map record (a reload when it has none).
int32_t FontMapperLoadFromPiece(FontMapper* mapper, uint16_t fileSlot);
// Merges the font-mapping file of the current piece's folder; a missing file is no error.
int32_t FontMapperReadFolderFile(FontMapper* mapper);
// Nothing once loaded for the current piece; else the file's record, then the folder's font-mapping file.
// 2 without a current piece spec, 8004 for a spec without a folder (then nothing is loaded).
int32_t FontMapperLoadForFile(FontMapper* mapper, uint16_t fileSlot);
