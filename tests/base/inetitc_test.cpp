// The channel against the stand-in plug-in in another process: each test starts q7fakeplugin, which
// starts this test again as its "runtime" with "/PARENT n"; the checks run in that launched copy.
#include "base/inetitc.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/inetfsp.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/input.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tests/support/launched_test.h"

using namespace plat;

namespace {

std::vector<std::string> Server(std::vector<std::string> extra) {
  const std::string& d = launched::Folder();
  std::vector<std::string> argv{launched::FakePluginPath(), "--folder", d + "/files", "--urls", d + "/urls",
                                "--log", d + "/log", "--timeout", "30000"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("--");
  return argv;
}

// The i / 251 term keeps the bytes from simply repeating every 256. At 65536 the first term is 0
// again but the second is 261, giving 5 where offset 0 has 0, so a repeated or misplaced chunk
// shows up in a comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The sizes matter to the tests: a.bin has 100 bytes, big.bin is exactly two chunks of 65536, and
// mid.bin is one chunk plus 1000 bytes. The text in page.txt is 10 bytes long, which the file info
// row expects.
void MakeFiles() {
  const std::string& d = launched::Folder();
  mkdir((d + "/files").c_str(), 0700);
  mkdir((d + "/urls").c_str(), 0700);
  launched::WriteFile("files/a.bin", "0123456789012345678901234567890123456789012345678901234567890123456789"
                                     "012345678901234567890123456789");
  launched::WriteFile("files/big.bin", Pattern(131072));
  launched::WriteFile("files/mid.bin", Pattern(66536));
  launched::WriteFile("urls/page.txt", "hello page");
  launched::WriteFile("urls/lib.q7l", "library");
}

// Runs the stand-in with these options and this test as its program; the launched copy must pass.
launched::Outcome ExpectPassUnder(std::vector<std::string> options, int expected_status = 0) {
  MakeFiles();
  launched::Outcome o = launched::Run(Server(std::move(options)));
  EXPECT_EQ(o.result, "pass") << o.output;
  EXPECT_EQ(o.launcher_status, expected_status) << o.output;
  return o;
}

// Reads the log afresh each time, so the launched copy can look at a call as soon as it has
// returned.
std::vector<std::string> LogLines() {
  std::vector<std::string> out;
  std::istringstream in(launched::ReadFile("log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts lines that begin with the prefix. Prefixes such as "call 3 " end in a blank so that a
// longer number starting with 3 is not counted.
int CountLines(const std::string& prefix) {
  int n = 0;
  for (const std::string& l : LogLines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

std::string LastCall() {
  std::string last;
  for (const std::string& l : LogLines())
    if (l.rfind("call ", 0) == 0) last = l;
  return last;
}

// The launched copy's side: the class registered, the channel opened from its own command line.
struct Session {
  std::string line;
  // Zero alone does not prove that a channel exists: connecting without a usable parent also
  // returns 0 and leaves Channel() null. A refused or failed handshake gives 2.
  int32_t rc;
  // The window class has to be registered before connecting. The connect call edits the text in
  // place to cut out the switch, so it gets the member string's own storage, which the tests can
  // inspect afterwards.
  Session() {
    ChannelRegisterClass();
    line = launched::CommandLine();
    rc = ChannelConnectFromCommandLine(line.data());
  }
  // Runs also when an ASSERT leaves the test early. As the tests declare their Report before the
  // Session, the channel is closed before the report is destroyed.
  ~Session() { ChannelClose(); }
};

LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(h, m, wp, lp); }

// The window is created visible so that a test can see it being hidden when the plug-in goes away.
// A second call fails to register the class again, which does no harm because the first
// registration still stands.
HWND MakeRuntimeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "TestRuntimeWindow";
  RegisterClassA(&wc);
  return CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, 0, 0, 0, nullptr);
}

// Messages for the window that come before the wanted one are removed and lost. On success the
// message is left in out.
bool TakeMessage(HWND h, UINT message, MSG* out) {
  while (PeekMessageA(out, h, 0, 0, PM_REMOVE))
    if (out->message == message) return true;
  return false;
}

}  // namespace

// The switch may start with a slash or a dash, in any case, but must be a whole word at the start
// of the line or after a blank. It is removed together with its value and the blank after it, so
// "x /PARENT 7" leaves "x " with the blank in front. An overlong value is removed whole, though
// only 7 characters and the terminator fit in the buffer.
TEST(ChannelSwitch, IsCutOutOfTheCommandLine) {
  struct Case {
    const char* line;
    int found;
    const char* value;
    const char* rest;
  } cases[] = {
      {"x /PARENT 4660 piece.q7r", 1, "4660", "x piece.q7r"},
      {"x -parent 12 a b", 1, "12", "x a b"},
      {"x /PARENT 7", 1, "7", "x "},
      {"/Parent 9 z", 1, "9", "z"},
      {"x /PARENTS 5 piece", 0, "", "x /PARENTS 5 piece"},
      {"x /PAREN 5", 0, "", "x /PAREN 5"},
      {"C:\\dir/PARENT 5", 0, "", "C:\\dir/PARENT 5"},
      {"x /PARENT 123456789012 y", 1, "1234567", "x y"},  // the value cut to the buffer
  };
  for (const Case& c : cases) {
    char line[64], value[8] = "";
    std::strcpy(line, c.line);
    EXPECT_EQ(FindCommandLineSwitch(line, "PARENT", value, sizeof value), c.found) << c.line;
    if (c.found) {
      EXPECT_STREQ(value, c.value) << c.line;
    }
    // Checked on a miss too, where the line must stay exactly as it was.
    EXPECT_STREQ(line, c.rest) << c.line;
  }
}

TEST(ChannelSwitch, NoUsableParentMeansNoChannel) {
  ASSERT_EQ(ChannelRegisterClass(), 0);
  char none[] = "x piece.q7r";
  EXPECT_EQ(ChannelConnectFromCommandLine(none), 0);
  char not_a_window[] = "x /PARENT 99999 piece.q7r";
  // A number that is no window still has its switch removed, and the result is 0 as if no parent
  // had been named.
  EXPECT_EQ(ChannelConnectFromCommandLine(not_a_window), 0);
  EXPECT_STREQ(not_a_window, "x piece.q7r");
  EXPECT_EQ(Channel(), nullptr);
  // The safe answers without a channel.
  EXPECT_EQ(ChannelTrustMode(), 1);
  EXPECT_EQ(ChannelIsConnected(), 0);
  EXPECT_EQ(ChannelIsBusy(), 0);
  EXPECT_EQ(ChannelEmbedStyle(), 0);
  EXPECT_EQ(ChannelPaletteStyle(), 0);
  EXPECT_EQ(ChannelPluginWindow(), 0u);
  // Without a channel these calls report 2, while the search further down reports 0, the same as
  // finding nothing.
  EXPECT_EQ(ChannelSetRuntimeWindow(5), 2);
  uint32_t id = 0;
  char text[16] = "";
  EXPECT_EQ(ChannelFileOpen("http://a/b", &id), 2);
  EXPECT_EQ(ChannelGotoUrl("http://a/b", ""), 2);
  EXPECT_EQ(ChannelBrowserInfo(0, text, sizeof text), 2);
  EXPECT_EQ(ChannelSearchContentName("a.bin", text, sizeof text, 0), 0);
  ChannelClose();
}

TEST(ChannelHandshake, Accepted) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0", "--embed", "0", "--palette", "1", "--width", "320", "--height", "200"});
    EXPECT_EQ(CountLines("opened"), 1);
    EXPECT_EQ(CountLines("closed"), 1);  // the runtime said good-bye at the end
    return;
  }
  launched::Report report;
  ASSERT_TRUE(ipc::HasPeer());
  Session s;
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.line.find("/PARENT"), std::string::npos) << s.line;
  ChannelClient* c = Channel();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ChannelIsConnected(), 1);
  EXPECT_EQ(ChannelTrustMode(), 0);
  EXPECT_EQ(ChannelEmbedStyle(), 0);
  EXPECT_EQ(ChannelPaletteStyle(), 1);
  // The size comes straight from the words of the block, as the plug-in filled them in from
  // --width and --height.
  EXPECT_EQ(c->Word(kItcWidth), 320u);
  EXPECT_EQ(c->Word(kItcHeight), 200u);
  EXPECT_EQ(c->Word(kItcChannelWindow), c->channel_window);
  EXPECT_NE(ChannelPluginWindow(), 0u);
  EXPECT_TRUE(IsWindow(ChannelPluginWindow()));
  // Window handles of the two processes never meet.
  EXPECT_NE(c->channel_window >> 24, ChannelPluginWindow() >> 24);
  HWND w = MakeRuntimeWindow();
  EXPECT_EQ(ChannelSetRuntimeWindow(w), 0);
  EXPECT_EQ(c->Word(kItcRuntimeWindow), w);
}

