/*
 * Drives the main window with simulated keys and posted messages and checks what it passes on,
 * handles itself or refuses. Keys go into the platform's input queue; Pump takes each message and
 * hands it to DispatchAppMessage, from where it reaches the window. Two global lists catch the
 * results: g_window what the display's procedure receives, g_events what the engine is given. The
 * fixture creates a window and marks a piece as running, and it must reset the window, input and
 * dialog state, which outlive a single test.
 */
#include "shell/mainwnd_w.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/key_w.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/dialogs_w.h"
#include "shell/main2_w.h"
#include "shell/options.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/services_fake.h"

namespace {

std::vector<std::pair<plat::UINT, plat::WPARAM>> g_window;  // what reached the display's procedure
std::vector<KeyEvent> g_events;                              // what the engine was given

int32_t RecordDisplayMessage(plat::HWND, plat::UINT m, plat::WPARAM wp, plat::LPARAM, plat::LRESULT*) {
  // Keeps only the keyboard messages, from key-down to the system dead character, so other window
  // traffic does not disturb the counts.
  if (m >= plat::WM_KEYDOWN && m <= plat::WM_SYSDEADCHAR) g_window.emplace_back(m, wp);
  return 0;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetInput();
    shell_test::ResetMainWindowState();
    SetCurrentModelessDialog(0);
    g_window.clear();
    g_events.clear();
    // The window is created before the display's procedure is set below, so messages sent during
    // creation are not recorded. A failed ASSERT here keeps the test body from running.
    ASSERT_EQ(RegisterAndCreateMainWindow(plat::SW_SHOWNORMAL), 1);
    main_ = PresentationWindow();
    ASSERT_NE(main_, 0u);
    plat::SetFocus(main_);
    // A piece runs and the display knows the window.
    shell_->RunningPieceWorld = 1;
    modules_->IsPieceOpen = []() -> int32_t { return 1; };
    display_->PresentationWindowHandle = main_;
    display_->PresentationWndProc = RecordDisplayMessage;
    engine_->PostInputEvent = [](const KeyEvent* e) -> int32_t {
      // Stores a copy, so the list does not depend on how long the caller's event lives.
      g_events.push_back(*e);
      return 1;
    };
    engine_->FilterInputEvent = [](const KeyEvent*) -> int32_t { return 1; };
  }
  void TearDown() override {
    SetCurrentModelessDialog(0);
    shell_test::ResetMainWindowState();
    plat::test::ResetInput();
    plat::test::ResetWindowSystem();
  }
  // Takes and handles everything queued, as the loop does.
  void Pump() {
    plat::MSG m;
    while (plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) DispatchAppMessage(&m);
  }
  size_t Count(plat::UINT message) {
    size_t n = 0;
    // Counts by message alone, whichever key it was for.
    for (const auto& e : g_window) n += e.first == message;
    return n;
  }

  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<DisplayServices> display_{Display()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<ModulesServices> modules_{Modules()};
  plat::HWND main_ = 0;
};

TEST_F(MainWindow, HoldingShiftOrCtrlGivesOneKeyDown) {
  // Three key-downs without a release between them must arrive as one, followed by the single
  // key-up.
  for (plat::UINT vk : {plat::VK_SHIFT, plat::VK_CONTROL}) {
    g_window.clear();
    plat::test::KeyDown(vk);
    plat::test::KeyDown(vk);  // auto-repeat
    plat::test::KeyDown(vk);
    plat::test::KeyUp(vk);
    Pump();
    EXPECT_EQ(Count(plat::WM_KEYDOWN), 1u) << vk;
    EXPECT_EQ(Count(plat::WM_KEYUP), 1u) << vk;
  }
  // Other keys repeat.
  g_window.clear();
  // Two presses without a release arrive as two, so repeats are dropped for Shift and Ctrl only,
  // not for letters.
  plat::test::KeyDown('A');
  plat::test::KeyDown('A');
  plat::test::KeyUp('A');
  Pump();
  EXPECT_EQ(Count(plat::WM_KEYDOWN), 2u);
}

TEST_F(MainWindow, DeadKeyThenLetterGivesTheComposedCharacterOnce) {
  // With this layout VK_OEM_7 is a dead key: it gives no character until the next key completes
  // it.
  plat::LoadKeyboardLayoutA("00020409", plat::KLF_ACTIVATE);
  plat::test::PressKey(plat::VK_OEM_7);  // the dead acute
  Pump();
  EXPECT_EQ(DeadKeyPending(), 1);
  EXPECT_EQ(Count(plat::WM_KEYUP), 0u) << "the dead key's key-up is dropped during the composition";
  plat::test::PressKey('E');
  Pump();
  // The letter ends the composition: nothing is pending, and the key state is back to 0 for the
  // next key.
  EXPECT_EQ(DeadKeyPending(), 0);
  EXPECT_EQ(shell_test::KeyState(), 0u);
  // The composed character reaches the presentation window once, which hands it to the engine; the filter
  // hands over no second copy.
  EXPECT_TRUE(g_events.empty());
  ASSERT_EQ(Count(plat::WM_CHAR), 1u);
  for (const auto& [m, wp] : g_window) {
    if (m == plat::WM_CHAR) {
      EXPECT_EQ(wp, 0xE9u);  // é in code page 1252
    }
  }
}

TEST_F(MainWindow, CtrlQReachesTheWindowPastAModelessDialog) {
  plat::DialogTemplate t;
  t.style = plat::WS_POPUP | plat::WS_VISIBLE;
  t.cx = 100;
  t.cy = 50;
  // Two edit fields with tab stops, ids 10 and 11, give Tab somewhere to move the focus.
  t.items = {{plat::WS_VISIBLE | plat::WS_TABSTOP, 0, 0, 0, 40, 10, 10, "edit", ""},
             {plat::WS_VISIBLE | plat::WS_TABSTOP, 0, 0, 12, 40, 10, 11, "edit", ""}};
  const plat::HWND dialog = plat::CreateDialogIndirectParamA(0, &t, main_, nullptr, 0);
  ASSERT_NE(dialog, 0u);
  SetCurrentModelessDialog(dialog);
  // The dialog stays the current modeless one, but the focus is in the main window, so Ctrl+Q
  // belongs to that window.
  plat::SetFocus(main_);

  // Ctrl stays down while Q is pressed and released.
  plat::test::KeyDown(plat::VK_CONTROL);
  plat::test::PressKey('Q');
  plat::test::KeyUp(plat::VK_CONTROL);
  Pump();
  bool got_q = false;
  for (const auto& e : g_window) got_q |= e.first == plat::WM_KEYDOWN && e.second == 'Q';
  EXPECT_TRUE(got_q);

  // With the focus in the dialog, Tab is the dialog's: it moves the focus and leaves no character behind.
  plat::SetFocus(plat::GetDlgItem(dialog, 10));
  // The focus goes from field 10 to field 11.
  plat::test::PressKey(plat::VK_TAB);
  Pump();
  EXPECT_EQ(plat::GetFocus(), plat::GetDlgItem(dialog, 11));
  plat::MSG left;
  // Looks for WM_CHAR only and removes nothing; it would find a character if the Tab had been
  // translated as well as used by the dialog.
  EXPECT_FALSE(plat::PeekMessageA(&left, 0, plat::WM_CHAR, plat::WM_CHAR, plat::PM_NOREMOVE));
}

TEST_F(MainWindow, F10AloneDoesNothingAndMaximiseIsRefused) {
  EXPECT_EQ(MainWndProc(main_, plat::WM_SYSKEYDOWN, plat::VK_F10, 0), 0);
  display_->PresentationWndProc = [](plat::HWND, plat::UINT, plat::WPARAM, plat::LPARAM,
                                     plat::LRESULT*) -> int32_t { return 0; };
  // The result 1 marks the command as handled, and the window keeps its size.
  EXPECT_EQ(MainWndProc(main_, plat::WM_SYSCOMMAND, plat::SC_MAXIMIZE, 0), 1);
  EXPECT_FALSE(plat::IsZoomed(main_));
  // Minimised by the user, a restore gives the window back.
  MainWndProc(main_, plat::WM_SYSCOMMAND, plat::SC_MINIMIZE, 0);
  EXPECT_TRUE(plat::IsIconic(main_));
  EXPECT_EQ(MainWndProc(main_, plat::WM_SYSCOMMAND, plat::SC_RESTORE, 0), 1);
  EXPECT_FALSE(plat::IsIconic(main_));
  // Only close and move with option bit 5.
  shell_->RuntimeFlagsB |= kOptionBCloseMoveOnly;
  // With this option minimising is refused in the same way: 1 is returned and the window does not
  // become an icon.
  EXPECT_EQ(MainWndProc(main_, plat::WM_SYSCOMMAND, plat::SC_MINIMIZE, 0), 1);
  EXPECT_FALSE(plat::IsIconic(main_));
}

TEST_F(MainWindow, MultiMonitorMetricsFallBack) {
  struct Case {
    int32_t index;
    int32_t value;
  };
  // The virtual screen falls back to the primary one: origin 0,0, its width and height, and one
  // monitor. An index outside this group, such as SM_CYCAPTION, gives the ordinary system value.
  const Case cases[] = {
      {plat::SM_XVIRTUALSCREEN, 0},
      {plat::SM_YVIRTUALSCREEN, 0},
      {plat::SM_CXVIRTUALSCREEN, plat::GetSystemMetrics(plat::SM_CXSCREEN)},
      {plat::SM_CYVIRTUALSCREEN, plat::GetSystemMetrics(plat::SM_CYSCREEN)},
      {plat::SM_CMONITORS, 1},
      {81, 1},
      {plat::SM_CYCAPTION, plat::GetSystemMetrics(plat::SM_CYCAPTION)},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSystemMetricsMM(c.index), c.value) << c.index;
  EXPECT_EQ(InitMultiMonitor(), 0);
}

TEST_F(MainWindow, PumpLeavesMaximiseAndCloseRequestsQueued) {
  // The results tell the caller what was found: 0 for an empty queue, 1 for a message, 2 for a
  // close request.
  EXPECT_EQ(PumpOneMessage(), 0);
  plat::PostMessageA(main_, plat::WM_SYSCOMMAND, plat::SC_MAXIMIZE, 0);
  EXPECT_EQ(PumpOneMessage(), 1);
  EXPECT_EQ(PumpOneMessage(), 1) << "still there";
  plat::MSG m;
  // PumpOneMessage left the maximise request in the queue, so the test takes it out itself;
  // otherwise the next call would meet it again.
  plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE);
  plat::PostMessageA(main_, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
  EXPECT_EQ(PumpOneMessage(), 2);
  plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE);
  plat::PostMessageA(main_, plat::WM_USER + 50, 0, 0);
  EXPECT_EQ(PumpOneMessage(), 1);
  EXPECT_EQ(PumpOneMessage(), 0) << "taken and dispatched";
}

TEST_F(MainWindow, FileQuestionByMessageAnswersZero) {
  EXPECT_EQ(MainWndProc(main_, kMsgFileQuestion, 0xC001, 0), 0);
  // At 261 characters the name is one longer than Windows' MAX_PATH of 260; it and a null name are
  // both answered with 0.
  EXPECT_EQ(AnswerFileQuestion(std::string(261, 'a').c_str()), 0);
  EXPECT_EQ(AnswerFileQuestion(nullptr), 0);
}

TEST_F(MainWindow, LoopWithoutAChannelClosesOnItsFirstPass) {
  // No channel is connected in this test, so the loop must end by itself, with the window
  // destroyed and its handle cleared.
  plat::PostMessageA(main_, plat::WM_CLOSE, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_FALSE(plat::IsWindow(main_));
  EXPECT_EQ(PresentationWindow(), 0u);
  EXPECT_EQ(IsCloseRequested(), 1) << "the lost channel counts as a close request";
}

}  // namespace
