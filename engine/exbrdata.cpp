/*
 * Keeps one run record for an icon (counts, current child, status flags, two stopwatches and an
 * erase set) and saves and restores them as module state. Reads and writes go through a one-record
 * cache: GetIconRunRecord copies an icon's record into g_cache, the accessors work on that copy,
 * and WriteBack returns it to g_records before another record is loaded or the whole list is
 * walked. On saving, the records go into one user record as a packed array and the erase sets into
 * a second one, because a set's handle can't be stored; a small state block holds both record ids
 * and the count.
 */
#include "engine/exbrdata.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/records.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kWrongSize = 5001;

// An icon has at most one entry here, since a record is added only after a search for its icon has
// failed.
std::vector<IconRunRecord> g_records;  // in creation order; the cached record's slot may be stale
IconRunRecord g_cache;
bool g_cached = false;
// Positions stay valid while cached because records are only appended, or the whole list is
// replaced once the cache is dropped.
size_t g_cache_at = 0;  // the cached record's position in g_records
uint16_t g_array_record = 0;
uint16_t g_erase_record = 0;

// While g_cached is set, g_cache is the newest copy and its slot is old. Code that walks g_records
// must call this first, and the next accessor then loads its record afresh.
void WriteBack() {
  if (!g_cached) return;
  g_records[g_cache_at] = g_cache;
  g_cached = false;
}

// The write-back comes first so that the handle freed is the current one. With an old slot, a set
// replaced through the cache could be freed twice and the new one lost.
void FreeEraseSets() {
  WriteBack();
  for (IconRunRecord& r : g_records) {
    if (r.eraseSet) SetFree(r.eraseSet);
    r.eraseSet = 0;
  }
}

// Takes 10 bytes: mark at 0, the two state bytes at 4 and 5, owner at 6. LoadStopwatch reads the
// same offsets, so both must change together.
void StoreStopwatch(uint8_t* p, const Stopwatch& s) {
  StoreU32LE(p, s.mark);
  p[4] = s.pause;
  p[5] = s.stopped;
  StoreU32LE(p + 6, s.owner);
}

Stopwatch LoadStopwatch(const uint8_t* p) {
  Stopwatch s;
  s.mark = LoadU32LE(p);
  s.pause = p[4];
  s.stopped = p[5];
  s.owner = LoadU32LE(p + 6);
  return s;
}

// A packed little-endian layout, independent of the struct's padding. The stopwatches fill bytes
// 14-23 and 24-33, and the last field ends at byte 46. LoadRecord mirrors it.
void StoreRecord(uint8_t* p, const IconRunRecord& r) {
  StoreU32LE(p, r.icon);
  StoreU32LE(p + 4, r.currentChild);
  StoreU16LE(p + 8, r.runCount);
  StoreU16LE(p + 10, r.pathCount);
  StoreU16LE(p + 12, r.flags);
  StoreStopwatch(p + 14, r.entryTimer);
  StoreStopwatch(p + 24, r.responseTimer);
  StoreU32LE(p + 34, r.responseTime);
  StoreU32LE(p + 38, r.eraseSet ? 1 : 0);  // a handle means nothing in a file: only whether there is a set
  StoreU32LE(p + 42, r.objectMatched);
}

IconRunRecord LoadRecord(const uint8_t* p) {
  IconRunRecord r;
  r.icon = LoadU32LE(p);
  r.currentChild = LoadU32LE(p + 4);
  r.runCount = LoadU16LE(p + 8);
  r.pathCount = LoadU16LE(p + 10);
  r.flags = LoadU16LE(p + 12);
  r.entryTimer = LoadStopwatch(p + 14);
  r.responseTimer = LoadStopwatch(p + 24);
  r.responseTime = LoadU32LE(p + 34);
  r.eraseSet = LoadU32LE(p + 38) ? 1 : 0;  // replaced by the set itself, or 0, when the sets are loaded
  r.objectMatched = LoadU32LE(p + 42);
  return r;
}

