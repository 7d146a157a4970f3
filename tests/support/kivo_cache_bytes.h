// Raw Kivo module cache files built from the file's own tables, independent of the product's writer:
// the 16-byte signature, the symbol records (id, i16 length, name and NUL), and dictionaries (i32 count,
// i32 capacity, 12-byte entry headers, then the payloads), sections ended by i32 -1.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class KivoCacheBytes {
 public:
  KivoCacheBytes() { Raw("QelCacheWin32_32", 16); }

  KivoCacheBytes& Raw(const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  KivoCacheBytes& I32(int32_t x) { return U32(static_cast<uint32_t>(x)); }
  KivoCacheBytes& U32(uint32_t x) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  KivoCacheBytes& U16(uint16_t x) {
    bytes_.push_back(static_cast<uint8_t>(x));
    bytes_.push_back(static_cast<uint8_t>(x >> 8));
    return *this;
  }
  // The symbol table: names get the ids 1..n in order.
  KivoCacheBytes& Symbols(const std::vector<std::string>& names) {
    I32(static_cast<int32_t>(names.size()));
    uint32_t id = 1;
    for (const std::string& n : names) Name(id++, n);
    return *this;
  }
  KivoCacheBytes& Name(uint32_t id, const std::string& name, int extra_length = 0) {
    U32(id);
    U16(static_cast<uint16_t>(name.size() + 1 + extra_length));
    return Raw(name.c_str(), name.size() + 1);
  }
  // A dictionary header: count and capacity.
  KivoCacheBytes& Dict(int32_t count, int32_t capacity) { return I32(count).I32(capacity); }
  // An entry header.
  KivoCacheBytes& Entry(uint32_t key_id, uint32_t word, uint16_t size, uint8_t type) {
    U32(key_id).U32(word).U16(size);
    bytes_.push_back(type);
    bytes_.push_back(1);
    return *this;
  }
  KivoCacheBytes& End() { return I32(-1); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& mutable_bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};
