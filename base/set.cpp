/*
 * Stores lists of ids directly in memory blocks and searches, edits, walks and sorts them there.
 * The template does the work for both id widths, and the public functions mainly pick the width
 * and check for a null set. An operation locks the block only for as long as it reads or writes,
 * and growth comes before the lock is taken, because resizing may move the block. Plain adding
 * keeps the order of arrival, so the binary search needs a set sorted beforehand with the same
 * comparison.
 */
#include "base/set.h"

#include <cstring>

#include "base/byteio.h"
#include "base/sort.h"

namespace {

// W is the width of an id and of the count's slot: the id at position p sits at byte W * p.
template <int W>
struct Ids {
  // Both limits fill the same 65408 bytes, 511 steps of 128: 2 * 32703 + 2 and 4 * 16351 + 4. One
  // id more would round up to 65536, which 16 bits cannot hold.
  static constexpr int32_t kMax = W == 2 ? kSetMaxIds : kLongSetMaxIds;

  static uint32_t Load(const uint8_t* p) { return W == 2 ? LoadU16LE(p) : LoadU32LE(p); }
  static void Store(uint8_t* p, uint32_t v) {
    if (W == 2) {
      StoreU16LE(p, static_cast<uint16_t>(v));
    } else {
      StoreU32LE(p, v);
    }
  }

  // The block size for n ids: the stored size rounded up to the 128-byte step.
  static int32_t Rounded(int32_t n) { return (W * n + W + kSetBlockStep - 1) / kSetBlockStep * kSetBlockStep; }

  // The count the block can be trusted with: a block that came from elsewhere may claim a negative
  // count or more ids than it holds.
  static int32_t Count(MemHandle set, const uint8_t* data) {
    int32_t size = MemSize(set);
    if (!data || size < W) return 0;
    // Read as signed, so a stored 0xFFFF is -1 and counts as an empty set below.
    int32_t stored = static_cast<int16_t>(LoadU16LE(data));
    // A 128-byte block fits (128 - 2) / 2 = 63 short ids or (128 - 4) / 4 = 31 long ones.
    int32_t fits = (size - W) / W;
    if (stored < 0) return 0;
    return stored < fits ? stored : fits;
  }

  // Writes 16 bits for either width; the upper half of a long set's first slot is left alone.
  static void SetStoredCount(uint8_t* data, int32_t n) { StoreU16LE(data, static_cast<uint16_t>(n)); }

  static int32_t CountOf(MemHandle set) {
    MemLockGuard lock(set);
    return Count(set, lock.as<uint8_t>());
  }

  // Sizes the block for n ids when going from old_n; refuses counts past the 16-bit size limit.
  static int Fit(MemHandle set, int32_t old_n, int32_t n, bool zero) {
    if (n > kMax) return 0;
    int32_t need = Rounded(n);
    // Going from 62 to 63 short ids stays within 128 bytes, while 64 need 130 and so 256. The real
    // size is checked too, since the block may be smaller than its claimed count suggests.
    if (need == Rounded(old_n) && MemSize(set) >= need) return 1;
    return MemReAlloc(set, need, zero ? kMemMovableZero : kMemMovable);
  }

  // Gives the position of the first match; 0 can mean "absent" because slot 0 holds the count.
  static int Find(MemHandle set, uint32_t id) {
    MemLockGuard lock(set);
    uint8_t* data = lock.as<uint8_t>();
    int32_t n = Count(set, data);
    for (int32_t p = 1; p <= n; ++p) {
      if (Load(data + W * p) == id) return p;
    }
    return 0;
  }

  // Does not look for duplicates. A position past the end is cut to count + 1, which is how the
  // add functions append with 0xFFFFFFFF.
  static int InsertAt(MemHandle set, uint32_t position, uint32_t id, bool zero) {
    if (!set || position == 0) return 0;
    int32_t n = CountOf(set);
    if (position > static_cast<uint32_t>(n) + 1) position = n + 1;
    // Must come before the lock: the block may move, so its address is taken only afterwards.
    if (!Fit(set, n, n + 1, zero)) return 0;
    MemLockGuard lock(set);
    uint8_t* data = lock.as<uint8_t>();
    if (!data) return 0;
    uint8_t* at = data + W * position;
    // With 5 ids and position 3, the 5 + 1 - 3 = 3 ids from there on move up one slot; when
    // appending, nothing moves.
    std::memmove(at + W, at, static_cast<size_t>(W) * (n + 1 - position));
    Store(at, id);
    SetStoredCount(data, n + 1);
    return 1;
  }

