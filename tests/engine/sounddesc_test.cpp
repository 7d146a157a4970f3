// Sound descriptions from the older 48-byte header of a Sound icon's first chunk, and the byte and
// millisecond positions they give.
#include "engine/sounddesc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

std::vector<uint8_t> OlderHeader(uint32_t size, uint8_t channels, uint8_t sampleSize, uint8_t code, double rate,
                                 uint32_t dataRate, size_t length = kOlderSoundHeaderSize) {
  std::vector<uint8_t> h(std::max(length, kOlderSoundHeaderSize), 0xEE);
  StoreU32LE(h.data() + 6, size);
  h[24] = channels;
  h[26] = sampleSize;
  h[27] = code;
  uint64_t bits;
  std::memcpy(&bits, &rate, sizeof bits);
  for (int i = 0; i < 8; ++i) h[28 + i] = static_cast<uint8_t>(bits >> (8 * i));
  StoreU32LE(h.data() + 38, dataRate);
  h.resize(length);
  return h;
}

TEST(OlderSoundHeader, RateCodesAndFields) {
  struct Case {
    uint8_t code;
    double stored;
    uint32_t rate;
  } cases[] = {{1, 0, 5563}, {2, 0, 7418}, {3, 0, 11025}, {5, 0, 11025}, {4, 0, 22050},
               {6, 0, 22050}, {0, 44100.9, 44100}, {7, 8000, 8000}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> h = OlderHeader(123456, 2, 16, c.code, c.stored, 88200);
    SoundInfo info;
    ASSERT_EQ(ReadOlderSoundHeader(h.data(), h.size(), &info), 0) << int(c.code);
    EXPECT_EQ(info.sampleRate, c.rate) << int(c.code);
    EXPECT_EQ(info.size, 123456u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sampleSize, 16u);
    EXPECT_EQ(info.dataRate, 88200u);
  }
}

TEST(OlderSoundHeader, AShortOrBadHeaderDescribesNoSound) {
  SoundInfo info;
  const std::vector<uint8_t> shortHeader = OlderHeader(1, 1, 8, 3, 0, 11025, kOlderSoundHeaderSize - 1);
  EXPECT_EQ(ReadOlderSoundHeader(shortHeader.data(), shortHeader.size(), &info), kEngineErrNoSoundData);
  for (double rate : {-1.0, 1e300, std::nan("")}) {
    const std::vector<uint8_t> h = OlderHeader(1, 1, 8, 9, rate, 11025);
    EXPECT_EQ(ReadOlderSoundHeader(h.data(), h.size(), &info), kEngineErrNoSoundData) << rate;
  }
}

// A piece with a Sound icon whose sound is chunked content: chunk 1 holds the header (and, for the short
// case, less than a header although the chunk's record is followed by others).
TEST(SoundInfoOfAnIcon, ReadsTheFirstChunkOnly) {
  struct Case {
    size_t headerLength;
    int32_t result;
  } cases[] = {{kOlderSoundHeaderSize, 0}, {kOlderSoundHeaderSize + 100, 0}, {20, kEngineErrNoSoundData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headerLength);
    EngineRig rig;
    q7test::PieceBuilder& b = rig.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t sound = b.Add(root, kNodeSound, "S");
    const uint16_t first = b.AddRecord(60, OlderHeader(4000, 1, 8, 3, 0, 11025, c.headerLength));
    const uint16_t second = b.AddRecord(60, std::vector<uint8_t>(200, 0x7F));
    b.SetChunkList(sound, {first, second});
    b.Add(root, kNodeSound, "Empty");
    b.Add(root, kNodeCalc, "NotSound");
    ASSERT_EQ(rig.Open(), 0);
    uint8_t record[kSoundInfoSize];
    std::memset(record, 0xAA, sizeof record);
    EXPECT_EQ(GetSoundInfo(rig.Icon("S"), record, sizeof record, 0), c.result);
    EXPECT_EQ(LoadU32LE(record), c.result ? 0u : 4000u) << "the record is cleared first";
    EXPECT_EQ(LoadU32LE(record + 16), c.result ? 0u : 11025u);
    EXPECT_EQ(GetSoundInfo(rig.Icon("Empty"), record, sizeof record, 0), kEngineErrNoSoundData);
    EXPECT_EQ(GetSoundInfo(0, record, sizeof record, 0), kEngineErrNotSoundIcon);

    int32_t ms = -1, bytes = -1;
    if (c.result == 0) {
      EXPECT_EQ(GetSoundPosition(rig.Icon("S"), 22050, &ms), 0);
      EXPECT_EQ(ms, 2000);
      EXPECT_EQ(SoundMsToBytes(rig.Icon("S"), 1500, &bytes), 0);
      EXPECT_EQ(bytes, 16537);
    }
    EXPECT_EQ(GetSoundPosition(rig.Icon("NotSound"), 1, &ms), kEngineErrNotSoundIcon);
    EXPECT_EQ(SoundMsToBytes(rig.Icon("S"), 1, nullptr), kEngineErrNotSoundIcon);
  }
}

}  // namespace
