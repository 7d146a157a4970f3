/*
 * Checks the three readers of the media module, for WAV files, an older sound format and BMP
 * pictures, against files built in memory. Well-formed files must give back the very samples or
 * pixels they were built from, along with the right rate, layout and header. Damaged ones are made
 * by changing a good file in one respect, and must be refused with nothing left in the output. The
 * builders and the field offsets come from the shared media helpers, so the tests name fields
 * instead of counting bytes.
 */
#include "modules/kivos/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/media_bytes.h"

namespace {

using namespace q7test;
using kivos::Dib;
using kivos::Pcm;

TEST(KivosWav, DecodesThePcmItHolds) {
  struct Case {
    uint32_t rate;
    uint16_t channels, bits;
    size_t frames;
    bool extra;  // a chunk of another kind, of odd length, before the data
  };
  // The rates 1000 and 192000 are the accepted ends of the range; 999 and 192001 are refused in
  // the damaged-header test. The 77 frames of 8-bit mono make the data itself odd in length,
  // besides the odd chunk before it.
  const Case cases[] = {{22050, 1, 16, 300, false}, {44100, 2, 16, 1000, true}, {8000, 1, 8, 77, true},
                        {11025, 2, 8, 64, false},   {1000, 1, 16, 5, false},    {192000, 2, 16, 10, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> pcm = PcmPattern(c.frames, c.channels, c.bits);
    // The extra chunk has three bytes of content, so a reader that forgets RIFF's pad byte after
    // odd lengths would look for the data chunk one byte early.
    const auto bytes =
        WavBytes(c.rate, c.channels, c.bits, pcm, c.extra ? RiffChunk("LIST", {1, 2, 3}) : std::vector<uint8_t>{});
    Pcm out;
    ASSERT_TRUE(kivos::ReadWav(bytes.data(), bytes.size(), &out)) << c.rate << " " << c.channels << " " << c.bits;
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.bits, c.bits);
    EXPECT_EQ(out.bytes, pcm);
  }
}

// Odd-sized data whose samples read like a chunk header: the decoder looks for chunks behind the data's pad
// byte, past the end of what it is given, and must find nothing there rather than read on for ever.
TEST(KivosWav, OddDataThatLooksLikeAChunkIsOnlySamples) {
  // The first 20 bytes and the 13 of the tail make 33, an odd length, so a pad byte follows the
  // data. The samples begin with a chunk name and a huge length to tempt a reader that looks for
  // chunks in the wrong place.
  std::vector<uint8_t> pcm = {'L', 'I', 'S', 'T', 0x03, 0xFF, 0xFF, 0xFF};
  pcm.resize(20, 0xFF);
  const uint8_t tail[] = {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a', '!', 0x00, 0x00, 0x00};
  pcm.insert(pcm.end(), std::begin(tail), std::end(tail));
  const auto bytes = WavBytes(8000, 1, 8, pcm, RiffChunk("LIST", {1, 2, 3}));
  Pcm out;
  ASSERT_TRUE(kivos::ReadWav(bytes.data(), bytes.size(), &out));
  // All 33 samples come back, so neither the chunk before them nor their own contents shortened
  // the sound.
  EXPECT_EQ(out.bytes, pcm);
}

// The code decides whether the stored rate counts at all: codes 1 to 6 have fixed rates, while 0
// and 7 take the stored one.
TEST(KivosOlderSound, TakesTheRateOfItsCode) {
  // Codes 1 and 2 are the exact doubles of their bit patterns.
  const auto exact = [](uint64_t bits) {
    // The bits are copied into the double so that the comparison is exact and no decimal literal
    // has to be rounded.
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  EXPECT_EQ(kivos::OlderSoundRate(1, 0), exact(0x40B5BBA2E8000000));
  EXPECT_EQ(kivos::OlderSoundRate(2, 0), exact(0x40BCFA2E8B000000));
  struct Case {
    uint8_t code;
    double stored;
    uint32_t rate;  // what the decoded sound plays at
  };
  // Code 1 stands for about 5563.64 and plays at 5564, code 2 for about 7418.18 and plays at 7418,
  // so rates are rounded to the nearest whole number. The stored 44100 beside them must be
  // ignored.
  const Case cases[] = {{1, 44100, 5564}, {2, 44100, 7418}, {3, 8000, 11025}, {5, 8000, 11025},
                        {4, 8000, 22050}, {6, 8000, 22050}, {0, 8000, 8000},  {7, 16000, 16000}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> pcm = PcmPattern(40, 1, 8);
    const auto bytes = OlderSoundBytes(c.code, c.stored, 1, 8, pcm);
    Pcm out;
    ASSERT_TRUE(kivos::ReadOlderSound(bytes.data(), bytes.size(), &out)) << int{c.code};
    EXPECT_EQ(out.rate, c.rate) << int{c.code};
    EXPECT_EQ(out.bytes, pcm);
  }
  // Bytes behind the stated size are not the sound's.
  const std::vector<uint8_t> pcm = PcmPattern(20, 2, 16);
  // A stored rate of 0 does no harm here because code 4 brings its own.
  auto bytes = OlderSoundBytes(4, 0, 2, 16, pcm);
  // Nine bytes are added after the size was written, so a reader that took everything up to the
  // end would return 9 bytes too many.
  bytes.insert(bytes.end(), 9, 0xEE);
  Pcm out;
  ASSERT_TRUE(kivos::ReadOlderSound(bytes.data(), bytes.size(), &out));
  EXPECT_EQ(out.channels, 2u);
  EXPECT_EQ(out.bits, 16u);
  EXPECT_EQ(out.bytes, pcm);
}

// The 24-bit picture holds its colours in the pixels and the 8-bit one goes through a colour
// table. With a width of 5, rows need padding in both: 15 bytes become 16, and 5 become 8.
TEST(KivosBmp, GivesTheDibTheGdiTakes) {
  // The colour changes with both x and y, so swapped or shifted pixels would not go unnoticed.
  const auto colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (x + 1) + 0x0A * y); };
  for (uint16_t bpp : {uint16_t{24}, uint16_t{8}}) {
    const auto bytes = BmpBytes(5, 3, bpp, colour);
    Dib d;
    ASSERT_TRUE(kivos::ReadBmp(bytes.data(), bytes.size(), &d)) << bpp;
    EXPECT_EQ(d.width, 5);
    EXPECT_EQ(d.height, 3);
    uint32_t header = 0, image = 0;
    std::memcpy(&header, d.info.data(), 4);
    // Offset 20 of the info header is the image size, which must agree with the bits actually
    // handed over.
    std::memcpy(&image, d.info.data() + 20, 4);
    EXPECT_EQ(header, 40u);
    EXPECT_EQ(image, d.bits.size());
    // Two bytes of the offset are enough, since the headers and a full table of 256 colours end
    // far below 65536.
    const uint32_t bits_at = bytes[kBmpBitsAt] | bytes[kBmpBitsAt + 1] << 8;
    EXPECT_EQ(d.bits, std::vector<uint8_t>(bytes.begin() + bits_at, bytes.end()));
    // Each table entry takes 4 bytes. Only the low byte of the count is read, so the picture must
    // use fewer than 256 colours.
    EXPECT_EQ(d.info.size(), 40u + 4u * bytes[kBmpColoursUsed]);  // the header and the colours used
    EXPECT_EQ(std::vector<uint8_t>(d.info.begin() + 40, d.info.end()),
              std::vector<uint8_t>(bytes.begin() + kBmpTable, bytes.begin() + bits_at));
  }
}

// Every header of the three formats comes from a piece or a file: a damaged one is refused, never read past.
TEST(KivosFormats, DamagedHeadersAreRefused) {
  // Selects both the good file a row starts from and the reader that gets it.
  enum Kind { kWav, kOlder, kBmp };
  using Patch = std::function<void(std::vector<uint8_t>&)>;
  // One kind of damage: what names it in failure messages, and patch applies it to a fresh copy of
  // the good file.
  struct Row {
    const char* what;
    Kind kind;
    Patch patch;
  };
  // The rows depend on these sizes. Mono at 16 bits has a frame of 2 bytes, so a block align of 4
  // is wrong, and the older sound has 100 bytes, so a size of 101 is one too many.
  const auto wav = [] { return WavBytes(22050, 1, 16, PcmPattern(100, 1, 16)); };
  const auto older = [] { return OlderSoundBytes(4, 0, 1, 8, PcmPattern(100, 1, 8)); };
  const auto bmp = [] { return BmpBytes(4, 4, 8, [](int32_t x, int32_t) { return x * 0x404040u; }); };
  // The first row writes the whole file size as the RIFF size. That field leaves out the 8 bytes
  // of name and size before it, so the value is exactly 8 too large.
  const Row rows[] = {
      {"RIFF size past the file", kWav, [](auto& b) { PutU32(b, 4, static_cast<uint32_t>(b.size())); }},
      {"data size past the file", kWav, [](auto& b) { PutU32(b, kWavDataSize, 100000); }},
      {"fmt size past the file", kWav, [](auto& b) { PutU32(b, 16, 0x7FFFFFF0); }},
      {"fmt shorter than its fields", kWav, [](auto& b) { PutU32(b, 16, 8); }},
      {"three channels", kWav, [](auto& b) { PutU16(b, kWavChannels, 3); }},
      {"no channels", kWav, [](auto& b) { PutU16(b, kWavChannels, 0); }},
      {"24 bits", kWav, [](auto& b) { PutU16(b, kWavBits, 24); }},
      {"rate 999", kWav, [](auto& b) { PutU32(b, kWavRate, 999); }},
      {"rate 192001", kWav, [](auto& b) { PutU32(b, kWavRate, 192001); }},
      {"floating-point samples", kWav, [](auto& b) { PutU16(b, kWavTag, 3); }},
      {"block align not the frame", kWav, [](auto& b) { PutU16(b, kWavBlock, 4); }},
      {"byte rate not rate x frame", kWav, [](auto& b) { PutU32(b, kWavByteRate, 1); }},
      {"no data chunk", kWav, [](auto& b) { std::memcpy(b.data() + 36, "junk", 4); }},
      {"not WAVE", kWav, [](auto& b) { std::memcpy(b.data() + 8, "AVI ", 4); }},
      {"cut inside the header", kWav, [](auto& b) { b.resize(30); }},
      {"size past the data", kOlder, [](auto& b) { PutU32(b, kOlderSize, 101); }},
      {"size far past the data", kOlder, [](auto& b) { PutU32(b, kOlderSize, 0xFFFFFFFF); }},
      {"no channels", kOlder, [](auto& b) { b[kOlderChannels] = 0; }},
      {"three channels", kOlder, [](auto& b) { b[kOlderChannels] = 3; }},
      {"12 bits", kOlder, [](auto& b) { b[kOlderBits] = 12; }},
      {"stored rate 500", kOlder,
       [](auto& b) {
         // The good file has code 4, which never looks at the stored rate, so the code must change
         // for the bad rate to matter.
         b[kOlderCode] = 0;
         PutF64(b, kOlderRate, 500);
       }},
      {"stored rate 1e9", kOlder,
       [](auto& b) {
         b[kOlderCode] = 0;
         PutF64(b, kOlderRate, 1e9);
       }},
      {"stored rate not a number", kOlder,
       [](auto& b) {
         b[kOlderCode] = 9;
         // Every ordered comparison with a NaN is false, so a range check that only asks whether
         // the rate is too low or too high would let it through.
         PutF64(b, kOlderRate, std::numeric_limits<double>::quiet_NaN());
       }},
      {"stored rate infinite", kOlder,
       [](auto& b) {
         b[kOlderCode] = 0;
         PutF64(b, kOlderRate, std::numeric_limits<double>::infinity());
       }},
      {"header cut short", kOlder, [](auto& b) { b.resize(47); }},
      {"bits offset past the file", kBmp, [](auto& b) { PutU32(b, kBmpBitsAt, static_cast<uint32_t>(b.size())); }},
      {"bits offset inside the colour table", kBmp, [](auto& b) { PutU32(b, kBmpBitsAt, 60); }},
      {"header size past the file", kBmp, [](auto& b) { PutU32(b, kBmpHeaderSize, 0x10000); }},
      {"core header", kBmp, [](auto& b) { PutU32(b, kBmpHeaderSize, 12); }},
      {"more colours than 8 bits have", kBmp, [](auto& b) { PutU32(b, kBmpColoursUsed, 300); }},
      {"colour table past the bits", kBmp, [](auto& b) { PutU32(b, kBmpColoursUsed, 200); }},
      {"rows past the file", kBmp, [](auto& b) { PutU32(b, kBmpHeight, 400); }},
      {"width past the rows", kBmp, [](auto& b) { PutU32(b, kBmpWidth, 4000); }},
      {"width 0", kBmp, [](auto& b) { PutU32(b, kBmpWidth, 0); }},
      {"negative width", kBmp, [](auto& b) { PutU32(b, kBmpWidth, static_cast<uint32_t>(-4)); }},
      {"height 0", kBmp, [](auto& b) { PutU32(b, kBmpHeight, 0); }},
      {"7 bits a pixel", kBmp, [](auto& b) { PutU16(b, kBmpBitCount, 7); }},
      {"two planes", kBmp, [](auto& b) { PutU16(b, kBmpPlanes, 2); }},
      {"unknown compression", kBmp, [](auto& b) { PutU32(b, kBmpCompression, 9); }},
      {"bit fields on 8 bits", kBmp, [](auto& b) { PutU32(b, kBmpCompression, 3); }},
      {"not BM", kBmp, [](auto& b) { b[1] = 'A'; }},
      {"cut inside the info header", kBmp, [](auto& b) { b.resize(40); }},
  };
  // Gives the three readers one signature. A sound reader fills only p and the picture reader only
  // d, so the other stays empty.
  const auto reads = [](Kind kind, const std::vector<uint8_t>& bytes, Pcm* p, Dib* d) {
    switch (kind) {
      case kWav: return kivos::ReadWav(bytes.data(), bytes.size(), p);
      case kOlder: return kivos::ReadOlderSound(bytes.data(), bytes.size(), p);
      case kBmp: return kivos::ReadBmp(bytes.data(), bytes.size(), d);
    }
    return false;
  };
  for (const Row& row : rows) {
    // Built anew for each row, so that no damage carries over to the next.
    std::vector<uint8_t> bytes = row.kind == kWav ? wav() : row.kind == kOlder ? older() : bmp();
    Pcm p;
    Dib d;
    // The undamaged form is read, so that each row shows its own damage.
    ASSERT_TRUE(reads(row.kind, bytes, &p, &d)) << row.what;
    row.patch(bytes);
    EXPECT_FALSE(reads(row.kind, bytes, &p, &d)) << row.what;
    // The good read above filled p or d, so a refused read has to clear the old contents; leaving
    // the output untouched would fail here.
    EXPECT_TRUE(p.bytes.empty() && d.bits.empty() && d.info.empty()) << row.what;
  }
}

}  // namespace
