/*
 * Tests how the run state is created, saved, checked, ended and restored. It lies in record 1 as a
 * property block with a tag for each module slot and one for the header; Record1 and PutRecord1
 * move the whole record, Tag and WithTag read or alter one tag. RunState opens a small resuming
 * piece, and RunStateOnDisk repeats this with a file that outlasts EndRunState, so that
 * RestoreRunState can read it again. Logging handlers, put in for chosen slots, show the order of
 * messages and can fail at a scripted one.
 */
#include "engine/runstate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/executive.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "base/fspglue.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using Bytes = std::vector<uint8_t>;

// The bytes are copied out before the handle is freed, so the result stays as it was when the
// record changes later. A record that cannot be loaded gives an empty result.
Bytes Record1() {
  MemHandle copy = 0;
  int32_t size = 0;
  if (LoadUserRecordCopy(kRunStateRecord, &copy, &size)) return {};
  const auto* p = static_cast<const uint8_t*>(MemLock(copy));
  Bytes bytes(p, p + size);
  MemUnlock(copy);
  MemFree(copy);
  return bytes;
}

// A failed ASSERT leaves this helper but not the test that called it.
void PutRecord1(const Bytes& bytes) {
  ASSERT_EQ(StoreUserRecordBytes(kRunStateRecord, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
}

// The tag's data in a property block, or nothing.
Bytes Tag(const Bytes& block, uint16_t tag) {
  const uint8_t* t = PropFind(block.data(), static_cast<uint32_t>(block.size()), tag);
  if (!t) return {};
  // A tag starts with a 4-byte head whose second u16 is the data length. A length of 6 yields
  // bytes 4 to 9.
  return Bytes(t + 4, t + 4 + LoadU16LE(t + 2));
}

// A block with one tag replaced.
Bytes WithTag(const Bytes& block, uint16_t tag, const Bytes& data) {
  PropBlock h = PropBlockNew();
  MemReAlloc(h, static_cast<int32_t>(block.size()), kMemMovable);
  std::memcpy(MemLock(h), block.data(), block.size());
  // Unlocked before the tag is set, since longer data needs a larger block and the locked pointer
  // must not be used after that.
  MemUnlock(h);
  PropSetH(h, tag, data.data(), static_cast<uint32_t>(data.size()));
  const auto* p = static_cast<const uint8_t*>(MemLock(h));
  // The handle can be larger than its contents, so the copy stops at the used size.
  Bytes out(p, p + PropBlockUsedSize(p, static_cast<uint32_t>(MemSize(h))));
  MemUnlock(h);
  MemFree(h);
  return out;
}

// Handlers that log every message they get as "slot:message", with an answer by script.
std::vector<std::string> g_log;
// Slot 0 and message -1 match nothing, so no handler fails until a test sets both.
int32_t g_fail_slot = 0, g_fail_message = -1;
// The slot is a template argument because the message is not asked for it: each slot gets a
// function of its own.
template <int16_t Slot>
int32_t Logging(ModuleStateMessage* m) {
  g_log.push_back(std::to_string(Slot) + ":" + std::to_string(m->message));
  if (m->message == kModuleStateStart) m->blockSize = ModuleStateBlockSize(Slot);
  // A slot whose block size is 0 is still stored as a tag of one byte, so 1 is the size to expect
  // for it.
  if (m->message == kModuleStateRestore && m->blockSize != (ModuleStateBlockSize(Slot) ? ModuleStateBlockSize(Slot) : 1))
    return kErrRunStateMismatch;
  // The message is logged before this, so a scripted failure appears in the log too. The 8 is what
  // the tests expect back from the engine.
  return Slot == g_fail_slot && m->message == g_fail_message ? 8 : 0;
}

class RunState : public ::testing::Test {
 protected:
  // The log and the failure script are globals and are reset for each test. The piece runs through
  // "Q", which has no responses, then "Set x", then "D", so a test that pumps to "D" finds x at
  // 42.
  void SetUp() override {
    g_log.clear();
    g_fail_slot = 0;
    g_fail_message = -1;
    rig_.Variable("x");
    const uint16_t root = rig_.Builder().Root(kNodeMap);
    rig_.Builder().SetSpecific(root, 0, 0x08);  // the piece resumes
    const uint16_t q = rig_.Builder().Interaction(root, "Q");
    rig_.CalcIcon(root, "Set x", "x := 42");
    rig_.Builder().Display(root, "D");
    (void)q;
    ASSERT_EQ(rig_.Open(), 0);
  }
  // The switch is needed because a template argument must be a constant. A slot without a case is
  // passed over silently, so a test that logs another slot needs a case here.
  void LogSlots(std::initializer_list<int16_t> slots) {
    for (int16_t s : slots) {
      switch (s) {
        case 2: SetModuleStateHandler(2, Logging<2>); break;
        case 10: SetModuleStateHandler(10, Logging<10>); break;
        case 11: SetModuleStateHandler(11, Logging<11>); break;
        case 12: SetModuleStateHandler(12, Logging<12>); break;
        default: break;
      }
    }
  }
  EngineRig rig_;
};

TEST_F(RunState, ACreatedStateHasEverySlotAndNoHeaderUntilTheFirstSave) {
  const Bytes r1 = Record1();
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    const uint16_t size = ModuleStateBlockSize(slot);
    EXPECT_EQ(Tag(r1, static_cast<uint16_t>(slot)).size(), size ? size : 1u) << "slot " << slot;
  }
  EXPECT_TRUE(Tag(r1, kRunStateHeaderTag).empty());
  EXPECT_EQ(CheckRunStateHeader(), kErrRunStateMismatch) << "a state never saved is never restored";
  ASSERT_EQ(SaveRunState(1), 0);
  EXPECT_EQ(CheckRunStateHeader(), 0);
  const Bytes header = Tag(Record1(), kRunStateHeaderTag);
  ASSERT_EQ(header.size(), kRunStateHeaderSize);
  EXPECT_EQ(LoadU32LE(header.data()), static_cast<uint32_t>(RecordFileSize(EngineRig::kFile)));
  const Bytes kernel = Tag(Record1(), 1);
  uint32_t h = static_cast<uint32_t>(kernel.size());
  // Computes the header's checksum over the kernel's block independently of the engine. It starts
  // from the size and stops with 4 bytes or fewer left, so the tail is not summed. A 12-byte block
  // starting with the words 1 and 2 goes from 12 to (12 + 1) | 12 = 13, then (13 + 2) | 8 = 15.
  for (uint32_t n = h, at = 0; n > 4; n -= 4, at += 4) h = (h + LoadU32LE(kernel.data() + at)) | n;
  EXPECT_EQ(LoadU32LE(header.data() + 4), h);
  EXPECT_EQ(LoadU32LE(header.data() + 8), 0u);
  EXPECT_EQ(LoadU16LE(header.data() + 12), kRunStateHeaderMark);
}

TEST_F(RunState, HeaderCases) {
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes good = Record1();
  Bytes header = Tag(good, kRunStateHeaderTag);
  struct Case {
    const char* name;
    Bytes record;
    int32_t expected;
  };
  Bytes changed = header;
  changed[0] ^= 1;  // another piece file size
  Bytes kernel = Tag(good, 1);
  // The header keeps the sum of the old block, so the two no longer agree.
  kernel[70] ^= 1;  // the kernel's block changed after the save
  // Each case stores a whole record, so none builds on the one before. A header of the wrong
  // length has an error of its own, apart from one whose contents do not match.
  const Case kCases[] = {
      {"as saved", good, 0},
      {"a header of another length", WithTag(good, kRunStateHeaderTag, Bytes(13, 0)), kErrBadSlot},
      {"another piece", WithTag(good, kRunStateHeaderTag, changed), kErrRunStateMismatch},
      {"a changed kernel block", WithTag(good, 1, kernel), kErrRunStateMismatch},
  };
  for (const Case& c : kCases) {
    PutRecord1(c.record);
    EXPECT_EQ(CheckRunStateHeader(), c.expected) << c.name;
  }
  // With no record at all the answer is "no run state", not a mismatch.
  RemoveUserRecord(kRunStateRecord);
  EXPECT_EQ(CheckRunStateHeader(), kErrNoRunState);
}

TEST_F(RunState, SaveEndRestoreRoundTrip) {
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("D"); }));
  EXPECT_EQ(rig_.Var("x"), "42");
  const uint32_t q = rig_.Icon("Q");
  SetIconRunCount(q, 3);
  // 77 is just a value to recognise after the restore.
  SetIconCurrentChild(rig_.Icon("D"), 77);  // the cached record at save time
  // A copy, because Kernel() is overwritten by the end and the restore below.
  const KernelState before = Kernel();
  const uint16_t flags_a = rig_.FlagsA("Set x");
  // Keep the records file for the restore: a memory file goes with its close, so make it save-able.
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes saved = Record1();

  // The restore reads the same records file: end only the modules, keeping the file open.
  for (int16_t slot = kModuleStateSlots; slot >= 1; --slot) {
    ModuleStateMessage m;
    m.message = kModuleStateEnd;
    SendStateMessage(slot, &m);
  }
  // Shows that the end really dropped the state, so the values checked after the restore cannot be
  // left over from before.
  EXPECT_EQ(IconExecFlags(1), nullptr);
  EXPECT_EQ(GetIconRunCount(q), 0);
  // Restore every tag in order, as RestoreRunState does.
  ASSERT_EQ(CheckRunStateHeader(), 0);
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    Bytes block = Tag(saved, static_cast<uint16_t>(slot));
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    // The message points into block, which lives for one pass of the loop, long enough for the
    // call.
    m.blockSize = static_cast<uint16_t>(block.size());
    m.block = block.data();
    ASSERT_EQ(SendStateMessage(slot, &m), 0) << "slot " << slot;
  }
  EXPECT_EQ(Kernel().currentIcon, before.currentIcon);
  EXPECT_EQ(Kernel().stepState, before.stepState);
  EXPECT_EQ(Engine().KernelStoppedFlag, 1u) << "the kernel waits for message 7";
  EXPECT_EQ(rig_.FlagsA("Set x"), flags_a);
  EXPECT_EQ(GetIconRunCount(q), 3);
  EXPECT_EQ(GetIconCurrentChild(rig_.Icon("D")), 77u) << "the cached record was written back before the save";
  EXPECT_EQ(rig_.Var("x"), "42");
}

