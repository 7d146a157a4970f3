/*
 * Keeps the values of variables while a piece runs and routes reads and assignments to them. User
 * and run-time variables have slots in one array sorted by scope and id, where a scope is a file
 * number in the high half and an icon number, or 0, in the low half. An access settles the scope,
 * may move a library's variable to the scope that uses it, then finds or makes the slot; an
 * assignment ends with a change notice. Run-time names, per-icon texts and the global array live
 * as tagged entries in the records file. g_var_state holds the array, record numbers and change
 * marks they share.
 */
#include "expr/var.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/mgroup.h"
#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/evlinks.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/fgroup.h"
#include "expr/listref.h"
#include "expr/sysvar.h"
#include "expr/varstate.h"
#include "expr/ve.h"

VarState g_var_state;

namespace {

VarState& g = g_var_state;

// A run-time name entry: u32 reference count, then the name and its NUL.
constexpr uint32_t kNameCountSize = 4;
// One bit per system variable, rounded up to whole bytes: 9 variables would need (9 + 7) / 8 = 2
// bytes.
constexpr uint32_t kSystemMarkBytes = (kSysVarCount + 7) / 8;

// The sort key puts the icon half of the scope first, then the file half, then the id: scope
// 0x00020005 with id 7 gives 0x0000000500020007. File-wide variables, whose icon half is 0,
// therefore come before those of icons.
uint64_t SlotKey(uint32_t scope, uint16_t id) {
  return uint64_t{scope & 0xFFFF} << 32 | uint64_t{scope >> 16} << 16 | id;
}
// Must give the same key as SlotKey for the bytes InsertSlot writes. The scope is stored
// little-endian, so its icon half is in the first two bytes and its file half in the next two.
uint64_t SlotKeyAt(const uint8_t* slot) {
  return uint64_t{LoadU16LE(slot)} << 32 | uint64_t{LoadU16LE(slot + 2)} << 16 | LoadU16LE(slot + 4);
}

// The last slots found, by id: a loop that reads and assigns the same variables finds each at once.
// An entry is only a hint, confirmed against the slot it names, so no change of the array can make
// it wrong.
struct SlotHint {
  uint64_t key = 0;
  uint32_t index = 0;
};
// Variables whose hash agrees in the low six bits share an entry and overwrite each other's hint;
// that costs a binary search, not a wrong result.
SlotHint g_slot_hints[64];

// The slot array's address and count: it stays locked while it exists, so no lock is taken per look-up
// (the lock is taken only should it not be held).
struct SlotView {
  SlotView() : held(g.slots.data != nullptr && g.slots.locks > 0), count(held ? g.slots.count : ArrayLock(&g.slots)) {}
  ~SlotView() {
    if (!held) ArrayUnlock(&g.slots);
  }
  // Indexes are 1-based and slots are 1 << shift bytes apart, so index 3 starts at byte 2 <<
  // shift. The caller checks the range.
  const uint8_t* At(uint32_t index) const { return g.slots.data + (size_t{index - 1} << g.slots.shift); }
  bool held;
  uint32_t count;
};

// Binary search: the 1-based index of the slot, or 0 with *insert_at where it belongs.
uint32_t FindSlot(uint32_t scope, uint16_t id, uint32_t* insert_at = nullptr) {
  if (insert_at) *insert_at = 1;
  if (!g.slots.handle) return 0;
  const SlotView view;
  if (!g.slots.data) return 0;
  const uint32_t n = view.count;
  const uint64_t key = SlotKey(scope, id);
  SlotHint& hint = g_slot_hints[(id ^ (scope >> 16) ^ scope) & 63];
  // Index 0 marks an unused entry, and the upper bound guards against an array that has shrunk
  // since. The key in the slot itself is compared last, as an insertion or deletion may have
  // shifted other variables into that place.
  if (hint.key == key && hint.index >= 1 && hint.index <= n && SlotKeyAt(view.At(hint.index)) == key) {
    if (insert_at) *insert_at = hint.index;
    return hint.index;
  }
  // Finds the first slot whose key is not below the wanted one. With four slots and a key that
  // belongs between the second and third, (lo, hi) goes (1, 5), (1, 3), (3, 3), so insert_at
  // becomes 3; a key above them all gives 5.
  uint32_t lo = 1, hi = n + 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (SlotKeyAt(view.At(mid)) < key) lo = mid + 1;
    else hi = mid;
  }
  const bool found = lo <= n && SlotKeyAt(view.At(lo)) == key;
  if (insert_at) *insert_at = lo;
  if (!found) return 0;
  hint = SlotHint{key, lo};
  return lo;
}

// Copies the sixteen bytes only: no reference is added and no text duplicated, so the slot still
// owns what the copy points to. A bad index gives a cleared value.
void SlotGet(uint32_t index, Value* out) {
  const SlotView view;
  if (g.slots.data && index >= 1 && index <= view.count) std::memcpy(out->b, view.At(index) + kSlotValueAt, 16);
  else ClearValue(out);
}

// Overwrites without releasing the old contents; StoreInSlot reads them out first for that
// purpose.
void SlotPut(uint32_t index, const Value* v) {
  const SlotView view;
  if (g.slots.data && index >= 1 && index <= view.count)
    std::memcpy(const_cast<uint8_t*>(view.At(index)) + kSlotValueAt, v->b, 16);
}

