/*
 * Keeps values in linear lists, property lists and events, and keeps track of which list holds
 * which object. A stored value goes in either as a copy or, in the taking variants, as the
 * caller's own bytes. An object element then gets an owner record naming the list, and the list's
 * own owners are notified of the change. The same owner records are walked upwards to refuse a
 * list that would end up inside itself. A property list is a list of keys with a second list of
 * values at matching positions, so an operation on one has to be repeated or undone on the other.
 */
#include "expr/listutil.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "base/sort.h"

namespace {

constexpr int kMaxNesting = 1000;

// An element's owner record is keyed by the id of the list holding it, so it can only be removed
// with the id it was added under; SetRefId redoes the records for that reason.
ObjectOwner ContainerRecord(uint32_t id) { return ObjectOwner{kOwnerContainer, id, 0}; }

// Goes by the value's type, which tells an event from a property list. The stored form further
// down goes by the object's kind, which is the same for both.
bool IsListValue(const Value* v) {
  const int t = ValueType(v);
  return t == kValueList || t == kValuePropList || t == kValueEvent;
}

struct WithinSearch {
  uint32_t candidate;
  int depth;
};

bool WithinStep(uint32_t container, void* context);

// Walks upwards, from a list to the containers that hold it, and comes back here through
// WithinStep for each container. The first test makes a list count as being within itself.
bool Within(uint32_t list_id, WithinSearch* s) {
  if (list_id == s->candidate) return true;
  // Owner records read back from a file can describe a cycle: the walk is bounded.
  if (++s->depth > kMaxNesting) return false;
  const bool found = ForEachContainer(list_id, WithinStep, s);
  --s->depth;
  return found;
}

bool WithinStep(uint32_t container, void* context) { return Within(container, static_cast<WithinSearch*>(context)); }

}  // namespace

// The storing methods pass their own list first and the value to be stored second. If A holds B,
// storing A into B asks IsListWithin(B, A): the walk goes from B up to A, answers 1, and the store
// is refused.
int IsListWithin(uint32_t list_id, uint32_t candidate_id) {
  WithinSearch s{candidate_id, 0};
  return Within(list_id, &s) ? 1 : 0;
}

// Only the low 16 bits of order choose the direction, and anything there but kDescending sorts
// ascending.
int CompareForSort(const void* a, const void* b, uint32_t order) {
  const int c = CompareValues(static_cast<const Value*>(a), static_cast<const Value*>(b));
  return (order & 0xFFFF) == kDescending ? -c : c;
}

// The list starts without an element array; CreateArray makes it when the first element is stored.
// Null means no memory or a type that is not a list's.
ObjectValue* CreateListObject(int type) {
  switch (type) {
    case kValueList: return new (std::nothrow) LinearList();
    case kValuePropList: return new (std::nothrow) PropertyList();
    case kValueEvent: return new (std::nothrow) EventList();
    default: return nullptr;
  }
}

namespace {
// The list and its elements' room in one allocation: the elements (then, for a property list, the
// values) follow the object.
template <typename List>
List* MakeWithRoom(uint32_t room, int arrays) {
  // For a property list with room 10 and 16-byte values this adds 10 * 16 * 2 = 320 bytes to the
  // object: keys in the first 160, values in the rest.
  const size_t bytes = sizeof(List) + size_t{room} * sizeof(Value) * static_cast<size_t>(arrays);
  void* memory = ::operator new(bytes, std::nothrow);
  if (!memory) return nullptr;
  auto* list = new (memory) List();
  auto* storage = static_cast<uint8_t*>(memory) + sizeof(List);
  list->CreateArrayIn(storage, room);
  // An event takes this branch too, because EventList derives from PropertyList. MakeListObject
  // must therefore pass 2 arrays for both, or the values would lie past the end of the block.
  if constexpr (std::is_base_of_v<PropertyList, List>) list->values.CreateArrayIn(storage + room * sizeof(Value), room);
  return list;
}
}  // namespace

