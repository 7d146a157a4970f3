// The text subsystem's service table with its "nothing there" defaults.
#include "text/services.h"

#include "engine/services.h"

// Fills the table through which the rest of the program reaches the text subsystem, so that each
// entry can be called before a real implementation has been put in its place. A default does no
// work: it gives back a neutral result and, in most entries with output parameters, sets those to
// an empty value after a null check. The lambdas capture nothing and ignore the edit record they
// are handed, so the null record from EditCreate or EditUnpack can be passed on to the other
// defaults. NextWordBreak is the exception, with a simple working version. Text() holds the single
// shared table.
TextServices::TextServices() {
  EditGetRun = [](EditRecord*, int32_t, TextRun*) -> int32_t { return 0; };
  EditReplaceRange = [](EditRecord*, const char*, int32_t, int32_t) {};
  EditStyleValueAtLine = [](EditRecord*, int32_t) -> uint32_t { return kDefaultNumberFormat; };
  EditTextLength = [](EditRecord*) -> int32_t { return 0; };
  EditCopyText = [](EditRecord*, int32_t, int32_t) -> MemHandle { return 0; };
  // No buffer size is passed in, so a buffer that is not null must have room for at least the
  // terminating NUL.
  EditCopyTextToBuffer = [](EditRecord*, int32_t, int32_t, char* buffer) -> int32_t {
    if (buffer) buffer[0] = '\0';
    return 0;
  };
  EditFree = [](EditRecord*) {};
  EditUnpack = [](const void*, int32_t, uint16_t, plat::HWND) -> EditRecord* { return nullptr; };
  EditAntiAliasing = [](EditRecord*) -> uint16_t { return 0; };

  EditDraw = [](EditRecord*, plat::HDC, const plat::RECT*) {};
  EditInvertRange = [](EditRecord*, plat::HDC, uint16_t, uint16_t) {};
  // The result is kNoCharacter, because 0 could be taken for a hit on the first character.
  EditPointToChar = [](EditRecord*, plat::HDC, int32_t, int32_t, int32_t, int32_t* between) -> uint16_t {
    if (between) *between = 0;
    return kNoCharacter;
  };
  // The word comes back as an empty string, but only if size leaves room for the NUL; with size 0
  // the buffer stays untouched.
  EditWordAtPoint = [](EditRecord*, int32_t, int32_t, int32_t* line, int32_t* paragraph, char* buffer,
                       int32_t size) -> int32_t {
    if (line) *line = 0;
    if (paragraph) *paragraph = 0;
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  EditCreate = [](const plat::RECT*, const plat::RECT*, uint16_t, plat::HWND) -> EditRecord* { return nullptr; };
  EditSetDestRect = [](EditRecord*, const plat::RECT*) {};
  EditSetViewRect = [](EditRecord*, const plat::RECT*) {};
  // Start and end are both 0, which is an empty selection at the start of the text.
  EditGetSelection = [](EditRecord*, int32_t* start, int32_t* end) {
    if (start) *start = 0;
    if (end) *end = 0;
  };
  EditSetSelection = [](EditRecord*, int32_t, int32_t) {};
  EditReplaceSelection = [](EditRecord*, const char*, int32_t) {};
  EditDeleteSelection = [](EditRecord*) {};
  EditCopyToClipboard = [](EditRecord*) {};
  EditPaste = [](EditRecord*) -> int32_t { return 0; };
  EditCharInput = [](EditRecord*, plat::HDC, uint32_t) -> int32_t { return 0; };
  EditKey = [](EditRecord*, plat::HDC, uint32_t) -> int32_t { return 0; };
  EditRecalcAndRedraw = [](EditRecord*, plat::HDC, plat::RECT* changed, int32_t, int32_t, int32_t) -> int32_t {
    if (changed) *changed = plat::RECT{0, 0, 0, 0};
    return 0;
  };
  EditMouseDown = [](EditRecord*, plat::HDC, int32_t, int32_t, int32_t, int32_t) {};
  EditMouseDrag = [](EditRecord*, plat::HDC, int32_t, int32_t) {};
  EditSetActive = [](EditRecord*, plat::HDC, int32_t) {};
  EditUpdateCaret = [](EditRecord*) {};
  EditFrameRect = [](EditRecord*, plat::RECT* out) {
    if (out) *out = plat::RECT{0, 0, 0, 0};
  };
  EditGetInset = [](EditRecord*) -> uint16_t { return 0; };
  EditSelectionStyle = [](EditRecord*, EditFontRecord* font) -> uint32_t {
    if (font) *font = EditFontRecord{};
    return 0;
  };
  FontLineHeight = [](const EditFontRecord*) -> int32_t { return 0; };
  EditViewRectWithScroll = [](EditRecord*, plat::RECT* out) {
    if (out) *out = plat::RECT{0, 0, 0, 0};
  };
  EditIsScrolling = [](EditRecord*) -> int32_t { return 0; };
  EditLineStyleAt = [](EditRecord*, uint16_t) -> uint16_t { return 0; };
  // Neither range pointer is written here, so a caller must check for the result 0 before it reads
  // them.
  EditHotRange = [](EditRecord*, uint16_t, uint16_t*, uint16_t*) -> int32_t { return 0; };
  EditMarkRange = [](EditRecord*, int32_t, int32_t, int32_t, uint32_t) {};
  StyleAttributeMask = [](uint16_t, uint16_t) -> uint32_t { return 0; };
  StyleOptionWord = [](uint16_t, uint16_t) -> uint16_t { return 0; };
  StyleCursorNumber = [](uint16_t, uint16_t) -> uint16_t { return 0; };
  EditPackAll = [](EditRecord*, int32_t* length) -> MemHandle {
    if (length) *length = 0;
    return 0;
  };
  LinkInfoAtText = [](uint32_t, EditRecord*, int32_t, int32_t, uint8_t*) -> int32_t { return 0; };

  ConvertStoredStyles = [](void*, int32_t) {};
  StoredTextSwap = [](void*, int32_t, int32_t) -> int32_t { return 0; };
  SwapFontMapTable = [](uint16_t, uint8_t*, int32_t, int32_t, int32_t) {};
  SwapFontMapTableData = [](uint8_t*, int32_t, int32_t) {};

  LoadFileStyles = [](int32_t) -> int32_t { return 0; };
  FreeFileStyles = [](int32_t) {};

  DescribeLinkTarget = [](uint32_t, char* buffer, int32_t size) -> int32_t {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  };
  LoadIconWordList = [](uint32_t, int32_t* size) -> MemHandle {
    if (size) *size = 0;
    return 0;
  };

  // Until the text subsystem's word breaking is there, a word ends at the next blank.
  NextWordBreak = [](const char* text, int32_t start, int32_t length, int32_t) -> int32_t {
    // At or past the end the answer is length, so a loop that steps from break to break comes to a
    // stop. A negative start is not caught and must not be passed.
    if (!text || start >= length) return length;
    const char* end = text + length;
    // Blanks are skipped first, otherwise a start on a blank would return itself and a loop would
    // never advance. The result counts from text, not from start: in "ab  cd ef" with length 9,
    // start 0 gives 2, start 2 gives 6 and start 6 gives 9.
    return static_cast<int32_t>(SkipToBlank(SkipBlanks(text + start, end), end) - text);
  };

  EnclosingFramework = [](uint32_t) -> uint32_t { return 0; };
  FrameworkPageOf = [](uint32_t) -> uint32_t { return 0; };
  ReadLinkInfo = [](uint32_t, LinkInfo* out) -> int32_t {
    if (out) *out = LinkInfo{};
    return 0;
  };
  SearchBegin = [](SearchState*, const SearchRequest*) -> int32_t { return 0; };
  // The caller owns the state, so status is cleared here as well as returning 0; otherwise a value
  // left from before would still stand in it.
  SearchContinue = [](SearchState* state, const SearchRequest*) -> int32_t {
    if (state) state->status = 0;
    return 0;
  };
  SearchReset = [](SearchState*) {};
  IconTextOf = [](uint32_t, uint16_t) -> MemHandle { return 0; };
  // No stock fonts: nothing has a width or a height.
  StockTextWidth = [](plat::HDC, int32_t, const char*, int32_t) -> int32_t { return 0; };
  StockTextOut = [](plat::HDC, int32_t, int32_t, int32_t, const char*, int32_t) {};
  StockFontAscent = [](int32_t) -> int32_t { return 0; };
  StockFontLineHeight = [](int32_t) -> int32_t { return 0; };

  // No font mapper, stock fonts, styles or stemming tables yet: their start-up steps succeed.
  CreateFontMapper = []() -> int32_t { return 0; };
  FreeFontMapper = [] {};
  // Success is 1 here and in StyleTableInit and LoadStemTables, but 0 in CreateFontMapper. A
  // replacement has to keep the convention of its own entry.
  StockFontsInit = []() -> int32_t { return 1; };
  StockFontsFree = [] {};
  StockFontCacheFree = [] {};
  StockFontCacheAlloc = [] {};
  StockFontHeight = [](int32_t) -> int32_t { return 0; };
  StockFontHandle = [](int32_t) -> uint32_t { return 0; };
  StyleTableInit = []() -> int32_t { return 1; };
  StyleTableFree = [] {};
  LoadStemTables = []() -> int32_t { return 1; };
  FreeStemTables = [] {};
}

// The table is built on the first call, so code that runs during static initialization can use it
// too. Callers get a reference to the one object, and an entry replaced through it changes for
// everyone.
TextServices& Text() {
  static TextServices table;
  return table;
}
