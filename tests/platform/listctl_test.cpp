// The list controls: multiple selection, owner-drawn rows, the combo box's dropped list and redrawing off;
// owner-drawn buttons, which ask the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/resource.h"

using namespace plat;

namespace {

// Proc fills this record and the tests read it back. The draw and measure structures are stored as
// copies, so their fields can still be read after the message has returned.
struct Seen {
  std::vector<std::pair<int, WORD>> commands;  // id, notification
  std::vector<DRAWITEMSTRUCT> drawn;
  std::vector<MEASUREITEMSTRUCT> measured;
  // The measured height is asked for while the dialog is being created, so a test that wants
  // another height must set this before it calls Dialog.
  UINT height = 20;  // what WM_MEASUREITEM answers
};
Seen g_seen;

// Dialog procedure shared by the dialogs here. TRUE_ marks the draw and measure requests as
// handled; FALSE_ leaves the rest, WM_COMMAND included, to the dialog's default handling after it
// has been logged.
INT_PTR Proc(HWND, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) g_seen.commands.emplace_back(LOWORD(static_cast<DWORD>(wp)), HIWORD(static_cast<DWORD>(wp)));
  if (m == WM_DRAWITEM) g_seen.drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
  if (m == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
    // Copied before the answer is written, so the log holds the structure as the control sent it,
    // not the height it got back.
    g_seen.measured.push_back(*mi);
    mi->itemHeight = g_seen.height;
  }
  return m == WM_DRAWITEM || m == WM_MEASUREITEM ? TRUE_ : FALSE_;
}

class ListControls : public ::testing::Test {
 protected:
  // The window system is reset before the owner is made, since the owner has to survive into the
  // test body. Clearing g_seen also puts the answered height back to 20.
  void SetUp() override {
    test::UseVirtualClock(true);
    test::ResetWindowSystem();
    g_seen = Seen{};
    owner_ = CreateWindowExA(0, "#32770", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0, nullptr);
  }
  void TearDown() override {
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  // A dialog holding one control (id 10) of a class and style, 120 x 80 dialog units.
  HWND Dialog(const char* cls, DWORD style) {
    // The returned dialog is modeless and belongs to the test, which destroys it. Creating it
    // already sends messages to Proc, so g_seen may hold entries before the first row is added.
    DialogTemplate t;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = 160;
    t.cy = 120;
    t.items = {{WS_VISIBLE | WS_TABSTOP | style, 0, 5, 5, 120, 80, 10, cls, ""}};
    return CreateDialogIndirectParamA(0, &t, owner_, Proc, 0);
  }
  // Data words count up from 100 in the order the texts are given, not in row order. With sorting,
  // "pear", "Apple", "fig" get 100, 101 and 102 but end up in rows 2, 0 and 1.
  static void Add(HWND control, UINT message, std::initializer_list<const char*> texts) {
    LPARAM data = 100;
    for (const char* s : texts) {
      const LRESULT at = SendMessageA(control, message, 0, reinterpret_cast<LPARAM>(s));
      // The index the add returned is used, because a sorted control may put the text anywhere.
      // List and combo have separate message numbers for setting the data, hence the choice.
      SendMessageA(control, message == LB_ADDSTRING ? LB_SETITEMDATA : CB_SETITEMDATA, static_cast<WPARAM>(at), data++);
    }
  }
  // LB_GETSEL answers above zero for a selected row, zero for an unselected one and LB_ERR, which
  // is negative, on failure. Comparing with > 0 keeps an error from counting as selected.
  static std::set<int> Selected(HWND list) {
    std::set<int> out;
    const auto n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
      if (SendMessageA(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) out.insert(i);
    return out;
  }
  HWND owner_ = 0;
};

TEST_F(ListControls, MultipleSelectionFollowsClicksAndModifiers) {
  struct Click {
    int row;
    WPARAM keys;
  };
  // Rows count from 0 and the keys are the MK_ flags held during the click. In the first case the
  // selection goes {1}, {1, 3}, {3}, because the second click on row 1 takes it off again.
  const struct {
    const char* name;
    DWORD style;
    std::vector<Click> clicks;
    std::set<int> selected;
  } cases[] = {
      {"multiple: a click toggles", LBS_MULTIPLESEL, {{1, 0}, {3, 0}, {1, 0}}, {3}},
      {"extended: a click selects one row", LBS_EXTENDEDSEL, {{1, 0}, {3, 0}}, {3}},
      {"extended: ctrl adds a row", LBS_EXTENDEDSEL, {{1, 0}, {3, MK_CONTROL}}, {1, 3}},
      {"extended: ctrl takes a row off", LBS_EXTENDEDSEL, {{1, 0}, {3, MK_CONTROL}, {1, MK_CONTROL}}, {3}},
      {"extended: shift selects the range from the anchor", LBS_EXTENDEDSEL, {{3, 0}, {1, MK_SHIFT}}, {1, 2, 3}},
      {"extended: shift after ctrl starts at the last ctrl row", LBS_EXTENDEDSEL,
       {{0, 0}, {2, MK_CONTROL}, {4, MK_SHIFT}}, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // LBS_NOTIFY is what makes the list send LBN_SELCHANGE to its parent; without it the count of
    // changes below would be zero.
    HWND dlg = Dialog("listbox", LBS_NOTIFY | c.style);
    HWND list = GetDlgItem(dlg, 10);
    Add(list, LB_ADDSTRING, {"a", "b", "c", "d", "e"});
    g_seen.commands.clear();
    for (const Click& k : c.clicks) test::SelectListItem(dlg, 10, k.row, k.keys);
    EXPECT_EQ(Selected(list), c.selected);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), static_cast<LRESULT>(c.selected.size()));
    // Eight slots are more than the five rows, so the list is limited by its selection and not by
    // the buffer. The filled part is compared as a set, which leaves the order of the indices
    // open.
    std::vector<int> rows(8, -1);
    EXPECT_EQ(SendMessageA(list, LB_GETSELITEMS, rows.size(), reinterpret_cast<LPARAM>(rows.data())),
              static_cast<LRESULT>(c.selected.size()));
    EXPECT_EQ(std::set<int>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.selected.size())), c.selected);
    // Clicks that take a row off count too: the first case has three clicks and expects three
    // notifications although one row stays selected.
    EXPECT_EQ(std::count(g_seen.commands.begin(), g_seen.commands.end(), std::make_pair(10, LBN_SELCHANGE)),
              static_cast<std::ptrdiff_t>(c.clicks.size()))
        << "a change per click";
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 0, 0), LB_ERR) << "no single selection in such a list";
    DestroyWindow(dlg);
  }
}

