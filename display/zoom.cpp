/*
 * Plays the two zooms by moving one temporary object through a series of rectangles while the
 * icon's own object is switched off. ZoomEffect copies the picture into the temporary record,
 * takes start, step and frame count from PlanZoom, then repeats pacing, NextZoomFrame, a move and
 * a screen update until ZoomEnds. The geometry functions keep no state, so ZoomFrames can run the
 * same sequence without drawing. The list is locked for short stretches and the object found by id
 * each time, so no pointer into the list is held across an update.
 */
#include "display/zoom.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/clk.h"
#include "display/iconobj.h"
#include "display/services.h"
#include "engine/laterlinks.h"

namespace {

constexpr uint16_t kZoomFlags = kObjLive | kObjClassObjects;
constexpr uint16_t kAttrShowTransition = 63;
constexpr uint16_t kAttrHideTransition = 67;
constexpr int32_t kFullSmoothness = 128;

// Rectangle sums are made in 64 bits and cut to the int32_t range here, so a huge inset stops at
// the limit instead of wrapping.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

plat::RECT Inset(const plat::RECT& r, int64_t dx, int64_t dy) {
  return {Clamp32(r.left + dx), Clamp32(r.top + dy), Clamp32(r.right - dx), Clamp32(r.bottom - dy)};
}

void SendWithRect(DisplayObject* o, uint16_t message, const plat::RECT& r) {
  ObjectParams p;
  p.rect = r;
  SendObjectMessage(o, message, &p);
}

void SendPlain(DisplayObject* o, uint16_t message) {
  ObjectParams p;
  SendObjectMessage(o, message, &p);
}

// Shows the icon's object again after a growing zoom (or when the zoom could not run).
void ShowRealObject(uint32_t icon, uint32_t mode) {
  if (mode != kZoomShow) return;
  if (DisplayObject* o = FindIconObject(icon, 0)) {
    SetObjectFlags(o, static_cast<uint16_t>(ObjectFlags(o) | kObjLive));
    SendPlain(o, kMsgQueueLayer);
    UnlockDisplayList();
  }
  Display().UpdateScreenCore(0);
}

// With the list locked, by id: the zoom object moves to c and its area is queued.
void MoveZoomObject(uint32_t id, const plat::RECT& c, uint32_t mode) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return;
  if (uint8_t* r = RecordListFindId(list, id)) {
    DisplayObject* o = AsObject(r);
    // The order makes the larger rectangle the queued one: growing sets the new bounds first,
    // shrinking queues the old ones first, so the strip the picture has just left is redrawn too.
    if (mode == kZoomShow) {
      SendWithRect(o, kMsgSetBounds, c);
      SendPlain(o, kMsgQueueLayer);
    } else {
      SendPlain(o, kMsgQueueLayer);
      SendWithRect(o, kMsgSetBounds, c);
    }
  }
  RecordListUnlock(list);
}

void EraseZoomObject(uint32_t id) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return;
  if (uint8_t* r = RecordListFindId(list, id)) SendPlain(AsObject(r), kMsgErase);
  RecordListUnlock(list);
}

}  // namespace

ZoomGeometry PlanZoom(const plat::RECT& r, int32_t z, uint32_t mode, int32_t steps) {
  ZoomGeometry g;
  const int64_t w = static_cast<int64_t>(r.right) - r.left, h = static_cast<int64_t>(r.bottom) - r.top;
  steps = std::max(steps, 1);
  g.start = r;
  if (mode == kZoomShow) {
    if (z == 1) {
      // For r = {0, 0, 100, 60} the inset is 60 / 2 - 1 = 29 and the start {29, 29, 71, 31}, two
      // pixels high.
      const int64_t d = std::min(w, h) / 2 - 1;
      g.start = Inset(r, d, d);
    } else {
      g.start = Inset(r, 0, h / 2 - 1);
    }
  }
  // Rounded division: 100 by 60 in 8 steps gives (160 + 4) / 8 = 20 pixels, and frames = 60 / 40 +
  // 1 = 2. With a step of 0 a growing zoom would never end.
  g.step = std::max<int64_t>((w + h + steps / 2) / steps, 1);
  g.frames = h / (2 * g.step) + 1;
  return g;
}

