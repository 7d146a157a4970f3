// Memory and chunk streams, the forwarding stream interface, and module objects saved to memory.
#include "modules/hoststream.h"

#include <cstring>

#include "base/chunk.h"
#include "base/record.h"
#include "modules/qellib.h"

namespace {

// Gives modules byte streams over two kinds of storage, a single memory block and a read-only list
// of chunks, and uses the first to save and load module objects. A memory stream must get its
// block or record through the control interface before it can be opened, and holds it until it is
// detached or cleaned up. A chunk stream holds one chunk at a time and changes it as reads and
// seeks need; chunk access goes through g_chunk_io so that the calls can be replaced. The compat
// table forwards to the stream that the outer object offers.
ChunkStreamIo DefaultChunkIo() {
  return ChunkStreamIo{ChunkCount, ChunkSize, ChunkGet, ChunkRelease, ChunkRangePreload, ChunkRangeAvailable};
}
ChunkStreamIo g_chunk_io = DefaultChunkIo();

constexpr int32_t kBlockLimit = 0x7FFFFFFF;  // the heap's sizes are signed 32-bit

void SetOut(uint32_t* out, uint32_t v) {
  if (out) *out = v;
}

// ---- Memory stream.

QelMemoryStreamObject* Mem(const void* iface) { return HostOuter<QelMemoryStreamObject>(iface); }

QelResult MemOpen(const void* self, uint32_t mode, uint32_t flags) {
  QelMemoryStreamObject* m = Mem(self);
  if (m->open) return kQelStreamAlreadyOpen;
  if (!m->has_block) return kQelNoObject;
  if (mode > 2) return kQelBadMode;
  // Mode 0 reads, 1 reads and writes, 2 writes. Access 0 permits only mode 0, access 2 only mode
  // 2, and access 1 all three.
  const bool allowed = (mode == 0 && m->access != 2) || (mode == 1 && m->access == 1) || (mode == 2 && m->access != 0);
  if (!allowed) return kQelAccessNotAllowed;
  m->open_mode = mode;
  // Flags of 0 make the stream sequential: MemSetPosition then refuses to move.
  if (flags > 2) return kQelBadMode;
  m->open_flags = flags;
  // The end stays where it was, so opening to write does not truncate, and a shorter rewrite
  // leaves the old tail in place.
  m->position = 0;
  m->open = 1;
  return kQelOk;
}

QelResult MemClose(const void* self) {
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  m->open = 0;
  return kQelOk;
}

QelResult MemPeek(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  SetOut(read, 0);
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  if (m->open_mode == 2) return kQelAccessNotAllowed;
  // A record's loaded block may be shorter than the size it claims: never read past the block.
  const int32_t block_size = MemSize(m->block);
  const uint32_t end = block_size > 0 ? std::min<uint32_t>(m->end, static_cast<uint32_t>(block_size)) : 0;
  const uint32_t available = end > m->position ? end - m->position : 0;
  QelResult r = kQelOk;
  // A short read still delivers what is there: with the end at 10 and the position at 8, asking
  // for 5 copies 2 bytes, sets read to 2 and returns kQelEndOfData.
  if (count > available) {
    count = available;
    r = kQelEndOfData;
  }
  if (count) {
    if (!buffer) return kQelBadArgument;
    MemLockGuard lock(m->block);
    if (!lock.get()) return kQelOutOfMemory;
    std::memcpy(buffer, static_cast<const uint8_t*>(lock.get()) + m->position, count);
  }
  SetOut(read, count);
  return r;
}

QelResult MemRead(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  uint32_t n = 0;
  QelResult r = MemPeek(self, buffer, count, &n);
  // Advances by the bytes delivered, also when the peek ended with kQelEndOfData; after its other
  // errors n is 0.
  Mem(self)->position += n;
  SetOut(read, n);
  return r;
}

QelResult MemWrite(const void* self, const void* buffer, uint32_t count, uint32_t* written) {
  SetOut(written, 0);
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  if (m->open_mode == 0) return kQelAccessNotAllowed;
  const uint64_t new_end = uint64_t{m->position} + count;
  if (new_end > UINT32_MAX) return kQelOutOfMemory;  // the stream's positions are 32-bit: nothing written
  QelResult r = kQelOk;
  uint32_t n = count;
  if (new_end > m->capacity) {
    bool grown = false;
    if (m->growable) {
      // Growth adds headroom so that a run of small writes does not reallocate each time: 20 bytes
      // at 90 in a block of 100 with a growth of 50 give a new capacity of 160.
      const uint64_t want = new_end + m->growth;
      if (want > static_cast<uint64_t>(kBlockLimit)) return kQelOutOfMemory;
      if (MemHandle h = MemReAllocHandle(m->block, static_cast<int32_t>(want), kMemMovableZero)) {
        m->block = h;
        m->capacity = static_cast<uint32_t>(want);
        grown = true;
      } else {
        r = kQelOutOfMemory;
      }
    } else {
      r = kQelBlockFull;
    }
    // Without growth the part that fits is written and the error returned with it: 20 bytes at 90
    // in a fixed block of 100 write 10 and give kQelBlockFull. A position past the capacity leaves
    // nothing to write.
    if (!grown) n = m->capacity > m->position ? m->capacity - m->position : 0;
  }
  if (n == 0) return r;
  if (!buffer) return kQelBadArgument;
  {
    MemLockGuard lock(m->block);
    if (!lock.get()) return kQelOutOfMemory;
    std::memcpy(static_cast<uint8_t*>(lock.get()) + m->position, buffer, n);
  }
  m->position += n;
  if (m->position > m->end) m->end = m->position;
  SetOut(written, n);
  return r;
}

QelResult MemGetPosition(const void* self, uint32_t* out) {
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  SetOut(out, m->position);
  return kQelOk;
}

QelResult MemSetPosition(const void* self, uint32_t position) {
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  if (m->open_flags == 0) return kQelBadPosition;
  m->position = position;  // past the end: reads find nothing, writes extend the end
  return kQelOk;
}

QelResult MemGetEnd(const void* self, uint32_t* out) {
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  SetOut(out, m->end);
  return kQelOk;
}

QelResult MemFlush(const void* self) { return Mem(self)->open ? kQelOk : kQelStreamNotOpen; }

QelResult MemGetModes(const void* self, uint32_t* mode, uint32_t* flags) {
  QelMemoryStreamObject* m = Mem(self);
  if (!m->open) return kQelStreamNotOpen;
  SetOut(mode, m->open_mode);
  SetOut(flags, m->open_flags);
  return kQelOk;
}

QelResult MemInitBlock(const void* self, uint32_t capacity, uint32_t access, MemHandle h, uint32_t data_size,
                       uint32_t growth) {
  QelMemoryStreamObject* m = Mem(self);
  if (m->has_block) return kQelStreamAlreadyOpen;
  const bool growable = capacity == 0;
  // A capacity of 0 asks for a growable block, which starts at the data size or, without data, at
  // growth.
  const uint32_t want = growable ? (data_size ? data_size : growth) : capacity;
  if (want > static_cast<uint32_t>(kBlockLimit) || data_size > static_cast<uint32_t>(kBlockLimit))
    return kQelOutOfMemory;
  uint32_t size = want;
  if (!h) {
    h = MemAlloc(static_cast<int32_t>(want), kMemMovableZero);
    if (!h) return kQelOutOfMemory;
  } else if (want <= data_size) {
    size = data_size;
  } else {
    MemHandle grown = MemReAllocHandle(h, static_cast<int32_t>(want), kMemMovableZero);
    if (!grown) return kQelOutOfMemory;
    h = grown;
  }
  // A handle shorter than the data size it comes with would let reads run past it.
  const int32_t real = MemSize(h);
  if (real < 0 || static_cast<uint32_t>(real) < std::min(size, data_size)) return kQelBadArgument;
  // The stream is set up only after the checks have passed. From here on it owns the block, which
  // MemoryStreamCleanup frees unless MemDetachBlock hands it out first.
  m->has_block = 1;
  m->is_record = 0;
  m->delete_record = 0;
  m->open = 0;
  m->growable = growable ? 1 : 0;
  m->access = access;
  m->open_mode = m->open_flags = m->position = 0;
  m->end = data_size;
  // Limited to the real size of the block, since MemWrite relies on the capacity alone to stay
  // inside it.
  m->capacity = std::min(size, static_cast<uint32_t>(real));
  m->growth = growth;
  m->block = h;
  return kQelOk;
}

QelResult MemDetachBlock(const void* self, MemHandle* h, uint32_t* size) {
  QelMemoryStreamObject* m = Mem(self);
  if (h) *h = 0;
  SetOut(size, 0);
  // A record's block is given back through its reference in the cleanup, so it cannot be detached.
  if (!m->has_block || m->is_record) return kQelStreamNotOpen;
  MemHandle block = m->block;
  if (m->growable && m->end < m->capacity) {
    // Drops the unused headroom but keeps at least 1 byte for an empty stream. If shrinking fails,
    // the larger block is handed out as it is.
    if (MemHandle shrunk = MemReAllocHandle(block, static_cast<int32_t>(std::max<uint32_t>(m->end, 1)), kMemMovable))
      block = shrunk;
  }
  // Read before the memset below, which wipes everything after the instance header. That returns
  // the stream to its state without a block, so the cleanup cannot free what the caller now holds.
  const uint32_t end = m->end;
  std::memset(reinterpret_cast<uint8_t*>(m) + sizeof(QelInstance), 0, sizeof *m - sizeof(QelInstance));
  m->record.type = -1;
  if (h) *h = block;
  SetOut(size, end);
  return kQelOk;
}

QelResult MemInitFromRecord(const void* self, const RecordRef* ref) {
  QelMemoryStreamObject* m = Mem(self);
  if (m->has_block) return kQelStreamAlreadyOpen;
  if (!ref) return kQelBadArgument;
  RecordRef copy = *ref;
  MemHandle block = LoadRecord(&copy);
  if (!block) {
    const int error = RecordLastError();
    // No error number means that the record is not there; 8 is the record layer's number for lack
    // of memory.
    return error == 0 ? kQelRecordMissing : error == 8 ? kQelOutOfMemory : kQelRecordFailed;
  }
  const uint32_t size = RecordRefSize(&copy, 1);
  m->has_block = 1;
  m->is_record = 1;
  m->delete_record = 0;
  m->open = 0;
  m->growable = 0;
  m->access = 0;
  m->open_mode = m->open_flags = m->position = 0;
  m->end = m->capacity = size;
  m->growth = 0;
  m->block = block;
  m->record = copy;
  return kQelOk;
}

// The pointer must not be kept across a write that grows the stream, because MemWrite may then
// replace the block.
QelResult MemLockBlock(const void* self, void** out) {
  QelMemoryStreamObject* m = Mem(self);
  if (!out) return kQelBadArgument;
  *out = m->has_block ? MemLock(m->block) : nullptr;
  return *out ? kQelOk : kQelNoObject;
}
QelResult MemUnlockBlock(const void* self) {
  QelMemoryStreamObject* m = Mem(self);
  if (m->has_block) MemUnlock(m->block);
  return kQelOk;
}
QelResult MemDeleteRecordOnRelease(const void* self) {
  // Takes effect only in MemoryStreamCleanup and only for a stream over a record. It has to follow
  // MemInitFromRecord, which clears the flag.
  Mem(self)->delete_record = 1;
  return kQelOk;
}

// ---- Chunk stream.

QelChunkStreamObject* Chunks(const void* iface) { return HostOuter<QelChunkStreamObject>(iface); }

void ReleaseCurrent(QelChunkStreamObject* c) {
  // Zeroing the block makes a second call do nothing. The chunk's number, start and size stay, so
  // FindChunk can still walk from there.
  if (c->chunk_block) g_chunk_io.Release(c->chunk_list, c->current);
  c->chunk_block = 0;
}

// Makes chunk i current; false when its memory cannot be had or is shorter than its size.
bool TakeChunk(QelChunkStreamObject* c, uint32_t i, uint32_t start) {
  ReleaseCurrent(c);
  c->current = i;
  c->chunk_size = g_chunk_io.Size(c->chunk_list, i);
  c->chunk_start = start;
  c->offset = 0;
  MemHandle block = g_chunk_io.Get(c->chunk_list, i);
  if (!block) return false;
  // Stored even when the size test below fails, so that ReleaseCurrent later gives the chunk back.
  // When Get fails the block stays 0, which makes a later move in ChunkSetPosition take a chunk
  // afresh.
  c->chunk_block = block;
  const int32_t real = MemSize(block);
  return real >= 0 && static_cast<uint32_t>(real) >= c->chunk_size;
}

// The chunk holding position p and p's offset in it, walking from the current chunk.
bool FindChunk(const QelChunkStreamObject* c, uint32_t p, uint32_t* index, uint32_t* offset, uint32_t* start) {
  // Before a first chunk is taken the walk starts at chunk 1 and position 0. With sizes 100, 50
  // and 70, position 120 ends in chunk 2 with start 100 and offset 20; position 220, the very end,
  // stays in chunk 3 with an offset of 70.
  uint32_t i = c->current ? c->current : 1;
  uint64_t at = c->current ? c->chunk_start : 0;
  uint64_t size = c->current ? c->chunk_size : g_chunk_io.Size(c->chunk_list, 1);
  if (p < at) {
    while (p < at) {
      if (i <= 1) return false;
      --i;
      size = g_chunk_io.Size(c->chunk_list, i);
      at -= size;
    }
  } else {
    while (p >= at + size && i < c->chunk_count) {
      at += size;
      ++i;
      size = g_chunk_io.Size(c->chunk_list, i);
    }
  }
  *index = i;
  *offset = static_cast<uint32_t>(std::min<uint64_t>(p - at, size));
  *start = static_cast<uint32_t>(at);
  return true;
}

uint32_t ChunkOf(const QelChunkStreamObject* c, uint32_t p) {
  uint32_t i = 1, offset = 0, start = 0;
  return FindChunk(c, p, &i, &offset, &start) ? i : 1;
}

void Preload(QelChunkStreamObject* c, uint32_t first, uint32_t last) {
  const bool known = c->preloaded_first != 0;
  // Chunks already asked for are skipped. With 1 to 4 preloaded, a request for 3 to 6 asks only
  // for 5 and 6 and the window becomes 1 to 6; a request for 9 to 10 does not join on and replaces
  // the window.
  if (known && first >= c->preloaded_first && first <= c->preloaded_last + 1) first = c->preloaded_last + 1;
  if (first <= last) g_chunk_io.RangePreload(c->chunk_list, first, last);
  if (known && first <= c->preloaded_last + 1 && first >= c->preloaded_first) {
    c->preloaded_last = std::max(c->preloaded_last, last);
  } else if (first <= last) {
    c->preloaded_first = first;
    c->preloaded_last = last;
  }
}

QelResult ChunkOpen(const void* self, uint32_t mode, uint32_t flags) {
  QelChunkStreamObject* c = Chunks(self);
  if (c->open) return kQelStreamAlreadyOpen;
  c->open_mode = mode;
  c->open_flags = flags;
  // No position has been read ahead yet, so the first ChunkReadAhead is not taken for a repeat.
  c->last_read_ahead = 0xFFFFFFFF;
  c->preloaded_first = c->preloaded_last = c->checked_first = c->checked_last = c->pending = 0;
  if (mode != 0) return kQelAccessNotAllowed;
  if (!c->chunk_list) return kQelFileFailed;
  const uint32_t count = g_chunk_io.Count(c->chunk_list);
  uint64_t total = 0;
  for (uint32_t i = 1; i <= count; ++i) total += g_chunk_io.Size(c->chunk_list, i);
  if (count == 0 || total > UINT32_MAX) return count == 0 ? kQelOutOfMemory : kQelBadArgument;
  c->position = 0;
  c->chunk_count = count;
  c->total = static_cast<uint32_t>(total);
  if (!TakeChunk(c, 1, 0)) {
    // TakeChunk can fail while holding a block that is too short.
    ReleaseCurrent(c);
    return kQelOutOfMemory;
  }
  c->open = 1;  // only a stream over a first chunk counts as open
  return kQelOk;
}

QelResult ChunkClose(const void* self) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open) return kQelStreamNotOpen;
  ReleaseCurrent(c);
  c->open = 0;  // no read or seek may follow over the released chunk
  return kQelOk;
}

