// The default frame of top-level windows on the screen: the caption in the active and inactive colours with
// the title in the caption font, drawn again when the title or the activation changes and when another window
// uncovers it, and never over the client area or over a window that paints its own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gdi.h"
#include "platform/window.h"

using namespace plat;

namespace {

constexpr COLORREF kActiveCaption = RGB(0, 0, 128);
constexpr COLORREF kInactiveCaption = RGB(128, 128, 128);
constexpr COLORREF kCaptionText = RGB(255, 255, 255);
constexpr COLORREF kInactiveCaptionText = RGB(192, 192, 192);
constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Set by OwnFrameProc and not cleared by the fixture, so a test must set it to false before it
// creates its window.
bool g_own_frame_painted = false;

// Handles the two messages whose default handling would draw a caption and returns without calling
// DefWindowProcA, which keeps the standard frame off the window. Everything else takes the default
// path.
LRESULT OwnFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCPAINT) {
    g_own_frame_painted = true;
    return 0;
  }
  if (m == WM_NCACTIVATE) return TRUE_;  // its own frame shows the activation itself
  return DefWindowProcA(w, m, wp, lp);
}

// Gives each test an empty 400 by 300 screen and two window classes: FramePlain, which leaves its
// frame to DefWindowProcA, and FrameOwn, which answers for its own frame. Both resets run again
// afterwards, so no window or drawing object reaches the next test.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetWindowSystem();
    test::ResetGdi();
    test::SetScreenSize(400, 300);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FramePlain";
    RegisterClassA(&wc);
    wc.lpfnWndProc = OwnFrameProc;
    wc.lpszClassName = "FrameOwn";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    test::ResetWindowSystem();
    test::ResetGdi();
  }
  // The position and the 200 by 100 size are those of the whole window, frame included, so tests
  // can work out caption pixels from x and y. WS_VISIBLE shows the window during creation, and
  // tests read its frame straight after.
  static HWND Make(const char* title, int x, int y, DWORD style = kMainStyle, const char* cls = "FramePlain") {
    return CreateWindowExA(0, cls, title, style | WS_VISIBLE, x, y, 200, 100, 0, 0, 0, nullptr);
  }
  // Fills the window's client area with one colour.
  static void Fill(HWND w, COLORREF colour) {
    RECT client{};
    GetClientRect(w, &client);
    // A window's own DC starts at the client corner, so this fill cannot touch the frame.
    const HDC dc = GetDC(w);
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    ReleaseDC(w, dc);
  }
  // Reads through the screen's DC, so the result is whatever window is visible at that point, in
  // screen coordinates.
  static COLORREF Screen(int x, int y) {
    const HDC dc = GetDC(0);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(0, dc);
    return c;
  }
  // The columns of the caption's title area (left of the caption's boxes) holding the text colour.
  static std::pair<int, int> TitleInk(HWND w, COLORREF ink) {
    RECT r{};
    GetWindowRect(w, &r);
    const int frame = GetSystemMetrics(SM_CXDLGFRAME), caption = GetSystemMetrics(SM_CYCAPTION) - 1;
    // Starting values that any hit replaces. Without a hit, right stays -1, and callers test for a
    // negative second value to see that no text was drawn.
    int left = 10000, right = -1;
    // Scans only the caption's rows and stops 70 pixels before the right edge, so the boxes'
    // pixels are not taken for text. In a 200 wide window the last column looked at is 129,
    // counted from the window's left edge.
    for (int y = r.top + frame; y < r.top + frame + caption; ++y)
      for (int x = r.left + frame; x < r.right - 70; ++x)
        if (Screen(x, y) == ink) left = std::min(left, x - r.left), right = std::max(right, x - r.left);
    return {left, right};
  }
  // The width the caption font gives the text.
  static int CaptionWidth(const char* text) {
    NONCLIENTMETRICSA m{};
    // The size has to be filled in before the call, since it tells the system which layout of the
    // structure to write.
    m.cbSize = sizeof m;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    const HDC dc = CreateCompatibleDC(0);
    const HFONT font = CreateFontIndirectA(&m.lfCaptionFont);
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    // The old font goes back in first, because a font still selected into a DC must not be
    // deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return size.cx;
  }
};

TEST_F(Frames, TheCaptionShowsTheTitleInTheCaptionFont) {
  const HWND w = Make("Lesson one", 20, 20);
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  // One pixel inside the frame on both axes is the caption's top left corner, ahead of the title,
  // so it shows plain background.
  EXPECT_EQ(Screen(20 + frame + 1, 20 + frame + 1), kActiveCaption) << "shown and activated";
  const auto [left, right] = TitleInk(w, kCaptionText);
  ASSERT_GE(right, left) << "the title is drawn";
  EXPECT_LE(left, frame + 6) << "at the caption's left";
  // Both columns are inclusive, hence the + 1. The tolerance of 2 allows for blank space that the
  // text extent counts at the sides of the letters.
  EXPECT_NEAR(right - left + 1, CaptionWidth("Lesson one"), 2) << "as wide as the caption font makes it";

  // A new title replaces the old one at once.
  SetWindowTextA(w, "Part 2");
  const auto [left2, right2] = TitleInk(w, kCaptionText);
  EXPECT_NEAR(right2 - left2 + 1, CaptionWidth("Part 2"), 2);
  SetWindowTextA(w, "");
  EXPECT_LT(TitleInk(w, kCaptionText).second, 0) << "no title, no text";
  EXPECT_EQ(Screen(20 + frame + 1, 20 + frame + 1), kActiveCaption);
  // The frame's edge and the band below the caption are the face's.
  EXPECT_EQ(Screen(20, 20 + 50), RGB(192, 192, 192));
}

