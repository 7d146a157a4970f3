/*
 * Tests the message queue end to end: what is posted, typed, clicked, timed or left unpainted, and
 * the order in which PeekMessageA and GetMessageA hand it out. The windows belong to logging
 * classes, so MsgLog records what their procedures receive, while Drain lists what the queue gives
 * without dispatching it. Time stands on a virtual clock that moves when a test advances it or
 * when a wait jumps to the next timer. The last tests put transport hooks and wait sources in
 * place of the defaults and take them out again at the end.
 */
#include "platform/message.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tests/support/msglog.h"

using namespace plat;
using q7test::MessageName;
using q7test::MsgLog;
using Log = std::vector<std::string>;

namespace {

class Queue : public ::testing::Test {
 protected:
  // The clock starts at a fixed 10000 and does not advance by itself, so due times can be worked
  // out exactly. "Clicks" differs from "Logged" by CS_DBLCLKS, which the double-click test needs.
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(10000);
    test::SetClockAutoAdvance(0);
    test::ResetWindowSystem();
    MsgLog::Get().Reset();
    ASSERT_NE(q7test::RegisterLoggingClass("Logged"), 0);
    ASSERT_NE(q7test::RegisterLoggingClass("Clicks", CS_DBLCLKS), 0);
  }
  void TearDown() override {
    MsgLog::Get().Reset();
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  static HWND Make(const char* name, DWORD style, HWND parent = 0, const char* cls = "Logged", int x = 0,
                   int y = 0, int w = 200, int h = 100) {
    // The name is handed over before the window is made, because creation already sends messages
    // and the log needs the name before the handle is returned.
    MsgLog::Get().NameNext(name);
    return CreateWindowExA(0, cls, name, style, x, y, w, h, parent, 0, 0, nullptr);
  }
  // Takes every message the queue gives now, as "<window> <message>", without dispatching.
  static Log Drain(HWND filter = 0, UINT min = 0, UINT max = 0) {
    Log out;
    MSG m;
    // The limit of 100 ends the loop if some message keeps coming back, so a failure shows as a
    // long log and not as a hang.
    while (out.size() < 100 && PeekMessageA(&m, filter, min, max, PM_REMOVE)) {
      out.push_back((m.hwnd ? MsgLog::Get().NameOf(m.hwnd) : std::string("thread")) + " " + MessageName(m.message));
      // WM_PAINT is produced for as long as the window has an update region, so without validating
      // it here the same paint would be taken again and again.
      if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
    }
    return out;
  }
};

TEST_F(Queue, RetrievalOrderIsPostedQuitInputPaintTimer) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE);
  SetFocus(w);
  MsgLog::Get().Take();
  // The sources are set up in roughly the reverse of the order expected, so the result cannot come
  // from arrival order alone. The timer is due at 10 and the clock moves by 20.
  SetTimer(w, 1, 10, nullptr);
  test::AdvanceClock(20);
  test::KeyDown('A');
  PostQuitMessage(3);
  PostMessageA(w, WM_USER + 1, 0, 0);
  PostMessageA(0, WM_USER + 2, 0, 0);
  // The window was shown, so it has an update region already.
  EXPECT_EQ(Drain(), (Log{"w WM_USER+1", "thread WM_USER+2", "thread WM_QUIT", "w WM_KEYDOWN", "w WM_PAINT",
                          "w WM_TIMER"}));
  // Posted after the quit request, a message still comes before WM_QUIT.
  PostQuitMessage(0);
  PostMessageA(w, WM_USER + 3, 0, 0);
  MSG m;
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), TRUE_);
  EXPECT_EQ(m.message, WM_USER + 3);
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), FALSE_);
  EXPECT_EQ(m.message, WM_QUIT);
  // The exit code is that of the second quit request; the first one, with 3, was taken by Drain.
  EXPECT_EQ(m.wParam, 0u);
}

