/*
 * Checks a symbol store that lives in one relocatable block: a header, then entries whose first
 * part serves as hash buckets and whose rest is chained on demand. Adding a key hashes it to a
 * bucket, walks that chain with a compare callback, and either returns the number of the record
 * found or stores a new record under the next number, counting from 1. The block can be detached,
 * saved and attached to another store, so its exact bytes are tested, and attaching refuses a
 * block whose header, chains or number table do not agree. The store does not keep the key text;
 * records and callback context must suffice to recognise a key.
 */
#include "base/hfile_w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/hashtbl.h"
#include "platform/mem.h"
#include "tests/support/symstore_bytes.h"

using testsupport::SymbolStoreBytes;

namespace {

// Records are u32 ids of the keys in a table the test keeps.
struct Keys {
  // The position in this list is the id kept in the record. When keys are added in order, the id
  // is the store's number less 1.
  std::vector<std::string> names;
  bool fold = false;
  uint32_t Id(const std::string& s) {
    for (size_t i = 0; i < names.size(); ++i)
      if (Same(names[i], s)) return static_cast<uint32_t>(i);
    names.push_back(s);
    return static_cast<uint32_t>(names.size() - 1);
  }
  bool Same(const std::string& a, const std::string& b) const {
    return fold ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
  }
};

// Recovers the key text through the id in the record. The size and range checks keep a wrong
// record from indexing past the list.
int CompareKey(const char* key, const uint8_t* record, uint32_t size, void* context) {
  auto* k = static_cast<Keys*>(context);
  uint32_t id = LoadU32LE(record);
  return size == 4 && id < k->names.size() && k->Same(k->names[id], key);
}

// Compares by the first letter of the key, for the hand-built blocks below.
int CompareLetter(const char* key, const uint8_t* record, uint32_t, void*) {
  // The records hold the letter as a 32-bit value, low byte first, so the first byte is the letter
  // itself.
  return static_cast<uint8_t>(key[0]) == record[0];
}

struct Header {
  uint32_t magic, next_free, capacity, buckets, count, record_size;
};
// Copies the fields out, so that a header read before an add can still be compared after the block
// has grown.
Header ReadHeader(MemHandle h) {
  auto* p = static_cast<const uint8_t*>(MemDeref(h));
  return {LoadU32LE(p), LoadU32LE(p + 4), LoadU32LE(p + 8), LoadU32LE(p + 12), LoadU32LE(p + 16), LoadU32LE(p + 20)};
}

std::vector<uint8_t> Bytes(MemHandle h) {
  auto* p = static_cast<const uint8_t*>(MemDeref(h));
  return std::vector<uint8_t>(p, p + MemSize(h));
}

MemHandle BlockOf(const std::vector<uint8_t>& b) { return MemNewCopy(b.data(), static_cast<int32_t>(b.size())); }

uint32_t AddKey(SymbolStore& s, Keys& k, const std::string& key, int case_flag = 1) {
  uint32_t number = 0;
  EXPECT_EQ(SymbolStoreAddValue(&s, key.c_str(), k.Id(key), case_flag, &number), 0) << key;
  return number;
}

}  // namespace

