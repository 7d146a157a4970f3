// Symbol-store blocks from arbitrary bytes: Attach must refuse what later operations could not walk
// safely, and lookups, reads and additions on an attached block stay inside it. A second store takes
// the bytes without Attach, so that the checks every operation makes on its own are exercised too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/byteio.h"
#include "base/hfile_w.h"

namespace {

int CompareFirstByte(const char* key, const uint8_t* record, uint32_t size, void*) {
  return size > 0 && record[0] == static_cast<uint8_t>(key[0]);
}

void Exercise(SymbolStore* s) {
  const char* keys[] = {"a", "b", "c", "alpha", "\xE9", "zz"};
  for (const char* key : keys) {
    uint32_t number = 0;
    SymbolStoreFind(s, key, 1, &number);
    SymbolStoreFind(s, key, 0, &number);
  }
  uint32_t count = s->block && MemSize(s->block) >= 20 ? LoadU32LE(static_cast<uint8_t*>(MemDeref(s->block)) + 16) : 0;
  uint8_t record[8];
  for (uint32_t n : {0u, 1u, 2u, count, count + 1}) {
    uint32_t size = 0, value = 0;
    SymbolStoreHasNumber(s, n, &size);
    SymbolStoreGet(s, n, record, sizeof record, &size);
    SymbolStoreGetValue(s, n, &value);
  }
  for (const char* key : keys) {
    uint32_t number = 0;
    if (SymbolStoreAddValue(s, key, static_cast<uint8_t>(key[0]), 1, &number) == 0) {
      uint32_t found = 0;
      // Whatever the block held, a key just added is found again (the compare needs a record byte).
      if (s->record_size > 0 && (!SymbolStoreFind(s, key, 1, &found) || found == 0)) std::abort();
    }
  }
}

// Builds a block whose header is nearly always consistent and whose entry fields mostly lie in range,
// so that the fuzzer reaches sound blocks and the chain checks often.
std::vector<uint8_t> Structured(const uint8_t* bytes, size_t size, uint32_t record_size) {
  auto at = [&](size_t i) -> uint32_t { return i < size ? bytes[i] : 0; };
  uint32_t capacity = 1 + at(1) % 24;
  uint32_t buckets = 1 + at(2) % capacity;
  uint32_t next_free = buckets + at(3) % (capacity - buckets + 1);
  uint32_t count = at(4) % (capacity + 1);
  size_t stride = record_size + 14;
  std::vector<uint8_t> b(24 + capacity * stride, 0);
  StoreU32LE(&b[0], kSymbolStoreMagic);
  StoreU32LE(&b[4], next_free);
  StoreU32LE(&b[8], capacity);
  StoreU32LE(&b[12], buckets);
  StoreU32LE(&b[16], count);
  StoreU32LE(&b[20], record_size);
  size_t in = 5;
  for (uint32_t i = 0; i < capacity; ++i) {
    uint8_t* e = &b[24 + i * stride];
    e[0] = static_cast<uint8_t>(at(in++) & 3);
    StoreU32LE(e + 2, at(in++) % (capacity + 1));
    StoreU32LE(e + 6, at(in++) % (count + 1));
    StoreU32LE(e + 10, at(in++) % (capacity + 1));
    for (uint32_t r = 0; r < record_size; ++r) e[14 + r] = static_cast<uint8_t>(at(in++));
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 4 || size > 1 << 16) return 0;
  uint32_t record_size = bytes[0] % 9;
  std::vector<uint8_t> block;
  if (bytes[0] & 0x80) {
    block = Structured(bytes, size, record_size);
  } else {
    // Raw bytes, with the magic and a matching record size put in so the rest gets explored.
    block.assign(bytes, bytes + size);
    StoreU32LE(block.data(), kSymbolStoreMagic);
    if (size >= 24) StoreU32LE(block.data() + 20, record_size);
  }
  MemHandle h = MemNewCopy(block.data(), static_cast<int32_t>(block.size()));
  MemHandle raw = MemNewCopy(block.data(), static_cast<int32_t>(block.size()));

  {
    SymbolStore s;
    SymbolStoreInit(&s, record_size, 0, nullptr, CompareFirstByte);
    if (SymbolStoreAttach(&s, h)) {
      h = 0;
      Exercise(&s);
      MemHandle out = 0;
      uint32_t out_size = 0;
      if (SymbolStoreDetach(&s, &out, &out_size)) {
        SymbolStore again;
        SymbolStoreInit(&again, record_size, 0, nullptr, CompareFirstByte);
        // What our own writer left is always sound.
        if (!SymbolStoreAttach(&again, out)) std::abort();
      }
    }
  }
  MemFree(h);
  {
    SymbolStore s;
    SymbolStoreInit(&s, record_size, 0, nullptr, CompareFirstByte);
    s.block = raw;  // no Attach: each operation's own checks must hold
    Exercise(&s);
  }
  return 0;
}
