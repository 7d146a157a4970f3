// The runtime's own scroll bar: geometry in both looks, positions and their notifications, the tracking loops
// on the virtual clock (the button's state scripted pass by pass), drawing and the thumb moved on screen.
#include "shell/scrollbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/utils_w.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"

namespace {

struct Notice {
  int32_t position, notify;
};
std::vector<Notice> g_notices;
void Record(uint32_t, int32_t position, int32_t notify, uint32_t) { g_notices.push_back({position, notify}); }

// A press's loop, pass by pass: each pass may move the mouse, then the clock moves on 50 ms; the button stays
// down for the given number of further passes.
struct Script {
  int32_t passes = 0;
  std::function<void(int32_t pass)> step;
};
Script g_script;
int32_t g_pass = 0;
constexpr uint32_t kPassMs = 50;

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetGdi();
    plat::test::ResetInput();
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(10000);
    g_notices.clear();
    g_script = Script{};
    g_pass = 0;
    InstallScrollBarServices();
    Shell().MouseStillDown = []() -> int32_t {
      plat::test::AdvanceClock(kPassMs);
      ++g_pass;
      if (g_pass > g_script.passes) return 0;
      if (g_script.step) g_script.step(g_pass);
      return 1;
    };
  }
  void TearDown() override {
    for (uint32_t b : bars_) Shell().HandleFree(b);
    ResetServicesToDefaults();
    plat::test::UseVirtualClock(false);
    plat::test::ResetInput();
    plat::test::ResetGdi();
  }
  // A bar of 100 positions (lines of one pixel) at (100, 50), 16 x 200, without an owner.
  uint32_t Bar(uint32_t look = 0, int32_t height = 200, int32_t lines = 101, int32_t lineHeight = 1, plat::HWND owner = 0) {
    const uint32_t b = ScrollBarCreate(owner, 100, 50, 16, height, Record, 7, 0, look);
    EXPECT_NE(b, 0u);
    bars_.push_back(b);
    ScrollBarSetRange(b, lines, lineHeight, 10, 5, 30);
    return b;
  }
  static ScrollBarGeometry Geometry(uint32_t bar) {
    auto* b = static_cast<ScrollBar*>(MemLock(bar));
    const ScrollBarGeometry g = ScrollBarGeometryOf(*b);
    MemUnlock(bar);
    return g;
  }
  static int32_t Pixels(uint32_t bar) {
    auto* b = static_cast<ScrollBar*>(MemLock(bar));
    const int32_t p = b->position;
    MemUnlock(bar);
    return p;
  }
  static std::vector<int32_t> Positions() {
    std::vector<int32_t> out;
    for (const Notice& n : g_notices) out.push_back(n.position);
    return out;
  }
  // Presses at (x, y) with the mouse there, held for passes more passes.
  static int32_t Press(uint32_t bar, int32_t x, int32_t y, int32_t passes, std::function<void(int32_t)> step = {}) {
    plat::test::MouseMove(x, y);
    g_notices.clear();
    g_pass = 0;
    g_script = Script{passes, std::move(step)};
    return ScrollBarMouseDown(bar, x, y);
  }
  std::vector<uint32_t> bars_;
};

