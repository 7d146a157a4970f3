// The writing side of the record manager: the directory held in memory, placement of records over the
// holes, flushing, copying and compaction. One rule runs through it: nothing is written over space that
// the directory named by the file's header on disk still refers to, and the header is written last, so
// that a flush cut short at any write leaves the file as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/aprintf.h"
#include "base/rmdir.h"
#include "base/rmhnd.h"
#include "base/swap.h"
#include "base/syserror.h"
#include "base/unpack.h"

namespace {

constexpr uint32_t kDirGrowth = 960;
constexpr uint32_t kCopyBuffer = 262144;

bool ConvertibleType(uint16_t type) { return (type >= 1 && type <= 42) || (type >= 50 && type <= 62); }

// The encoded form of a record: its bytes as they go into the file.
struct Encoded {
  std::vector<uint8_t> bytes;
  uint16_t compression = 1;
};

int Encode(const RecordSlot* s, uint16_t type, MemHandle block, uint32_t size, Encoded* out) {
  out->compression = 1;
  out->bytes.clear();
  if (size == 0) return 0;
  MemLockGuard g(block);
  const uint8_t* data = g.as<uint8_t>();
  if (!data) return 8;
  const bool compress = ConvertibleType(type) && (type != 37 || s->number == kSlotCompressesGroups);
  if (compress && size > 1) {
    std::vector<uint8_t> packed(size - 1);  // only a strictly smaller form is kept
    uint32_t packed_size = size - 1;
    int z = DeflateBlock(kCompressionZlib, data, size, packed.data(), &packed_size);
    if (z == 0 && packed_size < size) {
      packed.resize(packed_size);
      out->bytes = std::move(packed);
      out->compression = 2;
      return 0;
    }
    if (z == -4) return 8;  // memory ran out
  }
  out->bytes.assign(data, data + size);
  return 0;
}

// Takes a place of size bytes: a hole by best fit, else the current end.
uint32_t TakePlace(RecordSlot* s, uint32_t size, bool* at_end) {
  uint32_t place = 0;
  *at_end = false;
  if (size && HoleBestFit(&s->holes, size, &place)) return place;
  *at_end = true;
  return s->current_end;
}

void ReturnPlace(RecordSlot* s, uint32_t place, uint32_t size, bool at_end) {
  if (!at_end) HoleAdd(&s->holes, place, size);
}

// Places the encoded bytes of directory entry idx and writes them now or leaves them for the flush.
// Modes: 0 normal, 1 reserve, 2 immediate.
int Place(RecordSlot* s, const uint8_t* bytes, uint32_t size, int mode, size_t idx, uint8_t* cache_flags) {
  DirEntry& e = s->dir[idx];
  const bool writable = s->Writable();
  const bool free_old = (e.placement & 1) || (s->state & kSlotReuseAtOnce);
  const bool never_unwritten = s->options & 1;
  const uint32_t old_position = e.position, old_size = e.stored_size;
  uint32_t place = 0;
  bool at_end = false, own_old = false;
  if (size) {
    if (free_old && e.position && e.stored_size == size) {
      place = e.position;
      own_old = true;
    } else {
      place = TakePlace(s, size, &at_end);
    }
  }
  *cache_flags = 0;
  int error = 0;
  if (mode == 1) {
    // The caller is about to change the block: its final bytes go out with the flush.
    if (writable && uint64_t{place} + size > s->current_end) error = SlotGrow(s, size);
    *cache_flags |= kCacheReserved;
    if (!never_unwritten) *cache_flags |= kCacheUnwritten;
  } else if (!writable) {
    if (!never_unwritten && (place || size == 0)) *cache_flags |= kCacheUnwritten;
  } else if (size) {
    if (mode == 2 || ((s->state & kSlotWriteThrough) && !(e.placement & 2))) {
      error = SlotWrite(s, place, bytes, size);
    } else {
      if (uint64_t{place} + size > s->current_end) error = SlotGrow(s, size);
      if (!never_unwritten) *cache_flags |= kCacheUnwritten;
    }
  }
  if (error) {
    if (!own_old) ReturnPlace(s, place, size, at_end);
    return error;
  }
  if (uint64_t{place} + size > s->current_end) s->current_end = place + size;
  if (old_position && old_position != place && free_old) HoleAdd(&s->holes, old_position, old_size);
  e.placement |= 1;
  e.position = size ? place : 0;
  e.stored_size = e.loaded_size = size;
  return 0;
}

uint16_t EnsureCacheEntry(RecordId id, bool* made) {
  *made = false;
  if (uint16_t index = HandleFind(id)) return index;
  int error = 0;
  uint16_t index = HandleInsert(id, &error);
  if (!index && PurgeRecordCache(1, 0, 1, 0)) index = HandleInsert(id, &error);
  if (!index && PurgeRecordCache(1, 0, 0, 0)) index = HandleInsert(id, &error);
  *made = index != 0;
  return index;
}

// Writes the directory into a place no header names: its own place since the last flush when it fits,
// else a new one. Gives 0 or the file error.
int WriteDirectory(RecordSlot* s) {
  const uint32_t needed = static_cast<uint32_t>(s->dir.size() * kDirEntrySize);
  uint32_t space = std::max(needed, s->dir_capacity);
  if (s->dir_position && s->dir_capacity >= needed) {
    std::vector<uint8_t> bytes = DirBytes(s, space);
    return SlotWrite(s, s->dir_position, bytes.data(), space);
  }
  if (s->dir_position) HoleAdd(&s->holes, s->dir_position, s->dir_capacity);
  s->dir_position = 0;
  if (space == 0) {
    s->dir_capacity = 0;
    return 0;
  }
  bool at_end = false;
  uint32_t place = TakePlace(s, space, &at_end);
  std::vector<uint8_t> bytes = DirBytes(s, space);
  if (int error = SlotWrite(s, place, bytes.data(), space)) {
    ReturnPlace(s, place, space, at_end);
    return error;
  }
  if (uint64_t{place} + space > s->current_end) s->current_end = place + space;
  s->dir_position = place;
  s->dir_capacity = space;
  return 0;
}

int CommitFlush(RecordSlot* s);
int CompactWhole(RecordSlot* s);

}  // namespace

