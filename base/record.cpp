/*
 * Keeps record files open in numbered slots and caches their records in memory under their record
 * ids. Opening a slot runs a header hook that finds where the contents start, then reads the file
 * header and the directory. A load looks the number up in that directory, reads, inflates and
 * converts the bytes, and enters the block in the handle table with a lock. Each successful load
 * needs a matching release; after the last one the block becomes discardable and joins an
 * age-ordered list, from which purging takes its victims. An index into the handle table holds
 * only until the next purge, so code that purges looks ids up again.
 */
#include "base/record.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/rmdir.h"
#include "base/rmhnd.h"
#include "base/swap.h"
#include "base/syserror.h"
#include "base/unpack.h"
#include "base/version.h"

namespace {

// Slots count from 1 and entry 0 stays unused. A slot whose number field is 0 is closed, which is
// what SlotFor tests.
RecordSlot g_slots[kRecordSlots + 1];
int g_error = 0;
// The sum of the bytes fields of cached entries, locked ones included. It changes through
// AddCachedBytes and is weighed against the budget in MemoryTest.
uint64_t g_cache_bytes = 0;

RecordFileCalls DefaultCalls() { return RecordFileCalls{FileRead, FileWrite, FileSetSize, FileFlush}; }
RecordFileCalls g_io = DefaultCalls();

// A failed call that left no error of its own still reports the fallback, so a failure is not
// passed on as 0.
int FileError(int fallback) {
  int e = FileTakeLastError();
  return e ? e : fallback;
}

// The start of the record file (after an executable prefix).
uint32_t StartOf(OpenFileHandle file) { return ReadExeHeaderOffset(file); }

// A short write counts as a failure like a refused one. When no header can be built for the type
// code, nothing is written and the result is 0.
int WriteTypeHeader(OpenFileHandle file, uint32_t start, const char* type_code) {
  uint8_t bytes[kTypeHeaderSize];
  if (!BuildTypeHeader(type_code, GetInternalVersion(), bytes)) return 0;
  int32_t n = RecordFileIo().Write(file, bytes, kTypeHeaderSize, 0, static_cast<int32_t>(start));
  if (n == static_cast<int32_t>(kTypeHeaderSize)) return 0;
  return n < 0 ? FileError(112) : 112;
}

bool Lock(CacheEntry* e) {
  if (e->locks == 255) InternalError("%s, %d", "record", 255);  // a lock that cannot be counted
  ++e->locks;
  return true;
}

// Puts a released entry on the list, first making room when the list is at its limit.
void AddToList(RecordId id) {
  if (LruCount() > LruLimit()) {
    if (uint16_t oldest = LruOldest()) PurgeCacheEntry(oldest);
  }
  uint16_t index = HandleFind(id);  // the purge may have moved it
  if (index) LruPushNewest(index);
}

// Purges the oldest listed entry that qualifies and stops at once, because the purged entry's link
// to its newer neighbour is gone. Records in use are out of reach, since LoadRecord takes them off
// the list.
uint16_t PurgeOne(bool only_discarded) {
  for (uint16_t i = LruOldest(); i; i = HandleEntry(i)->newer) {
    CacheEntry* e = HandleEntry(i);
    if (only_discarded && !MemIsDiscarded(e->block)) continue;
    PurgeCacheEntry(i);
    return 1;
  }
  return 0;
}

// Inserts id into the handle table, making room by purging when the overflow block is full.
uint16_t CacheInsert(RecordId id) {
  int error = 0;
  uint16_t index = HandleInsert(id, &error);
  // A discarded record goes first because its contents are already lost from memory. Only then is
  // the oldest record of any kind given up, and after these two single purges the insert fails
  // with 0.
  if (!index && PurgeOne(true)) index = HandleInsert(id, &error);
  if (!index && PurgeOne(false)) index = HandleInsert(id, &error);
  return index;
}

// Trades records against media assets and bitmaps by age before memory is taken for a read.
void MemoryTest(uint32_t wanted) {
  // The difference is signed so that staying under budget gives a negative number. With a budget
  // of 100, 70 of media, 40 of records and 10 wanted, the excess is 20: records are asked for 10
  // and the media caches for whatever is then left.
  int64_t excess = static_cast<int64_t>(MediaCacheBytes() + g_cache_bytes + wanted) - static_cast<int64_t>(MemoryBudget);
  if (excess <= 0 || MemoryBudget == 0) return;  // 0: the budget is not known yet
  // PurgeRecordCache returns a count of records, so the bytes it freed are measured as the drop in
  // the running total.
  uint64_t before = g_cache_bytes;
  PurgeRecordCache(0, 0, 0, static_cast<uint32_t>(std::min<int64_t>(excess / 2, 0xFFFFFFFF)));
  int64_t rest = excess - static_cast<int64_t>(before - g_cache_bytes);
  if (rest > 0) TrimMediaCaches(static_cast<uint32_t>(std::min<int64_t>(rest, 0xFFFFFFFF)));
}

// The bytes packed records are read into, kept for the thread; past kScratchKept they are given back
// after each load, so that one large record does not hold its size for good.
constexpr size_t kScratchKept = size_t{1} << 20;
std::vector<uint8_t>& LoadScratch() {
  thread_local std::vector<uint8_t> bytes;
  return bytes;
}
bool GrowScratch(std::vector<uint8_t>* scratch, uint32_t size) {
  try {
    // The exception stops here and becomes a false result, which the load reports as error 8.
    scratch->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
void ReleaseScratch(std::vector<uint8_t>* scratch) {
  // Swapping with an empty vector gives the memory back; clearing would keep the capacity.
  if (scratch->size() > kScratchKept) std::vector<uint8_t>().swap(*scratch);
}

// Reads, inflates and converts the record of entry e into a new block of e's loaded size.
int ReadRecordBytes(RecordSlot* s, const DirEntry& e, MemHandle* out) {
  *out = 0;
  // A size no block could hold is damage, not a reason to try allocating it.
  const uint32_t limit = MemoryBudget ? MemoryBudget : 0x7FFFFFFFu;
  if (e.stored_size > limit || e.loaded_size > limit) return kErrDamaged;
  // An uncompressed record may be stored longer than its contents, the surplus being padding, but
  // never shorter. Accepting a shorter one would leave the end of the promised size unread.
  if (e.compression == 1 && e.stored_size < e.loaded_size) return kErrDamaged;
  if (e.stored_size == 0 && e.loaded_size != 0) return kErrDamaged;  // callers size the block by it
  if (e.compression != 1 && e.compression != 2) return kErrDamaged;
  const uint32_t size = e.stored_size == 0 ? 0 : e.loaded_size;
  MemoryTest(e.stored_size);
  const bool packed = e.compression == 2 && e.stored_size != 0;
  // A packed record is read into scratch bytes kept between loads and inflated straight into its block:
  // one block made, no copy.
  std::vector<uint8_t>* scratch = nullptr;
  if (packed) {
    scratch = &LoadScratch();
    if (scratch->size() < e.stored_size && !GrowScratch(scratch, e.stored_size)) return 8;
  }
  MemHandle block;
  // Each failed allocation costs one listed record, until the block fits or the list is empty. An
  // uncompressed record gets its stored size here, so that padding read with it does not overrun
  // the block.
  while (!(block = MemAlloc(static_cast<int32_t>(packed ? e.loaded_size : e.stored_size), kMemMovable))) {
    if (PurgeOne(false)) continue;
    if (scratch) ReleaseScratch(scratch);
    return 8;
  }
  // An empty record needs no bytes from disk, so it succeeds even in a slot without a file.
  if (e.stored_size == 0) {
    *out = block;
    return 0;
  }
  int error = 0;
  if (packed) {
    error = s->HasFile() ? SlotRead(s, e.position, scratch->data(), e.stored_size) : kErrShortRead;
    if (!error) {
      MemLockGuard dst(block);
      error = InflateBlock(kCompressionZlib, scratch->data(), e.stored_size, dst.get(), e.loaded_size);
    }
    ReleaseScratch(scratch);
  } else {
    // The guard ends with this branch, so the block is unlocked again before it is shrunk,
    // converted or freed below.
    MemLockGuard g(block);
    error = s->HasFile() ? SlotRead(s, e.position, g.get(), e.stored_size) : kErrShortRead;
  }
  // A record stored in 104 bytes with 100 of contents is cut back to 100 here.
  if (!error && e.compression == 1 && e.stored_size > size) {
    // Padding after the contents is not part of the record.
    MemReAlloc(block, static_cast<int32_t>(size), kMemMovable);  // a block left larger does no harm
  }
  // Byte order 1 is used as read. Anything else is converted after inflating, because the
  // conversion works on the contents and not on packed bytes.
  if (!error && e.byte_order != 1) {
    RecordBuffer rb;
    rb.number = e.number;
    rb.type = e.type;
    rb.type_version = e.type_version;
    rb.stored_size = e.stored_size;
    rb.loaded_size = size;
    rb.compression = e.compression;
    rb.byte_order = e.byte_order;
    rb.data = block;
    rb.slot = s->number;
    error = SwapRecordByType(&rb, 1);
  }
  // The caller owns a block only when the result is 0; on an error it is freed here and the output
  // stays 0.
  if (error) {
    MemFree(block);
    return error;
  }
  *out = block;
  return 0;
}

void ClearSlot(RecordSlot* s) { *s = RecordSlot{}; }

// Frees every cached record of the slot, locked or not.
void DropSlotRecords(uint16_t slot) {
  // The ids are gathered first because purging removes entries from the table being walked and may
  // move others. Each id is then looked up afresh.
  std::vector<RecordId> ids;
  HandleForEach([&](uint16_t, CacheEntry* e) {
    if (RecordIdSlot(e->id) == slot) ids.push_back(e->id);
  });
  for (RecordId id : ids)
    if (uint16_t i = HandleFind(id)) PurgeCacheEntry(i);
}

int ReadHeaderAndDirectory(RecordSlot* s, uint32_t start, bool* converted) {
  uint8_t bytes[kFileHeaderSize];
  if (int e = SlotRead(s, s->base, bytes, kFileHeaderSize)) return e;
  RecordFileHeader h = ParseFileHeader(bytes);
  if (int e = CheckFileHeader(h, s->base, s->working_end)) return e;
  // Until this point working_end was the physical length of the file, which the header check is
  // given as its bound. From here it is the logical end, and closing a writable slot cuts the file
  // to it.
  s->working_end = s->current_end = h.logical_end;
  uint32_t position = DirectoryPosition(h, s->base);
  std::vector<uint8_t> dir(h.dir_size);
  if (h.dir_size) {
    if (int e = SlotRead(s, position, dir.data(), h.dir_size)) return e;
  }
  if (int e = DecodeDirectory(h, start, dir.data(), dir.size(), &s->dir)) return e;
  // Only version 5 and later can be compact, and such a directory skips the order check. In the
  // others a number 0, a repeat such as 5, 5 or a fall such as 7, 3 is damage.
  const bool compact = h.version >= 5 && (h.flags & kHeaderFlagCompact);
  if (!compact) {
    // Look-ups bisect: the numbers must rise.
    for (size_t k = 0; k < s->dir.size(); ++k)
      if (s->dir[k].number == 0 || (k && s->dir[k].number <= s->dir[k - 1].number)) return kErrDamaged;
  }
  for (DirEntry& e : s->dir) e.placement = 0;
  // Remembers where the directory lies in the file as read, which the version change below does
  // not alter. Position 0 stands for no directory.
  s->disk_dir_position = h.dir_size ? position : 0;
  s->disk_dir_size = h.dir_size;
  *converted = h.version < 5;
  // An older header is raised to version 6 in memory with no directory position yet.
  // OpenRecordFile sees the converted flag and, in a writable slot, writes the directory in the
  // new form.
  if (h.version < 5) {
    h.version = 6;
    h.dir_position = 0;
    h.dir_count = static_cast<uint32_t>(s->dir.size());
  }
  s->header = h;
  return 0;
}

}  // namespace

// ---- shared with the writing side ---------------------------------------------------------------------

RecordFileCalls& RecordFileIo() { return g_io; }
void RecordFileIoReset() { g_io = DefaultCalls(); }

// Gives null for a number out of range as well as for a closed slot, so callers need one test for
// both.
RecordSlot* SlotFor(uint16_t slot) {
  if (slot < 1 || slot > kRecordSlots) return nullptr;
  RecordSlot* s = &g_slots[slot];
  return s->number ? s : nullptr;
}
// Checks neither the range nor whether the slot is open; the number must already lie between 0 and
// kRecordSlots.
RecordSlot& SlotRecord(uint16_t slot) { return g_slots[slot]; }
void SetRecordError(int error) { g_error = error; }
int RecordLastError() { return g_error; }
void AddCachedBytes(int64_t delta) {
  // The total stops at 0. Wrapping below it would give a huge unsigned number, which MemoryTest
  // would take for a cache far over budget.
  g_cache_bytes = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(g_cache_bytes) + delta));
}

