/*
 * Searches pieces built in memory and checks which icons, texts and positions are reported, and in
 * what order. A test adds icons to the builder, opens the rig, starts a request with SearchBegin
 * and calls SearchContinue until it returns 0. state_ carries the place reached from one hit to
 * the next, and SearchBegin starts it afresh, so one piece can serve several searches. All() wraps
 * that loop and turns the hits into records that compare; the walk test steps with SearchNextIcon
 * instead to see the icon order alone.
 */
#include "text/search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "display/pig.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "tests/support/engine_rig.h"
#include "tests/support/pig_builder.h"
#include "tests/support/search_piece.h"
#include "text/stem.h"
#include "text/wordindex.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;
using q7test::PigBuilder;

constexpr uint16_t kPictureRecordType = 52;

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPictureWalkServices();
    LoadStemTables();
    root_ = b().Root(kNodeMap);
  }
  void TearDown() override {
    // A test may leave its search in the middle, so the state is reset here before the stem tables
    // go.
    SearchReset(&state_);
    FreeStemTables();
  }
  q7test::PieceBuilder& b() { return rig_.Builder(); }
  uint32_t Id(uint16_t index) const { return static_cast<uint32_t>(EngineRig::kFile) << 16 | index; }
  // A Display icon whose picture holds one text record per text.
  uint16_t Shown(uint16_t parent, const char* title, const std::vector<std::string>& texts) {
    const uint16_t icon = b().Display(parent, title);
    b().SetSubtype(icon, 3);
    PigBuilder picture({0, 0, 200, 100});
    int16_t y = 0;
    // Texts are stacked in strips 20 units high in the order given, so the text number in a hit is
    // the index into texts.
    for (const std::string& t : texts) {
      picture.Text({0, y, 200, static_cast<int16_t>(y + 20)}, q7test::PlainStoredText(t, 1));
      y = static_cast<int16_t>(y + 20);
    }
    const q7test::PigBytes bytes = picture.Bytes();
    // The icon does not hold the picture itself but the number of its record, stored at offset 4
    // of its specific data.
    b().SetSpecificU16(icon, 4, b().AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())));
    return icon;
  }
  // Covers the whole piece, texts and keywords, forward and in any case, with no icon set. Tests
  // then change just the options they are about.
  SearchRequest Request(const char* words, bool whole = true) {
    SearchRequest r;
    std::strncpy(r.words, words, sizeof r.words - 1);
    r.walkMode = kSearchWalkWhole;
    r.options[kSearchOptTexts] = 1;
    r.options[kSearchOptKeywords] = 1;
    r.options[kSearchOptWholeWords] = whole ? 1 : 0;
    r.options[kSearchOptNoIconSet] = 1;
    return r;
  }
  // One match in comparable form, with the icon's file number taken off. The end is the position
  // of the last character, not the one after it: cat starting at 16 ends at 18. For a keyword
  // match, text is the keyword's number.
  struct Hit {
    uint32_t icon;
    int32_t where;
    uint16_t text;
    int32_t start, end;
    bool operator==(const Hit& o) const {
      return icon == o.icon && where == o.where && text == o.text && start == o.start && end == o.end;
    }
  };
  std::vector<Hit> All(const SearchRequest& r) {
    std::vector<Hit> hits;
    EXPECT_EQ(SearchBegin(&state_, &r), 1);
    // The limit of 100 keeps a search that never runs dry from hanging the test.
    while (SearchContinue(&state_, &r) && hits.size() < 100)
      hits.push_back({state_.foundIcon & 0xFFFF, state_.matchState, state_.textNumber, state_.matchStart,
                      state_.matchEnd});
    return hits;
  }

  EngineRig rig_;
  uint16_t root_ = 0;
  SearchState state_;
};

TEST_F(Search, WholeWordsStopAtWordStartsOnly) {
  const uint16_t cat = Shown(root_, "Cat", {"concatenate the cat, then Cat."});
  ASSERT_EQ(rig_.Open(), 0);
  EXPECT_EQ(All(Request("cat")),
            (std::vector<Hit>{{cat, kSearchMatchText, 0, 16, 18}, {cat, kSearchMatchText, 0, 26, 28}}));
  // Without the whole word option, the cat at 3 to 5 in concatenate comes first, ahead of the same
  // two words as before.
  const std::vector<Hit> partial = All(Request("cat", false));
  ASSERT_EQ(partial.size(), 3u);
  EXPECT_EQ(partial[0].start, 3) << "inside concatenate";
  SearchRequest caseSensitive = Request("Cat");
  caseSensitive.options[kSearchOptMatchCase] = 1;
  EXPECT_EQ(All(caseSensitive), (std::vector<Hit>{{cat, kSearchMatchText, 0, 26, 28}}));
}

