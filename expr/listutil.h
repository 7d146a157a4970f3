// Linear lists, property lists and events: the list operations in their slots, the property-list
// operations that keep keys and values together, sorting and searching in the value order, and the
// refusal to let a list contain itself.
#pragma once
#include <cstdint>

#include "base/sa.h"
#include "expr/listref.h"

// A list never holds more elements than this.
constexpr int kMaxListElements = 32767;

enum ListSortOrder : uint32_t { kUnsorted = 0, kAscending = 1, kDescending = 2 };

class LinearList : public ObjectValue {
 public:
  explicit LinearList(uint8_t value_type = kValueList, uint8_t kind = kValueList);
  ~LinearList() override;
  // Lists made with their element room may be larger than their class (MakeListObject): every list is
  // given back whole, whatever its size.
  static void operator delete(void* p) noexcept { ::operator delete(p); }

  int Search(int from, int to, const Value* value) override;
  int SetAt(int position, const Value* value) override;
  int PutAt(int position, Value* value, int* adopted) override;
  int GetAt(int position, Value* out) override;
  int Count() override;
  int Init(int count, const Value* fill) override;
  int Sort(int order) override;
  int AddSorted(const Value* value) override;
  int InsertAt(int position, const Value* value) override;
  int Append(const Value* value) override;
  int DeleteAt(int position) override;
  int NextObjectElement(int* position, Value* out) override;
  void SetRefId(uint32_t id) override;
  void RemapElements() override;

  // The element's 16 bytes without a copy; false outside 1..count.
  bool PeekAt(int position, Value* out);
  // Moves the elements so that position i receives the element at permutation[i - 1].
  void Permute(const uint32_t* permutation, uint32_t n);
  // The sorted order of the positions 1..n (null when no memory); free with delete[].
  uint32_t* MakeSortPermutation(int order);
  // Empties the list without releasing the elements (they were never counted for it).
  void ForgetElements();
  // Appends an element's raw bytes (no copy, no owner record); 0 when the array cannot grow.
  int AppendRaw(const Value* value);
  // SetAt of a value whose copy is its bytes (neither a string nor an object) at a position of the
  // list or just past its end: what SetAt does, without its copy, containment check and owner record.
  // -1, with nothing done, where SetAt must decide (padding, a full list, no room).
  int StorePlainAt(int position, const Value* value);
  // Room for n elements in all, so that adding up to n grows nothing; 0 when there is no memory.
  int Reserve(int n);
  // Makes the element array in storage that was allocated with the list, room elements long.
  int CreateArrayIn(void* storage, uint32_t room);
  // Append of a value the caller gives up: what Append and then freeing the value do, without the copy.
  // The value is left cleared when taken; on an error it stays the caller's.
  int AppendTaken(Value* value);
  // The same, told whether the list has no owner records (ObjectOwnerChain), as a caller that just
  // looked knows.
  int AppendTaken(Value* value, bool alone);
  // AppendTaken of n elements in turn; the first error stops it, and the elements from the one refused
  // on stay the caller's.
  int AppendTakenMany(Value* taken, int n);

  uint32_t sort_order = kUnsorted;
  DynArray elements{};

 protected:
  int CreateArray(uint32_t room = 0) { return ArrayIsCreated(&elements) ? 1 : MakeArray(room); }

 private:
  int MakeArray(uint32_t room);
  // The copy of a value the list is to hold: refused (8004) when the value is a list that is this one
  // or contains it; the copy's own error otherwise.
  int CopyForStore(const Value* value, Value* copy);
  void Adopted(const Value* element);  // owner record for an element the list now holds

 public:
  // An element's owner record removed and the element released.
  void Dropped(const Value* element);
};

class PropertyList : public LinearList {
 public:
  explicit PropertyList(uint8_t value_type = kValuePropList);
  ~PropertyList() override;

  int WriteElements(FlexBuffer* out, const TextFormat& format) override;
  int Init(int count, const Value* fill) override;
  int Sort(int order) override;
  int DeleteAt(int position) override;
  void SetRefId(uint32_t id) override;
  void RemapElements() override;

  int SetPropertyAt(int position, const Value* value, const Value* key);
  int GetPropertyAt(int position, Value* out_value, Value* out_key);
  int InsertPropertyAt(int position, const Value* value, const Value* key);
  int AppendProperty(const Value* value, const Value* key);
  int AddPropertySorted(const Value* value, const Value* key);
  // Room for n properties, keys and values alike.
  int Reserve(int n);
  // AppendProperty of a value the caller gives up (see AppendTaken).
  int AppendPropertyTaken(Value* value, const Value* key);
  // AppendPropertyTaken of n keys and values in turn, stopping as AppendTakenMany does.
  int AppendPropertiesTaken(Value* taken, const Value* keys, int n);

  LinearList values;
};

class EventList : public PropertyList {
 public:
  EventList() : PropertyList(kValueEvent) {}
};

// A new list, property list or event whose first room elements (and as many keys) live in the list's
// own allocation, so that a list of known size is one block; null when the type is not a list's or there
// is no memory.
ObjectValue* MakeListObject(int type, int room);

// 1 when the candidate is the list itself or (directly or through other lists) contains it.
int IsListWithin(uint32_t list_id, uint32_t candidate_id);
// The comparison of the sort: CompareValues of two elements, negated for a descending order.
int CompareForSort(const void* a, const void* b, uint32_t order);
