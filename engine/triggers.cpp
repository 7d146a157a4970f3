/*
 * Keeps the triggers of a piece: records that name an icon property and the events on which its
 * value depends, so that the property is evaluated again when one of them occurs. The records lie
 * back to back in one memory block closed by a sentinel, and are addressed by offset because the
 * block may move when it grows. RaiseEvent only marks matching records due and ProcessDueTriggers
 * evaluates them later, while RaiseEventNow evaluates them inside the call. Both end in Evaluate,
 * which hands a changed value to the handler of the record's kind. Removal leaves a hole, and
 * Compact closes holes only while no walk is running. TriggersStateHandler saves and restores the
 * list through a user record.
 */
#include "engine/triggers.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/key_w.h"
#include "base/node.h"
#include "engine/exdata.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "expr/var.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr uint32_t kMaxListSize = 0xFFFF;  // the saved block keeps sizes as u16
// No record can have this offset, since the list never grows beyond kMaxListSize.
constexpr uint32_t kEndOfWalk = 0xFFFFFFFFu;

// The state of the one list. `used` counts the sentinel too, and `capacity` is the block's size.
// `mask` holds at least the event bits of all live records, so an event whose bit is clear needs
// no walk. `depth` counts the walks and evaluations in progress, and offsets stay valid while it
// is not 0. `compact` says that holes wait to be closed, and `due` that a pass over due records is
// wanted.
struct TriggerGlobals {
  MemHandle list = 0;
  uint8_t* base = nullptr;  // the list's bytes: only a growth of the list (here) moves them
  uint16_t record = 0;
  uint32_t used = 0;
  uint32_t capacity = 0;
  uint32_t mask = 0;
  uint16_t depth = 0;
  bool compact = false;
  bool due = false;
  uint64_t walks = 0;
  uint64_t dueMarks = 0;  // due bits set by events and MarkTriggerDue
};
TriggerGlobals g;
TriggerKindHandler g_handlers[kTriggerLastKind + 1] = {};
RaisedEventObserver g_observer = nullptr;

uint8_t* Base() { return g.base; }
uint8_t* At(uint32_t offset) { return Base() + offset; }

uint16_t SizeAt(uint32_t offset) { return LoadU16LE(At(offset) + kTrigSize); }
uint32_t KindAt(uint32_t offset) { return LoadU32LE(At(offset) + kTrigKind); }
uint16_t FlagsAt(uint32_t offset) { return LoadU16LE(At(offset) + kTrigFlags); }
void PutFlags(uint32_t offset, uint16_t flags) { StoreU16LE(At(offset) + kTrigFlags, flags); }
bool IsLive(uint32_t kind) { return kind >= kTriggerResponse && kind <= kTriggerLastKind; }
// A record of 66 bytes has (66 - 46) / 10 = 2 entries; the sentinel, a bare head, has none.
uint32_t EntryCount(uint32_t offset) { return (SizeAt(offset) - kTriggerHeadSize) / kTriggerEntrySize; }
uint8_t* Entry(uint32_t offset, uint32_t i) { return At(offset) + kTrigEntries + i * kTriggerEntrySize; }
// Codes outside 0 to 31 have no bit, so such an event is dropped at the mask test and marks
// nothing.
uint32_t EventBit(int32_t code) { return code >= 0 && code < 32 ? 1u << code : 0; }
uint32_t RootIcon() { return MakeNodeId(Engine().CurrentPieceFile, 1); }

void WriteSentinel(uint8_t* p) {
  std::memset(p, 0, kTriggerHeadSize);
  StoreU16LE(p + kTrigSize, kTriggerHeadSize);
  StoreU32LE(p + kTrigKind, kTriggerEnd);
}

// An empty list: the sentinel in a block of one growth step.
bool MakeEmptyList() {
  MemHandle h = MemAlloc(static_cast<int32_t>(kTriggerGrowStep), 0);
  if (!h) return false;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  std::memset(p, 0, kTriggerGrowStep);
  WriteSentinel(p);
  MemUnlock(h);
  // The old block goes only after the new one is ready, so a failed allocation leaves the list as
  // it was.
  if (g.list) MemFree(g.list);
  g.list = h;
  g.base = static_cast<uint8_t*>(MemDeref(h));
  g.used = kTriggerHeadSize;
  g.capacity = kTriggerGrowStep;
  g.mask = 0;
  g.compact = false;
  g.due = false;
  return true;
}

bool EnsureList() { return g.list || MakeEmptyList(); }

// Grows the block to hold at least `needed` bytes; the block may move.
bool GrowTo(uint32_t needed) {
  if (needed <= g.capacity) return true;
  if (needed > kMaxListSize) return false;
  // The extra step keeps a run of additions from reallocating each time. Near the top the size is
  // cut to 0xFFFF, which still covers `needed`.
  uint32_t size = needed + kTriggerGrowStep;
  if (size > kMaxListSize) size = kMaxListSize;
  if (!MemReAlloc(g.list, static_cast<int32_t>(size), 0)) return false;
  g.base = static_cast<uint8_t*>(MemDeref(g.list));
  // StoreList writes the whole capacity to the records file, so the new tail must not hold stray
  // memory.
  std::memset(Base() + g.capacity, 0, size - g.capacity);
  g.capacity = size;
  return true;
}

