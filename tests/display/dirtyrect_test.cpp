// Dirty-rectangle lists: the strict 20-pixel merge, the list operations, a full store, and the GDI and
// rectangle helpers along them.
#include "display/dirtyrect.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/services.h"
#include "tests/support/gdicanvas.h"

namespace {

using plat::RECT;

// Builds dirty-rectangle lists in one store shared by the whole program and checks their nodes,
// their order and how much of the store they use. A list is known by its head, with 0 for an empty
// one, and AddDirtyRect returns the head to use from then on. Because the store and the repaint
// flag outlive a test, the fixtures free the store, and heads taken before that must not be used
// again. The later tests cover rectangle and handle arithmetic, then fill, blit and clip along a
// list on a small canvas.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<RECT> Rects(DirtyRectList head) {
  std::vector<RECT> out;
  // RectListNode fills in the rectangle and returns the next node, 0 after the last, so an empty
  // list gives an empty vector.
  for (DirtyRectList at = head; at;) {
    RECT r;
    at = RectListNode(at, &r);
    out.push_back(r);
  }
  return out;
}

class DirtyRectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeRectStore();
    // Taking the flag also clears it; otherwise a full store in one test would show up as a
    // pending repaint in the next.
    TakeRepaintEverything();
  }
  void TearDown() override {
    FreeRectStore();
    TakeRepaintEverything();
  }
};

struct MergeCase {
  const char* name;
  RECT first, second;
  // In list order: the grown or older node first, a newly added one after it.
  std::vector<RECT> expected;
};

TEST_F(DirtyRectTest, MergeWithinTwentyPixelsOnly) {
  // The first rectangle is widened by 20 on each side and must truly overlap the second. Its right
  // edge 10 becomes 30: a left edge of 29 overlaps and merges, 30 only touches and stays apart. A
  // merge stores the union, so 100..110 with 85..95 gives 85..110.
  const MergeCase cases[] = {
      {"gap of 15 merges", {0, 0, 10, 10}, {25, 0, 35, 10}, {{0, 0, 35, 10}}},
      {"gap of 21 stays apart", {0, 0, 10, 10}, {31, 0, 40, 10}, {{0, 0, 10, 10}, {31, 0, 40, 10}}},
      {"touching the inflated edge stays apart", {0, 0, 10, 10}, {30, 0, 40, 10}, {{0, 0, 10, 10}, {30, 0, 40, 10}}},
      {"gap of 19 merges", {0, 0, 10, 10}, {29, 0, 40, 10}, {{0, 0, 40, 10}}},
      {"vertical gap of 21 stays apart", {0, 0, 10, 10}, {0, 31, 10, 40}, {{0, 0, 10, 10}, {0, 31, 10, 40}}},
      {"above and to the left merges", {100, 100, 110, 110}, {85, 85, 95, 95}, {{85, 85, 110, 110}}},
      {"the all-zero rectangle is ignored", {0, 0, 10, 10}, {0, 0, 0, 0}, {{0, 0, 10, 10}}},
      {"an empty rectangle is stored as given", {0, 0, 10, 10}, {200, 200, 200, 200},
       {{0, 0, 10, 10}, {200, 200, 200, 200}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty store; the head of the case before is void from here on.
    FreeRectStore();
    DirtyRectList head = AddDirtyRect(0, c.first);
    head = AddDirtyRect(head, c.second);
    const std::vector<RECT> got = Rects(head);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.expected[i]) << i;
  }
}

TEST_F(DirtyRectTest, ZeroRectangleOnEmptyListStaysEmpty) {
  EXPECT_EQ(AddDirtyRect(0, {0, 0, 0, 0}), 0);
  EXPECT_EQ(RectStoreUsed(), 0u) << "no store is made for nothing";
}

TEST_F(DirtyRectTest, JoinGrowsTheFirstNodeAndCoalesceFoldsTheRest) {
  DirtyRectList head = AddDirtyRect(0, {0, 0, 10, 10});      // A
  head = AddDirtyRect(head, {100, 0, 110, 10});               // B
  head = AddDirtyRect(head, {40, 0, 50, 10});                 // C
  // Widened by 20, A reaches 30 and C starts at 20, so 15..35 is near both. Only A, the first
  // match, grows, to 0..35, and C stays a node of its own although it is now just 5 pixels away.
  head = AddDirtyRect(head, {15, 0, 35, 10});                 // near A and C: A grows
  std::vector<RECT> got = Rects(head);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0] == (RECT{0, 0, 35, 10}));
  EXPECT_TRUE(got[2] == (RECT{40, 0, 50, 10}));
  // A at 0..35 is now within reach of C at 40..50, and the two become 0..50. B at 100 is still 50
  // away and stays. The head does not change, so a caller's handle remains good.
  EXPECT_EQ(CoalesceRectList(head), head);
  got = Rects(head);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == (RECT{0, 0, 50, 10}));
  EXPECT_TRUE(got[1] == (RECT{100, 0, 110, 10}));
}

