// Typing, keys, mouse selection, the highlight, the caret and activation of edit records.
#include "text/editsel.h"

#include <algorithm>

#include "base/dll_w.h"
#include "base/fspglue.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/cursorzone.h"
#include "platform/caret.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shell/services.h"
#include "text/editbuf.h"
#include "text/editlayout.h"
#include "text/editscroll.h"
#include "text/wordbreak.h"

namespace {

// A typed double-byte character arrives as two character messages: the lead byte waits here.
struct DoubleByteInput {
  // Holds the lead byte, then the trail byte. The third byte stays 0, so the pair is also a
  // terminated string.
  char bytes[3] = {};
  bool leadPending = false;
  // Next free index in bytes: 1 while a lead byte waits, 0 otherwise.
  int32_t count = 0;
};
DoubleByteInput g_input;

struct CaretOwner {
  // Window zero means that no caret is on record. The position below is in window coordinates,
  // with the display's scroll offset already taken off.
  plat::HWND window = 0;
  int32_t x = 0, y = 0;
};
CaretOwner g_caret;

struct InputMethod {
  // At most one of loaded and failed is set. Either one stops further load attempts until
  // ResetEditInputState clears both.
  bool loaded = false;
  bool failed = false;
  plat::HMODULE module = 0;
  DllProcRecord enable;
};
InputMethod g_ime;

using EnableImeProc = int32_t (*)(plat::HWND, int32_t);

// The operation DC for one public operation: the one given, else a DC of the record's window.
class OperationScope {
 public:
  // Scopes can nest: an inner scope without a DC goes on with the outer one's, while a given DC
  // replaces it until the scope ends.
  OperationScope(EditRecord* e, plat::HDC dc) : e_(e), saved_(e->operationDC) {
    if (dc) {
      e_->operationDC = dc;
    } else if (!e_->operationDC) {
      // Taken only when neither the caller nor an enclosing scope supplied a DC. The destructor
      // releases it against the same window, so the record's window must not change during the
      // scope.
      taken_ = plat::GetDC(e_->window);
      e_->operationDC = taken_;
    }
  }
  ~OperationScope() {
    // Puts the earlier DC back before the release, so the record is not left holding a DC that has
    // been returned.
    e_->operationDC = saved_;
    if (taken_) plat::ReleaseDC(e_->window, taken_);
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  EditRecord* e_;
  plat::HDC saved_;
  plat::HDC taken_ = 0;
};

// A public operation's lock of the header.

int16_t To16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, 0, kEditMaxChars)); }

bool FieldNeedsScrolling(const EditRecord* e) { return ScrollOf(e) && ScrollingNeeded(e); }

// Keys that move towards the end of the text. With Shift they decide which bound of an empty
// selection starts to move.
bool Extends(uint32_t key) { return key == kKeyRight || key == kKeyDown || key == kKeyPageDown || key == kKeyEnd; }

int32_t LineStart(EditRecord* e, int32_t line) {
  EditTablesHeld held(e);
  // The line index may equal lineCount, so the table needs one entry behind the last line. Its
  // offset is then held to the text length.
  return std::clamp<int32_t>(e->lines[std::clamp<int32_t>(line, 0, e->lineCount)].first, 0, e->length);
}

// The first line at or below the visible top.
int32_t FirstVisibleLine(EditRecord* e) {
  EditTablesHeld held(e);
  const int32_t top = e->view.top;
  int32_t line = 0;
  while (line + 1 < e->lineCount && e->lines[line].top < top) ++line;
  return line;
}

void LoadInputMethodLibrary() {
  // One attempt only, whether it worked or not, so later activations do not search the disk again.
  if (g_ime.loaded || g_ime.failed) return;
  FileSpec* spec = NewFileSpec();
  bool ok = spec && Shell().SpecSetSystemFolder(spec) == 0 && FileSpecSetName(spec, "WINNLS.DLL") == 0;
  if (ok) g_ime.module = DllLoadFromSpec(spec);
  ok = ok && g_ime.module && DllBindProc(&g_ime.enable, g_ime.module, "WINNLSEnableIME") == 0;
  if (spec) FileSpecFree(spec);
  if (!ok) {
    // The module can be loaded and still lack the procedure. It is freed before the record is
    // wiped, because the wipe drops the handle.
    if (g_ime.module) DllFree(g_ime.module);
    g_ime = InputMethod{};
    g_ime.failed = true;
    return;
  }
  g_ime.loaded = true;
}

}  // namespace

