// What the record manager's modules share: the slot records and the directory held in memory.
#pragma once
#include <cstdint>
#include <vector>

#include "base/fileio_w.h"
#include "base/record.h"
#include "base/rmcheck.h"
#include "base/rmhole.h"

struct RecordSlot {
  uint8_t state = 0;
  uint8_t options = 0;  // bit 0: records are never marked unwritten
  uint16_t number = 0;  // 0 = closed
  OpenFileHandle file{};
  uint32_t working_end = 0;
  uint32_t current_end = 0;
  uint32_t last_number = 0;  // one-entry cache of the last directory look-up
  uint32_t last_index = 0;
  RecordFileHeader header;
  std::vector<DirEntry> dir;
  uint32_t base = 0;
  RecordHeaderHookFn hook = nullptr;
  char type_code[4] = {};
  int32_t format = 0;
  HoleList holes;
  int32_t alloc_unit = 4096;
  plat::FILETIME time{};
  uint32_t dir_capacity = 0;
  // Where the directory lies now when it has a place of its own that no header names yet (0: none).
  uint32_t dir_position = 0;
  // The directory the file's header on disk names: never written over, never a hole, until a header
  // naming another directory has been written.
  uint32_t disk_dir_position = 0;
  uint32_t disk_dir_size = 0;

  bool HasFile() const { return file.slot != 0; }
  bool Writable() const { return HasFile() && !(state & kSlotReadOnly); }
  bool Compact() const { return (header.flags & kHeaderFlagCompact) != 0; }
};

RecordSlot* SlotFor(uint16_t slot);  // an open slot, or null
RecordSlot& SlotRecord(uint16_t slot);  // 1 to 25
void SetRecordError(int error);

// The entry's index, or the bitwise NOT of where it would be inserted.
long DirLookup(RecordSlot* s, uint32_t number);
// Inserts a zeroed entry with number at index ~lookup (growing the directory); 0 or an error.
int DirInsert(RecordSlot* s, uint32_t number, long* index);
void DirRemove(RecordSlot* s, size_t index);
// The encoded directory: count × 30 bytes, padded with zeros to size.
std::vector<uint8_t> DirBytes(const RecordSlot* s, uint32_t size);
// Hole list from the directory and the slot's fixed extents.
void RebuildHoles(RecordSlot* s);

// The file calls with the record manager's error words: 0, the file layer's error, or 112/5006 for a
// short write/read.
int SlotWrite(RecordSlot* s, uint32_t position, const void* bytes, uint32_t size);
int SlotRead(RecordSlot* s, uint32_t position, void* bytes, uint32_t size);
int SlotGrow(RecordSlot* s, int64_t n);

// Frees a cached record's block and takes it out of the cache (and its bytes out of the count).
void PurgeCacheEntry(uint16_t index);
void AddCachedBytes(int64_t delta);
