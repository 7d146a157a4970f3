// The local player from its start to the first painted frame of the main-road piece (q7demopiece: a display
// with a bitmap and an interaction with a button), headless: q7play starts the runtime, which opens the piece
// through the channel, places and shows its window, paints the display and the button and waits at the
// interaction; once the runtime has been quiet for a moment the player asks it for the window's PNG (written
// after the window painted) and stops it. Every run starts on an empty drive, so none resumes the last. Beside
// it the same player starts a program linked with the same libraries that only opens, paints and closes a
// window. The counter "ratio" is piece / window; the goal is at most 3.
//
// Started by q7play (argument "/PARENT n") this program is the window-only comparison itself.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/window.h"
#include "shell/main2_w.h"

extern char** environ;

namespace {

std::string g_self, g_folder;

int RunWait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double RunSeconds(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  RunWait(argv);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> Player(const std::string& runtime) {
  return {Q7_PLAYER_PATH, "--quiet", "--stop-when-idle", "20", "--timeout", "30000", "--screenshot",
          g_folder + "/frame.png", "--runtime", runtime, g_folder + "/demo.q7r"};
}

void BM_PlayerStartToFirstFrame(benchmark::State& state) {
  double piece = 0, window = 0;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(g_folder + "/drive-c");
    std::filesystem::create_directories(g_folder + "/drive-c");
    state.ResumeTiming();
    piece += RunSeconds(Player(Q7_RUNTIME_PATH));
    window += RunSeconds(Player(g_self));
    ++n;
  }
  state.counters["piece_ms"] = 1000 * piece / static_cast<double>(n);
  state.counters["window_ms"] = 1000 * window / static_cast<double>(n);
  state.counters["ratio"] = window > 0 ? piece / window : 0;
}
BENCHMARK(BM_PlayerStartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int WindowOnly() {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "BenchWindow";
  plat::RegisterClassA(&wc);
  const plat::HWND w = plat::CreateWindowExA(0, "BenchWindow", "bench", plat::WS_OVERLAPPEDWINDOW, 0, 0, 640, 350, 0,
                                             0, 0, nullptr);
  plat::ShowWindow(w, plat::SW_SHOWNORMAL);
  plat::UpdateWindow(w);
  plat::PostMessageA(w, plat::WM_CLOSE, 0, 0);
  plat::MSG m;
  while (plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) plat::DispatchMessageA(&m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "/PARENT") == 0) return WindowOnly();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
  char folder[] = "/tmp/q7play-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_folder = folder;
  if (RunWait({Q7_DEMOPIECE_PATH, g_folder}) != 0) return 1;
  // The runtime's drive C, where the learner's records file goes, is the benchmark's own.
  setenv("Q7W_DRIVE_C", (g_folder + "/drive-c").c_str(), 1);
  setenv("Q7W_BACKEND", "headless", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_folder);
  return 0;
}