int32_t StoreArray() {
  WriteBack();
  std::vector<uint8_t> bytes(g_records.size() * kRunRecordSize);
  for (size_t i = 0; i < g_records.size(); ++i) StoreRecord(bytes.data() + i * kRunRecordSize, g_records[i]);
  return StoreUserRecordBytes(g_array_record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Each set is filed under its icon's node index, which Restore uses to find it again. It walks
// g_records without a write-back of its own, so the cache must already be flushed, as Start and
// Save see to.
int32_t StoreEraseSets() {
  PropBlock block = PropBlockNew();
  if (!block) return kNoMemory;
  int32_t error = 0;
  for (const IconRunRecord& r : g_records) {
    if (!r.eraseSet) continue;
    const int32_t size = SetByteSize(r.eraseSet);
    if (!PropSetFromHandle(block, NodeIndex(r.icon), r.eraseSet, static_cast<uint32_t>(size))) {
      error = kNoMemory;
      break;
    }
  }
  if (!error) {
    const auto* bytes = static_cast<const uint8_t*>(MemLock(block));
    // Only the used part of the block is stored, which may be less than the memory allocated for
    // it.
    const uint32_t used = PropBlockUsedSize(bytes, static_cast<uint32_t>(MemSize(block)));
    error = StoreUserRecordBytes(g_erase_record, bytes, static_cast<int32_t>(used));
    MemUnlock(block);
  }
  MemFree(block);
  return error;
}

// Both user records are written even though the list is empty, so the new ids have contents from
// the start.
int32_t Start(ModuleStateMessage* m) {
  FreeEraseSets();
  g_records.clear();
  g_cached = false;
  m->blockSize = kRunRecordsBlockSize;
  g_array_record = NewUserRecordId();
  g_erase_record = NewUserRecordId();
  if (!g_array_record || !g_erase_record) return kNoMemory;
  if (int32_t e = StoreEraseSets()) return e;
  return StoreArray();
}

// Everything is loaded into local variables first. The current records, sets and ids are replaced
// only after the last check, so an error return leaves them as they were.
int32_t Restore(ModuleStateMessage* m) {
  if (m->blockSize != kRunRecordsBlockSize || !m->block) return kWrongSize;
  const uint16_t array_record = LoadU16LE(m->block + 4);
  const uint16_t erase_record = LoadU16LE(m->block + 6);
  const uint16_t count = LoadU16LE(m->block + 54);
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(array_record, &copy, &size)) return e;
  // The array must hold exactly the count given in the block. The product is taken in 64 bits so
  // it can't wrap.
  if (static_cast<uint64_t>(size) != uint64_t{count} * kRunRecordSize) {
    MemFree(copy);
    return kWrongSize;
  }
  std::vector<IconRunRecord> records(count);
  const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
  for (uint32_t i = 0; i < count; ++i) records[i] = LoadRecord(bytes + i * kRunRecordSize);
  MemUnlock(copy);
  MemFree(copy);

  MemHandle sets = 0;
  int32_t sets_size = 0;
  if (const int32_t e = LoadUserRecordCopy(erase_record, &sets, &sets_size)) return e;
  const auto* block = static_cast<const uint8_t*>(MemLock(sets));
  int32_t error = 0;
  for (IconRunRecord& r : records) {
    if (!r.eraseSet) continue;
    // The loaded 1 is only a mark, not a handle. It is cleared before the lookup, so a record
    // whose set is absent or too short ends up without one.
    r.eraseSet = 0;
    const uint32_t length = PropGetLength(block, static_cast<uint32_t>(sets_size), NodeIndex(r.icon));
    // An id set's stored form: an i16 count, then that many u16 ids.
    if (length < 2) continue;
    MemHandle set = PropCopyData(block, static_cast<uint32_t>(sets_size), NodeIndex(r.icon));
    if (!set || set == kPropNoMemory) {
      error = kNoMemory;
      break;
    }
    const auto* s = static_cast<const uint8_t*>(MemLock(set));
    const int32_t ids = static_cast<int16_t>(LoadU16LE(s));
    MemUnlock(set);
    // The count must fit the bytes present: 3 ids need 2 + 2 * 3 = 8 bytes, so a length of 7 is
    // refused.
    if (ids < 0 || static_cast<uint32_t>(2 + 2 * ids) > length) {
      MemFree(set);
      error = kWrongSize;
      break;
    }
    r.eraseSet = set;
  }
  MemUnlock(sets);
  MemFree(sets);
  if (error) {
    for (IconRunRecord& r : records)
      if (r.eraseSet) SetFree(r.eraseSet);
    return error;
  }
  FreeEraseSets();
  g_records = std::move(records);
  g_cached = false;
  g_array_record = array_record;
  g_erase_record = erase_record;
  return 0;
}

int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kRunRecordsBlockSize) return kNoMemory;
  // Copied before WriteBack, which clears g_cached. Restore doesn't read this copy back, as the
  // array holds the same record.
  const IconRunRecord cache = g_cached ? g_cache : IconRunRecord{};
  WriteBack();
  std::memset(m->block, 0, kRunRecordsBlockSize);
  StoreU16LE(m->block + 4, g_array_record);
  StoreU16LE(m->block + 6, g_erase_record);
  StoreRecord(m->block + 8, cache);
  StoreU16LE(m->block + 54, static_cast<uint16_t>(g_records.size()));
  if (int32_t e = StoreArray()) return e;
  return StoreEraseSets();
}