// ---- the directory -------------------------------------------------------------------------------------

long DirLookup(RecordSlot* s, uint32_t number) {
  const std::vector<DirEntry>& d = s->dir;
  if (s->last_number == number && s->last_index < d.size() && d[s->last_index].number == number)
    return static_cast<long>(s->last_index);
  long low = 0, high = static_cast<long>(d.size()) - 1;
  while (low <= high) {
    long middle = low + (high - low) / 2;
    // Consecutive numbering predicts the index; try that first.
    long predicted = middle + (static_cast<long>(number) - static_cast<long>(d[static_cast<size_t>(middle)].number));
    if (predicted >= low && predicted <= high && d[static_cast<size_t>(predicted)].number == number) middle = predicted;
    uint32_t n = d[static_cast<size_t>(middle)].number;
    if (n == number) {
      s->last_number = number;
      s->last_index = static_cast<uint32_t>(middle);
      return middle;
    }
    if (n < number) low = middle + 1;
    else high = middle - 1;
  }
  return ~low;
}

int DirInsert(RecordSlot* s, uint32_t number, long* index) {
  if (s->Compact()) return kErrCompactWrite;
  const uint64_t needed = (s->dir.size() + 1) * uint64_t{kDirEntrySize};
  if (s->dir_capacity < needed) {
    const uint32_t capacity = static_cast<uint32_t>(needed + kDirGrowth);
    if (s->Writable()) {
      bool at_end = false;
      uint32_t place = TakePlace(s, capacity, &at_end);
      std::vector<uint8_t> bytes = DirBytes(s, capacity);
      if (int error = SlotWrite(s, place, bytes.data(), capacity)) {
        ReturnPlace(s, place, capacity, at_end);
        return error;
      }
      if (uint64_t{place} + capacity > s->current_end) s->current_end = place + capacity;
      // The directory's earlier place is free at once unless the header on disk names it.
      if (s->dir_position) HoleAdd(&s->holes, s->dir_position, s->dir_capacity);
      s->dir_position = place;
    }
    s->dir_capacity = capacity;
  }
  size_t at = static_cast<size_t>(~*index);
  DirEntry e;
  e.number = number;
  e.type = 0;
  e.type_version = 0;
  e.compression = 0;
  e.byte_order = 0;
  s->dir.insert(s->dir.begin() + static_cast<long>(at), e);
  *index = static_cast<long>(at);
  s->last_number = 0;
  return 0;
}

