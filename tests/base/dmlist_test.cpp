/*
 * Checks a record list kept in one movable memory block: adding, inserting, removing, walking both
 * ways, searching by id, and failing without harm. Each record has its size in front and again
 * behind it, and a zero word closes the block at either end. Records can be reached only between
 * RecordListLock and RecordListUnlock, so the helpers that gather ids take the lock themselves.
 * Ids come from a counter shared by the lists, and the nested-list callback is global as well, so
 * a test that depends on either sets it first. The last test compares random edits with a plain
 * vector.
 */
#include "base/dmlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/mem.h"

namespace {

// A caller's record: the frame's size and id words, then up to 40 data bytes.
struct Rec {
  uint8_t bytes[kRecordHeader + 40] = {};
  explicit Rec(const std::string& data) {
    SetListRecordSize(bytes, static_cast<uint16_t>(kRecordHeader + data.size()));
    std::memcpy(bytes + kRecordHeader, data.data(), data.size());
  }
};

// The size word counts the header as well, so the header is taken off; a record of size 10 gives 4
// data bytes, padding byte included.
std::string DataOf(uint8_t* record) {
  return std::string(reinterpret_cast<char*>(ListRecordData(record)), ListRecordSize(record) - kRecordHeader);
}

// The ids met walking forwards, and backwards (given back in forward order).
std::vector<uint32_t> Forward(RecordList* list) {
  std::vector<uint32_t> ids;
  // Without the lock RecordListFirst gives null, and the walk would report an empty list whatever
  // it holds.
  RecordListLock(list);
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) ids.push_back(ListRecordId(r));
  RecordListUnlock(list);
  return ids;
}

std::vector<uint32_t> Backward(RecordList* list) {
  std::vector<uint32_t> ids;
  RecordListLock(list);
  for (uint8_t* r = RecordListLast(list); r; r = RecordListPrev(list, r)) ids.insert(ids.begin(), ListRecordId(r));
  RecordListUnlock(list);
  return ids;
}

}  // namespace

TEST(RecordList, FirstAddRoundsTheSizeAndFramesTheRecord) {
  RecordList list;
  RecordListInit(&list);
  // Locking a list that has no block fails and does not raise the count, so no unlock is owed for
  // it.
  EXPECT_EQ(RecordListLock(&list), nullptr) << "no block yet";
  EXPECT_EQ(list.locks, 0);
  EXPECT_EQ(RecordListFirst(&list), nullptr);

  // Fixes the shared counter, so that the id bytes in the block compared below are known.
  SetNextRecordListId(500);
  Rec r("abc");  // size word 9
  EXPECT_EQ(RecordListAdd(&list, r.bytes), 500u);
  EXPECT_EQ(ListRecordSize(r.bytes), 10) << "the caller's size word is rounded too";
  EXPECT_EQ(list.used, 16u);
  EXPECT_EQ(NewRecordListId(), 501u);

  // A zero word, the 10-byte record (size, id 500 = 0x1F4, three letters, one padding byte), the
  // size again and the zero terminator: 2 + 10 + 2 + 2 = 16 bytes.
  const uint8_t want[] = {0, 0, 10, 0, 0xF4, 0x01, 0, 0, 'a', 'b', 'c', 0, 10, 0, 0, 0};
  ASSERT_GE(MemSize(list.handle), 16);
  EXPECT_EQ(std::memcmp(MemDeref(list.handle), want, sizeof want), 0);

  EXPECT_EQ(RecordListFirst(&list), nullptr) << "an unlocked list gives no records";
  uint8_t* base = RecordListLock(&list);
  ASSERT_NE(base, nullptr);
  uint8_t* first = RecordListFirst(&list);
  EXPECT_EQ(first, base + 2);
  EXPECT_EQ(RecordListLast(&list), first);
  EXPECT_EQ(RecordListPrev(&list, first), nullptr);
  EXPECT_EQ(RecordListNext(&list, first), nullptr);
  EXPECT_EQ(DataOf(first), std::string("abc\0", 4));
  RecordListUnlock(&list);
  RecordListFree(&list);
  EXPECT_EQ(list.handle, 0u);
}