// ---- the caret --------------------------------------------------------------------------------------------

void CaretShow(plat::HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
  // CreateCaret replaces whatever caret existed and leaves the new one hidden. It is therefore
  // placed first and shown afterwards, and does not flash at an old position.
  plat::CreateCaret(window, 0, width, height);
  plat::SetCaretPos(x, y);
  plat::ShowCaret(window);
  g_caret = CaretOwner{window, x, y};
}

plat::HWND CaretOwnerWindow() { return g_caret.window; }

void EditDestroyCaret(EditRecord* e) {
  if (!e || !e->caretShown) return;
  // If another window is on record as the owner, this record's caret has already been replaced,
  // and destroying now would remove the other window's caret.
  if (g_caret.window == e->window || !g_caret.window) plat::DestroyCaret();
  g_caret = CaretOwner{};
  e->caretShown = 0;
}

void UpdateCaretLocked(EditRecord* e) {
  if (!e) return;
  // The old caret goes first, so each early return below leaves the record without one. A caret
  // needs an active record, an empty selection and a live window.
  EditDestroyCaret(e);
  if (!e->active || e->selStart != e->selEnd || !e->window || !plat::IsWindow(e->window)) return;
  plat::RECT caret{};
  EditCaretRect(e, e->selStart, &caret, 0);
  const plat::RECT visible = VisibleRect(e);
  // A caret scrolled out of the field is not shown, and one that is partly visible gets shorter:
  // from 90 to 106 with the visible top at 100 leaves a height of 6.
  if (!plat::IntersectRect(&caret, &caret, &visible)) return;
  int32_t dx = 0, dy = 0;
  // Record coordinates become window coordinates by taking off the display's scroll offset.
  Display().GetScrollOffset(&dx, &dy);
  CaretShow(e->window, caret.left - dx, caret.top - dy, 1, caret.bottom - caret.top);
  e->caretShown = 1;
}

void EditUpdateCaret(EditHandle edit) {
  EditHeaderLock e(edit);
  if (e) UpdateCaretLocked(e.get());
}

// ---- the highlight ----------------------------------------------------------------------------------------

void InvertRangeLocked(EditRecord* e, int32_t from, int32_t to, int32_t mode) {
  if (!e || !e->operationDC) return;
  // Clamping lets callers pass kTextEnd or stale offsets. An empty or reversed range draws
  // nothing.
  from = std::clamp<int32_t>(from, 0, e->length);
  to = std::clamp<int32_t>(to, 0, e->length);
  if (from >= to) return;
  // Kept and put back around RangeRects, so that measuring the highlight cannot change on which
  // line the caret stands.
  const uint32_t lineEnd = e->caretAtLineEnd;
  plat::RECT rects[3];
  const int32_t n = RangeRects(e, from, to, mode & kInvertGapFrom ? 1 : 0, mode & kInvertGapTo ? 1 : 0, e->dest.left,
                               e->dest.right, rects);
  e->caretAtLineEnd = lineEnd;
  // Clipping is needed only while the text is taller than the field. Without it, lines scrolled
  // out of sight would be inverted outside the field.
  const bool clip = ScrollAdjust(e) < 0;
  const plat::RECT visible = VisibleRect(e);
  for (int32_t i = 0; i < n; ++i) {
    plat::RECT r = rects[i];
    if (clip && !plat::IntersectRect(&r, &r, &visible)) continue;
    // Inverting twice restores the pixels, so the same call both draws and removes a highlight.
    // Callers must keep track of which of the two they are doing.
    plat::InvertRect(e->operationDC, &r);
  }
}

