// The font mapper's tables, the face lines of the font-mapping file, and MapFont.
#include "text/fontmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "platform/resource.h"
#include "shell/services.h"
#include "text/fontlayer_w.h"

namespace {
// No name lies below offset 8, which leaves 0 free to mean "unknown" in FindName and MapFont.
constexpr uint32_t kNameBase = 8;  // offsets count from behind the stored block's header
// These flags remember what Choose and MapFont found out about the fonts installed here. They are
// stripped after reading a file, on loading a record and on swapping one, so that the next lookup
// tests the faces afresh.
constexpr uint32_t kWorkingFlags = kMapEntryChecked | kMapEntryInstalled | kMapEntryChosen;
constexpr unsigned kFontMapFileNameString = 7936;  // "FONTMAP.TXT"
}  // namespace

int32_t PlatformPairIndex(uint32_t from, uint32_t to) { return from == 1 && to == 2 ? 1 : 0; }

FontMapper::FontMapper() = default;

// The pointer leads into names_, so it holds only until the next AddName, LoadStored or Clear.
const char* FontMapper::NameAt(uint32_t offset) const {
  if (offset < kNameBase || offset - kNameBase >= names_.size()) return nullptr;
  return names_.c_str() + (offset - kNameBase);
}

// A binary search that relies on index_ being in strcmp order; AddName and LoadStored both keep it
// so. The match is by exact bytes, so case counts.
uint32_t FontMapper::FindName(const char* name) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), name, [this](uint32_t offset, const char* key) {
    return std::strcmp(NameAt(offset), key) < 0;
  });
  return it != index_.end() && std::strcmp(NameAt(*it), name) == 0 ? *it : 0;
}

// A new name goes at the end of names_, so offsets already held by entries stay good. In an empty
// list "Geneva" gets offset 8 and takes seven bytes with its NUL, so the next name gets 15. The
// argument must not point into names_, because it is compared again after the append.
uint32_t FontMapper::AddName(const char* name) {
  if (const uint32_t known = FindName(name)) return known;
  const uint32_t offset = kNameBase + static_cast<uint32_t>(names_.size());
  names_.append(name);
  names_.push_back('\0');
  // The new offset is not in index_ yet, so this search compares against the older names only and
  // finds the slot that keeps the order.
  auto it = std::lower_bound(index_.begin(), index_.end(), name, [this](uint32_t at, const char* key) {
    return std::strcmp(NameAt(at), key) < 0;
  });
  index_.insert(it, offset);
  state |= kMapperChanged;
  return offset;
}

// Sizes are ignored: one entry of any size is enough for the face pair to count as present.
bool FontMapper::HasPair(int32_t table, uint32_t source, uint32_t target) const {
  for (const FontMapEntry& e : tables_[table])
    if (e.source == source && e.target == target) return true;
  return false;
}

// The entry starts without any working flag, so Choose will test its target when it first comes to
// it.
void FontMapper::AddMapping(uint32_t from, uint32_t to, const char* source, const char* target, int16_t sourceSize,
                            int16_t targetSize, bool noCharMap) {
  const uint32_t src = source ? AddName(source) : kFontMapDefault;
  const uint32_t tgt = AddName(target);
  const FontMapEntry entry{src, tgt, sourceSize, targetSize, kMapEntryUsed | (noCharMap ? kMapEntryNoCharMap : 0)};
  state |= kMapperChanged;
  InsertEntry(tables_[PlatformPairIndex(from, to)], entry);
}

// The table is sorted by source offset, and kFontMapDefault is larger than any real offset, so
// default entries stand last. With sizes 0, 10 and 14 held for a pair, adding 12 puts it before
// 14, while adding 10 again only rewrites the existing entry. An insertion shifts later entries,
// so indexes from Choose must not be kept across it.
void FontMapper::InsertEntry(std::vector<FontMapEntry>& table, const FontMapEntry& entry) {
  const uint32_t src = entry.source, tgt = entry.target;
  // Entries of one source name stand together; within it face pairs in the order added, each by source size.
  auto first = std::lower_bound(table.begin(), table.end(), src,
                                [](const FontMapEntry& e, uint32_t s) { return e.source < s; });
  auto last = std::upper_bound(first, table.end(), src,
                               [](uint32_t s, const FontMapEntry& e) { return s < e.source; });
  auto pairStart = std::find_if(first, last, [&](const FontMapEntry& e) { return e.target == tgt; });
  // A new face pair goes behind the other pairs of its source, which gives it the lowest
  // preference in Choose.
  if (pairStart == last) {
    table.insert(last, entry);
    return;
  }
  auto at = pairStart;
  for (; at != last && at->target == tgt; ++at) {
    if (at->sourceSize == entry.sourceSize) {
      at->targetSize = entry.targetSize;
      // Only the character-map bit is taken over; the working flags of the existing entry stay.
      at->flags = (at->flags & ~kMapEntryNoCharMap) | (entry.flags & kMapEntryNoCharMap);
      return;
    }
    if (at->sourceSize > entry.sourceSize) break;
  }
  table.insert(at, entry);
}

