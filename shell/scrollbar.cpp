// The runtime's own scroll bar.
#include "shell/scrollbar.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/utils_w.h"
#include "display/services.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/resbmp_w.h"
#include "text/edit.h"

namespace {

constexpr int32_t kStandardArrow = 15;
constexpr int32_t kCompactArrow = 9;
constexpr int32_t kCompactThumb = 7;
constexpr int32_t kStandardThumbNewShell = 6;
constexpr int32_t kStandardThumb = 16;
// Top speed of the compact arrows, at which CompactStep reaches maxStep.
constexpr int32_t kMaxSpeed = 9;

// The looks' images: parts of a 14-pixel-wide strip, stretched onto their place.
constexpr int32_t kStripCompact = 1, kStripStandardNewShell = 6, kStripStandard = 7;
constexpr int32_t kStripWidth = 14;
// First rows of the images in the strip. The arrow images are as tall as the arrow size, so the
// standard upper one covers rows 0 to 14 and its pressed form rows 31 to 45.
constexpr int32_t kStandardUpperRow = 0, kStandardLowerRow = 15, kStandardUpperPressedRow = 31,
                  kStandardLowerPressedRow = 46, kStandardThumbRow = 62;
constexpr int32_t kCompactUpperRow = 0, kCompactLowerRow = 10, kCompactUpperPressedRow = 20,
                  kCompactLowerPressedRow = 30, kCompactThumbRow = 41, kCompactThumbRows = 5;
constexpr int32_t kCompactLowerOffset = 10;  // the lower arrow's image, below the arrows' top

// Stored and handed back through the services alone; a bar draws by the look in its own record.
int32_t g_look = 0;

// Saturates instead of wrapping: coordinates are summed in 64 bits, and a sum past the 32-bit
// range stays at its limit.
int32_t Pin(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool Compact(const ScrollBar& b) { return b.look == kScrollBarCompact; }
// An empty range has lastLine -1 and so a negative maximum. The floor of 0 keeps the clamps' upper
// bound from falling below their lower one.
int32_t MaxPosition(const ScrollBar& b) { return std::max(b.maximum, 0); }

// The bar's record while a public operation runs.
class Locked {
 public:
  explicit Locked(uint32_t h) : h_(h) {
    // A zero handle or a block too small for the record leaves the object empty, and the public
    // functions then do nothing or return 0. The lock lasts through a whole tracking loop, so the
    // record's pointer holds while callbacks run.
    if (h_ && MemSize(h_) >= static_cast<int32_t>(sizeof(ScrollBar))) b_ = static_cast<ScrollBar*>(MemLock(h_));
  }
  ~Locked() {
    if (b_) MemUnlock(h_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ScrollBar* operator->() const { return b_; }
  ScrollBar* get() const { return b_; }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  uint32_t h_;
  ScrollBar* b_ = nullptr;
};

// The DC the bar draws into while it tracks or moves its thumb: the context source's operation DC, else the
// presentation's, released afterwards; none without an owner.
class DrawingDC {
 public:
  explicit DrawingDC(const ScrollBar& b) : owner_(b.owner) {
    if (!owner_) return;
    if (b.contextSource) dc_ = EditCurrentDC(b.contextSource);
    if (!dc_ && Display().GetScreenDC) {
      dc_ = Display().GetScreenDC();
      // Only a DC fetched here is given back; one borrowed from the context source stays with it.
      owned_ = dc_ != 0;
    }
  }
  ~DrawingDC() {
    if (owned_ && Display().ReleaseScreenDC) Display().ReleaseScreenDC(owner_, dc_);
  }
  DrawingDC(const DrawingDC&) = delete;
  DrawingDC& operator=(const DrawingDC&) = delete;
  plat::HDC get() const { return dc_; }

 private:
  plat::HWND owner_;
  plat::HDC dc_ = 0;
  bool owned_ = false;
};

void FillSysColour(plat::HDC dc, const plat::RECT& r, int index) {
  // Skips empty rectangles, such as the uncovered area when a scroll exposes nothing.
  if (r.left >= r.right || r.top >= r.bottom) return;
  const plat::HBRUSH brush = plat::CreateSolidBrush(plat::GetSysColor(index));
  plat::FillRect(dc, &r, brush);
  plat::DeleteObject(brush);
}

void DrawStripPart(plat::HDC dc, int32_t strip, const plat::RECT& to, int32_t sourceX, int32_t sourceY,
                   int32_t sourceWidth, int32_t sourceHeight) {
  // StretchBlt mirrors an image when an extent is negative, so parts squeezed to nothing on a very
  // small bar are dropped here.
  if (to.left >= to.right || to.top >= to.bottom || sourceHeight <= 0) return;
  DrawResourceBitmap(dc, strip, to.left, to.top, to.right - to.left, to.bottom - to.top, sourceX, sourceY, sourceWidth,
                     sourceHeight, kBitmapModeCopy);
}

// The arrows' images, the tracked one pressed.
void DrawArrowImages(const ScrollBar& b, const ScrollBarGeometry& g, plat::HDC dc) {
  // The part is checked as well as the direction, because paging sets a direction too and must not
  // show an arrow pressed.
  const bool tracking = b.trackedPart == kScrollPartArrows;
  const bool upPressed = tracking && b.direction == kScrollUp, downPressed = tracking && b.direction == kScrollDown;
  if (Compact(b)) {
    const int32_t a = g.arrowSize;
    const plat::RECT upper{g.arrows.left, g.arrows.top, g.arrows.right, Pin(int64_t{g.arrows.top} + a)};
    // The pair is 19 rows high: 9 for the upper image, one dividing row, 9 for the lower image
    // from offset 10.
    const plat::RECT lower{g.arrows.left, Pin(int64_t{g.arrows.top} + kCompactLowerOffset), g.arrows.right,
                           Pin(int64_t{g.arrows.top} + kCompactLowerOffset + a)};
    DrawStripPart(dc, kStripCompact, upper, 0, upPressed ? kCompactUpperPressedRow : kCompactUpperRow, kStripWidth, a);
    DrawStripPart(dc, kStripCompact, lower, 0, downPressed ? kCompactLowerPressedRow : kCompactLowerRow, kStripWidth, a);
    return;
  }
  const int32_t strip = IsNewShell() ? kStripStandardNewShell : kStripStandard;
  DrawStripPart(dc, strip, g.upper, 0, upPressed ? kStandardUpperPressedRow : kStandardUpperRow, kStripWidth, g.arrowSize);
  DrawStripPart(dc, strip, g.lower, 0, downPressed ? kStandardLowerPressedRow : kStandardLowerRow, kStripWidth, g.arrowSize);
}

void DrawThumbImage(const ScrollBar& b, const ScrollBarGeometry& g, plat::HDC dc) {
  // One pixel in on each side, so the frame that DrawAll puts round the thumb stays visible. The
  // source skips its outer columns to match.
  const plat::RECT inside{g.thumb.left + 1, g.thumb.top + 1, g.thumb.right - 1, g.thumb.bottom - 1};
  if (Compact(b)) {
    DrawStripPart(dc, kStripCompact, inside, 1, kCompactThumbRow, kStripWidth - 2, kCompactThumbRows);
  } else {
    DrawStripPart(dc, IsNewShell() ? kStripStandardNewShell : kStripStandard, inside, 1, kStandardThumbRow,
                  kStripWidth - 2, g.thumbHeight - 2);
  }
}

// The thumb's pixels follow a position change: the span of both thumbs scrolls within the track and what it
// uncovers takes the track's colour.
void MoveThumbOnScreen(const ScrollBar& b, const ScrollBarGeometry& before) {
  if (!b.visible) return;
  const ScrollBarGeometry after = ScrollBarGeometryOf(b);
  // Several positions share one pixel offset. With travel 100 and maximum 1000, a move from 500 to
  // 505 leaves the thumb at 50 and needs no drawing.
  if (after.offset == before.offset) return;
  DrawingDC dc(b);
  if (!dc.get()) return;
  plat::RECT span{};
  plat::UnionRect(&span, &before.thumb, &after.thumb);
  if (!plat::IntersectRect(&span, &span, &after.track)) return;
  plat::RECT uncovered{};
  // Moving from offset 10 to 14 shifts the span down 4 rows, clipped to itself, and reports its
  // top 4 rows as uncovered. The existing thumb pixels are reused, so this relies on the bar
  // already being on screen.
  plat::ScrollDC(dc.get(), 0, after.offset - before.offset, &span, &span, 0, &uncovered);
  FillSysColour(dc.get(), uncovered, plat::COLOR_SCROLLBAR);
  // The track's ends lie under the arrows' images.
  DrawArrowImages(b, after, dc.get());
}

// Every position change goes through here; gives the old position in pixels.
int32_t MovePosition(ScrollBar* b, int64_t pixels, int32_t notify) {
  const int32_t old = b->position;
  // Taken before the position changes, since the screen update needs the thumb's old place.
  const ScrollBarGeometry before = ScrollBarGeometryOf(*b);
  // Out-of-range targets stop at the ends, so callers can add or subtract a step without checking.
  b->position = static_cast<int32_t>(std::clamp<int64_t>(pixels, 0, MaxPosition(*b)));
  if (notify) MoveThumbOnScreen(*b, before);
  // Runs even when the position stayed the same or notify is 0; the callback receives notify and
  // can tell. The new position is already stored and, if asked for, drawn.
  if (b->callback) b->callback(b->self, b->position, notify, b->callbackData);
  return old;
}

void DrawAll(const ScrollBar& b, plat::HDC dc) {
  const ScrollBarGeometry g = ScrollBarGeometryOf(b);
  const plat::HPEN pen = plat::CreatePen(plat::PS_SOLID, 1, plat::GetSysColor(plat::COLOR_WINDOWFRAME));
  const plat::HGDIOBJ oldPen = plat::SelectObject(dc, pen);
  const plat::HGDIOBJ oldBrush = plat::SelectObject(dc, plat::GetStockObject(plat::WHITE_BRUSH));
  // Outlines the bar with the pen and fills it white. A bar that is not visible keeps this frame
  // and its arrows but shows no track or thumb.
  plat::Rectangle(dc, g.frame.left, g.frame.top, g.frame.right, g.frame.bottom);
  if (b.visible) {
    FillSysColour(dc, g.track, plat::COLOR_SCROLLBAR);
    const plat::HBRUSH frame = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_WINDOWFRAME));
    plat::FrameRect(dc, &g.thumb, frame);
    plat::DeleteObject(frame);
    DrawThumbImage(b, g, dc);
  }
  if (Compact(b)) {
    plat::MoveToEx(dc, g.frame.left, g.arrows.top, nullptr);
    plat::LineTo(dc, g.frame.right, g.arrows.top);
  }
  DrawArrowImages(b, g, dc);
  // The pen must be out of the DC before it can be deleted.
  plat::SelectObject(dc, oldBrush);
  plat::SelectObject(dc, oldPen);
  plat::DeleteObject(pen);
}

// The mouse in the owner's client coordinates, with the presentation's vertical scroll offset.
plat::POINT MouseInOwner(const ScrollBar& b) {
  plat::POINT p{};
  // The position is polled, because the tracking loops take no mouse messages from the queue.
  plat::GetCursorPos(&p);
  if (b.owner) plat::ScreenToClient(b.owner, &p);
  int32_t dx = 0, dy = 0;
  if (Display().GetScrollOffset) Display().GetScrollOffset(&dx, &dy);
  p.y = Pin(int64_t{p.y} + dy);
  return p;
}

// Auto-repeat: the first step at once, the next ones once 200 ms have passed since it.
bool RepeatDue(ScrollBar* b) {
  const uint32_t now = plat::GetTickCount();
  if (b->repeatTime == 0) {
    b->repeatTime = now + kScrollRepeatDelay;
    // 0 means that no step has been made yet, so a tick sum that wraps to exactly 0 is stored as
    // 1.
    if (b->repeatTime == 0) b->repeatTime = 1;
    return true;
  }
  // The signed difference survives the tick counter's wrap. A first step at tick 1000 sets 1200:
  // tick 1100 gives -100 and waits, 1200 gives 0 and is due. The time is not moved on afterwards,
  // so later passes are all due.
  return static_cast<int32_t>(now - b->repeatTime) >= 0;
}

// One pass of a tracking loop looks at the queue without taking anything; the loop runs its first pass at
// once and goes on while the button stays down.
template <typename Pass>
void Track(ScrollBar* b, uint16_t part, Pass pass) {
  // Marks the bar as busy for ScrollBarMouseDown, which also clears the mark after the loop.
  b->trackedPart = part;
  do {
    plat::MSG m;
    plat::PeekMessageA(&m, 0, 0, 0, plat::PM_NOREMOVE);
    pass(MouseInOwner(*b));
  } while (Shell().MouseStillDown());
}

void TrackPage(ScrollBar* b) {
  const int64_t step = int64_t{b->lineHeight} * b->pageLines;
  Track(b, kScrollPartPage, [&](plat::POINT p) {
    const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
    // The direction is fixed at the press. Paging pauses once the thumb reaches or passes the
    // mouse and resumes if the mouse moves further that way; it never turns back.
    const bool beyond = b->direction == kScrollDown ? p.y >= g.thumb.bottom : p.y < g.thumb.top;
    if (!beyond || !RepeatDue(b)) return;
    MovePosition(b, b->direction == kScrollDown ? b->position + step : b->position - step, 1);
  });
}

void TrackThumb(ScrollBar* b) {
  // Distance from the bar's top to the track's top, matching ScrollBarGeometryOf.
  const int32_t lead = Compact(*b) ? 1 : kStandardArrow;
  Track(b, kScrollPartThumb, [&](plat::POINT p) {
    const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
    const int64_t y = std::clamp<int64_t>(int64_t{p.y} - b->top - b->grabOffset - lead, 0, g.travel);
    // Rounds up, because the geometry rounds down when it turns a position into an offset. With
    // maximum 1000 and travel 300, y = 1 gives 1299 / 300 = 4, which maps back to offset 1;
    // rounding down would give 3 and offset 0. Travel must be at least 1, which ScrollBarMouseDown
    // checks before it starts the drag.
    const int64_t position = std::clamp<int64_t>((int64_t{b->maximum} * y + g.travel - 1) / g.travel, 0, MaxPosition(*b));
    // An unmoved mouse would otherwise call the callback on each pass.
    if (position != b->position) MovePosition(b, position, 1);
  });
  // The release snaps to the nearest line.
  const int64_t h = b->lineHeight;
  // With 16-pixel lines, 23 snaps to 16 and 25 to 32. The second term keeps the result on the last
  // whole line within the range. The line height is never below 1, so the division holds.
  const int64_t snapped = std::min((h / 2 + b->position) / h * h, MaxPosition(*b) / h * h);
  if (snapped != b->position) MovePosition(b, snapped, 1);
}

void DrawArrows(ScrollBar* b) {
  DrawingDC dc(*b);
  if (dc.get()) DrawAll(*b, dc.get());
}

void TrackStandardArrows(ScrollBar* b) {
  // Half the span between the steps: 2 and 20 give 9 pixels a step.
  const int64_t step = (int64_t{b->maxStep} - b->minStep) / 2;
  uint16_t shown = kScrollPartNone;
  Track(b, kScrollPartArrows, [&](plat::POINT p) {
    const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
    // The lower arrow wins where the two overlap on a very short bar.
    const uint16_t under = plat::PtInRect(&g.lower, p) ? kScrollDown : plat::PtInRect(&g.upper, p) ? kScrollUp : 0;
    // Stored before drawing, because DrawArrowImages takes the pressed arrow from it.
    b->direction = under;
    if (under != shown && b->owner) {
      // The pressed image follows the mouse in and out of the arrows.
      shown = under;
      DrawArrows(b);
    }
    // Off the arrows nothing moves, but the repeat time stays, so coming back after the delay
    // scrolls again at once.
    if (under == kScrollPartNone || !RepeatDue(b)) return;
    MovePosition(b, under == kScrollDown ? b->position + step : b->position - step, 1);
  });
  // trackedPart still names the arrows here, so the cleared direction is what makes the last
  // drawing show both released.
  b->direction = 0;
  if (b->owner) DrawArrows(b);
}

int64_t CompactStep(const ScrollBar& b) {
  if (b.speed <= 0) return 0;
  if (b.speed <= 2) return b.minStep;
  // Speeds 3 to 9 spread evenly from minStep to maxStep. With steps 1 and 15, speed 5 gives 1 + 14
  // * 3 / 7 = 7 and speed 9 gives 15.
  return b.minStep + (int64_t{b.maxStep} - b.minStep) * (b.speed - 2) / 7;
}

void TrackCompactArrows(ScrollBar* b) {
  Track(b, kScrollPartArrows, [&](plat::POINT p) {
    const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
    // For a bar whose bottom is 100 the pair spans 80 to 99 and the middle is 89, the dividing
    // row, where the direction is 0.
    const int32_t middle = Pin((int64_t{g.arrows.top} + g.arrows.bottom) / 2);
    const int64_t d = int64_t{p.y} - middle;
    const uint16_t direction = d >= 1 ? kScrollDown : d < 0 ? kScrollUp : 0;
    const bool changed = direction != b->direction;
    b->direction = direction;
    if (changed && b->owner) DrawArrows(b);
    // The distance is not limited to the arrows: dragging further away speeds the scrolling up
    // until 9 pixels.
    b->speed = static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, kMaxSpeed));
    if (direction == 0 || !RepeatDue(b)) return;
    const int64_t step = CompactStep(*b);
    MovePosition(b, direction == kScrollDown ? b->position + step : b->position - step, 1);
  });
  // After the release the text moves on to a line boundary in the last direction.
  const int64_t h = b->lineHeight;
  const uint16_t last = b->direction;
  // With 16-pixel lines, position 35 runs on to 48 after scrolling down and back to 32 otherwise.
  // The clamp may end it at the maximum instead.
  const int64_t target = std::clamp<int64_t>(last == kScrollDown ? (b->position + h - 1) / h * h : b->position / h * h,
                                             0, MaxPosition(*b));
  // Releasing on the dividing row leaves speed 0 and so a step of 0; the floors here keep the loop
  // below moving.
  b->speed = std::max(b->speed, 1);
  const int64_t step = std::max<int64_t>(CompactStep(*b), 1);
  while (b->position != target) {
    // The last step is cut short to land exactly on the target, which the loop's end condition
    // needs. No repeat delay applies here.
    const int64_t next = b->position < target ? std::min<int64_t>(b->position + step, target)
                                              : std::max<int64_t>(b->position - step, target);
    MovePosition(b, next, 1);
  }
  b->direction = 0;
  if (b->owner) DrawArrows(b);
}

}  // namespace

