/*
 * Keeps lists of changed screen rectangles as linked nodes in one growable block, and offers GDI,
 * rectangle-mapping, resize-handle and record-property helpers beside them. Lists are named by
 * 16-bit offsets, not pointers, because growing the block may move it; Node turns an offset into a
 * pointer that holds only until the next Reserve. AddDirtyRect and CopyRectList take nodes at the
 * end of the used length, and the other walks follow the links. When no node can be had, the area
 * goes into a larger rectangle or raises the repaint flag, so a change is not silently lost. The
 * store and the flag are plain globals without locking.
 */
#include "display/dirtyrect.h"

#include <algorithm>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/record.h"
#include "display/services.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace {

// The store: one movable block, locked from its first use until it is freed.
struct RectStore {
  MemHandle handle = 0;
  // Valid only while the block is locked. Reserve clears it before growing, since the block may
  // come back at another address.
  uint8_t* base = nullptr;
  uint32_t capacity = 0;
  // Bytes taken from the start, with the 2 reserved ones. New nodes begin here, so it is also the
  // limit against which Node checks offsets.
  uint32_t used = 0;
};
RectStore g_store;
// Kept apart from the store, so that FreeRectStore leaves a pending request standing.
int32_t g_repaint_everything = 0;

constexpr uint32_t kNextOffset = 16;

bool Lock() {
  if (g_store.base) return true;
  if (!g_store.handle) return false;
  g_store.base = static_cast<uint8_t*>(MemLock(g_store.handle));
  return g_store.base != nullptr;
}

// Makes the block on first use. If the allocation succeeds but the lock fails, the handle is kept
// and a later call tries the lock again.
bool Create() {
  if (g_store.handle) return Lock();
  g_store.handle = MemAlloc(kRectStoreFirstSize, kMemMovableZero);
  if (!g_store.handle) return false;
  g_store.capacity = kRectStoreFirstSize;
  g_store.used = 2;  // offset 0 never names a node
  return Lock();
}

// Makes room for count more bytes at the end of the used length.
bool Reserve(uint32_t count) {
  if (!Create()) return false;
  const uint64_t end = uint64_t{g_store.used} + count;
  // Keeps the used length below 65536, so each node offset fits the 16-bit links. With 18-byte
  // nodes after the first 2 bytes, that allows 3640 nodes.
  if (end >= kRectStoreLimit) return false;
  if (end <= g_store.capacity) return true;
  const uint32_t shortfall = static_cast<uint32_t>(end) - g_store.capacity;
  // Grows in steps of 256. With 254 bytes used (14 nodes), one more node ends at 272, the
  // shortfall is 16, and the capacity goes from 256 to 512.
  uint32_t capacity = g_store.capacity + shortfall / kRectStoreStep * kRectStoreStep + kRectStoreStep;
  if (capacity > kRectStoreLimit) capacity = kRectStoreLimit;
  MemUnlock(g_store.handle);
  g_store.base = nullptr;
  const bool grown = MemReAlloc(g_store.handle, static_cast<int32_t>(capacity), kMemMovable) != 0;
  if (grown) g_store.capacity = capacity;
  // Lock comes first in the test so that the block is locked again even when growing failed:
  // callers still need the old nodes for their fallback.
  return Lock() && grown;
}

// A node of the store; null for 0 and for an offset outside the used length.
uint8_t* Node(DirtyRectList offset) {
  // The block must already be locked, as nothing here locks it. A link to a node that has been
  // given back also reads as null, which ends a walk there.
  if (!offset || !g_store.base || uint32_t{offset} + kRectNodeSize > g_store.used) return nullptr;
  return g_store.base + offset;
}

