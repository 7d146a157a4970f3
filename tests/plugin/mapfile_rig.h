// A map file on the fake manager: a host that records launches and preload checks and runs the real
// trust decision when given a security manager, answers recorded as text, and the browser's side of the
// map's and the segments' streams played by hand.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/mapfile.h"
#include "plugin/security_w.h"
#include "plugin/segfile.h"
#include "tests/plugin/fake_mgr.h"

namespace q7test {

class MapMgr : public FakeMgr {
 public:
  SecurityMgr* GetSecurityMgr() override { return security; }
  SecurityMgr* security = nullptr;
};

class FakeMapHost : public MapFileHost {
 public:
  explicit FakeMapHost(MapMgr* mgr) : mgr_(mgr) {}
  int32_t SecurityCheck(const char* url) override {
    checked.push_back(url);
    if (mgr_->security) return mgr_->security->CheckUrl(url);
    return security_result;
  }
  int32_t RuntimeExists(int32_t major, int32_t minor) override {
    return runtime_exists && major == 0 && minor >= 2 && minor <= 8 ? 1 : 0;
  }
  int32_t LaunchOnce(int32_t major, int32_t minor) override {
    launches.push_back(std::to_string(major) + "." + std::to_string(minor));
    return 0;
  }
  void PreloadCheck() override { ++preload_checks; }
  void WriteSavedProbsToServer() override { mgr_->WriteSavedProbsToServer(); }

  bool runtime_exists = true;
  int32_t security_result = 0;
  int preload_checks = 0;
  std::vector<std::string> checked;
  std::vector<std::string> launches;

 private:
  MapMgr* mgr_;
};

// Every completion as one line: "Read 0 150", "Open -1 -1", "SearchLibrary 0 http://h/p/lib.qam".
class RecordingAnswers : public MapFileAnswers {
 public:
  void OpenReturn(int32_t status, int32_t handle) override { Add("Open", status, std::to_string(handle)); }
  void CloseReturn(int32_t status) override { Add("Close", status, ""); }
  void ReadReturn(int32_t status, int32_t count) override { Add("Read", status, std::to_string(count)); }
  void SeekReturn(int32_t status, int32_t position) override { Add("Seek", status, std::to_string(position)); }
  void PreloadReturn(int32_t status) override { Add("Preload", status, ""); }
  void RetrieveReturn(int32_t status, const char* path) override { Add("Retrieve", status, path); }
  void SearchContentReturn(int32_t status, const char* path) override { Add("SearchContent", status, path); }
  void SearchLibraryReturn(int32_t status, const char* url) override { Add("SearchLibrary", status, url); }
  std::vector<std::string> log;
  // The log so far, cleared.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

 private:
  void Add(const char* op, int32_t status, const std::string& rest) {
    log.push_back(std::string(op) + " " + std::to_string(status) + (rest.empty() ? "" : " " + rest));
  }
};

inline constexpr const char* kMapUrl = "http://h/p/piece.qam";

// Bytes of a piece: a pattern that differs at every offset within a segment and between segments.
inline std::vector<uint8_t> PieceBytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

class MapRig {
 public:
  MapRig() : host(&mgr) {}

  // The map file still alive with this URL (a failed map deletes itself).
  MapFile* Find(const char* url = kMapUrl) {
    for (NetFileList* list : {&mgr.MapFiles(), &mgr.Streams(), &mgr.Default()})
      for (NetFile* f = list->Last(); f; f = list->Previous(f))
        if (f->IsMapFile() && f->GetUrl() == std::string(url)) return static_cast<MapFile*>(f);
    return nullptr;
  }

  // A new map file whose stream the browser starts, as the manager does for the page's first stream.
  MapFile* Start(const char* url = kMapUrl) {
    auto* map = new MapFile(&mgr, &host, url);
    map->SetAnswers(&answers);
    mgr.Streams().AddTail(map);
    map->StreamOpen(url, "application/x-pelorvanta-map", 0, 0, nullptr);
    return map;
  }

  // Streams the text in pieces of chunk bytes (0: all at once) and closes the stream. The map file, or
  // null when it failed (and deleted itself).
  MapFile* Feed(MapFile* map, const std::string& text, size_t chunk, int32_t reason = 0) {
    const std::string url = map->GetUrl();
    if (chunk == 0) chunk = std::max<size_t>(text.size(), 1);
    for (size_t at = 0; at < text.size(); at += chunk) {
      const size_t n = std::min(chunk, text.size() - at);
      if (map->StreamWrite(static_cast<int32_t>(at), static_cast<int32_t>(n), text.data() + at) < 0) return nullptr;
    }
    if (map->StreamClose(reason) < 0) return nullptr;
    return Find(url.c_str());
  }

  MapFile* Load(const std::string& text, size_t chunk = 0) { return Feed(Start(), text, chunk); }

  // A read map file, opened by the runtime.
  MapFile* LoadAndOpen(const std::string& text) {
    MapFile* map = Load(text);
    if (!map) return nullptr;
    map->Open(kMapUrl);
    answers.Take();
    return map;
  }

  // The segment waiting for the browser's stream of that URL (requested, stream not yet open).
  SegFile* Requested(const std::string& url) {
    NetFile* f = mgr.Streams().FindByUrl(url.c_str(), 1);
    return f && f->IsSegFile() ? static_cast<SegFile*>(f) : nullptr;
  }

  // The browser delivers bytes from..from + n of the piece for the segment, in pieces of chunk bytes.
  void Deliver(SegFile* seg, const std::vector<uint8_t>& piece, int32_t from, int32_t n, int32_t chunk) {
    for (int32_t at = 0; at < n; at += chunk) {
      const int32_t len = std::min(chunk, n - at);
      seg->StreamWrite(from - seg->offset() + at, len, piece.data() + from + at);
    }
  }
  // The whole segment's stream: open, every byte, close.
  void Serve(SegFile* seg, const std::vector<uint8_t>& piece, int32_t chunk = 1 << 20) {
    seg->StreamOpen(seg->GetUrl(), "application/octet-stream", static_cast<uint32_t>(seg->length()), 0, nullptr);
    Deliver(seg, piece, seg->offset(), seg->length(), chunk);
    seg->StreamClose(kStreamDone);
  }
  // Serves every requested segment until none waits.
  int ServeAll(const std::vector<uint8_t>& piece, int32_t chunk = 1 << 20) {
    int n = 0;
    for (NetFile* f = mgr.Streams().Last(); f; f = mgr.Streams().Last()) {
      if (!f->IsSegFile() || f->HasStream()) break;
      Serve(static_cast<SegFile*>(f), piece, chunk);
      ++n;
    }
    return n;
  }
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& r : mgr.requests) out.push_back(r.url);
    mgr.requests.clear();
    return out;
  }

  MapMgr mgr;
  FakeMapHost host;
  RecordingAnswers answers;
};

}  // namespace q7test