TEST_F(Search, TextsThenKeywordsAndTheWordIndexDecides) {
  const uint16_t two = Shown(root_, "Two", {"a dog here", "no pets", "dog again"});
  const uint16_t indexed = Shown(root_, "Indexed", {"text the index never saw"});
  const uint16_t absent = Shown(root_, "Absent", {"dog"});
  // The index holds dogs and nothing else, yet it answers for dog. It is attached to an icon whose
  // text has neither word, so a hit there can come only from the index.
  WordIndex* index = WordIndexCreate();
  WordIndexAddWord(index, "dogs", 4);
  Bytes present;
  ASSERT_EQ(WordIndexFinish(index, &present), 0);
  WordIndexFree(index);
  // An index of two zero bytes has no words, which hides the dog in the text of Absent.
  Bytes empty = {0, 0};
  // Group items are keyed by a single byte, so the icons used here need numbers below 256.
  q7test::SetGroupItems(b(), {{static_cast<uint8_t>(indexed), present}, {static_cast<uint8_t>(absent), empty}},
                        {{static_cast<uint8_t>(two), q7test::KeywordListBytes({"cat", "dog"})}});
  ASSERT_EQ(rig_.Open(), 0);
  // Two has no index and its texts are read: 0 and 2 match, then its second keyword. The hit on
  // Indexed names the icon as a whole, hence kSearchNoText and positions of 0.
  EXPECT_EQ(All(Request("dog")), (std::vector<Hit>{{two, kSearchMatchText, 0, 2, 4},
                                                   {two, kSearchMatchText, 2, 0, 2},
                                                   {two, kSearchMatchKeywords, 1, 0, 2},
                                                   {indexed, kSearchMatchText, kSearchNoText, 0, 0}}))
      << "the index's answer stands for the icon; an empty index has nothing";
  SearchRequest scan = Request("dog");
  scan.options[kSearchOptScanTexts] = 1;
  EXPECT_EQ(All(scan).size(), 3u) << "scanning, the indexed icon's text has no dog, the absent one is not scanned";
  // Backward turns the order within an icon round as well: keywords before texts, and text 2
  // before text 0.
  SearchRequest backward = Request("dog");
  backward.options[kSearchOptBackward] = 1;
  backward.options[kSearchOptScanTexts] = 1;
  EXPECT_EQ(All(backward), (std::vector<Hit>{{two, kSearchMatchKeywords, 1, 0, 2},
                                             {two, kSearchMatchText, 2, 0, 2},
                                             {two, kSearchMatchText, 0, 2, 4}}));
}

TEST_F(Search, AnUnreadablePictureAndTextArePassedOver) {
  // Two failures at different depths: this picture cannot be read at all, while the next one is
  // sound but holds a text that cannot be unpacked. Neither may end the search before it reaches
  // Fine.
  const uint16_t broken = b().Display(root_, "Broken");
  b().SetSubtype(broken, 3);
  b().SetSpecificU16(broken, 4, b().AddRecord(kPictureRecordType, Bytes{1, 2, 3}));
  const uint16_t damaged = b().Display(root_, "Damaged text");
  b().SetSubtype(damaged, 3);
  PigBuilder picture({0, 0, 100, 100});
  picture.TextBytes({0, 0, 10, 10}, {10, 0, 0, 0, 9, 9});
  picture.Text({0, 20, 100, 40}, q7test::PlainStoredText("a dog", 1));
  const q7test::PigBytes bytes = picture.Bytes();
  b().SetSpecificU16(damaged, 4, b().AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())));
  const uint16_t fine = Shown(root_, "Fine", {"dog"});
  ASSERT_EQ(rig_.Open(), 0);
  EXPECT_EQ(All(Request("dog")), (std::vector<Hit>{{damaged, kSearchMatchText, 1, 2, 4}, {fine, kSearchMatchText, 0, 0, 2}}))
      << "the damaged text keeps its number";
}

