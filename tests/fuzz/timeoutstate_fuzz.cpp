// Arbitrary bytes as the time-out's saved block (slot 19): a restore either refuses them or makes a state
// that reads, counts, saves and ends cleanly.
#include <cstdint>
#include <vector>

#include "engine/timeout.h"
#include "tests/fuzz/support/sample_piece.h"

namespace {

constexpr uint16_t kPieceSlot = 1;

void Send(int32_t message, uint8_t* block, uint16_t size) {
  ModuleStateMessage m;
  m.message = message;
  m.block = block;
  m.blockSize = size;
  ClockStateHandler(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::OpenSamplePieceRunning(kPieceSlot);
    return true;
  }();
  (void)ready;
  if (size > 64) return 0;
  std::vector<uint8_t> block(data, data + size);
  ModuleStateMessage m;
  m.message = kModuleStateRestore;
  m.block = block.data();
  m.blockSize = static_cast<uint16_t>(size);
  if (ClockStateHandler(&m) == 0) {
    GetTimeOutRemaining();
    GetTimeOutLimit();
    TimeOutTask();
    TimeOutTask();
    uint8_t saved[kTimeOutBlockSize] = {};
    Send(kModuleStateSave, saved, kTimeOutBlockSize);
  }
  StopTimeOutClock();
  Send(kModuleStateEnd, nullptr, 0);
  return 0;
}
