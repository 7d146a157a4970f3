/*
 * Answers the module state messages for the kernel: a start resets everything and opens a
 * call-stack record, a save writes the running state into a fixed block, and a restore checks such
 * a block before putting it in place. The block carries only the record ids of the call stack and
 * the icon log; their contents go into user records of their own. Between those messages the icon
 * log, the two command icons, the switches and the shared words live in globals that the setters
 * and getters at the end work on.
 */
#include "engine/exkernel.h"

#include <cstring>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "engine/actions.h"
#include "engine/iconcalc.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "engine/triggers.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kWrongSize = 5001;

// position is the slot written last, length the furthest step back that may be asked for, and
// wrapped tells that the slots above position hold older icons. Without exists there is no user
// record behind the log and nothing is appended.
struct Log {
  int32_t length = 0;
  uint16_t position = 0;
  uint32_t wrapped = 0;
  uint16_t record = 0;
  uint32_t entries[kIconLogEntries] = {};
  bool exists = false;
};
Log g_log;
uint16_t g_call_stack_record = 0;
uint32_t g_resume = 0;
uint32_t g_cmi = 0;
uint16_t g_resume_icon = 0;
uint16_t g_exit_icon = 0;
KernelWords g_words;

uint32_t Root() {
  const uint16_t world = Engine().CurrentPieceFile;
  return world ? MakeNodeId(world, 1) : 0;
}

void LogChanged() {
  RaiseEventNow(kEventFunctionChanged, kFunctionIconLogTitle);
  RaiseEventNow(kEventFunctionChanged, kFunctionIconLogId);
}

// Writes all 101 slots whatever the length, because Restore refuses a record of any other size.
int32_t StoreLog() {
  uint8_t bytes[kIconLogBytes];
  for (uint32_t i = 0; i < kIconLogEntries; ++i) StoreU32LE(bytes + 4 * i, g_log.entries[i]);
  return StoreUserRecordBytes(g_log.record, bytes, kIconLogBytes);
}

// A Calc icon of the open piece that does not lie below node 2 of its file.
bool IsCommandIcon(uint32_t icon) {
  const uint16_t world = Engine().CurrentPieceFile;
  return world && NodeWorld(icon) == world && NodeIsValid(icon) && NodeGetType(icon) == kNodeCalc &&
         !NodeIsWithin(icon, MakeNodeId(world, 2));
}

void RunCommandIcon(uint16_t index) {
  const uint16_t world = Engine().CurrentPieceFile;
  // The index may come straight from a restored block, so the node is checked here, at the moment
  // of use.
  if (!index || !world) return;
  const uint32_t icon = MakeNodeId(world, index);
  if (NodeIsValid(icon) && NodeGetType(icon) == kNodeCalc) RunIconCalc(icon);
}

void Start() {
  ResetKernelState();
  const uint32_t root = Root();
  g_resume = root ? NodeGetAttr(root, kAttrResumeOption) : 0;
  g_cmi = root ? NodeGetAttr(root, kAttrCmiTrackAll) : 0;
  g_words = KernelWords{};
  g_resume_icon = g_exit_icon = 0;
  g_log = Log{};
}

