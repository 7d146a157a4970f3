// A Calc that walks every icon of a 5,000-icon piece with IconFirstChild and IconNext (50 Maps of 99
// Displays under the root), beside the node store's own walk of the same tree (WalkNodes). "ratio" is
// the Calc's time over the store's walk (goal: at most 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/fileio_w.h"
#include "base/node.h"
#include "base/task.h"
#include "bench/paired.h"
#include "engine/executive.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/exvar.h"
#include "expr/var.h"
#include "engine/services.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "tests/support/piece_builder.h"

namespace {

// Builds one piece on first use, compiles a Calc in it that counts icons, and times that Calc
// against a native walk of the node store. BuiltPiece brings the store and the interpreter up
// before it writes, opens and compiles, and reports the outcome through ok. The walks then run in
// pairs, and the counts they leave become counters beside the ratio.
constexpr uint16_t kFile = 1;
constexpr int kGroups = 50;
constexpr int kPerGroup = 99;

struct Piece {
  uint32_t calc = 0;
  MemHandle code = 0;
  bool ok = false;
};

// Two nested loops suffice because the tree is two levels deep under the root. The walker is
// itself a child of the root, so n comes to 50 * (1 + 99) + 1 = 5001; the root is not counted.
const char kWalk[] =
    "n := 0\r\n"
    "g := IconFirstChild(IconParent(IconID))\r\n"
    "repeat while g <> 0\r\n"
    "  n := n + 1\r\n"
    "  c := IconFirstChild(g)\r\n"
    "  repeat while c <> 0\r\n"
    "    n := n + 1\r\n"
    "    c := IconNext(c)\r\n"
    "  end repeat\r\n"
    "  g := IconNext(g)\r\n"
    "end repeat";

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    // Static, so that the installation outlives this lambda and is still there when the walks run.
    static plat::test::TempInstallation installation;
    q7test::NodeStoreUp();
    FileChannel().TrustMode = []() -> int32_t { return 0; };
    InitTasks();
    InitSymbolDictionary();
    BuildSysFuncTable();
    BuildSysVarTable();
    InstallInterpreterLinks();
    q7test::PieceBuilder b;
    std::vector<uint8_t> zero(16, 0);
    zero[1] = 1;
    for (const char* v : {"n", "g", "c"}) b.Variable(v, zero);
    const uint16_t root = b.Root(kNodeMap);
    for (int g = 0; g < kGroups; ++g) {
      char title[16];
      std::snprintf(title, sizeof title, "m%d", g);
      const uint16_t map = b.MapIcon(root, title);
      for (int i = 0; i < kPerGroup; ++i) {
        std::snprintf(title, sizeof title, "d%d.%d", g, i);
        b.Display(map, title);
      }
    }
    const uint16_t walker = b.Calc(root, "walker");
    plat::CreateDirectoryA("C:\\bench", nullptr);
    // The open is tried only after a successful write; a nonzero result from either returns p with
    // ok still false, and the benchmark is skipped.
    if (b.Write("C:\\bench\\icons.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\icons.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    p.calc = MakeNodeId(kFile, walker);
    std::string text = kWalk;
    int32_t offset = 0, start = 0, length = 0;
    // The earlier setting is put back after the compile, whether or not it succeeded.
    const int calc = SetCalcCompile(1);
    const int err = CompileExpression(p.calc, text.data(), &p.code, &offset, 1, '.', ',', &start, &length);
    SetCalcCompile(calc);
    p.ok = err == 0;
    return p;
  }();
  return piece;
}

int32_t g_calc_count = 0, g_store_count = 0;

void CalcWalk(Piece& p) {
  Value out;
  EvaluateCode(p.calc, static_cast<const uint8_t*>(MemLock(p.code)), static_cast<uint32_t>(MemSize(p.code)), &out, 1);
  MemUnlock(p.code);
  FreeValue(&out);
}

void StoreWalk() {
  // Reset for each walk, so the counter shows one walk's nodes and not the sum over the pairs.
  g_store_count = 0;
  WalkNodes(MakeNodeId(kFile, 1), 1, [](NodeId, void*) { return ++g_store_count, 1; }, nullptr);
}

void BM_IconWalk(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) {
    state.SkipWithError("the piece could not be built");
    return;
  }
  bench::RunPaired(state, "calc", [&] { CalcWalk(p); }, "store", StoreWalk);
  Value n;
  // The name is looked up under the file number in the high 16 bits, 1 << 16 = 65536. The script
  // starts with n := 0, so this is the last run's count alone.
  GetVariableValue(MakeNodeId(kFile, 1), VariableIdByName(uint32_t{kFile} << 16, "n"), 0, &n);
  g_calc_count = ValueInteger(&n);
  state.counters["icons"] = g_calc_count;
  state.counters["store_nodes"] = g_store_count;
  // Last, so that it is the figure a reader finds at the end of the line.
  const double ratio = state.counters["ratio"];
  state.counters.erase("ratio");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_IconWalk)->Unit(benchmark::kMillisecond);

}  // namespace
