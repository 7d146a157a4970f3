// The browser host's readers of outside text: the page reader (first EMBED and its attributes) and the
// splitter of the headers a plug-in puts before a POST body. Neither reads past its input, and what they
// give back is made of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/nphost/pagereader.h"
#include "apps/nphost/posthdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  EmbedAttributes attrs;
  if (FindFirstEmbed(text, &attrs)) {
    for (const auto& a : attrs)
      if (a.first.empty() || a.first.size() > size || a.second.size() > size) std::abort();
    FindAttribute(attrs, "SRC");
  }
  PostParts parts = SplitPostHeaders(text);
  if (parts.body.size() > size) std::abort();
  if (parts.headers.empty() && parts.body != text && parts.body.size() == size) std::abort();
  return 0;
}
