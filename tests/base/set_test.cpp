/*
 * Tests sets of ids kept in platform memory blocks and reached by handle, in a 16-bit form and a
 * 32-bit form that share SetNew, SetCount and SetFree. A block starts with its count, followed by
 * the ids; positions run from 1. The tests cover growth and its limits, access by position, walks,
 * sorted lookup and blocks with counts that do not fit them. A randomised test checks the sorted
 * operations against std::set.
 */
#include "base/set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "base/byteio.h"
#include "platform/mem.h"

namespace {

// SetNew takes no id width, so the caller has to say which form the set was filled in.
std::vector<uint32_t> Ids(MemHandle set, bool wide) {
  std::vector<uint32_t> out;
  for (int32_t p = 1; p <= SetCount(set); ++p) {
    out.push_back(wide ? LongSetItemAt(set, p) : SetItemAt(set, p));
  }
  return out;
}

// Position 0xFFFF lies past the end and therefore appends, which keeps the given order and any
// duplicates. The caller frees the set.
MemHandle SetOf(std::initializer_list<uint16_t> ids) {
  MemHandle s = SetNew();
  for (uint16_t id : ids) SetInsertAt(s, 0xFFFF, id);
  return s;
}

// A set block written byte by byte, as it might come from a file.
MemHandle RawBlock(std::vector<uint8_t> bytes) {
  // The block is exactly as long as the bytes given, without rounding to 128, so a test can make
  // it shorter than its count claims.
  MemHandle h = MemAlloc(static_cast<int32_t>(bytes.size()), kMemMovable);
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(MemDeref(h)));
  return h;
}

}  // namespace

TEST(IdSet, BlocksGrowIn128ByteSteps) {
  MemHandle s = SetNew();
  EXPECT_EQ(MemSize(s), 128);
  EXPECT_EQ(SetCount(s), 0);
  for (uint16_t id = 1; id <= 63; ++id) ASSERT_EQ(SetAdd(s, id), 1);
  EXPECT_EQ(MemSize(s), 128) << "63 ids fill 2 x 63 + 2 = 128 bytes";
  EXPECT_EQ(SetByteSize(s), 128);
  // 64 ids need 2 x 64 + 2 = 130 bytes, which rounds up to 256.
  ASSERT_EQ(SetAdd(s, 64), 1);
  EXPECT_EQ(MemSize(s), 256);
  EXPECT_EQ(SetAdd(s, 64), 1) << "present ids count as added";
  EXPECT_EQ(SetCount(s), 64);

  // The stored form: i16 count, then the ids, little-endian.
  const uint8_t* b = static_cast<const uint8_t*>(MemDeref(s));
  EXPECT_EQ(LoadU16LE(b), 64);
  EXPECT_EQ(LoadU16LE(b + 2), 1);
  // The 64th id lies at 2 + 2 x 63 = 128, the first byte gained by the growth.
  EXPECT_EQ(LoadU16LE(b + 128), 64);
  SetFree(s);

  MemHandle l = SetNew();
  // Wide ids take 4 x 31 + 4 = 128 bytes, so the 32nd is the one that needs a larger block.
  for (uint32_t id = 1; id <= 31; ++id) LongSetAdd(l, id * 100000);
  EXPECT_EQ(MemSize(l), 128);
  LongSetAdd(l, 7);
  EXPECT_EQ(MemSize(l), 256);
  EXPECT_EQ(LongSetByteSize(l), 4 * 32 + 4);
  // Wide ids begin at offset 4, not at 2.
  EXPECT_EQ(LoadU32LE(static_cast<const uint8_t*>(MemDeref(l)) + 4), 100000u);
  SetFree(l);
}

