/*
 * Times an icon with a stopwatch kept inside a display object, and fires the icon once the
 * duration has passed. ShowCountdownClock makes the object and schedules the idle task; on a tick
 * ClockTask redraws the hand, then either stays scheduled or stops the stopwatch, asks a response
 * or sync child for consent, and fires. The timing state lives in the object's record, so the
 * other entry points find the object by its icon and change the record in place. A stopped clock
 * loses its task at the next tick, and RestartClock is what schedules it again.
 */
#include "engine/countdown.h"

#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/node.h"
#include "base/utils_w.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/decision.h"
#include "engine/executors.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/mediasync.h"
#include "engine/resplinks.h"
#include "engine/response.h"
#include "engine/services.h"
#include "engine/timeout.h"
#include "platform/gdi.h"
#include "shell/services.h"

namespace {

constexpr uint16_t kPropClockPoint = 7;
constexpr uint16_t kClockPaintClass = kObjClassBackground;
constexpr int32_t kClockLayer = 0x100000;
// Reached at a duration of 1,280,000 ms, since 1,280,000 / 128 is 10,000.
constexpr uint32_t kMaxTickMs = 10000;

uint8_t* Bytes(DisplayObject* o) { return reinterpret_cast<uint8_t*>(o); }
// Gives a decoded copy: a change to it reaches the object only through SetWatch, which is why
// WatchOp loads, changes and stores.
Stopwatch Watch(DisplayObject* o) { return LoadStopwatch(Bytes(o) + kClockStopwatchAt); }
void SetWatch(DisplayObject* o, const Stopwatch& s) { StoreStopwatch(Bytes(o) + kClockStopwatchAt, s); }
void WatchOp(DisplayObject* o, int operation) {
  Stopwatch s = Watch(o);
  StopwatchControl(&s, operation);
  SetWatch(o, s);
}
uint32_t Duration(DisplayObject* o) { return LoadU32LE(Bytes(o) + kClockDurationAt); }
uint8_t Flags(DisplayObject* o) { return Bytes(o)[kClockFlagsAt]; }
void SetFlags(DisplayObject* o, uint8_t f) { Bytes(o)[kClockFlagsAt] = f; }
uint32_t TaskIcon(DisplayObject* o) { return LoadU32LE(Bytes(o) + kClockArgument1At); }
// A clock made hidden has this flag cleared; it still ticks and fires, but ClockTask neither draws
// its hand nor beeps for it.
bool Visible(DisplayObject* o) { return (LoadU16LE(Bytes(o) + kObjFlags) & kObjLive) != 0; }

plat::RECT Bounds(const DisplayObject* o) {
  plat::RECT r{};
  Display().DisplayObjectBounds(o, &r);
  return r;
}
plat::POINT Centre(const plat::RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

int32_t RoundAway(Fixed v) { return v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16); }
Fixed Cosine(Fixed a) { return FixedSin(a + kFixedTwoPi / 4); }

// Runs f on the clock of the icon with the display list locked; false when there is none.
template <typename F>
bool WithClock(uint32_t icon, F f) {
  // A null result comes back with nothing locked, so only the success path unlocks. f must not
  // unlock the list itself or keep the pointer.
  DisplayObject* o = Display().FindIconObject(icon, kClockSubId);
  if (!o) return false;
  f(o);
  Display().UnlockDisplayList();
  return true;
}

// Up to and including the full time the elapsed part is a white sector; past it the whole disc is
// white with a black line from the centre to the top. The stock objects need no deletion, but the
// DC's own pen and brush must be selected back.
void DrawHand(DisplayObject* o, plat::HDC dc) {
  const Stopwatch s = Watch(o);
  const Fixed f = StopwatchFraction(&s, Duration(o));
  const plat::POINT c = Centre(Bounds(o));
  const int32_t r = kClockFaceRadius;
  const plat::HGDIOBJ oldPen = plat::SelectObject(dc, plat::GetStockObject(plat::NULL_PEN));
  const plat::HGDIOBJ oldBrush = plat::SelectObject(dc, plat::GetStockObject(plat::WHITE_BRUSH));
  if (f <= 0x10000) {
    // Pie runs counterclockwise from the first radial to the second by default, and ClockHandEnd
    // negates its angle to turn the same way, so the white grows to the left from twelve o'clock.
    const plat::POINT start = ClockHandEnd(0, r);
    const plat::POINT end = ClockHandEnd(f, r);
    if (start.x != end.x)
      plat::Pie(dc, c.x - r, c.y - r, c.x + r, c.y + r, c.x + start.x, c.y + start.y, c.x + end.x, c.y + end.y);
  } else {
    plat::Ellipse(dc, c.x - r, c.y - r, c.x + r, c.y + r);
    plat::SelectObject(dc, plat::GetStockObject(plat::BLACK_PEN));
    plat::MoveToEx(dc, c.x, c.y, nullptr);
    plat::LineTo(dc, c.x, c.y - r);
  }
  plat::SelectObject(dc, oldBrush);
  plat::SelectObject(dc, oldPen);
}

// Draws straight to the screen between paints, and only the hand: the face symbol is drawn by
// kMsgPaint. The clip to the object's bounds is undone before the DC is released.
void DrawHandNow(DisplayObject* o) {
  const plat::HWND window = Display().PresentationWindowHandle;
  if (!window) return;
  const plat::HDC dc = Display().GetScreenDC();
  if (!dc) return;
  const int saved = plat::SaveDC(dc);
  const plat::RECT b = Bounds(o);
  plat::IntersectClipRect(dc, b.left, b.top, b.right, b.bottom);
  DrawHand(o, dc);
  plat::RestoreDC(dc, saved);
  Display().ReleaseScreenDC(window, dc);
}

// CancelTask has to be given the same icon and second argument 0 to match this task.
void Schedule(uint32_t icon, uint32_t ms) { ScheduleTask(kTaskClocks, icon, 0, ClockTickInterval(ms)); }

bool IsMedia(uint32_t icon) {
  const uint16_t type = NodeGetType(icon);
  return type == kNodeSound || type == kNodeMovie;
}

// A sync child is entered only once its media icon waits for the next one: a child that fired before
// the media icon first asked (a time of 0 ms fires at the clock's first run, right after the media icon's
// entry) would be counted twice, and the media icon would then wait for a child that never comes.
bool SyncChildMustWait(uint32_t icon, bool response) {
  if (!response) return false;
  const uint32_t parent = NodeParent(icon);
  if (!IsMedia(parent)) return false;
  const KernelState& k = Kernel();
  return !(k.currentIcon == parent && k.stepState == kStepWaiting);
}

// The time is up: 1 when the icon fires.
bool AskToFire(uint32_t icon, bool response) {
  // A Decision or Wait has nobody to ask, so its clock fires at once.
  if (!response) return true;
  const uint32_t parent = NodeParent(icon);
  if (IsMedia(parent)) {
    SyncMessage m;
    m.message = kSyncClockRanOut;
    m.mediaIcon = parent;
    // Consent is the preset answer; the sync child has to set 0 to refuse.
    m.result = 1;
    SyncChildMessage(icon, &m);
    return m.result != 0;
  }
  ResponseMessage m;
  m.message = kRespTaken;
  m.interaction = parent;
  SendResponseMessage(icon, &m);
  return m.result != 0;
}

void Fire(uint32_t icon, bool response) {
  if (response) {
    // The parent's entry text is stored while its icon is still current, before the jump leaves
    // it.
    ResponseLink().StoreEntryText(NodeParent(icon));
    GoToIcon(icon, 0);
    return;
  }
  switch (NodeGetType(icon)) {
    case kNodeDecision: DecisionTimeExpired(icon); break;
    case kNodeWait: ReleaseWaitIcon(icon); break;
    default: break;
  }
}

// Keeps the least time left over the clocks it is shown; 0 stands for none yet. Clocks with 3000
// and 1200 ms left give 1200.
struct Smallest {
  int32_t ms = 0;
  void Take(uint32_t icon) {
    WithClock(icon, [&](DisplayObject* o) {
      const Stopwatch s = Watch(o);
      const uint32_t elapsed = StopwatchElapsed(&s);
      const uint32_t d = Duration(o);
      // Tested before the subtraction, which is unsigned and would wrap for a clock past its time.
      if (elapsed >= d) return;
      const int32_t left = static_cast<int32_t>(d - elapsed);
      if (left > 0 && (ms == 0 || left < ms)) ms = left;
    });
  }
};

}  // namespace

