#include "base/dmlist.h"

#include <cstring>

#include "base/lockcount.h"

namespace {

uint32_t g_next_id = 1;
RecordListNestedFn g_nested = nullptr;

// Nested lists are display groups inside groups; a deeper chain can only be a list that holds itself.
constexpr int kMaxNesting = 256;

uint32_t OffsetOf(const RecordList* list, const uint8_t* record) { return static_cast<uint32_t>(record - list->base); }

// A record at offset o is whole when its size word is a real size and its trailing word lies inside
// the records, before the terminator.
uint8_t* RecordAt(const RecordList* list, uint32_t o) {
  if (o < 2 || uint64_t{o} + 4 > list->used) return nullptr;
  uint16_t size = ListRecordSize(list->base + o);
  if (size < kRecordHeader || uint64_t{o} + size + 4 > list->used) return nullptr;
  return list->base + o;
}

// The caller's size word rounded up to even and written back; 0 for a size no record can have.
uint16_t RoundedSize(void* record) {
  uint16_t size = ListRecordSize(record);
  if (size < kRecordHeader || size > kRecordMaxSize) return 0;
  uint16_t rounded = static_cast<uint16_t>((size + 1) & ~1);
  SetListRecordSize(record, rounded);
  return rounded;
}

// Copies the caller's record (of original_size bytes) to dest with a fresh id and its trailing word.
uint32_t PlaceRecord(uint8_t* dest, const void* record, uint16_t original_size, uint16_t rounded) {
  std::memcpy(dest, record, original_size);
  if (rounded > original_size) dest[original_size] = 0;
  SetListRecordSize(dest, rounded);
  uint32_t id = NewRecordListId();
  StoreU32LE(dest + 2, id);
  StoreU16LE(dest + rounded, rounded);
  return id;
}

uint8_t* FindDeep(const RecordList* list, uint32_t id, int depth) {
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
    if (ListRecordId(r) == id) return r;
    RecordList* nested = g_nested && depth < kMaxNesting ? g_nested(r) : nullptr;
    if (!nested || nested == list || !RecordListLock(nested)) continue;
    uint8_t* found = FindDeep(nested, id, depth + 1);
    RecordListUnlock(nested);
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

int RecordListInit(RecordList* list) {
  *list = RecordList{};
  return 1;
}

void RecordListFree(RecordList* list) {
  CountedFree(list->handle, list->locks);
  *list = RecordList{};
}

uint8_t* RecordListLock(RecordList* list) { return CountedLock(list->handle, list->locks, list->base); }

void RecordListUnlock(RecordList* list) { CountedUnlock(list->handle, list->locks, list->base); }

uint8_t* RecordListFirst(const RecordList* list) {
  if (!list->handle || !list->base || list->used < 5) return nullptr;
  return RecordAt(list, 2);
}

uint8_t* RecordListLast(const RecordList* list) {
  if (!list->handle || !list->base || list->used < 5) return nullptr;
  uint16_t size = LoadU16LE(list->base + list->used - 4);
  if (size < kRecordHeader || size + 4u > list->used) return nullptr;
  return RecordAt(list, list->used - 4 - size);
}

uint8_t* RecordListNext(const RecordList* list, const uint8_t* record) {
  if (!list->base || !record) return nullptr;
  return RecordAt(list, OffsetOf(list, record) + ListRecordSize(record) + 2);
}

uint8_t* RecordListPrev(const RecordList* list, const uint8_t* record) {
  if (!list->base || !record) return nullptr;
  uint32_t o = OffsetOf(list, record);
  if (o < 4) return nullptr;
  uint16_t size = LoadU16LE(list->base + o - 2);
  if (size < kRecordHeader || size + 2u > o) return nullptr;
  return RecordAt(list, o - 2 - size);
}

uint8_t* RecordListFindId(const RecordList* list, uint32_t id) {
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
    if (ListRecordId(r) == id) return r;
  }
  return nullptr;
}

uint8_t* RecordListFindIdDeep(const RecordList* list, uint32_t id) { return FindDeep(list, id, 0); }

int RecordListGrow(RecordList* list, uint32_t count) {
  bool created = false;
  if (!list->handle) {
    list->handle = MemAlloc(4, kMemMovableZero);
    if (!list->handle) return 0;
    list->used = 4;
    list->locks = 0;
    list->base = nullptr;
    created = true;
  }
  const int64_t need = int64_t{list->used} + count;
  if (MemSize(list->handle) >= need) return 1;  // room left by an earlier growth or a removal
  // Half as much again of slack, so that n additions cost linear time; the exact size when that much
  // cannot be had.
  const int64_t roomy = need + need / 2;
  if (roomy <= 0x7FFFFFFF && CountedResize(list->handle, roomy, kMemMovable, list->locks, list->base)) return 1;
  if (CountedResize(list->handle, need, kMemMovable, list->locks, list->base)) return 1;
  if (created) RecordListFree(list);
  return 0;
}

uint8_t* RecordListAppendSpace(RecordList* list, uint32_t size) {
  if (size < kRecordHeader || size > kRecordMaxSize || !RecordListGrow(list, size + 2)) return nullptr;
  uint8_t* base = RecordListLock(list);
  if (!base) return nullptr;
  uint32_t old = list->used;
  list->used = old + size + 2;
  StoreU16LE(base + old - 2 + size, static_cast<uint16_t>(size));
  StoreU16LE(base + list->used - 2, 0);
  // The old terminator stays in place until the caller fills the record, so a walk meanwhile ends
  // before the new space.
  return base + old - 2;
}

uint32_t RecordListAdd(RecordList* list, void* record) {
  uint16_t original = ListRecordSize(record);
  uint16_t rounded = RoundedSize(record);
  if (!rounded) return 0;
  uint8_t* space = RecordListAppendSpace(list, rounded);
  if (!space) return 0;
  uint32_t id = PlaceRecord(space, record, original, rounded);
  RecordListUnlock(list);
  return id;
}

uint32_t RecordListInsertBefore(RecordList* list, uint32_t id, void* record) {
  uint16_t original = ListRecordSize(record);
  uint16_t rounded = RoundedSize(record);
  if (!rounded) return 0;
  uint32_t old_used = list->handle ? list->used : 4;
  uint8_t* space = RecordListAppendSpace(list, rounded);
  if (!space) return 0;
  uint8_t* before = RecordListFindId(list, id);
  uint8_t* dest = space;
  // Only a record of the list as it was can be moved up: a damaged list's walk may reach into the new space.
  if (before && OffsetOf(list, before) < old_used) {
    uint32_t o = OffsetOf(list, before);
    std::memmove(before + rounded + 2, before, old_used - o);
    dest = before;
  }
  uint32_t new_id = PlaceRecord(dest, record, original, rounded);
  RecordListUnlock(list);
  return new_id;
}

int RecordListRemoveBytes(RecordList* list, uint32_t offset, uint32_t count) {
  if (!list->base || offset < 2 || uint64_t{offset} + count + 2 > list->used) return 0;
  std::memmove(list->base + offset, list->base + offset + count, list->used - offset - count);
  list->used -= count;
  return 1;
}

uint32_t NewRecordListId() {
  if (g_next_id == 0) g_next_id = 1;  // 0 is the failure result of add and insert
  return g_next_id++;
}

void SetNextRecordListId(uint32_t value) { g_next_id = value; }

void RecordListSetNestedLists(RecordListNestedFn nested) { g_nested = nested; }
