// Record compression over zlib, 64-bit counts held as two words, and the 8-bit row run-length decoder.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kCompressionZlib = 1;  // the method InflateBlock and DeflateBlock accept

int InflateBlock(int method, const void* source, uint32_t source_size, void* destination, uint32_t destination_size);
// destination_size: room on entry, compressed length on success. Other zlib results come back unchanged
// (a destination too small for the compressed form fails, and the caller stores the record plain).
int DeflateBlock(int method, const void* source, uint32_t source_size, void* destination, uint32_t* destination_size);

struct Int64Pair {
  uint32_t high = 0;
  uint32_t low = 0;
};
int Int64CompareGE(const Int64Pair& a, const Int64Pair& b);
void Int64AddInPlace(Int64Pair* a, const Int64Pair& b);
void Int64Add(const Int64Pair& a, const Int64Pair& b, Int64Pair* sum);

// Decodes an RLE8 stream into rows of a bitmap whose BITMAPINFOHEADER is given (row stride: the low 16
// bits of the width rounded up to 4). Stops at the end of the source and never writes past
// destination_size. Gives 0 when the stream ended properly (end of bitmap or end of source), 5000 when it
// tried to reach outside the destination.
int DecodeRleRows(const uint8_t* source, size_t source_size, uint8_t* destination, size_t destination_size,
                  const uint8_t* bitmap_header);
