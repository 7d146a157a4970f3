/*
 * Changes the screen by copying a finished frame from one device context to another, piece by
 * piece, in an order set by the transition number. RunTransition settles the area, the fineness n
 * and the duration from the icon or the carried block, then calls one effect; when that gives 0,
 * being stopped or unable to run, the area is copied whole. The effects share PaceTransitionStep,
 * which polls for a stop and holds numbered steps to the clock, with g_lastStepEnd as its memory
 * between steps. The spiral and the dissolve time their cells through CellCopier instead.
 */
#include "display/transit.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/clk.h"
#include "base/node.h"
#include "base/utils_w.h"
#include "display/screen_w.h"
#include "display/services.h"
#include "display/transext.h"
#include "engine/iconcalc.h"
#include "engine/laterlinks.h"
#include "engine/services.h"
#include "expr/sfuncs.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kRopPatternSelects = 0xCA0749;  // source where the pattern is set, destination elsewhere
// At this ceiling the dissolve has 128 cells on the longer side and needs a 14-bit generator.
constexpr int32_t kEffectMaxSmoothness = 128;

// The clock when the latest paced wait ended, shared by the effects that pace numbered steps.
uint32_t g_lastStepEnd = 0;

uint32_t Now() { return GetMilliseconds(); }
// The signed difference keeps the order right when the millisecond counter wraps: now 0xFFFFFFF0
// and target 5 differ by -21, so the target is still ahead. It holds for times less than 2^31 ms,
// about 24 days, apart.
bool Reached(uint32_t now, uint32_t target) { return static_cast<int32_t>(now - target) >= 0; }

// Waits, peeking at the queue, until the clock reaches the target.
void WaitUntil(uint32_t target) {
  while (!Reached(Now(), target)) {
    AnyMessagePending();
    plat::Sleep(1);
  }
}

// The moment at which k of total parts are due: 500 ms with k 3 of 8 gives start + 187. The
// product is formed in 64 bits since it can pass 32; a total of 0 gives start.
uint32_t Share(uint32_t start, uint32_t duration, uint64_t k, uint64_t total) {
  return start + static_cast<uint32_t>(total ? uint64_t{duration} * k / total : 0);
}

int32_t Width(const plat::RECT& r) { return r.right - r.left; }
int32_t Height(const plat::RECT& r) { return r.bottom - r.top; }

// Empty and inverted rectangles are skipped, so callers may pass strips that have shrunk to
// nothing.
void Copy(plat::HDC dst, plat::HDC src, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (right > left && bottom > top) TransitionBlit(dst, left, top, right - left, bottom - top, src, plat::SRCCOPY);
}

// The cells of the spiral and the dissolve: n on the longer side.
struct Grid {
  int64_t cols = 1, rows = 1;
  plat::RECT area;
  // Both edges are multiplied before dividing, so a cell's right edge equals the next one's left
  // and no gap appears. Ten pixels in 4 columns have edges at 0, 2, 5, 7 and 10.
  plat::RECT Cell(int64_t x, int64_t y) const {
    const int64_t w = Width(area), h = Height(area);
    return {static_cast<int32_t>(area.left + w * x / cols), static_cast<int32_t>(area.top + h * y / rows),
            static_cast<int32_t>(area.left + w * (x + 1) / cols), static_cast<int32_t>(area.top + h * (y + 1) / rows)};
  }
};

// The shorter side gets cells in proportion, at least one: 640 by 480 with n 64 gives 64 by 48.
// The area must not be empty, as its longer side is the divisor.
Grid GridFor(const plat::RECT& area, int64_t n) {
  Grid g;
  g.area = area;
  const int64_t w = Width(area), h = Height(area);
  if (h < w) {
    g.cols = n;
    g.rows = std::max<int64_t>(1, h * n / w);
  } else {
    g.rows = n;
    g.cols = std::max<int64_t>(1, w * n / h);
  }
  return g;
}

