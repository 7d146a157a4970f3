// The record manager: the table of open record files, the cache of loaded records with its lock
// discipline, loading (read, inflate, byte-order conversion), writing with holes, flushing, copying and
// compaction. Whoever gets a record with GetRecord gives it back with ReleaseRecord.
#pragma once
#include <cstdint>

#include "base/fileio_w.h"
#include "base/mem32_w.h"

struct FileSpec;

// slot << 16 | record number; slot 1 to 25, number 1 to 65535.
using RecordId = uint32_t;
inline RecordId MakeRecordId(uint32_t slot, uint32_t number) { return slot << 16 | (number & 0xFFFF); }
inline uint16_t RecordIdSlot(RecordId id) { return static_cast<uint16_t>(id >> 16); }
inline uint16_t RecordIdNumber(RecordId id) { return static_cast<uint16_t>(id & 0xFFFF); }

struct RecordRef {
  uint16_t valid = 0;
  int16_t type = -1;  // -1: any type
  RecordId id = 0;
};

constexpr uint16_t kRecordSlots = 25;
constexpr uint16_t kSlotNetworkStore = 22;  // the network-fetch store: no file
constexpr uint16_t kSlotUserRecords = 23;   // the learner's records file
constexpr uint16_t kSlotCompressesGroups = 25;

// Open flags.
constexpr uint32_t kRecOpenWritable = 1;
constexpr uint32_t kRecOpenWriteThrough = 2;
constexpr uint32_t kRecOpenCreate = 4;
constexpr uint32_t kRecOpenReuseAtOnce = 8;
constexpr uint32_t kRecOpenNeverUnwritten = 16;

// Slot state flags.
constexpr uint8_t kSlotOpen = 1;
constexpr uint8_t kSlotReadOnly = 2;
constexpr uint8_t kSlotChanged = 4;
constexpr uint8_t kSlotWriteThrough = 8;
constexpr uint8_t kSlotFlushed = 16;
constexpr uint8_t kSlotReuseAtOnce = 128;

// Header hook operations.
constexpr int kHeaderOpen = 0;
constexpr int kHeaderFlush = 1;
constexpr int kHeaderCreate = 2;

// (operation, file, out base, type code (4 characters), out format number): 0 or an error.
using RecordHeaderHookFn = int (*)(int operation, OpenFileHandle file, uint32_t* base, const char* type_code,
                                   int32_t* format);
int RecordFileHeaderHook(int operation, OpenFileHandle file, uint32_t* base, const char* type_code, int32_t* format);
// The record file's start inside a file that may be an executable: the u32 at 0x20 after "MZ", else 0.
uint32_t ReadExeHeaderOffset(OpenFileHandle file);
uint32_t ReadExeHeaderOffsetSpec(FileSpec* spec);

// ---- tables, files -------------------------------------------------------------------------------------

int RecordTablesInit();
int OpenRecordFile(FileSpec* spec, uint16_t slot, uint32_t flags, RecordHeaderHookFn hook, const char* type_code,
                   int accept_empty);
void CloseRecordFile(uint16_t slot);
void CloseAllRecordFiles();
int RecordFileIsSpec(FileSpec* slot_spec, uint16_t slot, FileSpec* asked);
OpenFileHandle RecordFileHandle(uint16_t slot);
int32_t RecordFileSize(uint16_t slot);
int32_t RecordFileAttributes(uint16_t slot);
uint32_t RecordFileRecordCount(uint16_t slot);
uint32_t RecordCacheBytes();
// The error of the last record operation (0 when it succeeded).
int RecordLastError();

// ---- reading and the lock discipline ------------------------------------------------------------------

MemHandle GetRecord(RecordId id);
MemHandle LoadRecord(RecordRef* ref);
void ReleaseRecord(RecordId id, int discard);
void ReleaseRecordRef(const RecordRef* ref, int discard);
MemHandle TakeRecord(RecordId id);
MemHandle TakeRecordRef(RecordRef* ref);
int PreloadRecord(RecordId id);
MemHandle LoadedRecordHandle(RecordId id);
int SetLoadedRecordHandle(RecordId id, MemHandle block);
uint32_t RecordSize(RecordId id, int loaded);
uint32_t RecordRefSize(const RecordRef* ref, int loaded);
void RecordRefClear(RecordRef* ref);
void RecordRefSet(RecordRef* ref, RecordId id, int16_t type);
void RecordRefSetAny(RecordRef* ref, RecordId id, int16_t type);
void RecordRefSetAnyType(RecordRef* ref, RecordId id);
void RecordRefReset(RecordRef* ref);
int RecordRefNew(RecordRef* ref, uint16_t slot, int16_t type);
uint16_t NewRecordNumber(RecordId id);
uint16_t CreateEmptyRecord(RecordRef* ref);

// ---- cache control -------------------------------------------------------------------------------------

void SetRecordCacheLimit(int32_t n);
uint32_t PurgeRecordCache(uint32_t count, uint16_t slot, int only_discarded, uint32_t byte_budget);
uint32_t PurgeAllCachedRecords();
uint32_t PurgeCachedRecordsDeep();
int DiscardRecord(RecordId id);
int DiscardRecordRef(const RecordRef* ref);
uint32_t CachedRecordBytes();
struct CacheEntry;
uint16_t FindLoadedRecord(RecordId id, CacheEntry* out);

// ---- writing --------------------------------------------------------------------------------------------

int WriteRecord(RecordId id, uint16_t type, MemHandle block, uint32_t size);
int WriteRecordRef(RecordRef* ref, MemHandle block, uint32_t size);
int WriteCachedRecordRef(RecordRef* ref, uint32_t new_size);
int DeleteRecord(RecordId id);
int DeleteRecordRef(const RecordRef* ref);
int FlushRecordFile(uint16_t slot, int compaction);
int CopyRecordFile(uint16_t slot, OpenFileHandle destination, int switch_to_copy);
int CompactRecordFile(uint16_t slot, int mode);

// ---- the file calls the record manager makes ----------------------------------------------------------
//
// Every read, write and length change goes through this table (defaults: the file layer), so that tests
// can make chosen calls fail the way a full disk or a pulled medium would.
struct RecordFileCalls {
  int32_t (*Read)(OpenFileHandle h, void* buffer, int32_t count, int32_t origin, int32_t offset);
  int32_t (*Write)(OpenFileHandle h, const void* buffer, int32_t count, int32_t origin, int32_t offset);
  int32_t (*SetSize)(OpenFileHandle h, int32_t size);
  int32_t (*Flush)(OpenFileHandle h);
};
RecordFileCalls& RecordFileIo();
void RecordFileIoReset();
