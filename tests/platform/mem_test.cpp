#include "platform/mem.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace plat;

TEST(GlobalMemory, LockCountsAndFlags) {
  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  void* p = GlobalLock(h);
  void* q = GlobalLock(h);
  EXPECT_EQ(p, q);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalUnlock(h), 1);
  EXPECT_EQ(GlobalUnlock(h), 0);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GlobalUnlock(h), 0);  // not locked any more
  EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(GlobalMemory, LockedBlockNeverMovesUnlockedGrowthDoes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  uint8_t* p = static_cast<uint8_t*>(GlobalLock(h));
  std::memcpy(p, "abcdefgh", 8);
  EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE), 0u) << "a locked block cannot grow by moving";
  EXPECT_EQ(GlobalReAlloc(h, 4, GMEM_MOVEABLE), h) << "shrinking in place is fine";
  EXPECT_EQ(GlobalDeref(h), p);
  GlobalUnlock(h);
  ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  uint8_t* moved = static_cast<uint8_t*>(GlobalDeref(h));
  EXPECT_EQ(std::memcmp(moved, "abcd", 4), 0);
  EXPECT_EQ(moved[4], 0);
  EXPECT_EQ(moved[4095], 0);
  EXPECT_EQ(GlobalHandle(moved), h);
  EXPECT_EQ(GlobalHandle(moved + 1), 0u) << "interior pointers name no block";
  GlobalFree(h);
}

TEST(GlobalMemory, StaleAndForeignHandlesFail) {
  HGLOBAL h = GlobalAlloc(GHND, 8);
  GlobalFree(h);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
  EXPECT_EQ(GlobalFree(h), h);
  HGLOBAL reused = GlobalAlloc(GHND, 8);
  EXPECT_NE(reused, h) << "a freed slot comes back under another generation";
  EXPECT_EQ(GlobalLock(0x12345678u), nullptr);
  GlobalFree(reused);
}

TEST(GlobalMemory, DiscardKeepsHandle) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 32);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDABLE);
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalReAlloc(h, 16, GMEM_MOVEABLE), h) << "a discarded block can be brought back";
  EXPECT_FALSE(GlobalFlags(h) & GMEM_DISCARDED);
  GlobalFree(h);
}
