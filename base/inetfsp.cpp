/*
 * Gives URLs the interface of local file specs. Parts are read from a length-limited copy of the
 * stored text, split where the name starts; a part is replaced by joining the new text to the part
 * that stays and storing the result. Free functions create, fill and assign such specs and test a
 * URL's scheme. The two searches pass a spec's name to the functions in the InetSearch table and
 * wrap the text found in a new spec that the caller owns.
 */
#include "base/inetfsp.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/str.h"
#include "modules/services.h"
#include "plugin/services.h"
#include "plugin/urlutil.h"

namespace {

// The URL as worked on: at most kUrlBufferSize - 1 characters.
std::string Working(const InternetFileSpec* s) {
  // Only this copy is cut. SetFolder and SetName store what they build from it, though, so on an
  // over-long URL they drop the tail for good.
  std::string u = s->Text();
  if (u.size() > static_cast<size_t>(kUrlBufferSize - 1))
    u.resize(static_cast<size_t>(StrClipLength(u.c_str(), kUrlBufferSize - 1)));
  return u;
}

// Where the name starts: after the last '/' or '\' before any '?'.
size_t NameStart(const std::string& u) {
  // The query is left out of the search because it may contain slashes. For "dir/a.dcr?p=/x" the
  // result is 4: the folder is "dir/" and the name "a.dcr?p=/x", query included. Without a slash
  // it is 0 and the whole text is the name.
  std::string head = u.substr(0, u.find('?'));
  const char* a = StrFindLastChar(head.c_str(), '/');
  const char* b = StrFindLastChar(head.c_str(), '\\');
  const char* last = a > b ? a : b;
  return last ? static_cast<size_t>(last - head.c_str()) + 1 : 0;
}

// Gives 0 even without a buffer, so a caller can ask whether a part exists without fetching it.
int32_t Copy(char* buffer, int32_t size, const std::string& s) {
  if (buffer && size > 0) StrCopyN(buffer, s.c_str(), size);
  return 0;
}

// The buffer is emptied as well, so a caller that ignores the code reads an empty string.
int32_t Absent(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return kSpecAbsent;
}

}  // namespace

int32_t InternetFileSpec::Reset() {
  HandleStringClear(&path);
  return 0;
}

int32_t InternetFileSpec::GetDisplayName(char* buffer, int32_t size, uint32_t style) {
  if (!buffer || size < 1) return 0;
  std::string u = Working(this);
  // Only the low 16 bits choose the style. An unknown style gives 0 and leaves the buffer
  // untouched.
  switch (style & 0xFFFF) {
    case 0: {
      std::string name = u.substr(NameStart(u));
      // A URL that ends in a slash has no name, so "dir/" shows as "Unknown".
      return Copy(buffer, size, name.empty() ? "Unknown" : name);
    }
    case 1: {
      if (u.empty()) return Copy(buffer, size, "Unknown");
      // Split at backslashes only; "&" stays as it is in a URL.
      std::vector<char> text(u.begin(), u.end());
      // The shortening works in place on a terminated array, which is why the text is copied into
      // a vector first.
      text.push_back('\0');
      PathShortenToFit(text.data(), size, false);
      return Copy(buffer, size, text.data());
    }
    case 2:
    case 4:
      // The buffer is overwritten, as for local specs.
      return Copy(buffer, size, u.empty() ? "Unknown" : u);
    case 3:
      return GetVolumeRoot(buffer, size);
    default:
      return 0;
  }
}

// Accepts local path specs as well as internet ones. The spec taken from the list is freed here
// whether or not its text was used, and an empty text leaves this URL as it was.
int32_t InternetFileSpec::SetFromList(FileSpecList* list, int32_t argument) {
  if (!Modules().FileSpecListTakeSpec) return 0;
  FileSpec* got = Modules().FileSpecListTakeSpec(list, argument);
  if (!got) return 0;
  int32_t r = 0;
  if (auto* ps = dynamic_cast<PathFileSpec*>(got); ps && *ps->Text()) r = HandleStringSet(&path, ps->Text());
  FileSpecFree(got);
  return r;
}

