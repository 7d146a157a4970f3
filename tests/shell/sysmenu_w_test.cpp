// The presentation window's system menu: the About item and the pop-up copy, the check bitmap, and which
// standard items are grayed in which window state.
#include "shell/sysmenu_w.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utils_w.h"
#include "modules/services.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/plain_window.h"

namespace {

// Windows come from Presentation(), which notes them for TearDown. The menu record and the
// presentation handle are dropped first, while the windows they refer to still exist.
class SystemMenu : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeSystemMenu();
    SetPresentationWindowHandle(0);
    for (plat::HWND w : windows_) plat::DestroyWindow(w);
    Shell().RuntimeFlagsB = flagsB_;
  }
  // Makes a window and names it the presentation window in the same step. A later call takes that
  // role over, while the earlier window stays alive until TearDown.
  plat::HWND Presentation(plat::DWORD style) {
    const plat::HWND w = q7test::MakePlainWindow("SysMenuTest", style, 0, 0, 200, 150);
    windows_.push_back(w);
    SetPresentationWindowHandle(w);
    return w;
  }
  static std::string Text(plat::HMENU menu, int position) {
    char text[256] = {};
    plat::GetMenuStringA(menu, static_cast<plat::UINT>(position), text, sizeof text, plat::MF_BYPOSITION);
    return text;
  }
  static bool Grayed(plat::HMENU menu, plat::UINT command) {
    return (plat::GetMenuState(menu, command, plat::MF_BYCOMMAND) & plat::MF_GRAYED) != 0;
  }

  std::vector<plat::HWND> windows_;
  // Read when the fixture is constructed, so it holds the word from before the test body and
  // TearDown can restore it.
  uint32_t flagsB_ = Shell().RuntimeFlagsB;
};

TEST_F(SystemMenu, AddsTheAboutItemOnceAndCopiesTheMenu) {
  const plat::HWND w = Presentation(plat::WS_OVERLAPPEDWINDOW);
  const plat::HMENU system = plat::GetSystemMenu(w, 0);
  const int before = plat::GetMenuItemCount(system);
  ASSERT_EQ(SetUpSystemMenu(), 1);
  // One separator and one item make the two extra entries; the separator lands at the old count,
  // the item one after it.
  ASSERT_EQ(plat::GetMenuItemCount(system), before + 2);
  EXPECT_NE(plat::GetMenuState(system, before, plat::MF_BYPOSITION) & plat::MF_SEPARATOR, 0u);
  EXPECT_EQ(plat::GetMenuItemID(system, before + 1), kAboutCommand);
  EXPECT_EQ(Text(system, before + 1), "&About...");
  const SystemMenuRecord& r = SystemMenuState();
  EXPECT_NE(r.checkBitmap, 0u);
  ASSERT_NE(r.popupCopy, 0u);
  ASSERT_EQ(plat::GetMenuItemCount(r.popupCopy), before + 2);
  // The copy must agree position by position, in command and in text, not only in length.
  for (int i = 0; i < before + 2; ++i) {
    EXPECT_EQ(plat::GetMenuItemID(r.popupCopy, i), plat::GetMenuItemID(system, i)) << i;
    EXPECT_EQ(Text(r.popupCopy, i), Text(system, i)) << i;
  }
  EXPECT_EQ(IsSystemMenuPopupShared(), 0);

  // A second set-up (a menu that already holds the item) adds neither separator nor item.
  FreeSystemMenu();
  ASSERT_EQ(SetUpSystemMenu(), 1);
  // The count is still measured from before the first set-up: freeing the record left the item in
  // the window's own menu, and the second set-up found it there.
  EXPECT_EQ(plat::GetMenuItemCount(system), before + 2);
}