// Walks the targets of one source in table order and gives the first one that is installed. Only
// the first entry of each face pair is tested and flagged. The answer stays in the flags, so a
// later call does not ask about the same face again. A target on platform 2 is never looked up;
// there an entry can win only through the chosen flag that MapFont sets.
int32_t FontMapper::Choose(int32_t table, uint32_t source, uint32_t to) {
  std::vector<FontMapEntry>& entries = tables_[table];
  uint32_t previousTarget = 0;
  bool started = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    FontMapEntry& e = entries[i];
    if (e.source != source) continue;
    if (started && e.target == previousTarget) continue;  // not the first entry of its face pair
    started = true;
    previousTarget = e.target;
    if (!(e.flags & kMapEntryChecked)) {
      e.flags |= kMapEntryChecked;
      const char* target = NameAt(e.target);
      if (to == 1 && target && IsFontFaceInstalled(target)) e.flags |= kMapEntryInstalled | kMapEntryChosen;
    }
    if (e.flags & kMapEntryChosen) return static_cast<int32_t>(i);
  }
  return -1;
}

// Preference runs from an installed target of the source's own entries, to an installed default
// target, to the source's first own entry although its face is not installed. With none of these,
// name and size pass through unchanged. A name too long for the buffer is cut and still
// terminated.
int32_t FontMapper::MapFont(char* outName, int32_t nameSize, int32_t* outSize, int32_t* mapChars, uint32_t to,
                            const char* source, int32_t sourceSize, uint32_t from) {
  auto copyName = [&](const char* name) {
    if (outName && nameSize > 0) {
      std::strncpy(outName, name ? name : "", nameSize - 1);
      outName[nameSize - 1] = '\0';
    }
  };
  const int32_t table = PlatformPairIndex(from, to);
  const uint32_t offset = source ? FindName(source) : 0;
  std::vector<FontMapEntry>& entries = tables_[table];
  const bool hasOwn = offset && std::any_of(entries.begin(), entries.end(),
                                            [&](const FontMapEntry& e) { return e.source == offset; });
  // An offset of 0, for a null or unknown source, skips the source's own entries and leaves only
  // the default ones.
  int32_t winner = hasOwn ? Choose(table, offset, to) : -1;
  bool isDefault = false;
  if (winner < 0) {
    winner = Choose(table, kFontMapDefault, to);
    isDefault = winner >= 0;
  }
  if (winner < 0 && hasOwn) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].source == offset) {
        // The mark makes the next Choose for this source stop here, so the default entries are not
        // tried again for it.
        entries[i].flags |= kMapEntryChosen;
        winner = static_cast<int32_t>(i);
        break;
      }
    }
  }
  if (winner < 0) {
    copyName(source);
    if (outSize) *outSize = sourceSize;
    return 0;
  }
  const FontMapEntry& chosen = entries[winner];
  copyName(NameAt(chosen.target));
  if (mapChars) *mapChars = (chosen.flags & kMapEntryNoCharMap) ? 0 : 1;
  int32_t size = sourceSize;
  // Looks through the winner's face pair for an exact size, relying on ascending order to stop
  // early. With 10 => 9 and 12 => 10 held, size 12 becomes 10, while size 11 stops at the entry
  // for 12 and stays 11.
  if (sourceSize != 0) {
    for (size_t i = winner; i < entries.size(); ++i) {
      const FontMapEntry& e = entries[i];
      if (e.source != chosen.source || e.target != chosen.target || e.sourceSize > sourceSize) break;
      if (e.sourceSize == sourceSize) {
        size = e.targetSize;
        break;
      }
    }
  }
  if (outSize) *outSize = size;
  // 1 means that the target is not installed, 2 an installed default target, 3 an installed target
  // of the source's own. Default entries win only when installed, so 1 always comes from an own
  // entry.
  if (!(chosen.flags & kMapEntryInstalled)) return 1;
  return isDefault ? 2 : 3;
}

