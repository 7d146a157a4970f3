// Sequence numbers and erasing on the engine rig: erased ranges, slot 10's saved state, erase levels,
// the exit erase, the Erase icon's all-but-a-list mode and renumbering at 511.
#include "display/dsequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/record.h"
#include "base/set.h"
#include "display/dirtyrect.h"
#include "display/displist.h"
#include "display/iconobj.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "tests/support/display_objects.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::DisplayListFixture;
using q7test::EngineRig;

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Reads the ranges by index in their stored order, so the comparisons below check that order as
// well as the numbers.
Ranges CurrentRanges() {
  Ranges out;
  for (int32_t i = 0; i < ErasedRangeCount(); ++i) {
    int32_t lo, hi;
    ErasedRange(i, &lo, &hi);
    out.emplace_back(lo, hi);
  }
  return out;
}

// A fresh sequence state (message 1) without a records file behind it.
void StartSequences() {
  // The zeroed block lives only for this call; the start message empties the ranges and sets the
  // counter back, so the next number handed out is 1.
  uint8_t block[kSequenceBlockSize] = {};
  ModuleStateMessage m;
  m.message = kModuleStateStart;
  m.blockSize = kSequenceBlockSize;
  m.block = block;
  SequenceStateHandler(&m);
}

// Each case starts from an empty state and applies its adds in order, because which range is
// widened depends on what is already stored.
TEST(ErasedRanges, AddingWidensTheFirstOverlapOnly) {
  struct Case {
    const char* name;
    Ranges adds;
    Ranges expected;
  };
  // In the second case {3, 7} turns {1, 4} into {1, 7}, and {5, 9} then makes it {1, 9}. In the
  // last case {2, 5} touches both stored ranges, but only {1, 2} grows, to {1, 5}; {5, 6} stays
  // beside it, so stored ranges may overlap.
  const Case cases[] = {
      {"adjacent ranges are not joined", {{1, 4}, {5, 9}}, {{1, 4}, {5, 9}}},
      {"an overlap widens the first", {{1, 4}, {3, 7}, {5, 9}}, {{1, 9}}},
      {"low above high changes nothing", {{7, 3}}, {}},
      {"only the first overlapping range grows", {{1, 2}, {5, 6}, {2, 5}}, {{1, 5}, {5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSequences();
    for (auto [lo, hi] : c.adds) AddErasedSequenceRange(lo, hi);
    EXPECT_EQ(CurrentRanges(), c.expected);
  }
  StartSequences();
  EXPECT_EQ(NextSequenceNumber(), 1);
  EXPECT_EQ(NextSequenceNumber(), 2);
  EXPECT_EQ(PeekSequenceNumber(), 3);
  // The next number is 3 here, so the open end becomes 2 and the range holds the single number 2.
  AddErasedSequenceRange(2, 0);  // high 0: up to next - 1
  EXPECT_EQ(CurrentRanges(), (Ranges{{2, 2}}));
  // Number 0 means not shown and reads as erased although no range contains it.
  EXPECT_EQ(IsSequenceErased(0), 1);
  EXPECT_EQ(IsSequenceErased(1), 0);
  EXPECT_EQ(IsSequenceErased(2), 1);
}

// The rig with the display list's services in place of its recording fakes.
class SequenceRig : public DisplayListFixture {
 protected:
  void SetUp() override { DisplayListFixture::SetUp(); }
  // The display list is freed while the rig still exists, and the rig goes before the base fixture
  // takes down its own part.
  void TearDown() override {
    FreeGlobalDisplayList();
    rig_.reset();
    DisplayListFixture::TearDown();
  }
  // Built on the first call, so a test can add icons through Builder() before Open() opens the
  // piece.
  EngineRig& Rig() {
    if (!rig_) rig_ = std::make_unique<EngineRig>();
    return *rig_;
  }
  // Opens the piece with slot 10 and the display's entries installed before the run state starts.
  void Open() {
    InstallDisplayListServices();
    ASSERT_EQ(Rig().Open(), 0);
    // Drops what opening may have put in the list, so the tests see just the objects they make
    // themselves.
    FreeGlobalDisplayList();
    SetDisplayWindowRect({0, 0, 640, 480});
  }
  uint32_t Id(uint16_t index) { return MakeNodeId(EngineRig::kFile, index); }
  // Replaces only the sequence bits of the icon's first flag word and keeps the others. The
  // counter does not move, so tests call AdvanceTo first to make the stamped numbers count as
  // already handed out.
  void Stamp(uint16_t index, int32_t s) {
    uint16_t* f = IconExecFlags(index);
    ASSERT_NE(f, nullptr);
    f[0] = static_cast<uint16_t>((f[0] & ~kExecASequenceMask) | (s & kExecASequenceMask));
  }
  // The stored bits themselves, where GetIconSequence gives 0 for a number in an erased range. The
  // icon must have flags, since the pointer is not checked.
  int32_t Raw(uint16_t index) { return IconExecFlags(index)[0] & kExecASequenceMask; }
  // An auto-erasable icon object with a sequence number.
  void Object(uint32_t icon, uint16_t sub, int32_t sequence, uint32_t autoErase = 1) {
    std::vector<uint8_t> r = KindRecord({0, 0, 5, 5}, 0);
    r.resize(r.size() + kIconTailSize);
    ASSERT_NE(CreateIconObject(r.data(), DisplayObjectDefaultProc, icon, sub, 0, 0), 0u);
    DisplayObject* o = FindIconObject(icon, sub);
    SetIconObjectSequence(o, static_cast<uint16_t>(sequence));
    SetIconObjectAutoErase(o, autoErase);
    UnlockDisplayList();
  }
  // The sequences of the objects still live, back to front.
  std::vector<int32_t> LiveSequences() {
    std::vector<int32_t> out;
    RecordList* list = GlobalDisplayList();
    RecordListLock(list);
    for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
      if (ObjectFlags(AsObject(r)) & kObjLive) out.push_back(IconObjectSequence(AsObject(r)));
    RecordListUnlock(list);
    return out;
  }
  // Hands out numbers until the given one is next, so AdvanceTo(20) leaves 19 as the last used. It
  // cannot move the counter back.
  void AdvanceTo(int32_t next) {
    while (PeekSequenceNumber() < next) NextSequenceNumber();
  }
  std::unique_ptr<EngineRig> rig_;
};

TEST_F(SequenceRig, SavedStateComesBackAndBadBlocksAreRefused) {
  Rig().Builder().Root(kNodeMap);
  Open();
  AdvanceTo(40);
  AddErasedSequenceRange(3, 9);
  // With 40 next, the open end becomes 39, so the saved ranges are {3, 9} and {20, 39}.
  AddErasedSequenceRange(20, 0);
  const Ranges saved = CurrentRanges();
  uint8_t block[kSequenceBlockSize] = {};
  ModuleStateMessage save;
  save.message = kModuleStateSave;
  save.blockSize = kSequenceBlockSize;
  save.block = block;
  ASSERT_EQ(SequenceStateHandler(&save), 0);
  // The block holds the next number at offset 0, the number of the user record with the ranges at
  // offset 2, and that record's length in bytes at offset 8.
  EXPECT_EQ(LoadU16LE(block), 40);
  // A range is stored as two 16-bit numbers, 4 bytes, so two ranges take 8.
  EXPECT_EQ(LoadU32LE(block + 8), 8u);
  const uint16_t record = LoadU16LE(block + 2);

  AddErasedSequenceRange(30, 31);
  // Moves the counter to 41, which the restore must bring back to 40.
  NextSequenceNumber();
  // The copy points at the same block, so the edits to the block further down change what this
  // message restores.
  ModuleStateMessage restore = save;
  restore.message = kModuleStateRestore;
  ASSERT_EQ(SequenceStateHandler(&restore), 0);
  EXPECT_EQ(PeekSequenceNumber(), 40);
  EXPECT_EQ(CurrentRanges(), saved);

  // A block of another size.
  ModuleStateMessage shortBlock = restore;
  // The contents are still good here; the size alone makes the handler refuse it.
  shortBlock.blockSize = 10;
  EXPECT_EQ(SequenceStateHandler(&shortBlock), kErrRunStateMismatch);

  // Ranges records that do not hold what the block says are refused and change nothing.
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t length;
  };
  // In the first two cases the length fits and the range itself is bad. In the third the block
  // claims 8 bytes of a 4-byte record, and in the fourth 6 bytes make one and a half ranges.
  const Bad bads[] = {
      {"an inverted range", {9, 0, 3, 0}, 4},
      {"a negative range", {0xFE, 0xFF, 3, 0}, 4},
      {"a length the record does not have", {1, 0, 2, 0}, 8},
      {"a length that is no whole range", {1, 0, 2, 0, 5, 0}, 6},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    // Overwrites the very record the block names, so the handler meets the bad bytes through its
    // usual path.
    ASSERT_EQ(StoreUserRecordBytes(record, b.bytes.data(), static_cast<int32_t>(b.bytes.size())), 0);
    StoreU32LE(block + 8, b.length);
    EXPECT_EQ(SequenceStateHandler(&restore), kErrRunStateMismatch);
    // A refused restore must leave the current ranges as they were, not half replaced.
    EXPECT_EQ(CurrentRanges(), saved);
  }
  // A missing record has an error of its own, apart from the mismatch of a damaged one, even when
  // the block claims no ranges.
  StoreU16LE(block + 2, 0x7FF0);  // no such record
  StoreU32LE(block + 8, 0);
  EXPECT_EQ(SequenceStateHandler(&restore), kErrNoRunState);
  // The good record number goes back in, so that the counter of 0 is what gets the block refused.
  StoreU16LE(block + 2, record);
  StoreU16LE(block, 0);  // next below 1
  EXPECT_EQ(SequenceStateHandler(&restore), kErrRunStateMismatch);
}

// The same state goes through a whole save and restore of the run state instead of direct calls to
// the handler. The range and the numbers added after the save must be gone afterwards.
TEST_F(SequenceRig, TheRunStateCarriesTheCounterAndTheRanges) {
  Rig().Builder().Root(kNodeMap);
  Open();
  AdvanceTo(25);
  AddErasedSequenceRange(4, 9);
  ASSERT_EQ(SaveRunState(1), 0);
  AddErasedSequenceRange(12, 14);
  AdvanceTo(30);
  ASSERT_EQ(RestoreOpenRunState(nullptr, 1), 0);
  EXPECT_EQ(PeekSequenceNumber(), 25);
  EXPECT_EQ(CurrentRanges(), (Ranges{{4, 9}}));
}

TEST_F(SequenceRig, ErasedNumbersReadAsZeroAndFrameworkLevels) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t shown = rig.Builder().Display(map, "Shown");
  const uint16_t fw = rig.Builder().Add(map, kNodeFramework, "Frame");
  const uint16_t page = rig.Builder().Add(fw, kNodeMap, "Page");
  const uint16_t entry = rig.Builder().Add(fw, kNodeDisplay, "Entry", 3);
  Open();
  AdvanceTo(20);
  Stamp(shown, 7);
  EXPECT_EQ(GetIconSequence(Id(shown)), 7);
  EXPECT_EQ(IconHasLiveDisplay(Id(shown)), 1);
  // 7 lies within 5 to 8, so the icon now reads as not shown.
  AddErasedSequenceRange(5, 8);
  EXPECT_EQ(GetIconSequence(Id(shown)), 0);
  EXPECT_EQ(IconHasLiveDisplay(Id(shown)), 0);
  // Page was added to the framework first and is at level 1; Entry came second and is at level 2.
  EXPECT_EQ(GetEraseLevel(Id(page)), 1);
  EXPECT_EQ(GetEraseLevel(Id(entry)), 2);

  // A child whose number is erased loses it; a live one marks its level in the parent's mask.
  NoteChildEraseLevel(Id(fw), Id(shown));
  EXPECT_EQ(Raw(shown), 0);
  Stamp(page, 12);
  NoteChildEraseLevel(Id(fw), Id(page));
  // Bit n of the mask stands for level n, so Page at level 1 gives 2. Shown, whose number was
  // erased, has left no bit.
  EXPECT_EQ(GetIconEraseMask(Id(fw)), 1 << 1);
}

// Leaving a container whose children all showed at or below the level erases everything shown after it.
TEST_F(SequenceRig, ExitEraseFastPathTakesEverythingAfterTheContainer) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t inter = rig.Builder().Interaction(map, "Ask");
  const uint16_t child = rig.Builder().Display(inter, "Feedback");
  Open();
  AdvanceTo(20);
  Stamp(inter, 5);
  Stamp(child, 6);
  // Bit 0 says that a child showed at level 0, which is not above the level 0 erased below, so no
  // child has to be kept.
  SetIconEraseMask(Id(inter), 1);
  Object(0x10050, 0, 4);
  Object(0x10051, 0, 6);
  Object(0x10052, 0, 12);
  // 13 falls in the erased range as well, but an object that is not auto-erasable stays live.
  Object(0x10053, 0, 13, 0);  // not auto-erasable
  EraseIconDisplays(Id(inter), 0);
  EXPECT_EQ(LiveSequences(), (std::vector<int32_t>{4, 13}));
  // The range starts one past the container's own 5 and ends at 19, the last number handed out.
  EXPECT_EQ(CurrentRanges(), (Ranges{{6, 19}}));
  EXPECT_EQ(GetIconEraseMask(Id(inter)), 0);
  // The child's 6 lies in the new range, so it reads as 0 without being stamped again.
  EXPECT_EQ(GetIconSequence(Id(child)), 0);
}

