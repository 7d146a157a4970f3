// The scroll bar of fixed-height edit fields.
#include "text/editscroll.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/mem32_w.h"
#include "display/services.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "shell/services.h"
#include "text/editlayout.h"
#include "text/editsel.h"

namespace {

// Hangs a scroll bar on a fixed-height field through a ScrollAttachment whose block stays locked
// on the record. Once the range is updated, view spans the whole text, and heightAdjust, negative
// when text is hidden, is added to its height to get the height shown. Scrolling code sets the
// bar's position with notification; ScrollBarNotify then moves dest and the line table by the
// distance from lastPosition and has the area repainted, so line tops read before a scroll are
// stale after it. Coordinates are summed in 64 bits and pinned to 32.
int32_t Pin(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ViewHeight(const EditRecord* e) { return Pin(int64_t{e->view.bottom} - e->view.top); }

// The laid-out text's height, from the destination's top to the sentinel line's top.
int32_t TextHeight(EditRecord* e) {
  EditTablesHeld held(e);
  return Pin(int64_t{e->lines[std::max<int32_t>(e->lineCount, 0)].top} - e->dest.top);
}


// Moves the position by d pixels with notification.
void ScrollBy(EditRecord* e, int32_t d) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a || d == 0) return;
  Shell().ScrollBarSetPosition(a->bar, Pin(int64_t{Shell().ScrollBarGetPosition(a->bar)} + d), 1);
}

}  // namespace

// ---- on a locked header -----------------------------------------------------------------------------------

ScrollAttachment* ScrollOf(const EditRecord* e) {
  return e && e->scrollHandle ? static_cast<ScrollAttachment*>(e->scroll) : nullptr;
}

int32_t ScrollAdjust(const EditRecord* e) {
  const ScrollAttachment* a = ScrollOf(e);
  return a ? a->heightAdjust : 0;
}

plat::RECT VisibleRect(const EditRecord* e) {
  if (!e) return plat::RECT{};
  plat::RECT r = e->view;
  // With a view from 100 to 400 and an adjust of -150 the visible part is 100 to 250.
  r.bottom = Pin(int64_t{r.bottom} + ScrollAdjust(e));
  return r;
}

void MarkScrollChanged(EditRecord* e) {
  if (ScrollAttachment* a = ScrollOf(e)) a->changed = 1;
}

void EditSetWindowLocked(EditRecord* e, plat::HWND window) {
  if (!e) return;
  e->window = window;
  if (ScrollAttachment* a = ScrollOf(e)) Shell().ScrollBarSetOwner(a->bar, window);
}

int32_t ScrollPositionOf(const EditRecord* e) {
  const ScrollAttachment* a = ScrollOf(e);
  return a ? Shell().ScrollBarGetPosition(a->bar) : 0;
}

void PlaceScrollBar(EditRecord* e) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  // The bar reaches one pixel above and one below the visible part: a visible height of 150 gives
  // a bar of 152.
  const int32_t height = std::max(Pin(int64_t{ViewHeight(e)} + a->heightAdjust + 2), 1);
  Shell().ScrollBarSetRect(a->bar, e->view.right, Pin(int64_t{e->view.top} - 1), kEditScrollBarWidth, height);
}

int32_t ScrollingNeeded(const EditRecord* e) {
  const ScrollAttachment* a = ScrollOf(e);
  if (!e || !e->fixedHeight || !a || a->heightAdjust >= 0) return 0;
  EditRecord* m = const_cast<EditRecord*>(e);
  // Counted from view.top, not dest.top, so the answer does not change as the text scrolls. A 300
  // pixel text in a view from 100 to 400 ends at 400, past a visible bottom of 250.
  const int64_t textBottom = int64_t{e->view.top} + TextHeight(m);
  return textBottom >= int64_t{e->view.bottom} + a->heightAdjust ? 1 : 0;
}

void SetScrollHeight(EditRecord* e, int32_t h) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  h = std::max(h, 1);
  a->heightAdjust = Pin(int64_t{h} - ViewHeight(e));
  // A view 300 high shown 120 high gives an adjust of -180 and a range of 181, one for each offset
  // from 0 to 180.
  if (a->heightAdjust < 0)
    Shell().ScrollBarSetRange(a->bar, Pin(1 - int64_t{a->heightAdjust}), 1, h, kScrollStepMin, kScrollStepMax);
  PlaceScrollBar(e);
  if (e->view.top > e->dest.top) {
    // The text is already scrolled by this much. The position is set without notification and
    // lastPosition matches it, so the lines do not move a second time.
    const int32_t position = Pin(int64_t{e->view.top} - e->dest.top);
    a->lastPosition = position;
    Shell().ScrollBarSetPosition(a->bar, position, 0);
  }
  Shell().ScrollBarSetVisible(a->bar, ScrollingNeeded(e));
}