// Edges are loaded one by one, not through a RECT pointer: nodes start at 2, 20, 38 and so on, not
// all on a 4-byte boundary.
plat::RECT NodeRect(const uint8_t* n) {
  return {LoadI32LE(n), LoadI32LE(n + 4), LoadI32LE(n + 8), LoadI32LE(n + 12)};
}
void SetNodeRect(uint8_t* n, const plat::RECT& r) {
  StoreU32LE(n, static_cast<uint32_t>(r.left));
  StoreU32LE(n + 4, static_cast<uint32_t>(r.top));
  StoreU32LE(n + 8, static_cast<uint32_t>(r.right));
  StoreU32LE(n + 12, static_cast<uint32_t>(r.bottom));
}
DirtyRectList NodeNext(const uint8_t* n) { return LoadU16LE(n + kNextOffset); }
void SetNodeNext(uint8_t* n, DirtyRectList next) { StoreU16LE(n + kNextOffset, next); }

// The nodes' own union: every edge counts, also of an empty or inverted rectangle stored as given.
plat::RECT Unite(const plat::RECT& a, const plat::RECT& b) {
  return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
          a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Within the merge distance of near: strict comparisons, so touching at the inflated edge is apart.
bool Near(const plat::RECT& n, const plat::RECT& near) {
  // 64-bit sums keep the widened edges from overflowing near the ends of the 32-bit range. With
  // near spanning 0 to 10, a rectangle starting at 29 is within reach and one starting at 30 is
  // not.
  const int64_t l = int64_t{near.left} - kDirtyMergeDistance, r = int64_t{near.right} + kDirtyMergeDistance;
  const int64_t t = int64_t{near.top} - kDirtyMergeDistance, b = int64_t{near.bottom} + kDirtyMergeDistance;
  return n.right > l && n.left < r && n.top < b && n.bottom > t;
}

// Takes one node at the end of the used length; 0 when the store cannot take it.
DirtyRectList TakeNode(const plat::RECT& r) {
  if (!Reserve(kRectNodeSize)) return 0;
  const auto offset = static_cast<DirtyRectList>(g_store.used);
  g_store.used += kRectNodeSize;
  // The address is computed after Reserve, which may have moved the block.
  uint8_t* n = g_store.base + offset;
  SetNodeRect(n, r);
  SetNodeNext(n, 0);
  return offset;
}

bool Intersect(plat::RECT* out, const plat::RECT& a, const plat::RECT& b) {
  return plat::IntersectRect(out, &a, &b) != 0;
}

}  // namespace

// Walks the chain for a node within reach and grows it; otherwise links a new node after the last
// one. Callers must store the result, because the first node added to an empty list becomes its
// head.
DirtyRectList AddDirtyRect(DirtyRectList head, const plat::RECT& rect) {
  if (rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0) return head;
  uint8_t* last = nullptr;
  // The merge is tried before a node is taken, so a full store still takes every rectangle near a node.
  for (uint8_t* n = Lock() ? Node(head) : nullptr; n; n = Node(NodeNext(n))) {
    const plat::RECT r = NodeRect(n);
    if (Near(r, rect)) {
      // A burst of changes mostly lands inside a node that has grown over them: nothing to write then.
      if (rect.left < r.left || rect.top < r.top || rect.right > r.right || rect.bottom > r.bottom)
        SetNodeRect(n, Unite(r, rect));
      // The grown node may now reach others further on. They stay separate here; CoalesceRectList
      // is what joins them.
      return head;
    }
    last = n;
  }
  // The tail is remembered as an offset because TakeNode can move the block and leave the pointer
  // stale. It is 0 when the list had no node.
  const uint32_t lastOffset = last ? static_cast<uint32_t>(last - g_store.base) : 0;
  const DirtyRectList node = TakeNode(rect);
  if (!node) {
    // Without a node the list is kept whole: its first node grows over the rectangle, and an empty
    // list asks the next pass to repaint everything.
    if (uint8_t* first = Node(head)) {
      SetNodeRect(first, Unite(NodeRect(first), rect));
      return head;
    }
    g_repaint_everything = 1;
    return 0;
  }
  if (!lastOffset) return node;
  SetNodeNext(g_store.base + lastOffset, node);  // the block may have moved while growing
  return head;
}

// Links the lists in place without copying, so a's nodes are then shared by both names. The lists
// must have no node in common, or the chain would close into a loop.
DirtyRectList ConcatRectLists(DirtyRectList a, DirtyRectList b) {
  if (!b) return a;
  if (!a) return b;
  uint8_t* n = Node(b);
  while (n && Node(NodeNext(n))) n = Node(NodeNext(n));
  if (n) SetNodeNext(n, a);
  return b;
}

