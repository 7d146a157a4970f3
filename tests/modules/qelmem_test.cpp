/*
 * Exercises the block allocator and the symbol table through their calls, and reads raw memory to
 * check what those calls leave behind. HeaderOf and ExpectChunksTile depend on the layout of
 * chunks and block headers, so a change of layout must be made here as well. The allocator tests
 * go from exact sizes through splitting to a seeded random run, then to a parent that serves a
 * child. The last test checks that equal names share one pointer.
 */
#include "modules/qelmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The header starts 16 bytes before the user pointer. For a block inside a chunk it holds the size
// with the header included, negative while in use and positive while free.
int64_t HeaderOf(const void* user) { return *reinterpret_cast<const int64_t*>(static_cast<const uint8_t*>(user) - 16); }

// Walks every chunk's blocks from its first to its end: they must tile the chunk exactly.
void ExpectChunksTile(const QelAllocator* a) {
  // A chunk keeps the link to the next one at offset 0 and its own size at 8, so blocks start at
  // 16. A zero header would hold the loop at one offset forever, so it ends the walk. The ASSERT
  // returns from this helper alone; the calling test goes on.
  for (uint8_t* c = a->chunks; c; c = *reinterpret_cast<uint8_t**>(c)) {
    const int64_t size = *reinterpret_cast<int64_t*>(c + 8);
    int64_t at = 16;
    while (at < size) {
      const int64_t h = *reinterpret_cast<int64_t*>(c + at);
      ASSERT_NE(h, 0) << "a hole inside a chunk at " << at;
      const int64_t n = h < 0 ? -h : h;
      ASSERT_EQ(n % 16, 0);
      at += n;
    }
    EXPECT_EQ(at, size);
  }
}

TEST(QelAllocator, BoundariesOfTheBlockSizes) {
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->chunk_size, 65536);
  EXPECT_EQ(a->large_threshold, 4096);
  struct Case {
    size_t size;
    int64_t header;  // 0: a system block of its own
  };
  // A block is the size rounded up to 16 plus a 16-byte header; at 4096 bytes it is a block of its own.
  const Case cases[] = {{0, -16}, {1, -32}, {16, -32}, {17, -48}, {4064, -4080}, {4065, 0}, {4080, 0}, {100000, 0}};
  for (const Case& c : cases) {
    void* p = QelAlloc(a, c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.size;
    EXPECT_EQ(HeaderOf(p), c.header) << c.size;
    std::memset(p, 0xAB, c.size);
    QelFree(a, p);
  }
  // Rounding either of these two sizes up to 16 wraps to 0, which would pass for an empty request.
  EXPECT_EQ(QelAlloc(a, SIZE_MAX), nullptr);
  EXPECT_EQ(QelAlloc(a, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(QelAlloc(a, 0x7FFFFFFF), nullptr);
  ExpectChunksTile(a);
  QelAllocatorRelease(a);
}

TEST(QelAllocator, SplitsFromTheEndAndGivesSmallRemaindersWhole) {
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  void* first = QelAlloc(a, 100);  // block of 128 from the end of the chunk's one free block
  uint8_t* chunk = a->chunks;
  // 100 rounds up to 112 and the header makes it 128, so the header sits at offset 65536 - 128 =
  // 65408.
  EXPECT_EQ(static_cast<uint8_t*>(first) - 16, chunk + 65536 - 128);
  void* second = QelAlloc(a, 100);
  EXPECT_EQ(static_cast<uint8_t*>(second) + 128, static_cast<uint8_t*>(first)) << "the rover serves the next";
  ExpectChunksTile(a);
  QelAllocatorRelease(a);
}

TEST(QelAllocator, ARemainderTooSmallForABlockIsGivenWithTheBlock) {
  // A chunk of 160 bytes holds one free block of 144.
  struct Case {
    size_t size;
    int64_t used, left;
  };
  // 96 + 16 = 112 leaves 32 of the 144, enough for a free block, which stays at the chunk's start.
  // 100 rounds to 112 and needs 128; the 16 left over go with it, so the block is 144 and its own
  // header is the one read at offset 16.
  const Case cases[] = {{96, -112, 32}, {100, -144, -144}, {112, -144, -144}, {128, -144, -144}};
  for (const Case& c : cases) {
    QelAllocator* a = NewQelAllocator(160, 4096, nullptr, 0);
    void* p = QelAlloc(a, c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeaderOf(p), c.used) << c.size;
    EXPECT_EQ(*reinterpret_cast<int64_t*>(a->chunks + 16), c.left) << c.size;
    ExpectChunksTile(a);
    QelAllocatorRelease(a);
  }
}

TEST(QelAllocator, SeededStressKeepsChunksTiledAndAreasZeroed) {
  // With a threshold of 1024 and sizes up to 1999, the run mixes chunk blocks with system blocks.
  QelAllocator* a = NewQelAllocator(4096, 1024, nullptr, 0);
  std::mt19937 rng(12345);
  std::vector<std::pair<uint8_t*, size_t>> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const size_t size = rng() % 3 == 0 ? rng() % 2000 : rng() % 64;
      auto* p = static_cast<uint8_t*>(QelAlloc(a, size));
      ASSERT_NE(p, nullptr);
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << "given out zeroed";
      // The | 1 keeps the fill byte from being 0, as at step 256, so an area reused without
      // clearing is noticed.
      std::memset(p, static_cast<int>(step & 0xFF) | 1, size);
      live.emplace_back(p, size);
    } else {
      size_t i = rng() % live.size();
      QelFree(a, live[i].first);
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 1000 == 0) ExpectChunksTile(a);
  }
  // No two live areas overlap.
  std::sort(live.begin(), live.end());
  // After the sort by address, comparing neighbours is enough.
  for (size_t i = 1; i < live.size(); ++i) ASSERT_LE(live[i - 1].first + live[i - 1].second, live[i].first);
  ExpectChunksTile(a);
  QelAllocatorRelease(a);
}

