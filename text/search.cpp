/*
 * Searches icons' texts and keyword lists for words, wildcard patterns or a boolean expression,
 * one hit at a time. SearchBegin sets up a walk owned by the SearchState, each SearchContinue goes
 * on from the previous hit, and SearchReset frees the walk. NextIcon chooses an icon, IconNext
 * looks in it through ScanNext or BooleanNext, and MatchText finds the single match. Positions
 * within the icon live in the IconScan, so a call can return in the middle of a text. The same
 * request should accompany every call on a state, because its options are read anew each time.
 */
#include "text/search.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <unordered_set>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/clib.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/embed.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "text/boolsearch.h"
#include "text/edit.h"
#include "text/storedtext.h"
#include "text/wordindex.h"

namespace {

constexpr uint16_t kPigText = 152;
constexpr size_t kTextRecordHead = 14;  // opcode, length, rectangle
constexpr uint16_t kSearchErrorAlert = 232;
constexpr size_t kFoundWordMax = 511;

// Outlives SearchReset. SearchLastRequest hands out its address, so the next SearchBegin changes
// what a kept pointer shows.
SearchRequest g_last_request;

// One pattern searched in one icon: its texts, then its keyword list (the other way round backward),
// each match reported in turn.
struct IconScan {
  uint32_t icon = 0;
  std::string pattern;
  bool started = false;
  int phase = 0;  // index into the icon's phase order; 2 when done
  bool textsLoaded = false;
  std::vector<IconText> texts;
  size_t textIndex = 0;
  bool keywordsLoaded = false;
  std::vector<std::string> keywords;
  size_t keywordIndex = 0;
  int32_t resume = -1;  // -1: the current text or keyword is searched from its start
};

}  // namespace

// All that must survive between two SearchContinue calls. Created by SearchBegin, reached through
// state->walk and deleted by SearchReset together with its keyword-list object.
struct SearchWalk {
  std::string words;
  uint32_t first = 0, last = 0, current = 0;
  bool begun = false;       // the current icon has been searched at least once
  bool needNext = false;    // the current icon holds nothing more
  bool reachedLast = false;
  // Icons put off while the walk goes deeper, the next one last. A request's continuation can fill
  // it beforehand.
  std::vector<uint32_t> stack;
  std::unordered_set<uint32_t> seen;  // a damaged piece's links may form cycles
  size_t setNext = 0;
  bool backwardCollected = false;
  std::vector<uint32_t> backward;
  WordList* keywords = nullptr;
  std::string keywordQuery;  // the words the keyword-list object was made for
  IconScan scan;
  // Boolean mode.
  bool compiled = false;
  int32_t compileResult = 0;
  std::vector<uint16_t> code;
  BoolPositions positions;
  size_t nextPosition = 0;
  bool reportingPositions = false;
  bool evaluated = false;  // the current icon's expression was tested
};

