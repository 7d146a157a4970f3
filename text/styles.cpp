// Text styles: the per-file style arrays, loading them from stored style records, their attributes, fonts,
// merging and comparing.
#include "text/styles.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/record.h"
#include "text/fontmap.h"
#include "text/fonttables.h"

namespace {

// A file's entries: one block sized when the record is read, then one block each for styles added at run
// time. No entry ever moves, so a pointer from StyleLock outlives later additions; an empty store holds no
// memory, so clearing a file's array costs nothing.
class StyleStore {
 public:
  size_t size() const { return used_ + more_.size(); }
  TextStyle& operator[](size_t i) { return i < used_ ? first_[i] : *more_[i - used_]; }
  const TextStyle& operator[](size_t i) const { return i < used_ ? first_[i] : *more_[i - used_]; }
  // Room for n entries in one block; only for an empty store. False without memory.
  bool Reserve(size_t n) {
    first_.reset(new (std::nothrow) TextStyle[n]);
    capacity_ = first_ ? n : 0;
    return first_ != nullptr;
  }
  // A new entry at the end, its contents unset.
  TextStyle& Append() {
    if (more_.empty() && used_ < capacity_) return first_[used_++];
    return *more_.emplace_back(std::make_unique<TextStyle>());
  }
  void push_back(const TextStyle& s) { Append() = s; }
  size_t FirstCapacity() const { return capacity_; }
  // For a reader that fills the first block itself: the block, and how much of it is in use.
  TextStyle* FirstBlock() { return first_.get(); }
  void SetFirstUsed(size_t n) { used_ = std::min(n, capacity_); }
  // f(entry) for every entry, the first block's in one run.
  template <typename F>
  void ForEach(F f) {
    for (TextStyle *s = first_.get(), *end = s + used_; s != end; ++s) f(*s);
    for (const std::unique_ptr<TextStyle>& s : more_) f(*s);
  }
  // The index of an entry of the first block, or -1 for any other address.
  ptrdiff_t IndexInFirst(const TextStyle* s) const {
    if (!first_ || s < first_.get() || s >= first_.get() + used_) return -1;
    return s - first_.get();
  }

