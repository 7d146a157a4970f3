/*
 * Turns calculation text into code in two passes. TokenizeText calls ScanToken for one token at a
 * time and writes each as a code byte, which for tokens that carry data is followed by the data
 * and the same code byte again. CompileExpression folds full-width text first, passes the finished
 * stream to ParseTokens and turns any error into a range of the text. The grammar checks made
 * while scanning, such as whether "=" assigns or compares, rest on a TokenizerState kept per
 * bracket depth. All token text goes through one large buffer that compiles share in turn, so its
 * content lasts only until the next token is scanned.
 */
#include "expr/ev_scan.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/str.h"
#include "base/str_w.h"
#include "base/intl_w.h"
#include "expr/cplinks.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/evparse.h"

namespace {

// Only a first reservation: the stream is a std::string and grows beyond it when the text needs
// more.
constexpr int32_t kStreamStart = 820;

// LookupKeyword gives 0 for "not a keyword", so no entry may have a code of 0.
struct Keyword {
  const char* text;
  int code;
};
// Ordered without case for the binary search.
constexpr Keyword kKeywords[] = {
    {"down", kTokDown}, {"else", kTokElse}, {"end", kTokEndKw},     {"exit", kTokExit}, {"FALSE", kTokFalse},
    {"if", kTokIf},     {"in", kTokIn},     {"next", kTokNext},     {"OFF", kTokOff},   {"ON", kTokOn},
    {"repeat", kTokRepeat}, {"Test", kTokTest}, {"then", kTokThen}, {"to", kTokTo},     {"TRUE", kTokTrue},
    {"while", kTokWhile}, {"with", kTokWith},
};

// CR is left out on purpose, because it ends a line and ScanToken has to see it; a lone LF counts
// as blank.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }
// The range test comes first so that bytes of 128 and up are never letters, whatever the C locale
// says.
bool IsLetter(unsigned char c) { return c < 128 && std::isalpha(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

bool MapActive() { return CharMapInstance() != nullptr; }

// A byte of 128 or more that is not part of a double-byte character.
bool HasHighSingleBytes(const char* p, int32_t n) {
  for (int32_t i = 0; i < n;) {
    int len = CharByteLength(p + i);
    if (len <= 1 && static_cast<unsigned char>(p[i]) >= 128) return true;
    // Steps at least one byte even when the length is reported as 0, so the loop always ends.
    i += len > 0 ? len : 1;
  }
  return false;
}

// The token text being built, bounded by the budget.
struct TextOut {
  char* buf;
  int32_t budget;
  int32_t n = 0;
  // A full buffer is left unchanged and false is returned; callers that copy typed text of open
  // length turn that into error 2.
  bool Put(char c) {
    if (n >= budget) return false;
    buf[n++] = c;
    return true;
  }
};

// Callers often pass done(...) as the token. It is evaluated before the body runs, so position and
// length are already stored when the error is set.
int Fail(int* out_error, int code, int token) {
  *out_error = code;
  return token;
}

// Collects a whole name with its optional "@" title, then decides what it is: keyword, function if
// "(" follows, otherwise variable. The buffer first receives the typed text; on success a function
// id or variable operand overwrites it. On most failures the typed text and its length stay, and
// TokenizeText uses that length as the extent of the error. The size limit here is kTokenSlack,
// not the caller's budget.
int ScanName(uint32_t icon, const char** pos, char* buffer, int* out_error, int32_t* out_title_offset,
             int32_t* out_length) {
  const char* p = *pos;
  std::string text;
  if (*p != '@') {
    // Words joined by spaces; a keyword after the first ends the name before its spaces.
    while (IsWordChar(static_cast<unsigned char>(*p))) text.push_back(*p++);
    // A keyword as first word stands alone: "if x" gives the keyword and leaves " x" for the next
    // scans.
    if (!LookupKeyword(text.c_str())) {
      for (;;) {
        const char* q = p;
        while (*q == ' ') ++q;
        // Stops with p before the spaces, so trailing spaces are not part of the name and become a
        // blank token of their own.
        if (q == p || !IsWordChar(static_cast<unsigned char>(*q))) break;
        std::string word;
        const char* r = q;
        while (IsWordChar(static_cast<unsigned char>(*r))) word.push_back(*r++);
        if (LookupKeyword(word.c_str())) break;
        // Appends from p, not q, so the spaces between words stay exactly as typed and count in
        // the name.
        text.append(p, static_cast<size_t>(r - p));
        p = r;
        if (text.size() >= static_cast<size_t>(kTokenSlack)) break;
      }
    }
  }
  bool at = false;
  // Index of the "@", or the full length when there is none, so substr(0, at_pos) yields the bare
  // name in both cases.
  size_t at_pos = text.size();
  if (*p == '@') {
    at = true;
    text.push_back(*p++);
    if (*p == '"') {
      text.push_back(*p++);
      while (*p && *p != '"' && *p != '\r') {
        // The backslash is copied together with the character after it, so an escaped quote does
        // not end the title.
        if (*p == '\\' && p[1] && p[1] != '\r') text.push_back(*p++);
        int len = CharByteLength(p);
        for (int i = 0; i < len && *p; ++i) text.push_back(*p++);
        if (text.size() >= static_cast<size_t>(kTokenSlack)) break;
      }
      if (*p != '"' && text.size() < static_cast<size_t>(kTokenSlack)) {
        *pos = p;
        *out_length = static_cast<int32_t>(text.size());
        std::memcpy(buffer, text.data(), text.size());
        return Fail(out_error, 3, kTokScanError);
      }
      if (*p == '"') text.push_back(*p++);
    }
  }
  *pos = p;
  // Reached when a name or title grew to the limit. Only kTokenSlack bytes are copied, since the
  // text itself may be longer.
  if (text.size() >= static_cast<size_t>(kTokenSlack)) {
    *out_length = kTokenSlack;
    std::memcpy(buffer, text.data(), kTokenSlack);
    return Fail(out_error, 2, kTokScanError);
  }
  std::memcpy(buffer, text.data(), text.size());
  *out_length = static_cast<int32_t>(text.size());
  if (!at) {
    if (int kw = LookupKeyword(text.c_str())) return kw;
    // Looks past blanks and even line ends for "(", but only with q: the skipped characters are
    // still scanned as tokens afterwards.
    const char* q = p;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n' || *q == '\v' || *q == '\f') ++q;
    if (*q == '(') {
      uint32_t id = 0;
      // System functions are asked first, so an external function with the same name is not
      // reached. Error 31 ends the search at once; other errors lead on to the external lookup.
      int err = CheckSysFuncName(text.c_str(), &id);
      if (err == 31) return Fail(out_error, 31, kTokBlankForeign);
      if (err != 0) id = g_compiler_links.external_function_id(icon, text.c_str());
      if (!id) return Fail(out_error, 21, kTokFunction);
      // The function's payload is its id in two bytes, low byte first, written over the name.
      StoreU16LE(buffer, static_cast<uint16_t>(id));
      *out_length = 2;
      return kTokFunction;
    }
  }
  std::string name = text.substr(0, at_pos);
  std::string title;
  const char* title_arg = nullptr;
  if (at) {
    title = text.substr(at_pos + 1);
    if (title.size() >= 2 && title.front() == '"' && title.back() == '"') {
      std::string inner;
      for (size_t i = 1; i + 1 < title.size(); ++i) {
        // An escape drops its backslash, so the typed title "a\"b" becomes a"b. The bound keeps
        // the closing quote from being taken as the escaped character.
        if (title[i] == '\\' && i + 2 < title.size()) ++i;
        inner.push_back(title[i]);
      }
      title = inner;
    }
    // A null title means no "@" was typed, whereas "@" without a quoted title passes an empty
    // string.
    title_arg = title.c_str();
  }
  VariableOperand v;
  int err = ResolveVariableName(icon, name.c_str(), title_arg, 0, &v);
  if (err) {
    if (err == 23 || err == 26 || err == 28) {
      // The error covers the title as typed (quotes included).
      std::string typed = text.substr(at_pos + 1);
      // For count@"Box" the "@" is at 5, so the offset is 6 and the length 5, the quotes included.
      std::memcpy(buffer, typed.data(), typed.size());
      *out_length = static_cast<int32_t>(typed.size());
      *out_title_offset = static_cast<int32_t>(at_pos + 1);
    }
    return Fail(out_error, err, err == 31 ? kTokBlankForeign : kTokVariable);
  }
  uint8_t bytes[kVariableOperandSize];
  StoreVariableOperand(bytes, v);
  std::memcpy(buffer, bytes, sizeof bytes);
  *out_length = kVariableOperandSize;
  return kTokVariable;
}

}  // namespace

// The length test ensures that a plain one-byte quote does not count, and outside a double-byte
// code page the answer is 0.
int IsFullWidthQuote(const char* p) {
  return IsDbcsCodePage() && CharByteLength(p) == 2 && CharToHalfWidth(p, kFoldAsciiForms) == '"';
}

int LookupKeyword(const char* word) {
  // Six is the length of "repeat", the longest entry; a longer keyword in the table would need
  // this limit raised.
  if (!word || std::strlen(word) > 6) return 0;
  int lo = 0, hi = static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]) - 1;
  while (lo <= hi) {
    // For "if" the probes are entries 8 ("OFF"), 3 ("exit") and 5, which matches.
    int mid = (lo + hi) / 2;
    int c = StrCompareNoCaseAscii(word, kKeywords[mid].text);
    if (c == 0) return kKeywords[mid].code;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 0;
}

// Reads one token at *pos, choosing the kind by its first character; the order of the tests
// matters, since comments, names, numbers and strings are taken before the single-character
// operators. The work is done on a local p, and *pos moves only when a result is stored.
int ScanToken(uint32_t icon, const char** pos, char* buffer, int32_t budget, char decimal_char, char list_char,
              int* out_error, int32_t* out_title_offset, int32_t* out_length) {
  *out_error = 0;
  *out_title_offset = 0;
  *out_length = 0;
  const char* p = *pos;
  TextOut out{buffer, budget};
  const unsigned char c = static_cast<unsigned char>(*p);
  auto done = [&](int code) {
    *pos = p;
    *out_length = out.n;
    return code;
  };

  // The NUL is not consumed, so another scan at the same place would again give the end token.
  if (c == 0) return done(kTokEnd);
  if (c == '\r') {
    ++p;
    if (*p == '\n') ++p;
    return done(kTokLineEnd);
  }
  if (IsBlank(c)) {
    while (IsBlank(static_cast<unsigned char>(*p)) || *p == '\r') {
      if (*p == '\r') {
        ++p;
        if (*p == '\n') ++p;
        // Blanks before a line end are dropped: two spaces and a CR LF give a single line-end
        // token with no text.
        out.n = 0;
        return done(kTokLineEnd);
      }
      if (!out.Put(*p)) return Fail(out_error, 2, done(kTokScanError));
      ++p;
    }
    if (*p == 0) {
      out.n = 0;
      return done(kTokEnd);
    }
    return done(kTokBlank);
  }
  // Continues the line only when nothing but spaces and tabs stands before the CR. The line break
  // is then swallowed and the token is a blank holding the one character; otherwise p has not
  // moved and the later tests apply.
  if (c == kContinuationChar) {
    const char* q = p + 1;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == '\r') {
      p = q + 1;
      if (*p == '\n') ++p;
      out.Put(static_cast<char>(kContinuationChar));
      return done(kTokBlank);
    }
  }
  if (c == '-' && p[1] == '-') {
    p += 2;
    // The two dashes are stored as one ";" at the head of the comment's text.
    out.Put(';');
    // Stops before a CR or continuation character, so the next scan still handles the end or
    // continuation of the line.
    while (*p && *p != '\r' && static_cast<unsigned char>(*p) != kContinuationChar) {
      int len = CharByteLength(p);
      if (len < 1) len = 1;
      for (int i = 0; i < len && *p; ++i)
        if (!out.Put(*p++)) return Fail(out_error, 2, done(kTokScanError));
    }
    // With a character map active, text holding high single bytes gets its own code, so it can be
    // told from text without them.
    bool high = MapActive() && HasHighSingleBytes(buffer, out.n);
    return done(high ? kTokBlankHigh : kTokBlank);
  }
  if (IsLetter(c) || c == '_' || c == '@') {
    int32_t length = 0;
    int code = ScanName(icon, &p, buffer, out_error, out_title_offset, &length);
    *pos = p;
    *out_length = length;
    return code;
  }
  // A decimal character starts a number only when a digit follows it.
  if (IsDigit(c) || (decimal_char && c == static_cast<unsigned char>(decimal_char) && IsDigit(p[1]))) {
    int digits = 0;
    while (IsDigit(static_cast<unsigned char>(*p))) {
      if (!out.Put(*p++)) return Fail(out_error, 2, done(kTokScanError));
      ++digits;
    }
    // Counts digits, not value: 999999999 stays an integer, while 1234567890 and also 0000000001
    // become reals.
    bool real = digits > 9;
    if (decimal_char && *p == decimal_char) {
      real = true;
      ++p;
      // Stored as "." whatever was typed: with a comma as decimal character, 3,5 becomes "3.5".
      if (!out.Put('.')) return Fail(out_error, 2, done(kTokScanError));
      while (IsDigit(static_cast<unsigned char>(*p)))
        if (!out.Put(*p++)) return Fail(out_error, 2, done(kTokScanError));
    }
    return done(real ? kTokReal : kTokInteger);
  }
  if (c == '"') {
    ++p;
    const bool dbcs = IsDbcsCodePage() != 0;
    for (;;) {
      // A string cannot run over a line end; reaching CR or NUL before the closing quote is error
      // 3.
      if (*p == 0 || *p == '\r') return Fail(out_error, 3, done(kTokScanError));
      if (*p == '"') {
        ++p;
        break;
      }
      char ch = *p;
      if (ch == '\\') {
        char next = p[1];
        if (next == '"' || next == '\\') {
          ch = next;
          p += 2;
        } else if (next == 'r' || next == 'n' || next == 't') {
          ch = next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
          p += 2;
        } else if (dbcs && IsFullWidthQuote(p + 1)) {
          ++p;  // a full-width quote: copied below as its two bytes
          continue;
        } else {
          // An unknown escape keeps its backslash, and the character after it is read normally, so
          // "\q" stays two characters.
          ++p;
        }
        if (!out.Put(ch)) return Fail(out_error, 2, done(kTokScanError));
        continue;
      }
      // Copies whole characters, so a trailing byte that equals a quote or backslash is not taken
      // for one.
      int len = CharByteLength(p);
      if (len < 1) len = 1;
      for (int i = 0; i < len && *p; ++i)
        if (!out.Put(*p++)) return Fail(out_error, 2, done(kTokScanError));
    }
    bool high = MapActive() && HasHighSingleBytes(buffer, out.n);
    return done(high ? kTokStringHigh : kTokString);
  }
  if (c == '#') {
    ++p;
    if (!(IsLetter(static_cast<unsigned char>(*p)) || *p == '_')) return Fail(out_error, 43, done(kTokScanError));
    while (IsWordChar(static_cast<unsigned char>(*p))) {
      out.Put(*p++);
      // The 256th character trips this, so 255 is the longest symbol. The rest of the word is
      // skipped first, which puts *pos behind it. The "#" itself is not stored.
      if (out.n > 255) {
        while (IsWordChar(static_cast<unsigned char>(*p))) ++p;
        return Fail(out_error, 43, done(kTokScanError));
      }
    }
    return done(kTokSymbol);
  }
  ++p;
  // Tested before the switch, so a list character that is also an operator sign works as the
  // separator. From here p is past the first character, which lets the two-character operators
  // test *p.
  if (list_char && c == static_cast<unsigned char>(list_char)) return done(kTokListSep);
  switch (c) {
    case '&': return done(kTokAnd);
    case '(': return done(kTokOpenParen);
    case ')': return done(kTokCloseParen);
    case '*':
      if (*p == '*') {
        ++p;
        return done(kTokPower);
      }
      return done(kTokMultiply);
    case '+': return done(kTokPlus);
    case '-': return done(kTokMinus);
    case '/': return done(kTokDivide);
    case ':':
      if (*p == '=') {
        ++p;
        return done(kTokAssign);
      }
      return done(kTokColon);
    case '<':
      if (*p == '=') {
        ++p;
        return done(kTokLessEqual);
      }
      if (*p == '>') {
        ++p;
        return done(kTokNotEqual);
      }
      return done(kTokLess);
    case '=': return done(kTokEqual);
    case '>':
      if (*p == '=') {
        ++p;
        return done(kTokGreaterEqual);
      }
      return done(kTokGreater);
    case '[': return done(kTokOpenBracket);
    case ']': return done(kTokCloseBracket);
    case '^': return done(kTokConcat);
    case '|': return done(kTokOr);
    case '~': return done(kTokNot);
    default: break;
  }
  out.Put(static_cast<char>(c));
  return Fail(out_error, c == '@' ? 6 : 4, done(kTokUnknownOp));
}

