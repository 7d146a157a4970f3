// The Find Word dialogs in the dialog framework over a built Framework piece: a search through the type
// handlers lists the found pages sorted by title and goes to one; the two types replace each other; Go to
// Page without a selection does nothing; Pause and Resume; the excerpt fitting.
#include "engine/finddlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "display/pig.h"
#include "engine/actions.h"
#include "engine/kernel.h"
#include "engine/navigate.h"
#include "engine/pagesdlg.h"
#include "engine/wordsearch.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "shell/dlgframe_w.h"
#include "shell/winlist_w.h"
#include "tests/support/engine_rig.h"
#include "tests/support/search_piece.h"
#include "text/hotlink.h"
#include "text/stem.h"

namespace {

using q7test::EngineRig;

// Framework F: pages "Zebra" and "apple" show a cat, "Middle" shows dogs only, and a Navigate icon N
// outside it is the Find destination.
class FindWord : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHotLinkServices();
    InstallPictureWalkServices();
    LoadStemTables();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    // The fillers come before the framework, so a search has 20 icons to pass before its first
    // possible hit. The pause test relies on that.
    for (int k = 0; k < 20; ++k) b.MapIcon(root, ("Filler " + std::to_string(k)).c_str());
    const uint16_t f = b.Framework(root, "F");
    // The pages are built in the order Zebra, Middle, apple, which is not their title order, so a
    // list left unsorted would show. "apple" holds the word twice: one row in the plain dialog,
    // two in the context dialog.
    Shown(b.Page(f, kNodeMap, "Zebra"), "Z text", {"a striped cat"});
    Shown(b.Page(f, kNodeMap, "Middle"), "M text", {"only dogs here"});
    Shown(b.Page(f, kNodeMap, "apple"), "A text", {"the cat sat on the cat"});
    // The Find destination's icon: its search expression gives "cat".
    rig_.CompiledProperty(b.MapIcon(root, "Finder"), 1046, "\"c\" ^ \"at\"");
    ASSERT_EQ(rig_.Open(), 0);
    // Opening the piece queues work; the windows and dialogs are set up only after the kernel has
    // come to rest.
    ASSERT_TRUE(Halted());
    WindowListFree();
    ASSERT_NE(WindowListInit(), 0);
    ASSERT_EQ(RegisterDialogClasses(), 1);
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = plat::DefWindowProcA;
    wc.lpszClassName = "FwMain";
    plat::RegisterClassA(&wc);
    main_ = plat::CreateWindowExA(0, "FwMain", "main", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0, nullptr);
    SetPresentationWindowHandle(main_);
    Shell().MainWindowHandle = main_;
    InstallDialogFrameworkServices();
    InstallNavigationServices();
    link_.kind = kLinkFind;
    link_.source = rig_.Icon("Zebra");
    // The icon whose property 1046 was compiled above; link_.code names the same property, and
    // together they supply the text of the search field.
    link_.sourceAgain = rig_.Icon("Finder");
    link_.code = 1046;
  }
  void TearDown() override {
    // The dialogs are closed while their handlers, services and window list are still in place;
    // those are taken down afterwards.
    for (int16_t t : {kFindWordType, kFindContextType})
      if (FindDialog(t)) CloseDialog(FindDialog(t), 0, 0);
    for (int k = 0; k < kDialogTypeCount; ++k) DialogHandlers()[k] = nullptr;
    NavDialogs() = NavigationDialogs();
    Shell() = ShellServices();
    SetPresentationWindowHandle(0);
    WindowListFree();
    StartWordSearch("", 0, 0, false, false, false, false, nullptr, nullptr, false);
    ClearHits();
    FreeStemTables();
  }
  void Shown(uint16_t parent, const char* title, const std::vector<std::string>& texts) {
    q7test::DisplayShowingTexts(rig_.Builder(), parent, title, texts);
  }
  // Both conditions are needed: a halted step with an action still queued would let a test read
  // the current page before the jump has happened.
  bool Halted() { return rig_.Pump([] { return Kernel().stepState == kStepHalted && KernelActionCount() == 0; }); }
  // Runs idle steps until the background search ends.
  bool SearchEnded() { return rig_.Pump([] { return IsBackgroundSearchRunning() == 0; }); }
  static plat::HWND Item(plat::HWND d, int id) { return plat::GetDlgItem(d, id); }
  static std::string ItemText(plat::HWND d, int id) {
    char text[64] = {};
    plat::GetWindowTextA(Item(d, id), text, sizeof text);
    return text;
  }
  std::vector<std::string> Listed(plat::HWND d) const {
    std::vector<std::string> out;
    const auto n = plat::SendMessageA(Item(d, kFindList), plat::LB_GETCOUNT, 0, 0);
    // The shell's list calls count rows from 1, so the loop runs from 1 to n inclusive.
    // SetListSelection in the tests uses the same numbering.
    for (plat::LRESULT i = 1; i <= n; ++i) {
      char title[64] = {};
      // A row's data is the id of the page it stands for, so the title is read from the page
      // itself and not from what the list draws.
      NodeGetTitle(Shell().GetListItemData(d, kFindList, static_cast<int32_t>(i)), title, sizeof title);
      out.emplace_back(title);
    }
    return out;
  }
  // Sends the same command a click on Find would. It returns once the handler is done, while the
  // search may still be running in idle steps, so callers wait with SearchEnded before reading the
  // full list.
  void Search(plat::HWND d, const char* words) {
    plat::SetDlgItemTextA(d, kFindWords, words);
    plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindFind, plat::BN_CLICKED),
                       static_cast<plat::LPARAM>(Item(d, kFindFind)));
  }
  EngineRig rig_;
  plat::HWND main_ = 0;
  LinkInfo link_;
};