namespace {

bool Option(const SearchRequest* r, int option) { return r && r->options[option] != 0; }
bool TextSearched(const SearchRequest* r) { return Option(r, kSearchOptTexts); }
bool Backward(const SearchRequest* r) { return Option(r, kSearchOptBackward); }
bool WholeWords(const SearchRequest* r) { return Option(r, kSearchOptWholeWords); }

bool HasWildcards(const std::string& pattern) {
  return pattern.find_first_of("?*") != std::string::npos;
}

// ---- the texts of an icon

struct TextWalk {
  uint32_t icon = 0;
  // The file of the record the picture came from, which for a library-linked icon need not be the
  // icon's own.
  uint16_t file = 0;
  bool evaluate = false;
  std::vector<IconText>* out = nullptr;
};

// The stored text's characters without unpacking it, when unpacking would give the same ones: a
// version-10 text without embedded expressions whose characters need no conversion.
bool CharsAsStored(const uint8_t* data, size_t length, std::string* chars) {
  // Any doubt gives false, which only costs the slower unpacking in TextRecordHandler.
  StoredTextLayout layout;
  if (!StoredTextCheck(data, length, false, &layout) || layout.version != kStoredTextVersion) return false;
  for (size_t k = 0; k < layout.runSize / kStoredRunSize; ++k)
    if (data[layout.runs + k * kStoredRunSize + 8] == kRunKindExpression) return false;
  // Characters of platform 1 are taken as they are. Others would be converted when a character map
  // is present, unless the text's flags forbid it.
  if (data[stored_text::kPlatform] != 1 && CharMapInstance() && !(data[stored_text::kFlags] & kStoredNoCharsetConversion))
    return false;
  chars->assign(reinterpret_cast<const char*>(data + layout.chars), layout.charCount);
  return true;
}

// Called for each text record of the picture. It adds an entry even when the text is too short or
// cannot be unpacked, so that an entry's index stays the number of the text within the picture;
// readable tells such entries apart.
int32_t TextRecordHandler(PictureWalk* walk) {
  auto* c = static_cast<TextWalk*>(walk->context);
  IconText text;
  if (walk->recordLength >= kTextRecordHead) {
    const uint8_t* r = walk->record;
    text.rect = plat::RECT{LoadI16LE(r + 6), LoadI16LE(r + 8), LoadI16LE(r + 10), LoadI16LE(r + 12)};
    const uint8_t* data = r + kTextRecordHead;
    const size_t length = walk->recordLength - kTextRecordHead;
    if (CharsAsStored(data, length, &text.chars)) {
      text.readable = true;
    } else {
      // The stored text is copied out of the picture before an edit record is made of it.
      const std::vector<uint8_t> stored(data, data + length);
      if (const EditHandle edit = EditUnpackLocked(stored.data(), static_cast<int32_t>(stored.size()), c->file, 0)) {
        RefreshEmbeddedValues(EditRecordOf(edit), c->icon, c->evaluate ? kEmbedEvaluate : kEmbedMark);
        const int32_t n = EditTextLength(edit);
        // One byte more than the text for the NUL; the later resize drops it, along with anything
        // after an earlier NUL.
        text.chars.resize(static_cast<size_t>(std::max(n, 0)) + 1);
        EditCopyTextToBuffer(edit, 0, n, text.chars.data());
        text.chars.resize(std::strlen(text.chars.c_str()));
        text.readable = true;
        EditFree(edit);
      }
    }
  }
  c->out->push_back(std::move(text));
  return 0;
}

// ---- matching in one text

struct Match {
  // Byte offsets into the text: the first character, the start of the last character, and where
  // the next search goes on.
  int32_t start = 0, last = 0, resume = 0;
};

// The end of the region a wildcard pattern may match at p in a whole-word search: a pattern without
// blanks stays inside the blank-delimited word, so that a trailing "*" ends with the word.
const char* RegionEnd(const char* p, const char* end, bool whole, bool blanks) {
  if (!whole || blanks) return end;
  while (p < end && !IsWhiteSpaceChar(p)) p = SkipChar(p, end);
  return p;
}

// The match of the pattern at p, or null. text is NUL-terminated at end.
const char* MatchAt(const char* text, const char* p, const char* end, const std::string& pattern, bool whole,
                    int ignoreCase, bool blanks) {
  const char* regionEnd = RegionEnd(p, end, whole, blanks);
  // An empty match, which a pattern such as "*" could give, does not count.
  const char* q = MatchWildcard(p, regionEnd, pattern.c_str(), ignoreCase, 0, 0);
  if (q && q > p && (!whole || IsWholeWordAt(text, p, q))) return q;
  // A "*" may have ended at a place that is not a word's end. The second try differs only in the
  // matcher's last argument and is again held to whole words.
  if (whole && pattern.find('*') != std::string::npos) {
    q = MatchWildcard(p, regionEnd, pattern.c_str(), ignoreCase, 0, 1);
    if (q && q > p && IsWholeWordAt(text, p, q)) return q;
  }
  return nullptr;
}

// The positions tried in [from, bound): every character, or with whole words each one that starts the
// text or follows a blank or punctuation.
template <typename Visit>
bool ForEachStart(const char* base, const char* from, const char* bound, const char* end, bool whole, Visit visit) {
  // Looks at the character before the starting point, so that a search resumed inside a word does
  // not take its middle for a beginning: resumed at offset 3 of "catalog", the "a" follows a "t"
  // and is not tried.
  const char* prev = from > base ? StrPrevChar(base, from, 0) : nullptr;
  for (const char* p = from; p < bound; prev = p, p = SkipChar(p, end))
    if (!whole || !prev || IsWordBreakChar(prev))
      if (visit(p)) return true;
  return false;
}

// Off sends plain patterns through the wildcard matcher as well; both ways are meant to give the
// same matches.
bool g_fast_paths = true;

// The plain pattern's way through single-byte text: the same starts, folding and word tests as the
// wildcard matcher's, byte by byte, without building a matcher at every start.
bool PlainPattern(const std::string& pattern) {
  // Double-byte text cannot be stepped through byte by byte, and a NUL inside the pattern would
  // end it early for the wildcard matcher, which takes a C string. Wildcards and backslashes are
  // left to that matcher too.
  return !DoubleByteFlag && std::strlen(pattern.c_str()) == pattern.size() &&
         pattern.find_first_of("?*\\") == std::string::npos;
}

unsigned char FoldByte(unsigned char c) {
  // ASCII is folded without a system call; the other bytes go through the platform's own
  // upper-casing.
  if (c < 128) return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
  char one = static_cast<char>(c);
  plat::CharUpperBuffA(&one, 1);
  return static_cast<unsigned char>(one);
}

bool BlankByte(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A single byte that ends a word: the NUL, a blank or punctuation.
bool BreakByte(unsigned char c) {
  // Letters and digits are settled before the locale-dependent ispunct is asked.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  return !c || BlankByte(c) || std::ispunct(c);
}

// Borrows its pointers, so the text and the folded pattern must outlive it. The pattern must not
// be empty, as its first byte is read to reject most starts cheaply, and the byte at end must be
// readable.
struct PlainMatcher {
  const char* base;
  const char* end;
  const unsigned char* pattern;  // folded when the case is ignored
  size_t length;
  bool whole, ignoreCase, blanks;

  unsigned char At(const char* p) const {
    const auto c = static_cast<unsigned char>(*p);
    return ignoreCase ? FoldByte(c) : c;
  }
  // The end of the match at p, or null.
  const char* Try(const char* p) const {
    if (static_cast<size_t>(end - p) < length) return nullptr;
    if (whole && p > base && !BreakByte(static_cast<unsigned char>(p[-1]))) return nullptr;
    for (size_t k = 0; k < length; ++k)
      if (At(p + k) != pattern[k]) return nullptr;
    const char* q = p + length;
    if (!whole) return q;
    // For a match at the very end of the text this reads the NUL there, which counts as a break.
    if (!BreakByte(static_cast<unsigned char>(*q))) return nullptr;
    // blanks is set by a space or tab alone. A pattern holding just a line break gets here and
    // fails, as a blank-free pattern must stay inside one word.
    if (!blanks)
      for (const char* c = p; c < q; ++c)
        if (*c && BlankByte(static_cast<unsigned char>(*c))) return nullptr;
    return q;
  }
  // The first match starting in [from, end), or the last starting in [from, bound) backward.
  const char* Forward(const char* from, const char** q) const {
    const unsigned char first = pattern[0];
    for (const char* p = from; p + length <= end; ++p)
      if (At(p) == first && (*q = Try(p))) return p;
    return nullptr;
  }
  const char* Backward(const char* from, const char* bound, const char** q) const {
    const unsigned char first = pattern[0];
    // Steps back before looking, so a match starting at bound itself is not found again.
    for (const char* p = bound; p-- > from;)
      if (At(p) == first && (*q = Try(p))) return p;
    return nullptr;
  }
};

// Looks for the pattern in text from the resume position (-1: from the start offset). text holds the
// characters looked at, NUL-terminated.
bool MatchText(SearchState* state, const SearchRequest* r, const std::string& text, int32_t resume,
               const std::string& pattern, Match* out) {
  // An empty pattern matches nothing, rather than everywhere.
  if (pattern.empty()) return false;
  const char* base = text.c_str();
  const char* end = base + text.size();
  // A start offset past the end of a short text becomes its end. Going forward, a resume position
  // replaces this offset; going backward, it stays the lower limit.
  const char* from = base + std::min<size_t>(text.size(), r->textStart);
  const bool whole = WholeWords(r);
  const int ignoreCase = Option(r, kSearchOptMatchCase) ? 0 : 1;
  const bool blanks = std::any_of(pattern.begin(), pattern.end(), [](char c) { return c == ' ' || c == '\t'; });
  const char* found = nullptr;
  const char* foundEnd = nullptr;
  auto tryAt = [&](const char* p) {
    if (const char* q = MatchAt(base, p, end, pattern, whole, ignoreCase, blanks)) {
      found = p;
      foundEnd = q;
      return true;
    }
    return false;
  };
  if (g_fast_paths && PlainPattern(pattern)) {
    // m points into this copy, which therefore lives as long as the matcher.
    std::string folded = pattern;
    if (ignoreCase)
      for (char& c : folded) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
    const PlainMatcher m{base, end, reinterpret_cast<const unsigned char*>(folded.data()), folded.size(),
                         whole, ignoreCase != 0, blanks};
    const char* at = resume >= 0 ? base + std::min<size_t>(text.size(), static_cast<size_t>(resume)) : nullptr;
    found = !Backward(r) ? m.Forward(at ? at : from, &foundEnd) : m.Backward(from, at ? at : end, &foundEnd);
  } else if (!Backward(r)) {
    const char* p = resume >= 0 ? base + std::min<size_t>(text.size(), static_cast<size_t>(resume)) : from;
    ForEachStart(base, p, end, end, whole, tryAt);
  } else {
    // Candidates from the start offset up to (not at) the resume position, tried from the last.
    const char* bound = resume >= 0 ? base + std::min<size_t>(text.size(), static_cast<size_t>(resume)) : end;
    // Character starts are found by stepping forward, since in double-byte text they cannot be
    // told reliably from behind; then they are tried from the last.
    std::vector<const char*> starts;
    ForEachStart(base, from, bound, end, whole, [&](const char* p) {
      starts.push_back(p);
      return false;
    });
    for (size_t k = starts.size(); k-- > 0;)
      if (tryAt(starts[k])) break;
  }
  if (!found) return false;
  out->start = static_cast<int32_t>(found - base);
  // The start of the last character, not one past it: "cat" found at 4 gives start 4 and last 6.
  out->last = static_cast<int32_t>(StrPrevChar(base, foundEnd, 0) - base);
  // Going forward the next search begins after the match, so "aa" is found once in "aaa", at 0.
  // Going backward it may start anywhere before this match, so the same text gives hits at 1 and
  // then 0.
  out->resume = Backward(r) ? out->start : static_cast<int32_t>(foundEnd - base);
  state->foundWord[0] = '\0';
  state->foundWordHasDelimiters = 0;
  // Only here can the matched word differ from the pattern by more than case, so it is kept for
  // the caller. Leading blanks are skipped.
  if (whole && HasWildcards(pattern)) {
    const char* w = found;
    while (w < foundEnd && IsWhiteSpaceChar(w)) w = SkipChar(w, foundEnd);
    // At most 511 bytes are copied, leaving one of the 512 for the NUL.
    const size_t n = std::min<size_t>(static_cast<size_t>(foundEnd - w), kFoundWordMax);
    std::memcpy(state->foundWord, w, n);
    state->foundWord[n] = '\0';
    state->foundWordHasDelimiters = WordHasDelimiters(state->foundWord);
  }
  return true;
}

// ---- one pattern in one icon

bool IsTextIcon(uint32_t icon) {
  const uint32_t type = NodeGetType(icon);
  return type == kNodeDisplay || type == kNodeInteraction;
}

void LoadTexts(IconScan& scan, const SearchRequest* r) {
  scan.textsLoaded = true;
  // A restricted search has the embedded expressions evaluated; otherwise they are only marked.
  CollectIconTexts(scan.icon, Option(r, kSearchOptRestricted), &scan.texts);
  for (IconText& t : scan.texts)
    if (r->textLimit && t.chars.size() > size_t{r->textStart} + r->textLimit) t.chars.resize(size_t{r->textStart} + r->textLimit);
  // Reversed so that ScanNext can count upward in both directions; it turns the index back into
  // the text's number.
  if (Backward(r)) std::reverse(scan.texts.begin(), scan.texts.end());
}

void LoadKeywords(IconScan& scan) {
  scan.keywordsLoaded = true;
  int32_t size = 0;
  const MemHandle list = LoadIconWordList(scan.icon, &size);
  if (!list) return;
  const auto* p = static_cast<const char*>(MemLock(list));
  int32_t count = 0;
  // The length is bounded by both the size reported and the size of the block, so the loop cannot
  // leave the block.
  const int32_t length = StringListLength(p, &count, std::min(size, MemSize(list)));
  for (int32_t k = 0; p && k < length;) {
    const auto n = static_cast<int32_t>(strnlen(p + k, static_cast<size_t>(length - k)));
    // An empty string ends the list: "cat", "dog" and an empty one give two keywords.
    if (!n) break;
    scan.keywords.emplace_back(p + k, static_cast<size_t>(n));
    k += n + 1;
  }
  MemUnlock(list);
  // LoadIconWordList passes the block on to its caller, and the keywords have been copied out by
  // now.
  MemFree(list);
}

void StartScan(SearchWalk* w, uint32_t icon, const std::string& pattern) {
  // Drops the texts, keywords and position of the previous scan; the new ones are loaded when
  // ScanNext first needs them.
  w->scan = IconScan{};
  w->scan.icon = icon;
  w->scan.pattern = pattern;
}

void NoteHit(SearchState* state, uint32_t icon, int32_t match, uint16_t text, const plat::RECT& rect, int32_t start,
             int32_t last) {
  state->foundIcon = icon;
  state->matchState = match;
  state->textNumber = text;
  state->textRect = rect;
  state->matchStart = start;
  state->matchEnd = last;
}

// The keyword-list object follows the words being looked up: a new query renews it.
WordList* KeywordObject(SearchWalk* w, const std::string& query) {
  // Only the query is compared, not the icon: one object serves many icons as long as the words
  // stay the same. In boolean mode the words change from term to term, so it is renewed often.
  if (w->keywords && w->keywordQuery == query) return w->keywords;
  WordListFree(w->keywords);
  w->keywords = WordListCreate(w->current);
  w->keywordQuery = query;
  return w->keywords;
}

// The next match of the scan's pattern in its icon: true with the hit noted in the state.
bool ScanNext(SearchWalk* w, SearchState* state, const SearchRequest* r) {
  // Works as a resumable loop: phase, index and resume say where the last hit was, and each return
  // leaves them ready for the next call. Once phase is 2, further calls give false.
  IconScan& s = w->scan;
  const bool backward = Backward(r);
  // Backward takes the keywords first and the texts after them, the exact reverse of the forward
  // order.
  const int order[2] = {backward ? 1 : 0, backward ? 0 : 1};  // 0 texts, 1 keywords
  while (s.phase < 2) {
    const int part = order[s.phase];
    if (part == 0) {
      if (!TextSearched(r) || !IsTextIcon(s.icon) ||
          (Option(r, kSearchOptRestricted) && NodeGetAttr(s.icon, kAttrNotSearchable))) {
        ++s.phase;
        continue;
      }
      // The index is asked once per scan, before any text is loaded. Later calls go on within the
      // texts.
      if (!s.started) {
        s.started = true;
        if (WholeWords(r)) {
          if (WordList* list = KeywordObject(w, s.pattern)) {
            const int32_t answer = WordListLookup(list, s.icon, s.pattern.c_str(), 0);
            // Answer 1 settles the question without reading the texts, unless the request wants
            // them scanned. The hit then carries no text number or offsets.
            if (answer == 1 && !Option(r, kSearchOptScanTexts)) {
              // Moving on before returning makes this the only text hit of the icon; the next call
              // turns to the keywords.
              ++s.phase;
              NoteHit(state, s.icon, kSearchMatchText, kSearchNoText, plat::RECT{0, 0, 0, 0}, 0, 0);
              return true;
            }
            // -1 rules the texts out altogether. Any other answer leaves the matter to the scan
            // below.
            if (answer == -1) {
              ++s.phase;
              continue;
            }
          }
        }
      }
      if (!s.textsLoaded) LoadTexts(s, r);
      while (s.textIndex < s.texts.size()) {
        const IconText& t = s.texts[s.textIndex];
        Match m;
        // An unreadable text is passed over but still counts in the numbering.
        if (t.readable && MatchText(state, r, t.chars, s.resume, s.pattern, &m)) {
          s.resume = m.resume;
          // Undoes the reversal made by LoadTexts: of 5 texts, the first one tried backward is
          // number 4.
          const size_t number = backward ? s.texts.size() - 1 - s.textIndex : s.textIndex;
          NoteHit(state, s.icon, kSearchMatchText, static_cast<uint16_t>(number), t.rect, m.start, m.last);
          return true;
        }
        ++s.textIndex;
        // The resume position belonged to the text just finished; the next one starts afresh.
        s.resume = -1;
      }
      ++s.phase;
      s.resume = -1;
    } else {
      if (!Option(r, kSearchOptKeywords)) {
        ++s.phase;
        continue;
      }
      if (!s.keywordsLoaded) LoadKeywords(s);
      while (s.keywordIndex < s.keywords.size()) {
        // The keyword list is not reversed when loaded, so its index is mirrored here instead.
        const size_t index = backward ? s.keywords.size() - 1 - s.keywordIndex : s.keywordIndex;
        Match m;
        if (MatchText(state, r, s.keywords[index], s.resume, s.pattern, &m)) {
          s.resume = m.resume;
          NoteHit(state, s.icon, kSearchMatchKeywords, static_cast<uint16_t>(index), plat::RECT{0, 0, 0, 0}, m.start,
                  m.last);
          return true;
        }
        ++s.keywordIndex;
        s.resume = -1;
      }
      ++s.phase;
      s.resume = -1;
    }
  }
  return false;
}

// ---- boolean mode

struct TermContext {
  SearchWalk* walk;
  SearchState* state;
  const SearchRequest* request;
};

// Searches the whole current icon for one word of the expression with the plain rules.
int32_t TermFound(void* context, int32_t offset, int32_t length, bool phrase) {
  auto* c = static_cast<TermContext*>(context);
  SearchWalk* w = c->walk;
  // The term is a slice of the search words, given by the compiled code; a slice outside them
  // counts as not found.
  if (offset < 0 || length <= 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > w->words.size()) return 0;
  const std::string word = w->words.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  // Testing a term uses the same scan and state as reporting hits. Both are put back at the end,
  // so the test leaves no hit behind.
  const SearchState saved = *c->state;
  const IconScan scan = w->scan;
  StartScan(w, w->current, word);
  bool found = ScanNext(w, c->state, c->request);
  // A hit without a text number came from the index, not from a scan.
  if (found && phrase && c->state->textNumber == kSearchNoText) {
    // The index found the phrase's words: the phrase itself must be in one of the texts.
    SearchRequest scanAll = *c->request;
    scanAll.options[kSearchOptScanTexts] = 1;
    StartScan(w, w->current, word);
    found = ScanNext(w, c->state, &scanAll);
  }
  w->scan = scan;
  *c->state = saved;
  return found ? 1 : 0;
}
int32_t WordTerm(void* context, int32_t offset, int32_t length) { return TermFound(context, offset, length, false); }
int32_t PhraseTerm(void* context, int32_t offset, int32_t length) { return TermFound(context, offset, length, true); }

bool Compile(SearchWalk* w, const SearchRequest* r) {
  // Done once per search, so an error raises at most one alert. After a failure each icon gives no
  // hit.
  if (!w->compiled) {
    w->compiled = true;
    w->compileResult = BoolSearchCompile(w->words.c_str(), &w->code);
    if (w->compileResult && r->reportErrors) ShowAlert(kSearchErrorAlert, w->compileResult);
  }
  return w->compileResult == 0;
}

// The next hit of the current icon in boolean mode.
bool BooleanNext(SearchWalk* w, SearchState* state, const SearchRequest* r) {
  if (!Compile(w, r)) return false;
  TermContext context{w, state, r};
  // The first call for an icon decides whether the expression holds. Without collected positions,
  // that gives a single hit for the icon and the next call finds nothing more.
  if (!w->evaluated) {
    w->evaluated = true;
    if (!BoolSearchEvaluateShort(w->code, WordTerm, PhraseTerm, &context)) return false;
    if (!r->collectPositions) {
      NoteHit(state, w->current, kSearchMatchText, kSearchNoText, plat::RECT{0, 0, 0, 0}, 0, 0);
      return true;
    }
    w->positions.clear();
    // The short evaluation above only says yes or no; this one runs the expression again to gather
    // the offset and length of its words, each of which is then scanned for in turn.
    BoolSearchEvaluate(w->code, WordTerm, PhraseTerm, &context, &w->positions);
    w->nextPosition = 0;
    w->reportingPositions = true;
    if (!w->positions.empty()) {
      const auto [offset, length] = w->positions[0];
      StartScan(w, w->current, w->words.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }
  }
  while (w->reportingPositions && w->nextPosition < w->positions.size()) {
    if (ScanNext(w, state, r)) return true;
    // This word has no more matches; go on with the next one. Each gets a new scan, as its pattern
    // differs.
    if (++w->nextPosition < w->positions.size()) {
      const auto [offset, length] = w->positions[w->nextPosition];
      StartScan(w, w->current, w->words.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }
  }
  w->reportingPositions = false;
  return false;
}

// ---- the walk

bool Taken(SearchWalk* w, uint32_t icon) { return icon && NodeIsValid(icon) && !w->seen.count(icon); }

uint32_t Pop(SearchWalk* w) {
  // An icon may have been visited by another way since it was put off, so it is tested again when
  // taken.
  while (!w->stack.empty()) {
    const uint32_t icon = w->stack.back();
    w->stack.pop_back();
    if (Taken(w, icon)) return icon;
  }
  return 0;
}

bool Enter(SearchWalk* w, uint32_t icon) {
  // Zero means that nothing is left. The false travels up and ends the search, with current
  // unchanged.
  if (!icon) return false;
  w->current = icon;
  w->seen.insert(icon);
  if (icon == w->last) w->reachedLast = true;
  return true;
}

bool WalkStep(SearchWalk* w, SearchState* state, const SearchRequest* r) {
  // Counts the steps, including the one that finds the walk at its end.
  ++state->iconsVisited;
  // An icon set replaces the tree walk. Its icons come in the order given, and an icon listed
  // twice is searched twice, since seen is not consulted here.
  if (!r->options[kSearchOptNoIconSet] && !r->iconSet.empty()) {
    while (w->setNext < r->iconSet.size()) {
      const uint32_t icon = r->iconSet[w->setNext++];
      if (NodeIsValid(icon)) return Enter(w, icon);
    }
    return false;
  }
  const uint32_t cur = w->current;
  // A request limited to a range of the text does not go into the first child; lists 3 and 4 are
  // still followed.
  uint32_t child = (r->textStart || r->textLimit) ? 0 : NodeFirstChild(cur);
  uint32_t list3 = NodeFirstChildOf(cur, 3), list4 = NodeFirstChildOf(cur, 4), sibling = NodeNextSibling(cur);
  if (!Taken(w, child)) child = 0;
  if (!Taken(w, list3)) list3 = 0;
  if (!Taken(w, list4)) list4 = 0;
  if (!Taken(w, sibling)) sibling = 0;
  const uint32_t descend = child ? child : (list3 ? list3 : list4);
  // Stays set once the last icon was entered. From then on the walk may only finish what lies
  // within that icon, or ends at once when told to stop there. With nothing below or beside, it
  // takes what was put off earlier.
  if (w->reachedLast) {
    if (r->walkMode == kSearchWalkStopAtLast) return false;
    if (!descend && !sibling) return Enter(w, Pop(w));
    if (w->last && Option(r, kSearchOptRestricted)) return false;
    const uint32_t next = descend ? descend : sibling;
    if (w->last && !NodeIsWithin(next, w->last)) return false;
  }
  if (descend) {
    // The sibling of the last icon, or of an icon around it, lies beyond the end of the range. For
    // an icon around it, this also needs it to be the first icon, or the first icon to have a next
    // sibling.
    const bool keepSibling = cur != w->last &&
                             !(w->last && NodeIsWithin(w->last, cur) && (cur == w->first || NodeNextSibling(w->first)));
    // Pushed in reverse of the visiting order. With child 5, list 3 at 8, list 4 at 9 and sibling
    // 12, the walk enters 5 and later pops 8, 9 and 12, each after everything put off below the
    // one before.
    if (sibling && keepSibling) w->stack.push_back(sibling);
    if (list4 && list4 != descend) w->stack.push_back(list4);
    if (list3 && list3 != descend) w->stack.push_back(list3);
    return Enter(w, descend);
  }
  if (sibling) return Enter(w, sibling);
  return Enter(w, Pop(w));
}

void NewIcon(SearchWalk* w) {
  // The scan itself is left alone: with begun false, IconNext replaces it before use, and boolean
  // mode starts its own.
  w->begun = false;
  w->needNext = false;
  w->evaluated = false;
  w->reportingPositions = false;
  w->positions.clear();
  w->nextPosition = 0;
}

// The next icon of the search in its order: the walk's, or backward from the end of the collected walk.
bool NextIcon(SearchWalk* w, SearchState* state, const SearchRequest* r) {
  NewIcon(w);
  if (!Backward(r)) return WalkStep(w, state, r);
  // SearchContinue fills this list on its first call, so stepping backward before that finds no
  // icon.
  if (w->backward.empty()) return false;
  w->current = w->backward.back();
  w->backward.pop_back();
  return true;
}

// The next hit in the current icon.
bool IconNext(SearchWalk* w, SearchState* state, const SearchRequest* r) {
  // Boolean mode keeps its own progress in evaluated and reportingPositions and does not use
  // begun.
  if (r->booleanSearch) return BooleanNext(w, state, r);
  if (!w->begun) StartScan(w, w->current, w->words);
  return ScanNext(w, state, r);
}

uint32_t CountSubtree(uint32_t icon) {
  std::vector<uint32_t> pending{icon};
  std::unordered_set<uint32_t> seen;
  while (!pending.empty()) {
    const uint32_t n = pending.back();
    pending.pop_back();
    // Counts each icon once, however many ways lead to it. The starting icon is included, so one
    // without children gives 1.
    if (!n || !NodeIsValid(n) || !seen.insert(n).second) continue;
    for (int list = 2; list <= 4; ++list)
      for (uint32_t c = NodeFirstChildOf(n, list); c && !seen.count(c); c = NodeNextSibling(c)) pending.push_back(c);
  }
  return static_cast<uint32_t>(seen.size());
}

}  // namespace

int32_t WordHasDelimiters(const char* word) {
  if (!word || !*word) return 0;
  const size_t n = std::strlen(word);
  for (size_t k = 0; k < n; ++k)
    if (std::strchr("!()*/<>?[]{}`", word[k])) return 1;
  // These count only at either end of the word: "don't" gives 0 and "end." gives 1, while "a/b"
  // gives 1 because of the first list.
  const char* five = "\"',-.:;";
  return std::strchr(five, word[0]) || std::strchr(five, word[n - 1]) ? 1 : 0;
}

bool CollectIconTexts(uint32_t icon, bool evaluate, std::vector<IconText>* out) {
  out->clear();
  const uint32_t record = ResolveLibraryRefTarget(icon);  // a library-linked icon shows its library icon's
  if (!record) return false;
  const MemHandle picture = GetRecord(record);
  if (!picture) return false;
  TextWalk context;
  context.icon = icon;
  // Unpacking needs the file the picture is stored in, while embedded values are refreshed for the
  // icon that shows it.
  context.file = static_cast<uint16_t>(record >> 16);
  context.evaluate = evaluate;
  context.out = out;
  PictureWalk walk;
  walk.context = &context;
  bool ok = false;
  if (Display().PictureWalkOpen(&walk, picture, context.file) == 0) {
    walk.handlers[kPigText] = TextRecordHandler;
    Display().PictureWalkRun(&walk);
    ok = true;
  }
  // Closed even when opening failed, and before the record is released, because the walk reads the
  // picture's bytes.
  Display().PictureWalkClose(&walk);
  ReleaseRecord(record, 0);
  return ok;
}

MemHandle IconTextOf(uint32_t icon, uint16_t n) {
  std::vector<IconText> texts;
  // n counts from 0 over all text records, unreadable ones included; asking for one of those gives
  // 0. The caller owns the block returned.
  if (!CollectIconTexts(icon, true, &texts) || n >= texts.size() || !texts[n].readable) return 0;
  const std::string& chars = texts[n].chars;
  const MemHandle block = MemAlloc(static_cast<int32_t>(chars.size() + 1), 0);
  if (!block) return 0;
  if (auto* p = static_cast<char*>(MemLock(block))) {
    std::memcpy(p, chars.c_str(), chars.size() + 1);
    MemUnlock(block);
  }
  return block;
}

const SearchRequest* SearchLastRequest() { return &g_last_request; }

void SetSearchFastPaths(bool on) { g_fast_paths = on; }
bool SearchFastPaths() { return g_fast_paths; }

void SearchReset(SearchState* state) {
  if (!state) return;
  if (state->walk) {
    // The object is not freed by deleting the walk, so it goes first.
    WordListFree(state->walk->keywords);
    delete state->walk;
    state->walk = nullptr;
  }
  state->foundIcon = 0;
  state->matchState = 0;
}

int32_t SearchBegin(SearchState* state, const SearchRequest* request) {
  if (!state || !request) return 0;
  g_last_request = *request;
  // Must come before the state is overwritten, which would lose the old walk. It reads
  // state->walk, so even a state used for the first time must have been initialized.
  SearchReset(state);
  *state = SearchState{};
  if (request->firstIcon == 0xFFFFFFFFu || request->lastIcon == 0xFFFFFFFFu) return 0;
  uint32_t first = request->firstIcon;
  // No first icon means icon 1 of the current piece's file: in file 3 that is 0x00030001.
  if (!first) first = static_cast<uint32_t>(Engine().CurrentPieceFile) << 16 | 1;
  if (!NodeIsValid(first)) return 0;
  auto* w = new (std::nothrow) SearchWalk;
  if (!w) return 0;
  // The words may fill the whole field without a NUL, so the length is bounded.
  w->words.assign(request->words, strnlen(request->words, kSearchWordsSize));
  w->first = first;
  w->last = request->lastIcon;
  // Icons put off by an earlier search are taken up again once the walk has finished below and
  // beside the first icon.
  if (request->resume && !request->continuation.empty()) w->stack = request->continuation;
  std::copy(std::begin(request->options), std::end(request->options), std::begin(state->options));
  w->keywords = WordListCreate(first);
  w->keywordQuery = w->words;
  state->walk = w;
  // Makes the first icon current, so it is searched before any step is taken. If it is also the
  // last one, reachedLast is set already.
  Enter(w, first);
  state->iconsInScope = !request->options[kSearchOptNoIconSet] && !request->iconSet.empty()
                            ? static_cast<uint32_t>(request->iconSet.size())
                            : CountSubtree(first);
  if (!request->options[kSearchOptNoIconSet] && !request->iconSet.empty()) {
    // With an icon set, the first icon is searched only if it is in the set; the next call takes
    // the set's first valid icon instead.
    w->current = 0;
    w->needNext = true;
  }
  state->sliceStart = plat::GetTickCount();
  state->sliceLength = kSearchFirstSliceMs;
  return 1;
}

uint32_t SearchCurrentIcon(const SearchState* state) { return state && state->walk ? state->walk->current : 0; }

int32_t SearchNextIcon(SearchState* state, const SearchRequest* request) {
  if (!state || !state->walk || !request) return 0;
  // Steps on without looking inside the icon left behind, whose remaining hits are dropped.
  return NextIcon(state->walk, state, request) ? 1 : 0;
}

int32_t SearchContinue(SearchState* state, const SearchRequest* request) {
  if (!state || !state->walk || !request) return 0;
  SearchWalk* w = state->walk;
  const bool sliced = Option(request, kSearchOptTimeSliced);
  // A return of 0 is explained by status: 0 when the search is over, 1 when the time slice ran
  // out, -1 when the user broke it off.
  state->status = 0;
  if (!sliced && CheckCtrlBreak()) {
    state->status = -1;
    return 0;
  }
  // The first call after SearchBegin uses the first slice's length, later ones the ordinary
  // length. The time counts from sliceStart, which is read but not set here.
  const uint32_t length = state->sliceLength;
  state->sliceLength = kSearchSliceMs;
  if (Backward(request) && !w->backwardCollected) {
    // The order can only be turned round once it is known, so the first call walks the whole
    // range: A, B, C is then searched as C, B, A. With an icon set current is 0 here and is not
    // added.
    w->backwardCollected = true;
    if (w->current) w->backward.push_back(w->current);
    while (WalkStep(w, state, request)) w->backward.push_back(w->current);
    // NextIcon takes them from the back: the walk's end first.
    w->needNext = true;
  }
  for (;;) {
    if (w->needNext || !w->current) {
      if (!NextIcon(w, state, request)) {
        state->foundIcon = 0;
        state->matchState = 0;
        return 0;
      }
    }
    if (IconNext(w, state, request)) {
      // Set before the loop can go on, or the scan would start over and find the same hit again
      // without end.
      w->begun = true;
      if (!NodeParent(state->foundIcon)) continue;  // the piece's top icon is never reported
      return 1;
    }
    // Set before the slice test, so a call that stops for time goes on with the next icon and does
    // not repeat this one.
    w->needNext = true;
    // Tested only after an icon is finished, so each call makes progress even when one icon takes
    // longer than the slice. The unsigned difference stays right when the tick count wraps.
    if (sliced && plat::GetTickCount() - state->sliceStart > length) {
      state->status = 1;
      return 0;
    }
  }
}
