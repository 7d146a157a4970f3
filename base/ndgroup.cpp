// Structure and property groups of 256 nodes: lazy loading, bounded access to a node's records,
// properties, and the byte-order conversion of property groups.
#include <cstring>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/ndworld.h"
#include "base/record.h"
#include "base/rmhnd.h"
#include "base/swap.h"

const uint8_t kCommonPartLength[16] = {0, 1, 2, 12, 10, 1, 1, 14, 2, 2, 1, 12, 2, 0, 0, 0};

namespace {

// A node of a group that cannot be loaded: type 0, no links. Never written.
const uint8_t kDummyRecord[64] = {};
// A property record holding nothing but its end tag.
const uint8_t kEmptyProps[4] = {};

// One 16-bit offset for each of the group's slots, so every node record must start at or after
// this many bytes.
constexpr uint32_t kStructTableBytes = 2 * kNodesPerGroup;
// The part of a record the code here reads without further checks: a 32-bit type word, then three
// 16-bit links at offsets 4, 6 and 8.
constexpr uint32_t kStructFixedBytes = 10;

// The index's high byte picks the group and its low byte the slot: node 0x0305 is slot 5 of group
// 3.
uint32_t GroupOf(NodeId id) { return (NodeIndex(id) >> 8) & 0xFF; }
uint32_t SlotOf(NodeId id) { return NodeIndex(id) & 0xFF; }

// Loads the group on first use and keeps its handle in the world's entry. A failed load caches
// nothing, so the next call tries again.
MemHandle StructureGroup(NodeId id) {
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  uint32_t g = GroupOf(id);
  if (!w || g >= kGroupsPerWorld) return 0;
  if (!w->structure_handles[g]) {
    uint16_t number = WorldHeaderWord(NodeWorld(id), HdrStructureGroup(g));
    if (!number) return 0;
    MemHandle h = GetWorldRecord(MakeRecordId(NodeWorld(id), number), kStructTableBytes);
    if (!h) return 0;
    // This lock stays on for as long as the group is cached, which keeps record pointers steady
    // between calls. CloseWorldKeepFile undoes it, so a handle must not enter the table unlocked.
    if (!MemLock(h)) {
      ReleaseRecord(MakeRecordId(NodeWorld(id), number), 0);
      return 0;
    }
    w->structure_handles[g] = h;
  }
  return w->structure_handles[g];
}

// The property group's table checked against the block: the slot's record [start, end).
bool PropBounds(const uint8_t* p, uint32_t size, uint32_t slot, uint32_t* start, uint32_t* end) {
  // The first offset doubles as the table's size, because records start right behind the table.
  // One extra entry closes the last record: a table of 12 bytes has 3 entries and serves slots 0
  // and 1, while slot 2 is refused for want of an end.
  if (!p || size < 8) return false;
  uint32_t table = LoadU32LE(p);
  if (table < 8 || table % 4 || table > size) return false;
  uint32_t entries = table / 4;
  if (slot + 1 >= entries) return false;
  uint32_t a = LoadU32LE(p + 4 * slot), b = LoadU32LE(p + 4 * (slot + 1));
  if (a < table || a > b || b > size) return false;
  *start = a;
  *end = b;
  return true;
}

// A negative size from MemSize becomes 0, which then fails the callers' minimum-size tests instead
// of turning into a huge unsigned number.
uint32_t BlockSize(MemHandle h) {
  int32_t n = MemSize(h);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t PropertyGroupRecord(NodeId id) {
  return MakeRecordId(NodeWorld(id), WorldHeaderWord(NodeWorld(id), HdrPropertyGroup(GroupOf(id))));
}

}  // namespace

// Gives a readable record in every case. When the node can't be reached the result is the shared
// dummy with *available at 0, so a caller that means to write must test *available first.
uint8_t* NodeRecordSpan(NodeId id, uint32_t* available) {
  *available = 0;
  if (!NodeIndex(id)) return const_cast<uint8_t*>(kDummyRecord);
  MemHandle h = StructureGroup(id);
  if (!h) return const_cast<uint8_t*>(kDummyRecord);
  uint8_t* p = static_cast<uint8_t*>(MemDeref(h));
  uint32_t size = BlockSize(h);
  if (!p || size < kStructTableBytes) return const_cast<uint8_t*>(kDummyRecord);
  uint32_t off = LoadU16LE(p + 2 * SlotOf(id));
  // An offset into the table itself is refused, as is one whose fixed part would cross the block's
  // end: in a block of 600 bytes, 590 is the last offset accepted.
  if (off < kStructTableBytes || off + kStructFixedBytes > size) return const_cast<uint8_t*>(kDummyRecord);
  *available = size - off;
  return p + off;
}

const uint8_t* NodeRecordLoad(NodeId id) {
  uint32_t n;
  return NodeRecordSpan(id, &n);
}

// Caches the handle as StructureGroup does but takes no lock. Code that keeps a pointer into the
// group across other calls has to hold a lock itself, as NodeLock does.
MemHandle NodeGroupLoad(NodeId id) {
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  uint32_t g = GroupOf(id);
  if (!w || !NodeIndex(id) || g >= kGroupsPerWorld) return 0;
  if (!w->property_handles[g]) {
    uint16_t number = WorldHeaderWord(NodeWorld(id), HdrPropertyGroup(g));
    if (!number) return 0;
    // At least 8 bytes are asked for because the smallest usable table has two entries, one start
    // and one end. A failure stores 0, which still reads as not loaded.
    w->property_handles[g] = GetWorldRecord(MakeRecordId(NodeWorld(id), number), 8);
  }
  return w->property_handles[g];
}

// Never gives null: a missing group, a bad table or a range too short for a tag all yield the
// empty record, so the property searches need no special case.
const uint8_t* NodePropRecord(NodeId id, uint32_t* length) {
  *length = sizeof kEmptyProps;
  MemHandle h = NodeGroupLoad(id);
  if (!h) return kEmptyProps;
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(h));
  uint32_t a, b;
  if (!PropBounds(p, BlockSize(h), SlotOf(id), &a, &b) || b - a < 2) return kEmptyProps;
  *length = b - a;
  return p + a;
}

