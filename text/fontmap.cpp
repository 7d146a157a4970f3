// The font mapper's tables, the face lines of the font-mapping file, and MapFont.
#include "text/fontmap.h"

#include <algorithm>
#include <cstring>

#include "base/charmap.h"
#include "text/fontlayer_w.h"

namespace {
constexpr uint32_t kNameBase = 8;  // offsets count from behind the stored block's header
constexpr uint32_t kWorkingFlags = kMapEntryChecked | kMapEntryInstalled | kMapEntryChosen;
}  // namespace

int32_t PlatformPairIndex(uint32_t from, uint32_t to) { return from == 1 && to == 2 ? 1 : 0; }

FontMapper::FontMapper() = default;

const char* FontMapper::NameAt(uint32_t offset) const {
  if (offset < kNameBase || offset - kNameBase >= names_.size()) return nullptr;
  return names_.c_str() + (offset - kNameBase);
}

uint32_t FontMapper::FindName(const char* name) const {
  auto it = std::lower_bound(index_.begin(), index_.end(), name, [this](uint32_t offset, const char* key) {
    return std::strcmp(NameAt(offset), key) < 0;
  });
  return it != index_.end() && std::strcmp(NameAt(*it), name) == 0 ? *it : 0;
}

uint32_t FontMapper::AddName(const char* name) {
  if (const uint32_t known = FindName(name)) return known;
  const uint32_t offset = kNameBase + static_cast<uint32_t>(names_.size());
  names_.append(name);
  names_.push_back('\0');
  auto it = std::lower_bound(index_.begin(), index_.end(), name, [this](uint32_t at, const char* key) {
    return std::strcmp(NameAt(at), key) < 0;
  });
  index_.insert(it, offset);
  state |= kMapperChanged;
  return offset;
}

bool FontMapper::HasPair(int32_t table, uint32_t source, uint32_t target) const {
  for (const FontMapEntry& e : tables_[table])
    if (e.source == source && e.target == target) return true;
  return false;
}

void FontMapper::AddMapping(uint32_t from, uint32_t to, const char* source, const char* target, int16_t sourceSize,
                            int16_t targetSize, bool noCharMap) {
  const uint32_t src = source ? AddName(source) : kFontMapDefault;
  const uint32_t tgt = AddName(target);
  std::vector<FontMapEntry>& table = tables_[PlatformPairIndex(from, to)];
  const FontMapEntry entry{src, tgt, sourceSize, targetSize, kMapEntryUsed | (noCharMap ? kMapEntryNoCharMap : 0)};
  state |= kMapperChanged;
  // Entries of one source name stand together; within it face pairs in the order added, each by source size.
  auto first = std::lower_bound(table.begin(), table.end(), src,
                                [](const FontMapEntry& e, uint32_t s) { return e.source < s; });
  auto last = std::upper_bound(first, table.end(), src,
                               [](uint32_t s, const FontMapEntry& e) { return s < e.source; });
  auto pairStart = std::find_if(first, last, [&](const FontMapEntry& e) { return e.target == tgt; });
  if (pairStart == last) {
    table.insert(last, entry);
    return;
  }
  auto at = pairStart;
  for (; at != last && at->target == tgt; ++at) {
    if (at->sourceSize == sourceSize) {
      at->targetSize = targetSize;
      at->flags = (at->flags & ~kMapEntryNoCharMap) | (entry.flags & kMapEntryNoCharMap);
      return;
    }
    if (at->sourceSize > sourceSize) break;
  }
  table.insert(at, entry);
}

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
  int32_t winner = hasOwn ? Choose(table, offset, to) : -1;
  bool isDefault = false;
  if (winner < 0) {
    winner = Choose(table, kFontMapDefault, to);
    isDefault = winner >= 0;
  }
  if (winner < 0 && hasOwn) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].source == offset) {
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
  if (!(chosen.flags & kMapEntryInstalled)) return 1;
  return isDefault ? 2 : 3;
}

int FontMapper::ParseFaceLine(FontTokenizer& tokens, uint32_t from) {
  // After "platform :": a source face, or "=>" for a character-map line.
  int t = tokens.NextToken();
  if (t == kTokArrow) {
    int error = 0;
    CharMapParseMapping(&tokens, from, &error);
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
  if (src && tgt && HasPair(table, src, tgt)) return t;
  const char* sourceName = isDefault ? nullptr : source.c_str();
  AddMapping(from, to, sourceName, target.c_str(), 0, 0, noCharMap);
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
    if (t != kTokLineEnd) tokens.NextLine();
  }
  for (std::vector<FontMapEntry>& table : tables_)
    for (FontMapEntry& e : table) e.flags &= ~kWorkingFlags;
  state |= kMapperLoaded;
  return 0;
}
