// A 40-line calculation compiled again and again: the whole compiler (scanning, names, the parse and
// the code) on a text of the length a piece's calculations have.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "expr/cplinks.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/exvar.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

namespace {

// Each pass writes four lines ending in "\r\n", with a single digit from 0 to 9 in the names,
// which is the only suffix RunTimeVariable accepts.
std::string FortyLines() {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    text += "total" + n + " := (price * 3 + tax" + n + ") / 2 -- the running sum\r\n";
    text += "if total" + n + " > 100 & name <> \"none\" then\r\n";
    text += "  label := \"Step \" ^ " + n + " ^ \" of 10\"\r\n";
    text += "end if\r\n";
  }
  return text;
}

// The calculation's variables are run-time variables of the piece.
uint16_t RunTimeVariable(uint32_t, const char* name) {
  // The order of the names fixes the numbers: each name has a block of ten, so "tax7" gives
  // kRunTimeVariableFirst + 47, and a bare "total" shares its number with "total0".
  static const char* const kNames[] = {"price", "name", "label", "total", "tax"};
  for (uint16_t i = 0; i < 5; ++i) {
    const size_t n = std::strlen(kNames[i]);
    // The name must end right after the prefix or after one digit; name[n + 1] is read only once
    // name[n] is known to be a digit, so the read stays within the string.
    if (std::strncmp(name, kNames[i], n) == 0 && (!name[n] || (name[n] >= '0' && name[n] <= '9' && !name[n + 1])))
      return static_cast<uint16_t>(kRunTimeVariableFirst + 10 * i + (name[n] ? name[n] - '0' : 0));
  }
  // 0 is the answer for a name not in the table.
  return 0;
}

void BM_CompileFortyLines(benchmark::State& state) {
  MemInitLimits();
  InitSymbolDictionary();
  BuildSysFuncTable();
  BuildSysVarTable();
  g_compiler_links.find_runtime_variable = RunTimeVariable;
  const std::string source = FortyLines();
  int status = 0;
  for (auto _ : state) {
    // The compiler gets a writable pointer, so each pass hands it a new copy and source stays as
    // it was; the copying is part of the measured time.
    std::string text = source;
    MemHandle code = 0;
    int32_t offset = 0, start = 0, length = 0;
    status = CompileExpression(0x00010007, text.data(), &code, &offset, 1, '.', ',', &start, &length);
    MemFree(code);
  }
  state.counters["status"] = status;
  state.counters["bytes"] = static_cast<double>(source.size());
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
}
BENCHMARK(BM_CompileFortyLines)->Unit(benchmark::kMicrosecond);

}  // namespace
