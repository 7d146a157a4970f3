/*
 * Stores fixed-size records in one movable block, found either by key through hash chains or by a
 * 1-based number in order of adding. The first entries are the buckets; colliding records take
 * entries from the next free index upward and are linked from the chain's tail. Each entry also
 * carries one slot of the number table, which belongs to the record of that number and not to the
 * record beside it. Add creates the block on first use and grows it when full, while attach and
 * detach pass whole blocks in and out. Links are indexes, so they survive a move of the block.
 */
#include "base/hfile_w.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/hashtbl.h"

namespace {

constexpr uint32_t kNextFreeAt = 4, kCapacityAt = 8, kBucketsAt = 12, kCountAt = 16, kRecordSizeAt = 20;
// Entry fields.
constexpr uint32_t kFlagsAt = 0, kSuccessorAt = 2, kNumberAt = 6, kNumberTableAt = 10;
constexpr uint8_t kOccupied = 1, kChained = 2;
constexpr uint32_t kMinBuckets = 256, kMaxBuckets = 16384;

// A copy of the header fields, so it outlives the lock but does not follow later writes to the
// block.
struct Header {
  uint32_t next_free, capacity, buckets, count, record_size;
  uint64_t stride() const { return uint64_t{record_size} + kSymbolEntryOverhead; }
};

uint64_t LayoutSize(uint32_t capacity, uint32_t record_size) {
  return kSymbolStoreHeaderSize + uint64_t{capacity} * (uint64_t{record_size} + kSymbolEntryOverhead);
}

// The header of a block whose fields agree with each other and whose entries fit in size bytes.
bool ReadHeader(const uint8_t* p, uint64_t size, Header* h) {
  if (!p || size < kSymbolStoreHeaderSize || LoadU32LE(p) != kSymbolStoreMagic) return false;
  h->next_free = LoadU32LE(p + kNextFreeAt);
  h->capacity = LoadU32LE(p + kCapacityAt);
  h->buckets = LoadU32LE(p + kBucketsAt);
  h->count = LoadU32LE(p + kCountAt);
  h->record_size = LoadU32LE(p + kRecordSizeAt);
  // The count is bounded by the capacity because the number table has just one slot per entry.
  return h->buckets >= 1 && h->buckets <= h->capacity && h->next_free >= h->buckets &&
         h->next_free <= h->capacity && h->count <= h->capacity && LayoutSize(h->capacity, h->record_size) <= size;
}

// A locked view of the store's block with its checked header; empty when the block is missing or unsound.
class View {
 public:
  // The block stays locked for the life of the view, so pointers from entry() end with it, and a
  // view must be gone before the block is reallocated.
  explicit View(MemHandle block) : lock_(block), p_(lock_.as<uint8_t>()) {
    ok_ = p_ && ReadHeader(p_, static_cast<uint32_t>(MemSize(block)), &h_);
  }
  explicit operator bool() const { return ok_; }
  const Header& header() const { return h_; }
  uint8_t* base() const { return p_; }
  // Callers pass only indexes below the capacity.
  uint8_t* entry(uint32_t i) const { return p_ + kSymbolStoreHeaderSize + i * h_.stride(); }
  bool occupied(uint32_t i) const { return entry(i)[kFlagsAt] & kOccupied; }
  // The chained successor of entry i, or 0 when there is none. Successors are taken from the next
  // free index upward, so along a sound chain the indexes only grow; anything else ends the chain.
  uint32_t successor(uint32_t i) const {
    const uint8_t* e = entry(i);
    if (!(e[kFlagsAt] & kChained)) return 0;
    uint32_t next = LoadU32LE(e + kSuccessorAt);
    // 0 can mean "none" because bucket 0 is never a successor. Demanding a rising index makes each
    // walk end even when a damaged block links entries in a loop.
    return next > i && next >= h_.buckets && next < h_.next_free ? next : 0;
  }
  // The entry holding record number (1-based), or capacity when the table entry is out of range.
  uint32_t entry_of_number(uint32_t number) const {
    uint32_t idx = LoadU32LE(entry(number - 1) + kNumberTableAt);
    return idx < h_.next_free ? idx : h_.capacity;
  }
  uint32_t bucket(const SymbolStore* store, const char* key, int case_flag) const {
    // The second remainder keeps the index within the block's own buckets whatever bucket_count
    // the store holds.
    return store->Hash(key, case_flag) % h_.buckets;
  }

