#include "expr/fgroup.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/node.h"
#include "base/rmcheck.h"
#include "platform/mem.h"

namespace {

uint32_t g_accessor_error = 0;

// WriteRecord's "keep the record's type".
constexpr uint16_t kKeepType = 0xFFFF;

constexpr uint32_t Even(uint32_t n) { return (n + 1) & ~1u; }

int32_t Fail(int32_t error) {
  if (error) g_accessor_error = static_cast<uint32_t>(error);
  return error;
}

// The bytes of the block that belong to the record: its loaded size, never more than the block.
uint32_t RecordBytes(RecordId id, MemHandle h) {
  const int32_t block = MemSize(h);
  return std::min(block > 0 ? static_cast<uint32_t>(block) : 0u, RecordSize(id, 1));
}

bool BlockIsLocked(MemHandle h) { return (plat::GlobalFlags(h) & plat::GMEM_LOCKCOUNT) != 0; }

// A record got from the record cache with its block locked, for reading while this lives.
class ReadRecord {
 public:
  explicit ReadRecord(RecordId id) : id_(id) {
    if (RecordIdNumber(id) == 0) return;
    h_ = GetRecord(id);
    if (!h_) return;
    p_ = static_cast<uint8_t*>(MemLock(h_));
    if (p_) size_ = RecordBytes(id, h_);
  }
  ~ReadRecord() {
    if (p_) MemUnlock(h_);
    if (h_) ReleaseRecord(id_, 0);
  }
  ReadRecord(const ReadRecord&) = delete;
  ReadRecord& operator=(const ReadRecord&) = delete;

  // The entry of the tag, or null when the record or the tag is absent.
  const uint8_t* Find(uint16_t tag) const { return p_ ? PropFind(p_, size_, tag) : nullptr; }
  const uint8_t* data() const { return p_; }
  uint32_t size() const { return size_; }

 private:
  RecordId id_;
  MemHandle h_ = 0;
  uint8_t* p_ = nullptr;
  uint32_t size_ = 0;
};

// A new record holding a block with just the one tag (or none for length 0).
int32_t CreateRecord(RecordId record, uint16_t type, uint16_t tag, const void* data, uint32_t length) {
  // With no file open in the slot the writer would do nothing and report success.
  if (RecordFileSize(RecordIdSlot(record)) < 0) return kGroupErrNoMemory;
  PropBlock block = PropBlockNew();
  if (!block) return kGroupErrNoMemory;
  if (length && !PropSet(&block, tag, data, length, 1)) {
    MemFree(block);
    return kGroupErrNoMemory;
  }
  uint32_t used = 0;
  {
    MemLockGuard lock(block);
    used = PropBlockUsedSize(lock.get(), static_cast<uint32_t>(MemSize(block)));
  }
  if (int error = WriteRecord(record, type, block, used)) {
    MemFree(block);
    return error;
  }
  ReleaseRecord(record, 0);
  return 0;
}

struct Change {
  int32_t error = 0;
  bool emptied = false;  // the change took the block's last tag
};

// Sets (length 0: deletes) the tag in the cached block h of the record, held once by the caller.
// Memory and file space are had before the first byte changes; then the block is written back.
Change ChangeInPlace(RecordId record, uint16_t type, MemHandle h, uint16_t tag, const void* data,
                     uint32_t length) {
  Change c;
  const uint32_t bytes = RecordBytes(record, h);
  uint32_t used = 0, old_span = 0;
  bool found = false;
  {
    MemLockGuard lock(h);
    const uint8_t* p = lock.as<uint8_t>();
    if (!p) return {kGroupErrNoMemory, false};
    // A record of no bytes (as a new user record starts) holds an empty block.
    if (bytes) {
      used = PropBlockUsedSize(p, bytes);
      if (!used) return {kErrDamaged, false};
      if (const uint8_t* e = PropFind(p, bytes, tag)) {
        found = true;
        old_span = 4 + Even(LoadU16LE(e + 2));
      }
    }
  }
  const uint32_t base = used ? used : PropBlockEmptySize();
  const uint32_t new_used = base - old_span + (length ? 4 + Even(length) : 0);
  if (!found && length == 0) return c;
  c.emptied = new_used <= PropBlockEmptySize();
  if (BlockIsLocked(h)) return {kGroupErrNoMemory, false};
  if (new_used > static_cast<uint32_t>(std::max(MemSize(h), 0)) &&
      MemReAllocHandle(h, static_cast<int32_t>(new_used), kMemMovable) != h)
    return {kGroupErrNoMemory, false};
  if (!used) {
    MemLockGuard lock(h);
    StoreU16LE(lock.as<uint8_t>(), 0);
  }
  RecordRef ref;
  RecordRefSet(&ref, record, static_cast<int16_t>(type));
  if (!WriteCachedRecordRef(&ref, new_used)) {
    const int error = RecordLastError();
    return {error ? error : kGroupErrNoMemory, false};
  }
  PropBlock block = h;
  // The block already has room, so the change itself cannot fail; should it all the same, the old
  // contents are written back in the reserved size (they end at their own terminator).
  if (!PropSet(&block, tag, data, length, 1) || block != h) c = {kGroupErrNoMemory, false};
  if (int error = WriteRecord(record, type, h, new_used)) c = {error, false};
  return c;
}

}  // namespace

