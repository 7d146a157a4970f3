/*
 * Applies the expression operators to pairs and single values and checks the result as one string
 * of type name and text. Binary operators, comparisons and concatenation leave their result in the
 * left operand and unary ones overwrite their only operand, so each case builds fresh values and
 * afterwards describes the left one. The caller still owns the right operand and frees it. Faults
 * are observed through the fixture's list of reported statuses. The later tests cover
 * concatenation at its length limit and without memory, and an operand whose list is already gone.
 */
#include "expr/evop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "expr/evlist.h"
#include "expr/listref.h"
#include "platform/mem.h"
#include "tests/support/expr_fixture.h"

namespace {

using exprtest::ValueTest;

// Adds Describe to the fixture, so that a table row can state the expected type and text in one
// string.
class Operators : public ValueTest {
 protected:
  // The result's type and text form.
  static std::string Describe(const Value& v) {
    // Indexed by the value's type number, so the names must stay in the order of the type
    // constants. Types from 10 up are shown as "?".
    static const char* const kTypes[] = {"string", "integer", "real", "ref", "symbol",
                                         "rect",   "point",   "list", "props", "event"};
    const int t = ValueType(&v);
    std::string text = TextOf(v);
    // The number formatter writes "#" for infinity and for values too large to print alike, so
    // infinities get names of their own here, with their sign.
    if (t == kValueReal && std::isinf(ValueReal(&v))) text = ValueReal(&v) > 0 ? "+inf" : "-inf";
    return std::string(t < 10 ? kTypes[t] : "?") + " " + text;
  }
};

// Runs each row through the binary or the comparison entry point. The type is part of the
// expectation: 6 / 3 must give a real although the quotient is whole.
TEST_F(Operators, Table) {
  struct Case {
    const char* what;
    std::function<Value()> left, right;  // right null: unary
    int op;
    const char* expected;
  };
  // Each helper returns a maker and not a value, because an operator overwrites its left operand
  // and every row needs fresh ones.
  const auto I = [](int32_t n) { return [n] { return Int(n); }; };
  const auto R = [](double x) { return [x] { return Real(x); }; };
  const auto T = [](const char* s) { return [s] { return Text(s); }; };
  // Integer results beyond 32 bits turn into reals: 2147483647 + 1 gives 2147483648. Division by
  // zero is always expected as +inf in these rows, even for -5 / 0, 0 / 0 and 1 / -0.0, where IEEE
  // arithmetic would give -inf, NaN and -inf. With lists of unequal length the surplus stays as it
  // was: [1, 2, 3] * [2, 2] gives 2, 4 and an untouched 3. Two texts compare by characters, so
  // "10" < "9" holds, but against the integer 9 it does not.
  const Case cases[] = {
      {"7 / 2", I(7), I(2), kOpDivide, "real 3.5"},
      {"6 / 3 is real", I(6), I(3), kOpDivide, "real 2"},
      {"-5 / 0", I(-5), I(0), kOpDivide, "real +inf"},
      {"0 / 0", I(0), I(0), kOpDivide, "real +inf"},
      {"1 / -0.0", I(1), R(-0.0), kOpDivide, "real +inf"},
      {"\"12\" + \"3\"", T("12"), T("3"), kOpAdd, "integer 15"},
      {"\"1.5\" * 2", T("1.5"), I(2), kOpMultiply, "real 3"},
      {"2147483647 + 1", I(2147483647), I(1), kOpAdd, "real 2147483648"},
      {"-2147483647 - 2", I(-2147483647), I(2), kOpSubtract, "real -2147483649"},
      {"65536 * 65536", I(65536), I(65536), kOpMultiply, "real 4294967296"},
      {"3 - 5", I(3), I(5), kOpSubtract, "integer -2"},
      {"2 ** 10", I(2), I(10), kOpPower, "real 1024"},
      {"2 ** .5", I(2), R(0.5), kOpPower, "real 1.41421356237"},
      {"1.5 + 1", R(1.5), I(1), kOpAdd, "real 2.5"},
      {"\"a\" ^ 1.5", T("a"), R(1.5), kOpConcat, "string a1.5"},
      {"\"abc\" ^ \"defgh\"", T("abc"), T("defgh"), kOpConcat, "string abcdefgh"},
      {"3 ^ 4", I(3), I(4), kOpConcat, "string 34"},
      {"\"abc\" = \"ABC\"", T("abc"), T("ABC"), kOpEqual, "integer 0"},
      {"\"10\" < \"9\"", T("10"), T("9"), kOpLess, "integer 1"},
      {"\"10\" < 9", T("10"), I(9), kOpLess, "integer 0"},
      {"1 = 1.0", I(1), R(1.0), kOpEqual, "integer 1"},
      {"2 >= 3", I(2), I(3), kOpGreaterEqual, "integer 0"},
      {"2 <= 2", I(2), I(2), kOpLessEqual, "integer 1"},
      {"2 <> 3", I(2), I(3), kOpNotEqual, "integer 1"},
      {"3 > 2.5", I(3), R(2.5), kOpGreater, "integer 1"},
      {"[1, 2] = [1, 2]", [] { return List({Int(1), Int(2)}); }, [] { return List({Int(1), Int(2)}); }, kOpEqual,
       "integer 1"},
      {"[1, 2] < [5]", [] { return List({Int(1), Int(2)}); }, [] { return List({Int(5)}); }, kOpLess, "integer 0"},
      {"5 < [1]", I(5), [] { return List({Int(1)}); }, kOpLess, "integer 1"},
      {"[1] < [#a:1]", [] { return List({Int(1)}); }, [] { return PropList({{Sym("a"), Int(1)}}); }, kOpLess,
       "integer 1"},
      {"[1, 2, 3] + 1", [] { return List({Int(1), Int(2), Int(3)}); }, I(1), kOpAdd, "list [2, 3, 4]"},
      {"10 - [1, 2]", I(10), [] { return List({Int(1), Int(2)}); }, kOpSubtract, "list [9, 8]"},
      {"[1, 2, 3] * [2, 2]", [] { return List({Int(1), Int(2), Int(3)}); }, [] { return List({Int(2), Int(2)}); },
       kOpMultiply, "list [2, 4, 3]"},
      {"[1, 2] ^ \"x\"", [] { return List({Int(1), Int(2)}); }, T("x"), kOpConcat, "list [\"1x\", \"2x\"]"},
      {"[#a:1] * 3", [] { return PropList({{Sym("a"), Int(1)}}); }, I(3), kOpMultiply, "props [#a:3]"},
      {"point + point", [] { return List({Int(1), Int(2)}); }, [] { return List({Int(10), Int(20)}); }, kOpAdd,
       "list [11, 22]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value left = c.left(), right = c.right();
    // Depends on the comparison operators forming one unbroken range from kOpEqual to kOpNotEqual;
    // a comparison numbered outside it would be sent to ApplyBinary.
    if (c.op >= kOpEqual && c.op <= kOpNotEqual) {
      ApplyCompare(c.op, &left, &right);
    } else {
      ApplyBinary(c.op, &left, &right);
    }
    EXPECT_EQ(Describe(left), c.expected);
    Free({&left, &right});
  }
}

TEST_F(Operators, Unary) {
  // Negating the smallest integer leaves it unchanged, since 2147483648 does not fit and no real
  // is produced, unlike in binary arithmetic. Lists are handled element by element, including
  // nested ones, and a text is first read as a number, so "abc" negates to 0.
  struct Case {
    std::function<Value()> make;
    int op;
    const char* expected;
  } cases[] = {
      {[] { return Text("abc"); }, kOpSubtract, "integer 0"},
      {[] { return Text("2.5"); }, kOpSubtract, "real -2.5"},
      {[] { return Int(std::numeric_limits<int32_t>::min()); }, kOpSubtract, "integer -2147483648"},
      {[] { return Text("yes"); }, kOpNot, "integer 0"},
      {[] { return Int(0); }, kOpNot, "integer 1"},
      {[] { return Real(0.25); }, kOpNot, "integer 0"},
      {[] { return List({Int(1), List({Int(2), Int(3)})}); }, kOpSubtract, "list [-1, [-2, -3]]"},
      {[] { return List({Int(0), Int(4)}); }, kOpNot, "list [1, 0]"},
      {[] { return Int(4); }, kOpAdd, "integer 4"},
  };
  for (auto& c : cases) {
    Value v = c.make();
    ApplyUnary(c.op, &v);
    EXPECT_EQ(Describe(v), c.expected);
    FreeValue(&v);
  }
}

TEST_F(Operators, UnknownOperatorsAreInternalFaults) {
  Value a = Int(1), b = Int(2);
  ApplyBinary(99, &a, &b);
  ApplyCompare(2, &a, &b);
  ApplyUnary(9, &a);
  // Each of the three bad calls reports once, and none of them stops the test.
  EXPECT_EQ(Statuses(), (std::vector<uint16_t>{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(ValueInteger(&a), 1) << "the operand is unchanged";
}

TEST_F(Operators, ConcatenationIsCapped) {
  // Together 525000 characters, which is over the limit. The result keeps 524287, so 287 of the
  // 1000 'b' characters survive and the last one sits at index 524286. The length word adds one
  // for the NUL.
  std::string big(524000, 'a'), more(1000, 'b');
  Value left = Text(big.c_str()), right = Text(more.c_str());
  ConcatTop(&left, &right);
  const char* text = LockValueText(&left);
  EXPECT_EQ(std::strlen(text), 524287u);
  EXPECT_EQ(text[524286], 'b');
  UnlockValueText(&left);
  EXPECT_EQ(ValueTextLength(&left), 524288u);
  // Short texts stay inline.
  Value a = Text("ab"), c = Text("cde");
  // Five characters and the NUL fit into the eight inline bytes.
  ConcatTop(&a, &c);
  EXPECT_EQ(ValueTextKind(&a), kTextInline);
  EXPECT_EQ(TextOf(a), "abcde");
  Free({&left, &right, &c});
}

// Texts near the cap, with integer right operands (written straight from their digits) and left texts
// already at or beyond the cap (as texts from elsewhere can be): the result never passes the cap unless
// the left already did, and then it is the left unchanged.
TEST_F(Operators, ConcatenationNearTheCap) {
  constexpr size_t kCap = kMaxConcatLength;
  const auto I = [](int32_t n) { return [n] { return Int(n); }; };
  const auto T = [](const char* s) { return [s] { return Text(s); }; };
  // The left length sets how much room remains. With 3 free, "-12345" is cut to "-12"; with 11
  // free, "-2147483648" fits exactly; with 12 free, the ten digits of 2147483647 end two short of
  // the cap.
  const struct {
    size_t left;  // characters 'a'
    std::function<Value()> right;
    size_t length;
    const char* tail;  // the result's last characters
  } cases[] = {
      {kCap - 3, I(-12345), kCap, "a-12"},
      {kCap - 11, I(std::numeric_limits<int32_t>::min()), kCap, "a-2147483648"},
      {kCap - 12, I(std::numeric_limits<int32_t>::max()), kCap - 2, "a2147483647"},
      {kCap - 1, I(0), kCap, "a0"},
      {kCap, I(7), kCap, "aa"},
      {kCap, T("xyz"), kCap, "aa"},
      {kCap + 5, T("xyz"), kCap + 5, "aa"},
      {kCap + 5, I(-1), kCap + 5, "aa"},
      {3, I(std::numeric_limits<int32_t>::min()), 14, "aaa-2147483648"},
      {0, I(-1), 2, "-1"},
  };
  for (const auto& c : cases) {
    const std::string big(c.left, 'a');
    Value left = Text(big.c_str()), right = c.right();
    ConcatTop(&left, &right);
    const std::string text = TextOf(left);
    EXPECT_EQ(text.size(), c.length) << c.left;
    EXPECT_EQ(ValueTextLength(&left), c.length + 1) << c.left;
    const std::string tail = c.tail;
    // The min keeps the start position from wrapping below zero when the result is shorter than
    // the tail. A wrong result then fails the comparison instead of making substr throw.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << c.left;
    Free({&left, &right});
  }
  // An integer left operand: its text, then the right's.
  Value left = Int(1234567), right = Int(-8);
  ConcatTop(&left, &right);
  EXPECT_EQ(TextOf(left), "1234567-8");
  EXPECT_EQ(ValueTextKind(&left), kTextBlock);
  Value small = Int(-12), more = Int(345);
  ConcatTop(&small, &more);
  EXPECT_EQ(TextOf(small), "-12345");
  EXPECT_EQ(ValueTextKind(&small), kTextInline);
  Free({&left, &right, &small, &more});
}

TEST_F(Operators, ConcatenationOutOfMemory) {
  Value left = Text("abcdef"), right = Text("ghijklmnop");
  // Set only after both operands exist, so the failure hits the concatenation itself. Its 16
  // characters cannot be stored inline, so it has to allocate; it then reports status 11 once and
  // leaves the left text whole.
  plat::test::FailAllocationsAfter(0);
  ConcatTop(&left, &right);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(Statuses(), std::vector<uint16_t>{11});
  EXPECT_EQ(TextOf(left), "abcdef");
  Free({&left, &right});
}

TEST_F(Operators, DeadShapeGivesEmpty) {
  // A byte copy that takes no reference, so freeing the list leaves this value naming an object
  // that no longer exists. Adding to it must give an empty value.
  Value list = List({Int(1)}), dead = list;
  FreeValue(&list);
  Value one = Int(1);
  ApplyBinary(kOpAdd, &dead, &one);
  EXPECT_TRUE(IsValueEmpty(&dead));
}

}  // namespace
