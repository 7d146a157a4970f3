/*
 * Turns calculation texts into compiled code inside a piece file. WritePieceWithCalcs drives the
 * rest: the builder writes a first file, that file is opened, CompileCalcTexts puts code on its
 * nodes, StoreCompiledCalcs reads the code back into the builder, and a second write produces the
 * file that carries it. The open nodes are thus only a staging place, and the builder holds the
 * lasting copy. The expression tables must be up before any text is compiled.
 */
#include "tests/support/calc_compile.h"

#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "base/task.h"
#include "expr/ev_scan.h"
#include "expr/ev_sfunc.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

namespace q7test {
namespace {

void ExprTablesUp() {
  InitSymbolDictionary();
  BuildSysFuncTable();
  BuildSysVarTable();
  InitObjectTables();
  InstallInterpreterLinks();
}

// Takes the tables down in the reverse of the order ExprTablesUp built them.
void ExprTablesDown() {
  FreeObjectTables();
  FreeSysVarTable();
  FreeSysFuncTable();
  FreeSymbolDictionary();
}

}  // namespace

void CompilerUp() {
  NodeStoreUp();
  InitTasks();
  ExprTablesUp();
  SetCalcCompile(0);
}

void CompilerDown() {
  ExprTablesDown();
  FreeTasks();
  NodeStoreDown();
}

int CompileCalcTexts(uint16_t file, const std::vector<CalcText>& texts, std::string* why) {
  for (const CalcText& c : texts) {
    std::string source = c.text;
    MemHandle code = 0;
    int32_t offset = 0, start = 0, length = 0;
    const uint32_t icon = MakeNodeId(file, c.icon);
    const int statement = c.property == 1001 ? 1 : 0;
    // A Calc icon's own calculation may use the functions kept for calculation icons.
    const int calc = SetCalcCompile(statement && NodeGetType(icon) == kNodeCalc ? 1 : 0);
    // The compiler takes a writable buffer, so it gets the local copy and the caller's text stays
    // as it was.
    const int compiled = CompileExpression(icon, source.data(), &code, &offset, statement, '.', ',', &start, &length);
    // Put back before the result is looked at, so the early return cannot leave the mode set for
    // later compiles.
    SetCalcCompile(calc);
    if (compiled) {
      if (why) *why = "\"" + c.text + "\" does not compile: " + std::to_string(compiled);
      return compiled;
    }
    const int set = NodeSetPropData(icon, c.property, MemLock(code), static_cast<uint32_t>(MemSize(code)));
    MemUnlock(code);
    MemFree(code);
    if (set) {
      if (why) *why = "the code of \"" + c.text + "\" cannot be stored: " + std::to_string(set);
      return set;
    }
  }
  return 0;
}

int StoreCompiledCalcs(uint16_t file, const std::vector<CalcText>& texts, PieceBuilder& builder) {
  for (const CalcText& c : texts) {
    MemHandle copy = NodeGetPropCopy(MakeNodeId(file, c.icon), c.property);
    // Two values mean failure: zero, and the marker kPropNoMemory, which is nonzero but no block
    // to lock.
    if (!copy || copy == kPropNoMemory) return 1;
    const auto* p = static_cast<const uint8_t*>(MemLock(copy));
    const Bytes code(p, p + MemSize(copy));
    MemUnlock(copy);
    MemFree(copy);
    if (c.property == 1001)
      builder.SetCalcCode(c.icon, code);
    else
      builder.SetProp(c.icon, c.property, code);
  }
  return 0;
}

int WritePieceWithCalcs(PieceBuilder& builder, const std::vector<CalcText>& texts, const char* path, uint16_t slot,
                        std::string* why) {
  ExprTablesUp();
  int e = builder.Write(path, slot);
  if (!e && !(e = OpenBuiltWorld(path, slot))) {
    e = CompileCalcTexts(slot, texts, why);
    if (!e && StoreCompiledCalcs(slot, texts, builder)) e = 1;
    // Both closes come before the file is deleted and rewritten below, and they also run when
    // compiling failed.
    CloseWorld(slot);
    CloseRecordFile(slot);
    // Written afresh: a write over the first one adds new versions of its records to the file, and the
    // runtime then still read the first version's property groups, without the compiled code.
    if (!e) {
      FileSpec* spec = nullptr;
      // Zero means success here, so the spec is used and freed only inside this branch.
      if (!FileSpecFromPath(path, &spec)) {
        FileDelete(spec);
        FileSpecFree(spec);
      }
      e = builder.Write(path, slot);
    }
  }
  // A message left by CompileCalcTexts is kept. A caller's string that is not empty on entry also
  // suppresses this general one.
  if (e && why && why->empty()) *why = "the piece cannot be written or opened: " + std::to_string(e);
  ExprTablesDown();
  return e;
}

}  // namespace q7test
