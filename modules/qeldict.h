// Kivo dictionaries (interned name -> typed value, sorted by the key's address) and the ordered lists of
// dictionaries that form the levels of the module registry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "modules/kivo_abi.h"
#include "modules/qelmem.h"

constexpr int32_t kQelDictMaxEntries = 32767;  // the counts are i16

struct QelDict;

// A value of at most 4 bytes lives in the value word (its bytes from the lowest address); types 1 and 2 keep
// the object's pointer there; every other value points at a block of size bytes from the allocator.
struct QelDictEntry {
  const char* key;
  uintptr_t value;
  uint16_t size;
  uint8_t type;
  uint8_t holds;
};

struct QelDict {
  const QelProc* ops;
  QelAllocator* allocator;  // no reference held
  QelDict* next;            // the link while the dictionary is an element of a list
  QelSymbolTable* symbols;
  int32_t refs;
  int16_t capacity;
  int16_t count;
  QelDictEntry* entries;
};

struct QelList {
  const QelProc* ops;
  QelAllocator* allocator;
  int32_t refs;
  QelDict* head;
};
// The following element is taken before the current one is handed out, so the current one may be removed.
struct QelListIter {
  QelDict* current;
  QelDict* following;
};

// The size a type stores (0 for the types whose size the caller gives: 8 and 9).
int32_t QelDictTypeSize(uint8_t type);
inline bool QelDictValueInBlock(uint8_t type, uint16_t size) { return type != 1 && type != 2 && size > 4; }

// Capacity 0 means 4. One reference, or null.
QelDict* NewQelDict(QelAllocator* a, QelSymbolTable* symbols, int32_t capacity);
uint32_t QelDictAddRef(QelDict* d);
uint32_t QelDictRelease(QelDict* d);
QelResult QelDictReserve(QelDict* d, int32_t n);
QelResult QelDictPutNewDict(QelDict* d, QelDict** out, const char* key);
QelResult QelDictGet(QelDict* d, uint8_t type, void* buffer, int32_t size, const char* key);
QelResult QelDictPut(QelDict* d, uint8_t type, const void* data, int32_t size, const char* key);
QelResult QelDictRemove(QelDict* d, const char* key);
int32_t QelDictCount(QelDict* d, int32_t* out);
QelResult QelDictGetAt(QelDict* d, int32_t index, uint8_t* type, uint16_t* size, const char** key);
QelResult QelDictGetInfo(QelDict* d, uint8_t* type, uint16_t* size, const char* key);
const char* QelDictInternKey(QelDict* d, const char* text);
// A fresh allocator block with a copy of the value.
QelResult QelDictGetCopy(QelDict* d, const char* key, void** block, int32_t* size);
void QelDictClear(QelDict* d);
void QelDictDropType(QelDict* d, uint8_t type);
// The entry of an interned key, or null.
QelDictEntry* QelDictFind(QelDict* d, const char* interned);
// The address of an entry's value bytes.
inline const void* QelDictValueBytes(const QelDictEntry* e) {
  return QelDictValueInBlock(e->type, e->size) ? reinterpret_cast<const void*>(e->value)
                                               : static_cast<const void*>(&e->value);
}
void QelDictReleaseEntry(QelDict* d, QelDictEntry* e);
// Sorts the entries by key (after loading).
void QelDictSort(QelDict* d);

QelList* NewQelList(QelAllocator* a);
uint32_t QelListAddRef(QelList* l);
uint32_t QelListRelease(QelList* l);
void QelListClear(QelList* l);
void QelListPush(QelList* l, QelDict* element);
void QelListReverse(QelList* l);
int32_t QelListRemove(QelList* l, QelDict* element);
int32_t QelListIndexOf(QelList* l, QelDict* element, int32_t* index);
int32_t QelListFirst(QelList* l, QelListIter* it);
int32_t QelListNext(QelList* l, QelListIter* it);

// Reference counts stop at their ceiling instead of wrapping (the object then stays alive).
inline int32_t SaturatingIncrement(int32_t& count) {
  if (count < INT32_MAX) ++count;
  return count;
}