// Room for the triggers handlers may add during a walk.
void EnsureSlack() {
  if (!g.list || g.depth) return;
  // A failed growth is ignored here, because AddTrigger asks for its own room again and reports
  // the failure.
  if (g.capacity - g.used < kTriggerWalkSlack) GrowTo(g.used + kTriggerWalkSlack);
}

// Visits every record before the sentinel; the callback gets the record's offset and gives 0 to stop
// (the walk then gives that offset). The offset is all a callback keeps: the block may move under it,
// and nothing moves records while a walk runs.
template <typename F>
uint32_t Walk(F&& visit) {
  if (!g.list) return kEndOfWalk;
  // The raised depth makes Compact return at once, which keeps this walk's offset pointing at the
  // start of a record.
  ++g.depth;
  ++g.walks;
  uint32_t result = kEndOfWalk;
  uint32_t offset = 0;
  while (offset + kTriggerHeadSize <= g.used) {
    const uint16_t size = SizeAt(offset);
    // A size below the head, 0 above all, would keep the loop on one spot, and one past the used
    // bytes would lead out of the list. The used size is read anew each round, so records a visit
    // appends are reached by the same walk.
    if (KindAt(offset) == kTriggerEnd || size < kTriggerHeadSize || offset + size > g.used) break;
    if (!visit(offset)) {
      result = offset;
      break;
    }
    offset += SizeAt(offset);  // read again: the visit may have moved the block
  }
  --g.depth;
  return result;
}

// The same without counting as an event's walk (lookups and bookkeeping).
template <typename F>
uint32_t Scan(F&& visit) {
  const uint64_t walks = g.walks;
  const uint32_t result = Walk(visit);
  // Restoring the counter also hides any walks the visitor itself started.
  g.walks = walks;
  return result;
}

// Icon, property and argument together identify a trigger; the kind is not compared, so one such
// triple has one live record whatever its kind. Holes never match.
bool SameTrigger(uint32_t offset, uint32_t icon, uint16_t property, uint32_t argument) {
  const uint8_t* r = At(offset);
  return IsLive(LoadU32LE(r + kTrigKind)) && LoadU32LE(r + kTrigIcon) == icon &&
         LoadU16LE(r + kTrigProperty) == property && LoadU32LE(r + kTrigArgument) == argument;
}

uint32_t Find(uint32_t icon, uint16_t property, uint32_t argument) {
  // The visitor returns 0 at the match, which makes the walk stop and give that record's offset,
  // or kEndOfWalk when there is none.
  return Scan([&](uint32_t offset) { return !SameTrigger(offset, icon, property, argument); });
}

// A plain copy of the bytes: the record still owns whatever the value refers to, so callers must
// not free the result unless they also clear the record, as FreeStoredValue does.
Value StoredValue(uint32_t offset) {
  Value v;
  std::memcpy(v.b, At(offset) + kTrigValue, sizeof v.b);
  return v;
}

void FreeStoredValue(uint32_t offset) {
  Value v = StoredValue(offset);
  // Without the flag the 16 bytes hold no value, so there is nothing to free.
  if (FlagsAt(offset) & kTrigHasValue) FreeValue(&v);
  std::memset(At(offset) + kTrigValue, 0, 16);
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) & ~kTrigHasValue));
}

// A 0 on either side stands for anything: 0 agrees with 7, but 5 does not agree with 7.
bool WordsAgree(uint32_t a, uint32_t b) { return a == b || a == 0 || b == 0; }

// An entry is a u16 code and two u32 words. The second word counts only for changed variables;
// other events compare the first word alone.
bool EntryMatches(const uint8_t* entry, int32_t code, uint32_t a, uint32_t b) {
  if (LoadU16LE(entry) != code) return false;
  const uint32_t ea = LoadU32LE(entry + 2);
  if (code == kEventVariableChanged) return WordsAgree(ea, a) && WordsAgree(LoadU32LE(entry + 6), b);
  if ((code == 8 || code == 9) && a == kKeyEventAlias && ea == kKeyEquivalent) return true;
  return WordsAgree(ea, a);
}

bool RecordMatches(uint32_t offset, int32_t code, uint32_t a, uint32_t b) {
  // The record's own mask rules out most records before their entries are read.
  if (!IsLive(KindAt(offset)) || !(LoadU32LE(At(offset) + kTrigMask) & EventBit(code))) return false;
  for (uint32_t i = 0, n = EntryCount(offset); i < n; ++i)
    if (EntryMatches(Entry(offset, i), code, a, b)) return true;
  return false;
}

