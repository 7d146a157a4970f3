// A stored description of an external function on arbitrary bytes, as the call reads it: the result
// letter and the argument letters end at a NUL or at the block's end (AddressSanitizer watches an
// exactly sized copy), and every letter maps to a value type or to nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "expr/ev_extrn.h"
#include "expr/eval.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> block(bytes, bytes + size);
  ExternalDescription d;
  const bool ok = ParseExternalDescription(block.empty() ? nullptr : block.data(), block.size(), &d);
  Check(ok == (size > 0 && bytes[0] != 0));
  if (!ok) return 0;
  Check(d.result == static_cast<char>(bytes[0]));
  Check(d.letters.size() + 1 + (d.host_record ? 1 : 0) <= size);
  Check(std::memchr(d.letters.data(), 0, d.letters.size()) == nullptr);
  for (char letter : d.letters) {
    const int type = ExternalLetterType(letter);
    Check(type == -1 || type == kValueInteger || type == kValueReal || type == kValueString);
  }
  IsCallableResultLetter(d.result);
  return 0;
}
