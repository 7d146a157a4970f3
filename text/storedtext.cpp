// Stored text: packing a record, unpacking into a new record or at a record's selection, byte order and the
// version 9 upgrade.
#include "text/storedtext.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/flexmem.h"
#include "base/set.h"
#include "base/swap.h"
#include "text/editruns.h"
#include "text/editscroll.h"
#include "text/services.h"
#include "text/styles.h"

namespace st = stored_text;

// StoredTextSwap hands this to SwapByDescriptor for the header alone; the blocks behind the header
// are turned by SwapBlocks.
const uint8_t kStoredTextHeaderDescriptor[] = {4, 3, 3, 2, 2, 2, 4, 4, 4, 4, 4, 2, 2,
                                               2, 2, 2, 2, 2, 4, 4, 4, 1, 2, 2, 0};

namespace {

// Reads a field in either byte order without changing the data, so a foreign block can be checked
// before it is converted.
uint32_t HeaderU32(const uint8_t* data, size_t offset, bool foreign) {
  return foreign ? LoadU32BE(data + offset) : LoadU32LE(data + offset);
}

uint16_t U16(const uint8_t* p, bool foreign) { return foreign ? LoadU16BE(p) : LoadU16LE(p); }

// Keeps the low 16 bits and does not saturate: 70000 becomes 4464.
int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF)); }

}  // namespace

// Checks the sizes before anything uses them as offsets, and fills out only on success. The
// version is reported but not judged, so callers must test it. With elementSize false the size
// word that opens the style block is not compared.
int StoredTextCheck(const uint8_t* data, size_t length, bool foreign, StoredTextLayout* out, bool elementSize) {
  if (!data || length < kStoredTextHeaderSize) return 0;
  StoredTextLayout l{};
  l.version = HeaderU32(data, st::kVersion, foreign);
  l.styleSize = HeaderU32(data, st::kStyleBlockSize, foreign);
  l.lineSize = HeaderU32(data, st::kLineBlockSize, foreign);
  l.runSize = HeaderU32(data, st::kRunBlockSize, foreign);
  l.reservedSize = HeaderU32(data, st::kReservedBlockSize, foreign);
  l.charCount = HeaderU32(data, st::kCharCount, foreign);
  // 64-bit sums: five u32 sizes cannot wrap them.
  const uint64_t total = uint64_t{kStoredTextHeaderSize} + l.styleSize + l.lineSize + l.runSize + l.reservedSize +
                         l.charCount;
  // A block may be longer than its parts, since EditPack can add a padding byte that no size field
  // counts.
  if (total > length) return 0;
  // The style block is a 2-byte element size followed by whole entries, so a size of exactly 2
  // means no entries.
  if (l.styleSize < 2 || (l.styleSize - 2) % kStoredStyleElementSize != 0) return 0;
  if (elementSize && U16(data + kStoredTextHeaderSize, foreign) != kStoredStyleElementSize) return 0;
  if (l.lineSize % kStoredLineSize != 0 || l.runSize % kStoredRunSize != 0) return 0;
  if (l.charCount > static_cast<uint32_t>(kEditMaxChars)) return 0;
  // The blocks follow the header without gaps, in the order styles, lines, runs, reserved,
  // characters. Each offset is the previous one plus that block's size.
  l.styles = kStoredTextHeaderSize;
  l.lines = l.styles + l.styleSize;
  l.runs = l.lines + l.lineSize;
  l.reserved = l.runs + l.runSize;
  l.chars = l.reserved + l.reservedSize;
  if (out) *out = l;
  return 1;
}

// ---- packing ----------------------------------------------------------------------------------------------