ObjectValue* MakeListObject(int type, int room) {
  // Clamping comes before the cast to unsigned and the size sum: a request for 40000 gets room for
  // 32767, and zero or less falls through to a list without room.
  if (room > kMaxListElements) room = kMaxListElements;
  if (room < 1) return CreateListObject(type);
  const auto n = static_cast<uint32_t>(room);
  switch (type) {
    case kValueList: return MakeWithRoom<LinearList>(n, 1);
    case kValuePropList: return MakeWithRoom<PropertyList>(n, 2);
    case kValueEvent: return MakeWithRoom<EventList>(n, 2);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------------
// LinearList

LinearList::LinearList(uint8_t type, uint8_t k) : ObjectValue(type, k) {}

LinearList::~LinearList() {
  // From the last element to the first: an object element loses its owner record, then is released.
  // The array is locked once for the walk (releasing an element never touches this list's array).
  const uint32_t n = ArrayLock(&elements);
  // Counting down to 1 with an unsigned index ends cleanly at 0, and an empty list, where n is 0,
  // skips the loop.
  for (uint32_t i = n; i >= 1; --i) {
    const auto* at = static_cast<const Value*>(ArrayElementPtr(&elements, i));
    if (!at) break;
    // Plain values such as integers hold nothing to release, so the call is spared for them.
    if (ValueOwnsStorage(at)) Dropped(at);
  }
  ArrayUnlock(&elements);
  ArrayFree(&elements);
}

// The element array is made with the first element (or the first room asked for), and stays locked
// while it exists (its own counter then makes every element access a counter step rather than a lock of
// the block); growing it moves it with the lock kept.
int LinearList::MakeArray(uint32_t room) {
  if (!ArrayCreate(&elements, sizeof(Value), CompareForSort, room)) return 0;
  ArrayLock(&elements);
  return 1;
}

// Takes the same standing lock as MakeArray, since the other methods expect an existing array to
// be locked. When the array already exists, the storage passed in is left unused.
int LinearList::CreateArrayIn(void* storage, uint32_t room) {
  if (ArrayIsCreated(&elements)) return 1;
  if (!ArrayCreateInPlace(&elements, sizeof(Value), CompareForSort, storage, room)) return 0;
  ArrayLock(&elements);
  return 1;
}

// Must follow a store that succeeded: it records this list as an owner of the object and neither
// copies nor stores anything. Values that are not objects need no record.
void LinearList::Adopted(const Value* element) {
  if (IsObjectValue(element)) AddObjectOwner(ContainerRecord(ref_id), element);
}

void LinearList::Dropped(const Value* element) {
  // Works on a copy of the bytes because the destructors pass a pointer into the array itself, and
  // releasing takes a value it may change.
  Value v = *element;
  if (IsObjectValue(&v)) {
    ReleaseObjectElement(ref_id, &v);
  } else {
    FreeValue(&v);
  }
}

int LinearList::Count() { return static_cast<int>(ArrayCount(&elements)); }

// The bytes handed out still belong to the list, so the caller must not free them. Positions below
// 1 are refused before the cast, where -1 would turn into a huge unsigned position.
bool LinearList::PeekAt(int position, Value* out) {
  return position >= 1 && ArrayGetAt(&elements, static_cast<uint32_t>(position), out);
}

int LinearList::Init(int count, const Value* fill) {
  if (count > kMaxListElements) count = kMaxListElements;
  if (count < 1) return 0;
  // The array is made with room for the whole count at once, so appending that many elements need
  // not grow it.
  if (!CreateArray(static_cast<uint32_t>(count))) return kErrNoMemory;
  if (!ArrayAppendMany(&elements, static_cast<uint32_t>(count), nullptr)) return kErrNoMemory;
  if (fill) {
    for (int i = 1; i <= count; ++i) {
      Value copy;
      CopyValue(&copy, fill);
      ArraySetAt(&elements, static_cast<uint32_t>(i), &copy);
      Adopted(&copy);
    }
  }
  return 0;
}

int LinearList::GetAt(int position, Value* out) {
  Value element;
  if (!PeekAt(position, &element)) return kErrObject;
  // Unlike PeekAt, this gives the caller a copy that is the caller's to free.
  return CopyValue(out, &element);
}

int LinearList::SetAt(int position, const Value* value) {
  if (position < 1 || position > kMaxListElements) return kErrObject;
  // Past the end a store is an insertion, which also pads any gap.
  if (position > Count()) return InsertAt(position, value);
  Value old;
  PeekAt(position, &old);
  // Storing an equal value ends here, with the old element kept and no owner notified.
  if (ValuesEqual(&old, value)) return 0;
  if (IsListValue(value) && IsListWithin(ref_id, RemapObjectRef(ValueRefId(value)))) return kErrObject;
  Value copy;
  const int err = CopyValue(&copy, value);
  if (err) {
    FreeValue(&copy);
    return err;
  }
  // The copy is complete before the array is touched, so a failed copy or store leaves the old
  // element in place and only the copy has to be freed.
  if (!ArraySetAt(&elements, static_cast<uint32_t>(position), &copy)) {
    FreeValue(&copy);
    return kErrNoMemory;
  }
  // The old element is released only after the new one is in its place, so the list does not hold
  // a released value while Dropped runs.
  Dropped(&old);
  Adopted(&copy);
  NotifyObjectOwners(ref_id);
  return 0;
}

int LinearList::StorePlainAt(int position, const Value* value) {
  // The array's own fields: the interpreter stores into lists element by element.
  const int count = static_cast<int>(elements.count);
  // Only positions up to count + 1 are handled: with 3 elements, 4 appends and 5 gives -1, because
  // padding is left to SetAt. A list whose array is not made yet also goes that way, since only
  // CreateArray makes it.
  if (position < 1 || position > count + 1 || !ArrayIsCreated(&elements)) return -1;
  if (position <= count) {
    auto* at = static_cast<Value*>(ArrayElementPtr(&elements, static_cast<uint32_t>(position)));
    if (!at) return -1;
    if (ValuesEqual(at, value)) return 0;
    // The old bytes are saved before being overwritten, because Dropped needs them afterwards to
    // release the element.
    const Value old = *at;
    *at = *value;
    Dropped(&old);
  } else if (count >= kMaxListElements || !ArrayAppend(&elements, value)) {
    return -1;
  }
  NotifyObjectOwners(ref_id);
  return 0;
}

// On success adopted tells who owns the value's bytes: 1 when they were stored as they are, 0 when
// the position was past the end and InsertAt stored a copy, so that the original is still the
// caller's.
int LinearList::PutAt(int position, Value* value, int* adopted) {
  if (adopted) *adopted = 0;
  if (position < 1 || position > kMaxListElements) return kErrObject;
  if (position > Count()) return InsertAt(position, value);
  Value old;
  PeekAt(position, &old);
  if (!ArraySetAt(&elements, static_cast<uint32_t>(position), value)) return kErrNoMemory;
  FreeValue(&old);
  if (adopted) *adopted = 1;
  return 0;
}

// Containment is checked before anything is allocated or copied. On an error the copy has already
// been freed, so the caller has nothing to clean up.
int LinearList::CopyForStore(const Value* value, Value* copy) {
  if (IsListValue(value) && IsListWithin(ref_id, RemapObjectRef(ValueRefId(value)))) return kErrObject;
  if (!CreateArray()) return kErrNoMemory;
  const int err = CopyValue(copy, value);
  if (err) FreeValue(copy);
  return err;
}

int LinearList::InsertAt(int position, const Value* value) {
  const int count = Count();
  if (count >= kMaxListElements || position < 1 || position > kMaxListElements) return kErrObject;
  Value copy;
  if (const int err = CopyForStore(value, &copy)) return err;
  // A position past the end pads the list with integer zeros up to it.
  int padded = 0;
  if (position > count + 1) {
    Value zero;
    ClearValue(&zero);
    SetValueInteger(0, &zero);
    // With 2 elements and position 5 this gives 5 - 1 - 2 = 2 zeros, at positions 3 and 4, and the
    // new element lands at 5.
    padded = position - 1 - count;
    if (!ArrayAppendMany(&elements, static_cast<uint32_t>(padded), &zero)) padded = -1;
  }
  // The resulting count is checked as well as the return value: in the example above it must be 5,
  // while inserting at 2 in a list of 2 must give 3.
  if (padded < 0 || !ArrayInsertAt(&elements, static_cast<uint32_t>(position), &copy) ||
      Count() != (position > count ? position : count + 1)) {
    // Leave the list as it was.
    while (Count() > count) ArrayDeleteAt(&elements, ArrayCount(&elements));
    FreeValue(&copy);
    return kErrNoMemory;
  }
  Adopted(&copy);
  NotifyObjectOwners(ref_id);
  return 0;
}

int LinearList::Append(const Value* value) {
  if (Count() >= kMaxListElements) return kErrObject;
  Value copy;
  if (const int err = CopyForStore(value, &copy)) return err;
  if (!ArrayAppend(&elements, &copy)) {
    FreeValue(&copy);
    return kErrNoMemory;
  }
  // The new element may break the order, so Search must go back to comparing one by one. AddSorted
  // depends on this being the only thing Append does to sort_order, and puts the old value back.
  sort_order = kUnsorted;
  Adopted(&copy);
  NotifyObjectOwners(ref_id);
  return 0;
}

int LinearList::AppendTaken(Value* value) { return AppendTakenMany(value, 1); }

int LinearList::AppendTakenMany(Value* taken, int n) {
  // One look serves the whole batch: appending gives owner records to the elements, not to this
  // list, and the list itself is refused as an element.
  const bool alone = ObjectOwnerChain(ref_id) == 0;
  for (int i = 0; i < n; ++i)
    if (const int err = AppendTaken(&taken[i], alone)) return err;
  return 0;
}

int LinearList::AppendTaken(Value* value, bool alone) {
  // Only what a copy would keep as it is can be taken: a text held elsewhere is copied into a block of
  // its own, and a dead reference is refused by the copy.
  const int type = ValueType(value);
  // The fallback for what cannot be taken. The original is freed only when Append succeeded, which
  // keeps the promise that a refused value stays the caller's.
  const auto copied = [&] {
    const int err = Append(value);
    if (!err) FreeValue(value);
    return err;
  };
  if (type == kValueString && ValueTextKind(value) != kTextInline && ValueTextKind(value) != kTextBlock) return copied();
  if (Count() >= kMaxListElements) return kErrObject;
  const bool object = IsObjectType(type);
  if (object && IsListValue(value)) {
    // A list in no other list can only be within the element by being it.
    const uint32_t candidate = RemapObjectRef(ValueRefId(value));
    if (alone ? candidate == ref_id : IsListWithin(ref_id, candidate) != 0) return kErrObject;
  }
  if (object) {
    // Three outcomes: above 0 the list now has its owner record and the bytes can be stored, 0
    // means the object has to go through a copy, and below 0 it is refused.
    const int adopted = AdoptObjectElement(ref_id, value);
    if (adopted == 0) return copied();
    if (adopted < 0) return kErrObject;
  }
  if (!CreateArray() || !ArrayAppend(&elements, value)) {
    // The owner record was made before the append, so it has to be withdrawn when the append
    // fails.
    if (object) RemoveObjectOwner(ContainerRecord(ref_id), value);
    return kErrNoMemory;
  }
  sort_order = kUnsorted;
  if (!alone) NotifyObjectOwners(ref_id);
  // The array now holds these bytes. The caller's value is cleared, not freed, because freeing it
  // would release what the list has just taken.
  ClearValue(value);
  return 0;
}

int LinearList::DeleteAt(int position) {
  Value old;
  if (!PeekAt(position, &old)) return kErrObject;
  if (!ArrayDeleteAt(&elements, static_cast<uint32_t>(position))) return kErrObject;
  // The element's bytes were saved before the deletion. The owner record goes first, the owners
  // are told next, and the value is freed last.
  if (IsObjectValue(&old)) RemoveObjectOwner(ContainerRecord(ref_id), &old);
  NotifyObjectOwners(ref_id);
  FreeValue(&old);
  return 0;
}

int LinearList::Search(int from, int to, const Value* value) {
  const int count = Count();
  // A to below 1 or past the end means up to the last element, while a from outside the list finds
  // nothing.
  if (to < 1 || to > count) to = count;
  if (from < 1 || from > count || from > to) return 0;
  if (from == 1 && sort_order != kUnsorted) {
    // The binary search covers the whole list, so it is used only from position 1, and the upper
    // limit is applied to its result. In 5, 7, 7, 9 a hit on position 3 steps back to 2; with to =
    // 1 the answer is then 0.
    uint32_t p = ArrayBinarySearch(&elements, value, nullptr, sort_order);
    if (!p) return 0;
    // The first of the run of equal elements.
    Value e;
    while (p > 1 && PeekAt(static_cast<int>(p - 1), &e) && CompareValues(value, &e) == 0) --p;
    return static_cast<int>(p) <= to ? static_cast<int>(p) : 0;
  }
  // Comparing never changes the list, so the array stays locked for the whole walk.
  if (!ArrayLock(&elements)) return 0;
  int found = 0;
  for (int i = from; i <= to && !found; ++i) {
    const auto* e = static_cast<const Value*>(ArrayElementPtr(&elements, static_cast<uint32_t>(i)));
    if (e && CompareValues(e, value) == 0) found = i;
  }
  ArrayUnlock(&elements);
  return found;
}

namespace {

// Context for sorting positions instead of elements. It holds a raw pointer into the array, so it
// is valid only while MakeSortPermutation keeps the array locked.
struct PermutationSort {
  const uint8_t* elements;
  uint32_t stride;
  uint32_t order;
};

int ComparePositions(const void* a, const void* b, void* context) {
  const auto* s = static_cast<const PermutationSort*>(context);
  const uint32_t pa = LoadU32LE(a), pb = LoadU32LE(b);
  // Positions count from 1 and the bytes from 0, hence the subtraction.
  return CompareForSort(s->elements + (pa - 1) * s->stride, s->elements + (pb - 1) * s->stride, s->order);
}

}  // namespace

// Sorts a list of positions and leaves the elements alone, so that a property list can apply one
// order to both keys and values. For 30, 10, 20 ascending the result is 2, 3, 1.
uint32_t* LinearList::MakeSortPermutation(int order) {
  const uint32_t n = ArrayCount(&elements);
  // An empty list still allocates one entry, so null means no memory and nothing else.
  auto* positions = new (std::nothrow) uint32_t[n ? n : 1];
  if (!positions) return nullptr;
  for (uint32_t i = 0; i < n; ++i) positions[i] = i + 1;
  if (n > 1 && ArrayLock(&elements)) {
    PermutationSort s{elements.data, elements.stride, static_cast<uint32_t>(order)};
    // The value order is not transitive between texts and numbers: this quicksort stays in bounds with
    // such an order, where the standard library's sorts need a strict weak ordering.
    QuickSortWith(positions, n, sizeof(uint32_t), ComparePositions, &s);
    ArrayUnlock(&elements);
  }
  return positions;
}

void LinearList::Permute(const uint32_t* permutation, uint32_t n) {
  if (n < 2 || !ArrayLock(&elements)) return;
  // Follow each cycle of the permutation, exchanging elements.
  auto* done = new (std::nothrow) bool[n]();
  if (done) {
    for (uint32_t start = 0; start < n; ++start) {
      if (done[start]) continue;
      uint32_t i = start;
      // The first element of a cycle is held aside, which leaves a hole that each later element
      // moves into. With permutation 2, 3, 1 on 30, 10, 20: 30 is held, 10 moves to the first
      // place, 20 to the second, and 30 closes the cycle in the third.
      Value held;
      std::memcpy(&held, elements.data + i * elements.stride, sizeof(Value));
      while (true) {
        done[i] = true;
        const uint32_t from = permutation[i] - 1;
        if (from == start) {
          std::memcpy(elements.data + i * elements.stride, &held, sizeof(Value));
          break;
        }
        std::memcpy(elements.data + i * elements.stride, elements.data + from * elements.stride, sizeof(Value));
        i = from;
      }
    }
    delete[] done;
  }
  ArrayUnlock(&elements);
}

int LinearList::Sort(int order) {
  if (order != kAscending && order != kDescending) return 0;
  uint32_t* permutation = MakeSortPermutation(order);
  if (!permutation) return 0;
  Permute(permutation, ArrayCount(&elements));
  delete[] permutation;
  sort_order = static_cast<uint32_t>(order);
  return 0;
}

int LinearList::AddSorted(const Value* value) {
  const int count = Count();
  if (count >= kMaxListElements) return 0;
  if (sort_order != kUnsorted) {
    for (int i = 1; i <= count; ++i) {
      Value e;
      PeekAt(i, &e);
      const int c = CompareValues(&e, value);
      // Stops at the first element that does not sort before the value, so an equal value goes in
      // front of its equals: adding 20 to 10, 20, 30 returns position 2.
      if (sort_order == kAscending ? c >= 0 : c <= 0) return InsertAt(i, value) == 0 ? i : 0;
    }
  }
  // Append marks the list unsorted, but here the value belongs at the end, either because every
  // element sorts before it or because the list has no order, so the earlier state is put back.
  const uint32_t order = sort_order;
  const int err = Append(value);
  sort_order = order;
  return err == 0 ? Count() : 0;
}

// Position is both the start and the answer: a caller goes on by adding 1 to it. The value handed
// out is the element's own bytes, not a copy, and on 0 neither output has been changed.
int LinearList::NextObjectElement(int* position, Value* out) {
  const int count = Count();
  if (*position < 1 || *position > count) return 0;
  for (int i = *position; i <= count; ++i) {
    Value e;
    if (PeekAt(i, &e) && IsObjectValue(&e)) {
      *position = i;
      *out = e;
      return 1;
    }
  }
  return 0;
}

void LinearList::SetRefId(uint32_t id) {
  // Elements given at creation carry owner records of the id the list had then.
  if (id != ref_id) {
    const uint32_t old = ref_id;
    for (int i = 1; i <= Count(); ++i) {
      Value e;
      if (PeekAt(i, &e) && IsObjectValue(&e)) {
        RemoveObjectOwner(ContainerRecord(old), &e);
        // The list carries its new id while the new record is added, then goes back to the old one
        // for the next element's removal.
        ref_id = id;
        AddObjectOwner(ContainerRecord(id), &e);
        ref_id = old;
      }
    }
  }
  ref_id = id;
}

void LinearList::RemapElements() {
  for (int i = 1; i <= Count(); ++i) {
    Value e;
    if (!PeekAt(i, &e) || !IsObjectValue(&e)) continue;
    const uint32_t id = RemapObjectRef(ValueRefId(&e));
    ValuePutU32(&e, 2, id);
    // The element now names the object as made in this run.
    StampObjectValue(&e);
    ArraySetAt(&elements, static_cast<uint32_t>(i), &e);
  }
}

int LinearList::Reserve(int n) {
  if (n > kMaxListElements) n = kMaxListElements;
  // Nothing to reserve counts as success. A request above the list limit has just been cut down to
  // it and can succeed as well.
  if (n < 1) return 1;
  if (!ArrayIsCreated(&elements)) return CreateArray(static_cast<uint32_t>(n));
  return ArrayReserve(&elements, static_cast<uint32_t>(n));
}

void LinearList::ForgetElements() { ArrayFree(&elements); }

int LinearList::AppendRaw(const Value* value) {
  if (!CreateArray()) return 0;
  return ArrayAppend(&elements, value) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// PropertyList

PropertyList::PropertyList(uint8_t type) : LinearList(type, kValuePropList) {}

PropertyList::~PropertyList() {
  // The value list goes first (its destructor runs after this body only for the key part, so empty the
  // values here explicitly to keep the order: values, then keys).
  // The array is locked once for the walk, as the element list's own destructor does.
  const uint32_t n = ArrayLock(&values.elements);
  for (uint32_t i = n; i >= 1; --i) {
    const void* at = ArrayElementPtr(&values.elements, i);
    if (!at) break;
    if (ValueOwnsStorage(static_cast<const Value*>(at))) values.Dropped(static_cast<const Value*>(at));
  }
  ArrayUnlock(&values.elements);
  values.ForgetElements();
}

int PropertyList::Init(int count, const Value* fill) {
  const int err = values.Init(count, fill);
  if (err) return err;
  return LinearList::Init(count, nullptr);
}

// One permutation, made from the keys alone, is applied to both lists, which keeps each value with
// its key.
int PropertyList::Sort(int order) {
  if (order != kAscending && order != kDescending) return 0;
  uint32_t* permutation = MakeSortPermutation(order);
  if (!permutation) return 0;
  Permute(permutation, ArrayCount(&elements));
  values.Permute(permutation, ArrayCount(&values.elements));
  delete[] permutation;
  sort_order = static_cast<uint32_t>(order);
  return 0;
}

int PropertyList::DeleteAt(int position) {
  const int err = LinearList::DeleteAt(position);
  if (err) return err;
  return values.DeleteAt(position);
}

void PropertyList::SetRefId(uint32_t id) {
  // Both lists carry the same id, so an object among the values is recorded as held by the
  // property list, and containment checks and notifications made by the values list work for the
  // whole.
  values.SetRefId(id);
  LinearList::SetRefId(id);
}

void PropertyList::RemapElements() {
  LinearList::RemapElements();
  values.RemapElements();
}

int PropertyList::Reserve(int n) { return LinearList::Reserve(n) && values.Reserve(n); }

int PropertyList::SetPropertyAt(int position, const Value* value, const Value* key) {
  const int err = SetAt(position, key);
  if (err) return err;
  return values.SetAt(position, value);
}

int PropertyList::GetPropertyAt(int position, Value* out_value, Value* out_key) {
  const int err = GetAt(position, out_key);
  if (err) return err;
  return values.GetAt(position, out_value);
}

int PropertyList::InsertPropertyAt(int position, const Value* value, const Value* key) {
  int err = InsertAt(position, key);
  if (err) return err;
  err = values.InsertAt(position, value);
  // Only the key has gone in at this point. The call names LinearList because PropertyList's own
  // DeleteAt would also remove a value that belongs to another key.
  if (err) LinearList::DeleteAt(position);
  return err;
}

int PropertyList::AppendProperty(const Value* value, const Value* key) {
  int err = Append(key);
  if (err) return err;
  err = values.Append(value);
  if (err) LinearList::DeleteAt(Count());
  return err;
}

int PropertyList::AppendPropertyTaken(Value* value, const Value* key) { return AppendPropertiesTaken(value, key, 1); }

int PropertyList::AppendPropertiesTaken(Value* taken, const Value* keys, int n) {
  const bool alone = ObjectOwnerChain(ref_id) == 0;
  for (int i = 0; i < n; ++i) {
    const Value* key = &keys[i];
    int err = 0;
    // Text and objects need a real copy or an owner record, and a list with owners must notify
    // them, so these cases go through Append. Other keys are stored as their bytes.
    if (ValueType(key) == kValueString || IsObjectValue(key) || !alone) {
      err = Append(key);
    } else if (Count() >= kMaxListElements) {
      err = kErrObject;
    } else if (!CreateArray() || !ArrayAppend(&elements, key)) {
      err = kErrNoMemory;
    } else {
      // A key whose bytes are its copy, into a list nobody is to be told about: Append without its copy.
      sort_order = kUnsorted;
    }
    if (!err) {
      // The flag was found for the property list's id and holds for values too, because SetRefId
      // gives both lists the same id. Only the value is taken; the key stays the caller's.
      err = values.AppendTaken(&taken[i], alone);
      if (err) LinearList::DeleteAt(Count());
    }
    if (err) return err;
  }
  return 0;
}

int PropertyList::AddPropertySorted(const Value* value, const Value* key) {
  // The key alone decides the position, and the value then follows it there. A result of 0 means
  // nothing was added.
  const int p = AddSorted(key);
  if (!p) return 0;
  if (values.InsertAt(p, value) != 0) {
    LinearList::DeleteAt(p);
    return 0;
  }
  return p;
}

// ---------------------------------------------------------------------------------------------------
// Stored form of the lists' elements (read and written by the object layer)

int ListStoredSize(ObjectValue* object) {
  const int n = object->Count();
  // Each element takes 16 bytes, and a property list stores keys and values: 3 properties need 2 *
  // 3 * 16 = 96 bytes. Events count as property lists here because the test is on kind.
  return (object->kind == kValuePropList ? 2 : 1) * n * 16;
}

// The buffer must have the room ListStoredSize gives. All keys come first, then all values, and
// ListReadStored expects that order.
void ListWriteStored(ObjectValue* object, uint8_t* out) {
  auto* list = static_cast<LinearList*>(object);
  const int n = list->Count();
  for (int i = 1; i <= n; ++i, out += 16) list->PeekAt(i, reinterpret_cast<Value*>(out));
  if (object->kind == kValuePropList) {
    auto* values = &static_cast<PropertyList*>(object)->values;
    for (int i = 1; i <= n; ++i, out += 16) values->PeekAt(i, reinterpret_cast<Value*>(out));
  }
}

namespace {
// Elements are appended raw, so no owner records are made and no owner is notified.
int ReadRaw(LinearList* list, const uint8_t* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Value v;
    ReadStoredValue(&v, in + 16 * i, 1);
    if (!list->AppendRaw(&v)) {
      for (uint32_t j = 1; j <= ArrayCount(&list->elements); ++j) {
        Value e;
        ArrayGetAt(&list->elements, j, &e);
        if (!IsObjectValue(&e)) FreeValue(&e);
      }
      list->ForgetElements();
      return 0;
    }
  }
  return 1;
}
}  // namespace

int ListReadStored(ObjectValue* object, const uint8_t* in, uint32_t count) {
  auto* list = static_cast<LinearList*>(object);
  if (!ReadRaw(list, in, count)) return 0;
  if (object->kind == kValuePropList) {
    auto* values = &static_cast<PropertyList*>(object)->values;
    // The values start right after the keys, so with 3 properties they begin at byte 48.
    if (!ReadRaw(values, in + 16 * count, count)) {
      list->ForgetElements();
      return 0;
    }
  }
  return 1;
}

void ListForgetStored(ObjectValue* object) {
  // Rectangles and points are not LinearList objects, so they must leave before the cast below.
  if (object->kind == kValueRect || object->kind == kValuePoint) return;
  static_cast<LinearList*>(object)->ForgetElements();
  if (object->kind == kValuePropList) static_cast<PropertyList*>(object)->values.ForgetElements();
}