// With the container entered, each erased display takes what was shown after it up to the next kept one.
TEST_F(SequenceRig, ExitEraseStopsAtTheNextKeptDisplay) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t inter = rig.Builder().Interaction(map, "Ask");
  const uint16_t child = rig.Builder().Display(inter, "Feedback");
  Open();
  AdvanceTo(30);
  Stamp(inter, 5);
  Stamp(child, 6);
  SetIconEnteredFlag(Id(inter), 1);
  SetIconEraseMask(Id(inter), 1);
  AddToEraseSet(Id(inter), 12, 3);  // a display of level 3 stays at level 1
  // Adding the number to the base gives each object an icon id of its own, so the lookup in
  // Object() finds the one just made.
  for (int32_t s : {4, 6, 7, 8, 12, 13}) Object(0x10060 + static_cast<uint32_t>(s), 0, s);
  EraseIconDisplays(Id(inter), 1);
  // Feedback's 6 takes 7 and 8 with it although neither was recorded. The erase stops before the
  // kept 12, and 13 stays because it was shown after that. 4 is older than the container's 5.
  EXPECT_EQ(LiveSequences(), (std::vector<int32_t>{4, 12, 13}));
  EXPECT_EQ(CurrentRanges(), (Ranges{{6, 11}}));
  // The bit of the erased level 0 is gone, and bit 3 stays for the display still recorded.
  EXPECT_EQ(GetIconEraseMask(Id(inter)), 1 << 3);
  ASSERT_NE(GetIconEraseSet(Id(inter)), 0u);

  // Level 2 takes the rest and clears the record.
  EraseIconDisplays(Id(inter), 3);
  // Level 3 reaches the recorded 12, and with no kept display after it 13 goes too. 4 was shown
  // before the container and is never part of its erase.
  EXPECT_EQ(LiveSequences(), (std::vector<int32_t>{4}));
  EraseIconDisplays(Id(inter), 2);
  EXPECT_EQ(GetIconEraseSet(Id(inter)), 0u);
}

