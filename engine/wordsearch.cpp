/*
 * Runs one word search at a time, keeps the places it finds and cuts text excerpts around them.
 * StartWordSearch fills the request in g_run and runs the first stretch itself; a background
 * search with work left is then driven by BackgroundStep from a task. Hits pass from the search
 * state through HitOf to a callback, and the default one, RecordFoundPage, packs them into
 * g_m.hits, which GetSearchHit, the excerpt functions and Save read. SearchStateHandler saves,
 * restores and resets g_m; percent, match count and last words live outside it and survive those
 * resets.
 */
#include "engine/wordsearch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/str.h"
#include "base/task.h"
#include "engine/navigate.h"
#include "engine/records.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/sysvar.h"
#include "platform/clock.h"
#include "shell/services.h"

namespace {

// Returned for a block of the wrong size and also for a list whose byte count, hit count and
// record do not agree.
constexpr int32_t kWrongSize = 5001;
constexpr uint16_t kRunEveryStep = 2;
constexpr size_t kExcerptLimit = 32767;

// Saved block offsets.
constexpr size_t kRectsAt = 0, kBytesAt = 52, kCountAt = 56, kRecordAt = 60, kFromRecordAt = 62,
                 kHighlightAt = 66;

// What the saved block carries. The hits stay packed as in the record, so saving needs no
// conversion; record is 0 until the first hit is appended.
struct Module {
  plat::RECT rects[3] = {};
  std::vector<uint8_t> hits;  // kSearchHitSize bytes each
  uint16_t record = 0;
  bool highlightOn = false;
};
Module g_m;

// The running search: one at a time, its state and request kept here while a task drives it.
struct Running {
  // Non-zero only while a background search is under way; a search running inside StartWordSearch
  // leaves it 0.
  uint32_t task = 0;
  SearchHitCallback callback = nullptr;
  void* context = nullptr;
  SearchState state;
  SearchRequest request;
  bool broken = false;
};
Running g_run;
std::string g_last_words;
int32_t g_percent = 0;
int32_t g_matches = 0;

// An unknown name is ignored. The event follows the store, so listeners that read the variable
// find the new text.
void SetSysVarTextOf(uint32_t icon, const char* name, const char* text) {
  const uint16_t id = SysVarIdByName(name);
  if (!id) return;
  Value v;
  ClearValue(&v);
  SetValueText(&v, text);
  SetSysVarValue(0, id, icon, &v);
  FreeValue(&v);
  RaiseEvent(kEventVariableChanged, id);
}

// Page and icon start out equal; RecordFoundPage replaces the page when framework pages are
// reported. Without positions the other fields keep their defaults, object being 0xFFFF.
SearchHit HitOf(const SearchState& s, bool positions) {
  SearchHit h;
  h.page = h.icon = s.foundIcon;
  if (positions) {
    h.object = s.textNumber;
    h.start = s.matchStart;
    h.end = s.matchEnd;
    h.where = static_cast<uint32_t>(s.matchState);
  }
  return h;
}

// The product is taken in 64 bits because visited * 100 passes 32 bits from about 43 million
// icons. 50 of 200 icons give 25; an empty scope gives 0 instead of a division by zero.
void UpdatePercent(const SearchState& s) {
  SetSearchPercent(s.iconsInScope ? static_cast<int32_t>(uint64_t{s.iconsVisited} * 100 / s.iconsInScope) : 0);
}

bool TextsSearched(const SearchRequest& r) { return r.options[kSearchOptTexts] != 0; }

void HighlightWhenAsked(const SearchRequest& r) {
  if (TextsSearched(r) && NodeGetAttr(RootOf(r.firstIcon), kAttrHighlightFoundWords)) SendSearchHighlight(1);
}

// The request is left as it is: StartWordSearch still reads it for the highlighting after this
// call.
void EndRunning() {
  Text().SearchReset(&g_run.state);
  g_run.task = 0;
  g_run.callback = nullptr;
  g_run.context = nullptr;
}

// Stops a running background search: its end notice, then the task goes.
void StopRunning() {
  if (!g_run.task) return;
  // EndRunning zeroes the id, so it is kept here for RemoveTask. The notice goes out first, while
  // callback and context are still set.
  const uint32_t task = g_run.task;
  if (g_run.callback) g_run.callback(nullptr, nullptr, g_run.context);
  EndRunning();
  RemoveTask(task);
}

// Hits of one run of slices, handed to the callback; false when the callback refused one.
bool RunSlices(int32_t* count) {
  const bool positions = g_run.request.collectPositions != 0;
  // Each true result is one hit. The loop also ends when a slice is used up, so callers look at
  // state.status to tell a finished search from one with more to do.
  while (Text().SearchContinue(&g_run.state, &g_run.request)) {
    const SearchHit hit = HitOf(g_run.state, positions);
    if (!g_run.callback(&g_run.state, &hit, g_run.context)) return false;
    if (count) ++*count;
  }
  return true;
}

// One slice per call: a fresh slice start, the hits, a notice, then the percentage. Status 1 with
// no refusal keeps the task; anything else ends the search, and only status 0 without a refusal
// sets 100 percent.
uint32_t BackgroundStep(TimedTask*) {
  if (!g_run.task) return kTaskRemove;
  g_run.state.sliceStart = plat::GetTickCount();
  const bool goOn = RunSlices(nullptr);
  g_run.callback(&g_run.state, nullptr, g_run.context);
  UpdatePercent(g_run.state);
  if (goOn && g_run.state.status == 1) return kTaskContinue;
  HighlightWhenAsked(g_run.request);
  if (goOn && g_run.state.status == 0) SetSearchPercent(100);
  // Copied before EndRunning clears them. The end notice is sent after the reset, so a callback
  // asking IsBackgroundSearchRunning gets 0 and can start another search.
  const SearchHitCallback callback = g_run.callback;
  void* context = g_run.context;
  EndRunning();
  callback(nullptr, nullptr, context);
  return kTaskRemove;
}

// The page is the first field of a packed hit, so comparing the four bytes at each entry's start
// is enough. The scan is linear in the list's length.
bool PageListed(uint32_t page) {
  for (size_t k = 0; k + kSearchHitSize <= g_m.hits.size(); k += kSearchHitSize)
    if (LoadU32LE(g_m.hits.data() + k) == page) return true;
  return false;
}

// Checks everything and builds the new state aside, so a failure leaves g_m untouched.
int32_t Restore(const ModuleStateMessage* m) {
  if (m->blockSize != kWordSearchBlockSize || !m->block) return kWrongSize;
  const uint8_t* b = m->block;
  const uint32_t bytes = LoadU32LE(b + kBytesAt), count = LoadU32LE(b + kCountAt);
  const uint16_t record = LoadU16LE(b + kRecordAt);
  // The 64-bit product keeps a huge saved count from wrapping round to a matching byte size.
  if (bytes > kHitListLimit || uint64_t{count} * kSearchHitSize != bytes) return kWrongSize;
  if (count && !record) return kWrongSize;
  std::vector<uint8_t> hits;
  if (record) {
    MemHandle copy = 0;
    int32_t size = 0;
    if (LoadUserRecordCopy(record, &copy, &size)) return kEngineErrNoMemory;
    // The record may be longer than the list, and only the first bytes of it are used; a shorter
    // one would make the copy below read past its end.
    if (size < 0 || static_cast<uint32_t>(size) < bytes || MemSize(copy) < size) {
      MemFree(copy);
      return kWrongSize;
    }
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    if (p) hits.assign(p, p + bytes);
    MemUnlock(copy);
    MemFree(copy);
  }
  Module restored;
  for (int k = 0; k < 3; ++k) {
    const uint8_t* r = b + kRectsAt + 16 * k;
    restored.rects[k] = plat::RECT{static_cast<int32_t>(LoadU32LE(r)), static_cast<int32_t>(LoadU32LE(r + 4)),
                                   static_cast<int32_t>(LoadU32LE(r + 8)), static_cast<int32_t>(LoadU32LE(r + 12))};
  }
  restored.hits = std::move(hits);
  restored.record = record;
  restored.highlightOn = LoadU32LE(b + kHighlightAt) != 0;
  g_m = std::move(restored);
  return 0;
}

// The hits go to the learner's record and the block holds only their id and sizes. The record is
// written first, so an error there returns with the block unchanged. A block larger than needed is
// accepted, while Restore wants the exact size.
int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kWordSearchBlockSize) return kWrongSize;
  if (g_m.record && !g_m.hits.empty()) {
    if (const int32_t e = StoreUserRecordBytes(g_m.record, g_m.hits.data(), static_cast<int32_t>(g_m.hits.size())))
      return e;
  }
  uint8_t* b = m->block;
  // Clearing first leaves the list handle, the four bytes at 48 between the rectangles and the
  // byte count, at zero.
  std::memset(b, 0, kWordSearchBlockSize);
  for (int k = 0; k < 3; ++k) {
    uint8_t* r = b + kRectsAt + 16 * k;
    StoreU32LE(r, static_cast<uint32_t>(g_m.rects[k].left));
    StoreU32LE(r + 4, static_cast<uint32_t>(g_m.rects[k].top));
    StoreU32LE(r + 8, static_cast<uint32_t>(g_m.rects[k].right));
    StoreU32LE(r + 12, static_cast<uint32_t>(g_m.rects[k].bottom));
  }
  StoreU32LE(b + kBytesAt, static_cast<uint32_t>(g_m.hits.size()));
  StoreU32LE(b + kCountAt, static_cast<uint32_t>(g_m.hits.size() / kSearchHitSize));
  StoreU16LE(b + kRecordAt, g_m.record);
  StoreU32LE(b + kFromRecordAt, g_m.record && !g_m.hits.empty() ? 1 : 0);
  StoreU32LE(b + kHighlightAt, g_m.highlightOn ? 1 : 0);
  return 0;
}

