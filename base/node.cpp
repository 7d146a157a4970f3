// Node attributes by NodeAttrCode, child lists, walks, predicates and titles.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/ndworld.h"
#include "base/record.h"
#include "base/set.h"
#include "base/str.h"
#include "base/wbs.h"
#include "platform/text.h"
#include "text/services.h"

namespace {

// A walk never visits more nodes than a world can hold: past this a damaged file's links form a cycle.
constexpr uint32_t kWalkBudget = kGroupsPerWorld * kNodesPerGroup;

// A view into a node's record, not a copy: writes through p change the record.
struct Part {
  uint8_t* p = nullptr;
  uint32_t available = 0;  // bytes of the part that lie inside the record's group block
};

// The common part (class 1 and 3) or the type-specific part (2 and 4) of a node's structure record.
bool NodePart(NodeId id, uint32_t cls, Part* out) {
  uint32_t available;
  uint8_t* r = NodeRecordSpan(id, &available);
  if (!available) return false;
  uint32_t word = LoadU32LE(r);
  uint32_t type = word >> 28, subtype = (word >> 24) & 15;
  uint32_t start;
  if (cls == 1 || cls == 3) {
    if (!subtype) return false;
    start = kStructCommonStart;
  } else {
    if (!type) return false;
    start = kStructCommonStart + kCommonPartLength[subtype];
  }
  // A part may start exactly at the end; it is then empty and the callers' own range checks refuse
  // each access.
  if (start > available) return false;
  out->p = r + start;
  out->available = available - start;
  return true;
}

// These two codes have a meaning on calc nodes alone; NodeGetAttr answers 0 for them on other
// types instead of reading whatever bits lie there.
bool CalcOnly(NodeAttrCode code) { return code == 0x2020780 || code == 0x2020640; }

// The node's u32 in a per-node table of stride bytes (null when the table or the entry is missing).
uint8_t* TableWord(MemHandle table, NodeId id, uint32_t stride) {
  if (!table) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(MemDeref(table));
  int32_t size = MemSize(table);
  // The whole word must fit: with stride 8, index 10 is at byte 80 and needs a table of at least
  // 84 bytes.
  uint32_t at = static_cast<uint32_t>(NodeIndex(id)) * stride;
  if (!p || size < 0 || at + 4 > static_cast<uint32_t>(size)) return nullptr;
  return p + at;
}

// Each node has 8 bytes here: derived numbers 2 and 3 are bits 0 and 1 of the first word, and
// number 8 lies in the second.
uint8_t* FlagsWord(NodeId id) {
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  return w ? TableWord(w->node_flags, id, 8) : nullptr;
}

// Without load this answers 0 for a table not yet in memory, so a mere query of the bit does not
// bring it in.
MemHandle LinkNameIndex(uint16_t world, bool load) {
  WorldEntry* w = OpenWorldAt(world);
  if (!w) return 0;
  if (!w->link_name_index && load) {
    uint32_t id = WorldHeaderRecord(world, kHdrLinkNameIndex);
    if (MemHandle h = GetWorldRecord(id, 4)) {
      w->link_name_index = h;
      w->link_index_record = id;
    }
  }
  return w->link_name_index;
}

// Where derived codes 4, 5, 7, 9 and 10 continue (0: no redirect).
NodeAttrCode Redirect(NodeId id, uint32_t number) {
  uint32_t type = NodeGetType(id);
  switch (number) {
    case 4:
      if (type == kNodeInteraction) return 0x2080640;
      if (NodeGetType(NodeParent(id)) == kNodeDecision) return 0x1000520;
      return 0;
    case 5:
      if (type == kNodeDisplay || type == kNodeSprite) return 0x20604F0;
      if (type == kNodeMotion) return 0x20004F0;
      if (type == kNodeInteraction) return 0x20704F0;
      if (type == kNodeMovie) return 0x20404F0;
      return 0;
    case 7:
      if (type == kNodeInteraction) return 0x2080430;
      if (NodeGetSubtype(id)) return 0x10006C0;
      return 0;
    case 9:
      if (type == kNodeDisplay || type == kNodeInteraction || type == kNodeMovie || type == kNodeSprite)
        return 0x2030410;
      return 0;
    case 10:
      if (type == kNodeDisplay || type == kNodeSprite) return 0x2060204;
      if (type == kNodeInteraction) return 0x2080102;
      if (type == kNodeMovie) return 0x2050204;
      return 0;
    default:
      return 0;
  }
}

uint32_t DerivedRead(NodeId id, uint32_t number) {
  uint32_t available;
  const uint8_t* r = NodeRecordSpan(id, &available);
  uint32_t word = LoadU32LE(r);
  switch (number) {
    case 0: return (word >> 24) & 15;
    case 1: return (word >> 20) & 1;
    case 2: {
      // A world without a flag table counts as having this bit set on each node; with a table, an
      // entry beyond its end counts as clear.
      if (!OpenWorldAt(NodeWorld(id)) || !OpenWorldAt(NodeWorld(id))->node_flags) return 1;
      const uint8_t* f = FlagsWord(id);
      return f ? (LoadU32LE(f) & 1) : 0;
    }
    case 3: {
      const uint8_t* f = FlagsWord(id);
      return f ? ((LoadU32LE(f) >> 1) & 1) : 0;
    }
    case 6: {
      // Bit 0 is a flag; the upper 24 bits of the same word are the link name's position, which
      // NodeGetLinkName reads.
      const uint8_t* f = TableWord(LinkNameIndex(NodeWorld(id), false), id, 4);
      return f ? (LoadU32LE(f) & 1) : 0;
    }
    case 8: return 0;
    case 4: case 5: case 7: case 10:
      if (NodeAttrCode c = Redirect(id, number)) return NodeGetAttr(id, c);
      return 0;
    // Unlike the numbers above, this one has a bit of its own in the record for the types without
    // a redirect.
    case 9:
      if (NodeAttrCode c = Redirect(id, number)) return NodeGetAttr(id, c);
      return (word >> 21) & 1;
    default: return 0;
  }
}

// Changes one bit and keeps the other 31, because the words it is used on pack several values
// together.
void SetBit(uint8_t* p, uint32_t bit, uint32_t value) {
  uint32_t v = LoadU32LE(p);
  v = value ? (v | (1u << bit)) : (v & ~(1u << bit));
  StoreU32LE(p, v);
}

// Number 0, the subtype, cannot be written here: it falls to the default. A write whose table or
// record is missing is dropped silently.
void DerivedWrite(NodeId id, uint32_t number, uint32_t value) {
  uint32_t available;
  uint8_t* r = NodeRecordSpan(id, &available);
  switch (number) {
    case 1:
      if (available) SetBit(r, 20, value & 1);
      return;
    case 2:
      if (uint8_t* f = FlagsWord(id)) SetBit(f, 0, value & 1);
      return;
    case 3:
      if (uint8_t* f = FlagsWord(id)) SetBit(f, 1, value & 1);
      return;
    case 6: {
      // Only a nonzero value loads the table.
      uint8_t* f = TableWord(LinkNameIndex(NodeWorld(id), value != 0), id, 4);
      if (f) SetBit(f, 0, value & 1);
      return;
    }
    case 8:
      if (uint8_t* f = FlagsWord(id)) {
        uint8_t* bits = f + 4;
        uint32_t v = LoadU32LE(bits);
        // Four bits at positions 2 to 5: the value 5 is stored as 0x14, and the mask 0x3C clears
        // just the old four.
        StoreU32LE(bits, (v & ~0x3Cu) | ((value & 15) << 2));
      }
      return;
    case 4: case 5: case 7: case 10:
      if (NodeAttrCode c = Redirect(id, number)) NodeSetAttr(id, c, value);
      return;
    case 9:
      if (NodeAttrCode c = Redirect(id, number)) NodeSetAttr(id, c, value);
      else if (available) SetBit(r, 21, value & 1);
      return;
    default: return;
  }
}

}  // namespace

