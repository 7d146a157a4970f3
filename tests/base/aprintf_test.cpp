#include "base/aprintf.h"

#include <gtest/gtest.h>

#include "tests/support/services_fake.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* format;
  std::vector<FmtArg> args;
  const char* expected;
};

std::string Format(const char* format, const std::vector<FmtArg>& args, int32_t size = 256) {
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1), '#');
  int32_t n = BoundedVPrintf(buf.data(), size, format, FmtArgs(args.data(), args.size()));
  std::string s(buf.data());
  EXPECT_EQ(n, static_cast<int32_t>(s.size())) << format;
  return s;
}

TEST(BoundedPrintf, ConversionTable) {
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"100%%", {}, "100%"},
      {"%d", {42}, "42"},
      {"%5d", {42}, "   42"},
      {"%05d", {42}, "00042"},
      {"%4d", {-5}, "-   5"},   // the width counts digits; the sign comes first
      {"%04d", {-5}, "-0005"},
      {"%d", {INT32_MIN}, "-2147483648"},
      {"%D|%U", {-1, -1}, "-1|4294967295"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%X", {0xABCDEFu}, "ABCDEF"},
      {"%05x", {255}, "000FF"},
      {"%#x", {255}, "0xFF"},
      {"%#06x", {255}, "0x0000FF"},
      {"%2d", {12345}, "12345"},  // never cut to the width
      {"%k", {0}, "0"},
      {"%k", {1}, "1"},
      {"%#k", {1025}, "2K"},
      {"%8K", {2048}, "2"},  // no width for kilobytes
      {"%k", {0xFFFFFFFFu}, "4194304"},
      {"%c%C", {'h', 0x169}, "hi"},  // the low byte
      {"%s and %S and %P", {"a", "b", "c"}, "a and b and c"},
      {"[%s]", {nullptr}, "[<null>]"},
      {"[%s]", {static_cast<const char*>(nullptr)}, "[<null>]"},
      {"[%s]", {0}, "[<null>]"},  // a zero word is a null pointer
      {"[%s]", {7}, "[<invalid>]"},
      {"[%d]", {"text"}, "[<invalid>]"},
      {"[%9s]", {"ab"}, "[ab]"},  // no width for texts
      {"[%.3s]", {"abcdef"}, "[%.3s]"},  // no precision: '.' is not a conversion
      {"%q", {}, "%q"},
      {"%5q", {}, "%5q"},
      {"50%", {}, "50%"},
      {"%ld|%Lu|%lx", {-3, 3, 10}, "-3|3|A"},  // the length letter is ignored
      {"%lld", {1}, "%lld"},
      {"%p", {0x1234, 0x5678}, "00005678:00001234"},
      {"%p %d", {1, 2, 3}, "00000002:00000001 3"},  // p takes two arguments
      {"%d %d", {1}, "1 0"},  // a missing argument reads as 0
      {"%s", {}, "<null>"},
      {"%v", {}, "<null>"},
      {"%v", {"text"}, "<invalid>"},
      {"%v", {static_cast<const QelValue*>(nullptr)}, "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST(BoundedPrintf, PositionsOutsidePositionalModeTakeTheNextArgument) {
  EXPECT_EQ(Format("%3$d %1$d", {1, 2, 3}), "1 2");
  EXPECT_EQ(Format("%2$04d", {7}), "0007");
}

TEST(BoundedPrintf, PositionalMode) {
  const Case cases[] = {
      {"%$%2$s, %1$s", {"A", "B"}, "B, A"},
      {"%$%s", {"A", "B"}, "B"},                 // a plain conversion takes the second argument
      {"%$%s %s", {"A", "B", "C"}, "B B"},       // ... every time
      {"%$%0$s%1$s", {"A", "B"}, "AA"},         // 0 and 1 both name the first
      {"%$%1$ls has %2$ld", {"Pat", 3}, "Pat has 3"},
      {"%$%2$05d", {0, 42}, "00042"},
      {"%$%2$p", {9, 0x1234, 0x5678}, "00005678:00001234"},
      {"%$%p", {9, 0x1234, 0x5678}, "00005678:00001234"},  // starts at the second
      {"%$%3$s", {"A"}, "<null>"},               // past the end of the list
      {"%$%%|%q", {}, "%|%q"},
      {"%$", {}, ""},
      {"x%$", {}, "x%$"},  // only a leading "%$" switches the mode on
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST(BoundedPrintf, CutsAtTheBound) {
  std::string long_text(300, 'x');
  char buf[256];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(BoundedPrintf(buf, 256, "%s", long_text.c_str()), 255);
  EXPECT_EQ(std::string(buf), std::string(255, 'x'));

  // Cut inside a number, a padding and a p conversion, and formatting stops cleanly.
  EXPECT_EQ(Format("%d", {123456}, 4), "123");
  EXPECT_EQ(Format("ab%09d", {1}, 6), "ab000");
  EXPECT_EQ(Format("%p", {1, 2}, 11), "00000002:0");
  // A huge width only pads up to the cut.
  EXPECT_EQ(Format("%99999999999d", {1}, 8), "       ");
}

TEST(BoundedPrintf, TinyBuffers) {
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(BoundedPrintf(buf, 1, "abc"), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '#');

  buf[0] = '#';
  EXPECT_EQ(BoundedPrintf(buf, 0, "abc"), 0);
  EXPECT_EQ(BoundedPrintf(buf, -5, "abc"), 0);
  EXPECT_EQ(buf[0], '#');  // nothing written
}

TEST(BoundedPrintf, NullFormat) {
  char buf[16];
  EXPECT_EQ(BoundedPrintf(buf, sizeof buf, nullptr, 1, 2), 6);
  EXPECT_STREQ(buf, "<null>");
}

TEST(BoundedPrintf, ValueTextMayFormatInTurn) {
  ScopedServices<ModulesServices> modules(Modules());
  // The value's text is made by a nested call that itself formats, as a real module value would.
  modules->QelValueToText = [](char* out, int32_t room, const QelValue* v) -> int32_t {
    return BoundedPrintf(out, room + 1, "<%d:%s>", v->data, "val");
  };
  const QelValue v{3, 77};
  EXPECT_EQ(Format("a %v b %d", {&v, 5}), "a <77:val> b 5");
  // The value's text is cut to the room that is left, and the outer call goes on counting right.
  EXPECT_EQ(Format("ab%vcd", {&v}, 6), "ab<77");
  // An owner that claims more than the room cannot push the output past the buffer.
  modules->QelValueToText = [](char* out, int32_t room, const QelValue*) -> int32_t {
    for (int32_t i = 0; i < room; ++i) out[i] = 'z';
    return 1000;
  };
  EXPECT_EQ(Format("x%vy", {&v}, 8), "xzzzzzz");
}

TEST(BoundedPrintf, TypedArgumentsFromCallers) {
  char buf[64];
  const std::string name = "pigutl";
  const unsigned char bytes[] = {'o', 'k', 0};
  uint16_t small = 65535;
  int64_t wide = 0x100000005;  // a word keeps the low 32 bits
  BoundedPrintf(buf, sizeof buf, "%s, %d %s %u %d %d", name, 2002, bytes, small, wide, true);
  EXPECT_STREQ(buf, "pigutl, 2002 ok 65535 5 1");
}

}  // namespace
