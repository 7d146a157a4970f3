// The whole road of a page: nphost reads the page from the loopback server, loads np32qvw from a plug-in
// folder laid out as the build lays it out (with a probe in place of the runtime), the map reaches the
// plug-in as its first stream, the runtime is started once, the splash is on the screen, and closing the
// page ends the plug-in and leaves no process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/apps/programs.h"

namespace {

using q7test::ProcessesIn;
using q7test::ReadFile;
using q7test::RunProgram;
using q7test::Shot;
using q7test::WriteFile;

TEST(EndToEnd, PageThroughHostPluginAndRuntime) {
  std::string base = q7test::ScratchFolder("e2e");
  std::string plugins = base + "/plugins", site = base + "/site";
  std::filesystem::create_directories(plugins + "/NP32QVW/PV70");
  std::filesystem::copy_file(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
  std::filesystem::copy_file(Q7_PROBE_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
  WriteFile(plugins + "/zlvtrace.on", "");
  WriteFile(site + "/page.html", "<html><body><p>A piece:</p><embed src=\"piece/map.qam\" width=320 height=240>"
                                 "</body></html>");
  WriteFile(site + "/piece/map.qam", "VER 0 8\nSEG WIN a.seg 0 10\nOPT WIN BYPASSSECURITYDIALOG=true\n");
  q7test::LoopbackServer server(site, "/piece/map.qam chunk=7 pause=20\n");
  ASSERT_GT(server.port(), 0);

  std::string probe_log = base + "/probe.log", shot = base + "/shot.png", err = base + "/nphost.err";
  setenv("Q7_PROBE_LOG", probe_log.c_str(), 1);
  int status = RunProgram({Q7_NPHOST_PATH, "--plugin", plugins + "/np32qvw.so", "--verbose", "--close-after", "2500",
                           "--screenshot", shot, server.Url("/page.html")},
                          err);
  unsetenv("Q7_PROBE_LOG");
  std::string events = ReadFile(err);
  ASSERT_EQ(status, 0) << events;

  std::string map_url = server.Url("/piece/map.qam");
  EXPECT_NE(events.find("NewStream " + map_url), std::string::npos) << events;
  std::string trace = ReadFile(plugins + "/ptrace.txt");
  EXPECT_NE(trace.find("map stream " + map_url), std::string::npos) << trace;
  std::string probe = ReadFile(probe_log);
  EXPECT_EQ(probe.rfind("/PARENT ", 0), 0u) << probe;
  EXPECT_EQ(std::count(probe.begin(), probe.end(), '\n'), 1) << probe;
  // The plug-in window paints white around its splash, centred in the embed area.
  int x = 0, y = 0, w = 0, h = 0;
  size_t at = events.find("nphost: Embed ");
  ASSERT_NE(at, std::string::npos) << events;
  ASSERT_EQ(std::sscanf(events.c_str() + at, "nphost: Embed %d %d %d %d", &x, &y, &w, &h), 4);
  Shot screen;
  ASSERT_TRUE(q7test::ReadPng(shot, &screen));
  EXPECT_EQ(screen.At(x + 3, y + 3), 0xFFFFFFu);
  EXPECT_EQ(screen.At(x + w - 3, y + h - 3), 0xFFFFFFu);
  int left = x + w / 2 - 50, top = y + h / 2 - 44, splash = 0;
  for (int yy = top; yy < top + 89; ++yy)
    for (int xx = left; xx < left + 100; ++xx) splash += screen.At(xx, yy) != 0xFFFFFFu;
  EXPECT_GT(splash, 500) << "the splash is not on the screen";
  EXPECT_NE(events.find("NPP_Destroy 0"), std::string::npos) << events;
  EXPECT_NE(events.find("NP_Shutdown 0"), std::string::npos) << events;
  std::string log = server.Log();
  EXPECT_NE(log.find("GET /page.html"), std::string::npos);
  EXPECT_NE(log.find("GET /piece/map.qam"), std::string::npos);
  EXPECT_EQ(ProcessesIn(plugins), 0);
}

TEST(EndToEnd, PageWithoutEmbedIsRefused) {
  std::string base = q7test::ScratchFolder("e2e-noembed");
  WriteFile(base + "/page.html", "<html><body>no object</body></html>");
  std::string err = base + "/err";
  EXPECT_EQ(RunProgram({Q7_NPHOST_PATH, base + "/page.html"}, err), 2);
  EXPECT_NE(ReadFile(err).find("no <embed>"), std::string::npos);
}

}  // namespace
