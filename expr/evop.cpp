/*
 * Applies the operators of the expression language to values, leaving the result in the left
 * operand. Integer results stay integers while they fit and otherwise become reals; texts are
 * joined up to a fixed cap. Once an operand is an object, ApplyElementwise builds a new object and
 * calls the same operator again on its elements, so nested lists recurse under one shared depth
 * counter. Comparisons instead reduce both sides to a single ordering that is tested against zero.
 * Problems go to the interpreter's status, not to a return value.
 */
#include "expr/evop.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/str.h"
#include "expr/evlinks.h"
#include "expr/evlist.h"
#include "expr/listutil.h"

namespace {

constexpr uint16_t kStatusNoMemory = 11;
constexpr uint16_t kStatusBadOperator = 0xFFFD;

void Status(uint16_t status) { g_expr_links.set_interpreter_status(status); }

// Depth of element-wise application: lists rebuilt from a damaged file could contain themselves.
int g_elementwise_depth = 0;
constexpr int kMaxElementwiseDepth = 1000;

// The elements an operator works on: a property list's or event's values, else the object itself.
ObjectValue* ElementsOf(ObjectValue* object) {
  if (object->kind == kValuePropList) return &static_cast<PropertyList*>(object)->values;
  return object;
}

// Takes over what result holds by a plain structure copy, so the caller must not free result
// afterwards.
void Replace(Value* target, const Value& result) {
  FreeValue(target);
  *target = result;
}

using ElementOp = void (*)(int op, Value* a, const Value* b);

// Type and length come from the left operand if it is an object, otherwise from the right one.
// Past the end of a shorter right list the left elements stay as they are: [10, 20, 30] + [1, 2]
// gives [11, 22, 30]. A scalar is paired with each element: 5 - [1, 2] gives [4, 3].
void ApplyElementwise(int op, Value* left, const Value* right, ElementOp fn) {
  const bool left_object = IsObjectValue(left);
  const Value* shape_value = left_object ? left : right;
  ObjectValue* shape = GetValueObject(shape_value);
  Value result;
  ClearValue(&result);
  // A dead reference, or nesting at the depth limit, turns the left operand into a cleared value
  // instead of going deeper.
  if (!shape || g_elementwise_depth >= kMaxElementwiseDepth) {
    Replace(left, result);
    return;
  }
  ++g_elementwise_depth;
  const int n = shape->Count();
  ObjectValue* made = NewObjectValue(ValueType(shape_value), n, &result);
  if (made) {
    // A property list has its keys as its own elements and its values in a separate list. The keys
    // are copied here; the loop below fills only the values.
    if (made->kind == kValuePropList) {
      for (int i = 1; i <= n; ++i) {
        Value key;
        ClearValue(&key);
        if (shape->GetAt(i, &key) == 0) made->SetAt(i, &key);
        FreeValue(&key);
      }
    }
    ObjectValue* left_elements = left_object ? ElementsOf(GetValueObject(left)) : nullptr;
    ObjectValue* right_object = right && IsObjectValue(right) ? GetValueObject(right) : nullptr;
    ObjectValue* right_elements = right_object ? ElementsOf(right_object) : nullptr;
    ObjectValue* target = ElementsOf(made);
    for (int i = 1; i <= n; ++i) {
      Value a;
      ClearValue(&a);
      if (left_elements) {
        left_elements->GetAt(i, &a);
      } else {
        CopyValue(&a, left);
      }
      if (!right) {
        fn(op, &a, nullptr);
      } else if (right_elements) {
        if (i <= right_elements->Count()) {
          Value b;
          ClearValue(&b);
          right_elements->GetAt(i, &b);
          fn(op, &a, &b);
          FreeValue(&b);
        }
      } else if (!IsObjectValue(right)) {
        fn(op, &a, right);
      }
      target->SetAt(i, &a);
      FreeValue(&a);
    }
  }
  --g_elementwise_depth;
  Replace(left, result);
}

// Leaves an integer or a real whatever v held: a value that does not convert becomes 0. RealOf
// depends on this.
void ToNumber(Value* v) {
  ConvertValue(v, kTargetNumber);
  if (ValueType(v) != kValueInteger && ValueType(v) != kValueReal) {
    FreeValue(v);
    SetValueInteger(0, v);
  }
}

double RealOf(const Value* v) {
  return ValueType(v) == kValueReal ? ValueReal(v) : static_cast<double>(ValueInteger(v));
}

void UnaryElement(int op, Value* a, const Value*) { ApplyUnary(op, a); }
void BinaryElement(int op, Value* a, const Value* b) { ApplyBinary(op, a, b); }
void ConcatElement(int, Value* a, const Value* b) { ConcatTop(a, b); }

double RealOperation(int op, double x, double y) {
  switch (op) {
    case kOpMultiply: return x * y;
    case kOpAdd: return x + y;
    case kOpSubtract: return x - y;
    case kOpDivide:
      // Any dividend over a zero divisor gives positive infinity, as stored pieces expect.
      if (y == 0.0) return std::numeric_limits<double>::infinity();
      return x / y;
    default: return std::pow(x, y);
  }
}

}  // namespace