QelResult ChunkRead(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  SetOut(read, 0);
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open) return kQelStreamNotOpen;
  if (c->position >= c->total) return kQelEndOfData;
  uint32_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // offset must not exceed chunk_size, or this unsigned difference would wrap. With chunks of
    // 100 and 50, reading 120 from the start takes 100 here and then 20 from chunk 2.
    const uint32_t here = std::min(count - done, c->chunk_size - c->offset);
    if (here) {
      if (!out || !c->chunk_block) {
        SetOut(read, done);
        return out ? kQelEndOfData : kQelBadArgument;
      }
      MemLockGuard lock(c->chunk_block);
      if (!lock.get()) {
        SetOut(read, done);
        return kQelEndOfData;
      }
      std::memcpy(out + done, static_cast<const uint8_t*>(lock.get()) + c->offset, here);
      done += here;
      c->offset += here;
      c->position += here;
    }
    // Leaves before the next chunk is taken: a read that ends on a border stays in the finished
    // chunk, and the following read moves on.
    if (done == count) break;
    if (c->position >= c->total || c->current >= c->chunk_count) {
      SetOut(read, done);
      return kQelEndOfData;
    }
    if (!TakeChunk(c, c->current + 1, c->chunk_start + c->chunk_size)) {
      SetOut(read, done);
      return kQelEndOfData;
    }
  }
  SetOut(read, done);
  return kQelOk;
}

