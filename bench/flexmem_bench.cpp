// FlexBuffer appends against std::vector<uint8_t> appends of the same bytes: chunks of a fixed size
// appended until the total is reached, then the block handed over (and freed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/flexmem.h"
#include "base/mem32_w.h"
#include "bench/paired.h"

namespace {

std::vector<uint8_t> Chunk(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// Arguments: chunk size, total bytes.
void BM_FlexBufferAppend(benchmark::State& state) {
  const auto chunk = Chunk(static_cast<size_t>(state.range(0)));
  const int64_t total = state.range(1);
  MemInitLimits();
  for (auto _ : state) {
    FlexBuffer fb;
    FlexBufferBegin(&fb, 256, 1024);
    for (int64_t done = 0; done < total; done += state.range(0)) {
      FlexBufferWrite(&fb, chunk.data(), static_cast<uint32_t>(chunk.size()));
    }
    uint32_t size = 0;
    MemHandle h = FlexBufferEnd(&fb, &size);
    benchmark::DoNotOptimize(size);
    MemFree(h);
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void BM_VectorAppend(benchmark::State& state) {
  const auto chunk = Chunk(static_cast<size_t>(state.range(0)));
  const int64_t total = state.range(1);
  for (auto _ : state) {
    std::vector<uint8_t> v;
    v.reserve(256);
    for (int64_t done = 0; done < total; done += state.range(0)) {
      v.insert(v.end(), chunk.begin(), chunk.end());
    }
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * total);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t chunk : {1, 16, 256}) {
    for (int64_t total : {4096, 65536, 1 << 20}) b->Args({chunk, total});
  }
}

// 1 MB of 1-byte writes into a FlexBuffer and into a std::vector, timed side by side in processor time
// (so that a loaded machine does not move the figure); "ratio" is the FlexBuffer's time over the vector's.
void BM_FlexBufferAgainstVector(benchmark::State& state) {
  MemInitLimits();
  constexpr uint32_t kTotal = 1 << 20;
  const auto chunk = Chunk(1);  // the same writes as the two benchmarks above
  bench::RunPaired(
      state, "flex",
      [&] {
        FlexBuffer fb;
        FlexBufferBegin(&fb, 256, 1024);
        for (uint32_t i = 0; i < kTotal; ++i)
          FlexBufferWrite(&fb, chunk.data(), static_cast<uint32_t>(chunk.size()));
        uint32_t size = 0;
        MemHandle h = FlexBufferEnd(&fb, &size);
        benchmark::DoNotOptimize(size);
        MemFree(h);
      },
      "vector",
      [&] {
        std::vector<uint8_t> v;
        v.reserve(256);
        for (uint32_t i = 0; i < kTotal; ++i) v.insert(v.end(), chunk.begin(), chunk.end());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
      });
}

BENCHMARK(BM_FlexBufferAppend)->Apply(Sizes);
BENCHMARK(BM_VectorAppend)->Apply(Sizes);
BENCHMARK(BM_FlexBufferAgainstVector)->Unit(benchmark::kMillisecond);

}  // namespace
