/*
 * Exercises a growable byte array kept in one memory block, with the strings in it named by
 * offset. The expected values show the layout: an 8-byte header whose second little-endian word
 * holds the used length, header included, followed by the contents. Offsets count from the start
 * of the block, so the first string is at 8, and 0 is free to mean failure or, as a position, the
 * end. Locks are counted, and the tests pair each successful lock or data request with an unlock
 * before the array is freed or detached.
 */
#include "base/wbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "platform/mem.h"

namespace {

std::string Read(ByteArray* a, uint32_t offset, uint32_t size = 64) {
  // The X fill shows up in the result if the read fails to write a terminator.
  std::string buffer(size, 'X');
  ByteArrayReadString(a, offset, buffer.data(), size);
  return buffer.c_str();
}

}  // namespace

TEST(ByteArray, NewAppendAndReadStrings) {
  ByteArray a;
  ASSERT_EQ(ByteArrayNew(&a, 0), 1);
  EXPECT_EQ(ByteArrayIsCreated(&a), 1);
  EXPECT_EQ(MemSize(a.handle), 2056);
  EXPECT_EQ(ByteArrayUsedLength(&a), 8u);
  // "abc" takes 4 bytes with its terminator, so the used length goes from 8 to 12; "hello" takes 6
  // and ends at 18.
  EXPECT_EQ(ByteArrayAppendString(&a, "abc", 0), 8u);
  EXPECT_EQ(ByteArrayUsedLength(&a), 12u);
  EXPECT_EQ(ByteArrayAppendString(&a, "hello", 0), 12u);
  EXPECT_EQ(Read(&a, 8), "abc");
  EXPECT_EQ(Read(&a, 12), "hello");
  EXPECT_EQ(Read(&a, 13), "ello");
  EXPECT_EQ(Read(&a, 12, 3), "he") << "cut to the buffer";
  EXPECT_EQ(Read(&a, 3), "") << "offsets below the header name nothing";
  EXPECT_EQ(Read(&a, 18), "") << "at the used length";
  EXPECT_EQ(Read(&a, 5000), "");

  // Inserting before an existing string moves the later ones up.
  EXPECT_EQ(ByteArrayAppendString(&a, "xy", 12), 12u);
  EXPECT_EQ(Read(&a, 12), "xy");
  EXPECT_EQ(Read(&a, 15), "hello");
  EXPECT_EQ(ByteArrayUsedLength(&a), 21u);

  uint8_t* p = nullptr;
  // Second argument 0 gives the contents alone, 21 - 8 = 13 bytes; 1 gives the block from its
  // header, 21 bytes.
  EXPECT_EQ(ByteArrayData(&a, 0, &p), 13u);
  EXPECT_EQ(std::memcmp(p, "abc\0xy\0hello", 13), 0);
  ByteArrayUnlock(&a);
  EXPECT_EQ(ByteArrayData(&a, 1, &p), 21u);
  EXPECT_EQ(LoadU32LE(p), 0u);
  EXPECT_EQ(LoadU32LE(p + 4), 21u);
  ByteArrayUnlock(&a);
  EXPECT_EQ(a.locks, 0);
  ByteArrayFree(&a);
  EXPECT_EQ(ByteArrayIsCreated(&a), 0);
  EXPECT_EQ(ByteArrayIsCreated(nullptr), 0);
}

TEST(ByteArray, NewCopiesASourceBlock) {
  MemHandle source = MemNewCopy("pool", 4);
  ByteArray a;
  ASSERT_EQ(ByteArrayNew(&a, source), 1);
  EXPECT_EQ(MemSize(a.handle), 4 + 2056);
  EXPECT_EQ(ByteArrayUsedLength(&a), 12u);
  uint8_t* p = nullptr;
  ASSERT_EQ(ByteArrayData(&a, 0, &p), 4u);
  EXPECT_EQ(std::memcmp(p, "pool", 4), 0);
  ByteArrayUnlock(&a);
  EXPECT_NE(MemSize(source), 0) << "the source is not freed";
  MemFree(source);

  MemHandle h = ByteArrayDetach(&a);
  EXPECT_EQ(ByteArrayIsCreated(&a), 0);
  ByteArray b;
  // The used length travels in the block's header, so b finds the 12 bytes without being told. b
  // now owns the block, and only b is freed.
  EXPECT_EQ(ByteArrayAttach(&b, h), 0);
  EXPECT_EQ(ByteArrayUsedLength(&b), 12u);
  ByteArrayFree(&b);
}

