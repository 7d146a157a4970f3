// What the text subsystem offers the subsystems below it: edit records and their runs, stored text and
// style conversion, file styles, keyword lists and double-byte word breaking.
//
// The text subsystem fills Text() at start-up; until then every entry answers "nothing there" (no edit
// records, no styles). Tests replace entries with fakes (tests/support/services_fake.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "platform/core.h"

struct EditRecord;  // an edit record, owned by the text subsystem

// An entry of an edit record's run list: characters [start, end). Stored as 10 little-endian bytes.
struct TextRun {
  int16_t start = 0;
  int16_t end = 0;
  uint32_t value = 0;
  uint16_t kind = 0;
};
constexpr size_t kTextRunSize = 10;
constexpr uint16_t kRunKindExpression = 4;  // low 16 bits of value: the compiled expression's id in the node
constexpr uint16_t kRunKindExpression2 = 5;  // counted with kind 4 for the id range

// Word 50 of the edit record holds the anti-aliasing setting.
constexpr size_t kEditAntiAliasWord = 50;
// The longest text an edit record holds.
constexpr int32_t kEditMaxChars = 32767;
// EditPointToChar's answer for no character.
constexpr uint16_t kNoCharacter = 0xFFFF;
// Style attribute bits the display reads.
constexpr uint32_t kStyleBitCursor = 1u << 24;
constexpr uint32_t kStyleBitHotText = 1u << 25;
constexpr uint32_t kStyleBitHighlight = 1u << 26;
constexpr size_t kLinkInfoSize = 32;
// The number format in effect where no style says otherwise (FormatNumber flags).
constexpr uint32_t kDefaultNumberFormat = 0x80B;
// NextWordBreak's option for NextWord.
constexpr int32_t kWordBreakNextWord = 40;

// Where a link goes: read from a Navigate-like icon's link attributes or from the runs of a text. Stored
// as kLinkInfoSize bytes in this order (little-endian).
struct LinkInfo {
  uint32_t target = 0;       // the icon linked to; 0 when a kind gives the destination
  uint32_t source = 0;       // the icon holding the link
  uint32_t sourceAgain = 0;  // the icon the description was read from (its property code gives expressions)
  uint16_t code = 0;         // 1046 for kind 8, 1045 for kind 9; in a text, a kind-5 run's value
  uint16_t kind = 0;         // 0 the target, else a Navigate destination kind
  uint32_t call = 0;            // go to the page as a call that returns
  uint16_t frameworkOnly = 0;   // a search of the enclosing framework only
  uint16_t searchOptions = 0;   // 0 text and keywords, 1 keywords, else text
  uint32_t searchAtOnce = 0;
  uint32_t wordsInContext = 0;
};
inline void LinkInfoToBytes(const LinkInfo& l, uint8_t* out /* kLinkInfoSize */) {
  StoreU32LE(out, l.target);
  StoreU32LE(out + 4, l.source);
  StoreU32LE(out + 8, l.sourceAgain);
  StoreU16LE(out + 12, l.code);
  StoreU16LE(out + 14, l.kind);
  StoreU32LE(out + 16, l.call);
  StoreU16LE(out + 20, l.frameworkOnly);
  StoreU16LE(out + 22, l.searchOptions);
  StoreU32LE(out + 24, l.searchAtOnce);
  StoreU32LE(out + 28, l.wordsInContext);
}
inline LinkInfo LinkInfoFromBytes(const uint8_t* in /* kLinkInfoSize */) {
  LinkInfo l;
  l.target = LoadU32LE(in);
  l.source = LoadU32LE(in + 4);
  l.sourceAgain = LoadU32LE(in + 8);
  l.code = LoadU16LE(in + 12);
  l.kind = LoadU16LE(in + 14);
  l.call = LoadU32LE(in + 16);
  l.frameworkOnly = LoadU16LE(in + 20);
  l.searchOptions = LoadU16LE(in + 22);
  l.searchAtOnce = LoadU32LE(in + 24);
  l.wordsInContext = LoadU32LE(in + 28);
  return l;
}

// ---- The word search engine's request and state (the caller owns both).

constexpr size_t kSearchWordsSize = 410;
// The request's options by their numbers (1 to 23); those not named are passed through to the state.
enum SearchOption : int {
  kSearchOptTexts = 2,           // search the texts of Display and Interaction icons
  kSearchOptKeywords = 4,        // search the icons' keyword lists
  kSearchOptBackward = 5,        // keyword lists before texts, texts scanned from their end
  kSearchOptWholeWords = 6,
  kSearchOptMatchCase = 7,
  kSearchOptNoIconSet = 15,      // 0: the icon set is searched in its order instead of the walk
  kSearchOptTimeSliced = 19,
  kSearchOptScanTexts = 20,      // scan the texts in whole-word searches too (always on double-byte systems)
  kSearchOptReportPages = 21,    // for the caller
  kSearchOptDuplicates = 22,     // for the caller
  kSearchOptRestricted = 23,     // skip not-searchable icons, evaluate embedded values, end at the last icon
  kSearchOptionCount = 24,
};
// Walk modes: 9 ends once the last icon is reached; the others finish the last icon's subtree.
constexpr uint32_t kSearchWalkWhole = 1;
constexpr uint32_t kSearchWalkScope = 3;
constexpr uint32_t kSearchWalkStopAtLast = 9;

