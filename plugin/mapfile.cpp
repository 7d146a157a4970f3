#include "plugin/mapfile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "plugin/extfile.h"
#include "plugin/libfile.h"
#include "plugin/dirlist.h"
#include "plugin/markov.h"
#include "plugin/npapi.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/plugutil_w.h"
#include "plugin/ptrace.h"
#include "plugin/security_w.h"
#include "plugin/segfile.h"
#include "plugin/services.h"
#include "plugin/urlutil.h"

// ---- The line reader ------------------------------------------------------------------------------------

bool MapTokenizer::Store(char c) {
  // The character and the token's terminator must both fit.
  if (used_ + 2 > kMaxStored) {
    EndToken();
    full_ = true;
    return false;
  }
  buffer_[used_++] = c;
  return true;
}

void MapTokenizer::EndToken() {
  if (!in_token_) return;
  buffer_[used_++] = '\0';
  in_token_ = false;
  quoted_ = false;
}

bool MapTokenizer::EndLine() {
  EndToken();
  line_done_ = true;
  return count_ > 0;
}

bool MapTokenizer::Feed(char c) {
  if (line_done_) {
    count_ = 0;
    used_ = 0;
    in_token_ = quoted_ = comment_ = full_ = false;
    line_done_ = false;
  }
  if (c == '\r' || c == '\n') return EndLine();
  if (full_) return false;
  if (comment_) {
    // A quote ends the comment; what follows is read as tokens again.
    if (c == '"') comment_ = false;
    return false;
  }
  if (quoted_) {
    if (c == '"') EndToken();
    else Store(c);
    return false;
  }
  if (std::isspace(static_cast<unsigned char>(c))) {
    EndToken();
    return false;
  }
  if (!in_token_) {
    if (c == '#') {
      comment_ = true;
      return false;
    }
    if (count_ >= kMaxTokens) return false;  // further tokens are dropped
    if (used_ + 1 > kMaxStored) {
      full_ = true;
      return false;
    }
    starts_[count_++] = used_;
    in_token_ = true;
    if (c == '"') {
      quoted_ = true;
      return false;
    }
  }
  Store(c);
  return false;
}

bool MapTokenizer::Finish() {
  if (line_done_) return false;
  return EndLine();
}

std::string MapTokenizer::JoinedLine() const {
  std::string s;
  for (int i = 0; i < count_; ++i) {
    if (i) s += ' ';
    s += token(i);
  }
  return s;
}

// ---- The manager as host ---------------------------------------------------------------------------------

namespace {

class PluginMgrMapHost : public MapFileHost {
 public:
  explicit PluginMgrMapHost(PluginMgr* manager) : mgr_(manager) {}
  int32_t SecurityCheck(const char* url) override { return mgr_->SecurityCheck(url); }
  int32_t RuntimeExists(int32_t major, int32_t minor) override { return mgr_->RuntimeExists(major, minor); }
  int32_t LaunchOnce(int32_t major, int32_t minor) override { return mgr_->LaunchOnce(major, minor); }
  void PreloadCheck() override { mgr_->PreloadCheck(); }
  void WriteSavedProbsToServer() override { mgr_->WriteSavedProbsToServer(); }
  int32_t UniqueIdOfLibraryOwner(const char* url) override {
    MapFile* owner = FindLibraryOwner(mgr_, url);
    return owner ? static_cast<int32_t>(owner->unique_id1()) : 0;
  }

