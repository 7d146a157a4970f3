// Arbitrary text as a boolean word expression: the compiler's code names only ranges inside the text,
// and both evaluations of it stay inside the code.
#include <cstdint>
#include <string>
#include <vector>

#include "text/boolsearch.h"

namespace {

struct Context {
  size_t length;
};

int32_t Term(void* context, int32_t offset, int32_t length) {
  const auto* c = static_cast<Context*>(context);
  if (offset < 0 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > c->length)
    __builtin_trap();
  return (offset + length) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint16_t> code;
  BoolSearchCompile(text.c_str(), &code);
  Context context{text.size()};
  BoolPositions positions;
  BoolSearchEvaluate(code, Term, Term, &context, &positions);
  BoolSearchEvaluateShort(code, Term, Term, &context);
  for (const auto& [offset, length] : positions)
    if (offset < 0 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > text.size())
      __builtin_trap();
  return 0;
}
