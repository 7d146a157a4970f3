// The display object of an OLE object: made from a stored block, hit and clicked by its trigger, moved,
// drawn only in the display passes meant for it, saved and loaded through the state callback, freed; and the
// system-function operations' answers while no object server runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "display/dirtyrect.h"
#include "display/dobject.h"
#include "modules/oleobject.h"
#include "platform/gdi.h"
#include "tests/support/ole_block.h"

namespace {

using q7test::OleBlock;
using q7test::OleBlockSpec;

// A 4 x 4 red picture at (2, 2)-(6, 6), single-click trigger.
OleBlockSpec Red() {
  OleBlockSpec s;
  s.bounds[0] = 2;
  s.bounds[1] = 2;
  s.bounds[2] = 6;
  s.bounds[3] = 6;
  s.trigger = 1;
  s.triggerVerb = 2;
  // The high bit is set so that widening the word shows its sign: 0x8001 taken as a signed 16-bit
  // value is 0x8001 - 0x10000 = -32767, which the first test expects in the record.
  s.keptWord = 0x8001;
  s.storage = {0xD0, 0xCF, 0x11, 0xE0, 7};
  s.picture = q7test::RowsPicture(4, {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000});
  return s;
}

// Owns the raw bytes of one record and frees its object at the end of the scope, also when a test
// has freed it already, since OleRecordFree then just answers 0. A byte copy of a Record carries
// the same handle, so both destructors would reach for the same object.
struct Record {
  uint8_t bytes[kOleRecordSize] = {};
  DisplayObject* o() { return AsObject(bytes); }
  ~Record() { OleRecordFree(o()); }
};

// Answers come back in two ways: hits and clicks in the return value, the outcome of a save or
// restore in p->arg. p may be null for kMsgFree.
int32_t Send(DisplayObject* o, uint16_t message, ObjectParams* p) { return SendObjectMessage(o, message, p); }

// The state callback's blocks by tag.
std::map<int32_t, std::vector<uint8_t>> g_saved;
// Copies the bytes out while the block is locked and leaves the handle itself unfreed. A second
// save under the same tag replaces the first.
int32_t Writer(void*, int32_t tag, MemHandle* block) {
  const auto* p = static_cast<const uint8_t*>(MemLock(*block));
  g_saved[tag].assign(p, p + MemSize(*block));
  MemUnlock(*block);
  return 0;
}
// An unknown tag gives a zero handle but still answers 0, so the loading code has to notice the
// empty handle itself; the load under tag 9 below relies on this.
int32_t Reader(void*, int32_t tag, MemHandle* block) {
  const auto at = g_saved.find(tag);
  *block = at == g_saved.end() ? 0 : MemNewCopy(at->second.data(), static_cast<int32_t>(at->second.size()));
  return 0;
}

// Paints into a 10 x 10 memory bitmap whose pixels can be read back. The display window rectangle
// is shared state, so it is set to the bitmap's size here and put back afterwards.
class OleRecordDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = DisplayWindowRect();
    SetDisplayWindowRect({0, 0, 10, 10});
    screen_ = plat::GetDC(0);
    dc_ = plat::CreateCompatibleDC(screen_);
    // Made from the screen's context, because a new memory context holds a one-colour bitmap and a
    // bitmap compatible with that could not show red.
    bitmap_ = plat::CreateCompatibleBitmap(screen_, 10, 10);
    old_ = plat::SelectObject(dc_, bitmap_);
  }
  void TearDown() override {
    // The first bitmap goes back in before the deletes, as GDI does not delete a bitmap that is
    // still selected into a context.
    plat::SelectObject(dc_, old_);
    plat::DeleteObject(bitmap_);
    plat::DeleteDC(dc_);
    plat::ReleaseDC(0, screen_);
    SetDisplayWindowRect(window_);
  }
  // Message 0 with the pass's classes and an update list over the whole window; the pixel at (x, y).
  plat::COLORREF Paint(DisplayObject* o, uint16_t passClasses, int x, int y) {
    // Whitened before each paint, so that red left by an earlier case cannot pass for a new
    // drawing.
    plat::PatBlt(dc_, 0, 0, 10, 10, plat::WHITENESS);
    // The record paints only inside its own update list, so without this line each paint would
    // leave the bitmap white. The list is taken off again after the message, which lets the test
    // below paint with none.
    SetObjectOwnList(o, AddDirtyRect(0, {0, 0, 10, 10}));
    ObjectParams p;
    p.dc = dc_;
    p.arg = passClasses;
    Send(o, kMsgPaint, &p);
    SetObjectOwnList(o, 0);
    return plat::GetPixel(dc_, x, y);
  }
  plat::RECT window_{};
  plat::HDC screen_ = 0, dc_ = 0;
  plat::HBITMAP bitmap_ = 0;
  plat::HGDIOBJ old_ = 0;
};

