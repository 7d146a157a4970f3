// The interpreter against Lua 5.4 on the same loops of 10^6 passes, each compiled once and run by
// EvaluateCode beside the Lua interpreter run as a separate process: an empty loop, integer arithmetic,
// list stores and string concatenation. Each case runs nine pairs; "ratio" (printed last) is the median
// of this interpreter's processor time over Lua's (below 1: faster than Lua; processor time, so that a loaded
// machine does not move the figures; Lua's includes its start-up). lua5.4 must be on the path: without
// it the benchmark fails.
//
// A list holds at most 32767 elements, so the list case stores 10,000 elements into a new list 100 times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/record.h"
#include "engine/records.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evlinks.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "expr/ve.h"
#include "bench/paired.h"

namespace {

struct Loop {
  const char* calculation;
  const char* lua;
};
const Loop kEmpty{"repeat with a := 1 to 1000000\r\nend repeat\r\n", "for a = 1, 1000000 do end\n"};
const Loop kArithmetic{"x := 0\r\nrepeat with a := 1 to 1000000\r\nx := a * 3 - x\r\nend repeat\r\n",
                       "local x = 0\nfor a = 1, 1000000 do x = a * 3 - x end\nio.write(x)\n"};
const Loop kListStore{"repeat with b := 1 to 100\r\nl := []\r\nrepeat with a := 1 to 10000\r\nl[a] := a\r\n"
                      "end repeat\r\nend repeat\r\n",
                      "local l\nfor b = 1, 100 do l = {} for a = 1, 10000 do l[a] = a end end\nio.write(#l)\n"};
const Loop kConcatenation{"repeat with a := 1 to 1000000\r\ns := \"ab\" ^ a\r\nend repeat\r\n",
                          "local s\nfor a = 1, 1000000 do s = 'ab' .. a end\nio.write(s)\n"};

// The loop's variables are run-time variables of the piece (named before the run): no dictionary is
// needed.
constexpr const char* kNames[] = {"x", "l", "a", "b", "s"};
constexpr uint32_t kScope = 0x00010000;
// Pairs per case; EVALCODE_PAIRS lowers it for a run under a profiler.
const int kPairs = [] {
  const char* given = std::getenv("EVALCODE_PAIRS");
  const int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : 9;
}();

// Processor time, so that the figures hold on a loaded machine: this thread's for our side
// (bench::ThreadSeconds), the finished child's for Lua's (its start-up included).
using bench::ThreadSeconds;
double ChildrenSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double LuaSeconds(const char* script) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "lua5.4 not found: the comparison cannot run (scripts/setup installs it)\n");
    std::exit(1);
  }
  char path[] = "/tmp/evalcode_benchXXXXXX.lua";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  std::fputs(script, f);
  std::fclose(f);
  const std::string command = std::string("exec lua5.4 ") + path;
  const double before = ChildrenSeconds();
  FILE* p = popen(command.c_str(), "r");
  if (p) {
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, p) > 0) {
    }
    pclose(p);
  }
  const double used = ChildrenSeconds() - before;
  std::remove(path);
  return p ? used : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void RunAgainstLua(benchmark::State& state, const Loop& loop) {
  InitSymbolDictionary();
  BuildSysFuncTable();
  BuildSysVarTable();
  InitObjectTables();
  InstallInterpreterLinks();
  MemInitLimits();
  FileSpecPoolCreate();
  FileLayerInit();
  RecordTablesInit();
  InstallRecordsFileServices();
  Engine().CurrentPieceFile = 1;
  OpenRecordsFile(nullptr, 1);
  RunVariablesStateMessage(kModuleStateStart);
  for (const char* name : kNames) InternVariableName(kScope, name);
  g_compiler_links.find_runtime_variable = FindRunTimeVariable;
  std::string text = loop.calculation;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  if (CompileExpression(0x00010007, text.data(), &code, &offset, 1, '.', ',', &start, &length) != 0) {
    state.SkipWithError("the calculation does not compile");
    return;
  }
  std::vector<double> ours, luas, ratios;
  int status = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const double t0 = ThreadSeconds();
      Value out;
      status = EvaluateCode(0x00010007, static_cast<const uint8_t*>(MemLock(code)),
                            static_cast<uint32_t>(MemSize(code)), &out, 1);
      MemUnlock(code);
      FreeValue(&out);
      ours.push_back(ThreadSeconds() - t0);
      luas.push_back(std::max(LuaSeconds(loop.lua), 1e-6));
      ratios.push_back(ours.back() / luas.back());
    }
  }
  state.counters["a_status"] = status;
  state.counters["b_ours_ms"] = Median(ours) * 1000;
  state.counters["c_lua_ms"] = Median(luas) * 1000;
  state.counters["ratio"] = Median(ratios);
  RunVariablesStateMessage(kModuleStateEnd);
  CloseRecordsFile();
  MemFree(code);
  FreeObjectTables();
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
}

void BM_EmptyLoopAgainstLua(benchmark::State& state) { RunAgainstLua(state, kEmpty); }
void BM_ArithmeticAgainstLua(benchmark::State& state) { RunAgainstLua(state, kArithmetic); }
void BM_ListStoreAgainstLua(benchmark::State& state) { RunAgainstLua(state, kListStore); }
void BM_ConcatenationAgainstLua(benchmark::State& state) { RunAgainstLua(state, kConcatenation); }

}  // namespace

BENCHMARK(BM_EmptyLoopAgainstLua)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArithmeticAgainstLua)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStoreAgainstLua)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcatenationAgainstLua)->Iterations(1)->Unit(benchmark::kMillisecond);
