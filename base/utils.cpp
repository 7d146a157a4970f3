/*
 * Folds the length and little-endian words into one checksum, leaving out the last one to four
 * bytes.
 */
#include "base/utils.h"

#include "base/byteio.h"

uint32_t WordChecksum(const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h = length;
  for (uint32_t k = length; k > 4; k -= 4, p += 4) h = (h + LoadU32LE(p)) | k;
  return h;
}
