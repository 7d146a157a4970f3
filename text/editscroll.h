// The scroll bar of a fixed-height edit field: its attachment record, how the view, the lines and the bar are
// kept in step, and scrolling on demand (the selection or a line into view, page keys).
//
// Geometry: for a scrolling field the view rectangle spans the whole laid-out text; the visible part is the
// view with its bottom moved by the height adjustment (negative while the text is taller than the field);
// the destination's top is the view's top less the scroll position; the 16-pixel bar stands right of the
// view. The bar counts in pixels (line height 1). Without an attachment every operation does nothing and the
// adjustment and width read 0.
//
// The bar itself is the shell's (Shell().ScrollBar*); its notification moves the lines without a relayout.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "text/edit.h"

constexpr int32_t kEditScrollBarWidth = 16;
constexpr int32_t kScrollStepMin = 5;
constexpr int32_t kScrollStepMax = 30;

// The attachment, one movable block locked while attached (EditRecord::scroll).
struct ScrollAttachment {
  uint32_t bar;           // the ScrollBar handle
  int32_t heightAdjust;   // visible height minus view height
  int32_t flag;           // the stored has-scroll-bar value
  int32_t lastPosition;   // the position the text was last scrolled to
  int32_t changed;        // set by text changes, cleared once the selection was scrolled into view
};

// What a stored text gives a new attachment (stored text offsets 50, 52, 54).
struct StoredScrollValues {
  int32_t heightAdjust = 0;
  int32_t flag = 0;
  int32_t position = 0;
};

// ---- public operations (handles) --------------------------------------------------------------------------
// Attaches a bar (stored values or null for zeros) and sets the visible height: the stored adjustment plus the
// view's height, or height when no values are given. Null when memory or the bar cannot be had.
ScrollAttachment* EditAttachScrollBar(EditHandle edit, int32_t height, const StoredScrollValues* stored);
void EditDetachScrollBar(EditHandle edit);
int32_t EditHasScrollBar(EditHandle edit);
int32_t EditScrollBarWidth(EditHandle edit);
int32_t EditIsScrolling(EditHandle edit);
int32_t EditGetScrollAdjust(EditHandle edit);
void EditSetScrollAdjust(EditHandle edit, int32_t value);
// The view widened by the bar and lengthened by the adjustment; the reverse from a frame.
void EditViewRectWithScroll(EditHandle edit, plat::RECT* out);
void EditSetViewFromFrame(EditHandle edit, const plat::RECT& frame);
int32_t EditScrollPosition(EditHandle edit);
void EditSetScrollPosition(EditHandle edit, int32_t position);
void EditScrollBarRect(EditHandle edit, plat::RECT* out);
void EditDrawScrollBar(EditHandle edit, plat::HDC dc);
int32_t EditScrollToSelection(EditHandle edit);  // 1 when it scrolled
// Tracks a press on the bar; 1 when the point was on it.
int32_t EditScrollBarMouseDown(EditHandle edit, plat::HDC dc, int32_t x, int32_t y);
void EditSetWindow(EditHandle edit, plat::HWND window);
// Scrolling reports the area to repaint through the hook when one is set (null clears it).
void EditSetInvalidateHook(EditHandle edit, EditInvalidateHook hook, void* data);
void EditSetInvalidateHookData(EditHandle edit, void* data);
// The bar's notification (its callback): the lines follow the new position.
void ScrollBarNotify(uint32_t bar, int32_t position, int32_t tracking, uint32_t edit);

// ---- on a locked header -----------------------------------------------------------------------------------
ScrollAttachment* ScrollOf(const EditRecord* edit);  // null without an attachment
int32_t ScrollAdjust(const EditRecord* edit);        // 0 without an attachment
// The view lengthened by the height adjustment.
plat::RECT VisibleRect(const EditRecord* edit);
void MarkScrollChanged(EditRecord* edit);
// The record's window, and the bar's owner with it.
void EditSetWindowLocked(EditRecord* edit, plat::HWND window);
// Visible height h (at least 1): the adjustment, the range, the bar's place and whether it shows.
void SetScrollHeight(EditRecord* edit, int32_t h);
void PlaceScrollBar(EditRecord* edit);
// 1 when the field has a fixed height, an attachment and a negative adjustment, and the text reaches the
// visible bottom.
int32_t ScrollingNeeded(const EditRecord* edit);
int32_t ScrollToSelectionLocked(EditRecord* edit);
void ScrollLineIntoView(EditRecord* edit, int32_t line);
// n visible heights; the caret goes to the first visible line.
void PageScroll(EditRecord* edit, int32_t n);
// After a layout: the visible height (the view's height plus the adjustment) stays, the view spans the new
// text height and the adjustment and the range follow.
void UpdateScrollRange(EditRecord* edit);
// The bar's position in pixels (0 without an attachment).
int32_t ScrollPositionOf(const EditRecord* edit);
