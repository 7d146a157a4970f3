/*
 * Puts icon pictures on the screen as display objects and answers the messages those objects
 * receive. ShowDisplayIcon either builds a new object through FirstDisplay or presents an existing
 * one again through ReDisplay. Creation walks the picture's records and turns text, OLE and media
 * records into group members; painting walks the same records again and hands out the members in
 * list order, so the two walks must stay in step. An object does not hold its picture: WithPicture
 * loads it for one message and releases it afterwards. InstallDisplayIcons connects the object
 * procedure and the entry points to the rest of the engine.
 */
#include "display/dispicon.h"

#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "display/animate.h"
#include "display/drawshape.h"
#include "display/dsequence.h"
#include "display/groupobj.h"
#include "display/iconobj.h"
#include "display/motionicon.h"
#include "display/olemember.h"
#include "display/pig.h"
#include "display/pigdraw.h"
#include "display/pighit.h"
#include "display/pigsilh.h"
#include "display/pigutl.h"
#include "display/screen_w.h"
#include "display/textobj.h"
#include "engine/exdata.h"
#include "engine/executive.h"
#include "engine/iconcalc.h"
#include "engine/idletask.h"
#include "engine/kernel.h"
#include "engine/menus.h"
#include "engine/triggers.h"
#include "modules/services.h"