// A code packs the class, the byte offset, the shift and the mask, one per byte from the top.
// 0x20704F0 is class 2, byte 7, shift 4, mask 0xF0, so a byte of 0xA3 reads as 10. In classes 3
// and 4 the low byte is a length instead: 0x4040002 is the u16 at byte 4 of the type-specific
// part. Class 0 is a derived number. Whatever is absent reads as 0.
uint32_t NodeGetAttr(NodeId id, NodeAttrCode code) {
  if (!NodeIndex(id)) return 0;
  uint32_t cls = code >> 24, byte = (code >> 16) & 0xFF, shift = (code >> 8) & 31, low = code & 0xFF;
  if (cls == 0) return DerivedRead(id, code);
  if (CalcOnly(code) && NodeGetType(id) != kNodeCalc) return 0;
  Part part;
  if (cls > 4 || !NodePart(id, cls, &part)) return 0;
  if (cls <= 2) return byte < part.available ? (part.p[byte] & low) >> shift : 0;
  if (low == 1) return byte < part.available ? part.p[byte] : 0;
  if (low == 2) return byte + 2 <= part.available ? LoadU16LE(part.p + byte) : 0;
  return 0;
}

// Takes the same codes as NodeGetAttr. Bits of value that do not fit the mask are cut off: 0x1A
// written to 0x20704F0 stores 0xA0 and keeps the byte's low four bits. An absent part or a byte
// out of range changes nothing, and the caller is not told.
void NodeSetAttr(NodeId id, NodeAttrCode code, uint32_t value) {
  if (!NodeIndex(id)) return;
  uint32_t cls = code >> 24, byte = (code >> 16) & 0xFF, shift = (code >> 8) & 31, low = code & 0xFF;
  if (cls == 0) return DerivedWrite(id, code, value);
  Part part;
  if (cls > 4 || !NodePart(id, cls, &part)) return;
  if (cls <= 2) {
    if (byte < part.available)
      part.p[byte] = static_cast<uint8_t>((low & (value << shift)) | (part.p[byte] & ~low));
  } else if (low == 1) {
    if (byte < part.available) part.p[byte] = static_cast<uint8_t>(value);
  } else if (low == 2) {
    if (byte + 2 <= part.available) StoreU16LE(part.p + byte, static_cast<uint16_t>(value));
  }
}