TEST_F(DirtyRectTest, ConcatPutsTheSecondListFirst) {
  const DirtyRectList a = AddDirtyRect(0, {0, 0, 10, 10});
  const DirtyRectList b = AddDirtyRect(0, {500, 0, 510, 10});
  EXPECT_EQ(ConcatRectLists(a, 0), a);
  EXPECT_EQ(ConcatRectLists(0, b), b);
  // The nodes of a are linked behind those of b, so the result is b's own head and no node is
  // copied.
  const DirtyRectList both = ConcatRectLists(a, b);
  EXPECT_EQ(both, b);
  const std::vector<RECT> got = Rects(both);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].left, 500);
  EXPECT_EQ(got[1].left, 0);
}

TEST_F(DirtyRectTest, CopyBoundsSplitAndClip) {
  DirtyRectList head = AddDirtyRect(0, {0, 0, 10, 10});
  head = AddDirtyRect(head, {100, 100, 120, 130});
  head = AddDirtyRect(head, {300, 0, 310, 5});
  const DirtyRectList copy = CopyRectList(head);
  // A copy has nodes of its own, in the same order as the source.
  EXPECT_NE(copy, head);
  const std::vector<RECT> a = Rects(head), b = Rects(copy);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]);
  EXPECT_EQ(RectListCount(copy), 3);
  EXPECT_EQ(CopyRectList(0), 0);

  RECT bounds;
  EXPECT_EQ(RectListBounds(head, &bounds), 1);
  EXPECT_TRUE(bounds == (RECT{0, 0, 310, 130}));
  EXPECT_EQ(RectListBounds(0, &bounds), 0);

  DirtyRectList inside = 0, outside = 0;
  // Whole nodes are sorted, not cut: those at 0 and 100 go inside, the one at 300 outside.
  SplitRectList(head, {0, 0, 200, 200}, &inside, &outside);
  EXPECT_EQ(RectListCount(inside), 2);
  ASSERT_EQ(RectListCount(outside), 1);
  EXPECT_EQ(Rects(outside)[0].left, 300);

  RECT clipped;
  // Each node is cut by the clip before the union: 5..10 from the first and 100..110 from the
  // second give 5..110; the third gives nothing.
  EXPECT_EQ(RectListClipUnion(head, {5, 5, 110, 110}, &clipped), 1);
  EXPECT_TRUE(clipped == (RECT{5, 5, 110, 110}));
  EXPECT_EQ(RectListClipUnion(head, {400, 400, 500, 500}, &clipped), 0);
}

// Far-apart rectangles until the 64 KB store is full.
DirtyRectList FillStore(DirtyRectList head) {
  // Steps of 100 with a width of 10 leave gaps of 90, so nothing merges and each call takes a new
  // node. The loop stops when one more node would reach the limit, so the caller's next new node
  // no longer fits.
  for (int i = 0; i < 5000; ++i) {
    const DirtyRectList next = AddDirtyRect(head, {i * 100, 0, i * 100 + 10, 10});
    if (RectStoreUsed() + kRectNodeSize >= kRectStoreLimit) return next;
    head = next;
  }
  return head;
}