int32_t InternetFileSpec::SetFolder(const char* text) {
  std::string u = Working(this);
  // No separator is added, so text must end in its own slash: "new/" before "a.dcr" gives
  // "new/a.dcr". GetFolder returns the slash, so its result can be passed straight in.
  std::string joined = std::string(text ? text : "") + u.substr(NameStart(u));
  if (joined.size() > static_cast<size_t>(kUrlBufferSize - 1)) return kSpecNull;
  return HandleStringSet(&path, joined.c_str());
}

int32_t InternetFileSpec::GetFolder(char* buffer, int32_t size) {
  std::string u = Working(this);
  if (u.empty()) return Absent(buffer, size);
  return Copy(buffer, size, u.substr(0, NameStart(u)));
}

int32_t InternetFileSpec::GetVolumeRoot(char* buffer, int32_t size) { return Copy(buffer, size, "Internet"); }

int32_t InternetFileSpec::GetAbsolutePath(char* buffer, int32_t size) {
  // A URL is already absolute; completing it as a disk path would only garble it.
  std::string u = Working(this);
  if (u.empty()) return Absent(buffer, size);
  return Copy(buffer, size, u);
}

int32_t InternetFileSpec::SetName(const char* text) {
  std::string u = Working(this);
  if (u.empty()) return kSpecAbsent;
  // Everything from the name on is replaced, including an old query: "dir/a.dcr?x" with "b.dcr"
  // becomes "dir/b.dcr". A null text leaves just the folder.
  std::string joined = u.substr(0, NameStart(u)) + (text ? text : "");
  if (joined.size() > static_cast<size_t>(kUrlBufferSize - 1)) return kSpecAbsent;
  return HandleStringSet(&path, joined.c_str());
}

int32_t InternetFileSpec::GetName(char* buffer, int32_t size) {
  std::string u = Working(this);
  if (u.empty()) return Absent(buffer, size);
  return Copy(buffer, size, u.substr(NameStart(u)));
}

int InternetFileSpec::Equals(PathFileSpec* other) {
  if (other == this) return 1;
  // A local spec or null fails the cast and is never equal, even if its text is the same.
  auto* o = dynamic_cast<InternetFileSpec*>(other);
  if (!o) return 0;
  return UrlEquals(Working(this).c_str(), Working(o).c_str());
}

int InternetFileSpec::SameFolder(PathFileSpec* other) {
  // The buffers start zero-filled, so a null other counts as an empty folder and matches a URL
  // without one. SameName and SameExtension follow the same pattern, and local specs can be
  // compared too.
  std::vector<char> a(kUrlBufferSize), b(kUrlBufferSize);
  GetFolder(a.data(), kUrlBufferSize);
  if (other) other->GetFolder(b.data(), kUrlBufferSize);
  return StrCompareNoCase(a.data(), b.data()) == 0;
}

int InternetFileSpec::SameName(PathFileSpec* other) {
  std::vector<char> a(kUrlBufferSize), b(kUrlBufferSize);
  GetName(a.data(), kUrlBufferSize);
  if (other) other->GetName(b.data(), kUrlBufferSize);
  return StrCompareNoCase(a.data(), b.data()) == 0;
}

int InternetFileSpec::SameExtension(PathFileSpec* other) {
  std::vector<char> a(kUrlBufferSize), b(kUrlBufferSize);
  GetExtension(a.data(), kUrlBufferSize);
  if (other) other->GetExtension(b.data(), kUrlBufferSize);
  return StrCompareNoCase(a.data(), b.data()) == 0;
}

int32_t InternetFileSpec::GetDiskSpace(uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) {
  if (units) *units = 0;
  if (sectors_per_unit) *sectors_per_unit = 0;
  if (bytes_per_sector) *bytes_per_sector = 0;
  return kSpecAbsent;
}

