// Text objects: the display-object procedure over an edit record.
#include "text/textobject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/byteio.h"
#include "display/dobject.h"  // the header's offsets and ObjectParams; its functions are reached through Display()
#include "expr/embed.h"
#include "platform/gdi.h"
#include "text/editdraw.h"
#include "text/services.h"
#include "text/editlayout.h"
#include "text/editscroll.h"
#include "text/editsel.h"
#include "text/storedtext.h"
#include "text/styles.h"

namespace {

// Set to 1 only while MouseDown is inside EditScrollBarMouseDown. During that time
// TextObjectHandler points the invalidate hook at whichever object it is handling a message for.
int32_t g_tracking = 0;

uint8_t* Bytes(DisplayObject* o) { return ObjectBytes(o); }

uint16_t Class(DisplayObject* o) { return Display().DisplayObjectFlags(o) & kObjClassMask; }

// Bit 2 or 4 in the message's arg makes the object draw whatever its class; without those bits, or
// with no parameters at all, only class 8 draws.
bool Draws(DisplayObject* o, const ObjectParams* p) { return (p && (p->arg & (2 | 4))) || Class(o) == 8; }

// Besides drawing modes this settles which dirty list a change goes to: list 0 when the record
// covers its own background, list 1 when what lies under the text has to be drawn again too.
bool PaintsBackground(EditHandle edit) {
  const uint16_t mode = EditGetDrawMode(edit);
  return mode == 0 || mode == 4;
}

plat::RECT Offset(plat::RECT r, const plat::POINT& d) {
  plat::OffsetRect(&r, d.x, d.y);
  return r;
}

// Cut to the presentation window's rectangle; before the display has one (no paint pass yet) nothing is cut.
plat::RECT CutToWindow(const plat::RECT& r) {
  const plat::RECT window = Display().GetWindowRect();
  if (window.left >= window.right || window.top >= window.bottom) return r;
  plat::RECT cut{0, 0, 0, 0};
  plat::IntersectRect(&cut, &r, &window);
  return cut;
}

// Right and bottom lie outside: with left 10 and right 20, x = 10 is in and x = 20 is not.
bool Contains(const plat::RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A screen DC of the presentation window for one call, unless one is given.
class ScreenDC {
 public:
  explicit ScreenDC(plat::HDC given = 0) : dc_(given) {
    // Only a DC fetched here is kept in taken_, so the destructor releases that one and leaves a
    // given DC to its owner. Copying is deleted because two holders would release the same DC
    // twice.
    if (!dc_) dc_ = taken_ = Display().GetScreenDC();
  }
  ~ScreenDC() {
    if (taken_) Display().ReleaseScreenDC(Display().PresentationWindowHandle, taken_);
  }
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  plat::HDC get() const { return dc_; }

 private:
  plat::HDC dc_ = 0;
  plat::HDC taken_ = 0;
};

// Draws the record at the object's place by shifting the DC's origin, not the record's rectangles.
// With a displacement of 50 the window origin moves by -50, so text the record keeps at x = 100
// appears at 150.
void CommonDraw(DisplayObject* o, ObjectParams* p) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!edit || !p || !p->dc) return;
  if (Draws(o, p)) {
    const plat::RECT frame = CutToWindow(TextObjectFrameRect(o));
    const int saved = plat::SaveDC(p->dc);
    if (Display().ClipToOwnList(o, frame, p->dc)) {
      const plat::POINT d = TextObjectDisplacement(o);
      plat::OffsetWindowOrgEx(p->dc, -d.x, -d.y, nullptr);
      // Through the text services, so that tests of the display can draw with their stand-in.
      Text().EditDraw(EditRecordOf(edit), p->dc, nullptr);
      if (EditIsScrolling(edit)) EditDrawScrollBar(edit, p->dc);
      // The origin goes back before the frame is drawn, because TextObjectDrawFrame works from the
      // object's bounds, which are already in window coordinates.
      plat::OffsetWindowOrgEx(p->dc, d.x, d.y, nullptr);
      if (EditIsScrolling(edit)) TextObjectDrawFrame(o, p->dc);
    }
    // Stands outside the clip test so that the saved DC state comes back even when ClipToOwnList
    // answers false.
    plat::RestoreDC(p->dc, saved);
  }
  // Bit 8 is independent of Draws: an active record gets its caret updated even when nothing was
  // painted above.
  if (EditIsActive(edit) && (p->arg & 8)) EditUpdateCaret(edit);
}