namespace {

// A one-shot layer for a single icon, set by SetLayerOverride, read by LayerFor and cleared at the
// end of ShowDisplayIcon, whichever icon that call showed. Icon 0 means no override.
uint32_t g_overrideIcon = 0;
int32_t g_overrideLayer = 0;
constexpr uint32_t kErrNoMemory = 8;
constexpr uint16_t kMsgRefresh = 20;
constexpr uint16_t kMsgTriggerFired = 21;
constexpr uint16_t kMsgSelfTest = 32;
constexpr uint16_t kMsgSyncRelease = 27;
constexpr uint16_t kSubtypeMenu = 5;
constexpr uint16_t kSubtypeButton = 7;
constexpr uint16_t kPropResponseLabel = 1011;

plat::RECT LoadRect32(const uint8_t* p) { return {LoadI32LE(p), LoadI32LE(p + 4), LoadI32LE(p + 8), LoadI32LE(p + 12)}; }
void StoreRect32(uint8_t* p, const plat::RECT& r) {
  StoreU32LE(p, static_cast<uint32_t>(r.left));
  StoreU32LE(p + 4, static_cast<uint32_t>(r.top));
  StoreU32LE(p + 8, static_cast<uint32_t>(r.right));
  StoreU32LE(p + 12, static_cast<uint32_t>(r.bottom));
}

plat::RECT PictureRect(const DisplayObject* o) { return LoadRect32(ObjectBytes(o) + kIconPictureRect); }

// Layers above 0 paint among the objects, layer 0 and below with the background; the screen
// attribute outranks both. Layer 1 gives kObjClassObjects, layer 0 gives kObjClassBackground.
uint16_t DepthFlags(uint32_t icon, int32_t layer) {
  uint16_t flags = layer > 0 ? kObjClassObjects : kObjClassBackground;
  if (NodeGetAttr(icon, kAttrScreenDepth)) flags = kObjClassScreen;
  return flags;
}

// The override counts only for the icon it names. It passes the same clamping as the icon's own
// layer, so a movie cannot be pushed below layer 1 by it.
int32_t LayerFor(uint32_t icon) {
  return g_overrideIcon == icon && icon ? ClampIconLayer(icon, g_overrideLayer) : GetIconLayer(icon, kPropLayer);
}

// Replaces only the sequence bits of the icon's first flag word; the other bits in that word
// survive. An icon without a flag word is skipped.
void KeepSequence(uint32_t icon, uint16_t sequence) {
  if (uint16_t* f = IconExecFlags(NodeIndex(icon)))
    f[0] = static_cast<uint16_t>((f[0] & ~kExecASequenceMask) | (sequence & kExecASequenceMask));
}

bool EngineRunning() {
  const uint32_t s = Kernel().stepState;
  return s != kStepHalted && s != kStepEnd && s != kStepPaused;
}

// The picture record of the icon, loaded; released by the caller with ReleaseRecord(id, 0).
MemHandle LoadPicture(uint32_t icon, RecordId* id) {
  *id = ResolveLibraryRefTarget(icon);
  // A return of 0 covers both an icon with no picture and a failed load; CreateDisplayIconObject
  // tells them apart with RecordLastError.
  return *id ? GetRecord(*id) : 0;
}

// Reads one rectangle from the picture header. A record shorter than the header gives an empty
// rectangle at 0,0 instead of a read past its end.
plat::RECT HeaderRect(MemHandle picture, size_t offset) {
  const auto* p = static_cast<const uint8_t*>(MemLock(picture));
  plat::RECT r{0, 0, 0, 0};
  if (p && MemSize(picture) >= static_cast<int32_t>(kPigHeaderSize)) r = PigRect(p + offset);
  if (p) MemUnlock(picture);
  return r;
}

// Where the picture's records land: a record at the header's origin rectangle's top-left is drawn at the
// picture rectangle's top-left.
plat::POINT RecordOffset(const DisplayObject* o, MemHandle picture) {
  // With an origin left of 10 and a picture rectangle now at left 50, the x offset is 40, so a
  // record stored at x 10 is drawn at x 50.
  const plat::RECT origin = HeaderRect(picture, kPigHeaderOriginOffset);
  const plat::RECT now = PictureRect(o);
  return {now.left - origin.left, now.top - origin.top};
}

// ---- Making the parts.

struct PartWalk {
  DisplayObject* group = nullptr;
  uint32_t icon = 0;
  uint16_t file = 0;
  uint16_t depth = 0;
  uint32_t update = 0;
  // Numbers the text parts only; OLE and media parts do not advance it.
  uint16_t next = 0;
  // The first handler that fails stores its code here. LoadDisplayIconParts returns this value and
  // ignores the result of the walk itself.
  uint32_t error = 0;
  // Starts as the caller's rectangle and grows with each member made, because text or media may
  // reach beyond the picture.
  plat::RECT bounds{0, 0, 0, 0};
};

// Makes a text member from one record: its rectangle is at +6 and the text block begins at +14. A
// record shorter than 14 bytes is passed over without a member, and a nonzero return ends the
// walk.
uint32_t AddTextPart(PictureContext* c) {
  auto* w = static_cast<PartWalk*>(c->user);
  const uint8_t* r = c->record;
  if (c->recordLength < 14) return 0;
  const plat::RECT rect = PigRect(r + 6);
  plat::RECT frame{0, 0, 0, 0};
  const uint32_t id = CreateTextDisplayObject(r + 14, static_cast<int32_t>(c->recordLength - 14), w->icon, w->file,
                                              static_cast<uint16_t>(w->depth | kObjLive), w->update, w->group, &frame,
                                              w->next++, rect);
  if (!id) {
    w->error = kErrNoMemory;
    return kPigNoMemory;
  }
  plat::UnionRect(&w->bounds, &w->bounds, &frame);
  return 0;
}

uint32_t AddOlePart(PictureContext* c) {
  auto* w = static_cast<PartWalk*>(c->user);
  if (c->recordLength <= 14) return 0;
  // The walk gets the member's own error code, while the caller of LoadDisplayIconParts sees
  // kErrNoMemory for any failure here.
  const uint32_t error = AddOleMember(w->group, c->record + 14, c->recordLength - 14, w->depth, &w->bounds);
  if (error) w->error = kErrNoMemory;
  return error;
}

// The walk code of a media part whose load failed.
constexpr uint32_t kPigMediaFailed = 22;

// A media part: its rectangle (+6), clip flag (+14) and clip rectangle (+16), the media record from +46.
// Without the media objects it makes no member; a load that fails stops the walk with its error.
uint32_t AddMediaPart(PictureContext* c) {
  auto* w = static_cast<PartWalk*>(c->user);
  ModulesServices& m = Modules();
  // The fixed part of the record is 46 bytes. A shorter record is skipped like a missing media
  // service: no member and no error.
  if (!m.AddMediaMember || c->recordLength < 46) return 0;
  RecordList* members = EnsureGroupMembers(w->group);
  if (!members) {
    w->error = kErrNoMemory;
    return kPigNoMemory;
  }
  const uint8_t* r = c->record;
  const plat::RECT clip = PigRect(r + 16);
  // The media member takes the draw mode and fill colours in force at this point of the stream,
  // which is why the creation walk also runs the picture's state handlers. Without a state, it
  // gets mode 0, colour 0 and a white background.
  const PigState* state = c->state;
  const int32_t e = m.AddMediaMember(members, r + 46, c->recordLength - 46, w->icon, PigRect(r + 6),
                                     LoadU16LE(r + 14) ? &clip : nullptr, state ? state->pen.drawMode : 0,
                                     state ? state->pen.fillForeColor : 0, state ? state->pen.fillBackColor : 0xFFFFFF,
                                     &w->bounds);
  if (e == 0) return 0;
  w->error = static_cast<uint32_t>(e);
  return kPigMediaFailed;
}

// ---- Drawing.

struct DrawWalk {
  DisplayObject* object = nullptr;
  RecordList* members = nullptr;
  // The member that belongs to the next part record; null once the list is used up.
  uint8_t* nextMember = nullptr;
  const ObjectParams* params = nullptr;
  DirtyRectList update = 0;
  plat::POINT offset{0, 0};
};

// Decides whether a picture record needs painting. The record's rectangle is in picture
// coordinates and the update list in display coordinates, so it is shifted by the offset, clipped,
// and shifted back. A return of 0 means that it touches no update rectangle, and out is then left
// alone.
int ClipToUpdate(const plat::RECT* rect, uintptr_t user, plat::RECT* out) {
  const auto* w = reinterpret_cast<const DrawWalk*>(user);
  plat::RECT moved = *rect;
  plat::OffsetRect(&moved, w->offset.x, w->offset.y);
  plat::RECT clipped;
  if (!RectListClipUnion(w->update, moved, &clipped)) return 0;
  plat::OffsetRect(&clipped, -w->offset.x, -w->offset.y);
  *out = clipped;
  return 1;
}

// The draw context keeps its tail in one of two places, depending on how the picture is being
// drawn, so both are tried. The result is null when neither is there.
PigDrawTail* TailOf(PictureContext* c) {
  if (PigDrawTail* tail = PigDrawTailOf(c)) return tail;
  PigDrawFrame* frame = PigDrawFrameOf(c);
  return frame ? &frame->tail : nullptr;
}

// Paints the member that matches the text, OLE or media record just reached, so members and
// picture shapes overlap in the stored order.
uint32_t DrawNextPart(PictureContext* c) {
  PigDrawTail* tail = TailOf(c);
  if (!tail) return 0;
  auto* w = reinterpret_cast<DrawWalk*>(tail->userValue);
  if (!w->members || !w->nextMember) return 0;
  DisplayObject* m = AsObject(w->nextMember);
  // Advance before the flag test: a dead or hidden member still uses up its record. Without this,
  // every later record would be paired with the wrong member.
  w->nextMember = RecordListNext(w->members, w->nextMember);
  const uint16_t flags = ObjectFlags(m);
  if (!(flags & kObjLive) || (flags & kObjDead)) return 0;
  const plat::HDC dc = tail->dc;
  const plat::POINT origin = GetDcWindowOrigin(dc);
  int32_t sx = 0, sy = 0;
  // Members paint in display coordinates, not picture coordinates, so the window origin set up for
  // the picture is replaced: by the scroll offset for a screen-class object, by 0,0 otherwise.
  if ((ObjectFlags(w->object) & kObjClassMask) == kObjClassScreen) GetScrollOffset(&sx, &sy);
  SetDcWindowOrigin(dc, sx, sy);
  // The member has to repaint wherever the picture is being repainted, in addition to its own
  // pending area.
  SetObjectOwnList(m, ConcatRectLists(w->update, ObjectOwnList(m)));
  const int saved = plat::SaveDC(dc);
  plat::SetViewportOrgEx(dc, 0, 0, nullptr);
  ObjectParams q;
  q.dc = dc;
  q.arg = w->params ? w->params->arg : 0;
  SendObjectMessage(m, kMsgPaint, &q);
  plat::RestoreDC(dc, saved);
  // The member is now up to date, so both of its pending lists are dropped, and the origin goes
  // back to what the rest of the picture expects.
  SetObjectOwnList(m, 0);
  SetObjectLayerList(m, 0);
  SetDcWindowOrigin(dc, origin.x, origin.y);
  return 0;
}

// 153: the OLE member draws itself; without one (no OLE module) the module services draw the picture saved
// with the stored object.
uint32_t DrawOlePart(PictureContext* c) {
  PigDrawTail* tail = TailOf(c);
  // A record too short for a block made no member either.
  if (!tail || c->recordLength <= 14) return 0;
  const auto* w = reinterpret_cast<const DrawWalk*>(tail->userValue);
  // When the next member is not an OLE one, the cursor stays where it is, so that member still
  // meets its own record later in the stream.
  if (w->members && w->nextMember && IsOleMember(AsObject(w->nextMember))) return DrawNextPart(c);
  Modules().DrawStoredOleObject(c->record + 14, c->recordLength - 14, tail->dc);
  return 0;
}

// 154: the media member draws itself; a part whose sprite could not be made has none and draws nothing.
uint32_t DrawMediaPart(PictureContext* c) {
  PigDrawTail* tail = TailOf(c);
  if (!tail) return 0;
  const auto* w = reinterpret_cast<const DrawWalk*>(tail->userValue);
  // The default procedure is ruled out because it does not identify a media member; a match on it
  // could take some other member for this record.
  const DisplayObjectProc media = GroupProcForIndex(kGroupMedia);
  if (w->members && w->nextMember && media != DisplayObjectDefaultProc && ObjectProc(AsObject(w->nextMember)) == media)
    return DrawNextPart(c);
  return 0;
}

// Paints the picture inside the object's own update list. The back colour and the device context
// are restored afterwards, and the answer is 0 even on failure, since errors are reported here.
int32_t DrawIconPicture(DisplayObject* o, ObjectParams* p, MemHandle picture, RecordId record) {
  if (!p) return 0;
  DrawWalk w;
  w.object = o;
  w.params = p;
  w.update = ObjectOwnList(o);
  w.offset = RecordOffset(o, picture);
  w.members = GroupMembers(o);
  if (w.members && RecordListLock(w.members)) w.nextMember = RecordListFirst(w.members);
  const plat::RECT now = PictureRect(o);
  const plat::POINT at{now.left, now.top};
  const plat::COLORREF previous = SetShapeBackColour(PieceBackgroundColour());
  const int saved = plat::SaveDC(p->dc);
  uint32_t result = 0;
  // When the update list leaves nothing to paint, the drawing is skipped and result stays 0, so no
  // error is reported.
  if (ClipToRectList(w.update, nullptr, p->dc)) {
    PictureCacheRequest r;
    r.recordId = record;
    r.dc = p->dc;
    r.origin = &at;
    r.iconId = IconObjectKey(o).icon;
    r.clipCallback = ClipToUpdate;
    r.textHandler = DrawNextPart;
    r.oleHandler = DrawOlePart;
    r.mediaHandler = DrawMediaPart;
    r.userValue = reinterpret_cast<uintptr_t>(&w);
    result = DrawPictureAtOrigin(&r);
  }
  plat::RestoreDC(p->dc, saved);
  SetShapeBackColour(previous);
  if (w.members && w.nextMember) RecordListUnlock(w.members);
  else if (w.members && w.members->locks) RecordListUnlock(w.members);
  if (result) {
    // Drop the pending area of a picture that failed to draw before reporting the error.
    SendObjectMessage(o, kMsgForgetOwnList, nullptr);
    ReportDisplayError(IconObjectKey(o).icon, result);
  }
  return 0;
}

// Tests the point against the picture's shapes with a tolerance of 2 units each way. With the
// point at 120,80 and an offset of 40,30, the test runs at 80,50 with a probe from 78,48 to 82,52.
int32_t HitIconPicture(DisplayObject* o, ObjectParams* p, MemHandle picture, uint16_t file) {
  const plat::POINT d = RecordOffset(o, picture);
  const int32_t x = p->x - d.x, y = p->y - d.y;
  const plat::RECT probe{x - 2, y - 2, x + 2, y + 2};
  return HitTestPicture(picture, file, x, y, probe, 1) == kPigHit ? 1 : 0;
}

// The right and bottom edges lie outside: with left 10 and right 20, x 10 is in and x 20 is not.
bool InBounds(const DisplayObject* o, int32_t x, int32_t y) {
  const plat::RECT b = ObjectBounds(o);
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

// Asks the members in list order and stops at the first one that answers. Each gets a fresh copy
// of the parameters, so a member that misses leaves no trace in the caller's; only the hit is
// copied back.
int32_t MemberHit(DisplayObject* o, uint16_t message, ObjectParams* p) {
  RecordList* members = GroupMembers(o);
  if (!members || !RecordListLock(members)) return 0;
  int32_t answer = 0;
  for (uint8_t* r = RecordListFirst(members); r && !answer; r = RecordListNext(members, r)) {
    ObjectParams q = *p;
    answer = SendObjectMessage(AsObject(r), message, &q);
    if (answer) *p = q;
  }
  RecordListUnlock(members);
  return answer;
}

// Holds only while the bounds equal the picture rectangle, that is, while no member reaches beyond
// the picture, and for a live object with the option word set.
bool RedrawsAlone(DisplayObject* o) {
  const plat::RECT b = ObjectBounds(o), pr = PictureRect(o);
  return LoadU16LE(ObjectBytes(o) + kIconOptionWord) && (ObjectFlags(o) & kObjLive) && !(ObjectFlags(o) & kObjDead) &&
         plat::EqualRect(&b, &pr);
}

void UnionPicture(DisplayObject* o) {
  plat::RECT b = ObjectBounds(o);
  const plat::RECT pr = PictureRect(o);
  plat::UnionRect(&b, &b, &pr);
  SetObjectBounds(o, b);
}

// Messages that need the picture.
int32_t WithPicture(DisplayObject* o, uint16_t message, ObjectParams* p) {
  const uint32_t icon = IconObjectKey(o).icon;
  RecordId id = 0;
  const MemHandle picture = LoadPicture(icon, &id);
  if (!picture) return 0;
  const uint16_t file = RecordIdSlot(id);
  int32_t answer = 0;
  switch (message) {
    case kMsgPaint:
      answer = DrawIconPicture(o, p, picture, id);
      break;
    case kMsgHighlight: {
      if (!p) break;
      const plat::POINT d = RecordOffset(o, picture);
      if (const uint32_t error = DrawPictureSilhouette(p->dc, picture, file, icon, d.x, d.y))
        ReportDisplayError(icon, error);
      break;
    }
    case kMsgHitTest:
      if (!p || !InBounds(o, p->x, p->y)) break;
      // Members are asked before the picture, and a member that is hit puts its own id in p; the
      // object's id is filled in only when the picture itself is hit.
      if (MemberHit(o, kMsgHitTest, p)) {
        answer = -1;
        break;
      }
      if (HitIconPicture(o, p, picture, file)) {
        p->id = ObjectId(o);
        answer = -1;
      }
      break;
    case kMsgPointOver:
      if (!p || p->arg != 0 || !InBounds(o, p->x, p->y)) break;
      if (MemberHit(o, kMsgPointOver, p)) {
        answer = 1;
      } else if (HitIconPicture(o, p, picture, file)) {
        // This id marks a point over the picture itself, as opposed to one of its members.
        p->id = 0xFFFFFFFFu;
        answer = 1;
      }
      break;
    default:
      break;
  }
  ReleaseRecord(id, 0);
  return answer;
}

// Shows an icon that has no object yet; returns the object id, or 0 when none could be made, which
// includes a sprite while no sprite link is installed.
uint32_t FirstDisplay(uint32_t icon, uint16_t sequence, uint32_t transition) {
  const bool sprite = NodeGetType(icon) == kNodeSprite;
  // Without a transition, earlier changes are flushed now and this icon's own at the end, so they
  // reach the screen as separate updates. A transition, or a kept one, leaves them pending.
  const bool flushFirst = transition == 0 && !IsPendingTransitionKept();
  if (flushFirst) UpdateScreen();
  SetPendingTransition(static_cast<int32_t>(transition), icon, kTransitionProperty);
  DisplayIconLinks& links = DisplayIconLink();
  uint32_t id = 0;
  if (sprite) id = links.ShowKivoSprite ? links.ShowKivoSprite(icon, 0) : 0;
  else id = CreateDisplayIconObject(icon, 0);
  if (!id) return 0;
  if (DisplayObject* o = FindIconObject(icon, 0)) {
    SetIconObjectSequence(o, sequence);
    SetIconObjectAutoErase(o, NodeGetAttr(icon, kAttrKeepDisplay) ? 0 : 1);
    PlaceObjectByIcon(o, icon);
    // Creation queued the area where the picture was stored. PlaceObjectByIcon may have moved the
    // object since, so that list is discarded and the present area queued instead.
    SetObjectOwnList(o, 0);
    SendObjectMessage(o, kMsgQueueOwn, nullptr);
    // Found objects are used with the display list locked, and each successful FindIconObject here
    // is matched by one UnlockDisplayList.
    UnlockDisplayList();
  }
  RaiseEventNow(kEventDisplayed, icon);
  if ((transition == 1 || transition == 2) && links.ZoomDisplay) links.ZoomDisplay(icon);
  if (flushFirst) UpdateScreen();
  return id;
}

// Presents an existing object again: refreshes its parts, works out its place and moves it there.
// It also releases the display list lock taken by the caller's FindIconObject.
void ReDisplay(DisplayObject* o, uint32_t icon, uint16_t sequence, uint16_t depth, bool overridden) {
  const uint32_t type = NodeGetType(icon);
  const bool sprite = type == kNodeSprite;
  if (!sprite) UpdateIconObjectContents(o, icon);
  StoreU32LE(IconTail(o) + kTailLastPositioner, icon);
  plat::POINT point{0, 0};
  PositionState state;
  GetObjectMotionState(o, &state);
  // The motion state names this icon only when a positioning mode placed the object; a plain X/Y
  // placement in mode 0 leaves it at 0.
  state.icon = 0;
  const bool placed = PlaceIconObject(icon, ObjectBounds(o), &point, nullptr, &state) != 0;
  if (placed && NodeGetAttr(icon, kAttrPositioning) != 0) state.icon = icon;
  SetObjectMotionState(o, state);
  if (!placed && !sprite) {
    // Where it stands now, which a stand-in move leaves as it is.
    const plat::RECT b = ObjectBounds(o);
    RectCentre(b, &point);
  }
  // While the engine runs, an Interaction already on screen stays where it is.
  const bool move = placed && !(type == kNodeInteraction && EngineRunning());
  SetIconObjectSequence(o, sequence);
  if (overridden) {
    ObjectParams q;
    q.arg = depth;
    SendObjectMessage(o, kMsgSetClass, &q);
  }
  // From here on the object pointer must not be used; the move finds the object again by its icon.
  UnlockDisplayList();
  if (move) AnimateObjectTo(icon, 0, point.x, point.y, 0);
  UpdateScreen();
}

}  // namespace

DisplayIconLinks& DisplayIconLink() {
  static DisplayIconLinks links;
  return links;
}

plat::POINT DisplayIconOffset(const DisplayObject* o) {
  const plat::RECT now = PictureRect(o), stored = LoadRect32(ObjectBytes(o) + kIconStoredPictureRect);
  return {now.left - stored.left, now.top - stored.top};
}

int32_t ClampIconLayer(uint32_t icon, int32_t layer) {
  // The layer is held to the signed 16-bit range, so 40000 becomes 32767. For a movie, anything
  // below 2 becomes 1: -5 gives 1, and 2 stays 2.
  layer = std::clamp(layer, -32768, 32767);
  if (NodeGetType(icon) == kNodeMovie && layer < 2) layer = 1;
  return layer;
}

int32_t GetIconLayer(uint32_t icon, uint32_t property) {
  return ClampIconLayer(icon, GetIconPropertyInt(icon, static_cast<uint16_t>(property), 0));
}

void SetLayerOverride(uint32_t icon, int32_t layer) {
  g_overrideIcon = icon;
  g_overrideLayer = layer;
}

void GetLayerOverride(uint32_t* icon, int32_t* layer) {
  if (icon) *icon = g_overrideIcon;
  if (layer) *layer = g_overrideLayer;
}

// Returns the display sequence. The result is 0 when nothing could be shown, and also for an icon
// within node 2 of its world, which gets no sequence number even when its display succeeds.
uint16_t ShowDisplayIcon(uint32_t icon, uint16_t flags) {
  const auto transition = static_cast<uint16_t>(NodeGetAttr(icon, kAttrTransition));
  // Erasing first only matters when a transition brings the icon back, so without one the existing
  // object is kept.
  if (transition == 0) flags = static_cast<uint16_t>(flags & ~kShowEraseFirst);
  uint16_t sequence = 0;
  if (!NodeIsWithin(icon, MakeNodeId(NodeWorld(icon), 2))) {
    // Reuse falls back to a new number when the icon has no earlier sequence.
    if (flags & kShowReuseSequence) sequence = static_cast<uint16_t>(GetIconSequence(icon));
    if (sequence == 0) sequence = static_cast<uint16_t>(NextSequenceNumber());
  }
  const bool overridden = g_overrideIcon == icon && icon != 0;
  const int32_t layer = LayerFor(icon);
  const uint16_t depth = DepthFlags(icon, layer);

  if (IconObjectExists(icon, 0)) {
    ClearPendingTransition();
    if (flags & kShowEraseFirst) {
      // Once erased, the icon is no longer found below, so it takes the FirstDisplay path and its
      // transition runs again.
      EraseIconObject(icon, 0);
      UpdateScreen();
    } else if (flags & kShowMoveToLayer) {
      SetObjectLayer(icon, 0, layer, 1);
    }
  }
  uint16_t result = sequence;
  if (DisplayObject* o = FindIconObject(icon, 0)) {
    ReDisplay(o, icon, sequence, depth, overridden);
  } else if (!FirstDisplay(icon, sequence, transition)) {
    result = 0;
    const uint32_t type = NodeGetType(icon);
    // No object was made, so anything waiting on this display in either mode is released now.
    for (int32_t mode = 1; mode <= 2; ++mode)
      if (SyncPointPending(mode)) SyncPointReached(mode, type, icon);
  }
  if (result) KeepSequence(icon, result);
  g_overrideIcon = 0;
  g_overrideLayer = 0;
  return result;
}

// Builds the object from the stored picture and returns its id, or 0 on failure or when there is
// no picture.
uint32_t CreateDisplayIconObject(uint32_t icon, uint16_t sub) {
  const int32_t layer = LayerFor(icon);
  RecordId id = 0;
  const MemHandle picture = LoadPicture(icon, &id);
  if (!picture) {
    // No picture and no error means an empty icon: nothing is drawn, but a main object (sub 0)
    // still carries out its erase-previous setting.
    if (const int error = RecordLastError()) ReportIconError(icon, static_cast<uint32_t>(error));
    else if (sub == 0 && NodeGetAttr(icon, kAttrErasePrevious)) EraseLowerLayers(layer);
    return 0;
  }
  const uint16_t file = RecordIdSlot(id);
  const plat::RECT stored = HeaderRect(picture, kPigHeaderPlacementOffset);
  // A template for the new object. Bounds and all three picture rectangles start at the stored
  // placement; later moves and resizes change the others, while the stored one remains the
  // reference for DisplayIconOffset.
  uint8_t record[kDisplayIconRecordSize] = {};
  StoreU16LE(record + kObjSize, kDisplayIconRecordSize);
  SetObjectBounds(AsObject(record), stored);
  StoreRect32(record + kIconPictureRect, stored);
  StoreRect32(record + kIconSavedPictureRect, stored);
  StoreRect32(record + kIconStoredPictureRect, stored);
  StoreU16LE(record + kIconOptionWord, static_cast<uint16_t>(NodeGetAttr(icon, kAttrRedrawAlone) ? 1 : 0));
  const uint16_t depth = DepthFlags(icon, layer);
  const uint32_t objectId = CreateIconObject(record, DisplayIconObjectProc, icon, sub, depth, layer);
  uint32_t error = objectId ? 0 : kErrNoMemory;
  if (objectId) {
    RecordList* list = GlobalDisplayList();
    // The list stays locked for as long as the pointer found by id is in use.
    RecordListLock(list);
    DisplayObject* o = AsObject(RecordListFindId(list, objectId));
    plat::RECT bounds = stored;
    error = o ? LoadDisplayIconParts(picture, file, o, &bounds, icon, depth) : kErrNoMemory;
    if (o) {
      SetObjectBounds(o, bounds);
      if (error) EraseDisplayObject(o);
      else SendObjectMessage(o, kMsgQueueOwn, nullptr);
    }
    RecordListUnlock(list);
  }
  ReleaseRecord(id, 0);
  if (error) {
    // CreateIconObject reported its own failure.
    if (objectId) ReportIconError(icon, error);
    return 0;
  }
  return objectId;
}

// Creates the members in the order of their records, the order DrawNextPart relies on. The walk
// runs over the caller's bounds and writes the enlarged rectangle back even after an error. A
// failed media load comes back as its own code.
uint32_t LoadDisplayIconParts(MemHandle picture, uint16_t file, DisplayObject* group, plat::RECT* bounds,
                              uint32_t icon, uint16_t depthFlags) {
  InstallTextObjects();
  PictureContext c;
  PigState state;
  DefaultDrawState(&state);
  if (PictureOpen(&c, picture, file) != kPigDone) return 0;
  c.baseState = c.state = &state;
  PigHandlerTable table;
  InstallPigStateHandlers(&table);
  table.entries[kPigText] = AddTextPart;
  table.entries[kPigOle] = AddOlePart;
  table.entries[kPigImage] = AddMediaPart;
  PartWalk w;
  w.group = group;
  w.icon = icon;
  w.file = file;
  w.depth = depthFlags;
  w.update = NodeGetAttr(icon, kAttrUpdateEmbedded);
  w.bounds = bounds ? *bounds : plat::RECT{0, 0, 0, 0};
  c.user = &w;
  (void)RunPictureSimple(&c, &table, kPigLimit);
  PictureClose(&c);
  FreeColourTable(&state);
  if (bounds) *bounds = w.bounds;
  return w.error;
}

void UpdateIconObjectContents(DisplayObject* o, uint32_t) {
  RecordList* members = GroupMembers(o);
  if (!members || !RecordListLock(members)) return;
  // Starting from the picture rather than the old bounds lets the object shrink when a text part
  // has become smaller.
  plat::RECT bounds = PictureRect(o);
  for (uint8_t* r = RecordListFirst(members); r; r = RecordListNext(members, r)) {
    ObjectParams q;
    SendObjectMessage(AsObject(r), kMsgRefresh, &q);
    ObjectParams g;
    SendObjectMessage(AsObject(r), kMsgGetBounds, &g);
    plat::UnionRect(&bounds, &bounds, &g.rect);
  }
  RecordListUnlock(members);
  SetObjectBounds(o, bounds);
}

// Unlike ReDisplay, this records the icon in the motion state for a placement in any mode, and
// moves the object at once without animation. If nothing places it, the object stays put.
void PlaceObjectByIcon(DisplayObject* o, uint32_t icon) {
  StoreU32LE(IconTail(o) + kTailLastPositioner, icon);
  plat::POINT point{0, 0};
  PositionState state;
  GetObjectMotionState(o, &state);
  if (PlaceIconObject(icon, ObjectBounds(o), &point, nullptr, &state)) {
    MoveObjectCentreTo(point.x, point.y, o);
    state.icon = icon;
    SetObjectMotionState(o, state);
  }
}

int32_t PlaceIconObject(uint32_t icon, const plat::RECT& bounds, plat::POINT* point, plat::RECT* rect,
                        PositionState* state) {
  const uint32_t mode = NodeGetAttr(icon, kAttrPositioning);
  plat::POINT p{0, 0};
  // The present centre is the fallback, so an unplaced object gets its own centre back with a
  // placed flag of 0.
  RectCentre(bounds, &p);
  int32_t placed = 0;
  switch (mode) {
    case 0:
      if (NodeHasProp(icon, kPropX) || NodeHasProp(icon, kPropY)) {
        // A missing coordinate keeps the present centre's value: with the centre at 200,150 and
        // only X set to 50, the point is 50,150.
        p = {GetIconPropertyInt(icon, kPropX, p.x), GetIconPropertyInt(icon, kPropY, p.y)};
        placed = 1;
      }
      // A reference placement names where the object was authored; it never moves the object here.
      break;
    case 2:
      placed = IconPointOnPath(icon, 0, &p, state);
      break;
    case 3:
      placed = IconPointOnLine(icon, 0, &p, state);
      break;
    case 4:
      placed = IconPointInArea(icon, 0, &p, state);
      break;
    default: {
      // A stored position applies to the rectangle, not to its centre, so a copy of the bounds is
      // moved there and its centre taken.
      int32_t stored[2] = {0, 0};
      if (NodeGetPointProp(icon, kPropPosition, stored)) {
        plat::RECT r = bounds;
        MoveRectTo(stored[0], stored[1], &r);
        RectCentre(r, &p);
        placed = 1;
      }
      break;
    }
  }
  if (point) *point = p;
  if (rect) {
    *rect = bounds;
    CentreRectOnPoint(p, rect);
  }
  return placed;
}

// The order matters: kMsgMoved makes the present picture rectangle the base for the resize, the
// old area is queued before the bounds change, and the new area after it.
void MoveObjectCentreTo(int32_t x, int32_t y, DisplayObject* o) {
  ObjectParams moved;
  SendObjectMessage(o, kMsgMoved, &moved);
  ObjectParams q;
  q.rect = ObjectBounds(o);
  CentreRectOnPoint({x, y}, &q.rect);
  SendObjectMessage(o, kMsgQueueLayer, nullptr);
  SendObjectMessage(o, kMsgSetBounds, &q);
  SendObjectMessage(o, kMsgQueueOwn, nullptr);
}

int32_t DisplayIconObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  KeepObjectSizeOnMove(o, message, p);
  uint8_t* b = ObjectBytes(o);
  switch (message) {
    case kMsgPaint:
    case kMsgHitTest:
    case kMsgHighlight:
    case kMsgPointOver:
      return WithPicture(o, message, p);
    case kMsgQueueOwn:
    case kMsgQueueLayer: {
      const plat::RECT bounds = ObjectBounds(o);
      plat::RECT clipped;
      const plat::RECT window = DisplayWindowRect();
      // Only the part inside the display window is queued, but the display is marked dirty even
      // when nothing is visible.
      if (plat::IntersectRect(&clipped, &bounds, &window)) {
        if (message == kMsgQueueOwn) SetObjectOwnList(o, AddDirtyRect(ObjectOwnList(o), clipped));
        else SetObjectLayerList(o, AddDirtyRect(ObjectLayerList(o), clipped));
      }
      SetDisplayDirty(1);
      return 0;
    }
    // Gathers the pending areas of all members into the object's layer list and clears theirs,
    // because members are painted only as part of their object's picture.
    case kMsgTakeLayerList: {
      RecordList* members = GroupMembers(o);
      if (members && RecordListLock(members)) {
        for (uint8_t* r = RecordListFirst(members); r; r = RecordListNext(members, r)) {
          DisplayObject* m = AsObject(r);
          SetObjectLayerList(o, ConcatRectLists(ObjectLayerList(o), ConcatRectLists(ObjectOwnList(m), ObjectLayerList(m))));
          SetObjectOwnList(m, 0);
          SetObjectLayerList(m, 0);
        }
        RecordListUnlock(members);
      }
      if (RedrawsAlone(o)) return GroupObjectProc(o, message, parameter);
      return DisplayObjectDefaultProc(o, message, parameter);
    }
    case kMsgSetBounds: {
      if (!p) return 0;
      // The new picture rectangle is mapped from the saved one, not from the current one, so
      // repeated size changes do not build up rounding errors. Only kMsgMoved renews the saved
      // rectangle.
      plat::RECT picture = LoadRect32(b + kIconSavedPictureRect);
      MapRectBetweenRects(&picture, ObjectRecordedRect(o), p->rect, GroupResizeFlips(ObjectRecordedRect(o), p));
      StoreRect32(b + kIconPictureRect, picture);
      GroupObjectProc(o, message, parameter);
      if (!GroupMembers(o)) SetObjectBounds(o, p->rect);
      UnionPicture(o);
      return 0;
    }
    case kMsgFree: {
      const ObjectKey key = IconObjectKey(o);
      // The triggers belong to the icon, so they stay while another object with the same key still
      // exists.
      if (GroupMembers(o) && !IconObjectExists(key.icon, key.sub) && DisplayIconLink().RemoveDisplayTriggers)
        DisplayIconLink().RemoveDisplayTriggers(key.icon);
      return GroupObjectProc(o, message, parameter);
    }
    case kMsgMoved:
      std::memcpy(b + kIconSavedPictureRect, b + kIconPictureRect, 16);
      return GroupObjectProc(o, message, parameter);
    case kMsgTriggerFired:
      GroupObjectProc(o, message, parameter);
      // The group's handling may change the bounds to fit its members, so the picture is added
      // back in.
      UnionPicture(o);
      return 0;
    case kMsgSyncRelease: {
      const uint32_t last = LoadU32LE(IconTail(o) + kTailLastPositioner);
      // If another icon positioned this object last, a pending mode 2 sync point is released in
      // that icon's name.
      if (SyncPointPending(2) && last != IconObjectKey(o).icon) SyncPointReached(2, 2, last);
      return GroupObjectProc(o, message, parameter);
    }
    case kMsgSelfTest:
      return RedrawsAlone(o) ? 1 : 0;
    default:
      return GroupObjectProc(o, message, parameter);
  }
}