TEST_F(SystemMenu, AWindowWithoutSystemMenuFollowsBitTenOfWordB) {
  // This has to run before the first Presentation() call, which sets the handle.
  EXPECT_EQ(SetUpSystemMenu(), 0) << "no presentation window";
  const plat::HWND parent = Presentation(plat::WS_OVERLAPPEDWINDOW);
  const plat::HWND child = plat::CreateWindowExA(0, "SysMenuTest", "", plat::WS_CHILD, 0, 0, 10, 10, parent, 0, 0,
                                                 nullptr);
  // The child goes in front so that TearDown destroys it before its parent. In the other order the
  // parent's end would take the child with it, and the loop would then destroy a dead handle.
  windows_.insert(windows_.begin(), child);
  SetPresentationWindowHandle(child);
  // 0x400 is 1 << 10. With that bit set a missing system menu counts as success, without it as
  // failure.
  Shell().RuntimeFlagsB = 0x400;
  EXPECT_EQ(SetUpSystemMenu(), 1);
  EXPECT_EQ(SystemMenuState().checkBitmap, 0u) << "nothing more is done";
  Shell().RuntimeFlagsB = 0;
  EXPECT_EQ(SetUpSystemMenu(), 0);
}

TEST_F(SystemMenu, CheckBitmapIsTheRightHalfOfTheCloseBitmap) {
  const plat::HBITMAP made = MakeSystemMenuBitmaps();
  ASSERT_NE(made, 0u);
  plat::BITMAP info{};
  ASSERT_NE(plat::GetObjectA(made, sizeof info, &info), 0);
  if (IsNewShell()) {
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 16);
  } else {
    EXPECT_EQ(info.bmWidth, 17);
  }
  EXPECT_EQ(info.bmBitsPixel, 1);
  plat::DeleteObject(made);
}

TEST_F(SystemMenu, GraysTheStandardItemsByWindowState) {
  const bool newShell = IsNewShell() != 0;
  // The five flags say which items are expected to be grayed, so true means not available.
  struct Case {
    const char* name;
    plat::DWORD style;
    int show;  // 0 as made
    bool size, move, minimize, maximize, restore;
  };
  const plat::DWORD all = plat::WS_OVERLAPPEDWINDOW;
  const plat::DWORD fixed = plat::WS_OVERLAPPED | plat::WS_CAPTION | plat::WS_SYSMENU;
  // Size and maximize need a sizable frame, and restore is offered only from the zoomed or iconic
  // state. Maximize is the one item that depends on the shell: for a normal or iconic sizable
  // window it is grayed on the new shell only.
  const Case cases[] = {
      {"normal sizable", all, 0, false, false, false, newShell, true},
      {"normal fixed", fixed, 0, true, false, true, true, true},
      {"zoomed sizable", all, plat::SW_MAXIMIZE, true, true, false, true, false},
      {"iconic sizable", all, plat::SW_MINIMIZE, true, false, true, newShell, false},
  };
  for (const Case& c : cases) {
    const plat::HWND w = Presentation(c.style);
    if (c.show) plat::ShowWindow(w, c.show);
    const plat::HMENU menu = plat::GetSystemMenu(w, 0);
    // The item is put in already grayed, so the last check of the loop shows that the update
    // enabled it and did not merely leave it alone.
    plat::AppendMenuA(menu, plat::MF_STRING | plat::MF_GRAYED, kAboutCommand, "&About...");
    UpdateSystemMenuItems(menu);
    EXPECT_EQ(Grayed(menu, plat::SC_SIZE), c.size) << c.name;
    EXPECT_EQ(Grayed(menu, plat::SC_MOVE), c.move) << c.name;
    EXPECT_EQ(Grayed(menu, plat::SC_MINIMIZE), c.minimize) << c.name;
    EXPECT_EQ(Grayed(menu, plat::SC_MAXIMIZE), c.maximize) << c.name;
    EXPECT_EQ(Grayed(menu, plat::SC_RESTORE), c.restore) << c.name;
    EXPECT_FALSE(Grayed(menu, plat::SC_CLOSE)) << c.name;
    EXPECT_FALSE(Grayed(menu, kAboutCommand)) << c.name << ": other commands are enabled";
  }
}

TEST(SystemMenuKeys, KeyStateIsDownByBitFifteen) {
  EXPECT_EQ(IsKeyStateDown(0x8000), 1);
  // 0xFFFF and 0x7FFF differ in bit 15 alone, so the other bits are shown to have no say.
  EXPECT_EQ(IsKeyStateDown(0xFFFF), 1);
  EXPECT_EQ(IsKeyStateDown(0x7FFF), 0);
}

}  // namespace
