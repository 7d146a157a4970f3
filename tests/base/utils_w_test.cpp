/*
 * Checks the message queue helpers, cursor conversion, beeps and Windows version texts against a
 * simulated window system. The queue tests create two logging windows, queue keys and posted
 * messages, call one helper, and then drain the queue to see what was left behind. Keys arrive at
 * the focused window, so the fixture gives w_ the focus and empties the queue before a test
 * starts. The version tests need no windows: they pass hand-made records or a packed version word
 * to BuildOsInfo and compare flags and text.
 */
#include "base/utils_w.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/msglog.h"
#include "tests/support/services_fake.h"

using namespace plat;
using q7test::MessageName;
using q7test::MsgLog;
using Log = std::vector<std::string>;

namespace {

class QueueHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::SetClock(10000);
    test::ResetWindowSystem();
    test::ResetInput();
    MsgLog::Get().Reset();
    ASSERT_NE(q7test::RegisterLoggingClass("Logged"), 0);
    w_ = Make("w", 100, 50);
    other_ = Make("other", 400, 50);
    SetFocus(w_);
    Drain();
  }
  void TearDown() override {
    MsgLog::Get().Reset();
    test::ResetInput();
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  static HWND Make(const char* name, int x, int y) {
    // Called before creation, so the name is in place when the window's first messages arrive.
    MsgLog::Get().NameNext(name);
    return CreateWindowExA(0, "Logged", name, WS_POPUP | WS_VISIBLE, x, y, 200, 100, 0, 0, 0, nullptr);
  }
  // What is left in the queue, taken out in order.
  static Log Drain() {
    Log out;
    MSG m;
    while (out.size() < 100 && PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      // PeekMessage does not take WM_PAINT off the queue while the window has an area to repaint,
      // so the area is validated instead. Otherwise the loop would meet the same message forever,
      // as a skipped paint does not count towards the limit of 100.
      if (m.message == WM_PAINT) {
        ValidateRect(m.hwnd, nullptr);
        continue;
      }
      out.push_back(MsgLog::Get().NameOf(m.hwnd) + " " + MessageName(m.message) +
                    (m.message == WM_KEYDOWN ? " " + std::to_string(m.wParam) : ""));
    }
    return out;
  }
  HWND w_ = 0, other_ = 0;
};

