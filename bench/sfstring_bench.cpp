// The text functions beside std::string doing the same work, and typed-text matching beside the
// wildcard matcher alone. Each benchmark reports "vs_baseline": its time over the baseline's (goals:
// Find, Replace and RepeatString 2 or less, MatchTypedPattern 5 or less).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/services.h"
#include "engine/typedmatch.h"
#include "expr/ev_sfunc.h"
#include "expr/listref.h"
#include "expr/symdict.h"

namespace {

struct Tables {
  Tables() {
    InitSymbolDictionary();
    BuildSysFuncTable();
    InitObjectTables();
  }
};

std::string BigText() {
  std::string t;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
  for (size_t i = 0; t.size() < 512 * 1024; ++i) t += words[i % 5];
  return t;
}

Value Text(const std::string& s) {
  Value v;
  SetValueText(&v, s.c_str());
  return v;
}

Value Int(int32_t n) {
  Value v;
  ClearValue(&v);
  SetValueInteger(n, &v);
  return v;
}

// Seconds per run of f, over enough runs to take about 50 ms.
template <typename F>
double SecondsPerRun(F f) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = Clock::now();
  do {
    f();
    ++runs;
  } while (Clock::now() - start < std::chrono::milliseconds(50));
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

void CallFunction(const char* name, std::vector<Value>& args) {
  static Tables tables;
  Value out;
  ClearValue(&out);
  CallSysFunc(0, SysFuncIdByName(name), static_cast<int>(args.size()), args.data(), &out);
  benchmark::DoNotOptimize(out);
  FreeValue(&out);
}

// Runs the function over the state, then the baseline, and reports the ratio of the two.
template <typename B>
void Compare(benchmark::State& state, const char* name, std::vector<Value> args, B baseline) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (auto _ : state) CallFunction(name, args);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["vs_baseline"] = ours / SecondsPerRun(baseline);
  for (Value& v : args) FreeValue(&v);
}

const std::string& Big() {
  static const std::string text = BigText() + "needle";
  return text;
}

void BM_FindLiteral(benchmark::State& state) {
  Compare(state, "Find", {Text("needle"), Text(Big())}, [] {
    std::string copy = Big();  // the function works on its own copy too
    benchmark::DoNotOptimize(copy.find("needle"));
  });
}
BENCHMARK(BM_FindLiteral)->Unit(benchmark::kMillisecond);

void BM_FindWildcard(benchmark::State& state) {
  Compare(state, "Find", {Text("ne?d*e"), Text(Big())}, [] {
    std::string copy = Big();
    benchmark::DoNotOptimize(copy.find("needle"));
  });
}
BENCHMARK(BM_FindWildcard)->Unit(benchmark::kMillisecond);

void BM_ReplaceLiteral(benchmark::State& state) {
  Compare(state, "Replace", {Text("beta"), Text("BETA!"), Text(Big())}, [] {
    const std::string& t = Big();
    std::string out;
    out.reserve(t.size());
    size_t from = 0;
    for (size_t at; (at = t.find("beta", from)) != std::string::npos; from = at + 4) {
      out.append(t, from, at - from);
      out += "BETA!";
    }
    out.append(t, from, std::string::npos);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_ReplaceLiteral)->Unit(benchmark::kMillisecond);

void BM_RepeatStringToTheCap(benchmark::State& state) {
  Compare(state, "RepeatString", {Text("ab"), Int(524288)}, [] {
    std::string out;
    out.reserve(2 * 524288);
    for (int i = 0; i < 524288; ++i) out += "ab";
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_RepeatStringToTheCap)->Unit(benchmark::kMillisecond);

// A 20-word answer against ten alternatives of which the last matches, beside one MatchWildcard call
// per typed word against its own pattern word.
void BM_MatchTypedPattern(benchmark::State& state) {
  std::vector<std::string> words;
  for (int i = 0; i < 20; ++i) words.push_back("word" + std::to_string(i));
  std::string typed, alternative;
  for (const std::string& w : words) {
    typed += w + " ";
    alternative += w.substr(0, 3) + "*" + w.substr(4) + " ";
  }
  std::string pattern;
  for (int i = 0; i < 9; ++i) pattern += "other" + std::to_string(i) + " words|";
  pattern += alternative;
  TypedMatchOptions o;
  o.ignoreCase = true;
  o.ignorePunctuation = true;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(MatchTypedPattern(pattern.c_str(), typed.c_str(), 1, o, 0));
  const double ours = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  std::vector<std::string> patternWords;
  for (const std::string& w : words) patternWords.push_back(w.substr(0, 3) + "*" + w.substr(4));
  const double alone = SecondsPerRun([&] {
    for (size_t i = 0; i < words.size(); ++i)
      benchmark::DoNotOptimize(MatchWildcard(words[i].data(), words[i].data() + words[i].size(),
                                             patternWords[i].c_str(), 1, 0, 1));
  });
  state.counters["vs_baseline"] = ours / alone;
}
BENCHMARK(BM_MatchTypedPattern);

}  // namespace
