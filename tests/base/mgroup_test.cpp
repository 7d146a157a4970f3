/*
 * Checks property blocks: runs of tagged entries kept in one movable memory block. An entry is a
 * tag word, a length word and its bytes padded to an even count, and a zero tag word ends the run.
 * Tests write through the handle-based calls, then compare the raw bytes with those PropBlockBytes
 * builds, or read through a pointer and size. Readers and writers walk from the start, so a
 * damaged entry hides what follows it from readers and makes writers refuse the block.
 */
#include "base/mgroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mem.h"
#include "tests/support/propblock_bytes.h"

using testsupport::PropBlockBytes;

namespace {

// The used bytes of a block that walks to its terminator, else all of its bytes. (The memory layer
// keeps at least 8 bytes after a resize, so a block's size can exceed its used size.)
std::vector<uint8_t> Contents(MemHandle h) {
  // The lock keeps the address steady while the bytes are copied out. A used size of 0 means the
  // walk failed, and then the whole block is returned so that damaged blocks can be compared too.
  MemLockGuard lock(h);
  auto* p = lock.as<uint8_t>();
  uint32_t used = PropBlockUsedSize(p, MemSize(h));
  return std::vector<uint8_t>(p, p + (used ? used : MemSize(h)));
}

// A block of exactly these bytes, so that AddressSanitizer sees any read past its end.
MemHandle BlockOf(const std::vector<uint8_t>& bytes) {
  return MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Owns one block for the length of a test. PropSet is given the address of h, so the destructor
// frees whichever handle h holds at the end.
struct Block {
  explicit Block(MemHandle handle = PropBlockNew()) : h(handle) {}
  ~Block() { MemFree(h); }
  MemHandle h;
};

// Turns simulated allocation failures off again however the test is left. Declared first in a
// test, it is destroyed last.
struct FailureReset {
  ~FailureReset() { plat::test::FailAllocationsAfter(-1); }
};

}  // namespace

TEST(PropBlock, AddResizeAndDeleteKeepTheStoredLayout) {
  Block b;
  // An empty block is just its terminator, 2 bytes.
  EXPECT_EQ(Contents(b.h), PropBlockBytes({}));
  EXPECT_TRUE(PropBlockIsEmpty(b.h));

  ASSERT_EQ(PropSetH(b.h, 5, "abc", 3), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{5, "abc"}}));
  // 2 for the tag, 2 for the length, 3 bytes and 1 of padding, then the 2-byte terminator.
  EXPECT_EQ(MemSize(b.h), 10);
  EXPECT_FALSE(PropBlockIsEmpty(b.h));

  ASSERT_EQ(PropSetH(b.h, 5, "abcd", 4), 1);  // same even length: only the length word
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{5, "abcd"}}));
  ASSERT_EQ(PropSetH(b.h, 5, "abcde", 5), 1);
  EXPECT_EQ(MemSize(b.h), 12);
  // Null data with length 0 deletes the entry; null data with a length resizes it, as the next
  // test shows.
  ASSERT_EQ(PropSetH(b.h, 5, nullptr, 0), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({}));
  EXPECT_EQ(PropSetH(b.h, 5, nullptr, 0), 1) << "deleting an absent tag succeeds";
  // Tag 0 is the terminator, so an entry stored under it would end the block early.
  EXPECT_EQ(PropSetH(b.h, 0, "x", 1), 0);
}

TEST(PropBlock, EntriesKeepTheirPlaceWhenResized) {
  Block b;
  ASSERT_EQ(PropSetString(b.h, 1, "one"), 1);
  ASSERT_EQ(PropSetH(b.h, 2, "tw", 2), 1);
  ASSERT_EQ(PropSetString(b.h, 3, "three"), 1);
  // The middle entry grows from 2 to 12 bytes, so the third one and the terminator have to move up
  // by 10 without changing.
  ASSERT_EQ(PropSetH(b.h, 2, "second entry", 12), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{1, std::string("one\0", 4)}, {2, "second entry"},
                                           {3, std::string("three\0", 6)}}));
  ASSERT_EQ(PropSetH(b.h, 2, "2", 1), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{1, std::string("one\0", 4)}, {2, "2"}, {3, std::string("three\0", 6)}}));
  ASSERT_EQ(PropDelete(b.h, 1), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{2, "2"}, {3, std::string("three\0", 6)}}));
  ASSERT_EQ(PropSetString(b.h, 3, ""), 1) << "an empty string deletes";
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{2, "2"}}));

  // Null data: kept bytes stay, and a grown entry does not expose stale memory.
  ASSERT_EQ(PropSetH(b.h, 2, nullptr, 6), 1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{2, std::string("2\0\0\0\0\0", 6)}}));
}

