/*
 * Turns keyboard messages into KeyCode values, and those values into readable names and back. Key
 * messages pass through VirtualKeyToKeyCode, which settles control, keypad and function keys by
 * number and asks the keyboard layout about the rest. Both naming directions search kNamedKeys and
 * take their words from string resources, so names follow the loaded resources. The remaining
 * functions classify, compare or translate finished codes without touching the keyboard state.
 */
#include "base/key_w.h"

#include <cstring>
#include <string>

#include "base/str_w.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/text.h"

// Order matters where a code repeats: 0xD is named by entry 7, yet names 7 and 25 both read back
// as 0xD. Codes 0x30013 and 0x3002A include kKeyShift, giving those shifted keys names of their
// own.
const NamedKey kNamedKeys[] = {
    {0x8, 4},      {0x9, 5},      {0xC, 6},      {0x1001B, 10}, {0x10021, 11}, {0x10022, 12}, {0x10023, 13},
    {0x10024, 14}, {0x10025, 15}, {0x10027, 16}, {0x10026, 17}, {0x10028, 18}, {0x1002D, 20}, {0x1002E, 21},
    {0x101, 22},   {0xD, 7},      {0xD, 25},     {0x30013, 8},  {0x10013, 23}, {0x3002A, 19}, {0x1002A, 9},
};
const int kNamedKeyCount = sizeof kNamedKeys / sizeof kNamedKeys[0];

namespace {

// Paired with kMacTable by index, so both must keep 42 entries in step. The first match wins for
// repeated codes: 0xD goes to 0x10024, while 0x10024 and 0x1004C both come back as 0xD.
const KeyCode kWindowsTable[42] = {
    0x8,     0x9,     0xD,     0xC,     0x7F,    0x10010, 0x10011, 0x10090, 0x10014, 0x1005F, 0x10012,
    0x10025, 0x10027, 0x10026, 0x10028, 0x10024, 0x10023, 0x10021, 0x10022, 0x1002D, 0x1002E, 0x10013,
    0x1001B, 0x1002A, 0x10070, 0x10071, 0x10072, 0x10073, 0x10074, 0x10075, 0x10076, 0x10077, 0x10078,
    0x10079, 0x1007A, 0x1007B, 0x1007C, 0x1007D, 0x1007E, 0xD,     0x101,   0x1001B};
const KeyCode kMacTable[42] = {
    0x10033, 0x10030, 0x10024, 0x10047, 0x7F,    0x10038, 0x1003B, 0x10047, 0x10039, 0x10037, 0x1003A,
    0x1007B, 0x1007C, 0x1007E, 0x1007D, 0x10073, 0x10077, 0x10074, 0x10079, 0x10072, 0x10075, 0x30071,
    0x10035, 0x30069, 0x1007A, 0x10078, 0x10063, 0x10076, 0x10060, 0x10061, 0x10062, 0x10064, 0x10065,
    0x1006D, 0x10067, 0x1006F, 0x10069, 0x1006B, 0x10071, 0x1004C, 0x10072, 0x10035};

// Several words may set the same bit: names 26, 24 and 27 all mean kKeyCtrl.
struct Prefix {
  int name_index;
  KeyCode bits;
};
// Compared upper-cased, in this order.
const Prefix kPrefixes[] = {{26, kKeyCtrl}, {2, kKeyAlt}, {0, kKeyShift}, {24, kKeyCtrl}, {1, kKeyAlt}, {27, kKeyCtrl}};

// A string that fails to load gives an empty name, which callers must treat as no name.
std::string KeyName(int index) {
  char buf[64];
  int32_t n = LoadResString(buf, sizeof buf, kKeyNameGroup, index);
  return std::string(buf, n > 0 ? n : 0);
}

// Changes ASCII letters only and keeps the length, so a position in the result is the same
// position in the original.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

uint8_t UpperByte(uint8_t c) {
  char s[2] = {static_cast<char>(c), 0};
  plat::CharUpperBuffA(s, 1);
  return static_cast<uint8_t>(s[0]);
}
uint8_t LowerByte(uint8_t c) {
  char s[2] = {static_cast<char>(c), 0};
  plat::CharLowerBuffA(s, 1);
  return static_cast<uint8_t>(s[0]);
}
bool IsLetter(uint8_t c) { return plat::IsCharAlphaA(static_cast<char>(c)) != 0; }

}  // namespace