// ---- excerpts

size_t NextAt(const std::string& t, size_t i) {
  // Offsets into the text are bytes but steps are whole characters, so a cut made with these
  // helpers does not split a multi-byte character.
  return static_cast<size_t>(SkipChar(t.c_str() + i, t.c_str() + t.size()) - t.c_str());
}
size_t PrevAt(const std::string& t, size_t i) {
  return i ? static_cast<size_t>(StrPrevChar(t.c_str(), t.c_str() + i, 0) - t.c_str()) : 0;
}
int32_t CharsBetween(const std::string& t, size_t from, size_t to) {
  int32_t n = 0;
  for (size_t i = from; i < to; i = NextAt(t, i)) ++n;
  return n;
}

}  // namespace

// Written field by field without padding: object takes two bytes, so start lies at 10 and the last
// field ends at 22. SearchHitFromBytes must use the same offsets, as saved records hold this
// layout.
void SearchHitToBytes(const SearchHit& h, uint8_t* out) {
  StoreU32LE(out, h.page);
  StoreU32LE(out + 4, h.icon);
  StoreU16LE(out + 8, h.object);
  StoreU32LE(out + 10, static_cast<uint32_t>(h.start));
  StoreU32LE(out + 14, static_cast<uint32_t>(h.end));
  StoreU32LE(out + 18, h.where);
}

