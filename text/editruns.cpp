// Runs of edit records and the style-entry helpers.
#include "text/editruns.h"

#include <algorithm>

#include "base/charmap.h"
#include "platform/gdi.h"
#include "text/styles.h"

namespace {

// Keeps a record's runs in one growable table and moves their bounds as the text changes. The
// handle functions for the list lock the record and pass the work to forms that take a locked
// header. Runs stand in the order they were appended, not by position, so lookups scan the whole
// list. Bounds are 16-bit: sums are made in 32 bits and pinned. The style entries, taken to be
// ordered by first character, serve to convert text, pick fonts and read metrics.
constexpr int32_t kRunGrowStep = 8;

// Pins instead of wrapping: 32760 + 20 becomes 32767, where a bare cast would give a negative
// bound.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

// ---- the list ---------------------------------------------------------------------------------------------

int32_t EditGetRun(EditHandle edit, int32_t index, TextRun* out) {
  EditTablesLock e(edit);
  if (!e || !out || index < 1 || index > e->runCount) return 0;
  *out = e->runs[index - 1];
  return 1;
}

int16_t EditRunCount(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->runCount : 0;
}

int32_t AppendRunLocked(EditRecord* edit, const TextRun& run) {
  // The count is stored in 16 bits, so 32767 is the last value that still fits.
  if (!edit || edit->runCount >= 32767) return 0;
  const int32_t count = edit->runCount + 1;
  // Capacity comes from the block's size, so spare slots need no field of their own: with 20 slots
  // full, the 21st run asks for 28.
  const int32_t capacity = MemSize(edit->runHandle) / static_cast<int32_t>(sizeof(TextRun));
  if (count > capacity && !EditReserve(edit, EditTable::kRuns, capacity + kRunGrowStep)) return 0;
  EditLockTables(edit);
  edit->runs[count - 1] = run;
  EditUnlockTables(edit);
  edit->runCount = static_cast<int16_t>(count);
  return count;
}

void DeleteRunLocked(EditRecord* edit, int32_t index) {
  if (!edit || index < 1 || index > edit->runCount) return;
  EditLockTables(edit);
  // index is 1-based, so runs + index is already the next run: with 5 runs and index 2, slots 2 to
  // 4 move to 1 to 3.
  std::copy(edit->runs + index, edit->runs + edit->runCount, edit->runs + index - 1);
  EditUnlockTables(edit);
  --edit->runCount;
}

int32_t EditAppendRun(EditHandle edit, const TextRun& run) {
  EditRecord* e = EditLock(edit);
  const int32_t count = AppendRunLocked(e, run);
  EditUnlock(edit);
  return count;
}

void EditDeleteRun(EditHandle edit, int32_t index) {
  EditRecord* e = EditLock(edit);
  DeleteRunLocked(e, index);
  EditUnlock(edit);
}

void EditMarkRange(EditHandle edit, int32_t from, int32_t to, int32_t add, uint32_t colour) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  to = std::min<int32_t>(to, e->length);
  if (from < to) {
    if (add) {
      AppendRunLocked(e, TextRun{Clamp16(from), Clamp16(to), colour, kRunKindMark});
    } else {
      // Backwards, because a deletion moves the later runs down one: after run 3 goes, the old run
      // 4 sits at 3 and has been looked at already.
      for (int32_t i = e->runCount; i >= 1; --i) {
        EditLockTables(e);
        const TextRun r = e->runs[i - 1];
        EditUnlockTables(e);
        if (r.kind == kRunKindMark && r.start >= from && r.end <= to) DeleteRunLocked(e, i);
      }
    }
  }
  EditUnlock(edit);
}

namespace {

bool IsHotStyleRun(const TextRun& r, uint16_t fileSlot) {
  return r.kind == kRunKindStyle && (StyleAttributeMask(static_cast<int32_t>(r.value), fileSlot) & kStyleAttrHotText);
}

}  // namespace

