/*
 * Checks date arithmetic, date and time formatting, and locale settings against fixed results. The
 * fixture pins the zone to UTC and gives each test its own WIN.INI; a test then changes the zone,
 * the virtual clock or an [intl] key and calls the function again. The formatting functions follow
 * a changed key on their next call, while g_locale is refreshed by calling ReadLocaleSettings.
 */
#include "base/intl_w.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/str.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/vinstall.h"

namespace {

// Runs a test under a fixed time zone and a private Windows installation whose WIN.INI it can write.
class IntlTest : public ::testing::Test {
 protected:
  // Without tzset the C library could go on using the zone it read before.
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Finds the profile through the Windows directory and maps it to a host path for writing. A null
  // value deletes the key, which brings the default back. A failed ASSERT leaves this helper, not
  // the test that called it.
  void SetIntl(const char* key, const char* value) {
    char windows[260];
    plat::GetWindowsDirectoryA(windows, sizeof windows);
    plat::vinstall::HostPath p;
    ASSERT_EQ(plat::vinstall::Resolve((std::string(windows) + "\\WIN.INI").c_str(), &p), 0u);
    plat::WritePrivateProfileStringA("intl", key, value, p.full().c_str());
  }
  void SetUp() override {
    // The value is copied before UseZone calls setenv, which may overwrite the storage getenv
    // points to.
    old_tz_ = getenv("TZ") ? getenv("TZ") : "";
    UseZone("UTC0");
  }
  void TearDown() override {
    if (old_tz_.empty()) unsetenv("TZ");
    else setenv("TZ", old_tz_.c_str(), 1);
    tzset();
    plat::test::UseVirtualClock(false);
  }
  plat::test::TempInstallation install_;
  std::string old_tz_;
};

std::string Picture(DateTime t, const char* picture) {
  char buf[128];
  FormatDateByPicture(buf, sizeof buf, t, picture);
  return buf;
}

}  // namespace

TEST_F(IntlTest, DateTimeEpochsInZones) {
  plat::test::UseVirtualClock(true);
  plat::test::SetWallClockSeconds(0);
  EXPECT_EQ(GetCurrentDateTime(), 2209075200u);
  // 2209075200 is 25,568 days of 86,400 seconds, so the count starts on 31 December 1899. The
  // arguments go day, month, year.
  EXPECT_EQ(MakeDateTime(1, 1, 1970), 2209075200u);
  UseZone("CET-1");  // one hour east of Greenwich
  EXPECT_EQ(GetCurrentDateTime(), 2209078800u);
  EXPECT_EQ(MakeDateTime(1, 1, 1970), 2209075200u) << "local midnight in local standard time";
  // Daylight saving applies to the fields, not to the count.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Midnight is counted in standard time and the split adds the summer hour, so 00:00 reads back
  // as 01:00.
  DateTime summer = MakeDateTime(5, 6, 2001);
  int hour = -1, day = -1;
  SplitDateTime(nullptr, nullptr, &day, &hour, nullptr, nullptr, summer);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(hour, 1);
}

TEST_F(IntlTest, FarDatesSaturateInsteadOfWrapping) {
  plat::test::UseVirtualClock(true);
  // The low 32 bits of this value are zero, so a plain cut to 32 bits would give the 1970 result.
  plat::test::SetWallClockSeconds(int64_t{3} << 32);
  EXPECT_EQ(GetCurrentDateTime(), 0xFFFFFFFFu);
  // 0xFFFFFFFF less 2209075200 leaves 2,085,892,095 seconds after 1970, which run out on 6
  // February 2036.
  EXPECT_EQ(MakeDateTime(1, 3, 2036), 0xFFFFFFFFu) << "past February 2036 the u32 form is full";
  int year = 0;
  SplitDateTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr, 5);  // before 1970: no fields
  EXPECT_EQ(year, 0);
  EXPECT_EQ(GetDatePart(5, 2), 0);
}

