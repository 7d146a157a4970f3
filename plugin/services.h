// What the browser plug-in shares with the runtime. The plug-in serves the runtime's end of the channel
// (base/inetitc): it is reached only through the channel's messages, never by a direct call, so it has
// no service table. What it shares in code are the URL scheme helpers below, used by both sides.
#pragma once
#include <cstdint>

// The buffer the callers give UrlGetScheme.
constexpr int32_t kUrlSchemeSize = 64;

// Copies the characters before the first ":", "/", ";", "?" or "#" into buffer (at most size - 1 of them,
// characters outside 32-126 skipped) and gives their count; when that first stop is not a ":" the result
// is the empty text.
int32_t UrlGetScheme(const char* url, char* buffer, int32_t size);

// 1 for a "javascript" URL, or when the first ":" comes before any "/", "//" follows it or the URL is a
// "file:" URL, and the host (after "//" when present) ends at the end of the text, a "/" or a backslash.
int UrlIsAbsolute(const char* url);

// 1 when the URL's scheme (UrlGetScheme with kUrlSchemeSize) equals scheme without regard to case.
int UrlSchemeEquals(const char* url, const char* scheme);