// Copies cells in order, each at its share of the duration.
struct CellCopier {
  plat::HDC dst, src;
  // Held by reference, so the grid must outlive the copier.
  const Grid& grid;
  uint32_t start, duration;
  uint64_t copied = 0;
  void operator()(int64_t x, int64_t y) {
    // The dissolve generates positions for a full square, so on the shorter side some fall outside
    // the grid. They take no time and are not counted.
    if (x < 0 || y < 0 || x >= grid.cols || y >= grid.rows) return;
    // The first cell goes at once and cell k after k / total of the duration. No stop is looked
    // for here; the effects poll between runs of cells.
    WaitUntil(Share(start, duration, copied, static_cast<uint64_t>(grid.cols * grid.rows)));
    const plat::RECT c = grid.Cell(x, y);
    Copy(dst, src, c.left, c.top, c.right, c.bottom);
    ++copied;
  }
};

// n is a divisor in the effects, so it must be at least 1.
int32_t Smoothness(int32_t n) { return std::max(1, n); }

}  // namespace

// Gives the capability bits; GetIconTransitionParams uses bit 0 as its whole-window flag, and of
// the values here only 205, for 14 and 15, has it set. Numbers not listed give zeros.
uint32_t GetTransitionDefaults(uint32_t number, int32_t* smoothness, int32_t* duration) {
  int32_t s = 0, d = 0;
  uint32_t caps = 0;
  auto windowSize = []() {
    plat::RECT r{0, 0, 0, 0};
    const plat::HWND w = Display().PresentationWindowHandle;
    // Without a presentation window, or when its client area cannot be read, the presentation
    // rectangle stands in.
    if (!w || !plat::GetClientRect(w, &r)) GetPresentationRect(&r);
    return r;
  };
  switch (number) {
    case 1: case 2: s = 73, d = 500, caps = 202; break;
    case 6: s = 112, d = 2000, caps = 206; break;
    case 8: case 9: case 10: case 11: case 12: s = 64, d = 500, caps = 206; break;
    case 13: s = 65, d = 500, caps = 206; break;
    // Gives lines about ten pixels apart at this default: height 480 gives smoothness 80,
    // RunTransition turns that into n = 128 - 80 = 48, and Lines gets the period (24 + 480) / 48 =
    // 10.
    case 14: s = 128 - Height(windowSize()) / 10, d = 1000, caps = 205; break;
    case 15: s = 128 - Width(windowSize()) / 10, d = 1000, caps = 205; break;
    case 16: case 17: s = 48, d = 500, caps = 206; break;
    case 18: case 19: s = 96, d = 500, caps = 206; break;
    case 20: s = 0, d = 500, caps = 142; break;
    case 21: s = 0, d = 0, caps = 202; break;
    default: break;
  }
  if (smoothness) *smoothness = s;
  if (duration) *duration = d;
  return caps;
}

// Fills duration in milliseconds and smoothness, and returns non-zero when the transition covers
// the whole window instead of the icon's bounds. The icon's own expressions come first; what they
// leave unset is taken from the defaults of its transition number.
int32_t GetIconTransitionParams(uint32_t icon, uint16_t attribute, TransitionParams* p) {
  *p = TransitionParams{};
  int32_t flag = 1;
  if (!icon) return flag;
  // The attributes and properties to read for this kind of icon: the transition number, the two
  // expression properties and the whole-window flag.
  struct Settings {
    uint32_t number = 0;
    uint16_t duration = 1047, smoothness = 1048;
    uint32_t whole = 0;  // 0: the type has none
  } s;
  if (NodeIndex(icon) == 1) {
    s.number = 0x4070001;
  } else {
    switch (NodeGetType(icon)) {
      case kNodeDisplay: case kNodeSprite: s.number = 0x4020001, s.whole = 0x2060308; break;
      case kNodeErase: s.number = 0x4000001, s.whole = 0x2010410; break;
      case kNodeInteraction:
        // An interaction icon has two sets of transition settings, and attribute 67 selects the
        // second.
        if (attribute == 67) s = {0x4060001, 1049, 1050, 0x2080308};
        else s.number = 0x4020001, s.whole = 0x2080204;
        break;
      case kNodeFramework: s.number = 0x4040001, s.whole = 0x2050780; break;
      default: break;
    }
  }
  flag = s.whole ? static_cast<int32_t>(NodeGetAttr(icon, s.whole)) : 1;
  // Reals from the piece's expressions: not-a-number and values beyond 32 bits count as unset.
  p->duration = RealToInt32(GetIconPropertyReal(icon, s.duration, -1.0) * 1000.0);
  p->smoothness = RealToInt32(GetIconPropertyReal(icon, s.smoothness, -1.0));
  // A negative value means unset. As soon as one is unset the flag is replaced too: transition 10
  // with only a duration of 2 seconds ends with 2000 ms, smoothness 64 and flag 206 & 1 = 0. With
  // both set, the flag read from the icon stands.
  if (p->duration < 0 || p->smoothness < 0) {
    const uint32_t number = s.number ? NodeGetAttr(icon, s.number) : 0;
    if (number >= kTransitionExtensionBase) {
      flag = 0;
      p->duration = std::max(p->duration, 0);
      p->smoothness = std::max(p->smoothness, 0);
    } else {
      int32_t smoothness = 0, duration = 0;
      flag = static_cast<int32_t>(GetTransitionDefaults(number, &smoothness, &duration) & 1);
      if (p->duration < 0) p->duration = duration;
      if (p->smoothness < 0) p->smoothness = smoothness;
    }
  }
  // Capped last, so the limits hold for expressions and defaults alike.
  p->duration = std::min(p->duration, kTransitionDurationCap);
  p->smoothness = std::min(p->smoothness, kTransitionSmoothnessCap);
  return flag;
}