  // Gives 0 outside 1..count, but 0 may also be a stored id, so callers go by the count.
  static uint32_t ItemAt(MemHandle set, uint32_t position) {
    MemLockGuard lock(set);
    uint8_t* data = lock.as<uint8_t>();
    if (position == 0 || position > static_cast<uint32_t>(Count(set, data))) return 0;
    return Load(data + W * position);
  }

  // Closes the gap and lowers the count; the block keeps its size. Position 0, the result of a
  // failed Find, is ignored, so removing an absent id changes nothing.
  static void RemoveAt(MemHandle set, int32_t position) {
    MemLockGuard lock(set);
    uint8_t* data = lock.as<uint8_t>();
    int32_t n = Count(set, data);
    if (position < 1 || position > n) return;
    uint8_t* at = data + W * position;
    std::memmove(at, at + W, static_cast<size_t>(W) * (n - position));
    SetStoredCount(data, n - 1);
  }

  static void Remove(MemHandle set, uint32_t id) { RemoveAt(set, Find(set, id)); }

  // The set may change under the visitor, so each step reads the set afresh.
  template <typename Visit>
  static uint32_t ForEach(MemHandle set, int direction, Visit visit, void* context) {
    // The number of steps is fixed here, so ids appended by the visitor are not reached. A
    // direction other than 1 runs from last to first, where removing the current id does not shift
    // those still to come.
    int32_t n = CountOf(set);
    for (int32_t k = 1; k <= n; ++k) {
      int32_t p = direction == 1 ? k : n + 1 - k;
      // Skips instead of stopping: on a backward walk of a set that has shrunk, the lower
      // positions still follow.
      if (p > CountOf(set)) continue;
      if (!visit(ItemAt(set, p), context)) return p;
    }
    return 0;
  }
};

using Short = Ids<2>;
using Long = Ids<4>;

int CompareIds(uint32_t a, uint32_t b, SetCompare compare) {
  if (compare) return compare(a, b);
  // Both values are widened to int first, so the difference cannot overflow: 0x7FFF against 0x8000
  // gives 65535.
  return int{static_cast<int16_t>(a)} - int{static_cast<int16_t>(b)};
}

// The context is the address of the caller's compare pointer; that pointer may be null, which
// selects the signed order.
int CompareForSort(const void* a, const void* b, void* context) {
  return CompareIds(LoadU16LE(a), LoadU16LE(b), *static_cast<SetCompare*>(context));
}

}  // namespace

// A zeroed block is already an empty set of either width.
MemHandle SetNew() { return MemAlloc(kSetBlockStep, kMemMovableZero); }

void SetFree(MemHandle set) { MemFree(set); }

MemHandle SetDuplicate(MemHandle set) { return MemDuplicate(set); }

MemHandle SetGetHandle(MemHandle set) { return set; }

int32_t SetCount(MemHandle set) { return set ? Short::CountOf(set) : 0; }

// Resets the count alone; the block keeps its size for later additions.
void SetClear(MemHandle set) {
  MemLockGuard lock(set);
  if (uint8_t* data = lock.as<uint8_t>()) Short::SetStoredCount(data, 0);
}

// Counts the bytes in use, not the block: 5 ids give 12.
int32_t SetByteSize(MemHandle set) { return set ? 2 * Short::CountOf(set) + 2 : 0; }

int32_t LongSetByteSize(MemHandle set) { return set ? 4 * Long::CountOf(set) + 4 : 0; }

int SetContains(MemHandle set, uint16_t id) { return Short::Find(set, id) ? 1 : 0; }

int LongSetContains(MemHandle set, uint32_t id) { return Long::Find(set, id) ? 1 : 0; }

// Gives 1 for an id already present as well, so 0 means a null set, a full one or a block that
// could not grow.
int SetAdd(MemHandle set, uint16_t id) {
  if (!set) return 0;
  if (Short::Find(set, id)) return 1;
  return Short::InsertAt(set, 0xFFFFFFFFu, id, true);
}