TEST(OleRecord, IsMadeFromAStoredBlockWithCopiesOfItsSettings) {
  const std::vector<uint8_t> block = OleBlock(Red());
  Record r;
  ASSERT_EQ(MakeOleObjectRecord(r.bytes, kObjClassObjects, block.data(), block.size()), 1);
  EXPECT_EQ(ObjectSize(r.o()), kOleRecordSize);
  EXPECT_EQ(ObjectProc(r.o()), OleObjectProc);
  EXPECT_EQ(ObjectFlags(r.o()), kObjClassObjects | kObjLive);
  const plat::RECT b = ObjectBounds(r.o());
  EXPECT_EQ((std::vector<int32_t>{b.left, b.top, b.right, b.bottom}), (std::vector<int32_t>{2, 2, 6, 6}));
  EXPECT_EQ(LoadU16LE(r.bytes + kOleRecordTrigger), 1);
  EXPECT_EQ(LoadU16LE(r.bytes + kOleRecordTriggerVerb), 2);
  EXPECT_EQ(static_cast<int32_t>(LoadU32LE(r.bytes + kOleRecordKeptWord)), -32767) << "sign-extended";
  ASSERT_NE(OleRecordContents(r.o()), nullptr);

  // A bad block leaves a record without an object, which every operation passes over.
  std::vector<uint8_t> bad = block;
  // Offset 38 holds the storage size; 0x7FFFFFFF reaches far past the block's total, so the load
  // refuses it. The record still gets its procedure and can be sent messages.
  StoreU32LE(bad.data() + 38, 0x7FFFFFFF);
  Record empty;
  EXPECT_EQ(MakeOleObjectRecord(empty.bytes, kObjClassBackground, bad.data(), bad.size()), 0);
  EXPECT_EQ(OleRecordContents(empty.o()), nullptr);
  EXPECT_EQ(ObjectProc(empty.o()), OleObjectProc);
}

TEST(OleRecord, HitsInsideItsBoundsAndItsTriggerTakesItsKindOfClick) {
  struct Case {
    uint16_t trigger;
    uint16_t doubleClick;
    int32_t x;
    int32_t answer;
  };
  const Case cases[] = {
      {1, 0, 3, 1}, {1, 1, 3, 0}, {2, 1, 3, 1}, {2, 0, 3, 0}, {0, 0, 3, 0}, {0, 1, 3, 0},
      {1, 0, 8, 0}, {2, 1, 8, 0},  // outside the bounds
  };
  // A new record for each case, so the trigger under test is the one read from the stored block
  // and not one set later.
  for (const Case& c : cases) {
    OleBlockSpec s = Red();
    s.trigger = c.trigger;
    const std::vector<uint8_t> block = OleBlock(s);
    Record r;
    ASSERT_EQ(MakeOleObjectRecord(r.bytes, kObjClassBackground, block.data(), block.size()), 1);
    ObjectParams down;
    down.x = c.x;
    down.y = 3;
    down.arg = c.doubleClick;
    EXPECT_EQ(Send(r.o(), kMsgMouseDown, &down), c.answer) << c.trigger << "/" << c.doubleClick << " at " << c.x;
    ObjectParams hit;
    hit.x = c.x;
    hit.y = 3;
    // The hit test looks at the bounds alone: x = 3 lies within 2 to 6 and answers -1 even with
    // trigger 0, where the click answers 0.
    EXPECT_EQ(Send(r.o(), kMsgHitTest, &hit), c.x == 3 ? -1 : 0);
    if (c.x == 3) {
      EXPECT_EQ(hit.id, ObjectId(r.o())) << "the record is the hit object";
    }
  }
}

