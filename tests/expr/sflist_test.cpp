// Lists, rects, points and conversions, reached through compiled calculations. Variables of the
// fixture: x 1, y 2, a 7, b 8, list 9, c 10.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/listlit.h"
#include "expr/sfuncs.h"
#include "tests/support/compile_fixture.h"

namespace {

constexpr uint16_t kA = 7, kB = 8, kC = 10;

// A calculation to run first (or null), then an expression and the text of its value.
struct Case {
  // Null leaves the variables as the rows before left them, so a row with no setup often reads
  // what the previous row changed, and the order of rows matters.
  const char* setup;
  const char* source;
  // Compared with the value's text. A string shows no quotes when it is the whole value but keeps
  // them inside a list, and "" is the text of the empty value.
  const char* expected;
};

// The rows of one test share the fixture's variables. A mutating function returns a status, so its
// row is followed by one that evaluates the variable to see the list itself.
class ListFunctions : public compiletest::CalcTest {
 protected:
  // A failed setup returns from Check and skips the remaining rows, since they may depend on it. A
  // wrong result is recorded and the rows go on.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      if (c.setup) {
        ASSERT_EQ(Run(c.setup), 0) << c.setup;
      }
      // The null setup is replaced by "" because a null char pointer must not be streamed into the
      // message.
      EXPECT_EQ(Eval(c.source), c.expected) << (c.setup ? c.setup : "") << " | " << c.source;
    }
  }
};

// AddLinear appends unless a position is given: [1, 2] becomes [1, 2, 5], then 9 at position 1
// gives [9, 1, 2, 5]. Positions count from 1. The finders return 0 for a value that is absent and
// -1 for an argument of the wrong kind. The third argument of FindValue is where the search
// starts, so looking for 4 in [4, 5, 4] from 2 skips the first match and gives 3.
TEST_F(ListFunctions, AddingCountingAndFinding) {
  Check({
      {"a := [#k:1]", "AddLinear(a, 5)", "-1"},  // not a linear list
      {nullptr, "a", "[#k:1]"},
      {"a := [1, 2]", "AddLinear(a, 5)", "0"},
      {nullptr, "a", "[1, 2, 5]"},
      {nullptr, "AddLinear(a, 9, 1)", "0"},
      {nullptr, "a", "[9, 1, 2, 5]"},
      {"a := [#x:1, #y:2, #z:3]", "AddProperty(a, #k, 1, 99)", "0"},  // past the count: appended
      {nullptr, "a", "[#x:1, #y:2, #z:3, #k:1]"},
      {"a := [#x:1, #y:2, #z:3]", "AddProperty(a, #k, 1, 2)", "0"},
      {nullptr, "a", "[#x:1, #k:1, #y:2, #z:3]"},
      {nullptr, "ListCount(a)", "4"},
      {nullptr, "ListCount(Rect(1, 2, 3, 4))", "4"},
      {nullptr, "ListCount(Point(1, 2))", "2"},
      {nullptr, "ListCount(5)", "-1"},
      {nullptr, "FindValue([4, 5, 4], 4, 2)", "3"},
      {nullptr, "FindValue([4, 5], 6)", "0"},
      {nullptr, "FindValue(7, 1)", "-1"},
      {nullptr, "FindValue([#a:4, #b:5], 5)", "2"},
      {nullptr, "FindProperty([#a:4, #b:5], #b)", "2"},
      {nullptr, "FindProperty([4, 5], 5)", "-1"},
      {nullptr, "FindValue(Rect(1, 2, 3, 4), 3)", "3"},
  });
}

// The value comes before the position in SetAtIndex, so (a, 9, 1) puts 9 at position 1. A read
// past the end gives the empty value, while a delete past the end gives 8004. A linear list grows
// instead: setting position 3 of [7] fills position 2 with 0. A property list cannot grow this
// way, because the new value would have no key.
TEST_F(ListFunctions, ElementsAreReadSetAndDeleted) {
  Check({
      {"a := [5, 6]", "ValueAtIndex(a, 2)", "6"},
      {nullptr, "ValueAtIndex(a, 3)", ""},
      {nullptr, "SetAtIndex(a, 9, 1)", "0"},
      {nullptr, "a", "[9, 6]"},
      {nullptr, "DeleteAtIndex(a, 1)", "0"},
      {nullptr, "a", "[6]"},
      {nullptr, "DeleteAtIndex(a, 4)", "8004"},
      {"a := [#p:1, #q:2]", "PropertyAtIndex(a, 2)", "#q"},
      {nullptr, "PropertyAtIndex([1, 2], 1)", ""},
      {nullptr, "ValueAtIndex(a, 2)", "2"},
      {nullptr, "DeleteAtProperty(a, #zz)", "-1"},
      {nullptr, "DeleteAtProperty(a, #p)", "0"},
      {nullptr, "a", "[#q:2]"},
      {nullptr, "SetAtIndex(a, 5, 1)", "0"},
      {nullptr, "SetAtIndex(a, 5, 3)", "8004"},  // keys and values stay in step
      {nullptr, "a", "[#q:5]"},
      {"a := [7]", "SetAtIndex(a, 5, 3)", "0"},  // a linear list pads up to the position
      {nullptr, "a", "[7, 0, 5]"},
      {"a := Rect(1, 2, 3, 4)", "SetAtIndex(a, 7, 3)", "0"},
      {nullptr, "a", "rect(1, 2, 7, 4)"},
  });
}