// The returned token tells ReadLines whether the line end has been consumed. Each early return
// hands back the token that did not fit, and ReadLines then skips the rest of that line.
int FontMapper::ParseFaceLine(FontTokenizer& tokens, uint32_t from) {
  // After "platform :": a source face, or "=>" for a character-map line.
  int t = tokens.NextToken();
  if (t == kTokArrow) {
    int error = 0;
    CharMapParseMapping(&tokens, from, &error);
    // Returning kTokLineEnd after success keeps ReadLines from calling NextLine, which would
    // swallow the following line. The value for an error only has to be something other than a
    // line end.
    return error ? kTokName : kTokLineEnd;  // a proper mapping line ends with its line end read
  }
  std::string source;
  bool isDefault = false;
  if (t == kTokDefault) {
    isDefault = true;
  } else if (t == kTokName) {
    source = tokens.Text();
  } else if (t == kTokQuote && tokens.ReadQuoted() > 0) {
    source = tokens.Text();
  } else {
    return t;
  }
  if ((t = tokens.NextToken()) != kTokArrow) return t;
  t = tokens.NextToken();
  const uint32_t to = PlatformOfToken(t);
  // A target that is no platform, or the source's own platform, ends the line before any name or
  // entry is added.
  if (to == 0 || to == from) return t;
  if ((t = tokens.NextToken()) != kTokColon) return t;
  t = tokens.NextToken();
  std::string target;
  if (t == kTokName) {
    target = tokens.Text();
  } else if (t == kTokQuote && tokens.ReadQuoted() > 0) {
    target = tokens.Text();
  } else {
    return t;
  }
  bool noCharMap = false;
  t = tokens.NextToken();
  if (t == kTokMap) {
    t = tokens.NextToken();
    if (t != kTokAll && t != kTokNone) return t;
    noCharMap = t == kTokNone;
    t = tokens.NextToken();
  }
  const int32_t table = PlatformPairIndex(from, to);
  const uint32_t src = isDefault ? kFontMapDefault : FindName(source.c_str());
  const uint32_t tgt = FindName(target.c_str());
  // The first line for a face pair wins; a repeat is dropped whole, with its sizes. FindName is
  // used above rather than AddName so that a dropped line adds no names.
  if (src && tgt && HasPair(table, src, tgt)) return t;
  const char* sourceName = isDefault ? nullptr : source.c_str();
  // The 0 => 0 entry stands for the face pair itself. It sorts before the pair's real sizes, so it
  // is the one Choose flags and the one MapFont reads the character-map bit from.
  AddMapping(from, to, sourceName, target.c_str(), 0, 0, noCharMap);
  // Each round takes one "n => m" pair. A malformed pair ends the line, but the pairs before it
  // stay. Values are capped at 32767 before the cast, since a larger one would not fit the 16-bit
  // size fields.
  while (t == kTokNumber) {
    const uint32_t n = tokens.NumberValue();
    if ((t = tokens.NextToken()) != kTokArrow || (t = tokens.NextToken()) != kTokNumber) return t;
    const uint32_t m = tokens.NumberValue();
    AddMapping(from, to, sourceName, target.c_str(), static_cast<int16_t>(std::min<uint32_t>(n, 32767)),
               static_cast<int16_t>(std::min<uint32_t>(m, 32767)), noCharMap);
    t = tokens.NextToken();
  }
  return t;
}

// Lines that don't parse are skipped, not reported; only a read error ends the loop early. In that
// case the loaded flag is not set and the working flags are not cleared here.
int32_t FontMapper::ReadLines(FontTokenizer& tokens) {
  for (;;) {
    int t = tokens.NextToken();
    if (t == kTokEndOfFile) break;
    if (t == kTokReadError) return tokens.ReadError();
    if (t == kTokLineEnd) continue;
    const uint32_t from = PlatformOfToken(t);
    if (from && (t = tokens.NextToken()) == kTokColon) t = ParseFaceLine(tokens, from);
    if (t == kTokEndOfFile) break;
    if (t == kTokReadError) return tokens.ReadError();
    // After a line end the tokenizer already stands at the next line, so only a line left part way
    // is skipped.
    if (t != kTokLineEnd) tokens.NextLine();
  }
  for (std::vector<FontMapEntry>& table : tables_)
    for (FontMapEntry& e : table) e.flags &= ~kWorkingFlags;
  state |= kMapperLoaded;
  return 0;
}