TEST_F(ScrollBarTest, PartsSitWhereEachLookPutsThem) {
  const int32_t t = IsNewShell() ? 6 : 16;
  struct Case {
    const char* what;
    uint32_t look;
    int32_t position;
    plat::RECT track;
    int32_t travel, thumbTop, thumbHeight;
  } cases[] = {
      {"standard at the top", 0, 0, {101, 65, 115, 235}, 169 - t, 65, t},
      {"standard at the end", 0, 100, {101, 65, 115, 235}, 169 - t, 65 + 169 - t, t},
      {"standard halfway", 0, 50, {101, 65, 115, 235}, 169 - t, 65 + (169 - t) / 2, t},
      {"compact at the top", 1, 0, {101, 51, 115, 231}, 171, 51, 7},
      {"compact at the end", 1, 100, {101, 51, 115, 231}, 171, 51 + 171, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t b = Bar(c.look);
    ScrollBarSetPosition(b, c.position, 0);
    const ScrollBarGeometry g = Geometry(b);
    EXPECT_TRUE(plat::EqualRect(&g.track, &c.track));
    EXPECT_EQ(g.travel, c.travel);
    EXPECT_EQ(g.thumb.top, c.thumbTop);
    EXPECT_EQ(g.thumb.bottom - g.thumb.top, c.thumbHeight);
    EXPECT_EQ(g.thumb.left, 101);
    EXPECT_EQ(g.thumb.right, 115);
  }
  const ScrollBarGeometry standard = Geometry(Bar(0));
  const plat::RECT upper{101, 51, 115, 66}, lower{101, 234, 115, 249};
  EXPECT_TRUE(plat::EqualRect(&standard.upper, &upper));
  EXPECT_TRUE(plat::EqualRect(&standard.lower, &lower));
  const ScrollBarGeometry compact = Geometry(Bar(1));
  const plat::RECT arrows{101, 230, 115, 249};
  EXPECT_TRUE(plat::EqualRect(&compact.arrows, &arrows));
  plat::RECT frame{};
  ScrollBarGetRect(bars_.back(), &frame);
  const plat::RECT whole{100, 50, 116, 250};
  EXPECT_TRUE(plat::EqualRect(&frame, &whole));
}

TEST_F(ScrollBarTest, PositionsClampAndEveryChangeIsReported) {
  const uint32_t b = Bar(0, 200, 11, 10);  // lines of ten pixels: maximum 100
  EXPECT_EQ(ScrollBarSetPosition(b, 4, 0), 0);
  EXPECT_EQ(Pixels(b), 40);
  EXPECT_EQ(ScrollBarSetPosition(b, 99, 1), 4) << "the previous position in lines";
  EXPECT_EQ(ScrollBarGetPosition(b), 10) << "clamped to the last line";
  EXPECT_EQ(ScrollBarSetPosition(b, -3, 0), 10);
  EXPECT_EQ(ScrollBarGetPosition(b), 0);
  ASSERT_EQ(g_notices.size(), 3u);
  EXPECT_EQ(g_notices[0].position, 40);
  EXPECT_EQ(g_notices[0].notify, 0) << "the callback runs without notify too";
  EXPECT_EQ(g_notices[1].position, 100);
  EXPECT_EQ(g_notices[1].notify, 1);

  // A smaller range clamps the position without a notification.
  ScrollBarSetPosition(b, 8, 0);
  g_notices.clear();
  ScrollBarSetRange(b, 4, 10, 1, 1, 1);
  EXPECT_EQ(ScrollBarGetPosition(b), 3);
  EXPECT_TRUE(g_notices.empty());
  // Steps and line heights below 1 count as 1; the maximum takes the line height as given.
  ScrollBarSetRange(b, 5, 0, 1, 0, -4);
  EXPECT_EQ(ScrollBarGetPosition(b), 0);
  auto* bar = static_cast<ScrollBar*>(MemLock(b));
  EXPECT_EQ(bar->lineHeight, 1);
  EXPECT_EQ(bar->minStep, 1);
  EXPECT_EQ(bar->maxStep, 1);
  EXPECT_EQ(bar->maximum, 0);
  MemUnlock(b);
}

TEST_F(ScrollBarTest, APressOffTheBarOrOnItsEdgeTracksNothing) {
  const uint32_t b = Bar();
  EXPECT_EQ(Press(b, 99, 100, 3), 0) << "outside";
  EXPECT_TRUE(g_notices.empty());
  EXPECT_EQ(Press(b, 100, 100, 3), 1) << "the frame's edge: on the bar, outside the track";
  EXPECT_TRUE(g_notices.empty());
  EXPECT_EQ(Pixels(b), 0);
}

// One page at once, nothing for 200 ms, then a page every pass until the thumb reaches the mouse.
TEST_F(ScrollBarTest, HoldingOnThePageAreaRepeatsAfterTheDelay) {
  // Passes come every 50 ms: steps at 0 ms and from 200 ms on; the closing notification repeats the position.
  const uint32_t b = Bar();  // a page is 10 lines of 1 pixel
  ASSERT_EQ(Press(b, 108, 233, 6), 1);
  EXPECT_EQ(Positions(), (std::vector<int32_t>{10, 20, 30, 40, 40}));
  EXPECT_EQ(g_notices.back().notify, 1);

  // Held long: the thumb reaches the mouse at 225 and the steps stop there.
  const uint32_t c = Bar();
  Press(c, 108, 225, 30);
  EXPECT_EQ(Positions(), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
  EXPECT_GE(Geometry(c).thumb.bottom, 225);

  // Above the thumb the page goes up.
  Press(c, 108, 70, 0);
  EXPECT_EQ(Positions(), (std::vector<int32_t>{90, 90}));
}

TEST_F(ScrollBarTest, DraggingTheThumbFollowsTheMouseAndSnapsToALine) {
  const uint32_t b = Bar(0, 200, 11, 10);  // maximum 100, lines of 10
  const ScrollBarGeometry g = Geometry(b);
  const int32_t grab = 3;
  const int32_t y0 = g.thumb.top + grab;
  // Move the thumb down by a third of its travel, then a little more, and let go.
  ASSERT_EQ(Press(b, 108, y0, 2, [&](int32_t pass) { plat::test::MouseMove(108, y0 + (pass == 1 ? g.travel / 3 : g.travel / 3 + 4)); }), 1);
  const int32_t dragged = (100 * (g.travel / 3 + 4) + g.travel - 1) / g.travel;
  const std::vector<int32_t> got = Positions();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 3], dragged);
  EXPECT_EQ(got.back(), (dragged + 5) / 10 * 10) << "snapped to the nearest line";
  EXPECT_EQ(ScrollBarGetPosition(b), (dragged + 5) / 10);

  // Dragging far past the end stops at the maximum.
  const int32_t on = Geometry(b).thumb.top + 1;
  Press(b, 108, on, 1, [&](int32_t) { plat::test::MouseMove(108, 900); });
  EXPECT_EQ(Pixels(b), 100);
}

