/*
 * Checks the text service table in two states: with its defaults, which give neutral answers, and
 * after InstallTextServices has put in the subsystem's own entries. Calls go through Text(), a
 * shared table, so the test that installs keeps a ScopedServices over it. That test also converts
 * records of foreign byte order with SwapRecordByType.
 */
#include "text/services.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "base/mem32_w.h"
#include "base/swap.h"
#include "tests/support/font_map_record.h"
#include "tests/support/services_fake.h"
#include "tests/support/style_record.h"
#include "text/fontmap.h"
#include "text/styles.h"

TEST(TextServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<TextServices>(offsetof(TextServices, EditGetRun)), 0u);
}

TEST(TextServices, NothingThereAnswers) {
  TextRun run;
  EXPECT_EQ(Text().EditGetRun(nullptr, 1, &run), 0);
  EXPECT_EQ(Text().EditStyleValueAtLine(nullptr, 0), kDefaultNumberFormat);
  // Starts at -1 to show that a call with no list to give still sets the size to 0.
  int32_t size = -1;
  EXPECT_EQ(Text().LoadIconWordList(0x10002, &size), 0u);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Text().LoadFileStyles(1), 0);
}

TEST(TextServices, DefaultWordBreakEndsAtTheNextBlank) {
  const char text[] = "  alpha beta";
  // Leading blanks are skipped first: from 0 the break is the blank after alpha, at 7. From there
  // the next word runs to the end, 12.
  EXPECT_EQ(Text().NextWordBreak(text, 0, 12, kWordBreakNextWord), 7);
  EXPECT_EQ(Text().NextWordBreak(text, 7, 12, kWordBreakNextWord), 12);
  EXPECT_EQ(Text().NextWordBreak(text, 12, 12, kWordBreakNextWord), 12);
}

// Started, the text subsystem answers through its own entries and converts its record types.
TEST(TextServices, StartingTheSubsystemFillsItsEntriesAndConverters) {
  ScopedServices<TextServices> saved(Text());
  InstallTextServices();
  EXPECT_EQ(Text().StyleTableInit(), 1);
  // Success is 0 here, but 1 for the two Init calls around it.
  EXPECT_EQ(Text().CreateFontMapper(), 0);
  EXPECT_NE(TheFontMapper(), nullptr);
  EXPECT_EQ(Text().StockFontsInit(), 1);
  EXPECT_GT(Text().StockFontHeight(8), 0);

  q7test::StyleRecordSpec spec;
  spec.styles = {q7test::StoredStyle{}};
  spec.styles[0].tabs = {12, 24};
  spec.bigEndian = true;
  // One spec in both byte orders: the converted foreign record must equal the native one byte for
  // byte.
  const std::vector<uint8_t> foreign = q7test::BuildStyleRecord(spec);
  spec.bigEndian = false;
  const std::vector<uint8_t> native = q7test::BuildStyleRecord(spec);
  for (uint16_t type : {uint16_t{25}, uint16_t{40}}) {
    const std::vector<uint8_t> bytes = type == 25 ? foreign : q7test::BuildFontMapRecord([] {
      q7test::FontMapRecordSpec m;
      m.bigEndian = true;
      m.tables[0].resize(1);
      m.tables[0][0].target = "Arial";
      return m;
    }());
    RecordBuffer record;
    record.type = type;
    record.data = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    record.loaded_size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(SwapRecordByType(&record, 1), 0) << type;
    const auto* p = static_cast<const uint8_t*>(MemLock(record.data));
    if (type == 25) {
      EXPECT_EQ(std::vector<uint8_t>(p, p + bytes.size()), native);
    } else {
      // The font map has no native twin to compare with, so it is checked by loading it.
      FontMapper mapper;
      EXPECT_TRUE(mapper.LoadStored(p, bytes.size()));
      EXPECT_EQ(mapper.Table(0).size(), 1u);
    }
    MemUnlock(record.data);
    MemFree(record.data);
  }
  // Released in the reverse of the order in which they were set up.
  Text().StockFontsFree();
  Text().FreeFontMapper();
  Text().StyleTableFree();
  EXPECT_EQ(TheFontMapper(), nullptr);
}
