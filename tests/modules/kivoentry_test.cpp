/*
 * Checks the class table that maps a class and interface id pair to a module entry, and the scan
 * that bounds a module's record array. The fixture draws buckets and nodes from one allocator, so
 * releasing it is the only cleanup. Insert passes small integers off as entry pointers and Find
 * turns them back, which lets a test see which insertion won; 0 means nothing was found. The last
 * test needs no table and works on plain arrays of records.
 */
#include <gtest/gtest.h>

#include <vector>

#include "modules/qellib.h"

namespace {

// The trailing 1 keeps an id from being all zero, even for n = 0.
QelGuid Id(uint32_t n) { return MakeQelGuid(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1); }

class ClassTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = NewQelAllocator(0, 0, nullptr, 0);
    table_.buckets = static_cast<ClassNode**>(QelAlloc(a_, kClassTableBuckets * sizeof(ClassNode*)));
  }
  void TearDown() override { QelAllocatorRelease(a_); }
  // Inserts a record as the given entry's; gives the duplicate flag.
  bool Insert(const ClassInfoRecord* r, int entry) {
    auto* node = static_cast<ClassNode*>(QelAlloc(a_, sizeof(ClassNode)));
    node->record = const_cast<ClassInfoRecord*>(r);
    // The number is never dereferenced in these tests, only carried through the table and
    // compared.
    node->entry = reinterpret_cast<KivoModuleEntry*>(static_cast<uintptr_t>(entry));
    return ClassTableInsert(&table_, node, a_);
  }
  int Find(const QelGuid& cls, const QelGuid& iid) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(ClassTableFind(&table_, &cls, &iid, nullptr)));
  }
  int Nodes() {
    int n = 0;
    ClassTableEnum(&table_, [](const ClassInfoRecord*, const QelGuid*, KivoModuleEntry*, void* c) -> QelResult {
      ++*static_cast<int*>(c);
      return kQelOk;
    }, &n);
    return n;
  }
  QelAllocator* a_ = nullptr;
  ClassTable table_{};
};

TEST_F(ClassTableTest, HigherClassVersionsWinInEitherOrder) {
  const QelGuid cls = Id(100), iid = Id(7);
  const ClassInfoRecord v1[] = {{cls, 1, kIidClassFactory, 0}, {cls, 1, iid, 1}};
  const ClassInfoRecord v2[] = {{cls, 2, kIidClassFactory, 0}, {cls, 2, iid, 1}};
  for (bool v1_first : {true, false}) {
    // The framework's own TearDown after the test pairs with the last SetUp made here.
    TearDown();  // a fresh table for each order
    SetUp();
    SCOPED_TRACE(v1_first ? "v1 first" : "v2 first");
    for (int pass = 0; pass < 2; ++pass) {
      // With v1_first false, pass 0 gives false and inserts version 2; pass 1 then gives true and
      // inserts version 1.
      const bool one = (pass == 0) == v1_first;
      for (const ClassInfoRecord& r : one ? v1 : v2) EXPECT_FALSE(Insert(&r, one ? 1 : 2));
    }
    EXPECT_EQ(Find(cls, kIidClassFactory), 2);
    EXPECT_EQ(Find(cls, iid), 2);
    EXPECT_EQ(Nodes(), 2) << "only version 2's records remain";
  }
}

TEST_F(ClassTableTest, EqualVersionsReplaceAndReportDuplicates) {
  const QelGuid cls = Id(200);
  const ClassInfoRecord a{cls, 3, kIidClassFactory, 0}, b{cls, 3, kIidClassFactory, 0};
  EXPECT_FALSE(Insert(&a, 1));
  EXPECT_TRUE(Insert(&b, 2));
  EXPECT_EQ(Find(cls, kIidClassFactory), 2) << "the later one";
  // Without versions only the bucket rule applies: a pair is replaced by an equal or higher interface
  // version, and no duplicate is reported.
  const QelGuid plain = Id(300), iid = Id(8);
  const ClassInfoRecord p1{plain, 0, iid, 2}, p2{plain, 0, iid, 1}, p3{plain, 0, iid, 2};
  EXPECT_FALSE(Insert(&p1, 1));
  EXPECT_FALSE(Insert(&p2, 2));
  EXPECT_EQ(Find(plain, iid), 1) << "a lower interface version does not replace";
  EXPECT_FALSE(Insert(&p3, 3));
  EXPECT_EQ(Find(plain, iid), 3);
}

TEST_F(ClassTableTest, GlobalInterfaceServesEveryClass) {
  const QelGuid iid = Id(9);
  // Both records carry the same interface, so class 400 must find its own entry, 6, before the
  // global one, while class 401 has no record and falls back to 5.
  const ClassInfoRecord global{kQelGlobalInterfaceClassId, 0, iid, 0}, own{Id(400), 0, iid, 0};
  Insert(&global, 5);
  Insert(&own, 6);
  EXPECT_EQ(Find(Id(400), iid), 6);
  const ClassInfoRecord* found = nullptr;
  const QelGuid other = Id(401);
  EXPECT_EQ(ClassTableFind(&table_, &other, &iid, &found), reinterpret_cast<KivoModuleEntry*>(5));
  EXPECT_TRUE(GuidEqual(&found->class_id, &kQelGlobalInterfaceClassId));
  EXPECT_EQ(Find(other, Id(10)), 0);
}

TEST(ClassInfoTables, ReadOnlyUpToTheNullRecordWithinTheBlock) {
  std::vector<ClassInfoRecord> t(3, ClassInfoRecord{Id(1), 0, kIidClassFactory, 0});
  // With no null record in the block the scan has no end to report, hence -1 and not 3.
  EXPECT_EQ(ClassInfoRecordsWithin(t.data(), 3 * sizeof(ClassInfoRecord)), -1);
  t[2] = ClassInfoRecord{};
  EXPECT_EQ(ClassInfoRecordsWithin(t.data(), 3 * sizeof(ClassInfoRecord)), 2);
  EXPECT_EQ(ClassInfoRecordsWithin(t.data(), 3 * sizeof(ClassInfoRecord) - 1), -1) << "a partial record is not read";
  t[0] = ClassInfoRecord{};
  EXPECT_EQ(ClassInfoRecordsWithin(t.data(), 3 * sizeof(ClassInfoRecord)), 0);
}

}  // namespace
