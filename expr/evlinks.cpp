#include "expr/evlinks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace {

int NoSymbolName(uint32_t, char* buf, int size) {
  if (size > 0) buf[0] = 0;
  return 0;
}
uint32_t NoInternSymbol(const char*, int) { return 0; }
MemHandle NoRecord(uint32_t) { return 0; }
void NoRelease(uint32_t) {}
int NoNode(uint32_t) { return 0; }
void NoStatus(uint16_t) {}
void NoAlert(int) {}

// Seconds since 31 December 1899 in local standard time; the wall clock is taken as standard time until
// the locale module adds the zone offset.
uint32_t WallClockDateTime() {
  return static_cast<uint32_t>(plat::GetWallClockSeconds() + 2209075200LL);
}

}  // namespace

ExprLinks DefaultExprLinks() {
  ExprLinks l{};
  l.symbol_name = NoSymbolName;
  l.intern_symbol = NoInternSymbol;
  l.get_record = NoRecord;
  l.release_record = NoRelease;
  l.loaded_record_handle = NoRecord;
  l.node_is_valid = NoNode;
  l.set_interpreter_status = NoStatus;
  l.current_date_time = WallClockDateTime;
  l.format_number = FormatNumberDefault;
  l.show_alert = NoAlert;
  return l;
}

ExprLinks g_expr_links = DefaultExprLinks();

char* FormatNumberDefault(double x, uint32_t flags, char* buf) {
  char decimal = '.';
  switch (flags & 0x300) {
    case 0x200: decimal = ','; break;
    default: break;  // 0x100, 0x300 and the locale's (the point until the locale module says otherwise)
  }
  char thousands = ',';
  if ((flags & 0x3000) == 0x1000) thousands = '.';
  int d = (flags & 0x800) ? static_cast<int>(flags & 0x1F) : 0;
  char* out = buf;
  const bool negative = std::signbit(x);
  if (negative) *out++ = '-';
  if (!std::isfinite(x)) {
    *out++ = '#';
    *out = 0;
    return buf;
  }
  // Fixed-point digits as the C library gives them, then at most 15 significant digits.
  char digits[400];
  int point = 0, sign = 0;
  if (fcvt_r(x, d, &point, &sign, digits, sizeof digits) != 0) digits[0] = 0;
  if (point + d > 15) {
    d = 15 - point;
    if (d < 0) d = 0;
    if (fcvt_r(x, d, &point, &sign, digits, sizeof digits) != 0) digits[0] = 0;
  }
  if (point + d + 2 > 90) {
    *out++ = '#';
    *out = 0;
    return buf;
  }
  std::string_view dv(digits);
  char shifted[512];
  if (point < 0) {
    size_t pad = static_cast<size_t>(-point);
    std::memset(shifted, '0', pad);
    std::memcpy(shifted + pad, dv.data(), dv.size());
    shifted[pad + dv.size()] = 0;
    dv = std::string_view(shifted, pad + dv.size());
    point = 0;
  }
  std::string padded;
  if (flags & 0x600000) {
    int p = static_cast<int>((flags >> 16) & 0x1F) - point + 1;
    if (p > 0) {
      padded.assign(static_cast<size_t>(p), '0');
      padded.append(dv);
      dv = padded;
      point += p;
    }
  }
  bool wrote_integer = false;
  if (dv.empty()) {
    *out++ = '0';
    wrote_integer = true;
  } else if (point > 0) {
    const bool group = (flags & 0x8000) && thousands;
    int first = point % 3 == 0 ? 3 : point % 3;
    for (int i = 0; i < point && i < static_cast<int>(dv.size()); ++i) {
      if (group && i > 0 && (i - first) % 3 == 0) *out++ = thousands;
      *out++ = dv[static_cast<size_t>(i)];
    }
    wrote_integer = true;
  }
  if (d > 0) {
    char* mark = out;
    *out++ = decimal;
    std::string_view decimals = dv.size() > static_cast<size_t>(point) ? dv.substr(static_cast<size_t>(point))
                                                                       : std::string_view();
    if (decimals.size() > static_cast<size_t>(d)) decimals = decimals.substr(0, static_cast<size_t>(d));
    if (!(flags & 0x80)) {
      while (!decimals.empty() && decimals.back() == '0') decimals.remove_suffix(1);
    }
    std::memcpy(out, decimals.data(), decimals.size());
    out += decimals.size();
    if (decimals.empty()) {
      out = mark;
      if (!wrote_integer) *out++ = '0';
    }
  }
  *out = 0;
  if (negative) {
    bool only_zeros = true;
    for (const char* p = buf + 1; *p; ++p) {
      if (*p != '0' && *p != decimal && *p != thousands) only_zeros = false;
    }
    if (only_zeros) std::memmove(buf, buf + 1, std::strlen(buf));
  }
  return buf;
}