const uint8_t* NodeRecordPtr(NodeId id) {
  uint32_t n;
  return NodePropRecord(id, &n);
}

MemHandle NodeGetPropCopy(NodeId id, uint16_t tag) {
  uint32_t n;
  const uint8_t* r = NodePropRecord(id, &n);
  return PropCopyData(r, n, tag);
}

int NodeHasProp(NodeId id, uint16_t tag) {
  uint32_t n;
  const uint8_t* r = NodePropRecord(id, &n);
  return PropFind(r, n, tag) ? 1 : 0;
}

// On success the group stays locked and the caller must call NodeUnlock; on null the lock has
// already been dropped. Locking comes before the search so that the returned pointer is taken from
// a block that is held in place.
uint8_t* NodeLock(NodeId id, uint16_t tag, uint32_t* out_length) {
  if (out_length) *out_length = 0;
  MemHandle h = NodeGroupLoad(id);
  if (!h || !MemLock(h)) return nullptr;
  uint32_t n;
  const uint8_t* r = NodePropRecord(id, &n);
  const uint8_t* e = PropFind(r, n, tag);
  if (!e) {
    MemUnlock(h);
    return nullptr;
  }
  if (out_length) *out_length = LoadU16LE(e + 2);
  // A property is a 16-bit tag, a 16-bit length and then its data, hence the 4.
  return const_cast<uint8_t*>(e + 4);
}

namespace {

// The property group written as its record, the offset table's last entry as its size.
int WritePropertyGroup(NodeId id, MemHandle h) {
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(h));
  uint32_t size = BlockSize(h);
  if (!p || size < 8) return 5000;
  uint32_t table = LoadU32LE(p);
  if (table < 8 || table % 4 || table > size) return 5000;
  // The block may be longer than its contents, so only the bytes up to this last offset go into
  // the record.
  uint32_t end = LoadU32LE(p + table - 4);
  if (end < table || end > size) return 5000;
  return WriteRecord(PropertyGroupRecord(id), kPropertyGroupType, h, end);
}

// A group written back waits in the record cache with the size it had then, and the flush writes the
// block as it is by that time: a group resized since is written again, or the file would get it cut.
void KeepPendingGroupWhole(NodeId id, MemHandle h) {
  const CacheEntry* c = HandleEntry(HandleFind(PropertyGroupRecord(id)));
  if (c && (c->flags & kCacheUnwritten) && c->block == h) WritePropertyGroup(id, h);
}

}  // namespace

