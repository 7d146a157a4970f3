// Numbers, dates and synchronisation: the elementary functions, rounding, remainders, the random
// generator, day numbers and their calendar dates, and the relays of sync points and the time-out.
#include <cmath>
#include <cstring>

#include "base/intl_w.h"
#include "base/node.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "shell/services.h"

// Truncates toward zero: 2147483647.9 gives 2147483647. The range test comes first because casting
// an out-of-range double is undefined in C++.
int32_t RealToInt32(double x) {
  // Every real in (-2^31 - 1, 2^31) truncates into range; NaN fails both comparisons.
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

MemHandle NewTextResult(const char* text, size_t n) {
  // The limit keeps n + 1 inside int32_t: 0x7FFFFFFE plus the terminator is 0x7FFFFFFF. A longer
  // text, like a failed allocation, yields 0.
  if (n > 0x7FFFFFFE) return 0;
  MemHandle h = MemAlloc(static_cast<int32_t>(n + 1), kMemMovable);
  if (!h) return 0;
  char* p = static_cast<char*>(MemLock(h));
  if (n) std::memcpy(p, text, n);
  p[n] = 0;
  MemUnlock(h);
  return h;
}

namespace {
// A copy of the value converted to the type (the value converts as any other value does).
Value ConvertedCopy(const Value* v, int type) {
  // The conversion works on a copy so that the caller's argument keeps its type. Whoever receives
  // the copy has to call FreeValue on it.
  Value c;
  CopyValue(&c, v);
  ConvertValue(&c, type);
  return c;
}
}  // namespace

int32_t ValueAsInteger(const Value* v) {
  if (ValueType(v) == kValueInteger) return ValueInteger(v);
  Value c = ConvertedCopy(v, kValueInteger);
  // The type is tested again after the conversion; a value that did not become an integer counts
  // as 0.
  const int32_t n = ValueType(&c) == kValueInteger ? ValueInteger(&c) : 0;
  FreeValue(&c);
  return n;
}

double ValueAsReal(const Value* v) {
  if (ValueType(v) == kValueInteger) return ValueInteger(v);
  if (ValueType(v) == kValueReal) return ValueReal(v);
  Value c = ConvertedCopy(v, kValueReal);
  const double r = ValueType(&c) == kValueReal ? ValueReal(&c) : 0.0;
  FreeValue(&c);
  return r;
}

// ---- Random numbers: the linear congruential generator, 15 bits of output a step.

namespace {
uint32_t g_random_state = 1;
}  // namespace

void SeedRandom(uint32_t seed) { g_random_state = seed; }

int32_t NextRandom() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Bits 16 to 30 are handed
  // out, as the low bits repeat in short cycles. From state 1 the next state is 2745024 and the
  // result 41.
  g_random_state = g_random_state * 214013u + 2531011u;
  return static_cast<int32_t>((g_random_state >> 16) & 0x7FFF);
}

// ---- Day numbers. Day 25568 is 1 January 1970; the civil-calendar arithmetic counts from there.

uint32_t ClampDayNumber(int32_t day) {
  // A negative day becomes a huge unsigned number and so ends at kLastDay, not kFirstDay; 0 ends
  // at kFirstDay.
  const auto d = static_cast<uint32_t>(day);
  return d < kFirstDay ? kFirstDay : d > kLastDay ? kLastDay : d;
}

void DayNumberToDate(int64_t day, int* year, int* month, int* dayOfMonth, int* weekday) {
  const int64_t z = day - kFirstDay + 719468;  // days since 1 March of year 0
  // An era is 400 years or 146097 days. The adjustment makes the division round down for days
  // before year 0, so doe stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 1 January 1970, z is 719468, era 4, doe
  // 135080 and yoe 369; then doy is 306, mp 10, and the date comes out as day 1, month 1.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Years here begin in March, so January and February belong to the next calendar year: 369 +
  // 1600 + 1 is 1970.
  if (year) *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  if (month) *month = static_cast<int>(m);
  if (dayOfMonth) *dayOfMonth = static_cast<int>(d);
  // 1 January 1970 was a Thursday.
  if (weekday) *weekday = static_cast<int>((((day - kFirstDay) % 7) + 7 + 4) % 7);
}

