/*
 * Creates, finds, hit-tests, erases, hides and re-layers the icon objects of the global display
 * list, and converts their procedures for storing and reloading. A message reaches IconObjectProc
 * first, which passes it to the kind named in the record's tail and then does the focus, layer and
 * motion work around it. List order is depth order, back to front, so every insertion or layer
 * change must keep the layers ascending. Lookups that return a record leave the list locked, so
 * each success needs exactly one unlock. Code that moves records carries ids across the move and
 * looks the object up again.
 */
#include "display/iconobj.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "engine/executive.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace {

// Entries from 1 on are null until registered; KindProcOfIndex turns a null into the default
// procedure.
DisplayObjectProc g_kinds[kObjectKinds] = {DisplayObjectDefaultProc};
// A depth rather than a flag: when a callback starts another walk, the end of the inner one must
// not report that none is running.
uint32_t g_walks = 0;

// Stands for a missing neighbour. It lies beyond kLayerFrontMost, and its negative below ordinary
// layers, so SetObjectLayer's comparisons hold at both ends of the list without a special case.
constexpr int32_t kLayerNone = 0x40000000;

// Dead objects can still lie in the list, so walks and lookups test for them. IsIconObject comes
// first because it proves that there is a tail to read.
bool LiveIconObject(const DisplayObject* o) { return IsIconObject(o) && !(ObjectFlags(o) & kObjDead); }

bool HasKey(const DisplayObject* o, uint32_t icon, uint16_t sub) {
  const ObjectKey k = IconObjectKey(o);
  return k.icon == icon && k.sub == sub;
}

void NotifyLayer(uint32_t icon) { NotifyLayerChanged(icon); }

// The record of the global list with this key that FindIconObject would give, while the list is locked.
DisplayObject* FindLocked(uint32_t icon, uint16_t sub) {
  RecordList* list = GlobalDisplayList();
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
    if (LiveIconObject(AsObject(r)) && HasKey(AsObject(r), icon, sub)) return AsObject(r);
  return nullptr;
}

// Walking from the front means starting at the last record. A zero key in out says that no
// callback stopped the walk, and also that the list could not be locked.
void Walk(IconObjectWalk callback, uintptr_t a, uintptr_t b, ObjectKey* out, bool fromFront) {
  if (out) *out = ObjectKey{};
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return;
  ++g_walks;
  for (uint8_t* r = fromFront ? RecordListLast(list) : RecordListFirst(list); r;
       r = fromFront ? RecordListPrev(list, r) : RecordListNext(list, r)) {
    DisplayObject* o = AsObject(r);
    if (!LiveIconObject(o)) continue;
    if (!callback(o, a, b)) {
      if (out) *out = IconObjectKey(o);
      break;
    }
  }
  --g_walks;
  RecordListUnlock(list);
}

// Callers run this before they erase or hide, while the object can still be found under its key.
void ZoomFor(uint32_t icon, uint16_t sub, int32_t erasing) {
  const int32_t transition = Display().GetPendingTransition();
  if (transition == 1 || transition == 2) Display().ZoomIconObject(icon, sub, erasing);
}

// Search state shared by the passes of FindObjectUnderPoint. skipping is not reset between passes,
// so the starting object may turn up in a later class than the first.
struct UnderPoint {
  int32_t x, y;
  uint16_t paintClass;
  bool skipping;
  ObjectKey skip;
};

int32_t TryUnderPoint(DisplayObject* o, uintptr_t a, uintptr_t) {
  auto* s = reinterpret_cast<UnderPoint*>(a);
  const uint16_t flags = ObjectFlags(o);
  const bool inPass = s->paintClass == kObjClassScreen ? (flags & kObjClassMask) == kObjClassScreen
                                                       : (flags & s->paintClass) != 0;
  if (!inPass) return 1;
  // Everything in front of the starting object is passed over, and so is the object itself: the
  // flag drops but the walk goes on, so the next one behind is the first to be tested.
  if (s->skipping) {
    if (HasKey(o, s->skip.icon, s->skip.sub)) s->skipping = false;
    return 1;
  }
  // Tested after the skipping step, so that a hidden object can still serve as the starting point
  // although it cannot be hit.
  if (!(flags & kObjLive)) return 1;
  ObjectParams p;
  p.x = s->x;
  p.y = s->y;
  return SendObjectMessage(o, kMsgHitTest, &p) ? 0 : 1;
}

