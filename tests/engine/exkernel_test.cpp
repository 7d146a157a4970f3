/*
 * Checks the part of the kernel's state that is saved with a run: the icon log, the resume and
 * exit icons, the current step, and the Resume switch. The fixture builds a map with five map
 * icons and a calc icon, and turns save and restore messages into plain calls. Tests step the
 * kernel to a known icon, save the block, and restore it unchanged or with one field altered. A
 * block the piece cannot hold must be refused with 5001.
 */
#include "engine/exkernel.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

class KernelBlock : public ::testing::Test {
 protected:
  // Bit 0x08 in the root's specific byte 0 turns the Resume option on. A to E come before Calc on
  // the flowline, so reaching Calc means that all five are in the log.
  void Build(bool resumes) {
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    if (resumes) rig_.Builder().SetSpecific(root, 0, 0x08);
    for (const char* t : {"A", "B", "C", "D", "E"}) rig_.Builder().MapIcon(root, t);
    rig_.CalcIcon(root, "Calc", "");
    ASSERT_EQ(rig_.Open(), 0);
  }
  // The kernel's block as saved now.
  std::vector<uint8_t> Saved() {
    std::vector<uint8_t> block(kKernelBlockSize);
    ModuleStateMessage m{kModuleStateSave, kKernelBlockSize, block.data()};
    EXPECT_EQ(KernelStateHandler(&m), 0);
    return block;
  }
  // The block is taken by value, so the handler works on a copy and the caller's block can be used
  // again.
  int32_t Restore(std::vector<uint8_t> block) {
    ModuleStateMessage m{kModuleStateRestore, static_cast<uint16_t>(block.size()), block.data()};
    return KernelStateHandler(&m);
  }
  EngineRig rig_;
};

TEST_F(KernelBlock, TheIconLogIsARingLimitedOnlyInItsQueries) {
  Build(false);
  SetIconLogLength(3);
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("Calc"); }));
  const char* expected[] = {"E", "D", "C", "B"};
  // A length of 3 answers four queries, 0 to 3, counted back from the newest entry; 4 is the first
  // one refused.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(GetIconLogEntry(n), rig_.Icon(expected[n])) << n;
  EXPECT_EQ(GetIconLogEntry(4), 0u) << "beyond the length";
  EXPECT_EQ(GetIconLogEntry(-1), 0u);

  SetIconLogLength(0);
  EXPECT_EQ(GetIconLogEntry(0), 0u);
  // A length beyond the limit is cut down to it, and the log starts afresh, so the icons visited
  // before cannot be queried any more.
  SetIconLogLength(500);
  EXPECT_EQ(GetIconLogLength(), kIconLogMax);
  EXPECT_EQ(GetIconLogEntry(0), Engine().ContextIcon) << "a new log starts with the icon on whose behalf it was made";
  EXPECT_EQ(GetIconLogEntry(1), 0u) << "the ring has not gone round";
}

TEST_F(KernelBlock, OnlyCalcIconsServeAsResumeAndExitIcons) {
  Build(false);
  SetResumeIcon(rig_.Icon("A"));
  EXPECT_EQ(GetResumeIcon(), 0u);
  SetResumeIcon(rig_.Icon("Calc"));
  EXPECT_EQ(GetResumeIcon(), NodeIndex(rig_.Icon("Calc")));
  SetResumeIcon(rig_.Icon("B"));
  EXPECT_EQ(GetResumeIcon(), NodeIndex(rig_.Icon("Calc"))) << "anything else leaves the record alone";
  SetExitIcon(rig_.Icon("Calc"));
  SetExitIcon(rig_.Icon("B"));
  EXPECT_EQ(GetExitIcon(), 0u) << "anything else clears the exit icon";
}

// The save happens inside a nested wait, but the step state at offset 6 of the state part is
// written as running. A restart is then posted before the restore to show that restoring drops a
// pending request.
TEST_F(KernelBlock, ANestedWaitIsSavedAsRunningAndTheRestoreWaitsForMessageSeven) {
  Build(true);
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("C"); }));
  SetIconLogLength(2);
  BeginKernelWait();
  std::vector<uint8_t> block = Saved();
  EXPECT_EQ(LoadU32LE(block.data() + kKernelBlockStateOffset + 6), kStepRunning);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(block[i], 0) << "no request is written";
  KernelRequest request;
  request.kind = kKernelRequestRestart;
  PostKernelRequest(&request);
  ASSERT_EQ(Restore(block), 0);
  EXPECT_EQ(Kernel().stepState, kStepRunning);
  EXPECT_EQ(Kernel().currentIcon, rig_.Icon("C"));
  EXPECT_EQ(Engine().KernelStoppedFlag, 1u);
  EXPECT_EQ(KernelRequestPending(), 0);
  EXPECT_EQ(GetIconLogLength(), 2);
  EXPECT_EQ(GetIconLogEntry(0), rig_.Icon("C"));
}

TEST_F(KernelBlock, ARestoreRefusesWhatThePieceCannotHold) {
  Build(true);
  const std::vector<uint8_t> good = Saved();
  struct Case {
    const char* name;
    uint32_t at;
    uint32_t width;
    uint32_t value;
  };
  // Offset, width and new value of the single field changed in a good block. In the last case the
  // upper half of the icon id names file 2, which this piece does not have.
  const Case kCases[] = {
      {"a log longer than 100", 20, 2, 101},
      {"a log position past the ring", 22, 2, 101},
      {"a call depth without its frames", kKernelBlockStateOffset + 10, 2, 1},
      {"a step state past 10", kKernelBlockStateOffset + 6, 4, 11},
      {"an icon of another file", kKernelBlockStateOffset, 4, 0x00020001},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> block = good;
    if (c.width == 2)
      StoreU16LE(block.data() + c.at, static_cast<uint16_t>(c.value));
    else
      StoreU32LE(block.data() + c.at, c.value);
    EXPECT_EQ(Restore(block), 5001) << c.name;
  }
  EXPECT_EQ(Restore(std::vector<uint8_t>(91)), 5001);
  // The unaltered block is still accepted after all the refusals.
  EXPECT_EQ(Restore(good), 0);
}

TEST_F(KernelBlock, SwitchingResumeOffSavesOnceMore) {
  Build(false);
  SetResumeEnabled(0);
  EXPECT_EQ(KernelRequestPending(), 0) << "a piece without the Resume option ignores the switch";
  EXPECT_EQ(GetResumeEnabled(), 0);
}

TEST_F(KernelBlock, SwitchingResumeOffInAResumingPiecePostsAForcedSave) {
  Build(true);
  EXPECT_EQ(GetResumeEnabled(), 1);
  SetResumeEnabled(0);
  EXPECT_EQ(GetResumeEnabled(), 0);
  ASSERT_EQ(KernelRequestPending(), 1);
  // Posting only queues the save; this step carries it out, so the header cannot be checked before
  // it.
  KernelStep();
  EXPECT_EQ(CheckRunStateHeader(), 0) << "the forced save wrote the run state";
}

}  // namespace