TEST_F(Queue, FilteredPeeksTakeOnlyWhatMatchesAndLeaveTheRest) {
  HWND a = Make("a", WS_POPUP);
  HWND b = Make("b", WS_POPUP);
  PostMessageA(a, WM_USER, 0, 0);
  PostMessageA(b, WM_USER, 0, 0);
  PostMessageA(a, WM_TIMER, 2, 0);  // a manual wake-up, as the engine posts one
  PostMessageA(0, WM_USER + 5, 0, 0);
  PostMessageA(b, WM_CLOSE, 0, 0);
  MSG m;
  // PM_NOREMOVE looks without taking.
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, b);
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER) << "still there";
  // Window a has messages waiting, but none in the keyboard range, so both the window and the
  // range must match.
  EXPECT_FALSE(PeekMessageA(&m, a, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(Drain(b, WM_CLOSE, WM_CLOSE), (Log{"b WM_CLOSE"}));
  EXPECT_EQ(Drain(HWND_THREAD), (Log{"thread WM_USER+5"})) << "(HWND)-1 takes only thread messages";
  EXPECT_EQ(Drain(a, WM_TIMER, WM_TIMER), (Log{"a WM_TIMER"}));
  EXPECT_EQ(Drain(), (Log{"a WM_USER", "b WM_USER"})) << "what was skipped keeps its order";

  // WM_QUIT passes any filter, so a wait filtered on one window still sees it.
  PostQuitMessage(9);
  PostMessageA(b, WM_USER, 0, 0);
  // Nothing waiting matches the filter, since the posted WM_USER is for b. The quit request is
  // returned in spite of that.
  ASSERT_TRUE(PeekMessageA(&m, a, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(PeekMessageA(&m, a, 0, 0, PM_REMOVE)) << "the quit request is taken once";
  EXPECT_FALSE(PeekMessageA(&m, 0x7777777, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // GetMessageA has three outcomes: nonzero for a message, 0 for WM_QUIT and -1 for an error. A
  // loop that tests for nonzero alone would go on after an error.
  EXPECT_EQ(GetMessageA(&m, 0x7777777, 0, 0), -1);
}

TEST_F(Queue, PaintComesAfterPostedMessagesUntilTheRegionIsValid) {
  HWND parent = Make("parent", WS_POPUP | WS_VISIBLE);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, parent, "Logged", 10, 10, 20, 20);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, parent) << "parents are painted before their children";
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, parent) << "taking WM_PAINT does not validate";
  // Answering WM_PAINT with 0 and no BeginPaint keeps the window invalid: the paint comes again.
  MsgLog::Get().hook = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_PAINT) return 0;
    return std::nullopt;
  };
  DispatchMessageA(&m);
  PostMessageA(parent, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER) << "a posted message goes before the pending paint";
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  MsgLog::Get().hook = nullptr;
  // The log is emptied so that the comparison after the dispatch sees what this one paint caused.
  MsgLog::Get().Take();
  DispatchMessageA(&m);  // DefWindowProcA paints: BeginPaint erases and validates
  EXPECT_EQ(MsgLog::Get().Take(), (Log{"parent WM_PAINT", "parent WM_ERASEBKGND"}));
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, child);
  ValidateRect(child, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));

  // Update regions: partial validation leaves the rest; the bounding box is reported.
  RECT r{0, 0, 100, 50};
  // Left part validated: 0 to 100 less 0 to 40 leaves 40 to 100. No erasing was asked for, so
  // fErase stays false in BeginPaint.
  InvalidateRect(parent, &r, FALSE_);
  RECT left{0, 0, 40, 50};
  ValidateRect(parent, &left);
  RECT u;
  ASSERT_TRUE(GetUpdateRect(parent, &u, FALSE_));
  EXPECT_EQ(u.left, 40);
  EXPECT_EQ(u.right, 100);
  PAINTSTRUCT ps;
  EXPECT_NE(BeginPaint(parent, &ps), 0u);
  EXPECT_EQ(ps.rcPaint.left, 40);
  EXPECT_FALSE(ps.fErase);
  EndPaint(parent, &ps);
  EXPECT_FALSE(GetUpdateRect(parent, &u, FALSE_));
  // The parent is 200 by 100, so this rectangle lies wholly outside and leaves no update region.
  RECT outside{500, 500, 600, 600};
  InvalidateRect(parent, &outside, TRUE_);
  EXPECT_FALSE(GetUpdateRect(parent, nullptr, FALSE_)) << "invalidation is clipped to the client area";

  // UpdateWindow paints now, without the queue.
  InvalidateRect(parent, nullptr, TRUE_);
  MsgLog::Get().Take();
  UpdateWindow(parent);
  EXPECT_EQ(MsgLog::Get().Take(), (Log{"parent WM_PAINT", "parent WM_ERASEBKGND", "child WM_PAINT",
                                       "child WM_ERASEBKGND"}));
  // Hidden windows are not painted.
  InvalidateRect(parent, nullptr, TRUE_);
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(Queue, TimersComeLastCoalesceAndRearm) {
  HWND w = Make("w", WS_POPUP);
  int calls = 0;
  static int* s_calls;
  // The timer procedure is a plain function pointer, so its lambda cannot capture; the static
  // pointer is how it reaches the local counter.
  s_calls = &calls;
  TIMERPROC proc = [](HWND, UINT, UINT_PTR, DWORD) { ++*s_calls; };
  EXPECT_EQ(SetTimer(w, 2, 100, nullptr), 2u);
  // Without a window the system chooses the id, and the returned value is needed to kill the timer
  // later.
  UINT_PTR t2 = SetTimer(0, 0, 50, proc);
  ASSERT_NE(t2, 0u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE)) << "not due yet";
  // The timers were due at 50 and at 100, so the thread's comes first. Taking them re-arms them
  // from the present time, not from the missed periods.
  test::AdvanceClock(1000);  // ten periods late
  PostMessageA(w, WM_USER, 0, 0);
  EXPECT_EQ(Drain(), (Log{"w WM_USER", "thread WM_TIMER", "w WM_TIMER"}))
      << "timers only when nothing else waits, the longest overdue first, one message each however late";
  // Counted from the last drain, the thread's timer is due after 50 and the window's after 100. At
  // 99 just the first has come; one more millisecond brings the second.
  test::AdvanceClock(99);
  EXPECT_EQ(Drain(), (Log{"thread WM_TIMER"}));
  test::AdvanceClock(1);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE)) << "peeking does not re-arm";
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_EQ(m.lParam, 0);

  // Setting a timer again re-arms it with the new period.
  test::AdvanceClock(90);
  // The old period would have ended 10 after this point. With the new one the timer is due after
  // 300, so it is absent at 200 and present at 300.
  SetTimer(w, 2, 300, nullptr);
  test::AdvanceClock(200);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  test::AdvanceClock(100);
  EXPECT_TRUE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));

  // A timer procedure is called by DispatchMessageA; a forged lParam is not.
  ASSERT_TRUE(PeekMessageA(&m, HWND_THREAD, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(proc));
  DispatchMessageA(&m);
  EXPECT_EQ(calls, 1);
  // The procedure's address is a real one, but no timer has the id 77, so the dispatch must not
  // call it.
  MSG forged{0, WM_TIMER, 77, reinterpret_cast<LPARAM>(proc), 0, {0, 0}};
  DispatchMessageA(&forged);
  EXPECT_EQ(calls, 1);

  EXPECT_TRUE(KillTimer(0, t2));
  EXPECT_FALSE(KillTimer(0, t2));
  EXPECT_TRUE(KillTimer(w, 2));
  // A long jump shows that the killed timers are gone and not merely waiting for their next
  // period.
  test::AdvanceClock(100000);
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(Queue, GetMessageWaitsOnTheClockForTheNextTimer) {
  HWND w = Make("w", WS_POPUP);
  SetTimer(w, 5, 250, nullptr);
  DWORD start = GetTickCount();
  MSG m;
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), TRUE_);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(GetTickCount() - start, 250u) << "the virtual clock jumps to the due time";
  EXPECT_EQ(static_cast<DWORD>(GetMessageTime()), start + 250);

  // The idle handler runs before time is let pass: a script can act while timers are pending.
  int idle_calls = 0;
  // Returning true means the handler did something, so the queue is looked at again; false lets
  // the clock go on. The first call posts WM_USER, the second lets the timer come due, hence two
  // calls.
  test::SetIdleHandler([&] {
    if (++idle_calls > 1) return false;
    PostMessageA(w, WM_USER, 0, 0);
    return true;
  });
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), TRUE_);
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), TRUE_);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(idle_calls, 2);

  // A wait filtered to another window does not wait for this window's timer.
  HWND other = Make("other", WS_POPUP);
  // The handler holds references to locals of this test, so it has to be removed before they go
  // out of scope. It would also be asked during the wait below.
  test::SetIdleHandler(nullptr);
  EXPECT_DEATH(GetMessageA(&m, other, 0, 0), "none can come");
}

