// Two processes over the layer's private connection: the test program starts itself again as the peer.
#include "platform/ipc.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/message.h"
#include "platform/window.h"
#include "tests/support/launched_test.h"

using namespace plat;

namespace {

UINT Msg(const char* name) { return RegisterWindowMessageA(name); }

HWND g_child_window = 0;
bool g_gone = false;

// The launcher's window: what the child asks of it.
LRESULT ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == Msg("ipcTestAsk")) return static_cast<LRESULT>(wp * 2);
  if (m == Msg("ipcTestNested")) return SendMessageA(static_cast<HWND>(wp), Msg("ipcTestInner"), 0, 0) + 1;
  if (m == Msg("ipcTestPostThenReply")) {
    PostMessageA(static_cast<HWND>(wp), Msg("ipcTestPosted"), 0, 9);
    return 1;
  }
  if (m == Msg("ipcTestSlow")) {
    usleep(400000);
    return 5;
  }
  if (m == Msg("ipcTestMap")) {
    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "ipcTestBlock");
    bool existed = again && GetLastError() == ERROR_ALREADY_EXISTS;
    if (again) CloseHandle(again);
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE_, "ipcTestBlock");
    if (!map || !existed) return 0;
    auto* p = static_cast<char*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
    LRESULT ok = p && std::strcmp(p, "hi") == 0;
    if (p) std::strcpy(p, "ok");
    UnmapViewOfFile(p);
    CloseHandle(map);
    return ok;
  }
  if (m == Msg("ipcTestHello")) {
    g_child_window = static_cast<HWND>(wp);
    ipc::NotifyOnPeerEnd(g_child_window, h, Msg("ipcTestGone"));
    return 0;
  }
  if (m == Msg("ipcTestGone")) {
    g_gone = true;
    return 0;
  }
  if (m == 0x4CC) return static_cast<LRESULT>(lp + 100);
  if (m == WM_COPYDATA) {
    // Sums the bytes it got, and sends them back reversed to the sender during the call.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data) return -1;
    std::string bytes(static_cast<const char*>(data->lpData), data->cbData);
    std::string reversed(bytes.rbegin(), bytes.rend());
    COPYDATASTRUCT back{data->dwData + 1, static_cast<DWORD>(reversed.size()), reversed.data()};
    const LRESULT echoed = SendMessageA(static_cast<HWND>(wp), WM_COPYDATA, h, reinterpret_cast<LPARAM>(&back));
    LRESULT sum = 0;
    for (unsigned char c : bytes) sum += c;
    return sum * 10 + echoed;
  }
  return DefWindowProcA(h, m, wp, lp);
}

std::string g_copied;
uintptr_t g_copied_word = 0;

LRESULT ChildProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == Msg("ipcTestInner")) return 7;
  if (m == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    g_copied.assign(static_cast<const char*>(data->lpData), data->cbData);
    g_copied_word = data->dwData;
    return 3;
  }
  return DefWindowProcA(h, m, wp, lp);
}

HWND MakeWindow(const char* cls, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassA(&wc);
  return CreateWindowExA(0, cls, "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
}

// The peer window named on the launched copy's command line ("--peer=<n>").
HWND PeerFromCommandLine() { return static_cast<HWND>(launched::ArgumentNumber("peer")); }

// Starts this test again as a child connected to us, and waits for it (answering its sends meanwhile).
int RunChild(HWND parent_window, bool expect_report = true) {
  int pid = launched::SpawnConnected({"--peer=" + std::to_string(parent_window)});
  EXPECT_GT(pid, 0);
  int status = -1;
  if (!ipc::WaitChild(pid, 30000, &status)) {
    kill(pid, SIGKILL);
    ipc::WaitChild(pid, 5000, &status);
    ADD_FAILURE() << "the child did not end";
  }
  if (expect_report) {
    EXPECT_EQ(launched::ReadFile("result"), "pass") << launched::ReadFile("output");
  }
  return status;
}

}  // namespace