namespace {

void PutU16(FlexBuffer* b, uint16_t v) {
  uint8_t bytes[2];
  StoreU16LE(bytes, v);
  FlexBufferWrite(b, bytes, 2);
}

// Only the low byte of kind is stored, at offset 8, and UnpackStoredText reads just that byte
// back. Any bytes after it stay zero.
void PutRun(FlexBuffer* b, int32_t start, int32_t end, uint32_t value, uint16_t kind) {
  uint8_t bytes[kStoredRunSize] = {};
  StoreI16LE(bytes, static_cast<int16_t>(start));
  StoreI16LE(bytes + 2, static_cast<int16_t>(end));
  StoreU32LE(bytes + 4, value);
  bytes[8] = static_cast<uint8_t>(kind);
  FlexBufferWrite(b, bytes, sizeof bytes);
}

// The one style of an empty text packed at its start while pending styles apply: style 1 with the pending
// styles merged in, or an equal style the file already has. 0 when no style can be made.
uint16_t PendingStyle(const EditRecord* e) {
  const TextStyle* one = StyleLock(1, e->fileSlot);
  const uint16_t kind = one ? one->kind : 0;
  if (one) StyleUnlock(1, e->fileSlot);
  const int32_t made = StyleAlloc(kind, e->fileSlot);
  if (!made) return 0;
  MergeStyle(1, made, e->fileSlot);
  const int32_t count = SetCount(e->pendingStyles);
  for (int32_t i = 1; i <= count; ++i) MergeStyle(SetItemAt(e->pendingStyles, static_cast<uint32_t>(i)), made, e->fileSlot);
  // When the file already holds the same style, the new one is freed so that packing leaves no
  // duplicate behind.
  if (const int32_t equal = FindEqualStyle(made, e->fileSlot)) {
    StyleFree(made, e->fileSlot);
    return static_cast<uint16_t>(equal);
  }
  return static_cast<uint16_t>(made);
}

}  // namespace