void UpdateScrollRange(EditRecord* e) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  // Read before view.bottom changes, then used to set the adjust anew so the visible height holds:
  // 120 visible over a text grown to 340 gives -220.
  const int32_t visible = std::max(Pin(int64_t{ViewHeight(e)} + a->heightAdjust), 1);
  int32_t height;
  {
    EditTablesHeld held(e);
    height = Pin(int64_t{e->lines[std::max<int32_t>(e->lineCount, 0)].top} - e->lines[0].top);
  }
  e->view.bottom = Pin(int64_t{e->view.top} + height);
  a->heightAdjust = Pin(int64_t{visible} - height);
  const int32_t lines = a->heightAdjust < 0 ? Pin(1 - int64_t{a->heightAdjust}) : 0;
  Shell().ScrollBarSetRange(a->bar, lines, 1, visible, kScrollStepMin, kScrollStepMax);
}

void ScrollLineIntoView(EditRecord* e, int32_t line) {
  if (!ScrollOf(e)) return;
  EditTablesHeld held(e);
  if (e->lineCount <= 0) return;
  line = std::clamp<int32_t>(line, 0, e->lineCount - 1);
  const int32_t visibleBottom = VisibleRect(e).bottom;
  // first is the topmost line not cut by the upper edge, last the lowest that begins above the
  // visible bottom.
  int32_t first = 0;
  while (first + 1 < e->lineCount && e->lines[first].top < e->view.top) ++first;
  int32_t last = first;
  while (last + 1 < e->lineCount && e->lines[last + 1].top < visibleBottom) ++last;
  int64_t d = 0;
  if (line < first) {
    d = int64_t{e->lines[line].top} - e->lines[first].top;
  } else if (line > last) {
    // Here bottoms are matched, each read as the next line's top; line + 1 may be the sentinel.
    d = int64_t{e->lines[line + 1].top} - e->lines[last + 1].top;
  }
  ScrollBy(e, Pin(d));
}

int32_t ScrollToSelectionLocked(EditRecord* e) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return 0;
  a->changed = 0;
  // The end that moves is followed: for a selection 5 to 12 anchored at 5 that is 12, anchored at
  // 12 it is 5.
  const int32_t p = e->selStart != e->selEnd && e->anchorStart == e->selStart ? e->selEnd : e->selStart;
  plat::RECT caret{};
  EditCaretRect(e, p, &caret, 0);
  const plat::RECT visible = VisibleRect(e);
  // A caret that begins in the visible part is judged by its middle: with a bottom edge of 200, a
  // caret from 190 to 206 counts as seen and one from 196 to 212 makes the text scroll.
  int32_t probe;
  if (caret.top < visible.top) {
    probe = caret.top;
  } else if (caret.top < visible.bottom) {
    probe = Pin((int64_t{caret.top} + caret.bottom) / 2);
  } else {
    probe = caret.bottom;
  }
  if (probe >= visible.top && probe < visible.bottom) return 0;
  ScrollLineIntoView(e, EditLineOfChar(e, p));
  UpdateCaretLocked(e);
  return 1;
}

void PageScroll(EditRecord* e, int32_t n) {
  ScrollAttachment* a = ScrollOf(e);
  if (!a || n == 0) return;
  // One page is the visible height, and a negative n goes up: -2 pages of 150 give -300.
  ScrollBy(e, Pin(int64_t{n} * (int64_t{ViewHeight(e)} + a->heightAdjust)));
  // The caret goes to the first line now visible.
  EditTablesHeld held(e);
  int32_t line = 0;
  while (line + 1 < e->lineCount && e->lines[line].top < e->view.top) ++line;
  const int16_t first = static_cast<int16_t>(std::clamp<int32_t>(e->lines[line].first, 0, e->length));
  e->selStart = e->selEnd = e->anchorStart = e->anchorEnd = first;
  UpdateCaretLocked(e);
}

// ---- the notification -------------------------------------------------------------------------------------