TEST_F(ListControls, SelectionMessagesOfEachKindOfList) {
  HWND dlg = Dialog("listbox", LBS_MULTIPLESEL);
  HWND list = GetDlgItem(dlg, 10);
  Add(list, LB_ADDSTRING, {"a", "b", "c"});
  // In LB_SETSEL the row travels in lParam and the on/off flag in wParam, the reverse of what
  // LB_GETSEL callers may expect.
  EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE_, -1), 0);
  EXPECT_EQ(Selected(list), (std::set<int>{0, 1, 2})) << "-1 selects every row";
  EXPECT_EQ(SendMessageA(list, LB_SETSEL, FALSE_, 1), 0);
  // Row 7 does not exist in a list of three, so the call fails and the selection stays {0, 2} for
  // the next step.
  EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE_, 7), LB_ERR);
  // Inserting at the top pushes the selected rows 0 and 2 down to 1 and 3. Deleting row 1 then
  // drops one of them and moves the other from 3 to 2.
  SendMessageA(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("z"));
  EXPECT_EQ(Selected(list), (std::set<int>{1, 3})) << "the selection moves with its rows";
  SendMessageA(list, LB_DELETESTRING, 1, 0);
  EXPECT_EQ(Selected(list), (std::set<int>{2}));
  DestroyWindow(dlg);

  // The same messages on a single-selection list: the multiple-selection ones fail, while
  // LB_GETSEL still works and follows LB_SETCURSEL.
  dlg = Dialog("listbox", LBS_NOTIFY);
  list = GetDlgItem(dlg, 10);
  Add(list, LB_ADDSTRING, {"a", "b"});
  EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), LB_ERR) << "a single-selection list has no count";
  EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE_, 0), LB_ERR);
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageA(list, LB_GETSEL, 0, 0), 0);
  DestroyWindow(dlg);
}

