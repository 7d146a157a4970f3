// SymbolStore: a saveable store of fixed-size records reached by string keys through chained hash
// buckets, numbered 1, 2, 3 ... in the order of insertion. Its block is a stored format ("1MYS"):
//
//   0 magic 0x53594D31, 4 next free entry, 8 capacity, 12 bucket count, 16 record count, 20 record size,
//   24 capacity entries of record size + 14 bytes: u8 flags (bit 0 occupied, bit 1 chained successor),
//   u8 0, u32 successor index, u32 record number - 1, u32 index of the entry holding record number
//   (this entry's position + 1), then the record.
//
// Attached blocks come from files, so Attach checks the header and every chain and number-table
// index before taking a block over, and each operation checks the indexes it follows again.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

constexpr uint32_t kSymbolStoreMagic = 0x53594D31;  // "1MYS"
constexpr uint32_t kSymbolStoreHeaderSize = 24;
constexpr uint32_t kSymbolEntryOverhead = 14;

// compare(key, record, record size, context): non-zero when the record belongs to the key. Records
// are always handed over by address; a record of 1, 2 or 4 bytes holds its value little-endian.
using SymbolCompareFn = int (*)(const char* key, const uint8_t* record, uint32_t record_size, void* context);

class SymbolStore {
 public:
  // Slot 0: the bucket of a key (StringHash when case_flag is non-zero, else StringHashNoCase),
  // modulo the bucket count.
  virtual uint32_t Hash(const char* key, int case_flag) const;
  virtual ~SymbolStore();

  MemHandle block = 0;
  uint32_t record_size = 0;
  // The requested count before the block exists, the prime in use afterwards.
  uint32_t bucket_count = 0;
  void* context = nullptr;
  SymbolCompareFn compare = nullptr;
};

uint32_t SymbolStoreHash(const SymbolStore* store, const char* key, int case_flag);
void SymbolStoreInit(SymbolStore* store, uint32_t record_size, uint32_t bucket_count, void* context,
                     SymbolCompareFn compare);
void SymbolStoreFree(SymbolStore* store);
int SymbolStoreFind(const SymbolStore* store, const char* key, int case_flag, uint32_t* out_number);
// 0 with the number of the new record, or of the one already there for the key; 8 when memory is short.
int SymbolStoreAdd(SymbolStore* store, const char* key, const void* record, int case_flag, uint32_t* out_number);
int SymbolStoreAddValue(SymbolStore* store, const char* key, uint32_t value, int case_flag, uint32_t* out_number);
int SymbolStoreHasNumber(const SymbolStore* store, uint32_t number, uint32_t* out_record_size);
// Copies at most buffer_size bytes of the record out; out_record_size gets the whole record's size.
int SymbolStoreGet(const SymbolStore* store, uint32_t number, void* out_record, uint32_t buffer_size,
                   uint32_t* out_record_size);
int SymbolStoreGetValue(const SymbolStore* store, uint32_t number, uint32_t* out_value);
// 1 and the block taken over when it is a sound "1MYS" block of the store's record size; else 0 and
// the store unchanged (the caller keeps the block).
int SymbolStoreAttach(SymbolStore* store, MemHandle block);
int SymbolStoreDetach(SymbolStore* store, MemHandle* out_block, uint32_t* out_size);
