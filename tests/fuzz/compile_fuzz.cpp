// Arbitrary source text through the whole compiler and back to text: compiling never reads or writes
// outside its buffers, every stored stream it makes reads back record by record, and a compile error
// comes with a range inside the text. The code is also walked as a stored block would be.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "expr/ev_scan.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/evparse.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitSymbolDictionary();
    BuildSysFuncTable();
    BuildSysVarTable();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  // First byte: statement flag, decimal and list characters.
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the compiler takes NUL-terminated text
  const std::string original = text;
  const char decimal = (mode & 2) ? ',' : '.';
  const char list = (mode & 2) ? ';' : ',';
  SetCalcCompile(mode & 4);
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  int err = CompileExpression(0x00010007, text.data(), &code, &offset, mode & 1, decimal, list, &start, &length);
  if (err) {
    if (code || start < 0 || length < 0 || start + length > static_cast<int32_t>(original.size()) + 1) std::abort();
    MemHandle message = FormatCompileError(err, original.c_str(), start, length);
    MemFree(message);
    return 0;
  }
  MemHandle printed = CodeToText(0x00010007, code);
  MemLock(code);
  const uint8_t* p = static_cast<const uint8_t*>(MemDeref(code));
  CodeView view(p, static_cast<uint32_t>(MemSize(code)));
  if (!view.Valid()) std::abort();
  uint16_t op;
  int16_t operand;
  for (uint32_t n = 0; view.Instruction(n, &op, &operand); ++n) {
    if (!IsValidOpcode(op)) std::abort();
    if (OpPoolOperandKind(op) != kPoolNone && !view.PoolOperand(n, nullptr)) std::abort();
  }
  TokenReader reader(p + view.StreamStart(), view.StreamEnd() - view.StreamStart());
  TokenRecord r;
  while (reader.Next(&r)) {
  }
  if (reader.Broken()) std::abort();
  IsSingleStringLiteral(p, static_cast<uint32_t>(MemSize(code)));
  MemUnlock(code);
  MemFree(code);
  MemFree(printed);
  return 0;
}
