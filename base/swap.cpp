/*
 * Converts records in place between a foreign byte order and the native one. SwapRecordByType sets
 * the shared swap flag and direction, runs a registered or built-in routine or else a walk over
 * tagged items, and clears both again. Direction 1 brings data in and any other value takes it
 * out, so counts, offsets and lengths stored in a record must be picked up while their bytes are
 * still unconverted. Most layouts are described by short code strings that SwapByDescriptor
 * interprets. The flag, direction and registered callbacks are plain globals without locking, so
 * conversions must not overlap.
 */
#include "base/swap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"

namespace {

// While this is 0 the in-place, array, record-array and tagged-item helpers return without
// touching the data. SwapByDescriptor, SwapStoredValue and SwapDouble do not look at it and
// convert regardless.
uint32_t g_swap_flag = 0;
// Kept in two copies that are always set together, as the routines read either.
uint32_t g_direction = 0;
uint32_t g_direction_copy = 0;
uint16_t g_current_file_word = 0;

// Indexed by record type; a null entry falls back to BuiltInRoutine.
SwapRoutine g_routines[63] = {};
SwapItemConverter g_item_converters[3] = {};  // kinds 16, 17, 18
SwapNodeCountFn g_node_count = nullptr;

// The copy through memcpy lets p have any alignment, which fields inside packed records need.
uint16_t Rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Rev16(uint8_t* p) { Wr16(p, ByteSwap16(Rd16(p))); }
void Rev32(uint8_t* p) { Wr32(p, ByteSwap32(Rd32(p))); }

// A count stored in the data: read after converting it when bringing data in, before when taking it out.
uint16_t CountU16(uint8_t* p, uint32_t direction) {
  // Must run before the bytes at p are converted, in both directions. On a little-endian machine
  // the bytes 00 05 read as 0x0500, and direction 1 turns that into 5; with direction 0 the stored
  // word is still native and is taken as it stands.
  uint16_t before = Rd16(p);
  return direction == 1 ? ByteSwap16(before) : before;
}
uint32_t CountU32(const uint8_t* p, uint32_t direction) {
  uint32_t before = Rd32(p);
  return direction == 1 ? ByteSwap32(before) : before;
}

// Reverses the order in which bit fields are packed while keeping the bits inside each field in
// order. Direction 1 takes fields from the top and packs them from the bottom; the other direction
// undoes that. With widths 4 and 12, 0xABCD becomes 0xBCDA: 0xA goes to bits 0-3 and 0xBCD to bits
// 4-15. Bits not covered by the widths come out as 0.
template <typename Word>
Word MoveBitFields(Word word, const uint8_t* widths, int count, uint32_t direction) {
  constexpr int kBits = sizeof(Word) * 8;
  Word out = 0;
  int top = kBits, bottom = 0;
  for (int i = 0; i < count; ++i) {
    int w = widths[i];
    if (w <= 0 || bottom + w > kBits) break;
    // A field as wide as the word gets its mask without a shift, as shifting a 32-bit value by 32
    // is undefined.
    Word mask = static_cast<Word>(w >= kBits ? ~Word{0} : ((Word{1} << w) - 1));
    top -= w;
    if (direction == 1) {
      Word field = static_cast<Word>((word >> top) & mask);
      out = static_cast<Word>(out | (field << bottom));
    } else {
      Word field = static_cast<Word>((word >> bottom) & mask);
      out = static_cast<Word>(out | (field << top));
    }
    bottom += w;
  }
  return out;
}

// Walks a bit-field group starting at d (code, width pairs); gives the widths and the descriptor after it.
const uint8_t* ReadBitGroup(const uint8_t* d, uint8_t code, int bits, uint8_t* widths, int* count) {
  int sum = 0;
  *count = 0;
  // The group ends once its widths fill the word, so a following pair with the same code starts a
  // new word. The limit of 32 matches the widths arrays of the callers.
  while (*d == code && d[1] != 0 && sum < bits && *count < 32) {
    widths[(*count)++] = d[1];
    sum += d[1];
    d += 2;
  }
  // Stepping past the pair lets the callers' loops move on; left in place, it would begin an empty
  // group again and again.
  if (*d == code && d[1] == 0) d += 2;  // a zero width is consumed without meaning
  return d;
}

// Types 43 to 49 lie in a gap and are outside the table. A type inside it may still have no
// routine.
bool InRoutineTable(uint16_t type) { return (type >= 1 && type <= 42) || (type >= 50 && type <= 62); }

// Offsets of an offset table that starts with its own byte length, in native order, read before the
// table itself is converted.
// The offsets of a table whose first entry is its own byte length; with first_is_element that entry
// is also the first element's offset (the element right after the table). False when the table's
// length runs past the record.
bool ReadOffsetTable(const uint8_t* data, size_t size, size_t entry, uint32_t direction, bool first_is_element,
                     std::vector<uint32_t>* offsets) {
  // Must run before the table is converted. With 2-byte entries and a first entry of 6, the table
  // holds three entries: first_is_element gives all three, starting with 6 itself, and otherwise
  // the two after it. A record too short for the first entry gives an empty list and true.
  offsets->clear();
  if (size < entry) return true;
  uint32_t length = entry == 2 ? CountU16(const_cast<uint8_t*>(data), direction) : CountU32(data, direction);
  if (length > size) return false;
  for (size_t o = first_is_element ? 0 : entry; o + entry <= length; o += entry) {
    offsets->push_back(entry == 2 ? CountU16(const_cast<uint8_t*>(data + o), direction) : CountU32(data + o, direction));
  }
  return true;
}

// Holds the record's block locked for the life of the object. The size is the smaller of the
// loaded size and the block size, so the limits taken from it respect both. The pointer may be
// null, and the routines test it before they touch data.
struct Locked {
  explicit Locked(RecordBuffer* r) : h(r->data), p(static_cast<uint8_t*>(MemLock(r->data))) {
    size_t block = static_cast<size_t>(MemSize(r->data));
    size = r->loaded_size < block ? r->loaded_size : block;
  }
  ~Locked() {
    if (p) MemUnlock(h);
  }
  MemHandle h;
  uint8_t* p;
  size_t size;
  uint8_t* end() const { return p + size; }
};

// Descriptors are strings of field codes, read in order and ended by 0. A skip code is followed by
// its byte count, and a bit-field code is repeated before each width of its group.
const uint8_t kTwoU32[] = {4, 4, 0};
const uint8_t kType5Header[] = {2, 4, 4, 4, 0};
const uint8_t kType5Element[] = {2, 2, 2, 2, 2, 2, 4, 0};
const uint8_t kType7Element[] = {2, 2, 2, 2, 4, 4, 2, 0};
const uint8_t kType8[] = {2, 2, 2, 2, 4, 4, 2, 0};
const uint8_t kType3Element[] = {4, 32, 1, 32, 1, 32, 4, 32, 26, 0};
const uint8_t kType4Element[] = {32, 1, 32, 7, 32, 24, 0};
const uint8_t kType29Element[] = {16, 9, 16, 1, 16, 1, 16, 1, 16, 1, 16, 2, 16, 1,
                                  16, 8, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 2, 0};
const uint8_t kType36Element[] = {32, 20, 32, 1, 32, 1, 32, 2, 32, 4, 32, 4, 2, 2, 2, 0};
const uint8_t kType51Header[] = {2, 2, 2, 2, 4, 4, 4, 4, 2, 4, 4, 0};
const uint8_t kType51Element[] = {2, 4, 4, 2, 2, 4, 4, 2, 4, 4, 0};
const uint8_t kBitmapInfoHeader[] = {4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4, 0};
const uint8_t kType54[] = {2, 4, 4, 2, 4, 4, 1, 2, 2, 1, 4, 5, 2, 4, 2, 2, 2, 0};
const uint8_t kKind2[] = {2, 2, 2, 4, 0};
const uint8_t kKind3[] = {2, 2, 2, 2, 0};
const uint8_t kKind4Tag1[] = {1, 4, 2, 4, 4, 4, 1, 8, 2, 2, 2, 4, 4, 1, 8, 2, 2, 4, 1, 32, 2, 2, 2, 2, 0};
const uint8_t kKind12[] = {2, 4, 2, 2, 2, 1, 2, 0};
const uint8_t kKind15Tag2[] = {1, 4, 4, 4, 4, 4, 2, 4, 1, 32, 1, 2, 2, 2, 4, 2, 4, 0};
const uint8_t kFourU16[] = {2, 2, 2, 2, 0};

// GetSwapRoutine hands the routines out, so one can be called on a record of another type; the
// routines for types 1 to 9 refuse that with 8006 before changing anything.
int CheckOwnType(RecordBuffer* r, uint16_t type) { return r->type == type ? 0 : 8006; }

int SwapHeaderAndCountedArray(RecordBuffer* r, uint32_t direction, size_t first, size_t stride,
                              const uint8_t* element) {
  Locked l(r);
  if (!l.p || l.size < 18) return 0;
  // The count at byte 6 is part of the header, so it is read before the header is converted.
  uint32_t count = CountU32(l.p + 6, direction);
  // Dividing the room by the stride avoids an overflow in count * stride. With 64 bytes, first 16
  // and stride 16 there is room for 3 elements, so a count of 4 gives 5000 while the record is
  // still unchanged.
  if (count && (l.size < first || count > (l.size - first) / stride)) return 5000;
  SwapByDescriptor(l.p, kType5Header, l.end());
  uint8_t* e = l.p + first;
  // The step is the stride and not the descriptor's length, so bytes of an element past its
  // described fields stay as they are.
  for (uint32_t i = 0; i < count && e + stride <= l.end(); ++i, e += stride) SwapByDescriptor(e, element, l.end());
  return 0;
}

int Type1(RecordBuffer* r, uint32_t) {
  if (int e = CheckOwnType(r, 1)) return e;
  Locked l(r);
  // At most 606 words are converted; anything after them is left alone.
  size_t n = l.size / 2 < 606 ? l.size / 2 : 606;
  if (l.p) SwapU16Array(l.p, n);
  return 0;
}
int PerNode(RecordBuffer* r, uint16_t type, size_t stride, const uint8_t* element) {
  if (int e = CheckOwnType(r, type)) return e;
  Locked l(r);
  if (!l.p) return 0;
  // The number of whole elements in the record, lowered to the slot's node count when a counter is
  // registered: 50 bytes with stride 8 give 6, and 4 nodes make that 4. SwapRecordArray steps by
  // the descriptor's own size, so stride and descriptor must agree.
  size_t count = l.size / stride;
  if (g_node_count) {
    size_t nodes = g_node_count(r->slot);
    if (nodes < count) count = nodes;
  }
  SwapRecordArray(l.p, element, count, l.end());
  return 0;
}
int Type3(RecordBuffer* r, uint32_t) { return PerNode(r, 3, 8, kType3Element); }
int Type4(RecordBuffer* r, uint32_t) { return PerNode(r, 4, 4, kType4Element); }
int TwoU32(RecordBuffer* r, uint16_t type) {
  if (int e = CheckOwnType(r, type)) return e;
  Locked l(r);
  if (l.p) SwapByDescriptor(l.p, kTwoU32, l.end());
  return 0;
}
int Type2(RecordBuffer* r, uint32_t) { return TwoU32(r, 2); }
int Type6(RecordBuffer* r, uint32_t) { return TwoU32(r, 6); }
int Type9(RecordBuffer* r, uint32_t) { return TwoU32(r, 9); }
int Type5(RecordBuffer* r, uint32_t d) {
  if (int e = CheckOwnType(r, 5)) return e;
  return SwapHeaderAndCountedArray(r, d, 16, 16, kType5Element);
}
int Type7(RecordBuffer* r, uint32_t d) {
  if (int e = CheckOwnType(r, 7)) return e;
  return SwapHeaderAndCountedArray(r, d, 512, 512, kType7Element);
}
int Type8(RecordBuffer* r, uint32_t) {
  if (int e = CheckOwnType(r, 8)) return e;
  Locked l(r);
  if (l.p) SwapByDescriptor(l.p, kType8, l.end());
  return 0;
}

int ItemsOfKind(RecordBuffer* r, uint32_t d, int kind) {
  Locked l(r);
  if (!l.p) return 0;
  return SwapTaggedItemsByKind(l.p, l.size, kind, d);
}
// Maps a record type to the item kind that ConvertItemByKind switches on, or -1 when the record is
// not handled by kind. Kinds 5 to 10 and 13 have no case there, so for them the tag and length
// words are converted and the item data stays as it is.
int KindForType(uint16_t type) {
  switch (type) {
    case 10: return 5;
    case 11: return 6;
    case 12: return 11;
    case 13: return 7;
    case 14: return 8;
    case 15: return 9;
    case 16: return 13;
    case 17: return 10;
    case 18: return 15;
    case 19: return 0;
    case 20: return 1;
    case 21: return 2;
    case 22: return 3;
    case 23: return 4;
    case 24: case 26: return 12;
    case 27: return 14;
    case 31: return 16;
    case 33: return 17;
    case 35: return 9;
    case 40: return 18;  // font-mapping items: the text subsystem's converter
    default: return -1;
  }
}

int U16Whole(RecordBuffer* r, uint32_t) {
  Locked l(r);
  // With an odd size the last byte is left alone.
  if (l.p) SwapU16Array(l.p, l.size / 2);
  return 0;
}
int Type29(RecordBuffer* r, uint32_t) {
  Locked l(r);
  if (!l.p || l.size < 4) return 0;
  SwapU32InPlace(l.p);
  // The number of 4-byte elements comes from the record size; the leading value is converted but
  // not used as a count.
  SwapRecordArray(l.p + 4, kType29Element, (l.size - 4) / 4, l.end());
  return 0;
}
int Type30(RecordBuffer* r, uint32_t) {
  Locked l(r);
  if (!l.p) return 0;
  // The record is taken as 16-byte stored values; a shorter remainder at the end is not touched.
  for (size_t i = l.size / 16; i > 0; --i) SwapStoredValue(l.p + (i - 1) * 16, 16);
  return 0;
}
int Type36(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p) return 0;
  std::vector<uint32_t> offsets;
  // The offsets are collected and checked before the first write, so a 5000 from here or from the
  // loop below leaves the record unchanged. Once the table is converted for direction 0, its
  // entries no longer read as native numbers.
  if (!ReadOffsetTable(l.p, l.size, 2, d, true, &offsets)) return 5000;
  for (uint32_t off : offsets)
    if (off != 0 && off + DescriptorSize(kType36Element) > l.size) return 5000;
  SwapU16ArrayWithLength(r->data, d == 1);
  // Slots without a node share one element; it is converted once.
  std::sort(offsets.begin(), offsets.end());
  // Converting a shared element twice would swap its plain words back to the old order, so
  // repeated offsets are dropped; unique needs the sorted list to find them.
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  for (uint32_t off : offsets)
    if (off != 0) SwapByDescriptor(l.p + off, kType36Element, l.end());
  return 0;
}
int Type38(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p) return 0;
  std::vector<uint32_t> offsets;
  if (!ReadOffsetTable(l.p, l.size, 4, d, false, &offsets)) return 5000;
  SwapU32ArrayWithLength(r->data, d == 1);
  for (uint32_t off : offsets) {
    // An offset of 0 or one too close to the end is passed over without an error. The sum is
    // 64-bit because 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass the test.
    if (off != 0 && uint64_t{off} + 2 <= l.size) SwapU16InPlace(l.p + off);
  }
  return 0;
}
int Type39(RecordBuffer* r, uint32_t d) {
  {
    // Checks the stored length against the loaded size, while the array routine below clips it to
    // the block alone. The lock ends with this scope, before that routine takes its own.
    Locked l(r);
    if (l.p && l.size >= 4 && CountU32(l.p, d) > l.size) return 5000;
  }
  SwapU32ArrayWithLength(r->data, d == 1);
  return 0;
}
int CountedU16(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p || l.size < 2) return 0;
  size_t count = CountU16(l.p, d);
  if (count > (l.size - 2) / 2) return 5000;
  // One more than the count, as the count word itself is converted too. A 10-byte record has room
  // for 4 values, so a count of 4 converts 5 words and a count of 5 has already given 5000.
  SwapU16Array(l.p, count + 1);
  return 0;
}
// Refuses the record with 8005 and converts nothing.
int Type50(RecordBuffer*, uint32_t) { return 8005; }
int Type51(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p || l.size < 34) return 0;
  // Both counts and all three offsets are copied out first, since converting the header changes
  // those same bytes.
  uint32_t counts[2] = {CountU16(l.p, d), CountU16(l.p + 2, d)};
  uint32_t offsets[3] = {CountU32(l.p + 8, d), CountU32(l.p + 12, d), CountU32(l.p + 16, d)};
  SwapByDescriptor(l.p, kType51Header, l.end());
  for (int a = 0; a < 2; ++a) {
    if (offsets[a] > l.size) continue;
    // A count larger than the room after the offset is cut to the 32-byte elements that fit, and
    // an offset past the end skips its array; neither is reported as an error.
    size_t fit = (l.size - offsets[a]) / 32;
    SwapRecordArray(l.p + offsets[a], kType51Element, counts[a] < fit ? counts[a] : fit, l.end());
  }
  if (uint64_t{offsets[2]} + 40 <= l.size) SwapByDescriptor(l.p + offsets[2], kBitmapInfoHeader, l.end());
  return 0;
}
// Bytes a bitmap takes after its header: colour table and image.
uint64_t BitmapBodySize(const uint8_t* header, uint32_t direction) {
  // Reads the header in its unconverted state, so it must run before the header's own conversion.
  auto rd32 = [&](size_t o) { return CountU32(header + o, direction); };
  auto rd16 = [&](size_t o) { return static_cast<uint32_t>(CountU16(const_cast<uint8_t*>(header + o), direction)); };
  uint32_t bits = rd16(14);
  uint64_t colours = rd32(32);
  // A colour count of 0 means the full table for depths up to 8 bits: 8 bits give 256 entries, or
  // 1024 bytes. Deeper images with a count of 0 have no table.
  if (colours == 0 && bits <= 8) colours = uint64_t{1} << bits;
  if (colours > 256) colours = 256;
  uint64_t image = rd32(20);
  if (image == 0) {
    uint64_t width = rd32(4) & 0xFFFF;
    int32_t height = static_cast<int32_t>(rd32(8));
    // A negative height marks a top-down bitmap and its magnitude is the row count. Widening
    // before the negation keeps the lowest 32-bit value from overflowing.
    uint64_t rows = height < 0 ? uint64_t(-int64_t{height}) : uint64_t(height);
    // Each row is padded to a multiple of 4 bytes. A 10-pixel row of 24 bits has 240 bits, (240 +
    // 31) / 32 = 8 words, so 32 bytes, and 5 rows take 160.
    image = ((width * bits + 31) / 32) * 4 * rows;
  }
  return colours * 4 + image;
}
int Type53(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p || l.size < 40) return 0;
  // Where a second header would start, after the first header, its colour table and its image. It
  // has to be worked out before the first header is converted.
  uint64_t first = 40 + BitmapBodySize(l.p, d);
  SwapByDescriptor(l.p, kBitmapInfoHeader, l.end());
  // The second header is converted when at least one byte follows it; a record ending exactly at
  // first + 40 does not qualify.
  if (l.size > first + 40) SwapByDescriptor(l.p + first, kBitmapInfoHeader, l.end());
  return 0;
}
int Type54(RecordBuffer* r, uint32_t) {
  Locked l(r);
  if (l.p) SwapByDescriptor(l.p, kType54, l.end());
  return 0;
}
void Type57Item(uint16_t tag, uint8_t* data, uint16_t length, uint32_t direction, void*) {
  if (tag >= 8 || length < 4) return;
  size_t count = CountU16(data, direction);
  // The item holds a 16-bit count, two bytes left untouched, then 32-bit values from byte 4. The
  // count is cut to what the item can hold: a length of 14 allows (14 - 4) / 4 = 2 values.
  if (count > (length - 4u) / 4) count = (length - 4u) / 4;
  SwapU16InPlace(data);
  SwapU32Array(data + 4, count);
}
int Type57(RecordBuffer* r, uint32_t d) {
  Locked l(r);
  if (!l.p) return 0;
  return SwapTaggedItems(l.p, d, Type57Item, nullptr, l.size);
}
int Nothing(RecordBuffer*, uint32_t) { return 0; }

