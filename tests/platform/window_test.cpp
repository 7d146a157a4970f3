/*
 * Drives the window layer through its Win32-style calls and checks the order of messages, return
 * values, last errors and geometry. Windows of the class "Logged" write what they receive to one
 * shared MsgLog, where NameNext labels the window about to be created and Take hands over the
 * entries gathered since the previous Take. A test may set the log's hook to watch a message or
 * answer it: a returned value becomes the answer, and nullopt lets normal handling go on. Since
 * the log and the window system are shared by the whole process, the fixture resets both around
 * each test.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/timer.h"
#include "tests/support/msglog.h"

using namespace plat;
using q7test::MsgLog;
using Log = std::vector<std::string>;

namespace {

class Windows : public ::testing::Test {
 protected:
  // Registering a name that is taken returns 0, so the assertion holds only if the reset has
  // dropped the "Logged" class of the test before.
  void SetUp() override {
    test::ResetWindowSystem();
    MsgLog::Get().Reset();
    ASSERT_NE(q7test::RegisterLoggingClass("Logged"), 0);
  }
  // Some hooks capture locals of the test body by reference. Those locals are gone by now, so no
  // message may reach such a hook from here on; the log is therefore reset ahead of the windows.
  void TearDown() override {
    MsgLog::Get().Reset();
    test::ResetWindowSystem();
  }
  // The name serves as both log label and window title, which lets FindWindowA look a window up by
  // it. With WS_CHILD the parent argument is a real parent and id is the control id; with other
  // styles the parent argument becomes the owner.
  static HWND Make(const char* name, DWORD style, HWND parent = 0, int x = 10, int y = 20, int w = 200,
                   int h = 100, HMENU id = 0) {
    // The label has to be set first, because WM_NCCREATE and the messages after it arrive inside
    // CreateWindowExA, before a handle is returned.
    MsgLog::Get().NameNext(name);
    return CreateWindowExA(0, "Logged", name, style, x, y, w, h, parent, id, 0, nullptr);
  }
  // Tests also call this and drop the result, to discard setup messages before the step whose log
  // they compare exactly.
  static Log Take() { return MsgLog::Get().Take(); }
};

TEST_F(Windows, CreationSendsNcCreateFirstThenShowsAndActivates) {
  const CREATESTRUCTA* seen = nullptr;
  int param = 7;
  void* seen_param = nullptr;
  MsgLog::Get().hook = [&](HWND h, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    // The hook stays installed while the child is created further down. Without the check on seen,
    // the child's WM_NCCREATE would enter here too and fail the width check, 50 against 300.
    if (m == WM_NCCREATE && !seen) {
      seen = reinterpret_cast<const CREATESTRUCTA*>(lp);
      // The creation struct is read while its message is being handled; only this pointer is
      // copied out for the comparison after the call.
      seen_param = seen->lpCreateParams;
      EXPECT_TRUE(IsWindow(h)) << "the window exists while it is being created";
      EXPECT_STREQ(seen->lpszClass, "Logged");
      EXPECT_EQ(seen->cx, 300);
    }
    return std::nullopt;
  };
  MsgLog::Get().NameNext("main");
  HWND h = CreateWindowExA(0, "Logged", "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, 0, 0, 0, &param);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(seen_param, &param);
  EXPECT_EQ(Take(), (Log{"main WM_NCCREATE", "main WM_NCCALCSIZE", "main WM_CREATE", "main WM_SIZE", "main WM_MOVE",
                         "main WM_SHOWWINDOW", "main WM_WINDOWPOSCHANGING", "main WM_WINDOWPOSCHANGED",
                         "main WM_NCACTIVATE", "main WM_ACTIVATE", "main WM_SETFOCUS"}));
  EXPECT_EQ(GetActiveWindow(), h);
  EXPECT_EQ(GetFocus(), h);
  char title[16];
  EXPECT_EQ(GetWindowTextA(h, title, sizeof title), 4);
  EXPECT_STREQ(title, "Main") << "DefWindowProcA takes the title from WM_NCCREATE";

  // The client area is what the frame leaves: thick frame 4, caption 19.
  RECT wr, cr;
  GetWindowRect(h, &wr);
  GetClientRect(h, &cr);
  EXPECT_EQ(wr.left, 10);
  EXPECT_EQ(wr.bottom, 220);
  EXPECT_EQ(cr.right, 300 - 8);
  // The frame takes 4 on each side, so the width is 300 - 8 = 292. The height loses the caption as
  // well: 200 - 8 - 19 = 173.
  EXPECT_EQ(cr.bottom, 200 - 8 - 19);
  POINT p{0, 0};
  ClientToScreen(h, &p);
  EXPECT_EQ(p.x, 14);
  EXPECT_EQ(p.y, 20 + 4 + 19);
  // The way back: a client area of 292 by 173 must grow to the outer 300 by 200. Only the
  // differences are compared, since the adjusted left and top move out by the frame and caption
  // and become negative.
  RECT adj{0, 0, cr.right, cr.bottom};
  AdjustWindowRect(&adj, WS_OVERLAPPEDWINDOW, FALSE_);
  EXPECT_EQ(adj.right - adj.left, 300);
  EXPECT_EQ(adj.bottom - adj.top, 200);

  Make("child", WS_CHILD | WS_VISIBLE, h, 5, 6, 50, 40, 33);
  EXPECT_EQ(Take(), (Log{"child WM_NCCREATE", "child WM_NCCALCSIZE", "child WM_CREATE", "child WM_SIZE",
                         "child WM_MOVE", "main WM_PARENTNOTIFY", "child WM_SHOWWINDOW",
                         "child WM_WINDOWPOSCHANGING", "child WM_WINDOWPOSCHANGED"}))
      << "a child is neither activated nor focused when shown";
}

TEST_F(Windows, RefusedCreationsLeaveNoWindow) {
  struct Case {
    LRESULT nccreate;
    LRESULT create;
    Log expected;
  };
  // Zero from WM_NCCREATE stops creation before WM_CREATE, so only WM_NCDESTROY follows. With -1
  // from WM_CREATE the window has got further and receives WM_DESTROY as well.
  const Case cases[] = {
      {FALSE_, 0, {"w WM_NCCREATE", "w WM_NCDESTROY"}},
      {TRUE_, -1, {"w WM_NCCREATE", "w WM_NCCALCSIZE", "w WM_CREATE", "w WM_DESTROY", "w WM_NCDESTROY"}},
  };
  for (const Case& c : cases) {
    HWND made = 0;
    MsgLog::Get().hook = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_NCCREATE) {
        // A refused creation returns 0, so the hook is the one place where the handle can be
        // picked up for the IsWindow check.
        made = h;
        return c.nccreate;
      }
      if (m == WM_CREATE) return c.create;
      return std::nullopt;
    };
    MsgLog::Get().NameNext("w");
    EXPECT_EQ(CreateWindowExA(0, "Logged", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr), 0u);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(Take(), c.expected);
  }
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(CreateWindowExA(0, "Logged", "", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u)
      << "a child window needs a parent";
}

TEST_F(Windows, DestructionSendsDestroyParentFirstAndNcDestroyChildrenFirst) {
  // The tree is main with children a and b, and a1 inside a. The popup is owned by main and is not
  // its child, so it is destroyed in a separate step.
  HWND main = Make("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND a = Make("a", WS_CHILD | WS_VISIBLE, main);
  HWND a1 = Make("a1", WS_CHILD, a);
  HWND b = Make("b", WS_CHILD, main, 0, 0, 10, 10);
  HWND owned = Make("owned", WS_POPUP, main);
  // The timer on b and the message posted to a1 leave pending work on two windows that go down
  // with main; the PeekMessageA below must find neither.
  SetTimer(b, 1, 100, nullptr);
  PostMessageA(a1, WM_USER, 0, 0);
  // Focus sits two levels down while main is the active window, so WM_KILLFOCUS goes to a1 but the
  // deactivation messages go to main.
  SetFocus(a1);
  Take();
  // Each child's subtree is finished before its next sibling starts: b gets WM_DESTROY only after
  // a1 and then a have had WM_NCDESTROY. The last message of all is main's own WM_NCDESTROY.
  ASSERT_TRUE(DestroyWindow(main));
  // Owned windows go first; the window hides (losing activation); then the tree goes down and back up.
  // Children go in their z-order, which is the order they were made in.
  EXPECT_EQ(Take(), (Log{"owned WM_DESTROY", "owned WM_NCDESTROY", "main WM_WINDOWPOSCHANGING", "main WM_NCACTIVATE",
                         "main WM_ACTIVATE", "main WM_WINDOWPOSCHANGED", "a1 WM_KILLFOCUS", "main WM_DESTROY",
                         "a WM_DESTROY", "a1 WM_DESTROY", "a1 WM_NCDESTROY", "a WM_NCDESTROY", "b WM_DESTROY",
                         "b WM_NCDESTROY", "main WM_NCDESTROY"}));
  for (HWND h : {main, a, a1, b, owned}) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(GetActiveWindow(), 0u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) << "messages and timers of the dead windows are gone";
  EXPECT_FALSE(DestroyWindow(main));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Handles are never reused.
  HWND again = Make("again", WS_OVERLAPPED);
  for (HWND h : {main, a, a1, b, owned}) EXPECT_NE(again, h);
  // The popup was the last window made before, so a handle above it is above all the earlier ones
  // too: handle values rise.
  EXPECT_GT(again, owned);
}

TEST_F(Windows, ClassesRegisterOnceAndUnregisterOnlyWithoutWindows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = q7test::LoggingWndProc;
  wc.lpszClassName = "logged";  // names compare without case
  // SetUp has already registered "Logged", so this is a duplicate; failure shows as atom 0.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  wc.lpszClassName = "Other";
  wc.cbWndExtra = 12;
  wc.style = CS_DBLCLKS;
  ATOM atom = RegisterClassA(&wc);
  // Atoms for names lie from 0xC000 upwards, which lets MAKEINTATOM below pass the atom where a
  // class name is expected.
  ASSERT_GE(atom, 0xC000);
  WNDCLASSA got{};
  ASSERT_TRUE(GetClassInfoA(0, "OTHER", &got));
  EXPECT_EQ(got.cbWndExtra, 12);
  EXPECT_EQ(got.style, CS_DBLCLKS);
  HWND h = CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 5, 5, 0, 0, 0, nullptr);
  ASSERT_NE(h, 0u);
  char name[16];
  EXPECT_EQ(GetClassNameA(h, name, sizeof name), 5);
  EXPECT_STREQ(name, "Other");
  EXPECT_EQ(GetClassLongA(h, GCL_CBWNDEXTRA), 12u);
  // The class is in use while h exists. The same call succeeds once h is destroyed, and fails
  // again when the class is gone.
  EXPECT_FALSE(UnregisterClassA("Other", 0));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClassA("Other", 0));
  EXPECT_FALSE(GetClassInfoA(0, "Other", &got));
  EXPECT_FALSE(UnregisterClassA("Other", 0));
  wc.lpszClassName = nullptr;
  EXPECT_EQ(RegisterClassA(&wc), 0);
}

TEST_F(Windows, WindowWordsAndProperties) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = q7test::LoggingWndProc;
  // Indexes into these bytes are byte offsets, so 8 bytes hold two LONGs, at 0 and 4, or one
  // LONG_PTR at 0.
  wc.cbWndExtra = 8;
  wc.lpszClassName = "Words";
  ASSERT_NE(RegisterClassA(&wc), 0);
  MsgLog::Get().NameNext("words");
  HWND h = CreateWindowExA(WS_EX_TOOLWINDOW, "Words", "", WS_POPUP, 0, 0, 5, 5, 0, 0, 0, nullptr);
  EXPECT_EQ(GetWindowLongA(h, 0), 0) << "window bytes start zeroed";
  EXPECT_EQ(SetWindowLongA(h, 4, 0x12345678), 0);
  EXPECT_EQ(GetWindowLongA(h, 4), 0x12345678);
  // The low half comes first in memory, so the word at 4 is 0x5678. Read as 64 bits from 0, the
  // untouched first LONG is the low half and 0x12345678 the high half.
  EXPECT_EQ(GetWindowWord(h, 4), 0x5678);
  EXPECT_EQ(GetWindowLongPtrA(h, 0), static_cast<LONG_PTR>(0x1234567800000000LL));
  // Four bytes from offset 5 would end at 9, past the 8 available. The LONG_PTR read at 1 below
  // also ends at 9.
  EXPECT_EQ(GetWindowLongA(h, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << "a word that does not fit in the window bytes";
  EXPECT_EQ(GetWindowLongPtrA(h, 1), 0);
  EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), 0) << "a code address does not fit in 32 bits";
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&q7test::LoggingWndProc));
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE), static_cast<LONG>(WS_POPUP));
  EXPECT_EQ(GetWindowLongA(h, GWL_EXSTYLE), static_cast<LONG>(WS_EX_TOOLWINDOW));
  MsgLog::Get().Take();
  MsgLog::Get().hook = [](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    // lParam points at the style pair that is about to be applied, so a change written here ends
    // up in the window's style.
    if (m == WM_STYLECHANGING) reinterpret_cast<STYLESTRUCT*>(lp)->styleNew |= WS_BORDER;
    return std::nullopt;
  };
  EXPECT_EQ(SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_DISABLED)), static_cast<LONG>(WS_POPUP));
  EXPECT_EQ(GetWindowLongA(h, GWL_STYLE), static_cast<LONG>(WS_POPUP | WS_DISABLED | WS_BORDER))
      << "WM_STYLECHANGING may adjust the new style";
  EXPECT_EQ(MsgLog::Get().Take(), (Log{"words WM_STYLECHANGING", "words WM_STYLECHANGED"}));
  MsgLog::Get().hook = nullptr;
  SetWindowLongPtrA(h, GWLP_USERDATA, -5);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), -5);

  EXPECT_TRUE(SetPropA(h, "Windoid", 1));
  EXPECT_TRUE(SetPropA(h, "Height", 120));
  // This replaces the value 1 stored as "Windoid" and adds no second property, so the lookup below
  // gives 2.
  EXPECT_TRUE(SetPropA(h, "windoid", 2)) << "property names compare without case";
  EXPECT_EQ(GetPropA(h, "WINDOID"), 2u);
  EXPECT_EQ(RemovePropA(h, "Height"), 120u);
  EXPECT_EQ(GetPropA(h, "Height"), 0u);
  EXPECT_EQ(RemovePropA(h, "Height"), 0u);
  EXPECT_EQ(GetPropA(0x999999, "Windoid"), 0u);
}

TEST_F(Windows, TreeWalksAndZOrder) {
  HWND p = Make("p", WS_OVERLAPPED);
  HWND c1 = Make("c1", WS_CHILD, p, 0, 0, 10, 10, 1);
  HWND c2 = Make("c2", WS_CHILD, p, 0, 0, 10, 10, 2);
  HWND c3 = Make("c3", WS_CHILD, p, 0, 0, 10, 10, 3);
  HWND pop = Make("pop", WS_POPUP, p);
  HWND over = Make("over", WS_OVERLAPPED, p);
  EXPECT_EQ(GetWindow(p, GW_CHILD), c1) << "children keep the order they were made in";
  EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c2);
  EXPECT_EQ(GetWindow(c3, GW_HWNDNEXT), 0u);
  EXPECT_EQ(GetWindow(c3, GW_HWNDPREV), c2);
  EXPECT_EQ(GetWindow(c2, GW_HWNDLAST), c3);
  EXPECT_EQ(GetParent(c2), p);
  EXPECT_EQ(GetParent(pop), p) << "a popup's parent is its owner";
  EXPECT_EQ(GetParent(over), 0u) << "an owned overlapped window has no parent";
  EXPECT_EQ(GetWindow(over, GW_OWNER), p);
  EXPECT_EQ(GetAncestor(c2, GA_ROOT), p);
  EXPECT_EQ(GetAncestor(p, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetDlgCtrlID(c2), 2);
  EXPECT_TRUE(IsChild(p, c2));
  EXPECT_FALSE(IsChild(p, pop));

  // The first two calls leave c1, c2, c3 as they are, since c1 is already on top and c3 at the
  // bottom. The third puts c2 right behind c3, giving c1, c3, c2. The zero position and size are
  // ignored because of the flags.
  SetWindowPos(c1, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(c3, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(c2, c3, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  std::vector<HWND> order;
  for (HWND c = GetWindow(p, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) order.push_back(c);
  EXPECT_EQ(order, (std::vector<HWND>{c1, c3, c2}));

  // Topmost windows stay above the others.
  HWND topmost = Make("topmost", WS_POPUP);
  SetWindowPos(topmost, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // A new top-level window goes above the existing ordinary ones, yet this one must land below the
  // topmost window made before it.
  HWND later = Make("later", WS_POPUP);
  EXPECT_EQ(GetTopWindow(0), topmost);
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), later);

  std::vector<HWND> tops;
  // The callback is a plain function pointer, so the lambda can capture nothing and the vector
  // travels through the LPARAM.
  EnumWindows([](HWND h, LPARAM lp) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE_;
  }, reinterpret_cast<LPARAM>(&tops));
  // Top-level windows come newest first within the ordinary group, the opposite of children, which
  // keep creation order.
  EXPECT_EQ(tops, (std::vector<HWND>{topmost, later, over, pop, p}));
  EXPECT_EQ(FindWindowA("LOGGED", "pop"), pop) << "class and title compare without case";
  EXPECT_EQ(FindWindowA(nullptr, "c1"), 0u) << "only top-level windows are found";
  int children = 0;
  // The first call counts to 1 and goes on, the second counts to 2 and returns false, so the third
  // child is not visited.
  EnumChildWindows(p, [](HWND, LPARAM lp) -> BOOL { return ++*reinterpret_cast<int*>(lp) < 2; },
                   reinterpret_cast<LPARAM>(&children));
  EXPECT_EQ(children, 2) << "the walk stops when the callback says so";

  // Re-parenting keeps the position relative to the parent's client area.
  MoveWindow(c2, 7, 8, 10, 10, TRUE_);
  // The return value is the previous parent. Below, 0 is the refusal: c1 lies inside p, so putting
  // p under c1 would close a loop.
  EXPECT_EQ(SetParent(c2, pop), p);
  EXPECT_EQ(GetParent(c2), pop);
  RECT r;
  GetWindowRect(c2, &r);
  POINT o{0, 0};
  ClientToScreen(pop, &o);
  EXPECT_EQ(r.left, o.x + 7);
  EXPECT_EQ(SetParent(p, c1), 0u) << "a window cannot become its own descendant's child";
}

TEST_F(Windows, MovingSendsPositionMessagesAndRepaintsWhatWasUncovered) {
  HWND main = Make("main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 300);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, main, 10, 10, 50, 50);
  // Creation leaves both windows needing paint. Clearing that first makes the update rectangles
  // below the result of the move alone.
  ValidateRect(main, nullptr);
  ValidateRect(child, nullptr);
  Take();
  // The child spanned 10 to 60 in its parent and now spans 100 to 160. The parent must repaint 10
  // to 60, while the child keeps its first 50 columns and repaints 50 to 60 of its own area.
  MoveWindow(child, 100, 10, 60, 50, TRUE_);
  EXPECT_EQ(Take(), (Log{"child WM_WINDOWPOSCHANGING", "child WM_NCCALCSIZE", "child WM_WINDOWPOSCHANGED",
                         "child WM_SIZE", "child WM_MOVE"}));
  RECT u;
  ASSERT_TRUE(GetUpdateRect(main, &u, FALSE_));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.right, 60) << "the parent repaints where the child was";
  ASSERT_TRUE(GetUpdateRect(child, &u, FALSE_));
  EXPECT_EQ(u.left, 50) << "only the strip the child gained";

  MoveWindow(child, 100, 10, 60, 50, TRUE_);
  EXPECT_EQ(Take(), (Log{"child WM_WINDOWPOSCHANGING", "child WM_WINDOWPOSCHANGED"})) << "no size or move when nothing changed";

  // ShowWindow returns whether the window was visible before the call, so hiding it twice gives
  // true and then false.
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(ShowWindow(child, SW_HIDE));
  Take();
  ShowWindow(main, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child)) << "a hidden parent hides its children";
  // This marks the child as shown again, but IsWindowVisible also looks at the ancestors, so it
  // stays false until main is shown.
  ShowWindow(child, SW_SHOWNA);
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(main, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));

  ShowWindow(main, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(main));
  RECT r;
  GetWindowRect(main, &r);
  EXPECT_EQ(r.right - r.left, 800);
  ShowWindow(main, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(main));
  GetClientRect(main, &r);
  EXPECT_TRUE(IsRectEmpty(&r));
  ShowWindow(main, SW_RESTORE);
  EXPECT_FALSE(IsIconic(main));
  GetWindowRect(main, &r);
  // Restoring leads straight back to the normal 400 wide rectangle, although the window was
  // maximized when it was minimized.
  EXPECT_EQ(r.right, 400);
}

TEST_F(Windows, FocusActivationAndCapture) {
  HWND a = Make("a", WS_OVERLAPPED | WS_VISIBLE);
  HWND ac = Make("ac", WS_CHILD | WS_VISIBLE, a);
  HWND b = Make("b", WS_OVERLAPPED | WS_VISIBLE);
  EXPECT_EQ(GetActiveWindow(), b);
  Take();
  // The target lies in an inactive window, so b is deactivated, then a is raised and activated and
  // takes the focus itself for a moment before ac gets it. The result is the earlier focus holder,
  // b.
  EXPECT_EQ(SetFocus(ac), b);
  EXPECT_EQ(Take(), (Log{"b WM_NCACTIVATE", "b WM_ACTIVATE", "a WM_WINDOWPOSCHANGING", "a WM_WINDOWPOSCHANGED",
                         "a WM_NCACTIVATE", "a WM_ACTIVATE", "b WM_KILLFOCUS", "a WM_SETFOCUS", "a WM_KILLFOCUS",
                         "ac WM_SETFOCUS"}));
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetTopWindow(0), a);

  EXPECT_EQ(SetCapture(ac), 0u);
  // SetCapture returns the previous holder, and WM_CAPTURECHANGED goes to the window that loses
  // the capture.
  EXPECT_EQ(SetCapture(a), ac);
  EXPECT_EQ(Take(), (Log{"ac WM_CAPTURECHANGED"}));
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), 0u);
  EXPECT_EQ(Take(), (Log{"a WM_CAPTURECHANGED"}));

  // Disabling takes focus and capture away.
  SetCapture(ac);
  Take();
  // The result tells whether the window was disabled before: false here, true for the call that
  // enables it again. The focus goes to no window, not to the parent.
  EXPECT_FALSE(EnableWindow(ac, FALSE_));
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(GetCapture(), 0u);
  EXPECT_EQ(Take(), (Log{"ac WM_CANCELMODE", "ac WM_CAPTURECHANGED", "ac WM_KILLFOCUS", "ac WM_ENABLE"}));
  EXPECT_TRUE(EnableWindow(ac, TRUE_));

  // Destroying the active window passes activation on.
  DestroyWindow(a);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);
}

TEST_F(Windows, RectangleHelpers) {
  RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, r;
  EXPECT_TRUE(IntersectRect(&r, &a, &b));
  // The cast binds the temporary to a const reference so that its address can be taken; it lives
  // until the end of this statement.
  EXPECT_TRUE(EqualRect(&r, &(const RECT&)RECT{5, 5, 10, 10}));
  RECT far{30, 30, 40, 40};
  EXPECT_FALSE(IntersectRect(&r, &a, &far));
  EXPECT_TRUE(IsRectEmpty(&r));
  UnionRect(&r, &a, &b);
  EXPECT_EQ(r.right, 20);
  RECT empty{3, 3, 3, 3};
  UnionRect(&r, &empty, &a);
  EXPECT_EQ(r.left, 0) << "an empty rectangle adds nothing";
  EXPECT_TRUE(PtInRect(&a, {0, 0}));
  EXPECT_FALSE(PtInRect(&a, {10, 5})) << "right and bottom edges are outside";
  // This strip spans the full width of a, so what is left, 0,4 to 10,10, is still one rectangle.
  RECT top{0, 0, 10, 4};
  EXPECT_TRUE(SubtractRect(&r, &a, &top));
  EXPECT_EQ(r.top, 4);
  RECT mid{2, 2, 4, 4};
  SubtractRect(&r, &a, &mid);
  EXPECT_TRUE(EqualRect(&r, &a)) << "a hole leaves the rectangle whole";
  InflateRect(&a, 2, 3);
  OffsetRect(&a, 1, 1);
  // Inflating 0,0,10,10 by 2 and 3 gives -2,-3,12,13, and the shift by 1 makes it -1,-2,13,14.
  EXPECT_EQ(a.left, -1);
  EXPECT_EQ(a.bottom, 14);
}

}  // namespace
