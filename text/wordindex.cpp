/*
 * Keeps sets of word hashes in a compact bit form and answers whether the words of a query are in
 * an icon's set. On the search side WordListLookup opens the icon's index through LoadIconItem,
 * has PrepareQuery split, stem and hash the query, and tests the hashes with WordIndexTest. On the
 * building side hashes are gathered in a bit vector, from which WordIndexFinish writes the item.
 * Both sides share the hash, the modulus, the bit order and CodedSetParamsFor, so a change to one
 * of these must suit reader and writer alike. The open index, the query and the last answer live
 * in the WordList.
 */
#include "text/wordindex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/exvar.h"
#include "platform/text.h"
#include "text/stem.h"

namespace {

// WordHash steps its three bytes through this table. An index holds hashes made with these values,
// so changing an entry makes words unfindable in indexes already built.
constexpr uint8_t kT[256] = {
    53,  189, 142, 47,  149, 235, 126, 245, 174, 110, 37,  201, 109, 31,  78,  135, 51,  75,  98,  1,   186, 231,
    15,  160, 251, 18,  240, 210, 91,  250, 24,  73,  45,  125, 182, 154, 83,  11,  212, 29,  214, 95,  216, 124,
    64,  139, 136, 207, 34,  108, 85,  187, 61,  242, 225, 132, 163, 23,  74,  167, 196, 177, 157, 224, 62,  90,
    176, 236, 194, 26,  156, 145, 158, 113, 147, 2,   141, 244, 159, 161, 243, 87,  138, 81,  184, 140, 252, 228,
    60,  123, 185, 56,  188, 66,  222, 129, 144, 120, 198, 25,  217, 104, 69,  44,  200, 130, 94,  206, 170, 230,
    9,   227, 239, 169, 211, 164, 168, 173, 162, 70,  14,  105, 119, 146, 63,  46,  183, 150, 50,  97,  233, 134,
    40,  54,  107, 30,  180, 59,  106, 143, 49,  39,  67,  131, 203, 229, 191, 153, 79,  86,  8,   215, 117, 192,
    41,  55,  89,  101, 10,  248, 121, 77,  103, 5,   71,  221, 181, 165, 190, 76,  22,  4,   0,   226, 193, 88,
    84,  72,  58,  223, 17,  36,  35,  92,  213, 6,   205, 148, 199, 202, 16,  237, 82,  12,  52,  115, 171, 209,
    80,  33,  241, 238, 116, 100, 57,  68,  43,  155, 249, 65,  255, 178, 114, 38,  3,   7,   28,  19,  179, 197,
    208, 93,  253, 20,  172, 152, 111, 204, 99,  220, 32,  195, 48,  128, 218, 166, 137, 127, 96,  133, 13,  234,
    42,  175, 102, 27,  247, 21,  232, 254, 112, 151, 118, 219, 246, 122};

// Counted in 16-bit words: 0xC0 / 2 is word 0x60. LoadIconItem adds four words per group, so group
// 3 has its word indexes at word 0x6C (byte 0xD8) and its keyword lists at word 0x6D.
constexpr uint32_t kHeaderWordIndexes = 0xC0 / 2;  // header word of group 0's word indexes
constexpr uint32_t kErrNoItem = 5002;

int32_t g_item_error = 0;

// Reads bits numbered from the most significant bit of each byte, never past the data.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t bits) : data_(data), bits_(bits) {}
  bool Bit(uint64_t k, bool* value) const {
    if (k >= bits_) return false;
    *value = (data_[k / 8] >> (7 - k % 8)) & 1;
    return true;
  }
  // The first bit read becomes the highest of the value, matching PutBits. The range is checked
  // before any byte is read, and *value is left alone on failure.
  bool Bits(uint64_t k, uint32_t count, uint32_t* value) const {
    if (k + count > bits_) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = v << 1 | ((data_[(k + i) / 8] >> (7 - (k + i) % 8)) & 1);
    *value = v;
    return true;
  }
  // Set bits in [from, to).
  bool CountOnes(uint64_t from, uint64_t to, uint64_t* count) const {
    if (to > bits_ || from > to) return false;
    uint64_t n = 0;
    uint64_t k = from;
    // Single bits up to a byte boundary, then whole bytes, then the rest: from 5 to 18 takes bits
    // 5 to 7 singly, byte 1 at once, and bits 16 and 17 singly.
    for (; k < to && k % 8; ++k) n += (data_[k / 8] >> (7 - k % 8)) & 1;
    for (; k + 8 <= to; k += 8) n += static_cast<uint64_t>(__builtin_popcount(data_[k / 8]));
    for (; k < to; ++k) n += (data_[k / 8] >> (7 - k % 8)) & 1;
    *count = n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t bits_;
};


// Appends bits behind what the vector already holds, adding a zero byte at every eighth bit, so
// the last byte ends padded with zeros. Nothing else may append while the writer is in use,
// because bits are placed by index from start_.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out), start_(out->size()) {}
  void Put(bool bit) {
    if (k_ % 8 == 0) out_->push_back(0);
    if (bit) (*out_)[start_ + k_ / 8] |= static_cast<uint8_t>(0x80u >> (k_ % 8));
    ++k_;
  }
  void PutBits(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) Put((value >> i) & 1);
  }

 private:
  std::vector<uint8_t>* out_;
  size_t start_;
  uint64_t k_ = 0;
};

