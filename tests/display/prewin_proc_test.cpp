// The presentation window's procedure on a logging window: what each message reaches (the click tracking,
// the triggers, the input queue, the state slots, the close request), the mouse relay of WM_COPYDATA and
// its sender check, the first showing, peeking and flushing the queue, the cover window, closing, and the
// records folder with its bare piece name.
#include "display/prewin_w.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/inetitc.h"
#include "base/key_w.h"
#include "display/prewstate.h"
#include "engine/laterlinks.h"
#include "engine/runstate.h"
#include "engine/triggers.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/msglog.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::MsgLog;
using Log = std::vector<std::string>;

// File scope, so that the ChannelPeer lambda, which captures nothing, can read it and a test can
// change the peer between two sends.
plat::HWND g_peer = 0;

// Stubs write into the log that also takes the windows' messages, so one comparison can check the
// order of a callback against a message such as "pres WM_DESTROY".
void Note(const std::string& s) { MsgLog::Get().Add(s); }

// Takes the place of the real handler in the presentation slot: the tests see which state message
// was raised, and none of the display's own state work runs.
int32_t LogState(ModuleStateMessage* m) {
  Note("state " + std::to_string(m->message));
  return 0;
}

// The third argument decides the wording, so a trigger raised without it shows up as "event 7" and
// fails a row that expects "event now 7".
void LogEvent(int32_t code, uint32_t, int32_t now) {
  Note(std::string(now ? "event now " : "event ") + std::to_string(code));
}

// Three windows of a logging class with stubs around them. Each stub leaves one line in the log,
// so a test can compare everything a message reached, in order, with a list of strings.
class PresentationWindow : public ::testing::Test {
 protected:
  // The resets come first because the window system, the input state and the log outlive a single
  // test. The class has to be registered before Make can create windows of it.
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetInput();
    display_test::ResetPresentationWindow();
    display_test::ResetPresentationState();
    MsgLog::Get().Reset();
    MsgLog::Get().ignored.insert(plat::WM_ERASEBKGND);  // what BeginPaint asks of the logging window
    q7test::RegisterLoggingClass("PresTest");
    pres_ = Make("pres");
    peer_ = Make("peer");
    other_ = Make("other");
    g_peer = peer_;
    PresentationLinks().ChannelPeer = [] { return g_peer; };
    // The handle names the window that the tests pass to PresentationWndProc, so the procedure
    // runs for the current presentation window.
    display_->PresentationWindowHandle = pres_;
    display_->RepaintNow = [] { Note("repaint"); };
    shell_->RequestClose = [] { Note("close requested"); };
    // The kind is the part worth checking: the table below expects 1 for a key down, 0 for a key
    // up and 2 for a character.
    engine_->PostInputEvent = [](const KeyEvent* e) -> int32_t {
      Note("key " + std::to_string(e->kind));
      return 1;
    };
    engine_->KernelStoppedFlag = 0;
    later_->OnMouseMove = [](int32_t x, int32_t y) { Note("move " + std::to_string(x) + " " + std::to_string(y)); };
    later_->OnMouseDown = [](int32_t x, int32_t y, int32_t dbl) {
      Note("down " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(dbl));
    };
    later_->OnMouseUp = [](int32_t x, int32_t y) { Note("up " + std::to_string(x) + " " + std::to_string(y)); };
    later_->HandleOtherMouseButtons = [](uint32_t m, int32_t x, int32_t y) {
      Note("other " + std::to_string(m) + " " + std::to_string(x) + " " + std::to_string(y));
    };
    later_->SaveResumeFile = [] { Note("resume file"); };
    SetModuleStateHandler(kPresentationStateSlot, LogState);
    SetRaisedEventObserver(LogEvent);
    plat::SetActiveWindow(pres_);
    // Creating and activating the windows has logged messages of its own; they are dropped so that
    // a test starts from an empty log.
    MsgLog::Get().Take();
  }
  // The observer, the state handlers and the peer link are not among the services wrapped by the
  // ScopedServices members, so they are put back by hand. Otherwise a later test would still reach
  // the stubs.
  void TearDown() override {
    SetRaisedEventObserver(nullptr);
    ResetModuleStateHandlers();
    PresentationLinks().ChannelPeer = ChannelPluginWindow;
    MsgLog::Get().Reset();
    plat::test::ResetInput();
    plat::test::ResetWindowSystem();
  }
  // The name is announced before the creation because CreateWindowExA already sends messages to
  // the new window, and those need a label too.
  plat::HWND Make(const char* name) {
    MsgLog::Get().NameNext(name);
    return plat::CreateWindowExA(0, "PresTest", name, plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 10, 20, 300, 200, 0, 0,
                                 0, nullptr);
  }
  // The message through the procedure: whether it was fully handled, the answer, and what it reached.
  struct Outcome {
    int32_t handled;
    plat::LRESULT result;
    Log log;
  };
  // Calls the procedure directly instead of sending to the window, so the message itself is not
  // logged and the log holds only what handling it caused. The first Take discards anything left
  // over from the test's own preparation.
  Outcome Send(plat::UINT message, plat::WPARAM wp, plat::LPARAM lp) {
    MsgLog::Get().Take();
    // No test expects -7, so a message reported as handled whose answer was never written fails
    // the comparison with 0 or 1.
    plat::LRESULT result = -7;
    const int32_t handled = PresentationWndProc(pres_, message, wp, lp, &result);
    return {handled, result, MsgLog::Get().Take()};
  }

  ScopedServices<DisplayServices> display_{Display()};
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<LaterLinks> later_{Later()};
  plat::HWND pres_ = 0, peer_ = 0, other_ = 0;
};