// 30,000 ms gives 234, so a run has about 128 ticks; anything below 256 ms ticks every
// millisecond.
uint32_t ClockTickInterval(uint32_t ms) {
  const uint32_t tick = ms >= 128 ? ms >> 7 : 1;
  return tick > kMaxTickMs ? kMaxTickMs : tick;
}

// For radius 11, fraction 0 gives (-1, -11), a quarter gives (-12, -1) and the full time gives (1,
// -11), just short of a whole turn. The end point therefore never comes back onto the start, which
// would make the sector ambiguous.
plat::POINT ClockHandEnd(Fixed fraction, int32_t radius) {
  const Fixed angle = -FixedMul(fraction, kClockSweep);
  const Fixed r = static_cast<Fixed>(radius) << 16;
  return {RoundAway(FixedMul(FixedSin(angle), r)) - 1, -RoundAway(FixedMul(Cosine(angle), r))};
}

uint32_t ShowCountdownClock(uint32_t icon, uint32_t ms, uint32_t visible, uint32_t firesResponse) {
  if (!icon) return 0;
  // An existing clock is left as it is, with its old duration and elapsed time; the 1 is only a
  // success value, not the object's id. RestartClock is the way to give it a new time.
  if (Display().IconObjectExists(icon, kClockSubId)) return 1;
  uint8_t record[kClockRecordSize] = {};
  StoreU16LE(record + kObjSize, kClockRecordSize);
  if (visible) {
    int32_t x = 0, y = 0;
    uint32_t length = 0;
    if (const uint8_t* p = NodeLock(icon, kPropClockPoint, &length)) {
      // A missing or short property leaves the point at (0, 0).
      if (length >= 4) {
        x = LoadI16LE(p);
        y = LoadI16LE(p + 2);
      }
      NodeUnlock(icon, kPropClockPoint, 0);
    }
    // A point of (100, 60) gives the square (83, 43, 117, 77). A hidden clock skips this and keeps
    // empty bounds.
    const plat::RECT r{x - kClockHalfSize, y - kClockHalfSize, x + kClockHalfSize, y + kClockHalfSize};
    Display().SetDisplayObjectBounds(reinterpret_cast<DisplayObject*>(record), &r);
  }
  Stopwatch s;
  StopwatchControl(&s, kSwRestart);
  StoreStopwatch(record + kClockStopwatchAt, s);
  StoreU32LE(record + kClockDurationAt, ms);
  record[kClockFlagsAt] = firesResponse ? kClockFiresResponse : 0;
  StoreU32LE(record + kClockArgument1At, icon);
  StoreU32LE(record + kClockArgument2At, 0);
  Display().ClearPendingTransition();
  // The display adds the icon-object tail after the record.
  uint8_t full[kClockRecordSize + kIconTailSize] = {};
  std::memcpy(full, record, kClockRecordSize);
  const uint32_t id =
      Display().CreateIconObject(full, ClockObjectProc, icon, kClockSubId, kClockPaintClass, kClockLayer);
  if (!id) return 0;
  // The object is created first and hidden afterwards, by clearing its live flag and its own-list
  // word in the stored record.
  if (!visible) {
    WithClock(icon, [](DisplayObject* o) {
      uint8_t* b = Bytes(o);
      StoreU16LE(b + kObjFlags, static_cast<uint16_t>(LoadU16LE(b + kObjFlags) & ~kObjLive));
      StoreU16LE(b + kObjOwnList, 0);
    });
  }
  // Scheduled only once the object exists, because ClockTask ends itself when it finds no clock
  // for the icon.
  Schedule(icon, ms);
  return id;
}

