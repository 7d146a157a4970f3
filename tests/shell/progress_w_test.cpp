// The progress window on the virtual clock (the thermometer's arithmetic at the i32 extremes, the Stop
// button's one report, the 300 ms on screen), the wait cursor's schedule and nesting, and the About box as
// the timed closing screen.
#include "shell/progress_w.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/dialog.h"
#include "platform/message.h"
#include "shell/winlist_w.h"
#include "modules/services.h"
#include "tests/support/services_fake.h"

namespace {

// Pins the progress window, wait cursor, About box and video window to exact numbers. The
// arithmetic and rectangle tests pass values straight to one function, while the others use a
// fixture that makes a main window, registers it as the presentation window and puts time on a
// virtual clock. Durations can therefore be compared for equality, as time moves when a test
// advances the clock or the code under test waits on it. Window tests send the messages a user
// would cause, then read the result back from the window itself.
TEST(Thermometer, RescaleAndBarInSixtyFourBits) {
  struct Rescale {
    int32_t position, oldMin, oldMax, newMin, newMax, want;
  } rescales[] = {
      {50, 0, 100, 0, 1000, 500},
      {50, 0, 100, 200, 300, 250},
      {7, 5, 5, 0, 10, 10},            // an old span of 0 counts as 1, then clamped
      {0, INT_MIN, INT_MAX, 0, 100, 50},  // the product of two full spans
      {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MAX},
      {100, 0, 100, INT_MIN, INT_MAX, INT_MAX},
  };
  // The result is newMin + (position - oldMin) * newSpan / oldSpan, clamped to the new range. Row
  // three gives 0 + 2 * 10 / 1 = 20, cut to 10. With two full i32 spans the product is (2^32 -
  // 1)^2, which fits an unsigned 64-bit integer but not a signed one.
  for (const Rescale& r : rescales)
    EXPECT_EQ(ThermometerRescale(r.position, r.oldMin, r.oldMax, r.newMin, r.newMax), r.want) << r.position;
  struct Bar {
    int32_t position, minimum, maximum, want;
  } bars[] = {
      {50, 0, 100, 2 + 100},
      {0, INT_MIN, INT_MAX, 2 + 100},
      {INT_MAX, INT_MIN, INT_MAX, 2 + 200},
      {INT_MIN, INT_MIN, INT_MAX, 2},
      {5, 5, 5, 2 + 200},  // no span: a full bar
  };
  // The bar starts at x = 2 and is 200 wide, so position 50 of 0 to 100 ends at 2 + 200 * 50 / 100
  // = 102.
  for (const Bar& b : bars) EXPECT_EQ(ThermometerBarRight(2, 200, b.position, b.minimum, b.maximum), b.want) << b.position;
}

// Gives each test an empty window list, a visible 640 x 480 main window to act as owner, and a
// clock that starts at 10000 ms.
class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(10000);
    WindowListFree();
    WindowListInit();
    ASSERT_EQ(RegisterThermometerClass(0), 1);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "PwMain";
    plat::RegisterClassA(&wc);
    main_ = plat::CreateWindowExA(0, "PwMain", "main", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(main_);
  }
  void TearDown() override {
    // The close comes before the virtual clock is switched off, so what remains of the minimum
    // time on screen is waited out in virtual time. It also runs after tests that closed the
    // window or never opened it, so closing with nothing open has to be harmless.
    ProgressDialogClose();
    SetPresentationWindowHandle(0);
    WindowListFree();
    plat::test::UseVirtualClock(false);
    plat::test::ResetWindowSystem();
  }
  plat::HWND Bar() const { return plat::GetDlgItem(ProgressDialogWindow(), kProgressBarItem); }
  // The bar keeps its position and range in its window longs, so the tests read what the control
  // holds rather than a copy kept by the dialog.
  int32_t Long(int index) const { return static_cast<int32_t>(plat::GetWindowLongA(Bar(), index)); }
  plat::HWND main_ = 0;
};

TEST_F(ProgressWindow, RangeChangesCarryThePosition) {
  ASSERT_EQ(ProgressDialogOpen("Copying", 0, 100, 1, kProgressTemplate), 1);
  EXPECT_EQ(ProgressDialogOpen("again", 0, 1, 1, kProgressTemplate), 0) << "one at a time";
  EXPECT_FALSE(plat::IsWindowEnabled(main_)) << "the owner waits";
  ProgressDialogSetPosition(50, "%d of %d", 50, 100);
  char text[64];
  plat::GetDlgItemTextA(ProgressDialogWindow(), kProgressDetailItem, text, sizeof text);
  EXPECT_STREQ(text, "50 of 100");
  // The position keeps its share of the range: 50 of 0 to 100 becomes 500 of 0 to 1000.
  ProgressDialogSetRange(0, 1000);
  EXPECT_EQ(Long(kThermometerLongPosition), 500);
  ProgressDialogSetPosition(5000, nullptr);
  EXPECT_EQ(Long(kThermometerLongPosition), 1000) << "clamped";
  ProgressDialogSetRange(300, 200);  // a minimum above the maximum comes down to it
  EXPECT_EQ(Long(kThermometerLongMinimum), 200);
  EXPECT_EQ(Long(kThermometerLongMaximum), 200);
  ProgressDialogClose();
  EXPECT_TRUE(plat::IsWindowEnabled(main_));
  EXPECT_EQ(ProgressDialogWindow(), 0u);
}