// The casts keep the low 16 bits: -5 is packed as 0xFFFB. The procedure has to read it back as a
// signed word, which the "negative point" row checks by expecting "move -5 -7".
plat::LPARAM Point(int x, int y) { return plat::MAKELPARAM(static_cast<plat::WORD>(x), static_cast<plat::WORD>(y)); }

// Runs one message per row under a chosen kernel, activation and key state. Most input rows expect
// handled 0 even though the message had an effect: the procedure acts on it and still leaves it to
// the default handling.
TEST_F(PresentationWindow, MessagesReachWhatTheirTableNames) {
  struct Case {
    const char* name;
    // The last flag holds down both Ctrl and Shift; the table has no row with just one of them.
    bool stopped, active, ctrlShift;
    plat::UINT message;
    plat::WPARAM wp;
    plat::LPARAM lp;
    int32_t handled;
    plat::LRESULT result;  // when handled
    Log log;
  };
  const plat::LPARAM p = Point(3, 4);
  // The order inside a row's log matters: a left press is tracked before its trigger is raised,
  // while the other buttons raise the trigger first. The double clicks raise none. The number
  // after "other" is the message itself: 516 is WM_RBUTTONDOWN, 518 WM_RBUTTONDBLCLK and 520
  // WM_MBUTTONUP.
  const Case cases[] = {
      {"mouse move", false, true, false, plat::WM_MOUSEMOVE, 0, p, 0, 0, {"move 3 4", "event now 7"}},
      {"left press", false, true, false, plat::WM_LBUTTONDOWN, 0, p, 0, 0, {"down 3 4 0", "event now 6"}},
      {"left release", false, true, false, plat::WM_LBUTTONUP, 0, p, 0, 0, {"up 3 4", "event now 6"}},
      {"left double click", false, true, false, plat::WM_LBUTTONDBLCLK, 0, p, 0, 0, {"down 3 4 1"}},
      {"right press", false, true, false, plat::WM_RBUTTONDOWN, 0, p, 0, 0, {"event now 6", "other 516 3 4"}},
      {"middle release", false, true, false, plat::WM_MBUTTONUP, 0, p, 0, 0, {"event now 6", "other 520 3 4"}},
      {"right double click", false, true, false, plat::WM_RBUTTONDBLCLK, 0, p, 0, 0, {"other 518 3 4"}},
      {"negative point", false, true, false, plat::WM_MOUSEMOVE, 0, Point(-5, -7), 0, 0, {"move -5 -7", "event now 7"}},
      {"mouse while stopped", true, true, false, plat::WM_LBUTTONDOWN, 0, p, 0, 0, {}},
      {"key down", false, true, false, plat::WM_KEYDOWN, 'A', 0, 0, 0, {"key 1"}},
      {"system key down counts as key down", false, true, false, plat::WM_SYSKEYDOWN, 'A', 0, 0, 0, {"key 1"}},
      {"key up", false, true, false, plat::WM_KEYUP, 'A', 0, 0, 0, {"key 0"}},
      {"character", false, true, false, plat::WM_CHAR, 'a', 0, 0, 0, {"key 2"}},
      {"key down with Ctrl and Shift", false, true, true, plat::WM_KEYDOWN, 'A', 0, 0, 0, {}},
      {"key up with Ctrl and Shift", false, true, true, plat::WM_KEYUP, 'A', 0, 0, 0, {"key 0"}},
      {"key while another window is active", false, false, false, plat::WM_KEYDOWN, 'A', 0, 0, 0, {}},
      {"character while stopped", true, true, false, plat::WM_CHAR, 'a', 0, 0, 0, {}},
      {"close", false, true, false, plat::WM_CLOSE, 0, 0, 1, 0, {"close requested"}},
      {"erase background", false, true, false, plat::WM_ERASEBKGND, 0, 0, 1, 1, {}},
      {"system close", false, true, false, plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0, 0, 0, {"resume file"}},
      {"system minimise", false, true, false, plat::WM_SYSCOMMAND, 0xF020, 0, 0, 0, {}},
      {"session goes on", false, true, false, plat::WM_ENDSESSION, 0, 0, 0, 0, {}},
      {"application active", false, true, false, kMsgAppActivation, 1, 0, 0, 0, {"state 10"}},
      {"application inactive", false, true, false, kMsgAppActivation, 0, 0, 0, 0, {"state 11"}},
      {"activation while stopped", true, true, false, kMsgAppActivation, 1, 0, 0, 0, {}},
      {"paint", false, true, false, plat::WM_PAINT, 0, 0, 0, 0, {"repaint"}},
      {"anything else", false, true, false, plat::WM_USER + 7, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flag, active window and both keys are set for every row, in either direction, so nothing
    // carries over from the row before.
    engine_->KernelStoppedFlag = c.stopped ? 1 : 0;
    plat::SetActiveWindow(c.active ? pres_ : other_);
    plat::test::SetKeyState(plat::VK_CONTROL, c.ctrlShift);
    plat::test::SetKeyState(plat::VK_SHIFT, c.ctrlShift);
    const Outcome o = Send(c.message, c.wp, c.lp);
    EXPECT_EQ(o.handled, c.handled);
    if (c.handled) {
      EXPECT_EQ(o.result, c.result);
    }
    EXPECT_EQ(o.log, c.log);
  }
}

// A paint queues the lost area (moved by the scroll offset) from the objects layer up and repaints.
TEST_F(PresentationWindow, PaintQueuesTheLostAreaAndRepaints) {
  std::vector<plat::RECT> queued;
  static std::vector<plat::RECT>* s_queued = &queued;
  display_->AddScrollOffset = [](plat::POINT* pt) {
    pt->x += 100;
    pt->y += 50;
  };
  // Starts clean, so the 1 seen during the repaint can only come from handling the paint.
  SetDisplayDirty(0);
  plat::InvalidateRect(pres_, nullptr, 0);
  // The rectangle is only a carrier: its left field holds the dirty flag as it stood when the
  // repaint was called. Reading the flag after Send would not show whether it was set before the
  // repaint.
  display_->RepaintNow = [] { s_queued->push_back({DisplayDirty(), 0, 0, 0}); };
  Send(plat::WM_PAINT, 0, 0);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].left, 1) << "the display is dirty when the repaint runs";
  // The update region was taken: the window no longer needs painting.
  plat::RECT update{};
  EXPECT_EQ(plat::GetUpdateRect(pres_, &update, 0), 0);
  // The dirty flag is global state, so it is cleared again for the tests that follow.
  SetDisplayDirty(0);
}

