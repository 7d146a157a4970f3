/*
 * Pins down the string hash, the prime search and an index of 16-bit values to exact results,
 * since an index loaded from a stored block can be read only with the hash and probe order that
 * built it. The index takes a prime number of slots; an insert walks from a start slot by a fixed
 * step to an empty one, and a lookup follows the same walk. No keys are stored, so a callback with
 * its context decides whether a value belongs to the key. Value 0 marks an empty slot and
 * therefore also serves as the answer "not found".
 */
#include "base/hashtbl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "platform/mem.h"

// The values follow from rotating the hash right by 8 bits and then XORing in the next byte. For
// "AB", 0x41 becomes 0x41000000 and then 0x41000042. In "abcde" the fifth byte meets the first:
// 0x61 ^ 0x65 = 0x04, the low byte of 0x64636204.
TEST(StringHash, BitExactValues) {
  struct Case {
    const char* s;
    uint32_t hash, no_case;
  } cases[] = {
      {"", 0, 0},
      {"A", 0x41, 0x61},
      {"AB", 0x41000042, 0x61000062},
      {"abcde", 0x64636204, 0x64636204},
      {"\xE9", 0xFFFFFFE9, 0xFFFFFFE9},  // bytes from 128 are sign-extended
      {"Hello, World", 0x203B485F, 0x203B687F},
      {"\xC9t\xE9", 0x74360016, 0x74360016},  // only A to Z fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringHash(c.s), c.hash) << c.s;
    EXPECT_EQ(StringHashNoCase(c.s), c.no_case) << c.s;
  }
}

TEST(PrimeAtMost, OddSieveResults) {
  const uint32_t cases[][2] = {{256, 257}, {14, 13}, {13, 13}, {40, 41}, {400, 401}, {2, 3},  {3, 3},
                               {1, 0},     {0, 0},   {16384, 16381}, {131071, 131071}, {131072, 0}};
  for (const auto& c : cases) EXPECT_EQ(PrimeAtMost(c[0]), c[1]) << c[0];

  auto is_prime = [](uint32_t v) {
    if (v < 2) return false;
    for (uint32_t d = 2; d * d <= v; ++d)
      if (v % d == 0) return false;
    return true;
  };
  for (uint32_t m = 2; m < 3000; ++m) {
    // The search starts from an odd number, so an even m can yield m + 1: 256 gives 257, while 14
    // starts at 15 and falls to 13. With m from 2 up, top is at least 3 and the loop below ends
    // there at the latest.
    uint32_t top = 2 * (m / 2) + 1, want = top;
    while (!is_prime(want)) want -= 2;
    ASSERT_EQ(PrimeAtMost(m), want) << m;
  }
  // With 0 the next allocation fails, and -1 lifts the limit again. The search needs memory and
  // reports its lack as 0, the same answer as for a number out of range.
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(PrimeAtMost(100), 0u);
  plat::test::FailAllocationsAfter(-1);
}

namespace {

// A value is the position of its name. Position 0 holds a filler because the index cannot store 0,
// which is why the loops below start at 1.
struct Names {
  std::vector<std::string> names{"", "alpha", "beta", "gamma", "delta", "Alpha", "epsilon"};
  int refused = 0;
};

int MatchName(const char* key, uint16_t value, void* context) {
  auto* n = static_cast<Names*>(context);
  return value < n->names.size() && n->names[value] == key;
}

int RefuseAll(const char*, uint16_t, void* context) {
  ++static_cast<Names*>(context)->refused;
  return 0;
}

uint16_t Slot(const HashIndex& index, uint32_t i) { return LoadU16LE(static_cast<uint8_t*>(MemDeref(index.slots)) + 2 * i); }

}  // namespace

TEST(HashIndex, SlotCounts) {
  // Small requests still get 11 slots, and larger ones get spare room: 300 entries in 401 slots
  // leave about a quarter empty, which keeps the walks short.
  const uint32_t cases[][2] = {{0, 11}, {9, 11}, {10, 13}, {30, 41}, {300, 401}};
  for (const auto& c : cases) {
    HashIndex index;
    ASSERT_EQ(HashIndexInit(&index, c[0]), 1);
    EXPECT_EQ(index.n, c[1]);
    EXPECT_EQ(MemSize(index.slots), static_cast<int32_t>(2 * c[1]));
    HashIndexFree(&index);
    EXPECT_EQ(index.slots, 0u);
  }
  HashIndex big;
  EXPECT_EQ(HashIndexInit(&big, 100000), 0) << "the prime search cannot go that far";
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(HashIndexInit(&big, 5), 0);
  plat::test::FailAllocationsAfter(-1);
}

TEST(HashIndex, InsertAndLookup) {
  Names n;
  HashIndex index;
  ASSERT_EQ(HashIndexInit(&index, 6), 1);
  for (uint16_t v = 1; v < n.names.size(); ++v) ASSERT_EQ(HashIndexInsert(&index, n.names[v].c_str(), v), 1);
  for (uint16_t v = 1; v < n.names.size(); ++v) EXPECT_EQ(HashIndexLookup(&index, n.names[v].c_str(), MatchName, &n), v);
  EXPECT_EQ(HashIndexLookup(&index, "zeta", MatchName, &n), 0);
  // The slot is found but the callback turns it down, so equal hashes alone never make a match.
  EXPECT_EQ(HashIndexLookup(&index, "alpha", RefuseAll, &n), 0);
  EXPECT_GE(n.refused, 1);
  EXPECT_EQ(HashIndexInsert(&index, "zero", 0), 0) << "0 marks an empty slot";
  HashIndexFree(&index);
}