// An icon of 0 selects the carried-over transition. The result is 1 in every case, because an
// effect that gives 0 is followed by a plain copy.
int32_t RunTransition(plat::HDC dst, plat::HDC src, const plat::RECT& bounds, const plat::RECT& window,
                      uint32_t number, uint32_t icon, uint16_t attribute) {
  TransitionParams p;
  plat::RECT area = window;
  int32_t n = 1;
  if (icon) {
    const int32_t whole = GetIconTransitionParams(icon, attribute, &p);
    // When bounds and window do not meet the area is empty, and nothing is drawn.
    if (!whole && !plat::IntersectRect(&area, &bounds, &window)) area = {0, 0, 0, 0};
    // For a built-in effect n is the number of parts an extent is split into, so a higher
    // smoothness means fewer and larger ones: 112 gives 16, 64 gives 64.
    n = number < kTransitionExtensionBase ? Smoothness(128 - p.smoothness) : p.smoothness;
  } else {
    // The first screen after returning to a calling piece: the transition the piece left carried over.
    const TransitionCarry carry = ReadTransitionCarry();
    if (!carry.locked) {
      // No effect has number 0, so the screen is copied in one go.
      number = 0;
    } else {
      p.smoothness = carry.smoothness;
      p.duration = carry.duration;
      n = std::clamp(carry.smoothness, 1, kEffectMaxSmoothness);
      // Indexes belong to the current registry, so the carried symbol is looked up afresh: the
      // third entry makes the number 258, and the dispatch below passes on 258 - 255 = 3. A
      // missing one leaves 255, which ends in a plain copy.
      if (number == kTransitionExtensionBase) {
        const int32_t index = FindExtensionTransition(carry.symbol);
        if (index > 0) number = kTransitionExtensionBase + static_cast<uint32_t>(index);
        else ReportMissingTransition(carry.name[0] ? carry.name : carry.symbol);
      }
    }
  }
  const auto duration = static_cast<uint32_t>(std::max(p.duration, 0));
  int32_t done = 0;
  switch (number) {
    case 6: done = TransitionEffect6(dst, src, area, n, duration); break;
    // The direction is the number less 8: 8 rises from the bottom, 9 comes down from the top, and
    // in the next case 10 runs from the left and 11 from the right.
    case 8: case 9: done = TransitionEffect8(dst, src, area, n, duration, static_cast<int32_t>(number) - 8); break;
    case 10: case 11: done = TransitionEffect10(dst, src, area, n, duration, static_cast<int32_t>(number) - 8); break;
    case 12: done = TransitionEffect12(dst, src, area, n, duration); break;
    case 13: done = TransitionEffect13(dst, src, area, n, duration); break;
    case 14: done = TransitionEffect14(dst, src, area, n, duration); break;
    case 15: done = TransitionEffect15(dst, src, area, n, duration); break;
    case 16: done = TransitionEffect16(dst, src, area, n, duration); break;
    case 17: done = TransitionEffect17(dst, src, area, n, duration); break;
    case 18: case 19: done = TransitionEffect18(dst, src, area, n, duration); break;
    case 20: done = TransitionEffect20(dst, src, area, duration); break;
    default:
      // Numbers without an effect, among them 1, 2 and 21, leave done at 0 and become a plain
      // copy.
      if (number > kTransitionExtensionBase)
        done = RunExtensionTransition(static_cast<int32_t>(number - kTransitionExtensionBase), dst, src, area, icon,
                                      attribute, &p);
      break;
  }
  if (!done) TransitionCopy(dst, src, area);
  // The carried transition serves one screen; with the mark gone the next call without an icon
  // copies plainly.
  if (!icon) ClearTransitionCarry();
  return 1;
}