void ScrollBarNotify(uint32_t, int32_t position, int32_t tracking, uint32_t edit) {
  EditHeaderLock locked(edit);
  EditRecord* e = locked.get();
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  const int32_t d = Pin(int64_t{position} - a->lastPosition);
  if (d == 0) return;
  if (e->window && !plat::IsWindow(e->window)) EditSetWindowLocked(e, Display().PresentationWindowHandle);
  if (!e->window) return;
  plat::HDC taken = 0;
  // A DC is borrowed only when the record has none. The early returns all come before this, so a
  // borrowed DC reaches its release below.
  if (!e->operationDC) {
    taken = plat::GetDC(e->window);
    e->operationDC = taken;
  }
  // dest follows the absolute position, while the lines below move by the difference d; the two
  // agree as long as lastPosition is the offset the lines have now.
  e->dest.top = Pin(int64_t{e->view.top} - position);
  e->dest.bottom = Pin(int64_t{e->dest.top} + ViewHeight(e));
  {
    EditTablesHeld held(e);
    // The sentinel moves too, because its top is the text's bottom.
    for (int32_t i = 0; i <= e->lineCount; ++i) {
      e->lines[i].top = Pin(int64_t{e->lines[i].top} - d);
      e->lines[i].baseline = Pin(int64_t{e->lines[i].baseline} - d);
    }
  }
  const plat::RECT area{e->view.left, e->view.top, Pin(int64_t{e->view.right} + kEditScrollBarWidth),
                        VisibleRect(e).bottom};
  if (e->invalidateHook) {
    e->invalidateHook(edit, e->invalidateData, &area);
  } else {
    Display().InvalidateWindowArea(&area, 2);
  }
  if (tracking && Shell().MouseStillDown()) Display().RepaintNow();
  if (taken) {
    e->operationDC = 0;
    plat::ReleaseDC(e->window, taken);
  }
  // Without a window the return above leaves this alone, so the next notification covers the
  // missed distance too.
  a->lastPosition = position;
}

// ---- public operations ------------------------------------------------------------------------------------

ScrollAttachment* EditAttachScrollBar(EditHandle edit, int32_t height, const StoredScrollValues* stored) {
  EditHeaderLock locked(edit);
  EditRecord* e = locked.get();
  if (!e) return nullptr;
  if (ScrollAttachment* a = ScrollOf(e)) return a;
  const MemHandle h = MemAlloc(sizeof(ScrollAttachment), kMemMovableZero);
  // The block stays locked until EditDetachScrollBar, since e->scroll points into it.
  auto* a = h ? static_cast<ScrollAttachment*>(MemLock(h)) : nullptr;
  if (!a) {
    if (h) MemFree(h);
    return nullptr;
  }
  *a = ScrollAttachment{};
  if (stored) {
    a->heightAdjust = stored->heightAdjust;
    a->flag = stored->flag;
    a->lastPosition = stored->position;
  }
  a->bar = Shell().ScrollBarCreate(e->window, 0, 0, 0, 0, ScrollBarNotify, edit, edit,
                                   Shell().GetScrollBarLook() != 0 ? 1 : 0);
  if (!a->bar) {
    MemUnlock(h);
    MemFree(h);
    return nullptr;
  }
  // These are set before SetScrollHeight, which finds the attachment through the record.
  e->scrollHandle = h;
  e->scroll = a;
  // SetScrollHeight takes the view height off again: a stored adjust of -180 in a view 300 high
  // goes in as 120 and comes out as -180.
  SetScrollHeight(e, stored ? Pin(int64_t{stored->heightAdjust} + ViewHeight(e)) : height);
  return a;
}

void EditDetachScrollBar(EditHandle edit) {
  EditHeaderLock locked(edit);
  EditRecord* e = locked.get();
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  // The bar goes first, while the block that holds its handle is still there.
  Shell().HandleFree(a->bar);
  MemUnlock(e->scrollHandle);
  MemFree(e->scrollHandle);
  e->scrollHandle = 0;
  e->scroll = nullptr;
  e->dest.top = e->view.top;
  e->dest.bottom = e->view.bottom;
  // The lines still carry the scrolled tops, so they are all to be laid out again from the reset
  // dest.
  e->relayoutFrom = kRelayoutAll;
}

int32_t EditHasScrollBar(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e && e->fixedHeight && ScrollOf(e) ? 1 : 0;
}

int32_t EditScrollBarWidth(EditHandle edit) { return EditHasScrollBar(edit) ? kEditScrollBarWidth : 0; }

int32_t EditIsScrolling(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e && e->fixedHeight ? 1 : 0;
}

int32_t EditGetScrollAdjust(EditHandle edit) { return ScrollAdjust(EditRecordOf(edit)); }

