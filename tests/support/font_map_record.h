// Builds stored font-map records (a tagged block: tag 1 the header in its 32-byte or older 16-byte form, tag 2
// the name list, tag 3 the sorted name index, tags 100 and 101 the two tables of 16-byte entries) byte by byte,
// in either byte order. Damage switches overwrite counts and offsets after the layout is made.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace q7test {

struct FontMapRecordEntry {
  std::string source;  // empty: the default entry ("_Default_")
  std::string target;
  int16_t sourceSize = 0, targetSize = 0;
  uint32_t flags = 1;
  std::optional<uint32_t> sourceOffset, targetOffset;  // damage: offsets as stored
};

struct FontMapRecordSpec {
  std::vector<FontMapRecordEntry> tables[2];  // 0: Mac to Windows, 1: Windows to Mac
  bool olderHeader = false;
  bool bigEndian = false;
  std::map<uint16_t, std::vector<uint8_t>> extraTags;  // e.g. the character map's tags 200 and 201
  std::optional<uint32_t> indexCount, tableCount[2];
};

inline std::vector<uint8_t> BuildFontMapRecord(const FontMapRecordSpec& r) {
  const bool be = r.bigEndian;
  auto put16 = [&](std::vector<uint8_t>& v, size_t at, uint16_t x) {
    if (v.size() < at + 2) v.resize(at + 2);
    v[at + (be ? 1 : 0)] = static_cast<uint8_t>(x);
    v[at + (be ? 0 : 1)] = static_cast<uint8_t>(x >> 8);
  };
  auto put32 = [&](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at + (be ? 2 : 0), static_cast<uint16_t>(x));
    put16(v, at + (be ? 0 : 2), static_cast<uint16_t>(x >> 16));
  };
  // The name list: offsets count from the block's start, names behind its 8-byte header.
  std::vector<uint8_t> names(8, 0);
  std::map<std::string, uint32_t> offsets;
  auto offsetOf = [&](const std::string& name) -> uint32_t {
    auto it = offsets.find(name);
    if (it != offsets.end()) return it->second;
    const uint32_t at = static_cast<uint32_t>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    offsets[name] = at;
    return at;
  };
  std::vector<uint8_t> tables[2];
  for (int k = 0; k < 2; ++k) {
    for (const FontMapRecordEntry& e : r.tables[k]) {
      const uint32_t src = e.sourceOffset.value_or(e.source.empty() ? 0xFFFFFFFEu : offsetOf(e.source));
      const uint32_t tgt = e.targetOffset.value_or(offsetOf(e.target));
      const size_t at = tables[k].size();
      tables[k].resize(at + 16, 0);
      put32(tables[k], at, src);
      put32(tables[k], at + 4, tgt);
      put16(tables[k], at + 8, static_cast<uint16_t>(e.sourceSize));
      put16(tables[k], at + 10, static_cast<uint16_t>(e.targetSize));
      put32(tables[k], at + 12, e.flags);
    }
  }
  put32(names, 4, static_cast<uint32_t>(names.size()));
  std::vector<uint8_t> index;
  for (const auto& [name, at] : offsets) put32(index, index.size(), at);  // std::map: sorted by bytes
  const uint32_t counts[2] = {r.tableCount[0].value_or(static_cast<uint32_t>(r.tables[0].size())),
                              r.tableCount[1].value_or(static_cast<uint32_t>(r.tables[1].size()))};
  const uint32_t nameCount = r.indexCount.value_or(static_cast<uint32_t>(offsets.size()));
  std::vector<uint8_t> header;
  if (r.olderHeader) {
    header.resize(16, 0);
    put32(header, 4, nameCount);
    put32(header, 8, counts[0]);
    put32(header, 12, counts[1]);
  } else {
    header.resize(32, 0);
    put32(header, 4, nameCount);
    put32(header, 24, counts[0]);
    put32(header, 28, counts[1]);
  }
  std::map<uint16_t, std::vector<uint8_t>> tags = r.extraTags;
  tags[1] = header;
  tags[2] = names;
  tags[3] = index;
  tags[100] = tables[0];
  tags[101] = tables[1];
  std::vector<uint8_t> out;
  for (const auto& [tag, data] : tags) {
    const size_t at = out.size();
    put16(out, at, tag);
    put16(out, at + 2, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
  }
  put16(out, out.size(), 0);
  return out;
}

}  // namespace q7test