// Packs [from, to) into a new block that the caller owns, or gives 0. Both outputs are cleared
// first, so they read 0 after any failure. A set returned in usedStyles belongs to the caller too.
MemHandle EditPack(EditHandle edit, int32_t from, int32_t to, int32_t wantStyleSet, int32_t* outSize,
                   uint32_t platform, MemHandle* usedStyles) {
  if (outSize) *outSize = 0;
  if (usedStyles) *usedStyles = 0;
  EditRecord* e = EditLock(edit);
  if (!e) return 0;
  // The line table and the scroll position are stored below, so a stale layout has to be brought
  // up to date first.
  if (e->relayoutFrom != kLayoutValid) RecalcLines(e, nullptr, 0);
  EditLockTables(e);
  // Out-of-range bounds shrink to an empty range: with 10 characters, from 12 and to 5 both become
  // 10.
  from = std::clamp<int32_t>(from, 0, e->length);
  to = std::clamp<int32_t>(to, from, e->length);
  // Because from is not above to, this holds only for an empty range at the very start of the
  // text.
  const bool pending = to == 0 && e->pendingActive && SetCount(e->pendingStyles) > 0;
  const bool whole = from == 0 && to == e->length;
  MemHandle set = wantStyleSet ? SetNew() : 0;

  uint8_t header[kStoredTextHeaderSize] = {};
  StoreU32LE(header + st::kVersion, kStoredTextVersion);
  const int32_t view[4] = {e->view.left, e->view.top, e->view.right, e->view.bottom};
  const int32_t dest[4] = {e->dest.left, e->dest.top, e->dest.right, e->dest.bottom};
  for (int i = 0; i < 4; ++i) {
    StoreI16LE(header + st::kViewRect + 2 * i, Low16(view[i]));
    StoreI16LE(header + st::kDestRect + 2 * i, Low16(dest[i]));
  }
  StoreU16LE(header + st::kLineSpacing, e->lineSpacing);
  StoreU16LE(header + st::kDrawMode, e->drawMode);
  // The three block sizes stay zero in this copy of the header and are filled in once the blocks
  // have been written.
  StoreU32LE(header + st::kCharCount, static_cast<uint32_t>(to - from));
  StoreU32LE(header + st::kBackground, e->background);
  StoreU16LE(header + st::kFrameStyle, e->frameStyle);
  // Without a scroll bar these fields stay zero, and the zero in kHasScrollBar tells
  // UnpackStoredText not to attach one.
  if (const ScrollAttachment* a = ScrollOf(e)) {
    StoreI16LE(header + st::kScrollAdjust, Low16(a->heightAdjust));
    StoreU16LE(header + st::kHasScrollBar, 1);
    StoreI16LE(header + st::kScrollPosition, Low16(ScrollPositionOf(e)));
  }
  StoreI16LE(header + st::kFixedHeight, e->fixedHeight ? 1 : 0);
  header[st::kPlatform] = static_cast<uint8_t>(platform);
  uint8_t flags = 0;
  if (CharMapInstance() && !CharMapHasHighCharsN(e->text + from, static_cast<uint32_t>(to - from)))
    flags |= kStoredNoCharsetConversion;
  if (e->sourceMetrics) flags |= kStoredSourceMetrics;
  header[st::kFlags] = flags;
  StoreI16LE(header + st::kModuleDraw, e->moduleDraw ? 1 : 0);

  FlexBuffer b;
  // Only a starting size, with a quarter added: 10 characters, 1 style entry and 1 line give (10 +
  // 8 + 28) * 1.25 = 57 bytes, plus the header. Runs are not counted.
  const double guess = (e->length + 8.0 * e->styleCount + 14.0 * (e->lineCount + 1)) * 1.25;
  FlexBufferBegin(&b, static_cast<uint32_t>(guess) + kStoredTextHeaderSize, 1024);
  FlexBufferWrite(&b, header, sizeof header);

  // Style entries.
  const uint32_t styleStart = b.used;
  // The element size belongs to the style block, so styleStart is taken before it is written.
  PutU16(&b, kStoredStyleElementSize);
  const uint16_t pendingStyle = pending ? PendingStyle(e) : 0;
  auto putEntry = [&](int32_t first, int32_t shift, uint16_t style, uint16_t entryFlags) {
    uint8_t bytes[kStoredStyleElementSize];
    StoreU16LE(bytes, static_cast<uint16_t>(first));
    StoreI16LE(bytes + 2, Low16(shift));
    StoreU16LE(bytes + 4, style);
    StoreU16LE(bytes + 6, entryFlags);
    FlexBufferWrite(&b, bytes, sizeof bytes);
    if (set) SetAdd(set, style);
  };
  // If no pending style could be made, the id is 0 and the record's ordinary entries are stored
  // instead.
  if (pendingStyle) {
    putEntry(0, 0, pendingStyle, 0);
  } else {
    // Starts with the entry in force at from, whose start is raised to 0, and includes one that
    // begins exactly at to. Packing [5, 12) with entries at 0, 8 and 12 stores them at 0, 3 and 7.
    for (int32_t i = StyleEntryAt(e, from); i < e->styleCount && e->styles[i].first <= to; ++i) {
      const StyleEntry& s = e->styles[i];
      putEntry(std::max<int32_t>(s.first - from, 0), s.baselineShift, s.style, s.flags);
    }
  }
  const uint32_t styleSize = b.used - styleStart;

  // Lines: only for the whole text.
  const uint32_t lineStart = b.used;
  if (whole) {
    // Runs to lineCount inclusive: the extra entry is the sentinel that ReadLines expects at the
    // text's end.
    for (int32_t i = 0; i <= e->lineCount; ++i) {
      const LineEntry& l = e->lines[i];
      uint8_t bytes[kStoredLineSize];
      StoreU16LE(bytes, static_cast<uint16_t>(l.first));
      StoreI16LE(bytes + 2, Low16(l.top));
      StoreI16LE(bytes + 4, Low16(l.x));
      StoreI16LE(bytes + 6, Low16(l.baseline));
      FlexBufferWrite(&b, bytes, sizeof bytes);
    }
  }
  const uint32_t lineSize = b.used - lineStart;

  // Runs.
  const uint32_t runStart = b.used;
  // Pending styles travel as style runs over [0, 0). As the character count is 0, UnpackStoredText
  // turns them back into pending styles.
  if (pending) {
    const int32_t count = SetCount(e->pendingStyles);
    for (int32_t i = 1; i <= count; ++i) {
      const uint16_t id = SetItemAt(e->pendingStyles, static_cast<uint32_t>(i));
      PutRun(&b, 0, 0, id, kRunKindStyle);
      if (set) SetAdd(set, id);
    }
  } else {
    for (int32_t i = 0; i < e->runCount; ++i) {
      const TextRun& r = e->runs[i];
      // Runs that merely touch the range are left out and the others are cut to it: [3, 9) packed
      // from [5, 12) becomes [0, 4).
      if (!(r.start < to && r.end > from)) continue;
      // A caller that asks for the style set gets no icon-link runs.
      if (set && r.kind == kRunKindIconLink) continue;
      PutRun(&b, std::max<int32_t>(r.start, from) - from, std::min<int32_t>(r.end, to) - from, r.value, r.kind);
      if (set && r.kind == kRunKindStyle) SetAdd(set, static_cast<uint16_t>(r.value));
    }
  }
  const uint32_t runSize = b.used - runStart;

  // The reserved block stays empty; then the characters.
  FlexBufferWrite(&b, e->text + from, static_cast<uint32_t>(to - from));
  // Pads the block to an even size. The byte counts in outSize but not in the character count.
  if (b.used % 2) {
    const uint8_t zero = 0;
    FlexBufferWrite(&b, &zero, 1);
  }
  // The writes above are not checked one by one; a failure in one of them shows here.
  const bool failed = b.failed != 0;
  if (!failed) {
    // b.used bytes lie behind the write position, so b.write - b.used is the start of the header.
    StoreU32LE(b.write - b.used + st::kStyleBlockSize, styleSize);
    StoreU32LE(b.write - b.used + st::kLineBlockSize, lineSize);
    StoreU32LE(b.write - b.used + st::kRunBlockSize, runSize);
  }
  uint32_t size = 0;
  MemHandle out = FlexBufferEnd(&b, &size);
  if (failed && out) {
    MemFree(out);
    out = 0;
  }
  EditUnlockTables(e);
  EditUnlock(edit);
  // The set goes to the caller only together with a finished block; otherwise it is freed here.
  if (set) {
    if (usedStyles && out) *usedStyles = set;
    else SetFree(set);
  }
  if (out && outSize) *outSize = static_cast<int32_t>(size);
  return out;
}