QelResult ChunkGetPosition(const void* self, uint32_t* out) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open) return kQelStreamNotOpen;
  SetOut(out, c->position);
  return kQelOk;
}

QelResult ChunkSetPosition(const void* self, uint32_t p) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open) return kQelStreamNotOpen;
  // The end itself is a valid position; unlike in the memory stream the open flags are not asked.
  if (p > c->total) return kQelBadPosition;
  if (p == c->position) return kQelOk;
  uint32_t index = 0, offset = 0, start = 0;
  if (!FindChunk(c, p, &index, &offset, &start)) return kQelBadPosition;
  if (index != c->current || !c->chunk_block) {
    if (!TakeChunk(c, index, start)) return kQelEndOfData;
  }
  c->offset = offset;
  c->position = p;
  return kQelOk;
}

QelResult ChunkPeek(const void* self, void* buffer, uint32_t count, uint32_t* read) {
  uint32_t at = 0;
  if (QelResult r = ChunkGetPosition(self, &at)) {
    SetOut(read, 0);
    return r;
  }
  QelResult r = ChunkRead(self, buffer, count, read);
  // Peeking is a real read followed by a seek back, so after crossing a border the first chunk is
  // fetched again.
  if (r == kQelOk) r = ChunkSetPosition(self, at);
  return r;
}