// Without discard the stored user records remain, so a saved state can still be restored from
// them; with it they are removed too.
void End(bool discard) {
  FreeEraseSets();
  g_records.clear();
  g_cached = false;
  if (discard) {
    RemoveUserRecord(g_array_record);
    RemoveUserRecord(g_erase_record);
  }
  g_array_record = g_erase_record = 0;
}

// The write-back makes the cached record take part. Otherwise its old stopwatches would later be
// written over the changed ones.
void ForEachStopwatch(int op) {
  WriteBack();
  for (IconRunRecord& r : g_records) {
    StopwatchControl(&r.entryTimer, op);
    StopwatchControl(&r.responseTimer, op);
  }
}

// The icon's record for a getter (no creation), or null.
IconRunRecord* Find(uint32_t icon) { return GetIconRunRecord(icon, 0) ? &g_cache : nullptr; }
// The pointer is to the shared cache, so a lookup of another icon changes what it points to. Null
// for icon 0, or when a new record is needed and the list is full.
IconRunRecord* Make(uint32_t icon) { return GetIconRunRecord(icon, 1) ? &g_cache : nullptr; }

void SetFlag(uint32_t icon, uint16_t bit, int32_t on) {
  if (IconRunRecord* r = Make(icon)) r->flags = static_cast<uint16_t>(on ? r->flags | bit : r->flags & ~bit);
}
// absent is the answer for an icon with no record; asking doesn't create one.
int32_t Flag(uint32_t icon, uint16_t bit, int32_t absent) {
  IconRunRecord* r = Find(icon);
  return r ? (r->flags & bit ? 1 : 0) : absent;
}

}  // namespace

int32_t RunRecordsStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart: return Start(m);
    case kModuleStateRestore: return Restore(m);
    case kModuleStateSave: return Save(m);
    case kModuleStateEnd: End(false); return 0;
    case kModuleStateDiscard: End(true); return 0;
    case kModuleStateKernelStops: ForEachStopwatch(kSwPause0); return 0;
    case kModuleStateKernelRuns: ForEachStopwatch(kSwResume0); return 0;
    default: return 0;
  }
}

// Returns 0 when there is no record, 1 when one was found and 2 when it was just created. After 1
// or 2 the record is in g_cache.
int32_t GetIconRunRecord(uint32_t icon, uint32_t create) {
  if (!icon) return 0;
  if (g_cached && g_cache.icon == icon) return 1;
  WriteBack();
  for (size_t i = 0; i < g_records.size(); ++i) {
    if (g_records[i].icon != icon) continue;
    g_cache = g_records[i];
    g_cache_at = i;
    g_cached = true;
    return 1;
  }
  if (!create) return 0;
  IconRunRecord fresh;
  fresh.icon = icon;
  // Both stopwatches start with the record, so a setter that happens to create it also starts the
  // time inside the icon.
  StopwatchControl(&fresh.entryTimer, kSwRestart);
  StopwatchControl(&fresh.responseTimer, kSwRestart);
  // The stored count is a u16.
  if (g_records.size() >= 0xFFFF) return 0;
  g_records.push_back(fresh);
  g_cache = fresh;
  g_cache_at = g_records.size() - 1;
  g_cached = true;
  return 2;
}

// Null after a write-back that isn't followed by a lookup, for example right after a save.
IconRunRecord* CachedIconRunRecord() { return g_cached ? &g_cache : nullptr; }
uint32_t IconRunRecordCount() { return static_cast<uint32_t>(g_records.size()); }

