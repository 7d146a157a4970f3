/*
 * Checks the word index from hash to query: words become 24-bit hashes, hashes are packed into an
 * index item, and queries about icons are answered from it. The first tests work on raw item
 * bytes, built by the index code or by hand; the fixture tests then store such items in a piece
 * and ask through the icon look-ups. The two answer codes differ: WordIndexTest gives 1 for
 * present, 0 for absent and -1 for an unreadable item, while WordListLookup gives 1 for a match,
 * -1 for no match and 0 for no usable index.
 */
#include "text/wordindex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "base/node.h"
#include "base/str_w.h"
#include "tests/support/engine_rig.h"
#include "tests/support/search_piece.h"
#include "text/stem.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;

TEST(WordHash, StartsFromTheFirstCharacterAndFoldsTheRestThroughTheTable) {
  EXPECT_EQ(WordHash("a", 1), 84u | 87u << 8 | 86u << 16);
  EXPECT_EQ(WordHash("ab", 2), 218u | 134u << 8 | 158u << 16);
  EXPECT_EQ(WordHash("ab", 1), WordHash("a", 1)) << "only length characters count";
  EXPECT_LT(WordHash("zebra", 5), 1u << 24);
}

// The expected numbers fit together: 346580 / 10 is 34658, 2^16 is the first power of two not
// below that, and 10 * (16 + 1) + 15 is 185. With 400000 values the same division falls below 1,
// yet g must stay at 1.
TEST(CodedSet, ParametersOfTenValues) {
  const CodedSetParams p = CodedSetParamsFor(10);
  EXPECT_EQ(p.g, 34658u);
  EXPECT_EQ(p.m, 15u);
  EXPECT_EQ(p.b, 16u);
  EXPECT_EQ(p.bits, 185u);
  const CodedSetParams one = CodedSetParamsFor(1);
  EXPECT_EQ(one.g, 346580u);
  EXPECT_EQ(one.b, 19u);
  EXPECT_EQ(CodedSetParamsFor(400000).g, 1u);
  EXPECT_EQ(CodedSetParamsFor(400000).b, 0u);
}

// The set drops repeats, so the loop draws until n different values exist; n must not exceed the
// modulus or it would never end. A fixed seed gives the same values on each run.
std::set<uint32_t> Seeded(uint32_t seed, size_t n) {
  std::mt19937 random(seed);
  std::set<uint32_t> values;
  while (values.size() < n) values.insert(random() % kWordIndexModulus);
  return values;
}

