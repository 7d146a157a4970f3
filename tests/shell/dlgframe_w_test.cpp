// The dialog framework as its type handlers see it: control notices turned into event kinds, Enter and the
// default push button, the other dialogs disabled or left alone, placement in the presentation window, the
// record and its caller's part, the order of the closing messages, the tool bar filled from its resource, and
// the program's modal dialogs listed while they are up. Then the bitmap buttons' press and release.
#include "shell/dlgframe_w.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "shell/bmpbutt_w.h"
#include "shell/winlist_w.h"
#include "tests/support/services_fake.h"

namespace {

// The event is copied as it stood when the handler was entered, so whatever the default handler
// writes into it afterwards does not show here. Pointers inside the copy are not followed.
struct Seen {
  int32_t message;
  DialogEvent event;
};
std::vector<Seen> g_seen;
// Answers by type and message; a message not named goes to the default handler.
std::map<std::pair<int, int32_t>, int32_t> g_answers;
// When false, a message without an entry in g_answers gets 0 and the default handler never runs,
// so a test must itself answer the messages whose 0 would stop the opening, kDlgFill and kDlgShow.
bool g_useDefault = true;

// The call is logged first, then answered. An entry in g_answers replaces the default handler
// altogether, so naming a message also turns off whatever the default would have done for it.
int32_t Handler(int32_t message, DialogEvent* e) {
  g_seen.push_back({message, *e});
  const auto it = g_answers.find({e->type, message});
  if (it != g_answers.end()) return it->second;
  return g_useDefault ? DefaultDialogHandler(message, e, 0) : 0;
}

plat::LRESULT PlainProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  return plat::DefWindowProcA(w, m, wp, lp);
}

// Controls that take the default position lie on top of each other. That does no harm here because
// the tests reach them by id and not by pointer position.
plat::DialogItemTemplate Item(const char* cls, plat::WORD id, plat::DWORD style, int16_t x = 4, int16_t y = 4) {
  plat::DialogItemTemplate t;
  t.class_name = cls;
  t.id = id;
  t.style = plat::WS_CHILD | plat::WS_VISIBLE | style;
  t.x = x;
  t.y = y;
  t.cx = 40;
  t.cy = 12;
  return t;
}

// A windoid dialog 100 x 50 dialog units with one control of each class the table names.
bool TestTemplate(int32_t, plat::DialogTemplate* out) {
  // The requested type is ignored: every dialog type gets this same layout, and the tests tell the
  // dialogs apart by the type in the event.
  plat::DialogTemplate t;
  t.style = plat::WS_POPUP | plat::WS_CAPTION;
  t.class_name = kWoidDialogClass;
  t.cx = 100;
  t.cy = 50;
  // Ids 1, 2 and 499 are plain push buttons while 7 is the default one, so a test can tell whether
  // Enter really looked for the default button or simply used id 1.
  t.items = {Item("button", 1, plat::BS_PUSHBUTTON),      Item("button", 2, plat::BS_PUSHBUTTON),
             Item("button", 7, plat::BS_DEFPUSHBUTTON),   Item("button", 8, plat::BS_AUTOCHECKBOX),
             Item("button", 499, plat::BS_PUSHBUTTON),    Item("edit", 20, 0),
             Item("sedit", 21, 0),                        Item("combobox", 22, 0),
             Item("listbox", 23, plat::LBS_NOTIFY),       Item("cusbit", 24, 0),
             Item("custbutt", 25, 0),                     Item(kBmpButtClass, 26, 0),
             Item("cussel", 27, 0),                       Item("mystery", 28, 0),
             Item("custtab", 29, 0)};
  *out = t;
  return true;
}

class DialogFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    WindowListFree();
    ASSERT_NE(WindowListInit(), 0);
    // The classes must exist before a dialog opens, since a control whose window class is not
    // registered cannot be created.
    for (const char* name : {"sedit", "combobox", "cusbit", "custbutt", "cussel", "mystery", "custtab", "FwMain"}) {
      plat::WNDCLASSA wc{};
      wc.lpfnWndProc = PlainProc;
      wc.cbWndExtra = 8;
      wc.lpszClassName = name;
      plat::RegisterClassA(&wc);
    }
    ASSERT_EQ(RegisterDialogClasses(), 1);
    ASSERT_EQ(RegisterBmpButtClass(0), 1);
    // The placement test counts on this size: 320 is the middle of 640 and 120 a quarter of 480.
    // The origin at 100, 50 keeps screen coordinates different from coordinates inside the window.
    main_ = plat::CreateWindowExA(0, "FwMain", "main", plat::WS_POPUP | plat::WS_VISIBLE, 100, 50, 640, 480, 0, 0, 0,
                                  nullptr);
    SetPresentationWindowHandle(main_);
    SetDialogTemplateSource(TestTemplate);
    // All types share one handler, so a test chooses behaviour through the type half of the
    // g_answers key. A test may still replace a single slot afterwards.
    for (int i = 0; i < kDialogTypeCount; ++i) DialogHandlers()[i] = Handler;
    g_seen.clear();
    g_answers.clear();
    g_useDefault = true;
  }
  void TearDown() override {
    // The handler table and the template source outlive the fixture, so both are emptied here and
    // the next test starts from nothing.
    for (int i = 0; i < kDialogTypeCount; ++i) DialogHandlers()[i] = nullptr;
    SetDialogTemplateSource(nullptr);
    WindowListFree();
    SetPresentationWindowHandle(0);
    plat::test::ClearResources();
    plat::test::ResetWindowSystem();
  }
  // Holds the messages of all dialogs in the order they came. With more than one dialog open, a
  // test has to filter g_seen by event.dialog instead.
  std::vector<int32_t> Messages() const {
    std::vector<int32_t> out;
    for (const Seen& s : g_seen) out.push_back(s.message);
    return out;
  }
  // Searches from the newest entry back and gives null when the message never came. The pointer
  // goes into g_seen, so it must be used before another message is logged or the vector is
  // cleared.
  const Seen* Last(int32_t message) const {
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }
  plat::HWND main_ = 0;
};