// The old tables are set aside first so that HasPair, while parsing, sees only pairs from this
// file, which lets the file override them. The names are kept, because the old entries still refer
// to them by offset. The old pairs are put back even after a read error.
int32_t FontMapper::ReadFile(FontTokenizer& tokens) {
  std::vector<FontMapEntry> old[2] = {std::move(tables_[0]), std::move(tables_[1])};
  tables_[0].clear();
  tables_[1].clear();
  const int32_t error = ReadLines(tokens);
  for (int32_t k = 0; k < 2; ++k) {
    std::vector<FontMapEntry>& table = tables_[k];
    for (size_t i = 0; i < old[k].size();) {
      size_t end = i + 1;
      while (end < old[k].size() && old[k][end].source == old[k][i].source && old[k][end].target == old[k][i].target)
        ++end;
      // Asked once for the whole group, before its first entry goes in; after that the pair would
      // count as present. A pair the file names loses all its old sizes: with 12 => 10 and 14 =>
      // 12 held, a line giving only 12 => 11 leaves no entry for 14.
      if (!HasPair(k, old[k][i].source, old[k][i].target))
        for (size_t j = i; j < end; ++j) InsertEntry(table, old[k][j]);
      i = end;
    }
    for (FontMapEntry& e : table) e.flags &= ~kWorkingFlags;
  }
  state |= kMapperLoaded;
  return error;
}

void FontMapper::Clear() {
  names_.clear();
  index_.clear();
  tables_[0].clear();
  tables_[1].clear();
  state = kMapperInitialised;
}

bool FontMapper::ValidOffset(uint32_t offset) const {
  return offset >= kNameBase && offset - kNameBase < names_.size();
}

// Names are loaded before the index and the tables, because ValidOffset checks against the new
// name list.
bool FontMapper::LoadStored(const uint8_t* record, size_t size) {
  const uint32_t bounded = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
  auto item = [&](uint16_t tag, uint32_t* length) -> const uint8_t* {
    const uint8_t* entry = PropFind(record, bounded, tag);
    *length = entry ? PropGetLength(record, bounded, tag) : 0;
    // An item's data starts behind its two-byte tag and two-byte length.
    return entry ? entry + 4 : nullptr;
  };
  uint32_t headerLength = 0;
  const uint8_t* header = item(kFontMapHeaderTag, &headerLength);
  if (!header || headerLength < 16) return false;
  // The older 16-byte header holds the two table counts where the newer one has zeros.
  const bool older = headerLength < 32;
  uint32_t indexCount = LoadU32LE(header + 4);
  uint32_t counts[2] = {LoadU32LE(header + (older ? 8 : 24)), LoadU32LE(header + (older ? 12 : 28))};

  uint32_t length = 0;
  names_.clear();
  if (const uint8_t* block = item(kFontMapNamesTag, &length); block && length >= 8) {
    // The second word is the used size, counting the 8-byte block header. For "Geneva" and
    // "Monaco" it is 8 + 7 + 7 = 22, so 14 bytes are copied and the names keep their offsets 8 and
    // 15. Without a names block, every index offset and entry below is dropped.
    const uint32_t used = std::min(LoadU32LE(block + 4), length);
    if (used > kNameBase) names_.assign(reinterpret_cast<const char*>(block + kNameBase), used - kNameBase);
  }
  index_.clear();
  const uint8_t* index = item(kFontMapIndexTag, &length);
  indexCount = std::min(indexCount, index ? length / 4 : 0u);
  for (uint32_t i = 0; i < indexCount; ++i) {
    const uint32_t offset = LoadU32LE(index + 4 * i);
    if (ValidOffset(offset)) index_.push_back(offset);
  }
  // Lookups search the index by the names' bytes, so it is kept in that order whatever the file says.
  std::stable_sort(index_.begin(), index_.end(),
                   [this](uint32_t a, uint32_t b) { return std::strcmp(NameAt(a), NameAt(b)) < 0; });
  // Leaves one offset for each name, the one that came first in the record's index.
  index_.erase(std::unique(index_.begin(), index_.end(),
                           [this](uint32_t a, uint32_t b) { return std::strcmp(NameAt(a), NameAt(b)) == 0; }),
               index_.end());
  for (int32_t k = 0; k < 2; ++k) {
    tables_[k].clear();
    const uint8_t* entries = item(static_cast<uint16_t>(kFontMapTableTag + k), &length);
    const uint32_t count = std::min(counts[k], entries ? length / 16 : 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = entries + 16 * i;
      // The stored working flags are masked off, since they describe the fonts of whatever system
      // wrote the record.
      FontMapEntry e{LoadU32LE(p), LoadU32LE(p + 4), static_cast<int16_t>(LoadU16LE(p + 8)),
                     static_cast<int16_t>(LoadU16LE(p + 10)), LoadU32LE(p + 12) & ~kWorkingFlags};
      // The default marker lies outside the name list and is let through as a source, but a target
      // must be a real name.
      if ((e.source != kFontMapDefault && !ValidOffset(e.source)) || !ValidOffset(e.target)) continue;
      tables_[k].push_back(e);
    }
    // Entries of one source name stand together (the order within a name is kept).
    std::stable_sort(tables_[k].begin(), tables_[k].end(),
                     [](const FontMapEntry& a, const FontMapEntry& b) { return a.source < b.source; });
  }
  // The changed flag makes the next FontMapperReload empty these tables, so they don't carry over
  // to another piece.
  state |= kMapperLoaded | kMapperChanged;
  return true;
}