// Packs as platform 1, the value for which UnpackStoredText does not force a new layout.
MemHandle EditPackRange(EditHandle edit, int32_t from, int32_t to, int32_t wantStyleSet, int32_t* outSize) {
  return EditPack(edit, from, to, wantStyleSet, outSize, 1);
}

// ---- unpacking --------------------------------------------------------------------------------------------

namespace {

struct StoredEntry {
  int32_t first;
  int16_t shift;
  uint16_t style;
  uint16_t flags;
};

// The stored line table as it will stand in the record, or empty when it cannot be used: it must start
// at character 0, never go back, and end with a sentinel at the text's end.
std::vector<LineEntry> ReadLines(const uint8_t* p, uint32_t size, uint32_t count) {
  std::vector<LineEntry> lines;
  const uint32_t n = size / kStoredLineSize;
  // A usable table has at least one line and the sentinel. An empty result is no error: the new
  // record is then laid out in full.
  if (n < 2) return lines;
  lines.reserve(n);
  int32_t previous = 0;
  for (uint32_t i = 0; i < n; ++i, p += kStoredLineSize) {
    // Read unsigned, so a value above 32767 fails the test against count instead of turning
    // negative. With 10 characters, starts 0, 4, 10 pass and 0, 6, 4 do not.
    const int32_t first = LoadU16LE(p);
    if (first < previous || static_cast<uint32_t>(first) > count || (i == 0 && first != 0)) return {};
    previous = first;
    lines.push_back(LineEntry{static_cast<int16_t>(first), LoadI16LE(p + 2), LoadI16LE(p + 4), LoadI16LE(p + 6)});
  }
  if (static_cast<uint32_t>(lines.back().first) != count) return {};
  return lines;
}

}  // namespace

