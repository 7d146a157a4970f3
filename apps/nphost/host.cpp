/*
 * Runs one NPAPI plug-in against libcurl on a single thread. Load, OpenPage, Run, ClosePage and
 * Unload follow one another in that order. The plug-in's calls arrive through free functions that
 * find the host in g_host, and a request becomes a Stream holding a curl handle. Perform drives
 * curl, whose callbacks put status and bytes into the Stream; Deliver later hands those bytes to
 * the plug-in and ends streams. Run and the window procedure call the two as a pair, while the
 * wait source calls Perform alone and posts a message for the rest.
 */
#include "apps/nphost/host.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "apps/nphost/posthdr.h"
#include "platform/message.h"
#include "platform/timer.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/urlutil.h"

namespace {

// Bytes held for a stream before curl is paused. curl takes up to a hundred reads of a socket in one turn,
// and the plug-in gets nothing until the turn ends: a small bound keeps the hand-over going in steps (and
// the runtime's channel calls answered between them) rather than after megabytes.
constexpr size_t kPauseAbove = 256u << 10;
// The most bytes offered in one write call, as a write is given bytes from a single chunk. It is
// also curl's read size.
constexpr int32_t kMaxWrite = 64 * 1024;
// At 64 KiB a chunk, a full pool holds about 4 MiB.
constexpr size_t kPoolChunks = 64;  // chunks the host keeps for the next bytes once a stream gave them back

}  // namespace

// Bytes from curl wait for the plug-in in chunks of one write's size, taken from a pool the host keeps: a
// stream neither grows (and copies) one buffer as its bytes come nor touches fresh pages for every body.
struct BrowserHost::Chunk {
  // Bytes filled so far, counted from the start of the chunk. Append raises it; how far the
  // plug-in has read is kept in the stream's head instead.
  size_t used = 0;
  char bytes[kMaxWrite];
};

// Chunks move by unique_ptr between this list and a stream's queue, so a chunk has one owner at a
// time. The list is used as a stack: the chunk given back last goes out first.
struct BrowserHost::ChunkPool {
  std::vector<std::unique_ptr<Chunk>> free;
  std::unique_ptr<Chunk> Take() {
    if (free.empty()) return std::unique_ptr<Chunk>(new Chunk);  // its bytes are written before they are read
    std::unique_ptr<Chunk> c = std::move(free.back());
    free.pop_back();
    // A returned chunk still carries its old fill count, and Append would take it for a full or
    // half-full one.
    c->used = 0;
    return c;
  }
  void Give(std::unique_ptr<Chunk> c) {
    // Above the limit the chunk is not stored, and the by-value parameter frees it on return.
    if (free.size() < kPoolChunks) free.push_back(std::move(c));
  }
};

// One request from its start to its end. It lives on the heap and does not move, because curl
// holds its address as callback data and the plug-in holds the address of np. The flags go
// forward: started once the plug-in accepted the stream, transfer_done once curl has finished or
// the stall time passed, ended once Finish has run.
struct BrowserHost::Stream {
  std::string url;
  bool notify = false;
  void* notify_data = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // curl reads the body from this string without copying it, so it must stay unchanged until the
  // handle is cleaned up.
  std::string post_body;
  ChunkPool* pool = nullptr;
  std::deque<std::unique_ptr<Chunk>> chunks;  // bytes from curl not yet written, oldest first
  size_t head = 0;                            // bytes of the first chunk already written
  // Kept equal to the used bytes of all the chunks less head, so that Pending needs no walk
  // through the queue.
  size_t pending = 0;
  bool paused = false;
  long status = 0;
  bool headers_done = false;
  bool transfer_done = false;
  CURLcode result = CURLE_OK;
  bool started = false;
  bool ended = false;
  // Set by the plug-in's NPN_DestroyStream or by a failed write; Deliver acts on it when no write
  // is running.
  bool destroy_requested = false;
  NPReason destroy_reason = NPRES_DONE;
  bool left = false;  // made while the page closed: sent, its answer dropped
  std::string mime;
  NPStream np{};
  int32_t offset = 0;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  size_t Pending() const { return pending; }
  void Append(const char* data, size_t n) {
    pending += n;
    while (n > 0) {
      // The last chunk is filled up before another is taken. With 60,000 bytes in it and 10,000
      // coming, 5,536 fit there and the other 4,464 start a new chunk.
      if (chunks.empty() || chunks.back()->used == sizeof chunks.back()->bytes) chunks.push_back(pool->Take());
      Chunk& c = *chunks.back();
      const size_t k = std::min(n, sizeof c.bytes - c.used);
      std::memcpy(c.bytes + c.used, data, k);
      c.used += k;
      data += k;
      n -= k;
    }
  }
  // The bytes waiting at the front that lie in one piece of memory.
  const char* Front(size_t* n) const {
    *n = chunks.empty() ? 0 : chunks.front()->used - head;
    // The pointer holds until Consume or Clear. Append may run meanwhile: it writes behind the
    // used bytes, and growth of the deque moves the owning pointers, not the chunks.
    return chunks.empty() ? nullptr : chunks.front()->bytes + head;
  }
  // n must not exceed what Front reported, so a queue must not be empty here.
  void Consume(size_t n) {
    pending -= n;
    head += n;
    // A chunk goes back once all its used bytes are read, even when it was never filled. The next
    // Append then starts a fresh one at offset 0.
    if (head == chunks.front()->used) {
      pool->Give(std::move(chunks.front()));
      chunks.pop_front();
      head = 0;
    }
  }
  void Clear() {
    for (auto& c : chunks) pool->Give(std::move(c));
    chunks.clear();
    head = pending = 0;
  }
};

