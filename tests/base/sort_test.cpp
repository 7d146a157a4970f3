/*
 * Sorts arrays with QuickSort and QuickSortWith and checks the order, the elements and the number
 * of comparisons. The QuickSort tests build their arrays with Tagged and compare through ByKey, so
 * the tags tell afterwards where an element came from. ByKey counts its calls in the global
 * g_compares, which has to be zeroed before a sort whose count matters. QuickSortWith passes a
 * context pointer to the comparison, and the last test uses it to sort from inside a comparison.
 */
#include "base/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Elements with a key and a payload, so that equal keys can be told apart.
struct Item {
  int32_t key;
  int32_t tag;
};

int g_compares = 0;

int ByKey(const void* a, const void* b) {
  ++g_compares;
  const Item* x = static_cast<const Item*>(a);
  const Item* y = static_cast<const Item*>(b);
  // Comparing instead of subtracting avoids overflow for keys far apart. The tag is ignored, so
  // equal keys give 0.
  return x->key < y->key ? -1 : x->key > y->key ? 1 : 0;
}

std::vector<Item> Tagged(const std::vector<int32_t>& keys) {
  std::vector<Item> items;
  // The tag is the index in keys, so keys[tag] later recovers the original key.
  for (size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], static_cast<int32_t>(i)});
  return items;
}

}  // namespace

TEST(QuickSort, SortedInputIsLeftAloneAfterCountMinusOneComparisons) {
  // Equal keys with distinct tags show that nothing moved.
  std::vector<Item> items = Tagged({1, 1, 2, 3, 3, 3, 7, 9});
  std::vector<Item> before = items;
  g_compares = 0;
  QuickSort(items.data(), static_cast<uint32_t>(items.size()), sizeof(Item), ByKey);
  // 8 items allow 7 comparisons, the fewest that can prove the input is in order.
  EXPECT_EQ(g_compares, static_cast<int>(items.size()) - 1);
  EXPECT_EQ(std::memcmp(items.data(), before.data(), items.size() * sizeof(Item)), 0);

  g_compares = 0;
  QuickSort(items.data(), 1, sizeof(Item), ByKey);
  QuickSort(items.data(), 0, sizeof(Item), ByKey);
  QuickSort(nullptr, 0, sizeof(Item), ByKey);
  EXPECT_EQ(g_compares, 0) << "counts 0 and 1 return at once";
}

TEST(QuickSort, RandomInputsComeOutSortedWithTheSameElements) {
  // The fixed seed repeats the same inputs on each run, so a reported round can be replayed.
  std::mt19937 rng(1105);
  for (int round = 0; round < 400; ++round) {
    size_t n = rng() % 201;
    // Small ranges give many duplicates; some rounds are nearly sorted or reversed.
    int range = (round % 3 == 0) ? 4 : (round % 3 == 1) ? 50 : 100000;
    std::vector<int32_t> keys(n);
    // The cast comes before the subtraction to keep it signed: a range of 4 gives keys from -2 to
    // 1.
    for (auto& k : keys) k = static_cast<int32_t>(rng() % range) - range / 2;
    if (round % 7 == 0) std::sort(keys.begin(), keys.end());
    if (round % 7 == 1) std::sort(keys.rbegin(), keys.rend());
    if (round % 7 == 2 && n > 1) {
      std::sort(keys.begin(), keys.end());
      std::swap(keys[0], keys[n - 1]);
    }
    std::vector<Item> items = Tagged(keys);
    QuickSort(items.data(), static_cast<uint32_t>(n), sizeof(Item), ByKey);
    ASSERT_TRUE(std::is_sorted(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; }))
        << "round " << round;
    // The same multiset: every original tag once, with its original key.
    std::vector<bool> seen(n, false);
    for (const Item& it : items) {
      // As size_t a negative tag becomes huge, so this one test guards both ends before the tag is
      // used as an index.
      ASSERT_LT(static_cast<size_t>(it.tag), n);
      ASSERT_FALSE(seen[it.tag]);
      seen[it.tag] = true;
      ASSERT_EQ(it.key, keys[it.tag]);
    }
  }
}

TEST(QuickSort, OddElementSizesAndContextSortsNest) {
  // 3-byte elements compared on their middle byte.
  uint8_t bytes[] = {9, 5, 1, 8, 2, 2, 7, 9, 3, 6, 0, 4};
  // The middle bytes are 5, 2, 9 and 0, so the elements must come out in the order fourth, second,
  // first, third.
  QuickSortWith(bytes, 4, 3,
                [](const void* a, const void* b, void*) {
                  return int{static_cast<const uint8_t*>(a)[1]} - int{static_cast<const uint8_t*>(b)[1]};
                },
                nullptr);
  const uint8_t want[] = {6, 0, 4, 8, 2, 2, 9, 5, 1, 7, 9, 3};
  EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);

  // A comparison that itself sorts: the context form keeps each sort's state apart.
  struct Outer {
    int inner_sorts = 0;
  } outer;
  int32_t values[] = {3, 1, 2};
  QuickSortWith(values, 3, 4,
                [](const void* a, const void* b, void* context) {
                  // Starts out of order on each call, so scratch[0] is 1 only if the inner sort
                  // did its work.
                  int32_t scratch[] = {2, 1};
                  QuickSortWith(scratch, 2, 4,
                                [](const void* x, const void* y, void*) {
                                  return *static_cast<const int32_t*>(x) - *static_cast<const int32_t*>(y);
                                },
                                nullptr);
                  static_cast<Outer*>(context)->inner_sorts += scratch[0] == 1;
                  return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
                },
                &outer);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 3);
  EXPECT_GT(outer.inner_sorts, 0);
}
