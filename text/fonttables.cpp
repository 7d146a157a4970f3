// The font-name table and the font table, and the stored forms they are imported from.
#include "text/fonttables.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/hashtbl.h"
#include "platform/text.h"
#include "text/fontmap.h"

namespace {

// Entries in blocks of 64 that never move, so a locked entry's address outlives later additions; a file's
// fonts take one or two blocks rather than an allocation every few entries.
template <typename T>
class StableTable {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  T& back() { return (*this)[size_ - 1]; }
  // A new entry at the end, cleared.
  T& Append() {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<T[]>(kBlock));
    return (*this)[size_++];
  }
  void push_back(const T& entry) { Append() = entry; }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  static constexpr size_t kBlock = 64;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};
StableTable<FontNameEntry> g_names;
StableTable<FontEntry> g_fonts;
// Font number -> its font ids and their entries, for the searches.
// The fonts of each face in id order. A size once worked out never changes, so the sizes of the fonts looked
// at so far are kept with the first font of each: a search by size walks each font once in the tables' life.
struct FontOfName {
  int32_t id;
  FontSpec* spec;
};
struct FontsOfName {
  std::vector<FontOfName> fonts;
  size_t sized = 0;  // fonts[0, sized) are indexed by size
  // Point size -> the first font id of that size. The usual sizes index a table of their own (0: none), so
  // that the lookup made for every stored font of a file touches one place; the rest are hashed.
  static constexpr int32_t kCommonSizes = 256;
  std::vector<int32_t> firstOfCommonSize;
  std::unordered_map<int32_t, int32_t> firstOfOtherSize;

  int32_t FirstOfSize(int32_t size) const {
    if (size >= 0 && size < kCommonSizes)
      return firstOfCommonSize.empty() ? 0 : firstOfCommonSize[static_cast<size_t>(size)];
    const auto hit = firstOfOtherSize.find(size);
    return hit == firstOfOtherSize.end() ? 0 : hit->second;
  }
  void NoteSize(int32_t size, int32_t id) {
    if (size < 0 || size >= kCommonSizes) {
      firstOfOtherSize.emplace(size, id);
      return;
    }
    if (firstOfCommonSize.empty()) firstOfCommonSize.assign(kCommonSizes, 0);
    int32_t& first = firstOfCommonSize[static_cast<size_t>(size)];
    if (first == 0) first = id;
  }
};
std::vector<FontsOfName> g_fontsOfName;
int32_t g_nameLocks = 0;
int32_t g_fontLocks = 0;

constexpr size_t kOlderNameHeader = 4, kOlderNameStride = 64;
constexpr size_t kNewerNameHeader = 128, kNewerNameStride = 128;

FontNameEntry* NameAt(int32_t number) {
  if (number < 1 || static_cast<size_t>(number) > g_names.size()) return nullptr;
  return &g_names[static_cast<size_t>(number) - 1];
}

void CopyName(char (&to)[32], const char* name) {
  std::memset(to, 0, sizeof to);
  if (name) std::memcpy(to, name, strnlen(name, sizeof to - 1));
}

// Maps the entry's other-platform name through the font mapper and stores it when nonempty.
void DeriveName(FontNameEntry* e, int32_t platform) {
  FontMapper* mapper = TheFontMapper();
  if (!mapper) return;
  const bool toWin = platform == kFontNameWin;
  const char* source = toWin ? e->macName : e->winName;
  if (!*source) return;
  char out[32] = {};
  int32_t size = 0, mapChars = 1;
  mapper->MapFont(out, sizeof out, &size, &mapChars, toWin ? 1 : 2, source, 0, toWin ? 2 : 1);
  e->flags |= kFontNameDerived;
  if (mapChars) e->flags |= kFontNameMapsChars;
  else e->flags &= ~kFontNameMapsChars;
  if (!*out) return;
  CopyName(toWin ? e->winName : e->macName, out);
  (toWin ? e->winHash : e->macHash) = StringHashNoCase(out);
}

