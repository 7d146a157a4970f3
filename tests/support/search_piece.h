// Fixtures of the word search: offset tables of per-icon items (the records that a file's header names
// for its word indexes and keyword lists), keyword lists, and stored texts with hot-text runs, written
// from the stored-format tables.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/piece_builder.h"

namespace q7test {

// An offset table with one item per icon slot 0..255 of a group: 257 u32 offsets, then the items, each
// padded to an even length.
Bytes OffsetTableBytes(const std::map<uint8_t, Bytes>& items);
// Zero-terminated words, the closing empty word and the character-set byte.
Bytes KeywordListBytes(const std::vector<std::string>& words, uint8_t charset = 1);
// Puts the tables of group 0 into the piece: header words 96 (word indexes) and 97 (keyword lists).
void SetGroupItems(PieceBuilder& builder, const std::map<uint8_t, Bytes>& indexes,
                   const std::map<uint8_t, Bytes>& keywords);

// Bits packed from the most significant bit of each byte.
class BitPacker {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
      ++count_;
    }
  }
  const Bytes& bytes() const { return bytes_; }
  uint64_t count() const { return count_; }

 private:
  Bytes bytes_;
  uint64_t count_ = 0;
};

// A Display icon (subtype 3) whose picture shows the texts, one below the other in 200 x 20 boxes.
uint16_t DisplayShowingTexts(PieceBuilder& builder, uint16_t parent, const char* title,
                             const std::vector<std::string>& texts);

// A word-index item of the coded form with the given values (below 500009) and the parameters computed
// here from the format's rules: g = ceil(ln 2 / n x 500009), m = ceil(500009 / g), b = ceil(log2 g).
Bytes CodedIndexItem(std::vector<uint32_t> values);

}  // namespace q7test