TEST_F(IntlTest, Pictures) {
  DateTime t = MakeDateTime(5, 6, 2001);
  EXPECT_EQ(GetDatePart(t, 0), 5);
  EXPECT_EQ(GetDatePart(t, 1), 6);
  EXPECT_EQ(GetDatePart(t, 2), 2001);
  EXPECT_EQ(GetDatePart(t, 3), 0);
  char buf[64];
  FormatLongDate(buf, sizeof buf, t);
  EXPECT_STREQ(buf, "Tuesday, June 5, 2001");
  FormatShortDate(buf, sizeof buf, t);
  EXPECT_STREQ(buf, "6/5/01");
  EXPECT_EQ(Picture(t, "'day' d"), "day 5");
  EXPECT_EQ(Picture(t, "\"Le\" dd/MM/yyyy"), "Le 05/06/2001");
  EXPECT_EQ(Picture(t, "ddd MMM yyy"), "Tue Jun 2001");
  EXPECT_EQ(Picture(t, "GGG y"), " 2001") << "era letters are skipped outside Japanese mode";
  SetIntl("sShortDate", "dd.MM.yyyy");
  FormatShortDate(buf, sizeof buf, t);
  EXPECT_STREQ(buf, "05.06.2001");
  // A small buffer cuts, keeping the NUL.
  char tiny[5];
  // The result counts characters without the NUL, so "June" fills the five bytes exactly.
  EXPECT_EQ(FormatDateByPicture(tiny, sizeof tiny, t, "MMMM"), 4);
  EXPECT_STREQ(tiny, "June");
  char tinier[4];
  FormatDateByPicture(tinier, sizeof tinier, t, "MMMM");
  EXPECT_STREQ(tinier, "Jun");
  GetDayOrMonthName(buf, sizeof buf, t, 0);
  EXPECT_STREQ(buf, "Tuesday");
  GetDayOrMonthName(buf, sizeof buf, t, 1);
  EXPECT_STREQ(buf, "June");
}

TEST_F(IntlTest, TimesByProfile) {
  // This is 429 seconds past midnight, and the 12-hour clock shows hour 0 as 12.
  DateTime t = MakeDateTime(1, 1, 2000) + 7 * 60 + 9;
  char buf[32];
  FormatTime(buf, sizeof buf, t, 1);
  EXPECT_STREQ(buf, "12:07:09 AM");
  FormatTime(buf, sizeof buf, t + 13 * 3600, 0);
  EXPECT_STREQ(buf, "1:07 PM");
  SetIntl("iTime", "1");
  SetIntl("iTLzero", "1");
  FormatTime(buf, sizeof buf, t, 1);
  EXPECT_STREQ(buf, "00:07:09");
  SetIntl("sTime", ".");
  FormatTime(buf, sizeof buf, t + 13 * 3600, 0);
  EXPECT_STREQ(buf, "13.07");
}

TEST_F(IntlTest, LocaleSettingsFromProfile) {
  SetIntl("sDecimal", ",");
  SetIntl("sThousand", ".");
  SetIntl("sList", ";");
  ReadLocaleSettings();
  EXPECT_EQ(g_locale.decimal_char, ',');
  EXPECT_EQ(g_locale.thousands_char, '.');
  EXPECT_EQ(g_locale.list_char, ';');
  // Each string holds the profile's character and then a fixed one, '.' for decimals and ',' for
  // lists.
  EXPECT_STREQ(LocaleDecimalChars, ",.");
  EXPECT_STREQ(g_locale.list_chars, ";,");
  SetIntl("sDecimal", nullptr);
  SetIntl("sThousand", nullptr);
  SetIntl("sList", nullptr);
  ReadLocaleSettings();
  EXPECT_EQ(g_locale.decimal_char, '.');
  EXPECT_STREQ(g_locale.thousands_chars, ",,");
}