// Gives 0 when Escape or a close request is pending, and the effect should then return. Step 0
// just polls; steps from 1 also wait for their share of the duration, and a duration of 0 does not
// wait at all.
int32_t PaceTransitionStep(uint32_t start, uint32_t duration, uint32_t steps, int32_t k) {
  int32_t go = 1;
  if (IsEscapePending(0) || IsClosePending(0)) go = 0;
  if (!steps) steps = 1;
  if (go) {
    if (Engine().SoundIdleUpdate) Engine().SoundIdleUpdate();
    if (k >= 1 && duration) {
      const uint32_t target = Share(start, duration, static_cast<uint64_t>(k), steps);
      const uint32_t now = Now();
      // The time since the previous wait ended is what drawing that step took, and the wait is cut
      // short by twice that. With start 10000, duration 1000, 10 steps and k 3 the target is
      // 10300; if drawing took 8 ms the wait ends at 10284. Step 1 has no earlier step in this
      // transition to measure.
      const uint32_t estimate = k == 1 ? 0 : 2 * (now - g_lastStepEnd);
      if (estimate < target && Reached(now, start)) WaitUntil(target - estimate);
      // Taken after the wait and before the caller draws, so the next call measures the drawing.
      g_lastStepEnd = Now();
    }
  }
  return go;
}

// ---- Effects.

void TransitionBlit(plat::HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, plat::HDC src, uint32_t rop) {
  // Source and destination use the same coordinates, so the source must hold the frame laid out as
  // in the window.
  plat::BitBlt(dst, x, y, w, h, src, x, y, rop);
}

void TransitionCopy(plat::HDC dst, plat::HDC src, const plat::RECT& r) { Copy(dst, src, r.left, r.top, r.right, r.bottom); }

// A spiral from the top-left cell inwards, ring by ring. A 3 by 3 grid copies 8 cells in the first
// ring and the centre in the second.
int32_t TransitionEffect6(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  const uint32_t start = Now();
  const Grid grid = GridFor(area, Smoothness(n));
  CellCopier copy{dst, src, grid, start, duration};
  int64_t left = 0, top = 0, right = grid.cols - 1, bottom = grid.rows - 1;
  while (left <= right && top <= bottom) {
    // Polls once per ring; the waiting is done cell by cell in the copier.
    if (!PaceTransitionStep(start, duration, 1, 0)) return 0;
    // A ring of one row or one column is walked once. The four sides below would go over it there
    // and back, and the repeated cells would upset the copier's count.
    if (top == bottom) {
      for (int64_t x = left; x <= right; ++x) copy(x, top);
    } else if (left == right) {
      for (int64_t y = top; y <= bottom; ++y) copy(left, y);
    } else {
      // Clockwise from the top-left cell, each side up to the corner where the next one begins.
      for (int64_t x = left; x < right; ++x) copy(x, top);
      for (int64_t y = top; y < bottom; ++y) copy(right, y);
      for (int64_t x = right; x > left; --x) copy(x, bottom);
      for (int64_t y = bottom; y > top; --y) copy(left, y);
    }
    ++left, ++top, --right, --bottom;
  }
  return 1;
}

