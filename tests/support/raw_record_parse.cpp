/*
 * Walks a record file from its headers through the directory to each record's contents, checking
 * every step before the next one relies on it. The first broken rule ends the walk: the result
 * then carries the reason in its error, together with the fields and records read so far. Byte
 * ranges are collected on the way and compared at the end, once all are known.
 */
#include "tests/support/raw_record_parse.h"

#include <zlib.h>

#include <algorithm>

namespace q7test {

namespace {

// Does no bounds check; the caller must have made sure that four bytes exist at o.
uint32_t U32(const std::vector<uint8_t>& f, uint64_t o) {
  return uint32_t(f[o]) | uint32_t(f[o + 1]) << 8 | uint32_t(f[o + 2]) << 16 | uint32_t(f[o + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& f, uint64_t o) { return uint16_t(f[o] | f[o + 1] << 8); }

}  // namespace

std::map<uint32_t, std::vector<uint8_t>> ParsedFile::Contents() const {
  std::map<uint32_t, std::vector<uint8_t>> m;
  for (const ParsedRecord& r : records) m[r.number] = r.contents;
  return m;
}

ParsedFile ParseRecordFileBytes(const std::vector<uint8_t>& f) {
  ParsedFile p;
  auto fail = [&](const std::string& why) {
    p.error = why;
    return p;
  };
  // Without the MZ mark the type header is at 0; with it, the word at 0x20 says where.
  if (f.size() >= 64 && f[0] == 'M' && f[1] == 'Z') p.start = U32(f, 0x20);
  // The sum is taken in 64 bits: a start of 0xFFFFFFF0 would wrap to 90 in 32 bits and pass.
  if (uint64_t{p.start} + 32 + 74 > f.size()) return fail("file too short for its headers");
  if (U32(f, p.start + 4) != ~U32(f, p.start)) return fail("type header check word");
  p.base = p.start + 32;
  const uint32_t b = p.base;
  p.version = U32(f, b);
  p.logical_end = U32(f, b + 4);
  p.data_size = U32(f, b + 8);
  p.dir_size = U32(f, b + 12);
  p.dir_count = U32(f, b + 16);
  p.dir_position = U32(f, b + 20);
  p.hole_bytes = U32(f, b + 24);
  p.used_bytes = U32(f, b + 28);
  if (p.version != 6) return fail("version is not 6");
  if (f[b + 56] != 1) return fail("byte order is not 1");
  if (U16(f, b + 32) != 0) return fail("reserved word");
  if (U16(f, b + 54) & 2) return fail("compact flag set");
  if (p.logical_end > f.size()) return fail("logical end past the file");
  if (uint64_t{p.data_size} + b + 74 + p.dir_size != p.logical_end) return fail("data size does not add up");
  if (p.used_bytes + uint64_t{p.hole_bytes} != p.data_size) return fail("used + hole bytes != data size");
  // The directory may be larger than its entries need. This bound also keeps k * 30 below from
  // overflowing.
  if (uint64_t{p.dir_count} * 30 > p.dir_size) return fail("directory smaller than its entries");
  if (p.dir_count && (p.dir_position < b + 74 || uint64_t{p.dir_position} + p.dir_size > p.logical_end))
    return fail("directory outside the data area");
  // Half-open ranges, the end being the first byte after; the directory takes part like a record.
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  if (p.dir_size) extents.push_back({p.dir_position, uint64_t{p.dir_position} + p.dir_size});
  for (uint32_t k = 0; k < p.dir_count; ++k) {
    const uint64_t o = uint64_t{p.dir_position} + k * 30;
    ParsedRecord r;
    r.number = U32(f, o);
    r.type = U16(f, o + 4);
    r.stored_size = U32(f, o + 8);
    r.loaded_size = U32(f, o + 12);
    r.compression = U16(f, o + 16);
    r.position = U32(f, o + 24);
    if (f[o + 18] != 1) return fail("record byte order is not 1");
    if (U16(f, o + 28) != 0) return fail("placement flags written");
    // Strictly rising, so a repeated number fails too.
    if (!p.records.empty() && r.number <= p.records.back().number) return fail("numbers do not rise");
    // A record without stored bytes occupies nothing, so its position is neither checked nor added
    // to the ranges.
    if (r.stored_size) {
      if (r.position < b + 74 || uint64_t{r.position} + r.stored_size > p.logical_end)
        return fail("record " + std::to_string(r.number) + " outside the data area");
      extents.push_back({r.position, uint64_t{r.position} + r.stored_size});
    }
    const uint8_t* bytes = f.data() + r.position;
    if (r.compression == 1) {
      if (r.stored_size != r.loaded_size) return fail("plain record sizes differ");
      r.contents.assign(bytes, bytes + r.stored_size);
    } else if (r.compression == 2) {
      r.contents.resize(r.loaded_size);
      uLongf out = r.loaded_size;
      // A stream longer than loaded_size makes uncompress fail; a shorter one succeeds and is
      // caught by comparing out.
      if (uncompress(r.contents.data(), &out, bytes, r.stored_size) != Z_OK || out != r.loaded_size)
        return fail("record " + std::to_string(r.number) + " does not inflate to its size");
      // Compression has to gain at least one byte; an equal size is refused.
      if (r.stored_size >= r.loaded_size) return fail("compressed form not smaller");
    } else {
      return fail("compression " + std::to_string(r.compression));
    }
    p.records.push_back(std::move(r));
  }
  // Once sorted by start, comparing neighbours finds any overlap. Ranges that only touch, such as
  // 106 to 116 and 116 to 121, pass.
  std::sort(extents.begin(), extents.end());
  for (size_t k = 1; k < extents.size(); ++k)
    if (extents[k].first < extents[k - 1].second) return fail("two extents overlap");
  return p;
}

}  // namespace q7test
