// The on-screen button window: the state it draws against checked and enabled, when it tells its parent of a
// click (a press inside and a release outside is none; style 0x0001 clicks at the press), the notifications
// of style 0x0002, and the space bar only with the focus.
#include "display/custbutt.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/input.h"
#include "platform/message.h"

namespace {

// Drives button windows of the test window system with mouse, key and setting messages, and checks
// the state number kept in the window and the codes that reach its parent. ParentProc gathers the
// codes in g_notices, a global that outlives a test, so SetUp and each mouse case clear it. The
// table just below needs no window: it calls the state function directly.
TEST(CustButtState, AgreesWithCheckedAndEnabled) {
  struct Case {
    // Checked adds 4 to a look of 0 to 3, so 2 with checked becomes 6, and 6 without it becomes 2.
    // Disabled overrides the old look: 3 unchecked, 7 checked. The 9, outside both groups, comes
    // back unchanged.
    int32_t state, checked, enabled, want;
  } cases[] = {
      {1, 1, 1, 5}, {6, 0, 1, 2}, {4, 0, 1, 0}, {2, 1, 1, 6}, {5, 1, 1, 5}, {1, 0, 1, 1},
      {0, 0, 0, 3}, {5, 0, 0, 3}, {0, 1, 0, 7}, {2, 1, 0, 7}, {9, 0, 1, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AgreeButtonWindowState(c.state, c.checked, c.enabled), c.want) << c.state << c.checked << c.enabled;
}

std::vector<plat::WORD> g_notices;
plat::LRESULT ParentProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  // The notification code is the high word of wParam; the vector keeps the order of arrival, which
  // the comparisons below depend on.
  if (m == plat::WM_COMMAND) g_notices.push_back(plat::HIWORD(static_cast<plat::DWORD>(wp)));
  return plat::DefWindowProcA(w, m, wp, lp);
}

class CustButt : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    ASSERT_EQ(RegisterCustButtClass(0), 1);
    ASSERT_EQ(RegisterCustButtClass(0), 1) << "once is enough";
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "CbParent";
    plat::RegisterClassA(&wc);
    parent_ = plat::CreateWindowExA(0, "CbParent", "", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 200, 100, 0, 0, 0, nullptr);
    g_notices.clear();
  }
  void TearDown() override { plat::test::ResetWindowSystem(); }
  plat::HWND Button(plat::DWORD style) {
    return plat::CreateWindowExA(0, kCustButtClass, "", plat::WS_CHILD | plat::WS_VISIBLE | style, 10, 10, 24, 22,
                                 parent_, 0, 0, nullptr);
  }
  // Delivers what was posted rather than sent, so a notice that waits in the queue is counted too.
  void Pump() {
    plat::MSG m;
    while (plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessageA(&m);
  }
  // Client coordinates of the button, which is 24 wide: x 5 is inside, x 60 outside.
  static plat::LPARAM At(int x, int y) { return plat::MAKELPARAM(static_cast<plat::WORD>(x), static_cast<plat::WORD>(y)); }
  static int32_t State(plat::HWND b) { return static_cast<int32_t>(plat::GetWindowLongA(b, kCustButtLongState)); }
  plat::HWND parent_ = 0;
};

TEST_F(CustButt, ClicksFollowThePressAndTheRelease) {
  struct Case {
    plat::DWORD style;
    int upX;
    std::vector<plat::WORD> notices;
  } cases[] = {
      {0, 5, {kCustButtClick}},
      {0, 60, {}},  // released outside: no click
      {kCustButtReportAll, 60, {kCustButtPressed, kCustButtMoved, kCustButtReleased}},
      {kCustButtReportAll, 5, {kCustButtPressed, kCustButtMoved, kCustButtReleased, kCustButtClick}},
      {kCustButtClickAtPress, 60, {kCustButtClick}},
  };
  for (const Case& c : cases) {
    const plat::HWND b = Button(c.style);
    g_notices.clear();
    plat::SendMessageA(b, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(5, 5));
    EXPECT_EQ(State(b), 2) << "down at the press";
    plat::SendMessageA(b, plat::WM_MOUSEMOVE, plat::MK_LBUTTON, At(60, 5));
    EXPECT_EQ(State(b), 2) << "moves change no look";
    plat::SendMessageA(b, plat::WM_LBUTTONUP, 0, At(c.upX, 5));
    Pump();
    EXPECT_EQ(g_notices, c.notices) << c.style << " up at " << c.upX;
    if (!(c.style & kCustButtClickAtPress)) {
      EXPECT_EQ(State(b), 0) << "up after the release";
    }
    // A capture left behind would keep sending the mouse to this button after the release.
    EXPECT_NE(plat::GetCapture(), b);
    plat::DestroyWindow(b);
  }
  // A checked button goes down to 6 and back up to 4.
  const plat::HWND checked = Button(0);
  plat::SendMessageA(checked, kCustButtSetChecked, 1, 0);
  EXPECT_EQ(plat::SendMessageA(checked, kCustButtGetChecked, 0, 0), 1);
  plat::SendMessageA(checked, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(5, 5));
  EXPECT_EQ(State(checked), 6);
  plat::SendMessageA(checked, plat::WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(State(checked), 4);
}

TEST_F(CustButt, TheSpaceBarOnlyWithTheFocus) {
  const plat::HWND b = Button(0);
  plat::SendMessageA(b, plat::WM_KEYDOWN, plat::VK_SPACE, 0);
  EXPECT_TRUE(g_notices.empty());
  plat::SetFocus(b);
  EXPECT_EQ(plat::GetWindowWord(b, kCustButtWordFocus), 1);
  // No Pump before the check, so a posted click would fail here; and the key press alone, with no
  // key-up, must bring the state back to 0.
  plat::SendMessageA(b, plat::WM_KEYDOWN, plat::VK_SPACE, 0);
  EXPECT_EQ(g_notices, std::vector<plat::WORD>{kCustButtClick}) << "sent at once";
  EXPECT_EQ(State(b), 0);
  EXPECT_EQ(plat::SendMessageA(b, plat::WM_GETDLGCODE, 0, 0), 0x2000);
  plat::SendMessageA(b, kCustButtSetStyle, 17, 0);
  EXPECT_EQ(plat::SendMessageA(b, kCustButtGetStyle, 0, 0), 17);
  plat::SendMessageA(b, kCustButtSetFontSize, 9, 0);
  EXPECT_EQ(plat::SendMessageA(b, kCustButtGetFontSize, 0, 0), 9);
  // The stored flag is the reverse of EnableWindow's argument: 0 there is kept as 1.
  plat::EnableWindow(b, 0);
  EXPECT_EQ(plat::GetWindowLongA(b, kCustButtLongDisabled), 1);
}

}  // namespace
