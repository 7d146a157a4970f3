// A built piece whose header record is arbitrary bytes (and, past the usual 1212 bytes, one more record
// of arbitrary bytes that the header may name): opening the world attaches the library-link table, the
// link names and the stored library list and the title store wherever the header points; walking the
// nodes, reading titles, links, link names and chunk lists, and closing again may neither read nor write
// outside a record (AddressSanitizer watches exactly sized blocks), nor keep a record loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/chunk.h"
#include "base/clib.h"
#include "base/cllibs.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "base/record.h"
#include "tests/fuzz/support/sample_piece.h"
#include "tests/fuzz/support/scratch.h"

namespace {

constexpr uint16_t kSlot = kSlotNetworkStore;
constexpr uint16_t kExtraRecord = 250;
constexpr size_t kHeaderSize = 1212;

void Put(uint16_t number, uint16_t type, const uint8_t* data, size_t size) {
  fuzzsupport::PutRecord(kSlot, number, type, data, size);
}

int Count(NodeId, void* u) {
  ++*static_cast<uint32_t*>(u);
  return 1;
}

void Chunks(NodeId id) {
  MemHandle list = NodeGetChunkList(id);
  if (!list) return;
  uint32_t n = ChunkCount(list);
  for (uint32_t i = 0; i <= n + 1 && i < 8; ++i) {
    ChunkSize(list, i);
    if (MemHandle h = ChunkGet(list, i)) {
      volatile uint8_t b = MemSize(h) > 0 ? static_cast<const uint8_t*>(MemDeref(h))[0] : 0;
      (void)b;
      ChunkRelease(list, i);
    }
  }
  ChunkListTotalSize(list, 0);
  ChunkListTotalSize(list, 1);
  ChunkListFree(list);
  NodeContentSize(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const auto& piece = fuzzsupport::SamplePiece();
  if (piece.empty()) std::abort();
  if (size > 1 << 16) return 0;
  LibraryLinksShutdown();
  LibraryLinksInit();
  if (OpenRecordFile(nullptr, kSlot, 19, nullptr, "    ", 1)) return 0;
  for (const fuzzsupport::Record& r : piece)
    if (r.number != 1) Put(r.number, r.type, r.bytes.data(), r.bytes.size());
  Put(1, 1, bytes, size < kHeaderSize ? size : kHeaderSize);
  if (size > kHeaderSize) Put(kExtraRecord, 65535, bytes + kHeaderSize, size - kHeaderSize);
  if (OpenWorld(kSlot) == 0) {
    uint32_t n = 0;
    for (int mode = 0; mode <= 9; ++mode) WalkNodes(MakeNodeId(kSlot, 1), mode, Count, &n);
    uint32_t nodes = WorldNodeCount(kSlot);
    char title[64];
    for (uint32_t i = 0; i < nodes && i < 300; ++i) {
      NodeId id = MakeNodeId(kSlot, i);
      NodeGetTitle(id, title, static_cast<int>(1 + i % sizeof title));
      Chunks(id);
      NodeLibraryLinkIndex(id);
      ResolveLibraryRef(id);
      LibraryRefOrZero(id);
      ResolveLibraryRefTarget(id);
    }
    for (const char* t : {"Intro", "question", "Linked", ""}) {
      int unique = 0;
      FindNodeByTitle(kSlot, t, 0, &unique);
    }
    char name[64];
    uint32_t links = LibraryLinkCount(kSlot);
    for (uint32_t i = 0; i <= links + 1 && i < 300; ++i) {
      if (uint8_t* l = LibraryLinkRecord(kSlot, i)) {
        volatile uint8_t b = l[15];
        (void)b;
      }
      LibraryLinkName(kSlot, i, name, static_cast<int>(1 + i % sizeof name));
      LibraryLinkTarget(kSlot, i);
    }
    for (uint16_t e = 0; e <= OpenLibraryCount() + 1; ++e) LibraryEntryName(e, name, sizeof name);
    CloseWorld(kSlot);
  } else {
    CloseRecordFile(kSlot);
  }
  if (RecordCacheBytes() != 0) std::abort();
  return 0;
}