// Objects on the given layer go as well as those below: with layer 3, auto-erase objects on 1 and
// 3 get the message and one on 4 stays. The result is 1 throughout, so the walk reaches the whole
// list.
int32_t EraseIfLower(DisplayObject* o, uintptr_t a, uintptr_t) {
  const auto layer = static_cast<int32_t>(a);
  if (!IconObjectAutoErase(o) || IconObjectLayer(o) > layer) return 1;
  // For layer 0 or less only background objects are erased.
  if (layer < 1 && (ObjectFlags(o) & kObjClassMask) != kObjClassBackground) return 1;
  SendObjectMessage(o, kMsgErase, nullptr);
  return 1;
}

int32_t FindRollover(DisplayObject* o, uintptr_t, uintptr_t) { return (ObjectFlags(o) & kObjRollover) ? 0 : 1; }

// The layer of the nearest icon object with a paint class before (behind) or after (in front of) o.
int32_t NeighbourLayer(DisplayObject* o, bool inFront) {
  // Steps from o's own record, so the caller must hold the list lock.
  RecordList* list = GlobalDisplayList();
  for (uint8_t* r = inFront ? RecordListNext(list, ObjectBytes(o)) : RecordListPrev(list, ObjectBytes(o)); r;
       r = inFront ? RecordListNext(list, r) : RecordListPrev(list, r)) {
    const DisplayObject* n = AsObject(r);
    if (LiveIconObject(n) && (ObjectFlags(n) & kObjClassMask)) return IconObjectLayer(n);
  }
  return inFront ? kLayerNone : -kLayerNone;
}

void StoreLayer(DisplayObject* o, int32_t layer) { StoreU32LE(IconTail(o) + kTailLayer, static_cast<uint32_t>(layer)); }

}  // namespace

// Index 0 is refused, which keeps the default procedure there and lets 0 also mean an unknown
// kind.
void RegisterObjectKind(int32_t index, DisplayObjectProc proc) {
  if (index > 0 && index < kObjectKinds) g_kinds[index] = proc;
}

int32_t KindIndexOfProc(DisplayObjectProc proc) {
  // Without the null test a null procedure would match the first empty entry.
  for (int32_t i = 0; i < kObjectKinds; ++i)
    if (proc && g_kinds[i] == proc) return i;
  return 0;
}

DisplayObjectProc KindProcOfIndex(int32_t index) {
  // RestoreObjectProcs passes an index read from a stored record, so the range has to be checked
  // here.
  return index >= 0 && index < kObjectKinds && g_kinds[index] ? g_kinds[index] : DisplayObjectDefaultProc;
}

// Counted from the record's end because the kind's part varies in length. Valid only for a record
// long enough to hold header and tail.
uint8_t* IconTail(DisplayObject* o) { return ObjectBytes(o) + ObjectSize(o) - kIconTailSize; }
const uint8_t* IconTail(const DisplayObject* o) { return ObjectBytes(o) + ObjectSize(o) - kIconTailSize; }

int IsIconObject(const DisplayObject* o) {
  return o && ObjectSize(o) >= kObjHeaderSize + kIconTailSize && ObjectProc(o) == IconObjectProc ? 1 : 0;
}

ObjectKey IconObjectKey(const DisplayObject* o) {
  const uint8_t* t = IconTail(o);
  return {LoadU32LE(t + kTailIcon), LoadU16LE(t + kTailSub)};
}

int32_t IconObjectLayer(const DisplayObject* o) { return LoadI32LE(IconTail(o) + kTailLayer); }
uint16_t IconObjectSequence(const DisplayObject* o) { return LoadU16LE(IconTail(o) + kTailSequence); }
void SetIconObjectSequence(DisplayObject* o, uint16_t s) { StoreU16LE(IconTail(o) + kTailSequence, s); }
uint32_t IconObjectMotionMode(const DisplayObject* o) { return LoadU32LE(IconTail(o) + kTailMotion); }
uint32_t IconObjectAutoErase(const DisplayObject* o) { return LoadU32LE(IconTail(o) + kTailAutoErase); }
void SetIconObjectAutoErase(DisplayObject* o, uint32_t v) { StoreU32LE(IconTail(o) + kTailAutoErase, v); }