// The position must come from a FindSlot for the same key with no change of the array in between,
// or the sort order that the binary search relies on is lost. On success the slot owns what the
// value holds; on failure, shown by 0, the caller still does.
uint32_t InsertSlot(uint32_t at, uint32_t scope, uint16_t id, const Value* v) {
  if (!EnsureSlotArray()) return 0;
  uint8_t slot[kSlotSize];
  StoreU32LE(slot, scope);
  StoreU16LE(slot + 4, id);
  std::memcpy(slot + kSlotValueAt, v->b, 16);
  return ArrayInsertAt(&g.slots, at, slot) ? at : 0;
}

// The slot of (scope, id); a user variable that has none yet gets one holding its initial value when
// the scope stores a value for it.
uint32_t FindOrMakeSlot(uint32_t scope, uint16_t id) {
  uint32_t at = 1;
  if (const uint32_t found = FindSlot(scope, id, &at)) return found;
  // Only user variables are made on demand. Run-time ones get their slot when their name is
  // interned, so a missing one stays missing.
  if (VariableIdKind(id) != kVarKindUser) return 0;
  Value initial;
  if (!GetInitialVariableValue(scope, id, &initial)) return 0;
  if (MakeSlotStorable(&initial) != 0) return 0;
  const uint32_t index = InsertSlot(at, scope, id, &initial);
  if (!index) ReleaseStoredValue(&initial);
  return index;
}

// Non-text values count as not empty, the number 0 included.
int NotEmpty(const Value* v) { return !(ValueType(v) == kValueString && ValueTextLength(v) <= 1); }

// Puts a storable value into a slot, releasing what the old one owned, and reports the change.
void StoreInSlot(uint32_t index, uint32_t scope, uint16_t id, const Value* value) {
  // The old value is taken out before it is overwritten and released only after the new one is in
  // place. Its object owner is removed before the release, while the value is still intact.
  Value old;
  SlotGet(index, &old);
  SlotPut(index, value);
  if (IsObjectValue(&old)) RemoveVariableOwner(scope, id, &old);
  ReleaseStoredValue(&old);
  if (IsObjectValue(value)) AddVariableOwner(scope, id, value);
}

// An assignment into a found slot: the value made storable (0 when it cannot be), stored, reported.
int AssignSlot(uint32_t index, uint32_t scope, uint16_t id, Value* value) {
  // Comes before the slot is touched, so a failure leaves the old value in place and sends no
  // change notice.
  if (MakeSlotStorable(value) != 0) return 0;
  StoreInSlot(index, scope, id, value);
  Engine().NotifyVariableChanged(scope, id);
  return 1;
}

// ---- tagged records of the learner's records file ----------------------------------------------------

int32_t PutTag(uint16_t record, uint16_t tag, const void* data, int32_t size) {
  if (!record) return kVarErrNoMemory;
  return RecPropPut(UserRecord(record), kUserRecordType, tag, data, size);
}

bool GetTagValue(uint16_t record, uint16_t tag, Value* out) {
  ClearValue(out);
  if (!record) return false;
  uint8_t bytes[16];
  // Only an entry of exactly sixteen bytes is taken as a value; a missing tag or another size
  // leaves the cleared value and gives false.
  if (fg_get_block(UserRecord(record), tag, bytes, sizeof bytes) != sizeof bytes) return false;
  std::memcpy(out->b, bytes, 16);
  return true;
}

// Run-time names: tag = id, data = {u32 count, name, NUL}.
struct NameSearch {
  const char* name;
  uint16_t found;
  uint32_t count;
};

// Returning 1 goes on to the next entry and 0 ends the enumeration, so the first match wins. Upper
// and lower case are treated alike.
int MatchName(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* s = static_cast<NameSearch*>(context);
  if (length <= kNameCountSize) return 1;
  const char* stored = reinterpret_cast<const char*>(data + kNameCountSize);
  const size_t n = strnlen(stored, length - kNameCountSize);
  if (n == length - kNameCountSize) return 1;  // no terminator: not a name
  if (StrCompareNoCase(stored, s->name) != 0) return 1;
  s->found = tag;
  s->count = LoadU32LE(data);
  return 0;
}

// Gives 0 and a count of 0 when no entry matches or there is no names record.
uint16_t FindName(const char* name, uint32_t* count) {
  NameSearch s{name, 0, 0};
  if (g.names) RecPropEnumerate(UserRecord(g.names), MatchName, &s);
  if (count) *count = s.count;
  return s.found;
}

int32_t PutName(uint16_t id, uint32_t count, const char* name) {
  uint8_t entry[kNameCountSize + kVariableNameMax + 1] = {};
  StoreU32LE(entry, count);
  // A longer name is cut to kVariableNameMax bytes. "Score" takes 4 bytes of count, 5 of name and
  // 1 NUL, so 10 are stored.
  const size_t n = strnlen(name, kVariableNameMax);
  std::memcpy(entry + kNameCountSize, name, n);
  return PutTag(g.names, id, entry, static_cast<int32_t>(kNameCountSize + n + 1));
}