plat::RECT NextZoomFrame(const plat::RECT& c, const plat::RECT& r, int32_t z, uint32_t mode, int64_t s) {
  const int64_t d = mode == kZoomShow ? -s : s;
  plat::RECT n = Inset(c, z == 1 ? d : 0, d);
  // With that start and step 20 the first frame is {9, 9, 91, 51}; the second would reach bottom
  // 71, past 60, and becomes r itself.
  if (mode == kZoomShow && n.bottom > r.bottom) n = r;
  return n;
}

bool ZoomEnds(const plat::RECT& c, const plat::RECT& r) { return c.top >= c.bottom || c.bottom == r.bottom; }

std::vector<plat::RECT> ZoomFrames(const plat::RECT& r, int32_t z, uint32_t mode, int32_t steps) {
  const ZoomGeometry g = PlanZoom(r, z, mode, steps);
  std::vector<plat::RECT> frames;
  plat::RECT c = g.start;
  do {
    c = NextZoomFrame(c, r, z, mode, g.step);
    frames.push_back(c);
  } while (!ZoomEnds(c, r));
  return frames;
}

int32_t ZoomObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  if (message != kMsgPaint) return DisplayObjectDefaultProc(o, message, parameter);
  auto* p = static_cast<ObjectParams*>(parameter);
  // The picture data ends at the record's last byte, so a shorter record must not be read.
  if (!p || ObjectSize(o) < kZoomObjectSize) return 0;
  const plat::RECT bounds = ObjectBounds(o);
  if (ClipToRectList(ObjectOwnList(o), &bounds, p->dc)) {
    const int32_t rect[4] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    Later().DrawPictureImage(p->dc, ObjectBytes(o) + kZoomImage, rect);
  }
  return 0;
}

void ZoomEffect(uint32_t icon, uint16_t sub, uint32_t mode) {
  const int32_t z = Display().GetPendingTransition();
  if ((z != 1 && z != 2) || sub != 0) return;
  plat::RECT r;
  {
    DisplayObject* o = FindIconObject(icon, 0);
    if (!o) return;
    if (!(ObjectFlags(o) & kObjLive)) {
      UnlockDisplayList();
      return;
    }
    SetObjectFlags(o, static_cast<uint16_t>(ObjectFlags(o) & ~kObjLive));
    SendPlain(o, kMsgQueueLayer);
    r = ObjectBounds(o);
    UnlockDisplayList();
  }
  uint8_t image[kZoomImageSize] = {};
  if (Later().OpenPictureImage(icon, image, 0) != 0) {
    ShowRealObject(icon, mode);
    return;
  }
  uint8_t record[kZoomObjectSize] = {};
  StoreU16LE(record + kObjSize, kZoomObjectSize);
  SetObjectProc(AsObject(record), ZoomObjectProc);
  SetObjectFlags(AsObject(record), kZoomFlags);
  plat::POINT centre;
  RectCentre(r, &centre);
  SetObjectBounds(AsObject(record), mode == kZoomShow ? plat::RECT{centre.x, centre.y, centre.x, centre.y} : r);
  StoreU32LE(record + kZoomMode, mode);
  std::memcpy(record + kZoomImage, image, kZoomImageSize);
  const uint32_t id = RecordListAdd(GlobalDisplayList(), record);
  if (id) {
    const uint32_t start = GetMilliseconds();
    int32_t smoothness = 0, duration = 0;
    Later().GetIconTransitionParams(icon, mode == kZoomShow ? kAttrShowTransition : kAttrHideTransition, &smoothness,
                                    &duration);
    const ZoomGeometry g = PlanZoom(r, z, mode, std::max(kFullSmoothness - smoothness, 1));
    plat::RECT c = g.start;
    const auto frames = static_cast<int32_t>(std::min<int64_t>(g.frames, INT32_MAX));
    for (int32_t k = 1;; ++k) {
      // A pacing stop jumps straight to r, which ZoomEnds accepts, so one last move and update
      // finish the loop in either mode.
      c = Later().PaceTransitionStep(start, duration, frames, k) ? NextZoomFrame(c, r, z, mode, g.step) : r;
      MoveZoomObject(id, c, mode);
      Display().UpdateScreenCore(0);
      if (ZoomEnds(c, r) || k == INT32_MAX) break;
    }
    EraseZoomObject(id);
  }
  // The record held a byte copy of image, so the picture is closed after the object that drew from
  // it has been erased.
  Later().ClosePictureImage(image);
  ShowRealObject(icon, mode);
}
