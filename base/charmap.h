// The character map between the Macintosh and Windows character sets: two byte tables (bytes 128 to
// 255 are mapped; lower bytes and double-byte characters never change) and the option bits that say
// which kinds of text are converted.
#pragma once
#include <cstdint>

struct ByteArray;

// Platform codes.
constexpr uint32_t kPlatformWindows = 1;
constexpr uint32_t kPlatformMac = 2;

// Option bits.
constexpr uint32_t kCharMapTitles = 8;        // icon titles and button labels
constexpr uint32_t kCharMapScriptNames = 32;  // names when compiled code is turned back into text
constexpr uint32_t kCharMapStrings = 64;      // string values of the expression language
constexpr uint32_t kCharMapWordLists = 128;   // per-icon word lists of text search
constexpr uint32_t kCharMapAllOptions = 232;

// State bits.
constexpr uint32_t kCharMapAllocated = 1;
constexpr uint32_t kCharMapChanged = 2;

// Where a file keeps its settings: options in property 62 of node 1, tables in its group record.
constexpr uint16_t kCharMapOptionsProperty = 62;
constexpr uint16_t kCharMapMacToWinTag = 200;
constexpr uint16_t kCharMapWinToMacTag = 201;

class CharMap {
 public:
  virtual ~CharMap();  // slot 0
  uint8_t* mac_to_win = nullptr;  // 256 bytes
  uint8_t* win_to_mac = nullptr;  // 256 bytes
  uint32_t state = 0;
  uint32_t options = 0;
};

// The program's one character map (null before CharMapCreate and after CharMapDestroy).
CharMap* CharMapInstance();

// The default options: all four on single-byte systems, none under DoubleByteFlag.
uint32_t CharMapDefaultOptions();
int CharMapCreate();
void CharMapDestroy();
int CharMapResetTables();

// CharMapLoadForFile reads a file's stored settings through these; the node store fills in the first
// and the variable storage (group records) the second. Both answer like PropGetData: the bytes
// copied into the zero-filled buffer, 0 when absent. The defaults find nothing.
struct CharMapSettingsReaders {
  uint32_t (*read_options)(void* buffer, uint32_t size);
  uint32_t (*read_group_tag)(uint16_t file_slot, uint16_t tag, void* buffer, uint32_t size);
};
extern CharMapSettingsReaders CharMapSettings;
int CharMapLoadForFile(uint16_t file_slot);

// Token codes of the font-map file that a mapping line uses.
constexpr int kFontTokenMac = 6;
constexpr int kFontTokenWin = 7;
constexpr int kFontTokenLineEnd = 12;
constexpr int kFontTokenColon = 14;
constexpr int kFontTokenArrow = 15;
constexpr int kFontTokenNumber = 17;
constexpr int kFontTokenEndOfFile = 18;

// What CharMapParseMapping needs of the font-map file's tokenizer.
class CharMapTokenSource {
 public:
  virtual ~CharMapTokenSource() = default;
  virtual int NextToken() = 0;
  // The value of the number token just read.
  virtual uint32_t NumberValue() const = 0;
};

// Reads the rest of a mapping line after "platform: =>": the other platform and ':', then pairs
// "n => m". out_error is 1 when the line did not end properly. Gives 0 (8 without tables).
int CharMapParseMapping(CharMapTokenSource* tokens, uint32_t from, int* out_error);

void CharMapConvertBuffer(char* buffer, uint32_t length, uint32_t from, uint32_t to);
void CharMapConvertString(char* string, uint32_t from, uint32_t to);
// The string at offset (from the block start) of the array, bounded by the array's used length.
void CharMapConvertPoolString(ByteArray* array, uint32_t offset, uint32_t from, uint32_t to);
int CharMapHasHighChars(const char* string);
int CharMapHasHighCharsN(const char* buffer, uint32_t length);

int CharMapConvertsTitles();
int CharMapConvertsScriptNames();
int CharMapConvertsStrings();
int CharMapConvertsWordLists();
