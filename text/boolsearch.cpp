/*
 * Compiles a search expression into a flat list of 16-bit cells and evaluates that list by asking
 * callbacks whether each word or phrase is present. The compiler is a recursive descent parser
 * with one token of look-ahead. Words are stored as offset and length into the expression text, so
 * the callbacks need that same text at evaluation. Each binary operator is followed by the length
 * of its right operand, which lets the evaluator skip it.
 */
#include "text/boolsearch.h"

#include <cstring>

#include "base/str.h"
#include "engine/services.h"

namespace {

enum Token : int { kEnd = 0, kOpen = 1, kClose = 2, kAnd = 3, kOr = 4, kNot = 5, kWord = 6, kBadPhrase = -1 };
constexpr uint8_t kFoldAll = 15;

// The half-width form of the character at p (operators count in their full-width forms too).
uint32_t Half(const char* p) { return CharToHalfWidth(p, kFoldAll); }
// A quote is not listed, so it opens a phrase only at the start of a token; inside a word it is an
// ordinary character.
bool IsOperatorChar(const char* p) {
  const uint32_t c = Half(p);
  return c == '&' || c == '|' || c == '!' || c == '(' || c == ')' || c == ' ';
}

class Compiler {
 public:
  Compiler(const char* text, std::vector<uint16_t>* code)
      : text_(text), end_(text + std::strlen(text)), code_(code) {}

  // Parsing needs the first token read in advance. The closing 0 is written even after an error,
  // so the cells always end properly.
  int32_t Run() {
    Next();
    Expression();
    if (token_ == kClose) Fail(kBoolStrayClose);
    else if (token_ != kEnd) Fail(kBoolLeftOver);
    code_->push_back(0);
    return result_;
  }

 private:
  void Fail(int32_t code) {
    // Only the first error is kept; parsing goes on and later ones do not replace it.
    if (result_ == kBoolOk) result_ = code;
  }

  // Reads the next token; a word or phrase leaves its offset, length and phrase flag.
  void Next() {
    const char* p = text_ + position_;
    while (p < end_ && IsWhiteSpaceChar(p)) p = SkipChar(p, end_);
    if (p >= end_) {
      token_ = kEnd;
      position_ = static_cast<int32_t>(end_ - text_);
      return;
    }
    const uint32_t c = Half(p);
    const char* after = SkipChar(p, end_);
    switch (c) {
      case '(': token_ = kOpen; break;
      case ')': token_ = kClose; break;
      case '&': token_ = kAnd; break;
      case '|': token_ = kOr; break;
      case '!': token_ = kNot; break;
      case '"': {
        // A backslash protects the next character but stays in the span: in "a\"b" the phrase has
        // offset 1 and length 4, without its outer quotes.
        const char* q = after;
        while (q < end_ && *q != '"') q = (*q == '\\' && q + 1 < end_) ? SkipChar(q + 1, end_) : SkipChar(q, end_);
        if (q >= end_) {
          token_ = kBadPhrase;
          // An unclosed phrase takes the rest of the text, so the next read is the end.
          after = end_;
          break;
        }
        token_ = kWord;
        phrase_ = 1;
        wordOffset_ = static_cast<int32_t>(p + 1 - text_);
        wordLength_ = static_cast<int32_t>(q - (p + 1));
        after = q + 1;
        break;
      }
      default: {
        const char* q = p;
        while (q < end_ && !IsOperatorChar(q) && !IsWhiteSpaceChar(q))
          q = (*q == '\\' && q + 1 < end_) ? SkipChar(q + 1, end_) : SkipChar(q, end_);
        token_ = kWord;
        phrase_ = 0;
        wordOffset_ = static_cast<int32_t>(p - text_);
        wordLength_ = static_cast<int32_t>(q - p);
        after = q;
        break;
      }
    }
    position_ = static_cast<int32_t>(after - text_);
  }

  // term { ("&" | "|" | implied "and") term }
  void Expression() {
    // "&" and "|" have equal rank and group from the left: "a | b & c" means (a | b) & c.
    bool lastWasWord = false;
    Term(&lastWasWord);
    for (;;) {
      // An "and" is implied between two words, and before "!" after a word or ")". Other
      // neighbours end the expression, so "(a) b" is reported as left over.
      uint16_t op = 0;
      if (token_ == kAnd || token_ == kOr) {
        op = token_ == kAnd ? kBoolAnd : kBoolOr;
        Next();
      } else if ((token_ == kWord && lastWasWord) || (token_ == kNot && (lastWasWord || lastWasClose_))) {
        op = kBoolAnd;  // the token starts the right operand
      } else {
        return;
      }
      // The position is kept as an index because Term may grow the vector and move its cells. The
      // length counts its own cell: for "a b" it is 5, one plus the four cells of the word, and
      // for a missing operand 1.
      const size_t at = code_->size();
      code_->push_back(op);
      code_->push_back(0);
      Term(&lastWasWord);
      (*code_)[at + 1] = static_cast<uint16_t>(code_->size() - at - 1);
    }
  }

