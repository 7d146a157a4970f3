/*
 * Checks an array of owned pointers that grows in steps, counts from 0 or 1 and releases its
 * objects. The order is PtrArrayInit, PtrArrayAlloc for the first slots, then set, get and free
 * calls, with PtrArrayFree at the end. The count is the highest slot in use, not the number of
 * objects.
 */
#include "base/mlist.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void* Object() { return std::malloc(16); }

}  // namespace

TEST(PtrArray, OneBasedIndexesAndTheirBounds) {
  PtrArray a;
  // The last number chooses the base: 0 makes indexes start at 1, and 1 makes them start at 0.
  PtrArrayInit(&a, 4, 4, 0);
  EXPECT_EQ(PtrArrayGet(&a, 1), nullptr) << "no slots yet";
  ASSERT_EQ(PtrArrayAlloc(&a), 0);
  EXPECT_EQ(a.capacity, 4u);
  void* o = Object();
  EXPECT_EQ(PtrArraySet(&a, 1, o), 0);
  EXPECT_EQ(PtrArrayGet(&a, 1), o);
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(PtrArrayGet(&a, 0), nullptr);
  EXPECT_EQ(PtrArrayGet(&a, 2), nullptr) << "count + 1";
  EXPECT_EQ(PtrArraySet(&a, 0, o), kPtrArrayNoObject);
  PtrArrayFree(&a);
}

TEST(PtrArray, ZeroBasedGrowthBySteps) {
  PtrArray a;
  PtrArrayInit(&a, 10, 10, 1);
  ASSERT_EQ(PtrArrayAlloc(&a), 0);
  void* o = Object();
  EXPECT_EQ(PtrArraySet(&a, 10, o), 0);
  EXPECT_EQ(a.capacity, 20u);
  EXPECT_EQ(a.count, 11u);
  EXPECT_EQ(PtrArrayGet(&a, 10), o);
  EXPECT_EQ(PtrArrayGet(&a, 0), nullptr) << "inside the range but empty";
  void* far = Object();
  // Index 45 needs three more steps of 10 at once, from 20 to 50.
  EXPECT_EQ(PtrArraySet(&a, 45, far), 0);
  EXPECT_EQ(a.capacity, 50u) << "as many steps as needed";
  EXPECT_EQ(PtrArrayGet(&a, 10), o) << "the old slots are kept";
  PtrArrayFree(&a);
  EXPECT_EQ(a.slots, nullptr);
  EXPECT_EQ(a.count, 0u);
}

TEST(PtrArray, FreeAtClearsTheSlotAndLowersTheCountAtTheTop) {
  // Static, so that the release function can count without capturing; cleared below in case the
  // test runs more than once.
  static int freed;
  freed = 0;
  PtrArray a;
  PtrArrayInit(&a, 4, 2, 1, [](void* p) {
    ++freed;
    std::free(p);
  });
  PtrArrayAlloc(&a);
  PtrArraySet(&a, 0, Object());
  PtrArraySet(&a, 2, Object());
  EXPECT_EQ(PtrArrayFreeAt(&a, 1), kPtrArrayNoObject) << "an empty slot";
  EXPECT_EQ(PtrArrayFreeAt(&a, 7), kPtrArrayNoObject) << "outside the capacity";
  EXPECT_EQ(PtrArrayFreeAt(&a, 0), 0);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(PtrArrayFreeAt(&a, 2), 0);
  // Freeing the top slot lowers the count by one only, although slots 0 and 1 are empty as well.
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(PtrArrayGet(&a, 0), nullptr);
  PtrArraySet(&a, 3, Object());
  PtrArrayFree(&a);
  EXPECT_EQ(freed, 3);

  PtrArray none;
  PtrArrayInit(&none, 0, 0, 1);
  EXPECT_EQ(PtrArrayFreeAt(&none, 0), kPtrArrayNoObject);
  EXPECT_EQ(PtrArraySet(&none, 0, nullptr), kPtrArrayOutOfMemory) << "no room and no step to grow by";
}