void EditInvertRange(EditHandle edit, plat::HDC dc, int32_t from, int32_t to) {
  EditHeaderLock e(edit);
  // A DC is required here; unlike the other operations, this one does not fall back to the
  // window's.
  if (!e || !dc) return;
  OperationScope op(e.get(), dc);
  InvertRangeLocked(e.get(), from, to, kInvertGapFrom);
}

// ---- the selection ----------------------------------------------------------------------------------------

void SetSelectionLocked(EditRecord* e, int32_t start, int32_t end) {
  if (!e) return;
  // Selecting everything in an inactive record only stores the bounds. The highlight appears when
  // EditSetActive turns the record on.
  if (!e->active && start == 0 && end >= e->length) {
    e->selStart = 0;
    e->selEnd = e->length;
    return;
  }
  start = std::clamp<int32_t>(start, 0, e->length);
  // The lower limit is start, so a reversed pair gives an empty selection: (8, 3) becomes (8, 8).
  end = std::clamp<int32_t>(end, start, e->length);
  const int32_t os = e->selStart, oe = e->selEnd;
  e->selStart = To16(start);
  e->selEnd = To16(end);
  // An inactive record shows neither highlight nor caret, so there is nothing on the screen to
  // bring up to date.
  if (!e->active) return;
  // Only what changed is inverted, so the highlight never flickers. Both ends use the same gap rule, so
  // that inverted pieces meet exactly where a fresh highlight would run through.
  if (os == oe) {
    // The old selection was empty and had no highlight to remove, so the new range is drawn whole.
    InvertRangeLocked(e, start, end, 0);
  } else if (start == end || end <= os || start >= oe) {
    // The ranges share nothing, or the new one is empty: the old highlight is removed and the new
    // one drawn.
    InvertRangeLocked(e, os, oe, 0);
    InvertRangeLocked(e, start, end, 0);
  } else {
    // The ranges overlap, so only the pieces between old and new bounds change. From 3..8 to
    // 5..10, 8..10 is inverted on and 3..5 off, while 5..8 is left alone.
    InvertRangeLocked(e, std::min(oe, end), std::max(oe, end), 0);
    InvertRangeLocked(e, std::min(os, start), std::max(os, start), 0);
  }
  UpdateCaretLocked(e);
}

void EditSetSelection(EditHandle edit, int32_t start, int32_t end) {
  EditHeaderLock e(edit);
  if (!e) return;
  OperationScope op(e.get(), 0);
  SetSelectionLocked(e.get(), start, end);
}

int32_t EditSelectionAnchor(const EditRecord* e) {
  // The fixed end is the anchor that still coincides with a bound. With selection 4..9 and both
  // anchors at 9, the start does not match but the end does, so 9 stays and 4 moves. If neither
  // matches, the start counts as fixed.
  if (e->anchorStart == e->selStart) return e->anchorStart;
  if (e->anchorEnd == e->selEnd) return e->anchorEnd;
  return e->selStart;
}

// ---- activation -------------------------------------------------------------------------------------------

void EditSetActive(EditHandle edit, plat::HDC dc, int32_t flag) {
  EditHeaderLock e(edit);
  if (!e) return;
  EditRecord* r = e.get();
  OperationScope op(r, dc);
  const uint32_t on = flag ? 1 : 0;
  if (on && r->sourcePlatform != 1) {
    // From the first activation on the Windows font metrics apply.
    r->sourcePlatform = 1;
    // The change of metrics makes existing line measurements stale, so the whole text is marked
    // for a new layout.
    r->relayoutFrom = kRelayoutAll;
  }
  // Inverted only when the state really changes; a second activation would otherwise wipe out the
  // highlight it should keep.
  if (on != r->active) InvertRangeLocked(r, r->selStart, r->selEnd, 0);
  r->active = on;
  // Must follow the assignment above, since the caret update reads the active flag.
  UpdateCaretLocked(r);
  if (DoubleByteFlag) {
    LoadInputMethodLibrary();
    if (g_ime.loaded)
      if (auto enable = reinterpret_cast<EnableImeProc>(DllBoundProc(&g_ime.enable))) enable(0, static_cast<int32_t>(on));
  }
}

int32_t InputMethodLibraryFailed() { return g_ime.failed ? 1 : 0; }