namespace {

struct TokenizerState {
  int depth = 0;
  // Per depth: a variable has opened a statement and its assignment has not come yet. Index 0 is
  // the text outside brackets, hence the extra element.
  bool pending[kMaxBracketDepth + 1] = {};
  // Per depth: stream offset of the operand of the first variable, the target an assignment is
  // checked against. 0 means none, which is unambiguous because a code byte always precedes an
  // operand.
  uint32_t first_var[kMaxBracketDepth + 1] = {};
  // The next token of substance has to begin a statement; a literal there is error 17.
  bool statement_expected = false;
  // Set by "Test" at the start of a statement, so that a later list separator can open a new
  // statement.
  bool test_at_start = false;
  // Lets a line end pass although a statement was still expected, as long as nothing but blanks
  // has come.
  bool blank_line = true;
};

bool PayloadHoldsCode(int code, const char* text, int32_t length) {
  return TokenHasDelimitedPayload(code) && std::memchr(text, code, static_cast<size_t>(length)) != nullptr;
}

// Serves the "@" check in TokenizeText, where a literal before the sign makes it an operator
// rather than the start of a name.
bool IsLiteral(int code) {
  return code == kTokInteger || code == kTokString || code == kTokReal || code == kTokStringHigh ||
         code == kTokStringForeign || code == kTokSymbol;
}

// Folds full-width letters, digits and symbols to their half-width forms outside strings and comments.
void FoldDoubleByteText(char* text) {
  // Works in place: w never overtakes r, because each character is written in as many bytes as it
  // was read in, or fewer.
  char* r = text;
  char* w = text;
  auto half = [](const char* p, char* single) {
    if (CharByteLength(p) != 2) return false;
    CharValue h = CharToHalfWidth(p, kFoldAsciiForms);
    // Characters without a single-byte form are refused here and copied unchanged.
    if (IsDoubleByteValue(h) || h == 0) return false;
    *single = static_cast<char>(h);
    return true;
  };
  auto copy_char = [&]() {
    int len = CharByteLength(r);
    if (len < 1) len = 1;
    for (int i = 0; i < len && *r; ++i) *w++ = *r++;
  };
  while (*r) {
    char single = 0;
    bool folded = half(r, &single);
    char c = folded ? single : *r;
    // Compares with the output, so two dashes start a comment whichever of them was full-width.
    // The comment's text is then copied unfolded.
    if (c == '-' && (w > text && w[-1] == '-')) {
      r += folded ? 2 : 1;
      *w++ = '-';
      while (*r && *r != '\r' && static_cast<unsigned char>(*r) != kContinuationChar) copy_char();
      continue;
    }
    // The opening quote becomes a plain one, the content is copied as it is, and a closing quote
    // of either width ends it. In an unclosed string everything to the end stays unfolded.
    if (c == '"') {
      r += folded ? 2 : 1;
      *w++ = '"';
      while (*r) {
        char q = 0;
        if (*r == '\\' && (r[1] == '"' || r[1] == '\\')) {
          *w++ = *r++;
          *w++ = *r++;
          continue;
        }
        // An escaped full-width quote keeps both bytes and does not end the string; ScanToken
        // recognises the same pair and drops the backslash.
        if (*r == '\\' && half(r + 1, &q) && q == '"') {
          *w++ = *r++;
          copy_char();
          continue;
        }
        if (*r == '"' || (half(r, &q) && q == '"')) {
          r += *r == '"' ? 1 : 2;
          *w++ = '"';
          break;
        }
        copy_char();
      }
      continue;
    }
    if (folded) {
      *w++ = single;
      r += 2;
    } else {
      copy_char();
    }
  }
  *w = 0;
}

// The text of the token being scanned. One buffer of the full budget is kept from compile to compile:
// making and filling half a megabyte anew cost more than compiling a calculation. A compile that starts
// while another holds it takes a buffer of its own.
class TokenBuffer {
 public:
  TokenBuffer() {
    // The flag is a plain static without locking, so it covers a compile nested in another, not
    // compiles on several threads.
    if (!kept_in_use_) {
      if (!kept_) kept_.reset(new (std::nothrow) char[kTokenBufferSize]);
      if (kept_) {
        kept_in_use_ = true;
        data_ = kept_.get();
        return;
      }
    }
    // Also tried when the shared buffer could not be allocated. If this fails too, get() gives
    // null and TokenizeText returns 11.
    own_.reset(new (std::nothrow) char[kTokenBufferSize]);
    data_ = own_.get();
  }
  ~TokenBuffer() {
    // Only the object that holds the shared buffer releases it; a nested one with its own buffer
    // leaves the flag set.
    if (data_ && data_ == kept_.get()) kept_in_use_ = false;
  }
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;
  char* get() const { return data_; }