int32_t EditHotTextSpanAt(EditHandle edit, int32_t character, int32_t* start, int32_t* end) {
  EditTablesLock e(edit);
  if (!e) return 0;
  int32_t lo = character, hi = character;
  bool found = false;
  for (int32_t i = 0; i < e->runCount; ++i) {
    const TextRun& r = e->runs[i];
    if (r.start <= character && character < r.end && IsHotStyleRun(r, e->fileSlot)) {
      found = true;
      lo = std::min<int32_t>(lo, r.start);
      hi = std::max<int32_t>(hi, r.end);
    }
  }
  if (!found) return 0;
  // Hot runs that touch the span join it, so two adjacent hot runs around the character read as one.
  for (bool grew = true; grew;) {
    // Passes repeat since runs are not in text order: from span 10 to 15, with 20 to 25 listed
    // before 15 to 20, the first pass reaches 20 and the second 25.
    grew = false;
    for (int32_t i = 0; i < e->runCount; ++i) {
      const TextRun& r = e->runs[i];
      if (r.start >= r.end || !IsHotStyleRun(r, e->fileSlot)) continue;
      if (r.start <= hi && r.end >= lo && (r.start < lo || r.end > hi)) {
        lo = std::min<int32_t>(lo, r.start);
        hi = std::max<int32_t>(hi, r.end);
        grew = true;
      }
    }
  }
  if (start) *start = lo;
  if (end) *end = hi;
  return 1;
}

uint16_t EditLineStyleAt(EditHandle edit, int32_t character) {
  EditTablesLock e(edit);
  if (!e || e->styleCount < 1) return 0;
  return e->styles[StyleEntryAt(e.get(), character)].style;
}

uint32_t EditStyleValueAtLine(EditHandle edit, int32_t character) {
  const uint16_t style = EditLineStyleAt(edit, character);
  const EditRecord* e = EditRecordOf(edit);
  if (!e || !style) return kDefaultNumberFormat;
  return StyleValueOption(style, e->fileSlot);
}

// Shifts first, then splits: with p 10 and n 3, a style run 5 to 20 becomes 5 to 23, then 5 to 10
// plus 13 to 23. Other kinds are only shifted, so one across p stretches over the gap.
int32_t SplitStyleRunsAt(EditRecord* edit, int32_t p, int32_t n) {
  if (!edit) return 0;
  EditLockTables(edit);
  const int32_t count = edit->runCount;
  for (int32_t i = 0; i < count; ++i) {
    TextRun& r = edit->runs[i];
    if (r.start >= p) r.start = Clamp16(r.start + n);
    if (r.end > p) r.end = Clamp16(r.end + n);
    // An empty run at p moves whole instead of turning inside out.
    if (r.end < r.start) r.end = r.start;
  }
  int32_t ok = 1;
  for (int32_t i = 0; i < count; ++i) {
    // A copy, and the run is indexed afresh below, because the append may grow the table and leave
    // a reference into it stale.
    const TextRun r = edit->runs[i];
    if (r.kind != kRunKindStyle || !(r.start < p && r.end > p + n)) continue;
    // The copy takes the part after the gap, the run itself keeps the part before it.
    if (!AppendRunLocked(edit, TextRun{Clamp16(p + n), r.end, r.value, r.kind})) {
      ok = 0;
      continue;
    }
    edit->runs[i].end = Clamp16(p);
  }
  EditUnlockTables(edit);
  return ok;
}

// ---- how runs follow edits --------------------------------------------------------------------------------

void RunsFollowInsert(EditRecord* edit, int32_t p, int32_t n, bool paragraphStart) {
  if (!edit || n == 0) return;
  EditLockTables(edit);
  for (int32_t i = 0; i < edit->runCount; ++i) {
    TextRun& r = edit->runs[i];
    // At a paragraph start bounds equal to p stay, elsewhere they move. Inserting 2 characters at
    // 10 turns runs 5 to 10 and 10 to 15 into 5 to 10 and 10 to 17 in the first case, 5 to 12 and
    // 12 to 17 in the second.
    if (paragraphStart) {
      if (r.start > p) r.start = Clamp16(r.start + n);
      if (r.end > p) r.end = Clamp16(r.end + n);
    } else {
      if (r.start >= p && r.start != 0) r.start = Clamp16(r.start + n);
      if (r.end >= p) r.end = Clamp16(r.end + n);
    }
  }
  EditUnlockTables(edit);
}

void RunsFollowDelete(EditRecord* edit, int32_t s, int32_t n) {
  if (!edit || n <= 0) return;
  EditLockTables(edit);
  for (int32_t i = 0; i < edit->runCount; ++i) {
    TextRun& r = edit->runs[i];
    // A bound inside the deleted part falls to s: deleting 5 characters at 10 turns 12 to 20 into
    // 10 to 15, and 11 to 14 into an empty run at 10 that stays in the list.
    if (r.start > s) r.start = Clamp16(std::max(s, r.start - n));
    if (r.end > s) r.end = Clamp16(std::max(s, r.end - n));
  }
  EditUnlockTables(edit);
}