TEST_F(DialogFramework, ControlNoticesBecomeEventKinds) {
  g_useDefault = false;  // nothing closes the dialog
  // With the default handler off, filling and showing would be answered 0 and the opening would
  // fail, so both get 1. The answer 1 to kDlgLetCommand lets push buttons such as 499 through.
  g_answers[{100, kDlgFill}] = 1;
  g_answers[{100, kDlgShow}] = 1;
  g_answers[{100, kDlgLetCommand}] = 1;
  const plat::HWND d = OpenDialog(100, 0x55, nullptr, 0);
  ASSERT_NE(d, 0u);
  struct Case {
    int id;
    plat::WORD code;
    bool reaches;
    uint32_t item, kind;
  };
  // The control's class decides what a code means. Code 1 becomes kind 4 from the combo box 22 and
  // the list box 23, kind 2 from the custbutt 25, and kind 0 from the unlisted class 28.
  const Case cases[] = {
      {8, plat::BN_CLICKED, true, 8, 2},   // a check box clicks without asking 27
      {499, plat::BN_CLICKED, true, 1, 2},  // 499 counts as 1
      {20, 0x300, true, 20, 4},            {20, 0x100, true, 20, 5},  {20, 0x200, true, 20, 6},
      {21, 97, true, 21, 2},               {22, 1, true, 22, 4},      {22, 2, true, 22, 3},
      {23, 1, true, 23, 4},                {23, 2, true, 23, 3},      {23, 4, true, 23, 5},
      {23, 5, true, 23, 6},                {24, 1, true, 24, 4},      {24, 2, true, 24, 2},
      {24, 3, true, 24, 3},                {25, 1, true, 25, 2},      {25, 2, true, 25, 11},
      {25, 3, true, 25, 12},               {25, 4, true, 25, 10},     {26, 0, true, 26, 2},
      {28, 1, true, 28, 0},  // a class the table does not name: kind 0
      {20, 0x400, true, 20, 0},  // a notice the table does not name
  };
  for (const Case& c : cases) {
    // Without this, Last could find the message of the case before and hide a notice that never
    // arrived.
    g_seen.clear();
    // WM_COMMAND carries the control id in the low word and the notice code in the high word of
    // wParam, with the control's window in lParam.
    plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(static_cast<plat::WORD>(c.id), c.code),
                       static_cast<plat::LPARAM>(plat::GetDlgItem(d, c.id)));
    const Seen* s = Last(kDlgCommand);
    ASSERT_EQ(s != nullptr, c.reaches) << c.id << "/" << c.code;
    EXPECT_EQ(s->event.item, c.item) << c.id << "/" << c.code;
    EXPECT_EQ(s->event.kind, c.kind) << c.id << "/" << c.code;
    EXPECT_EQ(s->event.type, 100);
    EXPECT_EQ(s->event.parameter, 0x55u);
    EXPECT_EQ(s->event.dialog, d);
  }
  // The focus notices of edits and lists make the control the last focused one.
  DialogRecordView r;
  ASSERT_EQ(ReadDialogRecord(d, &r), 1);
  // Edit 20 gained the focus first (0x100) and list 23 later (code 4), so 23 is recorded. The
  // list's following code 5, a loss of focus, does not clear the record.
  EXPECT_EQ(r.lastFocus, plat::GetDlgItem(d, 23));
  CloseDialog(d, 0, 0);
}