int64_t DateToDayNumber(int64_t year, int64_t month, int64_t dayOfMonth) {
  // Days past the month's end run on into the next month.
  const int64_t y = year - (month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Counting months from March puts the leap day at the very end of the year, so the month lengths
  // need no leap-year test. January becomes 10.
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kFirstDay + dayOfMonth - 1;
}

namespace {

double Real(const Value* v) { return ValueAsReal(v); }
// Unlike Real, this converts nothing: a value that is not an integer, a real included, reads as 0.
int32_t Int(const Value* v) { return ValueType(v) == kValueInteger ? ValueInteger(v) : 0; }

// ---- Elementary functions.

Value* Abs(Value* result, int argc, Value* argv) {
  if (argc < 1) return result;
  if (ValueType(&argv[0]) == kValueReal) {
    SetValueReal(std::fabs(ValueReal(&argv[0])), result);
  } else {
    const int32_t n = Int(&argv[0]);
    const auto negated = static_cast<int32_t>(0u - static_cast<uint32_t>(n));  // -2147483648 stays itself
    SetValueInteger(n > negated ? n : negated, result);
  }
  return result;
}

int32_t IntPart(int argc, Value* argv) {
  if (argc < 1) return 0;
  // Reals lose their fraction toward zero, so -2.7 gives -2.
  return ValueType(&argv[0]) == kValueReal ? RealToInt32(ValueReal(&argv[0])) : Int(&argv[0]);
}

int32_t Sign(int argc, Value* argv) {
  if (argc < 1) return 0;
  const double x = ValueType(&argv[0]) == kValueReal ? ValueReal(&argv[0]) : Int(&argv[0]);
  return x < 0 ? -1 : x > 0 ? 1 : 0;
}

// F is a template argument, so each elementary function becomes a handler of its own. A missing
// argument gives 0.0 without calling F; outside a function's domain the result is what the library
// returns, such as NaN for Ln of -1.
template <double (*F)(double)>
double Unary(int argc, Value* argv) {
  return argc < 1 ? 0.0 : F(Real(&argv[0]));
}
double Atan(double x) { return std::atan2(x, 1.0); }
double Exp10(double x) { return std::pow(10.0, x); }
// The sign is dropped first, so -9 gives 3 instead of NaN.
double SqrtAbs(double x) { return std::sqrt(std::fabs(x)); }
double Cos(double x) { return std::cos(x); }
double Sin(double x) { return std::sin(x); }
double Tan(double x) { return std::tan(x); }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }

double Round(int argc, Value* argv) {
  if (argc < 1) return 0.0;
  const double r = Real(&argv[0]);
  double factor = 1.0;
  if (argc >= 2) {
    const int32_t places = Int(&argv[1]);
    // The magnitude is taken in unsigned arithmetic because negating -2147483648 would overflow
    // int32_t.
    uint32_t e = places < 0 ? 0u - static_cast<uint32_t>(places) : static_cast<uint32_t>(places);
    double base = 10.0;
    // Raises 10 to the power e by squaring: 5 is binary 101, so factor takes in 10 and then 10000.
    // Negative places invert it, and rounding 1270 to -2 places gives 1300.
    for (; e; e >>= 1) {
      if (e & 1) factor *= base;
      base *= base;
    }
    if (places < 0) factor = 1.0 / factor;
  }
  double v = r * factor;
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The whole part stays a double, so it
  // is not limited to the int32_t range.
  v = v > 0 ? v + 0.5 : v - 0.5;
  double i = 0;
  std::modf(v, &i);
  // A sum that lands a hair below the next integer is taken as that integer.
  if (std::fabs(v) - std::fabs(i) >= 0.99999999) i = v > 0 ? i + 1 : i - 1;
  return i / factor;
}

Value* Mod(Value* result, int argc, Value* argv) {
  if (argc < 2) return result;
  if (ValueType(&argv[0]) == kValueReal || ValueType(&argv[1]) == kValueReal) {
    SetValueReal(std::fmod(Real(&argv[0]), Real(&argv[1])), result);
    return result;
  }
  const int32_t a = Int(&argv[0]);
  const int32_t b = Int(&argv[1]);
  // A zero divisor gives 0. -2147483648 % -1 overflows in C++, so its true remainder, 0, is
  // supplied directly. Otherwise the sign follows the dividend: -7 and 3 give -1.
  SetValueInteger(b == 0 || (a == INT32_MIN && b == -1) ? 0 : a % b, result);
  return result;
}

Value* Random(Value* result, int argc, Value* argv) {
  double lo = argc > 0 ? Real(&argv[0]) : 0.0;
  double hi = argc > 1 ? Real(&argv[1]) : 0.0;
  double units = argc > 2 ? std::fabs(Real(&argv[2])) : 0.0;
  if (lo > hi) std::swap(lo, hi);
  if (units == 0) {
    // Dividing by 32767, the largest output, lets both ends of the range come up.
    SetValueReal((hi - lo) * (NextRandom() / 32767.0) + lo, result);
    return result;
  }
  // Pulls hi down to the last whole step from lo: 1 to 10 in units of 4 gives n = 2 and hi = 9.
  const int32_t n = RealToInt32((hi - lo) / units);
  hi = lo + n * units;
  // Divided by 32768 here, so r stays below 1 and k cannot pass the last step. In the example 12 *
  // r / 4 truncates to 0, 1 or 2, which gives 1, 5 or 9.
  const double r = NextRandom() / 32768.0;
  const int32_t k = RealToInt32(((hi - lo + units) * r) / units);
  const double v = k * units + lo;
  // A whole result is returned as an integer even when the units are fractional: steps of 0.5 can
  // give integer 1 or real 1.5.
  if (std::fabs(v) < 2147483647.0 && v == std::floor(v))
    SetValueInteger(static_cast<int32_t>(v), result);
  else
    SetValueReal(v, result);
  return result;
}

// ---- Dates.

uint32_t DayArg(int argc, Value* argv) { return ClampDayNumber(argc > 0 ? Int(&argv[0]) : 0); }

template <int32_t (*Format)(char*, int32_t, DateTime)>
MemHandle DateText(int argc, Value* argv) {
  char buffer[64];
  // Days become seconds in 32-bit unsigned arithmetic. Day 49710 is the last whose product fits,
  // so a kLastDay above that would wrap.
  const int32_t n = Format(buffer, sizeof buffer, DayArg(argc, argv) * 86400u);
  return n > 0 ? NewTextResult(buffer, static_cast<size_t>(n)) : 0;
}

template <int Part>
int32_t DatePart(int argc, Value* argv) {
  int parts[4] = {};
  // The order of these pointers fixes the meaning of Part: 0 is the day, 1 the month, 2 the year
  // and 3 the weekday, with Sunday as 0.
  DayNumberToDate(DayArg(argc, argv), &parts[2], &parts[1], &parts[0], &parts[3]);
  return parts[Part];
}

template <int32_t Group, int Part>
MemHandle DateName(int argc, Value* argv) {
  char buffer[64];
  // Months count from 1 and weekdays from 0, so only months are shifted down: January loads string
  // 1184, Sunday 1200.
  const int32_t n = LoadResString(buffer, sizeof buffer, Group + DatePart<Part>(argc, argv) - (Part == 1), 0);
  return n > 0 ? NewTextResult(buffer, static_cast<size_t>(n)) : 0;
}

int32_t DateToNum(int argc, Value* argv) {
  if (argc < 3) return static_cast<int32_t>(kFirstDay);
  int64_t day = Int(&argv[0]);
  int64_t month = Int(&argv[1]);
  int64_t year = Int(&argv[2]);
  // Two-digit years 70 to 99 mean 1970 to 1999; smaller years and 100 to 1969 give the first day.
  if (year < 70 || (year >= 100 && year < 1970)) return static_cast<int32_t>(kFirstDay);
  if (year < 100) year += 1900;
  if (year > 2036) return static_cast<int32_t>(kLastDay);
  month = month < 1 ? 1 : month > 12 ? 12 : month;
  // The day is held to 31 whatever the month, so 31 April comes out as 1 May.
  day = day < 1 ? 1 : day > 31 ? 31 : day;
  const int64_t n = DateToDayNumber(year, month, day);
  return static_cast<int32_t>(n > kLastDay ? kLastDay : n);
}

// ---- Synchronisation and the time-out, relayed to the engine.

constexpr uint32_t kInteractionType = 4;
constexpr int32_t kLongestIdleStep = 32767;

bool IsExitIconContext() {
  const uint32_t context = Engine().ContextIcon;
  const uint32_t exit = Engine().GetExitIcon() & 0xFFFF;
  // Only the low 16 bits decide: context 0x00020015 matches exit icon 0x0015. A zero low word
  // means there is no exit icon to match.
  return exit != 0 && context == ((context & 0xFFFF0000u) | exit);
}

int32_t SyncPoint(int argc, Value* argv) {
  if (IsExitIconContext()) return 0;
  const uint32_t context = Engine().ContextIcon;
  const uint32_t type = context ? NodeGetType(context) : 0;
  int32_t mode = 1;
  if (argc > 0 && Int(&argv[0]) == 1) mode = 2;
  // Argument 2 gives mode 3 inside an Interaction and falls back to mode 2 elsewhere. Without an
  // argument, or with another value, the mode stays 1.
  if (argc > 0 && Int(&argv[0]) == 2) mode = type == kInteractionType ? 3 : 2;
  Engine().SetPendingSyncPoint(mode, context);
  // Mode 1 reports the point as reached at once for these icon types; otherwise it is only left
  // pending.
  if (mode == 1 && ((type >= 4 && type <= 8) || type == 15))
    Engine().SyncPointReached(mode, static_cast<int32_t>(type), context);
  return 0;
}

int32_t SyncWait(int argc, Value* argv) {
  if (IsExitIconContext() || Engine().IsSyncClockStopped()) return 0;
  const double seconds = argc > 0 ? Real(&argv[0]) : 0.0;
  const uint32_t context = Engine().ContextIcon;
  Engine().BeginKernelWait();
  // Messages and idle work keep running during the wait. A close request or a change of the
  // current icon ends it early, by break and not by return, so that EndKernelWait still pairs with
  // BeginKernelWait.
  while (!Engine().SyncSecondsReached(seconds)) {
    if (Shell().PumpOneMessage() == kPumpCloseRequest) break;
    Engine().IdleStep(kLongestIdleStep);
    if (Engine().ContextIcon != context) break;
  }
  Engine().EndKernelWait();
  return 0;
}

int32_t TimeOutGoTo(int argc, Value* argv) {
  Engine().SetTimeOutGoTo(argc > 0 ? static_cast<uint32_t>(Int(&argv[0])) : 0);
  return 0;
}

}  // namespace