TEST(RecordList, InsertBeforeAndRemoveKeepBothWalks) {
  RecordList list;
  RecordListInit(&list);
  Rec a("a"), b("bb"), c("ccc"), d("dddd");
  uint32_t ia = RecordListAdd(&list, a.bytes);
  uint32_t ic = RecordListAdd(&list, c.bytes);
  uint32_t ib = RecordListInsertBefore(&list, ic, b.bytes);
  uint32_t id = RecordListInsertBefore(&list, 0xFFFFFFF0u, d.bytes);
  EXPECT_EQ(Forward(&list), (std::vector<uint32_t>{ia, ib, ic, id})) << "an absent id appends";
  EXPECT_EQ(Backward(&list), Forward(&list));

  RecordListLock(&list);
  uint8_t* rb = RecordListFindId(&list, ib);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(DataOf(rb), "bb");
  EXPECT_EQ(RecordListFindId(&list, 12345678), nullptr);
  int32_t block = MemSize(list.handle);
  uint32_t used = list.used;
  // A record is removed together with the size copy behind it, here 8 + 2 = 10 bytes. The offset
  // counts from list.base, which is null once the last lock is gone.
  EXPECT_EQ(RecordListRemoveBytes(&list, static_cast<uint32_t>(rb - list.base), ListRecordSize(rb) + 2u), 1);
  EXPECT_EQ(list.used, used - 10);
  EXPECT_EQ(MemSize(list.handle), block) << "removal does not shrink the block";
  EXPECT_EQ(RecordListRemoveBytes(&list, 0, 2), 0) << "the leading word stays";
  // This range runs to the very end of the block and would take the terminator too, so the whole
  // call is refused and not cut down to what could go.
  EXPECT_EQ(RecordListRemoveBytes(&list, 2, list.used - 2), 0) << "the terminator stays";
  RecordListUnlock(&list);
  EXPECT_EQ(RecordListRemoveBytes(&list, 2, 2), 0) << "only on a locked list";
  EXPECT_EQ(Forward(&list), (std::vector<uint32_t>{ia, ic, id}));
  EXPECT_EQ(Backward(&list), Forward(&list));
  RecordListFree(&list);
}

TEST(RecordList, RefusedSizesAndFailedGrowthLeaveTheList) {
  RecordList list;
  RecordListInit(&list);
  // A size word of 4 is less than the 6 header bytes. The other array holds nothing but its size
  // word, so 65535 has to be refused before anything behind that word is read.
  uint8_t tiny[6] = {4, 0};
  EXPECT_EQ(RecordListAdd(&list, tiny), 0u);
  uint8_t huge[2] = {0xFF, 0xFF};
  EXPECT_EQ(RecordListAdd(&list, huge), 0u);
  EXPECT_EQ(list.handle, 0u);

  Rec r("xyz");
  // 0 makes the next allocation fail; -1 ends the failures.
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(RecordListAdd(&list, r.bytes), 0u);
  EXPECT_EQ(list.handle, 0u) << "a new list stays without a block";
  plat::test::FailAllocationsAfter(-1);
  uint32_t first = RecordListAdd(&list, r.bytes);
  ASSERT_NE(first, 0u);
  uint32_t used = list.used;
  // The platform heap moves a growing block, so the failure is met on the next growth.
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(RecordListAdd(&list, r.bytes), 0u);
  EXPECT_EQ(RecordListInsertBefore(&list, first, r.bytes), 0u);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(list.used, used);
  EXPECT_EQ(Forward(&list), (std::vector<uint32_t>{first}));
  RecordListFree(&list);
}

TEST(RecordList, GrowthWhileLockedRefreshesTheCachedAddress) {
  RecordList list;
  RecordListInit(&list);
  Rec r("0123456789");
  RecordListAdd(&list, r.bytes);
  RecordListLock(&list);
  RecordListLock(&list);
  // Growth can move the block while two locks are held. Unless list.base is fetched again after
  // each move, the walk below would read the old address; it has to find 1 + 50 records.
  for (int i = 0; i < 50; ++i) ASSERT_NE(RecordListAdd(&list, r.bytes), 0u);
  EXPECT_EQ(list.locks, 2);
  EXPECT_EQ(list.base, MemDeref(list.handle));
  int n = 0;
  for (uint8_t* p = RecordListFirst(&list); p; p = RecordListNext(&list, p)) ++n;
  EXPECT_EQ(n, 51);
  RecordListUnlock(&list);
  RecordListUnlock(&list);
  EXPECT_EQ(list.base, nullptr);
  EXPECT_EQ(plat::GlobalFlags(list.handle) & plat::GMEM_LOCKCOUNT, 0u);
  // This unlock has no lock to match, and the count must stay at 0 and not become -1.
  RecordListUnlock(&list);
  EXPECT_EQ(list.locks, 0);
  RecordListFree(&list);
}

TEST(RecordList, AppendSpaceHandsOutAFramedRecord) {
  RecordList list;
  RecordListInit(&list);
  // The call returns with the list already locked, so the caller owes one unlock after filling the
  // space.
  uint8_t* space = RecordListAppendSpace(&list, 8);
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(list.locks, 1);
  EXPECT_EQ(RecordListFirst(&list), nullptr) << "the old terminator hides the space until it is filled";
  SetListRecordSize(space, 8);
  StoreU32LE(space + 2, 77);
  StoreU16LE(space + 6, 0xBEEF);
  // The test has written size, id and data but no size copy behind them, and the record must still
  // be found from the back.
  EXPECT_EQ(RecordListLast(&list), space);
  EXPECT_EQ(ListRecordId(RecordListFirst(&list)), 77u);
  RecordListUnlock(&list);
  EXPECT_EQ(list.used, 4u + 10);
  RecordListFree(&list);
}

TEST(RecordList, IdCounterSkipsZero) {
  SetNextRecordListId(0xFFFFFFFFu);
  EXPECT_EQ(NewRecordListId(), 0xFFFFFFFFu);
  // 0 is what a refused add returns, so it can't be an id; the counter goes from 0xFFFFFFFF
  // straight to 1.
  EXPECT_EQ(NewRecordListId(), 1u);
  SetNextRecordListId(42);
  EXPECT_EQ(NewRecordListId(), 42u);
}

