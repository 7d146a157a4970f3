// The input event queue: the window procedures turn key messages into InputEvents and post them here; the
// engine's step takes them one at a time while the kernel can accept input and offers each key to the
// focus object, the menu accelerators, the hot keys, Ctrl+Q, Tab, the waiting icon and the kernel's
// pauses. A key nobody takes goes back to the head of the queue, so keys typed ahead reach the next
// interaction. Clicks do not pass through here: the click tracking (engine/mousetrack.h) takes them.
//
// The queue holds at most 400 events; a 401st is dropped. In double-byte mode a lead byte's character
// event is held back until its trail byte arrives, so the pair is queued together.
#pragma once
#include <cstdint>

#include "base/key_w.h"
#include "platform/core.h"

// 16 bytes: u32 kind, u32 KeyCode, u32 repeat flag, u32 character byte (kind 2).
using InputEvent = KeyEvent;
constexpr uint32_t kInputKeyUp = 0;
constexpr uint32_t kInputKey = 1;
constexpr uint32_t kInputChar = 2;
constexpr uint32_t kInputQueueCapacity = 400;

// Display-object messages of the focus object.
constexpr uint16_t kFocusMsgKeyDown = 61;
constexpr uint16_t kFocusMsgKeyUp = 63;
constexpr uint16_t kFocusMsgChar = 64;

int32_t OpenInputQueue();  // 1 when the queue exists
void CloseInputQueue();
void FlushInputQueue();
int32_t InputQueueCount();
// Queued events that something may still take: 0 while the front key was handed back and neither a new
// event nor a change of the kernel's state has come since (so an idle loop may sleep on a refused key).
int32_t InputQueueReady();

// 1 when the event passed FilterInputEvent (then queued unless the queue is full).
int32_t PostInputEvent(const InputEvent* event);
// 1 for kinds 0 and 2 and for a key with a non-zero code (low 17 bits); such a key loses Caps Lock and
// bit 0x200000, and Shift when Shift itself made its character.
int32_t FilterInputEvent(InputEvent* event);
// A key event, a character event when the code has no modifiers and is a character, and the end event.
void PostKeyCode(uint32_t keyCode);
int32_t TakeInputEvent(InputEvent* out);  // 1 with the front event, 0 when empty
void PushBackInputEvent(const InputEvent* event);

// 1 when an event was dispatched (the engine step calls it while the kernel is idle).
int32_t DispatchInputEvents();
// The ten takers of a key in order; 1 when one took it.
int32_t HandleKeyInput(uint32_t keyCode, uint32_t focusAnswer);
// The focus object's answer (0 without one).
int32_t DeliverKeyToFocus(const InputEvent* event);
// Tab and Shift+Tab move the focus along the display list; 1 when it moved.
int32_t TabToNextObject(uint32_t keyCode);

// The key codes of the last key taken and the one before it (modifier keys are not counted).
uint32_t LastTakenKeyCode();
uint32_t PreviousTakenKeyCode();

struct ActionRecord;
struct JudgeResult;

// What the keys and clicks reach in modules not built yet or built beside this one: judging, the
// response buttons (press, flash, highlight), the menu accelerators, the requests to wait for a key or
// a click, a sprite that keeps Tab. The defaults take nothing (judging: JudgeAction and the judging
// links' TakeResponse); tests and the modules put theirs in.
struct InputLinks {
  InputLinks();
  int32_t (*Judge)(ActionRecord* action, JudgeResult* out) = nullptr;  // 1 with a match
  void (*TakeResponse)(uint32_t response, uint32_t judged) = nullptr;
  int32_t (*ButtonPressedEvent)() = nullptr;  // the Return key pressed the default button: 1
  void (*PressButton)(uint32_t response, int32_t subId) = nullptr;
  void (*FlashResponseArea)(uint32_t response) = nullptr;
  void (*InvertResponseHighlight)(uint32_t response, const plat::RECT* area) = nullptr;
  void (*RaiseResponseButtons)(uint32_t interaction) = nullptr;
  int32_t (*MenuAccelerator)(uint32_t keyCode) = nullptr;
  int32_t (*WaitForKeyRequest)(uint32_t keyCode) = nullptr;
  int32_t (*WaitForClickRequest)() = nullptr;
  int32_t (*SpriteKeepsTab)(uint32_t icon, int32_t subId) = nullptr;
  void (*NoteFeedbackToErase)(uint32_t response) = nullptr;  // a rollover's feedback goes when it is left
};
InputLinks& InputLink();

// Fills Engine()'s input entries (PostInputEvent, FilterInputEvent, PostKeyCode, FlushInputQueue,
// CloseInputQueue).
void InstallInputServices();