// Evaluates one record and hands a changed value to its kind's handler.
void Evaluate(uint32_t offset) {
  const uint32_t kind = KindAt(offset);
  const uint16_t flags = FlagsAt(offset);
  // The evaluating flag breaks recursion: an evaluation or handler may raise an event on which
  // this same record depends.
  if (!IsLive(kind) || (flags & (kTrigEvaluating | kTrigSuspended))) return;
  // These three are copied out because the record may move or vanish below, and they are what
  // SameTrigger needs to recognise it again.
  const uint32_t icon = LoadU32LE(At(offset) + kTrigIcon);
  const uint16_t property = LoadU16LE(At(offset) + kTrigProperty);
  const uint32_t argument = LoadU32LE(At(offset) + kTrigArgument);

  Value value;
  ClearValue(&value);
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigEvaluating));
  Engine().EvaluateIconProperty(icon, property, &value, icon);
  // The evaluation may have added (moving the block) or removed triggers, this one too.
  if (!SameTrigger(offset, icon, property, argument)) {
    // The record is gone, so nobody takes over the new value and it must be freed here.
    FreeValue(&value);
    return;
  }
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) & ~kTrigEvaluating));
  // Truth triggers compare only true and false: with 1 stored, a result of 5 becomes 1, counts as
  // unchanged and calls no handler.
  if (FlagsAt(offset) & kTrigTruthValue) SetValueInteger(ValueToBoolean(&value) ? 1 : 0, &value);
  // A record without a stored value skips the comparison, so its first evaluation always counts as
  // a change.
  if (FlagsAt(offset) & kTrigHasValue) {
    const Value stored = StoredValue(offset);
    if (ValuesEqual(&stored, &value)) {
      FreeValue(&value);
      return;
    }
  }
  // The flag goes up again for the handler call. It was lowered before the comparison so that the
  // early return leaves the record ready for its next event.
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigEvaluating));
  if (TriggerKindHandler handler = g_handlers[kind]) handler(icon, static_cast<int16_t>(property), &value, argument);
  if (!SameTrigger(offset, icon, property, argument)) {
    FreeValue(&value);
    return;
  }
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) & ~kTrigEvaluating));
  // The record takes over the bytes of `value`, which is therefore not freed here. Since this
  // follows the handler, GetTriggerValue still gives the old value while the handler runs, and a
  // value the handler stores for this trigger is replaced.
  FreeStoredValue(offset);
  std::memcpy(At(offset) + kTrigValue, value.b, 16);
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigHasValue));
}

// Tells whether a live record other than the one at `except` still waits for enter or leave events
// on the target.
bool HasCode16Dependent(uint32_t target, uint32_t except) {
  bool found = false;
  Scan([&](uint32_t offset) {
    if (offset == except || !IsLive(KindAt(offset))) return 1;
    for (uint32_t i = 0, n = EntryCount(offset); i < n && !found; ++i) {
      const uint8_t* e = Entry(offset, i);
      found = LoadU16LE(e) == kEventEnterLeave && LoadU32LE(e + 2) == target;
    }
    return found ? 0 : 1;
  });
  return found;
}

void SetEnterLeaveFlag(uint32_t icon, bool on) {
  // Icons of other files are left alone, because the flag words are looked up by node index only.
  if (NodeWorld(icon) != Engine().CurrentPieceFile || !Engine().IconExecFlags) return;
  if (uint16_t* words = Engine().IconExecFlags(NodeIndex(icon)))
    words[1] = static_cast<uint16_t>(on ? words[1] | kExecBEnterLeaveEvent : words[1] & ~kExecBEnterLeaveEvent);
}

// Turns a record into a hole.
void RemoveAt(uint32_t offset) {
  FreeStoredValue(offset);
  // The size field stays, so walks step over the hole and later offsets do not shift. The entries
  // stay as well and are read just below.
  StoreU32LE(At(offset) + kTrigKind, kTriggerHole);
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) & ~kTrigDue));
  g.compact = true;
  for (uint32_t i = 0, n = EntryCount(offset); i < n; ++i) {
    const uint8_t* e = Entry(offset, i);
    const uint32_t target = LoadU32LE(e + 2);
    // The icon's flag is shared by all its dependents, so it is cleared only when the last of them
    // goes.
    if (LoadU16LE(e) == kEventEnterLeave && target && !HasCode16Dependent(target, offset))
      SetEnterLeaveFlag(target, false);
  }
}

template <typename Pred>
void RemoveWhere(Pred&& pred) {
  // Bits cannot simply be taken out of the common mask, as another record may need them. It is
  // built again from the survivors: removing a record with mask 0x110 while one with 0x100 stays
  // leaves 0x100.
  uint32_t mask = 0;
  Scan([&](uint32_t offset) {
    if (!IsLive(KindAt(offset))) return 1;
    if (pred(offset))
      RemoveAt(offset);
    else
      mask |= LoadU32LE(At(offset) + kTrigMask);
    return 1;
  });
  g.mask = mask;
}

// Slides the kept records down over the holes, which makes every offset held elsewhere stale.
// Records of 56 and 76 bytes around a hole of 66, plus the sentinel of 46, shrink from 244 used
// bytes to 178. The capacity is unchanged.
void Compact() {
  if (!g.list || g.depth) return;
  uint8_t* base = Base();
  uint32_t read = 0, write = 0;
  while (read + kTriggerHeadSize <= g.used) {
    const uint16_t size = LoadU16LE(base + read);
    const uint32_t kind = LoadU32LE(base + read + kTrigKind);
    if (kind == kTriggerEnd || size < kTriggerHeadSize || read + size > g.used) break;
    if (kind != kTriggerHole) {
      // The two ranges overlap when the hole is smaller than the record moved, hence memmove.
      if (write != read) std::memmove(base + write, base + read, size);
      write += size;
    }
    read += size;
  }
  WriteSentinel(base + write);
  const uint32_t used = write + kTriggerHeadSize;
  if (used < g.used) std::memset(base + used, 0, g.used - used);
  g.used = used;
  g.compact = false;
}