// The tag plays no part: the lock belongs to the whole group, and a write stores the whole group.
int NodeUnlock(NodeId id, uint16_t, int write) {
  MemHandle h = NodeGroupLoad(id);
  if (!h) return 0;
  MemUnlock(h);
  return write ? WritePropertyGroup(id, h) : 0;
}

int NodeWriteStructure(NodeId id) {
  MemHandle h = NodeIndex(id) ? StructureGroup(id) : 0;
  if (!h) return 8;
  const uint16_t number = WorldHeaderWord(NodeWorld(id), HdrStructureGroup(GroupOf(id)));
  return WriteRecord(MakeRecordId(NodeWorld(id), number), kStructureGroupType, h, BlockSize(h));
}

// Edits a copy of the node's record, splices it back into the group and shifts the offsets behind
// it. Null data deletes the tag. The change is made in memory; it goes to the record at once only
// if the group already has an unwritten cache entry, otherwise through NodeUnlock with write set.
int NodeSetPropData(NodeId id, uint16_t tag, const void* data, uint32_t length) {
  MemHandle h = NodeGroupLoad(id);
  if (!h) return 8;
  uint8_t* p = static_cast<uint8_t*>(MemDeref(h));
  uint32_t size = BlockSize(h);
  uint32_t a, b;
  if (!PropBounds(p, size, SlotOf(id), &a, &b)) return 8;
  uint32_t table = LoadU32LE(p);
  uint32_t end = LoadU32LE(p + table - 4);
  if (end < b || end > size) return 8;
  // Work on a copy of the node's record; a record without its end tag starts afresh.
  uint32_t used = PropBlockUsedSize(p + a, b - a);
  PropBlock block = used ? MemNewCopy(p + a, static_cast<int32_t>(used)) : PropBlockNew();
  if (!block) return 8;
  // The comma makes a deletion count as success even when the tag was not there.
  int ok = data ? PropSet(&block, tag, data, length, 0) : (PropDelete(block, tag), 1);
  uint32_t new_length = ok ? PropBlockUsedSize(MemDeref(block), BlockSize(block)) : 0;
  if (!ok || !new_length) {
    MemFree(block);
    return 8;
  }
  const int64_t diff = static_cast<int64_t>(new_length) - static_cast<int64_t>(b - a);
  // The splice takes signed 32-bit sizes, so the new total is checked in 64 bits before anything
  // in the group changes.
  if (static_cast<int64_t>(end) + diff > 0x7FFFFFF0) {
    MemFree(block);
    return 8;
  }
  int32_t r = ReplaceInHandle(h, static_cast<int32_t>(end), static_cast<int32_t>(a), static_cast<int32_t>(b - a),
                              MemDeref(block), static_cast<int32_t>(new_length));
  MemFree(block);
  if (r < 0) return 8;
  // Resizing may have moved the block, so the old pointer is no longer usable.
  p = static_cast<uint8_t*>(MemDeref(h));
  // The slot's own start stays put and everything after it moves, including the closing entry. If
  // slot 5 shrinks from 20 to 14 bytes, diff is -6 and entries 6 onwards each drop by 6.
  for (uint32_t e = SlotOf(id) + 1; e < table / 4; ++e)
    StoreU32LE(p + 4 * e, static_cast<uint32_t>(static_cast<int64_t>(LoadU32LE(p + 4 * e)) + diff));
  // With an unchanged length the size noted for the pending write still fits, so no second write
  // is needed.
  if (diff) KeepPendingGroupWhole(id, h);
  return 0;
}

// A handle of 0 means delete. The caller's block is locked during the call because setting the
// property allocates and resizes memory, and it remains the caller's afterwards.
int NodeSetProp(NodeId id, uint16_t tag, MemHandle data) {
  if (!data) return NodeSetPropData(id, tag, nullptr, 0);
  const void* p = MemLock(data);
  if (!p) return 8;
  int e = NodeSetPropData(id, tag, p, BlockSize(data));
  MemUnlock(data);
  return e;
}

int NodeGetPointProp(NodeId id, uint16_t tag, int32_t* point) {
  point[0] = point[1] = 0;
  uint32_t n;
  const uint8_t* r = NodePropRecord(id, &n);
  const uint8_t* e = PropFind(r, n, tag);
  // Only data of exactly two 16-bit values counts as a point; anything else leaves the zeros set
  // above and reports 0.
  if (!e || LoadU16LE(e + 2) != 4) return 0;
  point[0] = LoadI16LE(e + 4);
  point[1] = LoadI16LE(e + 6);
  return 1;
}