TEST_F(ProgressWindow, StopIsReportedOnceAndTheWindowStaysUpLongEnough) {
  ASSERT_EQ(ProgressDialogOpen("Fetching", 0, 10, 1, kProgressTemplate), 1);
  const plat::HWND d = ProgressDialogWindow();
  // Two clicks before the first pump still make one report: that pump returns 1 and clears the
  // request, so the next returns 0. Closing through the system menu raises the same request again.
  for (int i = 0; i < 2; ++i)
    plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kProgressStopItem, plat::BN_CLICKED), 0);
  EXPECT_EQ(ProgressDialogPump(), 1);
  EXPECT_EQ(ProgressDialogPump(), 0);
  plat::SendMessageA(d, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
  EXPECT_EQ(ProgressDialogPump(), 1);
  // Nothing has advanced the clock since the window opened, so this is also its opening time.
  // Closing 50 ms later has to wait out the rest of the 300 ms.
  const plat::DWORD opened = plat::GetTickCount();
  plat::test::AdvanceClock(50);
  ProgressDialogClose();
  EXPECT_EQ(plat::GetTickCount() - opened, kProgressMinimumShowMs) << "250 ms more";
  plat::test::AdvanceClock(1000);
  ASSERT_EQ(ProgressDialogOpen("Later", 0, 10, 1, kProgressTemplate), 1);
  const plat::DWORD again = plat::GetTickCount();
  plat::test::AdvanceClock(400);
  ProgressDialogClose();
  EXPECT_EQ(plat::GetTickCount() - again, 400u) << "no wait once it was up long enough";
}

TEST_F(ProgressWindow, HidingStopShortensTheDialog) {
  ASSERT_EQ(ProgressDialogOpen("x", 0, 10, 1, kProgressTemplate), 1);
  const plat::HWND d = ProgressDialogWindow();
  plat::RECT before, button;
  plat::GetWindowRect(d, &before);
  plat::GetWindowRect(plat::GetDlgItem(d, kProgressStopItem), &button);
  ProgressDialogShowStop(0);
  plat::RECT after;
  plat::GetWindowRect(d, &after);
  EXPECT_FALSE(plat::IsWindowVisible(plat::GetDlgItem(d, kProgressStopItem)));
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  // The new height is the Stop button's offset from the window's top, plus the bottom frame, a
  // border and 4 pixels, so the dialog now ends about where the button began.
  EXPECT_EQ(after.bottom - after.top, button.top - before.top + plat::GetSystemMetrics(plat::SM_CYDLGFRAME) +
                                          plat::GetSystemMetrics(plat::SM_CYBORDER) + 4);
}

TEST_F(ProgressWindow, TheWaitCursorAnimatesOnlyWhileIdleIsCalled) {
  const plat::HCURSOR arrow = plat::LoadCursorA(0, plat::IDC_ARROW());
  WaitCursorBegin();
  WaitCursorBegin();
  EXPECT_EQ(WaitCursorDepth(), 2);
  // (ms after the outermost Begin, frame after Idle)
  const std::pair<uint32_t, int32_t> schedule[] = {{0, 100},    {1499, 100}, {1500, 101}, {1999, 101}, {2000, 102},
                                                   {2500, 103}, {3000, 104}, {3500, 101}, {5000, 102}};
  const plat::DWORD start = plat::GetTickCount();
  // The first change comes 1500 ms after the outermost Begin, and later ones need 500 ms since the
  // last. After 104 the frames return to 101, not 100. An Idle call moves one frame at most: the
  // 1500 ms between 3500 and 5000 only take 101 to 102.
  for (const auto& [at, frame] : schedule) {
    plat::test::SetClock(start + at);
    WaitCursorIdle();
    EXPECT_EQ(WaitCursorFrame(), frame) << at;
  }
  EXPECT_NE(plat::GetCursor(), arrow);
  WaitCursorEnd();
  EXPECT_NE(plat::GetCursor(), arrow) << "still nested";
  WaitCursorEnd();
  EXPECT_EQ(plat::GetCursor(), arrow);
  WaitCursorEnd();  // unbalanced: nothing
  EXPECT_EQ(WaitCursorDepth(), 0);
  // Without Idle calls the cursor never changes.
  WaitCursorBegin();
  plat::test::AdvanceClock(10000);
  // The schedule above ended on frame 102, so 100 shows that a new outermost wait starts over.
  EXPECT_EQ(WaitCursorFrame(), 100);
  EXPECT_EQ(plat::GetCursor(), arrow);
  WaitCursorEnd();
}