SwapRoutine BuiltInRoutine(uint16_t type) {
  // A null result here makes SwapRecordByType go on to ItemsOfKind, unless a routine has been
  // registered for the type.
  if (KindForType(type) >= 0) return nullptr;  // handled by kind
  switch (type) {
    case 1: return Type1;
    case 2: return Type2;
    case 3: return Type3;
    case 4: return Type4;
    case 5: return Type5;
    case 6: return Type6;
    case 7: return Type7;
    case 8: return Type8;
    case 9: return Type9;
    case 28: case 32: case 34: return U16Whole;
    case 29: return Type29;
    case 30: return Type30;
    case 36: return Type36;
    case 38: return Type38;
    case 39: return Type39;
    case 41: case 42: return CountedU16;
    case 50: return Type50;
    case 51: return Type51;
    case 53: return Type53;
    case 54: return Type54;
    case 57: return Type57;
    case 55: case 56: case 58: case 59: case 60: case 61: case 62: return Nothing;
    default: return nullptr;  // 25, 37, 52: owned by other subsystems, registered by them
  }
}

// Carries the kind through the untyped user pointer of SwapTaggedItems to ConvertItemByKind.
struct KindWalk {
  int kind;
};

// Converts the data of one item; the walk has already made the tag and length native and converts
// their stored words itself. Descriptors are limited to the item's own end, so a short item cannot
// make them run into the next one.
void ConvertItemByKind(uint16_t tag, uint8_t* data, uint16_t length, uint32_t direction, void* user) {
  int kind = static_cast<KindWalk*>(user)->kind;
  uint8_t* end = data + length;
  switch (kind) {
    case 0: case 1: case 14:
      SwapU16Array(data, length / 2);
      break;
    case 2: SwapByDescriptor(data, kKind2, end); break;
    case 3: SwapByDescriptor(data, kKind3, end); break;
    case 4:
      // The layout is applied at a length of exactly 96; a tag 1 item of another length keeps its
      // bytes.
      if (tag == 1 && length == 96) SwapByDescriptor(data, kKind4Tag1, end);
      else if (tag == 2 || tag == 5 || tag == 7 || tag == 9 || tag == 11 || tag == 13) SwapU32Array(data, length / 4);
      else if (tag == 3 && length >= 2) SwapU16InPlace(data);
      break;
    case 11: SwapStoredValue(data, length); break;
    case 12: SwapByDescriptor(data, kKind12, end); break;
    case 15:
      if (tag == 1 || tag == 5) SwapU16Array(data, length / 2);
      else if (tag == 2 && length == 96) SwapByDescriptor(data, kKind15Tag2, end);
      else if (tag == 3 || tag == 4 || tag == 6 || tag == 7) SwapU16Array(data, length / 2);
      else if (tag == 9) SwapRecordArray(data, kFourU16, length / 8, end);
      break;
    case 16: case 17: case 18:
      // Without a registered converter the item data is left as it is, and the walk goes on
      // without an error.
      if (SwapItemConverter c = g_item_converters[kind - 16]) c(tag, data, length, g_current_file_word, direction);
      break;
    default: break;
  }
}

}  // namespace

