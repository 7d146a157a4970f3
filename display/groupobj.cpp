/*
 * Implements display objects made of other display objects, together with the line, rectangle and
 * oval members they can hold. A group's record carries just a slot number; the member list itself
 * lives in a slot table in memory, and GroupMembers leads from one to the other. GroupObjectProc
 * receives the group's messages and passes them on to the members, either to all in turn or until
 * one answers. For saving, the members' procedure addresses are replaced by indexes into g_table,
 * and loading checks the block before turning the indexes back into addresses. The slots, the
 * table and the list of group kinds are shared by all groups.
 */
#include "display/groupobj.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byteio.h"
#include "display/drawshape.h"
#include "display/hitgeom.h"
#include "display/iconobj.h"
#include "display/olemember.h"

namespace {

// Holds one group's member list outside its record. Slots are reused after FreeGroupMembers, so
// the owner id is what tells a current slot number from a stale one.
struct MemberSlot {
  RecordList list{};
  uint32_t owner = 0;  // the group record's id
  bool used = false;
};

// The slots are held by pointer so that their addresses stay the same when the vector grows;
// GroupMembers hands out pointers into them.
std::vector<std::unique_ptr<MemberSlot>>& Slots() {
  static std::vector<std::unique_ptr<MemberSlot>> slots;
  return slots;
}

// The position in this table is what a saved member holds in place of its procedure, so moving an
// entry changes the meaning of saved blocks.
DisplayObjectProc g_table[kGroupTableSize] = {};
std::vector<DisplayObjectProc>& GroupKinds() {
  static std::vector<DisplayObjectProc> kinds;
  return kinds;
}

constexpr int32_t kStateTagMembers = kGroupStateTagMembers;
constexpr int32_t kErrNoMemory = 8;

uint32_t SlotWord(const DisplayObject* o) { return LoadU32LE(ObjectBytes(o) + kGroupMembers); }

// The stored number counts from 1, with 0 for no list: 3 means slots[2]. A number beyond the
// table, a freed slot or one owned by another id gives null, so a record with leftover words
// cannot reach another group's members.
MemberSlot* SlotOf(DisplayObject* o) {
  const uint32_t slot = SlotWord(o);
  std::vector<std::unique_ptr<MemberSlot>>& slots = Slots();
  if (slot == 0 || slot > slots.size()) return nullptr;
  MemberSlot* s = slots[slot - 1].get();
  return s->used && s->owner == ObjectId(o) ? s : nullptr;
}

bool IsDead(const DisplayObject* o) { return (ObjectFlags(o) & kObjDead) != 0; }

// Every member, front to back is not needed: members are drawn and asked in list order.
template <typename F>
void EachMember(DisplayObject* group, F f) {
  // The list stays locked while f runs, and is unlocked also when f stops the walk early.
  RecordList* list = GroupMembers(group);
  if (!list || !RecordListLock(list)) return;
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r))
    if (!f(AsObject(r))) break;
  RecordListUnlock(list);
}

// The members share one parameter block, so what one writes there is seen by the next; their
// answers are dropped.
void SendToMembers(DisplayObject* group, uint16_t message, void* parameter) {
  EachMember(group, [&](DisplayObject* m) {
    SendObjectMessage(m, message, parameter);
    return true;
  });
}

// Stops at the first nonzero answer. The walk starts at the member added first, so where members
// overlap, the one at the back is asked before the one in front.
int32_t AskMembers(DisplayObject* group, uint16_t message, void* parameter) {
  int32_t answer = 0;
  EachMember(group, [&](DisplayObject* m) {
    answer = SendObjectMessage(m, message, parameter);
    return answer == 0;
  });
  return answer;
}

// An OLE member whose block gave no object holds nothing to store: the record would answer "cancelled",
// and one such member must not fail the learner's whole save. Its tag stays counted so the members after
// it keep theirs.
bool HoldsNothing(DisplayObject* m) { return IsOleMember(m) && LoadU32LE(ObjectBytes(m) + kOleMemberObject) == 0; }

