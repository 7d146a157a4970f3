/*
 * Builds a record file front to back in one growing buffer: an optional MZ prefix, a 32-byte type
 * header, a 74-byte header, the records' stored bytes and then the directory. Record positions and
 * stored sizes are noted in the layout while the data is appended, and the directory forms are
 * written from those notes. The 74-byte header is only reserved at first and filled last, because
 * its sums depend on everything behind it. All numbers go through the two Put functions, which
 * also let tests overwrite single fields.
 */
#include "tests/support/raw_record_file.h"

#include <zlib.h>

#include <stdexcept>

namespace q7test {

// Grows the file with zeros when the field lies past its end, so one call can either append or
// patch. 0x01020304 is stored as 01 02 03 04 big-endian and as 04 03 02 01 otherwise.
void PutU32(std::vector<uint8_t>& f, uint32_t o, uint32_t v, bool be) {
  if (f.size() < o + 4) f.resize(o + 4);
  for (int i = 0; i < 4; ++i) f[o + i] = static_cast<uint8_t>(be ? v >> (24 - 8 * i) : v >> (8 * i));
}
void PutU16(std::vector<uint8_t>& f, uint32_t o, uint16_t v, bool be) {
  if (f.size() < o + 2) f.resize(o + 2);
  f[o] = static_cast<uint8_t>(be ? v >> 8 : v);
  f[o + 1] = static_cast<uint8_t>(be ? v : v >> 8);
}

namespace {

// compressBound gives room for the worst case; compress2 then sets size to the real length, and
// the last resize cuts the rest off.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

}  // namespace

std::vector<uint8_t> BuildRawRecordFile(const RawFileOptions& o, RawFileLayout* layout_out) {
  RawFileLayout lay;
  std::vector<uint8_t> f;
  const bool be = o.big_endian;
  if (o.exe_prefix) {
    // A shorter prefix is raised to 64 bytes so that the pointer at 0x20 fits; asking for 10 gives
    // start = 64.
    f.assign(o.exe_prefix < 64 ? 64 : o.exe_prefix, 0);
    f[0] = 'M';
    f[1] = 'Z';
    lay.start = static_cast<uint32_t>(f.size());
    // Little-endian even when big_endian is set, as are the type code and its complement below.
    PutU32(f, 0x20, lay.start);
  }
  // Type header: code, its NOT (a byte string), writer version, format number.
  uint32_t code = 0;
  // The first character goes into the lowest byte, so "PCRS" becomes 0x53524350 and reads as P, C,
  // R, S in the file.
  for (int i = 0; i < 4; ++i) code |= uint32_t(uint8_t(o.type_code[i])) << (8 * i);
  PutU32(f, lay.start, code);
  PutU32(f, lay.start + 4, ~code);
  PutU32(f, lay.start + 8, o.program_version, be);
  PutU32(f, lay.start + 12, static_cast<uint32_t>(o.format), be);
  f.resize(lay.start + 32, 0);
  lay.base = lay.start + 32;
  // Holds the place of the header, so that the data starts at base + 74.
  f.resize(lay.base + 74, 0);

  // Data area: each record's stored bytes, one after another.
  uint32_t pos = lay.base + 74;
  std::vector<std::vector<uint8_t>> stored;
  for (const RawRecord& r : o.records) {
    stored.push_back(r.compress ? Deflate(r.bytes) : r.bytes);
    // Positions count from the start of the whole file, prefix included. An empty plain record has
    // no bytes to point at and gets 0, while an empty compressed one still has a zlib stream and
    // so a real position.
    lay.record_positions.push_back(r.bytes.empty() && !r.compress ? 0 : pos);
    lay.stored_sizes.push_back(static_cast<uint32_t>(stored.back().size()));
    f.insert(f.end(), stored.back().begin(), stored.back().end());
    pos += static_cast<uint32_t>(stored.back().size());
  }
  uint32_t data_end = pos;
  lay.dir_position = data_end;

  std::vector<uint8_t> dir;
  size_t n = o.records.size();
  switch (o.form) {
    case DirForm::Full30:
      dir.resize(30 * n);
      for (size_t i = 0; i < n; ++i) {
        const RawRecord& r = o.records[i];
        uint32_t e = static_cast<uint32_t>(30 * i);
        PutU32(dir, e, r.number, be);
        PutU16(dir, e + 4, r.type, be);
        PutU16(dir, e + 6, r.type == 65535 ? 1 : 0x4001, be);
        PutU32(dir, e + 8, lay.stored_sizes[i], be);
        PutU32(dir, e + 12, static_cast<uint32_t>(r.bytes.size()), be);
        PutU16(dir, e + 16, r.compress ? 2 : 1, be);
        dir[e + 18] = r.byte_order;
        PutU32(dir, e + 24, lay.record_positions[i], be);
      }
      break;
    // This form has no room for type, loaded size or compression, and the number is cut to 16
    // bits: 65537 is stored as 1.
    case DirForm::Entry16:
      dir.resize(16 * n);
      for (size_t i = 0; i < n; ++i) {
        uint32_t e = static_cast<uint32_t>(16 * i);
        PutU16(dir, e, static_cast<uint16_t>(o.records[i].number), be);
        PutU32(dir, e + 8, lay.record_positions[i], be);
        PutU32(dir, e + 12, lay.stored_sizes[i], be);
      }
      break;
    case DirForm::Entry10:
      dir.resize(10 * n);
      for (size_t i = 0; i < n; ++i) {
        uint32_t e = static_cast<uint32_t>(10 * i);
        PutU16(dir, e, static_cast<uint16_t>(o.records[i].number), be);
        // Unlike the other forms, positions count from the type header: with a 64-byte prefix the
        // first record lies at 170 and is stored as 106.
        PutU32(dir, e + 2, lay.record_positions[i] - lay.start, be);
        PutU32(dir, e + 6, lay.stored_sizes[i], be);
      }
      break;
    // Entries hold no number and no stored size. A record ends where the next entry starts, so one
    // more entry than there are records closes the last one at data_end.
    case DirForm::Compact:
      dir.resize(10 * (n + 1));
      for (size_t i = 0; i <= n; ++i) {
        uint32_t e = static_cast<uint32_t>(10 * i);
        uint32_t p = i < n ? (lay.record_positions[i] ? lay.record_positions[i] : data_end) : data_end;
        if (i < n && lay.record_positions[i] == 0) {
          // An empty record takes no bytes: it starts where the next stored bytes start.
          p = i + 1 < n ? lay.record_positions[i + 1] : data_end;
        }
        PutU32(dir, e, p, be);
        if (i < n) {
          const RawRecord& r = o.records[i];
          PutU32(dir, e + 4, static_cast<uint32_t>(r.bytes.size()), be);
          // The three highest types fold into one byte, 65535 to 255 and 65533 to 253; others keep
          // their low byte.
          dir[e + 8] = static_cast<uint8_t>(r.type >= 65533 ? r.type - 65280 : r.type);
          dir[e + 9] = static_cast<uint8_t>((r.compress ? 1 : 0) | (r.byte_order == 1 ? 2 : 0));
        }
      }
      break;
  }
  // Slack counts in dir_size and logical_end but not in the entry count.
  dir.resize(dir.size() + o.dir_slack, 0);
  f.insert(f.end(), dir.begin(), dir.end());
  lay.dir_size = static_cast<uint32_t>(dir.size());
  lay.logical_end = static_cast<uint32_t>(f.size());

  uint32_t b = lay.base;
  // Two plain records of 10 and 5 bytes without prefix: data runs from 106 to 121, so data_size is
  // 15; a Full30 directory of 60 bytes puts logical_end at 181.
  uint32_t data_size = data_end - (b + 74);
  PutU32(f, b + hdr::kVersion, o.version, be);
  PutU32(f, b + hdr::kLogicalEnd, lay.logical_end, be);
  PutU32(f, b + hdr::kDataSize, data_size, be);
  PutU32(f, b + hdr::kDirSize, lay.dir_size, be);
  PutU32(f, b + hdr::kDirCount, static_cast<uint32_t>(n), be);
  PutU32(f, b + hdr::kDirPosition, o.version >= 4 ? lay.dir_position : 0, be);
  PutU32(f, b + hdr::kHoleBytes, 0, be);
  // Equal to the data size because the builder leaves no holes.
  PutU32(f, b + hdr::kUsedBytes, data_size, be);
  PutU16(f, b + hdr::kFlags, o.form == DirForm::Compact ? 2 : 0, be);
  f[b + hdr::kByteOrder] = be ? 2 : 1;
  if (layout_out) *layout_out = lay;
  return f;
}

}  // namespace q7test
