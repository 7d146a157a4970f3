// Free space of a record file's data area: the holes between records, kept sorted by size for best fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Hole {
  uint32_t position = 0;
  uint32_t size = 0;
};

struct HoleList {
  std::vector<Hole> holes;  // ascending size; a later hole goes before earlier ones of its size
  uint64_t bytes = 0;       // the sum of the sizes (the header's hole-bytes field)
  bool present = false;     // a slot without a list (read-only, compact) adds nothing
};

// The position of the smallest hole of at least size bytes, taken out of the list (its tail, if any,
// goes back as a hole); false when none fits.
bool HoleBestFit(HoleList* list, uint32_t size, uint32_t* position);
// Adds a hole, first merging every hole that touches it on either side.
void HoleAdd(HoleList* list, uint32_t position, uint32_t size);
void HoleRemoveAt(HoleList* list, size_t index);
// Index of the hole that ends at end, or -1.
long HoleEndingAt(const HoleList* list, uint64_t end);

// An extent of the data area that is in use.
struct Extent {
  uint32_t position = 0;
  uint32_t size = 0;
};
// Every gap between the extents becomes a hole (extents may arrive in any order and may overlap).
void HoleBuild(HoleList* list, std::vector<Extent> used);
// Sorts the holes by position (ties by size), as compaction walks them.
void HoleSortByPosition(HoleList* list);