TEST(SymbolStore, FirstBlockHeaderAndNumbering) {
  Keys k;
  SymbolStore s;
  SymbolStoreInit(&s, 4, 100, &k, CompareKey);
  EXPECT_EQ(s.block, 0u);
  // A nonzero start shows that a failed find clears the number, even with no block allocated yet.
  uint32_t number = 7;
  EXPECT_EQ(SymbolStoreFind(&s, "x", 1, &number), 0);
  EXPECT_EQ(number, 0u);

  EXPECT_EQ(AddKey(s, k, "first"), 1u);
  EXPECT_EQ(AddKey(s, k, "second"), 2u);
  EXPECT_EQ(AddKey(s, k, "third"), 3u);
  EXPECT_EQ(AddKey(s, k, "second"), 2u) << "a key already present gives its number";
  Header h = ReadHeader(s.block);
  EXPECT_EQ(h.magic, kSymbolStoreMagic);
  EXPECT_EQ(std::memcmp(MemDeref(s.block), "1MYS", 4), 0);
  EXPECT_EQ(h.buckets, 257u);
  EXPECT_EQ(s.bucket_count, 257u);
  EXPECT_EQ(h.capacity, 512u);
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.record_size, 4u);
  EXPECT_GE(h.next_free, 257u);
  // 24 header bytes, then 512 entries of 18 bytes each, of which 4 are the record: 9240 in all.
  EXPECT_EQ(MemSize(s.block), 24 + 512 * 18);

  for (uint32_t n = 1; n <= 3; ++n) {
    uint32_t value = 99, size = 0;
    ASSERT_EQ(SymbolStoreGetValue(&s, n, &value), 1);
    EXPECT_EQ(value, n - 1);
    ASSERT_EQ(SymbolStoreHasNumber(&s, n, &size), 1);
    EXPECT_EQ(size, 4u);
  }
  // Valid numbers run from 1 to the count, so 0 and 4 lie just outside on either side.
  EXPECT_EQ(SymbolStoreHasNumber(&s, 0, nullptr), 0);
  EXPECT_EQ(SymbolStoreHasNumber(&s, 4, nullptr), 0);
  uint32_t value;
  EXPECT_EQ(SymbolStoreGetValue(&s, 4, &value), 0);
  ASSERT_EQ(SymbolStoreFind(&s, "third", 1, &number), 1);
  EXPECT_EQ(number, 3u);
}

TEST(SymbolStore, BucketClampAndGrowth) {
  struct Case {
    uint32_t requested, buckets, capacity;
  } cases[] = {{0, 257, 512}, {256, 257, 512}, {300, 293, 300}, {16384, 16381, 16384}, {99999, 16381, 16384}};
  // The bucket count is a prime near the request, held between 257 and 16381. A request of 300
  // gives 293 buckets in 300 entries. A request of 256 gives 257 buckets, which would not fit in
  // 256 entries, and the capacity is 512.
  for (const auto& c : cases) {
    Keys k;
    SymbolStore s;
    SymbolStoreInit(&s, 4, c.requested, &k, CompareKey);
    AddKey(s, k, "x");
    EXPECT_EQ(ReadHeader(s.block).buckets, c.buckets) << c.requested;
    EXPECT_EQ(ReadHeader(s.block).capacity, c.capacity) << c.requested;
  }

  // Chained entries come from next free upward; reaching the capacity grows it by half.
  Keys k;
  SymbolStore s;
  SymbolStoreInit(&s, 4, 100, &k, CompareKey);
  std::vector<uint32_t> capacities{512};
  for (int i = 0; i < 2000; ++i) {
    Header before = s.block ? ReadHeader(s.block) : Header{};
    ASSERT_EQ(AddKey(s, k, "key" + std::to_string(i)), static_cast<uint32_t>(i + 1));
    Header after = ReadHeader(s.block);
    ASSERT_LE(after.next_free, after.capacity);
    // The first add creates the block and is no growth, so i = 0 is passed over.
    if (i > 0 && after.capacity != before.capacity) {
      EXPECT_EQ(before.next_free, before.capacity) << "grows only when a chained entry is needed";
      // The entry that forced the growth takes the first new place, so next free is already one
      // past the old capacity.
      EXPECT_EQ(after.next_free, before.capacity + 1);
      capacities.push_back(after.capacity);
    }
  }
  // Each step adds half: 512 + 256 = 768, then 1152, 1728 and 2592. Growth depends on chained
  // entries alone and can come while some buckets are still empty.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{512, 768, 1152, 1728, 2592}));
  EXPECT_EQ(MemSize(s.block), static_cast<int32_t>(24 + 2592 * 18));
  for (int i = 0; i < 2000; ++i) {
    uint32_t number = 0;
    ASSERT_EQ(SymbolStoreFind(&s, ("key" + std::to_string(i)).c_str(), 1, &number), 1);
    ASSERT_EQ(number, static_cast<uint32_t>(i + 1));
  }
}

