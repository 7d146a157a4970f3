// Font-map records from arbitrary bytes: the mapper takes what fits (counts bounded by the tags, offsets
// inside the name list) and maps with it; the record swap stays inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/fontmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  FontMapper mapper;
  if (mapper.LoadStored(bytes.data(), bytes.size())) {
    char name[32];
    int32_t mapped = 0, chars = 0;
    for (int32_t k = 0; k < 2; ++k) {
      for (const FontMapEntry& e : mapper.Table(k)) {
        if (!mapper.NameAt(e.target)) std::abort();
        if (const char* source = mapper.NameAt(e.source))
          mapper.MapFont(name, sizeof name, &mapped, &chars, k == 0 ? 1 : 2, source, 12, k == 0 ? 2 : 1);
      }
    }
    mapper.MapFont(name, sizeof name, &mapped, &chars, 1, "Zzz", 10, 2);
    mapper.AddMapping(2, 1, "Zzz", "Arial", 10, 9, false);
  }
  const int32_t length = static_cast<int32_t>(bytes.size() < 0x7FFFFFFF ? bytes.size() : 0x7FFFFFFF);
  SwapFontMapTableData(bytes.data(), length, 1);
  SwapFontMapTableData(bytes.data(), length, 0);
  return 0;
}