void SetSwapFlag(uint32_t flag) { g_swap_flag = flag; }
uint32_t IsSwapOn() { return g_swap_flag; }
void SetSwapDirection(uint32_t direction) { g_direction = g_direction_copy = direction; }
uint32_t SwapDirection() { return g_direction; }

uint16_t ByteSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
void SwapDouble(void* place) {
  uint8_t* p = static_cast<uint8_t*>(place);
  // Exchanges bytes 0 and 7, 1 and 6, 2 and 5, 3 and 4. Working on bytes avoids loading a
  // half-converted value as a floating-point number.
  for (int i = 0; i < 4; ++i) std::swap(p[i], p[7 - i]);
}
void SwapU16InPlace(void* place) {
  if (g_swap_flag) Rev16(static_cast<uint8_t*>(place));
}
void SwapU32InPlace(void* place) {
  if (g_swap_flag) Rev32(static_cast<uint8_t*>(place));
}
// Whole records are converted by these two: plain loops over copied words, which the compiler turns
// into vector byte shuffles.
void SwapU16Array(void* place, size_t count) {
  if (!g_swap_flag) return;
  uint8_t* p = static_cast<uint8_t*>(place);
  for (size_t i = 0; i < count; ++i) {
    uint16_t w;
    std::memcpy(&w, p + 2 * i, 2);
    w = __builtin_bswap16(w);
    std::memcpy(p + 2 * i, &w, 2);
  }
}
void SwapU32Array(void* place, size_t count) {
  if (!g_swap_flag) return;
  uint8_t* p = static_cast<uint8_t*>(place);
  for (size_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    w = __builtin_bswap32(w);
    std::memcpy(p + 4 * i, &w, 4);
  }
}