TEST(ChannelHandshake, Refused) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--refuse"});
    // The plug-in logs the offer even though it then refuses it, so the runtime did get as far as
    // asking.
    EXPECT_EQ(CountLines("opened"), 1);
    return;
  }
  launched::Report report;
  Session s;
  EXPECT_EQ(s.rc, 2);
  EXPECT_EQ(Channel(), nullptr);
  // A refusal leaves the same answers as never having had a parent: trust mode 1 and status 2 from
  // file calls.
  EXPECT_EQ(ChannelTrustMode(), 1);
  uint32_t id;
  EXPECT_EQ(ChannelFileOpen("http://srv/a.bin", &id), 2);
}

TEST(ChannelHandshake, BlockNameTaken) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({});
    EXPECT_EQ(CountLines("opened"), 0);  // nothing was offered to the plug-in
    return;
  }
  launched::Report report;
  // Handles are handed out in order, so the channel window will be the next one.
  HWND probe = MakeRuntimeWindow();
  char name[16];
  // The block is named after the channel window's handle in eight hex digits; a probe of
  // 0x01000001 would give "itc01000002". The mapping has to exist before the Session is made, and
  // stays open until the connection has failed.
  std::snprintf(name, sizeof name, "itc%08x", static_cast<unsigned>(probe + 1));
  DestroyWindow(probe);
  HANDLE squatter = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, name);
  ASSERT_NE(squatter, 0u);
  Session s;
  EXPECT_EQ(s.rc, 2);
  EXPECT_EQ(Channel(), nullptr);
  CloseHandle(squatter);
}

