// Preload, NetPreload and Unload run by compiled calculations on a built piece: the count of icons
// handled, the walk into children, the budget that ends inside a Movie's chunks, and what Unload frees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/rmhnd.h"
#include "display/services.h"
#include "engine/iconcalc.h"
#include "engine/services.h"
#include "modules/services.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;

constexpr uint16_t kChunkType = 70;
// Large enough that the budgets below can be reckoned in chunks: one and a half chunks is 60,000
// bytes, and the three chunks of the Movie take 120,000.
constexpr size_t kChunkBytes = 40000;
// What the replaced drawing service takes from the budget for one picture, whatever the size of
// its record.
constexpr uint32_t kPictureCharge = 1000;

// The service slots take plain functions, so a lambda put there cannot capture the fixture. It
// reaches the current test's record through this pointer, which SetUp sets.
std::vector<std::string>* g_calls = nullptr;

// Builds one piece with an icon of each kind under test and a set of probe calculations titled by
// the expression they run. Drawing is replaced by a recorder that charges a fixed amount, so the
// expected counts follow from arithmetic alone.
class Preloading : public ::testing::Test {
 protected:
  // The whole tree is built before Open, and the services are replaced after it, so opening the
  // piece runs with the rig's own services.
  void SetUp() override {
    rig_.Variable("r");
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const uint16_t map = b.MapIcon(root, "Three");
    const uint16_t picture = b.AddRecord(52, Bytes(64, 0));
    // The three Displays and the Interaction share one picture record, so the calls have to be
    // told apart by icon and not by record.
    for (const char* t : {"One", "Two", "Three D"}) b.SetContentsRecord(b.Display(map, t), picture);
    const uint16_t q = b.Interaction(root, "Question");
    b.SetContentsRecord(q, picture);
    b.Display(q, "Inside");
    b.Decision(root, "Choice", 0, 0);
    const uint16_t reel = b.MapIcon(root, "Reel");
    b.Display(reel, "Lead");
    const uint16_t movie = b.Movie(reel, "Film");
    std::vector<uint16_t> chunks;
    // Each chunk is a record of its own, so a budget can run out between two of them.
    for (int i = 0; i < 3; ++i) chunks.push_back(b.AddRecord(kChunkType, Bytes(kChunkBytes, static_cast<uint8_t>(i))));
    b.SetChunkList(movie, chunks);
    b.Add(root, kNodeSound, "Tune");
    b.Sprite(root, "Actor");
    const uint16_t frame = b.Framework(root, "Frame");
    b.Page(frame, kNodeDisplay, "Page");
    b.EntryPane(frame, kNodeDisplay, "Entry");
    const uint16_t probes = b.MapIcon(root, "Probes");
    // The title is the expression itself, so Run can find a probe by the text it evaluates. The
    // calculation stores the result in r.
    for (const char* p : {"Preload(IconID(\"Three\"))", "Preload(IconID(\"Question\"))", "Preload(IconID(\"Film\"))",
                          "Unload(-1)", "Unload(IconID(\"Tune\"))", "Unload(IconID(\"Three\"))",
                          "Preload(IconID(\"Frame\"))", "Preload(IconID(\"Actor\"))", "NetPreload(IconID(\"Three\"))",
                          "Preload(IconID(\"Three\"), 0)", "Unload(IconID(\"Film\"))", "Preload(IconID(\"Reel\"))"})
      probe_titles_.push_back(rig_.CalcIcon(probes, p, std::string("r := ") + p));
    ASSERT_EQ(rig_.Open(), 0);
    display_ = std::make_unique<ScopedServices<DisplayServices>>(Display());
    modules_ = std::make_unique<ScopedServices<ModulesServices>>(Modules());
    g_calls = &calls_;
    Display().DrawPictureAtOrigin = [](DrawRequest* q) -> int32_t {
      g_calls->push_back("picture " + std::to_string(q->icon & 0xFFFF) + " flags " + std::to_string(q->flags));
      // A charging call fails when it has no budget or too little, and then takes nothing. With
      // 2,500 the first two pictures leave 1,500 and 500, and the third is refused. The call is
      // recorded before this check, so refused pictures appear in calls_ as well.
      if (q->flags & kDrawCharge) {
        if (!q->budget || *q->budget < kPictureCharge) return kDrawErrBudget;
        *q->budget -= kPictureCharge;
      }
      return 0;
    };
    saved_budget_ = MemoryBudget;
  }
  // MemoryBudget is global and BudgetOf changes it, so it is put back for the tests that follow.
  void TearDown() override { MemoryBudget = saved_budget_; }
  // The budget a Preload starts with, set to a chosen number of bytes.
  void BudgetOf(int64_t bytes) {
    // This is budget = MemoryBudget - RecordCacheBytes() + LruCount() - 65536 solved for
    // MemoryBudget. It depends on what the cache holds now, so call it directly before the Preload
    // and after any Unload.
    MemoryBudget = static_cast<uint32_t>(bytes + RecordCacheBytes() - LruCount() + 65536);
  }
  // Runs the calculation icon with this title and returns the text of r, which the calculation has
  // just set.
  std::string Run(const char* title) {
    RunIconCalc(rig_.Icon(title));
    return rig_.Var("r");
  }
  // The low 16 bits of the icon, the same part that the replaced services record, so the two can
  // be compared.
  uint32_t Index(const char* title) { return rig_.Icon(title) & 0xFFFF; }
  EngineRig rig_;
  std::vector<uint16_t> probe_titles_;
  std::vector<std::string> calls_;
  uint32_t saved_budget_ = 0;
  // Declared after rig_, so both scopes are destroyed before the rig is.
  std::unique_ptr<ScopedServices<DisplayServices>> display_;
  std::unique_ptr<ScopedServices<ModulesServices>> modules_;
};