TEST_F(DirtyRectTest, StoreGrowsInStepsAndStopsBelowSixtyFourKilobytes) {
  AddDirtyRect(0, {0, 0, 1, 1});
  EXPECT_EQ(RectStoreCapacity(), kRectStoreFirstSize);
  // The store uses two bytes besides its first node.
  EXPECT_EQ(RectStoreUsed(), 2u + kRectNodeSize);
  // Starting from 0 makes a second list in the same store: its first rectangle does not merge with
  // the node added above, and that node is not in the count.
  const DirtyRectList head = FillStore(0);
  EXPECT_LE(RectStoreCapacity(), kRectStoreLimit);
  EXPECT_LT(RectStoreUsed(), kRectStoreLimit);
  EXPECT_GT(RectListCount(head), 3600);
}

// A full store keeps the caller's list: the new area is united into its first node, not dropped.
TEST_F(DirtyRectTest, FullStoreKeepsTheListAndGrowsItsFirstNode) {
  const DirtyRectList head = FillStore(0);
  const int32_t count = RectListCount(head);
  const uint32_t used = RectStoreUsed();
  const DirtyRectList after = AddDirtyRect(head, {0, 1000, 10, 1010});
  EXPECT_EQ(after, head);
  EXPECT_EQ(RectListCount(after), count);
  EXPECT_EQ(RectStoreUsed(), used);
  RECT first;
  RectListNode(after, &first);
  // The nodes all lie at 0..10 down, so the new area at 1000 is near none of them. It is united
  // with the first, which now covers 0..1010 and the empty space between.
  EXPECT_TRUE(first == (RECT{0, 0, 10, 1010}));
  EXPECT_EQ(RepaintEverythingPending(), 0);

  // A rectangle near any node still merges there.
  const DirtyRectList merged = AddDirtyRect(after, {505, 0, 515, 10});
  // The node at 500..510 takes it in, which needs no new space, so a full store does not matter.
  EXPECT_EQ(merged, head);
  EXPECT_EQ(RectListCount(merged), count);

  // An empty list cannot keep anything: the next pass repaints everything.
  EXPECT_EQ(AddDirtyRect(0, {0, 0, 5, 5}), 0);
  // The first call reports the flag and clears it, so the second gives 0.
  EXPECT_EQ(TakeRepaintEverything(), 1);
  EXPECT_EQ(TakeRepaintEverything(), 0);

  // The copy of a list that does not fit is its bounding rectangle.
  FreeRectStore();
  const DirtyRectList big = FillStore(0);
  ReleaseRectNodesFrom(RectStoreUsed() - kRectNodeSize * 4);  // room for four nodes
  ASSERT_GT(RectListCount(big), 4);
  RECT bounds;
  // Read before copying, since the copy takes its node from the space just given back.
  RectListBounds(big, &bounds);
  const DirtyRectList copy = CopyRectList(big);
  ASSERT_EQ(RectListCount(copy), 1);
  RECT got;
  RectListNode(copy, &got);
  EXPECT_TRUE(got == bounds);
}

TEST_F(DirtyRectTest, ReleaseGivesBackNodesTakenLast) {
  const DirtyRectList a = AddDirtyRect(0, {0, 0, 10, 10});
  const uint32_t mark = RectStoreUsed();
  AddDirtyRect(0, {500, 500, 510, 510});
  ReleaseRectNodesFrom(mark);
  EXPECT_EQ(RectStoreUsed(), mark);
  // Marks outside the used part, 0 below the first node and 60000 past the end, change nothing.
  ReleaseRectNodesFrom(0);
  ReleaseRectNodesFrom(60000);
  EXPECT_EQ(RectStoreUsed(), mark);
  EXPECT_EQ(RectListCount(a), 1);
}