// Gives 0 when the layout yields no character. Keypad digits become ordinary ones: vk 101 gives
// '0' + 5, the character '5'.
KeyCode VirtualKeyToKeyCode(uint32_t vk, KeyCode m) {
  if ((vk >= 8 && vk <= 13) || vk == 32) return vk | m;
  if (vk < 48) return vk | kKeyVirtual | m;
  if (vk >= 96 && vk <= 105) return ('0' + (vk - 96)) | m;
  switch (vk) {
    case 106: return '*' | m;
    case 107: return '+' | m;
    case 109: return '-' | m;
    case 110: return '.' | m;
    case 111: return '/' | m;
    default: break;
  }
  if (vk == 144 || (vk >= 112 && vk <= 127)) return vk | kKeyVirtual | m;
  plat::BYTE state[256] = {};
  // Only Shift enters the layout's key state; Ctrl, Alt and Caps Lock are left out so that ToAscii
  // gives the plain character, and their effect on letters is applied below.
  if (m & kKeyShift) state[plat::VK_SHIFT] = 0x80;
  plat::WORD out[2] = {};
  int n = plat::ToAscii(vk, 0, state, out, 0);
  if (n <= 0) return 0;
  uint8_t c = static_cast<uint8_t>(out[0]);
  if (IsLetter(c)) {
    // Ctrl and Alt combinations use the capital whatever Shift says, so Ctrl with the A key is
    // 0x40041. Otherwise Caps Lock reverses the case Shift chose.
    if (m & (kKeyCtrl | kKeyAlt)) c = UpperByte(c);
    else if (m & kKeyCapsLock) c = plat::IsCharUpperA(static_cast<char>(c)) ? LowerByte(c) : UpperByte(c);
  }
  return c | m;
}

KeyCode GetModifierState() {
  KeyCode m = 0;
  if (plat::GetKeyState(plat::VK_SHIFT) & 0x8000) m |= kKeyShift;
  if (plat::GetKeyState(plat::VK_MENU) & 0x8000) m |= kKeyAlt;
  if (plat::GetKeyState(plat::VK_CONTROL) & 0x8000) m |= kKeyCtrl;
  // The low bit is the toggle state, unlike the high bit used above for a key held down.
  if (plat::GetKeyState(plat::VK_CAPITAL) & 1) m |= kKeyCapsLock;
  return m;
}

void DecodeKeyMessage(uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam, KeyEvent* e) {
  if (message == plat::WM_KEYDOWN) {
    e->kind = 1;
    e->code = VirtualKeyToKeyCode(static_cast<uint32_t>(wparam), GetModifierState());
    // Bit 30 tells that the key was already down before this message, which marks an auto-repeat.
    e->repeat = (static_cast<uint32_t>(lparam) >> 30) & 1;
  } else if (message == plat::WM_KEYUP) {
    e->kind = 0;
    e->code = VirtualKeyToKeyCode(static_cast<uint32_t>(wparam), 0);
  } else if (message == plat::WM_CHAR) {
    e->kind = 2;
    e->code = static_cast<uint32_t>(wparam);
    e->character = static_cast<uint32_t>(wparam);
  }
}

// Flag 1 capitalises a character and joins modifiers with "+"; flag 2 admits bytes 128 to 255
// outside double-byte mode. Gives 0 and an empty buffer for a code without a name, and 1 even when
// the name is cut to fit.
int KeyCodeToName(uint32_t flags, KeyCode code, char* buffer, int32_t size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = 0;
  KeyCode base = code & 0x1FFFF;
  bool shift = (code & kKeyShift) != 0;
  bool base_has_shift = false;
  std::string name;
  // A name for the shifted key itself is tried first: 0x30013 takes name 8 with no Shift word,
  // while a shifted 0x1001B falls through to its plain name and gets the Shift word in front.
  if (shift) {
    for (int i = 0; i < kNamedKeyCount && name.empty(); ++i) {
      if (kNamedKeys[i].code == (base | kKeyShift)) {
        name = KeyName(kNamedKeys[i].name_index);
        base_has_shift = true;
      }
    }
  }
  for (int i = 0; i < kNamedKeyCount && name.empty(); ++i) {
    if (kNamedKeys[i].code == base) name = KeyName(kNamedKeys[i].name_index);
  }
  if (name.empty() && base >= kKeyF1 && base < kKeyF1 + 16) {
    name = KeyName(3) + std::to_string(base - kKeyF1 + 1);
  }
  if (name.empty() && !(base & kKeyVirtual)) {
    uint32_t c = base & 0xFFFF;
    bool single_byte_raw = (flags & 2) && !DoubleByteFlag && c >= 128 && c <= 255;
    bool allowed = c >= 32 && c < 127;
    if (InJapaneseMode() && c >= 160 && c <= 223) allowed = true;
    if (single_byte_raw || allowed) {
      uint8_t ch = static_cast<uint8_t>(c);
      if (flags & 1) ch = UpperByte(ch);
      name.push_back(static_cast<char>(ch));
      base_has_shift = true;  // a character's name already says whether Shift was down
    }
  }
  if (name.empty()) return 0;
  std::string text;
  const char* join = (flags & 1) ? "+" : "";
  if (code & kKeyCtrl) text += KeyName(26) + join;
  if (code & kKeyAlt) text += KeyName(2) + join;
  if (shift && !base_has_shift) text += KeyName(0) + join;
  text += name;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return 1;
}

