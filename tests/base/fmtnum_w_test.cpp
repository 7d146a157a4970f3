/*
 * Checks number-to-text conversion as a table of value, flag word and expected text, then with
 * changed locale characters. Both tests work on the global g_locale, which the formatter reads for
 * its separators, so each sets it to defaults before formatting.
 */
#include "base/fmtnum_w.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/intl_w.h"

namespace {
// The string is built before the local buffer goes out of scope.
std::string Fmt(double x, uint32_t flags) {
  char buf[kFormatNumberBufferSize];
  return FormatNumber(x, flags, buf);
}
}  // namespace

TEST(FormatNumber, FlagTable) {
  g_locale = LocaleSettings{};
  // Rounding comes before trimming: 0.001 at two decimals is all zeros, so 0x802 leaves "0" while
  // 0x882 keeps ".00".
  struct Case {
    double x;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {1234567.891, 0x8802, "1,234,567.89"},
      {0.5, kFmtDefault, ".5"},
      {2.50, kFmtDefault, "2.5"},
      {3, kFmtDefault, "3"},
      {0.5, kFmtDefault | 0x200000, "0.5"},
      {7, kFmtDefault | 0x200000 | (2u << 16), "007"},
      {1e100, kFmtDefault, "#"},
      {-1e100, kFmtDefault, "-#"},
      {12345678901234.5678, kFmtDefault, "12345678901234.6"},  // 15 significant digits
      {2.5, 0x882, "2.50"},                                     // keep trailing zeros
      {2.5, 0x802 | 0x200, "2,5"},                              // ',' as decimal character
      {1234567, 0x8000 | 0x1000, "1.234.567"},                  // '.' as thousands character
      {123, 0x8000, "123"},
      {1234, 0x8000, "1,234"},
      {0, kFmtDefault, "0"},
      {-0.0000001, 0x802, "0"},  // a minus before nothing but zeros goes
      {-2.25, 0x802, "-2.25"},
      {0.001, 0x802, "0"},
      {0.001, 0x882, ".00"},
      {0.0123, 0x804, ".0123"},
      {-5, 0, "-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(c.x, c.flags), c.text) << c.x << " flags " << std::hex << c.flags;
  EXPECT_EQ(Fmt(std::numeric_limits<double>::infinity(), kFmtDefault), "#");
  EXPECT_EQ(Fmt(std::nan(""), kFmtDefault), "#");
  EXPECT_EQ(Fmt(-std::numeric_limits<double>::infinity(), 0), "-#");
}

TEST(FormatNumber, LocaleCharacters) {
  g_locale = LocaleSettings{};
  g_locale.decimal_char = ',';
  g_locale.thousands_char = '.';
  EXPECT_EQ(Fmt(1234.5, 0x8801), "1.234,5");
  // Separator bits in the flags override the locale, which here has the two characters swapped.
  EXPECT_EQ(DecimalSeparatorChar(0x300), '.');
  EXPECT_EQ(ThousandsSeparatorChar(0x3000), ',');
  // Restores the global for the size check below and for later tests.
  g_locale = LocaleSettings{};
  // The longest text fits the buffer the callers give.
  EXPECT_LT(Fmt(-8.8e87, 0x8000 | 0x600000 | (31u << 16)).size(), size_t(kFormatNumberBufferSize));
}
