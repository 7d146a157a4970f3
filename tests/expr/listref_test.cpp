/*
 * Exercises the numbered-entry table and the reference-counted objects, from creation through
 * sharing and change notices to saving and restoring. A value names its object by number, so the
 * tests copy a value's bits when they want a reference without a count and call CopyValue when
 * they want a counted one. A change travels from an object through its owner records up to
 * variables, and Notices() collects what arrives. Restoring runs between BeginObjectRestore and
 * EndObjectRestore: blocks come back under their saved numbers, RemapObjectRef yields the new
 * ones, and the test then writes those into the values.
 */
#include "expr/listref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "expr/evlist.h"
#include "expr/evop.h"
#include "expr/listutil.h"
#include "tests/support/expr_fixture.h"

namespace {

using exprtest::ValueTest;

// The first argument of Add is the entry to link behind, with 0 starting a new chain. After the
// three adds the chain runs 1, 3, 2 although the numbers were handed out as 1, 2, 3.
TEST(IndexTables, NumbersAreHandedOutInOrderAndReused) {
  IndexTable t;
  ASSERT_TRUE(t.Create(4));
  // A request for 4 entries is rounded up to one full step of 128.
  EXPECT_EQ(t.Capacity(), 128u);
  const uint32_t a = 7, b = 8, c = 9;
  EXPECT_EQ(t.Add(0, &a), 1u);
  EXPECT_EQ(t.Add(1, &b), 2u);
  EXPECT_EQ(t.Add(1, &c), 3u) << "linked right behind entry 1";
  EXPECT_EQ(t.Next(1), 3u);
  EXPECT_EQ(t.Next(3), 2u);
  uint32_t out = 0;
  // Get copies the entry out and returns its successor. For a number outside the table, such as
  // 500 below, it returns 0 and zeroes the output as well.
  EXPECT_EQ(t.Get(3, &out), 2u);
  EXPECT_EQ(out, 9u);
  EXPECT_EQ(t.Find(1, &b), 2u);
  EXPECT_EQ(t.Remove(3), 1) << "the rest of the chain still starts at 1";
  EXPECT_EQ(t.Remove(1), 2) << "the first removed: its old next";
  EXPECT_EQ(t.Remove(1), -1);
  EXPECT_EQ(t.Add(0, &a), 1u) << "the freed number comes back first";
  EXPECT_EQ(t.Get(500, &out), 0u);
  EXPECT_EQ(out, 0u);
  // The upper 16 bits are the entry's state word. Entry 1 has been freed and handed out again, so
  // its state is now 1 and a value carrying state 0 is refused; this keeps a stale holder from
  // overwriting the entry's new use.
  const uint32_t a_again = 7 | (1u << 16);
  EXPECT_EQ(t.Put(1, &a_again), 1);
  const uint32_t zero = 0;
  EXPECT_EQ(t.Put(1, &zero), 0) << "the state word must match";
  // AddAt reaches a given number by growing in steps of 128.
  EXPECT_EQ(t.AddAt(0, 300, &c), 300u);
  // Entry 300 does not fit in 128 or 256, so the table ends up at 3 * 128 = 384.
  EXPECT_EQ(t.Capacity(), 384u);
  EXPECT_EQ(t.AddAt(0, 300, &c), 0u) << "taken";
  EXPECT_EQ(t.AddAt(0, 40000, &c), 0u) << "beyond the table's ceiling";
  t.Destroy();
}

class Objects : public ValueTest {};

TEST_F(Objects, SharedListNotifiesBothOwners) {
  Value list = List({Int(1)});
  Value second;
  CopyValue(&second, &list);
  AddVariableOwner(0x10000, 5, &list);
  AddVariableOwner(0x10000, 6, &second);
  // Owner records add no references: the count is 2 for the two values, whatever number of
  // variables is recorded.
  EXPECT_EQ(ObjectRefCount(&list), 2u);
  Value x = Int(9);
  ASSERT_EQ(ListAppend(&second, &x), 0);
  ASSERT_EQ(Notices().size(), 2u);
  EXPECT_EQ(Notices()[0], std::make_pair(0x10000u, uint16_t{5}));
  EXPECT_EQ(Notices()[1], std::make_pair(0x10000u, uint16_t{6}));
  EXPECT_EQ(TextOf(list), "[1, 9]");

  // Through a containing list: the inner list is in variable 5, the outer in variable 7.
  Value outer = List({});
  AddVariableOwner(0x10000, 7, &outer);
  ASSERT_EQ(ListAppend(&outer, &list), 0);
  // Drops what the append to outer produced, so that the ids gathered below come from the
  // ListSetAt alone.
  Notices().clear();
  ASSERT_EQ(ListSetAt(&list, 1, &x), 0);
  std::vector<uint16_t> ids;
  for (auto& n : Notices()) ids.push_back(n.second);
  // Sorted because the test fixes who is told, not whether direct owners or those of the
  // containing list come first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint16_t>{5, 6, 7}));

  RemoveVariableOwner(0x10000, 5, &list);
  RemoveVariableOwner(0x10000, 6, &second);
  EXPECT_EQ(RemoveVariableOwner(0x10000, 6, &second), kErrObject) << "no such record any more";
  Free({&list, &second, &outer});
}

TEST_F(Objects, ReleasingTheLastHolderReleasesNestedObjects) {
  Value inner = List({Int(1)}), outer = List({});
  ListAppend(&outer, &inner);
  EXPECT_EQ(ObjectRefCount(&inner), 2u);
  // This gives up the test's own reference; the count held by outer keeps the inner list alive,
  // hence two live objects until outer goes too.
  FreeValue(&inner);
  EXPECT_EQ(LiveObjectCount(), 2u);
  FreeValue(&outer);
  EXPECT_EQ(LiveObjectCount(), 0u);
  // With the object gone, counting calls report -1 and the mark reads 0, so a caller can use a
  // dead value without checking it first.
  EXPECT_EQ(ReleaseValue(&outer), -1);
  EXPECT_EQ(AddRefValue(&outer), -1);
  EXPECT_EQ(GetObjectMark(&outer), 0);
}

// A 16-bit count would wrap: 70001 references would read as 4465, and the object would be
// destroyed after that many releases while still held. The test demands a positive result from
// every release, not an exact count.
TEST_F(Objects, CountsBeyond65535KeepTheObject) {
  Value list = List({});
  for (int i = 0; i < 70000; ++i) AddRefValue(&list);
  for (int i = 0; i < 70000; ++i) EXPECT_GT(ReleaseValue(&list), 0);
  EXPECT_NE(GetValueObject(&list), nullptr) << "the holder that made it still holds it";
  FreeValue(&list);
}

// Needs an empty object table at the start, since all 32768 creations must succeed before the next
// one is refused.
TEST_F(Objects, TableHoldsAtMost32768Objects) {
  std::vector<Value> values(32768);
  for (auto& v : values) {
    ClearValue(&v);
    ASSERT_NE(NewObjectValue(kValuePoint, 0, &v), nullptr);
  }
  Value one_more;
  ClearValue(&one_more);
  EXPECT_EQ(NewObjectValue(kValuePoint, 0, &one_more), nullptr);
  EXPECT_TRUE(IsValueEmpty(&one_more)) << "the value is unchanged";
  for (auto& v : values) FreeValue(&v);
}

TEST_F(Objects, RectAndPoint) {
  Value rect;
  ClearValue(&rect);
  ObjectValue* r = NewObjectValue(kValueRect, 0, &rect);
  SetRectCoords(r, 10, 20, 110, 220);
  EXPECT_EQ(TextOf(rect), "rect(10, 20, 110, 220)");
  Value twelve = Text("12");
  // Coordinates are integers, so the text "12" is converted on the way in; the read below returns
  // an integer, not a text.
  EXPECT_EQ(r->SetAt(2, &twelve), 0);
  Value got;
  r->GetAt(2, &got);
  EXPECT_EQ(ValueType(&got), kValueInteger);
  EXPECT_EQ(ValueInteger(&got), 12);
  EXPECT_EQ(r->SetAt(5, &twelve), kErrObject);
  // The text "12" also matches the integer coordinate 12 when searching, at position 2. Position 5
  // was refused above because a rectangle has four coordinates, and its size cannot change by
  // appending or deleting.
  EXPECT_EQ(r->Search(1, 0, &twelve), 2);
  EXPECT_EQ(r->Append(&twelve), kErrObject);
  EXPECT_EQ(ListDeleteAt(&rect, 1), kErrObject);

  Value point;
  ClearValue(&point);
  SetPointCoords(NewObjectValue(kValuePoint, 0, &point), 2, 4);
  uint32_t size = 0;
  MemHandle stored = SaveObjectValue(&point, &size);
  ASSERT_EQ(size, 21u);
  const auto* p = MemLockAs<uint8_t>(stored);
  // Layout of a stored object, little-endian: type byte, byte length of the owner records (0
  // here), element count 2, data length 8, then the coordinates 2 and 4. That makes 1 + 4 + 4 + 4
  // + 8 = 21 bytes.
  const uint8_t expected[21] = {6, 0, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p, expected, 21), 0);
  MemUnlock(stored);
  MemFree(stored);
  Free({&rect, &point, &twelve});
}

