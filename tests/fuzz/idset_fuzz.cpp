// Id sets and byte arrays over arbitrary stored bytes: every operation stays inside the block and the
// sets keep their own rules (a sorted set stays sorted, counts stay within the block).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/set.h"
#include "base/wbs.h"

namespace {

// Each test gets its own copy, because the operations change the block and the fuzzer's input must
// stay as it is.
MemHandle BlockOf(const uint8_t* data, size_t size) {
  MemHandle h = MemAlloc(static_cast<int32_t>(size), kMemMovable);
  if (h && size) std::memcpy(MemDeref(h), data, size);
  return h;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void ShortSet(const uint8_t* data, size_t size) {
  MemHandle s = BlockOf(data, size);
  if (!s) return;
  int32_t n = SetCount(s);
  // Ids take 2 bytes each after 2 bytes of overhead, whatever count the bytes claim: a 7-byte
  // block allows at most 2 ids. Below 2 bytes only a count of 0 passes.
  Check(n >= 0 && 2 * n + 2 <= (MemSize(s) < 2 ? 2 : MemSize(s)));
  uint16_t probe = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
  SetContains(s, probe);
  // Positions start at 1, so 0 and n + 1 probe just outside both ends.
  for (int32_t p = 0; p <= n + 1; ++p) SetItemAt(s, static_cast<uint32_t>(p));
  SetForEach(s, 0, [](uint16_t id, void*) { return id & 1; }, nullptr);
  SetSort(s, nullptr);
  for (int32_t p = 1; p < SetCount(s); ++p) {
    // The order is signed: 0xFFFF counts as -1 and comes before 1.
    Check(static_cast<int16_t>(SetItemAt(s, p)) <= static_cast<int16_t>(SetItemAt(s, p + 1)));
  }
  SetFindSorted(s, kSetFindOrInsert, probe, nullptr);
  // The insert may fail only because the set is full; otherwise the probe must now be found.
  Check(SetFindSorted(s, kSetFind, probe, nullptr) != 0 || SetCount(s) == kSetMaxIds);
  SetFindSorted(s, kSetFindAndRemove, probe, nullptr);
  MemHandle copy = SetDuplicate(s);
  // The copy holds the same ids, so the removal has every entry to deal with.
  SetRemoveAll(s, copy);
  SetAdd(s, probe);
  SetInsertAt(s, 1, probe);
  SetFree(copy);
  SetFree(s);
}

void LongSet(const uint8_t* data, size_t size) {
  MemHandle s = BlockOf(data, size);
  if (!s) return;
  // The top byte is widened to unsigned first, since shifting 128 or more by 24 would overflow an
  // int.
  uint32_t probe = size >= 4 ? static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24) : 0;
  int32_t n = SetCount(s);
  for (int32_t p = 0; p <= n + 1; ++p) LongSetItemAt(s, static_cast<uint32_t>(p));
  LongSetContains(s, probe);
  LongSetForEach(s, 1, [](uint32_t id, void*) { return id & 1 ? 1 : 0; }, nullptr);
  LongSetRemove(s, probe);
  LongSetAdd(s, probe);
  LongSetInsertAt(s, 2, probe);
  // Gives positions 1 to 64, which may lie past the count.
  LongSetSetAt(s, probe % 64 + 1, probe);
  Check(LongSetByteSize(s) <= MemSize(s));
  SetFree(s);
}

void Bytes(const uint8_t* data, size_t size) {
  MemHandle h = BlockOf(data, size);
  if (!h) return;
  ByteArray a;
  ByteArrayAttach(&a, h);
  uint32_t used = ByteArrayUsedLength(&a);
  Check(used <= static_cast<uint32_t>(MemSize(h)));
  char buffer[32];
  // Byte pairs serve as offsets up to 65535, so many point past the block; at most 32 are tried.
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
    ByteArrayReadString(&a, data[i] | data[i + 1] << 8, buffer, sizeof buffer);
    Check(std::strlen(buffer) < sizeof buffer);
  }
  uint8_t* p = nullptr;
  uint32_t length = ByteArrayData(&a, 0, &p);
  if (p) {
    // Volatile keeps the compiler from dropping the loop, so each byte of the reported length is
    // really read.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = sum + p[i];
    ByteArrayUnlock(&a);
  }
  uint32_t at = ByteArrayAppendString(&a, "probe", size ? data[0] : 0);
  // An offset of 0 means nothing was appended; any other must read back the same text.
  if (at) {
    ByteArrayReadString(&a, at, buffer, sizeof buffer);
    Check(std::strcmp(buffer, "probe") == 0);
  }
  ByteArrayReplace(&a, size > 1 ? data[1] : 0, size > 2 ? data[2] : 0, size > 3 ? data[3] : 0);
  // Frees the block through the array it was attached to, so h is not freed separately.
  ByteArrayFree(&a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  ShortSet(data, size);
  LongSet(data, size);
  Bytes(data, size);
  return 0;
}
