// Cursors: the system ones, made ones, the current cursor, the display count and DefWindowProcA's choice.
#include "platform/cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"

namespace {

using namespace plat;

// The current cursor, the display count and the mouse position are process-wide, so each test
// starts from a reset.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetWindowSystem();
    test::ResetInput();
    test::ResetCursors();
  }
  void TearDown() override { test::ResetWindowSystem(); }
};

TEST_F(CursorTest, SystemCursorsByIdAndMadeCursorsFromPlanes) {
  const HCURSOR arrow = LoadCursorA(0, IDC_ARROW());
  ASSERT_NE(arrow, 0u);
  EXPECT_EQ(LoadCursorA(0, IDC_ARROW()), arrow);  // the same handle every time
  EXPECT_NE(LoadCursorA(0, IDC_IBEAM()), arrow);
  EXPECT_EQ(LoadCursorA(0, MAKEINTRESOURCEA(12345)), 0u);
  EXPECT_EQ(LoadCursorA(0, "arrow"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // After a reset the arrow is current, without any SetCursor call.
  EXPECT_EQ(GetCursor(), arrow);

  // One bit a pixel: 32 pixels take 4 bytes a row, for 32 rows.
  std::vector<BYTE> planes(4 * 32, 0);
  // In turn: no width, a hot spot one past the last column (0 to 15), a negative hot spot, and two
  // sizes that are too large. Those last two would need more bytes than planes holds, 1024 and 600
  // against 128, so they have to be refused before the planes are read.
  struct Bad {
    int hot_x, hot_y, w, h;
  } bad[] = {{0, 0, 0, 16}, {16, 0, 16, 16}, {0, -1, 16, 16}, {0, 0, 512, 16}, {0, 0, 16, 300}};
  for (const Bad& b : bad)
    EXPECT_EQ(CreateCursor(0, b.hot_x, b.hot_y, b.w, b.h, planes.data(), planes.data()), 0u) << b.w;
  const HCURSOR made = CreateCursor(0, 3, 4, 32, 32, planes.data(), planes.data());
  ASSERT_NE(made, 0u);
  detail::CursorShape shape;
  ASSERT_TRUE(detail::GetCursorShape(made, &shape));
  // 0 marks a made cursor, as against a system one.
  EXPECT_EQ(shape.system_id, 0);
  EXPECT_EQ(shape.hot_x, 3);
  EXPECT_EQ(shape.and_plane.size(), 4u * 32u);

  EXPECT_EQ(SetCursor(made), arrow);
  EXPECT_EQ(GetCursor(), made);
  EXPECT_FALSE(DestroyCursor(made));  // still the current cursor
  // Taking the cursor off the screen is what allows the next DestroyCursor to succeed.
  EXPECT_EQ(SetCursor(0), made);
  EXPECT_TRUE(DestroyCursor(made));
  EXPECT_EQ(SetCursor(made), 0u);  // gone
  EXPECT_TRUE(DestroyCursor(arrow));  // system cursors stay
  EXPECT_EQ(LoadCursorA(0, IDC_ARROW()), arrow);
}

// ShowCursor returns the new count, and the cursor shows from 0 upwards. After two hides a single
// show gives -1, which is still hidden.
TEST_F(CursorTest, ShowCursorCountsBelowAndAboveZero) {
  EXPECT_EQ(ShowCursor(FALSE_), -1);
  EXPECT_EQ(ShowCursor(FALSE_), -2);
  EXPECT_FALSE(detail::CursorVisible());
  EXPECT_EQ(ShowCursor(TRUE_), -1);
  EXPECT_EQ(ShowCursor(TRUE_), 0);
  EXPECT_TRUE(detail::CursorVisible());
  EXPECT_EQ(ShowCursor(TRUE_), 1);
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST_F(CursorTest, DefWindowProcSetsTheClassCursorInsideAndArrowsOnTheFrame) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "Beam";
  wc.hCursor = LoadCursorA(0, IDC_IBEAM());
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "Beam", "b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, 0, 0, 0, nullptr);
  // The class cursor applies to the client area. Borders and corners get the sizing arrow that
  // matches their direction, and the caption gets the plain arrow.
  struct Case {
    LRESULT hit;
    HCURSOR expected;
  } cases[] = {
      {HTCLIENT, LoadCursorA(0, IDC_IBEAM())},
      {HTLEFT, LoadCursorA(0, MAKEINTRESOURCEA(IDC_SIZEWE_ID))},
      {HTBOTTOM, LoadCursorA(0, MAKEINTRESOURCEA(IDC_SIZENS_ID))},
      {HTTOPLEFT, LoadCursorA(0, MAKEINTRESOURCEA(IDC_SIZENWSE_ID))},
      {HTBOTTOMLEFT, LoadCursorA(0, MAKEINTRESOURCEA(IDC_SIZENESW_ID))},
      {HTCAPTION, LoadCursorA(0, IDC_ARROW())},
  };
  for (const Case& c : cases) {
    // Starting every case from the cross means that a cursor left by the case before cannot pass
    // for a right answer.
    SetCursor(LoadCursorA(0, IDC_CROSS()));
    // The low word of lParam is the hit-test code and the high word the mouse message that led to
    // it.
    SendMessageA(w, WM_SETCURSOR, w, MAKELPARAM(static_cast<WORD>(c.hit), WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), c.expected) << c.hit;
  }
  // The queue asks the window under the pointer as the mouse moves.
  SetCursor(LoadCursorA(0, IDC_CROSS()));
  // The window spans 100 to 400 across and 100 to 300 down, so this point falls in its client
  // area, below the caption.
  test::MouseMove(200, 200);
  test::PumpMessages();
  EXPECT_EQ(GetCursor(), LoadCursorA(0, IDC_IBEAM()));
}

}  // namespace