QelResult ChunkWrite(const void*, const void*, uint32_t, uint32_t* written) {
  SetOut(written, 0);
  return kQelAccessNotAllowed;
}

QelResult ChunkGetEnd(const void* self, uint32_t* out) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open) return kQelStreamNotOpen;
  SetOut(out, c->total);
  return kQelOk;
}

QelResult ChunkFlush(const void*) { return kQelOk; }

QelResult ChunkGetModes(const void* self, uint32_t* mode, uint32_t* flags) {
  QelChunkStreamObject* c = Chunks(self);
  SetOut(mode, c->open_mode);
  SetOut(flags, c->open_flags);
  return kQelOk;
}

QelResult ChunkSetList(const void* self, MemHandle list) {
  // The list stays the caller's: the cleanup releases the current chunk but not the list. It has
  // to be set before ChunkOpen, which refuses to open without one.
  Chunks(self)->chunk_list = list;
  return kQelOk;
}
QelResult ChunkSetReadAhead(const void* self, uint32_t bytes) {
  Chunks(self)->read_ahead = bytes;
  return kQelOk;
}

uint32_t ChunkIsDataReady(const void* self, uint32_t n) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open || !c->chunk_list) return 0;
  const uint32_t first = ChunkOf(c, c->position);
  const uint64_t to = uint64_t{c->position} + n;
  const uint32_t last = ChunkOf(c, static_cast<uint32_t>(std::min<uint64_t>(to, c->total)));
  uint32_t start = first;
  // Uses the answer for the last range. The same range again is ready at once unless something was
  // pending, and then only the part from there is asked for. A range that begins inside a ready
  // one asks for the rest: after 1 to 3, a request for 2 to 5 checks 4 and 5.
  if (first == c->checked_first && last == c->checked_last) {
    start = c->pending ? c->pending : last + 1;
  } else if (first >= c->checked_first && first <= c->checked_last && c->checked_first && !c->pending) {
    start = c->checked_last + 1;
  }
  c->checked_first = first;
  c->checked_last = last;
  c->pending = 0;
  if (start > last) return 1;
  if (g_chunk_io.RangeAvailable(c->chunk_list, start, last)) return 1;
  // Not there yet: the missing part is noted for the next call and its preload started, so the
  // caller can ask again later.
  c->pending = start;
  Preload(c, start, last);
  return 0;
}