// Frees the entry whatever its locks or unwritten state, so the caller decides whether it may go.
// The byte count and the list link are settled before HandleRemove, after which neither the index
// nor the entry pointer may be used.
void PurgeCacheEntry(uint16_t index) {
  CacheEntry* e = HandleEntry(index);
  if (!e || !e->id) return;
  AddCachedBytes(-static_cast<int64_t>(e->bytes));
  LruUnlink(index);
  if (e->block) MemFree(e->block);
  HandleRemove(index);
}

// Succeeds only when the full size arrives. Size and position are held to 31 bits because the file
// call takes signed 32-bit values.
int SlotRead(RecordSlot* s, uint32_t position, void* bytes, uint32_t size) {
  if (!s->HasFile()) return kErrShortRead;
  if (size > 0x7FFFFFFFu || position > 0x7FFFFFFFu) return kErrDamaged;
  int32_t n = RecordFileIo().Read(s->file, bytes, static_cast<int32_t>(size), 0, static_cast<int32_t>(position));
  if (n < 0) return FileError(kErrShortRead);
  return static_cast<uint32_t>(n) == size ? 0 : kErrShortRead;
}

// Writing nothing is a success and does not touch the file. A partial write is an error even
// though some bytes may already have reached it.
int SlotWrite(RecordSlot* s, uint32_t position, const void* bytes, uint32_t size) {
  if (size == 0) return 0;
  if (size > 0x7FFFFFFFu || position > 0x7FFFFFFFu) return 112;
  int32_t n = RecordFileIo().Write(s->file, bytes, static_cast<int32_t>(size), 0, static_cast<int32_t>(position));
  if (n < 0) return FileError(112);
  return static_cast<uint32_t>(n) == size ? 0 : 112;
}

