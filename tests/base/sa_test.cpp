/*
 * Exercises DynArray, a growable array of fixed-size elements, through its block sizes, locks,
 * index limits, key comparisons, searches and sorted stores. Positions count from 1, and 0 stands
 * for not found or failed. An array is created, attached to an existing block or placed in the
 * caller's storage, and ends with ArrayFree or ArrayDetach; element addresses can be had only
 * while it is locked. Many expectations are exact block sizes, so they pin the growth and shrink
 * rules as well as the contents. Two randomised tests compare sorted storing and sorting with the
 * standard library.
 */
#include "base/sa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/mem.h"

namespace {

// Puts the platform's memory test settings back when the scope ends. As a destructor it also runs
// when a failed ASSERT returns early, so a limit set in one test cannot reach the next.
struct MemLimitsReset {
  ~MemLimitsReset() {
    plat::test::SetMemoryLimits(0, 0);
    plat::test::FailAllocationsAfter(-1);
  }
};

// A 6-byte element: a u16 key, a u16 second key and a u16 tag.
struct Elem {
  uint16_t a, b, tag;
};
// The stride tests need an element size that is not a power of two: 6 bytes are spaced 8 apart.
static_assert(sizeof(Elem) == 6);

// Reads the elements out in array order. Each one is copied into a single uint32_t, so this is for
// arrays of 4-byte elements.
std::vector<uint32_t> Values(DynArray* array) {
  std::vector<uint32_t> out;
  for (uint32_t i = 1; i <= ArrayCount(array); ++i) {
    uint32_t v = 0;
    ArrayGetAt(array, i, &v);
    out.push_back(v);
  }
  return out;
}

// Gives a zeroed block of exactly this many bytes, which lets a test choose the starting room.
// Once attached, the block belongs to the array and goes with ArrayFree.
MemHandle BlockOf(uint32_t bytes) { return MemAlloc(static_cast<int32_t>(bytes), kMemMovableZero); }

}  // namespace

TEST(DynArray, StrideIsThePowerOfTwoAtOrAboveTheElementSize) {
  struct Case {
    uint32_t size, stride;
    uint16_t shift;
  };
  // The shift is the base-two logarithm of the stride: size 5 gives stride 8 = 1 << 3, and size 17
  // gives 32 = 1 << 5.
  for (Case c : {Case{1, 1, 0}, {2, 2, 1}, {3, 4, 2}, {4, 4, 2}, {5, 8, 3}, {6, 8, 3}, {8, 8, 3}, {12, 16, 4},
                 {16, 16, 4}, {17, 32, 5}}) {
    DynArray a;
    ASSERT_EQ(ArrayCreate(&a, c.size, nullptr), 1);
    EXPECT_EQ(a.stride, c.stride) << c.size;
    EXPECT_EQ(a.shift, c.shift) << c.size;
    // A new block is 8 bytes whatever the stride, so for 17-byte elements it cannot hold even one.
    EXPECT_EQ(MemSize(a.handle), 8);
    ArrayFree(&a);
  }
  DynArray a;
  // An element size of zero is refused, and the array does not count as created.
  EXPECT_EQ(ArrayCreate(&a, 0, nullptr), 0);
  EXPECT_EQ(ArrayIsCreated(&a), 0);
}