// A response taken erases the feedback its icon recorded in the erase owner, found through call frames.
TEST_F(SequenceRig, ResponseErasesWhatItsOwnerRecorded) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t ask = rig.Builder().Interaction(map, "Ask");
  const uint16_t response = rig.Builder().Response(ask, "Right");
  const uint16_t feedback = rig.Builder().Display(response, "Feedback");
  const uint16_t called = rig.Builder().MapIcon(map, "Called");
  Open();
  AdvanceTo(20);
  Stamp(feedback, 7);
  // Records Feedback's number 7 at Ask, not at the response, which is why the erase has to find
  // the owner first.
  AddToEraseSet(Id(ask), 7, 1);
  Object(0x10070, 0, 7);
  Object(0x10071, 0, 8);

  // The context icon was called from inside the response: the walk goes on at the caller.
  static uint32_t calledIcon, callerIcon;
  calledIcon = Id(called);
  callerIcon = Id(response);
  Engine().PeekCallFrame = [](int32_t depth, uint32_t* c, uint32_t* by) -> int32_t {
    // There is one call frame only; the 0 for a deeper one ends the walk.
    if (depth != 0) return 0;
    *c = calledIcon;
    *by = callerIcon;
    return 1;
  };
  // Called lies beside Ask in the map, so its own parents do not lead to Ask. Only the frame's
  // caller, the response, does.
  Engine().ContextIcon = Id(called);
  EXPECT_EQ(FindEraseOwner(), Id(ask));
  EraseRecordedDisplay(Id(response));
  // Unlike the exit erase, this takes the recorded number alone: 8 was shown later and stays, and
  // the range is just 7 to 7.
  EXPECT_EQ(LiveSequences(), (std::vector<int32_t>{8}));
  EXPECT_EQ(CurrentRanges(), (Ranges{{7, 7}}));
  EXPECT_EQ(SetCount(GetIconEraseSet(Id(ask))), 0);
  // The answer is the direct child of the first icon on the way to the second: Feedback lies under
  // Right, which lies under Ask. It is 0 when the second icon is not below the first.
  EXPECT_EQ(FindChildOnPath(Id(ask), Id(feedback)), Id(response));
  EXPECT_EQ(FindChildOnPath(Id(response), Id(called)), 0u);
}

