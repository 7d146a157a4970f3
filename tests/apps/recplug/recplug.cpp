/*
 * Records what the entry layer asks of a plug-in manager in one control record, and lets a test
 * answer or act from inside some of those calls. NP_GetEntryPoints registers the factory for the
 * recording manager before it hands over to the real entry code. From then on StreamOpen gives
 * each stream a number, and the later write and close calls use that number to find its URL and
 * NPStream. Managers share the one record, so the log lines and bodies of several instances mix
 * there.
 */
#include "tests/apps/recplug/recplug.h"

#include "plugin/npglue.h"
#include "plugin/pluginmgr.h"

namespace {

// Nothing here empties it, so log, bodies and hooks last from one instance to the next until the
// test calls Clear().
RecControl g_control;

class RecordingMgr : public PluginMgrBase {
 public:
  ~RecordingMgr() override { g_control.log.push_back("Destroy"); }
  int32_t Init(NPP instance, int16_t argc, char** argn, char** argv) override {
    instance_ = instance;
    std::string line = "Init " + std::to_string(argc);
    for (int k = 0; k < argc; ++k) line += std::string(" ") + argn[k] + "=" + argv[k];
    g_control.log.push_back(line);
    // Runs once instance_ is set and the Init line is logged, so whatever the hook sets off is
    // logged after that line.
    if (g_control.on_init) g_control.on_init(instance);
    return 0;
  }
  int32_t WindowInfo(plat::HWND window, const plat::RECT& rect, const plat::RECT&) override {
    // A rect from 10,20 to 210,120 with a window logs "Window 1 200x100".
    g_control.log.push_back("Window " + std::to_string(window ? 1 : 0) + " " + std::to_string(rect.right - rect.left) +
                            "x" + std::to_string(rect.bottom - rect.top));
    return 0;
  }
  int32_t StreamOpen(int32_t* stream_data, const char* url, const char*, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override {
    g_control.log.push_back(std::string(g_control.in_write ? "nested " : "") + "Open " + url + " " +
                            std::to_string(total_size));
    g_control.log.push_back(std::string("Date ") + url + " " + std::to_string(mod_date));
    *stream_data = next_id_++;
    // next_id_ has already moved on, so it is the size needed: the first stream gets 1 and both
    // vectors grow to 2. Slot 0 is a filler, and slots stay after a close.
    urls_.resize(static_cast<size_t>(next_id_));
    urls_[static_cast<size_t>(*stream_data)] = url;
    streams_.resize(static_cast<size_t>(next_id_));
    streams_[static_cast<size_t>(*stream_data)] = stream;
    return 0;
  }
  uint32_t WriteReady() override { return g_control.write_ready ? g_control.write_ready() : PluginMgrBase::WriteReady(); }
  int32_t StreamWrite(int32_t* stream_data, int32_t offset, int32_t length, const void* buffer) override {
    const std::string& url = urls_.at(static_cast<size_t>(*stream_data));
    g_control.bytes += static_cast<uint64_t>(length);
    std::string& body = g_control.bodies[url];
    // The data is appended even after a gap: with 100 bytes held, a write at offset 150 logs "Gap
    // url 150" and lands at 100. Streams of one URL share a body, so a second one starting at
    // offset 0 logs a gap too.
    if (static_cast<size_t>(offset) != body.size()) g_control.log.push_back("Gap " + url + " " + std::to_string(offset));
    if (length > 0 && buffer) body.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
    // Writes in a row for one URL give a single line; another entry in between, such as a Gap,
    // starts a new one.
    if (g_control.log.empty() || g_control.log.back().rfind("Write " + url, 0) != 0)
      g_control.log.push_back("Write " + url);
    int32_t r = 0;
    if (g_control.on_write) {
      // Set only around the handler, so an Open or Close arriving during it is logged as "nested".
      g_control.in_write = true;
      r = g_control.on_write(instance_, streams_.at(static_cast<size_t>(*stream_data)), url, length);
      g_control.in_write = false;
    }
    return r;
  }
  int32_t StreamClose(int32_t* stream_data, int32_t reason) override {
    g_control.log.push_back(std::string(g_control.in_write ? "nested " : "") + "Close " +
                            urls_.at(static_cast<size_t>(*stream_data)) + " " + std::to_string(reason));
    return 0;
  }
  int32_t UrlNotify(const char* url, int32_t reason, intptr_t notify_data) override {
    g_control.log.push_back(std::string("Notify ") + url + " " + std::to_string(reason) + " " +
                            std::to_string(notify_data));
    return 0;
  }

  // Gives the number the next StreamOpen will hand out, without using it up.
  int32_t NextNetId() override { return next_id_; }
  int IsMapFileContent(const char*) override { return 0; }
  void ReadTextReturn(int32_t, const char*, TextFile*) override {}
  // The last argument is the notify data, 1 here and 3 in PostURL, which tells the two kinds apart
  // in a Notify line.
  int32_t OpenURL(const char* url) override { return zelvaout_open_url(instance_, url, 1); }
  int32_t PostURL(const char* url, const char* target, const char* buffer, uint32_t length, bool is_file) override {
    return zelvaout_post_url(instance_, url, target, buffer, length, is_file, 3);
  }
  int64_t Now() override { return 0; }
  int32_t GetRuntimePath(char*, int32_t) override { return 0; }
  int DisplayError(int32_t, int32_t, int32_t, const char*) override { return 0; }
  SecurityMgr* GetSecurityMgr() override { return nullptr; }
  int32_t GetTrustMode() override { return 0; }
  void SuspendTimers() override {}
  void ResumeTimers() override {}

 private:
  NPP instance_ = nullptr;
  int32_t next_id_ = 1;
  std::vector<std::string> urls_{""};
  std::vector<NPStream*> streams_{nullptr};
};

PluginMgrBase* MakeRecordingMgr() { return new RecordingMgr(); }

}  // namespace

extern "C" {
RecControl* recplug_control() {
  // These pointers are null until the first call here, and Clear() leaves them set.
  g_control.open_url = zelvaout_open_url;
  g_control.goto_url = zelvaout_goto_url;
  g_control.post_url = zelvaout_post_url;
  g_control.abort_stream = AbortBrowserStream;
  g_control.destroy_stream = NPN_DestroyStream;
  g_control.browser = BrowserFuncs;
  return &g_control;
}
NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
  SetPluginMgrFactory(MakeRecordingMgr);
  return NP_GetEntryPointsEntry(funcs);
}
NPError NP_Initialize(NPBrowserFuncs* funcs) { return NP_InitializeEntry(funcs); }
NPError NP_Shutdown() { return NP_ShutdownEntry(); }
}