DisplayObjectProc IconObjectKind(const DisplayObject* o) {
  // The tail holds a procedure id, not a pointer; an id that resolves to nothing gives the
  // default, so callers need no null test.
  const DisplayObjectProc kind = DisplayProcOfId(LoadU32LE(IconTail(o) + kTailKind));
  return kind ? kind : DisplayObjectDefaultProc;
}

IconMotionHooks& IconMotion() {
  static IconMotionHooks hooks;
  return hooks;
}

// Relies on ascending layers: it walks from the front and keeps the last object still at or above
// threshold. With layers 1, 2, 2, 5 from back to front, threshold 3 gives the object on 5, and
// threshold 6 gives 0, meaning the front end.
uint32_t FindInsertPoint(int32_t threshold, uint16_t classMask, uint32_t skipId) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return 0;
  uint32_t point = 0;
  for (uint8_t* r = RecordListLast(list); r; r = RecordListPrev(list, r)) {
    const DisplayObject* o = AsObject(r);
    // skipId leaves out an object about to be moved, whose old layer would otherwise end the walk
    // early or make it its own insertion point.
    if (!LiveIconObject(o) || !(ObjectFlags(o) & classMask) || ObjectId(o) == skipId) continue;
    if (IconObjectLayer(o) < threshold) break;
    point = ObjectId(o);
  }
  RecordListUnlock(list);
  return point;
}

void EraseLowerLayers(int32_t layer) {
  ForEachDisplayObject(EraseIfLower, static_cast<uintptr_t>(static_cast<intptr_t>(layer)), 0, nullptr);
}

uint32_t CreateIconObject(uint8_t* record, DisplayObjectProc kind, uint32_t icon, uint16_t sub, uint16_t paintClass,
                          int32_t layer) {
  if (!record || icon == 0 || IconObjectExists(icon, sub)) return 0;
  const uint16_t kindSize = ObjectSize(AsObject(record));
  if (kindSize < kObjHeaderSize) return 0;
  // The kind's part is padded to an even size so that the tail stays the record's last 174 bytes.
  const uint32_t front = (kindSize + 1u) & ~1u;
  // A 99-byte kind part is padded to 100 and makes a record of 274 bytes.
  const uint32_t size = front + kIconTailSize;
  if (size > kRecordMaxSize) return 0;
  // Comes after the size checks, so a record refused for its size erases nothing.
  if (sub == 0 && NodeGetAttr(icon, kAttrErasePrevious)) EraseLowerLayers(layer);

  // Zero filling gives the tail fields not set below, such as sequence, mover and auto-erase,
  // their starting value.
  std::vector<uint8_t> buffer(size, 0);
  std::memcpy(buffer.data(), record, kindSize);
  DisplayObject* o = AsObject(buffer.data());
  StoreU16LE(buffer.data() + kObjSize, static_cast<uint16_t>(size));
  SetObjectProc(o, IconObjectProc);
  const uint16_t cls = paintClass ? paintClass : kObjClassBackground;
  // Only the class bits are replaced; other flags from the caller's record, such as rollover, are
  // kept.
  SetObjectFlags(o, static_cast<uint16_t>((ObjectFlags(o) & ~kObjClassMask) | kObjLive | (cls & kObjClassMask)));
  SetObjectOwnList(o, 0);
  SetObjectLayerList(o, 0);
  StoreU16LE(buffer.data() + kObjSpare, 0);
  uint8_t* t = IconTail(o);
  StoreU32LE(t + kTailKind, DisplayProcId(kind ? kind : DisplayObjectDefaultProc));
  StoreU32LE(t + kTailIcon, icon);
  StoreU16LE(t + kTailSub, sub);
  StoreLayer(o, layer);
  StoreU32LE(t + kTailMotion, kMotionAtRest);
  StoreU16LE(t + kTailClass, cls);

  RecordList* list = GlobalDisplayList();
  // Searching for layer + 1 puts the new object in front of those already on its layer: layer 2
  // among 1, 2, 2, 5 goes just before 5.
  const uint32_t before = layer == kLayerFrontMost ? 0 : FindInsertPoint(layer + 1, kObjClassMask, 0);
  const uint32_t id = before ? RecordListInsertBefore(list, before, buffer.data()) : RecordListAdd(list, buffer.data());
  if (!id) {
    ReportIconError(icon, 8);
    return 0;
  }
  RecordListLock(list);
  if (ObjectFlags(o) & kObjRollover) SetRolloverPresent(1);
  // The message must go to the list's own copy, found by id, because o still points into the local
  // buffer.
  SendObjectMessage(AsObject(RecordListFindId(list, id)), kMsgQueueOwn, nullptr);
  RecordListUnlock(list);
  NotifyLayer(icon);
  return id;
}

