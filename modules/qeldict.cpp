// Kivo dictionaries and lists.
#include "modules/qeldict.h"

#include <algorithm>
#include <cstring>

namespace {

// Implements reference-counted dictionaries keyed by interned names, and singly linked lists of
// such dictionaries. Public calls turn a key into its interned pointer first, so that Search can
// halve over addresses; insertion keeps the entries in address order and QelDictSort restores it.
// A value sits in the entry's word or in its own block, and QelDictReleaseEntry undoes whichever
// applies. Lists link elements through the dictionary's own next field and hold one reference per
// element, so a dictionary can be in only one list at a time.
QelResult DictQuery(QelDict* d, const QelGuid* iid, void** out) { return QelQuerySelf(d, &kIidQelDict, iid, out); }

// Modules call by slot number, so the order here is part of the interface. The table's address
// also serves as the mark by which QelDictPut recognises a dictionary.
const QelProc kDictOps[] = {
    reinterpret_cast<QelProc>(&DictQuery),       reinterpret_cast<QelProc>(&QelDictAddRef),
    reinterpret_cast<QelProc>(&QelDictRelease),  reinterpret_cast<QelProc>(&QelDictReserve),
    reinterpret_cast<QelProc>(&QelDictPutNewDict), reinterpret_cast<QelProc>(&QelDictGet),
    reinterpret_cast<QelProc>(&QelDictPut),      reinterpret_cast<QelProc>(&QelDictRemove),
    reinterpret_cast<QelProc>(&QelDictCount),    reinterpret_cast<QelProc>(&QelDictGetAt),
    reinterpret_cast<QelProc>(&QelDictGetInfo),  reinterpret_cast<QelProc>(&QelDictInternKey),
};

// Wraps a void function so that its slot returns a defined result.
int32_t ListClearOp(QelList* l) {
  QelListClear(l);
  return 0;
}
int32_t ListPushOp(QelList* l, QelDict* e) {
  QelListPush(l, e);
  return 0;
}
int32_t ListReverseOp(QelList* l) {
  QelListReverse(l);
  return 0;
}

const QelProc kListOps[] = {
    reinterpret_cast<QelProc>(&QelQueryNone),      reinterpret_cast<QelProc>(&QelListAddRef),
    reinterpret_cast<QelProc>(&QelListRelease), reinterpret_cast<QelProc>(&ListClearOp),
    reinterpret_cast<QelProc>(&ListPushOp),     reinterpret_cast<QelProc>(&ListReverseOp),
    reinterpret_cast<QelProc>(&QelListRemove),  reinterpret_cast<QelProc>(&QelListIndexOf),
    reinterpret_cast<QelProc>(&QelListFirst),   reinterpret_cast<QelProc>(&QelListNext),
};

// Search by halving; gives the index of the key, or -1 with *insert at the insertion point.
int32_t Search(const QelDict* d, const char* key, int32_t* insert) {
  // The range is lo up to but not including hi. With 4 entries the first probe is (0 + 4 - 1) / 2
  // = 1; a larger key sets lo to 2 and the next probe is 2.
  int32_t lo = 0, hi = d->count;
  const auto k = reinterpret_cast<uintptr_t>(key);
  while (lo < hi) {
    int32_t mid = (lo + hi - 1) / 2;
    const auto m = reinterpret_cast<uintptr_t>(d->entries[mid].key);
    if (k == m) return mid;
    if (k < m) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // Here lo is the first entry with a higher address, or count when there is none; inserting there
  // keeps the order.
  if (insert) *insert = lo;
  return -1;
}

// Capacity must be at least count. The old array is freed only after the copy, so a failed
// allocation leaves the dictionary as it was.
QelResult Grow(QelDict* d, int32_t capacity) {
  if (capacity > kQelDictMaxEntries) return kQelOutOfMemory;
  auto* array = static_cast<QelDictEntry*>(QelAlloc(d->allocator, static_cast<size_t>(capacity) * sizeof(QelDictEntry)));
  if (!array) return kQelOutOfMemory;
  if (d->count) std::memcpy(array, d->entries, static_cast<size_t>(d->count) * sizeof(QelDictEntry));
  QelFree(d->allocator, d->entries);
  d->entries = array;
  d->capacity = static_cast<int16_t>(capacity);
  return kQelOk;
}

}  // namespace

int32_t QelDictTypeSize(uint8_t type) {
  switch (type) {
    case 1:
    case 2:
      return static_cast<int32_t>(sizeof(void*));
    case 3:
    case 4:
      return 4;
    case 5:
    case 10:
    case 11:
      return 8;
    case 6:
      return 1;
    case 7:
    case 12:
      return 16;
    default:
      return 0;
  }
}

// A negative capacity is treated like 0. The caller owns the one reference and gives it back with
// QelDictRelease.
QelDict* NewQelDict(QelAllocator* a, QelSymbolTable* symbols, int32_t capacity) {
  if (capacity <= 0) capacity = 4;
  if (capacity > kQelDictMaxEntries) return nullptr;
  auto* d = static_cast<QelDict*>(QelAlloc(a, sizeof(QelDict)));
  if (!d) return nullptr;
  d->entries = static_cast<QelDictEntry*>(QelAlloc(a, static_cast<size_t>(capacity) * sizeof(QelDictEntry)));
  if (!d->entries) {
    QelFree(a, d);
    return nullptr;
  }
  d->ops = kDictOps;
  d->allocator = a;
  d->next = nullptr;
  d->symbols = symbols;
  d->refs = 1;
  d->capacity = static_cast<int16_t>(capacity);
  d->count = 0;
  return d;
}

uint32_t QelDictAddRef(QelDict* d) { return static_cast<uint32_t>(SaturatingIncrement(d->refs)); }

uint32_t QelDictRelease(QelDict* d) {
  // A count at the ceiling no longer tells how many references exist, so it is not lowered again.
  if (d->refs == INT32_MAX) return static_cast<uint32_t>(d->refs);
  if (--d->refs > 0) return static_cast<uint32_t>(d->refs);
  // The values must go first: releasing them still needs the allocator and the entries array.
  QelDictClear(d);
  QelFree(d->allocator, d->entries);
  d->entries = nullptr;
  d->ops = kQelDeadTable;
  QelFree(d->allocator, d);
  return 0;
}

// Gives up what an entry holds but does not take it out of the array; that is the caller's part.
// Type and size must still be those it was stored with, since they decide between object, block
// and plain word.
void QelDictReleaseEntry(QelDict* d, QelDictEntry* e) {
  if ((e->type == 1 || e->type == 2) && e->value) QelRelease(reinterpret_cast<void*>(e->value));
  const uint8_t was = e->holds;
  if (e->holds) --e->holds;
  // Only the last hold frees a block: a type 5 value of 8 bytes is freed here, a type 3 value of 4
  // bytes has nothing to free.
  if (was == 1 && QelDictValueInBlock(e->type, e->size)) QelFree(d->allocator, reinterpret_cast<void*>(e->value));
  e->value = 0;
}

QelResult QelDictReserve(QelDict* d, int32_t n) {
  if (n <= d->capacity) return kQelOk;
  return Grow(d, n);
}

QelResult QelDictPutNewDict(QelDict* d, QelDict** out, const char* key) {
  if (out) *out = nullptr;
  QelDict* child = NewQelDict(d->allocator, d->symbols, 4);
  if (!child) return kQelOutOfMemory;
  QelResult r = QelDictPut(d, 1, &child, 0, key);
  // The child starts with one reference and a successful put adds another; this drops the first.
  // The pointer handed out is therefore borrowed from the entry, and after a failed put this
  // release frees the child.
  QelDictRelease(child);
  if (r == kQelOk && out) *out = child;
  return r;
}

QelDictEntry* QelDictFind(QelDict* d, const char* interned) {
  if (!interned) return nullptr;
  int32_t at = Search(d, interned, nullptr);
  return at < 0 ? nullptr : &d->entries[at];
}

QelResult QelDictGet(QelDict* d, uint8_t type, void* buffer, int32_t size, const char* key) {
  const char* k = InternName(d->symbols, key);
  if (!k) return kQelOutOfMemory;
  QelDictEntry* e = QelDictFind(d, k);
  if (!e) return kQelKeyNotFound;
  if (e->type != type) return kQelWrongType;
  if (size < static_cast<int32_t>(e->size)) return kQelWrongSize;
  // For types 1 and 2 the bytes copied are the object's pointer, and no reference is added for the
  // caller.
  if (e->size) std::memcpy(buffer, QelDictValueBytes(e), e->size);
  return kQelOk;
}

// The new entry is completed before the array is touched, so a failure leaves the existing entries
// unchanged. Objects gain a reference; other data is copied.
QelResult QelDictPut(QelDict* d, uint8_t type, const void* data, int32_t size, const char* key) {
  if (type < 1 || type > 12) return kQelWrongType;
  const char* k = InternName(d->symbols, key);
  if (!k) return kQelOutOfMemory;
  int32_t length;
  if (type == 8) {
    if (size < 1 || size > 0xFFFF) return kQelWrongSize;
    length = size;
  } else if (type == 9) {
    if (!data) return kQelBadArgument;
    // The scan is capped, and the terminator counts towards the length: abc takes 4 bytes and fits
    // the value word, abcd takes 5 and gets a block.
    length = static_cast<int32_t>(strnlen(static_cast<const char*>(data), 0x10000)) + 1;
    if (length > 0xFFFF || (size != 0 && size < length)) return kQelWrongSize;
  } else {
    length = QelDictTypeSize(type);
    // Size 0 means the type's own size; any other value must match it exactly.
    if (size != 0 && size != length) return kQelWrongSize;
  }
  if (length && !data) return kQelBadArgument;
  QelDictEntry entry{k, 0, static_cast<uint16_t>(length), type, 0};
  if (type == 1 || type == 2) {
    void* object = nullptr;
    // The data argument is the address of a pointer to the object, not the object itself.
    std::memcpy(&object, data, sizeof object);
    if (!object) return kQelBadArgument;
    // A nested value is saved with its contents: it must be one of our dictionaries.
    if (type == kDictTypeDict && static_cast<QelObject*>(object)->ops != kDictOps) return kQelWrongType;
    entry.value = reinterpret_cast<uintptr_t>(object);
    QelAddRef(object);
  } else if (QelDictValueInBlock(type, entry.size)) {
    void* block = QelAlloc(d->allocator, static_cast<size_t>(length));
    if (!block) return kQelOutOfMemory;
    std::memcpy(block, data, static_cast<size_t>(length));
    entry.value = reinterpret_cast<uintptr_t>(block);
  } else if (length) {
    // The word began as 0, so bytes beyond a short value stay zero.
    std::memcpy(&entry.value, data, static_cast<size_t>(length));
  }
  entry.holds = 1;
  int32_t insert = 0;
  int32_t at = Search(d, k, &insert);
  if (at >= 0) {
    // The old value goes only once the new one is in place: it may be what holds the new one alive.
    QelDictEntry old = d->entries[at];
    d->entries[at] = entry;
    QelDictReleaseEntry(d, &old);
    return kQelOk;
  }
  if (d->count == d->capacity) {
    QelResult r = Grow(d, d->capacity + 4);
    if (r != kQelOk) {
      // The entry never reached the array, so its reference or block must be given back here.
      QelDictReleaseEntry(d, &entry);
      return r;
    }
  }
  // With 5 entries and insert 2, three entries move up to 3..5; inserting at the end moves none.
  // The index found before growing still holds, because Grow keeps the order.
  std::memmove(&d->entries[insert + 1], &d->entries[insert],
               static_cast<size_t>(d->count - insert) * sizeof(QelDictEntry));
  d->entries[insert] = entry;
  ++d->count;
  return kQelOk;
}

QelResult QelDictRemove(QelDict* d, const char* key) {
  const char* k = InternName(d->symbols, key);
  if (!k) return kQelOutOfMemory;
  int32_t at = Search(d, k, nullptr);
  if (at < 0) return kQelKeyNotFound;
  // The entry is copied out and the gap closed before the release, which may run an object's code
  // that comes back to this dictionary.
  QelDictEntry old = d->entries[at];
  std::memmove(&d->entries[at], &d->entries[at + 1], static_cast<size_t>(d->count - at - 1) * sizeof(QelDictEntry));
  --d->count;
  QelDictReleaseEntry(d, &old);
  return kQelOk;
}

int32_t QelDictCount(QelDict* d, int32_t* out) {
  if (out) *out = d->count;
  return d->count;
}

// Indexes follow key addresses, not spelling, and shift with each insertion or removal.
QelResult QelDictGetAt(QelDict* d, int32_t index, uint8_t* type, uint16_t* size, const char** key) {
  if (index < 0 || index >= d->count) return kQelKeyNotFound;
  const QelDictEntry& e = d->entries[index];
  if (type) *type = e.type;
  if (size) *size = e.size;
  if (key) *key = e.key;
  return kQelOk;
}

QelResult QelDictGetInfo(QelDict* d, uint8_t* type, uint16_t* size, const char* key) {
  const char* k = InternName(d->symbols, key);
  if (!k) return kQelOutOfMemory;
  QelDictEntry* e = QelDictFind(d, k);
  if (!e) return kQelKeyNotFound;
  if (type) *type = e->type;
  if (size) *size = e->size;
  return kQelOk;
}

const char* QelDictInternKey(QelDict* d, const char* text) { return InternName(d->symbols, text); }

QelResult QelDictGetCopy(QelDict* d, const char* key, void** block, int32_t* size) {
  *block = nullptr;
  if (size) *size = 0;
  const char* k = InternName(d->symbols, key);
  if (!k) return kQelOutOfMemory;
  QelDictEntry* e = QelDictFind(d, k);
  if (!e) return kQelKeyNotFound;
  // The caller owns this block and must free it through the same allocator. A copied object
  // pointer carries no reference of its own.
  void* copy = QelAlloc(d->allocator, e->size);
  if (!copy) return kQelOutOfMemory;
  if (e->size) std::memcpy(copy, QelDictValueBytes(e), e->size);
  *block = copy;
  if (size) *size = e->size;
  return kQelOk;
}

void QelDictClear(QelDict* d) {
  // Releasing a nested object may reach back into this dictionary: take the entries out first.
  while (d->count > 0) {
    // Taking from the end avoids shifting entries; the array and its capacity are kept for reuse.
    QelDictEntry e = d->entries[--d->count];
    QelDictReleaseEntry(d, &e);
  }
}

// Entries of the type stay in place with key and type but size 0, so a later QelDictGet finds
// them, succeeds and copies nothing.
void QelDictDropType(QelDict* d, uint8_t type) {
  for (int32_t i = 0; i < d->count; ++i) {
    QelDictEntry& e = d->entries[i];
    if (e.type != type || !e.holds) continue;
    QelDictEntry old = e;
    // Emptied before the release, so that code reached from there does not see the old value and a
    // later release finds nothing to free.
    e.value = 0;
    e.size = 0;
    e.holds = 0;
    QelDictReleaseEntry(d, &old);
  }
}

void QelDictSort(QelDict* d) {
  // Until this has run on entries that are out of address order, the halving search can miss keys
  // that are present.
  std::sort(d->entries, d->entries + d->count, [](const QelDictEntry& a, const QelDictEntry& b) {
    return reinterpret_cast<uintptr_t>(a.key) < reinterpret_cast<uintptr_t>(b.key);
  });
}

// ---- Lists.

QelList* NewQelList(QelAllocator* a) {
  auto* l = static_cast<QelList*>(QelAlloc(a, sizeof(QelList)));
  if (!l) return nullptr;
  l->ops = kListOps;
  l->allocator = a;
  l->refs = 1;
  l->head = nullptr;
  return l;
}

uint32_t QelListAddRef(QelList* l) { return static_cast<uint32_t>(SaturatingIncrement(l->refs)); }

uint32_t QelListRelease(QelList* l) {
  if (l->refs == INT32_MAX) return static_cast<uint32_t>(l->refs);
  if (--l->refs > 0) return static_cast<uint32_t>(l->refs);
  QelListClear(l);
  l->ops = kQelDeadTable;
  QelFree(l->allocator, l);
  return 0;
}

void QelListClear(QelList* l) {
  while (QelDict* e = l->head) {
    l->head = e->next;
    // The link is cut before the release, as that may free the element or leave it alive with
    // other holders.
    e->next = nullptr;
    QelDictRelease(e);
  }
}

// Adds at the front: pushing A, B, C gives C, B, A, which QelListReverse turns into A, B, C. The
// element must not be in a list already, since its link is overwritten.
void QelListPush(QelList* l, QelDict* element) {
  element->next = l->head;
  QelDictAddRef(element);
  l->head = element;
}

// Moves each element from the old head to the front of the new chain; only links change, so no
// reference counts are touched.
void QelListReverse(QelList* l) {
  QelDict* reversed = nullptr;
  while (QelDict* e = l->head) {
    l->head = e->next;
    e->next = reversed;
    reversed = e;
  }
  l->head = reversed;
}

int32_t QelListRemove(QelList* l, QelDict* element) {
  // Walking the address of each link lets the head be removed like any other element. The match is
  // by pointer, not by contents.
  for (QelDict** link = &l->head; *link; link = &(*link)->next) {
    if (*link == element) {
      *link = element->next;
      element->next = nullptr;
      QelDictRelease(element);
      return 0;
    }
  }
  return -1;
}

int32_t QelListIndexOf(QelList* l, QelDict* element, int32_t* index) {
  int32_t i = 0;
  for (QelDict* e = l->head; e; e = e->next, ++i) {
    if (e == element) {
      if (index) *index = i;
      return 0;
    }
  }
  return -1;
}

int32_t QelListFirst(QelList* l, QelListIter* it) {
  // Without an iterator this only tells whether the list has an element.
  if (!it) return l->head ? 0 : -1;
  it->current = l->head;
  it->following = l->head ? l->head->next : nullptr;
  return it->current ? 0 : -1;
}

// Goes on from the saved element without reading the list, so that saved element must still be
// alive and linked when this is called.
int32_t QelListNext(QelList*, QelListIter* it) {
  it->current = it->following;
  it->following = it->current ? it->current->next : nullptr;
  return it->current ? 0 : -1;
}