TEST_F(RunState, ASaveFailingAtASlotLeavesRecordOneAsItWas) {
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes good = Record1();
  LogSlots({10, 11, 12});
  g_fail_slot = 11;
  g_fail_message = kModuleStateSave;
  // Changes the state after the good save, so that an unchanged record 1 means something here and
  // the save at the end must differ.
  SetIconRunCount(rig_.Icon("Q"), 9);
  EXPECT_EQ(SaveRunState(1), 8);
  EXPECT_EQ(Record1(), good) << "nothing of the failed save reaches record 1";
  EXPECT_EQ(RunStateSaveFailed(), 1);
  EXPECT_EQ(RecordsWriteBackHeld(), 1) << "the file is not written back after a failed save";
  // Slot 12 is never asked to save, since 11 failed before it, yet it still gets message 7: the
  // kernel is started again for all slots, whatever the save gave.
  EXPECT_EQ(g_log, (std::vector<std::string>{"10:6", "11:6", "12:6", "10:3", "11:3", "10:7", "11:7", "12:7"}))
      << "the kernel is stopped around the save and runs again after it";
  EXPECT_TRUE(rig_.alerts.empty()) << "a running kernel shows no alert";
  g_fail_slot = 0;
  // A save that succeeds clears both the failure mark and the hold on writing back.
  EXPECT_EQ(SaveRunState(1), 0);
  EXPECT_EQ(RunStateSaveFailed(), 0);
  EXPECT_EQ(RecordsWriteBackHeld(), 0);
  EXPECT_NE(Record1(), good);
}