KeyCode KeyNameToCode(uint32_t, const char* name) {
  if (!name || !*name) return 0;
  std::string as_written(name);
  std::string upper = Upper(as_written);
  size_t pos = 0;
  KeyCode mods = 0;
  // Strips one prefix per round and starts again from the first, so modifiers may come in any
  // order. A prefix must leave at least one character behind, or the key itself would be consumed.
  for (bool matched = true; matched;) {
    matched = false;
    for (const Prefix& p : kPrefixes) {
      std::string prefix = Upper(KeyName(p.name_index));
      if (!prefix.empty() && upper.compare(pos, prefix.size(), prefix) == 0 && pos + prefix.size() < upper.size()) {
        mods |= p.bits;
        pos += prefix.size();
        matched = true;
        break;
      }
    }
  }
  size_t rest = upper.size() - pos;
  if (rest == 1) {
    // Read from the original spelling, since case distinguishes characters unless Ctrl or Alt is
    // present, as in VirtualKeyToKeyCode.
    uint8_t c = static_cast<uint8_t>(as_written[pos]);
    if (mods & (kKeyCtrl | kKeyAlt)) c = UpperByte(c);
    return c | mods;
  }
  if (rest == 2 && DoubleByteFlag && plat::IsDBCSLeadByte(static_cast<uint8_t>(as_written[pos]))) {
    return ((static_cast<uint8_t>(as_written[pos]) << 8) | static_cast<uint8_t>(as_written[pos + 1])) | mods;
  }
  std::string key = upper.substr(pos);
  std::string f = Upper(KeyName(3));
  if (key.size() > f.size() && key.compare(0, f.size(), f) == 0) {
    std::string digits = key.substr(f.size());
    // At most two digits without a leading zero, which also keeps stoi in range: 12 gives 0x10070
    // + 11 = 0x1007B, and 17 falls through to the named keys.
    if (digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') {
      int n = std::stoi(digits);
      if (n >= 1 && n <= 16) return (kKeyF1 + n - 1) | mods;
    }
  }
  for (int i = 0; i < kNamedKeyCount; ++i) {
    if (Upper(KeyName(kNamedKeys[i].name_index)) == key) return kNamedKeys[i].code | mods;
  }
  return 0;
}

// Platform 1 is Windows and 2 Macintosh. The whole code is compared, modifier bits included, and a
// code without a match comes back unchanged.
KeyCode ConvertKeyCodePlatform(KeyCode code, int from, int to) {
  if (from == to || from < 1 || from > 2 || to < 1 || to > 2) return code;
  const KeyCode* src = from == 1 ? kWindowsTable : kMacTable;
  const KeyCode* dst = to == 1 ? kWindowsTable : kMacTable;
  for (int i = 0; i < 42; ++i) {
    if (src[i] == code) return dst[i];
  }
  return code;
}

int IsPlainCharKey(KeyCode code) {
  if (code & kKeyVirtual) return 0;
  uint32_t c = code & 0xFFFF;
  return c > 32 && c < 127 ? 1 : 0;
}

// Modifier bits are masked off first because a pressed Shift key reports itself as held: 0x30010
// still counts.
int IsModifierKeyCode(KeyCode code) {
  KeyCode c = code & 0x1FFFF;
  return c == 0x10010 || c == 0x10011 || c == 0x10012 || c == 0x10014 || c == 0x10090 ? 1 : 0;
}

int IsNonCharVirtualKey(uint32_t vk) { return vk < 48 || (vk >= 112 && vk <= 127) || vk == 144 ? 1 : 0; }

KeyCode KeyCodeNormalize(KeyCode code) { return (code & kKeyVirtual) ? (code & ~KeyCode{0xFF}) : code; }

// Only the letter's case is ignored; modifier bits must agree, so 0x61 equals 0x41 but not
// 0x40041.
int KeyCodesEqualNoCase(KeyCode a, KeyCode b) {
  uint8_t ca = static_cast<uint8_t>(a & 0xFF), cb = static_cast<uint8_t>(b & 0xFF);
  if (!(a & kKeyVirtual) && !(b & kKeyVirtual) && IsLetter(ca) && IsLetter(cb)) {
    return (UpperByte(ca) | (a & 0xFF0000)) == (UpperByte(cb) | (b & 0xFF0000)) ? 1 : 0;
  }
  return a == b ? 1 : 0;
}
