// The menu bar of a top-level window: its items drawn into the frame in the menu colours, and the menu mode
// the default window procedure enters from Alt, F10, Alt and a mnemonic, or a press on the bar, played by
// input scripts on the virtual clock: the arrows, Return, Escape and the mouse choose an item (WM_COMMAND
// with its id), pass over separators, end without a command on a disabled item or outside the menu, and
// each pop-up is announced with WM_INITMENUPOPUP before it shows. Timers still come while the menu is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/inscript.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/menu_internal.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"

using namespace plat;

namespace {

constexpr COLORREF kMenuFace = RGB(192, 192, 192);
constexpr COLORREF kHighlight = RGB(0, 0, 128);
constexpr UINT kOpen = 101, kGrayed = 102, kExit = 103, kUndo = 201, kCut = 202, kHelp = 301;

std::vector<std::string> g_log;
HMENU g_file = 0, g_edit = 0;
// What the screen showed under the open pop-up when the timer came during the menu.
COLORREF g_popup_pixel = CLR_INVALID, g_bar_pixel = CLR_INVALID;
POINT g_popup_probe{}, g_bar_probe{};

LRESULT MenuOwner(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_COMMAND:
      g_log.push_back("command " + std::to_string(LOWORD(wp)));
      return 0;
    case WM_INITMENUPOPUP:
      g_log.push_back(std::string("popup ") + (static_cast<HMENU>(wp) == g_file ? "file" : static_cast<HMENU>(wp) == g_edit ? "edit" : "?"));
      return 0;
    case WM_TIMER:
      KillTimer(w, wp);
      g_popup_pixel = test::ScreenPixel(g_popup_probe.x, g_popup_probe.y);
      g_bar_pixel = test::ScreenPixel(g_bar_probe.x, g_bar_probe.y);
      return 0;
    case WM_CLOSE:
      DestroyWindow(w);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(w, m, wp, lp);
  }
}