uint32_t ClockTask(uint32_t argument1, uint32_t argument2) {
  if (argument1 == kTimeOutTaskArgument && argument2 == kTimeOutTaskArgument) return TimeOutTask();
  Display().UpdateScreen();
  const uint32_t icon = argument1;
  DisplayObject* o = Display().FindIconObject(icon, kClockSubId);
  if (!o) return 0;
  Stopwatch s = Watch(o);
  // Any pause reason leaves the hand as last drawn.
  if (Visible(o) && s.pause == 0) DrawHandNow(o);
  // Held by HoldClocksOf or already expired: the task ends here for good, and lifting a pause or a
  // freeze does not bring it back.
  if (s.stopped) {
    Display().UnlockDisplayList();
    return 0;
  }
  // A frozen clock, one with time left and a sync child whose media icon is not yet waiting all
  // stay scheduled and are tested again at the next tick.
  if (s.owner || StopwatchFraction(&s, Duration(o)) < 0x10000 ||
      SyncChildMustWait(icon, (Flags(o) & kClockFiresResponse) != 0)) {
    Display().UnlockDisplayList();
    return 1;
  }
  // Stopped before anyone is asked, so the same expiry cannot be offered twice. If the request is
  // refused, the clock stays stopped without the run-out flag, and ClockHasRunOut gives 0.
  StopwatchControl(&s, kSwSetStopped);
  SetWatch(o, s);
  const bool response = (Flags(o) & kClockFiresResponse) != 0;
  const bool visible = Visible(o);
  // What is needed later is copied and the list unlocked before the request, since the handler may
  // erase the clock; from here on the object is looked up again rather than reached through o.
  Display().UnlockDisplayList();
  if (!AskToFire(icon, response)) return 0;
  if (visible) BeepDefault();
  // Marked before firing, because Fire can move the flow to another icon, and whoever asks
  // ClockHasRunOut on the way must already see the expiry.
  WithClock(icon, [](DisplayObject* c) { SetFlags(c, static_cast<uint8_t>(Flags(c) | kClockRunOut)); });
  Fire(icon, response);
  return 0;
}