// Converts an array whose first word gives its length in bytes, that word included: a length of 12
// with width 4 converts three words. The length is taken out before the loop overwrites it, and
// length_is_foreign says whether it still needs swapping to be read.
static void SwapArrayWithLength(MemHandle h, int length_is_foreign, size_t width) {
  if (!g_swap_flag || !h) return;
  MemLockGuard lock(h);
  uint8_t* p = lock.as<uint8_t>();
  size_t block = static_cast<size_t>(MemSize(h));
  if (!p || block < width) return;
  size_t length = width == 2 ? Rd16(p) : Rd32(p);
  if (length_is_foreign) length = width == 2 ? ByteSwap16(static_cast<uint16_t>(length)) : ByteSwap32(static_cast<uint32_t>(length));
  if (length > block) length = block;  // the stored length cannot reach past the block
  if (width == 2) SwapU16Array(p, length / 2);
  else SwapU32Array(p, length / 4);
}
void SwapU16ArrayWithLength(MemHandle h, int length_is_foreign) { SwapArrayWithLength(h, length_is_foreign, 2); }
void SwapU32ArrayWithLength(MemHandle h, int length_is_foreign) { SwapArrayWithLength(h, length_is_foreign, 4); }

// Applies the descriptor once from place and gives the position after the last field handled. A
// field that does not fit before end stops the walk there, with the earlier fields already
// converted; a null end means no limit. The order of bit fields follows the global direction,
// which must therefore be set beforehand.
uint8_t* SwapByDescriptor(uint8_t* place, const uint8_t* d, const uint8_t* end) {
  uint8_t* p = place;
  auto fits = [&](size_t n) { return !end || (p <= end && static_cast<size_t>(end - p) >= n); };
  while (true) {
    uint8_t code = *d;
    if (code == kSwSkip) {
      size_t n = d[1];
      if (!fits(n)) return p;
      p += n;
      d += 2;
    } else if (code == kSwU16) {
      if (!fits(2)) return p;
      Rev16(p);
      p += 2;
      ++d;
    } else if (code == kSwTwoU32) {
      if (!fits(8)) return p;
      Rev32(p);
      Rev32(p + 4);
      p += 8;
      ++d;
    } else if (code == kSwU32) {
      if (!fits(4)) return p;
      Rev32(p);
      p += 4;
      ++d;
    } else if (code == kSwDouble) {
      if (!fits(8)) return p;
      SwapDouble(p);
      p += 8;
      ++d;
    } else if (code == kSwBits16 || code == kSwBits32) {
      uint8_t widths[32];
      int count;
      int bits = code == kSwBits16 ? 16 : 32;
      d = ReadBitGroup(d, code, bits, widths, &count);
      if (!fits(bits / 8)) return p;
      if (bits == 16) {
        uint16_t w = Rd16(p);
        // A zero word stays zero under any byte swap or field move, so the work is skipped.
        if (w != 0) {
          // Fields can be moved only while the word is in native order, so the swap comes first
          // with direction 1 and last otherwise. With widths 4 and 12 on a little-endian machine,
          // the bytes AB CD become 0xABCD, then 0xBCDA, and are stored as DA BC.
          if (g_direction == 1) w = ByteSwap16(w);
          w = MoveBitFields<uint16_t>(w, widths, count, g_direction);
          if (g_direction != 1) w = ByteSwap16(w);
          Wr16(p, w);
        }
      } else {
        uint32_t w = Rd32(p);
        if (w != 0) {
          if (g_direction == 1) w = ByteSwap32(w);
          w = MoveBitFields<uint32_t>(w, widths, count, g_direction);
          if (g_direction != 1) w = ByteSwap32(w);
          Wr32(p, w);
        }
      }
      p += bits / 8;
    } else {
      return p;  // 0 ends the descriptor; any other code stops the walk
    }
  }
}

