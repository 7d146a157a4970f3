/*
 * Stores display objects as byte records in a RecordList and drives them with messages.
 * SendObjectMessage turns the id in a record's header into a procedure, and
 * DisplayObjectDefaultProc answers what a kind passes on. Changes do not paint: they queue clipped
 * rectangles on the object's lists and set the shared dirty flag. Erasing only marks a record
 * dead; SweepDisplayObjects removes it later, once nobody holds the list locked. Record pointers
 * are used under a lock, while ids are what callers keep.
 */
#include "display/dobject.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "display/iconobj.h"
#include "platform/window.h"

namespace {

RecordList g_list = {};
int32_t g_dirty = 0;
uint16_t g_rollover = 0;
plat::RECT g_window = {0, 0, 0, 0};

// An id is a position in this vector plus one, so entries must not be removed or reordered while
// records carry ids. The function-local static is built on first call, which makes registration
// work even during static initialisation.
std::vector<DisplayObjectProc>& Procs() {
  static std::vector<DisplayObjectProc> procs;
  return procs;
}

RecordList* Resolve(RecordList* list) { return list ? list : &g_list; }

// Sides are read byte by byte as little-endian words in the order left, top, right, bottom. This
// keeps the stored layout the same on every machine and needs no alignment.
plat::RECT LoadRect(const uint8_t* p) { return {LoadI32LE(p), LoadI32LE(p + 4), LoadI32LE(p + 8), LoadI32LE(p + 12)}; }
void StoreRect(uint8_t* p, const plat::RECT& r) {
  StoreU32LE(p, static_cast<uint32_t>(r.left));
  StoreU32LE(p + 4, static_cast<uint32_t>(r.top));
  StoreU32LE(p + 8, static_cast<uint32_t>(r.right));
  StoreU32LE(p + 12, static_cast<uint32_t>(r.bottom));
}

// The object's bounds clipped to the window, added to one of its lists; the display is dirty either way.
void QueueBounds(DisplayObject* o, size_t listOffset) {
  plat::RECT clipped;
  const plat::RECT bounds = ObjectBounds(o);
  if (plat::IntersectRect(&clipped, &bounds, &g_window)) {
    uint8_t* p = ObjectBytes(o) + listOffset;
    // AddDirtyRect returns the list's head, which must be written back to the record. With a
    // window of {0,0,640,480}, bounds {-10,5,20,30} are queued as {0,5,20,30}.
    StoreU16LE(p, AddDirtyRect(LoadU16LE(p), clipped));
  }
  g_dirty = 1;
}

int32_t DrawShape(DisplayObject* o, plat::HDC dc, const DrawState& state) {
  const plat::RECT bounds = ObjectBounds(o);
  Display().DrawRectShape(dc, &state, &bounds, static_cast<int32_t>(PieceBackgroundColour()));
  return 0;
}

int32_t GreyBox(DisplayObject* o, const ObjectParams* p) {
  DrawState s;
  s.drawMode = p->drawMode;
  s.frame = 1;
  s.frameForeColor = 0x7F7F7F;
  s.frameBackColor = 0xFFFFFF;
  static constexpr uint8_t kGrey[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  // The pattern is not all 0xFF, so in an opaque draw MakePen uses the grey foreground colour; an
  // all-ones pattern would turn the frame white.
  std::memcpy(s.framePatMono, kGrey, sizeof kGrey);
  s.fill = 1;
  s.frameWidth = 1;
  s.frameHeight = 1;
  s.fillForeColor = 0x7F7F7F;
  s.fillBackColor = 0xFFFFFF;
  return DrawShape(o, p->dc, s);
}

int32_t Highlight(DisplayObject* o, plat::HDC dc) {
  DrawState s;
  s.drawMode = 2;
  s.frame = 1;
  s.frameBackColor = 0xFFFFFF;
  s.fill = 1;
  s.frameWidth = 1;
  s.frameHeight = 1;
  s.fillBackColor = 0xFFFFFF;
  const plat::RECT bounds = ObjectBounds(o);
  Display().DrawRectShape(dc, &s, &bounds, 0xFFFFFF);
  return 0;
}

// Asks the object through its own procedure, so a kind may report a rectangle other than its
// bounds. The recorded rectangle is updated even when there is no callback.
int32_t Moved(DisplayObject* o, ObjectParams* p) {
  ObjectParams q;
  SendObjectMessage(o, kMsgGetInteractiveRect, &q);
  StoreRect(ObjectBytes(o) + kObjRecordedRect, q.rect);
  if (p && p->positionCallback) {
    // Four bytes of id and sixteen of rectangle make the 20 bytes. The buffer is on the stack, so
    // the callback must copy what it wants to keep.
    uint8_t record[kPositionRecordSize];
    StoreU32LE(record, ObjectId(o));
    StoreRect(record + 4, q.rect);
    p->positionCallback(2, record, kPositionRecordSize);
  }
  return 0;
}

int32_t MoveTo(DisplayObject* o, const ObjectParams* p) {
  if (!p || !p->ptr) return 0;
  ObjectParams q;
  // The rectangle starts at offset 4, the same place where Moved writes it after the id in a
  // position record.
  q.rect = LoadRect(static_cast<const uint8_t*>(p->ptr) + 4);
  // Queued once before and once after the bounds change, because the default handler reads the
  // bounds at the moment of the call: the first covers the area being left, the second the area
  // being entered.
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  SendObjectMessage(o, kMsgSetBounds, &q);
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  SendObjectMessage(o, kMsgMovedTo, nullptr);
  return 0;
}

// The record that follows a removed one lies where it was.
uint8_t* AfterRemoval(RecordList* list, uint8_t* previous) {
  return previous ? RecordListNext(list, previous) : RecordListFirst(list);
}

void Remove(RecordList* list, uint8_t* r) {
  // The object gets the free message while its record is still whole, so its procedure can read
  // the kind's data to release what it holds.
  SendObjectMessage(AsObject(r), kMsgFree, nullptr);
  RecordListRemoveBytes(list, static_cast<uint32_t>(r - list->base), ListRecordSize(r) + 2u);
}

}  // namespace

// A linear search gives a procedure the same id each time it is asked for; a new one is appended.
// The first registered gets 1, leaving 0 for null.
uint32_t DisplayProcId(DisplayObjectProc proc) {
  if (!proc) return 0;
  std::vector<DisplayObjectProc>& procs = Procs();
  for (size_t i = 0; i < procs.size(); ++i)
    if (procs[i] == proc) return static_cast<uint32_t>(i + 1);
  procs.push_back(proc);
  return static_cast<uint32_t>(procs.size());
}

DisplayObjectProc DisplayProcOfId(uint32_t id) {
  const std::vector<DisplayObjectProc>& procs = Procs();
  return id && id <= procs.size() ? procs[id - 1] : nullptr;
}

uint16_t ObjectSize(const DisplayObject* o) { return LoadU16LE(ObjectBytes(o) + kObjSize); }
uint32_t ObjectId(const DisplayObject* o) { return LoadU32LE(ObjectBytes(o) + kObjId); }
uint16_t ObjectFlags(const DisplayObject* o) { return LoadU16LE(ObjectBytes(o) + kObjFlags); }
void SetObjectFlags(DisplayObject* o, uint16_t flags) { StoreU16LE(ObjectBytes(o) + kObjFlags, flags); }
plat::RECT ObjectBounds(const DisplayObject* o) { return LoadRect(ObjectBytes(o) + kObjBounds); }
void SetObjectBounds(DisplayObject* o, const plat::RECT& r) { StoreRect(ObjectBytes(o) + kObjBounds, r); }
DirtyRectList ObjectOwnList(const DisplayObject* o) { return LoadU16LE(ObjectBytes(o) + kObjOwnList); }
void SetObjectOwnList(DisplayObject* o, DirtyRectList list) { StoreU16LE(ObjectBytes(o) + kObjOwnList, list); }
DirtyRectList ObjectLayerList(const DisplayObject* o) { return LoadU16LE(ObjectBytes(o) + kObjLayerList); }
void SetObjectLayerList(DisplayObject* o, DirtyRectList list) { StoreU16LE(ObjectBytes(o) + kObjLayerList, list); }
plat::RECT ObjectRecordedRect(const DisplayObject* o) { return LoadRect(ObjectBytes(o) + kObjRecordedRect); }
uint32_t ObjectProcId(const DisplayObject* o) { return LoadU32LE(ObjectBytes(o) + kObjProc); }
void SetObjectProc(DisplayObject* o, DisplayObjectProc proc) { StoreU32LE(ObjectBytes(o) + kObjProc, DisplayProcId(proc)); }

DisplayObjectProc ObjectProc(const DisplayObject* o) {
  const DisplayObjectProc proc = DisplayProcOfId(ObjectProcId(o));
  // A zero or unknown id falls back to the default procedure, so sending a message never calls
  // through null.
  return proc ? proc : DisplayObjectDefaultProc;
}

int32_t SendObjectMessage(DisplayObject* o, uint16_t message, void* parameter) {
  return o ? ObjectProc(o)(o, message, parameter) : 0;
}

RecordList* GlobalDisplayList() { return &g_list; }

// Resets the rollover flag along with the list, but leaves the dirty flag and the window rectangle
// as they are.
void FreeGlobalDisplayList() {
  RecordListFree(&g_list);
  g_rollover = 0;
}

int32_t DisplayDirty() { return g_dirty; }
void SetDisplayDirty(int32_t dirty) { g_dirty = dirty ? 1 : 0; }
uint16_t RolloverPresent() { return g_rollover; }
void SetRolloverPresent(uint16_t present) { g_rollover = present ? 1 : 0; }
plat::RECT DisplayWindowRect() { return g_window; }
void SetDisplayWindowRect(const plat::RECT& r) { g_window = r; }

// Goes through the table on each call, so GetPieceBackgroundColour must be installed before a grey
// box is painted.
uint32_t PieceBackgroundColour() { return Display().GetPieceBackgroundColour(); }

int32_t DisplayObjectDefaultProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  uint8_t* bytes = ObjectBytes(o);
  switch (message) {
    case kMsgPaint:
      return p && (ObjectFlags(o) & kObjGreyBox) ? GreyBox(o, p) : 0;
    case kMsgQueueOwn:
      QueueBounds(o, kObjOwnList);
      return 0;
    case kMsgQueueLayer:
      QueueBounds(o, kObjLayerList);
      return 0;
    // Moves the object's layer list onto the end of the caller's and clears the object's head, so
    // the rectangles have one holder. Sending the same parameters to several objects gathers all
    // their lists.
    case kMsgTakeLayerList: {
      if (!p) return 0;
      p->list = ConcatRectLists(p->list, ObjectLayerList(o));
      SetObjectLayerList(o, 0);
      return p->list;
    }
    case kMsgSetBounds:
      if (p) SetObjectBounds(o, p->rect);
      return 0;
    case kMsgMoved:
      return Moved(o, p);
    case kMsgMoveTo:
      return MoveTo(o, p);
    // The return value only says whether the id matched, which lets a broadcast stop; the inner
    // message's real answer travels in p->result. The inner message number is in p->arg and its
    // parameter in p->ptr.
    case kMsgRoute:
      if (!p || p->id != ObjectId(o)) return 0;
      p->result = ObjectProc(o)(o, p->arg, p->ptr);
      return 1;
    case kMsgForgetOwnList:
      SetObjectOwnList(o, 0);
      return 0;
    case kMsgGetBounds:
    case kMsgGetInteractiveRect:
      if (p) p->rect = ObjectBounds(o);
      return 0;
    // The area is queued first, while the object still counts as live. Then the live bit is
    // swapped for the dead bit, for example 0x0014 becomes 0x0024, and the record stays in place
    // until a sweep.
    case kMsgErase:
      SendObjectMessage(o, kMsgQueueLayer, nullptr);
      SetObjectFlags(o, static_cast<uint16_t>((ObjectFlags(o) & ~kObjLive) | kObjDead));
      return 0;
    case kMsgFind:
      if (!p || !p->findCallback) return 0;
      p->id = ObjectId(o);
      return p->findCallback(o, p->ptr);
    case kMsgDrawRect:
      if (p && p->ptr) {
        const plat::RECT r = p->rect;
        Display().DrawRectShape(p->dc, static_cast<const DrawState*>(p->ptr), &r, 0xFFFFFF);
      }
      return 0;
    case kMsgHighlight:
      return p ? Highlight(o, p->dc) : 0;
    case 41:
    case 43:
    case 45:
    case 46:
      return 1;
    // Left and top belong to the object, right and bottom do not: with left 10 and right 20, x =
    // 10 hits and x = 20 misses. Dead objects and a nonzero arg never hit.
    case kMsgPointOver: {
      if (!p || (ObjectFlags(o) & kObjDead) || p->arg != 0) return 0;
      const plat::RECT b = ObjectBounds(o);
      if (p->x < b.left || p->x >= b.right || p->y < b.top || p->y >= b.bottom) return 0;
      p->id = 0xFFFFFFFFu;
      return 1;
    }
    case kMsgGetRecordedRect:
      if (p) p->rect = LoadRect(bytes + kObjRecordedRect);
      return 0;
    case kMsgSetClass:
      if (p) RedrawObject(o, p->arg);
      return 1;
    case kMsgScreenAreas:
      return p ? p->list : 0;
    default:
      return 0;
  }
}