TEST_F(OleRecordDraw, DrawsItsSavedPictureInTheBackgroundAndObjectPassesOnly) {
  const std::vector<uint8_t> block = OleBlock(Red());
  Record r;
  ASSERT_EQ(MakeOleObjectRecord(r.bytes, kObjClassBackground, block.data(), block.size()), 1);
  const plat::COLORREF red = plat::RGB(255, 0, 0), white = plat::RGB(255, 255, 255);
  struct Case {
    uint16_t pass;
    uint16_t recordClass;
    plat::COLORREF at3;
  };
  const Case cases[] = {
      {kObjClassBackground, kObjClassBackground, red},
      {kObjClassObjects, kObjClassBackground, red},
      {kObjClassScreen, kObjClassBackground, white},
      {0, kObjClassScreen, red},  // a record of the screen class draws in any pass
  };
  for (const Case& c : cases) {
    // Only the class changes between cases; the live bit has to be given again because the whole
    // flags word is replaced.
    SetObjectFlags(r.o(), static_cast<uint16_t>(c.recordClass | kObjLive));
    EXPECT_EQ(Paint(r.o(), c.pass, 3, 3), c.at3) << c.pass << "/" << c.recordClass;
  }
  // The last case left the screen class, which draws in any pass, so the background class is put
  // back before the checks that follow.
  SetObjectFlags(r.o(), kObjClassBackground | kObjLive);
  // Message 11 moves it; the picture follows.
  ObjectParams move;
  // Right and bottom edges are exclusive, so pixel (6, 6) was just outside the old bounds (2,
  // 2)-(6, 6) and is inside the new ones, while (3, 3) is now outside. The two pixels together
  // prove the move.
  move.rect = {5, 5, 9, 9};
  EXPECT_EQ(Send(r.o(), kMsgSetBounds, &move), 0);
  EXPECT_EQ(Paint(r.o(), kObjClassBackground, 3, 3), white);
  EXPECT_EQ(Paint(r.o(), kObjClassBackground, 6, 6), red);
  // Nothing outside its own update list.
  plat::PatBlt(dc_, 0, 0, 10, 10, plat::WHITENESS);
  // Sent directly and not through Paint, which would supply an update list. The class and the
  // pixel are those that gave red a moment ago, so white can only come from the missing list.
  ObjectParams none;
  none.dc = dc_;
  none.arg = kObjClassBackground;
  Send(r.o(), kMsgPaint, &none);
  EXPECT_EQ(plat::GetPixel(dc_, 6, 6), white);
  // Freed (message 12), it draws nothing.
  Send(r.o(), kMsgFree, nullptr);
  EXPECT_EQ(OleRecordContents(r.o()), nullptr);
  EXPECT_EQ(Paint(r.o(), kObjClassBackground, 6, 6), white);
}

TEST(OleRecord, SavesAndLoadsItsBlockThroughTheStateCallback) {
  const std::vector<uint8_t> block = OleBlock(Red());
  Record r;
  ASSERT_EQ(MakeOleObjectRecord(r.bytes, kObjClassBackground, block.data(), block.size()), 1);
  g_saved.clear();
  ObjectParams save;
  save.stateCallback = Writer;
  save.wparam = 5;
  EXPECT_EQ(Send(r.o(), kMsgSaveState, &save), 0);
  EXPECT_EQ(save.arg, 0);
  EXPECT_EQ(g_saved[5], block) << "the block as stored, under the tag the group gave";

  // A stored copy of the record carries a handle that is not this run's; message 67 loads it anew.
  Record copy;
  std::memcpy(copy.bytes, r.bytes, kOleRecordSize);
  // Replaces the copied handle, which still names r's live object; otherwise the test could not
  // tell a new load from the old object being found again.
  StoreU32LE(copy.bytes + kOleRecordObject, 0xDEAD);
  // Emptied so that the right edge of 6 checked below must have come from the block.
  SetObjectBounds(copy.o(), {0, 0, 0, 0});
  ObjectParams load;
  load.stateCallback = Reader;
  load.wparam = 5;
  EXPECT_EQ(Send(copy.o(), kMsgRestoreState, &load), 0);
  EXPECT_EQ(load.arg, 0);
  ASSERT_NE(OleRecordContents(copy.o()), nullptr);
  EXPECT_NE(LoadU32LE(copy.bytes + kOleRecordObject), LoadU32LE(r.bytes + kOleRecordObject));
  EXPECT_EQ(ObjectBounds(copy.o()).right, 6);

  // No block to read: out of memory, and no object.
  ObjectParams missing;
  missing.stateCallback = Reader;
  missing.wparam = 9;
  // The copy held a good object from the load above; a failed load takes that away too and does
  // not keep the old one.
  Send(copy.o(), kMsgRestoreState, &missing);
  EXPECT_EQ(missing.arg, kOleNoBlock);
  EXPECT_EQ(OleRecordContents(copy.o()), nullptr);
  // Nothing to save: cancelled.
  ObjectParams nothing;
  nothing.stateCallback = Writer;
  Send(copy.o(), kMsgSaveState, &nothing);
  EXPECT_EQ(nothing.arg, kOleNothingToSave);
}

