// Reads a record file as this system writes it (version 6, 30-byte little-endian directory), byte by byte
// from the container's field tables and independently of the product's reader, and checks what every
// written file must satisfy: the header's sums, bounds, rising record numbers and no two extents sharing a
// byte.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace q7test {

struct ParsedRecord {
  uint32_t number = 0;
  uint16_t type = 0;
  uint32_t stored_size = 0;
  uint32_t loaded_size = 0;
  uint16_t compression = 0;
  uint32_t position = 0;
  std::vector<uint8_t> contents;  // inflated
};

struct ParsedFile {
  std::string error;  // empty when the file is sound
  uint32_t start = 0, base = 0;
  uint32_t version = 0, logical_end = 0, data_size = 0, dir_size = 0, dir_count = 0, dir_position = 0,
           hole_bytes = 0, used_bytes = 0;
  std::vector<ParsedRecord> records;
  std::map<uint32_t, std::vector<uint8_t>> Contents() const;
};

ParsedFile ParseRecordFileBytes(const std::vector<uint8_t>& file);

}  // namespace q7test
