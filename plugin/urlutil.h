// URL functions the runtime shares with the plug-in, beside the scheme helpers of plugin/services.h.
#pragma once
#include <cstdint>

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
// The domains of both, ports removed, equal without regard to case.
int UrlSameServer(const char* a, const char* b);