TEST_F(Queue, SentMessagesRunAtOnceAndRegisteredMessagesAreShared) {
  HWND w = Make("w", WS_POPUP);
  // Answers one message with the sum of its parameters, which proves that both arrive and that the
  // result travels back: 40 and 2 give 42.
  MsgLog::Get().hook = [](HWND, UINT msg, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    if (msg == WM_USER + 9) return static_cast<LRESULT>(wp + static_cast<WPARAM>(lp));
    return std::nullopt;
  };
  EXPECT_EQ(SendMessageA(w, WM_USER + 9, 40, 2), 42);
  EXPECT_EQ(SendMessageA(0x7777777, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(0x7777777, WM_USER, 0, 0));

  // Registered messages get numbers from 0xC000 up. Names are compared without regard to case, so
  // both spellings give the same number, and an empty name gives 0.
  UINT opened = RegisterWindowMessageA("itcMsgOpened");
  EXPECT_GE(opened, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("ITCMSGOPENED"), opened);
  EXPECT_NE(RegisterWindowMessageA("itcMsgClosed"), opened);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);

  // A message sent from elsewhere is handled before anything posted, and answered.
  LRESULT answer = 0;
  PostMessageA(w, WM_USER, 0, 0);
  // The send waits until the thread looks at its queue. PeekMessageA then calls the window
  // procedure, passes 1 + 2 to the callback and still returns the message posted earlier.
  detail::QueueIncomingSend(w, WM_USER + 9, 1, 2, [&](LRESULT r) { answer = r; });
  MsgLog::Get().Take();
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(answer, 3);
  EXPECT_EQ(MsgLog::Get().Take(), (Log{"w WM_USER+9"}));
  EXPECT_EQ(m.message, WM_USER);

  // Thread messages are not dispatched to any window.
  PostThreadMessageA(GetWindowThreadProcessId(w, nullptr), WM_USER + 1, 0, 0);
  // The message has no window, so DispatchMessageA has no procedure to call and returns 0.
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_FALSE(PostThreadMessageA(12345, WM_USER, 0, 0));
}

