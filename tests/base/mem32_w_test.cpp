/*
 * Checks the handle-based memory functions and the growing buffer built on them. Blocks are
 * reached through a handle, with MemDeref giving the address, and the tests pin down exact sizes,
 * limits and return values as well as contents. Memory limits and forced allocation failures are
 * global settings, so a test that changes them has to undo them.
 */
#include "base/mem32_w.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/flexmem.h"
#include "platform/mem.h"

namespace {

// Undoing the limits in a destructor also covers a test that a failed ASSERT leaves early.
struct MemLimitsReset {
  ~MemLimitsReset() {
    plat::test::SetMemoryLimits(0, 0);
    plat::test::FailAllocationsAfter(-1);
  }
};

}  // namespace

TEST(MemHandles, MinimumSizes) {
  MemHandle a = MemAlloc(0, kMemMovableZero);
  EXPECT_EQ(MemSize(a), 8);
  MemHandle b = MemNewCopy("x", 0);
  EXPECT_EQ(MemSize(b), 1);
  // An empty copy reads nothing of its source: here the end of a one-byte block.
  auto one = std::make_unique<uint8_t[]>(1);
  one[0] = 7;
  // The pointer is one past the end of its block, so even a single byte read there would be out of
  // bounds.
  MemHandle empty = MemNewCopy(one.get() + 1, 0);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(MemSize(empty), 1);
  EXPECT_EQ(static_cast<uint8_t*>(MemDeref(empty))[0], 0);
  MemFree(empty);
  EXPECT_EQ(MemAlloc(-1, kMemMovable), 0u);
  // The minimum of 8 bytes holds for a resize too, so asking for 3 leaves 8.
  ASSERT_TRUE(MemReAlloc(a, 3, 0));
  EXPECT_EQ(MemSize(a), 8);
  MemFree(a);
  MemFree(b);
  MemFree(0);
}

TEST(MemHandles, ReAllocLimitAndZeroFill) {
  MemHandle h = MemAlloc(16, kMemMovable);
  // The limit is 512 * 1024 = 524,288 bytes, and that size itself is still allowed.
  // MemReAllocHandle goes beyond it, as the 1 << 20 below shows.
  EXPECT_EQ(MemReAlloc(h, 524289, kMemZeroInit), 0);
  EXPECT_EQ(MemSize(h), 16) << "a refused resize leaves the block";
  EXPECT_EQ(MemReAlloc(h, 524288, kMemZeroInit), 1);
  EXPECT_EQ(MemSize(h), 524288);
  EXPECT_EQ(MemReAlloc(0, 16, 0), 0);

  // MemReAllocHandle zero-fills with flags 0 or 64 but not with 2 alone.
  MemHandle z = MemAlloc(8, kMemMovable);
  std::memset(MemDeref(z), 0xAB, 8);
  ASSERT_EQ(MemReAllocHandle(z, 1 << 20, 0), z);
  EXPECT_EQ(static_cast<uint8_t*>(MemDeref(z))[(1 << 20) - 1], 0);
  EXPECT_EQ(static_cast<uint8_t*>(MemDeref(z))[7], 0xAB);
  EXPECT_EQ(MemReAllocHandle(z, -1, 0), 0u);
  EXPECT_EQ(MemReAllocHandle(0, 8, 0), 0u);
  MemFree(h);
  MemFree(z);
}

TEST(MemHandles, WriteAtSetsExactSize) {
  MemHandle h = MemAlloc(100, kMemMovableZero);
  // The block ends where the write ends, so it can shrink: 100 bytes become 10 + 4 = 14.
  // MemWriteAtGrow follows the same rule without the 65,535 limit.
  ASSERT_EQ(MemWriteAt(h, "wxyz", 4, 10), 1);
  EXPECT_EQ(MemSize(h), 14);
  EXPECT_EQ(std::memcmp(static_cast<char*>(MemDeref(h)) + 10, "wxyz", 4), 0);
  EXPECT_EQ(MemWriteAt(h, "a", 1, 65535), 0) << "offset + count = 65,536 is refused";
  EXPECT_EQ(MemSize(h), 14);
  EXPECT_EQ(MemWriteAt(h, "a", 1, 65534), 1);
  EXPECT_EQ(MemSize(h), 65535);
  EXPECT_EQ(MemWriteAtGrow(h, "b", 1, 70000), h);
  EXPECT_EQ(MemSize(h), 70001);
  EXPECT_EQ(MemWriteAt(0, "a", 1, 0), 0);
  MemFree(h);
}

TEST(MemHandles, CompareTable) {
  MemHandle abc = MemNewCopy("abc", 3), abcd = MemNewCopy("abcd", 4), abd = MemNewCopy("abd", 3);
  // A null handle sorts before a block and equals another null handle. When one block is the start
  // of the other, the shorter sorts first.
  EXPECT_EQ(MemCompare(0, 0), 0);
  EXPECT_EQ(MemCompare(0, abc), -1);
  EXPECT_EQ(MemCompare(abc, 0), 1);
  EXPECT_EQ(MemCompare(abc, abcd), -1);
  EXPECT_EQ(MemCompare(abcd, abc), 1);
  EXPECT_EQ(MemCompare(abc, abd), -1);
  EXPECT_EQ(MemCompare(abd, abcd), 1) << "the first difference decides before length";
  MemHandle copy = MemDuplicate(abc);
  EXPECT_EQ(MemCompare(abc, copy), 0);
  for (MemHandle h : {abc, abcd, abd, copy}) MemFree(h);
}