// Moves current_end by n bytes. A negative n only lowers the mark, never below working_end, and
// leaves the file's length alone until closing.
int SlotGrow(RecordSlot* s, int64_t n) {
  if (n < 0) {
    int64_t end = std::max<int64_t>(static_cast<int64_t>(s->current_end) + n, s->working_end);
    s->current_end = static_cast<uint32_t>(end);
    return 0;
  }
  uint64_t end = std::max<uint64_t>(uint64_t{s->current_end} + static_cast<uint64_t>(n), s->working_end);
  if (end > 0x7FFFFFFFu) return 112;
  if (s->HasFile()) {
    int32_t length = OpenFileSize(s->file);
    if (length < 0 || static_cast<uint64_t>(length) < end) {
      uint64_t unit = s->alloc_unit > 0 ? static_cast<uint64_t>(s->alloc_unit) : 4096;
      // Rounds up to whole allocation units: an end of 10000 with units of 4096 asks for 12288
      // bytes. The mark current_end still becomes 10000, and only after the resize has worked, so
      // a failure leaves it unchanged.
      uint64_t rounded = std::min<uint64_t>((end + unit - 1) / unit * unit, 0x7FFFFFFFu);
      if (RecordFileIo().SetSize(s->file, static_cast<int32_t>(rounded)) < 0) return FileError(112);
    }
  }
  s->current_end = static_cast<uint32_t>(end);
  return 0;
}

