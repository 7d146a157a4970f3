/*
 * Exercises the global heap through its handles: locking, resizing, discarding, freeing and
 * finding a handle from an address. GlobalLock counts its calls and pins the block, while
 * GlobalDeref gives the address without adding a lock, so an address it returned is out of date
 * once the block has been moved, discarded or freed. The tests therefore fetch the address again
 * after a resize. The blocks are freed by the tests themselves.
 */
#include "platform/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace plat;

TEST(GlobalMemory, LockCountsAndFlags) {
  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  void* p = GlobalLock(h);
  void* q = GlobalLock(h);
  EXPECT_EQ(p, q);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  // The result tells whether the block is still locked: 1 after the first unlock, with one lock
  // left, and 0 after the second. Zero with ERROR_SUCCESS means the count reached zero, not that
  // the call failed.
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
  // The shrink kept four bytes, so the zero fill covers offsets 4 to 4095: the old "efgh" must not
  // reappear, and "abcd" must be carried along.
  ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  uint8_t* moved = static_cast<uint8_t*>(GlobalDeref(h));
  EXPECT_EQ(std::memcmp(moved, "abcd", 4), 0);
  EXPECT_EQ(moved[4], 0);
  EXPECT_EQ(moved[4095], 0);
  EXPECT_EQ(GlobalHandle(moved), h);
  EXPECT_EQ(GlobalHandle(moved + 1), 0u) << "interior pointers name no block";
  GlobalFree(h);
}

// Enough blocks to grow the address index several times; freeing every third block and moving every
// fifth leaves gaps in its probe runs that later lookups must see past.
TEST(GlobalMemory, HandlesByAddressAcrossManyBlocks) {
  constexpr int kBlocks = 5000;
  std::vector<HGLOBAL> handles;
  std::vector<void*> addresses;
  for (int i = 0; i < kBlocks; ++i) {
    // Sizes run from 8 to 47 bytes, so the later growth to 4096 is far beyond what a block has in
    // place.
    handles.push_back(GlobalAlloc(GMEM_MOVEABLE, 8 + i % 40));
    ASSERT_NE(handles.back(), 0u);
    addresses.push_back(GlobalDeref(handles.back()));
  }
  for (int i = 0; i < kBlocks; ++i) {
    if (i % 3 == 0) {
      GlobalFree(handles[i]);
    } else if (i % 5 == 0) {
      void* old = addresses[i];
      ASSERT_EQ(GlobalReAlloc(handles[i], 4096, GMEM_MOVEABLE), handles[i]);
      addresses[i] = GlobalDeref(handles[i]);
      EXPECT_NE(addresses[i], old);
    }
  }
  for (int i = 0; i < kBlocks; ++i) {
    // Freed blocks are left out because the heap may have given their old address to a block that
    // was moved.
    if (i % 3 == 0) continue;
    EXPECT_EQ(GlobalHandle(addresses[i]), handles[i]) << i;
  }
  for (int i = 0; i < kBlocks; ++i) {
    if (i % 3 != 0) GlobalFree(handles[i]);
  }
  int found = 0;
  for (void* p : addresses) found += GlobalHandle(p) != 0;
  EXPECT_EQ(found, 0) << "freed blocks name no handle";
}

TEST(GlobalMemory, StaleAndForeignHandlesFail) {
  HGLOBAL h = GlobalAlloc(GHND, 8);
  GlobalFree(h);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
  // GlobalFree returns 0 on success and the handle itself on failure, so a second free of the same
  // handle reports h.
  EXPECT_EQ(GlobalFree(h), h);
  HGLOBAL reused = GlobalAlloc(GHND, 8);
  EXPECT_NE(reused, h) << "a freed slot comes back under another generation";
  EXPECT_EQ(GlobalLock(0x12345678u), nullptr);
  GlobalFree(reused);
}

TEST(GlobalMemory, DiscardKeepsHandle) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 32);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDABLE);
  // Size 0 on an unlocked moveable block discards its memory but keeps the handle valid, unlike
  // GlobalFree.
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalReAlloc(h, 16, GMEM_MOVEABLE), h) << "a discarded block can be brought back";
  EXPECT_FALSE(GlobalFlags(h) & GMEM_DISCARDED);
  GlobalFree(h);
}

// Zero-init must hold for memory the heap hands back after someone dirtied it, small blocks and large
// ones alike (large ones come from a different source in the C library), and for a discarded block
// brought back with the flag.
TEST(GlobalMemory, ZeroInitOverReusedMemory) {
  for (size_t size : {size_t{1}, size_t{24}, size_t{4096}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(dirty, 0u);
    std::memset(GlobalDeref(dirty), 0xA5, size);
    GlobalFree(dirty);
    HGLOBAL h = GlobalAlloc(GHND, size);
    ASSERT_NE(h, 0u);
    const auto* p = static_cast<const uint8_t*>(GlobalDeref(h));
    EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size));
    // Dirtied again before the discard, so memory that comes back unchanged would show up in the
    // count of zero bytes.
    std::memset(GlobalDeref(h), 0xA5, size);
    ASSERT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
    ASSERT_EQ(GlobalReAlloc(h, size, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    p = static_cast<const uint8_t*>(GlobalDeref(h));
    EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size)) << "brought back from discarded";
    GlobalFree(h);
  }
}