int32_t ClockObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgSetBounds: {
      // The clock keeps its size, centred on the asked rectangle.
      if (!p) return 0;
      const plat::RECT b = Bounds(o);
      const plat::POINT c = Centre(p->rect);
      const int32_t hw = (b.right - b.left) / 2, hh = (b.bottom - b.top) / 2;
      // The right and bottom edges are built from the full size, not twice the half, so an odd
      // size is not cut by a pixel. A 34 by 34 clock asked into (0, 0, 100, 50) lands on (33, 8,
      // 67, 42).
      const plat::RECT r{c.x - hw, c.y - hh, c.x - hw + (b.right - b.left), c.y - hh + (b.bottom - b.top)};
      Display().SetDisplayObjectBounds(o, &r);
      return 0;
    }
    case kMsgPaint: {
      if (!p || !p->dc) return 0;
      const int saved = plat::SaveDC(p->dc);
      const plat::RECT b = Bounds(o);
      if (Display().ClipToOwnList(o, b, p->dc)) {
        const plat::POINT c = Centre(b);
        Shell().DrawSymbol(p->dc, kClockFaceSymbol, 0, c.x, c.y);
        DrawHand(o, p->dc);
      }
      plat::RestoreDC(p->dc, saved);
      return 0;
    }
    case kMsgHitTest: {
      if (!p) return 0;
      const plat::POINT c = Centre(Bounds(o));
      // Only the disc answers: a corner of the square is about 24 pixels from the centre and
      // misses.
      if (PointDistance(p->x, p->y, c.x, c.y) >= kClockHitRadius) return 0;
      p->id = Display().DisplayObjectId(o);
      return -1;
    }
    // The task goes first, then the break lets the default procedure do the erasing; returning
    // here would skip it.
    case kMsgErase:
      CancelTask(kTaskClocks, TaskIcon(o), 0);
      break;
    case kMsgPause: {
      // Without parameters this counts as a pause. Reason 0 is separate from PauseClock's reason
      // 1, so resuming here leaves a clock its owner paused still paused.
      const bool resume = p && p->arg;
      WatchOp(o, resume ? kSwResume0 : kSwPause0);
      if (resume) Display().SendDisplayMessage(o, kMsgQueueOwn, nullptr);
      return 0;
    }
    default:
      break;
  }
  return Display().DisplayObjectDefaultProc(o, message, parameter);
}

