// The input event queue: keys and clicks wait here while the kernel executes and are handed over only
// while it has no immediate work.
//
// So far a plain FIFO: a key or click ends a pause before exit, a key goes to a waiting or halted
// icon, a click to a waiting one.
#pragma once
#include <cstdint>

struct InputEvent {
  uint32_t kind = 0;  // kInputKey or kInputClick
  uint32_t keyCode = 0;
  int32_t x = 0, y = 0;
  uint32_t time = 0;
};
constexpr uint32_t kInputKey = 1;
constexpr uint32_t kInputClick = 2;
constexpr uint32_t kInputQueueCapacity = 400;

int32_t OpenInputQueue();  // 1, or 0 when it cannot be made
void CloseInputQueue();
int32_t PostInputEvent(const InputEvent& event);  // 0 when the queue is full
void PostKeyCode(uint32_t keyCode);
int32_t InputQueueCount();
void FlushInputQueue();
// Hands the first queued event over; 1 when one was dispatched.
int32_t DispatchInputEvents();