// For fields of classes 3 and 4 longer than a number; the code's low byte is their length. It
// copies the whole field or, answering 0, leaves the buffer untouched.
int NodeGetAttrBytes(NodeId id, NodeAttrCode code, void* buffer) {
  uint32_t cls = code >> 24, byte = (code >> 16) & 0xFF, count = code & 0xFF;
  Part part;
  if (!NodeIndex(id) || (cls != 3 && cls != 4) || !NodePart(id, cls, &part)) return 0;
  if (byte + count > part.available) return 0;
  std::memcpy(buffer, part.p + byte, count);
  return 1;
}

// All or nothing like the getter: a field that would run past the part is not written in part.
int NodeSetAttrBytes(NodeId id, NodeAttrCode code, const void* buffer) {
  uint32_t cls = code >> 24, byte = (code >> 16) & 0xFF, count = code & 0xFF;
  Part part;
  if (!NodeIndex(id) || (cls != 3 && cls != 4) || !NodePart(id, cls, &part)) return 0;
  if (byte + count > part.available) return 0;
  std::memcpy(part.p + byte, buffer, count);
  return 1;
}

// Only subtypes 3, 4, 7 and 11 have bounds, stored as four signed 16-bit numbers. The result is 0
// when there are none and also when all four are 0; otherwise it is just nonzero.
int32_t NodeGetBounds(NodeId id, int32_t* rect) {
  for (int i = 0; i < 4; ++i) rect[i] = 0;
  uint32_t s = NodeGetSubtype(id);
  if (s != 3 && s != 4 && s != 7 && s != 11) return 0;
  uint8_t raw[8];
  if (!NodeGetAttrBytes(id, 0x3010008, raw)) return 0;
  // Clamped first, then put in order: 100, 50, 80, 200 becomes 100, 50, 100, 200, so a rectangle
  // stored the wrong way round ends up empty instead of negative.
  for (int i = 0; i < 4; ++i) rect[i] = std::clamp<int32_t>(LoadI16LE(raw + 2 * i), -1000, 9000);
  rect[2] = std::max(rect[2], rect[0]);
  rect[3] = std::max(rect[3], rect[1]);
  return rect[0] | rect[1] | rect[2] | rect[3];
}

// The value sits in a different field for each of these subtypes, and the other subtypes have
// none.
uint32_t NodeKindValue(NodeId id) {
  switch (NodeGetSubtype(id)) {
    case 3: return NodeGetAttr(id, 0x10B0204);
    case 4: return NodeGetAttr(id, 0x1090410);
    case 7: return NodeGetAttr(id, 0x10B0520);
    default: return 0;
  }
}

uint32_t NodeGetContentsRecord(NodeId id) {
  uint32_t t = NodeGetType(id);
  if (t != kNodeDisplay && t != kNodeInteraction && t != kNodeSprite) return 0;
  // The node stores a number that counts within its world; 0 means no contents and must not be
  // turned into a record id.
  uint32_t n = NodeGetAttr(id, 0x4040002);
  return n ? WorldRecordId(NodeWorld(id), n) : 0;
}

// ---- child lists ----------------------------------------------------------------------------------

NodeId NodeFirstChildOf(NodeId id, int list) {
  // List 2 is the ordinary chain of children. Lists 3 and 4 exist in framework nodes only, which
  // keep the index of each list's first node in their type-specific part. All three are then
  // followed by next sibling.
  if (list == 2) return NodeFirstChild(id);
  if ((list == 3 || list == 4) && NodeGetType(id) == kNodeFramework) {
    uint32_t index = NodeGetAttr(id, list == 3 ? 0x4000002 : 0x4020002);
    return index ? MakeNodeId(NodeWorld(id), index) : 0;
  }
  return 0;
}

namespace {
// The members of one child list, bounded against cycles.
// Marks of the nodes met in the current list or walk: a generation stamp per index, so that starting
// afresh costs nothing. A damaged file's links may form cycles; a node met twice ends the list or is
// not entered again by the walk.
class Seen {
 public:
  Seen() {
    // When the counter wraps to 0 the old stamps are cleared, or one left from long ago could
    // equal a new generation. 0 stays the mark of an index not met yet.
    if (++generation_ == 0) {
      std::fill(std::begin(stamps_), std::end(stamps_), 0u);
      generation_ = 1;
    }
    mine_ = generation_;
  }
  // True the first time.
  bool Mark(NodeId n) {
    // Only the index is looked at, not the world, so one Seen serves the nodes of a single world.
    uint32_t& s = stamps_[NodeIndex(n)];
    if (s == mine_) return false;
    s = mine_;
    return true;
  }