uint32_t ChunkGetReadAhead(const void* self) { return Chunks(self)->read_ahead; }

QelResult ChunkReadAhead(const void* self) {
  QelChunkStreamObject* c = Chunks(self);
  if (!c->open || !c->chunk_list || c->read_ahead == 0 || c->position == c->last_read_ahead) return kQelOk;
  const uint64_t to = std::min<uint64_t>(uint64_t{c->position} + c->read_ahead, c->total);
  Preload(c, ChunkOf(c, c->position), ChunkOf(c, static_cast<uint32_t>(to)));
  c->last_read_ahead = c->position;
  return kQelOk;
}

// ---- The forwarding interface: each call asks the outer object for QelStream.
template <int Slot, class... A>
QelResult Forward(const void* self, A... args) {
  void* stream = nullptr;
  // The stream is looked up at each call and held only while it runs, so the table works over
  // either kind of stream object.
  if (QelResult r = QelQuery(HostOuter<QelInstance>(self), &qelid::kStream, &stream)) return r;
  if (!stream) return kQelNoInterface;
  QelResult r = QelCall(stream, Slot, args...);
  QelRelease(stream);
  return r;
}
QelResult CompatCloseWith(const void* self, uintptr_t) { return Forward<kStreamClose>(self); }
QelResult CompatMissing(const void*) { return kQelMissingEntryPoint; }

