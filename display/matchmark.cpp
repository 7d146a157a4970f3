/*
 * Gives an interaction one display object that paints the marks of its responses. ShowMatchMark
 * creates it, and its procedure then walks the interaction's children again on each paint or queue
 * message, so a changed option or area needs no copy updated here. UpdateMatchMark only adds
 * squares to the object's dirty lists; the drawing comes later, clipped to the list the paint
 * message brings. An object found by its key leaves the display list locked, and whoever looked it
 * up unlocks it.
 */
#include "display/matchmark.h"

#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "display/dirtyrect.h"
#include "display/dobject.h"
#include "display/iconobj.h"
#include "engine/exdata.h"
#include "engine/laterlinks.h"
#include "engine/resplinks.h"
#include "engine/services.h"

namespace {

constexpr size_t kMarkRecordSize = 54;
constexpr uint32_t kAttrOnlyPerpetual = 0x1000102;
constexpr uint32_t kAttrAutoErase = 9;
constexpr uint16_t kDepthBackground = 2;

bool HasOption(uint32_t response) { return NodeGetSubtype(response) == 3 && NodeGetAttr(response, kAttrMarkOption); }

// The flags are looked up by node index alone, so a response whose high 16 bits name another file
// than the current piece would read a different icon's flags; it counts as not taken. Missing
// flags count the same.
bool Taken(uint32_t response) {
  if ((response >> 16) != Engine().CurrentPieceFile) return false;
  const uint16_t* f = IconExecFlags(NodeIndex(response));
  return f && (f[1] & 0xFF) != 0;
}

// The list's 16-bit head lives inside the object at listOffset, so the head that AddDirtyRect
// returns is stored back there. A rectangle wholly outside the window adds nothing, yet the
// display is still marked dirty.
void Queue(DisplayObject* o, size_t listOffset, const plat::RECT& r) {
  plat::RECT clipped;
  const plat::RECT window = DisplayWindowRect();
  if (plat::IntersectRect(&clipped, &r, &window)) {
    uint8_t* p = ObjectBytes(o) + listOffset;
    StoreU16LE(p, AddDirtyRect(LoadU16LE(p), clipped));
  }
  SetDisplayDirty(1);
}

// The children of the mark's interaction that show a mark (with the record's flag: only perpetual ones).
std::vector<uint32_t> MarkedChildren(DisplayObject* o) {
  std::vector<uint32_t> out;
  const uint32_t interaction = IconObjectKey(o).icon;
  const bool onlyFlagged = LoadU32LE(ObjectBytes(o) + kObjHeaderSize) != 0;
  for (uint32_t r = NodeFirstChild(interaction); r; r = NodeNextSibling(r))
    if (HasOption(r) && (!onlyFlagged || NodeGetAttr(r, kAttrOnlyPerpetual))) out.push_back(r);
  return out;
}

}  // namespace

MatchMarkLinks& MatchMarkLink() {
  static MatchMarkLinks links;
  return links;
}

// An area with left 50, top 100 and bottom 141 puts the point at (64, 120), the half pixel
// dropped, and gives the square 52, 108, 76, 132.
plat::RECT MarkSquareBeside(const plat::RECT& area) {
  const int32_t x = area.left + 14, y = (area.top + area.bottom) / 2;
  return {x - 12, y - 12, x + 12, y + 12};
}

int32_t MatchMarkRect(uint32_t response, plat::RECT* out) {
  if (!HasOption(response)) return 0;
  plat::RECT area;
  if (!Engine().GetResponseArea(response, &area)) return 0;
  if (out) *out = MarkSquareBeside(area);
  return 1;
}

void ShowMatchMark(uint32_t interaction) {
  bool any = false;
  for (uint32_t r = NodeFirstChild(interaction); r && !any; r = NodeNextSibling(r)) any = HasOption(r);
  if (!any) return;
  if (!IconObjectExists(interaction, kMatchMarkSub)) {
    Display().ClearPendingTransition();
    std::vector<uint8_t> record(kMarkRecordSize + kIconTailSize, 0);
    StoreU16LE(record.data(), kMarkRecordSize);
    // The bounds start as an empty rectangle because the painted squares come from the responses'
    // areas, not from the object.
    for (int i = 0; i < 4; ++i) StoreI32LE(record.data() + kObjBounds + 4 * i, -1000);
    if (!CreateIconObject(record.data(), MatchMarkProc, interaction, kMatchMarkSub, kDepthBackground, kMatchMarkLayer))
      return;
  }
  const int32_t sequence = Display().GetIconSequence(interaction);
  if (NodeGetAttr(interaction, kAttrAutoErase) == 0 && sequence) {
    if (DisplayObject* o = FindIconObject(interaction, kMatchMarkSub)) {
      SetIconObjectSequence(o, static_cast<uint16_t>(sequence));
      SetIconObjectAutoErase(o, 1);
      UnlockDisplayList();
    }
  }
}

void EraseMatchMark(uint32_t interaction) { EraseIconObject(interaction, kMatchMarkSub); }

void UpdateMatchMark(uint32_t response, const plat::RECT* oldArea) {
  plat::RECT now;
  if (!MatchMarkRect(response, &now)) return;
  DisplayObject* o = FindIconObject(NodeParent(response), kMatchMarkSub);
  if (!o) return;
  if (oldArea) {
    plat::RECT old = MarkSquareBeside(*oldArea);
    if (old.right < old.left + 24) old.right = old.left + 24;
    if (old.bottom < old.top + 24) old.bottom = old.top + 24;
    // The vacated square goes on the layer list, while the new square below goes on the object's
    // own list.
    Queue(o, kObjLayerList, old);
  }
  Queue(o, kObjOwnList, now);
  UnlockDisplayList();
}

int32_t MatchMarkProc(DisplayObject* o, uint16_t message, void* parameter) {
  auto* p = static_cast<ObjectParams*>(parameter);
  switch (message) {
    case kMsgPaint: {
      if (!p || !p->dc) return 0;
      const int saved = plat::SaveDC(p->dc);
      const plat::RECT window = DisplayWindowRect();
      ClipToRectList(p->list, &window, p->dc);
      for (uint32_t r : MarkedChildren(o)) {
        plat::RECT square;
        if (!MatchMarkRect(r, &square)) continue;
        // Adding 12 turns the square's top-left back into the mark's point.
        MatchMarkLink().DrawSymbol(p->dc, Taken(r) ? 52 : 53, square.left + 12, square.top + 12);
      }
      plat::RestoreDC(p->dc, saved);
      return 0;
    }
    case kMsgHitTest:
    case kMsgSetBounds:
      return 0;
    case kMsgQueueOwn:
    case kMsgQueueLayer:
      for (uint32_t r : MarkedChildren(o)) {
        plat::RECT square;
        if (MatchMarkRect(r, &square)) Queue(o, message == kMsgQueueOwn ? kObjOwnList : kObjLayerList, square);
      }
      SetDisplayDirty(1);
      return DisplayObjectDefaultProc(o, message, parameter);
    default:
      return DisplayObjectDefaultProc(o, message, parameter);
  }
}

void InstallMatchMarkServices() {
  RegisterObjectKind(8, MatchMarkProc);
  Later().EraseMatchMark = EraseMatchMark;
  ResponseLink().ShowMatchMarks = ShowMatchMark;
  // This link is given no earlier area, so only the new square is queued; the Display() entry
  // below can pass the old one as well.
  ResponseLink().UpdateMatchMark = [](uint32_t response) { UpdateMatchMark(response, nullptr); };
  Display().UpdateMatchMark = UpdateMatchMark;
}
