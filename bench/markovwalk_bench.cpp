// The prediction graph's two walks (urgency, then the choice) from the start of a 65535-state graph read
// from probabilities data, beside a breadth-first walk of the same adjacency held in std::vector. Goal: the
// graph's walks take at most 4 times the plain walk (counter "ratio" = graph / plain).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "plugin/markov.h"
#include "tests/plugin/fake_mgr.h"
#include "tests/support/qab_builder.h"

namespace {

constexpr int kStates = 65535;

// Each state leads to the next two (a lattice: every state is reached twice, so the walks merge).
std::vector<uint8_t> GraphBytes() {
  q7test::QabBuilder qab;
  for (int i = 0; i < kStates; ++i) {
    std::string name = "s";
    name += std::to_string(i);
    qab.names.push_back(name + ".qas");
  }
  for (int i = 0; i < kStates; ++i)
    for (int step = 1; step <= 2; ++step)
      if (i + step < kStates)
        qab.trans.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i + step),
                             static_cast<uint32_t>(1 + (i + step) % 5), static_cast<uint32_t>(step * 3)});
  return qab.Bytes();
}

struct Graphs {
  q7test::FakeMgr mgr;
  MarkovGraph graph;
  std::vector<std::vector<int>> adjacency;
  Graphs() {
    graph.SetForReplay(&mgr, "http://s/zvtwr.exe?p.qab", 1, 0, 0);
    const std::vector<uint8_t> bytes = GraphBytes();
    graph.ReadProbsFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    adjacency.resize(kStates);
    for (int i = 0; i < kStates; ++i)
      for (int step = 1; step <= 2; ++step)
        if (i + step < kStates) adjacency[static_cast<size_t>(i)].push_back(i + step);
  }
};

Graphs& TheGraphs() {
  static Graphs g;
  return g;
}

void BM_PreloadCheckWalks(benchmark::State& state) {
  Graphs& g = TheGraphs();
  MarkovState* start = g.graph.state(0);
  for (auto _ : state) {
    g.graph.ComputeUrgency(start, 0.0f, 1.0f);
    float best = -1.0f;
    benchmark::DoNotOptimize(g.graph.ChooseStateToPreload(start, &best));
  }
}
BENCHMARK(BM_PreloadCheckWalks)->Unit(benchmark::kMicrosecond);

void BM_PlainBreadthFirst(benchmark::State& state) {
  Graphs& g = TheGraphs();
  std::vector<int> seen(kStates, 0), queue;
  queue.reserve(kStates);
  int round = 0;
  for (auto _ : state) {
    ++round;
    queue.clear();
    queue.push_back(0);
    seen[0] = round;
    for (size_t at = 0; at < queue.size(); ++at)
      for (int next : g.adjacency[static_cast<size_t>(queue[at])])
        if (seen[static_cast<size_t>(next)] != round) {
          seen[static_cast<size_t>(next)] = round;
          queue.push_back(next);
        }
    benchmark::DoNotOptimize(queue.size());
  }
}
BENCHMARK(BM_PlainBreadthFirst)->Unit(benchmark::kMicrosecond);

}  // namespace