// Adds up the bytes that SwapByDescriptor would step over. Both must understand the same codes,
// because SwapRecordArray uses this size as the distance between elements.
size_t DescriptorSize(const uint8_t* d) {
  size_t n = 0;
  while (true) {
    switch (*d) {
      case kSwSkip: n += d[1]; d += 2; break;
      case kSwU16: n += 2; ++d; break;
      case kSwTwoU32: case kSwDouble: n += 8; ++d; break;
      case kSwU32: n += 4; ++d; break;
      case kSwBits16: case kSwBits32: {
        uint8_t widths[32];
        int count;
        uint8_t code = *d;
        // The code is passed as the bit count too, because the two bit-field codes equal their
        // word widths.
        d = ReadBitGroup(d, code, code, widths, &count);
        n += code / 8;
        break;
      }
      default: return n;
    }
  }
}

uint8_t* SwapRecordFields(uint8_t* place, const uint8_t* descriptor, const uint8_t* end) {
  return g_swap_flag ? SwapByDescriptor(place, descriptor, end) : place;
}

uint8_t* SwapRecordArray(uint8_t* place, const uint8_t* descriptor, size_t count, const uint8_t* end) {
  if (!g_swap_flag) return place;
  size_t stride = DescriptorSize(descriptor);
  uint8_t* p = place;
  for (size_t i = 0; i < count; ++i) {
    // Ends before an element that would be cut off, so no element is converted halfway.
    if (end && (p > end || static_cast<size_t>(end - p) < stride)) break;
    p = SwapByDescriptor(p, descriptor, end);
  }
  return p;
}