DirtyRectList CopyRectList(DirtyRectList head) {
  const int32_t count = RectListCount(head);
  if (!count) return 0;
  const uint32_t start = g_store.used;
  // Room for the whole copy is reserved at once. The TakeNode calls below then neither fail nor
  // move the block, and n stays valid across them.
  if (Reserve(static_cast<uint32_t>(count) * kRectNodeSize)) {
    DirtyRectList copy = 0, previous = 0;
    for (DirtyRectList at = head; const uint8_t* n = Node(at); at = NodeNext(n)) {
      const DirtyRectList node = TakeNode(NodeRect(n));
      if (previous) SetNodeNext(g_store.base + previous, node);
      else copy = node;
      previous = node;
    }
    return copy;
  }
  ReleaseRectNodesFrom(start);
  // A single node may still fit where the full copy did not. The bounds cover more than the list
  // but miss none of it.
  plat::RECT bounds;
  RectListBounds(head, &bounds);
  const DirtyRectList node = TakeNode(bounds);
  if (!node) g_repaint_everything = 1;
  return node;
}

int32_t RectListCount(DirtyRectList head) {
  int32_t count = 0;
  // The cap, 65536 / 18 = 3640, equals the most nodes the store can hold, so it cuts no real list
  // short yet ends the count on a looped chain.
  for (const uint8_t* n = Node(head); n && count < static_cast<int32_t>(kRectStoreLimit / kRectNodeSize);
       n = Node(NodeNext(n)))
    ++count;
  return count;
}

DirtyRectList CoalesceRectList(DirtyRectList head) {
  // Further passes are needed because a node can grow towards one already passed. With spans 0-10,
  // 50-60 and 25-35, the first pass skips the second and joins the third, giving 0-35; only the
  // next pass finds 50 within reach. Each merge removes a node, so the passes end.
  for (bool merged = true; merged;) {
    merged = false;
    for (uint8_t* a = Node(head); a; a = Node(NodeNext(a))) {
      plat::RECT ar = NodeRect(a);
      uint8_t* previous = a;
      for (uint8_t* b = Node(NodeNext(a)); b; b = Node(NodeNext(previous))) {
        const plat::RECT br = NodeRect(b);
        if (Near(br, ar)) {
          ar = Unite(ar, br);
          SetNodeRect(a, ar);
          // Takes b out of the chain while previous stays put, so the loop goes on with b's
          // successor. The bytes of b are not reused until the store is cut back or freed.
          SetNodeNext(previous, NodeNext(b));
          merged = true;
        } else {
          previous = b;
        }
      }
    }
  }
  return head;
}

int32_t RectListBounds(DirtyRectList head, plat::RECT* out) {
  plat::RECT u{0, 0, 0, 0};
  // Tells the first node apart, so that the zero start value does not pull the union to the
  // origin.
  bool any = false;
  for (const uint8_t* n = Node(head); n; n = Node(NodeNext(n))) {
    u = any ? Unite(u, NodeRect(n)) : NodeRect(n);
    any = true;
  }
  if (out) *out = u;
  return any && u.right > u.left && u.bottom > u.top ? 1 : 0;
}

// Gives 0 after the last node too, whose rectangle has been copied, so a caller's loop must test
// the node before the call and not the result after it.
DirtyRectList RectListNode(DirtyRectList node, plat::RECT* out) {
  const uint8_t* n = Node(node);
  if (!n) return 0;
  if (out) *out = NodeRect(n);
  return NodeNext(n);
}

int32_t RectListClipUnion(DirtyRectList head, const plat::RECT& clip, plat::RECT* out) {
  plat::RECT u{0, 0, 0, 0};
  bool any = false;
  for (const uint8_t* n = Node(head); n; n = Node(NodeNext(n))) {
    plat::RECT part;
    // IntersectRect reports an empty intersection as 0, so a node that only shares an edge with
    // clip adds nothing.
    if (!Intersect(&part, NodeRect(n), clip)) continue;
    u = any ? Unite(u, part) : part;
    any = true;
  }
  if (out) *out = u;
  return any ? 1 : 0;
}

