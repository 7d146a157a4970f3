// Display objects: the default procedure's answers, the list operations, sweeping and moving.
#include "display/dobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "platform/mem.h"
#include "display/dirtyrect.h"
#include "tests/support/display_objects.h"
#include "tests/support/services_fake.h"

namespace {

using plat::RECT;
using q7test::DisplayListFixture;

// Objects are put straight into the global display list, sent messages, and checked through their
// flags, bounds and queued rectangles. Scripted objects also write the messages they get to log,
// so that tests can compare their order. Queued areas go to an object's own list or its layer
// list, and queueing sets a shared dirty flag. Erasing only marks a record dead; a later sweep of
// the unlocked list removes it. Moving an object within the list inserts a copy, so the tests
// sweep before they read the order.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// RectListNode fills in one rectangle and returns the handle of the next node. Handle 0 ends the
// walk, so an empty list gives an empty vector.
std::vector<RECT> Rects(DirtyRectList head) {
  std::vector<RECT> out;
  for (DirtyRectList at = head; at;) {
    RECT r;
    at = RectListNode(at, &r);
    out.push_back(r);
  }
  return out;
}

// Not const, because its address is passed as the void* data of a find callback, and a pointer to
// const does not convert to that.
int kTwenty = 20;

class DisplayObjectTest : public DisplayListFixture {};

TEST_F(DisplayObjectTest, MessagesWithoutADefaultAnswerZeroAndChangeNothing) {
  const uint32_t id = AddObject({10, 10, 20, 20}, kObjLive | kObjClassBackground);
  // The raw bytes of the whole record are kept, so a change to any field by one of the messages
  // below would show.
  std::vector<uint8_t> before = Bytes(id);
  for (uint16_t m : {2, 5, 10, 14, 18, 24, 30, 42, 44, 49, 60, 76, 86, 200, 0xFFFF}) {
    ObjectParams p;
    EXPECT_EQ(Send(id, m, &p), 0) << m;
  }
  EXPECT_EQ(Bytes(id), before);
  EXPECT_EQ(DisplayDirty(), 0);
  // These four messages answer 1 by default, and do so without a parameter block.
  for (uint16_t m : {41, 43, 45, 46}) EXPECT_EQ(Send(id, m, nullptr), 1) << m;
}

TEST_F(DisplayObjectTest, QueueingClipsToTheWindowAndAlwaysMarksDirty) {
  // The window is 640 by 480, so this rectangle is cut to (600, 400, 640, 480). The second object
  // starts at x = 700, outside the window, and has nothing left to queue.
  const uint32_t inside = AddObject({600, 400, 700, 500}, kObjLive);
  const uint32_t outside = AddObject({700, 10, 720, 20}, kObjLive);
  Send(outside, kMsgQueueOwn, nullptr);
  EXPECT_EQ(ListOf(outside, kObjOwnList), 0);
  EXPECT_EQ(DisplayDirty(), 1) << "dirty even when nothing was queued";
  // Cleared here so that the flag checked at the end can only have been set by the second message.
  SetDisplayDirty(0);
  Send(inside, kMsgQueueLayer, nullptr);
  EXPECT_EQ(ListOf(inside, kObjOwnList), 0);
  const std::vector<RECT> layer = Rects(ListOf(inside, kObjLayerList));
  ASSERT_EQ(layer.size(), 1u);
  EXPECT_TRUE(Same(layer[0], {600, 400, 640, 480}));
  EXPECT_EQ(DisplayDirty(), 1);
}

TEST_F(DisplayObjectTest, LayerListIsHandedOverObjectFirst) {
  const uint32_t id = AddObject({0, 0, 10, 10}, kObjLive);
  Send(id, kMsgQueueLayer, nullptr);
  ObjectParams p;
  // The caller passes in a list it has already collected, and the object's rectangles go in front
  // of it: left edge 0 first, then 300. The object's list is 0 afterwards, so the nodes are not
  // reachable from two places.
  p.list = AddDirtyRect(0, {300, 300, 310, 310});
  const int32_t head = Send(id, kMsgTakeLayerList, &p);
  const std::vector<RECT> got = Rects(static_cast<DirtyRectList>(head));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].left, 0);
  EXPECT_EQ(got[1].left, 300);
  EXPECT_EQ(ListOf(id, kObjLayerList), 0);
}

