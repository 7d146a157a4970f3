/*
 * Inflates and deflates whole zlib blocks between buffers the caller supplies, adds and compares
 * 64-bit numbers held as two halves, and expands run-length coded rows. Inflating reuses one
 * stream per thread; each deflate sets up and ends its own, on the memory layer's allocators.
 * Success is 0 for the three coders, and a block in an unknown method gives 5000.
 */
#include "base/unpack.h"

#include <zlib.h>

#include <cstring>

#include "base/byteio.h"
#include "base/mem32_w.h"

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  uint64_t bytes = uint64_t{items} * size;
  // The product is formed in 64 bits so it cannot wrap, and must fit the allocator's signed 32-bit
  // size.
  if (bytes > 0x7FFFFFFF) return Z_NULL;
  return MemAllocLock(static_cast<int32_t>(bytes), kMemMovableZero);
}
void ZFree(voidpf, voidpf address) { MemUnlockFree(address); }

void InitStream(z_stream* z) {
  std::memset(z, 0, sizeof *z);
  z->zalloc = ZAlloc;
  z->zfree = ZFree;
}

}  // namespace

namespace {

// One inflate state kept for the thread: setting one up (its state and 32 KB window) for every record
// cost about as much as inflating a small record. Reset between uses; zlib's own allocators, so that it
// can be ended at exit after the memory layer is gone.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  z_stream* Fresh() {
    // A failed reset falls through to ending the stream and building a new one.
    if (ready && inflateReset(&z) == Z_OK) return &z;
    if (ready) inflateEnd(&z);
    ready = false;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return nullptr;
    ready = true;
    return &z;
  }
};
thread_local Inflater g_inflater;

}  // namespace

int InflateBlock(int method, const void* source, uint32_t source_size, void* destination, uint32_t destination_size) {
  if (method != kCompressionZlib) return 5000;
  z_stream* z = g_inflater.Fresh();
  if (!z) return 8;
  z->next_in = static_cast<Bytef*>(const_cast<void*>(source));
  z->avail_in = source_size;
  z->next_out = static_cast<Bytef*>(destination);
  z->avail_out = destination_size;
  const int r = inflate(z, Z_FINISH);
  // Whole: the stream ended exactly at the destination's end.
  return r == Z_STREAM_END && z->total_out == destination_size ? 0 : 5000;
}

int DeflateBlock(int method, const void* source, uint32_t source_size, void* destination, uint32_t* destination_size) {
  if (method != kCompressionZlib) return 5000;
  z_stream z;
  InitStream(&z);
  int r = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) return r;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  z.avail_in = source_size;
  z.next_out = static_cast<Bytef*>(destination);
  z.avail_out = *destination_size;
  // The output space is fixed: once it is full, the next call gives Z_BUF_ERROR, which ends the
  // loop and leaves *destination_size as it was.
  do {
    r = deflate(&z, Z_FINISH);
  } while (r == Z_OK);
  if (r == Z_STREAM_END) *destination_size = static_cast<uint32_t>(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END ? 0 : r;
}

int Int64CompareGE(const Int64Pair& a, const Int64Pair& b) {
  if (a.high != b.high) return a.high > b.high ? 1 : 0;
  return a.low >= b.low ? 1 : 0;
}

void Int64AddInPlace(Int64Pair* a, const Int64Pair& b) {
  uint32_t low = a->low + b.low;
  // The low sum wrapped if it came out smaller than an operand: 0xFFFFFFFF + 2 gives 1, so 1 is
  // carried.
  a->high += b.high + (low < a->low ? 1 : 0);
  a->low = low;
}

void Int64Add(const Int64Pair& a, const Int64Pair& b, Int64Pair* sum) {
  Int64Pair s = a;
  Int64AddInPlace(&s, b);
  *sum = s;
}

int DecodeRleRows(const uint8_t* src, size_t src_size, uint8_t* dst, size_t dst_size, const uint8_t* header) {
  size_t width = LoadU32LE(header + 4) & 0xFFFF;
  // Rows are padded to 4 bytes: width 5 takes 8.
  size_t stride = (width + 3) & ~size_t{3};
  size_t row_start = 0, pos = 0, i = 0;
  while (i + 1 < src_size) {
    uint8_t count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      // Row ends and skips move pos unchecked, so it is tested first; otherwise the subtraction
      // could wrap.
      if (pos > dst_size || dst_size - pos < count) return 5000;
      std::memset(dst + pos, value, count);
      pos += count;
    } else if (value == 0) {
      row_start += stride;
      pos = row_start;
    } else if (value == 1) {
      return 0;
    } else if (value == 2) {
      if (i + 1 >= src_size) return 0;
      size_t dx = src[i], dy = src[i + 1];
      i += 2;
      row_start += dy * stride;
      // With stride 8, row_start 8 and pos 10, a skip of dx 3, dy 2 gives row_start 24 and pos 29.
      pos += dy * stride + dx;
    } else {
      size_t n = value;
      // A literal cut off by the end of the source is copied as far as it goes, and decoding still
      // gives 0.
      if (i + n > src_size) n = src_size - i;
      if (pos > dst_size || dst_size - pos < n) return 5000;
      std::memcpy(dst + pos, src + i, n);
      pos += n;
      // Literals are padded to an even length: 3 bytes take up 4.
      i += (value + 1u) & ~1u;
    }
  }
  return 0;
}
