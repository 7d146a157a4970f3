/*
 * Checks and converts the headers and directory of a record file, working purely on byte buffers
 * and returning 0 or an error code from its checks. To read a file, a caller parses the type
 * header, then the file header, runs CheckFileHeader on the result and passes the same header to
 * DecodeDirectory, which relies on its version, flags and byte order. Reading follows the byte
 * order the header announces, whereas the writers store integers little-endian.
 */
#include "base/rmcheck.h"

#include <cstring>

#include "base/byteio.h"
#include "base/swap.h"

namespace {

// Reads integers in the byte order the header or directory announces.
struct Reader {
  // Not owned, and no accessor checks bounds, so the length must be verified before a read.
  const uint8_t* p;
  bool big;
  uint16_t u16(size_t o) const { return big ? LoadU16BE(p + o) : LoadU16LE(p + o); }
  uint32_t u32(size_t o) const { return big ? LoadU32BE(p + o) : LoadU32LE(p + o); }
  int16_t i16(size_t o) const { return static_cast<int16_t>(u16(o)); }
};

// True from 0x80000000 up, the values that would turn negative as a signed 32-bit size or file
// offset.
bool Negative(uint32_t v) { return v > 0x7FFFFFFFu; }

}  // namespace

uint32_t ExeHeaderOffset(const uint8_t* first, size_t size) {
  if (size < 64 || first[0] != 'M' || first[1] != 'Z') return 0;
  return LoadU32LE(first + 0x20);
}

// The two limits may come in either order. With -4 and -6, -5 passes, -7 is too new and -3 is too
// old.
int CheckFormatVersion(int32_t format, int32_t oldest, int32_t newest) {
  // Format numbers count downwards: a more negative number is a newer format.
  int32_t most_negative = oldest < newest ? oldest : newest;
  int32_t least_negative = oldest < newest ? newest : oldest;
  if (format >= 0) return kErrTooOld;
  if (format < most_negative) return kErrTooNew;
  if (format > least_negative) return kErrTooOld;
  return 0;
}

int32_t FormatNumberFor(const char* type_code) {
  return std::memcmp(type_code, kTypeRecords, 4) == 0 ? kFormatRecords : kFormatPiece;
}

int ParseTypeHeader(const uint8_t* bytes, size_t size, const char* type_code, int32_t* format_out) {
  if (size < kTypeHeaderSize) return kErrDamaged;
  uint32_t code = LoadU32LE(bytes);
  // The second word must be the bitwise complement of the first. This holds in either byte order,
  // so it is tested before the format is interpreted.
  if (LoadU32LE(bytes + 4) != ~code) {
    return std::memcmp(bytes, "Copyrigh", 8) == 0 ? kErrCrossPlatform : kErrDamaged;
  }
  int32_t format = LoadI32LE(bytes + 12);
  // The temporary type accepts a file of any type code and hands back its format without a version
  // check.
  if (std::memcmp(type_code, kTypeTemporary, 4) == 0) {
    if (format_out) *format_out = format;
    return 0;
  }
  if (std::memcmp(bytes, type_code, 4) != 0) return kErrWrongType;
  int32_t expected = FormatNumberFor(type_code);
  int result = CheckFormatVersion(format, expected, expected);
  // A small negative number read in the wrong order looks hugely negative: -2 is 0xFFFFFFFE, which
  // reversed is 0xFEFFFFFF, or -16777217. Hence only "too new" is worth a second try. If the
  // reversed number is too new as well, that error stands.
  if (result == kErrTooNew) {
    // Perhaps a header of the other byte order.
    int32_t reversed = static_cast<int32_t>(ByteSwap32(static_cast<uint32_t>(format)));
    int again = CheckFormatVersion(reversed, expected, expected);
    if (again == 0) {
      format = reversed;
      result = 0;
    } else if (again == kErrTooOld) {
      result = kErrTooOld;
    }
  }
  if (result == 0 && format_out) *format_out = format;
  return result;
}

// Returns false for the temporary type and leaves the output untouched.
bool BuildTypeHeader(const char* type_code, uint32_t program_version, uint8_t out[kTypeHeaderSize]) {
  if (std::memcmp(type_code, kTypeTemporary, 4) == 0) return false;
  std::memcpy(out, type_code, 4);
  StoreU32LE(out + 4, ~LoadU32LE(out));
  StoreU32LE(out + 8, program_version);
  StoreI32LE(out + 12, FormatNumberFor(type_code));
  return true;
}

