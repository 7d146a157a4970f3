// Arbitrary bytes opened as a record file (from memory, read-only) and every record loaded: no read or
// write outside a block, no allocation of a size the file only claims, and the manager's tables stay
// sound (the cache is empty again once the file is closed).
#include <cstdint>
#include <cstdlib>

#include "base/fileio_w.h"
#include "base/fsp_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/record.h"
#include "base/rmdir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static bool ready = [] {
    MemInitLimits();
    MemoryBudget = 64u << 20;
    FileSpecPoolCreate();
    FileLayerInit();
    RecordTablesInit();
    return true;
  }();
  (void)ready;
  if (size < 2 || size > 1 << 20) return 0;
  // The first byte picks the type code asked for; the rest is the file.
  static const char* const kCodes[] = {"PCRS", "PLIB", "WSTU", "    "};
  const char* code = kCodes[bytes[0] & 3];
  auto* spec = new MemoryFileSpec();
  MemHandle block = MemNewCopy(bytes + 1, static_cast<int32_t>(size - 1));
  FileSpecSetMemoryData(spec, block, static_cast<uint32_t>(size - 1), static_cast<uint32_t>(size - 1));
  MemFree(block);
  if (OpenRecordFile(spec, 1, 0, nullptr, code, bytes[0] & 4) == 0) {
    RecordSlot* s = SlotFor(1);
    for (size_t k = 0; k < s->dir.size(); ++k) {
      RecordId id = MakeRecordId(1, s->dir[k].number);
      if (MemHandle h = GetRecord(id)) {
        volatile uint8_t sum = 0;
        uint32_t n = RecordSize(id, 1);
        const uint8_t* p = static_cast<const uint8_t*>(MemLock(h));
        for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
        MemUnlock(h);
        ReleaseRecord(id, 0);
      }
      s = SlotFor(1);
    }
    CloseRecordFile(1);
  }
  if (RecordCacheBytes() != 0) std::abort();
  FileSpecFree(spec);
  return 0;
}