namespace {

// The table's functions and the window procedure have no other way to the host, so one host is
// served at a time. The constructor sets it and the destructor clears it.
BrowserHost* g_host = nullptr;
constexpr plat::UINT kWakeMessage = plat::WM_APP + 1;
// Two timers on the page's window: the first drives transfers and exists while there are streams,
// the second just keeps the loop turning.
constexpr plat::UINT_PTR kCurlTimer = 1, kLoopTimer = 2;
constexpr int kCurlTickMs = 10;

const char kHostClass[] = "Q7HostWindow";
const char kEmbedClass[] = "Q7HostEmbed";

// The instance is ignored, as there is one host. Callers use the result without a test, so the
// table works only while a host exists.
BrowserHost* HostOf(NPP) { return g_host; }

NPError HostGetURL(NPP i, const char* url, const char* target) { return HostOf(i)->GetURL(url, target, false, nullptr); }
NPError HostGetURLNotify(NPP i, const char* url, const char* target, void* data) {
  return HostOf(i)->GetURL(url, target, true, data);
}
NPError HostPostURL(NPP i, const char* url, const char* target, uint32_t len, const char* buf, NPBool file) {
  return HostOf(i)->PostURL(url, target, len, buf, file != 0, false, nullptr);
}
NPError HostPostURLNotify(NPP i, const char* url, const char* target, uint32_t len, const char* buf, NPBool file,
                          void* data) {
  return HostOf(i)->PostURL(url, target, len, buf, file != 0, true, data);
}
NPError HostDestroyStream(NPP i, NPStream* s, NPReason r) { return HostOf(i)->DestroyStream(s, r); }
const char* HostUserAgent(NPP i) { return HostOf(i)->UserAgent(); }
// A request for 0 bytes gets 1, so a null result means that memory ran out and nothing else.
void* HostMemAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void HostMemFree(void* p) { std::free(p); }
void* HostGetJavaEnv() { return nullptr; }

// Entries the plug-in must never call: each records its slot.
template <int N>
void TrapSlot() {
  if (g_host) g_host->Trap(N);
}

// Called by curl from inside Perform, from SendLeftRequests, or when a paused transfer is let go
// on. It stores bytes and never calls the plug-in.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<BrowserHost::Stream*>(user);
  s->last_activity = std::chrono::steady_clock::now();
  // Claiming the bytes as taken keeps curl going; storing them would end in a pause that nobody
  // lifts, since Deliver no longer runs for these streams.
  if (s->left) return size * count;
  // The test comes before the append, so the bound can be passed by one delivery: at exactly 256
  // KiB held, the next bytes are still taken. On a pause curl keeps the refused bytes and brings
  // them again later.
  if (s->Pending() > kPauseAbove) {
    s->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  s->Append(data, size * count);
  return size * count;
}

// curl passes one complete header line at a time, without a terminating null, which is why it is
// copied into a string first.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<BrowserHost::Stream*>(user);
  s->last_activity = std::chrono::steady_clock::now();
  std::string line(data, size * count);
  if (line.compare(0, 5, "HTTP/") == 0) {
    size_t sp = line.find(' ');
    // From "HTTP/1.1 404 Not Found" the number after the first space gives 404. A new status line
    // also clears headers_done, since it opens another header block.
    s->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    s->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // Interim answers and redirects are followed by another header block.
    if (s->status >= 200 && !(s->status >= 300 && s->status < 400)) s->headers_done = true;
  }
  return size * count;
}

void CurlDescriptors(std::vector<int>* out);
void CurlWriteDescriptors(std::vector<int>* out);
bool CurlServe();

// Serves both window classes. Deliver returns at once when it is already running, so a wake
// message dispatched while the plug-in is being called takes bytes from curl but does not enter
// the plug-in again.
plat::LRESULT HostProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  if (g_host && (message == kWakeMessage || (message == plat::WM_TIMER && wparam == kCurlTimer))) {
    g_host->Perform();
    g_host->Deliver();
    return 0;
  }
  // This tick has no work of its own. Its arrival gets Run out of WaitMessage, so that the
  // deadline and the done test are looked at even when nothing else happens.
  if (message == plat::WM_TIMER && wparam == kLoopTimer) return 0;
  return plat::DefWindowProcA(hwnd, message, wparam, lparam);
}

// The classes belong to the process, not to a host, so a second host made later must not register
// them again.
void RegisterHostClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  plat::WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = kHostClass;
  plat::RegisterClassA(&wc);
  wc.lpszClassName = kEmbedClass;
  plat::RegisterClassA(&wc);
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which plain char gives for bytes above 127, hence
  // the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives false just when the file cannot be opened. An empty file gives true with an empty string.
bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// The host path of a file a plug-in names for a POST body: a file URL, a Windows path of the virtual
// installation, or a host path.
std::string PostFileHostPath(const std::string& name) {
  std::string n = name;
  if (Lower(n.substr(0, 7)) == "file://") n = n.substr(7);
  // A second character of ':' marks a drive path such as C:\data\x.txt. One that does not resolve,
  // or names no file, gives the empty string, which PostURL reports as a missing file.
  if (n.size() > 2 && n[1] == ':') {
    plat::vinstall::HostPath hp;
    if (plat::vinstall::Resolve(n.c_str(), &hp) == 0 && hp.exists) return hp.full();
    return "";
  }
  return n;
}

}  // namespace