// ---- header hook ---------------------------------------------------------------------------------------

uint32_t ReadExeHeaderOffset(OpenFileHandle file) {
  uint8_t first[64];
  int32_t n = RecordFileIo().Read(file, first, 64, 0, 0);
  // A file too short for an executable header is taken to have no prefix.
  if (n < 64) return 0;
  return ExeHeaderOffset(first, 64);
}

uint32_t ReadExeHeaderOffsetSpec(FileSpec* spec) {
  OpenFileHandle h = FileOpen(spec, kOpenRead);
  if (IsNoFile(h)) return 0;
  uint32_t offset = ReadExeHeaderOffset(h);
  FileClose(h);
  return offset;
}

// Sets base to the position just past the type header. Creating puts that header at the present
// end of the file, so a file of 5000 bytes keeps them as a prefix and its contents start at 5000 +
// kHeaderBaseOffset. Flushing rewrites the type header at the start it finds, and opening reads
// and checks it.
int RecordFileHeaderHook(int operation, OpenFileHandle file, uint32_t* base, const char* type_code, int32_t* format) {
  if (IsNoFile(file)) {
    *base = kHeaderBaseOffset;
    if (format) *format = FormatNumberFor(type_code);
    return 0;
  }
  if (operation == kHeaderCreate) {
    int32_t length = OpenFileSize(file);
    if (length < 0) return FileError(kErrShortRead);
    *base = static_cast<uint32_t>(length) + kHeaderBaseOffset;
    if (format) *format = FormatNumberFor(type_code);
    return WriteTypeHeader(file, static_cast<uint32_t>(length), type_code);
  }
  uint32_t start = StartOf(file);
  // Keeps the sum below within 31 bits, the range of file positions used here.
  if (start > 0x7FFFFFFFu - kHeaderBaseOffset) return kErrDamaged;
  *base = start + kHeaderBaseOffset;
  if (operation == kHeaderFlush) return WriteTypeHeader(file, start, type_code);
  uint8_t bytes[kTypeHeaderSize];
  int32_t n = RecordFileIo().Read(file, bytes, kTypeHeaderSize, 0, static_cast<int32_t>(start));
  if (n != static_cast<int32_t>(kTypeHeaderSize)) return kErrDamaged;
  int32_t read_format = 0;
  if (int e = ParseTypeHeader(bytes, kTypeHeaderSize, type_code, &read_format)) return e;
  if (format) *format = read_format;
  return 0;
}

// ---- tables, opening and closing -----------------------------------------------------------------------

int RecordTablesInit() {
  // Slots are reset without closing their files or freeing cached blocks, so this must run while
  // no record file is open.
  for (RecordSlot& s : g_slots) ClearSlot(&s);
  g_cache_bytes = 0;
  return HandleTableInit() ? 1 : 0;
}

