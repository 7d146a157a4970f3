// The record loader's questions to the asset cache (the loaded bytes and the oldest use tick) and
// GetIconAsset hits, with 10,000 cached assets beside 10 (goal: at most twice the time per question: the
// count is kept as assets change and the tick is the list's tail, so neither walks the cache).
// Release build, one loaded machine: the loader's questions 2.4 us per 1,000 with either count; 1,000 hits
// 4.3 us with 10 assets, 6.3 us with 10,000 (1.5x; searching the sorted order by halving alone gave 20x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/iconasset.h"

namespace {

// Icon assets without module objects whose media count as loaded, all waiting in the list.
struct Cache {
  explicit Cache(int64_t n) {
    AssetCacheInit();
    for (int64_t i = 0; i < n; ++i) {
      auto* a = new IconAsset(0x10000u + static_cast<uint32_t>(i));
      a->media_loaded = 1;
      AssetCacheAdd(a, a->icon);
      a->Update();
      icons.push_back(a->icon);
    }
  }
  ~Cache() { AssetCacheReleaseAll(); }
  std::vector<uint32_t> icons;
};

void BM_RecordLoaderQuestions(benchmark::State& state) {
  Cache cache(state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) sum += AssetLoadedBytes() + static_cast<uint64_t>(AssetOldestUseTick());
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RecordLoaderQuestions)->Arg(10)->Arg(10000);

void BM_GetIconAssetHits(benchmark::State& state) {
  Cache cache(state.range(0));
  size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      IconAsset* a = nullptr;
      GetIconAsset(cache.icons[at], 0, &a);
      benchmark::DoNotOptimize(a);
      at = (at + 7919) % cache.icons.size();
    }
  }
}
BENCHMARK(BM_GetIconAssetHits)->Arg(10)->Arg(10000);

}  // namespace