// A bar too short for its thumb to travel: the thumb stays at the track's top and a press on it moves nothing.
TEST_F(ScrollBarTest, WithoutTravelTheThumbStaysAtTheTop) {
  for (uint32_t look : {0u, 1u}) {
    SCOPED_TRACE(look);
    const uint32_t b = Bar(look, look == 1 ? 29 : 31 + (IsNewShell() ? 6 : 16));
    ScrollBarSetPosition(b, 60, 0);
    const ScrollBarGeometry g = Geometry(b);
    EXPECT_LT(g.travel, 1);
    EXPECT_EQ(g.thumb.top, g.track.top);
    // A point of the thumb clear of the arrows (the standard look's upper arrow reaches the track's top).
    const int32_t y = g.thumb.top + 1;
    ASSERT_LT(y, std::min(g.thumb.bottom, g.track.bottom));
    EXPECT_EQ(Press(b, 108, y, 3, [](int32_t) { plat::test::MouseMove(108, 0); }), 1);
    EXPECT_EQ(Pixels(b), 60);
  }
}

TEST_F(ScrollBarTest, ARangeOfOneLineNeverMoves) {
  for (uint32_t look : {0u, 1u}) {
    SCOPED_TRACE(look);
    const uint32_t b = Bar(look, 200, 1);
    const ScrollBarGeometry g = Geometry(b);
    for (int32_t y : {52, 120, 200, 232, 245}) {
      Press(b, 108, y, 4, [y](int32_t) { plat::test::MouseMove(108, y + 30); });
      EXPECT_EQ(Pixels(b), 0) << y;
    }
    EXPECT_EQ(Geometry(b).thumb.top, g.track.top);
  }
}

TEST_F(ScrollBarTest, StandardArrowsStepWhileTheMouseIsOnThem) {
  const uint32_t b = Bar();  // steps 5 to 30: an arrow step is 12
  ScrollBarSetPosition(b, 50, 0);
  const ScrollBarGeometry g = Geometry(b);
  // Down arrow held for five passes; the mouse leaves it for the last two.
  Press(b, 108, g.lower.top + 2, 6, [&](int32_t pass) {
    if (pass >= 5) plat::test::MouseMove(108, 150);
  });
  EXPECT_EQ(Positions(), (std::vector<int32_t>{62, 74, 74}));
  Press(b, 108, g.upper.top + 2, 0);
  EXPECT_EQ(Positions(), (std::vector<int32_t>{62, 62}));
}