 private:
  // One stamp for each 16-bit index, kept between walks so that a new one need not clear the
  // table.
  static inline uint32_t stamps_[65536] = {};
  static inline uint32_t generation_ = 0;
  uint32_t mine_;
};

std::vector<NodeId> ListMembers(NodeId parent, int list) {
  // Collects the list up to its end or its first repeated node: links A, B, C, B give A, B, C.
  std::vector<NodeId> out;
  std::vector<bool> seen;
  for (NodeId c = NodeFirstChildOf(parent, list); c && out.size() < kWalkBudget; c = NodeNextSibling(c)) {
    if (out.size() >= 8) {  // short lists are checked by search, longer ones by a bitmap
      if (seen.empty()) {
        // Made at the ninth member; the eight found so far must be entered first, or a link back
        // to one of them would go unnoticed.
        seen.assign(65536, false);
        for (NodeId o : out) seen[NodeIndex(o)] = true;
      }
      if (seen[NodeIndex(c)]) break;
      seen[NodeIndex(c)] = true;
    } else if (std::find(out.begin(), out.end(), c) != out.end()) {
      break;
    }
    out.push_back(c);
  }
  return out;
}
bool InList(NodeId parent, NodeId child, int list) {
  // Keeps no record of the nodes met; the step count alone ends a cycle that does not hold child.
  uint32_t n = 0;
  for (NodeId c = NodeFirstChildOf(parent, list); c && n < kWalkBudget; c = NodeNextSibling(c), ++n)
    if (c == child) return true;
  return false;
}
// Lists 2, 3, 4 in order, as a walk descends.
std::vector<NodeId> AllChildren(NodeId parent) {
  std::vector<NodeId> out = ListMembers(parent, 2);
  if (NodeGetType(parent) == kNodeFramework)
    for (int list = 3; list <= 4; ++list) {
      std::vector<NodeId> more = ListMembers(parent, list);
      out.insert(out.end(), more.begin(), more.end());
    }
  return out;
}
bool TypeIn(uint32_t t, std::initializer_list<uint32_t> types) {
  return std::find(types.begin(), types.end(), t) != types.end();
}
}  // namespace

// Which list holds the child. Under any parent but a framework it is 2, without looking whether
// the child is there; only under a framework can the answer be 0, for not found.
int NodeListOfChild(NodeId parent, NodeId child) {
  if (NodeGetType(parent) != kNodeFramework) return 2;
  for (int list = 2; list <= 4; ++list)
    if (InList(parent, child, list)) return list;
  return 0;
}

int NodeInChildList(NodeId parent, NodeId child, int list) { return InList(parent, child, list) ? 1 : 0; }

NodeId NodeLastChild(NodeId id) {
  std::vector<NodeId> m = ListMembers(id, 2);
  return m.empty() ? 0 : m.back();
}

// Collects the parent's lists and searches them for the node, as only next links are followed
// here. The first node of a list has no previous one, even in list 3 or 4.
NodeId NodePrevSibling(NodeId id) {
  NodeId parent = NodeParent(id);
  if (!parent) return 0;
  for (int list = 2; list <= 4; ++list) {
    std::vector<NodeId> m = ListMembers(parent, list);
    auto it = std::find(m.begin(), m.end(), id);
    if (it != m.end()) return it == m.begin() ? 0 : *(it - 1);
  }
  return 0;
}

// n counts from 1, and anything below that gives the first child too. Past the end the answer is
// 0.
NodeId NodeNthChild(int n, NodeId parent, int list) {
  NodeId c = NodeFirstChildOf(parent, list);
  for (int i = 2; i <= n && c; ++i) c = NodeNextSibling(c);
  return c;
}

// Counts from 1 within the list that holds the node. A node not found gets the place behind the
// last: 4 for a list of three.
int NodeChildPosition(NodeId id) {
  NodeId parent = NodeParent(id);
  int list = NodeListOfChild(parent, id);
  std::vector<NodeId> m = ListMembers(parent, list ? list : 2);
  auto it = std::find(m.begin(), m.end(), id);
  if (it == m.end()) return static_cast<int>(m.size()) + 1;
  return static_cast<int>(it - m.begin()) + 1;
}

int NodeChildCountOf(NodeId id, int list) { return static_cast<int>(ListMembers(id, list).size()); }
int NodeChildCount(NodeId id) { return NodeChildCountOf(id, 2); }

// A node counts as within itself. Nodes of different worlds are not related, and the step count
// ends a cycle of parent links.
int NodeIsWithin(NodeId node, NodeId ancestor) {
  if (!NodeIndex(node) || NodeWorld(node) != NodeWorld(ancestor)) return 0;
  uint32_t n = 0;
  for (NodeId p = node; p && n < kWalkBudget; p = NodeParent(p), ++n)
    if (p == ancestor) return 1;
  return 0;
}

int NodeHasChildLists(NodeId id) {
  return TypeIn(NodeGetType(id), {kNodeInteraction, kNodeDecision, kNodeMovie, kNodeSound, kNodeFramework});
}