 private:
  MemLockGuard lock_;
  uint8_t* p_;
  Header h_{};
  bool ok_ = false;
};

// Every chain and number-table index in range, chains disjoint and rising, numbers consistent.
bool Sound(MemHandle block) {
  View v(block);
  if (!v) return false;
  const Header& h = v.header();
  // Marks entries already linked from some chain. Buckets need no marks, since successor() rejects
  // indexes below the bucket count.
  std::vector<bool> reached(h.next_free, false);
  for (uint32_t b = 0; b < h.buckets; ++b) {
    uint32_t cur = b;
    while (v.entry(cur)[kFlagsAt] & kChained) {
      uint32_t next = v.successor(cur);
      if (next == 0 || reached[next]) return false;
      reached[next] = true;
      cur = next;
    }
  }
  for (uint32_t number = 1; number <= h.count; ++number) {
    uint32_t idx = v.entry_of_number(number);
    // The table and the entry must point at each other: number 1 has to lead to an occupied entry
    // whose number field holds 0.
    if (idx >= h.capacity || !v.occupied(idx) || LoadU32LE(v.entry(idx) + kNumberAt) != number - 1) return false;
  }
  return true;
}

// Until now bucket_count is only a request; it is replaced by the prime in use, so hashes taken
// before and after this call can differ.
bool Create(SymbolStore* store) {
  uint32_t requested = store->bucket_count;
  if (requested < kMinBuckets) requested = kMinBuckets;
  if (requested > kMaxBuckets) requested = kMaxBuckets;
  uint32_t buckets = PrimeAtMost(requested);
  if (buckets == 0) return false;
  // The prime can exceed the request by one: 256 gives 257 buckets, so the capacity doubles to 512
  // and leaves 255 entries for collisions.
  uint32_t capacity = requested;
  while (capacity < buckets) capacity *= 2;
  uint64_t size = LayoutSize(capacity, store->record_size);
  if (size > 0x7FFFFFFF) return false;
  MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
  if (!h) return false;
  {
    MemLockGuard lock(h);
    auto* p = lock.as<uint8_t>();
    StoreU32LE(p, kSymbolStoreMagic);
    StoreU32LE(p + kNextFreeAt, buckets);
    StoreU32LE(p + kCapacityAt, capacity);
    StoreU32LE(p + kBucketsAt, buckets);
    StoreU32LE(p + kCountAt, 0);
    StoreU32LE(p + kRecordSizeAt, store->record_size);
  }
  store->block = h;
  store->bucket_count = buckets;
  return true;
}

// Grows the block by half its capacity (the block must be unlocked), new entries zero-filled.
bool Grow(SymbolStore* store, const Header& h) {
  // Capacity 512 becomes 768, and 1 becomes 2. The bucket count stays as it is, so existing
  // records keep their entries and nothing is rehashed.
  uint32_t more = h.capacity / 2 ? h.capacity / 2 : 1;
  uint64_t capacity = uint64_t{h.capacity} + more;
  uint64_t size = LayoutSize(static_cast<uint32_t>(capacity), h.record_size);
  if (capacity > UINT32_MAX || size > 0x7FFFFFFF) return false;
  uint64_t old_end = LayoutSize(h.capacity, h.record_size);
  uint64_t old_size = static_cast<uint32_t>(MemSize(store->block));
  if (size > old_size) {
    MemHandle r = MemReAllocHandle(store->block, static_cast<int32_t>(size), kMemMovableZero);
    if (!r) return false;
    store->block = r;
  }
  MemLockGuard lock(store->block);
  auto* p = lock.as<uint8_t>();
  // An attached block may have carried bytes past its last entry.
  std::memset(p + old_end, 0, static_cast<size_t>(size - old_end));
  StoreU32LE(p + kCapacityAt, static_cast<uint32_t>(capacity));
  return true;
}

}  // namespace