// Walks items made of a 16-bit tag, a 16-bit length and the data, up to a tag of 0. The callback
// gets native values in either direction, but the stored words are converted before it runs for
// direction 1 and after it otherwise. Running past size gives 5000, with the items before that
// point already converted.
int SwapTaggedItems(uint8_t* place, uint32_t direction, SwapItemCallback callback, void* user, size_t size) {
  if (!g_swap_flag) return 0;
  size_t o = 0;
  while (true) {
    // The end tag may stand alone in the last two bytes.
    if (size < 2 || o > size - 2) return 5000;
    uint8_t* item = place + o;
    // With direction 1 the words are read after converting them, with 0 before.
    const uint16_t tag = direction == 1 ? ByteSwap16(Rd16(item)) : Rd16(item);
    // The end tag needs no conversion, since zero reads the same in both orders.
    if (tag == 0) return 0;
    if (size < 4 || o > size - 4) return 5000;
    const uint16_t length = direction == 1 ? ByteSwap16(Rd16(item + 2)) : Rd16(item + 2);
    if (length > size - o - 4) return 5000;
    if (direction == 1) {
      Rev16(item);
      Rev16(item + 2);
    }
    if (callback) callback(tag, item + 4, length, direction, user);
    if (direction != 1) {
      Rev16(item);
      Rev16(item + 2);
    }
    // Data of odd length is padded to an even one: a length of 5 takes 4 + 6 = 10 bytes, so the
    // next item starts 10 bytes further on.
    o += 4 + ((length + 1u) & ~1u);
  }
}

