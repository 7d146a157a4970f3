/*
 * Exercises the window list, the active windoid and the windoid frame geometry against a window
 * system that the tests reset and drive themselves. The WindowList tests create a main window and
 * children whose procedure logs chosen messages in g_seen, then call the list functions and read
 * back lookups, focus, caret and rectangles. The Windoids tests mostly pass titles, rectangles and
 * points straight in without a window; the last one creates a windoid, reads its pixels and clicks
 * its close box. The list, the shell setting and the caption height outlive a single call, so both
 * fixtures reset before and after each test.
 */
#include "shell/winlist_w.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "platform/caret.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/process.h"
#include "shell/windoid_w.h"
#include "tests/support/services_fake.h"

namespace {

// Window and message pairs in order of arrival, so a test can check both which messages were sent
// and their sequence.
std::vector<std::pair<plat::HWND, plat::UINT>> g_seen;

plat::LRESULT RecordingProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  // Only these two messages are logged, which keeps exact counts possible; everything still goes
  // on to the default procedure, whose answer of 0 the focus check relies on.
  if (m == kMsgWindoidCaption || m == plat::WM_NCACTIVATE) g_seen.emplace_back(w, m);
  return plat::DefWindowProcA(w, m, wp, lp);
}

class WindowList : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    WindowListFree();
    ASSERT_NE(WindowListInit(), 0);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "ListTestWindow";
    plat::RegisterClassA(&wc);
    main_ = plat::CreateWindowExA(0, "ListTestWindow", "main", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0, 0, 640,
                                  480, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(main_);
    // Creating the main window can itself log an activation message, so the log is emptied last.
    g_seen.clear();
  }
  void TearDown() override {
    // The list is emptied and the main handle cleared while the windows still exist, so neither
    // keeps a handle across the reset.
    WindowListFree();
    SetPresentationWindowHandle(0);
    plat::test::ResetWindowSystem();
  }
  // Creates the child without listing it; a test that needs an entry must call WindowListAdd
  // itself.
  plat::HWND Child(const char* name) {
    return plat::CreateWindowExA(0, "ListTestWindow", name, plat::WS_CHILD | plat::WS_VISIBLE, 10, 10, 100, 100, main_,
                                 0, 0, nullptr);
  }
  plat::HWND main_ = 0;
};

TEST_F(WindowList, EntriesByWindowAndKind) {
  const plat::HWND a = Child("a"), b = Child("b");
  EXPECT_NE(WindowListAdd(a, 100, 0x1111), 0);
  EXPECT_NE(WindowListAdd(b, 100, 0x2222), 0);
  EXPECT_NE(WindowListAdd(a, 228, 0x3333), 0);  // listed twice
  EXPECT_EQ(WindowListFindByKind(100), a) << "the first entry of the kind";
  EXPECT_EQ(WindowListOwnerOf(a), 0x1111u) << "a window listed twice answers with its first entry";
  EXPECT_EQ(WindowListKindOf(a), 100);
  EXPECT_EQ(WindowListFindByKind(228), a);
  // One call drops one entry, the first for that window: (a,100), (b,100), (a,228) becomes
  // (b,100), (a,228), so kind 100 now finds b.
  EXPECT_NE(WindowListRemove(a), 0);
  EXPECT_EQ(WindowListFindByKind(100), b);
  EXPECT_EQ(WindowListKindOf(a), 228) << "the second entry is left";
  EXPECT_NE(WindowListRemove(a), 0);
  // With no entry left, removal reports 0 and the lookups answer 0 instead of failing.
  EXPECT_EQ(WindowListRemove(a), 0);
  EXPECT_EQ(WindowListOwnerOf(a), 0u);
  EXPECT_EQ(WindowListKindOf(a), 0);
  EXPECT_EQ(WindowListFindByKind(999), 0u);
}