 private:
  std::unique_ptr<TextStyle[]> first_;
  size_t capacity_ = 0, used_ = 0;
  std::vector<std::unique_ptr<TextStyle>> more_;
};

struct StyleArray {
  bool exists = false;
  StyleStore styles;
  // The tab lists of the loaded styles, all in one block. A loaded style's own tab handle is made the first
  // time anything outside this file can reach it (StyleLock, StyleTabStops); until then its tabStops is 0
  // and its list lies here. Most styles are never asked for theirs.
  std::vector<int32_t> tabPool;
  std::vector<uint32_t> pooledAt;  // first-block index -> 1 + offset into tabPool; 0: the handle holds them
  uint16_t fileFlags = 0;
  uint16_t defaultStyle = 0;
  int32_t locks = 0;
};

std::array<StyleArray, kStyleFileSlots> g_table;

void FreeWidthFonts();  // the kept fonts (below)

bool SlotOk(int32_t slot) { return slot >= 0 && slot < kStyleFileSlots; }

TextStyle* At(int32_t number, int32_t slot) {
  if (!SlotOk(slot)) return nullptr;
  StyleArray& a = g_table[static_cast<size_t>(slot)];
  if (number < 1 || static_cast<size_t>(number) > a.styles.size()) return nullptr;
  return &a.styles[static_cast<size_t>(number) - 1];
}

// The pool mark of a style whose tab list still lies in its file's pool, else null.
uint32_t* PooledMark(const TextStyle* s) {
  for (StyleArray& a : g_table) {
    const ptrdiff_t i = a.styles.IndexInFirst(s);
    if (i < 0) continue;
    const size_t index = static_cast<size_t>(i);
    return index < a.pooledAt.size() && a.pooledAt[index] ? &a.pooledAt[index] : nullptr;
  }
  return nullptr;
}
const int32_t* PooledTabs(const TextStyle* s) {
  for (StyleArray& a : g_table) {
    const ptrdiff_t i = a.styles.IndexInFirst(s);
    if (i < 0) continue;
    const size_t index = static_cast<size_t>(i);
    return index < a.pooledAt.size() && a.pooledAt[index] ? a.tabPool.data() + a.pooledAt[index] - 1 : nullptr;
  }
  return nullptr;
}

MemHandle NewTabHandle(const int32_t* tabs, int32_t count) {
  if (count <= 0) return 0;
  const MemHandle h = MemAlloc(count * 4, 0);
  if (!h) return 0;
  auto* p = static_cast<uint8_t*>(MemLock(h));
  if (!p) {
    MemFree(h);
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) StoreU32LE(p + 4 * i, static_cast<uint32_t>(tabs[i]));
  MemUnlock(h);
  return h;
}

// Gives a loaded style its own tab handle (none without memory: the style is kept without tab stops).
void OwnTabs(TextStyle* s) {
  uint32_t* mark = PooledMark(s);
  if (!mark) return;
  const int32_t* tabs = PooledTabs(s);
  *mark = 0;
  s->tabStops = NewTabHandle(tabs, s->tabCount);
}

void FreeTabs(TextStyle* s) {
  if (uint32_t* mark = PooledMark(s)) *mark = 0;
  if (s->tabStops) MemFree(s->tabStops);
  s->tabStops = 0;
}

void FreeArray(StyleArray& a) {
  // The entries go with the array: only their own tab handles need freeing.
  a.styles.ForEach([](TextStyle& s) {
    if (s.tabStops) MemFree(s.tabStops);
  });
  a = StyleArray{};
}

bool NoArrayLeft() {
  for (int32_t slot = 1; slot < kStyleFileSlots; ++slot)
    if (g_table[static_cast<size_t>(slot)].exists) return false;
  return true;
}

MemHandle CopyTabs(const TextStyle& s) {
  if (const int32_t* pooled = PooledTabs(&s)) return NewTabHandle(pooled, s.tabCount);
  return s.tabStops && s.tabCount > 0 ? MemDuplicate(s.tabStops) : 0;
}

// The tab positions of a style, bounded by its block.
int32_t TabAt(const TextStyle& s, int32_t i) {
  if (const int32_t* pooled = PooledTabs(&s)) return i >= 0 && i < s.tabCount ? pooled[i] : 0;
  if (!s.tabStops || i < 0 || i >= s.tabCount || (i + 1) * 4 > MemSize(s.tabStops)) return 0;
  const auto* p = static_cast<const uint8_t*>(MemLock(s.tabStops));
  if (!p) return 0;
  const int32_t v = static_cast<int32_t>(LoadU32LE(p + 4 * i));
  MemUnlock(s.tabStops);
  return v;
}

bool SameTabs(const TextStyle& a, const TextStyle& b) {
  if (a.tabCount != b.tabCount) return false;
  for (int32_t i = 0; i < a.tabCount; ++i)
    if (TabAt(a, i) != TabAt(b, i)) return false;
  return true;
}

// ---- reading a stored record ------------------------------------------------------------------------------

// What a stored font entry imports to, remembered for the rest of the record: many styles name the same
// stored entries, and each is imported once per record.
struct FontMemo {
  int32_t number;  // the face it was imported for (kUnread: not yet)
  int32_t id;
  int16_t points;
};
constexpr int32_t kUnread = -2;

struct RecordView {
  StoredFontNames names;
  StoredFontTable fonts;
  std::vector<int32_t> nameMemo;  // stored name n -> font number, or kUnread; one entry per stored one and 0
  std::vector<FontMemo> fontMemo;  // stored font n -> its import; likewise

