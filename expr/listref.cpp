/*
 * Keeps reference-counted list, rect and point objects, which Values name by id, not by pointer.
 * g_refs maps an id to its object and count, g_owners chains the variables and containers to be
 * told of changes, and g_remap translates saved ids during a restore. An object is registered with
 * count 1 and deleted when releases bring it to 0; changes climb the owner chains to the
 * variables. InitObjectTables must come first. A restore runs from BeginObjectRestore through
 * RestoreObjectValue for the objects to EndObjectRestore, which repairs the ids between them.
 */
#include "expr/listref.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/byteio.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "base/intl_w.h"
#include "expr/evlinks.h"
#include "platform/clock.h"

// ---------------------------------------------------------------------------------------------------
// IndexTable

namespace {

// Smallest growth, in entries. While kMaxEntries allows, capacity goes 128, 256, 384 and then by
// half: 384 + 192 = 576.
constexpr uint32_t kGrowStep = 128;

}  // namespace

// Copies an entry's data. The tables' own sizes (the reference table's and the 8-byte owner and remap
// entries) are copied with a size known here, which compiles to plain moves instead of a call.
void IndexTable::CopyEntryData(void* to, const void* from, uint16_t size) {
  if (size == sizeof(ObjectRefEntry)) {
    std::memcpy(to, from, sizeof(ObjectRefEntry));
  } else if (size == 8) {
    std::memcpy(to, from, 8);
  } else {
    std::memcpy(to, from, size);
  }
}

// Entries count from 1 and start with the numbers of the next and previous entry, four bytes each;
// the data follows at byte 8. The result is the next entry's number. An entry out of range zeroes
// out and gives 0. A free entry can be read too, and its state of 0 shows it.
uint32_t IndexTable::Get(uint32_t entry, void* out) const {
  if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_)) {
    std::memset(out, 0, data_size_);
    return 0;
  }
  const uint8_t* p = At(entry);
  CopyEntryData(out, p + 8, data_size_);
  return LoadU32LE(p);
}

// An entry is the data plus 8 bytes of links, so 8 bytes of data make a 16-byte entry. The data
// must begin with a 16-bit state that is nonzero while in use, because 0 marks a free entry.
bool IndexTable::Create(uint16_t data_size) {
  Destroy();
  data_size_ = data_size;
  entry_size_ = static_cast<uint16_t>(data_size + 8);
  return Grow(1) == 1;
}

void IndexTable::Destroy() {
  if (block_) {
    MemUnlock(block_);
    MemFree(block_);
  }
  block_ = 0;
  data_ = nullptr;
  capacity_ = 0;
  first_free_ = 0;
}



// Gives 1 when a free entry exists and the capacity reaches minimum. A failed allocation leaves
// the old block untouched. A successful one moves the table, so pointers into it taken earlier are
// dead.
int IndexTable::Grow(uint32_t minimum) {
  if (minimum > kMaxEntries) return 0;
  const uint32_t capacity = static_cast<uint32_t>(capacity_);
  // By half the capacity at least, so that n objects made one by one cost linear time.
  uint32_t step = std::max(kGrowStep, capacity / 2);
  while (capacity + step < minimum) step += kGrowStep;
  const bool need = !block_ || first_free_ == 0 || minimum > capacity;
  if (need && capacity < kMaxEntries - 1) {
    const uint32_t new_capacity = std::min(capacity + step, kMaxEntries);
    const int32_t bytes = static_cast<int32_t>(new_capacity * entry_size_);
    // A new block each time: a full table is larger than a resize may make a block.
    MemHandle h = MemAlloc(bytes, kMemMovableZero);
    auto* data = h ? static_cast<uint8_t*>(MemLock(h)) : nullptr;
    if (!data) {
      MemFree(h);
      return 0;
    }
    if (block_) {
      std::memcpy(data, data_, static_cast<size_t>(capacity) * entry_size_);
      MemUnlock(block_);
      MemFree(block_);
    }
    block_ = h;
    data_ = data;
    // Chain the new entries in increasing order in front of the old free chain.
    for (uint32_t e = capacity + 1; e <= new_capacity; ++e) {
      uint8_t* p = At(e);
      std::memset(p, 0, entry_size_);
      // Growing from 128 to 256 with 5 as the first free entry: 129 becomes the new head, 256
      // leads on to 5, and 5 points back to 256.
      StoreU32LE(p, e < new_capacity ? e + 1 : first_free_);
      StoreU32LE(p + 4, e > capacity + 1 ? e - 1 : 0);
    }
    if (first_free_) StoreU32LE(At(first_free_) + 4, new_capacity);
    first_free_ = capacity + 1;
    capacity_ = static_cast<int32_t>(new_capacity);
  }
  return block_ && first_free_ && static_cast<uint32_t>(capacity_) >= minimum ? 1 : 0;
}

uint32_t IndexTable::Add(uint32_t previous, const void* data) {
  if (!first_free_ && !Grow(1)) return 0;
  if (!first_free_) return 0;
  return AddAt(previous, first_free_, data);
}

