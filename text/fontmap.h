// The font mapper: face names and point sizes from one platform to the other (2 the Mac, 1 Windows), from the
// lines of the font-mapping file.
#pragma once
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
  // Reads every line of a font-mapping file; gives the tokenizer's read error, or 0.
  int32_t ReadLines(FontTokenizer& tokens);
  // 0 when no entry applies (name and size unchanged, mapChars untouched), else 1, 2 or 3.
  int32_t MapFont(char* outName, int32_t nameSize, int32_t* outSize, int32_t* mapChars, uint32_t to,
                  const char* source, int32_t sourceSize, uint32_t from);

  const std::vector<FontMapEntry>& Table(int32_t k) const { return tables_[k & 1]; }
  const char* NameAt(uint32_t offset) const;  // null outside the name list
  uint32_t state = kMapperInitialised;

 private:
  uint32_t FindName(const char* name) const;  // 0 when unknown
  uint32_t AddName(const char* name);
  bool HasPair(int32_t table, uint32_t source, uint32_t target) const;
  int32_t Choose(int32_t table, uint32_t source, uint32_t to);  // the winning entry's index, or -1
  int ParseFaceLine(FontTokenizer& tokens, uint32_t from);  // the last token read

  std::string names_;               // NUL-terminated names; offset = 8 + position
  std::vector<uint32_t> index_;     // name offsets sorted by their bytes
  std::vector<FontMapEntry> tables_[2];
};
