// Arbitrary bytes run as a stored CompiledCode block: the interpreter either refuses the block or runs
// it without reading or writing outside it or below its own part of the value stack, and leaves the
// stack empty. The same bytes go through the byte-order conversion and the id visit. Blocks that jump
// backwards are skipped: a stored loop may run for ever by design.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "base/swap.h"
#include "expr/ev_sfunc.h"
#include "expr/evcode.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "platform/mem.h"
#include "tests/fuzz/support/scratch.h"

namespace {

bool JumpsBack(const std::vector<uint8_t>& b) {
  CodeView view(b.data(), static_cast<uint32_t>(b.size()));
  uint16_t op;
  int16_t operand;
  for (uint32_t n = 0; view.Instruction(n, &op, &operand); ++n) {
    if (op >= kOpJumpFalseKeep && op <= kOpJump && operand <= static_cast<int32_t>(n)) return true;
  }
  return false;
}

int Bump(uint8_t* id, int kind, void*) {
  id[0] ^= static_cast<uint8_t>(kind + 1);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    fuzzsupport::ExpressionLanguageUp();
    // Text functions may be asked for blocks of up to 2 GB: keep each one small.
    plat::test::SetMemoryLimits(size_t{64} << 20, 0);
    return true;
  }();
  (void)ready;
  if (size > 65535) return 0;
  std::vector<uint8_t> block(data, data + size);
  if (!JumpsBack(block)) {
    Value out;
    EvaluateCode(0x00010007, block.data(), static_cast<uint32_t>(block.size()), &out, 1);
    FreeValue(&out);
    if (ValueStackDepth() != 0) std::abort();
    FreeAllVariables();
  }
  SetSwapFlag(1);
  if (SwapCompiledCode(block.data(), static_cast<uint32_t>(block.size()), 0) == 1) {
    if (SwapCompiledCode(block.data(), static_cast<uint32_t>(block.size()), 1) != 1) std::abort();
  }
  SetSwapFlag(0);
  int changed = 0;
  RemapCodeIds(block.data(), static_cast<uint32_t>(block.size()), Bump, nullptr, &changed);
  return 0;
}