// Messages 66 and 67 to each member with its own tag, but not to those that held nothing when saved
// (empty[n]); the first error is the group's.
void HandMemberStates(DisplayObject* group, uint16_t message, ObjectParams* p, const std::vector<bool>& empty) {
  uint32_t n = 0;
  EachMember(group, [&](DisplayObject* m) {
    // The number is taken before the skip. With empty = {no, yes, no} the first and third members
    // get the tags first + 0 and first + 2, the same ones on saving and on loading.
    const uint32_t at = n++;
    if (at < empty.size() && empty[at]) return true;
    // The copy keeps the callback and its pointer, while the cleared arg lets this member's error
    // be told from an earlier one. Later members still get the message after an error.
    ObjectParams q = *p;
    q.arg = 0;
    q.wparam = static_cast<uint32_t>(kGroupStateTagFirstMember) + at;
    SendObjectMessage(m, message, &q);
    if (q.arg && !p->arg) p->arg = q.arg;
    return true;
  });
}

// Paints the members from back to front and gathers their update lists on the way, so a member is
// also redrawn wherever something below it was. With A as the group's own list and B and C as
// those of two members, the first is painted within A+B, the second within A+B+C, and A+B+C is the
// answer.
int32_t DrawMembers(DisplayObject* group, ObjectParams* p) {
  DirtyRectList acc = ObjectOwnList(group);
  EachMember(group, [&](DisplayObject* m) {
    const uint16_t flags = ObjectFlags(m);
    if (!(flags & kObjLive) || (flags & kObjDead)) return true;
    acc = ConcatRectLists(acc, ObjectOwnList(m));
    SetObjectOwnList(m, acc);
    ObjectParams q;
    q.arg = p ? static_cast<uint16_t>(p->arg & kObjClassMask) : 0;
    q.dc = p ? p->dc : 0;
    SendObjectMessage(m, kMsgPaint, &q);
    // The member's list now belongs to acc, so the member must stop naming it; otherwise the same
    // list would be joined again at the next paint.
    SetObjectOwnList(m, 0);
    SetObjectLayerList(m, 0);
    return true;
  });
  return acc;
}

}  // namespace

// Tells whether a drag has carried a handle past the point opposite it, which mirrors the group.
// The anchor is taken from the rectangle before the drag; an arg outside 1 to 8 is no handle and
// gives no flips.
uint16_t GroupResizeFlips(const plat::RECT& saved, const ObjectParams* p) {
  if (!p || p->arg < 1 || p->arg > 8) return 0;
  const int32_t anchorHandle = OppositeHandle(p->arg);
  const plat::POINT anchor = HandlePoint(saved.left, saved.top, saved.right, saved.bottom, anchorHandle);
  return static_cast<uint16_t>(HandleDragFlips(anchor.x, anchor.y, anchorHandle, p->x, p->y));
}

