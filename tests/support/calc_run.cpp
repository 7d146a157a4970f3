/*
 * Runs calculation source against an icon of an open piece and gives back a status or text.
 * CompileAndRun is the common path: it compiles, overwrites the icon's calculation property with
 * the code and evaluates that property, so each successful compile replaces the calculation the
 * icon had. ValueText turns results into strings for both expressions and system variables.
 */
#include "tests/support/calc_run.h"

#include <gtest/gtest.h>

#include "base/mem32_w.h"
#include "base/node.h"
#include "engine/iconcalc.h"
#include "expr/ev_scan.h"
#include "expr/eval.h"
#include "expr/evparse.h"
#include "expr/sysvar.h"

namespace q7test {

namespace {

// Compiles and runs; the status, or -100 when the text does not compile (the error in *error).
int CompileAndRun(uint32_t icon, const std::string& text, int statement, Value* out, int* error) {
  std::string source = text;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  // Cleared before anything can fail, so RunCalcText may free the value even after a compile
  // error.
  ClearValue(out);
  // The mode stays on through both compiling and evaluation, and each way out restores the
  // previous one.
  const int previous = SetCalcCompile(1);
  *error = CompileExpression(icon, source.data(), &code, &offset, statement, '.', ',', &start, &length);
  if (*error) {
    SetCalcCompile(previous);
    ADD_FAILURE() << "\"" << text << "\" does not compile: " << *error;
    return -100;
  }
  NodeSetPropData(icon, kPropCalculation, MemLock(code), static_cast<uint32_t>(MemSize(code)));
  MemUnlock(code);
  MemFree(code);
  const int32_t status = EvaluateIconProperty(icon, kPropCalculation, out, 0);
  SetCalcCompile(previous);
  return status;
}

}  // namespace

int RunCalcText(uint32_t icon, const std::string& text) {
  Value out;
  int error = 0;
  const int status = CompileAndRun(icon, text, 1, &out, &error);
  FreeValue(&out);
  return status;
}

std::string EvalCalcExpression(uint32_t icon, const std::string& expression) {
  Value out;
  int error = 0;
  CompileAndRun(icon, expression, 0, &out, &error);
  if (error) return "<error " + std::to_string(error) + ">";
  std::string result = ValueText(&out);
  FreeValue(&out);
  return result;
}

std::string ValueText(const Value* v) {
  Value copy;
  // Conversion changes a value in place, so it is done on a copy that is freed here.
  CopyValue(&copy, v);
  ConvertValue(&copy, kValueString);
  const char* text = LockValueText(&copy);
  std::string result = text ? text : "";
  UnlockValueText(&copy);
  FreeValue(&copy);
  return result;
}

std::string SysVarText(uint32_t icon, const char* name) {
  Value v;
  ClearValue(&v);
  // Since this is only a view, v is not freed; ValueText frees just its own copy.
  GetSysVarValue(icon, SysVarIdByName(name), 0, &v);  // a view of the variable's value
  return ValueText(&v);
}

}  // namespace q7test