int LongSetAdd(MemHandle set, uint32_t id) {
  if (!set) return 0;
  if (Long::Find(set, id)) return 1;
  return Long::InsertAt(set, 0xFFFFFFFFu, id, false);
}

int SetInsertAt(MemHandle set, uint32_t position, uint16_t id) { return Short::InsertAt(set, position, id, true); }

int LongSetInsertAt(MemHandle set, uint32_t position, uint32_t id) {
  return Long::InsertAt(set, position, id, false);
}

uint16_t SetItemAt(MemHandle set, uint32_t position) { return static_cast<uint16_t>(Short::ItemAt(set, position)); }

uint32_t LongSetItemAt(MemHandle set, uint32_t position) { return Long::ItemAt(set, position); }

int LongSetSetAt(MemHandle set, uint32_t position, uint32_t value) {
  if (!set || position == 0 || position > static_cast<uint32_t>(kLongSetMaxIds)) return 0;
  int32_t n = Long::CountOf(set);
  int32_t p = static_cast<int32_t>(position);
  // A position past the end extends the set up to it, so the block grows first, before the lock
  // below.
  if (p > n && !Long::Fit(set, n, p, true)) return 0;
  MemLockGuard lock(set);
  uint8_t* data = lock.as<uint8_t>();
  if (!data) return 0;
  Long::Store(data + 4 * p, value);
  if (p > n) Long::SetStoredCount(data, p);
  return 1;
}

void SetRemove(MemHandle set, uint16_t id) { Short::Remove(set, id); }

void LongSetRemove(MemHandle set, uint32_t id) { Long::Remove(set, id); }

void SetRemoveAll(MemHandle set, MemHandle other) {
  // Going down from the last position also works when other is the set itself: after step p
  // exactly p - 1 ids remain, so the next position exists.
  for (int32_t p = SetCount(other); p >= 1; --p) SetRemove(set, SetItemAt(other, static_cast<uint32_t>(p)));
}

uint32_t SetForEach(MemHandle set, int direction, SetVisitor visit, void* context) {
  if (!visit) return 0;
  return Short::ForEach(
      set, direction, [visit](uint32_t id, void* c) { return visit(static_cast<uint16_t>(id), c); }, context);
}

uint32_t LongSetForEach(MemHandle set, int direction, LongSetVisitor visit, void* context) {
  if (!visit) return 0;
  return Long::ForEach(set, direction, visit, context);
}

// The block stays locked while compare runs, as the sort works on raw addresses; compare must
// therefore not resize the set.
void SetSort(MemHandle set, SetCompare compare) {
  MemLockGuard lock(set);
  uint8_t* data = lock.as<uint8_t>();
  int32_t n = Short::Count(set, data);
  QuickSortWith(data + 2, static_cast<uint32_t>(n), 2, CompareForSort, &compare);
}

int SetFindSorted(MemHandle set, int action, uint16_t id, SetCompare compare) {
  if (!set) return 0;
  int32_t low = 1;
  int32_t found = 0;
  {
    // The inner scope releases this lock before the switch, where an insertion may reallocate the
    // block.
    MemLockGuard lock(set);
    uint8_t* data = lock.as<uint8_t>();
    int32_t high = Short::Count(set, data);
    // When nothing matches, low ends as the insertion position. Looking for 25 in 10, 20, 30: mid
    // 2 sets low to 3, mid 3 sets high to 2, and 25 goes in at position 3.
    while (low <= high) {
      int32_t mid = (low + high) / 2;
      int c = CompareIds(id, LoadU16LE(data + 2 * mid), compare);
      if (c > 0) {
        low = mid + 1;
      } else if (c < 0) {
        high = mid - 1;
      } else {
        found = mid;
        break;
      }
    }
  }
  switch (action) {
    case kSetFindOrInsert:
      // Gives 1 for success, not the position.
      return found ? 1 : Short::InsertAt(set, static_cast<uint32_t>(low), id, true);
    case kSetFindAndRemove:
      if (found) Short::RemoveAt(set, found);
      // Gives 0 whether or not the id was there.
      return 0;
    default:
      return found;
  }
}
