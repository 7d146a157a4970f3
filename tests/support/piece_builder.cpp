/*
 * Collects a tree of icon nodes with properties, variables, links and libraries in memory and
 * writes it out as a file of numbered records. The adding methods change just the builder's own
 * lists; Write lays out string pools, tables and node groups of 256, notes their record numbers in
 * the header words, and adds the header last as record 1. In big-endian mode the finished
 * little-endian bytes are converted and written as a raw file instead of through the record layer.
 * NodeStoreUp sets up the layers that writing and opening use, and NodeStoreDown takes them down.
 */
#include "tests/support/piece_builder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/clib.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/node.h"
#include "base/record.h"
#include "tests/support/font_map_record.h"
#include "tests/support/raw_record_file.h"
#include "tests/support/style_record.h"

namespace q7test {

namespace {

// Bytes in a node's common part by subtype: subtype 3 has 12, subtype 7 has 14. The specific part
// follows directly, so a changed length moves each specific byte of that subtype's nodes.
constexpr uint8_t kCommonLength[16] = {0, 1, 2, 12, 10, 1, 1, 14, 2, 2, 1, 12, 2, 0, 0, 0};
constexpr size_t kSpecificLength = 16;

// Grows the buffer with zeros as far as needed, so a call with at equal to b.size() appends.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  StoreU16LE(b.data() + at, v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  StoreU32LE(b.data() + at, v);
}

// A byte array: {u32 0, u32 used} then the strings; gives each string's offset.
struct Pool {
  // The 8-byte head makes 8 the first string's offset, which leaves 0 free to mean "no string".
  // Adding "ab" and then "c" gives 8 and 11.
  Bytes bytes = Bytes(8, 0);
  uint32_t Add(const std::string& s) {
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return at;
  }
  // Call after the last Add: the used size counts the head too, 13 for the strings "ab" and "c".
  Bytes Done() {
    Put32(bytes, 4, static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
};

// The title hash of a single-byte title.
uint16_t Hash(const std::string& title) {
  uint16_t h = 0;
  for (char c : title) {
    int8_t b = static_cast<int8_t>(std::tolower(static_cast<unsigned char>(c)));
    // Each step multiplies by 4, adds the old top two bits as a signed number from -2 to 1, and
    // adds the lower-case character. "ab" and "AB" both give 97, then 97 * 4 + 98 = 486.
    h = static_cast<uint16_t>(h * 4 + (static_cast<int16_t>(h) >> 14) + b);
  }
  // A sum of 0 becomes 1, because 0 in the hash table stands for an index without a hashed title.
  return h ? h : 1;
}

}  // namespace

// Each entry is tag, length and data, in rising tag order. The length leaves out the byte that
// pads odd data, and a zero tag ends the block: one property of 3 bytes takes 4 + 3 + 1 + 2 = 10
// bytes. Tag 0 can't be used for a property, and data must stay below 65536 bytes to fit the u16
// length.
Bytes PropBlockBytes(const std::map<uint16_t, Bytes>& props) {
  Bytes b;
  for (auto& [tag, data] : props) {
    size_t at = b.size();
    Put16(b, at, tag);
    Put16(b, at + 2, static_cast<uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
  }
  Put16(b, b.size(), 0);
  return b;
}

PieceBuilder::PieceBuilder() = default;

// Node 1 with parent 0, which AddAt takes as "link to nothing".
uint16_t PieceBuilder::Root(uint32_t type, const char* title) { return AddAt(1, 0, type, title); }

// Takes the highest index in use plus one, and at least 7. Gaps are not filled: after a node
// placed at 40 the next one gets 41.
uint16_t PieceBuilder::Add(uint16_t parent, uint32_t type, const char* title, int list) {
  uint16_t index = 7;
  if (!nodes_.empty() && nodes_.rbegin()->first >= 7) index = static_cast<uint16_t>(nodes_.rbegin()->first + 1);
  return AddAt(index, parent, type, title, list);
}

uint16_t PieceBuilder::AddAt(uint16_t index, uint16_t parent, uint32_t type, const char* title, int list) {
  Node& n = nodes_[index];
  n.type = type;
  n.title = title ? title : "";
  // Using an index again resets type, title and specific bytes, but keeps the properties and
  // common bytes already set.
  n.specific.assign(kSpecificLength, 0);
  if (parent) Link(parent, index, list);
  return index;
}

// With empty code the node gets neither the property nor the flag, so it counts as having no
// calculation.
uint16_t PieceBuilder::Calc(uint16_t parent, const char* title, const Bytes& code) {
  uint16_t c = Add(parent, 8, title);
  if (!code.empty()) SetCalcCode(c, code);
  return c;
}

void PieceBuilder::SetCalcCode(uint16_t index, const Bytes& code) {
  // The runtime runs an icon's calculation only when bit 20 of its record's first word says it has one.
  SetProp(index, 1001, code);
  // StructureGroup lets bits 20 and 21 of flags through to the file, so this one arrives there.
  nodes_[index].flags |= 1u << 20;
}

// Puts child at the end of one of the parent's lists. Lists 3 and 4 keep their first node in the
// parent's specific bytes 0 and 2; any other list value uses first_child. An empty list takes
// child as its head, otherwise the next fields are followed to the last node. A node has a single
// next field, so it can be in one list at a time.
void PieceBuilder::Link(uint16_t parent, uint16_t child, int list) {
  nodes_[child].parent = parent;
  Node& p = nodes_[parent];
  uint16_t* head = &p.first_child;
  uint16_t specific_head = 0;
  if (list == 3 || list == 4) {
    size_t at = list == 3 ? 0 : 2;
    specific_head = LoadU16LE(p.specific.data() + at);
    if (!specific_head) {
      SetSpecificU16(parent, static_cast<uint32_t>(at), child);
      return;
    }
    uint16_t last = specific_head;
    while (nodes_[last].next) last = nodes_[last].next;
    nodes_[last].next = child;
    return;
  }
  if (!*head) {
    *head = child;
    return;
  }
  uint16_t last = *head;
  while (nodes_[last].next) last = nodes_[last].next;
  nodes_[last].next = child;
}

// The code packs a place in the specific part: byte number in bits 16 to 23, shift in bits 8 to
// 12, mask in bits 0 to 7. 0x2070780 means byte 7, shift 7, mask 0x80, so value 1 sets the top bit
// of byte 7. Value bits outside the mask are dropped, and the byte's other bits stay.
void PieceBuilder::SetAttribute(uint16_t index, uint32_t code, uint32_t value) {
  const uint32_t byte = (code >> 16) & 0xFF, shift = (code >> 8) & 31, mask = code & 0xFF;
  Node& n = nodes_[index];
  if (byte >= n.specific.size()) n.specific.resize(byte + 1);
  n.specific[byte] = static_cast<uint8_t>((n.specific[byte] & ~mask) | ((value << shift) & mask));
}

uint16_t PieceBuilder::AssetSprite(uint16_t parent, const char* title, const char* asset_type,
                                   const AssetSpriteParts& parts) {
  const uint16_t s = Sprite(parent, title);
  SetProp(s, 74, Bytes(asset_type, asset_type + std::strlen(asset_type) + 1));
  if (parts.linked_file) SetProp(s, 73, Bytes{1, 0, 0, 0});
  if (!parts.saved_properties.empty()) {
    SetProp(s, 76, parts.saved_properties);
    // Set together with property 76, so that a sprite without saved properties has neither.
    SetAttribute(s, 0x2070780, 1);
  }
  return s;
}

// The piece's title and rectangle are stored as properties 20 and 21 of node 1, the node that Root
// makes.
void PieceBuilder::SetPieceTitle(const char* title) {
  Bytes b(title, title + std::strlen(title));
  b.push_back(0);
  SetProp(1, 20, b);
}

void PieceBuilder::SetPieceRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  Bytes b;
  for (int16_t v : {left, top, right, bottom}) Put16(b, b.size(), static_cast<uint16_t>(v));
  SetProp(1, 21, b);
}

// Call before SetCommon: it resizes the common part, and a shorter subtype cuts off bytes set
// earlier.
void PieceBuilder::SetSubtype(uint16_t index, uint32_t subtype) {
  Node& n = nodes_[index];
  n.subtype = subtype & 15;
  n.common.resize(kCommonLength[n.subtype]);
}

void PieceBuilder::SetCommon(uint16_t index, uint32_t byte, uint8_t value) {
  Node& n = nodes_[index];
  // The part can grow here, but StructureGroup cuts it to the subtype's length again: byte 12 of a
  // subtype 3 node does not reach the file.
  if (byte >= n.common.size()) n.common.resize(byte + 1);
  n.common[byte] = value;
}

void PieceBuilder::SetSpecific(uint16_t index, uint32_t byte, uint8_t value) {
  Node& n = nodes_[index];
  // The specific part has no fixed length in the file; StructureGroup writes all the bytes it has
  // grown to.
  if (byte >= n.specific.size()) n.specific.resize(byte + 1);
  n.specific[byte] = value;
}

void PieceBuilder::SetSpecificU16(uint16_t index, uint32_t byte, uint16_t value) {
  Node& n = nodes_[index];
  Put16(n.specific, byte, value);
}

// The number is taken at once, so a test can refer to the record before Write and finds it the
// same in each file written.
uint16_t PieceBuilder::AddRecord(uint16_t type, const Bytes& bytes) {
  uint16_t number = Next();
  extra_.push_back({number, {type, bytes}});
  return number;
}

// Returns the variable's number, counted from 1 in the order of the calls; VariableId answers 0
// for an unknown name.
uint16_t PieceBuilder::Variable(const char* name, const Bytes& value16) {
  variables_.push_back({name, value16});
  return static_cast<uint16_t>(variables_.size());
}

uint16_t PieceBuilder::VariableId(const std::string& name) const {
  for (size_t i = 0; i < variables_.size(); ++i)
    if (variables_[i].first == name) return static_cast<uint16_t>(i + 1);
  return 0;
}

// The head is a zero, the interval and the mask, 12 bytes in all. Entries follow without padding
// at 10 bytes each, so two entries make a block of 32 bytes.
Bytes DependencyBlockBytes(uint32_t interval, uint32_t mask, const std::vector<DependencyEntry>& entries) {
  Bytes b(12 + 10 * entries.size(), 0);
  StoreU32LE(b.data() + 4, interval);
  StoreU32LE(b.data() + 8, mask);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = b.data() + 12 + 10 * i;
    StoreU16LE(e, entries[i].code);
    StoreU32LE(e + 2, entries[i].a);
    StoreU32LE(e + 6, entries[i].b);
  }
  return b;
}

// Variables must be added before this call, or their entries carry number 0. The mask gets one bit
// per code used: an event of code 3 and a variable, which has code 1, give 0x8 | 0x2 = 0xA. A mask
// given in deps replaces that sum. Codes must be below 32 for the shift.
void PieceBuilder::Dependencies(uint16_t icon, uint16_t property, const TriggerDependencies& deps) {
  std::vector<DependencyEntry> entries;
  uint32_t mask = 0;
  for (const auto& [code, argument] : deps.events) {
    entries.push_back({code, argument, 0});
    mask |= 1u << code;
  }
  for (const std::string& name : deps.variables) {
    entries.push_back({1, VariableId(name), 0});
    mask |= 1u << 1;
  }
  SetProp(icon, static_cast<uint16_t>(2000 + property),
          DependencyBlockBytes(deps.interval, deps.mask ? deps.mask : mask, entries));
}

// Returns the library's number, counted from 1, as LinkTo expects it.
uint16_t PieceBuilder::StoredLibrary(const char* path, bool internal) {
  libraries_.push_back({path, internal});
  return static_cast<uint16_t>(libraries_.size());
}

uint16_t PieceBuilder::LinkTo(uint16_t node, uint16_t library, uint16_t target, int16_t target_type, const char* name) {
  links_.push_back({library, target, target_type, name ? name : ""});
  uint16_t link = static_cast<uint16_t>(links_.size());
  // The link number sits in specific bytes 0 and 1, where Link keeps the head of list 3, so a
  // linked node can't have that list too.
  SetSpecificU16(node, 0, link);
  return link;
}

void PieceBuilder::SetChunkList(uint16_t index, const std::vector<uint16_t>& records) {
  // An i16 count of entries (the node itself first), then u32 entries from byte 4: the node, the records.
  Bytes b(4 + 4 * (records.size() + 1), 0);
  const uint16_t count = static_cast<uint16_t>(records.size() + 1);
  b[0] = static_cast<uint8_t>(count);
  b[1] = static_cast<uint8_t>(count >> 8);
  Put32(b, 4, index);
  // Records 20 and 21 give a count of 3, the node at byte 4, the records at bytes 8 and 12, and 16
  // bytes in all.
  for (size_t i = 0; i < records.size(); ++i) Put32(b, 8 + 4 * i, records[i]);
  SetProp(index, 35, b);
}

uint16_t PieceBuilder::BrokenLink(uint16_t node, int16_t target_type) {
  // Each call adds a library entry of its own, so two broken links do not share one.
  const uint16_t library = StoredLibrary("C:\\nowhere\\gone.a7l");
  return LinkTo(node, library, 7, target_type, "gone");
}

Bytes PieceBuilder::StructureGroup(uint32_t group) {
  // The 256-entry offset table, then a 32-byte all-zero node that every empty slot points at.
  constexpr uint16_t zero_at = 512;
  // Each node is a 10-byte head, then the common and specific parts; with no common part and 16
  // specific bytes it takes 26. Offsets are u16, so a group must stay below 65536 bytes.
  Bytes b(zero_at + 32, 0);
  for (uint32_t slot = 0; slot < 256; ++slot) {
    // Group 1, slot 2 is node 258.
    uint16_t index = static_cast<uint16_t>(group << 8 | slot);
    auto it = nodes_.find(index);
    if (it == nodes_.end()) {
      Put16(b, 2 * slot, zero_at);
      continue;
    }
    const Node& n = it->second;
    uint16_t at = static_cast<uint16_t>(b.size());
    Put16(b, 2 * slot, at);
    // Type goes in the top four bits and subtype in the next four: type 6 with subtype 7 gives
    // 0x67000000. Bits 0 to 19 and 22 to 23 stay clear, because Write ORs the title position into
    // them.
    uint32_t word = n.type << 28 | (n.subtype & 15) << 24 | (n.flags & 0x300000);
    Put32(b, at, word);  // the title position is patched in Write
    Put16(b, at + 4, n.parent);
    Put16(b, at + 6, n.next);
    Put16(b, at + 8, n.first_child);
    Bytes common = n.common;
    common.resize(kCommonLength[n.subtype & 15]);
    b.insert(b.end(), common.begin(), common.end());
    b.insert(b.end(), n.specific.begin(), n.specific.end());
  }
  return b;
}

// The table has 257 offsets for 256 slots: the last marks the end, so a block's length is the next
// offset minus its own. A slot without a node still gets a block holding just the closing zero
// tag, which makes an empty group 1028 + 512 = 1540 bytes.
Bytes PieceBuilder::PropertyGroup(uint32_t group) {
  Bytes table(257 * 4, 0);
  Bytes data;
  uint32_t base = 257 * 4;
  for (uint32_t slot = 0; slot < 256; ++slot) {
    Put32(table, 4 * slot, base + static_cast<uint32_t>(data.size()));
    auto it = nodes_.find(static_cast<uint16_t>(group << 8 | slot));
    Bytes rec = PropBlockBytes(it == nodes_.end() ? std::map<uint16_t, Bytes>{} : it->second.props);
    data.insert(data.end(), rec.begin(), rec.end());
  }
  Put32(table, 4 * 256, base + static_cast<uint32_t>(data.size()));
  table.insert(table.end(), data.begin(), data.end());
  return table;
}

Bytes PieceBuilder::HeaderBytes() {
  // 606 words, the key of header_words_ being the word's index. The resize then cuts or lengthens
  // the record to the size asked for.
  Bytes header(1212, 0);
  for (auto& [word, value] : header_words_) Put16(header, 2 * word, value);
  header.resize(header_size_);
  return header;
}

namespace {

// Swaps in place, so a second call on the same word would turn it back: each word must be
// converted exactly once.
void Be16(Bytes& b, size_t at) {
  const uint16_t v = LoadU16LE(b.data() + at);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Be32(Bytes& b, size_t at) {
  const uint32_t v = LoadU32LE(b.data() + at);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A structure record's first word as a big-endian compiler lays out its bit-fields: the fields of
// widths 20, 1, 1, 2, 4, 4 from the top of the word down instead of from the bottom up.
uint32_t BigEndianStructureWord(uint32_t word) {
  // The widths add up to 32. 0x67000000 has 7 in bits 24 to 27 and 6 in bits 28 to 31; counted
  // from the top these fields land in bits 4 to 7 and 0 to 3, giving 0x00000076.
  static const int kWidths[] = {20, 1, 1, 2, 4, 4};
  uint32_t out = 0;
  int bottom = 0, top = 32;
  for (int w : kWidths) {
    const uint32_t field = (word >> bottom) & ((1u << w) - 1);
    top -= w;
    out |= field << top;
    bottom += w;
  }
  return out;
}

// The records in byte order 2: type 1 as 606 u16; type 36 as its u16 offset table and, per element,
// the bit-field word and three u16; type 37 as its u32 offset table and each block's tag and length
// words (the builder's properties hold only bytes, u32 values under tags converted as one u32, or trigger
// dependency blocks).
Bytes ToBigEndian(uint16_t type, Bytes b) {
  if (type == 1) {
    // Bytes past the 606 words are left as they are.
    for (size_t at = 0; at + 2 <= b.size() && at < 1212; at += 2) Be16(b, at);
  } else if (type == 36) {
    // The builder's tables have 256 entries; the first is their length unless slot 0 holds a node.
    const uint16_t table = 512;
    // Offsets are gathered while still little-endian. Empty slots share one offset, and dropping
    // duplicates keeps a node from being swapped twice.
    std::vector<uint16_t> elements;
    for (size_t at = 0; at < table; at += 2) elements.push_back(LoadU16LE(b.data() + at));
    std::sort(elements.begin(), elements.end());
    elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
    for (uint16_t at : elements) {
      // First the fields change places within the word, then Be32 turns its bytes. Common and
      // specific bytes are left alone.
      StoreU32LE(b.data() + at, BigEndianStructureWord(LoadU32LE(b.data() + at)));
      Be32(b, at);
      for (int k = 0; k < 3; ++k) Be16(b, at + 4 + 2 * k);
    }
    for (size_t at = 0; at < table; at += 2) Be16(b, at);
  } else if (type == 37) {
    // The first block follows the table directly, so its offset is also the table's length, 1028
    // here.
    const uint32_t table = LoadU32LE(b.data());
    for (uint32_t at = 0; at + 4 < table; at += 4) {
      // Reads the block's limits from the table, which is why the table itself is converted last.
      for (uint32_t p = LoadU32LE(b.data() + at); p + 2 <= LoadU32LE(b.data() + at + 4);) {
        // Tag and length must be read before their bytes are swapped, as the walk still needs
        // them.
        const uint16_t tag = LoadU16LE(b.data() + p);
        Be16(b, p);
        if (!tag) break;
        const uint16_t length = LoadU16LE(b.data() + p + 2);
        Be16(b, p + 2);
        if (tag == 26 && length == 4) Be32(b, p + 4);
        // Trigger dependency blocks: three words, then entries {u16 code, u32 a, u32 b}.
        if (tag >= 3000 && tag <= 4999 && length >= 12) {
          for (uint32_t w = 0; w < 3; ++w) Be32(b, p + 4 + 4 * w);
          // Entries start 16 bytes after the tag, past tag, length and three words. Just whole
          // entries are converted.
          for (uint32_t e = p + 16; e + 10 <= p + 4 + length; e += 10) {
            Be16(b, e);
            Be32(b, e + 2);
            Be32(b, e + 6);
          }
        }
        // Steps over the padding that PropBlockBytes adds: a length of 3 moves p on by 4 + 4.
        p += 4 + ((length + 1u) & ~1u);
      }
    }
    for (uint32_t at = 0; at < table; at += 4) Be32(b, at);
  }
  return b;
}

}  // namespace

// Writes the file in one piece and needs no record slot. Types 1, 36 and 37 are converted and
// marked with byte order 2; the rest keep their bytes and are marked 1.
int PieceBuilder::WriteBigEndianFile(const char* path, const char* type_code,
                                     const std::vector<std::pair<uint16_t, std::pair<uint16_t, Bytes>>>& records) {
  RawFileOptions o;
  o.type_code = type_code;
  o.big_endian = true;
  for (const auto& [number, typed] : records) {
    const bool converted = typed.first == 1 || typed.first == 36 || typed.first == 37;
    o.records.push_back(RawRecord{number, typed.first, converted ? ToBigEndian(typed.first, typed.second) : typed.second,
                                  false, static_cast<uint8_t>(converted ? 2 : 1)});
  }
  // The header, record 1, was appended last, so the list is not in number order yet.
  std::sort(o.records.begin(), o.records.end(), [](const RawRecord& a, const RawRecord& b) { return a.number < b.number; });
  const Bytes file = BuildRawRecordFile(o);
  FileSpec* spec = nullptr;
  if (int e = FileSpecFromPath(path, &spec)) return e;
  int e = FileCreate(spec);
  OpenFileHandle h{};
  if (!e) h = FileOpen(spec, kOpenReadWrite);
  FileSpecFree(spec);
  if (e) return e;
  if (!h.slot) return 5000;
  const int32_t written = FileWrite(h, file.data(), static_cast<int32_t>(file.size()), 0, 0);
  FileClose(h);
  // A short write counts as a failure and gets the same code as a failed open.
  return written == static_cast<int32_t>(file.size()) ? 0 : 5000;
}

// Returns 0 or the first error code. The order of steps matters: whatever calls add must run
// before HeaderBytes, since the numbers it hands out are stored in the header words.
int PieceBuilder::Write(const char* path, uint16_t slot, const char* type_code) {
  // The record numbers a write hands out stay its own: a second write lays out the same records again
  // (without this, the text records' header words look set by the test and those records go missing).
  struct Restore {
    PieceBuilder& b;
    std::map<uint32_t, uint16_t> words;
    uint16_t next;
    ~Restore() {
      b.header_words_ = std::move(words);
      b.next_record_ = next;
    }
  } restore{*this, header_words_, next_record_};
  // Works on a copy, so the records from AddRecord are there unchanged for a second write.
  std::vector<std::pair<uint16_t, std::pair<uint16_t, Bytes>>> records = extra_;
  auto add = [&](uint16_t type, const Bytes& b) {
    uint16_t number = Next();
    records.push_back({number, {type, b}});
    return number;
  };
  // Titles: positions go into the first word of each structure record.
  Pool titles;
  std::map<uint16_t, uint32_t> title_at;
  for (auto& [index, n] : nodes_)
    if (!n.title.empty()) title_at[index] = titles.Add(n.title);
  uint16_t count = node_count_;
  // One past the highest index; a piece without nodes counts 2, which still covers index 1.
  if (!count) count = nodes_.empty() ? 2 : static_cast<uint16_t>(nodes_.rbegin()->first + 1);
  header_words_[0] = count;
  header_words_[2] = add(65535, titles.Done());
  if (title_hash_) {
    // One u16 per node index; untitled nodes and those below 7 keep 0.
    Bytes hash(2 * count, 0);
    for (auto& [index, n] : nodes_)
      if (index >= 7 && !n.title.empty()) Put16(hash, 2 * index, Hash(n.title));
    header_words_[28] = add(65535, hash);
  }
  // Link names: a u32 per node (position << 8) into a pool.
  bool any_link_name = false;
  for (auto& [index, n] : nodes_) any_link_name |= !n.link_name.empty();
  if (any_link_name) {
    Pool names;
    // The first name, at pool offset 8, is stored as 0x800; 0 means the node has no link name.
    Bytes index_table(4 * count, 0);
    for (auto& [index, n] : nodes_)
      if (!n.link_name.empty()) Put32(index_table, 4 * index, names.Add(n.link_name) << 8);
    header_words_[9] = add(65535, names.Done());
    header_words_[4] = add(65535, index_table);
  }
  if (!variables_.empty()) {
    std::map<uint16_t, Bytes> names, values;
    for (size_t i = 0; i < variables_.size(); ++i) {
      const std::string& name = variables_[i].first;
      // Tags start at 1 like the numbers Variable returns, and tag 0 would end the block.
      names[static_cast<uint16_t>(i + 1)] = Bytes(name.begin(), name.end());
      names[static_cast<uint16_t>(i + 1)].push_back(0);
      values[static_cast<uint16_t>(i + 1)] = variables_[i].second;
    }
    header_words_[10] = add(65535, PropBlockBytes(names));
    header_words_[12] = add(65535, PropBlockBytes(values));
  }
  if (!links_.empty()) {
    Pool names;
    // Entry 0 is a head that holds the count, so link n lies at byte 16 * n, matching the numbers
    // LinkTo returns.
    Bytes table(16 * (links_.size() + 1), 0);
    table[1] = 0x80;
    Put32(table, 6, static_cast<uint32_t>(links_.size()));
    for (size_t i = 0; i < links_.size(); ++i) {
      size_t at = 16 * (i + 1);
      table[at] = 1;
      Put16(table, at + 4, links_[i].library);
      Put16(table, at + 6, links_[i].target);
      Put16(table, at + 8, static_cast<uint16_t>(links_[i].type));
      // 0 can mean "no name" because a pool's first string is at 8.
      Put32(table, at + 10, links_[i].name.empty() ? 0 : names.Add(links_[i].name));
    }
    header_words_[5] = add(65535, table);
    header_words_[6] = add(65535, names.Done());
  }
  if (!libraries_.empty()) {
    // Laid out like the link table but with 512 bytes an entry: library 1 is at byte 512. The
    // paths go into a block of their own, tagged with the library's number.
    Bytes list(512 * (libraries_.size() + 1), 0);
    Put16(list, 0, 0x8000);
    Put32(list, 6, static_cast<uint32_t>(libraries_.size()));
    std::map<uint16_t, Bytes> paths;
    for (size_t i = 0; i < libraries_.size(); ++i) {
      size_t at = 512 * (i + 1);
      Put16(list, at, 1);
      list[at + 1] = libraries_[i].internal ? 1 : 0;
      Put16(list, at + 2, static_cast<uint16_t>(i + 1));
      Bytes p(libraries_[i].path.begin(), libraries_[i].path.end());
      p.push_back(0);
      paths[static_cast<uint16_t>(i + 1)] = p;
    }
    header_words_[7] = add(65535, list);
    header_words_[36] = add(65535, PropBlockBytes(paths));
  }
  // Rounds up: 256 nodes need one group, 257 need two.
  uint32_t groups = (count + 255u) / 256u;
  for (uint32_t g = 0; g < groups; ++g) {
    Bytes s = StructureGroup(g);
    for (uint32_t slot = 0; slot < 256; ++slot) {
      uint16_t index = static_cast<uint16_t>(g << 8 | slot);
      auto t = title_at.find(index);
      if (t == title_at.end() || !nodes_.count(index)) continue;
      uint16_t at = LoadU16LE(s.data() + 2 * slot);
      uint32_t pos = t->second;
      // The position has 22 bits, split because bits 20 and 21 of the word hold flags: its low 20
      // bits stay in place and its upper two go to bits 22 and 23. Position 0x100008 adds
      // 0x400008.
      uint32_t word = LoadU32LE(s.data() + at) | (pos & 0xFFFFF) | ((pos >> 20) & 3) << 22;
      Put32(s, at, word);
    }
    // Each group takes four header words and uses the first two: group 0 has words 94 and 95,
    // group 1 has 98 and 99.
    header_words_[94 + 4 * g] = add(36, s);
    header_words_[95 + 4 * g] = add(37, PropertyGroup(g));
  }
  AddTextRecords(add);
  records.push_back({1, {1, HeaderBytes()}});
  if (big_endian_) return WriteBigEndianFile(path, type_code, records);

  FileSpec* spec = nullptr;
  if (int e = FileSpecFromPath(path, &spec)) return e;
  int e = OpenRecordFile(spec, slot, kRecOpenWritable | kRecOpenCreate, nullptr, type_code, 0);
  FileSpecFree(spec);
  if (e) return e;
  for (auto& [number, typed] : records) {
    const Bytes& b = typed.second;
    MemHandle h = MemNewCopy(b.data(), static_cast<int32_t>(b.size()));
    RecordId id = MakeRecordId(slot, number);
    // After a failed write the handle is freed here; after a good one it goes with the record, and
    // ReleaseRecord lets go of it.
    if ((e = WriteRecord(id, typed.first, h, static_cast<uint32_t>(b.size())))) {
      MemFree(h);
      break;
    }
    ReleaseRecord(id, 0);
  }
  // Skipped when a record failed, but the file is closed either way, so the slot is free again
  // when Write returns.
  if (!e) e = FlushRecordFile(slot, 0);
  CloseRecordFile(slot);
  return e;
}

int OpenBuiltWorld(const char* path, uint16_t slot, bool writable, const char* type_code) {
  FileSpec* spec = nullptr;
  if (int e = FileSpecFromPath(path, &spec)) return e;
  int e = OpenRecordFile(spec, slot, writable ? kRecOpenWritable : 0, nullptr, type_code, 0);
  FileSpecFree(spec);
  if (e) return e;
  // On failure the record file is closed again; on success it stays open in the slot, and closing
  // it is up to the caller.
  if ((e = OpenWorld(slot))) CloseRecordFile(slot);
  return e;
}

void NodeStoreUp() {
  MemInitLimits();
  FileSpecPoolCreate();
  FileLayerInit();
  RecordTablesInit();
  WorldTableAlloc();
  LibraryLinksInit();
}

void NodeStoreDown() {
  // The world table and the library links go first, then the record files, and then the file layer
  // and specs beneath them.
  WorldTableFree();
  LibraryLinksShutdown();
  CloseAllRecordFiles();
  FileLayerShutdown();
  FileSpecPoolDestroy();
}

// ---- text styles and the font map ------------------------------------------------------------------------

Bytes PieceBuilder::DefaultStyleRecord() {
  // The smallest usable set: one name, one font at 12 points and one style. The style's number,
  // font number and font id are all 1 and must agree with the entries added above it.
  StyleRecordSpec r;
  r.defaultStyle = 1;
  r.names.push_back({"Helvetica", "Arial", 0});
  r.fonts.push_back({1, StoredFontAtPoints(12)});
  StoredStyle s;
  s.number = 1;
  s.attributes = 0x7F | (1u << 8) | (1u << 9) | (1u << 14);
  s.fontNumber = 1;
  s.fontId = 1;
  r.styles.push_back(s);
  return BuildStyleRecord(r);
}

Bytes PieceBuilder::DefaultFontMapRecord() { return BuildFontMapRecord(FontMapRecordSpec{}); }

// ---- Bitmap records.

Bytes BitmapRecordBytes(const Bytes& image, const Bytes& mask, BitmapRecordOffsets* offsets) {
  Bytes out = image;
  BitmapRecordOffsets at;
  if (!mask.empty()) {
    // The mask starts where the image ends, so a 100-byte image gives offset 100. Without a mask
    // the offsets keep their defaults.
    at.mask = static_cast<uint32_t>(out.size());
    out.insert(out.end(), mask.begin(), mask.end());
  }
  if (offsets) *offsets = at;
  return out;
}

uint16_t AddBitmapRecord(PieceBuilder& builder, const Bytes& image, const Bytes& mask, BitmapRecordOffsets* offsets) {
  return builder.AddRecord(kBitmapRecordType, BitmapRecordBytes(image, mask, offsets));
}

// ---- Engine icons.

uint16_t PieceBuilder::Decision(uint16_t parent, const char* title, uint8_t branching, uint8_t repeat, bool resetPaths) {
  const uint16_t d = Add(parent, 5, title);
  // Byte 0 holds the reset flag in bit 1, branching in bits 3 and 4, and repeat in bits 5 to 7:
  // branching 2, repeat 1 and a reset give 0x32.
  SetSpecific(d, 0, static_cast<uint8_t>((branching & 3) << 3 | (repeat & 7) << 5 | (resetPaths ? 2 : 0)));
  return d;
}

uint16_t PieceBuilder::Wait(uint16_t parent, const char* title, uint8_t options) {
  const uint16_t w = Add(parent, 7, title);
  SetSpecific(w, 0, options);
  return w;
}

uint16_t PieceBuilder::Erase(uint16_t parent, const char* title, uint8_t mode,
                             const std::vector<std::pair<uint16_t, uint16_t>>& list) {
  const uint16_t e = Add(parent, 3, title);
  // The mode fills the top three bits, so mode 2 is stored as 0x40.
  SetSpecific(e, 1, static_cast<uint8_t>((mode & 7) << 5));
  Bytes entries;
  for (auto [index, sub] : list) {
    Put16(entries, entries.size(), index);
    Put16(entries, entries.size(), sub);
  }
  // An empty list leaves property 11 out altogether.
  if (!entries.empty()) SetProp(e, 11, entries);
  return e;
}

uint16_t PieceBuilder::Movie(uint16_t parent, const char* title, uint8_t concurrency) {
  const uint16_t m = Add(parent, 9, title);
  // Bits 3 and 4 of byte 5: concurrency 1 is stored as 0x08.
  SetSpecific(m, 5, static_cast<uint8_t>((concurrency & 3) << 3));
  return m;
}

// The base of the response makers below: it fills common byte 0 and they add from byte 1 on. The
// branch is in bits 4 and 5 and perpetual is bit 1, so branch 2 with perpetual gives 0x22.
uint16_t PieceBuilder::BranchedResponse(uint16_t interaction, const char* title, uint32_t subtype, uint8_t branch,
                                        bool perpetual) {
  const uint16_t r = Add(interaction, 6, title);
  SetSubtype(r, subtype);
  SetCommon(r, 0, static_cast<uint8_t>((branch & 3) << 4 | (perpetual ? 2 : 0)));
  return r;
}

void PieceBuilder::EntryBox(uint16_t interaction, const std::array<int16_t, 4>& box) {
  Bytes bytes;
  // Eight little-endian bytes; a negative value keeps its two's complement form, so -2 is stored
  // as FE FF.
  for (int16_t v : box) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  SetProp(interaction, 13, bytes);
}

void PieceBuilder::EntryKeys(uint16_t interaction, const char* keys) {
  // Null is taken as an empty string, so the property is written in any case, with at least its
  // terminator.
  const std::string text = keys ? keys : "";
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  SetProp(interaction, 10, bytes);
}

uint16_t PieceBuilder::ConditionalResponse(uint16_t interaction, const char* title, uint8_t autoMode, uint8_t branch,
                                           bool perpetual) {
  const uint16_t r = BranchedResponse(interaction, title, 8, branch, perpetual);
  // Bits 6 and 7 of byte 1: mode 1 is stored as 0x40.
  SetCommon(r, 1, static_cast<uint8_t>((autoMode & 3) << 6));
  return r;
}

uint16_t PieceBuilder::TimeLimitResponse(uint16_t interaction, const char* title, uint8_t interruption,
                                         bool restartPerTry, bool showClock, uint8_t branch) {
  const uint16_t r = BranchedResponse(interaction, title, 9, branch);
  // Interruption sits in bits 4 and 5 below the two flags: interruption 1 with a clock shown gives
  // 0x90.
  SetCommon(r, 1, static_cast<uint8_t>((interruption & 3) << 4 | (restartPerTry ? 0x40 : 0) | (showClock ? 0x80 : 0)));
  return r;
}

namespace {
// Fills common bytes 1 to 8, two per side and low byte first: rect[2] = 300 puts 2C in byte 5 and
// 01 in byte 6.
void PutRect(PieceBuilder& b, uint16_t r, const std::array<int16_t, 4>& rect) {
  for (int i = 0; i < 4; ++i) {
    b.SetCommon(r, 1 + 2 * i, static_cast<uint8_t>(rect[i] & 0xFF));
    b.SetCommon(r, 2 + 2 * i, static_cast<uint8_t>((rect[i] >> 8) & 0xFF));
  }
}
// Four bytes a pair, low byte first: (7, 2) becomes 07 00 02 00.
Bytes Pairs(const std::vector<std::pair<uint16_t, uint16_t>>& list) {
  Bytes b;
  for (const auto& p : list) {
    b.push_back(static_cast<uint8_t>(p.first));
    b.push_back(static_cast<uint8_t>(p.first >> 8));
    b.push_back(static_cast<uint8_t>(p.second));
    b.push_back(static_cast<uint8_t>(p.second >> 8));
  }
  return b;
}
}  // namespace

uint16_t PieceBuilder::AreaResponse(uint16_t interaction, const char* title, const std::array<int16_t, 4>& rect,
                                    uint8_t options, uint8_t branch, uint16_t cursor) {
  const uint16_t r = BranchedResponse(interaction, title, 3, branch);
  PutRect(*this, r, rect);
  SetCommon(r, 9, static_cast<uint8_t>(cursor & 0xFF));
  SetCommon(r, 10, static_cast<uint8_t>(cursor >> 8));
  // Byte 11 is the last of the 12 that subtype 3 has; a further field would be cut off when the
  // group is written.
  SetCommon(r, 11, options);
  return r;
}

uint16_t PieceBuilder::ButtonResponse(uint16_t interaction, const char* title, uint16_t style, uint8_t options,
                                      const std::array<int16_t, 4>& rect, uint8_t branch, bool perpetual,
                                      uint16_t cursor) {
  const uint16_t r = BranchedResponse(interaction, title, 7, branch, perpetual);
  PutRect(*this, r, rect);
  SetCommon(r, 9, static_cast<uint8_t>(cursor & 0xFF));
  SetCommon(r, 10, static_cast<uint8_t>(cursor >> 8));
  SetCommon(r, 11, options);
  // The style follows the options here, which fills subtype 7's 14 bytes exactly.
  SetCommon(r, 12, static_cast<uint8_t>(style & 0xFF));
  SetCommon(r, 13, static_cast<uint8_t>(style >> 8));
  return r;
}

uint16_t PieceBuilder::ObjectResponse(uint16_t interaction, const char* title,
                                      const std::vector<std::pair<uint16_t, uint16_t>>& objects, uint8_t options,
                                      uint8_t branch, uint16_t cursor) {
  const uint16_t r = BranchedResponse(interaction, title, 11, branch);
  // Bytes 1 to 8, a rectangle in the area and button responses, stay zero here; the objects go
  // into property 30 instead.
  SetCommon(r, 9, static_cast<uint8_t>(cursor & 0xFF));
  SetCommon(r, 10, static_cast<uint8_t>(cursor >> 8));
  SetCommon(r, 11, options);
  SetProp(r, 30, Pairs(objects));
  return r;
}

uint16_t PieceBuilder::TargetAreaResponse(uint16_t interaction, const char* title, const std::array<int16_t, 4>& rect,
                                          std::pair<uint16_t, uint16_t> target, bool anyObject, uint8_t placing,
                                          uint8_t branch) {
  const uint16_t r = BranchedResponse(interaction, title, 4, branch);
  PutRect(*this, r, rect);
  // This subtype has 10 common bytes, so byte 9 is the last and holds no cursor. anyObject is bit
  // 5 and placing is in bits 6 and 7: any object with placing 2 gives 0xA0.
  SetCommon(r, 9, static_cast<uint8_t>((anyObject ? 0x20 : 0) | (placing & 3) << 6));
  SetProp(r, 39, Pairs({target}));
  return r;
}

}  // namespace q7test
