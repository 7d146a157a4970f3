// The whole road of a page: nphost reads the page from the loopback server, loads np32qvw from a plug-in
// folder laid out as the build lays it out (with a probe in place of the runtime), the map reaches the
// plug-in as its first stream, the runtime is started once, the splash is on the screen, and closing the
// page ends the plug-in and leaves no process.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/apps/loopback.h"

namespace {

using q7test::ReadFile;
using q7test::WriteFile;

int RunProgram(const std::vector<std::string>& args, const std::string& err_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return static_cast<uint32_t>(rgb[i]) << 16 | static_cast<uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

bool ReadPng(const std::string& path, Shot* shot) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  shot->rgb.resize(PNG_IMAGE_SIZE(image));
  shot->width = static_cast<int>(image.width);
  shot->height = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, shot->rgb.data(), 0, nullptr) != 0;
}

// Processes whose command line names the folder.
int ProcessesIn(const std::string& folder) {
  int n = 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmd = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmd.find(folder) != std::string::npos) ++n;
  }
  closedir(d);
  return n;
}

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
  ASSERT_TRUE(ReadPng(shot, &screen));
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
