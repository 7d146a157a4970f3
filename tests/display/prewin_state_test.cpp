// The presentation window's state (slot 13) on the engine rig's records file: a mixed display list saved
// and restored (icon objects of two kinds with their own saved states, a record that is no icon object),
// ids after a restore, the checks on a saved display the learner could have changed, the block and record
// errors, the focus object, pausing and the other state messages.
#include "display/prewstate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/displist.h"
#include "display/iconobj.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "tests/support/display_objects.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::DisplayListFixture;
using q7test::EngineRig;

constexpr int32_t kStateTag = 5;
constexpr int32_t kPathTag = -1;
constexpr plat::HDC kScreenDc = 77;

std::map<uint32_t, std::string> g_restored;  // object id -> the state it was given back
std::vector<std::string>* g_log = nullptr;     // the fixture's message log

// A kind that keeps a state of its own: its name and id under tag 5, and under tag -1 for kind "B" too.
int32_t StatefulKind(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  if (message == kMsgSaveState && p && p->stateCallback) {
    const std::string state = "state of " + std::to_string(ObjectId(o));
    MemHandle h = MemNewCopy(state.data(), static_cast<int32_t>(state.size()));
    p->stateCallback(p->ptr, kStateTag, &h);
    MemFree(h);
    MemHandle none = 0;
    if (ObjectBytes(o)[kObjHeaderSize] == 'B') p->stateCallback(p->ptr, kPathTag, &none);
    return 0;
  }
  if (message == kMsgRestoreState && p && p->stateCallback) {
    MemHandle h = 0;
    p->stateCallback(p->ptr, kStateTag, &h);
    std::string got = "none";
    if (h) {
      got.assign(static_cast<const char*>(MemLock(h)), static_cast<size_t>(MemSize(h)));
      MemUnlock(h);
      MemFree(h);
    }
    g_restored[ObjectId(o)] = got;
    return 0;
  }
  return DisplayListFixture::ScriptedProc(o, message, parameter);
}

// A kind that takes the focus (and answers the rest as the scripted kind).
int32_t FocusKind(DisplayObject* o, uint16_t message, void* parameter) {
  const int32_t answer = DisplayListFixture::ScriptedProc(o, message, parameter);
  if (message == kMsgFocus) {
    auto* p = static_cast<ObjectParams*>(parameter);
    g_log->back() += "/" + std::to_string(p ? p->arg : 0);
    return 1;
  }
  return answer;
}

