/*
 * Keeps the table of open worlds and converts the byte order of their property groups. OpenWorld
 * fetches record 1 as the header, sets up two arrays of group handles and tests the root node; the
 * node store then fills those arrays on demand, finding each group's record number in the header.
 * Closing runs the other way and needs the header until the groups are released. The table must be
 * allocated before a world is opened, and that step also registers the conversion that records of
 * the property group type go through.
 */
#include "base/ndworld.h"

#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/charmap.h"
#include "base/clib.h"
#include "base/mgroup.h"
#include "modules/services.h"
#include "base/swap.h"
#include "display/services.h"
#include "engine/services.h"
#include "text/services.h"

namespace {

// Indexed directly by world number; entry 0 is never handed out.
WorldEntry* g_worlds = nullptr;

uint32_t NodeCountForSwap(uint16_t slot) { return WorldNodeCount(slot); }

// The character-map options of the running piece: property 62 of its first node.
uint32_t ReadPieceCharMapOptions(void* buffer, uint32_t size) {
  // Cleared first, so the options read as zero when no piece is open or the property is missing.
  std::memset(buffer, 0, size);
  const uint16_t piece = Engine().CurrentPieceFile;
  if (!OpenWorldAt(piece)) return 0;
  uint32_t length = 0;
  const uint8_t* block = NodePropRecord(MakeNodeId(piece, 1), &length);
  return block ? PropGetData(block, length, kCharMapOptionsProperty, buffer, size) : 0;
}

bool IsRunningPiece(uint16_t world) { return world && Engine().CurrentPieceFile == world; }

// Zeroing the id afterwards keeps a second call from releasing the same record again.
void ReleaseIf(uint32_t* id) {
  if (*id) WorldReleaseRecord(*id, 0);
  *id = 0;
}

}  // namespace

NodeStoreHooks& NodeHooks() {
  static NodeStoreHooks hooks;
  return hooks;
}

WorldEntry* WorldAt(uint16_t world) {
  if (!g_worlds || world < 1 || world > kMaxWorld) return nullptr;
  return &g_worlds[world];
}

// Open means that the header is held and locked. OpenWorld sets both fields before it has
// finished, which is what lets its own root test go through the normal node calls.
WorldEntry* OpenWorldAt(uint16_t world) {
  WorldEntry* w = WorldAt(world);
  return w && w->header && w->header_data ? w : nullptr;
}

// A repeated call keeps the existing table and the worlds in it.
int WorldTableAlloc() {
  if (!g_worlds) g_worlds = new (std::nothrow) WorldEntry[kWorldEntries]();
  RegisterPropertyGroupSwap();
  RegisterSwapNodeCount(NodeCountForSwap);
  CharMapSettings.read_options = ReadPieceCharMapOptions;
  return g_worlds ? 1 : 0;
}

void WorldTableFree() {
  if (!g_worlds) return;
  // Worlds are closed while the table still exists, because closing looks each one up in it.
  for (uint16_t w = 1; w <= kMaxWorld; ++w)
    if (OpenWorldAt(w)) CloseWorld(w);
  delete[] g_worlds;
  g_worlds = nullptr;
}

int WorldIsOpen(uint16_t world) { return OpenWorldAt(world) ? 1 : 0; }

uint16_t WorldFlags(uint16_t world) {
  WorldEntry* w = WorldAt(world);
  return w ? w->flags : 0;
}
int WorldFlag8(uint16_t world) { return (WorldFlags(world) & kWorldFlagLibrary) ? 1 : 0; }
void SetWorldFlag8(uint16_t world, int flag) {
  if (WorldEntry* w = WorldAt(world))
    w->flags = static_cast<uint16_t>(flag ? (w->flags | kWorldFlagLibrary) : (w->flags & ~kWorldFlagLibrary));
}
int WorldFlag4(uint16_t world) { return (WorldFlags(world) & 4) ? 1 : 0; }
void ClearWorldFlag1(uint16_t world) {
  if (WorldEntry* w = WorldAt(world)) w->flags = static_cast<uint16_t>(w->flags & ~1u);
}

