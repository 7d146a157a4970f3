// Typed-text matching and the character classes it shares with the other searches.
#include "engine/typedmatch.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "base/set.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "platform/text.h"

namespace {

bool DoubleByte() { return DoubleByteFlag != 0; }

// Bytes of the character at p within [p, end): 2 for a lead byte with its trail, else 1.
size_t CharLen(const char* p, const char* end) { return p + 1 < end && CharByteLength(p) == 2 ? 2 : 1; }

const char* PrevChar(const char* start, const char* p) { return StrPrevChar(start, p, 0); }

int ClassAt(const char* p) { return CharClassAt(p) & 0x3F; }

uint64_t g_steps = 0;

}  // namespace

int IsPunctuationChar(const char* p) {
  if (!p || !*p) return 0;
  if (!DoubleByte()) return std::ispunct(static_cast<unsigned char>(*p)) ? 1 : 0;
  const CharValue c = CharToHalfWidth(p, kFoldLetters | kFoldDigits | kFoldSymbols);
  if (IsDoubleByteValue(c)) return 0;
  return std::ispunct(static_cast<unsigned char>(c)) ? 1 : 0;
}

int IsAllPunctuation(const char* p, uint32_t length) {
  if (!p) return 1;
  const char* end = p + length;
  for (; p < end; p += CharLen(p, end))
    if (!IsPunctuationChar(p)) return 0;
  return 1;
}

int IsWordBreakChar(const char* p) {
  if (!p || !*p) return 1;
  if (DoubleByte() && CharByteLength(p) == 2) return 1;
  return IsWhiteSpaceChar(p) || IsPunctuationChar(p) ? 1 : 0;
}

int IsWholeWordAt(const char* textStart, const char* matchStart, const char* matchEnd) {
  if (!textStart || !matchStart || !matchEnd) return 0;
  if (!DoubleByte()) return IsWordBreakChar(matchEnd) && matchEnd != matchStart ? 1 : 0;
  auto boundaryAfter = [](const char* p) { return !*p || IsWhiteSpaceChar(p) || IsPunctuationChar(p); };
  const bool endOk = boundaryAfter(matchEnd) ||
                     (matchEnd > textStart && ClassAt(PrevChar(textStart, matchEnd)) != ClassAt(matchEnd));
  bool startOk = matchStart == textStart || !*matchStart;
  if (!startOk) {
    const char* before = PrevChar(textStart, matchStart);
    startOk = IsWhiteSpaceChar(before) || IsPunctuationChar(before) || ClassAt(before) != ClassAt(matchStart);
  }
  return endOk && startOk ? 1 : 0;
}

int IsDbcsWordChar(const char* p) {
  if (!DoubleByte() || !p || static_cast<unsigned char>(*p) < 128) return 1;
  if (!InJapaneseMode()) return 0;
  const int c = CharClassAt(p);
  return c == kClassWideLetter || c == kClassWideSymbol || c == kClassWideBlank || c == kClassWideDigit ? 1 : 0;
}

void RemoveChar(char* text, unsigned char ch) {
  if (!text) return;
  const char* end = text + std::strlen(text);
  char* w = text;
  for (const char* r = text; r < end;) {
    const size_t n = CharLen(r, end);
    if (!(n == 1 && static_cast<unsigned char>(*r) == ch)) {
      std::memmove(w, r, n);
      w += n;
    }
    r += n;
  }
  *w = 0;
}

// ---- One pattern word against typed text.
//
// The pattern becomes a row of tokens and the text a row of characters; reach[c] says the tokens so far
// can consume the first c characters. A star spreads each reachable place to every later one, a
// question mark or literal moves it one character on, and a passed-over punctuation character moves it
// without using a token. Each token visits each place once: tokens x characters steps in all.