class PresentationState : public DisplayListFixture {
 protected:
  void SetUp() override {
    DisplayListFixture::SetUp();
    display_test::ResetPresentationState();
    RegisterObjectKind(1, StatefulKind);
    RegisterObjectKind(2, FocusKind);
    RegisterObjectKind(3, ScriptedProc);
    g_restored.clear();
    g_log = &log;
  }
  void TearDown() override {
    FreeGlobalDisplayList();
    rig_.reset();
    for (int32_t k = 1; k <= 3; ++k) RegisterObjectKind(k, nullptr);
    SetRaisedEventObserver(nullptr);
    DisplayListFixture::TearDown();
  }
  EngineRig& Rig() {
    if (!rig_) rig_ = std::make_unique<EngineRig>();
    return *rig_;
  }
  // A piece of three Display icons, open with its records in memory and slot 13 started.
  void Open() {
    const uint16_t map = Rig().Builder().Root(kNodeMap);
    icons_ = {Rig().Builder().Display(map, "One"), Rig().Builder().Display(map, "Two"), Rig().Builder().Display(map, "Three")};
    ASSERT_EQ(Rig().Open(), 0);
    FreeGlobalDisplayList();
    SetDisplayWindowRect({0, 0, 640, 480});
    Display().GetScreenDC = []() -> plat::HDC { return kScreenDc; };
    Display().ReleaseScreenDC = [](plat::HWND, plat::HDC) {};
    ASSERT_EQ(Message(kModuleStateStart), 0);
  }
  uint32_t Icon(size_t n) const { return MakeNodeId(EngineRig::kFile, icons_[n]); }
  int32_t Message(int32_t message) {
    ModuleStateMessage m;
    m.message = message;
    m.blockSize = kPresentationBlockSize;
    m.block = block_;
    return PresentationStateHandler(&m);
  }
  // An icon object of a kind, named by the first letter of its data.
  uint32_t IconObject(uint32_t icon, uint16_t sub, DisplayObjectProc kind, const char* name, const plat::RECT& r) {
    std::vector<uint8_t> rec = KindRecord(r, 0, name);
    rec.resize(rec.size() + kIconTailSize);
    const uint32_t id = CreateIconObject(rec.data(), kind, icon, sub, kObjClassObjects, 0);
    EXPECT_NE(id, 0u);
    return id;
  }
  // The records' bytes without their update lists (a restore starts them empty).
  std::vector<std::vector<uint8_t>> ListBytes() {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t id : Order()) {
      std::vector<uint8_t> b = Bytes(id);
      StoreU16LE(b.data() + kObjOwnList, 0);
      StoreU16LE(b.data() + kObjLayerList, 0);
      out.push_back(b);
    }
    return out;
  }
  uint16_t Record(size_t offset) const { return LoadU16LE(block_ + offset); }
  std::vector<uint8_t> StoredRecord(uint16_t number) {
    MemHandle copy = 0;
    int32_t size = 0;
    std::vector<uint8_t> out;
    if (LoadUserRecordCopy(number, &copy, &size) != 0) return out;
    const auto* b = static_cast<const uint8_t*>(MemLock(copy));
    out.assign(b, b + size);
    MemUnlock(copy);
    MemFree(copy);
    return out;
  }

  std::unique_ptr<EngineRig> rig_;
  std::vector<uint16_t> icons_;
  uint8_t block_[kPresentationBlockSize] = {};
};

TEST_F(PresentationState, AMixedListComesBackEqualWithItsStatesAndNewIdsAboveTheOld) {
  Open();
  const uint32_t a = IconObject(Icon(0), 0, StatefulKind, "A", {10, 10, 50, 40});
  const uint32_t b = IconObject(Icon(1), 2, StatefulKind, "B", {60, 10, 90, 40});
  const uint32_t c = IconObject(Icon(2), 0, ScriptedProc, "C", {5, 5, 25, 25});
  const uint32_t plain = AddScripted({0, 0, 640, 480}, kObjLive | kObjClassBackground, "P");
  const auto before = ListBytes();
  const std::vector<uint32_t> order = Order();
  ASSERT_EQ(order.size(), 4u);

  ASSERT_EQ(Message(kModuleStateSave), 0);
  EXPECT_EQ(LoadU32LE(block_ + kPwNextListId), plain + 1) << "the counter's next value";
  // The index: object a's block, b's block and b's empty block, in the order handed out.
  const std::vector<uint8_t> index = StoredRecord(Record(kPwStateIndexRecord));
  ASSERT_EQ(index.size(), 3 * kStateIndexEntrySize);
  EXPECT_EQ(LoadU32LE(index.data() + 32), b);
  EXPECT_EQ(static_cast<int32_t>(LoadU32LE(index.data() + 36)), kPathTag);
  EXPECT_EQ(LoadU32LE(index.data() + 44), 0u);
  // The stored list holds storable icon objects: procedure word 0.
  const std::vector<uint8_t> stored = StoredRecord(Record(kPwListRecord));
  ASSERT_GE(stored.size(), 2 + kObjHeaderSize);
  EXPECT_EQ(LoadU32LE(stored.data() + 2 + kObjProc), 0u);

  ASSERT_EQ(Message(kModuleStateEnd), 0);
  EXPECT_TRUE(Order().empty());
  for (int i = 0; i < 5; ++i) NewRecordListId();  // ids handed out after the save must not matter
  SetNextRecordListId(1);

  ASSERT_EQ(Message(kModuleStateRestore), 0);
  EXPECT_EQ(Order(), order);
  const auto after = ListBytes();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << "icon object " << i;
  // The record that is no icon object comes back dead, for the next sweep.
  EXPECT_NE(FlagsOf(plain) & kObjDead, 0);
  EXPECT_EQ(g_restored[a], "state of " + std::to_string(a));
  EXPECT_EQ(g_restored[b], "state of " + std::to_string(b));
  EXPECT_EQ(g_restored.count(c), 0u);
  const uint32_t fresh = AddObject({0, 0, 1, 1}, kObjLive);
  EXPECT_GT(fresh, plain);
}