TEST_F(SequenceRig, EraseAllButAListErasesOrHides) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  const uint16_t keep = rig.Builder().Display(map, "Keep");
  const uint16_t other = rig.Builder().Display(map, "Other");
  const uint16_t eraser = rig.Builder().Add(map, kNodeErase, "Eraser");
  Open();
  Object(Id(keep), 0, 1);
  // Same icon under another sub number. It is not on the list, which shows that an entry must
  // match both the icon and the sub number.
  Object(Id(keep), 2, 1);
  Object(Id(other), 0, 1);
  // An entry is two 16-bit words, the icon's index and then the sub number; the call takes the
  // count of entries, not bytes.
  uint8_t pairs[4];
  StoreU16LE(pairs, keep);
  StoreU16LE(pairs + 2, 0);
  // With a last argument of 0 the unlisted objects are only hidden: they stop being live but can
  // still be found in the list. With 1, as below, they are removed.
  EraseIconObjects(Id(eraser), pairs, 1, 0);
  EXPECT_EQ(IconObjectExists(Id(keep), 0), 1);
  EXPECT_EQ(IconObjectExists(Id(keep), 2), 1) << "hidden objects stay in the list";
  EXPECT_EQ(LiveSequences().size(), 1u);
  EraseIconObjects(Id(eraser), pairs, 1, 1);
  EXPECT_EQ(IconObjectExists(Id(keep), 0), 1);
  EXPECT_EQ(IconObjectExists(Id(other), 0), 0);
  EraseIconObjects(Id(eraser), nullptr, 0, 1);
  EXPECT_EQ(IconObjectExists(Id(keep), 0), 0) << "an empty list erases every icon object";
}

