// A 32 MB piece in 64 segments read by the stand-in runtime through the browser host, the plug-in and the
// channel (operation 3, 64 KB a call), beside libcurl alone fetching the same 64 segments into memory
// from the same loopback server; once as a map without prediction, once with a prediction server whose
// valid reply holds no counts (the plug-in then fetches the following segments ahead). The counter "ratio" is curl-alone time / time through the plug-in; the
// goal is 0.9 or better (the host's hand-over, the plug-in's segment handling and the channel's calls cost
// at most a tenth). Both sides must deliver the same bytes, checked by their hash.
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
#include "tests/apps/loopback.h"

namespace {

constexpr int kSegments = 64;
constexpr long kSegmentBytes = 512L << 10;
constexpr long kBytes = kSegments * kSegmentBytes;

std::string SegName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "s%02d.qas", k);
  return name;
}

uint64_t Hash(const char* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  return h;
}
constexpr uint64_t kHashStart = 1469598103934665603ull;

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Setup {
  std::string dir, plugins, log;
  std::unique_ptr<q7test::LoopbackServer> server;
  Setup() {
    dir = q7test::ScratchFolder("chanread");
    plugins = dir + "/plugins";
    std::filesystem::create_directories(dir + "/site/piece");
    std::filesystem::create_directories(plugins + "/NP32QVW/PV70");
    std::ofstream map(dir + "/site/piece/piece.qam");
    map << "VER 0 8\nOPT WIN BYPASSSECURITYDIALOG=true\n";
    std::ostringstream script;
    for (int k = 0; k < kSegments; ++k) {
      map << "SEG WIN " << SegName(k) << " " << k * kSegmentBytes << " " << kSegmentBytes << "\n";
      script << "/piece/" << SegName(k) << " gen=" << kSegmentBytes << "\n";
    }
    map.close();
    // The same piece with a prediction server: a reply with a valid header and no counts.
    script << "/cgi/zvtrd.exe body=%72%C1%DE%ED%00%00%00%00%00\n";
    std::filesystem::copy_file(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
    std::filesystem::copy_file(Q7_FAKERUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
    std::ofstream(plugins + "/runtime.script") << "mapurl\nopen $map\nreadall\n";
    log = plugins + "/runtime.log";
    setenv("Q7_FAKERUNTIME_SCRIPT", (plugins + "/runtime.script").c_str(), 1);
    setenv("Q7_FAKERUNTIME_LOG", log.c_str(), 1);

    server = std::make_unique<q7test::LoopbackServer>(dir + "/site", script.str(), 3600);
    std::ifstream plain(dir + "/site/piece/piece.qam");
    std::ofstream ahead(dir + "/site/piece/ahead.qam");
    ahead << plain.rdbuf() << "OPT WIN INPUTPREDICTIVEURL=" << server->Url("/cgi/zvtrd.exe?p.qab") << "\n";
  }
  ~Setup() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Url(const std::string& path) const { return server->Url(path); }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The 64 segments one after the other over one connection; the hash of their bytes in order.
double CurlAlone(uint64_t* hash) {
  struct Sink {
    uint64_t hash = kHashStart;
    long bytes = 0;
  } sink;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    auto* k = static_cast<Sink*>(u);
    k->hash = Hash(d, s * n, k->hash);
    k->bytes += static_cast<long>(s * n);
    return s * n;
  });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kSegments; ++k) {
    std::string url = TheSetup().Url("/piece/" + SegName(k));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(easy) != CURLE_OK) break;
  }
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(easy);
  *hash = sink.hash;
  return sink.bytes == kBytes ? t : -1;
}

// The page's embed through the host and the plug-in; the runtime reads the whole piece. The time runs from
// the page's opening to the runtime's last read.
double ThroughPlugin(const char* map, uint64_t* hash, double* read_ms) {
  Setup& s = TheSetup();
  unlink(s.log.c_str());
  BrowserHost host;
  std::string error;
  if (!host.Load(s.plugins + "/np32qvw.so", &error)) return -1;
  auto start = std::chrono::steady_clock::now();
  if (!host.OpenPage(s.Url("/page.html"), {{"SRC", map}, {"WIDTH", "640"}, {"HEIGHT", "480"}}, &error))
    return -1;
  host.Run(120000, [&] { return ReadText(s.log).find("readall") != std::string::npos; });
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host.ClosePage();
  host.Unload();
  int status = 0;
  long long bytes = 0;
  unsigned long long h = 0;
  double ms = 0;
  const std::string log = ReadText(s.log);
  size_t at = log.find("readall ");
  if (at == std::string::npos ||
      std::sscanf(log.c_str() + at, "readall %d %lld %llu %lf", &status, &bytes, &h, &ms) != 4 || status != 0 ||
      bytes != kBytes)
    return -1;
  *hash = h;
  *read_ms = ms;
  return t;
}

void ReadPiece(benchmark::State& state, const char* map) {
  if (TheSetup().server->port() == 0) {
    state.SkipWithError("no loopback server");
    return;
  }
  double curl_total = 0, ours_total = 0, reads_total = 0;
  for (auto _ : state) {
    uint64_t curl_hash = 0, our_hash = 0;
    double read_ms = 0;
    double c = CurlAlone(&curl_hash), o = ThroughPlugin(map, &our_hash, &read_ms);
    reads_total += read_ms;
    if (c < 0) {
      state.SkipWithError("libcurl did not fetch the whole piece");
      return;
    }
    if (o < 0) {
      // What the runtime got before it stopped tells where the road broke.
      static std::string why;
      why = "the runtime did not read the whole piece: " + ReadText(TheSetup().log);
      state.SkipWithError(why.c_str());
      return;
    }
    if (curl_hash != our_hash) {
      state.SkipWithError("the runtime read other bytes than the server sent");
      return;
    }
    curl_total += c;
    ours_total += o;
  }
  state.counters["a_plugin_ms"] = ours_total * 1000 / static_cast<double>(state.iterations());
  // The runtime's own time from its first read to its last (the rest is the page, the map and the launch).
  state.counters["c_runtime_reads_ms"] = reads_total / static_cast<double>(state.iterations());
  state.counters["b_curl_ms"] = curl_total * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_total > 0 ? curl_total / ours_total : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
void BM_ReadPiece32MB(benchmark::State& state) { ReadPiece(state, "piece/piece.qam"); }
void BM_ReadPiece32MBFetchingAhead(benchmark::State& state) { ReadPiece(state, "piece/ahead.qam"); }
BENCHMARK(BM_ReadPiece32MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadPiece32MBFetchingAhead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