TEST_F(ScrollBarTest, CompactArrowsGoFasterFurtherFromTheirMiddleAndStopOnALine) {
  const uint32_t b = Bar(1, 200, 21, 10);  // maximum 200, lines of 10, steps 5 to 30
  ScrollBarSetPosition(b, 10, 0);
  const ScrollBarGeometry g = Geometry(b);
  const int32_t middle = (g.arrows.top + g.arrows.bottom) / 2;
  struct Case {
    int32_t dy;
    int32_t first;  // the first step's position
    int32_t last;   // after the release
  } cases[] = {
      {2, 15, 20},   // speed 2: the least step, then on to the next line down
      {9, 40, 40},   // speed 9: 5 + 25 x 7 / 7
      {5, 25, 30},   // speed 5: 5 + 25 x 3 / 7 = 15, then on to the line
      {-1, 5, 0},    // upwards, speed 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dy);
    ScrollBarSetPosition(b, 1, 0);
    Press(b, 108, middle + c.dy, 0);
    ASSERT_FALSE(g_notices.empty());
    EXPECT_EQ(g_notices.front().position, c.first);
    EXPECT_EQ(Pixels(b), c.last);
    EXPECT_EQ(g_notices.back().position, c.last);
  }
  // On the middle itself nothing moves.
  ScrollBarSetPosition(b, 1, 0);
  Press(b, 108, middle, 3);
  EXPECT_EQ(Pixels(b), 10);
}

// Drawn on the screen: the frame in the window-frame colour, the track in the scroll-bar colour, the thumb's
// frame; a notified position change moves the thumb's pixels to what a fresh drawing shows.
TEST_F(ScrollBarTest, TheThumbMovesOnScreenAsAFreshDrawingShowsIt) {
  ScopedServices<DisplayServices> display(Display());
  display->GetScreenDC = []() -> plat::HDC { return plat::GetDC(0); };
  display->ReleaseScreenDC = [](plat::HWND, plat::HDC dc) { plat::ReleaseDC(0, dc); };
  const plat::HWND owner = q7test::MakePlainWindow("BarOwner", plat::WS_VISIBLE, 0, 0, 300, 300);
  const plat::test::Legend legend = {{'.', 0xFFFFFF}, {'#', 0x000000}, {'-', 0xC0C0C0}};
  const plat::RECT area{100, 50, 116, 250};
  for (uint32_t look : {0u, 1u}) {
    SCOPED_TRACE(look);
    const uint32_t b = Bar(look, 200, 101, 1, owner);
    const plat::HDC screen = plat::GetDC(0);
    ScrollBarDraw(b, screen);
    const std::string top = plat::test::ScreenArt(area, legend);
    EXPECT_EQ(top.substr(0, 16), "################") << "the frame";
    EXPECT_NE(top.find('-'), std::string::npos) << "the track";
    ScrollBarSetPosition(b, 70, 1);
    const std::string moved = plat::test::ScreenArt(area, legend);
    EXPECT_NE(moved, top);
    ScrollBarDraw(b, screen);
    EXPECT_EQ(moved, plat::test::ScreenArt(area, legend));
    // Without notify the screen is left alone.
    ScrollBarSetPosition(b, 10, 0);
    EXPECT_EQ(moved, plat::test::ScreenArt(area, legend));
    plat::ReleaseDC(0, screen);
  }
  // A bar without an owner tracks and notifies but draws nothing.
  const uint32_t quiet = Bar(0);
  const std::string before = plat::test::ScreenArt(area, legend);
  Press(quiet, 108, 230, 2);
  EXPECT_FALSE(g_notices.empty());
  EXPECT_EQ(plat::test::ScreenArt(area, legend), before);
  plat::DestroyWindow(owner);
}

TEST_F(ScrollBarTest, TheButtonIsStillDownUntilAButtonMessageWaits) {
  EXPECT_EQ(MouseStillDown(), 0) << "up";
  plat::test::SetKeyState(plat::VK_LBUTTON, true);
  EXPECT_EQ(MouseStillDown(), 1);
  const plat::HWND w = q7test::MakePlainWindow("StillDown", plat::WS_VISIBLE, 0, 0, 100, 100);
  for (plat::UINT message : {plat::WM_LBUTTONUP, plat::WM_LBUTTONDOWN, plat::WM_LBUTTONDBLCLK, plat::WM_NCLBUTTONUP,
                             plat::WM_NCLBUTTONDOWN}) {
    SCOPED_TRACE(message);
    plat::PostMessageA(w, message, 0, 0);
    EXPECT_EQ(MouseStillDown(), 0);
    plat::MSG m;
    while (plat::PeekMessageA(&m, 0, message, message, plat::PM_REMOVE)) {
    }
    EXPECT_EQ(MouseStillDown(), 1);
  }
  plat::PostMessageA(w, plat::WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(MouseStillDown(), 1) << "another button's message";
  plat::DestroyWindow(w);
}

}  // namespace
