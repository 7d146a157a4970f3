// The kernel's walk over a built flowline of 10,000 Calc icons, one assignment each, stepped by
// IdleStep as the message loop steps it, beside EvaluateCode of the same 10,000 compiled blocks in a
// plain loop. "ratio" is the walk's time over the loop's (goal: at most 2).
//
// Beside them a Decision that takes its one Calc path 10,000 times (entered by a GoTo, each pass through
// the container's choose, enter and leave), against the straight walk: its "ratio" is the loop's time
// over the walk's (goal: at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "base/record.h"
#include "base/task.h"
#include "display/services.h"
#include "engine/actions.h"
#include "engine/decision.h"
#include "engine/executive.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "shell/services.h"
#include "bench/engine_up.h"
#include "tests/support/piece_builder.h"

namespace {

constexpr int kCalcs = 10000;
constexpr uint16_t kFile = 1;

struct Piece {
  uint32_t straight = 0, decision = 0;
  std::vector<uint32_t> icons;
  std::vector<MemHandle> code;
  bool ok = false;
};

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    bench::InterpreterUp();
    q7test::PieceBuilder b;
    std::vector<uint8_t> zero(16, 0);
    zero[1] = 1;
    b.Variable("n", zero);
    b.Variable("m", zero);
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t straight = b.MapIcon(root, "straight");
    std::vector<uint16_t> indexes;
    for (int i = 0; i < kCalcs; ++i) {
      char title[16];
      std::snprintf(title, sizeof title, "c%d", i);
      indexes.push_back(b.Calc(straight, title));
      b.At(indexes.back()).flags |= 1u << 20;
    }
    const uint16_t decision = b.Decision(root, "loop", 0, 3);
    const uint16_t path = b.Calc(decision, "path");
    b.At(path).flags |= 1u << 20;
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\calcs.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\calcs.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    auto compile = [](uint32_t icon, uint16_t property, std::string text) -> MemHandle {
      MemHandle code = 0;
      int32_t offset = 0, start = 0, length = 0;
      if (CompileExpression(icon, text.data(), &code, &offset, property == 1001 ? 1 : 0, '.', ',', &start, &length))
        return 0;
      NodeSetPropData(icon, property, MemLock(code), static_cast<uint32_t>(MemSize(code)));
      MemUnlock(code);
      return code;
    };
    for (uint16_t index : indexes) {
      const uint32_t icon = MakeNodeId(kFile, index);
      const MemHandle code = compile(icon, 1001, "n := n + 1");
      if (!code) return p;
      p.icons.push_back(icon);
      p.code.push_back(code);
    }
    p.straight = MakeNodeId(kFile, straight);
    p.decision = MakeNodeId(kFile, decision);
    const MemHandle count = compile(p.decision, kPropDecisionRepeatCount, std::to_string(kCalcs));
    const MemHandle step = compile(MakeNodeId(kFile, path), 1001, "m := m + 1");
    if (!count || !step) return p;
    MemFree(count);
    MemFree(step);
    p.ok = bench::EngineUp();
    return p;
  }();
  return piece;
}

double g_loop_seconds = 0;
double g_walk_seconds = 0;

// Steps from the icon, made current, until the kernel reaches the end of the piece or the stop icon.
double Walk(uint32_t from, uint32_t stop) {
  ResetKernelState();
  const auto t0 = std::chrono::steady_clock::now();
  GoToIcon(from, kGoToRequested);
  while (!IsKernelAtEnd() && !(stop && Kernel().currentIcon == stop)) IdleStep(kIdleTaskMaskAll);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_EvaluateCodeLoop(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < p.icons.size(); ++i) {
      Value out;
      EvaluateCode(p.icons[i], static_cast<const uint8_t*>(MemLock(p.code[i])), static_cast<uint32_t>(MemSize(p.code[i])),
                   &out, 1);
      MemUnlock(p.code[i]);
      FreeValue(&out);
    }
    g_loop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_EvaluateCodeLoop)->Unit(benchmark::kMillisecond);

void BM_KernelWalk(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  double walk = 0;
  for (auto _ : state) walk = Walk(p.straight, p.decision);
  g_walk_seconds = walk;
  state.counters["ratio"] = g_loop_seconds > 0 ? walk / g_loop_seconds : 0;
}
BENCHMARK(BM_KernelWalk)->Unit(benchmark::kMillisecond);

void BM_DecisionLoop(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  double loop = 0;
  for (auto _ : state) loop = Walk(p.decision, 0);
  state.counters["ratio"] = g_walk_seconds > 0 ? loop / g_walk_seconds : 0;
}
BENCHMARK(BM_DecisionLoop)->Unit(benchmark::kMillisecond);

}  // namespace