TEST_F(DialogFramework, PushButtonsAndEnterAskMessage27First) {
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  ASSERT_NE(d, 0u);
  // The answer 0 refuses the command. The dialog was opened before this was set, so only the click
  // below is affected.
  g_answers[{100, kDlgLetCommand}] = 0;
  g_seen.clear();
  plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(2, plat::BN_CLICKED), static_cast<plat::LPARAM>(plat::GetDlgItem(d, 2)));
  EXPECT_EQ(Messages(), std::vector<int32_t>{kDlgLetCommand}) << "held back: no message 10";
  g_answers[{100, kDlgLetCommand}] = 1;
  // An entry of 0 also keeps the default handler away from the command, so the dialog stays open
  // for the second half of the test.
  g_answers[{100, kDlgCommand}] = 0;  // seen only
  // Enter without a control runs the default push button, whose id is not 1.
  g_seen.clear();
  // The id is 1, the code 0 and the control window 0. Both messages still report item 7, because
  // without a control the framework looks up the default push button instead of taking the id as
  // given.
  plat::SendMessageA(d, plat::WM_COMMAND, 1, 0);
  ASSERT_EQ(Messages(), (std::vector<int32_t>{kDlgLetCommand, kDlgCommand}));
  EXPECT_EQ(g_seen[0].event.item, 7u);
  EXPECT_EQ(g_seen[1].event.item, 7u);
  EXPECT_EQ(g_seen[1].event.kind, kDlgEventClick);
  // Enter through the dialog manager goes to the default push button as well.
  g_seen.clear();
  // The focus sits in an edit, not on a button, so the key has no button of its own to press and
  // the default one must be found.
  plat::SetFocus(plat::GetDlgItem(d, 20));
  plat::MSG key{};
  // The key message is built by hand and given straight to IsDialogMessageA, so no message loop is
  // needed.
  key.hwnd = plat::GetDlgItem(d, 20);
  key.message = plat::WM_KEYDOWN;
  key.wParam = plat::VK_RETURN;
  plat::IsDialogMessageA(d, &key);
  const Seen* s = Last(kDlgCommand);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->event.item, 7u);
  CloseDialog(d, 0, 0);
}

