// The host's classes as the library sees them: the class-info table, the entry points and the Create and
// Release of the interfaces.
#include "modules/hostclass.h"

#include <gtest/gtest.h>

#include <vector>

#include "modules/qelmem.h"
#include "tests/support/host_library.h"

namespace {

// Checks the host's class library from outside: its class-info table, its entry points, and how
// object lifetime decides whether it may unload. The table test walks raw records up to the ending
// one. The later tests create objects through a loaded HostLibrary and compare result codes. Every
// interface obtained must be released, because the unload test compares live-object counts that
// the whole process shares.
TEST(HostClasses, ClassInfoTableListsEachClassBeforeItsInterfaces) {
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  ASSERT_NE(a, nullptr);
  ClassInfoRecord* table = nullptr;
  ASSERT_EQ(GetHostClassInfo(a, &table), kQelOk);
  // n stops on the ending record, so n + 1 counts that record too: 10 + 42 + 1 = 53.
  int n = 0;
  while (!GuidEqual(&table[n].class_id, &kQelNullId)) ++n;
  EXPECT_EQ(n + 1, 53) << "ten classes, 42 interfaces and the ending record";
  EXPECT_TRUE(GuidEqual(&table[0].class_id, &kClsidQelHostServices));
  EXPECT_TRUE(GuidEqual(&table[0].interface_id, &kIidClassFactory));
  EXPECT_TRUE(GuidEqual(&table[1].interface_id, &kIidQelHandles));
  EXPECT_TRUE(GuidEqual(&table[n].interface_id, &kQelNullId));
  // Every class record comes first among the records of its class id, and all carry version 1.
  QelGuid current{};
  int classes = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(table[i].class_version, 1);
    EXPECT_EQ(table[i].interface_version, 1);
    // A changed class id starts a new group. If one class's records were split into two runs, the
    // second run would fail the factory check or push the class count above ten.
    if (!GuidEqual(&table[i].class_id, &current)) {
      EXPECT_TRUE(GuidEqual(&table[i].interface_id, &kIidClassFactory)) << "record " << i;
      current = table[i].class_id;
      ++classes;
    }
  }
  EXPECT_EQ(classes, 10);
  // The table came from this allocator, so it goes back before the allocator is released.
  QelFree(a, table);
  QelAllocatorRelease(a);
}

TEST(HostClasses, EntryPointsAnswerByClassAndInterface) {
  uint32_t size = 0;
  QelConstructor init = nullptr;
  QelDestructor cleanup = nullptr;
  ASSERT_EQ(QelHostGetClassForm(&qelid::kGcObject, &size, &init, &cleanup), kQelOk);
  EXPECT_EQ(size, sizeof(QelGcObject));
  EXPECT_NE(cleanup, nullptr);
  const QelGuid unknown = MakeQelGuid(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(QelHostGetClassForm(&unknown, &size, &init, &cleanup), kQelClassNotRegistered);
  // Starts non-null so that the null check below proves the failed call cleared it.
  void* out = &size;
  EXPECT_EQ(QelHostGetClassObject(&qelid::kGcObject, &kIidClassFactory, &out), kQelClassNotRegistered);
  EXPECT_EQ(out, nullptr);

  HostLibrary host;
  ASSERT_NE(host.lib, nullptr);
  struct Case {
    const QelGuid* cls;
    const QelGuid* iid;
    QelResult want;
  };
  const Case cases[] = {
      {&qelid::kMemoryStreamObject, &qelid::kStream, kQelOk},
      {&qelid::kMemoryStreamObject, &qelid::kChunkStreamSetup, kQelNoInterface},
      {&qelid::kChunkStreamObject, &qelid::kChunkStreamSetup, kQelOk},
      {&qelid::kHostServices, &qelid::kNotifier, kQelOk},
      {&qelid::kPieceObject, &qelid::kPiece, kQelOk},
      {&unknown, &qelid::kStream, kQelClassNotRegistered},
  };
  for (const Case& c : cases) {
    void* object = nullptr;
    EXPECT_EQ(QelCreateInstance(host.lib, c.cls, c.iid, &object), c.want);
    EXPECT_EQ(object != nullptr, c.want == kQelOk);
    if (object) QelRelease(object);
  }
}

TEST(HostClasses, CanUnloadOnlyWhenNoInterfaceLives) {
  HostLibrary host;
  // Counts are compared with this starting value, since objects living elsewhere in the process
  // are counted too.
  const uint32_t before = QelLiveObjectCount();
  void* stream = host.Make(qelid::kMemoryStreamObject, qelid::kStream);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(QelLiveObjectCount(), before + 1);
  EXPECT_EQ(QelHostCanUnload(), kQelNotNow);
  void* again = nullptr;
  // A second interface on the same object takes its own reference, so both releases are needed
  // before the count falls back.
  ASSERT_EQ(QelQuery(stream, &qelid::kStreamCompat, &again), kQelOk);
  QelRelease(again);
  QelRelease(stream);
  EXPECT_EQ(QelLiveObjectCount(), before);
  // With other objects alive from the start, the library would rightly still refuse to unload.
  if (before == 0) {
    EXPECT_EQ(QelHostCanUnload(), kQelOk);
  }
}

TEST(HostClasses, UnbuiltOperationsAnswerNotImplemented) {
  HostLibrary host;
  void* change = host.Make(qelid::kSpriteChangeObject, qelid::kSpriteChange);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(QelCall(change, 3, static_cast<void*>(nullptr)), kQelNotImplemented);
  QelRelease(change);
}

}  // namespace
