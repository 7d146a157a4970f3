// A fake of the host's network and reader objects that URL streams drive: the network delivers a scripted
// transfer when pumped (or never), the reader collects into the stream's block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/kivo_abi.h"

namespace q7test {

// What the fake network sends: the bytes, the total it reports, how many bytes a pump delivers (0: none).
struct NetScript {
  std::string bytes;
  uint32_t total = 0;
  uint32_t step = 256;
};

struct NetHostFake {
  NetScript script;
  std::vector<std::string> urls;  // fetched
  std::vector<uint32_t> aborts;   // codes
  int networks = 0;
};

// Makes a network or reader object of the current fake (one reference); kModuleUnknownClass (0x80040005)
// for any other class.
uint32_t CreateFakeNetObject(NetHostFake* host, const QelGuid* cls, QelInterfaceObject** out);

}  // namespace q7test