// Answers -1 and fills in the object's id on a hit, 0 otherwise. A record in mode 0 or 4, or one
// that scrolls, is hit anywhere in its frame; for the rest the point must be on a character, so a
// point beside the text misses.
int32_t HitTest(DisplayObject* o, ObjectParams* p) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!p || !edit) return 0;
  if (!Contains(TextObjectFrameRect(o), p->x, p->y)) return 0;
  const uint16_t mode = EditGetDrawMode(edit);
  bool hit = mode == 4 || mode == 0 || EditIsScrolling(edit);
  if (!hit) {
    int32_t line = 0, paragraph = 0;
    // Only the return value is used here, so the buffer has room for just one byte and the NUL.
    char word[2] = {};
    hit = TextObjectWordAtPoint(o, p->x, p->y, &line, &paragraph, word, sizeof word) != 0;
  }
  if (!hit) return 0;
  p->id = LoadU32LE(Bytes(o) + kObjId);
  return -1;
}

// Handles presses on the scroll bar only; everything else goes to the default procedure. The
// record keeps its bar in its own coordinates, so the displacement is subtracted first: displaced
// by 50, a press at x = 350 is tested as 300.
int32_t MouseDown(DisplayObject* o, ObjectParams* p) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!p || !edit || !EditHasScrollBar(edit)) return Display().ObjectDefaultProc(o, kMsgMouseDown, p);
  const plat::POINT d = TextObjectDisplacement(o);
  plat::RECT bar{};
  EditScrollBarRect(edit, &bar);
  if (!Contains(bar, p->x - d.x, p->y - d.y)) return Display().ObjectDefaultProc(o, kMsgMouseDown, p);
  ScreenDC dc(p->dc);
  // The hook is set before the bar takes the mouse and cleared afterwards, so areas invalidated by
  // scrolling reach the dirty lists during the call and the record keeps no pointer to the object
  // after it.
  EditSetInvalidateHook(edit, TextObjectScrollInvalidate, o);
  g_tracking = 1;
  EditScrollBarMouseDown(edit, dc.get(), p->x - d.x, p->y - d.y);
  EditSetInvalidateHook(edit, nullptr, nullptr);
  g_tracking = 0;
  return 1;
}

void QueueFrame(DisplayObject* o, int32_t list) {
  Display().QueueObjectArea(o, list, TextObjectFrameRect(o));
  Display().MarkDisplayChanged();
}

void SetBounds(DisplayObject* o, ObjectParams* p) {
  if (!p) return;
  const plat::RECT old = Display().GetObjectBounds(o);
  const int32_t error = TextObjectSetBounds(o, p->rect.left, p->rect.top, p->rect.right, p->rect.bottom);
  // The failed call put the rectangles back but did not lay the text out again. This second call
  // does so at the old bounds.
  if (error == kLayoutTableFull) TextObjectSetBounds(o, old.left, old.top, old.right, old.bottom);
}

void FreeEdit(DisplayObject* o) {
  if (const EditHandle edit = TextObjectEditHandle(o)) EditFree(edit);
  // A zero handle is how the other functions recognise an object without a record, so it must not
  // keep the freed one.
  StoreU32LE(Bytes(o) + kTextEdit, 0);
}

}  // namespace

// ---- the record and its place -----------------------------------------------------------------------------

EditHandle TextObjectEditHandle(const DisplayObject* o) {
  // Offset 98 is not a multiple of 4, so the handle is read through LoadU32LE and not through a
  // uint32_t pointer.
  return o ? LoadU32LE(ObjectBytes(o) + kTextEdit) : 0;
}

// Add the result to go from record to window coordinates, subtract it to go back. Bounds starting
// at x = 150 over a view starting at 100 give 50. Without a record, or with an empty view, it is
// zero.
plat::POINT TextObjectDisplacement(const DisplayObject* o) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!edit) return {0, 0};
  plat::RECT view;
  EditViewRectWithScroll(edit, &view);
  if (view.left >= view.right || view.top >= view.bottom) return {0, 0};
  const plat::RECT b = Display().GetObjectBounds(o);
  return {b.left - view.left, b.top - view.top};
}

plat::RECT TextObjectFrameRect(const DisplayObject* o) {
  const EditHandle edit = TextObjectEditHandle(o);
  // Without a record the object's bounds serve as the frame, so queueing and kMsgGetBounds still
  // have an area.
  if (!edit) return Display().GetObjectBounds(o);
  plat::RECT frame;
  EditFrameRect(edit, &frame);
  return Offset(frame, TextObjectDisplacement(o));
}

