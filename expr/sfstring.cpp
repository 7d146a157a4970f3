// Text functions: substrings, case, character sets, stripping, repeating, wildcard finding and
// replacing, words, numbers in text, characters and codes, lines with a chosen delimiter and URL
// encoding. Every step moves by whole characters, so a double-byte character is never split.
#include <cstring>
#include <string>
#include <vector>

#include "base/charmap.h"
#include "base/key_w.h"
#include "base/str.h"
#include "base/urlenc.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "platform/text.h"

namespace {

constexpr int32_t kMaxRepeat = 524288;
constexpr char kDefaultDelimiter = '\r';

// The text of an argument (a copy, so the value's own text is never changed).
std::string Arg(int argc, Value* argv, int at) {
  if (at >= argc || ValueType(&argv[at]) != kValueString) return {};
  const char* t = LockValueText(&argv[at]);
  std::string s = t ? t : "";
  UnlockValueText(&argv[at]);
  return s;
}
// The characters of a text argument without a copy, locked while the view lives (long texts are read
// in place; the argument stays as it was).
class TextArg {
 public:
  TextArg(int argc, Value* argv, int at)
      : value_(at < argc && ValueType(&argv[at]) == kValueString ? &argv[at] : nullptr),
        text_(value_ ? LockValueText(value_) : ""),
        size_(std::strlen(text_)) {}
  ~TextArg() {
    if (value_) UnlockValueText(value_);
  }
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  const char* begin() const { return text_; }
  const char* end() const { return text_ + size_; }

 private:
  const Value* value_;
  const char* text_;
  size_t size_;
};

int32_t IntArg(int argc, Value* argv, int at, int32_t absent = 0) {
  return at < argc && ValueType(&argv[at]) == kValueInteger ? ValueInteger(&argv[at]) : absent;
}
MemHandle Result(const std::string& s) { return s.empty() ? 0 : NewTextResult(s.data(), s.size()); }

// Bytes of the character at p (never past end).
size_t CharAt(const char* p, const char* end) {
  if (p + 1 < end && CharByteLength(p) == 2) return 2;
  return 1;
}
// The byte offsets at which the characters of s begin, and the end.
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> starts;
  const char* b = s.data();
  const char* e = b + s.size();
  for (const char* p = b; p < e; p += CharAt(p, e)) starts.push_back(static_cast<size_t>(p - b));
  starts.push_back(s.size());
  return starts;
}

// ---- Substrings and case.

MemHandle SubStr(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  int32_t from = IntArg(argc, argv, 1);
  const int32_t to = IntArg(argc, argv, 2);
  if (from < 2) from = 1;
  if (to < from) return 0;
  const char* b = t.data();
  const char* e = b + t.size();
  const char* p = b;
  int32_t k = 1;
  for (; p < e && k < from; ++k) p += CharAt(p, e);
  if (p >= e) return 0;
  const char* q = p;
  for (; q < e && k <= to; ++k) q += CharAt(q, e);
  return NewTextResult(p, static_cast<size_t>(q - p));
}

template <bool Upper>
MemHandle ChangeCase(int argc, Value* argv) {
  std::string t = Arg(argc, argv, 0);
  if (t.empty()) return 0;
  if (Upper)
    plat::CharUpperBuffA(t.data(), static_cast<plat::DWORD>(t.size()));
  else
    plat::CharLowerBuffA(t.data(), static_cast<plat::DWORD>(t.size()));
  return Result(t);
}

MemHandle Capitalize(int argc, Value* argv) {
  std::string t = Arg(argc, argv, 0);
  const bool firstOnly = argc >= 2 && IntArg(argc, argv, 1) == 1;
  char* b = t.data();
  const char* e = b + t.size();
  int32_t length = 0;
  for (const char* w = NextWord(b, e, &length); w; w = firstOnly ? nullptr : NextWord(w + length, e, &length)) {
    if (CharAt(w, e) == 1) plat::CharUpperBuffA(b + (w - b), 1);
  }
  return Result(t);
}

int32_t CharCount(int argc, Value* argv) { return StrCharCount(Arg(argc, argv, 0).c_str()); }