TEST(HashIndex, ProbeSequenceIsBitExact) {
  // StringHash("A") = 65 over 11 slots: start 65 mod 11 = 10, step 9 - (65 mod 9) = 7.
  HashIndex index;
  ASSERT_EQ(HashIndexInit(&index, 1), 1);
  ASSERT_EQ(HashIndexInsert(&index, "A", 1), 1);
  ASSERT_EQ(HashIndexInsert(&index, "A", 2), 1);
  ASSERT_EQ(HashIndexInsert(&index, "A", 3), 1);
  // Each insert of the same key takes a further slot, as duplicates are not looked for. From 10
  // the walk goes to (10 + 7) mod 11 = 6 and then to (6 + 7) mod 11 = 2.
  EXPECT_EQ(Slot(index, 10), 1);
  EXPECT_EQ(Slot(index, 6), 2);
  EXPECT_EQ(Slot(index, 2), 3);
  HashIndexFree(&index);
}

TEST(HashIndex, FullTableEndsAfterNProbes) {
  Names n;
  HashIndex index;
  ASSERT_EQ(HashIndexInit(&index, 1), 1);
  for (uint16_t v = 1; v <= 11; ++v) ASSERT_EQ(HashIndexInsert(&index, "same key", v), 1) << v;
  for (uint32_t i = 0; i < 11; ++i) EXPECT_NE(Slot(index, i), 0) << "a prime slot count reaches every slot";
  EXPECT_EQ(HashIndexInsert(&index, "same key", 12), 0);
  EXPECT_EQ(HashIndexInsert(&index, "other", 12), 0);
  n.refused = 0;
  EXPECT_EQ(HashIndexLookup(&index, "other", RefuseAll, &n), 0);
  // With no empty slot to stop at, the walk ends after asking about each of the 11 slots once.
  EXPECT_EQ(n.refused, 11);
  HashIndexFree(&index);
}

TEST(HashIndex, FromStoredBlock) {
  Names n;
  HashIndex built;
  ASSERT_EQ(HashIndexInit(&built, 6), 1);
  for (uint16_t v = 1; v < n.names.size(); ++v) ASSERT_EQ(HashIndexInsert(&built, n.names[v].c_str(), v), 1);

  HashIndex loaded;
  ASSERT_EQ(HashIndexFromBlock(&loaded, built.slots, 2 * built.n), 1);
  EXPECT_NE(loaded.slots, built.slots) << "the index owns a copy";
  EXPECT_EQ(loaded.n, built.n);
  for (uint16_t v = 1; v < n.names.size(); ++v) EXPECT_EQ(HashIndexLookup(&loaded, n.names[v].c_str(), MatchName, &n), v);
  HashIndexFree(&loaded);

  // Fewer than 3 slots cannot be probed; a size past the block would read past it.
  EXPECT_EQ(HashIndexFromBlock(&loaded, built.slots, 5), 0);
  EXPECT_EQ(HashIndexFromBlock(&loaded, built.slots, 2 * built.n + 2), 0);
  EXPECT_EQ(HashIndexFromBlock(&loaded, 0, 6), 0);
  // Seven bytes hold three whole slots and the odd byte is ignored. Three is the least that can be
  // probed, and three inserts then fill the table whatever their hashes are.
  MemHandle three = MemAlloc(7, kMemMovableZero);
  ASSERT_EQ(HashIndexFromBlock(&loaded, three, 7), 1);
  EXPECT_EQ(loaded.n, 3u);
  for (const char* key : {"x", "y", "z"}) EXPECT_EQ(HashIndexInsert(&loaded, key, 9), 1) << key;
  EXPECT_EQ(HashIndexInsert(&loaded, "w", 9), 0);
  MemFree(three);
  HashIndexFree(&loaded);
  HashIndexFree(&built);
}

TEST(HashIndex, DiscardedSlots) {
  Names n;
  HashIndex index;
  ASSERT_EQ(HashIndexInit(&index, 3), 1);
  ASSERT_EQ(HashIndexInsert(&index, "alpha", 1), 1);
  // The answer is the setting before the call, hence 0 first and then 1.
  EXPECT_EQ(HashIndexSetDiscardable(&index, 1), 0);
  EXPECT_EQ(HashIndexSetDiscardable(&index, 1), 1);
  EXPECT_EQ(HashIndexIsDiscarded(&index), 0);
  // Reallocating a movable block to size 0 discards its contents but keeps the handle valid. The
  // index must notice this and answer 0 from lookup and insert, as there are no slots left to
  // read.
  ASSERT_EQ(plat::GlobalReAlloc(index.slots, 0, plat::GMEM_MOVEABLE), index.slots);
  EXPECT_EQ(HashIndexIsDiscarded(&index), 1);
  EXPECT_EQ(HashIndexLookup(&index, "alpha", MatchName, &n), 0);
  EXPECT_EQ(HashIndexInsert(&index, "beta", 2), 0);
  HashIndexFree(&index);
}