SearchHit SearchHitFromBytes(const uint8_t* in) {
  SearchHit h;
  h.page = LoadU32LE(in);
  h.icon = LoadU32LE(in + 4);
  h.object = LoadU16LE(in + 8);
  h.start = static_cast<int32_t>(LoadU32LE(in + 10));
  h.end = static_cast<int32_t>(LoadU32LE(in + 14));
  h.where = LoadU32LE(in + 18);
  return h;
}

// Empty functions stand in until the display sets its own, so callers here need no null checks.
WordSearchLinks::WordSearchLinks() {
  BroadcastHighlight = [](uint16_t, uint16_t) {};
  CloseSearchDialogs = [] {};
}

WordSearchLinks& SearchLinks() {
  static WordSearchLinks links;
  return links;
}

int32_t GetSearchMatchCount() { return g_matches; }
int32_t GetSearchPercentComplete() { return g_percent; }
int32_t IsBackgroundSearchRunning() { return g_run.task ? 1 : 0; }
int32_t GetSearchHitCount() { return static_cast<int32_t>(g_m.hits.size() / kSearchHitSize); }

void SetSearchPercent(int32_t percent) {
  g_percent = std::clamp(percent, 0, 100);
  RaiseEvent(kEventVariableChanged, kVarSearchPercent);
}