void DirRemove(RecordSlot* s, size_t index) {
  if (s->Compact() || index >= s->dir.size()) return;
  s->dir.erase(s->dir.begin() + static_cast<long>(index));
  s->last_number = 0;
  s->last_index = 0;
}

std::vector<uint8_t> DirBytes(const RecordSlot* s, uint32_t size) {
  std::vector<uint8_t> bytes(std::max<size_t>(size, s->dir.size() * kDirEntrySize), 0);
  for (size_t k = 0; k < s->dir.size(); ++k) {
    DirEntry e = s->dir[k];
    e.placement = 0;  // meaningful only while the file is open
    EncodeDirEntry(e, bytes.data() + k * kDirEntrySize);
  }
  return bytes;
}

void RebuildHoles(RecordSlot* s) {
  std::vector<Extent> used;
  used.reserve(s->dir.size() + 4);
  for (const DirEntry& e : s->dir)
    if (e.stored_size && e.position) used.push_back(Extent{e.position, e.stored_size});
  if (s->dir_position) used.push_back(Extent{s->dir_position, s->dir_capacity});
  if (s->disk_dir_position) used.push_back(Extent{s->disk_dir_position, s->disk_dir_size});
  used.push_back(Extent{0, s->base + static_cast<uint32_t>(kFileHeaderSize)});
  used.push_back(Extent{s->current_end, 1});
  HoleBuild(&s->holes, std::move(used));
}

// ---- writing -------------------------------------------------------------------------------------------

int WriteRecordRef(RecordRef* ref, MemHandle block, uint32_t size) {
  SetRecordError(0);
  if (!ref) return 0;
  const RecordId id = ref->id;
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  const uint32_t number = RecordIdNumber(id);
  if (!s || number == 0) return 0;
  if (!block) return DeleteRecordRef(ref);
  if (MemIsDiscarded(block)) return 0;
  if (s->Compact()) {
    SetRecordError(kErrCompactWrite);
    return kErrCompactWrite;
  }
  if (size > static_cast<uint32_t>(std::max<int32_t>(MemSize(block), 0))) {
    SetRecordError(8);
    return 8;
  }
  bool made_cache = false;
  uint16_t index = EnsureCacheEntry(id, &made_cache);
  if (!index) {
    SetRecordError(8);
    return 8;
  }
  long at = DirLookup(s, number);
  bool made_entry = false;
  if (at < 0) {
    if (int error = DirInsert(s, number, &at)) {
      if (made_cache) HandleRemove(HandleFind(id));
      SetRecordError(error);
      return error;
    }
    made_entry = true;
    DirEntry& e = s->dir[static_cast<size_t>(at)];
    e.type = ref->type == -1 ? kRecordTypeUntyped : static_cast<uint16_t>(ref->type);
    e.type_version = RecordTypeVersion(e.type);
    e.compression = 1;
    e.byte_order = 1;
  } else {
    DirEntry& e = s->dir[static_cast<size_t>(at)];
    if (e.type == kRecordTypeUntyped && ref->type != -1) {
      e.type = static_cast<uint16_t>(ref->type);
      e.type_version = RecordTypeVersion(e.type);
    }
  }
  Encoded enc;
  uint8_t flags = 0;
  int error = Encode(s, s->dir[static_cast<size_t>(at)].type, block, size, &enc);
  if (!error)
    error = Place(s, enc.bytes.data(), static_cast<uint32_t>(enc.bytes.size()), 0, static_cast<size_t>(at), &flags);
  if (error) {
    if (made_entry) DirRemove(s, static_cast<size_t>(at));
    if (made_cache) HandleRemove(HandleFind(id));
    SetRecordError(error);
    return error;
  }
  DirEntry& e = s->dir[static_cast<size_t>(at)];
  e.compression = enc.compression;
  e.byte_order = 1;
  e.stored_size = static_cast<uint32_t>(enc.bytes.size());
  e.loaded_size = size;
  index = HandleFind(id);
  CacheEntry* c = HandleEntry(index);
  LruUnlink(index);
  if (c->block && c->block != block) MemFree(c->block);
  c->block = block;
  MemSetDiscardable(block, 0);
  if (c->locks == 0) c->locks = 1;
  c->flags = flags;
  AddCachedBytes(static_cast<int64_t>(size) - c->bytes);
  c->bytes = size;
  s->state |= kSlotChanged;
  return 0;
}