void ResetEditInputState() {
  g_input = DoubleByteInput{};
  g_caret = CaretOwner{};
  // Freed before the record is cleared. The cleared failure flag also lets the next activation try
  // to load again.
  if (g_ime.module) DllFree(g_ime.module);
  g_ime = InputMethod{};
}

// ---- typing -----------------------------------------------------------------------------------------------

void EditDeleteSelection(EditHandle edit) { EditReplaceSelection(edit, nullptr, 0); }

void EditReplaceSelection(EditHandle edit, const char* chars, int32_t count) {
  EditHeaderLock e(edit);
  if (!e) return;
  OperationScope op(e.get(), 0);
  // The deletion comes first and leaves an insertion point. A null pointer or a count of zero or
  // less ends the operation there.
  DeleteSelectionLocked(e.get());
  if (chars && count > 0) InsertAtSelection(e.get(), chars, count);
}

int32_t EditCharInput(EditHandle edit, plat::HDC dc, uint32_t character) {
  // Only the low byte counts. Backspace (8) is refused here along with other control codes;
  // EditKey handles it.
  const uint32_t c = character & 0xFF;
  if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return 0;
  EditHeaderLock e(edit);
  if (!e) return 0;
  EditRecord* r = e.get();
  ResetCursor();
  OperationScope op(r, dc);
  r->caretAtLineEnd = 0;
  // The selection goes as soon as a lead byte arrives, before there is anything to insert. The
  // trail byte's message then finds an empty selection.
  DeleteSelectionLocked(r);
  const char ch = static_cast<char>(c);
  if (!DoubleByteFlag) {
    InsertAtSelection(r, &ch, 1);
  } else if (!g_input.leadPending) {
    g_input.bytes[0] = ch;
    g_input.bytes[1] = 0x60;  // a stand-in trail byte, to ask how long the character is
    g_input.bytes[2] = 0;
    // A length of 2 means that the byte leads a pair. It waits in g_input and the text gets
    // nothing yet, though the call still returns 1.
    if (TextCharBytes(g_input.bytes, 0, 2) == 2) {
      g_input.leadPending = true;
      g_input.count = 1;
    } else {
      InsertAtSelection(r, &ch, 1);
    }
  } else {
    g_input.bytes[g_input.count++] = ch;
    if (g_input.count >= 2) {
      // Both bytes go in with one call, so the text does not hold half a character in between.
      InsertAtSelection(r, g_input.bytes, 2);
      g_input = DoubleByteInput{};
    }
  }
  MarkScrollChanged(r);
  return 1;
}

// ---- keys -------------------------------------------------------------------------------------------------