// The first list decides the order and the others have their elements moved the same way.
// Descending, [1, 3, 2] takes positions 2, 3, 1, so [#x, #y, #z] becomes [#y, #z, #x]. A final 0
// asks for descending order and leaving it out gives ascending. In a property list the key travels
// with its value.
TEST_F(ListFunctions, SortingKeepsListsInStep) {
  // The \r ends a statement, so this one setup runs three assignments. After c := b both variables
  // hold one list, which shows that the sort works in place.
  Check({
      {"a := [1, 3, 2]\rb := [#x, #y, #z]\rc := b", "SortByValue(a, b, 0)", "0"},
      {nullptr, "a", "[3, 2, 1]"},
      {nullptr, "b", "[#y, #z, #x]"},
      {nullptr, "c", "[#y, #z, #x]"},  // the same object, seen through another holder
      {nullptr, "SortByValue(a, b)", "0"},
      {nullptr, "a", "[1, 2, 3]"},
      {nullptr, "b", "[#x, #z, #y]"},
      {nullptr, "SortByValue(a, [1, 2])", "-1"},  // counts differ
      {nullptr, "SortByValue(a, 1, b)", "-1"},    // the order must come last
      {"a := [#b:1, #a:2]", "SortByProperty(a)", "0"},
      {nullptr, "a", "[#a:2, #b:1]"},
      {nullptr, "SortByProperty([3, 1])", "-1"},
      {"a := [#b:3, #a:1, #c:2]", "SortByValue(a, 0)", "0"},
      {nullptr, "a", "[#b:3, #c:2, #a:1]"},
      // A rect or point among the lists has nothing to order: refused, nothing moved.
      {"a := [4, 1, 3, 2]", "SortByValue(a, Rect(1, 2, 3, 4))", "-1"},
      {nullptr, "SortByValue(Rect(4, 3, 2, 1))", "-1"},
      {nullptr, "SortByValue(Point(2, 1))", "-1"},
      {nullptr, "a", "[4, 1, 3, 2]"},
  });
}

// Two points are put in order, so the smaller coordinates come first, but four numbers are kept as
// given. InflateRect and OffsetRect change the rect in place, which b shows by sharing it with a:
// 0 - 2, 0 - 3, 10 + 2, 10 + 3, then an offset of (1, -1) gives -1, -4, 13, 12. Intersect takes
// the larger left and top and the smaller right and bottom without testing for overlap, so
// disjoint rects give the inverted rect(5, 5, 1, 1).
TEST_F(ListFunctions, RectsAndPoints) {
  Check({
      {nullptr, "Rect(Point(10, 20), Point(0, 5))", "rect(0, 5, 10, 20)"},
      {nullptr, "Rect(10, 20, 0, 5)", "rect(10, 20, 0, 5)"},
      {nullptr, "Rect(\"1\", 2.7, 3, 4)", "rect(1, 2, 3, 4)"},
      {nullptr, "Rect(1, 2)", ""},
      {nullptr, "Point(3, 4)", "point(3, 4)"},
      {nullptr, "PointInRect(Rect(0, 0, 10, 10), Point(10, 5))", "1"},  // edges count
      {nullptr, "PointInRect(Rect(0, 0, 10, 10), Point(11, 5))", "0"},
      {nullptr, "PointInRect(Point(1, 1), Point(1, 1))", "0"},
      {"a := Rect(0, 0, 10, 10)\rb := a", "InflateRect(a, 2, 3)", "0"},
      {nullptr, "b", "rect(-2, -3, 12, 13)"},
      {nullptr, "OffsetRect(a, 1, -1)", "0"},
      {nullptr, "a", "rect(-1, -4, 13, 12)"},
      {nullptr, "OffsetRect(Point(1, 1), 1, 1)", "-1"},
      {nullptr, "Intersect(Rect(0, 0, 10, 10), Rect(5, 5, 20, 20))", "rect(5, 5, 10, 10)"},
      {nullptr, "Intersect(Rect(0, 0, 1, 1), Rect(5, 5, 20, 20))", "rect(5, 5, 1, 1)"},
      {nullptr, "UnionRect(Rect(0, 0, 10, 10), Rect(5, 5, 20, 20))", "rect(0, 0, 20, 20)"},
      {nullptr, "UnionRect(Rect(0, 0, 10, 10), 5)", ""},
  });
}