// An apostrophe stays inside a word, so "don't" is one query word.
bool IsQueryBreak(const char* p) { return *p != '\'' && (IsWhiteSpaceChar(p) || IsPunctuationChar(p)); }

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && plat::lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Tests from the last hash to the first and stops at the first absent one. With no hashes the loop
// does not run and the answer is 1.
int32_t TestAll(WordList* list) {
  const uint8_t* item = list->index.data();
  const size_t size = list->index.size();
  for (size_t k = list->hashes.size(); k-- > 0;) {
    const int32_t r = WordIndexTest(item, size, list->hashes[k]);
    if (r < 0) return 0;  // a damaged index is none
    if (r == 0) return -1;
  }
  return 1;
}

// Clearing held and allPresent makes the next lookup prepare its words afresh, since an answer
// kept for one icon says nothing about another. opened is set before the load, so an icon without
// an index is not looked up again on each call.
void OpenIndex(WordList* list, uint32_t icon) {
  list->icon = icon;
  list->opened = true;
  list->allPresent = 0;
  list->index.clear();
  list->hasIndex = false;
  list->held = false;
  list->words.clear();
  list->hashes.clear();
  int32_t size = 0;
  const MemHandle item = LoadIconItem(icon, &size, kItemWordIndex);
  if (!item) return;
  const auto* p = static_cast<const uint8_t*>(MemLock(item));
  const int32_t n = std::min(size, MemSize(item));
  if (p && n > 0) {
    list->index.assign(p, p + n);
    list->hasIndex = true;
  }
  MemUnlock(item);
  MemFree(item);
}

}  // namespace

uint32_t WordHash(const char* word, size_t length) {
  if (!word || !length) return 0;
  uint8_t b[3];
  // The three bytes start from neighbouring values so that they take different paths through the
  // table. For "a" (0x61) they are 0x54, 0x57 and 0x56, and the hash of that one letter is
  // 0x565754.
  for (int i = 0; i < 3; ++i) b[i] = static_cast<uint8_t>((static_cast<uint8_t>(word[0]) + i) ^ 53);
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<uint8_t>(word[k]);
    for (uint8_t& x : b) x = static_cast<uint8_t>(kT[x] ^ c);
  }
  return b[0] | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16;
}

uint32_t StemmedWordHash(const char* word, size_t length) {
  char stem[kQueryBuffer];
  StemWordN(stem, sizeof stem, word, std::min(length, kQueryBuffer - kStemMinBuffer));
  return WordHash(stem, std::strlen(stem));
}