uint32_t NameCount(uint16_t id, char* name, int size) {
  // Zeroed and one byte longer than the read below, so the name ends in a NUL even when the stored
  // entry fills the space.
  uint8_t entry[kNameCountSize + kVariableNameMax + 2] = {};
  const int32_t n = g.names ? fg_get_block(UserRecord(g.names), id, entry, sizeof entry - 1) : 0;
  // The name buffer is left untouched here, so a caller may use it only after a count above 0 or
  // after setting it up itself.
  if (n <= static_cast<int32_t>(kNameCountSize)) return 0;
  if (name) StrCopyN(name, reinterpret_cast<const char*>(entry + kNameCountSize), size);
  return LoadU32LE(entry);
}

// Gives the mark bytes and the bit number within them, or null for ids that have no mark, run-time
// variables among them. User id 10 is bit 9: byte 1, bit 1.
uint8_t* MarkBits(uint16_t id, uint32_t* bit) {
  MemHandle h = 0;
  uint32_t size = 0;
  switch (VariableIdKind(id)) {
    case kVarKindUser:
      h = g.user_marks, size = g.user_marks_size, *bit = id - 1u;
      break;
    case kVarKindSystem:
      h = g.system_marks, size = kSystemMarkBytes, *bit = id - uint32_t{kSysVarFirst};
      break;
    default: return nullptr;
  }
  // The sets may not exist, and an id may lie above the highest one known when they were
  // allocated; neither may reach past the block.
  if (!h || *bit / 8 >= size) return nullptr;
  return static_cast<uint8_t*>(MemDeref(h));
}

}  // namespace

// ---- shared with the state handler ----------------------------------------------------------------------

RecordId UserRecord(uint16_t number) {
  const uint16_t slot = Engine().UserRecordsFile;
  // Record number 0 means none, and without a records file no number can be resolved; both give id
  // 0, which DeleteUserRecord skips.
  return slot && number ? MakeRecordId(slot, number) : 0;
}

void DeleteUserRecord(uint16_t number) {
  if (const RecordId id = UserRecord(number)) DeleteRecord(id);
}

int32_t StoreNewUserRecord(MemHandle block, uint32_t size, uint16_t* number) {
  *number = 0;
  // The block is the callee's from here on: it is freed on failure, and the caller must not free
  // it in either case. The number reserved for the record is given back too.
  const uint16_t n = Engine().NewUserRecordId();
  const int32_t err = n ? Engine().StoreUserRecord(n, block, static_cast<int32_t>(size)) : kVarErrNoRecord;
  if (err) {
    MemFree(block);
    DeleteUserRecord(n);
    return err;
  }
  *number = n;
  return 0;
}

int32_t NewUserRecordFrom(const void* data, uint32_t size, uint16_t* number) {
  *number = 0;
  // An empty record still gets a block of one byte, while the size passed on stays 0.
  MemHandle block = MemAlloc(static_cast<int32_t>(size ? size : 1), kMemMovableZero);
  if (!block) return kVarErrNoMemory;
  if (size) {
    std::memcpy(MemLock(block), data, size);
    MemUnlock(block);
  }
  return StoreNewUserRecord(block, size, number);
}

uint16_t NewUserPropRecord() {
  uint8_t empty[8] = {};
  const uint32_t size = PropBlockEmptySize();
  uint16_t n = 0;
  // The error needs no check, as n stays 0 when no record was made.
  NewUserRecordFrom(empty, size <= sizeof empty ? size : sizeof empty, &n);
  return n;
}

uint32_t CurrentFileScope() { return static_cast<uint32_t>(Engine().CurrentPieceFile) << 16; }

// Makes a value fit to be kept as sixteen bytes in a record: short text goes inline, longer text
// into a user record of its own. AppendResponseEntry and the other text entries do not pass here,
// ArraySet does. Values other than text are left as they are.
int32_t MakeStorable(Value* v) {
  if (ValueType(v) != kValueString) return 0;
  const int kind = ValueTextKind(v);
  if (kind == kTextInline || kind == kTextFileRecord) return 0;
  // Without a records file a long text keeps a block of its own; the next save puts it in a record.
  const bool records = Engine().UserRecordsFile != 0;
  if (kind == kTextBlock && !records) return 0;
  const char* text = LockValueText(v);
  const size_t length = std::strlen(text);
  Value stored;
  ClearValue(&stored);
  int32_t err = 0;
  if (length <= static_cast<size_t>(kInlineTextMax)) {
    SetValueText(&stored, text);
  } else if (!records) {
    if (!SetValueText(&stored, text)) err = kVarErrNoMemory;
  } else {
    uint16_t n = 0;
    // The size includes the NUL, so the record can be read back as a C string.
    err = NewUserRecordFrom(text, static_cast<uint32_t>(length + 1), &n);
    if (!err) SetValueUserRecordText(&stored, n);
  }
  UnlockValueText(v);
  // Out of memory leaves the value unchanged and still owned by the caller, while other errors
  // below clear it.
  if (err == kVarErrNoMemory) return err;
  // Only a block belongs to the value itself. A borrowed text, or one in a user record, still has
  // its owner and is not freed here.
  if (kind == kTextBlock) FreeValue(v);
  if (err) {
    ClearValue(v);
    return err;
  }
  *v = stored;
  return 0;
}

