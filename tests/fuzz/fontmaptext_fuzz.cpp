// Font-mapping file texts: the tokenizer reads any bytes to their end without overrunning its buffers, and
// the mapper takes whatever lines they hold and maps with them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/fontmap.h"
#include "text/fonttoken.h"

namespace {

FontTokenizer::Source SourceOf(const uint8_t* data, size_t size, size_t& at) {
  return [data, size, &at](void* buffer, int32_t count) -> int32_t {
    const size_t n = std::min(static_cast<size_t>(count), size - at);
    std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<int32_t>(n);
  };
}

void MapperReads(const uint8_t* data, size_t size) {
  size_t at = 0;
  FontTokenizer tokens;
  if (tokens.Start(SourceOf(data, size, at)) != 0) return;
  FontMapper mapper;
  mapper.ReadLines(tokens);
  char name[32];
  int32_t mapped = 0, chars = 0;
  for (int32_t k = 0; k < 2; ++k)
    for (const FontMapEntry& e : mapper.Table(k))
      if (const char* source = mapper.NameAt(e.source))
        mapper.MapFont(name, sizeof name, &mapped, &chars, k == 0 ? 1 : 2, source, 12, k == 0 ? 2 : 1);
  mapper.MapFont(name, sizeof name, &mapped, &chars, 1, "Zzz", 10, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MapperReads(data, size);
  size_t at = 0;
  FontTokenizer tokens;
  if (tokens.Start(SourceOf(data, size, at)) != 0) return 0;
  for (size_t steps = 0; steps <= size + 1; ++steps) {
    const int t = tokens.NextToken();
    if (t == kTokEndOfFile || t == kTokReadError) return 0;
    if (std::strlen(tokens.Text()) > kFontTokenMaxText) std::abort();
    if (t == kTokQuote) tokens.ReadQuoted();
    if (t == kTokComment) tokens.NextLine();
  }
  std::abort();  // every token consumes at least one byte
}