TEST_F(Queue, KeysGoToTheFocusAndTranslateThroughTheLayout) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE);
  HWND edit = Make("edit", WS_CHILD | WS_VISIBLE, w);
  SetFocus(edit);
  // Both windows are validated so that no WM_PAINT gets in among the key messages compared below.
  ValidateRect(w, nullptr);
  ValidateRect(edit, nullptr);
  // The cases depend on this layout having dead keys: a key that gives no character by itself but
  // changes the next one.
  LoadKeyboardLayoutA("00020409", KLF_ACTIVATE);

  struct Case {
    const char* what;
    std::function<void()> keys;
    std::vector<std::pair<UINT, WPARAM>> messages;  // what the loop takes, after translation
  };
  const Case cases[] = {
      {"plain letter", [] { test::PressKey('E'); },
       {{WM_KEYDOWN, 'E'}, {WM_CHAR, 'e'}, {WM_KEYUP, 'E'}}},
      {"dead key then a vowel",
       [] {
         // The accent joins the vowel into the single character 0xE9. In the next case there is no
         // such combination with t, so the accent and the letter come as two characters.
         test::PressKey(VK_OEM_7);
         test::PressKey('E');
       },
       {{WM_KEYDOWN, VK_OEM_7}, {WM_DEADCHAR, '\''}, {WM_KEYUP, VK_OEM_7}, {WM_KEYDOWN, 'E'}, {WM_CHAR, 0xE9},
        {WM_KEYUP, 'E'}}},
      {"dead key then a consonant",
       [] {
         test::PressKey(VK_OEM_7);
         test::PressKey('T');
       },
       {{WM_KEYDOWN, VK_OEM_7}, {WM_DEADCHAR, '\''}, {WM_KEYUP, VK_OEM_7}, {WM_KEYDOWN, 'T'}, {WM_CHAR, '\''},
        {WM_CHAR, 't'}, {WM_KEYUP, 'T'}}},
      {"dead key with Alt",
       [] {
         // With Alt held the same steps use the system variants of the messages, and the composed
         // character arrives as WM_SYSCHAR.
         test::KeyDown(VK_MENU);
         test::PressKey(VK_OEM_3);
         test::PressKey('A');
         test::KeyUp(VK_MENU);
       },
       {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_OEM_3}, {WM_SYSDEADCHAR, '`'}, {WM_SYSKEYUP, VK_OEM_3},
        {WM_SYSKEYDOWN, 'A'}, {WM_SYSCHAR, 0xE0}, {WM_SYSKEYUP, 'A'}, {WM_SYSKEYUP, VK_MENU}}},
      {"shifted dead key",
       [] {
         // Shift selects the other accent of the same key and also makes the letter a capital, so
         // one composed capital comes out.
         test::KeyDown(VK_SHIFT);
         test::PressKey(VK_OEM_7);
         test::PressKey('U');
         test::KeyUp(VK_SHIFT);
       },
       {{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_OEM_7}, {WM_DEADCHAR, '"'}, {WM_KEYUP, VK_OEM_7}, {WM_KEYDOWN, 'U'},
        {WM_CHAR, 0xDC}, {WM_KEYUP, 'U'}, {WM_KEYUP, VK_SHIFT}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.keys();
    std::vector<std::pair<UINT, WPARAM>> got;
    MSG m;
    while (got.size() < 50 && PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(m.hwnd, edit);
      got.push_back({m.message, m.wParam});
      // The character message is placed ahead of the input still waiting. That is why WM_CHAR
      // stands before WM_KEYUP although the key was released before the loop began.
      TranslateMessage(&m);
      // The program decodes each key with ToAscii as it handles it; that must not eat the dead key.
      if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
        BYTE ks[256];
        WORD out[2];
        GetKeyboardState(ks);
        ToAscii(static_cast<UINT>(m.wParam), 0, ks, out, 0);
      }
    }
    EXPECT_EQ(got, c.messages);
  }

  // The thread's key state follows the messages taken, not the keys as they are.
  test::KeyDown(VK_CONTROL);
  // A negative value means the key is down. The asynchronous state changes at once, the thread's
  // state when the key message is removed from the queue.
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE));
  EXPECT_GE(GetKeyState(VK_CONTROL), 0) << "looking is not taking";
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);

  // Without a focus window, keys go to the active window as system keys.
  SetFocus(0);
  test::PressKey('B');
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.message, WM_SYSKEYDOWN);
}