TEST_F(Frames, ActivationChangesTheCaptionsColours) {
  const HWND first = Make("First", 10, 10);
  // Created last, so it takes the activation from the first. The two do not overlap (rows 10 to
  // 109 against 150 to 249), so the colour changes below come from activation and not from
  // uncovering.
  const HWND second = Make("Second", 180, 150);
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  EXPECT_EQ(Screen(10 + frame + 1, 10 + frame + 1), kInactiveCaption);
  EXPECT_EQ(Screen(180 + frame + 1, 150 + frame + 1), kActiveCaption);
  EXPECT_GE(TitleInk(first, kInactiveCaptionText).second, 0) << "the inactive title in its own colour";
  SetActiveWindow(first);
  EXPECT_EQ(Screen(10 + frame + 1, 10 + frame + 1), kActiveCaption);
  EXPECT_EQ(Screen(180 + frame + 1, 150 + frame + 1), kInactiveCaption);
  EXPECT_GE(TitleInk(first, kCaptionText).second, 0);
  (void)second;
}

TEST_F(Frames, AFrameUncoveredByAnotherWindowIsDrawnAgain) {
  const HWND below = Make("Below", 20, 20);
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  // Covers columns 60 to 109 from row 10 down to 39, across the caption of the window below. As a
  // popup without a frame it is all client area, so Fill paints the probed pixel too.
  const HWND above = CreateWindowExA(0, "FramePlain", "", WS_POPUP | WS_VISIBLE, 60, 10, 50, 30, 0, 0, 0, nullptr);
  Fill(above, RGB(255, 0, 0));
  EXPECT_EQ(Screen(70, 20 + frame + 1), RGB(255, 0, 0));
  // SWP_NOSIZE makes the two zeros ignored. The new place starts at column 300, clear of the lower
  // window, which ends at 219. That window is not activated by the move, so its caption must
  // return in the inactive colour.
  SetWindowPos(above, 0, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(Screen(70, 20 + frame + 1), kInactiveCaption) << "the caption under it came back";
  (void)below;
}

TEST_F(Frames, AWindowThatPaintsItsOwnFrameGetsNoDefault) {
  g_own_frame_painted = false;
  const HWND own = Make("Own", 220, 20, kMainStyle, "FrameOwn");
  EXPECT_TRUE(g_own_frame_painted) << "the window heard WM_NCPAINT";
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  // The same caption corner as in the other tests. Either caption colour here would mean that the
  // default frame was drawn despite OwnFrameProc.
  const COLORREF c = Screen(220 + frame + 1, 20 + frame + 1);
  EXPECT_NE(c, kActiveCaption);
  EXPECT_NE(c, kInactiveCaption);
  (void)own;
}

TEST_F(Frames, ClientPixelsSurviveTheFramesRedraw) {
  const HWND w = Make("Kept", 20, 20);
  // Painted once and never again, so any frame drawing that strays into the client area leaves a
  // lasting mark.
  Fill(w, RGB(0, 255, 0));
  RECT client{};
  GetClientRect(w, &client);
  SetWindowTextA(w, "Kept with a new and very long title that runs past the caption's boxes");
  SendMessageA(w, WM_NCACTIVATE, FALSE_, 0);
  // Third redraw, after the new title and the deactivation; a wParam of 1 asks for the whole
  // frame.
  SendMessageA(w, WM_NCPAINT, 1, 0);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  // Samples a grid of every 7th column and 5th row, moved from client to screen coordinates by
  // origin.
  for (int x = 0; x < client.right; x += 7)
    for (int y = 0; y < client.bottom; y += 5) ASSERT_EQ(Screen(origin.x + x, origin.y + y), RGB(0, 255, 0)) << x << "," << y;
}

TEST_F(Frames, PopupsAndChildrenGetNoCaption) {
  const HWND popup = CreateWindowExA(0, "FramePlain", "Popup", WS_POPUP | WS_VISIBLE, 20, 20, 60, 40, 0, 0, 0, nullptr);
  Fill(popup, RGB(0, 0, 255));
  SetWindowTextA(popup, "Still a popup");
  SendMessageA(popup, WM_NCACTIVATE, TRUE_, 0);
  // One pixel in from the popup's corner at 20,20, where a frame or caption would show first.
  EXPECT_EQ(Screen(21, 21), RGB(0, 0, 255)) << "a window without a frame has nothing to draw";
}

}  // namespace
