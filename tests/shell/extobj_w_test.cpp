// Display objects drawn by outside code, on the real display list with a module that logs its entry's calls:
// the object made by 0x6000 keeps its id and record, its procedure maps the display's messages to entry
// codes (drawing only with a non-empty update list, the inverted hit test, the user calls, the name tests),
// 0x6001 to 0x6003 reach it by id, its end frees the module, and 0x600A writes only into a function-picture
// container.
#include "shell/extobj_w.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "display/dobject.h"
#include "display/funcpict.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "platform/fs.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "shell/extapi_w.h"
#include "tests/support/display_piece.h"
#include "tests/support/external_api.h"
#include "tests/support/file_channel_fake.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh installation, an open display piece and a log file that the module writes
// to. Tests make objects with Make, send display messages or the 0x6000 family of messages, and
// compare Log() with text built by Line. As Log() returns only what was added since its last call,
// an exact match also proves that no further entry call took place.
class ExternalObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::CreateDirectoryA("C:\\MODULES", nullptr);
    // The host folder behind C:\MODULES becomes the module folder, and the module is copied into
    // it as extobj.so, the name Make asks for. The folder must exist before the copy.
    plat::test::SetModuleFolders({inst_.Host("C:\\MODULES")});
    fs::copy_file(Q7_EXTOBJ_MODULE, inst_.Host("C:\\MODULES") + "/extobj.so", fs::copy_options::overwrite_existing);
    log_ = inst_.base() + "/extobj.log";
    setenv("Q7_EXTOBJ_LOG", log_.c_str(), 1);
    // A failure here ends SetUp and gtest skips the test body, but TearDown still runs.
    ASSERT_EQ(piece_.Open(), 0);
    InstallExternalObjects();
  }
  void TearDown() override {
    // The module folders and the environment variable belong to the process, not to the fixture,
    // so they must be put back or the next test would inherit them.
    plat::test::SetModuleFolders({});
    unsetenv("Q7_EXTOBJ_LOG");
  }
  // The log since the last call.
  std::string Log() {
    const std::string all = q7test::ReadExternalLog(log_);
    // substr throws when its start lies past the end, so the start is capped: with 40 bytes seen
    // and a log of 30, the result is empty instead of an exception.
    const std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  static plat::LRESULT Send(plat::UINT message, plat::WPARAM wParam, const void* request) {
    return q7test::SendExternalMessage(message, wParam, request);
  }
  // A made object at (10, 20)-(110, 70); data of one byte makes its entry refuse every hit.
  int32_t Make(const char* name, uint32_t dataSize = 0) {
    // Only the first dataSize bytes count, so Make("Glass", 1) passes a single 7. With dataSize 0
    // the request carries a null pointer instead.
    static const char data[4] = {7, 7, 7, 7};
    ExternalObjectRequest r{};
    // The size field goes with the name: a request without a name is sent with the unnamed size,
    // and its name pointer is null.
    r.size = name ? kExternalRequestNamed : kExternalRequestUnnamed;
    r.path = "C:\\MODULES\\extobj.so";
    r.entry = "ObjectEntry";
    r.rect[0] = 10;
    r.rect[1] = 20;
    r.rect[2] = 110;
    r.rect[3] = 70;
    r.data = dataSize ? data : nullptr;
    r.dataSize = dataSize;
    r.name = name;
    const int32_t id = static_cast<int32_t>(Send(0x6000, 0, &r));
    // Drops whatever the entry logged while the object was made, so a test's first Log() starts
    // with its own messages.
    Log();
    return id;
  }
  // Builds one log line: code, two arguments, object name, data size and call block size,
  // separated by blanks. The arguments are printed unsigned. The last number is the block size as
  // this test was built, so a line matches only when the module reports the same size.
  static std::string Line(uint32_t code, uint32_t a1, uint32_t a2, const char* name, uint32_t dataSize = 0) {
    return std::to_string(code) + " " + std::to_string(a1) + " " + std::to_string(a2) + " " + name + " " +
           std::to_string(dataSize) + " " + std::to_string(sizeof(ExternalCallBlock)) + "\n";
  }

  // Declared first and so destroyed last: the folders still exist while piece_ is being torn down.
  plat::test::TempInstallation inst_;
  q7test::DisplayPiece piece_;
  ScopedTrustMode trusting_{0};
  std::string log_;
  // The number of log bytes that Log() has already given out.
  size_t seen_ = 0;
};

