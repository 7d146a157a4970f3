/*
 * Keeps two 16-bit flag words per icon of the open piece in one locked memory block, and answers
 * the module state messages that create, save, restore and drop it. Start copies the piece's
 * prepared record or, failing that, computes the words from the icons; Restore loads a saved copy.
 * Both hand the result to Adopt, which replaces the previous block. Readers then reach the words
 * by icon index through IconExecFlags, which gives null while no block is held.
 */
#include "engine/exdata.h"

#include <cstring>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/ndworld.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/records.h"

namespace {

constexpr int32_t kNoMemory = 8;
constexpr int32_t kWrongSize = 5001;

MemHandle g_block = 0;
uint8_t* g_bytes = nullptr;  // the block stays locked while it exists
uint32_t g_size = 0;
// The user record that holds the saved block. Forget leaves it alone, since Discard still needs
// the number after the block is gone.
uint16_t g_record = 0;

void Forget() {
  if (g_block) {
    MemUnlock(g_block);
    MemFree(g_block);
  }
  g_block = 0;
  g_bytes = nullptr;
  g_size = 0;
}

// Takes a block over as the flags block.
void Adopt(MemHandle block, uint32_t size) {
  // The old block is freed first, so the one passed in must not be the block already held.
  Forget();
  g_block = block;
  g_size = size;
  g_bytes = static_cast<uint8_t*>(MemLock(block));
}

// A block is a flags block when its header is 1 and it has an entry for every icon of the piece, so
// that no icon index can read past it.
bool HoldsEveryIcon(const uint8_t* bytes, uint32_t size, uint32_t nodes) {
  // The size test comes first, so the header read stays inside the block and size - 4 cannot wrap.
  // For 10 nodes the smallest size that passes is 44: (44 - 4) / 4 = 10.
  return size >= 4 && LoadU32LE(bytes) == kExecFlagsHeader && (size - 4) / 4 >= nodes;
}

uint32_t PieceNodeCount() { return WorldNodeCount(Engine().CurrentPieceFile); }

// The piece's prepared flags record, copied, when it is one.
bool TakePrepared() {
  const uint16_t world = Engine().CurrentPieceFile;
  const uint16_t number = world ? WorldHeaderWord(world, kHdrPreparedFlags) : 0;
  if (!number) return false;
  const RecordId id = WorldRecordId(world, number);
  MemHandle held = GetRecord(id);
  if (!held) return false;
  const uint32_t size = RecordSize(id, 1);
  const auto* bytes = static_cast<const uint8_t*>(MemLock(held));
  MemHandle copy = 0;
  if (HoldsEveryIcon(bytes, size, PieceNodeCount())) {
    // A copy is needed because the record is released below, while the flags must outlive it and
    // change during the run.
    copy = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
    if (copy) {
      std::memcpy(MemLock(copy), bytes, size);
      MemUnlock(copy);
    }
  }
  MemUnlock(held);
  ReleaseRecord(id, 0);
  if (!copy) return false;
  Adopt(copy, size);
  return true;
}

struct BuildWalk {
  uint8_t* bytes;
  uint32_t entries;
};

// Index 3 has word A at byte 16 and word B at byte 18. An icon to which none of the tests below
// applies gets A = 0x1800 (started, not yet taken) and B = 0.
int InitialiseEntry(NodeId node, void* user) {
  auto* walk = static_cast<BuildWalk*>(user);
  const uint32_t index = NodeIndex(node);
  if (index >= walk->entries) return 1;
  uint16_t a = kExecAStarted | kExecANotTaken, b = 0;
  const uint32_t type = NodeGetType(node);
  if ((type == kNodeDisplay || type == kNodeInteraction || type == kNodeMovie || type == kNodeSprite) &&
      NodeGetAttr(node, 0x20306c0))
    a |= kExecAOptionShown;
  if (NodeParentIsInteraction(node)) a |= static_cast<uint16_t>((NodeGetAttr(node, 0x1000430) & 3) << kExecABranchShift);
  if (type == kNodeInteraction && NodeGetAttr(node, 0x2080001)) b |= kExecBTracked;
  StoreU16LE(walk->bytes + 4 + 4 * index, a);
  StoreU16LE(walk->bytes + 6 + 4 * index, b);
  return 1;
}

bool BuildFromIcons() {
  const uint32_t nodes = PieceNodeCount();
  const uint32_t size = 4 + 4 * nodes;
  MemHandle block = MemAlloc(static_cast<int32_t>(size), kMemMovableZero);
  if (!block) return false;
  Adopt(block, size);
  StoreU32LE(g_bytes, kExecFlagsHeader);
  const uint16_t world = Engine().CurrentPieceFile;
  if (world && nodes > 1) {
    BuildWalk walk{g_bytes, nodes};
    WalkNodes(MakeNodeId(world, 1), 1, InitialiseEntry, &walk);
  }
  return true;
}

// Record number at byte 0, zeros at 2, size at 6; Restore reads back the first and the last.
void WriteBlock(uint8_t* block) {
  StoreU16LE(block, g_record);
  StoreU32LE(block + 2, 0);
  StoreU32LE(block + 6, g_size);
}

int32_t Start(ModuleStateMessage* m) {
  Forget();
  if (!TakePrepared() && !BuildFromIcons()) return kNoMemory;
  m->blockSize = kExecFlagsBlockSize;
  g_record = NewUserRecordId();
  if (!g_record) return kNoMemory;
  return StoreUserRecordBytes(g_record, g_bytes, static_cast<int32_t>(g_size));
}

// The held block and record number are replaced only after the copy passes, so a failed restore
// leaves both as they were.
int32_t Restore(ModuleStateMessage* m) {
  if (m->blockSize != kExecFlagsBlockSize || !m->block) return kWrongSize;
  const uint16_t record = LoadU16LE(m->block);
  const uint32_t saved_size = LoadU32LE(m->block + 6);
  MemHandle copy = 0;
  int32_t size = 0;
  if (const int32_t e = LoadUserRecordCopy(record, &copy, &size)) return e;
  // The saved size, the record and the piece must agree, or an index could reach past the block.
  const auto* bytes = static_cast<const uint8_t*>(MemLock(copy));
  const bool fits = static_cast<uint32_t>(size) == saved_size && HoldsEveryIcon(bytes, saved_size, PieceNodeCount());
  MemUnlock(copy);
  if (!fits) {
    MemFree(copy);
    return kWrongSize;
  }
  Adopt(copy, saved_size);
  g_record = record;
  return 0;
}

}  // namespace