// Computed afresh from the record and stored nowhere, so drawing and hit tests agree after any
// change of position, size or range.
ScrollBarGeometry ScrollBarGeometryOf(const ScrollBar& b) {
  ScrollBarGeometry g{};
  const int32_t left = b.left, top = b.top;
  const int32_t right = Pin(int64_t{b.left} + b.width), bottom = Pin(int64_t{b.top} + b.height);
  g.frame = plat::RECT{left, top, right, bottom};
  if (Compact(b)) {
    g.arrowSize = kCompactArrow;
    g.thumbHeight = kCompactThumb;
    g.arrows = plat::RECT{left + 1, Pin(int64_t{bottom} - 2 - 2 * kCompactArrow), right - 1, bottom - 1};
    g.track = plat::RECT{left + 1, top + 1, right - 1, bottom - 19};
    // Leaves one free row between the thumb at the end of its travel and the arrows.
    g.travel = Pin(int64_t{b.height} - 29);
  } else {
    g.arrowSize = kStandardArrow;
    g.thumbHeight = IsNewShell() ? kStandardThumbNewShell : kStandardThumb;
    g.upper = plat::RECT{left + 1, top + 1, right - 1, top + kStandardArrow + 1};
    g.lower = plat::RECT{left + 1, bottom - 1 - kStandardArrow, right - 1, bottom - 1};
    g.track = plat::RECT{left + 1, top + 15, right - 1, bottom - 15};
    // A bar 100 high with a 16-pixel thumb has travel 53. From top 0 the thumb then starts at 15
    // and, at the end, covers 68 to 84, where the lower arrow begins.
    g.travel = Pin(int64_t{b.height} - 31 - g.thumbHeight);
  }
  // Also keeps the division away from an empty range, whose maximum is 0 or negative.
  g.offset = g.travel >= 1 && b.maximum > 0 ? Pin(int64_t{g.travel} * b.position / b.maximum) : 0;
  const int32_t thumbTop = Pin(int64_t{g.track.top} + g.offset);
  // On a bar too short for its thumb, the thumb is cut at the bar's bottom.
  g.thumb = plat::RECT{left + 1, thumbTop, right - 1, std::min(Pin(int64_t{thumbTop} + g.thumbHeight), bottom)};
  return g;
}