void SetMatchCount(int32_t count) {
  g_matches = count;
  RaiseEvent(kEventVariableChanged, kVarMatchCount);
}

int32_t AppendHit(const SearchHit& hit) {
  // A full list refuses the hit and stays as it was. With 22-byte entries the limit of 65535 bytes
  // admits 2978 hits.
  if (g_m.hits.size() + kSearchHitSize > kHitListLimit) return 0;
  if (!g_m.record) g_m.record = NewUserRecordId();
  const size_t at = g_m.hits.size();
  g_m.hits.resize(at + kSearchHitSize);
  SearchHitToBytes(hit, g_m.hits.data() + at);
  return 1;
}

// Drops the stored record along with the list, so the next AppendHit takes a new record id.
void ClearHits() {
  g_m.hits.clear();
  if (g_m.record) RemoveUserRecord(g_m.record);
  g_m.record = 0;
  StopSearchHighlight();
}

int32_t GetSearchHit(SearchHit* out, int32_t n) {
  if (!out) return 0;
  *out = SearchHit{};
  // A fresh SearchHit has object 0xFFFF; a failed lookup must give zeros throughout.
  out->object = 0;
  if (n < 1 || n > GetSearchHitCount()) return 0;
  *out = SearchHitFromBytes(g_m.hits.data() + static_cast<size_t>(n - 1) * kSearchHitSize);
  return 1;
}

// Returns 1 in every case, so a hit that is dropped or does not fit never stops the search.
int32_t RecordFoundPage(SearchState* state, const SearchHit* hit, void*) {
  if (!hit) return 1;
  const SearchRequest& r = g_run.request;
  if (r.options[kSearchOptTimeSliced] && Shell().WaitCursorIdle) Shell().WaitCursorIdle();
  SearchHit h = *hit;
  if (state && state->options[kSearchOptReportPages]) {
    h.page = Text().FrameworkPageOf(h.icon);
    // An icon with no framework page has nothing to report and is left out.
    if (!h.page) return 1;
  }
  const bool keepEvery = state && state->options[kSearchOptDuplicates];
  // Unless duplicates are kept, a page is listed once: two found icons on one framework page give
  // one entry, holding the first icon.
  if (!keepEvery && PageListed(h.page)) return 1;
  if (AppendHit(h)) SetMatchCount(g_matches + 1);
  return 1;
}