// Overwrites the entry without releasing anything, so the handles and records it names must have
// been dealt with before.
void ClearWorldEntry(uint16_t world) {
  if (WorldEntry* w = WorldAt(world)) *w = WorldEntry{};
}

// A closed world and a word out of range both read as 0, which callers take as no record or no
// nodes.
uint16_t WorldHeaderWord(uint16_t world, uint32_t word) {
  WorldEntry* w = OpenWorldAt(world);
  if (!w || word >= kHeaderWords) return 0;
  return LoadU16LE(w->header_data + 2 * word);
}

// Changes the header in memory only; nothing is written to the file here.
void SetWorldHeaderWord(uint16_t world, uint32_t word, uint16_t value) {
  WorldEntry* w = OpenWorldAt(world);
  if (w && word < kHeaderWords) StoreU16LE(w->header_data + 2 * word, value);
}

// Joins the world and the number into one id: number 7 in world 3 gives 0x00030007. Zero is kept
// apart, since joining it would give a nonzero id for no record.
uint32_t WorldHeaderRecord(uint16_t world, uint32_t word) {
  uint16_t n = WorldHeaderWord(world, word);
  return n ? WorldRecordId(world, n) : 0;
}

uint32_t WorldNodeCount(uint16_t world) { return WorldHeaderWord(world, kHdrNodeCount); }

// Gives 0 on success. A failure after the header was fetched releases what was taken and clears
// the entry, but leaves the record file open for the caller to close.
int OpenWorld(uint16_t world) {
  WorldEntry* w = WorldAt(world);
  if (!w) return 8;
  *w = WorldEntry{};
  const uint32_t header_id = WorldRecordId(world, 1);
  MemHandle header = WorldGetRecord(header_id);
  if (!header) return 5002;
  int32_t size = MemSize(header);
  // A short header record is grown and its new tail zeroed, so header words it never held read as
  // absent. Without this WorldHeaderWord could read past the block.
  if (size < static_cast<int32_t>(kHeaderRecordSize)) {
    int32_t old = size < 0 ? 0 : size;
    if (!MemReAlloc(header, kHeaderRecordSize, 0)) {
      WorldReleaseRecord(header_id, 0);
      return 8;
    }
    if (uint8_t* p = static_cast<uint8_t*>(MemLock(header))) {
      std::memset(p + old, 0, kHeaderRecordSize - static_cast<uint32_t>(old));
      MemUnlock(header);
    }
  }
  w->header = header;
  w->header_data = static_cast<uint8_t*>(MemLock(header));
  w->structure_groups = MemAlloc(4 * kGroupsPerWorld, 0);
  w->property_groups = MemAlloc(4 * kGroupsPerWorld, 0);
  bool ok = w->header_data && w->structure_groups && w->property_groups;
  if (ok) {
    w->structure_handles = static_cast<uint32_t*>(MemLock(w->structure_groups));
    w->property_handles = static_cast<uint32_t*>(MemLock(w->property_groups));
    ok = w->structure_handles && w->property_handles;
    if (ok) {
      // Zero marks a group as not loaded. This must happen before the root test, which already
      // looks into the array.
      std::memset(w->structure_handles, 0, 4 * kGroupsPerWorld);
      std::memset(w->property_handles, 0, 4 * kGroupsPerWorld);
    }
  }
  // A world is accepted only if node 1 has a type. The test loads and locks structure group 0,
  // which the failure path has to undo.
  if (ok) ok = (NodeGetType(MakeNodeId(world, 1)) != 0);
  if (!ok) {
    // Release whatever group 0 loaded for the root test.
    if (w->structure_handles && w->structure_handles[0]) {
      MemUnlock(w->structure_handles[0]);
      // The group's record number comes from the header, so the group goes before the header is
      // unlocked.
      WorldReleaseRecord(WorldRecordId(world, WorldHeaderWord(world, HdrStructureGroup(0))), 0);
    }
    if (w->structure_groups) {
      // The array's lock is dropped only if it was obtained; the pointer tells whether it was.
      if (w->structure_handles) MemUnlock(w->structure_groups);
      MemFree(w->structure_groups);
    }
    if (w->property_groups) {
      if (w->property_handles) MemUnlock(w->property_groups);
      MemFree(w->property_groups);
    }
    if (w->header_data) MemUnlock(header);
    WorldReleaseRecord(header_id, 0);
    *w = WorldEntry{};
    return 8;
  }
  AttachLibraryLinks(world);
  if (Text().LoadFileStyles) {
    int32_t e = Text().LoadFileStyles(world);
    if (e) {
      // By now the entry is complete, so the ordinary close can do the unwinding.
      CloseWorldKeepFile(world);
      return e;
    }
  }
  if (Display().LoadFileCursors) Display().LoadFileCursors(world);
  if (Display().LoadSystemButtonStyles) Display().LoadSystemButtonStyles(world, 0);
  AttachTitleStore(world);
  if (IsRunningPiece(world) && NodeHooks().load_variable_hash) NodeHooks().load_variable_hash(world);
  return 0;
}

