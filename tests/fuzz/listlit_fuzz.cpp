// Arbitrary text read as a list literal, in the single-byte and the double-byte code page: the parser
// gives a value or an error range inside the text, never reads past it, and leaves no object alive.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/str.h"
#include "expr/evlist.h"
#include "expr/listlit.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitSymbolDictionary();
    InitObjectTables();
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  plat::test::SetActiveCodePage(data[0] & 1 ? 932 : 1252);
  InitTextLocale(0, 0);
  const char decimal = static_cast<char>(data[1] & 0x7F);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  Value v;
  int32_t start = -1, length = -1;
  const int err = ParseListLiteral(text.c_str(), decimal, data[0] & 2 ? ';' : 0, &v, &start, &length);
  const auto n = static_cast<int32_t>(std::strlen(text.c_str()));
  if (err) {
    if (!IsValueEmpty(&v) || start < 0 || length < 0 || start + length > n) std::abort();
  } else {
    if (!IsObjectValue(&v)) std::abort();
    if (MemHandle h = ObjectToText(&v, 1, 0, 1, 0)) MemFree(h);
    FreeValue(&v);
  }
  if (LiveObjectCount() != 0) std::abort();
  return 0;
}