// ---- byte order -------------------------------------------------------------------------------------------

namespace {

void Swap32(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
void Swap16(uint8_t* p) { std::swap(p[0], p[1]); }

}  // namespace

// Works in place. The header layout is told by its length, which needs no swapped data: the counts
// lie at 8 and 12 in a header under 32 bytes, otherwise at 24 and 28. Of the names block only the
// two leading words are swapped, as the names are plain bytes.
void SwapFontMapTable(uint16_t tag, uint8_t* data, int32_t length, int32_t, int32_t direction) {
  if (!data || length <= 0) return;
  const size_t size = static_cast<size_t>(length);
  if (tag == kFontMapHeaderTag) {
    if (size < 8) return;
    Swap32(data);
    Swap32(data + 4);
    const size_t counts = size < 32 ? 8 : 24;
    if (size >= counts + 8) {
      Swap32(data + counts);
      Swap32(data + counts + 4);
    }
  } else if (tag == kFontMapNamesTag) {
    if (size >= 8) {
      Swap32(data);
      Swap32(data + 4);
    }
  } else if (tag == kFontMapIndexTag) {
    for (size_t at = 0; at + 4 <= size; at += 4) Swap32(data + at);
  } else if (tag >= 100 && tag <= 199) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
      uint8_t* e = data + at;
      // The mask fits only a flags word in native order, so it is applied before the swap on the
      // way out and after it on the way in.
      if (direction != 1) StoreU32LE(e + 12, LoadU32LE(e + 12) & ~kWorkingFlags);
      Swap32(e);
      Swap32(e + 4);
      Swap16(e + 8);
      Swap16(e + 10);
      Swap32(e + 12);
      if (direction == 1) StoreU32LE(e + 12, LoadU32LE(e + 12) & ~kWorkingFlags);
    }
  }
}

// Walks items of tag, length and data until a zero tag or the end of the block.
void SwapFontMapTableData(uint8_t* data, int32_t length, int32_t direction) {
  if (!data || length < 2) return;
  const size_t size = static_cast<size_t>(length);
  for (size_t o = 0; o + 2 <= size;) {
    uint8_t* item = data + o;
    // Tag and length must be read in the order the data has now, before the swaps below turn them
    // round.
    const uint16_t tag = direction == 1 ? LoadU16BE(item) : LoadU16LE(item);
    if (tag == 0 || o + 4 > size) {
      Swap16(item);
      return;
    }
    const uint16_t itemLength = direction == 1 ? LoadU16BE(item + 2) : LoadU16LE(item + 2);
    Swap16(item);
    Swap16(item + 2);
    // An item that claims more bytes than remain ends the walk; its data is not touched.
    if (itemLength > size - o - 4) return;
    SwapFontMapTable(tag, item + 4, itemLength, 0, static_cast<int32_t>(direction));
    // Data is padded to an even length: an item of 5 bytes advances by 4 + 6 = 10.
    o += 4 + ((itemLength + 1u) & ~1u);
  }
}

// ---- the process's mapper ---------------------------------------------------------------------------------

namespace {

FontMapper* g_mapper = nullptr;

}  // namespace

FontMapper* TheFontMapper() { return g_mapper; }

// A second call keeps the existing mapper with its tables.
int32_t CreateFontMapper() {
  if (g_mapper) return 0;
  g_mapper = new (std::nothrow) FontMapper();
  return g_mapper ? 0 : 8;
}

void FreeFontMapper() {
  delete g_mapper;
  g_mapper = nullptr;
}

