// Background downloads of a trusted piece through our browser host, the plug-in and the stand-in runtime,
// from the loopback server: at most four stream at once, the fifth starts once one has ended, each reaches
// 100 percent and lands in the DOWNLOAD folder with the served bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/nphost/host.h"
#include "platform/vinstall.h"
#include "tests/apps/loopback.h"
#include "tests/apps/trust.h"

namespace {

using q7test::ReadFile;
using q7test::WriteFile;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(BackgroundDownloads, FiveThroughTheHostFourAtOnce) {
  plat::test::TempInstallation install;
  // The plug-in's folder is on a drive of the installation, so its download folder is too.
  const std::string dir = q7test::ScratchFolder("downloads"), plugins = install.AddDrive('D') + "/plugins";
  std::filesystem::create_directories(plugins + "/NP32QVW/PV70");
  std::filesystem::copy_file(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
  std::filesystem::copy_file(Q7_FAKERUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
  WriteFile(plugins + "/zlvtrace.on", "");
  WriteFile(dir + "/site/piece/piece.qam", "VER 0 8\nSEG WIN s0.qas 0 100\n");
  // Each download takes a while (64 KB in 4 KB writes 15 ms apart), so five cannot all be streaming
  // unless the plug-in lets them.
  std::string script = "/piece/s0.qas gen=100\n";
  for (int k = 0; k < 5; ++k) script += "/dl/f" + std::to_string(k) + ".bin gen=65536 chunk=4096 pause=15\n";
  q7test::LoopbackServer server(dir + "/site", script);
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(q7test::TrustOnlySite(server.Url("/")));

  std::string steps = "mapurl\nopen $map\n";
  for (int k = 0; k < 5; ++k)
    steps += "text 0 " + server.Url("/dl/f" + std::to_string(k) + ".bin") + "\ntext 200 \nraw 14 0 200 0 0\nwait\n";
  steps += "waitdownloads 30000\n";
  WriteFile(plugins + "/runtime.script", steps);
  const std::string log = plugins + "/runtime.log";
  setenv("Q7_FAKERUNTIME_SCRIPT", (plugins + "/runtime.script").c_str(), 1);
  setenv("Q7_FAKERUNTIME_LOG", log.c_str(), 1);

  BrowserHost host;
  std::string error;
  ASSERT_TRUE(host.Load(plugins + "/np32qvw.so", &error)) << error;
  ASSERT_TRUE(host.OpenPage(server.Url("/page.html"), {{"SRC", "piece/piece.qam"}, {"WIDTH", "320"}, {"HEIGHT", "240"}},
                            &error))
      << error;
  // Until the first download has ended, at most four of them have been asked of the server.
  int most_before_an_end = 0;
  std::vector<std::string> held;  // what the download folder holds once all have ended, with the sizes
  const bool finished = host.Run(60000, [&] {
    const std::string runtime = ReadFile(log);
    if (Count(runtime, "downloaded ") == 0)
      most_before_an_end = std::max(most_before_an_end, Count(server.Log(), "GET /dl/"));
    if (runtime.find("downloads ") == std::string::npos) return false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(plugins + "/NP32QVW/PV70/DOWNLOAD", ec))
      held.push_back(e.path().filename().string() + " " + std::to_string(e.file_size()));
    std::sort(held.begin(), held.end());
    return true;
  });
  host.ClosePage();
  host.Unload();
  unsetenv("Q7_FAKERUNTIME_SCRIPT");
  unsetenv("Q7_FAKERUNTIME_LOG");
  const std::string runtime = ReadFile(log);
  ASSERT_TRUE(finished) << runtime << ReadFile(plugins + "/ptrace.txt");
  EXPECT_EQ(Count(runtime, "return 14 1 "), 5) << runtime;
  EXPECT_EQ(Count(runtime, "downloaded "), 5) << runtime;
  EXPECT_EQ(Count(runtime, " 100 0 "), 5) << "each reached 100 without an error\n" << runtime;
  EXPECT_NE(runtime.find("downloads 5 "), std::string::npos) << runtime;
  EXPECT_LE(most_before_an_end, 4) << server.Log();
  EXPECT_EQ(Count(server.Log(), "GET /dl/"), 5) << server.Log();
  EXPECT_EQ(held, (std::vector<std::string>{"f0.bin 65536", "f1.bin 65536", "f2.bin 65536", "f3.bin 65536",
                                            "f4.bin 65536"}))
      << runtime;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