// Releases everything the entry holds, in an order that leaves the header for last among the
// records whose numbers are looked up in it.
void CloseWorldKeepFile(uint16_t world) {
  WorldEntry* w = OpenWorldAt(world);
  if (!w) return;
  for (uint32_t g = 0; g < kGroupsPerWorld; ++g) {
    if (uint32_t h = w->structure_handles[g]) {
      // Structure groups carry the lock taken at load time. Property groups have none of their
      // own, so the line for them only releases.
      MemUnlock(h);
      WorldReleaseRecord(WorldRecordId(world, WorldHeaderWord(world, HdrStructureGroup(g))), 0);
    }
    if (w->property_handles[g]) WorldReleaseRecord(WorldRecordId(world, WorldHeaderWord(world, HdrPropertyGroup(g))), 0);
  }
  DetachLibraryLinks(world);
  if (Text().FreeFileStyles) Text().FreeFileStyles(world);
  if (IsRunningPiece(world) && NodeHooks().drop_variable_hash) NodeHooks().drop_variable_hash(world);
  DetachTitleStore(world);
  ReleaseIf(&w->link_index_record);
  w->link_name_index = 0;
  MemUnlock(w->header);
  WorldReleaseRecord(WorldRecordId(world, 1), 0);
  MemUnlock(w->structure_groups);
  MemFree(w->structure_groups);
  MemUnlock(w->property_groups);
  MemFree(w->property_groups);
  *w = WorldEntry{};
}

// The flush comes first, while the groups and their handles are still held.
void CloseWorld(uint16_t world) {
  // What the world wrote back (groups, media records) reaches a writable file before the file closes;
  // a read-only file keeps such records in memory for the run only.
  if (OpenWorldAt(world)) WorldFlushRecordFile(world);
  CloseWorldKeepFile(world);
  // This runs even if the world is not open, so it also closes the file left behind by a failed
  // OpenWorld.
  if (world >= 1 && world <= kMaxWorld) WorldCloseRecordFile(world);
}

// ---- byte order of property groups --------------------------------------------------------------