namespace {

// Bands across the area, each a share of its extent, from one edge to the other: across the height
// (rows) or the width, from the far edge (bottom or right) or the near one.
int32_t Bands(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration, bool rows,
              bool fromFar) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t lo = rows ? area.top : area.left, hi = rows ? area.bottom : area.right;
  const int32_t extent = hi - lo;
  // The extent divided by n, rounded to the nearest pixel, and the steps rounded up so that the
  // rest gets a band of its own. Extent 100 with n 16 gives bands of 108 / 16 = 6 and 105 / 6 = 17
  // steps, the last one 4 pixels wide.
  const int32_t band = std::max(1, (n / 2 + extent) / n);
  const int32_t steps = (band + extent - 1) / band;
  const uint32_t start = Now();
  for (int32_t k = 1; k <= steps; ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps), k)) return 0;
    const int32_t from = fromFar ? std::max(lo, hi - k * band) : lo + (k - 1) * band;
    const int32_t to = fromFar ? hi - (k - 1) * band : std::min(hi, lo + k * band);
    if (rows) Copy(dst, src, area.left, from, area.right, to);
    else Copy(dst, src, from, area.top, to, area.bottom);
  }
  return 1;
}

}  // namespace

// Direction 0 starts at the bottom, other values at the top.
int32_t TransitionEffect8(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration,
                          int32_t direction) {
  return Bands(dst, src, area, n, duration, true, direction == 0);
}

// Direction 2 starts at the left, other values at the right.
int32_t TransitionEffect10(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration,
                           int32_t direction) {
  return Bands(dst, src, area, n, duration, false, direction != 2);
}

namespace {

// What lies in r and not in inner (inner within r), as up to four strips: top, right, bottom, left.
void CopyFrame(plat::HDC dst, plat::HDC src, const plat::RECT& r, const plat::RECT& inner) {
  if (plat::IsRectEmpty(&inner)) {
    Copy(dst, src, r.left, r.top, r.right, r.bottom);
    return;
  }
  // Top and bottom take the full width, the sides only the inner height, so the corners are copied
  // once.
  Copy(dst, src, r.left, r.top, r.right, inner.top);
  Copy(dst, src, inner.right, inner.top, r.right, inner.bottom);
  Copy(dst, src, r.left, inner.bottom, r.right, r.bottom);
  Copy(dst, src, r.left, inner.top, inner.left, inner.bottom);
}

plat::RECT Shrunk(const plat::RECT& r, int32_t by) {
  plat::RECT s{r.left + by, r.top + by, r.right - by, r.bottom - by};
  // Edges that meet or cross give the empty rectangle, which makes CopyFrame copy what is left and
  // ends the loop of TransitionEffect12.
  if (s.right <= s.left || s.bottom <= s.top) s = {0, 0, 0, 0};
  return s;
}

}  // namespace

// Closes in from the edges in frames s pixels thick. A shorter side of 480 with n 64 gives s = 512
// / 64 = 8 and 484 / 16 = 30 steps. The loop ends when the rectangle is used up; steps serves the
// pacing.
int32_t TransitionEffect12(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t m = std::min(Width(area), Height(area));
  const int32_t s = std::max(1, (n / 2 + m) / n);
  const int32_t steps = std::max(1, (s / 2 + m) / (2 * s));
  const uint32_t start = Now();
  plat::RECT r = area;
  for (int32_t k = 1; !plat::IsRectEmpty(&r); ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps), k)) return 0;
    const plat::RECT inner = Shrunk(r, s);
    CopyFrame(dst, src, r, inner);
    r = inner;
  }
  return 1;
}

// Opens from the centre, the reverse of TransitionEffect12. At 640 by 480 with n 64, s is 8 and
// the inset 236, so the first rectangle is 168 by 8, and step 31 reaches the full area.
int32_t TransitionEffect13(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t m = std::min(Width(area), Height(area));
  const int32_t s = std::max(1, (n / 2 + m) / n);
  const int32_t steps = m / (2 * s) + 1;
  const uint32_t start = Now();
  const int32_t inset = (m - s) / 2;
  plat::RECT r{area.left + inset, area.top + inset, area.right - inset, area.bottom - inset};
  // Empty at first, so the first CopyFrame copies the whole central rectangle.
  plat::RECT done{0, 0, 0, 0};
  for (int32_t k = 1;; ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps), k)) return 0;
    // Each ring is what the grown rectangle adds to the one before.
    CopyFrame(dst, src, r, done);
    if (plat::EqualRect(&r, &area)) break;
    done = r;
    plat::RECT grown{r.left - s, r.top - s, r.right + s, r.bottom + s};
    // Clipping lets the shorter side stop at the edge while the longer one goes on, and makes the
    // rectangle end exactly equal to the area, which is the exit test.
    plat::IntersectRect(&r, &grown, &area);
  }
  return 1;
}

