// The runtime's media objects meeting the real media module: q7media.K32 in a private installation's
// KIVOS folder, its viewer started as the Kivo system starts it, sounds played on the headless sink on
// the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/dmlist.h"
#include "engine/soundicon.h"
#include "expr/symdict.h"
#include "modules/assetcb.h"
#include "modules/hostclass.h"
#include "modules/kivosystem.h"
#include "modules/kivoviewer.h"
#include "modules/mediadata.h"
#include "modules/mediaobject.h"
#include "modules/qellib.h"
#include "modules/services.h"
#include "modules/soundmedia.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/media_bytes.h"
#include "tests/support/media_module.h"
#include "tests/support/media_records.h"

namespace fs = std::filesystem;

namespace {

class HostMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSymbolDictionary();
    saved_modules_ = Modules();
    saved_library_ = KivoSystem().library;
    q7test::StartMediaModule(true, &lib_);
    if (HasFatalFailure()) return;
    KivoSystem().library = lib_;
    InstallAssetCallbacks();
    ASSERT_EQ(StartKivoViewer(), kQelOk);
    ASSERT_NE(KivoViewerObject(), nullptr);
  }
  void TearDown() override {
    StopKivoViewer();
    KivoSystem().library = saved_library_;
    q7test::StopMediaModule(&lib_);
    Modules() = saved_modules_;
    FreeSymbolDictionary();
  }

  plat::test::TempInstallation inst_;
  QelLibrary* lib_ = nullptr;
  QelLibrary* saved_library_ = nullptr;
  ModulesServices saved_modules_;
};

// A sound media object whose record holds WAV bytes: its sprite sounds them on the sink, as many times as
// its count says, and the viewer's player reports it playing until the last pass has played.
TEST_F(HostMedia, AnEmbeddedWavSoundsItsSamplesCountTimes) {
  const std::vector<uint8_t> pcm = q7test::PcmPattern(2205, 2, 16);  // 100 ms at 22050 Hz
  const std::vector<uint8_t> wav = q7test::WavBytes(22050, 2, 16, pcm);
  const media::Bytes record = media::MediaRecord(
      media::RecordSpec{2, "", 6, media::EmbeddedPart(1700, kivos::kFormatWav, wav), {}, 0, 0});
  auto o = std::make_unique<SoundMediaObject>();
  o->Init(0x00010005);
  ASSERT_EQ(o->Load(record.data(), static_cast<uint32_t>(record.size())), 0);
  o->count = 3;
  RecordList list{};
  RecordListInit(&list);
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.get());
  ASSERT_EQ(o->CreateSprite(&list, &r), 0);
  void* instance = r.instance;  // the record is packed
  ASSERT_NE(instance, nullptr);

  const SoundMediaLinks saved = SoundMedia();
  InstallSoundMediaLinks();
  void* player = SoundMedia().MakePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(SoundMedia().Status(player), 1);
  plat::test::AdvanceClock(250);
  EXPECT_EQ(SoundMedia().Status(player), 1);
  plat::test::AdvanceClock(100);
  EXPECT_EQ(SoundMedia().Status(player), 0);

  q7test::ExpectOneSinkPlayed(pcm, 3);
  SoundMedia().Release(player);
  SoundMedia() = saved;
  MediaReleaseSprite(&r);
  RecordListFree(&list);
}

}  // namespace
