// One calculation, compiled once and run by EvaluateCode: a loop of 10^6 passes over integer arithmetic,
// a list append and a string concatenation, beside the same loop in the Lua 5.4 interpreter run as a
// separate process. "ratio" is this interpreter's time over Lua's (below 1: faster than Lua). Without
// lua5.4 on the path the Lua side is skipped with a message.
//
// A list holds at most 32767 elements, so both sides start a new list every 10,000 appends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

constexpr char kCalculation[] =
    "x := 0\r\ni := 0\r\nl := []\r\n"
    "repeat with a := 1 to 1000000\r\n"
    "x := a * 3 - x\r\n"
    "i := i + 1\r\n"
    "if i > 10000 then\r\ni := 1\r\nl := []\r\nend if\r\n"
    "l[i] := a\r\n"
    "s := \"ab\" ^ a\r\n"
    "end repeat\r\n";

constexpr char kLua[] =
    "local x, i, l, s = 0, 0, {}, ''\n"
    "for a = 1, 1000000 do\n"
    "  x = a * 3 - x\n"
    "  i = i + 1\n"
    "  if i > 10000 then i = 1; l = {} end\n"
    "  l[i] = a\n"
    "  s = 'ab' .. a\n"
    "end\n"
    "io.write(x, ' ', #l, ' ', s)\n";

// The loop's variables are run-time variables of the piece (named before the run): no dictionary is
// needed.
constexpr const char* kNames[] = {"x", "i", "l", "a", "s"};
constexpr uint32_t kScope = 0x00010000;

double LuaSeconds(std::string* output) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) return -1;
  char path[] = "/tmp/evalcode_benchXXXXXX.lua";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  std::fputs(kLua, f);
  std::fclose(f);
  const std::string command = std::string("lua5.4 ") + path;
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(command.c_str(), "r");
  char buf[256] = {};
  if (p) {
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    pclose(p);
  }
  const auto end = std::chrono::steady_clock::now();
  std::remove(path);
  *output = buf;
  return p ? std::chrono::duration<double>(end - start).count() : -1;
}

void BM_CalculationAgainstLua(benchmark::State& state) {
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
  std::string text = kCalculation;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  if (CompileExpression(0x00010007, text.data(), &code, &offset, 1, '.', ',', &start, &length) != 0) {
    state.SkipWithError("the calculation does not compile");
    return;
  }
  double ours = 0;
  int status = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Value out;
    status = EvaluateCode(0x00010007, static_cast<const uint8_t*>(MemLock(code)), static_cast<uint32_t>(MemSize(code)),
                          &out, 1);
    MemUnlock(code);
    FreeValue(&out);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Value x;
  GetVariableValue(0x00010007, kRunTimeVariableFirst, 0, &x);
  state.counters["status"] = status;
  state.counters["x"] = ValueType(&x) == kValueInteger ? ValueInteger(&x) : -1;
  state.counters["seconds"] = ours;
  std::string lua_output;
  const double lua = LuaSeconds(&lua_output);
  if (lua > 0) {
    state.counters["lua_seconds"] = lua;
    state.counters["ratio"] = ours / lua;
    state.SetLabel("lua printed: " + lua_output);
  } else {
    state.SetLabel("lua5.4 not found: Lua side skipped");
  }
  RunVariablesStateMessage(kModuleStateEnd);
  CloseRecordsFile();
  MemFree(code);
  FreeObjectTables();
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
}
BENCHMARK(BM_CalculationAgainstLua)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
