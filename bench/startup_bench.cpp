// Start-up of the runtime under the stand-in plug-in, from the start of the process to its first pass of
// the message loop (the plug-in closes the channel at the runtime's first call, which it makes just before
// its loop, so the run ends right there), beside a program linked with the same libraries that only opens
// and closes a window, started the same way. The counter "ratio" is runtime / window; the goal is at most 3.
//
//   startup_bench --window-only    the comparison program itself
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/window.h"
#include "shell/main2_w.h"

extern char** environ;

namespace {

std::string g_self;

double RunSeconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> UnderPlugin(const std::string& program, const std::string& option) {
  std::vector<std::string> argv{Q7_FAKEPLUGIN_PATH, "--map-url", "http://bench/piece.q7m", "--rule", "*:close:0",
                                "--", program};
  if (!option.empty()) argv.push_back(option);
  return argv;
}

void BM_RuntimeStartToFirstLoopPass(benchmark::State& state) {
  double runtime = 0, window = 0;
  int64_t n = 0;
  for (auto _ : state) {
    runtime += RunSeconds(UnderPlugin(Q7_RUNTIME_PATH, ""));
    window += RunSeconds(UnderPlugin(g_self, "--window-only"));
    ++n;
  }
  state.counters["runtime_ms"] = 1000 * runtime / static_cast<double>(n);
  state.counters["window_ms"] = 1000 * window / static_cast<double>(n);
  state.counters["ratio"] = window > 0 ? runtime / window : 0;
}
BENCHMARK(BM_RuntimeStartToFirstLoopPass)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The comparison: a window opened and closed through the same platform layer, its messages taken.
int WindowOnly() {
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = plat::DefWindowProcA;
  wc.lpszClassName = "BenchWindow";
  plat::RegisterClassA(&wc);
  const plat::HWND w = plat::CreateWindowExA(0, "BenchWindow", "bench", plat::WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, 0,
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
  // Started by the stand-in plug-in the arguments come after its "/PARENT <window>".
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--window-only") == 0) return WindowOnly();
  g_self = argv[0];
  // Keeps the shell's library in the comparison program, so that both load the same code.
  (void)&WinMain;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