// The descriptors curl waits on to read (or for an error), or to write (a connection being made, a request
// going out).
void CurlDescriptorsImpl(std::vector<int>* out, void* multi, bool writing) {
  // curl_multi_fdset adds to the sets without clearing them, so they must be zeroed first. When
  // curl has no socket to wait on, max_fd stays -1 and the loop below does nothing.
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  int max_fd = -1;
  if (curl_multi_fdset(static_cast<CURLM*>(multi), &r, &w, &e, &max_fd) != CURLM_OK) return;
  for (int fd = 0; fd <= max_fd && fd < FD_SETSIZE; ++fd)
    if (writing ? FD_ISSET(fd, &w) : FD_ISSET(fd, &r) || FD_ISSET(fd, &e)) out->push_back(fd);
}

// Lets the free functions of the wait source read two private members; the class names it as a
// friend.
struct HostAccess {
  static void* Multi(BrowserHost* h) { return h->multi_; }
  static bool Delivering(BrowserHost* h) { return h->delivering_; }
};

namespace {

void CurlDescriptors(std::vector<int>* out) {
  if (g_host && HostAccess::Multi(g_host)) CurlDescriptorsImpl(out, HostAccess::Multi(g_host), false);
}

void CurlWriteDescriptors(std::vector<int>* out) {
  if (g_host && HostAccess::Multi(g_host)) CurlDescriptorsImpl(out, HostAccess::Multi(g_host), true);
}

// Called inside the queue's look: only takes bytes from curl, and leaves handing them to the plug-in to the
// loop (a message to the host's window), so that nothing reaches the plug-in from inside one of its calls.
bool CurlServe() {
  // While Deliver is at work it may be the plug-in itself that looks at the queue, so nothing is
  // taken from curl then. False tells the caller that no message was posted.
  if (!g_host || HostAccess::Delivering(g_host)) return false;
  g_host->Perform();
  if (g_host->OpenStreams() == 0) return false;
  plat::PostMessageA(g_host->window(), kWakeMessage, 0, 0);
  return true;
}

}  // namespace

// Fills the table before Load can pass it to a plug-in, and makes the curl multi handle before the
// wait source that asks it for descriptors.
BrowserHost::BrowserHost(HostOptions options) : options_(std::move(options)), pool_(std::make_unique<ChunkPool>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_host = this;
  multi_ = curl_multi_init();
  browser_.size = sizeof browser_;
  browser_.version = options_.version;
  browser_.geturl = HostGetURL;
  browser_.posturl = HostPostURL;
  // The trap numbers count the table's functions from geturl as 1, so this third entry records 3
  // and forceredraw records 21.
  browser_.requestread = TrapSlot<3>;
  browser_.newstream = TrapSlot<4>;
  browser_.write = TrapSlot<5>;
  browser_.destroystream = HostDestroyStream;
  browser_.status = TrapSlot<7>;
  browser_.uagent = HostUserAgent;
  browser_.memalloc = HostMemAlloc;
  browser_.memfree = HostMemFree;
  browser_.memflush = TrapSlot<11>;
  browser_.reloadplugins = TrapSlot<12>;
  browser_.getJavaEnv = HostGetJavaEnv;
  browser_.getJavaPeer = TrapSlot<14>;
  browser_.geturlnotify = HostGetURLNotify;
  browser_.posturlnotify = HostPostURLNotify;
  browser_.getvalue = TrapSlot<17>;
  browser_.setvalue = TrapSlot<18>;
  browser_.invalidaterect = TrapSlot<19>;
  browser_.invalidateregion = TrapSlot<20>;
  browser_.forceredraw = TrapSlot<21>;
  plat::detail::WaitSource source;
  source.descriptors = CurlDescriptors;
  source.write_descriptors = CurlWriteDescriptors;
  source.serve = CurlServe;
  wait_source_ = plat::detail::AddWaitSource(source);
  RegisterHostClasses();
}

// The order matters: closing the page calls into the plug-in, so the library must still be loaded.
// Handles leave the multi handle before it is cleaned up, and the wait source goes first too, or
// it could ask a freed handle for its descriptors.
BrowserHost::~BrowserHost() {
  if (page_open_) ClosePage();
  Unload();
  ReleaseStreams();
  if (wait_source_ >= 0) plat::detail::RemoveWaitSource(wait_source_);
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (g_host == this) g_host = nullptr;
}

void BrowserHost::Note(const std::string& event) {
  events_.push_back(event);
  if (options_.verbose) std::fprintf(stderr, "nphost: %s\n", event.c_str());
}

// The call is recorded and returns, so a run can go on and the caller can examine traps()
// afterwards.
void BrowserHost::Trap(int slot) {
  traps_.push_back(slot);
  Note("Trap " + std::to_string(slot));
}

