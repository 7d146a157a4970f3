// The runtime started by the stand-in plug-in: it opens the channel, asks for the map file's URL, runs
// its loop while the channel holds, and shuts down once when the plug-in closes the channel or dies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/inetitc.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/main2_w.h"
#include "shell/openpiece_w.h"
#include "shell/winlist_w.h"
#include "tests/support/launched_test.h"

namespace {

std::vector<std::string> g_steps;

void Record(const char* chain, const char* step) { g_steps.push_back(std::string(chain) + ":" + step); }

launched::Outcome RunUnder(const std::vector<std::string>& options) {
  const std::string& d = launched::Folder();
  std::vector<std::string> argv{launched::FakePluginPath(), "--log", d + "/log", "--timeout", "30000",
                                "--map-url", "http://server/piece.q7m"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  return launched::Run(argv);
}

int CountLines(const std::string& prefix) {
  std::istringstream in(launched::ReadFile("log"));
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

plat::RECT g_placed{};
plat::HWND g_parent = 0, g_plugin = 0;

// The launched copy's side: the whole entry with the real chains (the window's place noted on the way).
void RunTheEntry() {
  g_steps.clear();
  shell_test::ResetEntryState();
  Chains().entry.openPiece = [](const char* line) {
    plat::GetWindowRect(PresentationWindow(), &g_placed);
    g_parent = plat::GetParent(PresentationWindow());
    g_plugin = ChannelPluginWindow();
    OpenPieceAtStartup(line);
  };
  SetStepTrace(Record);
  std::string line = launched::CommandLine();
  EXPECT_NE(line.find("/PARENT"), std::string::npos);
  EXPECT_EQ(WinMain(0, 0, line.data(), 1), 0);
  SetStepTrace(nullptr);
  int shutdowns = 0, closes = 0, loops = 0;
  for (const std::string& s : g_steps) {
    shutdowns += s == "ShutdownAll:CloseInputQueue";
    closes += s == "entry:ChannelClose";
    loops += s == "entry:MessageLoop";
  }
  EXPECT_EQ(loops, 1);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Channel(), nullptr) << "the channel is closed";
}

TEST(RuntimeUnderPlugin, EndsWhenThePluginClosesTheChannel) {
  if (!launched::IsLaunched()) {
    const launched::Outcome o = RunUnder({"--embed", "0", "--rule", "*:close:300"});
    EXPECT_EQ(o.result, "pass") << o.output;
    EXPECT_EQ(o.launcher_status, 0) << o.output;
    EXPECT_EQ(CountLines("opened"), 1);
    EXPECT_EQ(CountLines("call 7"), 1) << "the map file's URL was asked";
    EXPECT_EQ(CountLines("closing"), 1);
    return;
  }
  launched::Report report;
  RunTheEntry();
  // In place: the plug-in's window holds the presentation window, which covers it.
  EXPECT_EQ(g_parent, g_plugin);
  EXPECT_NE(g_plugin, 0u);
  EXPECT_EQ(g_placed.left, 0);
  EXPECT_EQ(g_placed.top, 0);
  EXPECT_EQ(g_placed.right, 640);
  EXPECT_EQ(g_placed.bottom, 480);
}

TEST(RuntimeUnderPlugin, EndsWhenThePluginDies) {
  if (!launched::IsLaunched()) {
    const launched::Outcome o = RunUnder({"--embed", "1", "--rule", "*:die:300"});
    EXPECT_EQ(o.result, "pass") << o.output;
    EXPECT_EQ(CountLines("die"), 1);
    return;
  }
  launched::Report report;
  RunTheEntry();
}

TEST(RuntimeUnderPlugin, ClosesWhenTheMapUrlIsRefused) {
  if (!launched::IsLaunched()) {
    const launched::Outcome o = RunUnder({"--rule", "7:status:-1"});
    EXPECT_EQ(o.result, "pass") << o.output;
    EXPECT_EQ(o.launcher_status, 0) << o.output;
    EXPECT_EQ(CountLines("closed"), 1) << "the runtime said good-bye";
    return;
  }
  launched::Report report;
  RunTheEntry();
}

// A paint that arrives while a channel call waits for its answer is left pending: the runtime must not
// draw (or run the engine from its paint) in the middle of a call, and the window repaints afterwards.
bool g_busy_seen = false, g_dirty_while_busy = false;

void PaintDuringTheCall(plat::HWND, plat::UINT, plat::UINT_PTR id, plat::DWORD) {
  plat::KillTimer(Channel()->channel_window, id);
  g_busy_seen = ChannelIsBusy() == 1;
  plat::SendMessageA(PresentationWindow(), plat::WM_PAINT, 0, 0);
  plat::RECT r{};
  g_dirty_while_busy = plat::GetUpdateRect(PresentationWindow(), &r, 0) != 0;
}

TEST(RuntimeUnderPlugin, APaintDuringAChannelCallWaitsForTheCallToEnd) {
  if (!launched::IsLaunched()) {
    const launched::Outcome o = RunUnder({"--embed", "0", "--rule", "7:pending:400"});
    EXPECT_EQ(o.result, "pass") << o.output;
    return;
  }
  launched::Report report;
  shell_test::ResetEntryState();
  bool dirty_after_call = false, dirty_after_paint = true;
  Chains().entry.openPiece = [&](const char*) {
    plat::HWND w = PresentationWindow();
    plat::InvalidateRect(w, nullptr, 0);
    plat::SetTimer(Channel()->channel_window, 77, 50, PaintDuringTheCall);
    char url[256];
    Channel()->GetMapUrl(url, sizeof url);
    plat::RECT r{};
    dirty_after_call = plat::GetUpdateRect(w, &r, 0) != 0;
    plat::SendMessageA(w, plat::WM_PAINT, 0, 0);
    dirty_after_paint = plat::GetUpdateRect(w, &r, 0) != 0;
    plat::PostQuitMessage(0);
  };
  std::string line = launched::CommandLine();
  EXPECT_EQ(WinMain(0, 0, line.data(), 1), 0);
  EXPECT_TRUE(g_busy_seen) << "the paint came while the call waited";
  EXPECT_TRUE(g_dirty_while_busy) << "the paint during the call drew nothing";
  EXPECT_TRUE(dirty_after_call);
  EXPECT_FALSE(dirty_after_paint) << "after the call the same paint is handled";
}

}  // namespace
