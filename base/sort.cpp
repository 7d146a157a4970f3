#include "base/sort.h"

namespace {

struct Sorter {
  uint8_t* base;
  uint32_t size;
  SortCompareWith compare;
  void* context;

  uint8_t* At(uint32_t i) const { return base + static_cast<size_t>(i) * size; }
  int Compare(uint32_t a, uint32_t b) const { return compare(At(a), At(b), context); }
  void Swap(uint32_t a, uint32_t b) const {
    if (a == b) return;
    uint8_t* pa = At(a);
    uint8_t* pb = At(b);
    for (uint32_t k = 0; k < size; ++k) {
      uint8_t t = pa[k];
      pa[k] = pb[k];
      pb[k] = t;
    }
  }

  // Sorts first..last (at least two elements): the first element is the pivot; the smaller side is
  // sorted by recursion and the larger one by the loop, which bounds the depth by log2 of the count.
  void Range(uint32_t first, uint32_t last) const {
    while (first < last) {
      uint32_t i = first;
      uint32_t j = last + 1;
      for (;;) {
        for (;;) {
          ++i;
          if (i == last || Compare(i, first) > 0) break;
        }
        for (;;) {
          --j;
          if (j == first || Compare(j, first) < 0) break;
        }
        if (i >= j) break;
        Swap(i, j);
      }
      Swap(first, j);
      // Sides first..j-1 and j+1..last; a side of fewer than two elements needs nothing.
      uint32_t left = j - first;
      uint32_t right = last - j;
      if (left < right) {
        if (left >= 2) Range(first, j - 1);
        first = j + 1;
      } else {
        if (right >= 2) Range(j + 1, last);
        if (j == first) return;
        last = j - 1;
      }
    }
  }
};

struct PlainCompare {
  SortCompare compare;
};

int CallPlain(const void* a, const void* b, void* context) {
  return static_cast<PlainCompare*>(context)->compare(a, b);
}

}  // namespace

void QuickSortWith(void* base, uint32_t count, uint32_t size, SortCompareWith compare, void* context) {
  if (count < 2 || !base || size == 0) return;
  Sorter s{static_cast<uint8_t*>(base), size, compare, context};
  uint32_t i = 0;
  while (i + 1 < count && s.Compare(i, i + 1) <= 0) ++i;
  if (i + 1 == count) return;
  s.Range(0, count - 1);
}

void QuickSort(void* base, uint32_t count, uint32_t size, SortCompare compare) {
  PlainCompare plain{compare};
  QuickSortWith(base, count, size, CallPlain, &plain);
}
