/*
 * Drives the run state through start, restore, save and end by sending each slot a message record
 * and keeping the slots' blocks as tags of record 1 in the user records file. A fresh start
 * gathers the blocks into a new record. A restore checks the header, then hands the stored tags to
 * their slots. A save lets the slots overwrite a copy, rebuilds the header and only then stores
 * the copy. The handler table and three flags are shared by these paths, and the records file must
 * be open before a start or restore reaches the slots.
 */
#include "engine/runstate.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "base/utils.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/exdata.h"
#include "engine/executive.h"
#include "engine/exjudge.h"
#include "engine/exkernel.h"
#include "engine/idletask.h"
#include "engine/exmisc.h"
#include "engine/kernel.h"
#include "engine/pagehist.h"
#include "engine/wordsearch.h"
#include "engine/menus.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/timeout.h"
#include "engine/triggers.h"
#include "expr/ve.h"
#include "modules/services.h"
#include "shell/services.h"

namespace {

constexpr int32_t kNoMemory = 8;

// Indexed by slot number, so entry 0 is only a filler.
constexpr uint16_t kBlockSizes[kModuleStateSlots + 1] = {0,  92, 38, 2,  14, 6,  6,  10, 56, 32, 12, 12,
                                                         4,  22, 10, 0,  0,  20, 24, 16, 22, 22, 70, 50};

// A null entry does not mean an unhandled slot: GetModuleStateHandler falls back on OwnHandler, so
// messages are routed correctly even before ResetModuleStateHandlers has run.
ModuleStateHandler g_handlers[kModuleStateSlots + 1] = {};
// Set only once a create or restore has succeeded, so handlers still see an inactive run state
// while they get their start or restore message.
bool g_active = false;
bool g_saving = false;
bool g_save_failed = false;

int32_t DvdHandler(ModuleStateMessage* m) { return Modules().DvdStateHandler(m); }

ModuleStateHandler OwnHandler(int16_t slot) {
  switch (slot) {
    case 1: return KernelStateHandler;
    case 2: return RunClockStateHandler;
    case 3: return TaskListStateHandler;
    case 4: return TriggersStateHandler;
    case 5: return ResponsesStateHandler;
    case 6: return JudgingStateHandler;
    case 7: return ExecFlagsStateHandler;
    case 8: return RunRecordsStateHandler;
    case 9: return VariablesStateHandler;
    case 14: return MenusStateHandler;
    case 15: return DvdHandler;
    case 17: return ScoreStateHandler;
    case 19: return ClockStateHandler;
    case 20: return ActionQueueStateHandler;
    case 21: return PageHistoryStateHandler;
    case 22: return SearchStateHandler;
    case 23: return MiscStateHandler;
    // Slots 10 to 13, 16 and 18 end here; SendStateMessage then passes their messages to StandIn.
    default: return nullptr;
  }
}

// A slot whose module is not built yet keeps a block of the protocol's size and takes no state.
int32_t StandIn(int16_t slot, ModuleStateMessage* m) {
  if (m->message == kModuleStateStart) m->blockSize = kBlockSizes[slot];
  if (m->message == kModuleStateRestore) {
    // CreateRunState stores an empty block as one byte, so slot 16 (size 0) must come back with
    // length 1, while slot 10 must come back with 12.
    const uint16_t expected = kBlockSizes[slot] ? kBlockSizes[slot] : 1;
    return m->blockSize == expected ? 0 : kErrRunStateMismatch;
  }
  return 0;
}

RecordId RunStateRecordId() { return MakeRecordId(kUserRecordsSlot, kRunStateRecord); }

bool RunStateRecordExists() { return Engine().UserRecordsFile && RecordSize(RunStateRecordId(), 0) > 0; }

// The header over a run-state block's tag 1 as it is in bytes.
void HeaderOver(const uint8_t* block, uint32_t size, uint8_t* out) {
  const int32_t piece_size = RecordFileSize(Engine().CurrentPieceFile);
  StoreU32LE(out, static_cast<uint32_t>(piece_size));
  uint32_t sum = 0;
  // A tag is laid out as u16 number, u16 length, then data, hence the offsets 2 and 4. Without a
  // block or without tag 1 the checksum stays 0.
  if (const uint8_t* tag = block ? PropFind(block, size, 1) : nullptr) {
    const uint32_t length = LoadU16LE(tag + 2);
    sum = WordChecksum(tag + 4, length);
  }
  StoreU32LE(out + 4, sum);
  StoreU32LE(out + 8, 0);
  StoreU16LE(out + 12, kRunStateHeaderMark);
}

const char* ErrorText(int32_t error) {
  const char* text = Shell().OsErrorToMessage(error);
  return text ? text : "";
}

// Ends the slots from `from` down to 1.
void EndSlotsDownFrom(int16_t from) {
  for (int16_t slot = from; slot >= 1; --slot) {
    ModuleStateMessage m;
    m.message = kModuleStateEnd;
    SendStateMessage(slot, &m);
  }
}

void Deactivate() {
  // Sends no end messages; callers must end the started slots first.
  CloseRecordsFile();
  g_active = false;
}

struct RestoreWalk {
  int32_t error = 0;
  int16_t failedAt = 0;
};

// Returning 0 stops the walk at the first error, so later tags reach no handler. The data points
// into a copy that is freed after the walk; a handler must copy whatever it keeps.
int RestoreOneTag(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* walk = static_cast<RestoreWalk*>(context);
  if (tag >= kRunStateHeaderTag) return 1;
  if (tag < 1 || tag > kModuleStateSlots) {
    walk->error = kErrBadSlot;
  } else {
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(length);
    m.block = data;
    walk->error = SendStateMessage(static_cast<int16_t>(tag), &m);
  }
  if (walk->error) walk->failedAt = static_cast<int16_t>(tag);
  return walk->error ? 0 : 1;
}

// The handler writes straight into the tag's bytes in the copy, so a block keeps the length it was
// stored with and a handler must stay within blockSize.
int SaveOneTag(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* error = static_cast<int32_t*>(context);
  if (tag >= kRunStateHeaderTag) return 1;
  ModuleStateMessage m;
  m.message = kModuleStateSave;
  m.blockSize = static_cast<uint16_t>(length);
  m.block = data;
  *error = tag <= kModuleStateSlots ? SendStateMessage(static_cast<int16_t>(tag), &m) : kErrBadSlot;
  *changed = 1;
  return *error ? 0 : 1;
}

// The run clock's stored block (slot 2), when record 1 holds one.
std::vector<uint8_t> StoredRunClock() {
  // Stays empty both when the record cannot be loaded and when it has no tag 2. The bytes are
  // copied out because the caller closes the file before using them.
  std::vector<uint8_t> clock;
  MemHandle copy = 0;
  int32_t size = 0;
  if (LoadUserRecordCopy(kRunStateRecord, &copy, &size)) return clock;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
  if (const uint8_t* tag = PropFind(bytes, static_cast<uint32_t>(size), 2)) {
    const uint16_t length = LoadU16LE(tag + 2);
    clock.assign(tag + 4, tag + 4 + length);
  }
  MemUnlock(copy);
  MemFree(copy);
  return clock;
}

bool PieceResumes() {
  const uint16_t world = Engine().CurrentPieceFile;
  return world && NodeGetAttr(MakeNodeId(world, 1), kAttrResumeOption);
}

}  // namespace