TEST_F(PresentationState, ARestoreFreesTheObjectsItReplaces) {
  // Whether the saved display comes back, is empty or is not sound, the live objects are freed first.
  struct Case {
    const char* name;
    bool saveObject;
    bool spoilList;
    std::vector<std::string> freed;
  };
  const Case cases[] = {
      {"restored", true, false, {"A12", "L12"}},
      {"empty", false, false, {"L12"}},
      {"not sound", true, true, {"A12", "L12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.reset();
    Open();
    if (c.saveObject) IconObject(Icon(0), 0, ScriptedProc, "A", {0, 0, 10, 10});
    ASSERT_EQ(Message(kModuleStateSave), 0);
    if (c.spoilList) {
      std::vector<uint8_t> stored = StoredRecord(Record(kPwListRecord));
      ASSERT_GE(stored.size(), 4u);
      StoreU16LE(stored.data() + 2, 0xFFF0);  // a size word past the end
      ASSERT_EQ(StoreUserRecordBytes(Record(kPwListRecord), stored.data(), static_cast<int32_t>(stored.size())), 0);
    }
    IconObject(Icon(1), 0, ScriptedProc, "L", {20, 20, 30, 30});  // shown after the save
    log.clear();
    Message(kModuleStateRestore);
    std::vector<std::string> freed;
    for (const std::string& entry : log)
      if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "12") == 0) freed.push_back(entry);
    EXPECT_EQ(freed, c.freed);
  }
}

TEST_F(PresentationState, AnEmptyDisplayComesBackEmpty) {
  Open();
  ASSERT_EQ(Message(kModuleStateSave), 0);
  EXPECT_TRUE(StoredRecord(Record(kPwListRecord)).empty());
  AddObject({0, 0, 5, 5}, kObjLive);
  ASSERT_EQ(Message(kModuleStateRestore), 0);
  EXPECT_TRUE(Order().empty());
}