void FreeAllValues() {
  Scan([](uint32_t offset) {
    // Holes are passed over because RemoveAt has already freed their values.
    if (IsLive(KindAt(offset))) FreeStoredValue(offset);
    return 1;
  });
}

// For these codes the entry's first word is an icon, and FixUpEntries gives it the file of the
// code icon.
bool IsIconEventCode(uint16_t code) {
  switch (code) {
    case 2: case 4: case 5: case 13: case 16: case 21: case 22: case 24: case 25: return true;
    default: return false;
  }
}

// The entries of a new record, read as seen from the watched icon.
void FixUpEntries(uint32_t offset, uint32_t codeIcon, uint32_t watched) {
  const uint32_t file = NodeWorld(codeIcon);
  for (uint32_t i = 0, n = EntryCount(offset); i < n; ++i) {
    uint8_t* e = Entry(offset, i);
    const uint16_t code = LoadU16LE(e);
    uint32_t a = LoadU32LE(e + 2);
    if (code == kEventVariableChanged) {
      // Only the low half of the stored word counts; the upper half becomes the file that holds
      // the code. In file 2, a low half of 0x34 gives 0x20034.
      StoreU32LE(e + 6, file << 16 | (LoadU32LE(e + 6) & 0xFFFF));
      if (file != NodeWorld(watched)) {
        uint32_t scope = file << 16;
        uint16_t id = static_cast<uint16_t>(a);
        // When the code lies in another file than the watched icon, its variable number is
        // translated. Only the new number is kept from the mapping, not the scope.
        MapForeignVariable(&scope, &id);
        a = id;
      }
      // An icon word of 0 keeps its meaning of any icon; adding the file number would turn it into
      // a specific one.
      StoreU32LE(e + 2, a);
    } else if (IsIconEventCode(code) && a) {
      a = file << 16 | (a & 0xFFFF);
      StoreU32LE(e + 2, a);
      if (code == kEventEnterLeave) SetEnterLeaveFlag(a, true);
    }
  }
}

void NoteEvent(int32_t code, uint32_t argument, int32_t now) {
  if (g_observer) g_observer(code, argument, now);
}

// Checks a list loaded from the records file: records of 46 + 10n bytes and kinds 0-10 up to a
// 46-byte sentinel ending exactly at the used size.
bool ListIsSound(const uint8_t* p, uint32_t used) {
  // Walk trusts the size fields, so each one is checked before it is followed. One record of 66
  // bytes and the sentinel are sound only when `used` is exactly 112; running out of bytes without
  // a sentinel is unsound.
  uint32_t offset = 0;
  while (offset + kTriggerHeadSize <= used) {
    const uint16_t size = LoadU16LE(p + offset);
    const uint32_t kind = LoadU32LE(p + offset + kTrigKind);
    if (size < kTriggerHeadSize || (size - kTriggerHeadSize) % kTriggerEntrySize || offset + size > used) return false;
    if (kind > kTriggerLastKind) return false;
    if (kind == kTriggerEnd) return size == kTriggerHeadSize && offset + size == used;
    offset += size;
  }
  return false;
}

void WriteBlock(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kTriggersBlockSize) return;
  StoreU32LE(m->block, 0);  // the block's handle means nothing in a file
  StoreU16LE(m->block + 4, g.record);
  // The u16 fields are wide enough because GrowTo never lets the list pass 0xFFFF bytes.
  StoreU16LE(m->block + 6, static_cast<uint16_t>(g.used));
  StoreU16LE(m->block + 8, static_cast<uint16_t>(g.capacity));
  StoreU32LE(m->block + 10, g.mask);
}

int32_t StoreList() {
  if (!g.record || !g.list) return 0;
  // All of the capacity is written, not just the used part, as RestoreList requires a record at
  // least as long as the saved capacity.
  return StoreUserRecordBytes(g.record, Base(), static_cast<int32_t>(g.capacity));
}

int32_t StartList(ModuleStateMessage* m) {
  FreeTriggerList();
  m->blockSize = kTriggersBlockSize;
  if (!MakeEmptyList()) return kNoMemory;
  // The record number goes into the module's block, which is how RestoreList finds the list again.
  g.record = NewUserRecordId();
  if (!g.record) return kNoMemory;
  WriteBlock(m);
  return StoreList();
}

