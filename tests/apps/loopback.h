// The loopback HTTP server (tools/httpserve) for a test: started over a fresh folder with a script,
// stopped at the end of the test.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace q7test {

// A fresh folder below the build's scratch folder (tests never load code from the temporary folder).
inline std::string ScratchFolder(const std::string& name) {
  std::string dir = std::string(Q7_TEST_SCRATCH) + "/" + name + "-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class LoopbackServer {
 public:
  // Serves root; script and log live beside it. The server ends itself after max_seconds, so a test that
  // dies never leaves it behind.
  LoopbackServer(const std::string& root, const std::string& script, int max_seconds = 120) : root_(root) {
    WriteFile(root + ".script", script);
    log_ = root + ".log";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script_path = root + ".script";
    const std::string max_time = std::to_string(max_seconds);
    const char* argv[] = {Q7_HTTPSERVE_PATH, "--root", root.c_str(), "--script", script_path.c_str(), "--log",
                          log_.c_str(), "--idle-exit", "60", "--max-time", max_time.c_str(), nullptr};
    posix_spawn(&pid_, Q7_HTTPSERVE_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && std::fscanf(f, "port %d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Log() const { return ReadFile(log_); }

 private:
  std::string root_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace q7test