struct SearchRequest {
  char words[kSearchWordsSize] = {};
  char changeText[512] = {};  // kept with the request, never read by the engine
  uint32_t walkMode = 0;
  uint32_t firstIcon = 0;  // 0: the piece's first icon
  uint32_t lastIcon = 0;
  uint16_t textStart = 0;  // either one non-zero: the walk does not descend into children
  uint16_t textLimit = 0;
  uint32_t options[kSearchOptionCount] = {};
  std::vector<uint32_t> iconSet;  // option 17
  std::vector<uint32_t> continuation;
  uint32_t resume = 0;
  uint32_t booleanSearch = 0;
  uint32_t reportErrors = 0;
  uint32_t collectPositions = 0;
};

struct SearchWalk;  // the engine's own part of a search state
struct SearchState {
  // The last hit: the icon, the match (0 none, 2 in a text, 4 in the keyword list), the text's number
  // in the icon's picture (from 0; 0xFFFF when the hit has no text position) and rectangle, the
  // found characters [matchStart, matchEnd] (matchEnd the last one) in that text.
  uint32_t foundIcon = 0;
  int32_t matchState = 0;
  uint16_t textNumber = 0xFFFF;
  plat::RECT textRect{0, 0, 0, 0};
  int32_t matchStart = 0;
  int32_t matchEnd = 0;
  // With whole words and a wildcard pattern: the word matched, and whether it holds delimiters.
  char foundWord[512] = {};
  int32_t foundWordHasDelimiters = 0;
  // 0 running, 1 the time slice ended, -1 stopped by Ctrl+Break.
  int32_t status = 0;
  uint32_t sliceStart = 0;
  uint32_t sliceLength = 0;
  uint32_t iconsVisited = 0;
  uint32_t iconsInScope = 0;
  uint32_t options[kSearchOptionCount] = {};  // the request's, for the caller
  SearchWalk* walk = nullptr;
};
constexpr int32_t kSearchMatchText = 2;
constexpr int32_t kSearchMatchKeywords = 4;
constexpr uint16_t kSearchNoText = 0xFFFF;

// The selection's style as EditSelectionStyle gives it: its font and its field.
struct EditFontRecord {
  uint32_t valueOption = 0;
  char face[32] = {};
  uint16_t pointSize = 0;
  uint16_t fontFlags = 0;
  uint32_t textColour = 0;
};
struct EditFieldRecord {
  uint32_t background = 0;
  uint16_t drawMode = 0;
  uint16_t lineSpacing = 0;
};

struct TextServices {
  TextServices();  // the defaults

  // Edit records.
  int32_t (*EditGetRun)(EditRecord* edit, int32_t index, TextRun* out) = nullptr;  // 1, or 0 past the last run
  void (*EditReplaceRange)(EditRecord* edit, const char* text, int32_t start, int32_t end) = nullptr;
  uint32_t (*EditStyleValueAtLine)(EditRecord* edit, int32_t position) = nullptr;  // number-format word
  int32_t (*EditTextLength)(EditRecord* edit) = nullptr;
  MemHandle (*EditCopyText)(EditRecord* edit, int32_t from, int32_t to) = nullptr;  // [from, to), clamped
  int32_t (*EditCopyTextToBuffer)(EditRecord* edit, int32_t start, int32_t end, char* buffer) = nullptr;
  void (*EditFree)(EditRecord* edit) = nullptr;
  // storedText is length bytes of stored text; null when it cannot.
  EditRecord* (*EditUnpack)(const void* storedText, int32_t length, uint16_t fileSlot, plat::HWND window) = nullptr;
  uint16_t (*EditAntiAliasing)(EditRecord* edit) = nullptr;  // word kEditAntiAliasWord

