/*
 * Carries the engine's pointer, key and cursor requests to display objects, and publishes them in
 * the table that Display() returns. A request for one object finds it by icon and sub id, sends a
 * message or reads a field, then unlocks the display list; the unlock is owed only when the lookup
 * found an object. Requests over the whole list pass a small record on the caller's stack to a
 * visitor, which answers 1 to go on and 0 to stop.
 */
#include "display/objinput.h"

#include "base/byteio.h"
#include "display/cursor_w.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "display/matchmark.h"
#include "display/prewin_w.h"
#include "display/prewstate.h"

namespace {

struct LiveWalk {
  int32_t (*callback)(uint32_t icon, int32_t subId, void* context);
  void* context;
};

// An object without the live flag answers 1 so that the walk goes on past it; otherwise the
// callback's own answer decides whether the walk continues.
int32_t VisitLive(DisplayObject* o, uintptr_t a, uintptr_t) {
  auto* w = reinterpret_cast<LiveWalk*>(a);
  if (!(ObjectFlags(o) & kObjLive)) return 1;
  const ObjectKey k = IconObjectKey(o);
  return w->callback(k.icon, k.sub, w->context);
}

struct CursorWalk {
  int32_t x = 0, y = 0;
  int32_t claimed = 0;
  int32_t found = 0;
  CursorRef cursor;
};

// An object that takes the point but names no cursor does not end the walk: it sets claimed, and
// the objects asked after it receive that as 1 in arg.
int32_t AskCursor(DisplayObject* o, uintptr_t a, uintptr_t) {
  auto* w = reinterpret_cast<CursorWalk*>(a);
  ObjectParams p;
  p.x = w->x;
  p.y = w->y;
  p.arg = static_cast<uint16_t>(w->claimed);
  // Preset to an answer that names no cursor, so an object that claims the point without writing
  // id leaves the search open. An answer of 0x00020005 would name cursor 5 of file 2.
  p.id = 0xFFFFFFFFu;
  if (!SendObjectMessage(o, kMsgPointOver, &p)) return 1;
  w->claimed = 1;
  // The answer's low half names the cursor, its high half the file; above 0xFFFE it names none.
  const uint16_t number = static_cast<uint16_t>(p.id & 0xFFFF);
  if (number > kCursorLeaveAsIs) return 1;
  w->cursor = MakeCursorRef(static_cast<uint16_t>(p.id >> 16), number);
  w->found = 1;
  return 0;
}

IconObjectRef Ref(const ObjectKey& k) { return {k.icon, k.sub}; }

}  // namespace

int32_t ObjectCursorAt(int32_t x, int32_t y, CursorRef* out) {
  CursorWalk w;
  w.x = x;
  w.y = y;
  ForEachDisplayObject(AskCursor, reinterpret_cast<uintptr_t>(&w), 0, nullptr);
  // out is written only on success, so the caller's value survives a search that finds nothing.
  if (w.found && out) *out = w.cursor;
  return w.found;
}

int32_t SendPointerMessage(uint32_t icon, int32_t subId, uint16_t message, int32_t x, int32_t y, uint32_t arg) {
  DisplayObject* o = FindIconObject(icon, static_cast<uint16_t>(subId));
  if (!o) return 0;
  ObjectParams p;
  p.x = x;
  p.y = y;
  p.arg = static_cast<uint16_t>(arg);
  p.id = ObjectId(o);
  const int32_t answer = SendObjectMessage(o, message, &p);
  UnlockDisplayList();
  return answer;
}

int32_t SendKeyToObject(uint32_t icon, int32_t subId, uint16_t message, const void* event) {
  DisplayObject* o = FindIconObject(icon, static_cast<uint16_t>(subId));
  if (!o) return 0;
  ObjectParams p;
  p.ptr = const_cast<void*>(event);
  const plat::HWND window = Display().PresentationWindowHandle;
  // Without a presentation window the message goes out with a zero dc; the release below is
  // skipped in that case, which keeps acquire and release paired.
  p.dc = window ? Display().GetScreenDC() : 0;
  const int32_t answer = SendObjectMessage(o, message, &p);
  if (p.dc) Display().ReleaseScreenDC(window, p.dc);
  UnlockDisplayList();
  return answer;
}

void InstallObjectInputServices() {
  DisplayServices& d = Display();
  d.TakeFocusObject = [](uint32_t icon, int32_t sub) -> int32_t { return SetFocusObject(icon, static_cast<uint16_t>(sub)); };
  d.SendKeyToObject = SendKeyToObject;
  d.ForEachLiveIconObject = [](int32_t reverse, int32_t (*callback)(uint32_t, int32_t, void*), void* context) {
    LiveWalk w{callback, context};
    if (reverse)
      ForEachDisplayObject(VisitLive, reinterpret_cast<uintptr_t>(&w), 0, nullptr);
    else
      ForEachDisplayObjectBack(VisitLive, reinterpret_cast<uintptr_t>(&w), 0, nullptr);
  };
  d.SendPointerMessage = SendPointerMessage;
  d.FindObjectUnderPoint = [](int32_t x, int32_t y, IconObjectRef* out) {
    ObjectKey k;
    FindObjectUnderPoint(x, y, &k);
    if (out) *out = Ref(k);
  };
  d.UpdateObjectOver = [](int32_t x, int32_t y, IconObjectRef* out) {
    ObjectKey k;
    UpdateObjectOver(x, y, &k);
    if (out) *out = Ref(k);
  };
  d.AnyRolloverObjects = AnyRolloverObjects;
  d.ObjectHasRollover = [](uint32_t icon, int32_t sub) -> int32_t {
    DisplayObject* o = FindIconObject(icon, static_cast<uint16_t>(sub));
    if (!o) return 0;
    const int32_t on = (ObjectFlags(o) & kObjRollover) ? 1 : 0;
    UnlockDisplayList();
    return on;
  };
  d.ObjectCursorAt = ObjectCursorAt;
  d.GetIconObjectRecordedRect = [](uint32_t icon, int32_t sub, plat::RECT* out) -> int32_t {
    DisplayObject* o = FindIconObject(icon, static_cast<uint16_t>(sub));
    if (!o) return 0;
    if (out) *out = ObjectRecordedRect(o);
    UnlockDisplayList();
    return 1;
  };
  d.MoveIconObjectTo = [](uint32_t icon, int32_t sub, const plat::RECT* rect) -> int32_t {
    // A null rect skips the lookup as well, so the early return leaves no lock behind.
    DisplayObject* o = rect ? FindIconObject(icon, static_cast<uint16_t>(sub)) : nullptr;
    if (!o) return 0;
    // The rectangle starts at byte 4 and the first four bytes stay zero: left 10, top 20, right
    // 110, bottom 70 are stored at 4, 8, 12 and 16.
    uint8_t target[20] = {};
    StoreI32LE(target + 4, rect->left);
    StoreI32LE(target + 8, rect->top);
    StoreI32LE(target + 12, rect->right);
    StoreI32LE(target + 16, rect->bottom);
    ObjectParams p;
    p.ptr = target;
    SendObjectMessage(o, kMsgMoveTo, &p);
    UnlockDisplayList();
    return 1;
  };
  d.ApplyIconLayer = [](uint32_t icon, int32_t sub) { ApplyIconLayer(icon, static_cast<uint16_t>(sub)); };
  d.FlushInputMessages = [](int32_t flags) { FlushInputMessages(static_cast<uint16_t>(flags)); };
  InstallCursorServices();
  InstallMatchMarkServices();
}