// Copies the rectangles and leaves the source chain linked as it was. Either target may be null to
// drop that half; otherwise it must hold a valid list or 0 on entry, since rectangles are added to
// it.
void SplitRectList(DirtyRectList head, const plat::RECT& r, DirtyRectList* inside, DirtyRectList* outside) {
  for (DirtyRectList at = head; at;) {
    const uint8_t* n = Node(at);
    if (!n) break;
    const plat::RECT nr = NodeRect(n);
    at = NodeNext(n);  // read before adding: the block may move
    const bool within = nr.left >= r.left && nr.top >= r.top && nr.right <= r.right && nr.bottom <= r.bottom;
    DirtyRectList* target = within ? inside : outside;
    if (target) *target = AddDirtyRect(*target, nr);
  }
}

// Cuts the used length back and keeps the capacity. No list still in use may have nodes at or
// after offset, because the next TakeNode writes over them. Offset 0, or one at or past the end,
// changes nothing.
void ReleaseRectNodesFrom(uint32_t offset) {
  if (offset && offset < g_store.used) g_store.used = offset;
}

void FreeRectStore() {
  if (g_store.handle) {
    if (g_store.base) MemUnlock(g_store.handle);
    MemFree(g_store.handle);
  }
  g_store = RectStore{};
}

int32_t RepaintEverythingPending() { return g_repaint_everything; }

int32_t TakeRepaintEverything() {
  const int32_t flag = g_repaint_everything;
  g_repaint_everything = 0;
  return flag;
}

// A store that exists but holds no nodes reports 2, the reserved bytes.
uint32_t RectStoreUsed() { return g_store.handle ? g_store.used : 0; }
uint32_t RectStoreCapacity() { return g_store.handle ? g_store.capacity : 0; }

void FillRectList(DirtyRectList head, plat::HDC dc, plat::HBRUSH brush) {
  for (const uint8_t* n = Node(head); n; n = Node(NodeNext(n))) {
    const plat::RECT r = NodeRect(n);
    plat::FillRect(dc, &r, brush);
  }
}

void FillRectListColour(DirtyRectList head, plat::HDC dc, plat::COLORREF colour) {
  const plat::HBRUSH brush = plat::CreateSolidBrush(colour | kPaletteRelative);
  if (!brush) return;
  FillRectList(head, dc, brush);
  plat::DeleteObject(brush);
}

void BlitRect(const plat::RECT& r, plat::HDC source, plat::HDC destination) {
  plat::BitBlt(destination, r.left, r.top, r.right - r.left, r.bottom - r.top, source, r.left, r.top, plat::SRCCOPY);
}

void BlitRectList(DirtyRectList head, plat::HDC source, plat::HDC destination) {
  for (const uint8_t* n = Node(head); n; n = Node(NodeNext(n))) BlitRect(NodeRect(n), source, destination);
}

// Builds one region from the nodes and selects it. Clip regions are in device units, so the window
// origin is subtracted first: with an origin y of 300, a node top of 320 becomes 20.
int32_t ClipToRectList(DirtyRectList head, const plat::RECT* clip, plat::HDC dc) {
  plat::POINT origin{0, 0};
  plat::GetWindowOrgEx(dc, &origin);
  plat::HRGN region = 0;
  for (const uint8_t* n = Node(head); n; n = Node(NodeNext(n))) {
    plat::RECT r = NodeRect(n);
    if (clip && !Intersect(&r, NodeRect(n), *clip)) continue;
    plat::OffsetRect(&r, -origin.x, -origin.y);
    const plat::HRGN part = plat::CreateRectRgn(r.left, r.top, r.right, r.bottom);
    if (!part) continue;
    if (!region) {
      // The first part becomes the accumulator and is not deleted here; later parts are merged
      // into it and freed at once.
      region = part;
      continue;
    }
    plat::CombineRgn(region, region, part, plat::RGN_OR);
    plat::DeleteObject(part);
  }
  if (!region) return 0;
  plat::SelectClipRgn(dc, region);
  // SelectClipRgn works on a copy of the region, so this one is still ours to delete.
  plat::DeleteObject(region);
  return 1;
}

