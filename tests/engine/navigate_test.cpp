/*
 * Runs small pieces through the engine to check where links lead and how the list of visited pages
 * follows. The navigation tests build a piece with two frameworks, let it halt on a page, hand a
 * link to NavigateTo and pump until the engine halts again; only then are the current icon and the
 * history compared. The history tests use the list directly, including its saved form, where a
 * damaged block must leave the current list as it was. Both work on engine-wide state, so the
 * order of steps within a test matters.
 */
#include "engine/navigate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/pagehist.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "display/textobj.h"
#include "tests/support/engine_rig.h"
#include "tests/support/stored_text_builder.h"
#include "text/edit.h"
#include "text/hotlink.h"
#include "text/storedtext.h"

namespace {

using q7test::EngineRig;

// Framework F with pages P1 to P3 (each holding a map S1 to S3 that links are read from), a framework G
// whose page Q1 is never entered, and a map T after them.
class Navigation : public ::testing::Test {
 protected:
  // calculations: the expressions of Navigate icons C0, C1... giving a page; "P2" stands for its id.
  void Build(bool navigateOnP1 = false, const std::vector<std::string>& calculations = {}) {
    // The tests go through Text() and TextLinks() to read and follow links, so the services are
    // installed before anything runs.
    InstallHotLinkServices();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t f = b.Framework(root, "F");
    for (int k = 1; k <= 3; ++k) {
      const uint16_t page = b.Page(f, kNodeMap, ("P" + std::to_string(k)).c_str());
      if (k == 1 && navigateOnP1) {
        // This icon comes before S1 inside P1, so the run moves on before P1 can halt, and every
        // later icon's index grows by one.
        const uint16_t n = b.Add(page, kNodeNavigate, "Onward");
        b.SetAttribute(n, kAttrLinkKind, kLinkNext);
      }
      b.MapIcon(page, ("S" + std::to_string(k)).c_str());
    }
    const uint16_t g = b.Framework(root, "G");
    b.MapIcon(b.Page(g, kNodeMap, "Q1"), "R1");
    const uint16_t t = b.MapIcon(root, "T");
    for (size_t k = 0; k < calculations.size(); ++k) {
      const uint16_t c = b.Add(root, kNodeNavigate, ("C" + std::to_string(k)).c_str());
      b.SetAttribute(c, kAttrLinkKind, kLinkCalculated);
      std::string text = calculations[k];
      // Icons are numbered in the order they are added: F, P1, S1, P2, so P2 is f + 3. This holds
      // only without the Navigate icon on P1; the test of calculated pages checks it before
      // relying on it.
      const uint32_t p2 = MakeNodeId(EngineRig::kFile, static_cast<uint16_t>(f + 3)), tId = MakeNodeId(EngineRig::kFile, t);
      if (text == "P2") text = std::to_string(p2);
      if (text == "T") text = std::to_string(tId);
      if (text == "P2+900") text = std::to_string(p2 + 900);
      rig_.CompiledProperty(c, 1045, text);
    }
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_TRUE(Halted());
  }
  // Both conditions are needed: an engine that has halted but still has actions queued is not yet
  // finished with a move.
  bool Halted() { return rig_.Pump([] { return Kernel().stepState == kStepHalted && KernelActionCount() == 0; }); }
  uint32_t Id(const char* title) const { return rig_.Icon(title); }
  // Goes to a page and lets it halt.
  void At(const char* page) {
    ASSERT_EQ(GoToIcon(Id(page), kGoToRequested), kMoveDone);
    ASSERT_TRUE(Halted());
    ASSERT_EQ(rig_.Current(), Id(page));
  }
  // Fills both source fields with the same icon. The call field keeps its default, and a test that
  // wants a call sets it afterwards.
  static LinkInfo Link(uint32_t kind, uint32_t source, uint32_t target = 0) {
    LinkInfo l;
    l.kind = static_cast<uint16_t>(kind);
    l.source = l.sourceAgain = source;
    l.target = target;
    return l;
  }
  // GetRecentPage(1) is the newest page, so counting down from the total gives the pages oldest
  // first.
  std::vector<uint32_t> History() const {
    std::vector<uint32_t> pages;
    for (int32_t n = static_cast<int32_t>(PageHistoryCount()); n >= 1; --n) pages.push_back(GetRecentPage(n));
    return pages;
  }