TEST_F(ExternalObjects, AMadeObjectLivesOnTheDisplayListWithItsIdAndRecord) {
  // The two requests differ only in the name and its size field, so the objects share entry,
  // rectangle and owner, and must still get different ids.
  const int32_t a = Make("Box"), b = Make(nullptr);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b) << "one icon may own several";
  // A successful lookup is paired with UnlockDisplayList, and the pointers o and ext are used only
  // before that call. Keep new checks on the record above the unlock.
  DisplayObject* o = GetIconObjectById(static_cast<uint32_t>(a));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(IconObjectKind(o), ExternalDisplayObjectProc);
  const uint8_t* ext = ExternalRecordOf(o);
  EXPECT_EQ(LoadU32LE(ext + kExtObjectAt), static_cast<uint32_t>(a));
  EXPECT_EQ(LoadU16LE(ext + kExtKindAt), 18);
  // The name is stored straight after the record's fixed head and ends with a zero byte, which is
  // what lets it be read as a C string here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext + kExternalRecordHead)), "Box");
  const plat::RECT bounds = ObjectBounds(o);
  EXPECT_EQ(bounds.left, 10);
  EXPECT_EQ(bounds.bottom, 70);
  UnlockDisplayList();
}

TEST_F(ExternalObjects, MessagesBecomeEntryCalls) {
  const uint32_t id = static_cast<uint32_t>(Make("Box"));
  const uint32_t refusing = static_cast<uint32_t>(Make("Glass", 1));
  ASSERT_GT(id, 0u);
  // The point as the entry sees it: x in the low word, y in the high word. For (30, 40) that is 30
  // + 40 * 65536 = 2621470.
  const uint32_t inside = 30u | 40u << 16;
  struct HitCase {
    const char* name;
    uint32_t object;
    int32_t x, y;
    int32_t answer;
    std::string log;
  };
  const HitCase hits[] = {
      {"a point inside asks the entry, whose 0 is a hit", id, 30, 40, -1, Line(14, 0, inside, "Box")},
      {"a point outside asks nothing", id, 5, 40, 0, ""},
      {"a non-zero answer lets the point through", refusing, 30, 40, 0, Line(14, 0, inside, "Glass", 1)},
  };
  for (const HitCase& c : hits) {
    ObjectParams q;
    q.x = c.x;
    q.y = c.y;
    // The entry's answer is inverted on the way back: its 0 becomes -1, a hit, and its non-zero
    // answer becomes 0. The point (5, 40) lies left of the object's edge at 10, so the answer is 0
    // without a call.
    EXPECT_EQ(SendDisplayObjectMessage(c.object, kMsgHitTest, &q), c.answer) << c.name;
    // Only a hit is required to name the object it struck; after a miss q.id is left unchecked.
    if (c.answer) {
      EXPECT_EQ(q.id, c.object) << c.name;
    }
    EXPECT_EQ(Log(), c.log) << c.name;
  }

  // Drawing: only once an area was queued on the draw-update list (selector 2), and once for it.
  ObjectParams paint;
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), "") << "nothing to draw yet";
  // The request is six numbers: object id, selector, then left, top, right and bottom. Selector 1
  // puts the area on the other list, so the paint that follows must stay silent.
  const int32_t second[6] = {static_cast<int32_t>(id), 1, 10, 20, 50, 50};
  Send(0x6003, 0, second);
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), "") << "the second list does not draw";
  const int32_t area[6] = {static_cast<int32_t>(id), 2, 10, 20, 50, 50};
  Send(0x6003, 0, area);
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  // The entry receives the device context of the paint block as its first argument, so the
  // expected line is built from paint.dc and not from a fixed number.
  EXPECT_EQ(Log(), Line(2, static_cast<uint32_t>(paint.dc), 0, "Box"));
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), "") << "the list was used up";
  // The object covers 10 to 110 across and 20 to 70 down, so an area starting at (200, 200) has no
  // point in common with it.
  const int32_t beside[6] = {static_cast<int32_t>(id), 2, 200, 200, 250, 250};
  Send(0x6003, 0, beside);
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), "") << "an area wholly outside the object draws nothing";
  // Queues an area inside the object once more. Exactly one draw line shows that the outside area
  // neither blocks later drawing nor adds a second call.
  Send(0x6003, 0, area);
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), Line(2, static_cast<uint32_t>(paint.dc), 0, "Box")) << "and is not left on the list";

  // A user call carries its word and value and gives the entry's answer back.
  const uint32_t call[3] = {id, static_cast<uint32_t>(-3), 41};
  EXPECT_EQ(Send(0x6002, 100, call), 42);
  EXPECT_EQ(Log(), Line(100, static_cast<uint32_t>(-3), 41, "Box"));
  const uint32_t stranger[3] = {0x7FFFFF, 0, 41};
  EXPECT_EQ(Send(0x6002, 100, stranger), 0) << "no such object";
  EXPECT_EQ(Log(), "");

  // The name tests answer only for their own name, in any letter case.
  struct NameCase {
    uint16_t message;
    const char* name;
    int32_t answer;
    std::string log;
  };
  // Message 54 becomes code 10 and 55 becomes code 11. The log shows the object's own spelling
  // "Box" even when "bOX" was asked for, and "Boxes" proves that the whole name is compared, not
  // just its beginning.
  const NameCase names[] = {
      {54, "bOX", 1, Line(10, 0, 9, "Box")},
      {55, "Box", 1, Line(11, 0, 9, "Box")},
      {54, "Boxes", 0, ""},
      {55, "Glass", 0, ""},
  };
  for (const NameCase& c : names) {
    ObjectParams q;
    q.ptr = const_cast<char*>(c.name);
    // A recognisable number: it has to turn up as the second argument of the logged call.
    q.result = 9;
    EXPECT_EQ(SendDisplayObjectMessage(id, c.message, &q), c.answer) << c.message << " " << c.name;
    EXPECT_EQ(Log(), c.log) << c.message << " " << c.name;
  }
}