TEST_F(DisplayObjectTest, BoundsRecordedPositionAndTheMoveSequence) {
  const uint32_t id = AddScripted({5, 5, 15, 15}, kObjLive);
  ObjectParams p;
  Send(id, kMsgGetBounds, &p);
  EXPECT_TRUE(Same(p.rect, {5, 5, 15, 15}));

  // Static, because a lambda without captures can reach no local variable of the test. It is
  // cleared first, since it keeps its contents if the test runs again in the same process.
  static std::vector<uint8_t> seen;
  seen.clear();
  ObjectParams moved;
  moved.positionCallback = [](int32_t code, const uint8_t* record, int32_t length) {
    EXPECT_EQ(code, 2);
    seen.assign(record, record + length);
  };
  Send(id, kMsgMoved, &moved);
  // The record is 20 bytes, little-endian: the id at 0, then left, top, right and bottom at 4, 8,
  // 12 and 16. Hence 5 is read at offset 4 and 15 at offset 16.
  ASSERT_EQ(seen.size(), 20u);
  EXPECT_EQ(LoadU32LE(seen.data()), id);
  EXPECT_EQ(LoadI32LE(seen.data() + 4), 5);
  EXPECT_EQ(LoadI32LE(seen.data() + 16), 15);
  ObjectParams q;
  Send(id, kMsgGetRecordedRect, &q);
  EXPECT_TRUE(Same(q.rect, {5, 5, 15, 15}));

  // The move request takes the same 20-byte layout. The id field is 0 here and the object still
  // moves, so the target is the object that receives the message.
  uint8_t to[20];
  StoreU32LE(to, 0);
  const int32_t rect[4] = {50, 60, 70, 80};
  for (int i = 0; i < 4; ++i) StoreU32LE(to + 4 + 4 * i, static_cast<uint32_t>(rect[i]));
  ObjectParams move;
  move.ptr = to;
  log.clear();
  Send(id, kMsgMoveTo, &move);
  // One move request reaches the object as five messages in this order, with 8 arriving both
  // before and after 11.
  EXPECT_EQ(log, (std::vector<std::string>{"16", "8", "11", "8", "26"}));
  ObjectParams after;
  Send(id, kMsgGetBounds, &after);
  EXPECT_TRUE(Same(after.rect, {50, 60, 70, 80}));
}

TEST_F(DisplayObjectTest, RoutingFindingAndTheEdgesOfPointOver) {
  AddObject({0, 0, 10, 10}, kObjLive);
  const uint32_t target = AddScripted({20, 20, 40, 40}, kObjLive);
  EXPECT_EQ(SendDisplayObjectMessage(target, 41, nullptr), 1);
  EXPECT_EQ(log.back(), "41");
  EXPECT_EQ(SendDisplayObjectMessage(0xDEAD, 41, nullptr), 0);

  // The search ends at the object for which the callback returns non-zero and gives back its id.
  // Without a callback nothing matches and the answer is 0.
  const uint32_t found = FindDisplayObject(nullptr, [](DisplayObject* o, void* data) -> int32_t {
    return ObjectBounds(o).left == *static_cast<int*>(data) ? 1 : 0;
  }, &kTwenty);
  EXPECT_EQ(found, target);
  EXPECT_EQ(FindDisplayObject(nullptr, nullptr, nullptr), 0u);

  struct Case {
    int32_t x, y;
    uint16_t arg;
    int32_t hit;
  };
  // The right and bottom edges are outside: 39 hits and 40 misses for the bounds (20, 20, 40, 40).
  // In the last case the point is in the middle, but a non-zero arg turns the hit off.
  const Case cases[] = {{20, 20, 0, 1}, {39, 39, 0, 1}, {40, 30, 0, 0}, {30, 40, 0, 0}, {30, 30, 1, 0}};
  for (const Case& c : cases) {
    ObjectParams p;
    p.x = c.x;
    p.y = c.y;
    p.arg = c.arg;
    EXPECT_EQ(Send(target, kMsgPointOver, &p), c.hit) << c.x << "," << c.y;
    EXPECT_EQ(p.id, c.hit ? 0xFFFFFFFFu : 0u);
  }
  Send(target, kMsgErase, nullptr);
  ObjectParams dead;
  dead.x = dead.y = 30;
  EXPECT_EQ(Send(target, kMsgPointOver, &dead), 0) << "a dead object is never under the point";
}

