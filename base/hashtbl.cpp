/*
 * Hashes strings by rotate and XOR, sieves for a prime table size, and keeps a table of u16 slots
 * probed by double hashing. A table is either sized and zeroed or copied from a stored block;
 * insert and lookup then walk the same probe sequence from the same case-sensitive hash. Keys are
 * not stored, so lookup relies on the caller's match function to confirm each candidate.
 */
#include "base/hashtbl.h"

#include "base/byteio.h"

namespace {

uint32_t Hash(const char* s, bool fold) {
  uint32_t h = 0;
  for (; *s; ++s) {
    char c = *s;
    if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h = (h >> 8) | (h << 24);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  return h;
}

// The double-hash probe sequence shared by insert and lookup.
struct Probe {
  // The step lies in 1 to n - 2, so a prime n makes n probes visit each slot once. With n = 11 and
  // hash 25, pos is 3 and step is 9 - 7 = 2, giving 3, 5, 7, 9, 0.
  Probe(uint32_t hash, uint32_t n) : n(n), pos(hash % n), step(n - 2 - hash % (n - 2)) {}
  void Next() { pos = (pos + step) % n; }
  uint32_t n, pos, step;
};

}  // namespace

uint32_t StringHash(const char* s) { return Hash(s, false); }
uint32_t StringHashNoCase(const char* s) { return Hash(s, true); }

uint32_t PrimeAtMost(uint32_t m) {
  uint32_t half = m / 2;
  if (half >= 65536 || m < 2) return 0;
  // Index i stands for the odd number 2i + 1.
  MemHandle h = MemAlloc(static_cast<int32_t>(half + 1), kMemMovableZero);
  if (!h) return 0;
  uint32_t prime = 0;
  {
    MemLockGuard lock(h);
    auto* composite = lock.as<uint8_t>();
    for (uint32_t i = 1; i <= half; ++i) {
      if (composite[i]) continue;
      uint32_t p = 2 * i + 1;
      // Index (p * p - 1) / 2 stands for p * p, and adding p to the index adds 2p to the number: p
      // = 3 marks 4, 7, 10 for 9, 15, 21.
      for (uint64_t j = (uint64_t{p} * p - 1) / 2; j <= half; j += p) composite[j] = 1;
    }
    for (uint32_t i = half; i >= 1; --i)
      if (!composite[i]) {
        prime = 2 * i + 1;
        break;
      }
  }
  MemFree(h);
  return prime;
}

int HashIndexInit(HashIndex* index, uint32_t expected_count) {
  index->slots = 0;
  index->n = 0;
  // Leaves about a quarter of the slots empty: 12 expected values give 16, for which PrimeAtMost
  // returns 17.
  uint64_t want = uint64_t{expected_count} * 4 / 3;
  uint32_t n = expected_count <= 9 ? 11 : PrimeAtMost(want > UINT32_MAX ? UINT32_MAX : uint32_t(want));
  if (n == 0) return 0;
  MemHandle h = MemAlloc(static_cast<int32_t>(n * 2), kMemMovableZero);
  if (!h) return 0;
  index->slots = h;
  index->n = n;
  return 1;
}

int HashIndexFromBlock(HashIndex* index, MemHandle block, uint32_t bytes) {
  index->slots = 0;
  index->n = 0;
  // The step works modulo n - 2, so fewer than 3 slots cannot be probed.
  if (bytes / 2 < 3 || !block || MemIsDiscarded(block) || bytes > static_cast<uint32_t>(MemSize(block))) return 0;
  MemHandle copy;
  {
    MemLockGuard lock(block);
    copy = lock.get() ? MemNewCopy(lock.get(), static_cast<int32_t>(bytes)) : 0;
  }
  if (!copy) return 0;
  index->slots = copy;
  index->n = bytes / 2;
  return 1;
}

void HashIndexFree(HashIndex* index) {
  MemFree(index->slots);
  index->slots = 0;
  index->n = 0;
}

int HashIndexSetDiscardable(HashIndex* index, int flag) { return MemSetDiscardable(index->slots, flag); }

int HashIndexIsDiscarded(const HashIndex* index) { return MemIsDiscarded(index->slots); }

int HashIndexInsert(HashIndex* index, const char* key, uint16_t value) {
  if (value == 0 || index->n < 3) return 0;
  MemLockGuard lock(index->slots);
  auto* slots = lock.as<uint8_t>();
  if (!slots) return 0;
  Probe p(StringHash(key), index->n);
  for (uint32_t tries = 0; tries < index->n; ++tries, p.Next()) {
    // The key is not looked up first, so inserting it twice fills two slots.
    if (LoadU16LE(slots + 2 * p.pos) == 0) {
      StoreU16LE(slots + 2 * p.pos, value);
      return 1;
    }
  }
  return 0;
}

uint16_t HashIndexLookup(const HashIndex* index, const char* key, HashMatchFn match, void* context) {
  if (index->n < 3 || !match) return 0;
  MemLockGuard lock(index->slots);
  auto* slots = lock.as<uint8_t>();
  if (!slots) return 0;
  Probe p(StringHash(key), index->n);
  for (uint32_t tries = 0; tries < index->n; ++tries, p.Next()) {
    uint16_t v = LoadU16LE(slots + 2 * p.pos);
    // Single slots are not emptied again, so an empty one ends the search for this key.
    if (v == 0) return 0;
    if (match(key, v, context)) return v;
  }
  return 0;
}
