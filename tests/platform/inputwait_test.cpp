// The layer's tone, the remembered task bar and the wait for new queue entries.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"

using namespace plat;

namespace {

// Runs the layer's tone, task bar and wait calls on a virtual clock and compares what they leave
// behind. The clock starts at 5000 with auto advance at 0, so the time a wait took can be compared
// exactly. SetUp resets the window system before it registers the class and creates the window,
// and TearDown takes the idle handler out before that state is reset again.
class InputWait : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(5000);
    test::SetClockAutoAdvance(0);
    test::ResetWindowSystem();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Q7Waiting";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Q7Waiting", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    test::SetIdleHandler(nullptr);
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  HWND window_ = 0;
};

TEST_F(InputWait, TonesAreRecordedAndOutOfRangeFrequenciesRefused) {
  EXPECT_TRUE(Beep(440, 200));
  EXPECT_TRUE(Beep(37, 0));
  EXPECT_TRUE(Beep(32767, 10));
  // 36 and 32768 lie just outside the accepted range of 37 to 32767. A refused tone leaves no
  // record, so five calls give three entries.
  EXPECT_FALSE(Beep(36, 10));
  EXPECT_FALSE(Beep(32768, 10));
  EXPECT_EQ(test::Tones(), (std::vector<std::pair<DWORD, DWORD>>{{440, 200}, {37, 0}, {32767, 10}}));
  EXPECT_TRUE(test::Beeps().empty()) << "a tone is no message beep";
}

TEST_F(InputWait, TheTaskBarStateIsRemembered) {
  EXPECT_TRUE(IsTaskBarShown());
  ShowTaskBar(0);
  EXPECT_FALSE(IsTaskBarShown());
  ShowTaskBar(1);
  EXPECT_TRUE(IsTaskBarShown());
  // Hidden once more, so that the shown state below can come only from the reset.
  ShowTaskBar(0);
  test::ResetWindowSystem();
  EXPECT_TRUE(IsTaskBarShown()) << "a fresh window system shows it";
}

// Entries the program has already looked at do not end the wait; new ones do, and nothing is removed.
TEST_F(InputWait, WakesOnlyForEntriesThatCameSinceTheLastLook) {
  PostMessageA(window_, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 100, QS_POSTMESSAGE), WAIT_OBJECT_0) << "not looked at yet";
  MSG m;
  // PM_NOREMOVE still counts as a look: the entry stays queued but no longer ends a wait.
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  const DWORD before = GetTickCount();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 100, QS_POSTMESSAGE), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - before, 100u) << "the wait slept its time on the layer's clock";
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE)) << "the posted message is still there";
  // Input the mask does not ask for leaves the wait asleep.
  test::MouseMove(10, 10);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_POSTMESSAGE), WAIT_TIMEOUT);
  // The wait before this one timed out without using up the mouse move, so it is still new here.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_INPUT), WAIT_OBJECT_0);
  // What a test's idle handler brings wakes a wait without a limit.
  PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE);
  static int calls;
  // A static keeps its value when the test is repeated in one process.
  calls = 0;
  test::SetIdleHandler([] {
    if (++calls == 1) test::MouseButton(VK_LBUTTON, true);
    return calls == 1;
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, INFINITE, QS_INPUT), WAIT_OBJECT_0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, 0, 0, QS_INPUT), WAIT_FAILED) << "no handles to wait on";
}

TEST_F(InputWait, ADueTimerWakesAWaitThatAsksForTimers) {
  SetTimer(window_, 7, 30, nullptr);
  MSG m;
  // The filter lets only WM_USER through, so the timer is left to come due 30 ms into the wait.
  PeekMessageA(&m, 0, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD before = GetTickCount();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0, 1000, QS_TIMER), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount() - before, 30u);
}

}  // namespace