// Sets from a handful of values to past the point where the plain vector is smaller (a coded set of
// 20000 values still fits in fewer bits; 200000 do not): the values are found, and values near them
// are not. A look-up in a coded set walks its buckets, so the large sets are probed at a stride.
TEST(WordIndexItem, BuiltSetsAnswerForEveryValueInBothForms) {
  for (const size_t n : {size_t{1}, size_t{10}, size_t{300}, size_t{20000}, size_t{200000}}) {
    const std::set<uint32_t> values = Seeded(static_cast<uint32_t>(n), n);
    WordIndex* index = WordIndexCreate();
    ASSERT_NE(index, nullptr);
    for (uint32_t v : values) WordIndexAddHash(index, v + kWordIndexModulus);  // taken modulo
    Bytes item;
    ASSERT_EQ(WordIndexFinish(index, &item), 0);
    WordIndexFree(index);
    // The top bit of the third byte tells the plain vector from the coded form.
    const bool plain = (item[2] & 0x80) != 0;
    EXPECT_EQ(plain, n == 200000) << n;
    EXPECT_EQ(plain, CodedSetParamsFor(static_cast<uint32_t>(n)).bits >= kWordIndexModulus) << n;
    if (plain) {
      EXPECT_EQ(item.size(), kWordIndexHeader + kWordIndexPlainBytes);
    }
    const size_t stride = n > 1000 ? 37 : 1;
    size_t wrong = 0, probes = 0, k = 0;
    for (auto it = values.begin(); it != values.end(); ++it, ++k) {
      if (k % stride) continue;
      const uint32_t v = *it;
      ASSERT_EQ(WordIndexTest(item.data(), item.size(), v), 1) << n << " value " << v;
      for (uint32_t near : {v + 1, v + 7}) {
        // A neighbour may itself be a member or lie past the modulus; neither can serve as an
        // absent value. An answer of -1 counts as wrong too.
        if (near >= kWordIndexModulus || values.count(near)) continue;
        ++probes;
        if (WordIndexTest(item.data(), item.size(), near) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << n << " of " << probes;
  }
}

TEST(WordIndexItem, TenValuesTake185BitsAndAHandBuiltItemReadsAlike) {
  const std::set<uint32_t> values = Seeded(10, 10);
  WordIndex* index = WordIndexCreate();
  for (uint32_t v : values) WordIndexAddHash(index, v);
  Bytes built;
  ASSERT_EQ(WordIndexFinish(index, &built), 0);
  WordIndexFree(index);
  // 185 bits round up to 24 bytes: (185 + 7) / 8.
  EXPECT_EQ(built.size(), kWordIndexHeader + (185 + 7) / 8);
  const Bytes hand = q7test::CodedIndexItem({values.begin(), values.end()});
  EXPECT_EQ(built, hand);
  for (uint32_t v = 0; v < kWordIndexModulus; v += 997)
    EXPECT_EQ(WordIndexTest(hand.data(), hand.size(), v), values.count(v) ? 1 : 0) << v;
}

TEST(WordIndexItem, EmptyAndDamagedItems) {
  const Bytes empty = {0, 0};
  // A stated length of zero is a valid index without words, so the answer is 0 and not the -1 of a
  // damaged item.
  EXPECT_EQ(WordIndexTest(empty.data(), empty.size(), 5), 0) << "the empty index holds nothing";
  const Bytes item = q7test::CodedIndexItem({5, 123456, 400000});
  ASSERT_EQ(WordIndexTest(item.data(), item.size(), 400000), 1);
  for (size_t cut = 0; cut < item.size(); ++cut)
    EXPECT_EQ(WordIndexTest(item.data(), cut, 400000), -1) << "truncated to " << cut;
  // A length that claims the bytes but a count whose bits run past them.
  Bytes big = item;
  // 0x7F leaves the form bit clear, so the item is still read as a coded set, now with a far
  // larger count.
  big[2] = 0x7F;
  // Smaller values may be settled before the bits run out, so 0 and -1 are both accepted here;
  // only a false hit is ruled out.
  for (uint32_t v : {5u, 123456u, 400000u, 499999u}) EXPECT_NE(WordIndexTest(big.data(), big.size(), v), 1) << v;
  EXPECT_EQ(WordIndexTest(big.data(), big.size(), 400000), -1);
  // A plain vector whose bits are cut short.
  Bytes plain = {0, 0, 0x80, 0, 1, 0xFF};
  plain[0] = static_cast<uint8_t>(plain.size());
  EXPECT_EQ(WordIndexTest(plain.data(), plain.size(), 3), 1);
  // Value 3 lies in the single data byte, but 400000 would need byte 50000 of the vector.
  EXPECT_EQ(WordIndexTest(plain.data(), plain.size(), 400000), -1);
  Bytes shortLength = {3, 0, 0, 0, 1};
  EXPECT_EQ(WordIndexTest(shortLength.data(), shortLength.size(), 3), -1);
}

TEST(StringLists, TheDoubleZeroEndsThemWithinTheirSize) {
  int32_t count = -1;
  const char list[] = {'a', 0, 'b', 'c', 0, 0, 1};
  // The length takes in both closing zeros but not the byte after them: 2 + 3 + 1 is 6. An empty
  // list is a lone zero, with length 1 and count 0.
  EXPECT_EQ(StringListLength(list, &count, sizeof list), 6);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(StringListLength(list, &count, 5), -1) << "cut before the double zero";
  const char none[] = {0, 1};
  EXPECT_EQ(StringListLength(none, &count, 2), 1);
  EXPECT_EQ(count, 0);
}

// A piece whose icons carry indexes and keyword lists.
class IconItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stem tables must be loaded before words are added, because the index has to hold stems
    // for "go" to find "went".
    ASSERT_EQ(LoadStemTables(), 1);
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    cats_ = b.Display(root, "Cats");
    plain_ = b.Display(root, "Plain");
    broken_ = b.Display(root, "Broken");
    WordIndex* index = WordIndexCreate();
    for (const char* w : {"the", "cat", "runs", "went"}) WordIndexAddWord(index, w, std::strlen(w));
    Bytes item;
    ASSERT_EQ(WordIndexFinish(index, &item), 0);
    WordIndexFree(index);
    Bytes damaged = item;
    // The length field still states the full size, so the item now claims two bytes more than it
    // has.
    damaged.resize(damaged.size() - 2);
    q7test::SetGroupItems(b, {{static_cast<uint8_t>(cats_), item}, {static_cast<uint8_t>(broken_), damaged}},
                          {{static_cast<uint8_t>(cats_), q7test::KeywordListBytes({"feline", "pet"})},
                           {static_cast<uint8_t>(broken_), Bytes{'o', 'p', 'e', 'n'}}});
    ASSERT_EQ(rig_.Open(), 0);
  }
  void TearDown() override { FreeStemTables(); }
  // The file number fills the upper 16 bits and the icon the lower: file 2 with icon 5 would be
  // 0x20005.
  uint32_t Id(uint16_t index) const { return static_cast<uint32_t>(EngineRig::kFile) << 16 | index; }

  EngineRig rig_;
  uint16_t cats_ = 0, plain_ = 0, broken_ = 0;
};

// The list object remembers its prepared query and icon, so the order of these calls matters: each
// unforced answer depends on the call before it.
TEST_F(IconItems, LookupsStemTheQueryAndKeepTheirAnswer) {
  WordList* list = WordListCreate(Id(cats_));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(WordListLookup(list, Id(cats_), "Cats running", 0), 1) << "'cats' and 'running' stem to indexed words";
  EXPECT_EQ(WordListLookup(list, Id(cats_), "dog", 0), 1) << "a prepared query is reused for the same icon";
  EXPECT_EQ(WordListLookup(list, Id(cats_), "dog", 1), -1) << "forced, the new words are tested";
  EXPECT_EQ(WordListLookup(list, Id(cats_), "go, the CAT", 1), 1) << "'go' is the stem of the indexed 'went'";
  const std::string longWord(70, 'x');
  EXPECT_EQ(WordListLookup(list, Id(cats_), longWord.c_str(), 1), 1) << "a 70-letter word is ignored";
  // The long word is dropped but the words after it still count, and "dog" is not indexed.
  EXPECT_EQ(WordListLookup(list, Id(cats_), ("cat " + longWord + " dog").c_str(), 1), -1);
  EXPECT_EQ(WordListLookup(list, Id(plain_), "cat", 0), 0) << "an icon without an index";
  EXPECT_EQ(WordListLookup(list, Id(broken_), "cat", 0), 0) << "a truncated index counts as none";
  EXPECT_EQ(WordListLookup(list, Id(cats_), "dog", 0), -1) << "reopened: the query is prepared again";
  WordListFree(list);
  EXPECT_EQ(WordListLookup(nullptr, Id(cats_), "cat", 0), 0);
}

TEST_F(IconItems, DoubleByteSystemsMakeNoObjectAndAnswerAbsent) {
  const uint32_t saved = DoubleByteFlag;
  // The flag is global, so it is put back at the end; EXPECT is used in between because an ASSERT
  // would return before that.
  DoubleByteFlag = 1;
  EXPECT_EQ(WordListCreate(Id(cats_)), nullptr);
  EXPECT_EQ(WordListLookup(nullptr, Id(cats_), "cat", 0), -1);
  DoubleByteFlag = saved;
}

TEST_F(IconItems, KeywordListsAreBoundedByTheirItem) {
  int32_t size = 0;
  const MemHandle list = LoadIconWordList(Id(cats_), &size);
  ASSERT_NE(list, 0u);
  const auto* p = static_cast<const char*>(MemLock(list));
  int32_t count = 0;
  // "feline" and "pet" with their zeros take 7 + 4 bytes, and the closing zero makes 12.
  EXPECT_EQ(StringListLength(p, &count, size), 12);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(p, "feline");
  MemUnlock(list);
  MemFree(list);
  EXPECT_EQ(LoadIconWordList(Id(broken_), &size), 0u) << "a list without its double zero";
  // The earlier load left a size here, so this shows that a failed load resets it.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(LoadIconWordList(Id(plain_), &size), 0u);
  EXPECT_EQ(LoadIconItemError(), 5002);
}

}  // namespace
