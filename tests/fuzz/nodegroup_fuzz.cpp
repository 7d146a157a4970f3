// A world whose structure group, property group and title store are arbitrary bytes: opening it,
// walking it, reading attributes, titles and properties and setting a property may neither read nor
// write outside the loaded records (AddressSanitizer watches exactly sized blocks), nor loop forever.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/clib.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/swap.h"
#include "tests/fuzz/support/scratch.h"

namespace {

constexpr uint16_t kSlot = kSlotNetworkStore;

void Put(uint16_t number, uint16_t type, const uint8_t* data, size_t size) {
  fuzzsupport::PutRecord(kSlot, number, type, data, size);
}

int Count(NodeId, void* u) {
  ++*static_cast<uint32_t*>(u);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 6 || size > 200000) return 0;
  static bool ready = [] {
    MemInitLimits();
    RecordTablesInit();
    WorldTableAlloc();
    LibraryLinksInit();
    return true;
  }();
  (void)ready;
  // Three parts: structure group, property group, title store; the first two bytes pick the count.
  uint16_t count = LoadU16LE(bytes);
  uint32_t a = (size - 2) / 3, b = a;
  const uint8_t* s = bytes + 2;
  const uint8_t* p = s + a;
  const uint8_t* t = p + b;
  size_t tn = size - 2 - a - b;
  if (OpenRecordFile(nullptr, kSlot, 19, nullptr, "    ", 1)) return 0;
  std::vector<uint8_t> header(1212, 0);
  StoreU16LE(header.data(), count);
  StoreU16LE(header.data() + 2 * kHdrTitleStore, 4);
  StoreU16LE(header.data() + 2 * HdrStructureGroup(0), 2);
  StoreU16LE(header.data() + 2 * HdrPropertyGroup(0), 3);
  StoreU16LE(header.data() + 2 * kHdrTitleHash, 5);
  Put(1, 1, header.data(), header.size());
  Put(2, 36, s, a);
  Put(3, 37, p, b);
  Put(4, 65535, t, tn);
  Put(5, 65535, t, tn);
  if (OpenWorld(kSlot) == 0) {
    uint32_t n = 0;
    for (int mode = 0; mode <= 9; ++mode) WalkNodes(MakeNodeId(kSlot, 1), mode, Count, &n);
    char title[64];
    for (uint32_t i = 0; i < 256; ++i) {
      NodeId id = MakeNodeId(kSlot, i);
      NodeGetTitle(id, title, sizeof title);
      for (uint32_t code : {0u, 1u, 4u, 5u, 7u, 9u, 10u, 0x1000102u, 0x20B0780u, 0x3010008u, 0x4040002u, 0x4FF0002u})
        NodeGetAttr(id, code), NodeSetAttr(id, code, 0xFF);
      int32_t r[4];
      NodeGetBounds(id, r);
      NodeGetRectProp(id, 21, r);
      NodeChildPosition(id);
      NodePrevSibling(id);
      NodeOwningContainer(id);
      uint32_t length = 0;
      if (NodeLock(id, static_cast<uint16_t>(i), &length)) NodeUnlock(id, 0, 0);
      ResolveLibraryRef(id);
    }
    int unique;
    FindNodeByTitle(kSlot, "a", 0, &unique);
    NodeSetPropData(MakeNodeId(kSlot, 3), 40, "hello", 5);
    NodeSetPropData(MakeNodeId(kSlot, 3), 40, nullptr, 0);
    CloseWorld(kSlot);
  } else {
    CloseRecordFile(kSlot);
  }
  // The conversion on a copy of the property group, both ways.
  std::vector<uint8_t> copy(p, p + b);
  SetSwapFlag(1);
  SwapPropertyGroup(copy.data(), static_cast<uint32_t>(copy.size()), 1);
  SwapPropertyGroup(copy.data(), static_cast<uint32_t>(copy.size()), 0);
  SetSwapFlag(0);
  return 0;
}
