// Builds the stored bytes of a tagged property block from its layout table, independently of the
// product's writer: {u16 tag, u16 length, data, pad to even} ... u16 0, little-endian.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using PropEntryBytes = std::pair<uint16_t, std::string>;

inline std::vector<uint8_t> PropBlockBytes(const std::vector<PropEntryBytes>& entries, bool terminator = true) {
  std::vector<uint8_t> out;
  for (const auto& [tag, data] : entries) {
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(data.size()));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
  }
  if (terminator) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

}  // namespace testsupport
