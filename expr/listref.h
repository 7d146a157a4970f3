// Object values: the reference table through which values of types 5 to 9 reach their shared objects,
// reference counts, owner records and change notification, the object classes with their operations in
// slot order, rect and point objects, and the stored form with save, restore and remap.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/byteio.h"
#include "base/flexmem.h"
#include "base/mem32_w.h"
#include "expr/eval.h"

// Errors of the object layer.
constexpr int kErrNoMemory = 8;
constexpr int kErrObject = 8004;     // wrong type, position out of range, full list, dead reference
constexpr int kErrRestore = 8006;    // no restore under way, or an object that could not be restored
constexpr int kErrDeadCopy = 8010;   // copy of a value whose object is dead

// Fixed-size entries in one movable block, chained both ways (1-based entry numbers, 0 = none). The
// first u16 of an entry's data is non-zero while the entry is live.
class IndexTable {
 public:
  // Tables never hold more than this many entries.
  static constexpr uint32_t kMaxEntries = 32768;

  bool Create(uint16_t data_size);
  void Destroy();
  bool Exists() const { return block_ != 0; }
  uint32_t Capacity() const { return static_cast<uint32_t>(capacity_); }

  int Grow(uint32_t minimum);
  uint32_t Add(uint32_t previous, const void* data);
  uint32_t AddAt(uint32_t previous, uint32_t entry, const void* data);
  // Gives the first entry of the rest of the entry's chain, found by walking back; callers that keep
  // their chain's first entry pass walk_back false and use the result only when the entry was first.
  int64_t Remove(uint32_t entry, bool walk_back = true);
  uint32_t Get(uint32_t entry, void* out) const;
  int Put(uint32_t entry, const void* data);
  uint32_t Find(uint32_t first, const void* data) const;
  uint32_t Next(uint32_t entry) const;
  uint32_t Previous(uint32_t entry) const;
  bool IsLive(uint32_t entry) const;

 private:
  uint8_t* At(uint32_t entry) const;  // valid while nothing grows the table
  static void CopyEntryData(void* to, const void* from, uint16_t size);

 public:
  // Get of a table whose entries are T, with the copy's size known where it is inlined.
  template <typename T>
  uint32_t GetAs(uint32_t entry, T* out) const {
    if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_) || data_size_ != sizeof(T)) {
      std::memset(out, 0, sizeof(T));
      return 0;
    }
    const uint8_t* p = At(entry);
    std::memcpy(out, p + 8, sizeof(T));
    return LoadU32LE(p);
  }
  // The data bytes of an entry of a table whose entries are T, read in place; null where GetAs gives
  // nothing. For reads of a field or two, where a copy of the whole entry would be read back at once.
  template <typename T>
  const uint8_t* DataOf(uint32_t entry) const {
    if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_) || data_size_ != sizeof(T)) return nullptr;
    return At(entry) + 8;
  }
  // The table keeps its block locked, so that the address stays put and entries are reached without a
  // handle lookup.
  MemHandle block_ = 0;
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  uint32_t first_free_ = 0;
  uint16_t data_size_ = 0;
  uint16_t entry_size_ = 0;
};

// An owner record: kind 1, a variable {scope word, variable id}; kind 2, a containing object {its
// reference id, 0}. Stored as 8 bytes.
struct ObjectOwner {
  uint16_t kind;
  uint32_t id;
  uint16_t variable;
};
constexpr uint16_t kOwnerVariable = 1;
constexpr uint16_t kOwnerContainer = 2;

// Punctuation of the text forms: string-table entries 8048 + n.
enum ListPunctuation : uint16_t {
  kPunctOpenBracket = 0,
  kPunctCloseBracket = 1,
  kPunctComma = 2,
  kPunctColon = 3,
  kPunctRectOpen = 4,
  kPunctCloseParen = 5,
  kPunctPointOpen = 6,
};
// The text of a punctuation entry (8048 + n).
const char* ListPunctuationText(uint16_t n);

