// A Sound icon on the engine rig, its property 54 a media record holding WAV bytes, sounded through the real
// media module (q7media.K32 in the installation's KIVOS folder, its viewer's player): the flowline waits
// until the headless sink has played the sound as many times as the icon says, and the sink holds exactly
// the file's samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "engine/executors.h"
#include "engine/soundicon.h"
#include "modules/assetcb.h"
#include "modules/kivos/media_ids.h"
#include "modules/kivosystem.h"
#include "modules/kivoviewer.h"
#include "modules/soundmedia.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "tests/support/engine_rig.h"
#include "tests/support/media_bytes.h"
#include "tests/support/media_module.h"
#include "tests/support/media_records.h"

namespace {

constexpr uint16_t kPropSound = 54;

struct Played {
  const char* what;
  uint32_t mode;      // 0 once, 1 the times of property 1022
  const char* times;  // property 1022, or none
  int passes;
};

TEST(SoundIconsThroughTheMediaModule, TheFlowlineWaitsUntilTheSinkHasPlayedTheWav) {
  const std::vector<uint8_t> pcm = q7test::PcmPattern(4410, 2, 16);  // 200 ms at 22050 Hz
  const std::vector<uint8_t> wav = q7test::WavBytes(22050, 2, 16, pcm);
  const media::Bytes record =
      media::MediaRecord(media::RecordSpec{2, "", 6, media::EmbeddedPart(1700, kivos::kFormatWav, wav), {}, 0, 0});
  const Played cases[] = {{"once", 0, nullptr, 1}, {"twice", 1, "2", 2}};
  for (const Played& c : cases) {
    SCOPED_TRACE(c.what);
    q7test::EngineRig rig;
    rig.Variable("n");
    const uint16_t root = rig.Builder().Root(kNodeMap);
    const uint16_t s = rig.Builder().Add(root, kNodeSound, "S");
    rig.Builder().SetAttribute(s, kAttrSoundPlayMode, c.mode);
    rig.Builder().SetAttribute(s, kAttrSoundConcurrency, 0);  // the flowline waits
    rig.Builder().SetProp(s, kPropSound, q7test::Bytes(record.begin(), record.end()));
    if (c.times) rig.CompiledProperty(s, kPropSoundTimes, c.times);
    rig.CalcIcon(root, "After", "n := n + 1");
    ASSERT_EQ(rig.Open(), 0);

    QelLibrary* const saved_library = KivoSystem().library;
    const SoundMediaLinks saved_links = SoundMedia();
    QelLibrary* lib = nullptr;
    q7test::StartMediaModule(true, &lib);
    ASSERT_FALSE(HasFatalFailure());
    KivoSystem().library = lib;
    InstallAssetCallbacks();
    ASSERT_EQ(StartKivoViewer(), kQelOk);
    ASSERT_NE(KivoViewerObject(), nullptr);
    InstallSoundMediaLinks();
    ASSERT_EQ(InitSoundModule(), 1);

    ASSERT_TRUE(rig.Pump([] { return IsSoundActive() != 0; }));
    const uint32_t started = plat::GetTickCount();
    EXPECT_EQ(rig.Var("n"), "0");
    ASSERT_TRUE(rig.Pump([&] { return rig.Var("n") == "1"; }));
    EXPECT_GE(plat::GetTickCount() - started, 200u * static_cast<uint32_t>(c.passes))
        << "the flowline went on before the sink had played the sound";

    q7test::ExpectOneSinkPlayed(pcm, c.passes);

    CloseSoundModule();
    SoundMedia() = saved_links;
    StopKivoViewer();
    KivoSystem().library = saved_library;
    q7test::StopMediaModule(&lib);
  }
}

}  // namespace