TEST_F(Queue, MouseGoesToThePointedWindowOrTheCapture) {
  HWND back = Make("back", WS_OVERLAPPED | WS_VISIBLE, 0, "Clicks", 0, 0, 300, 300);
  HWND front = Make("front", WS_POPUP | WS_VISIBLE, 0, "Logged", 400, 0, 100, 100);
  HWND child = Make("child", WS_CHILD | WS_VISIBLE, front, "Logged", 10, 10, 20, 20);
  // The window created last among the top-level ones is active, which the later click on the
  // inactive one relies on.
  ASSERT_EQ(GetActiveWindow(), front);
  Drain();  // paints
  MsgLog::Get().Take();

  MSG m;
  // The child starts at 410 on the screen, the front window's 400 plus its own 10, so 415 becomes
  // 5 in its coordinates.
  test::Click(415, 15);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, child);
  EXPECT_EQ(m.message, WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 5) << "client coordinates of the child";
  EXPECT_EQ(Drain(), (Log{"child WM_LBUTTONDOWN", "child WM_LBUTTONUP"}));

  // A click in an inactive window activates it; the caption gives non-client messages.
  MsgLog::Get().Take();
  test::Click(50, 10);
  EXPECT_EQ(Drain(), (Log{"back WM_NCMOUSEMOVE", "back WM_NCLBUTTONDOWN", "back WM_NCLBUTTONUP"}));
  EXPECT_EQ(GetActiveWindow(), back);
  Log sent = MsgLog::Get().Take();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "back WM_MOUSEACTIVATE"), sent.end());

  // Double clicks need the class style and come within the time and distance.
  test::Click(50, 100);
  // The second press comes after 100 ms and counts as a double click. The third comes a second
  // later and is a plain press again.
  test::AdvanceClock(100);
  test::MouseButton(VK_LBUTTON, true);
  test::MouseButton(VK_LBUTTON, false);
  test::AdvanceClock(1000);
  test::MouseButton(VK_LBUTTON, true);
  EXPECT_EQ(Drain(), (Log{"back WM_MOUSEMOVE", "back WM_LBUTTONDOWN", "back WM_LBUTTONUP", "back WM_LBUTTONDBLCLK",
                          "back WM_LBUTTONUP", "back WM_LBUTTONDOWN"}));
  test::MouseButton(VK_LBUTTON, false);
  Drain();

  // Under capture every mouse message goes to the capture window, in its client coordinates.
  SetCapture(child);
  // The point is far outside the child, so the coordinate turns negative: 5 - 410 is -405.
  // GET_X_LPARAM keeps the sign, which LOWORD would lose.
  test::MouseMove(5, 5);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, child);
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 5 - 410);
  ReleaseCapture();

  // Moves coalesce into the last one.
  test::MouseMove(20, 20);
  test::MouseMove(21, 22);
  test::MouseMove(22, 24);
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.pt.y, 24);
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELONG(22, 24)));

  // A disabled top-level window gets no mouse input.
  EnableWindow(back, FALSE_);
  // The point lies in the disabled window, and the click is dropped rather than passed to another
  // window.
  test::Click(60, 60);
  EXPECT_EQ(Drain(), Log{});
}