void InstallMathFunctions() {
  SetSysFuncHandler(31000, Abs);
  SetSysFuncHandler(31001, IntPart);
  SetSysFuncHandler(31002, Unary<Atan>);
  SetSysFuncHandler(31003, Unary<Cos>);
  SetSysFuncHandler(31004, Unary<Sin>);
  SetSysFuncHandler(31005, Unary<Tan>);
  SetSysFuncHandler(31006, Unary<Exp>);
  SetSysFuncHandler(31007, Unary<Ln>);
  SetSysFuncHandler(31008, Unary<Exp10>);
  SetSysFuncHandler(31009, Unary<Log10>);
  SetSysFuncHandler(31010, Sign);
  SetSysFuncHandler(31011, Unary<SqrtAbs>);
  SetSysFuncHandler(31013, Round);
  SetSysFuncHandler(31014, Mod);
  SetSysFuncHandler(31042, Random);
  SetSysFuncHandler(31094, Unary<Asin>);
  SetSysFuncHandler(31095, Unary<Acos>);
  // Handlers that return a text handle are registered through the text variant, the numeric ones
  // through SetSysFuncHandler.
  SetSysFuncTextHandler(31033, DateText<FormatShortDate>);
  SetSysFuncTextHandler(31034, DateText<FormatLongDate>);
  SetSysFuncHandler(31035, DatePart<0>);
  SetSysFuncHandler(31036, DatePart<1>);
  SetSysFuncHandler(31037, DatePart<2>);
  SetSysFuncTextHandler(31038, DateName<1200, 3>);
  SetSysFuncTextHandler(31039, DateName<1184, 1>);
  SetSysFuncHandler(31040, DateToNum);
  SetSysFuncHandler(31120, SyncPoint);
  SetSysFuncHandler(31121, SyncWait);
  SetSysFuncHandler(31105, TimeOutGoTo);
}