TEST_F(ExternalObjects, DrawingLeavesTheDeviceContextUnclipped) {
  const uint32_t id = static_cast<uint32_t>(Make("Box"));
  ASSERT_GT(id, 0u);
  const plat::HDC dc = plat::CreateCompatibleDC(0);
  ASSERT_NE(dc, 0u);
  // The area overlaps the object only from (10, 20) to (50, 50), so something is drawn, but only
  // within a part of the object.
  const int32_t area[6] = {static_cast<int32_t>(id), 2, 0, 0, 50, 50};
  Send(0x6003, 0, area);
  ObjectParams paint;
  paint.dc = dc;
  SendDisplayObjectMessage(id, kMsgPaint, &paint);
  EXPECT_EQ(Log(), Line(2, static_cast<uint32_t>(dc), 0, "Box"));
  // GetClipRgn copies into a region that must already exist, so an empty one is made first. It
  // returns 0 when the context has no clip region and 1 when it has one.
  const plat::HRGN copy = plat::CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(plat::GetClipRgn(dc, copy), 0) << "the update list's clip does not outlive the draw";
  plat::DeleteObject(copy);
  plat::DeleteDC(dc);
}

// Stands in for the keeper of saved state. It is the context of HandBlock and serves both
// directions: a restore takes the block from given, a save leaves a copy of its bytes in received.
// A tag still at 0 means that the callback was not called.
struct HeldBlock {
  int32_t tag = 0;
  MemHandle given = 0;     // what a restore hands over
  std::string received;    // what a save handed over
  int32_t error = 0;       // the callback's answer
};

// The direction is read from *block: a handle means a save, whose bytes are copied out; 0 means a
// restore, which is given held->given. The tag is noted first, so even a failing call can be
// recognised.
int32_t HandBlock(void* context, int32_t tag, MemHandle* block) {
  auto* held = static_cast<HeldBlock*>(context);
  held->tag = tag;
  if (*block) {
    const auto* bytes = static_cast<const char*>(MemLock(*block));
    // The length comes from MemSize because the data has no terminating zero. The bytes must be
    // copied, since the block is freed once the save is over. If the lock fails, received becomes
    // empty.
    held->received.assign(bytes ? bytes : "", bytes ? static_cast<size_t>(MemSize(*block)) : 0);
    MemUnlock(*block);
  } else {
    *block = held->given;
  }
  return held->error;
}

// Only the pointer to held is stored, so held must outlive the message it is sent with.
ObjectParams StateParams(HeldBlock* held) {
  ObjectParams q;
  q.ptr = held;
  q.stateCallback = HandBlock;
  return q;
}

