/*
 * Turns a list of whole pictures into the stored records of a movie. A frame that is not a key
 * frame is compared with the picture before it: equal pixels become skips in its run-length bits,
 * and a box is kept around the others. The records fill a frame table in the first chunk, which
 * refers by number to one further chunk for each record. Put adds the chunks in that same order,
 * on which the numbers depend.
 */
#include "tests/support/movie_builder.h"

#include <algorithm>

namespace q7test {

namespace {

// 256 entries of 4 bytes.
constexpr uint16_t kTableBytes = 1024;
constexpr uint32_t kHeaderAt = 0, kBitmapHeaderAt = 40, kTablesAt = 80;
constexpr uint16_t kRecordType = 60;

// Writes low byte first and grows the buffer with zeros when the field lies past its end.
void U16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void U32(Bytes& b, size_t at, uint32_t v) {
  U16(b, at, static_cast<uint16_t>(v));
  U16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// A line of 5, 5, one skipped pixel and 7 becomes 2 5, 0 2 1 0, 1 7 and then its end code.
Bytes EncodeRle8(const std::vector<uint8_t>& pixels, const std::vector<bool>& skip, uint16_t width, uint16_t height) {
  Bytes out;
  auto skipped = [&](size_t i) { return !skip.empty() && skip[i]; };
  // DIB lines run bottom up.
  for (int line = 0; line < height; ++line) {
    const size_t row = static_cast<size_t>(height - 1 - line) * width;
    int x = 0;
    while (x < width) {
      if (skipped(row + x)) {
        int run = 0;
        while (x + run < width && skipped(row + x + run)) ++run;
        if (x + run == width) break;  // the end of line passes over the rest
        x += run;
        while (run > 0) {
          // A delta holds its distance in one byte, so 300 skipped pixels take two codes, 255 and
          // 45.
          const int step = std::min(run, 255);
          out.insert(out.end(), {0, 2, static_cast<uint8_t>(step), 0});
          run -= step;
        }
        continue;
      }
      const uint8_t value = pixels[row + x];
      // A run starts at 1, as a count of 0 would be read as an escape, and stops before a skipped
      // pixel.
      int run = 1;
      while (x + run < width && run < 255 && !skipped(row + x + run) && pixels[row + x + run] == value) ++run;
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(value);
      x += run;
    }
    // The last line ends with the end of bitmap code 0 1 in place of the end of line code 0 0.
    out.insert(out.end(), {0, static_cast<uint8_t>(line + 1 == height ? 1 : 0)});
  }
  return out;
}

// The first frame is made a key frame whatever the caller asks, since it has no picture before it
// to differ from.
void MovieBuilder::AddFrame(const std::vector<uint8_t>& pixels, bool key, uint16_t table) {
  frames_.push_back({pixels, key || frames_.empty(), table});
}

std::vector<MovieBuilder::Encoded> MovieBuilder::Encode() const {
  std::vector<Encoded> out;
  const size_t count = frames_.size() + (loop_ ? 1 : 0);
  for (size_t f = 0; f < count; ++f) {
    // The loop record changes the last frame into frame 0.
    const Frame& frame = f < frames_.size() ? frames_[f] : frames_[0];
    // The loop record is never a key, even though it shows frame 0, so it is coded as differences
    // from the last frame.
    const bool key = f < frames_.size() && frame.key;
    Encoded e;
    e.key = key;
    e.table = frame.table;
    std::vector<bool> skip;
    // The box starts inside out so that the first changed pixel sets all four sides. Right and
    // bottom are exclusive: changes at (3, 2) and (5, 4) give 3, 2, 6, 5.
    int left = width_, top = height_, right = 0, bottom = 0;
    if (key) {
      left = top = 0;
      right = width_;
      bottom = height_;
    } else {
      const std::vector<uint8_t>& before = frames_[f == 0 ? 0 : f - 1].pixels;
      skip.resize(frame.pixels.size());
      for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
          const size_t i = static_cast<size_t>(y) * width_ + x;
          skip[i] = frame.pixels[i] == before[i];
          if (skip[i]) continue;
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x + 1);
          bottom = std::max(bottom, y + 1);
        }
      // Nothing changed, so the box becomes empty at the origin instead of staying inside out.
      if (right == 0) left = top = 0;
    }
    e.bits = EncodeRle8(frame.pixels, skip, width_, height_);
    // A mask is coded whole, without skips. The loop record looks up the slot after the last
    // frame, not frame 0's mask.
    if (f < masks_.size() && !masks_[f].empty()) e.mask = EncodeRle8(masks_[f], {}, width_, height_);
    e.left = static_cast<int16_t>(left);
    e.top = static_cast<int16_t>(top);
    e.right = static_cast<int16_t>(right);
    e.bottom = static_cast<int16_t>(bottom);
    out.push_back(std::move(e));
  }
  return out;
}

Bytes MovieBuilder::Description() const {
  Bytes d(36, 0);
  U16(d, 0, 4098);
  // The count leaves out the loop record, which only the flag at 20 announces.
  U32(d, 2, static_cast<uint32_t>(frames_.size()));
  U16(d, 16, width_);
  U16(d, 18, height_);
  U16(d, 20, loop_ ? 1 : 0);
  U16(d, 34, rate_);
  return d;
}

std::vector<Bytes> MovieBuilder::Chunks() const {
  const std::vector<Encoded> encoded = Encode();
  // Room for one table is kept even when none was added; it then stays all black.
  const size_t tables = std::max<size_t>(1, tables_.size());
  // With one table the frame table starts at 80 + 1024 = 1104, and three records of 32 bytes end
  // the chunk at 1200.
  const uint32_t frameTable = static_cast<uint32_t>(kTablesAt + tables * kTableBytes);
  Bytes first(frameTable + encoded.size() * 32, 0);
  U16(first, kHeaderAt + 4, static_cast<uint16_t>(tables));
  U16(first, kHeaderAt + 6, kTableBytes);
  U32(first, kHeaderAt + 8, brokenTable_ ? static_cast<uint32_t>(first.size()) : frameTable);
  U32(first, kHeaderAt + 16, kBitmapHeaderAt);
  U32(first, kHeaderAt + 20, kTablesAt);
  // The bitmap header shared by the frames: 8 bits a pixel, run-length encoded.
  U32(first, kBitmapHeaderAt, 40);
  U32(first, kBitmapHeaderAt + 4, width_);
  U32(first, kBitmapHeaderAt + 8, height_);
  U16(first, kBitmapHeaderAt + 12, 1);
  U16(first, kBitmapHeaderAt + 14, 8);
  U32(first, kBitmapHeaderAt + 16, 1);
  U32(first, kBitmapHeaderAt + 32, 256);
  for (size_t t = 0; t < tables_.size(); ++t)
    for (size_t i = 0; i < tables_[t].size() && i < 256; ++i) {
      const uint32_t c = tables_[t][i];
      const size_t at = kTablesAt + t * kTableBytes + i * 4;
      first[at] = static_cast<uint8_t>(c);           // blue
      first[at + 1] = static_cast<uint8_t>(c >> 8);  // green
      first[at + 2] = static_cast<uint8_t>(c >> 16);  // red
    }
  // This is a copy, so the frame table is filled in through chunks[0] from here on.
  std::vector<Bytes> chunks{first};
  for (size_t f = 0; f < encoded.size(); ++f) {
    const Encoded& e = encoded[f];
    const size_t at = frameTable + f * 32;
    const bool broken = std::find(broken_.begin(), broken_.end(), f) != broken_.end();
    // A key frame without a mask gets 0x41, one with a mask 0x43.
    U16(chunks[0], at, static_cast<uint16_t>(1 | (e.mask.empty() ? 0 : 2) | (e.key ? 0x40 : 0)));
    U16(chunks[0], at + 2, static_cast<uint16_t>(e.left));
    U16(chunks[0], at + 4, static_cast<uint16_t>(e.top));
    U16(chunks[0], at + 6, static_cast<uint16_t>(e.right));
    U16(chunks[0], at + 8, static_cast<uint16_t>(e.bottom));
    U16(chunks[0], at + 10, e.table);
    // Each frame's bits, then its mask bits, in a chunk of its own.
    Bytes bits = e.bits;
    const uint32_t maskAt = static_cast<uint32_t>(bits.size());
    bits.insert(bits.end(), e.mask.begin(), e.mask.end());
    // Chunk numbers count from 1 and the first chunk is already there, so record 0 gets number 2.
    const uint16_t chunk = static_cast<uint16_t>(chunks.size() + 1);
    // A broken record among three names chunk 43 where only 1 to 4 exist. Its bits are still
    // stored, which keeps the later numbers right.
    U16(chunks[0], at + 12, broken ? static_cast<uint16_t>(encoded.size() + 40) : chunk);
    U32(chunks[0], at + 14, 0);
    U32(chunks[0], at + 18, static_cast<uint32_t>(e.bits.size()));
    U16(chunks[0], at + 22, chunk);
    U32(chunks[0], at + 24, maskAt);
    U32(chunks[0], at + 28, static_cast<uint32_t>(e.mask.size()));
    chunks.push_back(bits);
  }
  return chunks;
}

void MovieBuilder::Put(PieceBuilder& builder, uint16_t icon) const {
  builder.SetProp(icon, 28, Description());
  std::vector<uint16_t> records;
  for (const Bytes& chunk : Chunks()) records.push_back(builder.AddRecord(kRecordType, chunk));
  builder.SetChunkList(icon, records);
}

}  // namespace q7test
