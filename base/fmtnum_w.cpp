/*
 * Turns a double into text with a chosen number of decimals, digit grouping, separators and
 * padding. FormatNumber rounds through FixedDigits, which yields bare digits and a point position,
 * then lays out the integer part and the decimals in a string and copies that to the caller's
 * buffer. The buffer's size is not checked here, so it needs kFormatNumberBufferSize bytes.
 */
#include "base/fmtnum_w.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/intl_w.h"

namespace {

// The fixed-point conversion: the digits of |x| rounded to d decimals, with the position of the point
// (negative when zeros follow the point before the first digit).
void FixedDigits(double x, int d, std::string* digits, int* point) {
  // The largest double has 309 integer digits; with a point and at most 31 decimals it still fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(x));
  std::string s(buf);
  size_t dot = s.find('.');
  std::string whole = dot == std::string::npos ? s : s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (whole != "0") {
    *digits = whole + frac;
    *point = static_cast<int>(whole.size());
    return;
  }
  // 0.05 with d = 2 gives digits 5 and point -1, while 12.5 gives digits 1250 and point 2.
  size_t k = frac.find_first_not_of('0');
  if (k == std::string::npos) {
    // Rounds to nothing: d zero decimals, point at 0.
    *digits = frac;
    *point = 0;
    return;
  }
  *digits = frac.substr(k);
  *point = -static_cast<int>(k);
}

}  // namespace

char DecimalSeparatorChar(uint32_t flags) {
  switch (flags & kFmtDecimalCharMask) {
    case 0x100: case 0x300: return '.';
    case 0x200: return ',';
    default: return g_locale.decimal_char;
  }
}

char ThousandsSeparatorChar(uint32_t flags) {
  switch (flags & kFmtThousandsCharMask) {
    case 0x1000: return '.';
    case 0x2000: case 0x3000: return ',';
    default: return g_locale.thousands_char;
  }
}

char* FormatNumber(double x, uint32_t f, char* buffer) {
  char thousands = ThousandsSeparatorChar(f), decimal = DecimalSeparatorChar(f);
  int d = (f & kFmtUseDecimals) ? static_cast<int>(f & kFmtDecimalsMask) : 0;
  std::string out;
  bool negative = std::signbit(x) && !std::isnan(x);
  if (negative) out.push_back('-');
  if (std::isinf(x) || std::isnan(x)) {
    out.push_back('#');
  } else {
    std::string digits;
    int point;
    FixedDigits(x, d, &digits, &point);
    // 123456.789 with d = 11 has point + d = 17, so d drops to 9 and x itself is rounded again,
    // not the digits already rounded.
    if (point + d > 15) {
      d = 15 - point > 0 ? 15 - point : 0;  // no more than 15 significant digits
      FixedDigits(x, d, &digits, &point);
    }
    if (point < 0) {
      digits.insert(0, static_cast<size_t>(-point), '0');
      point = 0;
    }
    // Longer numbers become #, which bounds the text: 88 integer digits with 29 group separators
    // and a sign take 118 characters.
    if (point + d + 2 > 90) {
      out.push_back('#');
    } else {
      if (f & kFmtPad) {
        // The field holds one less than the wanted integer digits: field 2 with point 1 gives p =
        // 2, so 5 becomes 005.
        int p = static_cast<int>((f >> kFmtMinDigitsShift) & 0x1F) - point + 1;
        if (p > 0) {
          digits.insert(0, static_cast<size_t>(p), '0');
          point += p;
        }
      }
      bool integer_written = false;
      if (digits.empty()) {
        out.push_back('0');
        integer_written = true;
      } else if (point > 0) {
        // Point 7 gives first = 1 and separators before indexes 1 and 4, as in 1,234,567.
        int first = point % 3 ? point % 3 : 3;
        for (int i = 0; i < point; ++i) {
          if (i > 0 && (i - first) % 3 == 0 && (f & kFmtGroup) && thousands) out.push_back(thousands);
          out.push_back(i < static_cast<int>(digits.size()) ? digits[i] : '0');
        }
        integer_written = true;
      }
      if (d > 0) {
        std::string decimals = point < static_cast<int>(digits.size()) ? digits.substr(point) : "";
        decimals.resize(static_cast<size_t>(d), '0');
        if (!(f & kFmtKeepZeros)) {
          size_t last = decimals.find_last_not_of('0');
          decimals = last == std::string::npos ? "" : decimals.substr(0, last + 1);
        }
        // Without padding, 0.5 is written as .5; a lone 0 appears only when no decimals are left
        // either.
        if (!decimals.empty()) {
          if (decimal) out.push_back(decimal);
          out += decimals;
        } else if (!integer_written) {
          out.push_back('0');
        }
      }
    }
  }
  // A minus before nothing but zeros and separators is dropped.
  if (negative && out.find_first_not_of(std::string("0") + thousands + decimal, 1) == std::string::npos) out.erase(0, 1);
  out.copy(buffer, out.size());
  buffer[out.size()] = 0;
  return buffer;
}

char* FormatReal(double x, uint32_t flags, char* buffer) { return FormatNumber(x, flags, buffer); }