int32_t StartWordSearch(const char* words, uint32_t scope, uint16_t where, bool partial, bool positions, bool pagesOnly,
                        bool background, SearchHitCallback callback, void* context, bool reportErrors) {
  // Comes before the words are checked, so a call with empty words simply stops a background
  // search; SearchStateHandler relies on this.
  StopRunning();
  if (!words) return 0;
  const char* end = words + std::strlen(words);
  while (words < end && IsWhiteSpaceChar(words)) words = SkipChar(words, end);
  if (words >= end) return 0;
  SetSearchPercent(0);
  SetMatchCount(0);
  const uint32_t root = RootOf(scope);
  g_last_words.assign(words, std::min<size_t>(std::strlen(words), kSearchWordsMax));
  SetSysVarTextOf(scope ? scope : root, "LastSearchString", words);

  SearchRequest& r = g_run.request;
  r = SearchRequest{};
  std::strncpy(r.words, words, kSearchWordsMax);
  // Scope 0 or a root icon searches the whole file; any other icon is both first and last of the
  // walk.
  if (scope && scope != root) {
    r.walkMode = kSearchWalkScope;
    r.firstIcon = r.lastIcon = scope;
  } else {
    r.walkMode = kSearchWalkWhole;
    r.firstIcon = root;
  }
  r.options[kSearchOptTexts] = where == 0 || where == 2;
  r.options[kSearchOptKeywords] = where == 1 || where == 2;
  r.options[kSearchOptWholeWords] = partial ? 0 : 1;
  r.options[kSearchOptNoIconSet] = 1;
  r.options[kSearchOptTimeSliced] = background;
  r.options[kSearchOptReportPages] = pagesOnly;
  r.options[kSearchOptDuplicates] = positions;
  r.collectPositions = positions;
  r.reportErrors = reportErrors;
  g_run.state = SearchState{};
  // A refused request returns before ClearHits, so the earlier hit list stays, though percent and
  // match count are already 0.
  if (!Text().SearchBegin(&g_run.state, &r)) {
    Text().SearchReset(&g_run.state);
    return 0;
  }
  g_run.callback = callback ? callback : RecordFoundPage;
  g_run.context = context;
  // Only a foreground search that records pages itself shows the wait cursor; a caller with its
  // own callback, or a background search, does not.
  const bool waitCursor = !callback && !background;
  if (waitCursor && Shell().WaitCursorBegin) Shell().WaitCursorBegin();
  ClearHits();

  int32_t count = 0;
  RunSlices(&count);
  UpdatePercent(g_run.state);
  // Replaces the tally RecordFoundPage kept during the run with the number of accepted hits;
  // background steps count on from there.
  SetMatchCount(count);
  g_run.callback(&g_run.state, nullptr, g_run.context);
  // Work left over goes to a task, and the count returned covers the first stretch alone. If no
  // task can be added, the search ends here with what it has found.
  if (background && g_run.state.status == 1) {
    TimedTask task;
    g_run.task = AddTaskWithId(0, &task, sizeof task, BackgroundStep, 0, kRunEveryStep);
    if (g_run.task) return count;
  }
  EndRunning();
  if (waitCursor && Shell().WaitCursorEnd) Shell().WaitCursorEnd();
  HighlightWhenAsked(r);
  return count;
}

// Pausing only flags the task; g_run stays in place, so IsBackgroundSearchRunning still answers 1
// meanwhile.
int32_t ToggleSearchPause() {
  TimedTask* task = g_run.task ? FindTask(g_run.task) : nullptr;
  if (!task) return 0;
  task->suspended = task->suspended ? 0 : 1;
  return task->suspended ? 0xFFFF : 1;
}

int32_t IsSearchHighlightOn() { return g_m.highlightOn ? 1 : 0; }

const char* LastSearchWords() { return g_last_words.c_str(); }

uint16_t GetPieceSearchOptions() {
  const uint32_t root = RootOf(0);
  const MemHandle copy = NodeGetPropCopy(root, kPropSearchOptions);
  // kPropNoMemory is a marker and not a handle, so it must not reach MemSize or MemFree.
  if (!copy || copy == kPropNoMemory) return kDefaultSearchOptions;
  uint16_t options = kDefaultSearchOptions;
  // Only the low 16 bits of the 4-byte property are used; a shorter property leaves the default.
  if (MemSize(copy) >= 4) {
    if (const auto* p = static_cast<const uint8_t*>(MemLock(copy))) options = LoadU16LE(p);
    MemUnlock(copy);
  }
  MemFree(copy);
  return options;
}