MemHandle MapChars(int argc, Value* argv) {
  std::string t = Arg(argc, argv, 0);
  auto platform = [](int32_t n) -> uint32_t { return n == 0 || n == 1 ? kPlatformWindows : n == 2 ? kPlatformMac : 0; };
  const uint32_t from = platform(IntArg(argc, argv, 1));
  const uint32_t to = argc >= 3 ? platform(IntArg(argc, argv, 2)) : kPlatformWindows;
  const CharMap* map = CharMapInstance();
  if (from && to && from != to && map) {
    const uint8_t* table = from == kPlatformMac ? map->mac_to_win : map->win_to_mac;
    char* b = t.data();
    const char* e = b + t.size();
    for (char* p = b; p < e;) {
      const size_t n = CharAt(p, e);
      const auto c = static_cast<uint8_t>(*p);
      if (n == 1 && c >= 128 && table) *p = static_cast<char>(table[c]);
      p += n;
    }
  }
  return Result(t);
}

// ---- Removing and repeating.

template <bool Reduce>
MemHandle FilterChars(int argc, Value* argv) {
  const std::string set = Arg(argc, argv, 0);
  const std::string t = Arg(argc, argv, 1);
  std::string out;
  out.reserve(t.size());
  const char* e = t.data() + t.size();
  CharValue previous = 0;
  for (const char* p = t.data(); p < e;) {
    const size_t n = CharAt(p, e);
    const CharValue c = CharValueAt(p);
    const bool inSet = StrContainsChar(c, set.c_str()) != 0;
    // Strip drops every set character; Reduce keeps the first of a run of the same set character.
    if (!inSet || (Reduce && c != previous)) out.append(p, n);
    previous = inSet ? c : 0;
    p += n;
  }
  return Result(out);
}

MemHandle RepeatString(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  int32_t count = IntArg(argc, argv, 1);
  if (count < 1 || t.empty()) return 0;
  if (count > kMaxRepeat) count = kMaxRepeat;
  const uint64_t size = static_cast<uint64_t>(t.size()) * static_cast<uint64_t>(count) + 1;
  if (size > 0x7FFFFFFF) return 0;
  MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovable);
  if (!h) return 0;
  char* p = static_cast<char*>(MemLock(h));
  // Doubling copies: a few large moves instead of count small ones.
  std::memcpy(p, t.data(), t.size());
  size_t done = t.size();
  const size_t total = static_cast<size_t>(size - 1);
  while (done < total) {
    const size_t n = done < total - done ? done : total - done;
    std::memcpy(p + done, p, n);
    done += n;
  }
  p[total] = 0;
  MemUnlock(h);
  return h;
}

// ---- Finding and replacing with patterns (case-sensitive; "*", "?" and "\").

// Whether pattern can only start matching at its first character, and that character.
bool LiteralLead(const std::string& pattern, char* lead) {
  if (pattern.empty()) return false;
  const char c = pattern[0];
  if (c == '*' || c == '?' || c == '\\') return false;
  *lead = c;
  return true;
}

const char* MatchAt(const char* p, const char* e, const std::string& pattern) {
  return MatchWildcard(p, e, pattern.c_str(), 0, 0, 0);
}

// Finds where a pattern matches, trying the character starts in order as the matcher would, but
// skipping ahead by byte search: a pattern without wildcards is looked for as it stands, one that
// begins with a literal character by that character.
class MatchScanner {
 public:
  MatchScanner(const std::string& pattern, const char* end)
      : pattern_(pattern), end_(end), literal_(pattern.find_first_of("*?\\") == std::string::npos),
        hasLead_(LiteralLead(pattern, &lead_)), doubleByte_(DoubleByteFlag != 0) {}