int32_t TextObjectAttachEdit(const uint8_t* stored, int32_t length, uint16_t fileSlot, plat::HWND window,
                             DisplayObject* o) {
  if (!o) return 0;
  const EditHandle edit = stored && length > 0 ? EditUnpackLocked(stored, length, fileSlot, window) : 0;
  // Stored even when unpacking failed, so the object then holds 0 and not an earlier value. An
  // existing record must be freed beforehand, as its handle is overwritten.
  StoreU32LE(Bytes(o) + kTextEdit, edit);
  if (!edit) return 0;
  StoreU32LE(Bytes(o) + kTextFollows, EditIsScrolling(edit) ? 0 : 1);
  return 1;
}

MemHandle TextObjectStore(DisplayObject* o, int32_t* size) {
  if (size) *size = 0;
  const EditHandle edit = TextObjectEditHandle(o);
  return edit ? EditPackRange(edit, 0, kEditMaxChars, 0, size) : 0;
}

int32_t TextObjectWordAtPoint(DisplayObject* o, int32_t x, int32_t y, int32_t* line, int32_t* paragraph, char* word,
                              int32_t size) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!edit) return 0;
  const plat::POINT d = TextObjectDisplacement(o);
  return Text().EditWordAtPoint(EditRecordOf(edit), x - d.x, y - d.y, line, paragraph, word, size) > 0 ? 1 : 0;
}

void TextObjectRecalc(DisplayObject* o, plat::HDC dc) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!edit) return;
  // Displacement and bounds are taken before the layout, because the steps below change the bounds
  // and the view they are computed from.
  const plat::POINT d = TextObjectDisplacement(o);
  const plat::RECT old = Display().GetObjectBounds(o);
  plat::RECT changed{0, 0, 0, 0};
  const int32_t bottom = EditRecalcAndRedraw(edit, dc, &changed, 1, 0, 0);
  plat::RECT bounds = old;
  if (LoadU32LE(Bytes(o) + kTextFollows)) {
    // The layout's bottom is in record coordinates. With top 50, old bottom 90 and d.y = 10, a
    // layout bottom of 70 becomes 80, so the object shrank by 10. The sum is made in 64 bits and
    // never ends above the top.
    bounds.bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t{bottom} + d.y, bounds.top, kUnboundedBottom));
    Display().SetObjectBounds(o, bounds);
    // The new bounds go back to the record shifted by -d, so a dragged object keeps its
    // displacement.
    EditSetViewFromFrame(edit, Offset(bounds, {-d.x, -d.y}));
  }
  const bool shrank = bounds.bottom < old.bottom;
  if (changed.left < changed.right && changed.top < changed.bottom) {
    plat::RECT area = Offset(changed, d);
    if (EditIsScrolling(edit)) {
      plat::RECT bar{};
      EditScrollBarRect(edit, &bar);
      bar = Offset(bar, d);
      plat::UnionRect(&area, &area, &bar);
    }
    // Text that covers its background can be redrawn alone on list 0. After shrinking, the strip
    // down to the old bottom is no longer the object's, so its own painting cannot clear it; the
    // area is stretched over that strip and goes to list 1.
    if (PaintsBackground(edit) && !shrank) {
      Display().QueueObjectArea(o, 0, area);
    } else {
      if (shrank) area.bottom = std::max(area.bottom, old.bottom);
      Display().QueueObjectArea(o, 1, area);
    }
  }
  Display().MarkDisplayChanged();
}

