/*
 * Checks a dictionary that keeps typed values under string keys, and a list that links
 * dictionaries through their own next pointers. The fixture makes an allocator and a symbol table
 * for each test, and the dictionaries are built on both, so a test must release what it made
 * before TearDown frees them. The cases cover size and type checks, growth up to the entry limit,
 * who holds references to stored objects, and removal during a list walk. Objects are stood in for
 * by a small struct with its own function table, which lets a test see the moment of release.
 */
#include "modules/qeldict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = NewQelAllocator(0, 0, nullptr, 0);
    ASSERT_EQ(NewQelSymbolTable(&symbols_), kQelOk);
  }
  void TearDown() override {
    FreeQelSymbolTable(&symbols_);
    QelAllocatorRelease(a_);
  }
  QelDict* New(int32_t capacity = 0) { return NewQelDict(a_, symbols_, capacity); }
  QelAllocator* a_ = nullptr;
  QelSymbolTable* symbols_ = nullptr;
};

// An object whose release looks at what the dictionary holds under its key at that moment.
struct Watched {
  // The dictionary is handed a plain object pointer and finds the object's functions through this
  // table pointer, so it has to stay the first field.
  const QelProc* ops;
  int refs;
  QelDict* dict;
  const char* key;
  void* seen_at_release;
};
uint32_t WatchedAddRef(Watched* w) { return static_cast<uint32_t>(++w->refs); }
// Looks the key up again while the dictionary is still inside its put or drop call, so the
// recorded pointer shows what the entry held at that moment. The lookup adds no reference;
// otherwise the counts checked in the test would be one higher.
uint32_t WatchedRelease(Watched* w) {
  void* held = nullptr;
  QelDictGet(w->dict, kDictTypeObject, &held, sizeof held, w->key);
  w->seen_at_release = held;
  return static_cast<uint32_t>(--w->refs);
}
// Slot 1 takes a reference and slot 2 gives it back. Slot 0 is null because these tests need no
// call through it.
const QelProc kWatchedOps[] = {nullptr, reinterpret_cast<QelProc>(&WatchedAddRef),
                               reinterpret_cast<QelProc>(&WatchedRelease)};

TEST_F(DictTest, PutSizeRulesByType) {
  struct Case {
    uint8_t type;
    const void* data;
    int32_t size;
    QelResult result;
    uint16_t stored;
  };
  const uint8_t byte = 1;
  const uint8_t sixteen[16] = {1, 2, 3};
  const char* text = "hello";
  // Size 0 means the type's own size: 1 for type 6, 4 for type 3, 16 for type 7. Another size must
  // match exactly, so 2 fails for type 6. Text counts its terminator: "hello" is stored as 6, a
  // size of 5 is too small and 100 still stores 6. Type 8 has no size of its own and needs a
  // positive one. Types 0 and 13 are refused.
  const Case cases[] = {
      {6, &byte, 0, kQelOk, 1},          {6, &byte, 2, kQelWrongSize, 0},   {6, &byte, 1, kQelOk, 1},
      {9, text, 0, kQelOk, 6},           {9, text, 5, kQelWrongSize, 0},   {9, text, 100, kQelOk, 6},
      {8, sixteen, 0, kQelWrongSize, 0}, {8, sixteen, -1, kQelWrongSize, 0}, {8, sixteen, 3, kQelOk, 3},
      {7, sixteen, 0, kQelOk, 16},       {7, sixteen, 8, kQelWrongSize, 0}, {3, sixteen, 0, kQelOk, 4},
      {5, sixteen, 8, kQelOk, 8},        {0, sixteen, 0, kQelWrongType, 0}, {13, sixteen, 0, kQelWrongType, 0},
  };
  for (const Case& c : cases) {
    QelDict* d = New();
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " size " << c.size);
    EXPECT_EQ(QelDictPut(d, c.type, c.data, c.size, "k"), c.result);
    uint8_t type = 0;
    uint16_t size = 0;
    // A refused put must leave no entry behind, so the key is then unknown.
    EXPECT_EQ(QelDictGetInfo(d, &type, &size, "k"), c.result == kQelOk ? kQelOk : kQelKeyNotFound);
    if (c.result == kQelOk) {
      EXPECT_EQ(size, c.stored);
      std::vector<uint8_t> back(size);
      EXPECT_EQ(QelDictGet(d, c.type, back.data(), size, "k"), kQelOk);
      EXPECT_EQ(std::memcmp(back.data(), c.data, size), 0);
    }
    QelDictRelease(d);
  }
}

