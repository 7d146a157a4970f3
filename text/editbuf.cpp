// Buffer edits of edit records: insertion, deletion and replacement with the rules by which style entries,
// runs and the selection follow them.
#include "text/editbuf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/editlayout.h"
#include "text/editruns.h"
#include "text/services.h"
#include "text/wordbreak.h"

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn it into a
// negative position.
int16_t To16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// The longest prefix of chars[0, count) within room bytes that does not split a double-byte character.
int32_t CutToRoom(const char* chars, int32_t count, int32_t room) {
  if (room <= 0) return 0;
  if (count <= room) return count;
  int32_t p = 0;
  while (p < count) {
    const int32_t n = TextCharBytes(chars, p, count);
    // A character that would cross the limit is left out whole: with room 5, a double-byte
    // character at 4 would end at 6, so the cut falls at 4.
    if (p + n > room) break;
    p += n;
  }
  return p;
}

// Replaces [at, at + removed) of the text by chars[0, added); 0 when the text cannot grow (unchanged).
bool Splice(EditRecord* e, int32_t at, int32_t removed, const char* chars, int32_t added) {
  const int32_t length = e->length;
  // Room is made before anything moves, so a failure leaves the text as it was. The chars must not
  // lie in the record's own text, which may move here and is shifted before they are copied.
  if (added > removed && !EditReserve(e, EditTable::kText, length - removed + added)) return false;
  // Read after the reservation, which may have changed the address. Replacing 2 characters at 5 by
  // 4 in a text of 10 moves the 3 characters at 7 to 9 and gives length 12.
  char* t = e->text;
  if (added != removed)
    std::memmove(t + at + added, t + at + removed, static_cast<size_t>(length - at - removed));
  if (added > 0) std::memcpy(t + at, chars, static_cast<size_t>(added));
  e->length = To16(length - removed + added);
  return true;
}

// The tables must be locked. The entry must not refer into the style table, since the reservation
// may move it and the shift overwrites it; callers pass a local copy.
bool InsertEntry(EditRecord* e, int32_t index, const StyleEntry& entry) {
  if (!EditReserve(e, EditTable::kStyles, e->styleCount + 1)) return false;
  StyleEntry* s = e->styles;
  std::memmove(s + index + 1, s + index, sizeof(StyleEntry) * static_cast<size_t>(e->styleCount - index));
  s[index] = entry;
  ++e->styleCount;
  return true;
}

// Adjacent entries that start together (the later one holds the characters) or carry the same style and
// flags become one, and entries at or past the end of the text go; the first always starts at 0.
void MergeEntries(EditRecord* e) {
  std::vector<StyleEntry> out;
  for (int32_t i = 0; i < e->styleCount; ++i) {
    const StyleEntry& s = e->styles[i];
    if (!out.empty() && s.first == out.back().first) {
      // Replacing the last entry can make it equal to the one before. With entries A at 0, B at 5
      // and A at 5, the second A replaces B and is then dropped, leaving A at 0.
      out.back() = s;
      if (out.size() >= 2 && out[out.size() - 2].style == s.style && out[out.size() - 2].flags == s.flags)
        out.pop_back();
      continue;
    }
    if (!out.empty() && s.style == out.back().style && s.flags == out.back().flags) continue;
    // The first entry is kept even when the text is empty, so a record with entries does not lose
    // its last style.
    if (!out.empty() && s.first >= e->length) continue;
    out.push_back(s);
  }
  if (out.empty()) return;
  out.front().first = 0;
  std::copy(out.begin(), out.end(), e->styles);
  e->styleCount = static_cast<int16_t>(out.size());
}

}  // namespace