// With *edit 0 a new record is made from the stored rectangles; otherwise the text goes in at the
// record's selection start, and selected characters are not removed. *edit is written only on
// success.
int32_t UnpackStoredText(const uint8_t* data, int32_t length, EditHandle* edit, uint16_t fileSlot) {
  if (!edit || length < 0) return 0;
  StoredTextLayout l;
  // The old version is refused here; StoredTextChars and StoredTextSwap are what bring such a
  // block up to date.
  if (!StoredTextCheck(data, static_cast<size_t>(length), false, &l) || l.version != kStoredTextVersion) return 0;
  const int32_t count = static_cast<int32_t>(l.charCount);
  const uint8_t platform = data[st::kPlatform];
  const uint8_t flags = data[st::kFlags];
  const bool inserting = *edit != 0;

  // Style entries, made relative to the text and kept in order: the first at 0, none past the end.
  std::vector<StoredEntry> entries;
  const uint32_t entryCount = (l.styleSize - 2) / kStoredStyleElementSize;
  entries.reserve(entryCount);
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* p = data + l.styles + 2 + i * kStoredStyleElementSize;
    // Repairs bad positions instead of refusing the block: with 10 characters, starts 3, 8, 5 and
    // 40 become 0, 8, 8 and 10.
    int32_t first = std::min<int32_t>(LoadU16LE(p), count);
    if (i == 0) first = 0;
    if (!entries.empty()) first = std::max(first, entries.back().first);
    entries.push_back(StoredEntry{first, LoadI16LE(p + 2), LoadU16LE(p + 4), LoadU16LE(p + 6)});
  }
  const uint32_t runCount = l.runSize / kStoredRunSize;

  EditHandle h = *edit;
  if (!inserting) {
    plat::RECT rects[2];
    for (int r = 0; r < 2; ++r) {
      const uint8_t* p = data + (r == 0 ? st::kDestRect : st::kViewRect);
      rects[r] = plat::RECT{LoadI16LE(p), LoadI16LE(p + 2), LoadI16LE(p + 4), LoadI16LE(p + 6)};
    }
    h = EditCreate(rects[0], rects[1], fileSlot, 0);
    if (!h) return 0;
  }
  EditRecord* e = EditLock(h);
  if (inserting && e->active && ScrollOf(e)) ScrollToSelectionLocked(e);
  EditLockTables(e);
  const int32_t at = inserting ? std::clamp<int32_t>(e->selStart, 0, e->length) : 0;
  const int32_t oldLength = e->length;
  // An empty text has no characters whose style must survive, so the stored entries replace the
  // record's own, even when inserting.
  const bool replaceEntries = oldLength == 0;
  // Inserting in the middle of the text adds an entry that gives the text after the insertion its own
  // style back.
  const bool restoreEntry = inserting && !replaceEntries && at < oldLength && !entries.empty();
  const int32_t newEntries = replaceEntries ? std::max<int32_t>(static_cast<int32_t>(entries.size()), 1)
                                            : e->styleCount + static_cast<int32_t>(entries.size()) + (restoreEntry ? 1 : 0);
  // Stored lines describe the stored text alone, so they are of no use when inserting into a
  // longer one.
  const std::vector<LineEntry> lines = inserting ? std::vector<LineEntry>{} : ReadLines(data + l.lines, l.lineSize, l.charCount);
  // Every style run may be split once at the insertion point.
  const int64_t newRuns = int64_t{e->runCount} * 2 + runCount;

  // First pass: everything is checked and the storage grown before the record changes.
  auto fail = [&]() -> int32_t {
    // A record made by this call is freed on failure; the caller's own record is only unlocked.
    EditUnlockTables(e);
    EditUnlock(h);
    if (!inserting) EditFree(h);
    return 0;
  };
  // The record keeps positions and counts as int16_t, so nothing may pass 32767. The sums are made
  // in wider types to keep the test itself from overflowing.
  if (int64_t{oldLength} + count > kEditMaxChars || newEntries > 32767 || newRuns > 32767) return fail();
  // All growth happens here, so that running out of memory cannot leave the text half inserted.
  if (!EditReserve(e, EditTable::kText, oldLength + count) || !EditReserve(e, EditTable::kStyles, newEntries) ||
      !EditReserve(e, EditTable::kRuns, static_cast<int32_t>(newRuns)) ||
      (!lines.empty() && !EditReserve(e, EditTable::kLines, static_cast<int32_t>(lines.size()))))
    return fail();

  if (inserting) {
    // The record's existing runs are dealt with before the stored ones are appended, because those
    // arrive with their final positions.
    EditLowerRelayout(e, at);
    SplitStyleRunsAt(e, at, count);
  }

  // Second pass.
  // Style entries.
  if (replaceEntries) {
    if (!entries.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const StoredEntry& s = entries[i];
        e->styles[i] = StyleEntry{static_cast<int16_t>(s.first), s.shift, s.style, s.flags};
      }
      e->styleCount = static_cast<int16_t>(entries.size());
    }
  } else if (!entries.empty()) {
    // The entry in force at the insertion point is copied, as its style is needed again for the
    // text after it. Entries at 0 and 6, with 3 characters and one entry inserted at 4, end up at
    // 0, 4, 7 and 9, the one at 7 repeating the style of the first.
    const int32_t k = StyleEntryAt(e, at);
    const StyleEntry holder = e->styles[k];
    const int32_t added = static_cast<int32_t>(entries.size()) + (restoreEntry ? 1 : 0);
    // Goes from the last entry down, so that no entry is overwritten before it has been moved.
    for (int32_t i = e->styleCount - 1; i > k; --i) {
      StyleEntry moved = e->styles[i];
      moved.first = static_cast<int16_t>(moved.first + count);
      e->styles[i + added] = moved;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const StoredEntry& s = entries[i];
      e->styles[k + 1 + static_cast<int32_t>(i)] = StyleEntry{static_cast<int16_t>(s.first + at), s.shift, s.style, s.flags};
    }
    if (restoreEntry)
      e->styles[k + added] = StyleEntry{static_cast<int16_t>(at + count), 0, holder.style, holder.flags};
    e->styleCount = static_cast<int16_t>(e->styleCount + added);
  }

  // Lines: a new record takes them, or is laid out in full.
  if (!inserting) {
    if (lines.empty()) {
      e->relayoutFrom = kRelayoutAll;
    } else {
      std::copy(lines.begin(), lines.end(), e->lines);
      // The sentinel is stored in the table but not counted as a line.
      e->lineCount = static_cast<int16_t>(lines.size() - 1);
      e->relayoutFrom = kLayoutValid;
    }
  }

  // Runs, clamped to the inserted characters; with no characters the style runs become pending styles.
  for (uint32_t i = 0; i < runCount; ++i) {
    const uint8_t* p = data + l.runs + i * kStoredRunSize;
    // Forces 0 <= start <= end <= count, so adding the insertion point stays within the limit
    // checked above.
    const int32_t start = std::clamp<int32_t>(LoadI16LE(p), 0, count);
    const int32_t end = std::clamp<int32_t>(LoadI16LE(p + 2), start, count);
    const TextRun run{static_cast<int16_t>(start + at), static_cast<int16_t>(end + at), LoadU32LE(p + 4), p[8]};
    if (count == 0 && run.kind == kRunKindStyle) {
      if (SetAdd(e->pendingStyles, static_cast<uint16_t>(run.value))) e->pendingActive = 1;
    } else {
      AppendRunLocked(e, run);
    }
  }

  // Characters.
  if (count) {
    // The tail moves up first to open the gap, and memmove is needed because source and target can
    // overlap.
    std::memmove(e->text + at + count, e->text + at, static_cast<size_t>(oldLength - at));
    std::memcpy(e->text + at, data + l.chars, static_cast<size_t>(count));
    e->length = static_cast<int16_t>(oldLength + count);
  }

  if (inserting) {
    e->selStart = e->selEnd = static_cast<int16_t>(at + count);
    e->keepStyleEntries = 1;
  } else {
    // Only a new record takes its settings from the header; an insertion leaves those of the
    // record alone.
    e->lineSpacing = LoadU16LE(data + st::kLineSpacing);
    e->drawMode = LoadU16LE(data + st::kDrawMode);
    e->background = LoadU32LE(data + st::kBackground);
    e->frameStyle = std::max<uint16_t>(LoadU16LE(data + st::kFrameStyle), 1);
    e->fixedHeight = LoadI16LE(data + st::kFixedHeight) != 0;
    e->moduleDraw = LoadI16LE(data + st::kModuleDraw) != 0;
    e->sourceMetrics = (flags & kStoredSourceMetrics) != 0;
    e->sourcePlatform = platform;
  }

  // Needs the characters and their styles in place, and covers only the inserted part. EditPack
  // sets the flag when it finds no high characters in the range.
  if (!(flags & kStoredNoCharsetConversion)) ConvertTextCharsetRange(fileSlot, e, platform, at, at + count);
  // Comes after the stored lines were taken as valid and overrules that: lines from another
  // platform are dropped unless the text keeps its source metrics.
  if (!(flags & kStoredSourceMetrics) && platform != 1) e->relayoutFrom = kRelayoutAll;
  EditUnlockTables(e);
  if (!inserting && LoadU16LE(data + st::kHasScrollBar)) {
    StoredScrollValues values;
    values.heightAdjust = LoadI16LE(data + st::kScrollAdjust);
    values.flag = LoadU16LE(data + st::kHasScrollBar);
    values.position = LoadI16LE(data + st::kScrollPosition);
    EditAttachScrollBar(h, 0, &values);
  }
  if (e->relayoutFrom != kLayoutValid) RecalcLines(e, nullptr, e->fixedHeight && platform != 1);
  EditUnlock(h);
  *edit = h;
  return 1;
}

