/*
 * Splits a POST buffer into header lines and body, reading line by line up to the first empty
 * line. It is all or nothing: a malformed line, or no empty line at all, returns the untouched
 * buffer as the body, even when earlier lines were well formed.
 */
#include "apps/nphost/posthdr.h"

#include <cctype>
#include <cstdlib>

namespace {

bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && c != ':' && c != '(' && c != ')' && c != '<' && c != '>' && c != '@' && c != ',' &&
         c != ';' && c != '\\' && c != '"' && c != '/' && c != '[' && c != ']' && c != '?' && c != '=' &&
         c != '{' && c != '}';
}

// `want` must be given in lower case, since only `name` is folded.
bool NameIs(std::string_view name, std::string_view want) {
  if (name.size() != want.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
  return true;
}

}  // namespace

PostParts SplitPostHeaders(std::string_view buffer) {
  PostParts whole{{}, std::string(buffer)};
  PostParts parts;
  size_t i = 0;
  long length = -1;
  for (;;) {
    size_t nl = buffer.find('\n', i);
    if (nl == std::string_view::npos) return whole;
    std::string_view line = buffer.substr(i, nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = nl + 1;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return whole;
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return whole;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    for (char c : value)
      if (static_cast<unsigned char>(c) < 32 && c != '\t') return whole;
    if (NameIs(name, "content-length")) {
      std::string v(value);
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // Empty text needs its own test, because strtol then leaves `end` on the terminator as if
      // all had been read. When the header is repeated, the last length counts.
      if (v.empty() || *end != '\0' || n < 0) return whole;
      length = n;
      continue;
    }
    parts.headers.push_back(std::string(name) + ": " + std::string(value));
  }
  // A buffer that begins with an empty line has no headers, so that line stays in the body.
  if (parts.headers.empty() && length < 0) return whole;
  std::string_view body = buffer.substr(i);
  // With a length of 5 and 7 bytes left, the last 2 are dropped; a length beyond the rest changes
  // nothing.
  if (length >= 0 && static_cast<size_t>(length) < body.size()) body = body.substr(0, static_cast<size_t>(length));
  parts.body = std::string(body);
  return parts;
}