TEST(SymbolStore, CaseFlagAndRecordsByAddress) {
  Keys k;
  k.fold = true;
  SymbolStore s;
  SymbolStoreInit(&s, 4, 0, &k, CompareKey);
  // The case flag only chooses how the key is hashed. Treating "NAME" as "Name" also needs a
  // compare that folds case, otherwise the right chain would be searched without a match.
  EXPECT_EQ(AddKey(s, k, "Name", 0), 1u);
  EXPECT_EQ(AddKey(s, k, "NAME", 0), 1u) << "same bucket without case, and the compare agrees";
  EXPECT_EQ(SymbolStoreHash(&s, "Name", 0), SymbolStoreHash(&s, "name", 0));
  EXPECT_EQ(SymbolStoreHash(&s, "Name", 1), StringHash("Name") % 257);

  // Records of other sizes go by address; with no compare the chain's first record is taken.
  SymbolStore r;
  SymbolStoreInit(&r, 10, 0, nullptr, nullptr);
  uint32_t number = 0;
  ASSERT_EQ(SymbolStoreAdd(&r, "k", "0123456789", 1, &number), 0);
  EXPECT_EQ(number, 1u);
  // The bucket is occupied and nothing can tell the keys apart, so the first record's number comes
  // back. The existing record is not overwritten, as the last check shows.
  ASSERT_EQ(SymbolStoreAdd(&r, "k", "abcdefghij", 1, &number), 0);
  EXPECT_EQ(number, 1u);
  char out[12] = {};
  uint32_t size = 0;
  // size reports the full record length of 10 although 4 bytes were copied. The zeroed array
  // supplies the terminator for the cut text.
  ASSERT_EQ(SymbolStoreGet(&r, 1, out, 4, &size), 1);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(out), "0123") << "never more than the buffer";
  ASSERT_EQ(SymbolStoreGet(&r, 1, out, sizeof out, &size), 1);
  EXPECT_EQ(std::string(out, 10), "0123456789");
}