TEST_F(Queue, BeepsAreRecorded) {
  MessageBeep(0x30);
  MessageBeep(0xFFFFFFFF);
  EXPECT_EQ(test::Beeps(), (std::vector<UINT>{0x30, 0xFFFFFFFF}));
  test::ClearBeeps();
  EXPECT_TRUE(test::Beeps().empty());
}

}  // namespace

namespace {

struct RemoteCalls {
  std::vector<std::string> log;
};
// Kept at namespace scope so that the hook lambdas, which capture nothing, can write to it. The
// test empties it before use.
RemoteCalls g_remote;

TEST_F(Queue, ForeignHandlesGoToTheTransport) {
  constexpr HWND kForeign = 0x00900001;
  detail::RemoteWindows hooks;
  hooks.is_window = [](HWND h) -> BOOL { return h == kForeign; };
  hooks.send = [](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) -> BOOL {
    // FALSE_ says the handle is not one of theirs. On success the answer goes out through r, and
    // SendMessageA returns it: 17.
    if (h != kForeign) return FALSE_;
    g_remote.log.push_back("send " + MessageName(m));
    *r = 17;
    return TRUE_;
  };
  hooks.post = [](HWND h, UINT m, WPARAM, LPARAM) -> BOOL {
    if (h != kForeign) return FALSE_;
    g_remote.log.push_back("post " + MessageName(m));
    return TRUE_;
  };
  static HWND s_next = 0x00500000;
  // Handles count up from 0x00500000, so the first window made while the hooks are in place gets
  // exactly that value.
  hooks.new_handle = [] { return s_next++; };
  detail::SetRemoteWindows(hooks);
  g_remote.log.clear();
  EXPECT_TRUE(IsWindow(kForeign));
  EXPECT_FALSE(IsWindow(kForeign + 1));
  EXPECT_EQ(SendMessageA(kForeign, WM_USER + 1, 0, 0), 17);
  EXPECT_TRUE(PostMessageA(kForeign, WM_USER + 2, 0, 0));
  EXPECT_EQ(g_remote.log, (Log{"send WM_USER+1", "post WM_USER+2"}));
  EXPECT_EQ(Make("local", WS_POPUP), 0x00500000u) << "the session hands out the handles";
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) << "a post to a foreign window stays out of this queue";
  // The hooks are global, so they are taken out again; left in place, they would go on serving
  // later tests.
  detail::SetRemoteWindows({});
  EXPECT_FALSE(IsWindow(kForeign));
}

