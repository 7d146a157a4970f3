// The module state protocol and the saved run state. Every module that keeps state across a piece's run
// has one handler in a table of 23 slots; all get the same messages at the points of the run's life.
// Save and restore keep the whole run state as record 1 of the learner's records file: one tag per slot
// (1..23) with that handler's block, and tag 10000, a 14-byte header that ties the state to the exact
// piece file (its size, the checksum of the kernel's block, 0, 670).
#pragma once
#include <cstdint>

#include "engine/services.h"

struct FileSpec;

constexpr int16_t kModuleStateSlots = 23;
constexpr uint16_t kRunStateRecord = 1;
constexpr uint16_t kRunStateHeaderTag = 10000;
constexpr uint16_t kRunStateHeaderMark = 670;
constexpr int32_t kRunStateScratchSize = 384;
constexpr int32_t kErrBadSlot = 5000;
constexpr int32_t kErrRunStateMismatch = 5001;
constexpr int32_t kErrNoRunState = 5002;
constexpr uint16_t kSaveFailedAlert = 57;

using ModuleStateHandler = int32_t (*)(ModuleStateMessage* message);
// The saved block size of each slot as the protocol expects it (slot 1..23; 0 is stored as 1 byte).
uint16_t ModuleStateBlockSize(int16_t slot);
// Puts a handler in a slot (modules of the display and the extension modules register theirs); null
// puts back the slot's own: a module not built yet keeps a block of its size and takes no state.
void SetModuleStateHandler(int16_t slot, ModuleStateHandler handler);
ModuleStateHandler GetModuleStateHandler(int16_t slot);
void ResetModuleStateHandlers();

// The handler's result, or 5000 when the slot is not 1..23.
int32_t SendStateMessage(int16_t slot, ModuleStateMessage* message);
// A zero-filled message to slots 1 to 23 in order; results are ignored.
void BroadcastStateMessage(int32_t message);

// A new run state in the records file named by spec (null: one held only in memory): 0 or an error.
int32_t CreateRunState(FileSpec* spec);
// 0 or an error (5000-5002: the caller starts afresh). Without force a piece that does not resume
// starts afresh, keeping only the run clock's block.
int32_t RestoreRunState(FileSpec* spec, uint32_t force);
// The same over the records file already open (named by spec, for a fresh start).
int32_t RestoreOpenRunState(FileSpec* spec, uint32_t force);
// Every slot writes into a copy of record 1; the copy replaces the record only when all succeeded.
// After a failed save the records file is not written back until a save succeeds.
int32_t SaveRunState(uint32_t force);
void EndRunState();
void SuspendRunState(uint32_t resume);
void BuildRunStateHeader(uint8_t* header /* kRunStateHeaderSize */);
int32_t CheckRunStateHeader();  // 0, 5000, 5001 or 5002
int32_t FlushRunStateFile();

int RunStateActive();
int RunStateSaving();
// 1 from a failed save until the next one succeeds.
int RunStateSaveFailed();

// Fills the Engine() entries of the protocol.
void InstallRunStateServices();
