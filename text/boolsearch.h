// Boolean word expressions of the word search: words and quoted phrases joined by "&" (and), "|" (or)
// and "!" (not), grouped with parentheses; a word right after a word, and "!" after a word or ")",
// mean "and". "\" takes the next character as it is. Operators count in their full-width forms too.
//
// The compiled code is a list of u16 cells: a word {6, offset, length, phrase flag} (offset and length in
// the expression text), an operator {3 and / 4 or, n} after its left operand and before the n - 1 cells
// of its right operand, "!" as {7} term {5}, and a closing 0. Operators of equal rank go left to right.
//
// A term that is missing (an empty expression, an operator or "!" with nothing after it, an unclosed
// phrase) is accepted without error and emits no code; an operand without code is false, and a "!"
// without a term emits nothing either, so it is false too.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

constexpr uint16_t kBoolWord = 6;
constexpr uint16_t kBoolAnd = 3;
constexpr uint16_t kBoolOr = 4;
constexpr uint16_t kBoolNotOpen = 7;
constexpr uint16_t kBoolNotClose = 5;

// Results: 0 compiled; 1 a "(" without its ")"; 6 a ")" after the expression; 4 text left over.
constexpr int32_t kBoolOk = 0;
constexpr int32_t kBoolUnclosed = 1;
constexpr int32_t kBoolLeftOver = 4;
constexpr int32_t kBoolStrayClose = 6;

int32_t BoolSearchCompile(const char* expression, std::vector<uint16_t>* code);

// A term's test: 1 when the word (or phrase) at [offset, offset + length) of the expression matches.
using BoolTermCallback = int32_t (*)(void* context, int32_t offset, int32_t length);
using BoolPositions = std::vector<std::pair<int16_t, int16_t>>;  // {offset, length} of matched words

// The full evaluation: every term is tested; with positions, the matched words outside a "not" are
// collected in the order met. 1 when the expression is true.
int32_t BoolSearchEvaluate(const std::vector<uint16_t>& code, BoolTermCallback word, BoolTermCallback phrase,
                           void* context, BoolPositions* positions);
// The short-circuit evaluation: an "and" operand is skipped after a false left side, an "or" operand
// after a true one.
int32_t BoolSearchEvaluateShort(const std::vector<uint16_t>& code, BoolTermCallback word,
                                BoolTermCallback phrase, void* context);
