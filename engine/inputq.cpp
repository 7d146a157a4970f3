/*
 * Queues key and character events and hands them out in order. PostInputEvent filters an event and
 * appends it, pairing double-byte characters on the way; DispatchInputEvents takes the front one
 * when the kernel is idle, shows it to the focus object and gives a key to HandleKeyInput. A key
 * refused there returns to the front along with a note of the kernel's state, so InputQueueReady
 * can tell whether another try makes sense. The queue's state is all in g_q, while several of the
 * takers are reached through the replaceable links of InputLink.
 */
#include "engine/inputq.h"

#include <array>
#include <cstring>

#include "base/node.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/hotkeys.h"
#include "engine/exjudge.h"
#include "engine/interact.h"
#include "engine/resplinks.h"
#include "engine/kernel.h"
#include "engine/services.h"
#include "engine/triggers.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kCodeMask = 0x1FFFF;
constexpr uint32_t kStrippedBits = 0x100000 | 0x200000;
constexpr uint32_t kModifierBits = kKeyShift | kKeyCtrl | kKeyAlt;
constexpr int32_t kEventKeyDown = 8;
constexpr int32_t kEventKeyTaken = 9;
constexpr uint32_t kQuitCommand = 30001;
constexpr uint32_t kTabKey = 9;
constexpr uint32_t kReturnKey = 13;

struct Queue {
  bool open = false;
  std::array<InputEvent, kInputQueueCapacity> events{};
  int16_t count = 0;
  uint32_t lastPostTick = 0;
  uint32_t lastKey = 0, previousKey = 0;
  // Double-byte pairing.
  bool leadHeld = false;
  InputEvent heldLead{};
  InputEvent lastKeyEvent{};
  // A refused front key: the kernel's state when it was handed back.
  bool refused = false;
  uint32_t refusedState = 0, refusedIcon = 0;
};
Queue g_q;

bool Append(const InputEvent& e) {
  if (g_q.count >= static_cast<int16_t>(kInputQueueCapacity)) return false;
  g_q.events[static_cast<size_t>(g_q.count++)] = e;
  // A new event makes InputQueueReady answer 1 again even though the refused key is still in
  // front.
  g_q.refused = false;
  return true;
}

uint8_t CharByte(const InputEvent& e) { return static_cast<uint8_t>(e.character & 0xFF); }

bool IsLead(uint8_t b) { return DoubleByteFlag && plat::IsDBCSLeadByte(b); }

// The held lead byte and the trail byte that just came: the pair as one character when they form one.
void QueuePair(const InputEvent& trail) {
  char pair[3] = {static_cast<char>(CharByte(g_q.heldLead)), static_cast<char>(CharByte(trail)), 0};
  // A two-byte character's code is lead byte high, trail byte low, as the key names give it.
  const uint32_t c = CharByteLength(pair) == 2 ? (uint32_t{CharByte(g_q.heldLead)} << 8 | CharByte(trail))
                                               : uint32_t{CharByte(g_q.heldLead)};
  // The key event was queued before its characters were known, so its code is worked out again
  // from the pair: lead 0x82 and trail 0xA0, when they form one character, give 0x82A0. Shift goes
  // when the pair has a half-width form from 33 to 127, Alt when the Alt key is not down now.
  uint32_t mods = g_q.lastKeyEvent.code & kModifierBits;
  const CharValue half = CharToHalfWidth(pair, 15);
  if (half >= 33 && half <= 127) mods &= ~kKeyShift;
  if (!(plat::GetKeyState(plat::VK_MENU) & 0x8000)) mods &= ~kKeyAlt;
  const uint32_t code = c | mods;
  bool requeued = false;
  // If the result differs from the code already queued, a corrected key event goes ahead of the
  // two bytes and its own key-up follows them. A full queue ends the sequence where it stands.
  if (code != g_q.lastKeyEvent.code) {
    InputEvent again = g_q.lastKeyEvent;
    again.code = code;
    requeued = true;
    if (!Append(again)) return;
  }
  if (!Append(g_q.heldLead)) return;
  if (!Append(trail)) return;
  if (requeued) {
    InputEvent end;
    end.kind = kInputKeyUp;
    end.code = c;
    Append(end);
  }
}

