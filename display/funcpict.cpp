/*
 * Keeps a container object for an icon that collects the shapes drawn for it at run time, and
 * handles its mouse, queueing and animation messages before falling back on the group procedure.
 * Adding a shape runs from AddShapeToIconPicture through AddFunctionPictureMember to
 * GetFunctionPictureObject, which finds or makes the container and leaves the display list locked;
 * the adder then unlocks it. A mouse-down stores the id of the member that took it in g_captured,
 * and later drags and releases go to that id alone.
 */
#include "display/funcpict.h"

#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/screen_w.h"

namespace {

constexpr uint32_t kAttrKeepDisplay = 9;  // protects the icon's displays from automatic erasing

// One id shared by the containers, not a pointer, so a member that has since been removed is
// simply not found. It stays set after the release, until the next mouse-down clears it.
uint32_t g_captured = 0;

bool IsDead(const DisplayObject* o) { return (ObjectFlags(o) & kObjDead) != 0; }

// The paint depth a layer draws at: the background below layer 1, the objects layer from it on.
uint16_t DepthOfLayer(int32_t layer) { return layer < 1 ? kObjClassBackground : kObjClassObjects; }

// Members from the front (the last added) to the back; f gives false to stop.
template <typename F>
void EachMemberFromFront(DisplayObject* container, F f) {
  RecordList* list = GroupMembers(container);
  if (!list || !RecordListLock(list)) return;
  for (uint8_t* r = RecordListLast(list); r; r = RecordListPrev(list, r))
    if (!f(AsObject(r))) break;
  RecordListUnlock(list);
}

// The captured member, wherever it lies in the member tree, gets the message; an erased one hears nothing.
void SendToCaptured(DisplayObject* container, uint16_t message, void* parameter) {
  RecordList* list = GroupMembers(container);
  if (!g_captured || !list || !RecordListLock(list)) return;
  if (uint8_t* r = RecordListFindIdDeep(list, g_captured))
    if (!IsDead(AsObject(r))) SendObjectMessage(AsObject(r), message, parameter);
  RecordListUnlock(list);
}

int32_t MouseDown(DisplayObject* container, ObjectParams* p) {
  // Cleared first, so a press that hits nothing leaves no earlier member to receive the drags.
  g_captured = 0;
  int32_t answer = 0;
  EachMemberFromFront(container, [&](DisplayObject* m) {
    if (IsDead(m)) return true;
    // The hit test gets a copy because a member writes its id into the block it is given; the
    // caller's block stays unchanged.
    ObjectParams hit = p ? *p : ObjectParams{};
    if (!SendObjectMessage(m, kMsgHitTest, &hit)) return true;
    ObjectParams down = p ? *p : ObjectParams{};
    down.id = ObjectId(m);
    answer = SendObjectMessage(m, kMsgMouseDown, &down);
    if (answer) g_captured = ObjectId(m);
    // The front-most hit ends the search even when it answers 0; the members behind it then get
    // nothing and g_captured stays 0.
    return false;
  });
  return answer;
}

void QueueBounds(DisplayObject* container, size_t listOffset) {
  const plat::RECT bounds = ObjectBounds(container);
  const plat::RECT window = DisplayWindowRect();
  plat::RECT clipped;
  if (plat::IntersectRect(&clipped, &bounds, &window)) {
    uint8_t* p = ObjectBytes(container) + listOffset;
    StoreU16LE(p, AddDirtyRect(LoadU16LE(p), clipped));
  }
  SetDisplayDirty(1);
}

}  // namespace

uint32_t CapturedPictureMember() { return g_captured; }

int32_t FunctionPictureProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  // A dead container still reaches GroupObjectProc, which frees its members on kMsgFree.
  if (message < kMsgMouseMoved || message > kMsgClosing || IsDead(o)) return GroupObjectProc(o, message, parameter);
  switch (message) {
    case kMsgMouseMoved:
    case kMsgMouseUp:
      SendToCaptured(o, message, parameter);
      return 0;
    case kMsgMouseDown:
      return MouseDown(o, p);
    case kMsgQueueOwn:
    case kMsgQueueLayer:
      QueueBounds(o, message == kMsgQueueOwn ? kObjOwnList : kObjLayerList);
      return GroupObjectProc(o, message, parameter);
    case kMsgAnimate:
    case kMsgShown:
    case kMsgClosing:
      EachMemberFromFront(o, [&](DisplayObject* m) {
        SendObjectMessage(m, message, parameter);
        return true;
      });
      return 0;
    case kMsgSweepNotice:
      if (RecordList* members = GroupMembers(o)) SweepDisplayObjects(members, 1);
      return GroupObjectProc(o, message, parameter);
    default:
      return GroupObjectProc(o, message, parameter);
  }
}