TEST_F(DisplayObjectTest, GreyBoxAndHighlightDrawThroughTheShapeEntry) {
  // Restores the service table when the test ends, so the replaced drawing entry does not reach
  // other tests.
  ScopedServices<DisplayServices> saved(Display());
  static std::vector<DrawState> pens;
  pens.clear();
  Display().DrawRectShape = [](plat::HDC, const DrawState* pen, const plat::RECT*, int32_t) { pens.push_back(*pen); };
  const uint32_t plain = AddObject({0, 0, 10, 10}, kObjLive);
  const uint32_t grey = AddObject({0, 0, 10, 10}, kObjLive | kObjGreyBox);
  ObjectParams p;
  p.drawMode = 3;
  // By default an object without the grey box flag paints nothing.
  Send(plain, kMsgPaint, &p);
  EXPECT_TRUE(pens.empty());
  Send(grey, kMsgPaint, &p);
  ASSERT_EQ(pens.size(), 1u);
  EXPECT_EQ(pens[0].drawMode, 3);
  EXPECT_EQ(pens[0].frameForeColor, 0x7F7F7Fu);
  EXPECT_EQ(pens[0].framePatMono[0], 0x55);
  EXPECT_EQ(pens[0].framePatMono[1], 0xAA);
  Send(plain, kMsgHighlight, &p);
  ASSERT_EQ(pens.size(), 2u);
  // The parameters still carry mode 3, which painting passed on to the pen; highlighting ignores
  // it and uses 2. It also draws for an object without the grey box flag.
  EXPECT_EQ(pens[1].drawMode, 2);
  EXPECT_EQ(pens[1].framePatMono[0], 0);
}

TEST_F(DisplayObjectTest, ErasedTwiceIsSweptOnceAndNeverWhileLocked) {
  const uint32_t a = AddScripted({0, 0, 10, 10}, kObjLive);
  const uint32_t b = AddScripted({0, 0, 10, 10}, kObjLive);
  EraseById(a);
  EraseById(a);
  // The mask covers both flags, so this checks that live was cleared as well as that dead was set.
  EXPECT_EQ(FlagsOf(a) & (kObjLive | kObjDead), kObjDead);

  RecordListLock(GlobalDisplayList());
  log.clear();
  EXPECT_EQ(SweepDisplayObjects(nullptr, 1), 0);
  EXPECT_TRUE(log.empty()) << "a locked list is not even walked";
  RecordListUnlock(GlobalDisplayList());

  log.clear();
  EXPECT_EQ(SweepDisplayObjects(nullptr, 1), 1);
  // Message 37 goes to both objects, and 12 only to the dead one, directly after its 37. Erasing
  // twice still gives a single 12.
  EXPECT_EQ(log, (std::vector<std::string>{"37", "12", "37"}));
  EXPECT_FALSE(Exists(a));
  EXPECT_TRUE(Exists(b));
  log.clear();
  EXPECT_EQ(SweepDisplayObjects(nullptr, 1), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"37"}));
}

TEST_F(DisplayObjectTest, SweepBackwardsVisitsFromTheFront) {
  const uint32_t a = AddScripted({0, 0, 1, 1}, kObjLive, "a");
  AddScripted({0, 0, 1, 1}, kObjLive, "b");
  const uint32_t c = AddScripted({0, 0, 1, 1}, kObjLive, "c");
  EraseById(a);
  EraseById(c);
  log.clear();
  // Two objects are removed but the answer is 1, so it tells whether anything was swept and is not
  // a count. With 0 as the second argument the walk starts at the object added last.
  EXPECT_EQ(SweepDisplayObjects(nullptr, 0), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"c37", "c12", "b37", "a37", "a12"}));
  EXPECT_EQ(Order().size(), 1u);
}