TEST_F(Queue, StatusReportsWhatWaits) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE);
  SetFocus(w);
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) ValidateRect(w, nullptr);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
  EXPECT_FALSE(GetInputState());
  PostMessageA(w, WM_USER, 0, 0);
  test::KeyDown('K');
  // The high word tells what is waiting and the low word what has arrived since the previous call.
  // Asking clears the second but not the first.
  DWORD st = GetQueueStatus(QS_ALLINPUT);
  EXPECT_EQ(HIWORD(st), QS_POSTMESSAGE | QS_KEY);
  EXPECT_EQ(LOWORD(st), QS_POSTMESSAGE | QS_KEY) << "new since the last call";
  EXPECT_EQ(LOWORD(GetQueueStatus(QS_ALLINPUT)), 0u) << "nothing new the second time";
  EXPECT_TRUE(GetInputState());
  // Returns at once because messages are already waiting; with an empty queue and no timer it
  // would have nothing to wait for.
  EXPECT_TRUE(WaitMessage());
  InvalidateRect(w, nullptr, FALSE_);
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_PAINT)), QS_PAINT);
}

// A source is served when one of its descriptors is ready the way it asked: to be read, or to be written
// (a connection being made waits for that, with nothing to read yet).
TEST_F(Queue, WaitSourcesAreServedWhenReadyToReadOrToWrite) {
  // Static so that the callbacks, which capture nothing, can reach them. They are set anew for
  // each case.
  static int read_fd, write_fd, served;
  struct Case {
    const char* what;
    bool data_waiting;   // the read descriptor has bytes
    bool watch_writing;  // the source lists a writable descriptor
    bool served;
  } cases[] = {
      {"bytes to read", true, false, true},
      {"writable, nothing to read", false, true, true},
      {"nothing ready", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pipe_fds[2], pair[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A fresh socket pair can be written to at once, while the empty pipe has nothing to read. In
    // the third case the socket is writable too, but the source does not list it, so it must not
    // be served.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (c.data_waiting) {
      ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    }
    read_fd = pipe_fds[0];
    write_fd = pair[0];
    served = 0;
    detail::WaitSource source;
    source.descriptors = [](std::vector<int>* out) { out->push_back(read_fd); };
    if (c.watch_writing) source.write_descriptors = [](std::vector<int>* out) { out->push_back(write_fd); };
    source.serve = [] {
      ++served;
      return false;
    };
    const int id = detail::AddWaitSource(source);
    MSG m;
    // Looking at the queue is what checks the sources. The test asks whether serve ran, not how
    // often.
    PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(served > 0, c.served);
    // The source is removed before its descriptors are closed, so the queue is not left watching
    // closed ones, or numbers reused in the next round.
    detail::RemoveWaitSource(id);
    for (int fd : {pipe_fds[0], pipe_fds[1], pair[0], pair[1]}) close(fd);
  }
}

}  // namespace
