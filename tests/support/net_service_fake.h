// A fake network service of an extension module, as FetchUrlAndWait and URL streams drive it: each idle call
// is one step of a scripted transfer written into the stream it was given and reported to the callback, with
// the virtual clock moved on by a fixed step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/kivo_abi.h"

namespace q7test {

struct NetServiceScript {
  std::string bytes;
  uint32_t total = 0;       // the size it reports with each piece
  uint32_t step = 256;      // bytes an idle call writes (0: nothing ever arrives)
  uint32_t stall_at = ~0u;  // no byte past this arrives
  bool finish = true;       // reports done after the last byte
  uint32_t status = 0;      // the status it reports
  uint32_t clock_step = 100;  // virtual milliseconds an idle call takes
};

struct NetServiceFake {
  NetServiceScript script;
  std::vector<std::string> urls;  // fetched
  std::vector<uint32_t> stops;    // codes
  int made = 0, live = 0, idles = 0;
  bool fail_fetch = false;
};

// Makes the fake's service (one reference) for its class; kModuleUnknownClass (0x80040005) for any other.
uint32_t CreateFakeNetService(NetServiceFake* fake, const QelGuid* cls, QelInterfaceObject** out);

}  // namespace q7test