TEST(IdSet, AdditionsPastTheSixteenBitSizeAreRefused) {
  MemHandle s = SetNew();
  for (int32_t i = 0; i < kSetMaxIds; ++i) ASSERT_EQ(SetInsertAt(s, 0xFFFF, static_cast<uint16_t>(i)), 1) << i;
  EXPECT_EQ(MemSize(s), 65408);
  EXPECT_EQ(SetInsertAt(s, 1, 1), 0);
  // 60000 is not among the stored ids, so the refusal cannot be confused with the answer 1 for an
  // id already present.
  EXPECT_EQ(SetAdd(s, 60000), 0);
  EXPECT_EQ(SetFindSorted(s, kSetFindOrInsert, 60000, nullptr), 0);
  EXPECT_EQ(SetCount(s), kSetMaxIds);
  EXPECT_EQ(MemSize(s), 65408) << "the block is left as it was";
  SetFree(s);

  MemHandle l = SetNew();
  // Setting the last allowed position of an empty set raises the count to the limit in one call.
  EXPECT_EQ(LongSetSetAt(l, kLongSetMaxIds, 5), 1);
  EXPECT_EQ(SetCount(l), kLongSetMaxIds);
  EXPECT_EQ(LongSetAdd(l, 6), 0);
  EXPECT_EQ(LongSetInsertAt(l, 1, 6), 0);
  EXPECT_EQ(LongSetSetAt(l, kLongSetMaxIds + 1, 6), 0);
  EXPECT_EQ(LongSetItemAt(l, kLongSetMaxIds), 5u);
  SetFree(l);
}

TEST(IdSet, PositionsAndTheirLimits) {
  MemHandle s = SetOf({5, 7, 9});
  // A position outside the set reads as 0, the same value a stored id 0 would give.
  EXPECT_EQ(SetItemAt(s, 0), 0);
  EXPECT_EQ(SetItemAt(s, 4), 0);
  EXPECT_EQ(SetInsertAt(s, 0, 1), 0);
  EXPECT_EQ(SetInsertAt(s, 2, 6), 1);
  EXPECT_EQ(SetInsertAt(s, 99, 7), 1) << "past the end appends, duplicates and all";
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{5, 6, 7, 9, 7}));
  SetRemove(s, 7);
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{5, 6, 9, 7})) << "only the first occurrence goes";
  SetRemove(s, 42);
  EXPECT_EQ(SetCount(s), 4);
  EXPECT_EQ(SetContains(s, 9), 1);
  EXPECT_EQ(SetContains(s, 8), 0);

  MemHandle other = SetOf({9, 5, 100});
  // Ids of the second set that are absent from the first, such as 100, are skipped.
  SetRemoveAll(s, other);
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{6, 7}));
  SetClear(s);
  EXPECT_EQ(SetCount(s), 0);
  EXPECT_EQ(MemSize(s), 128);

  MemHandle copy = SetDuplicate(other);
  SetRemove(copy, 9);
  EXPECT_EQ(SetCount(other), 3) << "a duplicate is independent";
  EXPECT_EQ(SetGetHandle(copy), copy);
  for (MemHandle h : {s, other, copy}) SetFree(h);

  // Null handles are harmless.
  SetFree(0);
  EXPECT_EQ(SetCount(0), 0);
  EXPECT_EQ(SetByteSize(0), 0);
  EXPECT_EQ(LongSetByteSize(0), 0);
  EXPECT_EQ(SetContains(0, 1), 0);
  EXPECT_EQ(SetAdd(0, 1), 0);
  EXPECT_EQ(SetDuplicate(0), 0u);
}

TEST(IdSet, LongSetSetAtGrowsTheCount) {
  MemHandle l = SetNew();
  EXPECT_EQ(LongSetSetAt(l, 0, 1), 0);
  // Writing past the end extends the set: the count becomes the position written. A write within
  // the count, like the one to position 2 below, only replaces the id.
  EXPECT_EQ(LongSetSetAt(l, 5, 0xDEADBEEF), 1);
  EXPECT_EQ(SetCount(l), 5);
  EXPECT_EQ(LongSetItemAt(l, 5), 0xDEADBEEFu);
  EXPECT_EQ(LongSetSetAt(l, 2, 22), 1);
  EXPECT_EQ(SetCount(l), 5);
  EXPECT_EQ(LongSetItemAt(l, 2), 22u);
  EXPECT_EQ(LongSetContains(l, 22), 1);
  // Later ids move down one place, so the id from position 5 is then found at 4.
  LongSetRemove(l, 22);
  EXPECT_EQ(SetCount(l), 4);
  EXPECT_EQ(LongSetItemAt(l, 4), 0xDEADBEEFu);
  EXPECT_EQ(LongSetSetAt(l, 300, 3), 1);
  EXPECT_EQ(MemSize(l), 1280) << "4 x 300 + 4 rounded up to 128";
  SetFree(l);
}

