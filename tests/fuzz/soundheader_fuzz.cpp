// Arbitrary bytes as the older sound header of a Sound icon's first chunk: read only within the bytes
// given, either refused or turned into a description.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sounddesc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is seen by the address checker.
  std::vector<uint8_t> bytes(data, data + size);
  SoundInfo info;
  if (ReadOlderSoundHeader(bytes.data(), bytes.size(), &info) == 0 && info.dataRate) {
    volatile uint32_t ms = static_cast<uint32_t>(uint64_t{info.size} * 1000 / info.dataRate);
    (void)ms;
  }
  return 0;
}