#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)

}  // namespace

const QelProc kMemoryStreamOps[] = {
    Q7_SHARED,           Q7_OP(MemOpen),  Q7_OP(MemClose),       Q7_OP(MemRead),
    Q7_OP(MemPeek),      Q7_OP(MemWrite), Q7_OP(MemGetPosition), Q7_OP(MemSetPosition),
    Q7_OP(MemGetEnd),    Q7_OP(MemFlush), Q7_OP(MemGetModes),
};
const QelProc kMemoryStreamControlOps[] = {
    Q7_SHARED,          Q7_OP(MemInitBlock),   Q7_OP(MemDetachBlock),          Q7_OP(MemInitFromRecord),
    Q7_OP(MemLockBlock), Q7_OP(MemUnlockBlock), Q7_OP(MemDeleteRecordOnRelease),
};
const QelProc kChunkStreamOps[] = {
    Q7_SHARED,             Q7_OP(ChunkOpen),  Q7_OP(ChunkClose),       Q7_OP(ChunkRead),
    Q7_OP(ChunkPeek),      Q7_OP(ChunkWrite), Q7_OP(ChunkGetPosition), Q7_OP(ChunkSetPosition),
    Q7_OP(ChunkGetEnd),    Q7_OP(ChunkFlush), Q7_OP(ChunkGetModes),
};
const QelProc kChunkStreamSetupOps[] = {Q7_SHARED, Q7_OP(ChunkSetList), Q7_OP(ChunkSetReadAhead)};
const QelProc kChunkStreamPrefetchOps[] = {Q7_SHARED, Q7_OP(ChunkIsDataReady), Q7_OP(ChunkGetReadAhead),
                                           Q7_OP(ChunkReadAhead)};