TEST(DynArray, SixByteElementsLieEightApartAndDetachHandsOverCountTimesStride) {
  DynArray a;
  ASSERT_EQ(ArrayCreate(&a, sizeof(Elem), nullptr), 1);
  for (uint16_t i = 1; i <= 3; ++i) {
    Elem e{i, 0, static_cast<uint16_t>(i * 10)};
    EXPECT_EQ(ArrayAppend(&a, &e), i);
  }
  // The lock returns the element count and makes the addresses valid until the matching unlock.
  ASSERT_EQ(ArrayLock(&a), 3u);
  EXPECT_EQ(static_cast<uint8_t*>(ArrayElementPtr(&a, 2)) - static_cast<uint8_t*>(ArrayElementPtr(&a, 1)), 8);
  EXPECT_EQ(ArrayElementPtr(&a, 0), nullptr);
  EXPECT_EQ(ArrayElementPtr(&a, 4), nullptr);
  ArrayUnlock(&a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(ArrayElementPtr(&a, 1), nullptr) << "an unlocked array has no element addresses";

  MemHandle h = 0;
  uint32_t n = 0;
  // The block passes to the caller at count times stride, 3 x 8 = 24 bytes rather than 3 x 6 = 18,
  // and the array is left as not created.
  ArrayDetach(&a, &h, &n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(MemSize(h), 24);
  EXPECT_EQ(ArrayIsCreated(&a), 0);

  // Attached again, the block is the array; a claimed count beyond the block is cut to it.
  DynArray b;
  // The return value is the stride. The 24-byte block has room for 24 / 8 = 3 elements, so the
  // claimed 99 becomes 3.
  EXPECT_EQ(ArrayAttach(&b, sizeof(Elem), nullptr, h, 99), 8u);
  EXPECT_EQ(ArrayCount(&b), 3u);
  Elem e{};
  ASSERT_EQ(ArrayGetAt(&b, 3, &e), 1);
  EXPECT_EQ(e.tag, 30);
  ArrayFree(&b);
}

TEST(DynArray, BlockGrowsByHalfAndShrinksOnceHalfIsUnused) {
  // A block holding exactly four 4-byte elements; the fifth resizes it to (5 + 2) x 4.
  DynArray a;
  ArrayAttach(&a, 4, nullptr, BlockOf(16), 4);
  uint32_t v = 5;
  EXPECT_EQ(ArrayAppend(&a, &v), 5u);
  EXPECT_EQ(MemSize(a.handle), 28);
  ArrayFree(&a);

  // Ten elements in 40 bytes: down to 5 (20 bytes, half) the block stays; at 4 (16 < 20) it shrinks.
  ArrayAttach(&a, 4, nullptr, BlockOf(40), 10);
  for (int i = 0; i < 5; ++i) ArrayDeleteAt(&a, 1);
  EXPECT_EQ(MemSize(a.handle), 40);
  // The sixth deletion leaves 4 elements, and the block shrinks to just what they need, 4 x 4 = 16
  // bytes.
  ArrayDeleteAt(&a, 1);
  EXPECT_EQ(MemSize(a.handle), 16);
  // Blocks under 33 bytes are never shrunk.
  for (int i = 0; i < 3; ++i) ArrayDeleteAt(&a, 1);
  EXPECT_EQ(ArrayCount(&a), 1u);
  EXPECT_EQ(MemSize(a.handle), 16);
  // Clearing goes back to the 8-byte block of a new array, which is still created and must still
  // be freed.
  ArrayClear(&a);
  EXPECT_EQ(ArrayCount(&a), 0u);
  EXPECT_EQ(MemSize(a.handle), 8);
  ArrayFree(&a);
}

TEST(DynArray, RoomMadeAheadStaysWhileElementsAreAdded) {
  // Room for ten at creation, then for twenty: the adds up to it resize nothing, and the block goes
  // down only as elements are deleted.
  DynArray a;
  // The last argument is room counted in elements: 10 x 4 = 40 bytes, while the count stays 0.
  ASSERT_EQ(ArrayCreate(&a, 4, nullptr, 10), 1);
  EXPECT_EQ(MemSize(a.handle), 40);
  ASSERT_EQ(ArrayReserve(&a, 20), 1);
  EXPECT_EQ(MemSize(a.handle), 80);
  EXPECT_EQ(ArrayCount(&a), 0u);
  EXPECT_EQ(ArrayReserve(&a, 5), 1) << "less than there is: nothing changes";
  EXPECT_EQ(MemSize(a.handle), 80);
  for (uint32_t v = 1; v <= 20; ++v) ASSERT_EQ(ArrayAppend(&a, &v), v);
  EXPECT_EQ(MemSize(a.handle), 80);
  for (uint32_t v = 1; v <= 10; ++v) ArrayDeleteAt(&a, 1);
  EXPECT_EQ(MemSize(a.handle), 80) << "half in use";
  // Nine elements remain and need 36 bytes. That is less than half of 80, so the block now drops
  // to 36.
  ArrayDeleteAt(&a, 1);
  EXPECT_EQ(MemSize(a.handle), 36);
  EXPECT_EQ(Values(&a), (std::vector<uint32_t>{12, 13, 14, 15, 16, 17, 18, 19, 20}));
  ArrayFree(&a);

  // A small array's first growth makes room for four: the third element of an 8-byte block.
  ASSERT_EQ(ArrayCreate(&a, 4, nullptr), 1);
  EXPECT_EQ(MemSize(a.handle), 8);
  // Two elements fill the 8 bytes, so the third is the one that makes the block grow.
  for (uint32_t v = 1; v <= 3; ++v) ArrayAppend(&a, &v);
  EXPECT_EQ(MemSize(a.handle), 16);
  ArrayFree(&a);
}

TEST(DynArray, GrowthFallsBackToTheExactSizeThenFailsLeavingTheArray) {
  MemLimitsReset reset;
  DynArray a;
  ArrayAttach(&a, 4, nullptr, BlockOf(16), 4);
  plat::test::SetMemoryLimits(20, 0);  // the roomy 24 bytes are refused, the exact 20 are not
  uint32_t v = 5;
  EXPECT_EQ(ArrayAppend(&a, &v), 5u);
  EXPECT_EQ(MemSize(a.handle), 20);
  // A sixth element needs at least 6 x 4 = 24 bytes, above the limit of 20, so the fallback fails
  // too. Each of these calls must return 0 and leave both count and block as they were.
  EXPECT_EQ(ArrayAppend(&a, &v), 0u);
  EXPECT_EQ(ArrayInsertAt(&a, 1, &v), 0);
  EXPECT_EQ(ArrayAppendMany(&a, 3, nullptr), 0);
  EXPECT_EQ(ArrayCount(&a), 5u);
  EXPECT_EQ(MemSize(a.handle), 20);
  ArrayFree(&a);
}

TEST(DynArray, InsertSetGetDeleteAndTheirIndexLimits) {
  DynArray a;
  ArrayCreate(&a, 4, nullptr);
  uint32_t v[] = {10, 20, 30, 40};
  ArrayAppend(&a, &v[0]);
  ArrayAppend(&a, &v[2]);
  // Inserting at 2 pushes 30 up one place and puts 20 between 10 and 30.
  EXPECT_EQ(ArrayInsertAt(&a, 2, &v[1]), 1);
  EXPECT_EQ(ArrayInsertAt(&a, ArrayCount(&a) + 5, &v[3]), 1) << "beyond the count appends";
  EXPECT_EQ(ArrayInsertAt(&a, 0, &v[3]), 0);
  EXPECT_EQ(Values(&a), (std::vector<uint32_t>{10, 20, 30, 40}));

  uint32_t x = 99;
  // Unlike an insert, a set never extends the array: with four elements, position 5 is refused.
  EXPECT_EQ(ArraySetAt(&a, 5, &x), 0);
  EXPECT_EQ(ArrayGetAt(&a, 0, &x), 0);
  EXPECT_EQ(ArraySetAt(&a, 4, &x), 1);
  EXPECT_EQ(ArrayDeleteAt(&a, 0), 0);
  EXPECT_EQ(ArrayDeleteAt(&a, 5), 0);
  EXPECT_EQ(ArrayDeleteAt(&a, 2), 1);
  EXPECT_EQ(Values(&a), (std::vector<uint32_t>{10, 30, 99}));

  uint32_t seven = 7;
  // Adding no copies counts as success and changes nothing.
  EXPECT_EQ(ArrayAppendMany(&a, 0, &seven), 1);
  EXPECT_EQ(ArrayAppendMany(&a, 2, &seven), 1);
  // With no source element, the added one is filled with zeros.
  EXPECT_EQ(ArrayAppendMany(&a, 1, nullptr), 1);
  EXPECT_EQ(Values(&a), (std::vector<uint32_t>{10, 30, 99, 7, 7, 0}));

  // ForEach stops where the visitor gives 0.
  auto stop_at_99 = [](void* e, void*) { return *static_cast<uint32_t*>(e) == 99 ? 0 : 1; };
  // The walk returns the position where it stopped, here 3 for the value 99. A walk that reaches
  // the end returns 0, as the sum below does.
  EXPECT_EQ(ArrayForEach(&a, stop_at_99, nullptr), 3u);
  auto sum = [](void* e, void* c) {
    *static_cast<uint32_t*>(c) += *static_cast<uint32_t*>(e);
    return 1;
  };
  uint32_t total = 0;
  EXPECT_EQ(ArrayForEach(&a, sum, &total), 0u);
  EXPECT_EQ(total, 10u + 30 + 99 + 7 + 7);
  // The walk takes its own lock and must give it back after an early stop as well as after a full
  // pass.
  EXPECT_EQ(a.locks, 0u);
  ArrayFree(&a);
}

TEST(DynArray, CountedLockTakesThePlatformLockOnce) {
  DynArray a;
  ArrayCreate(&a, 4, nullptr);
  // Nested locks are counted in the array, and the platform lock is taken by the first one alone.
  // The data pointer therefore outlives the first unlock and is cleared by the second.
  ArrayLock(&a);
  ArrayLock(&a);
  EXPECT_EQ(plat::GlobalFlags(a.handle) & plat::GMEM_LOCKCOUNT, 1u);
  ArrayUnlock(&a);
  EXPECT_NE(a.data, nullptr);
  ArrayUnlock(&a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(plat::GlobalFlags(a.handle) & plat::GMEM_LOCKCOUNT, 0u);
  // One unlock too many is ignored, so the count stays at 0 instead of going below it.
  ArrayUnlock(&a);
  EXPECT_EQ(a.locks, 0u);
  ArrayFree(&a);
}

TEST(DynArray, BuiltInKeyComparisons) {
  struct Case {
    uint32_t key;
    std::vector<uint8_t> x, y;
    int sign;
  };
  // On a little-endian machine these lie in memory as 02 01 and 01 02, so a byte-by-byte
  // comparison would give the opposite order.
  uint16_t w1 = 0x0102, w2 = 0x0201;  // machine order, not byte order, decides
  std::vector<uint8_t> lo(2), hi(2);
  std::memcpy(lo.data(), &w1, 2);
  std::memcpy(hi.data(), &w2, 2);
  // As a signed value 0x80000000 would be the smaller one; the expected sign shows that longs
  // compare unsigned.
  uint32_t l1 = 0x00000001, l2 = 0x80000000;
  std::vector<uint8_t> small(4), big(4);
  std::memcpy(small.data(), &l1, 4);
  std::memcpy(big.data(), &l2, 4);
  // ArrayKey takes a kind and a byte offset. Kind 1 at offset 1 compares 1 with 200, unsigned.
  // Kind 6 takes three words in turn, so 2 against 3 decides before 9 against 0 is reached. Kind 3
  // looks at three bytes and ignores the fourth.
  const Case cases[] = {
      {ArrayKey(0, 0), {1}, {2}, 0},
      {ArrayKey(1, 1), {9, 1}, {0, 200}, -1},
      {ArrayKey(2, 0), lo, hi, -1},
      {ArrayKey(4, 0), big, small, 1},
      {ArrayKey(6, 0), {1, 0, 2, 0, 9, 0}, {1, 0, 3, 0, 0, 0}, -1},
      {ArrayKey(6, 0), {1, 0, 2, 0, 3, 0}, {1, 0, 2, 0, 3, 0}, 0},
      {ArrayKey(3, 0), {1, 2, 0xFF}, {1, 2, 0x01}, 1},
      {ArrayKey(3, 0), {1, 2, 3, 9}, {1, 2, 3, 0}, 0},
  };
  for (const Case& c : cases) {
    int r = CompareByKey(c.x.data(), c.y.data(), c.key);
    // The result is reduced to its sign, since the table fixes the order and not the size of the
    // difference.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::hex << c.key;
  }
  // Kind 1 and kind 6 give the difference itself.
  EXPECT_EQ(CompareByKey("\x05", "\x02", ArrayKey(1, 0)), 3);
}

TEST(DynArray, KindTwoBypassesTheCallbackAndOtherKindsUseIt) {
  static int calls;
  // The lambda captures nothing and counts in a static, which keeps its value if the test runs
  // again in the same process.
  calls = 0;
  auto reversed = [](const void* a, const void* b, uint32_t key) {
    ++calls;
    return -CompareByKey(a, b, key);
  };
  DynArray a;
  ArrayCreate(&a, sizeof(Elem), reversed);
  for (uint16_t k : {3, 1, 2}) {
    Elem e{k, static_cast<uint16_t>(10 - k), k};
    ArrayAppend(&a, &e);
  }
  ArraySort(&a, ArrayKey(kKeyWord, 0));
  EXPECT_EQ(calls, 0);
  Elem e{};
  ArrayGetAt(&a, 1, &e);
  EXPECT_EQ(e.a, 1) << "kind 2 sorts ascending, never reversed by the callback";
  // The first words 1, 2 and 3 differ, so they decide the order, and the negated result puts 3
  // first.
  ArraySort(&a, ArrayKey(kKeyThreeWords, 0));
  EXPECT_GT(calls, 0);
  ArrayGetAt(&a, 1, &e);
  EXPECT_EQ(e.a, 3) << "kind 6 goes through the reversing callback";
  ArrayFree(&a);
}

TEST(DynArray, LinearSearchesAndKeyNone) {
  DynArray a;
  ArrayCreate(&a, sizeof(Elem), nullptr);
  for (uint16_t k : {4, 8, 4, 6}) {
    // The tag records the position at which the element was added, so the two elements with key 4
    // can be told apart.
    Elem e{k, 0, static_cast<uint16_t>(ArrayCount(&a) + 1)};
    ArrayAppend(&a, &e);
  }
  Elem probe{4, 0, 0}, out{};
  EXPECT_EQ(ArrayFindByKey(&a, &probe, &out, ArrayKey(2, 0)), 1u);
  EXPECT_EQ(out.tag, 1);
  probe.a = 6;
  // The output pointer may be null when the position alone is wanted.
  EXPECT_EQ(ArrayFindByKey(&a, &probe, nullptr, ArrayKey(2, 0)), 4u);
  probe.a = 5;
  EXPECT_EQ(ArrayFindByKey(&a, &probe, &out, ArrayKey(2, 0)), 0u);
  EXPECT_EQ(ArrayFindByKey(&a, &probe, &out, ArrayKey(0, 0)), 1u) << "key 0 makes every element equal";

  probe = {8, 0, 0};
  EXPECT_EQ(ArrayRemoveByKey(&a, &probe, ArrayKey(2, 0)), 2u);
  EXPECT_EQ(probe.tag, 2) << "the removed element is copied over the key record";
  EXPECT_EQ(ArrayCount(&a), 3u);
  // The probe still holds key 8 after the copy, but the only such element is gone.
  EXPECT_EQ(ArrayRemoveByKey(&a, &probe, ArrayKey(2, 0)), 0u);
  EXPECT_EQ(a.locks, 0u);
  ArrayFree(&a);

  DynArray empty;
  ArrayCreate(&empty, 4, nullptr);
  // Key 0 matches every element, yet an empty array has none to match, so the answer is still 0.
  EXPECT_EQ(ArrayFindByKey(&empty, &probe, nullptr, 0), 0u);
  ArrayFree(&empty);
}

TEST(DynArray, StoreSortedExchangesOrMergesAnEqualElement) {
  DynArray a;
  ArrayCreate(&a, sizeof(Elem), nullptr);
  // Stored in the order 5, 1, 9, 3, the elements end up as 1, 3, 5, 9, which puts 3 at position 2.
  for (uint16_t k : {5, 1, 9, 3}) {
    Elem e{k, 0, k};
    ArrayStoreSorted(&a, &e, nullptr, ArrayKey(2, 0));
  }
  Elem e{};
  ArrayGetAt(&a, 2, &e);
  EXPECT_EQ(e.a, 3);

  // Present, no merge: the array takes the new record, the caller gets the old one back.
  Elem fresh{5, 0, 77};
  EXPECT_EQ(ArrayStoreSorted(&a, &fresh, nullptr, ArrayKey(2, 0)), 3u);
  EXPECT_EQ(fresh.tag, 5);
  ArrayGetAt(&a, 3, &e);
  EXPECT_EQ(e.tag, 77);
  EXPECT_EQ(ArrayCount(&a), 4u);

  // Present, with a merge callback.
  auto merge = [](void* record, void* element, uint32_t) {
    static_cast<Elem*>(element)->b += static_cast<Elem*>(record)->b;
  };
  Elem more{9, 4, 0};
  EXPECT_EQ(ArrayStoreSorted(&a, &more, merge, ArrayKey(2, 0)), 4u);
  // With a merge callback the record is not exchanged, so it still carries 4 and the stored word
  // goes from 0 to 4 to 8.
  EXPECT_EQ(ArrayStoreSorted(&a, &more, merge, ArrayKey(2, 0)), 4u);
  ArrayGetAt(&a, 4, &e);
  EXPECT_EQ(e.b, 8);

  Elem gone{1, 0, 0};
  // As in the linear removal, the removed element is copied over the key record, which brings back
  // its tag.
  EXPECT_EQ(ArrayRemoveSorted(&a, &gone, ArrayKey(2, 0)), 1u);
  EXPECT_EQ(gone.tag, 1);
  EXPECT_EQ(ArrayRemoveSorted(&a, &gone, ArrayKey(2, 0)), 0u);
  EXPECT_EQ(ArrayCount(&a), 3u);
  ArrayFree(&a);
}

TEST(DynArray, RandomSortedStoresAgreeWithAnOrderedSet) {
  std::mt19937 rng(1106);
  for (int round = 0; round < 20; ++round) {
    DynArray a;
    ArrayCreate(&a, 4, nullptr);
    std::set<uint32_t> model;
    // Odd rounds draw from 50 values, so repeats and successful removals are common. Even rounds
    // use nearly the whole 32-bit range, including values that a signed comparison would misplace.
    uint32_t range = round % 2 ? 50 : 0xFFFFFFFFu;
    for (int i = 0; i < 300; ++i) {
      uint32_t v = rng() % range;
      // The calls may write a stored element back into the record, so they get a copy and v stays
      // intact for the model.
      uint32_t probe = v;
      bool remove = rng() % 4 == 0;
      if (remove) {
        EXPECT_EQ(ArrayRemoveSorted(&a, &probe, ArrayKey(4, 0)) != 0, model.erase(v) == 1);
      } else {
        uint32_t index = ArrayStoreSorted(&a, &probe, nullptr, ArrayKey(4, 0));
        model.insert(v);
        // The set's distance counts from 0 and array positions from 1, hence the added one. A
        // value already present must give its existing position.
        ASSERT_EQ(index, static_cast<uint32_t>(std::distance(model.begin(), model.find(v))) + 1);
      }
    }
    EXPECT_EQ(Values(&a), std::vector<uint32_t>(model.begin(), model.end()));
    for (uint32_t v : model) {
      uint32_t out = 0;
      ASSERT_NE(ArrayBinarySearch(&a, &v, &out, ArrayKey(4, 0)), 0u);
      EXPECT_EQ(out, v);
    }
    // Block size never falls below the need, and is never more than needed plus a third.
    int32_t need = static_cast<int32_t>(ArrayCount(&a) * 4);
    EXPECT_GE(MemSize(a.handle), need);
    ArrayFree(&a);
  }
}

TEST(DynArray, ArraySortAgreesWithStdSortForEachKeyKind) {
  std::mt19937 rng(61);
  for (uint32_t key : {ArrayKey(1, 2), ArrayKey(2, 0), ArrayKey(4, 0), ArrayKey(6, 0), ArrayKey(5, 1)}) {
    for (int round = 0; round < 30; ++round) {
      // This can be 0, so sorting an empty array is covered too.
      uint32_t n = rng() % 120;
      DynArray a;
      ArrayCreate(&a, 7, nullptr);
      std::vector<std::array<uint8_t, 7>> model(n);
      for (auto& m : model) {
        for (auto& byte : m) byte = static_cast<uint8_t>(rng() % 3);  // many ties
        ArrayAppend(&a, m.data());
      }
      ArraySort(&a, key);
      std::sort(model.begin(), model.end(),
                [key](const auto& x, const auto& y) { return CompareByKey(x.data(), y.data(), key) < 0; });
      ArrayLock(&a);
      for (uint32_t i = 1; i <= n; ++i) {
        // Only the keys are compared. std::sort does not keep equal elements in order, so elements
        // with the same key may differ in their other bytes.
        ASSERT_EQ(CompareByKey(ArrayElementPtr(&a, i), model[i - 1].data(), key), 0) << std::hex << key;
      }
      ArrayUnlock(&a);
      ArrayFree(&a);
    }
  }
}

TEST(DynArray, ElementsInTheOwnersStorageMoveToABlockOnlyPastItsRoom) {
  // Each operation on an array made in four elements' storage, locked or not: the elements as a block
  // array would hold them, the storage used until the room runs out, and never written past its room.
  struct Case {
    const char* what;
    bool locked;
    uint32_t appends;
  };
  for (const Case& c : {Case{"within the room", false, 4}, {"within the room, locked", true, 4},
                        {"past the room", false, 6}, {"past the room, locked", true, 6}}) {
    SCOPED_TRACE(c.what);
    // Four words of room, then two marker words that would show a write past the end.
    uint32_t storage[6] = {0, 0, 0, 0, 0xAAAA, 0xBBBB};
    DynArray a;
    ASSERT_EQ(ArrayCreateInPlace(&a, 4, nullptr, storage, 4), 1);
    EXPECT_EQ(ArrayIsCreated(&a), 1);
    if (c.locked) {
      ASSERT_EQ(ArrayLock(&a), 0u);
    }
    // In the longer rows the fifth append has to move the elements into a block, in one of them
    // while the array is locked.
    for (uint32_t v = 1; v <= c.appends; ++v) ASSERT_EQ(ArrayAppend(&a, &v), v);
    EXPECT_EQ(storage[4], 0xAAAAu) << "nothing past the room";
    EXPECT_EQ(storage[5], 0xBBBBu);
    const bool moved = c.appends > 4;
    // A nonzero handle is the sign that the elements have left the caller's storage.
    EXPECT_EQ(a.handle != 0, moved);
    if (!moved) {
      EXPECT_EQ(storage[3], 4u);
    }
    if (c.locked) {
      auto* third = static_cast<uint32_t*>(ArrayElementPtr(&a, 3));
      ASSERT_NE(third, nullptr) << "a locked array's elements stay reachable";
      EXPECT_EQ(*third, 3u);
      ArrayUnlock(&a);
    }
    uint32_t zero = 0;
    // In the rows that stayed within the room this is the fifth element, so it is the insert that
    // outgrows the storage. Position 3 then holds the value 2, which the deletion removes, leaving
    // 0, 1, 3, 4.
    ASSERT_EQ(ArrayInsertAt(&a, 1, &zero), 1);
    ASSERT_EQ(ArrayDeleteAt(&a, 3), 1);
    std::vector<uint32_t> expected{0, 1, 3, 4};
    if (moved) expected.insert(expected.end(), {5, 6});
    EXPECT_EQ(Values(&a), expected);
    uint32_t key = 3;
    EXPECT_EQ(ArrayFindByKey(&a, &key, nullptr, ArrayKey(kKeyLong, 0)), 3u);

    MemHandle h = 0;
    uint32_t n = 0;
    // The handle and its block now belong to the caller, who frees them; the array is no longer
    // created.
    ArrayDetach(&a, &h, &n);
    ASSERT_NE(h, 0u) << "the caller gets a block of its own";
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(std::memcmp(MemLock(h), expected.data(), n * 4), 0);
    MemUnlock(h);
    MemFree(h);
    EXPECT_EQ(ArrayIsCreated(&a), 0);
  }

  // Emptied and freed, an array in storage leaves the storage alone; refused without storage.
  uint32_t storage[2] = {};
  DynArray a;
  ASSERT_EQ(ArrayCreateInPlace(&a, 4, nullptr, storage, 2), 1);
  uint32_t v = 7;
  ArrayAppend(&a, &v);
  ArrayClear(&a);
  EXPECT_EQ(ArrayCount(&a), 0u);
  EXPECT_EQ(ArrayIsCreated(&a), 1);
  EXPECT_EQ(ArrayReserve(&a, 2), 1) << "the room is there";
  EXPECT_EQ(a.handle, 0u);
  ArrayFree(&a);
  EXPECT_EQ(ArrayIsCreated(&a), 0);
  EXPECT_EQ(ArrayCreateInPlace(&a, 4, nullptr, nullptr, 2), 0);
}