int32_t EditKeyTarget(EditRecord* e, int32_t p, uint32_t key, bool ctrl, bool extending) {
  // Keeps the line table and the text pointer below usable through the whole calculation.
  EditTablesHeld held(e);
  const int32_t length = e->length;
  p = std::clamp<int32_t>(p, 0, length);
  const char* t = e->text;
  switch (key) {
    case kKeyPageUp:
    case kKeyPageDown: {
      // PageScroll also moves the caret. The bounds and anchors are saved and put back, so the
      // caller alone decides how the selection changes.
      const int16_t ss = e->selStart, se = e->selEnd, as = e->anchorStart, ae = e->anchorEnd;
      PageScroll(e, key == kKeyPageDown ? 1 : -1);
      const int32_t target = LineStart(e, FirstVisibleLine(e));
      e->selStart = ss;
      e->selEnd = se;
      e->anchorStart = as;
      e->anchorEnd = ae;
      return target;
    }
    case kKeyEnd: {
      if (ctrl) return kTextEnd;
      const int32_t line = EditLineOfChar(e, p);
      if (line + 1 >= e->lineCount) return length;
      // One position before the next line's start: with lines starting at 0 and 12, End on the
      // first gives 11. The maximum keeps the answer from falling before the line itself.
      return std::max(LineStart(e, line + 1) - 1, LineStart(e, line));
    }
    case kKeyHome:
      return ctrl ? 0 : LineStart(e, EditLineOfChar(e, p));
    case kKeyLeft:
      if (!ctrl) return p > 0 ? TextPrevChar(t, 0, p) : 0;
      if (DoubleByteFlag) return PrevWordBreak(t, p, length, 0, 0);
      while (p > 0 && static_cast<unsigned char>(t[p - 1]) <= ' ') --p;
      // In "one two" from position 4, the blank is skipped back to 3 and the word start found from
      // there is 0.
      return EditWordBoundary(e, p, 1, 1);
    case kKeyRight: {
      // Without Shift a selection collapses after its end; a bound that Shift moves steps from itself.
      const int32_t from = extending ? p : e->selEnd;
      // With 2..5 selected and no Shift, a single-byte character at 5 gives 6. The step is a whole
      // character, so a double-byte one is not split.
      if (!ctrl) return from < length ? from + TextCharBytes(t, from, length) : length;
      int32_t q;
      if (DoubleByteFlag) {
        q = NextWordBreak(t, p, length, 2);
      } else {
        // The start of the next word: over the rest of this one, then over the blanks (the mirror of Ctrl+Left).
        q = EditWordBoundary(e, p, 0, 1);
        while (q < length && static_cast<unsigned char>(t[q]) <= ' ') ++q;
      }
      // If no further word was found the position has not moved, and the key goes to the end of
      // the text.
      return q == p ? length : q;
    }
    case kKeyUp:
    case kKeyDown: {
      plat::RECT caret{};
      EditCaretRect(e, p, &caret, 0);
      // Up on the first line and Down on the last stay on that line. The inner maximum keeps the
      // clamp's limits in order when there are no lines.
      const int32_t line = std::clamp<int32_t>(EditLineOfChar(e, p) + (key == kKeyDown ? 1 : -1), 0,
                                               std::max<int32_t>(e->lineCount - 1, 0));
      // Aims at the caret's x on the target line, so the column is kept by pixels rather than by
      // character count.
      return PointToChar(e, caret.left, e->lines[line].top, 1, nullptr);
    }
    default:
      return p;
  }
}

void EditNavigationKey(EditRecord* e, uint32_t key, bool shift, bool ctrl) {
  if (!shift) {
    const int32_t t = EditKeyTarget(e, e->selStart, key, ctrl, false);
    SetSelectionLocked(e, t, t);
    return;
  }
  const int32_t fixed = EditSelectionAnchor(e);
  // With 4..9 anchored at 4, Left pulls the end back; anchored at 9, Right pulls the start
  // forward. An empty selection has both bounds at the anchor, so the key's direction chooses:
  // forward moves the end, backward the start.
  const bool moveEnd = Extends(key) ? e->selStart == fixed : e->selEnd != fixed;
  int32_t start = e->selStart, end = e->selEnd;
  int32_t& moved = moveEnd ? end : start;
  moved = std::min<int32_t>(EditKeyTarget(e, moved, key, ctrl, true), e->length);
  // Copied before the swap, because moved is a reference to start or end and would then name the
  // other bound.
  const int32_t bound = moved;
  // The moving bound may cross the anchor: 4..9 anchored at 4 with a target of 0 becomes 0..4,
  // with 4 still fixed.
  if (start > end) std::swap(start, end);
  e->anchorStart = e->anchorEnd = To16(fixed);
  SetSelectionLocked(e, start, end);
  // Follows the bound that moved, not the selection as a whole, which may be taller than the
  // field.
  if (FieldNeedsScrolling(e)) ScrollLineIntoView(e, EditLineOfChar(e, bound));
}