// A window that was closed under the message: the message is answered, not handed on.
TEST_F(PresentationWindow, InputForAWindowThatWentIsAnswered) {
  // The window disappears in the middle of its own click, inside the callback. The procedure must
  // notice this on return, because default handling would then get a dead handle; hence handled 1
  // here, where the plain "left press" row has 0.
  later_->OnMouseDown = [](int32_t, int32_t, int32_t) { plat::DestroyWindow(Display().PresentationWindowHandle); };
  const Outcome o = Send(plat::WM_LBUTTONDOWN, 0, Point(1, 1));
  EXPECT_EQ(o.handled, 1);
  EXPECT_EQ(o.result, 0);
}

// WM_CREATE arms the notice and the next WM_SHOWWINDOW uses it up, so the second showing logs
// nothing.
TEST_F(PresentationWindow, TheFirstShowingTellsTheModulesOnce) {
  Send(plat::WM_CREATE, 0, 0);
  EXPECT_EQ(Send(plat::WM_SHOWWINDOW, 1, 0).log, (Log{"state 13"}));
  EXPECT_EQ(Send(plat::WM_SHOWWINDOW, 1, 0).log, Log{});
  Send(plat::WM_CREATE, 0, 0);  // a new window fires it again
  // A wParam of 0 means the window is being hidden, and the notice still fires: what counts is the
  // first WM_SHOWWINDOW after the creation, not its direction.
  EXPECT_EQ(Send(plat::WM_SHOWWINDOW, 0, 0).log, (Log{"state 13"}));
}