namespace {

struct TypedToken {
  enum Kind : uint8_t { kStar, kAny, kLiteral } kind;
  uint8_t length;
  unsigned char bytes[2];
};

unsigned char Fold(unsigned char c) {
  if (c < 128) return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
  char one = static_cast<char>(c);
  plat::CharUpperBuffA(&one, 1);
  return static_cast<unsigned char>(one);
}

bool Tokenize(const char* pattern, std::vector<TypedToken>* tokens) {
  const char* end = pattern + std::strlen(pattern);
  for (const char* p = pattern; p < end;) {
    TypedToken t{TypedToken::kLiteral, 1, {0, 0}};
    if (*p == '*') {
      t.kind = TypedToken::kStar;
      ++p;
    } else if (*p == '?') {
      t.kind = TypedToken::kAny;
      ++p;
    } else {
      if (*p == '\\' && ++p >= end) return false;  // nothing left to take literally
      const size_t n = CharLen(p, end);
      t.length = static_cast<uint8_t>(n);
      t.bytes[0] = static_cast<unsigned char>(p[0]);
      if (n == 2) t.bytes[1] = static_cast<unsigned char>(p[1]);
      p += n;
    }
    tokens->push_back(t);
  }
  return true;
}

}  // namespace

const char* MatchTypedWord(const char* text, const char* textEnd, const char* pattern, int ignoreCase,
                           int ignorePunct, int longest) {
  if (!text || !textEnd || !pattern || textEnd < text) return nullptr;
  std::vector<TypedToken> tokens;
  if (!Tokenize(pattern, &tokens)) return nullptr;
  std::vector<size_t> starts;  // character c is text[starts[c], starts[c + 1])
  for (const char* p = text; p < textEnd; p += CharLen(p, textEnd)) starts.push_back(static_cast<size_t>(p - text));
  starts.push_back(static_cast<size_t>(textEnd - text));
  const size_t n = starts.size() - 1;
  std::vector<char> punct(n, 0);
  if (ignorePunct)
    for (size_t c = 0; c < n; ++c) punct[c] = static_cast<char>(IsPunctuationChar(text + starts[c]));

  auto literalMatches = [&](const TypedToken& t, size_t c) {
    const char* p = text + starts[c];
    const size_t len = starts[c + 1] - starts[c];
    if (len != t.length) return false;
    if (len == 2)
      return static_cast<unsigned char>(p[0]) == t.bytes[0] && static_cast<unsigned char>(p[1]) == t.bytes[1];
    const auto a = static_cast<unsigned char>(p[0]);
    return ignoreCase ? Fold(a) == Fold(t.bytes[0]) : a == t.bytes[0];
  };

  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const TypedToken& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (t.kind == TypedToken::kStar) {
      char on = 0;
      for (size_t c = 0; c <= n; ++c) {
        ++g_steps;
        on |= reach[c];
        next[c] = on;
        any |= on != 0;
      }
    } else {
      for (size_t c = 0; c < n; ++c) {
        ++g_steps;
        if (!reach[c]) continue;
        if (t.kind == TypedToken::kAny || literalMatches(t, c)) {
          next[c + 1] = 1;
          any = true;
        } else if (punct[c]) {
          reach[c + 1] = 1;  // the punctuation is passed over and this token tried again
        }
      }
    }
    if (!any) return nullptr;
    reach.swap(next);
  }
  if (reach[n]) return textEnd;
  if (longest) {
    for (size_t c = n; c-- > 0;)
      if (reach[c]) return text + starts[c];
  } else {
    for (size_t c = 0; c < n; ++c)
      if (reach[c]) return text + starts[c];
  }
  return nullptr;
}

namespace typedmatch_test {
uint64_t Steps() { return g_steps; }
void ResetSteps() { g_steps = 0; }
}  // namespace typedmatch_test

// ---- Alternatives and words.