namespace {

// Maps each member from the group's recorded rectangle to the new one. The group's bounds are then
// taken from what the members report, not from p->rect, since a member's area can differ from the
// rectangle it was given.
int32_t ResizeMembers(DisplayObject* group, ObjectParams* p) {
  if (!p) return 0;
  const plat::RECT saved = ObjectRecordedRect(group);
  const uint16_t flips = GroupResizeFlips(saved, p);
  EachMember(group, [&](DisplayObject* m) {
    ObjectParams q;
    q.rect = ObjectRecordedRect(m);
    MapRectBetweenRects(&q.rect, saved, p->rect, flips);
    // The group's handle number must not reach a line member, which reads arg as a code for moving
    // one of its ends. The flips travel in wparam, where the line looks for mirroring.
    q.arg = 0;
    q.wparam = flips;
    SendObjectMessage(m, kMsgSetBounds, &q);
    return true;
  });
  UpdateGroupBounds(group);
  return 0;
}

int32_t HandOverLists(DisplayObject* group, ObjectParams* p) {
  const int32_t answer = DisplayObjectDefaultProc(group, kMsgTakeLayerList, p);
  if (!p) return answer;
  if (answer) p->list = static_cast<DirtyRectList>(answer);
  if (!GroupMembers(group)) return p->list;
  // The group redraws wherever the pass repaints (a copy joins its own list); the pass's list itself only
  // gathers the members' areas. Handing the own list back as the pass's list would make the painter join
  // the list to itself.
  SetObjectOwnList(group, ConcatRectLists(ObjectOwnList(group), CopyRectList(p->list)));
  // The list is threaded through the members: each one gets the list the previous one returned,
  // and the last answer is the group's.
  DirtyRectList acc = p->list;
  EachMember(group, [&](DisplayObject* m) {
    ObjectParams q;
    q.list = acc;
    q.arg = kObjClassMask;
    acc = static_cast<DirtyRectList>(SendObjectMessage(m, kMsgTakeLayerList, &q));
    return true;
  });
  return acc;
}

// The stored form: procedure words hold the table index.
void ProcsToIndexes(uint8_t* block, uint32_t used) {
  for (uint32_t at = 2; at + 2 < used;) {
    const uint16_t size = LoadU16LE(block + at);
    if (size < kObjHeaderSize) break;
    DisplayObject* m = AsObject(block + at);
    const int16_t index = GroupIndexForProc(ObjectProc(m));
    StoreU32LE(block + at + kObjProc, static_cast<uint32_t>(static_cast<int32_t>(index)));
    at += size + 2u;
  }
}

uint32_t StoredIndex(const uint8_t* member) { return LoadU32LE(member + kObjProc); }

// Gives the one record size allowed for a table index; 0 makes CheckStoredMembers refuse the
// block.
size_t SizeForIndex(uint32_t index) {
  switch (index) {
    case kGroupLine: return kLineRecordSize;
    case kGroupRect:
    case kGroupOval: return kShapeRecordSize;
    case kGroupText: return kTextMemberSize;
    case kGroupOle: return kOleMemberSize;
    default: return 0;  // DLL-drawn and media members are not built
  }
}

// The member list's block framing as the record list keeps it: u16 0, records, u16 0.
RecordList AdoptBlock(MemHandle block, uint32_t size) {
  RecordList list{};
  list.handle = block;
  list.used = size;
  return list;
}

// The area a line really paints, with pen width and arrow. It can be larger than ObjectBounds,
// which holds just the box of the two end points.
void LineAreaOf(const DisplayObject* o, plat::RECT* out) {
  const uint8_t* b = ObjectBytes(o);
  const DrawState pen = ShapePen(o);
  LineShapeBounds(out, LoadI32LE(b + kLineX1), LoadI32LE(b + kLineY1), LoadI32LE(b + kLineX2), LoadI32LE(b + kLineY2),
                  pen.frameWidth, pen.arrow);
}

// Clipped to the object's update list within area; nothing when they do not meet.
bool ClipToUpdate(const DisplayObject* o, plat::HDC dc, const plat::RECT& area) {
  return ClipToRectList(ObjectOwnList(o), &area, dc) != 0;
}

void QueueArea(DisplayObject* o, const plat::RECT& area, size_t listOffset) {
  plat::RECT clipped;
  const plat::RECT window = DisplayWindowRect();
  if (plat::IntersectRect(&clipped, &area, &window)) {
    uint8_t* p = ObjectBytes(o) + listOffset;
    StoreU16LE(p, AddDirtyRect(LoadU16LE(p), clipped));
  }
  // Set even when the area lies outside the window and nothing was queued.
  SetDisplayDirty(1);
}

// A square reaching 2 units each way, so thin outlines can be hit: a press at (100,50) tests
// {98,48,102,52}.
plat::RECT Probe(const ObjectParams* p) { return {p->x - 2, p->y - 2, p->x + 2, p->y + 2}; }

int32_t ShapeCommon(DisplayObject* o, uint16_t message, ObjectParams* p, bool oval) {
  switch (message) {
    case kMsgPaint: {
      if (!p) return 0;
      const plat::RECT b = ObjectBounds(o);
      // The clip set below belongs to the DC, so it is saved here and restored on both paths;
      // otherwise the next member would be painted within this one's clip.
      const int saved = plat::SaveDC(p->dc);
      if (ClipToUpdate(o, p->dc, b)) {
        const DrawState pen = ShapePen(o);
        const plat::COLORREF bg = PieceBackgroundColour();
        if (oval) DrawOvalShape(p->dc, &pen, b.left, b.top, b.right, b.bottom, bg);
        else DrawRectShape(p->dc, &pen, b.left, b.top, b.right, b.bottom, bg);
      }
      plat::RestoreDC(p->dc, saved);
      return 0;
    }
    case kMsgHitTest: {
      if (!p || IsDead(o)) return 0;
      const DrawState pen = ShapePen(o);
      // Without a frame its size counts as 0, so that only a fill can be hit.
      const HitSize frame{pen.frame ? pen.frameWidth : 0, pen.frame ? pen.frameHeight : 0};
      const plat::RECT b = ObjectBounds(o);
      const int32_t hit = oval ? HitTestOvalShape(Probe(p), b, frame, pen.fill)
                               : HitTestRectShape(Probe(p), b, frame, pen.fill);
      if (!hit) return 0;
      p->id = ObjectId(o);
      return -1;
    }
    case kMsgCoversBehind: {
      // An oval leaves the corners of its bounds open, so it can never hide what lies behind it. A
      // rectangle does so when it is filled in a mode that paints over.
      if (oval) return 0;
      const DrawState pen = ShapePen(o);
      return pen.fill && (pen.drawMode == kModeOpaque || pen.drawMode == kModeCropped) ? 1 : 0;
    }
    case 41: return ShapePen(o).frameWidth;
    case 42: return 1;
    case 43: return 0;
    default: return DisplayObjectDefaultProc(o, message, p);
  }
}

// Tells the record list which records hold a list of their own, for searches that go into nested
// groups. Size and procedure are checked before the slot word is read, because other kinds of
// record can hold something else at that place.
RecordList* NestedListOf(uint8_t* record) {
  DisplayObject* o = AsObject(record);
  if (ObjectSize(o) < kObjHeaderSize + kGroupMembersSize) return nullptr;
  DisplayObjectProc proc = ObjectProc(o);
  // Objects of an icon share IconObjectProc; the kind behind it decides whether they are groups.
  if (proc == IconObjectProc) {
    if (!IsIconObject(o)) return nullptr;
    proc = IconObjectKind(o);
  }
  const std::vector<DisplayObjectProc>& kinds = GroupKinds();
  if (proc != GroupObjectProc && std::find(kinds.begin(), kinds.end(), proc) == kinds.end()) return nullptr;
  return GroupMembers(o);
}

}  // namespace

