// Arbitrary bytes converted by record type, for every type of the swap routine table: each conversion
// gives 0 or 5000 and never reads or writes past the record (AddressSanitizer watches an exactly sized
// block; type 50 is refused with 8005), also when it is converted back again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/swap.h"

namespace {

uint32_t g_nodes = 0;

uint32_t NodeCount(uint16_t) { return g_nodes; }

int Convert(uint16_t type, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, uint32_t direction) {
  RecordBuffer r;
  r.number = 2;
  r.type = type;
  r.type_version = RecordTypeVersion(type);
  r.stored_size = r.loaded_size = static_cast<uint32_t>(in.size());
  r.slot = 1;
  r.data = MemNewCopy(in.data(), static_cast<int32_t>(in.size()));
  if (!r.data) return -1;
  int result = SwapRecordByType(&r, direction);
  const uint8_t* p = static_cast<const uint8_t*>(MemLock(r.data));
  // The record's bytes (an empty record still has a block of one byte).
  if (static_cast<size_t>(MemSize(r.data)) < in.size()) std::abort();
  out->assign(p, p + in.size());
  MemUnlock(r.data);
  MemFree(r.data);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MemInitLimits();
    RegisterSwapNodeCount(NodeCount);
    return true;
  }();
  (void)ready;
  // u8 type, u8 flags (bit 0: direction, bits 1-7: the world's node count / 2), then the record.
  if (size < 2 || size > 1 << 16) return 0;
  const uint16_t type = data[0] < 63 ? data[0] : static_cast<uint16_t>(65533 + data[0] % 3);
  const uint32_t direction = data[1] & 1;
  g_nodes = 2u * (data[1] >> 1);
  std::vector<uint8_t> record(data + 2, data + size);
  std::vector<uint8_t> once, back;
  int result = Convert(type, record, &once, direction);
  // 8005 is type 50's answer (a record that cannot be converted), 8006 that of an untyped record.
  if (result != 0 && result != 5000 && !(type == 50 && result == 8005) && !(type == kRecordTypeUntyped && result == 8006))
    std::abort();
  if (once.size() != record.size()) std::abort();
  // Back to the other order: the same answers hold (a record whose parts overlap need not come back
  // as it was, so the bytes are not compared).
  if (result == 0) {
    int again = Convert(type, once, &back, direction ^ 1);
    if (again != 0 && again != 5000) std::abort();
  }
  return 0;
}