EditHandle EditUnpackLocked(const void* data, int32_t length, uint16_t fileSlot, plat::HWND window) {
  EditHandle h = 0;
  if (!UnpackStoredText(static_cast<const uint8_t*>(data), length, &h, fileSlot)) return 0;
  // UnpackStoredText creates the record without a window, so it is given one here.
  EditSetWindow(h, window);
  return h;
}

EditHandle EditUnpack(MemHandle stored, int32_t length, uint16_t fileSlot, plat::HWND window) {
  const auto* p = static_cast<const uint8_t*>(stored ? MemLock(stored) : nullptr);
  if (!p) return 0;
  // The length is limited to the real size of the block, so a caller's larger figure cannot lead
  // to reads past its end.
  const EditHandle h = EditUnpackLocked(p, std::min(length, MemSize(stored)), fileSlot, window);
  MemUnlock(stored);
  return h;
}

// Gives a pointer into data, valid as long as data is, with no terminator added, so callers must
// go by count. A block of the old version is upgraded in place, which is why data is not const.
const char* StoredTextChars(uint8_t* data, int32_t length, int32_t* count) {
  if (count) *count = 0;
  StoredTextLayout l;
  if (length < 0 || !StoredTextCheck(data, static_cast<size_t>(length), false, &l)) return nullptr;
  if (l.version == kStoredTextOldVersion) {
    StoreU32LE(data + st::kVersion, kStoredTextVersion);
    data[st::kPlatform] = 1;
    data[st::kFlags] = 0;
  } else if (l.version != kStoredTextVersion) {
    return nullptr;
  }
  if (count) *count = static_cast<int32_t>(l.charCount);
  return reinterpret_cast<const char*>(data + l.chars);
}