// Min and Max give a real even for integer arguments, and the text alone would not show it, hence
// the TypeOf rows. The place of an argument matters: in Min(3, 1.5, 2) the 1.5 is cut to 1, while
// as first argument it stays 1.5. Average divides as integers and cuts toward zero, so -3 and -4
// sum to -7 and give -3. Empty lists give 0 rather than a division by zero.
TEST_F(ListFunctions, LeastGreatestSumAndAverage) {
  Check({
      {nullptr, "Min([])", "0"},
      {nullptr, "TypeOf(Min([]))", "#real"},
      {nullptr, "Min(3000000000.0)", "2147483647"},
      {nullptr, "Max(-3000000000.0)", "-2147483648"},
      {nullptr, "Min(3, 1.5, 2)", "1"},  // the arguments after the first are integers
      {nullptr, "Min(1.5, 3, 2)", "1.5"},
      {nullptr, "Max([1, 7, 3])", "7"},
      {nullptr, "Max([#a:4, #b:9])", "9"},
      {nullptr, "Min(Rect(5, 2, 8, 9))", "2"},
      {nullptr, "TypeOf(Max(1, 2))", "#real"},
      {nullptr, "Sum(1, 2, 3)", "6"},
      {nullptr, "Sum([1, 2, \"3\"])", "6"},
      {nullptr, "Sum([])", "0"},
      {nullptr, "Average(1, 2)", "1"},
      {nullptr, "Average(-3, -4)", "-3"},
      {nullptr, "Average([])", "0"},
      {nullptr, "Average([2, 4, 9])", "5"},
      {nullptr, "Sum(2147483647, 1)", "-2147483648"},  // 32-bit sums wrap
  });
}

// The first size is the outermost: (0, 2, 3) makes two lists of three. A size of 0 ends in empty
// lists. 1024 by 1024 is 1,048,576 innermost values before the 1,024 inner lists are counted, and
// it is refused, while 1000 by 100 passes. The refused result is a string, for which ListCount
// gives -1.
TEST_F(ListFunctions, ArraysNestAndAreCapped) {
  Check({
      {nullptr, "Array(0, 2, 3)", "[[0, 0, 0], [0, 0, 0]]"},
      {nullptr, "Array(\"x\", 2)", "[\"x\", \"x\"]"},
      {nullptr, "Array(0, 3, 0)", "[[], [], []]"},
      {nullptr, "Array(0, 0)", "[]"},
      {nullptr, "ListCount(Array(0, 1024, 1024))", "-1"},  // more than 1,048,576 elements: the empty value
      {nullptr, "TypeOf(Array(0, 1024, 1024))", "#string"},
      {nullptr, "ListCount(Array(1, 1000, 100))", "1000"},
  });
}

// ValueAtIndex hands out the inner list itself, so changing c changes b. If the copy were shallow,
// the inner list would be shared with a too, and a would show the 9 or the 5.
TEST_F(ListFunctions, CopyListIsDeepAndBounded) {
  Check({
      {"a := [1, [2, 3], [#k:[4]]]\rb := CopyList(a)\rc := ValueAtIndex(b, 2)", "SetAtIndex(c, 9, 1)", "0"},
      {nullptr, "a", "[1, [2, 3], [#k:[4]]]"},
      {nullptr, "b", "[1, [9, 3], [#k:[4]]]"},
      {"c := ValueAtIndex(ValueAtIndex(b, 3), 1)", "SetAtIndex(c, 5, 1)", "0"},
      {nullptr, "a", "[1, [2, 3], [#k:[4]]]"},
      {nullptr, "CopyList(Rect(1, 2, 3, 4))", "rect(1, 2, 3, 4)"},
      {nullptr, "CopyList(5)", ""},
  });
  // A list nested deeper than the copy follows gives the empty value instead of running the stack out.
  ASSERT_EQ(Run("a := []"), 0);
  // The first [] is one level and the loop adds kMaxCopyDepth + 1 more, so a ends kMaxCopyDepth +
  // 2 levels deep. Wrapping in separate runs keeps the source text short, so no limit on literal
  // nesting comes into play.
  for (int i = 0; i < kMaxCopyDepth + 1; ++i) ASSERT_EQ(Run("a := [a]"), 0);
  EXPECT_EQ(Eval("TypeOf(CopyList(a))"), "#string");  // the empty value
  // Taking the element removes one level, leaving kMaxCopyDepth + 1, which is still copied.
  // Together with the line before, this fixes the bound exactly.
  EXPECT_EQ(Eval("TypeOf(CopyList(ValueAtIndex(a, 1)))"), "#linearList");
  ASSERT_EQ(Run("a := 0"), 0);
}

