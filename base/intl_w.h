// The user's conventions for numbers, dates and times, read from the [intl] section of the Windows profile.
#pragma once
#include <cstdint>

// Seconds since 31 December 1899 00:00 in local standard time.
using DateTime = uint32_t;
constexpr uint32_t kDateTimeEpochOffset = 2209075200u;  // 1899-12-31 to 1970-01-01

struct LocaleSettings {
  char decimal_char = '.';
  char thousands_char = ',';
  char list_char = ',';
  // Characters recognised in input, up to 42 bytes each (double-byte forms added in Japanese mode).
  // The decimal, sign and digit sets are the string routines' LocaleDecimalChars, LocaleSignChars
  // and LocaleDigitChars (base/str.h), which number input reads.
  char thousands_chars[43] = ",";
  char list_chars[43] = ",";
};
extern LocaleSettings g_locale;

int ReadLocaleSettings();
DateTime GetCurrentDateTime();
DateTime MakeDateTime(int day, int month, int year);
void SplitDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second, DateTime t);
int GetDatePart(DateTime t, int selector);
int32_t GetDayOrMonthName(char* buffer, int32_t size, DateTime t, int which);
int32_t FormatShortDate(char* buffer, int32_t size, DateTime t);
int32_t FormatLongDate(char* buffer, int32_t size, DateTime t);
int32_t FormatDateByPicture(char* buffer, int32_t size, DateTime t, const char* picture);
int32_t FormatTime(char* buffer, int32_t size, DateTime t, int with_seconds);

// The [intl] value of a key (the Windows profile WIN.INI in the Windows folder), or the default.
int32_t ReadIntlSetting(const char* key, const char* default_value, char* buffer, int32_t size);