// A saved display the learner could have changed: whatever fails the checks starts an empty display.
TEST_F(PresentationState, ASavedDisplayThatIsNotSoundStartsEmpty) {
  Open();
  IconObject(Icon(0), 0, StatefulKind, "A", {10, 10, 50, 40});
  AddScripted({0, 0, 5, 5}, kObjLive, "P");
  ASSERT_EQ(Message(kModuleStateSave), 0);
  const std::vector<uint8_t> list = StoredRecord(Record(kPwListRecord));
  const std::vector<uint8_t> index = StoredRecord(Record(kPwStateIndexRecord));
  const std::vector<uint8_t> data = StoredRecord(Record(kPwStateDataRecord));
  const uint16_t first = LoadU16LE(list.data() + 2);  // the icon object's size
  const size_t second = 2 + first + 2;                  // where the plain record starts
  using Edit = std::function<void(std::vector<uint8_t>& list, std::vector<uint8_t>& index)>;
  struct Case {
    const char* name;
    Edit edit;
  };
  const Case cases[] = {
      {"a trailing size that differs", [&](auto& l, auto&) { StoreU16LE(l.data() + 2 + first, first - 2); }},
      {"a size word past the end", [&](auto& l, auto&) { StoreU16LE(l.data() + second, 0xFFF0); }},
      {"a record shorter than a header", [&](auto& l, auto&) {
         // The plain record cut to 40 bytes, its trailing size and the terminator after it.
         l.resize(second + 40 + 4);
         StoreU16LE(l.data() + second, 40);
         StoreU16LE(l.data() + second + 40, 40);
         StoreU16LE(l.data() + second + 42, 0);
       }},
      {"a stored icon object shorter than header and tail", [&](auto& l, auto&) {
         StoreU32LE(l.data() + second + kObjProc, 0);  // the plain record poses as an icon object
       }},
      {"an odd record size", [&](auto& l, auto&) {
         StoreU16LE(l.data() + second, static_cast<uint16_t>(LoadU16LE(l.data() + second) + 1));
       }},
      {"bytes after the closing word", [&](auto& l, auto&) { l.insert(l.end(), {0, 0, 0, 0}); }},
      {"no closing word", [&](auto& l, auto&) { l.resize(l.size() - 2); }},
      {"no opening word", [&](auto& l, auto&) { StoreU16LE(l.data(), 2); }},
      {"a list of one byte", [&](auto& l, auto&) { l.assign(1, 0); }},
      {"an index entry past the data", [&](auto&, auto& i) { StoreU32LE(i.data() + 12, static_cast<uint32_t>(data.size()) + 1); }},
      {"an index entry whose offset wraps", [&](auto&, auto& i) {
         StoreU32LE(i.data() + 8, 0xFFFFFFF0u);
         StoreU32LE(i.data() + 12, 0x20);
       }},
      {"an index of no whole entries", [&](auto&, auto& i) { i.push_back(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> l = list, i = index;
    c.edit(l, i);
    ASSERT_EQ(StoreUserRecordBytes(Record(kPwListRecord), l.data(), static_cast<int32_t>(l.size())), 0);
    ASSERT_EQ(StoreUserRecordBytes(Record(kPwStateIndexRecord), i.data(), static_cast<int32_t>(i.size())), 0);
    AddObject({0, 0, 5, 5}, kObjLive);
    EXPECT_EQ(Message(kModuleStateRestore), kErrRunStateMismatch);
    EXPECT_TRUE(Order().empty());
  }
  // The sound records restore again.
  ASSERT_EQ(StoreUserRecordBytes(Record(kPwListRecord), list.data(), static_cast<int32_t>(list.size())), 0);
  ASSERT_EQ(StoreUserRecordBytes(Record(kPwStateIndexRecord), index.data(), static_cast<int32_t>(index.size())), 0);
  EXPECT_EQ(Message(kModuleStateRestore), 0);
  EXPECT_EQ(Order().size(), 2u);
}

TEST_F(PresentationState, BlockAndRecordErrors) {
  Open();
  IconObject(Icon(0), 0, StatefulKind, "A", {10, 10, 50, 40});
  ASSERT_EQ(Message(kModuleStateSave), 0);
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.block = block_;
  m.blockSize = kPresentationBlockSize - 1;
  EXPECT_EQ(PresentationStateHandler(&m), kErrRunStateMismatch);
  EXPECT_EQ(Order().size(), 1u) << "a block of another size changes nothing";
  // Missing object-state records.
  uint8_t saved[kPresentationBlockSize];
  std::memcpy(saved, block_, sizeof saved);
  RemoveUserRecord(Record(kPwStateDataRecord));
  EXPECT_EQ(Message(kModuleStateRestore), kErrNoRunState);
  std::memcpy(block_, saved, sizeof saved);
  // A missing palette record still restores the display, and the palette falls back to the piece's.
  static int s_restoredPalettes = 0;
  s_restoredPalettes = 0;
  Display().RestoreSavedPalette = [](const uint8_t* record, int32_t) {
    s_restoredPalettes += record ? 10 : 1;
  };
  ASSERT_EQ(Message(kModuleStateSave), 0);
  RemoveUserRecord(Record(kPwPaletteRecord));
  EXPECT_EQ(Message(kModuleStateRestore), kErrNoRunState);
  EXPECT_EQ(s_restoredPalettes, 1);
  EXPECT_EQ(Order().size(), 1u);
  // Discarding deletes the display's records but keeps the palette's.
  ASSERT_EQ(Message(kModuleStateSave), 0);
  ASSERT_EQ(Message(kModuleStateDiscard), 0);
  EXPECT_TRUE(StoredRecord(Record(kPwListRecord)).empty());
  EXPECT_TRUE(StoredRecord(Record(kPwStateIndexRecord)).empty());
  EXPECT_FALSE(StoredRecord(Record(kPwPaletteRecord)).empty());
}

std::vector<std::string> g_events;

TEST_F(PresentationState, TheFocusGoesOnlyToAnObjectThatTakesIt) {
  Open();
  IconObject(Icon(0), 0, FocusKind, "F", {0, 0, 10, 10});
  IconObject(Icon(1), 0, ScriptedProc, "R", {0, 0, 10, 10});
  g_events.clear();
  SetRaisedEventObserver([](int32_t code, uint32_t, int32_t) { g_events.push_back(std::to_string(code)); });
  log.clear();
  EXPECT_EQ(SetFocusObject(Icon(0), 0), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"F62/1"}));
  EXPECT_EQ(g_events, (std::vector<std::string>{"9"}));
  ObjectKey focus;
  GetFocusObject(&focus);
  EXPECT_EQ(focus.icon, Icon(0));

  log.clear();
  EXPECT_EQ(SetFocusObject(Icon(1), 0), 0) << "the default procedure refuses";
  EXPECT_EQ(log, (std::vector<std::string>{"R62"}));
  GetFocusObject(&focus);
  EXPECT_EQ(focus.icon, Icon(0));

  EXPECT_EQ(SetFocusObject(Icon(0), 0), 1) << "the object that has it";
  log.clear();
  EXPECT_EQ(SetFocusObject(0, 0), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"F62/0"})) << "the old focus drops its focus";
  GetFocusObject(&focus);
  EXPECT_EQ(focus.icon, 0u);

  // Without a screen DC no object is asked, so nothing changes.
  Display().GetScreenDC = []() -> plat::HDC { return 0; };
  EXPECT_EQ(SetFocusObject(Icon(0), 0), 0);
  EXPECT_EQ(SetFocusObject(0, 0), 1);
}

