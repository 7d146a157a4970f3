/*
 * Takes URLs apart, joins them and compares them as plain text. Split finds where the seven levels
 * end, and the part getters and UrlResolve copy ranges of these levels through AppendClean into a
 * string that CopyOut cuts to the caller's buffer. UrlResolve also passes its result through
 * RemoveDots, which UrlRemoveDotSegments applies in place. The host functions do not use Split:
 * they scan from the first ':' themselves, and UrlSameServer builds on them with the public-suffix
 * list.
 */
#include "plugin/urlutil.h"

#include <libpsl.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/mem32_w.h"
#include "base/urlenc.h"
#include "plugin/services.h"

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Without the cast, bytes of 128 and more would be negative where char is signed and would count
// as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsSchemeStop(char c) { return c == ':' || c == '/' || c == ';' || c == '?' || c == '#'; }

// Where each level ends: level k spans [end[k - 1], end[k]), level 0 starting at 0.
struct Parts {
  size_t end[7] = {};
  bool authority = false;
};

// Walks the text once from left to right, each level starting where the one before ended, so the
// ends never decrease and together cover the whole text.
Parts Split(std::string_view u) {
  Parts p;
  const size_t n = u.size();
  size_t at = 0;
  size_t stop = 0;
  while (stop < n && !IsSchemeStop(u[stop])) ++stop;
  if (stop < n && u[stop] == ':') at = stop + 1;
  p.end[0] = at;
  const bool slashes = at + 1 < n && u[at] == '/' && u[at + 1] == '/';
  // Five characters are known to exist when at is 5, so UrlIsFile, which takes no length, stays
  // inside the view. A file URL gets an authority even without slashes: in "file:abc/d" it is
  // "abc", and in "file:/c/d" it is empty.
  const bool file = at == 5 && UrlIsFile(u.data());
  if (slashes || file) {
    p.authority = true;
    if (slashes) at += 2;
    while (at < n && !IsSeparator(u[at]) && u[at] != ';' && u[at] != '?' && u[at] != '#') ++at;
  }
  p.end[1] = at;
  size_t path_end = at;
  while (path_end < n && u[path_end] != ';' && u[path_end] != '?' && u[path_end] != '#') ++path_end;
  // Without a separator folder stays at the start of the path, which makes level 2 empty and the
  // whole path the last segment.
  size_t folder = at;
  for (size_t i = at; i < path_end; ++i)
    if (IsSeparator(u[i])) folder = i + 1;
  p.end[2] = folder;
  p.end[3] = path_end;
  at = path_end;
  // Parameters count only before the query: in "a?b;c" the ';' belongs to level 5.
  if (at < n && u[at] == ';')
    while (at < n && u[at] != '?' && u[at] != '#') ++at;
  p.end[4] = at;
  if (at < n && u[at] == '?')
    while (at < n && u[at] != '#') ++at;
  p.end[5] = at;
  p.end[6] = n;
  return p;
}

size_t LevelStart(const Parts& p, int level) { return level <= 0 ? 0 : p.end[level - 1]; }

// Appends text, dropping control characters (and, for the scheme, bytes of 128 and more).
void AppendClean(std::string& out, std::string_view text, bool scheme = false) {
  // run marks the start of the clean stretch not yet appended, so text without dropped characters
  // is copied in one piece. "a\tb" is appended as "a" and then "b".
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsControl(c) && !(scheme && static_cast<unsigned char>(c) >= 128)) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
  }
  out.append(text.substr(run));
}

// Appends levels from..to (inclusive) of a URL, cleaned.
void AppendLevels(std::string& out, std::string_view u, const Parts& p, int from, int to) {
  // The clamping makes any level number from a caller harmless: a start above 6 gives an empty
  // text, and one below 0 starts at the scheme.
  for (int level = from < 0 ? 0 : from; level <= to && level <= 6; ++level)
    AppendClean(out, u.substr(LevelStart(p, level), p.end[level] - LevelStart(p, level)), level == 0);
}

std::string Levels(std::string_view u, const Parts& p, int from, int to) {
  std::string out;
  out.reserve(u.size());
  AppendLevels(out, u, p, from, to);
  return out;
}

// Removes the dot segments of a URL held in a string; gives the number of characters removed.
size_t RemoveDots(std::string& u);

// Gives the number of characters copied, not the number needed: "abcdef" into a size of 5 stores
// "abcd" and gives 4. A null buffer or a size below 1 writes nothing.
int32_t CopyOut(const std::string& s, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  const size_t room = static_cast<size_t>(size - 1);
  const size_t n = s.size() < room ? s.size() : room;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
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
  // With the only dot at position 0, last - 1 would wrap round to the largest size_t and the
  // second search would start from the end again.
  if (last == std::string::npos || last == 0) return host;
  size_t second = host.rfind('.', last - 1);
  return second == std::string::npos ? host : host.substr(second + 1);
}