void ApplyUnary(int op, Value* value) {
  if (op != kOpSubtract && op != kOpNot) {
    if (op != kOpAdd) Status(kStatusBadOperator);
    return;
  }
  if (IsObjectValue(value)) {
    ApplyElementwise(op, value, nullptr, UnaryElement);
    return;
  }
  if (op == kOpNot) {
    SetValueInteger(ValueToBoolean(value) ? 0 : 1, value);
    return;
  }
  if (ValueType(value) == kValueString) ConvertValue(value, kTargetNumber);
  if (ValueType(value) == kValueInteger) {
    const int32_t n = ValueInteger(value);
    // -2147483648 has no positive counterpart in 32 bits, so it stays as it is rather than
    // overflow.
    SetValueInteger(n == std::numeric_limits<int32_t>::min() ? n : -n, value);
  } else if (ValueType(value) == kValueReal) {
    SetValueReal(-ValueReal(value), value);
  }
}

void ApplyBinary(int op, Value* left, const Value* right) {
  if (op == kOpConcat) return ConcatTop(left, right);
  if (op != kOpMultiply && op != kOpDivide && op != kOpAdd && op != kOpSubtract && op != kOpPower) {
    Status(kStatusBadOperator);
    return;
  }
  if (IsObjectValue(left) || IsObjectValue(right)) {
    ApplyElementwise(op, left, right, BinaryElement);
    return;
  }
  if (ValueType(left) == kValueInteger && ValueType(right) == kValueInteger && op != kOpDivide && op != kOpPower) {
    // Two integers need no conversion: the common case of loops and counters.
    if (IntegerOperation(op, ValueInteger(left), ValueInteger(right), left)) return;
    // Reached when the exact result leaves the integer range. Left still holds its operand, so
    // 2147483647 + 1 is computed again here as 2147483648.0.
    SetValueReal(RealOperation(op, ValueInteger(left), ValueInteger(right)), left);
    return;
  }
  Value r;
  CopyValue(&r, right);
  ToNumber(left);
  ToNumber(&r);
  // Division and power give a real even for two integers: 7 / 2 is 3.5.
  const bool real = ValueType(left) == kValueReal || ValueType(&r) == kValueReal || op == kOpDivide ||
                    op == kOpPower;
  if (!real && IntegerOperation(op, ValueInteger(left), ValueInteger(&r), left)) return;
  SetValueReal(RealOperation(op, RealOf(left), RealOf(&r)), left);
}

// Joins in one of three ways: in place when the left text is inline and the sum still fits there,
// by growing the left's own block, or in a new block that replaces its storage. If no block can be
// had, the left keeps its text and the status is set. The right text stays locked to the end
// because rt is read after the allocation.
void ConcatTop(Value* left, const Value* right) {
  if (IsObjectValue(left) || IsObjectValue(right)) {
    ApplyElementwise(kOpConcat, left, right, ConcatElement);
    return;
  }
  Value r;
  ClearValue(&r);
  char digits[kIntegerTextSize];
  const char* rt = digits;
  size_t right_length = 0;
  if (ValueType(right) == kValueInteger) {
    // The text an integer converts to, without a value (or a block) to hold it.
    right_length = static_cast<size_t>(IntegerText(ValueInteger(right), digits));
  } else {
    if (CopyValue(&r, right) != 0) {
      // A cut copy would make a wrong text: out of memory, the left as it was.
      FreeValue(&r);
      Status(kStatusNoMemory);
      return;
    }
    ConvertValue(&r, kValueString);
    // Lengths from the texts themselves: a recorded length read from a file could be anything.
    rt = LockValueText(&r);
    right_length = std::strlen(rt);
  }
  ConvertValue(left, kValueString);
  const char* lt = LockValueText(left);
  const size_t left_length = std::strlen(lt);
  UnlockValueText(left);
  // A left text already at the cap or beyond it (one read from elsewhere) takes nothing more.
  const size_t cap = static_cast<size_t>(kMaxConcatLength);
  // The order of the tests keeps the unsigned subtraction from going below zero. With 524280
  // characters on the left and 20 on the right, take is 7 and total 524287; the rest is cut
  // without a status.
  const size_t take = left_length >= cap ? 0 : right_length < cap - left_length ? right_length : cap - left_length;
  const size_t total = left_length + take;
  if (total <= static_cast<size_t>(kInlineTextMax) && ValueTextKind(left) == kTextInline) {
    std::memcpy(left->b + 8 + left_length, rt, take);
    left->b[8 + total] = 0;
    // The recorded length counts the NUL: "ab" joined with "cd" records 5.
    ValuePutU32(left, 4, static_cast<uint32_t>(total + 1));
  } else {
    MemHandle h = 0;
    const bool grow_left = ValueTextKind(left) == kTextBlock && ValueTextHandle(left);
    if (grow_left) {
      h = ValueTextHandle(left);
      if (!MemReAlloc(h, static_cast<int32_t>(total + 1), 0)) h = 0;
    } else {
      h = MemAlloc(static_cast<int32_t>(total + 1), kMemMovable);
    }
    if (!h) {
      Status(kStatusNoMemory);
    } else {
      // Written at once, before anything else can run: the block needs no lock.
      auto* p = static_cast<char*>(MemDeref(h));
      if (!grow_left) {
        lt = LockValueText(left);
        std::memcpy(p, lt, left_length);
        UnlockValueText(left);
      }
      std::memcpy(p + left_length, rt, take);
      p[total] = 0;
      if (!grow_left) {
        FreeValue(left);
        ClearValue(left);
        left->b[2] = kTextBlock;
        ValuePutU32(left, 8, h);
      }
      ValuePutU32(left, 4, static_cast<uint32_t>(total + 1));
    }
  }
  UnlockValueText(&r);
  FreeValue(&r);
}