TEST(ByteArray, ReplaceGrowsWithSpareRoomAndShrinks) {
  ByteArray a;
  ByteArrayNew(&a, 0);
  // Adding 2,048 to 8 reaches exactly the block size of 2,056, which is already enough to make it
  // grow.
  EXPECT_EQ(ByteArrayReplace(&a, 0, 0, 2048), 8u);
  EXPECT_EQ(ByteArrayUsedLength(&a), 2056u);
  EXPECT_EQ(MemSize(a.handle), 2056 + 2048 + 2048) << "reaching the block size grows it by the need + 2,048";
  EXPECT_EQ(ByteArrayReplace(&a, 9000, 0, 1), 0u) << "a position past the used length";
  EXPECT_EQ(ByteArrayReplace(&a, 8, 2040, 0), 8u);
  EXPECT_EQ(ByteArrayUsedLength(&a), 16u);
  // Only 16 - 10 = 6 bytes lie behind the position, so the 100 is cut to 6.
  EXPECT_EQ(ByteArrayReplace(&a, 10, 100, 0), 10u) << "the old length is cut to the contents";
  EXPECT_EQ(ByteArrayUsedLength(&a), 10u);

  // A growth that fails leaves the array and its lock count.
  ByteArrayLock(&a);
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(ByteArrayReplace(&a, 0, 0, 10000), 0u);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(a.locks, 1);
  EXPECT_NE(a.data, nullptr);
  ByteArrayUnlock(&a);
  EXPECT_EQ(ByteArrayUsedLength(&a), 10u);

  // Growing while locked keeps the lock and refreshes the address.
  ByteArrayLock(&a);
  EXPECT_EQ(ByteArrayAppendString(&a, std::string(5000, 'q').c_str(), 0), 10u);
  EXPECT_EQ(a.locks, 1);
  EXPECT_EQ(a.data, MemDeref(a.handle));
  ByteArrayUnlock(&a);
  // The 5,000 letters start at 10, so the last one is at 5009.
  EXPECT_EQ(Read(&a, 5009), "q");
  ByteArrayFree(&a);
}

TEST(ByteArray, SetSizeKeepsTheLockState) {
  ByteArray a;
  ByteArrayNew(&a, 0);
  ByteArrayAppendString(&a, "abcdef", 0);
  EXPECT_EQ(ByteArraySetSize(&a, 2056), 1);
  ByteArrayLock(&a);
  EXPECT_EQ(ByteArraySetSize(&a, 10000), 1);
  EXPECT_EQ(a.data, MemDeref(a.handle));
  EXPECT_EQ(a.data[9999], 0) << "added bytes are zero";
  ByteArrayUnlock(&a);
  EXPECT_EQ(ByteArraySetSize(&a, 12), 1);
  EXPECT_EQ(ByteArrayUsedLength(&a), 12u) << "a cut below the used length cuts the contents";
  // Bytes 8 to 11 remain, which is "abcd" without its terminator; the read still ends there.
  EXPECT_EQ(Read(&a, 8), "abcd");
  // 4 bytes could not hold the 8-byte header, so the call is refused.
  EXPECT_EQ(ByteArraySetSize(&a, 4), 0);
  ByteArrayFree(&a);
}

TEST(ByteArray, AttachedBlocksWithBadLengthsStayInside) {
  // A used length past the block is cut to the block; one below the header is the empty contents.
  MemHandle h = MemAlloc(12, kMemMovableZero);
  uint8_t* p = static_cast<uint8_t*>(MemDeref(h));
  StoreU32LE(p + 4, 0xFFFFFFF0u);
  std::memcpy(p + 8, "abcd", 4);  // no terminator
  ByteArray a;
  ByteArrayAttach(&a, h);
  EXPECT_EQ(ByteArrayUsedLength(&a), 12u);
  EXPECT_EQ(Read(&a, 8), "abcd");
  EXPECT_EQ(Read(&a, 11), "d");
  ByteArrayLock(&a);
  StoreU32LE(a.data + 4, 3);
  ByteArrayUnlock(&a);
  EXPECT_EQ(ByteArrayUsedLength(&a), 8u);
  EXPECT_EQ(Read(&a, 8), "");
  ByteArrayFree(&a);

  ByteArray small;
  ByteArrayAttach(&small, MemAlloc(4, kMemMovableZero));
  EXPECT_EQ(ByteArrayUsedLength(&small), 0u);
  EXPECT_EQ(ByteArrayAppendString(&small, "x", 0), 0u);
  // A non-null start value proves that the failed call itself clears the pointer.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(ByteArrayData(&small, 0, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(small.locks, 0);
  ByteArrayFree(&small);

  ByteArray none{};
  EXPECT_EQ(ByteArrayReplace(&none, 0, 0, 4), 0u);
  EXPECT_EQ(Read(&none, 8), "");
}
