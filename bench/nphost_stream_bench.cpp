// 32 MB from the loopback server through the browser host into the recording plug-in, beside libcurl alone
// fetching the same body into memory. The counter "ratio" is curl-alone time / host time; the goal is 0.9
// or better (the host's loop, its hand-over through the window message and the plug-in's writes cost at
// most a tenth).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "apps/nphost/host.h"
#include "tests/apps/loopback.h"
#include "tests/apps/recplug/recplug.h"

namespace {

constexpr long kBytes = 32L << 20;

// The server stays up for the whole run of the benchmark.
struct Server : q7test::LoopbackServer {
  Server()
      : q7test::LoopbackServer(q7test::ScratchFolder("nphost-stream"),
                               "/big.bin gen=" + std::to_string(kBytes) + "\n/map.qam body=VER%200.8\n", 3600) {}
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
  if (TheServer().port() == 0 || !Control()) {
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