bool IsDownloadOrCachePath(const std::string& host_path) {
  std::string p = Lower(host_path);
  // Slashes are put around the path so that a whole component has to match: /srv/Download/x.so is
  // caught, /srv/mydownload/x.so is not. Case does not matter.
  if (("/" + p + "/").find("/download/") != std::string::npos) return true;
  std::string cache;
  // XDG_CACHE_HOME wins when it is set and not empty, otherwise .cache under HOME is used. With
  // neither set, the folder-name test above is the sole one.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = x;
  else if (const char* h = std::getenv("HOME"); h && *h) cache = std::string(h) + "/.cache";
  if (!cache.empty()) {
    std::string c = Lower(cache);
    // The character after the prefix must be a slash: with a cache of /home/u/.cache, the path
    // /home/u/.cache/x.so matches and /home/u/.cache2/x.so does not.
    if (p.size() > c.size() && p.compare(0, c.size(), c) == 0 && p[c.size()] == '/') return true;
  }
  return false;
}

bool BrowserHost::Load(const std::string& library_path, std::string* error) {
  // Symbolic links are resolved first, so the folder test sees where the library really lies: a
  // link in /opt that points into the cache folder is refused. The result comes from malloc and is
  // freed below.
  char* real = realpath(library_path.c_str(), nullptr);
  if (!real) {
    *error = "no plug-in at " + library_path;
    return false;
  }
  std::string path = real;
  std::free(real);
  if (IsDownloadOrCachePath(path)) {
    *error = "refusing to load a plug-in from a download or cache folder: " + path;
    return false;
  }
  // The plug-in finds its folder as a Windows path: a folder outside the virtual installation gets a drive
  // of its own (also for the runtime the plug-in starts, through the environment).
  std::string folder = path.substr(0, path.rfind('/'));
  if (plat::vinstall::HostToWindows(folder).empty()) {
    if (const char letter = plat::vinstall::DriveForFolder(folder)) {
      std::string var = std::string("Q7W_DRIVE_") + letter;
      // Set before dlopen, so the variable is already there when the library's first code runs.
      setenv(var.c_str(), folder.c_str(), 1);
    }
  }
  // RTLD_NOW makes a missing symbol fail here with a message rather than in the middle of a later
  // call; RTLD_LOCAL keeps the plug-in's symbols from serving other libraries.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    *error = std::string("cannot load the plug-in: ") + dlerror();
    return false;
  }
  auto get_entry = reinterpret_cast<NP_GetEntryPointsProc>(dlsym(library_, "NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<NP_InitializeProc>(dlsym(library_, "NP_Initialize"));
  shutdown_ = reinterpret_cast<NP_ShutdownProc>(dlsym(library_, "NP_Shutdown"));
  if (!get_entry || !initialize || !shutdown_) {
    *error = "the library is not a plug-in (an entry is missing)";
    dlclose(library_);
    library_ = nullptr;
    shutdown_ = nullptr;
    return false;
  }
  // The table is zeroed so that entries the plug-in leaves out stay null. The later tests on newp,
  // destroystream, urlnotify and destroy depend on it.
  plugin_ = NPPluginFuncs{};
  plugin_.size = sizeof plugin_;
  NPError e = get_entry(&plugin_);
  Note("NP_GetEntryPoints " + std::to_string(e));
  if (e != NPERR_NO_ERROR) {
    *error = "NP_GetEntryPoints failed with " + std::to_string(e);
    return false;
  }
  // The result is kept because Unload calls NP_Shutdown only when it is NPERR_NO_ERROR.
  init_result_ = initialize(&browser_);
  Note("NP_Initialize " + std::to_string(init_result_));
  if (init_result_ != NPERR_NO_ERROR) {
    *error = "NP_Initialize failed with " + std::to_string(init_result_);
    return false;
  }
  return true;
}

// May be called again without effect. The page should be closed before, as the plug-in's function
// pointers lead nowhere after dlclose; a null library_ is what makes OpenPage refuse.
void BrowserHost::Unload() {
  if (!library_) return;
  if (shutdown_ && init_result_ == NPERR_NO_ERROR) Note("NP_Shutdown " + std::to_string(shutdown_()));
  dlclose(library_);
  library_ = nullptr;
  shutdown_ = nullptr;
}

std::string BrowserHost::Resolve(const char* url) const {
  if (!url) return "";
  if (page_url_.empty()) return url;
  // Room for both URLs put together, with 16 bytes over for separators and the terminating null.
  // Until a first page sets page_url_, a URL is taken as it stands.
  std::vector<char> buffer(std::strlen(url) + page_url_.size() + 16);
  UrlResolve(page_url_.c_str(), url, buffer.data(), static_cast<int32_t>(buffer.size()));
  return buffer.data();
}

bool BrowserHost::OpenPage(const std::string& page_url, const EmbedAttributes& attrs, std::string* error) {
  if (!library_ || !plugin_.newp) {
    *error = "no plug-in loaded";
    return false;
  }
  page_url_ = page_url;
  int width = 400, height = 300;
  if (const std::string* w = FindAttribute(attrs, "WIDTH")) width = std::atoi(w->c_str());
  if (const std::string* h = FindAttribute(attrs, "HEIGHT")) height = std::atoi(h->c_str());
  // Text that is no number gives 0 from atoi and falls back to the default, as does 5000. The
  // limit also lets both sizes fit the 16-bit clip rectangle.
  if (width <= 0 || width > 4096) width = 400;
  if (height <= 0 || height > 4096) height = 300;
  plat::RECT frame{0, 0, width, height};
  // Widens the rectangle by the frame and caption, so that the client area, and not the whole
  // window, has the size the page asked for.
  plat::AdjustWindowRect(&frame, plat::WS_OVERLAPPEDWINDOW, plat::FALSE_);
  window_ = plat::CreateWindowExA(0, kHostClass, "nphost", plat::WS_OVERLAPPEDWINDOW | plat::WS_VISIBLE, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, 0, 0, 0, nullptr);
  embed_ = plat::CreateWindowExA(0, kEmbedClass, "", plat::WS_CHILD | plat::WS_VISIBLE, 0, 0, width, height, window_,
                                 0, 0, nullptr);
  if (!window_ || !embed_) {
    *error = "cannot make the page's window";
    return false;
  }
  plat::SetTimer(window_, kLoopTimer, 50, nullptr);
  plat::POINT origin{0, 0};
  plat::ClientToScreen(embed_, &origin);
  Note("Embed " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " + std::to_string(width) + " " +
       std::to_string(height));
  argn_.clear();
  argv_.clear();
  for (const auto& a : attrs) {
    // The strings are copied into members, so their characters outlive NPP_New. The pointer arrays
    // below are local and last until OpenPage returns; they are built after both lists are
    // complete, since growth could move the strings.
    argn_.push_back(a.first);
    argv_.push_back(a.second);
  }
  std::vector<char*> argn, argv;
  for (size_t k = 0; k < argn_.size(); ++k) {
    argn.push_back(argn_[k].data());
    argv.push_back(argv_[k].data());
  }
  const std::string* type = FindAttribute(attrs, "TYPE");
  std::string mime = type ? *type : kMapMimeType;
  instance_ = NPP_t{};
  instance_.ndata = this;
  // The plug-in may already request URLs in this call. They are queued as streams, but Deliver
  // hands nothing over while page_open_ is false, so no stream call arrives before NPP_New has
  // returned.
  NPError e = plugin_.newp(mime.data(), &instance_, NP_EMBED, static_cast<int16_t>(argn.size()), argn.data(),
                           argv.data(), nullptr);
  Note("NPP_New " + std::to_string(e));
  instance_made_ = true;
  // Set before the result is examined, so that ClosePage still takes the window down after a
  // refusal.
  page_open_ = true;
  if (e != NPERR_NO_ERROR) {
    *error = "the plug-in refused the page (" + std::to_string(e) + ")";
    return false;
  }
  NPWindow w{};
  w.window = reinterpret_cast<void*>(static_cast<uintptr_t>(embed_));
  w.width = static_cast<uint32_t>(width);
  w.height = static_cast<uint32_t>(height);
  // The fields run top, left, bottom, right, so height comes before width.
  w.clipRect = {0, 0, static_cast<uint16_t>(height), static_cast<uint16_t>(width)};
  Note("NPP_SetWindow " + std::to_string(plugin_.setwindow(&instance_, &w)));
  if (const std::string* src = FindAttribute(attrs, "SRC")) {
    StartStream(Resolve(src->c_str()), false, nullptr);
  }
  return true;
}

// Sets up a GET and queues it. Adding the handle transfers nothing yet: that starts with the next
// Perform, and PostURL relies on this to change the request first. The returned pointer stays good
// until the stream is removed from the list.
BrowserHost::Stream* BrowserHost::StartStream(const std::string& url, bool notify, void* notify_data) {
  auto s = std::make_unique<Stream>();
  s->pool = pool_.get();
  s->url = url;
  s->notify = notify;
  s->notify_data = notify_data;
  CURL* easy = curl_easy_init();
  s->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A redirect may not lead to a file URL, although a request may start with one.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // An answer of 400 or above ends the transfer with an error instead of delivering the error page
  // as the stream's bytes.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  // Asks for the document's time, which Deliver passes on as lastmodified.
  curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // One read of the socket brings as much as one write to the plug-in takes.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxWrite));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, s.get());
  // Lets Perform get from a finished curl handle back to its stream.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, s.get());
  Stream* raw = s.get();
  streams_.push_back(std::move(s));
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  FollowCurlTimeout(-1);
  Wake();
  return raw;
}

void BrowserHost::FollowCurlTimeout(long wait_ms) {
  if (!window_ || streams_.empty()) return;
  // The timer ticks at most every kCurlTickMs (stall checks, curl's own time-outs), sooner when curl asks.
  const int interval = wait_ms < 0 || wait_ms >= kCurlTickMs ? kCurlTickMs : std::max(1, static_cast<int>(wait_ms));
  // Setting a timer again restarts its period, so frequent calls with the same interval could put
  // the tick off again and again.
  if (interval == curl_timer_ms_) return;
  curl_timer_ms_ = interval;
  plat::SetTimer(window_, kCurlTimer, static_cast<plat::UINT>(interval), nullptr);
}

void BrowserHost::Wake() {
  if (window_) plat::PostMessageA(window_, kWakeMessage, 0, 0);
}

NPError BrowserHost::GetURL(const char* url, const char* target, bool notify, void* notify_data) {
  if (!url) return NPERR_INVALID_URL;
  std::string full = Resolve(url);
  Note(std::string(notify ? "GetURLNotify " : "GetURL ") + full + (target ? std::string(" ") + target : ""));
  // A target means the page should go elsewhere: the request is recorded for whoever runs the
  // host, and no stream is started.
  if (target) {
    navigations_.push_back({full, target, false});
    Note("Navigate " + full + " " + target);
    return NPERR_NO_ERROR;
  }
  StartStream(full, notify, notify_data);
  return NPERR_NO_ERROR;
}

NPError BrowserHost::PostURL(const char* url, const char* target, uint32_t len, const char* buf, bool file,
                             bool notify, void* notify_data) {
  if (!url) return NPERR_INVALID_URL;
  std::string full = Resolve(url);
  Note(std::string(notify ? "PostURLNotify " : "PostURL ") + full + (file ? " file" : ""));
  PostParts parts;
  if (file) {
    // For a file, buf holds its name. The name ends at len or at an earlier null byte, so a
    // terminator counted in len does no harm.
    std::string name(buf ? buf : "", buf ? strnlen(buf, len) : 0);
    std::string host = PostFileHostPath(name);
    if (host.empty() || !ReadWholeFile(host, &parts.body)) {
      Note("PostFileMissing " + name);
      return NPERR_GENERIC_ERROR;
    }
  } else {
    // Posted data may contain null bytes, so its length comes from len alone. A null buf counts as
    // empty data.
    parts = SplitPostHeaders(std::string_view(buf ? buf : "", buf ? len : 0));
  }
  if (target) {
    navigations_.push_back({full, target, true});
    Note("Navigate " + full + " " + target);
    return NPERR_NO_ERROR;
  }
  Stream* s = StartStream(full, notify, notify_data);
  s->post_body = std::move(parts.body);
  for (const std::string& h : parts.headers) s->headers = curl_slist_append(s->headers, h.c_str());
  // StartStream has already added the handle. It is taken out while it is turned into a POST, as
  // options should be set before curl begins the transfer, then added again.
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), s->easy);
  curl_easy_setopt(s->easy, CURLOPT_POST, 1L);
  // For an empty body data() is still not null. A null pointer here would make curl ask its read
  // callback for the body.
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDS, s->post_body.data());
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->post_body.size()));
  // curl uses this list without copying it, so it is freed only after the handle has been cleaned
  // up.
  curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, s->headers);
  curl_multi_add_handle(static_cast<CURLM*>(multi_), s->easy);
  return NPERR_NO_ERROR;
}

