// Arbitrary bytes as an answer of the authoring tool's target (WM_COPYDATA 1227) and as the runtime's
// command line read by the wizard-switch reader: an answer either unpacks into three values that free
// cleanly or is refused with every value left empty; the switch reader never writes past its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byteio.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "shell/services.h"
#include "shell/target_w.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitSymbolDictionary();
    InitObjectTables();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    char value[8];
    std::memset(value, 0x55, sizeof value);
    GetSwitchValue("-TARGETICON", text.c_str(), value, 7);
    Check(value[7] == 0x55 && std::memchr(value, 0, 7) != nullptr);
    ParseWizardCommandLine(text.c_str());
    return 0;
  }
  // The token the answer must carry is taken from its first echoed word, so that sound answers are reached.
  const uint32_t token = size >= 17 ? LoadU32LE(data + 13) : 1;
  Value answers[3];
  uint32_t result = 0;
  const int32_t error = UnpackTargetAnswer(data + 1, size - 1, token, &result, answers);
  if (error) {
    for (const Value& v : answers) Check(IsAllZeroValue(&v));
  } else {
    for (Value& v : answers) FreeValue(&v);
  }
  Check(LiveObjectCount() == 0);
  return 0;
}