TEST_F(SequenceRig, RenumberingCompactsTheLiveNumbersInOrder) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  std::vector<uint16_t> icons;
  for (int i = 0; i < 10; ++i) icons.push_back(rig.Builder().Display(map, ("D" + std::to_string(i)).c_str()));
  const uint16_t ask = rig.Builder().Interaction(map, "Ask");
  Open();
  // Clears the number of icon 1 so that it takes no place in the new numbering, which D0 is to
  // start at 1.
  Stamp(1, 0);
  // Puts the counter at the limit, so the next call to NextSequenceNumber has to renumber first.
  AdvanceTo(kSequenceLimit);
  for (int i = 0; i < 10; ++i) {
    Stamp(icons[static_cast<size_t>(i)], 100 + 30 * i);
    Object(Id(icons[static_cast<size_t>(i)]), 0, 100 + 30 * i);
  }
  Stamp(ask, 300);  // a container keeps the number after its own for its children
  // 301 is the number Ask keeps for its children, and the renumbering must change it inside the
  // erase set too.
  AddToEraseSet(Id(ask), 301, 0);
  AddErasedSequenceRange(50, 60);
  // Twelve numbers are live, ten displays and Ask's two. They become 1 to 12, and 13 is the first
  // free one.
  const int32_t given = NextSequenceNumber();
  EXPECT_EQ(given, 13);
  for (int i = 0; i < 10; ++i) {
    // D0 to D6 become 1 to 7, Ask's 300 and 301 become 8 and 9, and D7 to D9 become 10 to 12,
    // which is i + 3.
    const int32_t expected = i < 7 ? i + 1 : i + 3;  // 100..280 then 300, 301, 310..370
    EXPECT_EQ(Raw(icons[static_cast<size_t>(i)]), expected) << i;
  }
  EXPECT_EQ(Raw(ask), 8);
  // A set item holds the number shifted left by two. The old 301 became 9, and the low bits are 0
  // for this entry of level 0.
  EXPECT_EQ(SetItemAt(GetIconEraseSet(Id(ask)), 1), 9 << 2);
  // The objects change together with their icons and keep their order; the gap at 8 and 9 belongs
  // to Ask.
  EXPECT_EQ(LiveSequences(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 10, 11, 12}));
  // The range 50 to 60 was in the old numbering. If it were kept, new displays would read as
  // erased once the counter reached 50.
  EXPECT_TRUE(CurrentRanges().empty());
  EXPECT_TRUE(rig.alerts.empty());
}