void DeriveAll() {
  for (size_t i = 0; i < g_names.size(); ++i)
    if (FontNameEntry& e = g_names[i]; !e.winName[0] && e.macName[0]) DeriveName(&e, kFontNameWin);
}

uint16_t Word(const uint8_t* p) { return LoadU16LE(p); }

}  // namespace

// ---- the font-name table ----------------------------------------------------------------------------------

int32_t FontNameCount() { return static_cast<int32_t>(g_names.size()); }

int32_t FontNameAdd(const char* name, int32_t kind) {
  if (!name || !*name || g_names.size() >= 32767) return 0;
  FontNameEntry e{};
  e.flags = kind == kFontNameWin ? kFontNameFromWin : kFontNameFromMac;
  g_names.push_back(e);
  const int32_t number = static_cast<int32_t>(g_names.size());
  FontNameSet(number, kind, name, 0);
  return number;
}

void FontNameSet(int32_t number, int32_t kind, const char* name, uint16_t flags) {
  FontNameEntry* e = NameAt(number);
  if (!e) return;
  char (&to)[32] = kind == kFontNameWin ? e->winName : e->macName;
  CopyName(to, name);
  (kind == kFontNameWin ? e->winHash : e->macHash) = StringHashNoCase(to);
  if (flags) e->flags = flags;
}

void FontNameSetFlags(int32_t number, uint16_t flags) {
  if (FontNameEntry* e = NameAt(number)) e->flags = flags;
}