namespace {

// The one-pixel columns of the vertical lines, a step at a time, from column `first` every `period` pixels
// across the area, each step in one copy of the area through a clip region made of its columns: the step
// shows the same pixels as a copy per column, but the copy walks the frame row by row instead of visiting
// every row once per column. The region is made once for the first step and moved one pixel to the right for
// each next one (its columns past the area's right edge are outside the copy). Without the region (no memory
// for it) the columns are copied one by one.
class ColumnSteps {
 public:
  ColumnSteps(plat::HDC dst, const plat::RECT& area, int32_t period) : dst_(dst), area_(area), period_(period) {
    plat::POINT origin{0, 0};  // clip regions are in device coordinates
    // Just the origin is converted and widths are used as they are, so the context must map one
    // unit to one pixel.
    plat::LPtoDP(dst, &origin, 1);
    columns_ = plat::CreateRectRgn(0, 0, 0, 0);
    const plat::HRGN column = columns_ ? plat::CreateRectRgn(0, 0, 0, 0) : 0;
    made_ = column != 0;
    // One scratch region is set to each column in turn and joined to columns_; a failure leaves
    // made_ false, and Step then copies column by column.
    for (int32_t at = 0; made_ && at < Width(area); at += period) {
      const int32_t x = origin.x + area.left + at;
      made_ = plat::SetRectRgn(column, x, origin.y + area.top, x + 1, origin.y + area.bottom) &&
              plat::CombineRgn(columns_, columns_, column, plat::RGN_OR) != 0;
    }
    if (column) plat::DeleteObject(column);
  }
  ~ColumnSteps() {
    if (columns_) plat::DeleteObject(columns_);
  }
  // The destructor deletes the region, so a copy of the object would delete it twice.
  ColumnSteps(const ColumnSteps&) = delete;
  ColumnSteps& operator=(const ColumnSteps&) = delete;

  // Steps come in order from first = 0.
  void Step(plat::HDC src, int32_t first) {
    // The region is moved in place, so the shift is the difference from the previous step. After a
    // failed move the remaining steps copy column by column.
    if (made_ && first > shifted_) made_ = plat::OffsetRgn(columns_, first - shifted_, 0) != plat::ERROR;
    shifted_ = first;
    const int saved = made_ ? plat::SaveDC(dst_) : 0;
    // Combining with RGN_AND keeps a clip the caller has set, and RestoreDC brings that clip back
    // afterwards.
    if (saved && plat::ExtSelectClipRgn(dst_, columns_, plat::RGN_AND) != 0) {
      Copy(dst_, src, area_.left, area_.top, area_.right, area_.bottom);
    } else {
      for (int32_t at = first; at < Width(area_); at += period_)
        Copy(dst_, src, area_.left + at, area_.top, area_.left + at + 1, area_.bottom);
    }
    if (saved) plat::RestoreDC(dst_, saved);
  }

 private:
  plat::HDC dst_;
  plat::RECT area_;
  int32_t period_;
  plat::HRGN columns_ = 0;
  bool made_ = false;
  int32_t shifted_ = 0;
};

int32_t Lines(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration, bool rows) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t extent = rows ? Height(area) : Width(area);
  const int32_t period = std::max(1, (n / 2 + extent) / n);
  const uint32_t start = Now();
  std::optional<ColumnSteps> columns;
  // Rows need no region, so it is built just for the vertical lines.
  if (!rows) columns.emplace(dst, area, period);
  for (int32_t k = 1; k <= period; ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(period), k)) return 0;
    if (!rows) {
      columns->Step(src, k - 1);
      continue;
    }
    for (int32_t at = k - 1; at < extent; at += period) Copy(dst, src, area.left, area.top + at, area.right, area.top + at + 1);
  }
  return 1;
}

// The columns of the curtains: as many steps of cw on each side as fit without meeting.
int32_t CurtainSteps(int32_t w, int32_t cw) { return std::min((cw / 2 + w) / (2 * cw), w / (2 * cw)); }

}  // namespace

int32_t TransitionEffect14(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  return Lines(dst, src, area, n, duration, true);
}

int32_t TransitionEffect15(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  return Lines(dst, src, area, n, duration, false);
}