TEST(ChannelCall, StaleReturnsArePurgedAndPendingAnswersWait) {
  if (!launched::IsLaunched()) {
    // Rules name an operation by the number used in the log's call lines: 4 is seek and 2 is
    // close. The seek is answered at once but also posts a return, which must not be taken for the
    // answer to the close, which really is pending.
    ExpectPassUnder({"--rule", "4:spurious", "--rule", "2:pending:300"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  uint32_t id = 0, download = 0;
  // Answered at once, and the plug-in posts a return for it anyway.
  ASSERT_EQ(ChannelDownloadBackground("http://srv/page.txt", "", &download), 0);
  EXPECT_EQ(download, 1u);
  ASSERT_EQ(ChannelFileOpen("http://srv/a.bin", &id), 0);
  int32_t pos = 0;
  ASSERT_EQ(ChannelFileSeek(id, 3, 0, &pos), 0);  // answered at once plus a spurious return
  EXPECT_EQ(pos, 3);
  // The pending close ends only with its own answer, not with a stale return.
  EXPECT_EQ(Channel()->FileClose(id), 0);
  // The wrappers fold the channel's own error codes into 1; the calls made directly on Channel()
  // show the codes themselves.
  EXPECT_EQ(ChannelFileClose(id), 1);  // now unknown: -2
  EXPECT_EQ(ChannelIsBusy(), 0);
}

TEST(ChannelCall, StalledCallIsCancelledAfterTheTimeOut) {
  if (!launched::IsLaunched()) {
    // Operation 1 is the file open and 9 the text read. Neither is answered, so each call can end
    // only through its time-out, and the plug-in must then log one cancel for each.
    ExpectPassUnder({"--rule", "1:stall", "--rule", "9:stall"});
    EXPECT_EQ(CountLines("cancel 1"), 1);
    EXPECT_EQ(CountLines("cancel 9"), 1);
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  // The virtual clock moves on by itself, so the waits of 2 and 45 seconds need not pass in real
  // time.
  test::UseVirtualClock(true);
  test::SetClockAutoAdvance(20);
  ChannelSetPendingTimeout(2000);
  uint32_t id = 77;
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), kItcTimeOut);
  // A call that times out leaves the caller's result as it was.
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(ChannelIsBusy(), 0);
  EXPECT_EQ(ChannelIsConnected(), 1);  // the channel itself is fine
  // The operation word is cleared after the cancel, so the next call below can use the block and
  // gets its normal answer.
  EXPECT_EQ(Channel()->Word(kItcOperation), 0u);
  char text[32];
  EXPECT_EQ(ChannelBrowserInfo(1, text, sizeof text), 0);
  EXPECT_STREQ(text, "1.2.3.4");
  // A read of a URL with a time-out of its own (45 s) is given that long before it is cancelled.
  test::SetClockAutoAdvance(500);
  char page[16] = "";
  DWORD before = GetTickCount();
  // The last argument is in seconds and outweighs the pending time-out of 2000 milliseconds set
  // above; 45 seconds are 45000 ticks.
  EXPECT_EQ(Channel()->ReadText("http://srv/page.txt", page, sizeof page, 45), kItcTimeOut);
  EXPECT_GE(GetTickCount() - before, 45000u);
  test::UseVirtualClock(false);
}

TEST(ChannelCall, QuitDuringAWaitEndsTheCallAndIsPostedAgain) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "1:pending:500"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  ChannelSetRuntimeWindow(MakeRuntimeWindow());
  // A quit that was waiting before an immediate answer survives the removal of stale returns.
  PostQuitMessage(3);
  char text[32];
  // This call is answered without a wait, so it succeeds although a quit message is in the queue.
  EXPECT_EQ(ChannelBrowserInfo(0, text, sizeof text), 0);
  MSG q;
  // The first quit has to be taken out here, or it would be the one to end the wait below. The
  // different exit codes, 3 and 5, show which quit is seen.
  ASSERT_TRUE(PeekMessageA(&q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.message, WM_QUIT);
  EXPECT_EQ(q.wParam, 3u);
  PostQuitMessage(5);
  uint32_t id = 0;
  // Here the call does wait, meets the quit and gives up, then posts it again with its exit code
  // for the program's own message loop.
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), kItcFailed);
  EXPECT_EQ(ChannelIsBusy(), 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 5u);
}

