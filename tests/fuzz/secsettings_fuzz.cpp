// The security settings parser on arbitrary file contents: it ends with 0, 1005 or 1007 (one box for an
// error, none otherwise), never keeps an empty or multi-line location, and nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/security_w.h"
#include "tests/plugin/fake_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q7test::FakeMgr manager;
  SecurityMgr security(&manager);
  const int32_t result = security.ParseSecuritySettings(reinterpret_cast<const char*>(data), size);
  if (result != 0 && result != kSecurityUnknownWord && result != kSecurityBadVersion) std::abort();
  if (manager.boxes.size() != (result ? 1u : 0u)) std::abort();
  if (result && manager.boxes[0].detail.size() > 99) std::abort();
  for (const std::string& site : security.settings().sites)
    if (site.empty() || site.find('\n') != std::string::npos || site.find('\r') != std::string::npos) std::abort();
  return 0;
}
