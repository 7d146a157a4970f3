/*
 * Starts a launcher with the current test as its program and gathers what comes back. Run() marks
 * the child's environment, sends its output to a file, waits for the launcher and then polls for
 * the result that Report writes in the launched copy. Both processes meet in Folder(), which the
 * parent creates and the copy finds through an environment variable.
 */
#include "tests/support/launched_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace launched {

namespace {

constexpr const char* kEnvLaunched = "Q7_LAUNCHED_TEST";
constexpr const char* kEnvFolder = "Q7_LAUNCHED_FOLDER";

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string CurrentTestFilter() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

bool IsLaunched() { return std::getenv(kEnvLaunched) != nullptr; }

const std::string& Folder() {
  static std::string folder;
  // The launched copy takes the parent's folder and returns before the removal is registered, so
  // it can't delete files the parent still has to read.
  if (const char* f = std::getenv(kEnvFolder)) return folder = f;
  if (folder.empty()) {
    char tmpl[] = "/tmp/q7launched.XXXXXX";
    if (mkdtemp(tmpl)) {
      folder = tmpl;
      // The test program made it, so the test program removes it.
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      });
    }
  }
  return folder;
}

std::string SelfPath() {
  char buf[4096];
  // readlink adds no terminator, so the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string FakePluginPath() {
  if (const char* p = std::getenv("Q7_FAKEPLUGIN")) return p;
  std::string self = SelfPath();
  return self.substr(0, self.find_last_of('/')) + "/../tools/fakeplugin/q7fakeplugin";
}

std::string CommandLine() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string raw = ss.str(), line;
  // The system separates the arguments with NULs; they become spaces, and the last one is trimmed
  // below.
  for (char c : raw) line += c ? c : ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ReadFile(const std::string& name) {
  std::ifstream f(Folder() + "/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream f(Folder() + "/" + name, std::ios::binary);
  f << bytes;
}

Report::~Report() {
  // Failures count only up to this moment, so declare the Report ahead of the checks it should
  // cover.
  if (IsLaunched()) WriteFile("result", ::testing::Test::HasFailure() ? "fail" : "pass");
}

Outcome Run(const std::vector<std::string>& launcher_argv, int time_limit_ms) {
  Outcome out;
  const std::string& dir = Folder();
  // The folder serves the whole process, and a result left by an earlier run would be taken for
  // this one's.
  unlink((dir + "/result").c_str());
  std::vector<std::string> argv = launcher_argv;
  argv.push_back(SelfPath());
  argv.push_back("--gtest_filter=" + CurrentTestFilter());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kEnvLaunched) + "=1");
  env.push_back(std::string(kEnvFolder) + "=" + dir);
  // These point into the strings of argv and env, which must not change until the spawn is done.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  std::string out_path = dir + "/output";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so both streams share one file and one write position.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid;
  // PATH is not searched, so the launcher must be given by its path.
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, av.data(), ev.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    out.output = "cannot start " + argv[0];
    return out;
  }
  posix_spawn_file_actions_destroy(&fa);
  long deadline = NowMs() + time_limit_ms;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // An end by signal is reported as 128 plus its number, so SIGSEGV (11) gives 139.
      out.launcher_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (NowMs() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed launcher; launcher_status keeps its -1.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  // A launched copy whose launcher died finishes on its own; give it a moment.
  for (long until = NowMs() + 10000; NowMs() < until; usleep(5000)) {
    out.result = ReadFile("result");
    // An empty text means no report yet, which also covers a file created but not yet filled.
    if (!out.result.empty()) break;
  }
  out.output = ReadFile("output");
  return out;
}

}  // namespace launched