namespace {

// Group records of the test carry 'G' and the index of their nested list in this table.
RecordList g_groups[3];
// The size is tested before the two data bytes are read. The plain record "p" is rounded up to 6 +
// 2 bytes and passes that test, so it is the letter that tells it from a group.
RecordList* NestedOf(uint8_t* record) {
  if (ListRecordSize(record) < kRecordHeader + 2 || ListRecordData(record)[0] != 'G') return nullptr;
  return &g_groups[ListRecordData(record)[1]];
}

}  // namespace

TEST(RecordList, DeepSearchLocksEachNestedListOnlyWhileSearchingIt) {
  RecordListSetNestedLists(NestedOf);
  for (RecordList& g : g_groups) RecordListInit(&g);
  RecordList top;
  RecordListInit(&top);
  // The lengths are given because "G\0" contains a zero byte, at which a string built without a
  // length would stop.
  Rec plain("p"), group0(std::string("G\0", 2)), group1(std::string("G\1", 2)), self(std::string("G\2", 2));
  uint32_t p0 = RecordListAdd(&top, plain.bytes);
  RecordListAdd(&top, group0.bytes);
  uint32_t in0 = RecordListAdd(&g_groups[0], plain.bytes);
  RecordListAdd(&g_groups[0], group1.bytes);
  uint32_t in1 = RecordListAdd(&g_groups[1], plain.bytes);
  // A list that holds itself is not searched again.
  RecordListAdd(&g_groups[2], self.bytes);
  RecordListAdd(&top, self.bytes);

  RecordListLock(&top);
  EXPECT_EQ(ListRecordId(RecordListFindIdDeep(&top, p0)), p0);
  // in0 lies one level down, in g_groups[0]; in1 lies two levels down, reached from top through
  // g_groups[0] into g_groups[1].
  EXPECT_EQ(ListRecordId(RecordListFindIdDeep(&top, in0)), in0);
  EXPECT_EQ(ListRecordId(RecordListFindIdDeep(&top, in1)), in1);
  // An absent id sends the search through every list reachable from top, so this call also enters
  // the list that holds itself and has to come back from it.
  EXPECT_EQ(RecordListFindIdDeep(&top, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(RecordListFindId(&top, in1), nullptr) << "the flat search stays in the list";
  RecordListUnlock(&top);
  for (RecordList& g : g_groups) {
    EXPECT_EQ(g.locks, 0);
    EXPECT_EQ(g.base, nullptr);
  }
  // The callback is global and would stay in force for later tests.
  RecordListSetNestedLists(nullptr);
  RecordListFree(&top);
  for (RecordList& g : g_groups) RecordListFree(&g);
}

TEST(RecordList, RandomEditsAgreeWithAModel) {
  std::mt19937 rng(1105);
  RecordList list;
  RecordListInit(&list);
  std::vector<std::pair<uint32_t, std::string>> model;
  for (int step = 0; step < 600; ++step) {
    std::string data(rng() % 30, static_cast<char>('a' + rng() % 26));
    Rec r(data);
    // The list pads odd data with a zero byte, so the model does the same after the record was
    // built from the unpadded text.
    if (data.size() % 2) data.push_back('\0');
    int op = static_cast<int>(rng() % 4);
    // Two of the four values of op remove a record, so the list stays short and is often emptied;
    // an empty model forces an add.
    if (op == 0 || model.empty()) {
      model.emplace_back(RecordListAdd(&list, r.bytes), data);
    } else if (op == 1) {
      size_t at = rng() % model.size();
      uint32_t id = RecordListInsertBefore(&list, model[at].first, r.bytes);
      model.insert(model.begin() + static_cast<long>(at), {id, data});
    } else {
      size_t at = rng() % model.size();
      RecordListLock(&list);
      uint8_t* rec = RecordListFindId(&list, model[at].first);
      ASSERT_NE(rec, nullptr);
      ASSERT_EQ(RecordListRemoveBytes(&list, static_cast<uint32_t>(rec - list.base), ListRecordSize(rec) + 2u), 1);
      RecordListUnlock(&list);
      model.erase(model.begin() + static_cast<long>(at));
    }
  }
  std::vector<uint32_t> ids;
  uint32_t used = 4;
  for (auto& [id, data] : model) {
    ids.push_back(id);
    // An empty frame takes 4 bytes, and a record adds its header, its padded data and the 2-byte
    // size copy: "abc" adds 6 + 4 + 2 = 12.
    used += static_cast<uint32_t>(kRecordHeader + data.size() + 2);
  }
  EXPECT_EQ(Forward(&list), ids);
  EXPECT_EQ(Backward(&list), ids);
  EXPECT_EQ(list.used, used);
  RecordListLock(&list);
  for (auto& [id, data] : model) ASSERT_EQ(DataOf(RecordListFindId(&list, id)), data);
  RecordListUnlock(&list);
  RecordListFree(&list);
}