TEST_F(DictTest, GetChecksTypeAndRoomAndWritesNothingOnFailure) {
  QelDict* d = New();
  const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(QelDictPut(d, kDictTypeGuid, id, 16, "ClassID"), kQelOk);
  uint8_t buffer[16];
  // The filler makes a partial write visible: a 15-byte buffer for a 16-byte value must be left
  // untouched.
  std::memset(buffer, 0x55, sizeof buffer);
  EXPECT_EQ(QelDictGet(d, kDictTypeGuid, buffer, 15, "ClassID"), kQelWrongSize);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0x55);
  EXPECT_EQ(QelDictGet(d, kDictTypeBytes, buffer, 16, "ClassID"), kQelWrongType);
  EXPECT_EQ(QelDictGet(d, kDictTypeGuid, buffer, 16, "Other"), kQelKeyNotFound);
  EXPECT_EQ(QelDictRemove(d, "Other"), kQelKeyNotFound);
  void* copy = nullptr;
  int32_t size = 0;
  ASSERT_EQ(QelDictGetCopy(d, "ClassID", &copy, &size), kQelOk);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(std::memcmp(copy, id, 16), 0);
  // The copy belongs to the caller and goes back to the allocator the dictionary was made with.
  QelFree(a_, copy);
  QelDictRelease(d);
}

TEST_F(DictTest, EntriesStaySortedAndTheArrayGrowsByFour) {
  QelDict* d = New(4);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(QelDictPut(d, kDictTypeInt32, &i, 4, ("k" + std::to_string(i)).c_str()), kQelOk);
  EXPECT_EQ(d->capacity, 4);
  int five = 5;
  // The fifth entry does not fit in four places, so the capacity goes from 4 to 8.
  ASSERT_EQ(QelDictPut(d, kDictTypeInt32, &five, 4, "k4"), kQelOk);
  EXPECT_EQ(d->capacity, 8);
  EXPECT_EQ(QelDictCount(d, nullptr), 5);
  for (int i = 1; i < d->count; ++i) {
    // The order is that of the key pointers from the symbol table, not of the text, and strictly
    // rising addresses also rule out a key held twice.
    EXPECT_LT(reinterpret_cast<uintptr_t>(d->entries[i - 1].key), reinterpret_cast<uintptr_t>(d->entries[i].key));
  }
  ASSERT_EQ(QelDictRemove(d, "k2"), kQelOk);
  int got = -1;
  // Removing an entry from the middle must close the gap, or lookups of the remaining keys could
  // miss.
  EXPECT_EQ(QelDictGet(d, kDictTypeInt32, &got, 4, "k3"), kQelOk);
  EXPECT_EQ(got, 3);
  QelDictRelease(d);
}

TEST_F(DictTest, CountsNeverWrap) {
  QelDict* d = New();
  // 32767 is the largest signed 16-bit value. One more is refused by reserve, put and creation
  // alike, and a refused call leaves capacity and count as they were.
  EXPECT_EQ(QelDictReserve(d, 32767), kQelOk);
  EXPECT_EQ(QelDictReserve(d, 32768), kQelOutOfMemory);
  EXPECT_EQ(d->capacity, 32767);
  int x = 0;
  for (int i = 0; i < 32767; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", i);
    ASSERT_EQ(QelDictPut(d, kDictTypeInt32, &x, 4, key), kQelOk);
  }
  EXPECT_EQ(QelDictPut(d, kDictTypeInt32, &x, 4, "one more"), kQelOutOfMemory);
  EXPECT_EQ(d->count, 32767);
  EXPECT_EQ(NewQelDict(a_, symbols_, 32768), nullptr);
  QelDictRelease(d);
}