uint32_t ScrollBarCreate(plat::HWND owner, int32_t left, int32_t top, int32_t width, int32_t height,
                         ScrollBarCallback callback, uint32_t data, uint32_t contextSource, uint32_t look) {
  const MemHandle h = MemAlloc(sizeof(ScrollBar), kMemMovableZero);
  if (!h) return 0;
  Locked b(h);
  // Without a lock the record cannot be filled in, so the block is given back and the caller gets
  // 0, as when the allocation fails.
  if (!b) {
    MemFree(h);
    return 0;
  }
  *b.get() = ScrollBar{};
  b->owner = owner;
  b->left = left;
  b->top = top;
  b->width = width;
  b->height = std::max(height, 1);
  // Steps and line height start at 1, so the divisions by lineHeight work before a range is set.
  // Until then the maximum is 0 and the bar stays at position 0.
  b->minStep = b->maxStep = 1;
  b->lineHeight = 1;
  b->callback = callback;
  b->callbackData = data;
  // The callback is given this handle rather than a pointer to the record.
  b->self = h;
  b->visible = 1;
  b->contextSource = contextSource;
  b->look = look;
  return h;
}

void ScrollBarSetRange(uint32_t bar, int32_t lines, int32_t lineHeight, int32_t pageLines, int32_t minStep,
                       int32_t maxStep) {
  Locked b(bar);
  if (!b) return;
  b->minStep = std::max(minStep, 1);
  b->maxStep = std::max(maxStep, b->minStep);
  // The last position puts the last line at the top: 10 lines of 16 pixels give lastLine 9 and
  // maximum 144.
  b->lastLine = Pin(int64_t{lines} - 1);
  b->maximum = Pin(int64_t{b->lastLine} * lineHeight);
  b->lineHeight = std::max(lineHeight, 1);
  b->pageLines = pageLines;
  // A shrunken range pulls the position in quietly, with no drawing and no callback.
  b->position = std::clamp(b->position, 0, MaxPosition(*b.get()));
}