// Under a framework only the members of list 2 are attached; those of lists 3 and 4 are not. Under
// the other container types each child is.
int NodeIsAttachedChild(NodeId id) {
  NodeId parent = NodeParent(id);
  uint32_t t = NodeGetType(parent);
  if (TypeIn(t, {kNodeInteraction, kNodeDecision, kNodeMovie, kNodeSound})) return 1;
  return t == kNodeFramework && InList(parent, id, 2) ? 1 : 0;
}

int NodeParentIsInteraction(NodeId id) { return NodeGetType(NodeParent(id)) == kNodeInteraction; }
int NodeParentIsDecision(NodeId id) { return NodeGetType(NodeParent(id)) == kNodeDecision; }
int NodeIsFrameworkPage(NodeId id) {
  NodeId parent = NodeParent(id);
  return NodeGetType(parent) == kNodeFramework && InList(parent, id, 2) ? 1 : 0;
}
int NodeHasDisplay(NodeId id) {
  return TypeIn(NodeGetType(id), {kNodeDisplay, kNodeInteraction, kNodeMovie, kNodeSprite});
}
int NodeIsGroup(NodeId id) { return TypeIn(NodeGetType(id), {kNodeMap, kNodeLorekin}); }

// Starts at the parent, so a container is not its own owner. Parents of other types, such as maps,
// are passed over on the way up.
NodeId NodeOwningContainer(NodeId id) {
  uint32_t n = 0;
  for (NodeId p = NodeParent(id); p && n < kWalkBudget; p = NodeParent(p), ++n)
    if (NodeHasChildLists(p)) return p;
  return 0;
}

// ---- walks ----------------------------------------------------------------------------------------