void RunsFollowReplace(EditRecord* edit, int32_t to, int32_t delta) {
  if (!edit || delta == 0) return;
  EditLockTables(edit);
  for (int32_t i = 0; i < edit->runCount; ++i) {
    TextRun& r = edit->runs[i];
    // to is the end before the change; bounds inside the replaced part stay. Growing 10 to 15 by 3
    // turns a run 12 to 20 into 12 to 23.
    if (r.start >= to) r.start = Clamp16(r.start + delta);
    if (r.end >= to) r.end = Clamp16(r.end + delta);
  }
  EditUnlockTables(edit);
}

// ---- style entries ----------------------------------------------------------------------------------------

int32_t StyleEntryAt(const EditRecord* edit, int32_t character) {
  if (!edit || !edit->styles) return 0;
  int32_t i = edit->styleCount - 1;
  while (i > 0 && edit->styles[i].first > character) --i;
  // With no entries i begins at -1 and the answer is still 0, so a caller has to check styleCount
  // before indexing.
  return std::max<int32_t>(i, 0);
}

void ConvertTextCharset(uint16_t fileSlot, EditRecord* edit, uint32_t platform) {
  if (edit) ConvertTextCharsetRange(fileSlot, edit, platform, 0, edit->length);
}

void ConvertTextCharsetRange(uint16_t fileSlot, EditRecord* edit, uint32_t platform, int32_t from, int32_t to) {
  if (!edit || platform == 1 || !CharMapInstance()) return;
  from = std::clamp<int32_t>(from, 0, edit->length);
  to = std::clamp<int32_t>(to, from, edit->length);
  if (from == to) return;
  EditLockTables(edit);
  // Styles without a face follow the style before them: each answer is the next one's default.
  int32_t previous = 1;
  for (int32_t i = 0; i < edit->styleCount; ++i) {
    // The walk starts at entry 0 even when from lies further on, since each answer feeds the next.
    previous = StyleMapsCharacters(edit->styles[i].style, fileSlot, previous);
    if (!previous) continue;
    const int32_t start = std::max<int32_t>(edit->styles[i].first, from);
    const int32_t end = std::min<int32_t>(i + 1 < edit->styleCount ? edit->styles[i + 1].first : edit->length, to);
    if (start < end) CharMapConvertBuffer(edit->text + start, static_cast<uint32_t>(end - start), platform, 1);
  }
  EditUnlockTables(edit);
}

int32_t EntryMetricSelector(const EditRecord* edit) {
  return edit && edit->sourcePlatform != 1 && edit->sourceMetrics ? 0 : 1;
}

void SelectEntryFont(FontHandle* previous, FontHandle* font, EditRecord* edit, int32_t entry) {
  *previous = FontHandle{};
  *font = FontHandle{};
  // Both handles are empty by now, so after this return RestoreEntryFont has no font to select
  // back.
  if (!edit || !edit->styles || entry < 0 || entry >= edit->styleCount) return;
  const uint16_t style = edit->styles[entry].style;
  const uint32_t colour = StyleTextColour(style, edit->fileSlot);
  plat::SetTextColor(edit->operationDC, 0x02000000u | (colour & 0xFFFFFF));
  StyleMakeFont(style, edit->fileSlot, font);
  if (font->font) SelectFontHandle(previous, edit->operationDC, font);
}

void RestoreEntryFont(const FontHandle& previous, FontHandle* font, EditRecord* edit) {
  // The old font goes back before the release: GDI must not delete a font while it is selected
  // into a DC.
  if (edit && previous.font) plat::SelectObject(edit->operationDC, previous.font);
  if (font) FontHandleRelease(font);
}

int32_t EntryAscent(const EditRecord* edit, int32_t entry) {
  if (!edit || !edit->styles || entry < 0 || entry >= edit->styleCount) return 0;
  return StyleFontAscent(edit->styles[entry].style, edit->fileSlot, EntryMetricSelector(edit));
}

int32_t EntryDescent(const EditRecord* edit, int32_t entry) {
  if (!edit || !edit->styles || entry < 0 || entry >= edit->styleCount) return 0;
  return StyleFontDescent(edit->styles[entry].style, edit->fileSlot, EntryMetricSelector(edit));
}