bool IsFocus(const IconObjectRef& f) { return f.icon != 0 || f.subId != 0; }

struct TabWalk {
  IconObjectRef focus;
  int32_t phase = 0;  // 0 before the focus, 1 after it
  int32_t secondPass = 0;
  int32_t moved = 0;
};

// With objects A, B, C, D and the focus on C, the first pass skips A to C and tries D; the second
// tries A and B and stops at C. Answering 0 ends the walk, at the first object that accepts or at
// the former focus.
int32_t TryFocus(uint32_t icon, int32_t sub, void* context) {
  auto* w = static_cast<TabWalk*>(context);
  const bool isFocus = icon == w->focus.icon && sub == w->focus.subId;
  if (w->secondPass) {
    if (isFocus) return 0;  // up to, not including, the former focus
  } else if (w->phase == 0) {
    if (isFocus) w->phase = 1;
    return 1;
  }
  if (Display().TakeFocusObject(icon, sub)) {
    w->moved = 1;
    return 0;
  }
  return 1;
}

void RaiseKeyEvents(uint32_t code, bool taken) {
  RaiseEventNow(kEventKeyDown, code & kCodeMask);
  if (taken) RaiseEventNow(kEventKeyTaken, code & kCodeMask);
}

}  // namespace

// Every link gets a function, so callers need no null test. The leading :: is needed where a
// member has the same name as the engine function, since inside the constructor the plain name
// means the member.
InputLinks::InputLinks() {
  Judge = JudgeAction;
  TakeResponse = ::TakeResponse;
  ButtonPressedEvent = []() -> int32_t { return static_cast<int32_t>(::ButtonPressedEvent()); };
  PressButton = [](uint32_t response, int32_t sub) { ResponseLink().PressButton(response, sub); };
  FlashResponseArea = [](uint32_t) {};
  InvertResponseHighlight = [](uint32_t, const plat::RECT*) {};
  RaiseResponseButtons = [](uint32_t) {};
  MenuAccelerator = [](uint32_t) -> int32_t { return 0; };
  WaitForKeyRequest = [](uint32_t) -> int32_t { return 0; };
  WaitForClickRequest = []() -> int32_t { return 0; };
  SpriteKeepsTab = [](uint32_t, int32_t) -> int32_t { return 0; };
  NoteFeedbackToErase = ::NoteFeedbackToErase;
}

InputLinks& InputLink() {
  static InputLinks links;
  return links;
}

int32_t OpenInputQueue() {
  if (!g_q.open) {
    g_q = Queue{};
    g_q.open = true;
  }
  return 1;
}

void CloseInputQueue() { g_q = Queue{}; }

// Leaves a held lead byte and the last key codes alone; CloseInputQueue clears those too.
void FlushInputQueue() {
  g_q.count = 0;
  g_q.refused = false;
}

int32_t InputQueueCount() { return g_q.count; }

int32_t InputQueueReady() {
  if (g_q.count == 0) return 0;
  if (g_q.refused && g_q.refusedState == Kernel().stepState && g_q.refusedIcon == Kernel().currentIcon) return 0;
  return 1;
}

int32_t FilterInputEvent(InputEvent* e) {
  if (e->kind == kInputKeyUp || e->kind == kInputChar) return 1;
  if (e->kind != kInputKey || (e->code & kCodeMask) == 0) return 0;
  e->code &= ~kStrippedBits;
  if ((e->code & kKeyShift) && IsPlainCharKey(e->code)) e->code &= ~kKeyShift;
  return 1;
}