TEST(ChannelCall, CtrlQBreaksTheChannel) {
  if (!launched::IsLaunched()) {
    // Trust mode 0 differs from the answer 1 given without a channel, so the later check can tell
    // that the block is still being read after the break.
    ExpectPassUnder({"--trust", "0", "--rule", "1:stall"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  test::UseVirtualClock(true);
  test::SetClockAutoAdvance(5);
  // Both keys stay down during the whole call. The wait for their release therefore runs to its
  // limit of 30 seconds, and only then is the channel given up.
  test::SetKeyState(VK_CONTROL, true);
  test::SetKeyState('Q', true);
  DWORD before = GetTickCount();
  uint32_t id = 0;
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), kItcFailed);
  EXPECT_GE(GetTickCount() - before, 30000u);  // the call first waited for the keys to be let go
  test::SetKeyState(VK_CONTROL, false);
  test::SetKeyState('Q', false);
  EXPECT_EQ(ChannelIsConnected(), 0);
  EXPECT_EQ(ChannelTrustMode(), 0);  // still the block's word
  // Once broken, the channel object still exists but refuses further calls at once.
  EXPECT_EQ(Channel()->FileClose(1), kItcFailed);
  EXPECT_EQ(ChannelFileClose(1), 1);
  test::UseVirtualClock(false);
}

namespace {
// Starts as 0, so the test fails if the timer never ran during the outer call.
int32_t g_reentrant_result = 0;
// Runs from the message loop inside the outer call's wait. The timer is killed first so that it
// does not fire again.
void CallFromTimer(HWND h, UINT, UINT_PTR id, DWORD) {
  KillTimer(h, id);
  g_reentrant_result = Channel()->FileClose(1);
}
}  // namespace

TEST(ChannelCall, ReentrantCallIsBusy) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "1:pending:300"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  // The timer is due after 10 milliseconds, well before the pending answer at 300, so the second
  // call falls inside the first. The refusal must not disturb the outer call, which still returns
  // its file id.
  SetTimer(Channel()->channel_window, 1, 10, CallFromTimer);
  uint32_t id = 0;
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(g_reentrant_result, kItcBusy);
}

