// Following a node to the node it stands for.
#include "base/clib.h"
#include "base/cllibs.h"
#include "base/byteio.h"

// Only these five node types can carry a link; for the others 0 means the node stands for itself.
uint32_t NodeLibraryLinkIndex(NodeId id) {
  switch (NodeGetType(id)) {
    case kNodeDisplay: case kNodeInteraction: case kNodeCalc: case kNodeMovie: case kNodeSound:
      return NodeGetAttr(id, 0x4000002);
    default:
      return 0;
  }
}

// The target lives in the library's own world, not in the linking node's. An unresolved link or a
// closed library gives 0.
NodeId LibraryLinkTarget(uint16_t world, uint32_t link) {
  const uint8_t* l = LibraryLinkRecord(world, link);
  if (!l || !(l[0] & kLinkResolved)) return 0;
  OpenLibrary* e = OpenLibraryAt(LoadU16LE(l + 4));
  if (!e || !e->world) return 0;
  return MakeNodeId(e->world, LoadU16LE(l + 6));
}

// A node without a link gives itself, while a link that leads nowhere gives 0, so callers must
// test the result.
NodeId ResolveLibraryRef(NodeId id) {
  uint32_t link = NodeLibraryLinkIndex(id);
  return link ? LibraryLinkTarget(NodeWorld(id), link) : id;
}

NodeId LibraryRefOrZero(NodeId id) {
  uint32_t link = NodeLibraryLinkIndex(id);
  return link ? LibraryLinkTarget(NodeWorld(id), link) : 0;
}

uint32_t ResolveLibraryRefTarget(NodeId id) {
  NodeId n = ResolveLibraryRef(id);
  return n ? NodeGetContentsRecord(n) : 0;
}

// Tags outside this range stay with the node itself.
NodeId ResolveLibraryRefForCode(NodeId id, uint16_t tag) {
  return tag >= 1600 && tag <= 2998 ? ResolveLibraryRef(id) : id;
}

int NodeHasProp73(NodeId id) {
  NodeId n = ResolveLibraryRef(id);
  return n ? NodeHasProp(n, 73) : 0;
}
