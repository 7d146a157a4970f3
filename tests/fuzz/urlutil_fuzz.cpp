// The URL functions on arbitrary texts: every copy stays inside its buffer, the parts of levels up to k and
// from k + 1 on make the whole cleaned URL, a resolved URL fits its buffer, and nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/services.h"
#include "plugin/urlutil.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two NUL-free texts: the base, then after the first 0 byte the relative URL.
  std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  std::string base = input.substr(0, cut);
  std::string rel = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  rel = rel.substr(0, rel.find('\0'));

  char whole[8192], up[8192], from[8192], small[7];
  UrlCopyPartsUpTo(6, base.c_str(), whole, sizeof whole);
  for (int level = 0; level < 6; ++level) {
    UrlCopyPartsUpTo(level, base.c_str(), up, sizeof up);
    UrlCopyPartsFrom(level + 1, base.c_str(), from, sizeof from);
    if (level > 0) Check(std::string(up) + from == whole);
    Check(UrlCopyPartsUpTo(level, base.c_str(), small, sizeof small) < static_cast<int32_t>(sizeof small));
  }
  const int32_t n = UrlResolve(base.c_str(), rel.c_str(), up, sizeof up);
  Check(n == static_cast<int32_t>(std::strlen(up)));
  Check(UrlResolve(base.c_str(), rel.c_str(), small, sizeof small) == static_cast<int32_t>(std::strlen(small)));
  std::string copy = base;
  const int32_t removed = UrlRemoveDotSegments(copy.data());
  Check(removed >= 0 && std::strlen(copy.c_str()) + static_cast<size_t>(removed) == base.size());
  char host[64];
  Check(UrlGetHost(base.c_str(), host, sizeof host) < 64);
  Check(UrlGetDomain(base.c_str(), host, sizeof host) < 64);
  Check(UrlGetFileName(base.c_str(), host, sizeof host) < 64);
  Check(UrlGetQuery(base.c_str(), host, sizeof host) < 64);
  Check(UrlGetScheme(base.c_str(), host, sizeof host) < 64);
  Check(UrlSameServer(base.c_str(), rel.c_str()) == UrlSameServer(rel.c_str(), base.c_str()));
  UrlEquals(base.c_str(), rel.c_str());
  UrlIsAbsolute(base.c_str());
  UrlNeedsEncoding(base.c_str(), 1);
  UrlHasPath(base.c_str());
  UrlPathIsAbsolute(base.c_str());
  return 0;
}
