/*
 * Keeps the list of entered pages in memory and carries it across saved runs. PushPage adds at the
 * end, GoBackPage moves a position towards the front, and GetRecentPage counts from the end
 * without touching that position. The state handler creates, restores, saves and drops the list:
 * the pages go into a user record, while the count, position and record id go into the state
 * block. Pages are recorded only after a start or restore has marked the list present.
 */
#include "engine/pagehist.h"

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "engine/records.h"

namespace {

constexpr int32_t kWrongSize = 5001;

// Saved block: u32 handle (0 when stored), u32 byte size, u32 count, u32 capacity, u32 position,
// u16 record id.
constexpr size_t kByteSizeAt = 4, kCountAt = 8, kCapacityAt = 12, kPositionAt = 16, kRecordAt = 20;

struct History {
  bool present = false;  // the run state made or restored the list
  std::vector<uint32_t> pages;
  uint32_t position = 0;  // unsigned on purpose: one step back from 0 lies past every entry
  uint16_t record = 0;
};
History g_h;

// Gives a fixed 400 bytes whatever the count: 3 pages fill the first 12 and the other 388 stay
// zero.
std::vector<uint8_t> PageBytes() {
  std::vector<uint8_t> bytes(kPageHistoryBytes, 0);
  for (size_t k = 0; k < g_h.pages.size() && k < kPageHistoryCapacity; ++k) StoreU32LE(bytes.data() + 4 * k, g_h.pages[k]);
  return bytes;
}

int32_t Store() {
  const std::vector<uint8_t> bytes = PageBytes();
  return StoreUserRecordBytes(g_h.record, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads everything into locals and replaces the history in one last step, so a failed check leaves
// the old one as it was.
int32_t Restore(const ModuleStateMessage* m) {
  if (m->blockSize != kPageHistoryBlockSize || !m->block) return kWrongSize;
  const uint8_t* b = m->block;
  const uint32_t byteSize = LoadU32LE(b + kByteSizeAt), count = LoadU32LE(b + kCountAt);
  const uint32_t capacity = LoadU32LE(b + kCapacityAt), position = LoadU32LE(b + kPositionAt);
  const uint16_t record = LoadU16LE(b + kRecordAt);
  if (byteSize != kPageHistoryBytes || capacity != kPageHistoryCapacity || count > kPageHistoryCapacity) return kWrongSize;
  MemHandle copy = 0;
  int32_t size = 0;
  if (LoadUserRecordCopy(record, &copy, &size)) return kEngineErrNoMemory;
  std::vector<uint32_t> pages;
  if (static_cast<uint64_t>(size) < uint64_t{count} * 4 || MemSize(copy) < size) {
    MemFree(copy);
    return kWrongSize;
  }
  const auto* p = static_cast<const uint8_t*>(MemLock(copy));
  for (uint32_t k = 0; p && k < count; ++k) pages.push_back(LoadU32LE(p + 4 * k));
  MemUnlock(copy);
  MemFree(copy);
  g_h = History{true, std::move(pages), position, record};
  return 0;
}

int32_t Save(ModuleStateMessage* m) {
  if (!m->block || m->blockSize < kPageHistoryBlockSize) return kWrongSize;
  uint8_t* b = m->block;
  // Also leaves the handle field at offset 0 as zero, since nothing below writes it.
  std::memset(b, 0, kPageHistoryBlockSize);
  StoreU32LE(b + kByteSizeAt, kPageHistoryBytes);
  StoreU32LE(b + kCountAt, static_cast<uint32_t>(g_h.pages.size()));
  StoreU32LE(b + kCapacityAt, kPageHistoryCapacity);
  StoreU32LE(b + kPositionAt, g_h.position);
  StoreU16LE(b + kRecordAt, g_h.record);
  return g_h.present ? Store() : 0;
}

}  // namespace

// New pages go to the end even after going back: with A, B, C and Back at B, entering D gives A,
// B, C, D, and the next Back gives C.
int32_t PushPage(uint32_t page, bool throughHistory) {
  if (!g_h.present || throughHistory) return 0;
  std::vector<uint32_t>& pages = g_h.pages;
  if (!pages.empty() && pages.back() == page) {
    g_h.position = static_cast<uint32_t>(pages.size() - 1);
    return 0;
  }
  if (pages.size() >= kPageHistoryCapacity) {
    pages.erase(pages.begin());
    if (g_h.position) --g_h.position;
  }
  pages.push_back(page);
  g_h.position = static_cast<uint32_t>(pages.size() - 1);
  return 1;
}

uint32_t GetRecentPage(int32_t n) {
  if (n <= 0 || static_cast<size_t>(n) > g_h.pages.size()) return 0;
  return g_h.pages[g_h.pages.size() - static_cast<size_t>(n)];
}

// From A, B, C at position 2, three calls give B, A and 0. The third wraps the unsigned position
// to 4294967295, and further calls keep giving 0 until PushPage sets it again.
uint32_t GoBackPage() {
  if (g_h.pages.empty()) return 0;
  --g_h.position;
  if (g_h.position >= g_h.pages.size()) return 0;
  return g_h.pages[g_h.position];
}

void ClearPageHistory() {
  g_h.pages.clear();
  g_h.position = 0;
}

uint32_t PageHistoryCount() { return static_cast<uint32_t>(g_h.pages.size()); }

int32_t PageHistoryStateHandler(ModuleStateMessage* m) {
  switch (m->message) {
    case kModuleStateStart:
      g_h = History{};
      m->blockSize = kPageHistoryBlockSize;
      g_h.record = NewUserRecordId();
      if (!g_h.record) return kEngineErrNoMemory;
      g_h.present = true;
      // Writes the empty list at once, so the record has its full 400 bytes from the start.
      return Store();
    case kModuleStateRestore:
      return Restore(m);
    case kModuleStateSave:
      return Save(m);
    case kModuleStateEnd:
      // End forgets the list but leaves its record in the file; discard removes the record too,
      // and must do so before the reset loses its id.
      g_h = History{};
      return 0;
    case kModuleStateDiscard:
      if (g_h.record) RemoveUserRecord(g_h.record);
      g_h = History{};
      return 0;
    default:
      return 0;
  }
}