  // The first character start at or after p (itself one) where the pattern matches, with the end of
  // the match in *matchEnd; null when there is none.
  const char* Next(const char* p, const char** matchEnd) const {
    while (p < end_) {
      const char* q = p;
      const auto room = static_cast<size_t>(end_ - p);
      if (literal_)
        q = static_cast<const char*>(memmem(p, room, pattern_.data(), pattern_.size()));
      else if (hasLead_)
        q = static_cast<const char*>(std::memchr(p, lead_, room));
      if (!q) return nullptr;
      if (doubleByte_) {
        while (p < q) p += CharAt(p, end_);
        if (p != q) continue;  // inside a double-byte character: search on from the next one
      }
      p = q;
      const char* m = literal_ ? p + pattern_.size() : MatchAt(p, end_, pattern_);
      if (m) {
        *matchEnd = m;
        return p;
      }
      p += CharAt(p, end_);
    }
    return nullptr;
  }

 private:
  const std::string& pattern_;
  const char* end_;
  bool literal_;
  char lead_ = 0;
  bool hasLead_;
  bool doubleByte_;
};

int32_t CharPosition(const char* begin, const char* p, const char* end) {
  if (!DoubleByteFlag) return static_cast<int32_t>(p - begin) + 1;
  int32_t n = 1;
  for (const char* q = begin; q < p; q += CharAt(q, end)) ++n;
  return n;
}

int32_t Find(int argc, Value* argv) {
  const std::string pattern = Arg(argc, argv, 0);
  const TextArg t(argc, argv, 1);
  const char* b = t.begin();
  const char* e = t.end();
  const char* m = nullptr;
  const char* at = MatchScanner(pattern, e).Next(b, &m);
  return at ? CharPosition(b, at, e) : 0;
}

