#include "base/swap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"

namespace {

// Owns a record block made from bytes, for the routines that take a record buffer.
struct TestRecord {
  TestRecord(uint16_t type, const std::vector<uint8_t>& bytes) {
    buf.type = type;
    buf.loaded_size = static_cast<uint32_t>(bytes.size());
    buf.data = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  ~TestRecord() { MemFree(buf.data); }
  std::vector<uint8_t> bytes() const {
    const uint8_t* p = static_cast<const uint8_t*>(MemDeref(buf.data));
    return std::vector<uint8_t>(p, p + buf.loaded_size);
  }
  RecordBuffer buf;
};

struct SwapOn {
  explicit SwapOn(uint32_t direction) {
    SetSwapFlag(1);
    SetSwapDirection(direction);
  }
  ~SwapOn() {
    SetSwapFlag(0);
    SetSwapDirection(0);
  }
};

}  // namespace

TEST(Swap, PrimitivesHonourTheFlag) {
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
  uint8_t v[4] = {1, 2, 3, 4};
  SwapU32InPlace(v);
  EXPECT_EQ(v[0], 1) << "flag off: conditional conversions do nothing";
  {
    SwapOn on(1);
    SwapU32InPlace(v);
  }
  EXPECT_EQ(v[0], 4);
  uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapDouble(d);
  EXPECT_EQ(d[0], 8);
  EXPECT_EQ(d[7], 1);
  EXPECT_EQ(IsSwapOn(), 0u);
}

TEST(Swap, DescriptorFieldsAndStop) {
  SwapOn on(1);
  std::vector<uint8_t> rec = {0x12, 0x34, 0xAA, 0xBB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const uint8_t desc[] = {2, 1, 2, 4, 7, 2, 0};  // u16, skip 2, u32, then code 7 stops the walk
  uint8_t* after = SwapByDescriptor(rec.data(), desc);
  EXPECT_EQ(after, rec.data() + 8);
  EXPECT_EQ(rec, (std::vector<uint8_t>{0x34, 0x12, 0xAA, 0xBB, 0x04, 0x03, 0x02, 0x01, 0x05, 0x06}));
  // A field that would pass the end is left alone.
  std::vector<uint8_t> shorter = {1, 2, 3};
  const uint8_t u32[] = {4, 0};
  EXPECT_EQ(SwapByDescriptor(shorter.data(), u32, shorter.data() + shorter.size()), shorter.data());
  EXPECT_EQ(shorter, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(DescriptorSize((const uint8_t[]){2, 1, 20, 4, 16, 8, 16, 8, 5, 0}), 2u + 20 + 4 + 2 + 8);
}

TEST(Swap, BitFieldsMoveAndRoundTrip) {
  const uint8_t desc[] = {16, 9, 16, 1, 16, 1, 16, 1, 16, 1, 16, 2, 16, 1, 0};
  // Foreign layout: the first (9-bit) field sits in the top 9 bits of the big-endian word.
  uint16_t foreign_value = static_cast<uint16_t>(0x1A5 << 7 | 0x5);  // fields 0x1A5, 0, 0, 0, 0, 2, 1
  uint8_t word[2];
  StoreU16BE(word, foreign_value);
  {
    SwapOn on(1);
    SwapByDescriptor(word, desc);
  }
  uint16_t native = LoadU16LE(word);
  EXPECT_EQ(native & 0x1FF, 0x1A5) << "the first field lands in the bottom 9 bits";
  EXPECT_EQ((native >> 13) & 3, 2);  // the 2-bit field at bits 13-14
  EXPECT_EQ((native >> 15) & 1, 1);  // the last field at the top
  {
    SwapOn on(0);
    SwapByDescriptor(word, desc);
  }
  EXPECT_EQ(LoadU16BE(word), foreign_value);
  // A zero word is skipped without work.
  uint8_t zero[2] = {0, 0};
  SwapOn on(1);
  SwapByDescriptor(zero, desc);
  EXPECT_EQ(zero[0] | zero[1], 0);
}

TEST(Swap, TaggedItemsEndAndOverrun) {
  SwapOn on(1);
  // One item (tag 1, length 2, data) then tag 0, all big-endian.
  std::vector<uint8_t> good = {0, 1, 0, 2, 0xAB, 0xCD, 0, 0, 0, 0};
  int calls = 0;
  auto cb = [](uint16_t tag, uint8_t*, uint16_t length, uint32_t, void* user) {
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(length, 2);
    ++*static_cast<int*>(user);
  };
  EXPECT_EQ(SwapTaggedItems(good.data(), 1, cb, &calls, good.size()), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(LoadU16LE(good.data()), 1);
  // The last item runs past the record: 5000, and no callback for it.
  std::vector<uint8_t> bad = {0, 1, 0, 9, 0xAB, 0xCD};
  calls = 0;
  EXPECT_EQ(SwapTaggedItems(bad.data(), 1, cb, &calls, bad.size()), 5000);
  EXPECT_EQ(calls, 0);
  // The end tag alone in the last two bytes, as a property block ends.
  std::vector<uint8_t> short_end = {0, 1, 0, 2, 0xAB, 0xCD, 0, 0};
  calls = 0;
  EXPECT_EQ(SwapTaggedItems(short_end.data(), 1, cb, &calls, short_end.size()), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(SwapTaggedItems(short_end.data(), 0, cb, &calls, short_end.size()), 0) << "and back";
  EXPECT_EQ(short_end, (std::vector<uint8_t>{0, 1, 0, 2, 0xAB, 0xCD, 0, 0}));
  // A record type converted by tagged items ends the same way.
  TestRecord items(19, {0, 1, 0, 4, 0, 1, 0, 2, 0, 0});
  SetSwapFlag(0);
  EXPECT_EQ(SwapRecordByType(&items.buf, 1), 0);
  EXPECT_EQ(items.bytes(), (std::vector<uint8_t>{1, 0, 4, 0, 1, 0, 2, 0, 0, 0}));
  SetSwapFlag(1);
  // No terminator at all.
  std::vector<uint8_t> unterminated = {0, 1, 0, 0};
  EXPECT_EQ(SwapTaggedItems(unterminated.data(), 1, nullptr, nullptr, unterminated.size()), 5000);
}

TEST(Swap, StoredValueLayouts) {
  struct Case {
    uint8_t layout;
    size_t length;
    size_t changed_from, changed_to;
  } cases[] = {
      {1, 16, 2, 6},   // integer
      {2, 16, 2, 10},  // real
      {4, 6, 2, 6},    // symbol: any length
      {1, 8, 0, 0},    // integer in a short item: nothing
      {3, 16, 0, 0},   // variable reference: nothing
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v(16);
    for (size_t i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(0x10 + i);
    v[1] = c.layout;
    std::vector<uint8_t> before = v;
    SwapStoredValue(v.data(), c.length);
    for (size_t i = 0; i < 16; ++i) {
      bool inside = i >= c.changed_from && i < c.changed_to;
      if (!inside) EXPECT_EQ(v[i], before[i]) << "layout " << int(c.layout) << " byte " << i;
      else EXPECT_EQ(v[i], before[c.changed_from + c.changed_to - 1 - i]) << "layout " << int(c.layout);
    }
  }
}

TEST(Swap, RecordByTypeTable) {
  // Type 65535 refused, 65534 and unknown types untouched, 50 refused, 55 nothing.
  TestRecord untyped(kRecordTypeUntyped, {1, 2});
  EXPECT_EQ(SwapRecordByType(&untyped.buf, 1), 8006);
  TestRecord never(kRecordTypeNeverConverted, {1, 2});
  EXPECT_EQ(SwapRecordByType(&never.buf, 1), 0);
  EXPECT_EQ(never.bytes(), (std::vector<uint8_t>{1, 2}));
  TestRecord t50(50, {1, 2});
  EXPECT_EQ(SwapRecordByType(&t50.buf, 1), 8005);
  TestRecord t55(55, {1, 2, 3, 4});
  EXPECT_EQ(SwapRecordByType(&t55.buf, 1), 0);
  EXPECT_EQ(t55.bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(IsSwapOn(), 0u);
  EXPECT_EQ(SwapDirection(), 0u);

  TestRecord t2(2, {0, 0, 0, 1, 0, 0, 0, 2});
  EXPECT_EQ(SwapRecordByType(&t2.buf, 1), 0);
  EXPECT_EQ(LoadU32LE(t2.bytes().data() + 4), 2u);

  // Type 41: a u16 count and that many u16.
  TestRecord t41(41, {0, 2, 0, 1, 0, 2});
  EXPECT_EQ(SwapRecordByType(&t41.buf, 1), 0);
  EXPECT_EQ(t41.bytes(), (std::vector<uint8_t>{2, 0, 1, 0, 2, 0}));

  EXPECT_EQ(RecordTypeVersion(kRecordTypeUntyped), 1);
  EXPECT_EQ(RecordTypeVersion(65533), kKnownTypeVersion);
  EXPECT_EQ(RecordTypeVersion(12), kKnownTypeVersion);
  EXPECT_EQ(RecordTypeVersion(45), 1);
}

TEST(Swap, CountedArraysReadTheCountInTheRightOrder) {
  // Type 5: header with the count at offset 6, then count 16-byte elements from 16.
  std::vector<uint8_t> rec(16 + 2 * 16);
  StoreU32BE(&rec[6], 2);
  StoreU16BE(&rec[16], 0x0102);
  StoreU16BE(&rec[32], 0x0304);
  TestRecord in(5, rec);
  ASSERT_EQ(SwapRecordByType(&in.buf, 1), 0);
  std::vector<uint8_t> native = in.bytes();
  EXPECT_EQ(LoadU32LE(&native[6]), 2u);
  EXPECT_EQ(LoadU16LE(&native[16]), 0x0102);
  EXPECT_EQ(LoadU16LE(&native[32]), 0x0304);
  // And back out (direction 0 reads the count before converting it).
  ASSERT_EQ(SwapRecordByType(&in.buf, 0), 0);
  EXPECT_EQ(in.bytes(), rec);
}

// A count, length or offset that runs past the record fails the load instead of leaving it partly
// converted.
TEST(Swap, CountsAndOffsetsPastTheRecordGive5000) {
  auto be16 = [](std::vector<uint8_t> b, size_t at, uint16_t v) {
    StoreU16BE(&b[at], v);
    return b;
  };
  auto be32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    StoreU32BE(&b[at], v);
    return b;
  };
  const std::vector<uint8_t> zeros48(48), zeros1024(1024 + 16), zeros16(16);
  const struct {
    uint16_t type;
    std::vector<uint8_t> bytes;
    int result;
    const char* what;
  } kCases[] = {
      {5, be32(zeros48, 6, 2), 0, "type 5: two elements fit"},
      {5, be32(zeros48, 6, 3), 5000, "type 5: a third element would pass the end"},
      {5, be32(zeros48, 6, 0x7FFFFFFF), 5000, "type 5: hostile count"},
      {7, be32(zeros1024, 6, 1), 0, "type 7: one element fits"},
      {7, be32(zeros1024, 6, 2), 5000, "type 7: the second does not"},
      {36, be16(be16(zeros16, 0, 4), 2, 4), 0, "type 36: table of two, elements at 4"},
      {36, be16(be16(zeros16, 0, 4), 2, 12), 5000, "type 36: an element past the end"},
      {36, be16(zeros16, 0, 40), 5000, "type 36: a table longer than the record"},
      {38, be32(be32(zeros16, 0, 8), 4, 12), 0, "type 38: table of two, an element at 12"},
      {38, be32(zeros16, 0, 20), 5000, "type 38: a table longer than the record"},
      {39, be32(zeros16, 0, 16), 0, "type 39: its own length"},
      {39, be32(zeros16, 0, 20), 5000, "type 39: a length past the end"},
      {41, be16(zeros16, 0, 7), 0, "type 41: seven u16 after the count"},
      {41, be16(zeros16, 0, 9), 5000, "type 41: a count past the end"},
  };
  for (const auto& c : kCases) {
    TestRecord t(c.type, c.bytes);
    EXPECT_EQ(SwapRecordByType(&t.buf, 1), c.result) << c.what;
    if (c.result) {
      EXPECT_EQ(t.bytes(), c.bytes) << c.what << ": nothing converted";
    }
  }
}

// Type 36: the table's first entry is its own length and also slot 0's offset.
TEST(Swap, StructureGroupConvertsSlotZero) {
  std::vector<uint8_t> rec(4 + 2 * 10);
  StoreU16BE(&rec[0], 4);   // table of two entries; slot 0 at 4
  StoreU16BE(&rec[2], 14);  // slot 1 at 14
  for (size_t at : {4u, 14u}) {
    // Type 2 (top 4 bits of the first field order), title position 5; parent 1, next 0, first child 9.
    StoreU32BE(&rec[at], 5u << 12 | 2u);
    StoreU16BE(&rec[at + 4], 1);
    StoreU16BE(&rec[at + 8], 9);
  }
  TestRecord t(36, rec);
  ASSERT_EQ(SwapRecordByType(&t.buf, 1), 0);
  const std::vector<uint8_t> out = t.bytes();
  for (size_t at : {4u, 14u}) {
    EXPECT_EQ(LoadU32LE(&out[at]), 2u << 28 | 5u) << at;
    EXPECT_EQ(LoadU16LE(&out[at + 4]), 1) << at;
    EXPECT_EQ(LoadU16LE(&out[at + 8]), 9) << at;
  }
  ASSERT_EQ(SwapRecordByType(&t.buf, 0), 0);
  EXPECT_EQ(t.bytes(), rec) << "and back";
}

TEST(Swap, OffsetTablesStayInsideTheRecord) {
  // Type 38: u32 offset table with its own length first; the first u16 of each non-empty element.
  std::vector<uint8_t> rec(12 + 4);
  StoreU32BE(&rec[0], 12);
  StoreU32BE(&rec[4], 12);          // element at 12
  StoreU32BE(&rec[8], 0x00FFFFFF);  // hostile offset past the end
  StoreU16BE(&rec[12], 0xBEEF);
  TestRecord t(38, rec);
  ASSERT_EQ(SwapRecordByType(&t.buf, 1), 0);
  std::vector<uint8_t> out = t.bytes();
  EXPECT_EQ(LoadU32LE(&out[0]), 12u);
  EXPECT_EQ(LoadU16LE(&out[12]), 0xBEEF);
  ASSERT_EQ(SwapRecordByType(&t.buf, 0), 0);
  EXPECT_EQ(t.bytes(), rec);
}

TEST(Swap, RegisteredConvertersAreCalled) {
  static int calls = 0;
  RegisterSwapRoutine(52, [](RecordBuffer*, uint32_t) {
    ++calls;
    return 0;
  });
  TestRecord pic(52, {0, 0});
  EXPECT_EQ(SwapRecordByType(&pic.buf, 1), 0);
  EXPECT_EQ(calls, 1);
  RegisterSwapRoutine(52, nullptr);

  static uint16_t seen_word = 0;
  RegisterItemConverter(16, [](uint16_t, uint8_t*, uint16_t, uint16_t file_word, uint32_t) { seen_word = file_word; });
  SetSwapCurrentFileWord(7);
  TestRecord buttons(31, {0, 1, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(SwapRecordByType(&buttons.buf, 1), 0);
  EXPECT_EQ(seen_word, 7);
  RegisterItemConverter(16, nullptr);
}