void ShiftForInsert(EditRecord* e, int32_t p, int32_t n) {
  if (!e || n == 0) return;
  EditTablesHeld held(e);
  // At a paragraph start an entry beginning at p stays, and the new characters take its style;
  // elsewhere it moves behind them, and they take the style before. The end of a non-empty text
  // counts as elsewhere, even after a CR. At p = 0 the rule holds entry 0 in place.
  const bool paragraphStart = (p <= 0 || e->text[p - 1] == '\r') && !(p >= e->length && e->length > 0);
  RunsFollowInsert(e, p, n, paragraphStart);
  for (int32_t i = e->styleCount - 1; i >= 0; --i) {
    StyleEntry& s = e->styles[i];
    if (s.first > p || (s.first == p && !paragraphStart)) s.first = To16(s.first + n);
  }
}

// Selected text is not removed: the characters go in at the selection start, so a caller that
// wants replacement deletes first. With length 32760 and 10 bytes offered, 6 go in, or 5 if the
// sixth would split a character.
int32_t InsertAtSelection(EditRecord* e, const char* chars, int32_t count) {
  if (!e || !chars || count <= 0) return 0;
  EditTablesHeld held(e);
  count = CutToRoom(chars, count, kEditMaxInsertLength - e->length);
  if (count <= 0) return 0;
  const int32_t p = std::clamp<int32_t>(e->selStart, 0, e->length);
  const int32_t oldLength = e->length;
  // Taken before the splice and handed to EditNoteChange once text, runs and entries agree again;
  // every later edit path here keeps that order.
  const LayoutNote note = EditNoteBefore(e);
  if (!Splice(e, p, 0, chars, count)) return 0;
  // The paragraph rule looks at the text as it was.
  e->length = To16(oldLength);
  EditLowerRelayout(e, p);
  ShiftForInsert(e, p, count);
  e->length = To16(oldLength + count);
  // Styles chosen for the empty selection stop counting here, so a caller that wants them on the
  // new characters must look at them before this call.
  e->pendingActive = 0;
  e->selStart = e->selEnd = To16(p + count);
  EditNoteChange(e, note, p, 0, count);
  return count;
}

void DeleteSelectionLocked(EditRecord* e) {
  if (!e) return;
  EditTablesHeld held(e);
  const int32_t s = std::clamp<int32_t>(e->selStart, 0, e->length);
  const int32_t end = std::clamp<int32_t>(e->selEnd, s, e->length);
  const int32_t n = end - s;
  if (n <= 0) return;
  const LayoutNote note = EditNoteBefore(e);
  // The text only shrinks, so Splice reserves nothing and its result needs no test.
  Splice(e, s, n, nullptr, 0);
  e->selStart = e->selEnd = To16(s);
  e->anchorStart = To16(std::min<int32_t>(e->anchorStart, e->length));
  e->anchorEnd = To16(std::min<int32_t>(e->anchorEnd, e->length));
  EditLowerRelayout(e, s);
  RunsFollowDelete(e, s, n);
  for (int32_t i = e->styleCount - 1; i >= 0; --i) {
    StyleEntry& entry = e->styles[i];
    // Entries inside the removed range collapse onto its start. Deleting 3 characters at 4 takes
    // entries at 5 and 7 to 4, and one at 9 to 6; MergeEntries then resolves the two that share 4.
    if (entry.first > s) entry.first = To16(std::max(s, entry.first - n));
  }
  if (!e->keepStyleEntries) MergeEntries(e);
  EditNoteChange(e, note, s, n, 0);
}

int32_t EditSetEntryHidden(EditRecord* e, int32_t from, bool hidden) {
  if (!e) return 0;
  EditTablesHeld held(e);
  if (e->styleCount <= 0) return 0;
  int32_t i = StyleEntryAt(e, from);
  // Showing clears the flag on the whole entry that holds from, without splitting or merging.
  if (!hidden) {
    e->styles[i].flags = static_cast<uint16_t>(e->styles[i].flags & ~kStyleEntryHidden);
    return 1;
  }
  if (e->styles[i].flags & kStyleEntryHidden) return 1;
  // Both splits need room before either is made, so that a failure changes nothing.
  if (!EditReserve(e, EditTable::kStyles, e->styleCount + 2)) return 0;
  if (e->styles[i].first < from) {
    StyleEntry copy = e->styles[i];
    copy.first = To16(from);
    InsertEntry(e, i + 1, copy);
    ++i;
  }
  // Looked up after the first split, when i is the entry starting at from. Hiding character 4 of a
  // single entry over 10 characters gives entries at 0, 4 and 5, with the flag on the middle one;
  // a piece of one character needs no second split.
  const int32_t next = i + 1 < e->styleCount ? e->styles[i + 1].first : e->length;
  if (next > from + 1) {
    StyleEntry copy = e->styles[i];
    copy.first = To16(from + 1);
    InsertEntry(e, i + 1, copy);
  }
  e->styles[i].flags = static_cast<uint16_t>(e->styles[i].flags | kStyleEntryHidden);
  return 1;
}