// Offers the message to each record until one accepts the id. If none does, or the list cannot be
// locked, the answer is 0, which looks the same as an object that answered 0.
int32_t SendDisplayObjectMessage(uint32_t id, uint16_t message, void* parameter) {
  ObjectParams p;
  p.arg = message;
  p.id = id;
  p.ptr = parameter;
  if (!RecordListLock(&g_list)) return 0;
  for (uint8_t* r = RecordListFirst(&g_list); r; r = RecordListNext(&g_list, r))
    if (SendObjectMessage(AsObject(r), kMsgRoute, &p)) break;
  RecordListUnlock(&g_list);
  return static_cast<int32_t>(p.result);
}

uint32_t FindDisplayObject(RecordList* list, DisplayFindCallback callback, void* data) {
  list = Resolve(list);
  if (!RecordListLock(list)) return 0;
  uint32_t found = 0;
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
    // Fresh parameters for each record, so nothing one object writes reaches the next. The walk
    // starts at the back of the display, so the rearmost match wins.
    ObjectParams p;
    p.findCallback = callback;
    p.ptr = data;
    if (SendObjectMessage(AsObject(r), kMsgFind, &p)) {
      found = ObjectId(AsObject(r));
      break;
    }
  }
  RecordListUnlock(list);
  return found;
}