TEST(PropBlock, SizeLimits) {
  // One byte more than the longest value accepted, so both sides of the length limit come from the
  // same buffer.
  std::vector<uint8_t> big(65499, 'x');
  Block b;
  EXPECT_EQ(PropSet(&b.h, 9, big.data(), 65499, 1), 0) << "longer than a tag can hold";
  EXPECT_EQ(PropSet(&b.h, 9, big.data(), 65498, 0), 0) << "the block would reach 65,504 bytes";
  EXPECT_EQ(MemSize(b.h), 2);
  // 4 bytes of header, 65,498 of data and the 2-byte terminator make 65,504, which is accepted
  // only with the last argument set.
  ASSERT_EQ(PropSet(&b.h, 9, big.data(), 65498, 1), 1);
  EXPECT_EQ(MemSize(b.h), 65504);
  EXPECT_EQ(PropSetH(b.h, 10, "a", 1), 0) << "growing a large block needs the large flag";
  EXPECT_EQ(PropSetH(b.h, 9, "a", 1), 1) << "shrinking it does not";
  // 4 + 1 + 1 of padding + 2.
  EXPECT_EQ(MemSize(b.h), 8);

  // Resizing in place counts only the growth against the limit.
  Block c;
  std::vector<uint8_t> part(65497, 'y');
  ASSERT_EQ(PropSetH(c.h, 1, part.data(), 65490), 1);  // 65,496 bytes
  // 65,497 is padded to 65,498, which gives 65,504 in all and is refused. The next length, 65,496,
  // adds just 6 bytes to the present 65,496 and fits at 65,502; counting the whole new entry on
  // top of the old block would refuse it.
  EXPECT_EQ(PropSetH(c.h, 1, part.data(), 65497), 0) << "65,504 bytes";
  EXPECT_EQ(MemSize(c.h), 65496);
  EXPECT_EQ(PropSetH(c.h, 1, part.data(), 65496), 1);
  EXPECT_EQ(MemSize(c.h), 65502);
}

TEST(PropBlock, Reading) {
  Block b;
  ASSERT_EQ(PropSetString(b.h, 4, "hello"), 1);
  ASSERT_EQ(PropSetH(b.h, 6, "xyz", 3), 1);
  // Held to the end of the test, because p and the pointers found through it are good only while
  // the block cannot move.
  MemLockGuard lock(b.h);
  const void* p = lock.get();
  uint32_t n = MemSize(b.h);

  EXPECT_EQ(PropBlockUsedSize(p, n), n);
  EXPECT_EQ(PropBlockUsedSize(nullptr, 0), 0u);
  // Strings are stored with their NUL, so "hello" has length 6.
  EXPECT_EQ(PropGetLength(p, n, 4), 6u);
  EXPECT_EQ(PropGetLength(p, n, 8), 0u);
  EXPECT_EQ(PropGetLength(nullptr, 0, 4), 0u);
  // The result points at the entry's header, not its data: tag 4 takes 4 + 6 bytes, so tag 6
  // starts at offset 10.
  EXPECT_EQ(PropFind(p, n, 6), static_cast<const uint8_t*>(p) + 10);

  char s[8];
  EXPECT_EQ(PropGetString(p, n, 4, s, sizeof s), 5u);
  EXPECT_STREQ(s, "hello");
  // With room for 4, the text is cut to 3 characters and still ends in a NUL.
  EXPECT_EQ(PropGetString(p, n, 4, s, 4), 3u);
  EXPECT_STREQ(s, "hel");
  EXPECT_EQ(PropGetString(p, n, 6, s, sizeof s), 2u) << "a string stored without its NUL loses its last byte";
  std::memset(s, 'q', sizeof s);
  EXPECT_EQ(PropGetString(p, n, 99, s, sizeof s), 0u);
  EXPECT_EQ(s[0], 0);

  uint8_t buf[6];
  std::memset(buf, 0xEE, sizeof buf);
  // The bytes after the value are zeroed up to the buffer size, so no old content is left in them.
  EXPECT_EQ(PropGetData(p, n, 6, buf, sizeof buf), 3u);
  EXPECT_EQ(std::memcmp(buf, "xyz\0\0\0", 6), 0);
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(PropGetData(p, n, 4, buf, 5), 0u) << "too long for the buffer";
  EXPECT_EQ(std::memcmp(buf, "\0\0\0\0\0\xEE", 6), 0) << "the whole buffer is cleared, nothing beyond it";
}