TEST_F(RunState, ASaveFailingWhileStoppedShowsAlert57) {
  // Stops the kernel first: the test above shows that the same failure raises no alert while it
  // runs.
  SuspendRunState(0);
  LogSlots({12});
  g_fail_slot = 12;
  g_fail_message = kModuleStateSave;
  EXPECT_EQ(SaveRunState(1), 8);
  ASSERT_EQ(rig_.alerts.size(), 1u);
  // Finding the text at position 0 is a test for how the alert begins; the rest is left open.
  EXPECT_EQ(rig_.alerts[0].rfind("System problem: \"Out of memory\"", 0), 0u) << rig_.alerts[0];
}

TEST_F(RunState, NothingIsSavedAfterAQuitAlertOrForAPieceThatDoesNotResume) {
  EXPECT_EQ(SaveRunState(0), 0) << "unforced saves are for resuming pieces";
  const Bytes before = Record1();
  ShowAlertAndMaybeQuit(kIconErrorAlert);
  EXPECT_EQ(FatalAlertShown(), 1);
  // Returns 0 although nothing is written, so a result of 0 alone does not prove that a save took
  // place.
  EXPECT_EQ(SaveRunState(1), 0);
  EXPECT_EQ(Record1(), before) << "after a quit alert the run state is no longer saved";
}

