// EMBED attributes as a page gives them to the plug-in manager: names and values (NUL-separated pairs)
// read with ParseNumber and the style words. Numbers always end clamped, styles within their words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vinstall.h"
#include "plugin/pluginmgr_w.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::test::TempInstallation* install = new plat::test::TempInstallation();
  (void)install;
  static bool folder = (plugin_test::SetPluginFolder("C:\\"), true);
  (void)folder;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  if (parts.size() % 2) parts.emplace_back();
  std::vector<char*> names, values;
  for (size_t k = 0; k + 1 < parts.size() && names.size() < 32; k += 2) {
    names.push_back(parts[k].data());
    values.push_back(parts[k + 1].data());
  }
  for (const std::string& p : parts) {
    ParseNumber(p.c_str(), false);
    ParseNumber(p.c_str(), true);
  }
  PluginMgr manager;
  manager.Init(nullptr, static_cast<int16_t>(names.size()), names.data(), values.data());
  if (manager.width() < 0 || manager.width() > 4096 || manager.height() < 0 || manager.height() > 4096) std::abort();
  if (manager.embed_style() < 0 || manager.embed_style() > 2 || manager.palette_style() < 0 ||
      manager.palette_style() > 1)
    std::abort();
  return 0;
}