  // The text on screen: drawing, inverting a range, pointing. Without an edit record (the defaults) nothing is
  // drawn and no point reaches a character.
  // Draws the visible lines (area null: all of them) in the DC's coordinates.
  void (*EditDraw)(EditRecord* edit, plat::HDC dc, const plat::RECT* area) = nullptr;
  void (*EditInvertRange)(EditRecord* edit, plat::HDC dc, uint16_t start, uint16_t end) = nullptr;
  // The character under a point, kNoCharacter when none. Mode 0 sets *between when the point lies between
  // two characters; mode 2 gives the other candidate of such a point.
  uint16_t (*EditPointToChar)(EditRecord* edit, plat::HDC dc, int32_t x, int32_t y, int32_t mode,
                              int32_t* between) = nullptr;
  // The word under a point into buffer (NUL-terminated, at most size bytes), with its line and paragraph
  // numbers from 1 (0 when none); non-zero when the point is on a character.
  int32_t (*EditWordAtPoint)(EditRecord* edit, int32_t x, int32_t y, int32_t* line, int32_t* paragraph, char* buffer,
                             int32_t size) = nullptr;
  // Typing and selecting (the text-entry field). Without an edit record (the defaults) nothing happens, no
  // record is made and nothing is taken.
  EditRecord* (*EditCreate)(const plat::RECT* dest, const plat::RECT* view, uint16_t fileSlot, plat::HWND window) = nullptr;
  void (*EditSetDestRect)(EditRecord* edit, const plat::RECT* rect) = nullptr;
  void (*EditSetViewRect)(EditRecord* edit, const plat::RECT* rect) = nullptr;
  void (*EditGetSelection)(EditRecord* edit, int32_t* start, int32_t* end) = nullptr;
  void (*EditSetSelection)(EditRecord* edit, int32_t start, int32_t end) = nullptr;  // (0, 32767): all
  void (*EditReplaceSelection)(EditRecord* edit, const char* text, int32_t length) = nullptr;
  void (*EditDeleteSelection)(EditRecord* edit) = nullptr;
  void (*EditCopyToClipboard)(EditRecord* edit) = nullptr;
  int32_t (*EditPaste)(EditRecord* edit) = nullptr;  // 1 when text went in
  // 1 when the character was taken (control characters other than TAB and CR are refused).
  int32_t (*EditCharInput)(EditRecord* edit, plat::HDC dc, uint32_t character) = nullptr;
  // Backspace, Delete and the navigation keys; 1 when characters were deleted.
  int32_t (*EditKey)(EditRecord* edit, plat::HDC dc, uint32_t key) = nullptr;
  // Lays the text out (changed or null gets the area that changed); gives the text's bottom.
  int32_t (*EditRecalcAndRedraw)(EditRecord* edit, plat::HDC dc, plat::RECT* changed, int32_t scroll, int32_t force,
                                 int32_t secondScroll) = nullptr;
  void (*EditMouseDown)(EditRecord* edit, plat::HDC dc, int32_t x, int32_t y, int32_t extend, int32_t word) = nullptr;
  void (*EditMouseDrag)(EditRecord* edit, plat::HDC dc, int32_t x, int32_t y) = nullptr;
  void (*EditSetActive)(EditRecord* edit, plat::HDC dc, int32_t on) = nullptr;
  void (*EditUpdateCaret)(EditRecord* edit) = nullptr;
  void (*EditFrameRect)(EditRecord* edit, plat::RECT* out) = nullptr;
  uint16_t (*EditGetInset)(EditRecord* edit) = nullptr;  // the draw mode (4 or 0 for plain fields)
  // The selection's font (out may be null); gives the mask of the attributes equal throughout it.
  uint32_t (*EditSelectionStyle)(EditRecord* edit, EditFontRecord* font) = nullptr;
  // The height of one line of the record's face, size and flags; 0 when it cannot be had.
  int32_t (*FontLineHeight)(const EditFontRecord* font) = nullptr;

  // The view rectangle with the scroll bar; the empty rectangle without an edit record.
  void (*EditViewRectWithScroll)(EditRecord* edit, plat::RECT* out) = nullptr;
  int32_t (*EditIsScrolling)(EditRecord* edit) = nullptr;

  // Hot text and marks: the style of a character (0 none), the hot range around it (1, or 0 when it is not
  // hot text), marks added (flag 1, with the value) or removed (flag 0) over [start, end).
  uint16_t (*EditLineStyleAt)(EditRecord* edit, uint16_t character) = nullptr;
  int32_t (*EditHotRange)(EditRecord* edit, uint16_t character, uint16_t* start, uint16_t* end) = nullptr;
  void (*EditMarkRange)(EditRecord* edit, int32_t start, int32_t end, int32_t flag, uint32_t value) = nullptr;
  // A style's attribute bits (kStyleBitHotText...), hot-text activation (0 click, 1 double-click, 2 pointer
  // entering) and cursor number (0 none).
  uint32_t (*StyleAttributeMask)(uint16_t style, uint16_t file) = nullptr;
  uint16_t (*StyleOptionWord)(uint16_t style, uint16_t file) = nullptr;
  uint16_t (*StyleCursorNumber)(uint16_t style, uint16_t file) = nullptr;
  // The whole text packed as a stored text (a new block, its size in *length); 0 when it cannot.
  MemHandle (*EditPackAll)(EditRecord* edit, int32_t* length) = nullptr;
  // The 32-byte link destination of hot text in [start, end) of the icon's text: 1 with link filled, else 0.
  int32_t (*LinkInfoAtText)(uint32_t icon, EditRecord* edit, int32_t start, int32_t end, uint8_t* link) = nullptr;