int32_t IconObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  const DisplayObjectProc kind = IconObjectKind(o);
  // An object of the default kind gets none of the focus, layer or motion handling below.
  if (kind == DisplayObjectDefaultProc) return DisplayObjectDefaultProc(o, message, parameter);
  const ObjectKey key = IconObjectKey(o);
  // Focus is given up before the kind handles the erase.
  if (message == kMsgErase) {
    IconObjectRef focus;
    Display().GetFocusObject(&focus);
    if (focus.icon == key.icon && focus.subId == key.sub) Display().SetFocusObject(0, 0);
  }
  const int32_t result = kind(o, message, parameter);
  auto* p = static_cast<ObjectParams*>(parameter);
  IconMotionHooks& motion = IconMotion();
  // Read after the kind has run, so a mode changed by this message is the one that counts.
  const uint32_t mode = IconObjectMotionMode(o);
  switch (message) {
    case kMsgFree:
      if (motion.FreeMotionPaths) motion.FreeMotionPaths(o);
      break;
    case kMsgErase:
      NotifyLayer(key.icon);
      break;
    case kMsgPause:
      if (mode == kMotionTimed && motion.PauseTimedMotion) motion.PauseTimedMotion(o, p && p->arg ? 1 : 0);
      break;
    case kMsgSaveState:
      if (mode != kMotionAtRest && p && motion.SaveMotionPaths) motion.SaveMotionPaths(o, p);
      break;
    case kMsgRestoreState:
      // Also at rest: the restored tail may name path blocks of another run, which must not be freed.
      if (motion.RestoreMotionPaths) motion.RestoreMotionPaths(o, p);
      break;
    default:
      break;
  }
  return result;
}

DisplayObject* FindIconObject(uint32_t icon, uint16_t sub) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return nullptr;
  if (DisplayObject* o = FindLocked(icon, sub)) return o;
  RecordListUnlock(list);
  return nullptr;
}

DisplayObject* GetIconObjectById(uint32_t id) {
  RecordList* list = GlobalDisplayList();
  if (!RecordListLock(list)) return nullptr;
  uint8_t* r = RecordListFindId(list, id);
  if (r && LiveIconObject(AsObject(r))) return AsObject(r);
  RecordListUnlock(list);
  return nullptr;
}

void UnlockDisplayList() { RecordListUnlock(GlobalDisplayList()); }

int32_t IconObjectExists(uint32_t icon, uint16_t sub) {
  if (!FindIconObject(icon, sub)) return 0;
  // Gives back the lock kept by a successful lookup; a failed one has already released it.
  UnlockDisplayList();
  return 1;
}

int32_t GetIconObjectRect(uint32_t icon, uint16_t sub, plat::RECT* out) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return 0;
  if (out) *out = ObjectBounds(o);
  UnlockDisplayList();
  return 1;
}

int32_t GetIconObjectCentre(uint32_t icon, uint16_t sub, plat::POINT* out) {
  plat::RECT r;
  if (!GetIconObjectRect(icon, sub, &r)) return 0;
  if (out) RectCentre(r, out);
  return 1;
}

void ForEachDisplayObject(IconObjectWalk callback, uintptr_t a, uintptr_t b, ObjectKey* out) {
  Walk(callback, a, b, out, true);
}

void ForEachDisplayObjectBack(IconObjectWalk callback, uintptr_t a, uintptr_t b, ObjectKey* out) {
  Walk(callback, a, b, out, false);
}