TEST(ChannelEnd, PluginClosingDuringAWait) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "1:close:100"});
    EXPECT_EQ(CountLines("closing"), 1);
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  HWND w = MakeRuntimeWindow();
  // The window has to be known to the channel before the call, because it is the one hidden and
  // sent WM_CLOSE when the plug-in closes.
  ChannelSetRuntimeWindow(w);
  uint32_t id = 0;
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), kItcFailed);
  EXPECT_EQ(ChannelIsConnected(), 0);
  EXPECT_FALSE(IsWindowVisible(w));
  MSG m;
  EXPECT_TRUE(TakeMessage(w, WM_CLOSE, &m));
  EXPECT_EQ(ChannelFileClose(1), 1);
}

TEST(ChannelEnd, PluginDyingDuringAWait) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "1:die:100"}, 7);
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  HWND w = MakeRuntimeWindow();
  ChannelSetRuntimeWindow(w);
  // The handle is kept from before the call so that it can be tested once the process that owned
  // it is gone.
  HWND plugin = ChannelPluginWindow();
  uint32_t id = 0;
  EXPECT_EQ(Channel()->FileOpen("http://srv/a.bin", &id), kItcFailed);
  EXPECT_EQ(ChannelIsConnected(), 0);
  MSG m;
  EXPECT_TRUE(TakeMessage(w, WM_CLOSE, &m));
  EXPECT_FALSE(IsWindow(plugin));
  EXPECT_EQ(ChannelFileClose(1), 1);
}