// The host of an absolute URL without its port, lower-cased; an IPv6 literal keeps its brackets.
std::string ServerHost(const char* url) {
  if (!UrlIsAbsolute(url)) return {};
  std::string host = HostOf(url);
  // An IPv6 literal has colons of its own, so cutting at the last ':' would damage "[::1]".
  // Cutting after the bracket turns "[::1]:80" into "[::1]".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close != std::string::npos) host.resize(close + 1);
  } else {
    HostStripPort(host.data());
    // HostStripPort shortens the text by writing a NUL, which the string's own length does not
    // follow. Without the resize, the leftover characters would take part in later comparisons.
    host.resize(std::strlen(host.c_str()));
  }
  for (char& c : host) c = Lower(c);
  return host;
}

bool IsIpLiteral(const std::string& host) {
  if (!host.empty() && host[0] == '[') return true;
  if (host.empty()) return false;
  for (char c : host)
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  return true;
}

const psl_ctx_t* SuffixList() {
  // The system's list when it is installed, else the one built into the library.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// The registrable domain ("example.co.uk" of "www.example.co.uk"), or the whole host for IP literals,
// single labels and hosts that are themselves a public suffix.
std::string RegistrableDomain(const std::string& host) {
  if (host.empty() || IsIpLiteral(host) || host.find('.') == std::string::npos) return host;
  const psl_ctx_t* list = SuffixList();
  // The library's result points into host, so it is copied into a string of its own. The lookup
  // expects lower case, which ServerHost has already provided.
  const char* domain = list ? psl_registrable_domain(list, host.c_str()) : nullptr;
  return domain ? std::string(domain) : host;
}

}  // namespace

int UrlHasScheme(const char* url) { return url && Split(url).end[0] > 0; }

int UrlHasAuthority(const char* url) {
  if (!url) return 0;
  if (Split(url).authority) return 1;
  return url[0] == '/' && url[1] == '/';
}

int UrlHasPath(const char* url) {
  if (!url) return 0;
  const Parts p = Split(url);
  return p.end[3] > p.end[1];
}

int UrlPathIsAbsolute(const char* url) {
  if (!url) return 0;
  const Parts p = Split(url);
  return p.end[3] > p.end[1] && IsSeparator(url[p.end[1]]);
}

// These three search the whole text and not the levels, so "a?b;c" has parameters here although
// Split leaves level 4 empty.
int UrlHasParams(const char* url) { return url && std::strchr(url, ';'); }
int UrlHasQuery(const char* url) { return url && std::strchr(url, '?'); }
int UrlHasFragment(const char* url) { return url && std::strchr(url, '#'); }

int32_t UrlGetFileName(const char* url, char* buffer, int32_t size) {
  if (!url) return CopyOut({}, buffer, size);
  return CopyOut(Levels(url, Split(url), 3, 3), buffer, size);
}

int32_t UrlGetQuery(const char* url, char* buffer, int32_t size) {
  if (!url) return CopyOut({}, buffer, size);
  return CopyOut(Levels(url, Split(url), 5, 5), buffer, size);
}

int32_t UrlCopyPartsUpTo(int level, const char* url, char* buffer, int32_t size) {
  if (!url) return CopyOut({}, buffer, size);
  return CopyOut(Levels(url, Split(url), 0, level), buffer, size);
}

int32_t UrlCopyPartsFrom(int level, const char* url, char* buffer, int32_t size) {
  if (!url) return CopyOut({}, buffer, size);
  return CopyOut(Levels(url, Split(url), level, 6), buffer, size);
}

// The result is built in out and copied last, so buffer may be the same memory as base or rel.
int32_t UrlResolve(const char* base, const char* rel, char* buffer, int32_t size) {
  if (!rel) rel = "";
  // Resolution runs for every name of a map file: one scratch text, kept between calls.
  static thread_local std::string out;
  out.clear();
  const std::string_view r_text(rel);
  const Parts r = Split(r_text);
  if (!base || r.end[0] > 0 || !UrlIsAbsolute(base)) {
    AppendClean(out, r_text);
  } else {
    const std::string_view b_text(base);
    const Parts b = Split(b_text);
    // The first part rel has names the level of base it replaces.
    int keep;  // base keeps levels 0..keep, rel is appended from its first part on
    if (rel[0] == '/' && rel[1] == '/') keep = 0;
    else if (r.end[3] > r.end[1]) keep = IsSeparator(rel[r.end[1]]) ? 1 : 2;
    else if (r.end[4] > r.end[3]) keep = 3;
    else if (r.end[5] > r.end[4]) keep = 4;
    else if (r.end[6] > r.end[5]) keep = 5;
    else keep = 6;
    AppendLevels(out, b_text, b, 0, keep);
    if (keep < 6) AppendClean(out, r_text);
  }
  RemoveDots(out);
  return CopyOut(out, buffer, size);
}