TEST_F(SequenceRig, TooManyLiveNumbersShowAlert58OnceAndKeepTheNumbering) {
  EngineRig& rig = Rig();
  const uint16_t map = rig.Builder().Root(kNodeMap);
  std::vector<uint16_t> asks;
  for (int i = 0; i < 253; ++i) asks.push_back(rig.Builder().Interaction(map, ("A" + std::to_string(i)).c_str()));
  Open();
  Stamp(1, 0);
  AdvanceTo(kSequenceLimit);
  // 253 containers keep 506 numbers.
  for (size_t i = 0; i < asks.size(); ++i) Stamp(asks[i], static_cast<int32_t>(1 + 2 * i));
  // The stamps run 1, 3, 5 up to 505, each with the number after it kept, so compacting gains too
  // little. The number is handed out all the same.
  EXPECT_EQ(NextSequenceNumber(), kSequenceLimit);
  EXPECT_EQ(NextSequenceNumber(), kSequenceLimit + 1) << "the counter goes on past 511";
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_NE(rig.alerts[0].find("about 500"), std::string::npos) << rig.alerts[0];
  // Still 1 + 2 * 10, so the failed attempt left the icons' numbers alone.
  EXPECT_EQ(Raw(asks[10]), 21);
  // Both calls tried to renumber and failed, but only the first showed the alert.
  EXPECT_EQ(FailedRenumberings(), 2u);
}

// The property walk of a record hands each entry's data past its first two bytes.
TEST_F(SequenceRig, RecordPropertiesAreWalkedPastTheirFirstTwoBytes) {
  Rig().Builder().Root(kNodeMap);
  Open();
  const uint16_t number = NewUserRecordId();
  const uint8_t a[] = {0xAA, 0xBB, 1, 2, 3};
  const uint8_t b[] = {9};
  const uint8_t c[] = {0, 0, 7};
  ASSERT_EQ(PutUserRecordTag(number, 3, a, sizeof a), 0);
  ASSERT_EQ(PutUserRecordTag(number, 5, b, sizeof b), 0);
  ASSERT_EQ(PutUserRecordTag(number, 8, c, sizeof c), 0);
  // Static so that the lambda, which captures nothing, can reach it. It outlives the test, hence
  // the clear.
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](uint16_t tag, const uint8_t* data, uint16_t length, void*) -> int32_t {
    std::string line = std::to_string(tag) + ":";
    for (uint16_t i = 0; i < length; ++i) line += std::to_string(data[i]) + ",";
    seen.push_back(line);
    // Returning 0 stops the walk, and the tag where it stopped becomes the result, here 8. A walk
    // over a record that does not exist gives 0.
    return tag == 8 ? 0 : 1;
  };
  EXPECT_EQ(ForEachRecordPropertyData(MakeRecordId(kUserRecordsSlot, number), record, nullptr), 8);
  // Tag 3 has 5 bytes, of which the last 3 are handed over. Tag 5 is too short to have data past
  // the first two, so the callback is not called for it.
  EXPECT_EQ(seen, (std::vector<std::string>{"3:1,2,3,", "8:7,"})) << "a 1-byte entry is passed over";
  EXPECT_EQ(ForEachRecordPropertyData(MakeRecordId(kUserRecordsSlot, 0x7FF0), record, nullptr), 0);
}

}  // namespace
