// Builds record files byte by byte from the container's field tables, independently of the product's
// writer, so that a mistake shared by reader and writer cannot pass unnoticed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace q7test {

struct RawRecord {
  uint32_t number = 1;
  uint16_t type = 65535;
  std::vector<uint8_t> bytes;  // the contents as they should load
  bool compress = false;       // store as a zlib stream
  uint8_t byte_order = 1;      // what the entry announces for the contents
};

enum class DirForm { Full30, Entry16, Entry10, Compact };

struct RawFileOptions {
  std::string type_code = "PCRS";
  int32_t format = -11;
  uint32_t program_version = 0x07000000;
  uint32_t version = 6;
  DirForm form = DirForm::Full30;
  bool big_endian = false;      // header, directory and type-header numbers written big-endian
  uint32_t exe_prefix = 0;      // > 0: an "MZ" executable of this many bytes comes first
  uint32_t dir_slack = 0;       // extra directory space beyond the entries
  std::vector<RawRecord> records;
};

// Where the parts landed, so that tests can damage chosen fields.
struct RawFileLayout {
  uint32_t start = 0;
  uint32_t base = 0;  // the 74-byte header
  uint32_t dir_position = 0;
  uint32_t dir_size = 0;
  uint32_t logical_end = 0;
  std::vector<uint32_t> record_positions;
  std::vector<uint32_t> stored_sizes;
};

std::vector<uint8_t> BuildRawRecordFile(const RawFileOptions& options, RawFileLayout* layout = nullptr);

// Offsets inside the 74-byte header, for damage.
namespace hdr {
constexpr uint32_t kVersion = 0, kLogicalEnd = 4, kDataSize = 8, kDirSize = 12, kDirCount = 16, kDirPosition = 20,
                   kHoleBytes = 24, kUsedBytes = 28, kReserved = 32, kFlags = 54, kByteOrder = 56;
}
void PutU32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value, bool big_endian = false);
void PutU16(std::vector<uint8_t>& file, uint32_t offset, uint16_t value, bool big_endian = false);

}  // namespace q7test