// Values are split into m buckets of width g, with a remainder below g in each. For n = 1000, g is
// 347 (346.58 rounded up), m is 1441, b is 9, and the size is 10 * 1000 + 1441 = 11441 bits.
CodedSetParams CodedSetParamsFor(uint32_t n) {
  CodedSetParams p;
  if (!n) return p;
  p.g = static_cast<uint32_t>(std::ceil(std::log(2.0) / n * kWordIndexModulus));
  if (p.g < 1) p.g = 1;
  p.m = (kWordIndexModulus + p.g - 1) / p.g;
  uint32_t high = 31 - static_cast<uint32_t>(__builtin_clz(p.g));
  // Rounds up unless g is a power of two, since remainders run from 0 to g - 1: 347 needs 9 bits,
  // 256 needs 8.
  p.b = high + ((p.g & (p.g - 1)) ? 1 : 0);
  p.bits = uint64_t{p.b + 1} * n + p.m;
  return p;
}

// The coded form is a bucket bitmap (m bits), the bucket counts (n bits), then n remainders of b
// bits. With the single value 400000, g is 346580, m is 2 and b is 19: bucket 1 is set, so the
// bits are 01, then 0 for a count of one, then 53420 in 19 bits.
int32_t WordIndexTest(const uint8_t* item, size_t size, uint32_t hash) {
  if (!item || size < 2) return -1;
  const uint16_t total = LoadU16LE(item);
  if (total == 0) return 0;  // the empty index holds nothing
  if (total < kWordIndexHeader || total > size) return -1;
  const uint32_t n = (item[2] & 0x7Fu) << 16 | uint32_t{item[3]} << 8 | item[4];
  const uint8_t* data = item + kWordIndexHeader;
  const BitReader bits(data, uint64_t{total - kWordIndexHeader} * 8);
  const uint32_t v = hash % kWordIndexModulus;
  bool bit = false;
  if (item[2] & 0x80) return bits.Bit(v, &bit) ? (bit ? 1 : 0) : -1;
  if (n == 0) return 0;
  const CodedSetParams p = CodedSetParamsFor(n);
  const uint32_t j = v / p.g;
  if (j >= p.m) return -1;
  if (!bits.Bit(j, &bit)) return -1;
  if (!bit) return 0;
  uint64_t r = 0;
  // Empty buckets have no group in the unary part, so the set bits before j give the number of
  // groups to skip.
  if (!bits.CountOnes(0, j, &r)) return -1;
  // The unary part: one group per non-empty bucket, its count c as c - 1 ones and a zero.
  uint64_t k = p.m, first = 0, group = 0, count = 0;
  for (;;) {
    if (k >= uint64_t{p.m} + n) return -1;  // the unary part is n bits
    if (!bits.Bit(k++, &bit)) return -1;
    ++count;
    if (bit) continue;
    if (group == r) break;
    // Sums the sizes of the earlier buckets, which makes first the index of this bucket's first
    // remainder. The bits 1100 are a bucket of three values followed by a bucket of one.
    first += count;
    count = 0;
    ++group;
  }
  if (first + count > n) return -1;
  const uint32_t want = v - j * p.g;
  const uint64_t remainders = uint64_t{p.m} + n;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t rem = 0;
    if (!bits.Bits(remainders + (first + i) * p.b, p.b, &rem)) return -1;
    if (rem == want) return 1;
    // Remainders ascend within a bucket because WordIndexFinish sorts the values, so a larger one
    // ends the search.
    if (rem > want) return 0;
  }
  return 0;
}

// count equals the number of set bits in plain. WordIndexFinish writes it as n and sizes the coded
// parts from it.
struct WordIndex {
  std::vector<uint8_t> plain = std::vector<uint8_t>(kWordIndexPlainBytes, 0);
  uint32_t count = 0;
};

WordIndex* WordIndexCreate() { return new (std::nothrow) WordIndex; }

void WordIndexAddHash(WordIndex* index, uint32_t hash) {
  if (!index) return;
  const uint32_t v = hash % kWordIndexModulus;
  uint8_t& byte = index->plain[v / 8];
  const auto mask = static_cast<uint8_t>(0x80u >> (v % 8));
  // Hashes that are equal modulo 500009 count once; counting one twice would make n disagree with
  // the remainders written.
  if (byte & mask) return;
  byte |= mask;
  ++index->count;
}

