/*
 * Exercises expression values through their whole life: conversion between types, number
 * formatting, copying, comparison, truth tests and reading back from 16 stored bytes. Most tests
 * build a value, apply one operation and check the type, text or storage kind that results.
 * Conversions and truth tests rewrite the value in place, so the same variable is both input and
 * result. Some tests also set process-wide state: the hooks in g_expr_links, the list separator,
 * the evaluation icon and the allocator's failure switch. Text is read between LockValueText and
 * UnlockValueText, and values that own a block or an object reference are freed at the end.
 */
#include "expr/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "base/fmtnum_w.h"
#include "expr/evlinks.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "platform/mem.h"
#include "tests/support/expr_fixture.h"

namespace {

using exprtest::ValueTest;

class Values : public ValueTest {};

// One row of the conversion table: a value made fresh, the target, and what must come out.
struct ConversionCase {
  // Label put into the failure trace, because every row runs through the same assertions.
  const char* what;
  // A maker instead of a ready value: it runs inside the loop, after symbol 1 is interned, so
  // Sym("abc") finds that symbol.
  std::function<Value()> make;
  // Either a concrete value type or one of the kTarget constants. With kTargetNumber the input
  // decides between integer and real, which is why the expected type is a field of its own.
  int target;
  int type;              // expected type
  double number;         // for integers, reals and symbols (by name below)
  const char* text;      // expected text form (strings and objects), or the symbol's name
};

TEST_F(Values, ConversionTable) {
  const double inf = std::numeric_limits<double>::infinity();
  (void)inf;
  // Some rows turn on exact limits. "1234567890" becomes a real although it would fit in 32 bits,
  // while "12" stays an integer. 4294967297 is 2^32 + 1 and wraps to 1; the real 4294967301 is
  // 2^32 + 5 and keeps 5. Converting an integer to a list does not wrap it as an element: the
  // result is the empty list.
  const ConversionCase cases[] = {
      {"TRUE to number", [] { return Text("TRUE"); }, kTargetNumber, kValueInteger, 1, nullptr},
      {"ten digits to number", [] { return Text("1234567890"); }, kTargetNumber, kValueReal, 1234567890.0, nullptr},
      {"12 to number", [] { return Text("12"); }, kTargetNumber, kValueInteger, 12, nullptr},
      {"1.5 to number", [] { return Text("1.5"); }, kTargetNumber, kValueReal, 1.5, nullptr},
      {"3.9 to integer", [] { return Text("3.9"); }, kValueInteger, kValueInteger, 3, nullptr},
      {"-7x to integer", [] { return Text("-7x"); }, kValueInteger, kValueInteger, -7, nullptr},
      {"e to integer", [] { return Text("e"); }, kValueInteger, kValueInteger, 0, nullptr},
      {"12 apples", [] { return Text("12 apples"); }, kValueInteger, kValueInteger, 12, nullptr},
      {"1,234 without comma decimals", [] { return Text("1,234"); }, kValueInteger, kValueInteger, 1234, nullptr},
      {"yes is a truth word", [] { return Text("yes"); }, kValueInteger, kValueInteger, 1, nullptr},
      {"OFF is a false word", [] { return Text("OFF"); }, kValueInteger, kValueInteger, 0, nullptr},
      {"t is a truth word", [] { return Text("t"); }, kValueInteger, kValueInteger, 1, nullptr},
      {"a leading blank is no word", [] { return Text(" yes"); }, kValueInteger, kValueInteger, 0, nullptr},
      {"digits wrap modulo 2^32", [] { return Text("4294967297"); }, kValueInteger, kValueInteger, 1, nullptr},
      {"1e5 reads as 15", [] { return Text("1e5"); }, kValueReal, kValueReal, 15, nullptr},
      {"real truncates toward zero", [] { return Real(-3.99); }, kValueInteger, kValueInteger, -3, nullptr},
      {"real keeps the low 32 bits", [] { return Real(4294967301.0); }, kValueInteger, kValueInteger, 5, nullptr},
      {"huge real has no integer", [] { return Real(1e30); }, kValueInteger, kValueInteger, 0, nullptr},
      {"integer to real", [] { return Int(-9); }, kValueReal, kValueReal, -9, nullptr},
      {"2.0 to string", [] { return Real(2.0); }, kValueString, kValueString, 0, "2"},
      {"0.5 to string", [] { return Real(0.5); }, kValueString, kValueString, 0, ".5"},
      {"-0.25 to string", [] { return Real(-0.25); }, kValueString, kValueString, 0, "-.25"},
      {"1/3 to string", [] { return Real(1.0 / 3); }, kValueString, kValueString, 0, ".33333333333"},
      {"2.50 to string", [] { return Real(2.5); }, kValueString, kValueString, 0, "2.5"},
      {"15 significant digits", [] { return Real(12345678901.5); }, kValueString, kValueString, 0, "12345678901.5"},
      {"1e100 to string", [] { return Real(1e100); }, kValueString, kValueString, 0, "#"},
      {"-1e100 to string", [] { return Real(-1e100); }, kValueString, kValueString, 0, "-#"},
      {"negative zero print", [] { return Real(-1e-13); }, kValueString, kValueString, 0, "0"},
      {"infinity to string", [] { return Real(std::numeric_limits<double>::infinity()); }, kValueString,
       kValueString, 0, "#"},
      {"-42 to string", [] { return Int(-42); }, kValueString, kValueString, 0, "-42"},
      {"symbol to string", [] { return Sym("abc"); }, kValueString, kValueString, 0, "#abc"},
      {"#abc to symbol", [] { return Text("#abc"); }, kValueSymbol, kValueSymbol, 0, "abc"},
      {"123 to symbol", [] { return Text("123"); }, kValueSymbol, kValueSymbol, 0, ""},
      {"integer to symbol id", [] { return Int(1); }, kValueSymbol, kValueSymbol, 0, "abc"},
      {"symbol to number", [] { return Sym("abc"); }, kTargetNumber, kValueInteger, 0, nullptr},
      {"list to rect", [] { return List({Int(1), Int(2), Int(3), Int(4)}); }, kValueRect, kValueRect, 0,
       "rect(1, 2, 3, 4)"},
      {"integer to list", [] { return Int(5); }, kValueList, kValueList, 0, "[]"},
      {"list to integer", [] { return List({Int(1)}); }, kValueInteger, kValueInteger, 0, nullptr},
      {"property list to event", [] { return PropList({{Sym("a"), Int(1)}, {Sym("b"), Int(2)}}); }, kValueEvent,
       kValueEvent, 0, "[#a:1, #b:2]"},
      {"property list to list", [] { return PropList({{Sym("a"), Int(1)}, {Sym("b"), Int(2)}}); }, kValueList,
       kValueList, 0, "[#a, #b]"},
      {"list to property list", [] { return List({Int(1), Int(2)}); }, kValuePropList, kValuePropList, 0,
       "[1:\"\", 2:\"\"]"},
      {"text to point", [] { return Text("x"); }, kValuePoint, kValuePoint, 0, "point(0, 0)"},
      {"any leaves it", [] { return Text("x"); }, kTargetAny, kValueString, 0, "x"},
  };
  // Must come before the loop. The row that converts the integer 1 to a symbol expects the name
  // "abc", which holds only if that name has number 1.
  exprtest::InternSymbolForTest("abc", 1);  // symbol 1
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Value v = c.make();
    ConvertValue(&v, c.target);
    // Fatal on purpose: the switch below picks its accessor from the expected type, so a value of
    // another type must not reach it. A mismatch ends the whole test, and later rows are not run.
    ASSERT_EQ(ValueType(&v), c.type);
    switch (c.type) {
      case kValueInteger: EXPECT_EQ(ValueInteger(&v), static_cast<int32_t>(c.number)); break;
      case kValueReal: EXPECT_DOUBLE_EQ(ValueReal(&v), c.number); break;
      // Symbols are compared by name, so a row need not know the id. The text "123" has no leading
      // # and gives a symbol whose name is empty.
      case kValueSymbol: EXPECT_EQ(exprtest::SymbolNameForTest(ValueRefId(&v)), c.text); break;
      // Strings and objects are both compared through their text form, so one expected string
      // covers the type's layout and its elements, as in "rect(1, 2, 3, 4)".
      default: EXPECT_EQ(TextOf(v), c.text); break;
    }
    FreeValue(&v);
  }
}