int32_t RFind(int argc, Value* argv) {
  const std::string pattern = Arg(argc, argv, 0);
  const std::string t = Arg(argc, argv, 1);
  const std::vector<size_t> starts = CharStarts(t);
  const char* b = t.data();
  const char* e = b + t.size();
  char lead = 0;
  const bool hasLead = LiteralLead(pattern, &lead);
  for (size_t i = starts.size() - 1; i-- > 0;) {
    const char* p = b + starts[i];
    if ((!hasLead || *p == lead) && MatchAt(p, e, pattern)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

using Ranges = std::vector<std::pair<const char*, const char*>>;

// The text [b, e) with each range (in order, apart) replaced, written straight into the result's block.
MemHandle ReplaceRanges(const char* b, const char* e, const Ranges& ranges, const std::string& replacement) {
  uint64_t size = static_cast<uint64_t>(e - b);
  for (const auto& [from, to] : ranges) size += replacement.size() - static_cast<uint64_t>(to - from);
  if (size == 0 || size > 0x7FFFFFFE) return 0;
  MemHandle h = MemAlloc(static_cast<int32_t>(size + 1), kMemMovable);
  if (!h) return 0;
  char* out = static_cast<char*>(MemLock(h));
  const char* p = b;
  for (const auto& [from, to] : ranges) {
    std::memcpy(out, p, static_cast<size_t>(from - p));
    out += from - p;
    std::memcpy(out, replacement.data(), replacement.size());
    out += replacement.size();
    p = to;
  }
  std::memcpy(out, p, static_cast<size_t>(e - p));
  out[e - p] = 0;
  MemUnlock(h);
  return h;
}

// Replace (every match, scanning on after each replacement) and ReplaceWord (whole words that the
// pattern matches exactly).
template <bool Words>
MemHandle ReplacePattern(int argc, Value* argv) {
  const std::string pattern = Arg(argc, argv, 0);
  const std::string replacement = Arg(argc, argv, 1);
  const TextArg t(argc, argv, 2);
  const char* b = t.begin();
  const char* e = t.end();
  Ranges ranges;
  if (pattern.empty()) return ReplaceRanges(b, e, ranges, replacement);
  if (Words) {
    int32_t length = 0;
    for (const char* w = NextWord(b, e, &length); w; w = NextWord(w + length, e, &length))
      if (MatchAt(w, w + length, pattern) == w + length) ranges.emplace_back(w, w + length);
    return ReplaceRanges(b, e, ranges, replacement);
  }
  const MatchScanner scanner(pattern, e);
  for (const char* p = b; p < e;) {
    const char* m = nullptr;
    const char* at = scanner.Next(p, &m);
    if (!at) break;
    ranges.emplace_back(at, m);
    // An empty match replaces nothing: one character is copied, so the scan always moves on.
    p = m == at ? at + CharAt(at, e) : m;
  }
  return ReplaceRanges(b, e, ranges, replacement);
}

MemHandle ReplaceString(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  int32_t from = IntArg(argc, argv, 1);
  int32_t count = IntArg(argc, argv, 2);
  const std::string replacement = Arg(argc, argv, 3);
  if (from < 1) from = 1;
  // A negative count names an end before the start: the replaced range is empty.
  if (count < 0) count = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  const char* p = b;
  for (int32_t k = 1; p < e && k < from; ++k) p += CharAt(p, e);
  const char* q = p;
  for (int32_t k = 0; q < e && k < count; ++k) q += CharAt(q, e);
  std::string out(b, p);
  out += replacement;
  out.append(q, e);
  return Result(out);
}

// ---- Words and numbers.

int32_t WordCount(int argc, Value* argv) { return CountWords(Arg(argc, argv, 0).c_str()); }

MemHandle GetWord(int argc, Value* argv) {
  const int32_t n = IntArg(argc, argv, 0);
  const std::string t = Arg(argc, argv, 1);
  if (n < 1) return 0;
  const char* e = t.data() + t.size();
  int32_t length = 0;
  int32_t k = 1;
  for (const char* w = NextWord(t.data(), e, &length); w; w = NextWord(w + length, e, &length), ++k)
    if (k == n) return NewTextResult(w, static_cast<size_t>(length));
  return 0;
}

bool InSet(const char* p, const char* set) { return *p && StrContainsChar(CharValueAt(p), set); }
bool IsSign(const char* p) { return InSet(p, LocaleSignChars); }
bool IsDigit(const char* p) { return InSet(p, LocaleDigitChars); }
bool IsDecimal(const char* p) { return InSet(p, LocaleDecimalChars); }
const char* Next(const char* p) { return p + (*p ? CharByteLength(p) : 0); }
const char* Digits(const char* p) {
  while (IsDigit(p)) p = Next(p);
  return p;
}

// The next number at or after p: its start and end; false when there is none.
bool NextNumber(const char* p, const char** start, const char** end) {
  for (; *p; p = Next(p)) {
    const char* q = p;
    if (IsSign(q)) {
      q = Next(q);
      if (!IsDigit(q) && !(IsDecimal(q) && IsDigit(Next(q)))) continue;
    }
    if (IsDigit(q)) {
      q = Digits(q);
      if (IsDecimal(q)) q = Digits(Next(q));
    } else if (IsDecimal(q) && IsDigit(Next(q))) {
      q = Digits(Next(q));
    } else {
      continue;
    }
    *start = p;
    *end = q;
    return true;
  }
  return false;
}

int32_t NumCount(int argc, Value* argv) { return CountNumbersInText(Arg(argc, argv, 0).c_str()); }

Value* GetNumber(Value* result, int argc, Value* argv) {
  NthNumberInText(Arg(argc, argv, 1).c_str(), IntArg(argc, argv, 0), result);
  return result;
}

// ---- Characters and codes.

MemHandle Char(int argc, Value* argv) {
  std::string t = Arg(argc, argv, 0);
  if (t.empty() || CharByteLength(t.c_str()) == 2) return 0;
  if (t.size() > 99) t.resize(StrClipLength(t.c_str(), 99));
  const auto first = static_cast<unsigned char>(t[0]);
  uint32_t code;
  if (first >= '0' && first <= '9')
    code = static_cast<uint32_t>(ParseInteger(t.c_str()));
  else if (first < 32)
    code = first;
  else
    code = KeyNameToCode(0, t.c_str());  // also for bytes of 128 and more: read as a key name
  const char c = static_cast<char>(code & 0xFF);
  return c ? NewTextResult(&c, 1) : 0;
}

int32_t Code(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  if (t.empty() || CharByteLength(t.c_str()) == 2) return 0;
  return static_cast<unsigned char>(t[0]);
}

// ---- Lines.

struct Lines {
  std::string text;
  std::string delimiter;
  std::vector<std::pair<size_t, size_t>> spans;  // start and length with the delimiter, per line
  bool closed = false;                           // the last line ends with the delimiter

  Lines(std::string t, const std::string& d) : text(std::move(t)) {
    delimiter = d.empty() ? std::string(1, kDefaultDelimiter) : d.substr(0, CharAt(d.data(), d.data() + d.size()));
    const char* b = text.data();
    const char* e = b + text.size();
    const char* line = b;
    for (const char* p = b; p < e;) {
      const size_t n = CharAt(p, e);
      p += n;
      if (n == delimiter.size() && std::memcmp(p - n, delimiter.data(), n) == 0) {
        spans.emplace_back(line - b, p - line);
        line = p;
      }
    }
    closed = line == e && !spans.empty();
    if (line < e) spans.emplace_back(line - b, e - line);
  }
  int32_t count() const { return static_cast<int32_t>(spans.size()); }
  // The start of line k (1-based); the end of the text past the last line.
  size_t Start(int32_t k) const { return k >= 1 && k <= count() ? spans[k - 1].first : text.size(); }
  bool EndsWithDelimiter() const { return closed; }
  // The end of line k without its delimiter.
  size_t EndWithout(int32_t k) const {
    const auto& [s, n] = spans[k - 1];
    const bool delimited = n >= delimiter.size() && text.compare(s + n - delimiter.size(), delimiter.size(), delimiter) == 0;
    return s + n - (delimited ? delimiter.size() : 0);
  }
};

int16_t LineArg(int argc, Value* argv, int at, int32_t absent) {
  return static_cast<int16_t>(IntArg(argc, argv, at, absent));
}

// Lines n through m as GetLine and DeleteLine take them; false for the empty range (both 0).
bool LineRange(int argc, Value* argv, int32_t* n, int32_t* m) {
  *n = LineArg(argc, argv, 1, 0);
  *m = argc >= 3 ? LineArg(argc, argv, 2, 0) : *n;
  if (*m < *n) std::swap(*n, *m);
  if (*n == 0 && *m == 0) return false;
  if (*n < 1) *n = 1;
  return true;
}

MemHandle GetLine(int argc, Value* argv) {
  const Lines lines(Arg(argc, argv, 0), Arg(argc, argv, 3));
  int32_t n, m;
  if (!LineRange(argc, argv, &n, &m) || n > lines.count()) return 0;
  if (m > lines.count()) m = lines.count();
  const size_t s = lines.Start(n);
  return Result(lines.text.substr(s, lines.EndWithout(m) - s));
}

MemHandle DeleteLine(int argc, Value* argv) {
  const Lines lines(Arg(argc, argv, 0), Arg(argc, argv, 3));
  int32_t n, m;
  if (!LineRange(argc, argv, &n, &m)) return 0;
  if (n > lines.count()) return Result(lines.text);
  const size_t s = lines.Start(n);
  const size_t e = lines.Start(m + 1 > lines.count() ? lines.count() + 1 : m + 1);
  return Result(lines.text.substr(0, s) + lines.text.substr(e));
}

// The text with line and a delimiter placed so that line becomes line n + 1.
std::string InsertLineAt(const Lines& lines, int32_t n, const std::string& line) {
  if (n < 0) n = 0;
  if (n < lines.count()) {
    const size_t s = lines.Start(n + 1);
    return lines.text.substr(0, s) + line + lines.delimiter + lines.text.substr(s);
  }
  std::string out = lines.text;
  int32_t have = lines.count();
  if (!out.empty() && !lines.EndsWithDelimiter()) out += lines.delimiter;
  for (; have < n; ++have) out += lines.delimiter;
  return out + line + lines.delimiter;
}

MemHandle InsertLine(int argc, Value* argv) {
  const Lines lines(Arg(argc, argv, 0), Arg(argc, argv, 3));
  return Result(InsertLineAt(lines, LineArg(argc, argv, 1, 0), Arg(argc, argv, 2)));
}

MemHandle ReplaceLine(int argc, Value* argv) {
  const Lines lines(Arg(argc, argv, 0), Arg(argc, argv, 3));
  int32_t n = LineArg(argc, argv, 1, 0);
  if (n < 1) n = 1;
  std::string rest = lines.text;
  if (n <= lines.count()) rest = lines.text.substr(0, lines.Start(n)) + lines.text.substr(lines.Start(n + 1));
  const Lines without(rest, lines.delimiter);
  return Result(InsertLineAt(without, n - 1, Arg(argc, argv, 2)));
}

int32_t LineCount(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  if (t.empty()) return 0;
  const Lines lines(t, Arg(argc, argv, 1));
  const std::string& d = lines.delimiter;
  const std::vector<size_t> starts = CharStarts(t);
  int32_t delimiters = 0;
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    if (t.compare(starts[i], starts[i + 1] - starts[i], d) == 0) ++delimiters;
  // The delimiters that end the text, walking back while the position is after the first character.
  int32_t ending = 0;
  for (size_t i = starts.size() - 1; i-- > 0;) {
    if (t.compare(starts[i], starts[i + 1] - starts[i], d) != 0) break;
    ++ending;
    if (i == 0 || i == 1) break;
  }
  return 1 + delimiters - ending;
}

// ---- URL encoding.

constexpr uint8_t kUrlKeptClasses = 0x0F;

MemHandle UrlEncodeText(int argc, Value* argv) {
  const std::string t = Arg(argc, argv, 0);
  char* encoded = UrlEncode(t.c_str(), kUrlKeptClasses);
  if (!encoded) return 0;
  const MemHandle h = *encoded ? NewTextResult(encoded, std::strlen(encoded)) : 0;
  MemUnlockFree(encoded);
  return h;
}

MemHandle UrlDecodeText(int argc, Value* argv) {
  std::string t = Arg(argc, argv, 0);
  UrlDecode(t.data());
  return Result(std::string(t.c_str()));
}

}  // namespace

int32_t CountNumbersInText(const char* text) {
  int32_t n = 0;
  const char *s, *e;
  for (const char* p = text ? text : ""; NextNumber(p, &s, &e); p = e) ++n;
  return n;
}

bool NthNumberInText(const char* text, int32_t n, Value* out) {
  SetValueInteger(0, out);
  if (n < 1 || !text) return false;
  int32_t k = 0;
  const char *s, *e;
  for (const char* p = text; NextNumber(p, &s, &e); p = e) {
    if (++k < n) continue;
    Value v;
    if (!SetValueText(&v, std::string(s, e).c_str())) return false;
    ConvertValue(&v, kTargetNumber);
    *out = v;
    return true;
  }
  return false;
}

void InstallStringFunctions() {
  SetSysFuncTextHandler(31012, SubStr);
  SetSysFuncTextHandler(31019, ChangeCase<true>);
  SetSysFuncTextHandler(31020, ChangeCase<false>);
  SetSysFuncHandler(31021, CharCount);
  SetSysFuncTextHandler(31022, FilterChars<false>);
  SetSysFuncTextHandler(31023, FilterChars<true>);
  SetSysFuncTextHandler(31024, RepeatString);
  SetSysFuncHandler(31025, Find);
  SetSysFuncHandler(31026, RFind);
  SetSysFuncTextHandler(31027, ReplacePattern<false>);
  SetSysFuncTextHandler(31028, ReplacePattern<true>);
  SetSysFuncHandler(31029, WordCount);
  SetSysFuncTextHandler(31030, GetWord);
  SetSysFuncHandler(31031, NumCount);
  SetSysFuncHandler(31032, GetNumber);
  SetSysFuncTextHandler(31062, Char);
  SetSysFuncTextHandler(31072, Capitalize);
  SetSysFuncTextHandler(31073, GetLine);
  SetSysFuncTextHandler(31076, DeleteLine);
  SetSysFuncTextHandler(31077, ReplaceLine);
  SetSysFuncTextHandler(31078, InsertLine);
  SetSysFuncHandler(31093, LineCount);
  SetSysFuncTextHandler(31118, ReplaceString);
  SetSysFuncHandler(31171, Code);
  SetSysFuncTextHandler(31196, MapChars);
  SetSysFuncTextHandler(31358, UrlEncodeText);
  SetSysFuncTextHandler(31359, UrlDecodeText);
}
