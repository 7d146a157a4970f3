// The Event response data that comes from pieces and learner's records, over arbitrary bytes: the saved
// set of active responses, the criteria test of properties 77 and 78, and their byte-order swap in both
// directions. Nothing is read or written outside the bytes given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/set.h"
#include "modules/kivoevent.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  const auto n = static_cast<uint32_t>(bytes.size());

  if (RestoreActiveEventResponses(bytes.data(), static_cast<int32_t>(n))) {
    const MemHandle set = ActiveEventResponses();
    Check(set && 4 * static_cast<uint32_t>(SetCount(set)) + 4 <= n);
  } else {
    Check(ActiveEventResponses() == 0);
  }
  FreeKivoEvents();

  const bool byIcon = selector & 1;
  const std::string name = selector & 2 ? "Kivo a" : "";
  const std::string event = selector & 4 ? "e" : "";
  EventCriteriaAcceptBytes(bytes.data(), n, byIcon, 1, name.c_str(), byIcon ? (1u << 16 | (selector >> 3)) : 0,
                           event.c_str());

  const uint16_t tag = byIcon ? kPropEventSendersByIcon : kPropEventSendersByName;
  std::vector<uint8_t> swapped = bytes;
  SwapEventResponseData(tag, swapped.data(), static_cast<int32_t>(n), (selector >> 1) & 1, tag);
  return 0;
}