TEST(SymbolStore, DetachAttachRoundTrip) {
  Keys k;
  SymbolStore s;
  SymbolStoreInit(&s, 4, 300, &k, CompareKey);
  // 500 records do not fit in the 300 entries asked for, so the block that travels has already
  // grown.
  for (int i = 0; i < 500; ++i) AddKey(s, k, "sym" + std::to_string(i));
  MemHandle saved = 0;
  uint32_t size = 0;
  // The handle passes to the caller and the store is left without a block, so a second detach has
  // nothing to give.
  ASSERT_EQ(SymbolStoreDetach(&s, &saved, &size), 1);
  EXPECT_EQ(s.block, 0u);
  EXPECT_EQ(size, static_cast<uint32_t>(MemSize(saved)));
  EXPECT_EQ(SymbolStoreDetach(&s, &saved, &size), 0);

  SymbolStore t;
  SymbolStoreInit(&t, 8, 5, &k, CompareKey);
  // A refused block stays with the caller, which is why the same handle can be offered again
  // below.
  EXPECT_EQ(SymbolStoreAttach(&t, saved), 0) << "records of another size";
  SymbolStoreInit(&t, 4, 5, &k, CompareKey);
  ASSERT_EQ(SymbolStoreAttach(&t, saved), 1);
  EXPECT_EQ(t.record_size, 4u);
  // The bucket count comes from the block and replaces the 5 given to Init; keys hashed over
  // another count would be sought in the wrong chains.
  EXPECT_EQ(t.bucket_count, 293u);
  for (int i = 0; i < 500; ++i) {
    uint32_t number = 0;
    ASSERT_EQ(SymbolStoreFind(&t, ("sym" + std::to_string(i)).c_str(), 1, &number), 1);
    EXPECT_EQ(number, static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(AddKey(t, k, "one more"), 501u);
}

// A one-letter key hashes to its character code, so 'a' = 97 falls into bucket 97 mod 3 = 1. Each
// row gives the entry's index, its state (0 free, 1 holds a record, 3 also has a successor), the
// successor, the record number less 1, one slot of the number table, and the record. Slot i of
// that table names the entry holding record i + 1.
TEST(SymbolStore, HandBuiltBlockAttachesAndGrows) {
  // Three buckets, six entries: "a" (bucket 1) is record 1, "c" (bucket 0) record 2, "d" (bucket 1)
  // record 3 in the first chained entry.
  auto bytes = SymbolStoreBytes(4, 6, 3, 3, 4,
                                {{0, 1, 0, 1, 1, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}});
  SymbolStore s;
  SymbolStoreInit(&s, 4, 0, nullptr, CompareLetter);
  MemHandle h = BlockOf(bytes);
  ASSERT_EQ(SymbolStoreAttach(&s, h), 1);
  EXPECT_EQ(s.bucket_count, 3u);
  const char* order = "acd";
  for (uint32_t n = 1; n <= 3; ++n) {
    uint32_t number = 0, value = 0;
    ASSERT_EQ(SymbolStoreFind(&s, std::string(1, order[n - 1]).c_str(), 1, &number), 1);
    EXPECT_EQ(number, n);
    ASSERT_EQ(SymbolStoreGetValue(&s, n, &value), 1);
    EXPECT_EQ(value, static_cast<uint32_t>(order[n - 1]));
  }
  uint32_t number = 0;
  EXPECT_EQ(SymbolStoreFind(&s, "g", 1, &number), 0) << "bucket 1, not in its chain";

  ASSERT_EQ(SymbolStoreAddValue(&s, "g", 'g', 1, &number), 0);  // bucket 1: after "d"
  EXPECT_EQ(number, 4u);
  ASSERT_EQ(SymbolStoreAddValue(&s, "b", 'b', 1, &number), 0);  // bucket 2: its free head
  ASSERT_EQ(SymbolStoreAddValue(&s, "h", 'h', 1, &number), 0);  // bucket 2: chained, the last entry
  // The chain in bucket 1 is now entries 1, 3, 4: "d" changed to state 3 with successor 4 when "g"
  // came. "b" is record 5 but sits in entry 2, so slot 4 of the number table holds 2. Next free
  // has reached the capacity of 6.
  EXPECT_EQ(Bytes(s.block), SymbolStoreBytes(6, 6, 3, 6, 4,
                                             {{0, 1, 0, 1, 1, 'c'},
                                              {1, 3, 3, 0, 0, 'a'},
                                              {2, 3, 5, 4, 3, 'b'},
                                              {3, 3, 4, 2, 4, 'd'},
                                              {4, 1, 0, 3, 2, 'g'},
                                              {5, 1, 0, 5, 5, 'h'}}));
  ASSERT_EQ(SymbolStoreAddValue(&s, "e", 'e', 1, &number), 0);  // bucket 2: no free entry, grows to 9
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(ReadHeader(s.block).capacity, 9u);
  EXPECT_EQ(ReadHeader(s.block).next_free, 7u);
  for (const char* key : {"a", "b", "c", "d", "e", "g", "h"}) EXPECT_EQ(SymbolStoreFind(&s, key, 1, &number), 1) << key;
}

TEST(SymbolStore, AttachRefusesUnsoundBlocks) {
  using E = testsupport::SymEntryBytes;
  const std::vector<E> good_entries = {{0, 1, 0, 1, 1, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}};
  auto good = SymbolStoreBytes(4, 6, 3, 3, 4, good_entries);
  // One byte short, so the last entry reaches past the end of the block.
  auto cut = good;
  cut.pop_back();
  auto wide = good;
  // Offset 8 is the capacity field, after the magic and next free.
  testsupport::PutU32(wide, 8, 7);  // seven entries claimed, six held
  // This magic puts the four bytes of "1MYS" into the block in reverse order.
  auto reversed = SymbolStoreBytes(4, 6, 3, 3, 4, good_entries, 0x314D5953);
  auto with = [&](std::vector<E> entries) { return SymbolStoreBytes(4, 6, 3, 3, 4, entries); };
  // Nearly every case spoils one thing in a block that would otherwise attach. In "chain loops"
  // entry 3 names itself as successor, and a find for an absent key would never end. The record
  // size 0xFFFFFFF8 plus the 14 other bytes of an entry would wrap to 6 in 32 bits and make a huge
  // record look small.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong magic", SymbolStoreBytes(4, 6, 3, 3, 4, good_entries, 0x12345678)},
      {"other byte order", reversed},
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"entries past the block", cut},
      {"capacity past the block", wide},
      {"record size overflows", SymbolStoreBytes(4, 6, 3, 3, 0xFFFFFFF8u, {})},
      {"no buckets", SymbolStoreBytes(4, 6, 0, 3, 4, good_entries)},
      {"more buckets than entries", SymbolStoreBytes(4, 6, 7, 3, 4, good_entries)},
      {"next free past capacity", SymbolStoreBytes(7, 6, 3, 3, 4, good_entries)},
      {"next free among the buckets", SymbolStoreBytes(2, 6, 3, 3, 4, good_entries)},
      {"count past capacity", SymbolStoreBytes(4, 6, 3, 7, 4, good_entries)},
      {"successor past next free", with({{0, 1, 0, 1, 1, 'c'}, {1, 3, 5, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
      {"successor into the buckets", with({{0, 1, 0, 1, 1, 'c'}, {1, 3, 2, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
      {"chain loops", with({{0, 1, 0, 1, 1, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 3, 3, 2, 0, 'd'}})},
      {"two chains share an entry",
       with({{0, 3, 3, 1, 1, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
      {"number table out of range", with({{0, 1, 0, 1, 9, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
      {"number table names a free entry",
       with({{0, 1, 0, 1, 2, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
      {"record numbers disagree", with({{0, 1, 0, 2, 1, 'c'}, {1, 3, 3, 0, 0, 'a'}, {2, 0, 0, 0, 3, 0}, {3, 1, 0, 2, 0, 'd'}})},
  };
  SymbolStore s;
  SymbolStoreInit(&s, 4, 0, nullptr, CompareLetter);
  MemHandle current = BlockOf(good);
  ASSERT_EQ(SymbolStoreAttach(&s, current), 1);
  for (const auto& c : cases) {
    MemHandle h = BlockOf(c.bytes);
    EXPECT_EQ(SymbolStoreAttach(&s, h), 0) << c.what;
    // A refusal must leave the store's present block in place and the offered one with the caller,
    // who frees it.
    EXPECT_EQ(s.block, current) << c.what;
    MemFree(h);
  }
  uint32_t number = 0;
  EXPECT_EQ(SymbolStoreFind(&s, "d", 1, &number), 1);
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(SymbolStoreAttach(&s, 0), 0);
}

TEST(SymbolStore, ShortOfMemory) {
  Keys k;
  SymbolStore s;
  SymbolStoreInit(&s, 4, 256, &k, CompareKey);
  plat::test::FailAllocationsAfter(0);
  uint32_t number = 5;
  // The failed first allocation is answered with 8 and leaves the store without a block, just as
  // after Init.
  EXPECT_EQ(SymbolStoreAddValue(&s, "x", 0, 1, &number), 8);
  EXPECT_EQ(s.block, 0u);
  plat::test::FailAllocationsAfter(-1);

  // A store that must grow and cannot keeps what it had.
  SymbolStore small;
  SymbolStoreInit(&small, 4, 0, nullptr, CompareLetter);
  // All three buckets are taken and next free equals the capacity, so "d", which falls into bucket
  // 100 mod 3 = 1, can be added only by growing.
  ASSERT_EQ(SymbolStoreAttach(&small, BlockOf(SymbolStoreBytes(3, 3, 3, 3, 4, {{0, 1, 0, 0, 0, 'c'}, {1, 1, 0, 1, 1, 'a'}, {2, 1, 0, 2, 2, 'b'}}))), 1);
  std::vector<uint8_t> before = Bytes(small.block);
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(SymbolStoreAddValue(&small, "d", 'd', 1, &number), 8);
  plat::test::FailAllocationsAfter(-1);
  // Comparing the whole block shows that the failed add changed neither header nor chains. The
  // same add then succeeds once memory is back, with number 4.
  EXPECT_EQ(Bytes(small.block), before);
  EXPECT_EQ(SymbolStoreAddValue(&small, "d", 'd', 1, &number), 0);
  EXPECT_EQ(number, 4u);
}