TEST_F(Search, WalkOrderOverFrameworkListsLastIconsAndIconSets) {
  const uint16_t a = b().MapIcon(root_, "A");
  const uint16_t a1 = b().MapIcon(a, "A1");
  const uint16_t a2 = b().MapIcon(a, "A2");
  const uint16_t f = b().Framework(root_, "F");
  const uint16_t e = b().EntryPane(f, kNodeMap, "E");
  const uint16_t x = b().ExitPane(f, kNodeMap, "X");
  const uint16_t p1 = b().Page(f, kNodeMap, "P1");
  const uint16_t p2 = b().Page(f, kNodeMap, "P2");
  const uint16_t last = b().MapIcon(root_, "B");
  ASSERT_EQ(rig_.Open(), 0);
  // SearchBegin can already stand on an icon, so that one is taken before the first step. A
  // refused request gives an empty order.
  auto walk = [&](SearchRequest r) {
    std::vector<uint32_t> order;
    if (!SearchBegin(&state_, &r)) return order;
    if (SearchCurrentIcon(&state_)) order.push_back(SearchCurrentIcon(&state_) & 0xFFFF);
    while (SearchNextIcon(&state_, &r) && order.size() < 50) order.push_back(SearchCurrentIcon(&state_) & 0xFFFF);
    return order;
  };
  using V = std::vector<uint32_t>;
  SearchRequest whole = Request("x");
  // Parents come before their children. The pages of a framework come before its entry and exit
  // panes, although the panes were added first.
  EXPECT_EQ(walk(whole), (V{root_, a, a1, a2, f, p1, p2, e, x, last}));
  SearchRequest scope = Request("x");
  scope.walkMode = kSearchWalkScope;
  // With the framework as both first and last icon, the scope is that icon and everything below
  // it, so B is not reached.
  scope.firstIcon = scope.lastIcon = Id(f);
  EXPECT_EQ(walk(scope), (V{f, p1, p2, e, x}));
  SearchRequest stop = Request("x");
  stop.walkMode = kSearchWalkStopAtLast;
  stop.lastIcon = Id(a);
  // The walk ends on the last icon itself, without going into A1 and A2.
  EXPECT_EQ(walk(stop), (V{root_, a}));
  SearchRequest set = Request("x");
  set.options[kSearchOptNoIconSet] = 0;
  // A set is visited in its own order, not the piece's, and an id that names no icon is passed
  // over.
  set.iconSet = {Id(last), Id(a1), 0x10FFFFu, Id(p2)};
  EXPECT_EQ(walk(set), (V{last, a1, p2}));
  SearchRequest noDescent = Request("x");
  noDescent.textLimit = 5;
  noDescent.firstIcon = Id(a);
  // A1, A2 and the framework's pages drop out, but its entry and exit panes are still visited.
  EXPECT_EQ(walk(noDescent), (V{a, f, e, x, last})) << "a text limit stops the descent into ordinary children";
  SearchRequest bad = Request("x");
  // A start that names no icon is refused by SearchBegin itself, both for an impossible id and for
  // an index the piece does not have.
  bad.firstIcon = 0xFFFFFFFFu;
  EXPECT_EQ(SearchBegin(&state_, &bad), 0);
  bad.firstIcon = Id(900);
  EXPECT_EQ(SearchBegin(&state_, &bad), 0);
}