uint16_t ModuleStateBlockSize(int16_t slot) {
  return slot >= 1 && slot <= kModuleStateSlots ? kBlockSizes[slot] : 0;
}

void SetModuleStateHandler(int16_t slot, ModuleStateHandler handler) {
  if (slot >= 1 && slot <= kModuleStateSlots) g_handlers[slot] = handler ? handler : OwnHandler(slot);
}

ModuleStateHandler GetModuleStateHandler(int16_t slot) {
  if (slot < 1 || slot > kModuleStateSlots) return nullptr;
  return g_handlers[slot] ? g_handlers[slot] : OwnHandler(slot);
}

void ResetModuleStateHandlers() {
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) g_handlers[slot] = OwnHandler(slot);
}

int32_t SendStateMessage(int16_t slot, ModuleStateMessage* message) {
  if (slot < 1 || slot > kModuleStateSlots) return kErrBadSlot;
  if (ModuleStateHandler h = GetModuleStateHandler(slot)) return h(message);
  return StandIn(slot, message);
}

void BroadcastStateMessage(int32_t message) {
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    ModuleStateMessage m;
    m.message = message;
    SendStateMessage(slot, &m);
  }
}

int32_t CreateRunState(FileSpec* spec) {
  // Has to precede OpenRecordsFile: ending the old state closes the records file.
  if (g_active) EndRunState();
  if (spec) {
    // Tested before the delete, so a file reported as in use is left in place.
    if (FileInUseByOtherRuntime(spec, 1) == 32) return kRecordsErrInUse;
    FileDelete(spec);
  }
  if (int32_t e = OpenRecordsFile(spec, 1)) return e;
  g_save_failed = false;
  // A hold left by an earlier failed save would otherwise make FlushRunStateFile return without
  // writing.
  HoldRecordsWriteBack(0);
  PropBlock block = PropBlockNew();
  int32_t error = block ? 0 : kNoMemory;
  int16_t started = 0;
  for (int16_t slot = 1; slot <= kModuleStateSlots && !error; ++slot) {
    // Zeroed for each slot, so bytes a handler leaves unwritten are stored as 0 and not as the
    // previous slot's data.
    uint8_t scratch[kRunStateScratchSize] = {};
    ModuleStateMessage m;
    m.message = kModuleStateStart;
    m.block = scratch;
    m.freshStart = 1;
    if ((error = SendStateMessage(slot, &m))) break;
    // Counted before its block is stored. If storing slot 5's block fails, slots 5 to 1 are ended;
    // if slot 5's own start fails, only 4 to 1 are.
    started = slot;
    const uint16_t size = m.blockSize ? m.blockSize : 1;
    if (size > kRunStateScratchSize || !PropSetH(block, static_cast<uint16_t>(slot), scratch, size)) error = kNoMemory;
  }
  if (!error) {
    const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
    const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(block)));
    MemUnlock(block);
    // Tag 10000 is not added here but by SaveRunState; CheckRunStateHeader answers 5001 for a
    // record without it.
    error = StoreUserRecord(kRunStateRecord, block, static_cast<int32_t>(used));
    if (!error) block = 0;  // the records file took it
  }
  if (block) MemFree(block);
  if (error) {
    EndSlotsDownFrom(started);
    Deactivate();
    return error;
  }
  g_active = true;
  return 0;
}