// The version for slots, which live in memory: unlike MakeStorable it accepts a text block as it
// is and creates no records. A block the value already holds passes to the slot without a copy.
int32_t MakeSlotStorable(Value* v) {
  if (ValueType(v) != kValueString) return 0;
  const int kind = ValueTextKind(v);
  if (kind == kTextInline || kind == kTextFileRecord || kind == kTextBlock) return 0;
  // A borrowed text or one in a record of the learner's file: a copy of the slot's own.
  const char* text = LockValueText(v);
  Value stored;
  const int made = SetValueText(&stored, text ? text : "");
  UnlockValueText(v);
  if (!made) {
    FreeValue(&stored);
    return kVarErrNoMemory;
  }
  *v = stored;
  return 0;
}

void ReleaseStoredValue(Value* v) {
  // A text in a user record has that record to itself, so dropping the value deletes the record,
  // whose number is at byte 8. Call this only for a value whose place in a slot or tag is gone or
  // overwritten.
  if (ValueType(v) == kValueString && ValueTextKind(v) == kTextUserRecord) DeleteUserRecord(ValueU16(v, 8));
  else FreeValue(v);
  ClearValue(v);
}

// The lock taken at creation is the one SlotView finds held, which spares each look-up a lock and
// unlock.
bool EnsureSlotArray() {
  if (g.slots.handle) return true;
  if (!ArrayCreate(&g.slots, kSlotSize, nullptr)) return false;
  HoldSlotArray();
  return true;
}

// Every variable access searches the array: it stays locked (its own counter only) while it exists,
// and growing it moves it with the lock kept.
void HoldSlotArray() { ArrayLock(&g.slots); }

void FreeSlotArray(bool release_values) {
  if (!g.slots.handle) return;
  if (release_values) {
    const uint32_t n = ArrayCount(&g.slots);
    for (uint32_t i = 1; i <= n; ++i) {
      Value v;
      SlotGet(i, &v);
      // Frees through FreeValue, not ReleaseStoredValue, so DeleteUserRecord is not called from
      // this loop.
      FreeValue(&v);
    }
  }
  ArrayFree(&g.slots);
}

int AllocChangeSets() {
  // Starting with a release makes repeated calls possible and sets the changed flag back to 0.
  FreeChangeSets();
  const uint16_t file = Engine().CurrentPieceFile;
  const uint32_t highest = file ? MaxUserVariableId(file) : 0;
  // Bit numbers are id - 1, so a highest id of 9 uses bits 0 to 8 and needs (9 + 7) / 8 = 2 bytes.
  g.user_marks_size = (highest + 7) / 8;
  // With no user variables one byte is allocated but the size stays 0, so MarkBits refuses each
  // user id while a valid handle tells success from lack of memory.
  g.user_marks = MemAlloc(static_cast<int32_t>(g.user_marks_size ? g.user_marks_size : 1), kMemMovableZero);
  g.system_marks = MemAlloc(static_cast<int32_t>(kSystemMarkBytes), kMemMovableZero);
  if (!g.user_marks || !g.system_marks) {
    FreeChangeSets();
    return kVarErrNoMemory;
  }
  return 0;
}

void FreeChangeSets() {
  MemFree(g.user_marks);
  MemFree(g.system_marks);
  g.user_marks = g.system_marks = 0;
  g.user_marks_size = 0;
  g.changed = 0;
}

// ---- reading and assigning -------------------------------------------------------------------------------

uint32_t ResolveVariableScope(uint32_t calling_icon, uint32_t icon_arg) {
  // An explicit icon is used whole, with 0 for an invalid one, at which callers give up. Otherwise
  // only the file half of the calling icon counts: 0x00020005 gives scope 0x00020000.
  if (icon_arg) return g_expr_links.node_is_valid(icon_arg) ? icon_arg : 0;
  if (calling_icon) return calling_icon & 0xFFFF0000u;
  return CurrentFileScope();
}

// Replaces scope and id by those of a variable with the same name where a library is used. Gives 1
// when it moved them and 0 when both are unchanged. The id may turn from a user into a run-time
// one, so callers must ask for its kind again afterwards.
int MapForeignVariable(uint32_t* scope, uint16_t* id) {
  if (VariableIdKind(*id) != kVarKindUser) return 0;
  const uint16_t file = static_cast<uint16_t>(*scope >> 16);
  const bool icon_part = (*scope & 0xFFFF) != 0;
  // A file's own references stay where they are, except those of a library and of a file's library part.
  if (!(WorldFlags(file) & kWorldFlagLibrary) && !(icon_part && g_compiler_links.is_library_icon(*scope))) return 0;
  char name[kVariableNameMax + 1];
  if (!GetUserVariableName(*scope, *id, name, sizeof name)) return 0;
  // An icon variable goes to the icon set by SetVariableScopeIcon, or stays put if none is set; a
  // file variable goes to the current file.
  uint32_t target = icon_part ? (g.scope_icon ? g.scope_icon : *scope) : CurrentFileScope();
  if (target == *scope) return 0;
  // Looks first among the target's own variables, then among those named at run time. Only when
  // both fail is a new run-time variable made, which starts with the initial value of the
  // library's variable.
  uint16_t found = VariableIdByName(target, name);
  if (!found) found = FindRunTimeVariable(target, name);
  if (!found) {
    found = InternVariableName(target, name);
    if (!found) return 0;
    Value initial;
    GetInitialVariableValue(*scope, *id, &initial);
    AssignVariableFromText(target, found, &initial);
  }
  *scope = target;
  *id = found;
  return 1;
}

