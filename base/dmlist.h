// RecordList: variable-size records packed in one movable block, each with a program-wide unique id,
// walkable both ways. Block: u16 0, the records, u16 0. A record: u16 size (even; this word, the id
// and the data), u32 id, data, then the size once more, so that walks in either direction stop at the
// zero words. The block may be larger than the records: it grows by half again when it must grow, and a
// removal does not shrink it; used, not the block's size, is where the records end.
#pragma once
#include <cstdint>

#include "base/byteio.h"
#include "base/mem32_w.h"

struct RecordList {
  MemHandle handle;  // null until the first record is added
  uint8_t* base;     // block address while locked, else null
  uint32_t used;     // bytes in use, the frame words included
  uint16_t locks;
};

constexpr uint32_t kRecordHeader = 6;         // size word and id
constexpr uint32_t kRecordMaxSize = 0xFFFE;   // the largest even u16

inline uint16_t ListRecordSize(const void* record) { return LoadU16LE(record); }
inline uint32_t ListRecordId(const void* record) { return LoadU32LE(static_cast<const uint8_t*>(record) + 2); }
inline uint8_t* ListRecordData(void* record) { return static_cast<uint8_t*>(record) + kRecordHeader; }
inline void SetListRecordSize(void* record, uint16_t size) { StoreU16LE(record, size); }

int RecordListInit(RecordList* list);
void RecordListFree(RecordList* list);
uint8_t* RecordListLock(RecordList* list);
void RecordListUnlock(RecordList* list);

// Walks: null on an unlocked or empty list and at either end. Record addresses hold only while the
// list stays locked and nothing resizes it.
uint8_t* RecordListFirst(const RecordList* list);
uint8_t* RecordListLast(const RecordList* list);
uint8_t* RecordListNext(const RecordList* list, const uint8_t* record);
uint8_t* RecordListPrev(const RecordList* list, const uint8_t* record);
uint8_t* RecordListFindId(const RecordList* list, uint32_t id);
// Also searches the nested lists of group records (see RecordListSetNestedLists), depth first in list
// order, locking each nested list while it is searched.
uint8_t* RecordListFindIdDeep(const RecordList* list, uint32_t id);

// Add and insert copy the caller's record (its size word first rounded up to even, in the caller's
// record too) and give the new record's id; 0 when the block could not grow or the size word is below
// the 6-byte header or past 65,534.
uint32_t RecordListAdd(RecordList* list, void* record);
uint32_t RecordListInsertBefore(RecordList* list, uint32_t id, void* record);
// Removes count bytes at a byte offset of the locked block (a record and its trailing word: size + 2
// bytes at the record's offset). 1, or 0 for a range outside the records.
int RecordListRemoveBytes(RecordList* list, uint32_t offset, uint32_t count);
int RecordListGrow(RecordList* list, uint32_t count);
// Grows by size + 2, locks the list once more (the caller unlocks it once after filling the record)
// and gives the new record's space, its trailing size word and the new terminator written.
uint8_t* RecordListAppendSpace(RecordList* list, uint32_t size);

uint32_t NewRecordListId();
void SetNextRecordListId(uint32_t value);

// Which records are group objects holding a nested list, and where that list's control record lies:
// set by the display subsystem, which owns the group-object record; null (the default) means no
// record holds a nested list.
using RecordListNestedFn = RecordList* (*)(uint8_t* record);
void RecordListSetNestedLists(RecordListNestedFn nested);