void EditSetScrollAdjust(EditHandle edit, int32_t value) {
  // Stores the number alone; the bar's range, place and visibility stay as they were.
  if (ScrollAttachment* a = ScrollOf(EditRecordOf(edit))) a->heightAdjust = value;
}

void EditViewRectWithScroll(EditHandle edit, plat::RECT* out) {
  const EditRecord* e = EditRecordOf(edit);
  if (!out) return;
  *out = VisibleRect(e);
  if (ScrollOf(e)) out->right = Pin(int64_t{out->right} + kEditScrollBarWidth);
}

void EditSetViewFromFrame(EditHandle edit, const plat::RECT& frame) {
  EditRecord* e = EditRecordOf(edit);
  if (!e) return;
  plat::RECT view = frame;
  if (ScrollOf(e)) view.right = Pin(int64_t{view.right} - kEditScrollBarWidth);
  // The reverse of EditViewRectWithScroll: a frame bottom of 250 with an adjust of -150 gives a
  // view bottom of 400.
  view.bottom = Pin(int64_t{view.bottom} - ScrollAdjust(e));
  e->view = view;
}

int32_t EditScrollPosition(EditHandle edit) { return ScrollPositionOf(EditRecordOf(edit)); }

void EditSetScrollPosition(EditHandle edit, int32_t position) {
  if (ScrollAttachment* a = ScrollOf(EditRecordOf(edit))) Shell().ScrollBarSetPosition(a->bar, position, 1);
}

void EditScrollBarRect(EditHandle edit, plat::RECT* out) {
  if (!out) return;
  *out = plat::RECT{0, 0, 0, 0};
  if (ScrollAttachment* a = ScrollOf(EditRecordOf(edit))) Shell().ScrollBarGetRect(a->bar, out);
}

void EditDrawScrollBar(EditHandle edit, plat::HDC dc) {
  const EditRecord* e = EditRecordOf(edit);
  ScrollAttachment* a = ScrollOf(e);
  if (!a) return;
  Shell().ScrollBarSetVisible(a->bar, ScrollingNeeded(e));
  Shell().ScrollBarDraw(a->bar, dc);
}

int32_t EditScrollToSelection(EditHandle edit) {
  EditHeaderLock e(edit);
  return e ? ScrollToSelectionLocked(e.get()) : 0;
}

int32_t EditScrollBarMouseDown(EditHandle edit, plat::HDC dc, int32_t x, int32_t y) {
  if (!dc) return 0;
  EditHeaderLock locked(edit);
  EditRecord* e = locked.get();
  ScrollAttachment* a = ScrollOf(e);
  if (!a || !ScrollingNeeded(e)) return 0;
  const plat::HDC saved = e->operationDC;
  // ScrollBarNotify finds this DC on the record and borrows none; the old one goes back before
  // returning.
  e->operationDC = dc;
  const int32_t before = Shell().ScrollBarGetPosition(a->bar);
  const int32_t answer = Shell().ScrollBarMouseDown(a->bar, x, y);
  const int32_t after = Shell().ScrollBarGetPosition(a->bar);
  if (after != before) {
    // A line cut at the edge the text moved towards comes fully into view.
    EditTablesHeld held(e);
    const plat::RECT visible = VisibleRect(e);
    if (after < before) {
      const int32_t line = EditLineAtY(e, visible.top);
      // A line top of 92 under a visible top of 100 scrolls by -8.
      if (e->lines[line].top < visible.top) ScrollBy(e, Pin(int64_t{e->lines[line].top} - visible.top));
    } else {
      const int32_t line = EditLineAtY(e, visible.bottom - 1);
      const int32_t bottom = e->lines[std::min<int32_t>(line + 1, e->lineCount)].top;
      if (bottom > visible.bottom) ScrollBy(e, Pin(int64_t{bottom} - visible.bottom));
    }
  }
  e->operationDC = saved;
  return answer;
}

void EditSetWindow(EditHandle edit, plat::HWND window) { EditSetWindowLocked(EditRecordOf(edit), window); }

void EditSetInvalidateHook(EditHandle edit, EditInvalidateHook hook, void* data) {
  if (EditRecord* e = EditRecordOf(edit)) {
    e->invalidateHook = hook;
    e->invalidateData = hook ? data : nullptr;
  }
}

void EditSetInvalidateHookData(EditHandle edit, void* data) {
  EditRecord* e = EditRecordOf(edit);
  // Data is kept only along with a hook; clearing the hook clears it.
  if (e && e->invalidateHook) e->invalidateData = data;
}