void SendSearchHighlight(uint16_t on) {
  if (on) g_m.highlightOn = true;
  SearchLinks().BroadcastHighlight(on, GetPieceSearchOptions());
}

// The flag is cleared after the broadcast, so receivers that ask during it still see the old
// state. SendSearchHighlight(0) broadcasts too but leaves the flag alone.
void StopSearchHighlight() {
  SearchLinks().BroadcastHighlight(0, GetPieceSearchOptions());
  g_m.highlightOn = false;
}

// The high 16 bits of an icon id are its file and the root has number 1: 0x00030007 gives
// 0x00030001.
uint32_t RootOf(uint32_t icon) {
  const uint16_t file = icon ? static_cast<uint16_t>(icon >> 16) : Engine().CurrentPieceFile;
  return static_cast<uint32_t>(file) << 16 | 1;
}

int32_t GetDialogRect(int16_t type, plat::RECT* out) {
  if (!out) return 0;
  *out = plat::RECT{0, 0, 0, 0};
  if (type < 100 || type > 102) return 0;
  const plat::RECT& r = g_m.rects[type - 100];
  // A zero width or height counts as nothing remembered, so saving such a rectangle brings back
  // the piece's own place.
  if (r.right != 0 && r.bottom != 0) {
    *out = r;
    return 1;
  }
  // None remembered: the piece's first place for it, the root icon's rectangle property 50 to 52
  // {left, top, right, bottom}, kept in the remembered form {left, top, width, height}.
  const uint32_t root = RootOf(0);
  const uint16_t tag = static_cast<uint16_t>(kPropFirstDialogRect + (type - 100));
  uint32_t length = 0;
  const uint8_t* p = NodeLock(root, tag, &length);
  if (!p) return 0;
  const bool ok = length >= 8;
  if (ok) {
    // The property holds signed 16-bit edges, so places left of or above the origin work. {10, 20,
    // 210, 120} becomes {10, 20, 200, 100}.
    const int16_t left = static_cast<int16_t>(LoadU16LE(p)), top = static_cast<int16_t>(LoadU16LE(p + 2));
    const int16_t right = static_cast<int16_t>(LoadU16LE(p + 4)), bottom = static_cast<int16_t>(LoadU16LE(p + 6));
    *out = plat::RECT{left, top, right - left, bottom - top};
  }
  NodeUnlock(root, tag, 0);
  return ok && out->right > 0 && out->bottom > 0 ? 1 : (*out = plat::RECT{0, 0, 0, 0}, 0);
}

void SaveDialogRect(int16_t type, const plat::RECT* rect) {
  if (rect && type >= 100 && type <= 102) g_m.rects[type - 100] = *rect;
}

