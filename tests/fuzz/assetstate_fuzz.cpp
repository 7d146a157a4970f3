// Saved sprite and asset states from arbitrary bytes: the offset table and data records of slot 12 (as
// they come back from a learner's records file) walked entry by entry, and one sprite's saved state
// block. Every state handed on lies within the data; nothing is read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byteio.h"
#include "engine/sprite.h"

namespace {

struct Walk {
  const uint8_t* data;
  size_t size;
};

void Visit(uint16_t, const uint8_t* state, uint32_t length, void* context) {
  const auto* w = static_cast<const Walk*>(context);
  if (state < w->data || state + length > w->data + w->size) __builtin_trap();
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + state[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: u16 table length, the table, the rest the data record (also read as one sprite's state).
  if (size < 2) return 0;
  const size_t tableSize = LoadU16LE(data);
  if (tableSize > size - 2) return 0;
  const std::vector<uint8_t> table(data + 2, data + 2 + tableSize);
  const std::vector<uint8_t> record(data + 2 + tableSize, data + size);
  Walk w{record.data(), record.size()};
  ForEachSavedAssetState(table.data(), table.size(), record.data(), record.size(), Visit, &w);
  const uint8_t* state = nullptr;
  uint32_t length = 0;
  if (SpriteStateFromBlock(record.data(), record.size(), &state, &length) == 0) Visit(0, state, length, &w);
  return 0;
}
