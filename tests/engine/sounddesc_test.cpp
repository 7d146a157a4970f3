// Sound descriptions from the older 48-byte header of a Sound icon's first chunk, and the byte and
// millisecond positions they give.
#include "engine/sounddesc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <new>
#include <string>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "engine/soundicon.h"
#include "modules/iconfsp.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;

// Builds a header with the size at byte 6, channels at 24, sample size at 26, rate code at 27, the
// stored rate as a double at 28 and the data rate at 38. The 0xEE filler makes a read at a wrong
// offset show up as an odd value.
std::vector<uint8_t> OlderHeader(uint32_t size, uint8_t channels, uint8_t sampleSize, uint8_t code, double rate,
                                 uint32_t dataRate, size_t length = kOlderSoundHeaderSize) {
  // The buffer has at least the full header's length here, so the stores below stay inside it even
  // when a shorter length is asked for; the resize at the end cuts it.
  std::vector<uint8_t> h(std::max(length, kOlderSoundHeaderSize), 0xEE);
  StoreU32LE(h.data() + 6, size);
  h[24] = channels;
  h[26] = sampleSize;
  h[27] = code;
  uint64_t bits;
  std::memcpy(&bits, &rate, sizeof bits);
  // Writes the double's bits low byte first, whatever the host's byte order.
  for (int i = 0; i < 8; ++i) h[28 + i] = static_cast<uint8_t>(bits >> (8 * i));
  StoreU32LE(h.data() + 38, dataRate);
  h.resize(length);
  return h;
}

TEST(OlderSoundHeader, RateCodesAndFields) {
  // Codes 1 to 6 give fixed rates although the stored double is 0. Codes 0 and 7 take the stored
  // rate with its fraction dropped, so 44100.9 gives 44100.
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
  // Code 9 has no fixed rate, so the stored double decides. A negative number, one beyond 32 bits
  // and a NaN cannot be converted to the unsigned rate, so the header is refused.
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
    // A reader that ran past the 20-byte first chunk would find these bytes and take them for the
    // rest of a header.
    const uint16_t second = b.AddRecord(60, std::vector<uint8_t>(200, 0x7F));
    b.SetChunkList(sound, {first, second});
    b.Add(root, kNodeSound, "Empty");
    b.Add(root, kNodeCalc, "NotSound");
    ASSERT_EQ(rig.Open(), 0);
    uint8_t record[kSoundInfoSize];
    // Filled with 0xAA so that zeros after a failed call prove that the call cleared the record.
    std::memset(record, 0xAA, sizeof record);
    EXPECT_EQ(GetSoundInfo(rig.Icon("S"), record, sizeof record, 0), c.result);
    EXPECT_EQ(LoadU32LE(record), c.result ? 0u : 4000u) << "the record is cleared first";
    EXPECT_EQ(LoadU32LE(record + 16), c.result ? 0u : 11025u);
    EXPECT_EQ(GetSoundInfo(rig.Icon("Empty"), record, sizeof record, 0), kEngineErrNoSoundData);
    EXPECT_EQ(GetSoundInfo(0, record, sizeof record, 0), kEngineErrNotSoundIcon);

    int32_t ms = -1, bytes = -1;
    if (c.result == 0) {
      // 22050 bytes at 11025 bytes a second last 2000 ms.
      EXPECT_EQ(GetSoundPosition(rig.Icon("S"), 22050, &ms), 0);
      EXPECT_EQ(ms, 2000);
      // 1500 ms are 11025 * 1.5 = 16537.5 bytes, and the half byte is dropped.
      EXPECT_EQ(SoundMsToBytes(rig.Icon("S"), 1500, &bytes), 0);
      EXPECT_EQ(bytes, 16537);
    }
    EXPECT_EQ(GetSoundPosition(rig.Icon("NotSound"), 1, &ms), kEngineErrNotSoundIcon);
    // A null result pointer gives the same error as an icon of the wrong kind, even though S is a
    // Sound icon.
    EXPECT_EQ(SoundMsToBytes(rig.Icon("S"), 1, nullptr), kEngineErrNotSoundIcon);
  }
}

// A sound kept in property 54 is described by the media module that reads it: what its media object says.
struct FakeDescriber {
  // The result goes into a static because the lambda below captures nothing and cannot reach the
  // object. Two fakes alive at once would therefore share one result.
  explicit FakeDescriber(int32_t result) : links(SoundMedia()) {
    g_result = result;
    links->DescribeSound = [](uint32_t icon, uint32_t node, SoundInfo* out) -> int32_t {
      g_asked = node;
      (void)icon;
      if (g_result) return g_result;
      out->size = 777;
      out->mediaValue = 55;
      out->dataRate = 1000;
      return 0;
    };
  }
  static inline int32_t g_result = 0;
  static inline uint32_t g_asked = 0;
  ScopedServices<SoundMediaLinks> links;
};

