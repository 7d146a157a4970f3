// URL scheme helpers shared by the runtime and the plug-in.
#include "plugin/services.h"

#include <cstring>

namespace {

bool IsSchemeStop(char c) { return c == ':' || c == '/' || c == ';' || c == '?' || c == '#'; }
// A ':' is not a stop, so a port counts as part of the host.
bool IsHostStop(char c) { return c == '/' || c == ';' || c == '?' || c == '#' || c == '\\'; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  // True only when both texts end together: "http" against "https" compares the terminator with
  // 's'.
  return *a == *b;
}

}  // namespace

int32_t UrlGetScheme(const char* url, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  if (!url) return 0;
  int32_t n = 0;
  const char* p = url;
  for (; *p && !IsSchemeStop(*p); ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Skipped characters do not end the scan, so a tab inside "javascript:" still leaves
    // "javascript" in the buffer.
    if (c < 32 || c > 126) continue;
    if (n < size - 1) buffer[n++] = *p;
  }
  if (*p != ':') n = 0;
  buffer[n] = '\0';
  return n;
}

int UrlSchemeEquals(const char* url, const char* scheme) {
  if (!scheme) return 0;
  char buffer[kUrlSchemeSize];
  // A null url leaves the buffer empty, so it matches only an empty scheme.
  UrlGetScheme(url, buffer, sizeof buffer);
  return EqualsNoCase(buffer, scheme);
}

int UrlIsAbsolute(const char* url) {
  if (!url) return 0;
  if (UrlSchemeEquals(url, "javascript")) return 1;
  const char* colon = std::strchr(url, ':');
  if (!colon) return 0;
  const char* slash = std::strchr(url, '/');
  if (slash && slash < colon) return 0;
  const char* host;
  if (colon[1] == '/' && colon[2] == '/')
    host = colon + 3;
  else if (UrlSchemeEquals(url, "file"))
    host = colon + 1;
  else
    return 0;
  while (*host && !IsHostStop(*host)) ++host;
  // For "file:c:\dir" the host scan starts at "c:" and stops at the backslash, giving 1;
  // "file:c:?x" stops at '?' and gives 0.
  return *host == '\0' || *host == '/' || *host == '\\';
}