// Two curtains close from the left and right edges towards the middle. With width 100 and n 16 a
// strip is 6 pixels and 8 steps cover 48 on each side.
int32_t TransitionEffect16(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t w = Width(area);
  const int32_t cw = std::max(1, (n / 2 + w) / n);
  const int32_t steps = CurtainSteps(w, cw);
  const uint32_t start = Now();
  int32_t left = area.left, right = area.right;
  for (int32_t k = 1; k <= steps; ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps), k)) return 0;
    Copy(dst, src, left, area.top, left + cw, area.bottom);
    Copy(dst, src, right - cw, area.top, right, area.bottom);
    left += cw;
    right -= cw;
  }
  // The middle that no pair of strips could fill, 4 pixels in that case. It is empty when the
  // strips met exactly, and the whole area when there were no steps.
  Copy(dst, src, left, area.top, right, area.bottom);
  return 1;
}

// The curtains of TransitionEffect16 run outwards. The middle is what steps strips on each side
// leave over, so the last pair ends exactly on the area's edges.
int32_t TransitionEffect17(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = Smoothness(n);
  const int32_t w = Width(area);
  const int32_t cw = std::max(1, (n / 2 + w) / n);
  const int32_t steps = CurtainSteps(w, cw);
  const uint32_t start = Now();
  int32_t left = area.left + cw * steps, right = area.right - cw * steps;
  // The middle takes the first paced step, so the strips are numbered from 2 and the total is
  // steps + 1.
  if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps + 1), 1)) return 0;
  Copy(dst, src, left, area.top, right, area.bottom);
  for (int32_t k = 1; k <= steps; ++k) {
    if (!PaceTransitionStep(start, duration, static_cast<uint32_t>(steps + 1), k + 1)) return 0;
    Copy(dst, src, left - cw, area.top, left, area.bottom);
    Copy(dst, src, right, area.top, right + cw, area.bottom);
    left -= cw;
    right += cw;
  }
  return 1;
}

// Gives the feedback mask for a generator of that many bits, shifted until its top bit is bit bits
// - 1. DissolveStep needs that bit: it marks the results of odd values, so no two values share a
// successor and the sequence comes back to its start. Gives 0 for a width outside 1 to 32 or
// without an entry.
uint32_t DissolveMask(int32_t bits) {
  static constexpr uint8_t kTaps[33] = {0x00, 0x00, 0x03, 0x03, 0x03, 0x05, 0x03, 0x03, 0x17, 0x11, 0x09,
                                        0x05, 0x65, 0x1b, 0x35, 0x03, 0x2d, 0x09, 0x81, 0x39, 0x09, 0x05,
                                        0x03, 0x21, 0x1b, 0x09, 0x71, 0x39, 0x09, 0x05, 0x65, 0x09, 0xa3};
  if (bits < 1 || bits > 32) return 0;
  uint64_t mask = kTaps[bits];
  if (!mask) return 0;
  while (!(mask & (uint64_t{1} << (bits - 1)))) mask <<= 1;
  return static_cast<uint32_t>(mask);
}

// One step of a shift-register generator: with mask 0xC, 1 goes to 0xC, then 6, 3 and 0xD. Zero
// goes to zero, so it must not be the start.
uint32_t DissolveStep(uint32_t v, uint32_t mask) { return (v & 1) ? (v >> 1) ^ mask : v >> 1; }

// Copies the cells of a grid in a scattered order. The longer side gets the largest power of two
// not above n, but at least 4: n 100 gives b 6, side 64 and a 12-bit generator whose starting
// value lies in 1 to 4095.
int32_t TransitionEffect18(plat::HDC dst, plat::HDC src, const plat::RECT& area, int32_t n, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  n = std::clamp(n, 1, kEffectMaxSmoothness);
  int32_t b = 0;
  while ((2 << b) <= n) ++b;  // floor(log2 n)
  b = std::max(b, 2);
  const uint32_t side = 1u << b;
  const Grid grid = GridFor(area, side);
  const uint32_t start = Now();
  CellCopier copy{dst, src, grid, start, duration};
  const uint32_t mask = DissolveMask(2 * b);
  // The exact generator, so that a run with a given seed dissolves in the same order.
  const uint32_t first = static_cast<uint32_t>(NextRandom()) % (side * side - 1) + 1;
  uint32_t v = first;
  uint32_t visited = 0;
  do {
    // A stop is looked for once per side values, which spares a poll for each cell.
    if (visited++ % side == 0 && !PaceTransitionStep(start, duration, 1, 0)) return 0;
    // The upper b bits are the column and the lower b bits the row; the copier passes over
    // positions beyond the shorter side.
    copy(v >> b, v & (side - 1));
    v = DissolveStep(v, mask);
  } while (v != first);
  // Value 0 does not occur in the sequence, so its cell is copied last.
  copy(0, 0);
  return 1;
}

