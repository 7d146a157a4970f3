#include "plugin/urlutil.h"

#include <cstring>
#include <string>

#include "plugin/services.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

int32_t CopyOut(const std::string& s, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  auto n = static_cast<int32_t>(s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1));
  std::memcpy(buffer, s.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

std::string HostOf(const char* url) {
  if (!url) return {};
  const char* colon = std::strchr(url, ':');
  if (!colon) return {};
  const char* p = colon + 1;
  if (p[0] == '/' && p[1] == '/') p += 2;
  std::string host;
  for (; *p && *p != '/' && *p != '?' && *p != '\\'; ++p)
    if (!IsControl(*p)) host += *p;
  return host;
}

std::string DomainOf(const char* url) {
  if (!UrlIsAbsolute(url)) return {};
  std::string host = HostOf(url);
  size_t last = host.rfind('.');
  if (last == std::string::npos || last == 0) return host;
  size_t second = host.rfind('.', last - 1);
  return second == std::string::npos ? host : host.substr(second + 1);
}

}  // namespace

int UrlEquals(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (;;) {
    while (*a && IsControl(*a)) ++a;
    while (*b && IsControl(*b)) ++b;
    if (!*a || !*b) return *a == *b;
    if (Lower(*a) != Lower(*b)) return 0;
    ++a;
    ++b;
  }
}

int UrlIsFile(const char* url) {
  if (!url) return 0;
  const char* f = "file:";
  for (int i = 0; i < 5; ++i)
    if (Lower(url[i]) != f[i]) return 0;
  return 1;
}

int32_t UrlGetHost(const char* url, char* buffer, int32_t size) { return CopyOut(HostOf(url), buffer, size); }

void HostStripPort(char* host) {
  if (!host) return;
  char* colon = std::strrchr(host, ':');
  if (!colon) return;
  char* slash = std::strchr(colon, '/');
  if (slash) std::memmove(colon, slash, std::strlen(slash) + 1);
  else *colon = '\0';
}

int32_t UrlGetDomain(const char* url, char* buffer, int32_t size) { return CopyOut(DomainOf(url), buffer, size); }

int UrlSameServer(const char* a, const char* b) {
  std::string da = DomainOf(a), db = DomainOf(b);
  HostStripPort(da.data());
  HostStripPort(db.data());
  return UrlEquals(da.c_str(), db.c_str());
}