TEST_F(Objects, ReusedEntryIsNotTheSameObject) {
  Value a = List({});
  // A plain copy of the bits takes no reference, so it goes stale when a is freed. The new list
  // gets the same number, yet the stale copy is not accepted as live: the number alone does not
  // identify an object.
  const Value old = a;
  EXPECT_EQ(IsSameLiveObject(&a), ValueRefId(&a));
  FreeValue(&a);
  Value b = List({});
  EXPECT_EQ(ValueRefId(&b), ValueRefId(&old)) << "the entry is reused";
  EXPECT_EQ(IsSameLiveObject(&old), 0u);
  FreeValue(&b);
}

// Saves every object reachable from the roots, as the variables layer does, then restores them.
TEST_F(Objects, SaveAndRestoreAGraphWithASharedSublist) {
  Value shared = List({Int(1), Text("two")});
  Value a = List({Int(10)}), c = PropList({});
  ListAppend(&a, &shared);
  Value key = Sym("k");
  PropListAdd(&c, &key, &shared);
  AddVariableOwner(0x10000, 1, &a);
  AddVariableOwner(0x10000, 2, &c);
  FreeValue(&shared);  // now held by a and c only

  struct Saved {
    Value value;
    MemHandle block;
    uint32_t size;
  };
  std::vector<Saved> saved;
  Value shared_ref;
  // Fetching the sublist adds a reference, which has to be freed below before the live count can
  // reach 0.
  ListGetAt(&a, 2, &shared_ref);
  for (Value* v : {&a, &c, &shared_ref}) {
    // The saved value is an uncounted copy. After the objects are gone it still carries the old
    // number, which is the key for restoring and remapping.
    Saved s{*v, 0, 0};
    s.block = SaveObjectValue(v, &s.size);
    ASSERT_NE(s.block, 0u);
    saved.push_back(s);
  }
  FreeValue(&shared_ref);
  Free({&a, &c, &key});
  ASSERT_EQ(LiveObjectCount(), 0u);

  // The next run: other objects take the old numbers first.
  Value other = List({});
  ASSERT_EQ(BeginObjectRestore(), 0);
  for (Saved& s : saved) {
    ASSERT_EQ(RestoreObjectValue(s.block, static_cast<int32_t>(s.size), &s.value), 0);
  }
  // The shared list is held by its own value and by two lists: two references more than the restore
  // gave it.
  AddRefValue(&saved[2].value);
  AddRefValue(&saved[2].value);
  std::vector<uint32_t> new_ids;
  // New numbers are asked for while the restore is still under way; the values keep their old
  // numbers until it has ended.
  for (Saved& s : saved) new_ids.push_back(RemapObjectRef(ValueRefId(&s.value)));
  ASSERT_EQ(EndObjectRestore(), 0);
  for (size_t i = 0; i < saved.size(); ++i) {
    ValuePutU32(&saved[i].value, 2, new_ids[i]);
    MemFree(saved[i].block);
  }
  Value ra = saved[0].value, rc = saved[1].value;
  EXPECT_EQ(ObjectRefCount(&saved[2].value), 3u);
  // The two containers, the shared list once, and the unrelated list made before the restore.
  EXPECT_EQ(LiveObjectCount(), 4u);
  EXPECT_EQ(TextOf(ra), "[10, [1, \"two\"]]");
  EXPECT_EQ(TextOf(rc), "[#k:[1, \"two\"]]");

  // One shared object: a change through one container shows in the other, and both variables hear it.
  Value inner;
  ListGetAt(&ra, 2, &inner);
  Value x = Int(3);
  Notices().clear();
  ListAppend(&inner, &x);
  EXPECT_EQ(TextOf(rc), "[#k:[1, \"two\", 3]]");
  std::vector<uint16_t> ids;
  for (auto& n : Notices()) ids.push_back(n.second);
  std::sort(ids.begin(), ids.end());
  // No owner was recorded again after the restore, so these two notices show that owner records
  // travel in the stored blocks.
  EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2}));
  FreeValue(&inner);
  RemoveVariableOwner(0x10000, 1, &ra);
  RemoveVariableOwner(0x10000, 2, &rc);
  for (Saved& s : saved) FreeValue(&s.value);
  FreeValue(&other);
}

