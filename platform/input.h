// Keyboard and mouse input: virtual keys, the key state, keyboard layouts (ToAscii), and the injector
// that tests (and later the screen backends) feed input through.
//
// Two key states exist, as on Windows: the asynchronous one follows the keys as they go down and up
// (GetAsyncKeyState), the thread's one follows the input messages as the program takes them from its queue
// (GetKeyState, GetKeyboardState), so a message handler sees the modifiers that were down when its message
// was made, not the ones down now.
#pragma once
#include "platform/core.h"

namespace plat {

using SHORT = int16_t;
using HKL = uint32_t;

// Virtual keys.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_CANCEL = 0x03;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_CLEAR = 0x0C;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_SELECT = 0x29;
constexpr UINT VK_PRINT = 0x2A;
constexpr UINT VK_EXECUTE = 0x2B;
constexpr UINT VK_SNAPSHOT = 0x2C;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_APPS = 0x5D;
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_NUMPAD1 = 0x61;
constexpr UINT VK_NUMPAD2 = 0x62;
constexpr UINT VK_NUMPAD3 = 0x63;
constexpr UINT VK_NUMPAD4 = 0x64;
constexpr UINT VK_NUMPAD5 = 0x65;
constexpr UINT VK_NUMPAD6 = 0x66;
constexpr UINT VK_NUMPAD7 = 0x67;
constexpr UINT VK_NUMPAD8 = 0x68;
constexpr UINT VK_NUMPAD9 = 0x69;
constexpr UINT VK_MULTIPLY = 0x6A;
constexpr UINT VK_ADD = 0x6B;
constexpr UINT VK_SEPARATOR = 0x6C;
constexpr UINT VK_SUBTRACT = 0x6D;
constexpr UINT VK_DECIMAL = 0x6E;
constexpr UINT VK_DIVIDE = 0x6F;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F2 = 0x71;
constexpr UINT VK_F3 = 0x72;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F5 = 0x74;
constexpr UINT VK_F6 = 0x75;
constexpr UINT VK_F7 = 0x76;
constexpr UINT VK_F8 = 0x77;
constexpr UINT VK_F9 = 0x78;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F11 = 0x7A;
constexpr UINT VK_F12 = 0x7B;
constexpr UINT VK_F13 = 0x7C;
constexpr UINT VK_F14 = 0x7D;
constexpr UINT VK_F15 = 0x7E;
constexpr UINT VK_F16 = 0x7F;
constexpr UINT VK_F24 = 0x87;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;
constexpr UINT VK_OEM_1 = 0xBA;       // ;:
constexpr UINT VK_OEM_PLUS = 0xBB;    // =+
constexpr UINT VK_OEM_COMMA = 0xBC;   // ,<
constexpr UINT VK_OEM_MINUS = 0xBD;   // -_
constexpr UINT VK_OEM_PERIOD = 0xBE;  // .>
constexpr UINT VK_OEM_2 = 0xBF;       // /?
constexpr UINT VK_OEM_3 = 0xC0;       // `~
constexpr UINT VK_OEM_4 = 0xDB;       // [{
constexpr UINT VK_OEM_5 = 0xDC;       // \|
constexpr UINT VK_OEM_6 = 0xDD;       // ]}
constexpr UINT VK_OEM_7 = 0xDE;       // '"
constexpr UINT VK_OEM_102 = 0xE2;

// Key state: high bit (0x8000 as SHORT, 0x80 in a keyboard-state byte) down; low bit toggled.
SHORT GetKeyState(int vk);
// 0x8000 while the key is down now; bit 0 when it went down since the previous call for that key.
SHORT GetAsyncKeyState(int vk);
BOOL GetKeyboardState(BYTE* state256);
BOOL SetKeyboardState(const BYTE* state256);

// Translation of a key through the active keyboard layout. Gives 1 with one character in *out, 0 for
// no character, and -1 for a dead key (its character in *out). A key-up (scan bit 15) gives 0. Unlike
// TranslateMessage, ToAscii neither keeps a dead key for the next key nor uses one kept by it.
int ToAscii(UINT vk, UINT scan, const BYTE* state256, WORD* out, UINT flags);
SHORT VkKeyScanA(char ch);  // low byte the key, high byte 1 Shift, 2 Ctrl, 4 Alt; -1 when none

constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;
constexpr UINT MAPVK_VK_TO_CHAR = 2;
UINT MapVirtualKeyA(UINT code, UINT type);

// Keyboard layouts by their identifier text: "00000409" US (the default) and "00020409" US-International,
// which has dead keys (' " ` ~ ^). Unknown identifiers give 0.
constexpr UINT KLF_ACTIVATE = 0x00000001;
HKL LoadKeyboardLayoutA(const char* klid, UINT flags);
HKL ActivateKeyboardLayout(HKL layout, UINT flags);  // gives the previous layout, 0 when unknown
HKL GetKeyboardLayout(DWORD thread);

// The mouse position in screen coordinates.
BOOL GetCursorPos(POINT* pt);
BOOL SetCursorPos(int x, int y);

namespace test {
// Sets a key's state at once in both key states and sends no message (for "held at start-up" tests).
void SetKeyState(UINT vk, bool down);
void SetKeyToggled(UINT vk, bool on);
// Injects a key going down or up: the asynchronous state changes now, the input message is queued and
// the thread's state changes when it is taken. The Pause key with Ctrl down arrives as VK_CANCEL, as
// keyboards make it. Shift, Ctrl and Alt also set their left-hand keys.
void KeyDown(UINT vk);
void KeyUp(UINT vk);
void PressKey(UINT vk);  // down then up
// Types each character through the active layout (with Shift around it where needed).
void TypeText(const char* text);
// Mouse: moves the cursor (screen coordinates); buttons are VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
void MouseMove(int x, int y);
void MouseButton(UINT vk_button, bool down);
void Click(int x, int y);
// Clears both key states, the layout's pending dead key, the mouse and selects the US layout.
void ResetInput();
}  // namespace test

namespace detail {
// The queue's side of input: a raw event is handed to the sink (the message queue) as it is injected,
// and the queue calls ApplyInputToKeyState when the program takes an input message.
struct InputEvent {
  UINT message;  // WM_KEYDOWN, WM_SYSKEYDOWN, WM_MOUSEMOVE ...
  WPARAM wparam;
  LPARAM lparam;
  POINT pt;  // screen position of the cursor when it happened
  DWORD time;
  // Input another process forwarded for a window it holds: the mouse is aimed inside this top-level window.
  HWND root = 0;
};
using InputSink = void (*)(const InputEvent&);
void SetInputSink(InputSink sink);
void ApplyInputToKeyState(UINT message, WPARAM wparam, LPARAM lparam);
// TranslateMessage's translation: a dead key waits for the next key, which it combines with (one
// character), or both characters come (2).
int TranslateKeyForMessage(UINT vk, UINT scan, const BYTE* state, WORD* out);
// Mouse-button bits (MK_*) and modifier bits from the thread's key state.
WPARAM MouseKeyFlags();
// Input as a screen backend brings it (the test injectors above use the same): a key going down or up, the
// pointer at a screen point (a move message when it moved; the person's pointer is not warped), a button.
void InjectKey(UINT vk, bool down);
void MoveCursor(int x, int y);
void InjectMouseButton(UINT vk_button, bool down);
// Input that another process's screen took for a window of ours that it holds: the key state and the
// cursor follow it as they follow input of our own screen.
void InjectForwarded(const InputEvent& ev);
}  // namespace detail

}  // namespace plat
