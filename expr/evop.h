// The operators of the expression language. Each routine changes the left operand in place into the
// result; the right operand is only read.
#pragma once
#include <cstdint>
#include <limits>

#include "expr/eval.h"

// Operator token codes.
enum OperatorCode : int {
  kOpMultiply = 3,
  kOpDivide = 4,
  kOpAdd = 5,       // unary plus when alone
  kOpSubtract = 6,  // negate when alone
  kOpEqual = 7,
  kOpGreater = 8,
  kOpLess = 9,
  kOpLessEqual = 10,
  kOpGreaterEqual = 11,
  kOpNotEqual = 12,
  kOpNot = 15,
  kOpConcat = 35,
  kOpPower = 37,
};

// The longest text a concatenation makes, without its NUL.
constexpr int kMaxConcatLength = 524287;

// Multiplication, addition or subtraction (op) of two integers into *out; false when the exact result
// leaves the integer range (overflow moves the operation to reals, out untouched).
inline bool IntegerOperation(int op, int64_t x, int64_t y, Value* out) {
  const int64_t exact = op == kOpMultiply ? x * y : op == kOpAdd ? x + y : x - y;
  if (exact < std::numeric_limits<int32_t>::min() || exact > std::numeric_limits<int32_t>::max()) return false;
  SetValueInteger(static_cast<int32_t>(exact), out);
  return true;
}

// ApplyCompare's verdict for two integers under a comparison operator (kOpEqual to kOpNotEqual).
inline bool IntegerComparison(int op, int32_t x, int32_t y) {
  switch (op) {
    case kOpEqual: return x == y;
    case kOpGreater: return x > y;
    case kOpLess: return x < y;
    case kOpLessEqual: return x <= y;
    case kOpGreaterEqual: return x >= y;
    default: return x != y;
  }
}

void ApplyUnary(int op, Value* value);
void ApplyBinary(int op, Value* left, const Value* right);
void ConcatTop(Value* left, const Value* right);
void ApplyCompare(int op, Value* left, const Value* right);
