// Resolving a map file's 2,000 SEG names against its URL, beside joining them with snprintf (the least
// any resolution costs). The counter "ratio" is the resolution's time over snprintf's; the goal is at
// most 5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/urlutil.h"

namespace {

// Times two ways of turning the same 2,000 names into full addresses: UrlResolve works from the
// map's address, while snprintf puts a ready-made folder in front of each name. The first
// benchmark runs both in each iteration and compares their summed times; the second runs
// UrlResolve alone and reports a rate. Each result overwrites the last in one buffer, as only the
// time is kept.
constexpr char kMapUrl[] = "http://courses.example.org/lessons/chemistry/unit4/piece.qam";

std::vector<std::string> SegNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("piece" + std::to_string(i) + ".qas");
  return names;
}

void BM_ResolveSegNamesAgainstSnprintf(benchmark::State& state) {
  const std::vector<std::string> names = SegNames();
  char buffer[512];
  // Matches kMapUrl up to and including its last slash. Change the two together, or the two sides
  // no longer build comparable text.
  const std::string folder = "http://courses.example.org/lessons/chemistry/unit4/";
  double resolve_ns = 0, join_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& n : names) benchmark::DoNotOptimize(UrlResolve(kMapUrl, n.c_str(), buffer, sizeof buffer));
    auto t1 = std::chrono::steady_clock::now();
    for (const std::string& n : names)
      benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%s%s", folder.c_str(), n.c_str()));
    auto t2 = std::chrono::steady_clock::now();
    resolve_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    join_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["ratio"] = join_ns > 0 ? resolve_ns / join_ns : 0;
  // The sum covers the whole run, hence the division by iterations times names: 4,000,000 ns over
  // 4 iterations is 4,000,000 / 8,000 = 500 ns per name.
  state.counters["resolve_ns_per_name"] = resolve_ns / static_cast<double>(state.iterations() * names.size());
}
BENCHMARK(BM_ResolveSegNamesAgainstSnprintf);

void BM_UrlResolveOnly(benchmark::State& state) {
  const std::vector<std::string> names = SegNames();
  char buffer[512];
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(UrlResolve(kMapUrl, n.c_str(), buffer, sizeof buffer));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_UrlResolveOnly);

}  // namespace