TEST(Ipc, SendsPostsAndRepliesCrossInOrder) {
  if (!launched::IsLaunched()) {
    Msg("somethingElseFirst");  // so that the two processes number their messages differently
    HWND w = MakeWindow("IpcParent", ParentProc);
    RunChild(w);
    return;
  }
  launched::Report report;
  HWND peer = PeerFromCommandLine();
  HWND mine = MakeWindow("IpcChild", ChildProc);
  ASSERT_TRUE(ipc::HasPeer());
  EXPECT_TRUE(IsWindow(peer));
  EXPECT_FALSE(IsWindow(peer + 1000));
  EXPECT_NE(mine >> 24, peer >> 24);  // handles of the two never meet
  EXPECT_EQ(SendMessageA(peer, Msg("ipcTestAsk"), 21, 0), 42);
  // The parent sends back to us while we wait for its reply.
  EXPECT_EQ(SendMessageA(peer, Msg("ipcTestNested"), mine, 0), 8);
  // A message posted before the reply is in our queue when the send returns.
  GetQueueStatus(QS_POSTMESSAGE);
  EXPECT_EQ(SendMessageA(peer, Msg("ipcTestPostThenReply"), mine, 0), 1);
  EXPECT_TRUE(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, mine, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, Msg("ipcTestPosted"));
  EXPECT_EQ(m.lParam, 9);
  // A send that takes too long gives up; the late reply does not confuse the next one.
  uintptr_t r = 0;
  EXPECT_EQ(SendMessageTimeoutA(peer, Msg("ipcTestSlow"), 0, 0, SMTO_NORMAL, 50, &r), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(SendMessageA(peer, Msg("ipcTestAsk"), 4, 0), 8);
  // Messages that carry pointers never cross.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(peer, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(peer, WM_PAINT, 0, 0));
}

// The authoring tool's link: its notice crosses as a plain message, WM_COPYDATA carries a copy of its bytes both
// ways (the answer sent back during the call), and the class name of the peer's window is the peer's.
TEST(Ipc, CopyDataTheTargetNoticeAndClassNamesCross) {
  if (!launched::IsLaunched()) {
    HWND w = MakeWindow("IpcTargetParent", ParentProc);
    RunChild(w);
    return;
  }
  launched::Report report;
  HWND peer = PeerFromCommandLine();
  HWND mine = MakeWindow("IpcChild", ChildProc);
  char name[64] = {};
  EXPECT_EQ(GetClassNameA(peer, name, sizeof name), 15);
  EXPECT_STREQ(name, "IpcTargetParent");
  EXPECT_EQ(GetClassNameA(peer + 1000, name, sizeof name), 0) << "no such window";
  EXPECT_EQ(SendMessageA(peer, 0x4CC, mine, 1), 101);
  std::string bytes = "abc";
  bytes.push_back('\0');
  COPYDATASTRUCT data{1226, static_cast<DWORD>(bytes.size()), bytes.data()};
  uintptr_t answer = 0;
  ASSERT_NE(SendMessageTimeoutA(peer, WM_COPYDATA, mine, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &answer), 0);
  EXPECT_EQ(answer, static_cast<uintptr_t>((97 + 98 + 99) * 10 + 3)) << "the bytes arrived, and our answer to its send";
  EXPECT_EQ(g_copied, std::string("\0cba", 4)) << "the peer's bytes, copied to us during the call";
  EXPECT_EQ(g_copied_word, 1227u);
  COPYDATASTRUCT empty{5, 0, nullptr};
  g_copied = "unchanged";
  EXPECT_EQ(SendMessageA(peer, WM_COPYDATA, mine, reinterpret_cast<LPARAM>(&empty)), 3) << "no bytes: an empty copy";
  EXPECT_EQ(g_copied, "");
  std::string big(2u << 20, 'x');
  COPYDATASTRUCT tooBig{1, static_cast<DWORD>(big.size()), big.data()};
  EXPECT_EQ(SendMessageA(peer, WM_COPYDATA, mine, reinterpret_cast<LPARAM>(&tooBig)), 0) << "above 1 MB nothing crosses";
}

TEST(Ipc, NamedMappingsAreSharedWithThePeerOnly) {
  if (!launched::IsLaunched()) {
    HWND w = MakeWindow("IpcParent", ParentProc);
    RunChild(w);
    EXPECT_FALSE(ipc::HasPeer()) << "the child's connection ends when it is reaped";
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE_, "ipcTestBlock"), 0u);  // gone with the child
    return;
  }
  launched::Report report;
  HWND peer = PeerFromCommandLine();
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "ipcTestBlock");
  ASSERT_NE(map, 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* p = static_cast<char*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "hi");
  EXPECT_EQ(SendMessageA(peer, Msg("ipcTestMap"), 0, 0), 1);
  EXPECT_STREQ(p, "ok");
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "ipcTestBlock");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE_, "ipcTestNothing"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  UnmapViewOfFile(p);
  CloseHandle(map);
}

TEST(Ipc, APeerThatEndsIsNoticedNotWaitedFor) {
  if (!launched::IsLaunched()) {
    g_gone = false;
    HWND w = MakeWindow("IpcParent", ParentProc);
    RunChild(w, false);
    ASSERT_NE(g_child_window, 0u);
    MSG m;
    PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE);  // the end of the stream is read here
    EXPECT_TRUE(g_gone);
    EXPECT_FALSE(IsWindow(g_child_window));
    EXPECT_EQ(SendMessageA(g_child_window, Msg("ipcTestAsk"), 1, 0), 0);
    return;
  }
  HWND mine = MakeWindow("IpcChild", ChildProc);
  SendMessageA(PeerFromCommandLine(), Msg("ipcTestHello"), mine, 0);
  _exit(0);  // without a word
}

TEST(Ipc, WinExecTakesTheProgramStrictly) {
  EXPECT_GT(WinExec("\"/bin/true\" a \"b c\"", 0), 31u);
  EXPECT_GT(WinExec("/bin/true a b", 0), 31u);
  // A program name is never guessed from a longer prefix of an unquoted line.
  EXPECT_EQ(WinExec("/bin/no such program", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WinExec("", 0), ERROR_FILE_NOT_FOUND);
}

// A child's connection, its frames written by hand: {u32 kind, u32 seq, u32 hwnd, u32 msg, u32 wparam,
// i32 lparam, i64 value, u32 ok, char name[64], i32 arg[6]}.
TEST(Ipc, AConnectionWhoseFirstFrameIsNoHelloIsDropped) {
  constexpr size_t kFrame = 128;
  constexpr uint32_t kHello = 1, kReply = 3;
  auto frame = [](uint32_t kind, uint32_t seq) {
    std::string f(kFrame, '\0');
    std::memcpy(f.data(), &kind, 4);
    std::memcpy(f.data() + 4, &seq, 4);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> kinds;
    bool kept;
  } cases[] = {
      {"a hello", {kHello}, true},
      {"a reply first, then a hello", {kReply, kHello}, false},
      {"a send first", {2}, false},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ipc::test::AdoptChildConnection(sv[0], getpid(), 9);
    for (uint32_t kind : c.kinds) {
      std::string f = frame(kind, ipc::test::NextSequence());
      ASSERT_EQ(send(sv[1], f.data(), f.size(), 0), static_cast<ssize_t>(kFrame));
    }
    while (ipc::Pump(0)) {
    }
    EXPECT_EQ(ipc::HasPeer(), c.kept) << c.what;
    ipc::test::ForgetConnections();
    close(sv[1]);
  }
}