// The flag must be the same for adding and finding a key: the two hashes differ once a key has
// capitals, which usually leads to another bucket.
uint32_t SymbolStore::Hash(const char* key, int case_flag) const {
  if (bucket_count == 0) return 0;
  return (case_flag ? StringHash(key) : StringHashNoCase(key)) % bucket_count;
}

SymbolStore::~SymbolStore() { SymbolStoreFree(this); }

uint32_t SymbolStoreHash(const SymbolStore* store, const char* key, int case_flag) {
  return store->Hash(key, case_flag);
}

// Any block the store already holds must be freed or detached first, because its handle is
// overwritten here. No memory is taken until the first add.
void SymbolStoreInit(SymbolStore* store, uint32_t record_size, uint32_t bucket_count, void* context,
                     SymbolCompareFn compare) {
  store->block = 0;
  store->record_size = record_size;
  store->bucket_count = bucket_count;
  store->context = context;
  store->compare = compare;
}

// The record size, bucket count and compare function stay, so a later add can start a new block.
void SymbolStoreFree(SymbolStore* store) {
  MemFree(store->block);
  store->block = 0;
}

int SymbolStoreFind(const SymbolStore* store, const char* key, int case_flag, uint32_t* out_number) {
  if (out_number) *out_number = 0;
  if (!store->block) return 0;
  View v(store->block);
  if (!v) return 0;
  const Header& h = v.header();
  for (uint32_t cur = v.bucket(store, key, case_flag);; ) {
    const uint8_t* e = v.entry(cur);
    // Without a compare function the first occupied entry of the chain counts as a match, whatever
    // the key.
    if ((e[kFlagsAt] & kOccupied) &&
        (!store->compare || store->compare(key, e + kSymbolEntryOverhead, h.record_size, store->context))) {
      if (out_number) *out_number = LoadU32LE(e + kNumberAt) + 1;
      return 1;
    }
    cur = v.successor(cur);
    if (cur == 0) return 0;
  }
}

int SymbolStoreAdd(SymbolStore* store, const char* key, const void* record, int case_flag, uint32_t* out_number) {
  if (out_number) *out_number = 0;
  if (!store->block && !Create(store)) return 8;
  // A key already present keeps its old record, and the caller gets the existing number with
  // result 0. This must follow Create, which settles the bucket count used by the hash.
  if (SymbolStoreFind(store, key, case_flag, out_number)) return 0;
  Header h;
  uint32_t last;
  bool chain;
  {
    View v(store->block);
    if (!v) return 8;
    h = v.header();
    last = v.bucket(store, key, case_flag);
    for (uint32_t next; (next = v.successor(last)) != 0;) last = next;
    // Only an empty bucket leaves the last entry unoccupied; the record then goes there and needs
    // no link.
    chain = v.occupied(last);
  }
  // The view above has been closed, so the block is unlocked for reallocation. Its address may
  // change, but last is an index and stays valid. Nothing of the record has been written yet if
  // this fails.
  if (((chain && h.next_free >= h.capacity) || h.count >= h.capacity) && !Grow(store, h)) return 8;
  View v(store->block);
  if (!v) return 8;
  h = v.header();
  uint8_t* base = v.base();
  uint32_t target = last;
  if (chain) {
    // With 257 buckets, a first key in bucket 5 uses entry 5 as number 1. A second key there takes
    // entry 257, entry 5 links to it, and the next free index becomes 258.
    target = h.next_free;
    uint8_t* tail = v.entry(last);
    StoreU32LE(tail + kSuccessorAt, target);
    tail[kFlagsAt] |= kChained;
    StoreU32LE(base + kNextFreeAt, h.next_free + 1);
  }
  uint8_t* e = v.entry(target);
  // Fields are set one by one because this entry's number-table slot may already serve another
  // record; clearing the whole entry would lose that record's number.
  e[kFlagsAt] = kOccupied;
  e[1] = 0;
  StoreU32LE(e + kSuccessorAt, 0);
  StoreU32LE(e + kNumberAt, h.count);
  if (h.record_size) std::memcpy(e + kSymbolEntryOverhead, record, h.record_size);
  StoreU32LE(v.entry(h.count) + kNumberTableAt, target);
  StoreU32LE(base + kCountAt, h.count + 1);
  if (out_number) *out_number = h.count + 1;
  return 0;
}