TEST_F(DictTest, ReplacingAnObjectReleasesTheOldOneOnlyAfterTheNewIsIn) {
  QelDict* d = New();
  // Both objects start with one reference held by the test, so they never reach zero while the
  // dictionary uses them. A put raises the count to 2.
  Watched first{kWatchedOps, 1, d, "obj", nullptr}, second{kWatchedOps, 1, d, "obj", nullptr};
  void* p = &first;
  ASSERT_EQ(QelDictPut(d, kDictTypeObject, &p, 0, "obj"), kQelOk);
  EXPECT_EQ(first.refs, 2);
  p = &second;
  ASSERT_EQ(QelDictPut(d, kDictTypeObject, &p, 0, "obj"), kQelOk);
  EXPECT_EQ(first.refs, 1);
  // The new pointer was already in the entry when the old object was released, so a release that
  // calls back into the dictionary never finds the outgoing object.
  EXPECT_EQ(first.seen_at_release, &second);
  EXPECT_EQ(second.refs, 2);
  // A nested value must be a dictionary: it is saved with its contents.
  QelList* list = NewQelList(a_);
  EXPECT_EQ(QelDictPut(d, kDictTypeDict, &list, 0, "list"), kQelWrongType);
  // The refused put took no reference, so the test still owns the list and releases it itself.
  EXPECT_EQ(list->refs, 1);
  QelListRelease(list);
  // A nested dictionary lives as long as the entry.
  QelDict* child = nullptr;
  ASSERT_EQ(QelDictPutNewDict(d, &child, "child"), kQelOk);
  // The single reference belongs to the entry, so the test must not release the child.
  EXPECT_EQ(child->refs, 1);
  QelDictDropType(d, kDictTypeObject);
  EXPECT_EQ(second.refs, 1);
  uint8_t type = 0;
  uint16_t size = 1;
  EXPECT_EQ(QelDictGetInfo(d, &type, &size, "obj"), kQelOk) << "dropping keeps the key and type";
  EXPECT_EQ(type, kDictTypeObject);
  EXPECT_EQ(size, 0);
  QelDictRelease(d);
}

TEST_F(DictTest, ListWalkSurvivesRemovingTheCurrentElement) {
  QelList* list = NewQelList(a_);
  QelDict* items[4];
  for (QelDict*& item : items) {
    item = New();
    QelListPush(list, item);
    // The list took its own reference on the push, so after this it holds the only one.
    QelDictRelease(item);
  }
  // Pushing adds at the head, so the reversal brings the list back to the order of the array.
  QelListReverse(list);
  int32_t index = -1;
  EXPECT_EQ(QelListIndexOf(list, items[2], &index), 0);
  EXPECT_EQ(index, 2);
  std::vector<QelDict*> seen;
  QelListIter it;
  for (int32_t r = QelListFirst(list, &it); r == 0; r = QelListNext(list, &it)) {
    seen.push_back(it.current);
    if (it.current == items[1] || it.current == items[3]) {
      // This may free the element the walk stands on, so the step to the next one must not read
      // it.
      EXPECT_EQ(QelListRemove(list, it.current), 0);
    }
  }
  // Compares addresses only, since the removed elements may no longer exist.
  EXPECT_EQ(seen, std::vector<QelDict*>(items, items + 4));
  EXPECT_EQ(list->head, items[0]);
  EXPECT_EQ(items[0]->next, items[2]);
  EXPECT_EQ(items[2]->next, nullptr);
  QelDict* stranger = New();
  EXPECT_EQ(QelListRemove(list, stranger), -1);
  EXPECT_EQ(QelListIndexOf(list, stranger, &index), -1);
  QelDictRelease(stranger);
  // Without an iterator the call just tells whether the list has a first element.
  EXPECT_EQ(QelListFirst(list, nullptr), 0);
  QelListClear(list);
  EXPECT_EQ(QelListFirst(list, &it), -1);
  QelListRelease(list);
}

}  // namespace
