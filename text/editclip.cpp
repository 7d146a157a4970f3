// The clipboard and the selection's style.
#include "text/editclip.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/set.h"
#include "base/str.h"
#include "platform/clipboard.h"
#include "platform/cursor.h"
#include "platform/mem.h"
#include "shell/services.h"
#include "text/editbuf.h"
#include "text/editlayout.h"
#include "text/editruns.h"
#include "text/editscroll.h"
#include "text/editsel.h"
#include "text/styles.h"
#include "text/wordbreak.h"

namespace {

// The longest prefix of text within room bytes that splits no double-byte character.
size_t CutToRoom(const std::string& text, size_t room) {
  if (text.size() <= room) return text.size();
  size_t p = 0;
  // TextCharBytes works with 32-bit positions, so the length is capped before it is narrowed.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFFF));
  while (p < text.size()) {
    const auto n = static_cast<size_t>(TextCharBytes(text.data(), static_cast<int32_t>(p), length));
    if (p + n > room) break;
    p += n;
  }
  return p;
}

// The clipboard's text up to its NUL, within its block, at most 32766 bytes, with CR line ends.
bool ClipboardText(std::string* out) {
  // The clipboard must be open here. The handle stays the clipboard's property, so it is locked
  // and copied from but not freed.
  const plat::HANDLE h = plat::GetClipboardData(plat::CF_TEXT);
  const auto* p = h ? static_cast<const char*>(plat::GlobalLock(h)) : nullptr;
  if (!p) return false;
  const size_t size = plat::GlobalSize(h);
  // The search is bounded by the block size, so a block without a NUL is taken whole instead of
  // being read past its end.
  const void* nul = std::memchr(p, 0, size);
  out->assign(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size);
  plat::GlobalUnlock(h);
  if (out->size() > static_cast<size_t>(kEditMaxChars)) out->resize(CutToRoom(*out, kEditMaxInsertLength));
  NormalizeLineEnds(out->data(), 1);
  // Normalizing works in place and may leave a shorter text, so the string is cut at its new NUL.
  out->resize(std::strlen(out->c_str()));
  return true;
}

}  // namespace

void EditCopyToClipboard(EditHandle edit) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  const int32_t from = e->selStart, to = e->selEnd;
  // The bounds are copied out and the lock given up, because EditCopyText locks the record itself.
  // An empty selection leaves the clipboard as it was.
  EditUnlock(edit);
  if (from >= to || !plat::OpenClipboard(Shell().MainWindowHandle)) return;
  MemHandle block = EditCopyText(edit, from, to);
  if (block) {
    const int32_t length = to - from;
    int32_t lines = 0;
    if (const auto* t = static_cast<const char*>(MemLock(block))) {
      lines = CountLines(t);
      MemUnlock(block);
    }
    // A block that cannot grow goes with its bare CRs.
    const int32_t size = length + lines + 1;
    if (lines > 0 && MemReAlloc(block, size, kMemMovableZero)) {
      if (auto* t = static_cast<char*>(MemLock(block))) {
        CrToCrLf(t, size);
        MemUnlock(block);
      }
    }
    // Emptied once the copy exists, so running out of memory keeps the old contents. Windows also
    // expects this call before data is set, as it makes the caller's window the clipboard owner.
    plat::EmptyClipboard();
    // On success the system owns the block and it must not be freed here; on failure it is still
    // ours.
    if (!plat::SetClipboardData(plat::CF_TEXT, block)) MemFree(block);
  }
  plat::CloseClipboard();
}

int32_t EditPaste(EditHandle edit) {
  if (!EditRecordOf(edit) || !plat::OpenClipboard(Shell().MainWindowHandle)) return 0;
  const plat::HCURSOR previous = plat::SetCursor(plat::LoadCursorA(0, plat::IDC_WAIT()));
  std::string text;
  int32_t inserted = 0;
  if (ClipboardText(&text) && !text.empty()) {
    EditRecord* e = EditLock(edit);
    // The selection is about to go, so it does not count against the limit: with 32766 characters
    // and 100 of them selected, 100 bytes can be pasted.
    const int32_t kept = e->length - (e->selEnd - e->selStart);
    const size_t n = CutToRoom(text, static_cast<size_t>(std::max(kEditMaxInsertLength - kept, 0)));
    // Room is made before the selection goes, so that a paste that cannot go in changes nothing.
    if (n > 0 && EditReserve(e, EditTable::kText, kept + static_cast<int32_t>(n))) {
      // Both operations lock the record themselves. The deletion has to come first, since the
      // insertion leaves selected text in place.
      EditUnlock(edit);
      EditDeleteSelection(edit);
      EditInsertText(edit, text.data(), static_cast<int32_t>(n));
      inserted = 1;
    } else {
      EditUnlock(edit);
    }
  }
  plat::CloseClipboard();
  plat::SetCursor(previous);
  return inserted;
}

