// The variable layer's state, shared by the storage (expr/var.cpp) and the state handler that saves,
// restores and discards it (expr/ve.cpp).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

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

// The one variable state (expr/var.cpp); inline, so that the interpreter's resolved slots check it cheaply.
extern VarState g_var_state;
inline VarState& Vars() { return g_var_state; }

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

// Gives a string value storage that outlives the caller's, in a record of the learner's records file
// when one is open; other values are kept as they are. 0, or 8 (value unchanged), or 5003 and a write's
// error (value released and cleared).
int32_t MakeStorable(Value* v);
// The form a slot keeps between saves: a text of this run stays inline or in a block of its own (the
// next save puts it in a record), so that an assignment never writes to the records file. 0, or 8
// (value unchanged).
int32_t MakeSlotStorable(Value* v);
// Releases what a stored value owns: its records-file text record, its object reference.
void ReleaseStoredValue(Value* v);

// The slot array, created when missing; false when it cannot be.
bool EnsureSlotArray();
// Takes the lock the slot array keeps while it exists (after it was attached to a block).
void HoldSlotArray();
void FreeSlotArray(bool release_values);
int AllocChangeSets();

// ---- resolved variables: the interpreter's fast path ----------------------------------------------------
// A user or run-time variable whose slot was found once (per compiled block run). The slot array stays
// locked while it exists, so the address holds until the array changes; ResolvedValueBytes checks the
// slot's place and key on every use, so a change of the array can make it stale but never wrong.
struct ResolvedVariable {
  uint8_t* slot = nullptr;  // the slot in the locked slot array
  // The array's address and count when the slot was found: while both are unchanged the slot lies
  // inside the array at a slot's place, and only its key remains to be checked.
  const uint8_t* data = nullptr;
  uint64_t key = 0;  // the slot's key as SlotKey reads it: scope, then id << 32
  uint32_t count = 0;
  uint32_t scope() const { return static_cast<uint32_t>(key); }
  uint16_t id() const { return static_cast<uint16_t>(key >> 32); }
};
inline uint64_t MakeSlotKey(uint32_t scope, uint16_t id) { return uint64_t{scope} | uint64_t{id} << 32; }
// A slot's key (its first six bytes) in one read where the byte order allows.
inline uint64_t SlotKey(const uint8_t* slot) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, slot, 8);
    return v & 0xFFFFFFFFFFFFull;
  }
  return MakeSlotKey(LoadU32LE(slot), LoadU16LE(slot + 4));
}
// Resolves the variable of the calling icon as GetVariableValue and SetVariableValue do without an icon
// argument (a user variable without a slot gets one holding its initial value, as a read would give
// it). False for a variable not kept in a slot (a system variable, a run-time variable of no slot
// here): the general calls handle those.
bool ResolveVariable(uint32_t calling_icon, uint16_t id, ResolvedVariable* out);
// The slot's sixteen value bytes while the resolution holds; null when it must be resolved again.
inline uint8_t* ResolvedValueBytes(const ResolvedVariable& r) {
  const DynArray& a = Vars().slots;
  if (a.data != r.data || a.count != r.count || !r.data || SlotKey(r.slot) != r.key) return nullptr;
  return r.slot + kSlotValueAt;
}
// A stored value that owns nothing a store must release or make: numbers, symbols, references to
// variables, inline texts and texts in a record of a piece. Storing such a value over such a value is
// a copy of its sixteen bytes.
inline bool IsPlainStoredValue(const uint8_t* b) {
  const uint8_t type = b[1];
  if (type == kValueString) return b[2] == kTextInline || b[2] == kTextFileRecord;
  return !IsObjectType(type);
}
// Assigns through a resolution that still holds, as SetVariableValue does: the value is made storable
// and taken over, the old one released, the change reported. 0 when the value could not be made
// storable (it is then left as it was).
int AssignResolvedVariable(const ResolvedVariable& r, Value* value);
void FreeChangeSets();