int32_t TransitionEffect20(plat::HDC dst, plat::HDC src, const plat::RECT& area, uint32_t duration) {
  if (plat::IsRectEmpty(&area)) return 1;
  // A quarter, a half, three quarters and all of the pixels: rows alternate between two bytes.
  static constexpr uint8_t kRows[4][2] = {{0xAA, 0x00}, {0xAA, 0x55}, {0xFF, 0x55}, {0xFF, 0xFF}};
  plat::HBITMAP bitmaps[4] = {};
  plat::HBRUSH brushes[4] = {};
  for (int i = 0; i < 4; ++i) {
    uint8_t bits[16] = {};
    // Rows of a monochrome bitmap are padded to 16 bits, so an 8-pixel row takes two bytes and the
    // second stays unused.
    for (int row = 0; row < 8; ++row) bits[row * 2] = kRows[i][row & 1];
    bitmaps[i] = plat::CreateBitmap(8, 8, 1, 1, bits);
    brushes[i] = bitmaps[i] ? plat::CreatePatternBrush(bitmaps[i]) : 0;
  }
  // Pattern bits set take the background colour (all ones: the source), clear ones the text colour.
  const plat::COLORREF text = plat::SetTextColor(dst, 0x000000);
  const plat::COLORREF back = plat::SetBkColor(dst, 0xFFFFFF);
  const plat::HGDIOBJ old = plat::SelectObject(dst, brushes[0]);
  const uint32_t start = Now();
  int32_t done = 1;
  for (int k = 1; k <= 4; ++k) {
    // A brush that could not be made ends the effect like a stop does, and RunTransition then
    // copies the area whole.
    if (!brushes[k - 1] || !PaceTransitionStep(start, duration, 4, k)) {
      done = 0;
      break;
    }
    plat::SelectObject(dst, brushes[k - 1]);
    TransitionBlit(dst, area.left, area.top, Width(area), Height(area), src, kRopPatternSelects);
  }
  // The old brush goes back first, because a brush must not be deleted while it is selected into a
  // context.
  plat::SelectObject(dst, old);
  plat::SetTextColor(dst, text);
  plat::SetBkColor(dst, back);
  for (int i = 0; i < 4; ++i) {
    if (brushes[i]) plat::DeleteObject(brushes[i]);
    if (bitmaps[i]) plat::DeleteObject(bitmaps[i]);
  }
  return done;
}

// Clears the remembered time; a first step does not read it in any case.
void ResetTransitionPacing() { g_lastStepEnd = 0; }

void InstallTransitionServices() {
  DisplayServices& d = Display();
  d.RunTransition = [](plat::HDC destination, plat::HDC source, const plat::RECT* area, const plat::RECT* window,
                       int32_t number, uint32_t icon, uint16_t attribute) {
    // Without both rectangles nothing is drawn, and a carried transition stays valid.
    if (!area || !window) return;
    RunTransition(destination, source, *area, *window, static_cast<uint32_t>(number), icon, attribute);
  };
  LaterLinks& later = Later();
  later.GetIconTransitionParams = [](uint32_t icon, uint16_t attribute, int32_t* smoothness, int32_t* duration) {
    TransitionParams p;
    const int32_t whole = GetIconTransitionParams(icon, attribute, &p);
    if (smoothness) *smoothness = p.smoothness;
    if (duration) *duration = p.duration;
    return whole;
  };
  later.PaceTransitionStep = [](uint32_t start, int32_t duration, int32_t frames, int32_t frame) {
    // Negative values become 0 before the unsigned conversion; -1 would otherwise turn into a
    // duration of about 49 days.
    return PaceTransitionStep(start, static_cast<uint32_t>(std::max(duration, 0)), static_cast<uint32_t>(std::max(frames, 0)),
                              frame);
  };
  InstallExtensionTransitionServices();
}