 private:
  static inline std::unique_ptr<char[]> kept_;
  static inline bool kept_in_use_ = false;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};

// Double-byte characters in [0, n) of the text.
int32_t DoubleBytesBefore(const char* text, int32_t from, int32_t to) {
  int32_t count = 0;
  // Walks from the start of the text even when from is larger, because character boundaries cannot
  // be told from the middle. Counts the characters that begin in [from, to).
  for (int32_t i = 0; text[i] && i < to;) {
    int len = CharByteLength(text + i);
    if (len == 2 && i >= from) ++count;
    i += len > 0 ? len : 1;
  }
  return count;
}

}  // namespace

// Builds the stream and returns 0 with a block the caller has to free. The last argument has two
// meanings: the stream's size on success, the length of the faulty text on an error. No stream is
// given back with an error.
int TokenizeText(uint32_t icon, const char* text, MemHandle* out_stream, int statement, char decimal_char,
                 char list_char, int32_t* out_error_start, int32_t* out_length) {
  *out_stream = 0;
  *out_error_start = 0;
  *out_length = 0;
  TokenBuffer token_buffer;
  char* buffer = token_buffer.get();
  if (!buffer) return 11;
  std::string stream;
  stream.reserve(kStreamStart);
  TokenizerState st;
  st.statement_expected = statement != 0;
  const char* pos = text;
  const char* line_end = nullptr;  // the next CR at or after pos, or the NUL
  int previous = -1;               // the last token other than blanks and comments
  int err = 0;
  int32_t err_start = 0, err_length = 0;

  for (;;) {
    // The line end is searched again only after pos has passed it, so a long line is not walked
    // once per token.
    if (!line_end || line_end < pos) {
      line_end = pos;
      while (*line_end && *line_end != '\r') ++line_end;
    }
    // Refuses the rest of a line that reaches the budget before any of it is scanned.
    if (line_end - pos >= kTokenBudget) {
      err = 1;
      err_start = static_cast<int32_t>(pos - text);
      err_length = static_cast<int32_t>(line_end - pos);
      break;
    }
    const char* start = pos;
    int token_error = 0;
    int32_t title_offset = 0, length = 0;
    int code;
    if (*pos == '@' && (previous == kTokVariable || previous == kTokCloseParen || previous == kTokCloseBracket ||
                        IsLiteral(previous))) {
      // A name, blanks, then "@": the "@" stands alone as an operator.
      ++pos;
      code = kTokUnknownOp;
      token_error = 6;
    } else {
      code = ScanToken(icon, &pos, buffer, kTokenBudget, decimal_char, list_char, &token_error, &title_offset,
                       &length);
    }
    const int32_t typed = static_cast<int32_t>(pos - start);
    if (token_error) {
      err = token_error;
      err_start = static_cast<int32_t>(start - text) + title_offset;
      // Error 2 reports a fixed length that may exceed the text; CompileExpression cuts it down.
      // Errors 3, 4 and 6 mark a single character.
      err_length = token_error == 2 ? kTokenSlack : (token_error == 3 || token_error == 4 || token_error == 6) ? 1 : length;
      break;
    }
    if (PayloadHoldsCode(code, buffer, length)) {
      // The stream could not carry the literal: its payload ends at the first byte equal to its code.
      err = 5;
      err_start = static_cast<int32_t>(start - text);
      err_length = typed;
      break;
    }
    // Place of this token's code byte, kept so that "=" can be rewritten as an assignment below.
    const uint32_t record = static_cast<uint32_t>(stream.size());
    stream.push_back(static_cast<char>(code));
    auto fail = [&](int e, int32_t len) {
      err = e;
      err_start = static_cast<int32_t>(start - text);
      err_length = len;
    };
    // Closes the payload with the code byte again: the integer 42 is stored as code, "4", "2",
    // code.
    auto payload = [&](int32_t n) {
      stream.append(buffer, static_cast<size_t>(n));
      stream.push_back(static_cast<char>(code));
    };
    if (code != kTokEnd && code != kTokLineEnd && code != kTokBlank && code != kTokBlankHigh && code != kTokBlankForeign)
      st.blank_line = false;
    // The depth before this token, so a bracket's own change of depth does not affect it.
    int d = st.depth;
    switch (code) {
      case kTokOpenParen:
      case kTokOpenBracket:
        if (st.depth >= kMaxBracketDepth) {
          fail(1, 1);
          break;
        }
        ++st.depth;
        // Each bracket starts afresh, so in x = (a = b) the inner "=" remains a comparison.
        st.pending[st.depth] = false;
        st.first_var[st.depth] = 0;
        break;
      case kTokCloseParen:
      case kTokCloseBracket:
        // Only a closing bracket too many is caught here; one left open goes on to ParseTokens.
        if (st.depth == 0) {
          fail(9, 0);
          break;
        }
        --st.depth;
        break;
      case kTokEqual:
        // Only the first "=" after a variable that opened a statement assigns: in x = y = 2 the
        // second finds pending cleared and compares.
        if (!st.pending[d]) break;
        stream[record] = static_cast<char>(kTokAssign);
        [[fallthrough]];
      case kTokAssign:
      case kTokIn: {
        st.pending[d] = false;
        // With no variable noted, as in ":= 5", this fails with 12 just as for a variable that
        // cannot be assigned.
        uint32_t at = st.first_var[d];
        if (!at || at + kVariableOperandSize > stream.size() ||
            !IsVariableAssignable(LoadVariableOperand(reinterpret_cast<const uint8_t*>(stream.data()) + at)))
          fail(12, typed);
        break;
      }
      case kTokInteger:
      case kTokString:
      case kTokReal:
      case kTokStringHigh:
      case kTokStringForeign:
      case kTokSymbol:
        if (st.statement_expected) {
          fail(17, 1);
          break;
        }
        payload(length);
        break;
      case kTokVariable:
        if (st.statement_expected) {
          st.statement_expected = false;
          st.pending[d] = true;
        }
        // Only the first variable counts. In x[i] = 1 the i is noted at depth 1, so the assignment
        // at depth 0 still finds x.
        if (!st.first_var[d]) st.first_var[d] = static_cast<uint32_t>(stream.size());
        payload(kVariableOperandSize);
        break;
      case kTokFunction:
        // A function call is a complete statement, so no assignment is awaited after it.
        st.test_at_start = false;
        st.statement_expected = false;
        payload(2);
        break;
      case kTokBlank:
      case kTokBlankHigh:
      case kTokBlankForeign:
        payload(length);
        break;
      case kTokLineEnd:
        // Error 13 for a variable left without its assignment, or a statement still missing on a
        // line that is not blank.
        if ((st.pending[d] || st.statement_expected) && !st.blank_line) {
          fail(13, 1);
          break;
        }
        st.blank_line = true;
        st.first_var[d] = 0;
        st.test_at_start = false;
        st.statement_expected = statement != 0;
        break;
      case kTokTest:
        if (st.statement_expected) {
          st.test_at_start = true;
          st.statement_expected = false;
        }
        break;
      case kTokListSep:
        if (st.test_at_start) st.statement_expected = statement != 0;
        // A separator outside brackets cannot follow a variable still awaiting its assignment.
        // Elsewhere the next item starts without a target.
        if (d == 0 && st.pending[0]) fail(13, 1);
        else st.first_var[d] = 0;
        break;
      case kTokIf:
      case kTokEndKw:
      case kTokRepeat:
      case kTokWhile:
      case kTokExit:
      case kTokNext:
        st.statement_expected = false;
        break;
      case kTokThen:
      case kTokElse:
      case kTokWith:
        // The variable after "with" counts as a statement's start too, so a "=" or "in" after it
        // is checked as an assignment.
        st.statement_expected = true;
        // Allows the line to end directly after the keyword, with the statement on a later line.
        st.blank_line = true;
        st.first_var[d] = 0;
        break;
      default:
        // Operators and the end of the text arrive here. Outside brackets they end the chance of
        // an assignment, so a pending variable is error 13.
        if (d == 0) {
          st.first_var[0] = 0;
          if (st.pending[0]) fail(13, 1);
        }
        break;
    }
    if (err) break;
    // Blanks are passed over, which is how TokenizeText knows that a name stood before a detached
    // "@".
    if (code != kTokBlank && code != kTokBlankHigh && code != kTokBlankForeign) previous = code;
    if (code == kTokEnd) break;
  }
  if (err) {
    *out_error_start = err_start;
    *out_length = err_length;
    return err;
  }
  MemHandle h = MemNewCopy(stream.data(), static_cast<int32_t>(stream.size()));
  if (!h) return 11;
  *out_stream = h;
  *out_length = static_cast<int32_t>(stream.size());
  return 0;
}