// With wParam 1 the session really ends; the "session goes on" row sends 0 and expects no effect.
// The resume file must be the first entry, ahead of the messages that destroying the window logs.
TEST_F(PresentationWindow, EndingTheSessionSavesTheResumeFileAndDestroysTheWindow) {
  const Outcome o = Send(plat::WM_ENDSESSION, 1, 0);
  EXPECT_EQ(o.handled, 0);
  ASSERT_FALSE(o.log.empty());
  EXPECT_EQ(o.log.front(), "resume file");
  EXPECT_FALSE(plat::IsWindow(pres_));
}

TEST_F(PresentationWindow, TheMouseRelayIsHeardOnlyFromTheChannelsPeer) {
  // The relayed message's point as the window received it.
  static plat::LPARAM s_relayed = 0;
  // Only looks at the message: the empty optional supplies no answer, so the window goes on as
  // usual and the log still gets its entry.
  MsgLog::Get().hook = [](plat::HWND, plat::UINT m, plat::WPARAM, plat::LPARAM lp) -> std::optional<plat::LRESULT> {
    if (m == plat::WM_LBUTTONDOWN) s_relayed = lp;
    return std::nullopt;
  };
  // The relayed record carries screen coordinates, so the test needs the screen position of the
  // client area's corner to build one.
  plat::POINT origin{0, 0};
  plat::ClientToScreen(pres_, &origin);
  // A handle that was once valid: it is not zero, but no window stands behind it any more.
  const plat::HWND dead = Make("dead");
  plat::DestroyWindow(dead);
  struct Case {
    const char* name;
    uintptr_t code;
    uint16_t message;
    plat::HWND sender;
    plat::HWND peer;
    // The size the block claims. The buffer behind it always has the full length, so the short row
    // tests the check on the claim.
    uint32_t size;
    bool relayed;
  };
  // The first row is the one that passes, and the others each break one condition. In "from a peer
  // that went" sender and peer agree, so only the check for a live window can stop it. 0x20A is
  // WM_MOUSEWHEEL, directly after the last button message, WM_MBUTTONDBLCLK at 0x209.
  const Case cases[] = {
      {"from the peer", kCopyDataMouse, plat::WM_LBUTTONDOWN, peer_, peer_, kMouseRecordSize, true},
      {"from another live window", kCopyDataMouse, plat::WM_LBUTTONDOWN, other_, peer_, kMouseRecordSize, false},
      {"from a peer that went", kCopyDataMouse, plat::WM_LBUTTONDOWN, dead, dead, kMouseRecordSize, false},
      {"without a channel", kCopyDataMouse, plat::WM_LBUTTONDOWN, peer_, 0, kMouseRecordSize, false},
      {"another code", 1223, plat::WM_LBUTTONDOWN, peer_, peer_, kMouseRecordSize, false},
      {"not a mouse message", kCopyDataMouse, plat::WM_KEYDOWN, peer_, peer_, kMouseRecordSize, false},
      {"past the mouse range", kCopyDataMouse, 0x20A, peer_, peer_, kMouseRecordSize, false},
      {"a short record", kCopyDataMouse, plat::WM_LBUTTONDOWN, peer_, peer_, kMouseRecordSize - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_peer = c.peer;
    uint8_t record[kMouseRecordSize];
    StoreU16LE(record, c.message);
    StoreU16LE(record + 2, 1);  // MK_LBUTTON
    // 30 and 40 are added to the corner's screen position, so after the conversion back to client
    // coordinates the window must receive exactly 30, 40.
    StoreU16LE(record + 4, static_cast<uint16_t>(origin.x + 30));
    StoreU16LE(record + 6, static_cast<uint16_t>(origin.y + 40));
    // The record repeats the sender as its low 16 bits, while the full handle travels in wParam.
    StoreU16LE(record + 8, static_cast<uint16_t>(c.sender & 0xFFFF));
    CopyDataBlock block{c.code, c.size, record};
    // Cleared for each row, so a point left by an earlier relay cannot pass for this one's.
    s_relayed = 0;
    const Outcome o = Send(plat::WM_COPYDATA, c.sender, reinterpret_cast<plat::LPARAM>(&block));
    EXPECT_EQ(o.handled, 0);
    if (c.relayed) {
      // The answer goes to the sender first, then the mouse message in client coordinates.
      EXPECT_EQ(o.log, (Log{"peer " + q7test::MessageName(kMouseRelayAnswer), "pres WM_LBUTTONDOWN"}));
      EXPECT_EQ(s_relayed, Point(30, 40));
    } else {
      EXPECT_EQ(o.log, Log{});
    }
  }
  MsgLog::Get().hook = nullptr;
}

// Nothing waits: the windows need no painting and the queue is empty.
void DrainQueue(std::initializer_list<plat::HWND> windows) {
  // WM_PAINT is produced for as long as an update region exists, and peeking does not remove it.
  // Without validating first, the loop below would get the same paint again and again.
  for (plat::HWND w : windows) plat::ValidateRect(w, nullptr);
  plat::MSG drop;
  // The bound ends the loop even if a message keeps coming back.
  for (int n = 0; n < 1000 && plat::PeekMessageA(&drop, 0, 0, 0, plat::PM_REMOVE); ++n) {
  }
}

// PeekPendingMessage remembers the last message it counted and leaves the queue as it is. With the
// repeat flag, a timer that was also the last one counted is passed over, so a running timer alone
// does not look like work waiting.
TEST_F(PresentationWindow, ARepeatedTimerDoesNotCountAsWaiting) {
  DrainQueue({pres_, peer_, other_});
  EXPECT_EQ(PeekPendingMessage(1), 0);
  // 0xFFFF stands for no message remembered; a peek that counts nothing puts it back.
  EXPECT_EQ(LastPeekedMessage(), 0xFFFF);
  plat::PostMessageA(pres_, plat::WM_TIMER, 1, 0);
  EXPECT_EQ(PeekPendingMessage(1), 1);
  EXPECT_EQ(LastPeekedMessage(), plat::WM_TIMER);
  EXPECT_EQ(PeekPendingMessage(1), 0) << "only the same timer waits";
  EXPECT_EQ(LastPeekedMessage(), 0xFFFF);
  EXPECT_EQ(PeekPendingMessage(1), 1) << "after a peek that counted nothing the timer counts again";
  EXPECT_EQ(PeekPendingMessage(0), 1) << "without the repeat flag every waiting message counts";
  plat::PostMessageA(pres_, plat::WM_USER + 1, 0, 0);
  // The timer is the remembered message and still first in the queue, so the peek passes over it
  // and finds WM_USER + 1, which is then remembered in its place.
  EXPECT_EQ(PeekPendingMessage(1), 1) << "a message behind the timer counts";
  EXPECT_EQ(LastPeekedMessage(), plat::WM_USER + 1);
  DrainQueue({pres_, peer_, other_});
}

// Bit 1 of the flags removes mouse messages and bit 2 keyboard messages: 3 takes both and 0 takes
// none. Timers and other messages stay in every row, in their old order.
TEST_F(PresentationWindow, FlushingRemovesOnlyTheChosenInput) {
  struct Case {
    uint16_t flags;
    std::vector<plat::UINT> left;
  };
  const Case cases[] = {
      {1, {plat::WM_KEYDOWN, plat::WM_CHAR, plat::WM_TIMER, plat::WM_USER}},
      {2, {plat::WM_MOUSEMOVE, plat::WM_LBUTTONUP, plat::WM_TIMER, plat::WM_USER}},
      {3, {plat::WM_TIMER, plat::WM_USER}},
      {0, {plat::WM_MOUSEMOVE, plat::WM_KEYDOWN, plat::WM_LBUTTONUP, plat::WM_CHAR, plat::WM_TIMER, plat::WM_USER}},
  };
  DrainQueue({pres_, peer_, other_});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Mouse and key messages alternate, so the flush has to choose by message and cannot succeed
    // by cutting off one end of the queue.
    for (plat::UINT m : {plat::WM_MOUSEMOVE, plat::WM_KEYDOWN, plat::WM_LBUTTONUP, plat::WM_CHAR, plat::WM_TIMER,
                         static_cast<plat::UINT>(plat::WM_USER)})
      plat::PostMessageA(pres_, m, 0, 0);
    plat::PostMessageA(other_, plat::WM_MOUSEMOVE, 0, 0);  // another window's input stays
    FlushInputMessages(c.flags);
    std::vector<plat::UINT> left;
    plat::MSG msg;
    // Removing while reading both lists what the flush left and empties this window's queue for
    // the next row.
    for (int n = 0; n < 100 && plat::PeekMessageA(&msg, pres_, 0, 0, plat::PM_REMOVE); ++n) left.push_back(msg.message);
    EXPECT_EQ(left, c.left);
    // Also takes the other window's message out, so it does not pile up from row to row.
    EXPECT_TRUE(plat::PeekMessageA(&msg, other_, 0, 0, plat::PM_REMOVE));
  }
}