TEST_F(DialogFramework, OpeningDisablesOtherDialogsUnlessEitherStaysModeless) {
  // The answer belongs to type 101 alone; 100 and 102 keep the default handler's answer and
  // therefore take part in the disabling.
  g_answers[{101, kDlgModeless}] = kDlgStaysModeless;
  const plat::HWND a = OpenDialog(100, 0, nullptr, 0);
  const plat::HWND b = OpenDialog(101, 0, nullptr, 0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(plat::IsWindowEnabled(a)) << "101 answers 2: the others stay enabled";
  // Type 102 does not stay modeless, so its opening disables a. Dialog b is passed over because of
  // its own answer, whoever is opening.
  const plat::HWND c = OpenDialog(102, 0, nullptr, 0);
  ASSERT_NE(c, 0u);
  EXPECT_FALSE(plat::IsWindowEnabled(a));
  EXPECT_TRUE(plat::IsWindowEnabled(b)) << "a dialog answering 2 itself is never disabled";
  // The window list files a dialog under its type number, and the entry is gone once the dialog
  // closes.
  EXPECT_EQ(WindowListKindOf(c), 102);
  EXPECT_EQ(IsFrameworkDialog(c), 1);
  CloseDialog(c, 0, 0);
  // Closing c gives back what its opening took: a was disabled on c's account and is enabled
  // again.
  EXPECT_TRUE(plat::IsWindowEnabled(a));
  EXPECT_EQ(WindowListKindOf(c), 0);
  CloseDialog(b, 0, 0);
  CloseDialog(a, 0, 0);
}

TEST_F(DialogFramework, OpeningFillsInOrderAndBroadcasts) {
  const plat::HWND first = OpenDialog(100, 0, nullptr, 0);
  ASSERT_NE(first, 0u);
  // Only one dialog is open here, yet kDlgBroadcast is in the list: the new dialog hears of its
  // own opening. Placing comes before filling, and filling before showing.
  const std::vector<int32_t> opening{kDlgCreateWord, kDlgUserSize, kDlgModeless, kDlgBroadcast, kDlgChoosePlace,
                                     kDlgPlace, kDlgFill, kDlgToolBar, kDlgShow, kDlgShowDefault, kDlgShown,
                                     kDlgAfterShow};
  // Move, size and activate messages follow from window calls along the way, so they are left out
  // and only the framework's own sequence is compared.
  std::vector<int32_t> seen;
  for (int32_t m : Messages())
    if (m != kDlgMove && m != kDlgSize && m != kDlgActivate) seen.push_back(m);
  EXPECT_EQ(seen, opening);
  EXPECT_TRUE(plat::IsWindowVisible(first));
  g_seen.clear();
  const plat::HWND second = OpenDialog(101, 0, nullptr, 0);
  // The new dialog gets the broadcast as well, so the receiver is compared with first; finding
  // just any kDlgBroadcast would prove nothing about the dialog already open.
  bool told = false;
  for (const Seen& s : g_seen)
    if (s.message == kDlgBroadcast && s.event.dialog == first && s.event.word == kBroadcastOpened) told = true;
  EXPECT_TRUE(told) << "the open dialog hears of the new one";
  // Closing with Cancel: 3, then 9 and 4, then the others hear of it.
  g_seen.clear();
  // Item 2 is Cancel, which puts kDlgCancel in front of the usual closing messages.
  CloseDialog(second, 2, 1);
  std::vector<int32_t> closing;
  for (const Seen& s : g_seen)
    if (s.event.dialog == second && s.message != kDlgMove && s.message != kDlgActivate) closing.push_back(s.message);
  // The closing dialog is asked kDlgModeless once more at the end. No broadcast is in its list, so
  // the one checked next went to the dialog that stays open.
  EXPECT_EQ(closing, (std::vector<int32_t>{kDlgCancel, kDlgClose, kDlgClosing, kDlgModeless}));
  EXPECT_EQ(Last(kDlgBroadcast)->event.word, kBroadcastClosed);
  EXPECT_FALSE(plat::IsWindow(second));
  CloseDialog(first, 1, 1);
}

TEST_F(DialogFramework, FailuresShowAlert9AndLeaveNothingOpen) {
  // A handler that asks for a creation word and gives none fails the creation; one that cannot fill is closed.
  struct Case {
    // Each case spoils one step and leaves the rest to the default handler. For kDlgCreateWord the
    // failing answer is 1, which promises a word the event does not hold; for the other two it is
    // 0.
    int32_t message;
    int32_t answer;
  } cases[] = {{kDlgCreateWord, 1}, {kDlgFill, 0}, {kDlgShow, 0}};
  for (const Case& c : cases) {
    g_answers.clear();
    g_answers[{100, c.message}] = c.answer;
    // The alerts shown are counted afresh for each case, so the size of 1 below belongs to this
    // failure alone.
    plat::test::ResetDialogs();
    EXPECT_EQ(OpenDialog(100, 0, nullptr, 0), 0u) << c.message;
    ASSERT_EQ(plat::test::ShownDialogs().size(), 1u) << "the alert";
    // A dialog that failed halfway must also have left the window list, or later searches would
    // find a window that no longer exists.
    EXPECT_EQ(WindowListFindByKind(100), 0u);
  }
}

TEST_F(DialogFramework, TheRecordKeepsTheCallersPart) {
  g_useDefault = false;
  g_answers[{100, kDlgFill}] = 1;
  g_answers[{100, kDlgShow}] = 1;
  // The answer to kDlgUserSize is a count of bytes. The 24 given here comes back as userSize and
  // is the length of the caller's part read below.
  g_answers[{100, kDlgUserSize}] = 24;
  // RunDialog takes one argument more than the OpenDialog calls in these tests; the 0x1234 ends up
  // in the record as option.
  const plat::HWND d = RunDialog(100, 0x77, nullptr, 0x1234, 0);
  ASSERT_NE(d, 0u);
  DialogRecordView r;
  ASSERT_EQ(ReadDialogRecord(d, &r), 1);
  EXPECT_EQ(r.type, 100);
  EXPECT_EQ(r.parameter, 0x77u);
  EXPECT_EQ(r.option, 0x1234u);
  EXPECT_EQ(r.userSize, 24u);
  EXPECT_NE(r.block, 0u) << "a property block for the handler";
  auto* user = static_cast<uint8_t*>(DialogUserData(d));
  ASSERT_NE(user, nullptr);
  // The caller's part starts out as zeros, so a handler can rely on its fields before it has set
  // them.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(user[i], 0);
  // A window that is not a framework dialog gives null and not a pointer into unrelated memory.
  EXPECT_EQ(DialogUserData(main_), nullptr);
  CloseDialog(d, 0, 0);
}

TEST_F(DialogFramework, PlacementKeepsTheDialogInThePresentationWindow) {
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  ASSERT_NE(d, 0u);
  plat::RECT r;
  GetWindowRectInMain(d, &r);
  // The template is in dialog units, so the size in pixels is measured and not assumed. The
  // expected positions are worked out from it.
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // Message 1: the centre at the middle across and a quarter down.
  EXPECT_EQ(r.left, 320 - w / 2);
  EXPECT_EQ(r.top, 120 - h / 2);
  struct Case {
    // The point is the wanted top left corner. It is kept if the dialog fits, otherwise moved just
    // far enough: were w 200, an x of 630 would become 640 - 200 = 440, and -50 becomes 0.
    int32_t x, y, left, top;
  } cases[] = {{10, 20, 10, 20}, {630, 470, 640 - w, 480 - h}, {-50, -9, 0, 0}};
  for (const Case& c : cases) {
    DialogEvent e;
    e.x = c.x;
    e.y = c.y;
    // The shared handler passes this on to the default handler, which does the moving, so the test
    // covers the default placement.
    SendDialogMessage(d, kDlgPlace, &e);
    GetWindowRectInMain(d, &r);
    EXPECT_EQ(r.left, c.left) << c.x;
    EXPECT_EQ(r.top, c.top) << c.y;
  }
  // A given point goes through message 0.
  const plat::POINT at{30, 40};
  // With a point given, its corner is used as it is, in coordinates of the presentation window,
  // and the centring of the first dialog does not apply.
  const plat::HWND placed = OpenDialog(101, 0, &at, 0);
  GetWindowRectInMain(placed, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  CloseDialog(placed, 0, 0);
  CloseDialog(d, 0, 0);
}

TEST_F(DialogFramework, TheCloseBoxAndTheDefaultCommands) {
  g_answers[{100, kDlgClosing}] = 0;
  // Item 1 closes without Cancel, item 2 with it.
  for (int item : {1, 2}) {
    // Each round needs a new dialog because the command of the round before destroyed the old one.
    const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
    g_seen.clear();
    plat::SendMessageA(d, plat::WM_COMMAND, plat::MAKEWPARAM(static_cast<plat::WORD>(item), plat::BN_CLICKED),
                       static_cast<plat::LPARAM>(plat::GetDlgItem(d, item)));
    EXPECT_FALSE(plat::IsWindow(d)) << item;
    EXPECT_EQ(Last(kDlgCancel) != nullptr, item == 2) << item;
  }
  // The close box: OK while item 1 or 499 is enabled, else Cancel.
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  // Both ids that count as OK have to be disabled. With only 1 disabled, 499 would still stand for
  // it and the close box would not turn into Cancel.
  EnableDialogItem(d, 1, 0);
  EnableDialogItem(d, 499, 0);
  g_seen.clear();
  plat::SendMessageA(d, plat::WM_CLOSE, 0, 0);
  EXPECT_FALSE(plat::IsWindow(d));
  EXPECT_NE(Last(kDlgCancel), nullptr);
}

TEST_F(DialogFramework, ListHelpersCountFromOne) {
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  // The result is the new row's number counted from 1, which leaves 0 free to mean that the item
  // does not exist.
  EXPECT_EQ(AddListItem(d, 23, "first", 0xA1), 1);
  EXPECT_EQ(AddListItem(d, 23, "second", 0xB2), 2);
  EXPECT_EQ(AddListItem(d, 99, "missing", 1), 0);
  EXPECT_EQ(GetListItemData(d, 23, 2), 0xB2u);
  // With two rows, 3 lies past the end and 0 before the start. Both give 0, so a caller that
  // stores 0 as data cannot tell it from a missing row.
  EXPECT_EQ(GetListItemData(d, 23, 3), 0u);
  EXPECT_EQ(GetListItemData(d, 23, 0), 0u);
  EXPECT_EQ(GetListSelection(d, 23), 0);
  SetListSelection(d, 23, 2);
  EXPECT_EQ(GetListSelection(d, 23), 2);
  ClearList(d, 23);
  EXPECT_EQ(GetListSelection(d, 23), 0);
  EXPECT_EQ(GetDefaultButtonId(d), 7);
  SetDialogItemText(d, 20, "abc");
  char text[8];
  EXPECT_EQ(GetDialogItemText(d, 20, text, sizeof text), 3);
  EXPECT_STREQ(text, "abc");
  // A missing item gives length 0 and also writes an empty string, so the "abc" from the call
  // before does not stay in the buffer.
  EXPECT_EQ(GetDialogItemText(d, 99, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // The rectangle is left unset on purpose: the check holds only if the call writes an empty one
  // even when the item is missing.
  plat::RECT r;
  GetDialogItemRect(d, 99, &r);
  EXPECT_TRUE(plat::IsRectEmpty(&r));
  EXPECT_EQ(GetDialogItemOrigin(d, 99), 0u);
  CloseDialog(d, 0, 0);
}

// Owner-drawn lists: the handler sees the row height asked (kind 8) and each row drawn (kind 9) with its text.
struct Drawn {
  // The fields are copied out of the DialogDrawItem during the call, so they can be compared after
  // the handler has returned.
  uint32_t item;
  int32_t row;
  bool selected;
  uint32_t data;
  std::string text;
  uint32_t kind = kDlgEventDraw;
  bool focus = false;
};
std::vector<Drawn> g_drawn;
std::vector<uint32_t> g_measured;
// Nothing here goes into g_seen, so a test using this handler reads g_drawn and g_measured. The 21
// returned for a measure request is the row height the list must take over.
int32_t DrawingHandler(int32_t message, DialogEvent* e) {
  if (message == kDlgCommand && e->kind == kDlgEventMeasure) {
    g_measured.push_back(e->item);
    return 21;
  }
  // Kinds 5 and 6 also come from ordinary edits and lists as plain notices. Without drawing data
  // they fall through to the default handler, and a null pointer is never read.
  if (message == kDlgCommand && e->data &&
      (e->kind == kDlgEventDraw || e->kind == kDlgEventFocus || e->kind == kDlgEventUnfocus)) {
    const auto* d = static_cast<const DialogDrawItem*>(e->data);
    g_drawn.push_back({e->item, d->row, d->selected, d->data, d->text, e->kind, d->focus});
    return 0;
  }
  return DefaultDialogHandler(message, e, 0);
}
bool OwnerDrawTemplate(int32_t, plat::DialogTemplate* out) {
  plat::DialogTemplate t;
  t.style = plat::WS_POPUP | plat::WS_CAPTION;
  t.class_name = kWoidDialogClass;
  t.cx = 120;
  t.cy = 90;
  // LBS_HASSTRINGS makes an owner-drawn list keep its strings, which is what lets the handler
  // receive each row's text. The second list is not owner-drawn and must cause no measuring or
  // drawing calls.
  plat::DialogItemTemplate list = Item("listbox", 4, plat::LBS_NOTIFY | plat::LBS_OWNERDRAWFIXED | plat::LBS_HASSTRINGS);
  list.cy = 60;
  plat::DialogItemTemplate multi = Item("listbox", 6, plat::LBS_EXTENDEDSEL, 60, 4);
  multi.cy = 60;
  t.items = {list, multi, Item("button", 8, plat::BS_OWNERDRAW | plat::WS_TABSTOP, 4, 70)};
  *out = t;
  return true;
}

TEST_F(DialogFramework, OwnerDrawnRowsAndMultipleSelectionReachTheHandler) {
  SetDialogTemplateSource(OwnerDrawTemplate);
  // Type 100 is the first slot of the table, so this replaces its handler alone. It must be done
  // before the opening, because the list asks for its row height while it is being created.
  DialogHandlers()[0] = DrawingHandler;
  g_drawn.clear();
  g_measured.clear();
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(g_measured, std::vector<uint32_t>{4}) << "only the owner-drawn list asks";
  EXPECT_EQ(plat::SendDlgItemMessageA(d, 4, plat::LB_GETITEMHEIGHT, 0, 0), 21) << "the answer is the row height";
  const std::string longText(300, 'x');
  AddListItem(d, 4, "alpha", 0xA1);
  AddListItem(d, 4, longText.c_str(), 0xB2);
  // The helpers count rows from 1 and the drawing data from 0, so selecting 2 here shows up below
  // as the entry with index 1.
  SetListSelection(d, 4, 2);
  // Anything drawn while rows were added is dropped. UpdateWindow then forces the pending paint at
  // once, so exactly one drawing of each row is left to compare.
  g_drawn.clear();
  plat::UpdateWindow(d);
  g_drawn.erase(std::remove_if(g_drawn.begin(), g_drawn.end(), [](const Drawn& x) { return x.item != 4; }), g_drawn.end());
  ASSERT_EQ(g_drawn.size(), 2u);
  EXPECT_EQ(g_drawn[0].item, 4u);
  EXPECT_EQ(g_drawn[0].row, 0);
  EXPECT_EQ(g_drawn[0].text, "alpha");
  EXPECT_EQ(g_drawn[0].data, 0xA1u);
  EXPECT_FALSE(g_drawn[0].selected);
  EXPECT_TRUE(g_drawn[1].selected);
  EXPECT_EQ(g_drawn[1].text, longText.substr(0, 255)) << "a row's text is cut to 255 characters";

  // A multiple-selection list with one row selected answers that row; with two, the caret row stays the answer
  // of LB_GETCURSEL while the count says two.
  for (const char* s : {"a", "b", "c"}) AddListItem(d, 6, s, 0);
  // SelectListItem counts from 0, so its 2 is the third row and GetListSelection answers 3.
  plat::test::SelectListItem(d, 6, 2);
  EXPECT_EQ(GetListSelectionCount(d, 6), 1);
  EXPECT_EQ(GetListSelection(d, 6), 3);
  // The Control key adds row 0 to the selection and leaves row 2 selected, which makes the count
  // 2.
  plat::test::SelectListItem(d, 6, 0, plat::MK_CONTROL);
  EXPECT_EQ(GetListSelectionCount(d, 6), 2);

  // An owner-drawn button: its whole look is kind 9, the focus coming and going kinds 5 and 6.
  g_drawn.clear();
  // The first call gives the button the focus and the second takes it away, which yields one event
  // of each kind.
  plat::SetFocus(plat::GetDlgItem(d, 8));
  plat::SetFocus(plat::GetDlgItem(d, 4));
  std::vector<std::pair<uint32_t, bool>> kinds;
  for (const Drawn& x : g_drawn)
    if (x.item == 8) kinds.emplace_back(x.kind, x.focus);
  // A change of focus alone brings no kDlgEventDraw, and the focus flag in the drawing data agrees
  // with the direction of the change.
  const std::vector<std::pair<uint32_t, bool>> expected{{kDlgEventFocus, true}, {kDlgEventUnfocus, false}};
  EXPECT_EQ(kinds, expected);
  CloseDialog(d, 0, 0);
}

// The tool bar stand-in records what it is given.
std::vector<std::pair<plat::WPARAM, plat::LPARAM>> g_bar;
plat::LRESULT ToolBarProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  if (m == 1028 || m == 1031) {
    // For 1028 its wParam is kept; for 1031 the message number takes its place, so one list shows
    // both the values and where the closing message came.
    g_bar.emplace_back(m == 1028 ? wp : 1031, lp);
    // An answer no other path of the tool bar test gives, so it can be recognised when
    // SendDialogMessage returns it.
    return 5;
  }
  return plat::DefWindowProcA(w, m, wp, lp);
}
bool ToolBarTemplate(int32_t id, plat::DialogTemplate* out) {
  // The ordinary controls stay and the bar is added as item kToolBarItem, so the default item 7
  // named in the resource exists.
  TestTemplate(id, out);
  out->items.push_back(Item("FwToolBar", kToolBarItem, 0));
  return true;
}

TEST_F(DialogFramework, TheToolBarComesFromResourceType266) {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = ToolBarProc;
  wc.lpszClassName = "FwToolBar";
  plat::RegisterClassA(&wc);
  SetDialogTemplateSource(ToolBarTemplate);
  // The bytes are 16-bit words, low byte first: the default item 7, the count 3, then the values.
  // 0xFE 0xFF is 0xFFFE, which as a signed word is -2.
  const uint8_t bar[] = {7, 0, 3, 0, 4, 0, 0xFE, 0xFF, 9, 0};  // default 7; values 4, -2, 9
  plat::test::AddResource(kToolBarResourceType, 40, bar, sizeof bar);
  const plat::HWND d = OpenDialog(100, 0, nullptr, 0);
  ASSERT_NE(d, 0u);
  // Opening the dialog already sends kDlgToolBar once, so both logs are emptied and only the
  // explicit message below is compared.
  g_bar.clear();
  g_seen.clear();
  DialogEvent e;
  // The event's value is the id of the resource to load; 40 was added above and 41 does not exist.
  e.value = 40;
  EXPECT_EQ(SendDialogMessage(d, kDlgToolBar, &e), 5) << "the last answer";
  // The sign of a value moves into wParam and its size into lParam: 4 gives 1 and 4, -2 gives 0
  // and 2. The 1031 message comes once, after the last value.
  const std::vector<std::pair<plat::WPARAM, plat::LPARAM>> want{{1, 4}, {0, 2}, {1, 9}, {1031, 0}};
  EXPECT_EQ(g_bar, want);
  const Seen* s = Last(kDlgCommand);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->event.item, 7u) << "the resource's default item, notice 1";
  e = DialogEvent{};
  e.value = 41;
  EXPECT_EQ(SendDialogMessage(d, kDlgToolBar, &e), 0) << "no such resource";
  CloseDialog(d, 0, 0);
  SetDialogTemplateSource(TestTemplate);
  // The resource is still there but this template has no bar, so the answer is 1, distinct from
  // the 0 for a missing resource.
  const plat::HWND plain = OpenDialog(100, 0, nullptr, 0);
  e = DialogEvent{};
  e.value = 40;
  EXPECT_EQ(SendDialogMessage(plain, kDlgToolBar, &e), 1) << "no item 500";
  CloseDialog(plain, 0, 0);
}

TEST_F(DialogFramework, ModalDialogsAreListedWhileUp) {
  std::pair<uint16_t, uint32_t> listed{};
  // RunModalDialog returns only after the dialog has ended, so the look at the window list has to
  // be queued beforehand and run while the dialog is up.
  plat::test::QueueDialogAnswer([&](plat::HWND dialog) {
    listed = {WindowListKindOf(dialog), WindowListOwnerOf(dialog)};
    plat::EndDialog(dialog, 3);
  });
  const DialogProc proc = [](plat::HWND d, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
    // Every message goes to the window list's procedure as well, including the first and last
    // ones, so the list can follow the dialog's life.
    WindowListDialogProc(d, m, wp, lp);
    return m == plat::WM_INITDIALOG ? 1 : 0;
  };
  // The 3 is the value given to EndDialog. A template that cannot be found gives -1 instead.
  EXPECT_EQ(RunModalDialog(229, 0, proc, 0x4242), 3);
  EXPECT_EQ(listed.first, 229);
  EXPECT_EQ(listed.second, 0x4242u);
  EXPECT_EQ(WindowListFindByKind(229), 0u) << "gone with the dialog";
  EXPECT_EQ(RunModalDialog(4321, 0, proc, 0), -1) << "no such template";
}

// ---- BmpButt ----

std::vector<plat::HWND> g_commands;
plat::LRESULT ParentProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  // The button's window from lParam is all that is kept, which is enough to count the notices and
  // see who sent them.
  if (m == plat::WM_COMMAND) g_commands.push_back(static_cast<plat::HWND>(lp));
  return plat::DefWindowProcA(w, m, wp, lp);
}

class BitmapButton : public DialogFramework {
 protected:
  void SetUp() override {
    // The base must go first: it registers the button class and creates main_, the parent of the
    // window made below.
    DialogFramework::SetUp();
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "BbParent";
    plat::RegisterClassA(&wc);
    parent_ = plat::CreateWindowExA(0, "BbParent", "", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, 300, 100, main_, 0, 0,
                                    nullptr);
    g_commands.clear();
  }
  plat::HWND Button(plat::DWORD style, int x, plat::DWORD group = 0) {
    // The id is taken from the position, so buttons at different x get different ids, and the one
    // added keeps it from being 0.
    return plat::CreateWindowExA(0, kBmpButtClass, "B", plat::WS_CHILD | plat::WS_VISIBLE | style | group, x, 0, 40, 20,
                                 parent_, static_cast<plat::HMENU>(x + 1), 0, nullptr);
  }
  // Buttons post their notice instead of sending it, so the parent sees nothing until the queue
  // has been emptied here.
  void Pump() {
    plat::MSG m;
    while (plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessageA(&m);
  }
  static plat::LPARAM At(int x, int y) { return plat::MAKELPARAM(static_cast<plat::WORD>(x), static_cast<plat::WORD>(y)); }
  plat::HWND parent_ = 0;
};

TEST_F(BitmapButton, ToggleRadioAndPlainPostAtTheirOwnMoments) {
  // The three styles differ in when they post and in whether they stay down. Each posts exactly
  // once in a full click: 1 + 0 for a toggle, 0 + 1 for the other two.
  struct Case {
    plat::DWORD style;
    bool postsAtPress;
    bool downAfterRelease;
    bool postsAtRelease;
  } cases[] = {
      {kBmpButtToggle, true, true, false},
      {kBmpButtRadio, false, false, true},
      {0, false, false, true},
  };
  int x = 0;
  for (const Case& c : cases) {
    // Every button starts a group of its own, so pressing one cannot raise a button left from an
    // earlier round.
    const plat::HWND b = Button(c.style, x += 50, plat::WS_GROUP);
    g_commands.clear();
    plat::SendMessageA(b, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(5, 5));
    Pump();
    EXPECT_EQ(g_commands.size(), c.postsAtPress ? 1u : 0u) << c.style;
    // While the mouse button is held, all three styles count as down; they part ways at the
    // release.
    EXPECT_EQ(plat::SendMessageA(b, plat::BM_GETCHECK, 0, 0), 1) << c.style;
    plat::SendMessageA(b, plat::WM_LBUTTONUP, 0, At(5, 5));
    Pump();
    EXPECT_EQ(g_commands.size(), (c.postsAtPress ? 1u : 0u) + (c.postsAtRelease ? 1u : 0u)) << c.style;
    EXPECT_EQ(plat::SendMessageA(b, kBmpButtGetState, 0, 0), c.downAfterRelease ? 1 : 0) << c.style;
    if (!g_commands.empty()) {
      EXPECT_EQ(g_commands.back(), b);
    }
  }
  // A plain button released outside goes up and posts nothing.
  const plat::HWND plain = Button(0, 250, plat::WS_GROUP);
  g_commands.clear();
  plat::SendMessageA(plain, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(5, 5));
  // The button is 40 wide, so x = 90 lies outside it. The move has to come before the release, as
  // it is what raises the button.
  plat::SendMessageA(plain, plat::WM_MOUSEMOVE, plat::MK_LBUTTON, At(90, 5));
  EXPECT_EQ(plat::SendMessageA(plain, plat::BM_GETCHECK, 0, 0), 0) << "follows the pointer out";
  plat::SendMessageA(plain, plat::WM_LBUTTONUP, 0, At(90, 5));
  Pump();
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(BitmapButton, APressRaisesTheRestOfItsGroup) {
  const plat::HWND a = Button(kBmpButtToggle, 0, plat::WS_GROUP);
  // Without WS_GROUP, b joins the group a began. The order of creation matters, since a group runs
  // until the next window that has WS_GROUP.
  const plat::HWND b = Button(kBmpButtToggle, 50);
  const plat::HWND other = Button(kBmpButtToggle, 100, plat::WS_GROUP);
  plat::SendMessageA(a, plat::BM_SETCHECK, 1, 0);
  plat::SendMessageA(other, plat::BM_SETCHECK, 1, 0);
  plat::SendMessageA(b, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(5, 5));
  EXPECT_EQ(plat::SendMessageA(a, plat::BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(plat::SendMessageA(b, plat::BM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(plat::SendMessageA(other, plat::BM_GETCHECK, 0, 0), 1) << "another group";
  // Inert buttons ignore the mouse.
  const plat::HWND inert = Button(kBmpButtInert, 150, plat::WS_GROUP);
  // The answer 1 marks the press as refused, and the check state read next shows that nothing went
  // down.
  EXPECT_EQ(plat::SendMessageA(inert, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, At(1, 1)), 1);
  EXPECT_EQ(plat::SendMessageA(inert, plat::BM_GETCHECK, 0, 0), 0);
}

}  // namespace