// Gives 1 for a value that is not an empty text, and 0 otherwise. The value in out shares what the
// slot owns, as SlotGet copies bytes only.
int GetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* out) {
  ClearValue(out);
  const int kind = VariableIdKind(id);
  if (kind == kVarKindSystem) return GetSysVarValue(calling_icon, id, icon_arg, out);
  if (kind == kVarKindNone) return 0;
  uint32_t scope = ResolveVariableScope(calling_icon, icon_arg);
  if (!scope) return 0;
  MapForeignVariable(&scope, &id);
  // The kind is asked anew because the mapping may have changed the id.
  const uint32_t index = VariableIdKind(id) == kVarKindUser ? FindOrMakeSlot(scope, id) : FindSlot(scope, id);
  if (!index) {
    SetValueText(out, "");  // no such variable here: the empty value
    return 0;
  }
  SlotGet(index, out);
  // A slot of sixteen zero bytes is a variable that holds nothing yet: it reads as 0.
  if (IsAllZeroValue(out)) SetValueInteger(0, out);
  return NotEmpty(out);
}

int SetVariableValue(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, Value* value) {
  const int kind = VariableIdKind(id);
  if (kind == kVarKindNone) return 0;
  // System variables have no scope of their own, so the notice goes out with scope 0.
  if (kind == kVarKindSystem) {
    SetSysVarValue(calling_icon, id, icon_arg, value);
    Engine().NotifyVariableChanged(0, id);
    return 1;
  }
  uint32_t scope = ResolveVariableScope(calling_icon, icon_arg);
  if (!scope) {
    // The value was handed over by the caller, so it is freed when there is nowhere to put it; the
    // call still gives 1.
    FreeValue(value);
    return 1;
  }
  MapForeignVariable(&scope, &id);
  // The mapping led to a run-time variable, whose slot must already exist; AssignVariableFromText
  // looks it up and does not create it.
  if (VariableIdKind(id) != kVarKindUser) {
    AssignVariableFromText(scope, id, value);
    return 1;
  }
  const uint32_t index = FindOrMakeSlot(scope, id);
  if (!index) {
    FreeValue(value);
    return 1;
  }
  return AssignSlot(index, scope, id, value);
}

int AssignVariableFromText(uint32_t scope, uint16_t id, Value* value) {
  if (!scope) scope = CurrentFileScope();
  uint32_t index = FindSlot(scope, id);
  // Of the kinds of id, only a system one gets a slot made here. A user or run-time id without one
  // has its value freed and gives 0.
  if (!index && VariableIdKind(id) == kVarKindSystem) {
    if (AddScopeVariable(scope, id)) index = FindSlot(scope, id);
  }
  if (!index) {
    FreeValue(value);
    return 0;
  }
  return AssignSlot(index, scope, id, value);
}

bool ResolveVariable(uint32_t calling_icon, uint16_t id, ResolvedVariable* out) {
  *out = ResolvedVariable{};
  const int kind = VariableIdKind(id);
  if (kind != kVarKindUser && kind != kVarKindRunTime) return false;
  uint32_t scope = ResolveVariableScope(calling_icon, 0);
  if (!scope) return false;
  MapForeignVariable(&scope, &id);
  const uint32_t index = VariableIdKind(id) == kVarKindUser ? FindOrMakeSlot(scope, id) : FindSlot(scope, id);
  if (!index || !g.slots.data) return false;
  out->key = MakeSlotKey(scope, id);
  // Points straight into the slot array, which stays locked while it exists. An insertion,
  // deletion or growth makes the pointer stale, so the address and count of the array are kept
  // beside it.
  out->slot = g.slots.data + (size_t{index - 1} << g.slots.shift);
  out->data = g.slots.data;
  out->count = g.slots.count;
  return true;
}

int AssignResolvedVariable(const ResolvedVariable& r, Value* value) {
  // A reference that no longer resolves is refused here, and the value then stays with the caller.
  if (!ResolvedValueBytes(r)) return 0;
  // Turns the slot's address back into its 1-based index: a distance of 2 << shift bytes gives 3.
  const auto index = static_cast<uint32_t>(((r.slot - g.slots.data) >> g.slots.shift) + 1);
  return AssignSlot(index, r.scope(), r.id(), value);
}

int SetVariableInteger(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, int32_t number) {
  Value v;
  SetValueInteger(number, &v);
  return SetVariableValue(calling_icon, id, icon_arg, &v);
}

int SetVariableText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, const char* text) {
  Value v;
  if (!SetValueText(&v, text ? text : "")) {
    FreeValue(&v);
    return 0;
  }
  return SetVariableValue(calling_icon, id, icon_arg, &v);
}

int SetVariableHandleText(uint32_t calling_icon, uint16_t id, uint32_t icon_arg, MemHandle text) {
  Value v;
  AdoptValueText(&v, text);
  return SetVariableValue(calling_icon, id, icon_arg, &v);
}

