// What the paired benchmarks share: this thread's processor time (system time included), so that a
// loaded machine does not move their figures, and the counters a pair of measured runs reports.
#pragma once
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

namespace bench {

inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times ours() and theirs() in turn on every iteration; reports each side's milliseconds per iteration
// ("a_<ours>_ms", "b_<theirs>_ms") and "ratio", ours over theirs.
template <typename Ours, typename Theirs>
void RunPaired(benchmark::State& state, const char* ours_name, Ours ours, const char* theirs_name, Theirs theirs) {
  double a = 0, b = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    ours();
    const double t1 = ThreadSeconds();
    theirs();
    const double t2 = ThreadSeconds();
    a += t1 - t0;
    b += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string("a_") + ours_name + "_ms"] = a * 1000 / n;
  state.counters[std::string("b_") + theirs_name + "_ms"] = b * 1000 / n;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

}  // namespace bench