TEST(IdSet, ForEachWalksEitherWayAndGivesWhereItStopped) {
  MemHandle s = SetOf({5, 7, 9});
  std::vector<uint32_t> seen;
  auto record_until_7 = [](uint16_t id, void* c) {
    static_cast<std::vector<uint32_t>*>(c)->push_back(id);
    return id == 7 ? 0 : 1;
  };
  // Direction 0 walks from the last id to the first, and 1 from the first to the last. The result
  // is the position counted from the start either way, so 7 gives 2 in both walks.
  EXPECT_EQ(SetForEach(s, 0, record_until_7, &seen), 2u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{9, 7}));
  seen.clear();
  EXPECT_EQ(SetForEach(s, 1, record_until_7, &seen), 2u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 7}));
  auto all = [](uint16_t, void*) { return 1; };
  EXPECT_EQ(SetForEach(s, 1, all, nullptr), 0u);

  // A visitor that removes what it sees leaves the walk on the set as it now is.
  auto remove_self = [](uint16_t id, void* c) {
    SetRemove(*static_cast<MemHandle*>(c), id);
    return 1;
  };
  // Walking backwards, each removal takes the last id, so the positions still to come do not
  // shift.
  EXPECT_EQ(SetForEach(s, 0, remove_self, &s), 0u);
  EXPECT_EQ(SetCount(s), 0);
  SetFree(s);

  MemHandle l = SetNew();
  for (uint32_t id : {70000u, 80000u, 90000u}) LongSetAdd(l, id);
  auto stop_80000 = [](uint32_t id, void*) { return id == 80000 ? 0 : 1; };
  EXPECT_EQ(LongSetForEach(l, -1, stop_80000, nullptr), 2u);
  SetFree(l);
}

TEST(IdSet, DefaultOrderIsSignedSixteenBit) {
  MemHandle s = SetOf({1, 40000, 3, 2});
  // As a signed 16-bit number 40000 is 40000 - 65536 = -25536, so it comes before 1. A callback
  // receives the ids as unsigned 32-bit values and can put it last.
  SetSort(s, nullptr);
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{40000, 1, 2, 3}));
  SetSort(s, [](uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; });
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{1, 2, 3, 40000}));
  SetFree(s);
}

TEST(IdSet, FindSortedActions) {
  MemHandle s = SetOf({2, 4, 8});
  // The search needs the set already sorted in the order it is given. The actions answer
  // differently: a plain find gives the position, find-or-insert gives 1 whether or not the id was
  // there, and find-and-remove gives 0 in both cases.
  EXPECT_EQ(SetFindSorted(s, kSetFind, 4, nullptr), 2);
  EXPECT_EQ(SetFindSorted(s, kSetFind, 5, nullptr), 0);
  EXPECT_EQ(SetFindSorted(s, kSetFindOrInsert, 5, nullptr), 1);
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{2, 4, 5, 8}));
  EXPECT_EQ(SetFindSorted(s, kSetFindOrInsert, 8, nullptr), 1);
  EXPECT_EQ(SetCount(s), 4);
  EXPECT_EQ(SetFindSorted(s, kSetFindAndRemove, 4, nullptr), 0);
  EXPECT_EQ(SetFindSorted(s, kSetFindAndRemove, 4, nullptr), 0);
  EXPECT_EQ(Ids(s, false), (std::vector<uint32_t>{2, 5, 8}));
  SetFree(s);
}