TEST(PropBlock, HandlesAndLocks) {
  FailureReset reset;
  Block b;
  ASSERT_EQ(PropSetH(b.h, 3, "data", 4), 1);

  // Three outcomes to tell apart: 0 for an absent tag, kPropNoMemory for a failed allocation,
  // otherwise a new block that the caller must free.
  MemHandle copy = PropGetHandle(b.h, 3);
  ASSERT_NE(copy, 0u);
  ASSERT_NE(copy, kPropNoMemory);
  EXPECT_EQ(MemSize(copy), 4);
  EXPECT_EQ(std::memcmp(MemDeref(copy), "data", 4), 0);
  EXPECT_EQ(PropGetHandle(b.h, 4), 0u);
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(PropGetHandle(b.h, 3), kPropNoMemory);
  EXPECT_EQ(PropSetH(b.h, 7, "grow", 4), 0) << "a failed resize refuses";
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(Contents(b.h), PropBlockBytes({{3, "data"}}));

  // Starts at 99 so that the check sees the length being cleared for an absent tag. No unlock
  // follows a null result.
  uint32_t len = 99;
  EXPECT_EQ(PropLockData(b.h, 4, &len), nullptr);
  EXPECT_EQ(len, 0u);
  uint8_t* d = PropLockData(b.h, 3, &len);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(std::memcmp(d, "data", 4), 0);
  PropUnlockData(b.h, d);
  // Every lock was given back: a locked block could not grow.
  EXPECT_EQ(PropSetH(b.h, 8, "more bytes", 10), 1);

  // From another block: null deletes, a discarded source or a length past its end refuses.
  EXPECT_EQ(PropSetFromHandle(b.h, 9, copy, 4), 1);
  EXPECT_EQ(PropGetLength(MemDeref(b.h), MemSize(b.h), 9), 4u);
  // The source holds 4 bytes, so a length of 5 is refused.
  EXPECT_EQ(PropSetFromHandle(b.h, 9, copy, 5), 0);
  EXPECT_EQ(PropSetFromHandle(b.h, 9, 0, 4), 1);
  EXPECT_EQ(PropGetLength(MemDeref(b.h), MemSize(b.h), 9), 0u);
  // Discarding drops the memory but keeps the handle, which still has to be freed at the end.
  ASSERT_EQ(plat::GlobalReAlloc(copy, 0, plat::GMEM_MOVEABLE), copy);  // discard it
  EXPECT_EQ(PropSetFromHandle(b.h, 9, copy, 4), 0);
  MemFree(copy);
}

namespace {

struct Visit {
  std::vector<uint16_t> tags;
  uint16_t stop_at = 0;
};

// Returns nonzero to go on and 0 to stop. The default stop_at of 0 never matches, since 0 is not a
// tag an entry can have.
int Visitor(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* v = static_cast<Visit*>(context);
  v->tags.push_back(tag);
  if (length > 0 && tag == 2) {
    data[0] = 'Z';
    *changed = 4;
  }
  if (tag == 3) *changed |= 1;
  return tag != v->stop_at;
}

}  // namespace