TEST_F(FindWord, SearchListsFoundPagesByTitleAndGoesToOne) {
  NavDialogs().OpenFindWord(&link_);
  const plat::HWND d = FindDialog(kFindWordType);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(WindowListKindOf(d), kFindWordType);
  char title[32];
  plat::GetWindowTextA(d, title, sizeof title);
  EXPECT_STREQ(title, "Find") << "the title from the string table";
  EXPECT_EQ(ItemText(d, kFindPause), "Pause");
  EXPECT_FALSE(plat::IsWindowEnabled(Item(d, kFindPause))) << "nothing to pause yet";
  EXPECT_EQ(plat::SendMessageA(Item(d, kFindList), plat::LB_GETITEMHEIGHT, 0, 0) > 0, true);

  // Go to Page with nothing selected does nothing.
  const uint32_t before = rig_.Current();
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindGoTo, plat::BN_CLICKED), static_cast<plat::LPARAM>(Item(d, kFindGoTo)));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), before);

  Search(d, "cat");
  ASSERT_TRUE(SearchEnded());
  // A comparison by byte value would put "Zebra" first, since Z is 90 and a is 97.
  EXPECT_EQ(Listed(d), (std::vector<std::string>{"apple", "Zebra"})) << "by title without regard to case, one row a page";
  EXPECT_EQ(ItemText(d, kFindProgress), "100%");
  EXPECT_FALSE(plat::IsWindowEnabled(Item(d, kFindPause))) << "the search ended";

  // Enter runs Find (the default button) again; then Go to Page takes the selected row.
  Shell().SetListSelection(d, kFindList, 2);
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindGoTo, plat::BN_CLICKED), static_cast<plat::LPARAM>(Item(d, kFindGoTo)));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), rig_.Icon("Zebra"));
  EXPECT_EQ(FindDialog(kFindWordType), d) << "the dialog stays without the root's close-after-go-to setting";

  // A double click on a row goes there too.
  Shell().SetListSelection(d, kFindList, 1);
  // A double click arrives as a notification from the list itself, so it carries the list's id and
  // LBN_DBLCLK in place of a button's click.
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindList, plat::LBN_DBLCLK), static_cast<plat::LPARAM>(Item(d, kFindList)));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), rig_.Icon("apple"));
}

