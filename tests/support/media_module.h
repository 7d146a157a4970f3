// The media module as the runtime meets it in a test: q7media.K32 (when wanted) in the KIVOS folder of a
// private installation, a Kivo library that registered the folder, the virtual clock and the headless sink
// keeping what it plays. Tests that use it define Q7_MEDIA_MODULE (the built module's path).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/hostclass.h"
#include "modules/qellib.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/vinstall.h"

namespace q7test {

inline void StartMediaModule(plat::test::TempInstallation& inst, bool with_module, QelLibrary** lib) {
  plat::CreateDirectoryA("C:\\KIVOS", nullptr);
  plat::test::SetModuleFolders({inst.Host("C:\\KIVOS")});
  if (with_module)
    std::filesystem::copy_file(Q7_MEDIA_MODULE, inst.Host("C:\\KIVOS") + "/q7media.K32",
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

inline void StopMediaModule(QelLibrary** lib) {
  if (*lib) FreeQelLibrary(lib);
  plat::test::SetModuleFolders({});
  plat::test::KeepAudioSamples(false);
  plat::test::UseVirtualClock(false);
}

}  // namespace q7test