void CentreRectOnPoint(plat::POINT point, plat::RECT* rect) {
  plat::POINT centre;
  RectCentre(*rect, &centre);
  plat::OffsetRect(rect, point.x - centre.x, point.y - centre.y);
}

void MoveRectTo(int32_t x, int32_t y, plat::RECT* rect) { plat::OffsetRect(rect, x - rect->left, y - rect->top); }

int32_t RectsTouch(const plat::RECT& a, const plat::RECT& b) {
  return a.right >= b.left && b.right >= a.left && b.top <= a.bottom && a.top <= b.bottom ? 1 : 0;
}

namespace {

// The shift that brings [low, high] back inside [boundLow, boundHigh]; the low edge wins.
int32_t PushBack(int32_t low, int32_t high, int32_t boundLow, int32_t boundHigh) {
  const int32_t over = boundHigh - high < 0 ? boundHigh - high : 0;
  const int32_t under = boundLow - low;
  return under > over ? under : over;
}

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

struct Axis {
  int64_t from0, span, to0, toSpan;
};

// One axis of a map: target edges swapped when mirrored, zero widths taken as 1.
Axis MapAxis(int32_t fromLow, int32_t fromHigh, int32_t toLow, int32_t toHigh, bool mirror) {
  int64_t lo = mirror ? toHigh : toLow, hi = mirror ? toLow : toHigh;
  int64_t span = int64_t{fromHigh} - fromLow;
  int64_t toSpan = hi - lo;
  // The source span is a divisor and must not be 0. The target span is replaced only along with
  // it, so a normal source still collapses onto a target of zero width.
  if (span == 0) {
    span = 1;
    if (toSpan == 0) toSpan = 1;
  }
  return {fromLow, span, lo, toSpan};
}

int32_t MapValue(const Axis& a, int64_t v, int64_t fromEdge, int64_t toEdge) {
  // Multiplies in 64 bits before dividing, to keep the fraction; the division then drops the rest
  // towards toEdge.
  return static_cast<int32_t>(toEdge + (v - fromEdge) * a.toSpan / a.span);
}

}  // namespace

void KeepRectInside(plat::RECT* r, const plat::RECT& bounds) {
  plat::OffsetRect(r, PushBack(r->left, r->right, bounds.left, bounds.right),
                   PushBack(r->top, r->bottom, bounds.top, bounds.bottom));
}

void ClampRectInside(const plat::RECT& bounds, plat::RECT* r) {
  r->left = Clamp(r->left, bounds.left, bounds.right);
  r->right = Clamp(r->right, bounds.left, bounds.right);
  r->top = Clamp(r->top, bounds.top, bounds.bottom);
  r->bottom = Clamp(r->bottom, bounds.top, bounds.bottom);
}

void MapPointBetweenRects(plat::POINT* p, const plat::RECT& from, const plat::RECT& to, uint16_t flags) {
  const Axis x = MapAxis(from.left, from.right, to.left, to.right, flags & kMapMirrorX);
  const Axis y = MapAxis(from.top, from.bottom, to.top, to.bottom, flags & kMapMirrorY);
  p->x = MapValue(x, p->x, x.from0, x.to0);
  p->y = MapValue(y, p->y, y.from0, y.to0);
}

void MapRectBetweenRects(plat::RECT* r, const plat::RECT& from, const plat::RECT& to, uint16_t flags) {
  const Axis x = MapAxis(from.left, from.right, to.left, to.right, flags & kMapMirrorX);
  const Axis y = MapAxis(from.top, from.bottom, to.top, to.bottom, flags & kMapMirrorY);
  const plat::POINT a{MapValue(x, r->left, x.from0, x.to0), MapValue(y, r->top, y.from0, y.to0)};
  // Right and bottom are measured back from the far edges, so rounding pushes both sides outwards
  // alike. Mapping 0-3 onto 0-10, a left edge of 1 gives 3 and a right edge of 2 gives 10 - 3 = 7,
  // where measuring from the left would give 6.
  const plat::POINT b{MapValue(x, r->right, from.right, x.to0 + x.toSpan),
                      MapValue(y, r->bottom, from.bottom, y.to0 + y.toSpan)};
  *r = RectFromPoints(a, b);
}

