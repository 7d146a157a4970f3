#include "engine/inputq.h"

#include <deque>

#include "base/byteio.h"
#include "engine/kernel.h"

namespace {
std::deque<InputEvent> g_queue;
}  // namespace

int32_t OpenInputQueue() {
  g_queue.clear();
  return 1;
}

void CloseInputQueue() { g_queue.clear(); }

int32_t PostInputEvent(const InputEvent& event) {
  if (g_queue.size() >= kInputQueueCapacity) return 0;
  g_queue.push_back(event);
  return 1;
}

void PostKeyCode(uint32_t keyCode) {
  InputEvent e;
  e.kind = kInputKey;
  e.keyCode = keyCode;
  PostInputEvent(e);
}

int32_t InputQueueCount() { return static_cast<int32_t>(g_queue.size()); }

void FlushInputQueue() { g_queue.clear(); }

int32_t DispatchInputEvents() {
  if (g_queue.empty()) return 0;
  const InputEvent e = g_queue.front();
  g_queue.pop_front();
  const uint32_t state = Kernel().stepState;
  if (state == kStepPausedBeforeExit) {
    // A key always ends the pause; a click only while no Continue button is shown.
    EndPauseBeforeExit(e.kind == kInputKey ? 1 : 0);
  } else if (state == kStepWaiting) {
    if (e.kind == kInputKey) {
      PassInputToWaitingIcon(nullptr, e.keyCode);
    } else {
      uint8_t bytes[14] = {};
      StoreU32LE(bytes, e.kind);
      StoreU32LE(bytes + 4, static_cast<uint32_t>(e.x));
      StoreU32LE(bytes + 8, static_cast<uint32_t>(e.y));
      PassInputToWaitingIcon(bytes, 0);
    }
  } else if (state == kStepHalted && e.kind == kInputKey) {
    PassKeyToHaltedIcon(e.keyCode);
  }
  return 1;
}
