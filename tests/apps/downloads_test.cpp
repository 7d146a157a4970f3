// A trusted piece's content files and background downloads through our browser host, the plug-in and the
// stand-in runtime, from the loopback server: a BIN file lands in its PUT folder; of five background
// downloads at most four stream at once, the fifth starts once one has ended, each reaches 100 percent and
// lands in the DOWNLOAD folder with the served bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/nphost/host.h"
#include "platform/vinstall.h"
#include "tests/apps/loopback.h"
#include "tests/apps/trust.h"
#include "tests/support/qab_builder.h"

namespace {

using q7test::ReadFile;
using q7test::WriteFile;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A plug-in folder on a drive of a temporary installation (so its content and download folders are too, and
// the installation's Windows folder holds the security settings), with the stand-in runtime in it.
class ThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_ = install_.AddDrive('D') + "/plugins";
    runtime_ = plugins_ + "/NP32QVW/PV70";
    std::filesystem::create_directories(runtime_);
    std::filesystem::copy_file(Q7_NP32QVW_PATH, plugins_ + "/np32qvw.so");
    std::filesystem::copy_file(Q7_FAKERUNTIME_PATH, runtime_ + "/RUNQ7W32.EXE");
    WriteFile(plugins_ + "/zlvtrace.on", "");
    log_ = plugins_ + "/runtime.log";
    setenv("Q7_FAKERUNTIME_SCRIPT", (plugins_ + "/runtime.script").c_str(), 1);
    setenv("Q7_FAKERUNTIME_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("Q7_FAKERUNTIME_SCRIPT");
    unsetenv("Q7_FAKERUNTIME_LOG");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The page embeds piece/piece.qam of the server; the runtime runs steps; done is asked while the page is
  // open. False when the page did not open or done never held.
  bool RunPage(q7test::LoopbackServer& server, const std::string& steps, const std::function<bool()>& done) {
    WriteFile(plugins_ + "/runtime.script", steps);
    BrowserHost host;
    std::string error;
    if (!host.Load(plugins_ + "/np32qvw.so", &error) ||
        !host.OpenPage(server.Url("/page.html"), {{"SRC", "piece/piece.qam"}, {"WIDTH", "320"}, {"HEIGHT", "240"}},
                       &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const bool finished = host.Run(60000, done);
    host.ClosePage();
    host.Unload();
    return finished;
  }
  std::string Trace() const { return ReadFile(plugins_ + "/ptrace.txt"); }

  plat::test::TempInstallation install_;
  const std::string dir_ = q7test::ScratchFolder("throughhost");
  std::string plugins_, runtime_, log_;
};

TEST_F(ThroughHost, FiveBackgroundDownloadsFourAtOnce) {
  WriteFile(dir_ + "/site/piece/piece.qam", "VER 0 8\nSEG WIN s0.qas 0 100\n");
  // Each download takes a while (64 KB in 4 KB writes 15 ms apart), so five cannot all be streaming
  // unless the plug-in lets them.
  std::string script = "/piece/s0.qas gen=100\n";
  for (int k = 0; k < 5; ++k) script += "/dl/f" + std::to_string(k) + ".bin gen=65536 chunk=4096 pause=15\n";
  q7test::LoopbackServer server(dir_ + "/site", script);
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(q7test::TrustOnlySite(server.Url("/")));

  std::string steps = "mapurl\nopen $map\n";
  for (int k = 0; k < 5; ++k)
    steps += "download " + server.Url("/dl/f" + std::to_string(k) + ".bin") + "\n";
  steps += "waitdownloads 30000\n";
  std::vector<std::string> held;  // what the download folder holds once all have ended, with the sizes
  const bool finished = RunPage(server, steps, [&] {
    const std::string runtime = ReadFile(log_);
    if (runtime.find("downloads ") == std::string::npos) return false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(runtime_ + "/DOWNLOAD", ec))
      held.push_back(e.path().filename().string() + " " + std::to_string(e.file_size()));
    std::sort(held.begin(), held.end());
    return true;
  });
  const std::string runtime = ReadFile(log_);
  ASSERT_TRUE(finished) << runtime << Trace();
  EXPECT_EQ(Count(runtime, "download 0 "), 5) << "the runtime's own call has each one's id at once\n" << runtime;
  EXPECT_EQ(Count(runtime, "downloaded "), 5) << runtime;
  EXPECT_EQ(Count(runtime, " 100 0 "), 5) << "each reached 100 without an error\n" << runtime;
  EXPECT_NE(runtime.find("downloads 5 "), std::string::npos) << runtime;
  // The server's own record, so no log is read late: an answer is under way from its request until the server
  // has written all of it, which lies inside the plug-in's own time for that download.
  int under_way = 0, most_at_once = 0;
  std::istringstream lines(server.Log());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("GET /dl/", 0) == 0) most_at_once = std::max(most_at_once, ++under_way);
    if (line.rfind("sent /dl/", 0) == 0) --under_way;
  }
  EXPECT_LE(most_at_once, 4) << server.Log();
  EXPECT_EQ(Count(server.Log(), "GET /dl/"), 5) << server.Log();
  EXPECT_EQ(held, (std::vector<std::string>{"f0.bin 65536", "f1.bin 65536", "f2.bin 65536", "f3.bin 65536",
                                            "f4.bin 65536"}))
      << runtime;
}

// A content file named by a BIN line lands in its PUT folder with the served bytes, and the content search
// (operation 10) gives its path there.
TEST_F(ThroughHost, AContentFileInItsPutFolder) {
  WriteFile(dir_ + "/site/piece/piece.qam",
            "VER 0 8\nSEG WIN s0.qas 0 100\nPUT media/a\nBIN WIN clip.dat clip.dat ONDEMAND,LENGTH=5\n");
  q7test::LoopbackServer server(dir_ + "/site", "/piece/s0.qas gen=100\n/piece/clip.dat body=12345\n");
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(q7test::TrustOnlySite(server.Url("/")));
  std::string held;
  const bool finished =
      RunPage(server, "mapurl\nopen $map\ntext 0 CLIP.DAT\nraw 10 0 0 300 0\nwait\ndata 0\n", [&] {
        if (ReadFile(log_).find("data ") == std::string::npos) return false;
        held = ReadFile(runtime_ + "/media/a/clip.dat");
        return true;
      });
  const std::string runtime = ReadFile(log_);
  ASSERT_TRUE(finished) << runtime << Trace();
  EXPECT_NE(runtime.find("return 10 0 "), std::string::npos) << runtime;
  EXPECT_NE(runtime.find("data D:\\plugins\\NP32QVW\\PV70\\media\\a\\clip.dat\n"), std::string::npos) << runtime;
  EXPECT_EQ(held, "12345");
  EXPECT_EQ(Count(server.Log(), "GET /piece/clip.dat"), 1) << server.Log();
}

// With a prediction server, the segment the counts make most likely next is fetched first and arrives before
// the runtime reads it, and the session's counts the plug-in posts as the page goes reach the server.
TEST_F(ThroughHost, ThePredictedSegmentComesBeforeItIsRead) {
  q7test::QabBuilder qab;
  qab.names = {"s0.qas", "s1.qas", "s2.qas"};
  qab.trans = {{0, 2, 9, 1}, {0, 1, 1, 1}};
  std::string body;
  for (uint8_t b : q7test::QabReply(qab.Bytes())) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    body += hex;
  }
  q7test::LoopbackServer server(dir_ + "/site", "/piece/s0.qas gen=100\n/piece/s1.qas gen=100\n/piece/s2.qas gen=100\n"
                                                "/cgi/zvtrd.exe body=" + body + "\n/cgi/zvtwr.exe body=ok\n");
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(q7test::TrustOnlySite(server.Url("/")));
  WriteFile(dir_ + "/site/piece/piece.qam", "VER 0 8\nSEG WIN s0.qas 0 100\nSEG WIN s1.qas 100 100\nSEG WIN s2.qas 200 100\n"
                                            "OPT WIN INPUTPREDICTIVEURL=" + server.Url("/cgi/zvtrd.exe?p.qab") + "\n"
                                            "OPT WIN OUTPUTPREDICTIVEURL=" + server.Url("/cgi/zvtwr.exe?p.qab") + "\n");
  int s2_before_its_read = -1;
  const bool finished = RunPage(server, "mapurl\nopen $map\nread 100\nsleep 1500\nseek 200 0\nread 100\nclose\n", [&] {
    const std::string runtime = ReadFile(log_);
    if (runtime.find("seek ") == std::string::npos) s2_before_its_read = Count(server.Log(), "GET /piece/s2.qas");
    return runtime.find("\nend") != std::string::npos;
  });
  const std::string runtime = ReadFile(log_), served = server.Log();
  ASSERT_TRUE(finished) << runtime << served << Trace();
  EXPECT_NE(served.find("GET /cgi/zvtrd.exe"), std::string::npos) << served;
  EXPECT_EQ(s2_before_its_read, 1) << served;
  EXPECT_EQ(Count(served, "GET /piece/s2.qas"), 1) << "read from what came ahead\n" << served;
  const size_t s1 = served.find("GET /piece/s1.qas"), s2 = served.find("GET /piece/s2.qas");
  EXPECT_TRUE(s1 == std::string::npos || s2 < s1) << "the likelier segment first\n" << served;
  EXPECT_EQ(Count(runtime, "read 0 100 "), 2) << runtime;
  EXPECT_NE(Trace().find("post url " + server.Url("/cgi/zvtwr.exe?")), std::string::npos) << Trace();
  const std::string after = server.Log();
  const size_t post = after.find("POST /cgi/zvtwr.exe?");
  ASSERT_NE(post, std::string::npos) << after;
  // The server's line is "POST target length [headers]", then the body's line: the counts were there.
  const size_t length_at = after.find(' ', post + 5);
  ASSERT_NE(length_at, std::string::npos);
  EXPECT_GT(std::strtol(after.c_str() + length_at + 1, nullptr, 10), 0) << after;
  EXPECT_NE(after.find("\nbody ", post), std::string::npos) << after;
}

}  // namespace