// A side handle fixes only one coordinate and leaves the other 0; HandleDragFlips likewise passes
// over an axis whose anchor coordinate is 0.
plat::POINT HandlePoint(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t handle) {
  switch (handle) {
    case 1: return {left, top};
    case 2: return {0, top};
    case 3: return {right, top};
    case 4: return {right, 0};
    case 5: return {right, bottom};
    case 6: return {0, bottom};
    case 7: return {left, bottom};
    case 8: return {left, 0};
    default: return {0, 0};
  }
}

// Half a turn around the eight handles: 1 gives 5, 6 gives 9 % 8 + 1 = 2, and 8 gives 4.
int32_t OppositeHandle(int32_t handle) { return handle >= 1 && handle <= 8 ? (handle + 3) % 8 + 1 : 0; }

// The corner that the first point takes in the rectangle spanned by both. Equal coordinates count
// as going right or down, so two identical points give 1.
int32_t HandleFromDirection(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 <= x1) return y0 <= y1 ? 1 : 7;
  return y0 <= y1 ? 3 : 5;
}

// An anchor on the right normally has the pointer to its left, so reaching or passing it flips.
// With anchor 5 at (100, 80) and the pointer at (120, 50), only bit 1 is set. A pointer exactly
// level with the anchor flips for right and top handles, but not for left and bottom ones.
int32_t HandleDragFlips(int32_t ax, int32_t ay, int32_t anchor, int32_t x, int32_t y) {
  int32_t flags = 0;
  if (ax != 0 && ((x >= ax && (anchor == 3 || anchor == 4 || anchor == 5)) ||
                  (x < ax && (anchor == 1 || anchor == 7 || anchor == 8))))
    flags |= 1;
  if (ay != 0 && ((y > ay && (anchor == 5 || anchor == 6 || anchor == 7)) ||
                  (y <= ay && (anchor == 1 || anchor == 2 || anchor == 3))))
    flags |= 2;
  return flags;
}

plat::HGLOBAL LoadResourceById(plat::HMODULE module, uint16_t id, uint16_t type) {
  const plat::HRSRC found = plat::FindResourceA(module, plat::MAKEINTRESOURCEA(id), plat::MAKEINTRESOURCEA(type));
  return found ? plat::LoadResource(module, found) : 0;
}

namespace {

struct PropertyWalk {
  RecordPropertyCallback callback;
  void* context;
};

// Adapts the enumerator's callback to the caller's: skips the entry's first 2 bytes and caps the
// length to what 16 bits hold, so it cannot wrap to a small number. Entries too short for those
// bytes return 1, which carries on.
int EachProperty(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  const auto* walk = static_cast<const PropertyWalk*>(context);
  if (length < 2) return 1;
  const uint32_t rest = length - 2 > 0xFFFF ? 0xFFFF : length - 2;
  return walk->callback(tag, data + 2, static_cast<uint16_t>(rest), walk->context) ? 1 : 0;
}

}  // namespace

// The data pointers given to the callback point into the locked block, so they must not be kept
// after it returns.
uint16_t ForEachRecordPropertyData(uint32_t record, RecordPropertyCallback callback, void* context) {
  if (!callback || RecordIdNumber(record) == 0) return 0;
  const MemHandle h = GetRecord(record);
  if (!h) return 0;
  uint16_t stopped = 0;
  if (auto* p = static_cast<uint8_t*>(MemLock(h))) {
    PropertyWalk walk{callback, context};
    // Never past the block, whatever the record's directory says.
    const int32_t block = MemSize(h);
    const uint32_t size = std::min(block > 0 ? static_cast<uint32_t>(block) : 0u, RecordSize(record, 1));
    stopped = PropEnumerate(p, size, EachProperty, &walk, nullptr);
    MemUnlock(h);
  }
  // Pairs with GetRecord, and is reached also when the block could not be locked.
  ReleaseRecord(record, 0);
  return stopped;
}
