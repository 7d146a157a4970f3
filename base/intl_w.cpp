/*
 * Reads the user's number, date and time conventions from the [intl] profile section and converts
 * between DateTime values, calendar fields and text. ReadLocaleSettings fills g_locale and the
 * shared character sets once per call, while the date and time formatters ask the profile
 * themselves through ReadIntlSetting. Splitting and formatting go through Fields, which undoes the
 * shift that GetCurrentDateTime and MakeDateTime apply, so these must agree on StandardOffset and
 * the epoch constant. The Japanese additions depend on the language mode at the moment of the
 * call, so that mode has to be set before ReadLocaleSettings runs.
 */
#include "base/intl_w.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/aprintf.h"
#include "base/str.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/vinstall.h"

LocaleSettings g_locale;

namespace {

// While TZ is unset, tzset reads the system's zone file again on every call, and every list and property
// list a calculation makes is stamped with the time. The file is read once until TZ is set or someone else
// moved the zone (glibc's own check of a set TZ is cheap, so that case always asks).
void ZoneSet() {
  static bool unset_asked = false;
  static long zone_seen = 0;
  if (!std::getenv("TZ")) {
    // A changed timezone means that other code ran tzset or mktime under another zone, so the
    // cached answer no longer holds.
    if (unset_asked && timezone == zone_seen) return;
    tzset();
    unset_asked = true;
    zone_seen = timezone;
    return;
  }
  // Forgetting the earlier reading makes the system's zone load again once TZ is removed.
  unset_asked = false;
  tzset();
}

// Offset of local standard time, seconds west of Greenwich, daylight saving not included.
int64_t StandardOffset() {
  ZoneSet();
  return static_cast<int64_t>(timezone);
}

// The upper limit falls in February 2036; later moments all become 0xFFFFFFFF, and moments before
// the epoch become 0.
DateTime ClampDateTime(int64_t v) {
  // Kept as a u32 in stored forms; past its range it saturates instead of wrapping.
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<DateTime>(v);
}

// Turns a DateTime back into a UTC instant and splits it in local time, with daylight saving
// applied where the zone has it. With a zone offset of 0, t = 2209075200 gives instant 0, which is
// 1 January 1970. Earlier instants are refused, so a t of 0 in that zone yields false and leaves
// out unset. StandardOffset has to run first, because localtime_r need not load the zone itself.
bool Fields(DateTime t, std::tm* out) {
  int64_t instant = int64_t{t} + StandardOffset() - kDateTimeEpochOffset;
  if (instant < 0) return false;
  std::time_t tt = static_cast<std::time_t>(instant);
  return localtime_r(&tt, out) != nullptr;
}

// Joins the user's own text, the fallback and, in Japanese mode, the double-byte forms, so the
// usual character is still recognised when the profile names another. The set must hold 43 bytes:
// 42 of text and the NUL.
void BuildSet(char* set, const char* profile_text, const char* fallback, const char* japanese) {
  std::string s = profile_text;
  s += fallback;
  if (InJapaneseMode()) s += japanese;
  if (s.size() > 42) s.resize(42);
  std::memcpy(set, s.c_str(), s.size() + 1);
}

// Appends text while at least 2 bytes of room remain, keeping the last for the NUL.
struct Out {
  char* buf;
  int32_t size;
  int32_t len = 0;
  // A negative n means the whole NUL-terminated string. The NUL is rewritten after each call, so
  // buf is a valid string at any point, provided size is at least 1.
  void put(const char* s, int32_t n = -1) {
    if (n < 0) n = static_cast<int32_t>(std::strlen(s));
    for (int32_t i = 0; i < n && size - len >= 2; ++i) buf[len++] = s[i];
    buf[len] = 0;
  }
  void num(const char* format, int value) {
    char tmp[32];
    BoundedPrintf(tmp, sizeof tmp, format, value);
    put(tmp);
  }
  void res(int32_t id) {
    char tmp[128];
    int32_t n = LoadResString(tmp, sizeof tmp, id, 0);
    put(tmp, n);
  }
};

}  // namespace