int WriteRecord(RecordId id, uint16_t type, MemHandle block, uint32_t size) {
  RecordRef ref;
  RecordRefSet(&ref, id, static_cast<int16_t>(type));
  return WriteRecordRef(&ref, block, size);
}

int WriteCachedRecordRef(RecordRef* ref, uint32_t new_size) {
  SetRecordError(0);
  RecordSlot* s = ref ? SlotFor(RecordIdSlot(ref->id)) : nullptr;
  if (!s) return 0;
  long at = DirLookup(s, RecordIdNumber(ref->id));
  uint16_t index = HandleFind(ref->id);
  if (at < 0 || !index) return 0;
  uint8_t flags = 0;
  if (int error = Place(s, nullptr, new_size, 1, static_cast<size_t>(at), &flags)) {
    SetRecordError(error);
    return 0;
  }
  CacheEntry* c = HandleEntry(index);
  LruUnlink(index);
  c->flags = flags;
  AddCachedBytes(static_cast<int64_t>(new_size) - c->bytes);
  c->bytes = new_size;
  s->state |= kSlotChanged;
  return 1;
}

int DeleteRecordRef(const RecordRef* ref) { return ref ? DeleteRecord(ref->id) : 0; }

int DeleteRecord(RecordId id) {
  SetRecordError(0);
  RecordSlot* s = SlotFor(RecordIdSlot(id));
  if (!s) return 0;
  long at = DirLookup(s, RecordIdNumber(id));
  if (at < 0) return 0;
  if (s->Compact()) {
    SetRecordError(kErrCompactWrite);
    return kErrCompactWrite;
  }
  if (uint16_t index = HandleFind(id)) PurgeCacheEntry(index);
  const DirEntry& e = s->dir[static_cast<size_t>(at)];
  if (e.stored_size && e.position && ((e.placement & 1) || (s->state & kSlotReuseAtOnce)))
    HoleAdd(&s->holes, e.position, e.stored_size);
  DirRemove(s, static_cast<size_t>(at));
  s->state |= kSlotChanged;
  return 0;
}

// ---- flush ---------------------------------------------------------------------------------------------