// The pointer leads into the slot and holds until FreeGroupMembers; null means the group has no
// list yet, which callers treat as no members.
RecordList* GroupMembers(DisplayObject* group) {
  MemberSlot* s = group ? SlotOf(group) : nullptr;
  return s ? &s->list : nullptr;
}

// Gives the group's list, making one in the first free slot when there is none. The group must
// already have its id, because the id becomes the slot's owner and a later change would cut the
// group off from its members.
RecordList* EnsureGroupMembers(DisplayObject* group) {
  if (RecordList* list = GroupMembers(group)) return list;
  std::vector<std::unique_ptr<MemberSlot>>& slots = Slots();
  size_t index = 0;
  while (index < slots.size() && slots[index]->used) ++index;
  if (index == slots.size()) slots.push_back(std::make_unique<MemberSlot>());
  MemberSlot* s = slots[index].get();
  s->list = RecordList{};
  if (!RecordListInit(&s->list)) return nullptr;
  // Marked only after RecordListInit succeeded, so a failure leaves the slot free for the next
  // group.
  s->used = true;
  s->owner = ObjectId(group);
  std::memset(ObjectBytes(group) + kGroupMembers, 0, kGroupMembersSize);
  StoreU32LE(ObjectBytes(group) + kGroupMembers, static_cast<uint32_t>(index + 1));
  return &s->list;
}

// Drops the records without telling the members, so GroupObjectProc sends them kMsgFree first. The
// slot word is cleared even when it named no valid slot, which LoadGroupMembers relies on for
// words that came from a saved record.
void FreeGroupMembers(DisplayObject* group) {
  if (MemberSlot* s = SlotOf(group)) {
    RecordListFree(&s->list);
    s->list = RecordList{};
    s->used = false;
    s->owner = 0;
  }
  std::memset(ObjectBytes(group) + kGroupMembers, 0, kGroupMembersSize);
}

// Leaves the group's bounds as they are; the caller has to grow them or call UpdateGroupBounds.
uint32_t AddGroupMember(DisplayObject* group, uint8_t* record) {
  RecordList* list = EnsureGroupMembers(group);
  return list ? RecordListAdd(list, record) : 0;
}