// The rows run in order and depend on each other: open supplies the id, seek sets the position for
// the read, and download supplies the number used by the rows after it. Values left in the block
// matter as well: preload logs 10 as its fourth argument because read avail's answer stayed there.
TEST(ChannelOperations, EveryOperationInAndOut) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--map-url", "http://srv/piece.q7r"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  const std::string files = launched::Folder() + "/files", urls = launched::Folder() + "/urls";
  // The nines are replaced by the file info row, so values that were never written would show.
  uint32_t id = 0, download = 0, info[4] = {9, 9, 9, 9};
  int32_t word = -7;
  char text[64] = "", buf[16] = "";
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
    std::string logged;  // the block as the plug-in found it (prefix of the log line)
    std::function<void()> check;
  };
  // Searches return 1 when something is found, so those rows turn that into 0 to fit the common
  // check. They log sizes of 261 and 300 rather than the caller's 64. The bandwidth value -1 is
  // logged as unsigned, which makes it 4294967295.
  std::vector<Row> rows = {
      {"open", [&] { return ChannelFileOpen("http://srv/files/a.bin", &id); }, 0,
       "call 1 0 0 0 0 [http://srv/files/a.bin]", [&] { EXPECT_EQ(id, 1u); }},
      {"seek", [&] { word = 0; return ChannelFileSeek(id, 10, 0, &word); }, 0, "call 4 1 10 0 0",
       [&] { EXPECT_EQ(word, 10); }},
      {"seek with a bad origin is refused before the call", [&] { return ChannelFileSeek(id, 0, 3, &word); }, 1,
       "call 4 1 10 0 0", nullptr},
      {"read", [&] {
         uint32_t total = 0;
         int32_t r = ChannelFileRead(id, buf, 5, &total);
         // Reading starts at position 10, where the seek left it; the digits repeat every ten
         // bytes, so the text is "01234" again. The file bytes carry no terminator, so one is
         // added.
         buf[5] = '\0';
         EXPECT_EQ(total, 5u);
         return r;
       }, 0, "call 3 1 0 5 0", [&] { EXPECT_STREQ(buf, "01234"); }},
      {"read avail", [&] { return ChannelFileReadAvail(id, 90, 50, &word); }, 0, "call 21 1 90 50 0",
       [&] { EXPECT_EQ(word, 10); }},
      {"preload leaves arg4 as it was", [&] { return ChannelFilePreload(id, 0, 10); }, 0, "call 5 1 0 10 10",
       nullptr},
      {"close", [&] { return ChannelFileClose(id); }, 0, "call 2 1 0 0 0", nullptr},
      {"close of an unknown id", [&] { return ChannelFileClose(id); }, 1, "call 2 1 0 0 0", nullptr},
      {"goto url", [&] { return ChannelGotoUrl("http://x/y", "_blank"); }, 0, "call 6 0 11 0 0 [http://x/y] [_blank]",
       nullptr},
      {"map url", [&] { return ChannelGetMapUrl(text, sizeof text); }, 0, "call 7 0 64 0 0",
       [&] { EXPECT_STREQ(text, "http://srv/piece.q7r"); }},
      {"retrieve", [&] { return ChannelRetrieve("http://srv/page.txt", text, sizeof text); }, 0,
       "call 8 0 0 0 0 [http://srv/page.txt]", [&] { EXPECT_EQ(std::string(text), urls + "/page.txt"); }},
      {"read text", [&] { text[0] = '\0'; return ChannelReadText("http://srv/page.txt", text, sizeof text, 0); }, 0,
       "call 9 0 20 64 1 [http://srv/page.txt] []", [&] { EXPECT_STREQ(text, "hello page"); }},
      {"search content", [&] { return ChannelSearchContentName("a.bin", text, sizeof text, 0) == 1 ? 0 : 1; }, 0,
       "call 10 0 0 261 0 [a.bin]", [&] { EXPECT_EQ(std::string(text), files + "/a.bin"); }},
      {"search library", [&] { return ChannelSearchLibraryName("lib.q7l", text, sizeof text, 1) == 1 ? 0 : 1; }, 0,
       "call 11 0 0 300 1 [lib.q7l]", [&] { EXPECT_STREQ(text, "http://fake/lib.q7l"); }},
      {"search finds nothing", [&] { return ChannelSearchContentName("none.bin", text, sizeof text, 0); }, 0,
       "call 10 0 0 261 0 [none.bin]", [&] { EXPECT_STREQ(text, ""); }},
      {"debug level", [&] { return Channel()->GetDebugLevel(&word); }, 0, "call 12 0 0 0 0",
       [&] { EXPECT_EQ(word, 0); }},
      {"set debug level", [&] { return Channel()->SetDebugLevel(3); }, 0, "call 13 3 0 0 0", nullptr},
      {"download", [&] { return ChannelDownloadBackground("http://srv/page.txt", "", &download); }, 0,
       "call 14 0 20 0 0 [http://srv/page.txt] []", [&] { EXPECT_EQ(download, 1u); }},
      {"percent", [&] { return ChannelDownloadPercent(download, &word); }, 0, "call 15 1 0 0 0",
       [&] { EXPECT_EQ(word, 100); }},
      {"error", [&] { word = 5; return ChannelDownloadError(download, &word); }, 0, "call 16 1 5 0 0",
       [&] { EXPECT_EQ(word, 0); }},
      {"download name", [&] { return ChannelDownloadName(download, text, sizeof text); }, 0, "call 17 1 0 0 0",
       [&] { EXPECT_EQ(std::string(text), urls + "/page.txt"); }},
      {"abort", [&] { return ChannelDownloadAbort(download); }, 0, "call 18 1 0 0 0", nullptr},
      {"file info", [&] { return ChannelFileInfo("http://srv/page.txt", 5, info); }, 0,
       "call 19 0 5 0 0 [http://srv/page.txt]", [&] {
         EXPECT_EQ(info[0], 1u);
         // The length of "hello page", the content of page.txt.
         EXPECT_EQ(info[1], 10u);
         EXPECT_NE(info[2], 0u);
         EXPECT_EQ(info[3], 0u);
       }},
      {"browser info", [&] { return ChannelBrowserInfo(0, text, sizeof text); }, 0, "call 20 0 0 0 0",
       [&] { EXPECT_STREQ(text, "FakeBrowser/1.0"); }},
      {"browser info, unknown selector", [&] { return ChannelBrowserInfo(7, text, sizeof text); }, 1,
       "call 20 7 0 0 0", nullptr},
      {"fast streaming", [&] { return ChannelSetFastStreaming(kFastStreamingFlag); }, 0, "call 22 8192 0 0 0",
       nullptr},
      {"bandwidth reset", [&] { word = 1; return ChannelBandwidth(1, -1, 2, &word); }, 0, "call 23 1 4294967295 2 0",
       [&] { EXPECT_EQ(word, 0); }},
      {"bandwidth", [&] { return ChannelBandwidth(1, 5, 2, &word); }, 0, "call 23 1 5 2 0",
       [&] { EXPECT_EQ(word, 12345); }},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.call(), r.want) << r.what;
    // The log is compared before the row's own check runs, and only as a prefix, since some lines
    // go on after the part given here.
    EXPECT_EQ(LastCall().rfind(r.logged, 0), 0u) << r.what << ": " << LastCall();
    if (r.check) r.check();
    // Both words must be back at zero after each row, also after one that failed, so that nothing
    // is carried into the next call.
    EXPECT_EQ(Channel()->Word(kItcOperation), 0u) << r.what;
    EXPECT_EQ(Channel()->Word(kItcStatus), 0u) << r.what;
  }
}