int FlushRecordFile(uint16_t slot, int compaction) {
  SetRecordError(0);
  RecordSlot* s = SlotFor(slot);
  if (!s || !s->Writable() || !(s->state & kSlotChanged)) return 0;
  auto fail = [](int error) {
    SetRecordError(error);
    return error;
  };
  uint32_t base = s->base;
  if (int error = s->hook(kHeaderFlush, s->file, &base, s->type_code, nullptr)) return fail(error);
  s->header.version = kWrittenVersion;

  // Records held only in memory go to their places.
  std::vector<RecordId> unwritten;
  HandleForEach([&](uint16_t, CacheEntry* c) {
    if (RecordIdSlot(c->id) == slot && (c->flags & kCacheUnwritten)) unwritten.push_back(c->id);
  });
  for (RecordId id : unwritten) {
    CacheEntry* c = HandleEntry(HandleFind(id));
    long at = DirLookup(s, RecordIdNumber(id));
    if (!c || at < 0 || !c->block) continue;
    DirEntry& e = s->dir[static_cast<size_t>(at)];
    const uint32_t size = std::min<uint32_t>(c->bytes, static_cast<uint32_t>(std::max<int32_t>(MemSize(c->block), 0)));
    Encoded enc;
    if (int error = Encode(s, e.type, c->block, size, &enc)) return fail(error);
    const uint32_t encoded = static_cast<uint32_t>(enc.bytes.size());
    int error = 0;
    if (encoded && encoded == e.stored_size && e.position && (e.placement & 1)) {
      error = SlotWrite(s, e.position, enc.bytes.data(), encoded);
    } else {
      // The block changed size since its place was taken: it needs a place of its own.
      uint8_t ignored = 0;
      error = Place(s, enc.bytes.data(), encoded, 2, static_cast<size_t>(at), &ignored);
    }
    if (error) return fail(error);
    DirEntry& f = s->dir[static_cast<size_t>(at)];
    f.compression = enc.compression;
    f.byte_order = 1;
    f.stored_size = encoded;
    f.loaded_size = size;
    c = HandleEntry(HandleFind(id));
    c->flags &= static_cast<uint8_t>(~(kCacheUnwritten | kCacheReserved));
    c->bytes = size;
    if (c->locks == 0) {
      MemSetDiscardable(c->block, 1);
      LruPushNewest(HandleFind(id));
    }
  }

  // Tail compaction moves only space given since the last flush, which the file on disk does not
  // refer to. The whole data area is compacted after the flush, when the file on disk is complete.
  if (compaction == 1)
    if (int error = CompactRecordFile(slot, 1)) return fail(error);
  if (int error = CommitFlush(s)) return fail(error);
  if (compaction == 2)
    if (int error = CompactWhole(s)) return fail(error);
  return 0;
}