void WordIndexAddWord(WordIndex* index, const char* word, size_t length) {
  WordIndexAddHash(index, StemmedWordHash(word, length));
}

int32_t WordIndexFinish(WordIndex* index, std::vector<uint8_t>* item) {
  if (!index || !item) return 3;
  item->clear();
  const uint32_t n = index->count;
  if (n == 0) {
    item->assign({0, 0});
    return 0;
  }
  const CodedSetParams p = CodedSetParamsFor(n);
  const bool plain = p.bits >= kWordIndexModulus;
  // The first two bytes hold the place of the item's length, which is stored at the end when the
  // size is known.
  item->assign({0, 0, static_cast<uint8_t>((plain ? 0x80 : 0) | ((n >> 16) & 0x7F)), static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n)});
  if (plain) {
    item->insert(item->end(), index->plain.begin(), index->plain.end());
  } else {
    std::vector<uint32_t> values;
    values.reserve(n);
    for (uint32_t byte = 0; byte < kWordIndexPlainBytes; ++byte)
      for (unsigned bits = index->plain[byte]; bits; bits &= bits - 1)
        values.push_back(byte * 8 + 7 - static_cast<uint32_t>(__builtin_ctz(bits)));
    // The loop above takes a byte's lowest bit first, which is its highest value: 0x81 in byte 1
    // gives 15, then 8. Buckets and remainders need ascending order.
    std::sort(values.begin(), values.end());
    BitWriter w(item);
    std::vector<uint32_t> counts(p.m, 0);
    for (uint32_t v : values) ++counts[v / p.g];
    for (uint32_t c : counts) w.Put(c != 0);
    for (uint32_t c : counts)
      if (c) {
        for (uint32_t i = 1; i < c; ++i) w.Put(true);
        w.Put(false);
      }
    for (uint32_t v : values) w.PutBits(v - (v / p.g) * p.g, p.b);
  }
  if (item->size() > 0xFFFF) return 3;
  StoreU16LE(item->data(), static_cast<uint16_t>(item->size()));
  return 0;
}

void WordIndexFree(WordIndex* index) { delete index; }

// The icon number holds the world in its upper 16 bits, the group in the next 8 and the item in
// the low 8. The returned block is a copy that the caller frees with MemFree, so the record can be
// released before returning.
MemHandle LoadIconItem(uint32_t icon, int32_t* size, int32_t kind) {
  if (size) *size = 0;
  g_item_error = kErrNoItem;
  // Must come before the number is taken apart, as the library icon has its own world, group and
  // item.
  if (kind == kItemWordIndex) icon = ResolveLibraryRef(icon);
  if (!NodeIsValid(icon)) return 0;
  const auto world = static_cast<uint16_t>(icon >> 16);
  const uint32_t group = (icon >> 8) & 0xFF;
  const uint32_t record = WorldHeaderRecord(world, kHeaderWordIndexes + 4 * group + (kind == kItemKeywords ? 1 : 0));
  if (!record) return 0;
  const MemHandle table = GetRecord(record);
  if (!table) {
    g_item_error = RecordLastError() ? RecordLastError() : static_cast<int32_t>(kErrNoItem);
    return 0;
  }
  const MemHandle item = CopyOffsetItem(table, icon & 0xFF);
  ReleaseRecord(record, 0);
  if (!item) return 0;
  if (size) *size = MemSize(item);
  g_item_error = 0;
  return item;
}

int32_t LoadIconItemError() { return g_item_error; }

// A zero at the very start, or right after another zero, closes the list. "ab", 0, "c", 0, 0 gives
// length 6 and count 2; a lone zero gives length 1 and count 0.
int32_t StringListLength(const char* list, int32_t* count, int32_t size) {
  if (count) *count = 0;
  if (!list || size < 1) return -1;
  int32_t n = 0;
  for (int32_t k = 0; k < size; ++k) {
    if (list[k]) continue;
    if (k == 0 || list[k - 1] == '\0') {
      if (count) *count = n;
      return k + 1;
    }
    ++n;
  }
  return -1;
}