int SwapTaggedItemsByKind(uint8_t* place, size_t size, int kind, uint32_t direction) {
  KindWalk walk{kind};
  return SwapTaggedItems(place, direction, ConvertItemByKind, &walk, size);
}

void SwapStoredValue(uint8_t* v, size_t length) {
  if (length < 2) return;
  // The byte v[1] selects the layout, and no case changes it, so the same code serves both
  // directions. A length that does not suit the layout leaves the value alone.
  switch (v[1]) {
    case 0: case 19: case 20:
      if (length == 16) {
        Rev32(v + 4);
        if (v[2] == 2 || v[2] == 3) {
          Rev16(v + 8);
          Rev16(v + 10);
        }
      }
      break;
    case 1:
      if (length == 16) Rev32(v + 2);
      break;
    case 2:
      if (length == 16) SwapDouble(v + 2);
      break;
    case 4: case 5: case 6: case 7: case 8: case 9:
      if (length >= 6) Rev32(v + 2);
      break;
    default: break;
  }
}

// Gives 8006 for an untyped record, and 0 without converting for types that are never converted or
// lie outside the table. A registered routine wins over the handling by kind. Flag and direction
// are set to 0 at the end, not to their earlier values, so a caller relying on its own settings
// must set them again.
int SwapRecordByType(RecordBuffer* record, uint32_t direction) {
  if (record->type == kRecordTypeUntyped) return 8006;
  if (record->type == kRecordTypeNeverConverted || !InRoutineTable(record->type)) return 0;
  SetSwapFlag(1);
  SetSwapDirection(direction);
  int result = 0;
  int kind = KindForType(record->type);
  if (SwapRoutine routine = GetSwapRoutine(record->type)) result = routine(record, direction);
  else if (kind >= 0) result = ItemsOfKind(record, direction, kind);
  SetSwapDirection(0);
  SetSwapFlag(0);
  return result;
}