// Takes a window of characters around the match, then trims it to word breaks. For "the quick
// brown fox jumps" with w 20 and "brown" at 10 to 14, the window is "quick brown fox jum"; it
// opens on a word, and the cut-off "jum" is dropped at the last break, giving "quick brown fox"
// with *matchStart 6.
bool CutExcerpt(const std::string& text, int32_t w, int32_t start, int32_t end, std::string* out, int32_t* matchStart) {
  out->clear();
  *matchStart = 0;
  if (start < 0 || end < start || static_cast<size_t>(end) >= text.size()) return false;
  if (w <= 0) return true;
  // end names the last found character, so mEnd steps over it to become an exclusive bound.
  const size_t mStart = static_cast<size_t>(start), mEnd = NextAt(text, static_cast<size_t>(end));
  const int32_t matchChars = CharsBetween(text, mStart, mEnd);
  // The window: up to half the room before the match, the rest after it.
  const int32_t m = std::min(matchChars, w - 1);
  // For w 20 and a 5-character match, 6 characters go before and 8 after. At 0 or less the window
  // is the match alone, as with w 8.
  const int32_t half = (w - 1 - m) / 2 - 1;
  size_t from = mStart, to = mEnd;
  if (half > 0) {
    for (int32_t k = 0; k < half && from > 0; ++k) from = PrevAt(text, from);
    for (int32_t k = 0; k < w - 1 - m - half && to < text.size(); ++k) to = NextAt(text, to);
    if (CharsBetween(text, from, to) > w - 1) {
      // Trims after the match when there is text there, else before it, so that the match itself
      // stays whole.
      if (to > mEnd) to = PrevAt(text, to);
      else from = NextAt(text, from);
    }
  }
  std::string piece = text.substr(from, to - from);
  // One byte replaces one byte, so offsets stay valid; it also keeps CRs out of excerpts, since
  // GetSearchHitText separates them with CR.
  std::replace(piece.begin(), piece.end(), '\r', ' ');
  std::replace(piece.begin(), piece.end(), '\n', ' ');
  const size_t pStart = mStart - from, pEnd = mEnd - from;
  // The match alone fills the room: its first w - 1 characters are the excerpt, so "brown" with w
  // 4 gives "bro".
  if (matchChars >= w) {
    size_t cut = pStart;
    for (int32_t k = 0; k < w - 1; ++k) cut = NextAt(piece, cut);
    *out = piece.substr(pStart, cut - pStart);
    return true;
  }
  // Back from the match to a word break, keeping at least half the spare room for after it.
  const int32_t spare = w - matchChars;
  size_t s = pStart, chosen = std::string::npos;
  // The window's first character starts a word when the text starts there or a break comes before it.
  const bool windowAtWord = from == 0 || IsWordBreakChar(text.c_str() + PrevAt(text, from));
  for (int32_t used = 0; used < spare;) {
    if (s == 0) {
      if (windowAtWord) chosen = 0;
      break;
    }
    const size_t p = PrevAt(piece, s);
    ++used;
    if (IsWordBreakChar(piece.c_str() + p)) {
      // With spare 15, a break 7 characters back is still accepted and one 8 back ends the walk.
      // The character after an accepted break becomes the new start, so the farthest accepted one
      // wins.
      if (spare - used <= spare / 2) break;
      chosen = s;
    }
    s = p;
  }
  // Without a word start the excerpt begins where the walk stopped, possibly inside a word.
  const size_t first = chosen != std::string::npos ? chosen : s;
  // Forward from the match over what still fits, ending at the last word break.
  int32_t fit = spare - CharsBetween(piece, first, pStart) - 1;
  size_t e = pEnd, lastBreak = std::string::npos;
  for (; fit > 0 && e < piece.size(); --fit) {
    if (IsWordBreakChar(piece.c_str() + e)) lastBreak = e;
    e = NextAt(piece, e);
  }
  // When the window reaches the end of the text and all of it fits, the last word is complete and
  // needs no break after it.
  const bool atTextEnd = e >= piece.size() && to >= text.size();
  const size_t last = atTextEnd || lastBreak == std::string::npos ? e : lastBreak;
  *out = piece.substr(first, last - first);
  *matchStart = static_cast<int32_t>(pStart - first);
  return true;
}

// The text is copied out, bounded by the block's size in case no NUL ends it, and the handle is
// freed here before the cutting starts.
int32_t HitExcerpt(const SearchHit& hit, int32_t width, std::string* out, int32_t* matchStart) {
  const MemHandle chars = Text().IconTextOf ? Text().IconTextOf(hit.icon, hit.object) : 0;
  if (!chars) return -1;
  const auto* p = static_cast<const char*>(MemLock(chars));
  const std::string text(p ? p : "", p ? strnlen(p, static_cast<size_t>(MemSize(chars))) : 0);
  MemUnlock(chars);
  MemFree(chars);
  return CutExcerpt(text, width, hit.start, hit.end, out, matchStart) ? 1 : 0;
}

