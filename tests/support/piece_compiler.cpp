/*
 * Compiles expression text for icons of an open piece, keeps the code as icon properties in the
 * node store, and copies it from there into a piece builder. CompilerUp must come first;
 * CompilerDown frees the tables in reverse order, with the node store last. Between them, each
 * expression goes through CompileIconExpression before CopyCompiledInto can find its code.
 */
#include "tests/support/piece_compiler.h"

#include "base/mgroup.h"
#include "base/task.h"
#include "base/node.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

namespace q7test {

void CompilerUp() {
  NodeStoreUp();
  InitTasks();
  InitSymbolDictionary();
  BuildSysFuncTable();
  BuildSysVarTable();
  InitObjectTables();
  InstallInterpreterLinks();
  SetCalcCompile(0);
}

void CompilerDown() {
  FreeObjectTables();
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
  FreeTasks();
  NodeStoreDown();
}

int CompileIconExpression(uint32_t icon, uint16_t property, const std::string& text) {
  std::string source = text;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  const int statement = property == 1001 ? 1 : 0;
  // A Calc icon's own calculation may use the functions kept for calculation icons.
  const int calc = SetCalcCompile(statement && NodeGetType(icon) == kNodeCalc ? 1 : 0);
  const int compiled = CompileExpression(icon, source.data(), &code, &offset, statement, '.', ',', &start, &length);
  // Put back before the error return, so a failed compile does not leave the calculation setting
  // changed for the next expression.
  SetCalcCompile(calc);
  if (compiled) return compiled;
  const int set = NodeSetPropData(icon, property, MemLock(code), static_cast<uint32_t>(MemSize(code)));
  MemUnlock(code);
  MemFree(code);
  return set;
}

int CopyCompiledInto(PieceBuilder& builder, uint16_t slot, const std::vector<PieceExpression>& expressions) {
  for (const PieceExpression& e : expressions) {
    MemHandle copy = NodeGetPropCopy(MakeNodeId(slot, e.icon), e.property);
    // Stops at the first expression without stored code; those before it are already in the
    // builder.
    if (!copy || copy == kPropNoMemory) return 1;
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    // The bytes are copied out while the block is locked, as p points into it.
    const Bytes code(p, p + MemSize(copy));
    MemUnlock(copy);
    MemFree(copy);
    if (e.property == 1001)
      builder.SetCalcCode(e.icon, code);
    else
      builder.SetProp(e.icon, e.property, code);
  }
  return 0;
}

}  // namespace q7test