namespace {

// Goes by type and size before content: a scalar sorts before an object, a list before the types
// from kValuePropList up, a shorter object before a longer one. Equal counts are decided by the
// default text forms, so separate lists with the same text are equal. A text that cannot be made
// gives -1.
int CompareObjects(const Value* a, const Value* b) {
  const bool oa = IsObjectValue(a), ob = IsObjectValue(b);
  if (!oa) return -1;
  if (!ob) return 1;
  const bool pa = ValueType(a) >= kValuePropList, pb = ValueType(b) >= kValuePropList;
  if (pa != pb) return pa ? 1 : -1;
  const int na = ObjectElementCount(a), nb = ObjectElementCount(b);
  if (na != nb) return na < nb ? -1 : 1;
  MemHandle ta = ObjectToText(a, 1, 0, 0, 0);
  MemHandle tb = ObjectToText(b, 1, 0, 0, 0);
  int c = -1;
  if (ta && tb) {
    c = StrCompare(static_cast<const char*>(MemLock(ta)), static_cast<const char*>(MemLock(tb)));
    MemUnlock(ta);
    MemUnlock(tb);
  }
  if (ta) MemFree(ta);
  if (tb) MemFree(tb);
  return c;
}

// Converts left in place, so the caller loses its old content. Two strings, or a pair with a
// symbol, compare as text; other pairs compare as numbers, so "10" against 9 gives 1.
int CompareScalars(Value* left, const Value* right) {
  Value r;
  CopyValue(&r, right);
  int c;
  const int tl = ValueType(left), tr = ValueType(&r);
  if ((tl == kValueString && tr == kValueString) || tl == kValueSymbol || tr == kValueSymbol) {
    ConvertValue(left, kValueString);
    ConvertValue(&r, kValueString);
    c = CompareStringValues(left, &r);
  } else {
    ToNumber(left);
    ToNumber(&r);
    if (ValueType(left) == kValueReal || ValueType(&r) == kValueReal) {
      const double x = RealOf(left), y = RealOf(&r);
      c = x == y ? 0 : x < y ? -1 : 1;
    } else {
      const int32_t x = ValueInteger(left), y = ValueInteger(&r);
      c = x == y ? 0 : x < y ? -1 : 1;
    }
  }
  FreeValue(&r);
  return c;
}

}  // namespace

void ApplyCompare(int op, Value* left, const Value* right) {
  if (op < kOpEqual || op > kOpNotEqual) {
    Status(kStatusBadOperator);
    return;
  }
  bool holds;
  if (ValueType(left) == kValueInteger && ValueType(right) == kValueInteger) {
    holds = IntegerComparison(op, ValueInteger(left), ValueInteger(right));
  } else {
    const int c = IsObjectValue(left) || IsObjectValue(right) ? CompareObjects(left, right) : CompareScalars(left, right);
    holds = IntegerComparison(op, c, 0);
  }
  // CompareScalars may have left a converted text in left; it has to be released before the
  // verdict overwrites it.
  FreeValue(left);
  SetValueInteger(holds ? 1 : 0, left);
}