TEST(QelAllocator, ParentServesEverythingAndReleaseLeavesTheDeadTable) {
  QelAllocator* parent = NewQelAllocator(0, 0, nullptr, 0);
  QelAllocator* child = NewQelAllocator(0, 0, parent, 0);
  // One count is the creator's and one is held by the child, which gives it back when released.
  EXPECT_EQ(parent->count, 2);
  void* p = QelAlloc(child, 40);
  EXPECT_TRUE(QelAllocatorOwns(parent, p));
  EXPECT_EQ(child->chunks, nullptr);
  QelFree(child, p);
  void* out = reinterpret_cast<void*>(1);
  QelGuid any{};
  EXPECT_EQ(QelCall(child, 0, &any, &out), kQelNoInterface) << "the parent has no interfaces either";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QelAllocatorRelease(child), 0u);
  EXPECT_EQ(parent->count, 1);
  QelAllocatorRelease(parent);
  // Built by hand on the stack, so the dead table can be called without touching freed memory.
  QelObject stale{kQelDeadTable};
  for (int slot = 0; slot < 29; ++slot) EXPECT_EQ(QelCall(&stale, slot), kQelDeadObject) << slot;
}

TEST(QelSymbols, NamesInternByIdentityUpTo260Bytes) {
  QelSymbolTable* t = nullptr;
  ASSERT_EQ(NewQelSymbolTable(&t), kQelOk);
  const char* a = InternName(t, "DirSpec");
  std::string copy = "DirSpec";
  EXPECT_EQ(InternName(t, copy.c_str()), a);
  EXPECT_EQ(InternName(t, a), a) << "an interned pointer comes back unchanged";
  struct Case {
    size_t characters;
    bool interned;
  };
  // The limit counts the NUL: 259 characters make 260 bytes and pass, 260 make 261 and are
  // refused.
  for (const Case& c : {Case{258, true}, Case{259, true}, Case{260, false}, Case{261, false}}) {
    std::string name(c.characters, 'n');
    EXPECT_EQ(InternName(t, name.c_str()) != nullptr, c.interned) << c.characters + 1 << " bytes";
  }
  EXPECT_EQ(SymbolFindOrAdd(t, "x", 0), nullptr);
  // Values and the id index, rebuilt after each new name.
  SymbolSetValue(t, "one", 4, 1);
  SymbolSetValue(t, "two", 4, 2);
  EXPECT_STREQ(SymbolLookupById(t, 2), "two");
  const char* three = SymbolSetValue(t, "three", 6, 3);
  // Must be checked before the next lookup by id, since that builds the index again.
  EXPECT_EQ(t->index, nullptr) << "a new name drops the index";
  EXPECT_EQ(SymbolLookupById(t, 3), three);
  EXPECT_EQ(SymbolLookupById(t, 4), nullptr);
  uint32_t v = 0;
  EXPECT_EQ(SymbolGetValue(t, "two", &v), SymbolLookupById(t, 2));
  EXPECT_EQ(v, 2u);
  FreeQelSymbolTable(&t);
  EXPECT_EQ(t, nullptr);
}

}  // namespace
