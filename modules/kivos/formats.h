// The readers of the media module's three formats: WAV (decoded by libsndfile), the older sound form (a
// 48-byte header and PCM) and BMP. Every header comes from a piece or a file and is checked before a byte of
// it is used: chunk sizes within the data, 1 or 2 channels of 8 or 16 bits at 1000 to 192000 samples a
// second, and a bitmap whose header, colour table and rows fit its bytes as the GDI's DIB checks demand.
// A reader that refuses gives false and leaves its output empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivos {

// Where a reader takes its bytes from: a size and reads at a position (fewer bytes at the end).
struct ByteSource {
  void* context = nullptr;
  uint64_t (*size)(void* context) = nullptr;
  size_t (*read)(void* context, uint64_t position, void* buffer, size_t count) = nullptr;
};
// A source over bytes in memory (the bytes outlive it).
ByteSource MemorySource(const uint8_t* data, size_t size, void* holder);
struct MemoryHolder {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// PCM in the sink's form: 8-bit unsigned or 16-bit signed little-endian, channels interleaved.
struct Pcm {
  uint32_t rate = 0, channels = 0, bits = 0;
  std::vector<uint8_t> bytes;
};
bool PcmFormatOk(uint32_t rate, uint32_t channels, uint32_t bits);

// A RIFF WAVE file of PCM.
bool ReadWav(const ByteSource& source, Pcm* out);
bool ReadWav(const uint8_t* data, size_t size, Pcm* out);

// The older sound form: the 48-byte header (u32 size at 6, u8 channels at 24, u8 sample size at 26, u8 rate
// code at 27, f64 rate at 28 for other codes, u32 data rate at 38; little-endian), then size bytes of PCM.
constexpr size_t kOlderSoundHeader = 48;
// The rate of a rate code (codes 1 to 6), else the stored rate.
double OlderSoundRate(uint8_t code, double stored);
bool ReadOlderSound(const uint8_t* data, size_t size, Pcm* out);

// A bitmap as the GDI takes it: a 40-byte header (its image size the bytes of bits held), the three
// masks of a bit-field image, the colour table, and the bits.
struct Dib {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
  int32_t width = 0, height = 0;  // the height's magnitude
};
bool ReadBmp(const uint8_t* data, size_t size, Dib* out);

}  // namespace kivos