TEST_F(FindWord, TheTwoTypesReplaceEachOtherAndCancelCloses) {
  NavDialogs().OpenFindWord(&link_);
  const plat::HWND plain = FindDialog(kFindWordType);
  ASSERT_NE(plain, 0u);
  // This field of the link alone decides which of the two dialogs is opened.
  link_.wordsInContext = 1;
  NavDialogs().OpenFindWord(&link_);
  EXPECT_EQ(FindDialog(kFindWordType), 0u) << "the plain dialog closed";
  EXPECT_FALSE(plat::IsWindow(plain));
  const plat::HWND context = FindDialog(kFindContextType);
  ASSERT_NE(context, 0u);
  EXPECT_NE(Item(context, kFindColumn), 0u);
  // The same link again: the handle must stay the same, which rules out a close followed by a new
  // window.
  NavDialogs().OpenFindWord(&link_);
  EXPECT_EQ(FindDialog(kFindContextType), context) << "the open one is raised, not opened again";

  Search(context, "cat");
  ASSERT_TRUE(SearchEnded());
  // "the cat sat on the cat" gives two rows for "apple" and "a striped cat" one for "Zebra";
  // "Middle" has no cat.
  EXPECT_EQ(Listed(context), (std::vector<std::string>{"apple", "apple", "Zebra"})) << "every place in context";
  plat::UpdateWindow(context);  // the rows draw with their excerpts

  plat::SendMessageA(context, plat::WM_CLOSE, 0, 0);
  EXPECT_EQ(FindDialog(kFindContextType), 0u);
  // The dialog is already gone here, so the rectangle must come from what was stored when it
  // closed.
  plat::RECT kept;
  EXPECT_EQ(GetDialogRect(kFindContextType, &kept), 1) << "its place is remembered";
}

TEST_F(FindWord, PauseSuspendsTheBackgroundSearchAndLaterHitsJoinTheListInOrder) {
  NavDialogs().OpenFindWord(&link_);
  const plat::HWND d = FindDialog(kFindWordType);
  ASSERT_NE(d, 0u);
  plat::test::SetClockAutoAdvance(300);  // every icon takes 300 ms: the first slice ends among the fillers
  Search(d, "cat");
  // Find has returned with the search unfinished, which is what makes Pause available.
  ASSERT_EQ(IsBackgroundSearchRunning(), 1);
  EXPECT_TRUE(plat::IsWindowEnabled(Item(d, kFindPause)));
  EXPECT_EQ(Listed(d), std::vector<std::string>{});
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindPause, plat::BN_CLICKED), static_cast<plat::LPARAM>(Item(d, kFindPause)));
  EXPECT_EQ(ItemText(d, kFindPause), "Resume");
  // The same button resumes the search; its caption is the visible sign of which state it is in.
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindPause, plat::BN_CLICKED), static_cast<plat::LPARAM>(Item(d, kFindPause)));
  EXPECT_EQ(ItemText(d, kFindPause), "Pause");
  const bool ended = SearchEnded();
  // The clock is set back before the assertion, because a failed ASSERT leaves the test at once
  // and the running clock would carry over into later tests.
  plat::test::SetClockAutoAdvance(0);
  ASSERT_TRUE(ended);
  EXPECT_EQ(Listed(d), (std::vector<std::string>{"apple", "Zebra"})) << "sorted as they come, a page once";
  EXPECT_FALSE(plat::IsWindowEnabled(Item(d, kFindPause)));
  EXPECT_EQ(ItemText(d, kFindProgress), "100%");
}

TEST_F(FindWord, TheSearchExpressionFillsTheFieldAndSearchesAtOnceWhenAsked) {
  const struct {
    uint32_t atOnce;
    std::vector<std::string> listed;
  } cases[] = {{0, {}}, {1, {"apple", "Zebra"}}};
  // Both passes fill the field with "cat"; only the second also starts the search. Without a
  // running search SearchEnded is true straight away, so the first pass finds an empty list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atOnce);
    link_.searchAtOnce = c.atOnce;
    NavDialogs().OpenFindWord(&link_);
    const plat::HWND d = FindDialog(kFindWordType);
    ASSERT_NE(d, 0u);
    EXPECT_EQ(ItemText(d, kFindWords), "cat");
    ASSERT_TRUE(SearchEnded());
    EXPECT_EQ(Listed(d), c.listed);
    // An open dialog would only be raised by the next pass, without taking up the new link
    // setting, so it has to be closed first.
    CloseDialog(d, kFindCancel, 1);
  }
}