int SymbolStoreAddValue(SymbolStore* store, const char* key, uint32_t value, int case_flag, uint32_t* out_number) {
  // At least 4 bytes are needed to store the value even when records are shorter. A 2-byte record
  // keeps only the low half, so 0x12345 reads back as 0x2345.
  std::vector<uint8_t> record(store->record_size > 4 ? store->record_size : 4, 0);
  StoreU32LE(record.data(), value);
  return SymbolStoreAdd(store, key, record.data(), case_flag, out_number);
}

int SymbolStoreHasNumber(const SymbolStore* store, uint32_t number, uint32_t* out_record_size) {
  if (!store->block) return 0;
  View v(store->block);
  if (!v || number < 1 || number > v.header().count) return 0;
  if (out_record_size) *out_record_size = v.header().record_size;
  return 1;
}

int SymbolStoreGet(const SymbolStore* store, uint32_t number, void* out_record, uint32_t buffer_size,
                   uint32_t* out_record_size) {
  if (!store->block) return 0;
  View v(store->block);
  if (!v || number < 1 || number > v.header().count) return 0;
  uint32_t idx = v.entry_of_number(number);
  if (idx >= v.header().capacity) return 0;
  uint32_t rs = v.header().record_size;
  if (out_record_size) *out_record_size = rs;
  // A short buffer gets the leading bytes only, while the reported size is the full record size,
  // so the caller can tell that the record was cut.
  if (out_record) std::memcpy(out_record, v.entry(idx) + kSymbolEntryOverhead, rs < buffer_size ? rs : buffer_size);
  return 1;
}

int SymbolStoreGetValue(const SymbolStore* store, uint32_t number, uint32_t* out_value) {
  // Zeroed so that records shorter than 4 bytes read back with zero high bytes.
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint32_t rs = 0;
  if (!SymbolStoreGet(store, number, bytes, sizeof bytes, &rs)) return 0;
  if (out_value) *out_value = LoadU32LE(bytes);
  return 1;
}

// On success the store owns the block and frees it later; on failure the caller keeps it and the
// store's current block is untouched.
int SymbolStoreAttach(SymbolStore* store, MemHandle block) {
  if (!block || !Sound(block)) return 0;
  // Callers hand records of the store's size to Add and read them back by that size.
  if (View(block).header().record_size != store->record_size) return 0;
  // Attaching the block the store already holds must not free it.
  if (block != store->block) SymbolStoreFree(store);
  store->block = block;
  View v(block);
  store->record_size = v.header().record_size;
  store->bucket_count = v.header().buckets;
  return 1;
}

// Ownership passes to the caller, and clearing the handle keeps the destructor from freeing the
// block. The size is that of the whole block, including unused entries.
int SymbolStoreDetach(SymbolStore* store, MemHandle* out_block, uint32_t* out_size) {
  if (!store->block) return 0;
  if (out_block) *out_block = store->block;
  if (out_size) *out_size = static_cast<uint32_t>(MemSize(store->block));
  store->block = 0;
  return 1;
}