// Refreshes the parts of an icon already on screen without giving it a new sequence or moving it;
// an icon not yet shown is displayed with no flags.
void DisplayIconNow(uint32_t icon) {
  if (DisplayObject* o = FindIconObject(icon, 0)) {
    ClearPendingTransition();
    UpdateIconObjectContents(o, icon);
    UnlockDisplayList();
    return;
  }
  ShowDisplayIcon(icon, 0);
}

// The menu or button of a response label is refreshed even when the icon has no object; the
// message to the parts is sent only if it has one.
void DisplayTriggerFired(uint32_t icon, uint16_t value, uint32_t argument) {
  if (NodeHasProp(icon, kPropResponseLabel)) {
    DisplayIconLinks& links = DisplayIconLink();
    const uint32_t subtype = NodeGetSubtype(icon);
    if (subtype == kSubtypeMenu && links.RefreshInteractionMenu) links.RefreshInteractionMenu(icon);
    if (subtype == kSubtypeButton && links.RelayoutButton) links.RelayoutButton(icon);
  }
  if (DisplayObject* o = FindIconObject(icon, 0)) {
    ObjectParams q;
    q.arg = value;
    q.id = argument;
    SendObjectMessage(o, kMsgTriggerFired, &q);
    UnlockDisplayList();
  }
}