// The block comes from a file the learner can write: everything it names is checked before it is used.
int32_t Restore(const ModuleStateMessage* m) {
  if (m->blockSize != kKernelBlockSize || !m->block) return kWrongSize;
  const uint8_t* b = m->block;
  KernelState state = KernelStateFromBytes(b + kKernelBlockStateOffset);
  const uint16_t world = Engine().CurrentPieceFile;
  if (!world || NodeWorld(state.currentIcon) != world || !NodeIsValid(state.currentIcon) || state.stepState > kStepSoundQueued)
    return kWrongSize;
  // Read into a local first, so that a refusal below returns with the running log unchanged.
  Log log;
  log.length = LoadU16LE(b + 20);
  log.position = LoadU16LE(b + 22);
  log.wrapped = LoadU32LE(b + 24);
  log.record = LoadU16LE(b + 28);
  // position indexes the entries directly, and GetIconLogEntry steps back by up to length. With
  // both at most 100 the furthest step from position 0 gives 0 - 100 + 101, which is slot 1.
  if (log.length > kIconLogMax || log.position > kIconLogMax) return kWrongSize;
  const uint16_t stack_record = LoadU16LE(b + 34);
  MemHandle copy = 0;
  int32_t size = 0;
  if (log.record) {
    if (const int32_t e = LoadUserRecordCopy(log.record, &copy, &size)) return e;
    if (size != static_cast<int32_t>(kIconLogBytes)) {
      MemFree(copy);
      return kWrongSize;
    }
    const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
    for (uint32_t i = 0; i < kIconLogEntries; ++i) log.entries[i] = LoadU32LE(bytes + 4 * i);
    MemUnlock(copy);
    MemFree(copy);
    log.exists = true;
  } else {
    // Without a record the log is off, so a length left in the block must not be reported.
    log.length = 0;
  }
  state.currentType = static_cast<uint16_t>(NodeGetType(state.currentIcon));
  // Last, so that a refused block leaves the running stack as it was.
  if (int32_t e = LoadCallStack(stack_record, state.callDepth)) return e;
  ResetKernelState();
  Kernel() = state;
  Engine().ContextIcon = state.currentIcon;
  // The restored kernel counts as stopped until kModuleStateKernelRuns clears the flag.
  Engine().KernelStoppedFlag = 1;
  g_log = log;
  g_call_stack_record = stack_record;
  g_resume = LoadU32LE(b + 36);
  g_words.untilInputArmed = LoadU32LE(b + 40);
  g_words.untilInputSeen = LoadU32LE(b + 44);
  g_resume_icon = LoadU16LE(b + 48);
  g_words.navFrom = LoadU32LE(b + 50);
  g_words.navTo = LoadU32LE(b + 54);
  g_words.navigating = LoadU32LE(b + 58);
  g_cmi = LoadU32LE(b + 62);
  g_exit_icon = LoadU16LE(b + 66);
  return 0;
}

int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kKernelBlockSize) return kWrongSize;
  // The records are written before the block, so a failure here returns with the caller's block
  // untouched.
  if (int32_t e = StoreCallStack(g_call_stack_record)) return e;
  if (g_log.exists)
    if (int32_t e = StoreLog()) return e;
  uint8_t* b = m->block;
  // Leaves zeros in the bytes that are not stored below, 0 to 19 and 30 to 33.
  std::memset(b, 0, kKernelBlockSize);
  StoreU16LE(b + 20, static_cast<uint16_t>(g_log.length));
  StoreU16LE(b + 22, g_log.position);
  StoreU32LE(b + 24, g_log.wrapped);
  StoreU16LE(b + 28, g_log.exists ? g_log.record : 0);
  StoreU16LE(b + 34, g_call_stack_record);
  StoreU32LE(b + 36, g_resume);
  StoreU32LE(b + 40, g_words.untilInputArmed);
  StoreU32LE(b + 44, g_words.untilInputSeen);
  StoreU16LE(b + 48, g_resume_icon);
  StoreU32LE(b + 50, g_words.navFrom);
  StoreU32LE(b + 54, g_words.navTo);
  StoreU32LE(b + 58, g_words.navigating);
  StoreU32LE(b + 62, g_cmi);
  StoreU16LE(b + 66, g_exit_icon);
  KernelState state = Kernel();
  // Only the copy is changed; the live kernel stays in its nested wait after the save.
  if (state.stepState == kStepNestedWait) state.stepState = kStepRunning;
  KernelStateToBytes(state, b + kKernelBlockStateOffset);
  return 0;
}

// Without discard the user records stay for a later restore and only the memory is cleared. The
// records have to be removed before their ids are zeroed.
void Forget(bool discard) {
  if (discard) {
    RemoveUserRecord(g_call_stack_record);
    if (g_log.exists) RemoveUserRecord(g_log.record);
  }
  g_call_stack_record = 0;
  g_log = Log{};
  FreeCallStack();
}

}  // namespace