TEST_F(WindowList, FindChildWalksFromTheLastChild) {
  const plat::HWND a = Child("a"), b = Child("b"), c = Child("c");
  WindowListAdd(a, 101, 1);
  WindowListAdd(c, 101, 3);
  (void)b;  // not listed: never offered
  std::vector<plat::HWND> offered;
  struct Walk {
    std::vector<plat::HWND>* offered;
    plat::HWND stop_at;
  } walk{&offered, a};
  // The callback returns 1 to go on and 0 to stop, and the window it stopped at is the result. The
  // lambda captures nothing, so its state travels through the data pointer.
  const plat::HWND found = WindowListFindChild(
      [](plat::HWND w, uint16_t, uint32_t, void* data) -> int32_t {
        auto* wk = static_cast<Walk*>(data);
        wk->offered->push_back(w);
        return w == wk->stop_at ? 0 : 1;
      },
      &walk);
  EXPECT_EQ(found, a);
  // The newest child is on top, so the walk from the last (bottom) one meets a first.
  EXPECT_EQ(offered, (std::vector<plat::HWND>{c, a})) << "from the bottom child (the newest) up, listed windows only";
}

TEST_F(WindowList, ActiveWindoidGetsCaretCaptionAndFocus) {
  const plat::HWND a = Child("a");
  // The window was never added to the list, so activation must not depend on an entry.
  SetActiveWindoid(a, 1);
  EXPECT_EQ(ActiveWindoid(), a);
  EXPECT_EQ(plat::test::CaretOwner(), a);
  EXPECT_EQ(plat::GetFocus(), a) << "the WM_USER+100 answer was 0";
  // Fatal on mismatch, because the next two checks index the log.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].second, kMsgWindoidCaption);
  EXPECT_EQ(g_seen[1].second, plat::WM_NCACTIVATE);
  SetActiveWindoid(a, 0);
  EXPECT_EQ(ActiveWindoid(), 0u);
}

TEST_F(WindowList, DestroyingTheActiveWindoidActivatesTheTopChild) {
  const plat::HWND a = Child("a"), b = Child("b");
  WindowListAdd(a, 100, 0);
  WindowListAdd(b, 101, 0);
  SetActiveWindoid(b, 1);
  // One call has to destroy the window, drop its entry and hand activation to a, the only listed
  // child left.
  DestroyListedWindow(b);
  EXPECT_FALSE(plat::IsWindow(b));
  EXPECT_EQ(WindowListKindOf(b), 0);
  EXPECT_EQ(ActiveWindoid(), a);
}