int32_t RestoreRunState(FileSpec* spec, uint32_t force) {
  if (g_active) EndRunState();
  if (int32_t e = OpenRecordsFile(spec, 0)) return e;
  return RestoreOpenRunState(spec, force);
}

// Expects no active run state: ending one at this point would close the file the caller has just
// opened. RestoreRunState therefore ends it before opening.
int32_t RestoreOpenRunState(FileSpec* spec, uint32_t force) {
  g_save_failed = false;
  HoldRecordsWriteBack(0);
  // Checked before a slot gets any data, so on a mismatch closing the file is enough and no slot
  // needs ending.
  if (int32_t e = CheckRunStateHeader()) {
    CloseRecordsFile();
    return e;
  }
  if (!PieceResumes() && !force) {
    // Must be read now, because CreateRunState deletes the file named by spec.
    std::vector<uint8_t> clock = StoredRunClock();
    CloseRecordsFile();
    if (int32_t e = CreateRunState(spec)) return e;
    ModuleStateMessage m;
    m.message = kModuleStateRestore;
    m.blockSize = static_cast<uint16_t>(clock.size());
    m.block = clock.empty() ? nullptr : clock.data();
    // A block of another size leaves the run clock as the fresh start made it.
    if (m.block) SendStateMessage(2, &m);
    return 0;
  }
  MemHandle copy = 0;
  int32_t size = 0;
  if (int32_t e = LoadUserRecordCopy(kRunStateRecord, &copy, &size)) {
    CloseRecordsFile();
    return e;
  }
  RestoreWalk walk;
  PropEnumerate(MemLock(copy), static_cast<uint32_t>(size), RestoreOneTag, &walk, nullptr);
  MemUnlock(copy);
  MemFree(copy);
  if (walk.error) {
    // The failing slot is not ended itself: a failure at tag 5 ends 4 to 1. For a tag such as 30,
    // slots 29 to 24 are merely refused by SendStateMessage.
    EndSlotsDownFrom(static_cast<int16_t>(walk.failedAt - 1));
    Deactivate();
    return walk.error;
  }
  // Set before SuspendRunState, which does nothing while the run state is inactive.
  g_active = true;
  SuspendRunState(1);
  return 0;
}

int32_t SaveRunState(uint32_t force) {
  // These early exits also give 0, so a result of 0 does not prove that something was saved.
  if (!g_active || FatalAlertShown() || RecordsErrorAlertShown()) return 0;
  if (!force && !GetResumeEnabled()) return 0;
  // Noted before the stop message goes out, so the end of the save knows whether it has to send
  // the matching resume.
  const bool running = !Engine().KernelStoppedFlag;
  if (running) SuspendRunState(0);
  g_saving = true;
  MemHandle copy = 0;
  int32_t size = 0;
  int32_t error = LoadUserRecordCopy(kRunStateRecord, &copy, &size);
  if (!error) {
    PropEnumerate(MemLock(copy), static_cast<uint32_t>(size), SaveOneTag, &error, nullptr);
    MemUnlock(copy);
  }
  if (!error) {
    uint8_t header[kRunStateHeaderSize];
    // Built after the walk because its checksum must cover the bytes slot 1 has just written.
    HeaderOver(static_cast<const uint8_t*>(MemLock(copy)), static_cast<uint32_t>(size), header);
    MemUnlock(copy);
    if (!PropSetH(copy, kRunStateHeaderTag, header, kRunStateHeaderSize)) error = kNoMemory;
  }
  if (!error) {
    const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
    const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(copy)));
    MemUnlock(copy);
    error = StoreUserRecord(kRunStateRecord, copy, static_cast<int32_t>(used));
    // The records file owns the handle now; clearing it keeps the MemFree below from releasing it.
    if (!error) copy = 0;
  }
  if (copy) MemFree(copy);
  g_saving = false;
  if (error) {
    // Record 1 keeps the last good state; the file keeps it too until a save succeeds.
    g_save_failed = true;
    HoldRecordsWriteBack(1);
    if (running) {
      SuspendRunState(1);
    } else if (GetResumeEnabled() || force) {
      ShowAlert(kSaveFailedAlert, ErrorText(error));
    }
    return error;
  }
  g_save_failed = false;
  HoldRecordsWriteBack(0);
  // A flush error is returned to the caller but does not set the save-failed flag, since record 1
  // already holds the new state.
  const int32_t flushed = FlushRunStateFile();
  if (running) SuspendRunState(1);
  return flushed;
}

