// A frame-based movie from arbitrary bytes: a description, chunk 1 and one chunk of frame bits cut from
// the input. Every frame record of the walk to each frame is read against chunk 1 and its bits against
// their chunk and decoded; nothing may be read outside the bytes given, nor written outside the picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byteio.h"
#include "engine/framemovie.h"

namespace {

struct Movie {
  std::vector<uint8_t> chunk1, bits;
  FrameMovieHeader header;
  uint32_t records = 0;
};

bool IsKey(int32_t n, void* context) {
  const auto* m = static_cast<const Movie*>(context);
  FrameRecord r;
  if (!ReadFrameRecord(m->chunk1.data(), m->chunk1.size(), m->header, m->records, n, &r)) return true;
  return (r.flags & kFrameKey) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: the 36-byte description, u16 length of chunk 1, chunk 1, the rest the bits' chunk.
  if (size < kFrameMovieDescriptionSize + 2) return 0;
  const std::vector<uint8_t> description(data, data + kFrameMovieDescriptionSize);
  FrameMovieDescription d;
  if (!ReadFrameMovieDescription(description.data(), description.size(), &d)) return 0;
  const size_t first = LoadU16LE(data + kFrameMovieDescriptionSize);
  const uint8_t* rest = data + kFrameMovieDescriptionSize + 2;
  const size_t left = size - kFrameMovieDescriptionSize - 2;
  if (first > left) return 0;
  Movie m;
  m.chunk1.assign(rest, rest + first);
  m.bits.assign(rest + first, rest + left);
  // Few frames and small pictures keep a run short; the readers see the counts as stored.
  m.records = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{d.frameCount} + (d.loop ? 1 : 0), 64));
  if (!ReadFrameMovieHeader(m.chunk1.data(), m.chunk1.size(), m.records, &m.header)) return 0;
  const int32_t w = d.width % 64 + 1, h = d.height % 64 + 1;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  std::vector<uint8_t> table(1024);
  const int32_t last = static_cast<int32_t>(m.records) - (d.loop ? 2 : 1);
  int32_t composed = -1;
  for (int32_t current = 0; current <= last; ++current) {
    const FrameRange range = ComposeRange(current, composed, last, d.loop != 0, IsKey, &m);
    int32_t n = range.from;
    for (int32_t steps = 0; steps <= range.highest + 1; ++steps) {
      FrameRecord r;
      if (!ReadFrameRecord(m.chunk1.data(), m.chunk1.size(), m.header, m.records, n, &r)) break;
      if (r.bitsOffset <= m.bits.size() && r.bitsSize <= m.bits.size() - r.bitsOffset) {
        const std::vector<uint8_t> bits(m.bits.begin() + r.bitsOffset, m.bits.begin() + r.bitsOffset + r.bitsSize);
        int32_t top = 0, bottom = 0;
        DecodeFrameBits(pixels.data(), w, h, bits.data(), bits.size(), (r.flags & kFrameBitsRle) != 0, table.data(),
                        &top, &bottom);
        if (top < 0 || bottom > h) __builtin_trap();
      }
      if (n == range.to) break;
      n = NextRangeFrame(range, n);
    }
    composed = current;
  }
  return 0;
}