TEST(RectHelpers, Table) {
  plat::POINT c;
  RectCentre({-3, -3, 0, 0}, &c);
  // Halves round towards zero: -3 / 2 gives -1, where rounding down would give -2.
  EXPECT_EQ(c.x, -1);
  EXPECT_EQ(c.y, -1);

  RECT r{0, 0, 10, 20};
  CentreRectOnPoint({100, 100}, &r);
  EXPECT_TRUE(r == (RECT{95, 90, 105, 110}));
  MoveRectTo(-5, 7, &r);
  EXPECT_TRUE(r == (RECT{-5, 7, 5, 27}));

  // A shared corner counts as touching here, unlike in the strict merge test of the lists.
  EXPECT_EQ(RectsTouch({0, 0, 10, 10}, {10, 10, 20, 20}), 1);
  EXPECT_EQ(RectsTouch({0, 0, 10, 10}, {11, 0, 20, 10}), 0);

  struct Keep {
    RECT r, bounds, expected;
  };
  const Keep keeps[] = {
      {{-5, -5, 5, 5}, {0, 0, 100, 100}, {0, 0, 10, 10}},
      {{95, 95, 105, 105}, {0, 0, 100, 100}, {90, 90, 100, 100}},
      {{10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},
      {{50, 50, 250, 250}, {0, 0, 100, 100}, {0, 0, 200, 200}},  // larger: left and top win
  };
  // The rectangle is moved and keeps its size: 95..105 shifts by 5 to 90..100.
  for (const Keep& k : keeps) {
    RECT v = k.r;
    KeepRectInside(&v, k.bounds);
    EXPECT_TRUE(v == k.expected) << v.left << "," << v.top;
  }
  RECT clamp{-10, 50, 150, 300};
  // Here the edges are cut one by one and the size may shrink; the bounds are the first argument.
  ClampRectInside({0, 0, 100, 100}, &clamp);
  EXPECT_TRUE(clamp == (RECT{0, 50, 100, 100}));

  RECT m{10, 10, 30, 20};
  MapRectBetweenRects(&m, {0, 0, 100, 100}, {0, 0, 100, 100}, kMapMirrorX);
  // Mirroring 10..30 in a width of 100 gives 90..70, and the edges are swapped so that left stays
  // below right.
  EXPECT_TRUE(m == (RECT{70, 10, 90, 20}));
  RECT s{10, 10, 30, 20};
  // Across, 100 maps to 200 from 100 on: 10 becomes 120 and 30 becomes 160. Down, 100 maps to 50:
  // 10 becomes 5 and 20 becomes 10.
  MapRectBetweenRects(&s, {0, 0, 100, 100}, {100, 0, 300, 50}, 0);
  EXPECT_TRUE(s == (RECT{120, 5, 160, 10}));
  plat::POINT p{50, 50};
  MapPointBetweenRects(&p, {0, 0, 100, 100}, {0, 0, 10, 10}, kMapMirrorY);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);
  plat::POINT z{3, 3};
  MapPointBetweenRects(&z, {3, 3, 3, 3}, {7, 7, 7, 7}, 0);  // zero widths divide by 1
  EXPECT_EQ(z.x, 7);
}

TEST(RectHelpers, Handles) {
  // Handles run clockwise from the top left, 1 to 8, with odd numbers at the corners. An edge
  // handle fixes one coordinate and leaves the other 0: handle 2 gives only the top, 2, and not
  // the middle. Numbers outside 1 to 8 give 0.
  const int32_t expect[9][2] = {{0, 0}, {1, 2}, {0, 2}, {3, 2}, {3, 0}, {3, 4}, {0, 4}, {1, 4}, {1, 0}};
  for (int h = 0; h <= 8; ++h) {
    const plat::POINT p = HandlePoint(1, 2, 3, 4, h);
    EXPECT_EQ(p.x, expect[h][0]) << h;
    EXPECT_EQ(p.y, expect[h][1]) << h;
  }
  EXPECT_EQ(HandlePoint(1, 2, 3, 4, 9).x, 0);
  // Opposite handles differ by 4; 0 and 9 are no handles and give 0.
  const int32_t opposite[] = {0, 5, 6, 7, 8, 1, 2, 3, 4, 0};
  for (int h = 0; h <= 9; ++h) EXPECT_EQ(OppositeHandle(h), opposite[h]) << h;
  EXPECT_EQ(HandleFromDirection(0, 0, 5, 5), 1);
  EXPECT_EQ(HandleFromDirection(0, 9, 5, 5), 7);
  EXPECT_EQ(HandleFromDirection(9, 0, 5, 5), 3);
  EXPECT_EQ(HandleFromDirection(9, 9, 5, 5), 5);
  EXPECT_EQ(HandleDragFlips(0, 0, 5, 100, 100), 0) << "an anchor coordinate of 0 never flips";
  EXPECT_EQ(HandleDragFlips(50, 50, 5, 60, 60), 3);
  // One bit for each axis, 1 across and 2 down. A coordinate equal to the anchor, 50 against 50,
  // already counts as a flip. In the next line the anchor's 0 drops the down bit and leaves 1.
  EXPECT_EQ(HandleDragFlips(50, 50, 1, 40, 50), 3);
  EXPECT_EQ(HandleDragFlips(50, 0, 1, 40, 50), 1);
}