int32_t RestoreList(ModuleStateMessage* m) {
  if (m->blockSize != kTriggersBlockSize || !m->block) return kErrRunStateMismatch;
  const uint16_t record = LoadU16LE(m->block + 4);
  const uint32_t used = LoadU16LE(m->block + 6);
  const uint32_t capacity = LoadU16LE(m->block + 8);
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  auto* p = static_cast<uint8_t*>(MemLock(copy));
  // Checked on the copy, before the current list is given up, so an unsound record leaves the
  // running triggers untouched.
  const bool sound = used <= capacity && capacity <= static_cast<uint32_t>(size) && ListIsSound(p, used);
  MemUnlock(copy);
  if (!sound) {
    MemFree(copy);
    return kErrRunStateMismatch;
  }
  FreeTriggerList();
  g.list = copy;
  g.base = static_cast<uint8_t*>(MemDeref(copy));
  g.record = record;
  g.used = used;
  g.capacity = static_cast<uint32_t>(size);
  // The stored values (and their handles) belong to the run that saved them; every live trigger is
  // evaluated afresh.
  uint32_t mask = 0;
  bool holes = false;
  Scan([&](uint32_t offset) {
    // Cleared without FreeValue, since freeing a handle from another run could hit unrelated
    // memory.
    std::memset(At(offset) + kTrigValue, 0, 16);
    uint16_t flags = static_cast<uint16_t>(FlagsAt(offset) & ~(kTrigHasValue | kTrigEvaluating | kTrigDue));
    if (IsLive(KindAt(offset))) {
      flags |= kTrigDue;
      mask |= LoadU32LE(At(offset) + kTrigMask);
    } else {
      holes = true;
    }
    PutFlags(offset, flags);
    return 1;
  });
  g.mask = mask;
  // Saving compacts first, but not while a walk is running, so holes can come back from the file.
  g.compact = holes;
  g.due = true;
  return 0;
}

}  // namespace

// Kinds outside the live range are ignored. With a null handler Evaluate still stores the new
// value but calls nobody.
void SetTriggerKindHandler(uint32_t kind, TriggerKindHandler handler) {
  if (IsLive(kind)) g_handlers[kind] = handler;
}
TriggerKindHandler GetTriggerKindHandler(uint32_t kind) { return IsLive(kind) ? g_handlers[kind] : nullptr; }
void ResetTriggerKindHandlers() {
  for (TriggerKindHandler& h : g_handlers) h = nullptr;
}

// Gives 1 when the trigger was added or already exists, and 0 when the property or its dependency
// block is missing or malformed, or memory or list space runs out. An existing trigger keeps its
// kind and flags, whatever is passed here.
int32_t AddTrigger(uint32_t kind, uint32_t icon, int16_t property, uint16_t flags, uint32_t argument) {
  const uint16_t prop = static_cast<uint16_t>(property);
  if (!IsLive(kind) || !NodeIsValid(icon)) return 0;
  // The code may belong to another icon than the watched one; both are recorded, and the entries
  // are later read relative to the code's file.
  const NodeId code = ResolveLibraryRefForCode(icon, prop);
  if (!code || !NodeHasProp(code, prop)) return 0;
  const uint16_t depTag = static_cast<uint16_t>(kPropDependencyBase + prop);
  MemHandle dep = NodeGetPropCopy(code, depTag);
  if (!dep) return 0;
  const uint32_t depLength = static_cast<uint32_t>(MemSize(dep));
  // A dependency block from the file must be whole entries behind its head.
  if (depLength < kDependencyHeadSize || (depLength - kDependencyHeadSize) % kTriggerEntrySize ||
      depLength + (kTriggerHeadSize - kDependencyHeadSize) > kMaxListSize || !EnsureList()) {
    MemFree(dep);
    return 0;
  }
  if (Find(icon, prop, argument) != kEndOfWalk) {
    MemFree(dep);
    return 1;
  }
  const uint32_t size = depLength + (kTriggerHeadSize - kDependencyHeadSize);
  std::vector<uint8_t> record(size, 0);
  const auto* d = static_cast<const uint8_t*>(MemLock(dep));
  StoreU16LE(&record[kTrigSize], static_cast<uint16_t>(size));
  StoreU32LE(&record[kTrigKind], kind);
  StoreU32LE(&record[kTrigCodeIcon], code);
  StoreU16LE(&record[kTrigProperty], prop);
  // Bits this module manages itself are stripped, so a caller cannot create a record that looks,
  // say, already evaluated.
  StoreU16LE(&record[kTrigFlags], static_cast<uint16_t>(flags & ~kTrigOwnFlags));
  StoreU32LE(&record[kTrigArgument], argument);
  StoreU32LE(&record[kTrigIcon], icon);
  const uint32_t interval = LoadU32LE(d + 4);
  StoreU32LE(&record[kTrigInterval], interval);
  StoreU32LE(&record[kTrigMask], LoadU32LE(d + 8));
  std::memcpy(&record[kTrigEntries], d + kDependencyHeadSize, depLength - kDependencyHeadSize);
  MemUnlock(dep);
  MemFree(dep);

  // Closing holes first may make the growth below unnecessary.
  if (!g.depth && g.compact) Compact();
  if (!GrowTo(g.used + size)) return 0;
  // The record takes the old sentinel's place and a new sentinel follows it. With 112 bytes used
  // and a record of 66, the record goes to 66, the sentinel to 132, and 178 bytes are used.
  const uint32_t at = g.used - kTriggerHeadSize;  // the sentinel's place
  WriteSentinel(At(at + size));
  std::memcpy(At(at), record.data(), size);
  g.used += size;
  g.mask |= LoadU32LE(At(at) + kTrigMask);
  FixUpEntries(at, code, icon);
  // A nonzero interval also has the trigger evaluated periodically by TriggerTask, without any
  // event.
  if (interval) Engine().ScheduleTask(kTaskTriggers, icon, prop, interval);
  return 1;
}