int32_t ScrollBarSetPosition(uint32_t bar, int32_t line, int32_t notify) {
  Locked b(bar);
  if (!b) return 0;
  // The line number is turned into pixels in 64 bits and clamped by MovePosition, so a line past
  // either end lands on that end.
  return MovePosition(b.get(), int64_t{line} * b->lineHeight, notify) / b->lineHeight;
}

int32_t ScrollBarGetPosition(uint32_t bar) {
  Locked b(bar);
  // Rounds down: a position part of the way through a line reports that line.
  return b && b->lineHeight ? b->position / b->lineHeight : 0;
}

void ScrollBarSetRect(uint32_t bar, int32_t left, int32_t top, int32_t width, int32_t height) {
  Locked b(bar);
  if (!b) return;
  // Stores the new place without drawing; the caller repaints.
  b->left = left;
  b->top = top;
  b->width = width;
  b->height = std::max(height, 1);
}

void ScrollBarGetRect(uint32_t bar, plat::RECT* out) {
  if (!out) return;
  // A bad handle yields an empty rectangle, so the output is defined whenever the pointer is
  // given.
  Locked b(bar);
  *out = b ? ScrollBarGeometryOf(*b.get()).frame : plat::RECT{0, 0, 0, 0};
}

void ScrollBarSetVisible(uint32_t bar, int32_t visible) {
  Locked b(bar);
  if (b) b->visible = visible ? 1 : 0;
}