int32_t TextObjectSetBounds(DisplayObject* o, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const EditHandle edit = TextObjectEditHandle(o);
  if (!edit) return 0;
  EditRecord* e = EditRecordOf(edit);
  const int32_t barWidth = EditScrollBarWidth(edit);
  // Room for the first line's indent, the bar and 20 pixels of text.
  int32_t indent = 0;
  if (e->styles && e->styleCount > 0) {
    // The tables stay locked while the first style is read for its indent.
    EditTablesLock held(edit);
    indent = StyleFirstIndent(e->styles[0].style, e->fileSlot);
  }
  // A hanging indent counts by its size: -30 with a 16-pixel bar needs 30 + 16 + 20 = 66 pixels,
  // so a width of 50 is widened to 66 by moving the right edge, at most to 32767.
  const int64_t minWidth = std::abs(int64_t{indent}) + barWidth + 20;
  if (int64_t{right} - left < minWidth) right = static_cast<int32_t>(std::min<int64_t>(int64_t{left} + minWidth, 32767));
  const plat::RECT was = Display().GetObjectBounds(o);
  plat::RECT dest;
  EditGetDestRect(edit, &dest);
  const plat::RECT oldDest = dest;
  plat::RECT oldView;
  EditGetViewRect(edit, &oldView);
  const int64_t margin = int64_t{was.right} - barWidth - dest.right;
  dest.left = static_cast<int32_t>(std::clamp<int64_t>(int64_t{left} + dest.left - was.left, -32768, 32767));
  dest.top = top;
  // Scrolled text starts above the bounds: top 50 at scroll position 120 puts the text's top at
  // -70.
  if (EditIsScrolling(edit)) dest.top = static_cast<int32_t>(int64_t{top} - EditScrollPosition(edit));
  // The left edge is the lower limit, so a width too small for the margin and bar gives an empty
  // rectangle and not an inverted one.
  dest.right = static_cast<int32_t>(std::clamp<int64_t>(int64_t{right} - margin - barWidth, dest.left, 32767));
  dest.bottom = kUnboundedBottom;
  const plat::RECT newBounds{left, top, right, bottom};
  EditSetDestRect(edit, dest);
  EditSetViewFromFrame(edit, newBounds);
  if (EditIsScrolling(edit) && ScrollOf(e)) {
    const int64_t change = (int64_t{bottom} - top) - (int64_t{was.bottom} - was.top);
    if (change != 0) {
      // The adjustment takes up the change in height but never rises above 0: from -100, growing
      // by 40 gives -60 and growing by 150 gives 0.
      EditSetScrollAdjust(edit, static_cast<int32_t>(std::clamp<int64_t>(int64_t{EditGetScrollAdjust(edit)} + change,
                                                                         std::numeric_limits<int32_t>::min(), 0)));
      if (change > 0 && EditScrollPosition(edit) > 0) EditSetScrollPosition(edit, 0);
    }
  }
  int32_t textBottom;
  {
    ScreenDC dc;
    textBottom = EditRecalcAndRedraw(edit, dc.get(), nullptr, 1, 1, 0);
  }
  // The error is checked before SetObjectBounds, which is why a failed layout leaves the object's
  // bounds as they were.
  if (const int32_t error = EditLastLayoutError()) {
    EditSetDestRect(edit, oldDest);
    EditSetViewRect(edit, oldView);
    return error;
  }
  plat::RECT bounds = newBounds;
  // No displacement is added here, unlike in TextObjectRecalc: the view was just set from the new
  // bounds.
  if (LoadU32LE(Bytes(o) + kTextFollows)) bounds.bottom = std::max(textBottom, bounds.top);
  Display().SetObjectBounds(o, bounds);
  // Set a second time because the bottom may have followed the text; the bar is placed after this.
  EditSetViewFromFrame(edit, bounds);
  PlaceScrollBar(e);
  return 0;
}

void TextObjectDrawFrame(DisplayObject* o, plat::HDC dc) {
  const EditHandle edit = TextObjectEditHandle(o);
  // Frame style 1 draws nothing unless the record scrolls.
  if (!dc || !edit || (EditFrameStyle(edit) == 1 && !EditIsScrolling(edit))) return;
  DrawState pen;
  InitDrawState(&pen);
  pen.drawMode = 4;
  pen.fill = 0;
  pen.frame = 1;
  pen.frameWidth = pen.frameHeight = 1;
  std::memset(pen.framePatMono, 0, sizeof pen.framePatMono);
  plat::RECT r = Display().GetObjectBounds(o);
  // The outline lies one pixel outside the bounds, so it does not cover the text: 10 to 20 becomes
  // 9 to 21.
  r = plat::RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
  Display().DrawRectShape(dc, &pen, &r, static_cast<int32_t>(Display().GetPieceBackgroundColour()));
}

// The object pointer is the one MouseDown or TextObjectHandler gave the hook. The area arrives in
// record coordinates and is shifted before it is queued.
void TextObjectScrollInvalidate(EditHandle edit, void* object, const plat::RECT* area) {
  auto* o = static_cast<DisplayObject*>(object);
  if (!o || !area) return;
  const plat::RECT r = Offset(*area, TextObjectDisplacement(o));
  Display().QueueObjectArea(o, PaintsBackground(edit) ? 0 : 1, r);
  Display().MarkDisplayChanged();
}

int32_t TextObjectTracking() { return g_tracking; }

// ---- the procedure ----------------------------------------------------------------------------------------