// The loaded flag goes even when the tables are kept, so the next FontMapperLoadForFile does its
// work again.
int32_t FontMapperReload(FontMapper* mapper) {
  if (!mapper) return 0;
  if (mapper->state & kMapperChanged) mapper->Clear();
  mapper->state &= ~kMapperLoaded;
  return CharMapResetTables();
}

int32_t FontMapperLoadFromPiece(FontMapper* mapper, uint16_t fileSlot) {
  if (!mapper) return 0;
  const uint32_t id = WorldHeaderRecord(fileSlot, kHdrFontMap);
  bool loaded = false;
  if (RecordIdNumber(id) != 0) {
    if (MemHandle h = GetRecord(id)) {
      if (const auto* p = static_cast<const uint8_t*>(MemLock(h))) {
        const int32_t block = MemSize(h);
        // The smaller of the two sizes bounds the parsing, and a negative block size counts as 0.
        const size_t size = std::min<size_t>(block > 0 ? static_cast<size_t>(block) : 0, RecordSize(id, 1));
        loaded = mapper->LoadStored(p, size);
        MemUnlock(h);
      }
      // Balances GetRecord, also when the lock failed.
      ReleaseRecord(id, 0);
    }
  }
  if (!loaded) return FontMapperReload(mapper);
  CharMapLoadForFile(fileSlot);
  mapper->state |= kMapperLoaded | kMapperChanged;
  return 0;
}

namespace {

// The current piece's folder as a spec naming the font-mapping file; 2 or 8004 when there is none.
int32_t FolderFileSpec(FileSpec** out) {
  *out = nullptr;
  // While a piece opens, its file's styles load before the shell publishes it as the open piece: the
  // running piece's record already holds its spec then.
  FileSpec* piece = Shell().OpenPieceSpec ? Shell().OpenPieceSpec : Shell().RunningPieceRecord.spec;
  if (!piece) return 2;
  char folder[4] = {};
  // The folder text itself is not used; the call only checks that the spec has a folder.
  if (int32_t e = FileSpecGetFolder(piece, folder, sizeof folder)) return e;
  // The name is set on a copy, so the shell's own spec stays as it is. The caller must free the
  // copy.
  FileSpec* spec = FileSpecDup(piece);
  if (!spec) return 8;
  char name[64] = {};
  if (plat::LoadStringA(0, kFontMapFileNameString, name, sizeof name) <= 0 || FileSpecSetName(spec, name) != 0) {
    FileSpecFree(spec);
    return 8;
  }
  *out = spec;
  return 0;
}

}  // namespace

int32_t FontMapperReadFolderFile(FontMapper* mapper) {
  if (!mapper) return 0;
  FileSpec* spec = nullptr;
  if (int32_t e = FolderFileSpec(&spec)) return e;
  // Drops an error left by earlier file work, so that the one taken after closing belongs to this
  // file.
  FileTakeLastError();
  const OpenFileHandle file = FileOpen(spec, kOpenRead);
  FileSpecFree(spec);
  if (IsNoFile(file)) {
    FileTakeLastError();
    return 0;  // no font-mapping file beside the piece
  }
  FontTokenizer tokens;
  int32_t result = tokens.Start([file](void* buffer, int32_t count) -> int32_t {
    const int32_t n = FileRead(file, buffer, count, 1, 0);
    // A failed read must give a negative number even if the last error is 0, or it would pass for
    // a read of zero bytes.
    return n >= 0 ? n : -std::max(1, FileTakeLastError());
  });
  if (result == 0) result = mapper->ReadFile(tokens);
  FileClose(file);
  // Taken after the close so that an error from closing is caught too; an error from parsing takes
  // precedence in the result.
  const int32_t fileError = FileTakeLastError();
  // Set even after an error, so the file is not read again until FontMapperReload clears the flag.
  mapper->state |= kMapperLoaded;
  return result ? result : fileError;
}

int32_t FontMapperLoadForFile(FontMapper* mapper, uint16_t fileSlot) {
  if (!mapper || (mapper->state & kMapperLoaded)) return 0;
  FileSpec* spec = nullptr;
  // The spec is built only as a test and freed at once. Doing this first means that a missing
  // piece or folder leaves the tables untouched.
  if (int32_t e = FolderFileSpec(&spec)) return e;
  FileSpecFree(spec);
  // The record must come first: LoadStored replaces the tables, while ReadFile merges into them
  // and lets the file's pairs override the record's.
  if (int32_t e = FontMapperLoadFromPiece(mapper, fileSlot)) return e;
  return FontMapperReadFolderFile(mapper);
}
