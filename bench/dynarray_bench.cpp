// DynArray sorted inserts beside a sorted std::vector doing the same work: n random keys stored in
// order (an equal key replaces the element), then every key looked up once (its ratio printed last);
// record-list appends beside a byte vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "base/dmlist.h"
#include "base/sa.h"
#include "bench/paired.h"

namespace {

struct Entry {
  uint32_t key;
  uint32_t value;
};
constexpr uint32_t kKey = ArrayKey(kKeyLong, 0);

std::vector<uint32_t> Keys(int64_t n) {
  std::mt19937 rng(1106);
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  // A key range of 4n gives some repeats, as symbol and variable tables see.
  for (auto& k : keys) k = static_cast<uint32_t>(rng() % (4 * n));
  return keys;
}

uint64_t RunDynArray(const std::vector<uint32_t>& keys) {
  DynArray a;
  ArrayCreate(&a, sizeof(Entry), nullptr);
  for (uint32_t k : keys) {
    Entry e{k, k};
    ArrayStoreSorted(&a, &e, nullptr, kKey);
  }
  uint64_t found = 0;
  for (uint32_t k : keys) {
    Entry probe{k, 0};
    found += ArrayBinarySearch(&a, &probe, nullptr, kKey) != 0;
  }
  ArrayFree(&a);
  return found;
}

uint64_t RunVector(const std::vector<uint32_t>& keys) {
  std::vector<Entry> v;
  auto less = [](const Entry& e, uint32_t k) { return e.key < k; };
  for (uint32_t k : keys) {
    auto at = std::lower_bound(v.begin(), v.end(), k, less);
    if (at != v.end() && at->key == k) {
      *at = Entry{k, k};
    } else {
      v.insert(at, Entry{k, k});
    }
  }
  uint64_t found = 0;
  for (uint32_t k : keys) {
    auto at = std::lower_bound(v.begin(), v.end(), k, less);
    found += at != v.end() && at->key == k;
  }
  return found;
}

void BM_DynArrayStoreSorted(benchmark::State& state) {
  std::vector<uint32_t> keys = Keys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(RunDynArray(keys));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VectorSortedInsert(benchmark::State& state) {
  std::vector<uint32_t> keys = Keys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(RunVector(keys));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both containers timed in the same iterations; "ratio" is DynArray time over vector time.
void BM_SortedInsertRatio(benchmark::State& state) {
  std::vector<uint32_t> keys = Keys(state.range(0));
  double dyn = 0, vec = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(RunDynArray(keys));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(RunVector(keys));
    auto t2 = Clock::now();
    dyn += std::chrono::duration<double, std::nano>(t1 - t0).count();
    vec += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["a_dynarray_ns"] = dyn / n;
  state.counters["b_vector_ns"] = vec / n;
  state.counters["ratio"] = vec > 0 ? dyn / vec : 0;
}

// Appends of small records: a record list against a std::vector<uint8_t> growing by the same framed
// bytes. Growth by half again keeps both linear; "ratio" is record-list time over vector time.
uint64_t RunRecordList(int64_t n) {
  RecordList list;
  RecordListInit(&list);
  uint8_t record[12] = {};
  for (int64_t i = 0; i < n; ++i) {
    SetListRecordSize(record, sizeof record);
    record[6] = static_cast<uint8_t>(i);
    RecordListAdd(&list, record);
  }
  const uint64_t used = list.used;
  RecordListFree(&list);
  return used;
}

uint64_t RunByteVector(int64_t n) {
  std::vector<uint8_t> v(4, 0);
  uint8_t record[14] = {};
  for (int64_t i = 0; i < n; ++i) {
    record[6] = static_cast<uint8_t>(i);
    v.insert(v.end() - 2, record, record + sizeof record);
  }
  return v.size();
}

void BM_RecordListAddRatio(benchmark::State& state) {
  const int64_t n = state.range(0);
  bench::RunPaired(
      state, "recordlist", [n] { benchmark::DoNotOptimize(RunRecordList(n)); }, "vector",
      [n] { benchmark::DoNotOptimize(RunByteVector(n)); });
}

}  // namespace

BENCHMARK(BM_RecordListAddRatio)->Arg(1000)->Arg(50000);
BENCHMARK(BM_DynArrayStoreSorted)->Arg(1000)->Arg(10000);
BENCHMARK(BM_VectorSortedInsert)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SortedInsertRatio)->Arg(1000)->Arg(10000);
