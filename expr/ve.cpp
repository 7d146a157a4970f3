#include "expr/ve.h"

#include <cstring>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "expr/exvar.h"
#include "expr/fgroup.h"
#include "expr/listref.h"
#include "expr/listutil.h"
#include "expr/symdict.h"
#include "expr/var.h"
#include "expr/varstate.h"
#include "modules/services.h"

namespace {

// Object visit marks.
constexpr uint16_t kMarkRestored = 3;
constexpr uint16_t kMarkSaved = 4;
// Stored object header: u8 type, u32 owner bytes, u32 count, u32 list bytes.
constexpr uint32_t kObjectHeader = 13;

// Block fields.
enum BlockField : uint32_t {
  kFieldSlots = 0,
  kFieldSymbols = 2,
  kFieldSymbolNames = 4,
  kFieldKivo = 6,
  kFieldEvents = 8,
  kFieldObjects = 10,
  kFieldNames = 14,
  kFieldEntryTexts = 16,
  kFieldEventValues = 18,
  kFieldPrerolls = 20,
  kFieldArray = 22,
  kFieldResponses = 24,
  kFieldNextRunTime = 26,
  kFieldSlotCount = 28,
};

// A copy of a whole record of the learner's records file; 0 when it is missing.
MemHandle CopyUserRecord(uint16_t number, uint32_t* size) {
  *size = 0;
  if (!number) return 0;
  MemHandle h = Engine().LoadUserRecord(number);
  if (!h) return 0;
  const RecordId id = UserRecord(number);
  const uint32_t n = static_cast<uint32_t>(MemSize(h));
  MemHandle copy = MemAlloc(static_cast<int32_t>(n ? n : 1), kMemMovableZero);
  if (copy && n) {
    std::memcpy(MemLock(copy), MemLock(h), n);
    MemUnlock(h);
    MemUnlock(copy);
  }
  if (id) ReleaseRecord(id, 0);
  *size = copy ? n : 0;
  return copy;
}

// New records made by an operation, deleted again when it fails.
struct NewRecords {
  uint16_t numbers[16] = {};
  int count = 0;
  void Add(uint16_t n) {
    if (n && count < 16) numbers[count++] = n;
  }
  void DeleteAll() {
    for (int i = 0; i < count; ++i) DeleteUserRecord(numbers[i]);
    count = 0;
  }
};

int32_t StoreNewRecord(MemHandle block, uint32_t size, uint16_t* number, NewRecords* made) {
  const int32_t err = StoreNewUserRecord(block, size, number);
  made->Add(*number);
  return err;
}

// The saved state's own records, as a saved block names them.
void NoteSavedRecords(const uint8_t* block) {
  VarState& g = Vars();
  g.saved_slots = LoadU16LE(block + kFieldSlots);
  g.saved_symbols = LoadU16LE(block + kFieldSymbols);
  g.saved_symbol_names = LoadU16LE(block + kFieldSymbolNames);
  g.saved_kivo = LoadU16LE(block + kFieldKivo);
  g.saved_events = LoadU16LE(block + kFieldEvents);
  g.saved_objects = LoadU16LE(block + kFieldObjects);
  g.saved_event_values = LoadU16LE(block + kFieldEventValues);
  g.saved_prerolls = LoadU16LE(block + kFieldPrerolls);
  g.saved_array = LoadU16LE(block + kFieldArray);
}

// ---- walking values ---------------------------------------------------------------------------------------

using Visitor = int32_t (*)(Value* v, bool top, void* context);

// Every element of a list or property list (keys, then values), in place.
int32_t VisitElements(ObjectValue* object, Visitor visit, void* context) {
  auto* list = dynamic_cast<LinearList*>(object);
  if (!list) return 0;
  DynArray* arrays[2] = {&list->elements, nullptr};
  if (auto* plist = dynamic_cast<PropertyList*>(object)) arrays[1] = &plist->values.elements;
  int32_t err = 0;
  for (DynArray* a : arrays) {
    if (!a || !ArrayIsCreated(a)) continue;
    const uint32_t n = ArrayCount(a);
    for (uint32_t i = 1; i <= n && !err; ++i) {
      Value e;
      if (!ArrayGetAt(a, i, &e)) break;
      err = visit(&e, false, context);
      ArraySetAt(a, i, &e);
    }
  }
  return err;
}

int32_t VisitSlotBlock(uint8_t* data, uint32_t count, Visitor visit, void* context) {
  for (uint32_t i = 0; i < count; ++i) {
    Value v;
    std::memcpy(v.b, data + size_t{i} * kSlotStride + kSlotValueAt, 16);
    const int32_t err = visit(&v, true, context);
    std::memcpy(data + size_t{i} * kSlotStride + kSlotValueAt, v.b, 16);
    if (err) return err;
  }
  return 0;
}

struct PropVisit {
  Visitor visit;
  void* context;
  int32_t err;
};

int VisitPropValue(uint16_t, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* p = static_cast<PropVisit*>(context);
  if (length != 16) return 1;
  Value v;
  std::memcpy(v.b, data, 16);
  p->err = p->visit(&v, true, p->context);
  if (std::memcmp(v.b, data, 16) != 0) {
    std::memcpy(data, v.b, 16);
    *changed = 1;
  }
  return p->err == 0;
}

// The values of a tagged block in memory.
int32_t VisitPropBlock(MemHandle block, Visitor visit, void* context) {
  PropVisit p{visit, context, 0};
  uint32_t changed = 0;
  if (block) PropEnumerateH(block, VisitPropValue, &p, &changed);
  return p.err;
}

// The values of a live record, written back when changed.
int32_t VisitPropRecord(uint16_t number, Visitor visit, void* context) {
  PropVisit p{visit, context, 0};
  if (const RecordId id = UserRecord(number)) RecPropEnumerate(id, VisitPropValue, &p);
  return p.err;
}

// Slots, event values, Preroll values and the array, in that order. The array is walked with the rest
// so that its symbols and objects survive a save and restore like the variables' do.
int32_t VisitLiveValues(Visitor visit, void* context) {
  VarState& g = Vars();
  int32_t err = 0;
  if (g.slots.handle) {
    const uint32_t n = ArrayLock(&g.slots);
    if (g.slots.data) err = VisitSlotBlock(g.slots.data, n, visit, context);
    ArrayUnlock(&g.slots);
  }
  if (!err) err = VisitPropRecord(g.event_values, visit, context);
  if (!err) err = VisitPropRecord(g.prerolls, visit, context);
  if (!err) err = VisitPropRecord(g.array, visit, context);
  return err;
}

// ---- save ---------------------------------------------------------------------------------------------------

struct SaveContext {
  SymbolDictionary* symbols;
  PropBlock objects;
};

// Texts of this run only: a records-file text is storable as it is.
int32_t MakeElementStorable(Value* v, bool, void*) {
  if (ValueType(v) != kValueString) return 0;
  const int kind = ValueTextKind(v);
  return kind == kTextBlock || kind == kTextBorrowed ? MakeStorable(v) : 0;
}

uint32_t TempSymbolId(SaveContext* c, uint32_t id) {
  char name[kSymbolNameMax + 1];
  if (!SymbolName(id, name, sizeof name) || !name[0]) return 0;
  return c->symbols->AddName(name);
}

int32_t SaveVisit(Value* v, bool top, void* context);

// The stored form of an object, its symbols named by the saved dictionary, as a tag of the object record.
int32_t SaveObject(const Value* v, SaveContext* c) {
  ObjectValue* object = GetValueObject(v);
  if (!object) return 0;  // a dead reference stays dead
  if (GetObjectMark(v) == kMarkSaved) return 0;
  SetObjectMark(v, kMarkSaved);
  // Its texts go to records first: a stored element must not name a block of this run.
  if (int32_t err = VisitElements(object, MakeElementStorable, nullptr)) return err;
  if (int32_t err = VisitElements(object, SaveVisit, c)) return err;
  uint32_t size = 0;
  MemHandle stored = SaveObjectValue(v, &size);
  if (!stored) return kVarErrState;
  auto* p = MemLockAs<uint8_t>(stored);
  const uint32_t owners = LoadU32LE(p + 1);
  const uint32_t elements = (size - kObjectHeader - owners) / 16;
  if (p[0] != kValueRect && p[0] != kValuePoint) {
    for (uint32_t i = 0; i < elements; ++i) {
      uint8_t* e = p + kObjectHeader + owners + 16 * i;
      if (e[1] == kValueSymbol) StoreU32LE(e + 2, TempSymbolId(c, LoadU32LE(e + 2)));
    }
  }
  const bool fits = size <= kPropMaxLength;
  const int ok = fits && PropSet(&c->objects, static_cast<uint16_t>(ValueRefId(v)), p, size, 1);
  MemUnlock(stored);
  MemFree(stored);
  return ok ? 0 : kVarErrState;
}

// Top-level values are copies in the saved records; elements are the live ones and change only where
// the saved form must differ (symbols are renamed in the stored form, not in the list).
int32_t SaveVisit(Value* v, bool top, void* context) {
  auto* c = static_cast<SaveContext*>(context);
  if (ValueType(v) == kValueSymbol) {
    if (top) ValuePutU32(v, 2, TempSymbolId(c, ValueRefId(v)));
    return 0;
  }
  if (IsObjectValue(v)) return SaveObject(v, c);
  return 0;
}

int32_t Save(ModuleStateMessage* m) {
  VarState& g = Vars();
  if (!m || !m->block || m->blockSize < kVariablesBlockSize || !g.slots.handle) return kVarErrState;
  NewRecords made;
  uint8_t block[kVariablesBlockSize] = {};
  int32_t err = 0;
  auto fail = [&](int32_t e) {
    made.DeleteAll();
    return e;
  };

  MemHandle kivo = 0;
  int32_t kivo_size = 0;
  if (!Modules().SaveScriptKivoInstances(&kivo, &kivo_size) || !kivo) {
    MemFree(kivo);
    return fail(kVarErrNoMemory);
  }
  uint16_t n = 0;
  if ((err = StoreNewRecord(kivo, static_cast<uint32_t>(kivo_size), &n, &made))) return fail(err);
  StoreU16LE(block + kFieldKivo, n);
  MemHandle events = 0;
  int32_t events_size = 0;
  Modules().SaveActiveEventResponses(&events, &events_size);
  if (events) {
    if ((err = StoreNewRecord(events, static_cast<uint32_t>(events_size), &n, &made))) return fail(err);
    StoreU16LE(block + kFieldEvents, n);
  }

  // Every text a slot holds lives in a record before the slots are written (the array stays locked
  // while it exists; making a text storable never changes the array).
  ArrayLock(&g.slots);
  for (uint32_t i = 1; i <= g.slots.count && !err; ++i) {
    auto* value = reinterpret_cast<Value*>(static_cast<uint8_t*>(ArrayElementPtr(&g.slots, i)) + kSlotValueAt);
    if (ValueType(value) == kValueString && ValueTextKind(value) == kTextBlock) err = MakeStorable(value);
  }
  ArrayUnlock(&g.slots);
  if (err) return fail(err);

  SymbolDictionary symbols;
  SaveContext c{&symbols, PropBlockNew()};
  if (!c.objects) return fail(kVarErrNoMemory);
  ClearObjectMarks();

  // The slots: a copy, with zeroed padding, whose symbols are renamed.
  const uint32_t slot_count = ArrayCount(&g.slots);
  MemHandle slots = MemAlloc(static_cast<int32_t>(slot_count ? slot_count * kSlotStride : 1), kMemMovableZero);
  if (!slots) {
    MemFree(c.objects);
    return fail(kVarErrNoMemory);
  }
  {
    auto* out = MemLockAs<uint8_t>(slots);
    ArrayLock(&g.slots);
    for (uint32_t i = 1; i <= slot_count; ++i)
      std::memcpy(out + size_t{i - 1} * kSlotStride, ArrayElementPtr(&g.slots, i), kSlotSize);
    ArrayUnlock(&g.slots);
    err = VisitSlotBlock(out, slot_count, SaveVisit, &c);
    MemUnlock(slots);
  }
  if (!err) err = StoreNewRecord(slots, slot_count * kSlotStride, &n, &made);
  else MemFree(slots);
  if (err) {
    MemFree(c.objects);
    return fail(err);
  }
  StoreU16LE(block + kFieldSlots, n);

  // Event values, Preroll values and the array: copies of the live records.
  const struct {
    uint16_t live;
    uint32_t field;
  } kValueRecords[] = {{g.event_values, kFieldEventValues}, {g.prerolls, kFieldPrerolls}, {g.array, kFieldArray}};
  for (const auto& r : kValueRecords) {
    uint32_t size = 0;
    MemHandle copy = CopyUserRecord(r.live, &size);
    if (!copy) {
      copy = PropBlockNew();
      size = PropBlockEmptySize();
    }
    if (!copy) err = kVarErrNoMemory;
    if (!err) err = VisitPropBlock(copy, SaveVisit, &c);
    if (!err) err = StoreNewRecord(copy, size, &n, &made);
    else MemFree(copy);
    if (err) {
      MemFree(c.objects);
      return fail(err);
    }
    StoreU16LE(block + r.field, n);
  }

  const uint32_t objects_size = PropBlockUsedSize(MemLock(c.objects), static_cast<uint32_t>(MemSize(c.objects)));
  MemUnlock(c.objects);
  if ((err = StoreNewRecord(c.objects, objects_size, &n, &made))) return fail(err);
  StoreU16LE(block + kFieldObjects, n);

  MemHandle store = 0, names = 0;
  uint32_t store_size = 0, names_size = 0;
  symbols.DetachBlocks(&store, &store_size, &names, &names_size);
  if (store) {
    if ((err = StoreNewRecord(store, store_size, &n, &made))) {
      MemFree(names);
      return fail(err);
    }
    StoreU16LE(block + kFieldSymbols, n);
    if ((err = StoreNewRecord(names, names_size, &n, &made))) return fail(err);
    StoreU16LE(block + kFieldSymbolNames, n);
  }

  StoreU16LE(block + kFieldNames, g.names);
  StoreU16LE(block + kFieldEntryTexts, g.entry_texts);
  StoreU16LE(block + kFieldResponses, g.responses);
  StoreU16LE(block + kFieldNextRunTime, g.next_runtime);
  StoreU32LE(block + kFieldSlotCount, slot_count);
  std::memcpy(m->block, block, sizeof block);

  // The new saved state is complete: the previous one goes.
  const uint16_t old[] = {g.saved_slots,   g.saved_symbols, g.saved_symbol_names, g.saved_kivo,  g.saved_events,
                          g.saved_objects, g.saved_event_values, g.saved_prerolls, g.saved_array};
  for (uint16_t r : old) DeleteUserRecord(r);
  NoteSavedRecords(block);
  return 0;
}

// ---- restore ------------------------------------------------------------------------------------------------

struct RestoreContext {
  SymbolDictionary* symbols;  // null when nothing saved a symbol
  MemHandle objects;          // copy of the object record, 0 when none
  uint32_t objects_size;
  uint16_t file;
};

int32_t RestoreVisit(Value* v, bool top, void* context) {
  auto* c = static_cast<RestoreContext*>(context);
  static const uint8_t kUnset[16] = {};
  // A slot never assigned keeps its sixteen zero bytes: it reads as 0.
  if (top && std::memcmp(v->b, kUnset, 16) == 0) return 0;
  if (top) {
    // Stored bytes: addresses and handles of another run mean nothing.
    Value stored = *v;
    ReadStoredValue(v, stored.b, 1);
  }
  const int type = ValueType(v);
  if (type == kValueSymbol) {
    char name[kSymbolNameMax + 1];
    uint32_t id = 0;
    if (c->symbols && c->symbols->NameOf(ValueRefId(v), name, sizeof name)) id = InternSymbol(name, 1);
    if (id) ValuePutU32(v, 2, id);
    else ClearValue(v);
    return 0;
  }
  if (type == kValueString) {
    if (ValueTextKind(v) == kTextFileRecord) ValuePutU16(v, 10, c->file);
    return 0;
  }
  if (!IsObjectType(type)) return 0;
  const uint32_t saved_id = ValueRefId(v);
  ObjectRefEntry e;
  if (GetRefEntry(v, &e)) {
    // Restored already through another holder.
    AddRefValue(v);
  } else {
    MemHandle stored = 0;
    uint32_t length = 0;
    if (c->objects && saved_id && saved_id <= 0xFFFF) {
      const uint8_t* block = MemLockAs<uint8_t>(c->objects);
      length = PropGetLength(block, c->objects_size, static_cast<uint16_t>(saved_id));
      stored = length ? PropCopyData(block, c->objects_size, static_cast<uint16_t>(saved_id)) : 0;
      if (stored == kPropNoMemory) stored = 0;
      MemUnlock(c->objects);
    }
    const int err = stored ? RestoreObjectValue(stored, static_cast<int32_t>(length), v) : kErrRestore;
    MemFree(stored);
    if (err) {
      // An object that cannot be rebuilt reads as empty; the other values are kept.
      ClearValue(v);
      return 0;
    }
    SetObjectMark(v, kMarkRestored);
    if (ObjectValue* object = GetObjectById(saved_id)) VisitElements(object, RestoreVisit, c);
  }
  if (top) {
    // Elements keep their saved ids until the restore ends; a variable names the object as made now.
    ValuePutU32(v, 2, RemapObjectRef(saved_id));
    StampObjectValue(v);
  }
  return 0;
}

// A live copy of a saved value record; a new empty one when there is none.
uint16_t LiveCopyOf(uint16_t saved, NewRecords* made, int32_t* err) {
  uint32_t size = 0;
  MemHandle copy = CopyUserRecord(saved, &size);
  if (!copy) {
    const uint16_t n = NewUserPropRecord();
    if (!n) *err = kVarErrNoMemory;
    made->Add(n);
    return n;
  }
  uint16_t n = 0;
  *err = StoreNewRecord(copy, size, &n, made);
  return n;
}

void ClearState() {
  VarState& g = Vars();
  FreeSlotArray(true);
  FreeChangeSets();
  const uint32_t scope_icon = g.scope_icon;
  g = VarState{};
  g.scope_icon = scope_icon;
}

int32_t Restore(ModuleStateMessage* m) {
  Modules().ResetKivoEvents();
  ClearState();
  VarState& g = Vars();
  if (!m || !m->block || m->blockSize != kVariablesBlockSize) return kVarErrBlockSize;
  uint8_t block[kVariablesBlockSize];
  std::memcpy(block, m->block, sizeof block);
  const uint32_t count = LoadU32LE(block + kFieldSlotCount);

  uint32_t size = 0;
  MemHandle slots = CopyUserRecord(LoadU16LE(block + kFieldSlots), &size);
  if (!slots) return kVarErrNoMemory;
  // The count comes from the file: it must fit the record it describes.
  if (uint64_t{count} * kSlotStride > size) {
    MemFree(slots);
    return kVarErrState;
  }
  ArrayAttach(&g.slots, kSlotSize, nullptr, slots, count);
  HoldSlotArray();
  // Lookups are binary searches: a damaged record must not leave the order broken.
  ArraySort(&g.slots, ArrayKey(6, 0));

  SymbolDictionary symbols;
  bool have_symbols = false;
  uint32_t store_size = 0, names_size = 0;
  MemHandle store = CopyUserRecord(LoadU16LE(block + kFieldSymbols), &store_size);
  MemHandle names = CopyUserRecord(LoadU16LE(block + kFieldSymbolNames), &names_size);
  if (store && names && store_size && names_size && symbols.AttachBlocks(store, store_size, names, names_size)) {
    have_symbols = true;
  } else {
    MemFree(store);
    MemFree(names);
  }

  NewRecords made;
  int32_t err = 0;
  g.names = LoadU16LE(block + kFieldNames);
  g.entry_texts = LoadU16LE(block + kFieldEntryTexts);
  g.responses = LoadU16LE(block + kFieldResponses);
  g.event_values = LiveCopyOf(LoadU16LE(block + kFieldEventValues), &made, &err);
  if (!err) g.prerolls = LiveCopyOf(LoadU16LE(block + kFieldPrerolls), &made, &err);
  if (!err) g.array = LiveCopyOf(LoadU16LE(block + kFieldArray), &made, &err);

  RestoreContext c{have_symbols ? &symbols : nullptr, 0, 0, Engine().CurrentPieceFile};
  c.objects = CopyUserRecord(LoadU16LE(block + kFieldObjects), &c.objects_size);
  if (!err) err = BeginObjectRestore();
  if (!err) {
    err = VisitLiveValues(RestoreVisit, &c);
    EndObjectRestore();
  }
  MemFree(c.objects);
  if (err) {
    made.DeleteAll();
    ClearState();
    return err;
  }

  const struct {
    uint32_t field;
    void (*restore)(const void*, int32_t);
  } kModuleRecords[] = {{kFieldKivo, Modules().RestoreScriptKivoInstances},
                        {kFieldEvents, Modules().RestoreActiveEventResponses}};
  for (const auto& r : kModuleRecords) {
    uint32_t n = 0;
    MemHandle h = CopyUserRecord(LoadU16LE(block + r.field), &n);
    if (!h) continue;
    r.restore(MemLock(h), static_cast<int32_t>(n));
    MemUnlock(h);
    MemFree(h);
  }
  if ((err = AllocChangeSets())) {
    made.DeleteAll();
    ClearState();
    return err;
  }
  g.next_runtime = LoadU16LE(block + kFieldNextRunTime);
  NoteSavedRecords(block);
  g.started = true;
  return 0;
}

// ---- start, end, discard --------------------------------------------------------------------------------------

int32_t Start(ModuleStateMessage* m) {
  Modules().ResetKivoEvents();
  if (m) m->blockSize = kVariablesBlockSize;
  ClearState();
  VarState& g = Vars();
  if (!EnsureSlotArray()) return kVarErrNoMemory;
  if (int32_t err = AllocChangeSets()) return err;
  uint16_t* const live[] = {&g.names, &g.entry_texts, &g.event_values, &g.prerolls, &g.responses, &g.array};
  for (uint16_t* r : live) {
    *r = NewUserPropRecord();
    if (!*r) return kVarErrNoMemory;
  }
  g.next_runtime = kRunTimeVariableFirst;
  g.started = true;
  return 0;
}

int32_t ReleaseTopObject(Value* v, bool top, void*) {
  if (top && IsObjectValue(v)) ReleaseValue(v);
  return 0;
}

int32_t End() {
  Modules().FreeKivoEvents();
  VarState& g = Vars();
  // The slot array releases its own values; the records' values are released here.
  VisitPropRecord(g.event_values, ReleaseTopObject, nullptr);
  VisitPropRecord(g.prerolls, ReleaseTopObject, nullptr);
  VisitPropRecord(g.array, ReleaseTopObject, nullptr);
  ClearState();
  return 0;
}

// Deletes the records-file texts a value holds, inside objects too (each object once), and releases
// the top-level objects.
int32_t DiscardVisit(Value* v, bool top, void*) {
  if (ValueType(v) == kValueString && ValueTextKind(v) == kTextUserRecord) {
    DeleteUserRecord(ValueU16(v, 8));
    ClearValue(v);
    return 0;
  }
  if (!IsObjectValue(v)) return 0;
  if (GetObjectMark(v) != kMarkSaved) {
    SetObjectMark(v, kMarkSaved);
    if (ObjectValue* object = GetValueObject(v)) VisitElements(object, DiscardVisit, nullptr);
  }
  if (top) {
    ReleaseValue(v);
    ClearValue(v);
  }
  return 0;
}

int32_t Discard() {
  Modules().FreeKivoEvents();
  Modules().ForgetAllScriptKivoInstances(1);
  VarState& g = Vars();
  ClearObjectMarks();
  VisitLiveValues(DiscardVisit, nullptr);
  const uint16_t records[] = {g.saved_slots,   g.saved_symbols, g.saved_symbol_names, g.saved_kivo,
                              g.saved_events,  g.saved_objects, g.saved_event_values, g.saved_prerolls,
                              g.saved_array,   g.names,         g.entry_texts,        g.event_values,
                              g.prerolls,      g.responses,     g.array};
  for (uint16_t r : records) DeleteUserRecord(r);
  ClearState();
  return 0;
}

}  // namespace

int32_t VariablesStateHandler(ModuleStateMessage* message) {
  if (!message) return 0;
  switch (message->message) {
    case kModuleStateStart: return Start(message);
    case kModuleStateRestore: return Restore(message);
    case kModuleStateSave: return Save(message);
    case kModuleStateEnd: return End();
    case kModuleStateDiscard: return Discard();
    default: return 0;
  }
}

int32_t RunVariablesStateMessage(int32_t message) {
  switch (message) {
    case kModuleStateStart: return Start(nullptr);
    case kModuleStateEnd: return End();
    case kModuleStateDiscard: return Discard();
    default: return 0;
  }
}