// The raw read: no library mapping, no slot made on demand, and a slot of zero bytes is not turned
// into the number 0. The result tells only whether the slot exists.
int ReadVariableValue(uint32_t scope, uint16_t id, Value* out) {
  ClearValue(out);
  if (!scope) scope = CurrentFileScope();
  const uint32_t index = FindSlot(scope, id);
  if (!index) return 0;
  SlotGet(index, out);
  return 1;
}

void SetVariableScopeIcon(uint32_t icon) { g.scope_icon = icon; }
uint32_t GetVariableScopeIcon() { return g.scope_icon; }

int AddScopeVariable(uint32_t scope, uint16_t id) {
  uint32_t at = 1;
  Value empty;
  ClearValue(&empty);
  // An existing slot is emptied, not kept, and no change notice is sent. A caller that wants to
  // preserve the value must look for the slot first, as InternVariableName does.
  if (const uint32_t index = FindSlot(scope, id, &at)) {
    StoreInSlot(index, scope, id, &empty);
    return 1;
  }
  return InsertSlot(at, scope, id, &empty) ? 1 : 0;
}

int RemoveScopeVariable(uint32_t scope, uint16_t id) {
  const uint32_t index = FindSlot(scope, id);
  if (!index) return 0;
  Value old;
  // Read out before the deletion, since the slots after it then move down and the index names
  // another variable.
  SlotGet(index, &old);
  ArrayDeleteAt(&g.slots, index);
  if (IsObjectValue(&old)) RemoveVariableOwner(scope, id, &old);
  ReleaseStoredValue(&old);
  return 1;
}

// ---- run-time variables ------------------------------------------------------------------------------------

uint16_t InternVariableName(uint32_t scope, const char* name) {
  // Gives the id for a name, shared by the scopes that use it, and raises its reference count by
  // one per call. Each successful call needs a matching ReleaseRunTimeVariable.
  if (!name || !*name || !g.names) return 0;
  uint32_t count = 0;
  uint16_t id = FindName(name, &count);
  const bool is_new = id == 0;
  if (is_new) {
    // Worked on as a copy and written back only once the name is stored, so a failure does not use
    // up an id.
    uint16_t next = g.next_runtime;
    id = TakeRunTimeVariableId(&next);
    if (!id || PutName(id, 1, name) != 0) return 0;
    g.next_runtime = next;
  } else {
    char stored[kVariableNameMax + 1];
    // The spelling stored first is kept: "Score" followed by "SCORE" gives the same id, the name
    // "Score" and a count of 2.
    NameCount(id, stored, sizeof stored);
    if (PutName(id, count + 1, stored) != 0) return 0;
  }
  // Without the first test a second request would empty the variable, as AddScopeVariable clears a
  // slot it finds.
  if (!FindSlot(scope, id) && !AddScopeVariable(scope, id)) {
    // Takes back the reference counted above.
    ReleaseRunTimeVariable(scope, id);
    return 0;
  }
  return id;
}

uint16_t FindRunTimeVariable(uint32_t scope, const char* name) {
  if (!name || !*name) return 0;
  const uint16_t id = FindName(name, nullptr);
  // The name alone is not enough: it may be in use in another scope only, so a slot in this one is
  // required.
  return id && FindSlot(scope, id) ? id : 0;
}

// Gives 0 on success or an error number. A title takes precedence over a context, which is then
// neither checked nor passed on.
int ResolveNamedVariable(uint32_t calling_icon, const char* name, const char* title, uint32_t context, uint16_t* id) {
  constexpr int kUnknownName = 22, kBadContext = 23;
  *id = 0;
  if (!name) return kUnknownName;
  if (!title && context && !NodeIsValid(context)) return kBadContext;
  VariableOperand operand;
  const int error = ResolveVariableName(calling_icon, name, title, title ? 0 : context, &operand);
  // Run-time names are tried only for a plain name, and only in the scope of the current file.
  if (error == kUnknownName && !title && !context) {
    // A variable named at run time (by an earlier request) is found by its name in the piece.
    if (const uint16_t rt = FindRunTimeVariable(static_cast<uint32_t>(Engine().CurrentPieceFile) << 16, name)) {
      *id = rt;
      return 0;
    }
  }
  if (error) return error;
  *id = operand.id;
  return 0;
}

void ReleaseRunTimeVariable(uint32_t scope, uint16_t id) {
  if (VariableIdKind(id) == kVarKindRunTime && g.names) {
    char name[kVariableNameMax + 1];
    const uint32_t count = NameCount(id, name, sizeof name);
    // Other holders remain: a count of 2 becomes 1 and the name stays findable, while the slot in
    // this scope is removed below in either case.
    if (count > 1) PutName(id, count - 1, name);
    else PutTag(g.names, id, nullptr, 0);  // the record stays: its number must not be given out again
  }
  RemoveScopeVariable(scope, id);
}

int RunTimeVariableName(uint16_t id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Set first because NameCount leaves the buffer alone when it finds no entry.
  buffer[0] = 0;
  if (VariableIdKind(id) != kVarKindRunTime) return 0;
  NameCount(id, buffer, size);
  return static_cast<int>(std::strlen(buffer));
}

// ---- Initialize ------------------------------------------------------------------------------------------------

