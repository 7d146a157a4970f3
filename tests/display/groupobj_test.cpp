// Group objects and their shape members: forwarding, resizing by a handle (mirrored when the drag crosses
// the anchor), lines moved by an end, the covers-behind answer, and members stored and loaded by table
// index with damaged blocks refused.
#include "display/groupobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "display/drawshape.h"
#include "tests/support/display_objects.h"

namespace {

using plat::RECT;
using q7test::DisplayListFixture;

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Groups live in the global display list, and each holds its shapes in a member list of its own.
// The helpers keep only ids and look a record up again for each access, because a record pointer
// is meant to be used only while its list is locked. A test adds a group, adds members through it,
// sends messages to the group or a member, and reads back copies of the member records.
class GroupTest : public DisplayListFixture {
 protected:
  void SetUp() override {
    DisplayListFixture::SetUp();
    InstallGroupObjects();
  }
  // Sends the free message to the objects still listed before the base class takes the list down,
  // since a group's member list hangs on its record and could not be reached afterwards. Order()
  // is evaluated once, so the loop runs over a fixed set of ids, and an id no longer found is
  // skipped.
  void TearDown() override {
    for (uint32_t id : Order()) {
      RecordList* list = GlobalDisplayList();
      RecordListLock(list);
      if (uint8_t* r = RecordListFindId(list, id)) SendObjectMessage(AsObject(r), kMsgFree, nullptr);
      RecordListUnlock(list);
    }
    DisplayListFixture::TearDown();
  }

