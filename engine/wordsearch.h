// The engine's front end of the word search: it fills the text subsystem's search request from a
// search's words, scope and options, runs it at once or as a background task on the idle step, collects
// the found places in the found-page list (a record of the learner's records file), publishes progress
// and the match count (SearchPercentComplete, MatchCount, LastSearchString), switches the found-word
// highlighting of text objects on and off, and cuts excerpts around found words.
//
// Module state slot 22 saves a 70-byte block: the three dialog rectangles (4 x i32 each, the Find Word
// dialogs 100 and 101 and Recent Pages 102), u32 list handle (0 when stored), u32 list bytes, u32 hit
// count, u16 list record, u32 list-from-record, u32 highlighting on.
#pragma once
#include <cstdint>
#include <string>

#include "base/mem32_w.h"
#include "engine/services.h"
#include "platform/core.h"
#include "text/services.h"

// A found place as the list holds it (kSearchHitSize bytes, little-endian, in this order).
struct SearchHit {
  uint32_t page = 0;             // the icon found, or the framework page holding it when pages are reported
  uint32_t icon = 0;             // the icon the words were found in
  uint16_t object = 0xFFFF;      // the text's number in the icon's picture; 0xFFFF without positions
  int32_t start = 0, end = 0;    // the found characters, end the last one
  uint32_t where = 0;            // 2 in a text, 4 in the keyword list
};
void SearchHitToBytes(const SearchHit& hit, uint8_t* out);
SearchHit SearchHitFromBytes(const uint8_t* in);

constexpr uint16_t kWordSearchBlockSize = 70;
constexpr uint32_t kHitListLimit = 65535;    // bytes of the found-page list
constexpr size_t kSearchWordsMax = 409;
constexpr uint32_t kAttrHighlightFoundWords = 0x2080410;  // of the root icon
constexpr uint16_t kPropSearchOptions = 60;               // of the root icon: 4 bytes, default 0xFF00
constexpr uint16_t kDefaultSearchOptions = 0xFF00;
constexpr uint16_t kVarMatchCount = 8359;
constexpr uint16_t kVarSearchPercent = 8377;

// A hit callback: non-zero to go on. A null hit is a notice: after each time slice, and with a null
// state too when a background search ends or is stopped.
using SearchHitCallback = int32_t (*)(SearchState* state, const SearchHit* hit, void* context);

// Starts a search (any running background search is stopped first): the number of hits the callback
// accepted so far, 0 when nothing was started (words of white space only, a request the search
// refuses). where: 0 texts, 1 keywords, 2 both. A null callback records found pages.
int32_t StartWordSearch(const char* words, uint32_t scope, uint16_t where, bool partial, bool positions, bool pagesOnly,
                        bool background, SearchHitCallback callback, void* context, bool reportErrors);
int32_t RecordFoundPage(SearchState* state, const SearchHit* hit, void* context);
int32_t AppendHit(const SearchHit& hit);  // 1 when the list grew
void ClearHits();
// The n-th hit (from 1): 1, or 0 with a zeroed hit.
int32_t GetSearchHit(SearchHit* out, int32_t n);
int32_t GetSearchHitCount();
int32_t GetSearchMatchCount();
int32_t GetSearchPercentComplete();
void SetSearchPercent(int32_t percent);
void SetMatchCount(int32_t count);
int32_t IsBackgroundSearchRunning();
// 0xFFFF when the background search is now suspended, 1 when it runs again, 0 when there is none.
int32_t ToggleSearchPause();

int32_t IsSearchHighlightOn();
// The words of the last search started (what LastSearchString was set to).
const char* LastSearchWords();
void SendSearchHighlight(uint16_t on);
void StopSearchHighlight();
uint16_t GetPieceSearchOptions();

// The root icon of the icon's file (0: the running piece's).
uint32_t RootOf(uint32_t icon);
constexpr uint16_t kPropFirstDialogRect = 50;  // 50, 51, 52: the first places of dialogs 100, 101, 102
// The remembered rectangle of dialog type 100, 101 or 102 as {left, top, width, height}, else the root icon's
// property 50 + type - 100: 1, or 0 with an empty rectangle.
int32_t GetDialogRect(int16_t dialogType, plat::RECT* out);
void SaveDialogRect(int16_t dialogType, const plat::RECT* rect);

// The excerpts around hits first to last (from 1), width characters shared between them, joined by
// CRs; matchOffset gets the found words' offset in the last excerpt. 0 when the range is not in the list.
MemHandle GetSearchHitText(int32_t first, int32_t last, int32_t width, uint16_t* matchOffset);
// The excerpt of one hit's text (as above): 1, 0 when the range is not in the text, -1 when the icon has no
// such text.
int32_t HitExcerpt(const SearchHit& hit, int32_t width, std::string* out, int32_t* matchStart);
// One excerpt of text around [start, end] (end the last found character) in at most width - 1
// characters; *matchStart gets the found words' offset in it. False when the range is not in the text.
bool CutExcerpt(const std::string& text, int32_t width, int32_t start, int32_t end, std::string* out, int32_t* matchStart);

int32_t SearchStateHandler(ModuleStateMessage* message);

// What the word search asks of the display: message 48 to every display object.
struct WordSearchLinks {
  void (*BroadcastHighlight)(uint16_t on, uint16_t options) = nullptr;
  void (*CloseSearchDialogs)() = nullptr;  // types 100 to 102, as if cancelled
  WordSearchLinks();
};
WordSearchLinks& SearchLinks();

// Fills the word-search entries of Engine().
void InstallWordSearchServices();