TEST_F(DisplayObjectTest, MovingKeepsTheIdAndQueuesOnlyWhenSomethingLiesBetween) {
  const uint32_t a = AddObject({0, 0, 50, 50}, kObjLive);
  const uint32_t b = AddObject({100, 100, 150, 150}, kObjLive);  // does not overlap a
  const uint32_t c = AddObject({0, 0, 50, 50}, kObjLive);        // lies over a

  // To its own place: same id, nothing queued.
  EXPECT_EQ(MoveObjectInList(nullptr, a, a), a);
  // The move leaves the old record in the list as a dead one, so the order is compared only after
  // a sweep.
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(ListOf(a, kObjOwnList), 0);
  EXPECT_EQ(ListOf(a, kObjLayerList), 0);

  // Behind b only: b does not meet a, nothing is queued.
  EXPECT_EQ(MoveObjectInList(nullptr, a, c), a);
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{b, a, c}));
  EXPECT_EQ(ListOf(a, kObjOwnList), 0);

  // To the front, past c which covers it: the new place is drawn.
  EXPECT_EQ(MoveObjectInList(nullptr, a, 0), a);
  // Read before the sweep, while the dead old record may still be present: the id must already
  // lead to the live copy.
  EXPECT_EQ(FlagsOf(a) & kObjDead, 0);
  EXPECT_NE(ListOf(a, kObjOwnList), 0);
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{b, c, a}));
  // An id that is not in the list gives 0 instead of the moved object's id.
  EXPECT_EQ(MoveObjectInList(nullptr, 0xBEEF, 0), 0u);
}

// When the list cannot grow for the copy, the dead records are swept and the insertion tried again.
TEST_F(DisplayObjectTest, MovingRetriesAfterASweepWhenTheListCannotGrow) {
  const uint32_t a = AddObject({0, 0, 10, 10}, kObjLive);
  const uint32_t dead = AddObject({0, 0, 10, 10}, kObjLive);
  const uint32_t b = AddObject({0, 0, 10, 10}, kObjLive);
  EraseById(dead);
  // The limit is the list's present size, with three records of which one is dead. The copy does
  // not fit until the sweep inside the move frees the dead record's room.
  plat::test::SetMemoryLimits(static_cast<size_t>(MemSize(GlobalDisplayList()->handle)), 1u << 30);
  const uint32_t moved = MoveObjectInList(nullptr, a, 0);
  // The limits are lifted before the checks, so that nothing after the move runs short of memory.
  plat::test::SetMemoryLimits(0, 0);
  EXPECT_EQ(moved, a);
  // The test has not swept yet, so the dead record can only have gone during the move. The sweep
  // below then removes the old record of a.
  EXPECT_FALSE(Exists(dead));
  SweepDisplayObjects(nullptr, 1);
  EXPECT_EQ(Order(), (std::vector<uint32_t>{b, a}));
}

TEST_F(DisplayObjectTest, InvalidateByPaintClass) {
  const uint32_t back = AddObject({0, 0, 10, 10}, kObjLive | kObjClassBackground);
  const uint32_t screen = AddObject({0, 0, 10, 10}, kObjLive | kObjClassScreen);
  // The rectangle lies outside the window, so nothing is invalidated and the answer is 0. The
  // checks after it show where a visible area goes: to the layer list for the background class, to
  // the object's own list for the screen class.
  EXPECT_EQ(InvalidateById(back, {700, 700, 710, 710}), 0);
  EXPECT_EQ(InvalidateById(back, {1, 1, 5, 5}), 1);
  EXPECT_NE(ListOf(back, kObjLayerList), 0);
  EXPECT_EQ(ListOf(back, kObjOwnList), 0);
  EXPECT_EQ(InvalidateById(screen, {1, 1, 5, 5}), 1);
  EXPECT_NE(ListOf(screen, kObjOwnList), 0);
  EXPECT_EQ(ListOf(screen, kObjLayerList), 0);
}

}  // namespace