NPError BrowserHost::DestroyStream(NPStream* stream, NPReason reason) {
  for (auto& s : streams_) {
    // The stream is recognised by the address of np. started is set after NPP_NewStream returns,
    // so a call from inside that handler gets NPERR_INVALID_PARAM, as does one for a stream that
    // Finish is already ending.
    if (&s->np == stream && s->started && !s->ended) {
      // Ended from the loop, after the plug-in's call (perhaps its own write handler) has returned.
      s->destroy_requested = true;
      s->destroy_reason = reason;
      Wake();
      return NPERR_NO_ERROR;
    }
  }
  return NPERR_INVALID_PARAM;
}

int BrowserHost::OpenStreams() const {
  int n = 0;
  for (const auto& s : streams_)
    if (!s->ended) ++n;
  return n;
}

int BrowserHost::PausedStreams() const {
  return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return s->paused; }));
}

// Takes what curl has and marks finished or stalled transfers, without calling the plug-in, so it
// may run at times when the plug-in must not be entered.
void BrowserHost::Perform() {
  int running = 0;
  // curl asks to be called again at once (a time-out of 0) when a transfer reaches a step that waits on no
  // socket, as a request going out on the connection the last one left open, and when it stopped reading a
  // socket that still holds bytes: such steps are taken now rather than at the timer's next tick, which
  // would hold up every segment of a piece by up to a tick. Once bytes wait for the plug-in they are handed
  // over first (the loop comes straight back for the rest), so the plug-in and the runtime work on the
  // start of a body while its end is still arriving.
  long wait_ms = -1;
  // Eight turns at most, so that a curl that keeps asking for an immediate call cannot hold up the
  // message loop.
  for (int turn = 0; turn < 8; ++turn) {
    curl_multi_perform(static_cast<CURLM*>(multi_), &running);
    if (curl_multi_timeout(static_cast<CURLM*>(multi_), &wait_ms) != CURLM_OK) wait_ms = -1;
    if (wait_ms != 0) break;
    if (std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->Pending() > 0; })) {
      Wake();
      break;
    }
  }
  FollowCurlTimeout(wait_ms);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(static_cast<CURLM*>(multi_), &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    Stream* s = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
    if (!s) continue;
    // The handle stays in place: Deliver still reads the content type and length from it, and
    // bytes may still be waiting. Finish cleans it up.
    s->transfer_done = true;
    s->result = m->data.result;
    if (s->status == 0) curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &s->status);
  }
  // A transfer that brought nothing for the stall time ends with an error (bytes held for a plug-in that is
  // not taking them do not count as a stall: curl is paused then).
  const auto now = std::chrono::steady_clock::now();
  for (auto& s : streams_) {
    if (s->transfer_done || s->ended || s->paused || s->Pending() > 0) continue;
    if (now - s->last_activity >= std::chrono::seconds(options_.stall_seconds)) {
      s->transfer_done = true;
      // Marked as if curl itself had reported a time-out, so Deliver ends the stream by its usual
      // path with a network error.
      s->result = CURLE_OPERATION_TIMEDOUT;
    }
  }
}