// IsEscapePending looks at the first key-down only: posted messages and key-ups in front of it are
// passed over and stay, while an earlier A makes the answer 0 and leaves both keys queued.
TEST_F(QueueHelpers, PeeksAndPurgesAgainstQueuedSequences) {
  struct Case {
    const char* name;
    std::function<void(HWND w, HWND other)> queue;
    std::function<int(HWND w)> helper;
    int result;
    Log left;
  };
  const Case cases[] = {
      {"escape first is taken", [](HWND, HWND) { test::KeyDown(VK_ESCAPE); }, IsEscapePending, 1, {}},
      {"escape after another key stays",
       [](HWND, HWND) {
         test::KeyDown('A');
         test::KeyDown(VK_ESCAPE);
       },
       IsEscapePending, 0, {"w WM_KEYDOWN 65", "w WM_KEYDOWN 27"}},
      {"escape behind a posted message is still first key-down",
       [](HWND w, HWND) {
         PostMessageA(w, WM_CLOSE, 0, 0);
         test::KeyDown(VK_ESCAPE);
       },
       IsEscapePending, 1, {"w WM_CLOSE"}},
      {"escape behind a key-up is taken and the key-up stays",
       [](HWND, HWND) {
         test::KeyUp('B');
         test::KeyDown(VK_ESCAPE);
       },
       IsEscapePending, 1, {"w WM_KEYUP"}},
      {"no key at all", [](HWND, HWND) {}, IsEscapePending, 0, {}},
      {"close pending stays queued", [](HWND w, HWND) { PostMessageA(w, WM_CLOSE, 0, 0); }, IsClosePending, 1,
       {"w WM_CLOSE"}},
      {"close of another window does not count", [](HWND, HWND other) { PostMessageA(other, WM_CLOSE, 0, 0); },
       IsClosePending, 0, {"other WM_CLOSE"}},
      {"ctrl+break purges input and keeps posted messages",
       [](HWND w, HWND) {
         // VK_CANCEL is the key code Windows gives for Ctrl+Break. The A, the mouse move, the Ctrl
         // and the Break are purged, and only the posted WM_COMMAND stays.
         test::KeyDown('A');
         test::MouseMove(120, 60);
         PostMessageA(w, WM_COMMAND, 7, 0);
         test::KeyDown(VK_CONTROL);
         test::KeyDown(VK_CANCEL);
       },
       [](HWND) { return CheckCtrlBreak(); }, 1, {"w WM_COMMAND"}},
      {"ctrl alone leaves the queue",
       [](HWND, HWND) {
         test::KeyDown(VK_CONTROL);
         test::KeyDown('A');
       },
       [](HWND) { return CheckCtrlBreak(); }, 0, {"w WM_KEYDOWN 17", "w WM_KEYDOWN 65"}},
      {"anything pending is seen and left", [](HWND, HWND other) { PostMessageA(other, WM_COMMAND, 1, 0); },
       [](HWND) { return AnyMessagePending(); }, 1, {"other WM_COMMAND"}},
      {"nothing pending", [](HWND, HWND) {}, [](HWND) { return AnyMessagePending(); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases the Ctrl key that the Ctrl+Break row leaves down, which could otherwise affect
    // later rows.
    test::ResetInput();
    SetFocus(w_);
    Drain();
    c.queue(w_, other_);
    EXPECT_EQ(c.helper(w_), c.result);
    EXPECT_EQ(Drain(), c.left);
  }
}

TEST_F(QueueHelpers, CursorPositionInClientCoordinates) {
  SetCursorPos(130, 70);
  POINT pt{-1, -1};
  // The popup has no border, so its client area starts at 100, 50: 130 - 100 = 30 and 70 - 50 =
  // 20.
  GetCursorPosInClient(w_, &pt);
  EXPECT_EQ(pt.x, 30);
  EXPECT_EQ(pt.y, 20);
}

TEST(Beeps, StopTheSoundFirstThenBeepWithTheType) {
  // Static, so the lambda can reach it without a capture; cleared because it outlives a single run
  // of the test.
  static std::vector<int32_t> stops;
  stops.clear();
  ScopedServices<ModulesServices> modules(Modules());
  modules->StopSound = [](int32_t forced) { stops.push_back(forced); };
  test::ClearBeeps();
  SoundMessageBeep(48);
  BeepDefault();
  EXPECT_EQ(stops, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(test::Beeps(), (std::vector<UINT>{48, 0xFFFFFFFFu}));
}

OSVERSIONINFOA Ex(DWORD platform, DWORD major, DWORD minor) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwPlatformId = platform;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  return v;
}

// In the version word the low byte is the major number, the next byte the minor, and a clear top
// bit means NT: 0x80000A04 is 4 and 10. A trailing zero of the minor is dropped, so 10 prints as
// 4.1 and 90 as 4.9, but 51 stays 3.51. Without a record, 3.11 counts as Win32s and 3.12 as
// Windows 95.
TEST(OsInfoTexts, FromTheExtendedRecordAndFromTheVersionWord) {
  struct Case {
    bool extended;
    OSVERSIONINFOA ex;
    uint32_t word;
    uint32_t w95, w98, nt, w32s;
    const char* text;
  };
  const Case cases[] = {
      {true, Ex(VER_PLATFORM_WIN32_WINDOWS, 4, 10), 0, 0, 1, 0, 0, "Windows 98 (4.1)"},
      {true, Ex(VER_PLATFORM_WIN32_WINDOWS, 4, 90), 0, 0, 1, 0, 0, "Windows 98 (4.9)"},
      {true, Ex(VER_PLATFORM_WIN32_WINDOWS, 4, 0), 0, 1, 0, 0, 0, "Windows 95 (4.0)"},
      {true, Ex(VER_PLATFORM_WIN32_NT, 5, 0), 0, 0, 0, 1, 0, "Windows NT (5.0)"},
      {true, Ex(VER_PLATFORM_WIN32_NT, 3, 51), 0, 0, 0, 1, 0, "Windows NT (3.51)"},
      {true, Ex(VER_PLATFORM_WIN32s, 3, 11), 0, 0, 0, 0, 1, "Win32s on Windows 3.11"},
      {true, Ex(7, 1, 0), 0, 0, 0, 0, 0, ""},
      {false, {}, 0x80000A04u, 0, 1, 0, 0, "Windows 98 (4.1)"},
      {false, {}, 0x80000004u, 1, 0, 0, 0, "Windows 95 (4.0)"},
      {false, {}, 0x05650004u, 0, 0, 1, 0, "Windows NT (4.0)"},
      {false, {}, 0x80000B03u, 0, 0, 0, 1, "Win32s on Windows 3.11"},
      {false, {}, 0x80000C03u, 1, 0, 0, 0, "Windows 95 (3.12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OsInfo info;
    BuildOsInfo(&info, c.extended ? &c.ex : nullptr, c.word);
    EXPECT_EQ(info.windows95, c.w95);
    EXPECT_EQ(info.windows98, c.w98);
    EXPECT_EQ(info.windowsNT, c.nt);
    EXPECT_EQ(info.win32s, c.w32s);
    EXPECT_STREQ(info.text, c.text);
    EXPECT_EQ(info.length, std::string(c.text).size());
  }
}

TEST(OsInfoTexts, TheCachedDescriptionIsTheLayersWindows98) {
  const OsInfo* info = GetOsInfo();
  ASSERT_NE(info, nullptr);
  // Both calls give the same address, so callers share one description.
  EXPECT_EQ(info, GetOsInfo());
  EXPECT_STREQ(info->text, "Windows 98 (4.1)");
  EXPECT_EQ(IsWindowsNT(), 0);
  EXPECT_EQ(IsNewShell(), 1);
  EXPECT_EQ(UsesNewShellLook(), 1);
}

}  // namespace
