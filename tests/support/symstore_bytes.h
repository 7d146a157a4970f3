// Builds the stored bytes of a "1MYS" symbol-store block from its layout table, independently of the
// product's writer. Entries not listed are zero.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

struct SymEntryBytes {
  uint32_t index;
  uint8_t flags;       // bit 0 occupied, bit 1 chained successor
  uint32_t successor;  // entry index of the next of the chain
  uint32_t number;     // record number - 1
  uint32_t table;      // entry holding record number (index + 1)
  uint32_t record;     // the record's first (up to) four bytes, little-endian
};

inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> SymbolStoreBytes(uint32_t next_free, uint32_t capacity, uint32_t buckets, uint32_t count,
                                             uint32_t record_size, const std::vector<SymEntryBytes>& entries,
                                             uint32_t magic = 0x53594D31) {
  size_t stride = record_size + 14;
  std::vector<uint8_t> b(24 + capacity * stride, 0);
  PutU32(b, 0, magic);
  PutU32(b, 4, next_free);
  PutU32(b, 8, capacity);
  PutU32(b, 12, buckets);
  PutU32(b, 16, count);
  PutU32(b, 20, record_size);
  for (const auto& e : entries) {
    size_t at = 24 + e.index * stride;
    b[at] = e.flags;
    PutU32(b, at + 2, e.successor);
    PutU32(b, at + 6, e.number);
    PutU32(b, at + 10, e.table);
    for (uint32_t i = 0; i < record_size && i < 4; ++i) b[at + 14 + i] = static_cast<uint8_t>(e.record >> (8 * i));
  }
  return b;
}

}  // namespace testsupport