void ScrollBarSetOwner(uint32_t bar, plat::HWND owner) {
  Locked b(bar);
  if (b) b->owner = owner;
}

void ScrollBarDraw(uint32_t bar, plat::HDC dc) {
  Locked b(bar);
  if (b && dc) DrawAll(*b.get(), dc);
}

int32_t ScrollBarMouseDown(uint32_t bar, int32_t x, int32_t y) {
  Locked locked(bar);
  if (!locked) return 0;
  ScrollBar* b = locked.get();
  const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
  const plat::POINT p{x, y};
  if (!plat::PtInRect(&g.frame, p)) return 0;
  // Reached when a press arrives during tracking, for instance from within a callback. It counts
  // as handled but starts no second loop.
  if (b->trackedPart != kScrollPartNone) return 1;
  // Makes the first step of the new press immediate.
  b->repeatTime = 0;
  b->direction = 0;
  // The arrows are tested before the track because their rectangles overlap at the edges.
  if (Compact(*b) ? plat::PtInRect(&g.arrows, p) : plat::PtInRect(&g.lower, p) || plat::PtInRect(&g.upper, p)) {
    if (Compact(*b)) {
      TrackCompactArrows(b);
    } else {
      TrackStandardArrows(b);
    }
  } else if (!plat::PtInRect(&g.track, p)) {
    return 1;
  } else if (!plat::PtInRect(&g.thumb, p)) {
    const int64_t edge = int64_t{b->top} + g.offset + (Compact(*b) ? 0 : kStandardArrow);
    // The thumb itself is already ruled out, so a press at or above this edge lies above the thumb
    // and anything else below it.
    b->direction = y <= edge ? kScrollUp : kScrollDown;
    TrackPage(b);
  } else if (g.travel >= 1) {
    // Keeps the grabbed point under the mouse: a press at 45 on a thumb starting at 40 stores 5,
    // which TrackThumb subtracts on each pass.
    b->grabOffset = Pin(int64_t{y} - g.thumb.top);
    TrackThumb(b);
  } else {
    return 1;  // no travel: the thumb cannot move
  }
  // Cleared before the closing callback, which can therefore start a new press. That callback
  // reports the final position even if nothing moved.
  b->trackedPart = kScrollPartNone;
  if (b->callback) b->callback(b->self, b->position, 1, b->callbackData);
  return 1;
}

