// The presentation window placed as the piece asks (size settings, stored rectangle, caption, centring), the
// window metrics a piece may ask for, and the menu records and menu bar over that window.
#include "shell/placement_w.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/clib.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/services.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "shell/menus.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/piece_builder.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

// The world number is in the upper 16 bits and the node in the lower: world 1, node 1 gives
// 0x10001. Open uses world 1 to match.
constexpr NodeId kRoot = (1u << 16) | 1u;

class Placement : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    ASSERT_EQ(WorldTableAlloc(), 1);
    plat::test::ResetWindowSystem();
    // A fixed screen, because the whole-screen size and the centre (512, 384) expected below
    // depend on it.
    plat::test::SetScreenSize(1024, 768);
    std::filesystem::create_directories(vi_.Host("C:\\") + "/pl");
  }
  // The shell lets go of the window before the window system is reset, and the world is closed
  // before its table is freed.
  void TearDown() override {
    SetPresentationWindowHandle(0);
    CloseWorld(1);
    WorldTableFree();
    plat::test::ResetWindowSystem();
    q7test::RecordFileTest::TearDown();
  }
  // Writes the piece as builder_ stands at this moment, so settings made on the builder have to
  // come first; later changes go through NodeSetAttr. OpenPiece is not used here, so the current
  // piece and the running record are set by hand.
  void Open() {
    ASSERT_EQ(builder_.Write("C:\\pl\\p.q7r", 9), 0);
    ASSERT_EQ(q7test::OpenBuiltWorld("C:\\pl\\p.q7r", 1, false), 0);
    Engine().CurrentPieceFile = 1;
    Shell().RunningPieceRecord.world = 1;
  }
  plat::HWND MakeWindow() {
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "PlacementTest";
    plat::RegisterClassA(&wc);
    window_ = plat::CreateWindowExA(0, wc.lpszClassName, "", plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_SYSMENU, 0,
                                    0, 50, 50, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(window_);
    return window_;
  }
  static plat::RECT WindowRect(plat::HWND w) {
    plat::RECT r{};
    plat::GetWindowRect(w, &r);
    return r;
  }
  static plat::RECT Client(plat::HWND w) {
    plat::RECT r{};
    plat::GetClientRect(w, &r);
    return r;
  }

  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<DisplayServices> display_{Display()};
  q7test::PieceBuilder builder_;
  plat::HWND window_ = 0;
};

TEST_F(Placement, SizeSettings) {
  builder_.Root(6);
  Open();
  struct Case {
    int32_t setting, width, height;
  };
  // Settings 13 and 15 are higher than the 768 lines of the test screen and still come back in
  // full, so the size is not clamped here.
  const Case cases[] = {{0, 512, 342},  {1, 1024, 768}, {2, 640, 480},  {3, 640, 480},  {4, 640, 350},
                        {5, 800, 600},  {6, 1024, 768}, {7, 512, 384},  {8, 640, 400},  {9, 640, 400},
                        {10, 640, 480}, {11, 512, 384}, {12, 640, 480}, {13, 640, 870}, {14, 832, 624},
                        {15, 1152, 870}};
  for (const Case& c : cases) {
    NodeSetAttr(kRoot, kAttrSizeSetting, static_cast<uint32_t>(c.setting));
    PieceRect r;
    // 0 means that the piece has no stored rectangle, and left and top are then -1 for "no place
    // given".
    EXPECT_EQ(GetPieceWindowRect(&r), 0) << c.setting;
    EXPECT_EQ(r.width, c.width) << c.setting;
    EXPECT_EQ(r.height, c.height) << c.setting;
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.top, -1);
  }
  // A caption takes its height from the presentation.
  NodeSetAttr(kRoot, kAttrWindowCaption, 1);
  NodeSetAttr(kRoot, kAttrSizeSetting, 3);
  PieceRect r;
  GetPieceWindowRect(&r);
  EXPECT_EQ(r.height, 480 - (plat::GetSystemMetrics(plat::SM_CYCAPTION) - 1));
}

