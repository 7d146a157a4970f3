// Chunk lists: a node's large content stored as numbered records of its file, named by the node's
// property 35. A chunk list is a LongIdSet whose entry 1 is the node's id (its high half the file) and
// whose later entries are the chunks' record numbers.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "base/node.h"

constexpr uint16_t kChunkListProperty = 35;

MemHandle NodeGetChunkList(NodeId id);
void NodeFreeChunkList(MemHandle list);
void ChunkListFree(MemHandle list);
uint32_t ChunkCount(MemHandle list);
uint32_t NodeChunkCount(MemHandle list);
uint32_t ChunkListFileSlot(MemHandle list);
uint16_t ChunkListFileId(MemHandle list);
uint32_t ChunkListByteSize(MemHandle list);
uint32_t ChunkListTotalSize(MemHandle list, int loaded);
uint32_t NodeContentSize(NodeId id);
uint32_t ChunkSize(MemHandle list, uint32_t i);
uint32_t NodeChunkSize(MemHandle list, uint32_t i);
MemHandle ChunkGet(MemHandle list, uint32_t i);
MemHandle NodeGetChunk(MemHandle list, uint32_t i);
void ChunkRelease(MemHandle list, uint32_t i);
void NodeReleaseChunk(MemHandle list, uint32_t i);
int ChunkPreload(MemHandle list, uint32_t i);
int NodeChunkPreload(MemHandle list, uint32_t i);
void ChunkListDiscard(MemHandle list);
void NodeDiscardChunks(NodeId id);
// Over the channel: preloads chunks first to last, one request per run of back-to-back file ranges
// (1, or 0 when a chunk is missing from the directory or an argument is 0); whether they have arrived.
int ChunkRangePreload(MemHandle list, uint32_t first, uint32_t last);
int ChunkRangeAvailable(MemHandle list, uint32_t first, uint32_t last);