RecordFileHeader ParseFileHeader(const uint8_t bytes[kFileHeaderSize]) {
  RecordFileHeader h;
  // The order byte is a single byte, so it can be read before the order is known, and it must be
  // settled before the Reader is built. 0 counts as 1, little-endian; other values select
  // big-endian.
  h.byte_order = bytes[56] == 0 ? 1 : bytes[56];
  Reader r{bytes, h.byte_order != 1};
  h.version = r.u32(0);
  h.logical_end = r.u32(4);
  h.data_size = r.u32(8);
  h.dir_size = r.u32(12);
  h.dir_count = r.u32(16);
  h.dir_position = r.u32(20);
  h.hole_bytes = r.u32(24);
  h.used_bytes = r.u32(28);
  h.reserved = r.u16(32);
  std::memcpy(h.opaque, bytes + 34, sizeof h.opaque);
  h.flags = r.u16(54);
  std::memcpy(h.reserved_tail, bytes + 57, sizeof h.reserved_tail);
  return h;
}

// Ignores h.byte_order, so a header parsed from a big-endian file comes out converted, with its
// opaque bytes copied as they were.
void WriteFileHeader(const RecordFileHeader& h, uint8_t out[kFileHeaderSize]) {
  StoreU32LE(out + 0, h.version);
  StoreU32LE(out + 4, h.logical_end);
  StoreU32LE(out + 8, h.data_size);
  StoreU32LE(out + 12, h.dir_size);
  StoreU32LE(out + 16, h.dir_count);
  StoreU32LE(out + 20, h.dir_position);
  StoreU32LE(out + 24, h.hole_bytes);
  StoreU32LE(out + 28, h.used_bytes);
  StoreU16LE(out + 32, h.reserved);
  std::memcpy(out + 34, h.opaque, sizeof h.opaque);
  StoreU16LE(out + 54, h.flags);
  out[56] = 1;  // this system writes its own byte order
  std::memcpy(out + 57, h.reserved_tail, sizeof h.reserved_tail);
}

size_t DirectoryEntrySize(const RecordFileHeader& h) {
  if (h.version >= 5) return (h.flags & kHeaderFlagCompact) ? kCompactEntrySize : kDirEntrySize;
  if (h.version >= 3) return kDirEntrySizeV34;
  return kDirEntrySizeV2;
}

// Before version 4 the directory directly follows the data. CheckFileHeader has matched its end to
// the 32-bit logical end, so the narrowing loses nothing for a header that passed.
uint32_t DirectoryPosition(const RecordFileHeader& h, uint32_t base) {
  if (h.version >= 4) return h.dir_position;
  return static_cast<uint32_t>(uint64_t{base} + kFileHeaderSize + h.data_size);
}

int CheckFileHeader(const RecordFileHeader& h, uint32_t base, uint64_t file_length) {
  if (h.version < 2) return kErrTooOld;
  if (h.version > 6) return kErrTooNew;
  // Sums are formed in 64 bits: a position of 0xFFFFFFF0 plus a size of 0x20 would wrap to 0x10 in
  // 32 bits and pass.
  if (h.version <= 3) {
    uint64_t end = uint64_t{base} + kFileHeaderSize + h.data_size + h.dir_size;
    if (end != h.logical_end) return kErrDamaged;
  } else if (uint64_t{h.dir_position} + h.dir_size > h.logical_end) {
    return kErrDamaged;
  }
  if (h.reserved != 0) return kErrDamaged;
  if (h.logical_end > file_length) return kErrDamaged;
  bool compact = h.version >= 5 && (h.flags & kHeaderFlagCompact);
  // Compact directories are exempt because their entry count is derived from dir_size, not
  // dir_count.
  if (!compact && uint64_t{h.dir_count} * DirectoryEntrySize(h) > h.dir_size) return kErrDamaged;
  return 0;
}