// Ends a stream towards curl and the plug-in. had_stream is false when no accepted stream exists,
// and NPP_DestroyStream is then left out. The Stream itself stays in the list, because np and url
// are still in use during the calls below.
void BrowserHost::Finish(Stream* s, NPReason reason, bool had_stream) {
  // Set before the plug-in is called, so that it cannot ask for the same stream to be destroyed
  // again from its handlers.
  s->ended = true;
  if (s->easy) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), s->easy);
    curl_easy_cleanup(s->easy);
    s->easy = nullptr;
  }
  s->Clear();
  if (had_stream) {
    NPError e = plugin_.destroystream ? plugin_.destroystream(&instance_, &s->np, reason) : NPERR_NO_ERROR;
    Note("DestroyStream " + s->url + " " + std::to_string(reason) + " -> " + std::to_string(e));
  } else {
    Note("NoStream " + s->url + " " + std::to_string(s->status) + " " + std::to_string(s->result));
  }
  // The notification comes after NPP_DestroyStream, and also when no stream was ever made, so a
  // plug-in that waits for it hears of failures too.
  if (s->notify && plugin_.urlnotify) {
    plugin_.urlnotify(&instance_, s->url.c_str(), reason, s->notify_data);
    Note("URLNotify " + s->url + " " + std::to_string(reason));
  }
}

