// Arbitrary bytes as a WAV file for the media module: refused, or PCM of a format the sink plays whose
// bytes are whole frames taken from the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/kivos/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is seen by the address checker.
  std::vector<uint8_t> bytes(data, data + size);
  kivos::Pcm pcm;
  if (kivos::ReadWav(bytes.data(), bytes.size(), &pcm)) {
    if (!kivos::PcmFormatOk(pcm.rate, pcm.channels, pcm.bits)) std::abort();
    if (pcm.bytes.size() % (pcm.channels * pcm.bits / 8) != 0 || pcm.bytes.size() > size) std::abort();
  } else if (!pcm.bytes.empty()) {
    std::abort();
  }
  return 0;
}