// Each call passes its own flag word and reuses the same buffer, so a result has to be checked
// before the next call. Rounding shows in 1234567.891 ending in .89, and 0.004 collapses to "0"
// under 0x802, while 2.5 under 0x882 keeps its trailing zero.
TEST_F(Values, NumberFormatterFlags) {
  char buffer[128];
  EXPECT_STREQ(FormatNumber(1234567.891, 0x8802, buffer), "1,234,567.89");
  EXPECT_STREQ(FormatNumber(0.5, 0x80B | 0x200000, buffer), "0.5");
  EXPECT_STREQ(FormatNumber(3.0, 0x80B, buffer), "3");
  EXPECT_STREQ(FormatNumber(2.5, 0x882, buffer), "2.50");
  EXPECT_STREQ(FormatNumber(0.004, 0x802, buffer), "0");
  EXPECT_STREQ(FormatNumber(7.0, 0x220000, buffer), "007");
  EXPECT_STREQ(FormatNumber(1.25, 0xA02, buffer), "1,25");
  // A caller's own flags replace the defaults when the default-format flag is off.
  Value n = Real(2.5), out;
  // The third argument switches the default format off. With the default, 2.5 prints as "2.5", as
  // the conversion table expects; here 0x882 takes effect and gives "2.50".
  NumberValueToText(&n, &out, 0, 0x882);
  EXPECT_STREQ(LockValueText(&out), "2.50");
  UnlockValueText(&out);
  FreeValue(&out);
}