// The CompatMissing entries keep CompatCloseWith at its slot and answer the slots that have
// nothing to forward to. The doubled parentheses keep the commas of the template arguments from
// splitting the macro's argument.
const QelProc kStreamCompatOps[] = {
    Q7_SHARED,
    Q7_OP((Forward<kStreamOpen, uint32_t, uint32_t>)),
    Q7_OP(Forward<kStreamClose>),
    Q7_OP((Forward<kStreamRead, void*, uint32_t, uint32_t*>)),
    Q7_OP((Forward<kStreamPeek, void*, uint32_t, uint32_t*>)),
    Q7_OP((Forward<kStreamWrite, const void*, uint32_t, uint32_t*>)),
    Q7_OP((Forward<kStreamGetPosition, uint32_t*>)),
    Q7_OP((Forward<kStreamSetPosition, uint32_t>)),
    Q7_OP((Forward<kStreamGetEnd, uint32_t*>)),
    Q7_OP(Forward<kStreamFlush>),
    Q7_OP((Forward<kStreamGetModes, uint32_t*, uint32_t*>)),
    Q7_OP(CompatMissing),
    Q7_OP(CompatMissing),
    Q7_OP(CompatMissing),
    Q7_OP(CompatCloseWith),
    Q7_OP(CompatMissing),
    Q7_OP(CompatMissing),
    Q7_OP(CompatMissing),
    Q7_OP(CompatMissing),
};
#undef Q7_SHARED
#undef Q7_OP

QelResult MemoryStreamInit(QelInstance* self) {
  auto* m = reinterpret_cast<QelMemoryStreamObject*>(self);
  m->has_block = m->is_record = m->delete_record = m->open = 0;
  m->block = 0;
  m->record = RecordRef{};
  return kQelOk;
}

QelResult MemoryStreamCleanup(QelInstance* self) {
  auto* m = reinterpret_cast<QelMemoryStreamObject*>(self);
  if (m->has_block) {
    if (m->is_record) {
      if (m->delete_record)
        DeleteRecordRef(&m->record);
      else
        ReleaseRecordRef(&m->record, 0);
      m->record.type = -1;
    } else {
      MemFree(m->block);
    }
    m->block = 0;
    m->has_block = m->is_record = m->delete_record = 0;
  }
  m->open = 0;
  return kQelOk;
}