// How a text form is written.
struct TextFormat {
  int use_default_format;
  uint32_t format_flags;
  int quote;          // escape CR, tab, double quote and backslash inside strings
  uint8_t separator;  // 0: the object's own separator punctuation; else this character and a blank
};

// The abstract object: every class begins with the same header. Slots 0 to 14 in order.
class ObjectValue {
 public:
  ObjectValue(uint8_t value_type, uint8_t kind);
  virtual ~ObjectValue() = default;
  ObjectValue(const ObjectValue&) = delete;
  ObjectValue& operator=(const ObjectValue&) = delete;

  // Slots 0-2: the text form, shared by every class (slot 1 is the property lists' own).
  virtual int WriteText(FlexBuffer* out, const TextFormat& format);
  virtual int WriteElements(FlexBuffer* out, const TextFormat& format);
  virtual int WriteElement(FlexBuffer* out, int position, int not_last, const TextFormat& format);
  // Slots 3-7.
  virtual int Search(int from, int to, const Value* value) = 0;
  virtual int SetAt(int position, const Value* value) = 0;
  virtual int PutAt(int position, Value* value, int* adopted) = 0;
  virtual int GetAt(int position, Value* out) = 0;
  virtual int Count() = 0;
  // Slots 8-14.
  virtual int Init(int count, const Value* fill);
  virtual int Sort(int order);
  virtual int AddSorted(const Value* value);
  virtual int InsertAt(int position, const Value* value);
  virtual int Append(const Value* value);
  virtual int DeleteAt(int position);
  virtual int NextObjectElement(int* position, Value* out);

  // Sets the reference id (both parts of a property list).
  virtual void SetRefId(uint32_t id) { ref_id = id; }
  // Rewrites every object element's id through the restore map (a restore's last step).
  virtual void RemapElements() {}

  uint8_t value_type;  // the Value type that refers to it (5 to 9)
  uint8_t kind;        // 5 rect, 6 point, 7 linear list, 8 property list and event
  uint32_t ref_id = 0;
  uint16_t open_punct = 0, close_punct = 0, separator_punct = 0;
  uint32_t serial;  // stands for the object's address in the values that refer to it
};

void SetObjectKind(ObjectValue* object, uint8_t kind);

// Rect and point: four or two numbers.
class RectPointObject : public ObjectValue {
 public:
  RectPointObject(uint8_t value_type, uint16_t numbers);
  int Search(int from, int to, const Value* value) override;
  int SetAt(int position, const Value* value) override;
  int PutAt(int position, Value* value, int* adopted) override;
  int GetAt(int position, Value* out) override;
  int Count() override { return number_count; }
  int InsertAt(int, const Value*) override { return kErrObject; }
  int Append(const Value*) override { return kErrObject; }
  int DeleteAt(int) override { return kErrObject; }

  uint16_t number_count;
  int32_t numbers[4] = {0, 0, 0, 0};
};
class RectObject : public RectPointObject {
 public:
  RectObject() : RectPointObject(kValueRect, 4) {}
};
class PointObject : public RectPointObject {
 public:
  PointObject() : RectPointObject(kValuePoint, 2) {}
};

// An entry of the reference table. It lives only in memory, so the object is a host pointer and the
// count is 32 bits wide: a count that saturated would let releases free an object that still has
// holders.
struct ObjectRefEntry {
  uint16_t state;  // 3 = live
  uint16_t mark;   // save mark
  uint32_t count;
  ObjectValue* object;
  uint32_t stamp;   // creation DateTime
  uint32_t owners;  // first record of the owner chain, 0 = none
};

// The table's reads are inline: every list store reads the object's entry and its owner chain.
inline uint8_t* IndexTable::At(uint32_t entry) const {
  return data_ + static_cast<size_t>(entry - 1) * entry_size_;
}