int32_t PostInputEvent(const InputEvent* event) {
  if (!event) return 0;
  InputEvent e = *event;
  if (!FilterInputEvent(&e)) return 0;
  if (!g_q.open) return 1;
  // Keys pass straight through while a lead byte is held; only the next character event completes
  // the pair. The key is remembered because QueuePair may have to queue it again with another
  // code.
  if (DoubleByteFlag && e.kind == kInputKey) {
    g_q.lastKeyEvent = e;
    Append(e);
  } else if (DoubleByteFlag && e.kind == kInputChar && g_q.leadHeld) {
    QueuePair(e);
    g_q.leadHeld = false;
  } else if (DoubleByteFlag && e.kind == kInputChar && IsLead(CharByte(e))) {
    g_q.heldLead = e;
    g_q.leadHeld = true;
  } else {
    Append(e);
  }
  g_q.lastPostTick = plat::GetTickCount();
  return 1;
}

void PostKeyCode(uint32_t keyCode) {
  InputEvent key;
  key.kind = kInputKey;
  key.code = keyCode;
  PostInputEvent(&key);
  if (keyCode < kKeyShift && !(keyCode & kKeyVirtual) && (keyCode & 0xFF)) {
    InputEvent ch;
    ch.kind = kInputChar;
    ch.code = keyCode;
    ch.character = keyCode & 0xFF;
    PostInputEvent(&ch);
  }
  InputEvent end;
  end.kind = kInputKeyUp;
  end.code = keyCode;
  PostInputEvent(&end);
}

int32_t TakeInputEvent(InputEvent* out) {
  if (g_q.count <= 0) return 0;
  *out = g_q.events[0];
  --g_q.count;
  std::memmove(g_q.events.data(), g_q.events.data() + 1, sizeof(InputEvent) * static_cast<size_t>(g_q.count));
  if (out->kind == kInputKey && !IsModifierKeyCode(out->code)) {
    g_q.previousKey = g_q.lastKey;
    g_q.lastKey = out->code;
    Engine().LastKeyCode = out->code;
  }
  return 1;
}

void PushBackInputEvent(const InputEvent* event) {
  // Makes room at the expense of the newest event, because the one pushed back came before it. The
  // refused flag is left to the dispatcher, which sets it after this call.
  if (g_q.count >= static_cast<int16_t>(kInputQueueCapacity)) --g_q.count;  // the last one gives way
  std::memmove(g_q.events.data() + 1, g_q.events.data(), sizeof(InputEvent) * static_cast<size_t>(g_q.count));
  g_q.events[0] = *event;
  ++g_q.count;
}

uint32_t LastTakenKeyCode() { return g_q.lastKey; }
uint32_t PreviousTakenKeyCode() { return g_q.previousKey; }

int32_t DeliverKeyToFocus(const InputEvent* event) {
  IconObjectRef focus;
  Display().GetFocusObject(&focus);
  if (!IsFocus(focus)) return 0;
  uint16_t message = kFocusMsgKeyDown;
  uint32_t code = event->code;
  if (event->kind == kInputKeyUp) {
    message = kFocusMsgKeyUp;
    code &= kCodeMask;
  } else if (event->kind == kInputChar) {
    message = kFocusMsgChar;
  }
  InputEvent copy = *event;
  copy.code = code;
  return Display().SendKeyToObject(focus.icon, focus.subId, message, &copy);
}

int32_t TabToNextObject(uint32_t keyCode) {
  if ((keyCode & kCodeMask) != kTabKey) return 0;
  TabWalk walk;
  Display().GetFocusObject(&walk.focus);
  if (!IsFocus(walk.focus)) return 0;
  if (NodeGetType(walk.focus.icon) == kNodeSprite && InputLink().SpriteKeepsTab(walk.focus.icon, walk.focus.subId))
    return 0;
  const int32_t backwards = (keyCode & kKeyShift) ? 1 : 0;
  Display().ForEachLiveIconObject(backwards, TryFocus, &walk);
  if (!walk.moved) {
    walk.secondPass = 1;
    Display().ForEachLiveIconObject(backwards, TryFocus, &walk);
  }
  return walk.moved;
}