int32_t fg_get_block(RecordId record, uint16_t tag, void* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  ReadRecord r(record);
  if (!r.data()) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    return 0;
  }
  return static_cast<int32_t>(PropGetData(r.data(), r.size(), tag, buffer, static_cast<uint32_t>(size)));
}

int32_t RecPropLength(RecordId record, uint16_t tag) {
  ReadRecord r(record);
  const uint8_t* e = r.Find(tag);
  return e ? LoadU16LE(e + 2) : 0;
}

int32_t fg_get_str(RecordId record, uint16_t tag, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  ReadRecord r(record);
  if (!r.data()) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<int32_t>(PropGetString(r.data(), r.size(), tag, buffer, static_cast<uint32_t>(size)));
}

MemHandle fg_get_hand_g(RecordId record, uint16_t tag) {
  ReadRecord r(record);
  const uint8_t* e = r.Find(tag);
  const uint16_t length = e ? LoadU16LE(e + 2) : 0;
  if (!length) return 0;
  MemHandle copy = MemNewCopy(e + 4, length);
  if (!copy) Fail(kGroupErrNoMemory);
  return copy;
}

int32_t RecPropPut(RecordId record, uint16_t type, uint16_t tag, const void* data, int32_t size) {
  if (RecordIdNumber(record) == 0 || tag == 0) return 0;
  if (size < 0 || static_cast<uint32_t>(size) > kPropMaxLength) return Fail(kGroupErrNoMemory);
  const uint32_t length = static_cast<uint32_t>(size);
  MemHandle h = GetRecord(record);
  if (!h) {
    if (int error = RecordLastError()) return Fail(error);
    return Fail(CreateRecord(record, type, tag, data, length));
  }
  const Change c = ChangeInPlace(record, type, h, tag, data, length);
  ReleaseRecord(record, 0);
  return Fail(c.error);
}

void* RecPropLock(RecordId record, uint16_t tag, int32_t* length) {
  if (length) *length = 0;
  if (RecordIdNumber(record) == 0 || tag == 0) return nullptr;
  MemHandle h = GetRecord(record);
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  const uint8_t* e = p ? PropFind(p, RecordBytes(record, h), tag) : nullptr;
  if (!e) {
    if (p) MemUnlock(h);
    ReleaseRecord(record, 0);
    return nullptr;
  }
  if (length) *length = LoadU16LE(e + 2);
  return p + (e - p) + 4;
}

void RecPropUnlock(RecordId record, uint16_t, int changed, void* pointer) {
  if (!pointer) return;
  MemHandle h = LoadedRecordHandle(record);
  if (!h) return;
  if (changed) Fail(WriteRecord(record, kKeepType, h, RecordBytes(record, h)));
  MemUnlock(h);
  ReleaseRecord(record, 0);
}

int32_t RecPropDelete(RecordId record, uint16_t tag) {
  if (RecordIdNumber(record) == 0 || tag == 0) return 0;
  MemHandle h = GetRecord(record);
  if (!h) return Fail(RecordLastError());
  const Change c = ChangeInPlace(record, kKeepType, h, tag, nullptr, 0);
  if (!c.error && c.emptied) {
    // The record goes with its cached block (and the hold taken above).
    return Fail(DeleteRecord(record));
  }
  ReleaseRecord(record, 0);
  return Fail(c.error);
}

uint16_t RecPropEnumerate(RecordId record, PropEnumCallback callback, void* context) {
  if (!callback || RecordIdNumber(record) == 0) return 0;
  MemHandle h = GetRecord(record);
  if (!h) return 0;
  uint32_t changed = 0;
  uint16_t stopped = 0;
  {
    MemLockGuard lock(h);
    if (lock.get()) stopped = PropEnumerate(lock.get(), RecordBytes(record, h), callback, context, &changed);
  }
  if (changed) Fail(WriteRecord(record, kKeepType, h, RecordBytes(record, h)));
  ReleaseRecord(record, 0);
  return stopped;
}

uint32_t RecPropAccessorError() {
  const uint32_t error = g_accessor_error;
  g_accessor_error = 0;
  return error;
}

void InstallGroupRecordReaders() {
  // A file's character-map tables are tags of its font-map record.
  CharMapSettings.read_group_tag = [](uint16_t file_slot, uint16_t tag, void* buffer, uint32_t size) -> uint32_t {
    const int32_t n = fg_get_block(WorldHeaderRecord(file_slot, kHdrFontMap), tag, buffer, static_cast<int32_t>(size));
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  };
}