int32_t EraseDisplayObject(DisplayObject* object) { return SendObjectMessage(object, kMsgErase, nullptr); }

void SendToFlaggedObjects(RecordList* list, uint16_t mask, uint16_t message, void* parameter) {
  list = Resolve(list);
  if (!RecordListLock(list)) return;
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
    if ((ObjectFlags(AsObject(r)) & mask) == mask) SendObjectMessage(AsObject(r), message, parameter);
  RecordListUnlock(list);
}

int32_t SweepDisplayObjects(RecordList* list, int32_t direction) {
  list = Resolve(list);
  // The lock count is tested before taking a lock here, since removal shifts the later records and
  // would leave another holder's pointers on the wrong ones.
  if (list->locks != 0 || !RecordListLock(list)) return 0;
  int32_t removed = 0;
  if (direction) {
    uint8_t* previous = nullptr;
    for (uint8_t* r = RecordListFirst(list); r;) {
      // Sent before the dead bit is read, so an object that marks itself dead while handling the
      // notice goes in this same sweep.
      SendObjectMessage(AsObject(r), kMsgSweepNotice, nullptr);
      if (ObjectFlags(AsObject(r)) & kObjDead) {
        Remove(list, r);
        removed = 1;
        // The old pointer is not advanced, because the following record has moved down into the
        // gap. Stepping from the last survivor, or from the start if there is none, avoids
        // skipping it.
        r = AfterRemoval(list, previous);
      } else {
        previous = r;
        r = RecordListNext(list, r);
      }
    }
  } else {
    for (uint8_t* r = RecordListLast(list); r;) {
      // Fetched before any removal; taking out a record does not move the ones ahead of it, so
      // this pointer stays good.
      uint8_t* previous = RecordListPrev(list, r);
      SendObjectMessage(AsObject(r), kMsgSweepNotice, nullptr);
      if (ObjectFlags(AsObject(r)) & kObjDead) {
        Remove(list, r);
        removed = 1;
      }
      r = previous;
    }
  }
  RecordListUnlock(list);
  return removed;
}