TEST_F(Placement, AStoredRectangleGivesPlaceAndForSetting2TheSize) {
  builder_.Root(6);
  // The width is stored as negative and has to come back as 300. The result 1 says that a
  // rectangle was found.
  builder_.SetPieceRect(30, 40, -300, 200);
  builder_.SetAttribute(1, kAttrSizeSetting, 2);
  Open();
  PieceRect r;
  EXPECT_EQ(GetPieceWindowRect(&r), 1);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 200);
  // With setting 4 the stored place still counts, but the width comes from the setting: 640 and
  // not 300. Setting 2 above took both from the rectangle.
  NodeSetAttr(kRoot, kAttrSizeSetting, 4);
  GetPieceWindowRect(&r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.width, 640);
}

TEST_F(Placement, Setting5WithoutAStoredRectangleIsCentred) {
  builder_.Root(6);
  builder_.SetAttribute(1, kAttrSizeSetting, 5);
  builder_.SetAttribute(1, kAttrWindowCaption, 1);
  Open();
  const plat::HWND w = MakeWindow();
  FitMainWindow(w, 0);
  const plat::RECT c = Client(w), r = WindowRect(w);
  EXPECT_EQ(c.right, 800);
  EXPECT_EQ(c.bottom, 600 - (plat::GetSystemMetrics(plat::SM_CYCAPTION) - 1));
  // One pixel of tolerance, since halving an odd remainder rounds.
  EXPECT_NEAR((r.left + r.right) / 2, 512, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, 384, 1);
  // Placed again only when its size changed: a moved window stays where it was put.
  MoveWindowTo(w, 10, 20);
  // With 1 as the second argument an unchanged size leaves the place alone; the 0 used above
  // places the window in any case.
  FitMainWindow(w, 1);
  EXPECT_EQ(WindowRect(w).left, 10);
  EXPECT_EQ(WindowRect(w).top, 20);
}

TEST_F(Placement, TheWholeScreenWithACaptionPutsTheFrameOutside) {
  builder_.Root(6);
  builder_.SetAttribute(1, kAttrSizeSetting, 1);
  builder_.SetAttribute(1, kAttrWindowCaption, 1);
  Open();
  const plat::HWND w = MakeWindow();
  int32_t margins[4];
  GetWindowFrameMargins(w, margins);
  // One margin stands for all four sides: the window reaches this far beyond each edge of the
  // screen, from -b to 1024 + b across, so its border lies outside.
  const int32_t b = margins[0];
  FitMainWindow(w, 0);
  const plat::RECT r = WindowRect(w);
  EXPECT_EQ(r.left, -b);
  EXPECT_EQ(r.top, -b);
  EXPECT_EQ(r.right, 1024 + b);
  EXPECT_EQ(r.bottom, 768 + b);
  EXPECT_EQ(WindowCoversScreen(1, 1), 1);
}