int NodeSetPointProp(NodeId id, uint16_t tag, const int32_t* point) {
  // Both coordinates are tested before either is stored, since the cast would wrap: 40000 would
  // come back as -25536.
  for (int i = 0; i < 2; ++i)
    if (point[i] < -32768 || point[i] > 32767) return 160;
  uint8_t b[4];
  StoreI16LE(b, static_cast<int16_t>(point[0]));
  StoreI16LE(b + 2, static_cast<int16_t>(point[1]));
  return NodeSetPropData(id, tag, b, 4);
}

int NodeGetRectProp(NodeId id, uint16_t tag, int32_t* rect) {
  for (int i = 0; i < 4; ++i) rect[i] = 0;
  uint32_t n;
  const uint8_t* r = NodePropRecord(id, &n);
  const uint8_t* e = PropFind(r, n, tag);
  if (!e || LoadU16LE(e + 2) != 8) return 0;
  for (int i = 0; i < 4; ++i) rect[i] = LoadI16LE(e + 4 + 2 * i);
  return 1;
}

// The type is the top four bits of the record's first word and the subtype the four below:
// 0x35000000 is type 3, subtype 5. An unreachable node reads the dummy and so has type 0.
uint32_t NodeGetType(NodeId id) {
  if (!NodeIndex(id)) return 0;
  return LoadU32LE(NodeRecordLoad(id)) >> 28;
}

uint32_t NodeGetSubtype(NodeId id) {
  if (!NodeIndex(id)) return 0;
  return (LoadU32LE(NodeRecordLoad(id)) >> 24) & 15;
}

int NodeIsValid(NodeId id) {
  uint16_t w = NodeWorld(id), i = NodeIndex(id);
  // Index 0 means no node, and the header's count is itself one past the last valid index.
  if (!WorldIsOpen(w) || i < 1 || i >= WorldNodeCount(w)) return 0;
  uint32_t t = NodeGetType(id);
  return t >= 1 && t <= 15 ? 1 : 0;
}

namespace {
// Links hold a bare index within the same world, so the world number is put back here. Zero stays
// zero and never becomes a node id.
NodeId Link(NodeId id, uint32_t offset) {
  if (!NodeIndex(id)) return 0;
  uint16_t index = LoadU16LE(NodeRecordLoad(id) + offset);
  return index ? MakeNodeId(NodeWorld(id), index) : 0;
}
}  // namespace

NodeId NodeParent(NodeId id) { return Link(id, 4); }
NodeId NodeNextSibling(NodeId id) { return Link(id, 6); }
NodeId NodeFirstChild(NodeId id) { return Link(id, 8); }

// ---- record calls ---------------------------------------------------------------------------------

MemHandle WorldGetRecord(uint32_t id) { return GetRecord(id); }
void WorldReleaseRecord(uint32_t id, int discard) { ReleaseRecord(id, discard); }
int WorldWriteRecord(uint32_t id, uint16_t type, MemHandle block, uint32_t size) {
  return WriteRecord(id, type, block, size);
}
void WorldCloseRecordFile(uint16_t world) { CloseRecordFile(world); }
int WorldFlushRecordFile(uint16_t world) { return FlushRecordFile(world, 0); }

// On success the record stays held and the caller has to release it. A record number of 0 in the
// low word means there is none.
MemHandle GetWorldRecord(uint32_t id, uint32_t min_size) {
  if (!(id & 0xFFFF)) return 0;
  MemHandle h = GetRecord(id);
  if (!h) return 0;
  int32_t n = MemSize(h);
  if (n < 0 || static_cast<uint32_t>(n) < min_size) {
    ReleaseRecord(id, 0);
    return 0;
  }
  return h;
}

void RegisterPropertyGroupSwap() {
  RegisterSwapRoutine(kPropertyGroupType, [](RecordBuffer* r, uint32_t direction) -> int {
    uint8_t* p = static_cast<uint8_t*>(MemLock(r->data));
    if (!p) return 0;
    int32_t n = MemSize(r->data);
    uint32_t block = n > 0 ? static_cast<uint32_t>(n) : 0;
    // The smaller of the two sizes is used, so the conversion touches neither bytes that were not
    // loaded nor bytes beyond the block.
    int e = SwapPropertyGroup(p, r->loaded_size < block ? r->loaded_size : block, direction);
    MemUnlock(r->data);
    return e;
  });
}