TEST(RectHelpers, ResourcesByNumber) {
  EXPECT_NE(LoadResourceById(0, 58, 256), 0u) << "an alert template of the program";
  EXPECT_EQ(LoadResourceById(0, 9999, 256), 0u);
}

class DirtyRectGdiTest : public q7test::GdiCanvasTest {
 protected:
  // This fixture does not derive from DirtyRectTest, so it frees the store itself, and it must
  // still call the canvas teardown that it overrides.
  void TearDown() override {
    FreeRectStore();
    GdiCanvasTest::TearDown();
  }
};

TEST_F(DirtyRectGdiTest, FillBlitAndClipAlongAList) {
  plat::HDC dc = Canvas(32, 2);
  DirtyRectList head = AddDirtyRect(0, {0, 0, 2, 2});
  head = AddDirtyRect(head, {30, 0, 31, 1});  // far apart: a second node
  plat::test::ClearBlitLog();
  FillRectListColour(head, dc, plat::RGB(0, 0, 0));
  EXPECT_EQ(Art(), "##............................#.\n##..............................");
  EXPECT_EQ(plat::test::BlitLog().size(), 2u) << "one fill per node";
  dc = Canvas(8, 4);
  FreeRectStore();
  // The black corner stays on the canvas through the rest of the test and shows that later steps
  // paint only their own area.
  head = AddDirtyRect(0, {0, 0, 2, 2});
  FillRectListColour(head, dc, plat::RGB(0, 0, 0));

  // Blit a red source through a list of one node.
  plat::HBITMAP redBm = plat::test::BitmapFromArt("rrrrrrrr\nrrrrrrrr\nrrrrrrrr\nrrrrrrrr");
  plat::HDC red = plat::CreateCompatibleDC(0);
  plat::SelectObject(red, redBm);
  FreeRectStore();
  const DirtyRectList one = AddDirtyRect(0, {4, 1, 6, 3});
  plat::test::ClearBlitLog();
  // Source and target use the same coordinates, so only 4..6 by 1..3 turns red.
  BlitRectList(one, red, dc);
  ASSERT_EQ(plat::test::BlitLog().size(), 1u);
  EXPECT_EQ(plat::test::BlitLog()[0].rop, plat::SRCCOPY);
  EXPECT_EQ(Art(), "##......\n##..rr..\n....rr..\n........");

  // Clipping to a list that misses the clip selects nothing; one that meets it limits the fill.
  const RECT miss{100, 100, 110, 110};
  EXPECT_EQ(ClipToRectList(one, &miss, dc), 0);
  const RECT clip{5, 0, 8, 4};
  // Node 4..6 and clip 5..8 share only column 5, so filling the whole canvas changes two pixels.
  ASSERT_EQ(ClipToRectList(one, &clip, dc), 1);
  plat::HBRUSH green = plat::CreateSolidBrush(plat::RGB(0, 255, 0));
  const RECT all{0, 0, 8, 4};
  plat::FillRect(dc, &all, green);
  EXPECT_EQ(Art(), "##......\n##..rg..\n....rg..\n........");
  plat::SelectClipRgn(dc, 0);
  plat::DeleteObject(green);
  // The device context goes first, because GDI does not delete a bitmap that is still selected
  // into one.
  plat::DeleteDC(red);
  plat::DeleteObject(redBm);
}

}  // namespace