TEST(IdSet, RandomOperationsAgreeWithAnOrderedModel) {
  // Sorted insertion and removal against std::set under the default (signed) order and a callback.
  std::mt19937 rng(1107);
  for (bool with_callback : {false, true}) {
    SetCompare by_low_digits = [](uint32_t a, uint32_t b) { return int(a % 1000) - int(b % 1000); };
    SetCompare compare = with_callback ? by_low_digits : nullptr;
    // This must state the same order as the comparison handed to the set, otherwise the model and
    // the set would drift apart.
    auto less = [with_callback](uint16_t a, uint16_t b) {
      return with_callback ? a % 1000 < b % 1000 : static_cast<int16_t>(a) < static_cast<int16_t>(b);
    };
    std::set<uint16_t, decltype(less)> model(less);
    MemHandle s = SetNew();
    for (int i = 0; i < 3000; ++i) {
      uint16_t id = static_cast<uint16_t>(rng());
      // Limits ids to 0 through 2999, so three ids share each remainder and the callback often
      // meets different ids that it calls equal.
      if (with_callback) id = static_cast<uint16_t>(id % 1000 + 1000 * (rng() % 3));
      switch (rng() % 3) {
        case 0:
          ASSERT_EQ(SetFindSorted(s, kSetFindOrInsert, id, compare), 1);
          model.insert(id);
          break;
        case 1:
          SetFindSorted(s, kSetFindAndRemove, id, compare);
          model.erase(id);
          break;
        default:
          ASSERT_EQ(SetFindSorted(s, kSetFind, id, compare) != 0, model.count(id) == 1);
      }
    }
    ASSERT_EQ(SetCount(s), static_cast<int32_t>(model.size()));
    int32_t p = 1;
    for (uint16_t id : model) {
      // Checks that neither id sorts before the other instead of testing equality: under the
      // callback 5 and 1005 count as the same entry.
      ASSERT_EQ(less(SetItemAt(s, p), id) || less(id, SetItemAt(s, p)), false);
      ++p;
    }
    // Sorting a shuffled copy gives the same order back.
    std::vector<uint16_t> ids(model.begin(), model.end());
    std::shuffle(ids.begin(), ids.end(), rng);
    MemHandle t = SetNew();
    for (uint16_t id : ids) SetInsertAt(t, 0xFFFF, id);
    SetSort(t, compare);
    // Neighbours may be equal but must not be out of order.
    for (int32_t q = 1; q < SetCount(t); ++q) ASSERT_FALSE(less(SetItemAt(t, q + 1), SetItemAt(t, q)));
    SetFree(s);
    SetFree(t);
  }
}

TEST(IdSet, StoredBlocksWithBadCountsStayInsideTheBlock) {
  // A count of 100 in a 6-byte block holds 2 ids; a negative count is an empty set.
  MemHandle big = RawBlock({100, 0, 1, 0, 2, 0});
  EXPECT_EQ(SetCount(big), 2);
  EXPECT_EQ(SetItemAt(big, 3), 0);
  EXPECT_EQ(SetContains(big, 2), 1);
  // Sorting and removing must also go by the 2 ids that fit, as a pass over 100 would leave the
  // block.
  SetSort(big, nullptr);
  SetRemove(big, 1);
  EXPECT_EQ(SetCount(big), 1);
  EXPECT_EQ(SetAdd(big, 9), 1) << "growth makes room for the new id";
  EXPECT_EQ(SetCount(big), 2);
  // Growth rounds up to a full 128 bytes, even from a 6-byte block.
  EXPECT_EQ(MemSize(big), 128);
  SetFree(big);

  // The count bytes FF FF read as -1 in signed 16-bit form.
  MemHandle negative = RawBlock({0xFF, 0xFF, 1, 0});
  EXPECT_EQ(SetCount(negative), 0);
  EXPECT_EQ(SetFindSorted(negative, kSetFind, 1, nullptr), 0);
  EXPECT_EQ(LongSetItemAt(negative, 1), 0u);
  SetFree(negative);

  // One byte cannot even hold the two-byte count, so the set reads as empty.
  MemHandle tiny = RawBlock({1});
  EXPECT_EQ(SetCount(tiny), 0);
  EXPECT_EQ(LongSetContains(tiny, 0), 0);
  SetFree(tiny);
}

TEST(IdSet, FailedGrowthLeavesTheSet) {
  MemHandle s = SetNew();
  for (uint16_t id = 1; id <= 63; ++id) SetAdd(s, id);
  // From here on allocations fail, until -1 switches that off again.
  plat::test::FailAllocationsAfter(0);
  // 63 ids fill the block, so this one cannot be stored without a larger block.
  EXPECT_EQ(SetAdd(s, 64), 0);
  // Position 100 would need 4 x 100 + 4 = 404 bytes. The count must not be raised when the growth
  // fails.
  EXPECT_EQ(LongSetSetAt(s, 100, 1), 0);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(SetCount(s), 63);
  EXPECT_EQ(MemSize(s), 128);
  SetFree(s);
}
