// The runtime started by the stand-in plug-in: it opens the channel, asks for the map file's URL, runs
// its loop while the channel holds, and shuts down once when the plug-in closes the channel or dies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/inetitc.h"
#include "platform/ipc.h"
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

}  // namespace