void BrowserHost::Deliver() {
  // The plug-in may run a message loop inside its own calls; the flag keeps such a loop from
  // starting a second pass in the middle of this one.
  if (delivering_ || !page_open_) return;
  delivering_ = true;
  // Walks by index and reads the size anew at each step, as the plug-in's calls can add streams
  // and move the vector's storage. The Stream objects stay where they are.
  for (size_t k = 0; k < streams_.size(); ++k) {
    Stream* s = streams_[k].get();
    if (s->ended) continue;
    if (!s->started) {
      // A stream begins at the final header block, at the first bytes or at the end of the
      // transfer. A file URL has no HTTP status line, so it begins by one of the last two.
      if (!s->headers_done && s->Pending() == 0 && !s->transfer_done) continue;
      // A 404 fails here without NPP_NewStream. A transfer that breaks after its headers arrived
      // is still announced, and then ended with a network error further down.
      bool failed = s->status >= 400 || (s->transfer_done && s->result != CURLE_OK && s->Pending() == 0 &&
                                         !s->headers_done);
      if (failed) {
        Finish(s, NPRES_NETWORK_ERR, false);
        continue;
      }
      curl_off_t length = -1, filetime = -1;
      curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      curl_easy_getinfo(s->easy, CURLINFO_FILETIME_T, &filetime);
      char* type = nullptr;
      curl_easy_getinfo(s->easy, CURLINFO_CONTENT_TYPE, &type);
      s->mime = type && *type ? type : (k == 0 ? kMapMimeType : "application/octet-stream");
      s->np = NPStream{};
      s->np.ndata = this;
      // np points into the Stream's own string, so url must not change from here on.
      s->np.url = s->url.c_str();
      // The field has 32 bits and 0 stands for an unknown length: a length of 5,000,000,000, or
      // curl's -1, becomes 0.
      s->np.end = length > 0 && length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
      s->np.lastmodified = filetime > 0 && filetime <= UINT32_MAX ? static_cast<uint32_t>(filetime) : 0;
      s->np.notifyData = s->notify_data;
      uint16_t stype = NP_NORMAL;
      NPError e = plugin_.newstream(&instance_, s->mime.data(), &s->np, 0, &stype);
      Note("NewStream " + s->url + " " + std::to_string(s->np.end) + " -> " + std::to_string(e));
      s->started = true;
      if (e != NPERR_NO_ERROR) {
        s->started = false;
        Finish(s, NPRES_NETWORK_ERR, false);
        continue;
      }
    }
    while (s->Pending() > 0 && !s->destroy_requested && page_open_) {
      int32_t ready = plugin_.writeready(&instance_, &s->np);
      // The plug-in has no room now. The bytes stay in the queue and are offered again on a later
      // pass.
      if (ready <= 0) break;
      size_t n = 0;
      const char* bytes = s->Front(&n);
      // If 65,536 bytes lie in front and the plug-in is ready for 20,000, it is offered 20,000. If
      // it then takes 15,000, the offset moves by 15,000 and the loop asks again.
      if (n > static_cast<size_t>(ready)) n = static_cast<size_t>(ready);
      int32_t r = plugin_.write(&instance_, &s->np, s->offset, static_cast<int32_t>(n), const_cast<char*>(bytes));
      if (r < 0) {
        s->destroy_requested = true;
        s->destroy_reason = NPRES_NETWORK_ERR;
        break;
      }
      if (r == 0) break;
      // A plug-in may report more than it was given, so the count is capped; otherwise Consume
      // would run past the chunk.
      size_t used = static_cast<size_t>(r) < n ? static_cast<size_t>(r) : n;
      s->Consume(used);
      s->offset += static_cast<int32_t>(used);
    }
    // Reading resumes at 128 KiB, half the bound, so that a transfer does not switch between
    // paused and running at each write.
    if (s->paused && s->Pending() <= kPauseAbove / 2 && s->easy) {
      // Cleared before curl is told, because the call below may run OnData at once, and that may
      // pause the stream again; clearing afterwards would lose the new pause.
      s->paused = false;
      curl_easy_pause(s->easy, CURLPAUSE_CONT);
    }
    // Tested before the normal end: a stream the plug-in gave up ends with its own reason, and the
    // bytes still held are dropped.
    if (s->destroy_requested) {
      Finish(s, s->destroy_reason, true);
      continue;
    }
    if (s->transfer_done && s->Pending() == 0)
      Finish(s, s->result == CURLE_OK ? NPRES_DONE : NPRES_NETWORK_ERR, true);
  }
  // Ended streams go once nothing points into them any more.
  std::vector<std::unique_ptr<Stream>> kept;
  for (auto& s : streams_) {
    if (!s->ended) kept.push_back(std::move(s));
    else curl_slist_free_all(s->headers);
  }
  streams_ = std::move(kept);
  if (streams_.empty() && window_) {
    plat::KillTimer(window_, kCurlTimer);
    // Records that the timer is off, so the next StartStream sets it again even at the same
    // interval.
    curl_timer_ms_ = 0;
  }
  delivering_ = false;
}