// The order decides who wins. Tab and a waiting icon come before focusAnswer, so they get a key
// even when the focus object took it; the takers after it see only keys the object left. Once the
// kernel is at its end every remaining key is swallowed, so none goes back to the queue.
int32_t HandleKeyInput(uint32_t keyCode, uint32_t focusAnswer) {
  if (InputLink().MenuAccelerator(keyCode)) return 1;
  if (HotKeyPressed(keyCode)) return 1;
  const uint32_t letter = keyCode & 0xFFFF;
  if ((letter == 'Q' || letter == 'q') && !(keyCode & kKeyVirtual) && (keyCode & kKeyCtrl)) {
    Engine().HandleMenuCommand(kQuitCommand);
    return 1;
  }
  if (TabToNextObject(keyCode)) return 1;
  if (PassInputToWaitingIcon(nullptr, keyCode)) return 1;
  if (focusAnswer) return 1;
  if (EndPauseBeforeExit(1)) return 1;
  if (InputLink().WaitForKeyRequest(keyCode)) return 1;
  if (PassKeyToHaltedIcon(keyCode)) return 1;
  if (IsKernelAtEnd()) return 1;
  return 0;
}

int32_t DispatchInputEvents() {
  if (!IsKernelIdle()) return 0;
  bool first = true;
  for (;;) {
    InputEvent e;
    // An empty queue still counts as work done when a lead byte was already dispatched in this
    // call.
    if (!TakeInputEvent(&e)) return first ? 0 : 1;
    // Return goes to the default button before the focus object sees it; once the button took it,
    // nobody else does.
    if (e.kind == kInputKey && (e.code & kCodeMask) == kReturnKey && InputLink().ButtonPressedEvent()) return 1;
    const int32_t focus = DeliverKeyToFocus(&e);
    if (e.kind == kInputKeyUp) {
      if ((e.code & kKeyVirtual) && IsNonCharVirtualKey(e.code & 0xFF)) RaiseEventNow(kEventKeyDown, e.code & kCodeMask);
      return 1;
    }
    if (e.kind == kInputKey) {
      const bool modifier = IsModifierKeyCode(e.code) != 0;
      // Modifier keys are not offered to the takers and so are never refused; a Shift nobody wants
      // would otherwise block the events behind it.
      if (!modifier && !HandleKeyInput(e.code, static_cast<uint32_t>(focus))) {
        PushBackInputEvent(&e);
        // Set with the state that saw the refusal: the key is worth another try once stepState or
        // currentIcon differs.
        g_q.refused = true;
        g_q.refusedState = Kernel().stepState;
        g_q.refusedIcon = Kernel().currentIcon;
        return 0;
      }
      // Repeats of a key held down raise no key events.
      if (e.repeat == 0) RaiseKeyEvents(e.code, true);
      return 1;
    }
    // A character: its trail byte follows at once when this was a lead byte nobody took.
    if (DoubleByteFlag && first && !focus && plat::IsDBCSLeadByte(CharByte(e))) {
      first = false;
      continue;
    }
    return 1;
  }
}

void InstallInputServices() {
  EngineServices& e = Engine();
  e.PostKeyCode = PostKeyCode;
  e.FlushInputQueue = FlushInputQueue;
  e.CloseInputQueue = CloseInputQueue;
  e.PostInputEvent = [](const KeyEvent* event) -> int32_t { return PostInputEvent(event); };
  // The caller's event is const, so the filter strips a copy and only its answer comes back.
  e.FilterInputEvent = [](const KeyEvent* event) -> int32_t {
    if (!event) return 0;
    InputEvent copy = *event;
    return FilterInputEvent(&copy);
  };
  e.IsHotKey = [](uint32_t key) -> int32_t { return IsHotKey(key); };
}
