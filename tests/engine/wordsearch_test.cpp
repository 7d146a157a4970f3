/*
 * Runs word searches over a small piece built in memory and checks the counts, the hit list, the
 * progress figure, callbacks, excerpts and restored state. The fixture opens the piece, tests
 * start searches through StartWordSearch, and hits are read back one at a time through
 * GetSearchHit. The hit list outlives a search, so a test sees what the last one left and the
 * teardown empties it. A background search does a first slice when started and the rest while the
 * rig is pumped, on a clock the test drives. Excerpt cutting is also tested alone, on a plain
 * string.
 */
#include "engine/wordsearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/pig.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"
#include "tests/support/search_piece.h"
#include "tests/support/stored_text_builder.h"
#include "text/hotlink.h"
#include "text/stem.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;

constexpr uint16_t kPictureRecordType = 52;

// Framework F: page P1 shows "Cats" (three cats in two texts), page P2 shows "Dogs"; "Outside" shows a
// cat on no page.
class WordSearch : public ::testing::Test {
 protected:
  // The twenty filler icons give a background search enough to do: at 300 ms an icon they alone
  // need 6 s, well past one 2 s slice.
  void SetUp() override {
    InstallHotLinkServices();
    InstallPictureWalkServices();
    LoadStemTables();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t f = b.Framework(root, "F");
    Shown(b.Page(f, kNodeMap, "P1"), "Cats", {"the cat sat on the cat", "a cat again"});
    Shown(b.Page(f, kNodeMap, "P2"), "Dogs", {"only dogs here"});
    Shown(root, "Outside", {"one cat outside"});
    for (int k = 0; k < 20; ++k) b.MapIcon(root, ("Filler " + std::to_string(k)).c_str());
    ASSERT_EQ(rig_.Open(), 0);
  }
  // A blank search leaves the hit list as it was, so ClearHits is still needed to keep hits from
  // reaching the next test.
  void TearDown() override {
    StartWordSearch("", 0, 0, false, false, false, false, nullptr, nullptr, false);
    ClearHits();
    FreeStemTables();
  }
  uint16_t Shown(uint16_t parent, const char* title, const std::vector<std::string>& texts) {
    return q7test::DisplayShowingTexts(rig_.Builder(), parent, title, texts);
  }
  // Hits are numbered from 1 and the loop ends at the first number GetSearchHit refuses. The page
  // field holds the icon itself when the search was not limited to pages.
  std::vector<uint32_t> Pages() const {
    std::vector<uint32_t> pages;
    SearchHit hit;
    for (int32_t n = 1; GetSearchHit(&hit, n); ++n) pages.push_back(hit.page);
    return pages;
  }
  uint32_t Id(const char* title) const { return rig_.Icon(title); }

  EngineRig rig_;
};

