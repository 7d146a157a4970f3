// The host's stream classes: a memory stream over a movable block or a loaded record, a read-only chunk stream
// over a stored element's chunk list with read-ahead through the channel, the older forwarding stream
// interface, and saving module objects to memory and loading them back.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/hostclass.h"

struct QelLibrary;

// Slots of QelStream.
enum QelStreamSlot {
  kStreamOpen = 3,
  kStreamClose,
  kStreamRead,
  kStreamPeek,
  kStreamWrite,
  kStreamGetPosition,
  kStreamSetPosition,
  kStreamGetEnd,
  kStreamFlush,
  kStreamGetModes,
};
// Slots of QelMemoryStreamControl.
enum QelMemoryStreamControlSlot {
  kMemoryInitBlock = 3,
  kMemoryDetachBlock,
  kMemoryInitFromRecord,
  kMemoryLockBlock,
  kMemoryUnlockBlock,
  kMemoryDeleteRecordOnRelease,
};
enum QelChunkSetupSlot { kChunkSetList = 3, kChunkSetReadAhead };
enum QelPrefetchSlot { kPrefetchIsDataReady = 3, kPrefetchGetReadAhead, kPrefetchReadAhead };
enum QelPersistSlot { kPersistSizeNeeded = 3, kPersistSave, kPersistLoad };

constexpr QelResult kQelBadMode = 0x80040052;
constexpr QelResult kQelBlockFull = 0x80040058;
constexpr QelResult kQelRecordMissing = 0x800413C8;
constexpr QelResult kQelRecordFailed = 0x800413C9;
constexpr uint32_t kMemoryStreamGrowth = 1024;

// The chunk-list calls the chunk stream makes (defaults: base/chunk.h); tests replace them.
struct ChunkStreamIo {
  uint32_t (*Count)(MemHandle list);
  uint32_t (*Size)(MemHandle list, uint32_t i);
  MemHandle (*Get)(MemHandle list, uint32_t i);
  void (*Release)(MemHandle list, uint32_t i);
  int (*RangePreload)(MemHandle list, uint32_t first, uint32_t last);
  int (*RangeAvailable)(MemHandle list, uint32_t first, uint32_t last);
};
ChunkStreamIo& ChunkStreamCalls();
void ResetChunkStreamCalls();

// A module object's state through its QelPersist into a new block (h and s both 0 when the object has no
// persistence or nothing to save), and back from a block, which the load consumes in every case.
QelResult SaveQelObjectToMemory(QelLibrary* lib, void* object, MemHandle* h, uint32_t* s);
QelResult LoadQelObjectFromMemory(QelLibrary* lib, void* object, MemHandle h, uint32_t s);