namespace {

// Writes the directory and then the header, which makes them the file's on disk; then the slot starts
// afresh from them. 8006 when the directory cannot be written (the header is then not written).
int CommitFlush(RecordSlot* s) {
  const uint16_t slot = s->number;
  if (int error = WriteDirectory(s)) {
    char text[96];
    BoundedPrintf(text, sizeof text, "directory write failed, file error %d", error);
    AppendErrorLog("record", text);
    return 8006;
  }
  RecordFileHeader& h = s->header;
  h.dir_position = s->dir_position;
  h.dir_size = s->dir_position ? s->dir_capacity : 0;
  h.dir_count = static_cast<uint32_t>(s->dir.size());
  // Space at the end that nothing uses is given back before the end is recorded.
  long tail = HoleEndingAt(&s->holes, s->current_end);
  if (tail >= 0) {
    SlotGrow(s, -static_cast<int64_t>(s->holes.holes[static_cast<size_t>(tail)].size));
    HoleRemoveAt(&s->holes, static_cast<size_t>(tail));
  }
  h.logical_end = s->current_end;
  h.data_size = h.logical_end - h.dir_size - s->base - static_cast<uint32_t>(kFileHeaderSize);
  h.hole_bytes = static_cast<uint32_t>(std::min<uint64_t>(s->holes.bytes, h.data_size));
  h.used_bytes = h.data_size - h.hole_bytes;
  h.flags &= static_cast<uint16_t>(~kHeaderFlagCompact);
  h.byte_order = 1;
  uint8_t bytes[kFileHeaderSize];
  WriteFileHeader(h, bytes);
  if (int error = SlotWrite(s, s->base, bytes, kFileHeaderSize)) return error;
  RecordFileIo().Flush(s->file);

  s->state = static_cast<uint8_t>((s->state & ~kSlotChanged) | kSlotFlushed);
  s->working_end = s->current_end;
  // The directory just written is now the one on disk.
  s->disk_dir_position = s->dir_position;
  s->disk_dir_size = h.dir_size;
  s->dir_position = 0;
  RebuildHoles(s);
  for (DirEntry& e : s->dir) e.placement = 0;
  std::vector<RecordId> clean;
  HandleForEach([&](uint16_t, CacheEntry* c) {
    if (RecordIdSlot(c->id) == slot && c->locks == 0 && !(c->flags & kCacheUnwritten)) clean.push_back(c->id);
  });
  for (RecordId id : clean)
    if (uint16_t i = HandleFind(id)) PurgeCacheEntry(i);
  return 0;
}

// Copies the stored bytes of the records at the old places to the new ones; false on the first error.
int MoveRecords(RecordSlot* s, const std::vector<uint32_t>& from, const std::vector<uint32_t>& to,
                std::vector<uint8_t>* buffer) {
  for (size_t i = 0; i < s->dir.size(); ++i) {
    const uint32_t size = s->dir[i].stored_size;
    for (uint32_t done = 0; done < size;) {
      const uint32_t n = std::min<uint32_t>(size - done, static_cast<uint32_t>(buffer->size()));
      if (int error = SlotRead(s, from[i] + done, buffer->data(), n)) return error;
      if (int error = SlotWrite(s, to[i] + done, buffer->data(), n)) return error;
      done += n;
    }
  }
  return 0;
}

// Compaction of the whole data area without a moment at which the file on disk names moved bytes: the
// records are first copied, packed, beyond the end and committed there; then copied down to the start
// of the data area, which nothing on disk refers to any more, and committed again; the file is cut last.
// A failure at any write leaves a file that opens with the flushed contents.
int CompactWhole(RecordSlot* s) {
  const uint32_t data_start = s->base + static_cast<uint32_t>(kFileHeaderSize);
  std::vector<size_t> order(s->dir.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [s](size_t a, size_t b) { return s->dir[a].position < s->dir[b].position; });
  std::vector<uint32_t> old_places(s->dir.size()), packed(s->dir.size(), 0);
  uint64_t total = 0;
  for (size_t i : order) {
    old_places[i] = s->dir[i].position;
    if (!s->dir[i].stored_size || !s->dir[i].position) continue;
    packed[i] = data_start + static_cast<uint32_t>(total);
    total += s->dir[i].stored_size;
  }
  const uint32_t dir_size = static_cast<uint32_t>(std::max<size_t>(s->dir.size() * kDirEntrySize, s->dir_capacity));
  const uint64_t packed_end = data_start + total + dir_size;
  if (packed_end >= s->current_end) return 0;  // nothing to gain
  if (s->current_end + (packed_end - data_start) > 0xFFFFFFFFull) return 0;
  const uint32_t lift = s->current_end - data_start;
  std::vector<uint32_t> lifted(packed);
  for (size_t i = 0; i < lifted.size(); ++i)
    if (lifted[i]) lifted[i] += lift;
  std::vector<uint8_t> buffer(std::min<uint64_t>(std::max<uint64_t>(total, 1), kCopyBuffer));

  // Commits the directory at its place and the header for the given places and end.
  auto commit = [&](const std::vector<uint32_t>& places, uint32_t dir_place, uint32_t end) -> int {
    const std::vector<uint32_t> before = [&] {
      std::vector<uint32_t> b(s->dir.size());
      for (size_t i = 0; i < b.size(); ++i) b[i] = s->dir[i].position;
      return b;
    }();
    const uint32_t end_before = s->current_end;
    for (size_t i = 0; i < places.size(); ++i) s->dir[i].position = places[i];
    s->dir_capacity = dir_size;
    s->dir_position = dir_place;
    s->current_end = end;
    s->holes.holes.clear();
    s->holes.bytes = dir_place - data_start - static_cast<uint32_t>(total);  // all below the packed records
    if (int error = CommitFlush(s)) {
      for (size_t i = 0; i < before.size(); ++i) s->dir[i].position = before[i];
      s->current_end = end_before;
      s->dir_position = 0;
      RebuildHoles(s);
      return error;
    }
    return 0;
  };

  if (int error = MoveRecords(s, old_places, lifted, &buffer)) return error;
  const uint32_t lifted_dir = data_start + lift + static_cast<uint32_t>(total);
  if (int error = commit(lifted, lifted_dir, lifted_dir + dir_size)) return error;
  // The file on disk now names only the lifted copy: the packed places below it are free.
  if (int error = MoveRecords(s, lifted, packed, &buffer)) return error;
  if (int error = commit(packed, data_start + static_cast<uint32_t>(total), static_cast<uint32_t>(packed_end))) return error;
  RecordFileIo().SetSize(s->file, static_cast<int32_t>(s->current_end));
  RebuildHoles(s);
  return 0;
}

}  // namespace

