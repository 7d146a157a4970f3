// Running the build's programs from a test: a program with its output kept in a file, the PNGs they
// write, and the processes still running from a folder.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/apps/loopback.h"

namespace q7test {

// Runs the program to its end, its standard output and error into out_path, with these variables added to
// the environment; its exit status (128 when it did not exit).
inline int RunProgram(const std::vector<std::string>& args, const std::string& out_path,
                      const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) vars.push_back(*e);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The build's program under a new name, linked where it can be (the plug-in finds its runtime by the
// folder's layout).
inline void Place(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::error_code error;
  std::filesystem::create_hard_link(from, to, error);
  if (error) std::filesystem::copy_file(from, to);
}

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // 0xRRGGBB; outside the picture a value no pixel has.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return static_cast<uint32_t>(rgb[i]) << 16 | static_cast<uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

inline bool ReadPng(const std::string& path, Shot* shot) {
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
inline int ProcessesIn(const std::string& folder) {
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

}  // namespace q7test