// Number picks the type from the text, an integer for "12" and a real for "1.5", while Real gives
// a real even for "3", which prints just like the integer. Symbol accepts a leading # and stops at
// the first space, and an empty text still makes a symbol.
TEST_F(ListFunctions, ConversionsAndTypeNames) {
  Check({
      {nullptr, "Number(\"12\")", "12"},
      {nullptr, "TypeOf(Number(\"12\"))", "#integer"},
      {nullptr, "Number(\"1.5\")", "1.5"},
      {nullptr, "Real(\"3\")", "3"},
      {nullptr, "TypeOf(Real(\"3\"))", "#real"},
      {nullptr, "String(12) = \"12\"", "1"},
      {nullptr, "String([1, \"ab\", #x])", "[1, \"ab\", #x]"},
      {nullptr, "Symbol(\"#abc\")", "#abc"},
      {nullptr, "Symbol(\"abc def\")", "#abc"},
      {nullptr, "TypeOf(Symbol(\"\"))", "#symbol"},
      {nullptr, "TypeOf(\"a\")", "#string"},
      {nullptr, "TypeOf(1)", "#integer"},
      {nullptr, "TypeOf(1.5)", "#real"},
      {nullptr, "TypeOf(#a)", "#symbol"},
      {nullptr, "TypeOf([])", "#linearList"},
      {nullptr, "TypeOf([#a:1])", "#propList"},
      {nullptr, "TypeOf(Rect(0, 0, 1, 1))", "#rect"},
      {nullptr, "TypeOf(Point(0, 0))", "#point"},
  });
}

// EvalStatus and EvalMessage describe the latest List call, so they are read right after it. The
// closing rows show that a success resets both after a failure. A value that is no list, or a text
// that does not start like one, is wrapped in a one-element list: 7 gives [7]. The two extra
// arguments name the decimal sign and the separator, so "[1,5; 2]" reads as 1.5 and 2.
TEST_F(ListFunctions, ListReadsOnlyLiteralTexts) {
  // Quotes are escaped twice in some rows: \\\" in C++ is \" in the calculation, which is a plain
  // quote in the text that List reads.
  Check({
      {nullptr, "List(\"[1, 2]\")", "[1, 2]"},
      {nullptr, "EvalStatus", "0"},
      {nullptr, "List(7)", "[7]"},
      {nullptr, "List(\"abc\")", "[\"abc\"]"},
      {"a := [1]", "List(a) = a", "1"},  // the same object
      {nullptr, "List(\" [#a:\\\"x\\\", #b:[rect(1, 2, 3, 4), point(-5, 6)]]\")",
       "[#a:\"x\", #b:[rect(1, 2, 3, 4), point(-5, 6)]]"},
      {nullptr, "List(\"[1,5; 2]\", \",\", \";\")", "[1.5, 2]"},
      {nullptr, "List(\"[:]\")", "[:]"},
      // Anything but a literal is refused with the compiler's code and message.
      {nullptr, "List(\"[ABS(-1)]\")", ""},
      {nullptr, "EvalStatus", "5"},
      {nullptr, "EvalMessage", "Syntax error."},
      {nullptr, "List(\"[1, 2\")", ""},
      {nullptr, "EvalStatus", "45"},
      {nullptr, "List(\"[\\\"ab]\")", ""},
      {nullptr, "EvalStatus", "3"},
      {nullptr, "List(\"[#]\")", ""},
      {nullptr, "EvalStatus", "43"},
      {nullptr, "List(\"[1] + 2\")", ""},
      {nullptr, "EvalStatus", "5"},
      {nullptr, "List(\"[1]\")", "[1]"},
      {nullptr, "EvalStatus", "0"},
      {nullptr, "EvalMessage", ""},
  });
}

TEST_F(ListFunctions, LiteralNestingIsBounded) {
  // Exactly kMaxLiteralDepth lists inside one another, the innermost empty: the deepest text that
  // still parses.
  std::string deep(kMaxLiteralDepth, '[');
  deep += std::string(kMaxLiteralDepth, ']');
  Value v;
  int32_t start = 0, length = 0;
  ASSERT_EQ(ParseListLiteral(deep.c_str(), 0, 0, &v, &start, &length), 0);
  // The same v receives the next result, so the nest it holds has to be released first or it would
  // leak.
  FreeValue(&v);
  deep = "[" + deep + "]";
  EXPECT_EQ(ParseListLiteral(deep.c_str(), 0, 0, &v, &start, &length), 10);
  // The error position is an offset from 0, so kMaxLiteralDepth is the opening bracket that goes
  // one level too deep.
  EXPECT_EQ(start, kMaxLiteralDepth);
  // A refused text leaves no half-built list behind, so there is nothing for the caller to free.
  EXPECT_TRUE(IsValueEmpty(&v));
}

}  // namespace