// ---- copy ----------------------------------------------------------------------------------------------

int CopyRecordFile(uint16_t slot, OpenFileHandle destination, int switch_to_copy) {
  SetRecordError(0);
  RecordSlot* s = SlotFor(slot);
  if (!s || IsNoFile(destination)) return 0;
  auto fail = [](int error) {
    SetRecordError(error);
    return error;
  };
  uint32_t base = 0;
  int32_t format = 0;
  if (int error = s->hook(kHeaderCreate, destination, &base, s->type_code, &format)) return fail(error);
  RecordSlot copy;  // writes go to the destination through a slot of its own
  copy.file = destination;
  copy.base = base;
  std::vector<DirEntry> dir = s->dir;
  RecordFileHeader h = s->header;
  uint64_t pos = uint64_t{base} + kFileHeaderSize;
  std::vector<uint8_t> buffer;
  std::vector<RecordId> from_memory;
  for (DirEntry& e : dir) {
    const RecordId id = MakeRecordId(slot, e.number);
    CacheEntry* c = HandleEntry(HandleFind(id));
    if (pos > 0x7FFFFFFFu) return fail(112);
    if (c && c->block && !MemIsDiscarded(c->block)) {
      Encoded enc;
      if (int error = Encode(s, e.type, c->block, c->bytes, &enc)) return fail(error);
      if (int error = SlotWrite(&copy, static_cast<uint32_t>(pos), enc.bytes.data(),
                                static_cast<uint32_t>(enc.bytes.size())))
        return fail(error);
      // The entry describes the bytes just written, whatever the source entry said.
      e.stored_size = static_cast<uint32_t>(enc.bytes.size());
      e.loaded_size = c->bytes;
      e.compression = enc.compression;
      e.byte_order = 1;
      from_memory.push_back(id);
    } else if (e.stored_size) {
      if (buffer.empty()) buffer.resize(kCopyBuffer);
      for (uint32_t done = 0; done < e.stored_size;) {
        uint32_t n = std::min<uint32_t>(e.stored_size - done, kCopyBuffer);
        if (int error = SlotRead(s, e.position + done, buffer.data(), n)) return fail(error);
        if (int error = SlotWrite(&copy, static_cast<uint32_t>(pos + done), buffer.data(), n)) return fail(error);
        done += n;
      }
    }
    e.position = e.stored_size ? static_cast<uint32_t>(pos) : 0;
    e.placement = 0;
    pos += e.stored_size;
  }
  const uint32_t dir_size = static_cast<uint32_t>(dir.size() * kDirEntrySize);
  if (pos + dir_size > 0x7FFFFFFFu) return fail(112);
  copy.dir = dir;
  std::vector<uint8_t> dir_bytes = DirBytes(&copy, dir_size);
  if (int error = SlotWrite(&copy, static_cast<uint32_t>(pos), dir_bytes.data(), dir_size)) return fail(error);
  h.version = kWrittenVersion;
  h.logical_end = static_cast<uint32_t>(pos + dir_size);
  h.dir_position = dir_size ? static_cast<uint32_t>(pos) : 0;
  h.dir_size = dir_size;
  h.dir_count = static_cast<uint32_t>(dir.size());
  h.data_size = h.used_bytes = h.logical_end - base - dir_size - static_cast<uint32_t>(kFileHeaderSize);
  h.hole_bytes = 0;
  h.flags &= static_cast<uint16_t>(~kHeaderFlagCompact);  // the copy's directory is in the 30-byte form
  h.byte_order = 1;
  uint8_t bytes[kFileHeaderSize];
  WriteFileHeader(h, bytes);
  if (int error = SlotWrite(&copy, base, bytes, kFileHeaderSize)) return fail(error);
  RecordFileIo().Flush(destination);
  if (!switch_to_copy) return 0;

  // The slot goes on with the copy. Records copied from memory are on disk now.
  for (RecordId id : from_memory) {
    uint16_t index = HandleFind(id);
    CacheEntry* c = HandleEntry(index);
    if (!c || c->locks) continue;
    c->flags &= static_cast<uint8_t>(~(kCacheUnwritten | kCacheReserved));
    MemSetDiscardable(c->block, 1);
    LruPushNewest(index);
  }
  if (!(s->state & kSlotReadOnly)) {
    RecordFileIo().SetSize(s->file, static_cast<int32_t>(s->working_end));
    if (!(s->state & kSlotFlushed)) FileSetTime(s->file, &s->time);
  }
  FileClose(s->file);
  s->file = destination;
  s->holes = HoleList{};
  s->holes.present = true;
  s->dir = std::move(dir);
  s->header = h;
  s->current_end = s->working_end = h.logical_end;
  s->base = base;
  s->format = format ? format : s->format;
  s->dir_position = 0;
  s->dir_capacity = 0;
  s->disk_dir_position = h.dir_position;
  s->disk_dir_size = h.dir_size;
  s->last_number = 0;
  s->state &= static_cast<uint8_t>(~(kSlotReadOnly | kSlotChanged));
  std::vector<RecordId> clean;
  HandleForEach([&](uint16_t, CacheEntry* c) {
    if (RecordIdSlot(c->id) == slot && c->locks == 0 && !(c->flags & kCacheUnwritten)) clean.push_back(c->id);
  });
  for (RecordId id : clean)
    if (uint16_t i = HandleFind(id)) PurgeCacheEntry(i);
  FileGetTime(destination, &s->time);
  return 0;
}

