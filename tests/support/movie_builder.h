// A frame-based movie written from its stored layouts: the description (property 28) and the chunked
// content, chunk 1 holding the header, the shared bitmap header, the colour tables and the frame table,
// and one chunk of bits for each frame. A key frame holds its whole picture; every other frame holds
// run-length bits (8-bit runs) of the pixels that differ from the frame before, whose skipped runs
// leave those pixels alone. With the loop flag one more record changes the last frame back into frame 0.
//
//   MovieBuilder movie(16, 8);
//   movie.AddColourTable({0xFFFFFF, 0x000000, 0xFF0000});
//   movie.AddFrame(Solid(16, 8, 0), true);
//   movie.AddFrame(picture);
//   movie.Put(builder, icon);
#pragma once
#include <cstdint>
#include <vector>

#include "tests/support/piece_builder.h"

namespace q7test {

class MovieBuilder {
 public:
  MovieBuilder(uint16_t width, uint16_t height) : width_(width), height_(height) {}

  // A colour table of 0xRRGGBB colours (256 entries stored; missing ones black).
  void AddColourTable(const std::vector<uint32_t>& colours) { tables_.push_back(colours); }
  // Pixels top row first, width x height palette indices.
  void AddFrame(const std::vector<uint8_t>& pixels, bool key = false, uint16_t table = 0);
  // Frame f's stored mask bits (draw mode 1), width x height indices: 0 transparent, 255 opaque.
  void SetMask(size_t frame, const std::vector<uint8_t>& mask) { masks_[frame] = mask; }
  void SetLoop(bool on) { loop_ = on; }
  void SetRate(uint16_t fps) { rate_ = fps; }
  // Frame f's record names a chunk that the content does not have.
  void BreakFrame(size_t frame) { broken_.push_back(frame); }
  // The frame table's offset placed past chunk 1's end.
  void BreakFrameTable() { brokenTable_ = true; }

  Bytes Description() const;
  // Chunk 1 and the chunks of bits, in the chunk list's order.
  std::vector<Bytes> Chunks() const;
  // Sets property 28 and the icon's chunk list (records of type 60).
  void Put(PieceBuilder& builder, uint16_t icon) const;

  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  size_t frames() const { return frames_.size(); }

  // A picture of one index.
  static std::vector<uint8_t> Solid(uint16_t width, uint16_t height, uint8_t index) {
    return std::vector<uint8_t>(static_cast<size_t>(width) * height, index);
  }

 private:
  struct Frame {
    std::vector<uint8_t> pixels;
    bool key = false;
    uint16_t table = 0;
  };
  struct Encoded {
    Bytes bits;
    Bytes mask;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    bool key = false;
    uint16_t table = 0;
  };
  std::vector<Encoded> Encode() const;

  uint16_t width_, height_;
  std::vector<std::vector<uint32_t>> tables_;
  std::vector<Frame> frames_;
  std::vector<std::vector<uint8_t>> masks_ = std::vector<std::vector<uint8_t>>(64);
  std::vector<size_t> broken_;
  bool loop_ = false;
  bool brokenTable_ = false;
  uint16_t rate_ = 10;
};

// RLE8 bits of a picture (top row first): pixels where skip is set are passed over with delta codes.
// skip may be empty (nothing skipped).
Bytes EncodeRle8(const std::vector<uint8_t>& pixels, const std::vector<bool>& skip, uint16_t width, uint16_t height);

}  // namespace q7test