// Gathers the style into a temporary style, reads the requested records from it and frees it at
// the end. Each output pointer may be null. The result has a bit left for each property that no
// compared entry changes; a missing record gives 0.
uint32_t EditSelectionStyle(EditHandle edit, EditFontRecord* font, ParagraphFormat* paragraph,
                            EditFieldRecord* field) {
  EditTablesLock e(edit);
  if (!e) return 0;
  EditRecord* r = e.get();
  const uint16_t slot = r->fileSlot;
  const bool empty = r->selStart == r->selEnd;
  int32_t p = EditSelectionAnchor(r);
  // An anchor at the selection end lies behind the last selected character: for 4 to 9 it steps
  // from 9 back to 8.
  if (!empty && p == r->selEnd) --p;
  p = std::clamp<int32_t>(p, 0, r->length);
  const int32_t temporary = StyleNew(0, slot);
  uint16_t entryStyle = 0;
  if (empty && r->pendingActive) {
    if (temporary) {
      MergeStyle(1, temporary, slot);
      // Set items are numbered from 1, and their styles are merged one by one on top of style 1.
      const int32_t count = SetCount(r->pendingStyles);
      for (int32_t i = 1; i <= count; ++i) MergeStyle(SetItemAt(r->pendingStyles, static_cast<uint32_t>(i)), temporary, slot);
    }
  } else if (r->styleCount > 0) {
    // With an empty selection the character before the caret, unless the caret starts a paragraph.
    int32_t at = p;
    if (empty && at > 0 && r->text[at - 1] != '\r') --at;
    entryStyle = r->styles[std::clamp(StyleEntryAt(r, at), 0, r->styleCount - 1)].style;
    if (temporary) MergeStyle(entryStyle, temporary, slot);
  }
  // Without a temporary style the entry's own style is read directly; with pending styles that
  // leaves 0.
  const int32_t style = temporary ? temporary : entryStyle;
  if (field) *field = EditFieldRecord{r->background, r->drawMode, r->lineSpacing};
  if (font) {
    *font = EditFontRecord{};
    font->valueOption = StyleValueOption(style, slot);
    StyleFontName(style, slot, font->face, sizeof font->face);
    font->pointSize = static_cast<uint16_t>(std::clamp(StylePointSize(style, slot), 0, 65535));
    font->fontFlags = StyleFontFlags(style, slot);
    font->textColour = StyleTextColour(style, slot);
  }
  if (paragraph) {
    ParagraphFormatAt(r, p, paragraph);
    if (const MemHandle stops = paragraph->tabStops) {
      const void* bytes = MemLock(stops);
      // The caller gets its own copy of the tab stops, so the result does not depend on the block
      // that ParagraphFormatAt named. If the lock fails there are no tab stops.
      paragraph->tabStops = bytes ? MemNewCopy(bytes, MemSize(stops)) : 0;
      MemUnlock(stops);
    }
  }
  uint32_t mask = kEqualEverywhere;
  if (!empty && r->styleCount > 0) {
    const int32_t first = std::clamp(StyleEntryAt(r, r->selStart), 0, r->styleCount - 1);
    // Entries are compared with the one holding the selection start, up to the selection end. For
    // 4 to 9 with entries at 0, 6 and 9, just the one at 6 is compared with the one at 0. A
    // cleared bit stays cleared.
    for (int32_t i = first + 1; i < r->styleCount && r->styles[i].first < r->selEnd; ++i)
      mask &= ~CompareStyles(r->styles[first].style, slot, r->styles[i].style, slot);
  }
  if (temporary) StyleFree(temporary, slot);
  return mask;
}