// Type 65533 and the never-converted type count as known although they lie outside the routine
// table.
uint16_t RecordTypeVersion(uint16_t type) {
  if (type == kRecordTypeUntyped) return 1;
  if (type == 65533 || type == kRecordTypeNeverConverted) return kKnownTypeVersion;
  if (InRoutineTable(type)) return kKnownTypeVersion;
  return 1;
}

// The word is passed to the converters of kinds 16 to 18, so it has to be set before the records
// that need it are converted.
void SetSwapCurrentFileWord(uint16_t word) { g_current_file_word = word; }
uint16_t SwapCurrentFileWord() { return g_current_file_word; }

// Registering null brings the built-in handling back; types of 63 and above are ignored.
void RegisterSwapRoutine(uint16_t type, SwapRoutine routine) {
  if (type < 63) g_routines[type] = routine;
}
SwapRoutine GetSwapRoutine(uint16_t type) {
  if (type < 63 && g_routines[type]) return g_routines[type];
  return BuiltInRoutine(type);
}
// Kinds other than 16 to 18 are ignored, and a null converter leaves the data of such items
// unconverted.
void RegisterItemConverter(int kind, SwapItemConverter converter) {
  if (kind >= 16 && kind <= 18) g_item_converters[kind - 16] = converter;
}
// With null, PerNode is limited by the record size alone.
void RegisterSwapNodeCount(SwapNodeCountFn fn) { g_node_count = fn; }