TEST_F(Search, ASliceEndsOnTheClockAndCtrlBreakStopsAnUntimedSearch) {
  // None of these 30 icons can match, so a call that returns early has been stopped by the clock
  // and not by a hit.
  for (int k = 0; k < 30; ++k) Shown(root_, ("Page " + std::to_string(k)).c_str(), {"nothing here"});
  const uint16_t far = Shown(root_, "Far", {"the dog"});
  ASSERT_EQ(rig_.Open(), 0);
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(1000);
  SearchRequest r = Request("dog");
  r.options[kSearchOptTimeSliced] = 1;
  ASSERT_EQ(SearchBegin(&state_, &r), 1);
  EXPECT_EQ(state_.sliceLength, kSearchFirstSliceMs);
  plat::test::SetClockAutoAdvance(100);  // every icon takes 100 ms
  // A return of 0 with status 1 means that the time is up, not that the search is over. At 100 ms
  // a step, 2000 ms allow about 20 icons; the bounds below are loose on purpose.
  EXPECT_EQ(SearchContinue(&state_, &r), 0);
  EXPECT_EQ(state_.status, 1) << "the first slice of 2 s is used up";
  const uint32_t visited = state_.iconsVisited;
  EXPECT_GT(visited, 5u);
  EXPECT_LT(visited, 30u);
  // The caller restarts the clock for each slice and calls again with the same state, which goes
  // on from the icon it had reached.
  state_.sliceStart = plat::GetTickCount();
  EXPECT_EQ(SearchContinue(&state_, &r), 0);
  EXPECT_EQ(state_.status, 1);
  EXPECT_LT(state_.iconsVisited - visited, 3u) << "later slices are 50 ms";
  // With the clock standing still and a very long slice, this call can run on to the last icon.
  plat::test::SetClockAutoAdvance(0);
  state_.sliceStart = plat::GetTickCount();
  state_.sliceLength = 1000000;
  ASSERT_EQ(SearchContinue(&state_, &r), 1);
  EXPECT_EQ(state_.foundIcon, Id(far));
  // The top icon, the 30 pages and Far make 32.
  EXPECT_EQ(state_.iconsInScope, 32u);
  plat::test::UseVirtualClock(false);

  SearchRequest untimed = Request("dog");
  ASSERT_EQ(SearchBegin(&state_, &untimed), 1);
  // Ctrl and the cancel key must both be down for the break. It shows as status -1, which tells it
  // apart from a slice that ran out.
  plat::test::SetKeyState(plat::VK_CONTROL, true);
  plat::test::SetKeyState(plat::VK_CANCEL, true);
  EXPECT_EQ(SearchContinue(&state_, &untimed), 0);
  EXPECT_EQ(state_.status, -1);
  plat::test::ResetInput();
  // The break does not spoil the state: with the keys released, the same search goes on and finds
  // the dog.
  EXPECT_EQ(SearchContinue(&state_, &untimed), 1);
}

TEST_F(Search, BooleanExpressionsAndEveryPositionCollected) {
  const uint16_t both = Shown(root_, "Both", {"cat and dog", "another cat"});
  const uint16_t one = Shown(root_, "One", {"a cat alone"});
  ASSERT_EQ(rig_.Open(), 0);
  SearchRequest r = Request("cat & !bird & dog | fish");
  r.booleanSearch = 1;
  // Both has cat and dog and no bird; One lacks dog, and neither has fish. The hit stands for the
  // icon, so it has no text number or position.
  EXPECT_EQ(All(r), (std::vector<Hit>{{both, kSearchMatchText, kSearchNoText, 0, 0}}));
  r.collectPositions = 1;
  // The two places of cat come first, in texts 0 and 1, and then dog at 8 to 10 back in text 0.
  EXPECT_EQ(All(r), (std::vector<Hit>{{both, kSearchMatchText, 0, 0, 2},
                                      {both, kSearchMatchText, 1, 8, 10},
                                      {both, kSearchMatchText, 0, 8, 10}}))
      << "each matched word's every occurrence, word after word";
  SearchRequest plainCat = Request("cat");
  plainCat.booleanSearch = 1;
  // Both contains cat twice but counts once, as positions are not collected here.
  EXPECT_EQ(All(plainCat).size(), 2u);
  EXPECT_EQ(All(plainCat)[1].icon, one);
  // SearchBegin still returns 1 for this request, which All() checks; the unclosed bracket shows
  // only in SearchContinue finding nothing.
  SearchRequest broken = Request("(cat");
  broken.booleanSearch = 1;
  EXPECT_TRUE(All(broken).empty()) << "an expression that does not compile finds nothing";
}