int ResetVariableToInitial(uint32_t calling_icon, uint16_t id, uint32_t icon_arg) {
  // The scope the initial value is read from follows the same choice as ResolveVariableScope, but
  // icon_arg is not validated here; SetVariableValue does that before it stores anything.
  const uint32_t scope = icon_arg ? icon_arg : (calling_icon ? calling_icon & 0xFFFF0000u : CurrentFileScope());
  Value initial;
  GetInitialVariableValue(scope, id, &initial);
  return SetVariableValue(calling_icon, id, icon_arg, &initial);
}

int ResetAllVariables() {
  RunVariablesStateMessage(kModuleStateDiscard);
  // Its result is kept while the system variables below are reset regardless, so a return of 0
  // does not mean that nothing was reset.
  const int32_t err = RunVariablesStateMessage(kModuleStateStart);
  static const char* const kFirst[] = {"JudgedInteractions", "JudgedResponses", "TotalCorrect", "TotalWrong",
                                       "FirstTryCorrect",    "FirstTryWrong",   "SearchPath"};
  static const char* const kThen[] = {"ObjectMoved",      "ObjectMovedID", "ObjectClickedID", "ObjectClicked",
                                      "WordClicked",      "LineClicked",   "ParagraphClicked", "ObjectOver",
                                      "ObjectOverID",     "GlobalTempo",   "EventQueue"};
  // A name that gives no id is skipped. The event follows the reset, so its receivers read the new
  // value.
  auto reset = [](const char* name) {
    const uint16_t id = SysVarIdByName(name);
    if (!id) return;
    ResetSysVar(id);
    Engine().RaiseEvent(kEventVariableChanged, id);
  };
  for (const char* name : kFirst) reset(name);
  Engine().SetTimeOutGoTo(0);
  for (const char* name : kThen) reset(name);
  return err == 0;
}

// ---- per-icon values ---------------------------------------------------------------------------------------------

int SetIconEntryText(uint32_t icon, const char* text) {
  if (!text) text = "";
  // The tag is the low half of the icon: 0x00020005 uses tag 5. The NUL is stored as well, because
  // LockTextTag rejects a text without one.
  const int32_t err = PutTag(g.entry_texts, static_cast<uint16_t>(icon), text,
                             static_cast<int32_t>(std::strlen(text) + 1));
  Engine().RaiseEvent(kEventEntryTextSet, icon);
  return err == 0;
}

namespace {

// A text tag of a live record, locked; null when absent or when it lacks its terminator.
const char* LockTextTag(uint16_t record, uint32_t icon) {
  if (!record) return nullptr;
  int32_t length = 0;
  void* p = RecPropLock(UserRecord(record), static_cast<uint16_t>(icon), &length);
  // Readers treat the result as a C string, so an entry whose last byte is not NUL is unlocked and
  // reported as absent. An empty text is a single NUL and gives a non-null pointer.
  if (p && (length <= 0 || static_cast<const char*>(p)[length - 1] != 0)) {
    RecPropUnlock(UserRecord(record), static_cast<uint16_t>(icon), 0, p);
    return nullptr;
  }
  return static_cast<const char*>(p);
}

void UnlockTextTag(uint16_t record, uint32_t icon, const char* text) {
  if (text) RecPropUnlock(UserRecord(record), static_cast<uint16_t>(icon), 0, const_cast<char*>(text));
}

}  // namespace

// The pointer is into the locked record: give it back through ReleaseIconEntryText with the same
// icon, and do not use it afterwards.
const char* GetIconEntryText(uint32_t icon) { return LockTextTag(g.entry_texts, icon); }
void ReleaseIconEntryText(uint32_t icon, const char* text) { UnlockTextTag(g.entry_texts, icon, text); }

void GetIconEventValue(uint32_t icon, Value* out) { GetTagValue(g.event_values, static_cast<uint16_t>(icon), out); }

int SetIconEventValue(uint32_t icon, const Value* value) {
  Value old;
  const bool had = GetTagValue(g.event_values, static_cast<uint16_t>(icon), &old);
  // The stored copy needs its own reference, taken before the old value is released, so that
  // storing the same object again cannot drop its last one. A failed store takes it back.
  if (IsObjectValue(value)) AddRefValue(value);
  const int32_t err = PutTag(g.event_values, static_cast<uint16_t>(icon), value->b, 16);
  if (err) {
    if (IsObjectValue(value)) ReleaseValue(value);
    return 0;
  }
  if (had) ReleaseStoredValue(&old);
  return 1;
}

void GetIconPreroll(uint32_t icon, Value* out) { GetTagValue(g.prerolls, static_cast<uint16_t>(icon), out); }

int SetIconPreroll(uint32_t icon, const Value* value) {
  Value old;
  const bool had = GetTagValue(g.prerolls, static_cast<uint16_t>(icon), &old);
  // Unlike the event value, no reference is added for an object here; the bytes are stored as
  // given.
  if (PutTag(g.prerolls, static_cast<uint16_t>(icon), value->b, 16) != 0) return 0;
  if (had) ReleaseStoredValue(&old);
  return 1;
}