TEST(MemHandles, AllocLargestHalvesUntilItFits) {
  MemLimitsReset reset;
  plat::test::SetMemoryLimits(100000, 10 * 1024 * 1024);
  // Halving goes 262,144, 131,072, 65,536, and the last is the first to fit into 100,000.
  MemHandle h = MemAllocLargest(4096, 262144);
  EXPECT_EQ(MemSize(h), 65536);
  MemFree(h);
  plat::test::SetMemoryLimits(2000, 10 * 1024 * 1024);
  // Even the minimum of 4,096 is more than 2,000, so there is no block to give.
  EXPECT_EQ(MemAllocLargest(4096, 262144), 0u);
}

TEST(MemHandles, ReplaceInHandle) {
  MemHandle h = MemNewCopy("0123456789", 10);
  // The result is the offset just after the new bytes, 2 + 2 = 4. The size becomes 10 - 3 + 2 = 9.
  EXPECT_EQ(ReplaceInHandle(h, -1, 2, 3, "ab", 2), 4);
  EXPECT_EQ(MemSize(h), 9);
  EXPECT_EQ(std::memcmp(MemDeref(h), "01ab56789", 9), 0);
  EXPECT_EQ(ReplaceInHandle(h, -1, 9, 0, nullptr, 3), 12);  // zero-filled run at the end
  EXPECT_EQ(MemSize(h), 12);
  EXPECT_EQ(static_cast<char*>(MemDeref(h))[11], 0);
  EXPECT_EQ(ReplaceInHandle(h, -1, 50, 0, "X", 1), 13) << "the offset is clamped to the size";
  EXPECT_EQ(static_cast<char*>(MemDeref(h))[12], 'X');
  MemFree(h);
}

TEST(MemHandles, DiscardableMarkAndUnlockFree) {
  MemHandle h = MemAlloc(16, kMemMovableZero);
  // The return value is the former mark, so the first call gives 0 and the second 1.
  EXPECT_EQ(MemSetDiscardable(h, 1), 0);
  EXPECT_EQ(MemSetDiscardable(h, 0), 1);
  EXPECT_EQ(MemSetDiscardable(0, 1), 0);
  EXPECT_EQ(MemIsDiscarded(h), 0);
  MemFree(h);

  size_t live = plat::test::LiveBlockCount();
  void* p = MemAllocLock(32, kMemMovableZero);
  ASSERT_NE(p, nullptr);
  MemUnlockFree(p);
  void* obj = ObjAlloc(24);
  EXPECT_EQ(static_cast<uint8_t*>(obj)[23], 0);
  ObjFree(obj);
  EXPECT_EQ(plat::test::LiveBlockCount(), live);
}

TEST(MemHandles, InitLimitsSetsBudget) {
  EXPECT_EQ(MemInitLimits(), 1);
  EXPECT_GT(MemoryBudget, 0u);
  EXPECT_LE(MemoryBudget, 0x7FFFFFFFu);
  uint8_t record[200];
  std::memset(record, 0xFF, sizeof record);
  ZeroRecord(record);
  // The record is 190 bytes long. The 0xFF after it shows that nothing beyond byte 189 is cleared.
  EXPECT_EQ(record[189], 0);
  EXPECT_EQ(record[190], 0xFF);
}

TEST(FlexBuffers, GrowthNumbers) {
  FlexBuffer fb;
  ASSERT_EQ(FlexBufferBegin(&fb, 16, 256), 1);
  EXPECT_EQ(fb.room, 16u);
  const char bytes[20] = "0123456789abcdefghi";
  ASSERT_EQ(FlexBufferWrite(&fb, bytes, 20), 1);
  // The 20 bytes do not fit into 16, so the block grows by the write and the step: 16 + 20 + 256 =
  // 292. Room is what remains after the write, 292 - 20 = 272.
  EXPECT_EQ(MemSize(fb.handle), 292);
  EXPECT_EQ(fb.room, 272u);
  EXPECT_EQ(fb.used, 20u);
  uint32_t size = 0;
  MemHandle h = FlexBufferEnd(&fb, &size);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(MemSize(h), 20);
  EXPECT_EQ(std::memcmp(MemDeref(h), bytes, 20), 0);
  MemFree(h);
}

TEST(FlexBuffers, FailureIsSticky) {
  MemLimitsReset reset;
  FlexBuffer fb;
  ASSERT_EQ(FlexBufferBegin(&fb, 4, 4), 1);
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(FlexBufferWrite(&fb, "123456789", 9), 0);
  plat::test::FailAllocationsAfter(-1);
  // Memory is available again, yet the write still fails, so a caller may make several writes and
  // check once at the end.
  EXPECT_EQ(FlexBufferWrite(&fb, "1", 1), 0);
  uint32_t size = 99;
  EXPECT_EQ(FlexBufferEnd(&fb, &size), 0u);
  EXPECT_EQ(size, 0u);

  FlexBuffer empty;
  ASSERT_EQ(FlexBufferBegin(&empty, 8, 8), 1);
  MemHandle h = FlexBufferEnd(&empty, &size);
  // A nonzero handle with size 0 tells an empty buffer from a failed one, which gives handle 0.
  EXPECT_NE(h, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(MemIsDiscarded(h), 0) << "an empty result is a zero-size block, not a discarded one";
  MemFree(h);
}