// The return value is 4 in each row, three cats in "Cats" and one in "Outside"; only the listing
// differs. Limited to pages, the three hits on P1 fold into one entry unless positions are kept,
// and the cat outside a page is counted but not listed.
TEST_F(WordSearch, FoundPagesByOption) {
  const struct {
    const char* what;
    bool positions, pagesOnly;
    int32_t count;  // the hits the callback accepted
    std::vector<const char*> listed;
  } cases[] = {
      {"icons", false, false, 4, {"Cats", "Outside"}},
      {"pages", false, true, 4, {"P1"}},
      {"pages with every position", true, true, 4, {"P1", "P1", "P1"}},
      {"icons with every position", true, false, 4, {"Cats", "Cats", "Cats", "Outside"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartWordSearch("cat", 0, 0, false, c.positions, c.pagesOnly, false, nullptr, nullptr, false), c.count)
        << c.what;
    std::vector<uint32_t> expected;
    for (const char* t : c.listed) expected.push_back(Id(t));
    EXPECT_EQ(Pages(), expected) << c.what;
    EXPECT_EQ(GetSearchMatchCount(), c.count) << c.what << ": duplicates of a page count in a synchronous search";
    EXPECT_EQ(GetSearchPercentComplete(), 100) << c.what;
  }
  // Reads the list left by the last row, so that row must stay last. Hit 2 is the second cat of
  // "the cat sat on the cat": it starts at 19, and the end is inclusive, 19 + 3 - 1 = 21.
  SearchHit hit;
  ASSERT_EQ(GetSearchHit(&hit, 2), 1);
  EXPECT_EQ(hit.icon, Id("Cats"));
  EXPECT_EQ(hit.object, 0);
  EXPECT_EQ(hit.start, 19);
  EXPECT_EQ(hit.end, 21);
  EXPECT_EQ(hit.where, 2u);
  EXPECT_EQ(GetSearchHit(&hit, 5), 0);
  EXPECT_EQ(hit.page, 0u);
  EXPECT_EQ(GetSearchHit(&hit, 0), 0);
}

// The first search leaves one hit and a match count of 1, so a blank search that cleared either
// would show.
TEST_F(WordSearch, WhiteSpaceOnlySearchesNothing) {
  ASSERT_EQ(StartWordSearch("dogs", 0, 0, false, false, false, false, nullptr, nullptr, false), 1);
  for (const char* words : {"", "   ", " \t \r\n"}) {
    EXPECT_EQ(StartWordSearch(words, 0, 0, false, false, false, false, nullptr, nullptr, false), 0) << words;
    EXPECT_EQ(Pages(), std::vector<uint32_t>{Id("Dogs")}) << "the list stays";
    EXPECT_EQ(GetSearchMatchCount(), 1);
  }
}

// The scope F covers P1 and P2 but not "Outside", which takes the count from 4 to 3.
TEST_F(WordSearch, AScopeKeepsTheSearchInsideIt) {
  EXPECT_EQ(StartWordSearch("cat", Id("F"), 0, false, false, false, false, nullptr, nullptr, false), 3);
  EXPECT_EQ(Pages(), std::vector<uint32_t>{Id("Cats")});
  EXPECT_EQ(StartWordSearch("ca", 0, 0, false, false, false, false, nullptr, nullptr, false), 0) << "whole words";
  EXPECT_EQ(StartWordSearch("ca", 0, 0, true, false, false, false, nullptr, nullptr, false), 4) << "partial";
}

TEST_F(WordSearch, ABackgroundSearchRunsOnTheIdleStepAndCanBeStopped) {
  plat::test::SetClockAutoAdvance(300);  // every icon takes 300 ms: the first 2 s slice ends early
  const int32_t first = StartWordSearch("cat", 0, 0, false, false, true, true, nullptr, nullptr, false);
  EXPECT_EQ(IsBackgroundSearchRunning(), 1);
  EXPECT_LT(GetSearchPercentComplete(), 100);
  // Toggling gives 0xFFFF when it pauses, 1 when it resumes and, further down, 0 when no search is
  // running. The second toggle must come before the pump, which waits for the search to end.
  EXPECT_EQ(ToggleSearchPause(), 0xFFFF);
  EXPECT_EQ(ToggleSearchPause(), 1);
  ASSERT_TRUE(rig_.Pump([] { return IsBackgroundSearchRunning() == 0; }));
  plat::test::SetClockAutoAdvance(0);
  EXPECT_GE(first, 0);
  EXPECT_EQ(GetSearchPercentComplete(), 100);
  EXPECT_EQ(Pages(), std::vector<uint32_t>{Id("P1")}) << "the hit outside every page is ignored";

  // This search is deliberately not pumped, so it is still running when the kernel's stop message
  // arrives.
  plat::test::SetClockAutoAdvance(300);
  StartWordSearch("cat", 0, 0, false, false, false, true, nullptr, nullptr, false);
  ASSERT_EQ(IsBackgroundSearchRunning(), 1);
  static int closed = 0;
  // A static is initialised once per process, so the count is set back here for a repeated run of
  // the test.
  closed = 0;
  SearchLinks().CloseSearchDialogs = [] { ++closed; };
  ModuleStateMessage stops;
  stops.message = kModuleStateKernelStops;
  EXPECT_EQ(SendStateMessage(22, &stops), 0);
  plat::test::SetClockAutoAdvance(0);
  EXPECT_EQ(IsBackgroundSearchRunning(), 0) << "the kernel stopping cancels it";
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(ToggleSearchPause(), 0);
  // The links are shared state; putting back an empty set keeps the counting hook out of later
  // tests.
  SearchLinks() = WordSearchLinks{};
}

TEST_F(WordSearch, ACallbackSeesHitsNoticesAndTheEnd) {
  struct Seen {
    int hits = 0, slices = 0, ends = 0;
  } seen;
  // The arguments tell three kinds of call apart: a hit, a state without a hit for a progress
  // notice, and neither for the end. Returning 0 for a hit refuses it.
  auto callback = [](SearchState* state, const SearchHit* hit, void* context) -> int32_t {
    auto* s = static_cast<Seen*>(context);
    if (hit) return ++s->hits < 2 ? 1 : 0;  // refuses the second hit
    if (state) ++s->slices;
    else ++s->ends;
    return 1;
  };
  // Refusing the second of four hits stops the search: two were offered, one was accepted and
  // counted, and no end call follows.
  EXPECT_EQ(StartWordSearch("cat", 0, 0, false, false, false, false, callback, &seen, false), 1);
  EXPECT_EQ(seen.hits, 2);
  EXPECT_EQ(seen.slices, 1);
  EXPECT_EQ(seen.ends, 0);
  EXPECT_TRUE(Pages().empty()) << "a callback of its own keeps the list empty";
}

// Positions are kept, so hits 1 to 3 are the cats of "Cats". The first two arguments of
// GetSearchHitText are a first and a last hit number, and the last may not come before the first.
TEST_F(WordSearch, ExcerptsAroundFoundWords) {
  ASSERT_EQ(StartWordSearch("cat", 0, 0, false, true, false, false, nullptr, nullptr, false), 4);
  uint16_t offset = 0;
  const MemHandle text = GetSearchHitText(1, 2, 40, &offset);
  ASSERT_NE(text, 0u);
  // The text is copied while the block is locked, because the handle belongs to the caller and is
  // freed right after.
  const std::string joined(static_cast<const char*>(MemLock(text)));
  MemUnlock(text);
  MemFree(text);
  // A carriage return separates the excerpts. Two hits share the width of 40, which leaves 20 for
  // each and at most 19 characters of text.
  const size_t cr = joined.find('\r');
  ASSERT_NE(cr, std::string::npos) << joined;
  EXPECT_LE(cr, 19u) << "each of two hits gets 20 characters: " << joined;
  EXPECT_EQ(joined.substr(offset, 3), "cat") << joined;
  EXPECT_EQ(GetSearchHitText(2, 1, 40, &offset), 0u);
  EXPECT_EQ(GetSearchHitText(1, 5, 40, &offset), 0u);
  EXPECT_EQ(GetSearchHitText(0, 1, 40, &offset), 0u);
}

// An excerpt holds at most width - 1 characters. At width 30 the result has 26; "The " in front
// would make 30, one too many. At width 200 the carriage return comes out as a blank.
TEST(Excerpt, FitsTheWidthAndCutsAtWordBreaks) {
  const std::string text = "The quick brown fox jumps over\rthe lazy dog near the river bank";
  const size_t fox = text.find("fox");
  const struct {
    int32_t width;
    int32_t start, end;
    const char* excerpt;
  } cases[] = {
      {30, static_cast<int32_t>(fox), static_cast<int32_t>(fox + 2), "quick brown fox jumps over"},
      {12, static_cast<int32_t>(fox), static_cast<int32_t>(fox + 2), "fox"},
      {3, static_cast<int32_t>(fox), static_cast<int32_t>(fox + 2), "fo"},
      {200, 0, 2, "The quick brown fox jumps over the lazy dog near the river bank"},
      {20, static_cast<int32_t>(text.size() - 4), static_cast<int32_t>(text.size() - 1), "river bank"},
  };
  for (const auto& c : cases) {
    std::string out;
    int32_t at = -1;
    ASSERT_TRUE(CutExcerpt(text, c.width, c.start, c.end, &out, &at)) << c.width;
    EXPECT_EQ(out, c.excerpt) << c.width << " " << c.start;
    EXPECT_LE(static_cast<int32_t>(out.size()), std::max(c.width - 1, 0)) << c.width;
    const size_t match = static_cast<size_t>(c.end - c.start + 1);
    // A match as long as the width cannot fit whole: at width 3 "fox" is cut to "fo", so its
    // position is checked only for shorter matches.
    if (static_cast<int32_t>(match) < c.width) {
      EXPECT_EQ(out.substr(static_cast<size_t>(at), match), text.substr(static_cast<size_t>(c.start), match)) << c.width;
    }
  }
  std::string out;
  int32_t at = 0;
  // Refused ranges: an end before the start, an end equal to the text's length (ends are
  // inclusive, so the last valid one is length - 1), and a negative start.
  EXPECT_FALSE(CutExcerpt(text, 20, 5, 4, &out, &at));
  EXPECT_FALSE(CutExcerpt(text, 20, 0, static_cast<int32_t>(text.size()), &out, &at));
  EXPECT_FALSE(CutExcerpt(text, 20, -1, 2, &out, &at));
}

TEST_F(WordSearch, ARestoredStateIsCheckedAgainstItsRecord) {
  // Builds a saved block with the byte count at 52, the hit count at 56 and the record number at
  // 60, then hands it to the restore handler. With no record bytes the record number stays 0.
  auto restore = [](uint16_t size, uint32_t bytes, uint32_t count, uint32_t recordBytes) {
    const uint16_t record = recordBytes ? NewUserRecordId() : 0;
    if (record) {
      const std::vector<uint8_t> hits(recordBytes, 1);
      EXPECT_EQ(StoreUserRecordBytes(record, hits.data(), static_cast<int32_t>(hits.size())), 0);
    }
    std::vector<uint8_t> block(size, 0);
    if (size >= kWordSearchBlockSize) {
      StoreU32LE(block.data() + 52, bytes);
      StoreU32LE(block.data() + 56, count);
      StoreU16LE(block.data() + 60, record);
    }
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.block = block.data();
    m.blockSize = size;
    return SearchStateHandler(&m);
  };
  // A stored hit takes 22 bytes, so two need 44 and 3000 need 66000, past the 65535 limit.
  const struct {
    const char* what;
    uint16_t size;
    uint32_t bytes, count, recordBytes;
    int32_t expected;
  } cases[] = {
      {"two hits", 70, 44, 2, 44, 0},
      {"none", 70, 0, 0, 0, 0},
      {"block of 72 bytes", 72, 44, 2, 44, 5001},
      {"bytes not a whole count", 70, 45, 2, 46, 5001},
      {"count beyond the bytes", 70, 44, 3, 66, 5001},
      {"record shorter than the bytes", 70, 66, 3, 44, 5001},
      {"a list past 65535 bytes", 70, 22 * 3000, 3000, 22 * 3000, 5001},
      {"hits without a record", 70, 22, 1, 0, 5001},
  };
  // Each row starts from a list of one hit. A refused restore must leave that one in place, while
  // an accepted one replaces it, even with an empty list.
  for (const auto& c : cases) {
    ClearHits();
    ASSERT_EQ(StartWordSearch("dogs", 0, 0, false, false, false, false, nullptr, nullptr, false), 1);
    EXPECT_EQ(restore(c.size, c.bytes, c.count, c.recordBytes), c.expected) << c.what;
    EXPECT_EQ(GetSearchHitCount(), c.expected ? 1 : static_cast<int32_t>(c.count)) << c.what;
  }
}

}  // namespace
