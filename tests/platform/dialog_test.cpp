/*
 * Runs dialog boxes headless and checks their layout, keyboard handling, controls, binary
 * templates and painting. A test queues answers (a function, a button or a key) and then starts a
 * modal box; the answers are used in order while the box's own message loop runs, and the call
 * returns what EndDialog was given. Checks inside a queued function see the live box, those after
 * the call see the result and the record in ShownDialogs. Window system, resources and virtual
 * clock are shared, and the Dialog fixture resets them.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "tests/support/msglog.h"

using namespace plat;

namespace {

// A box shaped like the program's alert box: an icon, a text and three push buttons, 8-point font.
DialogTemplate AlertBox() {
  // Item fields after the style and a zero are x, y, width and height in dialog units, then the
  // id. The text has id 100 and the buttons 1 to 3, the numbers AlertProc works with.
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.cx = 215;
  t.cy = 83;
  t.title = "Pelorvanta";
  t.point_size = 8;
  t.face = "Helv";
  t.items = {
      {WS_VISIBLE | SS_ICON, 0, 10, 9, 18, 20, 101, "static", ""},
      {WS_VISIBLE | SS_NOPREFIX, 0, 38, 8, 172, 48, 100, "static", ""},
      {WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 29, 63, 42, 14, 1, "button", "1"},
      {WS_VISIBLE | WS_TABSTOP, 0, 86, 63, 42, 14, 2, "button", "2"},
      {WS_VISIBLE | WS_TABSTOP, 0, 143, 63, 42, 14, 3, "button", "3"},
  };
  return t;
}

// An empty label hides its button. Nothing is copied here, so the strings must last until the box
// has ended.
struct AlertArgs {
  const char* text;
  const char* labels[3];
};

// Ends with the button's number; button 2 (also Esc) only while it is shown.
INT_PTR AlertProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // TRUE asks the dialog manager to place the focus, which is why a box starts on its first usable
  // button.
  if (msg == WM_INITDIALOG) {
    auto* a = reinterpret_cast<const AlertArgs*>(lp);
    SetDlgItemTextA(dlg, 100, a->text);
    for (int i = 0; i < 3; ++i) {
      SetDlgItemTextA(dlg, i + 1, a->labels[i]);
      if (!*a->labels[i]) ShowWindow(GetDlgItem(dlg, i + 1), SW_HIDE);
    }
    return TRUE_;
  }
  if (msg == WM_COMMAND) {
    int id = LOWORD(wp);
    // Esc arrives as command 2 even when button 2 is hidden, so its visibility is checked;
    // otherwise Esc would end a box that offers no such choice.
    if (id == 1 || id == 3 || (id == 2 && IsWindowVisible(GetDlgItem(dlg, 2)))) EndDialog(dlg, id);
    return TRUE_;
  }
  return FALSE_;
}

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::ResetWindowSystem();
    q7test::MsgLog::Get().Reset();
    // The owner is a real visible window because the tests check that it is disabled during a box
    // and active again afterwards.
    q7test::RegisterLoggingClass("Owner");
    owner_ = CreateWindowExA(0, "Owner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, 0, 0, 0, nullptr);
  }
  void TearDown() override {
    test::ResetWindowSystem();
    test::ClearResources();
    test::UseVirtualClock(false);
  }
  // Passing addresses of t and args is fine as the call is modal: both outlive the box.
  INT_PTR Run(const AlertArgs& args) {
    DialogTemplate t = AlertBox();
    return DialogBoxIndirectParamA(0, &t, owner_, AlertProc, reinterpret_cast<LPARAM>(&args));
  }
  HWND owner_ = 0;
};

TEST_F(Dialog, GeometryFollowsTheTemplateFontsBaseUnits) {
  // These units are for the system font. The box itself is measured with the font named in its
  // template.
  EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
  test::QueueDialogAnswer([](HWND dlg) {
    RECT r{29, 63, 29 + 42, 63 + 14};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    // 8-point sans serif: 6 x 13 pixels per 4 x 8 dialog units, rounded.
    EXPECT_EQ(r.left, 44);
    // 29 * 6 / 4 = 43.5 goes up to 44, 63 * 13 / 8 = 102.375 down to 102, and the height 14 * 13 /
    // 8 = 22.75 up to 23.
    EXPECT_EQ(r.top, 102);
    EXPECT_EQ(r.right - r.left, 63);
    EXPECT_EQ(r.bottom - r.top, 23);
    RECT c;
    GetClientRect(dlg, &c);
    // 215 * 6 / 4 = 322.5 becomes 323, and 83 * 13 / 8 = 134.875 becomes 135. The template sizes
    // the client area; frame and caption come on top.
    EXPECT_EQ(c.right, 323);
    EXPECT_EQ(c.bottom, 135);
    RECT w;
    GetWindowRect(dlg, &w);
    EXPECT_EQ(w.right - w.left, 323 + 2 * 3) << "a modal frame of 3 on each side";
    // Frame above and below, plus 19 for the caption.
    EXPECT_EQ(w.bottom - w.top, 135 + 2 * 3 + 19);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1) << "WM_INITDIALOG gave TRUE: the first tab stop has the focus";
    EXPECT_FALSE(IsWindowEnabled(GetParent(dlg))) << "the owner is disabled while the box is up";
    test::ClickDlgItem(dlg, 3);
  });
  AlertArgs args{"Text", {"Yes", "No", "Later"}};
  EXPECT_EQ(Run(args), 3);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(GetActiveWindow(), owner_) << "activation returns to the owner";
  ASSERT_EQ(test::ShownDialogs().size(), 1u);
  // The record outlives the window, as the last check shows. Its controls follow the template's
  // order: 0 is the icon, 1 the text, 2 to 4 the buttons, so controls[3] is button 2.
  const test::ShownDialog& shown = test::ShownDialogs()[0];
  EXPECT_EQ(shown.title, "Pelorvanta");
  EXPECT_EQ(shown.result, 3);
  ASSERT_EQ(shown.controls.size(), 5u);
  EXPECT_EQ(shown.controls[1].text, "Text");
  EXPECT_EQ(shown.controls[3].text, "No");
  EXPECT_EQ(shown.controls[2].rect.left, 44);
  EXPECT_FALSE(IsWindow(shown.hwnd));
}

// A runtime under a channel has a source to wait on, but nobody to answer a box no screen shows.
TEST_F(Dialog, HeadlessBoxUnderAChannelTakesItsDefaultInsteadOfWaiting) {
  // Nothing is ever written to the pipe, so its read end never becomes ready and waiting on it
  // would never end.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Static so that the lambda below can use it without a capture.
  static int quiet_fd;
  quiet_fd = fds[0];
  detail::WaitSource source;
  source.descriptors = [](std::vector<int>* out) { out->push_back(quiet_fd); };
  source.serve = [] { return false; };
  const int id = detail::AddWaitSource(source);
  AlertArgs args{"The file cannot be opened.", {"OK", "", ""}};
  // With no screen to show it, the box's title and text are echoed to stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run(args), 1);
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_NE(echoed.find("[Pelorvanta] The file cannot be opened."), std::string::npos) << echoed;
  // Unregistered before its descriptor is closed, so that no later wait includes a dead one.
  detail::RemoveWaitSource(id);
  close(fds[0]);
  close(fds[1]);
}

// Each script only queues input; the box started by Run then consumes it.
TEST_F(Dialog, AnsweredByButtonsKeysAndMnemonics) {
  struct Case {
    const char* what;
    AlertArgs args;
    std::function<void()> script;
    INT_PTR result;
  };
  const Case cases[] = {
      {"click button 2", {"t", {"A", "B", "C"}}, [] { test::QueueDialogButton(2); }, 2},
      {"Enter presses the default button", {"t", {"A", "B", "C"}}, [] { test::QueueDialogKey(VK_RETURN); }, 1},
      {"unscripted: Enter as a user would", {"t", {"Continue", "", ""}}, [] {}, 1},
      {"Esc is button 2", {"t", {"A", "B", "C"}}, [] { test::QueueDialogKey(VK_ESCAPE); }, 2},
      {"Esc does nothing without button 2",
       {"t", {"Continue", "", ""}},
       [] {
         // Esc is used up without ending the box, so the click after it decides the result: 1,
         // where a working Esc would have given 2.
         test::QueueDialogKey(VK_ESCAPE);
         test::QueueDialogButton(1);
       },
       1},
      {"Alt and a mnemonic", {"t", {"Continue", "&Quit", ""}}, [] { test::QueueDialogKey('Q', true); }, 2},
      {"Tab then Space", {"t", {"A", "B", "C"}},
       [] {
         // The focus starts on button 1. Tab moves it to button 2 and Space presses the button
         // that has it.
         test::QueueDialogKey(VK_TAB);
         test::QueueDialogKey(VK_SPACE);
       },
       2},
      {"a hidden button cannot be clicked",
       {"t", {"A", "", "C"}},
       [] {
         test::QueueDialogButton(2);  // lands on the dialog's face
         test::QueueDialogButton(3);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops answers the case before may have left over, which would otherwise go to this box.
    test::ResetDialogs();
    c.script();
    EXPECT_EQ(Run(c.args), c.result);
  }
}

TEST_F(Dialog, TabOrderFollowsTheWindowOrder) {
  test::QueueDialogAnswer([](HWND dlg) {
    HWND b1 = GetDlgItem(dlg, 1), b2 = GetDlgItem(dlg, 2), b3 = GetDlgItem(dlg, 3);
    EXPECT_EQ(GetNextDlgTabItem(dlg, b1, FALSE_), b2);
    EXPECT_EQ(GetNextDlgTabItem(dlg, b3, FALSE_), b1) << "the order wraps";
    EXPECT_EQ(GetNextDlgTabItem(dlg, b1, TRUE_), b3);
    // Bringing buttons to the top of the window order puts them first in the tab order.
    SetWindowPos(b2, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // b3 is raised last, so the order is now b3, b2, then b1.
    SetWindowPos(b3, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // With no starting control the search gives the first tab stop.
    EXPECT_EQ(GetNextDlgTabItem(dlg, 0, FALSE_), b3);
    EXPECT_EQ(GetNextDlgTabItem(dlg, b3, FALSE_), b2);
    EXPECT_EQ(GetNextDlgTabItem(dlg, b2, FALSE_), b1);
    // Changes which button Enter stands for, without moving the focus.
    SendMessageA(dlg, DM_SETDEFID, 3, 0);
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(3, DC_HASDEFID));
    // The focus goes to the static text because a focused push button would take Enter for itself.
    SetFocus(GetDlgItem(dlg, 100));
  });
  // Queued second, so it runs once the function above has set the default button and the focus.
  test::QueueDialogKey(VK_RETURN);
  AlertArgs args{"t", {"A", "B", "C"}};
  EXPECT_EQ(Run(args), 3) << "Enter on a non-button presses the new default button";
}

TEST_F(Dialog, QuitDuringTheDialogEndsItAndReachesTheProgramsLoop) {
  // The box takes WM_QUIT out of its own loop, ends with 0 and posts it again, so the outer loop
  // still sees it with exit code 4.
  test::QueueDialogAnswer([](HWND) { PostQuitMessage(4); });
  AlertArgs args{"t", {"A", "B", "C"}};
  EXPECT_EQ(Run(args), 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(Dialog, AnUnansweredDialogStopsTheTestLoudly) {
  // A box that ignores every command: the Enter of the headless answer does not end it.
  DLGPROC deaf = [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; };
  DialogTemplate t = AlertBox();
  // EXPECT_DEATH runs the call in a child process, so the test can go on with its windows intact.
  EXPECT_DEATH(DialogBoxIndirectParamA(0, &t, owner_, deaf, 0), "waits for an answer");

  // Focus given back to a box skips a button hidden since: Enter then presses the focused button.
  AlertArgs args{"t", {"", "B", ""}};
  // Buttons 1 and 3 have empty labels and are hidden during WM_INITDIALOG, although button 1 is
  // the template's default. Button 2 is the one left, so Enter gives 2.
  EXPECT_EQ(Run(args), 2);
}

// The standard binary form of a dialog resource, written field by field.
struct TemplateWriter {
  std::vector<BYTE> b;
  // Low byte first, whatever the byte order of the machine.
  void U16(WORD v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
  }
  void U32(DWORD v) {
    U16(static_cast<WORD>(v));
    U16(static_cast<WORD>(v >> 16));
  }
  // Widens byte by byte to 16-bit units, which is right for the ASCII texts used here. The cast to
  // BYTE keeps a char above 7F from being sign-extended.
  void Text(const char* s) {
    for (; *s; ++s) U16(static_cast<BYTE>(*s));
    U16(0);
  }
  void Align4() {
    while (b.size() % 4) b.push_back(0);
  }
};

// Writes AlertBox() in the packed form, so the parsed result can be compared with the same source.
// The order is fixed: style, extended style, item count, position, size, menu, class, title, then
// font size and face, which are present because the style has DS_SETFONT.
std::vector<BYTE> AlertBoxBytes() {
  DialogTemplate t = AlertBox();
  TemplateWriter w;
  w.U32(t.style);
  w.U32(0);
  w.U16(static_cast<WORD>(t.items.size()));
  w.U16(0);
  w.U16(0);
  w.U16(215);
  w.U16(83);
  w.U16(0);  // no menu
  w.U16(0);  // the dialog class
  w.Text("Pelorvanta");
  w.U16(8);
  w.Text("Helv");
  for (const DialogItemTemplate& item : t.items) {
    // Every item starts on a 4-byte boundary, and the texts before it can end off one. Nothing is
    // padded after the last item, so the data ends exactly where its last field does.
    w.Align4();
    w.U32(item.style);
    w.U32(0);
    w.U16(static_cast<WORD>(item.x));
    w.U16(static_cast<WORD>(item.y));
    w.U16(static_cast<WORD>(item.cx));
    w.U16(static_cast<WORD>(item.cy));
    w.U16(item.id);
    // FFFF announces a class given by number instead of by name: 80 hex is a button, 82 hex a
    // static.
    w.U16(0xFFFF);
    w.U16(item.class_name == "button" ? 0x80 : 0x82);
    w.Text(item.text.c_str());
    // No creation data for the item.
    w.U16(0);
  }
  return w.b;
}

TEST_F(Dialog, BinaryTemplatesAreReadWithEveryLengthChecked) {
  std::vector<BYTE> bytes = AlertBoxBytes();
  DialogTemplate t;
  ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &t));
  EXPECT_EQ(t.title, "Pelorvanta");
  EXPECT_EQ(t.face, "Helv");
  EXPECT_EQ(t.point_size, 8);
  ASSERT_EQ(t.items.size(), 5u);
  EXPECT_EQ(t.items[2].class_name, "button");
  EXPECT_EQ(t.items[2].text, "1");
  EXPECT_EQ(t.items[4].x, 143);
  // Tries every shorter length from 0 up. Each piece is copied to a vector of just that size, so
  // the parser cannot find the missing bytes lying behind it.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<BYTE> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &t)) << "cut at " << n;
  }
  std::vector<BYTE> huge = bytes;
  // The count follows two 32-bit styles, so it sits at bytes 8 and 9, low byte first. It now
  // claims 32767 items where the data has five.
  huge[8] = 0xFF;  // item count
  huge[9] = 0x7F;
  EXPECT_FALSE(ParseDialogTemplate(huge.data(), huge.size(), &t));

  // As a resource, the same box runs by its id.
  test::AddResource(RT_DIALOG_ID, 229, bytes.data(), static_cast<DWORD>(bytes.size()));
  test::QueueDialogButton(2);
  AlertArgs args{"t", {"A", "B", "C"}};
  EXPECT_EQ(DialogBoxParamA(0, MAKEINTRESOURCEA(229), owner_, AlertProc, reinterpret_cast<LPARAM>(&args)), 2);
  // No resource has this id. -1 marks a box that could not be made, a value distinct from the
  // button numbers.
  EXPECT_EQ(DialogBoxParamA(0, MAKEINTRESOURCEA(230), owner_, AlertProc, 0), -1);
}

TEST_F(Dialog, ControlsKeepTheirState) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.cx = 100;
  t.cy = 50;
  t.items = {{WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 40, 10, 10, "button", "&Check"},
             {WS_VISIBLE | WS_TABSTOP | ES_LEFT, 0, 0, 12, 40, 10, 11, "edit", ""}};
  // A modeless box: the call returns at once, there is no procedure, and the test has to run the
  // message loop itself.
  HWND dlg = CreateDialogIndirectParamA(0, &t, owner_, nullptr, 0);
  ASSERT_NE(dlg, 0u);
  EXPECT_TRUE(IsWindowVisible(dlg));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_UNCHECKED);
  // The click toggles the box because of BS_AUTOCHECKBOX; CheckDlgButton below sets the state
  // directly.
  SendDlgItemMessageA(dlg, 10, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_CHECKED);
  CheckDlgButton(dlg, 10, BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_UNCHECKED);

  SetFocus(GetDlgItem(dlg, 11));
  // "4x", a backspace and "2" leave "42", which shows that the backspace removes the last
  // character.
  test::TypeText("4x");
  test::PressKey(VK_BACK);
  test::TypeText("2");
  MSG m;
  // Typed keys wait in the queue until this loop runs. IsDialogMessageA sees each message first,
  // and dispatching one it has handled would deliver it twice.
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
    if (!IsDialogMessageA(dlg, &m)) DispatchMessageA(&m);
  char buf[16];
  EXPECT_EQ(GetDlgItemTextA(dlg, 11, buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "42");
  BOOL ok;
  EXPECT_EQ(GetDlgItemInt(dlg, 11, &ok, FALSE_), 42u);
  EXPECT_TRUE(ok);
  // The last argument says whether the number is signed: -7 passes through UINT and comes back as
  // -7 only if both calls say so.
  SetDlgItemInt(dlg, 11, static_cast<UINT>(-7), TRUE_);
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, 11, &ok, TRUE_)), -7);
  SetDlgItemTextA(dlg, 11, "12a");
  // Trailing letters make the whole text invalid. The returned number says nothing about that, so
  // ok is what to look at.
  GetDlgItemInt(dlg, 11, &ok, FALSE_);
  EXPECT_FALSE(ok);
  // A missing control gives length 0 and also empties the buffer, which still held "42".
  EXPECT_EQ(GetDlgItemTextA(dlg, 99, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(EndDialog(dlg, 5));
  EXPECT_FALSE(IsWindowVisible(dlg)) << "a modeless dialog hides on EndDialog";
  // EndDialog only hides a modeless box, so its window has to be destroyed separately.
  DestroyWindow(dlg);
}

// Halves go away from zero: 1290 / 4 = 322.5 gives 323, and the negative gives -323. -1 reports
// failure, both for a zero divisor and for a result that does not fit: 0x40000000 * 4 is 2^32.
TEST(MulDivTest, RoundsToNearest) {
  EXPECT_EQ(MulDiv(215, 6, 4), 323);
  EXPECT_EQ(MulDiv(-215, 6, 4), -323);
  EXPECT_EQ(MulDiv(83, 13, 8), 135);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(0x40000000, 4, 1), -1);
}

}  // namespace

namespace {

INT_PTR ListProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    // Added out of order on purpose; LBS_SORT arranges them as Apple, fig, pear.
    for (const char* s : {"pear", "Apple", "fig"}) SendDlgItemMessageA(dlg, 10, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    return TRUE_;
  }
  // DWLP_USER must hold the address of an int before the first selection notice arrives, as it is
  // used unchecked. The queued function stores it first.
  if (msg == WM_COMMAND && LOWORD(wp) == 10 && HIWORD(wp) == LBN_SELCHANGE) {
    *reinterpret_cast<int*>(GetWindowLongPtrA(dlg, DWLP_USER)) += 1;
    return TRUE_;
  }
  // The box ends with the index of the selected entry, so the value returned at the end also
  // checks the list's last state.
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(dlg, SendDlgItemMessageA(dlg, 10, LB_GETCURSEL, 0, 0));
  (void)lp;
  return FALSE_;
}

TEST_F(Dialog, ListBoxKeepsSortedTextsAndReportsSelection) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  t.cx = 100;
  t.cy = 80;
  t.items = {
      {WS_VISIBLE | WS_TABSTOP | WS_BORDER | LBS_NOTIFY | LBS_SORT, 0, 5, 5, 90, 50, 10, "listbox", ""},
      {WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 5, 60, 40, 14, IDOK, "button", "OK"},
  };
  // Static so that the lambda can reach it without a capture, and set to 0 separately because a
  // static keeps its value between runs.
  static int changes;
  changes = 0;
  test::QueueDialogAnswer([](HWND dlg) {
    SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(&changes));
    HWND list = GetDlgItem(dlg, 10);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
    char text[16];
    SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Apple") << "sorted without regard to case";
    EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 2, 0), 4);
    // -1 searches from the top. An exact search compares the whole text but ignores case, so "FIG"
    // finds fig at 1.
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 1);
    // The search begins after entry 1, passes pear, wraps to the top and finds Apple by its first
    // letters.
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>("ap")), 0) << "wraps round";
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
    // Valid indexes are 0 to 2, so 3 is one past the end.
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), LB_ERR);
    SendMessageA(list, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(changes, 0) << "LB_SETCURSEL does not notify";
    test::SelectListItem(dlg, 10, 1);
    EXPECT_EQ(changes, 1);
    // Goes in at the given place despite LBS_SORT. The list is now kiwi, Apple, fig, pear, and the
    // selected fig moves from 1 to 2.
    EXPECT_EQ(SendMessageA(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("kiwi")), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2) << "the selection moves with its entry";
    // The return value is the number of entries left. The deleted entry was the selected one, so
    // no selection remains.
    EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 2, 0), 3);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
    SetFocus(list);
    // With nothing selected the first Down picks entry 0 and the second entry 1. Each notifies,
    // which takes changes from 1 to 3 and makes 1 the box's result.
    SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(changes, 3);
    test::ClickDlgItem(dlg, IDOK);
  });
  EXPECT_EQ(DialogBoxIndirectParamA(0, &t, owner_, ListProc, 0), 1);
}

}  // namespace

namespace {

// Used to work out where the mark is painted, so it has to agree with the size the controls draw.
constexpr int kCheckSizeForTest = 13;  // the square of a check box and the circle of a radio button

INT_PTR PaintProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) {
    // One check box and one radio button are marked and their partners are left clear, so both
    // looks can be compared in one painting.
    CheckDlgButton(dlg, 11, BST_CHECKED);
    CheckDlgButton(dlg, 13, BST_CHECKED);
    for (const char* s : {"one", "two", "three"}) SendDlgItemMessageA(dlg, 14, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // This list has no LBS_SORT, so entry 1 is "two", the second row.
    SendDlgItemMessageA(dlg, 14, LB_SETCURSEL, 1, 0);
    return FALSE_;
  }
  if (msg == WM_COMMAND) EndDialog(dlg, 1);
  return FALSE_;
}

// The screen colour at a point of a control, in the control's client coordinates.
COLORREF ControlPixel(HWND dlg, int id, int x, int y) {
  // Reads what is really on the screen, so the control must have been painted and must not be
  // covered.
  POINT p{x, y};
  ClientToScreen(GetDlgItem(dlg, id), &p);
  return test::ScreenPixel(p.x, p.y);
}

TEST_F(Dialog, CheckBoxesRadioButtonsAndListsPaintTheirState) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE;
  t.cx = 160;
  t.cy = 120;
  t.items = {
      {WS_VISIBLE | BS_AUTOCHECKBOX, 0, 5, 5, 80, 10, 10, "button", "off"},
      {WS_VISIBLE | BS_AUTOCHECKBOX, 0, 5, 20, 80, 10, 11, "button", "on"},
      {WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP, 0, 5, 35, 80, 10, 12, "button", "a"},
      {WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 5, 50, 80, 10, 13, "button", "b"},
      {WS_VISIBLE | WS_BORDER | LBS_NOTIFY, 0, 5, 65, 100, 40, 14, "listbox", ""},
  };
  test::QueueDialogAnswer([](HWND dlg) {
    // Paints now. Without it the pixels below could be read before the box has handled its paint
    // messages.
    UpdateWindow(dlg);
    RECT c;
    GetClientRect(GetDlgItem(dlg, 10), &c);
    // The mark is centred in the control's height, so its top row is half of what 13 pixels leave
    // over.
    const int top = (c.bottom - kCheckSizeForTest) / 2;
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), grey = RGB(192, 192, 192);
    POINT p{0, 0};
    ClientToScreen(dlg, &p);
    // One pixel in from the client corner lies outside every control, as they start 5 units in.
    EXPECT_EQ(test::ScreenPixel(p.x + 1, p.y + 1), grey) << "the dialog stands on the face colour";
    EXPECT_EQ(ControlPixel(dlg, 10, 6, top + 8), white) << "an empty box";
    EXPECT_EQ(ControlPixel(dlg, 11, 6, top + 8), black) << "the tick";
    EXPECT_EQ(ControlPixel(dlg, 10, 40, top + 6), grey) << "the background beside the box";
    EXPECT_EQ(ControlPixel(dlg, 12, 6, top + 6), white) << "an empty circle";
    EXPECT_EQ(ControlPixel(dlg, 13, 6, top + 6), black) << "the dot";
    // One row height plus 5 falls in the second row, the selected one. At x 140 the point is to
    // the right of the short text, so it shows the bar and not a letter.
    EXPECT_EQ(ControlPixel(dlg, 14, 140, kListItemHeight + 5), RGB(0, 0, 128)) << "the selected row";
    EXPECT_EQ(ControlPixel(dlg, 14, 140, 5), white);
    test::ClickDlgItem(dlg, 12);
  });
  test::QueueDialogAnswer([](HWND dlg) {
    UpdateWindow(dlg);
    RECT c;
    GetClientRect(GetDlgItem(dlg, 12), &c);
    const int top = (c.bottom - kCheckSizeForTest) / 2;
    EXPECT_EQ(ControlPixel(dlg, 12, 6, top + 6), RGB(0, 0, 0)) << "the clicked radio button shows its dot";
    EXPECT_EQ(ControlPixel(dlg, 13, 6, top + 6), RGB(255, 255, 255)) << "and the other has lost it";
    EndDialog(dlg, 1);
  });
  EXPECT_EQ(DialogBoxIndirectParamA(0, &t, owner_, PaintProc, 0), 1);
}

}  // namespace