// ---- compaction ----------------------------------------------------------------------------------------

int CompactRecordFile(uint16_t slot, int mode) {
  RecordSlot* s = SlotFor(slot);
  if (!s || !s->Writable() || (mode != 1 && mode != 2)) return 0;
  // The whole data area is compacted only behind a complete file on disk.
  if (mode == 2) return (s->state & kSlotChanged) ? FlushRecordFile(slot, 2) : CompactWhole(s);
  const uint32_t data_start = s->base + static_cast<uint32_t>(kFileHeaderSize);
  const uint32_t floor = std::max(data_start, s->working_end);
  if (s->dir_position) {
    HoleAdd(&s->holes, s->dir_position, s->dir_capacity);
    s->dir_position = 0;
  }
  HoleList& list = s->holes;
  HoleSortByPosition(&list);
  std::vector<Hole>& holes = list.holes;
  // Holes that reach past the end (the end marker's neighbour) are not data gaps.
  size_t first = 0;
  while (first < holes.size() && holes[first].position < floor) ++first;
  int error = 0;
  if (first < holes.size()) {
    std::vector<uint8_t> buffer(std::min<uint32_t>(s->current_end - floor, kCopyBuffer));
    uint32_t write = holes[first].position;
    for (size_t k = first; k < holes.size() && !error; ++k) {
      uint32_t from = holes[k].position + holes[k].size;
      uint32_t to = k + 1 < holes.size() ? holes[k + 1].position : s->current_end;
      while (from < to && !error) {
        uint32_t n = std::min<uint32_t>(to - from, static_cast<uint32_t>(buffer.size()));
        error = SlotRead(s, from, buffer.data(), n);
        if (!error) error = SlotWrite(s, write, buffer.data(), n);
        from += n;
        write += n;
      }
    }
    if (!error) {
      std::vector<uint64_t> cumulative(holes.size(), 0);
      uint64_t total = 0;
      for (size_t k = first; k < holes.size(); ++k) cumulative[k] = total += holes[k].size;
      for (DirEntry& e : s->dir) {
        if (!e.position || e.position < floor) continue;
        size_t k = first;
        while (k + 1 < holes.size() && holes[k + 1].position <= e.position) ++k;
        if (holes[k].position <= e.position) e.position -= static_cast<uint32_t>(cumulative[k]);
      }
      s->current_end -= static_cast<uint32_t>(total);
      RecordFileIo().SetSize(s->file, static_cast<int32_t>(s->current_end));
      uint64_t kept = 0;
      holes.resize(first);
      for (const Hole& h : holes) kept += h.size;
      list.bytes = kept;
    }
  }
  std::sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) {
    return a.size != b.size ? a.size < b.size : a.position < b.position;
  });
  return error;
}