// Integers take a shortcut past the number formatter wherever it would write their plain digits: under
// every flag word, with and without the default format, the text must be the formatter's own.
TEST_F(Values, IntegerTextAgreesWithTheFormatter) {
  // The numbers sit where a digit-by-digit shortcut can go wrong: zero, both signs, changes in
  // digit count and the ends of the range. The minimum, -2147483648, has no positive counterpart
  // in 32 bits, so simply negating it would overflow.
  const int32_t numbers[] = {0,         1,         -1,         9,          10,         -10,
                             999,       1000,      -1000,      1234567,    -7654321,   9999999,
                             10000000,  99999999,  100000000,  1999999999, 2147483646, std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1};
  const uint32_t flags[] = {0,      kFmtDefault, 0x800,    0x801,    0x880,  0x882,    0x88B,
                            0x100,  0x200,       0x300,    0xA0B,    0x1000, 0x2000,   0x8000,
                            0x9000, 0x8802,      0x220000, 0x200000, 0x400000, 0x60080B, 0x80B | 0x8000};
  char expected[kFormatNumberBufferSize];
  for (const int32_t n : numbers) {
    for (const uint32_t f : flags) {
      for (const int use_default : {0, 1}) {
        Value number = Int(n), out;
        NumberValueToText(&number, &out, use_default, f);
        // With use_default set, the reference text is made with flags 0, so the test also requires
        // that f has no influence then. Widening to double loses nothing, since a double holds
        // every 32-bit integer exactly.
        FormatNumber(static_cast<double>(n), use_default ? 0 : f, expected);
        EXPECT_EQ(TextOf(out), expected) << n << " flags " << std::hex << f << " default " << use_default;
        FreeValue(&out);
      }
    }
  }
  const struct {
    int32_t n;
    const char* text;
  } plain[] = {{0, "0"}, {-1, "-1"}, {std::numeric_limits<int32_t>::max(), "2147483647"},
               {std::numeric_limits<int32_t>::min(), "-2147483648"}};
  for (const auto& c : plain) {
    char buffer[kIntegerTextSize];
    // The returned length leaves out the NUL. The longest case, "-2147483648", returns 11, so the
    // buffer needs room for 12 bytes.
    EXPECT_EQ(IntegerText(c.n, buffer), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST_F(Values, InlineAndBlockStrings) {
  // The two texts lie on either side of the inline limit. The length word counts the NUL: seven
  // letters make 8 and stay inline, eight letters make 9 and need a block.
  Value seven = Text("abcdefg"), eight = Text("abcdefgh");
  EXPECT_EQ(ValueTextKind(&seven), kTextInline);
  EXPECT_EQ(ValueTextLength(&seven), 8u);
  EXPECT_EQ(ValueTextKind(&eight), kTextBlock);
  EXPECT_EQ(ValueTextLength(&eight), 9u);
  EXPECT_NE(ValueTextHandle(&eight), 0u);
  EXPECT_STREQ(LockValueText(&eight), "abcdefgh");
  UnlockValueText(&eight);

  // A short block is copied inline and freed; a long one is taken over.
  Value adopted;
  // The count is taken before MemNewCopy allocates, so finding the same count afterwards proves
  // that adoption freed the block.
  const size_t before = plat::test::LiveBlockCount();
  AdoptValueText(&adopted, MemNewCopy("hi", 3));
  EXPECT_EQ(ValueTextKind(&adopted), kTextInline);
  EXPECT_EQ(plat::test::LiveBlockCount(), before);
  // The size includes the NUL: 13 characters and one more byte.
  MemHandle long_text = MemNewCopy("a longer text", 14);
  AdoptValueText(&adopted, long_text);
  // The same handle means that ownership moved without a copy. From here FreeValue releases the
  // block, and the test must not free it as well.
  EXPECT_EQ(ValueTextHandle(&adopted), long_text);
  FreeValue(&adopted);
  // Adopting a zero handle is allowed and leaves an empty value.
  AdoptValueText(&adopted, 0);
  EXPECT_TRUE(IsValueEmpty(&adopted));

  // Out of memory: the first seven bytes stay inline and the length word says 8.
  Value cut;
  // Makes the next allocation fail; -1 below switches the failures off again. SetValueText reports
  // the failure by returning 0, yet still leaves a usable, terminated text.
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(SetValueText(&cut, "truncated text"), 0);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(ValueTextKind(&cut), kTextInline);
  EXPECT_EQ(ValueTextLength(&cut), 8u);
  EXPECT_STREQ(LockValueText(&cut), "truncat");
  Free({&seven, &eight});
}

TEST_F(Values, CopiesAreIndependent) {
  static const char kShort[] = "short", kLong[] = "borrowed long text";
  Value a, b, ca, cb;
  // Borrowed text stays in the caller's array, which therefore has to outlive the value. Copying
  // must end that dependence, whether the copy is inline or in a block.
  SetValueBorrowedText(&a, kShort);
  SetValueBorrowedText(&b, kLong);
  EXPECT_EQ(CopyValue(&ca, &a), 0);
  EXPECT_EQ(CopyValue(&cb, &b), 0);
  EXPECT_EQ(ValueTextKind(&ca), kTextInline);
  EXPECT_EQ(ValueTextKind(&cb), kTextBlock);
  EXPECT_STREQ(LockValueText(&cb), kLong);
  // This compares addresses, not characters: the copy must have storage of its own. It also takes
  // a second lock on the same value, which is why two unlocks follow.
  EXPECT_NE(LockValueText(&cb), kLong);
  UnlockValueText(&cb);
  UnlockValueText(&cb);
  FreeValue(&a);  // borrowed: nothing to free
  Free({&ca, &cb});

  // An object copy shares the object; a copy of a dead reference says so.
  Value list = List({Int(1)}), copy;
  EXPECT_EQ(CopyValue(&copy, &list), 0);
  EXPECT_EQ(ObjectRefCount(&list), 2u);
  FreeValue(&copy);
  // Drops the last reference, but the variable still names the object. The next copy relies on
  // that to meet a dead reference.
  FreeValue(&list);
  EXPECT_EQ(CopyValue(&copy, &list), kErrDeadCopy);
}

TEST_F(Values, EqualityAndOrder) {
  Value one = Int(1), one_real = Real(1.0);
  // The two functions answer different questions. ValuesEqual tells the integer 1 from the real
  // 1.0, while CompareValues orders them by number and returns 0.
  EXPECT_EQ(ValuesEqual(&one, &one_real), 0);
  EXPECT_EQ(CompareValues(&one, &one_real), 0);
  Value abc = Text("abc"), ABC = Text("ABC");
  EXPECT_NE(CompareValues(&abc, &ABC), 0);
  EXPECT_EQ(ValuesEqual(&abc, &abc), 1);
  Value ten = Int(10), nine_text = Text("9");
  // As texts "10" comes before "9", because '1' sorts below '9'; as numbers the result would have
  // been 1.
  EXPECT_EQ(CompareValues(&ten, &nine_text), -1) << "10 and the text 9 compare as texts";
  Value a = List({Int(1), Int(2), Int(3)}), b = List({Int(7), Int(8), Int(9)}), c = List({Int(1)});
  // Lists of three elements rank the same whatever they contain, and the one-element list below
  // ranks lower. A result of 0 therefore does not mean equal contents.
  EXPECT_EQ(CompareValues(&a, &b), 0);
  EXPECT_EQ(ValuesEqual(&a, &b), 0);
  EXPECT_EQ(ValuesEqual(&a, &a), 1);
  EXPECT_EQ(CompareValues(&c, &a), -1);
  EXPECT_EQ(CompareValues(&c, &abc), 1) << "an object is greater than any other value";
  Value ref1, ref2;
  SetValueRef(kValueVarRef, 5, &ref1);
  SetValueRef(kValueVarRef, 5, &ref2);
  // Two references with the same type and the same id still do not count as equal.
  EXPECT_EQ(ValuesEqual(&ref1, &ref2), 0);
  Free({&abc, &ABC, &nine_text, &a, &b, &c});
}

TEST_F(Values, Truth) {
  struct {
    std::function<Value()> make;
    int truth;
  } cases[] = {
      {[] { return Real(-0.0); }, 0}, {[] { return Real(0.1); }, 1},   {[] { return Text("Yes"); }, 1},
      {[] { return Text("ON"); }, 1}, {[] { return Text("0"); }, 0},   {[] { return Text("no"); }, 0},
      {[] { return Text("abc"); }, 0}, {[] { return Text("2"); }, 1}, {[] { return Int(-5); }, 1},
      {[] { return Int(0); }, 0},
  };
  for (auto& c : cases) {
    Value v = c.make();
    // The result arrives twice, as the return value and in the value itself, which becomes the
    // integer 0 or 1. The checks below cover both.
    EXPECT_EQ(ValueToBoolean(&v), c.truth);
    EXPECT_EQ(ValueType(&v), kValueInteger);
    EXPECT_EQ(ValueInteger(&v), c.truth);
  }
  Value list = List({});
  // A plain byte copy that takes no reference of its own. It serves only the memcmp below and must
  // not be freed.
  const Value before = list;
  // Even an empty list is true, and unlike the values above it is not turned into an integer.
  EXPECT_EQ(ValueToBoolean(&list), 1);
  EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0) << "the test leaves the reference alone";
  FreeValue(&list);
}

TEST_F(Values, StoredValuesHoldNoAddresses) {
  uint8_t stored[16];
  Value block = Text("a text in a block");
  std::memcpy(stored, &block, 16);
  Value read;
  ReadStoredValue(&read, stored, 0);
  // The block is still allocated at this point, so the empty result shows that the handle was
  // refused as such and not merely found dead.
  EXPECT_TRUE(IsValueEmpty(&read)) << "a handle from another run is not followed";
  FreeValue(&block);

  Value borrowed;
  SetValueBorrowedText(&borrowed, "elsewhere");
  std::memcpy(stored, &borrowed, 16);
  ReadStoredValue(&read, stored, 0);
  EXPECT_TRUE(IsValueEmpty(&read));

  // The letters fill the last eight bytes and leave no room for a NUL. The reader has to end the
  // text itself: it keeps seven letters and sets the length to 8.
  const uint8_t unterminated[16] = {0, kValueString, kTextInline, 0, 99, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  ReadStoredValue(&read, unterminated, 0);
  EXPECT_STREQ(LockValueText(&read), "abcdefg");
  EXPECT_EQ(ValueTextLength(&read), 8u);

  const uint8_t object[16] = {0, kValueList, 1, 0, 0, 0};
  ReadStoredValue(&read, object, 0);
  EXPECT_TRUE(IsValueEmpty(&read)) << "an object id means nothing outside a restore";
  // The same bytes are read again with the last argument set, which marks a restore; only then is
  // the object id kept.
  ReadStoredValue(&read, object, 1);
  EXPECT_EQ(ValueType(&read), kValueList);

  // A record text is named by a record id and not by a handle or an address, so its kind survives
  // an ordinary read.
  const uint8_t record[16] = {0, kValueString, kTextUserRecord, 0, 0, 0, 0, 0, 7, 0};
  ReadStoredValue(&read, record, 0);
  EXPECT_EQ(ValueTextKind(&read), kTextUserRecord);
  // A type number that the reader does not know gives an empty value instead of being passed on.
  const uint8_t unknown[16] = {0, 12, 1, 2, 3};
  ReadStoredValue(&read, unknown, 0);
  EXPECT_TRUE(IsValueEmpty(&read));
}

TEST_F(Values, RecordBackedTexts) {
  // Static, so that the lambdas below can use these variables without capturing them.
  static MemHandle record = 0;
  static int gets = 0, releases = 0;
  record = MemNewCopy("a text held in a record", 24);
  // Statics keep their values when the test is repeated in one process, so the counters start
  // again here.
  gets = releases = 0;
  g_expr_links.get_record = [](uint32_t id) -> MemHandle {
    ++gets;
    // The id carries 3 in its upper half and 40 in the lower 16 bits. Any other id, such as the
    // one ending in 41, yields no handle.
    return id == (3u << 16 | 40) ? record : 0;
  };
  g_expr_links.loaded_record_handle = [](uint32_t id) -> MemHandle { return id == (3u << 16 | 40) ? record : 0; };
  g_expr_links.release_record = [](uint32_t) { ++releases; };
  Value a, b, missing;
  SetValueRecordText(&a, 3u << 16 | 40);
  SetValueRecordText(&b, 3u << 16 | 40);
  SetValueRecordText(&missing, 3u << 16 | 41);
  EXPECT_STREQ(LockValueText(&a), "a text held in a record");
  UnlockValueText(&a);
  // One lock fetches the record once and one unlock releases it once. An imbalance would leave the
  // record held or release it too often.
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(CompareStringValues(&a, &b), 0);
  EXPECT_EQ(gets, 1) << "the same record compares equal without being read";
  // A record that cannot be fetched reads as an empty text, so callers still get a valid pointer.
  EXPECT_STREQ(LockValueText(&missing), "");
  UnlockValueText(&missing);
  Value copy;
  CopyValue(&copy, &a);
  // The copy gets a block of its own and no longer depends on the record.
  EXPECT_EQ(ValueTextKind(&copy), kTextBlock);
  FreeValue(&copy);

  // A record without a NUL reads as empty, never past its end.
  auto* p = MemLockAs<char>(record);
  // Fills the size that the allocator reports, not just the 24 bytes asked for, so that no NUL is
  // left anywhere in the block.
  std::memset(p, 'x', static_cast<size_t>(MemSize(record)));
  MemUnlock(record);
  EXPECT_STREQ(LockValueText(&a), "");
  UnlockValueText(&a);
  MemFree(record);
}

TEST_F(Values, ListSeparatorAndEvalIcon) {
  EXPECT_EQ(SetListTextSeparator(';'), 0);
  Value list = List({Int(1), Int(2)});
  EXPECT_EQ(TextOf(list), "[1; 2]");
  // Zero selects the default comma again, and the call returns the separator that was in force.
  // The same list then prints differently, so the separator is applied when text is made and is
  // not stored in the list.
  EXPECT_EQ(SetListTextSeparator(0), ';');
  EXPECT_EQ(TextOf(list), "[1, 2]");
  FreeValue(&list);
  EXPECT_EQ(SetEvalIcon(0x10005), 0) << "no node store: no node is valid";
  // Accepts a single node, so the success below depends on the hook's answer.
  g_expr_links.node_is_valid = [](uint32_t node) { return node == 0x10005 ? 1 : 0; };
  EXPECT_EQ(SetEvalIcon(0x10005), 1);
  EXPECT_EQ(GetEvalIcon(), 0x10005u);
}

}  // namespace