void UpdateGroupBounds(DisplayObject* group) {
  // An empty rectangle does not count in UnionRect, so members at {10,10,20,20} and {30,5,40,15}
  // give {10,5,40,20}. A group without members ends with zero bounds.
  plat::RECT bounds{0, 0, 0, 0};
  EachMember(group, [&](DisplayObject* m) {
    ObjectParams q;
    SendObjectMessage(m, kMsgGetBounds, &q);
    plat::UnionRect(&bounds, &bounds, &q.rect);
    return true;
  });
  SetObjectBounds(group, bounds);
}

// Hands the member block to the callback, then lets the members store their own parts. A group
// without a list stores nothing and reports no error.
int32_t StoreGroupMembers(DisplayObject* group, ObjectParams* p) {
  RecordList* list = GroupMembers(group);
  if (!p || !p->stateCallback || !list || !list->handle) return 0;
  uint8_t* base = RecordListLock(list);
  // The indexes are written into a copy, because the live records still need their procedure
  // addresses.
  const MemHandle copy = base ? MemNewCopy(base, static_cast<int32_t>(list->used)) : 0;
  RecordListUnlock(list);
  if (!copy) {
    p->arg = kErrNoMemory;
    return 0;
  }
  ProcsToIndexes(static_cast<uint8_t*>(MemLock(copy)), list->used);
  MemUnlock(copy);
  // The callback gets its own variable, so if it changes the handle the copy can still be freed.
  MemHandle handed = copy;
  const int32_t error = p->stateCallback(p->ptr, kStateTagMembers, &handed);
  MemFree(copy);
  if (error) p->arg = static_cast<uint16_t>(error);
  // Each member stores what its record cannot hold (a text's characters and styles).
  std::vector<bool> empty;
  EachMember(group, [&](DisplayObject* m) {
    empty.push_back(HoldsNothing(m));
    return true;
  });
  HandMemberStates(group, kMsgSaveState, p, empty);
  return 0;
}

// Rebuilds the member list from a saved block. The block the callback gives is owned here: it is
// freed when refused and otherwise becomes the list's storage.
int32_t LoadGroupMembers(DisplayObject* group, ObjectParams* p) {
  if (!p || !p->stateCallback) return 0;
  MemHandle block = 0;
  const int32_t error = p->stateCallback(p->ptr, kStateTagMembers, &block);
  // Whatever the saved words named is gone: the list is made anew from the block or stays empty.
  const bool had = SlotWord(group) != 0;
  FreeGroupMembers(group);
  const int32_t size = block ? MemSize(block) : 0;
  auto* bytes = block ? static_cast<uint8_t*>(MemLock(block)) : nullptr;
  const bool good = bytes && size > 0 && CheckStoredMembers(bytes, static_cast<size_t>(size));
  if (bytes) MemUnlock(block);
  if (!good) {
    if (block) MemFree(block);
    // No block is no error for a group that never had members. If the saved word named a list, a
    // missing or refused block is reported, with the callback's own error where there is one.
    if (error || had) p->arg = static_cast<uint16_t>(error ? error : kErrNoMemory);
    return 0;
  }
  RecordList* list = EnsureGroupMembers(group);
  if (!list) {
    MemFree(block);
    p->arg = kErrNoMemory;
    return 0;
  }
  // The fresh storage made by EnsureGroupMembers gives way to the loaded block; without this it
  // would be lost when the list is overwritten.
  RecordListFree(list);
  *list = AdoptBlock(block, static_cast<uint32_t>(size));
  std::vector<bool> empty;
  if (RecordListLock(list)) {
    uint32_t highest = 0;
    for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) {
      DisplayObject* m = AsObject(r);
      highest = std::max(highest, ObjectId(m));
      const auto index = static_cast<int16_t>(StoredIndex(r));
      SetObjectProc(m, GroupProcForIndex(index));
      // Must come before the OLE object word is cleared below, as that word is what HoldsNothing
      // reads.
      empty.push_back(HoldsNothing(m));
      // The saved words name lists of an earlier session, so they are cleared, like the edit and
      // object words below.
      SetObjectOwnList(m, 0);
      SetObjectLayerList(m, 0);
      if (index == kGroupText) StoreU32LE(r + kTextMemberEdit, 0);
      if (index == kGroupOle) StoreU32LE(r + kOleMemberObject, 0);
    }
    RecordListUnlock(list);
    // New records must not take the ids of the loaded ones.
    const uint32_t next = NewRecordListId();
    SetNextRecordListId(next > highest ? next : highest + 1);
  }
  HandMemberStates(group, kMsgRestoreState, p, empty);
  return 0;
}