// Compiles a text and returns 0 or the error code, with the faulty range given in characters. In a
// double-byte code page the caller's text is folded in place, and the range refers to the folded
// text.
int CompileExpression(uint32_t icon, char* text, MemHandle* out_code, int32_t* out_error_offset, int statement,
                      char decimal_char, char list_char, int32_t* out_error_start, int32_t* out_error_length) {
  *out_code = 0;
  if (out_error_offset) *out_error_offset = 0;
  // Writable, because folding stores a closing NUL even in an empty text.
  static char empty[] = "";
  if (!text) text = empty;
  if (!decimal_char) decimal_char = g_locale.decimal_char;
  if (!list_char) list_char = g_locale.list_char;
  const bool dbcs = IsDbcsCodePage() != 0;
  if (dbcs) FoldDoubleByteText(text);
  int32_t start = 0;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  MemHandle stream = 0;
  int32_t stream_length = 0;
  int err = TokenizeText(icon, text, &stream, statement, decimal_char, list_char, &start, &stream_length);
  if (err) {
    // After a failed scan this variable holds the length of the error, not of a stream.
    length = stream_length;
  } else {
    int32_t offset = 0;
    {
      MemLockGuard lock(stream);
      err = ParseTokens(lock.as<uint8_t>(), static_cast<uint32_t>(stream_length), static_cast<uint16_t>(icon >> 16),
                        out_code, &offset, statement ? 0 : 1);
      // Errors 1 and 11 keep the range set above, which is the whole text. Others give a stream
      // offset that MapErrorOffset turns into a text range, so the stream must still be locked
      // here and is freed only after this block.
      if (err && err != 1 && err != 11) {
        start = offset;
        MapErrorOffset(icon, text, lock.as<uint8_t>(), static_cast<uint32_t>(stream_length), &start, &length);
      }
    }
    // This is the parser's raw offset in the token stream, not a position in the text; it stays 0
    // when scanning already failed.
    if (out_error_offset) *out_error_offset = offset;
    MemFree(stream);
    if (err) *out_code = 0;
  }
  if (err) {
    // The range always lies inside the text, also when the statement that failed is an empty one made by a
    // continuation at the very end.
    const int32_t text_length = static_cast<int32_t>(std::strlen(text));
    if (start < 0) start = 0;
    if (start > text_length) start = text_length;
    if (length < 0) length = 0;
    if (length > text_length - start) length = text_length - start;
  }
  if (err && dbcs) {
    // Both counts are taken before start changes, since they need byte positions. With two
    // double-byte characters before byte 6, start becomes 4.
    int32_t before = DoubleBytesBefore(text, 0, start);
    int32_t inside = DoubleBytesBefore(text, start, start + length);
    start -= before;
    length -= inside;
  }
  if (out_error_start) *out_error_start = err ? start : 0;
  if (out_error_length) *out_error_length = err ? length : 0;
  return err;
}
