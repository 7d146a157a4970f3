// Sound media objects: the rate codes of the older header, attaching chunk sounds, the description read
// from the asset's properties, the rate and count set on the asset, and the Sound icon's player links
// (a sound read from bytes, its display object in the sound's own list, the viewer's player).
#include "modules/soundmedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "engine/soundicon.h"
#include "expr/symdict.h"
#include "modules/mediadata.h"
#include "tests/support/media_host.h"
#include "tests/support/media_records.h"

namespace {

using media::Bytes;

// The bits are copied out so that rates compare exactly, without the tolerance or rounding of a
// decimal comparison.
uint64_t Bits(double x) {
  uint64_t b = 0;
  std::memcpy(&b, &x, 8);
  return b;
}

TEST(SoundRates, KnownCodesGiveTheirRatesAndOthersTheDefault) {
  // The result is 1 for a known code and 0 when the default of 8000 was used. The factor scales
  // both: code 4 with 2.0 gives 22050 * 2 = 44100, and code 0 with 0.5 gives 8000 * 0.5 = 4000.
  struct Case {
    uint8_t code;
    double factor;
    uint64_t bits;  // of the rate given
    int32_t result;
  } cases[] = {
      {1, 1.0, 0x40B5BBA2E8000000u, 1},        {2, 1.0, 0x40BCFA2E8B000000u, 1},
      {3, 1.0, Bits(11025), 1},                {4, 1.0, Bits(22050), 1},
      {5, 1.0, Bits(11025), 1},                {6, 1.0, Bits(22050), 1},
      {0, 1.0, Bits(8000), 0},                 {7, 1.0, Bits(8000), 0},
      {255, 1.0, Bits(8000), 0},               {4, 2.0, Bits(44100), 1},
      {0, 0.5, Bits(4000), 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that the rate is written even when the code is unknown.
    double rate = -1;
    EXPECT_EQ(SoundRateByCode(&rate, c.code, 8000.0, c.factor), c.result) << int(c.code);
    EXPECT_EQ(Bits(rate), c.bits) << int(c.code) << " gave " << rate;
  }
}

TEST(SoundAttach, ChunkSoundsAreNamedAsTheOlderFormOrKeepTheirFormat) {
  SoundMediaObject o;
  // A zero handle is no error: the call answers 0 and the object stays without media.
  EXPECT_EQ(AttachHandleSoundQ3(&o, 0), 0);
  EXPECT_EQ(o.media, nullptr);
  EXPECT_EQ(AttachHandleSoundKeepFormat(&o, 0), 0);
  EXPECT_EQ(o.media, nullptr);

  ASSERT_EQ(AttachIconSoundQ3(&o, 0x00020009), 0);
  EXPECT_EQ(MediaKind(&o), 3);
  EXPECT_EQ(o.icon, 0x00020009u);
  EXPECT_EQ(o.media->Icon(), 0x00020009u);
  char name[64] = {};
  MediaGetFormatName(&o, name, sizeof name);
  EXPECT_STREQ(name, kQ3SoundFormat);

  // The name is set on the media now attached. Attaching the next handle replaces that media, from
  // kind 3 to kind 4, so the name must be carried over to the new one.
  o.media->SetFormatName("kQelCfFormat_WAV");
  ASSERT_EQ(AttachHandleSoundKeepFormat(&o, 0x77), 0);
  EXPECT_EQ(MediaKind(&o), 4);
  // The cast holds only for kind 4, which the line above checks.
  EXPECT_EQ(static_cast<HandleMedia*>(o.media)->Handle(), 0x77u);
  MediaGetFormatName(&o, name, sizeof name);
  EXPECT_STREQ(name, "kQelCfFormat_WAV");

  // This way of attaching sets the older form's name again, even over a format that was kept
  // before.
  ASSERT_EQ(AttachHandleSoundQ3(&o, 0x78), 0);
  MediaGetFormatName(&o, name, sizeof name);
  EXPECT_STREQ(name, kQ3SoundFormat);
}

TEST(SoundAttach, ASpriteFailureOfTwoIsNoFailure) {
  SoundMediaObject o;
  MediaSpriteRecord r{};
  // Only this general failure is turned into 0; a missing viewer is passed on to the caller.
  EXPECT_EQ(o.SpriteFailure(&r, nullptr, kMediaErrFailed), 0);
  EXPECT_EQ(o.SpriteFailure(&r, nullptr, kMediaErrNoViewer), kMediaErrNoViewer);
  EXPECT_EQ(o.PlayRate(), kMediaRateOne);
  EXPECT_EQ(o.PlayCount(), 1u);
}

class SoundMedia_ : public ::testing::Test {
 protected:
  uint32_t Sym(const char* name) { return InternSymbol(name, 0); }
  // Sets what the fake viewer's assets will hold, so it must be called before the asset is made.
  void Give(const char* name, int32_t value) { host_.World().viewer.assetValues[Sym(name)] = value; }
  // A sound media object over a linked file, which the fake viewer makes into a test asset.
  std::unique_ptr<SoundMediaObject> Linked() {
    auto o = std::make_unique<SoundMediaObject>();
    o->Init(0x00010005);
    const Bytes record = media::MediaRecord(media::RecordSpec{2, "", 1, media::FileSpecPart(1700), {}, 0, 0});
    // EXPECT rather than ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that gives one.
    EXPECT_EQ(o->Load(record.data(), static_cast<uint32_t>(record.size())), 0);
    return o;
  }
  // The description begins with little-endian 32-bit words; word n lies at byte 4 * n.
  static uint32_t Word(const uint8_t* info, size_t n) { return LoadU32LE(info + 4 * n); }
  q7test::MediaHost host_;
};

TEST_F(SoundMedia_, AMissingRecordOrMediaDataIsAnsweredFirst) {
  SoundMediaObject empty;
  uint8_t info[kSoundInfoSize];
  // The fill pattern tells bytes left alone from bytes set to zero.
  std::memset(info, 0xAB, sizeof info);
  // The missing buffer is answered before the missing media. With a buffer but no media the call
  // gives 0, writes nothing and makes no asset.
  EXPECT_EQ(GetKivoSoundInfo(&empty, nullptr, kSoundInfoSize), kMediaErrNoOutput);
  EXPECT_EQ(GetKivoSoundInfo(&empty, info, kSoundInfoSize), 0);
  EXPECT_EQ(Word(info, 0), 0xABABABABu);
  EXPECT_TRUE(host_.Made().empty());
}

TEST_F(SoundMedia_, TheDescriptionStopsAtTheFirstMissingProperty) {
  struct Case {
    // Properties are read in the order size, channels, sample size, sample rate, data rate, format
    // text, and the first one missing ends the reading. In "no size" the channel count of 2 is
    // there but its word stays 0, because size comes first.
    const char* name;
    std::vector<std::pair<const char*, int32_t>> values;
    std::vector<uint32_t> words;  // size, content, channels, sample size, sample rate, data rate
  } cases[] = {
      {"no sample rate", {{"size", 5000}, {"channelCount", 2}, {"sampleSize", 16}}, {5000, 0, 2, 16, 0, 0}},
      {"no size", {{"channelCount", 2}}, {0, 0, 0, 0, 0, 0}},
      {"no format text",
       {{"size", 64}, {"channelCount", 1}, {"sampleSize", 8}, {"sampleRate", 22050}, {"dataRate", 22050}},
       {64, 0, 1, 8, 22050, 22050}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The values outlast a case, so without this a property of the previous case would fill the
    // gap being tested.
    host_.World().viewer.assetValues.clear();
    for (const auto& v : c.values) Give(v.first, v.second);
    auto o = Linked();
    uint8_t info[kSoundInfoSize];
    std::memset(info, 0xAB, sizeof info);
    EXPECT_EQ(GetKivoSoundInfo(o.get(), info, kSoundInfoSize), kMediaErrNotFound);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(Word(info, i), c.words[i]) << i;
    // Byte 24 follows the six words; zero there means an empty format text.
    EXPECT_EQ(info[24], 0);
  }
}

TEST_F(SoundMedia_, RateAndCountReachTheAssetOfTheSprite) {
  // The zeros only make the properties exist: an asset refuses to set one it does not have, as the
  // erased playRate shows below.
  Give("playRate", 0);
  Give("playCount", 0);
  auto o = Linked();
  o->rate = 0x8000;
  o->count = 3;
  RecordList list{};
  RecordListInit(&list);
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.get());
  // Creating the sprite makes the asset and hands it the object's rate and count, so both must be
  // set before.
  ASSERT_EQ(o->CreateSprite(&list, &r), 0);
  ASSERT_EQ(host_.Made().size(), 1u);
  EXPECT_EQ(host_.Made()[0]->values[Sym("playRate")], 0x8000);
  EXPECT_EQ(host_.Made()[0]->values[Sym("playCount")], 3);
  KivoAsset* asset = r.host;
  EXPECT_EQ(SetAssetPlayCount(asset, 1), 0);
  EXPECT_EQ(host_.Made()[0]->values[Sym("playCount")], 1);
  host_.Made()[0]->values.erase(Sym("playRate"));
  EXPECT_EQ(SetAssetPlayRate(asset, 0x10000), kAssetRefused);
  // Without an asset there is nothing to set, and that counts as success.
  EXPECT_EQ(SetAssetPlayRate(nullptr, 0x10000), 0);
  // The sprite is given back before the list it was created in is freed.
  MediaReleaseSprite(&r);
  RecordListFree(&list);
}

TEST_F(SoundMedia_, TheSoundIconsLinksSoundThroughTheViewersPlayer) {
  // The links are one table shared by the whole process, so the test keeps a copy and puts it back
  // at the end.
  const SoundMediaLinks saved = SoundMedia();
  InstallSoundMediaLinks();
  SoundMediaLinks& l = SoundMedia();
  ASSERT_EQ(l.HasViewer(), 1);
  void* player = l.MakePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(l.Status(player), 1);
  int32_t at = 0;
  EXPECT_EQ(l.Position(player, &at), 1);
  EXPECT_EQ(at, 1234);
  l.Stop(player);
  EXPECT_EQ(host_.World().viewer.playerCalls, (std::vector<std::string>{"status", "position", "stop"}));
  l.Release(player);

  Give("playCount", 0);
  const Bytes record = media::MediaRecord(media::RecordSpec{2, "", 1, media::FileSpecPart(1700), {}, 0, 0});
  SoundLoadRequest q;
  q.icon = 0x00010005;
  // The request gets its own copy of the record, which stays with the test and is freed after the
  // load.
  q.explicitData = MemNewCopy(record.data(), static_cast<int32_t>(record.size()));
  q.explicitSize = static_cast<int32_t>(record.size());
  q.playCount = 2;
  uint32_t id = 0;
  void* asset = nullptr;
  ASSERT_EQ(l.LoadSound(&q, &id, &asset), 0);
  EXPECT_NE(id, 0u);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(host_.Made().at(0)->values[Sym("playCount")], 2);
  RecordList* list = SoundDisplayList();
  // The display list is shared, so each look into it is made between lock and unlock.
  RecordListLock(list);
  EXPECT_NE(RecordListFindId(list, id), nullptr);
  RecordListUnlock(list);
  // Erasing by id takes the sound's record out, which leaves the list empty.
  l.EraseSoundObjects(id);
  RecordListLock(list);
  EXPECT_EQ(RecordListFirst(list), nullptr);
  RecordListUnlock(list);
  MemFree(q.explicitData);
  SoundMedia() = saved;
}

TEST(SoundLinks, WithoutAViewerASoundIsTakenAsEnded) {
  const SoundMediaLinks saved = SoundMedia();
  InstallSoundMediaLinks();
  EXPECT_EQ(SoundMedia().HasViewer(), 0);
  EXPECT_EQ(SoundMedia().MakePlayer(), nullptr);
  SoundLoadRequest q;
  // The 9 and the non-null pointer are only marks: both outputs must be cleared although the call
  // answers 0. A caller tells the unloaded sound by its zero id, not by an error.
  uint32_t id = 9;
  void* asset = &id;
  EXPECT_EQ(SoundMedia().LoadSound(&q, &id, &asset), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(asset, nullptr);
  SoundMedia() = saved;
}

}  // namespace