  bool Open(const uint8_t* fontTable, size_t fontsSize, const uint8_t* nameTable, size_t namesSize) {
    if (!fonts.Open(fontTable, fontsSize) || !names.Open(nameTable, namesSize)) return false;
    nameMemo.assign(static_cast<size_t>(std::max(names.count, 0)) + 1, kUnread);
    fontMemo.assign(static_cast<size_t>(std::max(fonts.count, 0)) + 1, {kUnread, 0, 0});
    return true;
  }
  // Out of line: each runs once per stored entry, the styles' walk once per style.
  [[gnu::noinline]] int32_t ImportName(int32_t n) { return nameMemo[static_cast<size_t>(n)] = ImportStoredFontName(n, names); }
  [[gnu::noinline]] const FontMemo* ImportFont(int32_t n, int32_t number) {
    FontMemo& known = fontMemo[static_cast<size_t>(n)];
    known.number = number;
    known.id = ImportStoredFont(n, fonts, number, &known.points);
    return &known;
  }
};

// The tab lists of a record as it is read, before they move to the file's pool in one block of their exact
// size. Kept between reads, so that a file opened again grows nothing.
std::vector<int32_t> g_tabScratch;

constexpr int32_t kReadOk = 0, kReadVersion = 1, kReadDamaged = 2, kReadNoMemory = 8;

bool LinkIsNavigate(int32_t slot, uint16_t icon) {
  const NodeId id = MakeNodeId(static_cast<uint32_t>(slot), icon);
  return icon != 0 && NodeIsValid(id) && NodeGetType(id) == kNodeNavigate &&
         NodeParent(id) == MakeNodeId(static_cast<uint32_t>(slot), 3);
}

// Tab words are widened with their sign.
void WidenTabs(const uint8_t* words, int32_t count, int32_t* to) {
  for (int32_t i = 0; i < count; ++i) to[i] = static_cast<int16_t>(LoadU16LE(words + 2 * i));
}

// The tab list of a style that cannot go into the pool (past the first block, or the pool cannot grow): a
// handle of its own, and without memory no tab stops.
[[gnu::noinline]] MemHandle OwnTabList(const uint8_t* words, int32_t count) {
  std::vector<int32_t> tabs(static_cast<size_t>(count));
  WidenTabs(words, count, tabs.data());
  return NewTabHandle(tabs.data(), count);
}

// Room in the scratch for needed tab words and the array's pool marks; false without memory.
[[gnu::noinline]] bool GrowPool(StyleArray& a, std::vector<int32_t>& pool, size_t needed) {
  try {
    if (a.pooledAt.empty()) a.pooledAt.assign(a.styles.FirstCapacity(), 0);
    if (needed > pool.size()) pool.resize(std::max(needed, 2 * pool.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The tab lists of the styles as they are read: into the scratch, whose used part becomes the file's pool at
// the end, for an entry of the first block (a record with gaps can run past it); else, or when the scratch
// cannot grow, a handle of the style's own. What it consults is held here, never reached through the
// array: the walk's writes are bytes, which could alias anything, so that would be read again each time.
struct TabLists {
  StyleArray& a;
  std::vector<int32_t>& pool;
  size_t capacity;
  int32_t* data = pool.data();
  size_t room = pool.size(), used = 0;
  uint32_t* marks = a.pooledAt.empty() ? nullptr : a.pooledAt.data();

  void Take(const uint8_t* words, int32_t count, size_t index, TextStyle* out) {
    const size_t needed = used + static_cast<size_t>(count);
    bool pooled = index < capacity;
    if (pooled && (needed > room || !marks)) [[unlikely]] {
      pooled = GrowPool(a, pool, needed);
      data = pool.data();
      room = pool.size();
      marks = a.pooledAt.empty() ? nullptr : a.pooledAt.data();
    }
    if (pooled) {
      WidenTabs(words, count, data + used);
      marks[index] = static_cast<uint32_t>(used + 1);
      used = needed;
    } else {
      out->tabStops = OwnTabList(words, count);
    }
  }
  void Finish() {
    if (used == 0) return;
    try {
      a.tabPool.assign(pool.begin(), pool.begin() + static_cast<ptrdiff_t>(used));
    } catch (const std::bad_alloc&) {
      // No block for the copy: the file takes the scratch itself, cut to what was used.
      a.tabPool.swap(pool);
      a.tabPool.resize(used);
    }
  }
};

// Converts the record's styles into the array. Each stored style (its number word first, its tab words
// after the fixed part) becomes the entry at its number; style 1 keeps only the attributes it may carry.
// Everything the walk reads is checked against what is left of the record before it is read.
int32_t ReadInto(StyleArray& a, int32_t slot, const uint8_t* record, size_t size) {
  if (!record || size < 2) return kReadDamaged;
  if (LoadU16LE(record) != kStyleRecordVersion) return kReadVersion;
  if (size < kStyleRecordHeader) return kReadDamaged;
  const int16_t count = static_cast<int16_t>(LoadU16LE(record + 2));
  const uint64_t fontsAt = LoadU32LE(record + 6), namesSize = LoadU32LE(record + 10),
                 fontsSize = LoadU32LE(record + 14);
  if (count < 0) return kReadDamaged;
  RecordView r;
  if (fontsSize + namesSize > 0) {
    if (fontsAt > size || fontsSize > size - fontsAt || namesSize > size - fontsAt - fontsSize) return kReadDamaged;
    if (!r.Open(record + fontsAt, fontsSize, record + fontsAt + fontsSize, namesSize)) return kReadDamaged;
  }
  // Every stored style takes at least its fixed part: a count beyond that is refused below, never reserved.
  const size_t fits = (size - kStyleRecordHeader) / kStoredStyleSize;
  const size_t reserved = std::min(static_cast<size_t>(count), fits);
  if (reserved > 0 && !a.styles.Reserve(reserved)) return kReadNoMemory;
  // The entries the walk writes are bytes, which could alias anything reached through a pointer: what it
  // consults at every style is held in locals, the rest is read again when needed. Entry n - 1 of the first
  // block is written directly (previous counts the entries so far); past the block they are appended.
  TextStyle* const block = a.styles.FirstBlock();
  const size_t capacity = a.styles.FirstCapacity();
  TabLists tabs{a, g_tabScratch, capacity};
  uint16_t fileFlags = 0;
  size_t previous = 0;
  // However the walk ends, the block's entries written so far are the array's (their own tab handles are
  // freed with it).
  struct Written {
    StyleStore& styles;
    const size_t& count;
    ~Written() { styles.SetFirstUsed(count); }
  } written{a.styles, previous};
  auto place = [&](size_t index) -> TextStyle* {
    if (index < capacity) return block + index;
    a.styles.SetFirstUsed(capacity);
    return &a.styles.Append();
  };
  // Where each style lies follows from the tab count of the one before: the next place is worked out first,
  // so that the rest of a style's work does not hold up the walk.
  const uint8_t* next = record + kStyleRecordHeader;
  const uint8_t* const end = record + size;
  for (int32_t i = 0; i < count; ++i) {
    const size_t left = static_cast<size_t>(end - next);
    if (left < kStoredStyleSize) return kReadDamaged;
    const uint8_t* stored = next;
    const uint8_t* body = stored + 2;
    const int16_t tabCount = static_cast<int16_t>(LoadU16LE(body + offsetof(TextStyle, tabCount)));
    if (tabCount < 0 || left - kStoredStyleSize < static_cast<size_t>(tabCount) * 2) return kReadDamaged;
    next = stored + kStoredStyleSize + static_cast<size_t>(tabCount) * 2;
    const size_t number = LoadU16LE(stored);
    // Gaps before a stored number are free styles; a number not above the previous takes the next place.
    if (number > previous + 1) [[unlikely]]
      for (; previous + 1 < number; ++previous) *place(previous) = TextStyle{};
    const size_t index = previous;
    // The stored body, then what the load makes of it.
    TextStyle& out = *place(index);
    std::memcpy(&out, body, 82);
    std::memset(reinterpret_cast<uint8_t*>(&out) + 82, 0, sizeof(TextStyle) - 82);
    uint32_t attributes = LoadU32LE(body + offsetof(TextStyle, attributes));
    if (!(attributes & (kStyleAttrFont | kStyleAttrSize))) {
      out.fontNumber = 0;
      out.fontId = 0;
    } else {
      int32_t face = LoadU16LE(body + offsetof(TextStyle, fontNumber));
      if (face != 0) {
        if (face > r.names.count) return kReadDamaged;
        if (r.nameMemo[face] == kUnread) [[unlikely]] r.ImportName(face);
        face = r.nameMemo[face];
        if (face < 0) return kReadDamaged;
      }
      out.fontNumber = static_cast<uint16_t>(face);
      const int32_t n = LoadU16LE(body + offsetof(TextStyle, fontId));
      int32_t id = 0;
      if (n != 0) {
        if (n > r.fonts.count) return kReadDamaged;
        const FontMemo* known = &r.fontMemo[n];
        if (known->number != face) [[unlikely]] known = r.ImportFont(n, face);
        id = known->id;
        if (id < 0) return kReadDamaged;
        if (id > 0) out.pointSize = known->points;
      }
      out.fontId = static_cast<uint16_t>(id);
    }
    if (!(attributes & kStyleAttrLink)) {
      out.linkedIcon = 0;
    } else if (slot != 24 && slot != 25 && !LinkIsNavigate(slot, out.linkedIcon)) [[unlikely]] {
      out.linkedIcon = 0;
      attributes &= ~kStyleAttrLink;
    }
    if (index == 0) attributes &= kStyleOneMask;
    out.attributes = attributes;
    // The copied count, not the one read above: nothing of the walk's own need live across the copy.
    if (out.tabCount > 0) tabs.Take(body + 82, out.tabCount, index, &out);
    fileFlags |= LoadU16LE(body + offsetof(TextStyle, state));
    ++previous;
  }
  tabs.Finish();
  if (fileFlags & kStyleStateCounted) a.fileFlags |= 1;
  a.fileFlags |= LoadU16LE(record + 4);
  a.defaultStyle = LoadU16LE(record + 18);
  return kReadOk;
}

// ---- byte order -------------------------------------------------------------------------------------------

void Swap16(uint8_t* p) { std::swap(p[0], p[1]); }
void Swap32(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
uint16_t Steer16(const uint8_t* p, int32_t toNative) { return toNative ? LoadU16BE(p) : LoadU16LE(p); }
uint32_t Steer32(const uint8_t* p, int32_t toNative) { return toNative ? LoadU32BE(p) : LoadU32LE(p); }

}  // namespace

// ---- start-up, files, shutdown ----------------------------------------------------------------------------

int32_t StyleTableInit() {
  for (StyleArray& a : g_table) FreeArray(a);
  FontDescriptionCacheFree();
  return 1;
}

void StyleTableFree() {
  for (StyleArray& a : g_table) FreeArray(a);
  g_tabScratch = {};
  FreeWidthFonts();
  FontNameTableFree();
  FontTableFree();
  FontDescriptionCacheFree();
}

int32_t ReadStyleRecord(int32_t fileSlot, const uint8_t* record, size_t size) {
  if (!SlotOk(fileSlot)) return kReadDamaged;
  StyleArray& a = g_table[static_cast<size_t>(fileSlot)];
  FreeArray(a);
  StyleArray built;
  FontFaceCacheOpen();
  const int32_t r = ReadInto(built, fileSlot, record, size);
  FontFaceCacheClose();
  if (r != kReadOk) {
    FreeArray(built);
    return r;
  }
  built.exists = true;
  a = std::move(built);
  return kReadOk;
}

int32_t LoadFileStyles(int32_t fileSlot) {
  if (!SlotOk(fileSlot)) return 5002;
  if (FontMapper* mapper = TheFontMapper())
    if (int32_t e = FontMapperLoadForFile(mapper, static_cast<uint16_t>(fileSlot))) return e;
  FreeArray(g_table[static_cast<size_t>(fileSlot)]);
  const uint32_t id = WorldHeaderRecord(static_cast<uint16_t>(fileSlot), kHdrTextStyles);
  if (RecordIdNumber(id) == 0) return 5002;
  MemHandle h = GetRecord(id);
  if (!h) {
    const int e = RecordLastError();
    return e ? e : 5002;
  }
  int32_t r = kReadDamaged;
  if (const auto* p = static_cast<const uint8_t*>(MemLock(h))) {
    const int32_t block = MemSize(h);
    const size_t size = std::min<size_t>(block > 0 ? static_cast<size_t>(block) : 0, RecordSize(id, 1));
    r = ReadStyleRecord(fileSlot, p, size);
    MemUnlock(h);
  }
  ReleaseRecord(id, 0);
  if (r == kReadOk) return 0;
  return r == kReadNoMemory ? 8 : 5001;
}

int32_t FreeFileStyles(int32_t fileSlot) {
  if (SlotOk(fileSlot)) FreeArray(g_table[static_cast<size_t>(fileSlot)]);
  if (NoArrayLeft()) {
    FontNameTableFree();
    FontTableFree();
  }
  return 0;
}

void SwapStyleRecord(uint8_t* record, size_t size, int32_t toNative) {
  if (!record || size < kStyleRecordHeader) return;
  if (Steer16(record, toNative) != kStyleRecordVersion) return;
  const int16_t count = static_cast<int16_t>(Steer16(record + 2, toNative));
  const uint64_t fontsAt = Steer32(record + 6, toNative), namesSize = Steer32(record + 10, toNative),
                 fontsSize = Steer32(record + 14, toNative);
  static constexpr uint8_t kHeaderWidths[] = {2, 2, 2, 4, 4, 4, 2, 2, 2};
  size_t o = 0;
  for (uint8_t w : kHeaderWidths) {
    w == 2 ? Swap16(record + o) : Swap32(record + o);
    o += w;
  }
  size_t at = kStyleRecordHeader;
  for (int32_t i = 0; i < count; ++i) {
    if (at > size || size - at < kStoredStyleSize) break;
    uint8_t* s = record + at;
    const int16_t tabs = static_cast<int16_t>(Steer16(s + 30, toNative));
    Swap16(s);
    for (size_t w : {2u, 6u, 10u}) Swap32(s + w);
    Swap16(s + 14);
    Swap16(s + 16);
    for (size_t w = 20; w <= 40; w += 2) Swap16(s + w);
    if (tabs < 0 || size - at - kStoredStyleSize < static_cast<size_t>(tabs) * 2) break;
    for (int32_t t = 0; t < tabs; ++t) Swap16(s + kStoredStyleSize + 2 * t);
    at += kStoredStyleSize + static_cast<size_t>(tabs) * 2;
  }
  if (fontsAt > size || fontsSize > size - fontsAt || namesSize > size - fontsAt - fontsSize) return;
  SwapStoredFontTable(record + fontsAt, fontsSize, toNative);
  SwapStoredFontNames(record + fontsAt + fontsSize, namesSize, toNative);
}

uint16_t StyleTableFileWord(int32_t fileSlot) { return SlotOk(fileSlot) ? g_table[static_cast<size_t>(fileSlot)].defaultStyle : 0; }
uint16_t StyleFileFlags(int32_t fileSlot) { return SlotOk(fileSlot) ? g_table[static_cast<size_t>(fileSlot)].fileFlags : 0; }
int32_t StyleCount(int32_t fileSlot) {
  return SlotOk(fileSlot) ? static_cast<int32_t>(g_table[static_cast<size_t>(fileSlot)].styles.size()) : 0;
}

// ---- allocation -------------------------------------------------------------------------------------------

void StyleInit(TextStyle* style, uint16_t kind) {
  if (uint32_t* mark = PooledMark(style)) *mark = 0;
  *style = TextStyle{};
  style->state = kStyleStateInUse | kStyleStateCreated;
  style->kind = kind;
}

int32_t StyleAlloc(uint16_t kind, int32_t fileSlot) {
  if (!SlotOk(fileSlot)) return 0;
  StyleArray& a = g_table[static_cast<size_t>(fileSlot)];
  for (size_t i = 0; i < a.styles.size(); ++i) {
    if (!(a.styles[i].state & kStyleStateInUse)) {
      StyleInit(&a.styles[i], kind);
      return static_cast<int32_t>(i + 1);
    }
  }
  if (a.styles.size() >= 65535) return 0;
  TextStyle s;
  StyleInit(&s, kind);
  a.styles.push_back(s);
  a.exists = true;
  return static_cast<int32_t>(a.styles.size());
}

int32_t StyleNew(uint16_t kind, int32_t fileSlot) {
  const int32_t n = StyleAlloc(kind, fileSlot);
  if (n) StyleSetPrivate(n, fileSlot, 1);
  return n;
}

void StyleRelease(TextStyle* style) {
  FreeTabs(style);
  style->state = 0;
}

void StyleFree(int32_t number, int32_t fileSlot) {
  if (TextStyle* s = At(number, fileSlot)) StyleRelease(s);
}

void StyleSetPrivate(int32_t number, int32_t fileSlot, int32_t on) {
  if (TextStyle* s = At(number, fileSlot)) {
    if (on) s->state |= kStyleStatePrivate;
    else s->state &= ~kStyleStatePrivate;
  }
}

TextStyle* StyleLock(int32_t number, int32_t fileSlot) {
  TextStyle* s = At(number, fileSlot);
  if (s) OwnTabs(s), ++g_table[static_cast<size_t>(fileSlot)].locks;
  return s;
}

void StyleUnlock(int32_t number, int32_t fileSlot) {
  if (At(number, fileSlot) && g_table[static_cast<size_t>(fileSlot)].locks > 0) --g_table[static_cast<size_t>(fileSlot)].locks;
}

// ---- attributes -------------------------------------------------------------------------------------------

#define STYLE_FIELD(name, type, expr)                    \
  type name(int32_t number, int32_t fileSlot) {          \
    const TextStyle* s = At(number, fileSlot);           \
    return s ? static_cast<type>(expr) : static_cast<type>(0); \
  }
STYLE_FIELD(StyleAttributeMask, uint32_t, s->attributes)
STYLE_FIELD(StyleTextColour, uint32_t, s->textColour)
STYLE_FIELD(StyleValueOption, uint32_t, s->valueOption)
STYLE_FIELD(StyleFontFlags, uint16_t, s->fontFlags)
STYLE_FIELD(StylePointSize, int32_t, s->pointSize)
STYLE_FIELD(StyleParagraphWord, int32_t, s->alignment)
STYLE_FIELD(StyleFirstIndent, int32_t, s->firstIndent)
STYLE_FIELD(StyleLeftMargin, int32_t, s->leftMargin)
STYLE_FIELD(StyleRightMargin, int32_t, s->rightMargin)
STYLE_FIELD(StyleOptionWord, uint8_t, s->hotText)
STYLE_FIELD(StyleLinkedIcon, uint16_t, (s->attributes & kStyleAttrLink) ? s->linkedIcon : 0)
STYLE_FIELD(StyleFontId, uint16_t, (s->attributes & kStyleAttrFont) ? s->fontId : 0)
STYLE_FIELD(StyleCursorNumber, uint16_t, (s->attributes & kStyleAttrCursor) ? s->cursor : 0)
#undef STYLE_FIELD

MemHandle StyleTabStops(int32_t number, int32_t fileSlot, int32_t* count) {
  TextStyle* s = At(number, fileSlot);
  if (s) OwnTabs(s);
  if (count) *count = s && s->tabStops ? s->tabCount : 0;
  return s ? s->tabStops : 0;
}

int32_t StyleFontName(int32_t number, int32_t fileSlot, char* out, int32_t size) {
  const TextStyle* s = At(number, fileSlot);
  if (!s) {
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  return GetFontName(s->fontNumber, kFontNameWin, out, size);
}

int32_t StyleMapsCharacters(int32_t number, int32_t fileSlot, int32_t defaultAnswer) {
  const TextStyle* s = At(number, fileSlot);
  if (!s || !(s->attributes & kStyleAttrFont)) return defaultAnswer;
  return (FontNameFlags(s->fontNumber) & kFontNameMapsChars) ? 1 : 0;
}

void StyleSetFontFlags(int32_t number, int32_t fileSlot, uint16_t mask, uint16_t values) {
  TextStyle* s = At(number, fileSlot);
  if (!s) return;
  mask &= kStyleAttrFontFlags;
  s->fontFlags = static_cast<uint16_t>((s->fontFlags & ~mask) | (values & mask));
  s->attributes |= mask;
}

void StyleClearAttributes(int32_t number, int32_t fileSlot, uint32_t mask) {
  TextStyle* s = At(number, fileSlot);
  if (!s) return;
  s->attributes &= ~mask;
  if (mask & kStyleAttrTabs) {
    FreeTabs(s);
    s->tabCount = 0;
  }
  if (mask & kStyleAttrFont) {
    s->fontNumber = 0;
    s->fontId = 0;
  }
}

// ---- fonts and metrics ------------------------------------------------------------------------------------

void StyleMakeFont(int32_t number, int32_t fileSlot, FontHandle* out) {
  *out = FontHandle{};
  const TextStyle* s = At(number, fileSlot);
  const FontSpec* spec = s ? FontTableEntry(s->fontId) : nullptr;
  if (!spec) return;
  FontSpec copy = *spec;
  copy.styleFlags = s->fontFlags;
  CreateFontFromSpec(&copy, out);
}

namespace {

// Fonts measured and drawn with, kept across calls: making a font is far dearer than using it, and runs of
// text measure and draw style after style. Keyed by the whole description, so a changed font table never
// gives a stale font.
struct CachedFont {
  FontSpec spec;
  FontHandle font;
};
std::array<CachedFont, 16> g_cachedFonts{};
size_t g_nextCachedFont = 0;

}  // namespace

plat::HFONT StyleCachedFont(const FontSpec& spec) {
  for (CachedFont& c : g_cachedFonts)
    if (c.font.font && std::memcmp(&c.spec, &spec, sizeof spec) == 0) return c.font.font;
  CachedFont& slot = g_cachedFonts[g_nextCachedFont];
  g_nextCachedFont = (g_nextCachedFont + 1) % g_cachedFonts.size();
  FontHandleRelease(&slot.font);
  slot.spec = spec;
  CreateFontFromSpec(&slot.spec, &slot.font);
  return slot.font.font;
}

namespace {

void FreeWidthFonts() {
  for (CachedFont& c : g_cachedFonts) FontHandleRelease(&c.font);
  g_nextCachedFont = 0;
}

}  // namespace

int32_t StyleTextWidth(plat::HDC dc, int32_t number, int32_t fileSlot, const char* text, int32_t length) {
  const TextStyle* s = At(number, fileSlot);
  const FontSpec* spec = s ? FontTableEntry(s->fontId) : nullptr;
  if (!spec) return TextWidth(dc, text, length);
  FontSpec copy = *spec;
  copy.styleFlags = s->fontFlags;
  const plat::HFONT font = StyleCachedFont(copy);
  if (!font) return TextWidth(dc, text, length);
  const plat::HGDIOBJ previous = plat::SelectObject(dc, font);
  const int32_t width = TextWidth(dc, text, length);
  plat::SelectObject(dc, previous);
  return width;
}

namespace {

template <typename F>
int32_t SpecMetric(int32_t number, int32_t fileSlot, F metric) {
  const TextStyle* s = At(number, fileSlot);
  const FontSpec* spec = s ? FontTableEntry(s->fontId) : nullptr;
  return spec ? metric(spec) : 0;
}

}  // namespace

int32_t StyleFontAscent(int32_t number, int32_t fileSlot, int32_t selector) {
  return SpecMetric(number, fileSlot, [selector](const FontSpec* f) { return FontSpecAscent(f, selector); });
}
int32_t StyleFontDescent(int32_t number, int32_t fileSlot, int32_t selector) {
  return SpecMetric(number, fileSlot, [selector](const FontSpec* f) { return FontSpecDescent(f, selector); });
}
int32_t StyleFontLeading(int32_t number, int32_t fileSlot, int32_t selector) {
  return SpecMetric(number, fileSlot, [selector](const FontSpec* f) { return FontSpecLeading(f, selector); });
}

// ---- comparing and merging --------------------------------------------------------------------------------

void MergeStyleInto(const TextStyle& source, TextStyle* target) {
  const uint32_t m = source.attributes;
  const bool font = m & kStyleAttrFont, size = m & kStyleAttrSize;
  if (font && size) target->fontId = source.fontId;
  else if (font || size) target->fontId = 0;
  if (font) target->fontNumber = source.fontNumber;
  if (size) target->pointSize = source.pointSize;
  if (m & kStyleAttrHotText) target->hotText = source.hotText;
  if (m & kStyleAttrValueOption) target->valueOption = source.valueOption;
  if (m & kStyleAttrColour) target->textColour = source.textColour;
  if (m & kStyleAttrAlignment) target->alignment = source.alignment;
  if (m & kStyleAttrFirstIndent) target->firstIndent = source.firstIndent;
  if (m & kStyleAttrLeftMargin) target->leftMargin = source.leftMargin;
  if (m & kStyleAttrRightMargin) target->rightMargin = source.rightMargin;
  if (m & kStyleAttrCursor) target->cursor = source.cursor;
  if (m & kStyleAttrLink) target->linkedIcon = source.linkedIcon;
  if (m & kStyleAttrTabs) {
    const MemHandle copied = CopyTabs(source);
    FreeTabs(target);
    target->tabStops = copied;
    target->tabCount = target->tabStops ? source.tabCount : 0;
  }
  const uint16_t flagMask = static_cast<uint16_t>(m & 0xFFFF);
  target->fontFlags = static_cast<uint16_t>((target->fontFlags & ~flagMask) | (source.fontFlags & flagMask));
  target->attributes |= m;
}

void MergeStyle(int32_t source, int32_t target, int32_t fileSlot) {
  const TextStyle* s = At(source, fileSlot);
  TextStyle* t = At(target, fileSlot);
  if (s && t && s != t) MergeStyleInto(*s, t);
}

void MergeStyleList(const uint16_t* ids, int32_t count, int32_t target, int32_t fileSlot) {
  for (int32_t i = 0; ids && i < count; ++i) MergeStyle(ids[i], target, fileSlot);
}

uint32_t StyleDifferences(const TextStyle& a, const TextStyle& b) {
  const uint32_t both = a.attributes & b.attributes;
  uint32_t d = a.attributes ^ b.attributes;
  auto field = [&](uint32_t bit, bool differs) {
    if ((both & bit) && differs) d |= bit;
  };
  field(kStyleAttrFont, a.fontNumber != b.fontNumber);
  field(kStyleAttrSize, a.pointSize != b.pointSize);
  field(kStyleAttrHotText, a.hotText != b.hotText);
  field(kStyleAttrValueOption, a.valueOption != b.valueOption);
  field(kStyleAttrColour, a.textColour != b.textColour);
  field(kStyleAttrAlignment, a.alignment != b.alignment);
  field(kStyleAttrFirstIndent, a.firstIndent != b.firstIndent);
  field(kStyleAttrLeftMargin, a.leftMargin != b.leftMargin);
  field(kStyleAttrRightMargin, a.rightMargin != b.rightMargin);
  field(kStyleAttrCursor, a.cursor != b.cursor);
  field(kStyleAttrLink, a.linkedIcon != b.linkedIcon);
  field(kStyleAttrTabs, !SameTabs(a, b));
  d |= (a.fontFlags ^ b.fontFlags) & both & kStyleAttrFontFlags;
  return d;
}

uint32_t CompareStyles(int32_t a, int32_t slotA, int32_t b, int32_t slotB) {
  const TextStyle* sa = At(a, slotA);
  const TextStyle* sb = At(b, slotB);
  if (!sa || !sb) return sa == sb ? 0 : 0xFFFFFFFFu;
  uint32_t d = StyleDifferences(*sa, *sb);
  if (slotA != slotB) d &= ~kStyleAttrLink;
  return d;
}

int32_t FindEqualStyle(int32_t number, int32_t fileSlot) {
  const TextStyle* s = At(number, fileSlot);
  if (!s) return 0;
  const StyleArray& a = g_table[static_cast<size_t>(fileSlot)];
  for (size_t i = 0; i < a.styles.size(); ++i) {
    const int32_t other = static_cast<int32_t>(i + 1);
    const TextStyle& o = a.styles[i];
    if (other == number || !(o.state & kStyleStateInUse) || (o.state & kStyleStatePrivate) ||
        other == a.defaultStyle || o.kind != s->kind || o.attributes != s->attributes)
      continue;
    if (StyleDifferences(*s, o) == 0) return other;
  }
  return 0;
}