namespace {

// Whether anything could be removed: a separator followed by a '.' or a separator, other than the "//"
// after the scheme.
bool MayHaveDots(std::string_view u) {
  // A quick test that saves the split for ordinary URLs. It may say yes too often, since it also
  // looks at the query, but a no has to be certain.
  const size_t colon = u.find(':');
  for (size_t i = 0; i + 1 < u.size(); ++i) {
    if (!IsSeparator(u[i]) || (u[i + 1] != '.' && !IsSeparator(u[i + 1]))) continue;
    if (colon != std::string_view::npos && i == colon + 1 && u[i] == '/' && u[i + 1] == '/') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

size_t RemoveDots(std::string& whole) {
  const std::string_view u(whole);
  if (!MayHaveDots(u)) return 0;
  const Parts p = Split(u);
  size_t start = p.authority ? p.end[1] : 0;
  if (UrlIsFile(whole.c_str())) {
    start = 5;
    while (start < u.size() && IsSeparator(u[start])) ++start;
  }
  // Query and fragment stay as they are, so "?u=/../x" keeps its dots.
  const size_t end = p.end[3];
  const std::string_view path = u.substr(start, end - start);
  const size_t n = path.size();
  // Most paths have nothing to remove: no separator followed by a '.' or another separator.
  bool any = false;
  for (size_t i = 0; i + 1 < n && !any; ++i) any = IsSeparator(path[i]) && (path[i + 1] == '.' || IsSeparator(path[i + 1]));
  if (!any) return 0;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const char c = path[i];
    if (!IsSeparator(c)) {
      out += c;
      ++i;
      continue;
    }
    auto ends_at = [&](size_t k) { return k >= n || IsSeparator(path[k]); };
    // Takes the separator and the dot but leaves the next separator for the following turn:
    // "a/./b" becomes "a/b". A name such as ".b" stays, because ends_at fails on its letter.
    if (i + 1 < n && path[i + 1] == '.' && ends_at(i + 2)) {
      i += 2;
      continue;
    }
    if (i + 2 < n && path[i + 1] == '.' && path[i + 2] == '.' && ends_at(i + 3)) {
      // out has no trailing separator at this point in "a/b/../c": it is "a/b", is cut to "a", and
      // then receives "/c". At the root nothing is left to remove, so "/../a" becomes "/a".
      size_t cut = out.find_last_of("/\\");
      const std::string_view previous = cut == std::string::npos ? std::string_view(out)
                                                                  : std::string_view(out).substr(cut + 1);
      // A leading ".." has no segment to cancel, so "../../x" stays whole instead of losing its
      // first step up.
      if (previous == "..") {
        out.append(path.substr(i, 3));
      } else {
        out.resize(cut == std::string::npos ? 0 : cut);
      }
      i += 3;
      continue;
    }
    if (!out.empty() && IsSeparator(out.back())) {
      ++i;  // a doubled separator
      continue;
    }
    out += c;
    ++i;
  }
  const size_t removed = n - out.size();
  if (removed) whole.replace(start, n, out);
  return removed;
}

}  // namespace

int32_t UrlRemoveDotSegments(char* url) {
  if (!url) return 0;
  std::string s(url);
  const size_t removed = RemoveDots(s);
  // The result is shorter than the input, so it fits in the caller's memory. The extra byte is the
  // NUL.
  if (removed) std::memcpy(url, s.c_str(), s.size() + 1);
  return static_cast<int32_t>(removed);
}

int UrlEquals(const char* a, const char* b) {
  // Two null pointers are equal, and a null pointer never equals a text, not even an empty one.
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
  // A shorter text stops the loop at its NUL, which matches no letter, so nothing behind it is
  // read.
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
  // Source and target overlap, hence memmove, and the NUL moves along: "h:80/x" becomes "h/x".
  if (slash) std::memmove(colon, slash, std::strlen(slash) + 1);
  else *colon = '\0';
}

int32_t UrlGetDomain(const char* url, char* buffer, int32_t size) { return CopyOut(DomainOf(url), buffer, size); }

int UrlSameServer(const char* a, const char* b) {
  const std::string ha = ServerHost(a), hb = ServerHost(b);
  return RegistrableDomain(ha) == RegistrableDomain(hb);
}

int UrlNeedsEncoding(const char* name, int strict) {
  if (!name) return 0;
  // Encoding and comparing leaves the choice of characters to UrlEncode, with no second table here
  // to keep in step.
  char* encoded = UrlEncode(name, strict ? 1 : 15, UrlClasses::kPlugin);
  if (!encoded) return 0;
  const int differs = std::strcmp(encoded, name) != 0;
  MemUnlockFree(encoded);
  return differs;
}