int OpenRecordFile(FileSpec* spec, uint16_t slot, uint32_t flags, RecordHeaderHookFn hook, const char* type_code,
                   int accept_empty) {
  // Returns 0 or an error that RecordLastError also gives. A null spec opens a slot that lives in
  // memory without a file, and a slot already in use is closed first.
  SetRecordError(0);
  if (slot < 1 || slot > kRecordSlots || !type_code) {
    SetRecordError(8);
    return 8;
  }
  if (!HandleTableReady()) HandleTableInit();
  if (g_slots[slot].number) CloseRecordFile(slot);
  if (!hook) hook = RecordFileHeaderHook;
  OpenFileHandle file{};
  bool created = false;
  if (spec) {
    const bool memory = FileSpecIsMemory(spec) != 0;
    uint32_t mode = (flags & kRecOpenWritable) ? kOpenReadWrite : kOpenRead;
    char path[kPathBufferSize] = {};
    if (!memory && FileSpecGetFullPath(spec, path, sizeof path) == 0) {
      // A path ending in .exe is opened with kOpenForceRead even when writing was asked for.
      // Setting bit 0x20 folds the case of the letters: 'E' is 0x45 and becomes 0x65, 'e'.
      size_t len = std::strlen(path);
      if (len >= 4 && path[len - 4] == '.' && (path[len - 3] | 0x20) == 'e' && (path[len - 2] | 0x20) == 'x' &&
          (path[len - 1] | 0x20) == 'e')
        mode = kOpenForceRead;
    }
    if (!memory && FileSpecType(spec) == kSpecTypeLocal) FileSpecClearUserWord(spec);
    // Takes away an error left by earlier calls, so that a failed open is not reported with a
    // stale one.
    FileTakeLastError();
    file = FileOpen(spec, mode);
    int error = 0;
    if (IsNoFile(file)) {
      error = FileError(2);
      // Only a file that is not there is created: creating truncates, and a file that exists but
      // cannot be opened (in use, refused) must keep its contents.
      if ((flags & kRecOpenWritable) && error == 2 && FileCreate(spec) == 0) {
        // Remembered so that a later failure deletes the new file again; a file that was there
        // before is never deleted.
        created = true;
        file = FileOpen(spec, mode);
        if (IsNoFile(file)) error = FileError(2);
      }
    }
    if (IsNoFile(file)) {
      if (created) FileDelete(spec);
      SetRecordError(error);
      return error;
    }
  }
  RecordSlot* s = &g_slots[slot];
  ClearSlot(s);
  s->file = file;
  if (s->HasFile()) {
    int32_t length = OpenFileSize(file);
    s->working_end = length > 0 ? static_cast<uint32_t>(length) : 0;
    int32_t unit = (spec && !FileSpecIsMemory(spec)) ? FileSpecClusterSize(spec) : 4096;
    // The unit ends up between 1 and 4096: a cluster of 65536 gives 4096, one of 512 stays, and an
    // unknown one counts as 4096.
    s->alloc_unit = unit < 1 ? 4096 : std::min(unit, 4096);
    FileGetTime(file, &s->time);
  }
  // Taken before the hook runs, because in create mode the hook itself writes to the file.
  const bool empty = s->working_end == 0;
  int32_t format = 0;
  bool converted = false;
  int error = hook((flags & kRecOpenCreate) ? kHeaderCreate : kHeaderOpen, file, &s->base, type_code, &format);
  if (error && empty && accept_empty) error = 0;
  if (!error) {
    s->state = kSlotOpen;
    if (!(flags & kRecOpenWritable)) s->state |= kSlotReadOnly;
    if (flags & kRecOpenWriteThrough) s->state |= kSlotWriteThrough;
    if (flags & kRecOpenReuseAtOnce) s->state |= kSlotReuseAtOnce;
    if (flags & kRecOpenNeverUnwritten) s->options |= 1;
    // The number is set only after the hook has succeeded; until then SlotFor treats the slot as
    // closed.
    s->number = slot;
    s->hook = hook;
    std::memcpy(s->type_code, type_code, 4);
    s->format = format ? format : FormatNumberFor(type_code);
    if (s->base == 0) s->base = kHeaderBaseOffset;
    s->current_end = s->working_end;
    const uint32_t start = s->base - kHeaderBaseOffset;
    if (!(flags & kRecOpenCreate) && !empty) {
      error = ReadHeaderAndDirectory(s, start, &converted);
    } else if (!(s->state & kSlotReadOnly)) {
      // A new record file starts as an empty header and directory in memory, marked as changed.
      // Only the room up to the end of the file header is reserved, by moving current_end to base
      // + kFileHeaderSize.
      s->header = RecordFileHeader{};
      s->state |= kSlotChanged;
      s->dir.clear();
      s->holes = HoleList{};
      s->holes.present = s->HasFile();
      s->current_end = s->working_end;
      error = SlotGrow(s, static_cast<int64_t>(s->base) + kFileHeaderSize - s->current_end);
    } else {
      error = kErrDamaged;
    }
  }
  if (!error && s->Writable() && !s->Compact()) {
    RebuildHoles(s);
    if (converted && !s->dir.empty()) {
      // An older directory, converted in memory: write it in the 30-byte form into free space at once.
      uint32_t size = static_cast<uint32_t>(s->dir.size() * kDirEntrySize);
      uint32_t place = 0;
      // Takes a fitting hole first and otherwise extends the end. For 200 entries of 30 bytes,
      // 6000 bytes are needed.
      if (!HoleBestFit(&s->holes, size, &place)) {
        place = s->current_end;
        error = SlotGrow(s, size);
      }
      if (!error) {
        std::vector<uint8_t> bytes = DirBytes(s, size);
        error = SlotWrite(s, place, bytes.data(), size);
        if (!error) {
          // Recorded only once the bytes are written, so a failed write does not leave the slot
          // pointing at a directory that is not there.
          s->dir_position = place;
          s->dir_capacity = size;
          if (uint64_t{place} + size > s->current_end) s->current_end = place + size;
        }
      }
    }
  }
  // Undoes everything done so far. The local handle outlives the cleared slot, and the file is
  // closed before a newly created one is deleted.
  if (error) {
    s->dir.clear();
    ClearSlot(s);
    if (!IsNoFile(file)) FileClose(file);
    if (created) FileDelete(spec);
    SetRecordError(error);
    return error;
  }
  return 0;
}

