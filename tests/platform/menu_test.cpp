// Menus as data: items appended, changed, enabled and deleted by id or position, pop-ups owned by their items,
// the system menu, and the bar a window shows above its client area.
#include "platform/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/window.h"

namespace plat {
namespace {

TEST(Menus, ItemsByIdAndPosition) {
  // Menus are counted before and after, so a pop-up left behind by DeleteMenu or DestroyMenu would
  // show as a difference at the end.
  const int before = test::MenuCount();
  const HMENU bar = CreateMenu(), file = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuA(file, MF_STRING, 11, "&Open"));
  ASSERT_TRUE(AppendMenuA(file, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuA(file, MF_STRING | MF_GRAYED, 12, "&Quit"));
  ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, file, "&File"));
  ASSERT_TRUE(AppendMenuA(bar, MF_STRING, 2, "&Help"));
  EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, bar, "self")) << "a menu cannot hold itself";

  EXPECT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(GetSubMenu(bar, 0), file);
  EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1)) << "a pop-up has no command id";
  EXPECT_EQ(GetMenuItemID(bar, 1), 2u);
  // For a pop-up the low byte holds the flags and the next byte the number of its items: Open, the
  // separator and Quit give 3 << 8.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), MF_POPUP | (3u << 8));
  // By command, the pop-ups are searched too.
  char text[32];
  EXPECT_EQ(GetMenuStringA(bar, 12, text, sizeof text, MF_BYCOMMAND), 5);
  EXPECT_STREQ(text, "&Quit");
  // The return value is the state before the change, so it still says grayed although the item is
  // now enabled. The bar is asked, but the item is in its pop-up.
  EXPECT_EQ(EnableMenuItem(bar, 12, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(file, 12, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(EnableMenuItem(bar, 99, MF_GRAYED), static_cast<DWORD>(-1));
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);

  // The whole item is replaced, id included: what was command 2 is found as command 3 from here
  // on.
  ASSERT_TRUE(ModifyMenuA(bar, 1, MF_BYPOSITION | MF_STRING | MF_CHECKED, 3, "&About"));
  EXPECT_EQ(GetMenuItemID(bar, 1), 3u);
  EXPECT_EQ(GetMenuState(bar, 3, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

  // Deleting the pop-up's item destroys the pop-up with it.
  ASSERT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(file));
  EXPECT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_FALSE(DeleteMenu(bar, 5, MF_BYPOSITION));
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(test::MenuCount(), before);
}

TEST(Menus, TheBarTakesItsRoomAndTheSystemMenuIsTheWindows) {
  test::ResetWindowSystem();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MenuTestWindow";
  RegisterClassA(&wc);
  const HWND w = CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, 0, 0, 0, nullptr);
  RECT before{}, after{};
  // Measured without a menu, as the reference for both later heights: one menu row less with the
  // bar, the full height again without it.
  GetClientRect(w, &before);
  const HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_STRING, 1, "&File");
  ASSERT_TRUE(SetMenu(w, bar));
  EXPECT_EQ(GetMenu(w), bar);
  GetClientRect(w, &after);
  EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYMENU));
  EXPECT_TRUE(DrawMenuBar(w));
  ASSERT_TRUE(SetMenu(w, 0));
  GetClientRect(w, &after);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_TRUE(IsMenu(bar)) << "the menu stays the caller's";
  EXPECT_FALSE(SetMenu(w, 0x7FFFFFF)) << "no such menu";
  // Taking the bar off the window leaves it to the caller, so DestroyWindow would not free it and
  // the test has to.
  DestroyMenu(bar);

  // Passing FALSE_ gives the window's own copy, the same handle on a repeated call. TRUE_ throws
  // that copy away and returns 0, which is why the old handle stops being a menu.
  const HMENU system = GetSystemMenu(w, FALSE_);
  ASSERT_NE(system, 0u);
  EXPECT_EQ(GetSystemMenu(w, FALSE_), system);
  EXPECT_EQ(GetMenuItemCount(system), 7);
  EXPECT_EQ(GetMenuItemID(system, 6), static_cast<UINT>(SC_CLOSE));
  EXPECT_EQ(GetSystemMenu(w, TRUE_), 0u);
  EXPECT_FALSE(IsMenu(system));
  DestroyWindow(w);
  test::ResetWindowSystem();
}

}  // namespace
}  // namespace plat
