/*
 * Checks the table of engine calls and values that Engine() hands out. With nothing installed, the
 * calls made here give zero, an error code or the caller's own fallback. A ScopedServices object
 * lets a block replace entries and puts the table back when the block ends, so one test's fakes do
 * not reach the next.
 */
#include "engine/services.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/services_fake.h"

TEST(EngineServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<EngineServices>(offsetof(EngineServices, IconExecFlags)), 0u);
}

TEST(EngineServices, NothingThereAnswers) {
  EngineServices& e = Engine();
  EXPECT_EQ(e.UserRecordsFile, 0);
  EXPECT_EQ(e.KernelStoppedFlag, 0u);
  EXPECT_EQ(e.IconExecFlags(1), nullptr);
  EXPECT_EQ(e.GetMovieFrame(0x10002), 1);
  EXPECT_EQ(e.LoadUserRecord(1), 0u);
  EXPECT_EQ(e.GetSoundPosition(0x10002, 0, nullptr), kEngineErrNotSoundIcon);
  EXPECT_EQ(e.EvaluateIconProperty(0x10002, 34, nullptr, 0), kEngineErrNoProperty);
  // The third argument is the fallback for an absent property, so 42 and 2.5 come back unchanged.
  EXPECT_EQ(e.GetIconPropertyValue(0x10002, 1057, 42), 42);
  EXPECT_EQ(e.GetIconPropertyReal(0x10002, 1057, 2.5), 2.5);
  EXPECT_EQ(e.SyncSecondsReached(3.0), 1);

  // Absent tags read as zeros.
  unsigned char buffer[4] = {1, 2, 3, 4};
  // The buffer starts non-zero, so zeros afterwards prove that the call wrote them.
  EXPECT_EQ(e.GetUserRecordTag(1, 7, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0);

  char text[4] = "abc";
  EXPECT_EQ(e.GetFileLocationText(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST(EngineServices, ScopedServicesPutsTheTableBack) {
  {
    ScopedServices<EngineServices> engine(Engine());
    engine->GetRecentPage = [](int32_t n) -> uint32_t { return n == 1 ? 0x10005 : 0; };
    engine->ContextIcon = 0x10009;
    EXPECT_EQ(Engine().GetRecentPage(1), 0x10005u);
  }
  EXPECT_EQ(Engine().GetRecentPage(1), 0u);
  EXPECT_EQ(Engine().ContextIcon, 0u);
}