namespace {

// Visits the nodes below start, each before its children; start itself is left to the caller. It
// returns the node at which the callback answered 0, or 0 when the walk ran to its end.
NodeId PreOrder(NodeId start, NodeWalkCallback cb, void* user) {
  Seen seen;
  seen.Mark(start);
  std::vector<NodeId> stack;
  std::vector<NodeId> kids = AllChildren(start);
  // Pushed in reverse, so that the first child comes off the stack first.
  stack.assign(kids.rbegin(), kids.rend());
  uint32_t visits = 0;
  while (!stack.empty() && visits < kWalkBudget) {
    NodeId n = stack.back();
    stack.pop_back();
    // Marked when taken off, not when pushed: damaged links can put a node on the stack twice, and
    // the second one is dropped here.
    if (!seen.Mark(n)) continue;
    ++visits;
    if (!cb(n, user)) return n;
    // Read after the callback, so changes it makes to this node's children are followed.
    kids = AllChildren(n);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return 0;
}

// Each node comes to the top of the stack twice: the first time it is marked and its children are
// pushed above it, the second time, with the children done, it goes to the callback. start itself
// is not visited.
NodeId PostOrder(NodeId start, NodeWalkCallback cb, void* user) {
  struct Item {
    NodeId node;
    bool expanded;
  };
  Seen seen;
  seen.Mark(start);
  std::vector<Item> stack;
  std::vector<NodeId> kids = AllChildren(start);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  while (!stack.empty()) {
    Item& top = stack.back();
    if (top.expanded) {
      // Copied out because top refers into the stack and is gone after the pop.
      NodeId n = top.node;
      stack.pop_back();
      if (!cb(n, user)) return n;
      continue;
    }
    if (!seen.Mark(top.node)) {
      stack.pop_back();
      continue;
    }
    // Set before the children are pushed, since a push may move the stack's memory and leave top
    // dangling.
    top.expanded = true;
    kids = AllChildren(top.node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  }
  return 0;
}

// Works on a list collected beforehand, so a callback that relinks nodes does not change which
// ones are visited.
NodeId EachOf(const std::vector<NodeId>& nodes, NodeWalkCallback cb, void* user) {
  for (NodeId n : nodes)
    if (!cb(n, user)) return n;
  return 0;
}

}  // namespace

// The callback goes on with nonzero and stops with 0. The result is the node that stopped the
// walk, or 0 when it ran through, the mode is unknown or there is no callback.
NodeId WalkNodes(NodeId start, int mode, NodeWalkCallback cb, void* user) {
  if (!cb) return 0;
  switch (mode) {
    case 0: return EachOf(ListMembers(start, 2), cb, user);
    case 1: return PreOrder(start, cb, user);
    case 2: {
      // Modes 2 and 3 follow the siblings behind start and its parents upwards. Neither visits
      // start, and both are limited by a step count alone.
      uint32_t n = 0;
      for (NodeId s = NodeNextSibling(start); s && n < kWalkBudget; s = NodeNextSibling(s), ++n)
        if (!cb(s, user)) return s;
      return 0;
    }
    case 3: {
      uint32_t n = 0;
      for (NodeId p = NodeParent(start); p && n < kWalkBudget; p = NodeParent(p), ++n)
        if (!cb(p, user)) return p;
      return 0;
    }
    case 5: {
      // By index, not by links, so nodes that hang in no list are reached too. Entries with type 0
      // are passed over.
      uint16_t world = NodeWorld(start);
      uint32_t count = WorldNodeCount(world);
      for (uint32_t i = 1; i < count; ++i) {
        NodeId n = MakeNodeId(world, i);
        if (NodeGetType(n) && !cb(n, user)) return n;
      }
      return 0;
    }
    // The children of node 2, wherever in the world start lies.
    case 6: return EachOf(ListMembers(MakeNodeId(NodeWorld(start), 2), 2), cb, user);
    case 7:
      // Modes 7 and 9 are modes 1 and 8 with start included: first here, last in mode 9. If start
      // stops the walk, its children are not visited.
      if (!cb(start, user)) return start;
      return PreOrder(start, cb, user);
    case 8: return PostOrder(start, cb, user);
    case 9:
      if (NodeId n = PostOrder(start, cb, user)) return n;
      return cb(start, user) ? 0 : start;
    default: return 0;
  }
}

// ---- titles ---------------------------------------------------------------------------------------

namespace {

// An id set held in a record: the count must fit the block.
bool IdSetFits(MemHandle h) {
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(h));
  int32_t size = MemSize(h);
  if (!p || size < 2) return false;
  int16_t count = LoadI16LE(p);
  // A 16-bit count followed by 16-bit ids: three ids need 8 bytes.
  return count >= 0 && 2 * static_cast<int32_t>(count) + 2 <= size;
}

// On success the record stays held and its id goes to the caller, whose DetachTitleStore releases
// it. A set that does not fit its block is released at once and treated as absent.
MemHandle AttachIdSet(uint16_t world, uint32_t word, uint32_t* record) {
  uint32_t id = WorldHeaderRecord(world, word);
  MemHandle h = GetWorldRecord(id, 2);
  if (!h) return 0;
  if (!IdSetFits(h)) {
    ReleaseRecord(id, 0);
    return 0;
  }
  *record = id;
  return h;
}

// A byte array over a record: its used length must lie within the block.
bool AttachPool(uint16_t world, uint32_t word, ByteArray* array, uint32_t* record) {
  uint32_t id = WorldHeaderRecord(world, word);
  MemHandle h = GetWorldRecord(id, kByteArrayHeader);
  if (!h) return false;
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(h));
  // The used length is the header's second word and includes the header itself, so a smaller value
  // is damage as well.
  uint32_t used = p ? LoadU32LE(p + 4) : 0;
  if (used < kByteArrayHeader || used > static_cast<uint32_t>(MemSize(h))) {
    ReleaseRecord(id, 0);
    return false;
  }
  ByteArrayAttach(array, h);
  *record = id;
  return true;
}

// The array only borrows the record's block: its locks are undone and it is detached before the
// record is released. An array that was not attached and a record id of 0 are passed over.
void DetachPool(ByteArray* array, uint32_t* record) {
  if (ByteArrayIsCreated(array)) {
    while (array->locks) ByteArrayUnlock(array);
    ByteArrayDetach(array);
  }
  if (*record) ReleaseRecord(*record, 0);
  *record = 0;
}

// Folded to half width, at most kTitleMax characters.
void NormaliseTitle(const char* in, char* out, int size) {
  char folded[2 * kTitleMax + 2];
  StrToHalfWidth(in ? in : "", folded, sizeof folded, kFoldLetters | kFoldDigits | kFoldSymbols | kFoldKatakana);
  int at = 0, chars = 0;
  while (folded[at] && chars < kTitleMax) {
    int n = CharByteLength(folded + at);
    // Whole characters only, with room kept for the end mark: at 8 with a size of 10, a two-byte
    // character no longer fits.
    if (at + n >= size) break;
    at += n;
    ++chars;
  }
  std::memcpy(out, folded, static_cast<size_t>(at));
  out[at] = 0;
}

// Looks for single-byte characters from 128 up; the bytes of double-byte characters do not count.
bool IsHighTitle(const char* t) {
  for (const char* p = t; *p;) {
    int n = CharByteLength(p);
    if (n == 1 && static_cast<uint8_t>(*p) >= 128) return true;
    // A length of 0 still moves on by one byte, or the loop would not end.
    p += n ? n : 1;
  }
  return false;
}

uint16_t* HashEntry(WorldEntry* w, uint32_t index) {
  if (!w->title_hash) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(MemDeref(w->title_hash));
  // Two bytes per node: index 7 lies at bytes 14 and 15. A table shorter than the node count gives
  // null for the rest.
  int32_t size = MemSize(w->title_hash);
  if (!p || size < 0 || 2 * index + 2 > static_cast<uint32_t>(size)) return nullptr;
  return reinterpret_cast<uint16_t*>(p + 2 * index);
}

// The title hash table (a u16 per node), when the file has one.
void LoadTitleHash(uint16_t world, WorldEntry* w) {
  if (w->title_hash) return;
  uint32_t id = WorldHeaderRecord(world, kHdrTitleHash);
  // The record id is noted only when the table was loaded, because DetachTitleStore releases each
  // id that is set.
  if ((w->title_hash = GetWorldRecord(id, 2))) w->title_hash_record = id;
}

}  // namespace

