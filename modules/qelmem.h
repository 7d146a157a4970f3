// The Kivo library's memory and names: system blocks, the sub-allocator that serves the library's many
// small blocks from chunks, the table of operations a destroyed library object is left with, and the symbol
// table in which every dictionary key is interned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "modules/kivo_abi.h"

// A movable, zero-filled, locked global block (null on failure); given back by its address.
void* TakeSystemBlock(size_t size);
void GiveSystemBlock(void* address);

// Block headers and chunk headers take 16 bytes so that every user area is 16-aligned; sizes are rounded
// up to 16. A free remainder smaller than a header and one 16-byte unit is not split off.
constexpr size_t kQelBlockHeader = 16;
constexpr size_t kQelChunkHeader = 16;
constexpr size_t kQelMinSplit = 32;
constexpr int64_t kQelDefaultChunkSize = 65536;
constexpr int64_t kQelDefaultLargeThreshold = 4096;
constexpr uint32_t kQelAllocatorTag = 0xca110c99;
// Freed blocks up to this many 16-byte units wait in a list of their exact size (linked through the spare
// word of their header) and are given out again from there first.
constexpr int kQelFreeClasses = 272;

struct QelAllocator {
  const QelProc* ops;
  uint32_t tag;
  int32_t count;
  uint32_t host_word;
  void* parent;  // an allocator interface (slots 3 and 4); one reference held
  uint8_t* chunks;
  uint8_t* rover;
  uint8_t* rover_end;
  int64_t chunk_size;
  int64_t large_threshold;
  uint8_t* free_lists[kQelFreeClasses];
};

// 0 for chunk size or threshold means the defaults. One reference, or null.
QelAllocator* NewQelAllocator(int64_t chunk_size, int64_t large_threshold, void* parent, uint32_t host_word);
void* QelAlloc(QelAllocator* a, size_t size);
void QelFree(QelAllocator* a, void* p);
uint32_t QelAllocatorAddRef(QelAllocator* a);
uint32_t QelAllocatorRelease(QelAllocator* a);
// Whether p lies inside one of the allocator's chunks.
bool QelAllocatorOwns(const QelAllocator* a, const void* p);
char* QelCopyText(QelAllocator* a, const char* text);

// Query interface of an object that offers no interface to ask for: clears out, 0x80040004.
QelResult QelQueryNone(const void* self, const QelGuid* iid, void** out);
// Query interface of an object with one interface of its own: IUnknown or that id give the object itself,
// with a reference added through its slot 1.
QelResult QelQuerySelf(void* self, const QelGuid* own, const QelGuid* iid, void** out);

// The 29 operations of a destroyed object: each gives 0x80040017.
extern const QelProc kQelDeadTable[29];

// Interned names. A name's identity is its node: the interned form of a name is the pointer to its bytes
// inside its node.
constexpr int32_t kQelMaxNameBytes = 260;  // with the NUL
constexpr int kQelSymbolBuckets = 71;
struct QelNameNode {
  QelNameNode* next;
  uint32_t value;
  uint16_t length;  // bytes with the NUL; the bytes follow the node
  char* name() { return reinterpret_cast<char*>(this + 1); }
};
struct QelSymbolTable {
  QelAllocator* allocator;
  QelNameNode* buckets[kQelSymbolBuckets];
  QelNameNode** index;
  int32_t index_size;
};

QelResult NewQelSymbolTable(QelSymbolTable** out);
void FreeQelSymbolTable(QelSymbolTable** table);
QelNameNode* SymbolFindOrAdd(QelSymbolTable* t, const char* bytes, int32_t length);
const char* InternName(QelSymbolTable* t, const char* text);
const char* SymbolGetValue(QelSymbolTable* t, const char* text, uint32_t* value);
const char* SymbolGetValueN(QelSymbolTable* t, const char* bytes, int32_t length, uint32_t* value);
const char* SymbolSetValue(QelSymbolTable* t, const char* bytes, int32_t length, uint32_t value);
const char* SymbolLookupById(QelSymbolTable* t, uint32_t id);
void SymbolDropIndex(QelSymbolTable* t);
// The node of an interned name.
inline QelNameNode* NameNodeOf(const char* interned) {
  return reinterpret_cast<QelNameNode*>(const_cast<char*>(interned)) - 1;
}
