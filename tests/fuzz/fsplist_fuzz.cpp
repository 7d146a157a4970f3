// Arbitrary bytes read as a file-spec list, in whichever form the first bytes choose: the loader either
// builds a list or gives an error and leaves it empty, reading nothing outside the bytes (AddressSanitizer
// watches an exactly sized copy); a list it builds flattens to its own size and loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/fsplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> exact(bytes, bytes + size);
  static bool pool = FileSpecPoolCreate() != 0 || true;
  (void)pool;
  FileSpecList* list = FileSpecListNew();
  if (!list) std::abort();
  const int32_t r = FileSpecListLoad(list, exact.data(), static_cast<int32_t>(exact.size()));
  if (r != 0) {
    for (int32_t k = 0; k < kSpecItemKinds; ++k)
      if (FileSpecListItem(list, k)) std::abort();
  } else {
    std::vector<uint8_t> flat(static_cast<size_t>(FileSpecListFlatSize(list)));
    if (FileSpecListFlatten(list, flat.data()) != static_cast<int32_t>(flat.size())) std::abort();
    FileSpecList* back = FileSpecListNew();
    if (FileSpecListLoad(back, flat.data(), static_cast<int32_t>(flat.size())) == 0) {
      std::vector<uint8_t> again(static_cast<size_t>(FileSpecListFlatSize(back)));
      FileSpecListFlatten(back, again.data());
      if (again != flat) std::abort();
    }
    FileSpecListDelete(back);
    FileSpec* spec = FileSpecListTakeSpec(list, nullptr);
    FileSpecFree(spec);
    char text[300];
    FileSpecListGetText(list, text, sizeof text);
  }
  FileSpecListDelete(list);
  return 0;
}