namespace {

constexpr int32_t kAlternativeFails = -1;

uint16_t WordKey(int alternative, int word) { return static_cast<uint16_t>((alternative << 10) | word); }

// The words of the typed text found among the words of alternative n; kAlternativeFails when a typed
// word matches none and cannot be passed over.
int32_t CountFound(const char* typed, const std::vector<std::string>& words, int n, const TypedMatchOptions& o,
                   MemHandle set) {
  int32_t found = 0;
  size_t best = 0;
  const char* end = typed + std::strlen(typed);
  int32_t length = 0;
  for (const char* w = NextWord(typed, end, &length); w; w = NextWord(w + length, end, &length)) {
    const char* wordEnd = w + length;
    size_t k = 0;
    for (size_t i = 0; i < words.size() && !k; ++i) {
      if (SetContains(set, WordKey(n, static_cast<int>(i + 1)))) continue;
      const char* r = MatchTypedWord(w, wordEnd, words[i].c_str(), o.ignoreCase, o.ignorePunctuation, 1);
      if (r == wordEnd || (r && o.ignorePunctuation && IsAllPunctuation(r, static_cast<uint32_t>(wordEnd - r))))
        k = i + 1;
    }
    if (k && (k > best || o.anyWordOrder)) {
      ++found;
      SetAdd(set, WordKey(n, static_cast<int>(k)));
      best = k;
    } else if (o.ignoreSurplusWords) {
      continue;
    } else if (o.ignorePunctuation && IsAllPunctuation(w, static_cast<uint32_t>(length))) {
      continue;
    } else {
      return kAlternativeFails;
    }
  }
  return found;
}

int32_t EntriesOf(MemHandle set, int n) {
  int32_t count = 0;
  for (int32_t i = 1; i <= SetCount(set); ++i)
    if ((SetItemAt(set, static_cast<uint32_t>(i)) >> 10) == n) ++count;
  return count;
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int MatchTypedPattern(const char* pattern, const char* typed, uint16_t tries, const TypedMatchOptions& o,
                      MemHandle given) {
  MemHandle set = given ? given : SetNew();
  if (!set) return 0;
  std::string rest(pattern ? pattern : "");
  rest = rest.substr(0, static_cast<size_t>(StrClipLength(rest.c_str(), kMaxTypedPattern)));
  std::string entry(typed ? typed : "");
  if (o.ignoreSpaces) RemoveChar(entry.data(), ' ');
  entry.resize(std::strlen(entry.c_str()));

  int matched = 0;
  const char* p = rest.c_str();
  for (int n = 1; p && !matched; ++n) {
    const char* bar = FindUnescapedChar(p, '|');
    std::string alternative = bar ? std::string(p, bar) : std::string(p);
    p = bar ? bar + 1 : nullptr;
    const char* a = alternative.c_str();
    while (*a == ' ') ++a;
    int expect = 1;
    if (*a == '#') {
      ++a;
      if (IsDigitByte(*a)) {
        const int first = *a - '0';
        while (IsDigitByte(*a)) ++a;
        if (first != tries) continue;
      }
    } else if (*a == '~') {
      expect = 0;
      ++a;
    }
    std::vector<std::string> words;
    const char* aEnd = a + std::strlen(a);
    int32_t length = 0;
    for (const char* w = NextWord(a, aEnd, &length); w; w = NextWord(w + length, aEnd, &length))
      words.emplace_back(w, static_cast<size_t>(length));
    int32_t count = CountFound(entry.c_str(), words, n, o, set);
    if (count == kAlternativeFails) continue;
    if (o.incremental) count = EntriesOf(set, n);
    const int32_t need = o.minimumWords ? o.minimumWords : static_cast<int32_t>(words.size());
    if ((need <= count ? 1 : 0) == expect) matched = 1;
  }
  if (!given) SetFree(set);
  return matched;
}

int MatchTypedText(uint32_t response, const char* typed, uint16_t tries, MemHandle set) {
  TypedMatchOptions o;
  o.ignoreCase = NodeGetAttr(response, kAttrIgnoreCase) != 0;
  o.ignorePunctuation = NodeGetAttr(response, kAttrIgnorePunctuation) != 0;
  o.ignoreSurplusWords = NodeGetAttr(response, kAttrIgnoreSurplusWords) != 0;
  o.anyWordOrder = NodeGetAttr(response, kAttrAnyWordOrder) != 0;
  o.ignoreSpaces = NodeGetAttr(response, kAttrIgnoreSpaces) != 0;
  o.incremental = NodeGetAttr(response, kAttrIncremental) != 0;
  o.minimumWords = Engine().GetIconPropertyValue(response, kPropMinimumWords, 0);

  char pattern[kMaxTypedPattern + 1] = {};
  Value label;
  ClearValue(&label);
  if (Engine().EvaluateIconProperty(response, kPropLabelExpression, &label, response) == 0) {
    ConvertValue(&label, kValueString);
    StrCopyN(pattern, LockValueText(&label), sizeof pattern);
    UnlockValueText(&label);
    FreeValue(&label);
  } else {
    ClearValue(&label);
    NodeGetTitle(response, pattern, sizeof pattern);
    StripEscapesAndComment(pattern);
  }
  return MatchTypedPattern(pattern, typed, tries, o, o.incremental ? set : 0);
}