TEST_F(FindWord, ResizingMovesTheButtonsAndGrowsTheListDownToItsMinimum) {
  NavDialogs().OpenFindWord(&link_);
  const plat::HWND d = FindDialog(kFindWordType);
  ASSERT_NE(d, 0u);
  const auto rect = [&](int id) {
    plat::RECT r;
    GetDialogItemRect(d, id, &r);
    return r;
  };
  // The positions before any resizing; the checks below compare differences, so they do not depend
  // on the dialog's layout or font.
  const plat::RECT list = rect(kFindList), find = rect(kFindFind);
  plat::RECT w;
  plat::GetWindowRect(d, &w);
  // 40 pixels wider and 30 taller: the list takes up both amounts, while the Find button moves
  // down by 30 and keeps its left edge.
  plat::MoveWindow(d, w.left, w.top, w.right - w.left + 40, w.bottom - w.top + 30, 1);
  EXPECT_EQ(rect(kFindList).right - list.right, 40);
  EXPECT_EQ(rect(kFindList).bottom - list.bottom, 30);
  EXPECT_EQ(rect(kFindFind).top - find.top, 30) << "the buttons move down with the bottom";
  EXPECT_EQ(rect(kFindFind).left, find.left);
  // A request for 20 by 20 pixels is far below the minimum, so the size the window really takes
  // must be read back.
  plat::MoveWindow(d, w.left, w.top, 20, 20, 1);
  plat::RECT small;
  plat::GetWindowRect(d, &small);
  EXPECT_GE(small.right - small.left, w.right - w.left) << "never below the first size's width";
  EXPECT_GE(rect(kFindList).bottom - rect(kFindList).top, 3 * static_cast<int>(plat::SendMessageA(Item(d, kFindList), plat::LB_GETITEMHEIGHT, 0, 0)))
      << "three lines of the list stay";
}

TEST_F(FindWord, WithTheRootsSettingGoToPageClosesTheDialog) {
  // Set on the root before the dialog opens. It is the only difference from the first test, where
  // the dialog stays open after Go to Page.
  NodeSetAttr(RootOf(0), kAttrCloseAfterGoTo, 1);
  NavDialogs().OpenFindWord(&link_);
  const plat::HWND d = FindDialog(kFindWordType);
  ASSERT_NE(d, 0u);
  Search(d, "cat");
  ASSERT_TRUE(SearchEnded());
  Shell().SetListSelection(d, kFindList, 2);
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(kFindGoTo, plat::BN_CLICKED), static_cast<plat::LPARAM>(Item(d, kFindGoTo)));
  ASSERT_TRUE(Halted());
  EXPECT_EQ(rig_.Current(), rig_.Icon("Zebra"));
  EXPECT_EQ(FindDialog(kFindWordType), 0u);
  EXPECT_FALSE(plat::IsWindow(d));
}

// Widths of one pixel a character: the room is a count of characters.
int32_t Chars(const char*, int32_t length, void*) { return length; }

TEST(FitExcerpt, CutsTheLongerSideAndKeepsTheFoundWords) {
  // The offset and length mark the found words inside the text. For "a long way before the cat"
  // the words start at 22. With room for 8, 17 characters go from the start, then the blank now in
  // front goes too: "the cat" remains and the offset is 22 - 18 = 4. With room for 9, only 16 go,
  // leaving "e the cat" and offset 6.
  const struct {
    const char* text;
    int32_t offset, length, width;
    const char* fitted;
    // Both values must follow the cut. In "xy catalogue" with room for 6, the start loses 3
    // characters and the end 3 more, so offset 3 becomes 0 and length 9 becomes 6. In "ab ,,cat"
    // the found words themselves begin with two commas; those are dropped and the length falls
    // from 5 to 3.
    int32_t offsetAfter, lengthAfter;
  } cases[] = {
      {"  , the cat sat", 8, 3, 100, "the cat sat", 4, 3},          // leading blanks and punctuation go
      {"the cat sat on the mat", 4, 3, 11, "the cat sat", 4, 3},    // the longer end goes first
      {"a long way before the cat", 22, 3, 8, "the cat", 4, 3},     // the longer start goes
      {"a long way before the cat", 22, 3, 9, "e the cat", 6, 3},   // one character at a time
      {"cat, dog, emu", 0, 3, 4, "cat", 0, 3},                      // nothing before: from the end
      {"xy catalogue", 3, 9, 6, "catalo", 0, 6},                    // the end cut into the found words
      {"ab ,,cat", 3, 5, 3, "cat", 0, 3},                           // so did the start
      {"ab cat", 3, 3, 0, "", 0, 0},                                // no room at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // FitExcerpt changes the text, offset and length in place, so each case works on copies of its
    // table row.
    std::string text = c.text;
    int32_t offset = c.offset, length = c.length;
    FitExcerpt(&text, &offset, &length, c.width, Chars, nullptr);
    // Punctuation left at the end by a cut is removed as well: "cat, dog, emu" with room for 4
    // would leave "cat,", but "cat" is expected.
    EXPECT_EQ(text, c.fitted);
    EXPECT_EQ(offset, c.offsetAfter);
    EXPECT_EQ(length, c.lengthAfter);
  }
}

}  // namespace