  // Stored forms between byte orders (direction 1: foreign to this order). styles points at the style
  // record's block handle (a MemHandle); the conversion stays inside the block.
  void (*ConvertStoredStyles)(void* styles, int32_t direction) = nullptr;
  // data is length bytes of stored text; a block whose sizes disagree with length is left as it is.
  int32_t (*StoredTextSwap)(void* data, int32_t length, int32_t direction) = nullptr;  // 1 converted
  void (*SwapFontMapTable)(uint16_t tag, uint8_t* data, int32_t length, int32_t fileWord, int32_t direction) = nullptr;
  void (*SwapFontMapTableData)(uint8_t* data, int32_t length, int32_t direction) = nullptr;

  // Files' text styles.
  int32_t (*LoadFileStyles)(int32_t world) = nullptr;  // 0, 5002 or a file error
  void (*FreeFileStyles)(int32_t world) = nullptr;

  // Icons.
  int32_t (*DescribeLinkTarget)(uint32_t node, char* buffer, int32_t size) = nullptr;
  // NUL-separated words ending in a double NUL, then a character-set byte; 0 when the icon has none.
  MemHandle (*LoadIconWordList)(uint32_t icon, int32_t* size) = nullptr;

  // Called by the shell: start-up and shutdown steps, and the stock fonts.
  int32_t (*CreateFontMapper)() = nullptr;  // 0 on success
  void (*FreeFontMapper)() = nullptr;
  int32_t (*StockFontsInit)() = nullptr;  // 1, or 0
  void (*StockFontsFree)() = nullptr;
  void (*StockFontCacheFree)() = nullptr;
  void (*StockFontCacheAlloc)() = nullptr;
  int32_t (*StockFontHeight)(int32_t id) = nullptr;  // pixels; 0 when unknown
  uint32_t (*StockFontHandle)(int32_t id) = nullptr;  // an HFONT for a window's WM_SETFONT; 0 when none
  int32_t (*StyleTableInit)() = nullptr;  // 1, or 0
  void (*StyleTableFree)() = nullptr;
  int32_t (*LoadStemTables)() = nullptr;  // 1, or 0
  void (*FreeStemTables)() = nullptr;

  // Index just past the next word of text[start, length) under a double-byte code page.
  int32_t (*NextWordBreak)(const char* text, int32_t start, int32_t length, int32_t options) = nullptr;

  // Hot-text links and frameworks: the nearest Framework ancestor, the framework page holding an icon
  // (0 when none), and an icon's link (1 when it links somewhere).
  uint32_t (*EnclosingFramework)(uint32_t icon) = nullptr;
  uint32_t (*FrameworkPageOf)(uint32_t icon) = nullptr;
  int32_t (*ReadLinkInfo)(uint32_t icon, LinkInfo* out) = nullptr;

  // The word search engine: SearchBegin gives 1 when the search can start; SearchContinue 1 with the
  // next hit in the state, 0 when the walk ended, the slice ran out (status 1) or Ctrl+Break stopped it
  // (status -1); SearchReset frees what the state holds.
  int32_t (*SearchBegin)(SearchState* state, const SearchRequest* request) = nullptr;
  int32_t (*SearchContinue)(SearchState* state, const SearchRequest* request) = nullptr;
  void (*SearchReset)(SearchState* state) = nullptr;
  // The characters of text number n of an icon's display picture (embedded values evaluated) in a new
  // NUL-terminated block, or 0 when the icon has no such text.
  MemHandle (*IconTextOf)(uint32_t icon, uint16_t n) = nullptr;

  // Stock fonts (ids 1 to 16): width of a text, drawing at a baseline point, ascent and line height.
  int32_t (*StockTextWidth)(plat::HDC dc, int32_t font, const char* text, int32_t length) = nullptr;
  void (*StockTextOut)(plat::HDC dc, int32_t font, int32_t x, int32_t y, const char* text, int32_t length) = nullptr;
  int32_t (*StockFontAscent)(int32_t font) = nullptr;
  int32_t (*StockFontLineHeight)(int32_t font) = nullptr;
};

TextServices& Text();

// Puts the text subsystem's style, hot-range and mark operations behind their entries (InstallTextServices
// calls it).
void InstallTextStyleServices();