TEST_F(PresentationWindow, TheCoverLiesOverTheWindowAndTakesNoInput) {
  const plat::HWND cover = CreateCoverWindow(pres_);
  ASSERT_NE(cover, 0u);
  char name[32] = {};
  plat::GetClassNameA(cover, name, sizeof name);
  EXPECT_STREQ(name, "PVR_COVER");
  plat::RECT a{}, b{};
  plat::GetWindowRect(pres_, &a);
  plat::GetWindowRect(cover, &b);
  EXPECT_EQ(b.left, a.left);
  EXPECT_EQ(b.top, a.top);
  // The cover reaches one pixel further on the right and at the bottom: over a window from 10, 20
  // to 310, 220 it ends at 311, 221.
  EXPECT_EQ(b.right, a.right + 1);
  EXPECT_EQ(b.bottom, a.bottom + 1);
  EXPECT_TRUE(plat::IsWindowVisible(cover));
  EXPECT_EQ(plat::GetActiveWindow(), pres_) << "shown without activating";
  // WS_POPUP is the top bit, so the signed style is cast to unsigned before the mask and the
  // comparison.
  EXPECT_EQ(static_cast<uint32_t>(plat::GetWindowLongA(cover, plat::GWL_STYLE)) & plat::WS_POPUP, plat::WS_POPUP);
  // 0 is HTNOWHERE: the cover claims no point of the screen as its own for the mouse.
  EXPECT_EQ(plat::SendMessageA(cover, plat::WM_NCHITTEST, 0, 0), 0);
  EXPECT_EQ(plat::SendMessageA(cover, plat::WM_ERASEBKGND, 0, 0), 0);
  // A second cover reuses the registered class.
  const plat::HWND again = CreateCoverWindow(pres_);
  EXPECT_NE(again, 0u);
  plat::DestroyWindow(again);
  plat::DestroyWindow(cover);
}

