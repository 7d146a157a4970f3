/*
 * Turns injected keys, mouse buttons and cursor moves into input messages, and answers questions
 * about key state, characters, scan codes and keyboard layouts. An injected event first updates
 * the table of keys as they are now and then goes to the sink, if one is set. The second table,
 * which GetKeyState reads, follows only when ApplyInputToKeyState is called for a message; without
 * a sink that happens at once. Characters come from the US key table, with dead keys added by the
 * active layout. All of this shares the single InputState returned by st().
 */
#include "platform/input.h"

#include <cstring>
#include <initializer_list>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/message.h"

namespace plat {

namespace {

// One key of a layout: the characters without and with Shift (0 none), and whether each is a dead key.
struct KeyChars {
  BYTE plain, shifted;
  bool plain_dead, shifted_dead;
};

// A dead key's compositions: pairs of (base character, composed cp1252 character).
struct DeadKey {
  BYTE dead;
  const char* pairs;  // base, composed, base, composed, ... NUL-terminated
};

// LoadKeyboardLayoutA finds a layout by klid, ActivateKeyboardLayout by hkl.
struct Layout {
  HKL hkl;
  const char* klid;
  bool dead_keys;  // US-International: ' " ` ~ ^ are dead
};

// The first entry is the layout in force at the start and after ResetInput. InputState keeps a
// pointer into this table.
constexpr Layout kLayouts[] = {
    {0x04090409u, "00000409", false},
    {0xF0010409u, "00020409", true},
};

// The literals are split after each pair because a hex escape takes in every hex digit that
// follows: written in one piece, \xE1 and the next e would be read as a single escape.
const DeadKey kDeadKeys[] = {
    {'\'', "a\xE1" "e\xE9" "i\xED" "o\xF3" "u\xFA" "y\xFD" "A\xC1" "E\xC9" "I\xCD" "O\xD3" "U\xDA" "Y\xDD"
           "c\xE7" "C\xC7"},
    {'"', "a\xE4" "e\xEB" "i\xEF" "o\xF6" "u\xFC" "y\xFF" "A\xC4" "E\xCB" "I\xCF" "O\xD6" "U\xDC" "Y\x9F"},
    {'`', "a\xE0" "e\xE8" "i\xEC" "o\xF2" "u\xF9" "A\xC0" "E\xC8" "I\xCC" "O\xD2" "U\xD9"},
    {'~', "a\xE3" "o\xF5" "n\xF1" "A\xC3" "O\xD5" "N\xD1"},
    {'^', "a\xE2" "e\xEA" "i\xEE" "o\xF4" "u\xFB" "A\xC2" "E\xCA" "I\xCE" "O\xD4" "U\xDB"},
};

// Characters of the US layout's punctuation and digit keys.
KeyChars UsChars(UINT vk) {
  static const char kDigitsShifted[] = ")!@#$%^&*(";
  if (vk >= '0' && vk <= '9') return {static_cast<BYTE>(vk), static_cast<BYTE>(kDigitsShifted[vk - '0']), false, false};
  // The virtual key of a letter is its capital's code, and the small letter lies 32 higher. Caps
  // Lock is not considered here; TranslateKey applies it.
  if (vk >= 'A' && vk <= 'Z') return {static_cast<BYTE>(vk + 32), static_cast<BYTE>(vk), false, false};
  switch (vk) {
    case VK_SPACE: return {' ', ' ', false, false};
    case VK_OEM_1: return {';', ':', false, false};
    case VK_OEM_PLUS: return {'=', '+', false, false};
    case VK_OEM_COMMA: return {',', '<', false, false};
    case VK_OEM_MINUS: return {'-', '_', false, false};
    case VK_OEM_PERIOD: return {'.', '>', false, false};
    case VK_OEM_2: return {'/', '?', false, false};
    case VK_OEM_3: return {'`', '~', false, false};
    case VK_OEM_4: return {'[', '{', false, false};
    case VK_OEM_5: return {'\\', '|', false, false};
    case VK_OEM_6: return {']', '}', false, false};
    case VK_OEM_7: return {'\'', '"', false, false};
    case VK_OEM_102: return {'\\', '|', false, false};
    case VK_BACK: return {0x08, 0x08, false, false};
    case VK_TAB: return {0x09, 0x09, false, false};
    case VK_RETURN: return {0x0D, 0x0D, false, false};
    case VK_ESCAPE: return {0x1B, 0x1B, false, false};
    case VK_CANCEL: return {0x03, 0x03, false, false};
    case VK_MULTIPLY: return {'*', '*', false, false};
    case VK_ADD: return {'+', '+', false, false};
    case VK_SUBTRACT: return {'-', '-', false, false};
    case VK_DECIMAL: return {'.', '.', false, false};
    case VK_DIVIDE: return {'/', '/', false, false};
    default: break;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    BYTE d = static_cast<BYTE>('0' + (vk - VK_NUMPAD0));
    return {d, d, false, false};
  }
  return {0, 0, false, false};
}

// Adds the dead flags to the US characters. The quote and grave keys are dead with and without
// Shift, the 6 key only with Shift, where it gives ^.
KeyChars LayoutChars(const Layout& l, UINT vk) {
  KeyChars k = UsChars(vk);
  if (l.dead_keys) {
    if (vk == VK_OEM_7 || vk == VK_OEM_3) k.plain_dead = k.shifted_dead = true;
    if (vk == '6') k.shifted_dead = true;
  }
  return k;
}

// Scan codes (set 1) of the keys; bit 8 marks the extended keys.
UINT ScanCodeOf(UINT vk) {
  // Indexed from 0, whose key stands after 9 in the row: '1' gives 0x02 and '0' gives 0x0B.
  static const BYTE kDigits[] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  static const BYTE kLetters[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  static const BYTE kPad[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (vk >= '0' && vk <= '9') return kDigits[vk - '0'];
  if (vk >= 'A' && vk <= 'Z') return kLetters[vk - 'A'];
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return kPad[vk - VK_NUMPAD0];
  // F1 to F10 have consecutive codes, 0x3B to 0x44; F11 and F12 do not follow on and are listed in
  // the switch.
  if (vk >= VK_F1 && vk <= VK_F1 + 9) return 0x3B + (vk - VK_F1);
  switch (vk) {
    case VK_ESCAPE: return 0x01;
    case VK_OEM_MINUS: return 0x0C;
    case VK_OEM_PLUS: return 0x0D;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_OEM_4: return 0x1A;
    case VK_OEM_6: return 0x1B;
    case VK_RETURN: return 0x1C;
    // The generic modifiers share the code of their left key, here and for Shift and Alt.
    case VK_CONTROL: case VK_LCONTROL: return 0x1D;
    case VK_RCONTROL: return 0x11D;
    case VK_OEM_1: return 0x27;
    case VK_OEM_7: return 0x28;
    case VK_OEM_3: return 0x29;
    case VK_SHIFT: case VK_LSHIFT: return 0x2A;
    case VK_OEM_5: return 0x2B;
    case VK_OEM_COMMA: return 0x33;
    case VK_OEM_PERIOD: return 0x34;
    case VK_OEM_2: return 0x35;
    case VK_RSHIFT: return 0x36;
    case VK_MULTIPLY: return 0x37;
    case VK_MENU: case VK_LMENU: return 0x38;
    case VK_RMENU: return 0x138;
    case VK_SPACE: return 0x39;
    case VK_CAPITAL: return 0x3A;
    case VK_NUMLOCK: return 0x145;
    case VK_SCROLL: return 0x46;
    case VK_SUBTRACT: return 0x4A;
    case VK_ADD: return 0x4E;
    case VK_DECIMAL: return 0x53;
    case VK_OEM_102: return 0x56;
    case VK_F11: return 0x57;
    case VK_F12: return 0x58;
    case VK_HOME: return 0x147;
    case VK_UP: return 0x148;
    case VK_PRIOR: return 0x149;
    case VK_LEFT: return 0x14B;
    case VK_RIGHT: return 0x14D;
    case VK_END: return 0x14F;
    case VK_DOWN: return 0x150;
    case VK_NEXT: return 0x151;
    case VK_INSERT: return 0x152;
    case VK_DELETE: return 0x153;
    case VK_DIVIDE: return 0x135;
    case VK_PAUSE: return 0x45;
    case VK_CANCEL: return 0x146;
    case VK_SNAPSHOT: return 0x137;
    case VK_LWIN: return 0x15B;
    case VK_RWIN: return 0x15C;
    case VK_APPS: return 0x15D;
    // Zero stands for a key without a scan code; MapVirtualKeyA skips such keys when it searches
    // backwards.
    default: return 0;
  }
}

// In sync and async, bit 0x80 of a byte means down and bit 0x01 is the toggle state. The two
// differ while messages wait in a queue.
struct InputState {
  BYTE sync[256] = {};   // the thread's key state (as messages are taken)
  BYTE async[256] = {};  // the keys as they are now
  BYTE pressed[256] = {};  // went down since the last GetAsyncKeyState of the key
  const Layout* layout = &kLayouts[0];
  // The dead character typed last and not yet combined, or 0 for none.
  BYTE pending_dead = 0;
  POINT cursor = {0, 0};
  detail::InputSink sink = nullptr;
};

// Built on first use, so it is ready even for a caller that runs during static initialization.
InputState& st() {
  static InputState s;
  return s;
}

bool IsDown(const BYTE* state, UINT vk) { return (state[vk & 0xFF] & 0x80) != 0; }

// Pressing a key sets its own entry, the side-specific one for the generic modifiers and the generic
// one for the side-specific keys; a press of a key that was up flips its toggle bit.
void SetKey(BYTE* state, UINT vk, bool down, bool right_side) {
  auto set = [&](UINT k) {
    BYTE& b = state[k & 0xFF];
    if (down) {
      // Only a change from up to down flips the toggle, so the repeats of a held key leave Caps
      // Lock alone. A release clears just the down bit.
      if (!(b & 0x80)) b ^= 0x01;
      b |= 0x80;
    } else {
      b &= static_cast<BYTE>(~0x80);
    }
  };
  UINT generic = vk, side = 0;
  // right_side matters only for the generic modifiers; a side-specific key already says which side
  // it is.
  switch (vk) {
    case VK_SHIFT: side = right_side ? VK_RSHIFT : VK_LSHIFT; break;
    case VK_CONTROL: side = right_side ? VK_RCONTROL : VK_LCONTROL; break;
    case VK_MENU: side = right_side ? VK_RMENU : VK_LMENU; break;
    case VK_LSHIFT: case VK_RSHIFT: generic = VK_SHIFT; side = vk; break;
    case VK_LCONTROL: case VK_RCONTROL: generic = VK_CONTROL; side = vk; break;
    case VK_LMENU: case VK_RMENU: generic = VK_MENU; side = vk; break;
    default: break;
  }
  if (side) {
    set(side);
    // The generic key stays down while the other side's key is still held.
    UINT other = (side == VK_LSHIFT) ? VK_RSHIFT : (side == VK_RSHIFT) ? VK_LSHIFT
               : (side == VK_LCONTROL) ? VK_RCONTROL : (side == VK_RCONTROL) ? VK_LCONTROL
               : (side == VK_LMENU) ? VK_RMENU : VK_LMENU;
    if (down || !IsDown(state, other)) set(generic);
  } else {
    set(generic);
  }
}

// Key messages carry the generic modifier in wparam, so the side has to be told by other bits of
// the message.
UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

bool IsRightSide(UINT vk) { return vk == VK_RSHIFT || vk == VK_RCONTROL || vk == VK_RMENU; }

// Which of a pair of keys a key message names: the right Shift by its scan code, the right Ctrl and Alt
// by the extended-key bit.
bool RightSideOf(UINT vk, LPARAM lparam) {
  // These are the bits that InjectKey fills from ScanCodeOf: right Shift has scan code 0x36 where
  // the left has 0x2A, while right Ctrl (0x11D) and right Alt (0x138) differ from the left ones
  // only in the extended bit.
  const DWORD lp = static_cast<DWORD>(lparam);
  return vk == VK_SHIFT ? ((lp >> 16) & 0xFF) == 0x36 : (vk == VK_CONTROL || vk == VK_MENU) && (lp & (1u << 24));
}

// What a key or button message says of a key state.
void ApplyMessageToState(BYTE* state, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP: {
      const UINT vk = static_cast<UINT>(wparam) & 0xFF;
      SetKey(state, vk, message == WM_KEYDOWN || message == WM_SYSKEYDOWN, RightSideOf(vk, lparam));
      break;
    }
    // The second press of a double click arrives as a DBLCLK message in place of a DOWN, so it has
    // to count as a press too.
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: SetKey(state, VK_LBUTTON, true, false); break;
    case WM_LBUTTONUP: SetKey(state, VK_LBUTTON, false, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: SetKey(state, VK_RBUTTON, true, false); break;
    case WM_RBUTTONUP: SetKey(state, VK_RBUTTON, false, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: SetKey(state, VK_MBUTTON, true, false); break;
    case WM_MBUTTONUP: SetKey(state, VK_MBUTTON, false, false); break;
    default: break;
  }
}

void Emit(UINT message, WPARAM wparam, LPARAM lparam) {
  InputState& s = st();
  // The event takes its position from the state, so callers must update the cursor before they
  // emit.
  detail::InputEvent ev{message, wparam, lparam, s.cursor, GetTickCount()};
  if (s.sink) {
    s.sink(ev);
  } else {
    // Without a queue the thread sees the input as it happens.
    detail::ApplyInputToKeyState(message, wparam, lparam);
  }
}

}  // namespace

void detail::InjectKey(UINT vk, bool down) {
  InputState& s = st();
  vk &= 0xFF;
  // The Pause key pressed with Ctrl is the Break key (VK_CANCEL).
  if (vk == VK_PAUSE && IsDown(s.async, VK_CONTROL)) vk = VK_CANCEL;
  // Must be read before SetKey changes the table, or each first press would look like a repeat in
  // bit 30.
  bool was_down = IsDown(s.async, vk);
  UINT scan = ScanCodeOf(vk);
  UINT generic = GenericKey(vk);
  bool right = IsRightSide(vk);
  // Done before Ctrl and Alt are read, so these include the key itself: pressing Alt already
  // counts as Alt held. On its release Alt reads as up, which is why the system key test names
  // that case separately.
  SetKey(s.async, vk, down, right);
  if (down) s.pressed[vk] = 1;
  bool ctrl = IsDown(s.async, VK_CONTROL);
  bool alt = IsDown(s.async, VK_MENU);
  // Alt without Ctrl makes system keys, and F10 is the menu key on its own; the Alt key's own release
  // is a system key too.
  bool sys = !ctrl && (alt || generic == VK_F10 || (!down && generic == VK_MENU));
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // Bits 0..15 hold a repeat count of 1, bits 16..23 the scan code and bit 24 the extended flag.
  // Right Ctrl going down has scan code 0x11D and gives 0x011D0001.
  DWORD lp = 1u | ((scan & 0xFF) << 16) | ((scan & 0x100) ? (1u << 24) : 0u);
  // Bit 29 says that Alt is held during the event, bit 30 that the key was down before it (true of
  // any release), and bit 31 that it is a release. Letting go of A without Alt gives 0xC01E0001.
  if (alt && (down || generic != VK_MENU)) lp |= 1u << 29;
  if (down ? was_down : true) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  // Passing through LONG extends the sign, so a release gives a negative lparam even where LPARAM
  // has 64 bits.
  Emit(msg, generic, static_cast<LPARAM>(static_cast<LONG>(lp)));
}

namespace {

// The character of a key held with Ctrl: letters map to 1..26, so C (0x43) gives 3. Zero means
// that the combination writes nothing.
BYTE ControlChar(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<BYTE>(vk - 0x40);
  switch (vk) {
    case VK_OEM_4: return 0x1B;
    case VK_OEM_5: return 0x1C;
    case VK_OEM_6: return 0x1D;
    case VK_RETURN: return 0x0A;
    case VK_BACK: return 0x7F;
    case VK_CANCEL: return 0x03;
    case VK_SPACE: return 0x20;
    case VK_ESCAPE: return 0x1B;
    default: return 0;
  }
}

// Returns 0 if the pair has no composition, which no table entry can yield, as the loop stops at a
// zero byte. The quote followed by e gives 0xE9.
BYTE Compose(BYTE dead, BYTE base) {
  for (const DeadKey& d : kDeadKeys) {
    if (d.dead != dead) continue;
    for (const char* p = d.pairs; p[0] && p[1]; p += 2) {
      if (static_cast<BYTE>(p[0]) == base) return static_cast<BYTE>(p[1]);
    }
  }
  return 0;
}

}  // namespace

// Reads the table that follows the messages, so it agrees with the message being handled and not
// with the key as it is now.
SHORT GetKeyState(int vk) {
  BYTE b = st().sync[vk & 0xFF];
  return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
  InputState& s = st();
  UINT k = static_cast<UINT>(vk) & 0xFF;
  // Here the low bit is not the toggle state but a press since the last call for this key. Asking
  // clears it, so a second call without a new press returns it as 0.
  SHORT r = static_cast<SHORT>((IsDown(s.async, k) ? 0x8000 : 0) | (s.pressed[k] ? 1 : 0));
  s.pressed[k] = 0;
  return r;
}

BOOL GetKeyboardState(BYTE* state256) {
  if (!state256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::memcpy(state256, st().sync, 256);
  return TRUE_;
}

BOOL SetKeyboardState(const BYTE* state256) {
  if (!state256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  // Replaces only the state seen through messages; the table behind GetAsyncKeyState stays as it
  // is.
  std::memcpy(st().sync, state256, 256);
  return TRUE_;
}

namespace {

// One key through the active layout. The pending dead key lives in *pending: a dead key is kept there
// and combined with (or written before) the next key's character.
int TranslateKey(UINT vk, UINT scan, const BYTE* state, WORD* out, BYTE* pending) {
  InputState& s = st();
  // Bit 15 of the scan code marks a release, which writes no character. The result is 0 for no
  // character, -1 for a dead key now waiting, or the number of characters in out, which needs room
  // for two.
  if (!out || (scan & 0x8000)) return 0;
  vk &= 0xFF;
  static const BYTE kNone[256] = {};
  if (!state) state = kNone;
  bool shift = IsDown(state, VK_SHIFT), ctrl = IsDown(state, VK_CONTROL), alt = IsDown(state, VK_MENU);
  bool caps = (state[VK_CAPITAL] & 0x01) != 0;
  if (ctrl && alt) return 0;  // our layouts have no AltGr characters
  BYTE c = 0;
  bool dead = false;
  if (ctrl) {
    c = ControlChar(vk);
  } else {
    KeyChars k = LayoutChars(*s.layout, vk);
    bool upper = shift;
    // Caps Lock affects letters only, and Shift cancels it: with both, A gives a small a.
    if (vk >= 'A' && vk <= 'Z' && caps) upper = !upper;
    c = upper ? k.shifted : k.plain;
    dead = upper ? k.shifted_dead : k.plain_dead;
  }
  if (!c) return 0;  // a key without a character leaves a pending dead key waiting
  BYTE waiting = *pending;
  // A dead key waits only when none is waiting already. A second one goes on as an ordinary
  // character, so two different accents in a row are both written.
  if (dead && !waiting) {
    *pending = c;
    out[0] = c;
    return -1;
  }
  if (!waiting) {
    out[0] = c;
    return 1;
  }
  *pending = 0;
  // Space after a dead key, or the same dead key again, writes the accent by itself, once.
  if (c == ' ' || c == waiting) {
    out[0] = waiting;
    return 1;
  }
  // With the quote waiting, e gives the single character 0xE9. An x has no composition with it, so
  // both the quote and the x are written and the result is 2.
  if (BYTE composed = Compose(waiting, c)) {
    out[0] = composed;
    return 1;
  }
  out[0] = waiting;
  out[1] = c;
  return 2;
}

}  // namespace

// Only TranslateMessage keeps a dead key for the next key. A program that asks ToAscii what a key gives
// (to name a key, or to decode the key of each WM_KEYDOWN) would otherwise take the pending dead key
// of the user's typing away, and the accent would be lost; so here ToAscii is a pure question.
int ToAscii(UINT vk, UINT scan, const BYTE* state, WORD* out, UINT /*flags*/) {
  // A fresh zero for each call: a dead key still returns -1 but is forgotten afterwards, and the
  // pending one in InputState is neither used nor changed.
  BYTE none = 0;
  return TranslateKey(vk, scan, state, out, &none);
}

namespace detail {
// Uses the stored pending dead key, so the result depends on the keys translated before, and each
// key press should be passed in just once.
int TranslateKeyForMessage(UINT vk, UINT scan, const BYTE* state, WORD* out) {
  return TranslateKey(vk, scan, state, out, &st().pending_dead);
}
}  // namespace detail

// The low byte is the virtual key, 0x100 means Shift and 0x200 Ctrl: 'A' gives 0x141.
SHORT VkKeyScanA(char ch) {
  BYTE c = static_cast<BYTE>(ch);
  for (UINT vk = 1; vk < 256; ++vk) {
    KeyChars k = LayoutChars(*st().layout, vk);
    // These keys repeat characters that other keys give, and the main keys are to be reported.
    // Without VK_CANCEL in the way, character 3 reaches the Ctrl rule below and becomes Ctrl+C,
    // 0x243.
    if (vk == VK_CANCEL || (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE) || vk == VK_OEM_102) continue;
    if (k.plain == c) return static_cast<SHORT>(vk);
    if (k.shifted == c) return static_cast<SHORT>(0x100 | vk);
  }
  // Reached only by control characters without a key of their own; Backspace, Tab and Enter were
  // found in the loop.
  if (c >= 1 && c <= 26) return static_cast<SHORT>(0x200 | ('A' + c - 1));
  return -1;
}

UINT MapVirtualKeyA(UINT code, UINT type) {
  switch (type) {
    case MAPVK_VK_TO_VSC:
      // The mask drops the extended bit, so left and right Ctrl both give 0x1D.
      return ScanCodeOf(code & 0xFF) & 0xFF;
    case MAPVK_VSC_TO_VK:
      for (UINT vk = 1; vk < 256; ++vk) {
        UINT sc = ScanCodeOf(vk);
        if (sc && !(sc & 0x100) && sc == code && vk != VK_LSHIFT && vk != VK_LCONTROL && vk != VK_LMENU &&
            !(vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) && vk != VK_DECIMAL && vk != VK_PAUSE)
          return vk;
      }
      return 0;
    case MAPVK_VK_TO_CHAR: {
      KeyChars k = LayoutChars(*st().layout, code & 0xFF);
      UINT c = k.plain;
      if (c >= 'a' && c <= 'z') c -= 32;  // the unshifted letter reads as its capital
      // The top bit tells the caller that the key is a dead key in the active layout.
      if (k.plain_dead) c |= 0x80000000u;
      return c;
    }
    default:
      return 0;
  }
}

// The name must match exactly. Without KLF_ACTIVATE the handle is returned and the active layout
// stays.
HKL LoadKeyboardLayoutA(const char* klid, UINT flags) {
  if (!klid) return 0;
  for (const Layout& l : kLayouts) {
    if (std::strcmp(l.klid, klid) == 0) {
      if (flags & KLF_ACTIVATE) ActivateKeyboardLayout(l.hkl, 0);
      return l.hkl;
    }
  }
  return 0;
}

HKL ActivateKeyboardLayout(HKL layout, UINT /*flags*/) {
  for (const Layout& l : kLayouts) {
    if (l.hkl == layout) {
      HKL prev = st().layout->hkl;
      st().layout = &l;
      // An accent typed in the old layout must not combine with the first key of the new one. An
      // unknown handle returns 0 and changes nothing.
      st().pending_dead = 0;
      return prev;
    }
  }
  return 0;
}

// There is one layout for all threads, so the argument plays no part.
HKL GetKeyboardLayout(DWORD /*thread*/) { return st().layout->hkl; }

BOOL GetCursorPos(POINT* pt) {
  if (!pt) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  *pt = st().cursor;
  return TRUE_;
}

BOOL SetCursorPos(int x, int y) {
  // Moves the real pointer first, if the backend can do so. Should the backend then report that
  // same position through MoveCursor, no second message results.
  if (const detail::ScreenBackend* b = detail::ActiveBackend(); b && b->warp_cursor) b->warp_cursor(x, y);
  detail::MoveCursor(x, y);
  return TRUE_;
}

void detail::MoveCursor(int x, int y) {
  InputState& s = st();
  // A move to the current position emits nothing. The message's lparam stays 0, as the position
  // travels in the event itself.
  if (s.cursor.x == x && s.cursor.y == y) return;
  s.cursor = {x, y};
  Emit(WM_MOUSEMOVE, detail::MouseKeyFlags(), 0);
}

void detail::InjectMouseButton(UINT vk_button, bool down) {
  InputState& s = st();
  UINT msg;
  switch (vk_button) {
    case VK_LBUTTON: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case VK_RBUTTON: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case VK_MBUTTON: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default: return;
  }
  // The table changes before MouseKeyFlags reads it, so a button's own flag is set in its DOWN
  // message and absent from its UP message. Buttons other than these three are ignored.
  SetKey(s.async, vk_button, down, false);
  if (down) s.pressed[vk_button] = 1;
  Emit(msg, detail::MouseKeyFlags(), 0);
}

// Takes in an event that is already a complete message: the cursor and the current key state are
// derived from it, where InjectKey works the other way round.
void detail::InjectForwarded(const InputEvent& ev) {
  InputState& s = st();
  s.cursor = ev.pt;
  ApplyMessageToState(s.async, ev.message, ev.wparam, ev.lparam);
  const UINT m = ev.message;
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) s.pressed[ev.wparam & 0xFF] = 1;
  if (m == WM_LBUTTONDOWN) s.pressed[VK_LBUTTON] = 1;
  if (m == WM_RBUTTONDOWN) s.pressed[VK_RBUTTON] = 1;
  if (m == WM_MBUTTONDOWN) s.pressed[VK_MBUTTON] = 1;
  InputEvent copy = ev;
  // Stamped anew, so that its time comes from the same clock as that of events made by Emit.
  copy.time = GetTickCount();
  if (s.sink) s.sink(copy);
  else ApplyInputToKeyState(copy.message, copy.wparam, copy.lparam);
}

namespace detail {

// With a null sink, events go straight to the key state again.
void SetInputSink(InputSink sink) { st().sink = sink; }

void ApplyInputToKeyState(UINT message, WPARAM wparam, LPARAM lparam) {
  ApplyMessageToState(st().sync, message, wparam, lparam);
}

WPARAM MouseKeyFlags() {
  // Read from the current keys, so the flags describe the moment of the event even if earlier
  // messages are still waiting.
  const BYTE* a = st().async;
  WPARAM f = 0;
  if (IsDown(a, VK_LBUTTON)) f |= MK_LBUTTON;
  if (IsDown(a, VK_RBUTTON)) f |= MK_RBUTTON;
  if (IsDown(a, VK_MBUTTON)) f |= MK_MBUTTON;
  if (IsDown(a, VK_SHIFT)) f |= MK_SHIFT;
  if (IsDown(a, VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

}  // namespace detail

namespace test {

// Sets both tables directly and emits no message, so a sink learns nothing of the change.
void SetKeyState(UINT vk, bool down) {
  InputState& s = st();
  SetKey(s.sync, vk & 0xFF, down, IsRightSide(vk));
  SetKey(s.async, vk & 0xFF, down, IsRightSide(vk));
}

void SetKeyToggled(UINT vk, bool on) {
  InputState& s = st();
  for (BYTE* state : {s.sync, s.async}) {
    BYTE& b = state[vk & 0xFF];
    // Changes the toggle bit alone, so Caps Lock can be on without its key being down.
    b = static_cast<BYTE>(on ? (b | 0x01) : (b & ~0x01));
  }
}

void KeyDown(UINT vk) { detail::InjectKey(vk, true); }
void KeyUp(UINT vk) { detail::InjectKey(vk, false); }
void PressKey(UINT vk) {
  detail::InjectKey(vk, true);
  detail::InjectKey(vk, false);
}

void TypeText(const char* text) {
  for (const char* p = text; p && *p; ++p) {
    SHORT k = VkKeyScanA(*p);
    if (k == -1) continue;
    UINT vk = static_cast<UINT>(k) & 0xFF;
    bool need_shift = (k & 0x100) != 0, need_ctrl = (k & 0x200) != 0;
    // Asks the current table, because with a sink the other one lags behind the keys just
    // injected.
    bool had_shift = IsDown(st().async, VK_SHIFT);
    if (need_ctrl) KeyDown(VK_CONTROL);
    if (need_shift && !had_shift) KeyDown(VK_SHIFT);
    // A Shift already held would change the character, so it is let go for this key and pressed
    // again afterwards. For 'A' with no Shift held the order is Shift down, A down, A up, Shift
    // up. Characters that no key gives are skipped.
    if (!need_shift && had_shift) KeyUp(VK_SHIFT);
    PressKey(vk);
    if (need_shift && !had_shift) KeyUp(VK_SHIFT);
    if (!need_shift && had_shift) KeyDown(VK_SHIFT);
    if (need_ctrl) KeyUp(VK_CONTROL);
  }
}

void MouseMove(int x, int y) { detail::MoveCursor(x, y); }

void MouseButton(UINT vk_button, bool down) { detail::InjectMouseButton(vk_button, down); }

void Click(int x, int y) {
  MouseMove(x, y);
  MouseButton(VK_LBUTTON, true);
  MouseButton(VK_LBUTTON, false);
}

// Clears the state without emitting releases. The sink stays installed.
void ResetInput() {
  InputState& s = st();
  std::memset(s.sync, 0, sizeof s.sync);
  std::memset(s.async, 0, sizeof s.async);
  std::memset(s.pressed, 0, sizeof s.pressed);
  s.layout = &kLayouts[0];
  s.pending_dead = 0;
  s.cursor = {0, 0};
}

}  // namespace test

}  // namespace plat