void RemoveTriggersOfKind(uint32_t icon, uint32_t kind) {
  RemoveWhere([&](uint32_t offset) { return LoadU32LE(At(offset) + kTrigIcon) == icon && KindAt(offset) == kind; });
}

// Takes out every trigger on the property, whatever its kind or argument.
void RemoveTrigger(uint32_t icon, uint16_t property) {
  RemoveWhere([&](uint32_t offset) {
    return LoadU32LE(At(offset) + kTrigIcon) == icon && LoadU16LE(At(offset) + kTrigProperty) == property;
  });
}

void SetTriggersDue(int32_t flag) { g.due = flag != 0; }
int32_t TriggersAreDue() { return g.due ? 1 : 0; }

void RaiseEvent(int32_t code, uint32_t argument) {
  // The observer hears of each event, even one that no trigger waits for.
  NoteEvent(code, argument, 0);
  if (!(g.mask & EventBit(code))) return;
  if (code == kEventVariableChanged) {
    // Variable changes are not matched here; the variable is only marked, and ProcessDueTriggers
    // compares the marks with the entries. Many changes of one variable thus cost no walk each.
    NoteVariableChanged(RootIcon(), static_cast<uint16_t>(argument));
    return;
  }
  bool marked = false;
  Walk([&](uint32_t offset) {
    if (RecordMatches(offset, code, argument, 0)) {
      PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigDue));
      ++g.dueMarks;
      marked = true;
    }
    return 1;
  });
  if (marked) g.due = true;
}

void RaiseEventNow(int32_t code, uint32_t argument) {
  NoteEvent(code, argument, 1);
  if (!(g.mask & EventBit(code))) return;
  EnsureSlack();
  Walk([&](uint32_t offset) {
    // Evaluated at once, without touching the due bit, so a record that was already due is still
    // evaluated in the next pass.
    if (RecordMatches(offset, code, argument, 0)) Evaluate(offset);
    return 1;
  });
}

// Unlike RaiseEvent, this does not tell the observer. The mark is set for the root icon, the same
// one ProcessDueTriggers asks about.
void NotifyVariableChanged(uint32_t, uint16_t variable) {
  if (g.mask & EventBit(kEventVariableChanged)) NoteVariableChanged(RootIcon(), variable);
}

void ProcessDueTriggers() {
  if (!g.due) return;
  EnsureSlack();
  // Lowered before the work, so a mark made during an evaluation raises it again and gets a
  // further pass.
  g.due = false;
  if (!g.list) return;
  // The due records as the first walk finds them, evaluated without a second walk over the whole list
  // unless there are more than this or evaluations mark others due.
  constexpr uint32_t kDueKept = 32;
  uint32_t due[kDueKept];
  uint32_t dueCount = 0;
  const bool variables = VariablesChanged() != 0;
  const uint32_t root = RootIcon();
  // The marks of the variables asked about in this pass (most triggers name the same few).
  constexpr uint32_t kCacheSize = 64;
  uint32_t cachedId[kCacheSize];
  uint8_t cachedMark[kCacheSize];
  // Filling with 0xFF makes each slot hold an id no 16-bit variable can equal, so the first
  // question always goes to IsVariableMarked. Ids 6 and 70 share slot 6 and simply displace each
  // other.
  std::memset(cachedId, 0xFF, sizeof cachedId);
  auto marked = [&](uint16_t id) {
    const uint32_t slot = id % kCacheSize;
    if (cachedId[slot] != id) {
      cachedId[slot] = id;
      cachedMark[slot] = IsVariableMarked(root, id) ? 1 : 0;
    }
    return cachedMark[slot] != 0;
  };
  // Nothing here calls out of the list (but to the marks), so the record is read in place.
  Walk([&](uint32_t offset) {
    uint8_t* r = At(offset);
    if (!IsLive(LoadU32LE(r + kTrigKind))) return 1;
    uint16_t flags = LoadU16LE(r + kTrigFlags);
    if (variables && !(flags & kTrigDue)) {
      const uint32_t n = (LoadU16LE(r + kTrigSize) - kTriggerHeadSize) / kTriggerEntrySize;
      for (const uint8_t* e = r + kTrigEntries; e < r + kTrigEntries + n * kTriggerEntrySize; e += kTriggerEntrySize) {
        if (LoadU16LE(e) == kEventVariableChanged && marked(static_cast<uint16_t>(LoadU32LE(e + 2)))) {
          flags |= kTrigDue;
          StoreU16LE(r + kTrigFlags, flags);
          break;
        }
      }
    }
    if (flags & kTrigDue) {
      // Counting goes on past the 32 kept offsets, which is how the code below learns that some
      // were not kept.
      if (dueCount < kDueKept) due[dueCount] = offset;
      ++dueCount;
    }
    return 1;
  });
  // Cleared before anything is evaluated, so variables that handlers change keep their marks for
  // the next pass.
  if (variables) ClearVariableMarks();
  if (!dueCount) return;
  auto evaluateDue = [](uint32_t offset) {
    if (IsLive(KindAt(offset)) && (FlagsAt(offset) & kTrigDue)) {
      // The bit goes first so that an event during the evaluation can set it again. A suspended
      // record loses its bit here without being evaluated; ResumeTruthTrigger makes up for that by
      // comparing truth values.
      PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) & ~kTrigDue));
      Evaluate(offset);
    }
    return 1;
  };
  const uint64_t marks = g.dueMarks;
  if (dueCount <= kDueKept) {
    // Offsets stay good while the depth is raised: nothing compacts the list.
    ++g.depth;
    for (uint32_t i = 0; i < dueCount; ++i) evaluateDue(due[i]);
    --g.depth;
    // No new marks means that the kept offsets were all there was, and the second walk is spared.
    if (g.dueMarks == marks) return;
  }
  // Too many to keep, or evaluations marked others: the walk finds every record still due.
  Walk(evaluateDue);
}