TEST_F(Search, FoundWordsUnderWildcardsAndTheirDelimiters) {
  Shown(root_, "Words", {"at the end. (end e.g"});
  ASSERT_EQ(rig_.Open(), 0);
  // The star takes in the full stop of end. but not the bracket before the second end, because the
  // match starts at the e.
  SearchRequest r = Request("e*");
  ASSERT_EQ(SearchBegin(&state_, &r), 1);
  std::vector<std::pair<std::string, int32_t>> found;
  while (SearchContinue(&state_, &r)) found.emplace_back(state_.foundWord, state_.foundWordHasDelimiters);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int32_t>>{{"end.", 1}, {"end", 0}, {"e.g", 0}}))
      << "a trailing star ends with the word";
  // The question mark stands for the bracket. It does not take the blank before the first end, so
  // that one is passed over.
  SearchRequest any = Request("?end");
  ASSERT_EQ(SearchBegin(&state_, &any), 1);
  ASSERT_EQ(SearchContinue(&state_, &any), 1);
  EXPECT_STREQ(state_.foundWord, "(end");
  EXPECT_EQ(state_.foundWordHasDelimiters, 1);
  EXPECT_EQ(WordHasDelimiters("(end"), 1);
  EXPECT_EQ(WordHasDelimiters("end."), 1);
  // A full stop between letters does not count as a delimiter, unlike one at the end of a word; a
  // slash between letters does.
  EXPECT_EQ(WordHasDelimiters("e.g"), 0);
  EXPECT_EQ(WordHasDelimiters("a/b"), 1);
}

// The plain-pattern fast path must find what the wildcard matcher finds at every start.
TEST_F(Search, PlainPatternsFindTheSamePlacesWithAndWithoutTheFastPath) {
  // The texts mix what could set the two paths apart: case, accented letters as single bytes, tabs
  // and line breaks, doubled blanks, punctuation against a word, and aaaa, where matches of aa can
  // overlap.
  Shown(root_, "Mixed", {"Cat, cat; CAT.concat cat\tcat\ncat", "caf\xe9 CAF\xc9 caf\xe9s", "aaaa aa a", "cat"});
  Shown(root_, "Spaced", {"the black cat sat", "black  cat", "black\tcat", "x-cat-y (cat) cat's"});
  ASSERT_EQ(rig_.Open(), 0);
  struct Case {
    const char* words;
    bool whole, matchCase, backward;
    uint16_t textStart;
  };
  const Case cases[] = {
      {"cat", true, false, false, 0},     {"cat", false, false, false, 0},   {"Cat", true, true, false, 0},
      {"cat", true, false, true, 0},      {"cat", false, false, true, 0},    {"caf\xe9", true, false, false, 0},
      {"CAF\xc9", true, true, false, 0}, {"caf\xe9", false, false, true, 0}, {"aa", false, false, false, 0},
      {"aa", true, false, true, 0},       {"black cat", true, false, false, 0}, {"k c", false, false, false, 0},
      {"cat", true, false, false, 5},     {"cat", false, false, true, 3},    {"cats", true, false, false, 0},
      {"t\nc", false, false, false, 0},  {"t\nc", true, false, false, 0},  {"-cat-", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SearchRequest r = Request(c.words, c.whole);
    r.options[kSearchOptMatchCase] = c.matchCase ? 1 : 0;
    r.options[kSearchOptBackward] = c.backward ? 1 : 0;
    r.textStart = c.textStart;
    // The matcher's result is taken first as the reference. The switch lies outside the request
    // and the state, so it has to be on again when the test ends.
    SetSearchFastPaths(false);
    const std::vector<Hit> matcher = All(r);
    SetSearchFastPaths(true);
    EXPECT_EQ(All(r), matcher) << c.words << " whole " << c.whole << " case " << c.matchCase << " backward "
                               << c.backward << " from " << c.textStart;
  }
  SetSearchFastPaths(true);
  // Mixed gives 6 in its first text, where concat does not count, and 1 in its last. Spaced gives
  // 1 in each of its first three texts and 3 in the fourth, where hyphens, brackets and the
  // apostrophe end a word.
  EXPECT_EQ(All(Request("cat")).size(), 13u) << "every whole cat of both icons, in any case";
}

TEST_F(Search, AHitOnThePiecesTopIconIsNotReported) {
  const uint16_t below = b().MapIcon(root_, "Below");
  // Both icons carry the keyword. The walk does visit the top icon, as the walk order test shows,
  // so it is the report that leaves it out.
  q7test::SetGroupItems(b(), {}, {{static_cast<uint8_t>(root_), q7test::KeywordListBytes({"dog"})},
                                  {static_cast<uint8_t>(below), q7test::KeywordListBytes({"dog"})}});
  ASSERT_EQ(rig_.Open(), 0);
  EXPECT_EQ(All(Request("dog")), (std::vector<Hit>{{below, kSearchMatchKeywords, 0, 0, 2}}));
}

}  // namespace