// Returns the length of the text stored. When no host path for WIN.INI can be worked out, the
// default is copied instead, cut to size - 1 bytes, so callers get a terminated string either way.
int32_t ReadIntlSetting(const char* key, const char* default_value, char* buffer, int32_t size) {
  if (!buffer || size < 1) return 0;
  char windows[plat::MAX_PATH];
  plat::vinstall::HostPath path;
  std::string ini;
  if (plat::GetWindowsDirectoryA(windows, sizeof windows) < sizeof windows) {
    std::string win = std::string(windows) + "\\WIN.INI";
    if (plat::vinstall::Resolve(win.c_str(), &path) == 0) ini = path.full();
  }
  if (ini.empty()) {
    std::strncpy(buffer, default_value, size - 1);
    buffer[size - 1] = 0;
    return static_cast<int32_t>(std::strlen(buffer));
  }
  return static_cast<int32_t>(
      plat::GetPrivateProfileStringA("intl", key, default_value, buffer, static_cast<plat::DWORD>(size), ini.c_str()));
}

int ReadLocaleSettings() {
  char dec[16], tho[16], lst[16];
  ReadIntlSetting("sDecimal", ".", dec, sizeof dec);
  ReadIntlSetting("sThousand", ",", tho, sizeof tho);
  ReadIntlSetting("sList", ",", lst, sizeof lst);
  // Resetting the structure first drops whatever an earlier call left in it.
  g_locale = LocaleSettings{};
  // Only the first byte of a setting becomes the character used; the whole text goes into the
  // recognition set below.
  g_locale.decimal_char = dec[0];
  g_locale.thousands_char = tho[0];
  g_locale.list_char = lst[0];
  BuildSet(LocaleDecimalChars, dec, ".", "\x81\x42\x81\x44");
  BuildSet(g_locale.thousands_chars, tho, ",", "\x81\x41");
  BuildSet(g_locale.list_chars, lst, ",", "\x81\x41");
  BuildSet(LocaleSignChars, "", "+-", "\x81\x7B\x81\x5B");
  BuildSet(LocaleDigitChars, "", "0123456789",
           "\x82\x4F\x82\x50\x82\x51\x82\x52\x82\x53\x82\x54\x82\x55\x82\x56\x82\x57\x82\x58");
  return 1;
}

DateTime GetCurrentDateTime() {
  return ClampDateTime(plat::GetWallClockSeconds() - StandardOffset() + kDateTimeEpochOffset);
}

// Month counts from 1 and year is the full year. mktime normalises days out of range, so 31 April
// becomes 1 May. A failed conversion gives 0, the same value as 31 December 1899.
DateTime MakeDateTime(int day, int month, int year) {
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  tm.tm_isdst = 0;
  int64_t local_offset = StandardOffset();
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return 0;
  // mktime with daylight saving off gives the instant of standard-time midnight.
  return ClampDateTime(static_cast<int64_t>(t) - local_offset + kDateTimeEpochOffset);
}

// A null pointer skips that part. If t cannot be split, no output is written, so callers should
// preset their variables.
void SplitDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second, DateTime t) {
  std::tm tm;
  if (!Fields(t, &tm)) return;
  if (year) *year = tm.tm_year + 1900;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec;
}

// Selector 0 gives the day, 1 the month and 2 the full year; 0 stands for another selector or a
// date that cannot be split.
int GetDatePart(DateTime t, int selector) {
  std::tm tm;
  if (!Fields(t, &tm)) return 0;
  switch (selector) {
    case 0: return tm.tm_mday;
    case 1: return tm.tm_mon + 1;
    case 2: return tm.tm_year + 1900;
    default: return 0;
  }
}

int32_t GetDayOrMonthName(char* buffer, int32_t size, DateTime t, int which) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  std::tm tm;
  if (!Fields(t, &tm)) return 0;
  // Weekdays count from Sunday as 0 and months from January as 0, so the names occupy string
  // resources 1200 to 1206 and 1184 to 1195.
  if (which == 0) return LoadResString(buffer, size, 1200 + tm.tm_wday, 0);
  if (which == 1) return LoadResString(buffer, size, 1184 + tm.tm_mon, 0);
  return 0;
}