TEST(SoundInfoOfAnIcon, AStoredSoundIsDescribedByTheMediaModule) {
  EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap);
  const uint16_t sound = b.Add(root, kNodeSound, "S");
  b.SetProp(sound, kPropStoredSound, std::vector<uint8_t>(64, 0x11));
  ASSERT_EQ(rig.Open(), 0);
  const uint32_t icon = rig.Icon("S");
  uint8_t record[kSoundInfoSize];
  EXPECT_EQ(GetSoundInfo(icon, record, sizeof record, 0), kEngineErrNoSoundData) << "no media module";
  {
    // The block ends this fake's life, which puts the links back before the failing fake below is
    // installed.
    FakeDescriber fake(0);
    ASSERT_EQ(GetSoundInfo(icon, record, sizeof record, 0), 0);
    EXPECT_EQ(FakeDescriber::g_asked, icon);
    EXPECT_EQ(LoadU32LE(record), 777u);
    EXPECT_EQ(LoadU32LE(record + 4), 55u);
    uint32_t size = 0;
    EXPECT_EQ(GetSoundSize(icon, &size), 0);
    EXPECT_EQ(size, 777u);
    int32_t ms = 0;
    // The fake's data rate is 1000 bytes a second, so 2500 bytes are 2500 ms.
    EXPECT_EQ(GetSoundPosition(icon, 2500, &ms), 0);
    EXPECT_EQ(ms, 2500) << "at its data rate";
  }
  FakeDescriber failing(8);
  EXPECT_EQ(GetSoundInfo(icon, record, sizeof record, 0), 8);
  // Starts at 9 to show that a failed call sets the size to 0.
  uint32_t size = 9;
  EXPECT_EQ(GetSoundSize(icon, &size), 8);
  EXPECT_EQ(size, 0u);
}

// SoundBytes: the stored content's size, or for an external sound the named file's size, or what the media
// object tells of a sound named by a URL (the file properties are read through the module's icon file specs).
std::string g_soundFile;
struct FakeFileSpecs {
  FakeFileSpecs() : modules(Modules()) {
    // Specs are made with new here and deleted in the release link, so each one created has to be
    // released through the table.
    modules->IconFileSpecCreate = []() -> IconFileSpec* { return new (std::nothrow) IconFileSpec(); };
    modules->IconFileSpecRelease = [](IconFileSpec* spec) { delete spec; };
    modules->IconFileSpecInit = [](IconFileSpec* spec, uint32_t icon, uint16_t property) -> int32_t {
      spec->icon = icon;
      spec->property = property;
      return 0;
    };
    // Property 1701 holds a URL here, 1700 a local file.
    modules->IconFileSpecIsUrl = [](IconFileSpec* spec) -> int32_t { return spec->property == 1701 ? 1 : 0; };
    modules->IconFileSpecToFileSpec = [](IconFileSpec*) -> FileSpec* {
      FileSpec* file = nullptr;
      return FileSpecFromPath(g_soundFile.c_str(), &file) == 0 ? file : nullptr;
    };
  }
  ScopedServices<ModulesServices> modules;
};

TEST(SoundBytesOfAnIcon, StoredExternalAndStreamedSounds) {
  EngineRig rig;
  q7test::PieceBuilder& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap);
  // GetSoundBytes answers 0 for an index below 7, so these icons take the low indexes and leave
  // higher ones to the sounds.
  for (int i = 0; i < 8; ++i) b.Add(root, kNodeCalc, ("Filler" + std::to_string(i)).c_str());
  const uint16_t stored = b.Add(root, kNodeSound, "Stored");
  b.SetChunkList(stored, {b.AddRecord(60, std::vector<uint8_t>(300, 1)), b.AddRecord(60, std::vector<uint8_t>(50, 2))});
  const uint16_t file = b.Add(root, kNodeSound, "File");
  b.SetProp(file, kPropExternalSound, {1});
  rig.CompiledProperty(file, 1700, "\"sound.wav\"");
  const uint16_t streamed = b.Add(root, kNodeSound, "Streamed");
  b.SetProp(streamed, kPropExternalSound, {1});
  // With its file property a URL, this icon's size comes from the media description: the expected
  // 55 is the fake's mediaValue, not its size of 777.
  b.SetProp(streamed, kPropStoredSound, std::vector<uint8_t>(16, 0));
  rig.CompiledProperty(streamed, 1701, "\"http://example.test/a.wav\"");
  // External but without a file property, so there is no file to measure and the answer is 0.
  const uint16_t unnamed = b.Add(root, kNodeSound, "Unnamed");
  b.SetProp(unnamed, kPropExternalSound, {1});
  ASSERT_EQ(rig.Open(), 0);
  g_soundFile = "C:\\sound_bytes.wav";
  // The file has to exist before the sizes are asked for, since the external sound's 1234 bytes
  // are read from the file that g_soundFile names.
  const plat::HANDLE h = plat::CreateFileA(g_soundFile.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
  const std::vector<char> bytes(1234, 'x');
  plat::DWORD written = 0;
  plat::WriteFile(h, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr);
  plat::CloseHandle(h);
  FakeFileSpecs specs;
  FakeDescriber media(0);
  const uint32_t storedSize = NodeContentSize(rig.Icon("Stored"));
  EXPECT_GT(storedSize, 0u);
  const struct {
    const char* title;
    int32_t bytes;
  } cases[] = {{"Stored", static_cast<int32_t>(storedSize)}, {"File", 1234}, {"Streamed", 55}, {"Unnamed", 0},
               {"Filler0", 0}};
  for (const auto& c : cases) EXPECT_EQ(GetSoundBytes(rig.Icon(c.title)), c.bytes) << c.title;
  EXPECT_EQ(GetSoundBytes(MakeNodeId(NodeWorld(rig.Icon("Stored")), 3)), 0) << "an index below 7";
  plat::DeleteFileA(g_soundFile.c_str());
}

}  // namespace