int32_t FontNameFind(int32_t platform, const char* name) {
  if (!name) return 0;
  DeriveAll();
  const bool mac = platform == kFontNameMac;
  const uint32_t hash = StringHashNoCase(name);
  for (size_t i = 0; i < g_names.size(); ++i) {
    const FontNameEntry& e = g_names[i];
    const char* own = mac ? e.macName : e.winName;
    // The same bytes are the same name whatever the locale's comparison says of others.
    if ((mac ? e.macHash : e.winHash) == hash && *own && (std::strcmp(own, name) == 0 || plat::lstrcmpiA(own, name) == 0))
      return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t GetFontName(int32_t number, int32_t platform, char* out, int32_t size) {
  if (out && size > 0) std::memset(out, 0, static_cast<size_t>(size));
  FontNameEntry* e = NameAt(number);
  if (!e || (platform != kFontNameWin && platform != kFontNameMac)) return 0;
  const char* name = platform == kFontNameWin ? e->winName : e->macName;
  if (!*name) DeriveName(e, platform);
  if (!*name || !out || size <= 0) return 0;
  std::memcpy(out, name, strnlen(name, static_cast<size_t>(size) - 1));  // the rest is cleared above
  return 1;
}

uint16_t FontNameFlags(int32_t number) {
  FontNameEntry* e = NameAt(number);
  if (!e) return 0;
  if (!e->winName[0]) DeriveName(e, kFontNameWin);
  return e->flags;
}

FontNameEntry* FontNameLock(int32_t number) {
  FontNameEntry* e = NameAt(number);
  if (e) ++g_nameLocks;
  return e;
}
void FontNameUnlock(int32_t number) {
  if (NameAt(number) && g_nameLocks > 0) --g_nameLocks;
}
void FontNameTableFree() {
  g_names.clear();
  g_nameLocks = 0;
}

// ---- the font table ---------------------------------------------------------------------------------------

int32_t FontTableCount() { return static_cast<int32_t>(g_fonts.size()); }

int32_t FontTableAdd(int32_t fontNumber, const FontSpec& spec) {
  if (g_fonts.size() >= 65535) return 0;
  FontEntry& e = g_fonts.Append();
  e.spec = spec;
  e.fontNumber = static_cast<uint16_t>(fontNumber);
  const int32_t id = static_cast<int32_t>(g_fonts.size());
  const size_t number = e.fontNumber;
  if (g_fontsOfName.size() <= number) g_fontsOfName.resize(number + 1);
  std::vector<FontOfName>& fonts = g_fontsOfName[number].fonts;
  if (fonts.empty()) fonts.reserve(16);  // a face has a few sizes: grown once or twice, not at every one
  fonts.push_back({id, &g_fonts.back().spec});
  return id;
}

namespace {

// The first font of the face for which match(spec) holds; ids ascend, so this is the first in the table.
FontsOfName* OfName(int32_t fontNumber) {
  if (fontNumber < 0 || static_cast<size_t>(fontNumber) >= g_fontsOfName.size()) return nullptr;
  return &g_fontsOfName[static_cast<size_t>(fontNumber)];
}

}  // namespace

namespace {

// The fonts not indexed yet, in id order, until one of that size; a size already worked out is the stored
// one. Out of line, so that the lookup made for every stored font stays a short call.
[[gnu::noinline]] int32_t IndexSizesUntil(FontsOfName* of, int32_t points) {
  while (of->sized < of->fonts.size()) {
    const FontOfName& font = of->fonts[of->sized++];
    const int32_t known = font.spec->m.pointSize;
    const int32_t size = known != 0 ? known : FontSpecPointSize(font.spec);
    of->NoteSize(size, font.id);
    if (size == points) return font.id;
  }
  return 0;
}

// Inline: the import of every stored font of a file searches.
[[gnu::always_inline]] inline int32_t FindByPoints(int32_t fontNumber, int32_t points) {
  FontsOfName* of = OfName(fontNumber);
  if (!of) return 0;
  if (const int32_t hit = of->FirstOfSize(points)) return hit;
  return of->sized < of->fonts.size() ? IndexSizesUntil(of, points) : 0;
}

}  // namespace

int32_t FontTableFindByPoints(int32_t fontNumber, int32_t points) { return FindByPoints(fontNumber, points); }

int32_t FontTableFindBySourceSize(int32_t fontNumber, int32_t size) {
  FontsOfName* of = OfName(fontNumber);
  if (!of) return 0;
  for (const FontOfName& font : of->fonts)
    if (font.spec->srcPointSize == size) return font.id;
  return 0;
}

FontSpec* FontTableEntry(int32_t fontId) {
  if (fontId < 1 || static_cast<size_t>(fontId) > g_fonts.size()) return nullptr;
  return &g_fonts[static_cast<size_t>(fontId) - 1].spec;
}
FontSpec* FontTableLock(int32_t fontId) {
  FontSpec* spec = FontTableEntry(fontId);
  if (spec) ++g_fontLocks;
  return spec;
}
void FontTableUnlock(int32_t fontId) {
  if (FontTableEntry(fontId) && g_fontLocks > 0) --g_fontLocks;
}
void FontTableFree() {
  g_fonts.clear();
  g_fontsOfName.clear();
  g_fontLocks = 0;
}

// ---- stored tables ----------------------------------------------------------------------------------------

bool StoredFontNames::Open(const uint8_t* bytes, size_t length) {
  data = bytes;
  size = length;
  count = 0;
  newer = false;
  if (length == 0) return true;  // no table: no names
  if (length < kOlderNameHeader) return false;
  newer = Word(bytes) == 0xFFFF;
  size_t header = kOlderNameHeader, stride = kOlderNameStride;
  int32_t n = Word(bytes);
  if (newer) {
    if (length < kNewerNameHeader) return false;
    header = kNewerNameHeader;
    stride = kNewerNameStride;
    n = static_cast<int16_t>(Word(bytes + 4));
  }
  if (n < 0 || header + static_cast<size_t>(n) * stride > length) return false;
  count = n;
  return true;
}

bool StoredFontNames::Entry(int32_t n, char mac[32], char win[32], uint16_t* flags) const {
  if (n < 1 || n > count) return false;
  const size_t at = newer ? kNewerNameHeader + static_cast<size_t>(n - 1) * kNewerNameStride
                          : kOlderNameHeader + static_cast<size_t>(n - 1) * kOlderNameStride;
  std::memcpy(mac, data + at, 31);
  mac[31] = '\0';
  std::memcpy(win, data + at + 32, 31);
  win[31] = '\0';
  *flags = newer ? Word(data + at + 64) : 0;
  return true;
}

bool StoredFontTable::Open(const uint8_t* bytes, size_t length) {
  data = bytes;
  size = length;
  count = entrySize = 0;
  if (length == 0) return true;
  if (length < 4) return false;
  const int32_t n = Word(bytes), stride = Word(bytes + 2);
  if (n > 0 && (stride < 2 + StoredFontSpecSize(1) || 4 + static_cast<size_t>(n) * stride > length)) return false;
  count = n;
  entrySize = stride;
  return true;
}

namespace {

[[gnu::always_inline]] inline const uint8_t* DescriptionOf(const StoredFontTable& t, int32_t n, size_t* length) {
  if (n < 1 || n > t.count) return nullptr;
  const uint8_t* entry = t.data + 4 + static_cast<size_t>(n - 1) * t.entrySize;
  const size_t available = static_cast<size_t>(t.entrySize) - 2;
  const int16_t version = static_cast<int16_t>(Word(entry + 2));
  if (version < 1 || version > 3 || available < static_cast<size_t>(StoredFontSpecSize(version))) return nullptr;
  *length = available;
  return entry + 2;
}

}  // namespace

const uint8_t* StoredFontTable::Description(int32_t n, size_t* length) const { return DescriptionOf(*this, n, length); }

int32_t ImportStoredFontName(int32_t n, const StoredFontNames& table) {
  if (n == 0) return 0;
  char mac[32], win[32];
  uint16_t flags = 0;
  if (!table.Entry(n, mac, win, &flags)) return -1;
  if (*win) {
    if (int32_t hit = FontNameFind(kFontNameWin, win)) return hit;
    const int32_t added = FontNameAdd(win, kFontNameWin);
    if (!added) return 0;
    if (*mac) FontNameSet(added, kFontNameMac, mac, flags);
    else FontNameSetFlags(added, flags);
    return added;
  }
  if (!*mac) return -1;  // an entry without either name names nothing
  if (int32_t hit = FontNameFind(kFontNameMac, mac)) return hit;
  const int32_t added = FontNameAdd(mac, kFontNameMac);
  if (added) FontNameSetFlags(added, kFontNameFromMac);
  return added;
}

namespace {

// Converted descriptions, kept across the tables' lives: settling measures each new description through the
// font back-end, far dearer than the rest of a load, and files closed and opened again bring the same ones.
// Keyed by everything converting reads: the stored bytes and the face's Windows name (the installed faces do
// not change while the process runs). A description without a stored height takes its size from the font
// mapper, which each file may change: it is converted afresh every time.
// The stored bytes (at most 62), zero-padded, then the face name: fixed, so a look-up allocates nothing.
struct ConvertedKey {
  uint8_t bytes[64 + 64];
  bool operator==(const ConvertedKey& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
  // Four independent lanes over the sixteen words: a look-up is made for every font a file brings.
  uint64_t Hash() const {
    uint64_t lane[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0x27D4EB2F165667C5u};
    for (size_t w = 0; w < sizeof bytes / 8; ++w) {
      uint64_t v;
      std::memcpy(&v, bytes + 8 * w, 8);
      uint64_t& h = lane[w % 4];
      h = (h ^ v) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    const uint64_t h = (lane[0] ^ (lane[1] << 1)) + (lane[2] ^ (lane[3] >> 1));
    return (h ^ (h >> 29)) * 0xC4CEB9FE1A85EC53u;
  }
};
// Open addressing in a power-of-two table, at most half full, probed on a compact array of the hashes: a hit
// is one hash, a few neighbouring words and usually one comparison.
class ConvertedTable {
 public:
  const FontSpec* Find(const ConvertedKey& key, uint64_t hash) const {
    if (hashes_.empty()) return nullptr;
    hash |= 1;  // 0 marks a free place
    for (size_t i = hash & mask();; i = (i + 1) & mask()) {
      if (hashes_[i] == 0) return nullptr;
      if (hashes_[i] == hash && entries_[i].key == key) return &entries_[i].spec;
    }
  }
  void Insert(const ConvertedKey& key, uint64_t hash, const FontSpec& spec) {
    if (count_ >= kLimit) Clear();  // bounded: forgetting only costs converting again
    if (2 * (count_ + 1) > hashes_.size()) Grow();
    hash |= 1;
    size_t i = hash & mask();
    while (hashes_[i] != 0) i = (i + 1) & mask();
    hashes_[i] = hash;
    entries_[i] = Entry{key, spec};
    ++count_;
  }
  void Clear() {
    hashes_.clear();
    entries_.clear();
    count_ = 0;
  }

 private:
  static constexpr size_t kLimit = 4096;
  struct Entry {
    ConvertedKey key;
    FontSpec spec;
  };
  size_t mask() const { return hashes_.size() - 1; }
  void Grow() {
    std::vector<uint64_t> oldHashes = std::move(hashes_);
    std::vector<Entry> oldEntries = std::move(entries_);
    const size_t size = oldHashes.empty() ? 64 : 2 * oldHashes.size();
    hashes_.assign(size, 0);
    entries_.resize(size);
    count_ = 0;
    for (size_t i = 0; i < oldHashes.size(); ++i)
      if (oldHashes[i] != 0) Insert(oldEntries[i].key, oldHashes[i], oldEntries[i].spec);
  }
  std::vector<uint64_t> hashes_;
  std::vector<Entry> entries_;
  size_t count_ = 0;
};
ConvertedTable g_converted;

bool ConvertRemembered(const uint8_t* stored, size_t length, int32_t fontNumber, FontSpec* spec) {
  int16_t version = 0, height = 0;
  std::memcpy(&version, stored, 2);
  const size_t bytes = static_cast<size_t>(StoredFontSpecSize(version));
  if (version >= 1 && version <= 3 && length >= bytes) std::memcpy(&height, stored + (version == 1 ? 24 : 26), 2);
  if (height == 0 || bytes > 64) return ConvertStoredFontSpec(stored, length, fontNumber, spec) != 0;
  // Cleared in two fixed halves and the bytes copied in fixed pieces (60, then 2 more for version 3): a few
  // stores each, where a copy of a varying length would start a string move.
  ConvertedKey key;
  std::memset(key.bytes, 0, 64);
  std::memset(key.bytes + 64, 0, 64);
  static_assert(sizeof key.bytes >= 64);
  std::memcpy(key.bytes, stored, 60);
  if (bytes > 60) std::memcpy(key.bytes + 60, stored + 60, 2);
  char* name = reinterpret_cast<char*>(key.bytes + 64);
  const FontSpecHooks& hooks = FontSpecServices();
  if (hooks.GetFontName && !hooks.GetFontName(fontNumber, kFontNameWin, name, 64)) std::memset(name, 0, 64);
  name[63] = '\0';
  const uint64_t hash = key.Hash();
  if (const FontSpec* known = g_converted.Find(key, hash)) {
    *spec = *known;
    return true;
  }
  if (!ConvertStoredFontSpec(stored, length, fontNumber, spec)) return false;
  g_converted.Insert(key, hash, *spec);
  return true;
}

}  // namespace

void FontDescriptionCacheFree() { g_converted.Clear(); }

int32_t ImportStoredFont(int32_t n, const StoredFontTable& table, int32_t fontNumber, int16_t* points) {
  int16_t unused = 0;
  int16_t& pointSize = points ? *points : unused;
  pointSize = 0;
  auto withPoints = [&pointSize](int32_t id) {
    if (FontSpec* spec = FontTableEntry(id)) pointSize = static_cast<int16_t>(FontSpecPointSize(spec));
    return id;
  };
  if (n == 0) return 0;
  size_t length = 0;
  const uint8_t* stored = DescriptionOf(table, n, &length);
  if (!stored) return -1;
  int32_t usesSource = 0;
  const int32_t size = StoredFontPointSize(stored, length, &usesSource);
  if (usesSource) {
    if (const int32_t hit = FontTableFindBySourceSize(fontNumber, size)) return withPoints(hit);
  } else if (const int32_t hit = FindByPoints(fontNumber, size)) {
    pointSize = static_cast<int16_t>(size);  // what the entry was found by
    return hit;
  }
  FontSpec spec{};
  if (!ConvertRemembered(stored, length, fontNumber, &spec)) return -1;
  if (!(spec.specFlags & (kSpecSourceMetrics | kSpecInitialised))) spec.specFlags |= kSpecInitialised;
  return withPoints(FontTableAdd(fontNumber, spec));
}

namespace {

void Swap16At(uint8_t* p) { std::swap(p[0], p[1]); }
uint16_t ReadSteer(const uint8_t* p, int32_t toNative) { return toNative ? LoadU16BE(p) : LoadU16LE(p); }

}  // namespace

void SwapStoredFontNames(uint8_t* table, size_t size, int32_t toNative) {
  if (size < kOlderNameHeader) return;
  if (table[0] == 0xFF && table[1] == 0xFF) {
    if (size < kNewerNameHeader) return;
    const int16_t version = static_cast<int16_t>(ReadSteer(table + 2, toNative));
    const int16_t count = static_cast<int16_t>(ReadSteer(table + 4, toNative));
    const int16_t stride = static_cast<int16_t>(ReadSteer(table + 6, toNative));
    for (size_t at : {2u, 4u, 6u}) Swap16At(table + at);
    if (version < 1 || stride < 66) return;
    for (int32_t i = 0; i < count; ++i) {
      const size_t entry = kNewerNameHeader + static_cast<size_t>(i) * static_cast<size_t>(stride);
      if (entry + 66 > size) return;
      Swap16At(table + entry + 64);
    }
    return;
  }
  Swap16At(table);
  Swap16At(table + 2);
}

void SwapStoredFontTable(uint8_t* table, size_t size, int32_t toNative) {
  if (size < 4) return;
  const uint16_t count = ReadSteer(table, toNative);
  const uint16_t stride = ReadSteer(table + 2, toNative);
  Swap16At(table);
  Swap16At(table + 2);
  // Entries are stepped at the header's entry size, as they are read, so that a table whose entries are
  // larger than their descriptions converts the same entries the reader sees.
  size_t at = 4;
  for (uint16_t i = 0; i < count; ++i, at += stride) {
    if (at + 4 > size) return;
    uint8_t* stored = table + at + 2;
    const int16_t version = static_cast<int16_t>(ReadSteer(stored, toNative));
    if (version < 1 || version > 3) return;
    const size_t length = static_cast<size_t>(StoredFontSpecSize(version));
    if (stride < 2 + length || at + 2 + length > size) return;
    Swap16At(table + at);
    SwapStoredFontSpec(stored, length, toNative);
  }
}

void InstallFontTableServices() {
  FontSpecHooks& hooks = FontSpecServices();
  hooks.GetFontName = [](int32_t number, int32_t platform, char* out, int32_t size) -> int32_t {
    return GetFontName(number, platform, out, size);
  };
  hooks.MapFontSize = [](const char* face, int32_t size, int32_t from, int32_t to) -> int32_t {
    FontMapper* mapper = TheFontMapper();
    if (!mapper) return size;
    int32_t mapped = size, chars = 1;
    mapper->MapFont(nullptr, 0, &mapped, &chars, static_cast<uint32_t>(to), face, size, static_cast<uint32_t>(from));
    return mapped;
  };
}
