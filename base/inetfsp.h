// Internet file specs: a URL that the browser plug-in serves, in the same interface as local specs.
#pragma once
#include <cstdint>

#include "base/fsp_w.h"

// URLs are worked on in buffers of this size: longer ones are cut when a part is read or replaced.
constexpr int32_t kUrlBufferSize = 2048;

struct InternetFileSpec : PathFileSpec {
  int32_t Reset() override;
  int32_t GetType() const override { return kSpecTypeInternet; }
  int32_t GetDisplayName(char* buffer, int32_t size, uint32_t style) override;
  int32_t MakeTempName() override { return Reset(); }
  int32_t SetFromList(FileSpecList* list, int32_t argument) override;
  int32_t SetFolder(const char* text) override;
  int32_t GetFolder(char* buffer, int32_t size) override;
  int32_t GetVolumeRoot(char* buffer, int32_t size) override;
  int32_t GetAbsolutePath(char* buffer, int32_t size) override;
  int32_t SetName(const char* text) override;
  int32_t GetName(char* buffer, int32_t size) override;
  int Equals(PathFileSpec* other) override;
  int SameFolder(PathFileSpec* other) override;
  int SameName(PathFileSpec* other) override;
  int SameExtension(PathFileSpec* other) override;
  int32_t MakeRelativeTo(PathFileSpec*) override { return 0; }
  int32_t ResolveAgainst(PathFileSpec*) override { return 0; }
  int32_t GetDiskSpace(uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) override;
  SpecListItem* MakeListItem() override;
};

FileSpec* NewInternetSpec();
int32_t NewInternetSpecFromUrl(const char* url, FileSpec** out);
int32_t InternetSpecSetUrl(FileSpec* spec, const char* text);
int32_t InternetSpecAssign(FileSpec* dst, FileSpec* src);

// Scheme flags of IsUrlScheme.
constexpr uint32_t kSchemeHttp = 1;
constexpr uint32_t kSchemeFile = 2;
constexpr uint32_t kSchemeHttps = 4;
constexpr uint32_t kSchemeJavascript = 8;
constexpr uint32_t kSchemeRtsp = 16;
// 1 when the URL is absolute and its scheme is one of those flags select, compared without regard to case.
int IsUrlScheme(const char* url, uint32_t flags);

// The channel operations the searches need (content search 10, library search 11). Until the channel is
// built they answer "no channel": nothing found. Each writes the found local path or URL into out (size
// bytes) and gives 1 when found.
struct InetSearchCalls {
  int32_t (*SearchContent)(const char* name, char* out, int32_t size, int32_t preempt) = nullptr;
  int32_t (*SearchLibrary)(const char* name, char* out, int32_t size, int32_t preempt) = nullptr;
};
InetSearchCalls& InetSearch();

// A new local spec of the content file's local path; 1 when found, 0 else (out 0).
int ChannelSearchContent(FileSpec* spec, FileSpec** out, int32_t preempt);
// A new internet spec of the library's URL; 1 when found, 0 else.
int ChannelSearchLibrary(FileSpec* spec, FileSpec** out, int32_t preempt);
