// 32 MB from the loopback server through the browser host into the recording plug-in, beside libcurl alone
// fetching the same body into memory. The counter "ratio" is curl-alone time / host time; the goal is 0.9
// or better (the host's loop, its hand-over through the window message and the plug-in's writes cost at
// most a tenth).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/nphost/host.h"
#include "tests/apps/recplug/recplug.h"

extern char** environ;

namespace {

constexpr long kBytes = 32L << 20;

struct Server {
  pid_t pid = -1;
  int port = 0;
  Server() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/q7bench-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + ".script") << "/big.bin gen=" << kBytes << "\n/map.qam body=VER%200.8\n";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = dir + ".script";
    const char* argv[] = {Q7_HTTPSERVE_PATH, "--root", dir.c_str(), "--script", script.c_str(), "--idle-exit", "60",
                          nullptr};
    posix_spawn(&pid, Q7_HTTPSERVE_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && std::fscanf(f, "port %d", &port) != 1) port = 0;
    if (f) std::fclose(f);
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Server& TheServer() {
  static Server server;
  return server;
}

double CurlAlone() {
  std::string body;
  body.reserve(static_cast<size_t>(kBytes));
  CURL* easy = curl_easy_init();
  std::string url = TheServer().Url("/big.bin");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  auto start = std::chrono::steady_clock::now();
  curl_easy_perform(easy);
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(easy);
  return body.size() == static_cast<size_t>(kBytes) ? t : -1;
}

RecControl* Control() {
  static RecControl* control = [] {
    void* lib = dlopen(Q7_RECPLUG_PATH, RTLD_NOW | RTLD_LOCAL);
    auto proc = lib ? reinterpret_cast<RecControlProc>(dlsym(lib, "recplug_control")) : nullptr;
    return proc ? proc() : nullptr;
  }();
  return control;
}

double ThroughHost() {
  Control()->Clear();
  BrowserHost host;
  std::string error;
  if (!host.Load(Q7_RECPLUG_PATH, &error)) return -1;
  auto start = std::chrono::steady_clock::now();
  if (!host.OpenPage(TheServer().Url("/page.html"), {{"SRC", "big.bin"}, {"WIDTH", "100"}}, &error)) return -1;
  host.Run(120000, [&] { return host.OpenStreams() == 0; });
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool whole = Control()->bytes == static_cast<uint64_t>(kBytes);
  host.ClosePage();
  host.Unload();
  return whole ? t : -1;
}

void BM_Stream32MB(benchmark::State& state) {
  if (TheServer().port == 0 || !Control()) {
    state.SkipWithError("no loopback server or recording plug-in");
    return;
  }
  double curl_total = 0, host_total = 0;
  for (auto _ : state) {
    double c = CurlAlone(), h = ThroughHost();
    if (c < 0 || h < 0) {
      state.SkipWithError("a transfer did not deliver the whole body");
      return;
    }
    curl_total += c;
    host_total += h;
  }
  state.counters["ratio"] = host_total > 0 ? curl_total / host_total : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Stream32MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