  // ["!"] (word | "(" expression ")"); a missing term emits nothing.
  void Term(bool* lastWasWord) {
    *lastWasWord = false;
    lastWasClose_ = false;
    if (token_ == kNot) {
      const size_t at = code_->size();
      code_->push_back(kBoolNotOpen);
      Next();
      bool inner = false;
      Operand(&inner);
      // An empty "not" must be removed, since the evaluator would read its missing operand as
      // false and turn it into true.
      if (code_->size() == at + 1) {
        code_->pop_back();  // "!" with nothing after it
      } else {
        code_->push_back(kBoolNotClose);
      }
      *lastWasWord = inner;
      return;
    }
    Operand(lastWasWord);
  }

  void Operand(bool* lastWasWord) {
    if (token_ == kWord) {
      // The word's fields must be copied before Next overwrites them.
      code_->insert(code_->end(), {kBoolWord, static_cast<uint16_t>(wordOffset_), static_cast<uint16_t>(wordLength_),
                                   static_cast<uint16_t>(phrase_)});
      *lastWasWord = true;
      Next();
    } else if (token_ == kOpen) {
      Next();
      // Brackets leave no cells of their own; in "a & (b | c)" the length after "&" is 11 and
      // spans the whole group.
      Expression();
      if (token_ == kClose) {
        lastWasClose_ = true;
        Next();
      } else {
        Fail(kBoolUnclosed);
      }
    } else if (token_ == kBadPhrase) {
      Next();
    }
  }

  const char* text_;
  const char* end_;
  std::vector<uint16_t>* code_;
  int32_t position_ = 0;
  int token_ = kEnd;
  int32_t wordOffset_ = 0, wordLength_ = 0, phrase_ = 0;
  bool lastWasClose_ = false;
  int32_t result_ = kBoolOk;
};

struct Evaluator {
  const std::vector<uint16_t>& code;
  BoolTermCallback word;
  BoolTermCallback phrase;
  void* context;
  BoolPositions* positions;
  bool shortCircuit;

  // Reading past the end gives 0, the same as the closing cell, so cut-off code just ends.
  uint16_t At(size_t k, size_t end) const { return k < end ? code[k] : 0; }

  // The expression from k up to a closing cell (0, 5 or end); k is left on it.
  int32_t Expression(size_t& k, size_t end, bool collect) {
    int32_t value = Term(k, end, collect);
    while (k < end && (code[k] == kBoolAnd || code[k] == kBoolOr)) {
      const bool isAnd = code[k] == kBoolAnd;
      const size_t n = At(k + 1, end);
      // The bound keeps a bad length inside the enclosing operand, and a zero length counts as 1
      // so that k still moves forward.
      const size_t rightEnd = std::min(end, k + 1 + (n ? n : 1));
      size_t r = k + 2;
      // Only this operand is skipped: in "a & b | c" with a absent, b is never asked for but c
      // still is.
      if (shortCircuit && (isAnd ? !value : value)) {
        k = rightEnd;
        continue;
      }
      // A missing right operand is false, so "a &" fails while "a |" keeps the value of a.
      const int32_t right = r < rightEnd ? Expression(r, rightEnd, collect) : 0;
      value = isAnd ? (value && right) : (value || right);
      k = rightEnd;
    }
    return value;
  }

  int32_t Term(size_t& k, size_t end, bool collect) {
    const uint16_t cell = At(k, end);
    if (cell == kBoolWord && k + 4 <= end) {
      const int32_t offset = code[k + 1], length = code[k + 2];
      const bool isPhrase = code[k + 3] != 0;
      k += 4;
      // Phrases fall back to the word callback when no phrase callback is given; with neither, the
      // term is a miss.
      const BoolTermCallback test = isPhrase && phrase ? phrase : word;
      const int32_t hit = test && test(context, offset, length) ? 1 : 0;
      if (hit && collect && positions) positions->emplace_back(static_cast<int16_t>(offset), static_cast<int16_t>(length));
      return hit;
    }
    if (cell == kBoolNotOpen) {
      ++k;
      // The flag flips at each level, so in "!(a & !b)" a hit on b is recorded again.
      const int32_t inner = Expression(k, end, !collect);  // collecting stops inside a "not"
      if (At(k, end) == kBoolNotClose) ++k;
      return inner ? 0 : 1;
    }
    return 0;  // an operand without code
  }
};

}  // namespace

int32_t BoolSearchCompile(const char* expression, std::vector<uint16_t>* code) {
  // Without an output list nothing is parsed and the result is still kBoolOk. A null expression
  // compiles like an empty one, to a single 0 that evaluates to false.
  if (!code) return kBoolOk;
  code->clear();
  return Compiler(expression ? expression : "", code).Run();
}

int32_t BoolSearchEvaluate(const std::vector<uint16_t>& code, BoolTermCallback word, BoolTermCallback phrase,
                           void* context, BoolPositions* positions) {
  // Both sides of each operator are evaluated, so hits are recorded even where the result is
  // already settled. They are appended to whatever positions already holds.
  Evaluator e{code, word, phrase, context, positions, false};
  size_t k = 0;
  return e.Expression(k, code.size(), true);
}

int32_t BoolSearchEvaluateShort(const std::vector<uint16_t>& code, BoolTermCallback word, BoolTermCallback phrase,
                                void* context) {
  Evaluator e{code, word, phrase, context, nullptr, true};
  size_t k = 0;
  return e.Expression(k, code.size(), false);
}