void RestartClock(uint32_t icon, uint32_t ms, uint32_t keepExpired) {
  DisplayObject* o = Display().FindIconObject(icon, kClockSubId);
  if (!o) return;
  // With keepExpired set, a clock that has fired keeps its run-out flag and is not started again;
  // one that has not fired restarts either way.
  if (keepExpired && (Flags(o) & kClockRunOut)) {
    Display().UnlockDisplayList();
    return;
  }
  Display().SendDisplayMessage(o, kMsgQueueOwn, nullptr);
  WatchOp(o, kSwRestart);
  SetFlags(o, static_cast<uint8_t>(Flags(o) & ~kClockRunOut));
  StoreU32LE(Bytes(o) + kClockDurationAt, ms);
  Display().UnlockDisplayList();
  // A restart times its ticks from now, with the interval of the (new) duration.
  CancelTask(kTaskClocks, icon, 0);
  Schedule(icon, ms);
}

// Stops the time itself, unlike FreezeClock, under which time runs on and only firing waits.
void PauseClock(uint32_t icon) { WithClock(icon, [](DisplayObject* o) { WatchOp(o, kSwPause1); }); }
void ResumeClock(uint32_t icon) { WithClock(icon, [](DisplayObject* o) { WatchOp(o, kSwResume1); }); }
// If the time passes during the freeze, the clock fires at the first tick after UnfreezeClock.
void FreezeClock(uint32_t icon) { WithClock(icon, [](DisplayObject* o) { WatchOp(o, kSwSetOwner); }); }
void UnfreezeClock(uint32_t icon) { WithClock(icon, [](DisplayObject* o) { WatchOp(o, kSwClearOwner); }); }

void HoldClocksOf(uint32_t interaction) {
  // Direct children only; those without a clock are passed over.
  for (uint32_t child = NodeFirstChild(interaction); child; child = NodeNextSibling(child))
    WithClock(child, [](DisplayObject* o) { WatchOp(o, kSwSetStopped); });
}

int32_t ClockHasRunOut(uint32_t icon) {
  int32_t out = 0;
  WithClock(icon, [&](DisplayObject* o) { out = (Flags(o) & kClockRunOut) ? 1 : 0; });
  return out;
}

int32_t ClockRemaining(uint32_t icon) {
  Smallest s;
  s.Take(icon);
  // The icon's own clock and its direct children's compete equally; deeper descendants are not
  // looked at.
  for (uint32_t child = NodeFirstChild(icon); child; child = NodeNextSibling(child)) s.Take(child);
  return s.ms;
}

void InstallCountdownServices() {
  SetEngineTaskFunction(kTaskClocks, ClockTask);
  EngineServices& e = Engine();
  e.ShowCountdownClock = [](uint32_t icon, int32_t ms, int32_t visible, int32_t fires) {
    // A negative time becomes 0 here, as the cast alone would turn it into a huge duration.
    ShowCountdownClock(icon, ms > 0 ? static_cast<uint32_t>(ms) : 0, visible ? 1 : 0, fires ? 1 : 0);
  };
  e.GetIconTimeRemaining = ClockRemaining;
  ResponseLinks& l = ResponseLink();
  l.PauseCountdownClock = PauseClock;
  l.ResumeCountdownClock = ResumeClock;
  l.RestartCountdownClock = [](uint32_t response, int32_t ms) {
    // Passing 0 for keepExpired makes a restart through this link revive a response whose time has
    // already run out.
    RestartClock(response, ms > 0 ? static_cast<uint32_t>(ms) : 0, 0);
  };
  l.CountdownClockRunOut = ClockHasRunOut;
  l.HoldResponseClocks = HoldClocksOf;
}
