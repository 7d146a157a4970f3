// The Recent Pages dialog in the dialog framework over a built Framework piece: the root icon's count limits
// the list to the latest pages, choosing one goes there without recording it again, and the list follows the
// pages entered while it is open; the dialog's first place comes from the root icon's property 52.
#include "engine/pagesdlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "engine/actions.h"
#include "engine/kernel.h"
#include "engine/navigate.h"
#include "engine/pagehist.h"
#include "engine/wordsearch.h"
#include "platform/dialog.h"
#include "shell/dlgframe_w.h"
#include "shell/winlist_w.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

class RecentPages : public ::testing::Test {
 protected:
  void SetUp() override {
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    b.SetProp(root, static_cast<uint16_t>(kPropFirstDialogRect + 2), {30, 0, 40, 0, 130, 0, 240, 0});  // {30, 40, 130, 240}
    const uint16_t f = b.Framework(root, "F");
    for (int k = 1; k <= 10; ++k) b.MapIcon(b.Page(f, kNodeMap, ("P" + std::to_string(k)).c_str()), ("S" + std::to_string(k)).c_str());
    ASSERT_EQ(rig_.Open(), 0);
    ASSERT_TRUE(Halted());
    NodeSetAttr(RootOf(0), kAttrRecentPagesCount, 3);
    ASSERT_EQ(NodeGetAttr(RootOf(0), kAttrRecentPagesCount), 3u);
    WindowListFree();
    ASSERT_NE(WindowListInit(), 0);
    ASSERT_EQ(RegisterDialogClasses(), 1);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "RpMain";
    plat::RegisterClassA(&wc);
    main_ = plat::CreateWindowExA(0, "RpMain", "main", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(main_);
    Shell().MainWindowHandle = main_;
    InstallDialogFrameworkServices();
    InstallNavigationServices();
  }
  void TearDown() override {
    if (RecentPagesDialog()) CloseDialog(RecentPagesDialog(), 0, 0);
    DialogHandlers()[kRecentPagesType - kDialogTypeFirst] = nullptr;
    NavDialogs() = NavigationDialogs();
    Shell() = ShellServices();
    SetPresentationWindowHandle(0);
    WindowListFree();
  }
  bool Halted() { return rig_.Pump([] { return Kernel().stepState == kStepHalted && KernelActionCount() == 0; }); }
  void At(const std::string& page) {
    ASSERT_EQ(GoToIcon(rig_.Icon(page.c_str()), kGoToRequested), kMoveDone);
    ASSERT_TRUE(Halted());
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> out;
    const plat::HWND list = plat::GetDlgItem(RecentPagesDialog(), kRecentPagesList);
    const auto n = plat::SendMessageA(list, plat::LB_GETCOUNT, 0, 0);
    for (plat::LRESULT i = 0; i < n; ++i) {
      char text[64] = {};
      plat::SendMessageA(list, plat::LB_GETTEXT, static_cast<plat::WPARAM>(i), reinterpret_cast<plat::LPARAM>(text));
      out.emplace_back(text);
    }
    return out;
  }
  EngineRig rig_;
  plat::HWND main_ = 0;
};

TEST_F(RecentPages, TheLatestPagesUpToTheRootsCount) {
  for (int k = 2; k <= 10; ++k) At("P" + std::to_string(k));
  NavDialogs().OpenRecentPages(0);
  const plat::HWND d = RecentPagesDialog();
  ASSERT_NE(d, 0u);
  EXPECT_EQ(NavDialogs().RecentPagesOpen(), 1);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"P10", "P9", "P8"}));
  char title[32];
  plat::GetWindowTextA(d, title, sizeof title);
  EXPECT_STREQ(title, "Recent Pages");
  plat::RECT r;
  GetWindowRectInMain(d, &r);
  EXPECT_EQ(r.left, 30) << "the root icon's first place";
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(WindowListKindOf(d), kRecentPagesType);

  // Go to Page with nothing selected does nothing.
  const plat::HWND list = plat::GetDlgItem(d, kRecentPagesList);
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kRecentPagesList, plat::LBN_DBLCLK), static_cast<plat::LPARAM>(list));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), rig_.Icon("P10"));

  // Choosing P8 goes there through the history: the order stays.
  plat::SendMessageA(list, plat::LB_SETCURSEL, 2, 0);
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kRecentPagesList, plat::LBN_DBLCLK), static_cast<plat::LPARAM>(list));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), rig_.Icon("P8"));
  EXPECT_EQ(GetRecentPage(1), rig_.Icon("P10"));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"P10", "P9", "P8"}));

  // A page entered while it is open comes to the top.
  At("P2");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"P2", "P10", "P9"}));

  // Opening it again raises the one that is open; closing remembers its place.
  NavDialogs().OpenRecentPages(0);
  EXPECT_EQ(RecentPagesDialog(), d);
  plat::MoveWindow(d, 70, 80, r.right - r.left, r.bottom - r.top, 1);
  CloseDialog(d, 0, 0);
  EXPECT_EQ(NavDialogs().RecentPagesOpen(), 0);
  plat::RECT kept;
  ASSERT_EQ(GetDialogRect(kRecentPagesType, &kept), 1);
  EXPECT_EQ(kept.left, 70);
  EXPECT_EQ(kept.top, 80);
  EXPECT_EQ(kept.right, r.right - r.left) << "its width";
}

}  // namespace