 private:
  PluginMgr* mgr_;
};

bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Calls take(key, value) for each ','-separated option of the list ("key=value" or a bare key), stopping at
// the first that does not give 0; gives that result.
template <class F>
int32_t EachOption(const char* list_text, F take) {
  const std::string list = list_text ? list_text : "";
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    const std::string opt = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const size_t eq = opt.find('=');
    const std::string key = opt.substr(0, eq), value = eq == std::string::npos ? "" : opt.substr(eq + 1);
    if (int32_t r = take(key.c_str(), value)) return r;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return 0;
}

// A segment in map order: the list's walk goes from Last by Previous, and segments enter with AddHead.
SegFile* FirstSegment(NetFileList& list) { return static_cast<SegFile*>(list.Last()); }
SegFile* NextSegment(NetFileList& list, SegFile* s) { return static_cast<SegFile*>(list.Previous(s)); }

std::string Resolve(const std::string& base, const char* rel) {
  std::string out(base.size() + std::strlen(rel) + 16, '\0');
  int32_t n = UrlResolve(base.c_str(), rel, out.data(), static_cast<int32_t>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A four-character code between single quotes, the first character in the top byte. -1 when the value
// does not start with a quote.
int32_t PackCode(const char* value, uint32_t* code) {
  if (!value || value[0] != '\'') return -1;
  uint32_t packed = 0;
  int n = 0;
  for (const char* p = value + 1; *p && *p != '\'' && n < 4; ++p, ++n)
    packed = packed << 8 | static_cast<uint8_t>(*p);
  *code = packed << (8 * (4 - n));
  return 0;
}

// The script name and ".qab" query a predictive URL must have.
bool PredictiveUrlValid(const char* url, const char* script) {
  char name[512], query[1024];
  UrlGetFileName(url, name, sizeof name);
  if (std::strcmp(name, script) != 0) return false;
  UrlGetQuery(url, query, sizeof query);
  const char* dot = std::strrchr(query, '.');
  return dot && std::strcmp(dot, ".qab") == 0;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------------------

MapFile* MapFile::Create(PluginMgr* manager, const char* url) {
  auto* host = new (std::nothrow) PluginMgrMapHost(manager);
  if (!host) return nullptr;
  auto* map = new (std::nothrow) MapFile(manager, host, url);
  if (!map) {
    delete host;
    return nullptr;
  }
  map->owned_host_.reset(host);
  return map;
}

MapFile::MapFile(PluginMgrBase* manager, MapFileHost* host, const char* url)
    : NetFile(manager), mgr_(manager), host_(host), url_(url ? url : "") {
  net_id_ = manager->NextNetId();
}

MapFile::~MapFile() {
  if (graph_) graph_->WriteGraph();
  graph_.reset();
  NetFileUnlink(this);
  segments_.DeleteAll();
  contents_.DeleteAll();
  libraries_.DeleteAll();
}

NetFile* MakeMapFile(PluginMgr* manager, const char* url) { return MapFile::Create(manager, url); }

MapFile* FindLibraryOwner(PluginMgrBase* manager, const char* url) {
  if (!url) return nullptr;
  for (NetFile* f = manager->MapFiles().Last(); f; f = manager->MapFiles().Previous(f)) {
    if (!f->IsMapFile()) continue;
    auto* map = static_cast<MapFile*>(f);
    if (map->Libraries().FindByUrl(url, 0)) return map;
  }
  return nullptr;
}

// ---- The map's stream ------------------------------------------------------------------------------------

int32_t MapFile::StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                            NPStream* stream) {
  if (stream_open_ || parsed_) return kPlugFailed;
  net_id_ = mgr_->NextNetId();
  SetHeader(total_size, mod_date, stream);
  mgr_->Streams().AddTail(this);
  if (url) url_ = url;
  MimeTypeMatches(mime_type, kMapMimeType);
  tokenizer_.reset(new (std::nothrow) MapTokenizer);
  if (!tokenizer_) return Fail(kPlugOutOfMemory);
  TracePrint("map stream %s (%lu bytes)", url_, total_size);
  streaming_ = stream_open_ = true;
  parse_status_ = 0;
  last_activity_ = mgr_->Now();
  return kPlugOk;
}

int32_t MapFile::StreamWrite(int32_t, int32_t length, const void* buffer) {
  if (!tokenizer_ || parsed_) return kPlugFailed;
  last_activity_ = mgr_->Now();
  const char* bytes = static_cast<const char*>(buffer);
  for (int32_t i = 0; bytes && i < length; ++i) {
    int32_t r = ParseMapChar(bytes[i]);
    if (r < 0) return Fail(r);
  }
  return kPlugOk;
}

int32_t MapFile::ParseMapChar(char c) { return tokenizer_->Feed(c) ? ParseProcess() : 0; }

int32_t MapFile::FinishMapText() { return tokenizer_ && tokenizer_->Finish() ? ParseProcess() : 0; }

int32_t MapFile::StreamClose(int32_t reason) {
  stream_open_ = false;
  int32_t r = FinishMapText();
  tokenizer_.reset();
  if (r < 0) return Fail(r);
  parsed_ = true;
  streaming_ = false;
  // A map cut short by the network names only part of the piece: it is not taken as the whole.
  if (reason != kStreamDone) r = kPlugFailed;
  else if (!FirstSegment(segments_)) r = kPlugFailed;
  if (r < 0) {
    ReportMapError();
    return Fail(r);
  }
  r = host_->SecurityCheck(url_.c_str());
  if (r < 0) return Fail(r);
  mgr_->MapFiles().AddTail(this);
  host_->WriteSavedProbsToServer();
  DownloadAsync();
  return kPlugOk;
}

int32_t MapFile::StreamTimer() {
  if (download_request_) DownloadAsync();
  if (!parsed_ && streaming_ && mgr_->Now() - last_activity_ >= 30) {
    TracePrint("map file %s timed out", url_);
    return Fail(kPlugTimeout);
  }
  return kPlugOk;
}

int32_t MapFile::UrlNotify(int32_t reason, intptr_t) {
  if (reason == kStreamDone || parsed_ || !streaming_ || stream_open_) return kPlugOk;
  TracePrint("map file %s: no stream came", url_);
  return Fail(kPlugFailed);
}

int32_t MapFile::Fail(int32_t status) {
  parsed_ = true;
  streaming_ = stream_open_ = false;
  parse_status_ = status;
  mgr_->Default().AddHead(this);
  if (pending_ == kPendOpen) {
    pending_ = kPendNone;
    closed_ = true;
    if (answers_) answers_->OpenReturn(status, -1);
  }
  delete this;
  return status;
}

void MapFile::ReportMapError() {
  int32_t code = 0;
  switch (parse_stage_) {
    case kMapNothingRead: code = kMapEmpty; break;
    case kMapOnlyBadVersions: code = kMapNoRuntime; break;
    case kMapOnlyOtherPlatforms: code = kMapOtherPlatforms; break;
    default: break;
  }
  if (code) mgr_->DisplayError(code, 3, 3, url_.c_str());
  parse_stage_ = kMapErrorReported;
}

// ---- Lines -----------------------------------------------------------------------------------------------

int32_t MapFile::LineError(int32_t code, const char* detail, int32_t result) {
  mgr_->DisplayError(code, 3, 3, detail);
  parse_stage_ = kMapErrorReported;
  return result;
}

int MapFile::ArchIsOurs(const char* word) {
  if (Is(word, "WIN") || Is(word, "WIN32") || Is(word, "ALL")) return 1;
  if (parse_stage_ < kMapOwnPlatform) parse_stage_ = kMapOnlyOtherPlatforms;
  return 0;
}

std::string MapFile::ResolveName(const char* name) {
  std::string base = get_base_.empty() ? url_ : Resolve(url_, get_base_.c_str());
  return Resolve(base, name);
}

int32_t MapFile::ParseProcess() {
  const MapTokenizer& t = *tokenizer_;
  if (t.count() == 0) return 0;
  const char* word = t.token(0);
  if (Is(word, "VER")) {
    int32_t major = ParseNumber(t.token(1), false), minor = ParseNumber(t.token(2), false);
    const bool valid = t.count() >= 3 && major_ < 0 && major == 0 && minor >= 2 && minor <= 8 &&
                       host_->RuntimeExists(major, minor);
    if (valid) {
      major_ = major;
      minor_ = minor;
      version_taken_ = true;
      parse_stage_ = kMapGoodVersion;
    } else {
      version_taken_ = false;
      if (parse_stage_ < kMapGoodVersion) parse_stage_ = kMapOnlyBadVersions;
    }
    return 0;
  }
  if (!version_taken_) return 0;
  if (Is(word, "SEG")) return ParseSegmentLine();
  if (Is(word, "LIB")) return ParseLibrary();
  if (Is(word, "BIN")) return ParseContent();
  if (Is(word, "GET")) return ParseGetLine();
  if (Is(word, "PUT")) return ParsePutLine();
  if (Is(word, "OPT")) return CheckOptLineArch();
  return LineError(kMapUnknownWord, word, kPlugFailed);
}

int32_t MapFile::EntryLine(int min_tokens, int max_tokens, NetFileList& list, std::string* url) {
  const MapTokenizer& t = *tokenizer_;
  if (t.count() < min_tokens || t.count() > max_tokens)
    return LineError(kMapTokenCount, t.JoinedLine().c_str(), kPlugBadParameter);
  const char* name = t.token(2);
  if (UrlNeedsEncoding(name, 1)) return LineError(kMapNeedsEncoding, name, kPlugBadParameter);
  if (!ArchIsOurs(t.token(1))) return 0;
  parse_stage_ = kMapOwnPlatform;
  *url = ResolveName(name);
  if (list.FindByUrl(url->c_str(), 0)) return LineError(kMapDuplicateUrl, url->c_str(), kPlugFailed);
  return 1;
}

int32_t MapFile::ParseSegmentLine() {
  const MapTokenizer& t = *tokenizer_;
  std::string url;
  if (int32_t r = EntryLine(5, 6, segments_, &url); r <= 0) return r;
  bool preload = false;
  int32_t r = EachOption(t.token(5), [&](const char* key, const std::string&) {
    if (Is(key, "PRELOAD")) preload = true;
    else if (Is(key, "ONDEMAND")) preload = false;
    else return LineError(kMapUnknownWord, key, kPlugFailed);
    return 0;
  });
  if (r < 0) return r;
  const int32_t offset = ParseNumber(t.token(3), false), length = ParseNumber(t.token(4), false);
  if (offset != size_) return LineError(kMapSegmentGap, t.JoinedLine().c_str(), kPlugFailed);
  // The size of the virtual file is a 32-bit position: a range that cannot end inside it fails the map
  // rather than wrapping.
  if (length < 0 || static_cast<int64_t>(offset) + length > INT32_MAX)
    return LineError(kMapSegmentGap, t.JoinedLine().c_str(), kPlugFailed);
  auto* seg = new (std::nothrow) SegFile(mgr_, this);
  if (!seg) return kPlugOutOfMemory;
  if (seg->SetRange(url.c_str(), offset, length) < 0) {
    delete seg;
    return kPlugOutOfMemory;
  }
  if (preload) seg->QueuePreload();
  size_ = offset + length;
  return 0;
}

int32_t MapFile::ParseContent() {
  const MapTokenizer& t = *tokenizer_;
  std::string url;
  if (int32_t r = EntryLine(4, 5, contents_, &url); r <= 0) return r;
  uint32_t flags = 0, type = 0, creator = 0;
  int32_t length = -1;
  int32_t r = EachOption(t.token(4), [&](const char* key, const std::string& value) {
    if (Is(key, "ONDEMAND")) flags |= kExtOnDemand;
    else if (Is(key, "PRELOAD")) flags &= ~kExtOnDemand;
    else if (Is(key, "RECYCLE")) flags |= kExtRecycle;
    else if (Is(key, "PREEMPT")) flags |= kExtPreempt;
    else if (Is(key, "MACBINARY")) flags |= kExtMacBinary;
    // A code without its quote ends the line without a box.
    else if (Is(key, "TYPE")) return PackCode(value.c_str(), &type);
    else if (Is(key, "CREATOR")) return PackCode(value.c_str(), &creator);
    else if (Is(key, "LENGTH")) length = ParseNumber(value.c_str(), false);
    else return LineError(kMapUnknownWord, key, kPlugFailed);
    return 0;
  });
  if (r < 0) return r;
  // The folder and the local name come from the server: both stay below the runtime folder, and no content
  // file may land where code is loaded from.
  const int32_t folder = mgr_->Folders().Add(put_folder_.c_str());
  std::string local;
  if (folder < 0 || ConfineRelativePath(t.token(3), false, &local) < 0) return kPlugFailed;
  if (IsCodeLocation(mgr_->Folders().PlannedPath(folder, local).c_str())) return kPlugFailed;
  auto* ext = new (std::nothrow) ExtFile(mgr_, this);
  if (!ext) return kPlugOutOfMemory;
  ext->Set(url.c_str(), folder, local.c_str(), flags, type, creator, length);
  return 0;
}

int32_t MapFile::ParseLibrary() {
  const MapTokenizer& t = *tokenizer_;
  std::string url;
  if (int32_t r = EntryLine(4, 5, libraries_, &url); r <= 0) return r;
  bool preempt = false;
  int32_t r = EachOption(t.token(4), [&](const char* key, const std::string&) {
    if (!Is(key, "PREEMPT")) return LineError(kMapUnknownWord, key, kPlugFailed);
    preempt = true;
    return 0;
  });
  if (r < 0) return r;
  auto* lib = new (std::nothrow) LibFile(mgr_, this);
  if (!lib) return kPlugOutOfMemory;
  lib->Set(url.c_str(), t.token(3), preempt);
  return 0;
}

int32_t MapFile::ParseGetLine() {
  const MapTokenizer& t = *tokenizer_;
  if (t.count() != 2) return LineError(kMapTokenCount, t.JoinedLine().c_str(), kPlugFailed);
  std::string base = t.token(1);
  if (!base.empty() && base.back() != '/') {
    // The separator the map's own URL uses.
    size_t last = url_.find_last_of("/\\");
    base += last == std::string::npos ? '/' : url_[last];
  }
  if (UrlNeedsEncoding(base.c_str(), 0)) return LineError(kMapNeedsEncoding, base.c_str(), kPlugBadParameter);
  get_base_ = base;
  return 0;
}

int32_t MapFile::ParsePutLine() {
  const MapTokenizer& t = *tokenizer_;
  if (t.count() != 2) return LineError(kMapTokenCount, t.JoinedLine().c_str(), kPlugFailed);
  put_folder_ = t.token(1);
  return 0;
}

int32_t MapFile::CheckOptLineArch() {
  const MapTokenizer& t = *tokenizer_;
  if (t.count() != 3) LineError(kMapTokenCount, t.JoinedLine().c_str(), 0);
  if (!ArchIsOurs(t.token(1))) return 0;
  parse_stage_ = kMapOwnPlatform;
  return ParseOptionLine(t.token(2));
}

int32_t MapFile::ParseOptionLine(const char* options) {
  return EachOption(options, [&](const char* key, const std::string& value) {
    if (Is(key, "BYPASSSECURITYDIALOG")) {
      if (Is(value.c_str(), "true")) bypass_dialog_ = true;
      else if (Is(value.c_str(), "false")) bypass_dialog_ = false;
      else return LineError(kMapUnknownWord, value.c_str(), kPlugFailed);
      if (SecurityMgr* security = mgr_->GetSecurityMgr()) security->SetShowDialog(!bypass_dialog_);
    } else if (Is(key, "INPUTPREDICTIVEURL") || Is(key, "OUTPUTPREDICTIVEURL")) {
      const bool input = Is(key, "INPUTPREDICTIVEURL");
      if (value.empty() || !UrlIsAbsolute(value.c_str()))
        return LineError(kMapPredictiveNotAbsolute, value.c_str(), kPlugFailed);
      if (!PredictiveUrlValid(value.c_str(), input ? "zvtrd.exe" : "zvtwr.exe"))
        return LineError(input ? kMapBadInputPredictive : kMapBadOutputPredictive, value.c_str(), kPlugFailed);
      (input ? input_predictive_ : output_predictive_) = value;
    } else if (Is(key, "UNIQUEID")) {
      // Ten decimal digits at most, and the value must fit the 32-bit id it is kept as.
      bool ok = !value.empty() && value.size() <= 10;
      uint64_t id = 0;
      for (char c : value) {
        if (c < '0' || c > '9') ok = false;
        else id = id * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || id > UINT32_MAX) return LineError(kMapBadUniqueId, value.c_str(), kPlugFailed);
      unique_id1_ = static_cast<uint32_t>(id);
    } else {
      return LineError(kMapUnknownWord, key, kPlugFailed);
    }
    return 0;
  });
}

// ---- Channel operations ----------------------------------------------------------------------------------

int32_t MapFile::Open(const char* url) {
  if (opened_) {
    closed_ = true;
    return kPlugFailed;
  }
  if (url_.empty() && url) url_ = url;
  opened_ = true;
  pending_ = kPendOpen;
  if (!streaming_ && !parsed_) {
    mgr_->Streams().AddTail(this);
    streaming_ = true;
    last_activity_ = mgr_->Now();
    int32_t r = mgr_->OpenURL(url_.c_str());
    if (r < 0) {
      closed_ = true;
      pending_ = kPendNone;
      streaming_ = false;
      mgr_->Default().AddHead(this);
      return r;
    }
    return kPlugPending;
  }
  if (!parsed_) return kPlugPending;
  if (parse_status_ < 0) {
    ReportMapError();
    pending_ = kPendNone;
    if (answers_) answers_->OpenReturn(parse_status_, -1);
    return parse_status_;
  }
  DownloadAsync();
  return pending_ == kPendOpen ? kPlugPending : kPlugOk;
}

int32_t MapFile::Close() {
  const bool was_open = opened_ && !closed_;
  closed_ = true;
  pending_ = kPendNone;
  read_buffer_ = nullptr;
  pending_file_ = nullptr;
  if (!opened_) return kPlugFailed;
  if (answers_ && was_open) answers_->CloseReturn(0);
  return kPlugOk;
}

void MapFile::CancelPending() {
  if (pending_ == kPendOpen) closed_ = true;
  pending_ = kPendNone;
  read_buffer_ = nullptr;
  read_count_ = 0;
  pending_file_ = nullptr;
}

void MapFile::ShutdownMarkov() {
  // Under Internet Explorer the session's counts are kept for the next session instead of posted now.
  if (!graph_ || mgr_->IsIE() != 0 || graph_->output_url().empty()) return;
  graph_->AppendSavedProbs();
  graph_.reset();
}

int32_t MapFile::FetchContent(ExtFile* ext, int32_t op) {
  int32_t r = ext->Fetch();
  if (r == kPlugOk) {
    char path[512] = "";
    ext->GetLocalPath(path, sizeof path);
    if (!answers_) return r;
    if (op == kPendRetrieve) answers_->RetrieveReturn(kPlugOk, path);
    else answers_->SearchContentReturn(kPlugOk, path);
  } else if (r == kPlugPending) {
    pending_ = op;
    pending_file_ = ext;
  }
  return r;
}

int32_t MapFile::Retrieve(const char* url) {
  if (!url) return kPlugNotFound;
  for (NetFile* f = contents_.Last(); f; f = contents_.Previous(f)) {
    auto* ext = static_cast<ExtFile*>(f);
    char name[512];
    UrlGetFileName(ext->GetUrl(), name, sizeof name);
    if (UrlEquals(ext->GetUrl(), url) || std::strcmp(name, url) == 0) return FetchContent(ext, kPendRetrieve);
  }
  return kPlugNotFound;
}

int32_t MapFile::SearchContent(const char* name, bool preempt) {
  if (!name) return kPlugNotFound;
  for (NetFile* f = contents_.Last(); f; f = contents_.Previous(f)) {
    auto* ext = static_cast<ExtFile*>(f);
    if (preempt && !(ext->flags() & kExtPreempt)) continue;
    if (strcasecmp(ext->local_name().c_str(), name) == 0) return FetchContent(ext, kPendSearchContent);
  }
  return kPlugNotFound;
}

int32_t MapFile::SearchLibrary(const char* name, bool preempt) {
  if (!name) return kPlugNotFound;
  for (NetFile* f = libraries_.Last(); f; f = libraries_.Previous(f)) {
    auto* lib = static_cast<LibFile*>(f);
    if (preempt && !lib->preempt()) continue;
    if (strcasecmp(lib->local_name().c_str(), name) != 0) continue;
    if (answers_) answers_->SearchLibraryReturn(kPlugOk, lib->GetUrl());
    return kPlugOk;
  }
  return kPlugNotFound;
}

void MapFile::AnswerPendingSearch() {
  auto* ext = static_cast<ExtFile*>(pending_file_);
  if (ext && ext->IsLoading()) return;
  char path[512] = "";
  int32_t status = ext && ext->state() == kExtDone && ext->GetLocalPath(path, sizeof path) >= 0 ? kPlugOk : kPlugFailed;
  if (status < 0) path[0] = '\0';
  const int32_t op = pending_;
  pending_ = kPendNone;
  pending_file_ = nullptr;
  if (!answers_) return;
  if (op == kPendRetrieve) answers_->RetrieveReturn(status, path);
  else answers_->SearchContentReturn(status, path);
}

int32_t MapFile::DownloadAsync() {
  int32_t loading = 0;
  if (pending_ == kPendSearchContent || pending_ == kPendRetrieve) {
    AnswerPendingSearch();
  } else if (pending_ == kPendNone || pending_ == kPendOpen) {
    for (NetFile* f = contents_.Last(); f && loading <= 3; f = contents_.Previous(f)) {
      auto* ext = static_cast<ExtFile*>(f);
      if (ext->flags() & kExtOnDemand) continue;
      if (ext->Fetch() == kPlugPending) ++loading;
    }
    if (loading == 0) {
      if (pending_ == kPendOpen) {
        pending_ = kPendNone;
        if (answers_) answers_->OpenReturn(kPlugOk, net_id_);
      }
      if (!graph_) {
        graph_.reset(new (std::nothrow) MarkovGraph);
        if (graph_) {
          if (int32_t owner_id = host_->UniqueIdOfLibraryOwner(url_.c_str()))
            unique_id2_ = static_cast<uint32_t>(owner_id);
          graph_->Init(this, mgr_, input_predictive_.c_str(), output_predictive_.c_str(), 64000, unique_id1_,
                       unique_id2_);
        }
      }
      host_->LaunchOnce(major_, minor_);
      if (SegFile* first = FirstSegment(segments_)) first->QueuePreload();
    }
  }
  if (loading == 0) download_request_ = false;
  return loading ? kPlugPending : kPlugOk;
}

// ---- The virtual file ------------------------------------------------------------------------------------

int32_t MapFile::Read(void* buffer, int32_t count) {
  if (!opened_ || closed_) return kPlugFailed;
  if (count < 0 || (count > 0 && !buffer)) return kPlugBadParameter;
  read_buffer_ = static_cast<uint8_t*>(buffer);
  read_count_ = count;
  pending_ = kPendRead;
  return ContinueRead(0);
}

int32_t MapFile::ContinueRead(int32_t status) {
  if (pending_ != kPendRead) return 0;
  auto finish = [this](int32_t s, int32_t total) {
    pending_ = kPendNone;
    read_buffer_ = nullptr;
    if (answers_) answers_->ReadReturn(s, total);
    if (s == kPlugOk) TrimSegBuffers(mgr_);
    return s;
  };
  if (!opened_ || closed_ || !FirstSegment(segments_)) return finish(kPlugFailed, 0);
  if (status != 0) return finish(status, 0);
  if (position_ >= size_) {
    position_ = size_;
    return finish(kPlugOk, 0);
  }
  // A read that reaches past the last segment answers the bytes up to the end: nothing more will arrive.
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(read_count_, static_cast<int64_t>(size_) - position_));
  int32_t total = 0;
  for (SegFile* s = FirstSegment(segments_); s; s = NextSegment(segments_, s)) {
    const int ov = s->Overlaps(position_, count, nullptr);
    if (ov == 1) continue;
    if (ov == -1) break;
    int32_t r = s->ReadBuffer(position_, count, &total, read_buffer_);
    if (r == kPlugPending) return kPlugPending;
    if (r < 0) return finish(kPlugFailed, 0);
  }
  if (total < count) return kPlugPending;
  position_ = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(position_) + total, size_));
  return finish(kPlugOk, total);
}