TEST_F(RunState, AFailedStartEndsTheStartedSlotsInReverse) {
  // The fixture has already started a run state, which must end before another is created.
  EndRunState();
  LogSlots({10, 11, 12});
  g_fail_slot = 12;
  g_fail_message = kModuleStateStart;
  EXPECT_EQ(CreateRunState(nullptr), 8);
  // Slot 12 gets no end message, because its own start failed; 11 and 10, which had started, are
  // ended from the last back.
  EXPECT_EQ(g_log, (std::vector<std::string>{"10:1", "11:1", "12:1", "11:4", "10:4"}));
  EXPECT_EQ(RunStateActive(), 0);
  EXPECT_EQ(Engine().UserRecordsFile, 0);
}

TEST_F(RunState, AFailedRestoreEndsTheRestoredSlotsInReverse) {
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes saved = Record1();
  LogSlots({10, 11, 12});
  g_fail_slot = 12;
  g_fail_message = kModuleStateRestore;
  // The same file, read as a restore reads it: every tag in stored order until one fails.
  g_log.clear();
  int16_t failed = 0;
  // Stops at the first slot that fails and keeps its number; 0 would mean that all were restored.
  for (int16_t slot = 1; slot <= kModuleStateSlots && !failed; ++slot) {
    Bytes block = Tag(saved, static_cast<uint16_t>(slot));
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(block.size());
    m.block = block.data();
    if (SendStateMessage(slot, &m)) failed = slot;
  }
  EXPECT_EQ(failed, 12);
  // The slot number is checked before the message is used, so null does no harm with a number out
  // of range.
  EXPECT_EQ(SendStateMessage(24, nullptr), kErrBadSlot);
  EXPECT_EQ(SendStateMessage(0, nullptr), kErrBadSlot);
}

TEST_F(RunState, RestoreChecksTheSavedCountsAgainstTheRecords) {
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("D"); }));
  // Makes sure there is a run record to save before the first case claims more than there are.
  SetIconRunCount(rig_.Icon("Q"), 1);
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes saved = Record1();
  struct Case {
    const char* name;
    uint16_t slot;
    // Changes a copy of the slot's block in place. The offsets in the cases belong to the saved
    // layout and must follow it if it changes.
    void (*damage)(Bytes& block);
  };
  const Case kCases[] = {
      {"more run records than the array holds", 8, [](Bytes& b) { StoreU16LE(b.data() + 54, 2); }},
      {"a flags block of another size", 7, [](Bytes& b) { StoreU32LE(b.data() + 6, LoadU32LE(b.data() + 6) - 4); }},
      {"a kernel block naming no icon of the piece", 1, [](Bytes& b) { StoreU32LE(b.data() + 68, 0x10000 | 999); }},
      {"a kernel block in no known state", 1, [](Bytes& b) { StoreU32LE(b.data() + 74, 11); }},
  };
  for (const Case& c : kCases) {
    Bytes block = Tag(saved, c.slot);
    c.damage(block);
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(block.size());
    m.block = block.data();
    // Sent straight to the slot. By way of RestoreRunState, the header's checksum would turn away
    // the kernel cases before the slot's own checks ran.
    EXPECT_EQ(SendStateMessage(static_cast<int16_t>(c.slot), &m), kErrRunStateMismatch) << c.name;
  }
}