TEST_F(Placement, StandardMetricsChangeAndRestoreOnlyWhatDiffers) {
  builder_.Root(6);
  builder_.SetAttribute(1, kAttrStandardMetrics, 1);
  Open();
  plat::NONCLIENTMETRICSA m{};
  // The system checks this size field, so it has to be filled in before the first query.
  m.cbSize = sizeof m;
  ASSERT_TRUE(plat::SystemParametersInfoA(plat::SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  // One value that is already standard and two that are not. Applying the piece's metrics should
  // leave 20 alone, take the menu from 19 to 17 and the border from 2 to 1.
  m.iCaptionHeight = 20;  // already standard
  m.iMenuHeight = 19;
  m.iBorderWidth = 2;
  plat::SystemParametersInfoA(plat::SPI_SETNONCLIENTMETRICS, sizeof m, &m, 0);
  // The user's values are saved before they are changed, as the restore below needs them for its
  // way back.
  SaveWindowMetrics();
  ApplyPieceWindowMetrics();
  ASSERT_EQ(WindowMetricsChanged(), 1);
  plat::SystemParametersInfoA(plat::SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
  EXPECT_EQ(m.iCaptionHeight, 20);
  EXPECT_EQ(m.iMenuHeight, 17);
  EXPECT_EQ(m.iBorderWidth, 1);
  // Something else changes the border meanwhile: only what is still ours goes back.
  m.iBorderWidth = 3;
  plat::SystemParametersInfoA(plat::SPI_SETNONCLIENTMETRICS, sizeof m, &m, 0);
  // A value goes back only if it is still the one that was applied. The menu is still 17 and
  // returns to 19; the border has become 3 instead of 1, so it belongs to someone else and stays.
  RestoreWindowMetrics();
  plat::SystemParametersInfoA(plat::SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
  EXPECT_EQ(m.iCaptionHeight, 20);
  EXPECT_EQ(m.iMenuHeight, 19);
  EXPECT_EQ(m.iBorderWidth, 3);
  EXPECT_EQ(WindowMetricsChanged(), 0);
  // Already standard: nothing to change.
  m.iMenuHeight = 17;
  m.iBorderWidth = 1;
  plat::SystemParametersInfoA(plat::SPI_SETNONCLIENTMETRICS, sizeof m, &m, 0);
  ApplyPieceWindowMetrics();
  EXPECT_EQ(WindowMetricsChanged(), 0);
}

TEST(MinMaxInfo, LimitsOfTheWindow) {
  plat::MINMAXINFO info{};
  info.ptMaxPosition = {0, 0};
  FillMainMinMaxInfo(reinterpret_cast<plat::LPARAM>(&info));
  EXPECT_EQ(info.ptMaxSize.x, 4096);
  EXPECT_EQ(info.ptMinTrackSize.x, 200);
  EXPECT_EQ(info.ptMinTrackSize.y, 50);
  // The left frame is pushed off the screen, so the client area starts at x = 0. Vertically the
  // frame, caption and menu bar go above the top edge, and the added 1 puts the client area at y =
  // 1.
  EXPECT_EQ(info.ptMaxPosition.x, -plat::GetSystemMetrics(plat::SM_CXFRAME));
  EXPECT_EQ(info.ptMaxPosition.y, 1 - plat::GetSystemMetrics(plat::SM_CYCAPTION) - MenuBarHeight() -
                                      plat::GetSystemMetrics(plat::SM_CYFRAME));
}

// ---- menu records ----

TEST(MenuItemTexts, TitlesAndShortcuts) {
  char text[kMenuItemTextSize];
  const std::string seventy(70, 'a');
  // A title of 70 characters is cut to 59.
  MenuItemText(seventy.c_str(), 0, text);
  EXPECT_EQ(std::string(text), std::string(59, 'a'));
  const std::string fiftySix(56, 'b');
  // The tab and "Ctrl+Q" would add 7 characters, 56 + 7 = 63, more than the 59 a title may have.
  // The key's name is then left out whole, not cut, while "Quit" has room for it.
  MenuItemText(fiftySix.c_str(), 0x40000 | 'Q', text);
  EXPECT_EQ(std::string(text), fiftySix) << "too long for the key's name";
  MenuItemText("Quit", 0x40000 | 'Q', text);
  EXPECT_STREQ(text, "Quit\tCtrl+Q");
}

class MenuRecords : public Placement {};

TEST_F(MenuRecords, DeletingAnItemMovesTheEdgesOfTheLaterOnes) {
  MenuRecord bar;
  ASSERT_EQ(MenuCreate(&bar, 0, 0), 1);
  ASSERT_TRUE(MenuAppendItem(&bar, 1, 0, 0, "File", 0, nullptr));
  ASSERT_TRUE(MenuAppendItem(&bar, 2, 0, 0, "Edit", 0, nullptr));
  ASSERT_TRUE(MenuAppendItem(&bar, 3, 0, kMenuItemDisabled, "Help", 0, nullptr));
  MenuItemRecord first, second, third;
  ASSERT_TRUE(MenuGetItem(&bar, 1, &first));
  ASSERT_TRUE(MenuGetItem(&bar, 3, &third));
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(MenuItemPosition(&bar, 3), 2);
  EXPECT_EQ(plat::GetMenuState(bar.menu, 2, plat::MF_BYPOSITION) & plat::MF_GRAYED, plat::MF_GRAYED);

  // 1 for an item that was there; deleting the same id again finds nothing and gives -1.
  EXPECT_EQ(MenuDeleteItem(&bar, 1), 1);
  EXPECT_EQ(MenuDeleteItem(&bar, 1), -1);
  ASSERT_TRUE(MenuGetItem(&bar, 2, &second));
  MenuItemRecord moved;
  ASSERT_TRUE(MenuGetItem(&bar, 3, &moved));
  EXPECT_EQ(second.left, 0);
  // Later items move left by the width of the deleted one. If File had been 40 wide and Help had
  // started at 80, Help would now start at 40. The bar's width then ends at the last item's right
  // edge.
  EXPECT_EQ(moved.left, third.left - (first.right - first.left));
  EXPECT_EQ(bar.width, static_cast<uint32_t>(moved.right));
  EXPECT_EQ(MenuItemPosition(&bar, 3), 1);
  EXPECT_EQ(plat::GetMenuItemCount(bar.menu), 2);
  EXPECT_EQ(plat::GetMenuItemID(bar.menu, 1), 3u);
  MenuBarFree(&bar);
}

TEST_F(MenuRecords, ShortcutsAreFoundInPopUpsAndOnlyWhenEnabled) {
  const KeyCode ctrlO = 0x40000 | 'O';  // Ctrl and the character
  MenuRecord bar, file;
  MenuCreate(&bar, 0, 0);
  MenuCreate(&file, 0, 0);
  // Two items share the key and the disabled one comes first, so the search has to pass over it to
  // reach 12.
  MenuAppendItem(&file, 11, 0, kMenuItemDisabled, "Open old", ctrlO, nullptr);
  MenuAppendItem(&file, 12, 0, 0, "Open", ctrlO, nullptr);
  MenuAppendItem(&bar, 5, 0, kMenuItemDisabled, "Other", ctrlO, nullptr);
  // The bar takes over the pop-up's menu and the record's handle becomes 0, so only the bar is
  // freed at the end and not file.
  MenuAppendItem(&bar, 1, 0, 0, "File", 0, &file);
  EXPECT_EQ(file.menu, 0u) << "the pop-up now belongs to the bar";
  EXPECT_EQ(MenuFindShortcut(&bar, ctrlO), 12);
  EXPECT_EQ(MenuFindShortcut(&bar, 'X'), 0);
  MenuItemEnable(&bar, 5, 0);
  // Once enabled, item 5 wins over the 12 in the pop-up, which stands after it in the bar.
  EXPECT_EQ(MenuFindShortcut(&bar, ctrlO), 5);

  MenuRecord copy;
  ASSERT_EQ(MenuGetSubMenu(&bar, 1, &copy), 1);
  EXPECT_EQ(plat::GetMenuItemCount(copy.menu), 2);
  EXPECT_EQ(MenuItemPosition(&copy, 12), 1);
  // The record fetched for the pop-up is released on its own, before the bar.
  MenuBarFree(&copy);
  MenuBarFree(&bar);
}

TEST_F(MenuRecords, ShowingTheBarTwiceResizesOnce) {
  builder_.Root(6);
  Open();
  const plat::HWND w = MakeWindow();
  SizeWindowTo(w, 300, 200);
  SetMenuBarShown(1, 0);
  // The second call finds the bar already shown and must not add its height again: the window is
  // 200 plus one bar high, not two.
  SetMenuBarShown(1, 0);
  EXPECT_EQ(WindowRect(w).bottom - WindowRect(w).top, 200 + MenuBarHeight());
  EXPECT_EQ(IsMenuBarShown(), 1);
  SetMenuBarShown(0, 0);
  EXPECT_EQ(WindowRect(w).bottom - WindowRect(w).top, 200);
  // An overlaid bar takes no room.
  SetMenuBarShown(1, 1);
  EXPECT_EQ(WindowRect(w).bottom - WindowRect(w).top, 200);
  // Hidden with the same overlay argument it was shown with.
  SetMenuBarShown(0, 1);
}

TEST_F(MenuRecords, AttachingTheBarTakesItsRoomFromTheClientArea) {
  const plat::HWND w = MakeWindow();
  SizeWindowTo(w, 300, 200);
  const int32_t before = Client(w).bottom;
  MenuRecord bar;
  MenuCreate(&bar, 0, 0);
  MenuAppendItem(&bar, 1, 0, 0, "File", 0, nullptr);
  MenuAttach(&bar, w);
  EXPECT_EQ(GetWindowMenu(w), bar.menu);
  // Unlike SetMenuBarShown, attaching leaves the window's outer size alone, so the bar's height is
  // taken from the client area and given back on detaching.
  EXPECT_EQ(Client(w).bottom, before - plat::GetSystemMetrics(plat::SM_CYMENU));
  // The window gives up the menu before MenuBarFree releases it.
  MenuDetach(&bar, w);
  EXPECT_EQ(GetWindowMenu(w), 0u);
  EXPECT_EQ(Client(w).bottom, before);
  MenuBarFree(&bar);
}

}  // namespace