int32_t ExecFlagsStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      return Start(m);
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      if (!g_bytes || !m->block || m->blockSize < kExecFlagsBlockSize) return kNoMemory;
      WriteBlock(m->block);
      return StoreUserRecordBytes(g_record, g_bytes, static_cast<int32_t>(g_size));
    case kModuleStateEnd:
      Forget();
      g_record = 0;
      return 0;
    // Unlike End, which keeps the saved user record, Discard removes it too.
    case kModuleStateDiscard:
      Forget();
      RemoveUserRecord(g_record);
      g_record = 0;
      return 0;
    default:
      return 0;
  }
}

// With a 44-byte block index 9 ends at 8 + 36 = 44 and passes; index 10 would need 48 and gives
// null. The 64-bit sum keeps a huge index from wrapping past the test. The pointer holds until the
// block is replaced or forgotten.
uint16_t* IconExecFlags(uint32_t iconIndex) {
  if (!g_bytes || 8 + 4 * static_cast<uint64_t>(iconIndex) > g_size) return nullptr;
  // The words lie at even offsets of a block the heap aligns.
  return reinterpret_cast<uint16_t*>(g_bytes + 4 + 4 * iconIndex);
}

bool ExecFlagB(uint32_t icon, uint16_t bit) {
  const uint16_t* f = IconExecFlags(NodeIndex(icon));
  return f && (f[1] & bit);
}

void SetExecFlagB(uint32_t icon, uint16_t bit, bool on) {
  if (uint16_t* f = IconExecFlags(NodeIndex(icon))) f[1] = static_cast<uint16_t>(on ? f[1] | bit : f[1] & ~bit);
}

uint32_t ExecFlagsCount() { return g_size >= 4 ? (g_size - 4) / 4 : 0; }