void CloseRecordFile(uint16_t slot) {
  RecordSlot* s = SlotFor(slot);
  if (!s) return;
  // Cached records go even when locked or unwritten, and nothing is saved here. Changes must have
  // been written before the call, and handles from this slot are dead after it.
  DropSlotRecords(slot);
  if (s->HasFile()) {
    if (!(s->state & kSlotReadOnly)) {
      // Cuts off the space that SlotGrow reserved beyond the logical end. In a slot that was not
      // flushed, the time noted at opening is then put back, so that merely opening the file does
      // not make it look modified.
      RecordFileIo().SetSize(s->file, static_cast<int32_t>(s->working_end));
      if (!(s->state & kSlotFlushed)) FileSetTime(s->file, &s->time);
    }
    FileClose(s->file);
  }
  ClearSlot(s);
}

void CloseAllRecordFiles() {
  for (uint16_t slot = 1; slot <= kRecordSlots; ++slot) {
    RecordSlot* s = &g_slots[slot];
    if (s->number && s->HasFile()) {
      if (!(s->state & kSlotReadOnly)) RecordFileIo().SetSize(s->file, static_cast<int32_t>(s->working_end));
      FileClose(s->file);
    }
    ClearSlot(s);
  }
  // The blocks are freed in place without removing entries, so the walk stays valid; the table is
  // then dropped as a whole. The next OpenRecordFile sets it up again.
  HandleForEach([](uint16_t, CacheEntry* e) {
    if (e->block) MemFree(e->block);
    e->block = 0;
  });
  HandleTableFree();
  g_cache_bytes = 0;
}

// Gives 2 when the slot is closed, has no file or holds another one, 0 when it holds this file
// read-only, and 1 when it holds it writable.
int RecordFileIsSpec(FileSpec* slot_spec, uint16_t slot, FileSpec* asked) {
  RecordSlot* s = SlotFor(slot);
  if (!s || !s->HasFile() || !slot_spec || !asked || !FileSpecEqual(slot_spec, asked)) return 2;
  return (s->state & kSlotReadOnly) ? 0 : 1;
}

OpenFileHandle RecordFileHandle(uint16_t slot) {
  RecordSlot* s = SlotFor(slot);
  return s ? s->file : OpenFileHandle{};
}

int32_t RecordFileSize(uint16_t slot) {
  RecordSlot* s = SlotFor(slot);
  // This is the logical end, which can be less than the length on disk while space is reserved.
  return s ? static_cast<int32_t>(s->working_end) : -1;
}

int32_t RecordFileAttributes(uint16_t slot) {
  RecordSlot* s = SlotFor(slot);
  if (!s || !s->HasFile()) return -1;
  if (OpenFileKind(s->file) != kFileKindLocal) {
    if (OpenFileKind(s->file) == kFileKindChannel) SetRecordError(160);
    return -1;
  }
  plat::DWORD a = plat::GetFileAttributesA(OpenFilePath(s->file));
  return a == plat::INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(a);
}

uint32_t RecordFileRecordCount(uint16_t slot) {
  RecordSlot* s = SlotFor(slot);
  return s ? static_cast<uint32_t>(s->dir.size()) : 0;
}

uint32_t RecordCacheBytes() { return static_cast<uint32_t>(std::min<uint64_t>(g_cache_bytes, 0xFFFFFFFFu)); }

// ---- reading -------------------------------------------------------------------------------------------

MemHandle LoadRecord(RecordRef* ref) {
  // Success adds one lock, and the block still belongs to the cache. A closed slot or an unknown
  // number gives 0 with no error set; other failures set one.
  SetRecordError(0);
  if (!ref) return 0;
  RecordId id = ref->id;
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  if (!s || RecordIdNumber(id) == 0) return 0;
  long at = DirLookup(s, RecordIdNumber(id));
  if (at < 0) return 0;
  DirEntry entry = s->dir[static_cast<size_t>(at)];
  // Type -1 accepts anything, and an untyped record satisfies any request. The type found is then
  // handed back in the reference.
  if (ref->type != -1 && entry.type != kRecordTypeUntyped && entry.type != static_cast<uint16_t>(ref->type)) {
    SetRecordError(kErrWrongType);
    return 0;
  }
  ref->type = static_cast<int16_t>(entry.type);
  if (uint16_t index = HandleFind(id)) {
    CacheEntry* e = HandleEntry(index);
    // A record about to be locked must leave the list, or the next purge could free it under its
    // holder.
    LruUnlink(index);
    if (!e->block || MemIsDiscarded(e->block)) {
      // A block lost while the entry is locked, unwritten or reserved is an error, since reading
      // the file again could not stand in for it. In other cases the entry is dropped and the
      // record is read anew below.
      if (e->locks || (e->flags & (kCacheUnwritten | kCacheReserved))) {
        SetRecordError(kErrShortRead);
        return 0;
      }
      PurgeCacheEntry(index);
    } else {
      // Tested before the lock is added: only an entry going from no locks to one has a block that
      // ReleaseRecord made discardable.
      if (e->locks == 0 && !(e->flags & kCacheUnwritten)) MemSetDiscardable(e->block, 0);
      Lock(e);
      return e->block;
    }
  }
  MemHandle block = 0;
  if (int error = ReadRecordBytes(s, entry, &block)) {
    SetRecordError(error);
    return 0;
  }
  // The entry is made after the read, so a failed read leaves none behind, and purges during the
  // read cannot make this index stale.
  uint16_t index = CacheInsert(id);
  if (!index) {
    MemFree(block);
    SetRecordError(8);
    return 0;
  }
  CacheEntry* e = HandleEntry(index);
  e->block = block;
  e->locks = 1;
  e->flags = 0;
  e->bytes = entry.stored_size ? entry.loaded_size : 0;
  AddCachedBytes(e->bytes);
  return block;
}