TEST_F(Objects, RestoreChecksTheBlock) {
  Value list = List({Int(1), Int(2)});
  uint32_t size = 0;
  MemHandle block = SaveObjectValue(&list, &size);
  Value target = list;
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size), &target), kErrRestore) << "no restore under way";
  ASSERT_EQ(BeginObjectRestore(), 0);
  EXPECT_EQ(RestoreObjectValue(0, 10, &target), kErrObject);
  EXPECT_EQ(RestoreObjectValue(block, 0, &target), kErrObject);
  Value wrong_type = target;
  // Byte 1 of a value is its type. It must agree with the type byte that opens the block.
  wrong_type.b[1] = kValueString;
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size), &wrong_type), kErrObject);
  // A size larger than the bytes there, a count that does not match the list size, a short block.
  auto* p = MemLockAs<uint8_t>(block);
  // Offset 5 holds the element count: 3 is claimed while the list data still describe 2.
  StoreU32LE(p + 5, 3);
  MemUnlock(block);
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size), &target), kErrRestore);
  p = MemLockAs<uint8_t>(block);
  StoreU32LE(p + 5, 2);
  // Offset 1 holds the byte length of the owner records. Adding the 13 header bytes to this length
  // gives 0x80000005, which no longer fits a signed 32-bit size, so the check must not be fooled
  // by a wrapped sum.
  StoreU32LE(p + 1, 0x7FFFFFF8);
  MemUnlock(block);
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size), &target), kErrRestore);
  p = MemLockAs<uint8_t>(block);
  StoreU32LE(p + 1, 0);
  MemUnlock(block);
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size) - 1, &target), kErrRestore);
  EXPECT_EQ(LiveObjectCount(), 1u) << "nothing kept of a refused object";
  // The same block is accepted once its fields are put back, so the earlier refusals neither
  // consumed it nor ended the restore.
  EXPECT_EQ(RestoreObjectValue(block, static_cast<int32_t>(size), &target), 0);
  const uint32_t new_id = RemapObjectRef(ValueRefId(&target));
  EndObjectRestore();
  ValuePutU32(&target, 2, new_id);
  // The original list is still alive and keeps its number, so the restored twin must have received
  // another.
  EXPECT_NE(new_id, ValueRefId(&list));
  MemFree(block);
  FreeValue(&list);
  FreeValue(&target);
}