int32_t InvalidateObjectRect(DisplayObject* o, const plat::RECT& r) {
  plat::RECT clipped;
  // Unlike QueueBounds, an area wholly outside the window leaves the display flag alone and
  // returns 0.
  if (!plat::IntersectRect(&clipped, &r, &g_window)) return 0;
  // Only a record whose class bits are exactly the screen class queues on its own list; the others
  // use the layer list.
  const bool own = (ObjectFlags(o) & kObjClassMask) == kObjClassScreen;
  if (own) SetObjectOwnList(o, AddDirtyRect(ObjectOwnList(o), clipped));
  else SetObjectLayerList(o, AddDirtyRect(ObjectLayerList(o), clipped));
  g_dirty = 1;
  return 1;
}

// Queues on the object's own list whatever its class, where InvalidateObjectRect chooses by class.
int32_t InvalidateObjectRect2(DisplayObject* o, const plat::RECT& r) {
  plat::RECT clipped;
  if (!plat::IntersectRect(&clipped, &r, &g_window)) return 0;
  SetObjectOwnList(o, AddDirtyRect(ObjectOwnList(o), clipped));
  g_dirty = 1;
  return 1;
}

// The walk begins after start, so an object is not after itself.
int32_t ObjectIsAfter(RecordList* list, const DisplayObject* target, const DisplayObject* start) {
  list = Resolve(list);
  for (uint8_t* r = RecordListNext(list, ObjectBytes(start)); r; r = RecordListNext(list, r))
    if (r == ObjectBytes(target)) return 1;
  return 0;
}