QelResult ChunkStreamInit(QelInstance* self) {
  auto* c = reinterpret_cast<QelChunkStreamObject*>(self);
  // The zeroing starts after the QelInstance part, which must survive it.
  std::memset(reinterpret_cast<uint8_t*>(c) + sizeof(QelInstance), 0, sizeof *c - sizeof(QelInstance));
  c->last_read_ahead = 0xFFFFFFFF;
  return kQelOk;
}

QelResult ChunkStreamCleanup(QelInstance* self) {
  // A stream released while open still holds its current chunk.
  auto* c = reinterpret_cast<QelChunkStreamObject*>(self);
  ReleaseCurrent(c);
  c->open = 0;
  return kQelOk;
}

// Shared by all chunk streams: swapping the calls while a stream is open would release its chunk
// through other calls than those that fetched it.
ChunkStreamIo& ChunkStreamCalls() { return g_chunk_io; }
void ResetChunkStreamCalls() { g_chunk_io = DefaultChunkIo(); }

// ---- Objects to and from memory.

namespace {
// The persistence interface of an object: 0 with null when it has none.
QelResult PersistOf(void* object, void** out) {
  *out = nullptr;
  QelResult r = QelQuery(object, &qelid::kPersist, out);
  if (r == kQelNoInterface) {
    *out = nullptr;
    return kQelOk;
  }
  return r;
}
}  // namespace

QelResult SaveQelObjectToMemory(QelLibrary* lib, void* object, MemHandle* h, uint32_t* s) {
  *h = 0;
  *s = 0;
  void* persist = nullptr;
  // An object without the interface gives kQelOk and a null handle, so callers must look at h as
  // well as the result.
  if (QelResult r = PersistOf(object, &persist); r != kQelOk || !persist) return r;
  uint32_t size = 0;
  QelResult r = QelCall(persist, kPersistSizeNeeded, &size);
  if (r != kQelOk || size == 0) {
    QelRelease(persist);
    return r;
  }
  void* stream = nullptr;
  void* control = nullptr;
  r = QelCreateWithInterface(lib, &qelid::kMemoryStreamObject, &qelid::kStream, &stream,
                             &qelid::kMemoryStreamControl, &control);
  if (r != kQelOk) {
    QelRelease(persist);
    return r;
  }
  // 0xFFFFFFFF stands for an unknown size and becomes capacity 0, a growable block. With a known
  // size the block is fixed, and an object that writes more than it said gets kQelBlockFull.
  if (size == 0xFFFFFFFF) size = 0;
  r = QelCall(control, kMemoryInitBlock, size, uint32_t{1}, MemHandle{0}, uint32_t{0}, kMemoryStreamGrowth);
  if (r == kQelOk) r = QelCall(persist, kPersistSave, stream);
  // On success the block passes to the caller. After a failed save it stays with the stream and
  // goes when the stream is cleaned up.
  if (r == kQelOk) r = QelCall(control, kMemoryDetachBlock, h, s);
  QelRelease(control);
  QelRelease(stream);
  QelRelease(persist);
  return r;
}

QelResult LoadQelObjectFromMemory(QelLibrary* lib, void* object, MemHandle h, uint32_t s) {
  bool taken = false;
  void* persist = nullptr;
  QelResult r = PersistOf(object, &persist);
  if (r == kQelOk && persist && h && s) {
    void* stream = nullptr;
    void* control = nullptr;
    r = QelCreateWithInterface(lib, &qelid::kMemoryStreamObject, &qelid::kStream, &stream,
                               &qelid::kMemoryStreamControl, &control);
    if (r == kQelOk) {
      r = QelCall(control, kMemoryInitBlock, s, uint32_t{0}, h, s, kMemoryStreamGrowth);
      taken = r == kQelOk;
      if (r == kQelOk) r = QelCall(persist, kPersistLoad, stream);
      QelRelease(control);
      QelRelease(stream);
    }
  }
  if (persist) QelRelease(persist);
  // h is used up in every case: the stream frees it once it has taken it, and otherwise this line
  // does, also when the object has no persistence interface.
  if (!taken && h) MemFree(h);
  return r;
}