  // A group record of the group procedure, appended to the global list.
  uint32_t AddGroup(const RECT& bounds, uint16_t flags = kObjLive | kObjClassObjects) {
    uint8_t record[64] = {};
    // A list record opens with its own size in two bytes. The rest of the record starts as zeros,
    // so the group has no members yet.
    StoreU16LE(record, sizeof record);
    SetObjectProc(AsObject(record), GroupObjectProc);
    SetObjectFlags(AsObject(record), flags);
    SetObjectBounds(AsObject(record), bounds);
    return RecordListAdd(GlobalDisplayList(), record);
  }
  // Runs f with the group's record, the list locked.
  template <typename F>
  void With(uint32_t id, F f) {
    // The pointer handed to f holds only until the unlock, so f must not keep it. The id has to be
    // in the list: a failed look-up is passed on as it is.
    RecordList* list = GlobalDisplayList();
    RecordListLock(list);
    f(AsObject(RecordListFindId(list, id)));
    RecordListUnlock(list);
  }
  // The member is added through its group, never straight into the global list, so the returned id
  // belongs to the group's member list and can't be used with Send or With.
  uint32_t AddRect(uint32_t group, const RECT& r, bool oval = false, DrawState pen = Pen()) {
    uint8_t record[kShapeRecordSize];
    MakeRectRecord(record, pen, r, kObjClassObjects, oval);
    uint32_t id = 0;
    With(group, [&](DisplayObject* g) { id = AddGroupMember(g, record); });
    return id;
  }
  uint32_t AddLine(uint32_t group, plat::POINT a, plat::POINT b) {
    uint8_t record[kLineRecordSize];
    MakeLineRecord(record, Pen(), a, b, kObjClassObjects);
    uint32_t id = 0;
    With(group, [&](DisplayObject* g) { id = AddGroupMember(g, record); });
    return id;
  }
  // Static because it serves as AddRect's default argument, where no object is available. It is
  // evaluated anew for each call, so a caller that changes its pen doesn't affect later ones.
  static DrawState Pen() {
    DrawState pen;
    InitDrawState(&pen);
    return pen;
  }
  // The bounds of the n-th member.
  RECT MemberBounds(uint32_t group, int n) {
    // Members count from 0, back to front as they were added. If the group has too few, this zero
    // rectangle is the result.
    RECT out{0, 0, 0, 0};
    With(group, [&](DisplayObject* g) {
      RecordList* members = GroupMembers(g);
      // The member list has a lock of its own, taken inside the one With holds on the global list
      // and released before it.
      RecordListLock(members);
      uint8_t* r = RecordListFirst(members);
      // Takes n steps from the first record and stops early at the end of the list.
      for (int i = 0; i < n && r; ++i) r = RecordListNext(members, r);
      if (r) out = ObjectBounds(AsObject(r));
      RecordListUnlock(members);
    });
    return out;
  }
  std::vector<uint8_t> MemberBytes(uint32_t group, int n) {
    std::vector<uint8_t> out;
    With(group, [&](DisplayObject* g) {
      RecordList* members = GroupMembers(g);
      RecordListLock(members);
      uint8_t* r = RecordListFirst(members);
      for (int i = 0; i < n && r; ++i) r = RecordListNext(members, r);
      // Copies the whole record, size word included, so the bytes can still be read after both
      // locks are released. The result is empty when there is no such member.
      if (r) out.assign(r, r + ListRecordSize(r));
      RecordListUnlock(members);
    });
    return out;
  }
};

TEST_F(GroupTest, ResizingByAHandleScalesTheMembersAndMirrorsWhenTheDragCrossesTheAnchor) {
  // The new position is the anchor plus the old distance times the scale. For "corner out" the
  // group grows from 100 to 200, so the member's left edge, 10 from the anchor at 20, lands at 20
  // + 10 * 2 = 40. For the right edge dragged to -30 the scale is (-30 - 20) / 100 = -0.5, so 30
  // and 50 become 15 and 5, which are then sorted to 5 and 15.
  struct Case {
    const char* name;
    uint16_t handle;
    int32_t x, y;  // where the handle was dragged
    RECT rect;     // the new bounds
    RECT member;   // where the member lands
  };
  // The group (20, 20, 120, 120) holds a rectangle at (30, 30, 50, 40).
  const Case cases[] = {
      {"corner out", 5, 220, 220, {20, 20, 220, 220}, {40, 40, 80, 60}},
      {"right edge in", 4, 70, 0, {20, 20, 70, 120}, {25, 30, 35, 40}},
      {"right edge across the left one", 4, -30, 0, {-30, 20, 20, 120}, {5, 30, 15, 40}},
      {"bottom edge across the top one", 6, 0, -80, {20, -80, 120, 20}, {30, 0, 50, 10}},
      {"plain move", 0, 0, 0, {120, 20, 220, 120}, {130, 30, 150, 40}},
  };
  for (const Case& c : cases) {
    const uint32_t group = AddGroup({20, 20, 120, 120});
    AddRect(group, {30, 30, 50, 40});
    Send(group, kMsgMoved, nullptr);
    ObjectParams p;
    // The new bounds arrive already sorted, so they can't show that the drag crossed the anchor.
    // Handle and drag point are needed as well to tell a mirrored resize from a plain one.
    p.arg = c.handle;
    p.x = c.x;
    p.y = c.y;
    p.rect = c.rect;
    Send(group, kMsgSetBounds, &p);
    EXPECT_TRUE(Same(MemberBounds(group, 0), c.member)) << c.name << ": " << Str(MemberBounds(group, 0));
    RECT bounds{0, 0, 0, 0};
    // The group doesn't keep the rectangle it was asked for: after "corner out" it reports (40,
    // 40, 80, 60), the extent of its only member, and not (20, 20, 220, 220).
    With(group, [&](DisplayObject* g) { bounds = ObjectBounds(g); });
    EXPECT_TRUE(Same(bounds, c.member)) << c.name << ": the group's bounds are its members' union";
  }
}

TEST_F(GroupTest, ALineMovedByOneEndKeepsTheOther) {
  struct Case {
    uint16_t mode;
    plat::POINT to;
    int32_t x1, y1, x2, y2;
  };
  // The line first runs down to the right. Both moves make it run upwards, so the handle has to be
  // worked out again from the new ends and the bounds have to be sorted: the first case puts the
  // top at 5, from the end point.
  const Case cases[] = {
      {kLineMoveEnd, {70, 5}, 10, 10, 70, 5},
      {kLineMoveStart, {0, 40}, 0, 40, 50, 30},
  };
  for (const Case& c : cases) {
    const uint32_t group = AddGroup({10, 10, 50, 30});
    AddLine(group, {10, 10}, {50, 30});
    With(group, [&](DisplayObject* g) {
      RecordList* members = GroupMembers(g);
      RecordListLock(members);
      DisplayObject* line = AsObject(RecordListFirst(members));
      ObjectParams p;
      p.arg = c.mode;
      p.x = c.to.x;
      p.y = c.to.y;
      // Goes straight to the member, with both lists locked for as long as the pointer is in use.
      SendObjectMessage(line, kMsgSetBounds, &p);
      RecordListUnlock(members);
    });
    const std::vector<uint8_t> b = MemberBytes(group, 0);
    EXPECT_EQ(LoadI32LE(b.data() + kLineX1), c.x1) << c.mode;
    EXPECT_EQ(LoadI32LE(b.data() + kLineY1), c.y1) << c.mode;
    EXPECT_EQ(LoadI32LE(b.data() + kLineX2), c.x2) << c.mode;
    EXPECT_EQ(LoadI32LE(b.data() + kLineY2), c.y2) << c.mode;
    // The ends are stored in drawing order, while the bounds are sorted and lose the direction;
    // the handle keeps it.
    EXPECT_EQ(LoadU16LE(b.data() + kLineHandle), HandleFromDirection(c.x1, c.y1, c.x2, c.y2)) << c.mode;
    EXPECT_TRUE(Same(MemberBounds(group, 0), RectFromPoints({c.x1, c.y1}, {c.x2, c.y2}))) << c.mode;
  }
}

TEST_F(GroupTest, OnlyAFilledRectangleDrawnOpaqueOrCroppedCoversWhatIsBehindIt) {
  struct Case {
    bool oval;
    uint16_t fill;
    uint8_t mode;
    int32_t answer;
  };
  // The answer is 1 only when shape, fill and mode all allow it. An oval never covers, even filled
  // and opaque, because the corners of its bounds stay open; an unfilled rectangle draws only its
  // frame.
  const Case cases[] = {
      {false, 1, kModeOpaque, 1},      {false, 1, kModeCropped, 1},     {false, 1, kModeTransparent, 0},
      {false, 1, kModeInverse, 0},     {false, 0, kModeOpaque, 0},      {true, 1, kModeOpaque, 0},
      {true, 1, kModeCropped, 0},      {true, 0, kModeCropped, 0},
  };
  for (const Case& c : cases) {
    const uint32_t group = AddGroup({0, 0, 100, 100});
    DrawState pen = Pen();
    pen.fill = c.fill;
    pen.drawMode = c.mode;
    AddRect(group, {0, 0, 10, 10}, c.oval, pen);
    // Starts at -1, which is neither expected answer, so a message that was not sent can't pass as
    // a 0.
    int32_t answer = -1;
    With(group, [&](DisplayObject* g) {
      RecordList* members = GroupMembers(g);
      RecordListLock(members);
      answer = SendObjectMessage(AsObject(RecordListFirst(members)), kMsgCoversBehind, nullptr);
      RecordListUnlock(members);
    });
    EXPECT_EQ(answer, c.answer) << (c.oval ? "oval " : "rect ") << c.fill << " " << int(c.mode);
  }
}

TEST_F(GroupTest, HitTestsReachTheMembersUnlessTheGroupIsDead) {
  const uint32_t group = AddGroup({0, 0, 100, 100});
  const uint32_t rect = AddRect(group, {10, 10, 40, 40});
  ObjectParams p;
  p.x = 20;
  p.y = 20;
  // The -1 says the hit was on something inside the group; which member it was comes back in p.id.
  EXPECT_EQ(Send(group, kMsgHitTest, &p), -1);
  EXPECT_EQ(p.id, rect) << "the member is the hit object";
  // This point lies within the group's bounds but outside its member, so the group's own area
  // doesn't count as a hit.
  ObjectParams miss;
  miss.x = 80;
  miss.y = 80;
  EXPECT_EQ(Send(group, kMsgHitTest, &miss), 0);

  // Replaces the flags as a whole, so the live flag goes as the dead one comes; the member itself
  // is untouched.
  With(group, [](DisplayObject* g) { SetObjectFlags(g, kObjDead | kObjClassObjects); });
  for (uint16_t m : {kMsgHitTest, kMsgMouseDown, kMsgMouseUp, kMsgMouseMoved}) {
    // Fresh parameters for each message, so an id of 0 shows that this message did not reach the
    // member.
    ObjectParams q;
    q.x = 20;
    q.y = 20;
    EXPECT_EQ(Send(group, m, &q), 0) << m;
    EXPECT_EQ(q.id, 0u) << m;
  }
}

// A writer and reader of one object's tagged blocks, as the saved run state keeps them.
struct Blocks {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> saved;
  static int32_t Write(void* c, int32_t tag, MemHandle* block) {
    // The context is the pointer the test puts in ObjectParams::ptr, handed back by the group. The
    // bytes are copied while the block is locked, so the saved form doesn't depend on the handle
    // afterwards.
    auto* self = static_cast<Blocks*>(c);
    const auto* p = static_cast<const uint8_t*>(MemLock(*block));
    self->saved.push_back({tag, std::vector<uint8_t>(p, p + MemSize(*block))});
    MemUnlock(*block);
    return 0;
  }
  static int32_t Read(void* c, int32_t tag, MemHandle* block) {
    auto* self = static_cast<Blocks*>(c);
    *block = 0;
    // Hands out a new block on each call, so one saved state can be loaded more than once. With no
    // match the handle stays 0 and the result is still 0: a missing block shows in the handle and
    // not as an error.
    for (auto& [t, bytes] : self->saved)
      if (t == tag) *block = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    return 0;
  }
};

TEST_F(GroupTest, MembersAreStoredByTableIndexAndLoadedBackWithTheirProcedures) {
  const uint32_t group = AddGroup({0, 0, 100, 100});
  AddRect(group, {10, 10, 20, 20});
  AddLine(group, {0, 0}, {5, 5});
  AddRect(group, {30, 30, 60, 60}, true);
  Blocks blocks;
  ObjectParams save;
  save.ptr = &blocks;
  save.stateCallback = Blocks::Write;
  Send(group, kMsgSaveState, &save);
  // The message's outcome comes back in arg, where 0 means success.
  ASSERT_EQ(save.arg, 0);
  ASSERT_EQ(blocks.saved.size(), 1u);
  const std::vector<uint8_t>& stored = blocks.saved[0].second;
  ASSERT_TRUE(CheckStoredMembers(stored.data(), stored.size()));
  // Addresses of procedures may differ from run to run, so the stored record holds a table index
  // in that field. The block opens with a 2-byte zero, and each record is followed by its size
  // again in 2 bytes; the second record therefore starts at 2 + kShapeRecordSize + 2.
  EXPECT_EQ(LoadU32LE(stored.data() + 2 + kObjProc), static_cast<uint32_t>(kGroupRect));
  EXPECT_EQ(LoadU32LE(stored.data() + 2 + kShapeRecordSize + 2 + kObjProc), static_cast<uint32_t>(kGroupLine));

  const uint32_t other = AddGroup({0, 0, 100, 100});
  ObjectParams load;
  load.ptr = &blocks;
  load.stateCallback = Blocks::Read;
  Send(other, kMsgRestoreState, &load);
  EXPECT_EQ(load.arg, 0);
  ObjectParams hit;
  // The centre of the oval, outside both other members, so only the third one can answer.
  hit.x = 45;
  hit.y = 45;
  EXPECT_EQ(Send(other, kMsgHitTest, &hit), -1) << "the oval came back as an oval member";
  EXPECT_TRUE(Same(MemberBounds(other, 2), {30, 30, 60, 60}));
  // A record added later does not take a loaded member's id.
  const uint32_t added = AddRect(other, {0, 0, 1, 1});
  for (int n = 0; n < 3; ++n) EXPECT_NE(LoadU32LE(MemberBytes(other, n).data() + kObjId), added);
}

TEST_F(GroupTest, ADamagedMemberBlockCountsAsMissing) {
  const uint32_t group = AddGroup({0, 0, 100, 100});
  AddRect(group, {10, 10, 20, 20});
  AddLine(group, {0, 0}, {5, 5});
  Blocks good;
  ObjectParams save;
  save.ptr = &good;
  save.stateCallback = Blocks::Write;
  Send(group, kMsgSaveState, &save);
  const std::vector<uint8_t> block = good.saved.at(0).second;
  const size_t second = 2 + kShapeRecordSize + 2;  // the line's record
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Returns a changed copy, so each case has one piece of damage in an otherwise good block. Width
  // 2 patches a size word, width 4 a procedure index.
  auto with = [&](size_t at, uint32_t value, int width) {
    std::vector<uint8_t> b = block;
    if (width == 2) StoreU16LE(b.data() + at, static_cast<uint16_t>(value));
    else StoreU32LE(b.data() + at, value);
    return b;
  };
  // Some of these values are plausible alone and wrong only in their place: a line index is valid,
  // but not on a record of a rectangle's size, and the OLE index is in use but not accepted from a
  // stored block. A size of 0xFFF0 would lead the walk beyond the block. Dropping the last two
  // bytes removes the closing zero, and two bytes too many are refused as well.
  const Case cases[] = {
      {"index 7", with(2 + kObjProc, 7, 4)},
      {"index -1", with(2 + kObjProc, 0xFFFFFFFFu, 4)},
      {"a line index on a rectangle's record", with(2 + kObjProc, kGroupLine, 4)},
      {"an OLE member", with(2 + kObjProc, kGroupOle, 4)},
      {"trailing size differs", with(2 + kShapeRecordSize, 96, 2)},
      {"size past the block", with(second, 0xFFF0, 2)},
      {"odd size", with(second, kLineRecordSize + 1, 2)},
      {"no opening zero", with(0, 1, 2)},
      {"cut short", std::vector<uint8_t>(block.begin(), block.end() - 2)},
      {"bytes after the closing zero", [&] {
         std::vector<uint8_t> b = block;
         b.push_back(0);
         b.push_back(0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckStoredMembers(c.bytes.data(), c.bytes.size())) << c.name;
    const uint32_t other = AddGroup({0, 0, 100, 100});
    AddRect(other, {0, 0, 5, 5});  // a list to lose
    Blocks blocks;
    blocks.saved.push_back({1, c.bytes});
    ObjectParams load;
    load.ptr = &blocks;
    load.stateCallback = Blocks::Read;
    Send(other, kMsgRestoreState, &load);
    // A damaged block gives error 8 and leaves the group without a member list. The rectangle
    // added before is gone too, so a failed load never keeps old members.
    EXPECT_EQ(load.arg, 8) << c.name;
    With(other, [&](DisplayObject* g) { EXPECT_EQ(GroupMembers(g), nullptr) << c.name; });
  }
}

TEST_F(GroupTest, TheTableGivesTheDefaultForUnknownIndexes) {
  EXPECT_EQ(GroupProcForIndex(kGroupLine), LineObjectProc);
  EXPECT_EQ(GroupProcForIndex(kGroupRect), RectObjectProc);
  EXPECT_EQ(GroupProcForIndex(kGroupOval), OvalObjectProc);
  for (int16_t i : {-1, 7, 100}) EXPECT_EQ(GroupProcForIndex(i), DisplayObjectDefaultProc) << i;
  EXPECT_EQ(GroupIndexForProc(OvalObjectProc), kGroupOval);
  // An unlisted procedure maps to -1, and -1 maps back to the default procedure, so a member of
  // unknown kind ends up with the default behaviour.
  EXPECT_EQ(GroupIndexForProc(DisplayObjectDefaultProc), -1);
}

}  // namespace