// ---- byte order -------------------------------------------------------------------------------------------

namespace {

// Compares the version as little-endian, so it must run while the header is in that order.
void UpgradeVersion9(uint8_t* data) {
  if (LoadU32LE(data + st::kVersion) != kStoredTextOldVersion) return;
  StoreU32LE(data + st::kVersion, kStoredTextVersion);
  data[st::kPlatform] = 1;
  data[st::kFlags] = 0;
}

// Unconditional: the routine is only called to convert.
void Reverse16(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 2) std::swap(p[0], p[1]);
}

void Reverse32(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

void SwapBlocks(uint8_t* data, const StoredTextLayout& l) {
  // The style and line blocks consist of 16-bit words throughout, the element size included, so
  // each is turned in one go.
  Reverse16(data + l.styles, l.styleSize / 2);
  Reverse16(data + l.lines, l.lineSize / 2);
  for (uint32_t i = 0; i < l.runSize / kStoredRunSize; ++i) {
    uint8_t* run = data + l.runs + i * kStoredRunSize;
    // Turns start and end. The kind at offset 8 is a single byte, so it reads the same before and
    // after the conversion.
    Reverse16(run, 2);
    // Link properties are four bytes read as they stand, in either order.
    if (run[8] != kRunKindLinkProperties) Reverse32(run + 4);
  }
}

}  // namespace