namespace {

// The icon's response text, a comma and the entry. The text grows with every response: past the cap
// the entry is not added.
int AppendResponseEntry(uint32_t icon, const char* entry) {
  const char* old = LockIconResponseText(icon);
  // Copied so that the lock can be released before PutTag writes the same tag.
  std::string composed = old ? old : "";
  ReleaseIconResponseText(icon, old);
  if (!composed.empty()) composed += ",";
  composed += entry;
  // The text already stored stays as it was. Otherwise "1,4" with the entry "2" becomes "1,4,2",
  // and the NUL is not counted against the cap.
  if (composed.size() > static_cast<size_t>(kResponseTextMax)) return 0;
  return PutTag(g.responses, static_cast<uint16_t>(icon), composed.c_str(),
                static_cast<int32_t>(composed.size() + 1)) == 0;
}

}  // namespace

// Adds one entry to the icon's response text: for kind 1 the text that was entered, for kinds 0
// and 2 the place of the matched child. Other kinds, a missing text and a child not found add
// nothing and give 0.
int ComposeIconText(uint32_t icon, uint32_t matched_child) {
  const uint32_t kind = NodeGetAttr(icon, kAttrResponseTextKind);
  if (kind == 1) {
    const char* text = GetIconEntryText(icon);
    if (!text) return 0;
    const std::string entry(text);
    ReleaseIconEntryText(icon, text);
    return AppendResponseEntry(icon, entry.c_str());
  }
  if (kind != 0 && kind != 2) return 0;
  int position = 0, n = 0;
  // Places count from 1, so the third child gives "3" and 0 can mean not found. The limit ends the
  // walk even if the chain of siblings never does.
  for (NodeId c = NodeFirstChild(icon); c && n < 0x10000; c = NodeNextSibling(c)) {
    ++n;
    if (c == matched_child) {
      position = n;
      break;
    }
  }
  if (!position) return 0;
  char entry[16];
  std::snprintf(entry, sizeof entry, "%d", position);
  return AppendResponseEntry(icon, entry);
}

// Stores a single NUL instead of removing the tag, so the text then reads as empty and the next
// entry gets no leading comma.
int ClearIconText(uint32_t icon) { return PutTag(g.responses, static_cast<uint16_t>(icon), "", 1) == 0; }

const char* LockIconResponseText(uint32_t icon) { return LockTextTag(g.responses, icon); }
void ReleaseIconResponseText(uint32_t icon, const char* text) { UnlockTextTag(g.responses, icon, text); }

void NotifyLayerChanged(uint32_t icon) {
  Engine().RaiseEvent(kEventVariableChanged, SysVarIdByName("Layer"));
  Engine().RaiseEvent(kEventLayerChanged, icon);
}

// ---- the global array -----------------------------------------------------------------------------------------

void ArrayGet(int32_t index, Value* out) {
  ClearValue(out);
  // The cast turns a negative index into a huge number, so one comparison covers both ends. Index
  // 0 is stored under tag 1.
  if (static_cast<uint32_t>(index) <= kArrayLast) GetTagValue(g.array, static_cast<uint16_t>(index + 1), out);
}

void ArraySet(int32_t index, Value* value, Value* out) {
  ClearValue(out);
  // While assignment is barred the value is freed, the status is set and out stays cleared.
  if (NoAssignmentDepth() > 0) {
    SetInterpreterStatus(kStatusAssignRefused);
    FreeValue(value);
    return;
  }
  if (static_cast<uint32_t>(index) > kArrayLast || !g.array) {
    FreeValue(value);
    return;
  }
  const auto tag = static_cast<uint16_t>(index + 1);
  Value old;
  const bool had = GetTagValue(g.array, tag, &old);
  // MakeStorable must come first: it changes the sixteen bytes that PutTag then writes. The old
  // value is released only after the new one has replaced it.
  if (MakeStorable(value) != 0 || PutTag(g.array, tag, value->b, 16) != 0) {
    SetInterpreterStatus(kStatusNoMemory);
    return;
  }
  if (had) ReleaseStoredValue(&old);
  *out = *value;
}

// ---- change marks -------------------------------------------------------------------------------------------------

void NoteVariableChanged(uint32_t, uint16_t id) {
  // The general flag is raised for each id, including those that have no mark of their own. The
  // scope is ignored, so variables with the same id in different scopes share one mark.
  Engine().SetTriggersDue(1);
  g.changed = 1;
  uint32_t bit = 0;
  if (uint8_t* bits = MarkBits(id, &bit)) bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

// An id without a mark bit reads as unmarked, even if NoteVariableChanged was called for it.
int IsVariableMarked(uint32_t, uint16_t id) {
  uint32_t bit = 0;
  const uint8_t* bits = MarkBits(id, &bit);
  return bits ? (bits[bit / 8] >> (bit % 8)) & 1 : 0;
}

uint32_t VariablesChanged() { return g.changed; }

void ClearVariableMarks() {
  // Clears the contents but keeps the blocks, so marking can go on without another
  // AllocChangeSets.
  g.changed = 0;
  if (g.user_marks) std::memset(MemDeref(g.user_marks), 0, g.user_marks_size);
  if (g.system_marks) std::memset(MemDeref(g.system_marks), 0, kSystemMarkBytes);
}

uint32_t VariableSlotCount() { return g.slots.handle ? ArrayCount(&g.slots) : 0; }

void FreeAllVariables() {
  // The blocks must be freed before the state is replaced, which wipes the handles. Slot hints may
  // stay, since FindSlot checks them against the array.
  FreeSlotArray(true);
  FreeChangeSets();
  g = VarState{};
}