// The Map counts as one and its three Displays make four. A second argument of 0 drops the bit
// worth 2 from the drawing flags, turning 3 into 1, and leaves the count as it was.
TEST_F(Preloading, AMapWithThreeDisplaysCountsFourAndChargesEachPicture) {
  EXPECT_EQ(Run("Preload(IconID(\"Three\"))"), "4");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0], "picture " + std::to_string(Index("One")) + " flags 3") << "the mode keeps the result cached";
  // Without this, calls_[0] would still be the entry from the first run.
  calls_.clear();
  EXPECT_EQ(Run("Preload(IconID(\"Three\"), 0)"), "4");
  EXPECT_EQ(calls_[0], "picture " + std::to_string(Index("One")) + " flags 1");
}

// The Display below the Interaction would make the count 2 if the walk went down. The single
// recorded call shows that the Interaction's own picture was drawn.
TEST_F(Preloading, AnInteractionOnItsOwnLoadsItsDisplayButNotItsChildren) {
  EXPECT_EQ(Run("Preload(IconID(\"Question\"))"), "1");
  EXPECT_EQ(calls_, std::vector<std::string>{"picture " + std::to_string(Index("Question")) + " flags 3"});
}

TEST_F(Preloading, ABudgetThatEndsInsideAMovieGivesANegativeCount) {
  // Emptying the caches makes the chunks load again and be charged. The first takes 40,000 of the
  // 60,000 bytes and the second no longer fits in the 20,000 left.
  Run("Unload(-1)");
  BudgetOf(kChunkBytes + kChunkBytes / 2);
  EXPECT_EQ(Run("Preload(IconID(\"Film\"))"), "0") << "the movie itself is not counted: -0";
  Run("Unload(-1)");
  BudgetOf(kChunkBytes + kChunkBytes / 2);
  EXPECT_EQ(Run("Preload(IconID(\"Reel\"))"), "-2") << "the Map and its Display were handled";
  // 160,000 bytes hold all three chunks, so the Movie is finished and counted. No Unload is
  // needed, as BudgetOf allows for what is already cached.
  BudgetOf(4 * kChunkBytes);
  EXPECT_EQ(Run("Preload(IconID(\"Film\"))"), "1");
  // Pictures charge too: the third Display of the Map no longer fits.
  Run("Unload(-1)");
  // Room for two pictures, the 64 bytes of their shared record and 500 over. After two charges
  // less than 1,000 is left, whether or not the record itself was charged.
  BudgetOf(2 * kPictureCharge + 64 + 500);
  EXPECT_EQ(Run("Preload(IconID(\"Three\"))"), "-3") << "the Map and two Displays were handled";
}

TEST_F(Preloading, AFrameworkWalksItsPanesAndASpriteNeedsItsAsset) {
  EXPECT_EQ(Run("Preload(IconID(\"Frame\"))"), "2") << "the framework and its entry pane, not its pages";
  EXPECT_EQ(Run("Preload(IconID(\"Actor\"))"), "1") << "no asset for another reason: passed over";
  // The same sprite now fails for lack of memory, which ends the preload instead of being passed
  // over. Nothing was counted by then, and 0 negated is still 0.
  Modules().GetIconAsset = [](uint32_t, int32_t, Asset** out) -> ModuleResult {
    *out = nullptr;
    return kModuleOutOfMemory;
  };
  EXPECT_EQ(Run("Preload(IconID(\"Actor\"))"), "0");
}

TEST_F(Preloading, NetPreloadAsksForEachPicturesRecords) {
  // A static can be used by a lambda without being captured, which the service slot requires.
  static std::vector<uint32_t>* asked;
  std::vector<uint32_t> nodes;
  asked = &nodes;
  Display().PreloadPictureMedia = [](uint32_t node) -> int32_t {
    asked->push_back(node & 0xFFFF);
    return 0;
  };
  EXPECT_EQ(Run("NetPreload(IconID(\"Three\"))"), "4");
  EXPECT_EQ(nodes, (std::vector<uint32_t>{Index("One"), Index("Two"), Index("Three D")}));
  // A nonzero answer stops the walk at the first picture. The Map was already counted, so the
  // result is -1.
  Display().PreloadPictureMedia = [](uint32_t) -> int32_t { return 1; };
  EXPECT_EQ(Run("NetPreload(IconID(\"Three\"))"), "-1");
}

