// Byte-order conversion of stored texts from arbitrary bytes: both directions stay inside the bytes, a
// refused block is left exactly as it was, and converting there and back gives the bytes again (a version
// 9 text comes back as version 10 with platform 1 and no flags).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "text/storedtext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MemInitLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::vector<uint8_t> original(data, data + size);
  const int32_t length = static_cast<int32_t>(size);
  for (int32_t direction : {0, 1}) {
    std::vector<uint8_t> b = original;
    if (!StoredTextSwap(b.data(), length, direction)) {
      if (b != original) std::abort();
      continue;
    }
    // Converted from the other order, it reads here; and back again.
    if (direction == 1) {
      EditHandle h = 0;
      if (UnpackStoredText(b.data(), length, &h, 24)) EditFree(h);
    }
    const bool upgraded = (direction == 1 ? LoadU32BE(original.data()) : LoadU32LE(original.data())) == 9;
    if (!StoredTextSwap(b.data(), length, 1 - direction)) std::abort();
    if (!upgraded && b != original) std::abort();
  }
  return 0;
}