// Sets up the object kind, the services and the trigger handler. The sprite, zoom and button links
// are not filled here, so their callers test them for null.
void InstallDisplayIcons() {
  InstallTextObjects();
  RegisterObjectKind(kDisplayIconKind, DisplayIconObjectProc);
  RegisterGroupKind(DisplayIconObjectProc);
  InstallOleMemberServices();
  DisplayServices& d = Display();
  d.ShowDisplayIcon = [](uint32_t icon, int32_t flags) { ShowDisplayIcon(icon, static_cast<uint16_t>(flags)); };
  d.DisplayIconNow = DisplayIconNow;
  d.GetIconLayer = [](uint32_t icon, int32_t property) -> int32_t {
    // Property 0 stands for the icon's ordinary layer.
    return GetIconLayer(icon, static_cast<uint32_t>(property ? property : kPropLayer));
  };
  d.ClampIconLayer = ClampIconLayer;
  d.SetLayerOverride = SetLayerOverride;
  d.GetLayerOverride = GetLayerOverride;
  // Kind 3: a label or an embedded value of a shown icon changed.
  SetTriggerKindHandler(kTriggerDisplay, [](uint32_t icon, int16_t property, Value*, uint32_t argument) {
    DisplayTriggerFired(icon, static_cast<uint16_t>(property), argument);
  });
  DisplayIconLink().RefreshInteractionMenu = RefreshMenuOfLabel;
  DisplayIconLink().RemoveDisplayTriggers = [](uint32_t icon) { RemoveTriggersOfKind(icon, kTriggerDisplay); };
}