MemHandle GetRecord(RecordId id) {
  RecordRef ref;
  RecordRefSetAnyType(&ref, id);
  return LoadRecord(&ref);
}

void ReleaseRecord(RecordId id, int discard) {
  if (RecordIdSlot(id) == 0) return;
  uint16_t index = HandleFind(id);
  CacheEntry* e = HandleEntry(index);
  if (!e || e->locks == 0) return;
  // With discard, all locks go at once: 3 becomes 0 instead of 2. The record itself stays cached.
  e->locks = discard ? 0 : static_cast<uint8_t>(e->locks - 1);
  // An unwritten record is kept off the list and not made discardable, because its block holds
  // changes the file lacks.
  if (e->locks || (e->flags & kCacheUnwritten)) return;
  if (e->block) MemSetDiscardable(e->block, 1);
  if (!(e->flags & kCacheReserved)) AddToList(id);
}

void ReleaseRecordRef(const RecordRef* ref, int discard) {
  if (ref) ReleaseRecord(ref->id, discard);
}

MemHandle TakeRecord(RecordId id) {
  MemHandle block = GetRecord(id);
  if (!block) return 0;
  uint16_t index = HandleFind(id);
  CacheEntry* e = HandleEntry(index);
  // If the lock just taken is the only one and nothing is unwritten, the block itself passes to
  // the caller and its entry goes. LoadRecord has already unlinked it from the list. Otherwise the
  // caller gets a copy and the lock is returned.
  if (e->locks <= 1 && !(e->flags & kCacheUnwritten)) {
    AddCachedBytes(-static_cast<int64_t>(e->bytes));
    e->block = 0;
    HandleRemove(index);
    return block;
  }
  MemHandle copy = MemDuplicate(block);
  ReleaseRecord(id, 0);
  if (!copy) SetRecordError(8);
  return copy;
}

MemHandle TakeRecordRef(RecordRef* ref) { return ref ? TakeRecord(ref->id) : 0; }

// Gives 1 when the record is already in memory or its range was accepted for preloading. It takes
// no lock and makes no cache entry.
int PreloadRecord(RecordId id) {
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  if (!s) return 0;
  long at = DirLookup(s, RecordIdNumber(id));
  if (at < 0) return 0;
  if (CacheEntry* e = HandleEntry(HandleFind(id)); e && e->block && !MemIsDiscarded(e->block)) return 1;
  if (!s->HasFile()) return 0;
  const DirEntry& d = s->dir[static_cast<size_t>(at)];
  return FilePreloadRange(s->file, static_cast<int32_t>(d.position), static_cast<int32_t>(d.stored_size)) == 0;
}

MemHandle LoadedRecordHandle(RecordId id) {
  CacheEntry* e = HandleEntry(HandleFind(id));
  // Answers only while someone holds a lock and adds none, so the handle is good no longer than
  // that lock.
  return e && e->locks ? e->block : 0;
}

int SetLoadedRecordHandle(RecordId id, MemHandle block) {
  CacheEntry* e = HandleEntry(HandleFind(id));
  // Exactly one lock is required, since a second holder would go on using the old handle. The old
  // block is not freed here and the byte count stays as it was.
  if (!e || e->locks != 1) return 0;
  e->block = block;
  return 1;
}

// Both sizes come from the directory, so the record need not be loaded. An unknown record gives 0,
// the same as an empty one.
uint32_t RecordSize(RecordId id, int loaded) {
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  if (!s) return 0;
  long at = DirLookup(s, RecordIdNumber(id));
  if (at < 0) return 0;
  const DirEntry& d = s->dir[static_cast<size_t>(at)];
  return loaded ? d.loaded_size : d.stored_size;
}

uint32_t RecordRefSize(const RecordRef* ref, int loaded) { return ref ? RecordSize(ref->id, loaded) : 0; }

void RecordRefClear(RecordRef* ref) { *ref = RecordRef{0, 0, 0}; }
void RecordRefSet(RecordRef* ref, RecordId id, int16_t type) { *ref = RecordRef{1, type, id}; }
void RecordRefSetAny(RecordRef* ref, RecordId id, int16_t type) { *ref = RecordRef{1, type, id}; }
void RecordRefSetAnyType(RecordRef* ref, RecordId id) { *ref = RecordRef{1, -1, id}; }
void RecordRefReset(RecordRef* ref) { *ref = RecordRef{0, 0, 0}; }