void EndRunState() {
  if (!g_active) return;
  // Runs upward from slot 1, unlike EndSlotsDownFrom, and with g_active still set, so handlers see
  // an active run state while they end.
  for (int16_t slot = 1; slot <= kModuleStateSlots; ++slot) {
    ModuleStateMessage m;
    m.message = kModuleStateEnd;
    SendStateMessage(slot, &m);
  }
  Deactivate();
  ClearOncePerSessionAlerts();
}

void SuspendRunState(uint32_t resume) {
  // Stopping needs a running kernel and resuming a stopped one. With KernelStoppedFlag 0, resume 1
  // returns here and resume 0 broadcasts the stop message.
  if (!g_active || (Engine().KernelStoppedFlag != 0) != (resume != 0)) return;
  BroadcastStateMessage(resume ? kModuleStateKernelRuns : kModuleStateKernelStops);
}

void BuildRunStateHeader(uint8_t* header) {
  MemHandle copy = 0;
  int32_t size = 0;
  if (RunStateRecordExists() && LoadUserRecordCopy(kRunStateRecord, &copy, &size) == 0) {
    HeaderOver(static_cast<const uint8_t*>(MemLock(copy)), static_cast<uint32_t>(size), header);
    MemUnlock(copy);
    MemFree(copy);
  } else {
    HeaderOver(nullptr, 0, header);
  }
}

int32_t CheckRunStateHeader() {
  if (!RunStateRecordExists()) return kErrNoRunState;
  MemHandle copy = 0;
  int32_t size = 0;
  if (LoadUserRecordCopy(kRunStateRecord, &copy, &size)) return kErrNoRunState;
  const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
  int32_t result = 0;
  const uint8_t* tag = PropFind(bytes, static_cast<uint32_t>(size), kRunStateHeaderTag);
  // A missing header counts as a mismatch (5001), one of the wrong length as a bad slot (5000).
  if (!tag) {
    result = kErrRunStateMismatch;
  } else if (LoadU16LE(tag + 2) != kRunStateHeaderSize) {
    result = kErrBadSlot;
  } else {
    uint8_t fresh[kRunStateHeaderSize];
    HeaderOver(bytes, static_cast<uint32_t>(size), fresh);
    if (std::memcmp(fresh, tag + 4, kRunStateHeaderSize) != 0) result = kErrRunStateMismatch;
  }
  MemUnlock(copy);
  MemFree(copy);
  return result;
}

int32_t FlushRunStateFile() {
  if (!Engine().UserRecordsFile || RecordsWriteBackHeld()) return RecordsLastError();
  FileSpec* folder = RecordsSaveAsFolder();
  // A file held only in memory is first written into the save-as folder, under the name in
  // UserRecordsSpec when there is one.
  if (folder && RecordsFileIsMemoryOnly()) {
    FileSpec* target = FileSpecDup(folder);
    char name[260] = "";
    if (Engine().UserRecordsSpec) FileSpecGetNameText(Engine().UserRecordsSpec, name, sizeof name);
    int32_t error = target ? 0 : kNoMemory;
    if (!error && *name) error = FileSpecSetName(target, name);
    if (!error) error = SaveWorldFileAs(kUserRecordsSlot, target, 0, 0);
    if (target) FileSpecFree(target);
    return error;
  }
  return FlushRecordFile(kUserRecordsSlot, 0);
}

int RunStateActive() { return g_active ? 1 : 0; }
int RunStateSaving() { return g_saving ? 1 : 0; }
int RunStateSaveFailed() { return g_save_failed ? 1 : 0; }

void InstallRunStateServices() {
  EngineServices& e = Engine();
  e.BuildRunStateHeader = BuildRunStateHeader;
  e.EndRunState = EndRunState;
  // Drops the result, so callers going through Engine() can learn of a failed save only from
  // RunStateSaveFailed.
  e.SaveRunState = [](int32_t force) { SaveRunState(static_cast<uint32_t>(force)); };
}