TEST_F(ListControls, OwnerDrawnListAsksItsParentForTheHeightAndEachRow) {
  HWND dlg = Dialog("listbox", LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
  HWND list = GetDlgItem(dlg, 10);
  // A list with fixed row height asks once, at creation, before it has any rows. The assertion
  // also guards the indexing below.
  ASSERT_EQ(g_seen.measured.size(), 1u);
  EXPECT_EQ(g_seen.measured[0].CtlType, ODT_LISTBOX);
  EXPECT_EQ(g_seen.measured[0].CtlID, 10u);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0), 20);
  Add(list, LB_ADDSTRING, {"one", "two", "three"});
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  // Drawing caused by creation, adding and selecting is dropped here, so the three entries counted
  // next come from the one UpdateWindow.
  g_seen.drawn.clear();
  UpdateWindow(dlg);
  ASSERT_EQ(g_seen.drawn.size(), 3u);
  // With a height of 20 the rows start at 0, 20 and 40. Row 1 is the one set as current, so it
  // alone carries ODS_SELECTED.
  for (UINT i = 0; i < 3; ++i) {
    const DRAWITEMSTRUCT& d = g_seen.drawn[i];
    EXPECT_EQ(d.CtlType, ODT_LISTBOX);
    EXPECT_EQ(d.itemID, i);
    EXPECT_EQ(d.itemData, 100u + i);
    EXPECT_EQ(d.hwndItem, list);
    EXPECT_EQ(d.rcItem.top, static_cast<LONG>(20 * i));
    EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 20);
    EXPECT_EQ((d.itemState & ODS_SELECTED) != 0, i == 1);
  }
  test::SelectListItem(dlg, 10, 2);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2) << "rows are hit at the measured height";
  RECT r{};
  EXPECT_EQ(SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
  EXPECT_EQ(r.top, 40);
  DestroyWindow(dlg);
}

TEST_F(ListControls, ListWithRedrawingOffIsNotInvalidated) {
  HWND dlg = Dialog("listbox", 0);
  HWND list = GetDlgItem(dlg, 10);
  // Painting first empties the update region left by creation. Otherwise the check below would
  // find that old region, whatever redrawing does.
  UpdateWindow(dlg);
  SendMessageA(list, WM_SETREDRAW, FALSE_, 0);
  Add(list, LB_ADDSTRING, {"a", "b"});
  RECT r;
  EXPECT_FALSE(GetUpdateRect(list, &r, FALSE_));
  SendMessageA(list, WM_SETREDRAW, TRUE_, 0);
  // A row is added after redrawing is back on, so the test shows that changes invalidate again; it
  // does not settle whether WM_SETREDRAW itself does.
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("c"));
  EXPECT_TRUE(GetUpdateRect(list, &r, FALSE_));
  DestroyWindow(dlg);
}

TEST_F(ListControls, ComboBoxDropsItsListAndReportsTheChoice) {
  HWND dlg = Dialog("combobox", CBS_DROPDOWNLIST | CBS_SORT);
  HWND combo = GetDlgItem(dlg, 10);
  Add(combo, CB_ADDSTRING, {"pear", "Apple", "fig"});
  char text[16];
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "Apple") << "sorted without regard to case";
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  // A valid row is chosen first so that the failing call with row 9 has a selection to clear.
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR) << "a bad row clears the selection";
  g_seen.commands.clear();
  test::SelectListItem(dlg, 10, 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 1, 0), 102) << "the data word stays with its row";
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), 0) << "a choice closes the list";
  // The list reports its closing before the new choice, so a handler of CBN_SELCHANGE runs with
  // the list already closed.
  const std::vector<std::pair<int, WORD>> expected{{10, CBN_DROPDOWN}, {10, CBN_CLOSEUP}, {10, CBN_SELCHANGE}};
  EXPECT_EQ(g_seen.commands, expected);
  g_seen.commands.clear();
  // The selection starts at row 1 of 3. The first key moves it to row 2 and notifies; the second
  // finds no further row.
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2) << "the last row stays";
  EXPECT_EQ(g_seen.commands.size(), 1u) << "a step that stays on the last row tells nothing";
  // A start of -1 searches from the top. "ap" matches the beginning of "Apple" without regard to
  // case, which is row 0.
  EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ap")), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_SHOWDROPDOWN, TRUE_, 0), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
  SetFocus(dlg);
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), 0) << "losing the focus closes the list";
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  DestroyWindow(dlg);
}

