// Four background downloads of 8 MB each, started by the stand-in runtime (operation 14) through the browser
// host, the plug-in and the channel from the loopback server, beside libcurl alone fetching the same four
// files at once from the same server. The counter "ratio" is curl-alone time / time through the plug-in
// (from the runtime's first request to every download at 100); the goal is 0.9 or better. Both sides must
// hold all the bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apps/nphost/host.h"
#include "platform/vinstall.h"
#include "tests/apps/loopback.h"
#include "tests/apps/trust.h"

namespace {

constexpr int kFiles = 4;
constexpr long kFileBytes = 8L << 20;

std::string FileName(int k) { return "/dl/f" + std::to_string(k) + ".bin"; }

struct Setup {
  std::unique_ptr<plat::test::TempInstallation> install;
  std::string dir, plugins, log, downloads;
  std::unique_ptr<q7test::LoopbackServer> server;
  Setup() {
    install = std::make_unique<plat::test::TempInstallation>();
    dir = q7test::ScratchFolder("downloads");
    // The plug-in's folder is on a drive of the installation, so its download folder is too.
    plugins = install->AddDrive('D') + "/plugins";
    downloads = plugins + "/NP32QVW/PV70/DOWNLOAD";
    std::filesystem::create_directories(dir + "/site/piece");
    std::filesystem::create_directories(plugins + "/NP32QVW/PV70");
    std::ofstream(dir + "/site/piece/piece.qam") << "VER 0 8\nSEG WIN s0.qas 0 100\n";
    std::string script = "/piece/s0.qas gen=100\n";
    for (int k = 0; k < kFiles; ++k) script += FileName(k) + " gen=" + std::to_string(kFileBytes) + "\n";
    std::filesystem::copy_file(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
    std::filesystem::copy_file(Q7_FAKERUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
    server = std::make_unique<q7test::LoopbackServer>(dir + "/site", script, 3600);
    std::string steps = "mapurl\nopen $map\n";
    for (int k = 0; k < kFiles; ++k)
      steps += "download " + server->Url(FileName(k)) + "\n";
    steps += "waitdownloads 120000\n";
    std::ofstream(plugins + "/runtime.script") << steps;
    log = plugins + "/runtime.log";
    setenv("Q7_FAKERUNTIME_SCRIPT", (plugins + "/runtime.script").c_str(), 1);
    setenv("Q7_FAKERUNTIME_LOG", log.c_str(), 1);
    q7test::TrustOnlySite(server->Url("/"));
  }
  ~Setup() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The four files at once over four connections.
double CurlAlone() {
  CURLM* multi = curl_multi_init();
  long bytes[kFiles] = {};
  CURL* easy[kFiles];
  for (int k = 0; k < kFiles; ++k) {
    easy[k] = curl_easy_init();
    const std::string url = TheSetup().server->Url(FileName(k));
    curl_easy_setopt(easy[k], CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy[k], CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* u) {
      *static_cast<long*>(u) += static_cast<long>(s * n);
      return s * n;
    });
    curl_easy_setopt(easy[k], CURLOPT_WRITEDATA, &bytes[k]);
  }
  const auto start = std::chrono::steady_clock::now();
  for (CURL* e : easy) curl_multi_add_handle(multi, e);
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi, &running);
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (CURL* e : easy) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  curl_multi_cleanup(multi);
  for (long b : bytes)
    if (b != kFileBytes) return -1;
  return t;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The runtime's own time from its first download request to all four at 100 (its "downloads" line), or -1.
double ThroughPlugin(std::string* why) {
  Setup& s = TheSetup();
  unlink(s.log.c_str());
  std::error_code ec;
  std::filesystem::remove_all(s.downloads, ec);
  BrowserHost host;
  std::string error;
  if (!host.Load(s.plugins + "/np32qvw.so", &error)) return -1;
  if (!host.OpenPage(s.server->Url("/page.html"), {{"SRC", "piece/piece.qam"}, {"WIDTH", "320"}, {"HEIGHT", "240"}},
                     &error))
    return -1;
  std::string log;
  host.Run(120000, [&] {
    log = ReadText(s.log);
    return log.find("downloads ") != std::string::npos;
  });
  // The bytes must all be there before the page goes.
  long held = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.downloads, ec)) held += static_cast<long>(e.file_size());
  host.ClosePage();
  host.Unload();
  int ended = 0;
  double ms = 0, from_first = 0;
  const size_t at = log.find("downloads ");
  if (at == std::string::npos || std::sscanf(log.c_str() + at, "downloads %d %lf %lf", &ended, &ms, &from_first) != 3 ||
      ended != kFiles || held != kFiles * kFileBytes) {
    *why = "the downloads did not all arrive (" + std::to_string(held) + " bytes): " + log;
    return -1;
  }
  return from_first / 1000.0;
}

void BM_FourBackgroundDownloads8MB(benchmark::State& state) {
  if (TheSetup().server->port() == 0) {
    state.SkipWithError("no loopback server");
    return;
  }
  double curl_total = 0, ours_total = 0;
  for (auto _ : state) {
    std::string why;
    const double c = CurlAlone(), o = ThroughPlugin(&why);
    if (c < 0) {
      state.SkipWithError("libcurl did not fetch every byte");
      return;
    }
    if (o < 0) {
      static std::string kept;
      kept = why;
      state.SkipWithError(kept.c_str());
      return;
    }
    curl_total += c;
    ours_total += o;
  }
  state.counters["a_plugin_ms"] = ours_total * 1000 / static_cast<double>(state.iterations());
  state.counters["b_curl_ms"] = curl_total * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_total > 0 ? curl_total / ours_total : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}
BENCHMARK(BM_FourBackgroundDownloads8MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
