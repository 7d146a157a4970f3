// Property-block readers and writers on arbitrary bytes: nothing may read or write past the block
// (AddressSanitizer watches an exactly sized block), and a write that succeeds leaves a block that
// walks to its terminator and holds what was written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/mgroup.h"

namespace {

// Reads every byte of the reported length, so a length running past the block is caught, and flips
// the low bit of the first byte to exercise changes made in place. Tag 0x7777 alone returns 0.
int Touch(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t* changed) {
  auto* sum = static_cast<uint32_t*>(context);
  for (uint32_t i = 0; i < length; ++i) *sum += data[i];
  if (length) {
    data[0] ^= 1;
    *changed = 1;
  }
  return tag != 0x7777;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 70000) return 0;
  MemHandle h = MemNewCopy(bytes, static_cast<int32_t>(size));
  if (!h) return 0;
  uint32_t n = static_cast<uint32_t>(MemSize(h));
  // Low byte first: input bytes 34 12 probe tag 0x1234.
  uint16_t probe = size >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 1;
  {
    MemLockGuard lock(h);
    void* p = lock.get();
    uint32_t used = PropBlockUsedSize(p, n);
    Check(used <= n);
    for (uint16_t tag : {probe, uint16_t(1), uint16_t(2), uint16_t(0xFFFF)}) {
      const uint8_t* e = PropFind(p, n, tag);
      uint32_t len = PropGetLength(p, n, tag);
      // The 4 is the entry's header before its data; an entry may end exactly at the block's end.
      if (e) Check(e + 4 + len <= static_cast<const uint8_t*>(p) + n);
      char s[16];
      uint8_t d[32];
      Check(PropGetString(p, n, tag, s, sizeof s) < sizeof s);
      Check(PropGetData(p, n, tag, d, sizeof d) <= sizeof d);
    }
    uint32_t sum = 0, changed = 0;
    PropEnumerate(p, n, Touch, &sum, &changed);
  }
  // Measured after Touch may have altered data and before PropSet may replace the block; 0 means
  // no walkable block.
  bool walkable = PropBlockUsedSize(MemDeref(h), n) != 0;
  const char value[] = "fuzzed value";
  // sizeof value is 13, so len runs from 1 to 12 and leaves out the NUL: size 25 gives 2.
  uint32_t len = 1 + (size % (sizeof value - 1));
  int set = PropSet(&h, 0x4242, value, len, size & 1);
  Check(set == 0 || walkable);
  if (set) {
    // PropSet takes the handle's address, so the size is read anew.
    uint32_t m = static_cast<uint32_t>(MemSize(h));
    MemLockGuard lock(h);
    Check(PropBlockUsedSize(lock.get(), m) != 0);
    uint8_t back[32];
    Check(PropGetData(lock.get(), m, 0x4242, back, sizeof back) == len);
    Check(std::memcmp(back, value, len) == 0);
  }
  int deleted = PropDelete(h, probe ? probe : 1);
  Check(deleted == 0 || walkable);
  MemFree(h);
  return 0;
}