void EditInsertText(EditHandle edit, const char* chars, int32_t count) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  InsertAtSelection(e, chars, count);
  EditUnlock(edit);
}

void EditReplaceRange(EditHandle edit, const char* text, int32_t from, int32_t to) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  {
    EditTablesHeld held(e);
    from = std::clamp<int32_t>(from, 0, e->length);
    // Clamping to from turns a reversed range into a plain insertion at from.
    to = std::clamp<int32_t>(to, from, e->length);
    const char* src = text ? text : "";
    int32_t count = static_cast<int32_t>(strnlen(src, kEditMaxChars + 1));
    const bool empty = count == 0;
    if (empty) {
      src = "{";
      count = 1;
    }
    // The room counts the characters that stay: replacing 10 of 32766 leaves room for 10. It can
    // cut even the placeholder to nothing, which is why the hiding below also tests count.
    count = CutToRoom(src, count, kEditMaxInsertLength - (e->length - (to - from)));
    const LayoutNote note = EditNoteBefore(e);
    if (Splice(e, from, to - from, src, count)) {
      const int32_t delta = count - (to - from);
      // Bounds past from follow the change but do not fall below it. Replacing 4 to 9 by 2
      // characters gives delta -3: a bound at 12 goes to 9, one at 6 to 4, and one at 4 stays.
      for (int16_t* bound : {&e->selStart, &e->selEnd})
        if (*bound > from) *bound = To16(std::max(from, *bound + delta));
      e->selEnd = std::max(e->selEnd, e->selStart);
      e->anchorStart = To16(std::min<int32_t>(e->anchorStart, e->length));
      e->anchorEnd = To16(std::min<int32_t>(e->anchorEnd, e->length));
      RunsFollowReplace(e, to, delta);
      // Entries past the range follow it; entries inside a shrunken range stay inside what replaced it, so
      // that the table stays in order.
      for (int32_t i = e->styleCount - 1; i >= 0; --i) {
        StyleEntry& s = e->styles[i];
        if (s.first >= to) {
          s.first = To16(s.first + delta);
        } else if (s.first > from) {
          s.first = To16(std::min<int32_t>(s.first, from + count));
        }
      }
      // For a non-empty text this clears the flag instead, so a range emptied earlier becomes
      // visible again when it is refilled.
      EditSetEntryHidden(e, from, empty && count > 0);
      // Starts one character early, so that the preceding line is laid out again when from begins
      // a line. A from of 0 gives -1, which EditLowerRelayout clamps to 0.
      EditLowerRelayout(e, from - 1);
      EditNoteChange(e, note, from, to - from, count);
    }
  }
  EditUnlock(edit);
}

void InstallEditBufferServices() {
  TextServices& t = Text();
  // The pointer is turned back into a handle because the public operation takes its own lock; a
  // pointer that is no record's header gives 0, and nothing happens.
  t.EditReplaceRange = [](EditRecord* edit, const char* text, int32_t start, int32_t end) {
    ::EditReplaceRange(EditHandleOf(edit), text, start, end);
  };
  t.NextWordBreak = [](const char* text, int32_t start, int32_t length, int32_t options) -> int32_t {
    return ::NextWordBreak(text, start, length, options);
  };
}
