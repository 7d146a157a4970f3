// String hashes, the prime search, and HashIndex: an open-addressed table of u16 value numbers keyed
// by strings held elsewhere. Hash values and primes must stay bit-exact: stored index blocks are
// reused without rebuilding.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// h = rotate right by 8, then XOR with the byte taken as signed and widened.
uint32_t StringHash(const char* s);
// The same with A to Z folded to a to z.
uint32_t StringHashNoCase(const char* s);
// The largest prime among the odd numbers 1, 3, ..., 2 * (m / 2) + 1; 0 when m / 2 >= 65,536, when
// memory is short, or when there is none (m below 2).
uint32_t PrimeAtMost(uint32_t m);

struct HashIndex {
  MemHandle slots = 0;  // n u16 slots, 0 = empty
  uint32_t n = 0;
};

// match(key, value, context): non-zero when the value belongs to the key.
using HashMatchFn = int (*)(const char* key, uint16_t value, void* context);

int HashIndexInit(HashIndex* index, uint32_t expected_count);
// Over a copy of a stored block of bytes bytes (at least 3 slots, and no more than the block holds).
int HashIndexFromBlock(HashIndex* index, MemHandle block, uint32_t bytes);
void HashIndexFree(HashIndex* index);
int HashIndexSetDiscardable(HashIndex* index, int flag);
int HashIndexIsDiscarded(const HashIndex* index);
// 1 stored; 0 for value 0, a missing or discarded table, or a table with no empty slot (after n probes).
int HashIndexInsert(HashIndex* index, const char* key, uint16_t value);
// The first value of the key's probe sequence that match accepts; 0 at the first empty slot or
// after n probes.
uint16_t HashIndexLookup(const HashIndex* index, const char* key, HashMatchFn match, void* context);