TEST(ChannelOperations, ReadsGoInChunksOf65536) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  std::string want = Pattern(131072);
  std::vector<char> buf(200000);
  uint32_t id = 0, total = 0;
  ASSERT_EQ(ChannelFileOpen("http://srv/big.bin", &id), 0);
  int before = CountLines("call 3 ");
  ASSERT_EQ(ChannelFileRead(id, buf.data(), 131072, &total), 0);
  EXPECT_EQ(total, 131072u);
  // 131072 is 2 * 65536, so the total is reached after two full chunks.
  EXPECT_EQ(CountLines("call 3 ") - before, 2);  // both delivered fully: no third call
  EXPECT_EQ(std::memcmp(buf.data(), want.data(), 131072), 0);
  ASSERT_EQ(ChannelFileClose(id), 0);

  ASSERT_EQ(ChannelFileOpen("http://srv/mid.bin", &id), 0);
  before = CountLines("call 3 ");
  ASSERT_EQ(ChannelFileRead(id, buf.data(), 131072, &total), 0);
  // 65536 bytes come first, then 1000 of the 65536 still asked for. The shortfall marks the end of
  // the file, which is why no third call follows.
  EXPECT_EQ(total, 66536u);  // the short second call ends the read
  EXPECT_EQ(CountLines("call 3 ") - before, 2);

  before = CountLines("call 3 ");
  total = 99;
  EXPECT_EQ(ChannelFileRead(id, buf.data(), 0, &total), 0);
  EXPECT_EQ(total, 0u);
  // A read of zero bytes succeeds and sets the total to 0 without calling the plug-in.
  EXPECT_EQ(CountLines("call 3 "), before);
}

TEST(ChannelOperations, HostileAnswersAreBounded) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "3:hostile", "--rule", "10:hostile"});
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  uint32_t id = 0, total = 1234;
  // Only 10 of the 100 bytes are asked for, so a byte written beyond the request lands in the
  // test's own buffer and replaces a 'k'.
  std::vector<char> buf(100, 'k');
  ASSERT_EQ(ChannelFileOpen("http://srv/a.bin", &id), 0);
  // The plug-in claims one byte more than asked: refused, nothing stored past the buffer.
  EXPECT_EQ(ChannelFileRead(id, buf.data(), 10, &total), 1);
  EXPECT_EQ(total, 1234u);
  EXPECT_EQ(buf[10], 'k');
  // An unterminated text filling the whole data area is cut to the caller's buffer.
  char path[16];
  // Filled without a terminator, so the length of 15 below proves that the channel wrote one into
  // the last place.
  std::memset(path, 'z', sizeof path);
  EXPECT_EQ(ChannelSearchContentName("a.bin", path, sizeof path, 0), 1);
  EXPECT_EQ(std::strlen(path), sizeof path - 1);
}

