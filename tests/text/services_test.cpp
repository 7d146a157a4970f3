#include "text/services.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/services_fake.h"

TEST(TextServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<TextServices>(offsetof(TextServices, EditGetRun)), 0u);
}

TEST(TextServices, NothingThereAnswers) {
  TextRun run;
  EXPECT_EQ(Text().EditGetRun(nullptr, 1, &run), 0);
  EXPECT_EQ(Text().EditStyleValueAtLine(nullptr, 0), kDefaultNumberFormat);
  int32_t size = -1;
  EXPECT_EQ(Text().LoadIconWordList(0x10002, &size), 0u);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Text().LoadFileStyles(1), 0);
}

TEST(TextServices, DefaultWordBreakEndsAtTheNextBlank) {
  const char text[] = "  alpha beta";
  EXPECT_EQ(Text().NextWordBreak(text, 0, 12, kWordBreakNextWord), 7);
  EXPECT_EQ(Text().NextWordBreak(text, 7, 12, kWordBreakNextWord), 12);
  EXPECT_EQ(Text().NextWordBreak(text, 12, 12, kWordBreakNextWord), 12);
}
