// What a movie host writes back: any bytes as the answers of the registration (operations 1 to 3) and of
// a movie's facts (operation 7) must give texts cut to their fields and terminated, a filter that fits its
// buffer, and movie facts read without going past the records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/dll_w.h"
#include "base/mem32_w.h"
#include "modules/hostedmovie.h"
#include "modules/moviehost.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_left = 0;

// Each answer takes the record's size in bytes and one byte more for the result; past the input every
// operation fails.
size_t RecordSize(uint32_t op) {
  switch (op) {
    case 1: return kXmoVersionRecordSize;
    case 2: return kXmoTypeRecordSize;
    case 3: return kXmoFileTypeRecordSize;
    case 7: return kXmoFactsSize;
    case 14: return 4;
    default: return 0;
  }
}

}  // namespace

extern "C" int16_t MovieHostFuzzEntry(void*, uint32_t op, uintptr_t parameter) {
  const size_t n = RecordSize(op);
  if (g_left < n + 1) return 1;
  if (n) std::memcpy(reinterpret_cast<uint8_t*>(parameter), g_data, n);
  const int16_t result = g_data[n] & 1;
  g_data += n + 1;
  g_left -= n + 1;
  return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_left = size;
  RegisterMovieHostTypes(nullptr, MovieHostFuzzEntry);
  for (int32_t i = 0; i < MovieHostCount(); ++i) {
    const MovieHostRecord* r = MovieHostAt(i);
    if (strnlen(r->typeName, kMovieHostNameSize) >= kMovieHostNameSize) std::abort();
    if (strnlen(r->fileType, kMovieHostFileTypeSize) >= kMovieHostFileTypeSize) std::abort();
  }
  char filter[64];
  std::memset(filter, 0x55, sizeof filter);
  BuildMovieFileFilter(filter, 60);
  if (strnlen(filter, 60) >= 60 || filter[60] != 0x55) std::abort();
  FreeMovieHostTable();

  // A movie's facts and frame through an instance bound to the scripted entry.
  DllBoundEntry entry;
  entry.address = reinterpret_cast<plat::FARPROC>(&MovieHostFuzzEntry);
  const MemHandle block = MemAlloc(sizeof(HostedMovieInstance), kMemMovableZero);
  if (!block) return 0;
  auto* instance = new (MemLock(block)) HostedMovieInstance();
  instance->entry = &entry;
  MemUnlock(block);
  alignas(8) uint8_t record[256] = {};
  std::memcpy(record + kHmInstance, &block, 4);
  uint8_t facts[kHostedDescriptionSize + 2];
  std::memset(facts, 0x55, sizeof facts);
  GetHostedMovieRect(record, facts);
  if (facts[kHostedDescriptionSize] != 0x55) std::abort();
  HostedMovieGetFrame(record);
  MemFree(block);
  return 0;
}
