// SetPalette's files: any bytes give a palette whose every entry lay within them, or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "expr/sfpal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // exactly the file, so a read past it is caught
  FilePalette p;
  if (!ParsePaletteFile(bytes.data(), bytes.size(), &p)) {
    if (p.count != 0) std::abort();
    return 0;
  }
  if (p.count > 256) std::abort();
  // RIFF entries follow a 24-byte head, bitmap colour tables a 54-byte one.
  const bool riff = size >= 4 && bytes[0] == 'R';
  const size_t head = riff ? 24 : 54;
  if (head + size_t{p.count} * 4 > size) std::abort();
  return 0;
}
