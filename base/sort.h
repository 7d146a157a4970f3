// The in-place quicksort shared by dynamic arrays, id sets and list values. Not stable.
#pragma once
#include <cstddef>
#include <cstdint>

using SortCompare = int (*)(const void* a, const void* b);
using SortCompareWith = int (*)(const void* a, const void* b, void* context);

// Sorts count elements of size bytes lying size bytes apart. An input with no neighbouring pair out
// of order is left untouched after count - 1 comparisons.
void QuickSort(void* base, uint32_t count, uint32_t size, SortCompare compare);

// The same sort with a context handed to every comparison, so that a comparison that needs state
// (an array's key, a set's callback) keeps it on the stack and sorts may nest.
void QuickSortWith(void* base, uint32_t count, uint32_t size, SortCompareWith compare, void* context);