uint32_t DisplayWalksRunning() { return g_walks; }

void EraseIconObject(uint32_t icon, uint16_t sub) {
  ZoomFor(icon, sub, 1);
  if (DisplayObject* o = FindIconObject(icon, sub)) {
    SendObjectMessage(o, kMsgErase, nullptr);
    UnlockDisplayList();
  }
  // CreateIconObject raises this flag; it is lowered here once a walk finds no rollover object
  // left.
  if (!AnyRolloverObjects()) SetRolloverPresent(0);
}

void HideIconObject(uint32_t icon, uint16_t sub) {
  ZoomFor(icon, sub, 1);
  if (DisplayObject* o = FindIconObject(icon, sub)) {
    // Sent while the object still counts as live. Afterwards it stays in the list with its key and
    // layer, but hit tests pass over it.
    SendObjectMessage(o, kMsgQueueLayer, nullptr);
    SetObjectFlags(o, static_cast<uint16_t>(ObjectFlags(o) & ~kObjLive));
    UnlockDisplayList();
  }
}

void RedrawIconObject(uint32_t icon, uint16_t sub, uint16_t paintClass) {
  if (DisplayObject* o = FindIconObject(icon, sub)) {
    ObjectParams p;
    p.arg = paintClass;
    SendObjectMessage(o, kMsgSetClass, &p);
    UnlockDisplayList();
  }
}

void RedrawObject(DisplayObject* o, uint16_t paintClass) {
  const uint16_t old = ObjectFlags(o) & kObjClassMask;
  const uint16_t cls = paintClass & kObjClassMask;
  if (cls == old) return;
  SetObjectFlags(o, static_cast<uint16_t>((ObjectFlags(o) & ~kObjClassMask) | cls));
  // Classes are compared as numbers. Moving up, the old area is invalidated for the old class and
  // the object queued by itself; moving down, the object's answer to kMsgRepaintsAlone decides
  // between itself and its layer.
  if (cls > old) {
    ObjectParams p;
    SendObjectMessage(o, kMsgGetBounds, &p);
    InvalidateWindowArea(p.rect, old);
    SendObjectMessage(o, kMsgQueueOwn, nullptr);
  } else {
    SendObjectMessage(o, SendObjectMessage(o, kMsgRepaintsAlone, nullptr) ? kMsgQueueOwn : kMsgQueueLayer, nullptr);
  }
}

uint32_t SetObjectLayer(uint32_t icon, uint16_t sub, int32_t layer, uint16_t mode) {
  DisplayObject* o = FindIconObject(icon, sub);
  if (!o) return 0;
  const uint32_t id = ObjectId(o);
  const int32_t next = NeighbourLayer(o, true);
  const int32_t prev = NeighbourLayer(o, false);
  // The object can stay where it is if the new layer fits between its neighbours: between 2 and 5,
  // layer 3 is just stored. On 5 itself, mode 1 forces a move in front of that neighbour, while
  // other modes leave the object behind it.
  if (prev <= layer && (layer < next || (layer == next && mode != 1))) {
    StoreLayer(o, layer);
    UnlockDisplayList();
    NotifyLayer(icon);
    return id;
  }
  // Mode 2 moving forward lands behind the objects already on the target layer: going from 1 to 4,
  // threshold 4 stops before them, where threshold 5 would pass them.
  const int32_t threshold = mode == 2 && next < layer ? layer : layer + 1;
  UnlockDisplayList();
  const uint32_t point = FindInsertPoint(threshold, kObjClassMask, id);
  const uint32_t moved = MoveObjectInList(GlobalDisplayList(), id, point);
  // Looked up afresh, since the pointer taken before the move may no longer be valid.
  if (DisplayObject* again = FindIconObject(icon, sub)) {
    StoreLayer(again, layer);
    UnlockDisplayList();
  }
  NotifyLayer(icon);
  return moved;
}

void ApplyIconLayer(uint32_t icon, uint16_t sub) {
  int32_t layer = 0;
  if (sub == 0 || sub == 2) layer = Display().GetIconLayer(icon, 0);
  else if (sub == 1) layer = Display().GetIconLayer(NodeParent(icon), 0);
  SetObjectLayer(icon, sub, layer, 1);
}

