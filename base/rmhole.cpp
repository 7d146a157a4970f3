/*
 * Keeps a file's free space as a list that is allocated from, added to, or rebuilt from the
 * extents in use. Because the list is in size order, the first hole that fits is also the
 * smallest. Inserts and removals adjust the byte total along with the list. Ends are computed in
 * 64 bits so that a hole near the top of the 32-bit range does not wrap.
 */
#include "base/rmhole.h"

#include <algorithm>

namespace {

// The size order of the list: size, then position.
bool BySize(const Hole& a, const Hole& b) {
  return a.size != b.size ? a.size < b.size : a.position < b.position;
}

}  // namespace

void HoleRemoveAt(HoleList* list, size_t index) {
  if (index >= list->holes.size()) return;
  list->bytes -= list->holes[index].size;
  list->holes.erase(list->holes.begin() + static_cast<long>(index));
}

bool HoleBestFit(HoleList* list, uint32_t size, uint32_t* position) {
  for (size_t k = 0; k < list->holes.size(); ++k) {
    // A copy, because HoleRemoveAt erases the element. Asking a hole of 50 at 100 for 30 bytes
    // gives position 100 and puts back a hole of 20 at 130.
    Hole h = list->holes[k];
    if (h.size < size) continue;
    HoleRemoveAt(list, k);
    if (h.size > size) HoleAdd(list, h.position + size, h.size - size);
    *position = h.position;
    return true;
  }
  return false;
}

void HoleAdd(HoleList* list, uint32_t position, uint32_t size) {
  if (size == 0 || !list->present) return;
  uint64_t start = position, end = uint64_t{position} + size;
  // One pass relies on the listed holes not touching each other. With holes of 10 at 0 and at 30,
  // adding 20 at 10 leaves a single hole of 40 at 0.
  for (size_t k = 0; k < list->holes.size();) {
    const Hole& h = list->holes[k];
    uint64_t h_end = uint64_t{h.position} + h.size;
    if (h_end == start) {
      start = h.position;
      HoleRemoveAt(list, k);
    } else if (h.position == end) {
      end = h_end;
      HoleRemoveAt(list, k);
    } else {
      ++k;
    }
  }
  if (end - start > 0xFFFFFFFFu) return;  // cannot happen inside a 32-bit file
  Hole merged{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
  auto at = std::find_if(list->holes.begin(), list->holes.end(), [&](const Hole& h) { return h.size >= merged.size; });
  list->holes.insert(at, merged);
  list->bytes += merged.size;
}

long HoleEndingAt(const HoleList* list, uint64_t end) {
  for (size_t k = 0; k < list->holes.size(); ++k)
    if (uint64_t{list->holes[k].position} + list->holes[k].size == end) return static_cast<long>(k);
  return -1;
}

void HoleBuild(HoleList* list, std::vector<Extent> used) {
  list->holes.clear();
  list->bytes = 0;
  list->present = true;
  std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) {
    return a.position != b.position ? a.position < b.position : a.size < b.size;
  });
  uint64_t covered = 0;  // end of everything seen so far
  for (const Extent& e : used) {
    if (e.position > covered) {
      list->holes.push_back(Hole{static_cast<uint32_t>(covered), static_cast<uint32_t>(e.position - covered)});
      list->bytes += e.position - covered;
    }
    // The maximum keeps an extent nested in an earlier one from pulling the end back. Space after
    // the last extent does not become a hole.
    covered = std::max<uint64_t>(covered, uint64_t{e.position} + e.size);
  }
  std::sort(list->holes.begin(), list->holes.end(), BySize);
}

// Afterwards HoleBestFit would take the first fit by position, until HoleBuild restores the size
// order.
void HoleSortByPosition(HoleList* list) {
  std::sort(list->holes.begin(), list->holes.end(), [](const Hole& a, const Hole& b) {
    return a.position != b.position ? a.position < b.position : a.size < b.size;
  });
}
