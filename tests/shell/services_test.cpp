/*
 * Checks the shell's service table as it answers when nothing has been installed, and that a
 * scoped replacement is undone. The cases read the table through Shell(), which the whole program
 * shares, so they hold only while earlier tests have put their changes back.
 */
#include "shell/services.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/services_fake.h"

TEST(ShellServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<ShellServices>(offsetof(ShellServices, ProfileGetString)), 0u);
}

TEST(ShellServices, NothingThereAnswers) {
  char buffer[8];
  // No settings file: the default, cut to the buffer.
  EXPECT_EQ(Shell().ProfileGetString(buffer, sizeof buffer, "Debug", "ShowErrors", "No"), 2);
  EXPECT_STREQ(buffer, "No");
  // The buffer holds 8 bytes, so the default is cut to 7 characters and a terminator; the count
  // returned leaves the terminator out.
  EXPECT_EQ(Shell().ProfileGetString(buffer, sizeof buffer, "Debug", "ShowErrors", "a long default"), 7);
  EXPECT_STREQ(buffer, "a long ");
  EXPECT_EQ(Shell().ProfileGetString(buffer, sizeof buffer, "Debug", "ShowErrors", nullptr), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Shell().RunModalDialog(60001, 0, nullptr, 0), -1) << "a dialog the program has no template for";
  EXPECT_EQ(Shell().PumpOneMessage(), kPumpEmpty);
  TargetReply reply;
  EXPECT_EQ(Shell().SendTargetRequest(1, 0, nullptr, &reply), kTargetErrNoWindow);
  EXPECT_EQ(Shell().BuildDisplay(0, nullptr), 1);
}

TEST(ShellServices, CentreRectOnPointKeepsTheSize) {
  plat::RECT r{0, 0, 100, 50};
  // A 100 x 50 rectangle around (200, 100) starts at 200 - 50 = 150 and 100 - 25 = 75.
  Shell().CentreRectOnPoint(&r, {200, 100});
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 75);
  EXPECT_EQ(r.right, 250);
  EXPECT_EQ(r.bottom, 125);
}

TEST(ShellServices, ScopedServicesPutsTheTableBack) {
  {
    // A function and a plain data word are both changed, since the restore has to cover either
    // kind.
    ScopedServices<ShellServices> shell(Shell());
    shell->PumpOneMessage = []() -> int32_t { return kPumpCloseRequest; };
    shell->RuntimeFlagsA = kRuntimeANoLibraryLinks;
    EXPECT_EQ(Shell().PumpOneMessage(), kPumpCloseRequest);
  }
  EXPECT_EQ(Shell().PumpOneMessage(), kPumpEmpty);
  EXPECT_EQ(Shell().RuntimeFlagsA, 0u);
}
