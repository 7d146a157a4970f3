// Operations on chunk lists: sizes, loading and releasing chunk records.
#include "base/chunk.h"

#include "base/fileio_w.h"
#include "base/record.h"
#include "base/rmdir.h"
#include "base/rmhnd.h"
#include "base/set.h"

namespace {
// Record id of chunk i (1 and up), 0 when there is none.
RecordId ChunkRecord(MemHandle list, uint32_t i) {
  // Entry 1 is the node's id, so chunk i sits in entry i + 1 and a set of 5 entries holds chunks 1
  // to 4.
  if (!list || i == 0 || i >= static_cast<uint32_t>(SetCount(list))) return 0;
  // Only the low 16 bits are the record number; the file comes from entry 1. A number of 0 means
  // no chunk.
  uint32_t number = LongSetItemAt(list, i + 1) & 0xFFFF;
  return number ? MakeRecordId(ChunkListFileId(list), number) : 0;
}
}  // namespace

void ChunkListFree(MemHandle list) { SetFree(list); }

// Leaves out the id entry; an empty set gives 0 instead of wrapping below it.
uint32_t ChunkCount(MemHandle list) {
  int32_t n = SetCount(list);
  return n > 1 ? static_cast<uint32_t>(n - 1) : 0;
}

// Gives the whole of entry 1; ChunkListFileId takes its high half, so 0x00030012 yields file 3.
uint32_t ChunkListFileSlot(MemHandle list) { return list ? LongSetItemAt(list, 1) : 0; }
uint16_t ChunkListFileId(MemHandle list) { return static_cast<uint16_t>(ChunkListFileSlot(list) >> 16); }
// Four bytes per entry, the id entry included, plus four more: 5 entries give 24.
uint32_t ChunkListByteSize(MemHandle list) { return 4 * static_cast<uint32_t>(SetCount(list)) + 4; }

// Chunks without a record add nothing; loaded is handed on to RecordSize unchanged.
uint32_t ChunkListTotalSize(MemHandle list, int loaded) {
  uint32_t total = 0;
  for (uint32_t i = 1; i <= ChunkCount(list); ++i)
    if (RecordId id = ChunkRecord(list, i)) total += RecordSize(id, loaded);
  return total;
}

uint32_t ChunkSize(MemHandle list, uint32_t i) {
  RecordId id = ChunkRecord(list, i);
  return id ? RecordSize(id, 1) : 0;
}

// Gives 0 when the chunk does not exist. ChunkRelease finds the same record again from the same
// list and index.
MemHandle ChunkGet(MemHandle list, uint32_t i) {
  RecordId id = ChunkRecord(list, i);
  return id ? GetRecord(id) : 0;
}

void ChunkRelease(MemHandle list, uint32_t i) {
  if (RecordId id = ChunkRecord(list, i)) ReleaseRecord(id, 0);
}

// The 1 is unconditional, even for a chunk that does not exist.
int ChunkPreload(MemHandle list, uint32_t i) {
  if (RecordId id = ChunkRecord(list, i)) PreloadRecord(id);
  return 1;
}

void ChunkListDiscard(MemHandle list) {
  for (uint32_t i = 1; i <= ChunkCount(list); ++i)
    if (RecordId id = ChunkRecord(list, i)) DiscardRecord(id);
}

// ---- ranges over the channel ----------------------------------------------------------------------

namespace {

// Walks chunks first to last from the first one that is not loaded, merging back-to-back file ranges;
// send(file, offset, count) gives false to stop. 0 when a chunk is missing from the directory.
template <typename Send>
int WalkChunkRanges(MemHandle list, uint32_t first, uint32_t last, bool only_unloaded, Send send) {
  // Chunks count from 1, so 0 can stand for a missing argument.
  if (!list || !first || !last) return 0;
  uint16_t slot = ChunkListFileId(list);
  RecordSlot* s = SlotFor(slot);
  if (!s) return 0;
  OpenFileHandle file = RecordFileHandle(slot);
  bool started = !only_unloaded;
  uint32_t start = 0, length = 0;
  for (uint32_t i = first; i <= last; ++i) {
    RecordId id = ChunkRecord(list, i);
    long at = id ? DirLookup(s, RecordIdNumber(id)) : -1;
    // A missing chunk ends the walk at once: ranges already sent stay sent, and the one being
    // gathered is dropped.
    if (at < 0) return 0;
    if (!started) {
      // Only leading chunks whose block is in memory are passed over. After the first one that is
      // not, started stays true and loaded chunks are included as well.
      CacheEntry* e = HandleEntry(HandleFind(id));
      if (e && e->block && !MemIsDiscarded(e->block)) continue;
      started = true;
    }
    const DirEntry& d = s->dir[static_cast<size_t>(at)];
    // A run at 1000 of length 200 absorbs a chunk stored at 1200; one at 1500 would send the run
    // and begin a new one.
    if (length && d.position == start + length) {
      length += d.stored_size;
      continue;
    }
    // Stopping early still gives 1, since 0 is kept for bad arguments and missing chunks; the
    // callers track their own outcome.
    if (length && !send(file, start, length)) return 1;
    start = d.position;
    length = d.stored_size;
  }
  // The last run has no successor to trigger its sending. The length is still 0 if all chunks were
  // loaded.
  if (length) send(file, start, length);
  return 1;
}

}  // namespace

// A refused request ends the walk but does not show in the result.
int ChunkRangePreload(MemHandle list, uint32_t first, uint32_t last) {
  bool failed = false;
  int r = WalkChunkRanges(list, first, last, true, [&](OpenFileHandle f, uint32_t at, uint32_t n) {
    if (failed) return false;
    failed = FilePreloadRange(f, static_cast<int32_t>(at), static_cast<int32_t>(n)) != 0;
    return !failed;
  });
  return r;
}

// Stops at the first range that has not arrived. Chunks that are all in memory give 1 without
// asking the channel.
int ChunkRangeAvailable(MemHandle list, uint32_t first, uint32_t last) {
  bool all = true;
  int r = WalkChunkRanges(list, first, last, true, [&](OpenFileHandle f, uint32_t at, uint32_t n) {
    all = FileRangeAvailable(f, static_cast<int32_t>(at), static_cast<int32_t>(n)) != 0;
    return all;
  });
  return r && all ? 1 : 0;
}