TEST_F(ExternalObjects, SavedDataGoesThroughTheStateCallbackAndBack) {
  const uint32_t id = static_cast<uint32_t>(Make("Box"));
  ASSERT_GT(id, 0u);
  HeldBlock held;
  ObjectParams save = StateParams(&held);
  SendDisplayObjectMessage(id, kMsgSaveState, &save);
  EXPECT_EQ(Log(), Line(3, 0, 0, "Box"));
  EXPECT_EQ(held.tag, 0) << "an entry with nothing to save is not handed on";

  // A restore asks the callback (tag 1) and gives the entry the block it got.
  held.given = MemNewCopy("saved", 5);
  ObjectParams restore = StateParams(&held);
  SendDisplayObjectMessage(id, kMsgRestoreState, &restore);
  EXPECT_EQ(held.tag, kExternalStateTag);
  // The block's handle is the entry's first argument, so the expected line contains the handle
  // number itself.
  EXPECT_EQ(Log(), Line(4, held.given, 0, "Box"));

  // The save hands the entry's block to the callback, then frees it.
  held = HeldBlock{};
  save = StateParams(&held);
  SendDisplayObjectMessage(id, kMsgSaveState, &save);
  EXPECT_EQ(Log(), Line(3, 0, 0, "Box"));
  EXPECT_EQ(held.tag, kExternalStateTag);
  // These are the bytes handed over by the restore above: the entry kept that block and returned
  // it when asked to save.
  EXPECT_EQ(held.received, "saved");
  EXPECT_EQ(save.arg, 0);
  EXPECT_EQ(MemLock(held.given), nullptr);

  // A callback that could not keep the data says so through the message block.
  for (const uint16_t message : {kMsgSaveState, kMsgRestoreState}) {
    // A save reaches the callback only if the entry has a block to give, as the first save in this
    // test showed. It therefore gets one through a restore first, or error 11 could never appear.
    // A restore asks the callback anyway and needs no preparation.
    if (message == kMsgSaveState) {
      HeldBlock again;
      again.given = MemNewCopy("again", 5);
      ObjectParams q = StateParams(&again);
      SendDisplayObjectMessage(id, kMsgRestoreState, &q);
    }
    HeldBlock failing;
    failing.error = 11;
    ObjectParams q = StateParams(&failing);
    SendDisplayObjectMessage(id, message, &q);
    EXPECT_EQ(q.arg, 11) << message;
  }
  // Drops the calls logged in the loop, so the final empty log speaks only for the steps below.
  Log();

  // A record whose module this run does not know is left without an entry: nothing is called.
  DisplayObject* o = GetIconObjectById(id);
  ASSERT_NE(o, nullptr);
  const uint64_t stranger = 0x5A5A5A;
  // Overwrites the 64-bit module value inside the live record while the list is still locked,
  // imitating a record whose module value means nothing in this run.
  std::memcpy(ExternalRecordOf(o) + kExtModuleAt, &stranger, sizeof stranger);
  UnlockDisplayList();
  held = HeldBlock{};
  restore = StateParams(&held);
  SendDisplayObjectMessage(id, kMsgRestoreState, &restore);
  EXPECT_EQ(held.tag, 0) << "the callback is not asked";
  // The temporary array lives until the end of the whole statement, so its pointer stays valid
  // throughout Send.
  EXPECT_EQ(Send(0x6002, 100, std::array<uint32_t, 3>{id, 0, 1}.data()), 0);
  EXPECT_EQ(Log(), "") << "no call through the stale entry";
}

TEST_F(ExternalObjects, TheNameQueryLeavesTheEntrysBlockForTheCaller) {
  const uint32_t id = static_cast<uint32_t>(Make("Box"));
  ASSERT_GT(id, 0u);
  // The test module answers 11 with the block a restore handed it.
  auto answerWith = [&](MemHandle block) {
    HeldBlock held;
    held.given = block;
    ObjectParams q = StateParams(&held);
    SendDisplayObjectMessage(id, kMsgRestoreState, &q);
    Log();
  };
  const MemHandle good = MemNewCopy("answer", 6);
  struct Case {
    const char* what;
    MemHandle answer;
    MemHandle stored;
  };
  // Each case replaces the block the entry will answer with. The name matches every time, so the
  // message answers 1 in all three cases; only the stored handle tells them apart.
  const Case cases[] = {
      {"a block of ours is stored", good, good},
      {"an answer that is no block is not", 0x7FFF1234u, 0},
      {"no answer stores nothing", 0, 0},
  };
  for (const Case& c : cases) {
    answerWith(c.answer);
    ObjectParams q;
    q.ptr = const_cast<char*>("box");
    EXPECT_EQ(SendDisplayObjectMessage(id, 55, &q), 1) << c.what;
    EXPECT_EQ(ExternalNameBlock(q), c.stored) << c.what;
  }
  // The block has survived its own query and two later restores with its size intact. It belongs
  // to the caller, so the test frees it.
  EXPECT_EQ(MemSize(good), 6);
  MemFree(good);
}