class MenuBar : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(7000);
    test::SetClockAutoAdvance(0);
    test::ResetWindowSystem();
    test::ResetGdi();
    test::ResetInput();
    test::SetScreenSize(400, 300);
    WNDCLASSA wc{};
    wc.lpfnWndProc = MenuOwner;
    wc.lpszClassName = "Q7MenuOwner";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Q7MenuOwner", "Menus", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 30, 300, 200, 0, 0,
                              0, nullptr);
    ASSERT_NE(window_, 0u);
    bar_ = CreateMenu();
    g_file = CreatePopupMenu();
    AppendMenuA(g_file, MF_STRING, kOpen, "&Open\tCtrl+O");
    AppendMenuA(g_file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(g_file, MF_STRING | MF_GRAYED, kGrayed, "&Grayed");
    AppendMenuA(g_file, MF_STRING, kExit, "E&xit");
    g_edit = CreatePopupMenu();
    AppendMenuA(g_edit, MF_STRING, kUndo, "&Undo");
    AppendMenuA(g_edit, MF_STRING | MF_CHECKED, kCut, "Cu&t");
    AppendMenuA(bar_, MF_POPUP, static_cast<UINT_PTR>(g_file), "&File");
    AppendMenuA(bar_, MF_POPUP, static_cast<UINT_PTR>(g_edit), "&Edit");
    AppendMenuA(bar_, MF_STRING, kHelp, "&Help");
    ASSERT_TRUE(SetMenu(window_, bar_));
    ShowWindow(window_, SW_SHOW);
    SetActiveWindow(window_);
    SetFocus(window_);
    g_log.clear();
    g_popup_pixel = CLR_INVALID;
  }
  void TearDown() override {
    test::StopInputScript();
    test::ResetInput();
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  // Plays the script (its last step closes the window) through the program's loop.
  void Play(const std::string& script) {
    std::string error;
    ASSERT_TRUE(test::RunInputScript(script + "+50 close\n", "/tmp", &error)) << error;
    MSG m;
    while (GetMessageA(&m, 0, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // The item's centre in the client coordinates the script's pointer takes.
  POINT ItemPoint(int item) {
    detail::MenuBarLayout layout;
    EXPECT_TRUE(detail::LayoutMenuBar(window_, &layout));
    const RECT r = layout.items.at(static_cast<size_t>(item));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(window_, &p);
    return p;
  }
  std::string Click(POINT p) { return "+10 click " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n"; }

  HWND window_ = 0;
  HMENU bar_ = 0;
};

TEST_F(MenuBar, TheBarShowsItsItemsInTheMenuFontAboveTheClientArea) {
  detail::MenuBarLayout layout;
  ASSERT_TRUE(detail::LayoutMenuBar(window_, &layout));
  RECT client{};
  GetClientRect(window_, &client);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  EXPECT_EQ(layout.band.bottom, origin.y) << "the bar lies right above the client area";
  EXPECT_EQ(layout.band.bottom - layout.band.top, GetSystemMetrics(SM_CYMENU));
  ASSERT_EQ(layout.items.size(), 3u);
  for (size_t i = 0; i < layout.items.size(); ++i) {
    EXPECT_GT(layout.items[i].right - layout.items[i].left, 12) << i;
    if (i) {
      EXPECT_EQ(layout.items[i].left, layout.items[i - 1].right) << i;
    }
  }
  // Each item shows dark text on the menu face; the face fills the rest of the band.
  for (const RECT& r : layout.items) {
    int ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (test::ScreenPixel(x, y) == RGB(0, 0, 0)) ++ink;
    EXPECT_GT(ink, 10) << "the item's title is drawn";
  }
  EXPECT_EQ(test::ScreenPixel(layout.band.right - 3, layout.band.top + 3), kMenuFace);
  // A bar that changes is drawn again.
  ModifyMenuA(bar_, 2, MF_BYPOSITION | MF_STRING, kHelp, "&Help and much more");
  DrawMenuBar(window_);
  detail::MenuBarLayout wider;
  ASSERT_TRUE(detail::LayoutMenuBar(window_, &wider));
  EXPECT_GT(wider.items[2].right, layout.items[2].right);
  EXPECT_EQ(test::ScreenPixel(layout.items[2].right + 20, layout.band.top + 3), kMenuFace);
  int ink = 0;
  for (int y = wider.band.top; y < wider.band.bottom; ++y)
    for (int x = layout.items[2].right; x < wider.items[2].right; ++x)
      if (test::ScreenPixel(x, y) == RGB(0, 0, 0)) ++ink;
  EXPECT_GT(ink, 10) << "the longer title is drawn";
}

struct KeyCase {
  const char* name;
  const char* script;
  std::vector<std::string> log;
};

TEST_F(MenuBar, KeysOpenTheBarMoveInItAndChoose) {
  const std::vector<KeyCase> cases = {
      {"Alt, Down, Return takes the first item", "10 key alt\n+10 key down\n+10 key return\n", {"popup file", "command 101"}},
      {"F10 opens the bar as Alt does", "10 key f10\n+10 key down\n+10 key return\n", {"popup file", "command 101"}},
      {"Return on the bar opens the pop-up", "10 key alt\n+10 key return\n+10 key return\n", {"popup file", "command 101"}},
      {"Down passes over the separator to a disabled item, which ends the menu alone",
       "10 key alt\n+10 key down\n+10 key down\n+10 key return\n+10 key return\n", {"popup file"}},
      {"Up from the first row wraps to the last", "10 key alt\n+10 key down\n+10 key up\n+10 key return\n",
       {"popup file", "command 103"}},
      {"Right moves to the next menu, opening it while one is open",
       "10 key alt\n+10 key down\n+10 key right\n+10 key down\n+10 key return\n", {"popup file", "popup edit", "command 202"}},
      {"Left from the first item wraps to a command item, which Return takes",
       "10 key alt\n+10 key left\n+10 key return\n", {"command 301"}},
      {"a mnemonic in the open pop-up chooses", "10 key alt\n+10 key down\n+10 key x\n", {"popup file", "command 103"}},
      {"a mnemonic on the bar opens its menu", "10 key alt\n+10 key e\n+10 key return\n", {"popup edit", "command 201"}},
      {"Alt and a mnemonic open the menu at once",
       "10 keydown alt\n+10 key e\n+10 keyup alt\n+10 key down\n+10 key return\n", {"popup edit", "command 202"}},
      {"Escape closes the pop-up, then the bar", "10 key alt\n+10 key down\n+10 key escape\n+10 key escape\n+10 key return\n",
       {"popup file"}},
      {"Alt again leaves the bar", "10 key alt\n+10 key alt\n+10 key return\n", {}},
      {"Alt with another key between does not open the bar", "10 keydown alt\n+10 key shift\n+10 keyup alt\n+10 key return\n",
       {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Play(c.script);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(GetCapture(), 0u) << "the menu gave the mouse back";
    TearDown();
  }
}

TEST_F(MenuBar, TheMouseOpensAMenuFromTheBarAndChoosesARow) {
  const POINT file = ItemPoint(0), edit = ItemPoint(1), help = ItemPoint(2);
  struct MouseCase {
    const char* name;
    std::string script;
    std::vector<std::string> log;
  };
  // Rows lie below the bar: the first at about half a row under the bar's bottom.
  const POINT firstRow{edit.x, 3 + GetSystemMetrics(SM_CYMENU) / 2};
  const POINT firstFileRow{file.x, firstRow.y};
  const std::vector<MouseCase> cases = {
      {"a press on an item and a click on a row", "10" + Click(edit).substr(3) + Click(firstRow), {"popup edit", "command 201"}},
      {"moving along the bar opens the menu under the pointer",
       "10" + Click(file).substr(3) + "+10 move " + std::to_string(edit.x) + " " + std::to_string(edit.y) + "\n" + Click(firstRow),
       {"popup file", "popup edit", "command 201"}},
      {"a click on a command item of the bar takes it", "10" + Click(help).substr(3), {"command 301"}},
      {"a click outside ends the menu", "10" + Click(file).substr(3) + "+10 click 250 150\n" + Click(firstFileRow),
       {"popup file"}},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Play(c.script);
    EXPECT_EQ(g_log, c.log);
    TearDown();
  }
}

TEST_F(MenuBar, TheOpenPopupShowsTheChosenRowHighlightedWhileTimersGoOn) {
  detail::MenuBarLayout layout;
  ASSERT_TRUE(detail::LayoutMenuBar(window_, &layout));
  // A point in the first row of File's pop-up, right of its text.
  g_popup_probe = {layout.items[0].left + 8, layout.band.bottom + 3 + GetSystemMetrics(SM_CYMENU) / 2};
  g_bar_probe = {layout.items[0].left + 2, layout.band.top + 2};
  EXPECT_EQ(test::ScreenPixel(g_bar_probe.x, g_bar_probe.y), kMenuFace);
  SetTimer(window_, 7, 50, nullptr);
  Play("10 key alt\n+10 key down\n+100 key escape\n+10 key escape\n");
  EXPECT_EQ(g_popup_pixel, kHighlight) << "the timer came while the pop-up was open, its first row highlighted";
  EXPECT_EQ(g_bar_pixel, kHighlight) << "the open menu's item is highlighted on the bar";
}

}  // namespace