void SetObjectMover(DisplayObject* o, uint32_t mover) {
  StoreU32LE(IconTail(o) + kTailMover, mover);
  if (mover && IconMotion().StartMotionTask) IconMotion().StartMotionTask();
}

void FindObjectUnderPoint(int32_t x, int32_t y, ObjectKey* key) {
  // key is both input and output: a non-empty key starts the search behind that object, so
  // repeated calls step through overlapping objects. It comes back zero when nothing more is hit.
  UnderPoint s{x, y, 0, key && (key->icon || key->sub), key ? *key : ObjectKey{}};
  ObjectKey hit;
  // Class outranks list order: a hit in an earlier pass wins even over an object further forward
  // in a later class.
  for (uint16_t cls : {kObjClassScreen, kObjClassObjects, kObjClassBackground}) {
    s.paintClass = cls;
    ForEachDisplayObject(TryUnderPoint, reinterpret_cast<uintptr_t>(&s), 0, &hit);
    if (hit.icon || hit.sub) break;
  }
  if (key) *key = hit;
}

void UpdateObjectOver(int32_t x, int32_t y, ObjectKey* out) {
  ObjectKey key;
  FindObjectUnderPoint(x, y, &key);
  // With no object under the point the title stays empty, so both variables are cleared rather
  // than left at the last object.
  char title[kTitleMax + 1] = "";
  if (key.icon) NodeGetTitle(key.icon, title, sizeof title);
  // File number in the high 16 bits, 1 in the low: file 3 gives 0x30001.
  const uint32_t root = uint32_t{Engine().CurrentPieceFile} << 16 | 1;
  SetVariableInteger(root, SysVarIdByName("ObjectOverID"), 0, static_cast<int32_t>(key.icon));
  SetVariableText(root, SysVarIdByName("ObjectOver"), 0, title);
  if (out) *out = key;
}

int32_t AnyRolloverObjects() {
  ObjectKey stopped;
  ForEachDisplayObject(FindRollover, 0, 0, &stopped);
  return stopped.icon || stopped.sub ? 1 : 0;
}

int32_t IsMainObjectSubId(int16_t sub) { return sub == 0 || sub == 2 || sub == 10 ? 1 : 0; }

int32_t KeepObjectSizeOnMove(DisplayObject* o, uint16_t message, ObjectParams* p) {
  if (message != kMsgSetBounds || !p) return 0;
  plat::POINT centre;
  RectCentre(p->rect, &centre);
  // Keeps the requested centre but the present size: an object 100 by 40 asked to centre on (200,
  // 100) gets (150, 80, 250, 120). The message's rectangle is rewritten in place.
  plat::RECT r = ObjectBounds(o);
  CentreRectOnPoint(centre, &r);
  p->rect = r;
  return 0;
}

void SaveObjectKind(DisplayObject* o) {
  if (!IsIconObject(o)) return;
  StoreU32LE(IconTail(o) + kTailKind, static_cast<uint32_t>(KindIndexOfProc(IconObjectKind(o))));
  // The zero is the mark by which RestoreObjectProcs knows an icon object. Until then IsIconObject
  // no longer accepts the record, so lookups miss it.
  StoreU32LE(ObjectBytes(o) + kObjProc, 0);
}

void RestoreObjectProcs(DisplayObject* o) {
  SetObjectOwnList(o, 0);
  SetObjectLayerList(o, 0);
  // The size is checked before the tail is read, because a shorter record has none.
  if (ObjectProcId(o) == 0 && ObjectSize(o) >= kObjHeaderSize + kIconTailSize) {
    const auto index = static_cast<int32_t>(LoadU32LE(IconTail(o) + kTailKind));
    StoreU32LE(IconTail(o) + kTailKind, DisplayProcId(KindProcOfIndex(index)));
    SetObjectProc(o, IconObjectProc);
    return;
  }
  SetObjectProc(o, DisplayObjectDefaultProc);
  // Marked dead, the record is passed over by lookups and walks.
  SetObjectFlags(o, static_cast<uint16_t>(ObjectFlags(o) | kObjDead));
}