// Passes on the stored URL whole, not the cut copy.
SpecListItem* InternetFileSpec::MakeListItem() { return NewUrlSpecItem(Text()); }

FileSpec* NewInternetSpec() { return new (std::nothrow) InternetFileSpec(); }

// On failure *out stays null and nothing is left allocated. On success the caller owns the spec.
int32_t NewInternetSpecFromUrl(const char* url, FileSpec** out) {
  *out = nullptr;
  auto* s = new (std::nothrow) InternetFileSpec();
  if (!s) return kSpecNoMemory;
  if (HandleStringSet(&s->path, url) != 0) {
    delete s;
    return kSpecNoMemory;
  }
  *out = s;
  return 0;
}

int32_t InternetSpecSetUrl(FileSpec* spec, const char* text) {
  auto* s = dynamic_cast<InternetFileSpec*>(spec);
  if (!s) return kSpecNull;
  return HandleStringSet(&s->path, text);
}

int32_t InternetSpecAssign(FileSpec* dst, FileSpec* src) {
  auto* d = dynamic_cast<InternetFileSpec*>(dst);
  auto* s = dynamic_cast<PathFileSpec*>(src);
  if (!d || !s) return kSpecNull;
  // Stops self-assignment, which would hand the same handle over as both source and target.
  if (d == s) return 0;
  return HandleStringAssign(&d->path, &s->path);
}

// Whole scheme names are compared, so "https" does not pass for kSchemeHttp. Flags 5 accept http
// and https and turn down file.
int IsUrlScheme(const char* url, uint32_t flags) {
  if (!url || !UrlIsAbsolute(url)) return 0;
  char scheme[kUrlSchemeSize];
  UrlGetScheme(url, scheme, sizeof scheme);
  static const struct {
    uint32_t flag;
    const char* name;
  } kOrder[] = {{kSchemeRtsp, "rtsp"}, {kSchemeHttp, "http"}, {kSchemeFile, "file"}, {kSchemeHttps, "https"},
                {kSchemeJavascript, "javascript"}};
  for (const auto& k : kOrder)
    if ((flags & k.flag) && StrCompareNoCaseAscii(scheme, k.name) == 0) return 1;
  return 0;
}

InetSearchCalls& InetSearch() {
  // Created on first use and returned by reference, so ChannelInstallSeams changes the very table
  // the searches read.
  static InetSearchCalls calls;
  return calls;
}

namespace {
int Search(int32_t (*call)(const char*, char*, int32_t, int32_t), FileSpec* spec, FileSpec** out, int32_t preempt,
           bool as_url) {
  *out = nullptr;
  auto* ps = dynamic_cast<PathFileSpec*>(spec);
  // A null call means that no channel is installed, which counts as not found.
  if (!call || !ps) return 0;
  std::vector<char> name(kUrlBufferSize), found(kUrlBufferSize);
  if (ps->GetName(name.data(), kUrlBufferSize) != 0) return 0;
  if (call(name.data(), found.data(), kUrlBufferSize, preempt) != 1 || !found[0]) return 0;
  // Ensures the text ends inside the buffer before it is read as a string.
  found.back() = '\0';
  // A library is found as a URL and a content file as a local path, hence the two kinds of spec.
  int32_t r = as_url ? NewInternetSpecFromUrl(found.data(), out) : FileSpecFromPath(found.data(), out);
  // A failure to build the spec is reported as not found, with *out null again.
  if (r != 0) {
    FileSpecFree(*out);
    *out = nullptr;
    return 0;
  }
  return 1;
}
}  // namespace

int ChannelSearchContent(FileSpec* spec, FileSpec** out, int32_t preempt) {
  return Search(InetSearch().SearchContent, spec, out, preempt, false);
}

int ChannelSearchLibrary(FileSpec* spec, FileSpec** out, int32_t preempt) {
  return Search(InetSearch().SearchLibrary, spec, out, preempt, true);
}