TEST(ChannelOperations, ArgumentsAsThePluginSeesThem) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--rule", "6:status:-1"});
    EXPECT_EQ(CountLines("body posted text"), 1);
    return;
  }
  launched::Report report;
  Session s;
  ASSERT_EQ(s.rc, 0);
  struct Flags {
    // When the low 16 bits are zero they are sent as 1, and the bits above pass unchanged: 0x10000
    // becomes 0x10001, while 45 and 0x20007 stay as they are.
    uint32_t given, sent;
  } flags[] = {{0, 1}, {0x10000, 0x10001}, {45, 45}, {0x20000 | 7, 0x20007}};
  for (const Flags& f : flags) {
    // The text already in the buffer goes along as the second string. It is set anew for each pass
    // because the buffer also receives the answer.
    char buf[32] = "posted text";
    ChannelReadText("http://srv/page.txt", buf, sizeof buf, f.given);
    std::string want = "call 9 0 20 32 " + std::to_string(f.sent) + " [http://srv/page.txt] [posted text]";
    EXPECT_EQ(LastCall(), want);
  }
  // GotoUrl succeeds whatever the plug-in answers.
  EXPECT_EQ(ChannelGotoUrl("http://x/y", ""), 0);
  // GetMapUrl copies the text at 0 even when the plug-in has none (-1), and the wrapper says it failed.
  char map[8];
  EXPECT_EQ(ChannelGetMapUrl(map, sizeof map), 1);
  EXPECT_STREQ(map, "http://");
  // Strings that do not fit the data area never reach the plug-in.
  std::string huge(70000, 'u');
  int calls = CountLines("call ");
  uint32_t id;
  EXPECT_EQ(Channel()->FileOpen(huge.c_str(), &id), kItcBadParameter);
  // The two strings share the data area, so it is their sum of 70000 characters and two
  // terminators that is too long.
  EXPECT_EQ(Channel()->GotoUrl(std::string(40000, 'a').c_str(), std::string(30000, 'b').c_str()), kItcBadParameter);
  EXPECT_EQ(ChannelDownloadBackground("http://a", huge.c_str(), &id), 1);
  EXPECT_EQ(CountLines("call "), calls);
}

TEST(ChannelSeams, FileLayerAndSearchesGoOverTheChannel) {
  if (!launched::IsLaunched()) {
    ExpectPassUnder({"--trust", "0"});
    return;
  }
  launched::Report report;
  FileSpecPoolCreate();
  ASSERT_EQ(FileLayerInit(), 1);
  {
    Session s;
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(FileLayerTrustMode(), 0);
    FileSpec* spec = nullptr;
    ASSERT_EQ(NewInternetSpecFromUrl("http://srv/files/big.bin", &spec), 0);
    OpenFileHandle h = FileOpen(spec, kOpenRead);
    ASSERT_FALSE(IsNoFile(h));
    EXPECT_EQ(OpenFileKind(h), kFileKindChannel);
    std::vector<char> buf(70000);
    // Reads 70000 bytes from offset 100, more than one chunk of 65536, so the file layer's read
    // has to be put together from several channel calls.
    EXPECT_EQ(FileRead(h, buf.data(), 70000, 0, 100), 70000);
    EXPECT_EQ(std::memcmp(buf.data(), Pattern(131072).data() + 100, 70000), 0);
    FileClose(h);
    FileSpecFree(spec);

    FileSpec* name = nullptr;
    FileSpec* found = nullptr;
    // Only the name "a.bin" counts in the search, so a local path whose folder the plug-in does
    // not know still finds the file.
    ASSERT_EQ(FileSpecFromPath("C:\\pieces\\a.bin", &name), 0);
    EXPECT_EQ(ChannelSearchContent(name, &found, 0), 1);
    ASSERT_NE(found, nullptr);
    FileSpecFree(found);
    FileSpecFree(name);
  }
  EXPECT_EQ(FileLayerTrustMode(), 1);  // the channel is gone
  // Shut down in the reverse order of the setup: the file layer first, then the spec pool.
  FileLayerShutdown();
  FileSpecPoolDestroy();
}
