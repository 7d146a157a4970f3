// The font-mapping file's tokenizer.
#include "text/fonttoken.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/resource.h"

namespace {

// Keyword k is string resource kFirstKeyword + k, so the enum must keep the order of the strings.
constexpr unsigned kFirstKeyword = 7938;
enum KeywordIndex { kKwMac, kKwWin, kKwDefault, kKwMap, kKwAll, kKwNone, kKwColon, kKwSemicolon, kKwDoubleQuote,
                    kKwSingleQuote, kKwArrow, kKwDashes, kKwSkipMark, kKeywordCount };
// Tried in this order, so that ";$!$:" is not taken for a comment.
constexpr int kPunctuationOrder[] = {kKwColon, kKwArrow, kKwDoubleQuote, kKwSingleQuote, kKwSkipMark,
                                     kKwSemicolon, kKwDashes};
// Indexed by kKwMac to kKwNone and must stay in step with them.
constexpr int kWordTokens[] = {kTokMac, kTokWin, kTokDefault, kTokMap, kTokAll, kTokNone};

// Peek's -1 at the end of the file is not blank, or the loop skipping blanks would never end. Line
// ends are left out because they are tokens themselves.
bool IsBlank(int c) { return c >= 0 && c <= 32 && c != '\r' && c != '\n'; }

}  // namespace

uint32_t PlatformOfToken(int token) { return token == kTokMac ? 2 : token == kTokWin ? 1 : 0; }

int FontTokenizer::Start(Source source) {
  source_ = std::move(source);
  pos_ = end_ = 0;
  eof_ = false;
  readError_ = 0;
  for (int k = 0; k < kKeywordCount; ++k) {
    char* word = keywords_[k];
    int length = plat::LoadStringA(0, kFirstKeyword + k, word, sizeof keywords_[k]);
    if (length <= 0) return 8;
    // One trailing blank is cut from a keyword, but a keyword that is a single blank keeps it.
    // Keywords are stored in upper case because the matching folds only the input.
    if (length >= 2 && word[length - 1] == ' ') word[--length] = '\0';
    for (int i = 0; i < length; ++i) word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
    keywordLength_[k] = length;
  }
  return 0;
}

// Moves the unread bytes to the front, then reads the largest power of two that fits: 1024 into an
// empty window, 512 when 3 bytes are left over. The window must be able to hold needed bytes; the
// lookahead here is at most one keyword, 15 characters.
bool FontTokenizer::Fill(int32_t needed) {
  while (end_ - pos_ < needed && !eof_) {
    std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    int32_t room = kFontTokenBufferSize - end_;
    int32_t chunk = 1;
    while (chunk * 2 <= room) chunk *= 2;
    const int32_t got = source_ ? source_(buffer_ + end_, chunk) : 0;
    if (got < 0) {
      readError_ = -got;
      eof_ = true;
    } else {
      end_ += got;
      // A short read counts as the end of the file, so a source must fill each request until its
      // data runs out.
      if (got < chunk) eof_ = true;
    }
  }
  return end_ - pos_ >= needed;
}

int FontTokenizer::Peek(int32_t ahead) {
  if (!Fill(ahead + 1)) return -1;
  return buffer_[pos_ + ahead];
}

// Consumes nothing; NextToken steps over the keyword itself.
int FontTokenizer::MatchPunctuation() {
  for (int k : kPunctuationOrder) {
    bool match = true;
    for (int32_t i = 0; i < keywordLength_[k] && match; ++i) {
      const int c = Peek(i);
      match = c >= 0 && std::toupper(c) == static_cast<unsigned char>(keywords_[k][i]);
    }
    if (match) return k;
  }
  return -1;
}

bool FontTokenizer::AtLineEnd() {
  const int c = Peek(0);
  return c == '\r' || c == '\n';
}

int FontTokenizer::NextToken() {
  for (;;) {
    while (IsBlank(Peek(0))) ++pos_;
    const int c = Peek(0);
    if (c < 0) return readError_ ? kTokReadError : kTokEndOfFile;
    if (c == '\r' || c == '\n') {
      ++pos_;
      const int next = Peek(0);
      // CR LF or LF CR is one line end, while two equal bytes are two, so an empty line still
      // gives its own token.
      if ((next == '\r' || next == '\n') && next != c) ++pos_;
      return kTokLineEnd;
    }
    const int k = MatchPunctuation();
    if (k >= 0) {
      pos_ += keywordLength_[k];
      switch (k) {
        // Goes round the outer loop again, so what follows the mark is read as ordinary tokens.
        case kKwSkipMark: continue;
        case kKwColon: return kTokColon;
        case kKwArrow: return kTokArrow;
        case kKwSemicolon:
        case kKwDashes: return kTokComment;
        // ReadQuoted stops at this same character, so the other kind of quote may appear inside a
        // name.
        default: quote_ = c; return kTokQuote;
      }
    }
    // A word: up to a blank, a line end or the start of a punctuation keyword; the excess of a long word is
    // read and dropped.
    int32_t length = 0;
    bool digits = true;
    for (;;) {
      const int w = Peek(0);
      if (w < 0 || IsBlank(w) || w == '\r' || w == '\n' || MatchPunctuation() >= 0) break;
      if (length < kFontTokenMaxText) text_[length++] = static_cast<char>(w);
      // Dropped characters are tested too, so a long word is a number only if all of it is digits.
      digits = digits && std::isdigit(w);
      ++pos_;
    }
    text_[length] = '\0';
    if (digits) {
      uint64_t value = 0;
      // The value sticks at the top of the range: 4294967296 gives 4294967295.
      for (int32_t i = 0; i < length; ++i) value = std::min<uint64_t>(value * 10 + (text_[i] - '0'), UINT32_MAX);
      number_ = static_cast<uint32_t>(value);
      return kTokNumber;
    }
    for (int kw = kKwMac; kw <= kKwNone; ++kw) {
      bool same = static_cast<int32_t>(std::strlen(keywords_[kw])) == length;
      for (int32_t i = 0; i < length && same; ++i) {
        same = std::toupper(static_cast<unsigned char>(text_[i])) == static_cast<unsigned char>(keywords_[kw][i]);
      }
      if (same) return kWordTokens[kw];
    }
    return kTokName;
  }
}

int32_t FontTokenizer::ReadQuoted() {
  int32_t length = 0;
  for (;;) {
    const int c = Peek(0);
    if (c < 0 || c == '\r' || c == '\n') break;
    ++pos_;
    if (c == quote_) break;
    if (length < kFontTokenMaxText) text_[length++] = static_cast<char>(c);
  }
  text_[length] = '\0';
  return length;
}

void FontTokenizer::NextLine() {
  while (Peek(0) >= 0 && !AtLineEnd()) ++pos_;
  // Lets NextToken take a two-byte line end as one.
  if (AtLineEnd()) NextToken();
}