uint16_t NewRecordNumber(RecordId id) {
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  uint32_t n = RecordIdNumber(id);
  if (!s || n == 0 || s->Compact()) return 0;
  long at = DirLookup(s, n);
  if (at < 0) return static_cast<uint16_t>(n);
  // Follows the run of consecutive numbers to the first gap, which relies on the rising order of
  // the directory. With 2, 3, 4 and 7 in use, asking for 2 gives 5 and asking for 6 gives 6.
  for (size_t k = static_cast<size_t>(at); k < s->dir.size() && s->dir[k].number == n; ++k) ++n;
  if (n > 65535) {
    SetRecordError(kErrTooManyRecords);
    return 0;
  }
  return static_cast<uint16_t>(n);
}

int RecordRefNew(RecordRef* ref, uint16_t slot, int16_t type) {
  // The search starts at 2, so record 1, the header record of a world file, is not handed out. A
  // closed or compact slot ends in the same error as a full one.
  uint16_t n = NewRecordNumber(MakeRecordId(slot, 2));
  if (!n) return kErrTooManyRecords;
  RecordRefSet(ref, MakeRecordId(slot, n), type);
  return 0;
}

uint16_t CreateEmptyRecord(RecordRef* ref) {
  uint16_t n = NewRecordNumber(ref->id);
  if (!n) return 0;
  RecordRef r;
  RecordRefSet(&r, MakeRecordId(RecordIdSlot(ref->id), n), ref->type);
  MemHandle block = MemAlloc(0, kMemMovable);
  if (!block) return 0;
  // The block is freed here only if the write fails; after a success the cache has it, and the
  // release below gives up the lock. The reference passed in keeps its old number, and the new one
  // is the result.
  if (WriteRecordRef(&r, block, 0) != 0) {
    MemFree(block);
    return 0;
  }
  ReleaseRecord(r.id, 0);
  return n;
}

// ---- cache control -------------------------------------------------------------------------------------

void SetRecordCacheLimit(int32_t n) {
  LruSetLimitValue(static_cast<uint16_t>(std::clamp<int32_t>(n, 0, 1000)));
  while (LruCount() > LruLimit() && LruOldest()) PurgeCacheEntry(LruOldest());
}

// A zero count, slot or byte budget means no limit of that kind. Ids are collected oldest first
// because purging may move entries and spoil the walk.
uint32_t PurgeRecordCache(uint32_t count, uint16_t slot, int only_discarded, uint32_t byte_budget) {
  std::vector<RecordId> ids;
  for (uint16_t i = LruOldest(); i; i = HandleEntry(i)->newer) {
    CacheEntry* e = HandleEntry(i);
    if (slot && RecordIdSlot(e->id) != slot) continue;
    if (only_discarded && !MemIsDiscarded(e->block)) continue;
    ids.push_back(e->id);
  }
  uint32_t freed = 0;
  uint64_t freed_bytes = 0;
  for (RecordId id : ids) {
    if (count && freed >= count) break;
    // Checked before each purge, so the total may pass the budget: with 100 asked and records of
    // 60 each, two go and 120 bytes are freed.
    if (byte_budget && freed_bytes >= byte_budget) break;
    uint16_t index = HandleFind(id);
    CacheEntry* e = HandleEntry(index);
    if (!e || !(e->flags & kCacheOnList)) continue;
    freed_bytes += e->bytes;
    PurgeCacheEntry(index);
    ++freed;
  }
  return freed;
}

uint32_t PurgeAllCachedRecords() { return PurgeRecordCache(0, 0, 0, 0); }

uint32_t PurgeCachedRecordsDeep() {
  uint32_t discarded = PurgeRecordCache(0, 0, 1, 0);
  uint32_t oldest = PurgeRecordCache(1, 0, 0, 0);
  // Non-zero when anything was purged, but not a count: 3 discarded and 1 oldest give 3.
  return discarded | oldest;
}

int DiscardRecord(RecordId id) {
  uint16_t index = HandleFind(id);
  CacheEntry* e = HandleEntry(index);
  // Only a record on the list can go, so one that is locked, unwritten or reserved stays and the
  // result is 0.
  if (!e || !(e->flags & kCacheOnList)) return 0;
  PurgeCacheEntry(index);
  return 1;
}

int DiscardRecordRef(const RecordRef* ref) { return ref ? DiscardRecord(ref->id) : 0; }

// Sums listed records only, that is, what a purge could free now; RecordCacheBytes includes the
// locked ones too.
uint32_t CachedRecordBytes() {
  uint64_t sum = 0;
  for (uint16_t i = LruOldest(); i; i = HandleEntry(i)->newer) sum += HandleEntry(i)->bytes;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

uint16_t FindLoadedRecord(RecordId id, CacheEntry* out) {
  uint16_t index = HandleFind(id);
  // The caller gets a copy of the entry as it is now. No lock is taken, so the block in it may be
  // freed by the next purge.
  if (index && out) *out = *HandleEntry(index);
  return index;
}
