// The media module as the runtime meets it in a test: q7media.K32 (when wanted) in the KIVOS folder of a
// private installation, a Kivo library that registered the folder, the virtual clock and the headless sink
// keeping what it plays. Tests that use it define Q7_MEDIA_MODULE (the built module's path).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "modules/hostclass.h"
#include "modules/qellib.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/vinstall.h"

namespace q7test {

// Into the installation in place (the test's own, or the engine rig's).
inline void StartMediaModule(bool with_module, QelLibrary** lib) {
  plat::CreateDirectoryA("C:\\KIVOS", nullptr);
  plat::vinstall::HostPath folder;
  ASSERT_EQ(plat::vinstall::Resolve("C:\\KIVOS", &folder), 0u);
  plat::test::SetModuleFolders({folder.full()});
  if (with_module)
    std::filesystem::copy_file(Q7_MEDIA_MODULE, folder.full() + "/q7media.K32",
                               std::filesystem::copy_options::overwrite_existing);
  plat::test::UseVirtualClock(true);
  plat::test::SetClock(5000);
  plat::test::ResetAudioSinks();
  plat::test::KeepAudioSamples(true);
  ASSERT_EQ(NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, lib), kQelOk);
  ASSERT_EQ(BeginKivoRegistration(*lib), kQelOk);
  ASSERT_EQ(AddQelHostModule(*lib), kQelOk);
  ASSERT_EQ(AddKivoFolder(*lib, "C:\\KIVOS\\", 5), kQelOk);
  ASSERT_EQ(FinishKivoRegistration(*lib, nullptr, nullptr), kQelOk);
}

// The one sink opened: 16-bit stereo at 22050 Hz, holding the PCM played `passes` times over.
inline void ExpectOneSinkPlayed(const std::vector<uint8_t>& pcm, int passes) {
  ASSERT_EQ(plat::test::AudioSinks().size(), 1u);
  const plat::test::AudioSink& sink = plat::test::AudioSinks()[0];
  EXPECT_EQ(sink.rate, 22050u);
  EXPECT_EQ(sink.channels, 2u);
  EXPECT_EQ(sink.bits, 16u);
  std::vector<uint8_t> expected;
  for (int i = 0; i < passes; ++i) expected.insert(expected.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(sink.bytes, expected);
}

inline void StopMediaModule(QelLibrary** lib) {
  if (*lib) FreeQelLibrary(lib);
  plat::test::SetModuleFolders({});
  plat::test::KeepAudioSamples(false);
  plat::test::UseVirtualClock(false);
}

}  // namespace q7test