// Walks the picture once, replacing runs of a letter by date parts; the run's length selects the
// form. For 5 March 1998, "M/d/yy" gives "3/5/98" and "MM" gives "03". Returns the bytes stored
// without the NUL, which is less than the full text when the buffer is short.
int32_t FormatDateByPicture(char* buffer, int32_t size, DateTime t, const char* picture) {
  if (!buffer || size < 1) return 0;
  Out out{buffer, size};
  buffer[0] = 0;
  std::tm tm;
  if (!Fields(t, &tm) || !picture) return 0;
  bool japanese = LanguageLetter == 'J';
  const char* p = picture;
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (DoubleByteFlag && plat::IsDBCSLeadByte(c) && p[1]) {
      out.put(p, 2);  // a double-byte character whose trail byte looks like a picture letter
      p += 2;
      continue;
    }
    // Quoted text is copied without its quotes and its letters are not interpreted. A missing
    // closing quote makes the rest of the picture literal.
    if (c == '"' || c == '\'') {
      const char* close = std::strchr(p + 1, c);
      const char* end = close ? close : p + std::strlen(p);
      out.put(p + 1, static_cast<int32_t>(end - p - 1));
      p = close ? close + 1 : end;
      continue;
    }
    int run = 1;
    while (p[run] == *p) ++run;
    switch (c) {
      case 'M':
        if (run == 1) out.num("%d", tm.tm_mon + 1);
        else if (run == 2) out.num("%02d", tm.tm_mon + 1);
        else if (run == 3) out.res(32 + tm.tm_mon);
        else out.res(1184 + tm.tm_mon);
        break;
      case 'd':
        if (run == 1) out.num("%d", tm.tm_mday);
        else if (run == 2) out.num("%02d", tm.tm_mday);
        else if (run == 3) out.res(16 + tm.tm_wday);
        else out.res(1200 + tm.tm_wday);
        break;
      case 'y':
        if (run == 2) out.num("%02d", (tm.tm_year + 1900) % 100);
        else out.num("%04d", tm.tm_year + 1900);
        break;
      // Outside Japanese the letters G, W and n are consumed without any output.
      case 'G':
        if (japanese) out.res(44);
        break;
      case 'W':
        if (japanese) out.res(run == 2 ? 1207 + tm.tm_wday : 23 + tm.tm_wday);
        break;
      case 'n':
        if (japanese) out.num(run == 1 ? "%01d" : "%02d", (tm.tm_year + 1900) % 100 - 88);
        break;
      default:
        // Separators and unknown letters are copied as they stand, the whole run at once.
        out.put(p, run);
        break;
    }
    p += run;
  }
  return out.len;
}

int32_t FormatShortDate(char* buffer, int32_t size, DateTime t) {
  char picture[80];
  ReadIntlSetting("sShortDate", "M/d/yy", picture, sizeof picture);
  return FormatDateByPicture(buffer, size, t, picture);
}

int32_t FormatLongDate(char* buffer, int32_t size, DateTime t) {
  char picture[80];
  ReadIntlSetting("sLongDate", "dddd, MMMM d, yyyy", picture, sizeof picture);
  return FormatDateByPicture(buffer, size, t, picture);
}

// With the default settings 13:05:09 becomes "1:05:09 PM", or "1:05 PM" without seconds.
int32_t FormatTime(char* buffer, int32_t size, DateTime t, int with_seconds) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  std::tm tm;
  if (!Fields(t, &tm)) return 0;
  char value[16], separator[8], suffix[8] = "";
  ReadIntlSetting("iTime", "0", value, sizeof value);
  bool twelve = value[0] == '0' || value[0] == 0;
  ReadIntlSetting("iTLzero", "0", value, sizeof value);
  bool lead_zero = !(value[0] == '0' || value[0] == 0);
  ReadIntlSetting("sTime", ":", separator, sizeof separator);
  int hour = tm.tm_hour;
  if (twelve) {
    char ampm[7];
    // The marker must be chosen before the hour is folded to 1 to 12, since 13 and 1 look alike
    // afterwards.
    ReadIntlSetting(hour >= 12 ? "s2359" : "s1159", hour >= 12 ? "PM" : "AM", ampm, sizeof ampm);
    BoundedPrintf(suffix, sizeof suffix, " %s", ampm);
    if (hour > 12) hour -= 12;
    // Midnight is shown as 12; noon is already 12 and passes both tests unchanged.
    if (hour == 0) hour = 12;
  }
  char seconds[16] = "";
  if (with_seconds) BoundedPrintf(seconds, sizeof seconds, "%s%02d", separator, tm.tm_sec);
  return BoundedPrintf(buffer, size, lead_zero ? "%02d%s%02d%s%s" : "%d%s%02d%s%s", hour, separator, tm.tm_min,
                       seconds, suffix);
}
