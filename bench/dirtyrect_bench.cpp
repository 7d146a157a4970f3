// AddDirtyRect of 10,000 seeded rectangles over a 640 x 480 window against pushing the same rectangles
// onto a std::vector, timed side by side in processor time; "ratio" is the list's time over the vector's
// (goal: at most 5). The store is freed after each pass, as the painter does.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/mem32_w.h"
#include "display/dirtyrect.h"

namespace {

constexpr int kRects = 10000;

std::vector<plat::RECT> Seeded() {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> x(0, 639), y(0, 479), size(1, 60);
  std::vector<plat::RECT> out;
  out.reserve(kRects);
  for (int i = 0; i < kRects; ++i) {
    const int32_t l = x(rng), t = y(rng);
    out.push_back({l, t, l + size(rng), t + size(rng)});
  }
  return out;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void AddAll(const std::vector<plat::RECT>& rects) {
  DirtyRectList head = 0;
  for (const plat::RECT& r : rects) head = AddDirtyRect(head, r);
  benchmark::DoNotOptimize(head);
  FreeRectStore();
}

void PushAll(const std::vector<plat::RECT>& rects) {
  std::vector<plat::RECT> v;
  for (const plat::RECT& r : rects) v.push_back(r);
  benchmark::DoNotOptimize(v.data());
  benchmark::ClobberMemory();
}

void BM_AddDirtyRect(benchmark::State& state) {
  MemInitLimits();
  const std::vector<plat::RECT> rects = Seeded();
  for (auto _ : state) AddAll(rects);
  state.SetItemsProcessed(state.iterations() * kRects);
}

void BM_VectorPushRect(benchmark::State& state) {
  const std::vector<plat::RECT> rects = Seeded();
  for (auto _ : state) PushAll(rects);
  state.SetItemsProcessed(state.iterations() * kRects);
}

void BM_AddDirtyRectAgainstVector(benchmark::State& state) {
  MemInitLimits();
  const std::vector<plat::RECT> rects = Seeded();
  double list = 0, vec = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    AddAll(rects);
    const double t1 = ThreadSeconds();
    PushAll(rects);
    const double t2 = ThreadSeconds();
    list += t1 - t0;
    vec += t2 - t1;
  }
  state.counters["a_list_ms"] = list * 1000 / static_cast<double>(state.iterations());
  state.counters["b_vector_ms"] = vec * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = vec > 0 ? list / vec : 0;
}

BENCHMARK(BM_AddDirtyRect);
BENCHMARK(BM_AddDirtyRectAgainstVector);
BENCHMARK(BM_VectorPushRect);

}  // namespace