  EngineRig rig_;
};

TEST_F(Navigation, DestinationKindsFromAPage) {
  Build();
  ASSERT_EQ(rig_.Current(), Id("P1"));
  const struct {
    const char* from;
    uint32_t kind;
    const char* to;  // null: nothing happens
  } cases[] = {
      {"P1", kLinkNext, "P2"},     {"P3", kLinkNext, "P1"},  // after the last page, the first
      {"P2", kLinkPrevious, "P1"}, {"P1", kLinkPrevious, "P3"},
      {"P2", kLinkFirst, "P1"},    {"P2", kLinkLast, "P3"},
  };
  for (const auto& c : cases) {
    At(c.from);
    // Adding 1 to the pointer skips the letter: "P3" becomes "3" and the source "S3", the map
    // inside that page.
    const std::string source = std::string("S") + (c.from + 1);
    const LinkInfo link = Link(c.kind, Id(source.c_str()));
    EXPECT_EQ(NavigateTo(&link), 1) << c.from << " kind " << c.kind;
    ASSERT_TRUE(Halted());
    EXPECT_EQ(rig_.Current(), Id(c.to)) << c.from << " kind " << c.kind;
  }
  // To a page given by the link, and nowhere for icons that are not pages.
  const LinkInfo toPage = Link(kLinkToPage, Id("S1"), Id("P3"));
  EXPECT_EQ(NavigateTo(&toPage), 1);
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("P3"));
  // In turn a map outside any framework, a map inside a page but not a page itself, no icon at
  // all, and an id beyond the icons built here.
  for (const uint32_t target : {Id("T"), Id("S2"), uint32_t{0}, Id("T") + 500}) {
    const LinkInfo notPage = Link(kLinkToPage, Id("S3"), target);
    EXPECT_EQ(NavigateTo(&notPage), 0) << target;
  }
}

TEST_F(Navigation, AFrameworkWithoutACurrentPage) {
  Build();
  // R1 lies in G, which has not been entered. The framework is found from the link's source, not
  // from the current page P1.
  const LinkInfo previous = Link(kLinkPrevious, Id("R1"));
  EXPECT_EQ(NavigateTo(&previous), 0) << "previous needs a current page";
  EXPECT_EQ(rig_.Current(), Id("P1"));
  const LinkInfo next = Link(kLinkNext, Id("R1"));
  EXPECT_EQ(NavigateTo(&next), 1);
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("Q1")) << "next goes to the first page";
  const LinkInfo outside = Link(kLinkFirst, Id("T"));
  EXPECT_EQ(NavigateTo(&outside), 0) << "no enclosing framework";
}

TEST_F(Navigation, ACalculatedPageThatIsNoPageDoesNothing) {
  const std::vector<std::string> calculations = {"P2", "T", "0", "P2+900"};
  Build(false, calculations);
  ASSERT_EQ(Id("P2"), MakeNodeId(EngineRig::kFile, static_cast<uint16_t>(NodeIndex(Id("F")) + 3)));
  for (size_t k = 0; k < calculations.size(); ++k) {
    // Each case starts again from P1, since the first one really moves to P2 and the others must
    // be seen to stay.
    At("P1");
    LinkInfo link;
    // The link is read from the Navigate icon and not made by Link(), so that its calculated
    // expression takes part.
    ASSERT_EQ(Text().ReadLinkInfo(Id(("C" + std::to_string(k)).c_str()), &link), 1);
    const bool goes = calculations[k] == "P2";
    EXPECT_EQ(NavigateTo(&link), goes ? 1 : 0) << calculations[k];
    ASSERT_TRUE(Halted());
    EXPECT_EQ(rig_.Current(), Id(goes ? "P2" : "P1")) << calculations[k];
  }
}

TEST_F(Navigation, BackWalksTheHistoryWithoutRecordingIt) {
  Build();
  At("P2");
  At("P3");
  EXPECT_EQ(History(), (std::vector<uint32_t>{Id("P1"), Id("P2"), Id("P3")}));
  // The same link serves for every step although its source stays S3: the position in the history
  // decides where back goes.
  const LinkInfo back = Link(kLinkBack, Id("S3"));
  for (const char* expected : {"P2", "P1"}) {
    EXPECT_EQ(NavigateTo(&back), 1);
    ASSERT_TRUE(Halted());
    EXPECT_EQ(rig_.Current(), Id(expected));
    EXPECT_EQ(History(), (std::vector<uint32_t>{Id("P1"), Id("P2"), Id("P3")})) << "back is not recorded";
  }
  EXPECT_EQ(NavigateTo(&back), 0) << "nothing before the first page";
  EXPECT_EQ(NavigateTo(&back), 0);
  EXPECT_EQ(rig_.Current(), Id("P1"));
  // The walk back had reached P1, yet P2 and P3 stay in the list and Q1 is added behind them.
  // Going somewhere new does not cut off the pages that were walked back over.
  At("Q1");
  EXPECT_EQ(History(), (std::vector<uint32_t>{Id("P1"), Id("P2"), Id("P3"), Id("Q1")}));
  EXPECT_EQ(NavigateTo(&back), 1) << "entering a page gives back its start";
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("P3"));
  At("P3");
  // Only the newest entry is compared for repeats. That is Q1, although P3 is the page on show, so
  // P3 is entered a second time.
  EXPECT_EQ(History().size(), 5u) << "P3 again after Q1 is a new entry";
}

