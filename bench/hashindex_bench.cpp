// HashIndex lookups beside std::unordered_map doing the same work: names held elsewhere, u16 value
// numbers in the table, every lookup confirmed by comparing the name. The ratio benchmark times both
// on the same keys and reports HashIndex time per unordered_map time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hashtbl.h"

namespace {

struct Table {
  explicit Table(int n) {
    names.reserve(n + 1);
    names.emplace_back();
    for (int i = 1; i <= n; ++i) names.push_back("name" + std::to_string(i * 7919));
    HashIndexInit(&index, n);
    for (int i = 1; i <= n; ++i) {
      HashIndexInsert(&index, names[i].c_str(), static_cast<uint16_t>(i));
      map.emplace(names[i], static_cast<uint16_t>(i));
    }
    // Half of the probes look for names that are not there.
    for (int i = 1; i <= n; ++i) probes.push_back(i % 2 ? names[i] : names[i] + "x");
  }
  ~Table() { HashIndexFree(&index); }
  std::vector<std::string> names;
  std::vector<std::string> probes;
  HashIndex index;
  std::unordered_map<std::string, uint16_t> map;
};

int Match(const char* key, uint16_t value, void* context) {
  return std::strcmp(static_cast<Table*>(context)->names[value].c_str(), key) == 0;
}

uint64_t LookUpAllIndex(Table& t) {
  uint64_t sum = 0;
  for (const auto& p : t.probes) sum += HashIndexLookup(&t.index, p.c_str(), Match, &t);
  return sum;
}

uint64_t LookUpAllMap(Table& t) {
  uint64_t sum = 0;
  for (const auto& p : t.probes) {
    auto it = t.map.find(p);
    sum += it == t.map.end() ? 0 : it->second;
  }
  return sum;
}

void BM_HashIndexLookup(benchmark::State& state) {
  Table t(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LookUpAllIndex(t));
  state.SetItemsProcessed(state.iterations() * t.probes.size());
}

void BM_UnorderedMapLookup(benchmark::State& state) {
  Table t(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LookUpAllMap(t));
  state.SetItemsProcessed(state.iterations() * t.probes.size());
}

void BM_HashIndexPerUnorderedMap(benchmark::State& state) {
  Table t(static_cast<int>(state.range(0)));
  double index_ns = 0, map_ns = 0;
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LookUpAllIndex(t));
    auto b = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LookUpAllMap(t));
    auto c = std::chrono::steady_clock::now();
    index_ns += std::chrono::duration<double, std::nano>(b - a).count();
    map_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  state.counters["ratio"] = map_ns > 0 ? index_ns / map_ns : 0;
}

}  // namespace

BENCHMARK(BM_HashIndexLookup)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_UnorderedMapLookup)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_HashIndexPerUnorderedMap)->Arg(64)->Arg(1024)->Arg(16384);