int32_t EvaluateTriggerOf(uint32_t icon, uint16_t property) {
  // The lookup uses argument 0, as do the value and flag functions below, so they reach only
  // triggers added with that argument.
  const uint32_t offset = Find(icon, property, 0);
  if (offset == kEndOfWalk) return 0;
  ++g.depth;  // no compaction while the record is being evaluated
  Evaluate(offset);
  --g.depth;
  return 1;
}

int32_t GetTriggerValue(uint32_t icon, uint16_t property, Value* out) {
  ClearValue(out);
  const uint32_t offset = Find(icon, property, 0);
  if (offset == kEndOfWalk || !(FlagsAt(offset) & kTrigHasValue)) return 0;
  const Value stored = StoredValue(offset);
  // The caller gets a copy of its own, to be freed as ResumeTruthTrigger does; the record keeps
  // the original.
  CopyValue(out, &stored);
  return 1;
}

void SetTriggerValue(uint32_t icon, uint16_t property, const Value* value) {
  const uint32_t offset = Find(icon, property, 0);
  if (offset == kEndOfWalk) return;
  Value copy;
  ClearValue(&copy);
  // The copy is made before the old value is freed, and its bytes then belong to the record. A
  // null value stores a cleared one that still counts as stored. No handler is called.
  if (value) CopyValue(&copy, value);
  FreeStoredValue(offset);
  std::memcpy(At(offset) + kTrigValue, copy.b, 16);
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigHasValue));
}

uint16_t GetTriggerFlags(uint32_t icon, uint16_t property) {
  const uint32_t offset = Find(icon, property, 0);
  return offset == kEndOfWalk ? 0 : FlagsAt(offset);
}

void SetTriggerFlags(uint32_t icon, uint16_t property, uint16_t flags) {
  const uint32_t offset = Find(icon, property, 0);
  if (offset == kEndOfWalk) return;
  // The module's own bits stay as they are in the record; only the others come from the caller.
  PutFlags(offset, static_cast<uint16_t>((FlagsAt(offset) & kTrigOwnFlags) | (flags & ~kTrigOwnFlags)));
}

void MarkTriggerDue(uint32_t icon, uint16_t property) {
  const uint32_t offset = Find(icon, property, 0);
  if (offset == kEndOfWalk) return;
  PutFlags(offset, static_cast<uint16_t>(FlagsAt(offset) | kTrigDue));
  // The counter tells a running ProcessDueTriggers that its list of offsets is out of date and
  // that it must walk again.
  ++g.dueMarks;
  g.due = true;
}

void SuspendTruthTrigger(uint32_t icon, uint16_t property, int32_t on) {
  const uint16_t flags = GetTriggerFlags(icon, property);
  // This works through SetTriggerFlags, so kTrigSuspended has to stay outside kTrigOwnFlags to
  // have an effect.
  SetTriggerFlags(icon, property, static_cast<uint16_t>(on ? flags | kTrigSuspended : flags & ~kTrigSuspended));
}

int32_t PropertyTruthNow(uint32_t icon, uint16_t property) {
  return GetIconPropertyValue(icon, property, 0) ? 1 : 0;
}

void StoreTruthValue(uint32_t icon, uint16_t property, int32_t truth) {
  Value v{};
  SetValueInteger(truth, &v);
  SetTriggerValue(icon, property, &v);
}

void ResumeTruthTrigger(uint32_t icon, uint16_t property, int32_t staySuspended) {
  Value stored{};
  // A trigger that is missing or was never evaluated returns here, and its suspended flag is not
  // changed.
  if (!GetTriggerValue(icon, property, &stored)) return;
  const int32_t before = ValueToBoolean(&stored) ? 1 : 0;
  FreeValue(&stored);
  const int32_t now = PropertyTruthNow(icon, property);
  if (!staySuspended) SuspendTruthTrigger(icon, property, 0);
  if (before == 0 && now == 1) {
    // False became true in the meantime: storing 0 and marking the record due makes Evaluate see 1
    // against 0 and call the handler.
    StoreTruthValue(icon, property, 0);
    MarkTriggerDue(icon, property);
  } else if (before != now) {
    // True became false: the new value is stored quietly, with no handler call, so that the next
    // change to true counts as one.
    StoreTruthValue(icon, property, now);
  }
}