TEST_F(Navigation, AHotTextLinkGoesToItsPage) {
  Build();
  q7test::StoredTextSpec spec = q7test::PlainStoredText("go to the third page", 1);
  // Characters 6 to 20 are "the third page". The run carries only P3's node index; the file comes
  // from the id given when the text is unpacked.
  spec.runs = {{6, 20, static_cast<uint32_t>(NodeIndex(Id("P3"))), 2}};  // an icon-link run
  const q7test::Bytes bytes = q7test::BuildStoredText(spec);
  const EditHandle edit = EditUnpackLocked(bytes.data(), static_cast<int32_t>(bytes.size()), EngineRig::kFile, 0);
  ASSERT_NE(edit, 0u);
  uint8_t link[kLinkInfoSize] = {};
  // Character 10 is inside "third", so the lookup falls within the run and fills the link.
  ASSERT_EQ(Text().LinkInfoAtText(Id("S1"), EditRecordOf(edit), 10, 11, link), 1);
  // The edit can be freed before the jump because the link has been written into the local array.
  EditFree(edit);
  TextLinks().NavigateTo(Id("S1"), link);  // what a click on the hot text does
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("P3"));
  EXPECT_EQ(History(), (std::vector<uint32_t>{Id("P1"), Id("P3")}));
}

TEST_F(Navigation, TheNavigateIconGoesWhereItsLinkSays) {
  Build(true);
  EXPECT_EQ(rig_.Current(), Id("P2")) << "the Navigate icon on the first page went on to the next";
  EXPECT_EQ(History(), (std::vector<uint32_t>{Id("P1"), Id("P2")}));
}

TEST_F(Navigation, ACallIntoAnotherFrameworkAndAGoToInsideItsOwn) {
  Build();
  // The source R1 belongs to G while the current page is in F, so the call crosses frameworks and
  // adds a level of depth.
  LinkInfo call = Link(kLinkFirst, Id("R1"));
  call.call = 1;
  ASSERT_EQ(NavigateTo(&call), 1);
  EXPECT_EQ(Kernel().callDepth, 1) << "called from P1";
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("Q1"));
  LinkInfo within = Link(kLinkNext, Id("S1"));
  within.call = 1;
  At("P1");
  // The depth is read after returning to P1, so the comparison covers the second link alone and
  // does not depend on what the earlier call left behind.
  const int32_t depth = Kernel().callDepth;
  ASSERT_EQ(NavigateTo(&within), 1);
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), Id("P2"));
  EXPECT_EQ(Kernel().callDepth, depth) << "inside its own framework a call is a go-to";
}

// ---- the page history by itself

class PageHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Builder().Root(kNodeMap);
    ASSERT_EQ(rig_.Open(), 0);
    ClearPageHistory();
  }
  // Builds a saved block by hand and gives it to the handler. From offset 4 on it holds the byte
  // size, the count, the capacity and the position counted from 0, each in four bytes, then the
  // record id in two, 22 bytes in all. The record's pages are numbered 1000, 1001 and so on, so a
  // restored entry shows which slot it came from.
  int32_t Restore(uint16_t size, uint32_t byteSize, uint32_t count, uint32_t capacity, uint32_t recordBytes) {
    const uint16_t record = NewUserRecordId();
    std::vector<uint8_t> pages(recordBytes, 0);
    for (size_t k = 0; k + 4 <= pages.size(); k += 4) StoreU32LE(pages.data() + k, static_cast<uint32_t>(1000 + k / 4));
    EXPECT_EQ(StoreUserRecordBytes(record, pages.data(), static_cast<int32_t>(pages.size())), 0);
    std::vector<uint8_t> block(size, 0);
    // A shorter block has no room for the record id at offset 20, so it stays zeroed and only its
    // size is under test.
    if (size >= kPageHistoryBlockSize) {
      StoreU32LE(block.data() + 4, byteSize);
      StoreU32LE(block.data() + 8, count);
      StoreU32LE(block.data() + 12, capacity);
      // An empty list stores position 0, as count - 1 would wrap around to the largest unsigned
      // value.
      StoreU32LE(block.data() + 16, count ? count - 1 : 0);
      StoreU16LE(block.data() + 20, record);
    }
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.block = block.data();
    m.blockSize = size;
    return PageHistoryStateHandler(&m);
  }
  EngineRig rig_;
};

