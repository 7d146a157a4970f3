/*
 * Checks the product version text for its platform and double-byte suffixes and for cutting to a
 * small buffer, and the numeric version read from a resource.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <string>

#include "base/str_w.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "tests/support/services_fake.h"

namespace {

// The returned count must equal the length of the text written, also when it is cut. size may be
// smaller than the buffer but not larger than its 80 bytes.
std::string Version(int32_t form, int32_t size = 80) {
  char buf[80] = "#";
  const int32_t n = GetProductVersionString(buf, size, form);
  EXPECT_EQ(n, static_cast<int32_t>(std::string(buf).size()));
  return buf;
}

TEST(ProductVersion, FormsAndPlatforms) {
  ScopedServices<ShellServices> shell(Shell());
  InitTextLocale(0, 7);
  EXPECT_EQ(Version(1), "7.0 F1  (32-bit)");
  EXPECT_EQ(Version(0), "7.0 F1  (32-bit)");
  char buf[80];
  GetVersionText(buf, sizeof buf);
  EXPECT_STREQ(buf, "7.0 F1  (32-bit)");

  // The MMX text needs both bits, tested and present, and form 1.
  shell->RuntimeFlagsB = kRuntimeBMmxTested | kRuntimeBMmxPresent;
  EXPECT_EQ(Version(1), "7.0 F1  (MMX(tm) technology)");
  EXPECT_EQ(Version(0), "7.0 F1  (32-bit)");  // form 0 always names the plain platform
  shell->RuntimeFlagsB = kRuntimeBMmxTested;      // tested, not present
  EXPECT_EQ(Version(1), "7.0 F1  (32-bit)");
}

TEST(ProductVersion, DoubleByteSuffix) {
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  InitTextLocale(0, 7);
  EXPECT_EQ(Version(1), "7.0 F1  (32-bit) (2-byte)");
  plat::test::SetActiveCodePage(1252);
  InitTextLocale(0, 7);
  EXPECT_EQ(Version(1), "7.0 F1  (32-bit)");
}

TEST(ProductVersion, CutToTheBuffer) {
  InitTextLocale(0, 7);
  // Size 8 leaves room for 7 characters and the terminator, so the text ends after the first blank
  // behind F1.
  EXPECT_EQ(Version(1, 8), "7.0 F1 ");
  char buf[2] = {'#', '#'};
  EXPECT_EQ(GetProductVersionString(buf, 0, 1), 0);
  EXPECT_EQ(buf[0], '#');
}

}  // namespace

namespace {

TEST(InternalVersion, FromTheVersionResource) { EXPECT_EQ(GetInternalVersion(), 0x07000000u); }

TEST(InternalVersion, ShortResourceIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, so nothing is cached yet
  static const uint8_t kTwoBytes[2] = {1, 2};
  // The block runs in a child process, so the short resource does not reach the other tests.
  EXPECT_EXIT(
      {
        plat::test::AddResource(260, 1, kTwoBytes, sizeof kTwoBytes);
        GetInternalVersion();
      },
      ::testing::ExitedWithCode(1), "version, 808");
}

}  // namespace
