// The variable layer's state, shared by the storage (expr/var.cpp) and the state handler that saves,
// restores and discards it (expr/ve.cpp).
#pragma once
#include <cstdint>

#include "base/record.h"
#include "base/sa.h"
#include "expr/eval.h"

// One slot: u32 scope, u16 variable id, the 16-byte value; kept at a 32-byte stride.
constexpr uint32_t kSlotSize = 22;
constexpr uint32_t kSlotStride = 32;
constexpr uint32_t kSlotValueAt = 6;

struct VarState {
  DynArray slots{};  // created on first use or by a start
  uint32_t scope_icon = 0;
  bool started = false;  // between a start or restore and an end or discard
  // Live records of the learner's records file, changed as the values change.
  uint16_t names = 0;         // run-time names
  uint16_t entry_texts = 0;   // entry texts by icon index
  uint16_t event_values = 0;  // last matched events by icon index
  uint16_t prerolls = 0;      // Preroll values by icon index
  uint16_t array = 0;         // the global array, tag index + 1
  uint16_t responses = 0;     // response texts by icon index
  // The last saved state's own records; a save makes new ones and switches only when it succeeds.
  uint16_t saved_slots = 0, saved_symbols = 0, saved_symbol_names = 0, saved_kivo = 0, saved_events = 0,
           saved_objects = 0, saved_event_values = 0, saved_prerolls = 0, saved_array = 0;
  uint16_t next_runtime = 12289;
  // Change marks: user ids (bit id - 1), system ids (bit id - 8193).
  uint32_t changed = 0;
  MemHandle user_marks = 0;
  uint32_t user_marks_size = 0;
  MemHandle system_marks = 0;
};

VarState& Vars();

// The record id of a record of the learner's records file (0 when none is open or the number is 0).
RecordId UserRecord(uint16_t number);
void DeleteUserRecord(uint16_t number);
// A new record of the learner's records file holding an empty tagged block; 0 when it cannot be made.
uint16_t NewUserPropRecord();
// Stores the block as a new record (the file takes it over); on failure the block is freed, no record
// is left and *number stays 0. Gives 0 or the error.
int32_t StoreNewUserRecord(MemHandle block, uint32_t size, uint16_t* number);
// A new record holding a copy of size bytes; 0, or an error with *number left 0.
int32_t NewUserRecordFrom(const void* data, uint32_t size, uint16_t* number);
// The current piece's file scope.
uint32_t CurrentFileScope();

// Gives a string value storage that outlives the caller's; other values are kept as they are. 0, or 8
// (value unchanged), or 5003 and a write's error (value released and cleared).
int32_t MakeStorable(Value* v);
// Releases what a stored value owns: its records-file text record, its object reference.
void ReleaseStoredValue(Value* v);

// The slot array, created when missing; false when it cannot be.
bool EnsureSlotArray();
// Takes the lock the slot array keeps while it exists (after it was attached to a block).
void HoldSlotArray();
void FreeSlotArray(bool release_values);
int AllocChangeSets();
void FreeChangeSets();