int32_t TextObjectHandler(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  const EditHandle edit = TextObjectEditHandle(o);
  if (g_tracking && edit) EditSetInvalidateHookData(edit, o);
  switch (message) {
    case kMsgPaint:
      CommonDraw(o, p);
      return 0;
    case kMsgHitTest:
      return HitTest(o, p);
    case kMsgMouseDown:
      return MouseDown(o, p);
    case kMsgQueueOwn:
      QueueFrame(o, 0);
      return 0;
    case kMsgQueueLayer:
      QueueFrame(o, 1);
      return 0;
    case kMsgTakeLayerList:
      // Only a live object that draws is laid out, and before the default procedure runs, so that
      // procedure finds the new bounds and queued areas in place.
      if (edit && (Display().DisplayObjectFlags(o) & kObjLive) && Draws(o, p)) TextObjectRecalc(o, p ? p->dc : 0);
      return Display().ObjectDefaultProc(o, message, parameter);
    case kMsgSetBounds:
      SetBounds(o, p);
      return 0;
    case kMsgFree:
      // FreeEdit reads and writes the object's bytes, so it comes before the default procedure
      // handles the freeing.
      FreeEdit(o);
      return Display().ObjectDefaultProc(o, message, parameter);
    case kTextMsgRefreshValues:
      if (!edit) return 0;
      RefreshEmbeddedValues(EditRecordOf(edit), p && p->id ? p->id : LoadU32LE(Bytes(o) + kTextIcon), p ? p->arg : 0);
      TextObjectRecalc(o, 0);
      return 0;
    case kTextMsgSetValue:
      if (!edit) return 0;
      if (p && p->ptr) {
        SetEmbeddedValue(EditRecordOf(edit), p->id, static_cast<const Value*>(p->ptr));
      } else {
        // A display trigger (a variable shown in the text changed) brings no value: all are evaluated anew.
        RefreshEmbeddedValues(EditRecordOf(edit), LoadU32LE(Bytes(o) + kTextIcon), kEmbedEvaluate);
      }
      TextObjectRecalc(o, 0);
      return 0;
    case kMsgGetBounds:
      if (p) p->rect = TextObjectFrameRect(o);
      return 0;
    case kTextMsgKind:
      return kTextKindAnswer;
    case kTextMsgRelayout:
      // An active record is not laid out here; the message goes to the default procedure.
      if (!edit || EditIsActive(edit)) return Display().ObjectDefaultProc(o, message, parameter);
      EditRecalcAndRedraw(edit, p ? p->dc : 0, nullptr, 1, 1, 0);
      CommonDraw(o, p);
      return 0;
    case kMsgSetClass:
      if (p && (p->arg & (2 | 4))) return 1;
      return Display().ObjectDefaultProc(o, message, parameter);
    default:
      return Display().ObjectDefaultProc(o, message, parameter);
  }
}

// ---- the word at a point ----------------------------------------------------------------------------------

int32_t EditWordAtPoint(EditHandle edit, plat::HDC dc, int32_t x, int32_t y, int32_t* line, int32_t* paragraph,
                        char* word, int32_t size) {
  EditRecord* e = EditLock(edit);
  if (!e) return 0;
  int32_t answer = 0;
  const plat::RECT visible = VisibleRect(e);
  if (Contains(visible, x, y)) {
    if (line) *line = 0;
    if (paragraph) *paragraph = 0;
    if (word && size > 0) word[0] = '\0';
    // The record's DC is swapped for the given one during the measuring and put back before the
    // unlock, so the record does not keep a DC that belongs to the caller.
    const plat::HDC saved = e->operationDC;
    if (dc) e->operationDC = dc;
    {
      EditTablesHeld held(e);
      const int32_t p = PointToChar(e, x, y, 0, nullptr);
      if (p >= 0 && p < e->length) {
        answer = 1;
        if (line) *line = EditLineOfChar(e, p) + 1;
        // Counts the carriage returns before the character: in "ab\rcd", position 3 has one before
        // it and is in paragraph 2.
        if (paragraph) *paragraph = 1 + static_cast<int32_t>(std::count(e->text, e->text + p, '\r'));
        if (word && size > 0) {
          const int32_t from = EditWordBoundary(e, p, 1, 0), to = EditWordBoundary(e, p, 0, 0);
          // Leaves room for the NUL: a 7-byte word with size 5 is cut to 4 bytes.
          const int32_t n = std::clamp(to - from, 0, size - 1);
          if (n > 0) std::memcpy(word, e->text + from, static_cast<size_t>(n));
          word[n] = '\0';
        }
      }
    }
    e->operationDC = saved;
  }
  EditUnlock(edit);
  return answer;
}
