/*
 * Checks the keyboard and mouse layer by injecting input and looking at the key state, the events
 * produced and the characters they translate to. There are two ways through it. With no sink
 * installed, injected keys change the thread's key state at once; with the recording sink, they
 * change the asynchronous state and are collected as events, and the thread state follows only
 * when an event is applied. Tests of event content therefore install the sink before they inject
 * anything. Translation tests build their own keyboard state instead, but the active layout and a
 * pending dead key carry over from call to call.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message.h"

using namespace plat;

namespace {

// Filled by Record and emptied in SetUp, so that a test can count its own events from zero.
std::vector<detail::InputEvent> g_events;
void Record(const detail::InputEvent& e) { g_events.push_back(e); }

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the queue's sink, injected input reaches the thread's key state at once.
    detail::SetInputSink(nullptr);
    test::ResetInput();
    g_events.clear();
  }
  void TearDown() override {
    // Takes Record out again, so that input injected by later tests does not land in this list.
    detail::SetInputSink(nullptr);
    test::ResetInput();
  }
  // The characters ToAscii gives for a key with a keyboard state that holds only the given modifiers.
  // With for_message, through TranslateMessage's translation, which keeps dead keys.
  static std::string Chars(UINT vk, std::initializer_list<UINT> held = {}, bool caps = false,
                           bool for_message = false) {
    BYTE state[256] = {};
    // The high bit means held down and the low bit means toggled on, which is why Caps Lock is set
    // differently from the held keys.
    for (UINT k : held) state[k] = 0x80;
    if (caps) state[VK_CAPITAL] = 0x01;
    WORD out[2] = {};
    UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    int n = for_message ? detail::TranslateKeyForMessage(vk, scan, state, out) : ToAscii(vk, scan, state, out, 0);
    // A negative count marks a dead key, with the accent itself in the first word: the acute key
    // gives "dead:'".
    if (n < 0) return "dead:" + std::string(1, static_cast<char>(out[0]));
    std::string s;
    // Two characters come back when an accent does not combine with the next key, as with "'t".
    for (int i = 0; i < n; ++i) s += static_cast<char>(out[i]);
    return s;
  }
};

TEST_F(Input, KeyStateHasDownAndToggleBits) {
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  test::SetKeyState(VK_CONTROL, true);
  test::SetKeyState(VK_MENU, true);
  EXPECT_LT(GetKeyState(VK_CONTROL), 0) << "down reads as a negative SHORT";
  EXPECT_LT(GetKeyState(VK_LCONTROL), 0) << "the generic key also sets the left-hand key";
  EXPECT_LT(GetAsyncKeyState(VK_MENU), 0);
  BYTE ks[256];
  ASSERT_TRUE(GetKeyboardState(ks));
  EXPECT_EQ(ks[VK_CONTROL] & 0x80, 0x80);
  test::SetKeyState(VK_CONTROL, false);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  // The press set the toggle bit, and the release cleared only the down bit.
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 1, 1) << "one press toggles";

  // Caps Lock toggles on each press, not on release.
  test::PressKey(VK_CAPITAL);
  // Exactly 1 means toggled on and no longer held, since PressKey also releases the key.
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 1);
  test::PressKey(VK_CAPITAL);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
}

TEST_F(Input, BothShiftKeysHeldKeepShiftDownUntilTheLastIsReleased) {
  test::KeyDown(VK_LSHIFT);
  test::KeyDown(VK_RSHIFT);
  // The generic Shift state has to follow both sides: with the right key still down, releasing the
  // left one must not clear it.
  test::KeyUp(VK_LSHIFT);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  test::KeyUp(VK_RSHIFT);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST_F(Input, AsyncStateLeadsTheThreadStateUntilTheMessageIsTaken) {
  detail::SetInputSink(Record);
  test::KeyDown(VK_SHIFT);
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  ASSERT_EQ(g_events.size(), 1u);
  // Stands in for the program taking the message, the moment at which the thread's own key state
  // catches up.
  detail::ApplyInputToKeyState(g_events[0].message, g_events[0].wparam, g_events[0].lparam);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);

  // The "pressed since the last call" bit is reported once.
  test::PressKey('Q');
  // The value 1 is the low bit alone: the key went down since the last call but is up now. Reading
  // it clears the bit, so the next call gives 0.
  EXPECT_EQ(GetAsyncKeyState('Q'), 1);
  EXPECT_EQ(GetAsyncKeyState('Q'), 0);
}

TEST_F(Input, InjectedKeysMakeTheMessagesAndParametersOfAKeyboard) {
  detail::SetInputSink(Record);
  test::KeyDown('A');
  test::KeyDown('A');  // auto-repeat
  test::KeyUp('A');
  test::KeyDown(VK_MENU);
  test::PressKey('F');
  test::KeyUp(VK_MENU);
  // F10 makes system key messages even without Alt, so its expected values lack the context bit
  // 0x20000000.
  test::PressKey(VK_F10);
  test::KeyDown(VK_CONTROL);
  test::PressKey(VK_PAUSE);
  test::KeyUp(VK_CONTROL);
  test::KeyDown(VK_LEFT);

  struct Expect {
    UINT message;
    WPARAM vk;
    DWORD lparam;
  };
  // The low word is the repeat count and the next byte the scan code. In 0xC01E0001 that is one
  // repeat of scan 0x1E, with the top two bits saying that the key was down before and is now
  // being released. Bit 24, as in 0x014B0001 for the left arrow, marks an extended key.
  const Expect expected[] = {
      {WM_KEYDOWN, 'A', 0x001E0001},
      {WM_KEYDOWN, 'A', 0x401E0001},  // previous state: already down
      {WM_KEYUP, 'A', 0xC01E0001},
      {WM_SYSKEYDOWN, VK_MENU, 0x20380001},
      {WM_SYSKEYDOWN, 'F', 0x20210001},  // context bit: Alt is down
      {WM_SYSKEYUP, 'F', 0xE0210001},
      {WM_SYSKEYUP, VK_MENU, 0xC0380001},
      {WM_SYSKEYDOWN, VK_F10, 0x00440001},
      {WM_SYSKEYUP, VK_F10, 0xC0440001},
      {WM_KEYDOWN, VK_CONTROL, 0x001D0001},
      {WM_KEYDOWN, VK_CANCEL, 0x01460001},  // Ctrl+Pause is Break, an extended key
      {WM_KEYUP, VK_CANCEL, 0xC1460001},
      {WM_KEYUP, VK_CONTROL, 0xC01D0001},
      {WM_KEYDOWN, VK_LEFT, 0x014B0001},
  };
  // Must stop the test on a mismatch, because the loop indexes the expected table by the number of
  // recorded events.
  ASSERT_EQ(g_events.size(), std::size(expected));
  for (size_t i = 0; i < g_events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_events[i].message, expected[i].message);
    EXPECT_EQ(g_events[i].wparam, expected[i].vk);
    // The cast compares the low 32 bits, so a key-up value with its top bit set matches even if
    // the signed parameter is wider.
    EXPECT_EQ(static_cast<DWORD>(g_events[i].lparam), expected[i].lparam);
  }
}

TEST_F(Input, UsLayoutCharacters) {
  struct Case {
    UINT vk;
    std::initializer_list<UINT> held;
    bool caps;
    const char* chars;
  };
  // Shift and Caps Lock cancel each other for letters. Ctrl keeps the low five bits of the
  // character: C is 0x43 and gives 0x03, and the left bracket is 0x5B and gives 0x1B. Ctrl with
  // Alt gives nothing on this layout.
  const Case cases[] = {
      {'A', {}, false, "a"},
      {'A', {VK_SHIFT}, false, "A"},
      {'A', {}, true, "A"},
      {'A', {VK_SHIFT}, true, "a"},
      {'1', {VK_SHIFT}, true, "!"},  // Caps Lock leaves digits alone
      {'2', {VK_SHIFT}, false, "@"},
      {VK_OEM_7, {}, false, "'"},
      {VK_OEM_7, {VK_SHIFT}, false, "\""},
      {VK_OEM_3, {VK_SHIFT}, false, "~"},
      {VK_OEM_2, {VK_SHIFT}, false, "?"},
      {VK_SPACE, {}, false, " "},
      {VK_RETURN, {}, false, "\r"},
      {VK_ESCAPE, {}, false, "\x1B"},
      {VK_BACK, {}, false, "\b"},
      {VK_NUMPAD7, {}, false, "7"},
      {VK_MULTIPLY, {}, false, "*"},
      {'C', {VK_CONTROL}, false, "\x03"},
      {VK_CANCEL, {VK_CONTROL}, false, "\x03"},
      {VK_OEM_4, {VK_CONTROL}, false, "\x1B"},
      {VK_RETURN, {VK_CONTROL}, false, "\n"},
      {'A', {VK_MENU}, false, "a"},  // Alt does not change the character
      {'A', {VK_CONTROL, VK_MENU}, false, ""},
      {VK_F5, {}, false, ""},
      {VK_LEFT, {}, false, ""},
      {VK_SHIFT, {VK_SHIFT}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << c.vk);
    EXPECT_EQ(Chars(c.vk, c.held, c.caps), c.chars);
  }
  WORD out[2];
  BYTE none[256] = {};
  // The scan code is 0x1E with bit 15 added, which marks a release.
  EXPECT_EQ(ToAscii('A', 0x801E, none, out, 0), 0) << "a key-up gives no character";
}

TEST_F(Input, DeadKeyLayoutComposes) {
  // Kept so that the end of the test can switch back and show that the accents belong to the
  // layout.
  HKL us = GetKeyboardLayout(0);
  HKL intl = LoadKeyboardLayoutA("00020409", KLF_ACTIVATE);
  ASSERT_NE(intl, 0u);
  EXPECT_EQ(GetKeyboardLayout(0), intl);
  // An unknown layout must be refused without replacing the active one, since the sequences below
  // still need its dead keys.
  EXPECT_EQ(LoadKeyboardLayoutA("00000999", KLF_ACTIVATE), 0u);

  // Each row: the keys pressed in turn, with what ToAscii gives for each.
  struct Step {
    UINT vk;
    bool shift;
    const char* gives;
  };
  // A pending accent outlives a single call, so each sequence has to use up its own before the
  // next begins. The last row shows that 6 is a dead key only with Shift.
  const std::vector<std::vector<Step>> sequences = {
      {{VK_OEM_7, false, "dead:'"}, {'E', false, "\xE9"}},
      {{VK_OEM_7, true, "dead:\""}, {'U', true, "\xDC"}},
      {{VK_OEM_3, false, "dead:`"}, {'A', false, "\xE0"}},
      {{VK_OEM_3, true, "dead:~"}, {'N', false, "\xF1"}},
      {{'6', true, "dead:^"}, {'O', false, "\xF4"}},
      {{VK_OEM_7, false, "dead:'"}, {VK_SPACE, false, "'"}},
      {{VK_OEM_7, false, "dead:'"}, {'T', false, "'t"}},  // no composition: both characters
      {{VK_OEM_7, false, "dead:'"}, {VK_OEM_7, false, "'"}},
      {{VK_OEM_7, false, "dead:'"}, {VK_SHIFT, true, ""}, {'A', true, "\xC1"}},  // Shift waits
      {{'6', false, "6"}},
  };
  for (size_t i = 0; i < sequences.size(); ++i) {
    for (const Step& s : sequences[i]) {
      SCOPED_TRACE(testing::Message() << "sequence " << i << " vk " << s.vk);
      EXPECT_EQ(Chars(s.vk, s.shift ? std::initializer_list<UINT>{VK_SHIFT} : std::initializer_list<UINT>{}, false,
                      true),
                s.gives);
    }
  }
  // ToAscii answers without touching the dead key TranslateMessage keeps, so a program that decodes
  // each key with it does not lose the user's accent.
  EXPECT_EQ(Chars(VK_OEM_7, {}, false, true), "dead:'");
  // This call and the next go through ToAscii: it reports the accent without storing it, and E
  // stays plain. The accent kept by the first call is still pending, so the last E becomes the
  // accented one.
  EXPECT_EQ(Chars(VK_OEM_7), "dead:'");
  EXPECT_EQ(Chars('E'), "e");
  EXPECT_EQ(Chars('E', {}, false, true), "\xE9");
  // The return value is the layout that was active before the switch.
  EXPECT_EQ(ActivateKeyboardLayout(us, 0), intl);
  EXPECT_EQ(Chars(VK_OEM_7), "'") << "the US layout has no dead keys";
}

TEST_F(Input, KeyScansAndMapping) {
  EXPECT_EQ(VkKeyScanA('a'), 'A');
  // The high byte holds the modifiers needed, 1 for Shift and 2 for Ctrl. Character 0x01 is Ctrl+A
  // and so gives 0x241, and a character that the layout cannot type gives -1.
  EXPECT_EQ(VkKeyScanA('A'), 0x100 | 'A');
  EXPECT_EQ(VkKeyScanA('?'), static_cast<SHORT>(0x100 | VK_OEM_2));
  EXPECT_EQ(VkKeyScanA('\x01'), 0x200 | 'A');
  EXPECT_EQ(VkKeyScanA('\xE9'), -1);
  EXPECT_EQ(MapVirtualKeyA('A', MAPVK_VK_TO_VSC), 0x1Eu);
  EXPECT_EQ(MapVirtualKeyA(0x1E, MAPVK_VSC_TO_VK), static_cast<UINT>('A'));
  // Scan code 0x2A is the left Shift key, but this mapping answers with the generic key.
  EXPECT_EQ(MapVirtualKeyA(0x2A, MAPVK_VSC_TO_VK), VK_SHIFT);
  EXPECT_EQ(MapVirtualKeyA('A', MAPVK_VK_TO_CHAR), static_cast<UINT>('A'));
}

TEST_F(Input, TypeTextHoldsShiftWhereTheLayoutNeedsIt) {
  detail::SetInputSink(Record);
  test::TypeText("aB");
  std::vector<std::pair<UINT, WPARAM>> got;
  for (auto& e : g_events) got.push_back({e.message, e.wparam});
  // Shift goes down just before the B and comes up right after it, so the lower-case letter is
  // typed without it.
  std::vector<std::pair<UINT, WPARAM>> want = {{WM_KEYDOWN, 'A'},      {WM_KEYUP, 'A'},
                                               {WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'B'},
                                               {WM_KEYUP, 'B'},        {WM_KEYUP, VK_SHIFT}};
  EXPECT_EQ(got, want);
}

TEST_F(Input, MouseInjectionMovesTheCursorAndCarriesButtonFlags) {
  detail::SetInputSink(Record);
  test::MouseMove(10, 20);
  test::MouseMove(10, 20);  // no move, no message
  test::KeyDown(VK_SHIFT);
  test::MouseButton(VK_LBUTTON, true);
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  // One move, one Shift press and one button press; the repeated move adds nothing.
  ASSERT_EQ(g_events.size(), 3u);
  EXPECT_EQ(g_events[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(g_events[0].pt.x, 10);
  EXPECT_EQ(g_events[2].message, WM_LBUTTONDOWN);
  // The flags describe the state after the press, so the button being pressed is included along
  // with the held Shift.
  EXPECT_EQ(g_events[2].wparam, MK_LBUTTON | MK_SHIFT);
  EXPECT_LT(GetAsyncKeyState(VK_LBUTTON), 0);
}

}  // namespace