int32_t StoredTextSwap(void* place, int32_t length, int32_t direction) {
  auto* data = static_cast<uint8_t*>(place);
  if (!data || length < static_cast<int32_t>(kStoredTextHeaderSize)) return 0;
  const bool foreign = direction == 1;
  const uint32_t version = HeaderU32(data, st::kVersion, foreign);
  const bool known = version == kStoredTextVersion || version == kStoredTextOldVersion;
  StoredTextLayout l{};
  // Runs before anything is changed, so a refused block stays as it was. The layout read here also
  // serves SwapBlocks after the header has been turned.
  if (known && !StoredTextCheck(data, static_cast<size_t>(length), foreign, &l, false)) return 0;
  const uint8_t* end = data + kStoredTextHeaderSize;
  if (foreign) {
    // The upgrade needs a little-endian header, so it comes after the header swap in this
    // direction and before it in the other.
    SwapByDescriptor(data, kStoredTextHeaderDescriptor, end);
    UpgradeVersion9(data);
    // For an unknown version or a non-empty reserved block, only the header is converted and the
    // result is still 1.
    if (known && l.reservedSize == 0) SwapBlocks(data, l);
  } else {
    UpgradeVersion9(data);
    if (known && l.reservedSize == 0) SwapBlocks(data, l);
    SwapByDescriptor(data, kStoredTextHeaderDescriptor, end);
  }
  return 1;
}

// ---- Text()'s entries -------------------------------------------------------------------------------------

void InstallEditServices() {
  // Callers of Text() hold EditRecord pointers while the functions here take handles, so each
  // lambda converts on the way in or out. Entries not assigned here keep what they had.
  TextServices& t = Text();
  t.EditGetRun = [](EditRecord* edit, int32_t index, TextRun* out) -> int32_t {
    return EditGetRun(EditHandleOf(edit), index, out);
  };
  t.EditStyleValueAtLine = [](EditRecord* edit, int32_t position) -> uint32_t {
    return EditStyleValueAtLine(EditHandleOf(edit), position);
  };
  t.EditTextLength = [](EditRecord* edit) -> int32_t { return EditTextLength(EditHandleOf(edit)); };
  t.EditCopyText = [](EditRecord* edit, int32_t from, int32_t to) -> MemHandle {
    return EditCopyText(EditHandleOf(edit), from, to);
  };
  t.EditCopyTextToBuffer = [](EditRecord* edit, int32_t from, int32_t to, char* buffer) -> int32_t {
    return EditCopyTextToBuffer(EditHandleOf(edit), from, to, buffer);
  };
  t.EditFree = [](EditRecord* edit) { EditFree(EditHandleOf(edit)); };
  t.EditUnpack = [](const void* data, int32_t length, uint16_t fileSlot, plat::HWND window) -> EditRecord* {
    // The caller passes plain bytes and not a memory handle, hence the variant that does no
    // locking of its own.
    return EditRecordOf(EditUnpackLocked(data, length, fileSlot, window));
  };
  t.EditAntiAliasing = [](EditRecord* edit) -> uint16_t { return EditAntiAliasing(EditHandleOf(edit)); };
  t.StoredTextSwap = StoredTextSwap;
}