// Tests only the records strictly between object and stop; a null stop means to the end of the
// list. Rectangles that merely share an edge do not meet.
int32_t ObjectCoveredLater(RecordList* list, DisplayObject* object, const DisplayObject* stop, const plat::RECT& rect) {
  list = Resolve(list);
  for (uint8_t* r = RecordListNext(list, ObjectBytes(object)); r && r != ObjectBytes(stop);
       r = RecordListNext(list, r)) {
    ObjectParams p;
    SendObjectMessage(AsObject(r), kMsgGetBounds, &p);
    plat::RECT meet;
    if (plat::IntersectRect(&meet, &p.rect, &rect)) return 1;
  }
  return 0;
}

// Works in three phases: insert a copy at the new place under a temporary id, decide what needs
// repainting, then swap the ids and mark the original dead for a later sweep.
uint32_t MoveObjectInList(RecordList* list, uint32_t id, uint32_t beforeId) {
  list = Resolve(list);
  if (!RecordListLock(list)) return 0;
  const uint8_t* found = RecordListFindId(list, id);
  // The record is copied out of the list because inserting can shift the list's contents, so a
  // pointer into it would be no fit source.
  const MemHandle copy = found ? MemNewCopy(found, ListRecordSize(found)) : 0;
  // Must be released before the insertion below, as the fallback sweep does nothing while the list
  // is locked.
  RecordListUnlock(list);
  if (!copy) return 0;

  uint32_t newId = RecordListInsertBefore(list, beforeId, MemLock(copy));
  MemUnlock(copy);
  // A failed insertion is tried once more, but only if the sweep actually removed dead records and
  // so made room.
  if (!newId && SweepDisplayObjects(list, 1)) {
    newId = RecordListInsertBefore(list, beforeId, MemLock(copy));
    MemUnlock(copy);
  }
  MemFree(copy);
  if (!newId) return 0;

  RecordListLock(list);
  // Both records are looked up afresh by id, since the insertion and the sweep may have moved
  // them. The original can even be gone if it was already dead when swept.
  DisplayObject* old = AsObject(RecordListFindId(list, id));
  DisplayObject* moved = AsObject(RecordListFindId(list, newId));
  if (!old || !moved) {
    RecordListUnlock(list);
    return 0;
  }
  // The earlier of the two records starts the walk. Moving A to the end of A B C gives A B C A',
  // so B and C are tested against the bounds of A'. If neither meets them, the picture is
  // unchanged and nothing is queued.
  const bool movedForward = ObjectIsAfter(list, moved, old);
  DisplayObject* hinder = movedForward ? old : moved;
  DisplayObject* other = movedForward ? moved : old;
  ObjectParams p;
  SendObjectMessage(moved, kMsgGetBounds, &p);
  bool repaintOld = false, drawNew = false;
  if (ObjectCoveredLater(list, hinder, other, p.rect)) {
    // The original is asked while it still has its own procedure. The default answer is 0, which
    // makes its area repaint through the layer list.
    repaintOld = SendObjectMessage(old, kMsgRepaintsAlone, nullptr) == 0;
    drawNew = true;
  }
  // The copy carries the same two list heads, so the original lets go of them and leaves one
  // holder. This must come before the layer message below, which may start a new list on the
  // original.
  SetObjectOwnList(old, 0);
  SetObjectLayerList(old, 0);
  if (repaintOld) SendObjectMessage(old, kMsgQueueLayer, nullptr);
  if (drawNew) SendObjectMessage(moved, kMsgQueueOwn, nullptr);

  // With the default procedure in place, the free message sent at the sweep does nothing, so
  // whatever the kind's data refers to stays valid for the copy that now holds it.
  SetObjectProc(old, DisplayObjectDefaultProc);
  SetObjectFlags(old, static_cast<uint16_t>((ObjectFlags(old) & ~kObjLive) | kObjDead));
  // The copy takes over the original id, so ids held elsewhere stay valid. Moving 7 with a copy
  // inserted as 12 leaves the dead record as 12 and the moved one as 7.
  StoreU32LE(ObjectBytes(old) + kObjId, newId);
  StoreU32LE(ObjectBytes(moved) + kObjId, id);
  RecordListUnlock(list);
  return id;
}