// A result of 1 means that attaching was tried, not that the parts exist: a world without a title
// pool gets 1 too, so callers test the array or set they need.
int AttachTitleStore(uint16_t world) {
  WorldEntry* w = OpenWorldAt(world);
  if (!w) return 0;
  if (w->titles_attached) return 1;
  // Set before the attempts, so a missing or damaged part is not looked for again on every call.
  w->titles_attached = true;
  AttachPool(world, kHdrTitleStore, &w->titles, &w->titles_record);
  w->high_titles = AttachIdSet(world, kHdrHighTitles, &w->high_record);
  w->pending_titles = AttachIdSet(world, kHdrPendingTitles, &w->pending_record);
  return 1;
}

void DetachTitleStore(uint16_t world) {
  WorldEntry* w = WorldAt(world);
  if (!w) return;
  DetachPool(&w->titles, &w->titles_record);
  DetachPool(&w->link_names, &w->link_names_record);
  // The sets and the hash table live in these records, so their handles are cleared right after
  // the release.
  for (uint32_t* r : {&w->high_record, &w->pending_record, &w->title_hash_record})
    if (*r) ReleaseRecord(*r, 0), *r = 0;
  w->high_titles = w->pending_titles = w->title_hash = 0;
  w->titles_attached = false;
}

// Titles that differ only in case or in full and half width must hash alike, so the text is
// normalised and lowered first. Both the search and ConvertPendingTitles use it, and a change here
// would no longer match the tables stored in files.
uint16_t TitleHash(const char* title) {
  char t[2 * kTitleMax + 2];
  NormaliseTitle(title, t, sizeof t);
  plat::CharLowerA(t);
  uint16_t h = 0;
  for (const char* p = t; *p;) {
    int n = DoubleByteFlag ? CharByteLength(p) : 1;
    if (n < 1) n = 1;
    int16_t s = static_cast<int16_t>(h);
    // Takes in the first byte of each character, as a signed number. "ab" gives 97, then 97 * 4 +
    // 0 + 98 = 486. The shifted term feeds the top bits, which the multiplication pushes out, back
    // in at the bottom.
    h = static_cast<uint16_t>(h * 4 + (s >> 14) + static_cast<int8_t>(*p));
    p += n;
  }
  // 0 is not a hash, so a table entry of 0 matches no title.
  return h ? h : 1;
}

// Converts the titles listed as pending from the Mac to the Windows character set inside the pool,
// then drops the list. While the character map does not convert titles it does nothing and leaves
// the list for a later call.
void ConvertPendingTitles(uint16_t world) {
  WorldEntry* w = OpenWorldAt(world);
  if (!w || w->pending_checked) return;
  AttachTitleStore(world);
  if (!w->pending_titles || !CharMapConvertsTitles()) return;
  // Set before the work, so that later calls return at once and the strings are not converted
  // twice.
  w->pending_checked = true;
  LoadTitleHash(world, w);
  std::vector<uint16_t> ids;
  for (int32_t i = 1; i <= SetCount(w->pending_titles); ++i) ids.push_back(SetItemAt(w->pending_titles, i));
  std::sort(ids.begin(), ids.end());
  std::vector<uint32_t> done;
  for (uint16_t index : ids) {
    uint32_t word = LoadU32LE(NodeRecordLoad(MakeNodeId(world, index)));
    // The position is 22 bits in two pieces: word bits 0 to 19, with bits 22 and 23 on top.
    // 0x00812345 gives 0x212345. Bits 20 and 21 between them are the flags of derived numbers 1
    // and 9.
    uint32_t pos = (word & 0xFFFFF) | ((word >> 22) & 3) << 20;
    // Nodes can point at the same pool string, and converting it a second time would garble it.
    if (!pos || std::find(done.begin(), done.end(), pos) != done.end()) continue;
    done.push_back(pos);
    if (!ByteArrayIsCreated(&w->titles)) continue;
    CharMapConvertPoolString(&w->titles, pos, kPlatformMac, kPlatformWindows);
    char t[2 * kTitleMax + 2];
    ByteArrayReadString(&w->titles, pos, t, sizeof t);
    // The hash was made from the old text and has to follow the converted one, or the search would
    // miss the title.
    if (uint16_t* e = HashEntry(w, index)) StoreU16LE(e, TitleHash(t));
    if (IsHighTitle(t)) {
      if (!w->high_titles) w->high_titles = SetNew();
      SetAdd(w->high_titles, index);
    }
  }
  if (w->pending_record) ReleaseRecord(w->pending_record, 0);
  w->pending_record = 0;
  w->pending_titles = 0;
  // Cleared along with the handle, so the world no longer names a pending set when its titles are
  // attached again.
  SetWorldHeaderWord(world, kHdrPendingTitles, 0);
}

uint32_t NodeTitlePosition(NodeId id) {
  if (!NodeIndex(id)) return 0;
  // Converts first, so that the caller finds converted text at the position it gets.
  ConvertPendingTitles(NodeWorld(id));
  uint32_t word = LoadU32LE(NodeRecordLoad(id));
  return (word & 0xFFFFF) | ((word >> 22) & 3) << 20;
}