TEST_F(ProgressWindow, TheTimedAboutBoxEndsAtTheFirstTickAfterSixSeconds) {
  // Each step is one wait of the modal loop: a timer tick every 3 s.
  int ticks = 0;
  // Three ticks are queued although two should do, so a box that stays open too long shows up as a
  // count of 3.
  for (int i = 0; i < 3; ++i)
    plat::test::QueueDialogAnswer([&](plat::HWND about) {
      plat::test::AdvanceClock(kAboutTimerMs);
      ++ticks;
      plat::SendMessageA(about, plat::WM_TIMER, kAboutTimer, 0);
    });
  EXPECT_EQ(ShowAboutBox(1), 0);
  EXPECT_EQ(ticks, 2) << "3 s is too early, 6 s ends it";
  ASSERT_FALSE(plat::test::ShownDialogs().empty());
  const plat::RECT r = plat::test::ShownDialogs().back().rect;
  // The box is a 177 x 234 client area with a dialog frame on both sides.
  EXPECT_EQ(r.right - r.left, 177 + 2 * plat::GetSystemMetrics(plat::SM_CXDLGFRAME)) << "the first layout";
  EXPECT_EQ(r.bottom - r.top, 234 + 2 * plat::GetSystemMetrics(plat::SM_CYDLGFRAME));
  // Emptying the list of shown dialogs lets the count at the end cover just the next two boxes.
  plat::test::ResetDialogs();
  // Untimed, the first tick ends it; timed, a click does at once.
  plat::test::QueueDialogAnswer([](plat::HWND about) { plat::SendMessageA(about, plat::WM_TIMER, kAboutTimer, 0); });
  EXPECT_EQ(ShowAboutBox(0), 0);
  plat::test::QueueDialogAnswer([](plat::HWND about) { plat::SendMessageA(about, plat::WM_LBUTTONDOWN, 0, 0); });
  EXPECT_EQ(ShowAboutBox(1), 0);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 2u);
}

TEST(VideoWindow, KeptOnTheScreen) {
  plat::test::ResetWindowSystem();
  plat::test::SetScreenSize(800, 600);
  struct Case {
    plat::RECT in, want;
  } cases[] = {
      {{100, 100, 316, 150}, {100, 100, 316, 150}},
      {{700, 580, 916, 630}, {584, 550, 800, 600}},  // past the bottom right: up and left
      {{-30, -10, 186, 40}, {0, 0, 216, 50}},        // off the left and top: right and down
      {{-30, 580, 186, 630}, {0, 550, 216, 600}},
  };
  // The rectangle is moved and never resized. The second one is 216 x 50, so on an 800 x 600
  // screen its corner goes to 800 - 216 = 584 and 600 - 50 = 550.
  for (const Case& c : cases) {
    plat::RECT r = c.in;
    KeepVideoRectOnScreen(&r);
    EXPECT_TRUE(plat::EqualRect(&r, &c.want)) << c.in.left << "," << c.in.top << " -> " << r.left << "," << r.top;
  }
}

int g_played = 0;

TEST_F(ProgressWindow, TheVideoWindowSitsOnTheWindowsBottomEdgeAndRunsItsButtons) {
  VideoWindowInit();
  plat::MoveWindow(main_, 100, 100, 400, 300, 0);
  CreateVideoWindow(0);
  const plat::HWND v = VideoWindow();
  ASSERT_NE(v, 0u);
  EXPECT_EQ(WindowListKindOf(v), kWindowKindVideo);
  plat::RECT r;
  plat::GetWindowRect(v, &r);
  EXPECT_EQ(r.bottom, 400) << "the presentation window's bottom";
  // The bar's width is read from the window, so the check holds for any layout: the left edge is
  // the main window's 100 plus half of the width left over from 400.
  EXPECT_EQ(r.left, 100 + (400 - (r.right - r.left)) / 2) << "centred across it";
  CreateVideoWindow(0);
  EXPECT_EQ(VideoWindow(), v) << "one at a time";
  // Button 5 plays.
  ScopedServices<ModulesServices> modules(Modules());
  modules->DvdPlay = []() -> int32_t { return ++g_played; };
  // The control id in wParam is 0, so the button is identified by the window handle in lParam.
  plat::SendMessageA(v, plat::WM_COMMAND, plat::MAKEWPARAM(0, 1), static_cast<plat::LPARAM>(plat::GetDlgItem(v, 5)));
  EXPECT_EQ(g_played, 1);
  EXPECT_EQ(plat::SendMessageA(plat::GetDlgItem(v, 5), 1027, 0, 0), 21) << "its image";
  DestroyVideoWindow();
  EXPECT_EQ(VideoWindow(), 0u);
  // The handle is dead by now and serves only as a key: kind 0 shows that destroying the window
  // also took it off the window list.
  EXPECT_EQ(WindowListKindOf(v), 0);
  // A presentation window reaching below the screen: the bar comes up to the screen's bottom.
  plat::MoveWindow(main_, 0, 400, 400, 600, 0);
  CreateVideoWindow(0);
  plat::GetWindowRect(VideoWindow(), &r);
  // The main window's bottom would be at 400 + 600 = 1000. The limit is read from the system
  // metrics, so the check doesn't depend on the screen size another test set.
  EXPECT_EQ(r.bottom, plat::GetSystemMetrics(plat::SM_CYSCREEN));
  DestroyVideoWindow();
}

}  // namespace