// On an error the list may still hold the entries decoded before the bad one, so use it only when
// the result is 0.
int DecodeDirectory(const RecordFileHeader& h, uint32_t start, const uint8_t* bytes, size_t size,
                    std::vector<DirEntry>* entries) {
  entries->clear();
  Reader r{bytes, h.byte_order != 1};
  size_t width = DirectoryEntrySize(h);
  bool compact = h.version >= 5 && (h.flags & kHeaderFlagCompact);
  if (compact) {
    // The last compact entry is no record; its position only ends the one before. Positions 100,
    // 140 and 200 give records 1 and 2 with stored sizes 40 and 60.
    size_t n = (h.dir_size < size ? h.dir_size : size) / kCompactEntrySize;
    if (n == 0) return 0;
    entries->reserve(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) {
      const size_t o = k * kCompactEntrySize;
      uint32_t position = r.u32(o), next = r.u32(o + kCompactEntrySize);
      DirEntry e;
      e.number = static_cast<uint32_t>(k + 1);
      e.position = position;
      e.loaded_size = r.u32(o + 4);
      uint8_t type = bytes[o + 8], flags = bytes[o + 9];
      // Widens the top three byte values to the top of the 16-bit range: 253 becomes 65533 and 255
      // becomes 65535.
      e.type = type >= 253 ? static_cast<uint16_t>(65280 + type) : type;
      e.compression = (flags & 1) ? 2 : 1;
      e.byte_order = (flags & 2) ? 1 : 2;
      e.type_version = kKnownTypeVersion;
      if (next < position) return kErrDamaged;  // positions must rise, or sizes would wrap
      e.stored_size = next - position;
      if (Negative(e.loaded_size) || Negative(position) || position > h.logical_end) return kErrDamaged;
      entries->push_back(e);
    }
    // The loop uses the closing entry only as a neighbour, so its own range is checked here. That
    // also bounds the end of the last record.
    if (Negative(r.u32((n - 1) * kCompactEntrySize)) || r.u32((n - 1) * kCompactEntrySize) > h.logical_end)
      return kErrDamaged;
    return 0;
  }
  // Tested against the bytes really supplied, and before reserve, so a wild count cannot request a
  // huge allocation.
  if (uint64_t{h.dir_count} * width > size) return kErrDamaged;
  entries->reserve(h.dir_count);
  for (size_t k = 0; k < h.dir_count; ++k) {
    const size_t o = k * width;
    DirEntry e;
    if (width == kDirEntrySize) {
      e.number = r.u32(o);
      e.type = r.u16(o + 4);
      e.type_version = r.u16(o + 6);
      e.stored_size = r.u32(o + 8);
      e.loaded_size = r.u32(o + 12);
      e.compression = r.u16(o + 16);
      e.byte_order = bytes[o + 18];
      e.position = r.u32(o + 24);
      e.placement = 0;  // meaningful only while a file is open
    } else if (width == kDirEntrySizeV34) {
      // The cast back to unsigned prevents sign extension: 0xFFFF becomes 65535, not 0xFFFFFFFF.
      e.number = static_cast<uint16_t>(r.i16(o));
      e.placement = r.u16(o + 2);
      e.position = r.u32(o + 8);
      e.stored_size = e.loaded_size = r.u32(o + 12);
      e.type_version = 0;
    } else {
      e.number = static_cast<uint16_t>(r.i16(o));
      // This oldest layout stores positions relative to start: with start 512, a stored 100 means
      // 612.
      e.position = static_cast<uint32_t>(uint64_t{start} + r.u32(o + 2));
      e.stored_size = e.loaded_size = r.u32(o + 6);
      e.type_version = 0;
    }
    if (Negative(e.stored_size) || Negative(e.position) || uint64_t{e.position} + e.stored_size > h.logical_end)
      return kErrDamaged;
    entries->push_back(e);
  }
  return 0;
}

// Bytes without a field stay zero from the memset. Placement is written, but DecodeDirectory
// resets it to 0 for this layout.
void EncodeDirEntry(const DirEntry& e, uint8_t out[kDirEntrySize]) {
  std::memset(out, 0, kDirEntrySize);
  StoreU32LE(out, e.number);
  StoreU16LE(out + 4, e.type);
  StoreU16LE(out + 6, e.type_version);
  StoreU32LE(out + 8, e.stored_size);
  StoreU32LE(out + 12, e.loaded_size);
  StoreU16LE(out + 16, e.compression);
  out[18] = e.byte_order;
  StoreU32LE(out + 24, e.position);
  StoreU16LE(out + 28, e.placement);
}