DisplayObject* GetFunctionPictureObject(uint32_t icon, uint16_t depth, int32_t layer) {
  if (DisplayObject* o = FindIconObject(icon, kFunctionPictureSub)) {
    const int32_t old = IconObjectLayer(o);
    if (old == layer) return o;
    // The lock from the first lookup is given back before the layer change and the object is
    // looked up again, so the pointer found earlier is not used afterwards and one lock remains
    // for the caller.
    UnlockDisplayList();
    SetObjectLayer(icon, kFunctionPictureSub, layer, 1);
    o = FindIconObject(icon, kFunctionPictureSub);
    // A move from layer 0 to layer 2 with depth kObjClassObjects changes the class, because layer
    // 0 paints at kObjClassBackground; a move from layer 1 to 2 at that depth does not.
    if (o && DepthOfLayer(old) != depth) {
      ObjectParams q;
      q.arg = depth;
      SendObjectMessage(o, kMsgSetClass, &q);
    }
    return o;
  }
  std::vector<uint8_t> record(kFunctionPictureRecordSize + kIconTailSize, 0);
  // The size word counts the 66 bytes before the icon tail, although the buffer has room for both.
  StoreU16LE(record.data() + kObjSize, kFunctionPictureRecordSize);
  if (!CreateIconObject(record.data(), FunctionPictureProc, icon, kFunctionPictureSub, depth, layer)) return nullptr;
  DisplayObject* o = FindIconObject(icon, kFunctionPictureSub);
  if (o) SetIconObjectAutoErase(o, NodeGetAttr(icon, kAttrKeepDisplay) == 0 ? 1 : 0);
  return o;
}

uint32_t AddFunctionPictureMember(uint32_t icon, uint8_t* record, uint16_t depth, int32_t layer) {
  if (!record || ObjectSize(AsObject(record)) < kObjHeaderSize) return 0;
  ClearPendingTransition();
  DisplayObject* container = GetFunctionPictureObject(icon, depth, layer);
  if (!container) return 0;
  DisplayObject* member = AsObject(record);
  SendObjectMessage(member, kMsgQueueOwn, nullptr);
  ObjectParams q;
  SendObjectMessage(member, kMsgGetBounds, &q);
  const uint32_t id = AddGroupMember(container, record);
  if (id) {
    plat::RECT bounds = ObjectBounds(container);
    // UnionRect ignores an empty rectangle, so zero bounds joined with {10,10,50,40} become
    // {10,10,50,40} and do not stretch to the origin.
    plat::UnionRect(&bounds, &bounds, &q.rect);
    SetObjectBounds(container, bounds);
    if (const int32_t sequence = Display().GetIconSequence(icon))
      SetIconObjectSequence(container, static_cast<uint16_t>(sequence));
  }
  // Gives back the lock GetFunctionPictureObject left; it is reached also when the add failed with
  // id 0.
  UnlockDisplayList();
  return id;
}

uint32_t AddShapeToIconPicture(uint8_t* record, uint32_t icon, uint16_t depth, int32_t layer) {
  const uint32_t id = AddFunctionPictureMember(icon, record, depth, layer);
  // A shape drawn for an icon without child lists takes the icon's number; the next display must not share it.
  if (id && !NodeHasChildLists(icon) && Display().GetIconSequence(icon) == Display().PeekSequenceNumber())
    Display().NextSequenceNumber();
  return id;
}

size_t MakeShapeRecord(int32_t kind, const DrawState& pen, plat::POINT a, plat::POINT b, uint16_t paintClass,
                       uint8_t* out) {
  switch (kind) {
    case kShapeLine:
      MakeLineRecord(out, pen, a, b, paintClass);
      return kLineRecordSize;
    case kShapeRect:
    case kShapeOval:
      MakeRectRecord(out, pen, RectFromPoints(a, b), paintClass, kind == kShapeOval);
      return kShapeRecordSize;
    default:
      return 0;
  }
}

void InstallFunctionPictures() {
  RegisterObjectKind(kFunctionPictureKind, FunctionPictureProc);
  // Lets NestedListOf accept these containers, so a search by id can descend into their members.
  RegisterGroupKind(FunctionPictureProc);
  Display().GetFunctionPictureObject = [](uint32_t icon, int32_t depth, int32_t layer) -> DisplayObject* {
    return GetFunctionPictureObject(icon, static_cast<uint16_t>(depth), layer);
  };
  Display().AddShapeToIconPicture = [](uint8_t* record, uint32_t icon, int32_t depth, int32_t layer) -> uint32_t {
    return AddShapeToIconPicture(record, icon, static_cast<uint16_t>(depth), layer);
  };
  Display().MakeShapeRecord = [](int32_t kind, const DrawState* pen, plat::POINT a, plat::POINT b,
                                 uint16_t paintClass, uint8_t* out) -> size_t {
    return pen && out ? MakeShapeRecord(kind, *pen, a, b, paintClass, out) : 0;
  };
}