int32_t EditKey(EditHandle edit, plat::HDC dc, uint32_t key) {
  // Drops the Shift and Ctrl bits but keeps 0x10000, which sets the navigation keys and Delete
  // apart from character codes.
  const uint32_t base = key & 0x1FFFF;
  if (base >= 0x20 && base < 0x10000) return 0;
  EditHeaderLock e(edit);
  if (!e) return 0;
  EditRecord* r = e.get();
  OperationScope op(r, dc);
  EditTablesHeld held(r);
  const bool shift = (key & kKeyCodeShift) != 0, ctrl = (key & kKeyCodeCtrl) != 0;
  // Extending from a bare caret starts here, so stale anchors from an earlier selection cannot be
  // taken for the fixed end.
  if (shift && r->selStart == r->selEnd) r->anchorStart = r->anchorEnd = r->selStart;
  if (base >= kKeyPageUp && base <= kKeyDown) {
    EditNavigationKey(r, base, shift, ctrl);
  } else if (base == kKeyBackspace || base == kKeyDelete) {
    if (r->selStart == r->selEnd) {
      const int32_t p = r->selStart;
      if (base == kKeyBackspace) {
        // First looks for the previous character within the caret's line. At a line start this
        // finds nothing, and the next step searches from the start of the text to reach across the
        // line boundary.
        if (p > 0) r->selStart = To16(TextPrevChar(r->text, LineStart(r, EditLineOfChar(r, p)), p));
        if (r->selStart == p && p > 0) r->selStart = To16(TextPrevChar(r->text, 0, p));
      } else if (p < r->length) {
        r->selEnd = To16(p + TextCharBytes(r->text, p, r->length));
      }
    }
    // Backspace and Delete on a bare caret have selected one character by now, so they share this
    // path with a real selection. At the edge of the text nothing is selected and the result is 0.
    if (r->selStart != r->selEnd) {
      if (FieldNeedsScrolling(r)) ScrollLineIntoView(r, EditLineOfChar(r, r->selStart));
      DeleteSelectionLocked(r);
      UpdateCaretLocked(r);
      ResetCursor();
      return 1;
    }
  }
  if (FieldNeedsScrolling(r)) ScrollToSelectionLocked(r);
  return 0;
}

// ---- the mouse --------------------------------------------------------------------------------------------

void EditMouseDown(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t extend, int32_t word) {
  EditHeaderLock e(edit);
  if (!e) return;
  EditRecord* r = e.get();
  OperationScope op(r, dc);
  // Kept for EditMouseDrag, which goes on by words if the press did.
  r->wordSelection = word ? 1 : 0;
  const int32_t p = PointToChar(r, x, y, 1, nullptr);
  if (!extend) {
    const int32_t from = word ? EditWordBoundary(r, p, 1, 0) : p;
    const int32_t to = word ? EditWordBoundary(r, p, 0, 0) : p;
    // After a word press the anchors span the whole word, so a drag to either side keeps it
    // selected.
    r->anchorStart = To16(from);
    r->anchorEnd = To16(to);
    SetSelectionLocked(r, from, to);
    return;
  }
  // Moves the bound nearer to the click; doubling avoids a rounded midpoint. With 4..10 selected,
  // a click at 8 gives 16 > 14 and moves the end, while one at 7 is a tie and moves the start.
  if (2 * p > r->selStart + r->selEnd) {
    const int32_t start = r->selStart;
    r->anchorStart = r->anchorEnd = To16(start);
    SetSelectionLocked(r, start, word ? EditWordBoundary(r, p, 0, 0) : p);
  } else {
    const int32_t end = r->selEnd;
    r->anchorStart = r->anchorEnd = To16(end);
    SetSelectionLocked(r, word ? EditWordBoundary(r, p, 1, 0) : p, end);
  }
}

void EditMouseDrag(EditHandle edit, plat::HDC dc, int32_t x, int32_t y) {
  EditHeaderLock e(edit);
  if (!e) return;
  EditRecord* r = e.get();
  OperationScope op(r, dc);
  int32_t p = PointToChar(r, x, y, 1, nullptr);
  // The character offset found above stays valid while the lines scroll, so it need not be looked
  // up again.
  if (FieldNeedsScrolling(r)) ScrollLineIntoView(r, EditLineOfChar(r, p));
  if (r->wordSelection) p = EditWordBoundary(r, p, p < r->anchorStart ? 1 : 0, 0);
  // The anchored range is always included. With a word anchored at 4..7, dragging into the word
  // 9..12 gives 4..12, and into 0..3 gives 0..7.
  SetSelectionLocked(r, std::min<int32_t>(r->anchorStart, p), std::max<int32_t>(r->anchorEnd, p));
}