int32_t TriggersStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: return StartList(m);
    case kModuleStateRestore: return RestoreList(m);
    case kModuleStateSave:
      // Compacting has to come first, because WriteBlock notes the used size of the very bytes
      // that StoreList then writes.
      Compact();
      WriteBlock(m);
      return StoreList();
    case kModuleStateEnd:
      FreeTriggerList();
      return 0;
    case kModuleStateDiscard: {
      // The number is read before FreeTriggerList resets it; afterwards the record in the file is
      // overwritten with no bytes.
      const uint16_t record = g.record;
      FreeTriggerList();
      if (record) StoreUserRecordBytes(record, nullptr, 0);
      return 0;
    }
    default: return 0;
  }
}

// Reverses the byte order of the head's three words and of each whole entry, in place; a partial
// entry at the end is left alone. Direction 0 takes data out and any other value brings it in. The
// result is 1 when at least one key code was converted to a different one.
int32_t SwapTriggerData(uint8_t* data, int32_t length, int32_t direction) {
  if (!data || length < static_cast<int32_t>(kDependencyHeadSize)) return 0;
  auto swap32 = [](uint8_t* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  };
  for (int i = 0; i < 3; ++i) swap32(data + 4 * i);
  int32_t changed = 0;
  for (int32_t at = kDependencyHeadSize; at + static_cast<int32_t>(kTriggerEntrySize) <= length; at += kTriggerEntrySize) {
    uint8_t* e = data + at;
    // The code is read in this machine's order: after the swap when bringing data in, before it when
    // taking data out.
    if (!direction) {
      const uint16_t code = LoadU16LE(e);
      if (code == 8 || code == 9) {
        const uint32_t key = LoadU32LE(e + 2);
        const uint32_t converted = ConvertKeyCodePlatform(key, 1, 2);
        if (converted != key) changed = 1;
        StoreU32LE(e + 2, converted);
      }
    }
    std::swap(e[0], e[1]);
    swap32(e + 2);
    swap32(e + 6);
    if (direction) {
      const uint16_t code = LoadU16LE(e);
      if (code == 8 || code == 9) {
        const uint32_t key = LoadU32LE(e + 2);
        const uint32_t converted = ConvertKeyCodePlatform(key, 2, 1);
        if (converted != key) changed = 1;
        StoreU32LE(e + 2, converted);
      }
    }
  }
  return changed;
}

uint32_t TriggerEventMask() { return g.mask; }
uint32_t TriggerListUsedSize() { return g.used; }
uint32_t TriggerListCapacity() { return g.capacity; }
MemHandle TriggerListHandle() { return g.list; }
uint32_t LiveTriggerCount() {
  uint32_t count = 0;
  Scan([&](uint32_t offset) {
    if (IsLive(KindAt(offset))) ++count;
    return 1;
  });
  return count;
}
int32_t HasTrigger(uint32_t icon, uint16_t property, uint32_t argument) {
  return Find(icon, property, argument) != kEndOfWalk ? 1 : 0;
}
uint64_t TriggerWalkCount() { return g.walks; }

void FreeTriggerList() {
  if (g.list) {
    FreeAllValues();
    MemFree(g.list);
  }
  // The walk count outlives the list; everything else, the record number and the event mask
  // included, returns to its initial value.
  const uint64_t walks = g.walks;
  g = TriggerGlobals{};  // the base pointer goes with the block
  g.walks = walks;
}

void SetRaisedEventObserver(RaisedEventObserver observer) { g_observer = observer; }

// Engine() uses other parameter types for some entries, so small adapters narrow them to the
// 16-bit property and flags used here.
void InstallTriggerServices() {
  EngineServices& e = Engine();
  e.SetTriggersDue = SetTriggersDue;
  e.RaiseEvent = RaiseEvent;
  e.NotifyVariableChanged = NotifyVariableChanged;
  e.AddTrigger = [](int32_t kind, uint32_t icon, int32_t property, int32_t flags, int32_t argument) -> int32_t {
    return AddTrigger(static_cast<uint32_t>(kind), icon, static_cast<int16_t>(property), static_cast<uint16_t>(flags),
                      static_cast<uint32_t>(argument));
  };
  e.SetTriggerValue = [](uint32_t icon, int32_t property, const Value* value) {
    SetTriggerValue(icon, static_cast<uint16_t>(property), value);
  };
  e.SwapTriggerData = [](uint8_t* data, int32_t length, int32_t direction) { SwapTriggerData(data, length, direction); };
}

// Gives 1 while the trigger exists, even if it is suspended, and 0 once it has been removed.
uint32_t TriggerTask(uint32_t icon, uint32_t property) {
  return static_cast<uint32_t>(EvaluateTriggerOf(icon, static_cast<uint16_t>(property)));
}
