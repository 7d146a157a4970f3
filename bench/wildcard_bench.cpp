// MatchWildcard on patterns that make a backtracking matcher take exponential time: many stars over a
// long run of one character, failing only at the last character. The time should grow with text length
// x pattern length and no faster.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/services.h"

namespace {

std::string StarPattern(int stars, const char* tail) {
  std::string p;
  for (int i = 0; i < stars; ++i) p += "*a";
  return p + tail;
}

void BM_WildcardFailing(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  const std::string pattern = StarPattern(static_cast<int>(state.range(1)), "*b");
  const int longest = static_cast<int>(state.range(2));
  for (auto _ : state)
    benchmark::DoNotOptimize(MatchWildcard(text.data(), text.data() + text.size(), pattern.c_str(), 0, 0, longest));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WildcardFailing)->ArgsProduct({{1 << 10, 1 << 12, 1 << 14, 1 << 16}, {4, 32}, {0, 1}})->Complexity();

// A segment that almost matches at every place: the per-place work is the segment's length.
void BM_WildcardNearMisses(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string pattern(static_cast<size_t>(state.range(1)) + 2, 'a');  // "*aa...ab"
  pattern.front() = '*';
  pattern.back() = 'b';
  for (auto _ : state)
    benchmark::DoNotOptimize(MatchWildcard(text.data(), text.data() + text.size(), pattern.c_str(), 1, 0, 0));
}
BENCHMARK(BM_WildcardNearMisses)->ArgsProduct({{1 << 10, 1 << 13}, {8, 64}});

}  // namespace