// The queue is emptied first, then one round of transfer and delivery is made, so done is tested
// at least once even with a timeout of 0. The wait at the end is broken by messages, including the
// 50 ms tick, so the deadline may be passed by about that much.
bool BrowserHost::Run(int timeout_ms, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    plat::MSG m;
    while (plat::PeekMessageA(&m, 0, 0, 0, plat::PM_REMOVE)) {
      if (m.message == plat::WM_QUIT) return false;
      plat::TranslateMessage(&m);
      plat::DispatchMessageA(&m);
    }
    Perform();
    Deliver();
    if (done && done()) return true;
    if (!window_ || !plat::IsWindow(window_)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    plat::WaitMessage();
  }
}

// The handle is taken out of the multi handle before its cleanup, and the header list is freed
// after it, since curl may refer to the list until then.
void BrowserHost::ReleaseStreams() {
  for (auto& s : streams_) {
    if (s->easy) {
      curl_multi_remove_handle(static_cast<CURLM*>(multi_), s->easy);
      curl_easy_cleanup(s->easy);
    }
    curl_slist_free_all(s->headers);
  }
  streams_.clear();
}

void BrowserHost::ClosePage() {
  if (!page_open_) return;
  for (size_t k = 0; k < streams_.size(); ++k) {
    Stream* s = streams_[k].get();
    // Streams the plug-in never accepted get no call here; ReleaseStreams drops them silently.
    if (s->started && !s->ended) Finish(s, NPRES_USER_BREAK, true);
  }
  // Empties the list before NPP_Destroy, so that whatever is in it afterwards was requested during
  // that call and is what SendLeftRequests must send.
  ReleaseStreams();
  // Lowered before NPP_Destroy, so that a message loop run by the plug-in delivers nothing to an
  // instance on its way out.
  page_open_ = false;
  if (instance_made_ && plugin_.destroy) {
    NPSavedData* saved = nullptr;
    Note("NPP_Destroy " + std::to_string(plugin_.destroy(&instance_, &saved)));
  }
  instance_made_ = false;
  SendLeftRequests();
  // The window goes after NPP_Destroy, so the plug-in still finds it while it cleans up.
  if (window_ && plat::IsWindow(window_)) plat::DestroyWindow(window_);
  window_ = embed_ = 0;
}

// Blocks until the requests are done, without turning the message loop. The instance is gone by
// now, so results are merely noted and no plug-in function is called.
void BrowserHost::SendLeftRequests() {
  if (streams_.empty()) return;
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (auto& s : streams_) s->left = true;
  for (;;) {
    int running = 0, queued = 0;
    curl_multi_perform(multi, &running);
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      Stream* s = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
      if (m->msg != CURLMSG_DONE || !s) continue;
      curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &s->status);
      Note("SentAfterClose " + s->url + " " + std::to_string(s->status) + " " + std::to_string(m->data.result));
    }
    // Tested after the message queue was read, so the results of the last transfers are noted
    // before the loop ends.
    if (running == 0) break;
    // Requests that bring nothing for the stall time are given up, as any transfer is.
    auto newest = std::chrono::steady_clock::time_point::min();
    // The latest activity of all the streams counts: with one heard from 5 seconds ago and another
    // 40 seconds ago, both go on under a limit of 30.
    for (const auto& s : streams_) newest = std::max(newest, s->last_activity);
    if (std::chrono::steady_clock::now() - newest >= std::chrono::seconds(options_.stall_seconds)) break;
    // Waits for a socket, at most 100 ms, so that the loop neither spins nor misses the stall time
    // by much.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  ReleaseStreams();
}

// Uses a curl handle of its own and waits for the whole transfer, so it needs no host and no
// message loop.
bool ReadPage(const std::string& where, std::string* text, std::string* url, std::string* error) {
  std::string lower = Lower(where);
  if (lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0 ||
      lower.compare(0, 7, "file://") == 0) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, where.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt takes
    // variable arguments and could not convert it itself. Bytes are appended to text, whereas the
    // file path further down replaces it.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, text);
    CURLcode r = curl_easy_perform(easy);
    char* effective = nullptr;
    // After redirects this is the final address, the right base for the page's relative URLs. The
    // string belongs to the handle, so it is copied before the cleanup.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    *url = effective ? effective : where;
    curl_easy_cleanup(easy);
    if (r != CURLE_OK) {
      *error = "cannot read the page " + where + ": " + curl_easy_strerror(r);
      return false;
    }
    return true;
  }
  if (!ReadWholeFile(where, text)) {
    *error = "cannot read the page " + where;
    return false;
  }
  // The absolute path makes the file URL usable as a base whatever the working folder is. If it
  // cannot be had, the path is used as given, and free accepts the null.
  char* real = realpath(where.c_str(), nullptr);
  *url = std::string("file://") + (real ? real : where.c_str());
  std::free(real);
  return true;
}
