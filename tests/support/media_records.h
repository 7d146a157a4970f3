// Stored media records and media data blocks, written from their layouts (little-endian), and the damaged
// variants the tests load: a block grown or cut, a name field without its end, a wrong embedded length.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"

namespace media {

using Bytes = std::vector<uint8_t>;

// A copy of a packed record's field (test macros bind references, which a packed field cannot take).
template <class T>
T Val(T x) {
  return x;
}

inline void PutName(Bytes* b, const std::string& name, size_t field) {
  const size_t at = b->size();
  b->resize(at + field, 0);
  std::memcpy(b->data() + at, name.data(), std::min(name.size(), field - 1));
}
inline void PutU32(Bytes* b, uint32_t v) {
  const size_t at = b->size();
  b->resize(at + 4);
  StoreU32LE(b->data() + at, v);
}
inline void PutU16(Bytes* b, uint16_t v) {
  const size_t at = b->size();
  b->resize(at + 2);
  StoreU16LE(b->data() + at, v);
}

// The file-spec part every media data block starts with: {u16 property, u16 0}.
inline Bytes FileSpecPart(uint16_t property) {
  Bytes b;
  PutU16(&b, property);
  PutU16(&b, 0);
  return b;
}
inline Bytes RecordPart(uint16_t property, const std::string& format, uint32_t record) {
  Bytes b = FileSpecPart(property);
  PutName(&b, format, 256);
  PutU32(&b, record);
  return b;
}
inline Bytes IconChunkPart(uint16_t property, const std::string& format) {
  Bytes b = FileSpecPart(property);
  PutName(&b, format, 256);
  return b;
}
inline Bytes EmbeddedPart(uint16_t property, const std::string& format, const Bytes& content) {
  Bytes b = FileSpecPart(property);
  PutU32(&b, 0);
  PutName(&b, format, 256);
  PutU32(&b, static_cast<uint32_t>(content.size()));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
constexpr size_t kEmbeddedLengthAt = 4 + 4 + 256;

// A copy grown by delta bytes (zeros) or cut by -delta.
inline Bytes Grown(Bytes b, int delta) {
  b.resize(static_cast<size_t>(static_cast<long>(b.size()) + delta), 0);
  return b;
}
// The name field at offset filled with letters, so that it has no end within its size.
inline Bytes Unterminated(Bytes b, size_t offset, size_t field) {
  std::fill(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + field), 'N');
  return b;
}
inline Bytes WithLength(Bytes b, uint32_t n) {
  StoreU32LE(b.data() + kEmbeddedLengthAt, n);
  return b;
}

// A stored media record: the 56-byte header, the media data block, the appended block, even in size.
struct RecordSpec {
  uint32_t version = 2;
  std::string format;
  uint16_t kind = 0;
  Bytes data;
  Bytes appended;
  uint8_t fit = 0;
  uint8_t alignment = 0;
};
constexpr size_t kRecordHeader = 56;
inline Bytes MediaRecord(const RecordSpec& s) {
  Bytes b;
  PutU32(&b, s.version);
  PutName(&b, s.format, 32);
  PutU16(&b, s.kind);
  PutU32(&b, static_cast<uint32_t>(s.data.size()));
  PutU32(&b, kRecordHeader);
  PutU32(&b, static_cast<uint32_t>(s.appended.size()));
  PutU32(&b, static_cast<uint32_t>(kRecordHeader + s.data.size()));
  b.push_back(s.fit);
  b.push_back(s.alignment);
  b.insert(b.end(), s.data.begin(), s.data.end());
  b.insert(b.end(), s.appended.begin(), s.appended.end());
  if (b.size() & 1) b.push_back(0);
  return b;
}
// Header fields by offset, for damaged copies.
constexpr size_t kRecordKindAt = 36, kRecordDataSizeAt = 38, kRecordDataOffsetAt = 42, kRecordAppendedSizeAt = 46,
                 kRecordAppendedOffsetAt = 50;
inline Bytes WithU32(Bytes b, size_t at, uint32_t v) {
  StoreU32LE(b.data() + at, v);
  return b;
}
inline Bytes WithU16(Bytes b, size_t at, uint16_t v) {
  StoreU16LE(b.data() + at, v);
  return b;
}

}  // namespace media
