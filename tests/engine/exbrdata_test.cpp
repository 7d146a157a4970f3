/*
 * Checks the per-icon records the engine keeps while a piece runs, such as counts, times, statuses
 * and erase sets, and the separate block of execution flags. A record is made on demand and one
 * record at a time is held in a cache, so the tests switch between two icons and count the records
 * to see that nothing is lost or made too early. The save and restore test passes the records
 * through a memory block by way of RunRecordsStateHandler. The flags tests look at the block right
 * after Open, when no icon has been stepped by the test.
 */
#include "engine/exbrdata.h"

#include <gtest/gtest.h>

#include "base/byteio.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exdata.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// Two interactions, Q with three responses and P with none, give the tests two icons whose records
// can compete for the cache. The ids are looked up after Open and stay 0 until then.
class RunRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    const uint16_t q = rig_.Builder().Interaction(root, "Q");
    rig_.Builder().Response(q, "R1");
    rig_.Builder().Response(q, "R2");
    rig_.Builder().SetSpecific(rig_.Builder().Response(q, "R3"), 0, 0);
    rig_.Builder().Interaction(root, "P");
    ASSERT_EQ(rig_.Open(), 0);
    q_ = rig_.Icon("Q");
    p_ = rig_.Icon("P");
  }
  EngineRig rig_;
  uint32_t q_ = 0, p_ = 0;
};

TEST_F(RunRecords, GettersGiveDefaultsWithoutMakingRecords) {
  EXPECT_EQ(GetIconRunCount(q_), 0);
  EXPECT_EQ(GetIconFirstEntry(q_), 1);
  EXPECT_EQ(GetIconEraseSet(q_), 0u);
  EXPECT_EQ(GetIconTimeInside(q_), 0);
  // This has to come before the path count is read, since that call makes the record for Q and
  // raises the count to 1.
  EXPECT_EQ(IconRunRecordCount(), 0u);
  EXPECT_EQ(GetIconRunRecord(0, 1), 0) << "icon 0 has no record";
  EXPECT_EQ(GetIconPathCount(q_), 3) << "the children are counted when the record is made";
  EXPECT_EQ(GetIconRunRecord(q_, 1), 1);
  EXPECT_EQ(IconRunRecordCount(), 1u);
}

TEST_F(RunRecords, TheCacheMovesBackAndForthWithoutLosingChanges) {
  // Q and P alternate on each call, so the cached record is swapped out again and again. After
  // three rounds the run count is 3, the child 3, the status 3 % 3 = 0 and the caps setting 3 % 2
  // = 1.
  for (int i = 1; i <= 3; ++i) {
    AddIconRunCount(q_, 1);
    SetIconCurrentChild(p_, static_cast<uint32_t>(i));
    SetIconResponseStatus(q_, i % 3);
    SetIconForceCaps(p_, i % 2);
  }
  EXPECT_EQ(GetIconRunCount(q_), 3);
  EXPECT_EQ(GetIconCurrentChild(p_), 3u);
  EXPECT_EQ(GetIconResponseStatus(q_), 0);
  EXPECT_EQ(GetIconForceCaps(p_), 1);
  // The setter returns whether the flag changed, not its new value, hence 1 and then 0 for the
  // same call.
  EXPECT_EQ(SetIconEnteredFlag(q_, 1), 1);
  EXPECT_EQ(SetIconEnteredFlag(q_, 1), 0) << "no change";
  SetIconEraseMask(q_, 0x85);
  EXPECT_EQ(GetIconEraseMask(q_), 0x85);
  EXPECT_EQ(GetIconEnteredFlag(q_), 1) << "the mask leaves the low flags alone";
  EXPECT_EQ(IconRunRecordCount(), 2u);
}

TEST_F(RunRecords, TimesInsideStopWhileTheKernelIsStopped) {
  StartIconEntryTimer(q_, kSwRestart);
  plat::test::AdvanceClock(300);
  // The argument reads the other way round from the name: 0 stops the run state and 1 lets it go
  // on. The 5000 between the two calls is left out, so the time inside is 300 + 200 = 500.
  SuspendRunState(0);
  plat::test::AdvanceClock(5000);
  SuspendRunState(1);
  plat::test::AdvanceClock(200);
  EXPECT_EQ(GetIconTimeInside(q_), 500);
  StartIconResponseTimer(p_);
  plat::test::AdvanceClock(70);
  StopIconResponseTimer(p_);
  EXPECT_EQ(GetIconResponseTime(p_), 70);
}