// The buffer is ended in each case, and the result is the length of the text in it. Stored titles
// are read from index 7 up; other nodes, and those without a title, can get a text only as
// navigate nodes, from the text service.
int NodeGetTitle(NodeId id, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  if (!w) return 0;
  uint32_t pos = NodeTitlePosition(id);
  if (pos && NodeIndex(id) >= 7) {
    AttachTitleStore(NodeWorld(id));
    if (ByteArrayIsCreated(&w->titles))
      ByteArrayReadString(&w->titles, pos, buffer, static_cast<uint32_t>(size));
    if (CharMapConvertsTitles() && w->pending_titles && SetContains(w->pending_titles, NodeIndex(id)))
      CharMapConvertString(buffer, kPlatformMac, kPlatformWindows);
  } else if (NodeGetType(id) == kNodeNavigate && NodeGetAttr(id, 0x2030520) == 0 && Text().DescribeLinkTarget) {
    Text().DescribeLinkTarget(id, buffer, size);
    // Ends the text even if the service filled the whole buffer.
    buffer[size - 1] = 0;
  }
  return static_cast<int>(std::strlen(buffer));
}

int NodeTitleHasHighChars(NodeId id) {
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  return w && w->high_titles && SetContains(w->high_titles, NodeIndex(id)) ? 1 : 0;
}

int NodeGetLinkName(NodeId id, char* buffer, int size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  WorldEntry* w = OpenWorldAt(NodeWorld(id));
  if (!w || NodeIndex(id) < 7) return 0;
  const uint8_t* f = TableWord(LinkNameIndex(NodeWorld(id), true), id, 4);
  if (!f) return 0;
  // The position is the upper 24 bits, above the flag that derived number 6 reads: 0x00012301
  // gives 0x123.
  uint32_t pos = LoadU32LE(f) >> 8;
  // Attached on first use, apart from the title pool, but DetachTitleStore lets go of both.
  if (!ByteArrayIsCreated(&w->link_names)) AttachPool(NodeWorld(id), kHdrLinkNameStore, &w->link_names, &w->link_names_record);
  if (pos && ByteArrayIsCreated(&w->link_names)) ByteArrayReadString(&w->link_names, pos, buffer, static_cast<uint32_t>(size));
  return static_cast<int>(std::strlen(buffer));
}

namespace {
struct TitleSearch {
  char wanted[2 * kTitleMax + 2];
  // Index of a node to leave out, so that a node can look for others with its own title.
  uint16_t skip;
  // The first match; it stays when a second one is met.
  uint16_t found = 0;
  // 1 after exactly one match, 0 after none or several.
  int unique = 0;
};

// 0 stops: the second match.
int TitleMatches(NodeId n, TitleSearch* s) {
  if (NodeIndex(n) == s->skip) return 1;
  char t[2 * kTitleMax + 2], norm[2 * kTitleMax + 2];
  if (!NodeGetTitle(n, t, sizeof t)) return 1;
  // Both sides go through the same folding and cutting, so titles that differ only beyond the kept
  // length count as equal.
  NormaliseTitle(t, norm, sizeof norm);
  if (StrCompareNoCase(norm, s->wanted) != 0) return 1;
  if (!s->found) {
    s->found = NodeIndex(n);
    s->unique = 1;
    return 1;
  }
  s->unique = 0;
  return 0;
}
}  // namespace

// Returns the index of the first node with the title, or 0. With several matches the first is
// still returned, and only *unique tells them from a single one.
uint16_t FindNodeByTitle(uint16_t world, const char* title, uint16_t skip, int* unique) {
  if (unique) *unique = 0;
  WorldEntry* w = OpenWorldAt(world);
  if (!w || !title) return 0;
  TitleSearch s;
  NormaliseTitle(title, s.wanted, sizeof s.wanted);
  s.skip = skip;
  // Must come before the lookup, since it changes both the pool strings and their hashes.
  ConvertPendingTitles(world);
  LoadTitleHash(world, w);
  if (w->title_hash) {
    uint16_t h = TitleHash(title);
    uint32_t count = WorldNodeCount(world);
    // Starts where NodeGetTitle begins to read stored titles.
    for (uint32_t i = 7; i < count; ++i) {
      if (i == skip) continue;
      uint16_t* e = HashEntry(w, i);
      if (!e) break;
      // Different titles can share a hash, so it only narrows the choice and the text decides.
      if (LoadU16LE(e) == h && !TitleMatches(MakeNodeId(world, i), &s)) break;
    }
  } else {
    // Without a hash table the nodes below the start node are walked instead, each title being
    // read and compared.
    NodeId start = MakeNodeId(world, WorldFlag8(world) ? 2 : 1);
    WalkNodes(start, 1, [](NodeId n, void* u) { return TitleMatches(n, static_cast<TitleSearch*>(u)); }, &s);
  }
  if (unique) *unique = s.unique;
  return s.found;
}
