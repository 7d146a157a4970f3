// URL functions the runtime shares with the plug-in, beside the scheme helpers of plugin/services.h.
// Texts in, results copied to a buffer of the given size (at most size - 1 characters and a NUL); every
// copy drops control characters (below 32 and 127), and the scheme copy also bytes of 128 and more.
//
// A URL is read as seven parts, numbered as levels: 0 the scheme with its ':', 1 the authority ("//"
// and the host; present after "scheme://", for "file:" URLs, or for a URL starting with "//"), 2 the
// folder path (through the last '/' or '\'), 3 the last path segment, 4 the parameters (from ';'),
// 5 the query (from '?'), 6 the fragment (from '#').
#pragma once
#include <cstdint>

// Whether a ':' comes before any '#', '/', ';' or '?'.
int UrlHasScheme(const char* url);
// "file:" URLs, or "//" right after the scheme or at the start.
int UrlHasAuthority(const char* url);
// Something other than ';', '?', '#' or the end follows the authority (or starts a URL without one).
int UrlHasPath(const char* url);
// That path begins with '/' or '\'.
int UrlPathIsAbsolute(const char* url);
// Whether ';', '?' or '#' occurs.
int UrlHasParams(const char* url);
int UrlHasQuery(const char* url);
int UrlHasFragment(const char* url);
// After scheme and authority, the last path segment up to ';', '?' or '#'. Gives the length.
int32_t UrlGetFileName(const char* url, char* buffer, int32_t size);
// From '?' (included) up to '#'. Gives the length.
int32_t UrlGetQuery(const char* url, char* buffer, int32_t size);
// The parts of levels 0 to level, and of level to 6. Give the length.
int32_t UrlCopyPartsUpTo(int level, const char* url, char* buffer, int32_t size);
int32_t UrlCopyPartsFrom(int level, const char* url, char* buffer, int32_t size);
// Resolves rel against base: rel itself when base is not absolute or rel has a scheme; else the first
// part rel has decides how much of base it keeps; then dot segments are removed. Gives the length.
int32_t UrlResolve(const char* base, const char* rel, char* buffer, int32_t size);
// In the path (after the authority; the whole text without one; after "file:" and its leading
// separators for a file URL), "/." before a separator or the end goes, "/.." before one takes the
// previous segment with it (unless that is itself ".."), and doubled separators after the path's first
// character become one; '/' and '\' both count. Gives the number of characters removed.
int32_t UrlRemoveDotSegments(char* url);

// Equal without regard to case, control characters (below 32 and 127) skipped in both.
int UrlEquals(const char* a, const char* b);
// The first five characters are "file:" without regard to case.
int UrlIsFile(const char* url);
// After the scheme's ':' and an optional "//", up to '/', '?' or '\' (a port stays); at most size - 1
// characters. Gives the length.
int32_t UrlGetHost(const char* url, char* buffer, int32_t size);
// Removes the text from the host's last ':' up to the next '/' (all of the rest when there is none).
void HostStripPort(char* host);
// Of an absolute URL's host, the text after the second-last '.', or the whole host with fewer dots.
int32_t UrlGetDomain(const char* url, char* buffer, int32_t size);
// Whether two URLs are on one server: their hosts, ports removed, have the same registrable domain by
// the public-suffix list ("www.example.org" and "cdn.example.org" are one; "a.co.uk" and "b.co.uk" are
// not). IP literals, single-label hosts and hosts that are themselves a public suffix compare whole.
// All compared without regard to case.
int UrlSameServer(const char* a, const char* b);

// Whether UrlEncode (plug-in classes) changes a name, strict (mask 1: SEG, BIN and LIB names) or wide
// (mask 15: the GET base). 0 also when memory runs out.
int UrlNeedsEncoding(const char* name, int strict);
