// The JavaScript host beside the expression language doing the same work: 10^5 calls of ABS from a
// script beside a compiled calculation making the same calls (goal: "ratio" 3 or less), and a list of
// 10,000 elements carried into a script and back into a variable beside CopyList of it (goal: 5 or
// less). Processor time of this thread, so that a loaded machine does not move the figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "bench/engine_up.h"
#include "bench/paired.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/javas.h"
#include "expr/var.h"
#include "tests/support/piece_builder.h"

namespace {

constexpr uint16_t kFile = 1;
constexpr int kCalls = 100000;
constexpr int kElements = 10000;

struct Piece {
  uint32_t icon = 0;
  MemHandle abs_loop = 0;  // the compiled calculation
  bool ok = false;
};

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    bench::InterpreterUp();
    InstallNodeStoreCompilerLinks();
    q7test::PieceBuilder b;
    std::vector<uint8_t> zero(16, 0);
    zero[1] = 1;
    for (const char* name : {"v", "w", "x", "i"}) b.Variable(name, zero);
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t calc = b.Calc(root, "calc");
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\script.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\script.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    if (!bench::EngineUp()) return p;
    p.icon = MakeNodeId(kFile, calc);
    Engine().ContextIcon = p.icon;
    p.abs_loop = bench::CompileCalc(p.icon, "repeat with i := 1 to " + std::to_string(kCalls) + "\r\nx := ABS(-i)\r\nend repeat");
    MemHandle fill =
        bench::CompileCalc(p.icon, "v := []\r\nrepeat with i := 1 to " + std::to_string(kElements) + "\r\nv[i] := i\r\nend repeat");
    if (!p.abs_loop || !fill || bench::RunCalc(p.icon, fill) != 0) return p;
    MemFree(fill);
    // The engine starts on the first script, outside the measured runs.
    Value out;
    p.ok = EvaluateScript("pv.ABS(-1) === 1 && pv.v.length === 10000", &out, 0) == 0 && ValueInteger(&out) == 1;
    FreeValue(&out);
    return p;
  }();
  return piece;
}

void BM_AbsFromScriptAgainstCompiledCalculation(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  const std::string script = "var x; for (var i = 1; i <= " + std::to_string(kCalls) + "; ++i) x = pv.ABS(-i);";
  bench::RunPaired(
      state, "script",
      [&] {
        Value out;
        benchmark::DoNotOptimize(EvaluateScript(script.c_str(), &out, 1));
      },
      "compiled", [&] { benchmark::DoNotOptimize(bench::RunCalc(p.icon, p.abs_loop)); });
}
BENCHMARK(BM_AbsFromScriptAgainstCompiledCalculation)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListThroughScriptAgainstCopyList(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  const uint16_t v = VariableIdByName(uint32_t{kFile} << 16, "v");
  const uint32_t copy_list = SysFuncIdByName("CopyList");
  bench::RunPaired(
      state, "script",
      [&] {
        Value out;
        benchmark::DoNotOptimize(EvaluateScript("pv.w = pv.v;", &out, 1));
      },
      "CopyList",
      [&] {
        Value list, out;
        ClearValue(&list);
        ClearValue(&out);
        GetVariableValue(p.icon, v, 0, &list);
        CallSysFunc(p.icon, copy_list, 1, &list, &out);
        benchmark::DoNotOptimize(out);
        FreeValue(&out);
      });
}
BENCHMARK(BM_ListThroughScriptAgainstCopyList)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
