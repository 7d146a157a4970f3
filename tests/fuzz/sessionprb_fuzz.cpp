// session.prb as a previous session may have left it, or anything else in its place: the replay reads only
// the bytes held, posts only whole records, and always deletes the file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/markov.h"
#include "plugin/pluginmgr_w.h"
#include "tests/plugin/fake_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::test::TempInstallation* install = [] {
    auto* i = new plat::test::TempInstallation;
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    plat::CreateDirectoryA("C:\\PLUG", nullptr);
    return i;
  }();
  const std::string path = install->Host("C:\\PLUG") + "/session.prb";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  q7test::FakeMgr mgr;
  mgr.trust_mode = kTrusting;
  MarkovWriteSavedProbs(&mgr);
  if (plat::GetFileAttributesA("C:\\PLUG\\session.prb") != plat::INVALID_FILE_ATTRIBUTES) std::abort();
  for (const auto& r : mgr.requests)
    if (!r.post || r.url.size() > 2048 + 200) std::abort();
  return 0;
}