TEST_F(WindowList, RectanglesKeptOnScreenAndInTheMainWindow) {
  struct Case {
    plat::RECT in, out;
  };
  // The screen is 800 x 600.
  const Case screen[] = {
      {{10, 10, 110, 60}, {10, 10, 110, 60}},
      {{750, 580, 850, 630}, {700, 550, 800, 600}},
      {{-20, -5, 80, 45}, {0, 0, 100, 50}},
      {{-50, 0, 900, 50}, {0, 0, 950, 50}},  // wider than the screen: its start wins
  };
  for (const Case& c : screen) {
    // The size is kept and the rectangle only shifts: right 850 is 50 too far and bottom 630 is 30
    // too far, so (750, 580) moves to (700, 550).
    plat::RECT r = c.in;
    KeepRectOnScreen(&r);
    EXPECT_TRUE(plat::EqualRect(&r, &c.out)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  plat::RECT client;
  GetMainClientRect(&client);
  // The client edge is read back because the frame takes part of the 640 by 480 window. Starting
  // 100 beyond it, the rectangle has to move 106 to the left.
  plat::RECT far_away{client.right + 100, 10, client.right + 200, 60};
  KeepRectInMain(&far_away, 0);
  EXPECT_EQ(far_away.left, client.right - 6) << "6 pixels stay inside";
}

class Windoids : public ::testing::Test {
 protected:
  void SetUp() override { shell_test::ResetWindoids(); }
  void TearDown() override {
    shell_test::ResetWindoids();
  }
};

// A fixed width for each character, whatever the text, makes the expected cuts computable by hand.
int32_t SixPixels(const char*, int32_t length, void*) { return 6 * length; }

TEST_F(Windoids, TitlesShortenedFromTheEnd) {
  struct Case {
    const char* title;
    int32_t width;
    const char* shown;
  };
  const Case cases[] = {
      {"Find Word", 54, "Find Word"},   // fits exactly
      {"Find Words", 54, "Find W..."},  // one character too wide
      {"Find Wordss", 54, "Find W..."},  // two characters too wide
      {"Recent Pages", 30, "Re..."},
      {"Pages", 6, "..."},  // nothing of the title fits
  };
  for (const Case& c : cases) {
    // A writable copy is needed because the title is shortened in place.
    char title[64];
    std::strcpy(title, c.title);
    // "Find Words" measures 60 against 54; the dots take 18, leaving 36, which is six characters:
    // "Find W". At width 6 the dots stay although they measure 18 themselves.
    ShortenTitle(title, c.width, SixPixels, nullptr);
    EXPECT_STREQ(title, c.shown) << c.title;
  }
}

TEST_F(Windoids, CaptionHeightByShellAndItsChange) {
  EXPECT_EQ(WindoidCaptionHeight(), plat::GetSystemMetrics(plat::SM_CYSMCAPTION));
  ScopedServices<TextServices> text(Text());
  // Only id 8 has a height, so the 14 expected below (13 plus 1) also proves which font was asked
  // for.
  text->StockFontHeight = [](int32_t id) -> int32_t { return id == 8 ? 13 : 0; };
  shell_test::SetOlderShell(true);
  EXPECT_EQ(UpdateWindoidCaptionHeight(), 14);
  // The change is the new height minus the one in force before the update.
  EXPECT_EQ(WindoidCaptionHeightChange(), 14 - plat::GetSystemMetrics(plat::SM_CYSMCAPTION));
  EXPECT_EQ(WindoidFrameX(), 1);
  EXPECT_EQ(WindoidFrameY(), 1);
}

TEST_F(Windoids, HitZones) {
  shell_test::SetOlderShell(true);
  const int32_t h = 14;
  // Right and bottom are exclusive, so 299 and 249 are the last column and row inside.
  const plat::RECT w{100, 100, 300, 250};
  struct Case {
    uint32_t style;
    plat::POINT p;
    plat::LRESULT hit;
  };
  const uint32_t plain = plat::WS_POPUP, sizing = plat::WS_POPUP | plat::WS_THICKFRAME;
  // Frame 4 with a sizing frame: the caption starts 3 in and 3 down; corners reach 4 + 14 - 2 = 16.
  const Case cases[] = {
      {plain, {50, 50}, plat::HTCLIENT},     // outside the window
      {plain, {150, 105}, plat::HTCAPTION},
      {plain, {150, 200}, plat::HTCLIENT},
      {plain, {100, 200}, plat::HTBORDER},  // the 1-pixel frame
      {plain, {150, 249}, plat::HTBORDER},
      {sizing, {150, 110}, plat::HTCAPTION},
      {sizing, {150, 101}, plat::HTTOP},
      {sizing, {101, 101}, plat::HTTOPLEFT},
      {sizing, {101, 114}, plat::HTTOPLEFT},  // still within the corner zone
      {sizing, {101, 200}, plat::HTLEFT},
      {sizing, {299, 101}, plat::HTTOPRIGHT},
      {sizing, {299, 200}, plat::HTRIGHT},
      {sizing, {101, 249}, plat::HTBOTTOMLEFT},
      {sizing, {298, 248}, plat::HTBOTTOMRIGHT},
      {sizing, {200, 249}, plat::HTBOTTOM},
      {sizing, {200, 200}, plat::HTCLIENT},
  };
  for (const Case& c : cases) {
    // For example, (101, 114) is 1 in and 14 down, under the corner reach of 16, so it is top
    // left; (101, 200) is 100 down and therefore plain left.
    EXPECT_EQ(WindoidHitTest(w, c.style, h, c.p), c.hit)
        << (c.style == sizing ? "sizing " : "plain ") << c.p.x << "," << c.p.y;
  }
  const plat::RECT box = WindoidCloseBox(w, plain, h);
  // The box lies inside the 1-pixel frame: 100 + 1 on the left, 100 + 14 - 1 at the bottom.
  EXPECT_EQ(box.left, 101);
  EXPECT_EQ(box.bottom, 113);
  const plat::RECT client = WindoidClientRect(w, sizing, h);
  // Below the frame of 4 the caption takes its height less one, 14 - 1 = 13.
  EXPECT_EQ(client.top, 104 + 13);
  EXPECT_EQ(client.left, 104);
}

TEST_F(Windoids, OlderShellFrameIsDrawnAndItsCloseBoxTracked) {
  plat::test::ResetWindowSystem();
  plat::test::ResetInput();
  shell_test::SetOlderShell(true);
  ScopedServices<TextServices> text(Text());
  text->StockFontHeight = [](int32_t) -> int32_t { return 13; };
  // Must come before the window is created, since the client size checked below depends on this
  // height.
  UpdateWindoidCaptionHeight();  // 14
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = WindoidDefProc;
  wc.lpszClassName = "WindoidTest";
  plat::RegisterClassA(&wc);
  const plat::HWND w = plat::CreateWindowExA(0, "WindoidTest", "Tools", plat::WS_POPUP | plat::WS_VISIBLE, 100, 100,
                                             200, 150, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(IsWindoid(w), 1);
  plat::RECT client;
  plat::GetClientRect(w, &client);
  EXPECT_EQ(client.right, 200 - 2);
  EXPECT_EQ(client.bottom, 150 - 14 - 1);

  DrawWindoidFrame(w, false);
  // A window DC starts at the window's outer corner, so the coordinates below include frame and
  // caption.
  const plat::HDC dc = plat::GetWindowDC(w);
  EXPECT_EQ(plat::GetPixel(dc, 30, 7), plat::RGB(0, 0, 128)) << "the active caption";
  // The title is centred in the caption in the caption-text colour and stays inside it.
  int inked = 0, leftmost = 200, rightmost = -1;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 200; ++x) {
      // Counts white pixels only, leaving out the top frame row and the first 20 columns, where
      // the close box sits.
      if (plat::GetPixel(dc, x, y) != plat::RGB(255, 255, 255) || y == 0 || x < 20) continue;
      ++inked;
      leftmost = std::min(leftmost, x);
      rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GT(inked, 10) << "the title is drawn";
  EXPECT_LE(std::abs((leftmost + rightmost) / 2 - 100), 3) << "centred";
  // Row 14 is the first below the caption, so white here would mean that the title had spilled
  // out.
  for (int x = 20; x < 200; ++x) EXPECT_NE(plat::GetPixel(dc, x, 14), plat::RGB(255, 255, 255)) << x;
  EXPECT_EQ(plat::GetPixel(dc, 0, 0), plat::RGB(239, 224, 222)) << "the light frame";
  EXPECT_EQ(plat::GetPixel(dc, 3, 3), plat::RGB(192, 192, 192)) << "the close box's face";
  plat::ReleaseDC(w, dc);

  // A press and release inside the close box closes the windoid (hidden by its default procedure).
  plat::test::MouseMove(106, 106);
  // Press and release are both injected before the pump, so the release is already waiting when
  // the press is handled.
  plat::test::MouseButton(plat::VK_LBUTTON, true);
  plat::test::MouseButton(plat::VK_LBUTTON, false);
  plat::test::PumpMessages();
  EXPECT_FALSE(plat::IsWindowVisible(w));
  // Tracking the close box must also give the mouse capture back.
  EXPECT_EQ(plat::GetCapture(), 0u);
  // The fixture's teardown calls only ResetWindoids, so the window system is reset here.
  plat::test::ResetWindowSystem();
}

}  // namespace