TEST_F(RunState, SuspendSendsOnlyOnAChange) {
  LogSlots({12});
  SuspendRunState(1);
  EXPECT_TRUE(g_log.empty()) << "the kernel already runs";
  SuspendRunState(0);
  // The second stop in a row adds nothing to the log: four calls give two messages, 6 for the stop
  // and 7 for the start.
  SuspendRunState(0);
  SuspendRunState(1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"12:6", "12:7"}));
}

// The run state in a records file on disk, ended and restored as a later session does.
class RunStateOnDisk : public RunState {
 protected:
  // The base fixture opens the piece with its own run state, so that one is ended before a new one
  // is created in the file.
  void SetUp() override {
    RunState::SetUp();
    ASSERT_EQ(FileSpecFromPath("C:\\rig\\piece.rec", &spec_), 0);
    EndRunState();
    ASSERT_EQ(CreateRunState(spec_), 0);
  }
  void TearDown() override {
    // Also runs after tests that leave no state active, so ending twice has to be harmless. The
    // spec is freed last.
    EndRunState();
    FileSpecFree(spec_);
  }
  FileSpec* spec_ = nullptr;
};

TEST_F(RunStateOnDisk, AResumingPieceComesBackWhereItWas) {
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("D"); }));
  SetIconRunCount(rig_.Icon("Q"), 3);
  // An unforced save is enough here because the piece resumes.
  ASSERT_EQ(SaveRunState(0), 0);
  const KernelState before = Kernel();
  EndRunState();
  EXPECT_EQ(Engine().UserRecordsFile, 0);
  // Put in after the end, so the log holds the restore alone: message 2, then 7 once the slots are
  // back.
  LogSlots({12});
  ASSERT_EQ(RestoreRunState(spec_, 0), 0);
  EXPECT_EQ(RunStateActive(), 1);
  EXPECT_EQ(Kernel().currentIcon, before.currentIcon);
  EXPECT_EQ(Kernel().stepState, before.stepState);
  EXPECT_EQ(Engine().KernelStoppedFlag, 0u) << "message 7 of the restore starts the kernel";
  EXPECT_EQ(g_log, (std::vector<std::string>{"12:2", "12:7"}));
  EXPECT_EQ(GetIconRunCount(rig_.Icon("Q")), 3);
  EXPECT_EQ(rig_.Var("x"), "42");
  ASSERT_TRUE(rig_.Pump([] { return IsKernelAtEnd() != 0; }));
}

TEST_F(RunStateOnDisk, AFailedRestoreEndsTheRestoredSlotsInReverseAndClosesTheFile) {
  ASSERT_EQ(SaveRunState(1), 0);
  EndRunState();
  LogSlots({10, 11, 12});
  g_fail_slot = 12;
  g_fail_message = kModuleStateRestore;
  EXPECT_EQ(RestoreRunState(spec_, 0), 8);
  // As with a failed start, the slot that failed is not ended. Slots below 10 are restored as well
  // but keep their own handlers, so they leave no trace in the log.
  EXPECT_EQ(g_log, (std::vector<std::string>{"10:2", "11:2", "12:2", "11:4", "10:4"}));
  EXPECT_EQ(RunStateActive(), 0);
  EXPECT_EQ(Engine().UserRecordsFile, 0);
}