MemHandle LoadIconWordList(uint32_t icon, int32_t* size) {
  int32_t n = 0;
  const MemHandle list = LoadIconItem(icon, &n, kItemKeywords);
  if (size) *size = 0;
  if (!list) return 0;
  auto* p = static_cast<char*>(MemLock(list));
  n = std::min(n, MemSize(list));
  const int32_t length = StringListLength(p, nullptr, n);
  if (length < 0) {
    MemUnlock(list);
    MemFree(list);
    return 0;
  }
  // The byte after the double zero names the character set. It is rewritten after the conversion
  // so that it matches the text now in the block; 0 leaves the list as it is.
  if (length < n && CharMapConvertsWordLists()) {
    const auto set = static_cast<uint8_t>(p[length]);
    if (set != 0 && set != kPlatformWindows) {
      CharMapConvertBuffer(p, static_cast<uint32_t>(length), set, kPlatformWindows);
      p[length] = static_cast<char>(kPlatformWindows);
    }
  }
  MemUnlock(list);
  if (size) *size = n;
  return list;
}

WordList* WordListCreate(uint32_t icon) {
  if (DoubleByteFlag) return nullptr;
  auto* list = new (std::nothrow) WordList;
  if (list) list->icon = icon;
  return list;
}

void WordListFree(WordList* list) { delete list; }

// Splits the text at blanks and punctuation, stems the words and hashes the stems. Unless force is
// set, a query already held is kept even when words differs, so a caller with new words for the
// same icon must force.
int32_t PrepareQuery(WordList* list, const char* words, int32_t force) {
  if (!list) return 0;
  const bool empty = !words || !*words;
  if (!force && (list->held || empty)) return 0;
  std::vector<std::string> stems;
  size_t used = 0;
  const char* end = words ? words + std::strlen(words) : nullptr;
  for (const char* p = words; p && p < end;) {
    while (p < end && IsQueryBreak(p)) p = SkipChar(p, end);
    const char* start = p;
    while (p < end && !IsQueryBreak(p)) p = SkipChar(p, end);
    const auto length = static_cast<size_t>(p - start);
    // The budget counts the unstemmed length plus one. A word that does not fit is dropped, but a
    // shorter one after it may still be taken.
    if (!length || length >= kQueryWordMax || used + length + 1 > kQueryBuffer) continue;
    used += length + 1;
    char stem[kQueryWordMax + kStemMinBuffer];
    StemWordN(stem, sizeof stem, start, length);
    stems.emplace_back(stem);
  }
  bool same = list->held && stems.size() == list->words.size();
  for (size_t k = 0; same && k < stems.size(); ++k) same = SameNoCase(stems[k], list->words[k]);
  if (same) return 1;
  list->words = std::move(stems);
  list->hashes.clear();
  for (const std::string& w : list->words) list->hashes.push_back(WordHash(w.data(), w.size()));
  list->held = true;
  return 1;
}

int32_t WordListLookup(WordList* list, uint32_t icon, const char* words, int32_t force) {
  if (DoubleByteFlag) return -1;
  if (!list) return 0;
  if (!list->opened || icon != list->icon) OpenIndex(list, icon);
  if (!list->hasIndex) return 0;
  const int32_t prepared = PrepareQuery(list, words, force);
  if (prepared < 0) return 0;
  // Nothing was prepared, so the answer kept from the last test stands; right after OpenIndex that
  // is 0 and gives -1.
  if (prepared == 0) return list->allPresent > 0 ? 1 : -1;
  int32_t answer = TestAll(list);
  if (answer == 0) return 0;
  // The index may have been built from text in the other platform's characters, so an absent word
  // with high characters is tried once more in that form.
  if (answer < 0 && words && CharMapInstance() && CharMapHasHighChars(words)) {
    std::string converted(words);
    CharMapConvertString(converted.data(), kPlatformWindows, kPlatformMac);
    if (converted != words) {
      PrepareQuery(list, converted.c_str(), 1);
      if (TestAll(list) > 0) answer = 1;
      // Puts the caller's own words back, so that the held query matches what the next call
      // compares with.
      PrepareQuery(list, words, 1);
    }
  }
  list->allPresent = answer;
  return answer;
}