TEST_F(Preloading, UnloadEmptiesTheCachesAndKeepsThePlayingSound) {
  static int flushes, purges, closes;
  // Statics outlive the test, so they start from zero here in case it is run more than once in a
  // process.
  flushes = purges = closes = 0;
  Display().BitmapCacheFlush = [] { ++flushes; };
  Modules().AssetCachePurgeUnused = [] { ++purges; };
  // Counts just the calls made with the all-ones node. A close asked for one particular icon would
  // leave the count at 0.
  Modules().CloseHostedMovie = [](uint32_t node) { closes += node == 0xFFFFFFFFu; };
  Run("Preload(IconID(\"Film\"))");
  // At least 120,000 bytes, so the three chunks are really in the cache before Unload is judged by
  // what it removes.
  EXPECT_GT(RecordCacheBytes(), 3 * kChunkBytes - 1);
  EXPECT_EQ(Run("Unload(-1)"), "0");
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(purges, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_LT(RecordCacheBytes(), kChunkBytes) << "every unlocked record went";

  // The playing sound keeps its media; another sound is told to unload.
  static std::vector<std::string>* media;
  std::vector<std::string> seen;
  media = &seen;
  static int dummy;
  // A non-null address to stand for the media object. The replaced media functions take it and
  // never look behind it.
  Modules().MediaObjectCreate = []() -> MediaObject* { return reinterpret_cast<MediaObject*>(&dummy); };
  Modules().MediaObjectInit = [](MediaObject*, uint32_t) -> int32_t { return 0; };
  Modules().MediaObjectSetData = [](MediaObject*, const uint8_t*, int32_t) -> int32_t { return 0; };
  Modules().MediaObjectUnload = [](MediaObject*) { media->push_back("unload"); };
  Modules().MediaObjectRelease = [](MediaObject*) { media->push_back("release"); };
  static uint32_t playing;
  playing = rig_.Icon("Tune");
  ScopedServices<EngineServices> engine(Engine());
  Engine().GetPlayingSoundIcon = []() -> uint32_t { return playing; };
  Run("Unload(IconID(\"Tune\"))");
  EXPECT_TRUE(seen.empty());
  // No sound plays now, so the same call goes through. The expected order matters: the media is
  // unloaded while the object is still held, and the object is released after that.
  playing = 0;
  Run("Unload(IconID(\"Tune\"))");
  EXPECT_EQ(seen, (std::vector<std::string>{"unload", "release"}));
}

TEST_F(Preloading, UnloadOfAMapReleasesItsDisplaysPictures) {
  static std::vector<uint32_t>* removed;
  std::vector<uint32_t> nodes;
  removed = &nodes;
  Display().BitmapCacheRemove = [](uint32_t node) { removed->push_back(node & 0xFFFF); };
  Run("Preload(IconID(\"Three\"))");
  calls_.clear();
  EXPECT_EQ(Run("Unload(IconID(\"Three\"))"), "0");
  // The cached bitmaps are dropped in tree order, and the Map itself is not among the nodes
  // because it has no picture.
  EXPECT_EQ(nodes, (std::vector<uint32_t>{Index("One"), Index("Two"), Index("Three D")}));
}

}  // namespace

namespace {

// A media icon linked to a library that is not there stands for nothing: counted, nothing loaded.
TEST(PreloadLinks, ABrokenLinkIsCountedAndLoadsNothing) {
  EngineRig rig;
  rig.Variable("r");
  auto& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap, "Root");
  const uint16_t movie = b.Movie(root, "Linked film");
  b.BrokenLink(movie, kNodeMovie);
  const uint16_t probes = b.MapIcon(root, "Probes");
  rig.CalcIcon(probes, "pre", "r := Preload(IconID(\"Linked film\"))");
  rig.CalcIcon(probes, "un", "r := Unload(IconID(\"Linked film\"))");
  ASSERT_EQ(rig.Open(), 0);
  ScopedServices<ModulesServices> modules(Modules());
  static int opened;
  opened = 0;
  // Counts the attempt and reports 1, so any attempt to open the movie behind the broken link
  // would show in the last check.
  Modules().OpenHostedMovie = [](uint32_t) -> int32_t { return ++opened, 1; };
  RunIconCalc(rig.Icon("pre"));
  EXPECT_EQ(rig.Var("r"), "1");
  RunIconCalc(rig.Icon("un"));
  EXPECT_EQ(rig.Var("r"), "0");
  EXPECT_EQ(opened, 0);
}

}  // namespace