TEST_F(PresentationWindow, ClosingSuspendsTheDisplayThenDestroysTheWindow) {
  // Stands in for the service that forgets the window. It has to clear the handle itself, since
  // the last expectation reads it.
  display_->ClearPresentationWindow = [] {
    Note("forget window");
    Display().PresentationWindowHandle = 0;
  };
  MsgLog::Get().Take();
  ClosePresentationWindow(pres_);
  const Log log = MsgLog::Get().Take();
  // Gives the position of an entry, or the log's size when it is missing. That is why "state 14"
  // is first shown to be present: a missing "forget window" fails the comparison after it, as no
  // position lies beyond the size.
  const auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
  ASSERT_LT(at("state 14"), static_cast<long>(log.size()));
  EXPECT_LT(at("state 14"), at("forget window"));
  EXPECT_LT(at("forget window"), at("pres WM_DESTROY"));
  EXPECT_FALSE(plat::IsWindow(pres_));
  EXPECT_EQ(Display().PresentationWindowHandle, 0u);
}

// What follows the last backslash, slash or colon is kept, then checked. Names made of dots alone
// are refused, and so are device names, whatever their case, extension or trailing space. The
// whole name must match a device, so CONSOLE passes, and COM0 is not one of the reserved ports.
TEST(BarePieceName, KeepsOnlyAFileName) {
  struct Case {
    const char* name;
    const char* bare;  // null: refused
  };
  const Case cases[] = {
      {"lesson", "lesson"},
      {"..\\..\\Windows\\evil", "evil"},
      {"a/b/c", "c"},
      {"C:evil", "evil"},
      {"\\\\server\\share\\piece", "piece"},
      {"", nullptr},
      {"..", nullptr},
      {"folder\\..", nullptr},
      {"...", nullptr},
      {"C:", nullptr},
      {"CON", nullptr},
      {"con.rec", nullptr},
      {"LPT1", nullptr},
      {"nul ", nullptr},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, so a refused name only passes if the function really writes an empty
    // string.
    char out[64] = "x";
    EXPECT_EQ(BarePieceName(c.name, out, sizeof out), c.bare != nullptr);
    EXPECT_STREQ(out, c.bare ? c.bare : "");
  }
}

