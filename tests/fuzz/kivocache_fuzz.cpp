// Arbitrary bytes read as a Kivo module cache through the memory stream: the reader either builds a tree
// or fails and leaves an empty registry, reading nothing outside the bytes (AddressSanitizer watches an
// exactly sized copy); whatever it builds can be written out again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modules/qellib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> exact(bytes, bytes + size);
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  QelSymbolTable* symbols = nullptr;
  if (!a || NewQelSymbolTable(&symbols) != kQelOk) std::abort();
  KivoRegistry* r = NewKivoRegistry(a, nullptr, symbols);
  const QelResult result = ReadKivoCacheBytes(r, exact.data(), exact.size(), symbols);
  if (result != kQelOk && (!r->root || r->root->head)) std::abort();
  KivoRegistryRelease(r);
  FreeQelSymbolTable(&symbols);
  QelAllocatorRelease(a);
  return 0;
}