TEST_F(PageHistory, AFullListDropsItsOldestAndRepeatsAreKeptOnce) {
  // One push more than the list can hold: page 1 falls out and the pages 2 to 101 remain.
  for (uint32_t page = 1; page <= 101; ++page) EXPECT_EQ(PushPage(page, false), 1) << page;
  EXPECT_EQ(PageHistoryCount(), kPageHistoryCapacity);
  EXPECT_EQ(GetRecentPage(1), 101u);
  EXPECT_EQ(GetRecentPage(100), 2u) << "the first page ever entered was dropped";
  EXPECT_EQ(GetRecentPage(0), 0u);
  EXPECT_EQ(GetRecentPage(101), 0u);
  EXPECT_EQ(GetRecentPage(-1), 0u);
  EXPECT_EQ(PushPage(101, false), 0) << "the same page twice in a row";
  EXPECT_EQ(PushPage(7, true), 0) << "through the history";
  EXPECT_EQ(PageHistoryCount(), kPageHistoryCapacity);
  // Going back from 101 gives 100, so the two refused pushes did not move the position either.
  EXPECT_EQ(GoBackPage(), 100u);
  ClearPageHistory();
  EXPECT_EQ(GoBackPage(), 0u);
  EXPECT_EQ(GetRecentPage(1), 0u);
}

// A whole list is 100 pages of 4 bytes, 400 in all. The capacity of 200 comes with a matching 800
// bytes and is still refused, so agreement between the fields is not enough. In the last case 50
// pages would need 200 bytes and the record has 40.
TEST_F(PageHistory, ARestoredBlockIsCheckedAgainstItsRecord) {
  const struct {
    const char* what;
    uint16_t size;
    uint32_t byteSize, count, capacity, recordBytes;
    int32_t expected;
  } cases[] = {
      {"whole", 22, 400, 3, 100, 400, 0},
      {"empty", 22, 400, 0, 100, 400, 0},
      {"block of 21 bytes", 21, 400, 3, 100, 400, 5001},
      {"block of 23 bytes", 23, 400, 3, 100, 400, 5001},
      {"101 pages", 22, 400, 101, 100, 404, 5001},
      {"capacity 200", 22, 800, 150, 200, 800, 5001},
      {"byte size 800", 22, 800, 3, 100, 800, 5001},
      {"record shorter than the count", 22, 400, 50, 100, 40, 5001},
  };
  for (const auto& c : cases) {
    ClearPageHistory();
    // Page 77 marks the old list: it must be replaced by a good block and survive a bad one.
    PushPage(77, false);
    EXPECT_EQ(Restore(c.size, c.byteSize, c.count, c.capacity, c.recordBytes), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(PageHistoryCount(), c.count) << c.what;
      if (c.count) {
        EXPECT_EQ(GetRecentPage(1), 1000u + c.count - 1) << c.what;
      }
    } else {
      EXPECT_EQ(GetRecentPage(1), 77u) << c.what << ": nothing changed";
    }
  }
}

TEST_F(PageHistory, SavedAndRestoredThroughItsSlot) {
  for (uint32_t page : {5u, 6u, 7u}) PushPage(page, false);
  // Moves the position from 7 to 6 before saving, so that it differs from the end of the list and
  // its return can be noticed.
  GoBackPage();
  // The block is filled with a non-zero byte, so the zero expected at its start can only have been
  // written by the save.
  std::vector<uint8_t> block(kPageHistoryBlockSize, 0xCC);
  ModuleStateMessage save;
  save.message = kModuleStateSave;
  save.block = block.data();
  save.blockSize = kPageHistoryBlockSize;
  ASSERT_EQ(SendStateMessage(21, &save), 0);
  EXPECT_EQ(LoadU32LE(block.data()), 0u) << "no handle is stored";
  ClearPageHistory();
  ModuleStateMessage restore = save;
  restore.message = kModuleStateRestore;
  ASSERT_EQ(SendStateMessage(21, &restore), 0);
  EXPECT_EQ(PageHistoryCount(), 3u);
  // From the restored position at 6 the page before is 5; a position reset to the newest page
  // would give 6.
  EXPECT_EQ(GoBackPage(), 5u) << "the position came back too";
}

}  // namespace