inline bool IndexTable::IsLive(uint32_t entry) const {
  if (!block_ || entry < 1 || entry > static_cast<uint32_t>(capacity_)) return false;
  return LoadU16LE(At(entry) + 8) != 0;
}


// Objects and references.
ObjectValue* CreateObjectOfType(int type, int count, const Value* fill);
ObjectValue* NewObjectValue(int type, int count, Value* value);
// A new empty list, property list or event made with room for room elements in the same allocation,
// for a caller that knows how many it is about to add; null for another type or when there is no memory.
ObjectValue* NewListValue(int type, int room, Value* value);
int64_t AddRefValue(const Value* value);
int64_t ReleaseValue(const Value* value);
ObjectValue* GetValueObject(const Value* value);
// The live object behind a reference id (mapped while a restore is under way), or null.
ObjectValue* GetObjectById(uint32_t id);
uint32_t IsSameLiveObject(const Value* value);
// The table entry of an object value (its id mapped while a restore is under way); 1 when live.
int GetRefEntry(const Value* value, ObjectRefEntry* out);
// Writes an entry back (only over an entry whose state word matches); 1 when written.
int PutRefEntry(const Value* value, const ObjectRefEntry* entry);
// Writes the object's serial and creation stamp, as the table holds them for the value's id, into the value.
void StampObjectValue(Value* value);
// The reference count of a live object, 0 for a dead reference.
uint32_t ObjectRefCount(const Value* value);
int InitObjectTables();
void FreeObjectTables();
// Number of live objects.
uint32_t LiveObjectCount();

// Owners and notification.
int AddObjectOwner(const ObjectOwner& owner, const Value* value);
int RemoveObjectOwner(const ObjectOwner& owner, const Value* value);
int AddVariableOwner(uint32_t scope, uint16_t variable, const Value* value);
int RemoveVariableOwner(uint32_t scope, uint16_t variable, const Value* value);
void NotifyObjectOwners(uint32_t ref_id);
// The first owner record of a live object; 0 when it has none or is dead. An object no variable holds and
// no container holds has nobody to tell of a change, and no element given to it can contain it.
uint32_t ObjectOwnerChain(uint32_t ref_id);
// The container's owner record added to the object an element names, the element checked in the same
// look: 1 when added; 0, with nothing done, for a dead reference or one whose object is of another type;
// -1 when the owner table is full.
int AdoptObjectElement(uint32_t container, const Value* element);
// What a container letting go of an object element does: the element's owner record for the container
// removed (unless the object goes with this release, owner chain and all), then the reference released.
void ReleaseObjectElement(uint32_t container, const Value* element);
MemHandle FlattenOwnerChain(uint32_t ref_id, uint32_t* out_size);
uint32_t RebuildOwnerChain(const uint8_t* records, uint32_t size);
void FreeOwnerChain(uint32_t first);
// Calls fn for each container (owner of kind 2) of the object; stops when fn gives true.
bool ForEachContainer(uint32_t ref_id, bool (*fn)(uint32_t container, void* context), void* context);

// Save marks.
void ClearObjectMarks();
void SetObjectMark(const Value* value, uint16_t mark);
uint16_t GetObjectMark(const Value* value);

// Save and restore.
MemHandle SaveObjectValue(const Value* value, uint32_t* out_size);
int BeginObjectRestore();
int RestoreObjectValue(MemHandle block, int32_t block_size, Value* value);
uint32_t RemapObjectRef(uint32_t id);
int AddObjectRemap(uint32_t saved_id, uint32_t new_id);
int EndObjectRestore();
bool ObjectRestoreActive();

// Rect and point accessors; the setters notify the owners.
void GetRectCoords(ObjectValue* rect, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void SetRectCoords(ObjectValue* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
void GetPointCoords(ObjectValue* point, int32_t* x, int32_t* y);
void SetPointCoords(ObjectValue* point, int32_t x, int32_t y);
