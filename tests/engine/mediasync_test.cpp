// The sync-level stack of nested media icons and the counting of their attached children.
#include "engine/mediasync.h"

#include <gtest/gtest.h>

#include "base/node.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

TEST(SyncLevels, TenNestedLevelsAndNoMore) {
  ResetSyncLevels();
  EXPECT_EQ(CurrentSyncLevel(), -1);
  EXPECT_EQ(PopSyncLevel(), 0) << "none open";
  // Level i is advanced i + 1 times, so every level ends with a different count: 1 on the
  // outermost, kSyncLevels on the innermost. Icon 0 yields no child here, yet each call still
  // counts.
  for (int i = 0; i < kSyncLevels; ++i) {
    ASSERT_EQ(PushSyncLevel(), 1) << i;
    for (int n = 0; n <= i; ++n) NextSyncChild(0);  // each level counts its own children
  }
  EXPECT_EQ(PushSyncLevel(), 0) << "an eleventh level";
  EXPECT_EQ(CurrentSyncLevel(), kSyncLevels - 1) << "the stack is unchanged";
  EXPECT_EQ(SyncCount(), static_cast<uint32_t>(kSyncLevels));
  // Popping exposes the level below, which was advanced one time fewer; a counter shared by all
  // levels would still show kSyncLevels here.
  ASSERT_EQ(PopSyncLevel(), 1);
  EXPECT_EQ(SyncCount(), static_cast<uint32_t>(kSyncLevels - 1)) << "the outer level kept its count";
  DecrementSyncCount();
  EXPECT_EQ(SyncCount(), static_cast<uint32_t>(kSyncLevels - 2));
  ResetSyncCount();
  EXPECT_EQ(SyncCount(), 0u);
  DecrementSyncCount();
  EXPECT_EQ(SyncCount(), 0u) << "never below 0";
  ResetSyncLevels();
  EXPECT_EQ(CurrentSyncLevel(), -1);
}

TEST(SyncLevels, ChildrenAreTakenInChildOrderAndPastTheLastThereIsNone) {
  EngineRig rig;
  const uint16_t root = rig.Builder().Root(kNodeMap);
  const uint16_t sound = rig.Builder().Add(root, kNodeSound, "S");
  rig.Builder().Add(sound, kNodeCalc, "A");
  rig.Builder().Add(sound, kNodeCalc, "B");
  ASSERT_EQ(rig.Open(), 0);
  const uint32_t s = rig.Icon("S");
  // Children are numbered from 1, so 0 names none, 2 is B and 3 lies past the end.
  EXPECT_EQ(NthChildIcon(s, 0), 0u);
  EXPECT_EQ(NthChildIcon(s, 2), rig.Icon("B"));
  EXPECT_EQ(NthChildIcon(s, 3), 0u);
  ResetSyncLevels();
  EXPECT_EQ(NextSyncChild(s), 0u) << "no level open";
  ASSERT_EQ(PushSyncLevel(), 1);
  EXPECT_EQ(NextSyncChild(s), rig.Icon("A"));
  EXPECT_EQ(NextSyncChild(s), rig.Icon("B"));
  EXPECT_EQ(NextSyncChild(s), 0u);
  // Three calls give 3: A, B and the one that found nothing.
  EXPECT_EQ(SyncCount(), 3u) << "past the last the counter still grew";
  // The levels are global state, so an open one would carry over into whatever runs next.
  ResetSyncLevels();
}

}  // namespace
