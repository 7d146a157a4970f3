/*
 * Carries one embedded piece from page load to page close. Init reads the attributes, the first
 * WindowInfo call creates the child window, and PluginMgrProc ties that window to its manager and
 * passes messages on to HandleMessage. Browser data comes in through StreamOpen, StreamWrite and
 * StreamClose, which find the net file by the id kept in stream_data. While state_ is idle, an
 * unrequested stream is taken as the map file and its URL becomes map_url_, which the later server
 * checks and LaunchApp depend on. LaunchApp starts the runtime with the window handle, and the
 * runtime's registered messages then go to the ChannelServer. OnDestroy announces the close and
 * frees the drawing objects before the destructor empties the lists and waits for the process.
 */
#include "plugin/pluginmgr_w.h"

#include <signal.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/netprof.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/message.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "plugin/chanserver.h"
#include "plugin/dirlist.h"
#include "plugin/mapfile.h"
#include "plugin/markov.h"
#include "plugin/npglue.h"
#include "plugin/plugutil_w.h"
#include "plugin/ptrace.h"
#include "plugin/remotefile.h"
#include "plugin/security_w.h"
#include "plugin/segfile.h"
#include "plugin/services.h"
#include "plugin/textfile.h"
#include "plugin/urlutil.h"

namespace {

std::string g_folder_override;

// Never null, because SetMapFileFactory puts MakeMapFile in place of a null argument; StreamOpen
// calls it without a check.
MapFileFactory g_map_factory = MakeMapFile;

// RuntimeForVersion indexes this by minor - 2, so the rows must stay in version order without
// gaps. The folders end in a separator because the program name is appended to them directly.
const RuntimeChoice kRuntimeTable[] = {
    {"RUNQ3W32.EXE", "NP32QVW\\"},       {"RUNQ3W32.EXE", "NP32QVW\\"},       // 0.2, 0.3
    {"RUNQ4W32.EXE", "NP32QVW\\PV40\\"}, {"RUNQ5W32.EXE", "NP32QVW\\PV50\\"},  // 0.4, 0.5
    {"RUNQ6W32.EXE", "NP32QVW\\PV60\\"}, {"RUNQ6W32.EXE", "NP32QVW\\PV65\\"},  // 0.6, 0.7
    {"RUNQ7W32.EXE", "NP32QVW\\PV70\\"},                                      // 0.8
};

bool EqualNoCase(const char* a, const char* b) { return a && b && plat::lstrcmpiA(a, b) == 0; }

// Copies text into buffer when it fits with its terminator: the length, else -1.
int32_t CopyOut(const std::string& text, char* buffer, int32_t size) {
  // The terminator counts: a text of 5 characters needs a size of at least 6. On failure the
  // buffer is left untouched.
  if (!buffer || size <= 0 || text.size() + 1 > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

// Whether the real path of a file lies inside folder (both host paths) and below no DOWNLOAD folder.
bool InsideFolder(const std::string& file, const std::string& folder) {
  // realpath resolves links and ".." parts, so the comparison is between true locations. It gives
  // null for a path that does not exist, which leaves the answer false, and its results are malloc
  // memory, hence the free calls below.
  char* rf = realpath(file.c_str(), nullptr);
  char* rd = realpath(folder.c_str(), nullptr);
  bool inside = false;
  if (rf && rd) {
    std::string f(rf), d(rd);
    // The separator test stops a sibling with the same beginning: for folder /a/plug, the file
    // /a/plugin/x matches the prefix but has 'i' where '/' must stand. The size test demands at
    // least one character after the separator.
    inside = f.size() > d.size() + 1 && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/';
    if (inside) {
      // Only the part below the folder is searched, so a DOWNLOAD folder higher up does not count.
      // The substring keeps its leading '/', which lets a DOWNLOAD folder directly below be found
      // too.
      std::string below = plat::vinstall::FoldName(f.substr(d.size()));
      inside = below.find("/DOWNLOAD/") == std::string::npos;
    }
  }
  std::free(rf);
  std::free(rd);
  return inside;
}

// Passed through the LPARAM of EnumWindows: child goes in, and found comes back as the top-level
// window that contains it, or stays 0.
struct AncestorSearch {
  plat::HWND child;
  plat::HWND found;
};

// IsChild accepts any depth of nesting, so the plug-in window may lie several levels below the
// browser's top window. Returning FALSE_ ends the enumeration at the first match.
plat::BOOL FindAncestor(plat::HWND top, plat::LPARAM lparam) {
  auto* s = reinterpret_cast<AncestorSearch*>(lparam);
  if (plat::IsChild(top, s->child)) {
    s->found = top;
    return plat::FALSE_;
  }
  return plat::TRUE_;
}

// Bitmap resource 102 of the plug-in's own resources (a DIB) into the splash bitmap.
bool LoadSplash(plat::HDC dc, plat::HBITMAP bitmap) {
  plat::HMODULE module = PluginModule();
  plat::HRSRC found = plat::FindResourceA(module, plat::MAKEINTRESOURCEA(102), plat::MAKEINTRESOURCEA(plat::RT_BITMAP_ID));
  if (!found) return false;
  const auto* bytes = static_cast<const uint8_t*>(plat::LockResource(plat::LoadResource(module, found)));
  size_t size = plat::SizeofResource(module, found);
  if (!bytes || size < sizeof(plat::BITMAPINFOHEADER)) return false;
  plat::BITMAPINFOHEADER header;
  std::memcpy(&header, bytes, sizeof header);
  // A zero biClrUsed means the full palette for up to 8 bits per pixel, and no table above that.
  // An 8-bit image has 256 entries of 4 bytes, so with a 40-byte header its pixels start at byte
  // 1064.
  size_t colours = header.biClrUsed ? header.biClrUsed : header.biBitCount <= 8 ? (1u << header.biBitCount) : 0;
  size_t info_size = header.biSize + colours * 4;
  // Keeps the start of the pixels inside the resource, so that size - info_size below cannot wrap
  // around.
  if (header.biSize < sizeof header || colours > 256 || info_size > size) return false;
  // A negative height marks a DIB stored from the top row down; the number of rows to copy is its
  // absolute value.
  return plat::SetDIBits(dc, bitmap, 0, static_cast<plat::UINT>(header.biHeight < 0 ? -header.biHeight : header.biHeight),
                         bytes + info_size, size - info_size, reinterpret_cast<const plat::BITMAPINFO*>(bytes),
                         info_size, plat::DIB_RGB_COLORS) > 0;
}

}  // namespace

void SetMapFileFactory(MapFileFactory factory) { g_map_factory = factory ? factory : MakeMapFile; }
MapFileFactory GetMapFileFactory() { return g_map_factory; }

void plugin_test::SetPluginFolder(const std::string& windows_folder) { g_folder_override = windows_folder; }

// Null gives 0. A character that is no digit still shifts the number: "12px" runs through 1, 12,
// 120 and 1200. "-5" gives -5, because the '-' is met while the value is 0, and "FF" in hex gives
// 255.
int32_t ParseNumber(const char* text, bool hex) {
  if (!text) return 0;
  const int64_t base = hex ? 16 : 10;
  int64_t value = 0;
  bool negative = false;
  for (const char* p = text; *p; ++p) {
    int digit = 0;
    char c = *p;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (!hex && c == '-' && value == 0) negative = true;
    // Saturates instead of overflowing: the callers clamp anyway.
    value = value * base + digit;
    // Clamping after each character keeps the next step small enough for 64 bits, at most
    // INT32_MAX * 16 + 15. The negated result fits in 32 bits as well.
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The range check keeps the index within the seven rows: version 0.5 takes row 3, RUNQ5W32.EXE in
// PV50, and version 0.8 takes the last row, 6.
const RuntimeChoice* RuntimeForVersion(int32_t major, int32_t minor) {
  if (major != 0 || minor < 2 || minor > 8) return nullptr;
  return &kRuntimeTable[minor - 2];
}

// An override set by SetPluginFolder wins; otherwise the library's host path is cut at its last
// '/' and translated. Success is 0 and not the length that CopyOut gives, so callers test for a
// negative result.
int32_t GetPluginFolder(char* buffer, int32_t size) {
  std::string folder = g_folder_override;
  if (folder.empty()) {
    std::string host = PluginLibraryPath();
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return -1;
    folder = plat::vinstall::HostToWindows(host.substr(0, slash));
    if (folder.empty()) return -1;
  }
  if (!plat::vinstall::EndsWithSeparator(folder)) folder += '\\';
  return CopyOut(folder, buffer, size) < 0 ? -1 : 0;
}

int32_t EnsureFolder(const char* path) {
  if (!path || !*path) return -1;
  std::string p = path;
  if (p.back() == '\\') p.pop_back();
  plat::DWORD attrs = plat::GetFileAttributesA(p.c_str());
  // A plain file that already has this name counts as failure, since no folder can be made there.
  if (attrs != plat::INVALID_FILE_ATTRIBUTES) return (attrs & plat::FILE_ATTRIBUTE_DIRECTORY) ? 0 : -1;
  // CreateDirectoryA makes the last level only: for a path ending in NP32QVW\PV70 the NP32QVW
  // folder must already exist.
  return plat::CreateDirectoryA(p.c_str(), nullptr) ? 0 : -1;
}

// The handle travels as decimal text in an argument of its own: window 4660 gives "/PARENT"
// followed by "4660".
std::vector<std::string> RuntimeArgv(const std::string& program_host_path, plat::HWND plugin_window) {
  return {program_host_path, "/PARENT", std::to_string(static_cast<unsigned long>(plugin_window))};
}

PluginMgrBase* NewPluginMgr() { return new (std::nothrow) PluginMgr(); }

// Constructor and destructor are defined here because the header only forward-declares SecurityMgr
// and ChannelServer, and the unique_ptr members need the complete types to delete them.
PluginMgr::PluginMgr() = default;

// The window goes first, while the members its last messages use are still alive. The direct
// OnDestroy call covers a manager without a window; after a normal WM_DESTROY the closed_ flag
// turns it into a no-op.
PluginMgr::~PluginMgr() {
  if (window_ && plat::IsWindow(window_)) plat::DestroyWindow(window_);
  OnDestroy();
  for (NetFileList* list : {&Default(), &Downloads(), &Streams(), &MapFiles(), static_cast<NetFileList*>(&Errors()),
                            &Preload(), &SegBuffers(), &Default()})
    // (DefaultList once more: a content file whose local copy could not be deleted left a detached copy there.)
    list->DeleteAll();
  Folders().RemoveAll();
  // The runtime was told the page is closing; it gets a moment to end before it is stopped, so that closing
  // the page leaves no process behind.
  if (runtime_pid_ > 0) {
    int status = 0;
    if (plat::ipc::WaitChild(runtime_pid_, 3000, &status)) {
      TracePrint("the runtime ended by itself, status %d", status);
    } else {
      TracePrint("the runtime did not end: stopped");
      // Reached only with a positive pid, which matters because kill with -1, the member's initial
      // value, would signal every process the user may signal. SIGTERM can be handled by the
      // runtime; SIGKILL, sent if it is still there after the second wait, cannot.
      kill(runtime_pid_, SIGTERM);
      if (!plat::ipc::WaitChild(runtime_pid_, 2000, &status)) {
        kill(runtime_pid_, SIGKILL);
        plat::ipc::WaitChild(runtime_pid_, 2000, &status);
      }
    }
  }
}

// Reads the settings before any window or stream exists. It fails when the security manager cannot
// be allocated or the plug-in folder has no Windows path; bad attribute values only fall back to
// defaults or limits.
int32_t PluginMgr::Init(NPP instance, int16_t argc, char** argn, char** argv) {
  instance_ = instance;
  state_ = kLaunchIdle;
  security_.reset(new (std::nothrow) SecurityMgr(this));
  if (!security_) return kPlugOutOfMemory;
  security_->Init(this, kNonTrusting, kTrustOnlyListed, false, true);

  static const char* const kMessages[5] = {"itcMsgOpened", "itcMsgClosed", "itcMsgCall", "itcMsgReturn",
                                           "itcMsgCancel"};
  // Registering the same string gives the same number in every process on the desktop, which lets
  // two programs agree on these messages. Index 3, itcMsgReturn, is not among those HandleMessage
  // routes to the channel.
  for (int k = 0; k < 5; ++k) messages_[k] = plat::RegisterWindowMessageA(kMessages[k]);

  if (argc < 2 || !argn || !argv) {
    solid_background_ = true;
    background_ = 0xFFFFFF;
  } else {
    // The first occurrence of an attribute wins and repeats are skipped. The slots are WIDTH,
    // HEIGHT, WINDOW, PALETTE and DEBUG in that order.
    bool seen[5] = {};
    for (int k = 0; k < argc; ++k) {
      const char* name = argn[k];
      const char* value = argv[k] ? argv[k] : "";
      if (!name) continue;
      if (EqualNoCase(name, "WIDTH") || EqualNoCase(name, "HEIGHT")) {
        bool w = EqualNoCase(name, "WIDTH");
        if (seen[w ? 0 : 1]) continue;
        seen[w ? 0 : 1] = true;
        int32_t n = ParseNumber(value, false);
        if (n < 0) n = 0;
        // Everything above 4095 becomes 4096: 4095 stays, 5000 gives 4096, and -20 was already
        // raised to 0.
        if (n > 4095) n = 4096;
        (w ? width_ : height_) = n;
      } else if (EqualNoCase(name, "WINDOW")) {
        if (seen[2]) continue;
        seen[2] = true;
        if (EqualNoCase(value, "ONTOPMINIMIZE")) embed_style_ = kEmbedOnTopMinimize;
        else if (EqualNoCase(value, "ONTOP")) embed_style_ = kEmbedOnTop;
        else embed_style_ = kEmbedInPlace;
      } else if (EqualNoCase(name, "PALETTE")) {
        if (seen[3]) continue;
        seen[3] = true;
        palette_style_ = EqualNoCase(value, "BACKGROUND") ? kPaletteBackground : kPaletteForeground;
      } else if (EqualNoCase(name, "DEBUG")) {
        if (seen[4]) continue;
        seen[4] = true;
        // The level is read as hexadecimal, so DEBUG="10" sets 16.
        SetDebugLevel(ParseNumber(value, true));
      }
    }
  }
  SetVorlindFlag();
  notification_ = NotificationTrulySupported(instance) == kPlugOk;
  char agent[300];
  // The agent buffer is not initialised, so it is examined only after GetUserAgent has reported
  // success.
  ie_ = GetUserAgent(instance, agent, sizeof agent) == kPlugOk && UserAgentIsIE(agent);
  char folder[300] = "";
  if (GetPluginFolder(folder, sizeof folder) < 0) {
    // Without a Windows path of its own folder the plug-in has no runtime to start and no settings to read.
    DisplayError(1, 3, 1, PluginLibraryPath());
    return kPlugFailed;
  }
  TracePrint("7.0 F1 %s width %d height %d window %d palette %d", folder, width_, height_, embed_style_,
             palette_style_);
  return kPlugOk;
}

int PluginMgr::IsMapFileContent(const char* url) { return FindLibraryOwner(this, url) ? 1 : 0; }

// Sends a finished text request back to whoever asked. A graph's request ends here even when its
// requester is gone; a null file counts as the runtime's request and goes to the channel.
void PluginMgr::ReadTextReturn(int32_t status, const char* text, TextFile* file) {
  // A prediction graph's own request never reaches the runtime.
  if (file && file->graph_request()) {
    if (MarkovGraph* graph = file->requester()) graph->ReadTextReturn(status, text, file->filled());
    return;
  }
  if (channel_) channel_->ReadTextReturn(status, text);
}

plat::LRESULT PluginMgr::ChannelMessage(plat::UINT message, plat::WPARAM wparam) {
  if (!channel_) channel_.reset(new (std::nothrow) ChannelServer(this));
  // The sender's window arrives in wparam and is limited to 32 bits before the cast to a handle. A
  // failed allocation of the channel is answered with -1 as well.
  if (!channel_ || wparam > 0xFFFFFFFFu) return -1;
  const auto window = static_cast<plat::HWND>(wparam);
  if (message == messages_[0]) return channel_->Opened(window);
  if (message == messages_[1]) return channel_->Closed(window);
  if (message == messages_[2]) return channel_->Call(window);
  if (message == messages_[4]) return channel_->Cancel(window);
  return -1;
}

// Forgetting the handle makes a second call harmless, so this may run before OnDestroy calls it
// again.
void PluginMgr::RestoreMinimized() {
  if (minimized_ && embed_style_ == kEmbedOnTopMinimize) plat::ShowWindow(minimized_, plat::SW_RESTORE);
  minimized_ = 0;
}

int64_t PluginMgr::Now() { return static_cast<int64_t>(std::time(nullptr)); }

int32_t PluginMgr::GetTrustMode() { return security_ ? security_->GetSecurityMode() : kNonTrusting; }

int32_t PluginMgr::SecurityCheck(const char* url) {
  if (!security_) return kPlugFailed;
  // The check can put up a dialog, and timer messages may still arrive meanwhile. The raised count
  // keeps ServiceNetFiles from ticking the streams until the answer is there; being a counter, it
  // allows nested suspensions.
  SuspendTimers();
  int32_t r = security_->CheckUrl(url);
  ResumeTimers();
  return r;
}

int PluginMgr::DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) {
  return DISPLAY_ERROR(window_, code, caption, header, detail);
}

// False until a map URL is known, so an untrusted OpenURL or PostURL is refused before then.
bool PluginMgr::OnOwnServer(const char* url) { return !map_url_.empty() && UrlSameServer(url, map_url_.c_str()); }

// Tells the user and returns the code that the calling request passes straight on.
int32_t PluginMgr::Refuse(const char* url) {
  TracePrint("refused %s", url ? url : "");
  DisplayError(15, 3, 4, url ? url : "");
  return kPlugSecurity;
}

int32_t PluginMgr::OpenURL(const char* url) {
  if (!url) return kPlugBadParameter;
  if (GetTrustMode() == kNonTrusting) {
    // A script URL would run in the embedding page: an untrusted piece gets none.
    if (UrlSchemeEquals(url, "javascript") || !OnOwnServer(url)) return Refuse(url);
  }
  return zelvaout_open_url(instance_, url, 1);
}

void PluginMgr::RetrieveReturn(int32_t status, const char* local_path) {
  if (channel_) channel_->RetrieveReturn(status, local_path);
}

void PluginMgr::FileInfoReturn(int32_t status, uint32_t flags, uint32_t size, uint32_t date) {
  if (channel_) channel_->FileInfoReturn(status, flags, size, date);
}

// Looser than OpenURL about the server but strict about the scheme: an untrusted piece may show an
// https page of another server, while a javascript or file URL is refused.
int32_t PluginMgr::GotoUrl(const char* url, const char* target) {
  if (!url) return kPlugBadParameter;
  if (GetTrustMode() == kNonTrusting && !UrlSchemeEquals(url, "http") && !UrlSchemeEquals(url, "https"))
    return Refuse(url);
  return zelvaout_goto_url(instance_, url, target, 2);
}

// Without trust, a body taken from a file is refused even when it would go to the piece's own
// server.
int32_t PluginMgr::PostURL(const char* url, const char* target, const char* buffer, uint32_t length, bool is_file) {
  if (!url) return kPlugBadParameter;
  if (GetTrustMode() == kNonTrusting) {
    // A body read from a local file, or sent to another server, would carry the learner's files away.
    if (is_file || UrlSchemeEquals(url, "javascript") || !OnOwnServer(url)) return Refuse(url);
  }
  return zelvaout_post_url(instance_, url, target, buffer, length, is_file, 3);
}

int32_t PluginMgr::StreamOpen(int32_t* stream_data, const char* url, const char* mime_type, uint32_t total_size,
                              uint32_t mod_date, NPStream* stream) {
  if (!stream_data) return kPlugBadParameter;
  NetFile* file = Streams().FindByUrl(url, 1);
  if (!file) {
    // Once a launch was requested, a stream nobody asked for gets id 0. StreamWrite and
    // StreamClose ignore that id, so its data is dropped without an error.
    if (state_ != kLaunchIdle) {
      *stream_data = 0;
      return kPlugOk;
    }
    MimeTypeMatches(mime_type, kMapMimeType);
    // Set once and kept: OnOwnServer compares later URLs with it, and LaunchApp refuses to start
    // while it is empty.
    if (map_url_.empty() && url) map_url_ = url;
    file = g_map_factory(this, url);
    if (!file) return kPlugOutOfMemory;
    Streams().AddTail(file);
  }
  int32_t r = file->StreamOpen(url, mime_type, total_size, mod_date, stream);
  if (r < 0) return r;
  *stream_data = file->GetNetId();
  // The profiling session is keyed by the net id. It is ended by StreamClose or by a failed write.
  NetProfStartSession(2, static_cast<uint32_t>(*stream_data));
  return kPlugOk;
}

int32_t PluginMgr::StreamWrite(int32_t* stream_data, int32_t offset, int32_t length, const void* buffer) {
  // Id 0 marks a stream without a file, and an id no longer in the list is treated the same way:
  // the data is accepted and thrown away.
  if (!stream_data || *stream_data == 0) return kPlugOk;
  NetFile* file = Streams().FindById(*stream_data);
  if (!file) return kPlugOk;
  // An information-only request wanted the header: its first data ends the stream.
  if (file->IsRemoteFile() && static_cast<RemoteFile*>(file)->TakeAbortAtFirstData()) return kPlugFailed;
  NetProfAddBytes(2, static_cast<uint32_t>(*stream_data), static_cast<uint32_t>(length > 0 ? length : 0));
  // The file checks where the bytes belong (a segment takes only the next bytes of its range).
  if (file->StreamWrite(offset, length, buffer) < 0) {
    // The session has to end here, because clearing the id makes the later StreamClose return
    // before it reaches its own NetProfEndSession.
    NetProfEndSession(2, static_cast<uint32_t>(*stream_data), 0);
    *stream_data = 0;
  }
  return kPlugOk;
}

int32_t PluginMgr::StreamClose(int32_t* stream_data, int32_t reason) {
  if (!stream_data || *stream_data == 0) return kPlugOk;
  NetFile* file = Streams().FindById(*stream_data);
  if (!file) return kPlugFailed;
  NetProfEndSession(2, static_cast<uint32_t>(*stream_data), 0);
  *stream_data = 0;
  file->StreamClose(reason);
  // With one stream finished, fetching ahead gets its chance at once instead of waiting for the
  // next timer tick.
  PreloadCheck();
  return kPlugOk;
}

int32_t PluginMgr::UrlNotify(const char* url, int32_t reason, intptr_t notify_data) {
  NetFile* file = Streams().FindByUrl(url, 0);
  return file ? file->UrlNotify(reason, notify_data) : kPlugOk;
}

// Gives 0 when there is nothing to abort: a null file, one without a browser stream, or one that
// is not in the stream list.
int32_t PluginMgr::AbortDownload(NetFile* file) {
  if (!file || !file->HasStream() || !Streams().Contains(file)) return 0;
  // A segment is aborted only while its fetched-ahead flag says nobody asked for it.
  if (file->IsSegFile() && !static_cast<SegFile*>(file)->fetched_ahead()) return 0;
  return AbortBrowserStream(instance_, file->header().stream, NPRES_USER_BREAK);
}

void PluginMgr::OnTimer() { ServiceNetFiles(); }

void PluginMgr::ServiceNetFiles() {
  // Every streaming file gets its tick (not while the security dialog is up); one that ended left the list,
  // so the walk starts again.
  for (NetFile* f = suspend_count_ == 0 ? Streams().Last() : nullptr; f;) {
    // A negative result must mean that the file has left the list, or this loop would not end. The
    // file is not used after it, and files already visited get another tick when the walk
    // restarts.
    if (f->StreamTimer() < 0) {
      f = Streams().Last();
      continue;
    }
    f = Streams().Previous(f);
  }
  // Map files are ticked even while the timers are suspended, and their result does not matter
  // here.
  for (NetFile* f = MapFiles().Last(); f; f = MapFiles().Previous(f)) f->StreamTimer();
  PreloadCheck();
}

// GetRuntimePath works from the runtime members, so they are switched to the asked version for the
// test. A yes leaves them there: after RuntimeExists(0, 8) succeeds, RUNQ7W32.EXE in PV70 is
// selected. A no puts the old pair back.
int32_t PluginMgr::RuntimeExists(int32_t major, int32_t minor) {
  const std::string old_program = runtime_program_, old_folder = runtime_folder_;
  const RuntimeChoice* row = RuntimeForVersion(major, minor);
  runtime_program_ = row ? row->program : "";
  runtime_folder_ = row ? row->folder : "";
  char path[400];
  // Asks without create, so a mere question makes no folder. An unknown version has an empty
  // program name and ends as a no.
  if (GetRuntimePath(path, sizeof path, false) >= 0 && !runtime_program_.empty()) {
    std::string file = std::string(path) + runtime_program_;
    plat::DWORD attrs = plat::GetFileAttributesA(file.c_str());
    if (attrs != plat::INVALID_FILE_ATTRIBUTES && !(attrs & plat::FILE_ATTRIBUTE_DIRECTORY)) return 1;
  }
  runtime_program_ = old_program;
  runtime_folder_ = old_folder;
  return 0;
}

int32_t PluginMgr::GetRuntimePath(char* buffer, int32_t size, bool create) {
  char folder[300];
  if (GetPluginFolder(folder, sizeof folder) < 0) return -1;
  std::string path = std::string(folder) + runtime_folder_;
  // Tested before EnsureFolder so that a buffer too small for the path does not leave a new folder
  // behind.
  if (path.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return -1;
  if (create && EnsureFolder(path.c_str()) < 0) return -1;
  return CopyOut(path, buffer, size);
}

int32_t PluginMgr::GetDownloadPath(char* buffer, int32_t size) {
  char runtime[400];
  // The runtime folder is made first, because EnsureFolder can add DOWNLOAD only below an existing
  // folder.
  if (GetRuntimePath(runtime, sizeof runtime, true) < 0) return -1;
  std::string path = std::string(runtime) + "DOWNLOAD\\";
  EnsureFolder(path.c_str());
  return CopyOut(path, buffer, size);
}

// Later calls return 0 and change nothing. If the window is not there yet, the state stays at
// requested, and a direct LaunchApp call can still carry the launch out.
int32_t PluginMgr::LaunchOnce(int32_t major, int32_t minor) {
  if (state_ != kLaunchIdle) return 0;
  state_ = kLaunchRequested;
  return LaunchApp(major, minor);
}

int32_t PluginMgr::LaunchApp(int32_t major, int32_t minor) {
  if (state_ != kLaunchRequested || !window_ || !plat::IsWindow(window_)) return 0;
  if (map_url_.empty()) return -1;
  // A version outside the table keeps the program chosen before, either the default or the one
  // RuntimeExists selected.
  if (const RuntimeChoice* row = RuntimeForVersion(major, minor)) {
    runtime_program_ = row->program;
    runtime_folder_ = row->folder;
  }
  char folder[400], plugin_folder[300];
  if (GetRuntimePath(folder, sizeof folder, true) < 0 || GetPluginFolder(plugin_folder, sizeof plugin_folder) < 0)
    return -1;
  std::string win_path = std::string(folder) + runtime_program_;
  // Set before the checks below, so a launch that fails is not tried again by a later call.
  state_ = kLaunched;
  // The program is started by its argument vector (no command line to cut at a blank), and only when it is
  // the table's program inside the plug-in's own folder.
  plat::vinstall::HostPath program, plugin_dir;
  if (plat::vinstall::Resolve(win_path.c_str(), &program) != 0 || !program.exists ||
      plat::vinstall::Resolve(plugin_folder, &plugin_dir) != 0 || !InsideFolder(program.full(), plugin_dir.full())) {
    TracePrint("no runtime at %s", win_path);
    return -1;
  }
  TracePrint("launch %s /PARENT %lu", win_path, window_);
  runtime_pid_ = plat::ipc::Spawn(RuntimeArgv(program.full(), window_));
  if (runtime_pid_ < 0) return -1;
  // Done only after the process was started, so a failed launch leaves the browser on screen. The
  // handle is kept for RestoreMinimized.
  if (embed_style_ == kEmbedOnTopMinimize) {
    AncestorSearch search{window_, 0};
    plat::EnumWindows(FindAncestor, reinterpret_cast<plat::LPARAM>(&search));
    if (search.found) {
      plat::ShowWindow(search.found, plat::SW_MINIMIZE);
      minimized_ = search.found;
    }
  }
  return 0;
}

// The first call with a real window creates the plug-in window inside it; later calls only follow
// a change of size. A null window is accepted and ignored.
int32_t PluginMgr::WindowInfo(plat::HWND window, const plat::RECT& rect, const plat::RECT&) {
  if (!window) return 0;
  if (!plat::IsWindow(window)) return -1;
  // Only the size matters, as the child sits at 0,0 of the browser's window: a rectangle from
  // 10,20 to 410,320 gives 400 by 300.
  int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (!window_known_) {
    window_known_ = true;
    window_width_ = w;
    window_height_ = h;
    // Without this style the browser's windows would paint over the area of the plug-in window
    // when they redraw.
    auto add_clip = [](plat::HWND hwnd) {
      if (!hwnd) return;
      plat::SetWindowLongA(hwnd, plat::GWL_STYLE,
                           static_cast<plat::LONG>(static_cast<plat::DWORD>(plat::GetWindowLongA(hwnd, plat::GWL_STYLE)) |
                                                   plat::WS_CLIPCHILDREN));
    };
    add_clip(window);
    add_clip(plat::GetParent(window));
    // The last argument, this, reaches PluginMgrProc with WM_NCCREATE, which sets window_. The
    // member is therefore valid in OnCreate, before this call returns.
    plat::HWND created =
        plat::CreateWindowExA(0, kPluginWinClass, "", plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_CLIPCHILDREN, 0, 0,
                              w, h, window, static_cast<plat::HMENU>(1), GetPluginInstance(), this);
    if (!created) return -1;
    return 0;
  }
  if (w != window_width_ || h != window_height_) {
    window_width_ = w;
    window_height_ = h;
    if (window_) {
      plat::MoveWindow(window_, 0, 0, w, h, plat::TRUE_);
      plat::ShowWindow(window_, plat::SW_SHOW);
    }
  }
  return 0;
}

void PluginMgr::OnCreate() {
  timer_ = plat::SetTimer(window_, kPluginTimerId, 1000, nullptr);
  // The bitmap is made to match the screen because a new memory DC holds a one-pixel monochrome
  // bitmap, and matching that would lose the colours.
  plat::HDC screen = plat::GetDC(0);
  memory_dc_ = plat::CreateCompatibleDC(screen);
  bitmap_ = plat::CreateCompatibleBitmap(screen, kSplashWidth, kSplashHeight);
  plat::ReleaseDC(0, screen);
  if (memory_dc_ && bitmap_) {
    // The DC's original bitmap is kept so that OnDestroy can select it back.
    old_bitmap_ = plat::SelectObject(memory_dc_, bitmap_);
    LoadSplash(memory_dc_, bitmap_);
  }
}

void PluginMgr::OnPaint() {
  plat::PAINTSTRUCT ps{};
  plat::HDC dc = plat::BeginPaint(window_, &ps);
  if (!dc) return;
  plat::HBRUSH white = plat::CreateSolidBrush(0xFFFFFF);
  plat::FillRect(dc, &ps.rcPaint, white);
  plat::DeleteObject(white);
  plat::RECT client{};
  plat::GetClientRect(window_, &client);
  // Centres the splash by half its size, 100 / 2 and 89 / 2 rounded down: a client area of 400 by
  // 300 puts it at 150,106.
  int left = (client.right - client.left) / 2 - 50, top = (client.bottom - client.top) / 2 - 44;
  plat::RECT splash{left, top, left + kSplashWidth, top + kSplashHeight}, meet{};
  // The copy is skipped when the area to repaint does not touch the splash.
  if (memory_dc_ && bitmap_ && plat::IntersectRect(&meet, &splash, &ps.rcPaint))
    plat::BitBlt(dc, left, top, kSplashWidth, kSplashHeight, memory_dc_, 0, 0, plat::SRCCOPY);
  plat::EndPaint(window_, &ps);
}

// Can be reached from WM_CLOSE, WM_DESTROY and the destructor, so closed_ lets the work happen
// once. The runtime hears of the close first, which gives it time before the destructor starts
// waiting for it.
void PluginMgr::OnDestroy() {
  if (closed_) return;
  closed_ = true;
  TracePrint("plug-in window closing");
  if (channel_) channel_->SayClosed();
  if (timer_ && window_) plat::KillTimer(window_, kPluginTimerId);
  timer_ = 0;
  RestoreMinimized();
  if (memory_dc_) {
    // GDI does not delete a bitmap that is still selected into a DC, so the original goes back
    // before both are released.
    if (old_bitmap_) plat::SelectObject(memory_dc_, old_bitmap_);
    plat::DeleteDC(memory_dc_);
    memory_dc_ = 0;
  }
  if (bitmap_) plat::DeleteObject(bitmap_);
  bitmap_ = 0;
}

plat::LRESULT PluginMgr::HandleMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam,
                                       plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_CREATE:
      OnCreate();
      return 0;
    case plat::WM_SIZE:
      if (embed_style_ == kEmbedInPlace) {
        if (plat::HWND child = plat::GetWindow(hwnd, plat::GW_CHILD)) plat::ShowWindow(child, plat::SW_SHOW);
      }
      return 0;
    case plat::WM_PAINT:
      OnPaint();
      return 0;
    case plat::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<plat::MINMAXINFO*>(lparam);
      plat::RECT parent{};
      plat::GetClientRect(plat::GetParent(hwnd), &parent);
      // A maximised plug-in window fills the client area of its parent instead of the whole
      // screen.
      info->ptMaxSize = {parent.right - parent.left, parent.bottom - parent.top};
      info->ptMaxPosition = {0, 0};
      info->ptMinTrackSize = {0, 0};
      info->ptMaxTrackSize = {0, 0};
      return 0;
    }
    case plat::WM_TIMER:
      if (wparam == kPluginTimerId) OnTimer();
      return 0;
    // WM_CLOSE stops here instead of reaching DefWindowProcA, which would destroy the window; it
    // only releases what the manager holds.
    case plat::WM_CLOSE:
    case plat::WM_DESTROY:
      OnDestroy();
      return 0;
    default:
      break;
  }
  // Registered numbers are known only at run time and cannot be case labels. The test against 0
  // keeps message 0 from matching an entry that was never registered.
  for (int k : {0, 1, 2, 4})
    if (message != 0 && message == messages_[k]) return ChannelMessage(message, wparam);
  return plat::DefWindowProcA(hwnd, message, wparam, lparam);
}

plat::LRESULT PluginMgrProc(plat::HWND hwnd, plat::UINT message, plat::WPARAM wparam, plat::LPARAM lparam) {
  // Arrives before WM_CREATE, so the manager is linked to its window in both directions by the
  // time OnCreate needs window_. A result of 0 would cancel the creation.
  if (message == plat::WM_NCCREATE) {
    auto* cs = reinterpret_cast<plat::CREATESTRUCTA*>(lparam);
    auto* manager = static_cast<PluginMgr*>(cs->lpCreateParams);
    plat::SetWindowLongPtrA(hwnd, 0, reinterpret_cast<plat::LONG_PTR>(manager));
    if (manager) manager->window_ = hwnd;
    return 1;
  }
  auto* manager = reinterpret_cast<PluginMgr*>(plat::GetWindowLongPtrA(hwnd, 0));
  // Catches messages for a window that has no manager yet or is no longer the manager's own.
  if (!manager || manager->window() != hwnd) {
    if (message == plat::WM_NCDESTROY) return 0;
    return -1;
  }
  // The last message of a window. Both links are cleared, so a later message finds no manager and
  // the destructor does not destroy the window a second time.
  if (message == plat::WM_NCDESTROY) {
    plat::SetWindowLongPtrA(hwnd, 0, 0);
    manager->window_ = 0;
    return 0;
  }
  return manager->HandleMessage(hwnd, message, wparam, lparam);
}