int32_t GetIconRunCount(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? r->runCount : 0;
}
void SetIconRunCount(uint32_t icon, int32_t count) {
  if (IconRunRecord* r = Make(icon)) r->runCount = static_cast<uint16_t>(count);
}
// The sum is kept to 16 bits and returned as stored: 65535 plus 1 gives 0.
int32_t AddIconRunCount(uint32_t icon, int32_t add) {
  IconRunRecord* r = Make(icon);
  if (!r) return 0;
  r->runCount = static_cast<uint16_t>(r->runCount + add);
  return r->runCount;
}
int32_t GetIconPathCount(uint32_t icon) {
  const int32_t got = GetIconRunRecord(icon, 1);
  if (!got) return 0;
  // The children are counted only when this call creates the record. A record that already exists
  // gives its stored count, even if the children have changed since.
  if (got == 2) g_cache.pathCount = static_cast<uint16_t>(NodeChildCount(icon));
  return g_cache.pathCount;
}
uint32_t GetIconCurrentChild(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? r->currentChild : 0;
}
void SetIconCurrentChild(uint32_t icon, uint32_t child) {
  if (IconRunRecord* r = Make(icon)) r->currentChild = child;
}
int32_t GetIconResponseStatus(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? (r->flags & kRunStatusMask) >> kRunStatusShift : 0;
}
// Only the low two bits of status are kept, so 5 is stored as 1; the other flags are untouched.
void SetIconResponseStatus(uint32_t icon, int32_t status) {
  if (IconRunRecord* r = Make(icon))
    r->flags = static_cast<uint16_t>((r->flags & ~kRunStatusMask) | ((status & 3) << kRunStatusShift));
}
int32_t GetIconEraseMask(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? r->flags >> kRunEraseMaskShift : 0;
}
// The mask shares the flags word with the status and single-bit flags. The low byte is preserved
// and the mask is cut to 8 bits, so 0x1FF is stored as 0xFF.
void SetIconEraseMask(uint32_t icon, int32_t mask) {
  if (IconRunRecord* r = Make(icon)) r->flags = static_cast<uint16_t>((r->flags & 0xFF) | ((mask & 0xFF) << kRunEraseMaskShift));
}
int32_t GetIconEnteredFlag(uint32_t icon) { return Flag(icon, kRunEntered, 0); }
int32_t SetIconEnteredFlag(uint32_t icon, int32_t flag) {
  IconRunRecord* r = Make(icon);
  if (!r) return 0;
  // Read before SetFlag, which changes this same cached record. The result is 1 only when the flag
  // really changes.
  const bool was = r->flags & kRunEntered;
  SetFlag(icon, kRunEntered, flag);
  return was != (flag != 0) ? 1 : 0;
}
int32_t GetIconTimeExpired(uint32_t icon) { return Flag(icon, kRunTimeExpired, 0); }
void SetIconTimeExpired(uint32_t icon, int32_t flag) { SetFlag(icon, kRunTimeExpired, flag); }
int32_t GetIconForceCaps(uint32_t icon) { return Flag(icon, kRunForceCaps, 0); }
void SetIconForceCaps(uint32_t icon, int32_t flag) { SetFlag(icon, kRunForceCaps, flag); }
// An icon with no record counts as being entered for the first time, unlike the other flags, which
// read as 0.
int32_t GetIconFirstEntry(uint32_t icon) { return Flag(icon, kRunFirstEntry, 1); }
void SetIconFirstEntry(uint32_t icon, int32_t flag) { SetFlag(icon, kRunFirstEntry, flag); }
int32_t GetIconObjectMatched(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? static_cast<int32_t>(r->objectMatched) : 0;
}
void SetIconObjectMatched(uint32_t icon, uint32_t object) {
  if (IconRunRecord* r = Make(icon)) r->objectMatched = object;
}
// The record still owns the returned set; it is freed when replaced or when the records are
// cleared.
MemHandle GetIconEraseSet(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? r->eraseSet : 0;
}
// The record takes ownership of set and frees the one it held. Passing the same handle again keeps
// it, and 0 just drops the old set.
void SetIconEraseSet(uint32_t icon, MemHandle set) {
  IconRunRecord* r = Make(icon);
  if (!r) return;
  if (r->eraseSet && r->eraseSet != set) SetFree(r->eraseSet);
  r->eraseSet = set;
}
int32_t GetIconResponseTime(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? static_cast<int32_t>(r->responseTime) : 0;
}
int32_t GetIconTimeInside(uint32_t icon) {
  IconRunRecord* r = Find(icon);
  return r ? static_cast<int32_t>(StopwatchElapsed(&r->entryTimer)) : 0;
}
void StartIconEntryTimer(uint32_t icon, int32_t op) {
  if (IconRunRecord* r = Make(icon)) StopwatchControl(&r->entryTimer, op);
}
// The response time reads 0 from here until StopIconResponseTimer stores the measured one.
void StartIconResponseTimer(uint32_t icon) {
  if (IconRunRecord* r = Make(icon)) {
    r->responseTime = 0;
    StopwatchControl(&r->responseTimer, kSwRestart);
  }
}
void StopIconResponseTimer(uint32_t icon) {
  if (IconRunRecord* r = Make(icon)) {
    // The elapsed time is taken before the restart, which begins a new measurement.
    r->responseTime = StopwatchElapsed(&r->responseTimer);
    StopwatchControl(&r->responseTimer, kSwRestart);
  }
}
