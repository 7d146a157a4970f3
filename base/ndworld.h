// The world table's entries, shared by the node store's modules (the public interface is base/node.h).
// The table lives only in memory, so an entry is a host structure.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "base/node.h"
#include "base/wbs.h"

struct WorldEntry {
  MemHandle structure_groups = 0;  // 128 u32 handles, locked while the world is open
  MemHandle property_groups = 0;   // 128 u32 handles
  MemHandle node_flags = 0;        // per-node flags table (8 bytes a node); never attached
  MemHandle link_name_index = 0;   // u32 per node, loaded on demand
  MemHandle header = 0;            // record 1, locked while the world is open
  ByteArray titles{};
  ByteArray link_names{};
  uint16_t flags = 0;
  MemHandle title_hash = 0;
  MemHandle high_titles = 0;       // IdSet
  MemHandle pending_titles = 0;    // IdSet
  // Host side.
  uint8_t* header_data = nullptr;
  uint32_t* structure_handles = nullptr;
  uint32_t* property_handles = nullptr;
  uint32_t title_hash_record = 0;  // record ids held, released at close
  uint32_t titles_record = 0;
  uint32_t link_names_record = 0;
  uint32_t link_index_record = 0;
  uint32_t high_record = 0;
  uint32_t pending_record = 0;
  bool titles_attached = false;
  bool pending_checked = false;
};

// The entry of world 1 to 25 when the table exists (open or not), else null.
WorldEntry* WorldAt(uint16_t world);
// The entry of an open world, else null.
WorldEntry* OpenWorldAt(uint16_t world);
// The record calls of the node store (the record manager's names clash with the display's headers, so
// the modules that talk to later subsystems reach records through these).
inline uint32_t WorldRecordId(uint16_t world, uint32_t number) { return static_cast<uint32_t>(world) << 16 | (number & 0xFFFF); }
MemHandle WorldGetRecord(uint32_t id);
void WorldReleaseRecord(uint32_t id, int discard);
int WorldWriteRecord(uint32_t id, uint16_t type, MemHandle block, uint32_t size);
void WorldCloseRecordFile(uint16_t world);
int WorldFlushRecordFile(uint16_t world);
void RegisterPropertyGroupSwap();
// Gets a record and checks that it holds at least min_size bytes; gives its handle, 0 otherwise
// (the record released again).
MemHandle GetWorldRecord(uint32_t id, uint32_t min_size);
// Closes the world but leaves its record file open.
void CloseWorldKeepFile(uint16_t world);
// Releases what the title store holds (the store module).
void DetachTitleStore(uint16_t world);