TEST_F(ListControls, OwnerDrawnComboDrawsItsFieldAndDroppedRowsThroughItsParent) {
  // Set before the dialog exists, because the combo asks for the height during its creation.
  g_seen.height = 18;
  HWND dlg = Dialog("combobox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED);
  HWND combo = GetDlgItem(dlg, 10);
  ASSERT_FALSE(g_seen.measured.empty());
  EXPECT_EQ(g_seen.measured[0].CtlType, ODT_COMBOBOX);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), 18);
  Add(combo, CB_ADDSTRING, {"a", "b"});
  SendMessageA(combo, CB_SETCURSEL, 1, 0);
  g_seen.drawn.clear();
  UpdateWindow(dlg);
  // While the list is closed there is a single thing to draw, the field showing row 1.
  // ODS_COMBOBOXEDIT tells the parent it is the field and not a list row.
  ASSERT_EQ(g_seen.drawn.size(), 1u);
  EXPECT_EQ(g_seen.drawn[0].itemID, 1u);
  EXPECT_NE(g_seen.drawn[0].itemState & ODS_COMBOBOXEDIT, 0u) << "the field";
  g_seen.drawn.clear();
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE_, 0);
  RECT field;
  GetWindowRect(combo, &field);
  // Screen coordinates, four pixels in from the left and four below the field: inside the dropped
  // list if it opens directly underneath.
  const HWND dropped = WindowFromPoint(POINT{field.left + 4, field.bottom + 4});
  ASSERT_NE(dropped, 0u);
  EXPECT_EQ(GetWindowLongA(dropped, GWL_STYLE) & WS_POPUP, static_cast<LONG>(WS_POPUP)) << "the list drops below the field";
  // The dropped list is a pop-up window of its own, so it is updated by its own handle rather than
  // through the dialog.
  UpdateWindow(dropped);
  ASSERT_EQ(g_seen.drawn.size(), 2u);
  for (const DRAWITEMSTRUCT& d : g_seen.drawn) {
    EXPECT_EQ(d.CtlType, ODT_COMBOBOX);
    EXPECT_EQ(d.CtlID, 10u);
    EXPECT_EQ(d.hwndItem, combo) << "a dropped row reaches the dialog as the combo's";
    EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 18);
  }
  EXPECT_NE(g_seen.drawn[1].itemState & ODS_SELECTED, 0u);
  DestroyWindow(dlg);
  EXPECT_FALSE(IsWindow(dropped)) << "the dropped list goes with its combo";
}

TEST_F(ListControls, OwnerDrawnButtonAsksForItsWholeLookAndEachChange) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.cx = 100;
  t.cy = 60;
  // The plain button is there for contrast: it must paint without asking the parent, and it gives
  // the focus somewhere else to go.
  t.items = {{WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 5, 5, 40, 14, 9, "button", "plain"},
             {WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 5, 25, 40, 14, 11, "button", "drawn"}};
  HWND dlg = CreateDialogIndirectParamA(0, &t, owner_, Proc, 0);
  HWND button = GetDlgItem(dlg, 11);
  g_seen.drawn.clear();
  UpdateWindow(dlg);
  ASSERT_EQ(g_seen.drawn.size(), 1u) << "only the owner-drawn button asks";
  EXPECT_EQ(g_seen.drawn[0].CtlType, ODT_BUTTON);
  EXPECT_EQ(g_seen.drawn[0].itemAction, ODA_DRAWENTIRE);
  const struct {
    const char* what;
    UINT message;
    WPARAM wp;
    UINT action, state;
  } steps[] = {
      {"the press", WM_LBUTTONDOWN, MK_LBUTTON, ODA_SELECT, ODS_SELECTED | ODS_FOCUS},
      {"the release", WM_LBUTTONUP, 0, ODA_SELECT, ODS_FOCUS},
  };
  g_seen.drawn.clear();
  g_seen.commands.clear();
  // The focus is moved away first so that giving it to the drawn button is a real change. Several
  // draws may be logged by then, so the last one is examined.
  SetFocus(GetDlgItem(dlg, 9));
  SetFocus(button);
  ASSERT_FALSE(g_seen.drawn.empty());
  EXPECT_EQ(g_seen.drawn.back().itemAction, ODA_FOCUS);
  EXPECT_EQ(g_seen.drawn.back().itemState & ODS_FOCUS, ODS_FOCUS);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    g_seen.drawn.clear();
    SendMessageA(button, step.message, step.wp, MAKELPARAM(3, 3));
    ASSERT_EQ(g_seen.drawn.size(), 1u);
    EXPECT_EQ(g_seen.drawn[0].itemAction, step.action);
    // The mask ignores other state bits. The press shows selected and focused, the release focused
    // alone.
    EXPECT_EQ(g_seen.drawn[0].itemState & (ODS_SELECTED | ODS_FOCUS), step.state);
  }
  EXPECT_EQ(g_seen.commands, (std::vector<std::pair<int, WORD>>{{11, BN_CLICKED}})) << "it still clicks";
  g_seen.drawn.clear();
  SetFocus(GetDlgItem(dlg, 9));
  ASSERT_EQ(g_seen.drawn.size(), 1u);
  EXPECT_EQ(g_seen.drawn[0].itemState & ODS_FOCUS, 0u) << "the focus went";
  DestroyWindow(dlg);
}

}  // namespace
