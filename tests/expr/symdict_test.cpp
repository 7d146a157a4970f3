/*
 * Checks a dictionary that numbers names from 1 in order of arrival and finds them again in
 * whatever case they are written. The fixture creates the shared dictionary behind InternSymbol
 * and SymbolName, and fails if freeing it leaves memory blocks behind. Separate SymbolDictionary
 * objects show the two blocks being handed to a caller and taken over by another dictionary. The
 * reserved titles are checked on their own.
 */
#include "expr/symdict.h"

#include <gtest/gtest.h>

#include <cstring>

#include "expr/title.h"
#include "platform/mem.h"

namespace {

class SymbolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the first Init, so a second Init that allocated over the first would show up
    // in TearDown.
    blocks_ = plat::test::LiveBlockCount();
    ASSERT_EQ(InitSymbolDictionary(), 0);
    EXPECT_EQ(InitSymbolDictionary(), 0);  // already there
  }
  void TearDown() override {
    FreeSymbolDictionary();
    EXPECT_EQ(plat::test::LiveBlockCount(), blocks_);
  }
  size_t blocks_ = 0;
};

TEST_F(SymbolTest, CaseKeepsTheFirstSpelling) {
  uint32_t a = InternSymbol("Apple", 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(InternSymbol("APPLE", 0), a);
  EXPECT_EQ(InternSymbol("pear", 0), 2u);
  char name[64];
  ASSERT_EQ(SymbolName(a, name, sizeof name), 1);
  EXPECT_STREQ(name, "Apple");
  EXPECT_EQ(SymbolName(99, name, sizeof name), 0);
  EXPECT_EQ(InternSymbol("", 0), 0u);
  EXPECT_EQ(InternSymbol(nullptr, 0), 0u);
}

TEST_F(SymbolTest, NamePartOnly) {
  // With 1 as second argument only the leading name is taken: "two words" is stored as "two",
  // while a leading blank or digit gives 0.
  EXPECT_EQ(InternSymbol(" lead", 1), 0u);
  EXPECT_EQ(InternSymbol("9lives", 1), 0u);
  uint32_t two = InternSymbol("two words", 1);
  EXPECT_EQ(InternSymbol("two", 0), two);
  uint32_t whole = InternSymbol("two words", 0);
  EXPECT_NE(whole, two);
  char name[64];
  SymbolName(whole, name, sizeof name);
  EXPECT_STREQ(name, "two words");
}

TEST_F(SymbolTest, DetachAndAttach) {
  MemHandle store = 0, names = 0;
  uint32_t store_size = 0, names_size = 0;
  {
    SymbolDictionary temp;
    EXPECT_EQ(temp.AddName("alpha"), 1u);
    EXPECT_EQ(temp.AddName("Beta"), 2u);
    // The handles now belong to the caller: temp finds nothing any more, and the blocks must
    // outlive its destructor for AttachBlocks below.
    temp.DetachBlocks(&store, &store_size, &names, &names_size);
    ASSERT_NE(store, 0u);
    ASSERT_NE(names, 0u);
    EXPECT_EQ(temp.Find("alpha"), 0u);
  }
  SymbolDictionary restored;
  ASSERT_EQ(restored.AttachBlocks(store, store_size, names, names_size), 1);
  char name[64];
  ASSERT_EQ(restored.NameOf(2, name, sizeof name), 1);
  EXPECT_STREQ(name, "Beta");
  EXPECT_EQ(restored.Find("BETA"), 2u);
  EXPECT_EQ(restored.AddName("gamma"), 3u);
  // A store block without the magic is refused and stays with the caller.
  SymbolDictionary other;
  MemHandle bad = MemAlloc(64, kMemMovableZero);
  MemHandle heap = MemAlloc(16, kMemMovableZero);
  EXPECT_EQ(other.AttachBlocks(bad, 64, heap, 16), 0);
  MemFree(bad);
  MemFree(heap);
  SymbolDictionary empty;
  // The handles still hold the values from the first detach, so the zeros show that an empty
  // dictionary overwrites them.
  empty.DetachBlocks(&store, &store_size, &names, &names_size);
  EXPECT_EQ(store, 0u);
  EXPECT_EQ(names, 0u);
}

TEST(ReservedTitles, AnyCaseButNotAltered) {
  EXPECT_EQ(IsReservedTitle("untitled"), 1);
  EXPECT_EQ(IsReservedTitle("CALCS FROM MAP"), 1);
  EXPECT_EQ(IsReservedTitle("DeletedVariable"), 1);
  EXPECT_EQ(IsReservedTitle("Deleted Variable"), 0);
  EXPECT_EQ(IsReservedTitle("Calcs  from Map"), 0);
  EXPECT_EQ(IsReservedTitle(""), 0);
}

}  // namespace