// A record refers to its object by a handle, so a stale byte copy must find nothing, even after
// another object has been made.
TEST(OleRecord, AFreedObjectIsNotFoundThroughACopyOfItsRecord) {
  const std::vector<uint8_t> block = OleBlock(Red());
  Record r;
  ASSERT_EQ(MakeOleObjectRecord(r.bytes, kObjClassBackground, block.data(), block.size()), 1);
  Record copy;
  std::memcpy(copy.bytes, r.bytes, kOleRecordSize);
  EXPECT_EQ(OleRecordFree(r.o()), 1);
  EXPECT_EQ(OleRecordFree(r.o()), 0);
  EXPECT_EQ(OleRecordContents(copy.o()), nullptr);
  // Making an object right after the free is when a reused handle would show: the old copy would
  // then reach the new object.
  Record again;
  ASSERT_EQ(MakeOleObjectRecord(again.bytes, kObjClassBackground, block.data(), block.size()), 1);
  EXPECT_NE(LoadU32LE(again.bytes + kOleRecordObject), LoadU32LE(copy.bytes + kOleRecordObject))
      << "a handle is never given twice";
  EXPECT_EQ(OleRecordContents(copy.o()), nullptr);
}

TEST(OleRecord, OperationsAnswerAsNoServerRuns) {
  const std::vector<uint8_t> block = OleBlock(Red());
  Record with, without;
  ASSERT_EQ(MakeOleObjectRecord(with.bytes, kObjClassBackground, block.data(), block.size()), 1);
  std::vector<uint8_t> bad = block;
  // Offset 34 holds the storage offset, which must be 42, right behind the header. One less makes
  // the block bad and gives the record without an object.
  bad[34] = 41;  // storage not at 42
  MakeOleObjectRecord(without.bytes, kObjClassBackground, bad.data(), bad.size());
  struct Case {
    const char* name;
    int32_t (*op)(DisplayObject*);
    int32_t withObject, withoutObject;
  };
  // The rows run in order on the same two records, so a set comes before its get. The text rows
  // start with "x" and add 10 if any text is left, so an answer of 0 also proves that the buffer
  // was emptied.
  const Case cases[] = {
      {"verb count", [](DisplayObject* o) { return OleRecordVerbCount(o); }, 0, 0},
      {"verb 1", [](DisplayObject* o) { char t[8] = "x"; return OleRecordGetVerb(o, 1, t, 8) + (t[0] ? 10 : 0); }, 0, 0},
      {"do verb", [](DisplayObject* o) { return OleRecordDoVerbByName(o, "Edit"); }, 1, 0},
      {"iconize", [](DisplayObject* o) { return OleRecordIconize(o, 1); }, 1, 0},
      {"auto update", [](DisplayObject* o) { return OleRecordSetAutoUpdate(o, 1); }, 1, 0},
      {"update now", [](DisplayObject* o) { return OleRecordUpdateNow(o); }, 1, 0},
      {"set trigger", [](DisplayObject* o) { return OleRecordSetTrigger(o, 2); }, 1, 0},
      {"get trigger", [](DisplayObject* o) { return OleRecordGetTrigger(o); }, 0, 0},
      {"set trigger verb", [](DisplayObject* o) { return OleRecordSetTriggerVerb(o, "Open"); }, 1, 0},
      {"get trigger verb",
       [](DisplayObject* o) { char t[8] = "x"; return OleRecordGetTriggerVerb(o, t, 8) + (t[0] ? 10 : 0); }, 0, 0},
      {"in place", [](DisplayObject* o) { return OleObjectIsInPlaceActive(o); }, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(with.o()), c.withObject) << c.name;
    EXPECT_EQ(c.op(without.o()), c.withoutObject) << c.name;
    EXPECT_EQ(c.op(nullptr), 0) << c.name;
  }
  // The get row answered 0 although the trigger had been set to 2, so the stored value is read
  // straight from the record's bytes.
  EXPECT_EQ(LoadU16LE(with.bytes + kOleRecordTrigger), 2) << "the record's copy follows a new trigger";
  EXPECT_EQ(OleDeactivateCurrent(), 1);
  EXPECT_EQ(OleFocusInPlaceWindow(), 1);
  // Starts at a value other than 0, so that the 0 checked below must have been written by the
  // call.
  int32_t handled = 7;
  EXPECT_EQ(OleForwardPaletteChanged(0, 0x311, 0, 0, &handled), 0);
  EXPECT_EQ(handled, 0);
}

}  // namespace