TEST_F(PresentationState, ActivatingTwiceTellsTheFocusObjectOnce) {
  Open();
  IconObject(Icon(0), 0, FocusKind, "F", {0, 0, 10, 10});
  ASSERT_EQ(SetFocusObject(Icon(0), 0), 1);
  const uint32_t shown = FocusShown();
  log.clear();
  Message(kModuleStateActivated);
  Message(kModuleStateActivated);
  Message(kModuleStateDeactivated);
  Message(kModuleStateDeactivated);
  EXPECT_EQ(log, shown ? (std::vector<std::string>{"F62/0"}) : (std::vector<std::string>{"F62/1", "F62/0"}));
  // The focus key is kept with the state, focus shown is not.
  Message(kModuleStateActivated);
  ASSERT_EQ(Message(kModuleStateSave), 0);
  EXPECT_EQ(LoadU32LE(block_ + kPwFocusIcon), Icon(0));
  EXPECT_EQ(LoadU32LE(block_ + kPwFocusShown), 1u);
  ASSERT_EQ(Message(kModuleStateRestore), 0);
  ObjectKey focus;
  GetFocusObject(&focus);
  EXPECT_EQ(focus.icon, Icon(0));
  EXPECT_EQ(FocusShown(), 0u);
}

std::vector<std::string> g_later;

