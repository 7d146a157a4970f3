// Builders of the media module's formats, written from the formats' layouts: RIFF WAVE files of PCM, the
// older sound form (48-byte header, then PCM) and BMP files. Tests damage what they build by patching bytes
// at the offsets named here.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace q7test {

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendTag(std::vector<uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// PCM of a pattern that differs from frame to frame (bytes, frames * channels * bits / 8 of them).
inline std::vector<uint8_t> PcmPattern(size_t frames, uint32_t channels, uint32_t bits) {
  std::vector<uint8_t> pcm(frames * channels * bits / 8);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>((i * 37 + i / 251) & 0xFF);
  return pcm;
}

// WAV layout: "RIFF" size "WAVE" at 0, then chunks; with the fmt chunk first its fields lie at 20 (format
// tag), 22 (channels), 24 (rate), 28 (byte rate), 32 (block align), 34 (bits), and the data chunk's size at
// 40 (the data at 44). An extra chunk, when given, goes between the two.
constexpr size_t kWavTag = 20, kWavChannels = 22, kWavRate = 24, kWavByteRate = 28, kWavBlock = 32, kWavBits = 34,
                 kWavDataSize = 40, kWavData = 44;
inline std::vector<uint8_t> WavBytes(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<uint8_t>& pcm,
                                     const std::vector<uint8_t>& extra_chunk = {}) {
  std::vector<uint8_t> b;
  AppendTag(b, "RIFF");
  AppendU32(b, 0);
  AppendTag(b, "WAVE");
  AppendTag(b, "fmt ");
  AppendU32(b, 16);
  AppendU16(b, 1);
  AppendU16(b, channels);
  AppendU32(b, rate);
  AppendU32(b, rate * channels * bits / 8);
  AppendU16(b, static_cast<uint16_t>(channels * bits / 8));
  AppendU16(b, bits);
  b.insert(b.end(), extra_chunk.begin(), extra_chunk.end());
  AppendTag(b, "data");
  AppendU32(b, static_cast<uint32_t>(pcm.size()));
  b.insert(b.end(), pcm.begin(), pcm.end());
  if (pcm.size() & 1) b.push_back(0);
  PutU32(b, 4, static_cast<uint32_t>(b.size() - 8));
  return b;
}
// A chunk of another kind (for WavBytes' extra chunk).
inline std::vector<uint8_t> RiffChunk(const char* tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  AppendTag(b, tag);
  AppendU32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

// The older sound form: u32 size at 6, u8 channels at 24, u8 sample size at 26, u8 rate code at 27, f64 rate
// at 28, u32 data rate at 38; the PCM follows the 48 bytes.
constexpr size_t kOlderSize = 6, kOlderChannels = 24, kOlderBits = 26, kOlderCode = 27, kOlderRate = 28,
                 kOlderDataRate = 38, kOlderHeader = 48;
inline void PutF64(std::vector<uint8_t>& b, size_t at, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}
inline std::vector<uint8_t> OlderSoundBytes(uint8_t code, double rate, uint8_t channels, uint8_t bits,
                                            const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> b(kOlderHeader, 0);
  PutU32(b, kOlderSize, static_cast<uint32_t>(pcm.size()));
  b[kOlderChannels] = channels;
  b[kOlderBits] = bits;
  b[kOlderCode] = code;
  PutF64(b, kOlderRate, rate);
  PutU32(b, kOlderDataRate, static_cast<uint32_t>(rate * channels * bits / 8));
  b.insert(b.end(), pcm.begin(), pcm.end());
  return b;
}

// BMP: the 14-byte file header ("BM", u32 file size, u32 0, u32 offset of the bits at 10), the 40-byte info
// header at 14 (its size at 14, width 18, height 22, planes 26, bit count 28, compression 30, image size 34,
// colours used 46), the colour table at 54, then the rows (bottom-up, each padded to 4 bytes).
constexpr size_t kBmpBitsAt = 10, kBmpHeaderSize = 14, kBmpWidth = 18, kBmpHeight = 22, kBmpPlanes = 26,
                 kBmpBitCount = 28, kBmpCompression = 30, kBmpImageSize = 34, kBmpColoursUsed = 46, kBmpTable = 54;
// A bitmap whose pixel (x, y) from the top has the colour colour(x, y) (0x00RRGGBB): 24 bits, or 8 bits with
// a palette of the colours used (at most 256).
template <class Colour>
std::vector<uint8_t> BmpBytes(int32_t width, int32_t height, uint16_t bpp, Colour colour) {
  std::vector<uint32_t> palette;
  auto index = [&palette](uint32_t c) {
    for (size_t i = 0; i < palette.size(); ++i)
      if (palette[i] == c) return static_cast<uint8_t>(i);
    palette.push_back(c);
    return static_cast<uint8_t>(palette.size() - 1);
  };
  const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + stride * static_cast<size_t>(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      if (bpp == 24) {
        row[x * 3] = static_cast<uint8_t>(c);
        row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
        row[x * 3 + 2] = static_cast<uint8_t>(c >> 16);
      } else {
        row[x] = index(c);
      }
    }
  }
  std::vector<uint8_t> b(kBmpTable, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutU32(b, kBmpHeaderSize, 40);
  PutU32(b, kBmpWidth, static_cast<uint32_t>(width));
  PutU32(b, kBmpHeight, static_cast<uint32_t>(height));
  PutU16(b, kBmpPlanes, 1);
  PutU16(b, kBmpBitCount, bpp);
  PutU32(b, kBmpImageSize, static_cast<uint32_t>(rows.size()));
  if (bpp == 8) {
    PutU32(b, kBmpColoursUsed, static_cast<uint32_t>(palette.size()));
    for (uint32_t c : palette) AppendU32(b, c);
  }
  PutU32(b, kBmpBitsAt, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), rows.begin(), rows.end());
  PutU32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace q7test