TEST(ResizeExternalArg, GivesTheBlockAtItsNewSizeOr115) {
  const MemHandle block = MemNewCopy("abcdef", 6);
  struct Case {
    const char* what;
    MemHandle block;
    int32_t size;
    int32_t error;
  };
  // The cases share one block and run in order: it grows from 6 to 64 bytes, and the refused
  // negative size at the end must leave it usable for the content check after the loop.
  const Case cases[] = {
      {"the same size", block, 6, 0},
      {"larger", block, 64, 0},
      {"no block", 0, 8, kExternalArgUnlockable},
      {"a handle that is no block", 0x7FFF1234u, 8, kExternalArgUnlockable},
      {"a negative size", block, -1, kExternalArgUnlockable},
  };
  for (const Case& c : cases) {
    // 99 is neither 0 nor an expected handle, so a call that fails without clearing the result is
    // noticed.
    MemHandle out = 99;
    EXPECT_EQ(ResizeExternalArg(c.block, c.size, &out), c.error) << c.what;
    // Success keeps the same handle even when the block grows; failure gives 0.
    EXPECT_EQ(out, c.error ? 0u : c.block) << c.what;
    if (!c.error) {
      EXPECT_GE(MemSize(out), c.size) << c.what;
    }
  }
  const auto* bytes = static_cast<const char*>(MemLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, 6), "abcdef") << "the contents survive";
  MemUnlock(block);
  MemFree(block);
}

TEST_F(ExternalObjects, ErasingAndFreeingTellTheEntryAndFreeTheModule) {
  const uint32_t id = static_cast<uint32_t>(Make("Box"));
  const uint32_t other = static_cast<uint32_t>(Make("Other"));
  // 56 with the entry's 0 erases the object.
  ObjectParams q;
  q.ptr = const_cast<char*>("box");
  // Message 56 reaches the entry as code 12. The entry answers 0, which erases the object, and the
  // message then answers 1.
  EXPECT_EQ(SendDisplayObjectMessage(id, 56, &q), 1);
  EXPECT_EQ(Log(), Line(12, 0, 0, "Box"));
  // An erased object can no longer be looked up, but its record stays until the sweep: the entry's
  // code 1 is logged only then.
  EXPECT_EQ(GetIconObjectById(id), nullptr) << "erased";
  // 0x6001 erases by id; the sweep frees both: code 1 each, and the module is let go.
  EXPECT_EQ(Send(0x6001, 0, reinterpret_cast<const void*>(uintptr_t{other})), 0);
  EXPECT_EQ(GetIconObjectById(other), nullptr) << "erased";
  SweepDisplayObjects(nullptr, 1);
  // Exactly two lines, in the order the objects were made. Nothing else was logged since the erase
  // above, so 0x6001 itself does not call the entry.
  EXPECT_EQ(Log(), Line(1, 0, 0, "Box") + Line(1, 0, 0, "Other"));
  EXPECT_EQ(RecordListFindId(GlobalDisplayList(), id), nullptr) << "gone from the list";
}

TEST_F(ExternalObjects, TheContainerWordGoesOnlyIntoAFunctionPictureContainer) {
  const uint32_t root = piece_.Id(1);
  EXPECT_EQ(SetFunctionContainerWord(root, 5), -1) << "no container";
  DisplayObject* container = GetFunctionPictureObject(root, kObjClassBackground, 0);
  ASSERT_NE(container, nullptr);
  UnlockDisplayList();
  EXPECT_EQ(SetFunctionContainerWord(root, 0), 0);
  DisplayObject* o = FindIconObject(root, kFunctionPictureSub);
  ASSERT_NE(o, nullptr);
  // The word lies 8 bytes before the end of the record, so in a record of 100 bytes it is at
  // offset 92. It is read once by position and once through IconObjectAutoErase to show that both
  // mean the same place.
  EXPECT_EQ(LoadU32LE(ObjectBytes(o) + ObjectSize(o) - 8), 0u);
  EXPECT_EQ(IconObjectAutoErase(o), 0u) << "the word is the tail's auto-erase word";
  UnlockDisplayList();
  // Adding 0x10000 changes only the upper part of the id and keeps the low word, so a lookup by
  // the low word alone would wrongly find the container.
  EXPECT_EQ(SetFunctionContainerWord(piece_.Id(1) + 0x10000, 5), -1) << "another world's icon has none";
}

}  // namespace
