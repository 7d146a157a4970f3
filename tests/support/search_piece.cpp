/*
 * Writes the stored forms that word-search tests need and hooks them into a piece. Index and
 * keyword items are built as separate byte strings, gathered by icon slot into an offset table,
 * and added as records whose numbers go into header words. A display with texts is made the same
 * way: the picture is built first, then stored as a record that the icon refers to.
 */
#include "tests/support/search_piece.h"

#include <algorithm>
#include <cmath>

#include "tests/support/pig_builder.h"
#include "tests/support/stored_text_builder.h"

namespace q7test {

namespace {

// Overwrites bytes that must already exist; it never grows b.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

Bytes OffsetTableBytes(const std::map<uint8_t, Bytes>& items) {
  constexpr size_t kEntries = 257;
  Bytes table(4 * kEntries, 0);
  for (size_t slot = 0; slot < 256; ++slot) {
    // An offset is the table's size before its item is appended, so an empty slot shares the
    // offset of the next. With only a 5-byte item in slot 2, slots 0 to 2 say 1028 and all later
    // ones 1034, padding included.
    Put32(table, 4 * slot, static_cast<uint32_t>(table.size()));
    const auto it = items.find(static_cast<uint8_t>(slot));
    if (it == items.end()) continue;
    table.insert(table.end(), it->second.begin(), it->second.end());
    if (table.size() & 1) table.push_back(0);
  }
  // The extra entry marks the end of slot 255.
  Put32(table, 4 * 256, static_cast<uint32_t>(table.size()));
  return table;
}

Bytes KeywordListBytes(const std::vector<std::string>& words, uint8_t charset) {
  Bytes b;
  for (const std::string& w : words) {
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(0);
  }
  b.push_back(0);
  // An empty list still begins with two zero bytes.
  if (words.empty()) b.push_back(0);
  b.push_back(charset);
  return b;
}

void SetGroupItems(PieceBuilder& builder, const std::map<uint8_t, Bytes>& indexes,
                   const std::map<uint8_t, Bytes>& keywords) {
  // An empty map adds no record and leaves its header word alone.
  if (!indexes.empty()) builder.SetHeaderWord(96, builder.AddRecord(65535, OffsetTableBytes(indexes)));
  if (!keywords.empty()) builder.SetHeaderWord(97, builder.AddRecord(65535, OffsetTableBytes(keywords)));
}

// Needs at least one value, since n divides. For 5 and 200000: g = 173290, m = 3, b = 18; the
// group flags are 110, each count is a single 0, and the remainders are 5 and 26710. These 41 bits
// take 6 bytes, making an item of 11.
Bytes CodedIndexItem(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  const auto n = static_cast<uint32_t>(values.size());
  const uint32_t modulus = 500009;
  const auto g = static_cast<uint32_t>(std::ceil(0.69314718055994530942 / n * modulus));
  const uint32_t m = (modulus + g - 1) / g;
  uint32_t b = 0;
  while ((uint64_t{1} << b) < g) ++b;
  BitPacker bits;
  for (uint32_t j = 0; j < m; ++j)
    bits.Put(std::any_of(values.begin(), values.end(), [&](uint32_t v) { return v / g == j; }) ? 1 : 0, 1);
  for (uint32_t j = 0; j < m; ++j) {
    const auto c = static_cast<uint32_t>(std::count_if(values.begin(), values.end(), [&](uint32_t v) { return v / g == j; }));
    if (!c) continue;
    // A count is written as that many ones less one, then a zero: 3 becomes 110.
    for (uint32_t i = 1; i < c; ++i) bits.Put(1, 1);
    bits.Put(0, 1);
  }
  // Goes in sorted order, so the remainders line up with the groups and counts before them.
  for (uint32_t v : values) bits.Put(v % g, b);
  Bytes item = {0, 0, static_cast<uint8_t>((n >> 16) & 0x7F), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  item.insert(item.end(), bits.bytes().begin(), bits.bytes().end());
  // The size includes the 5 leading bytes and is little-endian, while the count after it is
  // big-endian.
  item[0] = static_cast<uint8_t>(item.size());
  item[1] = static_cast<uint8_t>(item.size() >> 8);
  return item;
}

uint16_t DisplayShowingTexts(PieceBuilder& b, uint16_t parent, const char* title, const std::vector<std::string>& texts) {
  constexpr uint16_t kPictureRecordType = 52;
  const uint16_t icon = b.Display(parent, title);
  b.SetSubtype(icon, 3);
  PigBuilder picture({0, 0, 200, 100});
  int16_t y = 0;
  for (const std::string& t : texts) {
    picture.Text({0, y, 200, static_cast<int16_t>(y + 20)}, PlainStoredText(t, 1));
    // Boxes start at 0, 20, 40 and so on, so five texts fill the height of 100.
    y = static_cast<int16_t>(y + 20);
  }
  const PigBytes bytes = picture.Bytes();
  b.SetSpecificU16(icon, 4, b.AddRecord(kPictureRecordType, Bytes(bytes.begin(), bytes.end())));
  return icon;
}

}  // namespace q7test
