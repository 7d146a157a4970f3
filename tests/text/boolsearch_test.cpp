/*
 * Checks the search-expression compiler by turning its 16-bit code back into readable text, and
 * the two evaluators by running such code against prepared answers. Compiled compiles a text and
 * has Reader rebuild the expression, so table rows compare strings instead of code units. The
 * evaluator tests pass a Calls record as context to TermTest, which answers from a set of true
 * words and logs each question. The code holds offsets and lengths rather than characters, so the
 * source text must be kept alongside it.
 */
#include "text/boolsearch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/str_w.h"
#include "platform/text.h"

namespace {

// The code read back as a parenthesised expression: a word as its text ("..." for a phrase), an
// operand without code as "_".
struct Reader {
  const std::vector<uint16_t>& code;
  const std::string& text;
  // Folds operators from the left with equal rank, moving k past what it read. In "cat | dog &
  // bird" the first operator sits at unit 4 and its count, 5, at unit 5; the right operand ends at
  // 4 + 1 + 5 = 10, where the next operator takes the whole left side.
  std::string Expr(size_t& k, size_t end) {
    std::string s = Term(k, end);
    while (k < end && (code[k] == kBoolAnd || code[k] == kBoolOr)) {
      const char* op = code[k] == kBoolAnd ? " & " : " | ";
      const size_t rightEnd = k + 1 + code[k + 1];
      size_t r = k + 2;
      const std::string right = r < rightEnd ? Expr(r, rightEnd) : "_";
      s = "(" + s + op + right + ")";
      k = rightEnd;
    }
    return s;
  }
  std::string Term(size_t& k, size_t end) {
    // A word takes four units: the mark, offset, length and a phrase flag.
    if (k < end && code[k] == kBoolWord) {
      std::string w = text.substr(code[k + 1], code[k + 2]);
      if (code[k + 3]) w = "\"" + w + "\"";
      k += 4;
      return w;
    }
    if (k < end && code[k] == kBoolNotOpen) {
      ++k;
      std::string inner = Expr(k, end);
      // Expr stops at the closing mark because it is no operator; unless it is stepped over here,
      // operators after the NOT go unread.
      if (k < end && code[k] == kBoolNotClose) ++k;
      return "!" + inner;
    }
    return "_";
  }
};

std::string Compiled(const std::string& text, int32_t* result) {
  std::vector<uint16_t> code;
  *result = BoolSearchCompile(text.c_str(), &code);
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(code.back(), 0) << text;
  Reader reader{code, text};
  size_t k = 0;
  // The last unit is the terminating zero and stays outside the range.
  return reader.Expr(k, code.size() - 1);
}

TEST(BoolSearchCompile, Table) {
  const struct {
    const char* text;
    const char* read;
    int32_t result;
  } cases[] = {
      {"cat dog", "(cat & dog)", 0},
      {"cat & dog", "(cat & dog)", 0},
      {"cat !dog", "(cat & !dog)", 0},
      {"cat & !dog", "(cat & !dog)", 0},
      {"cat | dog & bird", "((cat | dog) & bird)", 0},
      {"cat & (dog | bird)", "(cat & (dog | bird))", 0},
      {"(cat) !dog", "(cat & !dog)", 0},
      {"!(cat | dog)", "!(cat | dog)", 0},
      {"(cat", "cat", kBoolUnclosed},
      {"cat)", "cat", kBoolStrayClose},
      {"(cat) dog", "cat", kBoolLeftOver},
      {"\"big cat\" dog", "(\"big cat\" & dog)", 0},
      {"\"a \\\" b\"", "\"a \\\" b\"", 0},
      {"a\\&b|c", "(a\\&b | c)", 0},
      {"\"big cat", "_", 0},
      {"cat &", "(cat & _)", 0},
      {"cat !", "(cat & _)", 0},
      {"!", "_", 0},
      {"", "_", 0},
      {"  \t ", "_", 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that a row expecting 0 had it stored by the call.
    int32_t result = -1;
    EXPECT_EQ(Compiled(c.text, &result), c.read) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
}

TEST(BoolSearchCompile, FullWidthOperatorsCountUnderTheJapaneseCodePage) {
  plat::test::SetActiveCodePage(932);
  InitTextLocale(0, 0);
  // The literals below are split because a hex escape would run on into the letters d, b and f.
  int32_t result = -1;
  // Full-width "&", "|" and "!".
  EXPECT_EQ(Compiled("cat\x81\x95" "dog\x81\x62" "bird \x81\x49" "fish", &result), "(((cat & dog) | bird) & !fish)");
  EXPECT_EQ(result, 0);
  plat::test::SetActiveCodePage(1252);
  InitTextLocale(0, 0);
}

struct Calls {
  std::string text;
  std::set<std::string> truths;
  std::vector<std::string> asked;
};

int32_t TermTest(void* context, int32_t offset, int32_t length) {
  auto* c = static_cast<Calls*>(context);
  const std::string w = c->text.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
  c->asked.push_back(w);
  return c->truths.count(w) ? 1 : 0;
}

TEST(BoolSearchEvaluate, ShortCircuitSkipsAndTheFullEvaluationCollectsOutsideNot) {
  // Words are collected under an even number of NOTs: in !(cat & !dog) cat is under one and left
  // out, dog under two and kept. An operand without code counts as false, so "cat &" gives 0
  // although cat is true.
  const struct {
    const char* text;
    std::set<std::string> truths;
    int32_t value;
    std::vector<std::string> shortAsks;
    std::vector<std::string> collected;
  } cases[] = {
      {"cat | dog", {"cat", "dog"}, 1, {"cat"}, {"cat", "dog"}},
      {"cat & dog", {"dog"}, 0, {"cat"}, {"dog"}},
      {"cat & !dog | bird", {"cat", "dog", "bird"}, 1, {"cat", "dog", "bird"}, {"cat", "bird"}},
      {"!(cat & !dog)", {"cat", "dog"}, 1, {"cat", "dog"}, {"dog"}},
      {"cat &", {"cat"}, 0, {"cat"}, {"cat"}},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> code;
    BoolSearchCompile(c.text, &code);
    Calls shortCalls{c.text, c.truths, {}};
    EXPECT_EQ(BoolSearchEvaluateShort(code, TermTest, TermTest, &shortCalls), c.value) << c.text;
    EXPECT_EQ(shortCalls.asked, c.shortAsks) << c.text;
    Calls full{c.text, c.truths, {}};
    BoolPositions positions;
    EXPECT_EQ(BoolSearchEvaluate(code, TermTest, TermTest, &full, &positions), c.value) << c.text;
    std::vector<std::string> collected;
    for (const auto& [offset, length] : positions)
      collected.push_back(std::string(c.text).substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    EXPECT_EQ(collected, c.collected) << c.text;
  }
}

TEST(BoolSearchEvaluate, PhrasesGoToTheirOwnTest) {
  std::vector<uint16_t> code;
  const std::string text = "\"big cat\" dog";
  BoolSearchCompile(text.c_str(), &code);
  Calls words{text, {"dog"}, {}};
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::vector<std::string> phrases;
  phrases.clear();
  auto phrase = [](void* context, int32_t offset, int32_t length) -> int32_t {
    phrases.push_back(static_cast<Calls*>(context)->text.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    return 1;
  };
  EXPECT_EQ(BoolSearchEvaluateShort(code, TermTest, phrase, &words), 1);
  EXPECT_EQ(phrases, std::vector<std::string>{"big cat"});
  EXPECT_EQ(words.asked, std::vector<std::string>{"dog"});
}

}  // namespace