TEST_F(PresentationState, PausingShowingAndClosingReachEveryObject) {
  Open();
  ScopedServices<LaterLinks> later(Later());
  later->StartMotionTask = [] { g_later.push_back("start motion"); };
  later->StopMotionTask = [] { g_later.push_back("stop motion"); };
  later->ClearDefaultButton = [] { g_later.push_back("clear button"); };
  later->ReleaseAssetCache = [] { g_later.push_back("release assets"); };
  later->SetResponseMarking = [](int32_t mode) { g_later.push_back("marking " + std::to_string(mode)); };
  IconObject(Icon(0), 0, ScriptedProc, "A", {0, 0, 10, 10});
  const uint32_t dead = AddScripted({0, 0, 5, 5}, kObjLive, "D");
  Engine().KernelStoppedFlag = 0;
  struct Case {
    int32_t message;
    std::vector<std::string> objects;
    std::vector<std::string> later;
  };
  const Case cases[] = {
      {kModuleStateKernelStops, {"A65", "D65"}, {"stop motion"}},
      {kModuleStateKernelRuns, {"A65", "D65"}, {"start motion"}},
      {kModuleStateDisplayResumed, {"A38", "D38"}, {"start motion"}},
      {kModuleStateDisplaySuspended, {"A39", "D39", "A37", "D37"}, {"stop motion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    log.clear();
    g_later.clear();
    EXPECT_EQ(Message(c.message), 0);
    EXPECT_EQ(log, c.objects);
    EXPECT_EQ(g_later, c.later);
  }
  // A dead record is swept at the close.
  Send(dead, kMsgErase, nullptr);
  Message(kModuleStateDisplaySuspended);
  EXPECT_FALSE(Exists(dead));
  // Dropping every focus erases the icon objects and switches the marking off; the end frees the list.
  log.clear();
  g_later.clear();
  DropAllObjectFocus();
  EXPECT_EQ(g_later, (std::vector<std::string>{"marking 0"}));
  EXPECT_EQ(log, (std::vector<std::string>{"A27", "A8"}));  // erased, its area queued
  g_later.clear();
  EXPECT_EQ(Message(kModuleStateEnd), 0);
  EXPECT_EQ(g_later, (std::vector<std::string>{"clear button", "release assets"}));
  EXPECT_TRUE(Order().empty());
}

TEST(SavedDisplayList, FramingChecks) {
  // A list of one 50-byte record: u16 0, size, id, 44 bytes, trailing size, u16 0.
  std::vector<uint8_t> one(2 + 50 + 2 + 2, 0);
  StoreU16LE(one.data() + 2, 50);
  StoreU32LE(one.data() + 4, 9);
  StoreU32LE(one.data() + 2 + kObjProc, 3);
  StoreU16LE(one.data() + 52, 50);
  uint32_t maxId = 0;
  EXPECT_TRUE(SavedDisplayListIsSound(one.data(), static_cast<uint32_t>(one.size()), &maxId));
  EXPECT_EQ(maxId, 9u);
  EXPECT_TRUE(SavedDisplayListIsSound(nullptr, 0, &maxId)) << "an empty record is an empty list";
  const uint8_t frame[] = {0, 0, 0, 0};
  EXPECT_TRUE(SavedDisplayListIsSound(frame, 4, &maxId)) << "the frame words alone";
  EXPECT_FALSE(SavedDisplayListIsSound(frame, 2, &maxId));
  EXPECT_FALSE(SavedDisplayListIsSound(frame, 3, &maxId));
  // Index entries.
  std::vector<uint8_t> index(16, 0);
  StoreU32LE(index.data() + 8, 4);
  StoreU32LE(index.data() + 12, 6);
  EXPECT_TRUE(StateIndexIsSound(index.data(), 16, 10));
  EXPECT_FALSE(StateIndexIsSound(index.data(), 16, 9));
  EXPECT_TRUE(StateIndexIsSound(nullptr, 0, 0));
}

}  // namespace