int32_t KernelStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      Start();
      m->blockSize = kKernelBlockSize;
      ResetCallStack();
      g_call_stack_record = NewUserRecordId();
      if (!g_call_stack_record) return kNoMemory;
      return StoreCallStack(g_call_stack_record);
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      return Save(m);
    case kModuleStateEnd:
      Forget(false);
      Kernel().currentIcon = 0;
      Kernel().currentType = 0;
      Engine().ContextIcon = 0;
      return 0;
    case kModuleStateDiscard:
      Forget(true);
      return 0;
    case kModuleStateKernelStops:
      Engine().KernelStoppedFlag = 1;
      return 0;
    case kModuleStateKernelRuns:
      Engine().KernelStoppedFlag = 0;
      return 0;
    default:
      return 0;
  }
}

// Lengths are clamped, so -5 becomes 0 and 250 becomes 100. Length 0 drops the record and the
// entries, while a change between two other lengths keeps them.
void SetIconLogLength(int32_t n) {
  n = n < 0 ? 0 : n > kIconLogMax ? kIconLogMax : n;
  if (n == g_log.length) return;
  if (!n) {
    if (g_log.exists) RemoveUserRecord(g_log.record);
    g_log = Log{};
  } else if (!g_log.exists) {
    Log fresh;
    fresh.record = NewUserRecordId();
    if (!fresh.record) return;
    fresh.exists = true;
    // The current icon fills slot 0, so entry 0 has an answer before the first append.
    fresh.entries[0] = Engine().ContextIcon;
    g_log = fresh;
    StoreLog();
  }
  g_log.length = n;
  LogChanged();
}

int32_t GetIconLogLength() { return g_log.length; }

void AppendIconLog(uint32_t icon) {
  if (!g_log.exists) return;
  // Counting up before writing keeps position on the newest slot: after slot 100 comes slot 0,
  // which overwrites the oldest icon.
  if (++g_log.position > kIconLogMax) {
    g_log.position = 0;
    g_log.wrapped = 1;
  }
  g_log.entries[g_log.position] = icon;
  LogChanged();
}

uint32_t GetIconLogEntry(int32_t n) {
  if (!g_log.exists || n < 0 || n > g_log.length) return 0;
  // With position 2 and n 5, i is -3: slot 98 in a wrapped ring, otherwise an icon that was never
  // entered, answered with 0.
  int32_t i = g_log.position - n;
  if (i < 0) {
    if (!g_log.wrapped) return 0;
    i += kIconLogEntries;
  }
  return g_log.entries[i];
}

// An unsuitable icon leaves the earlier choice in place, whereas SetExitIcon clears it.
void SetResumeIcon(uint32_t icon) {
  if (IsCommandIcon(icon)) g_resume_icon = NodeIndex(icon);
}
uint32_t GetResumeIcon() { return g_resume_icon; }
void RunResumeIconCalc() { RunCommandIcon(g_resume_icon); }

void SetExitIcon(uint32_t icon) { g_exit_icon = IsCommandIcon(icon) ? NodeIndex(icon) : 0; }
uint32_t GetExitIcon() { return g_exit_icon; }
void RunExitIconCalc() { RunCommandIcon(g_exit_icon); }

int32_t GetResumeEnabled() {
  const uint32_t root = Root();
  return g_resume && root && NodeGetAttr(root, kAttrResumeOption) ? 1 : 0;
}

void SetResumeEnabled(uint32_t on) {
  const uint32_t root = Root();
  // Compared as on or off, so a repeated call changes nothing and posts no second save.
  if (!root || !NodeGetAttr(root, kAttrResumeOption) || (g_resume != 0) == (on != 0)) return;
  g_resume = on ? 1 : 0;
  if (on) return;
  // The state saved is the one of this moment.
  KernelRequest request;
  request.kind = kKernelRequestCall;
  request.function = [](uintptr_t) { SaveRunState(1); };
  PostKernelRequest(&request);
}

int32_t GetCmiTrackAllInteractions() { return g_cmi ? 1 : 0; }
void SetCmiTrackAllInteractions(uint32_t on) { g_cmi = on ? 1 : 0; }

KernelWords& KernelBlockWords() { return g_words; }
