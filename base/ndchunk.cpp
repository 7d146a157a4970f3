// A node's chunk list from its property 35.
#include <algorithm>
#include <cstring>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/set.h"

// The caller owns the returned set and releases it with NodeFreeChunkList. A property shorter than
// 4 bytes gives an empty set, and 0 means no property or no set.
MemHandle NodeGetChunkList(NodeId id) {
  MemHandle data = NodeGetPropCopy(id, kChunkListProperty);
  if (!data) return 0;
  int32_t length = MemSize(data);
  MemHandle set = SetNew();
  if (set && length >= 4) {
    const uint8_t* p = static_cast<const uint8_t*>(MemLock(data));
    // The stored count must fit the property: the ids it claims beyond the data are dropped.
    int32_t count = std::clamp<int32_t>(LoadI16LE(p), 0, (length - 4) / 4 + 0);
    // For 16 bytes of data the clamp allows (16 - 4) / 4 = 3 ids; the last is read at offset 12
    // and ends exactly at 16.
    count = std::min<int32_t>(count, kLongSetMaxIds);
    // Position 1 is the node's own id. Stored ids are read from position 2, at offset 8, so bytes
    // 4 to 7 are not used.
    LongSetSetAt(set, 1, id);
    for (int32_t i = 2; i <= count; ++i)
      if (!LongSetSetAt(set, static_cast<uint32_t>(i), LoadU32LE(p + 4 * i))) break;
    if (count < 1) LongSetSetAt(set, 1, id);
    MemUnlock(data);
  }
  MemFree(data);
  return set;
}

void NodeFreeChunkList(MemHandle list) { SetFree(list); }
uint32_t NodeChunkCount(MemHandle list) { return ChunkCount(list); }
uint32_t NodeChunkSize(MemHandle list, uint32_t i) { return ChunkSize(list, i); }
MemHandle NodeGetChunk(MemHandle list, uint32_t i) { return ChunkGet(list, i); }
void NodeReleaseChunk(MemHandle list, uint32_t i) { ChunkRelease(list, i); }
int NodeChunkPreload(MemHandle list, uint32_t i) { return ChunkPreload(list, i); }

// Builds a list just for this sum and frees it; a node without a list counts as 0.
uint32_t NodeContentSize(NodeId id) {
  MemHandle list = NodeGetChunkList(id);
  if (!list) return 0;
  uint32_t n = ChunkListTotalSize(list, 0);
  ChunkListFree(list);
  return n;
}

void NodeDiscardChunks(NodeId id) {
  MemHandle list = NodeGetChunkList(id);
  ChunkListDiscard(list);
  ChunkListFree(list);
}
