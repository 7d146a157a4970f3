// Our stand-in for a web browser that keeps the plug-in interface: it loads a plug-in library, fills the
// browser's function table, shows one page's embedded object in a top-level window and feeds the plug-in
// its streams over libcurl (http, https, file), all on the one thread of the layer's message loop.
//
// Streams are delivered from the loop, never inside a call of the plug-in into the host: a request made in
// a browser call starts at the next turn of the loop, and a stream the plug-in ends from inside its own
// write handler ends after that handler returns.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/nphost/pagereader.h"
#include "platform/core.h"
#include "plugin/npapi.h"

struct HostOptions {
  uint16_t version = 0x000B;  // major in the high byte, minor in the low byte
  // Any agent holding the letters "ie" counts as the one browser whose notification is unusable.
  std::string user_agent = "Q7Host/1.0 (Linux; x86_64)";
  long stall_seconds = 30;  // a transfer that brings nothing for this long ends with a network error
  bool verbose = false;     // every event also on standard error
};

struct Navigation {
  std::string url;
  std::string target;
  bool post = false;
};

class BrowserHost {
 public:
  explicit BrowserHost(HostOptions options = {});
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Loads the plug-in and calls NP_GetEntryPoints and NP_Initialize. A library inside a download or cache
  // folder is refused. False with the reason.
  bool Load(const std::string& library_path, std::string* error);
  NPError init_result() const { return init_result_; }

  // Opens the page's embedded object: the window, NPP_New with the attributes, NPP_SetWindow, and SRC
  // (resolved against the page's URL) as the first stream.
  bool OpenPage(const std::string& page_url, const EmbedAttributes& attrs, std::string* error);
  // Turns the loop until done gives true, the window closes or timeout_ms pass. True when done said so.
  bool Run(int timeout_ms, const std::function<bool()>& done = nullptr);
  // Ends the open streams (user break), NPP_Destroy, then the window goes. Requests the plug-in makes inside
  // NPP_Destroy (a session's counts posted as the page goes) are sent all the same, as a browser sends them,
  // before this returns; their answers reach no one.
  void ClosePage();
  // NP_Shutdown and unloading.
  void Unload();

  // What happened, in order: "GetURL url", "GetURLNotify url", "PostURL url", "Navigate url target",
  // "NewStream url", "DestroyStream url reason", "URLNotify url reason", "NoStream url", "Trap n",
  // "SentAfterClose url status curlcode", ...
  const std::vector<std::string>& events() const { return events_; }
  const std::vector<Navigation>& navigations() const { return navigations_; }
  const std::vector<int>& traps() const { return traps_; }
  int OpenStreams() const;
  // Streams whose transfer waits until the plug-in takes the bytes already held.
  int PausedStreams() const;
  NPP instance() { return &instance_; }
  plat::HWND window() const { return window_; }
  plat::HWND embed_window() const { return embed_; }
  bool page_open() const { return page_open_; }

  // The table entries (called by the plug-in).
  NPError GetURL(const char* url, const char* target, bool notify, void* notify_data);
  NPError PostURL(const char* url, const char* target, uint32_t len, const char* buf, bool file, bool notify,
                  void* notify_data);
  NPError DestroyStream(NPStream* stream, NPReason reason);
  const char* UserAgent() const { return options_.user_agent.c_str(); }
  void Trap(int slot);
  void Note(const std::string& event);

  struct Stream;
  struct Chunk;
  struct ChunkPool;
  // The loop's work: take what curl has, then hand the plug-in what it can take.
  void Perform();
  void Deliver();

 private:
  // Takes every stream out of the transfer and frees it, without telling the plug-in.
  void ReleaseStreams();
  // Runs the requests made while the page closed to their ends (or their stall time), then frees them.
  void SendLeftRequests();
  Stream* StartStream(const std::string& url, bool notify, void* notify_data);
  void Finish(Stream* s, NPReason reason, bool had_stream);
  std::string Resolve(const char* url) const;
  void Wake();
  // Sets the curl timer's interval from curl's own time-out (milliseconds, -1 for none).
  void FollowCurlTimeout(long wait_ms);

  HostOptions options_;
  std::unique_ptr<ChunkPool> pool_;  // before the streams, which give their chunks back to it
  void* library_ = nullptr;
  NP_ShutdownProc shutdown_ = nullptr;
  NPPluginFuncs plugin_{};
  NPBrowserFuncs browser_{};
  NPError init_result_ = NPERR_NO_ERROR;
  NPP_t instance_{};
  bool page_open_ = false;
  bool instance_made_ = false;
  std::string page_url_;
  std::vector<std::string> argn_, argv_;
  plat::HWND window_ = 0, embed_ = 0;
  void* multi_ = nullptr;
  std::vector<std::unique_ptr<Stream>> streams_;
  bool delivering_ = false;
  bool wake_posted_ = false;
  int wait_source_ = -1;
  int curl_timer_ms_ = 0;  // the interval the curl timer ticks at, 0 while it is off
  std::vector<std::string> events_;
  std::vector<Navigation> navigations_;
  std::vector<int> traps_;
  friend struct HostAccess;
};

// Reads a page (a file path or a URL) into text: false with the reason. url gets the page's own URL.
bool ReadPage(const std::string& where, std::string* text, std::string* url, std::string* error);
// Whether a library path lies inside a download or cache folder (where the host never loads code from).
bool IsDownloadOrCachePath(const std::string& host_path);