int32_t MapFile::Seek(int32_t offset, int32_t origin) {
  int64_t target = 0;
  int32_t result = kPlugOk;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(position_) + offset; break;
    case 2: target = static_cast<int64_t>(size_) + offset; break;
    default:
      target = position_;
      result = kPlugBadParameter;
      break;
  }
  position_ = static_cast<int32_t>(std::clamp<int64_t>(target, 0, size_));
  if (result == kPlugOk && answers_) answers_->SeekReturn(kPlugOk, position_);
  return result;
}

int32_t MapFile::Preload(int32_t offset, int32_t count) {
  if (!FirstSegment(segments_)) return kPlugFailed;
  for (SegFile* s = FirstSegment(segments_); s; s = NextSegment(segments_, s)) {
    const int ov = s->Overlaps(offset, count, nullptr);
    if (ov == -1) break;
    if (ov == 1) continue;
    s->set_fetched_ahead(false);
    s->QueuePreload();
  }
  host_->PreloadCheck();
  if (answers_) answers_->PreloadReturn(kPlugOk);
  return kPlugOk;
}

int32_t MapFile::ReadAvail(int32_t offset, int32_t count) {
  if (!FirstSegment(segments_)) return kPlugFailed;
  int64_t sum = 0;
  for (SegFile* s = FirstSegment(segments_); s; s = NextSegment(segments_, s)) {
    int32_t n = s->BytesAvailable(offset, count);
    if (n < 0) break;
    sum += n;
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}
