/*
 * Checks the translation between Windows virtual keys, key codes and key names, and the decoding
 * of key messages into events. A code holds a character or a virtual key in its low bits; 0x10000
 * marks a virtual key that is no character, and higher bits carry Shift, Ctrl, Alt and Caps Lock.
 * Most cases are tables of such codes, while the message test also depends on the global key
 * state, which it resets before and after.
 */
#include "base/key_w.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/input.h"
#include "platform/message.h"

namespace {
// The starting text would show up in a result if the function reported success without writing a
// name.
std::string Name(uint32_t flags, KeyCode code) {
  char buf[64] = "unchanged";
  if (!KeyCodeToName(flags, code, buf, sizeof buf)) return "<none>";
  return buf;
}
}  // namespace

// Shift, Ctrl or Caps Lock gives the capital letter, and no modifier the small one: 65 becomes
// 0x61. Number pad keys become plain characters, so 103 is '7'.
TEST(KeyCodes, VirtualKeysToCodes) {
  struct Case {
    uint32_t vk;
    KeyCode mods, expected;
  } cases[] = {
      {65, kKeyShift, 0x20041},   {65, kKeyCtrl, 0x40041},     {65, kKeyCapsLock, 0x100041},
      {65, 0, 0x61},              {37, 0, 0x10025},            {13, 0, 0xD},
      {32, kKeyAlt, 0x80020},     {96 + 7, 0, '7'},            {106, 0, '*'},
      {112 + 4, 0, 0x10074},      {144, 0, 0x10090},           {49, kKeyShift, '!' | kKeyShift},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyToKeyCode(c.vk, c.mods), c.expected) << c.vk;
}

// Flag 1 puts a plus after each modifier, and flag 2 lets characters beyond ASCII have names.
// Shift is left out for a letter, so 0x20041 is just "A".
TEST(KeyCodes, NamesOfCodes) {
  struct Case {
    uint32_t flags;
    KeyCode code;
    const char* name;
  } cases[] = {
      {1, 0x40041, "Ctrl+A"}, {0, 0x40041, "CtrlA"},     {1, 0x3002A, "Print"},  {1, 0x1002A, "SysReq"},
      {1, 0x10074, "F5"},     {1, 0x1007F, "F16"},       {1, 0x10025, "LeftArrow"}, {1, 0xD, "Enter"},
      {1, 0x30013, "Pause"},  {1, 0x70025, "Ctrl+Shift+LeftArrow"}, {1, 0x20041, "A"},
      {0, 0x61, "a"},         {1, 0xE9, "<none>"},       {3, 0xE9, "\xC9"},      {1, 0x10099, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.flags, c.code), c.name) << std::hex << c.code;
}

// Names are matched without regard to case and take modifiers with no plus, so "Ctrl+A" gives 0.
// Cmd counts as Ctrl, and a letter after a modifier is raised: "Cmdq" is 0x40000 + 0x51.
TEST(KeyCodes, NamesToCodes) {
  struct Case {
    const char* name;
    KeyCode code;
  } cases[] = {
      {"ctrla", 0x40041}, {"F12", 0x1007B}, {"Return", 0xD}, {"Enter", 0xD}, {"Ctrl+A", 0},
      {"shiftpageup", 0x30021}, {"ControlAltx", 0xC0058}, {"Cmdq", 0x40051}, {"a", 'a'},
      {"F17", 0}, {"F0", 0}, {"Nope", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyNameToCode(0, c.name), c.code) << c.name;
}

// Going from code to name and back lets two names share a code, as Return and Enter share 0xD.
TEST(KeyCodes, EveryNamedKeyRoundTrips) {
  for (int i = 0; i < kNamedKeyCount; ++i) {
    KeyCode code = kNamedKeys[i].code;
    std::string name = Name(1, code);
    ASSERT_NE(name, "<none>") << std::hex << code;
    EXPECT_EQ(KeyNameToCode(0, name.c_str()), code) << name;
  }
  for (int f = 1; f <= 16; ++f) EXPECT_EQ(KeyNameToCode(0, Name(1, kKeyF1 + f - 1).c_str()), kKeyF1 + f - 1);
}

TEST(KeyCodes, PlatformTablesAndPredicates) {
  EXPECT_EQ(ConvertKeyCodePlatform(0x8, 1, 2), 0x10033u);
  EXPECT_EQ(ConvertKeyCodePlatform(0x10033, 2, 1), 0x8u);
  EXPECT_EQ(ConvertKeyCodePlatform(0x41, 1, 2), 0x41u);
  EXPECT_EQ(ConvertKeyCodePlatform(0x8, 1, 3), 0x8u);
  EXPECT_TRUE(IsPlainCharKey('a' | kKeyShift));
  EXPECT_FALSE(IsPlainCharKey(' '));
  EXPECT_FALSE(IsPlainCharKey(0x10041));
  EXPECT_TRUE(IsModifierKeyCode(0x50011));
  EXPECT_FALSE(IsModifierKeyCode(0x10013));
  EXPECT_TRUE(IsNonCharVirtualKey(47));
  EXPECT_FALSE(IsNonCharVirtualKey(65));
  EXPECT_TRUE(IsNonCharVirtualKey(144));
  EXPECT_EQ(KeyCodeNormalize(0x10025), 0x10000u);
  EXPECT_EQ(KeyCodeNormalize('a'), KeyCode('a'));
  EXPECT_TRUE(KeyCodesEqualNoCase('a' | kKeyCtrl, 'A' | kKeyCtrl));
  EXPECT_FALSE(KeyCodesEqualNoCase('a' | kKeyCtrl, 'A'));
  EXPECT_FALSE(KeyCodesEqualNoCase('1', '!'));
}

TEST(KeyCodes, DecodeMessages) {
  plat::test::ResetInput();
  plat::test::SetKeyState(plat::VK_SHIFT, true);
  KeyEvent down;
  // Bit 30 of lParam says the key was already down, which makes this event a repeat.
  DecodeKeyMessage(plat::WM_KEYDOWN, 'A', 1 << 30, &down);
  EXPECT_EQ(down.kind, 1u);
  EXPECT_EQ(down.code, 0x20041u);
  EXPECT_EQ(down.repeat, 1u);
  KeyEvent up;
  DecodeKeyMessage(plat::WM_KEYUP, 'A', 0, &up);
  EXPECT_EQ(up.kind, 0u);
  EXPECT_EQ(up.code, 0x61u) << "a key-up carries no modifiers";
  KeyEvent ch;
  DecodeKeyMessage(plat::WM_CHAR, 'x', 0, &ch);
  EXPECT_EQ(ch.kind, 2u);
  EXPECT_EQ(ch.character, uint32_t('x'));
  // The kind 9 is a marker: a message that is no key message must leave the event as it was.
  KeyEvent untouched;
  untouched.kind = 9;
  DecodeKeyMessage(plat::WM_KEYDOWN + 50, 0, 0, &untouched);
  EXPECT_EQ(untouched.kind, 9u);
  plat::test::ResetInput();
}
