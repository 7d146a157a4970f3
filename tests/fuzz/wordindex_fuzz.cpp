// Arbitrary bytes as a word-index item and as a keyword list: every test of a hash stays inside the
// item (a damaged one answers -1), and a list's length never reaches past its size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "text/wordindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  // The item is copied to a block of its own size, so that a read past it is seen.
  const std::vector<uint8_t> item(data, data + size);
  uint32_t probe = size >= 4 ? LoadU32LE(data) : 7;
  for (int k = 0; k < 16; ++k) {
    const int32_t r = WordIndexTest(item.data(), item.size(), probe);
    if (r < -1 || r > 1) __builtin_trap();
    probe = probe * 2654435761u + 1;
  }
  const std::vector<char> list(data, data + size);
  int32_t count = 0;
  const int32_t length = StringListLength(list.data(), &count, static_cast<int32_t>(list.size()));
  if (length > static_cast<int32_t>(list.size())) __builtin_trap();
  return 0;
}
