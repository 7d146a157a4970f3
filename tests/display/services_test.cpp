/*
 * Checks the display service table with no display behind it: none of its entries counts as
 * unfilled, and the lookups answer null, zero or an unchanged result.
 */
#include "display/services.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/services_fake.h"

TEST(DisplayServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<DisplayServices>(offsetof(DisplayServices, BitmapCachePurgeDiscarded)), 0u);
}

TEST(DisplayServices, NothingThereAnswers) {
  DisplayServices& d = Display();
  EXPECT_EQ(d.PresentationWindowHandle, 0u);
  EXPECT_EQ(d.RecordsFolderSpec, nullptr);
  EXPECT_EQ(d.BitmapCacheOldestTime(), 0xFFFFFFFFu);
  EXPECT_EQ(d.BitmapCacheFreeOldest(1000), 0u);
  EXPECT_EQ(d.FindIconObject(0x10002, 0), nullptr);
  plat::RECT r{};
  EXPECT_EQ(d.GetIconObjectRect(0x10002, 0, &r), 0);
  // 40000 and -40000 stop at the ends of a signed 16-bit value, while 5 passes unchanged.
  EXPECT_EQ(d.ClampIconLayer(0x10002, 40000), 32767);
  EXPECT_EQ(d.ClampIconLayer(0x10002, -40000), -32768);
  EXPECT_EQ(d.ClampIconLayer(0x10002, 5), 5);
}