class RecordsLocation : public q7test::RecordFileTest {
 protected:
  // The display services hold the folder spec as an owning pointer. It is freed and cleared here,
  // before the base class takes down the files and before the services are restored.
  void TearDown() override {
    if (Display().RecordsFolderSpec) FileSpecFree(Display().RecordsFolderSpec);
    Display().RecordsFolderSpec = nullptr;
    q7test::RecordFileTest::TearDown();
  }
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<DisplayServices> display_{Display()};
};

// The lambdas below capture nothing, so each row passes its input to them, and gets back the
// sections they were asked for, through these globals.
std::string g_piece_name;
std::vector<std::string> g_sections;
std::string g_setting_section, g_setting;

TEST_F(RecordsLocation, TheSettingOrTheProgramsDataFolderWithTheBareName) {
  shell_->GetPieceFileName = [](char* buffer, int32_t size, int32_t) -> int32_t {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_piece_name.c_str());
    return 0;
  };
  // Answers with the row's setting for one section and with the caller's default for any other,
  // and notes each section asked. The notes show both the order of the search and where it
  // stopped.
  shell_->ProfileGetString = [](char* buffer, int32_t size, const char* section, const char* key,
                                const char* value) -> int32_t {
    EXPECT_STREQ(key, "RecordsLocation");
    g_sections.push_back(section);
    const char* answer = section == g_setting_section ? g_setting.c_str() : value;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", answer);
    return static_cast<int32_t>(std::strlen(buffer));
  };
  shell_->SpecSetAppDataFolder = [](FileSpec* spec, int32_t product) -> int32_t {
    EXPECT_EQ(product, 1);
    return FileSpecSetFolder(spec, "C:\\data\\");
  };
  struct Case {
    const char* name;
    const char* piece;
    const char* settingSection;
    const char* setting;
    std::vector<std::string> sections;
    const char* path;
  };
  // The piece's section is asked first, then Directory, then the data folder is used; the first
  // setting found ends the search. A setting may lack its closing backslash. The name is reduced
  // before it serves as section or file: "..\..\Windows\evil" asks for section evil and gives
  // evil.rec. For CON the section is skipped although a setting waits there, and the path ends at
  // the folder with no file name.
  const Case cases[] = {
      {"the piece's own section", "lesson", "lesson", "D:\\keep", {"lesson"}, "D:\\keep\\lesson.rec"},
      {"the Directory section", "lesson", "Directory", "D:\\all\\", {"lesson", "Directory"}, "D:\\all\\lesson.rec"},
      {"the program's data folder", "lesson", "", "", {"lesson", "Directory"}, "C:\\data\\Q7W_DATA\\lesson.rec"},
      {"a name with folders", "..\\..\\Windows\\evil", "evil", "D:\\keep\\", {"evil"}, "D:\\keep\\evil.rec"},
      {"a device name", "CON", "CON", "D:\\keep\\", {"Directory"}, "C:\\data\\Q7W_DATA\\"},
      {"no piece yet", "", "", "", {"Directory"}, "C:\\data\\Q7W_DATA\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_piece_name = c.piece;
    g_setting_section = c.settingSection;
    g_setting = c.setting;
    // SetUpRecordsLocation runs once per row, so the sections of the row before must go first.
    g_sections.clear();
    ASSERT_EQ(SetUpRecordsLocation(), 1);
    EXPECT_EQ(g_sections, c.sections);
    ASSERT_NE(Display().RecordsFolderSpec, nullptr);
    char path[300] = {};
    FileSpecGetFullPath(Display().RecordsFolderSpec, path, sizeof path);
    // Compared without regard to case, as Windows treats paths.
    EXPECT_STRCASEEQ(path, c.path);
  }
  // The program's own folder was made for the named piece; a folder of a setting is left as it is.
  EXPECT_TRUE(std::filesystem::is_directory(vi_.Host("C:\\data\\Q7W_DATA")));
}

}  // namespace
