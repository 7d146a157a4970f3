// Reading and writing integers at unaligned places of stored forms. Stored layouts are little-endian;
// the host is too, but the code never relies on it. On a little-endian host a field is one unaligned
// load or store: the compiler does not always merge byte-wise reads (the interpreter reads value fields
// on every instruction).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

// The copy lets p have any alignment and type; the caller must supply 2 readable bytes. Bytes 34
// 12 (hex) give 0x1234.
inline uint16_t LoadU16LE(const void* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  // Other hosts build the value byte by byte, so their own byte order never enters into it.
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32LE(const void* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // Each byte is widened before its shift: left as a promoted int, a byte of 128 or more shifted
  // by 24 would run into the sign bit.
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint64_t LoadU64LE(const void* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  // Goes from the last byte down, so b[7] ends in the top eight bits and b[0] in the lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}
// The same bits read as signed: FF FF loads as 65535 and becomes -1.
inline int16_t LoadI16LE(const void* p) { return static_cast<int16_t>(LoadU16LE(p)); }
inline int32_t LoadI32LE(const void* p) { return static_cast<int32_t>(LoadU32LE(p)); }
inline double LoadDoubleLE(const void* p) {
  // The integer load settles the byte order; the bits are then copied, not converted, into the
  // double.
  const uint64_t v = LoadU64LE(p);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

inline void StoreU16LE(void* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
    return;
  }
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32LE(void* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
    return;
  }
  uint8_t* b = static_cast<uint8_t*>(p);
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreI16LE(void* p, int16_t v) { StoreU16LE(p, static_cast<uint16_t>(v)); }
inline void StoreI32LE(void* p, int32_t v) { StoreU32LE(p, static_cast<uint32_t>(v)); }
inline void StoreDoubleLE(void* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  uint8_t* b = static_cast<uint8_t*>(p);
  // This loop runs on little-endian hosts too; there is no single-store shortcut here.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Big-endian counterpart: the first byte is the most significant, so 12 34 gives 0x1234 on every
// host.
inline uint16_t LoadU16BE(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadU32BE(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline void StoreU16BE(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void StoreU32BE(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  // The shifts run 24, 16, 8, 0, which puts the top byte first.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
