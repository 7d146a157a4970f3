// A library that draws an outside display object: its entry logs every call (code, the two arguments, the
// object's name and data size) to the file named in Q7_EXTOBJ_LOG. It answers a user call (code 100 and
// above) with its second argument plus one, the hit test (14) of an object with one byte of data with 1
// (the point misses it), and everything else with 0, except that it keeps the block handed to it by a
// state restore (4) and answers the name query (11) and the state save (3) with it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "shell/extapi_w.h"

extern "C" uint32_t ObjectEntry(const ExternalCallBlock* block, uint32_t code) {
  if (const char* path = std::getenv("Q7_EXTOBJ_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%u %u %u %s %u %u\n", code, block->arg1, block->arg2, block->name ? block->name : "",
                   block->dataSize, block->size);
      std::fclose(f);
    }
  }
  static uint32_t held = 0;
  if (code == 4) held = block->arg1;
  if (code == 3 || code == 11) return held;
  if (code >= 100) return block->arg2 + 1;
  if (code == 14 && block->dataSize == 1) return 1;
  return 0;
}