// Checks the whole block before its sizes and indexes are used. The smallest good block is 4
// bytes, the two zero words of an empty list; one record of 60 bytes needs 2 + 60 + 2 + 2 = 66.
bool CheckStoredMembers(const uint8_t* block, size_t size) {
  if (size < 4 || size > 0xFFFFFFu || LoadU16LE(block) != 0) return false;
  size_t at = 2;
  while (true) {
    if (at + 2 > size) return false;
    const uint16_t recordSize = LoadU16LE(block + at);
    // The closing zero must be the last word, so bytes left over after it make the block bad.
    if (recordSize == 0) return at + 2 == size;
    // Keeps the record and the size word after it inside the block before either is read.
    if ((recordSize & 1) || recordSize < kObjHeaderSize || at + recordSize + 2 > size) return false;
    if (LoadU16LE(block + at + recordSize) != recordSize) return false;
    const uint32_t index = StoredIndex(block + at);
    if (index >= static_cast<uint32_t>(kGroupTableSize)) return false;
    const size_t want = SizeForIndex(index);
    // The exact size also guarantees that the fields LoadGroupMembers clears for text and OLE
    // members lie within the record.
    if (want == 0 || recordSize != want) return false;
    at += recordSize + 2u;
  }
}

int32_t GroupObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  if (IsDead(o)) {
    // A dead group must still free its members, or their resources and the slot would stay taken.
    if (message == kMsgFree) {
      SendToMembers(o, kMsgFree, nullptr);
      FreeGroupMembers(o);
    }
    return message == kMsgHitTest || message == kMsgMouseDown || message == kMsgMouseUp ||
                   message == kMsgMouseMoved || message == kMsgPaint
               ? 0
               : DisplayObjectDefaultProc(o, message, parameter);
  }
  switch (message) {
    case kMsgPaint:
      return static_cast<uint16_t>(DrawMembers(o, p));
    case kMsgHitTest:
    case kMsgMouseDown:
      return AskMembers(o, message, parameter);
    case kMsgMouseMoved:
    case kMsgMouseUp:
    case kMsgMoved:
    case 14:
    case 18:
    case 19:
    case 22:
    case 24:
    case kMsgMovedTo:
    case kMsgErase:
    case kMsgShown:
    case kMsgClosing:
    case kMsgSearchHighlight:
    case kDisplayMsgSetProperty:
    case kDisplayMsgGetProperty:
    case kDisplayMsgClose:
    case kMsgSetClass:
      SendToMembers(o, message, parameter);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgQueueOwn:
    case kMsgQueueLayer:
      // With this flag bit set the group is queued as one object; otherwise the members queue
      // their own areas, and the gaps between them are left alone.
      if (ObjectFlags(o) & 1) return DisplayObjectDefaultProc(o, message, parameter);
      SendToMembers(o, message, parameter);
      SetDisplayDirty(1);
      return 0;
    case kMsgTakeLayerList:
      return HandOverLists(o, p);
    case kMsgSetBounds:
      return ResizeMembers(o, p);
    case kMsgFree:
      // The members have to hear this while the list exists, since FreeGroupMembers removes their
      // records.
      SendToMembers(o, kMsgFree, nullptr);
      FreeGroupMembers(o);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgRoute:
      // The group itself comes first, and its members are asked only when it does not answer;
      // kMsgFind below follows the same order.
      if (DisplayObjectDefaultProc(o, message, parameter)) return 1;
      return AskMembers(o, message, parameter) ? 1 : 0;
    case 20:
    case 21:
      SendToMembers(o, message, parameter);
      // The members have handled the message by now, so the bounds follow their new state before
      // the group's default handling runs.
      UpdateGroupBounds(o);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgForgetOwnList:
      SendToMembers(o, message, parameter);
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgFind:
      if (int32_t found = DisplayObjectDefaultProc(o, message, parameter)) return found;
      return AskMembers(o, message, parameter);
    case kMsgPointOver:
      if (!p || p->arg != 0) return 0;
      return AskMembers(o, message, parameter);
    case kMsgSaveState:
      return StoreGroupMembers(o, p);
    case kMsgRestoreState:
      return LoadGroupMembers(o, p);
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

// Never gives null: an unknown index or an empty entry falls back to the default procedure, so the
// result can be called without a check.
DisplayObjectProc GroupProcForIndex(int16_t index) {
  InstallGroupObjects();
  if (index < 0 || index >= kGroupTableSize || !g_table[index]) return DisplayObjectDefaultProc;
  return g_table[index];
}

// Empty entries are skipped, so a null procedure gives -1; one registered twice gives its lowest
// index.
int16_t GroupIndexForProc(DisplayObjectProc proc) {
  InstallGroupObjects();
  for (int16_t i = 0; i < kGroupTableSize; ++i)
    if (g_table[i] && g_table[i] == proc) return i;
  return -1;
}

// Replaces what the entry held. InstallGroupObjects fills just the empty entries, so a procedure
// set here is kept.
void RegisterGroupMemberProc(int16_t index, DisplayObjectProc proc) {
  if (index >= 0 && index < kGroupTableSize) g_table[index] = proc;
}

DrawState ShapePen(const DisplayObject* shape) {
  DrawState pen;
  DrawStateFromBytes(ObjectBytes(shape) + kShapePen, &pen);
  return pen;
}

void MakeRectRecord(uint8_t* record, const DrawState& pen, const plat::RECT& r, uint16_t paintClass, bool oval) {
  // Clearing the whole record leaves its id, update lists and other unset fields at 0; the buffer
  // must hold kShapeRecordSize bytes.
  std::memset(record, 0, kShapeRecordSize);
  StoreU16LE(record + kObjSize, kShapeRecordSize);
  SetObjectProc(AsObject(record), oval ? OvalObjectProc : RectObjectProc);
  SetObjectFlags(AsObject(record), static_cast<uint16_t>((paintClass & kObjClassMask) | kObjLive));
  SetObjectBounds(AsObject(record), r);
  DrawStateToBytes(pen, record + kShapePen);
}

void MakeLineRecord(uint8_t* record, const DrawState& pen, plat::POINT a, plat::POINT b, uint16_t paintClass) {
  std::memset(record, 0, kLineRecordSize);
  StoreU16LE(record + kObjSize, kLineRecordSize);
  SetObjectProc(AsObject(record), LineObjectProc);
  SetObjectFlags(AsObject(record), static_cast<uint16_t>((paintClass & kObjClassMask) | kObjLive));
  DrawStateToBytes(pen, record + kShapePen);
  StoreU32LE(record + kLineX1, static_cast<uint32_t>(a.x));
  StoreU32LE(record + kLineY1, static_cast<uint32_t>(a.y));
  StoreU32LE(record + kLineX2, static_cast<uint32_t>(b.x));
  StoreU32LE(record + kLineY2, static_cast<uint32_t>(b.y));
  // The bounds lose the line's direction, so the handle keeps it for later resizing.
  StoreU16LE(record + kLineHandle, static_cast<uint16_t>(HandleFromDirection(a.x, a.y, b.x, b.y)));
  SetObjectBounds(AsObject(record), RectFromPoints(a, b));
}

int32_t LineObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  uint8_t* b = ObjectBytes(o);
  switch (message) {
    case kMsgPaint: {
      if (!p) return 0;
      plat::RECT area;
      LineAreaOf(o, &area);
      const int saved = plat::SaveDC(p->dc);
      if (ClipToUpdate(o, p->dc, area)) {
        const DrawState pen = ShapePen(o);
        DrawLineShape(p->dc, &pen, LoadI32LE(b + kLineX1), LoadI32LE(b + kLineY1), LoadI32LE(b + kLineX2),
                      LoadI32LE(b + kLineY2), PieceBackgroundColour());
      }
      plat::RestoreDC(p->dc, saved);
      return 0;
    }
    case kMsgHitTest: {
      if (!p || IsDead(o)) return 0;
      const DrawState pen = ShapePen(o);
      const plat::POINT a{LoadI32LE(b + kLineX1), LoadI32LE(b + kLineY1)};
      const plat::POINT e{LoadI32LE(b + kLineX2), LoadI32LE(b + kLineY2)};
      if (!HitTestLineShape(Probe(p), a, e, HitSize{pen.frameWidth, pen.frameHeight})) return 0;
      p->id = ObjectId(o);
      return -1;
    }
    case kMsgQueueOwn:
    case kMsgQueueLayer: {
      plat::RECT area;
      LineAreaOf(o, &area);
      // The painted area is queued, not the bounds, so that thick pens and arrow heads are redrawn
      // whole.
      QueueArea(o, area, message == kMsgQueueOwn ? kObjOwnList : kObjLayerList);
      return 0;
    }
    case kMsgSetBounds: {
      if (!p) return 0;
      plat::POINT a{LoadI32LE(b + kLineX1), LoadI32LE(b + kLineY1)};
      plat::POINT e{LoadI32LE(b + kLineX2), LoadI32LE(b + kLineY2)};
      if (p->arg == kLineMoveStart) {
        a = {p->x, p->y};
      } else if (p->arg == kLineMoveEnd) {
        e = {p->x, p->y};
      } else {
        // The handle names the corner where the line starts. In a new rectangle {0,0,100,50},
        // handle 7 starts it at (0,50); with kMapMirrorX the handle becomes 5 and the start
        // (100,50).
        int32_t handle = LoadU16LE(b + kLineHandle);
        // A mirrored resize turns the line's direction with it.
        if (p->wparam & kMapMirrorX) handle = handle == 1 ? 3 : handle == 3 ? 1 : handle == 5 ? 7 : handle == 7 ? 5 : handle;
        if (p->wparam & kMapMirrorY) handle = handle == 1 ? 7 : handle == 7 ? 1 : handle == 3 ? 5 : handle == 5 ? 3 : handle;
        const plat::RECT& r = p->rect;
        const auto corner = [&r](int32_t h) -> plat::POINT {
          switch (h) {
            case 1: return {r.left, r.top};
            case 3: return {r.right, r.top};
            case 5: return {r.right, r.bottom};
            case 7: return {r.left, r.bottom};
            default: return {r.left, r.top};
          }
        };
        a = corner(handle);
        e = corner(OppositeHandle(handle));
      }
      StoreU32LE(b + kLineX1, static_cast<uint32_t>(a.x));
      StoreU32LE(b + kLineY1, static_cast<uint32_t>(a.y));
      StoreU32LE(b + kLineX2, static_cast<uint32_t>(e.x));
      StoreU32LE(b + kLineY2, static_cast<uint32_t>(e.y));
      // End points, handle and bounds are rewritten together whichever way the line was changed,
      // as the next resize relies on the handle matching the points.
      StoreU16LE(b + kLineHandle, static_cast<uint16_t>(HandleFromDirection(a.x, a.y, e.x, e.y)));
      SetObjectBounds(o, RectFromPoints(a, e));
      return 0;
    }
    case kMsgMoved:
      return DisplayObjectDefaultProc(o, message, parameter);
    case kMsgGetBounds:
      // Answers with the painted area, so a group's bounds also take in the pen width and arrows
      // of its lines.
      if (p) LineAreaOf(o, &p->rect);
      return 0;
    case 41:
      return ShapePen(o).frameWidth;
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

int32_t RectObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  if (message >= 44) return DisplayObjectDefaultProc(o, message, parameter);
  return ShapeCommon(o, message, static_cast<ObjectParams*>(parameter), false);
}

int32_t OvalObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  if (message >= 44) return DisplayObjectDefaultProc(o, message, parameter);
  return ShapeCommon(o, message, static_cast<ObjectParams*>(parameter), true);
}

// Registering a kind twice adds it once, so installers may run again.
void RegisterGroupKind(DisplayObjectProc kind) {
  std::vector<DisplayObjectProc>& kinds = GroupKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  InstallGroupObjects();
}

// Can be called repeatedly. The index lookups call it first, so the table is filled even when
// nothing was installed beforehand.
void InstallGroupObjects() {
  if (!g_table[kGroupLine]) g_table[kGroupLine] = LineObjectProc;
  if (!g_table[kGroupRect]) g_table[kGroupRect] = RectObjectProc;
  if (!g_table[kGroupOval]) g_table[kGroupOval] = OvalObjectProc;
  RecordListSetNestedLists(NestedListOf);
}