TEST(PropBlock, Enumerate) {
  Block b;
  for (uint16_t t : {2, 3, 7, 9}) ASSERT_EQ(PropSetH(b.h, t, "ab", 2), 1);
  Visit v;
  uint32_t changed = 77;
  EXPECT_EQ(PropEnumerateH(b.h, Visitor, &v, &changed), 0);
  EXPECT_EQ(v.tags, (std::vector<uint16_t>{2, 3, 7, 9}));
  // Tag 2 sets 4 and tag 3 adds 1, so flags from earlier entries survive the later calls.
  EXPECT_EQ(changed, 5u);
  EXPECT_EQ(PropGetLength(MemDeref(b.h), MemSize(b.h), 2), 2u);
  // The callback gets the stored bytes themselves: its write lands at offset 4, right after the
  // first entry's header.
  EXPECT_EQ(static_cast<uint8_t*>(MemDeref(b.h))[4], 'Z');

  Visit stop;
  stop.stop_at = 7;
  // A walk that is stopped returns the tag it stopped at; one that runs to the end returns 0.
  EXPECT_EQ(PropEnumerateH(b.h, Visitor, &stop, &changed), 7);
  EXPECT_EQ(stop.tags, (std::vector<uint16_t>{2, 3, 7}));
}

TEST(PropBlock, HostileBlocksNeverReadPastTheirEnd) {
  auto good = PropBlockBytes({{1, "ab"}, {2, "cde"}});
  auto no_end = PropBlockBytes({{1, "ab"}, {2, "cde"}}, false);
  auto long_len = good;
  // Offset 8 is the low byte of the second length: the first entry takes 4 + 2 bytes and the
  // second tag 2 more.
  long_len[8] = 0x40;  // tag 2 claims 64 bytes
  auto odd_cut = PropBlockBytes({{1, "ab"}, {2, "cde"}}, false);
  odd_cut.pop_back();  // the pad byte is gone too
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t readable;  // entries that lie wholly inside the block before the fault
  } cases[] = {
      {"no terminator", no_end, 2},
      {"length past the end", long_len, 1},
      {"pad and terminator cut off", odd_cut, 2},
      {"half a header", {1, 0, 5}, 0},
      {"one byte", {1}, 0},
      {"huge length", {1, 0, 0xFF, 0xFF, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Block b(BlockOf(c.bytes));
    // Declared after b, so the lock is given back before the block is freed.
    MemLockGuard lock(b.h);
    const void* p = lock.get();
    uint32_t n = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(PropBlockUsedSize(p, n), 0u);
    EXPECT_EQ(PropFind(p, n, 3), nullptr) << "a search that reaches the fault finds nothing";
    // A search ends at its match, so an entry ahead of the fault is still found although the block
    // as a whole does not walk.
    EXPECT_EQ(PropGetLength(p, n, 1), c.readable >= 1 ? 2u : 0u);
    EXPECT_EQ(PropGetLength(p, n, 2), c.readable >= 2 ? 3u : 0u);
    char s[80];
    EXPECT_EQ(PropGetString(p, n, 2, s, sizeof s), c.readable >= 2 ? 2u : 0u);
    Visit v;
    uint32_t changed = 0;
    EXPECT_EQ(PropEnumerate(const_cast<void*>(p), n, Visitor, &v, &changed), 0);
    EXPECT_EQ(v.tags.size(), c.readable);
  }
  // Fresh copies, because the walk above let Visitor write into the blocks it could read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Block b(BlockOf(c.bytes));
    EXPECT_EQ(PropSetH(b.h, 4, "new", 3), 0) << "writers refuse a block they cannot walk";
    EXPECT_EQ(PropDelete(b.h, 1), 0);
    EXPECT_EQ(Contents(b.h), c.bytes);
    EXPECT_TRUE(PropBlockIsEmpty(b.h));
  }
  // The good block walks in full.
  Block g(BlockOf(good));
  EXPECT_EQ(PropBlockUsedSize(MemDeref(g.h), MemSize(g.h)), good.size());
  EXPECT_EQ(PropGetLength(MemDeref(g.h), MemSize(g.h), 2), 3u);
}
