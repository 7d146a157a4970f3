// Key codes: characters or virtual keys with modifier bits; their names, and the Windows/Macintosh tables.
#pragma once
#include <cstdint>

#include "platform/core.h"

using KeyCode = uint32_t;
constexpr KeyCode kKeyVirtual = 0x10000;
constexpr KeyCode kKeyShift = 0x20000;
constexpr KeyCode kKeyCtrl = 0x40000;
constexpr KeyCode kKeyAlt = 0x80000;
constexpr KeyCode kKeyCapsLock = 0x100000;
constexpr KeyCode kKeyF1 = 0x10070;
constexpr int32_t kKeyNameGroup = 1408;  // string-table entries 1408 + name index

struct KeyEvent {
  uint32_t kind = 0;  // 1 key down, 0 key up, 2 character
  KeyCode code = 0;
  uint32_t repeat = 0;
  uint32_t character = 0;
};

KeyCode VirtualKeyToKeyCode(uint32_t vk, KeyCode modifiers);
KeyCode GetModifierState();
void DecodeKeyMessage(uint32_t message, plat::WPARAM wparam, plat::LPARAM lparam, KeyEvent* event);
int KeyCodeToName(uint32_t flags, KeyCode code, char* buffer, int32_t size);
KeyCode KeyNameToCode(uint32_t flags, const char* name);
KeyCode ConvertKeyCodePlatform(KeyCode code, int from, int to);
int IsPlainCharKey(KeyCode code);
int IsModifierKeyCode(KeyCode code);
int IsNonCharVirtualKey(uint32_t vk);
KeyCode KeyCodeNormalize(KeyCode code);
int KeyCodesEqualNoCase(KeyCode a, KeyCode b);

// The named keys, in search order, for tests and the system variables that list them.
struct NamedKey {
  KeyCode code;
  int name_index;
};
extern const NamedKey kNamedKeys[];
extern const int kNamedKeyCount;