int32_t MouseStillDown() {
  // The key state follows the messages the thread has taken from its queue. The tracking loops
  // take none, so a release shows up as a waiting message, which the two peeks look for and leave
  // in place for the normal message loop.
  if (!(plat::GetKeyState(plat::VK_LBUTTON) & 0x8000)) return 0;
  plat::MSG m;
  if (plat::PeekMessageA(&m, 0, plat::WM_LBUTTONDOWN, plat::WM_LBUTTONDBLCLK, plat::PM_NOREMOVE)) return 0;
  if (plat::PeekMessageA(&m, 0, plat::WM_NCLBUTTONDOWN, plat::WM_NCLBUTTONDBLCLK, plat::PM_NOREMOVE)) return 0;
  return 1;
}

void InstallScrollBarServices() {
  ShellServices& s = Shell();
  // These two reach the file's look variable; the remaining entries are the public functions
  // themselves.
  s.SetScrollBarLook = [](int32_t look) { g_look = look; };
  s.GetScrollBarLook = []() -> int32_t { return g_look; };
  s.ScrollBarCreate = ScrollBarCreate;
  s.ScrollBarSetRange = ScrollBarSetRange;
  s.ScrollBarSetPosition = ScrollBarSetPosition;
  s.ScrollBarGetPosition = ScrollBarGetPosition;
  s.ScrollBarSetRect = ScrollBarSetRect;
  s.ScrollBarGetRect = ScrollBarGetRect;
  s.ScrollBarSetVisible = ScrollBarSetVisible;
  s.ScrollBarSetOwner = ScrollBarSetOwner;
  s.ScrollBarDraw = ScrollBarDraw;
  s.ScrollBarMouseDown = ScrollBarMouseDown;
  s.MouseStillDown = MouseStillDown;
}