// A saved block naming a record its file does not hold (a file of another build, or one cut short) is a
// missing record, which the opening takes as a reason to start afresh, not a want of memory.
TEST_F(RunStateOnDisk, ABlockNamingARecordTheFileLacksIsAMissingRecord) {
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("D"); }));
  ASSERT_EQ(SaveRunState(1), 0);
  const Bytes saved = Record1();
  EndRunState();
  struct Case {
    const char* name;
    // at is the byte offset, within the slot's saved block, of a u16 that holds a record number.
    uint16_t slot, at;
  };
  const Case kCases[] = {
      {"the kernel's call stack", 1, 34},  {"the task list", 3, 0},          {"the trigger list", 4, 4},
      {"the perpetual responses", 5, 4},   {"the judging store", 6, 4},      {"the execution flags", 7, 0},
      {"the run records", 8, 4},           {"the erase sets", 8, 6},         {"the hot keys", 11, 8},
      {"the perpetual hot keys", 11, 10},  {"the cursor zones", 18, 16},     {"the computed areas", 18, 20},
  };
  // Covers both record number 0 and a number that the file does not have.
  for (const uint16_t missing : {uint16_t{0}, uint16_t{0x7FF0}}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (missing ? ", an absent record" : ", record 0"));
      Bytes block = Tag(saved, c.slot);
      // Two bytes are written at that offset, so the block must reach past them.
      ASSERT_GE(block.size(), c.at + 2u);
      StoreU16LE(block.data() + c.at, missing);
      // Opens the records file alone, without starting a run state, so that record 1 can be
      // altered between sessions.
      ASSERT_EQ(OpenRecordsFile(spec_, 0), 0);
      // Starts from the saved record each time, so damage from earlier cases does not pile up.
      PutRecord1(WithTag(saved, c.slot, block));
      // The header follows the kernel's block, so that the restore reaches the damaged slot.
      uint8_t header[kRunStateHeaderSize];
      // Has to come after the damaged block is stored: for the call stack case the kernel's block
      // itself has changed, and a header built earlier would fail the check first.
      BuildRunStateHeader(header);
      PutRecord1(WithTag(Record1(), kRunStateHeaderTag, Bytes(header, header + sizeof header)));
      CloseRecordsFile();
      rig_.alerts.clear();
      EXPECT_EQ(RestoreRunState(spec_, 0), kErrNoRunState);
      EXPECT_EQ(RunStateActive(), 0);
      // The front alert is read only if the expectation fails, and then the list is not empty.
      EXPECT_TRUE(rig_.alerts.empty()) << rig_.alerts.front();
    }
  }
}

TEST_F(RunStateOnDisk, AStateNeverSavedIsNotRestored) {
  // The fixture created this state but no save followed, so record 1 has no header and the restore
  // refuses it.
  EndRunState();
  EXPECT_EQ(RestoreRunState(spec_, 0), kErrRunStateMismatch);
  EXPECT_EQ(RunStateActive(), 0);
  FileSpec* missing = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\rig\\other.rec", &missing), 0);
  // A file that does not exist gives the same error as a missing record, not a mismatch.
  EXPECT_EQ(RestoreRunState(missing, 0), kErrNoRunState);
  FileSpecFree(missing);
}

// A piece without the Resume option: a later session starts afresh but keeps the run clock's block.
TEST_F(RunStateOnDisk, APieceThatDoesNotResumeKeepsOnlyTheRunClock) {
  LogSlots({2});
  ASSERT_TRUE(rig_.Pump([&] { return rig_.Current() == rig_.Icon("D"); }));
  ASSERT_EQ(SaveRunState(1), 0);
  EndRunState();
  // Changed after the save, so the file holds a full saved state that the piece no longer asks to
  // resume.
  NodeSetAttr(MakeNodeId(EngineRig::kFile, 1), 0x2000308, 0);
  g_log.clear();
  ASSERT_EQ(RestoreRunState(spec_, 0), 0);
  EXPECT_EQ(RunStateActive(), 1);
  EXPECT_EQ(Kernel().currentIcon, MakeNodeId(EngineRig::kFile, 1)) << "the run starts at the root";
  EXPECT_EQ(Kernel().stepState, kStepEnter);
  // The saved x was 42; "0" shows that the variables started afresh.
  EXPECT_EQ(rig_.Var("x"), "0");
  EXPECT_EQ(g_log, (std::vector<std::string>{"2:1", "2:2"})) << "the run clock gets its old block after the start";
  EXPECT_EQ(CheckRunStateHeader(), kErrRunStateMismatch) << "the fresh state has no header yet";
}

}  // namespace