namespace {

// Converts fields of the given widths ('2', '4'; a trailing '*' repeats the last width to the end),
// never past length.
void SwapFields(uint8_t* d, uint32_t length, const char* widths) {
  uint32_t at = 0;
  char last = '2';
  for (const char* w = widths; *w; ++w) {
    if (*w == '*') {
      uint32_t step = last == '4' ? 4 : 2;
      while (at + step <= length) {
        if (step == 4) SwapU32InPlace(d + at);
        else SwapU16InPlace(d + at);
        at += step;
      }
      return;
    }
    last = *w;
    uint32_t step = *w == '4' ? 4 : 2;
    // The first field that does not fit ends the walk, so a cut-off property keeps its tail as
    // stored.
    if (at + step > length) return;
    if (step == 4) SwapU32InPlace(d + at);
    else SwapU16InPlace(d + at);
    at += step;
  }
}

// Picks the layout by tag. Tags without a case or range here are left as they are, and so is data
// whose subsystem has not installed its routine.
void SwapPropertyData(uint16_t tag, uint8_t* d, uint32_t length, uint32_t direction) {
  switch (tag) {
    case 5: case 6: case 7: case 8: case 9: case 50: case 51: case 52: case 61:
      return SwapFields(d, length, "4*");
    case 11: case 14: case 30: case 39:
      return SwapFields(d, length, "2*");
    case 12: return SwapFields(d, length, "224");
    case 13: case 16: case 21: return SwapFields(d, length, "44");
    case 26: case 31: case 60: case 62: case 79: case 80: return SwapFields(d, length, "4");
    case 28: return SwapFields(d, length, "24244222222242");
    case 32: return SwapFields(d, length, "2422");
    case 33: return SwapFields(d, length, "242222");
    case 35: return SwapFields(d, length, "224*");
    case 36: case 75: case 59: return SwapFields(d, length, "22");
    case 40: return SwapFields(d, length, "2");
    case 53: return SwapFields(d, length, "244");
    case 84: return SwapFields(d, length, "442");
    case 15:
      if (Display().SwapCurvePoints) Display().SwapCurvePoints(d, static_cast<int32_t>(length));
      return;
    case 17:
      if (Text().StoredTextSwap && length) Text().StoredTextSwap(d, static_cast<int32_t>(length), static_cast<int32_t>(direction));
      return;
    case 77: case 78:
      if (Modules().SwapEventResponseData)
        Modules().SwapEventResponseData(tag, d, static_cast<int32_t>(length), static_cast<int32_t>(direction), tag);
      return;
    case 86: SwapTaggedItemsByKind(d, length, 6, direction); return;
    case 87: SwapTaggedItemsByKind(d, length, 11, direction); return;
    case 88: SwapTaggedItemsByKind(d, length, 0, direction); return;
    default: break;
  }
  // Whole tag ranges share a format: 1000 to 2999 goes to the compiled code hook and 3000 to 4999
  // to the trigger routine.
  if (tag >= 1000 && tag <= 2999) {
    if (NodeHooks().swap_compiled_code) NodeHooks().swap_compiled_code(d, length, direction);
  } else if (tag >= 3000 && tag <= 4999) {
    if (Engine().SwapTriggerData) Engine().SwapTriggerData(d, static_cast<int32_t>(length), static_cast<int32_t>(direction));
  }
}

// One slot's properties within [start, end): the tagged-item walk of every record type.
int SwapPropertyRecord(uint8_t* block, uint32_t start, uint32_t end, uint32_t direction) {
  return SwapTaggedItems(
      block + start, direction,
      [](uint16_t tag, uint8_t* data, uint16_t length, uint32_t d, void*) { SwapPropertyData(tag, data, length, d); },
      nullptr, end - start);
}

}  // namespace

// Converts every slot's properties and then the offset table. Gives 0, or the last error met.
int SwapPropertyGroup(uint8_t* block, uint32_t size, uint32_t direction) {
  if (!block || size < 4) return 5000;
  // Only direction 1 with swapping on meets the offsets in foreign order; otherwise they can be
  // used as they stand. For example, the bytes 00 00 04 04 load as 0x04040000 and swap to 1028, a
  // table of 257 entries for 256 slots.
  const bool foreign = direction == 1 && IsSwapOn();
  uint32_t table = foreign ? ByteSwap32(LoadU32LE(block)) : LoadU32LE(block);
  if (table < 4 || table % 4 || table > size) return 5000;
  const uint32_t entries = table / 4;
  auto entry = [&](uint32_t i) {
    uint32_t v = LoadU32LE(block + 4 * i);
    return foreign ? ByteSwap32(v) : v;
  };
  // Read the offsets in this machine's order before anything is converted.
  int result = 0;
  for (uint32_t s = 0; s + 1 < entries; ++s) {
    uint32_t a = entry(s), b = entry(s + 1);
    if (a < table || a > b || b > size) {
      // A bad slot is reported but skipped, so the remaining slots still get converted.
      result = 5000;
      continue;
    }
    if (b - a >= 2)
      if (int e = SwapPropertyRecord(block, a, b, direction)) result = e;
  }
  // The table goes last because entry() expects it in its incoming order; converted earlier, the
  // offsets would be misread.
  SwapU32Array(block, entries);
  return result;
}