// Puts data at a chosen number and links it directly behind previous, not at the chain's end: with
// the chain 1, 2, adding 3 behind 1 gives 1, 3, 2. previous 0 starts a chain of its own. The
// result is 0 if the entry is in use, previous is not live or the table cannot grow.
uint32_t IndexTable::AddAt(uint32_t previous, uint32_t entry, const void* data) {
  if (previous > static_cast<uint32_t>(capacity_) || entry < 1) return 0;
  if (entry > static_cast<uint32_t>(capacity_) && !Grow(entry)) return 0;
  if (!block_ || entry > static_cast<uint32_t>(capacity_)) return 0;
  if (LoadU16LE(At(entry) + 8) != 0) return 0;
  if (previous && !IsLive(previous)) return 0;
  // Unlink from the free chain.
  uint8_t* p = At(entry);
  const uint32_t fnext = LoadU32LE(p), fprev = LoadU32LE(p + 4);
  if (fprev) {
    StoreU32LE(At(fprev), fnext);
  } else {
    first_free_ = fnext;
  }
  if (fnext) StoreU32LE(At(fnext) + 4, fprev);
  // Link behind previous.
  IndexTable::CopyEntryData(p + 8, data, data_size_);
  if (previous) {
    uint8_t* q = At(previous);
    const uint32_t after = LoadU32LE(q);
    StoreU32LE(p, after);
    StoreU32LE(p + 4, previous);
    StoreU32LE(q, entry);
    if (after) StoreU32LE(At(after) + 4, entry);
  } else {
    StoreU32LE(p, 0);
    StoreU32LE(p + 4, 0);
  }
  return entry;
}

// Gives what a caller needs to keep hold of the chain: the next entry if the head was removed (0
// if it stood alone), otherwise the previous one, or the head when walk_back is set. -1 means the
// entry was not in use. A caller that stores the head replaces it only when the head itself was
// removed.
int64_t IndexTable::Remove(uint32_t entry, bool walk_back) {
  if (!IsLive(entry)) return -1;
  uint8_t* p = At(entry);
  const uint32_t next = LoadU32LE(p), prev = LoadU32LE(p + 4);
  if (prev) StoreU32LE(At(prev), next);
  if (next) StoreU32LE(At(next) + 4, prev);
  // Zeroing the data clears the state, which is what frees the entry. Its number goes to the front
  // of the free chain and is the next one handed out by Add.
  std::memset(p, 0, entry_size_);
  StoreU32LE(p, first_free_);
  if (first_free_) StoreU32LE(At(first_free_) + 4, entry);
  first_free_ = entry;
  if (!prev) return next;
  if (!walk_back) return prev;
  uint32_t first = prev;
  for (uint32_t guard = 0; guard < kMaxEntries; ++guard) {
    const uint32_t before = LoadU32LE(At(first) + 4);
    if (!before) break;
    first = before;
  }
  return first;
}


// The new state must equal the stored one, so Put can update an entry but can neither bring a free
// one to life nor free a live one. That is left to AddAt and Remove, which also keep the chains in
// order.
int IndexTable::Put(uint32_t entry, const void* data) {
  if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_)) return 0;
  uint8_t* p = At(entry);
  uint16_t state;
  std::memcpy(&state, data, 2);
  if (LoadU16LE(p + 8) != state) return 0;
  IndexTable::CopyEntryData(p + 8, data, data_size_);
  return 1;
}

// Compares the whole data byte for byte, so a structure to be searched for must have no padding
// with stray contents. guard ends the walk if the links form a loop.
uint32_t IndexTable::Find(uint32_t first, const void* data) const {
  for (uint32_t e = first, guard = 0; e && IsLive(e) && guard < kMaxEntries; ++guard) {
    const uint8_t* p = At(e);
    if (std::memcmp(p + 8, data, data_size_) == 0) return e;
    e = LoadU32LE(p);
  }
  return 0;
}

uint32_t IndexTable::Next(uint32_t entry) const {
  if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_)) return 0;
  return LoadU32LE(At(entry));
}

uint32_t IndexTable::Previous(uint32_t entry) const {
  if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_)) return 0;
  return LoadU32LE(At(entry) + 4);
}

// ---------------------------------------------------------------------------------------------------
// The reference table, the owner table and the restore map