MemHandle GetSearchHitText(int32_t first, int32_t last, int32_t width, uint16_t* matchOffset) {
  if (matchOffset) *matchOffset = 0;
  if (first < 1 || last < first || last > GetSearchHitCount()) return 0;
  // Whole-number shares: width 100 over hits 2 to 5 gives 25 each, hence at most 24 characters per
  // excerpt.
  const int32_t each = width / (last - first + 1);
  std::string joined;
  for (int32_t n = first; n <= last; ++n) {
    SearchHit hit;
    GetSearchHit(&hit, n);
    std::string excerpt;
    int32_t offset = 0;
    const int32_t got = HitExcerpt(hit, each, &excerpt, &offset);
    // A hit whose text is gone is skipped, but one whose range lies outside its text makes the
    // whole call return 0.
    if (got < 0) continue;
    if (got == 0) return 0;
    const size_t added = excerpt.size() + (joined.empty() ? 0 : 1);
    if (joined.size() + added > kExcerptLimit) continue;
    if (!joined.empty()) joined += '\r';
    // Taken after the CR and before the excerpt is added. Each round overwrites it, so it ends up
    // describing the last excerpt joined; kExcerptLimit keeps it within 16 bits.
    if (matchOffset) *matchOffset = static_cast<uint16_t>(joined.size() + static_cast<size_t>(offset));
    joined += excerpt;
  }
  // Even if every hit was skipped, the result is a block holding just the NUL. It is not freed
  // here: the caller receives it.
  const MemHandle block = MemAlloc(static_cast<int32_t>(joined.size() + 1), 0);
  if (!block) return 0;
  if (auto* q = static_cast<char*>(MemLock(block))) {
    std::memcpy(q, joined.c_str(), joined.size() + 1);
    MemUnlock(block);
  }
  return block;
}

int32_t SearchStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateProgramStart:
      g_m = Module{};
      return 0;
    case kModuleStateStart:
      m->blockSize = kWordSearchBlockSize;
      g_m.highlightOn = false;
      return 0;
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      return Save(m);
    case kModuleStateEnd:
      // The search is stopped before the list is reset, so no later step appends to the emptied
      // state. The record is kept here, while the discard case below removes it.
      StopRunning();
      g_m = Module{};
      return 0;
    case kModuleStateDiscard:
      StopRunning();
      if (g_m.record) RemoveUserRecord(g_m.record);
      g_m = Module{};
      return 0;
    case kModuleStateKernelStops:
      StartWordSearch("", 0, 0, false, false, false, false, nullptr, nullptr, false);
      SearchLinks().CloseSearchDialogs();
      return 0;
    default:
      return 0;
  }
}

// Adapts the engine's integer flags and packed hit bytes to the functions above. Searches started
// this way pass no callback, so their hits go to the found-page list.
void InstallWordSearchServices() {
  EngineServices& e = Engine();
  e.StartWordSearch = [](const char* words, uint32_t scope, uint16_t where, int32_t partial, int32_t positions,
                         int32_t pagesOnly, int32_t background, int32_t, int32_t, int32_t reportErrors) -> int32_t {
    return StartWordSearch(words, scope, where, partial != 0, positions != 0, pagesOnly != 0, background != 0, nullptr,
                           nullptr, reportErrors != 0);
  };
  e.GetSearchHit = [](uint8_t* out, int32_t n) -> int32_t {
    SearchHit hit;
    const int32_t found = GetSearchHit(&hit, n);
    if (out) {
      if (found) {
        SearchHitToBytes(hit, out);
      } else {
        std::memset(out, 0, kSearchHitSize);
      }
    }
    return found;
  };
  e.GetSearchMatchCount = GetSearchMatchCount;
  e.GetSearchPercentComplete = GetSearchPercentComplete;
  e.GetSearchHitText = [](int32_t first, int32_t last, int32_t width, int32_t) -> MemHandle {
    return GetSearchHitText(first, last, width, nullptr);
  };
  NavDialogs().StopSearchHighlight = StopSearchHighlight;
}