TEST_F(RunRecords, EraseSetsAndRecordsSurviveASaveAndRestore) {
  MemHandle set = SetNew();
  SetAdd(set, 5 << 2 | 1);
  SetAdd(set, 9 << 2 | 2);
  SetIconEraseSet(q_, set);
  SetIconRunCount(q_, 4);
  SetIconObjectMatched(p_, 0x1234);
  uint8_t block[kRunRecordsBlockSize] = {};
  ModuleStateMessage save{kModuleStateSave, kRunRecordsBlockSize, block};
  ASSERT_EQ(RunRecordsStateHandler(&save), 0);
  // Q and P have one record each, so the block must report two.
  EXPECT_EQ(LoadU16LE(block + 54), 2);
  // P was changed last and is therefore the record in the cache. Saving has to write it out as
  // well, or its latest changes would be missing from the block.
  EXPECT_EQ(LoadU32LE(block + 8), p_) << "the cached record is copied into the block";

  // Ending drops the live records, so whatever is read after the restore can have come from the
  // block alone.
  ModuleStateMessage end{kModuleStateEnd};
  RunRecordsStateHandler(&end);
  EXPECT_EQ(IconRunRecordCount(), 0u);
  // A block one byte short is refused with 5001, and the full restore below still works after that
  // refusal.
  ModuleStateMessage wrong{kModuleStateRestore, kRunRecordsBlockSize - 1, block};
  EXPECT_EQ(RunRecordsStateHandler(&wrong), 5001);
  ModuleStateMessage restore{kModuleStateRestore, kRunRecordsBlockSize, block};
  ASSERT_EQ(RunRecordsStateHandler(&restore), 0);
  EXPECT_EQ(GetIconRunCount(q_), 4);
  EXPECT_EQ(GetIconObjectMatched(p_), 0x1234);
  const MemHandle back = GetIconEraseSet(q_);
  ASSERT_NE(back, 0u);
  // A handle means nothing across a save, so the restored record refers to a new set with the same
  // two members.
  EXPECT_NE(back, set);
  EXPECT_EQ(SetCount(back), 2);
  EXPECT_EQ(SetContains(back, 9 << 2 | 2), 1);
}

TEST_F(RunRecords, AFlagsBlockHasAnEntryForEveryIcon) {
  EXPECT_EQ(ExecFlagsCount(), WorldNodeCount(EngineRig::kFile));
  const uint16_t* r3 = IconExecFlags(NodeIndex(rig_.Icon("R3")));
  ASSERT_NE(r3, nullptr);
  // Masked and compared as a whole because both bits must be set; testing the masked value for
  // non-zero would pass with just one of them.
  EXPECT_EQ(r3[0] & (kExecAStarted | kExecANotTaken), kExecAStarted | kExecANotTaken);
  EXPECT_EQ(IconExecFlags(ExecFlagsCount()), nullptr) << "an index past the block";
}

// Prepared flags records of the piece: taken over only when they cover every icon.
TEST(ExecFlags, APreparedRecordIsTakenOnlyWhenItHoldsEveryIcon) {
  struct Case {
    const char* name;
    uint32_t header;
    int missing;  // entries fewer than the icons
    bool taken;
  };
  const Case kCases[] = {
      {"a whole record", 1, 0, true},
      {"a first word other than 1", 2, 0, false},
      {"a record one entry short", 1, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    const uint16_t root = rig.Builder().Root(kNodeMap);
    rig.Builder().MapIcon(root, "A");
    // The count is raised to 8, beyond the icons added here, so the highest index is 7.
    rig.Builder().SetNodeCount(8);
    // A four-byte header and four bytes per icon: 36 bytes when whole, 32 when one entry is
    // missing.
    q7test::Bytes prepared(4 + 4 * (8 - c.missing), 0);
    StoreU32LE(prepared.data(), c.header);
    for (size_t at = 4; at < prepared.size(); at += 4) StoreU16LE(prepared.data() + at, 0x00AB);
    rig.Builder().SetHeaderWord(kHdrPreparedFlags, rig.Builder().AddRecord(99, prepared));
    ASSERT_EQ(rig.Open(), 0);
    EXPECT_EQ(ExecFlagsCount(), 8u);
    // The last icon is the one a short record lacks. The block has eight entries either way; the
    // marker 0x00AB shows whether they were filled from the prepared record.
    const uint16_t* a = IconExecFlags(7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0] == 0x00AB, c.taken);
  }
}

}  // namespace