namespace {

// Live states must differ from 0, which IndexTable reads as a free entry.
constexpr uint16_t kRefLive = 3;
constexpr uint16_t kRemapLive = 4;

using RefEntry = ObjectRefEntry;

struct RemapEntry {
  uint16_t state;
  uint16_t pad;
  uint32_t new_id;
};

// The fields fill 8 bytes without padding, which Find's byte comparison relies on. For a
// container, id is its reference id and variable is 0; for a variable, id is its scope.
struct OwnerEntry {
  uint16_t kind;
  uint16_t variable;
  uint32_t id;
};

IndexTable g_refs;
IndexTable g_owners;
IndexTable g_remap;
// Head of the chain of live objects. New ones are linked behind it, so it changes only when the
// chain was empty or when its own object goes.
uint32_t g_first_live = 0;
uint32_t g_first_restored = 0;
uint32_t g_next_serial = 1;

// The creation stamp of an object made now. Lists are made by the thousand in a second, and the
// DateTime costs a look at the time zone: it is worked out once for each second of the wall clock.
DateTime CreationStamp() {
  static int64_t second = -1;
  static DateTime stamp = 0;
  const int64_t now = plat::GetWallClockSeconds();
  if (now != second) {
    stamp = GetCurrentDateTime();
    second = now;
  }
  return stamp;
}

OwnerEntry ToEntry(const ObjectOwner& o) { return OwnerEntry{o.kind, o.variable, o.id}; }

// The entry of a reference id; 1 when it is live.
int LoadRef(uint32_t id, RefEntry* e) {
  if (!g_refs.Exists() || id == 0) {
    std::memset(e, 0, sizeof *e);
    return 0;
  }
  g_refs.GetAs(id, e);
  // An entry with count 0 is being taken down: it is still occupied, so its number is not reused,
  // but lookups no longer find it.
  return e->state == kRefLive && e->count >= 1 ? 1 : 0;
}

// The live entry of a reference id read in place (what LoadRef checks), or null. List stores read an
// object's entry and its owner chain on every store.
const uint8_t* LiveRefData(uint32_t id) {
  if (!g_refs.Exists() || id == 0) return nullptr;
  // Points into the table's own block, so it holds only until g_refs next grows.
  const uint8_t* p = g_refs.DataOf<RefEntry>(id);
  if (!p || LoadU16LE(p + offsetof(RefEntry, state)) != kRefLive || LoadU32LE(p + offsetof(RefEntry, count)) < 1)
    return nullptr;
  return p;
}

// While a restore runs, values carry saved ids, so they go through the map. An id that is not in
// it gives 0, which the lookups treat as no object.
uint32_t MappedId(const Value* v) { return g_remap.Exists() ? RemapObjectRef(ValueRefId(v)) : ValueRefId(v); }

// The depth to which owner chains are followed; stored owner records can describe a cycle.
constexpr int kMaxOwnerDepth = 4096;

// Climbs from an object to the containers that hold it and on to their owners: changing a point
// inside a list that a variable holds reports that variable.
void NotifyOwnersAt(uint32_t id, int depth) {
  if (depth > kMaxOwnerDepth) return;
  const uint8_t* entry = LiveRefData(id);
  if (!entry) return;
  // Each owner record is read before anything is told: a report may change the tables.
  for (uint32_t r = LoadU32LE(entry + offsetof(RefEntry, owners)), guard = 0;
       r && g_owners.IsLive(r) && guard < IndexTable::kMaxEntries; ++guard) {
    OwnerEntry o;
    const uint32_t next = g_owners.GetAs(r, &o);
    if (o.kind == kOwnerVariable) {
      Engine().NotifyVariableChanged(o.id, o.variable);
    } else if (o.kind == kOwnerContainer) {
      NotifyOwnersAt(o.id, depth + 1);
    }
    r = next;
  }
}

// Covers the direct containers only, and stops with true at the first for which fn returns true.
// The next record's number is read before fn runs.
bool ContainersAt(uint32_t id, bool (*fn)(uint32_t, void*), void* context) {
  RefEntry e;
  if (!LoadRef(id, &e)) return false;
  for (uint32_t r = e.owners, guard = 0; r && g_owners.IsLive(r) && guard < IndexTable::kMaxEntries; ++guard) {
    OwnerEntry o;
    const uint32_t next = g_owners.GetAs(r, &o);
    if (o.kind == kOwnerContainer && fn(o.id, context)) return true;
    r = next;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Classes

namespace {
constexpr int32_t kPunctuationTexts = 8048;
constexpr uint16_t kPunctuationCount = 7;
}  // namespace

// The texts are static, so the caller must not free them. A number of 7 or more gives an empty
// text.
const char* ListPunctuationText(uint16_t n) {
  // Loaded once: text forms are written often and the string table does not change during a run.
  static char texts[kPunctuationCount][16];
  static bool loaded = false;
  if (!loaded) {
    for (uint16_t i = 0; i < kPunctuationCount; ++i) LoadResString(texts[i], sizeof texts[i], kPunctuationTexts, i);
    loaded = true;
  }
  return n < kPunctuationCount ? texts[n] : "";
}

ObjectValue::ObjectValue(uint8_t type, uint8_t k) : value_type(type), kind(k), serial(g_next_serial++) {
  // 0 is skipped when the counter wraps, so no object carries serial 0, which is what
  // StampObjectValue writes for a dead one.
  if (g_next_serial == 0) g_next_serial = 1;
  SetObjectKind(this, k);
}

// Changes the kind and punctuation but leaves value_type alone, and it is value_type that
// GetValueObject compares with the type in a value.
void SetObjectKind(ObjectValue* object, uint8_t kind) {
  object->kind = kind;
  switch (kind) {
    case kValueRect:
      object->open_punct = kPunctRectOpen, object->close_punct = kPunctCloseParen;
      object->separator_punct = kPunctComma;
      break;
    case kValuePoint:
      object->open_punct = kPunctPointOpen, object->close_punct = kPunctCloseParen;
      object->separator_punct = kPunctComma;
      break;
    case kValuePropList:
    case kValueEvent:
      object->open_punct = kPunctOpenBracket, object->close_punct = kPunctCloseBracket;
      object->separator_punct = kPunctColon;
      break;
    default:
      object->open_punct = kPunctOpenBracket, object->close_punct = kPunctCloseBracket;
      object->separator_punct = kPunctComma;
      break;
  }
}

// Defaults for classes that do not override these. Init, Sort and AddSorted give 0, while
// InsertAt, Append and DeleteAt give an error, so such an object refuses to change its length.
int ObjectValue::Init(int, const Value*) { return 0; }
int ObjectValue::Sort(int) { return 0; }
int ObjectValue::AddSorted(const Value*) { return 0; }
int ObjectValue::InsertAt(int, const Value*) { return kErrObject; }
int ObjectValue::Append(const Value*) { return kErrObject; }
int ObjectValue::DeleteAt(int) { return kErrObject; }
int ObjectValue::NextObjectElement(int*, Value*) { return 0; }

RectPointObject::RectPointObject(uint8_t type, uint16_t count) : ObjectValue(type, type), number_count(count) {}

namespace {
// Converts a copy, so the caller's value keeps its own type. A value that does not become an
// integer counts as 0.
int32_t AsInteger(const Value* value) {
  Value copy;
  CopyValue(&copy, value);
  ConvertValue(&copy, kValueInteger);
  const int32_t n = ValueType(&copy) == kValueInteger ? ValueInteger(&copy) : 0;
  FreeValue(&copy);
  return n;
}
}  // namespace

// A to outside the numbers means up to the last one, so Search(1, 0, v) covers the whole object; a
// from outside them finds nothing. The position returned counts from 1, and 0 means not found.
int RectPointObject::Search(int from, int to, const Value* value) {
  if (to < 1 || to > number_count) to = number_count;
  if (from < 1 || from > number_count || from > to) return 0;
  const int32_t n = AsInteger(value);
  for (int i = from; i <= to; ++i) {
    if (numbers[i - 1] == n) return i;
  }
  return 0;
}

int RectPointObject::SetAt(int position, const Value* value) {
  if (position < 1 || position > number_count) return kErrObject;
  numbers[position - 1] = AsInteger(value);
  NotifyObjectOwners(ref_id);
  return 0;
}

// A number is stored, never the value itself, so nothing is adopted and value remains the caller's
// to release.
int RectPointObject::PutAt(int position, Value* value, int* adopted) {
  if (adopted) *adopted = 0;
  return SetAt(position, value);
}

int RectPointObject::GetAt(int position, Value* out) {
  if (position < 1 || position > number_count) return kErrObject;
  SetValueInteger(numbers[position - 1], out);
  return 0;
}

// The cast is unchecked, so the object must be a rect. A null pointer skips a coordinate that is
// not wanted.
void GetRectCoords(ObjectValue* rect, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  auto* r = static_cast<RectPointObject*>(rect);
  if (left) *left = r->numbers[0];
  if (top) *top = r->numbers[1];
  if (right) *right = r->numbers[2];
  if (bottom) *bottom = r->numbers[3];
}

void SetRectCoords(ObjectValue* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto* r = static_cast<RectPointObject*>(rect);
  r->numbers[0] = left, r->numbers[1] = top, r->numbers[2] = right, r->numbers[3] = bottom;
  // One report after all four numbers are in, so an owner that reads the rect in response sees the
  // finished coordinates.
  NotifyObjectOwners(r->ref_id);
}

void GetPointCoords(ObjectValue* point, int32_t* x, int32_t* y) {
  auto* p = static_cast<RectPointObject*>(point);
  if (x) *x = p->numbers[0];
  if (y) *y = p->numbers[1];
}

void SetPointCoords(ObjectValue* point, int32_t x, int32_t y) {
  auto* p = static_cast<RectPointObject*>(point);
  p->numbers[0] = x, p->numbers[1] = y;
  NotifyObjectOwners(p->ref_id);
}

// ---------------------------------------------------------------------------------------------------
// Objects and references

ObjectValue* CreateListObject(int type);            // listutil.cpp
ObjectValue* MakeListObject(int type, int room);  // listutil.cpp

// Makes an object that has no id yet: until RegisterObject enters it in the table, it belongs to
// the caller. If Init fails it is deleted again.
ObjectValue* CreateObjectOfType(int type, int count, const Value* fill) {
  if (!IsObjectType(type) || count < 0) return nullptr;
  ObjectValue* object = nullptr;
  if (type == kValueRect) {
    object = new (std::nothrow) RectObject();
  } else if (type == kValuePoint) {
    object = new (std::nothrow) PointObject();
  } else {
    object = CreateListObject(type);
  }
  if (!object) return nullptr;
  if (object->Init(count, fill) != 0) {
    delete object;
    return nullptr;
  }
  return object;
}

namespace {
// Enters a new object in the reference table and makes value refer to it; null (the object deleted)
// when the table is full.
ObjectValue* RegisterObject(ObjectValue* object, int type, Value* value) {
  RefEntry e{};
  e.state = kRefLive;
  e.count = 1;
  e.object = object;
  e.stamp = CreationStamp();
  // Links behind the first live entry. When there is none, g_first_live is 0 and the new entry
  // starts the chain.
  const uint32_t id = g_refs.Add(g_first_live, &e);
  if (!id) {
    delete object;
    return nullptr;
  }
  if (!g_first_live) g_first_live = id;
  object->SetRefId(id);
  SetValueRef(type, id, value);
  // The serial and stamp at bytes 6 and 10 let IsSameLiveObject tell this object from a later one
  // that was given the same id.
  ValuePutU32(value, 6, object->serial);
  ValuePutU32(value, 10, e.stamp);
  return object;
}
}  // namespace

// value is passed on as the fill before it becomes the result, so it must be initialized on entry.
// On success it holds the object's one reference; what it held before is not released here.
ObjectValue* NewObjectValue(int type, int count, Value* value) {
  if (!g_refs.Exists()) return nullptr;
  ObjectValue* object = CreateObjectOfType(type, count, value);
  return object ? RegisterObject(object, type, value) : nullptr;
}

ObjectValue* NewListValue(int type, int room, Value* value) {
  if (!g_refs.Exists() || (type != kValueList && type != kValuePropList && type != kValueEvent)) return nullptr;
  ObjectValue* object = MakeListObject(type, room);
  return object ? RegisterObject(object, type, value) : nullptr;
}

// Gives the new count, or -1 when value names no live object. The count stops at its maximum,
// because wrapping to 0 would make the object look dead.
int64_t AddRefValue(const Value* value) {
  if (!IsObjectValue(value)) return -1;
  const uint32_t id = MappedId(value);
  RefEntry e;
  if (!LoadRef(id, &e)) return -1;
  if (e.count < std::numeric_limits<uint32_t>::max()) ++e.count;
  g_refs.Put(id, &e);
  return e.count;
}

namespace {
// One release of the live object of entry e (read from id).
int64_t ReleaseLoaded(uint32_t id, RefEntry& e) {
  if (--e.count > 0) {
    g_refs.Put(id, &e);
    return e.count;
  }
  // Mark the entry dead before the elements go, so that nothing reached through them comes back here.
  g_refs.Put(id, &e);
  // Destroying the object can release its elements and so come back here for other ids. e is a
  // copy, so changes to the table meanwhile do not disturb it.
  delete e.object;
  FreeOwnerChain(e.owners);
  // Comes last, so that the id cannot be given to a new object while the old one is being taken
  // down.
  const int64_t rest = g_refs.Remove(id, false);
  if (id == g_first_live) g_first_live = rest > 0 ? static_cast<uint32_t>(rest) : 0;
  return 0;
}
}  // namespace

// Gives the number of references left: 0 when this one was the last and the object is gone, -1
// when value names no live object.
int64_t ReleaseValue(const Value* value) {
  if (!IsObjectValue(value)) return -1;
  const uint32_t id = MappedId(value);
  RefEntry e;
  if (!LoadRef(id, &e)) return -1;
  return ReleaseLoaded(id, e);
}

// Ends a container's hold on an element. Its owner record goes first, so that later changes to an
// object that survives are not reported to this container. A new chain head is kept in e until
// ReleaseLoaded writes it back.
void ReleaseObjectElement(uint32_t container, const Value* element) {
  if (!IsObjectValue(element)) return;
  const uint32_t id = MappedId(element);
  RefEntry e;
  if (!LoadRef(id, &e)) return;
  // An element the container alone holds takes its whole owner chain with it.
  if (e.count != 1) {
    const OwnerEntry o{kOwnerContainer, 0, container};
    if (const uint32_t r = g_owners.Find(e.owners, &o)) {
      const int64_t rest = g_owners.Remove(r, false);
      if (r == e.owners) e.owners = rest > 0 ? static_cast<uint32_t>(rest) : 0;
    }
  }
  ReleaseLoaded(id, e);
}

// Records the container as an owner without raising the count: the reference that element held
// passes to the container, and ReleaseObjectElement later undoes both. Gives 1 when recorded, 0
// when element names no live object of its type, and -1 when the owner table has no room.
int AdoptObjectElement(uint32_t container, const Value* element) {
  if (!IsObjectValue(element) || !g_refs.Exists()) return 0;
  const uint32_t id = MappedId(element);
  if (!LiveRefData(id)) return 0;
  auto* entry = const_cast<uint8_t*>(g_refs.DataOf<RefEntry>(id));
  ObjectValue* object;
  std::memcpy(&object, entry + offsetof(RefEntry, object), sizeof object);
  if (object->value_type != ValueType(element)) return 0;
  uint32_t owners;
  std::memcpy(&owners, entry + offsetof(RefEntry, owners), sizeof owners);
  const OwnerEntry o{kOwnerContainer, 0, container};
  // The owner table is another block: adding to it leaves the entry where it is.
  const uint32_t r = g_owners.Add(owners, &o);
  if (!r) return -1;
  if (!owners) std::memcpy(entry + offsetof(RefEntry, owners), &r, sizeof r);
  return 1;
}

uint32_t ObjectOwnerChain(uint32_t ref_id) {
  const uint8_t* entry = LiveRefData(ref_id);
  if (!entry) return 0;
  uint32_t owners;
  std::memcpy(&owners, entry + offsetof(RefEntry, owners), sizeof owners);
  return owners;
}

// Compares no type, unlike GetValueObject, so the caller must find out the object's class before
// casting it.
ObjectValue* GetObjectById(uint32_t id) {
  RefEntry e;
  if (!LoadRef(RemapObjectRef(id), &e)) return nullptr;
  return e.object;
}

ObjectValue* GetValueObject(const Value* value) {
  if (!IsObjectValue(value)) return nullptr;
  const uint8_t* entry = LiveRefData(MappedId(value));
  if (!entry) return nullptr;
  ObjectValue* object;
  std::memcpy(&object, entry + offsetof(RefEntry, object), sizeof object);
  // A value read from a file names its object by id alone: the class must be the one the value's
  // type calls for, or the operations would be applied to an object of another layout.
  if (object->value_type != ValueType(value)) return nullptr;
  return object;
}

void StampObjectValue(Value* value) {
  RefEntry e;
  const bool live = LoadRef(ValueRefId(value), &e);
  ValuePutU32(value, 6, live ? e.object->serial : 0);
  ValuePutU32(value, 10, live ? e.stamp : 0);
}

int GetRefEntry(const Value* value, ObjectRefEntry* out) {
  if (!IsObjectValue(value)) {
    *out = ObjectRefEntry{};
    return 0;
  }
  return LoadRef(MappedId(value), out);
}

int PutRefEntry(const Value* value, const ObjectRefEntry* entry) {
  return IsObjectValue(value) && g_refs.Exists() ? g_refs.Put(MappedId(value), entry) : 0;
}

uint32_t ObjectRefCount(const Value* value) {
  RefEntry e;
  if (!IsObjectValue(value) || !LoadRef(MappedId(value), &e)) return 0;
  return e.count;
}

// Ids are reused: if object 7 was deleted and 7 was given out again, the serial or stamp in an old
// value no longer matches and the result is 0. The id is taken as it stands, without the restore
// map.
uint32_t IsSameLiveObject(const Value* value) {
  const uint32_t id = ValueRefId(value);
  RefEntry e;
  if (!IsObjectValue(value) || !LoadRef(id, &e)) return 0;
  if (e.object->serial != ValueU32(value, 6) || e.stamp != ValueU32(value, 10)) return 0;
  return id;
}

// Destroys what an earlier run left and starts with empty tables; afterwards the reference and
// owner tables both exist or neither does. The serial counter is not reset, so serials go on from
// run to run.
int InitObjectTables() {
  FreeObjectTables();
  if (!g_refs.Create(sizeof(RefEntry)) || !g_owners.Create(sizeof(OwnerEntry))) {
    FreeObjectTables();
    return 0;
  }
  g_first_live = 0;
  g_first_restored = 0;
  return 1;
}

void FreeObjectTables() {
  // Objects still alive are destroyed with the tables, so that nothing leaks between runs.
  if (g_refs.Exists()) {
    // Two passes. The first sets the counts to 0, so that destructors releasing their elements
    // during the second find nothing live, and an object is deleted once, by the loop itself.
    for (uint32_t id = g_refs.Capacity(); id >= 1; --id) {
      RefEntry e;
      g_refs.Get(id, &e);
      if (e.state == kRefLive && e.object) {
        e.count = 0;
        g_refs.Put(id, &e);
      }
    }
    for (uint32_t id = g_refs.Capacity(); id >= 1; --id) {
      RefEntry e;
      g_refs.Get(id, &e);
      if (e.state == kRefLive && e.object) {
        ObjectValue* object = e.object;
        // The pointer leaves the table before the delete, so the entry never names a destroyed
        // object.
        e.object = nullptr;
        g_refs.Put(id, &e);
        delete object;
      }
    }
  }
  g_refs.Destroy();
  g_owners.Destroy();
  g_remap.Destroy();
  g_first_live = 0;
  g_first_restored = 0;
}

// Reads the table through its whole capacity, so the cost follows the table's size and not the
// number of objects.
uint32_t LiveObjectCount() {
  uint32_t n = 0;
  for (uint32_t id = 1; id <= g_refs.Capacity(); ++id) {
    RefEntry e;
    g_refs.Get(id, &e);
    if (e.state == kRefLive && e.count >= 1) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------------
// Owners

int AddObjectOwner(const ObjectOwner& owner, const Value* value) {
  // A value that names no live object has nothing to record and gives 0. The one error is an owner
  // table without room.
  if (!IsObjectValue(value)) return 0;
  const uint32_t id = MappedId(value);
  RefEntry e;
  if (!LoadRef(id, &e)) return 0;
  const OwnerEntry o = ToEntry(owner);
  // Later records go in behind the head, so the head kept in the reference entry stays valid. An
  // owner added twice has two records, and a removal takes one of them.
  const uint32_t r = g_owners.Add(e.owners, &o);
  if (!r) return kErrObject;
  if (!e.owners) e.owners = r;
  g_refs.Put(id, &e);
  return 0;
}

int RemoveObjectOwner(const ObjectOwner& owner, const Value* value) {
  if (!IsObjectValue(value)) return 0;
  const uint32_t id = MappedId(value);
  RefEntry e;
  if (!LoadRef(id, &e)) return 0;
  const OwnerEntry o = ToEntry(owner);
  const uint32_t r = g_owners.Find(e.owners, &o);
  // An owner that is not in the chain is an error here, while a value without a live object gives
  // 0.
  if (!r) return kErrObject;
  const int64_t rest = g_owners.Remove(r, false);
  if (r == e.owners) e.owners = rest > 0 ? static_cast<uint32_t>(rest) : 0;
  g_refs.Put(id, &e);
  return 0;
}

int AddVariableOwner(uint32_t scope, uint16_t variable, const Value* value) {
  return AddObjectOwner(ObjectOwner{kOwnerVariable, scope, variable}, value);
}

int RemoveVariableOwner(uint32_t scope, uint16_t variable, const Value* value) {
  return RemoveObjectOwner(ObjectOwner{kOwnerVariable, scope, variable}, value);
}

void NotifyObjectOwners(uint32_t ref_id) { NotifyOwnersAt(ref_id, 0); }

bool ForEachContainer(uint32_t ref_id, bool (*fn)(uint32_t, void*), void* context) {
  return ContainersAt(ref_id, fn, context);
}

namespace {
// A stored record has the kind at byte 0, the id at 2 and the variable at 6. That order differs
// from OwnerEntry in memory, so records are written field by field and not copied as a block.
void PutOwnerRecord(uint8_t* p, const OwnerEntry& o) {
  StoreU16LE(p, o.kind);
  StoreU32LE(p + 2, o.id);
  StoreU16LE(p + 6, o.variable);
}
OwnerEntry GetOwnerRecord(const uint8_t* p) {
  OwnerEntry o;
  o.kind = LoadU16LE(p);
  o.id = LoadU32LE(p + 2);
  o.variable = LoadU16LE(p + 6);
  return o;
}
}  // namespace

// The block returned belongs to the caller and holds 8 bytes per owner. With no owners or no
// memory the result is 0 and the size is 0.
MemHandle FlattenOwnerChain(uint32_t ref_id, uint32_t* out_size) {
  *out_size = 0;
  RefEntry e;
  if (!LoadRef(RemapObjectRef(ref_id), &e) || !e.owners) return 0;
  uint32_t n = 0;
  // Counted first, because the block is allocated at its full size; the test against n then keeps
  // the second walk inside it.
  for (uint32_t r = e.owners; r && g_owners.IsLive(r) && n < IndexTable::kMaxEntries; r = g_owners.Next(r)) ++n;
  MemHandle h = MemAlloc(static_cast<int32_t>(n * 8), kMemMovableZero);
  if (!h) return 0;
  auto* p = MemLockAs<uint8_t>(h);
  uint32_t i = 0;
  for (uint32_t r = e.owners; r && i < n; r = g_owners.Next(r), ++i) {
    OwnerEntry o;
    g_owners.Get(r, &o);
    PutOwnerRecord(p + i * 8, o);
  }
  MemUnlock(h);
  *out_size = n * 8;
  return h;
}

// Records are added behind the first, so A, B, C in the block are chained as A, C, B. Fewer than 8
// bytes at the end are ignored. If the owner table runs out of room, the chain built so far is
// returned.
uint32_t RebuildOwnerChain(const uint8_t* records, uint32_t size) {
  uint32_t first = 0;
  for (uint32_t at = 0; at + 8 <= size; at += 8) {
    const OwnerEntry o = GetOwnerRecord(records + at);
    // Only the two kinds of owner exist; a record of kind 0 would read as a free entry.
    if (o.kind != kOwnerVariable && o.kind != kOwnerContainer) continue;
    const uint32_t r = g_owners.Add(first, &o);
    if (!r) break;
    if (!first) first = r;
  }
  return first;
}

// first must be the head of the chain, for then Remove gives the record after it and the loop ends
// at 0. From the middle, Remove would give the one before.
void FreeOwnerChain(uint32_t first) {
  while (first) {
    const int64_t rest = g_owners.Remove(first, false);
    if (rest <= 0) break;
    first = static_cast<uint32_t>(rest);
  }
}

// ---------------------------------------------------------------------------------------------------
// Marks

void ClearObjectMarks() {
  for (uint32_t id = g_refs.Capacity(); id >= 1; --id) {
    RefEntry e;
    if (LoadRef(id, &e)) {
      e.mark = 0;
      g_refs.Put(id, &e);
    }
  }
}

// The mark is kept in the reference entry, so values that name the same object share it. Setting
// it tells no owner.
void SetObjectMark(const Value* value, uint16_t mark) {
  const uint32_t id = MappedId(value);
  RefEntry e;
  if (IsObjectValue(value) && LoadRef(id, &e)) {
    e.mark = mark;
    g_refs.Put(id, &e);
  }
}

uint16_t GetObjectMark(const Value* value) {
  RefEntry e;
  if (!IsObjectValue(value) || !LoadRef(MappedId(value), &e)) return 0;
  return e.mark;
}

// ---------------------------------------------------------------------------------------------------
// Save and restore

// Element access the list classes give the stored form (listutil.cpp).
int ListStoredSize(ObjectValue* object);
void ListWriteStored(ObjectValue* object, uint8_t* out);
int ListReadStored(ObjectValue* object, const uint8_t* in, uint32_t count);
void ListForgetStored(ObjectValue* object);

namespace {

// One byte for the type and three 32-bit numbers: the owner records' size, the element count and
// the size of one list.
constexpr uint32_t kStoredHeader = 13;

}  // namespace

// The block holds the header, the owner records and the data, in that order. A rect with one owner
// takes 13 + 8 + 16 = 37 bytes. The block is the caller's to free; 0 means that value names no
// object or that memory ran out.
MemHandle SaveObjectValue(const Value* value, uint32_t* out_size) {
  *out_size = 0;
  ObjectValue* object = GetValueObject(value);
  if (!object) return 0;
  const uint32_t id = MappedId(value);
  uint32_t owner_size = 0;
  MemHandle owners = FlattenOwnerChain(id, &owner_size);
  const bool numbers = object->kind == kValueRect || object->kind == kValuePoint;
  const uint32_t count = static_cast<uint32_t>(object->Count());
  const uint32_t list_size = count * (numbers ? 4 : 16);
  const uint32_t data_size = numbers ? list_size : static_cast<uint32_t>(ListStoredSize(object));
  const uint32_t total = kStoredHeader + owner_size + data_size;
  MemHandle h = MemAlloc(static_cast<int32_t>(total), kMemMovable);
  if (!h) {
    if (owners) MemFree(owners);
    return 0;
  }
  auto* p = MemLockAs<uint8_t>(h);
  p[0] = static_cast<uint8_t>(ValueType(value));
  StoreU32LE(p + 1, owner_size);
  StoreU32LE(p + 5, count);
  StoreU32LE(p + 9, list_size);
  if (owners) {
    std::memcpy(p + kStoredHeader, MemLock(owners), owner_size);
    MemUnlock(owners);
    MemFree(owners);
  }
  uint8_t* data = p + kStoredHeader + owner_size;
  if (numbers) {
    auto* r = static_cast<RectPointObject*>(object);
    for (uint32_t i = 0; i < count; ++i) StoreU32LE(data + 4 * i, static_cast<uint32_t>(r->numbers[i]));
  } else {
    ListWriteStored(object, data);
  }
  MemUnlock(h);
  *out_size = total;
  return h;
}

// Drops a map left by an earlier restore. From here until EndObjectRestore, an id taken from a
// value is read as a saved id and translated.
int BeginObjectRestore() {
  g_remap.Destroy();
  g_first_restored = 0;
  return g_remap.Create(sizeof(RemapEntry)) ? 0 : kErrNoMemory;
}

bool ObjectRestoreActive() { return g_remap.Exists(); }

// Without a map ids pass unchanged. With one, an unmapped id gives 0 and not whatever object now
// lives under the saved number.
uint32_t RemapObjectRef(uint32_t id) {
  if (!g_remap.Exists()) return id;
  RemapEntry m;
  g_remap.Get(id, &m);
  return m.state == kRemapLive ? m.new_id : 0;
}

// The saved id is itself the entry number, so a lookup needs no search. Saved id 300 in a table of
// 128 makes it grow by two steps of 128, to 384. An id that already has an entry is refused.
int AddObjectRemap(uint32_t saved_id, uint32_t new_id) {
  if (!g_remap.Exists() || saved_id < 1 || saved_id > IndexTable::kMaxEntries) return 0;
  RemapEntry m{kRemapLive, 0, new_id};
  if (!g_remap.AddAt(g_first_restored, saved_id, &m)) return 0;
  if (!g_first_restored) g_first_restored = saved_id;
  return 1;
}

// value comes in with its type and saved id. Only its serial and stamp are renewed, so its id has
// to be translated with RemapObjectRef while the map still exists. The block remains the caller's,
// on success as on failure.
int RestoreObjectValue(MemHandle block, int32_t block_size, Value* value) {
  if (!g_remap.Exists()) return kErrRestore;
  const int type = ValueType(value);
  if (!block || block_size <= 0 || !IsObjectType(type)) return kErrObject;
  const uint8_t* p = static_cast<const uint8_t*>(MemLock(block));
  if (!p) return kErrObject;
  // The smaller of the size the caller states and the size the block really has, so that an
  // overstated size cannot lead a read past the end.
  const uint32_t available = std::min<uint32_t>(static_cast<uint32_t>(block_size), static_cast<uint32_t>(MemSize(block)));
  // Every count and size is checked against the bytes that are there before anything is copied.
  const bool numbers = type == kValueRect || type == kValuePoint;
  bool ok = available >= kStoredHeader && p[0] == type;
  uint32_t owner_size = 0, count = 0, list_size = 0;
  if (ok) {
    owner_size = LoadU32LE(p + 1), count = LoadU32LE(p + 5), list_size = LoadU32LE(p + 9);
    const uint32_t expected_count = type == kValueRect ? 4 : type == kValuePoint ? 2 : count;
    // list_size covers one list, and the types from kValuePropList on carry a second of equal
    // size: three entries take 2 * 48 = 96 bytes. Sums are made in 64 bits so that large stored
    // sizes cannot wrap and pass the test.
    const uint64_t data_size = static_cast<uint64_t>(list_size) * (type >= kValuePropList ? 2 : 1);
    ok = owner_size % 8 == 0 && count == expected_count && count <= 32767 &&
         list_size == count * (numbers ? 4u : 16u) &&
         kStoredHeader + static_cast<uint64_t>(owner_size) + data_size <= available;
  }
  if (!ok) {
    MemUnlock(block);
    return kErrRestore;
  }
  ObjectValue* object = CreateObjectOfType(type, 0, nullptr);
  if (!object) {
    MemUnlock(block);
    return kErrRestore;
  }
  // Container ids in these records are still saved ids; EndObjectRestore translates them.
  const uint32_t owners = RebuildOwnerChain(p + kStoredHeader, owner_size);
  const uint8_t* data = p + kStoredHeader + owner_size;
  int copied = 0;
  if (numbers) {
    auto* r = static_cast<RectPointObject*>(object);
    for (uint32_t i = 0; i < count; ++i) r->numbers[i] = static_cast<int32_t>(LoadU32LE(data + 4 * i));
    copied = 1;
  } else {
    copied = ListReadStored(object, data, count);
  }
  MemUnlock(block);
  uint32_t id = 0;
  RefEntry e{};
  if (copied) {
    e.state = kRefLive;
    e.count = 1;
    e.object = object;
    e.stamp = CreationStamp();
    e.owners = owners;
    id = g_refs.Add(g_first_live, &e);
  }
  // Refused when the same saved id was restored before. The new entry is then taken out again, so
  // that one saved id never stands for two objects.
  if (id && !AddObjectRemap(ValueRefId(value), id)) {
    g_refs.Remove(id, false);
    id = 0;
  }
  if (!id) {
    FreeOwnerChain(owners);
    // The elements copied raw hold references that were never counted for this object.
    ListForgetStored(object);
    delete object;
    return kErrRestore;
  }
  if (!g_first_live) g_first_live = id;
  object->SetRefId(id);
  ValuePutU32(value, 6, object->serial);
  ValuePutU32(value, 10, e.stamp);
  return 0;
}

// Must run after the last object is restored, since an element or an owner record may name an
// object that came later. The map is used throughout the loop and destroyed at the end, after
// which ids count as they stand.
int EndObjectRestore() {
  if (!g_remap.Exists()) return 0;
  for (uint32_t saved = g_first_restored, guard = 0; saved && guard < IndexTable::kMaxEntries; ++guard) {
    RemapEntry m;
    const uint32_t next = g_remap.Get(saved, &m);
    RefEntry e;
    if (m.state == kRemapLive && LoadRef(m.new_id, &e)) {
      e.object->RemapElements();
      for (uint32_t r = e.owners, g2 = 0; r && g_owners.IsLive(r) && g2 < IndexTable::kMaxEntries; ++g2) {
        OwnerEntry o;
        const uint32_t after = g_owners.Get(r, &o);
        if (o.kind == kOwnerContainer) {
          // A container that was not restored becomes id 0, so a later report finds no object
          // there and ends.
          o.id = RemapObjectRef(o.id);
          // Put accepts the record because its first field, the kind, has not changed.
          g_owners.Put(r, &o);
        }
        r = after;
      }
    }
    saved = next;
  }
  g_remap.Destroy();
  g_first_restored = 0;
  return 0;
}
