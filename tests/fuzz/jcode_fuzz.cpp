// The Japanese detection and both conversions over arbitrary replies, into destinations of every size
// the first byte picks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/jcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t room = 1 + data[0] % 64;
  std::vector<char> out(room);
  ConvertJapaneseText(data + 1, size - 1, out.data(), room);
  // Both conversions whatever the verdict: an escape in front makes it JIS, an EUC byte makes it EUC.
  std::vector<uint8_t> jis{27, '$', 'B'}, euc{0xf0};
  jis.insert(jis.end(), data + 1, data + size);
  euc.insert(euc.end(), data + 1, data + size);
  ConvertJapaneseText(jis.data(), jis.size(), out.data(), room);
  ConvertJapaneseText(euc.data(), euc.size(), out.data(), room);
  return 0;
}