TEST_F(Objects, RestoredCycleStaysBounded) {
  // A damaged file can describe a list that holds itself and owner records that loop.
  uint8_t block_bytes[13 + 8 + 16];
  std::memset(block_bytes, 0, sizeof block_bytes);
  // Builds a list block by hand: 13 header bytes, one 8-byte owner record, then 16 bytes of list
  // data for a single element. The saved number 5 stands in both the owner record and the element.
  block_bytes[0] = kValueList;
  StoreU32LE(block_bytes + 1, 8);
  StoreU32LE(block_bytes + 5, 1);
  StoreU32LE(block_bytes + 9, 16);
  StoreU16LE(block_bytes + 13, kOwnerContainer);
  StoreU32LE(block_bytes + 15, 5);  // contained in itself
  block_bytes[21 + 1] = kValueList;
  StoreU32LE(block_bytes + 21 + 2, 5);  // and holds itself
  MemHandle block = MemNewCopy(block_bytes, sizeof block_bytes);
  Value v;
  // The value carries the saved number 5, so both references inside the block point back at the
  // object being restored.
  SetValueRef(kValueList, 5, &v);
  ASSERT_EQ(BeginObjectRestore(), 0);
  ASSERT_EQ(RestoreObjectValue(block, sizeof block_bytes, &v), 0);
  const uint32_t new_id = RemapObjectRef(5);
  EndObjectRestore();
  MemFree(block);
  Value restored = v;
  ValuePutU32(&restored, 2, new_id);
  ASSERT_NE(GetValueObject(&restored), nullptr);
  EXPECT_EQ(ObjectToText(&restored, 1, 0, 0, 0), 0u) << "the text of a cycle fails instead of recursing";
  Value x = Int(1);
  ListAppend(&restored, &x);  // notification along the looping owner chain ends
  Value negated;
  CopyValue(&negated, &restored);
  ApplyUnary(kOpSubtract, &negated);  // element-wise work on the cycle stops at a depth
  EXPECT_EQ(ValueType(&negated), kValueList);
  FreeValue(&negated);
  // The element names the list itself without a count of its own: take it out before the last release.
  static_cast<LinearList*>(GetValueObject(&restored))->ForgetElements();
  FreeValue(&restored);
}

}  // namespace
