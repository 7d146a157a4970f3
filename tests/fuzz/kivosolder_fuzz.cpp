// Arbitrary bytes as a sound of the older form for the media module: refused, or PCM of a format the sink
// plays that lies within the bytes behind the 48-byte header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/kivos/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  kivos::Pcm pcm;
  if (kivos::ReadOlderSound(bytes.data(), bytes.size(), &pcm)) {
    if (!kivos::PcmFormatOk(pcm.rate, pcm.channels, pcm.bits)) std::abort();
    if (pcm.bytes.size() + kivos::kOlderSoundHeader > size) std::abort();
  } else if (!pcm.bytes.empty()) {
    std::abort();
  }
  return 0;
}
